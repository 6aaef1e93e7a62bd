#include "services/osd.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/platform.h"
#include "services/draw.h"
#include "services/font8x8.h"
#include "services/host_log.h"
#include "services/text.h"

namespace {

constexpr int kFpsRing = 64;
constexpr int kText2xMaxChars = 64;
constexpr int kToastDefaultMs = 2000;
// A toast longer-lived than a quick confirmation carries something the player must read: a
// newer toast waits behind it until it has been up this long.
constexpr u32 kToastReadMs = 4000;
constexpr int kToastsWaiting = 4;
constexpr int kVolumeShowMs = 1500;
constexpr u32 kPanelBack = 0xFF202020;
constexpr u32 kWhite = 0xFFFFFFFF;
constexpr u32 kVolumeBack = 0xC0202020;
constexpr u32 kVolumeTrack = 0xFF505050;
constexpr u32 kVolumeTick = 0xFFC0C0C0;

u64 system_frequency() { return plat_perf_frequency(); }
u32 system_ticks_ms() {
  u64 per_ms = plat_perf_frequency() / 1000;
  return per_ms ? u32(plat_perf_counter() / per_ms) : 0;
}
constexpr OsdClock kSystemClock = {plat_perf_counter, system_frequency, system_ticks_ms};

struct Osd {
  OsdClock clock = kSystemClock;

  char status[kOsdTextMax + 1] = {};
  bool status_visible = false;

  char toast[kOsdToastMax + 1] = {};
  bool toast_active = false;
  u32 toast_expiry = 0;
  u32 toast_shown_at = 0;
  int toast_ms = 0;
  // Toasts raised while one the player must read is up, shown in turn.
  struct Waiting {
    char text[kOsdToastMax + 1];
    int ms;
  } waiting[kToastsWaiting] = {};
  int waiting_count = 0;
  // The toast broken into the lines the panel shows, made when the panel is drawn.
  char toast_lines[kOsdToastLines][kText2xMaxChars + 1] = {};
  int toast_line_count = 0;
  int fit_width = 0;  // 0: no limit but the panel's own

  bool fps_on = false;
  bool turbo_on = false;

  float fps_ring[kFpsRing] = {};
  int fps_index = 0;
  bool fps_filled = false;
  float fps_mean = 0;
  u64 fps_last_counter = 0;

  int panel_w = 0, panel_h = 0;
  bool panel_dirty = true;

  int volume_level = -1;
  bool volume_visible = false;
  u32 volume_expiry = 0;
  u32 volume[kOsdVolumeWidth * kOsdVolumeHeight] = {};
  bool volume_dirty = true;

  bool erase_pending = false;
};

Osd s_osd;
// Beside the record, so a reset makes no copy of it.
u32 s_panel[kOsdPanelMaxWidth * kOsdPanelMaxHeight];

u32 now_ms() { return s_osd.clock.ticks_ms(); }
// Wrap-safe: a timer has expired once now has reached its expiry.
bool expired(u32 expiry) { return i32(now_ms() - expiry) >= 0; }

void copy_text(char *dst, const char *src) {
  size_t n = strlen(src);
  if (n > size_t(kOsdTextMax)) n = kOsdTextMax;
  memcpy(dst, src, n);
  dst[n] = 0;
}

// The toast as the font draws it: one glyph for each character, '?' for one the font lacks, so
// a line's length in bytes is its width in glyphs.
void fold_toast(char *dst, const char *src) {
  size_t n = 0;
  for (const char *p = src; *p && n < size_t(kOsdToastMax);) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c == '\n' || (c >= 32 && c <= 126)) {
      dst[n++] = char(c);
      ++p;
    } else {
      const int length = c < 0x80 ? 1 : text_utf8_length(p);
      dst[n++] = c == '\t' ? ' ' : '?';
      p += length > 0 ? length : 1;
    }
  }
  dst[n] = 0;
}

// Characters a panel line holds: as many as fit the width the picture has room for.
int line_chars() {
  if (s_osd.fit_width <= 0) return kText2xMaxChars;
  return std::clamp((s_osd.fit_width - 8) / 16, 1, kText2xMaxChars);
}

// The toast's lines at `per_line` characters: at spaces, a long word where the line is full;
// past the last line that fits, that line ends in "...".
void break_toast(int per_line) {
  const std::string lines = text_box_lines(s_osd.toast, size_t(per_line));
  int count = 0;
  size_t at = 0;
  bool more = false;
  while (at <= lines.size()) {
    size_t end = lines.find('\n', at);
    if (end == std::string::npos) end = lines.size();
    if (count == kOsdToastLines) {
      more = true;
      break;
    }
    const size_t n = std::min(end - at, size_t(per_line));
    memcpy(s_osd.toast_lines[count], lines.data() + at, n);
    s_osd.toast_lines[count][n] = 0;
    count++;
    at = end + 1;
  }
  if (more) {
    char *last = s_osd.toast_lines[count - 1];
    size_t n = strlen(last);
    const size_t room = per_line > 3 ? size_t(per_line) - 3 : 0;
    if (n > room) n = room;
    memcpy(last + n, "...", 3);
    last[std::min(n + 3, size_t(per_line))] = 0;
  }
  s_osd.toast_line_count = count;
}

void show_toast(const char *folded, int milliseconds) {
  if (folded != s_osd.toast) snprintf(s_osd.toast, sizeof s_osd.toast, "%s", folded);
  s_osd.toast_active = true;
  s_osd.toast_ms = milliseconds;
  s_osd.toast_shown_at = now_ms();
  s_osd.toast_expiry = s_osd.toast_shown_at + u32(milliseconds);
  s_osd.erase_pending = false;
  s_osd.panel_dirty = true;
}

void remove_expired_toast() {
  if (s_osd.toast_active && expired(s_osd.toast_expiry)) {
    if (s_osd.waiting_count > 0) {
      const Osd::Waiting next = s_osd.waiting[0];
      std::copy(s_osd.waiting + 1, s_osd.waiting + s_osd.waiting_count, s_osd.waiting);
      s_osd.waiting_count--;
      show_toast(next.text, next.ms);
      // Others still wait: this one too stays up its reading time only.
      if (s_osd.waiting_count > 0 && next.ms > int(kToastReadMs))
        s_osd.toast_expiry = s_osd.toast_shown_at + kToastReadMs;
      return;
    }
    s_osd.toast_active = false;
    s_osd.toast[0] = 0;
    s_osd.erase_pending = true;
    s_osd.panel_dirty = true;
  }
}

float fps_value() {
  if (s_osd.fps_filled) return s_osd.fps_mean;
  if (s_osd.fps_index == 0) return 0;
  return s_osd.fps_mean * kFpsRing / float(s_osd.fps_index);
}

void update_status() {
  char text[80];
  int fps = int(fps_value() + 0.5f);
  if (s_osd.fps_on && s_osd.turbo_on) snprintf(text, sizeof text, "%d FPS  TURBO", fps);
  else if (s_osd.fps_on) snprintf(text, sizeof text, "%d FPS", fps);
  else if (s_osd.turbo_on) snprintf(text, sizeof text, "TURBO");
  else text[0] = 0;
  text[kOsdTextMax] = 0;
  if (strcmp(text, s_osd.status) == 0) return;
  bool was_visible = s_osd.status_visible;
  copy_text(s_osd.status, text);
  s_osd.status_visible = text[0] != 0;
  if (was_visible && !s_osd.status_visible) s_osd.erase_pending = true;
  s_osd.panel_dirty = true;
}

// One line of 18 pixels each for the status line and every toast line, 6 pixels of border.
void render_panel() {
  remove_expired_toast();
  const bool toast = s_osd.toast_active;
  const int per_line = line_chars();
  char status[kText2xMaxChars + 1] = {};
  if (s_osd.status_visible) snprintf(status, size_t(per_line) + 1, "%s", s_osd.status);
  s_osd.toast_line_count = 0;
  if (toast) break_toast(per_line);
  int chars = int(strlen(status));
  for (int i = 0; i < s_osd.toast_line_count; i++) chars = std::max(chars, int(strlen(s_osd.toast_lines[i])));
  const int rows = std::max((status[0] ? 1 : 0) + s_osd.toast_line_count, 1);
  s_osd.panel_w = std::clamp(16 * chars + 8, 1, kOsdPanelMaxWidth);
  s_osd.panel_h = std::min(6 + 18 * rows, kOsdPanelMaxHeight);
  u32 *px = s_panel;
  std::fill(px, px + s_osd.panel_w * s_osd.panel_h, kPanelBack);
  int y = 2;
  if (status[0]) {
    osd_draw_text2x(px, s_osd.panel_w, s_osd.panel_h, 2, y, status, kWhite);
    y += 9;
  }
  for (int i = 0; i < s_osd.toast_line_count; i++, y += 9)
    osd_draw_text2x(px, s_osd.panel_w, s_osd.panel_h, 2, y, s_osd.toast_lines[i], kWhite);
  s_osd.panel_dirty = false;
}

void render_volume() {
  constexpr int W = kOsdVolumeWidth, H = kOsdVolumeHeight;
  u32 *px = s_osd.volume;
  std::fill(px, px + W * H, kVolumeBack);
  overlay_fill_rect(px, W, H, 22, 4, 16, 128, kVolumeTrack);
  int q = (s_osd.volume_level * 64 + 50) / 100;
  overlay_fill_rect(px, W, H, 22, 132 - 2 * q, 16, 2 * q, kWhite);
  for (int row : {36, 68, 100}) {
    overlay_fill_rect(px, W, H, 20, row, 2, 2, kVolumeTick);
    overlay_fill_rect(px, W, H, 38, row, 2, 2, kVolumeTick);
  }
  char text[8];
  int len = snprintf(text, sizeof text, "%d%%", s_osd.volume_level);
  osd_draw_text2x(px, W, H, (30 - 8 * len) / 2, 69, text, kWhite);
  s_osd.volume_dirty = false;
}

void clear_fps_stats() {
  std::fill(s_osd.fps_ring, s_osd.fps_ring + kFpsRing, 0.0f);
  s_osd.fps_index = 0;
  s_osd.fps_filled = false;
  s_osd.fps_mean = 0;
  s_osd.fps_last_counter = 0;
}

void none(const u32 **pixels, int *width, int *height) {
  if (pixels) *pixels = nullptr;
  if (width) *width = 0;
  if (height) *height = 0;
}

// "Slot %d saved", "Slot %d loaded", "Slot %d empty".
void toast_slot(int n, const char *what) {
  char text[40];
  snprintf(text, sizeof text, "Slot %d %s", n, what);
  osd_toast(text, kToastDefaultMs);
}

}  // namespace

void osd_draw_text2x(u32 *pixels, int width, int height, int x, int y, const char *text, u32 colour) {
  if (!pixels || !text) return;
  for (int i = 0; i < kText2xMaxChars && text[i]; i++) {
    const u8 *glyph = font8x8_glyph(static_cast<unsigned char>(text[i]));
    for (int j = 0; j < 8; j++)
      for (int k = 0; k < 8; k++)
        if (glyph[j] & (1u << k))
          overlay_fill_rect(pixels, width, height, 2 * x + 16 * i + 2 * k, 2 * y + 2 * j, 2, 2, colour);
  }
}

int osd_image(const u32 **pixels, int *width, int *height) {
  remove_expired_toast();
  if (!s_osd.status_visible && !s_osd.toast_active) {
    none(pixels, width, height);
    return 0;
  }
  if (s_osd.panel_dirty) render_panel();
  if (pixels) *pixels = s_panel;
  if (width) *width = s_osd.panel_w;
  if (height) *height = s_osd.panel_h;
  return 1;
}

int osd_volume_image(const u32 **pixels, int *width, int *height) {
  if (s_osd.volume_visible && expired(s_osd.volume_expiry)) {
    s_osd.volume_visible = false;
    s_osd.erase_pending = true;
  }
  if (!s_osd.volume_visible) {
    none(pixels, width, height);
    return 0;
  }
  if (s_osd.volume_dirty) render_volume();
  if (pixels) *pixels = s_osd.volume;
  if (width) *width = kOsdVolumeWidth;
  if (height) *height = kOsdVolumeHeight;
  return 1;
}

void osd_toast(const char *text, int milliseconds) {
  if (!text || !*text) return;
  host_log_whole("on screen", text);
  if (milliseconds < 1) milliseconds = kToastDefaultMs;
  char folded[kOsdToastMax + 1];
  fold_toast(folded, text);
  remove_expired_toast();
  // The same words again only keep them up longer.
  if (s_osd.toast_active && strcmp(folded, s_osd.toast) == 0) {
    show_toast(s_osd.toast, std::max(milliseconds, s_osd.toast_ms));
    return;
  }
  for (int i = 0; i < s_osd.waiting_count; i++)
    if (strcmp(folded, s_osd.waiting[i].text) == 0) return;
  // A quick confirmation gives way at once; a message to read stays up its while first.
  const bool must_read = s_osd.toast_active && s_osd.toast_ms > kToastDefaultMs &&
                         u32(now_ms() - s_osd.toast_shown_at) < kToastReadMs;
  if (!must_read) {
    show_toast(folded, milliseconds);
    return;
  }
  // When every place is taken the newest takes the last one.
  const int at = std::min(s_osd.waiting_count, kToastsWaiting - 1);
  snprintf(s_osd.waiting[at].text, sizeof s_osd.waiting[at].text, "%s", folded);
  s_osd.waiting[at].ms = milliseconds;
  s_osd.waiting_count = at + 1;
  // The one up now is cut to its reading time, so the others are not kept waiting long.
  const u32 read_until = s_osd.toast_shown_at + kToastReadMs;
  if (i32(s_osd.toast_expiry - read_until) > 0) s_osd.toast_expiry = read_until;
}

void osd_toast_withdraw(const char *text) {
  if (!text || !*text) return;
  char folded[kOsdToastMax + 1];
  fold_toast(folded, text);
  for (int i = 0; i < s_osd.waiting_count;) {
    if (strcmp(folded, s_osd.waiting[i].text) == 0) {
      std::copy(s_osd.waiting + i + 1, s_osd.waiting + s_osd.waiting_count, s_osd.waiting + i);
      s_osd.waiting_count--;
    } else {
      i++;
    }
  }
  if (!s_osd.toast_active || strcmp(folded, s_osd.toast) != 0) return;
  // Its time is up now: the next one waiting shows, or the panel clears.
  s_osd.toast_expiry = now_ms();
  remove_expired_toast();
}

void osd_set_fit_width(int pixels) {
  if (pixels < 0) pixels = 0;
  if (pixels == s_osd.fit_width) return;
  s_osd.fit_width = pixels;
  s_osd.panel_dirty = true;
}

void osd_toast_slot_saved(int n) { toast_slot(n, "saved"); }
void osd_toast_slot_loaded(int n) { toast_slot(n, "loaded"); }
void osd_toast_slot_empty(int n) { toast_slot(n, "empty"); }

void osd_set_fps(int on) {
  bool want = on != 0;
  if (want == s_osd.fps_on) return;
  s_osd.fps_on = want;
  if (want) clear_fps_stats();
  update_status();
}

void osd_toggle_fps() { osd_set_fps(!s_osd.fps_on); }

void osd_set_turbo(int on) {
  bool want = on != 0;
  if (want == s_osd.turbo_on) return;
  s_osd.turbo_on = want;
  update_status();
}

void osd_fps_tick() {
  u64 counter = s_osd.clock.counter();
  u64 frequency = s_osd.clock.frequency();
  u64 last = s_osd.fps_last_counter;
  if (last != 0 && frequency != 0 && counter != last) {
    float sample = float(frequency) / float(counter - last);
    s_osd.fps_mean += (sample - s_osd.fps_ring[s_osd.fps_index]) / kFpsRing;
    s_osd.fps_ring[s_osd.fps_index] = sample;
    s_osd.fps_index = (s_osd.fps_index + 1) % kFpsRing;
    if (s_osd.fps_index == 0) s_osd.fps_filled = true;
    if (s_osd.fps_on) update_status();
  }
  s_osd.fps_last_counter = counter;
}

void osd_volume_show(int level) {
  level = std::clamp(level, 0, 100);
  if (level != s_osd.volume_level) {
    s_osd.volume_level = level;
    s_osd.volume_dirty = true;
  }
  s_osd.volume_visible = true;
  s_osd.volume_expiry = now_ms() + kVolumeShowMs;
}

int osd_erase_pending() { return s_osd.erase_pending ? 1 : 0; }
void osd_ack_erase() { s_osd.erase_pending = false; }

const char *osd_status_line() { return s_osd.status; }

void osd_set_clock(const OsdClock *clock) { s_osd.clock = clock ? *clock : kSystemClock; }

void osd_reset_for_tests() { s_osd = Osd(); }
