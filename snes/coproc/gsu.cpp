/*
 * Runs the Super FX chip against the CPU's clock and serves its registers, cache, RAM and ROM to
 * the S-CPU. gsu_run adds elapsed time to `owed`, and gsu_step spends it through gsu_clock, which
 * also lands the pending ROM buffer load and RAM write. The S-CPU starts a program by writing the
 * high byte of R15, and gsu_stop ends it and may raise the interrupt. One ring of run records is
 * shared by all chips in the process.
 */
#include "snes/coproc/gsu.h"

#include <cstdlib>
#include <cstring>

#include "runtime/base/le_bytes.h"
#include "runtime/base/state_stream.h"
#include "snes/cart.h"
#include "snes/part_links.h"

namespace {

// More time than this between two catch-ups means the CPU's clock jumped (a state image whose
// chip clock does not line up with it, a damaged one): the chip starts again from the CPU's
// time instead of working through the gap. Between catch-ups a frame at most goes by.
constexpr u64 kMaxCatchUpGap = 4ull * 357368;

// What S-CPU ROM reads see while the chip owns the ROM: the vectors point into work RAM.
const u8 kRomBusyPattern[16] = {0, 1, 0, 1, 4, 1, 0, 1, 0, 1, 8, 1, 0, 1, 12, 1};

GsuRunEvent s_ring[kGsuRingEntries];
u64 s_ring_written;          // entries ever written
// Lets gsu_stop close the latest entry only if the stopping chip wrote it.
const Gsu *s_ring_owner;     // which chip wrote the latest entry

// Rounds down to a power of two, so a masked offset stays inside the buffer: size 180000 hex gives
// mask FFFFF. Comparing with size / 2 keeps the shift from overflowing.
u32 power_of_two_mask(u32 size) {
  u32 p = 1;
  while (p <= size / 2) p <<= 1;
  return p - 1;
}

// The counter itself is not wrapped, only the index is. A stop time of 0 marks a run that is still
// open.
void ring_append(const Gsu *g, u64 start, u32 address) {
  GsuRunEvent &e = s_ring[s_ring_written % kGsuRingEntries];
  e = GsuRunEvent{start, 0, address, 0};
  s_ring_written++;
  s_ring_owner = g;
}

void set_reg_byte(Gsu *g, int n, bool high, u8 value) {
  GsuReg &r = g->r[n];
  r.value = high ? u16((r.value & 0x00FF) | value << 8) : u16((r.value & 0xFF00) | value);
  r.written = 1;
}

// The 696-byte state section.
void pack(const Gsu *g, u8 *b) {
  // Clearing the block gives the gaps between fields a fixed value, so equal states produce equal
  // images.
  memset(b, 0, kGsuStateBytes);
  for (int i = 0; i < 16; i++) {
    le_put16(b + 4 * i, g->r[i].value);
    b[4 * i + 2] = g->r[i].written;
  }
  le_put16(b + 64, g->sfr);
  b[66] = g->pbr;
  b[67] = g->rombr;
  b[68] = g->rambr;
  le_put16(b + 70, g->cbr);
  b[72] = g->scbr;
  b[73] = g->scmr;
  b[74] = g->colr;
  b[75] = g->por;
  b[76] = g->bramr;
  b[77] = g->vcr;
  b[78] = g->cfgr;
  b[79] = g->clsr;
  b[80] = g->pipe;
  le_put16(b + 82, g->ram_address);
  b[84] = g->sreg;
  b[85] = g->dreg;
  le_put32(b + 88, g->rom_delay);
  b[92] = g->rom_buffer;
  le_put32(b + 96, g->ram_write_delay);
  le_put16(b + 100, g->ram_write_address);
  b[102] = g->ram_write_data;
  // The cache fills bytes 103 to 614 and its valid flags 615 to 646; two 12-byte pixel records
  // start at 648.
  memcpy(b + 103, g->cache, sizeof g->cache);
  memcpy(b + 615, g->cache_valid, sizeof g->cache_valid);
  for (int i = 0; i < 2; i++) {
    u8 *p = b + 648 + 12 * i;
    le_put16(p, g->pixel[i].offset);
    p[2] = g->pixel[i].pending;
    memcpy(p + 3, g->pixel[i].colour, 8);
  }
  le_put64(b + 672, g->clock);
  le_put64(b + 680, u64(g->owed));
  b[688] = g->irq_line;
}

// Everything that selects or indexes is masked to what the chip itself can hold, and the delays
// and the debt to what a run can leave behind, so a damaged image cannot reach outside an array
// nor freeze the chip.
void unpack(Gsu *g, const u8 *b) {
  for (int i = 0; i < 16; i++) {
    g->r[i].value = le_get16(b + 4 * i);
    g->r[i].written = b[4 * i + 2] & 1;
    g->r[i].reserved = 0;
  }
  g->sfr = le_get16(b + 64);
  g->pbr = b[66] & 0x7F;
  g->rombr = b[67] & 0x7F;
  g->rambr = b[68] & 1;
  g->cbr = le_get16(b + 70) & 0xFFF0;
  g->scbr = b[72];
  g->scmr = b[73] & 0x3F;
  g->colr = b[74];
  g->por = b[75] & 0x1F;
  g->bramr = b[76] & 1;
  g->vcr = b[77];
  g->cfgr = b[78] & 0xA0;
  g->clsr = b[79] & 1;
  g->pipe = b[80];
  g->ram_address = le_get16(b + 82);
  g->sreg = b[84] & 15;
  g->dreg = b[85] & 15;
  const u32 longest = 6;  // one memory cycle at the slow clock
  g->rom_delay = le_get32(b + 88) < longest ? le_get32(b + 88) : longest;
  g->rom_buffer = b[92];
  g->ram_write_delay = le_get32(b + 96) < longest ? le_get32(b + 96) : longest;
  g->ram_write_address = le_get16(b + 100);
  g->ram_write_data = b[102];
  memcpy(g->cache, b + 103, sizeof g->cache);
  for (int i = 0; i < 32; i++) g->cache_valid[i] = b[615 + i] & 1;
  for (int i = 0; i < 2; i++) {
    const u8 *p = b + 648 + 12 * i;
    const u16 offset = le_get16(p);
    // FFFF is the offset that a reset sets, so it must survive the mask, which would turn it into
    // 1FFF.
    g->pixel[i].offset = offset == 0xFFFF ? offset : u16(offset & 0x1FFF);
    g->pixel[i].pending = p[2];
    memcpy(g->pixel[i].colour, p + 3, 8);
    g->pixel[i].reserved = 0;
  }
  g->clock = le_get64(b + 672);
  const i64 owed = i64(le_get64(b + 680)), bound = i64(kMaxCatchUpGap);
  g->owed = owed > bound ? bound : owed < -bound ? -bound : owed;
  g->irq_line = b[688] & 1;
}

// The link entry's adapters.
void *link_create(Cart *c) {
  // A negative save RAM size becomes 0, which gsu_new refuses, so no chip is made.
  Gsu *g = gsu_new(c->rom, c->rom_size, c->sram, c->sram_size > 0 ? u32(c->sram_size) : 0);
  // This points at the cart's clock pointer, not at the clock, so a later change of that pointer
  // is followed. It is set after gsu_new has reset the chip, which therefore starts with clock 0.
  if (g) g->time_source = &c->clock;
  return g;
}
void link_destroy(void *chip) { gsu_free(static_cast<Gsu *>(chip)); }
void link_reset(void *chip) { gsu_reset(static_cast<Gsu *>(chip)); }
void link_run(void *chip, u64 time) { gsu_run(static_cast<Gsu *>(chip), time); }
u8 link_read(void *chip, u8, u16 address, u8) { return gsu_read(static_cast<Gsu *>(chip), address); }
void link_write(void *chip, u8, u16 address, u8 value) { gsu_write(static_cast<Gsu *>(chip), address, value); }
// The cartridge passes 0 as the open-bus byte of RAM reads the chip refuses.
u8 link_ram_read(void *chip, u32 offset) { return gsu_cpu_ram_read(static_cast<Gsu *>(chip), offset, 0); }
void link_ram_write(void *chip, u32 offset, u8 value) { gsu_cpu_ram_write(static_cast<Gsu *>(chip), offset, value); }
u8 link_rom_read(void *chip, u32 offset) { return gsu_cpu_rom_read(static_cast<Gsu *>(chip), offset); }
void link_serialize(void *chip, StateStream *s) { gsu_serialize(static_cast<Gsu *>(chip), s); }
bool link_irq(void *chip) { return static_cast<Gsu *>(chip)->irq_line != 0; }
// What the chip is owed (or ran ahead) stays: that is the image's part of the exact time.
void link_rebase(void *chip, u64 now) { static_cast<Gsu *>(chip)->clock = now; }

[[maybe_unused]] const bool s_installed = (gsu_install_links(), true);

}  // namespace

extern "C" void gsu_install_links() {
  CoprocLink &l = g_coproc_links[kCartSuperFx];
  // Emptying the entry first leaves no stale hook in the slots not assigned below.
  l = CoprocLink{};
  l.create = link_create;
  l.destroy = link_destroy;
  l.reset = link_reset;
  l.run_until = link_run;
  l.rebase = link_rebase;
  l.read = link_read;
  l.write = link_write;
  l.ram_read = link_ram_read;
  l.ram_write = link_ram_write;
  l.rom_read = link_rom_read;
  l.serialize = link_serialize;
  l.irq_to_cpu = link_irq;
}

Gsu *gsu_new(u8 *rom, u32 rom_size, u8 *ram, u32 ram_size) {
  if (!rom || !rom_size || !ram || !ram_size) return nullptr;
  Gsu *g = static_cast<Gsu *>(calloc(1, sizeof(Gsu)));
  if (!g) return nullptr;
  g->rom = rom;
  g->rom_size = rom_size;
  g->rom_mask = power_of_two_mask(rom_size);
  g->ram = ram;
  g->ram_size = ram_size;
  g->ram_mask = power_of_two_mask(ram_size);
  gsu_reset(g);
  return g;
}

void gsu_free(Gsu *g) {
  if (!g) return;
  // Forgetting the owner keeps a later chip allocated at the same address from closing this chip's
  // entry.
  if (s_ring_owner == g) s_ring_owner = nullptr;
  free(g);
}

// Clears the whole record, then restores the memory pointers, sizes, masks and time source. The
// RAM contents are outside the record and stay.
void gsu_reset(Gsu *g) {
  if (!g) return;
  Gsu keep = *g;
  memset(g, 0, sizeof *g);
  g->rom = keep.rom;
  g->rom_size = keep.rom_size;
  g->rom_mask = keep.rom_mask;
  g->ram = keep.ram;
  g->ram_size = keep.ram_size;
  g->ram_mask = keep.ram_mask;
  g->time_source = keep.time_source;
  g->vcr = 4;
  g->pixel[0].offset = g->pixel[1].offset = 0xFFFF;
  // Opcode 01 is NOP: the first step after a start executes it while fetching the first real
  // instruction.
  g->pipe = 1;
  // The chip's clock follows the CPU's across a console reset.
  if (g->time_source && *g->time_source) g->clock = **g->time_source;
}

void gsu_run(Gsu *g, u64 time) {
  if (!g) return;
  const u64 last = g->clock;
  g->clock = time;
  // A clock that moved backwards drops the debt and runs nothing.
  if (time < last) {
    g->owed = 0;
    return;
  }
  g->owed += i64(time - last);
  // A step may cost more than is owed, leaving a negative balance that the next call repays. With
  // 6 owed, a line fill of 16 slow memory cycles costs 96 and leaves -90. If the step limit ends
  // the loop, the rest stays owed.
  for (u32 steps = 0; g->owed >= 6 && steps < kGsuMaxStepsPerRun; steps++) gsu_step(g);
}

// Spends n cycles and counts both pending accesses down, stopping at zero. An access takes effect
// when its delay runs out, so time has to be charged here for it to finish.
void gsu_clock(Gsu *g, u32 n) {
  if (g->rom_delay) {
    g->rom_delay -= n < g->rom_delay ? n : g->rom_delay;
    if (!g->rom_delay) {
      g->sfr &= u16(~kGsuSfrR);
      // The address is formed at completion, so the buffer gets the byte for R14 and the bank as
      // they are now.
      g->rom_buffer = gsu_bus_read(g, u32(g->rombr) << 16 | g->r[14].value);
    }
  }
  if (g->ram_write_delay) {
    g->ram_write_delay -= n < g->ram_write_delay ? n : g->ram_write_delay;
    if (!g->ram_write_delay) {
      // The mask drops the 70 bank number. Bank 1, address 1234 lands at 11234 in 128 KiB of RAM
      // and at 1234 in 64 KiB.
      const u32 at = (u32(g->rambr + 0x70) << 16 | g->ram_write_address) & g->ram_mask;
      g->ram[at] = g->ram_write_data;
    }
  }
  g->owed -= i64(n);
}

// Charges exactly the time left, which forces the load to land; a pending RAM write advances by
// the same time.
void gsu_complete_rom_reload(Gsu *g) {
  if (g->rom_delay) gsu_clock(g, g->rom_delay);
}

void gsu_complete_ram_write(Gsu *g) {
  if (g->ram_write_delay) gsu_clock(g, g->ram_write_delay);
}

u8 gsu_bus_read(const Gsu *g, u32 address) {
  const u32 bank = (address >> 16) & 0xFF;
  // Banks 00 to 3F see 32 KiB each, repeated in both halves: 018000 gives ROM offset 8000. Reads
  // here cost no time, so callers charge it themselves.
  if (bank <= 0x3F) return g->rom[(((address >> 1) & 0x1F8000) | (address & 0x7FFF)) & g->rom_mask];
  if (bank <= 0x5F) return g->rom[address & g->rom_mask];
  if (bank == 0x70 || bank == 0x71) return g->ram[address & g->ram_mask];
  return 0;
}

void gsu_invalidate_cache(Gsu *g) { memset(g->cache_valid, 0, sizeof g->cache_valid); }

u8 gsu_fetch(Gsu *g, u16 address) {
  // The subtraction wraps, so an address below CBR gives a large distance and misses the cache
  // window.
  const u16 d = u16(address - g->cbr);
  if (d < 512) {
    const int line = d >> 4;
    if (g->cache_valid[line]) {
      gsu_clock(g, gsu_cache_cycle(g));
    } else {
      const u32 bank = u32(g->pbr) << 16;
      const u16 base = u16(g->cbr + line * 16) & 0xFFF0;
      for (int i = 0; i < 16; i++) {
        gsu_clock(g, gsu_memory_cycle(g));
        g->cache[line * 16 + i] = gsu_bus_read(g, bank | u16(base + i));
      }
      g->cache_valid[line] = 1;
    }
    return g->cache[d];
  }
  // A fetch outside the cache window must wait for the pending access on the same memory: RAM from
  // bank 60 up, ROM below.
  if (g->pbr >= 0x60) gsu_complete_ram_write(g);
  else gsu_complete_rom_reload(g);
  gsu_clock(g, gsu_memory_cycle(g));
  return gsu_bus_read(g, u32(g->pbr) << 16 | address);
}

u8 gsu_fetch_operand(Gsu *g) {
  const u8 v = g->pipe;
  // Raised without setting `written`, so gsu_step still adds its own increment after the
  // instruction.
  g->r[15].value++;
  g->pipe = gsu_fetch(g, g->r[15].value);
  return v;
}

u8 gsu_ram_read(Gsu *g, u16 address) {
  // The buffered byte must land first, or this read could return the old contents.
  gsu_complete_ram_write(g);
  return gsu_bus_read(g, 0x700000 + (u32(g->rambr) << 16 | address));
}

void gsu_ram_write(Gsu *g, u16 address, u8 value) {
  // There is one write buffer, so an earlier byte has to reach RAM before this one replaces it.
  gsu_complete_ram_write(g);
  g->ram_write_address = address;
  g->ram_write_data = value;
  g->ram_write_delay = gsu_memory_cycle(g);
}

void gsu_stop(Gsu *g) {
  // The mask bit suppresses both the interrupt line and the status flag.
  if (!(g->cfgr & kGsuCfgrIrqMask)) {
    g->irq_line = 1;
    g->sfr |= kGsuSfrIrq;
  }
  if (s_ring_owner == g && s_ring_written) {
    GsuRunEvent &e = s_ring[(s_ring_written - 1) % kGsuRingEntries];
    // The clock already stands at the end of the current run, so the unspent time is taken off:
    // clock 1000 with 40 owed gives a stop at 960.
    if (e.stop_master == 0) e.stop_master = g->clock - u64(g->owed > 0 ? g->owed : 0);
  }
  g->pipe = 1;
  g->sfr &= u16(~(kGsuSfrGo | kGsuSfrAlt1 | kGsuSfrAlt2 | kGsuSfrB));
  g->sreg = g->dreg = 0;
}

void gsu_step(Gsu *g) {
  if (!(g->sfr & kGsuSfrGo)) {
    // An idle chip still burns time, so pending accesses finish and the loop in gsu_run uses up
    // its debt.
    gsu_clock(g, 6);
    return;
  }
  const u8 op = g->pipe;
  // The next byte is fetched before the current instruction executes. After a jump that byte
  // therefore still runs once before the target does.
  g->pipe = gsu_fetch(g, g->r[15].value);
  g->r[15].written = 0;
  gsu_execute(g, op);
  // A write to R14 starts a new ROM buffer load, and the R flag stays set until gsu_clock
  // completes it.
  if (g->r[14].written) {
    g->sfr |= kGsuSfrR;
    g->r[14].written = 0;
    g->rom_delay = gsu_memory_cycle(g);
  }
  // An instruction that wrote R15 has set the next address itself; adding one would skip a byte.
  if (!g->r[15].written) g->r[15].value++;
  g->r[15].written = 0;
}

u8 gsu_read(Gsu *g, u16 offset) {
  // The registers repeat every 400 hex bytes, so the offset is folded into 3000 to 33FF.
  const u16 a = u16(0x3000 | (offset & 0x3FF));
  if (a < 0x3020) {
    const u16 v = g->r[(a >> 1) & 15].value;
    return (a & 1) ? u8(v >> 8) : u8(v);
  }
  // The window is relative to CBR: with CBR 8020, address 3100 reads cache byte 20 hex.
  if (a >= 0x3100 && a < 0x3300) return g->cache[(a - 0x3100 + g->cbr) & 0x1FF];
  switch (a) {
    case 0x3030: return u8(g->sfr);
    case 0x3031: {
      // The byte is taken before the acknowledgement, so the reader still sees the interrupt flag
      // that this read clears.
      const u8 v = u8(g->sfr >> 8);
      g->irq_line = 0;
      g->sfr &= u16(~kGsuSfrIrq);
      return v;
    }
    case 0x3034: return g->pbr;
    case 0x3036: return g->rombr;
    case 0x303B: return g->vcr;
    case 0x303C: return g->rambr;
    case 0x303E: return u8(g->cbr);
    case 0x303F: return u8(g->cbr >> 8);
    default: return 0;
  }
}

void gsu_write(Gsu *g, u16 offset, u8 value) {
  const u16 a = u16(0x3000 | (offset & 0x3FF));
  if (a < 0x3020) {
    const int n = (a >> 1) & 15;
    set_reg_byte(g, n, a & 1, value);
    if (n == 14) {
      g->sfr |= kGsuSfrR;
      g->rom_delay = gsu_memory_cycle(g);
    }
    // Only the high byte of R15 starts the chip, so the low byte has to be written first.
    if (a == 0x301F) {
      g->sfr |= kGsuSfrGo;
      ring_append(g, g->clock, u32(g->pbr) << 16 | g->r[15].value);
    }
    return;
  }
  if (a >= 0x3100 && a < 0x3300) {
    const int index = (a - 0x3100 + g->cbr) & 0x1FF;
    g->cache[index] = value;
    if ((index & 15) == 15) g->cache_valid[index >> 4] = 1;
    return;
  }
  switch (a) {
    case 0x3030: {
      const bool was_going = g->sfr & kGsuSfrGo;
      g->sfr = u16((g->sfr & 0xFF00) | value);
      // Clearing GO from the S-CPU also resets CBR and empties the cache; writing the same value
      // to a stopped chip does neither.
      if (was_going && !(value & kGsuSfrGo)) {
        g->cbr = 0;
        gsu_invalidate_cache(g);
      }
      return;
    }
    case 0x3031: g->sfr = u16((g->sfr & 0x00FF) | value << 8); return;
    case 0x3033: g->bramr = value & 1; return;
    case 0x3034:
      g->pbr = value & 0x7F;
      // Cached bytes belong to the old program bank and would be executed as code of the new one.
      gsu_invalidate_cache(g);
      return;
    case 0x3037: g->cfgr = value & 0xA0; return;
    case 0x3038: g->scbr = value; return;
    case 0x3039: g->clsr = value & 1; return;
    case 0x303A: g->scmr = value & 0x3F; return;
    default: return;
  }
}

u8 gsu_cpu_ram_read(const Gsu *g, u32 position, u8 open_bus) {
  // RAM is withheld only while the chip is running and RAN gives it the bus; either condition
  // alone lets the read through.
  if ((g->sfr & kGsuSfrGo) && (g->scmr & kGsuScmrRan)) return open_bus;
  return g->ram[position & g->ram_mask];
}

void gsu_cpu_ram_write(Gsu *g, u32 position, u8 value) { g->ram[position & g->ram_mask] = value; }

u8 gsu_cpu_rom_read(const Gsu *g, u32 position) {
  // The low four address bits pick the byte, so a vector at an address ending in EA reads 08 01
  // and leads to 0108.
  if ((g->sfr & kGsuSfrGo) && (g->scmr & kGsuScmrRon)) return kRomBusyPattern[position & 15];
  return g->rom[position & g->rom_mask];
}

void gsu_serialize(Gsu *g, StateStream *s) {
  u8 block[kGsuStateBytes];
  if (s->writing) pack(g, block);
  else memset(block, 0, sizeof block);
  s->io(s, block, sizeof block);
  // The chip changes only after a successful load, so a failed one leaves it running as before.
  if (state_stream_fills(s) && !s->failed) unpack(g, block);
}

int gsu_trace_query(GsuRunEvent *out, int capacity) {
  if (!out || capacity <= 0) return 0;
  u64 n = s_ring_written < u64(kGsuRingEntries) ? s_ring_written : u64(kGsuRingEntries);
  if (u64(capacity) < n) n = u64(capacity);
  // Copies the newest entries, oldest first. With 5 written and room for 2, `first` is 3 and
  // entries 3 and 4 are returned.
  const u64 first = s_ring_written - n;
  for (u64 i = 0; i < n; i++) out[i] = s_ring[(first + i) % kGsuRingEntries];
  return int(n);
}

void gsu_trace_reset_for_tests() {
  memset(s_ring, 0, sizeof s_ring);
  s_ring_written = 0;
  s_ring_owner = nullptr;
}
