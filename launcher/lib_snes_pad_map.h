// The SNES gamepad map of the launcher page library: the [GamepadMap] rows Controls (player 1)
// and ControlsP2 (player 2) of "config.ini" in the working directory, the saved pad profiles in
// its [Controller.<guid>] sections, and the captions of pad tokens.
#pragma once

#include <cstddef>

constexpr int kSnesPadTokens = 12;
constexpr int kSnesPadTokenLen = 48;  // 47 characters and the terminator

typedef char SnesPadTokens[kSnesPadTokens][kSnesPadTokenLen];

// Tokens in file order: Up, Down, Left, Right, Select, Start, A, B, X, Y, L, R.
extern const char *const kSnesPadDefaultTokens[kSnesPadTokens];

// The config.ini the SNES binding code edits.
extern const char *const kSnesConfigPath;

// Player index 1 is ControlsP2, any other Controls. Defaults first, then what config.ini gives.
void bind_snes_read_gamepad_map(int player, SnesPadTokens out);
// The same tokens in the controller page's order: up, down, left, right, a, b, x, y, l, r,
// start, select.
void bind_snes_gamepad_map_display_order(int player, SnesPadTokens out);
// Joins the tokens with ", " (767 characters at most) into the player's [GamepadMap] row. False
// when config.ini was not changed (unreadable, another program's format, not writable).
bool bind_snes_write_gamepad_map(int player, const SnesPadTokens tokens);
bool bind_snes_reset_gamepad_map(int player);
// One key of [Controller.<guid>] (the GUID in any letter case): 1 with the value when it is
// there and not empty, else 0 with an empty out.
int bind_snes_read_controller_key(const char *guid, const char *key, char *out, size_t capacity);
// The caption of a token ("DpadUp" gives "D-Pad Up", an empty token "(unbound)").
void bind_snes_pad_token_name(const char *token, char *out, size_t capacity);

// Sets one key of config.ini like launcher_ini_set_value, but only when the file is the host's
// own (missing, or holding a section the host reads): a config.ini of another program stays.
bool bind_snes_config_set(const char *section, const char *key, const char *value);
// Several keys of one section the same way, in one rewrite: all of them are written or none.
bool bind_snes_config_set_keys(const char *section, const char *const *keys, const char *const *values, int count);
