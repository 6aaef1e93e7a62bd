/*
 * Answers launcher pages from the mod runtime's state through a table of C-style callbacks.
 * Listing calls rebuild a list, pick one entry by index and copy it into a caller-supplied record.
 * Changing calls edit selections or the packages folder, then end in a shared step that resolves
 * again and clears the last error, or in a refusal that records why. Callbacks with real work run
 * under a guard, so an exception turns into the callback's fallback value and a recorded error
 * instead of reaching the launcher. Installing and removing also hold the folder lock and rescan
 * the catalog before they resolve, since the resolver must see the packages now on disk.
 */
#include "mods/mod_provider.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "mods/mod_catalog.h"
#include "mods/mod_fs.h"
#include "mods/mod_install.h"
#include "mods/mod_plugins.h"
#include "mods/mod_resolve.h"
#include "mods/mod_runtime.h"
#include "mods/mod_state.h"
#include "mods/zip_reader.h"
#include "platform/platform.h"
#include "services/host_log.h"
#include "runtime/coverage.h"

namespace {

// A version folder the scan found without its manifest: the player's own.
bool players_folder(const ModRuntimeState &s, const std::string &package_id, const std::string &version) {
  // Looks up with find rather than [], which would add an empty entry for each id asked about; an
  // id with no entry counts as not the player's.
  const auto p = s.incomplete.find(package_id);
  return p != s.incomplete.end() && std::find(p->second.begin(), p->second.end(), version) != p->second.end();
}

// N is deduced from the array itself, so passing a plain pointer does not compile. At most N - 1
// bytes are kept and a zero always ends them: a 96-byte author field holds up to 95 bytes of text.
template <size_t N>
void put(char (&field)[N], const std::string &text) {
  snprintf(field, N, "%s", text.c_str());
}

ModRuntimeState &state() { return mod_runtime_instance(); }

// The end of every change: resolve again so diagnostics and statuses show it at once.
int changed() {
  // The error is cleared after the resolve, so text from an earlier refusal does not outlive a
  // change that worked. The 1 lets callers end with "return changed()".
  mod_runtime_reresolve();
  state().last_error.clear();
  return 1;
}

// The 0 tells the launcher nothing was done, and the reason waits for provider_error. Callbacks
// that return a bare 0 for null or unknown arguments leave the previous text standing.
int refuse(const std::string &reason) {
  state().last_error = reason;
  return 0;
}

// Asks about every feature, without stopping at the first enabled one. A package that declares no
// features counts as off.
bool any_feature_enabled(ModRuntimeState &s, const Manifest &m) {
  bool any = false;
  for (const ManifestFeature &f : m.features)
    if (mod_feature_enabled(s, m, f)) any = true;
  return any;
}

// A null feature_id accepts any diagnostic of the package; otherwise both ids must match. The
// package list uses the first form and the feature list the second.
bool diagnostic_names(const ModRuntimeState &s, const std::string &package_id, const std::string *feature_id) {
  for (const ModDiagnostic &d : s.resolution.diagnostics)
    if (d.package_id == package_id && (!feature_id || d.feature_id == *feature_id)) return true;
  return false;
}

// Options hang off the manifest as one flat list and name their feature by id, so counting means
// scanning them all.
int feature_option_count(const Manifest &m, const std::string &feature_id) {
  int n = 0;
  for (const ManifestOption &o : m.options)
    if (o.feature == feature_id) n++;
  return n;
}

// The package's selected manifest and one of its features, both required.
struct FeatureAt {
  // Both pointers are borrowed, not owned. Testing `feature` alone is enough, because find_feature
  // sets it only after it has a manifest.
  const Manifest *manifest = nullptr;
  const ManifestFeature *feature = nullptr;
  explicit operator bool() const { return feature != nullptr; }
};
// Null ids, an unknown package and an unknown feature all give an empty result, so callers need
// one test before they dereference either pointer.
FeatureAt find_feature(const char *package_id, const char *feature_id) {
  FeatureAt at;
  if (!package_id || !feature_id) return at;
  at.manifest = mod_selected_manifest(state(), package_id);
  if (at.manifest) at.feature = mod_manifest_find_feature(*at.manifest, feature_id);
  return at;
}

// Keeps manifest order, and a position in the result is the index the launcher passes. With
// records for features a, b, a, index 1 of feature a is the third record. The pointers lead into
// `records`, so that vector must outlive the result and stay unchanged while it is used.
template <typename T>
std::vector<const T *> of_feature(const std::vector<T> &records, const std::string &feature_id) {
  std::vector<const T *> out;
  for (const T &r : records)
    if (r.feature == feature_id) out.push_back(&r);
  return out;
}

// Both ids are compared with std::string, which must not be given null, so callers check them
// first. The pointers lead into the resolution's own list and must be used before the next
// resolve.
std::vector<const ModDiagnostic *> diagnostics_of(const char *package_id, const char *feature_id) {
  std::vector<const ModDiagnostic *> out;
  for (const ModDiagnostic &d : state().resolution.diagnostics)
    if (d.package_id == package_id && d.feature_id == feature_id) out.push_back(&d);
  return out;
}

// Whether a version folder under the engine-owned id lies in "packages", set aside by the scan.
bool on_disk_under_engine_id(const ModRuntimeState &s, const std::string &id, const std::string &version) {
  // The map goes from package id to the versions set aside for it; an id without an entry gives
  // false and none is added.
  auto broken = s.broken.find(id);
  return broken != s.broken.end() && broken->second.count(version) != 0;
}

// ---- Packages and versions ----

int provider_package_count(void *) {
  // Counts the same list that provider_package_get indexes. It is rebuilt on each call, so an
  // index belongs to the list as it stood then and may mean another package after a change.
  return mod_guarded("listing the mod packages", 0, [] { return int(mod_visible_package_list(state()).size()); });
}

int provider_package_get(void *, int index, ModPackageInfo *out) {
  return mod_guarded("listing the mod packages", 0, [&] {
    ModRuntimeState &s = state();
    const std::vector<const Manifest *> list = mod_visible_package_list(s);
    // The sign is tested before the cast: -1 as size_t would be a huge number. An index past the
    // end returns 0 and leaves the record untouched.
    if (!out || index < 0 || size_t(index) >= list.size()) return 0;
    const Manifest &m = *list[size_t(index)];
    // Zeroing comes first because option_count is built up with += below and the reserved fields
    // are never written.
    memset(out, 0, sizeof *out);
    put(out->id, m.id);
    put(out->version, m.version);
    put(out->name, m.name);
    put(out->author, m.author);
    put(out->description, m.description);
    put(out->license, m.license);
    out->enabled = any_feature_enabled(s, m) ? 1 : 0;
    // A package's count is the sum over its declared features: two features with 2 and 3 options
    // give 5. The options themselves are listed per feature.
    for (const ManifestFeature &f : m.features) out->option_count += feature_option_count(m, f.id);
    out->removable = m.engine_owned ? 0 : 1;
    out->needs_attention = diagnostic_names(s, m.id, nullptr) ? 1 : 0;
    // A line of state.toml the reader could not take is shown beside the package it stands in.
    const std::string notice = mod_state_notice(s, &m.id);
    // The first match wins: a state.toml notice, then diagnostics, then enabled. A notice changes
    // only this text; needs_attention still reflects diagnostics alone, so a package can show a
    // notice with that flag at 0.
    put(out->status, !notice.empty() ? "state.toml " + notice
                     : out->needs_attention ? "Needs attention"
                     : out->enabled         ? "Enabled"
                                            : "Installed");
    return 1;
  });
}

// There are no package-level options to list, so these leave `out` untouched and need no guard.
// provider_feature_option_get and provider_feature_choice_get do the listing.
int provider_option_get(void *, const char *, int, ModOptionInfo *) { return 0; }
int provider_choice_get(void *, const char *, const char *, int, ModChoiceInfo *) { return 0; }

int provider_version_count(void *, const char *package_id) {
  return mod_guarded("listing a package's versions", 0, [&] {
    return package_id ? int(mod_installed_versions(state(), package_id).size()) : 0;
  });
}

// For an ordinary package only the selected version is held back, and only while one of its
// features is on. With 1.0 and 1.1 installed and 1.1 selected and enabled, 1.0 is removable and
// 1.1 is not.
int provider_version_get(void *, const char *package_id, int index, ModVersionInfo *out) {
  return mod_guarded("listing a package's versions", 0, [&] {
    if (!package_id || !out) return 0;
    ModRuntimeState &s = state();
    const std::vector<std::string> versions = mod_installed_versions(s, package_id);
    if (index < 0 || size_t(index) >= versions.size()) return 0;
    const std::string &v = versions[size_t(index)];
    const Manifest *selected = mod_selected_manifest(s, package_id);
    memset(out, 0, sizeof *out);
    put(out->version, v);
    // The selected manifest can be null, when no version is marked as selected; the removable
    // choice below tests it for the same reason.
    out->selected = selected && selected->version == v ? 1 : 0;
    // Of the engine-owned id only stray folders on disk can be removed; the built-in package cannot.
    // A folder without its manifest is the player's, never the program's to remove.
    if (players_folder(s, package_id, v))
      out->removable = 0;
    else if (selected && selected->engine_owned)
      out->removable = on_disk_under_engine_id(s, package_id, v) ? 1 : 0;
    else
      out->removable = out->selected && any_feature_enabled(s, *selected) ? 0 : 1;
    return 1;
  });
}

int provider_install(void *, const char *archive_path) {
  return mod_guarded("installing a mod package", 0, [&] {
    if (!archive_path) return 0;
    ModRuntimeState &s = state();
    std::string id, version, error;
    // Taken before the archive is unpacked and in scope until the lambda returns, so the install,
    // the rescan and the selection all happen under it.
    ModFolderLock lock(s.mods_dir);
    if (!lock.held()) return refuse(lock.error);
    bool finished = false;
    // A package that was already in place still counts as success: `finished` only adds a log
    // line, and the version is selected like a fresh one.
    if (!mod_package_install(s.mods_dir, archive_path, &id, &version, &error, false, nullptr, nullptr, &finished))
      return refuse(error);
    if (finished) host_log("mods: %s %s was already in place; its install is finished and it is selected", id.c_str(), version.c_str());
    // The scan has to come before the selection and the resolve, so that the catalog knows the new
    // version. If it fails, the selection is left as it was.
    if (!mod_catalog_scan(s, &error)) return refuse(error);
    // `id` and `version` were filled in by the install, not by the caller. The [] creates the
    // entry for a package seen for the first time.
    s.selections[id].version = version;
    s.selections[id].version_chosen = true;
    return changed();
  });
}

int provider_remove(void *, const char *package_id, const char *version) {
  return mod_guarded("removing a package version", 0, [&] {
    if (!package_id || !version) return 0;
    ModRuntimeState &s = state();
    const std::string id = package_id, v = version;
    // With no selected manifest both checks here are skipped, so a package whose versions are all
    // unusable can still reach the removal below.
    if (const Manifest *m = mod_selected_manifest(s, id)) {
      // A folder under the built-in package's id is a stray copy the scan set aside; it goes
      // like any package that cannot be used. The built-in package itself has no folder.
      if (m->engine_owned && !on_disk_under_engine_id(s, id, v))
        return refuse("Coverage Capture is an engine-owned mod; it is part of the program and cannot be removed.");
      // Other versions of an enabled package may go: with 1.1 selected and on, removing 1.0 passes
      // this test and removing 1.1 is refused.
      if (!m->engine_owned && m->version == v && any_feature_enabled(s, *m))
        return refuse("Disable this package's features before removing it.");
    }
    // A folder without its manifest was not installed by the program (a removal renames the
    // folder away before it deletes it): it is the player's, and stays.
    if (players_folder(s, id, v))
      return refuse("This folder was not installed by the program; it is left as it is.");
    // Only a version folder the scan found, named by a valid id, is ever removed: caller text
    // never reaches the path otherwise.
    bool installed = false;
    for (const std::string &known : mod_installed_versions(s, id))
      if (known == v) installed = true;
    if (!mod_id_valid(id) || !zip_name_is_one_element(v) || !installed) return refuse("Cannot remove package version.");
    // The checks above rely on the last scan, held in memory. The folder's existence is therefore
    // tested again once the lock is held, as it may have gone since.
    ModFolderLock lock(s.mods_dir);
    if (!lock.held()) return refuse(lock.error);
    const std::string dir = mod_path_join(mod_path_join(mod_path_join(s.mods_dir, "packages"), id), v);
    if (!mod_path_exists(dir)) return refuse("Cannot remove package version.");
    // Success needs both the call's own result and the folder really being gone; either one
    // failing is reported as a refusal.
    if (!mod_remove_version_folder(s.mods_dir, dir) || mod_path_exists(dir)) return refuse("Cannot remove package version.");
    std::string error;
    // Without the rescan the catalog would still list the deleted version and the resolve in
    // changed() would work from it.
    if (!mod_catalog_scan(s, &error)) return refuse(error);
    return changed();
  });
}

// Applies one switch to every feature of the selected version. Options and resource paths are not
// touched, so switching off and on again keeps them.
int provider_enable(void *, const char *package_id, int enabled) {
  return mod_guarded("switching a package on or off", 0, [&] {
    if (!package_id) return 0;
    ModRuntimeState &s = state();
    const Manifest *m = mod_selected_manifest(s, package_id);
    if (!m) return 0;
    for (const ManifestFeature &f : m->features) {
      ModFeatureSelection &sel = mod_feature_state(s, *m, f);
      sel.enabled = enabled != 0;
      // Set when switching off as well as on, so a deliberate "off" is recorded as a choice too.
      // Claims are released only when switching on.
      sel.is_explicit = true;
      if (enabled) mod_release_plugin_claims(s, *m, f);
    }
    return changed();
  });
}

int provider_select(void *, const char *package_id, const char *version) {
  return mod_guarded("choosing a package version", 0, [&] {
    if (!package_id || !version) return 0;
    ModRuntimeState &s = state();
    auto package = s.catalog.find(package_id);
    // The end test must come first, since `package->second` does not exist for an unknown id. Only
    // versions in the catalog can be selected; a refusal leaves the old selection in place.
    if (package == s.catalog.end() || !package->second.count(version)) return refuse("Unknown package version.");
    s.selections[package_id].version = version;
    s.selections[package_id].version_chosen = true;
    return changed();
  });
}

int provider_set_option(void *, const char *, const char *, const char *) {
  // Unlike the empty option listing, this leaves a message for provider_error, because a caller
  // tried to change something.
  return mod_guarded("setting a package option", 0,
                     [] { return refuse("Package-level options are not used; edit the feature."); });
}

int provider_commit(void *, const char *rom_path) {
  // A null path becomes an empty string, as std::string cannot be built from null. This does not
  // pass through changed(), so nothing is resolved or cleared here.
  return mod_guarded("saving the mod choices", 0,
                     [&] { return mod_runtime_commit(rom_path ? rom_path : "", nullptr, true) ? 1 : 0; });
}

// The pointer leads into last_error itself, so a caller must copy the text before its next call
// that changes something or is refused. Null comes back only if an exception was caught; no error
// is an empty string.
const char *provider_error(void *) {
  return mod_guarded("reading the last mods error", static_cast<const char *>(nullptr),
                     []() -> const char * { return state().last_error.c_str(); });
}

// ---- Features ----

int provider_feature_count(void *) {
  return mod_guarded("listing the mod features", 0, [] { return int(mod_feature_list(state()).size()); });
}

int provider_feature_get(void *, int index, ModFeatureInfo *out) {
  return mod_guarded("listing the mod features", 0, [&] {
    ModRuntimeState &s = state();
    const std::vector<ModFeatureRef> list = mod_feature_list(s);
    // The index runs over features of all listed packages together, so the record carries the
    // package id the caller needs for the other feature calls.
    if (!out || index < 0 || size_t(index) >= list.size()) return 0;
    const Manifest &m = *list[size_t(index)].manifest;
    const ManifestFeature &f = *list[size_t(index)].feature;
    memset(out, 0, sizeof *out);
    put(out->id, f.id);
    put(out->package_id, m.id);
    put(out->package_version, m.version);
    put(out->package_name, m.name);
    put(out->name, f.name);
    put(out->package_author, m.author);
    put(out->description, f.description);
    put(out->group, f.group);
    out->enabled = mod_feature_enabled(s, m, f) ? 1 : 0;
    out->option_count = feature_option_count(m, f.id);
    out->needs_attention = diagnostic_names(s, m.id, &f.id) ? 1 : 0;
    std::string status = out->needs_attention ? "Needs attention" : out->enabled ? "Enabled" : "Disabled";
    // The engine's own feature replaces the usual text with its capture state and, in brackets,
    // where that setting came from. needs_attention may still be 1 although the text no longer
    // says so. For other packages `restricted` stays 0 from the memset.
    if (m.engine_owned) {
      status = std::string(out->enabled ? "Capturing" : "Disabled") + " (" + coverage_enable_source() + ")";
      out->restricted = coverage_show_diagnostics() ? 0 : 1;
    }
    put(out->status, status);
    return 1;
  });
}

int provider_feature_option_get(void *, const char *package_id, const char *feature_id, int index, ModOptionInfo *out) {
  return mod_guarded("listing a feature's options", 0, [&] {
    const FeatureAt at = find_feature(package_id, feature_id);
    if (!at || !out) return 0;
    const std::vector<const ManifestOption *> options = of_feature(at.manifest->options, at.feature->id);
    if (index < 0 || size_t(index) >= options.size()) return 0;
    const ManifestOption &o = *options[size_t(index)];
    // This is the value in effect for the current selection; the manifest's default is copied
    // separately, so a page can show both.
    const std::string value = mod_feature_option_value(state(), *at.manifest, o);
    memset(out, 0, sizeof *out);
    put(out->id, o.id);
    put(out->label, o.label);
    put(out->description, o.description);
    put(out->group, o.group);
    put(out->value, value);
    put(out->default_value, o.default_value);
    // Any type other than boolean or choice is reported as integer, so the launcher sees only the
    // three types it knows.
    out->type = o.type == kOptionBoolean || o.type == kOptionChoice ? o.type : kOptionInteger;
    out->min = o.min;
    out->max = o.max;
    out->step = o.step;
    out->choice_count = int(o.choices.size());
    return 1;
  });
}

int provider_feature_choice_get(void *, const char *package_id, const char *feature_id, const char *option_id,
                                int index, ModChoiceInfo *out) {
  return mod_guarded("listing an option's choices", 0, [&] {
    const FeatureAt at = find_feature(package_id, feature_id);
    if (!at || !option_id || !out) return 0;
    // The option is looked up within the feature, so the same option id under another feature is
    // not found here.
    const ManifestOption *o = mod_manifest_find_option(*at.manifest, at.feature->id, option_id);
    if (!o || index < 0 || size_t(index) >= o->choices.size()) return 0;
    memset(out, 0, sizeof *out);
    put(out->value, o->choices[size_t(index)].value);
    put(out->label, o->choices[size_t(index)].label);
    return 1;
  });
}

int provider_feature_enable(void *, const char *package_id, const char *feature_id, int enabled) {
  return mod_guarded("switching a feature on or off", 0, [&] {
    const FeatureAt at = find_feature(package_id, feature_id);
    if (!at) return 0;
    ModRuntimeState &s = state();
    ModFeatureSelection &sel = mod_feature_state(s, *at.manifest, *at.feature);
    sel.enabled = enabled != 0;
    sel.is_explicit = true;
    // The capture switch lives outside the mod state, so it is told separately, and before
    // changed() resolves again.
    if (at.manifest->engine_owned) coverage_set_mod_enabled(enabled != 0);
    if (enabled) mod_release_plugin_claims(s, *at.manifest, *at.feature);
    return changed();
  });
}

int provider_feature_set_option(void *, const char *package_id, const char *feature_id, const char *option_id,
                                const char *value) {
  return mod_guarded("setting a feature's option", 0, [&] {
    const FeatureAt at = find_feature(package_id, feature_id);
    if (!at || !option_id || !value) return 0;
    const ManifestOption *o = mod_manifest_find_option(*at.manifest, at.feature->id, option_id);
    if (!o) return 0;
    std::string message;
    // A rejected value changes nothing, and the validator's message becomes the last error. An
    // unknown option returns 0 without a message.
    if (!mod_option_value_valid(*o, value, &message)) return refuse(message);
    // Stored as text under the option id, replacing any earlier value; mod_feature_state supplies
    // the record to write into.
    mod_feature_state(state(), *at.manifest, *at.feature).values[o->id] = value;
    return changed();
  });
}

int provider_diagnostic_count(void *, const char *package_id, const char *feature_id) {
  return mod_guarded("listing a feature's problems", 0, [&] {
    // The null test guards the std::string comparisons in diagnostics_of, so it cannot be moved
    // after that call.
    return package_id && feature_id ? int(diagnostics_of(package_id, feature_id).size()) : 0;
  });
}

int provider_diagnostic_get(void *, const char *package_id, const char *feature_id, int index,
                            ModDiagnosticInfo *out) {
  return mod_guarded("listing a feature's problems", 0, [&] {
    if (!package_id || !feature_id || !out) return 0;
    const std::vector<const ModDiagnostic *> list = diagnostics_of(package_id, feature_id);
    if (index < 0 || size_t(index) >= list.size()) return 0;
    const ModDiagnostic &d = *list[size_t(index)];
    memset(out, 0, sizeof *out);
    out->severity = 2;
    put(out->code, d.code);
    put(out->message, d.message);
    put(out->other_package_id, d.other_package_id);
    put(out->other_feature_id, d.other_feature_id);
    return 1;
  });
}

// ---- Resources ----

int provider_feature_resource_count(void *, const char *package_id, const char *feature_id) {
  return mod_guarded("listing a feature's files", 0, [&] {
    const FeatureAt at = find_feature(package_id, feature_id);
    return at ? int(of_feature(at.manifest->resources, at.feature->id).size()) : 0;
  });
}

int provider_feature_resource_get(void *, const char *package_id, const char *feature_id, int index,
                                  ModResourceInfo *out) {
  return mod_guarded("listing a feature's files", 0, [&] {
    const FeatureAt at = find_feature(package_id, feature_id);
    if (!at || !out) return 0;
    const std::vector<const ManifestResource *> resources = of_feature(at.manifest->resources, at.feature->id);
    if (index < 0 || size_t(index) >= resources.size()) return 0;
    const ManifestResource &r = *resources[size_t(index)];
    std::string path, status;
    // A failed check is not a failed call: the record is still filled and 1 returned, with ok at 0
    // and the status text saying how the file stands.
    const bool ok = mod_resource_check(state(), *at.manifest, *at.feature, r, path, status);
    memset(out, 0, sizeof *out);
    put(out->id, r.id);
    put(out->label, r.label);
    put(out->description, r.description);
    put(out->path, path);
    put(out->status, status);
    put(out->file_patterns, r.file_patterns);
    put(out->file_description, r.file_description);
    out->required = r.required ? 1 : 0;
    out->ok = ok ? 1 : 0;
    put(out->format, r.format);
    return 1;
  });
}

int provider_feature_resource_set_path(void *, const char *package_id, const char *feature_id,
                                       const char *resource_id, const char *path) {
  return mod_guarded("choosing a feature's file", 0, [&] {
    const FeatureAt at = find_feature(package_id, feature_id);
    if (!at || !resource_id || !path) return 0;
    const ManifestResource *r = mod_manifest_find_resource(*at.manifest, at.feature->id, resource_id);
    if (!r) return 0;
    ModRuntimeState &s = state();
    // A resource with a shared key keeps its path in one runtime-wide entry, so two features
    // naming the same key write the same entry and the last choice wins. Without a key the path
    // belongs to this feature alone. It is stored as given here; mod_resource_check judges it when
    // the resource is listed.
    if (!r->shared_key.empty()) {
      s.shared_resource_paths[r->shared_key] = path;
    } else {
      mod_feature_state(s, *at.manifest, *at.feature).resource_paths[r->id] = path;
    }
    return changed();
  });
}

}  // namespace

// Entries are matched to ModProviderOps by position. Several slots share a signature, such as
// remove and select, so swapping those two would still compile and call the wrong one. The
// functions have internal linkage and are reached from elsewhere through this table; the header's
// extern declaration gives the const table external linkage.
const ModProviderOps g_mod_provider_ops = {
    nullptr,
    provider_package_count,
    provider_package_get,
    provider_option_get,
    provider_choice_get,
    provider_version_count,
    provider_version_get,
    provider_install,
    provider_remove,
    provider_enable,
    provider_select,
    provider_set_option,
    provider_commit,
    provider_error,
    provider_feature_count,
    provider_feature_get,
    provider_feature_option_get,
    provider_feature_choice_get,
    provider_feature_enable,
    provider_feature_set_option,
    provider_diagnostic_count,
    provider_diagnostic_get,
    ".snesmod",
    "Drovane mod package (.snesmod)",
    nullptr,
    provider_feature_resource_count,
    provider_feature_resource_get,
    provider_feature_resource_set_path,
    {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
};
