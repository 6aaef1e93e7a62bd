// The on-screen display: a text panel with the status line (frames per second, turbo) and a
// timed message (toast), and a volume bar shown for a moment after the volume changes. The host
// blends both images over every presented frame. Main thread only.
#pragma once

#include "runtime/base/types.h"

constexpr int kOsdTextMax = 63;
// A toast is kept whole up to this many bytes and shown on up to kOsdToastLines lines.
constexpr int kOsdToastMax = 511;
constexpr int kOsdToastLines = 8;
constexpr int kOsdPanelMaxWidth = 1032;
// The status line and eight toast lines, 18 pixels each, with 6 pixels of border.
constexpr int kOsdPanelMaxHeight = 6 + 18 * (1 + kOsdToastLines);
constexpr int kOsdVolumeWidth = 60;
constexpr int kOsdVolumeHeight = 160;

// The text panel (rows packed at its width) when a status line or an unexpired toast exists:
// returns 1. Otherwise stores null, 0, 0 and returns 0. An expired toast is removed here.
int osd_image(const u32 **pixels, int *width, int *height);
// The 60 x 160 volume image while it is shown: returns 1; otherwise null, 0, 0 and 0.
int osd_volume_image(const u32 **pixels, int *width, int *height);

// Shows `text` (null or empty is ignored) for `milliseconds`, or 2,000 when the value is below 1,
// and writes it whole to the log once ("on screen: <text>"). A new toast replaces the old one at
// once, unless the one up is a message to read (up longer than 2,000 ms) and has been shown less
// than 4 s: then the new one waits its turn (up to four wait; the one up is cut to those 4 s), so
// messages raised together at a start are each seen. The same words again only keep them up. The
// text is broken into lines that fit the panel's width (at spaces, a word longer than
// a line where the line is full), up to 8 lines; a character the font lacks shows as one '?'.
void osd_toast(const char *text, int milliseconds);
// Takes the toast with exactly these words away, up or waiting: what it said no longer holds.
void osd_toast_withdraw(const char *text);
void osd_toast_slot_saved(int n);
void osd_toast_slot_loaded(int n);
void osd_toast_slot_empty(int n);

// The widest text panel, in its own pixels, that the picture it is drawn over has room for;
// 0 (the start) for no limit but the panel's own 64 characters. The host sets it before it asks
// for the panel; a change redraws the panel.
void osd_set_fit_width(int pixels);

// Switching FPS display on clears the statistics; calls that change nothing do nothing.
void osd_set_fps(int on);
void osd_toggle_fps();
void osd_set_turbo(int on);
// One sample per guest frame, from the performance counter.
void osd_fps_tick();

// Shows the volume bar for 1.5 s at `level`, clamped to 0..100.
void osd_volume_show(int level);

// Set when a toast expired, the status line emptied or the volume bar went away, so the host
// knows the area it drew last needs repainting; the host acknowledges after each frame.
int osd_erase_pending();
void osd_ack_erase();

// The current status line ("60 FPS", "TURBO", "" ...).
const char *osd_status_line();

// Text at twice the font size, positions in half-pixels: bit k of row j of character i fills the
// 2 x 2 block at (2x + 16i + 2k, 2y + 2j). At most 64 characters; codes outside 32..126 draw '?'.
void osd_draw_text2x(u32 *pixels, int width, int height, int x, int y, const char *text, u32 colour);

// The clocks the display reads: the performance counter with its frequency, and a millisecond
// tick count for the timers. Null restores the system clocks.
struct OsdClock {
  u64 (*counter)();
  u64 (*frequency)();
  u32 (*ticks_ms)();
};
void osd_set_clock(const OsdClock *clock);

// Back to the state at process start (and the system clocks). Tests only.
void osd_reset_for_tests();
