/*
 * Builds the in-memory catalog of installed packages from the folder tree packages/id/version
 * under the mods directory, then answers queries about it. A scan sorts each version folder into
 * usable manifests, broken entries with a reason, or incomplete folders that belong to the player,
 * and adds one built-in engine package. The query functions pick one manifest per package from the
 * catalog and the player's selections, which a scan leaves alone. They hand out pointers into the
 * catalog and placeholder maps, so those pointers must not be kept across another scan.
 */
#include "mods/mod_catalog.h"

#include <algorithm>
#include <cstdio>

#include "mods/mod_fs.h"
#include "platform/platform.h"
#include "runtime/coverage.h"
#include "services/text.h"

namespace {

// Sorting makes the result independent of the order in which the file system lists entries. When
// `*ok` comes back false the names may be incomplete, so callers check it before using them.
std::vector<std::string> list_names(const std::string &dir, bool *ok) {
  std::vector<std::string> names;
  *ok = plat_list_directory(
      dir.c_str(), [](void *ctx, const char *name) { static_cast<std::vector<std::string> *>(ctx)->push_back(name); },
      &names);
  std::sort(names.begin(), names.end());
  return names;
}

// 1 a directory (links followed), 0 something else or nothing, -1 the query failed.
int directory_kind(const std::string &path) {
  // The second query runs only for what is not a directory, to tell a plain file or missing path
  // (0) from a path that could not be examined (-1).
  if (plat_is_directory(path.c_str())) return 1;
  return plat_path_exists(path.c_str()) < 0 ? -1 : 0;
}

// This package has no folder on disk, so package_dir stays empty. Its one target is copied from
// the running game's own id and hash, so it names whatever game is loaded. The feature keeps
// default_enabled at false.
Manifest engine_package(const ModRuntimeState &state) {
  Manifest m;
  m.engine_owned = true;
  m.format_version = 1;
  m.id = kModEnginePackageId;
  m.version = "1.0.0";
  m.name = "Developer diagnostics";
  m.author = "drovane";
  m.description = "Local diagnostics shared by every SNES game.";
  m.targets.push_back(ManifestTarget{state.game_id, state.rom_sha256});
  ManifestFeature f;
  f.id = kModEngineFeatureId;
  f.name = "Coverage Capture";
  f.group = "Developer";
  f.description =
      "Record interpreted code and AOT candidates to local files. Checkpoints are saved automatically during play and "
      "on exit.";
  m.features.push_back(f);
  return m;
}

// An empty `version` records a failure of the whole package folder, before any version could be
// listed. A later call for the same package and version replaces the earlier reason.
void mark_broken(ModRuntimeState &state, const std::string &package, const std::string &version,
                 const std::string &why) {
  state.broken[package][version] = why;
  fprintf(stderr, "mods: package %s%s%s is unavailable: %s\n", package.c_str(), version.empty() ? "" : " ",
          version.c_str(), why.c_str());
}

// One version folder: a usable manifest joins the catalog; a folder without one is the
// player's, kept aside with why and what to do, so the mods list can name it.
void scan_version(ModRuntimeState &state, const std::string &package, const std::string &version,
                  const std::string &dir) {
  const std::string manifest_path = mod_path_join(dir, "manifest.toml");
  std::string why, todo;
  switch (mod_version_folder_look(dir, &why, &todo)) {
    case ModVersionFolder::Unreadable: return mark_broken(state, package, version, why);
    // Recorded in both maps: `incomplete` marks the folder as the player's, `broken` carries the
    // text to show. Writing `broken` directly also skips the stderr line that mark_broken prints.
    case ModVersionFolder::Players:
      state.incomplete[package].push_back(version);
      state.broken[package][version] = "not installed: " + why + "; " + todo;
      return;
    case ModVersionFolder::Whole: break;
  }
  Manifest m;
  if (!mod_manifest_parse(manifest_path, m, &why)) return mark_broken(state, package, version, why);
  // The folder names must equal the manifest's id and version. Catalog keys therefore match the
  // paths on disk, and two folders cannot claim the same catalog slot.
  if (m.id != package || m.version != version)
    return mark_broken(state, package, version, "package directory does not match manifest: " + manifest_path);
  if (m.id == kModEnginePackageId)
    return mark_broken(state, package, version, kModEngineIdTaken);
  m.package_dir = dir;
  // std::move is only a cast, so m.id and m.version are still intact when they are used as keys;
  // the contents move in the assignment itself.
  state.catalog[m.id][m.version] = std::move(m);
}

// `lower_prefix` must already be lower case, since only `text` is folded. A text shorter than the
// prefix yields a shorter substring and so never matches.
bool ascii_iequal_prefix(const std::string &text, const std::string &lower_prefix) {
  return text_ascii_lower(std::string_view(text).substr(0, lower_prefix.size())) == lower_prefix;
}

}  // namespace

// Returns false only when the packages folder itself cannot be created or listed; trouble with a
// single package or version is recorded and the scan goes on. The maps are cleared first, so after
// a failure the catalog is empty and lacks even the engine package.
bool mod_catalog_scan(ModRuntimeState &state, std::string *error) {
  state.catalog.clear();
  state.broken.clear();
  state.broken_placeholders.clear();
  state.incomplete.clear();
  const std::string packages = mod_path_join(state.mods_dir, "packages");
  auto fail = [&](const std::string &text) {
    if (error) *error = text;
    return false;
  };
  if (!plat_make_directories(packages.c_str())) return fail("cannot create mods directory: " + mod_system_message());
  bool ok = false;
  const std::vector<std::string> ids = list_names(packages, &ok);
  if (!ok) return fail("cannot scan mods directory: " + mod_system_message());
  for (const std::string &id : ids) {
    const std::string package_dir = mod_path_join(packages, id);
    const int kind = directory_kind(package_dir);
    if (kind == 0) continue;
    if (kind < 0) {
      // The empty version key stands alone for this package, because `continue` skips its version
      // loop. The placeholder built below then takes its description from this entry.
      mark_broken(state, id, "", "cannot look at " + package_dir + ": " + mod_system_message());
      continue;
    }
    const std::vector<std::string> versions = list_names(package_dir, &ok);
    if (!ok) {
      mark_broken(state, id, "", "cannot scan mods directory: " + mod_system_message());
      continue;
    }
    for (const std::string &version : versions) {
      const std::string version_dir = mod_path_join(package_dir, version);
      const int vkind = directory_kind(version_dir);
      if (vkind < 0) mark_broken(state, id, version, "cannot look at " + version_dir + ": " + mod_system_message());
      // A file or a link that leads nowhere under a version's name is the player's as much as a
      // folder without its manifest.
      if (vkind == 1 || (vkind == 0 && plat_entry_exists(version_dir.c_str()) == 1))
        scan_version(state, id, version, version_dir);
    }
  }
  // A package none of whose versions can be used still shows, with why, so it can be removed.
  for (const auto &[id, versions] : state.broken) {
    // One usable version is enough to leave out the placeholder; the broken versions stay in
    // `state.broken`, where mod_installed_versions finds them.
    if (state.catalog.count(id)) continue;
    Manifest &p = state.broken_placeholders[id];
    p.id = id;
    p.name = id;
    p.version = versions.rbegin()->first;
    p.description = versions.rbegin()->second;
    p.package_dir = mod_path_join(packages, id);
  }
  // Added after the placeholder loop on purpose. A folder on disk that uses the engine's id is
  // marked broken, and it gets a placeholder only because the catalog does not hold that id yet.
  Manifest engine = engine_package(state);
  state.catalog[engine.id][engine.version] = std::move(engine);
  return true;
}

// Checks run from the most specific finding to the least, and the first match decides both texts.
// Unreadable means a query failed, so nothing is known about the folder; Players means the look
// succeeded but found no usable manifest.toml. The caller should pass a path that exists as an
// entry, because a non-directory that resolves to nothing is reported as a dead link.
ModVersionFolder mod_version_folder_look(const std::string &dir, std::string *why_not, std::string *what_to_do) {
  auto say = [&](ModVersionFolder kind, const std::string &why, const std::string &todo) {
    if (why_not) *why_not = why;
    if (what_to_do) *what_to_do = todo;
    return kind;
  };
  const std::string install = "put the package's manifest.toml in it to use it, or install the package's .snesmod file";
  if (!plat_is_directory(dir.c_str())) {
    const int there = plat_path_exists(dir.c_str());
    if (there < 0) return say(ModVersionFolder::Unreadable, "cannot look at " + dir + ": " + mod_system_message(), "");
    if (there == 0)
      return say(ModVersionFolder::Players, "it is a link that leads nowhere",
                 "make it lead to the package's folder, or move it out of the packages folder");
    return say(ModVersionFolder::Players, "it is a file, not a package's folder", "move it out of the packages folder");
  }
  // The names as stored: a file system that ignores case would find "Manifest.toml" when asked
  // for "manifest.toml", and the folder would be a package here and none on another system.
  bool ok = false;
  const std::vector<std::string> names = list_names(dir, &ok);
  if (!ok) return say(ModVersionFolder::Unreadable, "cannot scan " + dir + ": " + mod_system_message(), "");
  const std::string manifest = mod_path_join(dir, "manifest.toml");
  if (std::find(names.begin(), names.end(), "manifest.toml") != names.end()) {
    // The name was listed, so a result of 0 here means a link whose target is missing, while 1
    // together with a directory means a folder bearing the manifest's name.
    const int present = plat_path_exists(manifest.c_str());
    if (present < 0)
      return say(ModVersionFolder::Unreadable, "cannot look at " + manifest + ": " + mod_system_message(), "");
    if (present == 1 && !plat_is_directory(manifest.c_str())) return say(ModVersionFolder::Whole, "", "");
    return say(ModVersionFolder::Players,
               present ? "its manifest.toml is a folder, not a file" : "its manifest.toml is a link that leads to no file",
               "put the package's manifest.toml file in its place to use the folder");
  }
  // Catches near misses such as "Manifest.toml" or "manifest.toml.txt". A folder called "manifest"
  // is passed over here, so the next loop can look inside it.
  for (const std::string &name : names)
    if (ascii_iequal_prefix(name, "manifest") && !plat_is_directory(mod_path_join(dir, name).c_str()))
      return say(ModVersionFolder::Players, "it holds \"" + name + "\", not \"manifest.toml\"",
                 "rename \"" + name + "\" to manifest.toml to use the folder");
  // Finds a package unpacked with one extra folder level, such as 1.0.0/foo/manifest.toml. A
  // failed query on an inner path simply counts as no match.
  for (const std::string &name : names) {
    const std::string inner = mod_path_join(mod_path_join(dir, name), "manifest.toml");
    if (plat_path_exists(inner.c_str()) == 1 && !plat_is_directory(inner.c_str()))
      return say(ModVersionFolder::Players, "its manifest.toml is one folder down, in \"" + name + "\"",
                 "move what \"" + name + "\" holds up into the folder to use it");
  }
  return say(ModVersionFolder::Players, names.empty() ? "it is empty" : "it holds no manifest.toml", install);
}

// Null only when the catalog has no version of the package. A selected version that is no longer
// in the catalog does not fail: the last version in the map's order is used instead, and the
// stored selection stays unchanged.
const Manifest *mod_selected_manifest(const ModRuntimeState &state, const std::string &package_id) {
  auto package = state.catalog.find(package_id);
  if (package == state.catalog.end() || package->second.empty()) return nullptr;
  auto selection = state.selections.find(package_id);
  if (selection != state.selections.end() && !selection->second.version.empty()) {
    auto version = package->second.find(selection->second.version);
    if (version != package->second.end()) return &version->second;
  }
  return &package->second.rbegin()->second;
}

std::vector<const Manifest *> mod_selected_manifest_list(const ModRuntimeState &state) {
  std::vector<const Manifest *> out;
  for (const auto &entry : state.catalog)
    if (const Manifest *m = mod_selected_manifest(state, entry.first)) out.push_back(m);
  return out;
}

std::vector<const Manifest *> mod_visible_package_list(const ModRuntimeState &state) {
  // The engine package is listed only while diagnostics are shown or coverage is running;
  // mod_feature_list applies no such filter.
  const bool show_engine = coverage_show_diagnostics() || coverage_is_enabled();
  std::vector<const Manifest *> out;
  for (const Manifest *m : mod_selected_manifest_list(state))
    if (!m->engine_owned || show_engine) out.push_back(m);
  for (const auto &entry : state.broken_placeholders) out.push_back(&entry.second);
  // An engine package and a placeholder can share an id when a folder on disk took the engine's.
  // The stable sort keeps the engine's entry, pushed first, ahead of it.
  std::stable_sort(out.begin(), out.end(), [](const Manifest *a, const Manifest *b) { return a->id < b->id; });
  return out;
}

std::vector<ModFeatureRef> mod_feature_list(const ModRuntimeState &state) {
  std::vector<ModFeatureRef> out;
  for (const Manifest *m : mod_selected_manifest_list(state))
    for (const ManifestFeature &f : m->features) out.push_back(ModFeatureRef{m, &f});
  return out;
}

// Creates the selection on first use and pins it to the given manifest's version, so even a lookup
// through here can settle which version mod_selected_manifest returns later. A version already
// chosen is kept, even if `manifest` is another one. Feature settings hang on the package id and
// are shared by its versions.
ModPackageSelection &mod_package_state(ModRuntimeState &state, const Manifest &manifest) {
  ModPackageSelection &p = state.selections[manifest.id];
  if (p.version.empty()) p.version = manifest.version;
  return p;
}

ModFeatureSelection &mod_feature_state(ModRuntimeState &state, const Manifest &manifest,
                                       const ManifestFeature &feature) {
  return mod_package_state(state, manifest).features[feature.id];
}

// Without an explicit choice, the stored flag is refreshed from the manifest's default on each
// call. For the engine package the flag is passed on to coverage, and the answer is coverage's own
// state, which may differ from the flag.
bool mod_feature_enabled(ModRuntimeState &state, const Manifest &manifest, const ManifestFeature &feature) {
  ModFeatureSelection &f = mod_feature_state(state, manifest, feature);
  if (!f.is_explicit) f.enabled = feature.default_enabled;
  if (!manifest.engine_owned) return f.enabled;
  coverage_set_mod_enabled(f.enabled);
  return coverage_is_enabled();
}

// Returns the stored text as it is, without checking it against the option's type or range. The
// lookup may add empty selection entries to `state`, but it never stores the default there.
std::string mod_feature_option_value(ModRuntimeState &state, const Manifest &manifest, const ManifestOption &option) {
  const ManifestFeature *feature = mod_manifest_find_feature(manifest, option.feature);
  ModFeatureSelection &f = feature ? mod_feature_state(state, manifest, *feature)
                                   : mod_package_state(state, manifest).features[option.feature];
  auto v = f.values.find(option.id);
  return v != f.values.end() ? v->second : option.default_value;
}

std::vector<std::string> mod_installed_versions(const ModRuntimeState &state, const std::string &package_id) {
  std::vector<std::string> out;
  if (auto p = state.catalog.find(package_id); p != state.catalog.end())
    for (const auto &v : p->second) out.push_back(v.first);
  // Broken versions are listed too, except the empty key of a package-wide failure. The duplicate
  // check matters when a folder uses the engine's id and version 1.0.0, which then appears in both
  // maps.
  if (auto b = state.broken.find(package_id); b != state.broken.end())
    for (const auto &v : b->second)
      if (!v.first.empty() && std::find(out.begin(), out.end(), v.first) == out.end()) out.push_back(v.first);
  std::sort(out.begin(), out.end());
  return out;
}
