// The binding files of four other consoles, each with a process-wide store filled from built-in
// defaults and the file on first use: N64 "input.cfg", NES "keybinds.ini", Genesis "settings.ini"
// and Game Boy "runtime_prefs.ini". Key codes are SDL scancodes (0 = no key).
#pragma once

#include <cstddef>

#include "runtime/base/types.h"

// Writers replace the file through a temporary beside it. A file that exists but cannot be read is
// never overwritten: the operation keeps the defaults in memory, prints one "launcher: " line and
// returns false. A NES keybinds.ini in the host's own (SNES) layout is left alone the same way.

// ---- N64: "input.cfg" (an absent or empty path means "input.cfg") ----

constexpr int kN64Devices = 2;  // 0 "kb", 1 "pad" (any controller)
constexpr int kN64Inputs = 18;  // A, B, Z, START, DPAD_UP..RIGHT, L, R, C_UP..RIGHT, STICK_UP..RIGHT
constexpr int kN64Slots = 2;

// Binding kinds: 0 none, 1 key, 2 button, 3 axis+, 4 axis-, 5 joybtn, 6 joyaxis+, 7 joyaxis-.
struct N64Binding {
  i32 kind;
  i32 code;  // -1 with kind 0
};

struct N64BindingTable {
  N64Binding bind[kN64Devices][kN64Inputs][kN64Slots];
};

// The input names as written in the file, in table order.
extern const char *const kN64InputNames[kN64Inputs];

// Both devices' defaults.
void bind_n64_defaults(N64BindingTable *table);
// "none" gives kind 0; "<kind word>:<decimal>" gives that kind; anything else is refused (false).
bool bind_n64_parse_binding(const char *value, N64Binding *out);
// Defaults, then the file's lines on top. False when the file exists but cannot be read (the table
// then holds the defaults); a missing file is true.
bool bind_n64_input_cfg_read(const char *path, N64BindingTable *table);
// The header and one line per binding that is not none. False when the file could not be written.
bool bind_input_cfg_write(const char *path, const N64BindingTable *table);

// Loads the store on first use, then gives the binding; out of range gives kind 0, code -1.
void bind_n64_binding_get(const char *path, int device, int input, int slot, i32 *kind, i32 *code);
// Loads on first use, puts the device's 36 bindings back to the defaults and writes the file.
bool bind_n64_reset_device_bindings(const char *path, int device);
// Caption of a binding ("X", "D-Pad Up", "L-Stick Left", "Btn 3", "—"), cut to capacity - 1.
void bind_describe_binding(int kind, int code, char *out, size_t capacity);

// ---- NES: "keybinds.ini" (an absent or empty path means "keybinds.ini") ----

constexpr int kNesPlayers = 4;
constexpr int kNesButtons = 8;      // up, down, left, right, a, b, start, select
constexpr int kNesCameraKeys = 12;  // look_up .. toggle

struct NesKeyStore {
  i32 keys[kNesPlayers][kNesButtons];
  i32 camera[kNesCameraKeys];
  u8 camera_given[kNesCameraKeys];  // the file named this camera key
  u8 mouse;                         // mouse acts as the Zapper
  u8 crosshair;
  u8 loaded;
};

extern const char *const kNesButtonNames[kNesButtons];
extern const char *const kNesCameraNames[kNesCameraKeys];

// The built-in keys and switches; no camera key marked as given.
void bind_nes_defaults(NesKeyStore *store);
// The file's [player1..4], [camera] and [zapper] lines on top of what the store holds. False when
// the file cannot be read.
bool bind_nes_keybinds_read(const char *path, NesKeyStore *store);
// The whole default file from the store's players 1 and 2, switches and camera keys.
bool bind_nes_keybinds_write_defaults(const char *path, const NesKeyStore *store);
// The process store's first load: defaults, the file (or the default file written when there is
// none), then the camera keys the file did not give are added to it.
void bind_nes_load(const char *path);

// Load on first use; 0 out of range.
i32 bind_nes_key_get(const char *path, int player, int button);
i32 bind_nes_camera_key_get(const char *path, int camera_key);
// The player's default keys (players 3 and 4: none) written into [player<n>].
bool bind_nes_reset_player(const char *path, int player);
// The 12 default camera keys written into [camera].
bool bind_nes_camera_keys_reset(const char *path);
// Both light-gun switches set and written into [zapper] as "true" or "false".
bool bind_nes_zapper_flags_set(const char *path, bool mouse, bool crosshair);
// The process store's switches (loads on first use); either out may be null.
void bind_nes_zapper_flags_get(const char *path, u8 *mouse, u8 *crosshair);

// ---- Genesis: "settings.ini" (an absent or empty path means "settings.ini") ----

constexpr int kGenesisPlayers = 4;
constexpr int kGenesisButtons = 12;  // Up, Down, Left, Right, A, B, C, Start, X, Y, Z, Mode

struct GenesisPadBinding {
  i32 kind;  // 0 none, 1 button, 2 axis
  i32 code;  // SDL gamepad button or axis
  i32 sign;  // -1 or 1 for an axis
};

struct GenesisBindStore {
  i32 keys[kGenesisPlayers][kGenesisButtons];
  GenesisPadBinding pad[kGenesisPlayers][kGenesisButtons];
  u8 loaded;
};

extern const char *const kGenesisButtonNames[kGenesisButtons];

void bind_genesis_defaults(GenesisBindStore *store);
// Exact, case-sensitive button name to index; -1 when none.
int bind_genesis_button_index(const char *name);
// The [input.p1..4] key./pad. lines on top of the store. False when the file cannot be read.
bool bind_genesis_read(const char *path, GenesisBindStore *store);
// Rewrites the player's 24 lines in its [input.p<n>] section, keeping every other line.
bool bind_pad_sections_write(const char *path, const GenesisBindStore *store, int player);

// Load on first use; out of range gives 0s.
i32 bind_genesis_key_get(const char *path, int player, int button);
void bind_genesis_pad_get(const char *path, int player, int button, i32 *kind, i32 *code, i32 *sign);
// The player's defaults, then its section rewritten.
bool bind_genesis_reset_player(const char *path, int player);

// ---- Game Boy: "runtime_prefs.ini" (with a null or empty path the store stays in memory) ----

constexpr int kGbActions = 8;  // up, down, left, right, a, b, start, select
constexpr int kGbColumns = 2;  // primary, secondary

struct GbKeyStore {
  i32 keys[kGbActions][kGbColumns];
  u8 loaded;
};

extern const char *const kGbActionNames[kGbActions];

void bind_gb_defaults(GbKeyStore *store);
// "keyboard.<action>.<column>=key:<n>" or "=none" lines on top of the store. False when the file
// cannot be read.
bool bind_keyboard_binds_read(const char *path, GbKeyStore *store);
// Every key code in one slot only; a slot bound away from its default keeps it.
void bind_gb_resolve_duplicates(GbKeyStore *store);
// Clears `code` from every slot except (action, column).
void bind_gb_clear_key_elsewhere(GbKeyStore *store, int action, int column, i32 code);
// Replaces (or appends) the 16 key lines, keeping every other line.
bool bind_keyboard_binds_write(const char *path, const GbKeyStore *store);

// Loads on first use; 0 out of range.
i32 bind_gb_key_get(const char *path, int action, int column);
// Code 0..511; out of range does nothing. The code leaves every other slot; the file is rewritten.
bool bind_gb_key_set(const char *path, int action, int column, i32 code);
// All keys back to the defaults, the file rewritten.
bool bind_gb_reset(const char *path);

// ---- Tests ----

// Forgets all four process stores so the next operation loads again.
void bind_files_reset_for_tests();
