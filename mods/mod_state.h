// The selections file state.toml in the mods directory: which version of each package is
// chosen, which features are on, their option values and chosen resource paths, and the
// paths shared between features.
#pragma once

#include <string>

#include "mods/mod_runtime_state.h"

// Clears the selections and shared paths, then reads state.toml from the mods directory (a
// missing file is no selections) as TOML reads it. Each line it cannot take, and each id, key or
// value no installed package knows, is named ("line N: ..."). Throws ModFsError when the
// existence query itself fails.
bool mod_state_read(ModRuntimeState &state, std::string *error);
// Writes what the player chose to state.toml through a temporary of this process's own; a
// default is never written as if chosen. The file is the player's: of a file that was read, only
// the lines of the selections that changed since are edited (and lines added for what it does
// not name yet, in the form of what stands beside them), every other byte kept, in the file's own
// encoding; nothing is written when nothing changed. A change the file may already answer in a
// line the reader could not take, and a file marked read-only, are refused with why. A file that
// was not there is written whole, when there is a choice to write.
bool mod_state_write(ModRuntimeState &state, std::string *error);
// Reads state.toml again and lays over what it holds now what changed in `state` since this
// process last read or wrote it (a version chosen, a feature switched, an option set, a path
// chosen), so that what another program wrote in between stays. Run under the mods folder's
// lock, before the write. On failure the selections are as they were.
bool mod_state_refresh(ModRuntimeState &state, std::string *error);
// What the last read of state.toml had to say (of the one package and the file as a whole, when
// a package is given), in one line:
// "line N: ..." for the first, and how many more; empty when it said nothing.
std::string mod_state_notice(const ModRuntimeState &state, const std::string *package_id);
// Why state.toml's path for a resource was not taken (the status the resource shows in its
// place), or empty.
std::string mod_state_path_refusal(const ModRuntimeState &state, const std::string &package_id,
                                   const std::string &feature_id, const std::string &resource_id,
                                   const std::string &shared_key);
