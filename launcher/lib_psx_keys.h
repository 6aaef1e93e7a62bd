// The PlayStation keyboard binds: the in-memory key store of five players (24 actions, a primary
// and a secondary key each), its "keybinds.ini" reader and writer, and the key-name parser.
// Key codes: 0 none, 1..511 SDL scancodes, 513..517 mouse buttons 1..5.
#pragma once

constexpr int kPsxKeyPlayers = 5;
constexpr int kPsxKeyActions = 24;

// Action names in store order (up .. rs_right).
extern const char *const kPsxKeyActionNames[kPsxKeyActions];

// All take the path of keybinds.ini first; player 0..4, action 0..23, column 1 the secondary key
// and anything else the primary.
// The key code after a lazy load; 0 out of range.
int bind_psx_keybind_get(const char *path, int player, int action, int column);
// Sets a key (the same code in the action's other column is cleared) and writes the file. False
// when the player or action is out of range or the file was not written.
bool bind_psx_keybind_set(const char *path, int player, int action, int column, int code);
// The player's primary keys back to the defaults, secondary keys cleared; writes the file.
void bind_psx_keybinds_reset_player(const char *path, int player);
// Loads when needed, then writes the file; false when it was not written.
bool bind_psx_keybinds_save(const char *path);
// Loads the store once per process: defaults, then the file (a missing file is created; a file
// of the host's own format is left alone and the defaults are used).
void bind_psx_keybinds_load(const char *path);
// Reads the file into the store; the number of lines that only this format has; -1 when the
// file exists but cannot be read.
int bind_psx_keybinds_read(const char *path);
// Writes the whole file from the store (beside it with ".tmp", then moved). False on failure.
bool bind_psx_keybinds_write(const char *path);
// The key code of a key name (SDL's names, then a few short forms); 0 when none.
int bind_psx_key_from_name(const char *name);
// The name written for a key code ("None", "Mouse1".., SDL's scancode name).
const char *bind_psx_key_name(int code);

// Tests: back to the unloaded state.
void bind_psx_keybinds_reset_for_tests();
