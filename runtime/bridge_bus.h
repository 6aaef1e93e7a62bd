// The interpreter bridge's bus hooks: every interpreted access goes through the shared bus with
// its master-cycle charge, counts of writes and of reads of addresses that change behind the
// CPU's back, a small cache that notices when such a read returns something new, and the APU
// debt that interpreted time owes the audio unit, settled in batches.
#pragma once

#include "runtime/base/cpu_state.h"
#include "runtime/base/process.h"
#include "runtime/base/types.h"
#include "snes/bus.h"
#include "snes/cart.h"
#include "snes/snes.h"

struct PollCacheEntry {
  u32 address;  // 24-bit
  u8 value;
  u8 valid;
};
constexpr int kPollCacheSlots = 64;

extern u32 g_ibr_in_instruction;   // accesses are charged only while set
extern u32 g_ibr_access_count;     // accesses of the instruction in flight
extern u64 g_ibr_access_master;    // and their master cycles
extern u64 g_ibr_write_count;
extern u64 g_ibr_volatile_reads;
extern u64 g_ibr_poll_changes;
// Reads that hit neither work RAM nor mapped ROM (a 16-bit hook read counts once): the poll
// gate's sign that a loop looks at something outside memory that only it could change.
extern u64 g_ibr_nonram_reads;
extern PollCacheEntry g_ibr_poll_cache[kPollCacheSlots];
extern i64 g_ibr_apu_pending;      // master cycles not yet settled with the APU

// APU cycles per master cycle: one frame of each.
constexpr double kIbrApuPerMaster = 17088.0 / 357368.0;

// The core's callbacks; ctx is the CpuState.
u8 ibr_bus_read8(void *ctx, u32 address);
bool ibr_bus_read16(void *ctx, u32 address_low, u32 address_high, u16 *out);
void ibr_bus_write8(void *ctx, u32 address, u8 value);
bool ibr_bus_write16(void *ctx, u32 address_low, u32 address_high, u16 value, bool rmw);

inline u32 ibr_poll_slot(u32 address) { return (address ^ (address >> 8) ^ (address >> 16)) % kPollCacheSlots; }

// The poll cache's note of a volatile read: a new (address, value) in its slot counts a change.
inline void ibr_poll_note(u32 address, u8 value) {
  PollCacheEntry &e = g_ibr_poll_cache[ibr_poll_slot(address)];
  if (e.valid && e.address == address && e.value == value) return;
  g_ibr_poll_changes++;
  e.address = address;
  e.value = value;
  e.valid = 1;
}

// The charge of `accesses` accesses taking `cycles` master cycles in all, inside an instruction.
inline void ibr_charge(u32 accesses, u32 cycles) {
  if (g_ibr_in_instruction) {
    g_ibr_access_count += accesses;
    g_ibr_access_master += cycles;
  }
}
// A volatile read's count and poll note.
inline void ibr_volatile_note(u32 address, u8 value) {
  g_ibr_volatile_reads++;
  ibr_poll_note(address & 0xFFFFFF, value);
}

// ibr_bus_read8 for plain work RAM and plain ROM (the bus's plain decode), inline for the run
// loop's opcode read: the same charge, counts, open-bus byte and last-access note as the full
// hook. False when the address needs the full hook. `cycles_out` and `volatile_out`, when given,
// receive the access's charge and whether it counted as a volatile read, so a caller can charge
// a repeat of the same read without making it; `where_out` receives where the byte lies, for
// the operands after it. `cart` is the machine's cartridge (null without a machine): the run
// loop holds it for the whole frame.
inline Cart *ibr_bus_cart() { return g_snes ? g_snes->cart : nullptr; }
// The effects of a plain read the decode has placed at `p`: its charge, the last access, the
// open-bus byte and, when volatile, its count and poll note. Gives the byte.
inline u8 ibr_plain_take(CpuState *cpu, Cart *cart, u32 address, const u8 *p, u32 cycles, bool vol) {
  ibr_charge(1, cycles);
  if (cart) cart_set_last_access(cart, u8(address >> 16), u16(address));
  const u8 v = *p;
  cpu->mdr = v;
  if (vol) ibr_volatile_note(address, v);
  return v;
}
inline bool ibr_bus_read8_plain(CpuState *cpu, Cart *cart, u32 address, u8 *out, u32 *cycles_out = nullptr,
                                bool *volatile_out = nullptr, const u8 **where_out = nullptr) {
  u32 cycles;
  bool vol;
  const u8 *p = bus_plain_read(cart, cpu->wram, address, &cycles, &vol);
  if (!p) return false;
  *out = ibr_plain_take(cpu, cart, address, p, cycles, vol);
  if (cycles_out) *cycles_out = cycles;
  if (volatile_out) *volatile_out = vol;
  if (where_out) *where_out = p;
  return true;
}

// The run loop's opcode read, outside an instruction (nothing is charged yet): the same as
// ibr_bus_read8_plain, but holding the plain ROM page of the last fetch, so code running on in
// one page skips the decode. The page stays good while the cartridge keeps its map generation
// (the page table follows it); fast ROM timing is taken at each read, as MEMSEL may change.
struct IbrFetchPage {
  u32 page = ~0u;  // the held page's 24-bit address >> kBusPageShift; none at first
  u32 generation = 0;
  const u8 *base = nullptr;
  bool fast_bank = false;  // banks $80-$FF take fast ROM timing when MEMSEL asks for it
};
inline bool ibr_fetch_plain(IbrFetchPage *fp, CpuState *cpu, Cart *cart, u32 address, u8 *out, u32 *cycles_out,
                            bool *volatile_out, const u8 **where_out) {
  constexpr u32 kPageMask = (1u << kBusPageShift) - 1;
  const u32 page = address >> kBusPageShift;
  if (page == fp->page && cart->map_generation == fp->generation) {
    const u8 *p = fp->base + (address & kPageMask);
    cart_set_last_access(cart, u8(address >> 16), u16(address));
    const u8 v = *p;
    cpu->mdr = v;
    *out = v;
    *cycles_out = fp->fast_bank && g_fastrom ? 6 : 8;
    *volatile_out = false;
    *where_out = p;
    return true;
  }
  if (!ibr_bus_read8_plain(cpu, cart, address, out, cycles_out, volatile_out, where_out)) return false;
  const u8 bank = u8(address >> 16);
  if (cart && (bank & 0xFE) != 0x7E && !(!(bank & 0x40) && u16(address) < 0x2000)) {  // a ROM page
    fp->page = page;
    fp->generation = cart->map_generation;
    fp->base = *where_out - (address & kPageMask);
    fp->fast_bank = (bank & 0x80) != 0;
  }
  return true;
}

// The run loop's operand read: when the `count` bytes after a plain opcode read at `address`
// (which took `cycles`, from `where`) are plain memory of the same bus page, charges them, notes
// the last one as the bus would, and returns where they are; else null, and the core reads them.
inline const u8 *ibr_bus_operands_plain(CpuState *cpu, Cart *cart, u32 address, const u8 *where, u32 cycles,
                                        u32 count) {
  constexpr u32 kPageMask = (1u << kBusPageShift) - 1;
  if (count == 0 || (address & kPageMask) + count > kPageMask) return nullptr;
  const u32 last = address + count;
  g_ibr_access_count += count;
  g_ibr_access_master += u64(cycles) * count;
  if (cart) cart_set_last_access(cart, u8(last >> 16), u16(last));
  cpu->mdr = where[count];
  return where + 1;
}

// The debt turned into APU cycles owed to the unit (g_apu_owed), to run when next settled; the
// run loop calls this after its steps. ibr_apu_flush does the same and settles.
void ibr_apu_owe(CpuState *cpu);
void ibr_apu_flush(CpuState *cpu);
// Tests: every ibr_apu_owe settles at once, as a flush does.
void ibr_apu_settle_each_flush_for_tests(bool on);
// DROVANE_LLE_APU_FLUSH_THRESH, read once (default 1024, negative values 0).
i64 ibr_apu_flush_threshold();

// Zeroes the counters, the cache and the debt. Tests and the save record's tests only.
void ibr_bus_reset_for_tests();
