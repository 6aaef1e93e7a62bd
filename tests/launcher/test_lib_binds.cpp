// The per-console binding dispatch over the real binding stores, in a scratch working directory:
// the caption caches of every console, resets, key changes, pad profiles of the PlayStation, N64
// and SNES forms, the pad list and paths, and the host's own keybinds.ini and config.ini, which
// no library operation may change beyond the lines it owns.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "host/config.h"
#include "host/keybinds.h"
#include "launcher/lib_binds.h"
#include "launcher/lib_binds_files.h"
#include "launcher/lib_options.h"
#include "launcher/lib_pad_binds.h"
#include "launcher/lib_psx_keys.h"
#include "launcher/lib_snes_pad_map.h"
#include "platform/platform.h"
#include "services/cli.h"
#include "support/test_files.h"

namespace {

std::string raw(const std::string &path) {
  std::vector<u8> bytes = test_read_file(path);
  return std::string(bytes.begin(), bytes.end());
}

void put(const std::string &path, const std::string &text) { ASSERT_TRUE(test_write_file(path, text.data(), text.size())); }

// A context on a fresh working directory with every binding store unloaded.
struct Binds : ::testing::Test {
  TestDir dir;
  std::unique_ptr<CwdScope> cwd;
  std::unique_ptr<LauncherContext> owned = std::make_unique<LauncherContext>();
  LauncherContext &c = *owned;
  LauncherConsole console{};

  void SetUp() override {
    cwd = std::make_unique<CwdScope>(dir.path);
    pad_binds_reset_for_tests();
    bind_psx_keybinds_reset_for_tests();
    bind_files_reset_for_tests();
    launcher_keybinds_reset_defaults(1);
    launcher_keybinds_reset_defaults(2);
    player_dir_anchor(dir.path.c_str());  // the player's files stand in the scratch folder
  }
  void TearDown() override {
    player_dir_anchor(nullptr);
    plat_fail_writes_after_for_tests(-1);
    pad_binds_reset_for_tests();
    bind_psx_keybinds_reset_for_tests();
    bind_files_reset_for_tests();
  }
  void use(const char *key) {
    console.key = key;
    c.console = key ? &console : nullptr;
  }
  void pad(int player, const char *guid, const char *name = nullptr) {
    launcher_set_input_device(&c, player, 2, player, name, guid);
  }
  const char *key(int port, int row) const { return c.binding_key_text[port - 1][row]; }
  const char *key2(int port, int row) const { return c.binding_key2_text[port - 1][row]; }
  const char *padtext(int port, int row) const { return c.binding_pad_text[port - 1][row]; }
};

TEST(BindCaptions, KeysAndMissingNames) {
  struct {
    int code;
    const char *caption;
  } const keys[] = {{0, "(unbound)"}, {4, "A"}, {82, "Up"}, {229, "Right Shift"}, {513, "Mouse1"},
                    {517, "Mouse5"},  {518, "(unbound)"}, {-3, "(unbound)"}, {100000, "(unbound)"}};
  for (const auto &k : keys) {
    char out[32];
    bind_key_caption(k.code, out, sizeof out);
    EXPECT_STREQ(out, k.caption) << k.code;
  }
  char small[4];
  bind_key_caption(229, small, sizeof small);
  EXPECT_STREQ(small, "Rig");
  EXPECT_TRUE(bind_device_name_missing(nullptr));
  EXPECT_TRUE(bind_device_name_missing(""));
  EXPECT_TRUE(bind_device_name_missing("Gamepad"));
  EXPECT_FALSE(bind_device_name_missing("gamepad"));
  EXPECT_FALSE(bind_device_name_missing("Gamepad 2"));
}

// ---- Caption caches, console by console ----

TEST_F(Binds, SnesAndTheKeybindsConsolesShowTheLauncherTable) {
  struct {
    const char *key;
    int rows;
    bool pad;
  } const consoles[] = {{"snes", 12, true}, {"gba", 10, false}, {nullptr, 12, false}, {"wii", 12, false}};
  const char *const snes_rows[] = {"Up", "Down", "Left", "Right", "X", "Z", "S", "A", "C", "V", "Return", "Right Shift"};
  const char *const gba_rows[] = {"Up", "Down", "Left", "Right", "X", "Z", "C", "V", "Return", "Right Shift"};
  put("config.ini", "[GamepadMap]\nControlsP2 = Guide, , DpadLeft\n");
  for (const auto &k : consoles) {
    SCOPED_TRACE(k.key ? k.key : "no console");
    memset(c.binding_key_text, 0, sizeof c.binding_key_text);
    memset(c.binding_pad_text, 0, sizeof c.binding_pad_text);
    use(k.key);
    bind_refresh_all_ports(&c);
    for (int port = 1; port <= 2; ++port)
      for (int r = 0; r < k.rows; ++r) EXPECT_STREQ(key(port, r), k.rows == 10 ? gba_rows[r] : snes_rows[r]) << r;
    EXPECT_STREQ(key(1, k.rows), "") << "no row past the console's";
    EXPECT_STREQ(key(3, 0), "") << "ports above 2 are left alone";
    EXPECT_STREQ(padtext(1, 0), k.pad ? "D-Pad Up" : "");
    EXPECT_STREQ(padtext(1, 4), k.pad ? "B" : "");
    EXPECT_STREQ(padtext(1, 11), k.pad ? "Back" : "");
    EXPECT_STREQ(padtext(2, 0), k.pad ? "Guide" : "");
    EXPECT_STREQ(padtext(2, 1), k.pad ? "(unbound)" : "");
  }
  // Port 2 reads player 2's launcher table.
  g_launcher_keybinds[1][8] = 26;  // up = W
  use("snes");
  bind_refresh_port(&c, 2);
  EXPECT_STREQ(key(2, 0), "W");
  EXPECT_STREQ(key(1, 0), "Up");
}

TEST_F(Binds, PlayStationShowsKeysAndPadSources) {
  use("psx");
  pad(0, "030000005e040000");
  pad(5, "0300000099990000");
  put("input.ini", "[mapping]\nup = dpdown\ndown = leftx-\n[mapping.030000005e040000]\ncross = b\n");
  bind_refresh_all_ports(&c);
  EXPECT_STREQ(key(1, 0), "Up");
  EXPECT_STREQ(key(1, 4), "A") << "triangle";
  EXPECT_STREQ(key2(1, 4), "(unbound)");
  EXPECT_STREQ(padtext(1, 6), "b") << "the pad's own source";
  EXPECT_STREQ(padtext(1, 7), "x") << "the default";
  EXPECT_STREQ(padtext(1, 1), "leftx-") << "the file's mapping";
  // Player 6 has no keys but its pad's sources.
  EXPECT_STREQ(key(6, 0), "(unbound)");
  EXPECT_STREQ(key2(6, 0), "(unbound)");
  EXPECT_STREQ(padtext(6, 6), "a");
  EXPECT_STREQ(padtext(6, 23), "rightx+");
  EXPECT_STREQ(padtext(3, 1), "leftx-") << "no pad: the mapping";

  // A key change writes the store and rebuilds the port's key captions.
  bind_set_key(&c, 1, 5, 1, 44);
  EXPECT_STREQ(key2(1, 5), "Space");
  EXPECT_EQ(bind_psx_keybind_get("keybinds.ini", 0, 5, 1), 44);
  bind_set_key(&c, 1, 5, 0, 44);
  EXPECT_STREQ(key(1, 5), "Space");
  EXPECT_STREQ(key2(1, 5), "(unbound)") << "the same key leaves the other column";
  bind_set_key(&c, 1, 24, 0, 4);
  bind_set_key(&c, 0, 0, 0, 4);
  EXPECT_STREQ(key(1, 0), "Up");
  bind_reset_port(&c, 3);  // no pad: the keys back to the defaults
  bind_set_key(&c, 1, 0, 0, 513);
  EXPECT_STREQ(key(1, 0), "Mouse1");
  c.settings.device_guid[0][0] = 0;
  bind_reset_port(&c, 1);
  EXPECT_STREQ(key(1, 0), "Up");
  EXPECT_STREQ(key(1, 5), "S");
}

TEST_F(Binds, N64ShowsKeyboardSlotZeroAndPadSources) {
  use("n64");
  put("input.cfg", "kb.A.0=key:4\nkb.Z.0=button:3\n");
  pad(1, "03000000aaaa0000");
  bind_refresh_all_ports(&c);
  for (int port : {1, 2, 8}) {
    EXPECT_STREQ(key(port, 0), "A") << port;
    EXPECT_STREQ(key(port, 2), "Y") << port;
    EXPECT_STREQ(key(port, 3), "Return") << port;
    EXPECT_STREQ(padtext(port, 2), "lefttrigger+") << port;
  }
  EXPECT_STREQ(padtext(2, 17), "leftx+");
  EXPECT_STREQ(bind_n64_input_ini_path(&c), "input.ini");
  EXPECT_TRUE(plat_file_exists("input.ini"));

  // A keyboard reset puts input.cfg's keyboard table back; a pad reset the pad's profile and table.
  bind_reset_port(&c, 1);
  EXPECT_STREQ(key(1, 0), "X");
  EXPECT_STREQ(key(4, 2), "Left Shift") << "all ports refreshed";
}

TEST_F(Binds, NesGenesisAndGameBoyCaptions) {
  use("nes");
  bind_refresh_all_ports(&c);
  bind_nes_load_key_names(&c);
  const char *const nes1[] = {"Up", "Down", "Left", "Right", "Z", "X", "Return", "\\"};
  for (int b = 0; b < 8; ++b) EXPECT_STREQ(key(1, b), nes1[b]) << b;
  EXPECT_STREQ(key(2, 0), "W");
  EXPECT_STREQ(key(3, 0), "(unbound)");
  EXPECT_STREQ(key(5, 0), "(unbound)");
  EXPECT_STREQ(c.camera_key_text[0], "Keypad 8");
  EXPECT_STREQ(c.camera_key_text[11], "Keypad 0");
  // With the bindings in the settings, the NES files are not consulted.
  memset(c.binding_key_text, 0, sizeof c.binding_key_text);
  memset(c.camera_key_text, 0, sizeof c.camera_key_text);
  c.bindings_in_settings = 1;
  bind_refresh_port(&c, 1);
  bind_nes_load_key_names(&c);
  EXPECT_STREQ(key(1, 0), "");
  EXPECT_STREQ(c.camera_key_text[0], "");

  use("genesis");
  put("settings.ini", "[input.p1]\nkey.A = 4\npad.Up = axis:1:-\npad.Down = axis:1:+\npad.C = none\n");
  bind_refresh_all_ports(&c);
  EXPECT_STREQ(key(1, 0), "Up");
  EXPECT_STREQ(key(1, 4), "A");
  EXPECT_STREQ(padtext(1, 0), "lefty-");
  EXPECT_STREQ(padtext(1, 1), "lefty+");
  EXPECT_STREQ(padtext(1, 4), "b") << "button 1";
  EXPECT_STREQ(padtext(1, 6), "(unbound)");
  EXPECT_STREQ(key(2, 0), "I");
  EXPECT_STREQ(key(5, 0), "(unbound)");
  bind_reset_port(&c, 1);
  EXPECT_STREQ(key(1, 4), "Z");
  EXPECT_STREQ(padtext(1, 0), "dpup");

  for (const char *gb : {"gb", "gbc"}) {
    SCOPED_TRACE(gb);
    bind_files_reset_for_tests();
    plat_remove_file("runtime_prefs.ini");
    memset(c.binding_key_text, 0, sizeof c.binding_key_text);
    use(gb);
    bind_refresh_all_ports(&c);
    EXPECT_STREQ(key(1, 0), "Up");
    EXPECT_STREQ(key2(1, 0), "W");
    EXPECT_STREQ(key2(1, 6), "(unbound)");
    EXPECT_STREQ(key(2, 0), "") << "port 1 only";
    bind_set_key(&c, 1, 0, 1, 29);  // Z, a's default, onto up's secondary
    EXPECT_STREQ(key2(1, 0), "Z");
    EXPECT_STREQ(key(1, 4), "(unbound)");
    bind_set_key(&c, 1, 0, 2, 4);  // no third column
    bind_set_key(&c, 2, 0, 0, 4);
    EXPECT_STREQ(key2(1, 0), "Z");
    bind_reset_port(&c, 1);
    EXPECT_STREQ(key(1, 4), "Z");
    EXPECT_STREQ(key2(1, 0), "W");
  }
}

// ---- Pad names and profiles ----

TEST_F(Binds, PlayStationPadNamesAndProfiles) {
  use("psx");
  put("input.ini", "[gamepads]\n030000005e040000 = Stored Pad\n[mapping.030000005e040000]\ndeadzone = 33\n");
  pad(0, "030000005e040000");               // chosen without a name: "Gamepad"
  pad(1, "0300000011112222", "My Stick");  // keeps its own name
  pad(2, "abc");                            // short GUID, unknown to the file
  pad(3, "0300000033334444");
  bind_psx_refresh_device_names(&c);
  EXPECT_STREQ(c.device_name[0], "Stored Pad");
  EXPECT_STREQ(c.device_name[1], "My Stick");
  EXPECT_STREQ(c.device_name[2], "Controller");
  EXPECT_STREQ(c.device_name[3], "Controller \xE2\x80\xA6" "33334444");

  c.device_name[0][0] = 0;
  bind_psx_refresh_port_device(&c, -4);  // clamped to player 0
  EXPECT_STREQ(c.device_name[0], "Stored Pad");
  EXPECT_EQ(c.settings.deadzone[0], 33);
  bind_psx_refresh_port_device(&c, 3);
  EXPECT_EQ(c.settings.deadzone[3], 10) << "the layout's default for a pad the file does not know";

  // Save: the label for a missing name, the deadzone clamped.
  c.device_name[3][0] = 0;
  c.settings.deadzone[3] = 250;
  bind_psx_save_port_profile(&c, 4);
  EXPECT_STREQ(c.device_name[3], "Controller \xE2\x80\xA6" "33334444");
  EXPECT_EQ(pad_binds_psx_deadzone("input.ini", "0300000033334444"), 100);
  EXPECT_EQ(bind_psx_device_count(&c), 2);
  char guid[40], name[64];
  EXPECT_EQ(bind_psx_device_at(&c, 1, guid, sizeof guid, name, sizeof name), 1);
  EXPECT_STREQ(guid, "0300000033334444");
  EXPECT_EQ(bind_psx_device_at(&c, 2, guid, sizeof guid, name, sizeof name), 0);
  EXPECT_STREQ(guid, "");

  // Rename: a USB name cannot start a line or a section of input.ini.
  bind_psx_rename_port_profile(&c, 4, "Pad\n[mapping]\r\nup = none");
  EXPECT_STREQ(c.device_name[3], "Padmappingup = none");
  EXPECT_EQ(bind_psx_device_name_is_custom(&c, "0300000033334444"), 1);
  EXPECT_EQ(bind_psx_device_name_is_custom(&c, ""), 0);
  bind_psx_rename_port_profile(&c, 4, "");
  EXPECT_STREQ(c.device_name[3], "Padmappingup = none");
  const std::string ini = test_read_text("input.ini");
  EXPECT_NE(ini.find(" = Padmappingup = none\n"), std::string::npos) << ini;
  EXPECT_EQ(ini.find("\n[mapping]\n"), ini.rfind("\n[mapping]\n")) << "one [mapping] section";

  // Delete: every player on that pad goes back to the keyboard.
  pad(6, "0300000033334444", "Twin");
  bind_psx_delete_port_profile(&c, 7);
  EXPECT_EQ(c.settings.input_source[3], 1);
  EXPECT_EQ(c.settings.input_source[6], 1);
  EXPECT_STREQ(c.settings.device_guid[3], "");
  EXPECT_STREQ(c.device_name[6], "");
  EXPECT_EQ(c.settings.input_source[0], 2);
  EXPECT_EQ(bind_psx_device_count(&c), 1);
  EXPECT_STREQ(key(7, 0), "(unbound)") << "all ports refreshed";
}

TEST_F(Binds, N64ProfilesAndOtherConsolesIgnored) {
  use("n64");
  pad(0, "03000000bbbb0000", "Pad 64");
  c.settings.deadzone[0] = -5;
  bind_n64_save_port_profile(&c, 1);
  bind_psx_save_port_profile(&c, 1);  // another console's form: nothing
  EXPECT_EQ(raw("input.ini").find("Kestrune"), std::string::npos);
  std::string ini = raw("input.ini");
  EXPECT_NE(ini.find("03000000bbbb0000 = Pad 64"), std::string::npos) << ini;
  EXPECT_NE(ini.find("[mapping.03000000bbbb0000]"), std::string::npos);
  bind_n64_rename_port_profile(&c, 1, "Named");
  EXPECT_EQ(pad_binds_n64_name_is_custom("input.ini", "03000000bbbb0000"), 1);
  EXPECT_STREQ(c.device_name[0], "Named");
  bind_n64_delete_port_profile(&c, 1);
  EXPECT_EQ(c.settings.input_source[0], 1);
  EXPECT_EQ(raw("input.ini").find("03000000bbbb0000"), std::string::npos);
}

TEST_F(Binds, SnesProfilesInConfigIni) {
  use("snes");
  const std::string head = "[GamepadMap]\nControls = L2, R2\nControlsP2 = DpadUp\n";
  put("config.ini", head);
  pad(1, "030000004c050000", "Pad ]\n[KeyMap]\nQuit = Escape");
  c.settings.deadzone[1] = 140;
  bind_snes_save_port_profile(&c, 2);
  std::string expect = head +
                       "\n[Controller.030000004c050000]\n"
                       "Controls = DpadUp, DpadDown, DpadLeft, DpadRight, Back, Start, B, A, Y, X, Lb, Rb\n"
                       "Deadzone = 100\nName = Pad KeyMapQuit = Escape\n";
  EXPECT_EQ(raw("config.ini"), expect);
  char value[64];
  EXPECT_EQ(bind_snes_read_controller_key("030000004C050000", "Name", value, sizeof value), 1) << "any letter case";

  // Apply on port 1 of a pad with the same GUID: its Controls become player 1's row.
  pad(0, "030000004C050000");
  bind_snes_apply_port_profile(&c, 1);
  SnesPadTokens t;
  bind_snes_read_gamepad_map(0, t);
  EXPECT_STREQ(t[0], "DpadUp");
  EXPECT_STREQ(t[11], "Rb");
  EXPECT_EQ(c.settings.deadzone[0], 100);
  EXPECT_STREQ(c.device_name[0], "Pad KeyMapQuit = Escape");
  EXPECT_STREQ(padtext(1, 4), "B") << "the port was refreshed";

  bind_snes_rename_port_profile(&c, 2, "Couch");
  EXPECT_STREQ(c.device_name[1], "Couch");
  bind_snes_read_controller_key("030000004c050000", "NameCustom", value, sizeof value);
  EXPECT_STREQ(value, "1");

  bind_snes_delete_port_profile(&c, 2);
  const std::string text = raw("config.ini");
  EXPECT_NE(text.find("[Controller.030000004c050000]\nControls = \nDeadzone = \nName = \nNameCustom = 0\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(c.settings.input_source[1], 2) << "the SNES delete keeps the player on its pad";

  // Without Deadzone the applied deadzone is 10; an empty Controls leaves the row.
  c.settings.deadzone[0] = 55;
  snprintf(c.device_name[0], sizeof c.device_name[0], "Kept");
  pad(0, "030000004c050000", "Kept");
  bind_snes_apply_port_profile(&c, 1);
  EXPECT_EQ(c.settings.deadzone[0], 10);
  EXPECT_STREQ(c.device_name[0], "Kept");
  bind_snes_read_gamepad_map(0, t);
  EXPECT_STREQ(t[0], "DpadUp");

  // Ports above 2, no GUID, or another console: nothing.
  const std::string before = raw("config.ini");
  pad(2, "0300000000000003");
  bind_snes_save_port_profile(&c, 3);
  c.settings.device_guid[0][0] = 0;
  bind_snes_save_port_profile(&c, 1);
  use("psx");
  bind_snes_delete_port_profile(&c, 2);
  EXPECT_EQ(raw("config.ini"), before);
}

// ---- Paths ----

TEST_F(Binds, PathsAndWholeFiles) {
  EXPECT_STREQ(bind_psx_input_ini_path(&c), "input.ini");  // the working folder's, the player's folder in a run
  c.keybinds_path = "cfg/psx/keybinds.ini";
  EXPECT_STREQ(bind_psx_input_ini_path(&c), "cfg/psx/input.ini");
  c.keybinds_path = "C:\\games\\keybinds.ini";
  EXPECT_STREQ(bind_psx_input_ini_path(&c), "C:\\games\\input.ini");
  size_t count = 7;
  EXPECT_EQ(bind_read_whole_file("missing.txt", &count), nullptr);
  EXPECT_EQ(count, 0u);
  put("some.txt", "ab\r\ncd");
  char *data = bind_read_whole_file("some.txt", &count);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(count, 6u);
  EXPECT_STREQ(data, "ab\r\ncd");
  free(data);
}

// The saving operations answer whether their file was written: true when it was, false for a
// refusal and for a write that failed (here: input.ini is a folder).
TEST_F(Binds, SavesAnswerWhetherTheFileWasWritten) {
  struct Case {
    const char *console;
    bool (*save)(LauncherContext *, int);
  } const cases[] = {{"psx", bind_psx_save_port_profile}, {"n64", bind_n64_save_port_profile}, {"psx", bind_psx_save_port_keys}};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.console);
    use(k.console);
    pad(0, "0300000055556666", "Pad");
    EXPECT_TRUE(k.save(&c, 1));
    EXPECT_FALSE(k.save(&c, 0));
    EXPECT_FALSE(k.save(&c, 9));
  }
  use("psx");
  EXPECT_TRUE(bind_set_key(&c, 1, 0, 0, 4));
  EXPECT_FALSE(bind_set_key(&c, 1, 24, 0, 4));
  use("gb");
  EXPECT_TRUE(bind_set_key(&c, 1, 0, 0, 4));
  EXPECT_FALSE(bind_set_key(&c, 2, 0, 0, 4));
  use("snes");
  EXPECT_FALSE(bind_set_key(&c, 1, 0, 0, 4)) << "no key store of this console";

  for (const char *k : {"psx", "n64"}) {
    SCOPED_TRACE(k);
    pad_binds_reset_for_tests();
    ASSERT_TRUE(plat_remove_tree("input.ini"));
    ASSERT_TRUE(plat_make_directory("input.ini"));
    use(k);
    pad(0, "0300000055556666", "Pad");
    EXPECT_FALSE(strcmp(k, "psx") == 0 ? bind_psx_save_port_profile(&c, 1) : bind_n64_save_port_profile(&c, 1));
    ASSERT_TRUE(plat_remove_tree("input.ini"));
  }
}

// A profile change the file does not take changes nothing else: the new name is not shown, the
// players stay on the pad, the store keeps what the file holds, and the operation says so. The
// PlayStation file's folder is blocked by a file standing in its place; the N64 and SNES files
// live in the working directory, so their writes fail as on a full disk.
TEST_F(Binds, ProfileChangesTheFileRefusesChangeNothing) {
  const char *const guid = "0300000077778888";
  struct Case {
    const char *console;
    bool (*save)(LauncherContext *, int);
    bool (*rename)(LauncherContext *, int, const char *);
    bool (*remove)(LauncherContext *, int);
    bool releases;  // a delete switches the pad's players to the keyboard
  } const cases[] = {
      {"psx", bind_psx_save_port_profile, bind_psx_rename_port_profile, bind_psx_delete_port_profile, true},
      {"n64", bind_n64_save_port_profile, bind_n64_rename_port_profile, bind_n64_delete_port_profile, true},
      {"snes", bind_snes_save_port_profile, bind_snes_rename_port_profile, bind_snes_delete_port_profile, false},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.console);
    const bool psx = strcmp(k.console, "psx") == 0;
    pad_binds_reset_for_tests();
    use(k.console);
    c.keybinds_path = psx ? "cfg/keybinds.ini" : nullptr;
    ASSERT_TRUE(plat_make_directory("cfg"));
    pad(0, guid, "Pad");
    pad(1, guid, "Twin");
    ASSERT_TRUE(k.save(&c, 1));
    auto blocked = [&](bool on) {
      if (psx) {
        ASSERT_TRUE(plat_remove_tree("cfg"));
        if (on) put("cfg", "a file where the folder was");
        else ASSERT_TRUE(plat_make_directory("cfg"));
      } else {
        plat_fail_writes_after_for_tests(on ? 0 : -1);
      }
    };
    blocked(true);
    EXPECT_FALSE(k.save(&c, 1));
    EXPECT_FALSE(k.rename(&c, 1, "New"));
    EXPECT_STREQ(c.device_name[0], "Pad");
    EXPECT_FALSE(k.remove(&c, 1));
    EXPECT_EQ(c.settings.input_source[0], 2);
    EXPECT_EQ(c.settings.input_source[1], 2);
    EXPECT_STREQ(c.settings.device_guid[1], guid);
    if (psx) {
      bind_psx_refresh_port_device(&c, 0);  // the store's name, as the file has it
      EXPECT_STREQ(c.device_name[0], "Pad");
      EXPECT_EQ(bind_psx_device_count(&c), 1);
    } else if (strcmp(k.console, "n64") == 0) {
      EXPECT_EQ(pad_binds_n64_name_is_custom("input.ini", guid), 0);
    }
    blocked(false);
    EXPECT_TRUE(k.rename(&c, 1, "New"));
    EXPECT_STREQ(c.device_name[0], "New");
    EXPECT_TRUE(k.remove(&c, 1));
    EXPECT_EQ(c.settings.input_source[1], k.releases ? 1 : 2);
    ASSERT_TRUE(plat_remove_tree("cfg"));
  }
  // A pad the file never knew is forgotten at once: its players go back to the keyboard.
  use("psx");
  pad(2, "03000000aaaa0001", "New Pad");
  EXPECT_TRUE(bind_psx_delete_port_profile(&c, 3));
  EXPECT_EQ(c.settings.input_source[2], 1);
}

// ---- The host's own files ----

struct HostFiles : Binds {
  std::string keybinds, config;
  void SetUp() override {
    Binds::SetUp();
    keybinds_reset_defaults();
    g_keybinds[1][0] = 14;  // player 2's a on K
    g_keybinds[2][0] = 4;   // and a player 3
    ASSERT_TRUE(keybinds_write_defaults("keybinds.ini"));
    keybinds_reset_defaults();
    keybinds = raw("keybinds.ini");
    config = std::string(host_default_config_text()) + "\n[Controller.0300000012345678]\nName = Old\n";
    put("config.ini", config);
  }
  void expect_untouched(const char *what) {
    EXPECT_EQ(raw("keybinds.ini"), keybinds) << what;
    EXPECT_EQ(raw("config.ini"), config) << what;
  }
};

// Every operation of a console that keeps its bindings elsewhere leaves both files alone.
TEST_F(HostFiles, OtherConsolesLeaveThemByteForByte) {
  for (const char *k : {"psx", "n64", "nes", "genesis", "gb", "gbc"}) {
    SCOPED_TRACE(k);
    use(k);
    pad(0, "0300000012345678", "Pad");
    bind_refresh_all_ports(&c);
    bind_psx_refresh_device_names(&c);
    bind_psx_refresh_port_device(&c, 0);
    bind_nes_load_key_names(&c);
    bind_set_key(&c, 1, 0, 0, 4);
    bind_psx_save_port_keys(&c, 1);
    bind_reset_port(&c, 1);
    bind_reset_port(&c, 2);
    bind_nes_reset_camera_keys(&c);
    bind_psx_save_port_profile(&c, 1);
    bind_n64_save_port_profile(&c, 1);
    bind_psx_rename_port_profile(&c, 1, "New");
    bind_n64_rename_port_profile(&c, 1, "New");
    bind_snes_save_port_profile(&c, 1);
    bind_snes_rename_port_profile(&c, 1, "New");
    bind_snes_apply_port_profile(&c, 1);
    bind_snes_delete_port_profile(&c, 1);
    bind_psx_delete_port_profile(&c, 1);
    bind_n64_delete_port_profile(&c, 1);
    expect_untouched(k);
  }
}

// A keybinds.ini in the host's layout is never rewritten by the PlayStation key store, and the
// operations that would have saved into it say so.
TEST_F(HostFiles, PlayStationKeysRefuseTheHostsFileAndSaySo) {
  use("psx");
  EXPECT_FALSE(bind_psx_save_port_keys(&c, 1));
  EXPECT_FALSE(bind_set_key(&c, 1, 0, 0, 4));
  expect_untouched("psx keys");
}

// A SNES reset owns the reset player's rows of keybinds.ini and its [GamepadMap] row: player 2,
// player 3 and every other line stay.
TEST_F(HostFiles, SnesResetOwnsOnlyThePlayersRows) {
  use("snes");
  g_launcher_keybinds[0][0] = 4;
  put("config.ini", std::string(config).replace(config.find("Controls =   DpadUp"), 19, "Controls = Guide"));
  bind_reset_port(&c, 1);
  std::string want = keybinds;
  const size_t p1 = want.find("[player1]\n"), p2 = want.find("[player2]\n");
  want.replace(p1, p2 - p1,
               "[player1]\na       = X\nb       = Z\nx       = S\ny       = A\nl       = C\nr       = V\n"
               "start   = Return\nselect  = Right Shift\nup      = Up\ndown    = Down\nleft    = Left\n"
               "right   = Right\nl2      = Q\nr2      = E\nl3      = None\nr3      = None\n\n");
  EXPECT_EQ(raw("keybinds.ini"), want);
  EXPECT_NE(want.find("[player2]\na       = K\n"), std::string::npos);
  EXPECT_NE(want.find("[player3]\na       = A\n"), std::string::npos);
  std::string want_config = config;
  want_config.replace(want_config.find("Controls =   DpadUp"), 19, "Controls = DpadUp");
  EXPECT_EQ(raw("config.ini"), want_config);
  EXPECT_STREQ(key(1, 4), "X");

  // The host still reads its file, player 2 and 3 as before.
  keybinds_parse("keybinds.ini");
  EXPECT_EQ(g_keybinds[1][0], 14u);
  EXPECT_EQ(g_keybinds[2][0], 4u);
  keybinds_reset_defaults();

  // The profile operations own only the [Controller.<guid>] keys.
  pad(0, "0300000012345678", "Pad");
  bind_snes_rename_port_profile(&c, 1, "Mine");
  EXPECT_EQ(raw("config.ini"),
            std::string(want_config).replace(want_config.find("Name = Old"), 10, "Name = Mine\nNameCustom = 1"));
}

TEST_F(HostFiles, SnesResetLeavesForeignOrUnreadableKeybinds) {
  use("gba");
  const std::string psx = "[player1]\ntriangle = A\ncross = X\n";
  const std::string nes = "[player1]\nup = Up\n[camera]\nlook_up = Keypad 8\n";
  for (const std::string &text : {psx, nes}) {
    put("keybinds.ini", text);
    bind_reset_port(&c, 1);
    EXPECT_EQ(raw("keybinds.ini"), text);
  }
  plat_remove_file("keybinds.ini");
  ASSERT_TRUE(plat_make_directory("keybinds.ini"));
  bind_reset_port(&c, 2);
  EXPECT_TRUE(plat_is_directory("keybinds.ini"));
  // No file at all: the launcher's whole 16-row file is written.
  ASSERT_TRUE(plat_remove_tree("keybinds.ini"));
  bind_reset_port(&c, 2);
  const std::string made = raw("keybinds.ini");
  EXPECT_EQ(made.rfind("# Controller Keybinds\n", 0), 0u) << made;
  EXPECT_NE(made.find("[player2]\n"), std::string::npos);
}

// The reset writes the one keybinds.ini the game reads: the player's folder's, wherever the
// launcher's working directory stands.
TEST_F(HostFiles, SnesResetWritesThePlayersFolderFile) {
  use("snes");
  ASSERT_TRUE(plat_make_directory(dir.file("elsewhere").c_str()));
  CwdScope away(dir.file("elsewhere"));
  bind_reset_port(&c, 2);
  EXPECT_FALSE(plat_file_exists("keybinds.ini"));
  const std::string made = test_read_text(dir.file("keybinds.ini"));
  EXPECT_NE(made.find("[player2]\n"), std::string::npos) << made;
  keybinds_load();
  EXPECT_EQ(std::string(g_keybinds_path), dir.file("keybinds.ini"));
}

}  // namespace
