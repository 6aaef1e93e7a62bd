/*
 * Runs the SA-1, a second processor on the cartridge, with its memory mapping, DMA, character
 * conversion, arithmetic, bit reader, timer and interrupts. The cartridge reaches it through a
 * link table entry filled at start-up: S-CPU accesses go to sa1_read and sa1_write, and sa1_run
 * steps the core until the chip's clock meets the requested time. The core calls back into
 * sa1_cpu_read and sa1_cpu_write, whose wait cycles the run loop charges after the instruction.
 * Both processors share one register block, I-RAM and BW-RAM. Time is kept in master cycles, two
 * to an SA-1 cycle.
 */
#include "snes/coproc/sa1.h"

#include <cstdlib>
#include <cstring>

#include "runtime/base/cpu_state.h"
#include "runtime/base/le_bytes.h"
#include "runtime/base/state_stream.h"
#include "snes/cart.h"
#include "snes/part_links.h"
#include "snes/snes.h"

// Optional hooks for cost samples; sa1_run tests both pointers before it calls either, so they may
// stay null.
Sa1CoverageLink g_sa1_coverage_link;

namespace {

// How far the SA-1's clock may legitimately stand from the CPU's: it is caught up at every
// frame's end, and runs ahead by at most one step (the longest DMA's wait). Beyond that the CPU's
// clock has been moved under the chip (a state load, a run-ahead restore), and the chip follows
// it instead of replaying or waiting out the difference.
constexpr u64 kMaxAhead = 2ull * (2 * 65536 + 64);
constexpr u64 kMaxBehind = 8ull * kSnesFrameCycles;

// True for banks 0x00-0x3F and 0x80-0xBF, where registers, I-RAM, the BW-RAM window and the
// upper-half ROM appear.
bool low_bank(u8 bank) { return !(bank & 0x40); }

// The CPU's own clock, which a reset and a state load rebase the chip to.
u64 cpu_time(const Sa1 *s) { return s->cart ? g_cpu.master_cycles : 0; }

// The cartridge may replace its save RAM; the chip always sees the current block.
inline void sync_memory(Sa1 *s) {
  if (!s->cart) return;
  s->rom = s->cart->rom;
  s->rom_size = s->cart->rom_size;
  s->bwram = s->cart->sram;
  s->bwram_size = s->cart->sram_size > 0 ? u32(s->cart->sram_size) : 0;
}

// The mask is a shortcut for powers of two; other sizes take the remainder, so 0x1A0000 in a
// 0x180000-byte ROM becomes 0x20000. A size of 0 would pass the position through unwrapped, so
// callers test for it first.
inline u32 wrap(u32 pos, u32 size) { return (size & (size - 1)) == 0 ? (pos & (size - 1)) : (pos % size); }

inline u8 *rom_at(Sa1 *s, u32 pos) { return s->rom_size ? s->rom + wrap(pos, s->rom_size) : nullptr; }

inline bool in_rom(u32 address) {
  const u8 bank = u8(address >> 16);
  return (low_bank(bank) && (address & 0xFFFF) >= 0x8000) || bank >= 0xC0;
}

// The ROM position the super MMC maps an address to; -1 where the MMC maps nothing.
i64 rom_position(const Sa1 *s, u8 bank, u16 offset) {
  if (low_bank(bank) && offset >= 0x8000) {
    // Packs the 32 KB halves of both bank groups into 4 MB. Bank 0xA1 at 0x8123 gives 0x308123,
    // which is block 3; if that block is switched and selects megabyte 5, the result is 0x508123.
    const u32 linear = (u32((bank & 0x80) | ((bank & 0x7F) * 2)) << 14) | (offset & 0x7FFF);
    const u32 block = linear >> 20;
    if (!s->r.block_own[block]) return linear;
    return (u32(s->r.block_bank[block]) << 20) | (linear & 0xFFFFF);
  }
  // Banks from 0xC0 up follow the block selection whatever block_own says. Bank 0xD2 at 0x3456
  // uses block 1 with 0x23456 inside the chosen megabyte.
  if (bank >= 0xC0) return (u32(s->r.block_bank[(bank >> 4) & 3]) << 20) | ((u32(bank) << 16 | offset) & 0xFFFFF);
  return -1;
}

// The S-CPU's NMI and IRQ vectors when SCNT points them at SNV and SIV; -1 otherwise.
int vector_override(const Sa1 *s, u8 bank, u16 offset) {
  if (bank != 0x00 && bank != 0x80) return -1;
  if ((offset == 0xFFEA || offset == 0xFFEB) && s->r.snv_sel) return (offset & 1) ? s->r.snv >> 8 : s->r.snv & 0xFF;
  if ((offset == 0xFFEE || offset == 0xFFEF) && s->r.siv_sel) return (offset & 1) ? s->r.siv >> 8 : s->r.siv & 0xFF;
  return -1;
}

u8 sa1_rom_read(Sa1 *s, u8 bank, u16 offset, u8 open_bus) {
  // The vector override comes before the mapping because it replaces what the ROM holds at those
  // addresses.
  const int v = vector_override(s, bank, offset);
  if (v >= 0) return u8(v);
  const i64 pos = rom_position(s, bank, offset);
  if (pos < 0 || !s->rom_size) return open_bus;
  return *rom_at(s, u32(pos));
}

// --- BW-RAM and the bitmap view ---

bool write_protected(const Sa1 *s, u32 pos) {
  // Either processor's enable bit opens the whole BW-RAM for writing. With both clear the first
  // 256 << bwpa bytes are locked: bwpa 2 locks 1024 bytes, and the reset value 15 covers the full
  // 256 KB range.
  if (s->r.sbwe || s->r.cbwe) return false;
  return (pos & 0x3FFFF) < (256u << s->r.bwpa);
}

u8 bw_read(Sa1 *s, u32 pos, u8 open_bus) { return s->bwram_size ? s->bwram[wrap(pos, s->bwram_size)] : open_bus; }

void bw_write(Sa1 *s, u32 pos, u8 value) {
  if (!s->bwram_size || write_protected(s, pos)) return;
  s->bwram[wrap(pos, s->bwram_size)] = value;
}

u8 sa1_bitmap_read(Sa1 *s, u32 pixel) {
  // The bitmap view gives each pixel its own address, with the first pixel in the lowest bits.
  // With two bits per pixel, pixel 5 is in byte 1 at shift 2; with four bits it is in byte 2 at
  // shift 4.
  if (s->r.bbf) {
    const u8 b = s->bwram_size ? s->bwram[wrap(pixel >> 2, s->bwram_size)] : s->bus;
    return u8((b >> ((pixel & 3) * 2)) & 3);
  }
  const u8 b = s->bwram_size ? s->bwram[wrap(pixel >> 1, s->bwram_size)] : s->bus;
  return u8((b >> ((pixel & 1) * 4)) & 15);
}

void sa1_bitmap_write(Sa1 *s, u32 pixel, u8 value) {
  if (!s->bwram_size) return;
  const u32 pos = s->r.bbf ? pixel >> 2 : pixel >> 1;
  if (write_protected(s, pos)) return;
  u8 &b = s->bwram[wrap(pos, s->bwram_size)];
  // One pixel is merged into its byte and its neighbours stay as they were. Bits of the value
  // above the pixel's width are masked off.
  const u32 shift = s->r.bbf ? (pixel & 3) * 2 : (pixel & 1) * 4;
  const u8 mask = u8((s->r.bbf ? 3 : 15) << shift);
  b = u8((b & ~mask) | ((value << shift) & mask));
}

// --- DMA and character conversion ---

void sa1_dma(Sa1 *s) {
  Sa1Regs &r = s->r;
  // A count of 0 means 65536 bytes. The whole transfer happens within this call, and its duration
  // is added to wait, one cycle a byte from ROM to I-RAM and two for the other pairs.
  const u32 count = r.dtc ? r.dtc : 0x10000;
  const u32 unit = (r.dma_src == 0 && r.dma_dest == 0) ? 1 : 2;
  for (u32 k = 0; k < count; k++) {
    u8 v;
    switch (r.dma_src) {
      case 0: v = sa1_rom_read(s, u8(r.sda >> 16), u16(r.sda), s->bus); break;
      case 1: v = bw_read(s, r.sda, s->bus); break;
      case 2: v = s->iram[r.sda & 0x7FF]; break;
      default: v = s->bus; break;
    }
    r.sda = (r.sda + 1) & 0xFFFFFF;
    if (r.dma_dest == 0) s->iram[r.dda & 0x7FF] = v;
    else bw_write(s, r.dda, v);
    s->wait += unit;
    r.dda = (r.dda + 1) & 0xFFFFFF;
  }
  // The addresses were advanced in place and stay just past the data, the count ends at 0, and the
  // end flag is raised whether or not its interrupt is enabled.
  r.dtc = 0;
  r.f_dma_end = 1;
}

// Conversion type 1: the S-CPU reads a packed-pixel picture in BW-RAM as planar tiles, which
// the chip builds in I-RAM one tile at a time as the first byte of each is read.
u8 sa1_char_conversion_read(Sa1 *s, u32 pos) {
  const Sa1Regs &r = s->r;
  const u32 c = r.cdma_depth, sh = r.cdma_tiles;
  const u32 bpp = 8u >> c, tile_bytes = 64u >> c;
  // Only a read of a tile's first byte converts it; the remaining bytes come from the I-RAM copy.
  // A reader must therefore start each tile at its first byte.
  if (pos % tile_bytes == 0) {
    u32 rel = 0;
    if (s->bwram_size) {
      // The distance from the picture's start is taken modulo the BW-RAM size, and a negative
      // remainder is lifted back into range, so a position below SDA counts as wrapped around.
      const i64 d = (i64(pos) - i64(r.sda)) % i64(s->bwram_size);
      rel = u32(d < 0 ? d + s->bwram_size : d);
    }
    const u32 tile = rel / tile_bytes;
    const u32 line_bytes = (8u << sh) >> c;
    // Finds the tile's top-left byte in the packed picture. At 4 bits per pixel and 4 tiles a row,
    // line_bytes is 16; tile 5 is in row 1, column 1, so it starts at SDA + 128 + 4.
    u32 row = r.sda + (tile >> sh) * 8 * line_bytes + (tile & ((1u << sh) - 1)) * bpp;
    for (u32 y = 0; y < 8; y++, row += line_bytes) {
      u64 value = 0;
      for (u32 b = 0; b < bpp; b++) value |= u64(bw_read(s, row + b, s->bus)) << (8 * b);
      const u32 pmask = (1u << bpp) - 1;
      for (u32 k = 0; k < bpp; k++) {
        u8 plane = 0;
        // Pixel 0 is in the lowest bits of the packed line but becomes bit 7 of each plane byte,
        // the leftmost pixel. Planes are stored in pairs, 16 bytes from one pair to the next.
        for (u32 p = 0; p < 8; p++) plane |= u8(((value >> (p * bpp) & pmask) >> k & 1) << (7 - p));
        s->iram[(r.dda + ((k >> 1) & 3) * 16 + y * 2 + (k & 1)) & 0x7FF] = plane;
      }
    }
  }
  return s->iram[(r.dda + pos % tile_bytes) & 0x7FF];
}

// Conversion type 2: one row of eight pixels from the bitmap register file into I-RAM.
void char_conversion_row(Sa1 *s) {
  const Sa1Regs &r = s->r;
  const u32 c = r.cdma_depth, bpp = 8u >> c;
  // The register file holds two rows of eight pixels and the low bit of brf_row picks the half, so
  // rows must be written alternately to the first and the second half.
  const u8 *src = r.brf + (s->brf_row & 1) * 8;
  // DDA is rounded down to a two-tile boundary, and brf_row walks the 16 rows of both tiles. At 4
  // bits per pixel the boundary is 64 bytes, and row 9 falls at 32 + 2 = 34.
  const u32 base = (r.dda & (0xFFFFFFFFu << (7 - c))) + (s->brf_row & 8) * bpp + (s->brf_row & 7) * 2;
  for (u32 k = 0; k < bpp; k++) {
    u8 plane = 0;
    for (u32 p = 0; p < 8; p++) plane |= u8((src[p] >> k & 1) << (7 - p));
    s->iram[(base + (k & 6) * 8 + (k & 1)) & 0x7FF] = plane;
  }
  s->brf_row = (s->brf_row + 1) & 15;
}

// --- Arithmetic and the bit reader ---

void arithmetic(Sa1Regs &r) {
  // Accumulation wins when both mode bits are set. It keeps 40 bits of the sum and clears only MB,
  // so the same MA can be multiplied again by writing a new MB.
  if (r.mcnt_sum) {
    const u64 sum = r.mr + u64(i64(i32(r.ma) * i32(r.mb)));
    r.of = (sum >> 40) ? 1 : 0;
    r.mr = sum & 0xFFFFFFFFFFull;
    r.mb = 0;
  } else if (!r.mcnt_div) {
    r.mr = u32(i32(r.ma) * i32(r.mb));
    r.mb = 0;
  } else {
    // The dividend is signed and the divisor unsigned. The remainder is made non-negative before
    // the quotient is taken: -7 / 3 gives remainder 2 and quotient -3, so MR becomes 0x2FFFD.
    // Dividing by 0 leaves MR at 0.
    const i32 divisor = u16(r.mb);
    if (!divisor) {
      r.mr = 0;
    } else {
      i32 rem = i32(r.ma) % divisor;
      if (rem < 0) rem += divisor;
      const i32 quot = (i32(r.ma) - rem) / divisor;
      r.mr = (u64(u32(rem)) << 16) | (u32(quot) & 0xFFFF);
    }
    r.ma = r.mb = 0;
  }
}

// Reads memory for the bit reader without charging wait cycles or changing the bus value, so
// looking at the stream has no side effect. Addresses outside its map give 0xFF.
u8 sa1_peek(Sa1 *s, u32 address) {
  const u8 bank = u8(address >> 16);
  const u16 off = u16(address);
  if ((low_bank(bank) && off >= 0x8000) || bank >= 0xC0) {
    const i64 pos = rom_position(s, bank, off);
    return (pos >= 0 && s->rom_size) ? *rom_at(s, u32(pos)) : 0xFF;
  }
  if (bank >= 0x40 && bank <= 0x4F) return bw_read(s, (u32(bank - 0x40) << 16) | off, s->bus);
  if (low_bank(bank)) {
    if (off >= 0x6000 && off < 0x8000) return bw_read(s, u32(s->r.bmaps) * 0x2000 + (off & 0x1FFF), s->bus);
    if (off < 0x0800 || (off >= 0x3000 && off < 0x3800)) return s->iram[off & 0x7FF];
  }
  return 0xFF;
}

void bits_advance(Sa1Regs &r) {
  // Carries whole bytes from the bit position into the address. From bit 6, a 5-bit step makes 11:
  // the address moves on by 1 and the bit position becomes 3.
  const u32 total = r.vbit + r.vbd_bits;
  r.vda = (r.vda + (total >> 3)) & 0xFFFFFF;
  r.vbit = u8(total & 7);
}

u32 sa1_vdp_value(Sa1 *s) {
  // Three bytes are needed because the shift can drop up to seven bits: 24 - 7 still leaves 17,
  // enough for the 16 that are read.
  const u32 v = u32(sa1_peek(s, s->r.vda)) | u32(sa1_peek(s, (s->r.vda + 1) & 0xFFFFFF)) << 8 |
                u32(sa1_peek(s, (s->r.vda + 2) & 0xFFFFFF)) << 16;
  return v >> s->r.vbit;
}

u8 sa1_vdp_read(Sa1 *s, bool high) {
  const u32 v = sa1_vdp_value(s);
  if (!high) return u8(v);
  // In automatic mode the high-byte read moves the stream on, after its own value has been taken.
  // The low byte must be read first, or it would come from the next position.
  if (s->r.vbd_auto) bits_advance(s->r);
  return u8(v >> 8);
}

// --- Timer ---

// Advances the timer by n master cycles, setting the timer flag on a match. Whole stretches of
// a line are taken at once: a match inside one is seen by its position, not cycle by cycle.
void sa1_timer_advance(Sa1 *s, u64 n) {
  const Sa1Regs &r = s->r;
  const u32 hwrap = r.tmc_linear ? 2048 : 1364;
  const u32 hm = u32(r.hcnt) * 4;
  const bool hen = r.tmc_h, ven = r.tmc_v;
  while (n) {
    // Keeps one cycle back for the wrap. With hcount 1360, a line of 1364 and n = 10, three cycles
    // reach 1363, one wraps to 0 and starts the next line, and six lead to 6. A counter already
    // past the end gets no room and wraps on the next cycle.
    const u32 room = s->hcount + 1 < hwrap ? hwrap - 1 - s->hcount : 0;  // increments before the wrap
    const u64 k = n < room ? n : room;
    if (k) {
      // The span excludes its start and includes its end, so a match is counted once even when the
      // advance is split over several calls. An hm of 0 cannot match here and is caught at the
      // wrap below.
      if (hen && hm > s->hcount && hm <= s->hcount + k && (!ven || s->vcount == r.vcnt)) s->r.f_timer = 1;
      s->hcount += u32(k);
      n -= k;
      if (!n) break;
    }
    s->hcount = 0;
    if (r.tmc_linear) s->vcount = (s->vcount + 1) & 0x1FF;
    else s->vcount = s->vcount + 1 >= 262 ? 0 : u16(s->vcount + 1);
    n--;
    // Without the horizontal compare, a vertical match fires once, as the line begins.
    if (hen ? (hm == 0 && (!ven || s->vcount == r.vcnt)) : (ven && s->vcount == r.vcnt)) s->r.f_timer = 1;
  }
}

// --- Registers ---

void sa1_reg_write_dma(Sa1 *s, u16 address, u8 v) {
  Sa1Regs &r = s->r;
  switch (address) {
    case 0x2231: {
      const u8 depth = v & 3, tiles = (v >> 2) & 7;
      // Depth and width are clamped because the conversions shift by them; at most they mean 2
      // bits per pixel and 32 tiles a row.
      r.cdma_depth = depth == 3 ? 2 : depth;
      r.cdma_tiles = tiles > 5 ? 5 : tiles;
      r.cdma_end = v >> 7;
      if (v & 0x80) s->conv1_active = 0;
      break;
    }
    case 0x2232: r.sda = (r.sda & 0xFFFF00) | v; break;
    case 0x2233: r.sda = (r.sda & 0xFF00FF) | u32(v) << 8; break;
    case 0x2234: r.sda = (r.sda & 0x00FFFF) | u32(v) << 16; break;
    case 0x2235: r.dda = (r.dda & 0xFFFF00) | v; break;
    case 0x2236:
      // The address is stored before the start test because the DMA uses it at once. I-RAM needs
      // only 11 address bits, so this middle byte can start a transfer there, while a BW-RAM
      // target waits for the high byte at 0x2237.
      r.dda = (r.dda & 0xFF00FF) | u32(v) << 8;
      if (r.dma_enable) {
        if (r.dma_char && r.dma_type1) {
          // Type 1 moves nothing yet: it switches S-CPU reads of BW-RAM to the converter and
          // raises the flag that tells the S-CPU it may begin.
          s->conv1_active = 1;
          r.f_chdma_irq = 1;
        } else if (!r.dma_char && r.dma_dest == 0) {
          sa1_dma(s);
        }
      }
      break;
    case 0x2237:
      r.dda = (r.dda & 0x00FFFF) | u32(v) << 16;
      if (r.dma_enable && !r.dma_char && r.dma_dest == 1) sa1_dma(s);
      break;
    default: break;
  }
}

void sa1_reg_write_scpu(Sa1 *s, u16 address, u8 v) {
  Sa1Regs &r = s->r;
  switch (address) {
    case 0x2200:
      // Acts on the falling edge of the reset bit, so it must run before resb takes its new value.
      // The core restarts at the reset vector in CRV, with bank 0 and the SA-1's I-RAM write
      // permissions cleared.
      if (r.resb && !(v & 0x20)) {
        cpu65_reset(s->core);
        s->core->pc = r.crv;
        s->core->pb = s->core->db = 0;
        s->core->waiting = s->core->stopped = 0;
        r.ciwp = 0;
      }
      r.resb = (v >> 5) & 1;
      r.cmsg = v & 15;
      r.nmi_req = (v >> 4) & 1;
      r.rdyb = (v >> 6) & 1;
      r.irq_req = v >> 7;
      // The request flags are only ever set here. Writing the bit back as 0 does not withdraw
      // them; the SA-1 clears them through 0x220B.
      if (v & 0x80) r.f_scpu_irq = 1;
      if (v & 0x10) r.f_scpu_nmi = 1;
      break;
    case 0x2201:
      r.sie_irq = v >> 7;
      r.sie_chdma = (v >> 5) & 1;
      break;
    case 0x2202:
      if (v & 0x20) r.f_chdma_irq = 0;
      if (v & 0x80) r.f_sa1_irq = 0;
      break;
    case 0x2203: r.crv = u16((r.crv & 0xFF00) | v); break;
    case 0x2204: r.crv = u16((r.crv & 0x00FF) | v << 8); break;
    case 0x2205: r.cnv = u16((r.cnv & 0xFF00) | v); break;
    case 0x2206: r.cnv = u16((r.cnv & 0x00FF) | v << 8); break;
    case 0x2207: r.civ = u16((r.civ & 0xFF00) | v); break;
    case 0x2208: r.civ = u16((r.civ & 0x00FF) | v << 8); break;
    case 0x2220:
    case 0x2221:
    case 0x2222:
    case 0x2223:
      // Bit 7 decides whether the block's 32 KB banks follow the selection, and the low three bits
      // choose one of eight megabytes.
      r.block_own[address - 0x2220] = v >> 7;
      r.block_bank[address - 0x2220] = v & 7;
      break;
    case 0x2224: r.bmaps = v & 0x1F; break;
    case 0x2226: r.sbwe = v >> 7; break;
    case 0x2228: r.bwpa = v & 15; break;
    case 0x2229: r.siwp = v; break;
    default:
      if (address >= 0x2231 && address <= 0x2237) sa1_reg_write_dma(s, address, v);
      break;
  }
}

void sa1_reg_write_sa1(Sa1 *s, u16 address, u8 v) {
  Sa1Regs &r = s->r;
  switch (address) {
    case 0x2209:
      r.smsg = v & 15;
      r.snv_sel = (v >> 4) & 1;
      r.siv_sel = (v >> 6) & 1;
      r.scnt7 = v >> 7;
      // Raises the interrupt to the S-CPU, which acknowledges it through 0x2202.
      if (v & 0x80) r.f_sa1_irq = 1;
      break;
    case 0x220A:
      r.cie_irq = v >> 7;
      r.cie_timer = (v >> 6) & 1;
      r.cie_dma = (v >> 5) & 1;
      r.cie_nmi = (v >> 4) & 1;
      break;
    case 0x220B:
      if (v & 0x10) r.f_scpu_nmi = 0;
      if (v & 0x20) r.f_dma_end = 0;
      if (v & 0x40) r.f_timer = 0;
      if (v & 0x80) r.f_scpu_irq = 0;
      break;
    case 0x220C: r.snv = u16((r.snv & 0xFF00) | v); break;
    case 0x220D: r.snv = u16((r.snv & 0x00FF) | v << 8); break;
    case 0x220E: r.siv = u16((r.siv & 0xFF00) | v); break;
    case 0x220F: r.siv = u16((r.siv & 0x00FF) | v << 8); break;
    case 0x2210:
      r.tmc_h = v & 1;
      r.tmc_v = (v >> 1) & 1;
      r.tmc_linear = v >> 7;
      break;
    case 0x2211: s->hcount = 0, s->vcount = 0; break;
    case 0x2212: r.hcnt = u16((r.hcnt & 0xFF00) | v); break;
    case 0x2213: r.hcnt = u16((r.hcnt & 0x00FF) | v << 8); break;
    case 0x2214: r.vcnt = u16((r.vcnt & 0xFF00) | v); break;
    case 0x2215: r.vcnt = u16((r.vcnt & 0x00FF) | v << 8); break;
    case 0x2225:
      r.bmap_bitmap = v >> 7;
      r.bmap = v & 0x7F;
      break;
    case 0x2227: r.cbwe = v >> 7; break;
    case 0x222A: r.ciwp = v; break;
    case 0x2230:
      r.dma_src = v & 3;
      r.dma_dest = (v >> 2) & 1;
      r.dma_type1 = (v >> 4) & 1;
      r.dma_char = (v >> 5) & 1;
      r.dma_priority = (v >> 6) & 1;
      r.dma_enable = v >> 7;
      // Turning DMA off restarts type 2 conversion at the first row of the first tile.
      if (!(v & 0x80)) s->brf_row = 0;
      break;
    case 0x2238: r.dtc = u16((r.dtc & 0xFF00) | v); break;
    case 0x2239: r.dtc = u16((r.dtc & 0x00FF) | v << 8); break;
    case 0x223F: r.bbf = v >> 7; break;
    case 0x2250:
      r.mcnt_div = v & 1;
      r.mcnt_sum = (v >> 1) & 1;
      // Selecting accumulation clears the sum, so writing this register again starts a new series.
      if (v & 2) r.mr = 0;
      break;
    case 0x2251: r.ma = i16((u16(r.ma) & 0xFF00) | v); break;
    case 0x2252: r.ma = i16((u16(r.ma) & 0x00FF) | v << 8); break;
    case 0x2253: r.mb = i16((u16(r.mb) & 0xFF00) | v); break;
    case 0x2254:
      r.mb = i16((u16(r.mb) & 0x00FF) | v << 8);
      // The high byte of MB starts the operation, so MA and the low byte of MB must be in place by
      // then.
      arithmetic(r);
      break;
    case 0x2258:
      // A length of 0 stands for 16. Without automatic mode, writing this register is itself the
      // step forward, by the length just written.
      r.vbd_bits = (v & 15) ? (v & 15) : 16;
      r.vbd_auto = v >> 7;
      if (!(v & 0x80)) bits_advance(r);
      break;
    case 0x2259: r.vda = (r.vda & 0xFFFF00) | v; break;
    case 0x225A: r.vda = (r.vda & 0xFF00FF) | u32(v) << 8; break;
    case 0x225B:
      r.vda = (r.vda & 0x00FFFF) | u32(v) << 16;
      // The high address byte restarts at bit 0, so it belongs last when a new stream is set up.
      r.vbit = 0;
      break;
    default:
      if (address >= 0x2231 && address <= 0x2237) {
        sa1_reg_write_dma(s, address, v);
      } else if (address >= 0x2240 && address <= 0x224F) {
        r.brf[address - 0x2240] = v;
        // The last byte of either half completes a row and converts it at once, so the eight
        // pixels must be written with that byte last.
        if ((address == 0x2247 || address == 0x224F) && r.dma_enable && r.dma_char && !r.dma_type1)
          char_conversion_row(s);
      }
      break;
  }
}

u8 sa1_reg_read(Sa1 *s, u16 address) {
  Sa1Regs &r = s->r;
  switch (address) {
    case 0x2301:
      return u8(r.f_scpu_irq << 7 | r.f_timer << 6 | r.f_dma_end << 5 | r.f_scpu_nmi << 4 | r.cmsg);
    case 0x2302:
      // Reading the low byte of H latches both counters, so the three reads that follow describe
      // the same moment. Four master cycles make one H unit.
      r.hcr = u16(s->hcount / 4);
      r.vcr = s->vcount;
      return u8(r.hcr);
    case 0x2303: return u8(r.hcr >> 8);
    case 0x2304: return u8(r.vcr);
    case 0x2305: return u8(r.vcr >> 8);
    case 0x2306:
    case 0x2307:
    case 0x2308:
    case 0x2309:
    case 0x230A: return u8(r.mr >> (8 * (address - 0x2306)));
    case 0x230B: return r.of ? 0x80 : 0;
    case 0x230C: return sa1_vdp_read(s, false);
    case 0x230D: return sa1_vdp_read(s, true);
    default: return 0xFF;
  }
}

// --- Interrupts and stepping ---

// The SA-1's interrupt inputs before a step: a rising NMI edge, and the IRQ line's level.
void raise_interrupts(Sa1 *s) {
  // Works out which vector the coming step may need: 1 makes sa1_cpu_read supply CNV, 2 makes it
  // supply CIV. Remembering the NMI level in nmi_line means a flag that stays set requests only
  // one NMI.
  Sa1Regs &r = s->r;
  s->irq_kind = 0;
  const u8 nmi = r.cie_nmi && r.f_scpu_nmi;
  const u8 irq = (r.cie_timer && r.f_timer) || (r.cie_dma && r.f_dma_end) || (r.cie_irq && r.f_scpu_irq);
  if (nmi && !r.nmi_line) {
    s->irq_kind = 1;
    s->core->nmi_wanted = 1;
  } else if (irq && !s->core->nmi_wanted) {
    s->irq_kind = 2;
  }
  r.nmi_line = nmi;
  // A level input: once the flag is acknowledged the request is gone, even if I held it off.
  s->core->irq_wanted = irq;
}

void idle(Sa1 *s, u64 target) {
  // Rounds the gap up to whole SA-1 cycles of two master cycles: 5 becomes 6, so the clock can end
  // one past the target. The timer goes on counting while the processor is held.
  const u64 n = ((target - s->time + 1) / 2) * 2;
  s->time += n;
  sa1_timer_advance(s, n);
}

}  // namespace

Sa1 *sa1_new(const u8 *rom, u32 rom_size, u8 *bwram, u32 bwram_size) {
  // The zeroed block leaves cart null, so the reset below keeps the memory pointers given here and
  // starts the clock at 0. The caller owns ROM and BW-RAM; sa1_free releases only the core and the
  // chip.
  Sa1 *s = static_cast<Sa1 *>(calloc(1, sizeof(Sa1)));
  if (!s) return nullptr;
  s->core = cpu65_new(s, sa1_cpu_read, sa1_cpu_write);
  if (!s->core) {
    free(s);
    return nullptr;
  }
  s->rom = const_cast<u8 *>(rom);
  s->rom_size = rom ? rom_size : 0;
  s->bwram = bwram;
  s->bwram_size = bwram ? bwram_size : 0;
  sa1_reset(s);
  return s;
}

void sa1_free(Sa1 *s) {
  if (!s) return;
  free(s->core);
  free(s);
}

void sa1_reset(Sa1 *s) {
  if (!s) return;
  sync_memory(s);
  s->r = Sa1Regs{};
  // The chip comes up held in reset and executes nothing until the S-CPU clears bit 5 of 0x2200.
  // The ROM blocks start as the first four megabytes in order.
  s->r.resb = 1;
  for (u8 k = 0; k < 4; k++) s->r.block_bank[k] = k;
  s->r.bwpa = 15;
  s->r.vbd_bits = 16;
  memset(s->iram, 0, sizeof s->iram);
  s->bus = 0xFF;
  s->irq_kind = 0;
  cpu65_reset(s->core);
  cpu65_set_brk_warning(s->core, false);
  s->time = cpu_time(s);
  s->steps = 0;
  s->hcount = 0;
  s->vcount = 0;
  s->brf_row = 0;
  s->conv1_active = 0;
  s->wait = 0;
  s->scpu_address = 0;
  s->image_lead = 0;
}

void sa1_set_scpu_address(Sa1 *s, u32 address) { s->scpu_address = address & 0xFFFFFF; }

bool sa1_irq_pending(const Sa1 *s) {
  if (!s) return false;
  // Each event flag counts only with its own enable bit. The flags stay set while disabled, so
  // enabling one later raises the line at once.
  return (s->r.sie_irq && s->r.f_sa1_irq) || (s->r.sie_chdma && s->r.f_chdma_irq);
}

void sa1_run(Sa1 *s, u64 target) {
  // Standing slightly ahead is normal after a long instruction or DMA, and the chip then waits for
  // the target to pass it. Only a lead beyond the limit moves the clock back.
  if (target <= s->time) {
    if (s->time - target > kMaxAhead) s->time = target;  // the CPU's clock went back
    return;
  }
  // After a large forward jump the chip replays a single frame and not the whole gap.
  if (target - s->time > kMaxBehind) s->time = target - kSnesFrameCycles;
  sync_memory(s);
  const bool sample = g_sa1_coverage_link.capture_on && g_sa1_coverage_link.add_cost_sample &&
                      g_sa1_coverage_link.capture_on();
  Cpu65 *core = s->core;
  while (s->time < target) {
    if (s->r.resb || s->r.rdyb) {
      idle(s, target);
      return;
    }
    raise_interrupts(s);
    s->wait = 0;
    // The address and mode bits are taken before the step, because the instruction can change them
    // and the sample must describe the one that ran.
    const u32 pc24 = u32(core->pb) << 16 | core->pc;
    const u32 mx = u32(core->mf) << 1 | core->xf;
    const u8 e = core->e;
    u32 cycles = runOpcode(core);
    // At least one cycle is charged, so the loop moves towards the target even when the core
    // reports none.
    if (!cycles) cycles = 1;
    if (sample) g_sa1_coverage_link.add_cost_sample(1, pc24, mx, e, cycles);
    // Waits collected by the memory callbacks and by DMA are charged with the instruction: 5
    // cycles and 1 wait make 12 master cycles.
    const u64 delta = (u64(cycles) + s->wait) * 2;
    s->time += delta;
    sa1_timer_advance(s, delta);
    s->steps++;
    // The vectors are replaced only during a step; clearing this stops later reads of those
    // addresses from seeing CNV or CIV.
    s->irq_kind = 0;
  }
}

u8 sa1_read(Sa1 *s, u8 bank, u16 offset, u8 open_bus) {
  u8 v;
  if (low_bank(bank) && offset >= 0x2200 && offset < 0x2400) {
    const Sa1Regs &r = s->r;
    v = offset == 0x2300 ? u8(r.f_sa1_irq << 7 | r.siv_sel << 6 | r.f_chdma_irq << 5 | r.snv_sel << 4 | r.smsg)
                         : open_bus;
  } else if (low_bank(bank) && offset >= 0x3000 && offset < 0x3800) {
    v = s->iram[offset & 0x7FF];
  } else if ((low_bank(bank) && offset >= 0x6000 && offset < 0x8000) || (bank >= 0x40 && bank <= 0x4F)) {
    const u32 pos = low_bank(bank) ? u32(s->r.bmaps) * 0x2000 + (offset & 0x1FFF) : (u32(bank & 15) << 16) | offset;
    // While type 1 conversion is active, a BW-RAM read yields planar tile data in place of the
    // stored byte.
    if (s->conv1_active) v = sa1_char_conversion_read(s, pos);
    else v = bw_read(s, pos, open_bus);
  } else {
    v = sa1_rom_read(s, bank, offset, open_bus);
  }
  s->bus = v;
  return v;
}

void sa1_write(Sa1 *s, u8 bank, u16 offset, u8 value) {
  s->bus = value;
  if (low_bank(bank) && offset >= 0x2200 && offset < 0x2400) return sa1_reg_write_scpu(s, offset, value);
  if (low_bank(bank) && offset >= 0x3000 && offset < 0x3800) {
    // Each SIWP bit opens 256 bytes of I-RAM: a write to 0x3512 is in page 5 and needs bit 5.
    // Refused writes are dropped.
    if (s->r.siwp >> ((offset >> 8) & 7) & 1) s->iram[offset & 0x7FF] = value;
    return;
  }
  if (low_bank(bank) && offset >= 0x6000 && offset < 0x8000) return bw_write(s, u32(s->r.bmaps) * 0x2000 + (offset & 0x1FFF), value);
  if (bank >= 0x40 && bank <= 0x4F) return bw_write(s, (u32(bank & 15) << 16) | offset, value);
}

// Gives direct memory only where a plain byte load would return what sa1_read does. Registers,
// active conversion and replaced vectors yield null, as do unmapped addresses, and the caller must
// then use sa1_read.
u8 *sa1_host_pointer(Sa1 *s, u8 bank, u16 offset) {
  if (low_bank(bank) && offset >= 0x2200 && offset < 0x2400) return nullptr;
  if (low_bank(bank) && offset >= 0x3000 && offset < 0x3800) return s->iram + (offset & 0x7FF);
  if ((low_bank(bank) && offset >= 0x6000 && offset < 0x8000) || (bank >= 0x40 && bank <= 0x4F)) {
    if (!s->bwram_size || s->conv1_active) return nullptr;
    const u32 pos = low_bank(bank) ? u32(s->r.bmaps) * 0x2000 + (offset & 0x1FFF) : (u32(bank & 15) << 16) | offset;
    return s->bwram + wrap(pos, s->bwram_size);
  }
  if (vector_override(s, bank, offset) >= 0) return nullptr;
  const i64 pos = rom_position(s, bank, offset);
  return (pos >= 0 && s->rom_size) ? rom_at(s, u32(pos)) : nullptr;
}

u8 sa1_cpu_read(void *ctx, u32 address) {
  Sa1 *s = static_cast<Sa1 *>(ctx);
  const u8 bank = u8(address >> 16);
  const u16 off = u16(address);
  u8 v;
  // Only vector fetches made during a step with an interrupt request are replaced; at other times
  // these addresses read through the normal map.
  if (s->irq_kind && bank == 0 && off >= 0xFFEA &&
      (off == 0xFFEA || off == 0xFFEB || off == 0xFFEE || off == 0xFFEF || off == 0xFFFA || off == 0xFFFB ||
       off == 0xFFFE || off == 0xFFFF)) {
    const u16 vec = s->irq_kind == 1 ? s->r.cnv : s->r.civ;
    v = (off & 1) ? u8(vec >> 8) : u8(vec);
  } else if (low_bank(bank) && off >= 0x2200 && off < 0x2400) {
    v = sa1_reg_read(s, off);
  } else if (low_bank(bank) && (off < 0x0800 || (off >= 0x3000 && off < 0x3800))) {
    v = s->iram[off & 0x7FF];
  } else if (low_bank(bank) && off >= 0x6000 && off < 0x8000) {
    s->wait++;
    // In bitmap mode the same block number counts pixels instead of bytes, so the 8 KB window
    // shows 8192 pixels.
    const u32 pos = u32(s->r.bmap) * 0x2000 + (off & 0x1FFF);
    v = s->r.bmap_bitmap ? sa1_bitmap_read(s, pos) : bw_read(s, pos, s->bus);
  } else if (bank >= 0x40 && bank <= 0x5F) {
    s->wait++;
    v = bw_read(s, (u32(bank - 0x40) << 16) | off, s->bus);
  } else if (bank >= 0x60 && bank <= 0x6F) {
    s->wait++;
    v = sa1_bitmap_read(s, (u32(bank - 0x60) << 16) | off);
  } else {
    v = sa1_rom_read(s, bank, off, s->bus);
    // The two processors share the ROM, so the SA-1 waits one more cycle when the S-CPU's last
    // reported address is in ROM too.
    if (in_rom(s->scpu_address)) s->wait++;
  }
  s->bus = v;
  return v;
}

void sa1_cpu_write(void *ctx, u32 address, u8 value) {
  Sa1 *s = static_cast<Sa1 *>(ctx);
  const u8 bank = u8(address >> 16);
  const u16 off = u16(address);
  s->bus = value;
  if (low_bank(bank) && off >= 0x2200 && off < 0x2400) {
    sa1_reg_write_sa1(s, off, value);
  } else if (low_bank(bank) && (off < 0x0800 || (off >= 0x3000 && off < 0x3800))) {
    // CIWP guards I-RAM in 256-byte pages, as SIWP does for the S-CPU. It is 0 after the SA-1 is
    // released, so a program must open pages before it stores there.
    if (s->r.ciwp >> ((off >> 8) & 7) & 1) s->iram[off & 0x7FF] = value;
  } else if (low_bank(bank) && off >= 0x6000 && off < 0x8000) {
    s->wait++;
    const u32 pos = u32(s->r.bmap) * 0x2000 + (off & 0x1FFF);
    if (s->r.bmap_bitmap) sa1_bitmap_write(s, pos, value);
    else bw_write(s, pos, value);
  } else if (bank >= 0x40 && bank <= 0x5F) {
    s->wait++;
    bw_write(s, (u32(bank - 0x40) << 16) | off, value);
  } else if (bank >= 0x60 && bank <= 0x6F) {
    s->wait++;
    sa1_bitmap_write(s, (u32(bank - 0x60) << 16) | off, value);
  } else if (in_rom(address & 0xFFFFFF) && in_rom(s->scpu_address)) {
    s->wait++;
  }
}

// --- State ---

namespace {

// The size of the fields written to the tail in sa1_serialize: 8 + 8 + 4 + 2 + 4 single bytes + 4
// + 4. It must change together with them.
constexpr u32 kTailBytes = 34;

u8 bit(u8 v) { return v ? 1 : 0; }

}  // namespace

void sa1_pack_regs(const Sa1Regs *r, u8 *b) {
  // Bytes that no field uses are zeroed so that equal registers give equal images. The offsets are
  // the saved format, and sa1_unpack_regs must read the same ones.
  memset(b, 0, kSa1RegBlockBytes);
  b[0] = r->irq_req, b[1] = r->rdyb, b[2] = r->resb, b[3] = r->nmi_req, b[4] = r->cmsg;
  b[5] = r->sie_irq, b[6] = r->sie_chdma;
  le_put16(b + 8, r->crv), le_put16(b + 10, r->cnv), le_put16(b + 12, r->civ);
  b[14] = r->scnt7, b[15] = r->siv_sel, b[16] = r->snv_sel, b[17] = r->smsg;
  b[18] = r->cie_irq, b[19] = r->cie_timer, b[20] = r->cie_dma, b[21] = r->cie_nmi;
  le_put16(b + 22, r->snv), le_put16(b + 24, r->siv);
  b[26] = r->tmc_linear, b[27] = r->tmc_v, b[28] = r->tmc_h;
  le_put16(b + 30, r->hcnt), le_put16(b + 32, r->vcnt);
  for (int k = 0; k < 4; k++) b[34 + k] = r->block_own[k], b[38 + k] = r->block_bank[k];
  b[42] = r->bmaps, b[43] = r->bmap_bitmap, b[44] = r->bmap;
  b[45] = r->sbwe, b[46] = r->cbwe, b[47] = r->bwpa, b[48] = r->siwp, b[49] = r->ciwp;
  b[50] = r->dma_enable, b[51] = r->dma_priority, b[52] = r->dma_char, b[53] = r->dma_type1;
  b[54] = r->dma_dest, b[55] = r->dma_src;
  b[56] = r->cdma_end, b[57] = r->cdma_tiles, b[58] = r->cdma_depth;
  le_put32(b + 60, r->sda), le_put32(b + 64, r->dda), le_put16(b + 68, r->dtc);
  b[70] = r->bbf;
  memcpy(b + 71, r->brf, 16);
  b[87] = r->mcnt_sum, b[88] = r->mcnt_div;
  le_put16(b + 90, u16(r->ma)), le_put16(b + 92, u16(r->mb));
  le_put64(b + 96, r->mr);
  b[104] = r->of, b[105] = r->vbd_auto, b[106] = r->vbd_bits, b[107] = r->vbit;
  le_put32(b + 108, r->vda);
  b[112] = r->f_sa1_irq, b[113] = r->f_chdma_irq, b[114] = r->f_scpu_irq;
  b[115] = r->f_timer, b[116] = r->f_dma_end, b[117] = r->f_scpu_nmi;
  le_put16(b + 118, r->hcr), le_put16(b + 120, r->vcr);
  le_put32(b + 122, r->lead);
  b[126] = r->nmi_line;
}

// Reads the layout of sa1_pack_regs and forces each field into the range its register write could
// produce, because several of them index arrays or set shift counts.
void sa1_unpack_regs(Sa1Regs *r, const u8 *b) {
  r->irq_req = bit(b[0]), r->rdyb = bit(b[1]), r->resb = bit(b[2]), r->nmi_req = bit(b[3]), r->cmsg = b[4] & 15;
  r->sie_irq = bit(b[5]), r->sie_chdma = bit(b[6]);
  r->crv = le_get16(b + 8), r->cnv = le_get16(b + 10), r->civ = le_get16(b + 12);
  r->scnt7 = bit(b[14]), r->siv_sel = bit(b[15]), r->snv_sel = bit(b[16]), r->smsg = b[17] & 15;
  r->cie_irq = bit(b[18]), r->cie_timer = bit(b[19]), r->cie_dma = bit(b[20]), r->cie_nmi = bit(b[21]);
  r->snv = le_get16(b + 22), r->siv = le_get16(b + 24);
  r->tmc_linear = bit(b[26]), r->tmc_v = bit(b[27]), r->tmc_h = bit(b[28]);
  r->hcnt = le_get16(b + 30), r->vcnt = le_get16(b + 32);
  for (int k = 0; k < 4; k++) r->block_own[k] = bit(b[34 + k]), r->block_bank[k] = b[38 + k] & 7;
  r->bmaps = b[42] & 0x1F, r->bmap_bitmap = bit(b[43]), r->bmap = b[44] & 0x7F;
  r->sbwe = bit(b[45]), r->cbwe = bit(b[46]), r->bwpa = b[47] & 15, r->siwp = b[48], r->ciwp = b[49];
  r->dma_enable = bit(b[50]), r->dma_priority = bit(b[51]), r->dma_char = bit(b[52]), r->dma_type1 = bit(b[53]);
  r->dma_dest = bit(b[54]), r->dma_src = b[55] & 3;
  r->cdma_end = bit(b[56]);
  // The same limits as the 0x2231 write: a larger width or depth would shift too far in the
  // conversions.
  r->cdma_tiles = b[57] > 5 ? 5 : b[57];
  r->cdma_depth = b[58] > 2 ? 2 : b[58];
  r->sda = le_get32(b + 60) & 0xFFFFFF, r->dda = le_get32(b + 64) & 0xFFFFFF, r->dtc = le_get16(b + 68);
  r->bbf = bit(b[70]);
  memcpy(r->brf, b + 71, 16);
  r->mcnt_sum = bit(b[87]), r->mcnt_div = bit(b[88]);
  r->ma = i16(le_get16(b + 90)), r->mb = i16(le_get16(b + 92));
  r->mr = le_get64(b + 96) & 0xFFFFFFFFFFull;
  r->of = bit(b[104]), r->vbd_auto = bit(b[105]);
  // The length is stored as 1 to 16, so 0 is out of range here and becomes 16.
  r->vbd_bits = (b[106] >= 1 && b[106] <= 16) ? b[106] : 16;
  r->vbit = b[107] & 7;
  r->vda = le_get32(b + 108) & 0xFFFFFF;
  r->f_sa1_irq = bit(b[112]), r->f_chdma_irq = bit(b[113]), r->f_scpu_irq = bit(b[114]);
  r->f_timer = bit(b[115]), r->f_dma_end = bit(b[116]), r->f_scpu_nmi = bit(b[117]);
  r->hcr = le_get16(b + 118), r->vcr = le_get16(b + 120);
  r->lead = le_get32(b + 122);
  r->nmi_line = bit(b[126]);
}

void sa1_serialize(Sa1 *s, StateStream *st) {
  const bool fills = state_stream_fills(st);
  // A walk that moves no bytes in must leave the core as it stands.
  Cpu65 saved_core = *s->core;
  cpu65_save_load(s->core, st);
  if (!fills) *s->core = saved_core;

  u8 block[kSa1RegBlockBytes];
  Sa1Regs regs = s->r;
  const u64 now = cpu_time(s);
  // The lead over the CPU is saved as a difference, since absolute times mean nothing in another
  // session. It goes into a copy, so saving leaves the live registers as they are.
  regs.lead = s->time > now ? u32(s->time - now > kMaxAhead ? kMaxAhead : s->time - now) : 0;
  sa1_pack_regs(&regs, block);
  st->io(st, block, sizeof block);
  st->io(st, s->iram, sizeof s->iram);

  u8 tail[kTailBytes];
  le_put64(tail + 0, s->time);
  le_put64(tail + 8, s->steps);
  le_put32(tail + 16, s->hcount);
  le_put16(tail + 20, s->vcount);
  tail[22] = s->brf_row, tail[23] = s->conv1_active, tail[24] = s->bus, tail[25] = s->irq_kind;
  le_put32(tail + 26, s->wait);
  le_put32(tail + 30, s->scpu_address);
  st->io(st, tail, sizeof tail);
  // Only a successful load goes on. Saving and walks that move nothing have no values to take back
  // from the buffers.
  if (st->writing || !fills || st->failed) return;

  // Values that select or index are brought back into range: a damaged image stays inside
  // the chip's arrays.
  Cpu65 *c = s->core;
  u8 *const flags[] = {&c->c, &c->z, &c->v, &c->n, &c->i, &c->d, &c->xf, &c->mf,
                       &c->e, &c->irq_wanted, &c->nmi_wanted, &c->waiting, &c->stopped};
  for (u8 *f : flags) *f = bit(*f);
  c->brk_warning = 0;
  // Emulation mode implies 8-bit registers and a stack in page 1, and 8-bit index registers have
  // no high byte. The order matters: setting xf here makes the next line trim X and Y.
  if (c->e) c->mf = c->xf = 1, c->sp = u16(0x0100 | (c->sp & 0xFF));
  if (c->xf) c->x &= 0xFF, c->y &= 0xFF;
  sa1_unpack_regs(&s->r, block);
  // The chip's clock follows the CPU's (the rebase after the load sets it again, once the CPU's
  // own clock is back): the image's own time belongs to another session.
  s->image_lead = u32(s->r.lead < kMaxAhead ? s->r.lead : kMaxAhead);
  s->time = now + s->image_lead;
  s->r.lead = 0;
  s->steps = le_get64(tail + 8);
  // The line length depends on the timer mode, so the registers must be unpacked before the
  // counters are reduced.
  const u32 hwrap = s->r.tmc_linear ? 2048 : 1364;
  s->hcount = le_get32(tail + 16) % hwrap;
  s->vcount = u16(le_get16(tail + 20) % (s->r.tmc_linear ? 512 : 262));
  s->brf_row = tail[22] & 15;
  s->conv1_active = bit(tail[23]);
  s->bus = tail[24];
  s->irq_kind = tail[25] <= 2 ? tail[25] : 0;
  s->wait = 0;
  s->scpu_address = le_get32(tail + 30) & 0xFFFFFF;
}

// --- The cartridge's link ---

namespace {

void *link_create(Cart *cart) {
  Sa1 *s = sa1_new(cart->rom, cart->rom_size, cart->sram, cart->sram_size > 0 ? u32(cart->sram_size) : 0);
  if (!s) return nullptr;
  s->cart = cart;
  // sa1_new ran its reset before cart was set and so started the clock at 0; this moves it to the
  // CPU's present time.
  s->time = cpu_time(s);
  return s;
}
void link_destroy(void *chip) { sa1_free(static_cast<Sa1 *>(chip)); }
void link_reset(void *chip) { sa1_reset(static_cast<Sa1 *>(chip)); }
void link_rebase(void *chip, u64 now) {
  Sa1 *s = static_cast<Sa1 *>(chip);
  // Runs once the CPU's clock is restored and puts back the lead that the image held. A reset
  // clears that lead.
  s->time = now + s->image_lead;
}
void link_run(void *chip, u64 time) { sa1_run(static_cast<Sa1 *>(chip), time); }
void link_scpu_address(void *chip, u32 address) { sa1_set_scpu_address(static_cast<Sa1 *>(chip), address); }
u8 link_read(void *chip, u8 bank, u16 address, u8 open_bus) {
  Sa1 *s = static_cast<Sa1 *>(chip);
  // The memory pointers are refreshed on each access because the cartridge may have replaced its
  // save RAM since the last run.
  sync_memory(s);
  return sa1_read(s, bank, address, open_bus);
}
void link_write(void *chip, u8 bank, u16 address, u8 value) {
  Sa1 *s = static_cast<Sa1 *>(chip);
  sync_memory(s);
  sa1_write(s, bank, address, value);
}
u8 *link_host_pointer(void *chip, u8 bank, u16 address) {
  Sa1 *s = static_cast<Sa1 *>(chip);
  sync_memory(s);
  return sa1_host_pointer(s, bank, address);
}
void link_serialize(void *chip, StateStream *s) { sa1_serialize(static_cast<Sa1 *>(chip), s); }
bool link_irq(void *chip) { return sa1_irq_pending(static_cast<const Sa1 *>(chip)); }

void fill_link() {
  CoprocLink &l = g_coproc_links[kCartSa1];
  // Clearing the entry first leaves no old function behind in fields that are not assigned here.
  l = CoprocLink{};
  l.create = link_create;
  l.destroy = link_destroy;
  l.reset = link_reset;
  l.run_until = link_run;
  l.rebase = link_rebase;
  l.set_scpu_address = link_scpu_address;
  l.read = link_read;
  l.write = link_write;
  l.host_pointer = link_host_pointer;
  l.serialize = link_serialize;
  l.irq_to_cpu = link_irq;
}

// Filling the link from a static initialiser registers the chip without a call from elsewhere;
// sa1_install_link can fill it again later.
[[maybe_unused]] const bool s_installed = (fill_link(), true);

}  // namespace

void sa1_install_link() { fill_link(); }

// Referenced from the link line so the static initialiser above is always part of the program.
extern "C" const char drovane_sa1_link_anchor = 1;
