#include "mods/mod_state.h"

#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <map>
#include <string_view>
#include <vector>

#include "mods/mod_catalog.h"
#include "mods/mod_fs.h"
#include "platform/platform.h"
#include "services/host_log.h"
#include "services/text.h"

std::string toml_quote_string(const std::string &text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: out += c; break;
    }
  }
  out += '"';
  return out;
}

namespace {

void set_error(std::string *error, const std::string &text) {
  if (error) *error = text;
}

enum class Section { None, Shared, Package, Feature, Values, Resource, Unknown };

// The name of a selection (an item: a version, a feature's switch, an option value, a path) or
// of the block that holds it, as one map key.
std::string name_of(char kind, std::initializer_list<std::string_view> ids) {
  std::string out(1, kind);
  for (std::string_view id : ids) {
    out += '\x1f';
    out += id;
  }
  return out;
}

// Where each selection and each block stands in state.toml's text (byte offsets), so a write can
// edit those places and copy every other byte. Nothing is kept per line: a file of millions of
// blank lines costs nothing.
struct StateSpot {
  size_t line = 0;      // index, from 0
  size_t value_at = 0;  // where the value starts (after "=" when it is empty)
  size_t value_size = 0;
};
struct StateBlock {
  size_t header = 0;      // the header's line index
  size_t end = 0;         // just past the block's last key line (or its header), line end included
  bool open_end = false;  // that line ends the file without a line end
  std::string indent;     // the last key line's
};
struct StateDoc {
  std::string eol = "\n";  // the file's own line end, for the lines a write adds
  size_t lines = 0;
  bool ends_open = false;   // the last line has no line end
  bool last_blank = true;   // the last line is blank
  std::map<std::string, StateBlock> blocks;  // the latest block of each package, feature, ...
  std::map<std::string, StateSpot> taken;    // item -> the line whose value is read
  std::map<std::string, StateSpot> refused;  // item -> a line with its key whose value is not
};

// A value as the file shows it, cut to fit a line of the log.
std::string shown(std::string_view text) {
  constexpr size_t kShownBytes = 80;
  std::string out = toml_trim(std::string(text));
  if (out.size() > kShownBytes) out = out.substr(0, kShownBytes) + "...";
  for (char &c : out)
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  return out;
}

const char *control_name(char c) {
  switch (c) {
    case '\n': return "a line feed";
    case '\r': return "a carriage return";
    case '\t': return "a tab";
    default: return "a control character";
  }
}

bool lowercase_equal(std::string_view a, std::string_view b) { return text_ascii_lower(a) == b; }

// true or false in any letter case ("False", "TRUE"), as a player may write them.
bool state_bool(std::string_view value, bool &out) { return toml_parse_bool(text_ascii_lower(value), out); }

enum class Taken { Yes, NotUnderstood, Refused };

struct StateReader {
  const ModRuntimeState &lookup;  // the catalog, for a resource that names no feature
  std::map<std::string, ModPackageSelection> &selections;
  std::map<std::string, std::string> &shared;
  StateDoc &doc;
  std::vector<ModStateNotice> *notices;  // null when the text is only located
  Section section = Section::None;
  StateBlock block;        // the block the lines are in
  std::string block_name;  // its name once its ids say whose it is
  std::string latest_package, latest_feature;  // the latest [[feature]] block's ids
  std::string package_id, feature_id, resource_id;
  // The line being read: its index, where it starts and where the next one starts.
  size_t at_line = 0, line_at = 0, line_end = 0;
  bool line_open = false;
  StateSpot spot(const TomlLine &l) const { return StateSpot{at_line, line_at + l.value_at, l.value.size()}; }
  // Key lines that stand above the ids of their block (TOML keeps no order inside a table): read
  // once the ids are known, or at the block's end.
  struct Waiting {
    std::string_view raw;
    size_t at_line, line_at, line_end;
    bool line_open;
  };
  std::vector<Waiting> waiting;

  bool names_an_id(const std::string &k) const {
    switch (section) {
      case Section::Package:
      case Section::Shared: return k == "id";
      case Section::Feature: return k == "package_id" || k == "id";
      case Section::Resource: return k == "package_id" || k == "feature_id" || k == "id";
      default: return true;
    }
  }
  bool ids_known() const {
    switch (section) {
      case Section::Package: return !package_id.empty();
      case Section::Feature: return !package_id.empty() && !feature_id.empty();
      case Section::Resource: return !package_id.empty() && !feature_id.empty() && !resource_id.empty();
      case Section::Shared: return !resource_id.empty();
      default: return true;
    }
  }
  // Whether a key line waits for ids its block has not named yet. A resource's own id needs its
  // package and feature first (an older file's feature comes from the selected manifest).
  bool must_wait(const std::string &k) const {
    if (section == Section::Resource && k == "id") return package_id.empty() || feature_id.empty();
    return !names_an_id(k) && !ids_known();
  }
  // Reads the waiting lines that can be read now (`all`: the block ends, every one), the ids
  // first, each as at its own place.
  void read_waiting(bool all) {
    const size_t here = at_line, here_at = line_at, here_end = line_end;
    const bool here_open = line_open;
    // Ids never wait but a resource's own, which waits only for ids that do not: one round of
    // the two passes reads all that can be read. The rest keep their order, in one sweep.
    std::vector<bool> read(waiting.size(), false);
    for (int pass = 0; pass < 2; ++pass) {
      for (size_t i = 0; i < waiting.size(); ++i) {
        if (read[i]) continue;
        const TomlLine l = toml_read_line(waiting[i].raw);
        const std::string k(l.key);
        if ((pass == 0) != names_an_id(k) || (!all && must_wait(k))) continue;
        read[i] = true;
        const Waiting &w = waiting[i];
        at_line = w.at_line;
        line_at = w.line_at;
        line_end = w.line_end;
        line_open = w.line_open;
        key(l, w.raw);
      }
    }
    size_t kept = 0;
    for (size_t i = 0; i < waiting.size(); ++i)
      if (!read[i]) waiting[kept++] = waiting[i];
    waiting.resize(kept);
    at_line = here;
    line_at = here_at;
    line_end = here_end;
    line_open = here_open;
  }
  struct Switch {  // an `enabled` line that is not read: what plays is said once the file is read
    size_t line;
    std::string package_id, feature_id, text;
  };
  std::vector<Switch> switches;
  void doubt_switch(Switch w) {
    // Said once the file is read, within the same bound as every other line.
    if (!notices) return;
    if (switches.size() >= kModStateNoticeMax) {
      dropped++;
      return;
    }
    switches.push_back(std::move(w));
  }

  size_t dropped = 0;
  void note(size_t at, const std::string &package, std::string text) {
    if (!notices) return;
    if (notices->size() >= kModStateNoticeMax) {
      dropped++;
      return;
    }
    notices->push_back(ModStateNotice{package, at + 1, std::move(text)});
  }
  void not_understood(size_t index, std::string_view raw) {
    note(index, package_id, "not understood, kept as written: " + shown(raw));
  }

  ModPackageSelection &package() { return selections[package_id]; }
  ModFeatureSelection &feature() { return package().features[feature_id]; }

  // A [[feature]] block's ids, for the [feature.values] table that may follow it.
  void sync_block() {
    if (section == Section::Feature) {
      latest_package = package_id;
      latest_feature = feature_id;
    }
  }
  // The block now knows whose it is; a second block for the same one is named.
  void name_block(const std::string &name, const char *header, const std::string &who) {
    auto [it, fresh] = doc.blocks.emplace(name, block);
    if (!fresh && it->second.header != block.header) {
      note(block.header, package_id,
           std::string("a second ") + header + " for " + who + " (the first at line " +
               std::to_string(it->second.header + 1) + "); where both give a key, the later line is read");
    }
    it->second = block;
    block_name = name;
  }
  void take(const std::string &item, const StateSpot &at, std::string_view key) {
    auto [it, fresh] = doc.taken.emplace(item, at);
    if (!fresh) {
      note(at.line, package_id,
           std::string(key) + " is given again (first at line " + std::to_string(it->second.line + 1) + "); line " +
               std::to_string(at.line + 1) + " is the one read");
      it->second = at;
    }
  }

  // A text value: TOML's basic string (double quotes, with escapes) or its literal string (single
  // quotes, taken as written). A path is a path as the player wrote it: a backslash that starts
  // no escape keeps every backslash as written, and a path that still holds a control character
  // is refused, since no file has such a name.
  Taken text(std::string_view value, std::string &out, size_t index, bool path) {
    bool as_written = false;
    if (toml_parse_string(std::string(value), out, &as_written)) {
      if (as_written)
        note(index, package_id,
             "a backslash in " + shown(value) +
                 " starts no escape, so the text is read as written, every backslash kept (to quiet this, "
                 "double each backslash or use single quotes)");
    } else {
      if (value.size() < 2 || value.front() != '\'' || value.back() != '\'') return Taken::NotUnderstood;
      out = std::string(value.substr(1, value.size() - 2));
      if (out.find('\'') != std::string::npos) return Taken::NotUnderstood;
    }
    if (!path) return Taken::Yes;
    for (char c : out) {
      if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) continue;
      note(index, package_id,
           "the path " + shown(value) + " would hold " + control_name(c) +
               " and is not used; write it in single quotes ('C:\\games\\track.msu') or double each backslash "
               "(\"C:\\\\games\\\\track.msu\")");
      return Taken::Refused;
    }
    return Taken::Yes;
  }
  // An id: a refused one leaves the pending id empty, so the keys after it attach to nothing.
  bool id(std::string_view value, std::string &out, size_t index, std::string_view raw) {
    std::string s;
    const Taken t = text(value, s, index, false);
    if (t == Taken::NotUnderstood) not_understood(index, raw);
    out = t == Taken::Yes ? s : std::string();
    return !out.empty();
  }

  // A key the section does not take; one that differs from a key it takes only in letter case
  // is named as that.
  void unknown_key(const std::string &k, std::initializer_list<const char *> keys, size_t index,
                   std::string_view raw) {
    for (const char *known : keys) {
      if (k == known) {
        note(index, package_id, k + " is not read: its block does not say whose it is (no id); the line is kept as written");
        return;
      }
      if (!lowercase_equal(k, known)) continue;
      const std::string text = k + " is not read: keys are written in small letters (" + known + ")";
      if (std::string(known) == "enabled" && !package_id.empty() && !feature_id.empty())
        doubt_switch(Switch{index, package_id, feature_id, text});
      else
        note(index, package_id, text + "; the line is kept as written");
      return;
    }
    not_understood(index, raw);
  }

  void key(const TomlLine &l, std::string_view raw) {
    const std::string k(l.key);
    const std::string_view value = l.value;
    const StateSpot at = spot(l);
    const size_t index = at_line;
    std::string s;
    bool b;
    switch (section) {
      case Section::Unknown: return;
      case Section::None: {
        if (k != "format_version") return not_understood(index, raw);
        int64_t version = 0;
        if (toml_parse_int(std::string(value), version) && version == 1) return;
        note(index, "",
             "format_version = " + shown(value) +
                 " is not this program's (1): what it knows in the file is read, and the line stays as written");
        return;
      }
      case Section::Package:
        if (k == "id") {
          if (!id(value, package_id, index, raw)) return;
          package();
          name_block(name_of('P', {package_id}), "[[package]] block", package_id);
          return;
        }
        if (k == "version" && !package_id.empty()) {
          const Taken t = text(value, s, index, false);
          if (t != Taken::Yes) {
            doc.refused[name_of('v', {package_id})] = at;
            if (t == Taken::NotUnderstood) not_understood(index, raw);
            return;
          }
          package().version = s;
          package().version_chosen = true;
          take(name_of('v', {package_id}), at, k);
          return;
        }
        return unknown_key(k, {"id", "version"}, index, raw);
      case Section::Feature:
        if (k == "package_id") {
          if (!id(value, package_id, index, raw)) return;
          package();
        } else if (k == "id") {
          if (!id(value, feature_id, index, raw) || package_id.empty()) return;
        } else if (k == "enabled" && !package_id.empty() && !feature_id.empty()) {
          if (!state_bool(value, b)) {
            doc.refused[name_of('e', {package_id, feature_id})] = at;
            doubt_switch(Switch{index, package_id, feature_id, "enabled = " + shown(value) + " is not true or false"});
            return;
          }
          feature().enabled = b;
          feature().is_explicit = true;
          take(name_of('e', {package_id, feature_id}), at, k);
          return;
        } else {
          return unknown_key(k, {"package_id", "id", "enabled"}, index, raw);
        }
        sync_block();
        if (!package_id.empty() && !feature_id.empty()) {
          feature();
          name_block(name_of('F', {package_id, feature_id}), "[[feature]] block",
                     package_id + ", feature " + feature_id);
        }
        return;
      case Section::Values:
        if (package_id.empty() || feature_id.empty()) return not_understood(index, raw);
        switch (text(value, s, index, false)) {
          case Taken::Yes:
            feature().values[k] = s;
            take(name_of('o', {package_id, feature_id, k}), at, k);
            return;
          case Taken::NotUnderstood:
            doc.refused[name_of('o', {package_id, feature_id, k})] = at;
            return not_understood(index, raw);
          case Taken::Refused: return;
        }
        return;
      case Section::Resource:
        if (k == "package_id") {
          if (!id(value, package_id, index, raw)) return;
          package();
        } else if (k == "feature_id") {
          if (!id(value, feature_id, index, raw) || package_id.empty()) return;
          feature();
        } else if (k == "id") {
          if (!id(value, resource_id, index, raw)) return;
          if (!package_id.empty() && feature_id.empty()) {
            // Older files name only the resource; its feature comes from the selected manifest.
            if (const Manifest *m = mod_selected_manifest(lookup, package_id)) {
              for (const ManifestFeature &f : m->features) {
                if (mod_manifest_find_resource(*m, f.id, resource_id)) {
                  feature_id = f.id;
                  break;
                }
              }
            }
          }
          if (package_id.empty() || feature_id.empty()) return not_understood(index, raw);
          feature().resource_paths.emplace(resource_id, std::string());
          name_block(name_of('R', {package_id, feature_id, resource_id}), "[[resource]] block",
                     package_id + ", feature " + feature_id + ", resource " + resource_id);
          return;
        } else if (k == "path" && !package_id.empty() && !feature_id.empty() && !resource_id.empty()) {
          const std::string item = name_of('r', {package_id, feature_id, resource_id});
          const Taken t = text(value, s, index, true);
          if (t != Taken::Yes) {
            doc.refused[item] = at;
            if (t == Taken::NotUnderstood) not_understood(index, raw);
            return;
          }
          feature().resource_paths[resource_id] = s;
          take(item, at, k);
          return;
        } else {
          return unknown_key(k, {"package_id", "feature_id", "id", "path"}, index, raw);
        }
        return;
      case Section::Shared:
        if (k == "id") {
          if (!id(value, resource_id, index, raw)) return;
          name_block(name_of('S', {resource_id}), "[[shared_resource]] block", "shared resource " + resource_id);
          return;
        }
        if (k == "path" && !resource_id.empty()) {
          const std::string item = name_of('s', {resource_id});
          const Taken t = text(value, s, index, true);
          if (t != Taken::Yes) {
            doc.refused[item] = at;
            if (t == Taken::NotUnderstood) not_understood(index, raw);
            return;
          }
          shared[resource_id] = s;
          take(item, at, k);
          return;
        }
        return unknown_key(k, {"id", "path"}, index, raw);
    }
  }

  void header(const TomlLine &l) {
    read_waiting(true);  // the block ends: what still waits is read with the ids it has
    const std::string name(l.name);
    const bool array = l.kind == kTomlArrayHeader;
    Section next = Section::Unknown;
    if (array && name == "shared_resource") next = Section::Shared;
    else if (array && name == "package") next = Section::Package;
    else if (array && name == "feature") next = Section::Feature;
    else if (array && name == "resource") next = Section::Resource;
    else if (!array && name == "feature.values") next = Section::Values;
    package_id.clear();
    feature_id.clear();
    resource_id.clear();
    // A feature's values belong to the latest feature block, whatever stands between the two.
    if (next == Section::Values) {
      package_id = latest_package;
      feature_id = latest_feature;
    }
    block = StateBlock{at_line, line_end, line_open, std::string()};
    block_name.clear();
    section = next;
    sync_block();
    if (next == Section::Values && !package_id.empty() && !feature_id.empty()) {
      block_name = name_of('V', {package_id, feature_id});
      doc.blocks[block_name] = block;
    }
    if (next == Section::Unknown)
      note(at_line, "",
           std::string(array ? "[[" : "[") + shown(name) + (array ? "]]" : "]") +
               " is no section this program reads; the lines under it, up to the next section, are not read");
  }

  void line(std::string_view raw) {
    const TomlLine l = toml_read_line(raw);
    switch (l.kind) {
      case kTomlBlank: return;
      case kTomlArrayHeader:
      case kTomlTableHeader: return header(l);
      case kTomlInvalid:
        if (section != Section::Unknown) not_understood(at_line, raw);
        return;
      case kTomlKey: break;
    }
    // A key line the block gains goes after its last one, indented alike.
    block.end = line_end;
    block.open_end = line_open;
    block.indent = std::string(raw.substr(0, std::min(raw.size(), raw.find_first_not_of(" \t"))));
    if (!block_name.empty()) doc.blocks[block_name] = block;
    const std::string k(l.key);
    if (must_wait(k)) {
      waiting.push_back(Waiting{raw, at_line, line_at, line_end, line_open});
      return;
    }
    key(l, raw);
    // Once the ids are there (a resource's: its package and feature) nothing waits any more, so
    // this runs about once a block however many lines it holds.
    const bool owner_known = ids_known() || (section == Section::Resource && !package_id.empty() && !feature_id.empty());
    if (!waiting.empty() && names_an_id(k) && owner_known) read_waiting(false);
  }

  // What the lines that choose nothing leave playing, now that the whole file is read.
  void finish() {
    if (!notices) return;
    for (const Switch &w : switches) {
      std::string text = w.text + "; feature " + w.feature_id + " of " + w.package_id + " plays ";
      const auto p = selections.find(w.package_id);
      const ModFeatureSelection *f = nullptr;
      if (p != selections.end())
        if (auto it = p->second.features.find(w.feature_id); it != p->second.features.end()) f = &it->second;
      const Manifest *m = mod_selected_manifest(lookup, w.package_id);
      const ManifestFeature *mf = m ? mod_manifest_find_feature(*m, w.feature_id) : nullptr;
      auto taken = doc.taken.find(name_of('e', {w.package_id, w.feature_id}));
      if (f && f->is_explicit && taken != doc.taken.end())
        text += std::string(f->enabled ? "on" : "off") + ", as line " + std::to_string(taken->second.line + 1) + " says";
      else if (mf)
        text += std::string(mf->default_enabled ? "on" : "off") + ", its default";
      else
        text += "as its package's default";
      text += " (write enabled = true or false)";
      note(w.line, w.package_id, text);
    }
    // A version chosen that is not installed: the highest installed one plays.
    for (const auto &[id, package] : selections) {
      auto taken = doc.taken.find(name_of('v', {id}));
      auto installed = lookup.catalog.find(id);
      if (taken == doc.taken.end() || installed == lookup.catalog.end() || installed->second.empty() ||
          installed->second.count(package.version))
        continue;
      note(taken->second.line, id,
           "version " + shown(package.version) + " of " + id + " is not installed; " +
               installed->second.rbegin()->first +
               " plays instead, the highest installed version (install that version, or choose one in the launcher)");
    }
    std::stable_sort(notices->begin(), notices->end(),
                     [](const ModStateNotice &a, const ModStateNotice &b) { return a.line < b.line; });
  }
};

// Reads `text` into the maps and the located lines. False when a line is too long (`too_long`
// its number).
bool read_text(const ModRuntimeState &lookup, std::string_view text, std::map<std::string, ModPackageSelection> &selections,
               std::map<std::string, std::string> &shared, StateDoc &doc, std::vector<ModStateNotice> *notices,
               size_t *dropped, size_t &too_long) {
  StateReader reader{lookup, selections, shared, doc, notices};
  bool eol_known = false;
  const bool whole = mod_text_lines(text, [&](std::string_view line, size_t number) {
    if (line.size() > kModTextMaxLineBytes) {
      too_long = number;
      return false;
    }
    const size_t at = size_t(line.data() - text.data()), end = at + line.size();
    size_t eol = 0;
    if (end < text.size()) eol = text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1;
    if (eol && !eol_known) {
      doc.eol = std::string(text.substr(end, eol));
      eol_known = true;
    }
    doc.lines = number;
    doc.ends_open = eol == 0;
    doc.last_blank = toml_trim_view(line).empty();
    reader.at_line = number - 1;
    reader.line_at = at;
    reader.line_end = end + eol;
    reader.line_open = eol == 0;
    reader.line(line);
    return true;
  });
  if (whole) {
    reader.read_waiting(true);
    reader.finish();
  }
  if (dropped) *dropped = reader.dropped;
  return whole;
}

std::string state_text(const ModRuntimeState &state) {
  std::string out = "format_version = 1\n";
  auto kv = [&out](const char *key, const std::string &value) { out += std::string(key) + " = " + value + "\n"; };
  for (const auto &[key, path] : state.shared_resource_paths) {
    out += "\n[[shared_resource]]\n";
    kv("id", toml_quote_string(key));
    kv("path", toml_quote_string(path));
  }
  for (const auto &[id, package] : state.selections) {
    out += "\n[[package]]\n";
    kv("id", toml_quote_string(id));
    kv("version", toml_quote_string(package.version));
  }
  for (const auto &[id, package] : state.selections) {
    for (const auto &[feature_id, feature] : package.features) {
      out += "\n[[feature]]\n";
      kv("package_id", toml_quote_string(id));
      kv("id", toml_quote_string(feature_id));
      kv("enabled", feature.enabled ? "true" : "false");
      if (!feature.values.empty()) {
        out += "\n[feature.values]\n";
        for (const auto &[option, value] : feature.values) out += option + " = " + toml_quote_string(value) + "\n";
      }
      for (const auto &[resource, path] : feature.resource_paths) {
        if (path.empty()) continue;
        out += "\n[[resource]]\n";
        kv("package_id", toml_quote_string(id));
        kv("feature_id", toml_quote_string(feature_id));
        kv("id", toml_quote_string(resource));
        kv("path", toml_quote_string(path));
      }
    }
  }
  return out;
}

// A value to write: a boolean as its word; a text in the quotes the line had, where they can
// hold it (a player's single-quoted path stays single-quoted), else in double quotes.
struct NewValue {
  std::string text;
  bool is_bool = false;
  std::string in(std::string_view old) const {
    if (is_bool) return text;
    bool literal_fits = !old.empty() && old.front() == '\'';
    for (char c : text)
      if (c == '\'' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) literal_fits = false;
    return literal_fits ? "'" + text + "'" : toml_quote_string(text);
  }
};
NewValue text_value(const std::string &t) { return NewValue{t, false}; }
NewValue bool_value(bool b) { return NewValue{b ? "true" : "false", true}; }

// The edits of one write, as splices of the file's text: a value replaced, key lines added
// after a block's last one, blocks added at the end.
struct StateEdit {
  std::string_view text;
  const StateDoc &doc;
  struct Splice {
    size_t at, size;
    std::string with;
  };
  std::vector<Splice> splices;
  std::vector<std::vector<std::string>> shared_blocks, package_blocks, feature_blocks, resource_blocks;

  // Lines to stand at `at`, the end of a line: each gets the file's line end, or, after a last
  // line without one, each goes before one so that the file still ends without.
  std::string lines_at(bool open, const std::vector<std::string> &lines) const {
    std::string out;
    for (const std::string &line : lines) out += open ? doc.eol + line : line + doc.eol;
    return out;
  }
  void add_after_block(const StateBlock &b, const std::vector<std::string> &lines) {
    std::vector<std::string> indented;
    for (const std::string &line : lines) indented.push_back(line.empty() || line[0] == '[' ? line : b.indent + line);
    splices.push_back(Splice{b.end, 0, lines_at(b.open_end, indented)});
  }
  // Sets the item where the file has it, or adds its key line to its block; false when the file
  // has no such block.
  bool set(const std::string &item, const std::string &block, const std::string &key, const NewValue &v) {
    for (const auto *spots : {&doc.taken, &doc.refused}) {
      if (auto it = spots->find(item); it != spots->end()) {
        const StateSpot &s = it->second;
        const std::string_view old = text.substr(s.value_at, s.value_size);
        splices.push_back(Splice{s.value_at, s.value_size, old.empty() ? " " + v.in("") : v.in(old)});
        return true;
      }
    }
    auto b = doc.blocks.find(block);
    if (b == doc.blocks.end()) return false;
    add_after_block(b->second, {key + " = " + v.in("")});
    return true;
  }
  bool empty() const {
    return splices.empty() && shared_blocks.empty() && package_blocks.empty() && feature_blocks.empty() &&
           resource_blocks.empty();
  }

  std::string result() {
    std::vector<std::string> tail;
    bool blank = doc.last_blank;
    for (const auto &b : splices)
      if (b.at == text.size() && !b.with.empty()) blank = false;
    for (const auto *group : {&shared_blocks, &package_blocks, &feature_blocks, &resource_blocks}) {
      for (const auto &lines : *group) {
        if (!blank) tail.push_back(std::string());
        tail.insert(tail.end(), lines.begin(), lines.end());
        blank = false;
      }
    }
    if (!tail.empty()) splices.push_back(Splice{text.size(), 0, lines_at(doc.ends_open, tail)});
    std::stable_sort(splices.begin(), splices.end(), [](const Splice &a, const Splice &b) { return a.at < b.at; });
    std::string out;
    size_t from = 0;
    for (const Splice &s : splices) {
      out.append(text.substr(from, s.at - from));
      out += s.with;
      from = s.at + s.size;
    }
    out.append(text.substr(from));
    return out;
  }
};

// The file as it stands, with only the lines of the selections that changed since it was read
// (against the saved selections) edited, and blocks added for what it does not name.
std::string edited_text(const ModRuntimeState &state) {
  StateDoc doc;
  std::map<std::string, ModPackageSelection> selections;
  std::map<std::string, std::string> shared;
  size_t too_long = 0;
  if (!read_text(state, state.state_file_text, selections, shared, doc, nullptr, nullptr, too_long) || doc.lines == 0)
    return state_text(state);
  StateEdit edit{state.state_file_text, doc, {}, {}, {}, {}, {}};
  auto q = [](const std::string &t) { return toml_quote_string(t); };
  for (const auto &[key, path] : state.shared_resource_paths) {
    auto before = state.saved_shared_resource_paths.find(key);
    if (path == (before != state.saved_shared_resource_paths.end() ? before->second : std::string())) continue;
    if (!edit.set(name_of('s', {key}), name_of('S', {key}), "path", text_value(path)))
      edit.shared_blocks.push_back({"[[shared_resource]]", "id = " + q(key), "path = " + q(path)});
  }
  for (const auto &[id, package] : state.selections) {
    auto saved = state.saved_selections.find(id);
    const ModPackageSelection *before = saved != state.saved_selections.end() ? &saved->second : nullptr;
    if (package.version_chosen && (!before || !before->version_chosen || before->version != package.version) &&
        !edit.set(name_of('v', {id}), name_of('P', {id}), "version", text_value(package.version)))
      edit.package_blocks.push_back({"[[package]]", "id = " + q(id), "version = " + q(package.version)});
    for (const auto &[feature_id, feature] : package.features) {
      const ModFeatureSelection *was = nullptr;
      if (before)
        if (auto it = before->features.find(feature_id); it != before->features.end()) was = &it->second;
      auto block = doc.blocks.find(name_of('F', {id, feature_id}));
      const Manifest *m = mod_selected_manifest(state, id);
      const bool values_new = !feature.values.empty() && (!was || was->values != feature.values);
      if (block == doc.blocks.end() &&
          (feature.is_explicit || values_new ||
           (m && !m->engine_owned && mod_manifest_find_feature(*m, feature_id)))) {
        // A feature the file does not name yet, chosen here or of a package the player
        // installed: its block records what plays.
        std::vector<std::string> lines = {"[[feature]]", "package_id = " + q(id), "id = " + q(feature_id),
                                          std::string("enabled = ") + (feature.enabled ? "true" : "false")};
        if (!feature.values.empty()) {
          lines.insert(lines.end(), {"", "[feature.values]"});
          for (const auto &[option, value] : feature.values) lines.push_back(option + " = " + q(value));
        }
        edit.feature_blocks.push_back(std::move(lines));
      } else if (block != doc.blocks.end()) {
        if (feature.is_explicit && (!was || !was->is_explicit || was->enabled != feature.enabled))
          edit.set(name_of('e', {id, feature_id}), block->first, "enabled", bool_value(feature.enabled));
        std::vector<std::string> fresh;
        for (const auto &[option, value] : feature.values) {
          const std::string *old = nullptr;
          if (was)
            if (auto it = was->values.find(option); it != was->values.end()) old = &it->second;
          if (old && *old == value) continue;
          if (!edit.set(name_of('o', {id, feature_id, option}), name_of('V', {id, feature_id}), option, text_value(value)))
            fresh.push_back(option + " = " + q(value));
        }
        if (!fresh.empty()) {
          fresh.insert(fresh.begin(), {"", "[feature.values]"});
          edit.add_after_block(block->second, std::move(fresh));
        }
      }
      for (const auto &[resource, path] : feature.resource_paths) {
        const std::string *old = nullptr;
        if (was)
          if (auto it = was->resource_paths.find(resource); it != was->resource_paths.end()) old = &it->second;
        if (path == (old ? *old : std::string())) continue;
        if (!edit.set(name_of('r', {id, feature_id, resource}), name_of('R', {id, feature_id, resource}), "path",
                      text_value(path)))
          edit.resource_blocks.push_back({"[[resource]]", "package_id = " + q(id), "feature_id = " + q(feature_id),
                                          "id = " + q(resource), "path = " + q(path)});
      }
    }
  }
  if (edit.empty()) return state.state_file_text;
  return edit.result();
}

// One line for what the notices of one package (or all) say: the first, and how many more.
std::string notices_line(const std::vector<ModStateNotice> &notices, size_t dropped, const std::string *package_id) {
  const ModStateNotice *first = nullptr;
  size_t count = 0;
  for (const ModStateNotice &n : notices) {
    // A line of no package's block (format_version, a table of the player's) is the whole file's.
    if (package_id && !n.package_id.empty() && n.package_id != *package_id) continue;
    if (count++ == 0) first = &n;
  }
  if (!package_id) count += dropped;
  if (!first) return std::string();
  std::string text = "line " + std::to_string(first->line) + ": " + first->text;
  if (count > 1) text += " (and " + std::to_string(count - 1) + " more)";
  return text;
}

}  // namespace

std::string mod_state_notice(const ModRuntimeState &state, const std::string *package_id) {
  return notices_line(state.state_notices, state.state_notices_dropped, package_id);
}

namespace {

// The read; `say` puts its notices in the log (a commit's read again under the lock does not
// repeat what the start said).
bool read_state(ModRuntimeState &state, std::string *error, bool say) {
  state.selections.clear();
  state.shared_resource_paths.clear();
  state.saved_selections.clear();
  state.saved_shared_resource_paths.clear();
  state.state_notices.clear();
  state.state_notices_dropped = 0;
  state.state_file_read = false;
  state.state_file_bom = false;
  state.state_file_text.clear();
  const std::string path = mod_path_join(state.mods_dir, "state.toml");
  if (!mod_path_exists(path)) return true;
  std::string text;
  PlatReadError why = kPlatReadFailed;
  bool bom = false;
  if (!mod_read_text(path, kModStateMaxBytes, text, &why, &bom)) {
    set_error(error, "cannot read mod state " + path + ": " +
                         (why == kPlatReadTooLarge ? "it is larger than " + std::to_string(kModStateMaxBytes) + " bytes"
                                                   : std::string(plat_read_error_text(why))));
    return false;
  }
  StateDoc doc;
  std::vector<ModStateNotice> notices;
  size_t too_long = 0;
  if (!read_text(state, text, state.selections, state.shared_resource_paths, doc, &notices,
                 &state.state_notices_dropped, too_long)) {
    state.selections.clear();
    state.shared_resource_paths.clear();
    set_error(error, "cannot read mod state " + path + ": line " + std::to_string(too_long) + " is longer than " +
                         std::to_string(kModTextMaxLineBytes) + " bytes");
    return false;
  }
  // Where the player looks too: the run's report keeps the host log's lines.
  for (const ModStateNotice &n : notices)
    if (say) host_log("mods: %s line %llu: %s", path.c_str(), static_cast<unsigned long long>(n.line), n.text.c_str());
  if (say && state.state_notices_dropped)
    host_log("mods: %s: %llu more lines like these", path.c_str(),
             static_cast<unsigned long long>(state.state_notices_dropped));
  state.state_notices = std::move(notices);
  state.state_file_read = true;
  state.state_file_bom = bom;
  state.state_file_text = std::move(text);
  state.saved_selections = state.selections;
  state.saved_shared_resource_paths = state.shared_resource_paths;
  return true;
}

}  // namespace

bool mod_state_read(ModRuntimeState &state, std::string *error) { return read_state(state, error, true); }

namespace {

template <typename Map>
const typename Map::mapped_type *find_in(const Map &map, const std::string &key) {
  auto it = map.find(key);
  return it == map.end() ? nullptr : &it->second;
}

// Texts keyed by id: those that differ here from what was saved replace the file's.
void lay_over(std::map<std::string, std::string> &file, const std::map<std::string, std::string> &ours,
              const std::map<std::string, std::string> *saved) {
  for (const auto &[key, value] : ours) {
    const std::string *before = saved ? find_in(*saved, key) : nullptr;
    if (value != (before ? *before : std::string())) file[key] = value;
  }
}

void lay_over(std::map<std::string, ModPackageSelection> &file, const std::map<std::string, ModPackageSelection> &ours,
              const std::map<std::string, ModPackageSelection> &saved) {
  for (const auto &[id, package] : ours) {
    const ModPackageSelection *before = find_in(saved, id);
    ModPackageSelection &into = file[id];
    if (package.version_chosen && (!before || !before->version_chosen || before->version != package.version)) {
      into.version = package.version;
      into.version_chosen = true;
    }
    for (const auto &[feature_id, feature] : package.features) {
      const ModFeatureSelection *was = before ? find_in(before->features, feature_id) : nullptr;
      ModFeatureSelection &to = into.features[feature_id];
      // A default this process only computed is no choice; the file's choice stays.
      if (feature.is_explicit && (!was || !was->is_explicit || was->enabled != feature.enabled)) {
        to.enabled = feature.enabled;
        to.is_explicit = true;
      }
      lay_over(to.values, feature.values, was ? &was->values : nullptr);
      lay_over(to.resource_paths, feature.resource_paths, was ? &was->resource_paths : nullptr);
    }
  }
}

}  // namespace

bool mod_state_refresh(ModRuntimeState &state, std::string *error) {
  // The read starts by clearing all four, so they are moved out, not copied.
  std::map<std::string, ModPackageSelection> ours = std::move(state.selections),
                                             saved = std::move(state.saved_selections);
  std::map<std::string, std::string> ours_shared = std::move(state.shared_resource_paths),
                                     saved_shared = std::move(state.saved_shared_resource_paths);
  std::vector<ModStateNotice> notices = std::move(state.state_notices);
  const size_t dropped = state.state_notices_dropped;
  const bool file_read = state.state_file_read, file_bom = state.state_file_bom;
  std::string file_text = std::move(state.state_file_text);
  auto restore = [&] {
    state.state_notices = std::move(notices);
    state.state_notices_dropped = dropped;
    state.state_file_read = file_read;
    state.state_file_bom = file_bom;
    state.state_file_text = std::move(file_text);
    state.selections = std::move(ours);
    state.shared_resource_paths = std::move(ours_shared);
    state.saved_selections = std::move(saved);
    state.saved_shared_resource_paths = std::move(saved_shared);
  };
  try {
    if (!read_state(state, error, false)) {
      restore();
      return false;
    }
  } catch (...) {
    restore();
    throw;
  }
  lay_over(state.selections, ours, saved);
  lay_over(state.shared_resource_paths, ours_shared, &saved_shared);
  return true;
}

bool mod_state_write(ModRuntimeState &state, std::string *error) {
  plat_make_directories(state.mods_dir.c_str());
  const std::string path = mod_path_join(state.mods_dir, "state.toml");
  // The player's file is edited; a file that is not there yet is written in the program's form.
  const std::string text = state.state_file_read ? edited_text(state) : state_text(state);
  // Nothing the reader would refuse: a file it could not read back would leave every start
  // without mods.
  size_t longest = 0;
  mod_text_lines(text, [&longest](std::string_view line, size_t) {
    longest = std::max(longest, line.size());
    return true;
  });
  if (text.size() > kModStateMaxBytes || longest > kModTextMaxLineBytes) {
    set_error(error, "cannot write mod state " + path + ": " +
                         (longest > kModTextMaxLineBytes
                              ? "a line would be longer than " + std::to_string(kModTextMaxLineBytes) + " bytes"
                              : "it would be larger than " + std::to_string(kModStateMaxBytes) + " bytes"));
    return false;
  }
  // No file has a name with a control character, and the reader refuses such a path.
  auto control = [](const std::string &p) {
    return std::any_of(p.begin(), p.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
  };
  std::string bad;
  for (const auto &[key, p] : state.shared_resource_paths)
    if (bad.empty() && control(p)) bad = "shared resource " + key;
  for (const auto &[id, package] : state.selections)
    for (const auto &[feature_id, feature] : package.features)
      for (const auto &[resource, p] : feature.resource_paths)
        if (bad.empty() && control(p)) bad = "resource " + resource + " of " + id + ", feature " + feature_id;
  if (!bad.empty()) {
    set_error(error, "cannot write mod state " + path + ": the path chosen for " + bad + " holds a control character");
    return false;
  }
  // Written only when it changes: a start from a folder that takes no write still plays.
  if (state.state_file_read && text == state.state_file_text) return true;
  // A temporary of this process's own: another program may be writing the state at the same time.
  PlatWriteError why;
  const std::string bytes = (state.state_file_read && state.state_file_bom ? "\xEF\xBB\xBF" : "") + text;
  if (!plat_write_file(path.c_str(), bytes.data(), bytes.size(), &why, kPlatWriteOwnTemp)) {
    set_error(error, "cannot write mod state " + path + ": " + plat_write_error_text(why));
    return false;
  }
  state.state_file_read = true;
  state.state_file_text = text;
  return true;
}
