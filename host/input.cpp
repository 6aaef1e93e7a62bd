/*
 * Turns SDL's joystick and gamepad events into the pad words and host commands. A device is opened
 * by the start-up scan or on hot-plug and given to a player's slot, which then owns the handle;
 * later events find the slot by the device's instance id. Buttons and triggers meet in
 * input_pad_button, which looks up a command at the press and uses the same one for the release,
 * while the left stick becomes direction bits in the slot. Pad gestures stand apart: their text is
 * parsed into masks, which are then tested against the held buttons.
 */
#include "host/input.h"

#include <SDL3/SDL.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "host/config.h"
#include "host/keymap.h"
#include "host/overlay.h"
#include "host/overlay_selftest.h"
#include "services/text.h"

// Free from the start: a free slot holds joystick id -1.
PadSlot g_pad_slots[kPadSlots] = {{0, -1}, {0, -1}, {0, -1}, {0, -1}, {0, -1}, {0, -1}, {0, -1}, {0, -1}};
i32 g_pad_remembered[kPadSlots];
u32 g_gamepad_pad_two;
u16 g_gamepad_pad_extra[6];
PadGesture g_rewind_gesture;
PadGesture g_launcher_gesture;

namespace {

// Between the two values a trigger keeps its state: 14000 stays pressed on the way down from 17000
// and stays released on the way up from 5000.
constexpr i16 kTriggerPress = 16000, kTriggerRelease = 12000;

// Closes nothing; close_slot does that first when the slot holds a device.
void slot_free(PadSlot *slot) {
  *slot = PadSlot{};
  // Zeroing alone is not enough, since -1 is what marks a free slot.
  slot->joystick_id = -1;
}

// Clamped to 2..kPadSlots: 1 gives 2 and 12 gives 8, so the second player can take a pad even in a
// one-player setup.
int player_count() {
  return g_player_count < 2 ? 2 : g_player_count > kPadSlots ? kPadSlots : g_player_count;
}

// The range test comes first because `player` indexes the arrays after it. A slot whose player
// chose another joystick that is still connected is held back for that one.
bool player_takes(int player, u32 id) {
  return player >= 0 && player < player_count() && g_host_config.EnableGamepad[player] &&
         g_pad_slots[player].joystick_id == -1 && !input_gamepad_bound_elsewhere(player, id);
}

// The slot must be free, because a handle still in it would be overwritten unclosed. The caller
// stores the new handle in the slot returned.
PadSlot *assign(int player, u32 id) {
  PadSlot *slot = &g_pad_slots[player];
  slot_free(slot);
  slot->player = u8(player);
  slot->joystick_id = i32(id);
  return slot;
}

// Releases what the device still holds, so no button stays pressed after it is gone.
void release_held(PadSlot *slot) {
  // Has to run before close_slot, which wipes the held bits and the remembered commands this
  // depends on.
  for (u32 b = 0; b < kPadButtons; b++)
    if ((slot->held >> b & 1) && slot->commands[b]) input_pad_button(slot, b, false);
}

void close_slot(PadSlot *slot) {
  if (slot->raw_joystick) SDL_CloseJoystick(slot->raw_joystick);
  if (slot->gamepad) SDL_CloseGamepad(slot->gamepad);
  slot_free(slot);
}

void set_bit(u32 *word, int bit, bool on) {
  if (on) *word |= 1u << bit;
  else *word &= ~(1u << bit);
}

// While a self-test pad is set, every other id is turned away; an id of 0 means no self-test pad.
bool selftest_pad_excludes(u32 id) {
  const u32 pad = host_selftest_pad_id();
  return pad && id != pad;
}

}  // namespace

void input_pad_slots_clear() {
  // Handles are dropped, not closed, so this is for slots that hold none yet;
  // input_gamepad_close_all is the one for slots in use.
  for (PadSlot &slot : g_pad_slots) slot_free(&slot);
}

void input_gamepad_scan_and_assign() {
  int count = 0;
  SDL_JoystickID *ids = SDL_GetJoysticks(&count);
  const u8 *on = g_host_config.EnableGamepad;
  printf("[Gamepad] SDL reports %d joystick(s). enable_gamepad=[%d,%d,%d,%d,%d]\n", count, on[0], on[1], on[2], on[3],
         on[4]);
  // The list covers gamepads and plain joysticks alike. It may be null on failure, and it is the
  // caller's to free.
  for (int i = 0; ids && i < count; i++) {
    const char *name = SDL_GetJoystickNameForID(ids[i]);
    const bool mapped = SDL_IsGamepad(ids[i]);
    printf("[Gamepad]   #%d name=%s is_game_controller=%d\n", i, name ? name : "(null)", mapped ? 1 : 0);
    if (mapped) input_gamepad_open_device(ids[i]);
    else input_joystick_open_raw(ids[i]);
  }
  SDL_free(ids);
  if (count <= 0)
    printf("[Gamepad] No joysticks detected. On Windows, plug controller in BEFORE launching, or check that XInput "
           "drivers are installed.\n");
}

// The player is chosen in three steps: the one who picked this joystick, then the number the
// device itself reports, then the first who will take it.
void input_gamepad_open_device(u32 id) {
  if (!SDL_IsGamepad(id)) {
    input_joystick_open_raw(id);
    return;
  }
  SDL_Gamepad *pad = SDL_OpenGamepad(id);
  if (!pad) {
    fprintf(stderr, "Could not open gamepad %d: %s\n", int(id), SDL_GetError());
    return;
  }
  const u32 jid = SDL_GetJoystickID(SDL_GetGamepadJoystick(pad));
  // The start-up scan and SDL's own added event can both report one device. SDL counts opens, so
  // closing here gives back just the extra one and the slot's handle stays valid.
  if (input_pad_slot_find(jid) || selftest_pad_excludes(jid)) {
    SDL_CloseGamepad(pad);
    return;
  }
  const int count = player_count();
  int chosen = -1;
  // The remembered value is the id plus one, so id 7 matches a stored 8, and the 0 of a player
  // without a choice matches nothing.
  for (int j = 0; j < count && chosen < 0; j++)
    if (g_host_config.EnableGamepad[j] && g_pad_remembered[j] == i32(jid) + 1 && g_pad_slots[j].joystick_id == -1)
      chosen = j;
  if (chosen < 0) {
    // The self-test pad asks for player 1 whatever it reports. SDL gives -1 for a device without a
    // number, which falls through to the search below.
    const int reported = host_selftest_pad_id() == jid ? 0 : SDL_GetGamepadPlayerIndex(pad);
    if (reported >= 0 && player_takes(reported, jid)) chosen = reported;
    // Running over all the slots is fine, as player_takes refuses those beyond the player count.
    for (int j = 0; j < kPadSlots && chosen < 0; j++)
      if (player_takes(j, jid)) chosen = j;
  }
  const char *name = SDL_GetGamepadName(pad);
  printf("Found controller '%s' assigning to player %d\n", name ? name : "(null)", chosen + 1);
  if (chosen < 0) {
    // An unassigned device is not kept open: hot-plugging must not pile up handles.
    SDL_CloseGamepad(pad);
    return;
  }
  // From here the slot owns the handle, and close_slot will close it.
  assign(chosen, jid)->gamepad = pad;
}

void input_joystick_open_raw(u32 id) {
  // SDL announces a mapped gamepad as a joystick too; it is left to the gamepad path, or it would
  // be opened twice.
  if (SDL_IsGamepad(id)) return;
  SDL_Joystick *js = SDL_OpenJoystick(id);
  if (!js) {
    fprintf(stderr, "Could not open raw joystick %d: %s\n", int(id), SDL_GetError());
    return;
  }
  // During a self-test with its own pad, raw joysticks are refused altogether.
  if (input_pad_slot_find(id) || host_selftest_pad_id()) {
    SDL_CloseJoystick(js);
    return;
  }
  // The first player who will take it gets it; a reported player number is not consulted for raw
  // devices.
  for (int j = 0; j < player_count(); j++) {
    if (!player_takes(j, id)) continue;
    PadSlot *slot = assign(j, id);
    slot->raw_joystick = js;
    slot->raw = 1;
    const char *name = SDL_GetJoystickName(js);
    printf("Found unmapped raw joystick '%s' assigning to player %d\n", name ? name : "(null)", j + 1);
    return;
  }
  // Nobody took it, so the handle goes back.
  SDL_CloseJoystick(js);
}

void input_pad_sync_held() {
  for (PadSlot &slot : g_pad_slots) {
    if (slot.joystick_id == -1 || (!slot.gamepad && !slot.raw_joystick)) continue;
    // Works in one direction: a button let go meanwhile is released, but one that is newly down is
    // not pressed. The triggers, 15 and 16, are no SDL buttons and are brought up to date through
    // their axes below.
    for (u32 b = 0; b < 15; b++) {
      if (!(slot.held >> b & 1)) continue;
      const bool down = slot.gamepad ? SDL_GetGamepadButton(slot.gamepad, SDL_GamepadButton(b))
                                     : SDL_GetJoystickButton(slot.raw_joystick, int(b));
      if (!down) input_pad_button(&slot, b, false);
    }
    // Left stick x and y, then the two triggers. Unlike the buttons these are fed in whatever
    // their value, so a trigger pulled meanwhile does count as a press.
    static const int kAxes[] = {0, 1, 4, 5};
    for (int axis : kAxes) {
      const i16 v = slot.gamepad ? SDL_GetGamepadAxis(slot.gamepad, SDL_GamepadAxis(axis))
                                 : SDL_GetJoystickAxis(slot.raw_joystick, axis);
      input_pad_axis(&slot, axis, v);
    }
  }
}

void input_gamepad_close_all() {
  for (PadSlot &slot : g_pad_slots) close_slot(&slot);
}

void input_gamepad_reset_all() {
  // Closing does not release held buttons, so the pad words are cleared afterwards; a bit left set
  // would have no slot to clear it. The remembered joysticks are kept, so the scan can give
  // players their chosen devices back.
  input_gamepad_close_all();
  g_gamepad_pad_two = 0;
  memset(g_gamepad_pad_extra, 0, sizeof g_gamepad_pad_extra);
  input_gamepad_scan_and_assign();
}

// True while the player's chosen gamepad is another one and is connected. With 6 remembered (id
// 5), id 9 is refused as long as id 5 is listed, and accepted once that is unplugged.
bool input_gamepad_bound_elsewhere(int player, u32 id) {
  if (player < 0 || player >= kPadSlots) return false;
  const i32 remembered = g_pad_remembered[player];
  if (remembered == 0 || remembered == i32(id) + 1) return false;
  int count = 0;
  SDL_JoystickID *pads = SDL_GetGamepads(&count);
  bool connected = false;
  for (int i = 0; pads && i < count; i++) connected |= i32(pads[i]) + 1 == remembered;
  SDL_free(pads);
  return connected;
}

PadSlot *input_pad_slot_find(u32 id) {
  // The -1 test keeps a free slot from matching an id of 0xFFFFFFFF after the cast.
  for (PadSlot &slot : g_pad_slots)
    if (slot.joystick_id != -1 && u32(slot.joystick_id) == id) return &slot;
  return nullptr;
}

// Events of these types are claimed even when no slot has the device, so true does not mean that
// anything was pressed.
bool input_handle_pad_event(const SDL_Event &e) {
  switch (e.type) {
    case SDL_EVENT_JOYSTICK_AXIS_MOTION: {
      PadSlot *slot = input_pad_slot_find(e.jaxis.which);
      // SDL sends joystick events for mapped gamepads as well; the raw flag keeps their input from
      // being counted twice.
      if (slot && slot->raw) input_pad_axis(slot, e.jaxis.axis, e.jaxis.value);
      return true;
    }
    case SDL_EVENT_JOYSTICK_BUTTON_DOWN:
    case SDL_EVENT_JOYSTICK_BUTTON_UP: {
      PadSlot *slot = input_pad_slot_find(e.jbutton.which);
      // Numbers from 15 up are dropped, since 15 and 16 stand for the triggers and a raw device
      // may have more buttons than that.
      if (slot && slot->raw && e.jbutton.button < 15) input_pad_button(slot, e.jbutton.button, e.jbutton.down);
      return true;
    }
    case SDL_EVENT_JOYSTICK_ADDED: input_joystick_open_raw(e.jdevice.which); return true;
    case SDL_EVENT_JOYSTICK_REMOVED: {
      PadSlot *slot = input_pad_slot_find(e.jdevice.which);
      if (slot && slot->raw) {
        // Release first: closing wipes the slot and with it the commands to release.
        release_held(slot);
        close_slot(slot);
      }
      return true;
    }
    case SDL_EVENT_GAMEPAD_AXIS_MOTION:
      if (PadSlot *slot = input_pad_slot_find(e.gaxis.which)) input_pad_axis(slot, e.gaxis.axis, e.gaxis.value);
      return true;
    case SDL_EVENT_GAMEPAD_BUTTON_DOWN:
    case SDL_EVENT_GAMEPAD_BUTTON_UP: {
      PadSlot *slot = input_pad_slot_find(e.gbutton.which);
      if (slot && e.gbutton.button < 15) input_pad_button(slot, e.gbutton.button, e.gbutton.down);
      return true;
    }
    case SDL_EVENT_GAMEPAD_ADDED: input_gamepad_open_device(e.gdevice.which); return true;
    case SDL_EVENT_GAMEPAD_REMOVED: {
      PadSlot *slot = input_pad_slot_find(e.gdevice.which);
      // The mirror of the joystick case: a raw slot is left to its own removed event.
      if (slot && !slot->raw) {
        release_held(slot);
        close_slot(slot);
      }
      return true;
    }
    default: return false;
  }
}

u8 input_stick_direction(i32 x, i32 y, i32 dead_zone) {
  // Clockwise from up, each entry covering 32 of the 256 steps of a full turn.
  static const u8 kSectors[8] = {kStickUp,   kStickUp | kStickRight,  kStickRight, kStickRight | kStickDown,
                                 kStickDown, kStickDown | kStickLeft, kStickLeft,  kStickLeft | kStickUp};
  // Squares are compared, which avoids a root. They are 64-bit because two times 32768 squared is
  // 2^31, one more than an i32 holds.
  const i64 radius = i64(dead_zone) * dead_zone;
  // A centred stick is no direction even with no dead zone at all.
  if ((x == 0 && y == 0) || i64(x) * x + i64(y) * y < radius) return 0;
  // An octant-by-octant stand-in for atan2: r runs 0..1 across a quadrant, q picks the quadrant.
  const float fx = float(x), fy = float(y);
  const float t = fabsf(0.596227f * fx * fy);
  float r = (fy * fy + t) / ((fx * fx + t) + (fy * fy + t) + 0.000001f);
  // A zero coordinate counts as positive here, so (0, -y) lands in the upper quadrant's sector.
  if ((x < 0) != (y < 0)) r = -r;
  const float q = x >= 0 && y >= 0 ? 0.0f : x < 0 ? 2.0f : 4.0f;
  // Angles run from 0 at right through 64 at down, 128 at left and 192 at up. Adding 80 is a
  // quarter turn to start at up plus half a sector, which centres each direction. (100, 100) gives
  // r = 0.5 and a = 32, and 112 / 32 = 3 is right and down; (0, -100) gives a = 192, and 272 wraps
  // to 16, sector 0, up.
  const int a = int((r + q) * 64.0f + 0.5f);
  return kSectors[((a + 80) % 256) / 32];
}

void input_pad_axis(PadSlot *slot, int axis, i16 value) {
  if (!slot) return;
  switch (axis) {
    case 0:
    case 1:
      if (axis == 0) slot->stick_x = value;
      else slot->stick_y = value;
      // An event carries one axis, so the direction is worked out from the new value and the other
      // axis's last one.
      slot->stick_dir = input_stick_direction(slot->stick_x, slot->stick_y, g_host_config.GamepadDeadzone);
      break;
    case 4:
    case 5: {
      // Hysteresis: a trigger resting near the threshold does not chatter.
      const u32 button = axis == 4 ? kPadButtonLeftTrigger : kPadButtonRightTrigger;
      // A moving trigger calls this again and again; input_pad_button ignores a state it already
      // has.
      if (value >= kTriggerPress) input_pad_button(slot, button, true);
      else if (value < kTriggerRelease) input_pad_button(slot, button, false);
      break;
    }
    default: break;
  }
}

void input_pad_button(PadSlot *slot, u32 button, bool pressed) {
  if (!slot || button >= kPadButtons) return;
  // Repeats stop here, which the toggle below relies on: it would otherwise flip the bit the wrong
  // way.
  if (((slot->held >> button) & 1) == u32(pressed)) return;
  slot->held ^= 1u << button;
  u16 command;
  if (pressed) {
    // The held bits already include this button, so the map sees the whole combination. Each
    // player has a block of kJoyButtons entries in it.
    command = config_joymap_lookup(button + kJoyButtons * slot->player, slot->held);
    slot->commands[button] = command;
  } else {
    // The command of the press: a combination keeps its meaning when its modifier goes first.
    command = slot->commands[button];
  }
  if (command == kCmdNull) return;
  // Two players of 12 buttons: index 15 is button 3 of player 2, so its bit is moved up by 12.
  if (command >= kCmdControls && command < kCmdControls + 24) {
    const u32 index = command - kCmdControls;
    set_bit(&g_gamepad_pad_two, kHostButtonPadBit[index % 12] + (index >= 12 ? 12 : 0), pressed);
  } else if (command >= kCmdControlsP3 && command < kCmdControlsP3 + 72) {
    // Six players of 12 buttons: index 30 is button 6 in word 2, which is player 5.
    const u32 index = command - kCmdControlsP3;
    u32 word = g_gamepad_pad_extra[index / 12];
    set_bit(&word, kHostButtonPadBit[index % 12], pressed);
    // While the overlay is open other commands are held back, but the pad words above go on
    // following the buttons.
    g_gamepad_pad_extra[index / 12] = u16(word);
  } else if (!g_host_overlay_open) {
    host_handle_command(command, pressed);
  }
}

void input_gesture_configure(PadGesture *g, const char *configured, const char *fallback, const char *log_name,
                             const char *key_name) {
  *g = PadGesture{};
  // Whole, however long: a cut text could name another gesture than the one written.
  const std::string text = text_ascii_lower(configured && *configured ? configured : fallback ? fallback : "");
  // The gesture was just cleared, so returning here leaves it disabled.
  if (text == "none") {
    fprintf(stderr, "[%s] pad gesture disabled ([Controller] %s = none)\n", log_name, key_name);
    return;
  }
  // Refuses a text with an unknown name (-1) and also one that names a single button, because a
  // gesture needs at least two.
  if (input_gesture_parse(text.c_str(), g, log_name, key_name) < 2) {
    fprintf(stderr, "[%s] \"%s\" is not a usable gesture; using %s\n", log_name, text.c_str(), fallback ? fallback : "");
    input_gesture_parse(text_ascii_lower(fallback ? fallback : "").c_str(), g, log_name, key_name);
  }
  g->enabled = 1;
}

// Names are joined by "+" and compared in lower case, so the caller lowers the text first. "select
// + r" sets 0x4 and 0x800 and returns 2. An empty name, as after the last "+" in "l+", is unknown
// and gives -1.
int input_gesture_parse(const char *text, PadGesture *g, const char *log_name, const char *key_name) {
  static const struct {
    const char *name;
    u16 bit;
  } kNames[] = {{"b", 0x1},     {"y", 0x2},     {"select", 0x4}, {"back", 0x4}, {"start", 0x8},
                {"up", 0x10},   {"down", 0x20}, {"left", 0x40},  {"right", 0x80}, {"a", 0x100},
                {"x", 0x200},   {"l", 0x400},   {"r", 0x800}};
  // Cleared on entry, so parsing a fallback after a refused text leaves none of the first one's
  // buttons.
  g->buttons = 0;
  g->stick_clicks = 0;
  int recognised = 0;
  bool bad = false;
  const char *p = text ? text : "";
  for (;;) {
    while (*p == ' ' || *p == '\t') p++;
    const char *start = p;
    while (*p && *p != '+' && *p != ' ' && *p != '\t') p++;
    const std::string_view name(start, size_t(p - start));
    while (*p && *p != '+') p++;  // after a blank, the rest of the name is ignored
    if (name == "l3") {
      // The stick clicks have no SNES pad bit; they go into a mask of their own, by pad button
      // number.
      g->stick_clicks |= 1u << kPadButtonL3;
      recognised++;
    } else if (name == "r3") {
      g->stick_clicks |= 1u << kPadButtonR3;
      recognised++;
    } else {
      bool found = false;
      for (const auto &k : kNames) {
        if (name != k.name) continue;
        g->buttons |= k.bit;
        recognised++;
        found = true;
        break;
      }
      if (!found) {
        fprintf(stderr, "[%s] unknown button \"%.*s\" in [Controller] %s\n", log_name, int(name.size()), name.data(),
                key_name);
        // Parsing goes on, so each unknown name gets its own message.
        bad = true;
      }
    }
    if (*p != '+') break;
    p++;
  }
  return bad ? -1 : recognised;
}

bool input_gesture_fires(PadGesture *g, u32 pad, u32 clicks) {
  if (!g->enabled) return false;
  // Extra buttons do no harm: a gesture of 0x804 also matches a pad of 0x80C.
  const bool match = (pad & g->buttons) == g->buttons && (clicks & g->stick_clicks) == g->stick_clicks;
  if (!match) {
    // Letting go of any one of its buttons arms the gesture again; while all stay down it fires on
    // the first call only.
    g->latched = 0;
    return false;
  }
  if (g->latched) return false;
  g->latched = 1;
  return true;
}

void input_reset_for_tests() {
  // Goes further than input_gamepad_reset_all: the remembered joysticks and both gestures are
  // forgotten too, and no scan follows.
  input_gamepad_close_all();
  memset(g_pad_remembered, 0, sizeof g_pad_remembered);
  g_gamepad_pad_two = 0;
  memset(g_gamepad_pad_extra, 0, sizeof g_gamepad_pad_extra);
  g_rewind_gesture = PadGesture{};
  g_launcher_gesture = PadGesture{};
}
