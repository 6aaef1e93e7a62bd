#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "services/draw.h"
#include "services/font8x8.h"
#include "services/osd.h"
#include "support/screen_text.h"

namespace {

// A clock the test moves by hand.
u64 g_counter;
u64 g_frequency;
u32 g_ms;
const OsdClock kFakeClock = {[] { return g_counter; }, [] { return g_frequency; }, [] { return g_ms; }};

struct OsdTest : testing::Test {
  void SetUp() override {
    osd_reset_for_tests();
    g_counter = 1000;
    g_frequency = 1000000;
    g_ms = 5000;
    osd_set_clock(&kFakeClock);
  }
  void TearDown() override { osd_reset_for_tests(); }

  // One frame that took `micros` of the fake million-per-second counter.
  static void frame(u64 micros) {
    g_counter += micros;
    osd_fps_tick();
  }
};

struct Picture {
  int w = 0, h = 0;
  std::vector<u32> px;
};

Picture panel() {
  const u32 *px = nullptr;
  Picture p;
  if (!osd_image(&px, &p.w, &p.h)) return p;
  p.px.assign(px, px + p.w * p.h);
  return p;
}

Picture volume() {
  const u32 *px = nullptr;
  Picture p;
  if (!osd_volume_image(&px, &p.w, &p.h)) return p;
  p.px.assign(px, px + p.w * p.h);
  return p;
}

TEST_F(OsdTest, FpsReadoutIsTheMeanOfTheSamplesSoFar) {
  struct Case {
    const char *name;
    std::vector<std::pair<int, u64>> runs;  // (frames, microseconds each)
    const char *status;
  } cases[] = {
      {"no sample yet", {}, "0 FPS"},
      {"first tick only stores the counter", {{1, 16667}}, "0 FPS"},
      {"steady 60 once the ring is full", {{1, 1}, {64, 16667}}, "60 FPS"},
      {"ten samples: their average", {{1, 1}, {5, 20000}, {5, 12500}}, "65 FPS"},
      {"ring replaces its oldest samples", {{1, 1}, {64, 20000}, {32, 12500}}, "65 FPS"},
      {"ring wrapped twice", {{1, 1}, {64, 20000}, {64, 12500}}, "80 FPS"},
      {"rounds to nearest", {{1, 1}, {64, 16000}}, "63 FPS"},  // 62.5
      {"a counter that did not move gives no sample", {{1, 1}, {3, 20000}, {5, 0}}, "50 FPS"},
  };
  for (const Case &c : cases) {
    SetUp();
    osd_set_fps(1);
    for (auto [frames, micros] : c.runs)
      for (int i = 0; i < frames; i++) frame(micros);
    EXPECT_STREQ(osd_status_line(), c.status) << c.name;
  }
}

TEST_F(OsdTest, StatusLineFlagsAndStatisticsReset) {
  EXPECT_STREQ(osd_status_line(), "");
  // Samples taken while the readout is off are dropped when it comes on.
  frame(1);
  for (int i = 0; i < 64; i++) frame(20000);
  EXPECT_STREQ(osd_status_line(), "");
  osd_set_turbo(1);
  EXPECT_STREQ(osd_status_line(), "TURBO");
  osd_toggle_fps();
  EXPECT_STREQ(osd_status_line(), "0 FPS  TURBO");
  frame(1);
  for (int i = 0; i < 64; i++) frame(16667);
  EXPECT_STREQ(osd_status_line(), "60 FPS  TURBO");
  // Asking for what is already set changes nothing (the statistics stay).
  osd_set_fps(1);
  EXPECT_STREQ(osd_status_line(), "60 FPS  TURBO");
  osd_set_turbo(0);
  EXPECT_STREQ(osd_status_line(), "60 FPS");
  osd_toggle_fps();
  osd_toggle_fps();
  EXPECT_STREQ(osd_status_line(), "0 FPS");
  // A zero frequency gives no sample.
  g_frequency = 0;
  frame(1);
  frame(16667);
  EXPECT_STREQ(osd_status_line(), "0 FPS");
}

TEST_F(OsdTest, EmptyingTheStatusLineAsksForAnErase) {
  osd_set_turbo(1);
  EXPECT_EQ(osd_erase_pending(), 0);
  osd_set_turbo(0);
  EXPECT_EQ(osd_erase_pending(), 1);
  osd_ack_erase();
  EXPECT_EQ(osd_erase_pending(), 0);
  EXPECT_EQ(panel().w, 0);
}

TEST_F(OsdTest, PanelSizesAndPixels) {
  const std::string long_text(80, 'x');
  const std::string first(64, 'x'), rest(16, 'x');
  struct Case {
    const char *name;
    bool turbo, fps;
    const char *toast;
    int w, h;
    const char *status_drawn;
    std::vector<std::string> toast_drawn;
  } cases[] = {
      {"turbo alone", true, false, nullptr, 88, 24, "TURBO", {}},
      {"fps and turbo", true, true, nullptr, 16 * 12 + 8, 24, "0 FPS  TURBO", {}},
      {"toast alone", false, false, "Slot 3 saved", 16 * 12 + 8, 24, nullptr, {"Slot 3 saved"}},
      {"status and a longer toast", true, false, "Slot 3 saved", 16 * 12 + 8, 42, "TURBO", {"Slot 3 saved"}},
      {"status longer than the toast", true, true, "Hi", 16 * 12 + 8, 42, "0 FPS  TURBO", {"Hi"}},
      {"a toast longer than 64 characters goes on on a second line", false, false, long_text.c_str(),
       16 * 64 + 8, 42, nullptr, {first, rest}},
  };
  for (const Case &c : cases) {
    SetUp();
    osd_set_turbo(c.turbo);
    osd_set_fps(c.fps);
    if (c.toast) osd_toast(c.toast, 1000);
    Picture p = panel();
    EXPECT_EQ(p.w, c.w) << c.name;
    EXPECT_EQ(p.h, c.h) << c.name;
    // The same panel drawn by hand: dark fill, the status at (2, 2), the toast's lines under it.
    std::vector<u32> want(size_t(c.w * c.h), 0xFF202020);
    int y = 2;
    if (c.status_drawn) {
      osd_draw_text2x(want.data(), c.w, c.h, 2, y, c.status_drawn, 0xFFFFFFFF);
      y += 9;
    }
    for (const std::string &line : c.toast_drawn) {
      osd_draw_text2x(want.data(), c.w, c.h, 2, y, line.c_str(), 0xFFFFFFFF);
      y += 9;
    }
    EXPECT_EQ(p.px, want) << c.name;
  }
}

// What a toast's lines read as on the panel, drawn for a picture with room for `chars`
// characters a line.
std::vector<std::string> toast_lines_shown(const char *text, int chars, bool turbo = false) {
  osd_reset_for_tests();
  osd_set_clock(&kFakeClock);
  osd_set_fit_width(16 * chars + 8);
  osd_set_turbo(turbo);
  osd_toast(text, 1000);
  Picture p = panel();
  std::vector<std::string> lines;
  for (int y = turbo ? 22 : 4; y + 16 <= p.h; y += 18)
    lines.push_back(screen_text_line(p.px, p.w, p.h, 4, y, 2, 0xFFFFFFFF));
  EXPECT_LE(p.w, 16 * chars + 8) << text;
  EXPECT_EQ(p.h, 6 + 18 * int(lines.size() + (turbo ? 1 : 0))) << text;
  return lines;
}

TEST_F(OsdTest, ToastsBreakIntoLinesThatFitThePicture) {
  using Lines = std::vector<std::string>;
  std::string nine_lines;
  for (int i = 1; i <= 9; i++) nine_lines += "line" + std::to_string(i) + " ";
  struct Case {
    const char *name;
    std::string text;
    int chars;
    Lines shown;
  } cases[] = {
      {"at spaces", "Battery save: loaded the first 2048 bytes of save.srm", 20,
       {"Battery save: loaded", "the first 2048 bytes", "of save.srm"}},
      {"a word longer than a line is broken where the line is full", "abcdefghijklmnopqrstuvwxyz0123", 10,
       {"abcdefghij", "klmnopqrst", "uvwxyz0123"}},
      {"the text's own line break stays", "Slot 3\nsaved", 20, {"Slot 3", "saved"}},
      {"a character the font lacks is one '?'", "Nivel \xc3\xb1 listo", 20, {"Nivel ? listo"}},
      {"past eight lines the eighth ends in dots", nine_lines, 6,
       {"line1", "line2", "line3", "line4", "line5", "line6", "line7", "lin..."}},
      {"a short text stays on one line", "Slot 1 saved", 31, {"Slot 1 saved"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(toast_lines_shown(c.text.c_str(), c.chars), c.shown);
  }
  // Under the status line, the toast's lines start on the second row.
  EXPECT_EQ(toast_lines_shown("one two three", 8, true), (Lines{"one two", "three"}));
}

TEST_F(OsdTest, ANarrowerPictureRedrawsThePanel) {
  osd_toast("Battery save written again", 1000);
  Picture wide = panel();
  EXPECT_EQ(wide.h, 24);
  osd_set_fit_width(16 * 13 + 8);
  Picture narrow = panel();
  EXPECT_EQ(narrow.h, 42);
  EXPECT_EQ(screen_text_line(narrow.px, narrow.w, narrow.h, 4, 4 + 18, 2, 0xFFFFFFFF), "written again");
}

TEST_F(OsdTest, ToastLifetime) {
  osd_toast("", 1000);
  osd_toast(nullptr, 1000);
  EXPECT_EQ(panel().w, 0);
  // 0 ms means the default two seconds.
  osd_toast_slot_loaded(4);
  osd_toast("Slot 5 saved", 0);
  g_ms += 1999;
  Picture p = panel();
  {
    std::vector<u32> want(size_t(p.w * p.h), 0xFF202020);
    osd_draw_text2x(want.data(), p.w, p.h, 2, 2, "Slot 5 saved", 0xFFFFFFFF);
    EXPECT_EQ(p.px, want) << "the newer toast replaced the older one";
  }
  EXPECT_EQ(osd_erase_pending(), 0);
  g_ms += 1;
  EXPECT_EQ(panel().w, 0);
  EXPECT_EQ(osd_erase_pending(), 1);
  // A new toast clears the pending erase; with the status line it survives the toast.
  osd_set_turbo(1);
  osd_toast_slot_empty(2);
  EXPECT_EQ(osd_erase_pending(), 0);
  EXPECT_EQ(panel().h, 42);
  g_ms += 2000;
  p = panel();
  EXPECT_EQ(p.h, 24);
  EXPECT_EQ(p.w, 88);
  EXPECT_EQ(osd_erase_pending(), 1);
}

// Messages raised together (a start says where the saves are, what was loaded, that no lock is
// held) are each shown in turn; a quick confirmation still gives way at once.
TEST_F(OsdTest, MessagesToReadAreEachShownInTurn) {
  auto shown = [&] {
    Picture p = panel();
    return p.w ? screen_text_line(p.px, p.w, p.h, 4, 4, 2, 0xFFFFFFFF) : std::string();
  };
  osd_toast("Saves kept here", 8000);
  osd_toast("Loaded the backup", 6000);
  osd_toast("Loaded the backup", 6000);  // said twice: waits once
  osd_toast("No lock", 8000);
  EXPECT_EQ(shown(), "Saves kept here");
  g_ms += 3999;
  EXPECT_EQ(shown(), "Saves kept here");
  g_ms += 1;
  EXPECT_EQ(shown(), "Loaded the backup");
  g_ms += 3999;
  EXPECT_EQ(shown(), "Loaded the backup");
  g_ms += 1;
  // The last one stays its whole time.
  EXPECT_EQ(shown(), "No lock");
  g_ms += 7999;
  EXPECT_EQ(shown(), "No lock");
  g_ms += 1;
  EXPECT_EQ(shown(), "");
  // A quick confirmation gives way, and a message to read up past its reading time is replaced.
  osd_toast_slot_saved(1);
  osd_toast("Saves kept here", 8000);
  EXPECT_EQ(shown(), "Saves kept here");
  g_ms += 4000;
  osd_toast_slot_loaded(2);
  EXPECT_EQ(shown(), "Slot 2 loaded");
}

TEST_F(OsdTest, TimersSurviveTheMillisecondClockWrapping) {
  g_ms = 0xFFFFFF00u;
  osd_toast("wrap", 1000);
  osd_volume_show(50);
  g_ms = 0x00000100u;  // 512 ms later
  EXPECT_GT(panel().w, 0);
  EXPECT_GT(volume().w, 0);
  g_ms = 0xFFFFFF00u + 1000;
  EXPECT_EQ(panel().w, 0);
  g_ms = 0xFFFFFF00u + 1500;
  EXPECT_EQ(volume().w, 0);
}

TEST_F(OsdTest, Text2xUsesTheWholeFontAtHalfPixelPositions) {
  // Each character at twice the size; positions count half-pixels.
  const char *text = "a~";
  std::vector<u32> got(40 * 20, 0), want(40 * 20, 0);
  osd_draw_text2x(got.data(), 40, 20, 1, 1, text, 7);
  for (int i = 0; i < 2; i++) {
    const u8 *g = font8x8_glyph(text[i]);
    for (int j = 0; j < 8; j++)
      for (int k = 0; k < 8; k++)
        if (g[j] >> k & 1)
          for (int d = 0; d < 4; d++) want[size_t((2 + 2 * j + d / 2) * 40 + 2 + 16 * i + 2 * k + d % 2)] = 7;
  }
  EXPECT_EQ(got, want);
  // '~' and lower case keep their own glyphs here, unlike the kit's text.
  EXPECT_NE(font8x8_glyph('~'), font8x8_glyph('?'));
  EXPECT_NE(font8x8_glyph('a'), font8x8_glyph('A'));
  // At most 64 characters.
  std::string many(70, '#');
  std::vector<u32> wide(16 * 70 * 16, 0);
  osd_draw_text2x(wide.data(), 16 * 70, 16, 0, 0, many.c_str(), 7);
  int last_drawn = -1;
  for (int x = 0; x < 16 * 70; x++)
    for (int y = 0; y < 16; y++)
      if (wide[size_t(y * 16 * 70 + x)] == 7) last_drawn = x;
  EXPECT_LT(last_drawn, 16 * 64);
  EXPECT_GE(last_drawn, 16 * 63);
}

TEST_F(OsdTest, VolumeBar) {
  struct Case {
    int shown, level, fill_rows;
  } cases[] = {{150, 100, 128}, {100, 100, 128}, {75, 75, 96}, {1, 1, 2}, {0, 0, 0}, {-20, 0, 0}};
  for (const Case &c : cases) {
    SetUp();
    osd_volume_show(c.shown);
    Picture p = volume();
    ASSERT_EQ(p.w, 60);
    ASSERT_EQ(p.h, 160);
    std::vector<u32> want(60 * 160, 0xC0202020);
    overlay_fill_rect(want.data(), 60, 160, 22, 4, 16, 128, 0xFF505050);
    overlay_fill_rect(want.data(), 60, 160, 22, 132 - c.fill_rows, 16, c.fill_rows, 0xFFFFFFFF);
    for (int row : {36, 68, 100})
      for (int col : {20, 38}) overlay_fill_rect(want.data(), 60, 160, col, row, 2, 2, 0xFFC0C0C0);
    std::string label = std::to_string(c.level) + "%";
    osd_draw_text2x(want.data(), 60, 160, (30 - 8 * int(label.size())) / 2, 69, label.c_str(), 0xFFFFFFFF);
    EXPECT_EQ(p.px, want) << c.shown;
  }
}

TEST_F(OsdTest, VolumeBarLifetime) {
  EXPECT_EQ(volume().w, 0);
  osd_volume_show(40);
  g_ms += 1000;
  osd_volume_show(40);  // the same level again only extends it
  g_ms += 1499;
  EXPECT_EQ(volume().w, 60);
  EXPECT_EQ(osd_erase_pending(), 0);
  g_ms += 1;
  const u32 *px = reinterpret_cast<const u32 *>(1);
  int w = 9, h = 9;
  EXPECT_EQ(osd_volume_image(&px, &w, &h), 0);
  EXPECT_EQ(px, nullptr);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(h, 0);
  EXPECT_EQ(osd_erase_pending(), 1);
  // A new level redraws.
  osd_volume_show(90);
  Picture p = volume();
  EXPECT_EQ(p.px[size_t(132 - 116) * 60 + 30], 0xFFFFFFFFu);  // q = 58, top of the fill
  EXPECT_EQ(p.px[size_t(132 - 117) * 60 + 30], 0xFF505050u);
}

}  // namespace
