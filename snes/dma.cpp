/*
 * Moves bytes between the A bus and the B bus for eight channels, either as general transfers that
 * run until their size is spent or as HDMA that sends a few bytes per line from a table. After
 * dma_enable_channels, dma_step spends the wait count and moves general bytes one by one, while
 * the HDMA line steps rely on a frame initialisation having loaded each table. Both kinds use the
 * same channel registers, so indirect HDMA overwrites the size of a general transfer. Table starts
 * are latched each frame so that a drawn frame's HDMA can be run again.
 */
#include "snes/dma.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "runtime/base/env_switch.h"
#include "runtime/base/state_stream.h"
#include "snes/cart.h"
#include "snes/part_links.h"
#include "snes/ppu.h"
#include "snes/snes.h"

// Tells bus code who is driving an access: 1 during a general DMA byte, 2 during an HDMA unit, 0
// otherwise. HDMA table entries are read with the tag at 0.
u8 g_bus_source_tag;
DmaVramHook g_dma_vram_hook;

namespace {

// Units per HDMA line step and the B-address offset of each unit, by transfer mode.
constexpr u8 kUnits[8] = {1, 2, 2, 4, 4, 4, 2, 4};
// General DMA steps through all four entries of a row, so the two-unit modes repeat their pattern
// here; HDMA stops after kUnits entries. In mode 1 with B address $18 the bytes go to $18, $19,
// $18, $19.
constexpr u8 kOffsets[8][4] = {{0, 0, 0, 0}, {0, 1, 0, 1}, {0, 0, 0, 0}, {0, 0, 1, 1},
                               {0, 1, 2, 3}, {0, 1, 0, 1}, {0, 0, 0, 0}, {0, 0, 1, 1}};

EnvSwitch s_debug_switch{"DROVANE_DMA_DEBUG"};
bool s_not_rom_warned;
// These counters cap the debug output per process, not per machine; dma_reset leaves them alone.
int s_cfg_lines[3];
int s_vram_lines;
int s_cgram_lines;
int s_sdd1_arm_lines;
int s_sdd1_byte_lines;

// Eight channels of 26 bytes take 208; then come two unused bytes, the wait count at 210, busy at
// 214, the two latch masks at 215 and 216, and zero padding up to 222.
constexpr u32 kChunkBytes = 222;
constexpr u32 kLegacyChunkBytes = 216;
constexpr u32 kChannelBytes = 26;

// Channels started A -> B from the S-DD1's banks take their bytes from its decompressor.
void sdd1_arm_channels(Dma *d, const Cart *cart, u8 value) {
  const CoprocLink &l = g_coproc_links[kCartSdd1];
  if (dma_debug_enabled()) {
    const u8 r0 = (cart->sdd1 && l.read) ? l.read(cart->sdd1, 0, 0x4800, 0) : 0;
    const u8 r1 = (cart->sdd1 && l.read) ? l.read(cart->sdd1, 0, 0x4801, 0) : 0;
    for (int i = 0; i < 8 && s_sdd1_arm_lines < 20; i++) {
      const DmaChannel &c = d->channels[i];
      if (!(value >> i & 1)) continue;
      s_sdd1_arm_lines++;
      fprintf(stderr, "[DMA_SDD1_ARM] ch%d mode=%d bAdr=$%02X src=%02X:%04X size=$%04X r4800=$%02X r4801=$%02X\n", i,
              c.mode, c.b_addr, c.a_bank, c.a_addr, c.size, r0, r1);
    }
  }
  if (!cart->sdd1 || !l.dma_arm) return;
  for (int i = 0; i < 8; i++) {
    const DmaChannel &c = d->channels[i];
    // Only banks $C0 and up go through the decompressor. The size is passed raw, so a full
    // 65,536-byte transfer arrives as 0.
    if ((value >> i & 1) && !c.from_b && c.a_bank >= 0xC0) l.dma_arm(cart->sdd1, i, u32(c.a_bank) << 16 | c.a_addr, c.size);
  }
}

void debug_cfg(const DmaChannel &c, int ch, int reg, u8 value, u8 old_bank) {
  if (!dma_debug_enabled()) return;
  // Registers 2 to 4 map to counters 0 to 2, so a call with any other register would index outside
  // s_cfg_lines.
  const int kind = reg - 2;
  if (s_cfg_lines[kind] >= 40) return;
  s_cfg_lines[kind]++;
  if (reg == 2)
    fprintf(stderr, "[DMA_CFG] ch%d $43%01X(aAdr_lo)=$%02X -> aAdr=$%04X\n", ch, reg, value, c.a_addr);
  else if (reg == 3)
    fprintf(stderr, "[DMA_CFG] ch%d $43%01X(aAdr_hi)=$%02X -> aAdr=$%04X\n", ch, reg, value, c.a_addr);
  else
    fprintf(stderr, "[DMA_CFG] ch%d $43%01X(bank)=$%02X (was $%02X) src=$%02X:%04X\n", ch, reg, value, old_bank,
            value, c.a_addr);
}

// Moves one HDMA line's units of a channel.
void hdma_units(Dma *d, DmaChannel &c) {
  const int n = kUnits[c.mode];
  for (int u = 0; u < n; u++) {
    // The sum is cut to 8 bits, so a unit past $FF wraps to $00 and stays on the B bus.
    const u8 b = u8(c.b_addr + kOffsets[c.mode][u]);
    g_bus_source_tag = 2;
    if (c.indirect) {
      const u8 v = snes_read(d->snes, u32(c.ind_bank) << 16 | c.size);
      // In indirect mode the size register serves as the running data address. It wraps within
      // ind_bank, with no carry into the bank.
      c.size = u16(c.size + 1);
      snes_write_bbus(d->snes, b, v);
    } else {
      // In direct mode the data follows the count byte in the table itself, so moving the data
      // also brings table_addr to the next entry.
      const u8 v = snes_read(d->snes, u32(c.a_bank) << 16 | c.table_addr);
      c.table_addr = u16(c.table_addr + 1);
      snes_write_bbus(d->snes, b, v);
    }
    g_bus_source_tag = 0;
  }
}

void put16(u8 *p, u16 v) {
  p[0] = u8(v);
  p[1] = u8(v >> 8);
}
u16 get16(const u8 *p) { return u16(p[0] | p[1] << 8); }

// Bytes 1, 5, 9 and 25 hold the channel's frame-start and replay table starts.
void channel_pack(const DmaChannel &c, u16 frame_table, u16 replay_table, u8 *p) {
  memset(p, 0, kChannelBytes);
  p[0] = c.b_addr;
  p[1] = u8(frame_table);
  p[5] = u8(frame_table >> 8);
  p[9] = u8(replay_table);
  p[25] = u8(replay_table >> 8);
  put16(p + 2, c.a_addr);
  p[4] = c.a_bank;
  put16(p + 6, c.size);
  p[8] = c.ind_bank;
  put16(p + 10, c.table_addr);
  p[12] = c.rep_count;
  p[13] = c.reg_xb;
  p[14] = c.dma_active;
  p[15] = c.hdma_active;
  p[16] = c.mode;
  p[17] = c.fixed;
  p[18] = c.decrement;
  p[19] = c.indirect;
  p[20] = c.from_b;
  p[21] = c.dmap_bit5;
  p[22] = c.do_transfer;
  p[23] = c.terminated;
  p[24] = c.unit_index;
}

void channel_unpack(DmaChannel &c, const u8 *p) {
  c.b_addr = p[0];
  c.a_addr = get16(p + 2);
  c.a_bank = p[4];
  c.size = get16(p + 6);
  c.ind_bank = p[8];
  c.table_addr = get16(p + 10);
  c.rep_count = p[12];
  c.reg_xb = p[13];
  c.dma_active = p[14];
  c.hdma_active = p[15];
  // Mode and unit index are masked because they index kUnits and kOffsets; a larger value from a
  // saved image would read past those tables.
  c.mode = p[16] & 7;
  c.fixed = p[17];
  c.decrement = p[18];
  c.indirect = p[19];
  c.from_b = p[20];
  c.dmap_bit5 = p[21];
  c.do_transfer = p[22];
  c.terminated = p[23];
  c.unit_index = p[24] & 3;
  // An image may hold any byte where a flag was saved: the register reads shift these into
  // DMAP and the steps test them as 0 or 1.
  for (u8 *f : {&c.dma_active, &c.hdma_active, &c.fixed, &c.decrement, &c.indirect, &c.from_b, &c.dmap_bit5,
                &c.do_transfer, &c.terminated})
    *f = *f != 0;
}

}  // namespace

bool dma_debug_enabled() { return env_switch_set(&s_debug_switch); }

Dma *dma_new(Snes *snes) {
  // The zeroed memory is not the reset state: dma_reset must still run to give the registers their
  // $FF values. The Snes pointer is borrowed, and dma_free leaves it alone.
  Dma *d = static_cast<Dma *>(calloc(1, sizeof(Dma)));
  if (d) d->snes = snes;
  return d;
}

void dma_free(Dma *dma) { free(dma); }

void dma_reset(Dma *d) {
  d->hdma_pending = 0;
  // Clearing the masks is enough to retire the saved table starts, since those are used only for
  // channels whose bit is set.
  d->frame_latched = d->replay_latched = 0;
  for (DmaChannel &c : d->channels) {
    c.b_addr = 0xFF;
    c.a_addr = 0xFFFF;
    c.a_bank = 0xFF;
    c.size = 0xFFFF;
    c.ind_bank = 0xFF;
    c.table_addr = 0xFFFF;
    c.rep_count = 0xFF;
    c.reg_xb = 0xFF;
    c.dma_active = c.hdma_active = 0;
    c.mode = 7;
    // With mode 7 and these five flags set, the control register reads back as $FF.
    c.fixed = c.decrement = c.indirect = c.from_b = c.dmap_bit5 = 1;
    c.do_transfer = c.terminated = 0;
    c.unit_index = 0;
  }
  d->wait_count = 0;
  d->busy = 0;
}

u8 dma_read_reg(Dma *d, u16 address) {
  const DmaChannel &c = d->channels[(address >> 4) & 7];
  switch (address & 0xF) {
    case 0x0:
      return u8(c.from_b << 7 | c.indirect << 6 | c.dmap_bit5 << 5 | c.decrement << 4 | c.fixed << 3 | c.mode);
    case 0x1: return c.b_addr;
    case 0x2: return u8(c.a_addr);
    case 0x3: return u8(c.a_addr >> 8);
    case 0x4: return c.a_bank;
    case 0x5: return u8(c.size);
    case 0x6: return u8(c.size >> 8);
    case 0x7: return c.ind_bank;
    case 0x8: return u8(c.table_addr);
    case 0x9: return u8(c.table_addr >> 8);
    case 0xA: return c.rep_count;
    // $43xB and $43xF reach the same stored byte, for reads as for writes; $43xC to $43xE read 0
    // and ignore writes.
    case 0xB:
    case 0xF: return c.reg_xb;
    default: return 0;
  }
}

void dma_write_reg(Dma *d, u16 address, u8 value) {
  const int ch = (address >> 4) & 7;
  const int reg = address & 0xF;
  DmaChannel &c = d->channels[ch];
  switch (reg) {
    case 0x0:
      c.mode = value & 7;
      c.fixed = value >> 3 & 1;
      c.decrement = value >> 4 & 1;
      c.dmap_bit5 = value >> 5 & 1;
      c.indirect = value >> 6 & 1;
      c.from_b = value >> 7 & 1;
      return;
    case 0x1: c.b_addr = value; return;
    case 0x2:
      c.a_addr = u16((c.a_addr & 0xFF00) | value);
      debug_cfg(c, ch, reg, value, 0);
      return;
    case 0x3:
      c.a_addr = u16((c.a_addr & 0x00FF) | value << 8);
      debug_cfg(c, ch, reg, value, 0);
      return;
    case 0x4: {
      const u8 old = c.a_bank;
      c.a_bank = value;
      debug_cfg(c, ch, reg, value, old);
      return;
    }
    case 0x5: c.size = u16((c.size & 0xFF00) | value); return;
    case 0x6: c.size = u16((c.size & 0x00FF) | value << 8); return;
    case 0x7: c.ind_bank = value; return;
    case 0x8: c.table_addr = u16((c.table_addr & 0xFF00) | value); return;
    case 0x9: c.table_addr = u16((c.table_addr & 0x00FF) | value << 8); return;
    case 0xA: c.rep_count = value; return;
    case 0xB:
    case 0xF: c.reg_xb = value; return;
    default: return;
  }
}

void dma_enable_channels(Dma *d, u8 value, bool hdma) {
  if (hdma) {
    for (int i = 0; i < 8; i++) {
      DmaChannel &c = d->channels[i];
      const u8 bit = u8(1 << i);
      // A channel going from off to on is marked pending so that its table is loaded at the next
      // line step. Writing the same mask again changes nothing, so a running table is not
      // restarted; switching a channel off drops its mark.
      if (!(value & bit)) d->hdma_pending &= u8(~bit);
      else if (!c.hdma_active) d->hdma_pending |= bit;
      c.hdma_active = (value & bit) ? 1 : 0;
    }
    return;
  }
  const Cart *cart = d->snes ? d->snes->cart : nullptr;
  // Warns once per process about a source in banks $80 and up below $8000. The transfer still goes
  // ahead.
  if (!s_not_rom_warned && cart && (cart->type == kCartLoRom || cart->type == kCartDsp1)) {
    for (int i = 0; i < 8; i++) {
      const DmaChannel &c = d->channels[i];
      if ((value >> i & 1) && !c.from_b && c.a_bank >= 0x80 && c.a_addr < 0x8000) {
        s_not_rom_warned = true;
        fprintf(stderr, "[dma] channel %d armed from $%02X:%04X, which is not ROM on this cartridge (%u bytes to $21%02X)\n",
                i, c.a_bank, c.a_addr, unsigned(c.size), c.b_addr);
        break;
      }
    }
  }
  for (int i = 0; i < 8; i++) d->channels[i].dma_active = value >> i & 1;
  d->busy = value != 0;
  // Start-up cost, which dma_step works off 2 at a time: eight calls pass before the first byte
  // moves.
  if (value) d->wait_count += 16;
  // Arming has to happen before any byte moves, because it hands over the source address and size
  // as the program wrote them.
  if (cart && cart->type == kCartSdd1) sdd1_arm_channels(d, cart, value);
  const Ppu *ppu = d->snes ? d->snes->ppu : nullptr;
  if (!value || !ppu) return;
  for (int i = 0; i < 8; i++) {
    const DmaChannel &c = d->channels[i];
    if (!(value >> i & 1)) continue;
    // The hook runs before any byte has moved, so if two channels of one write target VRAM, both
    // calls report the same starting VRAM address. A size of 0 here stands for 65,536 bytes.
    if ((c.b_addr == 0x18 || c.b_addr == 0x19) && g_dma_vram_hook)
      g_dma_vram_hook(c.a_bank, c.a_addr, ppu->vram_addr, c.size);
    if (dma_debug_enabled() && s_vram_lines < 50 &&
        (c.b_addr == 0x18 || c.b_addr == 0x19 || c.b_addr == 0x21 || c.b_addr == 0x22)) {
      s_vram_lines++;
      fprintf(stderr, "[DMA_CH%d] mode=%d bAdr=$%02X src=%02X:%04X size=$%04X vmadd=$%04X fixed=%d dec=%d fromB=%d\n", i,
              c.mode, c.b_addr, c.a_bank, c.a_addr, c.size, ppu->vram_addr, c.fixed, c.decrement, c.from_b);
    }
  }
}

// Returns true while the transfer occupies this step, including the last call that only finds no
// active channel and clears busy. A one-byte transfer takes 8 waiting calls, 1 for the byte, 7 for
// the 6 + 8 added after it, and 1 to finish: 17 in all.
bool dma_step(Dma *d) {
  if (!d->busy) return false;
  if (d->wait_count) {
    d->wait_count = d->wait_count >= 2 ? d->wait_count - 2 : 0;
    return true;
  }
  const int ch = dma_general_channel(d);
  if (ch < 0) {
    d->busy = 0;
    return true;
  }
  dma_general_byte(d, ch);
  // The call that moved the byte plus three waiting calls make four calls of 2 per byte; a
  // finished channel adds four more calls.
  d->wait_count += 6;
  if (!d->channels[ch].dma_active) d->wait_count += 8;
  return true;
}

// The lowest active channel wins. Since dma_step asks again for every byte, a lower channel runs
// to its end before a higher one begins.
int dma_general_channel(const Dma *d) {
  for (int i = 0; i < 8; i++)
    if (d->channels[i].dma_active) return i;
  return -1;
}

// Moves one byte and advances the channel, but leaves wait_count and busy to the caller. The
// channel must be 0 to 7.
void dma_general_byte(Dma *d, int ch) {
  DmaChannel &c = d->channels[ch];
  g_bus_source_tag = 1;
  dma_transfer_byte(d, c.a_addr, c.a_bank, u8(c.b_addr + kOffsets[c.mode][c.unit_index]), c.from_b, ch);
  g_bus_source_tag = 0;
  c.unit_index = (c.unit_index + 1) & 3;
  if (!c.fixed) c.a_addr = u16(c.decrement ? c.a_addr - 1 : c.a_addr + 1);
  // The size is tested after the decrement, so a starting 0 becomes $FFFF and the channel moves
  // 65,536 bytes.
  c.size = u16(c.size - 1);
  if (c.size == 0) {
    c.unit_index = 0;
    c.dma_active = 0;
  }
}

// Leaves address and size where the transfer got to. Busy stays set until dma_step finds no active
// channel or dma_general_done clears it.
void dma_general_stop(Dma *d, int ch) {
  DmaChannel &c = d->channels[ch & 7];
  c.dma_active = 0;
  c.unit_index = 0;
}

void dma_general_done(Dma *d) {
  for (DmaChannel &c : d->channels) c.dma_active = 0;
  d->wait_count = 0;
  d->busy = 0;
}

// Gives a bit mask, bit i for channel i. A pending channel counts even when its old table has
// ended, since the next line step will reload it.
u8 dma_hdma_point_channels(const Dma *d, bool frame_start, bool tables_walked) {
  u8 mask = 0;
  for (int i = 0; i < 8; i++) {
    const DmaChannel &c = d->channels[i];
    // The frame's initialisation reloads every enabled channel; a line step passes over a
    // channel whose table has ended. Without the live walk the end is not known, so every
    // enabled channel counts.
    if (c.hdma_active && (frame_start || !tables_walked || !c.terminated || (d->hdma_pending >> i & 1)))
      mask = u8(mask | 1 << i);
  }
  return mask;
}

void dma_transfer_byte(Dma *d, u16 a_addr, u8 a_bank, u8 b_addr, bool from_b, int channel) {
  const u32 a = u32(a_bank) << 16 | a_addr;
  if (from_b) {
    snes_write(d->snes, a, snes_read_bbus(d->snes, b_addr));
    return;
  }
  const Cart *cart = d->snes->cart;
  if (cart && cart->type == kCartSdd1 && cart->sdd1) {
    const CoprocLink &l = g_coproc_links[kCartSdd1];
    // For an armed channel the byte comes from the decompressor and the A address is not read,
    // though dma_general_byte still advances it. Unarmed channels fall through to the plain bus
    // read.
    if (l.dma_armed && l.dma_byte && l.dma_armed(cart->sdd1, channel)) {
      const u8 v = l.dma_byte(cart->sdd1, channel);
      if (dma_debug_enabled() && s_sdd1_byte_lines < 30) {
        s_sdd1_byte_lines++;
        fprintf(stderr, "[SDD1_DMA] ch%d bAdr=$%02X val=$%02X\n", channel, b_addr, v);
      }
      snes_write_bbus(d->snes, b_addr, v);
      return;
    }
  }
  const u8 v = snes_read(d->snes, a);
  if (dma_debug_enabled() && (b_addr == 0x21 || b_addr == 0x22) && s_cgram_lines < 30) {
    s_cgram_lines++;
    fprintf(stderr, "[DMA_CGRAM] ch%d bAdr=$%02X val=$%02X src=%02X:%04X fullAddr=%06X\n", channel, b_addr, v, a_bank,
            a_addr, a);
  }
  snes_write_bbus(d->snes, b_addr, v);
}

void dma_hdma_load_entry(Dma *d, int channel) {
  DmaChannel &c = d->channels[channel];
  const u32 bank = u32(c.a_bank) << 16;
  const u8 n = snes_read(d->snes, bank | c.table_addr);
  c.table_addr = u16(c.table_addr + 1);
  c.rep_count = n;
  // A count of 0 ends the table. The indirect address is then not fetched, so size keeps its old
  // value and table_addr moves by one byte only.
  c.terminated = n == 0;
  if (c.indirect && n) {
    const u8 lo = snes_read(d->snes, bank | c.table_addr);
    c.table_addr = u16(c.table_addr + 1);
    const u8 hi = snes_read(d->snes, bank | c.table_addr);
    c.table_addr = u16(c.table_addr + 1);
    c.size = u16(lo | hi << 8);
  }
  // A new entry always transfers on its first line, whatever bit 7 of its count says.
  c.do_transfer = !c.terminated;
}

namespace {

// The frame's initialisation of every enabled channel, each table from `start` or from A1T.
void hdma_init_channels(Dma *d, u8 kept, const u16 *start) {
  for (int i = 0; i < 8; i++) {
    DmaChannel &c = d->channels[i];
    if (!c.hdma_active) continue;
    d->hdma_pending &= u8(~(1 << i));
    // `start` is looked at only for channels in `kept`, which is why the plain frame start can
    // pass a null pointer with an empty mask.
    c.table_addr = (kept >> i & 1) ? start[i] : c.a_addr;
    dma_hdma_load_entry(d, i);
    c.unit_index = 0;
  }
}

}  // namespace

void dma_hdma_init_frame(Dma *d) { hdma_init_channels(d, 0, nullptr); }

// Channels outside the replay mask start from their present A1T, as in a normal frame.
void dma_hdma_init_replay(Dma *d) { hdma_init_channels(d, d->replay_latched, d->replay_table); }

// Keeps the table starts of the enabled channels, so later writes to A1T do not change what a
// replay of this frame uses. Entries of other channels stay stale and are covered by the mask.
void dma_hdma_latch_frame(Dma *d) {
  d->frame_latched = 0;
  for (int i = 0; i < 8; i++) {
    if (!d->channels[i].hdma_active) continue;
    d->frame_latched = u8(d->frame_latched | 1 << i);
    d->frame_table[i] = d->channels[i].a_addr;
  }
}

// Promotes the latched starts to the replay set. Until this is called, a replay still uses those
// of the frame promoted before.
void dma_hdma_frame_drawn(Dma *d) {
  d->replay_latched = d->frame_latched;
  memcpy(d->replay_table, d->frame_table, sizeof d->replay_table);
}

namespace {

// One line step of a channel whose table is loaded: transfer when due, count the line down,
// load the next entry when the count runs out.
void hdma_line_step(Dma *d, int i) {
  DmaChannel &c = d->channels[i];
  if (c.terminated) return;
  if (c.do_transfer) hdma_units(d, c);
  // Bit 7 of the count asks for a transfer on every line, and the low seven bits count lines. $03
  // transfers once and lasts three lines; $83 goes $82, $81, $80 and transfers on all three. $80
  // becomes $7F, so it transfers once and lasts 128 lines.
  c.rep_count = u8(c.rep_count - 1);
  c.do_transfer = c.rep_count >> 7;
  if (!(c.rep_count & 0x7F)) dma_hdma_load_entry(d, i);
}

}  // namespace

void dma_hdma_run_line(Dma *d) {
  for (int i = 0; i < 8; i++) {
    DmaChannel &c = d->channels[i];
    if (!c.hdma_active) continue;
    // A channel enabled during the frame spends this line loading its first entry from A1T; its
    // first transfer comes on the next line step.
    if (d->hdma_pending >> i & 1) {
      d->hdma_pending &= u8(~(1 << i));
      c.table_addr = c.a_addr;
      dma_hdma_load_entry(d, i);
      c.unit_index = 0;
      continue;
    }
    hdma_line_step(d, i);
  }
}

// The transfer of line 0, before the first visible line is drawn. It is a full line step: the
// entry's line count includes line 0, as on the console, so the HDMA test programs' gradients,
// window shapes and mode-7 tables change on the lines their reference pictures show.
void dma_hdma_first_transfer(Dma *d) {
  for (int i = 0; i < 8; i++) {
    if (d->channels[i].hdma_active) hdma_line_step(d, i);
  }
}

// The pending mask is not part of the chunk that dma_save_load handles, so a load leaves it
// unchanged. Both functions accept a null Dma.
u8 dma_get_hdma_pending(const Dma *d) { return d ? d->hdma_pending : 0; }
void dma_set_hdma_pending(Dma *d, u8 mask) {
  if (d) d->hdma_pending = mask;
}

// Turns the register's 0 into the 65,536 bytes that dma_general_byte would move.
u32 dma_channel_bytes(const Dma *d, int channel) {
  const u16 n = d->channels[channel & 7].size;
  return n ? n : 65536u;
}

void dma_save_load(Dma *d, StateStream *s) {
  u8 block[kChunkBytes] = {};
  u32 length = kChunkBytes;
  // The chunk has no version mark, so its length is found by looking for the PPU chunk's header
  // 216 bytes ahead. The payload length must match as well, so the four letters alone do not
  // decide it. If the peek fails, the current length is used.
  if (!s->writing && s->peek) {
    u8 head[8];
    if (s->peek(s, kLegacyChunkBytes, head, sizeof head) && memcmp(head, "PPU0", 4) == 0 &&
        u32(head[4] | head[5] << 8 | head[6] << 16 | u32(head[7]) << 24) == kPpuChunkPayload)
      length = kLegacyChunkBytes;
  }
  if (s->writing) {
    for (int i = 0; i < 8; i++)
      channel_pack(d->channels[i], d->frame_table[i], d->replay_table[i], block + i * kChannelBytes);
    const u32 w = d->wait_count;
    block[210] = u8(w);
    block[211] = u8(w >> 8);
    block[212] = u8(w >> 16);
    block[213] = u8(w >> 24);
    block[214] = d->busy;
    block[215] = d->frame_latched;
    block[216] = d->replay_latched;
  }
  s->io(s, block, length);
  // Everything is read into the local block first, so a failed read leaves the channels as they
  // were.
  if (!state_stream_fills(s) || s->failed) return;
  for (int i = 0; i < 8; i++) {
    const u8 *p = block + i * kChannelBytes;
    channel_unpack(d->channels[i], p);
    d->frame_table[i] = u16(p[1] | p[5] << 8);
    d->replay_table[i] = u16(p[9] | p[25] << 8);
  }
  // The older layout has no two-byte gap after the channels, so the wait count starts at 208 and
  // busy sits at 212.
  const u32 at = length == kLegacyChunkBytes ? 208 : 210;
  d->wait_count = u32(block[at] | block[at + 1] << 8 | block[at + 2] << 16 | u32(block[at + 3]) << 24);
  d->busy = block[at + 4] != 0;
  // The older layout keeps no table starts: the replay starts from A1T, as it did then.
  const bool latches = length != kLegacyChunkBytes;
  d->frame_latched = latches ? block[215] : 0;
  d->replay_latched = latches ? block[216] : 0;
}
