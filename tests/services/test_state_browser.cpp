// The save-state browser over a real headless machine in a scratch saves directory: pad and key
// sequences against what the menu shows, saving a slot with its picture file, loading, the
// refusal of damaged picture files, the buttons held across closing, and the canvas.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "platform/file_time.h"
#include "platform/platform.h"
#include "services/draw.h"
#include "services/osd.h"
#include "services/savestate.h"
#include "services/state_browser.h"
#include "support/state_machine.h"
#include "support/pixel_digest.h"

namespace {

u16 nmi_count() { return u16(g_ram[0x200] | g_ram[0x201] << 8); }

u32 fake_ticks() { return 1000; }
const OsdClock kFakeClock = {nullptr, nullptr, fake_ticks};

// The toast panel the display would show now, as pixels.
std::vector<u32> toast_panel() {
  const u32 *px;
  int w, h;
  if (!osd_image(&px, &w, &h)) return {};
  std::vector<u32> out(px, px + w * h);
  out.push_back(u32(w));
  return out;
}

// The panel that `text` alone would give.
std::vector<u32> panel_of(const char *text) {
  osd_reset_for_tests();
  osd_set_clock(&kFakeClock);
  osd_toast(text, 2000);
  std::vector<u32> out = toast_panel();
  osd_reset_for_tests();
  osd_set_clock(&kFakeClock);
  return out;
}

// The toast shown now is `text`: its panel matches the one `text` alone gives.
bool toast_is(const std::string &text) {
  const std::vector<u32> shown = toast_panel();
  return !shown.empty() && shown == panel_of(text.c_str());
}

// A machine running the NMI counter, with the working directory in a scratch folder so the
// slot files land in its "saves".
class Browser : public testing::Test {
 protected:
  void SetUp() override {
    char here[4096];
    ASSERT_TRUE(plat_current_directory(here, sizeof here));
    home = here;
    ASSERT_TRUE(plat_change_directory(dir.path.c_str()));
    state_browser_reset_for_tests();
    osd_reset_for_tests();
    osd_set_clock(&kFakeClock);
    machine = std::make_unique<StateMachine>("bridge_nmi");
    ASSERT_NE(machine->snes(), nullptr);
    machine->bridge.frames(3);
  }
  void TearDown() override {
    machine.reset();
    state_browser_reset_for_tests();
    osd_reset_for_tests();
    plat_change_directory(home.c_str());
  }
  void open() {
    state_browser_try_open(0);
    ASSERT_EQ(state_browser_try_open(kBrowserChord), 1);
    state_browser_input(kBrowserChord, 0);
    state_browser_input(0, 10);
  }
  // One press and release of pad buttons.
  void press(u32 buttons, u32 at = 100) {
    state_browser_input(buttons, at);
    state_browser_input(0, at + 10);
  }
  // The host's output picture: a gradient that differs per seed.
  static std::vector<u32> picture(int w, int h, u32 seed) {
    std::vector<u32> px(size_t(w * h));
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) px[size_t(y * w + x)] = (seed * 0x9E3779B1u) ^ u32(x << 16 | y << 8 | (x + y));
    return px;
  }
  TestDir dir;
  std::string home;
  std::unique_ptr<StateMachine> machine;
};

// One step of an input sequence: a frame's pad word offered to try_open, a pad word in the
// menu at a time, or a key.
struct Step {
  enum Kind { kOpen, kPad, kKey } kind;
  u32 value;
  u32 at;     // milliseconds for kPad; non-zero means auto-repeat for kKey
};
struct Sequence {
  const char *name;
  int start_slot;
  std::vector<Step> steps;
  int open, selected;
  const char *status;
};

Step frame(u32 pad) { return {Step::kOpen, pad, 0}; }
Step pad(u32 word, u32 at) { return {Step::kPad, word, at}; }
Step key(int code, u32 repeat = 0) { return {Step::kKey, u32(code), repeat}; }

constexpr u32 kSel = kBrowserPadSelect, kR = kBrowserPadR, kChord = kBrowserChord;
constexpr u32 kUp = kBrowserPadUp, kDown = kBrowserPadDown, kA = kBrowserPadA, kB = kBrowserPadB;

class BrowserSequences : public Browser, public testing::WithParamInterface<Sequence> {};

TEST_P(BrowserSequences, OpenSelectionAndStatus) {
  const Sequence &c = GetParam();
  for (int k = 0; k < c.start_slot; k++) state_browser_move(1);
  for (const Step &s : c.steps) {
    if (s.kind == Step::kOpen)
      state_browser_try_open(s.value);
    else if (s.kind == Step::kPad)
      state_browser_input(s.value, s.at);
    else
      state_browser_key(int(s.value), int(s.at));
  }
  EXPECT_EQ(state_browser_is_open(), c.open);
  EXPECT_EQ(state_browser_selected(), c.selected);
  EXPECT_STREQ(state_browser_status(), c.status);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BrowserSequences,
    testing::Values(
        Sequence{"ChordOpens", 0, {frame(0), frame(kSel), frame(kChord)}, 1, 0, ""},
        Sequence{"ChordHeldAcrossFramesOpensOnce",
                 0,
                 {frame(kChord), pad(kChord, 0), pad(kChord | kB, 5), frame(kChord), frame(kChord)},
                 0, 0, ""},
        Sequence{"ChordAgainWhileOpenCloses", 0, {frame(kChord), pad(kChord, 0), pad(kR, 10), pad(kChord, 20)}, 0, 0, ""},
        Sequence{"SelectAloneWhileOpenStaysOpen", 0, {frame(kChord), pad(0, 0), pad(kSel, 10)}, 1, 0, ""},
        Sequence{"NoChordNoMenu", 0, {frame(kSel), frame(kR), frame(kSel | kUp)}, 0, 0, ""},
        Sequence{"BCloses", 0, {frame(kChord), pad(0, 0), pad(kB, 10)}, 0, 0, ""},
        Sequence{"UpOnFirstWrapsToQuick", 0, {frame(kChord), pad(0, 0), pad(kUp, 10)}, 1, 12, ""},
        Sequence{"DownOnQuickWrapsToFirst", 12, {frame(kChord), pad(0, 0), pad(kDown, 10)}, 1, 0, ""},
        // Held Down: at once, again after 350 ms, then every 90 ms.
        Sequence{"HeldDownRepeats",
                 0,
                 {frame(kChord), pad(0, 0), pad(kDown, 1000), pad(kDown, 1349), pad(kDown, 1350), pad(kDown, 1439),
                  pad(kDown, 1440), pad(kDown, 1530)},
                 1, 4, ""},
        Sequence{"ReleaseRestartsTheDelay",
                 0,
                 {frame(kChord), pad(0, 0), pad(kDown, 1000), pad(0, 1100), pad(kDown, 1200), pad(kDown, 1500)},
                 1, 2, ""},
        Sequence{"TurningAroundMovesAtOnce",
                 5,
                 {frame(kChord), pad(0, 0), pad(kDown, 1000), pad(kUp, 1010), pad(kUp, 1300), pad(kUp, 1360)},
                 1, 4, ""},
        // The repeat time is compared as a signed difference, so the tick count may wrap.
        Sequence{"RepeatAcrossTheTickWrap",
                 0,
                 {frame(kChord), pad(0, 0), pad(kDown, 0xFFFFFF00u), pad(kDown, 0x00000010u), pad(kDown, 0x0000005Eu)},
                 1, 2, ""},
        Sequence{"DigitKeys", 0, {frame(kChord), key('7')}, 1, 6, ""},
        Sequence{"ZeroKeyIsSlotTen", 0, {frame(kChord), key('0')}, 1, 9, ""},
        Sequence{"MinusAndEquals", 0, {frame(kChord), key('-'), key('=')}, 1, 11, ""},
        Sequence{"QIsQuick", 0, {frame(kChord), key('q')}, 1, 12, ""},
        Sequence{"RepeatedKeysIgnored", 0, {frame(kChord), key('5', 1)}, 1, 0, ""},
        Sequence{"OtherKeysIgnored", 3, {frame(kChord), key('z'), key('Q'), key(13)}, 1, 3, ""},
        Sequence{"KeysWhileClosedIgnored", 0, {key('5')}, 0, 0, ""},
        Sequence{"EscapeCloses", 0, {frame(kChord), key(27)}, 0, 0, ""},
        Sequence{"BackspaceCloses", 0, {frame(kChord), key(8)}, 0, 0, ""},
        Sequence{"SelectionKeptAcrossReopen", 0, {frame(kChord), key('4'), key(27), frame(0), frame(kChord)}, 1, 3, ""},
        Sequence{"LoadEmptySlotStaysOpen", 4, {frame(kChord), pad(0, 0), pad(kA, 10)}, 1, 4, "SLOT 05 IS EMPTY"},
        Sequence{"LoadEmptyQuickSlot", 12, {frame(kChord), pad(0, 0), pad(kA, 10)}, 1, 12, "QUICK SLOT IS EMPTY"},
        Sequence{"AWinsOverHeldDirection", 2, {frame(kChord), pad(0, 0), pad(kA | kDown, 10)}, 1, 2, "SLOT 03 IS EMPTY"},
        Sequence{"MoveClearsStatus", 4, {frame(kChord), pad(0, 0), pad(kA, 10), pad(kDown, 20)}, 1, 5, ""},
        Sequence{"KeyChoiceClearsStatus", 4, {frame(kChord), pad(0, 0), pad(kA, 10), key('9')}, 1, 8, ""},
        Sequence{"SaveShowsItsSlot", 0, {frame(kChord), pad(0, 0), pad(kBrowserPadX, 10)}, 1, 0, "SAVED SLOT 01"},
        Sequence{"SaveQuick", 12, {frame(kChord), pad(0, 0), pad(kBrowserPadX, 10)}, 1, 12, "QUICK STATE SAVED"},
        Sequence{"SaveThenLoadCloses",
                 6,
                 {frame(kChord), pad(0, 0), pad(kBrowserPadX, 10), pad(0, 20), pad(kA, 30)},
                 0, 6, ""}),
    [](const testing::TestParamInfo<Sequence> &p) { return std::string(p.param.name); });

TEST_F(Browser, SavingASlotWritesTheStateAndItsPicture) {
  const std::vector<u32> frame_px = picture(256, 224, 1);
  state_browser_set_frame(frame_px.data(), 256, 224);
  open();
  testing::internal::CaptureStdout();
  state_browser_input(kBrowserPadX, 100);
  testing::internal::GetCapturedStdout();
  EXPECT_STREQ(state_browser_status(), "SAVED SLOT 01");
  EXPECT_TRUE(toast_is("Slot 1 saved"));
  EXPECT_FALSE(toast_is("Slot 2 saved"));
  EXPECT_TRUE(state_slot_exists(0));
  EXPECT_FALSE(state_slot_exists(1));

  // The slot file is the machine's image, loadable as it stands.
  const std::vector<u8> state = test_read_file(dir.file("saves/save0.sav"));
  EXPECT_EQ(state.size(), state_serialize(nullptr, 0));
  const std::vector<u8> thumb = test_read_file(dir.file("saves/save0.sav.thumb"));
  ASSERT_EQ(thumb.size(), 57356u);
  EXPECT_EQ(std::string(thumb.begin(), thumb.begin() + 4), "STHB");
  const u8 dims[8] = {128, 0, 0, 0, 112, 0, 0, 0};
  EXPECT_EQ(memcmp(thumb.data() + 4, dims, 8), 0);
  // Pixel (r, c) is the picture's pixel (224 r / 112, 256 c / 128), opaque, little-endian.
  for (int r : {0, 1, 57, 111})
    for (int c : {0, 3, 64, 127}) {
      const u32 want = frame_px[size_t(224 * r / 112 * 256 + 256 * c / 128)] | 0xFF000000u;
      const u8 *p = thumb.data() + 12 + 4 * (r * 128 + c);
      EXPECT_EQ(u32(p[0] | p[1] << 8 | p[2] << 16 | u32(p[3]) << 24), want) << r << "," << c;
    }
  EXPECT_EQ(state_browser_thumb_valid(0), 1);
  EXPECT_EQ(state_browser_thumb_valid(1), 0);
}

// The host's last output picture, when it has one, is the thumbnail's source.
std::vector<u32> g_shot;
int g_shot_w, g_shot_h;
int shot_source(u32 *pixels, int capacity, int *width, int *height) {
  if (g_shot.empty() || capacity < g_shot_w * g_shot_h) return 0;
  memcpy(pixels, g_shot.data(), g_shot.size() * 4);
  *width = g_shot_w;
  *height = g_shot_h;
  return 1;
}

TEST_F(Browser, ThumbnailComesFromTheScreenshotSourceWhenItHasAPicture) {
  const std::vector<u32> frame_px = picture(256, 224, 1);
  struct Case {
    int w, h;  // 0: the source has no picture
    bool from_shot;
  } cases[] = {{320, 240, true}, {0, 0, false}, {600, 600, false}};  // 600 x 600 exceeds the buffer
  int slot = 0;
  for (const Case &c : cases) {
    g_shot = c.w ? picture(c.w, c.h, 7) : std::vector<u32>{};
    g_shot_w = c.w;
    g_shot_h = c.h;
    state_browser_set_screenshot_source(shot_source);
    state_browser_set_frame(frame_px.data(), 256, 224);
    testing::internal::CaptureStdout();
    ASSERT_EQ(state_browser_save_slot(slot), 1);
    testing::internal::GetCapturedStdout();
    char name[64];
    snprintf(name, sizeof name, "saves/save%d.sav.thumb", slot);
    const std::vector<u8> thumb = test_read_file(dir.file(name));
    ASSERT_EQ(thumb.size(), 57356u);
    const u8 *p = thumb.data() + 12 + 4 * (50 * 128 + 77);
    const u32 got = u32(p[0] | p[1] << 8 | p[2] << 16 | u32(p[3]) << 24);
    const u32 want = c.from_shot ? g_shot[size_t(c.h * 50 / 112 * c.w + c.w * 77 / 128)] | 0xFF000000u
                                 : frame_px[size_t(224 * 50 / 112 * 256 + 256 * 77 / 128)] | 0xFF000000u;
    EXPECT_EQ(got, want) << c.w << "x" << c.h;
    slot++;
  }
  g_shot.clear();
}

TEST_F(Browser, LoadingASlotRestoresTheMachineAndCloses) {
  open();
  state_browser_key('3', 0);
  testing::internal::CaptureStdout();
  press(kBrowserPadX);
  testing::internal::GetCapturedStdout();
  const u16 saved = nmi_count();
  state_browser_close();
  machine->bridge.frames(5);
  ASSERT_NE(nmi_count(), saved);
  open();
  EXPECT_EQ(state_browser_selected(), 2);
  press(kA);
  EXPECT_EQ(state_browser_is_open(), 0);
  EXPECT_EQ(nmi_count(), saved);
  EXPECT_TRUE(toast_is("Slot 3 loaded"));

  // The quick slot has its own toasts.
  open();
  state_browser_key('q', 0);
  testing::internal::CaptureStdout();
  press(kBrowserPadX);
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(toast_is("Quick state saved"));
  EXPECT_TRUE(test_read_file(dir.file("saves/savequick.sav")).size() > 0);
  press(kA);
  EXPECT_EQ(state_browser_is_open(), 0);
  EXPECT_TRUE(toast_is("Quick state loaded"));
}

TEST_F(Browser, EmptyAndDamagedSlotsSayWhy) {
  open();
  state_browser_key('5', 0);
  press(kA);
  EXPECT_STREQ(state_browser_status(), "SLOT 05 IS EMPTY");
  EXPECT_TRUE(toast_is("Slot 5 empty"));
  EXPECT_EQ(state_browser_is_open(), 1);

  // A slot file of 0 bytes is empty too; one of garbage is refused by the loader.
  plat_make_directory("saves");
  ASSERT_TRUE(test_write_file(dir.file("saves/save4.sav"), "", 0));
  press(kA);
  EXPECT_STREQ(state_browser_status(), "SLOT 05 IS EMPTY");
  EXPECT_TRUE(toast_is("Slot 5 empty"));
  ASSERT_TRUE(test_write_file(dir.file("saves/save4.sav"), "SLTR\x0a\0\0\0garbage", 15));
  press(kA);
  EXPECT_STREQ(state_browser_status(), "LOAD FAILED: SLOT 05");
  EXPECT_TRUE(toast_is("Slot 5 load failed: the file is damaged"));
  EXPECT_EQ(state_browser_is_open(), 1);
  state_browser_key('q', 0);
  ASSERT_TRUE(test_write_file(dir.file("saves/savequick.sav"), "junk", 4));
  press(kA);
  EXPECT_STREQ(state_browser_status(), "QUICK LOAD FAILED");
  EXPECT_TRUE(toast_is("Quick slot load failed: the file is damaged"));
  // A folder in the slot's place is no empty slot.
  ASSERT_TRUE(plat_make_directory(dir.file("saves/save6.sav").c_str()));
  state_browser_key('7', 0);
  press(kA);
  EXPECT_STREQ(state_browser_status(), "LOAD FAILED: SLOT 07");
  EXPECT_TRUE(toast_is("Slot 7 load failed: saves/save6.sav is a folder"));
}

TEST_F(Browser, SaveFailureIsShown) {
  // A file where the saves directory should be: nothing can be written under it, and the words
  // name that file.
  ASSERT_TRUE(test_write_file(dir.file("saves"), "x", 1));
  std::vector<char> full(kPlatPathMax);
  ASSERT_TRUE(plat_full_path("saves", full.data(), full.size()));
  const std::string cause = "a file stands at " + std::string(full.data()) + ", where a folder belongs";
  open();
  testing::internal::CaptureStdout();
  press(kBrowserPadX);
  EXPECT_TRUE(toast_is("Slot 1 save failed: " + cause));
  state_browser_key('q', 0);
  press(kBrowserPadX);
  testing::internal::GetCapturedStdout();
  EXPECT_STREQ(state_browser_status(), "QUICK SAVE FAILED");
  EXPECT_TRUE(toast_is("Quick slot save failed: " + cause));
  state_browser_key('1', 0);
  testing::internal::CaptureStdout();
  press(kBrowserPadX);
  testing::internal::GetCapturedStdout();
  EXPECT_STREQ(state_browser_status(), "SAVE FAILED: SLOT 01");
  EXPECT_TRUE(toast_is("Slot 1 save failed: " + cause));
  EXPECT_EQ(state_browser_is_open(), 1);

  // A full disk under a saves folder that takes files.
  ASSERT_TRUE(plat_remove_file(dir.file("saves").c_str()));
  plat_fail_writes_after_for_tests(0);
  testing::internal::CaptureStdout();
  press(kBrowserPadX);
  testing::internal::GetCapturedStdout();
  plat_fail_writes_after_for_tests(-1);
  EXPECT_STREQ(state_browser_status(), "SAVE FAILED: SLOT 01");
  EXPECT_TRUE(toast_is("Slot 1 save failed: no space left on the disk"));
}

// Writes a ".thumb" file from its parts.
void write_thumb(const std::string &path, const char *magic, u32 w, u32 h, size_t pixel_bytes, u8 fill = 0x40) {
  std::vector<u8> bytes(12 + pixel_bytes, fill);
  memcpy(bytes.data(), magic, 4);
  for (int b = 0; b < 4; b++) {
    bytes[size_t(4 + b)] = u8(w >> (8 * b));
    bytes[size_t(8 + b)] = u8(h >> (8 * b));
  }
  ASSERT_TRUE(test_write_file(path, bytes.data(), bytes.size()));
}

TEST_F(Browser, OnlyWellFormedThumbFilesAreShown) {
  plat_make_directory("saves");
  struct Case {
    const char *name;
    const char *magic;
    u32 w, h;
    size_t pixel_bytes;
    bool accepted;
  } cases[] = {
      {"good", "STHB", 128, 112, 57344, true},
      {"trailing bytes after the pixels", "STHB", 128, 112, 57348, true},
      {"width 256", "STHB", 256, 112, 57344, false},
      {"height 111", "STHB", 128, 111, 57344, false},
      {"other magic", "STHX", 128, 112, 57344, false},
      {"one byte short", "STHB", 128, 112, 57343, false},
      {"header only", "STHB", 128, 112, 0, false},
  };
  std::vector<u32> pixels(128 * 112);
  for (const Case &c : cases) {
    write_thumb(dir.file("saves/save2.sav.thumb"), c.magic, c.w, c.h, c.pixel_bytes);
    EXPECT_EQ(state_thumb_read("saves/save2.sav.thumb", pixels.data()), c.accepted) << c.name;
    state_browser_load_thumbs();
    EXPECT_EQ(state_browser_thumb_valid(2), int(c.accepted)) << c.name;
    if (c.accepted) {
      EXPECT_EQ(pixels[77], 0xFF404040u) << c.name;  // drawn opaque
    }
  }
  EXPECT_FALSE(state_thumb_read("saves/missing.thumb", pixels.data()));

  // A slot whose picture file is refused shows its placeholder: the area's fill and "SAVED".
  ASSERT_TRUE(test_write_file(dir.file("saves/save2.sav"), "state", 5));
  write_thumb(dir.file("saves/save2.sav.thumb"), "STHB", 256, 112, 57344);
  open();
  state_browser_key('3', 0);
  const u32 *px;
  int w, h;
  ASSERT_EQ(state_browser_image(&px, &w, &h), 1);
  const int o = 112;  // slot 3 is the second row shown
  EXPECT_EQ(px[(60 + o) * w + 112], 0xFF242A35u);
  std::vector<u32> expect(px, px + w * h);
  overlay_fill_rect(expect.data(), w, h, 142, 98 + o, 40, 8, 0xFF242A35u);
  overlay_draw_text(expect.data(), w, h, 142, 98 + o, "SAVED", 0xFF9AA3B2u, 1);
  EXPECT_EQ(std::vector<u32>(px, px + w * h), expect);
}

TEST_F(Browser, ASavedSlotShowsItsFileTime) {
  plat_make_directory("saves");
  ASSERT_TRUE(test_write_file(dir.file("saves/save0.sav"), "state", 5));
  long long mtime = 0;
  ASSERT_TRUE(plat_file_mtime("saves/save0.sav", &mtime));
  EXPECT_LE(std::llabs(mtime - (long long)time(nullptr)), 60);
  struct tm when;
  ASSERT_TRUE(plat_local_time(mtime, &when));
  char text[32];
  strftime(text, sizeof text, "%Y-%m-%d %H:%M", &when);
  open();
  const u32 *px;
  int w, h;
  ASSERT_EQ(state_browser_image(&px, &w, &h), 1);
  // Redraw the date's place with the selected row's fill and the expected text: no change.
  std::vector<u32> expect(px, px + w * h);
  overlay_fill_rect(expect.data(), w, h, 242, 94, 8 * 16, 8, 0xFF2B2830u);
  overlay_draw_text(expect.data(), w, h, 242, 94, text, 0xFFFFFFFFu, 1);
  EXPECT_EQ(std::vector<u32>(px, px + w * h), expect);
}

TEST_F(Browser, ButtonsHeldAtCloseReachTheGameOnlyAfterARelease) {
  open();
  state_browser_input(kB | kA, 100);  // B closes; A is held with it
  ASSERT_EQ(state_browser_is_open(), 0);
  EXPECT_EQ(state_browser_filter_held(kB | kA | kBrowserPadX), kBrowserPadX);
  EXPECT_EQ(state_browser_filter_held(kA), 0u);  // B released, A still held
  EXPECT_EQ(state_browser_filter_held(kB | kA), kB);
  EXPECT_EQ(state_browser_filter_held(0), 0u);
  EXPECT_EQ(state_browser_filter_held(kB | kA), kB | kA);
  // Closing returns the mask too.
  open();
  state_browser_input(kChord | kUp, 200);
  EXPECT_EQ(state_browser_close(), kChord | kUp);
}

TEST_F(Browser, ImageOnlyWhileOpenAndSetFrameOnlyWhileClosed) {
  const u32 *px = reinterpret_cast<const u32 *>(this);
  int w = 1, h = 1;
  EXPECT_EQ(state_browser_image(&px, &w, &h), 0);
  EXPECT_EQ(px, nullptr);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(h, 0);
  const std::vector<u32> before = picture(256, 224, 1), during = picture(256, 224, 2);
  state_browser_set_frame(before.data(), 256, 224);
  open();
  state_browser_set_frame(during.data(), 256, 224);  // the frozen picture stays the source
  testing::internal::CaptureStdout();
  ASSERT_EQ(state_browser_save_slot(0), 1);
  testing::internal::GetCapturedStdout();
  const std::vector<u8> thumb = test_read_file(dir.file("saves/save0.sav.thumb"));
  ASSERT_EQ(thumb.size(), 57356u);
  EXPECT_EQ(thumb[12], u8(before[0]));
  EXPECT_EQ(state_browser_image(&px, &w, &h), 1);
  EXPECT_EQ(w, 512);
  EXPECT_EQ(h, 448);
}

TEST_F(Browser, WithoutAPictureNoThumbIsWritten) {
  testing::internal::CaptureStdout();
  ASSERT_EQ(state_browser_save_slot(1), 1);
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(state_slot_exists(1));
  EXPECT_FALSE(plat_file_exists("saves/save1.sav.thumb"));
}

// A save before the first picture (none to take) keeps the slot's old picture, the best there
// is; a new picture whose file cannot be written takes the old one with it, since the game has
// drawn since. No temporary stays behind.
TEST_F(Browser, ASaveWithoutANewPictureKeepsOrDropsTheOldOne) {
  const std::vector<u32> frame_px = picture(256, 224, 3);
  struct Case {
    const char *name;
    bool picture;   // a current picture at the second save
    bool disk_full; // the picture's write fails (the state's went through)
    bool kept;      // the old picture stays
  } cases[] = {{"no picture yet", false, false, true}, {"write fails", true, true, false}};
  for (const Case &c : cases) {
    state_browser_reset_for_tests();
    state_browser_set_frame(frame_px.data(), 256, 224);
    testing::internal::CaptureStdout();
    ASSERT_EQ(state_browser_save_slot(2), 1) << c.name;
    ASSERT_EQ(state_browser_thumb_valid(2), 1) << c.name;
    const std::vector<u8> old = test_read_file(dir.file("saves/save2.sav.thumb"));
    if (!c.picture) state_browser_reset_for_tests();
    if (c.disk_full) plat_fail_writes_after_for_tests(i64(state_serialize(nullptr, 0)) + 100);
    const int saved = state_browser_save_slot(2);
    plat_fail_writes_after_for_tests(-1);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(saved, 1) << c.name;
    EXPECT_TRUE(state_slot_exists(2)) << c.name;
    if (c.kept) {
      EXPECT_EQ(test_read_file(dir.file("saves/save2.sav.thumb")), old) << c.name;
    } else {
      EXPECT_FALSE(plat_file_exists("saves/save2.sav.thumb")) << c.name;
    }
    EXPECT_FALSE(plat_file_exists("saves/save2.sav.thumb.tmp")) << c.name;
    EXPECT_EQ(state_browser_thumb_valid(2), int(c.kept)) << c.name;
  }
}

TEST_F(Browser, ThumbFilesAreReplacedWhole) {
  plat_make_directory("saves");
  std::vector<u32> a(128 * 112, 0xFF102030u), b(128 * 112, 0xFF405060u), got(128 * 112);
  ASSERT_TRUE(state_thumb_write("saves/save4.sav.thumb", a.data()));
  plat_fail_writes_after_for_tests(1000);
  EXPECT_FALSE(state_thumb_write("saves/save4.sav.thumb", b.data()));
  plat_fail_writes_after_for_tests(-1);
  ASSERT_TRUE(state_thumb_read("saves/save4.sav.thumb", got.data()));
  EXPECT_EQ(got, a);
  EXPECT_FALSE(plat_file_exists("saves/save4.sav.thumb.tmp"));
}

// No slot file exists (so no date is drawn) and one slot has a picture file: the canvas
// depends only on the selection, the status, that picture and the font, so its digest is fixed.
TEST_F(Browser, GoldenCanvas) {
  plat_make_directory("saves");
  std::vector<u32> thumb(128 * 112);
  for (int r = 0; r < 112; r++)
    for (int c = 0; c < 128; c++) thumb[size_t(r * 128 + c)] = 0xFF000000u | u32(c * 2) << 16 | u32(r * 2) << 8 | 0x60;
  ASSERT_TRUE(state_thumb_write("saves/save1.sav.thumb", thumb.data()));
  open();
  state_browser_key('2', 0);
  press(kDown);
  press(kUp, 200);
  press(kA, 300);  // slot 2 has a picture but no state
  const u32 *px;
  int w, h;
  ASSERT_EQ(state_browser_image(&px, &w, &h), 1);
  EXPECT_STREQ(state_browser_status(), "SLOT 02 IS EMPTY");
  EXPECT_EQ(px[(55 + 112 + 1) * w + 109], thumb[size_t(112 * 1 / 100 * 128 + 128 * 1 / 116)]);
  EXPECT_EQ(pixel_digest(px, size_t(w * h)), "4a3d4dd1fd8e08e788955f695804fb4fa769974754415f1f5d5f427a56931dfd");
}

}  // namespace
