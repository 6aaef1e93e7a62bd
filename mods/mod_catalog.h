// Queries over the catalog of installed package versions.
#pragma once

#include <string>

#include "mods/mod_runtime_state.h"

// The manifest to use for a package: the selected version when it is installed, else the
// greatest version text in byte order. Null when the package is not installed. Creates nothing.
const Manifest *mod_selected_manifest(const ModRuntimeState &state, const std::string &package_id);
