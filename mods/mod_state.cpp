#include "mods/mod_state.h"

#include <cstdio>
#include <vector>

#include "mods/mod_catalog.h"
#include "mods/mod_fs.h"
#include "platform/platform.h"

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

struct StateReader {
  ModRuntimeState &state;
  StateSection section = StateSection::None;
  std::string package_id, feature_id, resource_id;

  ModPackageSelection &package() { return state.selections[package_id]; }
  ModFeatureSelection &feature() { return package().features[feature_id]; }

  // A refused string leaves the pending id empty, so the keys after it attach to nothing.
  static std::string string_or_empty(const std::string &value) {
    std::string s;
    return toml_parse_string(value, s) ? s : std::string();
  }

  void key(const std::string &k, const std::string &value) {
    std::string s;
    bool b;
    switch (section) {
      case StateSection::None: return;
      case StateSection::Package:
        if (k == "id") {
          package_id = string_or_empty(value);
          if (!package_id.empty()) package();
        } else if (k == "version" && !package_id.empty() && toml_parse_string(value, s)) {
          package().version = s;
        }
        return;
      case StateSection::Feature:
        if (k == "package_id") {
          package_id = string_or_empty(value);
          if (!package_id.empty()) package();
        } else if (k == "id") {
          feature_id = string_or_empty(value);
          if (!package_id.empty() && !feature_id.empty()) feature();
        } else if (k == "enabled" && !package_id.empty() && !feature_id.empty() && toml_parse_bool(value, b)) {
          feature().enabled = b;
          feature().is_explicit = true;
        }
        return;
      case StateSection::Values:
        if (!package_id.empty() && !feature_id.empty() && toml_parse_string(value, s)) feature().values[k] = s;
        return;
      case StateSection::Resource:
        if (k == "package_id") {
          package_id = string_or_empty(value);
          if (!package_id.empty()) package();
        } else if (k == "feature_id") {
          feature_id = string_or_empty(value);
          if (!package_id.empty() && !feature_id.empty()) feature();
        } else if (k == "id") {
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
          if (!package_id.empty() && !feature_id.empty() && !resource_id.empty())
            feature().resource_paths.emplace(resource_id, std::string());
        } else if (k == "path" && !package_id.empty() && !feature_id.empty() && !resource_id.empty() &&
                   toml_parse_string(value, s)) {
          feature().resource_paths[resource_id] = s;
        }
        return;
      case StateSection::SharedResource:
        if (k == "id") {
          resource_id = string_or_empty(value);
        } else if (k == "path" && !resource_id.empty() && toml_parse_string(value, s)) {
          state.shared_resource_paths[resource_id] = s;
        }
        return;
    }
  }

  void line(const std::string &raw) {
    std::string t = toml_trim(toml_strip_comment(raw));
    if (t.empty()) return;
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
      size_t eq = t.find('=');
      if (eq != std::string::npos) key(toml_trim(t.substr(0, eq)), toml_trim(t.substr(eq + 1)));
    }
  }
};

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

}  // namespace

bool mod_state_read(ModRuntimeState &state, std::string *error) {
  state.selections.clear();
  state.shared_resource_paths.clear();
  const std::string path = mod_path_join(state.mods_dir, "state.toml");
  if (!mod_path_exists(path)) return true;
  std::vector<std::string> lines;
  PlatReadError why = kPlatReadFailed;
  if (!mod_read_text_lines(path, lines, &why)) {
    set_error(error, "cannot read mod state " + path + ": " + plat_read_error_text(why));
    return false;
  }
  StateReader reader{state};
  for (const std::string &line : lines) reader.line(line);
  return true;
}

bool mod_state_write(const ModRuntimeState &state, std::string *error) {
  plat_make_directories(state.mods_dir.c_str());
  const std::string path = mod_path_join(state.mods_dir, "state.toml");
  const std::string text = state_text(state);
  // A temporary of this process's own: another program may be writing the state at the same time.
  PlatWriteError why;
  if (!plat_write_file(path.c_str(), text.data(), text.size(), &why, kPlatWriteOwnTemp)) {
    set_error(error, "cannot write mod state " + path + ": " + plat_write_error_text(why));
    return false;
  }
  return true;
}
