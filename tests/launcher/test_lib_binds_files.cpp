// The binding files of the N64, NES, Genesis and Game Boy front ends: exact files written from
// the defaults and read back, the line rules of each reader, resets and sets through the
// process stores, other people's lines (and the host's own keybinds.ini) left byte for byte, and
// unreadable files left alone.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "host/keybinds.h"
#include "launcher/lib_binds_files.h"
#include "launcher/lib_context.h"
#include "launcher/lib_options.h"
#include "platform/platform.h"
#include "support/test_files.h"

namespace {

// A missing file gets its own marker text, so a test can tell it from an empty file, and a failed
// comparison prints the marker instead of an empty string.
std::string bytes_of(const std::string &path) {
  if (!plat_file_exists(path.c_str())) return "<missing>";
  std::vector<u8> b = test_read_file(path);
  return std::string(b.begin(), b.end());
}

// ASSERT_TRUE leaves only this helper when the write fails, not the calling test, which goes on
// and then fails on its own checks. The macro needs a function that returns void.
void put(const std::string &path, const std::string &text) { ASSERT_TRUE(test_write_file(path, text.data(), text.size())); }

// Every test starts with unloaded stores and leaves none loaded behind.
struct BindFiles : ::testing::Test {
  TestDir dir;
  // The stores belong to the process and hold on to what they first read, so a test that inherited
  // a loaded one could be answered with keys from an earlier test's file. A test that swaps a file
  // halfway has to call the same reset itself.
  void SetUp() override { bind_files_reset_for_tests(); }
  void TearDown() override { bind_files_reset_for_tests(); }
  std::string file(const char *name) const { return dir.file(name); }
};

// ---------------------------------------------------------------- N64

const char kN64Header[] =
    "# Marvelloch input bindings - managed by the launcher's\n"
    "# per-controller rebinding menu. Format: <dev>.<input>.<idx>=<field>\n"
    "#   dev:   kb (keyboard) | pad (controller, shared by all gamepads)\n"
    "#   field: key:<scancode> | button:<n> | axis+:<n> | axis-:<n> | none\n";

// The lines run in input order, which gives the index numbers the tests use: A is 0, B 1, Z 2,
// START 3, DPAD_RIGHT 7, L 8 and STICK_RIGHT 17. The number after the input name is the slot. Only
// Z and START have a second key here, and an unbound slot gets no line at all.
const char kN64KbDefaults[] =
    "kb.A.0=key:27\nkb.B.0=key:29\nkb.Z.0=key:225\nkb.Z.1=key:44\nkb.START.0=key:40\nkb.START.1=key:88\n"
    "kb.DPAD_UP.0=key:82\nkb.DPAD_DOWN.0=key:81\nkb.DPAD_LEFT.0=key:80\nkb.DPAD_RIGHT.0=key:79\n"
    "kb.L.0=key:20\nkb.R.0=key:8\nkb.C_UP.0=key:12\nkb.C_DOWN.0=key:14\nkb.C_LEFT.0=key:13\nkb.C_RIGHT.0=key:15\n"
    "kb.STICK_UP.0=key:26\nkb.STICK_DOWN.0=key:22\nkb.STICK_LEFT.0=key:4\nkb.STICK_RIGHT.0=key:7\n";

const char kN64PadDefaults[] =
    "pad.A.0=button:0\npad.B.0=button:1\npad.Z.0=axis+:4\npad.Z.1=axis+:5\npad.START.0=button:6\n"
    "pad.DPAD_UP.0=button:11\npad.DPAD_DOWN.0=button:12\npad.DPAD_LEFT.0=button:13\npad.DPAD_RIGHT.0=button:14\n"
    "pad.L.0=button:9\npad.R.0=button:10\npad.C_UP.0=axis-:3\npad.C_DOWN.0=axis+:3\npad.C_LEFT.0=axis-:2\n"
    "pad.C_RIGHT.0=axis+:2\npad.STICK_UP.0=axis-:1\npad.STICK_DOWN.0=axis+:1\npad.STICK_LEFT.0=axis-:0\n"
    "pad.STICK_RIGHT.0=axis+:0\n";

// The writer puts the whole keyboard block before the pad block, and the exact comparisons depend
// on that order.
std::string n64_default_file() { return std::string(kN64Header) + kN64KbDefaults + kN64PadDefaults; }

// Compares the two fields a file line can carry, kind and code, for each device, input and slot.
bool same_table(const N64BindingTable &a, const N64BindingTable &b) {
  for (int d = 0; d < kN64Devices; ++d)
    for (int i = 0; i < kN64Inputs; ++i)
      for (int s = 0; s < kN64Slots; ++s)
        if (a.bind[d][i][s].kind != b.bind[d][i][s].kind || a.bind[d][i][s].code != b.bind[d][i][s].code) return false;
  return true;
}

TEST_F(BindFiles, N64DefaultFileIsExactAndReadsBackTheSame) {
  N64BindingTable defaults, table;
  bind_n64_defaults(&defaults);
  std::string path = file("input.cfg");
  ASSERT_TRUE(bind_input_cfg_write(path.c_str(), &defaults));
  EXPECT_EQ(bytes_of(path), n64_default_file());
  // No scratch file with the .tmp suffix may stay beside the finished one.
  EXPECT_FALSE(plat_file_exists((path + ".tmp").c_str()));

  // Every kind survives a write and a read.
  table = defaults;
  // The kind doubles as the input index, so each of the seven kinds lands on a different pad
  // input, in slot 1. Kind 2 goes to input 2 with code 42 and must appear as pad.Z.1=button:42;
  // kind 7 goes to input 7 with code 47 and must appear as pad.DPAD_RIGHT.1=joyaxis-:47.
  for (int kind = 1; kind < 8; ++kind) table.bind[1][kind][1] = {kind, 40 + kind};
  // A negative code must keep its sign through the text form.
  table.bind[0][0][0] = {1, -5};
  ASSERT_TRUE(bind_input_cfg_write(path.c_str(), &table));
  EXPECT_NE(bytes_of(path).find("pad.Z.1=button:42\n"), std::string::npos);
  EXPECT_NE(bytes_of(path).find("pad.DPAD_RIGHT.1=joyaxis-:47\n"), std::string::npos);
  N64BindingTable back;
  ASSERT_TRUE(bind_n64_input_cfg_read(path.c_str(), &back));
  // The pad slot-1 lines come after their slot-0 lines, so they survive the slot-0 rule.
  EXPECT_TRUE(same_table(back, table));
}

TEST_F(BindFiles, N64LinesThatDoNotParseChangeNothing) {
  // Device 0 is kb and 1 is pad; want holds the kind and code expected afterwards. A slot 0 line
  // also clears slot 1: with kb.Z.0=key:6, slot 0 becomes {1, 6} and slot 1, by default key 44,
  // becomes {0, -1}. A slot 1 line alone leaves slot 0 at 225. Rows for rejected lines expect the
  // default of the named slot.
  struct {
    const char *what, *line;
    int device, input, slot;
    N64Binding want;
  } const cases[] = {
      {"slot 0 of Z drops the default second key", "kb.Z.0=key:6", 0, 2, 1, {0, -1}},
      {"the slot 0 line itself", "kb.Z.0=key:6", 0, 2, 0, {1, 6}},
      {"slot 1 alone keeps slot 0", "kb.Z.1=key:6", 0, 2, 0, {1, 225}},
      {"slot 2", "kb.A.2=key:6", 0, 0, 0, {1, 27}},
      {"unknown device", "joy.A.0=key:6", 0, 0, 0, {1, 27}},
      {"unknown device, pad side", "joy.A.0=key:6", 1, 0, 0, {2, 0}},
      {"input case matters", "kb.start.0=key:6", 0, 3, 0, {1, 40}},
      {"unknown kind word", "kb.A.0=keys:6", 0, 0, 0, {1, 27}},
      {"kind word prefix only", "kb.A.0=axis:6", 0, 0, 0, {1, 27}},
      {"no number", "kb.A.0=key:", 0, 0, 0, {1, 27}},
      {"junk number", "kb.A.0=key:6x", 0, 0, 0, {1, 27}},
      {"one dot", "kb.A=key:6", 0, 0, 0, {1, 27}},
      {"comment", "#kb.A.0=key:6", 0, 0, 0, {1, 27}},
      {"no equals", "kb.A.0 key:6", 0, 0, 0, {1, 27}},
      {"none unbinds", "pad.A.0=none", 1, 0, 0, {0, -1}},
      {"None is no word", "pad.A.0=None", 1, 0, 0, {2, 0}},
      {"raw joystick axis", "pad.L.0=joyaxis+:7", 1, 8, 0, {6, 7}},
      {"negative code", "pad.L.0=axis-:-2", 1, 8, 0, {4, -2}},
      {"blanks and CRLF", "  kb.A.0 = key:6 \r", 0, 0, 0, {1, 6}},
  };
  std::string path = file("input.cfg");
  for (const auto &k : cases) {
    // The comment and the empty line in front check that the reader passes over them and goes on.
    // The newline added here turns the row that ends in a carriage return into a true CRLF line.
    put(path, std::string("# comment\n\n") + k.line + "\n");
    // The test does not fill this table with defaults, yet most rows expect them, so the reader
    // has to lay down the defaults before it applies the file's lines. The NES and Genesis readers
    // differ: their tests call the defaults function first.
    N64BindingTable table;
    ASSERT_TRUE(bind_n64_input_cfg_read(path.c_str(), &table)) << k.what;
    const N64Binding &got = table.bind[k.device][k.input][k.slot];
    EXPECT_EQ(got.kind, k.want.kind) << k.what;
    EXPECT_EQ(got.code, k.want.code) << k.what;
  }
  // The parser has to refuse both an empty text and a null pointer; what it leaves in b is not
  // checked.
  N64Binding b;
  EXPECT_FALSE(bind_n64_parse_binding("", &b));
  EXPECT_FALSE(bind_n64_parse_binding(nullptr, &b));
}

TEST_F(BindFiles, N64StoreResetsOneDeviceAndKeepsTheOther) {
  std::string path = file("input.cfg");
  put(path, "kb.A.0=key:4\npad.A.0=button:3\npad.L.0=none\n");
  i32 kind, code;
  // This first call loads the store from the file; the later calls in this test work on that
  // loaded copy.
  bind_n64_binding_get(path.c_str(), 1, 0, 0, &kind, &code);
  EXPECT_EQ(kind, 2);
  EXPECT_EQ(code, 3);
  // These are the indexes just outside each range: two devices, 18 inputs, two slots. The getter
  // answers them with kind 0 and code -1, the same pair an unbound slot has.
  const std::tuple<int, int, int> outside[] = {{-1, 0, 0}, {2, 0, 0}, {0, 18, 0}, {0, -1, 0}, {0, 0, 2}};
  for (auto [device, input, slot] : outside) {
    bind_n64_binding_get(path.c_str(), device, input, slot, &kind, &code);
    EXPECT_EQ(kind, 0);
    EXPECT_EQ(code, -1);
  }
  // The store loaded once: a changed file is not read again.
  put(path, "kb.A.0=key:5\n");
  bind_n64_binding_get(path.c_str(), 0, 0, 0, &kind, &code);
  EXPECT_EQ(code, 4);

  // The reset rewrites the file from the loaded copy, not from what is on disk. The key:5 line put
  // there meanwhile disappears, while the pad changes read at the start, button 3 on A and nothing
  // on L, are written out again.
  ASSERT_TRUE(bind_n64_reset_device_bindings(path.c_str(), 0));
  std::string pad = kN64PadDefaults;
  // The expected pad block is the default one with two edits. 16 is the length of the text
  // replaced for A, and 17 is the length of the L line with its newline, because an unbound slot
  // is left out altogether.
  pad.replace(pad.find("pad.A.0=button:0"), 16, "pad.A.0=button:3");
  pad.erase(pad.find("pad.L.0=button:9\n"), 17);
  EXPECT_EQ(bytes_of(path), std::string(kN64Header) + kN64KbDefaults + pad);
  ASSERT_TRUE(bind_n64_reset_device_bindings(path.c_str(), 1));
  EXPECT_EQ(bytes_of(path), n64_default_file());
  EXPECT_FALSE(bind_n64_reset_device_bindings(path.c_str(), 2));
}

TEST_F(BindFiles, N64MissingFileReadsAsDefaultsAndAnEmptyPathMeansInputCfg) {
  // A null or empty path falls back to a relative file name, so the test moves into its own
  // directory first; otherwise the reset would write input.cfg wherever the tests were started.
  CwdScope cwd(dir.path);
  i32 kind, code;
  // Input 2, slot 1 is the second key of Z, which is 44 by default.
  bind_n64_binding_get(nullptr, 0, 2, 1, &kind, &code);
  EXPECT_EQ(kind, 1);
  EXPECT_EQ(code, 44);
  EXPECT_EQ(bytes_of("input.cfg"), "<missing>") << "reading writes nothing";
  ASSERT_TRUE(bind_n64_reset_device_bindings("", 1));
  EXPECT_EQ(bytes_of("input.cfg"), n64_default_file());
}

TEST_F(BindFiles, N64UnreadableFileIsNeverReplaced) {
  std::string path = file("input.cfg");
  // A directory with the file's name exists but cannot be read as a file. That separates this case
  // from a missing file, which a reset is allowed to create. The other front ends use the same
  // trick below.
  ASSERT_TRUE(plat_make_directory(path.c_str()));
  N64BindingTable table;
  EXPECT_FALSE(bind_n64_input_cfg_read(path.c_str(), &table));
  i32 kind, code;
  bind_n64_binding_get(path.c_str(), 0, 0, 0, &kind, &code);
  EXPECT_EQ(code, 27) << "the defaults stand in";
  // Having usable defaults in memory is not enough to write: the reset must fail, or it would
  // replace something whose contents were never read.
  EXPECT_FALSE(bind_n64_reset_device_bindings(path.c_str(), 0));
  EXPECT_TRUE(plat_is_directory(path.c_str()));
  EXPECT_FALSE(plat_file_exists((path + ".tmp").c_str()));
}

TEST(BindDescribe, CaptionsOfEveryKind) {
  // Kind 1 is a key, 2 a pad button, 3 and 4 the plus and minus directions of a pad axis, 5 a raw
  // joystick button, 6 and 7 the two directions of a raw axis. Codes without a name fall back to a
  // general caption, such as Key 700 or Axis+, and the kinds 0 and 9 give a dash.
  struct {
    int kind, code;
    size_t capacity;
    const char *want;
  } const cases[] = {
      {1, 27, 32, "X"},
      {1, 225, 32, "Left Shift"},
      {1, 0, 32, "Key 0"},
      {1, 700, 32, "Key 700"},
      {2, 0, 32, "A"},
      {2, 5, 32, "Guide"},
      {2, 11, 32, "D-Pad Up"},
      {2, 14, 32, "D-Pad Right"},
      {2, 15, 32, "Button"},
      {2, -1, 32, "Button"},
      {3, 0, 32, "L-Stick Right"},
      {3, 3, 32, "R-Stick Down"},
      {3, 5, 32, "RT"},
      {3, 6, 32, "Axis+"},
      {4, 1, 32, "L-Stick Up"},
      {4, 4, 32, "LT"},
      {4, 9, 32, "Axis-"},
      {5, 12, 32, "Btn 12"},
      {6, 2, 32, "Axis 2+"},
      {7, 3, 32, "Axis 3-"},
      {0, 0, 32, "\xE2\x80\x94"},
      {9, 1, 32, "\xE2\x80\x94"},
      {2, 14, 6, "D-Pad"},
      {0, 0, 3, ""},  // never half a character
  };
  for (const auto &k : cases) {
    char out[32];
    // The buffer starts full of x, so text left over or a missing terminator shows up in the
    // comparison. The capacity counts the terminator: 6 leaves room for the five characters of
    // D-Pad. The dash takes three bytes in UTF-8 and needs a capacity of 4, so with 3 the result
    // is an empty string.
    memset(out, 'x', sizeof out);
    bind_describe_binding(k.kind, k.code, out, k.capacity);
    EXPECT_STREQ(out, k.want) << k.kind << " " << k.code;
  }
  // A null buffer with a non-zero capacity has to be tolerated; the check is simply that the call
  // returns.
  bind_describe_binding(1, 27, nullptr, 8);
}

// ---------------------------------------------------------------- NES

const char kNesDefaultFile[] =
    "# NES Controller Keybinds\n"
    "# Edit key names to customize. Use SDL key names.\n"
    "# Common keys: Z, X, Tab, Return, Up, Down, Left, Right\n"
    "# A, B, C, ..., W, S, D, K, L, Space, Left Shift, Right Shift\n"
    "\n"
    "[player1]\na = Z\nb = X\nselect = \\\nstart = Return\nup = Up\ndown = Down\nleft = Left\nright = Right\n\n"
    "[player2]\na = K\nb = L\nselect = Right Shift\nstart = \\\nup = W\ndown = S\nleft = A\nright = D\n\n"
    "[zapper]\n"
    "# Mouse as the Zapper light gun (default on for Zapper games):\n"
    "# left click = trigger, mouse position = aim.  Set false to disable.\n"
    "mouse = true\n"
    "# Show a crosshair at the aim point (and hide the OS cursor).\n"
    "crosshair = true\n"
    "\n"
    "[camera]\n"
    "# Optional Voxel/3D camera keys. Gamepad look defaults to the right stick.\n"
    "look_up = Keypad 8\nlook_down = Keypad 2\nlook_left = Keypad 4\nlook_right = Keypad 6\n"
    "roll_left = Keypad 7\nroll_right = Keypad 9\nzoom_in = Keypad +\nzoom_out = Keypad -\n"
    "sprite_smaller = Keypad 1\nsprite_larger = Keypad 3\nreset = Keypad 5\ntoggle = Keypad 0\n"
    "\n"
    "# Gamepad bindings (SDL game-controller button names).\n"
    "# Values may list multiple buttons separated by commas, e.g. \"a, b\".\n"
    "# Valid names: a b x y back start guide leftshoulder rightshoulder\n"
    "#   leftstick rightstick dpup dpdown dpleft dpright (use \"none\" to unbind).\n"
    "# deadzone: left-stick threshold 0-32767.  analog: stick also moves the d-pad.\n"
    "# Names are positional (a=bottom, b=right, x=left, y=top on an Xbox pad).\n"
    "\n"
    "[gamepad1]\na = a,b\nb = x,y\nselect = back\nstart = start\nup = dpup\ndown = dpdown\nleft = dpleft\n"
    "right = dpright\ndeadzone = 16000\nanalog = true\n\n"
    "[gamepad2]\na = a,b\nb = x,y\nselect = back\nstart = start\nup = dpup\ndown = dpdown\nleft = dpleft\n"
    "right = dpright\ndeadzone = 16000\nanalog = true\n\n";

TEST_F(BindFiles, NesMissingFileGetsTheDefaultFileWhichReadsBack) {
  std::string path = file("keybinds.ini");
  // Unlike the N64 getter, this one creates the missing file as part of loading. Key indexes run
  // up, down, left, right, a, b, start, select, so index 4 is a, whose default Z has code 29.
  EXPECT_EQ(bind_nes_key_get(path.c_str(), 0, 4), 29);
  EXPECT_EQ(bytes_of(path), kNesDefaultFile);

  NesKeyStore defaults{}, back{};
  bind_nes_defaults(&defaults);
  bind_nes_defaults(&back);
  // Keys, camera keys and switches are cleared after the defaults are laid down, so they can match
  // again only if the reader takes them from the file.
  memset(back.keys, 0, sizeof back.keys);
  memset(back.camera, 0, sizeof back.camera);
  back.mouse = back.crosshair = 0;
  ASSERT_TRUE(bind_nes_keybinds_read(path.c_str(), &back));
  EXPECT_EQ(memcmp(back.keys, defaults.keys, sizeof back.keys), 0);
  EXPECT_EQ(memcmp(back.camera, defaults.camera, sizeof back.camera), 0);
  // The file names all twelve camera keys, so each one must be marked as given. The next test
  // shows what happens to those a file lacks.
  for (u8 given : back.camera_given) EXPECT_EQ(given, 1);
  EXPECT_EQ(back.mouse, 1);
  EXPECT_EQ(back.crosshair, 1);

  // The store read the file once; the first load added nothing more to a complete file.
  EXPECT_EQ(bind_nes_key_get(path.c_str(), 1, 7), 229);
  EXPECT_EQ(bind_nes_camera_key_get(path.c_str(), 11), 98);
  // Zero means no key. Player index 2 is valid but has no default keys; the three calls after it
  // go one past the last player, key and camera key and get the same answer.
  EXPECT_EQ(bind_nes_key_get(path.c_str(), 2, 0), 0);
  EXPECT_EQ(bind_nes_key_get(path.c_str(), 4, 0), 0);
  EXPECT_EQ(bind_nes_key_get(path.c_str(), 0, 8), 0);
  EXPECT_EQ(bind_nes_camera_key_get(path.c_str(), 12), 0);
  EXPECT_EQ(bytes_of(path), kNesDefaultFile);
}

TEST_F(BindFiles, NesOlderFileGainsTheCameraKeysAndKeepsItsLines) {
  std::string path = file("keybinds.ini");
  const std::string older =
      "# my keys\n[player1]\n  A = Space  \nb=Left Ctrl\n;up = W\n[Player2]\nup = I\n[player3]\nstart = Tab\n"
      "[camera]\nzoom_in = PageUp\n[gamepad1]\nup = Q\n";
  put(path, older);
  // This call loads the file and also adds the camera lines checked at the end. Key names match in
  // either case and values are trimmed, so the indented A line gives Space, code 44.
  EXPECT_EQ(bind_nes_key_get(path.c_str(), 0, 4), 44);
  EXPECT_EQ(bind_nes_key_get(path.c_str(), 0, 5), 224);
  EXPECT_EQ(bind_nes_key_get(path.c_str(), 0, 0), 82) << "a ';' line is a comment";
  EXPECT_EQ(bind_nes_key_get(path.c_str(), 1, 0), 26) << "section names are case-sensitive";
  EXPECT_EQ(bind_nes_key_get(path.c_str(), 2, 6), 43);
  EXPECT_EQ(bind_nes_camera_key_get(path.c_str(), 6), 75);
  // The eleven absent camera keys go in at the end of the existing [camera] section, ahead of
  // [gamepad1]. zoom_in is not added again because the file already sets it to PageUp. Missing
  // player keys are not filled in.
  EXPECT_EQ(bytes_of(path),
            "# my keys\n[player1]\n  A = Space  \nb=Left Ctrl\n;up = W\n[Player2]\nup = I\n[player3]\nstart = Tab\n"
            "[camera]\nzoom_in = PageUp\nlook_up = Keypad 8\nlook_down = Keypad 2\nlook_left = Keypad 4\n"
            "look_right = Keypad 6\nroll_left = Keypad 7\nroll_right = Keypad 9\nzoom_out = Keypad -\n"
            "sprite_smaller = Keypad 1\nsprite_larger = Keypad 3\nreset = Keypad 5\ntoggle = Keypad 0\n"
            "[gamepad1]\nup = Q\n");
}

TEST_F(BindFiles, NesZapperWords) {
  struct {
    const char *value;
    u8 on;
  } const cases[] = {{"true", 1}, {"TRUE", 1}, {"Yes", 1}, {"1", 1}, {"no", 0}, {"false", 0}, {"0", 0}, {"on", 0}, {"", 0}};
  std::string path = file("keybinds.ini");
  for (const auto &k : cases) {
    put(path, std::string("[zapper]\nmouse = ") + k.value + "\nCrosshair=" + k.value + "\n");
    NesKeyStore store{};
    bind_nes_defaults(&store);
    // Both switches start at the opposite of the expected value. A reader that skipped words it
    // does not know would therefore fail: on and the empty value must switch the flag off, not
    // leave it as it was.
    store.mouse = store.crosshair = u8(!k.on);
    ASSERT_TRUE(bind_nes_keybinds_read(path.c_str(), &store));
    EXPECT_EQ(store.mouse, k.on) << k.value;
    EXPECT_EQ(store.crosshair, k.on) << k.value;
  }
}

TEST_F(BindFiles, NesResetsWriteTheirOwnSectionsOnly) {
  std::string path = file("keybinds.ini");
  put(path, "[player1]\nup = I\n\n[player3]\nup = Q\na = E\n\n[gamepad1]\nup = dpup\n");
  EXPECT_EQ(bind_nes_key_get(path.c_str(), 2, 0), 20);
  // Player index 2 has no default keys, so its reset writes None for each key, where player 1 gets
  // real key names back.
  ASSERT_TRUE(bind_nes_reset_player(path.c_str(), 2));
  EXPECT_EQ(bind_nes_key_get(path.c_str(), 2, 0), 0);
  ASSERT_TRUE(bind_nes_reset_player(path.c_str(), 0));
  EXPECT_EQ(bind_nes_key_get(path.c_str(), 0, 0), 82);
  EXPECT_FALSE(bind_nes_reset_player(path.c_str(), 4));
  ASSERT_TRUE(bind_nes_zapper_flags_set(path.c_str(), false, true));
  // The getter has to overwrite both; 9 is neither of the values it can return.
  u8 mouse = 9, crosshair = 9;
  bind_nes_zapper_flags_get(path.c_str(), &mouse, &crosshair);
  EXPECT_EQ(mouse, 0);
  EXPECT_EQ(crosshair, 1);
  std::string camera =
      "[camera]\nlook_up = Keypad 8\nlook_down = Keypad 2\nlook_left = Keypad 4\nlook_right = Keypad 6\n"
      "roll_left = Keypad 7\nroll_right = Keypad 9\nzoom_in = Keypad +\nzoom_out = Keypad -\n"
      "sprite_smaller = Keypad 1\nsprite_larger = Keypad 3\nreset = Keypad 5\ntoggle = Keypad 0\n";
  // Lines already present are rewritten where they stand and missing ones follow in key order,
  // before the empty line that ends the section. In [player3] that gives up, a, then down, left
  // and the rest. [camera] was appended by the first load and [zapper] by the flag call, so they
  // come last in that order, while [gamepad1] stays as it was.
  EXPECT_EQ(bytes_of(path),
            "[player1]\nup = Up\ndown = Down\nleft = Left\nright = Right\na = Z\nb = X\nstart = Return\n"
            "select = \\\n\n"
            "[player3]\nup = None\na = None\ndown = None\nleft = None\nright = None\nb = None\nstart = None\n"
            "select = None\n\n"
            "[gamepad1]\nup = dpup\n\n" +
                camera + "\n[zapper]\nmouse = false\ncrosshair = true\n");

  // The camera reset puts back keys that were changed in the file.
  put(path, "[camera]\nlook_up = W\n");
  // Without this the store would go on answering from its loaded copy and never see the new file.
  bind_files_reset_for_tests();
  EXPECT_EQ(bind_nes_camera_key_get(path.c_str(), 0), 26);
  ASSERT_TRUE(bind_nes_camera_keys_reset(path.c_str()));
  EXPECT_EQ(bind_nes_camera_key_get(path.c_str(), 0), 96);
  EXPECT_EQ(bytes_of(path), camera);
}

// The host's keybinds.ini and the launcher's SNES copy share the NES file's name.
TEST_F(BindFiles, HostKeybindsIniSurvivesEveryNesOperation) {
  std::string path = file("keybinds.ini");
  // Puts the host's bindings into a known state, because both writers below may draw on them.
  keybinds_reset_defaults();
  for (int layout = 0; layout < 3; ++layout) {
    SCOPED_TRACE(layout);
    // Each layout has to be loaded afresh, or the second and third would be judged by what the
    // first one left in the store.
    bind_files_reset_for_tests();
    if (layout == 0) {
      ASSERT_TRUE(keybinds_write_defaults(path.c_str()));
    } else if (layout == 1) {
      ASSERT_TRUE(launcher_keybinds_write(path.c_str()));
    } else {
      // Hand-edited: no title line, CRLF, but SNES buttons in a player section.
      put(path, "[player1]\r\nup = W\r\nX = K\r\n");
    }
    std::string before = bytes_of(path);
    // In the third layout up = W would be a valid NES line giving 26. Getting the default 82 shows
    // that the file is turned down as a whole once it is taken for the host's, not line by line.
    EXPECT_EQ(bind_nes_key_get(path.c_str(), 0, 0), 82) << "its keys are not NES keys";
    bind_nes_camera_key_get(path.c_str(), 0);
    EXPECT_FALSE(bind_nes_reset_player(path.c_str(), 0));
    EXPECT_FALSE(bind_nes_reset_player(path.c_str(), 3));
    EXPECT_FALSE(bind_nes_camera_keys_reset(path.c_str()));
    EXPECT_FALSE(bind_nes_zapper_flags_set(path.c_str(), false, false));
    // This covers loading as well: the missing camera keys must not be appended to a file that
    // belongs to the host.
    EXPECT_EQ(bytes_of(path), before);
  }
}

// The light-gun switches of the player page write through the NES store, so they keep off the
// host's file too.
TEST_F(BindFiles, ZapperSwitchesKeepOffTheHostKeybindsIni) {
  std::string path = file("keybinds.ini");
  keybinds_reset_defaults();
  ASSERT_TRUE(keybinds_write_defaults(path.c_str()));
  const std::string before = bytes_of(path);
  auto owned = std::make_unique<LauncherContext>();
  LauncherContext &c = *owned;
  c.has_zapper = 1;
  c.keybinds_path = path.c_str();
  launcher_zapper_mouse_toggle(&c);
  launcher_zapper_crosshair_toggle(&c);
  // The switch in the context and the file are separate: the toggle flips the field from 0 to 1
  // even though the store refuses to write.
  EXPECT_EQ(c.zapper_mouse, 1) << "the switch itself still flips";
  EXPECT_EQ(bytes_of(path), before);

  put(path, kNesDefaultFile);
  // The crosshair switch went to 1 on the first toggle, so this one takes it to 0 and the file
  // gets false; mouse stays at 1 and its line keeps true. The stores are not reset in between, so
  // the refusal for the earlier file must not stick to the path.
  launcher_zapper_crosshair_toggle(&c);
  std::string want = kNesDefaultFile;
  want.replace(want.find("crosshair = true"), 16, "crosshair = false");
  EXPECT_EQ(bytes_of(path), want);
}

TEST_F(BindFiles, NesUnreadableFileIsNeverReplaced) {
  std::string path = file("keybinds.ini");
  ASSERT_TRUE(plat_make_directory(path.c_str()));
  EXPECT_EQ(bind_nes_key_get(path.c_str(), 0, 0), 82);
  EXPECT_FALSE(bind_nes_reset_player(path.c_str(), 0));
  EXPECT_FALSE(bind_nes_camera_keys_reset(path.c_str()));
  EXPECT_FALSE(bind_nes_zapper_flags_set(path.c_str(), true, true));
  EXPECT_TRUE(plat_is_directory(path.c_str()));
  NesKeyStore store{};
  EXPECT_FALSE(bind_nes_keybinds_read(path.c_str(), &store));
}

// ---------------------------------------------------------------- Genesis

const char kGenesisP1Defaults[] =
    "[input.p1]\n"
    "key.Up = 82\nkey.Down = 81\nkey.Left = 80\nkey.Right = 79\nkey.A = 29\nkey.B = 27\nkey.C = 6\nkey.Start = 40\n"
    "key.X = 4\nkey.Y = 22\nkey.Z = 7\nkey.Mode = 42\n"
    "pad.Up = button:11\npad.Down = button:12\npad.Left = button:13\npad.Right = button:14\npad.A = button:1\n"
    "pad.B = button:0\npad.C = button:2\npad.Start = button:6\npad.X = button:3\npad.Y = button:9\n"
    "pad.Z = button:10\npad.Mode = button:4\n";

TEST_F(BindFiles, GenesisResetOnAMissingFileWritesTheWholeSection) {
  std::string path = file("settings.ini");
  // Only the section of the player being reset is written, so the new file has no lines for the
  // other three.
  ASSERT_TRUE(bind_genesis_reset_player(path.c_str(), 0));
  EXPECT_EQ(bytes_of(path), kGenesisP1Defaults);
  // Starting from zeroes means the values compared below can only come from the file. Just player
  // index 0 is compared, since the file holds no other section.
  GenesisBindStore back{};
  ASSERT_TRUE(bind_genesis_read(path.c_str(), &back));
  GenesisBindStore defaults{};
  bind_genesis_defaults(&defaults);
  EXPECT_EQ(memcmp(back.keys[0], defaults.keys[0], sizeof back.keys[0]), 0);
  EXPECT_EQ(memcmp(back.pad[0], defaults.pad[0], sizeof back.pad[0]), 0);
  EXPECT_EQ(bind_genesis_key_get(path.c_str(), 1, 7), 229);
  EXPECT_EQ(bind_genesis_key_get(path.c_str(), 3, 0), 0) << "players 3 and 4 have no keys";
  i32 kind, code, sign;
  // Unlike keys, pad buttons have defaults for player 4 too: button index 11 is Mode, bound to
  // button 4.
  bind_genesis_pad_get(path.c_str(), 3, 11, &kind, &code, &sign);
  EXPECT_EQ(kind, 1);
  EXPECT_EQ(code, 4);
  bind_genesis_pad_get(path.c_str(), 4, 0, &kind, &code, &sign);
  // The three values combined with OR are zero only if each of them is zero.
  EXPECT_EQ(kind | code | sign, 0);
  EXPECT_EQ(bind_genesis_key_get(path.c_str(), 0, 12), 0);
  EXPECT_FALSE(bind_genesis_reset_player(path.c_str(), 4));
}

TEST_F(BindFiles, GenesisLines) {
  // Each row checks both the pad binding and the key of one button, so a pad line must leave the
  // key alone and the other way round. For pad.Up = axis:3:- the pad becomes {2, 3, -1} and the
  // key stays 82. Unknown pad values unbind the button, while a key code that is no number keeps
  // the earlier key.
  struct {
    const char *what, *line;
    int button;
    GenesisPadBinding pad;
    i32 key;
  } const cases[] = {
      {"axis with a minus sign", "pad.Up = axis:3:-", 0, {2, 3, -1}, 82},
      {"axis with a plus sign", "pad.Up = axis:3:+", 0, {2, 3, 1}, 82},
      {"axis without a sign", "pad.Up=axis:2", 0, {2, 2, 1}, 82},
      {"button", "\tpad.Mode = button:7  ", 11, {1, 7, 1}, 42},
      {"anything else unbinds", "pad.A = stick", 4, {0, 0, 0}, 29},
      {"none", "pad.A = none", 4, {0, 0, 0}, 29},
      {"key", "key.C = 44", 6, {1, 2, 1}, 44},
      {"button name case matters", "key.c = 44", 6, {1, 2, 1}, 6},
      {"junk key code", "key.C = C", 6, {1, 2, 1}, 6},
      {"comment", "; key.C = 44", 6, {1, 2, 1}, 6},
  };
  std::string path = file("settings.ini");
  for (const auto &k : cases) {
    // The tested line stands between two decoys. Reading key.C from [video] would give 1, and
    // taking [input.P1] for [input.p1] would unbind A, so section names have to match exactly,
    // case included.
    put(path, std::string("[video]\nkey.C = 1\n[input.p1]\r\n") + k.line + "\r\n[input.P1]\npad.A = none\n");
    GenesisBindStore store{};
    bind_genesis_defaults(&store);
    ASSERT_TRUE(bind_genesis_read(path.c_str(), &store)) << k.what;
    const GenesisPadBinding &pad = store.pad[0][k.button];
    EXPECT_EQ(pad.kind, k.pad.kind) << k.what;
    EXPECT_EQ(pad.code, k.pad.code) << k.what;
    EXPECT_EQ(pad.sign, k.pad.sign) << k.what;
    EXPECT_EQ(store.keys[0][k.button], k.key) << k.what;
  }
  // An unclosed header keeps the section before it.
  put(path, "[input.p2]\n[input.p1\nkey.A = 5\n");
  GenesisBindStore store{};
  ASSERT_TRUE(bind_genesis_read(path.c_str(), &store));
  // The line without a closing bracket is no header, so key.A still belongs to [input.p2]: player
  // index 1, button index 4.
  EXPECT_EQ(store.keys[1][4], 5);
}

TEST_F(BindFiles, GenesisSectionEditKeepsEveryOtherByte) {
  std::string path = file("settings.ini");
  // Head and tail both hold a key.Up line in a section of their own, and the tail has no final
  // newline. All of it must come through unchanged when only [input.p1] is edited.
  const std::string head = "; emulator settings\r\n[video]\r\nscale = 3\r\nkey.Up = 9\r\n";
  const std::string tail = "[input.p2]\r\nkey.Up = 12\r\n[audio]\r\nrate = 48000";
  put(path, head + "[input.p1]\r\n# mine\r\n  key.Up  = 26\r\npad.Up = axis:1:-\r\nkey.Upper = 3\r\nturbo = 1\r\n\r\n\r\n" + tail);
  EXPECT_EQ(bind_genesis_key_get(path.c_str(), 0, 0), 26);
  i32 kind, code, sign;
  bind_genesis_pad_get(path.c_str(), 0, 0, &kind, &code, &sign);
  EXPECT_EQ(sign, -1);
  ASSERT_TRUE(bind_genesis_reset_player(path.c_str(), 0));
  std::string lines;
  // The loops start at 1 because the section already has its key.Up and pad.Up lines, which are
  // rewritten in place. The other eleven keys and eleven pad buttons are missing and get added,
  // with the CRLF endings the file uses.
  for (int b = 1; b < 12; ++b) lines += std::string("key.") + kGenesisButtonNames[b] + " = " + std::to_string(bind_genesis_key_get(path.c_str(), 0, b)) + "\r\n";
  static const int kPad[12] = {11, 12, 13, 14, 1, 0, 2, 6, 3, 9, 10, 4};
  for (int b = 1; b < 12; ++b) lines += std::string("pad.") + kGenesisButtonNames[b] + " = button:" + std::to_string(kPad[b]) + "\r\n";
  // The added lines go after turbo = 1 and before the two empty lines that close the section.
  // key.Upper only begins like a known name and must stay, as must the comment; the indented
  // key.Up line loses its extra blanks.
  EXPECT_EQ(bytes_of(path), head + "[input.p1]\r\n# mine\r\nkey.Up = 82\r\npad.Up = button:11\r\nkey.Upper = 3\r\nturbo = 1\r\n" +
                                lines + "\r\n\r\n" + tail);

  // A file without the section gets it at the end, after one empty line.
  put(path, "[video]\nscale = 3");
  ASSERT_TRUE(bind_genesis_reset_player(path.c_str(), 0));
  // The last line had no newline, so it gets one before the empty line and the new section. This
  // file has no CRLF, so the added lines end in a plain newline.
  EXPECT_EQ(bytes_of(path), std::string("[video]\nscale = 3\n\n") + kGenesisP1Defaults);
}

TEST_F(BindFiles, GenesisAxisSurvivesAWrite) {
  std::string path = file("settings.ini");
  put(path, "[input.p2]\npad.Start = axis:3:-\n");
  GenesisBindStore store{};
  bind_genesis_defaults(&store);
  ASSERT_TRUE(bind_genesis_read(path.c_str(), &store));
  // Writes player index 1 straight from the local store, without going through the process store.
  ASSERT_TRUE(bind_pad_sections_write(path.c_str(), &store, 1));
  std::string text = bytes_of(path);
  const std::string start = "[input.p2]\npad.Start = axis:3:-\n";
  EXPECT_EQ(text.compare(0, start.size(), start), 0) << text;
  // The section header takes 11 characters, so the first pad.Start begins at 11. Searching from 20
  // skips it and finds only a second copy, which would mean the line was appended as well as kept.
  EXPECT_EQ(text.find("pad.Start", 20), std::string::npos);
}

TEST_F(BindFiles, GenesisUnreadableFileIsNeverReplaced) {
  std::string path = file("settings.ini");
  ASSERT_TRUE(plat_make_directory(path.c_str()));
  EXPECT_EQ(bind_genesis_key_get(path.c_str(), 0, 0), 82);
  EXPECT_FALSE(bind_genesis_reset_player(path.c_str(), 0));
  EXPECT_TRUE(plat_is_directory(path.c_str()));
}

// ---------------------------------------------------------------- Game Boy

std::string gb_file(const i32 keys[8][2]) {
  std::string out;
  // Lines run action by action, primary before secondary. Unlike the N64 file, an empty slot is
  // written out as none, so the file always has 16 key lines.
  for (int a = 0; a < 8; ++a)
    for (int c = 0; c < 2; ++c) {
      out += std::string("keyboard.") + kGbActionNames[a] + "." + std::to_string(c) + "=";
      out += keys[a][c] ? "key:" + std::to_string(keys[a][c]) : std::string("none");
      out += "\n";
    }
  return out;
}

// Rows are up, down, left, right, a, b, start, select, and columns are the primary and secondary
// key. Zero means no key, as for start's secondary.
const i32 kGbDefaults[8][2] = {{82, 26}, {81, 22}, {80, 4}, {79, 7}, {29, 13}, {27, 14}, {40, 0}, {42, 229}};

TEST_F(BindFiles, GbSetMovesAKeyAndWritesEveryKeyLine) {
  std::string path = file("runtime_prefs.ini");
  EXPECT_EQ(bind_gb_key_get(path.c_str(), 4, 0), 29);
  EXPECT_EQ(bytes_of(path), "<missing>");
  // Z, the default of a, onto up's secondary slot: a loses it.
  ASSERT_TRUE(bind_gb_key_set(path.c_str(), 0, 1, 29));
  EXPECT_EQ(bind_gb_key_get(path.c_str(), 0, 1), 29);
  EXPECT_EQ(bind_gb_key_get(path.c_str(), 4, 0), 0);
  i32 want[8][2];
  memcpy(want, kGbDefaults, sizeof want);
  want[0][1] = 29;
  want[4][0] = 0;
  EXPECT_EQ(bytes_of(path), gb_file(want));
  // And back: up's secondary loses it.
  ASSERT_TRUE(bind_gb_key_set(path.c_str(), 4, 0, 29));
  EXPECT_EQ(bind_gb_key_get(path.c_str(), 0, 1), 0);
  EXPECT_EQ(bind_gb_key_get(path.c_str(), 4, 0), 29);

  // One step outside each range: eight actions, two columns, and codes that must be at least 0 and
  // below 512. A refused call changes nothing, so up's primary is still 82 afterwards.
  const std::tuple<int, int, i32> refused[] = {{8, 0, 5}, {-1, 0, 5}, {0, 2, 5}, {0, 0, 512}, {0, 0, -1}};
  for (auto [action, column, code] : refused)
    EXPECT_FALSE(bind_gb_key_set(path.c_str(), action, column, code));
  EXPECT_EQ(bind_gb_key_get(path.c_str(), 0, 0), 82);
  EXPECT_EQ(bind_gb_key_get(path.c_str(), 8, 0), 0);
  EXPECT_EQ(bind_gb_key_get(path.c_str(), 0, 2), 0);

  ASSERT_TRUE(bind_gb_reset(path.c_str()));
  EXPECT_EQ(bytes_of(path), gb_file(kGbDefaults));
  GbKeyStore back{};
  ASSERT_TRUE(bind_keyboard_binds_read(path.c_str(), &back));
  EXPECT_EQ(memcmp(back.keys, kGbDefaults, sizeof back.keys), 0);
}

TEST_F(BindFiles, GbDuplicatesKeepTheMovedKey) {
  // A key may sit in one slot only, and these rows settle who keeps it. A key moved off its
  // default beats one still at its default: down's primary set to 26 clears up's secondary, which
  // had 26 by default. Between two moved copies the primary wins, and between two secondaries the
  // earlier action. Paired rows check the winner and the loser of the same file.
  struct {
    const char *what, *file;
    int action, column;
    i32 want;
  } const cases[] = {
      {"W moved to down's primary", "keyboard.down.0=key:26\n", 1, 0, 26},
      {"... leaves up's secondary", "keyboard.down.0=key:26\n", 0, 1, 0},
      {"two moved copies: the primary wins", "keyboard.b.1=key:5\nkeyboard.a.0=key:5\n", 4, 0, 5},
      {"... over the secondary", "keyboard.b.1=key:5\nkeyboard.a.0=key:5\n", 5, 1, 0},
      {"both moved secondaries: the earlier action", "keyboard.start.1=key:6\nkeyboard.up.1=key:6\n", 0, 1, 6},
      {"... and not the later", "keyboard.start.1=key:6\nkeyboard.up.1=key:6\n", 6, 1, 0},
      {"none clears", "  keyboard.select.1 = none\n", 7, 1, 0},
      {"junk keeps the key", "keyboard.select.1=Right Shift\n", 7, 1, 229},
      {"comments skipped", "#keyboard.a.0=key:9\n;keyboard.a.0=key:9\n", 4, 0, 29},
      {"keys are case-sensitive", "keyboard.A.0=key:9\n", 4, 0, 29},
      {"column 2 is no key", "keyboard.a.2=key:9\n", 4, 0, 29},
  };
  std::string path = file("runtime_prefs.ini");
  for (const auto &k : cases) {
    bind_files_reset_for_tests();
    put(path, k.file);
    EXPECT_EQ(bind_gb_key_get(path.c_str(), k.action, k.column), k.want) << k.what;
  }
  // Without a path the store works from the defaults alone and writes nothing.
  bind_files_reset_for_tests();
  EXPECT_EQ(bind_gb_key_get(nullptr, 7, 1), 229);
  // False reports that nothing could be saved, but the change still holds in memory, as the next
  // read shows with 30.
  EXPECT_FALSE(bind_gb_key_set("", 7, 1, 30));
  EXPECT_EQ(bind_gb_key_get(nullptr, 7, 1), 30);
}

TEST_F(BindFiles, GbWriteReplacesItsLinesAndKeepsTheRest) {
  std::string path = file("runtime_prefs.ini");
  put(path, "[ui]\r\nscale=2\r\n  keyboard.up.0 =key:9\r\n# keyboard.a.0=key:1\r\nvolume=7");
  // The indented line with a blank before the equals sign is still read as up's primary key.
  EXPECT_EQ(bind_gb_key_get(path.c_str(), 0, 0), 9);
  ASSERT_TRUE(bind_gb_key_set(path.c_str(), 6, 1, 44));
  i32 want[8][2];
  memcpy(want, kGbDefaults, sizeof want);
  want[6][1] = 44;
  std::string lines = gb_file(want);
  // Up's primary line is dropped from the expected additions because the file already has one,
  // which is rewritten in place with its own 9, not the default 82. The other 15 lines are
  // appended.
  std::string rest = lines.substr(lines.find('\n') + 1), crlf;
  // The file uses CRLF, so the appended lines must too, and volume=7 first gets the line end it
  // lacked. The commented keyboard.a.0 line counts as foreign text and stays.
  for (char ch : rest) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
  EXPECT_EQ(bytes_of(path), "[ui]\r\nscale=2\r\nkeyboard.up.0=key:9\r\n# keyboard.a.0=key:1\r\nvolume=7\r\n" + crlf);
}

TEST_F(BindFiles, GbUnreadableFileIsNeverReplaced) {
  std::string path = file("runtime_prefs.ini");
  ASSERT_TRUE(plat_make_directory(path.c_str()));
  EXPECT_EQ(bind_gb_key_get(path.c_str(), 0, 0), 82);
  EXPECT_FALSE(bind_gb_key_set(path.c_str(), 0, 0, 5));
  EXPECT_FALSE(bind_gb_reset(path.c_str()));
  EXPECT_TRUE(plat_is_directory(path.c_str()));
  GbKeyStore store{};
  // The writer has to refuse by itself too, not only when it is reached through the store.
  EXPECT_FALSE(bind_keyboard_binds_write(path.c_str(), &store));
}

}  // namespace
