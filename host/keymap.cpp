/*
 * Turns key and pad presses into commands and carries those commands out. Binding text and the
 * built-in tables fill two maps, one from key id to command and one from pad button plus held
 * buttons to command; the lookups give a command id, or 0, which host_handle_command turns into
 * pad bits, flags, config changes or hook calls. Alongside, host_pad_keys_note and
 * host_pad_keys_read share g_pad_keys, so that keys used for a hotkey do not also press game
 * buttons. All of it is plain global state without locks. Both maps keep their entries in a
 * growing array linked by index, so an entry pointer holds only until the next add.
 */
#include "host/keymap.h"

#include <SDL3/SDL.h>

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/config.h"
#include "host/host_common.h"
#include "host/text.h"
#include "runtime/base/title.h"

// Each row covers the command ids first to first + count - 1. Row 0 binds keys to command 0: such
// a key is taken in the map, yet its lookup gives 0, so it does nothing.
const HostCommandRow kHostCommandRows[kHostCommandRowCount] = {
    {"Null", 0, 65535},         {"Controls", 1, 12},          {"ControlsP2", 13, 12},
    {"ControlsP3", 81, 12},     {"ControlsP4", 93, 12},       {"ControlsP5", 105, 12},
    {"ControlsP6", 117, 12},    {"ControlsP7", 129, 12},      {"ControlsP8", 141, 12},
    {"Load", 25, 20},           {"Save", 45, 20},             {"Fullscreen", 65, 1},
    {"Reset", 66, 1},           {"Pause", 67, 1},             {"PauseDimmed", 68, 1},
    {"Turbo", 69, 1},           {"WindowBigger", 70, 1},      {"WindowSmaller", 71, 1},
    {"VolumeUp", 75, 1},        {"VolumeDown", 76, 1},        {"DisplayPerf", 72, 1},
    {"ToggleRenderer", 73, 1},  {"ToggleWidescreen", 74, 1},  {"SaveStateMenu", 77, 1},
    {"Rewind", 78, 1},          {"Screenshot", 79, 1},        {"OpenLauncher", 80, 1},
    {"ToggleVSync", 153, 1},    {"ToggleFrameBlend", 154, 1}, {"ToggleRunAhead", 155, 1},
};

const u8 kHostButtonPadBit[12] = {4, 5, 6, 7, 2, 3, 8, 0, 9, 1, 10, 11};

u16 g_default_keys[kCmdCount];
HostCommandState g_host_commands;
HostCommandHooks g_host_command_hooks;

int host_command_row_find(const char *name) {
  for (int i = 0; i < kHostCommandRowCount; i++)
    if (text_equals_nocase(name, kHostCommandRows[i].name)) return i;
  return -1;
}

u16 host_key_id(u32 keycode, u16 modifiers) {
  // Example: F1 is SDL keycode 0x4000003A, so its id is 0x3A | 0x200 = 0x23A, and with Shift
  // 0xA3A. The mark keeps scancode-based keys apart from character keys with the same low bits.
  return u16((keycode & 0x1FF) | ((keycode & SDLK_SCANCODE_MASK) ? kKeyScancodeMark : 0) | modifiers);
}

void config_default_keys_reset() {
  // Key ids in command order: Up, Down, Left, Right, Select, Start, A, B, X, Y, L, R. 0x2E5 is
  // Right Shift and 0x00D is Enter.
  static const u16 kControls[12] = {0x252, 0x251, 0x250, 0x24F, 0x2E5, 0x00D, 'x', 'z', 's', 'a', 'c', 'v'};
  memset(g_default_keys, 0, sizeof g_default_keys);
  for (int i = 0; i < 12; i++) g_default_keys[kCmdControls + i] = kControls[i];
  // Only the first ten of the twenty load and save slots get a key; the others stay 0, which means
  // none.
  for (int i = 0; i < 10; i++) {
    g_default_keys[kCmdLoad + i] = u16(0x23A + i);           // F1..F10
    g_default_keys[kCmdSave + i] = u16(kKeyShift | (0x23A + i));
  }
  g_default_keys[kCmdFullscreen] = kKeyAlt | 0x00D;
  g_default_keys[kCmdReset] = kKeyCtrl | 'r';
  g_default_keys[kCmdPause] = kKeyShift | 'p';
  g_default_keys[kCmdPauseDimmed] = 'p';
  g_default_keys[kCmdTurbo] = 0x009;
  g_default_keys[kCmdVolumeUp] = 0x257;    // Keypad +
  g_default_keys[kCmdVolumeDown] = 0x256;  // Keypad -
  g_default_keys[kCmdDisplayPerf] = 'f';
  g_default_keys[kCmdToggleRenderer] = 'r';
  g_default_keys[kCmdToggleWidescreen] = kKeyAlt | 'w';
  g_default_keys[kCmdSaveStateMenu] = 0x244;  // F11
  g_default_keys[kCmdRewind] = 0x245;         // F12
}

namespace {

// The built-in table is filled before the first use, so a process that never calls the reset
// still starts from the right keys.
struct DefaultKeysInit {
  DefaultKeysInit() { config_default_keys_reset(); }
} g_default_keys_init;

// ---- Key map: 255 chains over one flat entry array with 1-based 16-bit links -----------------

constexpr int kKeyChains = 255;
constexpr u32 kKeyGrowth = 256;
// Checked only when the array is full, so the real ceiling is the next multiple of the growth
// step: at 9984 entries it still grows to 10240, and the add after that ends the program. Entry
// numbers must fit the 16-bit links, so keep this well under 65535.
constexpr u32 kKeyLimit = 10000;

// `next` is the number of the following entry plus one; 0 ends the chain. A zeroed KeyMap is
// therefore a valid empty map.
struct KeyEntry {
  u16 key;
  u16 command;
  u16 next;
};

struct KeyMap {
  u16 heads[kKeyChains];
  KeyEntry *entries;
  u32 count;
  u32 capacity;
};
KeyMap g_keymap;

// ---- Joypad map: one chain per pad button of each player ------------------------------------

constexpr u32 kJoyGrowth = 64;
// The same rule as for keys: 960 entries still grow to 1024, and a full 1024 is the end.
constexpr u32 kJoyLimit = 1000;

// `mask` holds the other buttons that must be down at the same time; 0 means the button alone is
// enough.
struct JoyEntry {
  u32 mask;
  u16 command;
  u16 next;
};

struct JoyMap {
  u16 heads[kJoyChains];
  JoyEntry *entries;
  u32 count;
  u32 capacity;
};
JoyMap g_joymap;

// Makes room for one more entry of a binding map: grows the array by `step` when it is full,
// and ends the program once it already holds more than `limit` entries.
void *grow_for_one(void *entries, size_t entry_size, u32 count, u32 *capacity, u32 step, u32 limit,
                   const char *too_many) {
  if (count < *capacity) return entries;
  if (count > limit) host_fatal_error(too_many);
  // With no array yet, realloc acts as malloc. The block may move, so the caller must store the
  // returned pointer and drop pointers into the old one.
  void *grown = realloc(entries, entry_size * (*capacity + step));
  if (!grown) host_fatal_error("realloc failure");
  *capacity += step;
  return grown;
}

// The 40 ids from kCmdLoad on are the load slots and the save slots right behind them.
bool is_slot(u16 command) { return command >= kCmdLoad && command < kCmdLoad + 40; }
bool is_overlay(u16 command) { return command == kCmdSaveStateMenu || command == kCmdRewind; }

}  // namespace

// False means nothing was bound: the id is 0, or the key already belongs to another binding, which
// stays. New entries go to the end of their chain, and a key id appears at most once in the map.
// Example: F11 is 0x244 = 580, and 580 % 255 puts it in chain 70.
bool config_keymap_add(u16 key_id, u16 command) {
  if (key_id == 0) return false;
  // Room is made before the chain is walked, because `link` may point into the array and would
  // dangle if the array moved afterwards.
  g_keymap.entries = static_cast<KeyEntry *>(grow_for_one(g_keymap.entries, sizeof(KeyEntry), g_keymap.count,
                                                          &g_keymap.capacity, kKeyGrowth, kKeyLimit, "Too many keys"));
  u16 *link = &g_keymap.heads[key_id % kKeyChains];
  while (*link) {
    KeyEntry &e = g_keymap.entries[*link - 1];
    if (e.key == key_id) {
      // The state browser and rewind keys win over slot keys, whichever came first.
      if (is_overlay(command) && is_slot(e.command)) {
        // Changed in place, so the count and the key's place in the binding order stay the same.
        e.command = command;
        return true;
      }
      // A slot key that loses to an overlay key counts as handled, so the parser prints no
      // duplicate message for it.
      return is_overlay(e.command) && is_slot(command);
    }
    link = &e.next;
  }
  g_keymap.entries[g_keymap.count] = KeyEntry{key_id, command, 0};
  *link = u16(++g_keymap.count);
  return true;
}

// With a count of 1 every key in the list is bound to the same command. With more, the key's
// position picks the command, and keys past `count` are ignored. Example: "x,None,s" with first 1
// and count 12 binds x to command 1 and s to command 3, leaving 2 without a key.
void config_keymap_parse_combo(char *text, u16 first, u16 count) {
  char *cursor = text;
  for (u32 k = 0; count == 1 || k < count; k++) {
    char *token = text_split_at(&cursor, ',');
    if (!token) break;
    u16 command = count == 1 ? first : first == 0 ? 0 : u16(first + k);
    // An empty, unbound or unknown entry still uses up its position, since k moves on; the keys
    // after it keep their commands.
    if (!*token || text_equals_nocase(token, "None") || text_equals_nocase(token, "(unbound)")) continue;
    u16 modifiers = 0;
    const char *name = token;
    // Prefixes may come in any order and may repeat; the loop strips them until the rest is the
    // bare key name.
    for (;;) {
      if (const char *r = text_skip_prefix_nocase(name, "Shift+")) modifiers |= kKeyShift, name = r;
      else if (const char *r2 = text_skip_prefix_nocase(name, "Ctrl+")) modifiers |= kKeyCtrl, name = r2;
      else if (const char *r3 = text_skip_prefix_nocase(name, "Alt+")) modifiers |= kKeyAlt, name = r3;
      else break;
    }
    SDL_Keycode key = SDL_GetKeyFromName(name);
    // Only the unmodified F7 and F8 move, and only for the seventh and eighth load slots; Shift+F7
    // or F7 on another command stays as written.
    if (config_alt_hotkey_layout() && modifiers == 0) {
      if (key == SDLK_F7 && command == kCmdLoad + 6) key = SDLK_F11;
      if (key == SDLK_F8 && command == kCmdLoad + 7) key = SDLK_F12;
    }
    // Shift with = or - on the volume commands becomes the keypad + or - key. The modifier is
    // dropped too, or the binding would ask for Shift with the keypad key. Shift must be the only
    // modifier for this to apply.
    if (modifiers == kKeyShift && ((key == SDLK_EQUALS && command == kCmdVolumeUp) ||
                                   (key == SDLK_MINUS && command == kCmdVolumeDown))) {
      key = command == kCmdVolumeUp ? SDLK_KP_PLUS : SDLK_KP_MINUS;
      modifiers = 0;
      config_note_volume_keys_migrated();
    }
    if (key == SDLK_UNKNOWN) {
      fprintf(stderr, "Unknown key: '%s'\n", name);
      continue;
    }
    if (!config_keymap_add(host_key_id(key, modifiers), command)) fprintf(stderr, "Duplicate key: '%s'\n", token);
  }
}

// Example: pressing Right Shift reports Shift as held. Counting it would turn 0x2E5 into 0xAE5,
// and the built-in Select key would never be found.
u16 config_keymap_modifiers(u32 keycode, u16 sdl_modifiers) {
  u16 modifiers = 0;
  if ((sdl_modifiers & SDL_KMOD_ALT) && keycode != SDLK_LALT && keycode != SDLK_RALT) modifiers |= kKeyAlt;
  if ((sdl_modifiers & SDL_KMOD_CTRL) && keycode != SDLK_LCTRL && keycode != SDLK_RCTRL) modifiers |= kKeyCtrl;
  if ((sdl_modifiers & SDL_KMOD_SHIFT) && keycode != SDLK_LSHIFT && keycode != SDLK_RSHIFT) modifiers |= kKeyShift;
  return modifiers;
}

u16 config_keymap_lookup(u32 keycode, u16 sdl_modifiers) {
  // Keycodes with other bits set would be cut down to another key's id: 0x478 & 0x1FF is 0x78, the
  // letter x. They are refused instead.
  if (keycode & ~u32(SDLK_SCANCODE_MASK | 0x1FF)) return 0;
  u16 id = host_key_id(keycode, config_keymap_modifiers(keycode, sdl_modifiers));
  // The modifiers must match exactly, so Shift+x does not find a binding of plain x. A result of 0
  // means either no binding or one to command 0.
  for (u16 at = g_keymap.heads[id % kKeyChains]; at; at = g_keymap.entries[at - 1].next)
    if (g_keymap.entries[at - 1].key == id) return g_keymap.entries[at - 1].command;
  return 0;
}

namespace {

// A Ctrl, Alt or Shift key: its modifier bit and SDL's state bit for that side; 0 for another key.
struct ModifierKey {
  u16 bit;
  u16 side;
};
ModifierKey modifier_key(int scancode) {
  switch (scancode) {
    case SDL_SCANCODE_LCTRL: return {kKeyCtrl, SDL_KMOD_LCTRL};
    case SDL_SCANCODE_RCTRL: return {kKeyCtrl, SDL_KMOD_RCTRL};
    case SDL_SCANCODE_LSHIFT: return {kKeyShift, SDL_KMOD_LSHIFT};
    case SDL_SCANCODE_RSHIFT: return {kKeyShift, SDL_KMOD_RSHIFT};
    case SDL_SCANCODE_LALT: return {kKeyAlt, SDL_KMOD_LALT};
    case SDL_SCANCODE_RALT: return {kKeyAlt, SDL_KMOD_RALT};
    default: return {0, 0};
  }
}
constexpr int kModifierScancodes[6] = {SDL_SCANCODE_LCTRL, SDL_SCANCODE_RCTRL, SDL_SCANCODE_LSHIFT,
                                       SDL_SCANCODE_RSHIFT, SDL_SCANCODE_LALT, SDL_SCANCODE_RALT};

// Whether some hotkey of the key map is made with this modifier.
bool keymap_uses_modifier(u16 bit) {
  for (u32 i = 0; i < g_keymap.count; i++)
    if (g_keymap.entries[i].key & bit) return true;
  return false;
}

// held_back counts the true `chord` entries and the `waiting` and `tap_until` entries above 0, so
// one key can count more than once. Change these three arrays only through the setters below, or
// the shortcut in host_pad_keys_read goes wrong.
struct PadKeys {
  bool chord[SDL_SCANCODE_COUNT];  // part of a hotkey made: not the pads' until let go
  double waiting[SDL_SCANCODE_COUNT];  // a modifier key that may begin a hotkey: down since then
  double tap_until[SDL_SCANCODE_COUNT];  // a modifier key let go while it waited: the pads' until then
  // Whether a read has already shown the tap, so a tap shorter than the gap between two reads is
  // not lost. Not part of held_back.
  bool tap_read[SDL_SCANCODE_COUNT];
  int held_back;  // entries set above, so a keyboard with none costs nothing
};
PadKeys g_pad_keys;

void set_chord(int scancode, bool held) {
  PadKeys &k = g_pad_keys;
  if (k.chord[scancode] == held) return;
  k.chord[scancode] = held;
  k.held_back += held ? 1 : -1;
}
void set_waiting(int scancode, double since) {
  PadKeys &k = g_pad_keys;
  // Moving from one time to another leaves the count alone; only a change between zero and
  // non-zero alters it.
  if ((k.waiting[scancode] > 0) == (since > 0)) {
    k.waiting[scancode] = since;
    return;
  }
  k.waiting[scancode] = since;
  k.held_back += since > 0 ? 1 : -1;
}
void set_tap(int scancode, double until) {
  PadKeys &k = g_pad_keys;
  // Every new tap has to be seen by a read of its own.
  k.tap_read[scancode] = false;
  if ((k.tap_until[scancode] > 0) == (until > 0)) {
    k.tap_until[scancode] = until;
    return;
  }
  k.tap_until[scancode] = until;
  k.held_back += until > 0 ? 1 : -1;
}

}  // namespace

void host_pad_keys_note(const SDL_Event &event, u16 command, double now) {
  if (event.type != SDL_EVENT_KEY_DOWN && event.type != SDL_EVENT_KEY_UP) return;
  const SDL_KeyboardEvent &e = event.key;
  const int sc = int(e.scancode);
  // The scancode indexes the arrays of g_pad_keys, so values outside them are dropped here.
  if (sc <= SDL_SCANCODE_UNKNOWN || sc >= SDL_SCANCODE_COUNT) return;
  PadKeys &k = g_pad_keys;
  // A time of 0 means "not waiting": every moment noted counts from a little above it.
  now = now > 0 ? now : 1e-9;
  if (!e.down) {
    set_chord(sc, false);
    if (k.waiting[sc] > 0) {
      // Let go before it made a hotkey: its button, for as long as the key was held.
      set_tap(sc, now + (now - k.waiting[sc]));
      set_waiting(sc, 0);
    }
    return;
  }
  // Zero when the key fired nothing or fired a command without modifiers. A plain game key such as
  // x therefore goes on to the steps below and ends the wait of held modifiers.
  const u16 made = command ? config_keymap_modifiers(e.key, e.mod) : 0;
  if (made) {
    // A hotkey: its key and the modifier keys held for it, on whichever side.
    set_chord(sc, true);
    for (int m : kModifierScancodes) {
      const ModifierKey mk = modifier_key(m);
      // Example: Shift+F1 made with Right Shift marks Right Shift only; Left Shift is not down and
      // stays as it is. Its wait and any running tap are dropped, so the hotkey does not press
      // Select.
      if (!(made & mk.bit) || !(e.mod & mk.side)) continue;
      set_chord(m, true);
      set_waiting(m, 0);
      set_tap(m, 0);
    }
    return;
  }
  // A repeat is not a new press: it would restart a modifier's wait, or let a letter held since
  // earlier end the wait of a modifier pressed after it.
  if (e.repeat) return;
  const ModifierKey mine = modifier_key(sc);
  if (mine.bit) {
    // A modifier that no binding uses presses its button at once, without the delay. A second
    // modifier does not end the first one's wait, so Ctrl+Shift+key can still be made.
    if (!k.chord[sc] && keymap_uses_modifier(mine.bit)) set_waiting(sc, now);
    return;
  }
  // Another key that makes no hotkey: the modifiers held with it are the game's buttons now.
  for (int m : kModifierScancodes)
    if (k.waiting[m] > 0) set_waiting(m, 0);
}

const bool *host_pad_keys_read(const bool *keys, int count, double now, bool *out) {
  PadKeys &k = g_pad_keys;
  if (!keys || !k.held_back) return keys;
  // Runs over every scancode, not just `count` of them, because `out` must be filled completely;
  // scancodes past the caller's array read as up.
  for (int i = 0; i < SDL_SCANCODE_COUNT; i++) {
    const bool down = i < count && keys[i];
    if (!down) {
      set_chord(i, false);
      set_waiting(i, 0);
    } else if (k.waiting[i] > 0 && now - k.waiting[i] >= kChordWaitSeconds) {
      set_waiting(i, 0);  // held alone long enough: no hotkey is coming
    }
    out[i] = down && !k.chord[i] && k.waiting[i] <= 0;
    // The first read always shows the tap, even when its time has passed; a later read at or after
    // tap_until ends it. Example: with an end of 10.20, a first read at 10.30 still gives a press
    // and the next one clears it.
    if (k.tap_until[i] > 0) {
      out[i] = true;
      if (k.tap_read[i] && now >= k.tap_until[i]) {
        set_tap(i, 0);
        // Worked out again from the key itself, which may have been pressed anew while the tap
        // ran.
        out[i] = down && !k.chord[i] && k.waiting[i] <= 0;
      } else {
        k.tap_read[i] = true;
      }
    }
  }
  return out;
}

void host_pad_keys_reset() { g_pad_keys = PadKeys{}; }

void config_keymap_add_defaults(const u8 *row_given) {
  // Starts at 1 because row 0 spans 65535 ids, far past the end of g_default_keys.
  for (int row = 1; row < kHostCommandRowCount; row++) {
    if (row_given && row_given[row]) continue;
    const HostCommandRow &r = kHostCommandRows[row];
    for (u32 k = 0; k < r.count; k++) {
      u16 command = u16(r.first + k);
      // The result is ignored: a key already in the map keeps its command and the built-in one
      // gives way. The exception is the overlay rule of config_keymap_add: F11 bound to a load
      // slot goes to the state browser when that row was not given.
      if (g_default_keys[command]) config_keymap_add(g_default_keys[command], command);
    }
  }
}

void config_keymap_clear() {
  free(g_keymap.entries);
  // Zeroing the count, capacity and chain heads along with the pointer lets the next add start
  // from an empty map.
  g_keymap = KeyMap{};
}

u32 config_keymap_count() { return g_keymap.count; }

int config_keymap_keys_of(u16 command, u16 *keys, int max) {
  int found = 0;
  // Walks the flat array rather than the chains, which gives binding order. `keys` may be null to
  // count only, and the result can be larger than `max`.
  for (u32 i = 0; i < g_keymap.count; i++) {
    if (g_keymap.entries[i].command != command) continue;
    if (keys && found < max) keys[found] = g_keymap.entries[i].key;
    found++;
  }
  return found;
}

// There is no duplicate check: a later binding with the same button and mask goes in front of the
// earlier one and hides it. A chain out of range is ignored without a message.
void config_joymap_add(u32 chain, u32 modifier_mask, u16 command) {
  if (chain >= u32(kJoyChains)) return;
  g_joymap.entries = static_cast<JoyEntry *>(grow_for_one(g_joymap.entries, sizeof(JoyEntry), g_joymap.count,
                                                          &g_joymap.capacity, kJoyGrowth, kJoyLimit,
                                                          "Too many joypad keys"));
  // Before the first entry with no more held buttons than this one: combinations first, and
  // among equals the newest first.
  int bits = std::popcount(modifier_mask);
  u16 *link = &g_joymap.heads[chain];
  while (*link && std::popcount(g_joymap.entries[*link - 1].mask) > bits) link = &g_joymap.entries[*link - 1].next;
  // The new entry takes over what `link` pointed to before `link` is set to it, which splices it
  // in without losing the rest of the chain.
  g_joymap.entries[g_joymap.count] = JoyEntry{modifier_mask, command, *link};
  *link = u16(++g_joymap.count);
}

u16 config_joymap_lookup(u32 chain, u32 held_mask) {
  if (chain >= u32(kJoyChains)) return 0;
  for (u16 at = g_joymap.heads[chain]; at; at = g_joymap.entries[at - 1].next) {
    const JoyEntry &e = g_joymap.entries[at - 1];
    // Every button of the mask must be held; extra ones do not matter. Example: with masks 0x30
    // and 0 in the chain, held 0x31 picks the first and held 0x10 falls through to the second. The
    // order kept by config_joymap_add makes the first match the most specific one.
    if ((e.mask & held_mask) == e.mask) return e.command;
  }
  return 0;
}

void config_joymap_fill_defaults() {
  // Entry k is the pad button for the player's command k, in the order Up to R.
  static const u8 kButtons[12] = {11, 12, 13, 14, 4, 6, 1, 0, 3, 2, 9, 10};
  u32 given = config_controls_given_mask();
  for (int p = 0; p < g_player_count && p < 8; p++) {
    if (given & (1u << p)) continue;
    // Players 1 and 2 start at ids 1 and 13, while the later blocks start at 81: p = 2 gives 81
    // and p = 7 gives 141. Player 3's Up is thus chain 11 + 34 = 45 with command 81.
    int first = p == 0 ? 1 : p == 1 ? 13 : 12 * p + 57;
    for (int k = 0; k < 12; k++) config_joymap_add(u32(kButtons[k] + kJoyButtons * p), 0, u16(first + k));
  }
}

void config_joymap_clear() {
  free(g_joymap.entries);
  g_joymap = JoyMap{};
}

u32 config_joymap_count() { return g_joymap.count; }

int config_joymap_bindings_of(u16 command, int player, u8 *buttons, u32 *masks, int max) {
  if (player < 0 || player >= 8) return 0;
  int found = 0;
  for (int button = 0; button < kJoyButtons; button++) {
    // Bindings on the same button come out in chain order: those with the most held buttons first,
    // then the newest.
    for (u16 at = g_joymap.heads[button + kJoyButtons * player]; at; at = g_joymap.entries[at - 1].next) {
      const JoyEntry &e = g_joymap.entries[at - 1];
      if (e.command != command) continue;
      if (found < max) {
        if (buttons) buttons[found] = u8(button);
        if (masks) masks[found] = e.mask;
      }
      found++;
    }
  }
  return found;
}

// ---- Commands --------------------------------------------------------------------------------

int host_command_player(u32 command) {
  if (command >= kCmdControls && command < kCmdControls + 12) return 0;
  if (command >= kCmdControlsP2 && command < kCmdControlsP2 + 12) return 1;
  if (command < kCmdControlsP3 || command >= kCmdControlsP3 + 72) return -1;
  // Example: command 95 gives (95 - 81) / 12 + 2 = 3, the fourth player.
  return int(command - kCmdControlsP3) / 12 + 2;
}

namespace {

template <typename F, typename... A>
void call_hook(F hook, A... args) {
  if (hook) hook(args...);
}

void set_pad_bit(u32 *word, int bit, bool pressed) {
  if (pressed) *word |= 1u << bit;
  else *word &= ~(1u << bit);
}

void toggle_fullscreen() {
  HostCommandState &s = g_host_commands;
  // The window itself is asked when there is one, since its state can change without this command;
  // the stored flag serves only when there is none.
  bool was = g_host_window ? (SDL_GetWindowFlags(g_host_window) & SDL_WINDOW_FULLSCREEN) != 0 : s.window_fullscreen;
  s.window_fullscreen = !was;
  if (g_host_window) SDL_SetWindowFullscreen(g_host_window, s.window_fullscreen != 0);
  s.cursor_hidden = !s.cursor_hidden;
  if (SDL_WasInit(SDL_INIT_VIDEO)) {
    if (s.cursor_hidden) SDL_HideCursor();
    else SDL_ShowCursor();
  }
  g_host_config.Fullscreen = s.window_fullscreen;
  g_config_dirty = 1;
}

}  // namespace

// The pad buttons and turbo come first because they follow both press and release. Everything
// after the `pressed` check acts once per press event, and ids without a case do nothing.
void host_handle_command(u32 command, bool pressed) {
  HostCommandState &s = g_host_commands;
  const HostCommandHooks &h = g_host_command_hooks;
  HostConfig &c = g_host_config;
  if (command >= kCmdControls && command < kCmdControls + 24) {
    u32 index = command - kCmdControls;
    // Example: command 13, player 2's Up, has index 12, so its bit is 4 + 12 = 16 of the shared
    // word.
    set_pad_bit(&s.keyboard_pad, kHostButtonPadBit[index % 12] + (index >= 12 ? 12 : 0), pressed);
    return;
  }
  if (command >= kCmdControlsP3 && command < kCmdControlsP3 + 72) {
    // set_pad_bit works on 32 bits, so the 16-bit word goes through a copy; with pad bits 0 to 11
    // nothing is lost on the way back.
    u32 word = s.keyboard_pad_extra[host_command_player(command) - 2];
    set_pad_bit(&word, kHostButtonPadBit[(command - kCmdControlsP3) % 12], pressed);
    s.keyboard_pad_extra[host_command_player(command) - 2] = u16(word);
    return;
  }
  if (command == kCmdTurbo) {
    s.turbo = pressed;
    return;
  }
  if (!pressed) return;
  if (command >= kCmdLoad && command < kCmdLoad + 20) {
    // A load that did not happen leaves the machine as it was: nothing to flush or restart.
    if (h.state_slot && h.state_slot(2, int(command - kCmdLoad))) call_hook(h.state_replaced);
    return;
  }
  if (command >= kCmdSave && command < kCmdSave + 20) {
    call_hook(h.state_slot, 1, int(command - kCmdSave));
    return;
  }
  switch (command) {
    case kCmdFullscreen: toggle_fullscreen(); break;
    case kCmdReset: call_hook(h.console_reset); break;
    case kCmdPause: s.paused = !s.paused; break;
    case kCmdPauseDimmed:
      s.paused = !s.paused;
      // Only on entering the pause; the press that resumes does not call the hook.
      if (s.paused) call_hook(h.pause_dimmed);
      break;
    case kCmdWindowBigger: call_hook(h.window_scale_step, 1); break;
    case kCmdWindowSmaller: call_hook(h.window_scale_step, -1); break;
    case kCmdDisplayPerf: call_hook(h.toggle_fps); break;
    case kCmdToggleRenderer:
      // The output geometry hands it to the PPU before the next picture.
      c.NewRenderer = !c.NewRenderer;
      printf("New renderer = %x\n", unsigned(c.NewRenderer));
      break;
    case kCmdToggleWidescreen:
      printf("Widescreen is a per-title presentation setting; see the launcher's Mods page.\n");
      break;
    case kCmdVolumeUp: call_hook(h.volume_step, 1); break;
    case kCmdVolumeDown: call_hook(h.volume_step, -1); break;
    // This and the rewind and launcher cases only raise a flag; the work itself is left to the
    // frame loop.
    case kCmdSaveStateMenu: s.browser_request = 1; break;
    case kCmdRewind: s.rewind_request = 1; break;
    case kCmdScreenshot: call_hook(h.screenshot_request); break;
    case kCmdOpenLauncher:
      if (g_host_descriptor && g_host_descriptor->ingame_launcher) s.launcher_request = 1;
      break;
    case kCmdToggleVSync:
      // Any non-zero mode turns into 0, and 0 turns into 1.
      c.VSync = c.VSync == 0;
      g_config_dirty = 1;
      call_hook(h.vsync_changed);
      break;
    case kCmdToggleFrameBlend:
      c.FrameBlend = !c.FrameBlend;
      g_config_dirty = 1;
      call_hook(h.apply_frame_blend);
      break;
    case kCmdToggleRunAhead:
      // Each press adds one frame and never wraps back to 0. The sum is tested in 64 bits so the
      // largest value cannot overflow: 0x7FFFFFFF stays as it is, and a negative setting such as
      // -5 becomes 0.
      c.RunAhead = i32(i64(c.RunAhead) + 1 < 0 ? 0 : i64(c.RunAhead) + 1 > 0x7FFFFFFF ? 0x7FFFFFFF : c.RunAhead + 1);
      g_config_dirty = 1;
      call_hook(h.runahead_set_frames, int(c.RunAhead));
      break;
    default: break;
  }
}
