// The selections file state.toml in the mods directory: which version of each package is
// chosen, which features are on, their option values and chosen resource paths, and the
// paths shared between features.
#pragma once

#include <string>

#include "mods/mod_runtime_state.h"

// Clears the selections and shared paths, then reads state.toml from the mods directory (a
// missing file is no selections). Throws ModFsError when the existence query itself fails.
bool mod_state_read(ModRuntimeState &state, std::string *error);
// Writes the selections and shared paths to state.toml through a temporary of this process's own.
bool mod_state_write(const ModRuntimeState &state, std::string *error);
// Reads state.toml again and lays over what it holds now what changed in `state` since this
// process last read or wrote it (a version chosen, a feature switched, an option set, a path
// chosen), so that what another program wrote in between stays. Run under the mods folder's
// lock, before the write. On failure the selections are as they were.
bool mod_state_refresh(ModRuntimeState &state, std::string *error);
std::string toml_quote_string(const std::string &text);
