/*
 * Walks the machine through one stream in a fixed order, and the stream's writing flag decides
 * whether each step saves or loads. The order of calls is the format itself, with
 * g_snes_state_version deciding which later additions take part, so it has to be set before the
 * walk. Beam, interrupt and arithmetic registers pass through a packed little-endian block instead
 * of the struct's own layout. Loads may also be dry walks that move no bytes, which is why direct
 * changes to the machine wait on state_stream_fills.
 */
#include "snes/state_image.h"

#include <cstring>

#include "runtime/base/le_bytes.h"
#include "runtime/base/state_stream.h"
#include "snes/apu/apu.h"
#include "snes/cart.h"
#include "snes/dma.h"
#include "snes/joy.h"
#include "snes/ppu.h"
#include "snes/snes.h"

namespace {

// 0x20000 bytes, exactly the range a 17-bit wram_port can address.
constexpr u32 kWramBytes = 131072;
constexpr u64 kDmaLegacyBytes = 216;

// The offsets are the format and must match unpack_timing one for one. Clearing the block first
// makes the gaps, such as bytes 4-7 and 60-79, zero in every image instead of stack leftovers.
// master_clock and the lazy-clock fields are not part of it.
void pack_timing(const Snes *m, u8 *b) {
  memset(b, 0, kSnesTimingBytes);
  le_put16(b + 0, m->hpos);
  le_put16(b + 2, m->vpos);
  le_put_double(b + 8, m->apu_budget);
  b[16] = m->h_irq_enabled;
  b[17] = m->v_irq_enabled;
  b[18] = m->nmi_enabled;
  le_put16(b + 20, m->htime);
  le_put16(b + 22, m->vtime);
  b[24] = m->nmi_in_service;
  b[25] = m->irq_flag;
  le_put32(b + 28, m->irq_fired_count);
  le_put32(b + 32, m->irq_unfired_frames);
  le_put16(b + 36, m->irq_unfired_vtime);
  b[38] = m->irq_fired_this_frame;
  le_put32(b + 40, m->irq_missed_count);
  le_put32(b + 44, m->irq_missed_position);
  le_put16(b + 48, m->irq_missed_line);
  le_put16(b + 50, m->irq_missed_lateness);
  le_put32(b + 52, m->vtime_behind_count);
  le_put16(b + 56, m->vtime_behind_value);
  le_put16(b + 58, m->vtime_behind_line);
  b[80] = m->in_vblank;
  b[81] = m->render_off;
  b[82] = m->auto_joy_enabled;
  le_put16(b + 84, m->auto_joy_busy);
  b[86] = m->wrio_latch;
  b[87] = m->mult_a;
  le_put16(b + 88, m->mult_result);
  le_put16(b + 90, m->div_a);
  le_put16(b + 92, m->div_result);
}

void unpack_timing(Snes *m, const u8 *b) {
  m->hpos = le_get16(b + 0);
  m->vpos = le_get16(b + 2);
  m->apu_budget = le_get_double(b + 8);
  m->h_irq_enabled = b[16];
  m->v_irq_enabled = b[17];
  m->nmi_enabled = b[18];
  m->htime = le_get16(b + 20);
  m->vtime = le_get16(b + 22);
  m->nmi_in_service = b[24];
  m->irq_flag = b[25];
  m->irq_fired_count = le_get32(b + 28);
  m->irq_unfired_frames = le_get32(b + 32);
  m->irq_unfired_vtime = le_get16(b + 36);
  m->irq_fired_this_frame = b[38];
  m->irq_missed_count = le_get32(b + 40);
  m->irq_missed_position = le_get32(b + 44);
  m->irq_missed_line = le_get16(b + 48);
  m->irq_missed_lateness = le_get16(b + 50);
  m->vtime_behind_count = le_get32(b + 52);
  m->vtime_behind_value = le_get16(b + 56);
  m->vtime_behind_line = le_get16(b + 58);
  m->in_vblank = b[80];
  m->render_off = b[81];
  m->auto_joy_enabled = b[82];
  m->auto_joy_busy = le_get16(b + 84);
  m->wrio_latch = b[86];
  m->mult_a = b[87];
  m->mult_result = le_get16(b + 88);
  m->div_a = le_get16(b + 90);
  m->div_result = le_get16(b + 92);
}

// The older block: fewer fields, and everything it does not carry reads as 0.
void unpack_legacy_timing(Snes *m, const u8 *b) {
  // Relies on declaration order in Snes: everything from h_irq_enabled to the end is cleared,
  // while the part pointers, work RAM pointer, ports and master_clock above it survive. A field
  // moved across that boundary changes what an old image resets.
  const size_t from = offsetof(Snes, h_irq_enabled);
  memset(reinterpret_cast<u8 *>(m) + from, 0, sizeof(Snes) - from);
  m->hpos = le_get16(b + 0);
  m->vpos = le_get16(b + 2);
  m->apu_budget = le_get_double(b + 8);
  m->h_irq_enabled = b[16];
  m->v_irq_enabled = b[17];
  m->nmi_enabled = b[18];
  m->htime = le_get16(b + 20);
  m->vtime = le_get16(b + 22);
  m->nmi_in_service = b[24];
  m->irq_flag = b[25];
  // The flags sit at other offsets here than in the 96-byte block (26 against 80), and any nonzero
  // byte becomes 1.
  m->in_vblank = b[26] != 0;
  m->auto_joy_enabled = b[27] != 0;
  m->auto_joy_busy = le_get16(b + 28);
  m->mult_result = le_get16(b + 32);
  m->div_a = le_get16(b + 34);
  m->div_result = le_get16(b + 36);
}

// A beam position no frame reaches would walk the line counters past the frame's end, and
// HTIME/VTIME only ever hold nine bits. Masked rather than refused: the loader's dry run moves
// no bytes, so only the shape of an image can refuse it.
void mask_timing(Snes *m) {
  // For example, hpos 1400 becomes 36 and vpos 300 becomes 38.
  m->hpos = u16(m->hpos % kSnesLineCycles);
  m->vpos = u16(m->vpos % kSnesFrameLines);
  m->htime &= 0x1FF;
  m->vtime &= 0x1FF;
}

// Saving always writes the full 96-byte form; the legacy flag matters only to a load, where it
// shortens the read to 40 bytes.
void timing_save_load(Snes *m, StateStream *s, bool legacy) {
  u8 block[kSnesTimingBytes];
  if (s->writing) {
    pack_timing(m, block);
    s->io(s, block, kSnesTimingBytes);
    return;
  }
  memset(block, 0, sizeof block);
  const u32 length = legacy ? kSnesLegacyTimingBytes : kSnesTimingBytes;
  s->io(s, block, length);
  // The block is only a local copy, so a failed read or a dry walk leaves the machine's timing as
  // it was.
  if (s->failed || !state_stream_fills(s)) return;
  if (legacy) unpack_legacy_timing(m, block);
  else unpack_timing(m, block);
  mask_timing(m);
}

// Before version 8 a DMA block may be the older 216-byte one: the PPU chunk's head then lies
// 216 bytes on.
bool legacy_dma_ahead(StateStream *s) {
  // Without a peek function the current form is assumed. Both the tag and the payload length have
  // to match, so DMA data that merely happens to contain the tag is not taken for a PPU head.
  if (s->writing || !s->peek) return false;
  u8 head[8];
  if (!s->peek(s, kDmaLegacyBytes, head, sizeof head)) return false;
  return memcmp(head, "PPU0", 4) == 0 && le_get32(head + 4) == kPpuChunkPayload;
}

}  // namespace

u32 snes_get_state_version() { return g_snes_state_version; }

// The setting is process-wide and lasts until the next call, so it governs later saves as well as
// loads.
void snes_set_state_version(u32 version) { g_snes_state_version = version ? version : kSnesStateVersion; }

void snes_save_load(Snes *m, StateStream *s) {
  const u32 v = g_snes_state_version;
  snes_cpu_save_load(m->cpu_regs, s);
  apu_save_load(m->apu, s);

  bool legacy = false;
  // The test has to come before the DMA block is read, because the 216 bytes are counted from the
  // stream's present position. Its answer also picks the timing form further down.
  if (v <= 7 && legacy_dma_ahead(s)) {
    legacy = true;
    dma_save_load(m->dma, s);  // reads the 216-byte form itself on the same look-ahead
    if (!s->failed && state_stream_fills(s)) dma_set_hdma_pending(m->dma, 0);
  } else {
    dma_save_load(m->dma, s);
  }

  ppu_save_load(m->ppu, s);
  cart_save_load(m->cart, s);
  // Images below version 6 hold no timing block, so the machine keeps the timing it already has.
  if (v >= 6) timing_save_load(m, s, legacy);

  s->io(s, m->wram, kWramBytes);
  state_field(s, m->wram_port);
  const bool fills = state_stream_fills(s);
  // Keeps the port inside work RAM: a loaded 0x20005 becomes 5.
  if (fills) m->wram_port &= 0x1FFFF;

  // An older image says nothing about the controller ports, so a real load zeroes them rather than
  // leaving values from the session before it.
  if (v >= 7) {
    state_field(s, m->port_strobe);
    state_field(s, m->port_serial_count[0]);
    state_field(s, m->port_serial_count[1]);
    state_field(s, m->port_latched[0]);
    state_field(s, m->port_latched[1]);
  } else if (fills) {
    m->port_strobe = 0;
    m->port_serial_count[0] = m->port_serial_count[1] = 0;
    m->port_latched[0] = m->port_latched[1] = 0;
  }
  if (v >= 8) joy_save_load(s);
  // Versions 8 and 9 carry the controller block but not this flag, which then loads as 0.
  if (v >= 10) state_field(s, m->nmi_flag);
  else if (fills) m->nmi_flag = 0;

  if (!s->writing && !fills) return;  // the skip walk leaves even this byte alone
  // Also reached when saving, after the register record has already gone through the stream.
  m->cpu_regs->bytes[22] = 0;
}
