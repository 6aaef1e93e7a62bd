// The 24-bit bus of the running code (compiled bodies and the interpreter): work RAM and its
// mirrors, the CPU-side I/O decode of $2000-$5FFF, save RAM, ROM and the coprocessor windows by
// board, the open-bus byte, access times, and the address helpers other runtime parts use.
#pragma once

#include "runtime/base/cpu_state.h"
#include "runtime/base/process.h"
#include "runtime/base/types.h"
#include "snes/cart.h"
#include "snes/snes.h"

extern u8 g_fastrom;           // MEMSEL bit 0
extern u8 g_hdmaen_shadow;     // last HDMAEN value
extern u64 g_io_access_ticks;
extern u64 g_apu_port_access_ticks;

// APU-port write hooks: a non-zero result swallows the write. Nothing here registers one.
using ApuPortWriteHook = int (*)(u16 address, u8 value);
constexpr int kMaxApuPortWriteHooks = 8;
extern ApuPortWriteHook g_apu_port_write_hooks[kMaxApuPortWriteHooks];
extern int g_apu_port_write_hook_count;

// Write-watch for WRAM offsets $1E72-$1E79 written by the running code, with the address of the
// instruction that wrote. Nothing here sets it.
extern void (*g_wram_watch)(u32 offset, u32 opcode_address);

// The PC of the interpreted instruction in flight (0 when none); the bridge keeps it.
extern u32 g_interp_pc;

// Taps of the write log, which lives on a higher floor and fills these in. While
// `g_wlog_addr_state` is negative the address filter is configured at the next write.
extern u8 g_wlog_armed;
extern i32 g_wlog_addr_state;
struct BusWriteLogTaps {
  void (*call_record)(u8 bank, u16 address, u16 value, u8 width);
  void (*addr_configure)();   // sets g_wlog_addr_state to 0 or 1
  void (*addr_record)(u8 bank, u16 address, u16 value, u8 width);
};
extern BusWriteLogTaps g_bus_wlog_taps;

u8 bus_read8(CpuState *cpu, u8 bank, u16 address);
u16 bus_read16(CpuState *cpu, u8 bank, u16 address);
void bus_write8(CpuState *cpu, u8 bank, u16 address, u8 value);
void bus_write16(CpuState *cpu, u8 bank, u16 address, u16 value);
// What a read would give, for diagnostics, without touching the machine: work RAM, save RAM
// and plain ROM as stored; I/O registers and coprocessor windows read as 0, and neither the
// open-bus byte nor the cartridge's last access changes.
u8 bus_peek8(u8 bank, u16 address);
u16 bus_peek16(u8 bank, u16 address);

// Master cycles of one access at a 24-bit address. Inline: the bridge charges every access.
// Work RAM takes the slow time in every bank.
constexpr u32 kBusWramCycles = 8;
inline u32 bus_access_cycles(u32 a) {
  const u8 bank = u8(a >> 16);
  const u16 address = u16(a);
  if ((bank & 0x40) || (address & 0x8000)) return (bank & 0x80) && g_fastrom ? 6 : 8;
  if (address < 0x2000) return 8;
  if (address < 0x4000) return 6;
  if (address < 0x4200) return 12;
  if (address < 0x6000) return 6;
  return 8;
}

i32 bus_sram_offset(u8 bank, u16 address);
// Where bank:address lies in work RAM ($7E/$7F, and below $2000 in the system banks), or -1.
inline i32 bus_wram_offset(u8 bank, u16 address) {
  if ((bank & 0xFE) == 0x7E) return i32(u32(bank & 1) << 16 | address);
  if (!(bank & 0x40) && address < 0x2000) return address;
  return -1;
}
// bus_wram_offset of `hi` for a pair whose `lo` lies at `off_lo` (or -1): inside an 8 KiB stretch
// of work RAM the next address is the next byte, which spares the word accesses a second decode.
inline i32 bus_wram_offset_of_pair(u32 lo, i32 off_lo, u32 hi) {
  if (off_lo >= 0 && hi == lo + 1 && (lo & 0x1FFF) != 0x1FFF) return off_lo + 1;
  return bus_wram_offset(u8(hi >> 16), u16(hi));
}
// The ROM byte behind an address; off-rails addresses give the first ROM byte. Never null.
const u8 *rom_pointer_or_off_rails(u32 address);
bool bus_is_rom_mirror(u32 address);
bool bus_is_hirom_mirror(u32 address);
// Set after the first off-rails ROM access of the process (tests clear it).
extern bool g_bus_off_rails_seen;

u8 snes_io_read(u16 address, u8 open_bus);
// A word from two I/O addresses; the open-bus byte is the given register file's.
u16 snes_io_read16(CpuState *cpu, u16 address);
void snes_io_write(u16 address, u8 value);
void snes_io_write16(u16 address, u16 value);

void apu_port_write(u16 address, u8 value);

// Clears the bus's process-wide values (MEMSEL, counters, hooks, off-rails flag). Start-up and tests.
void bus_reset_globals();

// Direct pointers to 8 KiB pages of plain ROM (boards whose map stays put), for the hot readers:
// the byte a read at bank:address gives when the table is current for the cartridge, else null,
// and the caller takes bus_read8 (which also rebuilds the table).
constexpr int kBusPageShift = 13;
extern const u8 *g_bus_rom_pages[256 << (16 - kBusPageShift)];
extern const Cart *g_bus_rom_pages_cart;
extern u32 g_bus_rom_pages_generation;
inline bool bus_rom_pages_current(const Cart *c) {
  return c == g_bus_rom_pages_cart && c->map_generation == g_bus_rom_pages_generation && g_sram_len == c->sram_size &&
         (!c->sram_size || g_sram == c->sram);
}
inline const u8 *bus_rom_fast(const Cart *c, u8 bank, u16 address) {
  if (!bus_rom_pages_current(c)) return nullptr;
  const u8 *p = g_bus_rom_pages[u32(bank) << (16 - kBusPageShift) | address >> kBusPageShift];
  return p ? p + (address & ((1u << kBusPageShift) - 1)) : nullptr;
}

// Volatile addresses: what can change between two reads without the CPU writing it (low work
// RAM, which DMA and the other processor reach, the PPU read and APU ports, coprocessor
// registers, the serial pads and HVBJOY in the system banks; banks $40-$7F/$C0-$FF only on an
// S-DD1 board, whose decompressor answers there).
bool bus_is_volatile(u32 address);
// Work RAM ($7E/$7F, and below $2000 in the system banks) or ROM the cartridge maps there; on an
// S-DD1 board banks $C0-$FF are never plain ROM.
bool bus_is_ram_or_rom(u32 address);
// The three at once, for a reader that counts by them.
struct BusAccessClass {
  u32 cycles;
  bool vol;
  bool ram_or_rom;
};
BusAccessClass bus_classify(u32 address);
// bus_read8 without its plain part, for a reader whose own plain decode already declined.
u8 bus_read8_full(CpuState *cpu, u8 bank, u16 address);

// The plain part of the read decode, inline for the hot readers: where the byte of a read at the
// 24-bit `address` lies when it is work RAM or plain ROM, with the access's master cycles and
// whether the address is volatile (low work RAM); null when the address needs the full decode
// (bus_read8), as everything does on an S-DD1 board, whose banks are all volatile. Reading
// through the pointer is the whole read but for the open-bus byte and the cartridge's last
// access, which the caller sets as bus_read8 does.
inline const u8 *bus_plain_read(const Cart *cart, u8 *wram, u32 address, u32 *cycles, bool *vol) {
  if (cart && cart->type == kCartSdd1) return nullptr;
  const u8 bank = u8(address >> 16);
  const u16 a = u16(address);
  *cycles = 8;
  *vol = false;
  if ((bank & 0xFE) == 0x7E) return wram + (u32(bank & 1) << 16 | a);
  if (!(bank & 0x40) && a < 0x2000) {
    *vol = true;
    return wram + a;
  }
  const u8 *p = cart ? bus_rom_fast(cart, bank, a) : nullptr;
  if (p && (bank & 0x80) && g_fastrom) *cycles = 6;
  return p;
}

// Whether a work-RAM store is only the store: no write log and no watch armed.
inline bool bus_wram_writes_plain() { return !g_wlog_armed && g_wlog_addr_state == 0 && !g_wram_watch; }

// The plain part of the write decode: a work-RAM byte with no write log and no watch armed,
// stored as bus_write8 would store it (last access, open-bus byte, the byte). False, with
// nothing done, for every other write.
inline bool bus_plain_write(CpuState *cpu, u32 address, u8 value) {
  const u8 bank = u8(address >> 16);
  const u16 a = u16(address);
  const i32 off = bus_wram_offset(bank, a);
  if (off < 0 || !bus_wram_writes_plain()) return false;
  if (Cart *cart = g_snes ? g_snes->cart : nullptr) cart_set_last_access(cart, bank, a);
  cpu->mdr = value;
  cpu->wram[off] = value;
  return true;
}

// Two work-RAM bytes stored as the two bus_write8 calls a 16-bit store makes (the low byte first,
// or the high byte first for a read-modify-write result). False, with nothing done, unless both
// are plain work-RAM stores.
inline bool bus_plain_write16(CpuState *cpu, u32 lo, u32 hi, u16 value, bool rmw) {
  const i32 off_lo = bus_wram_offset(u8(lo >> 16), u16(lo)), off_hi = bus_wram_offset_of_pair(lo, off_lo, hi);
  if (off_lo < 0 || off_hi < 0 || !bus_wram_writes_plain()) return false;
  const u8 v_lo = u8(value), v_hi = u8(value >> 8);
  const u32 last = rmw ? lo : hi;
  if (rmw) {
    cpu->wram[off_hi] = v_hi;
    cpu->wram[off_lo] = v_lo;
  } else {
    cpu->wram[off_lo] = v_lo;
    cpu->wram[off_hi] = v_hi;
  }
  if (Cart *cart = g_snes ? g_snes->cart : nullptr) cart_set_last_access(cart, u8(last >> 16), u16(last));
  cpu->mdr = rmw ? v_lo : v_hi;
  return true;
}
