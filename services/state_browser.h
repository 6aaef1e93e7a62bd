// The in-game save-state browser: the SELECT+R menu over the twelve numbered slots and the
// quick slot, its pad and key handling with repeat, saving and loading with status lines and
// toasts, the ".thumb" picture beside each slot file, and its 512 x 448 canvas.
#pragma once

#include "runtime/base/types.h"

constexpr int kBrowserW = 512;
constexpr int kBrowserH = 448;
constexpr int kBrowserSlots = 13;  // 0..11 numbered, 12 the quick slot
constexpr int kBrowserQuickSlot = 12;
constexpr int kThumbW = 128;
constexpr int kThumbH = 112;
constexpr u64 kThumbFileBytes = 12 + u64(kThumbW) * kThumbH * 4;  // 57,356

// Pad bits the browser reads (one player's 12-bit pad word).
constexpr u32 kBrowserPadB = 0x001, kBrowserPadSelect = 0x004, kBrowserPadUp = 0x010, kBrowserPadDown = 0x020,
              kBrowserPadA = 0x100, kBrowserPadX = 0x200, kBrowserPadR = 0x800;
constexpr u32 kBrowserChord = kBrowserPadSelect | kBrowserPadR;

// Once per frame with the pad word (or with kBrowserChord for the menu hotkey): 1 when this
// word newly completes SELECT+R and the browser opened.
int state_browser_try_open(u32 pad);
int state_browser_is_open();
// While open: the pad word and the SDL millisecond tick count.
void state_browser_input(u32 pad, u32 now_ms);
// While open: a key code (ASCII for the keys used) and whether it is an auto-repeat event.
void state_browser_key(int key, int repeat);
// Closes the browser; returns the pad buttons held at that moment.
u32 state_browser_close();
// After closing: the pad word without the buttons held since, each released once first.
u32 state_browser_filter_held(u32 pad);

// Per-frame picture while closed, the source of the next saved thumbnail.
void state_browser_set_frame(const u32 *pixels, int width, int height);
// The host's last output picture (packed ARGB rows): copies it into `pixels` when `capacity`
// pixels suffice, stores its size and returns non-zero.
typedef int (*StateBrowserScreenshotSource)(u32 *pixels, int capacity, int *width, int *height);
void state_browser_set_screenshot_source(StateBrowserScreenshotSource source);

// Closed: null, 0, 0 and 0. Open: the canvas (redrawn when something changed), 512, 448, 1.
int state_browser_image(const u32 **pixels, int *width, int *height);

// Writes the slot file and, with a current thumbnail, its ".thumb"; 1 when the slot was written.
int state_browser_save_slot(int slot);
// After a slot was saved elsewhere (the hotkeys, the autosave): its ".thumb" from the same
// picture a browser save takes; without a picture the slot's old one goes.
void state_browser_save_thumb(int slot);
// The slot file exists and holds at least one byte.
bool state_slot_exists(int slot);
// The toast after a slot was saved or loaded (`ok`) or was not, as the browser and the hotkeys
// both show it: "Slot 1 saved", "Quick state loaded", "Slot 5 empty", "Quick slot is empty",
// and for any other failure the words of its reason ("Slot 3 save failed: no space left on the
// disk"), whose whole line goes to the log.
void state_slot_toast(int slot, bool save, bool ok);

// The menu's steps, for the host's own keys and for tests.
void state_browser_move(int delta);
void state_browser_activate(int save);
void state_browser_load_thumbs();
void state_browser_grab_thumb(const u32 *pixels, int width, int height);
void state_browser_draw();

// ".thumb" files: the slot's path with ".thumb" appended; "STHB", width 128, height 112, then
// the pixels. thumb_write replaces the file through a temporary, so a failed write leaves the
// old one whole. thumb_read accepts only that exact header and all the pixels (which it makes
// opaque); after a refusal `pixels` may hold part of the file.
bool state_thumb_write(const char *path, const u32 *pixels);
bool state_thumb_read(const char *path, u32 *pixels);

// What the menu shows, for tests.
int state_browser_selected();
const char *state_browser_status();
int state_browser_thumb_valid(int slot);

// Closes the browser and clears every field back to its start. Tests only.
void state_browser_reset_for_tests();
