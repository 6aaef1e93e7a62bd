/*
 * Carries out the running code's reads and writes on the 24-bit bus by deciding which of work RAM,
 * I/O registers, coprocessor windows, save RAM or ROM answers an address. Accesses try work RAM
 * first, then I/O below $6000 in the banks with bit 6 clear, and leave the rest to the cartridge's
 * board type. Byte reads may skip the decode through a table of direct ROM pages, rebuilt when the
 * cartridge, its map generation or its save RAM binding changes. The CPU state's mdr holds the
 * last byte on the bus: it is what undriven reads return, so the order in which it is updated
 * matters. Word accesses split into two byte decodes where their halves land in different places.
 */
#include "snes/bus.h"

#include <cstdio>

#include "runtime/base/cpu65.h"
#include "runtime/base/cpu_state.h"
#include "runtime/base/env_switch.h"
#include "runtime/base/guest_lock.h"
#include "runtime/base/mod_calls.h"
#include "runtime/base/process.h"
#include "snes/apu/apu_sync.h"
#include "snes/apu/msu1.h"
#include "snes/cart.h"
#include "snes/dma.h"
#include "snes/part_links.h"
#include "snes/ppu.h"
#include "snes/snes.h"

u8 g_fastrom;
u8 g_hdmaen_shadow;
u64 g_io_access_ticks;
u64 g_apu_port_access_ticks;
ApuPortWriteHook g_apu_port_write_hooks[kMaxApuPortWriteHooks];
int g_apu_port_write_hook_count;
void (*g_wram_watch)(u32 offset, u32 opcode_address);
u32 g_interp_pc;
u8 g_wlog_armed;
// Starting negative also makes bus_wram_writes_plain false, so the first write takes the full path
// and gets the filter configured; only a state of 0 opens the plain path.
i32 g_wlog_addr_state = -1;
BusWriteLogTaps g_bus_wlog_taps;
bool g_bus_off_rails_seen;
// 256 banks of eight pages each, indexed by bank * 8 + address / $2000: $80:8000 is entry $404.
const u8 *g_bus_rom_pages[256 << (16 - kBusPageShift)];
const Cart *g_bus_rom_pages_cart;
u32 g_bus_rom_pages_generation;

namespace {

EnvSwitch s_offrails_switch{"DROVANE_OFFRAILS_STDERR"};

// What ROM space reads on a machine without a cartridge.
const u8 kNoRom[2] = {0, 0};

// True for banks $00-$3F and $80-$BF, the ones that show low work RAM and I/O below $6000.
inline bool bank_low(u8 bank) { return !(bank & 0x40); }
inline bool in_window(u16 address) { return address >= 0x6000 && address < 0x8000; }

inline Cart *cart() { return g_snes ? g_snes->cart : nullptr; }
inline u8 cart_type() {
  Cart *c = cart();
  return c ? c->type : 0;
}

inline void note_access(u8 bank, u16 address) {
  if (Cart *c = cart()) cart_set_last_access(c, bank, address);
}

// The address filter is configured before its state is tested, so the write that triggers the
// configuration is itself offered to the filter. With no configure tap the state settles at 0,
// which lets later work-RAM stores go the plain way.
inline void offer_to_write_log(u8 bank, u16 address, u16 value, u8 width) {
  if (g_wlog_armed && g_bus_wlog_taps.call_record) g_bus_wlog_taps.call_record(bank, address, value, width);
  if (g_wlog_addr_state < 0) {
    if (g_bus_wlog_taps.addr_configure) g_bus_wlog_taps.addr_configure();
    else g_wlog_addr_state = 0;
  }
  if (g_wlog_addr_state > 0 && g_bus_wlog_taps.addr_record) g_bus_wlog_taps.addr_record(bank, address, value, width);
}

inline bool watched(i32 offset) { return offset >= 0x1E72 && offset <= 0x1E79; }

inline void watch_write(i32 offset) {
  if (g_wram_watch && watched(offset)) g_wram_watch(u32(offset), g_opcode_address);
}

// A word access to I/O calls this once, with its low address, so it counts as one access.
inline void count_io(u16 address) {
  g_io_access_ticks += 256;
  if (address >= 0x2140 && address < 0x2180) g_apu_port_access_ticks += 256;
}

// Addresses the cartridge layer answers itself (coprocessor windows) on the running code's bus.
inline bool coproc_window(u8 type, u8 bank, u16 address) {
  // Super FX and SA-1 boards answer yes for every address, so callers must have dealt with work
  // RAM and I/O before asking.
  switch (type) {
    case kCartSuperFx:
    case kCartSa1: return true;
    case kCartCx4: return bank_low(bank) && in_window(address);
    case kCartDsp1:
    case kCartDsp1HiRom: return (bank & 0x7F) <= 0x1F && in_window(address);
    default: return false;
  }
}

// Direct pointers to 8 KiB pages of ROM that the decode below would reach as plain ROM, for
// boards whose map does not change while running; null pages take the full decode.
constexpr int kPageShift = kBusPageShift;
bool board_map_is_static(u8 type) {
  return type == kCartLoRom || type == kCartHiRom || type == kCartCx4 || type == kCartDsp1 || type == kCartDsp1HiRom;
}

// Records the cartridge and map generation first, then decides each page afresh, so nothing from
// an earlier cartridge survives. It reads the save RAM globals through bus_sram_offset, so they
// must already match the cartridge.
void build_rom_pages(Cart *c) {
  g_bus_rom_pages_cart = c;
  g_bus_rom_pages_generation = c->map_generation;
  for (int page = 0; page < int(sizeof g_bus_rom_pages / sizeof g_bus_rom_pages[0]); page++) {
    g_bus_rom_pages[page] = nullptr;
    const u8 bank = u8(page >> (16 - kPageShift));
    // The cast drops the bank bits: page $404 gives bank $80, first $8000 and last $9FFF.
    const u16 first = u16(page << kPageShift), last = u16(first + (1u << kPageShift) - 1);
    if (!board_map_is_static(c->type) || !c->rom || (bank & 0xFE) == 0x7E) continue;
    if (bank_low(bank) && first < 0x8000) continue;  // WRAM, I/O, windows and save RAM live here
    // Readers try the table before save RAM, so a page that save RAM touches at either end has to
    // stay null or ROM would hide it.
    if (bus_sram_offset(bank, first) >= 0 || bus_sram_offset(bank, last) >= 0) continue;
    const u8 *p = cart_rom_pointer(c, bank, first);
    // Both ends must lie exactly 8191 bytes apart in the image, since readers index the whole page
    // from its first byte.
    if (p && cart_rom_pointer(c, bank, last) == p + (last - first)) g_bus_rom_pages[page] = p;
  }
}

inline const u8 *rom_page(u8 bank, u16 address) {
  Cart *c = cart();
  if (!c) return nullptr;
  if (!bus_rom_pages_current(c)) {
    // Until the save RAM globals agree with the cartridge, bus_sram_offset cannot tell which pages
    // to leave out, so no table is built and the caller decodes in full.
    if (g_sram_len != c->sram_size || (c->sram_size && g_sram != c->sram)) return nullptr;  // start-up in progress
    build_rom_pages(c);
  }
  // For $C1:4567 this is entry $60A (bank $C1 * 8 + 2), and the byte lies $0567 into that page.
  const u8 *p = g_bus_rom_pages[u32(bank) << (16 - kPageShift) | address >> kPageShift];
  return p ? p + (address & ((1u << kPageShift) - 1)) : nullptr;
}

// One byte through cases 4-6 of the decode (everything outside WRAM and I/O).
u8 read_cart_space(CpuState *cpu, u8 bank, u16 address) {
  // Trying the table ahead of the coprocessor windows hides none of them: CX4 and DSP-1 windows
  // lie below $8000 in banks whose low pages are null, and Super FX and SA-1 boards get no pages.
  if (const u8 *p = rom_page(bank, address)) return *p;
  const u8 type = cart_type();
  if (coproc_window(type, bank, address)) return cart_read(cart(), bank, address);
  const i32 so = bus_sram_offset(bank, address);
  if (so >= 0) return g_sram[so];
  // Nothing answers at $6000-$7FFF in the system banks of a plain LoROM board, so the read gives
  // back the byte left on the bus.
  if (type == kCartLoRom && bank_low(bank) && in_window(address)) return cpu->mdr;
  return *rom_pointer_or_off_rails(u32(bank) << 16 | address);
}

void write_cart_space(u8 bank, u16 address, u8 value) {
  if (coproc_window(cart_type(), bank, address)) return cart_write(cart(), bank, address, value);
  const i32 so = bus_sram_offset(bank, address);
  // An address with no save RAM behind it is ROM or unmapped, and the write is dropped.
  if (so >= 0) g_sram[so] = value;
}

// The 8-bit decode without the steps common to every access.
u8 decode_read8(CpuState *cpu, u8 bank, u16 address) {
  u8 v;
  if ((bank & 0xFE) == 0x7E) {
    v = cpu->wram[u32(bank & 1) << 16 | address];
  } else if (bank_low(bank) && address < 0x6000) {
    if (address < 0x2000) {
      v = cpu->wram[address];
    } else {
      count_io(address);
      // The register read needs the previous bus byte for its undriven bits, so mdr is replaced
      // only after it returns.
      v = snes_io_read(address, cpu->mdr);
    }
  } else {
    v = read_cart_space(cpu, bank, address);
  }
  cpu->mdr = v;
  return v;
}

// Leaves the open-bus byte, the last access and the write log to the caller. That lets bus_write16
// send its halves here without logging the word again.
void decode_write8(CpuState *cpu, u8 bank, u16 address, u8 value) {
  if ((bank & 0xFE) == 0x7E) {
    const u32 off = u32(bank & 1) << 16 | address;
    cpu->wram[off] = value;
    // The watch runs after the store, so the hook finds the new byte in work RAM.
    watch_write(i32(off));
  } else if (bank_low(bank) && address < 0x6000) {
    if (address < 0x2000) {
      cpu->wram[address] = value;
      watch_write(address);
    } else {
      count_io(address);
      snes_io_write(address, value);
    }
  } else {
    write_cart_space(bank, address, value);
  }
}

inline bool apu_range(u16 address) { return address >= 0x2140 && address < 0x2180; }

// The image byte after the one `p` points at, wrapping to the first.
u8 next_image_byte(const u8 *p) {
  Cart *c = cart();
  if (c && c->rom && p >= c->rom && p < c->rom + c->rom_size) {
    const u32 off = u32(p - c->rom) + 1;
    return c->rom[off < c->rom_size ? off : 0];
  }
  return p == kNoRom ? 0 : p[1];
}

}  // namespace

u8 bus_read8(CpuState *cpu, u8 bank, u16 address) {
  u32 cycles;
  bool vol;
  // The cycle count and the volatile flag serve readers that charge time and are dropped here.
  // When the page table is stale this declines, and the full decode below rebuilds it for the next
  // read.
  if (const u8 *p = bus_plain_read(cart(), cpu->wram, u32(bank) << 16 | address, &cycles, &vol)) {
    note_access(bank, address);
    return cpu->mdr = *p;
  }
  note_access(bank, address);
  return decode_read8(cpu, bank, address);
}

u8 bus_read8_full(CpuState *cpu, u8 bank, u16 address) {
  note_access(bank, address);
  return decode_read8(cpu, bank, address);
}

BusAccessClass bus_classify(u32 address) {
  return BusAccessClass{bus_access_cycles(address), bus_is_volatile(address), bus_is_ram_or_rom(address)};
}

// The answer goes by address, not by the memory behind it: low work RAM counts as volatile at
// $00:0000 but not at $7E:0000.
bool bus_is_volatile(u32 address) {
  if (!bank_low(u8(address >> 16))) return cart_type() == kCartSdd1;
  const u16 a = u16(address);
  return a < 0x2000 || (a >= 0x2134 && a <= 0x217F) || (a >= 0x3000 && a <= 0x32FF) || a == 0x4016 || a == 0x4017 ||
         a == 0x4212;
}

bool bus_is_ram_or_rom(u32 address) {
  const u8 bank = u8(address >> 16);
  const u16 a = u16(address);
  if ((bank & 0xFE) == 0x7E) return true;
  if (bank_low(bank)) {
    if (a < 0x2000) return true;
    // This range holds I/O, coprocessor windows and save RAM, so it is refused without asking the
    // cartridge map.
    if (a < 0x8000) return false;
  }
  Cart *c = cart();
  if (!c) return false;
  if (c->type == kCartSdd1 && bank >= 0xC0) return false;
  return cart_rom_pointer(c, bank, a) != nullptr;
}

void bus_write8(CpuState *cpu, u8 bank, u16 address, u8 value) {
  // Declines while a write log or watch is armed or the address filter is still unset, so those
  // writes reach the taps below.
  if (bus_plain_write(cpu, u32(bank) << 16 | address, value)) return;
  note_access(bank, address);
  cpu->mdr = value;
  offer_to_write_log(bank, address, value, 1);
  decode_write8(cpu, bank, address, value);
}

u8 bus_peek8(u8 bank, u16 address) {
  if ((bank & 0xFE) == 0x7E) return g_ram[u32(bank & 1) << 16 | address];
  if (bank_low(bank) && address < 0x2000) return g_ram[address];
  // Register reads can change the machine, as reading $4210 clears the NMI flag, so a peek does
  // not perform them.
  if (bank_low(bank) && address < 0x6000) return 0;
  // This may rebuild the page table, which is only a cache and no part of the machine's state.
  if (const u8 *p = rom_page(bank, address)) return *p;
  Cart *c = cart();
  if (!c || coproc_window(c->type, bank, address)) return 0;
  const i32 so = bus_sram_offset(bank, address);
  if (so >= 0) return g_sram ? g_sram[so] : 0;
  const u8 *p = c->rom ? cart_rom_pointer(c, bank, address) : nullptr;
  return p ? *p : 0;
}

// The second address wraps inside the bank, so $7E:FFFF pairs with $7E:0000.
u16 bus_peek16(u8 bank, u16 address) { return u16(bus_peek8(bank, address) | bus_peek8(bank, u16(address + 1)) << 8); }

// Notes one access, at the low address, then picks the path by where that byte lies. The high byte
// gets its own decode wherever it may belong to another region.
u16 bus_read16(CpuState *cpu, u8 bank, u16 address) {
  note_access(bank, address);
  const u16 next = u16(address + 1);
  const i32 wo = bus_wram_offset(bank, address);
  if (wo >= 0) {
    // Fails at $00:1FFF, whose next byte is I/O, and at $7E:FFFF, whose next address wraps to
    // offset 0. Both then go byte by byte.
    if (bus_wram_offset(bank, next) == wo + 1) {
      const u8 lo = cpu->wram[wo], hi = cpu->wram[wo + 1];
      cpu->mdr = hi;
      return u16(lo | hi << 8);
    }
    // Read into a variable first because C++ does not fix the order in which the operands of | are
    // evaluated, and the low byte must be on the bus before the high one is read.
    const u8 lo = decode_read8(cpu, bank, address);
    return u16(lo | decode_read8(cpu, bank, next) << 8);
  }
  if (bank_low(bank) && address < 0x6000) {
    count_io(address);
    if (apu_range(address) && apu_range(next)) return snes_io_read16(cpu, address);
    const u8 lo = snes_io_read(address, cpu->mdr);
    cpu->mdr = lo;
    const u8 hi = snes_io_read(next, cpu->mdr);
    cpu->mdr = hi;
    return u16(lo | hi << 8);
  }
  // The last byte of a page is left out because p[1] would lie beyond what the table vouches for:
  // a word at $00:9FFF takes the longer way.
  if ((address & 0x1FFF) != 0x1FFF) {
    if (const u8 *p = rom_page(bank, address)) {
      cpu->mdr = p[1];
      return u16(p[0] | p[1] << 8);
    }
  }
  const u8 type = cart_type();
  Cart *c = cart();
  if (coproc_window(type, bank, address)) {
    const u8 lo = cart_read(c, bank, address);
    cpu->mdr = lo;
    // A CX4 or DSP-1 window ends at $7FFF, so a word read there takes its high byte from $8000
    // through the ordinary decode.
    const u8 hi = coproc_window(type, bank, next) ? cart_read(c, bank, next) : decode_read8(cpu, bank, next);
    cpu->mdr = hi;
    return u16(lo | hi << 8);
  }
  const i32 so = bus_sram_offset(bank, address);
  if (so >= 0) {
    const u8 lo = g_sram[so];
    cpu->mdr = lo;
    // The offset is computed again instead of adding one, because save RAM repeats: with 8 KiB on
    // a LoROM board, $70:1FFF is offset $1FFF and $70:2000 is offset 0. At $70:7FFF the next byte
    // is outside save RAM altogether.
    const i32 so_hi = bus_sram_offset(bank, next);
    const u8 hi = so_hi >= 0 ? g_sram[so_hi] : decode_read8(cpu, bank, next);
    cpu->mdr = hi;
    return u16(lo | hi << 8);
  }
  // Neither half is driven, so the same leftover byte fills both and mdr stays as it was.
  if (type == kCartLoRom && bank_low(bank) && in_window(address)) return u16(cpu->mdr | cpu->mdr << 8);
  const u8 *p = rom_pointer_or_off_rails(u32(bank) << 16 | address);
  // The high byte follows the image order instead of a decode of the next address, and wraps to
  // the first byte at the image's end.
  const u8 lo = *p, hi = next_image_byte(p);
  cpu->mdr = hi;
  return u16(lo | hi << 8);
}

void bus_write16(CpuState *cpu, u8 bank, u16 address, u16 value) {
  note_access(bank, address);
  const u8 lo = u8(value), hi = u8(value >> 8);
  cpu->mdr = lo;
  offer_to_write_log(bank, address, value, 2);
  const u16 next = u16(address + 1);
  const i32 wo = bus_wram_offset(bank, address);
  if (wo >= 0) {
    const i32 wo_hi = bus_wram_offset(bank, next);
    if (wo_hi == wo + 1) {
      cpu->wram[wo] = lo;
      cpu->wram[wo_hi] = hi;
      // One call covers the whole word, made after both bytes are stored. It reports the low
      // offset, except that stores at $1E74 and $1E78 report the high one.
      if (g_wram_watch && (watched(wo) || watched(wo_hi)))
        g_wram_watch(u32((wo == 0x1E74 || wo == 0x1E78) ? wo_hi : wo), g_opcode_address);
      return;
    }
    // The halves lie apart, as at $00:1FFF, where the high byte goes to $2000. Each is decoded
    // alone, with mdr moved on to the byte being written.
    decode_write8(cpu, bank, address, lo);
    cpu->mdr = hi;
    decode_write8(cpu, bank, next, hi);
    return;
  }
  if (bank_low(bank) && address < 0x6000) {
    count_io(address);
    snes_io_write16(address, value);
    cpu->mdr = hi;
    return;
  }
  const u8 type = cart_type();
  Cart *c = cart();
  if (coproc_window(type, bank, address)) {
    cart_write(c, bank, address, lo);
    if (coproc_window(type, bank, next)) cart_write(c, bank, next, hi);
    else decode_write8(cpu, bank, next, hi);
    cpu->mdr = hi;
    return;
  }
  const i32 so = bus_sram_offset(bank, address);
  if (so >= 0) {
    g_sram[so] = lo;
    const i32 so_hi = bus_sram_offset(bank, next);
    if (so_hi >= 0) g_sram[so_hi] = hi;
    else decode_write8(cpu, bank, next, hi);
    cpu->mdr = hi;
  }
  // ROM and unmapped space: dropped.
}

i32 bus_sram_offset(u8 bank, u16 address) {
  if (g_sram_len <= 0 || !g_sram) return -1;
  // Works as a wrap only when the length is a power of two: $2000 bytes give mask $1FFF.
  const u32 mask = u32(g_sram_len - 1);
  // On a LoROM board with 32 KiB, $71:0123 becomes $8123, which the mask folds to $0123, the same
  // byte as $70:0123. With 64 KiB the two are distinct.
  switch (cart_type()) {
    case kCartLoRom:
    case kCartCx4:  // the CX4 leaves save RAM to the LoROM map, wherever the mod runtime gives it some
      // The cartridge's own map ($F0-$FF, as DMA sees it), so no bank reads save RAM on one bus
      // and off-rails ROM on the other.
      if (((bank >= 0x70 && bank <= 0x7D) || bank >= 0xF0) && address < 0x8000)
        return i32(((u32(bank & 0x0F) << 15) | address) & mask);
      return -1;
    case kCartSdd1:
      // $C0-$FF are the chip's ROM windows, so its save RAM is $70-$7D alone.
      if (bank >= 0x70 && bank <= 0x7D && address < 0x8000) return i32(((u32(bank & 0x0F) << 15) | address) & mask);
      return -1;
    case kCartDsp1:
    case kCartDsp1HiRom:
      // The bank takes no part in the offset, so $20:6000 and $21:6000 are the same byte and at
      // most 8 KiB is reachable.
      if ((bank & 0x7F) >= 0x20 && (bank & 0x7F) <= 0x3F && in_window(address)) return i32(address & 0x1FFF & mask);
      return -1;
    case kCartHiRom:
      // Each bank adds 8 KiB: with 32 KiB of save RAM, $21:6010 becomes $42010 and the mask leaves
      // $2010.
      if (bank_low(bank) && in_window(address)) return i32(((u32(bank & 0x3F) << 13) | (address & 0x1FFF)) & mask);
      return -1;
    // Super FX and SA-1 accesses never get this far in the decode, since coproc_window has already
    // claimed them.
    default: return -1;
  }
}

const u8 *rom_pointer_or_off_rails(u32 a) {
  const u8 bank = u8(a >> 16);
  const u16 address = u16(a);
  Cart *c = cart();
  if ((bank & 0xFE) != 0x7E && c) {
    const CoprocLink &cx4 = g_coproc_links[kCartCx4];
    if (c->type == kCartCx4 && bank_low(bank) && in_window(address) && c->cx4 && cx4.host_pointer) {
      if (const u8 *p = cx4.host_pointer(c->cx4, bank, address)) return p;
    }
    if (const u8 *p = cart_rom_pointer(c, bank, address)) return p;
  }
  if (!g_bus_off_rails_seen) {
    // Set before the switch is looked at, so only the first off-rails access can print, and later
    // ones do not look the switch up again.
    g_bus_off_rails_seen = true;
    const char *v = env_switch_value(&s_offrails_switch);
    if (v && *v && *v != '0') {
      CpuState now;
      cpu_state_current(&now);
      fprintf(stderr, "[off-rails-romptr] addr=$%06X PB=$%02X DB=$%02X S=$%04X func=%s interp=$%06X\n", a & 0xFFFFFF,
              now.pb, now.db, now.s, g_current_func_name ? g_current_func_name : "<none>", g_interp_pc);
    }
  }
  return g_rom_data ? g_rom_data : kNoRom;
}

bool bus_is_hirom_mirror(u32 a) {
  Cart *c = cart();
  if (!c || c->type != kCartHiRom) return false;
  a &= 0xFFFFFF;
  // Banks $7E/$7F are work RAM, so $FE/$FF have no ROM twin and both pairs are left out.
  if (!((a >= 0x400000 && a <= 0x7DFFFF) || (a >= 0xC00000 && a <= 0xFDFFFF))) return false;
  const u8 bank = u8(a >> 16);
  const u16 address = u16(a);
  const u8 *p = cart_rom_pointer(c, bank, address);
  // Compares pointers, not contents: $C0:1234 is a mirror when $40:1234 leads to the same image
  // byte.
  return p && p == cart_rom_pointer(c, u8(bank ^ 0x80), address);
}

bool bus_is_rom_mirror(u32 a) {
  const u8 bank = u8(a >> 16);
  const u16 address = u16(a);
  // In the upper half of a system bank the twin is 128 banks away, the subtraction wrapping in
  // eight bits: $80:8000 is compared with $00:8000, and $00:8000 with $80:8000.
  if (bank_low(bank) && address >= 0x8000) {
    Cart *c = cart();
    if (!c) return true;
    const u8 *p = cart_rom_pointer(c, bank, address);
    return p && p == cart_rom_pointer(c, u8(bank - 0x80), address);
  }
  return bus_is_hirom_mirror(a);
}

namespace {

// The CPU status registers drive only some of their data lines; the others keep the bus's last
// byte (BIT $4210 sees bit 6 of the operand's high byte $42 in V).
u8 status_with_open_bus(u16 address, u8 value, u8 open_bus) {
  // With $82 from $4210 and $42 on the bus, the mask $8F keeps $82 and the bus supplies bit 6,
  // giving $C2. Registers not listed pass through whole.
  u8 driven = 0xFF;
  switch (address) {
    case 0x4210: driven = 0x8F; break;  // NMI flag and CPU version
    case 0x4211: driven = 0x80; break;  // IRQ flag
    case 0x4212: driven = 0xC1; break;  // vblank, hblank, auto-joypad busy
    default: break;
  }
  return u8((value & driven) | (open_bus & ~driven));
}

}  // namespace

u8 snes_io_read(u16 address, u8 open_bus) {
  Snes *s = g_snes;
  if (!s) return open_bus;
  Cart *c = s->cart;
  // By page: the SA-1's windows first, as its board answers there before anything else.
  switch (address >> 8) {
    case 0x20:
      if (address < 0x2008 && msu1_active()) return msu1_read(address);
      return open_bus;
    case 0x21:
      if (address == 0x2137) {
        // Reading $2137 latches the beam counters, so the machine is first brought up to the CPU's
        // present cycle; otherwise an earlier position would be latched.
        snes_catchup(s, g_cpu.master_cycles);
        return s->ppu ? ppu_read(s->ppu, 0x37) : open_bus;
      }
      if (address < 0x2140) return s->ppu ? ppu_read(s->ppu, u8(address)) : open_bus;
      if (address < 0x2180) return s->apu ? snes_read_bbus(s, u8(address)) : open_bus;
      if (address == 0x2180) return snes_read_bbus(s, 0x80);
      return open_bus;
    case 0x22:
    case 0x23:
    case 0x30:
    case 0x31:
    case 0x32:
    case 0x33:
    case 0x34:
    case 0x35:
    case 0x36:
    case 0x37:
      if (c->type == kCartSa1 && c->sa1) {
        // The coprocessor runs up to the CPU's time before its register is read, so the value
        // reflects work it should have done by now.
        cart_coproc_catch_up(c, g_cpu.master_cycles);
        const CoprocLink &l = g_coproc_links[kCartSa1];
        // Goes to the chip's own link because cart_read has no way to pass the open-bus byte.
        return l.read ? l.read(c->sa1, 0, address, open_bus) : open_bus;
      }
      if (c->type == kCartSuperFx && address >= 0x3000 && address < 0x3300) {
        cart_coproc_catch_up(c, g_cpu.master_cycles);
        return c->gsu ? cart_read(c, 0, address) : open_bus;
      }
      return open_bus;
    case 0x40:
      if (address == 0x4016 || address == 0x4017)
        return status_with_open_bus(address, snes_read_reg(s, address), open_bus);
      return open_bus;
    case 0x42:
      if (address < 0x4220) return status_with_open_bus(address, snes_read_reg(s, address), open_bus);
      return open_bus;
    case 0x43:
      if (address < 0x4380) return s->dma ? dma_read_reg(s->dma, address) : open_bus;
      return open_bus;
    case 0x48:
      if (c->type == kCartSdd1 && address < 0x4808) {
        cart_coproc_catch_up(c, g_cpu.master_cycles);
        return c->sdd1 ? cart_read(c, 0, address) : open_bus;
      }
      return open_bus;
    default: return open_bus;
  }
}

u16 snes_io_read16(CpuState *cpu, u16 address) {
  Snes *s = g_snes;
  // The word path needs both addresses in the port range and an APU present. Otherwise two byte
  // reads follow, the first one's result serving as open bus for the second.
  if (!apu_range(address) || !apu_range(u16(address + 1)) || !s || !s->apu) {
    const u8 lo = snes_io_read(address, cpu->mdr);
    cpu->mdr = lo;
    const u8 hi = snes_io_read(u16(address + 1), cpu->mdr);
    cpu->mdr = hi;
    return u16(lo | hi << 8);
  }
  // The four ports repeat through $217F, so the address is folded onto them: $2157 reads from
  // $2143.
  const u16 v = apu_cpu_read_port16(u16(0x2140 + (address & 3)));
  cpu->mdr = u8(v >> 8);
  return v;
}

void snes_io_write(u16 address, u8 value) {
  Snes *s = g_snes;
  if (!s) return;
  // Time up to this cycle is run before the register changes, so it still passes under the old
  // value.
  snes_catchup(s, g_cpu.master_cycles);
  Cart *c = s->cart;
  if (c->type == kCartSa1 && c->sa1 && ((address >= 0x2200 && address < 0x2400) || (address >= 0x3000 && address < 0x3800))) {
    cart_coproc_catch_up(c, g_cpu.master_cycles);
    cart_write(c, 0, address, value);
    return;
  }
  if (address >= 0x2000 && address < 0x2008) {
    if (msu1_active()) msu1_write(address, value);
    return;
  }
  if (c->type == kCartSuperFx && address >= 0x3000 && address < 0x3300) {
    cart_coproc_catch_up(c, g_cpu.master_cycles);
    cart_write(c, 0, address, value);
    return;
  }
  if (address >= 0x2100 && address < 0x2140) {
    if (s->ppu) ppu_write(s->ppu, u8(address), value);
    return;
  }
  if (apu_range(address)) {
    // The mod runtime sees the write first; a non-zero answer ends it before any hook or the APU
    // gets it.
    if (snes_mod_runtime_filter_apu_write_c(address, value)) return;
    apu_port_write(address, value);
    return;
  }
  if (address >= 0x2180 && address < 0x2184) {
    snes_write_bbus(s, u8(address), value);
    return;
  }
  // The controller strobe sits beside the S-CPU registers: without it no game could latch its pads.
  if (address == 0x4016 || (address >= 0x4200 && address < 0x4220)) {
    if (address == 0x420C) g_hdmaen_shadow = value;
    // Takes effect on the next bus_access_cycles call: with bit 0 set, $80:8000 costs 6 master
    // cycles instead of 8.
    if (address == 0x420D) g_fastrom = value & 1;
    snes_write_reg(s, address, value);
    return;
  }
  if (address >= 0x4300 && address < 0x4380) {
    if (s->dma) dma_write_reg(s->dma, address, value);
    return;
  }
  if (c->type == kCartSdd1 && address >= 0x4800 && address < 0x4808) {
    cart_coproc_catch_up(c, g_cpu.master_cycles);
    cart_write(c, 0, address, value);
  }
}

void snes_io_write16(u16 address, u16 value) {
  Snes *s = g_snes;
  // A word to the VRAM data port goes to the PPU in one call and not as two register writes.
  if (address == 0x2118 && s && s->ppu) {
    ppu_vram_write_word(s->ppu, value);
    return;
  }
  if (apu_range(address)) {
    // The high port is written first, so by the time the low port changes its neighbour already
    // holds the new byte.
    snes_io_write(u16(address + 1), u8(value >> 8));
    snes_io_write(address, u8(value));
    return;
  }
  snes_io_write(address, u8(value));
  snes_io_write(u16(address + 1), u8(value >> 8));
}

void apu_port_write(u16 address, u8 value) {
  bool swallowed = false;
  // Every registered hook runs, even after one has swallowed the write. The count is a plain
  // global, so the table size bounds the loop as well.
  for (int i = 0; i < g_apu_port_write_hook_count && i < kMaxApuPortWriteHooks; i++) {
    if (g_apu_port_write_hooks[i] && g_apu_port_write_hooks[i](address, value)) swallowed = true;
  }
  if (swallowed) return;
  Snes *s = g_snes;
  if (!s || !s->apu) return;
  apu_cpu_write_port(address, value);
}

void bus_reset_globals() {
  g_fastrom = 0;
  g_hdmaen_shadow = 0;
  g_io_access_ticks = 0;
  g_apu_port_access_ticks = 0;
  for (auto &h : g_apu_port_write_hooks) h = nullptr;
  g_apu_port_write_hook_count = 0;
  g_wram_watch = nullptr;
  g_interp_pc = 0;
  g_wlog_armed = 0;
  g_wlog_addr_state = -1;
  g_bus_wlog_taps = BusWriteLogTaps{};
  g_bus_off_rails_seen = false;
  // Forgetting the cartridge is enough to retire the page table: the next lookup with a cartridge
  // finds no match and rebuilds every entry.
  g_bus_rom_pages_cart = nullptr;
}
