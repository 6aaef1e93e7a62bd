// The resolver: whether the player's selections can be played (target, required resources,
// trusted plugins), with the diagnostics the launcher shows and the plugin bindings activation
// runs; the effective path and status text of a resource, the release of rival plugin claims,
// and the SHA-256 of a ROM file with its copier header skipped.
#pragma once

#include <string>

#include "mods/mod_runtime_state.h"

// Writes the selection defaults it reads into `state.selections`.
ModResolution mod_resolve_features(ModRuntimeState &state);
// Whether a diagnostic keeps the plan from being played (a package that cannot be used only
// names itself, and stays out of the plan).
bool mod_diagnostic_blocks(const ModDiagnostic &diagnostic);
// The diagnostic in words for one line, without its package: "feature 'f', resource 'r': <message>".
std::string mod_diagnostic_text(const ModDiagnostic &diagnostic);
std::string mod_resource_path(ModRuntimeState &state, const Manifest &manifest, const ManifestFeature &feature,
                              const ManifestResource &resource);
// True when the path passes; `status` receives the text the launcher shows.
bool mod_resource_status(const ManifestResource &resource, const std::string &path, std::string &status);
// The resource's effective path and its status, as every caller shows them: a path state.toml
// gave in a form that names no file is said as that, not as a file never chosen.
bool mod_resource_check(ModRuntimeState &state, const Manifest &manifest, const ManifestFeature &feature,
                        const ManifestResource &resource, std::string &path, std::string &status);
// Switches off every other enabled feature that names one of this feature's plugins.
void mod_release_plugin_claims(ModRuntimeState &state, const Manifest &manifest, const ManifestFeature &feature);
bool mod_rom_sha256(const std::string &path, std::string &digest, std::string *error);
// Forgets the ROM check cache. Tests only.
void mod_rom_cache_reset_for_tests();
