// The rewind ring on a real headless machine: its settings from config.ini and the
// environment, how many snapshots it holds and how old they are, committing (which keeps the
// history before the committed point) and cancelling, the time labels and the filmstrip.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "services/rewind.h"
#include "services/savestate.h"
#include "support/state_machine.h"
#include "support/pixel_digest.h"

namespace {

// The program counts its NMIs in work RAM, one per frame: a snapshot's age shows in it.
u16 nmi_count() { return u16(g_ram[0x200] | g_ram[0x201] << 8); }

void clear_rewind_env() {
  for (const char *name : {"DROVANE_REWIND", "DROVANE_REWIND_DEPTH", "DROVANE_REWIND_INTERVAL"})
    plat_setenv(name, nullptr);
  env_switches_reset_for_tests();
}

// Builds the ring and returns what it printed on stderr.
std::string init_ring() {
  testing::internal::CaptureStderr();
  snes_rewind_init();
  return testing::internal::GetCapturedStderr();
}

struct Clamp {
  const char *name;
  const char *env_rewind, *env_depth, *env_interval;
  bool configure;
  int cfg_enabled, cfg_depth, cfg_interval;
  int enabled, depth, interval;
};

class RewindSettings : public testing::TestWithParam<Clamp> {
 protected:
  void SetUp() override {
    clear_rewind_env();
    snes_rewind_reset_for_tests();
  }
  void TearDown() override {
    snes_rewind_reset_for_tests();
    clear_rewind_env();
  }
};

TEST_P(RewindSettings, DepthIntervalAndSwitch) {
  const Clamp &c = GetParam();
  if (c.env_rewind) plat_setenv("DROVANE_REWIND", c.env_rewind);
  if (c.env_depth) plat_setenv("DROVANE_REWIND_DEPTH", c.env_depth);
  if (c.env_interval) plat_setenv("DROVANE_REWIND_INTERVAL", c.env_interval);
  env_switches_reset_for_tests();
  if (c.configure) snes_rewind_configure(c.cfg_enabled, c.cfg_depth, c.cfg_interval);
  const std::string line = init_ring();
  const RewindInfo info = snes_rewind_info();
  EXPECT_EQ(info.enabled, c.enabled);
  EXPECT_EQ(info.built, c.enabled);
  if (c.enabled) {
    EXPECT_EQ(info.depth, c.depth);
    EXPECT_EQ(info.interval, c.interval);
    char want[96];
    snprintf(want, sizeof want, "[snes_rewind] %d snapshots every %d frames (%.1fs of history)\n", c.depth,
             c.interval, c.interval * c.depth / 60.0);
    EXPECT_EQ(line, want);
  } else {
    EXPECT_EQ(line, "");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RewindSettings,
    testing::Values(Clamp{"Defaults", nullptr, nullptr, nullptr, false, 0, 0, 0, 1, 60, 6},
                    Clamp{"DepthBelowFloor", nullptr, "2", nullptr, false, 0, 0, 0, 1, 4, 6},
                    Clamp{"DepthAboveCeiling", nullptr, "500", nullptr, false, 0, 0, 0, 1, 240, 6},
                    Clamp{"IntervalZero", nullptr, nullptr, "0", false, 0, 0, 0, 1, 60, 1},
                    Clamp{"IntervalAboveCeiling", nullptr, nullptr, "99", false, 0, 0, 0, 1, 60, 60},
                    Clamp{"ConfigValues", nullptr, nullptr, nullptr, true, 1, 30, 2, 1, 30, 2},
                    Clamp{"ConfigUnsetValuesKeepDefaults", nullptr, nullptr, nullptr, true, 1, 0, -3, 1, 60, 6},
                    Clamp{"EnvironmentOverConfig", nullptr, "10", "3", true, 1, 30, 2, 1, 10, 3},
                    Clamp{"EnvironmentOffOverConfigOn", "0", nullptr, nullptr, true, 1, 30, 2, 0, 0, 0},
                    Clamp{"EnvironmentOffByFirstCharacter", "0ff", nullptr, nullptr, false, 0, 0, 0, 0, 0, 0},
                    Clamp{"EnvironmentOnLeavesDefaults", "1", nullptr, nullptr, false, 0, 0, 0, 1, 60, 6},
                    Clamp{"ConfigOff", nullptr, nullptr, nullptr, true, 0, 30, 2, 0, 0, 0}),
    [](const testing::TestParamInfo<Clamp> &p) { return std::string(p.param.name); });

TEST(RewindSettingsLine, DefaultsReadSixSecondsOfHistory) {
  clear_rewind_env();
  snes_rewind_reset_for_tests();
  EXPECT_EQ(init_ring(), "[snes_rewind] 60 snapshots every 6 frames (6.0s of history)\n");
  snes_rewind_reset_for_tests();
}

TEST(RewindTimeLabel, SecondsBackWithTenths) {
  struct Case {
    int interval, cursor;
    const char *text;
  } cases[] = {{6, 15, "-1.5S"}, {6, 1, "-0.1S"}, {6, 0, "-0.0S"},  {1, 59, "-1.0S"},
               {6, 59, "-5.9S"}, {60, 239, "-239.0S"}, {4, 1, "-0.1S"}};
  for (const Case &c : cases) {
    char text[32];
    snes_rewind_time_label(c.interval, c.cursor, text, sizeof text);
    EXPECT_STREQ(text, c.text) << c.interval << " x " << c.cursor;
  }
}

// A machine running the NMI counter, with the ring built from the defaults.
class RewindRing : public testing::Test {
 protected:
  void SetUp() override {
    clear_rewind_env();
    snes_rewind_reset_for_tests();
    machine = std::make_unique<StateMachine>("bridge_nmi");
    ASSERT_NE(machine->snes(), nullptr);
    machine->bridge.frames(2);
  }
  void TearDown() override {
    snes_rewind_reset_for_tests();
    machine.reset();
    clear_rewind_env();
  }
  void build(int depth = 0, int interval = 0) {
    if (depth) snes_rewind_configure(1, depth, interval);
    log = init_ring();
  }
  // One frame as the host runs it: the frame, its picture, the capture.
  void frames(int n, const u32 *picture = nullptr, int w = 0, int h = 0) {
    for (int k = 0; k < n; k++) {
      machine->bridge.frames(1);
      snes_rewind_set_frame(picture, w, h);
      testing::internal::CaptureStderr();
      snes_rewind_capture();
      log += testing::internal::GetCapturedStderr();
    }
  }
  std::unique_ptr<StateMachine> machine;
  std::string log;
};

TEST_F(RewindRing, ManyCapturesFillTheRingWithTheNewestSixtyIntervals) {
  build();
  frames(600);  // 100 captures
  const RewindInfo info = snes_rewind_info();
  EXPECT_EQ(info.count, 60);
  EXPECT_EQ(info.head, 100 % 60);
  const u64 size = state_serialize(nullptr, 0);
  ASSERT_GT(size, 0u);
  EXPECT_EQ(info.snapshot_size, size);
  char line[96];
  snprintf(line, sizeof line, "[snes_rewind] snapshot is %zu bytes; ring is %.1f MB\n", size_t(size),
           60.0 * double(size) / 1048576.0);
  EXPECT_NE(log.find(line), std::string::npos) << log;
  // Every slot was reached, so the ring holds its full size.
  EXPECT_EQ(info.bytes, snes_rewind_full_ring_bytes(60, size));

  // The oldest snapshot is 59 intervals older than the newest.
  const u16 newest = nmi_count();
  ASSERT_EQ(snes_rewind_enter(), 1);
  for (int k = 0; k < 100; k++) snes_rewind_step(-1);
  EXPECT_EQ(snes_rewind_info().cursor, 59);
  snes_rewind_commit();
  EXPECT_EQ(u16(newest - nmi_count()), 354);
  EXPECT_EQ(snes_rewind_info().count, 1);
}

TEST_F(RewindRing, EnterNeedsTwoSnapshotsAndStepsStayInTheRing) {
  build(8, 2);
  frames(2);
  EXPECT_EQ(snes_rewind_info().count, 1);
  EXPECT_EQ(snes_rewind_enter(), 0);
  EXPECT_EQ(snes_rewind_is_active(), 0);
  frames(2);
  ASSERT_EQ(snes_rewind_enter(), 1);
  EXPECT_EQ(snes_rewind_is_active(), 1);
  snes_rewind_step(1);  // already the newest
  EXPECT_EQ(snes_rewind_info().cursor, 0);
  snes_rewind_step(-1);
  snes_rewind_step(-1);
  EXPECT_EQ(snes_rewind_info().cursor, 1);  // only two snapshots
  snes_rewind_step(0);  // zero counts as newer
  EXPECT_EQ(snes_rewind_info().cursor, 0);
}

TEST_F(RewindRing, CommitLoadsTheCursorKeepsTheOlderHistoryAndGoesOn) {
  build(60, 6);
  frames(60);  // 10 captures
  const u16 newest = nmi_count();
  const u64 generation = g_state_generation;
  ASSERT_EQ(snes_rewind_enter(), 1);
  for (int k = 0; k < 3; k++) snes_rewind_step(-1);
  snes_rewind_commit();
  EXPECT_EQ(snes_rewind_is_active(), 0);
  EXPECT_EQ(u16(newest - nmi_count()), 18);  // three intervals back
  EXPECT_EQ(g_state_generation, generation + 1);  // a load the host sees (audio flush)
  RewindInfo info = snes_rewind_info();
  EXPECT_EQ(info.count, 7);
  EXPECT_EQ(info.cursor, 0);

  // The host's restart rule leaves the history of a commit alone.
  snes_rewind_note_machine_change(false);
  EXPECT_EQ(snes_rewind_info().count, 7);

  // The loaded snapshot is now the newest: going one back reaches the one before it.
  const u16 committed = nmi_count();
  frames(5);
  EXPECT_EQ(snes_rewind_info().count, 7);  // the next capture comes a full interval later
  frames(1);
  EXPECT_EQ(snes_rewind_info().count, 8);
  ASSERT_EQ(snes_rewind_enter(), 1);
  snes_rewind_step(-1);
  snes_rewind_commit();
  EXPECT_EQ(nmi_count(), committed);
  ASSERT_EQ(snes_rewind_enter(), 1);
  snes_rewind_step(-1);
  snes_rewind_commit();
  EXPECT_EQ(u16(committed - nmi_count()), 6);
}

TEST_F(RewindRing, CancelLoadsNothingAndFrozenModeChangesNothing) {
  build(8, 1);
  std::vector<u32> red(256 * 224, 0xFF0000u), blue(256 * 224, 0x0000FFu);
  frames(3, red.data(), 256, 224);
  const u16 now = nmi_count();
  const u64 generation = g_state_generation;
  ASSERT_EQ(snes_rewind_enter(), 1);
  snes_rewind_step(-1);
  snes_rewind_step(-1);
  // While the filmstrip is up, frames neither capture nor change the thumbnail.
  frames(4, blue.data(), 256, 224);
  EXPECT_EQ(snes_rewind_info().count, 3);
  snes_rewind_cancel();
  EXPECT_EQ(snes_rewind_is_active(), 0);
  EXPECT_EQ(snes_rewind_info().cursor, 0);
  EXPECT_EQ(g_state_generation, generation);
  EXPECT_EQ(u16(nmi_count() - now), 4);  // only the frames that ran
  snes_rewind_commit();  // outside rewind mode: nothing
  EXPECT_EQ(g_state_generation, generation);
  // The next capture still carries the red picture sampled before the freeze.
  frames(1);
  ASSERT_EQ(snes_rewind_enter(), 1);
  const u32 *px;
  int w, h;
  ASSERT_EQ(snes_rewind_image(&px, &w, &h), 1);
  EXPECT_EQ(px[50 * kFilmstripW + 78 * 5 + 20], 0xFFFF0000u);
}

// The title may refuse every state operation for a while; a commit then loads nothing.
bool g_gate_open = true;
bool state_gate() { return g_gate_open; }

TEST_F(RewindRing, RefusedSnapshotLeavesTheMachineWhereItWas) {
  GameInfo gated = *g_game_info;
  gated.state_gate = state_gate;
  g_game_info = &gated;
  g_gate_open = true;
  build(8, 1);
  frames(4);
  const u16 now = nmi_count();
  const u64 generation = g_state_generation;
  ASSERT_EQ(snes_rewind_enter(), 1);
  snes_rewind_step(-1);
  g_gate_open = false;
  testing::internal::CaptureStderr();
  snes_rewind_commit();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[snes_rewind] snapshot 1 refused; staying put\n");
  g_gate_open = true;
  EXPECT_EQ(snes_rewind_is_active(), 0);
  EXPECT_EQ(nmi_count(), now);
  EXPECT_EQ(g_state_generation, generation);
  EXPECT_EQ(snes_rewind_info().count, 4);
  g_game_info = &kStateTestGame;
}

TEST_F(RewindRing, OutsideLoadsAndResetsRestartTheRing) {
  build(8, 1);
  frames(4);
  std::vector<u8> image(size_t(state_serialize(nullptr, 0)));
  ASSERT_GT(state_serialize(image.data(), image.size()), 0u);
  snes_rewind_note_machine_change(false);  // nothing happened
  EXPECT_EQ(snes_rewind_info().count, 4);
  ASSERT_TRUE(state_load_buffer(image.data(), image.size()));
  testing::internal::CaptureStderr();
  snes_rewind_note_machine_change(false);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(snes_rewind_info().count, 0);
  EXPECT_EQ(snes_rewind_info().depth, 8);  // rebuilt from the same configuration
  frames(2);
  testing::internal::CaptureStderr();
  snes_rewind_note_machine_change(true);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(snes_rewind_info().count, 0);
}

TEST_F(RewindRing, FreeForgetsEverythingAndAllowsARebuild) {
  build(8, 1);
  frames(3);
  snes_rewind_free();
  RewindInfo info = snes_rewind_info();
  EXPECT_EQ(info.built, 0);
  EXPECT_EQ(info.count, 0);
  EXPECT_EQ(info.snapshot_size, 0u);
  EXPECT_EQ(info.bytes, 0u);
  frames(2);  // no ring: nothing happens
  EXPECT_EQ(snes_rewind_enter(), 0);
  build();
  frames(2);
  EXPECT_EQ(snes_rewind_info().count, 2);
}

// One solid colour per capture, so every thumbnail on the strip can be told apart.
u32 capture_colour(int k) { return 0x00103050u + u32(k) * 0x00201808u; }

TEST_F(RewindRing, TwoSnapshotsSitInTheTwoRightmostColumns) {
  build(8, 1);
  for (int k = 0; k < 2; k++) {
    std::vector<u32> picture(64 * 56, capture_colour(k));
    frames(1, picture.data(), 64, 56);
  }
  ASSERT_EQ(snes_rewind_enter(), 1);
  const u32 *px;
  int w, h;
  ASSERT_EQ(snes_rewind_image(&px, &w, &h), 1);
  ASSERT_EQ(w, 512);
  ASSERT_EQ(h, 176);
  auto at = [&](int x, int y) { return px[y * w + x]; };
  for (int j = 0; j < 4; j++) EXPECT_EQ(at(78 * j + 12, 42), 0xE0101014u) << "column " << j;
  EXPECT_EQ(at(78 * 4 + 12, 42), capture_colour(0) | 0xFF000000u);  // older on the left
  EXPECT_EQ(at(78 * 5 + 13, 43), capture_colour(1) | 0xFF000000u);
  EXPECT_EQ(at(78 * 5 + 82, 103), capture_colour(1) | 0xFF000000u);
  EXPECT_EQ(at(78 * 5 + 11, 41), 0xFFFFFFFFu);  // the cursor's frame, 2 pixels thick
  EXPECT_EQ(at(78 * 5 + 12, 41), 0xFFFFFFFFu);
  EXPECT_EQ(at(78 * 5 + 84, 105), 0xFFFFFFFFu);
  EXPECT_EQ(at(78 * 4 + 11, 41), 0xFF404048u);
  EXPECT_EQ(at(78 * 4 + 84, 105), 0xFF404048u);
  for (int x = 12; x < 500; x++) EXPECT_EQ(at(x, 31), 0xFFE0E0E0u) << x;  // full bar at the newest
  snes_rewind_step(-1);
  ASSERT_EQ(snes_rewind_image(&px, &w, &h), 1);
  EXPECT_EQ(at(12, 30), 0xFFE0E0E0u);
  EXPECT_EQ(at(13, 30), 0xFFE0E0E0u);
  EXPECT_EQ(at(14, 30), 0xFF303030u);  // two pixels at the oldest
  snes_rewind_cancel();
  EXPECT_EQ(snes_rewind_image(&px, &w, &h), 0);
  EXPECT_EQ(px, nullptr);
  EXPECT_EQ(w, 0);
}

// The canvas depends only on the ring's bookkeeping (count, cursor, interval), the thumbnails
// (synthetic pictures, one gradient per capture; the first capture has none) and the font,
// never on the machine's state, so its digest is fixed.
TEST_F(RewindRing, GoldenFilmstrip) {
  build(16, 6);
  for (int k = 0; k < 12; k++) {
    std::vector<u32> picture(256 * 224);
    for (int y = 0; y < 224; y++)
      for (int x = 0; x < 256; x++) picture[size_t(y * 256 + x)] = capture_colour(k) ^ u32(x << 16 | y << 8 | (x ^ y));
    if (k > 0) snes_rewind_set_frame(picture.data(), 256, 224);
    frames(6);
  }
  ASSERT_EQ(snes_rewind_enter(), 1);
  for (int k = 0; k < 9; k++) snes_rewind_step(-1);  // the oldest six, the cursor fourth from the right
  const u32 *px;
  int w, h;
  ASSERT_EQ(snes_rewind_image(&px, &w, &h), 1);
  EXPECT_EQ(px[42 * w + 12], 0xFF202028u);  // the capture without a picture
  EXPECT_EQ(pixel_digest(px, size_t(w * h)), "1d5dcacd577fdc950082aa3facb5c00b6b91b6ebba1ce893af7b7d79141b128d");
}

}  // namespace
