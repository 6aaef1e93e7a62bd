// The launcher page library's per-console binding dispatch: every operation takes the context and
// a port (1..8), looks at the console key, calls that console's binding files and refreshes the
// captions and device names the context caches for the controller pages.
#pragma once

#include <cstddef>

#include "launcher/lib_context.h"

// ---- Refresh ----
void bind_refresh_port(LauncherContext *ctx, int port);
void bind_refresh_all_ports(LauncherContext *ctx);
// "psx": a pad player without a display name gets input.ini's name, else the pad label.
void bind_psx_refresh_device_names(LauncherContext *ctx);
// "psx", player index 0..7 (clamped): the pad's stored name and deadzone, then the port's captions.
void bind_psx_refresh_port_device(LauncherContext *ctx, int player);
// "nes" with the keys in the file: the 12 camera keys into camera_key_text.
void bind_nes_load_key_names(LauncherContext *ctx);

// ---- Keys ----
// "psx" (ports 1..8, actions 0..23) and "gb"/"gbc" (port 1, actions 0..7, column 0 or 1); column 1
// is the secondary key. The saving operations answer whether the file was written: false for
// another console, a port out of range or a write that failed (a form shows that, not success).
bool bind_set_key(LauncherContext *ctx, int port, int action, int column, int code);
bool bind_psx_save_port_keys(LauncherContext *ctx, int port);
// The port's bindings back to the console's defaults.
void bind_reset_port(LauncherContext *ctx, int port);
void bind_nes_reset_camera_keys(LauncherContext *ctx);

// ---- Pad profiles: what a binding file stores for one pad, keyed by its GUID ----
// Saving, renaming and deleting answer whether the file took the change: false for a refusal
// (another console, a port out of range, no pad, an empty name) and for a write that failed,
// which changes nothing else either (the name shown, the players on the pad).
bool bind_psx_save_port_profile(LauncherContext *ctx, int port);
bool bind_n64_save_port_profile(LauncherContext *ctx, int port);
bool bind_psx_rename_port_profile(LauncherContext *ctx, int port, const char *name);
bool bind_n64_rename_port_profile(LauncherContext *ctx, int port, const char *name);
// Forgets the pad; every player on a pad of that GUID goes back to the keyboard.
bool bind_psx_delete_port_profile(LauncherContext *ctx, int port);
bool bind_n64_delete_port_profile(LauncherContext *ctx, int port);
// "snes", ports 1..2: the [Controller.<guid>] section of config.ini.
bool bind_snes_save_port_profile(LauncherContext *ctx, int port);
void bind_snes_apply_port_profile(LauncherContext *ctx, int port);
bool bind_snes_rename_port_profile(LauncherContext *ctx, int port, const char *name);
bool bind_snes_delete_port_profile(LauncherContext *ctx, int port);

// ---- PlayStation pad list (input.ini beside keybinds.ini) ----
int bind_psx_device_count(LauncherContext *ctx);
int bind_psx_device_at(LauncherContext *ctx, int index, char *guid_out, size_t guid_capacity, char *name_out,
                       size_t name_capacity);
int bind_psx_device_name_is_custom(LauncherContext *ctx, const char *guid);

// ---- Paths and files ----
// input.ini beside keybinds.ini (the context's keybinds path), respectively beside input.cfg; each
// in its own process-wide buffer that the next call overwrites.
const char *bind_psx_input_ini_path(const LauncherContext *ctx);
const char *bind_n64_input_ini_path(const LauncherContext *ctx);
// The whole file with a terminating zero (free it) and its length; null and 0 when it cannot be
// opened.
char *bind_read_whole_file(const char *path, size_t *count);

// ---- Captions ----
// 0 "(unbound)", 513..517 "Mouse1".."Mouse5", else SDL's scancode name ("(unbound)" when none).
void bind_key_caption(int code, char *out, size_t capacity);
// The player's display name counts as missing when it is empty or exactly "Gamepad".
bool bind_device_name_missing(const char *name);
