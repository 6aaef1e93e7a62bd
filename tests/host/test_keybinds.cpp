#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "host/keybinds.h"
#include "host_test_util.h"
#include "platform/platform.h"
#include "services/cli.h"
#include "support/test_files.h"

namespace {

class Keybinds : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    keybinds_reset_defaults();
    launcher_keybinds_reset_defaults(1);
    launcher_keybinds_reset_defaults(2);
    // keybinds.ini lies beside the program, which stands in the scratch folder.
    exe = dir.file("game.exe");
    cli_set_exe_path_for_tests(exe.c_str());
  }
  void TearDown() override {
    cli_set_exe_path_for_tests(nullptr);
    HostTest::TearDown();
  }
  std::string exe;
  // Loads `text` as keybinds.ini beside a program in the scratch folder; returns stdout.
  std::string load(const std::string &text) {
    host_write_text(dir.file("keybinds.ini"), text);
    testing::internal::CaptureStdout();
    keybinds_load_or_create();
    return testing::internal::GetCapturedStdout();
  }
};

enum { A, B, X, Y, L, R, START, SELECT, UP, DOWN, LEFT, RIGHT };

TEST_F(Keybinds, MissingFileIsWrittenWithTheBuiltInKeys) {
  testing::internal::CaptureStdout();
  keybinds_load_or_create();
  std::string out = testing::internal::GetCapturedStdout();
  std::string path = dir.file("keybinds.ini");
  EXPECT_EQ(out, "[Keybinds] Wrote " + path + "\n");
  EXPECT_STREQ(g_keybinds_path, path.c_str());
  std::string text = host_read_text(path);
  EXPECT_EQ(text, host_read_text(host_golden_path("keybinds_default.ini")));
  EXPECT_NE(text.find("\na       = X\n"), std::string::npos);

  // Reading it back gives the same tables, and the file is not rewritten.
  EXPECT_EQ(load(text), "[Keybinds] Loaded " + path + "\n");
  const u32 expected[12] = {27, 29, 22, 4, 6, 25, 40, 229, 82, 81, 80, 79};
  for (int p = 0; p < 2; p++)
    for (int i = 0; i < 12; i++) EXPECT_EQ(g_keybinds[p][i], expected[i]) << p << " " << i;
  for (int p = 2; p < 8; p++)
    for (int i = 0; i < 12; i++) EXPECT_EQ(g_keybinds[p][i], 0u);
}

// A keybinds.ini that is there but cannot be read stays as it is: the built-in keys are used and
// nothing is written over it.
TEST_F(Keybinds, AnUnreadableFileIsKeptAndTheBuiltInKeysUsed) {
  const std::string path = dir.file("keybinds.ini");
  ASSERT_TRUE(plat_make_directory(path.c_str()));
  ASSERT_TRUE(test_write_file(dir.file("keybinds.ini/mine"), "x", 1));
  g_keybinds[0][A] = SDL_SCANCODE_M;  // left over from an earlier load
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  keybinds_load_or_create();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[Keybinds] Cannot read " + path + " (is a folder); using the built-in keys, and the file stays as it is\n");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_TRUE(plat_is_directory(path.c_str()));
  EXPECT_TRUE(plat_file_exists(dir.file("keybinds.ini/mine").c_str()));
  EXPECT_FALSE(plat_file_exists(dir.file("keybinds.ini.tmp").c_str()));
  EXPECT_EQ(g_keybinds[0][A], u32(SDL_SCANCODE_X));
}

// The player's keybinds.ini that a disk's hiccup hides at the start (its looks and opens fail, a
// few times or all through the start) is never taken for missing: it is not written over.
TEST_F(Keybinds, AFileThatCannotBeLookedAtIsNeverWrittenOver) {
  const std::string path = dir.file("keybinds.ini");
  const std::string mine = "[player1]\na = M\n";
  for (const PlatTestError error : {kPlatTestIo, kPlatTestStale, kPlatTestNotConnected, kPlatTestDenied})
    for (const int count : {2, 3, 6, 7, 1000}) {
      SCOPED_TRACE(std::to_string(error) + " x" + std::to_string(count));
      host_write_text(path, mine);
      plat_fail_calls_for_tests(kPlatTestLook, path.c_str(), count, error);
      plat_fail_calls_for_tests(kPlatTestOpen, path.c_str(), count, error);
      testing::internal::CaptureStdout();
      testing::internal::CaptureStderr();
      keybinds_load_or_create();
      const std::string said = testing::internal::GetCapturedStderr();
      testing::internal::GetCapturedStdout();
      plat_fail_calls_for_tests(kPlatTestLook, nullptr, 0, error);
      plat_fail_calls_for_tests(kPlatTestOpen, nullptr, 0, error);
      EXPECT_EQ(host_read_text(path), mine) << said;
    }
}

// Both writers replace the file through a temporary: a write that fails part way (a full disk)
// leaves the previous file whole, no temporary behind, and says so instead of "Wrote".
TEST_F(Keybinds, AFailedWriteKeepsThePreviousFileAndIsReported) {
  const std::string path = dir.file("keybinds.ini");
  const std::string old_text = "[player1]\na = M\n";
  struct Case {
    const char *name;
    bool (*write)(const char *path);
    const char *out;  // stdout of a write that worked
  } cases[] = {
      {"host defaults", keybinds_write_defaults, "[Keybinds] Wrote "},
      {"launcher", launcher_keybinds_write, ""},
  };
  for (const Case &c : cases) {
    host_write_text(path, old_text);
    plat_fail_writes_after_for_tests(40);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const bool wrote = c.write(path.c_str());
    plat_fail_writes_after_for_tests(-1);
    EXPECT_FALSE(wrote) << c.name;
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[Keybinds] Unable to write " + path + ": no space left on the disk\n")
        << c.name;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << c.name;
    EXPECT_EQ(host_read_text(path), old_text) << c.name;
    EXPECT_FALSE(plat_file_exists((path + ".tmp").c_str())) << c.name;

    // The same write on a working disk replaces the file.
    testing::internal::CaptureStdout();
    EXPECT_TRUE(c.write(path.c_str())) << c.name;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string(c.out) + (*c.out ? path + "\n" : "")) << c.name;
    EXPECT_NE(host_read_text(path), old_text) << c.name;
    EXPECT_FALSE(plat_file_exists((path + ".tmp").c_str())) << c.name;
  }
  // A folder where the file should go cannot be replaced either.
  const std::string blocked = dir.file("blocked.ini");
  ASSERT_TRUE(plat_make_directory(blocked.c_str()));
  testing::internal::CaptureStderr();
  EXPECT_FALSE(launcher_keybinds_write(blocked.c_str()));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[Keybinds] Unable to write " + blocked + ": is a folder\n");
  EXPECT_TRUE(plat_is_directory(blocked.c_str()));
}

// The file is named from the program's folder alone, whatever its length and wherever the
// program was started from; without a folder it is the working directory's.
TEST_F(Keybinds, FileLocation) {
  keybinds_reset_defaults();
  std::filesystem::path saved = std::filesystem::current_path();
  std::filesystem::current_path(dir.path);
  cli_set_exe_path_for_tests("game.exe");
  testing::internal::CaptureStdout();
  keybinds_load_or_create();  // no folder: the working directory
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[Keybinds] Wrote keybinds.ini\n");
  EXPECT_STREQ(g_keybinds_path, "keybinds.ini");

  // A folder deeper than any fixed path field: the file is there, named whole.
  const std::string deep = test_deep_folder(dir.path, 700);
  const std::string deep_exe = deep + "/game.exe";
  cli_set_exe_path_for_tests(deep_exe.c_str());
  testing::internal::CaptureStdout();
  keybinds_load_or_create();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[Keybinds] Wrote " + deep + "/keybinds.ini\n");
  EXPECT_EQ(std::string(g_keybinds_path), deep + "/keybinds.ini");
  EXPECT_TRUE(plat_file_exists((deep + "/keybinds.ini").c_str()));

  // Started by a relative path from the folder above, after moving into the program's folder:
  // the player's file beside the program is read, not one under a folder of the same name.
  ASSERT_TRUE(plat_make_directory(dir.file("bin").c_str()));
  host_write_text(dir.file("bin/keybinds.ini"), "[player1]\nStart = Q\n");
  const std::string bin_exe = dir.file("bin/game.exe");
  cli_set_exe_path_for_tests(bin_exe.c_str());
  std::filesystem::current_path(dir.file("bin"));
  testing::internal::CaptureStdout();
  keybinds_load_or_create();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[Keybinds] Loaded " + dir.file("bin/keybinds.ini") + "\n");
  EXPECT_EQ(g_keybinds[0][6], u32(SDL_SCANCODE_Q));
  EXPECT_FALSE(plat_file_exists(dir.file("bin/bin").c_str()));
  std::filesystem::current_path(saved);
}

// Started where the program's folder takes no file, the player's folder is another: the game
// reads keybinds.ini there, and the launcher's reset and the built-in keys are written there,
// never beside the program.
TEST_F(Keybinds, OnePathInThePlayersFolder) {
  ASSERT_TRUE(plat_make_directory(dir.file("player").c_str()));
  host_write_text(dir.file("keybinds.ini"), "[player1]\nStart = Q\n");  // beside the program
  player_dir_anchor(dir.file("player").c_str());
  EXPECT_EQ(keybinds_file_path(), dir.file("player/keybinds.ini"));
  host_write_text(dir.file("player/keybinds.ini"), "[player1]\nStart = W\n");
  testing::internal::CaptureStdout();
  keybinds_load_or_create();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[Keybinds] Loaded " + dir.file("player/keybinds.ini") + "\n");
  EXPECT_EQ(g_keybinds[0][START], u32(SDL_SCANCODE_W));

  plat_remove_file(dir.file("player/keybinds.ini").c_str());
  EXPECT_TRUE(launcher_keybinds_save_default());
  EXPECT_NE(host_read_text(dir.file("player/keybinds.ini")).find("# Controller Keybinds"), std::string::npos);
  plat_remove_file(dir.file("player/keybinds.ini").c_str());
  testing::internal::CaptureStdout();
  keybinds_load_or_create();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[Keybinds] Wrote " + dir.file("player/keybinds.ini") + "\n");
  EXPECT_EQ(host_read_text(dir.file("keybinds.ini")), "[player1]\nStart = Q\n");
  player_dir_anchor(nullptr);
}

// With --config naming a config.ini elsewhere, keybinds.ini is the one beside it, as the
// generated text says: read there, and written there when missing. A player whose earlier build
// kept it in the player's folder keeps it while none stands beside config.ini.
TEST_F(Keybinds, BesideTheConfigTheRunWasGiven) {
  ASSERT_TRUE(plat_make_directory(dir.file("player").c_str()));
  ASSERT_TRUE(plat_make_directory(dir.file("other").c_str()));
  player_dir_anchor(dir.file("player").c_str());
  const std::string config = dir.file("other/config.ini");
  host_write_text(config, "[Sound]\nVolume = 50\n");
  testing::internal::CaptureStderr();
  config_load(config.c_str());
  testing::internal::GetCapturedStderr();

  struct Case {
    const char *name;
    const char *beside, *former;  // keybinds.ini there before the start, or null
    const char *read;             // the file read (or written, when there was none)
    u32 start;                    // player 1's Start as read
  } cases[] = {
      {"beside config.ini", "[player1]\nstart = Q\n", nullptr, "other/keybinds.ini", SDL_SCANCODE_Q},
      {"both", "[player1]\nstart = Q\n", "[player1]\nstart = W\n", "other/keybinds.ini", SDL_SCANCODE_Q},
      {"only where an earlier build kept it", nullptr, "[player1]\nstart = W\n", "player/keybinds.ini", SDL_SCANCODE_W},
      {"none", nullptr, nullptr, "other/keybinds.ini", SDL_SCANCODE_RETURN},
  };
  // The path of the named config.ini is a full one in the system's own form.
  auto slashed = [](std::string s) {
    for (char &ch : s)
      if (ch == '\\') ch = '/';
    return s;
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    plat_remove_file(dir.file("other/keybinds.ini").c_str());
    plat_remove_file(dir.file("player/keybinds.ini").c_str());
    if (c.beside) host_write_text(dir.file("other/keybinds.ini"), c.beside);
    if (c.former) host_write_text(dir.file("player/keybinds.ini"), c.former);
    EXPECT_EQ(slashed(keybinds_file_path()), dir.file(c.read));
    testing::internal::CaptureStdout();
    keybinds_load_or_create();
    const std::string said = slashed(testing::internal::GetCapturedStdout());
    EXPECT_NE(said.find(dir.file(c.read)), std::string::npos) << said;
    EXPECT_EQ(g_keybinds[0][START], c.start);
    EXPECT_EQ(plat_file_exists(dir.file("player/keybinds.ini").c_str()), c.former != nullptr) << "written where it is not read";
  }
  player_dir_anchor(nullptr);
}

TEST_F(Keybinds, ParseRules) {
  std::string long_comment = "#" + std::string(254, 'x');  // 255 characters: the rest is a line of its own
  testing::internal::CaptureStderr();
  load("; comment\n"
       "[player1]\n"
       "Start=Q\n"
       "  b   =   Left Shift  \r\n"
       "x = no-such-key\n"
       "y = None\n"
       "l = rctrl\n"
       "r = ENTER\n"
       "turbo = T\n"
       "no equals sign\n"
       "[Player2]\n"
       "a = Q\n"
       "[player2] trailing\n"
       "select = esc\n"
       "[player9]\n"
       "a = Q\n"
       "[player3]\n"
       "up = W\n"
       "[player30]\n"
       "down = W\n"
       "[player1]\n" +
       long_comment + "a = Space\n");
  // The unknown name is the one line: "None" unbinds on purpose.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[Keybinds] " + dir.file("keybinds.ini") + ":5: unknown key name 'no-such-key' for x; the button is left unbound\n");
  EXPECT_EQ(g_keybinds[0][START], u32(SDL_SCANCODE_Q));
  EXPECT_EQ(g_keybinds[0][B], u32(SDL_SCANCODE_LSHIFT));
  EXPECT_EQ(g_keybinds[0][X], 0u);  // an unknown name unbinds
  EXPECT_EQ(g_keybinds[0][Y], 0u);
  EXPECT_EQ(g_keybinds[0][L], 228u);
  EXPECT_EQ(g_keybinds[0][R], 40u);
  EXPECT_EQ(g_keybinds[0][A], u32(SDL_SCANCODE_SPACE));
  EXPECT_EQ(g_keybinds[0][UP], u32(SDL_SCANCODE_UP));  // unnamed buttons keep their keys
  EXPECT_EQ(g_keybinds[1][A], u32(SDL_SCANCODE_X));    // [Player2] is not a section name
  EXPECT_EQ(g_keybinds[1][SELECT], 41u);
  EXPECT_EQ(g_keybinds[2][UP], u32(SDL_SCANCODE_W));
  EXPECT_EQ(g_keybinds[2][DOWN], 0u);
  EXPECT_EQ(g_keybinds_section_mask, 1u);
  for (int p = 3; p < 8; p++) EXPECT_EQ(g_keybinds[p][A], 0u);
}

TEST_F(Keybinds, KeyNames) {
  struct Case {
    const char *name;
    u32 scancode;
  } cases[] = {
      {"X", 27},       {"x", 27},      {"Return", 40}, {"enter", 40},   {"TAB", 43},       {"space", 44},
      {"lshift", 225}, {"RShift", 229}, {"lctrl", 224}, {"rctrl", 228}, {"backslash", 49}, {"Escape", 41},
      {"esc", 41},     {"backspace", 42}, {"Keypad +", 87}, {"None", 0}, {"", 0},         {"nonsense", 0},
  };
  for (const Case &c : cases) EXPECT_EQ(bind_scancode_from_name(c.name), c.scancode) << c.name;
  EXPECT_EQ(bind_scancode_from_name(nullptr), 0u);
  char text[] = " \t padded \r\n";
  EXPECT_STREQ(keybinds_trim(text), "padded");
  EXPECT_STREQ(text, "padded");
}

TEST_F(Keybinds, PadValues) {
  load("[player2]\na = M\n[player4]\nstart = Return\n");
  bool state[SDL_SCANCODE_COUNT] = {};
  state[SDL_SCANCODE_X] = true;
  state[SDL_SCANCODE_UP] = true;
  state[SDL_SCANCODE_RETURN] = true;
  EXPECT_EQ(keybinds_read_pad(state, 1), (1u << 8) | (1u << 4) | (1u << 3));
  EXPECT_EQ(keybinds_read_pad(state, 0), keybinds_read_pad(state, 1));
  EXPECT_EQ(keybinds_read_pad(state, 9), keybinds_read_pad(state, 1));
  EXPECT_EQ(keybinds_read_pad(state, 2), (1u << 4) | (1u << 3));  // a is M for player 2
  EXPECT_EQ(keybinds_read_pad(state, 3), 0u);
  EXPECT_EQ(keybinds_read_pad(state, 4), 1u << 3);
  EXPECT_EQ(keybinds_read_pad(nullptr, 1), 0u);
  // Every button reaches its own bit.
  bool all[SDL_SCANCODE_COUNT] = {};
  for (u32 sc : {27, 29, 22, 4, 6, 25, 40, 229, 82, 81, 80, 79}) all[sc] = true;
  EXPECT_EQ(keybinds_read_pad(all, 1), 0xFFFu);
}

TEST_F(Keybinds, LauncherCopy) {
  EXPECT_EQ(launcher_keybinds_slot_key(1, 12), u32(SDL_SCANCODE_Q));
  EXPECT_EQ(launcher_keybinds_slot_key(2, 13), u32(SDL_SCANCODE_E));
  EXPECT_EQ(launcher_keybinds_slot_key(2, 14), 0u);
  EXPECT_EQ(launcher_keybinds_slot_key(1, 16), 0u);
  EXPECT_EQ(launcher_keybinds_slot_key(7, 0), u32(SDL_SCANCODE_X));
  g_launcher_keybinds[1][0] = SDL_SCANCODE_M;
  g_launcher_keybinds[1][14] = SDL_SCANCODE_1;
  launcher_keybinds_save_default();
  std::string text = host_read_text(dir.file("keybinds.ini"));
  EXPECT_EQ(text, host_read_text(host_golden_path("keybinds_launcher.ini")));
  launcher_keybinds_reset_defaults(2);
  EXPECT_EQ(launcher_keybinds_slot_key(2, 0), u32(SDL_SCANCODE_X));

  // The host reads the 16-row file and ignores the rows it does not have.
  load(text);
  EXPECT_EQ(g_keybinds[1][A], u32(SDL_SCANCODE_M));
  EXPECT_EQ(g_keybinds[0][A], u32(SDL_SCANCODE_X));
  EXPECT_EQ(g_keybinds[1][RIGHT], u32(SDL_SCANCODE_RIGHT));
}

}  // namespace
