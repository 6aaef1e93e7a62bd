// The OpenGL output on a real context: orientation, byte order and the fitted viewport as read
// back from the drawable, the title's viewport hook, texture storage that follows only size
// changes, BMP screenshots and the flash after them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "gl_fixture.h"
#include "support/test_files.h"

namespace {

constexpr u32 kRed = 0xFFFF0000u, kGreen = 0xFF00FF00u, kBlue = 0xFF0000FFu, kMixed = 0xFF123456u;

// Quadrants: red top-left, green top-right, blue bottom-left, 0x123456 bottom-right.
u32 quadrant(int x, int y, int w, int h) {
  const bool right = x >= w / 2, bottom = y >= h / 2;
  return bottom ? (right ? kMixed : kBlue) : (right ? kGreen : kRed);
}

double s_now;
double fake_seconds() { return s_now; }
void fake_delay(u32) {}
const HostClockOps kFakeClock = {fake_seconds, fake_delay};

void hook_top_left(int, int, int, int, TitleRect *r) { *r = TitleRect{0, 0, 100, 50}; }

struct Bmp {
  std::vector<u8> bytes;
  u32 u32_at(size_t at) const { return u32(bytes[at]) | u32(bytes[at + 1]) << 8 | u32(bytes[at + 2]) << 16 | u32(bytes[at + 3]) << 24; }
  u32 u16_at(size_t at) const { return u32(bytes[at]) | u32(bytes[at + 1]) << 8; }
  // 0x00RRGGBB of the pixel at (x, y) counted from the top.
  u32 pixel(int x, int y) const {
    const int w = int(u32_at(18)), h = int(u32_at(22));
    const u8 *p = &bytes[54 + (size_t(h - 1 - y) * w + x) * 4];
    return u32(p[2]) << 16 | u32(p[1]) << 8 | p[0];
  }
};

}  // namespace

TEST_F(GlOutputTest, PictureIsUprightInBgraOrderInsideTheFittedViewport) {
  draw_picture(256, 224, [](int x, int y) { return quadrant(x, y, 256, 224); });
  int w = 0, h = 0;
  const std::vector<u32> px = read_back(&w, &h);
  ASSERT_EQ(w, kWidth);
  ASSERT_EQ(h, kHeight);
  // 256 x 224 at square pixels in 640 x 360: 411 x 360 at x 114.
  const TitleRect r = video_gl_last_viewport();
  EXPECT_EQ(r.x, 114);
  EXPECT_EQ(r.y, 0);
  EXPECT_EQ(r.w, 411);
  EXPECT_EQ(r.h, 360);
  auto at = [&](int x, int y) { return px[size_t(y) * w + x]; };
  EXPECT_EQ(at(113, 180), 0u);
  EXPECT_EQ(at(525, 180), 0u);
  EXPECT_NE(at(114, 180), 0u);
  EXPECT_NE(at(524, 180), 0u);
  EXPECT_EQ(at(120, 5), kRed & 0xFFFFFF);
  EXPECT_EQ(at(520, 5), kGreen & 0xFFFFFF);
  EXPECT_EQ(at(120, 355), kBlue & 0xFFFFFF);
  EXPECT_EQ(at(520, 355), kMixed & 0xFFFFFF);
  EXPECT_EQ(at(5, 5), 0u);
}

TEST_F(GlOutputTest, ViewportHookRectangleCountsRowsFromTheTop) {
  video_gl_set_viewport_hook(hook_top_left);
  draw_picture(256, 224, [](int, int) { return kGreen; });
  const std::vector<u32> px = read_back();
  EXPECT_EQ(px[size_t(10) * kWidth + 10], kGreen & 0xFFFFFF);
  EXPECT_EQ(px[size_t(49) * kWidth + 99], kGreen & 0xFFFFFF);
  EXPECT_EQ(px[size_t(50) * kWidth + 10], 0u);
  EXPECT_EQ(px[size_t(10) * kWidth + 100], 0u);
  EXPECT_EQ(px[size_t(355) * kWidth + 10], 0u);
}

TEST_F(GlOutputTest, StretchFillsTheDrawable) {
  g_host_config.IgnoreAspectRatio = 1;
  draw_picture(256, 224, [](int x, int y) { return quadrant(x, y, 256, 224); });
  const std::vector<u32> px = read_back();
  EXPECT_EQ(px[0], kRed & 0xFFFFFF);
  EXPECT_EQ(px[size_t(kHeight - 1) * kWidth + kWidth - 1], kMixed & 0xFFFFFF);
}

TEST_F(GlOutputTest, TextureStorageIsDefinedOnlyWhenTheSizeChanges) {
  TexImageCounter count;
  for (int i = 0; i < 4; i++) draw_picture(256, 224, [i](int, int) { return 0xFF000000u | u32(i); });
  EXPECT_EQ(TexImageCounter::calls, 1);
  draw_picture(384, 224, [](int, int) { return kBlue; });
  draw_picture(384, 224, [](int, int) { return kBlue; });
  EXPECT_EQ(TexImageCounter::calls, 2);
  draw_picture(256, 224, [](int, int) { return kRed; });
  EXPECT_EQ(TexImageCounter::calls, 3);
  // The larger buffer of the wider picture serves the narrower one again.
  const u32 *before = g_gl_output.frame_buffer;
  draw_picture(256, 224, [](int, int) { return kRed; });
  EXPECT_EQ(g_gl_output.frame_buffer, before);
}

TEST_F(GlOutputTest, ScreenshotHoldsThePictureWithItsBarsAndNeverReplacesAnEarlierOne) {
  TestDir dir;
  CwdScope cwd(dir.path);
  host_clock_set(&kFakeClock);
  s_now = 100;
  video_gl_request_screenshot();
  draw_picture(256, 224, [](int x, int y) { return quadrant(x, y, 256, 224); });
  const std::string first = video_gl_last_screenshot();
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first.rfind("screenshots/screenshot_", 0), 0u) << first;
  Bmp bmp{test_read_file(first)};
  ASSERT_EQ(bmp.bytes.size(), 54u + size_t(kWidth) * kHeight * 4);
  EXPECT_EQ(bmp.bytes[0], 'B');
  EXPECT_EQ(bmp.bytes[1], 'M');
  EXPECT_EQ(bmp.u32_at(2), bmp.bytes.size());
  EXPECT_EQ(bmp.u32_at(10), 54u);
  EXPECT_EQ(bmp.u32_at(14), 40u);
  EXPECT_EQ(bmp.u32_at(18), u32(kWidth));
  EXPECT_EQ(bmp.u32_at(22), u32(kHeight));
  EXPECT_EQ(bmp.u16_at(26), 1u);
  EXPECT_EQ(bmp.u16_at(28), 32u);
  EXPECT_EQ(bmp.u32_at(30), 0u);
  EXPECT_EQ(bmp.u32_at(34), u32(kWidth) * kHeight * 4);
  // The file is taken before the flash: the bars are black, the picture upright.
  EXPECT_EQ(bmp.pixel(5, 5), 0u);
  EXPECT_EQ(bmp.pixel(120, 5), kRed & 0xFFFFFF);
  EXPECT_EQ(bmp.pixel(520, 355), kMixed & 0xFFFFFF);
  EXPECT_EQ(bmp.pixel(120, 355), kBlue & 0xFFFFFF);

  // More shots within the same second each get a file of their own.
  ASSERT_TRUE(video_gl_screenshot_bmp(kWidth, kHeight));
  const std::string second = video_gl_last_screenshot();
  ASSERT_TRUE(video_gl_screenshot_bmp(kWidth, kHeight));
  const std::string third = video_gl_last_screenshot();
  EXPECT_NE(second, first);
  EXPECT_NE(third, second);
  EXPECT_EQ(test_read_file(first).size(), bmp.bytes.size());
  EXPECT_EQ(test_read_file(second).size(), bmp.bytes.size());
  EXPECT_EQ(test_read_file(third).size(), bmp.bytes.size());
}

TEST_F(GlOutputTest, FlashFadesOverTheWholeDrawableAndEnds) {
  TestDir dir;
  CwdScope cwd(dir.path);
  host_clock_set(&kFakeClock);
  s_now = 50;
  video_gl_request_screenshot();
  draw_picture(256, 224, [](int, int) { return 0xFF000000u; });
  // Half-strength white over the black bar at the start...
  u32 bar = read_back()[size_t(5) * kWidth + 5];
  EXPECT_NEAR(double(bar & 0xFF), 127.5, 1.5);
  EXPECT_EQ(bar >> 16, bar & 0xFF);
  // ...a quarter half-way through...
  s_now = 50.075;
  draw_picture(256, 224, [](int, int) { return 0xFF000000u; });
  bar = read_back()[size_t(5) * kWidth + 5];
  EXPECT_NEAR(double(bar & 0xFF), 63.75, 1.5);
  // ...and gone once 0.15 s have passed.
  s_now = 50.16;
  draw_picture(256, 224, [](int, int) { return 0xFF000000u; });
  EXPECT_EQ(read_back()[size_t(5) * kWidth + 5], 0u);
  EXPECT_LT(g_gl_output.flash_start, 0);
}

TEST_F(GlOutputTest, ScreenshotHotkeyReachesTheOutput) {
  TestDir dir;
  CwdScope cwd(dir.path);
  host_screenshot_request();
  EXPECT_TRUE(g_gl_output.screenshot_pending);
  g_renderer_ops.acquire(256, 224, nullptr, nullptr);
  g_renderer_ops.present();
  EXPECT_FALSE(g_gl_output.screenshot_pending);
  EXPECT_TRUE(plat_file_exists(video_gl_last_screenshot()));
}

TEST_F(GlOutputTest, InitOnAWindowWithoutOpenGlReportsFailure) {
  SDL_Window *plain = SDL_CreateWindow("plain", 64, 64, 0);
  ASSERT_NE(plain, nullptr);
  video_gl_reset_for_tests();
  EXPECT_FALSE(video_gl_init(plain));
  EXPECT_NE(std::string(SDL_GetError()).find("OpenGL window"), std::string::npos) << SDL_GetError();
  EXPECT_EQ(g_gl_output.context, nullptr);
  SDL_DestroyWindow(plain);
}

// What the host does when no 3.3 context can be had on its OpenGL window: the output reports
// failure, and SDL's renderer takes the same window.
TEST_F(GlOutputTest, SdlRendererTakesTheWindowAfterAFailedInit) {
  video_gl_reset_for_tests();
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 9);
  EXPECT_FALSE(video_gl_init(window));
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  video_gl_destroy();
  video_set_gl_unavailable(true);
  EXPECT_EQ(video_output_method(), 0);
  video_sdl_install(&g_renderer_ops);
  ASSERT_TRUE(g_renderer_ops.init(window)) << SDL_GetError();
  u32 *px = nullptr;
  int pitch = 0;
  g_renderer_ops.acquire(256, 224, &px, &pitch);
  ASSERT_NE(px, nullptr);
  g_renderer_ops.present();
  g_renderer_ops.destroy();
}
