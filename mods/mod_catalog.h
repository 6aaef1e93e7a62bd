// The catalog of installed package versions (scanned from "packages/<id>/<version>" under the
// mods directory) with the engine-owned Coverage Capture package, and the queries every other
// part of the mod system uses to pick a package's manifest and read a feature's selection.
#pragma once

#include <string>
#include <vector>

#include "mods/mod_runtime_state.h"

constexpr const char *kModEnginePackageId = "drovane.diagnostics.coverage";
// Why no package may take that id.
constexpr const char *kModEngineIdTaken = "Coverage Capture is an engine-owned mod; it cannot be replaced by a package.";
constexpr const char *kModEngineFeatureId = "capture";

// Rebuilds the catalog. A package version that cannot be used becomes a broken entry with its
// reason (and one stderr line); only a mods folder that cannot be made or read fails the scan.
bool mod_catalog_scan(ModRuntimeState &state, std::string *error);

// The manifest to use for a package: the selected version when it is installed, else the
// greatest version text in byte order. Null when the package is not installed. Creates nothing.
const Manifest *mod_selected_manifest(const ModRuntimeState &state, const std::string &package_id);
std::vector<const Manifest *> mod_selected_manifest_list(const ModRuntimeState &state);
// The packages the launcher lists: the selected manifests (the engine-owned one only while
// developer diagnostics are shown or the capture is on) and the broken packages' placeholders.
std::vector<const Manifest *> mod_visible_package_list(const ModRuntimeState &state);

struct ModFeatureRef {
  const Manifest *manifest;
  const ManifestFeature *feature;
};
std::vector<ModFeatureRef> mod_feature_list(const ModRuntimeState &state);

// The package's selection, created when absent, its version filled from the manifest when empty.
ModPackageSelection &mod_package_state(ModRuntimeState &state, const Manifest &manifest);
ModFeatureSelection &mod_feature_state(ModRuntimeState &state, const Manifest &manifest,
                                       const ManifestFeature &feature);
// The effective enabled value; for the engine-owned feature what the capture switch really does.
bool mod_feature_enabled(ModRuntimeState &state, const Manifest &manifest, const ManifestFeature &feature);
std::string mod_feature_option_value(ModRuntimeState &state, const Manifest &manifest, const ManifestOption &option);

// What a version folder under "packages" holds. Only a file named exactly "manifest.toml" makes it
// a package version, on every file system; a folder without one is the player's (a manifest
// misspelt, a package unpacked one folder too deep, a copy not yet done) and is never moved or
// deleted for it.
enum class ModVersionFolder { Whole, Players, Unreadable };
// For a player's folder `why_not` (when given) receives why it is no package version ("it holds
// \"Manifest.toml\", not \"manifest.toml\"") and `what_to_do` what makes it one; for an unreadable
// one `why_not` receives the system's text.
ModVersionFolder mod_version_folder_look(const std::string &dir, std::string *why_not = nullptr,
                                         std::string *what_to_do = nullptr);

// Every version folder of a package on disk, usable or broken, in byte order.
std::vector<std::string> mod_installed_versions(const ModRuntimeState &state, const std::string &package_id);
