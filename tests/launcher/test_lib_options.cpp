// The launcher page library's option callbacks on a context with no window: every cycle and its
// captions, the switches and clamps, renderer and resolution lists, players and ports, captures,
// Transfer Pak slots, the save-file actions, the light-gun switches and the label walk.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "launcher/lib_ini.h"
#include "launcher/lib_media.h"
#include "launcher/lib_options.h"
#include "mods/mod_provider.h"
#include "platform/platform.h"
#include "support/test_files.h"

namespace {

// The context lives on the heap and is reached through two references, so tests reset it with an
// assignment through owned, never by replacing the pointer; a new allocation would leave c and s
// dangling. Member order matters too: owned must be constructed before c binds to it, and c before
// s. GoogleTest builds a new fixture for each test, so state carries over only between the steps
// of one test.
struct LauncherLib : ::testing::Test {
  std::unique_ptr<LauncherContext> owned = std::make_unique<LauncherContext>();
  LauncherContext &c = *owned;
  LauncherSettings &s = c.settings;
};

// The front-end lists sit at namespace scope because the context keeps bare pointers to them; an
// array local to a prepare function would be gone before the callback read it.
const char *const kLanguages[] = {"English", "Italiano", "Deutsch"};
const char *const kLayouts[] = {"Stacked", "Side"};
const char *const kAspects[] = {"Auto", "4:3"};
const char *const kModels[] = {"Off", "PVM"};
const char *const kFilterLabels[] = {"Point", "Smooth", "xBR"};
// The values run parallel to kFilterLabels and have gaps on purpose: the setting stores the value,
// not the list position. "Smooth" is position 1 but is stored as 3, so a callback that mixed the
// two up would fail the rows below.
const int kFilterValues[] = {0, 3, 7};
// An immediately invoked lambda fills in the few fields needed and leaves the rest zeroed, which
// keeps the console a const object whose address can be handed to the context.
const LauncherConsole kModelConsole = [] {
  LauncherConsole k{};
  k.screen_model_labels = kModels;
  k.screen_model_count = 2;
  return k;
}();

// One row is one step of one cycle: prepare sets up a fresh context, the field gets the start
// value, the caption is read, then next runs and the field must hold the after value. A full cycle
// is covered by several rows, with extra rows for values outside the list.
struct CycleCase {
  const char *what;
  LauncherNextFn next;
  LauncherLabelFn label;
  // A pointer to member lets one loop read and write a different setting for each row. The same
  // technique carries the switch and setter tables further down.
  i32 LauncherSettings::*field;
  void (*prepare)(LauncherContext &);
  int start;
  const char *caption;  // the caption of the start value
  int after;
};

// An empty function instead of a null pointer, so the loop can call prepare without a check. The
// callbacks then fall back on their built-in choices.
void no_lists(LauncherContext &) {}
void languages(LauncherContext &c) {
  c.language_labels = kLanguages;
  c.language_count = 3;
}
void layouts(LauncherContext &c) {
  c.layout_labels = kLayouts;
  c.layout_count = 2;
}
void aspects(LauncherContext &c) {
  c.aspect_labels = kAspects;
  c.aspect_count = 2;
}
// Bit n of the mask offers aspect index n, so 6 (binary 110) offers indices 1 and 2. Index 0 needs
// no bit: the rows step 0, 1, 2 and back to 0.
void wide_mask(LauncherContext &c) { c.aspect_mask = 6; }
void console_models(LauncherContext &c) { c.console = &kModelConsole; }
// Labels and values share a single count, so both arrays need at least that many entries.
void filters(LauncherContext &c) {
  c.filter_labels = kFilterLabels;
  c.filter_values = kFilterValues;
  c.filter_count = 3;
}
void sharp(LauncherContext &c) { c.has_sharp_fractional = 1; }

const CycleCase kCycles[] = {
    {"antialiasing", launcher_antialiasing_next, launcher_antialiasing_label, &LauncherSettings::antialiasing, no_lists, 0, "Off", 2},
    {"antialiasing", launcher_antialiasing_next, launcher_antialiasing_label, &LauncherSettings::antialiasing, no_lists, 2, "2x", 4},
    {"antialiasing", launcher_antialiasing_next, launcher_antialiasing_label, &LauncherSettings::antialiasing, no_lists, 4, "4x", 8},
    {"antialiasing", launcher_antialiasing_next, launcher_antialiasing_label, &LauncherSettings::antialiasing, no_lists, 8, "8x", 0},
    {"antialiasing", launcher_antialiasing_next, launcher_antialiasing_label, &LauncherSettings::antialiasing, no_lists, 3, "On", 0},
    {"aspect", launcher_aspect_next, launcher_aspect_label, &LauncherSettings::aspect_index, wide_mask, 0, "4:3 (Native)", 1},
    {"aspect", launcher_aspect_next, launcher_aspect_label, &LauncherSettings::aspect_index, wide_mask, 1, "16:9 (Widescreen)", 2},
    {"aspect", launcher_aspect_next, launcher_aspect_label, &LauncherSettings::aspect_index, wide_mask, 2, "21:9 (Ultrawide)", 0},
    {"aspect", launcher_aspect_next, launcher_aspect_label, &LauncherSettings::aspect_index, wide_mask, -1, "4:3 (Native)", 1},
    {"aspect", launcher_aspect_next, launcher_aspect_label, &LauncherSettings::aspect_index, wide_mask, 5, "21:9 (Ultrawide)", 0},
    {"aspect list", launcher_aspect_next, launcher_aspect_label, &LauncherSettings::aspect_index, aspects, 1, "4:3", 0},
    {"aspect list", launcher_aspect_next, launcher_aspect_label, &LauncherSettings::aspect_index, aspects, -3, "Auto", 1},
    {"aspect list", launcher_aspect_next, launcher_aspect_label, &LauncherSettings::aspect_index, aspects, 9, "4:3", 0},
    {"layout", launcher_layout_next, launcher_layout_label, &LauncherSettings::screen_layout, no_lists, 2, "Default", 2},
    {"layout list", launcher_layout_next, launcher_layout_label, &LauncherSettings::screen_layout, layouts, 1, "Side", 0},
    {"layout list", launcher_layout_next, launcher_layout_label, &LauncherSettings::screen_layout, layouts, 5, "Side", 0},
    {"layout list", launcher_layout_next, launcher_layout_label, &LauncherSettings::screen_layout, layouts, -4, "Stacked", 1},
    {"fmv filter", launcher_fmv_filter_next, launcher_fmv_filter_label, &LauncherSettings::fmv_filter, no_lists, 1, "Nearest", 2},
    {"fmv filter", launcher_fmv_filter_next, launcher_fmv_filter_label, &LauncherSettings::fmv_filter, no_lists, 2, "Bilinear", 3},
    {"fmv filter", launcher_fmv_filter_next, launcher_fmv_filter_label, &LauncherSettings::fmv_filter, no_lists, 3, "Sharp", 4},
    {"fmv filter", launcher_fmv_filter_next, launcher_fmv_filter_label, &LauncherSettings::fmv_filter, no_lists, 4, "Bicubic", 1},
    {"fmv filter", launcher_fmv_filter_next, launcher_fmv_filter_label, &LauncherSettings::fmv_filter, no_lists, 0, "Bicubic", 1},
    {"fmv filter", launcher_fmv_filter_next, launcher_fmv_filter_label, &LauncherSettings::fmv_filter, no_lists, 9, "Bicubic", 1},
    {"sample rate", launcher_sample_rate_next, launcher_sample_rate_label, &LauncherSettings::audio_rate, no_lists, 32040, "32040 Hz", 32000},
    {"sample rate", launcher_sample_rate_next, launcher_sample_rate_label, &LauncherSettings::audio_rate, no_lists, 44100, "44100 Hz", 48000},
    {"sample rate", launcher_sample_rate_next, launcher_sample_rate_label, &LauncherSettings::audio_rate, no_lists, 48000, "48000 Hz", 32040},
    {"sample rate", launcher_sample_rate_next, launcher_sample_rate_label, &LauncherSettings::audio_rate, no_lists, 22050, "22050 Hz", 32000},
    {"fps cap", launcher_fps_cap_next, launcher_fps_cap_label, &LauncherSettings::fps_cap, no_lists, 0, "Display refresh", 90},
    {"fps cap", launcher_fps_cap_next, launcher_fps_cap_label, &LauncherSettings::fps_cap, no_lists, 165, "165 fps", 240},
    {"fps cap", launcher_fps_cap_next, launcher_fps_cap_label, &LauncherSettings::fps_cap, no_lists, 240, "240 fps", 0},
    {"fps cap", launcher_fps_cap_next, launcher_fps_cap_label, &LauncherSettings::fps_cap, no_lists, 60, "60 fps", 90},
    {"language", launcher_language_next, launcher_language_label, &LauncherSettings::language_index, no_lists, 0, "", 0},
    {"language list", launcher_language_next, launcher_language_label, &LauncherSettings::language_index, languages, 2, "Deutsch", 0},
    {"language list", launcher_language_next, launcher_language_label, &LauncherSettings::language_index, languages, 7, "Deutsch", 2},
    {"language list", launcher_language_next, launcher_language_label, &LauncherSettings::language_index, languages, -5, "English", 2},
    {"rewind buffer", launcher_rewind_buffer_next, launcher_rewind_buffer_label, &LauncherSettings::rewind_depth, no_lists, 50, "50", 100},
    {"rewind buffer", launcher_rewind_buffer_next, launcher_rewind_buffer_label, &LauncherSettings::rewind_depth, no_lists, 200, "200", 50},
    {"rewind buffer", launcher_rewind_buffer_next, launcher_rewind_buffer_label, &LauncherSettings::rewind_depth, no_lists, 75, "50", 100},
    {"rewind interval", launcher_rewind_interval_next, launcher_rewind_interval_label, &LauncherSettings::rewind_interval, no_lists, 1, "1", 4},
    {"rewind interval", launcher_rewind_interval_next, launcher_rewind_interval_label, &LauncherSettings::rewind_interval, no_lists, 15, "15", 30},
    {"rewind interval", launcher_rewind_interval_next, launcher_rewind_interval_label, &LauncherSettings::rewind_interval, no_lists, 30, "30", 1},
    {"rewind interval", launcher_rewind_interval_next, launcher_rewind_interval_label, &LauncherSettings::rewind_interval, no_lists, 7, "15", 30},
    {"screen model", launcher_screen_model_next, launcher_screen_model_label, &LauncherSettings::screen_model, no_lists, 0, "Raw", 1},
    {"screen model", launcher_screen_model_next, launcher_screen_model_label, &LauncherSettings::screen_model, no_lists, 3, "Trinitron", 0},
    {"screen model", launcher_screen_model_next, launcher_screen_model_label, &LauncherSettings::screen_model, no_lists, -2, "Raw", 1},
    {"screen model", launcher_screen_model_next, launcher_screen_model_label, &LauncherSettings::screen_model, no_lists, 9, "Trinitron", 0},
    {"console models", launcher_screen_model_next, launcher_screen_model_label, &LauncherSettings::screen_model, console_models, 1, "PVM", 0},
    {"supersampling", launcher_supersampling_next, launcher_supersampling_label, &LauncherSettings::supersampling, no_lists, 0, "1x", 2},
    {"supersampling", launcher_supersampling_next, launcher_supersampling_label, &LauncherSettings::supersampling, no_lists, -3, "1x", 2},
    {"supersampling", launcher_supersampling_next, launcher_supersampling_label, &LauncherSettings::supersampling, no_lists, 1, "1x", 2},
    {"supersampling", launcher_supersampling_next, launcher_supersampling_label, &LauncherSettings::supersampling, no_lists, 3, "3x", 4},
    {"supersampling", launcher_supersampling_next, launcher_supersampling_label, &LauncherSettings::supersampling, no_lists, 4, "4x", 1},
    {"supersampling", launcher_supersampling_next, launcher_supersampling_label, &LauncherSettings::supersampling, no_lists, 7, "4x", 1},
    {"render width", launcher_render_width_next, launcher_render_size_label, &LauncherSettings::render_width, no_lists, 960, "960 \xC3\x97 720", 1280},
    {"render width", launcher_render_width_next, launcher_render_size_label, &LauncherSettings::render_width, no_lists, 1920, "1920 \xC3\x97 1440", 960},
    {"render width", launcher_render_width_next, launcher_render_size_label, &LauncherSettings::render_width, no_lists, 1000, "1000 \xC3\x97 750", 1280},
    {"texture filter", launcher_texture_filter_next, launcher_texture_filter_label, &LauncherSettings::texture_filter, no_lists, 0, "Nearest", 1},
    {"texture filter", launcher_texture_filter_next, launcher_texture_filter_label, &LauncherSettings::texture_filter, no_lists, 1, "Bilinear", 0},
    {"texture filter", launcher_texture_filter_next, launcher_texture_filter_label, &LauncherSettings::texture_filter, no_lists, 5, "Bilinear", 0},
    {"filter list", launcher_texture_filter_next, launcher_texture_filter_label, &LauncherSettings::texture_filter, filters, 3, "Smooth", 7},
    {"filter list", launcher_texture_filter_next, launcher_texture_filter_label, &LauncherSettings::texture_filter, filters, 7, "xBR", 0},
    {"filter list", launcher_texture_filter_next, launcher_texture_filter_label, &LauncherSettings::texture_filter, filters, 5, "Point", 0},
};

// All rows run in one test, so the messages carry the cycle's name and start value; without them a
// failure would not tell which row broke.
TEST_F(LauncherLib, EveryCycleStepAndCaption) {
  for (const CycleCase &k : kCycles) {
    *owned = LauncherContext{};
    // The lists must be in place before the caption is read, because label and next both choose
    // between a front-end list and the built-in choices by looking at the context.
    k.prepare(c);
    // The member-pointer operator binds more loosely than the dot, so this reads as s.*(k.field):
    // the setting named by the row, not a member of a member.
    s.*k.field = k.start;
    // The caption has to be checked before next runs, since next changes the very field the
    // caption is made from.
    EXPECT_STREQ(k.label(&c), k.caption) << k.what << " at " << k.start;
    k.next(&c);
    EXPECT_EQ(s.*k.field, k.after) << k.what << " after " << k.start;
    // No context: nothing to advance, and no crash.
    k.next(nullptr);
    // A label callback must hand back a string even without a context, so that a caller can
    // measure or draw the result with no check of its own.
    EXPECT_NE(k.label(nullptr), nullptr) << k.what;
  }
}

// A missing context does not simply mean zero or an empty string: each reader has its own
// fallback. EXPECT_STREQ also fails on a null pointer, so these lines prove that a real string
// comes back.
TEST_F(LauncherLib, NullContextLabelsGiveTheirStatedDefaults) {
  EXPECT_STREQ(launcher_fmv_filter_label(nullptr), "Bicubic");
  EXPECT_STREQ(launcher_rewind_buffer_label(nullptr), "50");
  EXPECT_STREQ(launcher_vsync_label(nullptr), "On");
  EXPECT_EQ(launcher_scanline_strength(nullptr), 50);
  EXPECT_STREQ(launcher_fullscreen_label(nullptr), "Off");
  EXPECT_STREQ(launcher_input_device_label(nullptr, 0), "None");
}

// The mask decides which aspects the cycle stops at. With mask 4 the step from 0 skips index 1 and
// lands on 2, then returns to 0 although bit 0 is clear. Mask 0 offers nothing, so an index of 1
// stays at 1, and mask 1 has nowhere to go from 0.
TEST_F(LauncherLib, AspectMaskAndHold) {
  struct {
    int mask, start, after;
  } const cases[] = {{4, 0, 2}, {4, 2, 0}, {0, 1, 1}, {1, 0, 0}, {2, 0, 1}, {2, 1, 0}, {7, 1, 2}};
  for (const auto &k : cases) {
    s.aspect_index = k.start;
    c.aspect_mask = k.mask;
    launcher_aspect_next(&c);
    EXPECT_EQ(s.aspect_index, k.after) << "mask " << k.mask << " from " << k.start;
  }
  // Held outside windowed mode: neither the built-in cycle nor a front-end list moves.
  c.aspect_mask = 6;
  // The hold takes three conditions together: the front end offers it, the player switched it on,
  // and the display mode is not windowed. The steps below then drop only the last one.
  c.has_aspect_hold = 1;
  s.aspect_hold = 1;
  s.fullscreen = 1;
  s.aspect_index = 0;
  launcher_aspect_next(&c);
  EXPECT_EQ(s.aspect_index, 0);
  // Installing a list in the middle of the test moves the callback from the mask to the list path,
  // so the hold is proved for both.
  aspects(c);
  launcher_aspect_next(&c);
  EXPECT_EQ(s.aspect_index, 0);
  // Back in windowed mode the same call moves from 0 to 1, which shows that the earlier stillness
  // came from the hold and not from an unusable list.
  s.fullscreen = 0;
  launcher_aspect_next(&c);
  EXPECT_EQ(s.aspect_index, 1);
}

// Three captions are stored in two flags, linear_filtering and sharp_fractional. The first call
// has no sharp-fractional offer and must leave the setting alone.
TEST_F(LauncherLib, ScalingFilterCycleAndRenderSizes) {
  launcher_scaling_filter_next(&c);
  EXPECT_EQ(s.linear_filtering, 0) << "needs has_sharp_fractional";
  sharp(c);
  const char *seen[4];
  // The loop variable is a reference to the array slot, so each pass stores a caption and then
  // advances. The pointers are compared only after the loop, so a caption must stay intact while
  // later ones are fetched.
  for (const char *&caption : seen) {
    caption = launcher_scaling_filter_label(&c);
    launcher_scaling_filter_next(&c);
  }
  EXPECT_STREQ(seen[0], "Nearest");
  EXPECT_STREQ(seen[1], "Linear");
  EXPECT_STREQ(seen[2], "Sharp fractional");
  EXPECT_STREQ(seen[3], "Nearest");
  // Four steps through three states end one past the start: Nearest, Linear, Sharp fractional,
  // Nearest, and now Linear again. Both flags are checked because a leftover sharp_fractional
  // would show a different caption.
  EXPECT_EQ(s.linear_filtering, 1);
  EXPECT_EQ(s.sharp_fractional, 0);

  // The height is computed from the width and the aspect, rounded down: 1600 at 21:9 gives 685.7
  // and shows 685, and 1920 gives 822.8 and shows 822. A width of 0 is shown as 960. Aspect -3
  // counts as 4:3 and 7 as 21:9, so indices are clamped at both ends.
  struct {
    int width, aspect;
    const char *label;
  } const sizes[] = {{0, 1, "960 \xC3\x97 540"}, {1600, 2, "1600 \xC3\x97 685"}, {1280, -3, "1280 \xC3\x97 960"},
                     {1920, 7, "1920 \xC3\x97 822"}};
  for (const auto &k : sizes) {
    s.render_width = k.width;
    s.aspect_index = k.aspect;
    EXPECT_STREQ(launcher_render_size_label(&c), k.label);
  }
}

// ---- The label walk ----

std::string g_measured;
// The walk's callback joins the captions into one string, which checks their order and number in
// one comparison. The counter behind user is optional, so the same function also serves the calls
// that pass no pointer.
void measure(const char *text, void *user) {
  g_measured += text;
  // The bar follows every caption, even an empty one, so a single empty caption is recorded as "|"
  // and can be told from no call at all.
  g_measured += "|";
  if (user) ++*static_cast<int *>(user);
}
// A step that changes nothing: the walk must notice that the next caption is the same as the first
// and stop after one.
void stuck_next(LauncherContext *) {}
// A step that never wraps, so the captions never repeat and only the walk's own limit can end it.
void volume_next(LauncherContext *ctx) { ++ctx->settings.volume; }
// The static buffer is overwritten by each call, as a formatted caption may be. A walk that kept
// only the pointer to the first caption would compare the buffer with itself and stop at once; the
// expected 64 captions require a copy.
const char *volume_label(const LauncherContext *ctx) {
  static char buffer[16];
  snprintf(buffer, sizeof buffer, "%d", ctx->settings.volume);
  return buffer;
}
const char *long_label(const LauncherContext *ctx) {
  // 70 characters that differ only after the 63rd.
  static char buffer[80];
  // The first field prints 63 zeros and the second the volume in seven digits: 70 characters and
  // the terminator, which fit the 80 bytes. Two captions therefore agree in their first 63
  // characters whatever the volume is.
  snprintf(buffer, sizeof buffer, "%063d%07d", 0, ctx->settings.volume);
  return buffer;
}
// A label with nothing to say. The expected "|" means that the walk passes an empty string on to
// measure, which could not append a null pointer.
const char *null_label(const LauncherContext *) { return nullptr; }

// The walk steps a copy of the context until the first caption comes round again. It must compare
// captions, not values: a rewind interval of 7 shows "15", steps to 30 and later reaches 15, never
// 7 again. Comparing values would list "15" twice, while the expected count is 6.
TEST_F(LauncherLib, CollectOptionLabelsWalksACopy) {
  struct {
    LauncherNextFn next;
    LauncherLabelFn label;
    i32 LauncherSettings::*field;
    int start, count;
    // Null means that only the count is checked, used where the text would be long or repetitive.
    const char *captions;
  } const cases[] = {
      {launcher_antialiasing_next, launcher_antialiasing_label, &LauncherSettings::antialiasing, 0, 4, "Off|2x|4x|8x|"},
      {launcher_rewind_interval_next, launcher_rewind_interval_label, &LauncherSettings::rewind_interval, 7, 6,
       "15|30|1|4|8|12|"},
      {launcher_supersampling_next, launcher_supersampling_label, &LauncherSettings::supersampling, 7, 4,
       "4x|1x|2x|3x|"},
      {stuck_next, launcher_fps_cap_label, &LauncherSettings::fps_cap, 60, 1, "60 fps|"},
      {volume_next, volume_label, &LauncherSettings::volume, 0, 64, nullptr},
      {volume_next, long_label, &LauncherSettings::volume, 0, 1, nullptr},
      {volume_next, null_label, &LauncherSettings::volume, 0, 1, "|"},
  };
  for (const auto &k : cases) {
    s.*k.field = k.start;
    // The string is global and measure only appends, so each case has to start by emptying it.
    g_measured.clear();
    int calls = 0;
    // The count comes back twice, as the return value and through the counter that measure raises,
    // so a walk that reported captions it never passed on would be caught. The limit shows in the
    // volume case: 64 captions, numbered 0 to 63.
    EXPECT_EQ(launcher_collect_option_labels(&c, k.next, k.label, measure, &calls), k.count) << g_measured;
    EXPECT_EQ(calls, k.count);
    if (k.captions) {
      EXPECT_EQ(g_measured, k.captions);
    }
    EXPECT_EQ(s.*k.field, k.start) << "the real context stays untouched";
  }
  // The context, the step, the label and the callback are each required; with one of them null,
  // the walk returns 0 and does not call the others.
  EXPECT_EQ(launcher_collect_option_labels(nullptr, volume_next, volume_label, measure, nullptr), 0);
  EXPECT_EQ(launcher_collect_option_labels(&c, nullptr, volume_label, measure, nullptr), 0);
  EXPECT_EQ(launcher_collect_option_labels(&c, volume_next, nullptr, measure, nullptr), 0);
  EXPECT_EQ(launcher_collect_option_labels(&c, volume_next, volume_label, nullptr, nullptr), 0);
  // The cap has to be put back to 0 because an earlier case left 60. No step leads to 60, so a
  // walk from there would not meet its first caption again; from 0 the cycle closes after six.
  s.fps_cap = 0;
  EXPECT_EQ(launcher_collect_option_labels(&c, launcher_fps_cap_next, launcher_fps_cap_label, measure, nullptr), 6)
      << "no user pointer is needed";
}

// ---- Switches ----

TEST_F(LauncherLib, TwoStateSwitchesFlipOnlyWhenOffered) {
  // Each row names a switch, the setting it flips and the context flag that offers it. The flag is
  // a pointer to member as well, so the loop can first leave it clear and then set it.
  struct {
    const char *what;
    void (*toggle)(LauncherContext *);
    i32 LauncherSettings::*field;
    u8 LauncherContext::*gate;  // null: always offered
  } const cases[] = {
      {"affine", launcher_affine_smoothing_toggle, &LauncherSettings::affine_smoothing, &LauncherContext::has_affine_smoothing},
      {"blend", launcher_frame_blend_toggle, &LauncherSettings::frame_blend, &LauncherContext::has_frame_blending},
      {"interpolation", launcher_frame_interpolation_toggle, &LauncherSettings::frame_interpolation, nullptr},
      {"hd", launcher_hd_textures_toggle, &LauncherSettings::hd_textures, &LauncherContext::has_hd_textures},
      {"integer", launcher_integer_scaling_toggle, &LauncherSettings::integer_scaling, &LauncherContext::has_integer_scaling},
      {"invert x", launcher_mouse_invert_x_toggle, &LauncherSettings::mouse_invert_x, nullptr},
      {"invert y", launcher_mouse_invert_y_toggle, &LauncherSettings::mouse_invert_y, nullptr},
      {"msu1", launcher_msu1_toggle, &LauncherSettings::msu1_enabled, &LauncherContext::has_msu1},
      {"rewind", launcher_rewind_toggle, &LauncherSettings::rewind_enabled, &LauncherContext::has_rewind},
      {"skip fmv", launcher_skip_fmv_toggle, &LauncherSettings::skip_fmv, nullptr},
      {"hq spu", launcher_hq_spu_toggle, &LauncherSettings::high_quality_spu, nullptr},
      {"linear", launcher_linear_filter_toggle, &LauncherSettings::linear_filtering, nullptr},
      {"scanlines", launcher_scanlines_toggle, &LauncherSettings::scanlines, &LauncherContext::has_scanlines},
  };
  for (const auto &k : cases) {
    *owned = LauncherContext{};
    // For a gated switch the refusal is tested first, on the fresh context. Setting the gate
    // afterwards proves that the flag alone makes the difference.
    if (k.gate) {
      k.toggle(&c);
      EXPECT_EQ(s.*k.field, 0) << k.what << " without its gate";
      c.*k.gate = 1;
    }
    k.toggle(&c);
    EXPECT_EQ(s.*k.field, 1) << k.what;
    k.toggle(&c);
    EXPECT_EQ(s.*k.field, 0) << k.what;
    // A stray value counts as on, so the toggle has to give 0. A toggle that flipped the lowest
    // bit would leave 4 here, and one that computed 1 minus the value would leave -4.
    s.*k.field = 5;
    k.toggle(&c);
    EXPECT_EQ(s.*k.field, 0) << k.what << " from a stray value";
    // The call has nothing to check except that it returns; the other switches run through the
    // same line.
    k.toggle(nullptr);
  }
}

// These switches touch more than one field, or use more than two values, so they do not fit the
// table above.
TEST_F(LauncherLib, SwitchesWithSideEffects) {
  // Linear filtering on clears the sharp-fractional flag only where that flag is offered.
  s.sharp_fractional = 1;
  launcher_linear_filter_toggle(&c);
  EXPECT_EQ(s.sharp_fractional, 1);
  // This call only turns linear filtering off again, so that the next one is once more a change
  // from off to on, this time with the flag offered.
  launcher_linear_filter_toggle(&c);
  c.has_sharp_fractional = 1;
  launcher_linear_filter_toggle(&c);
  EXPECT_EQ(s.linear_filtering, 1);
  EXPECT_EQ(s.sharp_fractional, 0);

  // Scanlines switched on with no strength get a visible one; a chosen strength stays.
  c.has_scanlines = 1;
  launcher_scanlines_toggle(&c);
  EXPECT_EQ(s.scanline_strength, 50);
  launcher_scanlines_toggle(&c);
  // The strength is changed while scanlines are off, so the next toggle meets a value above zero
  // and must keep it. Only a strength of 0 is replaced by 50.
  s.scanline_strength = 30;
  launcher_scanlines_toggle(&c);
  EXPECT_EQ(s.scanline_strength, 30);

  // The two switches share the start values but not the rule. Vsync goes to 1 from 2 and to 2 from
  // anything else. The stylus goes to 1 from a negative value and to -1 from the rest, so 0 counts
  // as on and the first toggle turns it off.
  struct {
    int start, vsync_after, stylus_after;
  } const modes[] = {{2, 1, -1}, {1, 2, -1}, {3, 2, -1}, {0, 2, -1}, {-1, 2, 1}, {-7, 2, 1}};
  for (const auto &k : modes) {
    s.vsync_mode = s.virtual_stylus = k.start;
    launcher_vsync_toggle(&c);
    launcher_virtual_stylus_toggle(&c);
    EXPECT_EQ(s.vsync_mode, k.start) << "needs has_vsync_modes";
    EXPECT_EQ(s.virtual_stylus, k.start) << "needs has_virtual_stylus";
    c.has_vsync_modes = c.has_virtual_stylus = 1;
    launcher_vsync_toggle(&c);
    launcher_virtual_stylus_toggle(&c);
    EXPECT_EQ(s.vsync_mode, k.vsync_after) << k.start;
    EXPECT_EQ(s.virtual_stylus, k.stylus_after) << k.start;
    // The gates are closed again so that the refusal at the top of the loop is tested for each row
    // and not only for the first.
    c.has_vsync_modes = c.has_virtual_stylus = 0;
  }
  // The stylus setting has an unset state: 0 means on as soon as the stylus is offered, and only a
  // negative value means off. Without the offer it reads as off whatever is stored.
  s.virtual_stylus = 0;
  EXPECT_FALSE(launcher_virtual_stylus_on(&c));
  c.has_virtual_stylus = 1;
  EXPECT_TRUE(launcher_virtual_stylus_offered(&c));
  EXPECT_TRUE(launcher_virtual_stylus_on(&c)) << "fresh settings count as on";
  s.virtual_stylus = -1;
  EXPECT_FALSE(launcher_virtual_stylus_on(&c));

  // There are two card slots. A number outside 0 and 1 is ignored instead of clamped, for a clamp
  // would have switched one of the real slots on and made the sum nonzero.
  for (int slot : {-1, 2, 7}) launcher_memory_card_toggle(&c, slot);
  EXPECT_EQ(s.memory_card_enabled[0] + s.memory_card_enabled[1], 0);
  launcher_memory_card_toggle(&c, 1);
  EXPECT_EQ(s.memory_card_enabled[1], 1);
  EXPECT_EQ(s.memory_card_enabled[0], 0);
}

// ---- Setters ----

TEST_F(LauncherLib, ClampingSetters) {
  // The input is usually an absolute value, but launcher_volume_step takes a change: 95 plus 10
  // stops at 100, and 5 minus 10 at 0. A step of 0x7FFFFFFF from 50 would overflow a plain int sum
  // and must still end at 100. Vsync is not pulled to the nearest end: 4 gives 1, not 3. Scanline
  // strength has a floor of 1, so this setter cannot reach 0.
  struct {
    const char *what;
    void (*set)(LauncherContext *, int);
    i32 LauncherSettings::*field;
    u8 LauncherContext::*gate;
    int start, input, expected;
  } const cases[] = {
      {"fullscreen", launcher_set_fullscreen, &LauncherSettings::fullscreen, nullptr, 0, -1, 0},
      {"fullscreen", launcher_set_fullscreen, &LauncherSettings::fullscreen, nullptr, 0, 1, 1},
      {"fullscreen", launcher_set_fullscreen, &LauncherSettings::fullscreen, nullptr, 0, 5, 2},
      {"run ahead", launcher_set_run_ahead, &LauncherSettings::run_ahead, &LauncherContext::has_run_ahead, 1, 9, 4},
      {"run ahead", launcher_set_run_ahead, &LauncherSettings::run_ahead, &LauncherContext::has_run_ahead, 1, -2, 0},
      {"window scale", launcher_set_window_scale, &LauncherSettings::window_scale, nullptr, 2, 0, 1},
      {"window scale", launcher_set_window_scale, &LauncherSettings::window_scale, nullptr, 2, -5, 1},
      {"window scale", launcher_set_window_scale, &LauncherSettings::window_scale, nullptr, 2, 7, 6},
      {"window scale", launcher_set_window_scale, &LauncherSettings::window_scale, nullptr, 2, 3, 3},
      {"scanline strength", launcher_set_scanline_strength, &LauncherSettings::scanline_strength, &LauncherContext::has_scanlines, 40, 0, 1},
      {"scanline strength", launcher_set_scanline_strength, &LauncherSettings::scanline_strength, &LauncherContext::has_scanlines, 40, 150, 100},
      {"vsync", launcher_set_vsync, &LauncherSettings::vsync_mode, &LauncherContext::has_vsync_modes, 1, 3, 3},
      {"vsync", launcher_set_vsync, &LauncherSettings::vsync_mode, &LauncherContext::has_vsync_modes, 1, 0, 1},
      {"vsync", launcher_set_vsync, &LauncherSettings::vsync_mode, &LauncherContext::has_vsync_modes, 1, 4, 1},
      {"volume", launcher_volume_step, &LauncherSettings::volume, nullptr, 95, 10, 100},
      {"volume", launcher_volume_step, &LauncherSettings::volume, nullptr, 5, -10, 0},
      {"volume", launcher_volume_step, &LauncherSettings::volume, nullptr, 50, 0x7FFFFFFF, 100},
      {"full sun", launcher_set_solar_full_sun, &LauncherSettings::solar_full_sun, &LauncherContext::has_solar_sensor, 800, 100, 300},
      {"full sun", launcher_set_solar_full_sun, &LauncherSettings::solar_full_sun, &LauncherContext::has_solar_sensor, 800, 5000, 1200},
      {"solar level", launcher_set_solar_level, &LauncherSettings::solar_level, &LauncherContext::has_solar_sensor, 4, -3, 0},
      {"solar level", launcher_set_solar_level, &LauncherSettings::solar_level, &LauncherContext::has_solar_sensor, 4, 12, 8},
      {"solar fixed", launcher_set_solar_fixed, &LauncherSettings::solar_fixed, &LauncherContext::has_solar_sensor, 0, 7, 1},
      {"solar fixed", launcher_set_solar_fixed, &LauncherSettings::solar_fixed, &LauncherContext::has_solar_sensor, 1, 0, 0},
  };
  for (const auto &k : cases) {
    *owned = LauncherContext{};
    // The start value is written past the setter and differs from what most rows expect, so a
    // setter that did nothing would not pass them.
    s.*k.field = k.start;
    // The refused call uses the same input as the accepted one below, so only the gate can explain
    // the different result.
    if (k.gate) {
      k.set(&c, k.input);
      EXPECT_EQ(s.*k.field, k.start) << k.what << " without its gate";
      c.*k.gate = 1;
    }
    k.set(&c, k.input);
    EXPECT_EQ(s.*k.field, k.expected) << k.what << " with " << k.input;
    k.set(nullptr, k.input);
  }
}

// Setters with an index and a value need a rule for each. The dead zone clamps both: player 9 with
// 150 stores 100 for player 7, and player -1 with -5 stores 0 for player 0.
TEST_F(LauncherLib, SettersWithTwoArgumentsAndReadBacks) {
  launcher_set_deadzone(&c, 9, 150);
  EXPECT_EQ(s.deadzone[7], 100);
  launcher_set_deadzone(&c, -1, -5);
  EXPECT_EQ(s.deadzone[0], 0);
  launcher_set_deadzone(&c, 3, 25);
  EXPECT_EQ(s.deadzone[3], 25);

  s.mouse_buttons[2] = 4;
  launcher_set_mouse_button(&c, 3, 9);
  launcher_set_mouse_button(&c, -1, 9);
  // Negative values are held at -1, so -7 and -1 are stored alike.
  launcher_set_mouse_button(&c, 2, -7);
  EXPECT_EQ(s.mouse_buttons[2], -1);
  launcher_set_mouse_button(&c, 0, 3);
  EXPECT_EQ(s.mouse_buttons[0], 3);

  // The setter returns the value it stored, which lets a slider show the clamped number: 2.0 comes
  // back as 0.5, and -1.0 as 0.01.
  EXPECT_FLOAT_EQ(launcher_set_mouse_sensitivity(&c, 2.0f), 0.5f);
  EXPECT_FLOAT_EQ(s.mouse_sensitivity, 0.5f);
  EXPECT_FLOAT_EQ(launcher_set_mouse_sensitivity(&c, -1.0f), 0.01f);
  EXPECT_FLOAT_EQ(launcher_set_mouse_sensitivity(&c, 0.2f), 0.2f);
  // Every comparison with NaN is false, so a clamp built from comparisons alone could let it
  // through. It has to be refused by itself, and the call returns the value kept from before.
  EXPECT_FLOAT_EQ(launcher_set_mouse_sensitivity(&c, NAN), 0.2f) << "NaN leaves the setting";

  s.gyro_sensitivity = 1.0f;
  // Gyro sensitivity has its own range, 0.25 to 4.0, and unlike the mouse it needs its gate. The
  // start of 1.0 is set by hand so that the refused call has something to preserve.
  launcher_set_gyro_sensitivity(&c, 9.0f);
  EXPECT_FLOAT_EQ(s.gyro_sensitivity, 1.0f) << "needs has_gyro";
  c.has_gyro = 1;
  launcher_set_gyro_sensitivity(&c, 9.0f);
  EXPECT_FLOAT_EQ(s.gyro_sensitivity, 4.0f);
  launcher_set_gyro_sensitivity(&c, 0.0f);
  EXPECT_FLOAT_EQ(s.gyro_sensitivity, 0.25f);
  launcher_set_gyro_sensitivity(&c, NAN);
  EXPECT_FLOAT_EQ(s.gyro_sensitivity, 0.25f);

  // One number goes into three settings, and each reader judges it by its own range. Full screen
  // clamps: below 1 is "Off" and from 2 up is "Exclusive". Vsync knows 2 and 3 and shows "On" for
  // the rest. The strength falls back to 50 outside 1 to 100, so a stored 0 reads as 50 although
  // the setter would turn an input of 0 into 1.
  struct {
    int value;
    const char *fullscreen, *vsync;
    int strength;
  } const reads[] = {{-1, "Off", "On", 50},     {0, "Off", "On", 50},      {1, "Borderless", "On", 1},
                     {2, "Exclusive", "Off", 2}, {3, "Exclusive", "Adaptive", 3}, {101, "Exclusive", "On", 50}};
  for (const auto &k : reads) {
    s.fullscreen = s.vsync_mode = s.scanline_strength = k.value;
    EXPECT_STREQ(launcher_fullscreen_label(&c), k.fullscreen) << k.value;
    EXPECT_STREQ(launcher_vsync_label(&c), k.vsync) << k.value;
    EXPECT_EQ(launcher_scanline_strength(&c), k.strength) << k.value;
  }
}

// The text settings are fixed-size character arrays, so each setter needs a rule for text that
// does not fit, for null and for empty input. A device name is cut to the field; the paths in the
// next test are not.
TEST_F(LauncherLib, TextSetters) {
  EXPECT_STREQ(launcher_audio_device_label(&c), "(system default)");
  std::string long_name(300, 'a');
  launcher_set_audio_device(&c, long_name.c_str());
  // The stored length must be exactly one below the field's size: the name is cut to fit and still
  // has room for its terminator.
  EXPECT_EQ(strlen(s.audio_device), sizeof s.audio_device - 1);
  // This compares addresses, not text: the label is the settings field itself, so it changes with
  // the setting and is valid only as long as the settings are.
  EXPECT_EQ(launcher_audio_device_label(&c), s.audio_device);
  launcher_set_audio_device(&c, nullptr);
  EXPECT_STREQ(launcher_audio_device_label(&c), "(system default)");

  // Neither pack path needs an offer flag: both are stored on a context where nothing has been
  // switched on.
  launcher_set_hd_texture_pack(&c, "packs/hd");
  launcher_set_msu1_pack(&c, "msu/pack");
  EXPECT_STREQ(s.hd_pack_path, "packs/hd");
  EXPECT_STREQ(s.msu1_pack_path, "msu/pack");

  // A preset needs the OpenGL output, and the renderer id follows the index.
  const char *const ids[] = {"sw", "gl"};
  // The ids let the setter find the renderer for OpenGL: "gl" is at position 1, so index and id
  // must both move there when a preset is chosen.
  c.renderer_ids = ids;
  c.renderer_count = 2;
  launcher_set_shader_preset(&c, "crt.glslp");
  EXPECT_STREQ(s.shader_path, "") << "needs has_shader_presets";
  c.has_shader_presets = 1;
  launcher_set_shader_preset(&c, "crt.glslp");
  EXPECT_STREQ(s.shader_path, "crt.glslp");
  // Three fields must change together with the path. If index and id disagreed, two parts of the
  // program could start different renderers from the same settings.
  EXPECT_EQ(s.output_method, 2);
  EXPECT_EQ(s.renderer_index, 1);
  EXPECT_STREQ(s.renderer_id, "gl");
  // The method is put back to 0 so that an empty path can be seen to leave it alone; otherwise the
  // 2 from the earlier preset would hide a change.
  s.output_method = 0;
  launcher_set_shader_preset(&c, "");
  EXPECT_EQ(s.output_method, 0) << "an empty path changes no renderer";
  launcher_set_shader_preset(&c, "a.glslp");
  launcher_shader_clear(&c);
  EXPECT_STREQ(s.shader_path, "");

  // Blanks are trimmed first and the rest is cut to what each field holds: 15 characters for the
  // postal code and 7 for the region. Cutting first would waste room on the leading blanks. The
  // null row follows a filled one, so it also proves that null empties the field.
  struct {
    const char *input, *postal, *region;
  } const trims[] = {{" \t 1234 \t", "1234", "1234"},
                     {"  AB-12345678901234567  ", "AB-123456789012", "AB-1234"},
                     {nullptr, "", ""},
                     {"\t\t", "", ""}};
  launcher_set_solar_postal_code(&c, "10115");
  EXPECT_STREQ(s.solar_postal_code, "") << "needs has_solar_sensor";
  c.has_solar_sensor = 1;
  for (const auto &k : trims) {
    launcher_set_solar_postal_code(&c, k.input);
    launcher_set_solar_region(&c, k.input);
    EXPECT_STREQ(s.solar_postal_code, k.postal);
    EXPECT_STREQ(s.solar_region, k.region);
  }
}

// A player's path that does not fit its settings field is refused with a line naming it, and
// the field keeps the path it held: a cut path would name another file.
TEST_F(LauncherLib, PathSettersNeverCut) {
  // The offers and player counts below open the gates of the setters in the table. Without them a
  // setter would refuse the fitting path too, and the test would fail for the wrong reason.
  c.has_shader_presets = 1;
  c.player_count = 2;
  c.max_player_slots = 4;
  // No probes are installed, so the Transfer Pak and memory card setters can be tested on names of
  // files that do not exist.
  c.probe_transfer_pak = nullptr;
  c.probe_memory_card = nullptr;
  // Each row pairs a setter with the field it fills and the field's size. Setters that also take a
  // slot are wrapped in lambdas without captures, which convert to the plain function pointer; the
  // slot in the lambda must match the field beside it.
  struct {
    const char *what;
    void (*set)(LauncherContext *, const char *);
    char *field;
    size_t size;
  } const kSetters[] = {
      {"shader preset", launcher_set_shader_preset, s.shader_path, sizeof s.shader_path},
      {"MSU-1 pack", launcher_set_msu1_pack, s.msu1_pack_path, sizeof s.msu1_pack_path},
      {"HD texture pack", launcher_set_hd_texture_pack, s.hd_pack_path, sizeof s.hd_pack_path},
      {"Transfer Pak cartridge", [](LauncherContext *x, const char *p) { launcher_tpak_set_cartridge(x, 1, p); },
       s.tpak_cart_path[1], sizeof s.tpak_cart_path[1]},
      {"Transfer Pak save", [](LauncherContext *x, const char *p) { launcher_tpak_set_save(x, 1, p); },
       s.tpak_save_path[1], sizeof s.tpak_save_path[1]},
      {"memory card", [](LauncherContext *x, const char *p) { launcher_set_memory_card_path(x, 0, p); },
       s.memory_card_path[0], sizeof s.memory_card_path[0]},
      {"game", launcher_select_game_file, c.game_path, sizeof c.game_path},
  };
  for (const auto &k : kSetters) {
    SCOPED_TRACE(k.what);
    // The path fills the field exactly: 4 characters of "dir/" plus size - 5 more make size - 1,
    // and the last byte is the terminator. This is the longest path that must be accepted.
    const std::string fits = "dir/" + std::string(k.size - 1 - 4, 'f');
    const std::string over = "dir/" + std::string(k.size + 200, 'o');
    k.set(&c, fits.c_str());
    EXPECT_EQ(std::string(k.field), fits) << "as long as the field holds";
    // Capture starts only after the accepted call, so the text holds just what the refusal
    // printed.
    testing::internal::CaptureStderr();
    k.set(&c, over.c_str());
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::string(k.field), fits) << "the longer path is not taken, nor a part of it";
    // The line has to give the length, the limit and the whole refused path, not a shortened one,
    // so that the player can see which file was meant. Searching within the text allows other
    // output around it.
    EXPECT_NE(said.find("launcher: " + std::string(k.what) + " path too long (" + std::to_string(over.size()) +
                        " characters, at most " + std::to_string(k.size - 1) + "); not taken: " + over + "\n"),
              std::string::npos)
        << said;
  }
}

// ---- Renderer and resolution ----

TEST_F(LauncherLib, RendererListsAndFallbacks) {
  // The gaps are deliberate: an empty label and a null id, each in a different position, so that a
  // caption has to come from whichever list can supply it.
  static const char *const labels[] = {"Vulkan", "", "Metal"};
  static const char *const ids[] = {"vk", "gl", nullptr};
  static const char *const names[] = {"Soft", "GL 3.3"};
  static LauncherConsole console{};
  console.renderer_names = names;
  // Labels come first, an id replaces an empty label, and console or built-in names are used when
  // no list applies. A count of 0 is read in two ways: labels alone fall back to the built-in
  // pair, while ids with no count mean no renderers. Item 9 gives the last built-in name but an
  // empty string for a list. The stored index is clamped when labels exist (7 gives "Metal"), yet
  // with ids alone 5 gives an empty caption.
  struct {
    const char *what;
    const char *const *labels, *const *ids;
    int count;
    bool console;
    int expected_count;
    const char *item0, *item1, *item9;
    int index;
    const char *label;
  } const cases[] = {
      {"built-in", nullptr, nullptr, 0, false, 2, "Software", "OpenGL", "OpenGL", 5, "OpenGL"},
      {"console", nullptr, nullptr, 0, true, 2, "Soft", "GL 3.3", "GL 3.3", 0, "Soft"},
      {"labels", labels, nullptr, 3, false, 3, "Vulkan", "", "", 7, "Metal"},
      {"labels clamp low", labels, nullptr, 3, false, 3, "Vulkan", "", "", -2, "Vulkan"},
      {"labels without count", labels, nullptr, 0, false, 2, "Software", "OpenGL", "OpenGL", 0, "Software"},
      {"ids", labels, ids, 3, false, 3, "Vulkan", "gl", "", 2, "Metal"},
      {"ids only", nullptr, ids, 2, false, 2, "vk", "gl", "", 5, ""},
      {"ids without count", labels, ids, 0, false, 0, "", "", "", 0, ""},
  };
  for (const auto &k : cases) {
    *owned = LauncherContext{};
    c.renderer_labels = k.labels;
    c.renderer_ids = k.ids;
    c.renderer_count = k.count;
    if (k.console) c.console = &console;
    s.renderer_index = k.index;
    EXPECT_EQ(launcher_renderer_count(&c), k.expected_count) << k.what;
    EXPECT_STREQ(launcher_renderer_item(&c, 0), k.item0) << k.what;
    EXPECT_STREQ(launcher_renderer_item(&c, 1), k.item1) << k.what;
    EXPECT_STREQ(launcher_renderer_item(&c, 9), k.item9) << k.what;
    EXPECT_STREQ(launcher_renderer_label(&c), k.label) << k.what;
    // The choice is shown only when the front end offers it and there is something to choose from,
    // so the check is made before and after the flag is set.
    EXPECT_FALSE(launcher_renderer_available(&c)) << k.what;
    c.has_renderer_choice = 1;
    EXPECT_EQ(launcher_renderer_available(&c), k.expected_count > 0) << k.what;
  }

  *owned = LauncherContext{};
  c.renderer_ids = ids;
  c.renderer_count = 2;
  c.renderer_note = "note";
  launcher_set_renderer(&c, 1);
  EXPECT_EQ(s.renderer_index, 0) << "needs has_renderer_choice";
  c.has_renderer_choice = 1;
  // The index is clamped into the list: 9 becomes 1 and -4 becomes 0. The id is rewritten with it
  // each time.
  launcher_set_renderer(&c, 9);
  EXPECT_EQ(s.renderer_index, 1);
  EXPECT_STREQ(s.renderer_id, "gl");
  launcher_set_renderer(&c, -4);
  EXPECT_STREQ(s.renderer_id, "vk");
  EXPECT_STREQ(launcher_renderer_note(&c), "note");
  // With no entries there is no range to clamp into, so the setter must leave the index alone. It
  // is set to 1 here because the call asks for 0, which makes a change visible.
  c.renderer_count = 0;
  s.renderer_index = 1;
  launcher_set_renderer(&c, 0);
  EXPECT_EQ(s.renderer_index, 1) << "no ids to choose from";

  c.has_render_thread = 1;
  EXPECT_TRUE(launcher_render_thread_offered(&c));
  EXPECT_FALSE(launcher_render_thread_on(&c));
  s.render_thread = 1;
  EXPECT_TRUE(launcher_render_thread_on(&c));
  // The render thread goes with the renderer at index 1. The setting stays 1, but with index 0 the
  // switch is no longer offered.
  s.renderer_index = 0;
  EXPECT_FALSE(launcher_render_thread_offered(&c));
}

// The list is filled in completely before the gate is opened, so the first group shows that the
// flag alone hides it: count 0, index -1, an empty label, a null note and a setter that does
// nothing.
TEST_F(LauncherLib, ResolutionListsNeedEverything) {
  static const char *const labels[] = {"1x", nullptr, "4x"};
  static const int values[] = {1, 2, 4};
  c.resolution_labels = labels;
  c.resolution_values = values;
  c.resolution_count = 3;
  c.resolution_note = "GPU";
  s.internal_resolution = 4;
  EXPECT_FALSE(launcher_resolution_available(&c));
  EXPECT_EQ(launcher_resolution_count(&c), 0);
  EXPECT_EQ(launcher_resolution_index(&c), -1);
  EXPECT_STREQ(launcher_resolution_label(&c), "");
  EXPECT_EQ(launcher_resolution_note(&c), nullptr);
  launcher_set_resolution(&c, 0);
  EXPECT_EQ(s.internal_resolution, 4);

  c.has_internal_resolution = 1;
  EXPECT_EQ(launcher_resolution_count(&c), 3);
  // The setting holds a value and the index is found by searching for it: 4 stands at position 2.
  // Reading the setting as a position would point past the three entries.
  EXPECT_EQ(launcher_resolution_index(&c), 2);
  EXPECT_STREQ(launcher_resolution_label(&c), "4x");
  // An entry with a null label and a position past the end both give an empty string, so the list
  // can be drawn without a null check.
  EXPECT_STREQ(launcher_resolution_item(&c, 1), "");
  EXPECT_STREQ(launcher_resolution_item(&c, 3), "");
  EXPECT_STREQ(launcher_resolution_note(&c), "GPU");
  // A position outside the list is refused here, not clamped as it is for the renderer: 3 leaves
  // the value at 4. Position 1 then stores its value, 2.
  launcher_set_resolution(&c, 3);
  EXPECT_EQ(s.internal_resolution, 4);
  launcher_set_resolution(&c, 1);
  EXPECT_EQ(s.internal_resolution, 2);
  // A value that is not in the list has no position, so the index is -1 and the label empty, and
  // the stored value is left for the player to change.
  s.internal_resolution = 3;
  EXPECT_EQ(launcher_resolution_index(&c), -1);
  EXPECT_STREQ(launcher_resolution_label(&c), "");
  c.resolution_values = nullptr;
  EXPECT_FALSE(launcher_resolution_available(&c));
}

// ---- Players and ports ----

LauncherConsole console_of(const char *key) {
  LauncherConsole k{};
  // Only the pointer is stored, so the key must outlive the console; the callers here pass string
  // literals.
  k.key = key;
  return k;
}

// Slots are what the page shows, ports what can be configured, and they have different limits: ten
// players give at most 4 slots but 8 ports. The front end's slot limit cuts only the slots (3
// players with a limit of 1 give 1 slot and 3 ports), and no_player_cap lifts that limit but not
// the 4. On "psx" both stay at 2 until the first multitap is on.
TEST_F(LauncherLib, PlayerSlotsAndPorts) {
  // The consoles are static because the context keeps their address, and both calls below reach
  // the key through it.
  static const LauncherConsole psx = console_of("psx");
  static const LauncherConsole snes = console_of("snes");
  static LauncherConsole uncapped = console_of("n64");
  uncapped.no_player_cap = 1;
  struct {
    const char *what;
    const LauncherConsole *console;
    int players, max_slots, multitap1;
    int slots, ports;
  } const cases[] = {
      {"no players", &snes, 0, 4, 0, 1, 1},
      {"two", nullptr, 2, 8, 0, 2, 2},
      {"many", &snes, 10, 4, 0, 4, 8},
      {"uncapped", &uncapped, 10, 1, 0, 4, 8},
      {"psx four", &psx, 4, 4, 0, 2, 2},
      {"psx four multitap", &psx, 4, 4, 1, 4, 4},
      {"psx two", &psx, 2, 4, 0, 2, 2},
      {"slot cap", &snes, 3, 1, 0, 1, 3},
      {"no slots", &snes, 3, 0, 0, 0, 3},
  };
  for (const auto &k : cases) {
    *owned = LauncherContext{};
    c.console = k.console;
    c.player_count = k.players;
    c.max_player_slots = k.max_slots;
    s.multitap1 = k.multitap1;
    EXPECT_EQ(launcher_player_count(&c), k.slots) << k.what;
    EXPECT_EQ(launcher_port_count(&c), k.ports) << k.what;
  }
  // Without a context there is nothing to show, but one port is still reported, so a loop or clamp
  // over the ports has a valid range.
  EXPECT_EQ(launcher_player_count(nullptr), 0);
  EXPECT_EQ(launcher_port_count(nullptr), 1);
}

// The steps build on each other: the multitap changes the port count, and the port count limits
// which player can be open for configuration.
TEST_F(LauncherLib, MultitapSwitches) {
  static const LauncherConsole psx = console_of("psx");
  c.console = &psx;
  c.player_count = 4;
  c.max_player_slots = 4;
  EXPECT_TRUE(launcher_multitap1_offered(&c));
  launcher_multitap1_toggle(&c);
  EXPECT_TRUE(launcher_multitap1_on(&c));
  EXPECT_EQ(launcher_player_count(&c), 4);
  EXPECT_EQ(launcher_port_count(&c), 4);
  // Player index 3 exists only while four ports are shown. Switching the multitap off leaves two,
  // so the open player has to move to index 1, the last one left.
  c.config_player = 3;
  launcher_multitap1_toggle(&c);
  EXPECT_FALSE(launcher_multitap1_on(&c));
  EXPECT_EQ(c.config_player, 1) << "the configured player stays on a shown port";

  EXPECT_TRUE(launcher_multitap2_offered(&c));
  launcher_multitap2_toggle(&c);
  EXPECT_TRUE(launcher_multitap2_on(&c));
  c.port_type_mode = 2;
  EXPECT_FALSE(launcher_multitap2_offered(&c)) << "mode 2 without per-device types forbids it";
  // The switch is refused while it is not offered, in both directions: the setting was 1 and stays
  // 1 instead of being turned off.
  launcher_multitap2_toggle(&c);
  EXPECT_EQ(s.multitap2, 1);
  c.port_type_per_device = 1;
  EXPECT_TRUE(launcher_multitap2_offered(&c));

  // With two players there is nothing for a multitap to add, and on another console four players
  // do not need one, so both conditions are tried separately.
  c.player_count = 2;
  EXPECT_FALSE(launcher_multitap1_offered(&c));
  launcher_multitap1_toggle(&c);
  EXPECT_EQ(s.multitap1, 0);
  static const LauncherConsole snes = console_of("snes");
  c.console = &snes;
  c.player_count = 4;
  EXPECT_FALSE(launcher_multitap1_offered(&c));
}

// The button count follows the type stored for a port, looked up by id in the console's list.
// Without a match the console's own count is used, and with no console at all it is 12.
TEST_F(LauncherLib, PortTypesAndButtonCounts) {
  // Id, name and button count. The ids are not list positions, and 30 buttons are more than the 24
  // a port may report, which forces the clamp.
  static const LauncherControllerType types[] = {{1, "Digital", 14}, {5, "Analog", 30}};
  static LauncherConsole typed = console_of("psx");
  typed.controller_types = types;
  typed.controller_type_count = 2;
  typed.button_count = 10;
  static LauncherConsole plain = console_of("n64");
  plain.button_count = 18;

  EXPECT_EQ(launcher_port_button_count(&c, 0), 12) << "no console";
  c.console = &typed;
  s.port_type[0] = 5;
  s.port_type[1] = 9;
  EXPECT_EQ(launcher_port_button_count(&c, -3), 24) << "clamped to 24";
  EXPECT_EQ(launcher_port_button_count(&c, 1), 10) << "no type matches";
  s.port_type[1] = 1;
  EXPECT_EQ(launcher_port_button_count(&c, 1), 14);
  // Every player counts from its own type, never from player 2's.
  s.port_type[7] = 5;
  EXPECT_EQ(launcher_port_button_count(&c, 7), 24);
  EXPECT_EQ(launcher_port_button_count(&c, 12), 24) << "clamped to player 8";
  // Type 0 is not in the list either, so this port gets the console's 10 buttons while its
  // neighbours keep their own counts.
  s.port_type[2] = 0;
  EXPECT_EQ(launcher_port_button_count(&c, 2), 10);

  // Types follow the console's list, else the keyboard/gamepad mapping.
  launcher_set_port_type(&c, 0, 1);
  EXPECT_EQ(s.port_type[0], 5) << "needs per-port types per device";
  // Both flags are set in one step: the type is chosen per port and may depend on the device in
  // it.
  c.has_port_types = c.port_type_per_device = 1;
  launcher_set_port_type(&c, 0, 1);
  EXPECT_EQ(s.port_type[0], 1);
  launcher_set_port_type(&c, 0, 3);
  EXPECT_EQ(s.port_type[0], 1) << "not one of the console's types";
  c.console = &plain;
  // Without a console list the type depends on the source. A gamepad (2) is held between 1 and 2,
  // so -4 gives 1 and 9 gives 2. With no device (0), type 1 is taken. A keyboard (1) takes type 2,
  // but type 1 leaves the 0 set before the call.
  struct {
    int source, type, stored;
  } const mapped[] = {{2, 0, 1}, {2, -4, 1}, {2, 2, 2}, {2, 9, 2}, {0, 1, 1}, {1, 1, 0}, {1, 2, 2}};
  for (const auto &k : mapped) {
    s.input_source[5] = k.source;
    s.port_type[5] = 0;
    // The 7 is a marker that none of the rows would store, so any write to player 2's entry shows.
    s.port_type[1] = 7;
    launcher_set_port_type(&c, 5, k.type);
    EXPECT_EQ(s.port_type[5], k.stored) << "source " << k.source << " type " << k.type;
    EXPECT_EQ(s.port_type[1], 7) << "player 2 is left alone";
  }

  // Syncing the type with the device: keyboard 2, gamepad 1, only without a console list.
  s.input_source[4] = 1;
  launcher_sync_port_type(&c, 4);
  EXPECT_EQ(s.port_type[4], 2);
  s.input_source[7] = 2;
  // The player index is clamped: 12 addresses the last player, index 7, whose source was set just
  // above.
  launcher_sync_port_type(&c, 12);
  EXPECT_EQ(s.port_type[7], 1);
  // With a list on the console, syncing must not guess a type: the source is now a gamepad, which
  // would have given 1, yet the 2 stays.
  c.console = &typed;
  s.input_source[4] = 2;
  launcher_sync_port_type(&c, 4);
  EXPECT_EQ(s.port_type[4], 2);
}

// Choosing a device fills several fields that must agree: the source, the instance in the context,
// the instance, name and GUID kept for the port, and the port type that goes with the source.
TEST_F(LauncherLib, InputDevices) {
  c.has_port_types = c.port_type_per_device = 1;
  launcher_set_input_device(&c, 1, 2, 7, "Pad Pro", "0300abcd");
  EXPECT_EQ(s.input_source[1], 2);
  EXPECT_EQ(c.device_instance[1], 7);
  // The setting holds the instance plus one, so 0 can stand for no gamepad: instance 7 is stored
  // as 8, and a keyboard stores 0. The context keeps the plain number.
  EXPECT_EQ(s.gamepad_instance[1], 8);
  EXPECT_STREQ(c.device_name[1], "Pad Pro");
  EXPECT_STREQ(s.device_guid[1], "0300abcd");
  EXPECT_EQ(s.port_type[1], 1);
  // A null name becomes "Gamepad" and a null GUID an empty string, replacing what the earlier call
  // stored; the old GUID must not stay with a new device.
  launcher_set_input_device(&c, 1, 9, 7, nullptr, nullptr);
  EXPECT_EQ(s.input_source[1], 2) << "the source is clamped to 2";
  EXPECT_STREQ(c.device_name[1], "Gamepad");
  EXPECT_STREQ(s.device_guid[1], "");
  // For a keyboard the instance and name passed in are dropped, so nothing of the former gamepad
  // is left in the port.
  launcher_set_input_device(&c, 1, 1, 7, "x", "y");
  EXPECT_EQ(s.gamepad_instance[1], 0);
  EXPECT_EQ(c.device_instance[1], 0);
  EXPECT_STREQ(c.device_name[1], "");
  EXPECT_EQ(s.port_type[1], 2);

  launcher_set_input_device(&c, 0, 2, 3, "Pad", "guid");
  // The result is read from port 0 although the second argument is 5. The gamepad put there first
  // gives the call something to clear.
  launcher_use_keyboard_mouse(&c, 5);
  EXPECT_EQ(s.input_source[0], 2) << "needs has_input_device_choice";
  c.has_input_device_choice = 1;
  launcher_use_keyboard_mouse(&c, 5);
  EXPECT_EQ(s.input_source[0], 1);
  EXPECT_EQ(s.keyboard_mouse, 1);
  EXPECT_STREQ(s.device_guid[0], "");
  EXPECT_EQ(s.gamepad_instance[0], 0);
  EXPECT_EQ(s.port_type[0], 2);

  // "Keyboard + Mouse" needs three things: the first player, the device choice offered and the
  // mouse switched on; a row leaves out each in turn. For a gamepad the label prefers a specific
  // name, then the GUID when the name is only "Gamepad", and "Gamepad" when both are empty.
  struct {
    int player, source;
    const char *name, *guid;
    bool choice;
    int keyboard_mouse;
    const char *label;
  } const labels[] = {
      {0, -1, "", "", false, 0, "None"},
      {0, 0, "", "", false, 0, "None"},
      {2, 1, "", "", true, 1, "Keyboard"},
      {0, 1, "", "", false, 1, "Keyboard"},
      {0, 1, "", "", true, 0, "Keyboard"},
      {0, 1, "", "", true, 1, "Keyboard + Mouse"},
      {3, 2, "Arcade Stick", "0300", false, 0, "Arcade Stick"},
      {3, 2, "Gamepad", "0300beef", false, 0, "0300beef"},
      {3, 5, "", "", false, 0, "Gamepad"},
      {12, 2, "Last", "", false, 0, "Last"},
  };
  for (const auto &k : labels) {
    *owned = LauncherContext{};
    // The last row asks for player 12, which the label clamps to 7. The test has to store the data
    // under the index that will be read.
    int p = k.player > 7 ? 7 : k.player;
    s.input_source[p] = k.source;
    snprintf(c.device_name[p], sizeof c.device_name[p], "%s", k.name);
    snprintf(s.device_guid[p], sizeof s.device_guid[p], "%s", k.guid);
    c.has_input_device_choice = k.choice;
    s.keyboard_mouse = k.keyboard_mouse;
    EXPECT_STREQ(launcher_input_device_label(&c, k.player), k.label);
  }
}

// Opening a player for configuration clamps the index and switches the view; later questions about
// the port refer to that player, so the source and GUID are set for index 7.
TEST_F(LauncherLib, ConfiguredPlayerAndDefaults) {
  launcher_configure_player(&c, 11);
  EXPECT_EQ(c.config_view, 2);
  EXPECT_EQ(c.config_player, 7);
  EXPECT_FALSE(launcher_port_uses_gamepad(&c));
  s.input_source[7] = 2;
  EXPECT_FALSE(launcher_port_uses_gamepad(&c)) << "a pad needs its GUID";
  snprintf(s.device_guid[7], sizeof s.device_guid[7], "03");
  EXPECT_TRUE(launcher_port_uses_gamepad(&c));

  // Defaults are given in both tables and at different positions, so a reset that copied only one
  // table or stopped early would be noticed.
  c.default_binds_primary[2][5] = 44;
  c.default_binds_secondary[2][23] = 55;
  s.binds_primary[2][5] = 1;
  launcher_reset_player_binds(&c, 2);
  EXPECT_EQ(s.binds_primary[2][5], 1) << "needs bindings in settings and known defaults";
  c.bindings_in_settings = 1;
  // One of the two conditions is not enough. With the defaults unknown, a reset would overwrite
  // the player's bindings with whatever the default tables happened to hold.
  launcher_reset_player_binds(&c, 2);
  EXPECT_EQ(s.binds_primary[2][5], 1);
  c.default_binds_known = 1;
  s.binds_primary[3][0] = 9;
  launcher_reset_player_binds(&c, 2);
  EXPECT_EQ(s.binds_primary[2][5], 44);
  EXPECT_EQ(s.binds_secondary[2][23], 55);
  EXPECT_EQ(s.binds_primary[3][0], 9) << "other players keep theirs";
}

// ---- Captures ----

TEST_F(LauncherLib, CapturesWriteTheirState) {
  // Three rows mean indices 0 to 2, so row 3 must start nothing and row 2 is the last one
  // accepted.
  c.binding_row_count = 3;
  launcher_capture_shortcut(&c, 3, 1);
  EXPECT_FALSE(c.capturing);
  // A pending hotkey capture is planted to show that starting a shortcut capture cancels it; with
  // two waits open, one key press would be written to both.
  c.capture_hotkey = 1;
  launcher_capture_shortcut(&c, 2, 1);
  EXPECT_TRUE(c.capturing && c.capture_shortcut && c.capture_from_pad);
  EXPECT_FALSE(c.capture_hotkey);
  EXPECT_EQ(c.capture_row, 2);
  EXPECT_EQ(c.capture_slot, 0);

  *owned = LauncherContext{};
  // The return value is the number of rows, not the row that was taken. Row 12 is therefore
  // refused although the call returns 12, which a caller can compare with the row it asked for.
  EXPECT_EQ(launcher_capture_binding_row(&c, 12), 12) << "12 rows without a console";
  EXPECT_FALSE(c.capturing);
  static LauncherConsole big = console_of("genesis");
  // Forty buttons exceed the limit of 24 rows, so the returned count is 24 and row 23 is the last
  // that can be captured.
  big.button_count = 40;
  c.console = &big;
  c.capture_shortcut = c.capture_camera_key = c.capture_from_pad = 1;
  EXPECT_EQ(launcher_capture_binding_row_slot(&c, 23, 1), 24);
  EXPECT_TRUE(c.capturing && c.capture_binding_row);
  EXPECT_FALSE(c.capture_shortcut || c.capture_camera_key || c.capture_from_pad);
  EXPECT_EQ(c.capture_row, 23);
  EXPECT_EQ(c.capture_slot, 1);
  // A row has two binding slots, and any slot other than 0 and 1 falls back to 0, so the capture
  // goes on instead of being refused.
  launcher_capture_binding_row_slot(&c, 4, 7);
  EXPECT_EQ(c.capture_slot, 0);
  launcher_capture_pad_row(&c, 5);
  EXPECT_TRUE(c.capture_from_pad);
  EXPECT_EQ(c.capture_row, 5);
  // Both flags are cleared by hand so that the refused row 30 has to leave them clear. Setting the
  // pad flag without a capture would leave the launcher waiting for nothing.
  c.capturing = 0;
  c.capture_from_pad = 0;
  launcher_capture_pad_row(&c, 30);
  EXPECT_FALSE(c.capture_from_pad) << "no capture, no pad wait";
  EXPECT_EQ(launcher_capture_binding_row(nullptr, 0), 0);

  // Leftovers of the other kinds are planted once more. Only the accepted call clears them, so
  // that a camera key is waited for alone.
  c.capturing = c.capture_from_pad = c.capture_hotkey = 1;
  launcher_capture_camera_key(&c, 12);
  EXPECT_FALSE(c.capture_camera_key);
  launcher_capture_camera_key(&c, 11);
  EXPECT_TRUE(c.capture_camera_key);
  EXPECT_FALSE(c.capturing || c.capture_from_pad || c.capture_hotkey);
  EXPECT_EQ(c.camera_key_row, 11);
  // Hotkeys run from 0 to 17 and camera keys from 0 to 11; each limit is tested with the first
  // refused and the last accepted number.
  launcher_capture_hotkey(&c, 18);
  EXPECT_FALSE(c.capture_hotkey);
  launcher_capture_hotkey(&c, 17);
  EXPECT_TRUE(c.capture_hotkey);
  EXPECT_FALSE(c.capture_camera_key);
  EXPECT_EQ(c.hotkey_index, 17);
}

// A guided pass goes through the console's buttons one after the other, starting a capture for the
// first. It depends on the console's key, its button count and the device in the port.
TEST_F(LauncherLib, GuidedPassStartsWithTheFirstRow) {
  static LauncherConsole psx = console_of("psx");
  psx.button_count = 16;
  static LauncherConsole nes = console_of("nes");
  nes.button_count = 8;
  c.console = &nes;
  launcher_start_guided_pass(&c);
  EXPECT_FALSE(c.guided_pass) << "PlayStation only";

  c.console = &psx;
  // These leftovers of an earlier pass have to be reset, or the new pass would begin at step 4 or
  // wait for a release that does not come.
  c.capture_wait_release = 1;
  c.guided_step = 4;
  launcher_start_guided_pass(&c);
  EXPECT_TRUE(c.guided_pass && c.capturing);
  EXPECT_FALSE(c.capture_wait_release || c.capture_from_pad);
  EXPECT_EQ(c.guided_step, 0);
  EXPECT_EQ(c.capture_row, 0);

  *owned = LauncherContext{};
  c.console = &psx;
  // Source and GUID together make the port a gamepad port, so the first capture has to wait for
  // the pad and not for a key.
  s.input_source[0] = 2;
  snprintf(s.device_guid[0], sizeof s.device_guid[0], "03");
  launcher_start_guided_pass(&c);
  EXPECT_TRUE(c.capturing && c.capture_from_pad);

  *owned = LauncherContext{};
  // With no buttons the pass is entered but no capture starts, since row 0 does not exist.
  static LauncherConsole empty = console_of("psx");
  c.console = &empty;
  launcher_start_guided_pass(&c);
  EXPECT_TRUE(c.guided_pass);
  EXPECT_FALSE(c.capturing) << "no buttons to capture";
}

TEST_F(LauncherLib, HotkeyNames) {
  // The valid numbers are 0 to 17, as in the capture test, and anything outside gives "?". The
  // names do not depend on the context, so the call after the loop can pass null.
  struct {
    int index;
    const char *name;
  } const cases[] = {{0, "Fullscreen"}, {3, "Pause (dimmed)"}, {10, "Toggle renderer"}, {13, "Resume live solar"},
                     {17, "Fast-forward toggle"}, {18, "?"}, {-1, "?"}};
  for (const auto &k : cases) EXPECT_STREQ(launcher_hotkey_name(&c, k.index), k.name);
  EXPECT_STREQ(launcher_hotkey_name(nullptr, 15), "Save states menu");
}

// ---- Transfer Pak ----

struct PakProbe {
  int calls = 0;
  std::string cart, save;
  // A separate flag is needed because a std::string cannot hold null: the copy in save would look
  // the same for a missing path and an empty one.
  bool save_null = false;
};
// Global, because the probe is a plain function pointer and its arguments offer no place for test
// data.
PakProbe g_probe;
// The title is written even when the probe reports failure, which a path containing "bad" brings
// about. That is what lets the test check that the caller discards a record from a failed probe.
int fake_pak_probe(const char *cart, const char *save, LauncherTpakInfo *out) {
  ++g_probe.calls;
  g_probe.cart = cart;
  g_probe.save_null = save == nullptr;
  g_probe.save = save ? save : "";
  snprintf(out->title, sizeof out->title, "POCKET");
  return strstr(cart, "bad") ? 0 : 1;
}

TEST_F(LauncherLib, TransferPakSlots) {
  // Mode 0 is automatic: the pak is present when a cartridge path is set. A positive mode forces
  // it on, a negative one off, even with a cartridge. The toggle goes by the resulting kind and
  // writes 1 or -1, never 0, so the player's choice no longer follows the path.
  struct {
    int mode;
    const char *cart;
    int kind, toggled;
  } const kinds[] = {{0, "a.gb", 1, -1}, {0, "", 0, 1}, {2, "", 1, -1}, {-1, "a.gb", 0, 1}};
  c.player_count = 4;
  c.max_player_slots = 4;
  for (const auto &k : kinds) {
    s.tpak_mode[1] = k.mode;
    snprintf(s.tpak_cart_path[1], sizeof s.tpak_cart_path[1], "%s", k.cart);
    EXPECT_EQ(launcher_tpak_kind(&c, 1), k.kind) << k.mode << " " << k.cart;
    launcher_tpak_toggle(&c, 1);
    EXPECT_EQ(s.tpak_mode[1], k.toggled) << k.mode << " " << k.cart;
  }

  *owned = LauncherContext{};
  // The record is global and outlives a test, so it must be emptied before the calls are counted.
  g_probe = PakProbe{};
  // Two players mean that only indices 0 and 1 are shown, so index 2 is refused although four
  // slots are allowed.
  c.player_count = 2;
  c.max_player_slots = 4;
  c.probe_transfer_pak = fake_pak_probe;
  launcher_tpak_set_cartridge(&c, 2, "c.gb");
  EXPECT_STREQ(s.tpak_cart_path[2], "") << "only players shown";
  EXPECT_EQ(launcher_tpak_kind(&c, 2), 0);
  // Choosing a cartridge also attaches the pak and probes it at once. With no save chosen, the
  // probe has to receive null, not an empty path that it might try to open.
  launcher_tpak_set_cartridge(&c, 1, "zelda.gbc");
  EXPECT_EQ(s.tpak_mode[1], 1);
  EXPECT_EQ(g_probe.calls, 1);
  EXPECT_EQ(g_probe.cart, "zelda.gbc");
  EXPECT_TRUE(g_probe.save_null) << "no battery save given";
  EXPECT_TRUE(c.tpak_present[1]);
  EXPECT_STREQ(c.tpak_info[1].title, "POCKET");
  launcher_tpak_set_save(&c, 1, "zelda.srm");
  EXPECT_EQ(g_probe.save, "zelda.srm");
  EXPECT_STREQ(s.tpak_save_path[1], "zelda.srm");
  // The title was "POCKET" and the probe writes it again before it fails, so the empty title shows
  // that the record is cleared after the failure and not only before the call.
  launcher_tpak_set_cartridge(&c, 1, "bad.gb");
  EXPECT_FALSE(c.tpak_present[1]);
  EXPECT_STREQ(c.tpak_info[1].title, "") << "a failed probe leaves no stale record";
  // Clearing sets the mode back to automatic instead of forcing it off, so a cartridge chosen
  // later can count again. The count of 3 is made up of the two cartridges and the save; clearing
  // adds none.
  launcher_tpak_clear(&c, 1);
  EXPECT_EQ(g_probe.calls, 3) << "an empty cartridge is not probed";
  EXPECT_STREQ(s.tpak_cart_path[1], "");
  EXPECT_STREQ(s.tpak_save_path[1], "");
  EXPECT_EQ(s.tpak_mode[1], 0);
  launcher_tpak_set_cartridge(&c, 0, "");
  EXPECT_EQ(s.tpak_mode[0], 0) << "an empty path does not attach the pak";
}

// ---- Save file and offers ----

std::string read_or_missing(const std::string &path) {
  // The marker keeps a missing file apart from an empty one, which a plain read would both show as
  // an empty string.
  return plat_file_exists(path.c_str()) ? test_read_text(path) : "<missing>";
}
// GoogleTest's fatal assertions return from the function they are in, so this helper must be void.
// A failure here ends only the helper; the calling test is marked as failed but goes on.
void write(const std::string &path, const std::string &text) {
  ASSERT_TRUE(test_write_file(path, text.data(), text.size()));
}

// Clearing a save moves its content to a ".bak" file beside it. The backup must be complete before
// the save goes away, which the second half proves by making the backup impossible.
TEST_F(LauncherLib, SaveClearKeepsABackup) {
  TestDir dir;
  std::string save = dir.file("game.srm");
  // The context keeps the pointer, so the string must stay alive and unchanged as long as the path
  // is in use.
  c.save_path = save.c_str();
  launcher_save_clear(&c);
  EXPECT_EQ(read_or_missing(save + ".bak"), "<missing>") << "no save, nothing to do";

  write(save, "progress");
  launcher_save_clear(&c);
  EXPECT_EQ(read_or_missing(save), "<missing>");
  EXPECT_EQ(read_or_missing(save + ".bak"), "progress");

  // When the backup cannot be written, the save stays.
  write(save, "new progress");
  ASSERT_TRUE(plat_remove_file((save + ".bak").c_str()));
  // A folder under the backup's name is a simple way to make writing it fail, without relying on
  // file permissions.
  ASSERT_TRUE(plat_make_directory((save + ".bak").c_str()));
  launcher_save_clear(&c);
  EXPECT_EQ(read_or_missing(save), "new progress");
  c.save_path = "";
  launcher_save_clear(&c);
}

// An import replaces the save only once the old one has been backed up, and where there is no save
// yet it makes no backup.
TEST_F(LauncherLib, SaveImportBacksUpFirst) {
  TestDir dir;
  std::string save = dir.file("game.srm"), chosen = dir.file("other.srm");
  write(chosen, "imported");
  c.save_path = save.c_str();
  launcher_save_import(&c, chosen.c_str());
  EXPECT_EQ(read_or_missing(save), "imported") << "no save: a plain copy";
  EXPECT_EQ(read_or_missing(save + ".bak"), "<missing>");

  write(save, "mine");
  write(chosen, "theirs");
  launcher_save_import(&c, chosen.c_str());
  EXPECT_EQ(read_or_missing(save), "theirs");
  EXPECT_EQ(read_or_missing(save + ".bak"), "mine");

  // Source and target are the same file here. An import that opened the target for writing before
  // reading the source would empty the save.
  launcher_save_import(&c, save.c_str());
  EXPECT_EQ(read_or_missing(save), "theirs") << "importing the save itself keeps it";

  // The backup's name is blocked by a folder again. The text "third" is new, so an import that
  // went ahead would show in the save.
  ASSERT_TRUE(plat_remove_file((save + ".bak").c_str()));
  ASSERT_TRUE(plat_make_directory((save + ".bak").c_str()));
  write(chosen, "third");
  launcher_save_import(&c, chosen.c_str());
  EXPECT_EQ(read_or_missing(save), "theirs") << "no backup, no overwrite";

  launcher_save_import(&c, "");
  launcher_save_import(&c, nullptr);
  EXPECT_EQ(read_or_missing(save), "theirs");
}

// A failed import or clear leaves the save, its backup and the folder as they were.
TEST_F(LauncherLib, SaveImportAndClearNeverLoseASave) {
  // Each case starts from a save "mine", a backup "older" and a file "theirs", applies one
  // obstacle and states what the two files must hold afterwards and what the operation reports.
  struct Case {
    const char *what;
    bool clear;             // launcher_save_clear instead of an import
    const char *source;     // chosen file name in the folder ("game.srm.bak": the backup itself)
    bool source_is_folder;  // the chosen name is a folder
    int temporaries;        // 1: a folder at the save's usual temporary name; 2: at every name tried
    i64 fail_after;         // writes fail after this many bytes (-1: never)
    const char *save, *backup;
    LauncherSaveResult result;  // what the operation says it did
  };
  // The byte limits choose the step that fails. With 2, the four bytes of "mine" do not fit, so
  // the backup fails and "older" stays. With 4, the backup is written but the six bytes of
  // "theirs" are not, so both files end as "mine". When the backup is itself the source, its
  // content must be read before it is overwritten; the two files then swap.
  const Case cases[] = {
      {"missing source", false, "none.srm", false, 0, -1, "mine", "older", kLauncherSaveUnreadable},
      {"folder as source", false, "folder.srm", true, 0, -1, "mine", "older", kLauncherSaveUnreadable},
      {"the backup as source swaps the two", false, "game.srm.bak", false, 0, -1, "older", "mine",
       kLauncherSaveDone},
      {"disk full while the save is replaced", false, "theirs.srm", false, 0, 4, "mine", "mine",
       kLauncherSaveNotWritten},
      {"disk full while backing up", false, "theirs.srm", false, 0, 2, "mine", "older", kLauncherSaveNoBackup},
      {"a folder at the save's temporary name does not stop it", false, "theirs.srm", false, 1, -1, "theirs",
       "mine", kLauncherSaveDone},
      {"no temporary of the save can be created", false, "theirs.srm", false, 2, -1, "mine", "mine",
       kLauncherSaveNotWritten},
      {"clear: disk full while backing up", true, nullptr, false, 0, 2, "mine", "older", kLauncherSaveNoBackup},
  };
  for (const Case &k : cases) {
    // A new folder for each case, so that blocked names and leftovers of one cannot affect the
    // next.
    TestDir dir;
    const std::string save = dir.file("game.srm");
    write(save, "mine");
    write(save + ".bak", "older");
    write(dir.file("theirs.srm"), "theirs");
    if (k.source_is_folder) {
      ASSERT_TRUE(plat_make_directory(dir.file(k.source).c_str()));
    }
    if (k.temporaries == 1) {
      ASSERT_TRUE(plat_make_directory((save + ".tmp").c_str()));
    }
    if (k.temporaries == 2) {
      ASSERT_TRUE(test_block_temporaries(save));
    }
    c.save_path = save.c_str();
    plat_fail_writes_after_for_tests(k.fail_after);
    const LauncherSaveResult result =
        k.clear ? launcher_save_clear(&c) : launcher_save_import(&c, dir.file(k.source).c_str());
    // The write limit is a global switch. It is lifted right after the operation, before anything
    // is checked, so that it cannot spoil the files written for the next case.
    plat_fail_writes_after_for_tests(-1);
    EXPECT_EQ(result, k.result) << k.what;
    EXPECT_EQ(read_or_missing(save), k.save) << k.what;
    EXPECT_EQ(read_or_missing(save + ".bak"), k.backup) << k.what;
    // A write that fails halfway must also remove its temporary file. The save's own temporary is
    // checked only where the case did not put a folder there itself.
    EXPECT_EQ(read_or_missing(save + ".bak.tmp"), "<missing>") << k.what;
    if (!k.temporaries) {
      EXPECT_FALSE(plat_file_exists((save + ".tmp").c_str())) << k.what;
    }
  }

  // A save whose folder does not exist, or is a file: nothing is created, and the import says so.
  TestDir dir;
  write(dir.file("theirs.srm"), "theirs");
  write(dir.file("blocker"), "a file where a folder must be");
  // Two ways of having no usable folder: one does not exist, and the other has a plain file in its
  // place. The checks after the loop show that neither was created or replaced.
  for (const char *name : {"no/such/game.srm", "blocker/game.srm"}) {
    const std::string save = dir.file(name);
    c.save_path = save.c_str();
    EXPECT_EQ(launcher_save_import(&c, dir.file("theirs.srm").c_str()), kLauncherSaveNotWritten) << name;
    EXPECT_EQ(launcher_save_clear(&c), kLauncherSaveNothing) << "no save to clear";
  }
  EXPECT_FALSE(plat_file_exists(dir.file("no").c_str()));
  EXPECT_EQ(read_or_missing(dir.file("blocker")), "a file where a folder must be");
  // Nothing to do: no path, or the save chosen onto itself.
  const std::string save = dir.file("game.srm");
  write(save, "mine");
  // The path has to be set again: the one from the loop pointed into a string that ended with its
  // iteration.
  c.save_path = save.c_str();
  EXPECT_EQ(launcher_save_import(&c, save.c_str()), kLauncherSaveNothing);
  EXPECT_EQ(launcher_save_import(&c, ""), kLauncherSaveNothing);
  EXPECT_EQ(launcher_save_clear(&c), kLauncherSaveDone);
}

// Closing marks the patch question as done only if an offer was open, so a stray call cannot
// suppress an offer that has not been made yet.
TEST_F(LauncherLib, Msu1OfferCloses) {
  launcher_msu1_offer_close(&c);
  EXPECT_FALSE(c.msu1_patch_done) << "no offer open";
  c.msu1_patch_offered = 1;
  launcher_msu1_offer_close(&c);
  EXPECT_FALSE(c.msu1_patch_offered);
  EXPECT_TRUE(c.msu1_patch_done);
}

// ---- Light gun ----

TEST_F(LauncherLib, ZapperSwitchesGoToSettingsOrTheKeybindsFile) {
  launcher_zapper_mouse_toggle(&c);
  EXPECT_FALSE(c.zapper_mouse) << "needs has_zapper";
  c.has_zapper = 1;
  // With bindings in the settings, a toggle leaves a request behind instead of editing a file: 1
  // for on and -1 for off, which leaves 0 free for no request. Entry 0 belongs to the mouse and
  // entry 1 to the crosshair.
  c.bindings_in_settings = 1;
  launcher_zapper_mouse_toggle(&c);
  EXPECT_TRUE(c.zapper_mouse);
  EXPECT_EQ(s.keyboard_toggle_request[0], 1);
  launcher_zapper_mouse_toggle(&c);
  EXPECT_EQ(s.keyboard_toggle_request[0], -1);
  c.zapper_crosshair = 1;
  launcher_zapper_crosshair_toggle(&c);
  EXPECT_EQ(s.keyboard_toggle_request[1], -1);

  TestDir dir;
  std::string binds = dir.file("nes_keys.ini");
  // The file holds one live key, one commented-out key and a section of its own for a player, so
  // the exact comparison below also shows that unrelated lines stay as they are.
  write(binds, "[player1]\na = Z\n\n[zapper]\nmouse = false\n# crosshair = yes\n");
  c.bindings_in_settings = 0;
  c.keybinds_path = binds.c_str();
  // One toggle writes both values. The mouse goes from off to on, and the crosshair, off since the
  // toggle before, is written as false over its commented line.
  launcher_zapper_mouse_toggle(&c);
  EXPECT_EQ(read_or_missing(binds), "[player1]\na = Z\n\n[zapper]\nmouse = true\ncrosshair = false\n");
  {
    // The next call has no path and so uses "keybinds.ini" in the current folder. The scope keeps
    // that inside the test's folder, and the block ends it before the file is read by its full
    // path.
    CwdScope cwd(dir.path);
    c.keybinds_path = nullptr;
    launcher_zapper_crosshair_toggle(&c);
  }
  EXPECT_EQ(read_or_missing(dir.file("keybinds.ini")), "[zapper]\nmouse = true\ncrosshair = true\n");
}

// The editor changes one value and keeps the rest in place. Section and key match in any case, but
// the key is written in the caller's spelling. A live line is preferred to a commented one, a new
// key goes before the blank lines that end its section, and a new section follows a blank line.
// CRLF endings become LF, and an unclosed "[a" still counts as a header.
TEST(LauncherIni, SetsOneValueInPlace) {
  struct {
    // A null before means that the file does not exist, unlike an empty one. The after text is the
    // whole file, so every untouched line is compared too.
    const char *what, *before, *section, *key, *value, *after;
  } const cases[] = {
      {"new file", nullptr, "zapper", "mouse", "true", "[zapper]\nmouse = true\n"},
      {"replace, any case", "[Zapper]\nMOUSE=false\nx = 1\n", "zapper", "mouse", "true", "[Zapper]\nmouse = true\nx = 1\n"},
      {"uncomment", "[a]\n#  k = old\n", "A", "k", "v", "[a]\nk = v\n"},
      {"a real line wins over a comment", "[a]\n# k = 1\nk = 2\n", "a", "k", "3", "[a]\n# k = 1\nk = 3\n"},
      {"before trailing blanks", "[a]\nx = 1\n\n  \n[b]\ny = 2\n", "a", "k", "v", "[a]\nx = 1\nk = v\n\n  \n[b]\ny = 2\n"},
      {"empty body", "[a]\n[b]\n", "a", "k", "v", "[a]\nk = v\n[b]\n"},
      {"whole key only", "[a]\nNameCustom = 1\n", "a", "Name", "x", "[a]\nNameCustom = 1\nName = x\n"},
      {"other section only", "[b]\nk = 1\n[a]\n", "a", "k", "2", "[b]\nk = 1\n[a]\nk = 2\n"},
      {"crlf and no final newline", "[a]\r\nx = 1\r\nlast", "b", "k", "", "[a]\nx = 1\nlast\n\n[b]\nk = \n"},
      {"unclosed header", "  [a\nk = 1\n", "a", "k", "2", "  [a\nk = 2\n"},
  };
  TestDir dir;
  for (const auto &k : cases) {
    std::string path = dir.file("edit.ini");
    // All cases use the same file name, so the result of the previous one must be removed;
    // otherwise the row for a new file would edit an old one.
    plat_remove_file(path.c_str());
    if (k.before) write(path, k.before);
    EXPECT_TRUE(launcher_ini_set_value(path.c_str(), k.section, k.key, k.value)) << k.what;
    EXPECT_EQ(test_read_file(path).size(), strlen(k.after)) << k.what;
    EXPECT_EQ(read_or_missing(path), k.after) << k.what;
  }
  // Failure has to be reported by the return value, since a caller could not otherwise tell that
  // its setting was not saved.
  EXPECT_FALSE(launcher_ini_set_value(dir.path.c_str(), "a", "k", "v")) << "a folder is no file";
  EXPECT_FALSE(launcher_ini_set_value("", "a", "k", "v"));
}

// ---- Mods ----

int g_feature_total;
int feature_count(void *) { return g_feature_total; }
// The entries are arranged so that each one tests a condition: "a" turns vsync off but is
// disabled, "b" is enabled but leaves vsync alone, "c" meets both conditions and has no name, and
// "d" meets both as well but comes later.
int feature_get(void *, int index, ModFeatureInfo *out) {
  static const struct {
    const char *id, *name;
    int enabled, vsync_off;
  } features[] = {{"a", "Off", 0, 1}, {"b", "Plain", 1, 0}, {"c", "", 1, 1}, {"d", "Later", 1, 1}};
  // The bound is the size of the table, not g_feature_total, so the total alone decides how far
  // the caller should go.
  if (index < 0 || index >= 4) return 0;
  snprintf(out->id, sizeof out->id, "%s", features[index].id);
  snprintf(out->name, sizeof out->name, "%s", features[index].name);
  out->enabled = features[index].enabled;
  out->vsync_off = features[index].vsync_off;
  return 1;
}

TEST_F(LauncherLib, VsyncOverrideNamesTheFirstEnabledFeature) {
  EXPECT_EQ(launcher_vsync_override_mod(&c), nullptr);
  // The braces zero the table, so its operations are null at first. A provider without them must
  // be treated like no provider at all.
  ModProviderOps ops{};
  c.mods = &ops;
  EXPECT_EQ(launcher_vsync_override_mod(&c), nullptr) << "no feature operations";
  ops.feature_count = feature_count;
  ops.feature_get = feature_get;
  // A total of 2 covers only "a" and "b", neither of which qualifies. With 4 the search reaches
  // "c", and the answer must be that one and not "Later", the name of the entry after it.
  g_feature_total = 2;
  EXPECT_EQ(launcher_vsync_override_mod(&c), nullptr);
  g_feature_total = 4;
  EXPECT_STREQ(launcher_vsync_override_mod(&c), "c") << "an empty name gives the id";
}

}  // namespace
