#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "host/config.h"
#include "runtime/base/process.h"
#include "snes/ppu.h"
#include "snes/ppu_wide.h"
#include "src/gen/title.h"

namespace {

struct ViewCase {
  u8 aspect;
  int out_w, out_h;
  TitleRect want;
};

TEST(TitleGlue, ViewportPerDisplayMode) {
  const ViewCase cases[] = {
      {0, 1920, 1080, {240, 0, 1440, 1080}},
      {1, 1920, 1080, {0, 0, 1920, 1080}},
      {2, 1920, 1080, {96, 0, 1728, 1080}},
      {0, 800, 1000, {0, 200, 800, 600}},    // taller than 4:3: bars above and below
      {3, 1920, 1080, {0, 0, 1920, 1080}},
      {3, 0, 0, {0, 0, 1, 1}},
      {7, 640, 480, {0, 0, 640, 480}},       // unknown modes stretch
      {0, 0, 1080, {0, 0, 0, 0}},
  };
  for (const ViewCase &c : cases) {
    g_host_config.DisplayAspect = c.aspect;
    TitleRect r{-1, -1, -1, -1};
    title_viewport(256, 224, c.out_w, c.out_h, &r);
    EXPECT_EQ(r.x, c.want.x) << int(c.aspect) << " " << c.out_w << "x" << c.out_h;
    EXPECT_EQ(r.y, c.want.y);
    EXPECT_EQ(r.w, c.want.w);
    EXPECT_EQ(r.h, c.want.h);
  }
  title_viewport(256, 224, 100, 100, nullptr);  // no rectangle: nothing happens
  g_host_config.DisplayAspect = 0;
}

TEST(TitleGlue, FitViewportEdges) {
  TitleRect r = title_fit_viewport(0.0, 100, 100);
  EXPECT_EQ(r.w | r.h | r.x | r.y, 0);
  r = title_fit_viewport(4.0 / 3.0, 100, -5);
  EXPECT_EQ(r.w | r.h, 0);
  r = title_fit_viewport(1000.0, 3, 1);  // each side stays at least 1
  EXPECT_EQ(r.w, 3);
  EXPECT_EQ(r.h, 1);
  r = title_fit_viewport(16.0 / 9.0, 1281, 720);
  EXPECT_EQ(r.w, 1280);
  EXPECT_EQ(r.x, 0);  // (1281 - 1280) / 2 in integer division
}

TEST(TitleGlue, ScreenSize) {
  const int want[4] = {256, 384, 352, 256};
  for (u8 m = 0; m < 4; m++) {
    g_host_config.DisplayAspect = m;
    int w = 0, h = 0;
    title_screen_size(1, 2, &w, &h);
    EXPECT_EQ(w, want[m]);
    EXPECT_EQ(h, 224);
  }
  g_host_config.DisplayAspect = 0;
}

// The frame hook: every call clears PAL, then sets the side columns the display mode asks for,
// and none when IgnoreAspectRatio stretches the picture instead.
TEST(TitleGlue, FrameHookSetsTheWidescreenColumns) {
  struct Case {
    u8 aspect, ignore;
    u16 extent, left, right;
  } cases[] = {
      {1, 0, 64, 0, 0},  // 16:9: an extent, the side columns left to the renderer
      {2, 0, 48, 0, 0},  // 16:10
      {0, 0, 0, 0, 0},   // 4:3
      {3, 0, 0, 0, 0},   // stretched
      {1, 1, 0, 0, 0},   // 16:9 with IgnoreAspectRatio on: no extent, no side columns
      {2, 1, 0, 0, 0},
  };
  Ppu *ppu = ppu_new();
  ASSERT_NE(ppu, nullptr);
  std::vector<u32> buffer(size_t(256 + 2 * 64) * 224);
  ppu_set_output(ppu, buffer.data(), (256 + 2 * 64) * 4, 1);
  Ppu *const saved = g_ppu;
  g_ppu = ppu;
  const HostConfig kept = g_host_config;
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "aspect " << int(c.aspect) << " ignore " << int(c.ignore));
    // Start from a state the hook must change: PAL on and 40 side columns each way.
    ppu_set_pal(ppu, true);
    ppu_set_extra_side_columns(ppu, 40);
    g_host_config.DisplayAspect = c.aspect;
    g_host_config.IgnoreAspectRatio = c.ignore;
    title_apply_widescreen(7);
    EXPECT_FALSE(ppu->pal);
    EXPECT_EQ(ppu->extent, c.extent);
    EXPECT_EQ(ppu->extra_left, c.left);
    EXPECT_EQ(ppu->extra_right, c.right);
  }
  g_ppu = nullptr;
  title_apply_widescreen(0);  // no PPU: nothing to do, no fault
  g_ppu = saved;
  g_host_config = kept;
  ppu_free(ppu);
}

TEST(TitleGlue, RecordValues) {
  const TitleDescriptor &d = g_title_descriptor;
  EXPECT_STREQ(d.display_name, "Talvoren");
  EXPECT_STREQ(d.window_title, "Talvoren Recompiled");
  EXPECT_EQ(d.launcher_title, nullptr);
  EXPECT_STREQ(d.rom_file_name, "Talvoren (ESP).sfc");
  EXPECT_EQ(d.game_info, &g_title_game_info);
  EXPECT_EQ(d.max_players, 1);
  EXPECT_EQ(d.wide_output, 1u);
  EXPECT_EQ(d.display_mode_count, 4);
  EXPECT_STREQ(d.display_modes[1], "16:9 Panorámico (Hack FOV)");
  EXPECT_EQ(d.output_size, title_screen_size);
  EXPECT_EQ(d.viewport, title_viewport);
  EXPECT_EQ(d.rewind_option, 0u);
  // The mods id follows the expected CRC text, whatever the build was given.
  EXPECT_EQ(std::string(d.mods_id), std::string("drovane-") + d.expected_crc32);
  size_t sha = strlen(d.expected_sha256);
  EXPECT_TRUE(sha == 0 || sha == 64);
  EXPECT_STREQ(g_title_game_info.title_key, "quessalind");
  EXPECT_STREQ(g_title_game_info.save_prefix, "save");
}

}  // namespace
