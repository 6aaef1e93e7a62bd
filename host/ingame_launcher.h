// The in-game launcher: the launcher window opened over a frozen game, and what it changed,
// applied in place or, for what a running game cannot take, by a restart from this moment.
#pragma once

#include "runtime/base/types.h"

struct HostConfig;

// The modal launcher (titles with the in-game launcher). Quitting from the window clears
// *running with its exit reason; so does a change that needs the restart, which is then
// requested in g_host_restart.
void host_ingame_launcher_open(bool *running, const char **exit_reason);

// Applies in place the settings that differ from `snapshot` (window, vsync, blending,
// run-ahead, rewind, key bindings, gamepads).
void host_apply_changed_settings(const HostConfig *snapshot);

// The first change a running game cannot take, by name ("a different ROM", "audio output",
// "the renderer", "the audio rate", "the mods", "the self-test"), or null. `returned_rom` is
// the launcher's ROM (null or empty: none came back); `mods_path` null: mods are not in use;
// `mods_before` null: state.toml was missing when the launcher opened.
const char *host_ingame_launcher_first_change(const HostConfig *snapshot, const char *returned_rom,
                                              const char *current_rom, const char *mods_path,
                                              const char *mods_before, u64 mods_before_size);
