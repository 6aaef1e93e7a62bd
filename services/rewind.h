// The rewind ring: a save-state image every few guest frames, each with a 128 x 112
// thumbnail, kept in a ring of lazily allocated slots; the filmstrip overlay that scrubs
// through it, and committing to (or cancelling back from) an older moment.
#pragma once

#include "runtime/base/types.h"

constexpr int kRewindThumbW = 128;
constexpr int kRewindThumbH = 112;
constexpr int kFilmstripW = 512;
constexpr int kFilmstripH = 176;

struct RewindSlot {
  u8 *buffer;      // one save-state image, null until the head first reaches this slot
  u64 used;        // bytes of the image
  u64 capacity;    // bytes of buffer
  u32 thumbnail[kRewindThumbW * kRewindThumbH];  // ARGB, alpha 0xFF, rows top to bottom
  u32 thumbnail_valid;
  u32 valid;       // buffer holds a complete image
};

// The [Rewind] settings of config.ini; used by the next snes_rewind_init. A depth or an
// interval of 0 or below leaves the stored value.
void snes_rewind_configure(int enabled, int depth, int interval);
// Builds the ring once (until freed), from the configuration and DROVANE_REWIND,
// DROVANE_REWIND_DEPTH and DROVANE_REWIND_INTERVAL, and prints the ring's size on stderr.
void snes_rewind_init();
// Frees every slot and the ring; the next snes_rewind_init starts empty and reads the
// configuration again.
void snes_rewind_free();

// Per-frame calls, in this order, after each real guest frame:
//   snes_rewind_set_frame(picture, width, height);   // the picture of that frame
//   snes_rewind_capture();
// "Real" matters with run-ahead: call them after runahead_frame has returned (its rollback
// has put the machine back on the real frame), never from the run-ahead present callback,
// which runs while the machine stands on a speculative frame. Without run-ahead, call them
// after snes_run_frame. The picture given with run-ahead on may be the one shown (a few
// frames ahead); only the thumbnail sees that, the image is always the real frame's.
void snes_rewind_set_frame(const u32 *pixels, int width, int height);
void snes_rewind_capture();

// Once per main-loop pass, in place of freeing and rebuilding the ring by hand: restarts the
// ring after a console reset (`reset` true) or after a state load made anywhere but by
// snes_rewind_commit. A commit is a state load too (it counts in g_state_generation, so the
// host still flushes its audio), but the history before the committed point stays and the
// ring goes on from there.
void snes_rewind_note_machine_change(bool reset);

// The filmstrip's modal loop. enter: 1 and rewind mode with the cursor on the newest snapshot
// when rewind is on and holds at least 2 snapshots, else 0. step: one snapshot older for a
// negative direction, else one newer. commit: loads the snapshot under the cursor and drops
// the newer ones. cancel: leaves without loading.
int snes_rewind_enter();
int snes_rewind_is_active();
void snes_rewind_step(int direction);
void snes_rewind_commit();
void snes_rewind_cancel();
// Outside rewind mode: null, 0, 0 and 0. In rewind mode draws the filmstrip and hands out
// its 512 x 176 ARGB canvas with 1.
int snes_rewind_image(const u32 **pixels, int *width, int *height);

// A rectangular frame `thickness` pixels wide into an ARGB canvas, clipped to it.
void overlay_draw_frame(u32 *pixels, int width, int height, int x, int y, int w, int h, u32 colour,
                        int thickness);

// The filmstrip's time text for `cursor` snapshots back at `interval` frames each ("-1.5S").
void snes_rewind_time_label(int interval, int cursor, char *out, int capacity);

// What the ring holds now, for the host's status and for tests.
struct RewindInfo {
  int enabled;
  int built;            // the ring exists
  int depth, interval;
  int count, head, cursor;
  u64 snapshot_size;    // 0 until the first capture measured it
  u64 bytes;            // memory held: the slot records plus every slot buffer allocated so far
};
RewindInfo snes_rewind_info();
// The memory a full ring of `depth` slots takes for images of `snapshot_size` bytes.
u64 snes_rewind_full_ring_bytes(int depth, u64 snapshot_size);

// Puts every setting and the ring back to their start. Tests only.
void snes_rewind_reset_for_tests();
