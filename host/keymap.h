// Hotkeys and pad bindings: the command table that names them in config.ini, the built-in keys,
// the key map (key id -> command) and joypad map (pad button + held buttons -> command), the key
// list parser, and host_handle_command, which carries a command out.
#pragma once

#include "runtime/base/types.h"

// Command ids: 1..12 player 1's buttons, 13..24 player 2's, 25..44 load slots, 45..64 save
// slots, 65..80 single hotkeys, 81..152 players 3 to 8, 153..155 toggles.
enum HostCommand : u16 {
  kCmdNull = 0,
  kCmdControls = 1,
  kCmdControlsP2 = 13,
  kCmdLoad = 25,
  kCmdSave = 45,
  kCmdFullscreen = 65,
  kCmdReset = 66,
  kCmdPause = 67,
  kCmdPauseDimmed = 68,
  kCmdTurbo = 69,
  kCmdWindowBigger = 70,
  kCmdWindowSmaller = 71,
  kCmdDisplayPerf = 72,
  kCmdToggleRenderer = 73,
  kCmdToggleWidescreen = 74,
  kCmdVolumeUp = 75,
  kCmdVolumeDown = 76,
  kCmdSaveStateMenu = 77,
  kCmdRewind = 78,
  kCmdScreenshot = 79,
  kCmdOpenLauncher = 80,
  kCmdControlsP3 = 81,
  kCmdToggleVSync = 153,
  kCmdToggleFrameBlend = 154,
  kCmdToggleRunAhead = 155,
  kCmdCount = 156,
};

struct HostCommandRow {
  const char *name;
  u16 first;
  u16 count;
};

constexpr int kHostCommandRowCount = 30;
extern const HostCommandRow kHostCommandRows[kHostCommandRowCount];
// Row index of a [KeyMap]/[GamepadMap] key (letter case ignored), or -1.
int host_command_row_find(const char *name);

// Key id bits above the keycode's nine low bits.
constexpr u16 kKeyScancodeMark = 0x200;
constexpr u16 kKeyAlt = 0x400;
constexpr u16 kKeyShift = 0x800;
constexpr u16 kKeyCtrl = 0x1000;
// The id of an SDL keycode with the given modifier bits (kKeyAlt | kKeyShift | kKeyCtrl).
u16 host_key_id(u32 keycode, u16 modifiers);

// The built-in key of each command id (0 = none); changed only by the start-up switches.
extern u16 g_default_keys[kCmdCount];
void config_default_keys_reset();

// Key map. Binds the comma-separated keys of `text` (cut in place) to commands first..first+count-1.
void config_keymap_parse_combo(char *text, u16 first, u16 count);
bool config_keymap_add(u16 key_id, u16 command);
u16 config_keymap_lookup(u32 keycode, u16 sdl_modifiers);
// The modifier bits (kKeyAlt | kKeyShift | kKeyCtrl) that count for a key under SDL's modifier
// state: a modifier key never carries its own.
u16 config_keymap_modifiers(u32 keycode, u16 sdl_modifiers);
// Adds the built-in keys of every row 1..29 whose given flag is clear, silently.
void config_keymap_add_defaults(const u8 *row_given);
void config_keymap_clear();
u32 config_keymap_count();
// The key ids bound to a command, in the order they were bound: the number found, of which at
// most `max` are stored.
int config_keymap_keys_of(u16 command, u16 *keys, int max);

// The keyboard as the pads read it. A key that fires a hotkey with Ctrl, Alt or Shift, and the
// Ctrl, Alt or Shift keys held for it (either side), press no game button until they are let go.
// A Ctrl, Alt or Shift key that could begin such a hotkey presses its button (Right Shift is
// Select) once it plainly begins none: held alone for kChordWaitSeconds, joined by a key that fires
// no hotkey, or let go first (then for as long as it was held, and at least one read).
constexpr double kChordWaitSeconds = 0.25;
union SDL_Event;
// Each key event the frame loop takes, with the command the key map found for it; `now` in the
// host's seconds.
void host_pad_keys_note(const SDL_Event &event, u16 command, double now);
// SDL's keyboard state (`count` entries) as the pads see it now: `keys` itself while nothing is
// held back, else `out` (room for SDL_SCANCODE_COUNT) filled in. A key whose release went unseen
// (the window lost the keyboard) is free again once it is up.
const bool *host_pad_keys_read(const bool *keys, int count, double now, bool *out);
void host_pad_keys_reset();

// Joypad map: chain index = pad button + 17 x player index (0..135).
constexpr int kJoyButtons = 17;
constexpr int kJoyChains = 8 * kJoyButtons;
void config_joymap_add(u32 chain, u32 modifier_mask, u16 command);
u16 config_joymap_lookup(u32 chain, u32 held_mask);
// Built-in pad bindings of every player below the player count whose Controls row was not given.
void config_joymap_fill_defaults();
void config_joymap_clear();
u32 config_joymap_count();
// A player's pad bindings of a command: the button and the held buttons' mask of each, buttons
// in ascending order; the number found, of which at most `max` are stored.
int config_joymap_bindings_of(u16 command, int player, u8 *buttons, u32 *masks, int max);

// The frame loop's flags that commands change. The loop reads and clears the requests.
struct HostCommandState {
  u32 keyboard_pad;       // players 1 and 2, 12 bits each
  u16 keyboard_pad_extra[6];  // players 3..8
  u8 paused;
  u8 turbo;
  u8 browser_request;
  u8 rewind_request;
  u8 launcher_request;
  u8 window_fullscreen;   // the window's state when there is none to ask (tests, before start-up)
  u8 cursor_hidden;
};
extern HostCommandState g_host_commands;

// What commands do in parts of the host that fill these in; an empty slot does nothing.
struct HostCommandHooks {
  bool (*state_slot)(int mode, int slot);  // mode 1 save, 2 load; true when it happened
  void (*state_replaced)();
  void (*console_reset)();
  void (*window_scale_step)(int step);
  void (*volume_step)(int step);
  void (*toggle_fps)();
  void (*screenshot_request)();
  void (*pause_dimmed)();       // darken the SDL renderer's picture while paused
  void (*vsync_changed)();      // hand the new vsync mode to the output
  void (*apply_frame_blend)();
  void (*runahead_set_frames)(int frames);
};
extern HostCommandHooks g_host_command_hooks;

// SNES pad bit of button k (0..11, in the order Up Down Left Right Select Start A B X Y L R).
extern const u8 kHostButtonPadBit[12];
// Whose controller a command drives: 0 and 1 for players 1 and 2, 2..7 for commands 81..152, else -1.
int host_command_player(u32 command);
void host_handle_command(u32 command, bool pressed);
