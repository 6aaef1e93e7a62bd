// Compose and present through a fake output: what reaches the acquired buffer with and without
// frame blending, the blender's arithmetic and refusals, the PPM writer, the on-screen display's
// placement, the frame dumps' numbering, the screenshot switches and the present log.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "host/frame_clock.h"
#include "host/host_profile.h"
#include "host/host_test_util.h"
#include "host/present.h"
#include "host/video.h"
#include "platform/platform.h"
#include "runtime/base/env_switch.h"
#include "runtime/base/process.h"
#include "services/dumps.h"
#include "services/osd.h"
#include "support/screen_text.h"

namespace {

constexpr u32 kSentinel = 0xDEADBEEFu;
const char *const kSwitches[] = {"DROVANE_SCREENSHOT",      "DROVANE_SCREENSHOT_FRAME", "DROVANE_SCREENSHOT_DIR",
                                 "DROVANE_PRESENT_LOG",     "DROVANE_SCREENSHOT_FROM",  "DROVANE_SCREENSHOT_TO",
                                 "DROVANE_FRAMEDUMP_PIXELS"};

// The output: a buffer with a few pixels of padding after every row, filled with a sentinel at
// every acquire so that only what compose writes differs.
struct FakeOutput {
  std::vector<u32> buffer;
  int padding = 3;
  bool none = false;
  int acquires = 0, presents = 0;
  int w = 0, h = 0;
  int pitch() const { return (w + padding) * 4; }
  u32 at(int x, int y) const { return buffer[size_t(y) * size_t(w + padding) + size_t(x)]; }
};
FakeOutput g_out;

void fake_acquire(int w, int h, u32 **pixels, int *pitch) {
  g_out.acquires++;
  g_out.w = w;
  g_out.h = h;
  if (g_out.none) {
    *pixels = nullptr;
    *pitch = 0;
    return;
  }
  g_out.buffer.assign(size_t(w + g_out.padding) * size_t(h), kSentinel);
  *pixels = g_out.buffer.data();
  *pitch = g_out.pitch();
}
void fake_present() { g_out.presents++; }

u32 pattern(int frame, int i) { return 0xFF000000u | ((u32(frame) * 0x9E3779B1u + u32(i) * 0x01030507u) & 0xFFFFFFu); }

class Present : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    clean();
    desc.wide_output = 1;
    g_host_descriptor = &desc;
    g_renderer_ops.acquire = fake_acquire;
    g_renderer_ops.present = fake_present;
  }
  void TearDown() override {
    clean();
    HostTest::TearDown();
  }
  static void clean() {
    for (const char *name : kSwitches) plat_setenv(name, nullptr);
    env_switches_reset_for_tests();
    present_reset_for_tests();
    video_reset_for_tests();
    osd_reset_for_tests();
    dumps_reset_for_tests();
    g_out = FakeOutput{};
    g_frame_counter = 0;
    memset(g_host_frame_buffer, 0, sizeof g_host_frame_buffer);
  }
  // The PPU's picture of a frame: rows packed at the output width, as a widescreen title has them.
  static void draw_frame(int frame, int w, int h) {
    for (int i = 0; i < w * h; i++) g_host_frame_buffer[i] = pattern(frame, i);
  }
  static void fill_frame(u32 colour, int w, int h) {
    for (int i = 0; i < w * h; i++) g_host_frame_buffer[i] = colour;
  }
  static void present(u32 frame) {
    g_host_current_frame = frame;
    g_frame_counter = frame;
    host_compose_and_present();
  }
  TitleDescriptor desc{};
};

u32 average(u32 a, u32 b) {
  u32 r = 0;
  for (int s = 0; s < 32; s += 8) r |= (((a >> s) & 0xFF) + ((b >> s) & 0xFF)) / 2 << s;
  return r;
}

TEST(FrameBlender, FloorAverageOfEveryChannel) {
  struct Case {
    u32 first, second, shown;
  } cases[] = {
      {0xFF000000u, 0xFFFFFFFFu, 0xFF7F7F7Fu},  // black with white
      {0x01010101u, 0x02020202u, 0x01010101u},  // halves round down
      {0x80000001u, 0x00000002u, 0x40000001u},  // the alpha byte is averaged too
      {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu},
      {0x00FF00FFu, 0xFF00FF00u, 0x7F7F7F7Fu},
  };
  for (const Case &c : cases) {
    FrameBlender *b = frame_blend_create();
    ASSERT_NE(b, nullptr);
    u32 px = c.first;
    EXPECT_EQ(frame_blend_mix_store(b, &px, 1, 1, 4), 0);  // the first picture is shown as it is
    EXPECT_EQ(px, c.first);
    px = c.second;
    EXPECT_EQ(frame_blend_mix_store(b, &px, 1, 1, 4), 1);
    EXPECT_EQ(px, c.shown) << std::hex << c.first << " " << c.second;
    EXPECT_EQ(b->pixels[0], c.second);  // the unblended picture is kept
    frame_blend_free(b);
  }
  frame_blend_free(nullptr);
  frame_blend_reset(nullptr);
}

// 19 columns: two steps of eight and a tail of three, with padding after each row.
TEST(FrameBlender, BlendsRowsAndKeepsTheStoreForInBetweenPresents) {
  constexpr int w = 19, h = 3, stride = 22;
  std::vector<u32> a(stride * h), b(stride * h), c(stride * h);
  for (int i = 0; i < stride * h; i++) {
    a[i] = pattern(1, i);
    b[i] = pattern(2, i);
    c[i] = pattern(3, i);
  }
  FrameBlender *blender = frame_blend_create();
  ASSERT_NE(blender, nullptr);
  std::vector<u32> shown = a;
  EXPECT_EQ(frame_blend_mix_store(blender, shown.data(), w, h, stride * 4), 0);
  EXPECT_EQ(shown, a);
  EXPECT_EQ(blender->width, w);
  EXPECT_EQ(blender->height, h);
  EXPECT_EQ(blender->has_previous, 1);

  shown = b;
  EXPECT_EQ(frame_blend_mix_store(blender, shown.data(), w, h, stride * 4), 1);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < stride; x++) {
      const int i = y * stride + x;
      EXPECT_EQ(shown[i], x < w ? average(b[i], a[i]) : b[i]) << x << "," << y;  // padding untouched
      if (x < w) {
        EXPECT_EQ(blender->pixels[y * w + x], b[i]);
      }
    }

  // An in-between present blends with the stored frame and leaves it stored.
  for (int round = 0; round < 2; round++) {
    shown = c;
    EXPECT_EQ(frame_blend_mix(blender, shown.data(), w, h, stride * 4), 1);
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) EXPECT_EQ(shown[y * stride + x], average(c[y * stride + x], b[y * stride + x]));
  }

  // A new size starts over: shown unblended, stored, then blended.
  std::vector<u32> small = {0xFF000000u, 0xFF000000u, 0xFF000000u, 0xFF000000u};
  EXPECT_EQ(frame_blend_mix(blender, small.data(), 2, 2, 8), 0);  // nothing of that size to blend with
  EXPECT_EQ(frame_blend_mix_store(blender, small.data(), 2, 2, 8), 0);
  EXPECT_EQ(small[0], 0xFF000000u);
  std::vector<u32> white(4, 0xFFFFFFFFu);
  EXPECT_EQ(frame_blend_mix_store(blender, white.data(), 2, 2, 8), 1);
  EXPECT_EQ(white[3], 0xFF7F7F7Fu);
  EXPECT_GE(blender->capacity, u64(w * h));

  frame_blend_reset(blender);
  EXPECT_EQ(blender->has_previous, 0);
  EXPECT_EQ(frame_blend_mix(blender, white.data(), 2, 2, 8), 0);
  frame_blend_free(blender);
}

TEST(FrameBlender, RefusesBadPicturesAndChangesNothing) {
  FrameBlender *b = frame_blend_create();
  ASSERT_NE(b, nullptr);
  u32 stored[4] = {1, 2, 3, 4};
  ASSERT_EQ(frame_blend_mix_store(b, stored, 2, 2, 8), 0);
  u32 px[4] = {9, 9, 9, 9};
  struct Case {
    FrameBlender *blender;
    u32 *picture;
    int w, h, pitch;
  } cases[] = {
      {nullptr, px, 2, 2, 8}, {b, nullptr, 2, 2, 8}, {b, px, 0, 2, 8},
      {b, px, 2, 0, 8},       {b, px, 2, 2, 7},      {b, px, -2, 2, 8},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(frame_blend_mix_store(c.blender, c.picture, c.w, c.h, c.pitch), 0);
    EXPECT_EQ(frame_blend_mix(c.blender, c.picture, c.w, c.h, c.pitch), 0);
    EXPECT_EQ(px[0], 9u);
    EXPECT_EQ(b->width, 2);
    EXPECT_EQ(b->has_previous, 1);
    EXPECT_EQ(b->pixels[3], 4u);
  }
  // The store itself handed back as the picture: blended with itself, nothing breaks.
  EXPECT_EQ(frame_blend_mix_store(b, b->pixels, 2, 2, 8), 1);
  EXPECT_EQ(b->pixels[2], 3u);
  frame_blend_free(b);
}

TEST_F(Present, ApplyFrameBlendCreatesOnceAndForgets) {
  host_apply_frame_blend();
  EXPECT_EQ(g_frame_blender, nullptr);

  g_host_config.FrameBlend = 1;
  testing::internal::CaptureStderr();
  host_apply_frame_blend();
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_NE(g_frame_blender, nullptr);
  EXPECT_NE(err.find("frame blending on ([Graphics] FrameBlend)"), std::string::npos) << err;
  FrameBlender *blender = g_frame_blender;
  u32 px = 5;
  frame_blend_mix_store(blender, &px, 1, 1, 4);

  g_host_config.FrameBlend = 0;
  testing::internal::CaptureStderr();
  host_apply_frame_blend();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(g_frame_blender, blender);  // switching off keeps it
  EXPECT_EQ(blender->has_previous, 0);

  frame_blend_mix_store(blender, &px, 1, 1, 4);
  host_present_forget_blend();
  EXPECT_EQ(blender->has_previous, 0);
  host_present_shutdown();
  EXPECT_EQ(g_frame_blender, nullptr);
}

TEST_F(Present, PpmOfTwoPixelsIsSeventeenBytes) {
  const u32 px[3] = {0xFF102030u, 0x00A0B0C0u, kSentinel};  // the third word is past the row
  const std::string path = dir.file("two.ppm");
  testing::internal::CaptureStderr();
  host_write_ppm(path.c_str(), px, 12, 2, 1, 7, true);
  const std::string err = testing::internal::GetCapturedStderr();
  const std::vector<u8> bytes = test_read_file(path);
  const std::string want = std::string("P6\n2 1\n255\n") + "\x10\x20\x30\xA0\xB0\xC0";
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), want);
  EXPECT_EQ(bytes.size(), 17u);
  EXPECT_NE(err.find("screenshot: wrote " + path + " (2x1) at frame 7"), std::string::npos) << err;

  testing::internal::CaptureStderr();
  host_write_ppm(path.c_str(), px, 8, 2, 1, 8, false);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  const std::string missing = dir.file("no/such/dir/x.ppm");
  testing::internal::CaptureStderr();
  host_write_ppm(missing.c_str(), px, 8, 2, 1, 0, true);
  const std::string failed = testing::internal::GetCapturedStderr();
  EXPECT_NE(failed.find("screenshot: cannot open " + missing), std::string::npos) << failed;
  EXPECT_EQ(failed.find("wrote"), std::string::npos);
}

TEST_F(Present, ComposeCopiesThePictureIntoTheAcquiredBuffer) {
  draw_frame(1, 256, 224);
  present(1);
  ASSERT_EQ(g_out.acquires, 1);
  EXPECT_EQ(g_out.presents, 1);
  ASSERT_EQ(g_out.w, 256);
  ASSERT_EQ(g_out.h, 224);
  int wrong = 0, padding_touched = 0;
  for (int y = 0; y < 224; y++) {
    for (int x = 0; x < 256; x++) wrong += g_out.at(x, y) != pattern(1, y * 256 + x);
    for (int x = 256; x < 256 + g_out.padding; x++) padding_touched += g_out.at(x, y) != kSentinel;
  }
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(padding_touched, 0);
  const u32 *last = nullptr;
  int lw = 0, lh = 0;
  ASSERT_TRUE(host_last_picture(&last, &lw, &lh));
  EXPECT_EQ(lw, 256);
  EXPECT_EQ(lh, 224);
  EXPECT_EQ(memcmp(last, g_host_frame_buffer, 256 * 224 * 4), 0);

  // The widescreen picture of this title's 16:9 mode.
  desc.output_width = 384;
  draw_frame(2, 384, 224);
  present(2);
  ASSERT_EQ(g_out.w, 384);
  EXPECT_EQ(g_out.at(383, 223), pattern(2, 224 * 384 - 1));
  EXPECT_EQ(g_out.at(384, 223), kSentinel);
}

TEST_F(Present, BlendingShowsTheAverageOfTwoFrames) {
  g_host_config.FrameBlend = 1;
  host_apply_frame_blend();
  fill_frame(0xFF000000u, 256, 224);
  present(1);
  EXPECT_EQ(g_out.at(10, 10), 0xFF000000u);  // the first picture unblended
  fill_frame(0xFFFFFFFFu, 256, 224);
  present(2);
  EXPECT_EQ(g_out.at(10, 10), 0xFF7F7F7Fu);
  EXPECT_EQ(g_out.at(255, 223), 0xFF7F7F7Fu);
  const u32 *last = nullptr;
  ASSERT_TRUE(host_last_picture(&last, nullptr, nullptr));
  EXPECT_EQ(last[0], 0xFF7F7F7Fu);  // the overlays draw over what was shown

  // In-between presents of frame 2 blend with frame 2 as stored, whatever the buffer holds now.
  fill_frame(0xFF000000u, 256, 224);
  present(2);
  EXPECT_EQ(g_out.at(0, 0), 0xFF7F7F7Fu);
  present(2);
  EXPECT_EQ(g_out.at(0, 0), 0xFF7F7F7Fu);
  // Frame 3 (black) blends with frame 2 (white): the store was not replaced in between.
  present(3);
  EXPECT_EQ(g_out.at(0, 0), 0xFF7F7F7Fu);
  present(4);
  EXPECT_EQ(g_out.at(0, 0), 0xFF000000u);

  // After a reset or a state load the next picture is shown as it is.
  fill_frame(0xFFFFFFFFu, 256, 224);
  host_present_forget_blend();
  present(4);
  EXPECT_EQ(g_out.at(0, 0), 0xFFFFFFFFu);
  EXPECT_EQ(g_out.presents, 7);
}

TEST_F(Present, NoBufferStillPresents) {
  g_out.none = true;
  draw_frame(1, 256, 224);
  present(1);
  EXPECT_EQ(g_out.acquires, 1);
  EXPECT_EQ(g_out.presents, 1);
  EXPECT_FALSE(host_last_picture(nullptr, nullptr, nullptr));

  g_renderer_ops = RendererOps{};  // no output at all: nothing to call, nothing breaks
  present(2);
}

// What the title's capture hook was handed.
struct HookCall {
  const u32 *target;
  int pitch, w, h;
  double scale;
  const void *frame_buffer;
  bool accept;
  int calls;
};
HookCall g_hook;
bool capture_hook(u32 *pixels, int pitch, const void *buffer, int w, int h, double scale) {
  g_hook.calls++;
  g_hook.target = pixels;
  g_hook.pitch = pitch;
  g_hook.frame_buffer = buffer;
  g_hook.w = w;
  g_hook.h = h;
  g_hook.scale = scale;
  if (!g_hook.accept) return false;
  u32 *out = pixels;
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) out[size_t(y) * size_t(pitch / 4) + size_t(x)] = 0xFF123456u;
  return true;
}

int g_big_w, g_big_h;
void big_size(int, int, int *w, int *h) {
  *w = g_big_w;
  *h = g_big_h;
}

TEST_F(Present, CaptureHookGetsTheStagingBuffer) {
  desc.picture_hook = capture_hook;
  g_hook = HookCall{};
  g_hook.accept = true;
  g_host_blend_alpha = 0.25;
  present(1);
  ASSERT_EQ(g_hook.calls, 1);
  EXPECT_NE(g_hook.target, g_out.buffer.data());  // composed aside, copied in at the end
  EXPECT_EQ(g_hook.pitch, 256 * 4);
  EXPECT_EQ(g_hook.frame_buffer, static_cast<const void *>(g_host_frame_buffer));
  EXPECT_EQ(g_hook.scale, 0.25);
  EXPECT_EQ(g_out.at(100, 100), 0xFF123456u);

  g_hook.accept = false;  // a refusal: the host copies the frame buffer itself
  draw_frame(2, 256, 224);
  present(2);
  EXPECT_EQ(g_hook.calls, 2);
  EXPECT_EQ(g_out.at(100, 100), pattern(2, 100 * 256 + 100));
}

// The largest picture a title can ask for: 1024 x 240 without widescreen, 983,040 bytes. It is
// composed aside but too large to blend, and the frame buffer's 800 x 240 pixels cover only its
// first 187 rows.
TEST_F(Present, LargestPictureIsStagedUnblendedAndStaysInTheFrameBuffer) {
  desc.wide_output = 0;
  desc.output_size = big_size;
  g_big_w = 1024;
  g_big_h = 240;
  g_host_config.FrameBlend = 1;
  host_apply_frame_blend();
  fill_frame(0xFF000000u, kHostFrameBufferWidth, kHostFrameBufferHeight);
  present(1);
  fill_frame(0xFFFFFFFFu, kHostFrameBufferWidth, kHostFrameBufferHeight);
  present(2);
  ASSERT_EQ(g_out.w, 1024);
  ASSERT_EQ(g_out.h, 240);
  EXPECT_EQ(g_out.at(0, 0), 0xFFFFFFFFu);  // not blended with the black frame
  EXPECT_EQ(g_out.at(1023, 186), 0xFFFFFFFFu);
  EXPECT_EQ(g_out.at(0, 187), 0xFF000000u);
  EXPECT_EQ(g_out.at(1023, 239), 0xFF000000u);
  EXPECT_EQ(g_out.at(1024, 239), kSentinel);
  int lw = 0;
  ASSERT_TRUE(host_last_picture(nullptr, &lw, nullptr));
  EXPECT_EQ(lw, 1024);

  // 800 x 240 is the largest picture blended.
  desc.wide_output = 1;
  g_big_w = 800;
  present(3);
  fill_frame(0xFF000000u, kHostFrameBufferWidth, kHostFrameBufferHeight);
  present(4);
  EXPECT_EQ(g_out.at(799, 239), 0xFF7F7F7Fu);
}

TEST_F(Present, OsdDrawsAtHalfSizeInItsCorners) {
  struct Box {
    int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
  };
  auto changed = [](const std::vector<u32> &px, int w, int h) {
    Box b;
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++)
        if (px[size_t(y) * size_t(w) + size_t(x)] != 0xFF000000u) {
          b.x0 = std::min(b.x0, x);
          b.y0 = std::min(b.y0, y);
          b.x1 = std::max(b.x1, x);
          b.y1 = std::max(b.y1, y);
        }
    return b;
  };
  std::vector<u32> px(256 * 224, 0xFF000000u);
  osd_volume_show(50);
  host_osd_compose(px.data(), 256 * 4, 256, 224, 2);
  // 60 x 160 at half size: 30 x 80, 2 pixels from the right edge, centred vertically.
  Box b = changed(px, 256, 224);
  EXPECT_GE(b.x0, 256 - 2 - 30);
  EXPECT_LE(b.x1, 256 - 2 - 1);
  EXPECT_GE(b.y0, (224 - 80) / 2);
  EXPECT_LE(b.y1, (224 - 80) / 2 + 79);
  EXPECT_GT(b.x1, b.x0);
  osd_reset_for_tests();

  std::vector<u32> toast(256 * 224, 0xFF000000u);
  osd_toast("SAVED", 2000);
  const u32 *image = nullptr;
  int iw = 0, ih = 0;
  ASSERT_TRUE(osd_image(&image, &iw, &ih));
  host_osd_compose(toast.data(), 256 * 4, 256, 224, 2);
  b = changed(toast, 256, 224);
  EXPECT_GE(b.x0, 2);
  EXPECT_GE(b.y0, 2);
  EXPECT_LE(b.x1, 2 + iw / 2 - 1);
  EXPECT_LE(b.y1, 2 + ih / 2 - 1);
  EXPECT_GT(b.x1, b.x0);
}

TEST_F(Present, ALongMessageIsShownWholeInsideThePicture) {
  // 100 characters over a 256-pixel picture and a 512-pixel one (the in-game overlays compose
  // at full size there): about 31 characters a line fit either.
  const std::string text = "Battery save: loaded the backup save.srm.bak, as the save itself is short "
                           "(0 of 8192 bytes) here now";
  ASSERT_EQ(text.size(), 100u);
  struct Case {
    int width, divisor;
  } cases[] = {{256, 2}, {512, 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.width);
    osd_reset_for_tests();
    testing::internal::CaptureStderr();
    osd_toast(text.c_str(), 5000);
    const std::string log = testing::internal::GetCapturedStderr();
    const std::vector<u32>::size_type size = size_t(c.width) * 224;
    std::vector<u32> px(size, 0xFF000000u);
    host_osd_compose(px.data(), c.width * 4, c.width, 224, c.divisor);
    // The panel's glyphs, read back off the picture line by line, give the whole text.
    const int scale = 2 / c.divisor, margin = 4 / c.divisor;
    std::string shown;
    for (int y = margin + 2 * scale; y + 8 * scale <= 224; y += 9 * scale) {
      const std::string line = screen_text_line(px, c.width, 224, margin + 2 * scale, y, scale, 0xFFFFFFFFu);
      if (line.empty()) break;
      EXPECT_LE(line.size(), size_t(c.width / (8 * scale))) << line;
      shown += (shown.empty() ? "" : " ") + line;
    }
    EXPECT_EQ(shown, text);
    // Nothing of the panel reaches the picture's right edge: it fits, it is not cut.
    for (int y = 0; y < 224; y++) ASSERT_EQ(px[size_t(y) * size_t(c.width) + size_t(c.width - 1)], 0xFF000000u) << y;
    // The log has the whole text once.
    const std::string said = "on screen: " + text + "\n";
    EXPECT_NE(log.find(said), std::string::npos) << log;
    EXPECT_EQ(log.find(said), log.rfind(said)) << log;
  }
  osd_reset_for_tests();
}

TEST_F(Present, FrameDumpsAreNumberedFromTheMachinesFrameCounter) {
  plat_setenv("DROVANE_FRAMEDUMP_PIXELS", "1");
  env_switches_reset_for_tests();
  testing::internal::CaptureStderr();
  framedump_init(dir.path.c_str());
  testing::internal::GetCapturedStderr();
  draw_frame(1, 256, 224);
  struct Case {
    u32 counter;
    const char *file;
  } cases[] = {{0, "frame_000000.bmp"}, {5, "frame_000004.bmp"}};
  for (const Case &c : cases) {
    g_frame_counter = c.counter;
    host_compose_and_present();
    EXPECT_TRUE(plat_file_exists(dir.file(c.file).c_str())) << c.file;
  }
}

TEST_F(Present, OneShotScreenshotAtItsFrame) {
  const std::string path = dir.file("shot.ppm");
  plat_setenv("DROVANE_SCREENSHOT", path.c_str());
  plat_setenv("DROVANE_SCREENSHOT_FRAME", "120");
  env_switches_reset_for_tests();
  draw_frame(119, 256, 224);
  present(119);
  EXPECT_FALSE(plat_file_exists(path.c_str()));
  testing::internal::CaptureStderr();
  draw_frame(121, 256, 224);
  present(121);  // the first present at or after frame 120
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("screenshot: wrote " + path + " (256x224) at frame 121"), std::string::npos) << err;
  const std::vector<u8> first = test_read_file(path);
  ASSERT_EQ(first.size(), 15u + 256 * 224 * 3);  // "P6\n256 224\n255\n" and the pixels
  EXPECT_EQ(first[15], u8(pattern(121, 0) >> 16));

  draw_frame(122, 256, 224);
  testing::internal::CaptureStderr();
  present(122);
  EXPECT_EQ(testing::internal::GetCapturedStderr().find("screenshot"), std::string::npos);
  EXPECT_EQ(test_read_file(path), first);  // taken once per run
}

int g_tiny_w = 4, g_tiny_h = 2;
void tiny_size(int, int, int *w, int *h) {
  *w = g_tiny_w;
  *h = g_tiny_h;
}

TEST_F(Present, ScreenshotDirWritesThePresentLogAndOnePicturePerPresent) {
  desc.output_size = tiny_size;
  plat_setenv("DROVANE_SCREENSHOT_DIR", dir.path.c_str());
  plat_setenv("DROVANE_SCREENSHOT_FROM", "2");
  plat_setenv("DROVANE_SCREENSHOT_TO", "4");
  env_switches_reset_for_tests();
  struct Step {
    u32 frame;
    double alpha;
  } steps[] = {{1, 1.0}, {2, 1.0}, {2, 0.5}, {3, 1.0}, {4, 0.3333}, {5, 1.0}};
  for (const Step &s : steps) {
    draw_frame(int(s.frame * 10 + s.alpha * 4), 4, 2);
    g_host_blend_alpha = s.alpha;
    present(s.frame);
  }
  EXPECT_EQ(test_read_text(dir.file("presents.csv")), test_read_text(host_golden_path("presents.csv")));
  for (const char *name : {"present_000000.ppm", "present_000001.ppm", "present_000002.ppm", "present_000003.ppm"}) {
    const std::vector<u8> ppm = test_read_file(dir.file(name));
    EXPECT_EQ(ppm.size(), 11u + 4 * 2 * 3) << name;
  }
  EXPECT_FALSE(plat_file_exists(dir.file("present_000004.ppm").c_str()));
  // The third logged present (frame 3) as written.
  const std::vector<u8> ppm = test_read_file(dir.file("present_000002.ppm"));
  ASSERT_EQ(ppm.size(), 35u);
  EXPECT_EQ(std::string(ppm.begin(), ppm.begin() + 11), "P6\n4 2\n255\n");
  for (int i = 0; i < 8; i++) {
    const u32 p = pattern(34, i);
    EXPECT_EQ(ppm[11 + 3 * i], u8(p >> 16));
    EXPECT_EQ(ppm[12 + 3 * i], u8(p >> 8));
    EXPECT_EQ(ppm[13 + 3 * i], u8(p));
  }
}

TEST_F(Present, PresentLogOfItsOwnIsRetriedUntilItOpens) {
  desc.output_size = tiny_size;
  const std::string sub = dir.file("later");
  const std::string log = sub + "/log.csv";
  plat_setenv("DROVANE_PRESENT_LOG", log.c_str());
  env_switches_reset_for_tests();
  fill_frame(0xFF000000u, 4, 2);
  testing::internal::CaptureStderr();
  present(1);
  present(2);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("present log: cannot open " + log), std::string::npos) << err;
  EXPECT_EQ(err.find("cannot open", err.find("cannot open") + 1), std::string::npos) << "told once: " << err;
  ASSERT_TRUE(plat_make_directory(sub.c_str()));
  present(3);
  // No screenshot directory: the log only, and no pictures.
  EXPECT_EQ(test_read_text(log), "present,frame,alpha,crc32,luma\n2,3,1.0000,56324425,0.000\n");
  EXPECT_FALSE(plat_file_exists(dir.file("present_000002.ppm").c_str()));
}

TEST_F(Present, ScreenshotSourceGivesTheLastPictureOrTheTitlesCapture) {
  std::vector<u32> buffer(256 * 224, kSentinel);
  int w = -1, h = -1;
  EXPECT_EQ(host_screenshot_source(buffer.data(), int(buffer.size()), &w, &h), 0);  // nothing shown yet
  EXPECT_EQ(w, -1);

  draw_frame(1, 256, 224);
  present(1);
  EXPECT_EQ(host_screenshot_source(buffer.data(), 256 * 224 - 1, &w, &h), 0);  // too small
  EXPECT_EQ(w, -1);
  EXPECT_EQ(buffer[0], kSentinel);
  ASSERT_EQ(host_screenshot_source(buffer.data(), int(buffer.size()), &w, &h), 1);
  EXPECT_EQ(w, 256);
  EXPECT_EQ(h, 224);
  EXPECT_EQ(memcmp(buffer.data(), g_host_frame_buffer, 256 * 224 * 4), 0);

  desc.picture_hook = capture_hook;
  g_hook = HookCall{};
  g_hook.accept = true;
  ASSERT_EQ(host_screenshot_source(buffer.data(), int(buffer.size()), &w, &h), 1);
  EXPECT_EQ(g_hook.target, buffer.data());
  EXPECT_EQ(g_hook.pitch, 256 * 4);
  EXPECT_EQ(g_hook.scale, 1.0);
  EXPECT_EQ(buffer[500], 0xFF123456u);
}

double g_clock;
double step_seconds() { return g_clock += 0.001; }
void no_delay(u32) {}

TEST_F(Present, EachPresentAddsItsStagesAndATimingRow) {
  const HostClockOps clock = {step_seconds, no_delay};
  host_clock_set(&clock);
  const std::string timing = dir.file("timing.csv");
  host_profile_setup(false, timing.c_str(), 1);
  host_profile_frame_start(1, 0.0);
  draw_frame(1, 256, 224);
  present(1);
  present(2);
  g_out.none = true;
  present(3);  // no buffer: a present without a timing row
  testing::internal::CaptureStderr();
  host_profile_write_timing();
  host_profile_log_summary(3, g_clock);
  const std::string err = testing::internal::GetCapturedStderr();
  host_clock_set(nullptr);
  host_profile_reset_for_tests();
  EXPECT_NE(err.find("stage=surface-acquire count=3 "), std::string::npos) << err;
  EXPECT_NE(err.find("stage=compose count=2 "), std::string::npos) << err;
  EXPECT_NE(err.find("stage=upload-present count=3 "), std::string::npos) << err;
  const std::string csv = test_read_text(timing);
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 3) << csv;  // the header and two rows
  EXPECT_NE(csv.find("\n1,"), std::string::npos);
  EXPECT_NE(csv.find("\n2,"), std::string::npos);
}

}  // namespace
