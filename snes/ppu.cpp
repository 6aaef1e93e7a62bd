/*
 * Keeps the PPU's registers and memories behind their ports, and draws a frame by replaying what
 * was written while it ran. ppu_write applies a write at once and, with capture on, logs display
 * registers with their line in one of two halves, each opening with a register snapshot. After
 * ppu_swap_frame_capture, replay_frame goes back to the finished half's snapshot, feeds in its
 * writes line by line, and finally rebuilds the live registers from the newer half. VRAM and OAM
 * data are not logged, so the replay uses them as they stand; CGRAM has its own log.
 */
#include "snes/ppu.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/base/env_switch.h"
#include "runtime/base/le_bytes.h"
#include "runtime/base/mod_calls.h"
#include "runtime/base/process.h"
#include "runtime/base/state_stream.h"
#include "snes/cart.h"
#include "snes/dma.h"
#include "snes/ppu_fast.h"
#include "snes/ppu_render.h"
#include "snes/ppu_sprites.h"
#include "snes/ppu_wide.h"
#include "snes/snes.h"

PpuCapture g_ppu_capture[2];
u8 g_layer_mask = 0xFF;

namespace {

// `current` is the half being filled. Until a swap sets `completed` there is no finished half, and
// the replay takes the current one.
struct CaptureState {
  int current;
  bool enabled;
  bool completed;
  bool replaying;
  int replay_half;   // -1 none
  int cursor;
  bool hdmaen_taken;
  u8 hdmaen_value;
  u8 saved_oam[4];
  int cgram_cursor;  // next CGRAM write of the replayed half; -1 when its colours are not replayed
};
CaptureState s_cap{0, false, false, false, -1, 0, false, 0, {}, -1};

// A CPU write within the first dots of a line, before its pixels go out, shows on that line.
constexpr u32 kFirstPixelCycle = 22 * 4;

// A ring: s_trace_count is the running total and its remainder is the next place to write.
PpuWriteEvent s_trace[kPpuTraceEntries];
u32 s_trace_count;
i32 s_trace_line = 225;      // the last rendered line plus one
u32 s_trace_frame = 0xFFFFFFFFu;

EnvSwitch s_layer_mask_switch{"DROVANE_LAYER_MASK"};
bool s_layer_mask_read;

// Line counted from the start of vertical blank.
u16 vblank_line(u32 v) { return u16(v >= 225 ? v - 225 : v + 37); }

// Left out are the OAM, VRAM and CGRAM data ports and the VRAM and CGRAM address ports, so that
// replaying a half does not write those memories. $420C is no PPU register, but the replay needs
// it to switch HDMA channels at the right line.
bool logged_register(u16 reg) {
  if (reg == 0x420C) return true;
  return (reg >= 0x2100 && reg <= 0x2103) || (reg >= 0x2105 && reg <= 0x2114) || (reg >= 0x211A && reg <= 0x2120) ||
         (reg >= 0x2123 && reg <= 0x2133);
}

void capture_add(u16 reg, u16 line, u8 value) {
  PpuCapture &c = g_ppu_capture[s_cap.current];
  if (c.count >= kPpuCaptureEntries) {
    c.overflow++;
    return;
  }
  c.entries[c.count++] = PpuCaptureEntry{vblank_line(line), reg, value};
}

// The write-twice latches belong to the snapshot: a half may begin between the two writes of a
// scroll or matrix register, and the second one combines with them.
void snapshot_into(const Ppu *p, PpuCapture &c) {
  c.regs = p->regs;
  c.scroll_latch = p->scroll_latch;
  c.hscroll_latch = p->hscroll_latch;
  c.m7_latch = p->m7_latch;
  c.count = 0;
  c.overflow = 0;
  c.cgram.started = c.cgram.overflowed = false;
  c.cgram.count = 0;
}

// Enters a CGRAM port write made while the picture is drawn; the first of a frame keeps the
// colours and the port as they were before it, from which the replay starts.
void cgram_log(const Ppu *p, u8 adr, u8 value) {
  PpuCgramLog &l = g_ppu_capture[s_cap.current].cgram;
  if (l.overflowed) return;
  // ppu_write has to call this before it touches the port or the colours, or the copy would
  // already contain the first logged write.
  if (!l.started) {
    l.started = true;
    memcpy(l.start, p->cgram, sizeof l.start);
    l.port_addr = p->cgram_addr;
    l.port_flip = p->cgram_flip;
    l.port_low = p->cgram_low;
  }
  if (l.count >= kPpuCgramLogEntries) {
    l.overflowed = true;
    return;
  }
  // Twice the line, plus one from the line's HDMA point on: a write before the first pixel
  // goes in after the previous line's HDMA, one during the pixels after the line is drawn and
  // before its HDMA, one from the HDMA point on after it.
  const u32 v = g_snes->vpos, h = g_snes->hpos;
  u16 slot;
  if (h < kFirstPixelCycle) slot = v > 0 ? u16(vblank_line(v - 1) * 2 + 1) : u16(vblank_line(v) * 2);
  else slot = u16(vblank_line(v) * 2 + (h >= kSnesHdmaDot ? 1 : 0));
  l.entries[l.count++] = PpuCgramWrite{slot, adr, value};
}

// The replayed half's CGRAM writes up to slot `t` (see cgram_log).
void replay_cgram_to(Ppu *p, u32 t) {
  if (s_cap.cgram_cursor < 0 || s_cap.replay_half < 0) return;
  const PpuCgramLog &l = g_ppu_capture[s_cap.replay_half].cgram;
  // Tag 3 marks the write as a replayed one, which ppu_write applies without logging it.
  const u8 saved = g_bus_source_tag;
  g_bus_source_tag = 3;
  while (s_cap.cgram_cursor < l.count && l.entries[s_cap.cgram_cursor].slot <= t) {
    const PpuCgramWrite &e = l.entries[s_cap.cgram_cursor++];
    ppu_write(p, e.reg, e.value);
  }
  g_bus_source_tag = saved;
}

void snapshot_restore(Ppu *p, const PpuCapture &c) {
  p->regs = c.regs;
  p->scroll_latch = c.scroll_latch;
  p->hscroll_latch = c.hscroll_latch;
  p->m7_latch = c.m7_latch;
}

void apply_entry(Ppu *p, const PpuCaptureEntry &e) {
  // ppu_finish_replay comes here with `replaying` already false, so the tag alone keeps ppu_write
  // from appending the entry to the very half being walked.
  const u8 saved = g_bus_source_tag;
  g_bus_source_tag = 3;
  ppu_write(p, u8(e.reg), e.value);
  g_bus_source_tag = saved;
}

void oam_advance(Ppu *p) {
  p->oam_addr = u8(p->oam_addr + 1);
}

// The 5-bit component is first widened to 8 bits, so 31 becomes 255. At level 7 that gives 255 * 8
// / 16 = 127, and at level 15 it stays 255.
void rebuild_brightness(Ppu *p, u8 b) {
  p->cached_brightness = b;
  // Level 0 is black; level n scales by (n + 1) / 16, as the console's output stage does.
  auto v = [b](int c) { return b ? u8(((c << 3) | (c >> 2)) * (b + 1) / 16) : u8(0); };
  // Two components add up to at most 62, and sums above 31 take the value of 31. The second table
  // halves such a sum before the lookup.
  for (int c = 0; c < 63; c++) p->bright_table[c] = v(c < 32 ? c : 31);
  for (int k = 0; k < 64; k++) p->half_table[k] = v(k >> 1);
}

// Copies the finished row into the host's buffer, never past its pitch or its rows.
void emit_row(Ppu *p, int line) {
  if (!p->output || p->pitch <= 0 || line - 1 >= p->output_rows) return;
  int width = 256 + 2 * p->extent;
  const int room = p->pitch / 4;
  if (width > room) width = room;
  u32 *row = reinterpret_cast<u32 *>(reinterpret_cast<u8 *>(p->output) + size_t(line - 1) * size_t(p->pitch));
  memcpy(row, p->out_line, size_t(width) * 4);
}

}  // namespace

// The block starts zeroed, with a VRAM step of 0; ppu_reset or a write to $2115 has to set the
// step before the VRAM port can advance.
Ppu *ppu_new() { return static_cast<Ppu *>(calloc(1, sizeof(Ppu))); }
void ppu_free(Ppu *ppu) { free(ppu); }

void ppu_reset(Ppu *p) {
  // The host's buffer, its size, the flags and the PAL setting are not console state, so they are
  // carried across the clearing.
  u32 *output = p->output;
  const i32 pitch = p->pitch, rows = p->output_rows;
  const u32 flags = p->flags;
  const bool pal = p->pal;
  memset(p, 0, sizeof *p);
  p->output = output;
  p->pitch = pitch;
  p->output_rows = rows;
  p->flags = flags;
  p->pal = pal;
  p->vram_inc = 1;
}

void ppu_set_pal(Ppu *p, bool pal) {
  if (p) p->pal = pal;
}

// Modes 1 to 3 rotate the low 8, 9 or 10 address bits left by three. In mode 1, 0x0021 becomes
// 0x0009: the low five bits move up to give 0x08 and the top three come round as 1. The result
// keeps 16 bits, so callers mask it to the 32K words of VRAM.
u16 ppu_vram_remap_address(const Ppu *p) {
  const u16 a = p->vram_addr;
  switch (p->vram_remap) {
    case 1: return u16((a & 0xFF00) | ((a << 3) & 0xF8) | ((a >> 5) & 7));
    case 2: return u16((a & 0xFE00) | ((a << 3) & 0x1F8) | ((a >> 6) & 7));
    case 3: return u16((a & 0xFC00) | ((a << 3) & 0x3F8) | ((a >> 7) & 7));
    default: return a;
  }
}

void ppu_write_trace_add(u16 reg, u8 value) {
  PpuWriteEvent &e = s_trace[s_trace_count % kPpuTraceEntries];
  e.frame = g_frame_counter;
  e.line = i16(s_trace_frame == g_frame_counter ? s_trace_line : 0);
  e.reg = reg;
  e.value = value;
  e.source = g_bus_source_tag;
  s_trace_count++;
}

// The way into the log for $420C, since ppu_write can only form addresses from $2100 to $2133.
void ppu_log_write(u16 reg, u16 line, u8 value) {
  if (!s_cap.enabled || s_cap.replaying || g_bus_source_tag == 3 || !logged_register(reg)) return;
  capture_add(reg, line, value);
}

void ppu_write(Ppu *p, u8 adr, u8 value) {
  if (adr > 0x33) return;
  const u16 reg = u16(0x2100 | adr);
  // The OAM, VRAM and CGRAM data ports stay out of the trace, as one bulk upload would push
  // everything else out of the ring.
  if (adr != 0x04 && adr != 0x18 && adr != 0x19 && adr != 0x22) ppu_write_trace_add(reg, value);
  // Only the machine's own PPU is captured; writes to another Ppu object must not enter its log.
  if (s_cap.enabled && !s_cap.replaying && p == g_ppu && g_bus_source_tag != 3 && logged_register(reg))
    capture_add(reg, g_snes ? g_snes->vpos : 0, value);
  PpuRegs &r = p->regs;
  switch (adr) {
    case 0x00: r.inidisp = value; return;
    case 0x01: r.obsel = value; return;
    // A write to either address register reloads the whole address from both and returns to the
    // first byte of a word.
    case 0x02:
      r.oamaddl = value;
      p->oam_addr = value;
      p->oam_high = r.oamaddh & 1;
      p->oam_flip = false;
      return;
    case 0x03:
      r.oamaddh = value;
      p->oam_high = value & 1;
      p->oam_addr = r.oamaddl;
      p->oam_flip = false;
      return;
    // The main table is written by words: the first byte waits in oam_low and the second stores
    // both. The high table takes each byte at once and repeats every 32 bytes, so address 0x13
    // with the flip set reaches byte 7. When the word address wraps to 0, the port passes from one
    // table to the other.
    case 0x04:
      if (p->oam_high) {
        p->oam_hi[(p->oam_addr & 15) * 2 + p->oam_flip] = value;
        if (p->oam_flip) {
          oam_advance(p);
          if (p->oam_addr == 0) p->oam_high = false;
        }
      } else if (!p->oam_flip) {
        p->oam_low = value;
      } else {
        p->oam[p->oam_addr] = u16(value << 8 | p->oam_low);
        oam_advance(p);
        if (p->oam_addr == 0) p->oam_high = true;
      }
      p->oam_flip = !p->oam_flip;
      return;
    case 0x05: r.bgmode = value; return;
    case 0x06:
      r.mosaic = value;
      p->mosaic_start = 0;
      return;
    case 0x07:
    case 0x08:
    case 0x09:
    case 0x0A: r.bgsc[adr - 0x07] = value; return;
    case 0x0B: r.bgnba = u16((r.bgnba & 0xFF00) | value); return;
    case 0x0C: r.bgnba = u16((r.bgnba & 0x00FF) | value << 8); return;
    case 0x0D:
    case 0x0F:
    case 0x11:
    case 0x13: {
      // $210D also sets the Mode 7 scroll, through a latch of its own, so one write moves both
      // values forward.
      if (adr == 0x0D) {
        r.m7hofs = u16(((value << 8) | p->m7_latch) & 0x1FFF);
        p->m7_latch = value;
      }
      const int layer = (adr - 0x0D) >> 1;
      // Writing 0x34 and then 0x01 gives 0x134: bits 3 to 7 come from the latch shared with the
      // vertical scrolls, and the low three from one that only horizontal writes change. A
      // vertical write in between therefore alters the upper part alone.
      r.hofs[layer] = u16((((value << 8) | (p->scroll_latch & 0xF8)) & 0x3FF) | (p->hscroll_latch & 7));
      p->scroll_latch = p->hscroll_latch = value;
      return;
    }
    case 0x0E:
    case 0x10:
    case 0x12:
    case 0x14: {
      if (adr == 0x0E) {
        r.m7vofs = u16(((value << 8) | p->m7_latch) & 0x1FFF);
        p->m7_latch = value;
      }
      const int layer = (adr - 0x0E) >> 1;
      r.vofs[layer] = u16(((value << 8) | p->scroll_latch) & 0x3FF);
      p->scroll_latch = value;
      return;
    }
    case 0x15:
      // Steps 2 and 3 both mean 128 words.
      p->vram_inc = (value & 3) == 0 ? 1 : (value & 3) == 1 ? 32 : 128;
      p->vram_remap = value >> 2 & 3;
      p->vram_inc_high = value >> 7 & 1;
      return;
    case 0x16:
    case 0x17:
      p->vram_addr = adr == 0x16 ? u16((p->vram_addr & 0xFF00) | value) : u16((p->vram_addr & 0x00FF) | value << 8);
      // Setting the address also fetches the word there, which the next read of $2139 or $213A
      // returns.
      p->vram_latch = p->vram[ppu_vram_remap_address(p) & 0x7FFF];
      return;
    case 0x18:
    case 0x19: {
      const u16 a = ppu_vram_remap_address(p) & 0x7FFF;
      u16 &w = p->vram[a];
      w = adr == 0x18 ? u16((w & 0xFF00) | value) : u16((w & 0x00FF) | value << 8);
      ppu_notify_dormant_state(a);
      // Bit 7 of $2115 picks the byte that moves the address on. When it is set, $2118 leaves the
      // address alone and $2119 steps it, so a low-then-high pair lands in one word.
      if (p->vram_inc_high == (adr == 0x19)) p->vram_addr = u16(p->vram_addr + p->vram_inc);
      return;
    }
    case 0x1A: r.m7sel = value; return;
    // The latch is shared with the Mode 7 scroll and centre registers, so the two writes of a
    // value must not be split by a write to one of those.
    case 0x1B:
    case 0x1C:
    case 0x1D:
    case 0x1E:
      r.m7[adr - 0x1B] = i16(u16((value << 8) | p->m7_latch));
      p->m7_latch = value;
      return;
    case 0x1F:
    case 0x20: {
      const u16 v = u16(((value << 8) | p->m7_latch) & 0x1FFF);
      if (adr == 0x1F) r.m7x = v;
      else r.m7y = v;
      p->m7_latch = value;
      return;
    }
    case 0x21:
      // Colours written in vertical blank need no log: they are already in CGRAM when the first
      // write on a drawn line takes its copy.
      if (s_cap.enabled && !s_cap.replaying && p == g_ppu && g_bus_source_tag != 3 && g_snes &&
          g_snes->vpos < kSnesVblankLine)
        cgram_log(p, adr, value);
      p->cgram_addr = value;
      p->cgram_flip = false;
      return;
    case 0x22:
      if (s_cap.enabled && !s_cap.replaying && p == g_ppu && g_bus_source_tag != 3 && g_snes &&
          g_snes->vpos < kSnesVblankLine)
        cgram_log(p, adr, value);
      if (!p->cgram_flip) {
        p->cgram_low = value;
        p->cgram_flip = true;
      } else {
        p->cgram[p->cgram_addr] = u16(value << 8 | p->cgram_low);
        p->cgram_addr = u8(p->cgram_addr + 1);
        p->cgram_flip = false;
      }
      return;
    case 0x23:
    case 0x24:
    case 0x25: {
      const int shift = (adr - 0x23) * 8;
      r.wsel = (r.wsel & ~(0xFFu << shift)) | u32(value) << shift;
      return;
    }
    case 0x26:
    case 0x27:
    case 0x28:
    case 0x29: r.wh[adr - 0x26] = value; return;
    case 0x2A: r.wlog = u16((r.wlog & 0xFF00) | value); return;
    case 0x2B: r.wlog = u16((r.wlog & 0x00FF) | value << 8); return;
    case 0x2C: r.tm = value; return;
    case 0x2D: r.ts = value; return;
    case 0x2E: r.tmw = value; return;
    case 0x2F: r.tsw = value; return;
    case 0x30: r.cgwsel = value; return;
    case 0x31: r.cgadsub = value; return;
    // Bits 5, 6 and 7 choose which components take the 5-bit level: 0x25 sets red to 5 and keeps
    // the other two, while 0xE0 clears all three.
    case 0x32: {
      const u16 i = value & 0x1F;
      u16 c = r.coldata;
      if (value & 0x20) c = u16((c & ~0x001F) | i);
      if (value & 0x40) c = u16((c & ~0x03E0) | i << 5);
      if (value & 0x80) c = u16((c & ~0x7C00) | i << 10);
      r.coldata = c;
      return;
    }
    case 0x33: r.setini = value; return;
    default: return;
  }
}

// Uses the plain address, without the remap, and steps once per word whatever $2115 says about the
// byte. It stores the same as a $2118 and $2119 pair only with remap 0 and the step on the high
// byte.
void ppu_vram_write_word(Ppu *p, u16 value) {
  p->vram[p->vram_addr & 0x7FFF] = value;
  p->vram_addr = u16(p->vram_addr + p->vram_inc);
}

u8 ppu_read(Ppu *p, u8 adr) {
  switch (adr) {
    case 0x34:
    case 0x35:
    case 0x36: {
      // A signed 16-bit by signed 8-bit product, worked out at each read. With 0x0100 and 0x0300
      // in the first two matrix registers it is 256 * 3 = 0x000300, so $2135 returns 3 and the
      // other two return 0.
      const i32 product = i32(p->regs.m7[0]) * i32(i8(u16(p->regs.m7[1]) >> 8));
      return u8(product >> ((adr - 0x34) * 8));
    }
    case 0x37:
      // hpos runs at four to a dot, and the latched counter is in dots. Clearing both flips makes
      // the next counter reads start with the low byte.
      p->latched_h = g_snes ? u16(g_snes->hpos / 4) : 0;
      p->latched_v = g_snes ? g_snes->vpos : 0;
      p->h_flip = p->v_flip = false;
      p->counters_latched = true;
      return 0;
    case 0x38: {
      u8 v;
      if (p->oam_high) {
        v = p->oam_hi[(p->oam_addr & 15) * 2 + p->oam_flip];
        if (p->oam_flip) {
          oam_advance(p);
          if (p->oam_addr == 0) p->oam_high = false;
        }
      } else {
        const u16 w = p->oam[p->oam_addr];
        v = p->oam_flip ? u8(w >> 8) : u8(w);
        if (p->oam_flip) {
          oam_advance(p);
          if (p->oam_addr == 0) p->oam_high = true;
        }
      }
      p->oam_flip = !p->oam_flip;
      return v;
    }
    case 0x39:
    case 0x3A: {
      const u8 v = adr == 0x39 ? u8(p->vram_latch) : u8(p->vram_latch >> 8);
      // The latch is filled before the address steps, so after setting an address the first two
      // words read are both the one at that address, and the next word follows only then.
      if (p->vram_inc_high == (adr == 0x3A)) {
        p->vram_latch = p->vram[ppu_vram_remap_address(p) & 0x7FFF];
        p->vram_addr = u16(p->vram_addr + p->vram_inc);
      }
      return v;
    }
    case 0x3B: {
      const u16 c = p->cgram[p->cgram_addr];
      u8 v;
      if (!p->cgram_flip) {
        v = u8(c);
      } else {
        v = u8(c >> 8) & 0x7F;
        p->cgram_addr = u8(p->cgram_addr + 1);
      }
      p->cgram_flip = !p->cgram_flip;
      return v;
    }
    case 0x3C:
    case 0x3D: {
      // A counter has nine bits: 0x105 reads as 0x05 and then as 1. Each counter has its own flip.
      bool &flip = adr == 0x3C ? p->h_flip : p->v_flip;
      const u16 value = adr == 0x3C ? p->latched_h : p->latched_v;
      const u8 v = flip ? u8(value >> 8 & 1) : u8(value);
      flip = !flip;
      return v;
    }
    case 0x3E: return u8(p->time_over << 7 | p->range_over << 6 | 1);
    case 0x3F: {
      const bool pal = p->pal || (g_snes && g_snes->cart && g_snes->cart->pal);
      // The value is put together before the latched flag is cleared, so a read still reports the
      // latch that it ends.
      const u8 v = u8(p->interlace_field << 7 | p->counters_latched << 6 | (pal ? 0x10 : 0) | 3);
      p->h_flip = p->v_flip = false;
      p->counters_latched = false;
      return v;
    }
    default: return 0;
  }
}

int ppu_write_trace_query(u32 frame, PpuWriteEvent *items, int max, int *truncated) {
  const u32 n = s_trace_count < kPpuTraceEntries ? s_trace_count : kPpuTraceEntries;
  if (truncated) {
    *truncated = 0;
    if (s_trace_count > kPpuTraceEntries) {
      // If the oldest entry still held is already within the wanted frame or after it, earlier
      // writes of that frame may have been overwritten.
      const PpuWriteEvent &oldest = s_trace[(s_trace_count - n) % kPpuTraceEntries];
      if (oldest.frame > frame - 1 || (oldest.frame == frame - 1 && oldest.line >= 225)) *truncated = 1;
    }
  }
  int copied = 0;
  for (u32 i = s_trace_count - n; i != s_trace_count && copied < max; i++) {
    PpuWriteEvent e = s_trace[i % kPpuTraceEntries];
    // Writes traced after the last line of the frame before count towards this frame's picture, so
    // they are returned as its line -1.
    if (e.frame == frame - 1 && e.line >= 225) {
      e.frame = frame;
      e.line = -1;
    } else if (!(e.frame == frame && e.line < 225)) {
      continue;
    }
    // A null `items` only counts the matches, still up to `max`.
    if (items) items[copied] = e;
    copied++;
  }
  return copied;
}

void ppu_vblank_oam_reload(Ppu *p) {
  // During forced blank the address stays where the program left it.
  if (p->regs.inidisp & 0x80) return;
  p->oam_addr = p->regs.oamaddl;
  p->oam_high = p->regs.oamaddh & 1;
  p->oam_flip = false;
}

// Only the first call takes a snapshot; once capture runs, the swaps do that, and a further call
// merely ends the replay state.
void ppu_begin_frame_capture(Ppu *p) {
  s_cap.replaying = false;
  if (s_cap.enabled) return;
  s_cap.enabled = true;
  s_cap.current = 0;
  s_cap.completed = false;
  snapshot_into(p, g_ppu_capture[0]);
}

// Has to come at the start of vertical blank, where stored lines begin at 0. The half it turns to
// is emptied, so a finished half must be replayed before the next swap.
void ppu_swap_frame_capture(Ppu *p) {
  if (!s_cap.enabled || !p) return;
  s_cap.replaying = false;
  s_cap.current ^= 1;
  s_cap.completed = true;
  snapshot_into(p, g_ppu_capture[s_cap.current]);
}

void ppu_restore_frame_snapshot(Ppu *p) {
  if (!s_cap.enabled) return;
  s_cap.replay_half = s_cap.completed ? s_cap.current ^ 1 : s_cap.current;
  // The OAM port is saved because replayed writes to $2102 and $2103 move it, and unlike the
  // registers it cannot be rebuilt from a snapshot.
  s_cap.saved_oam[0] = p->oam_addr;
  s_cap.saved_oam[1] = p->oam_high;
  s_cap.saved_oam[2] = p->oam_flip;
  s_cap.saved_oam[3] = p->oam_low;
  const PpuCapture &half = g_ppu_capture[s_cap.replay_half];
  snapshot_restore(p, half);
  // Colours written while the picture was drawn: start from those it began with, and replay
  // the writes at their lines; an overflowed log leaves the final colours for the whole frame.
  s_cap.cgram_cursor = -1;
  if (half.cgram.started && !half.cgram.overflowed) {
    memcpy(p->cgram, half.cgram.start, sizeof p->cgram);
    p->cgram_addr = half.cgram.port_addr;
    p->cgram_flip = half.cgram.port_flip;
    p->cgram_low = half.cgram.port_low;
    s_cap.cgram_cursor = 0;
  }
  s_cap.replaying = true;
  s_cap.cursor = 0;
  s_cap.hdmaen_taken = false;
}

void ppu_replay_writes_to_line(Ppu *p, int line) {
  if (!s_cap.enabled || s_cap.replay_half < 0 || line < 0) return;
  const PpuCapture &c = g_ppu_capture[s_cap.replay_half];
  const u16 t = vblank_line(u32(line));
  while (s_cap.cursor < c.count && c.entries[s_cap.cursor].line <= t) {
    const PpuCaptureEntry &e = c.entries[s_cap.cursor];
    // This is left for the caller to pick up, as the PPU has no access to the DMA controller here.
    // Of several such writes in one step the last one counts.
    if (e.reg == 0x420C) {
      s_cap.hdmaen_taken = true;
      s_cap.hdmaen_value = e.value;
    } else {
      apply_entry(p, e);
    }
    s_cap.cursor++;
  }
  // The odd slot takes in colour writes up to the end of this line, those after its HDMA point
  // included.
  replay_cgram_to(p, u32(t) * 2 + 1);
}

int ppu_take_replayed_hdmaen(u8 *out) {
  if (!s_cap.hdmaen_taken) return 0;
  s_cap.hdmaen_taken = false;
  if (out) *out = s_cap.hdmaen_value;
  return 1;
}

void ppu_finish_replay(Ppu *p) {
  if (!s_cap.enabled || !s_cap.replaying) return;
  // The colours end as the frame left them: the writes of the last lines go in too.
  replay_cgram_to(p, 0xFFFFFFFFu);
  s_cap.cgram_cursor = -1;
  s_cap.replaying = false;
  // The live registers are the newest half's snapshot plus what was logged since: put exactly
  // that back, whatever the replay left behind.
  const PpuCapture &c = g_ppu_capture[s_cap.current];
  snapshot_restore(p, c);
  for (int i = 0; i < c.count; i++) {
    if (c.entries[i].reg != 0x420C) apply_entry(p, c.entries[i]);
  }
  // Comes last, since the entries just applied may have included OAM address writes.
  p->oam_addr = s_cap.saved_oam[0];
  p->oam_high = s_cap.saved_oam[1] != 0;
  p->oam_flip = s_cap.saved_oam[2] != 0;
  p->oam_low = s_cap.saved_oam[3];
}

void ppu_capture_reset() {
  s_cap.enabled = s_cap.completed = s_cap.replaying = false;
  s_cap.replay_half = -1;
  s_cap.hdmaen_taken = false;
  s_cap.cgram_cursor = -1;
}

// Counts for the half being filled, not for the one being replayed.
int ppu_capture_overflow() { return g_ppu_capture[s_cap.current].overflow; }

namespace {

// One line of the replay. Without the picture only what the machine can see afterwards is done:
// the frame start's field and flags, and the sprite limits each line sets in $213E.
void run_line(Ppu *p, int line, bool picture) {
  s_trace_line = line + 1;
  s_trace_frame = g_frame_counter;
  if (line == 0) {
    const u8 size = u8((p->regs.mosaic >> 4) + 1);
    if (size != p->cached_mosaic) {
      p->cached_mosaic = size;
      // Each column maps to the left edge of its block: with size 4, column 6 takes column 4. Size
      // 1 maps every column to itself.
      for (int i = 0; i < 256; i++) p->mosaic_table[i] = u8(i - i % size);
    }
    p->mosaic_start = 1;
    p->time_over = p->range_over = false;
    p->interlace_field = !p->interlace_field;
    return;
  }
  if (line < 1 || line > 224) return;
  const bool blank = p->regs.inidisp & 0x80;
  if (!picture) {
    // A line in forced blank leaves the sprite overflow flags as they are, in both modes.
    if (!blank) ppu_sprite_limits(p, line - 1);
    return;
  }
  const u8 b = p->regs.inidisp & 0x0F;
  if (b != p->cached_brightness) rebuild_brightness(p, b);
  // The buffer must be empty before the sprites are evaluated, or the previous line's would remain
  // in it.
  ppu_clear_line_buffer(p, p->sprite_line);
  p->sprite_line_flag = !blank && ppu_evaluate_sprites(p, line - 1);
  // The fast path needs both the host's flag and the agreement of ppu_fast_draws for the current
  // state; otherwise the reference renderer draws the line.
  if ((p->flags & kPpuFlagFast) && ppu_fast_draws(p)) ppu_draw_line_fast(p, line);
  else ppu_draw_line_reference(p, line);
  emit_row(p, line);
}

void replay_frame(Ppu *p, Dma *dma, bool picture) {
  // The replay walks the HDMA tables and takes the frame's HDMAEN writes on the controller
  // itself; the game goes on with the controller as it left it.
  Dma live;
  if (dma) live = *dma;
  ppu_restore_frame_snapshot(p);
  if (dma) {
    dma_hdma_init_replay(dma);
    dma_hdma_first_transfer(dma);
  }
  run_line(p, 0, picture);
  for (int line = 1; line <= 224; line++) {
    // The order within a line matters: the writes of the line before, the channel switch, the
    // drawing, the colours written during the pixels, then HDMA, whose values show from the next
    // line. Colour writes after the HDMA point wait for the next pass, so they follow the transfer
    // as they did in the frame.
    ppu_replay_writes_to_line(p, line - 1);
    u8 hdmaen;
    if (ppu_take_replayed_hdmaen(&hdmaen) && dma) dma_enable_channels(dma, hdmaen, true);
    run_line(p, line, picture);
    replay_cgram_to(p, u32(vblank_line(u32(line))) * 2);  // written during the line's pixels
    if (dma) dma_hdma_run_line(dma);
  }
  ppu_finish_replay(p);
  if (dma) *dma = live;
}

}  // namespace

void ppu_run_line(Ppu *p, int line) { run_line(p, line, true); }

void ppu_render_frame(Ppu *p, Dma *dma) { replay_frame(p, dma, true); }

// Goes through the same replay as ppu_render_frame, so registers, colours and status flags move
// on, but no pixels are made and the host's buffer is not touched.
void ppu_pass_frame(Ppu *p, Dma *dma) { replay_frame(p, dma, false); }

namespace {

// A register block from an image holds only what the register ports can write: the renderers
// index and shift with these widths.
void mask_regs(PpuRegs &r) {
  for (int i = 0; i < 4; i++) {
    r.hofs[i] &= 0x3FF;
    r.vofs[i] &= 0x3FF;
  }
  r.m7hofs &= 0x1FFF;
  r.m7vofs &= 0x1FFF;
  r.m7x &= 0x1FFF;
  r.m7y &= 0x1FFF;
  r.coldata &= 0x7FFF;
  r.wsel &= 0xFFFFFF;
}

}  // namespace

void ppu_save_load(Ppu *p, StateStream *s) {
  // The chunk starts with its tag and a 24-bit payload length, low byte first. The order and sizes
  // of the blocks below are the image layout.
  u8 head[8] = {'P', 'P', 'U', '0', u8(kPpuChunkPayload), u8(kPpuChunkPayload >> 8), u8(kPpuChunkPayload >> 16), 0};
  s->io(s, head, sizeof head);
  s->io(s, &p->regs, sizeof p->regs);
  s->io(s, p->cgram, sizeof p->cgram);
  s->io(s, p->oam, sizeof p->oam);
  s->io(s, p->oam_hi, sizeof p->oam_hi);
  s->io(s, p->vram, sizeof p->vram);
  if (state_stream_fills(s)) mask_regs(p->regs);
}

// The auxiliary record: the four OAM port bytes, then what else the running game can see of the
// PPU or what the next frame's picture depends on that the "PPU0" chunk leaves out: the VRAM and
// CGRAM ports, the latches, the status and counter flags, and the write capture of the frame in
// progress (its snapshot and the writes logged since the last swap, as many as the record holds).
namespace {

constexpr int kAuxPorts = 4;
constexpr int kAuxCapture = 32;
constexpr int kAuxEntries = 108;
constexpr int kAuxEntryBytes = 5;
// An entry takes five bytes: line and register at two each, then the value. As many as fit behind
// the fixed part are kept.
constexpr int kAuxMaxEntries = (int(kPpuAuxBytes) - kAuxEntries) / kAuxEntryBytes;
static_assert(kAuxCapture + int(sizeof(PpuRegs)) + 12 <= kAuxEntries);

}  // namespace

void ppu_export_aux_state(const Ppu *p, u8 *out) {
  if (!p || !out) return;
  memset(out, 0, kPpuAuxBytes);
  out[0] = p->oam_addr;
  out[1] = p->oam_high;
  out[2] = p->oam_flip;
  out[3] = p->oam_low;

  u8 *q = out + kAuxPorts;
  le_put16(q + 0, p->vram_addr);
  q[2] = p->vram_inc_high;
  q[3] = p->vram_remap;
  q[4] = p->vram_inc;
  q[5] = p->cgram_addr;
  le_put16(q + 6, p->vram_latch);
  q[8] = p->cgram_flip;
  q[9] = p->cgram_low;
  q[10] = p->time_over;
  q[11] = p->range_over;
  q[12] = p->scroll_latch;
  q[13] = p->hscroll_latch;
  q[14] = p->mosaic_start;
  q[15] = p->m7_latch;
  q[16] = p->interlace_field;
  q[17] = p->h_flip;
  q[18] = p->v_flip;
  q[19] = p->counters_latched;
  le_put16(q + 20, p->latched_h);
  le_put16(q + 22, p->latched_v);

  u8 *c = out + kAuxCapture;
  c[0] = u8((s_cap.enabled ? 1 : 0) | (s_cap.completed ? 2 : 0) | (s_cap.current ? 4 : 0));
  const PpuCapture &half = g_ppu_capture[s_cap.current];
  // The registers go in as raw memory, so a change to PpuRegs also changes this record.
  memcpy(c + 4, &half.regs, sizeof half.regs);
  u8 *h = c + 4 + sizeof half.regs;
  h[0] = half.scroll_latch;
  h[1] = half.hscroll_latch;
  h[2] = half.m7_latch;
  const int kept = half.count < kAuxMaxEntries ? half.count : kAuxMaxEntries;
  le_put32(h + 4, u32(kept));
  // Writes that do not fit count as overflowed, as a full capture counts them.
  le_put32(h + 8, u32(half.overflow + (half.count - kept)));
  for (int i = 0; i < kept; i++) {
    u8 *e = out + kAuxEntries + i * kAuxEntryBytes;
    le_put16(e, half.entries[i].line);
    le_put16(e + 2, half.entries[i].reg);
    e[4] = half.entries[i].value;
  }
}

void ppu_import_aux_state(Ppu *p, const u8 *in) {
  if (!p || !in) return;
  p->oam_addr = in[0];
  p->oam_high = in[1] != 0;
  p->oam_flip = in[2] != 0;
  p->oam_low = in[3];

  const u8 *q = in + kAuxPorts;
  p->vram_addr = le_get16(q + 0);
  p->vram_inc_high = q[2] != 0;
  p->vram_remap = q[3];
  p->vram_inc = q[4];
  p->cgram_addr = q[5];
  p->vram_latch = le_get16(q + 6);
  p->cgram_flip = q[8] != 0;
  p->cgram_low = q[9];
  p->time_over = q[10] != 0;
  p->range_over = q[11] != 0;
  p->scroll_latch = q[12];
  p->hscroll_latch = q[13];
  p->mosaic_start = q[14];
  p->m7_latch = q[15];
  p->interlace_field = q[16] != 0;
  p->h_flip = q[17] != 0;
  p->v_flip = q[18] != 0;
  p->counters_latched = q[19] != 0;
  p->latched_h = le_get16(q + 20);
  p->latched_v = le_get16(q + 22);

  const u8 *c = in + kAuxCapture;
  s_cap.enabled = c[0] & 1;
  s_cap.completed = (c[0] & 2) != 0;
  s_cap.current = (c[0] & 4) ? 1 : 0;
  s_cap.replaying = false;
  // No half is chosen for replay until ppu_restore_frame_snapshot picks one.
  s_cap.replay_half = -1;
  s_cap.hdmaen_taken = false;
  s_cap.cgram_cursor = -1;
  // Only the half being filled is in the record. The next swap makes it the finished one, from
  // which the picture is then drawn.
  PpuCapture &half = g_ppu_capture[s_cap.current];
  // The record holds no CGRAM writes: images are taken between frames, when there are none.
  half.cgram.started = half.cgram.overflowed = false;
  half.cgram.count = 0;
  memcpy(&half.regs, c + 4, sizeof half.regs);
  mask_regs(half.regs);  // the replay starts the next picture from these
  const u8 *h = c + 4 + sizeof half.regs;
  half.scroll_latch = h[0];
  half.hscroll_latch = h[1];
  half.m7_latch = h[2];
  u32 kept = le_get32(h + 4);
  // A count from an image is cut to what the record can hold, so the loop below stays inside it.
  if (kept > u32(kAuxMaxEntries)) kept = kAuxMaxEntries;
  half.count = i32(kept);
  half.overflow = i32(le_get32(h + 8));
  for (u32 i = 0; i < kept; i++) {
    const u8 *e = in + kAuxEntries + i * kAuxEntryBytes;
    half.entries[i] = PpuCaptureEntry{le_get16(e), le_get16(e + 2), e[4]};
  }
}

void ppu_set_output(Ppu *p, u32 *buffer, i32 pitch, u32 flags, i32 rows) {
  // The switch is read once, on the first call, even when there is no Ppu. Base 0 accepts decimal,
  // octal and 0x forms, and the low eight bits are used.
  if (!s_layer_mask_read) {
    s_layer_mask_read = true;
    const char *v = env_switch_value(&s_layer_mask_switch);
    if (v && *v) g_layer_mask = u8(strtoul(v, nullptr, 0));
  }
  if (!p) return;
  p->output = buffer;
  p->pitch = pitch;
  // With zero rows emit_row copies nothing, and a negative count is treated the same way.
  p->output_rows = rows < 0 ? 0 : rows;
  p->flags = flags;
  ppu_fit_geometry(p);
}

void ppu_reset_globals_for_tests() {
  ppu_capture_reset();
  // ppu_capture_reset leaves the half and the cursor alone, so they are set here. A trace count of
  // 0 is enough to empty the ring.
  s_cap.current = 0;
  s_cap.cursor = 0;
  memset(g_ppu_capture, 0, sizeof g_ppu_capture);
  s_trace_count = 0;
  s_trace_line = 225;
  s_trace_frame = 0xFFFFFFFFu;
  g_layer_mask = 0xFF;
  s_layer_mask_read = false;
  g_bus_source_tag = 0;
}
