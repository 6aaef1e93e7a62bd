// The frame loop against a virtual clock and a renderer that only counts, around a real machine
// running a test program: frames and presents, a stall, turbo, pause, a replaced state, and the
// hotkeys that save, load and switch run-ahead.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <cmath>
#include <vector>

#include "host/audio_device.h"
#include "host/config.h"
#include "host/frame_loop.h"
#include "host/host_main.h"
#include "host/host_profile.h"
#include "host/input.h"
#include "host/keymap.h"
#include "host/overlay.h"
#include "host/present.h"
#include "host/script.h"
#include "host/video.h"
#include "host_test_util.h"
#include "platform/platform.h"
#include "runtime/base/digest.h"
#include "runtime/base/env_switch.h"
#include "runtime/base/process.h"
#include "services/osd.h"
#include "services/rewind.h"
#include "services/runahead.h"
#include "services/savestate.h"
#include "services/srm.h"
#include "services/state_browser.h"
#include "src/gen/title.h"
#include "support/bridge_machine.h"
#include "support/test_sdl.h"

namespace {

// The virtual clock: sleeping moves it on, and a frame costs nothing unless a test says so.
double g_now;
double clock_seconds() { return g_now; }
void clock_delay(u32 ms) { g_now += ms ? ms / 1000.0 : 0.0001; }  // a yield takes a moment too
const HostClockOps kClock = {clock_seconds, clock_delay};

// The renderer: one buffer, presents counted, the pictures' CRCs kept.
struct FakeOutput {
  std::vector<u32> pixels;
  int width = 0, height = 0;
  int presents = 0;
  std::vector<u32> crcs;
};
FakeOutput g_out;
bool fake_init(SDL_Window *) { return true; }
void fake_destroy() {}
void fake_size(int *w, int *h) { *w = 1024, *h = 896; }
void fake_acquire(int w, int h, u32 **pixels, int *pitch) {
  g_out.pixels.assign(size_t(w) * h, 0);
  g_out.width = w;
  g_out.height = h;
  *pixels = g_out.pixels.data();
  *pitch = w * 4;
}
// Keys a player presses while an overlay is open, one per overlay frame; the same for the
// buttons of a virtual gamepad, and which overlay each overlay frame showed.
std::vector<SDL_Keycode> g_overlay_keys;
SDL_Joystick *g_overlay_pad;
std::vector<std::pair<int, bool>> g_overlay_buttons;
std::vector<int> g_overlay_frames;  // 1 browser, 2 filmstrip
void press(SDL_Keycode key, SDL_Keymod mod = SDL_KMOD_NONE);
int g_overlay_presents_with_save;  // overlay frames shown while saves/save.srm was on disk
double g_overlay_frame_seconds;    // how long the player looks at each overlay frame, beyond its pump
void fake_present() {
  g_out.presents++;
  if (g_host_overlay_open && plat_file_exists("saves/save.srm")) g_overlay_presents_with_save++;
  if (g_host_overlay_open) g_now += g_overlay_frame_seconds;
  g_out.crcs.push_back(crc32_buffer(g_out.pixels.data(), g_out.pixels.size() * 4));
  if (g_host_overlay_open && !g_overlay_keys.empty()) {
    press(g_overlay_keys.front());
    g_overlay_keys.erase(g_overlay_keys.begin());
  }
  if (g_host_overlay_open) g_overlay_frames.push_back(state_browser_is_open() ? 1 : snes_rewind_is_active() ? 2 : 0);
  if (g_host_overlay_open && g_overlay_pad && !g_overlay_buttons.empty()) {
    SDL_SetJoystickVirtualButton(g_overlay_pad, g_overlay_buttons.front().first, g_overlay_buttons.front().second);
    g_overlay_buttons.erase(g_overlay_buttons.begin());
  }
}
void fake_apply() {}

// The start of every frame, and a stall the test can put into one of them.
std::vector<double> g_frame_starts;
u32 g_stall_frame;
int g_frames_that_may_wait;  // frames whose file calls would wait out a disk
void pre_frame(double) {
  const bool waits = plat_retry_waits(false);
  plat_retry_waits(waits);
  g_frames_that_may_wait += waits;
  g_frame_starts.push_back(g_now);
  if (g_stall_frame && g_frame_starts.size() == g_stall_frame) g_now += 2.0;
}

TitleDescriptor test_descriptor() {
  TitleDescriptor d = g_title_descriptor;
  d.pre_frame = pre_frame;
  return d;
}
TitleDescriptor g_desc;

class FrameLoop : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    SDL_SetHint(SDL_HINT_VIDEO_DRIVER, "dummy");
    SDL_SetHint(SDL_HINT_AUDIO_DRIVER, "dummy");
    ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_AUDIO)) << SDL_GetError();
    g_now = 100.0;
    host_clock_set(&kClock);
    g_out = FakeOutput{};
    g_frame_starts.clear();
    g_frames_that_may_wait = 0;
    g_overlay_keys.clear();
    g_overlay_frame_seconds = 0;
    g_stall_frame = 0;
    g_renderer_ops = RendererOps{fake_init, fake_destroy, fake_size, fake_acquire, fake_present, fake_apply};
    g_desc = test_descriptor();
    g_host_descriptor = &g_desc;
    testing::internal::CaptureStderr();
    config_read(dir.file("none.ini").c_str());  // the built-in settings
    g_host_config.EnableAudio = 0;
    host_volume_apply();
  }
  void TearDown() override {
    host_audio_shutdown();  // the audio thread reads the machine until its stream is gone
    machine.reset();
    bridge_reset_interpreter_state();
    frame_loop_reset_for_tests();
    present_reset_for_tests();
    video_reset_for_tests();
    audio_device_reset_for_tests();
    overlay_reset_for_tests();
    host_profile_reset_for_tests();
    state_browser_reset_for_tests();
    snes_rewind_reset_for_tests();
    runahead_reset_for_tests();
    osd_reset_for_tests();
    srm_reset_for_tests();
    host_clock_set(nullptr);
    test_sdl_quit();
    for (const char *v : {"DROVANE_RUN_FRAMES", "DROVANE_REWIND", "DROVANE_STATE_TRACE"}) plat_setenv(v, "");
    env_switches_reset_for_tests();
    testing::internal::GetCapturedStderr();
    HostTest::TearDown();
  }
  void boot(const char *rom = "bridge_nmi") {
    bridge_reset_interpreter_state();  // a new process's interpreter (the title's module stays)
    rt_set_game_info(&g_title_game_info);
    machine = std::make_unique<HeadlessMachine>(HeadlessMachine::rom(rom));
    ASSERT_NE(machine->snes, nullptr);
    video_update_output_geometry();
    host_install_command_hooks();
    runahead_set_capture(host_frame_capture_callback, &g_host_loop.frame_counter);
    host_loop_setup();
  }
  // Passes until `frames` more guest frames have run (or the loop ended).
  void run_frames(u32 frames) {
    const u32 end = g_host_loop.frame_counter + frames;
    for (int guard = 0; g_host_loop.frame_counter < end && guard < 100000; guard++)
      if (!host_loop_pass()) break;
  }
  std::unique_ptr<HeadlessMachine> machine;
  CwdScope cwd{dir.path};
};

TEST_F(FrameLoop, RunFramesEndsAfterThatManyFramesWithOnePresentEach) {
  plat_setenv("DROVANE_RUN_FRAMES", "300");
  env_switches_reset_for_tests();
  boot();
  host_loop_run();
  EXPECT_EQ(g_host_loop.frame_counter, 300u);
  EXPECT_EQ(g_host_loop.present_counter, 300u);
  EXPECT_EQ(g_out.presents, 300);
  EXPECT_STREQ(g_host_loop.exit_reason, "RUN_FRAMES reached");
  // Paced at the guest rate: about five seconds of the virtual clock.
  EXPECT_NEAR(g_now - 100.0, 300 / kDefaultGuestRate, 0.05);
  // No file call on the frame loop waits out a disk; the shutdown's calls may again.
  EXPECT_EQ(g_frames_that_may_wait, 0);
  EXPECT_TRUE(plat_retry_waits(true));
}

// The state trace opens by its UTF-8 name, as every file the program writes does: a folder
// name outside the ANSI code page stays what it was.
TEST_F(FrameLoop, TheStateTraceKeepsANameOutsideTheAnsiCodePage) {
  const std::string path = dir.file("traza \xC3\xB1 \xD0\xB8\xD0\xB3\xD1\x80\xD0\xB0.csv");
  plat_setenv("DROVANE_STATE_TRACE", path.c_str());
  plat_setenv("DROVANE_RUN_FRAMES", "3");
  env_switches_reset_for_tests();
  boot();
  ASSERT_NE(g_host_loop.state_trace, nullptr);
  host_loop_run();
  frame_loop_reset_for_tests();  // closes the trace
  EXPECT_GT(plat_regular_file_size(path.c_str()), 0) << path;
}

// Frames the host never shows (turbo's skipped ones, run-ahead's real and in-between ones) leave
// the game what shown frames leave it: the program logs the sprite flags and the field it reads
// back each frame, and HDMA writes VRAM while the picture is drawn.
TEST_F(FrameLoop, FramesNotShownLeaveTheGameWhatShownOnesDo) {
  struct Case {
    const char *what;
    bool turbo;
    int ahead;
  } cases[] = {{"every frame shown", false, 0}, {"turbo", true, 0}, {"run-ahead 1", false, 1}, {"run-ahead 2", false, 2}};
  std::vector<u8> shown_log, shown_vram;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    machine.reset();
    boot("ppu_frame_effects");
    runahead_set_frames(c.ahead);
    g_host_commands.turbo = c.turbo;
    run_frames(40);
    g_host_commands.turbo = 0;
    runahead_set_frames(0);
    const std::vector<u8> log(g_ram + 0x300, g_ram + 0x390);
    const u8 *vram = reinterpret_cast<const u8 *>(g_ppu->vram);
    const std::vector<u8> tiles(vram, vram + 32);
    if (shown_log.empty()) {
      shown_log = log;
      shown_vram = tiles;
      EXPECT_EQ(log[0], 39);  // NMIs: every frame but the first
    } else {
      EXPECT_EQ(log, shown_log);
      EXPECT_EQ(tiles, shown_vram);
    }
  }
}

TEST_F(FrameLoop, AStallInsideAFrameGivesNoBurstAfterwards) {
  g_stall_frame = 50;
  boot();
  run_frames(120);
  const double period = 1.0 / kDefaultGuestRate;
  ASSERT_GE(g_frame_starts.size(), 120u);
  // The frame after the stall comes one period after the stalled frame ended, and so do the
  // ones after it: none are run back to back to catch up.
  for (size_t i = 50; i < g_frame_starts.size(); i++)
    EXPECT_GT(g_frame_starts[i] - g_frame_starts[i - 1], period * 0.9) << "frame " << i + 1;
  EXPECT_NEAR(g_frame_starts[50] - g_frame_starts[49], 2.0 + period, 0.01);
}

TEST_F(FrameLoop, TurboPresentsOneFrameInSixteen) {
  boot();
  g_host_commands.turbo = 1;
  const double start = g_now;
  run_frames(64);
  EXPECT_EQ(g_out.presents, 4);  // frames 16, 32, 48 and 64
  EXPECT_STREQ(osd_status_line(), "TURBO");
  EXPECT_LT(g_now - start, 0.1) << "turbo does not wait for deadlines";
  g_host_commands.turbo = 0;
  run_frames(10);
  EXPECT_EQ(g_out.presents, 14);
}

TEST_F(FrameLoop, PauseStopsFramesAndTheDeviceAndResumesWithoutCatchingUp) {
  g_host_config.EnableAudio = 1;
  ASSERT_TRUE(host_guest_lock_create());
  ASSERT_TRUE(host_audio_open());
  boot();
  run_frames(5);
  EXPECT_FALSE(host_audio_device_paused()) << "the first pass resumes the device SDL opened paused";
  g_host_commands.paused = 1;
  const u32 before = g_host_loop.frame_counter;
  for (int i = 0; i < 120; i++) host_loop_pass();  // about two seconds
  EXPECT_EQ(g_host_loop.frame_counter, before);
  EXPECT_TRUE(host_audio_device_paused());
  g_host_commands.paused = 0;
  host_loop_pass();
  EXPECT_EQ(g_host_loop.frame_counter, before + 1) << "the first frame after unpausing runs at once";
  EXPECT_FALSE(host_audio_device_paused());
  const double resumed = g_now;
  run_frames(30);
  EXPECT_NEAR(g_now - resumed, 30 / kDefaultGuestRate, 0.03) << "no frames run to catch up";
}

// A key pressed and released, queued for the next event pump.
void press(SDL_Keycode key, SDL_Keymod mod) {
  for (bool down : {true, false}) {
    SDL_Event e = {};
    e.type = down ? SDL_EVENT_KEY_DOWN : SDL_EVENT_KEY_UP;
    e.key.key = key;
    e.key.mod = mod;
    e.key.down = down;
    ASSERT_TRUE(SDL_PushEvent(&e));
  }
}

// The machine's picture (without the on-screen display the host draws over it).
u32 picture_crc() {
  u32 crc = 0;
  for (int y = 0; y < g_host_output.height; y++)
    crc = crc32_update(crc, reinterpret_cast<const u8 *>(g_host_frame_buffer) + size_t(y) * host_frame_buffer_pitch(),
                       size_t(g_host_output.width) * 4);
  return crc;
}

TEST_F(FrameLoop, HotkeysSaveAndLoadASlotAndTheLoadRestoresThePicture) {
  boot("demo");
  run_frames(30);
  // A save from the browser just before the hotkey's, of the same picture.
  ASSERT_TRUE(state_browser_save_slot(5));
  press(SDLK_F1, SDL_KMOD_LSHIFT);  // save slot 0
  run_frames(1);
  ASSERT_TRUE(plat_file_exists("saves/save0.sav"));
  // The hotkey's slot gets its thumbnail too, from the same picture.
  const std::vector<u8> hotkey_thumb = test_read_file("saves/save0.sav.thumb");
  EXPECT_EQ(hotkey_thumb.size(), kThumbFileBytes);
  EXPECT_EQ(hotkey_thumb, test_read_file("saves/save5.sav.thumb"));
  const u32 after_save = picture_crc();
  run_frames(40);
  ASSERT_NE(picture_crc(), after_save) << "the program's picture moves on";

  const u64 generation = snes_get_state_generation();
  press(SDLK_F1, SDL_KMOD_NONE);  // load slot 0
  run_frames(1);
  EXPECT_NE(snes_get_state_generation(), generation);
  EXPECT_EQ(picture_crc(), after_save) << "the frame after the load is the frame after the save";

  // An empty slot: the load fails, says so, and does not count as a replaced state.
  const u64 before_empty = snes_get_state_generation();
  testing::internal::GetCapturedStderr();
  testing::internal::CaptureStderr();
  press(SDLK_F2, SDL_KMOD_NONE);
  run_frames(1);
  const std::string empty = testing::internal::GetCapturedStderr();
  EXPECT_NE(empty.find("on screen: Slot 2 empty\n"), std::string::npos) << empty;
  EXPECT_NE(empty.find("savestate load FAILED (Slot 2): Unable to load saves/save1.sav: no such file\n"),
            std::string::npos)
      << empty;
  EXPECT_EQ(snes_get_state_generation(), before_empty);
  EXPECT_EQ(g_host_resync_request, 0);

  // A damaged slot, a full disk and a folder in a slot's place: each says why on screen, in words
  // that fit, and the log names the file with the whole reason. The quick slot is named as the
  // browser names it.
  ASSERT_TRUE(test_write_file("saves/save2.sav", "junk", 4));
  ASSERT_TRUE(plat_make_directory("saves/savequick.sav"));
  const struct {
    const char *name;
    SDL_Keycode key;
    SDL_Keymod mod;
    unsigned command;  // instead of the key when non-zero
    i64 write_budget;
    const char *shown, *logged;
  } kFailures[] = {
      {"damaged", SDLK_F3, SDL_KMOD_NONE, 0, -1, "Slot 3 load failed: the file is damaged",
       "savestate load FAILED (Slot 3): Unable to load saves/save2.sav: the file is damaged (too short for a "
       "header)"},
      {"full disk", SDLK_F4, SDL_KMOD_LSHIFT, 0, 100, "Slot 4 save failed: no space left on the disk",
       "savestate save FAILED (Slot 4): Unable to write saves/save3.sav: no space left on the disk"},
      {"quick slot", 0, SDL_KMOD_NONE, kCmdSave + kStateQuickSlot, -1,
       "Quick slot save failed: saves/savequick.sav is a folder",
       "savestate save FAILED (Quick slot): Unable to write saves/savequick.sav: is a folder"},
  };
  for (const auto &f : kFailures) {
    SCOPED_TRACE(f.name);
    osd_reset_for_tests();
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    plat_fail_writes_after_for_tests(f.write_budget);
    if (f.command) host_handle_command(f.command, true);
    else press(f.key, f.mod);
    run_frames(1);
    plat_fail_writes_after_for_tests(-1);
    testing::internal::GetCapturedStdout();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find(std::string("on screen: ") + f.shown + "\n"), std::string::npos) << log;
    EXPECT_NE(log.find(std::string(f.logged) + "\n"), std::string::npos) << log;
  }
  ASSERT_TRUE(plat_remove_tree("saves/savequick.sav"));
  osd_reset_for_tests();
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  host_handle_command(kCmdSave + kStateQuickSlot, true);
  host_handle_command(kCmdLoad + kStateQuickSlot, true);
  testing::internal::GetCapturedStdout();
  const std::string quick = testing::internal::GetCapturedStderr();
  EXPECT_NE(quick.find("on screen: Quick state saved\n"), std::string::npos) << quick;
  EXPECT_NE(quick.find("on screen: Quick state loaded\n"), std::string::npos) << quick;
  testing::internal::CaptureStderr();
}

TEST_F(FrameLoop, ToggleRunAheadCountsUpAndRunsFramesAheadWithOnePresentEach) {
  boot("demo");
  run_frames(10);
  host_handle_command(kCmdToggleRunAhead, true);
  EXPECT_EQ(g_host_config.RunAhead, 1);
  EXPECT_EQ(g_config_dirty, 1);
  EXPECT_EQ(runahead_frames(), 1);
  const int presents = g_out.presents;
  run_frames(20);
  EXPECT_EQ(g_out.presents, presents + 20);
  for (int i = 0; i < 5; i++) host_handle_command(kCmdToggleRunAhead, true);
  EXPECT_EQ(g_host_config.RunAhead, 6);
  EXPECT_EQ(runahead_frames(), 4);
}

TEST_F(FrameLoop, AReplacedStateFlushesTheAudioOnceAndRestartsTheClock) {
  g_host_config.EnableAudio = 1;
  ASSERT_TRUE(host_guest_lock_create());
  ASSERT_TRUE(host_audio_open());
  boot();
  run_frames(10);
  const u32 flushes = host_audio_flush_count();
  host_console_reset();
  EXPECT_EQ(g_host_resync_request, 1);
  run_frames(3);
  EXPECT_EQ(host_audio_flush_count(), flushes + 1);
  EXPECT_EQ(g_host_resync_request, 0);
}

// F11 opens the save-state browser over the frozen game: no guest frame runs while it is open,
// its canvas is composed at twice the picture's size (and dumped once), and Escape closes it.
TEST_F(FrameLoop, TheStateBrowserFreezesTheGameUntilItCloses) {
  plat_setenv("DROVANE_OVERLAY_DUMP", dir.file("browser.ppm").c_str());
  env_switches_reset_for_tests();
  boot("demo");
  run_frames(20);
  const u32 frames = g_host_loop.frame_counter;
  const int presents = g_out.presents;
  press(SDLK_F11);
  g_overlay_keys = {SDLK_DOWN, SDLK_ESCAPE};  // pressed over the browser's first frames
  for (int i = 0; i < 10 && g_overlay_keys.size() == 2; i++) host_loop_pass();
  EXPECT_TRUE(g_overlay_keys.empty());
  EXPECT_FALSE(state_browser_is_open());
  EXPECT_EQ(g_host_loop.frame_counter, frames) << "the game stays frozen while the browser is open";
  EXPECT_GT(g_out.presents, presents);
  EXPECT_EQ(g_out.width, 512);
  EXPECT_EQ(g_out.height, 448);
  EXPECT_EQ(g_host_resync_request, 1) << "the clock restarts after an overlay";
  const std::vector<u8> dump = test_read_file(dir.file("browser.ppm"));
  const std::string header = "P6\n512 448\n255\n";
  ASSERT_GE(dump.size(), header.size());
  EXPECT_EQ(std::string(dump.begin(), dump.begin() + long(header.size())), header);
  EXPECT_EQ(dump.size(), header.size() + 512u * 448u * 3u);
  run_frames(1);
  EXPECT_EQ(g_host_loop.frame_counter, frames + 1);
  plat_setenv("DROVANE_OVERLAY_DUMP", "");
}

// F12 opens the filmstrip; Left steps back one snapshot and Return commits it. The game goes on
// from that moment and the ring keeps the history before it.
TEST_F(FrameLoop, TheFilmstripCommitsAnOlderMomentAndKeepsTheRing) {
  boot("demo");
  run_frames(60);  // a snapshot every six frames
  const RewindInfo before = snes_rewind_info();
  ASSERT_GE(before.count, 3);
  const u64 generation = snes_get_state_generation();
  const u32 flushes = host_audio_flush_count();
  press(SDLK_F12);
  g_overlay_keys = {SDLK_LEFT, SDLK_RETURN};
  for (int i = 0; i < 10 && g_overlay_keys.size() == 2; i++) host_loop_pass();
  EXPECT_TRUE(g_overlay_keys.empty());
  EXPECT_FALSE(snes_rewind_is_active());
  EXPECT_NE(snes_get_state_generation(), generation) << "the older snapshot was loaded";
  EXPECT_EQ(g_host_loop.state_generation, snes_get_state_generation());
  run_frames(2);
  const RewindInfo after = snes_rewind_info();
  EXPECT_TRUE(after.built);
  EXPECT_GE(after.count, before.count - 1) << "the history before the committed moment stays";
  EXPECT_EQ(host_audio_flush_count(), flushes + 1) << "the overlay's close flushes once; the loop does not again";
}

// A store to the save RAM just before the game freezes reaches the disk while it stays frozen:
// paused, under the state browser or the filmstrip, and before the in-game launcher's window,
// which runs a loop of its own.
TEST_F(FrameLoop, TheBatterySaveReachesTheDiskWhileTheGameIsFrozen) {
  enum Freeze { kPause, kBrowser, kFilmstrip, kLauncher };
  for (Freeze freeze : {kPause, kBrowser, kFilmstrip, kLauncher}) {
    SCOPED_TRACE(int(freeze));
    machine.reset();
    ASSERT_TRUE(plat_remove_tree("saves"));
    boot("sram_once");
    srm_load();
    run_frames(12);  // the game has saved; the filmstrip has two snapshots
    ASSERT_EQ(g_sram_len, 8192);
    g_sram[0x100] ^= 0xFF;  // and saves again just before the player stops it
    const std::vector<u8> saved(g_sram, g_sram + g_sram_len);
    const u32 frames = g_host_loop.frame_counter;
    g_overlay_presents_with_save = 0;
    ASSERT_FALSE(plat_file_exists("saves/save.srm")) << "not yet settled";
    switch (freeze) {
      case kPause:
        g_host_commands.paused = 1;
        for (int i = 0; i < 125; i++) host_loop_pass();  // two seconds
        EXPECT_EQ(test_read_file("saves/save.srm"), saved);
        g_host_commands.paused = 0;
        break;
      case kBrowser:
      case kFilmstrip:
        g_overlay_frame_seconds = 0.1;
        g_overlay_keys.assign(15, SDLK_UNKNOWN);  // 1.5 seconds of the overlay, then Escape
        g_overlay_keys.push_back(SDLK_ESCAPE);
        press(freeze == kBrowser ? SDLK_F11 : SDLK_F12);
        for (int i = 0; i < 10 && !g_overlay_keys.empty(); i++) host_loop_pass();
        EXPECT_TRUE(g_overlay_keys.empty());
        EXPECT_GT(g_overlay_presents_with_save, 0) << "written while the overlay was open";
        EXPECT_EQ(test_read_file("saves/save.srm"), saved);
        g_overlay_frame_seconds = 0;
        break;
      case kLauncher:
        g_desc.ingame_launcher = 1;
        host_handle_command(kCmdOpenLauncher, true);
        for (int i = 0; i < 10 && g_host_commands.launcher_request; i++) host_loop_pass();
        g_desc.ingame_launcher = 0;
        EXPECT_EQ(test_read_file("saves/save.srm"), saved);
        break;
    }
    EXPECT_EQ(g_host_loop.frame_counter, frames) << "no frame ran";
  }
}

// ---- Input scripts in the loop ----------------------------------------------------------------
// The script_pads program counts NMIs at $0200 (the first comes in frame 2), keeps both pads as the auto-joypad read found
// them at $0202 and $0204, and in every NMI copies the byte at $0207 to $0206 and then writes
// $AA to $0207.

constexpr u32 kCount = 0x200, kJoy1 = 0x202, kJoy2 = 0x204, kSeen = 0x206, kValue = 0x207;

// What the game saw and kept in one frame, and the pad word the frame ran with.
struct SeenFrame {
  u16 joy1, joy2;
  u8 seen, value;
  u32 pad;
};

u32 g_last_pad;
bool record_pad(u32 *pad) {
  g_last_pad = *pad;
  return true;
}

// The joypad register's bit of each script button bit (B Y Select Start Up Down Left Right A X L R).
u16 joy_bits(u32 bits) {
  u16 joy = 0;
  for (int k = 0; k < 12; k++)
    if (bits >> k & 1) joy |= u16(1u << (15 - k));
  return joy;
}

class ScriptLoop : public FrameLoop {
 protected:
  void TearDown() override {
    script_reset_for_tests();
    plat_setenv("DROVANE_DUMP_DIR", "");
    FrameLoop::TearDown();
  }
  void boot_script(const std::string &text) {
    boot("script_pads");
    info = g_title_game_info;
    info.input_filter = record_pad;
    rt_set_game_info(&info);
    // Only the script can make a player count as connected.
    g_host_config.SourceP[0] = g_host_config.SourceP[1] = 0;
    host_write_text(dir.file("run.txt"), text);
    script_load_file(dir.file("run.txt").c_str());
  }
  static u8 ram(u32 at) { return g_cpu.wram[at]; }
  static u16 ram16(u32 at) { return u16(ram(at) | ram(at + 1) << 8); }
  // Runs the loop until the script ends it or `frames` frames have run; one record per frame.
  std::vector<SeenFrame> run(u32 frames) {
    std::vector<SeenFrame> seen;
    for (int guard = 0; g_host_loop.frame_counter < frames && guard < 100000; guard++) {
      const u32 before = g_host_loop.frame_counter;
      if (!host_loop_pass()) break;
      if (g_host_loop.frame_counter != before)
        seen.push_back({ram16(kJoy1), ram16(kJoy2), ram(kSeen), ram(kValue), g_last_pad});
    }
    return seen;
  }
  // What the script printed since the last call.
  static std::string said() {
    std::string text = testing::internal::GetCapturedStderr();
    testing::internal::CaptureStderr();
    return text;
  }
  GameInfo info{};
};

// An entry of N frames acts on N frames in a row, the frame after it only moves on, then the
// next entry's wait runs; "quit" takes no frame of its own and ends the loop.
TEST_F(ScriptLoop, PressesReachTheGameOnTheirFramesAndQuitEndsTheRun) {
  boot_script("wait 10\nwait 5\npress a+b 3\npress start\npress p2:x 2\nquit\n");
  const std::vector<SeenFrame> frames = run(100);
  EXPECT_FALSE(g_host_loop.running);
  EXPECT_STREQ(g_host_loop.exit_reason, "script quit");
  EXPECT_FALSE(g_host_loop.script_timed_out);
  ASSERT_EQ(frames.size(), 24u) << "frame 25 is quit's";
  for (size_t i = 0; i < frames.size(); i++) {
    const u32 n = u32(i + 1);
    const u32 p1 = n >= 16 && n <= 18 ? (1u << 8 | 1u << 0) : n == 20 ? 1u << 3 : 0;
    const u32 p2 = n == 22 || n == 23 ? 1u << 9 : 0;
    EXPECT_EQ(frames[i].joy1, joy_bits(p1)) << "frame " << n;
    EXPECT_EQ(frames[i].joy2, joy_bits(p2)) << "frame " << n;
    // Both players count as connected: the script presses buttons of each.
    EXPECT_EQ(frames[i].pad, p1 | p2 << 12 | 3u << 30) << "frame " << n;
  }
  EXPECT_NE(said().find("script f=24 quit\n"), std::string::npos);
}

// A poke holds until the game writes the byte again; pokefor writes it on each of its frames; a
// forced poke is written again after every frame, so the game always finds it.
TEST_F(ScriptLoop, PokesGiveWayToTheGameAndForcedPokesHold) {
  boot_script("wait 3\npoke 207 55\npokefor 207 44 3\nforcepoke 207 66\n");
  const std::vector<SeenFrame> frames = run(16);
  ASSERT_EQ(frames.size(), 16u);
  const u8 seen[16] = {0x00, 0x00, 0xAA, 0x55, 0xAA, 0x44, 0x44, 0x44,
                       0xAA, 0xAA, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66};
  for (int i = 0; i < 16; i++) {
    EXPECT_EQ(frames[i].seen, seen[i]) << "frame " << i + 1;
    // Frame 10 made the forced poke; from then on it is back after each frame.
    EXPECT_EQ(frames[i].value, i + 1 >= 10 ? 0x66 : i ? 0xAA : 0x00) << "frame " << i + 1;
  }
  // No player is marked present by a script that presses nothing.
  EXPECT_EQ(frames[0].pad >> 30, 0u);
}

// Player 2 counts as connected with the keyboard or a pad, not with a gamepad setting alone.
TEST_F(ScriptLoop, PlayerTwoIsPresentOnlyWithAKeyboardOrAPad) {
  const struct {
    i32 source;
    u32 present;
  } cases[] = {{0, 0}, {2, 0}, {1, 1}};
  for (const auto &c : cases) {
    boot_script("wait 2\n");
    g_host_config.SourceP[1] = c.source;
    const std::vector<SeenFrame> frames = run(2);
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.back().pad >> 31, c.present) << "SourceP2 = " << c.source;
    script_reset_for_tests();
  }
}

// until waits on the game's own counter; until16 reads a little-endian word; a timeout ends the
// run with its reason and the flag for exit code 3.
TEST_F(ScriptLoop, UntilWaitsForTheGameAndATimeoutEndsTheRun) {
  boot_script("until 200 != 00\nuntil 200 == 05\npress a\nuntil16 200 == 0700 5\n");
  const std::vector<SeenFrame> frames = run(100);
  EXPECT_STREQ(g_host_loop.exit_reason, "script until timed out");
  EXPECT_TRUE(g_host_loop.script_timed_out);
  // The count is 1 in frame 3's step and 5 in frame 7's; until16 first finds 0x0007, which is
  // 0x0700 read the wrong way round.
  ASSERT_EQ(frames.size(), 13u);
  for (size_t i = 0; i < frames.size(); i++)
    EXPECT_EQ(frames[i].joy1, i + 1 == 7 ? joy_bits(1u << 8) : 0) << "the press follows the until at once";
  const std::string text = said();
  EXPECT_NE(text.find("script f=2 until 00200 ok after 2 frames\n"), std::string::npos) << text;
  EXPECT_NE(text.find("script f=6 until 00200 ok after 4 frames\n"), std::string::npos) << text;
  EXPECT_NE(text.find("script f=13 until 00200 timed out after 5 frames\n"), std::string::npos) << text;
}

// loadstate goes through the slot files (17 is slot 1), reset restarts the program, dump writes
// the state-dump files into DROVANE_DUMP_DIR; turbo and the renderer switch the loop's settings.
TEST_F(ScriptLoop, LoadStateResetDumpTurboAndRenderer) {
  plat_setenv("DROVANE_DUMP_DIR", dir.file("dumps").c_str());
  env_switches_reset_for_tests();
  boot_script("");
  run(20);
  ASSERT_TRUE(state_slot(1, 1));
  const u16 saved = ram16(kCount);
  run(30);
  ASSERT_GT(ram16(kCount), saved + 5);

  host_write_text(dir.file("run.txt"),
                  "loadstate 17\nreset\nrenderer toggle\nturbo on\ndump after_reset\nwait 3\nquit\n");
  script_load_file(dir.file("run.txt").c_str());
  const u64 generation = snes_get_state_generation();
  const bool renderer = g_host_config.NewRenderer != 0;
  const u32 start = g_host_loop.frame_counter;
  run(start + 1);
  EXPECT_NE(snes_get_state_generation(), generation);
  EXPECT_EQ(ram16(kCount), saved + 1) << "the frame ran on from the saved moment";
  run(start + 3);  // one frame moves on, then the reset's frame
  EXPECT_LE(ram16(kCount), 1) << "the program started again";
  run(start + 4);  // moves on; the control entries run in the next frame's step, before it
  const std::vector<u8> wram(g_cpu.wram, g_cpu.wram + 0x20000);
  run(start + 100);
  EXPECT_STREQ(g_host_loop.exit_reason, "script quit");
  EXPECT_EQ(g_host_loop.frame_counter, start + 7);
  EXPECT_EQ(g_host_commands.turbo, 1);
  EXPECT_EQ(g_host_config.NewRenderer != 0, !renderer);
  const std::string text = said();
  EXPECT_NE(text.find(std::string("renderer=") + (renderer ? "reference" : "new")), std::string::npos) << text;
  EXPECT_NE(text.find(" turbo on\n"), std::string::npos) << text;
  EXPECT_NE(text.find(" dump after_reset ok\n"), std::string::npos) << text;
  EXPECT_EQ(test_read_file(dir.file("dumps/after_reset.wram.bin")), wram) << "dumped in the frame the reset left";
  EXPECT_FALSE(test_read_file(dir.file("dumps/after_reset.fb.bmp")).empty());
}

// ---- A gamepad in the loop ---------------------------------------------------------------------

class PadLoop : public ScriptLoop {
 protected:
  void SetUp() override {
    ScriptLoop::SetUp();
    ASSERT_TRUE(SDL_InitSubSystem(SDL_INIT_GAMEPAD)) << SDL_GetError();
    SDL_VirtualJoystickDesc desc;
    SDL_INIT_INTERFACE(&desc);
    desc.type = SDL_JOYSTICK_TYPE_GAMEPAD;
    desc.naxes = 6;
    desc.nbuttons = 15;
    pad = SDL_AttachVirtualJoystick(&desc);
    ASSERT_NE(pad, 0u) << SDL_GetError();
    g_overlay_buttons.clear();
    g_overlay_frames.clear();
  }
  void TearDown() override {
    g_overlay_pad = nullptr;
    input_reset_for_tests();
    SDL_DetachVirtualJoystick(pad);
    ScriptLoop::TearDown();
  }
  void boot_pad() {
    boot("demo");
    info = g_title_game_info;
    info.input_filter = record_pad;
    rt_set_game_info(&info);
    input_gesture_configure(&g_rewind_gesture, "", "Select+R3", "rewind", "RewindGesture");
    run_frames(60);  // the loop's pump assigns the pad; the filmstrip has its snapshots
    g_overlay_pad = SDL_GetJoystickFromID(pad);
    ASSERT_NE(g_overlay_pad, nullptr);
    ASSERT_EQ(g_pad_slots[0].joystick_id, i32(pad));
  }
  void hold(int button, bool down) { SDL_SetJoystickVirtualButton(g_overlay_pad, button, down); }
  // Passes until the overlay buttons are used up and no overlay is open.
  void run_overlay() {
    for (int i = 0; i < 20 && (!g_overlay_buttons.empty() || g_overlay_frames.empty()); i++) host_loop_pass();
    EXPECT_TRUE(g_overlay_buttons.empty());
    EXPECT_FALSE(state_browser_is_open());
    EXPECT_FALSE(snes_rewind_is_active());
  }
  SDL_JoystickID pad = 0;
};

// Back+R1 is Select+R, the browser's chord; south is the SNES B button, which closes it. B held
// at the close stays out of the game until it is let go.
TEST_F(PadLoop, ThePadOpensTheBrowserAndItsClosingButtonStaysOutOfTheGame) {
  boot_pad();
  const u32 frames = g_host_loop.frame_counter;
  hold(4, true);
  hold(10, true);
  g_overlay_buttons = {{4, false}, {10, false}, {0, true}};
  run_overlay();
  EXPECT_EQ(g_overlay_frames.front(), 1);
  EXPECT_EQ(g_host_loop.frame_counter, frames) << "frozen while open";
  run_frames(2);
  EXPECT_EQ(g_gamepad_pad_two & 0x001, 0x001u) << "B is still held on the pad";
  EXPECT_EQ(g_last_pad & 0x001, 0u) << "but not in the game";
  hold(0, false);
  run_frames(1);
  hold(0, true);
  run_frames(1);
  EXPECT_EQ(g_last_pad & 0x001, 0x001u) << "pressed again, B reaches the game";
}

// The rewind gesture Select+R3 (Back and the right stick's click) opens the filmstrip; B cancels.
TEST_F(PadLoop, TheRewindGestureOpensTheFilmstripOncePerHold) {
  boot_pad();
  hold(4, true);
  hold(8, true);
  g_overlay_buttons = {{0, true}};
  run_overlay();
  hold(0, false);
  ASSERT_FALSE(g_overlay_frames.empty());
  EXPECT_EQ(g_overlay_frames.front(), 2);
  g_overlay_frames.clear();
  run_frames(3);
  EXPECT_TRUE(g_overlay_frames.empty()) << "still held, the gesture does not fire again";
  hold(8, false);
  run_frames(1);
  hold(8, true);
  g_overlay_buttons = {{0, true}};
  run_overlay();
  ASSERT_FALSE(g_overlay_frames.empty());
  EXPECT_EQ(g_overlay_frames.front(), 2);
}


// The launcher gesture Select+L3 (Back and the left stick's click) opens the in-game launcher of
// a title that offers it; without a display for the window it resumes at once with the settings
// untouched, and the chord stays out of the game until it is let go. The hotkey's request opens
// it too; a title without it opens nothing either way.
TEST_F(PadLoop, TheLauncherGestureAndHotkeyOpenTheInGameLauncherOfATitleWithIt) {
  boot_pad();
  g_desc.ingame_launcher = 1;
  input_gesture_configure(&g_launcher_gesture, "", "Select+L3", "launcher", "LauncherGesture");
  const HostConfig before = g_host_config;
  testing::internal::GetCapturedStderr();
  testing::internal::CaptureStderr();
  const u32 frames = g_host_loop.frame_counter;
  hold(4, true);
  hold(7, true);
  run_frames(1);
  std::string log = testing::internal::GetCapturedStderr();
  testing::internal::CaptureStderr();
  EXPECT_NE(log.find("in-game launcher OPEN - guest frozen until RESUME (or closing the launcher window)"),
            std::string::npos) << log;
  EXPECT_NE(log.find("in-game launcher: action=2 rom=(unchanged)"), std::string::npos) << log;
  EXPECT_EQ(log.find("in-game launcher OPEN", log.find("in-game launcher OPEN") + 1), std::string::npos)
      << "once per hold";
  EXPECT_TRUE(g_host_loop.running);
  EXPECT_EQ(g_host_overlay_open, 0);
  EXPECT_EQ(g_host_config.WindowScale, before.WindowScale);
  EXPECT_EQ(g_host_config.Volume, before.Volume);
  run_frames(2);
  EXPECT_GT(g_host_loop.frame_counter, frames);
  EXPECT_EQ(g_gamepad_pad_two & 0x004, 0x004u) << "Select is still held on the pad";
  EXPECT_EQ(g_last_pad & 0x004, 0u) << "but not in the game";
  hold(4, false);
  hold(7, false);
  run_frames(1);
  hold(4, true);
  run_frames(1);
  EXPECT_EQ(g_last_pad & 0x004, 0x004u) << "pressed again, Select reaches the game";
  hold(4, false);
  run_frames(1);

  host_handle_command(kCmdOpenLauncher, true);
  run_frames(1);
  log = testing::internal::GetCapturedStderr();
  testing::internal::CaptureStderr();
  EXPECT_NE(log.find("in-game launcher OPEN"), std::string::npos) << log;

  g_desc.ingame_launcher = 0;
  host_handle_command(kCmdOpenLauncher, true);
  hold(4, true);
  hold(7, true);
  run_frames(2);
  log = testing::internal::GetCapturedStderr();
  testing::internal::CaptureStderr();
  EXPECT_EQ(log.find("in-game launcher"), std::string::npos) << log;
  EXPECT_EQ(g_host_commands.launcher_request, 0);
}

}  // namespace
