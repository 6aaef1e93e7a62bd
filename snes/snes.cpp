/*
 * Moves the machine's beam position through lines and frames and routes CPU and DMA bus accesses
 * to WRAM, the PPU, the APU, the DMA unit, the joypads and the cart. Time goes through
 * snes_advance, which works in pieces cut at the HDMA point, the line end and the IRQ position,
 * and leaves adding the result to master_clock to its callers. General DMA spends its time through
 * the same stepper, so HDMA and frame events still fall inside a transfer. The $4212 poll is the
 * exception: it moves the beam with its own smaller stepper and leaves the clock alone.
 */
#include "snes/snes.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/base/cpu_state.h"
#include "runtime/base/env_switch.h"
#include "runtime/base/state_stream.h"
#include "snes/apu/apu.h"
#include "snes/apu/apu_sync.h"
#include "snes/bus.h"
#include "snes/cart.h"
#include "snes/dma.h"
#include "snes/joy.h"
#include "snes/part_links.h"
#include "snes/ppu.h"


i32 g_hvbjoy_no_step;
u32 g_snes_state_version = 10;

namespace {

constexpr u32 kVisibleEnd = 224;  // last line whose end raises NMI
constexpr u32 kHvReadStep = 64;   // position advance of one $4212 read

// While off, snes_advance neither fires an IRQ nor records a missed one, and snes_quiet_cycles
// leaves the IRQ position out.
bool s_irq_eval = true;
SnesDmaCostHook s_dma_cost_hook;
SnesWramWriteHook s_wram_write_hook;

EnvSwitch s_reg_trace_switch{"DROVANE_REG_TRACE"};
// The two trace counters cap the output for the whole process; a machine reset does not restart
// them.
int s_nmitimen_traced;
int s_mdmaen_traced;

void wram_written(u32 offset, u8 value, const char *tag) {
  if (s_wram_write_hook) s_wram_write_hook(offset, value, tag);
}

// The steps at the start of a piece that both steppers share: the auto-joypad read at the
// start of vblank and its busy countdown.
inline void auto_joy_piece(Snes *s, u32 step) {
  // Both steppers cut their pieces at the line end, so position 0 of the vblank line is seen
  // exactly and starts one read a frame. Enabling the read later in vblank has no effect until the
  // next frame.
  if (s->auto_joy_enabled && s->vpos == kSnesVblankLine && s->hpos == 0) {
    s->auto_joy_busy = kSnesAutoJoyCycles;
    joy_auto_read(s);
  }
  if (s->auto_joy_busy) s->auto_joy_busy = step >= s->auto_joy_busy ? 0 : u16(s->auto_joy_busy - step);
}

// Both steppers call this before they increment vpos, so the callees still see the line that just
// ended.
inline void end_of_line_224(Snes *s) {
  // Set even when nmi_enabled is clear, so that code polling $4210 sees vblank without taking
  // NMIs.
  s->nmi_flag = 1;
  if (s->ppu) ppu_swap_frame_capture(s->ppu);
  if (s->dma && s->render_off) dma_hdma_frame_drawn(s->dma);
}

// The $4212 poll step: time passes for the polling code without IRQs, HDMA or clock change.
void hv_read_step(Snes *s) {
  u32 left = kHvReadStep;
  while (left) {
    // A step ends at the line end at the latest, so one poll near it is split in two and the
    // end-of-line work runs between the halves.
    u32 step = kSnesLineCycles - s->hpos;
    if (step > left) step = left;
    auto_joy_piece(s, step);
    s->hpos = u16(s->hpos + step);
    left -= step;
    if (s->hpos >= kSnesLineCycles) {
      s->hpos = 0;
      if (s->vpos == kVisibleEnd) end_of_line_224(s);
      if (++s->vpos == kSnesFrameLines) {
        s->vpos = 0;
        s->nmi_flag = 0;
        s->irq_fired_this_frame = 0;
        if (s->dma && s->render_off) dma_hdma_latch_frame(s->dma);  // the frame's table starts, for its replay
      }
    }
  }
  s->in_vblank = s->vpos >= kSnesVblankLine;
}

// Cycles from the machine's position to the next HDMA point: a visible line's step, or the
// initialisation at the frame's start (`frame_start`).
u32 cycles_to_hdma_point(const Snes *s, bool *frame_start) {
  *frame_start = false;
  if (s->vpos < kSnesVblankLine && s->hpos < kSnesHdmaDot) return kSnesHdmaDot - s->hpos;
  if (s->vpos + 1u < kSnesVblankLine) return kSnesLineCycles - s->hpos + kSnesHdmaDot;
  *frame_start = true;
  return (kSnesFrameLines - s->vpos) * kSnesLineCycles - s->hpos;
}

// Machine time while a general DMA holds the CPU: the CPU's clock moves with it (the hook), and
// the machine is brought all the way, since an IRQ that fires meanwhile only waits.
void dma_time(Snes *s, u32 n) {
  // Fixed before the hook runs, so that the end does not depend on what the hook does to the
  // clock. The loop is needed because snes_advance returns early when an IRQ fires.
  const u64 target = s->master_clock + n;
  if (s_dma_cost_hook) s_dma_cost_hook(s, n);
  while (s->master_clock < target) s->master_clock += snes_advance(s, u32(target - s->master_clock));
}

// Time passes in pieces that end at HDMA points. HDMA on a channel ends that channel's general
// DMA for the rest of the transfer, whether it is moving its bytes or still waiting its turn.
void dma_pass(Snes *s, u32 n) {
  while (n) {
    bool frame_start;
    const u32 room = cycles_to_hdma_point(s, &frame_start);
    const u32 step = n < room ? n : room;
    // Only a step that lands exactly on the point asks for channels. The question comes before
    // dma_time, because crossing the point runs the HDMA work itself.
    const u8 taken = step == room ? dma_hdma_point_channels(s->dma, frame_start, !s->render_off) : 0;
    dma_time(s, step);
    n -= step;
    for (int i = 0; taken >> i; i++)
      if ((taken >> i & 1) && s->dma->channels[i].dma_active) dma_general_stop(s->dma, i);
  }
}

void general_dma(Snes *s, u8 mask) {
  if (mask && s->dma && snes_reg_trace_enabled() && s_mdmaen_traced < 30) {
    s_mdmaen_traced++;
    for (int i = 0; i < 8; i++) {
      const DmaChannel &c = s->dma->channels[i];
      if (mask >> i & 1)
        fprintf(stderr, "[DMA_TRIG] ch%d bAdr=$%02X src=%02X:%04X size=$%04X\n", i, c.b_addr, c.a_bank, c.a_addr,
                c.size);
    }
  }
  // With no DMA unit nothing is moved, but time still passes as if each selected channel had the
  // longest transfer, 65536 bytes. A mask of $03 costs 12 + 2 * (8 + 524288) = 1048604 cycles.
  if (!s->dma) {
    u64 cost = 12;
    for (int i = 0; i < 8; i++)
      if (mask >> i & 1) cost += 8 + 8 * 65536ull;
    while (cost) {
      const u32 chunk = cost > 0x7FFFFFFFu ? 0x7FFFFFFFu : u32(cost);
      dma_time(s, chunk);
      cost -= chunk;
    }
    return;
  }
  // The bytes move at their own times, 8 master cycles each after 12 for the start and 8 for
  // each channel, so the HDMA points that fall inside the transfer run between them.
  Dma *d = s->dma;
  dma_enable_channels(d, mask, false);
  dma_pass(s, 12);
  // The channel is asked for afresh on each round, since HDMA may have stopped one that was still
  // waiting.
  for (int ch; (ch = dma_general_channel(d)) >= 0;) {
    dma_pass(s, 8);
    while (d->channels[ch].dma_active) {
      bool frame_start;
      // The bytes that start before the next point; the one in progress there finishes first.
      const u32 room = cycles_to_hdma_point(s, &frame_start);
      const u32 left = dma_channel_bytes(d, ch);
      // Rounds up to count byte starts: with 20 cycles of room, bytes start at 0, 8 and 16, so (20
      // + 7) / 8 = 3. With 16, the byte at 16 would start on the point itself and is left out,
      // giving 2.
      u32 n = (room + 7) / 8;
      if (n > left) n = left;
      for (u32 k = 0; k < n && d->channels[ch].dma_active; k++) dma_general_byte(d, ch);
      // The time is spent after the bytes have moved. This call may cross the point and stop the
      // channel, which ends the inner loop with bytes left over.
      dma_pass(s, 8 * n);
    }
  }
  dma_general_done(d);
}

u8 apu_port_read(Snes *s, u8 b) {
  if (!s->apu) return g_cpu.mdr;
  // Hooks see the port's first mirror.
  return apu_cpu_read_port(u16(0x2140 + (b & 3)));
}

}  // namespace

SnesCpuRegs *snes_cpu_new() { return static_cast<SnesCpuRegs *>(calloc(1, sizeof(SnesCpuRegs))); }

void snes_cpu_reset(SnesCpuRegs *r) {
  // Byte 23 is the only one carried through a reset; the rest are cleared or set to fixed values.
  const u8 keep = r->bytes[23];
  memset(r->bytes, 0, sizeof r->bytes);
  r->bytes[6] = 0x00;
  r->bytes[7] = 0x01;  // word 3 = $0100
  r->bytes[18] = 1;
  r->bytes[20] = r->bytes[21] = r->bytes[22] = 1;
  r->bytes[23] = keep;
}

void snes_cpu_save_load(SnesCpuRegs *r, StateStream *s) { s->io(s, r->bytes, sizeof r->bytes); }

Snes *snes_new(u8 *wram) {
  Snes *s = static_cast<Snes *>(calloc(1, sizeof(Snes)));
  // The caller keeps ownership of this memory: snes_free does not release it.
  s->wram = wram;
  s->cpu_regs = snes_cpu_new();
  s->apu = apu_new();
  // The sync code is given a pointer into this structure, so snes_free has to detach it before the
  // memory goes away.
  if (s->apu) apu_sync_attach(s->apu, &s->apu_budget);
  s->dma = dma_new(s);
  s->ppu = ppu_new();
  s->cart = cart_new(s);
  s->pad1 = s->pad2 = 0;
  return s;
}

void snes_free(Snes *s) {
  if (!s) return;
  cart_unload(s->cart);
  free(s->cart);
  ppu_free(s->ppu);
  dma_free(s->dma);
  if (s->apu) {
    // Detaches only if this machine's APU is the attached one, so that freeing one machine does
    // not cut off another.
    if (apu_sync_apu() == s->apu) apu_sync_attach(nullptr, nullptr);
    apu_free(s->apu);
  }
  free(s->cpu_regs);
  free(s);
}

void snes_reset(Snes *s, bool hard) {
  cart_reset(s->cart);
  snes_cpu_reset(s->cpu_regs);
  if (s->apu) apu_reset(s->apu);
  if (s->dma) dma_reset(s->dma);
  if (s->ppu) ppu_reset(s->ppu);
  ppu_capture_reset();
  // A soft reset keeps WRAM's contents; this is the only step that depends on `hard`.
  if (hard && s->wram) memset(s->wram, 0, kWramSize);
  // The largest nine-bit value, past the last line and the end of a line, so an IRQ enabled before
  // its time is written does not match.
  s->htime = s->vtime = 0x1FF;
  s->wram_port = 0;
  s->hpos = s->vpos = 0;
  s->apu_budget = 0;
  s->h_irq_enabled = s->v_irq_enabled = s->nmi_enabled = 0;
  s->nmi_in_service = 0;
  s->irq_flag = 0;
  s->nmi_flag = 0;
  s->in_vblank = 0;
  s->auto_joy_enabled = 0;
  s->auto_joy_busy = 0;
  s->port_strobe = 0;
  s->port_serial_count[0] = s->port_serial_count[1] = 0;
  s->port_latched[0] = s->port_latched[1] = 0;
  joy_reset();
  s->wrio_latch = 0;
  // The reset results agree with operands of all ones: $FF * $FF = $FE01, and $FFFF / $FF = $0101.
  s->mult_a = 0xFF;
  s->mult_result = 0xFE01;
  s->div_a = 0xFFFF;
  s->div_result = 0x0101;
}

// Returns the cycles really used, which can be fewer than n only when an IRQ fired. It does not
// touch master_clock, so a caller must add the result and decide whether to go on.
u32 snes_advance(Snes *s, u32 n) {
  u32 consumed = 0;
  while (consumed < n) {
    const u32 remaining = n - consumed;
    u32 step = kSnesLineCycles - s->hpos;
    // Cutting the piece here lets the equality test for the HDMA point below hold; a longer step
    // would jump over the point and lose the line's HDMA.
    if (s->vpos < kSnesVblankLine && s->hpos < kSnesHdmaDot) step = kSnesHdmaDot - s->hpos;
    if (step > remaining) step = remaining;

    auto_joy_piece(s, step);

    if (s_irq_eval && (s->h_irq_enabled | s->v_irq_enabled)) {
      // With H alone every line matches; with V alone the position is the start of line vtime;
      // with both it is one place in the frame.
      const bool on_line = s->v_irq_enabled ? s->vpos == s->vtime : true;
      const u32 p = s->h_irq_enabled ? u32(s->htime) * 4 : 0;
      if (on_line && p < kSnesLineCycles) {
        // The beam is already past the position, for instance because the IRQ was enabled late on
        // the line or a $4212 poll stepped over it. It is only recorded, not fired late. Line and
        // position packed together keep later pieces on the same line from counting the same miss
        // again.
        if (p < s->hpos) {
          const u32 position = u32(s->vpos) << 16 | p;
          if (!s->irq_fired_this_frame && position != s->irq_missed_position) {
            s->irq_missed_count++;
            s->irq_missed_position = position;
            s->irq_missed_line = s->vpos;
            s->irq_missed_lateness = u16(s->hpos - p);
          }
        } else if (p < u32(s->hpos) + step) {
          s->irq_fired_count++;
          s->irq_flag = 1;
          // Serves the missed and unfired counts only. It does not hold back another IRQ, so an H
          // IRQ still fires on each line.
          s->irq_fired_this_frame = 1;
          // Stops one cycle past the position, so that the next call finds p behind hpos and does
          // not fire again on this line.
          consumed += p - s->hpos + 1;
          s->hpos = u16(p + 1);
          s->in_vblank = s->vpos >= kSnesVblankLine;
          return consumed;
        }
      }
    }

    s->hpos = u16(s->hpos + step);
    consumed += step;
    if (!s->render_off && s->vpos < kSnesVblankLine && s->hpos == kSnesHdmaDot) {
      if (s->dma) dma_hdma_run_line(s->dma);
    } else if (s->hpos >= kSnesLineCycles) {
      s->hpos = 0;
      if (s->vpos == kVisibleEnd) end_of_line_224(s);
      if (++s->vpos == kSnesFrameLines) {
        s->vpos = 0;
        // The flag falls at the start of the frame even if nobody read $4210.
        s->nmi_flag = 0;
        if (s->dma) {
          if (!s->render_off) dma_hdma_init_frame(s->dma);
          else dma_hdma_latch_frame(s->dma);
        }
        // Counts a frame that ends with an IRQ enabled but had none fire, and keeps the vtime in
        // force then.
        if ((s->h_irq_enabled || s->v_irq_enabled) && !s->irq_fired_this_frame) {
          s->irq_unfired_frames++;
          s->irq_unfired_vtime = s->vtime;
        }
        s->irq_fired_this_frame = 0;
      }
    }
  }
  s->in_vblank = s->vpos >= kSnesVblankLine;
  return consumed;
}

void snes_run_cycles(Snes *s, u32 n) { s->master_clock += snes_advance(s, n); }

void snes_catchup(Snes *s, u64 target) {
  if (target < s->master_clock) {
    // The clock goes back to the earlier target, but the beam and the devices stay where they are.
    s->master_clock = target;
    return;
  }
  u64 left = target - s->master_clock;
  while (left) {
    const u32 chunk = left > 0xFFFFFFFFu ? 0xFFFFFFFFu : u32(left);
    const u32 got = snes_advance(s, chunk);
    s->master_clock += got;
    left -= got;
    if (got < chunk) break;  // an IRQ fired: the CPU must see it before time runs on
  }
}

// Brings the machine up to `now`, or only as far as an IRQ that fires on the way. The coprocessor
// is given the full `now` in both cases.
void snes_clock_run_to(Snes *s, u64 now) {
  s->clock_behind = 0;
  s->clock_quiet = 0;
  snes_catchup(s, now);
  if (s->cart) cart_coproc_catch_up(s->cart, now);
}

u32 snes_quiet_cycles(const Snes *s) {
  // Mirrors the pieces and tests of snes_advance.
  if (s->auto_joy_enabled && s->vpos == kSnesVblankLine && s->hpos == 0) return 0;
  // The result is the distance to the next piece boundary or event, with 0 meaning that the next
  // advance has work at once. Any change to where snes_advance cuts or tests has to be made here
  // too.
  u32 quiet = kSnesLineCycles - s->hpos;
  if (s->vpos < kSnesVblankLine && s->hpos < kSnesHdmaDot) quiet = kSnesHdmaDot - s->hpos;
  if (s_irq_eval && (s->h_irq_enabled | s->v_irq_enabled)) {
    const bool on_line = s->v_irq_enabled ? s->vpos == s->vtime : true;
    const u32 p = s->h_irq_enabled ? u32(s->htime) * 4 : 0;
    if (on_line && p < kSnesLineCycles) {
      if (p < s->hpos) {
        // A miss not yet recorded counts as work, so that snes_advance gets to record it; after
        // that the position no longer matters on this line.
        if (!s->irq_fired_this_frame && (u32(s->vpos) << 16 | p) != s->irq_missed_position) return 0;
      } else if (p - s->hpos + 1 < quiet) {
        // The extra cycle matches the firing rule: from hpos 100 with p = 400 this gives 301. An
        // advance of 300 cycles does not reach the IRQ, one of 301 fires it.
        quiet = p - s->hpos + 1;
      }
    }
  }
  return quiet;
}

u32 snes_cycles_to_line(Snes *s, u32 line) {
  if (line >= kSnesFrameLines || (s->vpos == line && s->hpos == 0)) return 0;
  const u32 ahead = line > s->vpos ? line - s->vpos : line + kSnesFrameLines - s->vpos;
  return ahead * kSnesLineCycles - s->hpos;
}

u32 snes_cycles_to_next_irq(Snes *s) {
  // Zero stands for no answer: an IRQ already pending, none enabled, or a time that the beam never
  // reaches.
  if (s->irq_flag || !(s->h_irq_enabled || s->v_irq_enabled)) return 0;
  const i64 hpos = s->hpos, vpos = s->vpos;
  if (!s->v_irq_enabled) {
    const i64 p = i64(s->htime) * 4;
    if (p >= kSnesLineCycles) return 0;
    return u32(p > hpos ? p - hpos : p - hpos + kSnesLineCycles);
  }
  const i64 p = s->h_irq_enabled ? i64(s->htime) * 4 : 0;
  const i64 vtime = s->vtime;
  if (vtime >= kSnesFrameLines || (s->h_irq_enabled && p >= kSnesLineCycles)) return 0;
  i64 lines;
  if (vtime > vpos) lines = vtime - vpos;
  else if (vtime < vpos) lines = vtime - vpos + kSnesFrameLines;
  else lines = p > hpos ? 0 : kSnesFrameLines;
  const i64 d = lines * kSnesLineCycles - hpos + p;
  return d > 0xFFFFFFFFll ? 0xFFFFFFFFu : u32(d);
}

void snes_set_render_enabled(Snes *s, bool enabled) { s->render_off = !enabled; }
void snes_set_irq_eval(bool on) { s_irq_eval = on; }
void snes_set_dma_cost_hook(SnesDmaCostHook hook) { s_dma_cost_hook = hook; }
void snes_set_wram_write_hook(SnesWramWriteHook hook) { s_wram_write_hook = hook; }

bool snes_reg_trace_enabled() {
  const char *v = env_switch_value(&s_reg_trace_switch);
  // Unset, empty and anything that begins with 0 count as off.
  return v && *v && *v != '0';
}

u8 snes_read_reg(Snes *s, u16 address) {
  switch (address) {
    case 0x4016: return joy_read_serial(s, 0);
    case 0x4017: return joy_read_serial(s, 1);
    case 0x4210: {
      // Bit 7 is the NMI flag and the low bits are the CPU version, 2. nmi_in_service also shows
      // as the flag, and the read clears both, so a second read gives $02.
      const u8 v = (s->nmi_flag || s->nmi_in_service) ? 0x82 : 0x02;
      s->nmi_flag = 0;
      s->nmi_in_service = 0;
      return v;
    }
    case 0x4211: {
      const u8 v = u8(s->irq_flag << 7);
      // Reading acknowledges the IRQ: the flag is returned in bit 7 once and then dropped.
      s->irq_flag = 0;
      return v;
    }
    case 0x4212:
      // Each poll moves the beam by kHvReadStep, so a loop waiting here for a blank gets there
      // even if nothing else advances the machine. The bits below are taken after the step.
      if (!g_hvbjoy_no_step) hv_read_step(s);
      return u8(((s->in_vblank || s->vpos >= kSnesVblankLine) ? 0x80 : 0) | (s->hpos >= kSnesHdmaDot ? 0x40 : 0) |
                (s->auto_joy_busy > 0 ? 0x01 : 0));
    case 0x4213: return joy_read_rdio();
    case 0x4214: return u8(s->div_result);
    case 0x4215: return u8(s->div_result >> 8);
    case 0x4216: return u8(s->mult_result);
    case 0x4217: return u8(s->mult_result >> 8);
    default:
      if (address >= 0x4218 && address <= 0x421F) return joy_read_auto_result(s, address);
      return 0;
  }
}

void snes_write_reg(Snes *s, u16 address, u8 value) {
  switch (address) {
    case 0x4016: joy_write_strobe(s, value); return;
    case 0x4200:
      if (snes_reg_trace_enabled() && s_nmitimen_traced < 20) {
        s_nmitimen_traced++;
        fprintf(stderr, "[CPU_W] $4200=$%02X (NMI=%d IRQ_h=%d IRQ_v=%d AJR=%d)\n", value, value >> 7 & 1,
                value >> 4 & 1, value >> 5 & 1, value & 1);
      }
      s->auto_joy_enabled = value & 1;
      if (!s->auto_joy_enabled) s->auto_joy_busy = 0;
      s->h_irq_enabled = value >> 4 & 1;
      s->v_irq_enabled = value >> 5 & 1;
      s->nmi_enabled = value >> 7 & 1;
      // Turning both IRQ sources off also drops an IRQ that is pending but not yet acknowledged.
      if (!s->h_irq_enabled && !s->v_irq_enabled) s->irq_flag = 0;
      return;
    case 0x4201:
      // A fall of bit 7 latches the PPU's beam counters, which a read of $2137 does; the value
      // read is not needed.
      if (s->wrio_latch && !(value & 0x80) && s->ppu) ppu_read(s->ppu, 0x37);
      s->wrio_latch = value >> 7 & 1;
      joy_write_wrio(s, value);
      return;
    case 0x4202: s->mult_a = value; return;
    // The write to $4203 starts the multiplication and the product is there at once. mult_a stays,
    // so further writes multiply by the same number.
    case 0x4203: s->mult_result = u16(s->mult_a * value); return;
    case 0x4204: s->div_a = u16((s->div_a & 0xFF00) | value); return;
    case 0x4205: s->div_a = u16((s->div_a & 0x00FF) | value << 8); return;
    case 0x4206:
      if (value) {
        s->div_result = u16(s->div_a / value);
        // The remainder shares the product's register, so a division overwrites the last product:
        // 1000 / 7 leaves 142 in $4214/5 and 6 in $4216/7.
        s->mult_result = u16(s->div_a % value);
      } else {
        // Division by zero yields $FFFF with the dividend as remainder, as on the console.
        s->div_result = 0xFFFF;
        s->mult_result = s->div_a;
      }
      return;
    case 0x4207: s->htime = u16((s->htime & 0x100) | value); return;
    case 0x4208: s->htime = u16((s->htime & 0xFF) | (value & 1) << 8); return;
    case 0x4209:
      s->vtime = u16((s->vtime & 0x100) | value);
      // Diagnostic only: the new line is already behind the beam, so the V position cannot match
      // again in this frame.
      if (s->v_irq_enabled && s->vpos <= kVisibleEnd && s->vtime < s->vpos) {
        s->vtime_behind_count++;
        s->vtime_behind_value = s->vtime;
        s->vtime_behind_line = s->vpos;
      }
      return;
    case 0x420A: s->vtime = u16((s->vtime & 0xFF) | (value & 1) << 8); return;
    case 0x420B: general_dma(s, value); return;
    case 0x420C:
      g_hdmaen_shadow = value;
      ppu_write_trace_add(0x420C, value);
      ppu_log_write(0x420C, s->vpos, value);
      if (s->dma) dma_enable_channels(s->dma, value, true);
      return;
    default: return;
  }
}

u8 snes_read_bbus(Snes *s, u8 b) {
  if (b < 0x40) return s->ppu ? ppu_read(s->ppu, b) : g_cpu.mdr;
  if (b < 0x80) return apu_port_read(s, b);
  if (b == 0x80) {
    const u8 v = s->wram[s->wram_port];
    // The port counts through all 128 KB and wraps from $1FFFF to 0, so the index stays inside
    // WRAM.
    s->wram_port = (s->wram_port + 1) & 0x1FFFF;
    return v;
  }
  return 0;
}

void snes_write_bbus(Snes *s, u8 b, u8 value) {
  if (b < 0x40) {
    if (s->ppu) ppu_write(s->ppu, b, value);
  } else if (b < 0x80) {
    apu_port_write(u16(0x2100 | b), value);
  } else if (b == 0x80) {
    s->wram[s->wram_port] = value;
    wram_written(s->wram_port, value, "wmdata");
    s->wram_port = (s->wram_port + 1) & 0x1FFFF;
  } else if (b == 0x81) {
    s->wram_port = (s->wram_port & 0x1FF00) | value;
  } else if (b == 0x82) {
    // The mask keeps the low byte and bit 16, so the three address bytes can be written in any
    // order.
    s->wram_port = (s->wram_port & 0x100FF) | u32(value) << 8;
  } else if (b == 0x83) {
    s->wram_port = (s->wram_port & 0x0FFFF) | u32(value & 1) << 16;
  }
}

u8 snes_read(Snes *s, u32 address) {
  const u8 bank = u8(address >> 16);
  const u16 addr = u16(address);
  // Tested before the bank & $40 check, since banks $7E and $7F have that bit too and would go to
  // the cart. What passes both checks is banks $00-$3F and $80-$BF, where the system area is
  // visible.
  if ((bank & 0xFE) == 0x7E) return s->wram[u32(bank & 1) << 16 | addr];
  if (bank & 0x40) return cart_read(s->cart, bank, addr);
  // The first 8 KB of WRAM, the same bytes as $7E:0000-1FFF.
  if (addr < 0x2000) return s->wram[addr];
  if (addr >= 0x2100 && addr < 0x2200) return snes_read_bbus(s, u8(addr));
  if (addr == 0x4016 || addr == 0x4017 || (addr >= 0x4200 && addr < 0x4220)) return snes_read_reg(s, addr);
  if (addr >= 0x4300 && addr < 0x4380) return s->dma ? dma_read_reg(s->dma, addr) : g_cpu.mdr;
  return cart_read(s->cart, bank, addr);
}

void snes_write(Snes *s, u32 address, u8 value) {
  const u8 bank = u8(address >> 16);
  const u16 addr = u16(address);
  if ((bank & 0xFE) == 0x7E) {
    const u32 off = u32(bank & 1) << 16 | addr;
    s->wram[off] = value;
    wram_written(off, value, "snes_write");
  } else if (!(bank & 0x40)) {
    if (addr < 0x2000) {
      s->wram[addr] = value;
      wram_written(addr, value, "snes_write_mirror");
    } else if (addr >= 0x2100 && addr < 0x2200) {
      snes_write_bbus(s, u8(addr), value);
    } else if (addr == 0x4016 || (addr >= 0x4200 && addr < 0x4220)) {
      snes_write_reg(s, addr, value);
    } else if (addr >= 0x4300 && addr < 0x4380) {
      if (s->dma) dma_write_reg(s->dma, addr, value);
      // An S-DD1 cart is also given the DMA channel register writes, after the DMA unit has taken
      // them.
      const CoprocLink &l = g_coproc_links[kCartSdd1];
      if (s->cart->type == kCartSdd1 && s->cart->sdd1 && l.channel_mirror_write)
        l.channel_mirror_write(s->cart->sdd1, addr, value);
    }
  }
  // Reached by every write, those to WRAM and registers included, so it is left to cart_write to
  // act on the address or not.
  cart_write(s->cart, bank, addr, value);
}
