// Cycling options, switches, clamping and text setters, renderer and resolution choices, and the
// label walk of the launcher page library.
#include "launcher/lib_options.h"

#include <cstdio>
#include <cstring>

#include "launcher/lib_helpers.h"
#include "services/text.h"

namespace {

// Takes a long long so that a sum outside the int range is clamped before it is narrowed, as
// launcher_volume_step needs. Callers keep lo at or below hi.
int clamp_int(long long v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : int(v); }

const char *or_empty(const char *s) { return s ? s : ""; }

// Index of v in a value table, -1 when absent.
int find_value(const int *table, int count, int v) {
  for (int i = 0; i < count; ++i)
    if (table[i] == v) return i;
  return -1;
}

// The successor of v in a cyclic table; a value outside it counts as table[absent].
int cycle_next(const int *table, int count, int v, int absent) {
  int i = find_value(table, count, v);
  // absent is an index, not a value: with kRewindIntervals and absent 4, a stored 7 counts as 15
  // and the result is 30.
  if (i < 0) i = absent;
  return table[(i + 1) % count];
}

// Index i in 0..count-1 of a label list (negative gives the first, too large the last).
const char *clamped_entry(const char *const *labels, int count, long long i) {
  // An empty list must leave here, since count - 1 would be -1 and index before the array.
  if (!labels || count < 1) return "";
  return or_empty(labels[clamp_int(i, 0, count - 1)]);
}

// Clamps before adding, so a stray index first counts as the nearest entry: with count 4, -3 gives
// 1 and 9 gives 0. count is the divisor and must be at least 1.
int clamped_plus_one(int v, int count) { return (clamp_int(v, 0, count - 1) + 1) % count; }

// Any nonzero fullscreen mode counts. Only launcher_aspect_next asks; the label keeps showing the
// stored choice.
bool aspect_held(const LauncherContext *ctx) {
  return ctx->has_aspect_hold && ctx->settings.aspect_hold && ctx->settings.fullscreen;
}

void flip(i32 *v) { *v = *v ? 0 : 1; }

// Copies text without leading and trailing blanks and tabs.
void copy_trimmed(char *out, size_t size, const char *text) {
  const char *s = or_empty(text);
  while (*s == ' ' || *s == '\t') ++s;
  // Trailing blanks go before the cut to size, so they take no room in the field. An all-blank
  // text ends with n at 0 and stores an empty string.
  size_t n = strlen(s);
  while (n > 0 && (s[n - 1] == ' ' || s[n - 1] == '\t')) --n;
  // One byte is kept for the terminator, so size must be at least 1 or the unsigned size - 1 would
  // wrap.
  if (n > size - 1) n = size - 1;
  n = text_utf8_fit(s, n);
  memcpy(out, s, n);
  out[n] = 0;
}

// Table order is click order. An unlisted rate counts as the first entry, so it moves to 32000.
const int kSampleRates[] = {32040, 32000, 44100, 48000};
// 0 is captioned "Display refresh". An unlisted cap such as 60 counts as 0, so the next click
// gives 90.
const int kFpsCaps[] = {0, 90, 120, 144, 165, 240};
const int kRewindBuffers[] = {50, 100, 150, 200};
const int kRewindIntervals[] = {1, 4, 8, 12, 15, 30};
const int kRenderWidths[] = {960, 1280, 1600, 1920};
// The position is the stored aspect_index, which launcher_aspect_next and
// launcher_render_size_label read in this same order.
const char *const kAspectNames[] = {"4:3 (Native)", "16:9 (Widescreen)", "21:9 (Ultrawide)"};
const char *const kScreenModels[] = {"Raw", "CRT", "Composite", "Trinitron"};
const char *const kRendererPair[] = {"Software", "OpenGL"};

// Needs a real array: the reference parameter keeps the array's size, while a pointer would be
// measured as a pointer.
constexpr int kCount(const auto &table) { return int(sizeof(table) / sizeof(table[0])); }

}  // namespace

// ---- Cycling options ----

void launcher_antialiasing_next(LauncherContext *ctx) {
  if (!ctx) return;
  i32 &v = ctx->settings.antialiasing;
  // Steps 0, 2, 4, 8 and back to 0. Other stored values, which the label shows as "On", also go to
  // 0.
  v = v == 0 ? 2 : v == 2 ? 4 : v == 4 ? 8 : 0;
}

const char *launcher_antialiasing_label(const LauncherContext *ctx) {
  if (!ctx) return "";
  switch (ctx->settings.antialiasing) {
    case 0: return "Off";
    case 2: return "2x";
    case 4: return "4x";
    case 8: return "8x";
    default: return "On";
  }
}

void launcher_aspect_next(LauncherContext *ctx) {
  if (!ctx || aspect_held(ctx)) return;
  i32 &index = ctx->settings.aspect_index;
  // A front-end label list takes precedence; the index then runs over that list and aspect_mask is
  // not consulted.
  if (ctx->aspect_labels && ctx->aspect_count >= 1) {
    index = clamped_plus_one(index, ctx->aspect_count);
    return;
  }
  if (ctx->aspect_mask == 0) return;
  int current = clamp_int(index, 0, 2);
  // Tries the two other choices, then the current one. 4:3 needs no mask bit, so three steps
  // always find a candidate: mask 4 from index 0 rejects 1 and takes 2, and the next click returns
  // to 0.
  for (int step = 1; step <= 3; ++step) {
    int candidate = (current + step) % 3;
    bool accepted = candidate == 0 || (candidate == 1 && (ctx->aspect_mask & 2)) ||
                    (candidate == 2 && (ctx->aspect_mask & 4));
    if (accepted) {
      index = candidate;
      return;
    }
  }
}

const char *launcher_aspect_label(const LauncherContext *ctx) {
  if (!ctx) return "";
  if (ctx->aspect_labels && ctx->aspect_count >= 1)
    return clamped_entry(ctx->aspect_labels, ctx->aspect_count, ctx->settings.aspect_index);
  return kAspectNames[clamp_int(ctx->settings.aspect_index, 0, 2)];
}

void launcher_layout_next(LauncherContext *ctx) {
  if (!ctx || !ctx->layout_labels || ctx->layout_count < 1) return;
  ctx->settings.screen_layout = clamped_plus_one(ctx->settings.screen_layout, ctx->layout_count);
}

const char *launcher_layout_label(const LauncherContext *ctx) {
  if (!ctx) return "";
  if (!ctx->layout_labels || ctx->layout_count < 1) return "Default";
  return clamped_entry(ctx->layout_labels, ctx->layout_count, ctx->settings.screen_layout);
}

void launcher_fmv_filter_next(LauncherContext *ctx) {
  if (!ctx) return;
  i32 &v = ctx->settings.fmv_filter;
  // Anything outside 1 to 4 counts as 4, matching the label's "Bicubic" default. So 0 moves to 1,
  // 3 to 4, and 4 wraps to 1.
  int current = v >= 1 && v <= 4 ? v : 4;
  v = current % 4 + 1;
}

const char *launcher_fmv_filter_label(const LauncherContext *ctx) {
  switch (ctx ? ctx->settings.fmv_filter : 0) {
    case 1: return "Nearest";
    case 2: return "Bilinear";
    case 3: return "Sharp";
    default: return "Bicubic";
  }
}

void launcher_sample_rate_next(LauncherContext *ctx) {
  if (!ctx) return;
  ctx->settings.audio_rate = cycle_next(kSampleRates, kCount(kSampleRates), ctx->settings.audio_rate, 0);
}

const char *launcher_sample_rate_label(const LauncherContext *ctx) {
  static char buffer[16];
  if (!ctx) return "";
  // An int takes at most 11 characters, so with " Hz" and the terminator the text needs no more
  // than 15 of the 16 bytes.
  snprintf(buffer, sizeof buffer, "%d Hz", ctx->settings.audio_rate);
  return buffer;
}

void launcher_fps_cap_next(LauncherContext *ctx) {
  if (!ctx) return;
  ctx->settings.fps_cap = cycle_next(kFpsCaps, kCount(kFpsCaps), ctx->settings.fps_cap, 0);
}

const char *launcher_fps_cap_label(const LauncherContext *ctx) {
  static char buffer[24];
  if (!ctx) return "";
  if (ctx->settings.fps_cap == 0) return "Display refresh";
  snprintf(buffer, sizeof buffer, "%d fps", ctx->settings.fps_cap);
  return buffer;
}

void launcher_language_next(LauncherContext *ctx) {
  if (!ctx || ctx->language_count <= 0) return;
  // A negative stored index still lands inside the list.
  long long next = ((long long)ctx->settings.language_index + 1) % ctx->language_count;
  // C++ remainders keep the dividend's sign: with 3 languages, a stored -5 gives -4 % 3 = -1, and
  // adding 3 makes 2.
  if (next < 0) next += ctx->language_count;
  ctx->settings.language_index = int(next);
}

const char *launcher_language_label(const LauncherContext *ctx) {
  if (!ctx) return "";
  return clamped_entry(ctx->language_labels, ctx->language_count, ctx->settings.language_index);
}

void launcher_rewind_buffer_next(LauncherContext *ctx) {
  if (!ctx) return;
  i32 &v = ctx->settings.rewind_depth;
  int i = find_value(kRewindBuffers, kCount(kRewindBuffers), v);
  // An unlisted depth counts as 50, which is what the label shows, so the click moves to 100.
  v = i < 0 ? 100 : kRewindBuffers[(i + 1) % kCount(kRewindBuffers)];
}

const char *launcher_rewind_buffer_label(const LauncherContext *ctx) {
  static char buffer[16];
  int v = ctx ? ctx->settings.rewind_depth : 50;
  if (find_value(kRewindBuffers, kCount(kRewindBuffers), v) < 0) v = 50;
  snprintf(buffer, sizeof buffer, "%d", v);
  return buffer;
}

void launcher_rewind_interval_next(LauncherContext *ctx) {
  if (!ctx) return;
  ctx->settings.rewind_interval =
      cycle_next(kRewindIntervals, kCount(kRewindIntervals), ctx->settings.rewind_interval, 4);
}

const char *launcher_rewind_interval_label(const LauncherContext *ctx) {
  static char buffer[16];
  if (!ctx) return "";
  int v = ctx->settings.rewind_interval;
  // Matches the index 4 passed by launcher_rewind_interval_next: an unlisted interval is shown as
  // 15 and then advances to 30.
  if (find_value(kRewindIntervals, kCount(kRewindIntervals), v) < 0) v = 15;
  snprintf(buffer, sizeof buffer, "%d", v);
  return buffer;
}

void launcher_scaling_filter_next(LauncherContext *ctx) {
  if (!ctx || !ctx->has_sharp_fractional) return;
  LauncherSettings &s = ctx->settings;
  // Two flags encode three choices, clicked in the order Nearest, Linear, Sharp fractional. Each
  // step leaves at most one flag set; if both are stored on, sharp_fractional wins here and in the
  // label.
  if (s.sharp_fractional) {
    s.sharp_fractional = 0;
    s.linear_filtering = 0;
  } else if (s.linear_filtering) {
    s.sharp_fractional = 1;
    s.linear_filtering = 0;
  } else {
    s.linear_filtering = 1;
  }
}

const char *launcher_scaling_filter_label(const LauncherContext *ctx) {
  if (!ctx) return "";
  if (ctx->settings.sharp_fractional) return "Sharp fractional";
  return ctx->settings.linear_filtering ? "Linear" : "Nearest";
}

namespace {
// The console's screen models, else the built-in four.
const char *const *screen_models(const LauncherContext *ctx, int *count) {
  const LauncherConsole *console = ctx->console;
  // All three conditions are needed: callers divide by the count and index the list, so the result
  // must have at least one entry.
  if (console && console->screen_model_labels && console->screen_model_count > 0) {
    *count = console->screen_model_count;
    return console->screen_model_labels;
  }
  *count = kCount(kScreenModels);
  return kScreenModels;
}
}  // namespace

void launcher_screen_model_next(LauncherContext *ctx) {
  if (!ctx) return;
  int count = 0;
  screen_models(ctx, &count);
  ctx->settings.screen_model = clamped_plus_one(ctx->settings.screen_model, count);
}

const char *launcher_screen_model_label(const LauncherContext *ctx) {
  if (!ctx) return "";
  int count = 0;
  const char *const *labels = screen_models(ctx, &count);
  return clamped_entry(labels, count, ctx->settings.screen_model);
}

void launcher_supersampling_next(LauncherContext *ctx) {
  if (!ctx) return;
  i32 &v = ctx->settings.supersampling;
  // Cycles 1, 2, 3, 4 and back to 1. Zero or less counts as 1, as in the label, and so goes to 2;
  // values above 4 count as 4 and go to 1.
  v = v <= 0 ? 2 : v >= 4 ? 1 : v + 1;
}

const char *launcher_supersampling_label(const LauncherContext *ctx) {
  static char buffer[24];
  if (!ctx) return "";
  int v = ctx->settings.supersampling > 4 ? 4 : ctx->settings.supersampling;
  snprintf(buffer, sizeof buffer, "%dx", v >= 2 ? v : 1);
  return buffer;
}

void launcher_render_width_next(LauncherContext *ctx) {
  if (!ctx) return;
  ctx->settings.render_width = cycle_next(kRenderWidths, kCount(kRenderWidths), ctx->settings.render_width, 0);
}

const char *launcher_render_size_label(const LauncherContext *ctx) {
  static char buffer[32];
  if (!ctx) return "";
  // A width below 1 is shown as 960, the first table entry; other unlisted widths are shown as
  // stored. long long keeps width * 9 in range for any int.
  long long width = ctx->settings.render_width < 1 ? 960 : ctx->settings.render_width;
  int aspect = ctx->settings.aspect_index;
  // Integer division drops the fraction: 960 gives 720 at 4:3, 540 at 16:9 and 411 at 21:9.
  // Indexes outside 0 to 2 count as the nearest one, as in the built-in names of
  // launcher_aspect_label.
  long long height = aspect <= 0 ? width * 3 / 4 : aspect == 1 ? width * 9 / 16 : width * 9 / 21;
  // The two escaped bytes are the multiplication sign in UTF-8.
  snprintf(buffer, sizeof buffer, "%lld \xC3\x97 %lld", width, height);
  return buffer;
}

void launcher_texture_filter_next(LauncherContext *ctx) {
  if (!ctx) return;
  i32 &v = ctx->settings.texture_filter;
  // The setting stores a value from filter_values, not its position. Without such a list it is a
  // plain switch between 0 and 1.
  if (ctx->filter_values && ctx->filter_count > 0) {
    int i = find_value(ctx->filter_values, ctx->filter_count, v);
    v = i < 0 ? ctx->filter_values[0] : ctx->filter_values[(i + 1) % ctx->filter_count];
  } else {
    v = v ? 0 : 1;
  }
}

const char *launcher_texture_filter_label(const LauncherContext *ctx) {
  if (!ctx) return "";
  int v = ctx->settings.texture_filter;
  if (ctx->filter_labels && ctx->filter_count > 0) {
    int i = ctx->filter_values ? find_value(ctx->filter_values, ctx->filter_count, v) : -1;
    return or_empty(ctx->filter_labels[i < 0 ? 0 : i]);
  }
  return v == 0 ? "Nearest" : "Bilinear";
}

// ---- The label walk ----

namespace {
constexpr int kMaxLabels = 64;
constexpr int kLabelSize = 64;
// Static storage keeps the captions after the walk, so a pointer handed to measure stays valid
// until the next walk overwrites the slots.
char g_option_labels[kMaxLabels][kLabelSize];
// The copy is shallow: settings are held by value and can be advanced freely, while the label and
// value lists are still the caller's.
LauncherContext g_label_scratch;
}  // namespace

int launcher_collect_option_labels(const LauncherContext *ctx, LauncherNextFn next, LauncherLabelFn label,
                                   LauncherMeasureFn measure, void *user) {
  if (!ctx || !next || !label || !measure) return 0;
  // memmove is defined even if ctx is the scratch object itself.
  memmove(&g_label_scratch, ctx, sizeof g_label_scratch);
  int count = 0;
  while (count < kMaxLabels) {
    char caption[kLabelSize];
    // Copied at once because some labels return a static buffer that their next call rewrites.
    text_copy(caption, sizeof caption, label(&g_label_scratch));
    bool seen = false;
    for (int i = 0; i < count && !seen; ++i) seen = strcmp(g_option_labels[i], caption) == 0;
    // Stops at any repeat, not just the first caption: an unlisted cap of 100 shows "100 fps"
    // once, and the walk ends when "90 fps" comes round again. A next that changes nothing ends it
    // after one caption.
    if (seen) break;
    memcpy(g_option_labels[count], caption, sizeof caption);
    measure(g_option_labels[count], user);
    ++count;
    // Advances after the caption is recorded, so the current choice is measured first.
    next(&g_label_scratch);
  }
  return count;
}

// ---- Two-state switches ----

void launcher_affine_smoothing_toggle(LauncherContext *ctx) {
  if (ctx && ctx->has_affine_smoothing) flip(&ctx->settings.affine_smoothing);
}
void launcher_frame_blend_toggle(LauncherContext *ctx) {
  if (ctx && ctx->has_frame_blending) flip(&ctx->settings.frame_blend);
}
void launcher_frame_interpolation_toggle(LauncherContext *ctx) {
  if (ctx) flip(&ctx->settings.frame_interpolation);
}
void launcher_hd_textures_toggle(LauncherContext *ctx) {
  if (ctx && ctx->has_hd_textures) flip(&ctx->settings.hd_textures);
}
void launcher_integer_scaling_toggle(LauncherContext *ctx) {
  if (ctx && ctx->has_integer_scaling) flip(&ctx->settings.integer_scaling);
}
void launcher_memory_card_toggle(LauncherContext *ctx, int slot) {
  // A slot other than 0 or 1 is ignored, not clamped, so it changes no card.
  if (ctx && slot >= 0 && slot < 2) flip(&ctx->settings.memory_card_enabled[slot]);
}
void launcher_mouse_invert_x_toggle(LauncherContext *ctx) {
  if (ctx) flip(&ctx->settings.mouse_invert_x);
}
void launcher_mouse_invert_y_toggle(LauncherContext *ctx) {
  if (ctx) flip(&ctx->settings.mouse_invert_y);
}
void launcher_msu1_toggle(LauncherContext *ctx) {
  if (ctx && ctx->has_msu1) flip(&ctx->settings.msu1_enabled);
}
void launcher_rewind_toggle(LauncherContext *ctx) {
  if (ctx && ctx->has_rewind) flip(&ctx->settings.rewind_enabled);
}
void launcher_skip_fmv_toggle(LauncherContext *ctx) {
  if (ctx) flip(&ctx->settings.skip_fmv);
}
void launcher_hq_spu_toggle(LauncherContext *ctx) {
  if (ctx) flip(&ctx->settings.high_quality_spu);
}

void launcher_linear_filter_toggle(LauncherContext *ctx) {
  if (!ctx) return;
  flip(&ctx->settings.linear_filtering);
  // sharp_fractional outranks linear filtering in launcher_scaling_filter_label, so turning linear
  // on clears it; turning linear off leaves it alone.
  if (ctx->settings.linear_filtering && ctx->has_sharp_fractional) ctx->settings.sharp_fractional = 0;
}

void launcher_scanlines_toggle(LauncherContext *ctx) {
  if (!ctx || !ctx->has_scanlines) return;
  flip(&ctx->settings.scanlines);
  // Switching on with strength 0 stores 50, the default launcher_scanline_strength also reports; a
  // strength already chosen is kept.
  if (ctx->settings.scanlines && ctx->settings.scanline_strength == 0) ctx->settings.scanline_strength = 50;
}

void launcher_vsync_toggle(LauncherContext *ctx) {
  if (!ctx || !ctx->has_vsync_modes) return;
  // Mode 2 is off, and both 1 and 3 switch to it. Switching on again gives 1, so Adaptive is not
  // restored: 3, 2, 1.
  ctx->settings.vsync_mode = ctx->settings.vsync_mode == 2 ? 1 : 2;
}

void launcher_virtual_stylus_toggle(LauncherContext *ctx) {
  if (!ctx || !ctx->has_virtual_stylus) return;
  // The sign carries the state: below 0 is off, and 0 or more is on, so a stored 0 becomes -1 on
  // the first click.
  ctx->settings.virtual_stylus = ctx->settings.virtual_stylus < 0 ? 1 : -1;
}

bool launcher_virtual_stylus_offered(const LauncherContext *ctx) { return ctx && ctx->has_virtual_stylus; }

bool launcher_virtual_stylus_on(const LauncherContext *ctx) {
  return launcher_virtual_stylus_offered(ctx) && ctx->settings.virtual_stylus >= 0;
}

// ---- Setters with clamps ----

void launcher_set_deadzone(LauncherContext *ctx, int player, int value) {
  // The player is clamped like the value, so player 9 writes entry 7.
  if (ctx) ctx->settings.deadzone[clamp_int(player, 0, 7)] = clamp_int(value, 0, 100);
}

void launcher_set_fullscreen(LauncherContext *ctx, int mode) {
  if (ctx) ctx->settings.fullscreen = clamp_int(mode, 0, 2);
}

const char *launcher_fullscreen_label(const LauncherContext *ctx) {
  int mode = ctx ? ctx->settings.fullscreen : 0;
  return mode <= 0 ? "Off" : mode == 1 ? "Borderless" : "Exclusive";
}

void launcher_set_gyro_sensitivity(LauncherContext *ctx, float x) {
  // NaN must leave before the clamp: both comparisons would be false and it would be stored
  // unchanged.
  if (!ctx || !ctx->has_gyro || x != x) return;  // NaN is no value
  ctx->settings.gyro_sensitivity = x < 0.25f ? 0.25f : x > 4.0f ? 4.0f : x;
}

void launcher_set_mouse_button(LauncherContext *ctx, int index, int value) {
  if (!ctx || index < 0 || index > 2) return;
  ctx->settings.mouse_buttons[index] = value < 0 ? -1 : value;
}

float launcher_set_mouse_sensitivity(LauncherContext *ctx, float x) {
  if (x != x) return ctx ? ctx->settings.mouse_sensitivity : 0.0f;  // NaN leaves the setting
  // The clamp runs even without a context, so the caller still gets the limited value back though
  // nothing is stored.
  float v = x < 0.01f ? 0.01f : x > 0.5f ? 0.5f : x;
  if (ctx) ctx->settings.mouse_sensitivity = v;
  return v;
}

void launcher_set_run_ahead(LauncherContext *ctx, int frames) {
  if (ctx && ctx->has_run_ahead) ctx->settings.run_ahead = clamp_int(frames, 0, 4);
}

void launcher_set_window_scale(LauncherContext *ctx, int n) {
  if (ctx) ctx->settings.window_scale = clamp_int(n, 1, 6);
}

void launcher_set_scanline_strength(LauncherContext *ctx, int n) {
  // The floor is 1 because 0 is treated as unset and replaced by 50 elsewhere.
  if (ctx && ctx->has_scanlines) ctx->settings.scanline_strength = clamp_int(n, 1, 100);
}

int launcher_scanline_strength(const LauncherContext *ctx) {
  int v = ctx ? ctx->settings.scanline_strength : 0;
  return v >= 1 && v <= 100 ? v : 50;
}

void launcher_set_vsync(LauncherContext *ctx, int mode) {
  // Modes outside 1 to 3 are refused, not clamped, since the numbers name distinct modes.
  if (ctx && ctx->has_vsync_modes && mode >= 1 && mode <= 3) ctx->settings.vsync_mode = mode;
}

const char *launcher_vsync_label(const LauncherContext *ctx) {
  int mode = ctx ? ctx->settings.vsync_mode : 1;
  return mode == 2 ? "Off" : mode == 3 ? "Adaptive" : "On";
}

void launcher_volume_step(LauncherContext *ctx, int delta) {
  // Added in long long, so a huge delta cannot overflow before the clamp: 95 + 10 gives 100.
  if (ctx) ctx->settings.volume = clamp_int((long long)ctx->settings.volume + delta, 0, 100);
}

void launcher_set_resolution(LauncherContext *ctx, int index) {
  // launcher_resolution_available is false for a null context, so testing it first makes the later
  // reads of ctx valid.
  if (!launcher_resolution_available(ctx) || index < 0 || index >= ctx->resolution_count) return;
  ctx->settings.internal_resolution = ctx->resolution_values[index];
}

void launcher_set_solar_full_sun(LauncherContext *ctx, int irradiance) {
  if (ctx && ctx->has_solar_sensor) ctx->settings.solar_full_sun = clamp_int(irradiance, 300, 1200);
}

void launcher_set_solar_level(LauncherContext *ctx, int n) {
  if (ctx && ctx->has_solar_sensor) ctx->settings.solar_level = clamp_int(n, 0, 8);
}

void launcher_set_solar_fixed(LauncherContext *ctx, int flag) {
  if (ctx && ctx->has_solar_sensor) ctx->settings.solar_fixed = flag ? 1 : 0;
}

// ---- Text setters ----

void launcher_set_audio_device(LauncherContext *ctx, const char *text) {
  if (ctx) text_copy(ctx->settings.audio_device, sizeof ctx->settings.audio_device, text);
}

const char *launcher_audio_device_label(const LauncherContext *ctx) {
  if (!ctx || !ctx->settings.audio_device[0]) return "(system default)";
  return ctx->settings.audio_device;
}

void launcher_set_hd_texture_pack(LauncherContext *ctx, const char *text) {
  if (ctx) launcher_store_path(ctx->settings.hd_pack_path, sizeof ctx->settings.hd_pack_path, text, "HD texture pack");
}

void launcher_set_msu1_pack(LauncherContext *ctx, const char *text) {
  if (ctx) launcher_store_path(ctx->settings.msu1_pack_path, sizeof ctx->settings.msu1_pack_path, text, "MSU-1 pack");
}

void launcher_set_shader_preset(LauncherContext *ctx, const char *text) {
  if (!ctx || !ctx->has_shader_presets) return;
  // If the path is not stored, the output method and renderer stay as they were.
  if (!launcher_store_path(ctx->settings.shader_path, sizeof ctx->settings.shader_path, text, "shader preset")) return;
  if (ctx->settings.shader_path[0]) {
    // Presets only run on the OpenGL output.
    ctx->settings.output_method = 2;
    // Set before launcher_sync_renderer_id runs, because that call derives renderer_id from this
    // index.
    ctx->settings.renderer_index = 1;
    launcher_sync_renderer_id(ctx);
  }
}

void launcher_shader_clear(LauncherContext *ctx) {
  // Drops only the path; the output method and renderer chosen by launcher_set_shader_preset stay.
  if (ctx && ctx->has_shader_presets) ctx->settings.shader_path[0] = 0;
}

void launcher_set_solar_postal_code(LauncherContext *ctx, const char *text) {
  if (ctx && ctx->has_solar_sensor)
    copy_trimmed(ctx->settings.solar_postal_code, sizeof ctx->settings.solar_postal_code, text);
}

void launcher_set_solar_region(LauncherContext *ctx, const char *text) {
  if (ctx && ctx->has_solar_sensor) copy_trimmed(ctx->settings.solar_region, sizeof ctx->settings.solar_region, text);
}

// ---- Renderer ----

namespace {
// An id list decides alone, even with a count below 1: there are then no renderers, and neither
// labels nor the fallback pair stand in.
bool has_renderer_ids(const LauncherContext *ctx) { return ctx->renderer_ids != nullptr; }
// Labels without ids count only with a count of at least 1: a count below that would index an
// empty list, so the fallback pair stands in.
bool has_renderer_labels_only(const LauncherContext *ctx) {
  return !ctx->renderer_ids && ctx->renderer_labels && ctx->renderer_count >= 1;
}

// Any index other than 0 selects the second name, so a stray stored index cannot read past the
// pair.
const char *renderer_fallback(const LauncherContext *ctx, int index) {
  const char *const *names =
      ctx->console && ctx->console->renderer_names ? ctx->console->renderer_names : kRendererPair;
  return or_empty(names[index == 0 ? 0 : 1]);
}

const char *renderer_with_ids(const LauncherContext *ctx, int index) {
  if (index < 0 || index >= ctx->renderer_count) return "";
  // A missing or empty label gives way to the id at the same position, so both lists must run in
  // parallel over renderer_count entries.
  const char *label = ctx->renderer_labels ? ctx->renderer_labels[index] : nullptr;
  if (label && label[0]) return label;
  return or_empty(ctx->renderer_ids[index]);
}
}  // namespace

int launcher_renderer_count(const LauncherContext *ctx) {
  if (!ctx) return 0;
  if (has_renderer_ids(ctx)) return ctx->renderer_count < 1 ? 0 : ctx->renderer_count;
  if (has_renderer_labels_only(ctx)) return ctx->renderer_count;
  return 2;
}

const char *launcher_renderer_item(const LauncherContext *ctx, int index) {
  if (!ctx) return "";
  if (has_renderer_ids(ctx)) return renderer_with_ids(ctx, index);
  if (has_renderer_labels_only(ctx))
    return index >= 0 && index < ctx->renderer_count ? or_empty(ctx->renderer_labels[index]) : "";
  return renderer_fallback(ctx, index);
}

const char *launcher_renderer_label(const LauncherContext *ctx) {
  if (!ctx) return "";
  int index = ctx->settings.renderer_index;
  if (has_renderer_ids(ctx)) return renderer_with_ids(ctx, index);
  // The stored index is clamped here, so a stray one shows the nearest label, while
  // launcher_renderer_item returns an empty string for an index outside this list.
  if (has_renderer_labels_only(ctx)) return clamped_entry(ctx->renderer_labels, ctx->renderer_count, index);
  return renderer_fallback(ctx, index);
}

const char *launcher_renderer_note(const LauncherContext *ctx) { return ctx ? ctx->renderer_note : nullptr; }

bool launcher_renderer_available(const LauncherContext *ctx) {
  // A count below 1 rules the choice out only with an id list; without one the fallback pair still
  // gives two entries.
  return ctx && ctx->has_renderer_choice && !(ctx->renderer_ids && ctx->renderer_count < 1);
}

void launcher_set_renderer(LauncherContext *ctx, int index) {
  if (!ctx || !ctx->has_renderer_choice) return;
  int n = launcher_renderer_count(ctx);
  // With no entries n - 1 would be negative, so the index and id are left alone.
  if (n < 1) return;
  ctx->settings.renderer_index = clamp_int(index, 0, n - 1);
  launcher_sync_renderer_id(ctx);
}

void launcher_sync_renderer_id(LauncherContext *ctx) {
  if (!ctx) return;
  int index = ctx->settings.renderer_index;
  const char *id = "";
  // The id becomes empty when there is no id list or the index lies outside it, so an old id does
  // not outlive a change of index.
  if (ctx->renderer_ids && index >= 0 && index < ctx->renderer_count) id = or_empty(ctx->renderer_ids[index]);
  text_copy(ctx->settings.renderer_id, sizeof ctx->settings.renderer_id, id);
}

bool launcher_render_thread_offered(const LauncherContext *ctx) {
  return ctx && ctx->has_render_thread && ctx->settings.renderer_index == 1;
}

bool launcher_render_thread_on(const LauncherContext *ctx) {
  // The stored flag survives a switch to another renderer but reads as off until index 1 is
  // selected again.
  return launcher_render_thread_offered(ctx) && ctx->settings.render_thread;
}

// ---- Internal resolution ----

bool launcher_resolution_available(const LauncherContext *ctx) {
  // The other functions of this section test this first, directly or through one another, so both
  // lists are non-null and non-empty before they are indexed.
  return ctx && ctx->has_internal_resolution && ctx->resolution_labels && ctx->resolution_values &&
         ctx->resolution_count > 0;
}

int launcher_resolution_count(const LauncherContext *ctx) {
  return launcher_resolution_available(ctx) ? ctx->resolution_count : 0;
}

int launcher_resolution_index(const LauncherContext *ctx) {
  if (!launcher_resolution_available(ctx)) return -1;
  // Also -1 when the stored value is not listed; with duplicate values the first match counts.
  return find_value(ctx->resolution_values, ctx->resolution_count, ctx->settings.internal_resolution);
}

const char *launcher_resolution_label(const LauncherContext *ctx) {
  // An index of -1 goes straight to launcher_resolution_item, which turns it into an empty
  // caption.
  return launcher_resolution_item(ctx, launcher_resolution_index(ctx));
}

const char *launcher_resolution_item(const LauncherContext *ctx, int index) {
  if (!launcher_resolution_available(ctx) || index < 0 || index >= ctx->resolution_count) return "";
  return or_empty(ctx->resolution_labels[index]);
}

const char *launcher_resolution_note(const LauncherContext *ctx) {
  return launcher_resolution_available(ctx) ? ctx->resolution_note : nullptr;
}
