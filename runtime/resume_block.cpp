/*
 * Packs the running program's state that sits outside the machine image into one fixed-size block,
 * and puts it back. Writing fills a static buffer with a head, a body copied from the globals and
 * a checksum over that body, then hands the whole buffer to the stream. Reading checks the
 * complete block through peek before any running state changes, so a refused block leaves the
 * program as it was. build_body and apply_body must mirror each other, as both address the body by
 * the same offsets.
 */
#include "runtime/resume_block.h"

#include <cstring>

#include "runtime/base/cpu_state.h"
#include "runtime/base/digest.h"
#include "runtime/base/le_bytes.h"
#include "runtime/base/process.h"
#include "runtime/base/state_stream.h"
#include "runtime/bridge_diag.h"
#include "runtime/frame_runner.h"
#include "snes/apu/apu.h"
#include "snes/apu/apu_sync.h"
#include "snes/bus.h"
#include "snes/dma.h"
#include "snes/ppu.h"
#include "snes/snes.h"

namespace {

constexpr u8 kMagic[4] = {'D', 'R', 'R', 'B'};
constexpr u32 kHeadBytes = 12;  // magic, version, body length
constexpr u32 kQueueEntryBytes = 10;

// Body layout, offsets from the start of the body.
constexpr u32 kCpuAt = 0;                                   // CpuState, 56 bytes raw
// Each offset builds on the one before, so growing a section moves those after it. The reader
// compares kBodyBytes and refuses a different total; a change that keeps the total needs a new
// kResumeBlockVersion.
constexpr u32 kIbrAt = kCpuAt + sizeof(CpuState);           // 584
constexpr u32 kResumeAt = kIbrAt + kIbrSaveSize;            // u32 resume pc, u8 waiting, 3 zero
constexpr u32 kClockAt = kResumeAt + 8;                     // 14 u64 (two reserved), 6 u8, 2 zero
constexpr u32 kClockWords = 14;
constexpr u32 kPpuAuxAt = kClockAt + kClockWords * 8 + 8;
constexpr u32 kQueueAt = kPpuAuxAt + kPpuAuxBytes;          // 5 u64, u32 read, u32 write, u8 mapped, 7 zero
constexpr u32 kQueueEntriesAt = kQueueAt + 5 * 8 + 16;
constexpr u32 kBodyBytes = kQueueEntriesAt + kApuQueueSize * kQueueEntryBytes;
constexpr u32 kBlockBytes = kHeadBytes + kBodyBytes + 4;

u8 s_block[kBlockBytes];

void build_body(u8 *b) {
  // Padding, reserved words and the fields of a missing DMA, PPU or APU stay zero.
  memset(b, 0, kBodyBytes);
  memcpy(b + kCpuAt, &g_cpu, sizeof g_cpu);
  // The pointer is valid only in this process, so it is blanked here and apply_body keeps the live
  // one.
  memset(b + kCpuAt + offsetof(CpuState, wram), 0, sizeof(void *));
  IbrSaveRecord rec;
  ibr_save(&rec);
  memcpy(b + kIbrAt, rec.bytes, kIbrSaveSize);
  le_put32(b + kResumeAt, g_interp_resume_pc);
  b[kResumeAt + 4] = g_interp_waiting;

  u64 remainder = 0, baseline = 0;
  rt_line_overhead_get(&remainder, &baseline);
  // apply_body reads these slots by index, so their order is part of the format: remainder is 9,
  // baseline 10, the frame counter 12. Slots 11 and 13 are written as zero and ignored on load.
  const u64 clocks[kClockWords] = {g_apu_frame_start_cycles, g_apu_base_cycles, g_apu_base_time, g_apu_frame_target,
                                   g_apu_last_advance, g_apu_port_access_ticks, g_apu_touch_ticks_seen,
                                   g_apu_last_touch_master, g_io_access_ticks, remainder, baseline,
                                   0, g_frame_counter, 0};
  for (u32 i = 0; i < kClockWords; i++) le_put64(b + kClockAt + 8 * i, clocks[i]);
  u8 *flags = b + kClockAt + kClockWords * 8;
  flags[0] = g_apu_clock_armed;
  flags[1] = g_apu_clock_continuous;
  flags[2] = g_fastrom;
  flags[3] = g_hdmaen_shadow;
  flags[4] = g_hvbjoy_no_step != 0;
  flags[5] = g_snes && g_snes->dma ? dma_get_hdma_pending(g_snes->dma) : 0;
  if (g_snes && g_snes->ppu) ppu_export_aux_state(g_snes->ppu, b + kPpuAuxAt);

  if (g_snes && g_snes->apu) {
    const Apu *a = g_snes->apu;
    u8 *q = b + kQueueAt;
    le_put64(q + 0, a->apu_time);
    le_put64(q + 8, a->guest_base);
    le_put64(q + 16, a->apu_base);
    le_put64(q + 24, a->last_guest);
    le_put64(q + 32, a->last_stamp);
    le_put32(q + 40, a->queue_read);
    le_put32(q + 44, a->queue_write);
    q[48] = a->mapped;
    for (u32 i = 0; i < kApuQueueSize; i++) {
      u8 *e = b + kQueueEntriesAt + i * kQueueEntryBytes;
      le_put64(e, a->queue[i].stamp);
      e[8] = a->queue[i].port;
      e[9] = a->queue[i].value;
    }
  }
}

// Register values the interpreter indexes tables with (the width flags pick one of four
// bodies) or that no 65816 can hold are put back in range.
void settle_registers(CpuState *c) {
  u8 *flags[] = {&c->m, &c->xf, &c->e, &c->n, &c->v, &c->z, &c->c, &c->i, &c->dec};
  for (u8 *f : flags) *f = *f != 0;
  if (c->hrv > 3) c->hrv = 0;
  // Emulation mode forces 8-bit registers and a stack in page 1, so S=1FF3 becomes 01F3. It comes
  // before the xf test so that X and Y lose their high bytes too.
  if (c->e) {
    c->m = c->xf = 1;
    c->s = u16(0x0100 | (c->s & 0xFF));
  }
  if (c->xf) {
    c->x &= 0xFF;
    c->y &= 0xFF;
  }
}

void apply_body(const u8 *b) {
  CpuState cpu;
  memcpy(&cpu, b + kCpuAt, sizeof cpu);
  cpu.wram = g_cpu.wram;
  settle_registers(&cpu);
  g_cpu = cpu;
  IbrSaveRecord rec;
  memcpy(rec.bytes, b + kIbrAt, kIbrSaveSize);
  ibr_restore(&rec);
  g_interp_resume_pc = le_get32(b + kResumeAt) & 0xFFFFFF;
  g_interp_waiting = b[kResumeAt + 4] != 0;

  u64 w[kClockWords];
  for (u32 i = 0; i < kClockWords; i++) w[i] = le_get64(b + kClockAt + 8 * i);
  g_apu_frame_start_cycles = w[0];
  g_apu_base_cycles = w[1];
  g_apu_base_time = w[2];
  g_apu_frame_target = w[3];
  g_apu_last_advance = w[4];
  g_apu_port_access_ticks = w[5];
  g_apu_touch_ticks_seen = w[6];
  g_apu_last_touch_master = w[7];
  g_io_access_ticks = w[8];
  rt_line_overhead_set(w[9], w[10]);
  g_frame_counter = u32(w[12]);
  const u8 *flags = b + kClockAt + kClockWords * 8;
  g_apu_clock_armed = flags[0] != 0;
  g_apu_clock_continuous = flags[1] != 0;
  g_fastrom = flags[2] & 1;
  g_hdmaen_shadow = flags[3];
  g_hvbjoy_no_step = flags[4] != 0;
  if (g_snes && g_snes->dma) dma_set_hdma_pending(g_snes->dma, flags[5]);
  if (g_snes && g_snes->ppu) ppu_import_aux_state(g_snes->ppu, b + kPpuAuxAt);

  if (g_snes && g_snes->apu) {
    Apu *a = g_snes->apu;
    const u8 *q = b + kQueueAt;
    a->apu_time = le_get64(q + 0);
    a->guest_base = le_get64(q + 8);
    a->apu_base = le_get64(q + 16);
    a->last_guest = le_get64(q + 24);
    a->last_stamp = le_get64(q + 32);
    // Both are running counters, so their difference is the number of waiting entries. With read
    // at 5 and write at kApuQueueSize + 8, the check below moves read to 8.
    a->queue_write = le_get32(q + 44);
    a->queue_read = le_get32(q + 40);
    // A queue that claims more than it holds keeps its newest entries.
    if (a->queue_write - a->queue_read > kApuQueueSize) a->queue_read = a->queue_write - kApuQueueSize;
    a->mapped = q[48] != 0;
    for (u32 i = 0; i < kApuQueueSize; i++) {
      const u8 *e = b + kQueueEntriesAt + i * kQueueEntryBytes;
      a->queue[i] = ApuPortWrite{le_get64(e), u8(e[8] & 3), e[9]};
    }
  }
}

}  // namespace

u64 rt_resume_block_size() { return kBlockBytes; }

void rt_resume_block_write(StateStream *s) {
  memcpy(s_block, kMagic, 4);
  le_put32(s_block + 4, kResumeBlockVersion);
  le_put32(s_block + 8, kBodyBytes);
  build_body(s_block + kHeadBytes);
  // The checksum covers the body only; the reader compares each field of the head with a fixed
  // value instead.
  le_put32(s_block + kHeadBytes + kBodyBytes, crc32_buffer(s_block + kHeadBytes, kBodyBytes));
  s->io(s, s_block, kBlockBytes);
}

// Peek has to come before the magic, version, length and checksum tests because it fills s_block
// for them. The position is compared with the capacity first, as the subtraction would wrap for a
// position past the end.
void rt_resume_block_read(StateStream *s, u32) {
  if (s->failed) return;
  // The block is the last thing in an image: it must fill the rest exactly.
  if (s->writing || !s->peek || s->position > s->capacity || s->capacity - s->position != kBlockBytes ||
      !s->peek(s, 0, s_block, kBlockBytes) || memcmp(s_block, kMagic, 4) != 0 ||
      le_get32(s_block + 4) != kResumeBlockVersion || le_get32(s_block + 8) != kBodyBytes ||
      le_get32(s_block + kHeadBytes + kBodyBytes) != crc32_buffer(s_block + kHeadBytes, kBodyBytes)) {
    s->failed = 1;
    return;
  }
  // This transfer consumes the block that peek only looked at. On a dry run state_stream_fills is
  // false, so the function ends with the checks done and nothing applied.
  s->io(s, s_block, kBlockBytes);
  if (!state_stream_fills(s) || s->failed) return;
  apply_body(s_block + kHeadBytes);
}
