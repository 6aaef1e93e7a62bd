// The in-game launcher's decisions without its window: which change a running game cannot take
// (and so restarts the program), and what the in-place apply does to the window and the pads.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <functional>
#include <string>

#include "host/ingame_launcher.h"
#include "host/input.h"
#include "host/video.h"
#include "host_test_util.h"
#include "platform/platform.h"
#include "runtime/base/env_switch.h"
#include "support/test_sdl.h"

namespace {

// Both launcher functions under test compare a snapshot of the settings with the live
// g_host_config, so a test takes the snapshot first and then edits the global. Two tests ask for
// the first change that forces a restart and compare its text; the third calls the in-place apply
// on a real SDL window and a virtual gamepad, then reads the window size and the pad slots. The
// fixture supplies the snapshot, three small ROM files and a shared call helper. Settings,
// environment switches, window and pad slots are process-wide, so the tests put back what they
// touch.
class IngameLauncher : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    config_read(dir.file("none.ini").c_str());  // the built-in settings
    // Taken after the built-in settings are read, so an unedited g_host_config counts as no
    // change.
    snapshot = g_host_config;
    host_write_text(dir.file("game.sfc"), "the game's bytes");
    // Same bytes under another name, while other.sfc differs in content: together they show that
    // the bytes decide, not the path.
    host_write_text(dir.file("copy.sfc"), "the game's bytes");
    host_write_text(dir.file("other.sfc"), "another game");
  }
  void TearDown() override {
    // The variables are emptied before the reset, so switches read again later come up off for the
    // next test.
    plat_setenv("DROVANE_INGAME_LAUNCHER_SELFTEST", "");
    plat_setenv("DROVANE_INGAME_LAUNCHER_SELFTEST_RESTART", "");
    env_switches_reset_for_tests();
    HostTest::TearDown();
  }
  // The running ROM is always game.sfc here. A null or empty `returned` means that no other ROM
  // was picked. Null `mods_before` stands for a selection file that did not exist, and its length
  // is passed as 0 because strlen must not see a null pointer.
  const char *change(const char *returned, const char *mods_path = nullptr, const char *mods_before = nullptr) {
    const std::string rom = dir.file("game.sfc");
    return host_ingame_launcher_first_change(&snapshot, returned, rom.c_str(), mods_path, mods_before,
                                             mods_before ? strlen(mods_before) : 0);
  }
  HostConfig snapshot;
};

// No change is reported as a null pointer, which a std::string cannot be built from. Returning a
// string also makes EXPECT_EQ compare characters instead of addresses.
std::string text_of(const char *change) { return change ? change : "(none)"; }

TEST_F(IngameLauncher, TheFirstChangeARunningGameCannotTakeInOrder) {
  // The rows keep c_str() pointers into these strings, so they must outlive the table. gone.sfc is
  // never written, which makes reading it fail.
  const std::string other = dir.file("other.sfc"), copy = dir.file("copy.sfc"), missing = dir.file("gone.sfc");
  const std::string same = dir.path + "/./game.sfc";
  struct Row {
    const char *what;
    std::function<void(HostConfig &)> edit;
    const char *returned;
    const char *expected;
  };
  const Row rows[] = {
      {"nothing changed", [](HostConfig &) {}, nullptr, "(none)"},
      {"only what applies in place", [](HostConfig &c) { c.WindowScale = 5, c.Volume = 20, c.VSync = 0, c.RunAhead = 2; },
       "", "(none)"},
      {"the same ROM by another spelling", [](HostConfig &) {}, same.c_str(), "(none)"},
      {"another path with the same bytes", [](HostConfig &) {}, copy.c_str(), "(none)"},
      {"other bytes", [](HostConfig &) {}, other.c_str(), "a different ROM"},
      {"a file that cannot be read", [](HostConfig &) {}, missing.c_str(), "a different ROM"},
      {"sound switched", [](HostConfig &c) { c.EnableAudio = !c.EnableAudio; }, nullptr, "audio output"},
      {"the output method", [](HostConfig &c) { c.OutputMethod = c.OutputMethod == 2 ? 0 : 2; }, nullptr,
       "the renderer"},
      {"the renderer's name", [](HostConfig &c) { snprintf(c.Renderer, sizeof c.Renderer, "software"); }, nullptr,
       "the renderer"},
      {"the rate", [](HostConfig &c) { c.AudioFreq = c.AudioFreq == 32000 ? 48000 : 32000; }, nullptr,
       "the audio rate"},
      {"the ROM comes first", [](HostConfig &c) { c.AudioFreq = 11025, c.EnableAudio = !c.EnableAudio; },
       other.c_str(), "a different ROM"},
      {"audio output before the rate", [](HostConfig &c) { c.AudioFreq = 11025, c.EnableAudio = !c.EnableAudio; },
       nullptr, "audio output"},
  };
  for (const Row &row : rows) {
    // Restoring the settings after the check keeps edits from piling up: a switched EnableAudio
    // left behind would make the later rate row answer "audio output".
    const HostConfig saved = g_host_config;
    row.edit(g_host_config);
    EXPECT_EQ(text_of(change(row.returned)), row.expected) << row.what;
    g_host_config = saved;
  }
}

TEST_F(IngameLauncher, ChangedModSelectionsAndTheSelfTestRestart) {
  const std::string mods = dir.file("state.toml");
  EXPECT_EQ(text_of(change(nullptr, mods.c_str(), nullptr)), "(none)") << "missing before and after";
  host_write_text(mods, "[[package]]\n");
  EXPECT_EQ(text_of(change(nullptr, mods.c_str(), nullptr)), "the mods") << "written while the launcher was open";
  EXPECT_EQ(text_of(change(nullptr, mods.c_str(), "[[package]]\n")), "(none)");
  // The file still holds only the first line, so the longer earlier text differs from it.
  EXPECT_EQ(text_of(change(nullptr, mods.c_str(), "[[package]]\nid = \"x\"\n")), "the mods");
  plat_remove_file(mods.c_str());
  EXPECT_EQ(text_of(change(nullptr, mods.c_str(), "[[package]]\n")), "the mods") << "removed";
  EXPECT_EQ(text_of(change(nullptr, nullptr, "[[package]]\n")), "(none)") << "without mods nothing is compared";

  plat_setenv("DROVANE_INGAME_LAUNCHER_SELFTEST", "5");
  plat_setenv("DROVANE_INGAME_LAUNCHER_SELFTEST_RESTART", "1");
  env_switches_reset_for_tests();
  // This call also empties both variables, which the checks below rely on.
  EXPECT_EQ(text_of(change(nullptr)), "the self-test");
  // The restarted process inherits both switches empty, so it does not run the test again.
  const char *test = getenv("DROVANE_INGAME_LAUNCHER_SELFTEST");
  const char *restart = getenv("DROVANE_INGAME_LAUNCHER_SELFTEST_RESTART");
  // Unset and empty both pass, since setting an empty value removes the variable on some
  // platforms.
  EXPECT_TRUE(!test || !*test);
  EXPECT_TRUE(!restart || !*restart);
  env_switches_reset_for_tests();
  EXPECT_EQ(text_of(change(nullptr)), "(none)");
}

// In place: a new window scale resizes the window; a changed gamepad switch reassigns the pads,
// and a pad that no player may use is closed again.
TEST_F(IngameLauncher, TheInPlaceApplyResizesTheWindowAndReassignsThePads) {
  CwdScope cwd{dir.path};  // keybinds.ini is read again, and written where it is missing
  // The hint has to precede SDL_Init, which picks the video driver.
  SDL_SetHint(SDL_HINT_VIDEO_DRIVER, "dummy");
  ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMEPAD)) << SDL_GetError();
  SDL_VirtualJoystickDesc desc;
  // Clears the description and fills in its version, so the fields are set afterwards.
  SDL_INIT_INTERFACE(&desc);
  desc.type = SDL_JOYSTICK_TYPE_GAMEPAD;
  desc.naxes = 6;
  desc.nbuttons = 15;
  const SDL_JoystickID pad = SDL_AttachVirtualJoystick(&desc);
  ASSERT_NE(pad, 0u) << SDL_GetError();
  g_host_window = SDL_CreateWindow("game", 320, 240, SDL_WINDOW_RESIZABLE);
  ASSERT_NE(g_host_window, nullptr) << SDL_GetError();
  testing::internal::CaptureStdout();
  input_pad_slots_clear();
  g_host_config.EnableGamepad[0] = 1;
  input_gamepad_scan_and_assign();
  ASSERT_EQ(g_pad_slots[0].joystick_id, i32(pad));

  g_host_config.WindowScale = 2;
  g_host_window_scale = 2;
  // Taken after both scales are stored, so the apply sees no difference and leaves the window at
  // its created width of 320, although the recorded scale is 2.
  snapshot = g_host_config;
  host_apply_changed_settings(&snapshot);  // nothing differs: the window keeps its size
  int w2 = 0, h2 = 0;
  SDL_GetWindowSize(g_host_window, &w2, &h2);
  EXPECT_EQ(w2, 320);
  // The snapshot must hold the old scale 2 before the setting becomes 3; taken afterwards, it
  // would hide the change.
  snapshot = g_host_config;
  g_host_config.WindowScale = 3;  // the most the dummy display's 1024 x 768 holds
  host_apply_changed_settings(&snapshot);
  int w3 = 0, h3 = 0;
  SDL_GetWindowSize(g_host_window, &w3, &h3);
  EXPECT_EQ(g_host_window_scale, 3);
  int base_w = 0, base_h = 0;
  host_window_base_size(&base_w, &base_h);
  EXPECT_EQ(w3, base_w * 3);
  EXPECT_EQ(h3, base_h * 3);
  EXPECT_EQ(g_pad_slots[0].joystick_id, i32(pad)) << "no input setting changed: the pads stay";

  snapshot = g_host_config;
  g_host_config.EnableGamepad[0] = 0;
  // Player 2 is switched off as well, or the pad could simply move to that slot.
  g_host_config.EnableGamepad[1] = 0;
  host_apply_changed_settings(&snapshot);
  // -1 marks an empty slot.
  EXPECT_EQ(g_pad_slots[0].joystick_id, -1);
  EXPECT_EQ(g_pad_slots[1].joystick_id, -1);
  EXPECT_FALSE(SDL_GetGamepadFromID(pad)) << "an unassigned pad is not left open";

  snapshot = g_host_config;
  g_host_config.SourceP[0] = 2;
  // The pad was closed in the previous step, so this apply has to find and open it again.
  g_host_config.EnableGamepad[0] = 1;
  host_apply_changed_settings(&snapshot);
  EXPECT_EQ(g_pad_slots[0].joystick_id, i32(pad));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Found controller 'Virtual Controller' assigning to player 1"), std::string::npos) << out;

  // The pad slots are reset while SDL is still running and the device still attached; the window
  // pointer is cleared so that it does not dangle.
  input_reset_for_tests();
  SDL_DestroyWindow(g_host_window);
  g_host_window = nullptr;
  SDL_DetachVirtualJoystick(pad);
  test_sdl_quit();
}

}  // namespace
