#include "mods/mod_state.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "mods/mod_catalog.h"
#include "mods/mod_fs.h"
#include "platform/platform.h"
#include "services/host_log.h"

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

enum class StateSection { None, SharedResource, Package, Feature, Values, Resource };

// A string value: TOML's basic string (double quotes, with escapes) or its literal string
// (single quotes, taken as written), as a player editing the file may use either. A backslash
// that starts no escape stays, so a Windows path written with single backslashes is that path.
bool state_string(const std::string &value, std::string &out) {
  if (toml_parse_string(value, out, true)) return true;
  const std::string t = toml_trim(value);
  if (t.size() < 2 || t.front() != '\'' || t.back() != '\'') return false;
  const std::string inner = t.substr(1, t.size() - 2);
  if (inner.find('\'') != std::string::npos) return false;
  out = inner;
  return true;
}

// true or false in any letter case ("False", "TRUE"), as a player may write them.
bool state_bool(const std::string &value, bool &out) {
  std::string t = toml_trim(value);
  for (char &c : t)
    if (c >= 'A' && c <= 'Z') c = char(c + 32);
  return toml_parse_bool(t, out);
}

struct StateReader {
  ModRuntimeState &state;
  StateSection section = StateSection::None;
  std::string package_id, feature_id, resource_id;

  ModPackageSelection &package() { return state.selections[package_id]; }
  ModFeatureSelection &feature() { return package().features[feature_id]; }

  // A refused string leaves the pending id empty, so the keys after it attach to nothing.
  static std::string string_or_empty(const std::string &value) {
    std::string s;
    return state_string(value, s) ? s : std::string();
  }

  // Whether the key line was taken; one that is not changes nothing.
  bool key(const std::string &k, const std::string &value) {
    std::string s;
    bool b;
    switch (section) {
      case StateSection::None: return k == "format_version";
      case StateSection::Package:
        if (k == "id") {
          package_id = string_or_empty(value);
          if (package_id.empty()) return false;
          package();
          return true;
        }
        if (k == "version" && !package_id.empty() && state_string(value, s)) {
          package().version = s;
          package().version_chosen = true;
          return true;
        }
        return false;
      case StateSection::Feature:
        if (k == "package_id") {
          package_id = string_or_empty(value);
          if (package_id.empty()) return false;
          package();
          return true;
        }
        if (k == "id") {
          feature_id = string_or_empty(value);
          if (package_id.empty() || feature_id.empty()) return false;
          feature();
          return true;
        }
        if (k == "enabled" && !package_id.empty() && !feature_id.empty() && state_bool(value, b)) {
          feature().enabled = b;
          feature().is_explicit = true;
          return true;
        }
        return false;
      case StateSection::Values:
        if (package_id.empty() || feature_id.empty() || !state_string(value, s)) return false;
        feature().values[k] = s;
        return true;
      case StateSection::Resource:
        if (k == "package_id") {
          package_id = string_or_empty(value);
          if (package_id.empty()) return false;
          package();
          return true;
        }
        if (k == "feature_id") {
          feature_id = string_or_empty(value);
          if (package_id.empty() || feature_id.empty()) return false;
          feature();
          return true;
        }
        if (k == "id") {
          resource_id = string_or_empty(value);
          if (!package_id.empty() && feature_id.empty()) {
            // Older files name only the resource; its feature comes from the selected manifest.
            if (const Manifest *m = mod_selected_manifest(state, package_id)) {
              for (const ManifestFeature &f : m->features) {
                if (mod_manifest_find_resource(*m, f.id, resource_id)) {
                  feature_id = f.id;
                  feature();
                  break;
                }
              }
            }
          }
          if (package_id.empty() || feature_id.empty() || resource_id.empty()) return false;
          feature().resource_paths.emplace(resource_id, std::string());
          return true;
        }
        if (k == "path" && !package_id.empty() && !feature_id.empty() && !resource_id.empty() &&
            state_string(value, s)) {
          feature().resource_paths[resource_id] = s;
          return true;
        }
        return false;
      case StateSection::SharedResource:
        if (k == "id") {
          resource_id = string_or_empty(value);
          return !resource_id.empty();
        }
        if (k == "path" && !resource_id.empty() && state_string(value, s)) {
          state.shared_resource_paths[resource_id] = s;
          return true;
        }
        return false;
    }
    return false;
  }

  // Keeps a line the reader does not take (or a comment) for the next write, in its block.
  void keep(std::string_view raw, size_t number, bool comment) {
    ModStateKeptLine k;
    k.text = std::string(raw);
    k.number = number;
    k.comment = comment;
    k.package_id = package_id;
    const bool in_feature = !package_id.empty() && !feature_id.empty();
    if (section == StateSection::Feature && in_feature) k.place = ModStateLinePlace::Feature;
    if (section == StateSection::Values && in_feature) k.place = ModStateLinePlace::Values;
    if (k.place != ModStateLinePlace::Top) k.feature_id = feature_id;
    state.state_kept_lines.push_back(std::move(k));
  }

  void line(std::string_view raw, size_t number) {
    const std::string_view whole = toml_trim_view(raw);
    if (!whole.empty() && whole.front() == '#') return keep(raw, number, true);
    const std::string_view t = toml_trim_view(toml_strip_comment(raw));
    if (t.empty()) return;
    bool used = true;
    if (t == "[[shared_resource]]") {
      section = StateSection::SharedResource;
      resource_id.clear();
    } else if (t == "[[package]]" || t == "[[feature]]" || t == "[[resource]]") {
      section = t == "[[package]]" ? StateSection::Package
                : t == "[[feature]]" ? StateSection::Feature
                                     : StateSection::Resource;
      package_id.clear();
      feature_id.clear();
      resource_id.clear();
    } else if (t == "[feature.values]") {
      section = StateSection::Values;
    } else {
      const size_t eq = t.find('=');
      used = eq != std::string_view::npos &&
             key(std::string(toml_trim_view(t.substr(0, eq))), std::string(toml_trim_view(t.substr(eq + 1))));
    }
    if (!used) keep(raw, number, false);
  }
};

// What state.toml holds that the reader does not take, in one line: "line N is not understood
// and is kept as written: <text>", empty when there is none.
std::string kept_lines_notice(const std::vector<ModStateKeptLine> &lines, const std::string *package_id) {
  const ModStateKeptLine *first = nullptr;
  size_t count = 0;
  for (const ModStateKeptLine &k : lines) {
    if (k.comment || (package_id && k.package_id != *package_id)) continue;
    if (count++ == 0) first = &k;
  }
  if (!first) return std::string();
  constexpr size_t kShownBytes = 80;
  std::string shown = toml_trim(first->text);
  if (shown.size() > kShownBytes) shown = shown.substr(0, kShownBytes) + "...";
  for (char &c : shown)
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  std::string text = "line " + std::to_string(first->number) + " is not understood and is kept as written: " + shown;
  if (count > 1) text += " (and " + std::to_string(count - 1) + " more lines)";
  return text;
}

std::string state_text(const ModRuntimeState &state) {
  std::string out = "format_version = 1\n";
  auto kv = [&out](const char *key, const std::string &value) { out += std::string(key) + " = " + value + "\n"; };
  // Kept lines go back to the block they stood in; those whose block is not written, to the top.
  std::vector<bool> placed(state.state_kept_lines.size(), false);
  auto kept = [&](ModStateLinePlace place, const std::string &package_id, const std::string &feature_id, bool write) {
    bool any = false;
    for (size_t i = 0; i < state.state_kept_lines.size(); i++) {
      const ModStateKeptLine &k = state.state_kept_lines[i];
      if (placed[i] || k.place != place || k.package_id != package_id || k.feature_id != feature_id) continue;
      any = true;
      if (!write) continue;
      out += k.text + "\n";
      placed[i] = true;
    }
    return any;
  };
  std::string top;
  for (size_t i = 0; i < state.state_kept_lines.size(); i++) {
    const ModStateKeptLine &k = state.state_kept_lines[i];
    const auto package = state.selections.find(k.package_id);
    const bool has_block = k.place != ModStateLinePlace::Top && package != state.selections.end() &&
                           package->second.features.count(k.feature_id) != 0;
    if (has_block) continue;
    top += k.text + "\n";
    placed[i] = true;
  }
  out += top;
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
      kept(ModStateLinePlace::Feature, id, feature_id, true);
      if (!feature.values.empty() || kept(ModStateLinePlace::Values, id, feature_id, false)) {
        out += "\n[feature.values]\n";
        for (const auto &[option, value] : feature.values) out += option + " = " + toml_quote_string(value) + "\n";
        kept(ModStateLinePlace::Values, id, feature_id, true);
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

}  // namespace

std::string mod_state_notice(const ModRuntimeState &state, const std::string *package_id) {
  return kept_lines_notice(state.state_kept_lines, package_id);
}

bool mod_state_read(ModRuntimeState &state, std::string *error) {
  state.selections.clear();
  state.shared_resource_paths.clear();
  state.saved_selections.clear();
  state.saved_shared_resource_paths.clear();
  state.state_kept_lines.clear();
  state.state_file_read = false;
  state.state_file_text.clear();
  const std::string path = mod_path_join(state.mods_dir, "state.toml");
  if (!mod_path_exists(path)) return true;
  std::string text;
  PlatReadError why = kPlatReadFailed;
  if (!mod_read_text(path, kModStateMaxBytes, text, &why)) {
    set_error(error, "cannot read mod state " + path + ": " +
                         (why == kPlatReadTooLarge ? "it is larger than " + std::to_string(kModStateMaxBytes) + " bytes"
                                                   : std::string(plat_read_error_text(why))));
    return false;
  }
  StateReader reader{state};
  size_t too_long = 0;
  const bool whole = mod_text_lines(text, [&](std::string_view line, size_t number) {
    if (line.size() > kModTextMaxLineBytes) {
      too_long = number;
      return false;
    }
    reader.line(line, number);
    return true;
  });
  if (!whole) {
    state.selections.clear();
    state.shared_resource_paths.clear();
    set_error(error, "cannot read mod state " + path + ": line " + std::to_string(too_long) + " is longer than " +
                         std::to_string(kModTextMaxLineBytes) + " bytes");
    return false;
  }
  // Where the player looks too: the run's report keeps the host log's lines.
  if (const std::string notice = kept_lines_notice(state.state_kept_lines, nullptr); !notice.empty())
    host_log("mods: %s %s", path.c_str(), notice.c_str());
  state.state_file_read = true;
  state.state_file_text = std::move(text);
  state.saved_selections = state.selections;
  state.saved_shared_resource_paths = state.shared_resource_paths;
  return true;
}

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
  std::vector<ModStateKeptLine> kept = std::move(state.state_kept_lines);
  const bool file_read = state.state_file_read;
  std::string file_text = std::move(state.state_file_text);
  auto restore = [&] {
    state.state_kept_lines = std::move(kept);
    state.state_file_read = file_read;
    state.state_file_text = std::move(file_text);
    state.selections = std::move(ours);
    state.shared_resource_paths = std::move(ours_shared);
    state.saved_selections = std::move(saved);
    state.saved_shared_resource_paths = std::move(saved_shared);
  };
  try {
    if (!mod_state_read(state, error)) {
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
  const std::string text = state_text(state);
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
  // Written only when it changes: a start from a folder that takes no write still plays.
  if (state.state_file_read && text == state.state_file_text) return true;
  // A temporary of this process's own: another program may be writing the state at the same time.
  PlatWriteError why;
  if (!plat_write_file(path.c_str(), text.data(), text.size(), &why, kPlatWriteOwnTemp)) {
    set_error(error, "cannot write mod state " + path + ": " + plat_write_error_text(why));
    return false;
  }
  state.state_file_read = true;
  state.state_file_text = text;
  return true;
}
