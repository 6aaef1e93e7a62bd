#include "services/runahead.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/base/cpu_state.h"
#include "runtime/base/env_switch.h"
#include "runtime/base/guest_lock.h"
#include "runtime/base/le_bytes.h"
#include "runtime/base/process.h"
#include "runtime/base/title.h"
#include "runtime/bridge_diag.h"
#include "runtime/frame_driver.h"
#include "runtime/frame_runner.h"
#include "runtime/startup.h"
#include "snes/apu/apu.h"
#include "snes/apu/apu_sync.h"
#include "snes/bus.h"
#include "snes/cart.h"
#include "snes/dma.h"
#include "snes/ppu.h"
#include "snes/snes.h"
#include "services/savestate.h"

namespace {

// Trailer offsets. The trailer lives only in memory, but its layout is fixed so that two
// trailers of the same machine state compare byte for byte.
constexpr size_t kOffMagic = 0;
constexpr size_t kOffVersion = 4;
constexpr size_t kOffCpu = 8;             // 56 bytes: the register file in its field order
constexpr size_t kOffPortQueue = 64;      // 16,440 bytes: 1024 entries of 16, counters, mapping
constexpr size_t kOffMasterClock = 16504;
constexpr size_t kOffPortTicks = 16512;
constexpr size_t kOffTouchTicks = 16520;
constexpr size_t kOffLastTouch = 16528;
constexpr size_t kOffFrameStart = 16536;
constexpr size_t kOffIoTicks = 16544;
constexpr size_t kOffFrameCounter = 16552;
constexpr size_t kOffClockArmed = 16556;
constexpr size_t kOffBridge = 16560;      // 1024 bytes, the bridge's save record first
// Behind the bridge's record, in room the record leaves: the frame runner's resume point (u32)
// and waiting flag (u8), without which the game would go on after a rollback from wherever the
// hidden frames left it.
constexpr size_t kOffResumePc = kOffBridge + kIbrSaveSize;
constexpr size_t kOffWaiting = kOffResumePc + 4;
constexpr size_t kOffFastrom = 17584;
constexpr size_t kOffHdmaen = 17585;
constexpr size_t kOffNoStep = 17586;
constexpr size_t kOffLineRemainder = 17592;
constexpr size_t kOffLineBaseline = 17600;
constexpr size_t kOffHdmaPending = 17608;
constexpr size_t kOffPpuAux = 17616;      // 920 bytes
constexpr size_t kOffApuBase = 18536;     // base cycles, base time
constexpr size_t kOffApuTarget = 18552;   // frame target, last advance
static_assert(kOffApuTarget + 16 == kRbrsTrailerSize);
static_assert(kOffPpuAux + kPpuAuxBytes == kOffApuBase);
static_assert(kOffWaiting < kOffBridge + 1024);

// Port-queue block: each entry is a u64 stamp, port and value bytes and six zero bytes.
constexpr size_t kQueueEntryBytes = 16;
constexpr size_t kQueueCounters = kApuQueueSize * kQueueEntryBytes;
static_assert(kQueueCounters + 8 + 5 * 8 + 1 <= kOffMasterClock - kOffPortQueue);

EnvSwitch s_env{"DROVANE_RUNAHEAD"};

int s_frames;
RunaheadCaptureFn s_callback;
void *s_context;
u8 *s_buffer;
size_t s_capacity;
int s_unsnapshotted;
bool s_once_printed;

int clamp_frames(int n) { return n < 0 ? 0 : n > kRunaheadMaxFrames ? kRunaheadMaxFrames : n; }

void set_frames(int n) {
  // The touch-mode APU budget asks whether run-ahead is on; the hardware floor cannot call up.
  g_apu_upcalls.runahead_active = runahead_active;
  n = clamp_frames(n);
  if (n == s_frames) return;
  s_frames = n;
  fprintf(stderr, "[runahead] %d frame(s)%s\n", n, n == 0 ? " (off)" : "");
}

void put_cpu(u8 *b, const CpuState &c) {
  le_put16(b + 0, c.a);
  le_put16(b + 2, c.x);
  le_put16(b + 4, c.y);
  le_put16(b + 6, c.s);
  le_put16(b + 8, c.d);
  const u8 bytes[] = {c.db, c.pb, c.hrv, c.p, c.m, c.xf, c.e, c.n, c.v, c.z, c.c, c.i, c.dec, c.mdr};
  memcpy(b + 10, bytes, sizeof bytes);
  le_put64(b + 24, u64(reinterpret_cast<uintptr_t>(c.wram)));
  le_put64(b + 32, c.cpu_cycles);
  le_put64(b + 40, c.master_cycles);
  le_put64(b + 48, c.op_start_cycles);
}

// Everything but the work-RAM pointer, which keeps its live value.
void get_cpu(const u8 *b, CpuState *c) {
  c->a = le_get16(b + 0);
  c->x = le_get16(b + 2);
  c->y = le_get16(b + 4);
  c->s = le_get16(b + 6);
  c->d = le_get16(b + 8);
  u8 *fields[] = {&c->db, &c->pb, &c->hrv, &c->p, &c->m, &c->xf, &c->e, &c->n, &c->v, &c->z, &c->c, &c->i, &c->dec, &c->mdr};
  for (size_t k = 0; k < sizeof fields / sizeof fields[0]; k++) *fields[k] = b[10 + k];
  c->cpu_cycles = le_get64(b + 32);
  c->master_cycles = le_get64(b + 40);
  c->op_start_cycles = le_get64(b + 48);
}

void put_port_queue(u8 *b, const ApuPortQueueSnapshot &q) {
  for (u32 k = 0; k < kApuQueueSize; k++) {
    u8 *e = b + k * kQueueEntryBytes;
    le_put64(e, q.queue[k].stamp);
    e[8] = q.queue[k].port;
    e[9] = q.queue[k].value;
  }
  u8 *t = b + kQueueCounters;
  le_put32(t + 0, q.queue_read);
  le_put32(t + 4, q.queue_write);
  const u64 words[] = {q.apu_time, q.guest_base, q.apu_base, q.last_guest, q.last_stamp};
  for (size_t k = 0; k < 5; k++) le_put64(t + 8 + 8 * k, words[k]);
  t[48] = q.mapped;
}

void get_port_queue(const u8 *b, ApuPortQueueSnapshot *q) {
  for (u32 k = 0; k < kApuQueueSize; k++) {
    const u8 *e = b + k * kQueueEntryBytes;
    q->queue[k] = ApuPortWrite{le_get64(e), e[8], e[9]};
  }
  const u8 *t = b + kQueueCounters;
  q->queue_read = le_get32(t + 0);
  q->queue_write = le_get32(t + 4);
  u64 *words[] = {&q->apu_time, &q->guest_base, &q->apu_base, &q->last_guest, &q->last_stamp};
  for (size_t k = 0; k < 5; k++) *words[k] = le_get64(t + 8 + 8 * k);
  q->mapped = t[48];
}

}  // namespace

// ---- Configuration ----

void runahead_set_frames(int n) { set_frames(n); }

void runahead_config_env() {
  if (!env_switch_nonempty(&s_env)) return;
  set_frames(atoi(env_switch_value(&s_env)));
}

int runahead_frames() { return s_frames; }

bool runahead_active() { return s_frames >= 1 && g_snes != nullptr; }

void runahead_set_capture(RunaheadCaptureFn callback, void *context) {
  s_callback = callback;
  s_context = context;
}

void runahead_free() {
  free(s_buffer);
  s_buffer = nullptr;
  s_capacity = 0;
}

// ---- Snapshots ----

size_t snapshot_size_bound() {
  size_t bound = kSnapshotBaseBound;
  if (g_game_info && g_game_info->snapshot_extra_size) bound += g_game_info->snapshot_extra_size();
  return bound;
}

size_t snapshot_capture(void *buffer, size_t capacity) {
  if (!buffer || !g_snes) return 0;
  u8 *b = static_cast<u8 *>(buffer);
  const u64 image = state_serialize(b, capacity);
  if (image == 0 || capacity < image + kSnapshotTailSize) return 0;
  const size_t s = size_t(image);
  size_t extra = 0;
  if (g_game_info && g_game_info->snapshot_extra_write) {
    extra = g_game_info->snapshot_extra_write(b + s, capacity - s - kSnapshotTailSize);
    if (extra == 0 || extra > capacity - s - kSnapshotTailSize) return 0;
  }
  le_put32(b + s + extra, u32(extra));
  RbrsTrailer trailer;
  rbrs_trailer_build(&trailer);
  memcpy(b + s + extra + 4, trailer.bytes, kRbrsTrailerSize);
  return s + extra + kSnapshotTailSize;
}

bool snapshot_restore(const void *buffer, size_t total) {
  if (!buffer || !g_snes || total <= kSnapshotTailSize) return false;
  const u8 *b = static_cast<const u8 *>(buffer);
  RbrsTrailer trailer;
  memcpy(trailer.bytes, b + total - kRbrsTrailerSize, kRbrsTrailerSize);
  if (memcmp(trailer.bytes + kOffMagic, "RBRS", 4) != 0 || le_get32(trailer.bytes + kOffVersion) != kRbrsVersion)
    return false;
  const size_t before = total - kSnapshotTailSize;
  const u32 extra = le_get32(b + before);
  if (extra > before) return false;
  const size_t image = before - extra;

  const bool mode = state_snapshot_mode;
  const u64 generation = g_state_generation;
  state_snapshot_mode = true;
  bool ok = state_load_buffer(b, image);
  state_snapshot_mode = mode;
  g_state_generation = generation;
  if (!ok) return false;
  // The image is in: the trailer goes with it even when the title refuses its own data, so the
  // machine never runs on with the snapshot's image under the hidden frames' clocks and registers.
  rbrs_trailer_apply(&trailer);
  // The trailer took the CPU's clock back to the snapshot's: the chip follows it there.
  cart_coproc_rebase(g_snes->cart, g_cpu.master_cycles);
  if (extra != 0)
    return g_game_info && g_game_info->snapshot_extra_read && g_game_info->snapshot_extra_read(b + image, extra);
  return true;
}

// ---- One frame ----

int runahead_frame(u32 pad) {
  if (s_frames == 0 || !g_snes) return 0;
  if (!s_callback) {
    if (!s_once_printed) {
      s_once_printed = true;
      fprintf(stderr, "[runahead] host provided no frame capture; disabling run-ahead\n");
    }
    s_frames = 0;
    return 0;
  }
  snes_run_frame(pad);

  if (g_game_info && g_game_info->snapshot_extra_size) {
    if (g_game_info->snapshot_extra_size() == 0) {
      if (++s_unsnapshotted >= 120) {
        fprintf(stderr, "[runahead] this build cannot rewind the game's execution position; disabling run-ahead\n");
        s_frames = 0;
        s_unsnapshotted = 0;  // switched on again, the title gets another 120 frames
      }
      s_callback(s_context, 1);
      return 1;
    }
  }
  s_unsnapshotted = 0;

  const size_t bound = snapshot_size_bound();
  if (bound != 0 && (!s_buffer || s_capacity < bound)) {
    if (u8 *grown = static_cast<u8 *>(realloc(s_buffer, bound))) {
      s_buffer = grown;
      s_capacity = bound;
      fprintf(stderr, "[runahead] snapshot buffer is %zu bytes\n", s_capacity);
    }
  }
  if (bound == 0 || !s_buffer || s_capacity < bound) {
    if (!s_once_printed) {
      s_once_printed = true;
      fprintf(stderr, "[runahead] no snapshot buffer; running normally\n");
    }
    s_callback(s_context, 1);
    return 1;
  }

  s_callback(s_context, 0);  // the real frame's picture, before the snapshot
  const size_t total = snapshot_capture(s_buffer, s_capacity);
  if (total == 0) {
    s_callback(s_context, 1);
    return 1;
  }

  const u8 hidden = g_snes->frame_hidden;
  const u32 frame = g_frame_counter;
  const u32 ring = snes_get_audio_ring_pos();
  snes_set_audio_muted(1);
  // The frames ahead are rolled back: the frame dumps record the real one alone.
  void (*const wram_dump)(u32, const u8 *) = g_frame_wram_dump_hook;
  g_frame_wram_dump_hook = nullptr;
  for (int k = 0; k < s_frames; k++) {
    g_snes->frame_hidden = k + 1 < s_frames ? 1 : 0;
    snes_run_frame(pad);
    // A frame between the real one and the shown one is never drawn, but what its replay does
    // to the machine (HDMA, the field, the sprite flags) the next frames see, as in a plain run.
    if (g_snes->frame_hidden && g_game_info && g_game_info->render_frame) g_game_info->render_frame();
  }
  g_frame_wram_dump_hook = wram_dump;
  g_snes->frame_hidden = hidden;
  s_callback(s_context, 1);
  snes_set_audio_ring_pos(ring);

  if (!snapshot_restore(s_buffer, total)) {
    fprintf(stderr, "[runahead] rollback load FAILED; disabling run-ahead (the guest has advanced %d extra frame(s))\n",
            s_frames);
    s_frames = 0;
  }
  g_frame_counter = frame;
  g_snes->frame_hidden = hidden;
  snes_set_audio_muted(0);
  return 1;
}

// ---- The trailer ----

void rbrs_trailer_build(RbrsTrailer *trailer) {
  if (!trailer) return;
  u8 *b = trailer->bytes;
  GuestLockScope lock;
  memset(b, 0, sizeof trailer->bytes);
  memcpy(b + kOffMagic, "RBRS", 4);
  le_put32(b + kOffVersion, kRbrsVersion);
  put_cpu(b + kOffCpu, g_cpu);

  Snes *s = g_snes;
  if (s && s->apu) {
    // 16 KiB: kept off the stack of the caller's frame, built fresh each time.
    static ApuPortQueueSnapshot queue;
    apu_port_queue_snapshot(s->apu, &queue);
    put_port_queue(b + kOffPortQueue, queue);
  }
  le_put64(b + kOffMasterClock, s ? s->master_clock : 0);
  le_put64(b + kOffPortTicks, g_apu_port_access_ticks);
  le_put64(b + kOffTouchTicks, g_apu_touch_ticks_seen);
  le_put64(b + kOffLastTouch, g_apu_last_touch_master);
  le_put64(b + kOffFrameStart, g_apu_frame_start_cycles);
  le_put64(b + kOffIoTicks, g_io_access_ticks);
  le_put32(b + kOffFrameCounter, g_frame_counter);
  b[kOffClockArmed] = g_apu_clock_armed ? 1 : 0;

  IbrSaveRecord bridge;
  ibr_save(&bridge);
  memcpy(b + kOffBridge, bridge.bytes, kIbrSaveSize);
  le_put32(b + kOffResumePc, g_interp_resume_pc);
  b[kOffWaiting] = g_interp_waiting ? 1 : 0;

  b[kOffFastrom] = g_fastrom;
  b[kOffHdmaen] = g_hdmaen_shadow;
  b[kOffNoStep] = g_hvbjoy_no_step ? 1 : 0;
  u64 remainder = 0, baseline = 0;
  rt_line_overhead_get(&remainder, &baseline);
  le_put64(b + kOffLineRemainder, remainder);
  le_put64(b + kOffLineBaseline, baseline);
  b[kOffHdmaPending] = s ? dma_get_hdma_pending(s->dma) : 0;
  if (s) ppu_export_aux_state(s->ppu, b + kOffPpuAux);
  le_put64(b + kOffApuBase, g_apu_base_cycles);
  le_put64(b + kOffApuBase + 8, g_apu_base_time);
  le_put64(b + kOffApuTarget, g_apu_frame_target);
  le_put64(b + kOffApuTarget + 8, g_apu_last_advance);
}

void rbrs_trailer_apply(const RbrsTrailer *trailer) {
  if (!trailer) return;
  const u8 *b = trailer->bytes;
  GuestLockScope lock;
  get_cpu(b + kOffCpu, &g_cpu);

  Snes *s = g_snes;
  if (s && s->apu) {
    static ApuPortQueueSnapshot queue;
    get_port_queue(b + kOffPortQueue, &queue);
    apu_port_queue_restore(s->apu, &queue);
  }
  if (s) s->master_clock = le_get64(b + kOffMasterClock);
  g_frame_counter = le_get32(b + kOffFrameCounter);
  g_apu_port_access_ticks = le_get64(b + kOffPortTicks);
  g_apu_touch_ticks_seen = le_get64(b + kOffTouchTicks);
  g_apu_last_touch_master = le_get64(b + kOffLastTouch);
  g_io_access_ticks = le_get64(b + kOffIoTicks);
  g_apu_clock_armed = b[kOffClockArmed] ? 1 : 0;
  g_fastrom = b[kOffFastrom];
  g_hdmaen_shadow = b[kOffHdmaen];
  g_apu_frame_start_cycles = le_get64(b + kOffFrameStart);
  g_hvbjoy_no_step = b[kOffNoStep] ? 1 : 0;
  rt_line_overhead_set(le_get64(b + kOffLineRemainder), le_get64(b + kOffLineBaseline));

  IbrSaveRecord bridge;
  memcpy(bridge.bytes, b + kOffBridge, kIbrSaveSize);
  ibr_restore(&bridge);
  g_interp_resume_pc = le_get32(b + kOffResumePc);
  g_interp_waiting = b[kOffWaiting] ? 1 : 0;

  if (s) {
    dma_set_hdma_pending(s->dma, b[kOffHdmaPending]);
    ppu_import_aux_state(s->ppu, b + kOffPpuAux);
  }
  g_apu_base_cycles = le_get64(b + kOffApuBase);
  g_apu_base_time = le_get64(b + kOffApuBase + 8);
  g_apu_frame_target = le_get64(b + kOffApuTarget);
  g_apu_last_advance = le_get64(b + kOffApuTarget + 8);
}

void runahead_reset_for_tests() {
  runahead_free();
  s_frames = 0;
  s_callback = nullptr;
  s_context = nullptr;
  s_unsnapshotted = 0;
  s_once_printed = false;
  g_apu_upcalls.runahead_active = nullptr;
}
