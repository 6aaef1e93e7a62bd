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
// The file is the player's: of a file that was read, only the lines of the selections that
// changed since are edited (and blocks added for what it does not name yet), every other byte
// kept; nothing is written when nothing changed. A file that was not there is written whole.
bool mod_state_write(ModRuntimeState &state, std::string *error);
// Reads state.toml again and lays over what it holds now what changed in `state` since this
// process last read or wrote it (a version chosen, a feature switched, an option set, a path
// chosen), so that what another program wrote in between stays. Run under the mods folder's
// lock, before the write. On failure the selections are as they were.
bool mod_state_refresh(ModRuntimeState &state, std::string *error);
std::string toml_quote_string(const std::string &text);
// What the last read of state.toml had to say (of the one package and the file as a whole, when
// a package is given), in one line:
// "line N: ..." for the first, and how many more; empty when it said nothing.
std::string mod_state_notice(const ModRuntimeState &state, const std::string *package_id);
