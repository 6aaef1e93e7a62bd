/*
 * Runs a menu over the save-state slots and paints it into its own pixel canvas, with a small
 * picture for each slot. Its state sits in one static object, g_br: input changes the selection,
 * the status or the open flag and marks the canvas dirty, and state_browser_image redraws only
 * then. While the menu is closed, the host's frames are shrunk into `current`, which a save writes
 * beside the slot file. Opening and input find new presses by comparing the pad word with the same
 * stored previous one. After a close, state_browser_filter_held masks the buttons still down until
 * each is released.
 */
#include "services/state_browser.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/file_time.h"
#include "platform/platform.h"
#include "runtime/base/le_bytes.h"
#include "services/draw.h"
#include "services/osd.h"
#include "services/savestate.h"

namespace {

constexpr int kThumbPixels = kThumbW * kThumbH;
// The most pixels a screenshot source may deliver, for example 512 x 512; a larger picture is not
// used for the thumbnail.
constexpr int kShotPixels = 262144;
constexpr int kStatusMax = 47;
// A held direction repeats first after 350 ms, then at most once every 90 ms.
constexpr u32 kRepeatDelayMs = 350;
constexpr u32 kRepeatEveryMs = 90;
constexpr int kToastMs = 2000;
// A failure's reason is read, not glanced at.
constexpr int kFailureToastMs = 5000;

// The pixel buffers come to about 2.7 MB (the 13 thumbnails alone take 745,472 bytes), so an
// instance belongs in static storage, not on a stack.
struct Browser {
  int open = 0;
  int selected = 0;
  char status[kStatusMax + 1] = {};
  int dirty = 1;
  int thumbs_loaded = 0;
  u32 thumbs[kBrowserSlots][kThumbPixels];
  // Nonzero when thumbs[s] holds a whole picture. A refused read can leave part of a file there,
  // so test this before drawing.
  u32 thumb_valid[kBrowserSlots] = {};
  u32 current[kThumbPixels];
  // 0 until a first picture was grabbed; until then a save writes no thumbnail.
  int current_valid = 0;
  u32 pad = 0;  // previous pad word, shared by try_open and input
  // 1 while down is held, -1 for up, 0 for neither.
  int repeat_dir = 0;
  u32 repeat_at = 0;
  // Buttons down at the last close that have not been released since.
  u32 held = 0;
  StateBrowserScreenshotSource source = nullptr;
  u32 shot[kShotPixels];
  u32 canvas[kBrowserW * kBrowserH];
};

Browser g_br;

// Marks the canvas dirty even for an empty text, which is how a move of the selection gets
// redrawn.
void set_status(const char *text) {
  snprintf(g_br.status, sizeof g_br.status, "%s", text);
  g_br.dirty = 1;
}

// Path of a slot's file, or false when the slot is out of range or the path does not fit.
bool slot_path(int slot, char *out, size_t capacity) {
  return slot >= 0 && slot < kBrowserSlots && state_slot_path(slot, out, capacity);
}

// snprintf returns the length it wanted, so a result of `capacity` or more means a cut path, which
// must not be used. The callers' 300 bytes suffice: at most 255 for the slot's path and 6 for the
// suffix.
bool thumb_path(int slot, char *out, size_t capacity) {
  char base[256];
  if (!slot_path(slot, base, sizeof base)) return false;
  return snprintf(out, capacity, "%s.thumb", base) < int(capacity);
}

// Forgetting the loaded thumbnails makes the next draw read them again, which picks up files
// changed while the menu was closed. The selection stays where it was.
void open_browser() {
  g_br.open = 1;
  g_br.status[0] = 0;
  g_br.thumbs_loaded = 0;
  g_br.repeat_dir = 0;
  g_br.dirty = 1;
}

}  // namespace

// Builds the whole file on the stack (57,356 bytes) and hands it over in one call. The pixels go
// through le_put32, so the file is the same whatever the host's byte order.
bool state_thumb_write(const char *path, const u32 *pixels) {
  u8 bytes[12 + kThumbPixels * 4];
  memcpy(bytes, "STHB", 4);
  le_put32(bytes + 4, kThumbW);
  le_put32(bytes + 8, kThumbH);
  for (int i = 0; i < kThumbPixels; i++) le_put32(bytes + 12 + 4 * i, pixels[i]);
  return plat_write_file(path, bytes, sizeof bytes);
}

bool state_thumb_read(const char *path, u32 *pixels) {
  PlatReadError why;
  FILE *f = plat_open_read(path, &why);
  if (!f) {
    // A slot without a picture is normal, so a missing file stays out of the log.
    if (why != kPlatReadMissing) fprintf(stderr, "[state_browser] %s: %s\n", path, plat_read_error_text(why));
    return false;
  }
  u8 head[12];
  const size_t body = size_t(kThumbPixels) * 4;
  // The header is checked before anything is read into `pixels`, so a foreign file leaves them
  // untouched; only a short body leaves them partly filled.
  const bool ok = fread(head, 1, sizeof head, f) == sizeof head && memcmp(head, "STHB", 4) == 0 &&
                  le_get32(head + 4) == kThumbW && le_get32(head + 8) == kThumbH && fread(pixels, 1, body, f) == body;
  fclose(f);
  if (!ok) return false;
  // The file is little-endian; opaque whatever it says, so the picture draws as a plain copy.
  u8 *bytes = reinterpret_cast<u8 *>(pixels);
  // Converting in place works because the four bytes of pixel i are read before that same pixel is
  // written.
  for (int i = 0; i < kThumbPixels; i++) pixels[i] = le_get32(bytes + 4 * i) | 0xFF000000u;
  return true;
}

// The word is stored even when nothing opens, so a chord kept down counts once: 0x800 followed by
// 0x804 opens, another 0x804 does not.
int state_browser_try_open(u32 pad) {
  const u32 previous = g_br.pad;
  g_br.pad = pad;
  if (g_br.open || (pad & kBrowserChord) != kBrowserChord || (previous & kBrowserChord) == kBrowserChord) return 0;
  open_browser();
  return 1;
}

int state_browser_is_open() { return g_br.open; }

void state_browser_input(u32 pad, u32 now_ms) {
  const u32 previous = g_br.pad;
  g_br.pad = pad;
  if (!g_br.open) return;
  // Only buttons that were up in the previous word count as pressed, so holding A or X does not
  // load or save again on each frame.
  const u32 pressed = pad & ~previous;
  const bool chord_held = (pad & kBrowserChord) == kBrowserChord;
  // The chord closes the menu only when one of its buttons is newly pressed; otherwise the press
  // that opened the menu would close it on the next word.
  if ((chord_held && (pressed & kBrowserChord)) || (pressed & kBrowserPadB)) {
    state_browser_close();
  } else if (pressed & kBrowserPadA) {
    state_browser_activate(0);
  } else if (pressed & kBrowserPadX) {
    state_browser_activate(1);
  } else if (pad & (kBrowserPadDown | kBrowserPadUp)) {
    const int dir = (pad & kBrowserPadDown) ? 1 : -1;
    // A new direction steps at once and starts the longer delay. With both directions held, down
    // wins.
    if (dir != g_br.repeat_dir) {
      g_br.repeat_dir = dir;
      g_br.repeat_at = now_ms + kRepeatDelayMs;
      state_browser_move(dir);
    } else if (i32(now_ms - g_br.repeat_at) >= 0) {
      // The signed difference survives the wrap of the tick count: now 5 against a due time of
      // 0xFFFFFFF0 gives 21, so the step is due.
      state_browser_move(dir);
      // Counted from now rather than from the due time, so a late frame gives one step and not a
      // burst.
      g_br.repeat_at = now_ms + kRepeatEveryMs;
    }
  } else {
    // Without this, a quick second press of the same direction would wait for the repeat time
    // instead of moving at once.
    g_br.repeat_dir = 0;
  }
}

void state_browser_key(int key, int repeat) {
  if (!g_br.open || repeat) return;
  int slot = -1;
  if (key == 27 || key == 8) {
    state_browser_close();
    return;
  }
  // These keys only select a slot; loading or saving it takes a separate state_browser_activate.
  if (key >= '1' && key <= '9') slot = key - '1';
  else if (key == '0') slot = 9;
  else if (key == '-') slot = 10;
  else if (key == '=') slot = 11;
  else if (key == 'q') slot = kBrowserQuickSlot;
  if (slot < 0) return;
  g_br.selected = slot;
  set_status("");
}

u32 state_browser_close() {
  g_br.status[0] = 0;
  g_br.open = 0;
  g_br.repeat_dir = 0;
  // Takes the last pad word that try_open or input recorded, so the current word must go to one of
  // them before the close.
  g_br.held = g_br.pad;
  g_br.dirty = 1;
  return g_br.held;
}

// Call it with every pad word after a close. With 0x100 held, 0x110 gives 0x010; once a word
// arrives without 0x100 the mask is empty, and the next 0x100 passes.
u32 state_browser_filter_held(u32 pad) {
  const u32 out = pad & ~g_br.held;
  g_br.held &= pad;
  return out;
}

void state_browser_grab_thumb(const u32 *pixels, int width, int height) {
  // Strides are in bytes, and the source rows must be packed without padding.
  overlay_blit_scaled(g_br.current, kThumbW * 4, kThumbW, kThumbH, pixels, width * 4, width, height);
  for (u32 &p : g_br.current) p |= 0xFF000000u;
  g_br.current_valid = 1;
}

void state_browser_set_frame(const u32 *pixels, int width, int height) {
  // Frames that arrive while the menu is open are dropped, so a save from the menu keeps the last
  // picture from before it opened.
  if (g_br.open || !pixels || width <= 0 || height <= 0) return;
  state_browser_grab_thumb(pixels, width, height);
}

void state_browser_set_screenshot_source(StateBrowserScreenshotSource source) { g_br.source = source; }

int state_browser_image(const u32 **pixels, int *width, int *height) {
  if (!g_br.open) {
    *pixels = nullptr;
    *width = *height = 0;
    return 0;
  }
  // The caller gets a pointer into the static canvas: it must not free it, and a later redraw
  // changes the pixels behind it.
  if (g_br.dirty) state_browser_draw();
  *pixels = g_br.canvas;
  *width = kBrowserW;
  *height = kBrowserH;
  return 1;
}

bool state_slot_exists(int slot) {
  char path[256];
  return slot_path(slot, path, sizeof path) && plat_regular_file_size(path) > 0;
}

int state_browser_save_slot(int slot) {
  char path[256];
  save_dirs_create();
  // The picture is touched only after the state was written, so a failed save leaves the slot's
  // thumbnail alone. A failed thumbnail does not make the save count as failed.
  if (!slot_path(slot, path, sizeof path) || !state_write_file(path)) return 0;
  state_browser_save_thumb(slot);
  return 1;
}

void state_browser_save_thumb(int slot) {
  if (g_br.source) {
    int w = 0, h = 0;
    // The product is taken in 64 bits because 65536 x 65536 would overflow an int. When the source
    // gives nothing usable, the last frame in `current` serves instead.
    if (g_br.source(g_br.shot, kShotPixels, &w, &h) && w > 0 && h > 0 && i64(w) * h <= kShotPixels)
      state_browser_grab_thumb(g_br.shot, w, h);
  }
  // Before the first picture there is none to show: the slot keeps its old one, the best
  // picture there is. A fresh picture that cannot be written takes the old one with it, so an
  // older state's picture never stands beside a new one the game has drawn.
  char tpath[300];
  if (g_br.current_valid && thumb_path(slot, tpath, sizeof tpath) && !state_thumb_write(tpath, g_br.current))
    plat_remove_file(tpath);
  // Reads the slots' pictures back from disk, so the menu shows what the files really hold.
  state_browser_load_thumbs();
  g_br.dirty = 1;
}

// The selection wraps at both ends: from 12 one step down gives 0, from 0 one step up gives 12.
void state_browser_move(int delta) {
  int s = g_br.selected + delta;
  while (s < 0) s += kBrowserSlots;
  while (s >= kBrowserSlots) s -= kBrowserSlots;
  g_br.selected = s;
  set_status("");
}

void state_slot_toast(int slot, bool save, bool ok) {
  const bool quick = slot == kStateQuickSlot;
  if (ok) {
    if (quick) osd_toast(save ? "Quick state saved" : "Quick state loaded", kToastMs);
    else if (save) osd_toast_slot_saved(slot + 1);
    else osd_toast_slot_loaded(slot + 1);
    return;
  }
  char subject[24];
  if (quick) snprintf(subject, sizeof subject, "Quick slot");
  else snprintf(subject, sizeof subject, "Slot %d", slot + 1);
  // Runs before the test for an empty slot, so the failure is reported through it even when the
  // shorter toast replaces its words.
  const std::string said = state_failure_say(subject, save);
  if (!save && state_failure_empty()) {
    if (quick) osd_toast("Quick slot is empty", kToastMs);
    else osd_toast_slot_empty(slot + 1);
    return;
  }
  osd_toast(said.c_str(), kFailureToastMs);
}

namespace {

// The status line of an action on slot s: the quick slot's own text, else the slot's number
// between `prefix` and `suffix`.
void report(int s, const char *quick_text, const char *prefix, const char *suffix) {
  if (s == kBrowserQuickSlot) {
    set_status(quick_text);
    return;
  }
  char text[kStatusMax + 1];
  // Slots count from 0 inside and from 1 on screen: slot 4 gives "LOAD FAILED: SLOT 05".
  snprintf(text, sizeof text, "%s%02d%s", prefix, s + 1, suffix);
  set_status(text);
}

}  // namespace

// A save leaves the menu open with its result in the status line. A load closes it only on
// success, so the reason for a failure can still be read.
void state_browser_activate(int save) {
  const int s = g_br.selected;
  if (save) {
    const bool ok = state_browser_save_slot(s);
    if (ok) report(s, "QUICK STATE SAVED", "SAVED SLOT ", "");
    else report(s, "QUICK SAVE FAILED", "SAVE FAILED: SLOT ", "");
    state_slot_toast(s, true, ok);
    return;
  }
  char path[256];
  // A file of 0 bytes is as empty as none; a folder or a pipe in a slot's place is no empty
  // slot: the load says what stands there.
  const bool ok = slot_path(s, path, sizeof path) && state_load_file(path);
  if (ok) {
    state_slot_toast(s, false, true);
    state_browser_close();
    return;
  }
  if (state_failure_empty()) report(s, "QUICK SLOT IS EMPTY", "SLOT ", " IS EMPTY");
  else report(s, "QUICK LOAD FAILED", "LOAD FAILED: SLOT ", "");
  state_slot_toast(s, false, false);
}

// Opens up to 13 files of 57,356 bytes, so it runs once per opening and after a save, not on every
// redraw.
void state_browser_load_thumbs() {
  for (int s = 0; s < kBrowserSlots; s++) {
    char path[300];
    g_br.thumb_valid[s] = thumb_path(s, path, sizeof path) && state_thumb_read(path, g_br.thumbs[s]);
  }
  g_br.thumbs_loaded = 1;
}

// Repaints the whole canvas from back to front, so the order of the calls decides what lies on
// top.
void state_browser_draw() {
  u32 *px = g_br.canvas;
  const int W = kBrowserW, H = kBrowserH;
  overlay_fill_rect(px, W, H, 0, 0, W, H, 0xFF0F1118u);
  overlay_fill_rect(px, W, H, 0, 0, 512, 40, 0xFF171B25u);
  overlay_draw_text(px, W, H, 20, 12, "SAVE STATES", 0xFFFFD24Du, 2);
  overlay_draw_text(px, W, H, 384, 16, "SELECT+R MENU", 0xFFB8BDC8u, 1);
  if (!g_br.thumbs_loaded) state_browser_load_thumbs();

  // Three rows are visible, with the selection in the middle except at the ends: selected 0 starts
  // at 0, 5 at 4 (shown as "05-07 / 13"), 12 at 10. The limit 10 is kBrowserSlots - 3 and must
  // follow that count.
  int first = g_br.selected - 1;
  if (first < 0) first = 0;
  if (first > 10) first = 10;
  char text[64];
  snprintf(text, sizeof text, "%02d-%02d / %02d", first + 1, first + 3, kBrowserSlots);
  overlay_draw_text(px, W, H, 20, 42, text, 0xFF7F8796u, 1);

  for (int j = first; j < first + 3; j++) {
    // Rows are 112 pixels apart; the third box ends at 276 + 106 = 382, just above the footer at
    // 388.
    const int o = 112 * (j - first);
    const bool sel = j == g_br.selected;
    overlay_fill_rect(px, W, H, 20, 52 + o, 472, 106, sel ? 0xFF2B2830u : 0xFF191D27u);
    overlay_draw_rect(px, W, H, 20, 52 + o, 472, 106, sel ? 0xFFFFD24Du : 0xFF303746u);
    if (j == kBrowserQuickSlot)
      snprintf(text, sizeof text, "QUICK");
    else
      snprintf(text, sizeof text, "SLOT %02d", j + 1);
    overlay_draw_text(px, W, H, 32, 66 + o, text, sel ? 0xFFFFD24Du : 0xFFE2E5EBu, 1);

    const bool exists = state_slot_exists(j);
    if (g_br.thumb_valid[j]) {
      // The target starts inside the canvas at (108, 55 + o), but its stride remains the full
      // canvas width.
      overlay_blit_scaled(px + (55 + o) * W + 108, W * 4, 116, 100, g_br.thumbs[j], kThumbW * 4, kThumbW, kThumbH);
    } else {
      overlay_fill_rect(px, W, H, 108, 55 + o, 116, 100, 0xFF242A35u);
      if (exists)
        overlay_draw_text(px, W, H, 142, 98 + o, "SAVED", 0xFF9AA3B2u, 1);
      else
        overlay_draw_text(px, W, H, 142, 98 + o, "NEW", 0xFF707887u, 1);
    }
    overlay_draw_rect(px, W, H, 108, 55 + o, 116, 100, 0xFF3A4352u);

    // This text stays unless every check below succeeds; `when` is read only after plat_local_time
    // has filled it.
    snprintf(text, sizeof text, "NEW SLOT");
    char path[256];
    long long mtime = 0;
    struct tm when;
    if (exists && slot_path(j, path, sizeof path) && plat_file_mtime(path, &mtime) && plat_local_time(mtime, &when))
      strftime(text, sizeof text, "%Y-%m-%d %H:%M", &when);
    overlay_draw_text(px, W, H, 242, 94 + o, text, sel ? 0xFFFFFFFFu : 0xFFB2B8C2u, 1);
    if (sel) overlay_draw_text(px, W, H, 420, 136 + o, "SELECT", 0xFFFFD24Du, 1);
  }

  overlay_fill_rect(px, W, H, 0, 388, 512, 60, 0xFF171B25u);
  overlay_draw_badge(px, W, H, 20, 398, 'A', 0xFF6BE06Bu);
  overlay_draw_text(px, W, H, 44, 402, "LOAD", 0xFFE2E5EBu, 1);
  overlay_draw_badge(px, W, H, 116, 398, 'X', 0xFF5FA8FFu);
  overlay_draw_text(px, W, H, 140, 402, "SAVE", 0xFFE2E5EBu, 1);
  overlay_draw_badge(px, W, H, 212, 398, 'B', 0xFFFF6B6Bu);
  overlay_draw_text(px, W, H, 236, 402, "BACK", 0xFFE2E5EBu, 1);
  overlay_draw_text(px, W, H, 316, 402, "UP DOWN SLOT", 0xFF7F8796u, 1);
  overlay_draw_text(px, W, H, 20, 422, "KEYS: ARROWS SLOT  X LOAD  S SAVE  ESC BACK  Q QUICK", 0xFFB8BDC8u, 1);
  if (g_br.status[0]) overlay_draw_text(px, W, H, 20, 436, g_br.status, 0xFFFFD24Du, 1);
  // Cleared last, so state_browser_image hands out this canvas unchanged until something marks it
  // dirty again.
  g_br.dirty = 0;
}

int state_browser_selected() { return g_br.selected; }
const char *state_browser_status() { return g_br.status; }
int state_browser_thumb_valid(int slot) { return slot >= 0 && slot < kBrowserSlots ? int(g_br.thumb_valid[slot]) : 0; }

// The pixel buffers keep their contents; the cleared valid flags and the dirty mark keep them from
// being used.
void state_browser_reset_for_tests() {
  g_br.open = 0;
  g_br.selected = 0;
  g_br.status[0] = 0;
  g_br.dirty = 1;
  g_br.thumbs_loaded = 0;
  memset(g_br.thumb_valid, 0, sizeof g_br.thumb_valid);
  g_br.current_valid = 0;
  g_br.pad = 0;
  g_br.repeat_dir = 0;
  g_br.repeat_at = 0;
  g_br.held = 0;
  g_br.source = nullptr;
}
