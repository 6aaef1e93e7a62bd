/*
 * Keeps a ring of serialised machine states, each with a small picture, and lets the player go
 * back to one of them. In play, the host hands over pictures and calls the capture once per frame;
 * every interval-th call stores a snapshot. Entering the rewind mode halts both, stepping moves a
 * cursor through the ring, and a commit loads the chosen state and drops the newer ones.
 * Everything lives in g_rw without a lock, so calls must not overlap. Until snes_rewind_init has
 * built the ring, capturing and entering do nothing.
 */
#include "services/rewind.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/base/env_switch.h"
#include "runtime/base/process.h"
#include "services/draw.h"
#include "services/savestate.h"

namespace {

constexpr int kDefaultDepth = 60;
constexpr int kDefaultInterval = 6;
constexpr u64 kMeasureBytes = 2097152;

// head is the slot written next, count (at most depth) the snapshots held, and cursor the distance
// back from the newest, 0 being the newest. The configured values outlive snes_rewind_free, so a
// rebuilt ring uses them again.
struct Rewind {
  int enabled = 1;
  int configured_switch = -1;  // -1 never configured (counts as on)
  int configured_depth = 0, configured_interval = 0;
  int depth = kDefaultDepth, interval = kDefaultInterval;
  RewindSlot *ring = nullptr;
  // 0 until the first capture has measured a state.
  u64 snapshot_size = 0;
  int head = 0, count = 0, since_capture = 0;
  int mode = 0, cursor = 0;
  int initialised = 0;
  // The latest sampled game picture, copied into a slot when a snapshot is taken.
  u32 thumb[kRewindThumbW * kRewindThumbH];
  int thumb_valid = 0;
  u32 canvas[kFilmstripW * kFilmstripH];
  // The state generation the host's restart rule has seen, and the one the last commit made.
  u64 seen_generation = 0, commit_generation = 0;
  // commit_generation means something only while this is true.
  bool commit_made = false;
};

Rewind g_rw;

EnvSwitch s_env_rewind{"DROVANE_REWIND"};
EnvSwitch s_env_depth{"DROVANE_REWIND_DEPTH"};
EnvSwitch s_env_interval{"DROVANE_REWIND_INTERVAL"};

int clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// enabled is 1 before initialisation too, so the ring pointer is what shows that there is
// somewhere to store.
bool ring_live() { return g_rw.enabled && g_rw.ring; }

// The slot of the snapshot `m` back from the newest, or null when the ring does not hold it.
RewindSlot *snapshot_at(int m) {
  if (!g_rw.ring || m < 0 || m >= g_rw.count) return nullptr;
  // head is one past the newest, hence the extra 1. With a depth of 60, head 2 and m 5, the index
  // is -4 and wraps to 56.
  int index = g_rw.head - m - 1;
  while (index < 0) index += g_rw.depth;
  return &g_rw.ring[index];
}

// Nearest-neighbour sample of a packed ARGB picture into a 128 x 112 thumbnail, alpha forced.
void sample_thumbnail(u32 *out, const u32 *pixels, int width, int height) {
  overlay_blit_scaled(out, kRewindThumbW * 4, kRewindThumbW, kRewindThumbH, pixels, width * 4, width, height);
  for (int i = 0; i < kRewindThumbW * kRewindThumbH; i++) out[i] |= 0xFF000000u;
}

void draw_filmstrip() {
  u32 *px = g_rw.canvas;
  const int W = kFilmstripW, H = kFilmstripH;
  overlay_fill_rect(px, W, H, 0, 0, W, H, 0xE0101014u);
  overlay_draw_text(px, W, H, 12, 10, "REWIND", 0xFFFFD24Du, 2);

  char label[32];
  snes_rewind_time_label(g_rw.interval, g_rw.cursor, label, sizeof label);
  // Ends at x = 500, at 16 pixels a character: "-1.5S" has 5 characters and starts at 420.
  overlay_draw_text(px, W, H, 500 - 16 * int(strlen(label)), 10, label, 0xFFE2E5EBu, 2);

  overlay_fill_rect(px, W, H, 12, 30, 488, 4, 0xFF303030u);
  // The bar is full at the newest snapshot and shrinks towards the oldest: with 11 held and the
  // cursor at 5 it is 488 - 244 = 244 wide. A sliver of 2 pixels remains at the oldest. With a
  // single snapshot the division would be by zero.
  if (g_rw.count > 1) {
    int fill = 488 - g_rw.cursor * 488 / (g_rw.count - 1);
    if (fill < 2) fill = 2;
    overlay_fill_rect(px, W, H, 12, 30, fill, 4, 0xFFE0E0E0u);
  }

  overlay_fill_rect(px, W, H, 0, 132, 512, 44, 0xFF171B25u);
  overlay_draw_badge(px, W, H, 12, 145, 'A', 0xFF6BE06Bu);
  overlay_draw_text(px, W, H, 36, 150, "SELECT", 0xFFE2E5EBu, 1);
  overlay_draw_badge(px, W, H, 120, 145, 'B', 0xFFFF6B6Bu);
  overlay_draw_text(px, W, H, 144, 150, "BACK", 0xFFE2E5EBu, 1);

  // Chooses six neighbouring snapshots with the cursor third from the left, except near the ends.
  // With 60 held, cursor 10 shows 12 down to 7, and cursor 59 shows 59 down to 54. With fewer than
  // six, first is 0 and the left places stay empty.
  int first = g_rw.cursor - 3;
  if (first < 0) first = 0;
  if (first + 6 > g_rw.count) first = g_rw.count - 6;
  if (first < 0) first = 0;
  for (int j = 0; j < 6; j++) {
    const int m = first + 5 - j;  // older snapshots to the left
    const RewindSlot *slot = snapshot_at(m);
    if (!slot) continue;
    const int x = 78 * j + 12;
    if (slot->thumbnail_valid)  // thumbnails are opaque already
      overlay_blit_scaled(px + 42 * W + x, W * 4, 72, 63, slot->thumbnail, kRewindThumbW * 4, kRewindThumbW,
                          kRewindThumbH);
    else
      overlay_fill_rect(px, W, H, x, 42, 72, 63, 0xFF202028u);
    // The frame starts one pixel outside the 72 x 63 picture, so the 2-pixel one for the cursor
    // also covers the picture's outermost pixels.
    if (m == g_rw.cursor)
      overlay_draw_frame(px, W, H, x - 1, 41, 74, 65, 0xFFFFFFFFu, 2);
    else
      overlay_draw_frame(px, W, H, x - 1, 41, 74, 65, 0xFF404048u, 1);
  }
}

}  // namespace

// Only stores the settings; a ring already built keeps its own until it is freed and initialised
// again. A depth or interval below 1 leaves the earlier setting in place.
void snes_rewind_configure(int enabled, int depth, int interval) {
  g_rw.configured_switch = enabled ? 1 : 0;
  if (depth > 0) g_rw.configured_depth = depth;
  if (interval > 0) g_rw.configured_interval = interval;
}

void snes_rewind_init() {
  if (g_rw.initialised) return;
  // Set before anything can fail, so a disabled or failed start is not tried again until
  // snes_rewind_free clears it.
  g_rw.initialised = 1;
  g_rw.seen_generation = g_state_generation;
  g_rw.commit_made = false;
  const char *sw = env_switch_value(&s_env_rewind);
  // Either source can switch rewinding off, but the environment cannot switch on what the
  // configuration turned off.
  if (g_rw.configured_switch == 0 || (sw && sw[0] == '0')) {
    g_rw.enabled = 0;
    return;
  }
  // The environment wins over the configuration and is clamped: 1000 becomes 240, and text that is
  // no number reads as 0 and becomes 4. Configured values have no upper limit here.
  if (env_switch_nonempty(&s_env_depth))
    g_rw.depth = clamp(atoi(env_switch_value(&s_env_depth)), 4, 240);
  else
    g_rw.depth = g_rw.configured_depth < 1 ? kDefaultDepth : g_rw.configured_depth;
  if (env_switch_nonempty(&s_env_interval))
    g_rw.interval = clamp(atoi(env_switch_value(&s_env_interval)), 1, 60);
  else
    g_rw.interval = g_rw.configured_interval < 1 ? kDefaultInterval : g_rw.configured_interval;

  // calloc leaves every buffer null, which the capture takes as the sign to allocate it on first
  // use.
  g_rw.ring = static_cast<RewindSlot *>(calloc(size_t(g_rw.depth), sizeof(RewindSlot)));
  if (!g_rw.ring) {
    fprintf(stderr, "[snes_rewind] could not allocate %d slots; disabled\n", g_rw.depth);
    g_rw.enabled = 0;
    return;
  }
  fprintf(stderr, "[snes_rewind] %d snapshots every %d frames (%.1fs of history)\n", g_rw.depth, g_rw.interval,
          double(g_rw.interval) * g_rw.depth / 60.0);
}

void snes_rewind_free() {
  if (g_rw.ring) {
    // Walks the ring by depth, so depth must not change while a ring exists.
    for (int i = 0; i < g_rw.depth; i++) free(g_rw.ring[i].buffer);
    free(g_rw.ring);
  }
  g_rw.ring = nullptr;
  g_rw.head = g_rw.count = g_rw.cursor = g_rw.since_capture = 0;
  g_rw.snapshot_size = 0;
  g_rw.thumb_valid = 0;
  // Back to 1 so that the next initialisation decides afresh.
  g_rw.enabled = 1;
  g_rw.mode = 0;
  g_rw.initialised = 0;
}

void snes_rewind_set_frame(const u32 *pixels, int width, int height) {
  if (!ring_live() || !pixels || width <= 0 || height <= 0 || g_rw.mode) return;
  sample_thumbnail(g_rw.thumb, pixels, width, height);
  g_rw.thumb_valid = 1;
}

void snes_rewind_capture() {
  if (!ring_live() || g_rw.mode) return;
  // With an interval of 6, the 6th, 12th and 18th calls store. The counter restarts before the
  // attempt, so after a failure the next try is a full interval away.
  if (++g_rw.since_capture < g_rw.interval) return;
  g_rw.since_capture = 0;

  // The size is learnt once by serialising into a temporary buffer. If that yields 0, nothing is
  // stored and a later capture measures again.
  if (!g_rw.snapshot_size) {
    u8 *probe = static_cast<u8 *>(malloc(kMeasureBytes));
    if (!probe) return;
    const u64 size = state_serialize(probe, kMeasureBytes);
    free(probe);
    if (!size) return;
    g_rw.snapshot_size = size;
    fprintf(stderr, "[snes_rewind] snapshot is %zu bytes; ring is %.1f MB\n", size_t(size),
            double(g_rw.depth) * double(size) / 1048576.0);
  }

  RewindSlot *slot = &g_rw.ring[g_rw.head];
  if (!slot->buffer) {
    // An eighth plus 4,096 bytes is spare room for states that grow: 400,000 bytes get 454,096.
    // The buffer is then reused on every lap and not enlarged.
    const u64 want = g_rw.snapshot_size + g_rw.snapshot_size / 8 + 4096;
    slot->buffer = static_cast<u8 *>(malloc(size_t(want)));
    if (!slot->buffer) {
      slot->capacity = 0;
      return;
    }
    slot->capacity = want;
  }
  const u64 used = state_serialize(slot->buffer, slot->capacity);
  if (!used) {
    // On a full ring this slot is the oldest snapshot and still counted, and its contents may be
    // overwritten. The cleared flag makes a commit refuse it; head and count stay as they are.
    slot->valid = 0;
    return;
  }
  slot->used = used;
  slot->valid = 1;
  slot->thumbnail_valid = u32(g_rw.thumb_valid);
  if (g_rw.thumb_valid) memcpy(slot->thumbnail, g_rw.thumb, sizeof slot->thumbnail);
  g_rw.head = (g_rw.head + 1) % g_rw.depth;
  // Once the ring is full, count stays at depth and each capture replaces the oldest.
  if (g_rw.count < g_rw.depth) g_rw.count++;
}

void snes_rewind_note_machine_change(bool reset) {
  const u64 now = g_state_generation;
  const bool loaded = now != g_rw.seen_generation;
  // A commit also changes the generation, but the ring still holds the past of that state, so it
  // is kept. Any other load, or a reset, discards the history.
  const bool own_commit = g_rw.commit_made && now == g_rw.commit_generation;
  g_rw.seen_generation = now;
  if (reset || (loaded && !own_commit)) {
    snes_rewind_free();
    snes_rewind_init();
  }
}

int snes_rewind_enter() {
  if (!ring_live() || g_rw.count < 2) return 0;
  g_rw.mode = 1;
  g_rw.cursor = 0;
  return 1;
}

int snes_rewind_is_active() { return g_rw.mode; }

void snes_rewind_step(int direction) {
  if (!g_rw.mode) return;
  // A negative direction goes back in time, which means a larger cursor; zero or above goes
  // towards the newest.
  g_rw.cursor += direction < 0 ? 1 : -1;
  g_rw.cursor = clamp(g_rw.cursor, 0, g_rw.count > 0 ? g_rw.count - 1 : 0);
}

void snes_rewind_commit() {
  if (!g_rw.mode) return;
  // The mode ends first, so a refused snapshot also returns to play, with the ring unchanged.
  g_rw.mode = 0;
  const RewindSlot *slot = snapshot_at(g_rw.cursor);
  if (!slot || !slot->valid) return;
  if (!state_load_buffer(slot->buffer, slot->used)) {
    fprintf(stderr, "[snes_rewind] snapshot %d refused; staying put\n", g_rw.cursor);
    return;
  }
  // Must be read after the load, so that snes_rewind_note_machine_change recognises this
  // generation as its own.
  g_rw.commit_generation = g_state_generation;
  g_rw.commit_made = true;
  // Drops the snapshots newer than the loaded one, which becomes the newest. With depth 60, count
  // 60, head 10 and cursor 15, count becomes 45 and head -5, wrapped to 55; the loaded state is in
  // slot 54. The dropped slots keep their buffers for later captures.
  g_rw.count -= g_rw.cursor;
  g_rw.head -= g_rw.cursor;
  while (g_rw.head < 0) g_rw.head += g_rw.depth;
  g_rw.cursor = 0;
  g_rw.since_capture = 0;
}

void snes_rewind_cancel() {
  g_rw.mode = 0;
  g_rw.cursor = 0;
}

int snes_rewind_image(const u32 **pixels, int *width, int *height) {
  if (!g_rw.mode) {
    *pixels = nullptr;
    *width = *height = 0;
    return 0;
  }
  // Redrawn on every call into the one shared canvas, so the pixels handed out change with the
  // next call.
  draw_filmstrip();
  *pixels = g_rw.canvas;
  *width = kFilmstripW;
  *height = kFilmstripH;
  return 1;
}

void overlay_draw_frame(u32 *pixels, int width, int height, int x, int y, int w, int h, u32 colour,
                        int thickness) {
  // The border lies inside the w x h box; the four corners are filled twice.
  overlay_fill_rect(pixels, width, height, x, y, w, thickness, colour);
  overlay_fill_rect(pixels, width, height, x, y + h - thickness, w, thickness, colour);
  overlay_fill_rect(pixels, width, height, x, y, thickness, h, colour);
  overlay_fill_rect(pixels, width, height, x + w - thickness, y, thickness, h, colour);
}

void snes_rewind_time_label(int interval, int cursor, char *out, int capacity) {
  const float t = float(interval * cursor) / 60.0f;
  int whole = int(t);
  int tenth = int((t - float(whole)) * 10.0f + 0.5f);
  // Rounding can reach ten tenths, which carries over: interval 1 and cursor 119 give 1.983 s, so
  // 1 and 10 become "-2.0S". Interval 6 and cursor 15 give "-1.5S".
  if (tenth > 9) {
    whole++;
    tenth = 0;
  }
  snprintf(out, size_t(capacity), "-%d.%dS", whole, tenth);
}

RewindInfo snes_rewind_info() {
  RewindInfo info{};
  info.enabled = g_rw.enabled;
  info.built = g_rw.ring != nullptr;
  info.depth = g_rw.depth;
  info.interval = g_rw.interval;
  info.count = g_rw.count;
  info.head = g_rw.head;
  info.cursor = g_rw.cursor;
  info.snapshot_size = g_rw.snapshot_size;
  if (g_rw.ring) {
    // Counts the slots with their thumbnails plus the buffers allocated so far, so the figure
    // grows during the first lap.
    info.bytes = u64(g_rw.depth) * sizeof(RewindSlot);
    for (int i = 0; i < g_rw.depth; i++) info.bytes += g_rw.ring[i].buffer ? g_rw.ring[i].capacity : 0;
  }
  return info;
}

u64 snes_rewind_full_ring_bytes(int depth, u64 snapshot_size) {
  // Uses the same spare room per buffer as snes_rewind_capture; the two formulas must change
  // together.
  return u64(depth) * (sizeof(RewindSlot) + snapshot_size + snapshot_size / 8 + 4096);
}

void snes_rewind_reset_for_tests() {
  // Comes first, because freeing the ring needs the depth it was built with.
  snes_rewind_free();
  g_rw.configured_switch = -1;
  g_rw.configured_depth = g_rw.configured_interval = 0;
  g_rw.depth = kDefaultDepth;
  g_rw.interval = kDefaultInterval;
  g_rw.commit_made = false;
  g_rw.seen_generation = g_rw.commit_generation = 0;
}
