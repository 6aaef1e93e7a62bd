// keybinds.ini: the keyboard keys of the twelve SNES buttons of each player, read beside
// config.ini (or written there with the built-in keys when missing), and the launcher library's
// own copy of the player 1 and 2 tables in its 16-row form.
#pragma once

#include <string>

#include "platform/platform.h"
#include "runtime/base/types.h"

constexpr int kKeybindButtons = 12;
constexpr int kLauncherKeybindRows = 16;

// Scancodes in the order a, b, x, y, l, r, start, select, up, down, left, right; 0 = unbound.
extern u32 g_keybinds[8][kKeybindButtons];
extern char g_keybinds_path[kPlatPathMax];
extern u8 g_keybinds_section_mask;  // bit N: a [player<N+3>] section was read

// The one path of keybinds.ini, beside the config.ini the run reads (config_file_beside; with
// --config, the player's folder while only that holds one): the reader, the launcher's reset and
// every writer use it.
std::string keybinds_file_path();
// Reads keybinds_file_path() into the tables (the built-in keys where it is missing or cannot
// be read), writing nothing.
void keybinds_load();
// The same, and writes the built-in keys when there is no file at all.
void keybinds_load_or_create();
// False when the file cannot be read (the tables then hold the built-in keys), with why in `why`.
bool keybinds_parse(const char *path, PlatReadError *why = nullptr);
// Replaces the file through a temporary; false, with one stderr line, when that fails.
bool keybinds_write_defaults(const char *path);
// The 12-bit SNES pad value of a player from SDL's keyboard state (null gives 0).
u16 keybinds_read_pad(const bool *keyboard_state, int player);
char *keybinds_trim(char *text);
u32 bind_scancode_from_name(const char *name);
void keybinds_reset_defaults();

// The launcher library's copy: a, b, x, y, l, r, start, select, up, down, left, right, l2, r2, l3, r3.
extern u32 g_launcher_keybinds[2][kLauncherKeybindRows];
u32 launcher_keybinds_slot_key(int player, int row);
void launcher_keybinds_reset_defaults(int player);
// Both replace the file through a temporary; false, with one stderr line, when that fails.
bool launcher_keybinds_save_default();
bool launcher_keybinds_write(const char *path);
