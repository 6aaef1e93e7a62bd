/*
 * Tests the path from a key or pad button to a command and on to what the command changes. Key
 * names become 16-bit ids, config text lays the player's bindings over the built-in table, and
 * lookups turn an SDL keycode with its modifiers, or a pad button with the other buttons held,
 * into a command number. The later tests feed such numbers to host_handle_command and watch the
 * shared command state, the config values and the hooks. One group replays timed key presses to
 * check which keys the pads may see while a hotkey is being made. The tables and states are
 * globals, so tests that run several scenes reset them between scenes.
 */
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "host/config.h"
#include "host/keymap.h"
#include "host/video.h"
#include "host_test_util.h"
#include "platform/platform.h"
#include "runtime/base/title.h"
#include "support/test_sdl.h"

namespace {

using KeyMap = HostTest;

// Takes the same two steps as a binding in text form: SDL turns the name into a keycode, then
// host_key_id packs it with the modifiers. "F1" with Shift gives 0xA3A, which is F1's own 0x23A
// plus 0x800.
u16 id_of(const char *name, u16 mods = 0) { return host_key_id(SDL_GetKeyFromName(name), mods); }

// An id holds the key in its low bits, a mark of 0x200 when the key is known by scancode and not
// by character, and one bit for each modifier: 0x400 Alt, 0x800 Shift, 0x1000 Ctrl. Up has
// scancode 82 (0x52) and so becomes 0x252, while r with Ctrl is 0x72 plus 0x1000. Changing this
// layout changes the numbers here and in the built-in table together.
TEST_F(KeyMap, KeyIdsFromNames) {
  struct Case {
    const char *name;
    u16 mods;
    u16 id;
  } cases[] = {
      {"Up", 0, 0x252},         {"Right Shift", 0, 0x2E5},  {"Return", 0, 0x00D},
      {"F1", 0, 0x23A},         {"F1", kKeyShift, 0xA3A},   {"Return", kKeyAlt, 0x40D},
      {"r", kKeyCtrl, 0x1072},  {"Keypad +", 0, 0x257},     {"Keypad -", 0, 0x256},
      {"F11", 0, 0x244},        {"F12", 0, 0x245},          {"w", kKeyAlt, 0x477},
      {"l", kKeyCtrl, 0x106C},  {"F7", 0, 0x240},           {"F8", 0, 0x241},
  };
  for (const Case &c : cases) EXPECT_EQ(id_of(c.name, c.mods), c.id) << c.name;
  // The built-in table holds the same ids.
  EXPECT_EQ(g_default_keys[kCmdControls], 0x252);
  EXPECT_EQ(g_default_keys[kCmdControls + 4], 0x2E5);
  EXPECT_EQ(g_default_keys[kCmdControls + 5], 0x00D);
  EXPECT_EQ(g_default_keys[kCmdLoad], 0x23A);
  // The built-in Load keys F1 to F10 fill slots 0 to 9, so the eleventh slot starts without a key.
  EXPECT_EQ(g_default_keys[kCmdLoad + 10], 0);
  EXPECT_EQ(g_default_keys[kCmdSave], 0xA3A);
  EXPECT_EQ(g_default_keys[kCmdFullscreen], 0x40D);
  EXPECT_EQ(g_default_keys[kCmdReset], 0x1072);
  EXPECT_EQ(g_default_keys[kCmdVolumeUp], 0x257);
  EXPECT_EQ(g_default_keys[kCmdVolumeDown], 0x256);
  EXPECT_EQ(g_default_keys[kCmdSaveStateMenu], 0x244);
  EXPECT_EQ(g_default_keys[kCmdRewind], 0x245);
  EXPECT_EQ(g_default_keys[kCmdToggleWidescreen], 0x477);
  EXPECT_EQ(g_default_keys[kCmdOpenLauncher], 0);
  EXPECT_EQ(g_default_keys[kCmdWindowBigger], 0);
  config_enable_launcher_hotkey();
  // The launcher's hotkey is absent from the table until it is enabled, which is why the check for
  // 0 above has to come before the call.
  EXPECT_EQ(g_default_keys[kCmdOpenLauncher], 0x106C);
  config_use_alt_hotkey_layout();
  // The alternate layout trades places: the seventh and eighth Load slots move from F7 and F8 to
  // F11 and F12, and the state menu and rewind take F7 and F8.
  EXPECT_EQ(g_default_keys[kCmdLoad + 6], 0x244);
  EXPECT_EQ(g_default_keys[kCmdLoad + 7], 0x245);
  EXPECT_EQ(g_default_keys[kCmdSaveStateMenu], 0x240);
  EXPECT_EQ(g_default_keys[kCmdRewind], 0x241);
}

// Row names match whatever their case but must match whole: the trailing space in "Controls " is
// enough to miss, and a miss is -1 because 0 is the valid row "null".
TEST_F(KeyMap, CommandTable) {
  ASSERT_EQ(host_command_row_find("null"), 0);
  EXPECT_EQ(host_command_row_find("TOGGLERUNAHEAD"), 29);
  EXPECT_EQ(host_command_row_find("Controls "), -1);
  // Rows cover every command id 1..155 exactly once.
  std::vector<int> seen(kCmdCount, 0);
  // Starts at 1 because row 0 is "null". A gap in the rows leaves a count of 0 and an overlap
  // gives 2, so a new command has to extend exactly one row or shift the ones after it.
  for (int row = 1; row < kHostCommandRowCount; row++)
    for (int k = 0; k < kHostCommandRows[row].count; k++) seen[kHostCommandRows[row].first + k]++;
  for (int id = 1; id < kCmdCount; id++) EXPECT_EQ(seen[id], 1) << id;
  EXPECT_EQ(host_command_player(1), 0);
  EXPECT_EQ(host_command_player(12), 0);
  EXPECT_EQ(host_command_player(13), 1);
  EXPECT_EQ(host_command_player(24), 1);
  EXPECT_EQ(host_command_player(0), -1);
  EXPECT_EQ(host_command_player(25), -1);
  // Players 1 and 2 own ids 1 to 24, and players 3 to 8 continue at 81 with twelve ids each, up to
  // 152. The ids between belong to other commands and have no player.
  EXPECT_EQ(host_command_player(81), 2);
  EXPECT_EQ(host_command_player(92), 2);
  EXPECT_EQ(host_command_player(93), 3);
  EXPECT_EQ(host_command_player(152), 7);
  EXPECT_EQ(host_command_player(80), -1);
  EXPECT_EQ(host_command_player(153), -1);
}

// Each case is a [KeyMap] section, the messages it must print and a few ids to look up afterwards.
// Naming a command replaces its whole built-in list, so "Load = F1,F2" also frees F3, while
// Shift+F3 still saves. Two bindings from the file on one key keep the first and print a message,
// but a clash with a built-in key is silent. None, (UNBOUND) and an empty entry each use up a
// slot, so in "None, (UNBOUND), , F9" the F9 is Load slot 3, counted from 0.
TEST_F(KeyMap, BindingPrecedenceAndMessages) {
  struct Case {
    const char *keymap;
    const char *messages;
    std::vector<std::pair<u16, u16>> expect;  // key id -> command (0 = unbound)
  } cases[] = {
      // Two slots named: F3..F10 lose their built-in Load bindings.
      {"Load = F1,F2", "", {{0x23A, 25}, {0x23B, 26}, {0x23C, 0}, {0x243, 0}, {0xA3C, 47}}},
      // The file's p for Pause blocks PauseDimmed's built-in p silently; Shift+p is Pause's own built-in, gone.
      {"Pause = p", "", {{'p', kCmdPause}, {kKeyShift | 'p', 0}}},
      // Slot keys yield to the state browser and rewind keys, in either order.
      {"Load = F11", "", {{0x244, kCmdSaveStateMenu}}},
      {"SaveStateMenu = F5", "", {{0x23E, kCmdSaveStateMenu}, {0x244, 0}}},
      {"Rewind = F1\nLoad = F1", "", {{0x23A, kCmdRewind}}},
      {"Reset = Ctrl+q\nPause = Ctrl+q", "Duplicate key: 'Ctrl+q'\n", {{kKeyCtrl | 'q', kCmdReset}}},
      {"Reset = Ctrl+Bogus, Tab", "Unknown key: 'Bogus'\n", {{'\t', kCmdReset}}},
      {"Pause = ctrl+ALT+x\nReset = Alt+Ctrl+Shift+x", "",
       {{kKeyCtrl | kKeyAlt | 'x', kCmdPause}, {kKeyCtrl | kKeyAlt | kKeyShift | 'x', kCmdReset}}},
      {"Load = None, (UNBOUND), , F9", "", {{0x242, kCmdLoad + 3}, {0x23A, 0}}},
      {"Null = F1, Tab\nTurbo = Tab", "Duplicate key: 'Tab'\n", {{0x23A, 0}, {'\t', 0}}},
      {"Turbo = Left Shift", "", {{0x2E1, kCmdTurbo}}},
      {"Fullscreen =", "", {{0x40D, 0}}},
      // Formerly written volume keys move to the keypad.
      {"VolumeUp = Shift+=\nVolumeDown = Shift+-", "", {{0x257, kCmdVolumeUp}, {0x256, kCmdVolumeDown}}},
      {"VolumeUp = Ctrl+=", "", {{kKeyCtrl | '=', kCmdVolumeUp}, {0x257, 0}}},
  };
  for (const Case &c : cases) {
    // Puts the built-in bindings back, since a case expects only its own text laid over them and
    // not the bindings of the case before.
    config_reset_for_tests();
    std::string err = read_config(std::string("[KeyMap]\n") + c.keymap + "\n");
    SCOPED_TRACE(c.keymap);
    EXPECT_EQ(err, c.messages);
    for (auto [id, command] : c.expect) {
      // Undoes host_key_id, because the lookup takes what an SDL event carries. For 0xA3A the low
      // nine bits give 0x3A, the mark adds SDLK_SCANCODE_MASK, and the Shift bit becomes
      // SDL_KMOD_LSHIFT: the F1 key with the left Shift held.
      u32 keycode = (id & 0x1FF) | ((id & kKeyScancodeMark) ? SDLK_SCANCODE_MASK : 0);
      u16 mods = ((id & kKeyAlt) ? SDL_KMOD_LALT : 0) | ((id & kKeyCtrl) ? SDL_KMOD_LCTRL : 0) |
                 ((id & kKeyShift) ? SDL_KMOD_LSHIFT : 0);
      EXPECT_EQ(config_keymap_lookup(keycode, mods), command) << std::hex << id;
    }
  }
  // Reads one old volume key by itself, so that the migration is reported even when only one of
  // the pair was in the old form.
  config_reset_for_tests();
  read_config("[KeyMap]\nVolumeUp = Shift+=\n");
  EXPECT_TRUE(config_volume_keys_migrated());
}

// The layout also applies to a list the player wrote. The file names F7 and F8 for the last two
// slots, yet those slots answer to F11 and F12, and F7 and F8 keep the state menu and rewind.
TEST_F(KeyMap, AlternateLayoutMovesSlotKeys) {
  config_use_alt_hotkey_layout();
  read_config("[KeyMap]\nLoad = F1, F2, F3, F4, F5, F6, F7, F8\n");
  EXPECT_EQ(config_keymap_lookup(SDLK_F11, 0), kCmdLoad + 6);
  EXPECT_EQ(config_keymap_lookup(SDLK_F12, 0), kCmdLoad + 7);
  EXPECT_EQ(config_keymap_lookup(SDLK_F7, 0), kCmdSaveStateMenu);
  EXPECT_EQ(config_keymap_lookup(SDLK_F8, 0), kCmdRewind);
}

// When the key looked up is itself a modifier, its own kind is dropped from the modifiers, on both
// sides: Right Ctrl is found even with both Ctrl bits set. Without that, a modifier bound alone
// would never match, as SDL reports its own bit with the press. For other keys left and right
// count alike, and Caps Lock and Num Lock are ignored.
TEST_F(KeyMap, LookupModifiers) {
  read_config("[KeyMap]\nTurbo = Left Shift\nPause = Right Ctrl\nReset = Left Alt\n");
  EXPECT_EQ(config_keymap_lookup(SDLK_LSHIFT, SDL_KMOD_LSHIFT), kCmdTurbo);
  EXPECT_EQ(config_keymap_lookup(SDLK_RCTRL, SDL_KMOD_RCTRL | SDL_KMOD_LCTRL), kCmdPause);
  EXPECT_EQ(config_keymap_lookup(SDLK_LALT, SDL_KMOD_RALT), kCmdReset);
  EXPECT_EQ(config_keymap_lookup(SDLK_LSHIFT, SDL_KMOD_LCTRL), 0);  // Ctrl still counts on a Shift key
  EXPECT_EQ(config_keymap_lookup(SDLK_RETURN, SDL_KMOD_RALT), kCmdFullscreen);
  EXPECT_EQ(config_keymap_lookup(SDLK_RETURN, SDL_KMOD_RALT | SDL_KMOD_CAPS | SDL_KMOD_NUM), kCmdFullscreen);
  EXPECT_EQ(config_keymap_lookup(SDLK_RETURN, 0), kCmdControls + 5);
  // Keycodes beyond what an id can hold have no command.
  EXPECT_EQ(config_keymap_lookup(0x10000 | 0x0D, 0), 0);
  // Cut down to its low bits, this keycode would pass for Return (0x0D) and press player 1's
  // Start, so it has to be refused before it is packed into an id.
  EXPECT_EQ(config_keymap_lookup(SDLK_EXTENDED_MASK | 0x0D, 0), 0);
}

// The keyboard as the pads read it while hotkeys are made: a player's keys pressed and let go
// at given moments, and what the pads see of some keys at others.
struct PadKeysPlay {
  // What the keyboard really holds, as the pad reader is given it. A scene may change it directly,
  // without key(), to stand for a change that no event announced.
  bool keys[SDL_SCANCODE_COUNT] = {};
  // Room for host_pad_keys_read to build its filtered copy in; results are read through the
  // pointer it returns.
  bool seen[SDL_SCANCODE_COUNT] = {};
  SDL_Keymod mod = SDL_KMOD_NONE;

  // Plays one press or release in the order a real one has: the held keys and modifiers change
  // first, then the event is noted together with the command the key map finds for it. A
  // modifier's own press therefore already carries its own bit, as with SDL.
  void key(double at, SDL_Scancode code, bool down) {
    static const struct {
      SDL_Scancode code;
      SDL_Keymod mod;
    } kMods[] = {{SDL_SCANCODE_LSHIFT, SDL_KMOD_LSHIFT}, {SDL_SCANCODE_RSHIFT, SDL_KMOD_RSHIFT},
                 {SDL_SCANCODE_LCTRL, SDL_KMOD_LCTRL},   {SDL_SCANCODE_RCTRL, SDL_KMOD_RCTRL},
                 {SDL_SCANCODE_LALT, SDL_KMOD_LALT},     {SDL_SCANCODE_RALT, SDL_KMOD_RALT}};
    keys[code] = down;
    for (const auto &m : kMods)
      if (m.code == code) mod = SDL_Keymod(down ? (mod | m.mod) : (mod & ~m.mod));
    SDL_Event e{};
    e.type = down ? SDL_EVENT_KEY_DOWN : SDL_EVENT_KEY_UP;
    e.key.scancode = code;
    // Asks for the key without modifiers, so that a letter pressed with Shift keeps its plain
    // keycode and the Shift is told by the modifier bits alone.
    e.key.key = SDL_GetKeyFromScancode(code, SDL_KMOD_NONE, false);
    e.key.mod = mod;
    e.key.down = down;
    host_pad_keys_note(e, config_keymap_lookup(e.key.key, e.key.mod), at);
  }
  // Which of `codes` the pads see at that moment, as a string of 0 and 1.
  std::string read(double at, std::initializer_list<SDL_Scancode> codes) {
    // The moment is passed in and not taken from a clock, so a scene can step to either side of
    // the wait without sleeping.
    const bool *now = host_pad_keys_read(keys, SDL_SCANCODE_COUNT, at, seen);
    std::string out;
    for (SDL_Scancode c : codes) out += now[c] ? '1' : '0';
    return out;
  }
};

// A modifier that could begin a hotkey is held back from the pads for kChordWaitSeconds. A hotkey
// made in that time keeps its keys hidden until each is let go; if none is made, the modifier
// becomes a button when the time is up, or sooner if another key shows that no hotkey is coming.
// The waiting state lives in the host and not in PadKeysPlay, so each scene resets it before its
// times start again at 10.0.
TEST_F(KeyMap, AHotkeysKeysPressNoGameButtonAndAModifierAloneStillDoes) {
  read_config("");  // the built-in keys: Right Shift is Select, Shift+F1 saves slot 1, Alt+Return, Ctrl+r
  constexpr SDL_Scancode kRShift = SDL_SCANCODE_RSHIFT, kLShift = SDL_SCANCODE_LSHIFT, kF1 = SDL_SCANCODE_F1;
  constexpr double kWait = kChordWaitSeconds;
  {
    SCOPED_TRACE("saving with the right Shift presses no Select, before, during or after");
    host_pad_keys_reset();
    PadKeysPlay p;
    p.key(10.0, kRShift, true);
    EXPECT_EQ(p.read(10.0, {kRShift}), "0");
    EXPECT_EQ(p.read(10.0 + kWait / 2, {kRShift}), "0");
    p.key(10.0 + kWait / 2, kF1, true);
    EXPECT_EQ(p.read(10.0 + kWait, {kRShift, kF1}), "00");
    EXPECT_EQ(p.read(12.0, {kRShift, kF1}), "00") << "held on after the hotkey";
    p.key(12.0, kF1, false);
    EXPECT_EQ(p.read(12.1, {kRShift}), "0") << "the F1 let go, the Shift still held";
    // Letting go of a Shift that was spent on a hotkey must not count as a quick tap, or saving
    // would press Select afterwards.
    p.key(12.2, kRShift, false);
    EXPECT_EQ(p.read(12.2, {kRShift}), "0");
    // Held again alone, it is Select once the moment has passed.
    p.key(13.0, kRShift, true);
    EXPECT_EQ(p.read(13.0 + kWait, {kRShift}), "1");
  }
  {
    SCOPED_TRACE("the left Shift alike, and both at once");
    host_pad_keys_reset();
    PadKeysPlay p;
    p.key(10.0, kLShift, true);
    p.key(10.01, kRShift, true);
    p.key(10.02, kF1, true);
    EXPECT_EQ(p.read(11.0, {kLShift, kRShift, kF1}), "000");
  }
  {
    SCOPED_TRACE("the right Shift held alone is Select, a moment late");
    host_pad_keys_reset();
    PadKeysPlay p;
    p.key(10.0, kRShift, true);
    EXPECT_EQ(p.read(10.0 + kWait * 0.9, {kRShift}), "0");
    EXPECT_EQ(p.read(10.0 + kWait, {kRShift}), "1");
    EXPECT_EQ(p.read(11.0, {kRShift}), "1");
    p.key(11.0, kRShift, false);
    EXPECT_EQ(p.read(11.0, {kRShift}), "0");
  }
  {
    SCOPED_TRACE("a quick tap of the right Shift is still Select, for as long as it was held");
    host_pad_keys_reset();
    PadKeysPlay p;
    p.key(10.0, kRShift, true);
    p.key(10.1, kRShift, false);
    // The tap was over before the pads were shown it, so it is played back from the release for as
    // long as it lasted: held from 10.0 to 10.1, seen from 10.1 until about 10.2.
    EXPECT_EQ(p.read(10.1, {kRShift}), "1");
    EXPECT_EQ(p.read(10.15, {kRShift}), "1");
    EXPECT_EQ(p.read(10.25, {kRShift}), "0");
    // Read only after its time: still seen once.
    p.key(11.0, kRShift, true);
    p.key(11.01, kRShift, false);
    // Played back, this tap would end near 11.02, before the first read. It is kept for one read
    // all the same, so a slow picture does not lose the press.
    EXPECT_EQ(p.read(11.5, {kRShift}), "1");
    EXPECT_EQ(p.read(11.52, {kRShift}), "0");
  }
  {
    SCOPED_TRACE("another key that makes no hotkey makes the Shift Select at once");
    host_pad_keys_reset();
    PadKeysPlay p;
    p.key(10.0, kRShift, true);
    // Shift with Right has no command, so the wait ends here and both keys count at the same
    // moment.
    p.key(10.05, SDL_SCANCODE_RIGHT, true);
    EXPECT_EQ(p.read(10.05, {kRShift, SDL_SCANCODE_RIGHT}), "11");
  }
  {
    SCOPED_TRACE("Alt+Return: neither key is a button until let go");
    host_pad_keys_reset();
    PadKeysPlay p;
    p.key(10.0, SDL_SCANCODE_LALT, true);
    p.key(10.01, SDL_SCANCODE_RETURN, true);
    EXPECT_EQ(p.read(11.0, {SDL_SCANCODE_LALT, SDL_SCANCODE_RETURN}), "00");
    // Releasing the Alt frees only the Alt. Return was part of the hotkey too and stays hidden
    // until its own release, otherwise leaving fullscreen would press Start.
    p.key(11.0, SDL_SCANCODE_LALT, false);
    EXPECT_EQ(p.read(11.5, {SDL_SCANCODE_RETURN}), "0") << "Return still held from the hotkey";
    p.key(11.6, SDL_SCANCODE_RETURN, false);
    p.key(12.0, SDL_SCANCODE_RETURN, true);
    EXPECT_EQ(p.read(12.0, {SDL_SCANCODE_RETURN}), "1") << "pressed anew it is Start";
  }
  {
    SCOPED_TRACE("a chord's keys let go while the window did not hear it are free once up");
    host_pad_keys_reset();
    PadKeysPlay p;
    p.key(10.0, kRShift, true);
    p.key(10.01, kF1, true);
    p.keys[kRShift] = p.keys[kF1] = false;  // released elsewhere (another window had the keyboard)
    // This read finds both keys up and forgets the hotkey. It has to run before the key goes down
    // again, as no release event will come to clear it.
    EXPECT_EQ(p.read(11.0, {kRShift, kF1}), "00");
    p.keys[kRShift] = true;                 // and pressed again with no event heard
    EXPECT_EQ(p.read(11.1, {kRShift}), "1");
  }
  // A modifier no hotkey is made with is the game's at once.
  config_keymap_clear();
  // With Shift+F1 as the only binding left, no hotkey begins with Ctrl or Alt, so holding those
  // two back would only add delay.
  ASSERT_TRUE(config_keymap_add(host_key_id(SDLK_F1, kKeyShift), kCmdSave));
  host_pad_keys_reset();
  PadKeysPlay p;
  p.key(10.0, SDL_SCANCODE_LCTRL, true);
  p.key(10.0, SDL_SCANCODE_RALT, true);
  EXPECT_EQ(p.read(10.0, {SDL_SCANCODE_LCTRL, SDL_SCANCODE_RALT}), "11");
  host_pad_keys_reset();
}

// A binding is a button, the set of other buttons that must be held, and a command. Extra held
// buttons do not prevent a match, and the binding asking for more held buttons wins: with bits 2,
// 4 and 9 down, Reset (4 and 9) beats Pause (9), although Pause was added later. Age decides
// between bindings that ask for the same set.
TEST_F(KeyMap, JoypadOrderCombinationsFirstNewestFirst) {
  config_joymap_add(6, 0, 6);
  config_joymap_add(6, 1u << 4, kCmdFullscreen);
  config_joymap_add(6, (1u << 4) | (1u << 9), kCmdReset);
  config_joymap_add(6, 1u << 9, kCmdPause);
  EXPECT_EQ(config_joymap_lookup(6, 0), 6);
  EXPECT_EQ(config_joymap_lookup(6, 1u << 4), kCmdFullscreen);
  EXPECT_EQ(config_joymap_lookup(6, (1u << 4) | (1u << 9) | (1u << 2)), kCmdReset);
  EXPECT_EQ(config_joymap_lookup(6, 1u << 9), kCmdPause);
  config_joymap_add(6, 0, 7);  // a duplicate press binding: the newest answers
  EXPECT_EQ(config_joymap_lookup(6, 0), 7);
  EXPECT_EQ(config_joymap_lookup(5, 0), 0);
  EXPECT_EQ(config_joymap_lookup(kJoyChains, 0), 0);
  config_joymap_add(kJoyChains, 0, 1);  // out of range: ignored
  // Five, because the second plain binding of button 6 was stored beside the first and not over
  // it, and the one out of range was not stored.
  EXPECT_EQ(config_joymap_count(), 5u);
}

TEST_F(KeyMap, JoypadDefaultsPerPlayer) {
  config_set_player_count(8);
  config_joymap_fill_defaults();
  // Listed in the order of the twelve Controls commands, so entry k belongs to a player's command
  // first + k.
  const u8 buttons[12] = {11, 12, 13, 14, 4, 6, 1, 0, 3, 2, 9, 10};
  for (int p = 0; p < 8; p++) {
    // The first command of each player: 1, then 13, then 12 * p + 57, which is 81 for p = 2 and
    // 141 for p = 7. Buttons are simpler, as each player's block starts kJoyButtons after the
    // last.
    int first = p == 0 ? 1 : p == 1 ? 13 : 12 * p + 57;
    for (int k = 0; k < 12; k++) EXPECT_EQ(config_joymap_lookup(buttons[k] + kJoyButtons * p, 0), first + k);
  }
  EXPECT_EQ(config_joymap_count(), 96u);
}

// The limits end the process, so each runs in a child and this process keeps its own tables. The
// threadsafe style starts the program afresh for that child. Exit code 3 means a key was refused
// before the limit and 4 that the limit let one more through; only code 1 with the message passes.
// The pad bindings are spread over all chains, which shows that 1024 is their total and not a
// limit for one chain.
TEST_F(KeyMap, MapLimitsEndTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        host_fatal_error_set_box(false);
        for (u32 i = 1; i <= 10240; i++)
          if (!config_keymap_add(u16(i), 1)) exit(3);
        fprintf(stderr, "10240 bound\n");
        config_keymap_add(u16(10241), 1);
        exit(4);
      },
      testing::ExitedWithCode(1), "Error: Too many keys");
  EXPECT_EXIT(
      {
        host_fatal_error_set_box(false);
        for (u32 i = 0; i < 1024; i++) config_joymap_add(i % kJoyChains, 0, 1);
        fprintf(stderr, "1024 bound\n");
        config_joymap_add(0, 0, 1);
        exit(4);
      },
      testing::ExitedWithCode(1), "Error: Too many joypad keys");
}

struct HookLog {
  std::vector<std::string> calls;
};
// The hooks are lambdas without captures, so they reach the log through this global.
HookLog g_log;

// Runs in one sequence on shared state, so each expectation builds on the commands before it. Pad
// buttons and Turbo follow both press and release; the other commands act on the press.
TEST_F(KeyMap, CommandsChangeStateAndCallTheirParts) {
  g_log = HookLog{};
  g_host_command_hooks.state_slot = [](int mode, int slot) {
    g_log.calls.push_back("slot " + std::to_string(mode) + " " + std::to_string(slot));
    return slot != 9;  // slot 9 stands for a load that fails
  };
  g_host_command_hooks.state_replaced = [] { g_log.calls.push_back("replaced"); };
  g_host_command_hooks.console_reset = [] { g_log.calls.push_back("reset"); };
  g_host_command_hooks.window_scale_step = [](int s) { g_log.calls.push_back("scale " + std::to_string(s)); };
  g_host_command_hooks.volume_step = [](int s) { g_log.calls.push_back("volume " + std::to_string(s)); };
  g_host_command_hooks.runahead_set_frames = [](int f) { g_log.calls.push_back("runahead " + std::to_string(f)); };
  g_host_command_hooks.pause_dimmed = [] { g_log.calls.push_back("dim"); };
  // A reference, so every later check sees the live state.
  HostCommandState &s = g_host_commands;

  host_handle_command(kCmdControls, true);        // P1 Up -> bit 4
  host_handle_command(kCmdControls + 6, true);    // P1 A -> bit 8
  host_handle_command(kCmdControlsP2 + 7, true);  // P2 B -> bit 12
  // Players 1 and 2 share this word, twelve bits each. The bit is not the command's offset: Up is
  // offset 0 but bit 4, A is offset 6 but bit 8, and B is offset 7 but bit 0, which for player 2
  // becomes bit 12.
  EXPECT_EQ(s.keyboard_pad, (1u << 4) | (1u << 8) | (1u << 12));
  host_handle_command(kCmdControls, false);
  EXPECT_EQ(s.keyboard_pad, (1u << 8) | (1u << 12));
  host_handle_command(kCmdControlsP3 + 12 + 11, true);  // P4 R -> bit 11 of its own word
  EXPECT_EQ(s.keyboard_pad_extra[1], 1u << 11);
  host_handle_command(152, true);  // P8 R
  // Players 3 to 8 have a word each, at index player - 3: command 152 is 71 past player 3's first,
  // so word 5, offset 11.
  EXPECT_EQ(s.keyboard_pad_extra[5], 1u << 11);

  host_handle_command(kCmdTurbo, true);
  EXPECT_EQ(s.turbo, 1);
  host_handle_command(kCmdTurbo, false);
  EXPECT_EQ(s.turbo, 0);
  host_handle_command(kCmdPause, true);
  host_handle_command(kCmdPause, false);  // releases do nothing
  EXPECT_EQ(s.paused, 1);
  host_handle_command(kCmdPauseDimmed, true);  // unpauses: no dimming
  host_handle_command(kCmdPauseDimmed, true);
  // Paused by Pause, released by the first PauseDimmed and paused again by the second, which is
  // the only one to dim.
  EXPECT_EQ(s.paused, 1);

  host_handle_command(kCmdLoad + 12, true);
  host_handle_command(kCmdLoad + 9, true);  // fails: no "replaced"
  host_handle_command(kCmdSave + 19, true);
  host_handle_command(kCmdReset, true);
  host_handle_command(kCmdWindowSmaller, true);
  host_handle_command(kCmdVolumeUp, true);
  host_handle_command(kCmdVolumeUp, true);  // repeats step again
  // The whole log in order. Mode 2 is a load and mode 1 a save, and "replaced" follows only the
  // load that succeeded: the rest of the host must not be told of a new state after a failed load
  // or a save.
  EXPECT_EQ(g_log.calls, (std::vector<std::string>{"dim", "slot 2 12", "replaced", "slot 2 9", "slot 1 19", "reset", "scale -1",
                                                   "volume 1", "volume 1"}));

  host_handle_command(kCmdSaveStateMenu, true);
  host_handle_command(kCmdRewind, true);
  host_handle_command(kCmdOpenLauncher, true);
  EXPECT_EQ(s.browser_request, 1);
  EXPECT_EQ(s.rewind_request, 1);
  // The request is dropped until the title's descriptor sets ingame_launcher, as the next lines
  // show.
  EXPECT_EQ(s.launcher_request, 0);
  TitleDescriptor desc{};
  desc.ingame_launcher = 1;
  g_host_descriptor = &desc;
  host_handle_command(kCmdOpenLauncher, true);
  EXPECT_EQ(s.launcher_request, 1);

  EXPECT_EQ(g_config_dirty, 0);
  testing::internal::CaptureStdout();
  host_handle_command(kCmdToggleRenderer, true);
  host_handle_command(kCmdToggleWidescreen, true);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "New renderer = 1\nWidescreen is a per-title presentation setting; see the launcher's Mods page.\n");
  EXPECT_EQ(g_host_config.NewRenderer, 1);
  video_update_output_geometry();  // as before every picture: the PPU's flags follow
  EXPECT_EQ(g_host_output.ppu_flags & 1, 1u);
  // Switching the renderer does not mark the config as changed, while the VSync and later toggles
  // do.
  EXPECT_EQ(g_config_dirty, 0);

  // VSync steps through three values, 2 wrapping to 0 and then going on to 1.
  g_host_config.VSync = 2;
  host_handle_command(kCmdToggleVSync, true);
  EXPECT_EQ(g_host_config.VSync, 0);
  host_handle_command(kCmdToggleVSync, true);
  EXPECT_EQ(g_host_config.VSync, 1);
  EXPECT_EQ(g_config_dirty, 1);
  host_handle_command(kCmdToggleFrameBlend, true);
  EXPECT_EQ(g_host_config.FrameBlend, 1);
  host_handle_command(kCmdFullscreen, true);
  EXPECT_EQ(g_host_config.Fullscreen, 1);
  host_handle_command(kCmdFullscreen, true);
  EXPECT_EQ(g_host_config.Fullscreen, 0);

  g_log.calls.clear();
  for (int i = 0; i < 5; i++) host_handle_command(kCmdToggleRunAhead, true);
  EXPECT_EQ(g_host_config.RunAhead, 5);
  EXPECT_EQ(g_log.calls.back(), "runahead 5");
  // A value out of range, as a hand-edited config could hold, goes to 0 and is not simply raised
  // by one to -6.
  g_host_config.RunAhead = -7;
  host_handle_command(kCmdToggleRunAhead, true);
  EXPECT_EQ(g_host_config.RunAhead, 0);

  // Command 0, unknown ids and commands without their part do nothing.
  g_host_command_hooks = HostCommandHooks{};
  // A copy this time, to compare with the live state after commands that must leave it alone.
  HostCommandState before = s;
  const u8 new_renderer = g_host_config.NewRenderer;
  // 156 is the first number past the last command. Load is a real command, but its hook was just
  // cleared, so handling it must not call through an empty hook.
  for (u32 id : {0u, 156u, 999u, 65535u, u32(kCmdScreenshot), u32(kCmdDisplayPerf), u32(kCmdLoad)})
    host_handle_command(id, true);
  EXPECT_EQ(before.keyboard_pad, s.keyboard_pad);
  EXPECT_EQ(before.paused, s.paused);
  EXPECT_EQ(before.browser_request, s.browser_request);
  EXPECT_EQ(g_host_config.NewRenderer, new_renderer);
}

}  // namespace

namespace {

// With a window present, the Fullscreen command has to change the window, the config value and the
// mouse cursor together, and undo all three on the second press.
TEST_F(KeyMap, FullscreenFollowsTheWindow) {
  // Has to be set before SDL_Init, which picks the video driver; the dummy driver lets the test
  // run without a display.
  ASSERT_TRUE(plat_setenv("SDL_VIDEODRIVER", "dummy"));
  ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO)) << SDL_GetError();
  SDL_Window *window = SDL_CreateWindow("test", 256, 224, 0);
  ASSERT_NE(window, nullptr) << SDL_GetError();
  g_host_window = window;
  host_handle_command(kCmdFullscreen, true);
  // SDL may carry out a fullscreen change later than the call that asks for it, so the flags are
  // read only after waiting for the window.
  SDL_SyncWindow(window);
  EXPECT_NE(SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN, 0u);
  EXPECT_EQ(g_host_config.Fullscreen, 1);
  EXPECT_EQ(g_host_commands.cursor_hidden, 1);
  EXPECT_FALSE(SDL_CursorVisible());
  host_handle_command(kCmdFullscreen, true);
  SDL_SyncWindow(window);
  EXPECT_EQ(SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN, 0u);
  EXPECT_EQ(g_host_config.Fullscreen, 0);
  EXPECT_TRUE(SDL_CursorVisible());
  EXPECT_EQ(g_config_dirty, 1);
  // Cleared before the window is destroyed, so that the host is not left with a pointer to a
  // window that is gone.
  g_host_window = nullptr;
  SDL_DestroyWindow(window);
  test_sdl_quit();
  plat_setenv("SDL_VIDEODRIVER", nullptr);
}

}  // namespace
