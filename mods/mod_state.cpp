#include "mods/mod_state.h"

#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <map>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "mods/mod_catalog.h"
#include "mods/mod_fs.h"
#include "platform/platform.h"
#include "services/host_log.h"
#include "services/text.h"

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
  size_t unread = 0;      // a line of the block (from 1) that could not be read, 0 for none
};
// Where a feature's option values stand besides a [feature.values] table, so that one more
// joins them in their form.
struct ValuesHome {
  bool dotted = false;        // values.<option> keys in the [[feature]] block
  bool inline_table = false;  // values = { ... } in it
  size_t close = 0;           // that table's "}"
  bool empty = true;          // it holds no key
};
struct StateDoc {
  std::string eol = "\n";  // the file's own line end, for the lines a write adds
  bool ends_open = false;   // the last line has no line end
  bool last_blank = true;   // the last line is blank
  std::map<std::string, StateBlock> blocks;  // the latest block of each package, feature, ...
  std::map<std::string, StateSpot> taken;    // item -> the line whose value is read
  std::map<std::string, StateSpot> refused;  // item -> a line with its key whose value is not
  std::map<std::string, ValuesHome> values;  // a feature's values table name -> the other forms
  // The first line whose owner the reader could not tell (an id not read, what never closes, a
  // block of choices in a form it does not read): what that line chooses is not known, so a write
  // adds nothing that could say otherwise while it stands. Its number from 1, and why.
  size_t unread = 0;
  std::string unread_why;
  std::map<std::string, std::string> refusals;  // a path's item -> why it is not used
};

std::string shown(std::string_view text) { return toml_shown(text); }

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

// A name of one of the file's blocks, in any letter case: a table or a key of that name in
// another form may choose what the reader cannot see.
bool names_a_block(const std::string &name) {
  const std::string lower = text_ascii_lower(name);
  return lower == "shared_resource" || lower == "package" || lower == "feature" || lower == "resource";
}

// The ids of a list, each as the file may show it, for a line that says what there is instead.
template <typename T, typename Id>
std::string listing(const std::vector<T> &records, Id id) {
  constexpr size_t kListed = 8;
  std::string out;
  size_t n = 0;
  for (const T &r : records) {
    const std::string *text = id(r);
    if (!text) continue;
    if (n++ == kListed) {
      out += ", ...";
      break;
    }
    out += (out.empty() ? "" : ", ") + shown(*text);
  }
  return out;
}

// What an option takes, for a line about a value it does not.
std::string option_takes(const ManifestOption &o) {
  if (o.type == kOptionBoolean) return "true or false";
  if (o.type == kOptionChoice)
    return "one of: " + listing(o.choices, [](const ManifestChoice &c) { return &c.value; });
  return "a whole number from " + std::to_string(o.min) + " to " + std::to_string(o.max) +
         (o.step > 1 ? " in steps of " + std::to_string(o.step) : std::string());
}

enum class Taken { Yes, NotUnderstood, Refused };

// One block or option value the file names, to be held against what is installed once read.
struct Named {
  char kind;  // 'P' package, 'F' feature, 'R' resource, 'S' shared resource
  size_t index;
  std::string package, feature, item;
};

struct StateReader {
  const ModRuntimeState &lookup;  // the catalog, for a resource that names no feature
  std::string_view file;          // the text read
  std::map<std::string, ModPackageSelection> &selections;
  std::map<std::string, std::string> &shared;
  StateDoc &doc;
  std::vector<ModStateNotice> *notices;  // null when the text is only located
  Section section = Section::None;
  StateBlock block;        // the block the lines are in
  std::string block_name;  // its name once its ids say whose it is
  std::vector<std::string> block_names;  // every name it had (two when an id is given twice)
  std::map<std::string, size_t> block_ids;  // the id keys it gave, each with its line index
  std::string latest_package, latest_feature;  // the latest [[feature]] block's ids
  std::string package_id, feature_id, resource_id;
  std::vector<Named> named;
  StateSpot spot(const TomlEntry &e) const { return StateSpot{e.line - 1, e.value_at, e.value.size()}; }
  // Key lines that stand above the ids of their block (TOML keeps no order inside a table): read
  // once the ids are known, or at the block's end. Only so many are held, so that a file of a
  // million such lines costs no more than a few.
  std::vector<TomlEntry> waiting;
  static constexpr size_t kWaitingMax = 2048;

  // A key's name as one text: "enabled" for "enabled" and 'enabled', values.tint for a dotted one.
  static std::string key_of(const TomlEntry &e) { return e.path.size() == 1 ? e.path[0] : toml_name(e.path); }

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
    // Ids never wait but a resource's own, which waits only for ids that do not: one round of
    // the two passes reads all that can be read. The rest keep their order, in one sweep.
    std::vector<bool> read(waiting.size(), false);
    for (int pass = 0; pass < 2; ++pass) {
      for (size_t i = 0; i < waiting.size(); ++i) {
        if (read[i]) continue;
        const std::string k = key_of(waiting[i]);
        if ((pass == 0) != names_an_id(k) || (!all && must_wait(k))) continue;
        read[i] = true;
        key(waiting[i]);
      }
    }
    size_t kept = 0;
    for (size_t i = 0; i < waiting.size(); ++i)
      if (!read[i]) waiting[kept++] = std::move(waiting[i]);
    waiting.resize(kept);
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
  // `text` makes the notice, only while there is room for it (and never for a read that only
  // locates the lines), so that a million such lines cost no more than their reading.
  template <typename Text>
  void note(size_t at, const std::string &package, Text &&text) {
    if (!notices) return;
    if (notices->size() >= kModStateNoticeMax) {
      dropped++;
      return;
    }
    notices->push_back(ModStateNotice{package, at + 1, std::string(text())});
  }
  void not_understood(const TomlEntry &e) {
    note(e.line - 1, package_id, [&] {
      const std::string why = toml_trouble(file, e);
      return "not understood, kept as written: " + shown(e.text) + (why.empty() ? "" : "; " + why);
    });
  }
  // A key of an inline table that is not read, while the rest of its line is.
  void part_not_understood(const TomlEntry &e, const char *takes) {
    note(e.line - 1, package_id, [&] {
      const std::string part = std::string(file.substr(e.key_at, e.value_at + e.value.size() - e.key_at));
      return "the part " + shown(part) + " of " + shown(e.text) + " is not understood (" + takes +
             "), the rest of the line is read; the line is kept as written";
    });
  }
  // A line whose owner cannot be told: from here on nothing is added to the file.
  void hide_file(size_t index, const char *why) {
    if (doc.unread) return;
    doc.unread = index + 1;
    doc.unread_why = why;
  }
  // A line of the block that cannot be read: nothing is added to the block, under any of the
  // names it had.
  void hide_block(size_t index) {
    if (!block.unread) block.unread = index + 1;
    for (const std::string &name : block_names) doc.blocks[name] = block;
  }
  void save_block() {
    for (const std::string &name : block_names) doc.blocks[name] = block;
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
  void name_block(char kind, const std::string &name, const char *header, const std::string &who) {
    auto [it, fresh] = doc.blocks.emplace(name, block);
    if (!fresh && it->second.header != block.header) {
      note(block.header, package_id, [&] {
        return std::string("a second ") + header + " for " + who + " (the first at line " +
               std::to_string(it->second.header + 1) + "); where both give a key, the later line is read";
      });
    }
    it->second = block;
    block_name = name;
    if (std::find(block_names.begin(), block_names.end(), name) == block_names.end()) block_names.push_back(name);
    save_block();
    if (fresh) named.push_back(Named{kind, block.header, package_id, feature_id, resource_id});
  }
  void take(const std::string &item, const StateSpot &at, const std::string &key) {
    auto [it, fresh] = doc.taken.emplace(item, at);
    if (!fresh) {
      note(at.line, package_id, [&] {
        return shown(key) + " is given again (first at line " + std::to_string(it->second.line + 1) + "); line " +
               std::to_string(at.line + 1) + " is the one read";
      });
      it->second = at;
    }
  }

  // A text value: any of TOML's strings (a literal one taken as written). A path is a path as the
  // player wrote it: a backslash that starts no escape keeps every backslash as written, and a
  // path that still holds a control character is refused (`item` gets why), since no file has
  // such a name.
  Taken text(const TomlEntry &e, std::string &out, const std::string *path_item) {
    const size_t index = e.line - 1;
    bool as_written = false;
    if (!e.whole || e.table || !toml_parse_text(std::string(e.value), out, &as_written)) return Taken::NotUnderstood;
    if (as_written)
      note(index, package_id, [&] {
        return "a backslash in " + shown(e.value) +
               " starts no escape, so the text is read as written, every backslash kept (to quiet this, "
               "double each backslash or use single quotes)";
      });
    if (!path_item) return Taken::Yes;
    for (char c : out) {
      if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) continue;
      note(index, package_id, [&] {
        return "the path " + shown(e.value) + " would hold " + control_name(c) +
               " and is not used; write it in single quotes ('C:\\games\\track.msu') or double each backslash "
               "(\"C:\\\\games\\\\track.msu\")";
      });
      doc.refusals[*path_item] = "Path in state.toml line " + std::to_string(e.line) + " not used: it would hold " +
                                 control_name(c) + " (write it in single quotes, or double each backslash)";
      return Taken::Refused;
    }
    return Taken::Yes;
  }
  // An id: a refused one leaves the pending id empty, so the keys after it attach to nothing,
  // and the block's owner is not known.
  bool id(const TomlEntry &e, std::string &out) {
    std::string s;
    const Taken t = text(e, s, nullptr);
    if (t != Taken::Yes) {
      not_understood(e);
      hide_file(e.line - 1, "an id that is not read");
    }
    out = t == Taken::Yes ? s : std::string();
    return !out.empty();
  }
  // An id key of the block (`k`), read into `out` as id() does. Given a second time in one block
  // it is named at its line, as any key given twice; when it names another owner, the lines from
  // it on choose for that one, and no line is added to the block (under either name) while both
  // stand, since an added line could choose for the other.
  bool block_id(const TomlEntry &e, const std::string &k, std::string &out) {
    const size_t index = e.line - 1;
    const auto [first, fresh] = block_ids.emplace(k, index);
    if (fresh) return id(e, out);
    const std::string before = out;
    const bool ok = id(e, out);
    if (out == before) {
      note(index, package_id, [&] {
        return shown(k) + " is given again in its block (first at line " + std::to_string(first->second + 1) +
               "), with the same value";
      });
      return ok;
    }
    note(index, package_id, [&] {
      return shown(k) + " is given again in its block (first at line " + std::to_string(first->second + 1) +
             (before.empty() ? "" : ", " + shown(before)) + "): the lines above line " + std::to_string(index + 1) +
             " choose for " + (before.empty() ? std::string("no one") : shown(before)) + ", the lines from it on for " +
             (out.empty() ? std::string("no one") : shown(out)) +
             ", and no line is added to the block while both stand (remove one of the two)";
    });
    hide_block(index);
    return ok;
  }

  // A key the section does not take; one that differs from a key it takes only in letter case
  // is named as that.
  void unknown_key(const std::string &k, std::initializer_list<const char *> keys, const TomlEntry &e) {
    const size_t index = e.line - 1;
    for (const char *known : keys) {
      if (k == known) {
        note(index, package_id, [&] {
          return shown(k) + " is not read: its block does not say whose it is (no id); the line is kept as written";
        });
        hide_file(index, "a block that names no id");
        return;
      }
      if (!lowercase_equal(k, known)) continue;
      const std::string text = shown(k) + " is not read: keys are written in small letters (" + known + ")";
      if (std::string(known) == "enabled" && !package_id.empty() && !feature_id.empty())
        doubt_switch(Switch{index, package_id, feature_id, text});
      else
        note(index, package_id, [&] { return text + "; the line is kept as written"; });
      return;
    }
    not_understood(e);
  }

  void option_value(const std::string &option, const TomlEntry &e) {
    const std::string item = name_of('o', {package_id, feature_id, option});
    std::string s;
    switch (text(e, s, nullptr)) {
      case Taken::Yes:
        feature().values[option] = s;
        take(item, spot(e), option);
        return;
      case Taken::NotUnderstood:
        doc.refused[item] = spot(e);
        if (e.inline_depth > 0) return part_not_understood(e, "an option's value is a text in quotes");
        return not_understood(e);
      case Taken::Refused: return;
    }
  }

  // values.tint = "red" and values = { tint = "red" } in a [[feature]] block: its option values.
  void feature_values(const TomlEntry &e) {
    if (e.inline_depth > 1) return;  // in a table that is itself a value, named with it
    if (package_id.empty() || feature_id.empty()) {
      if (e.inline_depth == 0) {
        note(e.line - 1, package_id, [&] {
          return shown(key_of(e)) +
                 " is not read: its block does not say whose it is (no id); the line is kept as written";
        });
        hide_file(e.line - 1, "a block that names no id");
      }
      return;
    }
    ValuesHome &home = doc.values[name_of('V', {package_id, feature_id})];
    if (e.path.size() == 1) {
      home.inline_table = true;
      home.close = e.table_close;
      home.empty = true;
      return;
    }
    if (e.inline_depth == 1) home.empty = false;
    else home.dotted = true;
    std::string option;
    for (size_t i = 1; i < e.path.size(); i++) option += (i > 1 ? "." : "") + e.path[i];
    option_value(option, e);
  }

  void key(const TomlEntry &e) {
    const std::string k = key_of(e);
    const std::string_view value = e.value;
    const StateSpot at = spot(e);
    const size_t index = e.line - 1;
    std::string s;
    bool b;
    switch (section) {
      case Section::Unknown: return;
      case Section::None: {
        if (e.inline_depth > 0) return;  // in a table named on its line
        if (k != "format_version") {
          not_understood(e);
          if (names_a_block(e.path[0])) hide_file(index, "choices written in a form this program does not read");
          return;
        }
        int64_t version = 0;
        if (e.whole && toml_parse_int(std::string(value), version) && version == 1) return;
        note(index, "", [&] {
          return "format_version = " + shown(value) +
                 " is not this program's (1): what it knows in the file is read, and the line stays as written";
        });
        return;
      }
      case Section::Package:
        if (e.inline_depth > 0) return;
        if (k == "id") {
          if (!block_id(e, k, package_id)) return;
          package();
          name_block('P', name_of('P', {package_id}), "[[package]] block", shown(package_id));
          return;
        }
        if (k == "version" && !package_id.empty()) {
          const Taken t = text(e, s, nullptr);
          if (t != Taken::Yes) {
            doc.refused[name_of('v', {package_id})] = at;
            if (t == Taken::NotUnderstood) not_understood(e);
            return;
          }
          package().version = s;
          package().version_chosen = true;
          take(name_of('v', {package_id}), at, k);
          return;
        }
        return unknown_key(k, {"id", "version"}, e);
      case Section::Feature:
        if (!e.path.empty() && e.path[0] == "values") {
          if (e.path.size() > 1 || e.table) return feature_values(e);
          // values given as something else than a table: what it chooses is not known
          not_understood(e);
          return hide_block(index);
        }
        if (e.inline_depth > 0) return;
        if (k == "package_id") {
          if (!block_id(e, k, package_id)) return;
          package();
        } else if (k == "id") {
          if (!block_id(e, k, feature_id) || package_id.empty()) return;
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
          return unknown_key(k, {"package_id", "id", "enabled"}, e);
        }
        sync_block();
        if (!package_id.empty() && !feature_id.empty()) {
          feature();
          name_block('F', name_of('F', {package_id, feature_id}), "[[feature]] block",
                     shown(package_id) + ", feature " + shown(feature_id));
        }
        return;
      case Section::Values:
        if (e.inline_depth > 0) return;  // in an option's table value, named with it
        if (package_id.empty() || feature_id.empty()) {
          not_understood(e);
          return hide_file(index, "option values of no feature");
        }
        return option_value(k, e);
      case Section::Resource:
        if (e.inline_depth > 0) return;
        if (k == "package_id") {
          if (!block_id(e, k, package_id)) return;
          package();
        } else if (k == "feature_id") {
          if (!block_id(e, k, feature_id) || package_id.empty()) return;
          feature();
        } else if (k == "id") {
          if (!block_id(e, k, resource_id)) return;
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
          if (package_id.empty() || feature_id.empty()) return not_understood(e);
          feature().resource_paths.emplace(resource_id, std::string());
          name_block('R', name_of('R', {package_id, feature_id, resource_id}), "[[resource]] block",
                     shown(package_id) + ", feature " + shown(feature_id) + ", resource " + shown(resource_id));
          return;
        } else if (k == "path" && !package_id.empty() && !feature_id.empty() && !resource_id.empty()) {
          const std::string item = name_of('r', {package_id, feature_id, resource_id});
          const Taken t = text(e, s, &item);
          if (t != Taken::Yes) {
            doc.refused[item] = at;
            if (t == Taken::NotUnderstood) not_understood(e);
            return;
          }
          feature().resource_paths[resource_id] = s;
          take(item, at, k);
          return;
        } else {
          return unknown_key(k, {"package_id", "feature_id", "id", "path"}, e);
        }
        return;
      case Section::Shared:
        if (e.inline_depth > 0) return;
        if (k == "id") {
          if (!block_id(e, k, resource_id)) return;
          name_block('S', name_of('S', {resource_id}), "[[shared_resource]] block", "shared resource " + shown(resource_id));
          return;
        }
        if (k == "path" && !resource_id.empty()) {
          const std::string item = name_of('s', {resource_id});
          const Taken t = text(e, s, &item);
          if (t != Taken::Yes) {
            doc.refused[item] = at;
            if (t == Taken::NotUnderstood) not_understood(e);
            return;
          }
          shared[resource_id] = s;
          take(item, at, k);
          return;
        }
        return unknown_key(k, {"id", "path"}, e);
    }
  }

  // The block ends: what still waits is read with the ids it has, and a block that names no one
  // but holds a line that could not be read may choose anything.
  void end_block() {
    read_waiting(true);
    const bool owned = section == Section::Shared || section == Section::Package || section == Section::Feature ||
                       section == Section::Resource;
    if (owned && block_name.empty() && block.unread) hide_file(block.unread - 1, "a block that names no id");
  }

  void header(const TomlEntry &e) {
    end_block();
    const bool array = e.kind == kTomlArrayHeader;
    Section next = Section::Unknown;
    if (e.kind != kTomlInvalid && array && e.path.size() == 1) {
      const std::string &name = e.path[0];
      if (name == "shared_resource") next = Section::Shared;
      else if (name == "package") next = Section::Package;
      else if (name == "feature") next = Section::Feature;
      else if (name == "resource") next = Section::Resource;
    } else if (e.kind != kTomlInvalid && !array && e.path == std::vector<std::string>{"feature", "values"}) {
      next = Section::Values;
    }
    package_id.clear();
    feature_id.clear();
    resource_id.clear();
    // A feature's values belong to the latest feature block, whatever stands between the two.
    if (next == Section::Values) {
      package_id = latest_package;
      feature_id = latest_feature;
    }
    block = StateBlock{e.line - 1, e.end, e.open_end, std::string(), 0};
    block_name.clear();
    block_names.clear();
    block_ids.clear();
    section = next;
    sync_block();
    if (next == Section::Values && !package_id.empty() && !feature_id.empty()) {
      block_name = name_of('V', {package_id, feature_id});
      block_names.push_back(block_name);
      save_block();
    }
    if (next != Section::Unknown) return;
    const size_t index = e.line - 1;
    if (e.kind == kTomlInvalid) {
      note(index, "", [&] {
        const std::string why = toml_trouble(file, e);
        return shown(e.text) + " is a header TOML cannot read" + (why.empty() ? "" : " (" + why + ")") +
               "; the lines under it, up to the next section, are not read";
      });
      return hide_file(index, "a header TOML cannot read");
    }
    note(index, "", [&] {
      return std::string(array ? "[[" : "[") + shown(toml_name(e.path)) + (array ? "]]" : "]") +
             " is no section this program reads; the lines under it, up to the next section, are not read";
    });
    if (names_a_block(e.path[0])) hide_file(index, "choices written in a form this program does not read");
  }

  void entry(const TomlEntry &e) {
    switch (e.kind) {
      case kTomlArrayHeader:
      case kTomlTableHeader: return header(e);
      case kTomlInvalid:
        if (e.header) return header(e);
        if (e.comment) {
          // A comment chooses nothing: the byte is named, and every line is read as it was.
          return note(e.line - 1, package_id, [&] {
            return "the comment " + shown(e.text) + " is kept as written, but " + toml_trouble(file, e) +
                   " (remove that byte)";
          });
        }
        if (e.swallows_rest) {
          // As TOML reads it, all that follows is in the string or the array.
          note(e.line - 1, package_id, [&] {
            return "not understood, kept as written: " + shown(e.text) +
                   "; what opens there never closes, so none of the lines after it are read";
          });
          return hide_file(e.line - 1, "what opens there never closes");
        }
        if (e.swallows) {
          // The lines it took are in it as far as TOML reads them: whose they are is not known.
          not_understood(e);
          return hide_file(e.line - 1, "what opens there breaks off without closing");
        }
        if (section == Section::Unknown) return;
        not_understood(e);
        // Under a values table of no feature, or at the top, its owner is not known.
        if (section == Section::None || (section == Section::Values && block_name.empty()))
          return hide_file(e.line - 1, "a line TOML cannot read");
        return hide_block(e.line - 1);
      case kTomlKey: break;
    }
    // A key of a table that is itself a value in an inline table chooses nothing: the key that
    // holds the table is named.
    if (e.inline_depth > 1) return;
    // A key line the block gains goes after its last one, indented alike.
    block.end = e.end;
    block.open_end = e.open_end;
    const std::string_view from = file.substr(e.line_at);
    block.indent = std::string(from.substr(0, std::min(from.size(), from.find_first_not_of(" \t"))));
    save_block();
    const std::string k = key_of(e);
    if (must_wait(k)) {
      if (waiting.size() < kWaitingMax) return waiting.push_back(e);
      note(e.line - 1, package_id, [&] {
        return shown(k) + " is not read: its block gives more than " + std::to_string(kWaitingMax) +
               " key lines before the ids that say whose it is; the line is kept as written";
      });
      return hide_block(e.line - 1);
    }
    key(e);
    // Once the ids are there (a resource's: its package and feature) nothing waits any more, so
    // this runs about once a block however many lines it holds.
    const bool owner_known = ids_known() || (section == Section::Resource && !package_id.empty() && !feature_id.empty());
    if (!waiting.empty() && names_an_id(k) && owner_known) read_waiting(false);
  }

  // What the file names, held against what is installed. Without a catalog (a read that only
  // locates the file's lines) nothing is known to hold it against.
  void hold_against_catalog() {
    if (lookup.catalog.empty()) return;
    std::set<std::string> said;
    for (const Named &n : named) {
      if (n.kind == 'S') {
        bool shared_somewhere = false;
        for (const Manifest *m : mod_selected_manifest_list(lookup))
          for (const ManifestResource &r : m->resources)
            if (r.shared_key == n.item) shared_somewhere = true;
        if (!shared_somewhere)
          note(n.index, "", [&] {
            return "no installed package shares a resource under the key " + shown(n.item) +
                   "; the block is kept as written";
          });
        continue;
      }
      const auto installed = lookup.catalog.find(n.package);
      if (installed == lookup.catalog.end() || installed->second.empty()) {
        if (said.insert(name_of('P', {n.package})).second)
          note(n.index, n.package, [&] {
            return "no package " + shown(n.package) + " is installed; its lines are kept as written, and read once it is";
          });
        continue;
      }
      const Manifest *m = mod_selected_manifest(lookup, n.package);
      if (!m || n.kind == 'P') continue;
      if (!mod_manifest_find_feature(*m, n.feature)) {
        if (said.insert(name_of('F', {n.package, n.feature})).second)
          note(n.index, n.package, [&] {
            return shown(n.package) + " " + m->version + " has no feature " + shown(n.feature) + " (its features: " +
                   listing(m->features, [](const ManifestFeature &f) { return &f.id; }) +
                   "); its lines are kept as written";
          });
        continue;
      }
      if (n.kind == 'R' && !mod_manifest_find_resource(*m, n.feature, n.item)) {
        note(n.index, n.package, [&] {
          const std::string resources = listing(m->resources, [&n](const ManifestResource &r) {
            return r.feature == n.feature ? &r.id : nullptr;
          });
          return "feature " + shown(n.feature) + " of " + shown(n.package) + " has no resource " + shown(n.item) +
                 (resources.empty() ? " (it has none)" : " (its resources: " + resources + ")") +
                 "; the block is kept as written";
        });
      }
    }
    // Option values the file chose: an option the feature does not have is named; a value the
    // option does not take is named and not used, so its default plays, and a change edits it.
    for (auto &[pid, package] : selections) {
      const Manifest *m = mod_selected_manifest(lookup, pid);
      if (!m) continue;
      for (auto &[fid, feature] : package.features) {
        if (!mod_manifest_find_feature(*m, fid)) continue;
        for (auto it = feature.values.begin(); it != feature.values.end();) {
          const auto at = doc.taken.find(name_of('o', {pid, fid, it->first}));
          if (at == doc.taken.end()) {
            ++it;
            continue;
          }
          const ManifestOption *o = mod_manifest_find_option(*m, fid, it->first);
          std::string why;
          if (!o) {
            note(at->second.line, pid, [&] {
              const std::string options = listing(m->options, [&fid](const ManifestOption &x) {
                return x.feature == fid ? &x.id : nullptr;
              });
              return "feature " + shown(fid) + " of " + shown(pid) + " has no option " + shown(it->first) +
                     (options.empty() ? " (it has none)" : " (its options: " + options + ")") +
                     "; the line is kept as written";
            });
            ++it;
            continue;
          }
          if (mod_option_value_valid(*o, it->second, &why)) {
            ++it;
            continue;
          }
          note(at->second.line, pid, [&] {
            return shown(it->first) + " = " + shown(toml_quote_string(it->second)) + " is not used: " + shown(why) +
                   " (it takes " + option_takes(*o) + "), so its default, " + shown(o->default_value) +
                   ", plays; the line is kept as written";
          });
          doc.refused[at->first] = at->second;
          doc.taken.erase(at);
          it = feature.values.erase(it);
        }
      }
    }
  }

  // What the lines that choose nothing leave playing, now that the whole file is read.
  void finish() {
    end_block();
    hold_against_catalog();
    if (!notices) return;
    for (const Switch &w : switches) {
      note(w.line, w.package_id, [&] {
        std::string text = w.text + "; feature " + shown(w.feature_id) + " of " + shown(w.package_id) + " plays ";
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
        return text + " (write enabled = true or false)";
      });
    }
    // A version chosen that is not installed: the highest installed one plays.
    for (const auto &[id, package] : selections) {
      auto taken = doc.taken.find(name_of('v', {id}));
      auto installed = lookup.catalog.find(id);
      if (taken == doc.taken.end() || installed == lookup.catalog.end() || installed->second.empty() ||
          installed->second.count(package.version))
        continue;
      note(taken->second.line, id, [&] {
        return "version " + shown(package.version) + " of " + shown(id) + " is not installed; " +
               installed->second.rbegin()->first +
               " plays instead, the highest installed version (install that version, or choose one in the launcher)";
      });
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
  // A line too long refuses the text; else the file's own line end, and how it ends, for the
  // lines a write adds.
  too_long = 0;
  bool eol_known = false;
  mod_text_lines(text, [&](std::string_view line, size_t number) {
    if (line.size() > kModTextMaxLineBytes) {
      too_long = number;
      return false;
    }
    const size_t end = size_t(line.data() - text.data()) + line.size();
    size_t eol = 0;
    if (end < text.size()) eol = text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1;
    if (eol && !eol_known) {
      doc.eol = std::string(text.substr(end, eol));
      eol_known = true;
    }
    doc.ends_open = eol == 0;
    doc.last_blank = toml_trim_view(line).empty();
    return true;
  });
  if (too_long) return false;
  StateReader reader{lookup, text, selections, shared, doc, notices};
  if (toml_looks_utf16(text)) {
    // Read as bytes, every line would be one TOML cannot read: one line says why instead.
    reader.note(0, "", [] {
      return std::string("the file looks like UTF-16 stored without its byte order mark, which this program does not "
                         "read, so none of its lines are read: save it again as UTF-8 (in Notepad: Save as, "
                         "Encoding UTF-8)");
    });
    reader.hide_file(0, "the file is UTF-16 without its byte order mark");
  } else {
    toml_scan(text, [&reader](const TomlEntry &e) {
      reader.entry(e);
      return true;
    });
  }
  reader.finish();
  if (dropped) *dropped = reader.dropped;
  return true;
}

// Why a text read_text refuses is not read.
std::string long_line_text(size_t line) {
  return "line " + std::to_string(line) + " is longer than " + std::to_string(kModTextMaxLineBytes) + " bytes";
}

// The first line of a file the program writes whole.
constexpr const char *kStateHead = "format_version = 1\n";

// A file written whole: what was chosen, and nothing the player did not choose.
std::string state_text(const ModRuntimeState &state) {
  std::string out = kStateHead;
  auto kv = [&out](const char *key, const std::string &value) { out += std::string(key) + " = " + value + "\n"; };
  for (const auto &[key, path] : state.shared_resource_paths) {
    out += "\n[[shared_resource]]\n";
    kv("id", toml_quote_string(key));
    kv("path", toml_quote_string(path));
  }
  for (const auto &[id, package] : state.selections) {
    if (!package.version_chosen) continue;
    out += "\n[[package]]\n";
    kv("id", toml_quote_string(id));
    kv("version", toml_quote_string(package.version));
  }
  for (const auto &[id, package] : state.selections) {
    for (const auto &[feature_id, feature] : package.features) {
      if (feature.is_explicit || !feature.values.empty()) {
        out += "\n[[feature]]\n";
        kv("package_id", toml_quote_string(id));
        kv("id", toml_quote_string(feature_id));
        if (feature.is_explicit) kv("enabled", feature.enabled ? "true" : "false");
        if (!feature.values.empty()) {
          out += "\n[feature.values]\n";
          for (const auto &[option, value] : feature.values)
            out += toml_key(option) + " = " + toml_quote_string(value) + "\n";
        }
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
// after a block's last one, keys added in an inline table, blocks added at the end.
struct StateEdit {
  std::string_view text;
  const StateDoc &doc;
  struct Splice {
    size_t at, size;
    std::string with;
  };
  std::vector<Splice> splices;
  std::vector<std::vector<std::string>> shared_blocks, package_blocks, feature_blocks, resource_blocks;
  std::string refusal;  // the first change that could not be added, and why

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
  // Whether lines for `what` may be added (to block `b`, when given): not while a line the
  // reader could not take may already choose it.
  bool may_add(const StateBlock *b, const std::string &what) {
    size_t line = doc.unread;
    std::string why = doc.unread_why;
    if (!line && b && b->unread) {
      line = b->unread;
      why = "a line of its block that TOML cannot read";
    }
    if (!line) return true;
    if (refusal.empty())
      refusal = what + " is not saved: line " + std::to_string(line) + " is written in a form this program does not read (" +
                why + "), so what it chooses is not known and a line added now could say otherwise; mend or remove line " +
                std::to_string(line) + ", then choose again";
    return false;
  }
  // Sets the item where the file has it; false when it has no line for it.
  bool set_in_place(const std::string &item, const NewValue &v) {
    for (const auto *spots : {&doc.taken, &doc.refused}) {
      if (auto it = spots->find(item); it != spots->end()) {
        const StateSpot &s = it->second;
        const std::string_view old = text.substr(s.value_at, s.value_size);
        splices.push_back(Splice{s.value_at, s.value_size, old.empty() ? " " + v.in("") : v.in(old)});
        return true;
      }
    }
    return false;
  }
  // Sets the item where the file has it, or adds its key line to its block; false when the file
  // has no such block (nothing is added then).
  bool set(const std::string &item, const std::string &block, const std::string &key, const NewValue &v,
           const std::string &what) {
    if (set_in_place(item, v)) return true;
    auto b = doc.blocks.find(block);
    if (b == doc.blocks.end()) return false;
    if (may_add(&b->second, what)) add_after_block(b->second, {key + " = " + v.in("")});
    return true;
  }
  // Option values a feature's block does not hold yet: beside the values it has, in their form
  // (in its inline table, in its values table, as dotted keys), or in a values table of their own.
  void add_values(const StateBlock &feature_block, const std::string &values_name,
                  const std::vector<std::pair<std::string, std::string>> &options, const std::string &what) {
    const auto table = doc.blocks.find(values_name);
    const bool table_unread = table != doc.blocks.end() && table->second.unread;
    if (!may_add(table_unread && !feature_block.unread ? &table->second : &feature_block, what)) return;
    auto q = [](const std::string &t) { return toml_quote_string(t); };
    const auto home = doc.values.find(values_name);
    if (home != doc.values.end() && home->second.inline_table) {
      // Inside the braces, after the last key: an inline table cannot be added to elsewhere.
      size_t at = home->second.close;
      while (at > 0 && (text[at - 1] == ' ' || text[at - 1] == '\t')) at--;
      std::string with;
      // A comma after the last key (as TOML 1.1 takes) already parts it from the first one added.
      bool empty = home->second.empty || text[at - 1] == ',';
      for (const auto &[option, value] : options) {
        with += std::string(empty ? " " : ", ") + toml_key(option) + " = " + q(value);
        empty = false;
      }
      if (home->second.empty && at == home->second.close) with += ' ';
      splices.push_back(Splice{at, 0, with});
      return;
    }
    std::vector<std::string> lines;
    const bool dotted = table == doc.blocks.end() && home != doc.values.end() && home->second.dotted;
    if (table == doc.blocks.end() && !dotted) lines = {"", "[feature.values]"};
    for (const auto &[option, value] : options)
      lines.push_back((dotted ? "values." : "") + toml_key(option) + " = " + q(value));
    add_after_block(table != doc.blocks.end() ? table->second : feature_block, lines);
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

template <typename Map>
const typename Map::mapped_type *find_in(const Map &map, const std::string &key) {
  auto it = map.find(key);
  return it == map.end() ? nullptr : &it->second;
}

// The file as it stands, with only the lines of the selections that changed since it was read
// (against the saved selections) edited, and lines added for what it does not name. False, with
// why in `refusal`, when a change could not be added.
bool edited_text(const ModRuntimeState &state, std::string &out, std::string &refusal) {
  StateDoc doc;
  std::map<std::string, ModPackageSelection> selections;
  std::map<std::string, std::string> shared;
  size_t too_long = 0;
  if (!read_text(state, state.state_file_text, selections, shared, doc, nullptr, nullptr, too_long)) {
    // Never the file written whole instead: that would drop every line of the player's.
    refusal = long_line_text(too_long);
    return false;
  }
  StateEdit edit{state.state_file_text, doc, {}, {}, {}, {}, {}, {}};
  auto q = [](const std::string &t) { return toml_quote_string(t); };
  for (const auto &[key, path] : state.shared_resource_paths) {
    const std::string *before = find_in(state.saved_shared_resource_paths, key);
    if (path == (before ? *before : std::string())) continue;
    const std::string what = "the file chosen for shared resource " + key;
    if (!edit.set(name_of('s', {key}), name_of('S', {key}), "path", text_value(path), what) && edit.may_add(nullptr, what))
      edit.shared_blocks.push_back({"[[shared_resource]]", "id = " + q(key), "path = " + q(path)});
  }
  for (const auto &[id, package] : state.selections) {
    const ModPackageSelection *before = find_in(state.saved_selections, id);
    if (package.version_chosen && (!before || !before->version_chosen || before->version != package.version)) {
      const std::string what = "the version chosen for " + id;
      if (!edit.set(name_of('v', {id}), name_of('P', {id}), "version", text_value(package.version), what) &&
          edit.may_add(nullptr, what))
        edit.package_blocks.push_back({"[[package]]", "id = " + q(id), "version = " + q(package.version)});
    }
    for (const auto &[feature_id, feature] : package.features) {
      const ModFeatureSelection *was = before ? find_in(before->features, feature_id) : nullptr;
      const std::string of = " of feature " + feature_id + " of " + id;
      // What this process chose: a switch (a default it only computed is no choice) and values.
      const bool switched = feature.is_explicit && (!was || !was->is_explicit || was->enabled != feature.enabled);
      std::vector<std::pair<std::string, std::string>> fresh;
      for (const auto &[option, value] : feature.values) {
        const std::string *old = was ? find_in(was->values, option) : nullptr;
        if (old && *old == value) continue;
        if (!edit.set_in_place(name_of('o', {id, feature_id, option}), text_value(value))) fresh.push_back({option, value});
      }
      auto block = doc.blocks.find(name_of('F', {id, feature_id}));
      if (block == doc.blocks.end()) {
        const std::string what = "the choice" + of;
        if ((switched || !fresh.empty()) && edit.may_add(nullptr, what)) {
          std::vector<std::string> lines = {"[[feature]]", "package_id = " + q(id), "id = " + q(feature_id)};
          if (feature.is_explicit) lines.push_back(std::string("enabled = ") + (feature.enabled ? "true" : "false"));
          if (!fresh.empty()) {
            lines.insert(lines.end(), {"", "[feature.values]"});
            for (const auto &[option, value] : fresh) lines.push_back(toml_key(option) + " = " + q(value));
          }
          edit.feature_blocks.push_back(std::move(lines));
        }
      } else {
        if (switched)
          edit.set(name_of('e', {id, feature_id}), block->first, "enabled", bool_value(feature.enabled), "the switch" + of);
        if (!fresh.empty())
          edit.add_values(block->second, name_of('V', {id, feature_id}), fresh, "the option values" + of);
      }
      for (const auto &[resource, path] : feature.resource_paths) {
        const std::string *old = was ? find_in(was->resource_paths, resource) : nullptr;
        if (path == (old ? *old : std::string())) continue;
        const std::string what = "the file chosen for resource " + resource + of;
        if (!edit.set(name_of('r', {id, feature_id, resource}), name_of('R', {id, feature_id, resource}), "path",
                      text_value(path), what) &&
            edit.may_add(nullptr, what))
          edit.resource_blocks.push_back({"[[resource]]", "package_id = " + q(id), "feature_id = " + q(feature_id),
                                          "id = " + q(resource), "path = " + q(path)});
      }
    }
  }
  if (!edit.refusal.empty()) {
    refusal = edit.refusal;
    return false;
  }
  out = edit.empty() ? state.state_file_text : edit.result();
  return true;
}

// Reads a text about to be written as the next start would, and holds every choice that differs
// from what was saved (those the write is for) against it: false, with which choice and the line
// that reads otherwise, when one would not play as chosen. So no shape of the player's file can
// have a change said to be saved while the next start plays another.
bool reads_back(const ModRuntimeState &state, const std::string &text, std::string &refusal) {
  StateDoc doc;
  std::map<std::string, ModPackageSelection> selections;
  std::map<std::string, std::string> shared;
  size_t too_long = 0;
  if (!read_text(state, text, selections, shared, doc, nullptr, nullptr, too_long)) {
    refusal = long_line_text(too_long);
    return false;
  }
  auto refuse = [&](const std::string &what, const std::string &item, const std::string &block) {
    size_t line = 0;
    if (auto it = doc.taken.find(item); it != doc.taken.end()) line = it->second.line + 1;
    else if (auto r = doc.refused.find(item); r != doc.refused.end()) line = r->second.line + 1;
    else if (auto b = doc.blocks.find(block); b != doc.blocks.end()) line = b->second.header + 1;
    else line = doc.unread;
    refusal = what + " is not saved: read back, the file as it would be written plays something else for it" +
              (line ? " (line " + std::to_string(line) + "); mend or remove line " + std::to_string(line) +
                          ", then choose again"
                    : "; mend the file, then choose again");
    return false;
  };
  auto text_of = [](const std::map<std::string, std::string> *map, const std::string &key) {
    const std::string *v = map ? find_in(*map, key) : nullptr;
    return v ? *v : std::string();
  };
  for (const auto &[key, path] : state.shared_resource_paths) {
    if (path == text_of(&state.saved_shared_resource_paths, key)) continue;
    if (text_of(&shared, key) != path)
      return refuse("the file chosen for shared resource " + key, name_of('s', {key}), name_of('S', {key}));
  }
  const ModPackageSelection no_package;
  const ModFeatureSelection no_feature;
  for (const auto &[id, package] : state.selections) {
    const ModPackageSelection *before = find_in(state.saved_selections, id);
    const ModPackageSelection *back = find_in(selections, id);
    if (!back) back = &no_package;
    if (package.version_chosen && (!before || !before->version_chosen || before->version != package.version) &&
        (!back->version_chosen || back->version != package.version))
      return refuse("the version chosen for " + id, name_of('v', {id}), name_of('P', {id}));
    for (const auto &[feature_id, feature] : package.features) {
      const ModFeatureSelection *was = before ? find_in(before->features, feature_id) : nullptr;
      const ModFeatureSelection *got = find_in(back->features, feature_id);
      if (!got) got = &no_feature;
      const std::string of = " of feature " + feature_id + " of " + id;
      if (feature.is_explicit && (!was || !was->is_explicit || was->enabled != feature.enabled) &&
          (!got->is_explicit || got->enabled != feature.enabled))
        return refuse("the switch" + of, name_of('e', {id, feature_id}), name_of('F', {id, feature_id}));
      for (const auto &[option, value] : feature.values) {
        const std::string *old = was ? find_in(was->values, option) : nullptr;
        if (old && *old == value) continue;
        const std::string *read = find_in(got->values, option);
        if (!read || *read != value)
          return refuse("the value of option " + option + of, name_of('o', {id, feature_id, option}),
                        name_of('F', {id, feature_id}));
      }
      for (const auto &[resource, path] : feature.resource_paths) {
        if (path == text_of(was ? &was->resource_paths : nullptr, resource)) continue;
        if (text_of(&got->resource_paths, resource) != path)
          return refuse("the file chosen for resource " + resource + of, name_of('r', {id, feature_id, resource}),
                        name_of('R', {id, feature_id, resource}));
      }
    }
  }
  return true;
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

std::string mod_state_path_refusal(const ModRuntimeState &state, const std::string &package_id,
                                   const std::string &feature_id, const std::string &resource_id,
                                   const std::string &shared_key) {
  if (!shared_key.empty())
    if (const std::string *why = find_in(state.state_path_refusals, name_of('s', {shared_key}))) return *why;
  const std::string *why = find_in(state.state_path_refusals, name_of('r', {package_id, feature_id, resource_id}));
  return why ? *why : std::string();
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
  state.state_file_encoding = kTomlUtf8;
  state.state_file_text.clear();
  state.state_path_refusals.clear();
  const std::string path = mod_path_join(state.mods_dir, "state.toml");
  if (!mod_path_exists(path)) return true;
  std::string text;
  PlatReadError why = kPlatReadFailed;
  TomlEncoding encoding = kTomlUtf8;
  bool broken = false;
  if (!mod_read_text(path, kModStateMaxBytes, text, &why, &encoding, &broken)) {
    set_error(error, "cannot read mod state " + path + ": " +
                         (broken ? std::string("it is stored as UTF-16 that does not decode (an odd number of bytes, "
                                               "or a character cut in two); save it again as UTF-8")
                          : why == kPlatReadTooLarge
                              ? "it is larger than " + std::to_string(kModStateMaxBytes) + " bytes"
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
    set_error(error, "cannot read mod state " + path + ": " + long_line_text(too_long));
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
  state.state_file_encoding = encoding;
  state.state_file_text = std::move(text);
  state.state_path_refusals = std::move(doc.refusals);
  state.saved_selections = state.selections;
  state.saved_shared_resource_paths = state.shared_resource_paths;
  return true;
}

}  // namespace

bool mod_state_read(ModRuntimeState &state, std::string *error) { return read_state(state, error, true); }

namespace {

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
  // The read starts by clearing all of these, so they are moved out, not copied.
  std::map<std::string, ModPackageSelection> ours = std::move(state.selections),
                                             saved = std::move(state.saved_selections);
  std::map<std::string, std::string> ours_shared = std::move(state.shared_resource_paths),
                                     saved_shared = std::move(state.saved_shared_resource_paths);
  std::vector<ModStateNotice> notices = std::move(state.state_notices);
  const size_t dropped = state.state_notices_dropped;
  const bool file_read = state.state_file_read;
  const TomlEncoding encoding = state.state_file_encoding;
  std::string file_text = std::move(state.state_file_text);
  std::map<std::string, std::string> refusals = std::move(state.state_path_refusals);
  auto restore = [&] {
    state.state_notices = std::move(notices);
    state.state_notices_dropped = dropped;
    state.state_file_read = file_read;
    state.state_file_encoding = encoding;
    state.state_file_text = std::move(file_text);
    state.state_path_refusals = std::move(refusals);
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
  const std::string path = mod_path_join(state.mods_dir, "state.toml");
  // The player's file is edited; a file that is not there yet is written in the program's form.
  std::string text, refusal;
  if (!state.state_file_read) {
    text = state_text(state);
  } else if (!edited_text(state, text, refusal)) {
    set_error(error, "cannot write mod state " + path + ": " + refusal);
    return false;
  }
  // Nothing the reader would refuse: a file it could not read back would leave every start
  // without mods.
  const size_t long_line = toml_first_long_line(text, kModTextMaxLineBytes);
  if (text.size() > kModStateMaxBytes || long_line) {
    set_error(error, "cannot write mod state " + path + ": " +
                         (long_line ? "a line would be longer than " + std::to_string(kModTextMaxLineBytes) + " bytes"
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
  if (!reads_back(state, text, refusal)) {
    set_error(error, "cannot write mod state " + path + ": " + refusal);
    return false;
  }
  // Written only when it changes (a start from a folder that takes no write still plays), and a
  // file that is not there is made only for a choice.
  if (state.state_file_read ? text == state.state_file_text : text == kStateHead) return true;
  // The player's "do not change": the mark stays, and so does the file.
  if (state.state_file_read && plat_file_read_only(path.c_str())) {
    set_error(error, "cannot write mod state " + path +
                         ": it is marked read-only, so the choice is not saved (clear the file's read-only mark to "
                         "let the program save the mods you choose)");
    return false;
  }
  std::string bytes;
  const TomlEncoding encoding = state.state_file_read ? state.state_file_encoding : kTomlUtf8;
  if (!toml_encode_text(text, encoding, bytes)) {
    set_error(error, "cannot write mod state " + path + ": it is stored as " + toml_encoding_name(encoding) +
                         ", which cannot hold the bytes of a path chosen that are not UTF-8 text");
    return false;
  }
  plat_make_directories(state.mods_dir.c_str());
  // A temporary of this process's own: another program may be writing the state at the same time.
  PlatWriteError why;
  if (!plat_write_file(path.c_str(), bytes.data(), bytes.size(), &why, kPlatWriteOwnTemp)) {
    set_error(error, "cannot write mod state " + path + ": " + plat_write_error_text(why));
    return false;
  }
  state.state_file_read = true;
  state.state_file_encoding = encoding;
  state.state_file_text = text;
  return true;
}
