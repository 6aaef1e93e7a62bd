#include <gtest/gtest.h>

#include <cstring>

#include "host/config.h"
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
