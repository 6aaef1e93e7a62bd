// Gamepads and raw joysticks: the eight players' pad slots, assigning devices at start-up and
// on hot-plug, the remembered joystick of each player, the left stick as an eight-way d-pad,
// the triggers as two more buttons, button presses through the joypad map, the gamepad pad
// words the frame loop reads, and the pad gestures with their text.
#pragma once

#include "runtime/base/types.h"

struct SDL_Gamepad;
struct SDL_Joystick;
union SDL_Event;

constexpr int kPadSlots = 8;
constexpr int kPadButtons = 17;  // 0..14 SDL gamepad buttons, 15 and 16 the triggers
constexpr u32 kPadButtonL3 = 7, kPadButtonR3 = 8;
constexpr u32 kPadButtonLeftTrigger = 15, kPadButtonRightTrigger = 16;
// Left-stick direction bits (SDL's y axis points down).
constexpr u8 kStickUp = 0x10, kStickDown = 0x20, kStickLeft = 0x40, kStickRight = 0x80;

struct PadSlot {
  u32 held;                    // bit B while pad button B is held
  i32 joystick_id;             // SDL instance id of the device; -1 while the slot is free
  SDL_Joystick *raw_joystick;  // the opened device of a raw joystick
  SDL_Gamepad *gamepad;        // the opened device of a gamepad, closed when the slot is freed
  u8 raw;                      // the device has no gamepad mapping
  u8 player;                   // 0..7, the slot's own index
  u8 stick_dir;                // kStick* bits from the left stick
  u16 commands[kPadButtons];   // per button, the command found at its last press
  i16 stick_x, stick_y;
};
extern PadSlot g_pad_slots[kPadSlots];
// Per player, the instance id + 1 of the joystick the player chose (0 = none).
extern i32 g_pad_remembered[kPadSlots];
// The gamepads' pad words: players 1 and 2 (player 2 in bits 12..23), then players 3..8.
extern u32 g_gamepad_pad_two;
extern u16 g_gamepad_pad_extra[6];

struct PadGesture {
  u16 buttons;       // SNES pad bits that must all be held
  u32 stick_clicks;  // pad buttons held on player 1's slot: bit 7 L3, bit 8 R3
  u8 enabled;
  u8 latched;        // fired, and its buttons are still held
};
extern PadGesture g_rewind_gesture;
extern PadGesture g_launcher_gesture;

// Every slot free (start-up, before the first scan).
void input_pad_slots_clear();
void input_gamepad_scan_and_assign();
void input_gamepad_open_device(u32 joystick_id);
void input_joystick_open_raw(u32 joystick_id);
void input_gamepad_reset_all();
// Closes every device the slots hold and frees them (shutdown).
void input_gamepad_close_all();
// Brings every slot's buttons and stick up to the devices' present state: another event loop
// (the launcher window's) may have taken the events of buttons let go meanwhile.
void input_pad_sync_held();
bool input_gamepad_bound_elsewhere(int player, u32 joystick_id);
PadSlot *input_pad_slot_find(u32 joystick_id);
// True when the event is a joystick or gamepad event this module handles.
bool input_handle_pad_event(const SDL_Event &event);
void input_pad_axis(PadSlot *slot, int axis, i16 value);
void input_pad_button(PadSlot *slot, u32 button, bool pressed);
// The stick direction bits of a left-stick position with the given dead zone radius.
u8 input_stick_direction(i32 x, i32 y, i32 dead_zone);

void input_gesture_configure(PadGesture *gesture, const char *configured, const char *fallback, const char *log_name,
                             const char *key_name);
// Buttons recognised, or -1 when some name was not; fills buttons and stick clicks.
int input_gesture_parse(const char *text, PadGesture *gesture, const char *log_name, const char *key_name);
// Once per hold: true when the gesture's buttons are all in `pad` (player 1's 12 bits) and its
// stick clicks are all in `clicks` (player 1's held pad buttons) and it had not fired yet.
bool input_gesture_fires(PadGesture *gesture, u32 pad, u32 clicks);

// Back to the state at process start (closes what the slots hold). Tests only.
void input_reset_for_tests();
