// The SuperFX instruction set and its plot unit.
#include "snes/coproc/gsu.h"

namespace {

inline u16 reg(const Gsu *g, int n) { return g->r[n].value; }

// The instruction set makes its register writes through this helper, so the mark that the step
// consults for R14 and R15 is set even when the new value equals the old one. Storing to the value
// field directly would hide the write from the step.
inline void set_reg(Gsu *g, int n, u16 v) {
  g->r[n].value = v;
  g->r[n].written = 1;
}

inline bool flag(const Gsu *g, u16 bit) { return (g->sfr & bit) != 0; }

inline void put_flag(Gsu *g, u16 bit, bool on) { g->sfr = on ? u16(g->sfr | bit) : u16(g->sfr & ~bit); }

inline void set_zs(Gsu *g, u16 v) {
  put_flag(g, kGsuSfrZ, v == 0);
  put_flag(g, kGsuSfrS, (v & 0x8000) != 0);
}

// The end of every instruction but the prefixes and branches.
inline void end_prefixes(Gsu *g) {
  // Source and destination fall back to R0 here, so a register chosen by TO, FROM or WITH lasts
  // until the next instruction that gets this far. Cases that must keep the prefixes return from
  // gsu_execute before reaching it.
  g->sfr &= u16(~(kGsuSfrAlt1 | kGsuSfrAlt2 | kGsuSfrB));
  g->sreg = g->dreg = 0;
}

// Rd = v with Z and S from it.
inline void result_zs(Gsu *g, u16 v) {
  set_reg(g, g->dreg, v);
  set_zs(g, v);
}

// The second byte sits at address ^ 1, not address + 1, so a word stays inside its aligned pair:
// reading 0x1235 takes the low byte from 0x1235 and the high byte from 0x1234.
u16 ram_read_word(Gsu *g, u16 address) {
  const u8 lo = gsu_ram_read(g, address);
  return u16(lo | gsu_ram_read(g, address ^ 1) << 8);
}

void ram_write_word(Gsu *g, u16 address, u16 v) {
  gsu_ram_write(g, address, u8(v));
  gsu_ram_write(g, address ^ 1, u8(v >> 8));
}

// The low byte is fetched in a statement of its own because C++ does not order the operands of |,
// and the two fetches must follow the instruction stream.
u16 fetch_word(Gsu *g) {
  const u8 lo = gsu_fetch_operand(g);
  return u16(lo | gsu_fetch_operand(g) << 8);
}

// S against OV gives the signed order after a subtraction. For 0x8000 - 1 the result is 0x7FFF
// with S clear and OV set, so they differ and 0x07 branches: -32768 is less than 1.
bool branch_taken(const Gsu *g, u8 op) {
  const bool s = flag(g, kGsuSfrS), ov = flag(g, kGsuSfrOv);
  switch (op) {
    case 0x05: return true;
    case 0x06: return s == ov;
    case 0x07: return s != ov;
    case 0x08: return !flag(g, kGsuSfrZ);
    case 0x09: return flag(g, kGsuSfrZ);
    case 0x0A: return !s;
    case 0x0B: return s;
    case 0x0C: return !flag(g, kGsuSfrCy);
    case 0x0D: return flag(g, kGsuSfrCy);
    case 0x0E: return !ov;
    default: return ov;  // 0x0F
  }
}

// COLOR and GETC.
void set_colour(Gsu *g, u8 value) {
  // The high-nibble mode is tested first and wins when both bits are on. With COLR 0x5A and value
  // 0x37 it gives 0x53, the freeze mode alone gives 0x57, and with neither bit the whole 0x37 is
  // taken.
  if (g->por & kGsuPorHighNibble) g->colr = u8((g->colr & 0xF0) | (value >> 4));
  else if (g->por & kGsuPorFreezeHigh) g->colr = u8((g->colr & 0xF0) | (value & 0x0F));
  else g->colr = value;
}

void spend_extra(Gsu *g, u32 cycles) { gsu_clock(g, g->clsr ? cycles : 2 * cycles); }

// Cache 0 moves into cache 1 (whose pixels are written out first) and starts empty.
void retire_primary(Gsu *g) {
  // Cache 1 has to be written out before the copy, or its waiting pixels would be lost. The
  // primary keeps its offset, so more plots into the same eight pixels start collecting again at
  // once.
  gsu_flush_pixel_cache(g, 1);
  g->pixel[1] = g->pixel[0];
  g->pixel[0].pending = 0;
}

}  // namespace

void gsu_execute(Gsu *g, u8 op) {
  const int alt = (g->sfr >> 8) & 3;  // 1 ALT1, 2 ALT2, 3 both
  const int n = op & 15;
  // Rs is read once, before a case fetches, clocks the chip or writes a register, so an
  // instruction whose source is also its destination works from the entry value.
  const u16 rs = reg(g, g->sreg);
  // The second operand of the arithmetic groups: #n with ALT2, else Rn.
  const u16 operand = (alt & 2) ? u16(n) : reg(g, n);

  switch (op) {
    case 0x00: gsu_stop(g); return;
    case 0x01: break;
    case 0x02:
      // CACHE at an unchanged 16-byte base keeps the cached code: with CBR 0x8010, an R15 of
      // 0x8013 does nothing. A new base makes the old contents belong to other addresses, so they
      // are dropped.
      if ((reg(g, 15) & 0xFFF0) != g->cbr) {
        g->cbr = reg(g, 15) & 0xFFF0;
        gsu_invalidate_cache(g);
      }
      break;
    case 0x03: {
      const u16 v = u16(rs >> 1);
      put_flag(g, kGsuSfrCy, rs & 1);
      set_reg(g, g->dreg, v);
      put_flag(g, kGsuSfrS, false);
      put_flag(g, kGsuSfrZ, v == 0);
      break;
    }
    case 0x04: {
      // The old carry enters bit 0 and must be used before the next line replaces it. Rs 0x8001
      // with carry set gives 0x0003 and carry set again.
      const u16 v = u16(rs << 1 | (flag(g, kGsuSfrCy) ? 1 : 0));
      put_flag(g, kGsuSfrCy, rs & 0x8000);
      result_zs(g, v);
      break;
    }
    case 0x05: case 0x06: case 0x07: case 0x08: case 0x09: case 0x0A: case 0x0B:
    case 0x0C: case 0x0D: case 0x0E: case 0x0F: {
      // The offset byte is consumed whether or not the branch is taken, and the jump is relative
      // to R15 as it stands after that fetch. An offset of 0xFE means -2.
      const i8 offset = i8(gsu_fetch_operand(g));
      if (branch_taken(g, op)) set_reg(g, 15, u16(reg(g, 15) + offset));
      return;  // prefixes untouched
    }
    case 0x10: case 0x11: case 0x12: case 0x13: case 0x14: case 0x15: case 0x16: case 0x17:
    case 0x18: case 0x19: case 0x1A: case 0x1B: case 0x1C: case 0x1D: case 0x1E: case 0x1F:
      // The same opcodes serve as TO and MOVE: after WITH has set B they copy Rs to Rn and touch
      // no flags, otherwise they just choose the destination for the next instruction.
      if (!flag(g, kGsuSfrB)) {
        g->dreg = u8(n);
        return;
      }
      set_reg(g, n, rs);  // MOVE
      break;
    case 0x20: case 0x21: case 0x22: case 0x23: case 0x24: case 0x25: case 0x26: case 0x27:
    case 0x28: case 0x29: case 0x2A: case 0x2B: case 0x2C: case 0x2D: case 0x2E: case 0x2F:
      g->sreg = g->dreg = u8(n);
      g->sfr |= kGsuSfrB;
      return;
    case 0x30: case 0x31: case 0x32: case 0x33: case 0x34: case 0x35: case 0x36: case 0x37:
    case 0x38: case 0x39: case 0x3A: case 0x3B:
      // The address is kept for SBK (0x90), which can later store a word back to the place last
      // used without naming a register.
      g->ram_address = reg(g, n);
      if (alt & 1) gsu_ram_write(g, g->ram_address, u8(rs));
      else ram_write_word(g, g->ram_address, rs);
      break;
    case 0x3C: {
      // LOOP counts R12 down and jumps to R13 until it reaches 0. Starting from 0 wraps to 0xFFFF
      // and so keeps looping.
      const u16 v = u16(reg(g, 12) - 1);
      set_reg(g, 12, v);
      set_zs(g, v);
      if (v != 0) set_reg(g, 15, reg(g, 13));
      break;
    }
    case 0x3D:
      g->sfr = u16((g->sfr & ~kGsuSfrB) | kGsuSfrAlt1);
      return;
    case 0x3E:
      g->sfr = u16((g->sfr & ~kGsuSfrB) | kGsuSfrAlt2);
      return;
    case 0x3F:
      g->sfr = u16((g->sfr & ~kGsuSfrB) | kGsuSfrAlt1 | kGsuSfrAlt2);
      return;
    case 0x40: case 0x41: case 0x42: case 0x43: case 0x44: case 0x45: case 0x46: case 0x47:
    case 0x48: case 0x49: case 0x4A: case 0x4B:
      g->ram_address = reg(g, n);
      set_reg(g, g->dreg, (alt & 1) ? gsu_ram_read(g, g->ram_address) : ram_read_word(g, g->ram_address));
      break;
    case 0x4C:
      if (alt & 1) {
        const u8 v = gsu_rpix(g);
        set_reg(g, g->dreg, v);
        put_flag(g, kGsuSfrS, false);
        put_flag(g, kGsuSfrZ, v == 0);
      } else {
        gsu_plot(g);
      }
      break;
    case 0x4D: result_zs(g, u16(rs << 8 | rs >> 8)); break;
    case 0x4E:
      if (alt & 1) g->por = rs & 0x1F;
      else set_colour(g, u8(rs));
      break;
    case 0x4F: result_zs(g, u16(~rs)); break;
    case 0x50: case 0x51: case 0x52: case 0x53: case 0x54: case 0x55: case 0x56: case 0x57:
    case 0x58: case 0x59: case 0x5A: case 0x5B: case 0x5C: case 0x5D: case 0x5E: case 0x5F: {
      // The sum is formed in 32 bits so that carry shows as a value above 0xFFFF. OV needs
      // operands of equal sign and a result of the other sign: 0x7FFF + 1 = 0x8000 sets OV and
      // leaves carry clear.
      const u32 r = u32(rs) + operand + ((alt & 1) && flag(g, kGsuSfrCy) ? 1 : 0);
      put_flag(g, kGsuSfrOv, (~(rs ^ operand) & (operand ^ r) & 0x8000) != 0);
      put_flag(g, kGsuSfrCy, r > 0xFFFF);
      result_zs(g, u16(r));
      break;
    }
    case 0x60: case 0x61: case 0x62: case 0x63: case 0x64: case 0x65: case 0x66: case 0x67:
    case 0x68: case 0x69: case 0x6A: case 0x6B: case 0x6C: case 0x6D: case 0x6E: case 0x6F: {
      // SUB Rn, SBC Rn (ALT1), SUB #n (ALT2), CMP Rn (ALT3).
      const u16 sub = alt == 2 ? u16(n) : reg(g, n);
      // Carry means no borrow: 5 - 3 sets it, while 3 - 5 gives -2, clears it and stores 0xFFFE.
      // SBC therefore takes one more away when carry is clear.
      const i32 r = i32(rs) - i32(sub) - (alt == 1 && !flag(g, kGsuSfrCy) ? 1 : 0);
      put_flag(g, kGsuSfrOv, ((rs ^ r) & (sub ^ rs) & 0x8000) != 0);
      put_flag(g, kGsuSfrCy, r >= 0);
      set_zs(g, u16(r));
      if (alt != 3) set_reg(g, g->dreg, u16(r));
      break;
    }
    case 0x70: {
      // MERGE joins the high bytes of R7 and R8. Each flag tests the top bits of both halves, and
      // Z is set when the masked bits are not zero, the reverse of its use elsewhere.
      const u16 v = u16((reg(g, 7) & 0xFF00) | reg(g, 8) >> 8);
      set_reg(g, g->dreg, v);
      put_flag(g, kGsuSfrOv, (v & 0xC0C0) != 0);
      put_flag(g, kGsuSfrS, (v & 0x8080) != 0);
      put_flag(g, kGsuSfrCy, (v & 0xE0E0) != 0);
      put_flag(g, kGsuSfrZ, (v & 0xF0F0) != 0);
      break;
    }
    case 0x71: case 0x72: case 0x73: case 0x74: case 0x75: case 0x76: case 0x77:
    case 0x78: case 0x79: case 0x7A: case 0x7B: case 0x7C: case 0x7D: case 0x7E: case 0x7F:
      result_zs(g, (alt & 1) ? u16(rs & ~operand) : u16(rs & operand));
      break;
    case 0x80: case 0x81: case 0x82: case 0x83: case 0x84: case 0x85: case 0x86: case 0x87:
    case 0x88: case 0x89: case 0x8A: case 0x8B: case 0x8C: case 0x8D: case 0x8E: case 0x8F: {
      // Just the low bytes take part, and either product fits 16 bits: 255 * 255 = 65025 unsigned,
      // -128 * -128 = 16384 signed.
      const u16 v = (alt & 1) ? u16(u8(rs) * u8(operand)) : u16(i8(rs) * i8(operand));
      result_zs(g, v);
      if (!(g->cfgr & kGsuCfgrMs0)) spend_extra(g, 1);
      break;
    }
    case 0x90: ram_write_word(g, g->ram_address, rs); break;
    case 0x91: case 0x92: case 0x93: case 0x94: set_reg(g, 11, u16(reg(g, 15) + n)); break;
    case 0x95: result_zs(g, u16(i16(i8(rs)))); break;
    case 0x96: {
      put_flag(g, kGsuSfrCy, rs & 1);
      u16 v = u16(i16(rs) >> 1);
      if ((alt & 1) && rs == 0xFFFF) v = 0;  // DIV2 rounds -1 / 2 to 0
      result_zs(g, v);
      break;
    }
    case 0x97: {
      // The outgoing bit 0 replaces carry only after the old carry has been placed in bit 15: Rs
      // 0x0003 with carry set gives 0x8001 and carry set.
      const u16 v = u16((flag(g, kGsuSfrCy) ? 0x8000 : 0) | rs >> 1);
      put_flag(g, kGsuSfrCy, rs & 1);
      result_zs(g, v);
      break;
    }
    case 0x98: case 0x99: case 0x9A: case 0x9B: case 0x9C: case 0x9D:
      if (alt & 1) {  // LJMP
        // A long jump changes the program bank, so the cache base moves to the target's 16-byte
        // line and the cached bytes of the old bank are dropped.
        g->pbr = reg(g, n) & 0x7F;
        set_reg(g, 15, rs);
        g->cbr = rs & 0xFFF0;
        gsu_invalidate_cache(g);
      } else {
        set_reg(g, 15, reg(g, n));
      }
      break;
    case 0x9E: {
      const u16 v = rs & 0xFF;
      set_reg(g, g->dreg, v);
      put_flag(g, kGsuSfrS, (v & 0x80) != 0);
      put_flag(g, kGsuSfrZ, v == 0);
      break;
    }
    case 0x9F: {
      const i32 p = i32(i16(rs)) * i32(i16(reg(g, 6)));
      // The low half goes to R4 first, so when R4 is also the destination the high half is what
      // stays.
      if (alt & 1) set_reg(g, 4, u16(p));
      const u16 hi = u16(u32(p) >> 16);
      set_reg(g, g->dreg, hi);
      put_flag(g, kGsuSfrS, (u32(p) & 0x80000000u) != 0);
      put_flag(g, kGsuSfrZ, hi == 0);
      // Carry is the top bit of the low half, which lets a following ADC round the high half. For
      // 0x4000 * 2 = 0x8000 the high word is 0, with Z and carry both set.
      put_flag(g, kGsuSfrCy, (u32(p) & 0x8000) != 0);
      spend_extra(g, (g->cfgr & kGsuCfgrMs0) ? 3 : 7);
      break;
    }
    case 0xA0: case 0xA1: case 0xA2: case 0xA3: case 0xA4: case 0xA5: case 0xA6: case 0xA7:
    case 0xA8: case 0xA9: case 0xAA: case 0xAB: case 0xAC: case 0xAD: case 0xAE: case 0xAF: {
      const u8 b = gsu_fetch_operand(g);
      if (alt == 2) {  // SMS
        // The operand byte counts words, so short addresses are even and reach from 0 to 510; 0x81
        // means 0x0102.
        g->ram_address = u16(b << 1);
        ram_write_word(g, g->ram_address, reg(g, n));
      } else if (alt & 1) {  // LMS
        g->ram_address = u16(b << 1);
        set_reg(g, n, ram_read_word(g, g->ram_address));
      } else {  // IBT
        set_reg(g, n, u16(i16(i8(b))));
      }
      break;
    }
    case 0xB0: case 0xB1: case 0xB2: case 0xB3: case 0xB4: case 0xB5: case 0xB6: case 0xB7:
    case 0xB8: case 0xB9: case 0xBA: case 0xBB: case 0xBC: case 0xBD: case 0xBE: case 0xBF: {
      if (!flag(g, kGsuSfrB)) {
        g->sreg = u8(n);
        return;
      }
      const u16 v = reg(g, n);  // MOVES
      set_reg(g, g->dreg, v);
      put_flag(g, kGsuSfrOv, (v & 0x80) != 0);
      set_zs(g, v);
      break;
    }
    case 0xC0: {
      const u16 v = rs >> 8;
      set_reg(g, g->dreg, v);
      put_flag(g, kGsuSfrS, (v & 0x80) != 0);
      put_flag(g, kGsuSfrZ, v == 0);
      break;
    }
    case 0xC1: case 0xC2: case 0xC3: case 0xC4: case 0xC5: case 0xC6: case 0xC7:
    case 0xC8: case 0xC9: case 0xCA: case 0xCB: case 0xCC: case 0xCD: case 0xCE: case 0xCF:
      result_zs(g, (alt & 1) ? u16(rs ^ operand) : u16(rs | operand));
      break;
    case 0xD0: case 0xD1: case 0xD2: case 0xD3: case 0xD4: case 0xD5: case 0xD6: case 0xD7:
    case 0xD8: case 0xD9: case 0xDA: case 0xDB: case 0xDC: case 0xDD: case 0xDE: {
      const u16 v = u16(reg(g, n) + 1);
      set_reg(g, n, v);
      set_zs(g, v);
      break;
    }
    case 0xDF:
      if (alt == 2) {  // RAMB
        // A buffered write holds a 16-bit address without its bank, so it must land before RAMBR
        // changes. ROMB below finishes a pending ROM reload for the same kind of reason.
        gsu_complete_ram_write(g);
        g->rambr = rs & 1;
      } else if (alt == 3) {  // ROMB
        gsu_complete_rom_reload(g);
        g->rombr = rs & 0x7F;
      } else {  // GETC
        gsu_complete_rom_reload(g);
        set_colour(g, g->rom_buffer);
      }
      break;
    case 0xE0: case 0xE1: case 0xE2: case 0xE3: case 0xE4: case 0xE5: case 0xE6: case 0xE7:
    case 0xE8: case 0xE9: case 0xEA: case 0xEB: case 0xEC: case 0xED: case 0xEE: {
      const u16 v = u16(reg(g, n) - 1);
      set_reg(g, n, v);
      set_zs(g, v);
      break;
    }
    case 0xEF: {
      // The reload has to land first, or the buffer would still hold the byte of an earlier
      // address. The four forms leave the flags alone.
      gsu_complete_rom_reload(g);
      const u8 b = g->rom_buffer;
      u16 v;
      switch (alt) {
        case 0: v = b; break;
        case 1: v = u16(b << 8 | (rs & 0xFF)); break;   // GETBH
        case 2: v = u16((rs & 0xFF00) | b); break;      // GETBL
        default: v = u16(i16(i8(b))); break;            // GETBS
      }
      set_reg(g, g->dreg, v);
      break;
    }
    default: {  // 0xF0-0xFF
      const u16 w = fetch_word(g);
      if (alt == 2) {  // SM
        g->ram_address = w;
        ram_write_word(g, w, reg(g, n));
      } else if (alt & 1) {  // LM
        g->ram_address = w;
        set_reg(g, n, ram_read_word(g, w));
      } else {  // IWT
        set_reg(g, n, w);
      }
      break;
    }
  }
  end_prefixes(g);
}

u32 gsu_plot_address(const Gsu *g, u8 x, u8 y) {
  // HT1 and HT0 lie apart in SCMR and are joined into one code: 0 to 2 pick a column height, 3
  // picks the object layout.
  const int height = ((g->scmr & kGsuScmrHt1) ? 2 : 0) | ((g->scmr & kGsuScmrHt0) ? 1 : 0);
  u32 ch;
  if (height == 3 || (g->por & kGsuPorObj)) {
    // The object layout is four blocks of 256 characters, 16 to a row. For x = 0x90 and y = 0x88
    // the parts are 512 + 256 + 16 + 2 = character 786.
    ch = u32((y & 0x80) << 2) | u32(((x & 0x80) | (y & 0x78)) << 1) | u32((x >> 3) & 0xF);
  } else {
    static const u32 kColumns[3] = {16, 20, 24};  // 128, 160 and 192 lines
    ch = u32(y >> 3) + u32(x >> 3) * kColumns[height];
  }
  // A character takes 8 * bpp bytes and each row two bytes per plane pair. In the 128-line layout
  // with SCBR 0 and 4 bits per pixel, x = 10 and y = 20 give character 18, so 576 + 8 and address
  // 0x700248.
  return 0x700000u + u32(g->scbr) * 1024 + ch * 8 * u32(gsu_bpp(g)) + u32(y & 7) * 2;
}

void gsu_flush_pixel_cache(Gsu *g, int which) {
  GsuPixelCache &c = g->pixel[which];
  if (!c.pending) return;
  // Undoes the packing of the offset: 97 gives x = 8 and y = 3. The low three bits of x are lost,
  // which is harmless because the address depends on the character column alone.
  const u8 x = u8(c.offset << 3), y = u8(c.offset >> 5);
  const u32 address = gsu_plot_address(g, x, y);
  const int bpp = gsu_bpp(g);
  for (int i = 0; i < bpp; i++) {
    const u32 at = address + u32(i & 1) + u32(i >> 1) * 16;
    u8 byte = 0;
    for (int k = 0; k < 8; k++) byte |= u8(((c.colour[k] >> i) & 1) << k);
    // A row with gaps must keep the RAM's other pixels, so each plane is read and merged under the
    // pending mask. That costs a second memory access per plane, which a full row avoids.
    if (c.pending != 0xFF) {
      gsu_clock(g, gsu_memory_cycle(g));
      byte = u8((byte & c.pending) | (gsu_bus_read(g, at) & ~c.pending));
    }
    gsu_clock(g, gsu_memory_cycle(g));
    const u32 bank = (at >> 16) & 0xFF;
    if (bank == 0x70 || bank == 0x71) g->ram[at & g->ram_mask] = byte;
  }
  c.pending = 0;
}

void gsu_plot(Gsu *g) {
  const u16 x = reg(g, 1), y = reg(g, 2);
  u8 colour = g->colr;
  const int bpp = gsu_bpp(g);
  bool transparent = false;
  // The test looks at COLR before dithering. Outside 8-bit mode it sees the low nibble alone, so
  // 0x30 draws nothing, while 0x03 with dithering does write colour 0 on the odd squares.
  if (!(g->por & kGsuPorTransparent)) {
    if (bpp == 8) transparent = (g->por & kGsuPorFreezeHigh) ? (colour & 0xF) == 0 : colour == 0;
    else transparent = (colour & 0xF) == 0;
  }
  if (!transparent) {
    if ((g->por & kGsuPorDither) && bpp != 8) colour = ((x ^ y) & 1) ? u8(colour >> 4) : u8(colour & 0xF);
    // Only the low eight bits of each coordinate count, so plotting wraps at 256 in both
    // directions.
    const u16 offset = u16(((y << 5) & 0x1FFF) | ((x >> 3) & 0x1F));
    if (offset != g->pixel[0].offset) {
      retire_primary(g);
      g->pixel[0].offset = offset;
    }
    const int slot = 7 - (x & 7);
    g->pixel[0].colour[slot] = colour;
    g->pixel[0].pending |= u8(1 << slot);
    // A full row is retired at once, so it can later be written without reading RAM back.
    if (g->pixel[0].pending == 0xFF) retire_primary(g);
  }
  // X moves on for transparent pixels too, so a run of PLOTs keeps its spacing.
  set_reg(g, 1, u16(x + 1));
}

u8 gsu_rpix(Gsu *g) {
  // Waiting pixels must be in RAM before it is read. The secondary holds the older ones and goes
  // first, so that newer pixels of the same row land on top.
  gsu_flush_pixel_cache(g, 1);
  gsu_flush_pixel_cache(g, 0);
  const u8 x = u8(reg(g, 1)), y = u8(reg(g, 2));
  const u32 address = gsu_plot_address(g, x, y);
  const int bpp = gsu_bpp(g);
  u8 v = 0;
  for (int i = 0; i < bpp; i++) {
    gsu_clock(g, gsu_memory_cycle(g));
    const u8 byte = gsu_bus_read(g, address + u32(i & 1) + u32(i >> 1) * 16);
    v |= u8(((byte >> (7 - (x & 7))) & 1) << i);
  }
  return v;
}
