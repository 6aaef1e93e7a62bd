/*
 * Runs the chip lazily: the S-CPU's accesses and clock arrive through the link entry, and
 * cx4_run_until turns elapsed master cycles into a budget that its loop spends. Register writes
 * mostly set latches and request flags in c->io, which the loop acts on later, so DMA and page
 * loads do not happen inside the write itself. Program words come from the page cache and go to
 * cx4_execute. Costs are charged through step, which also finishes a pending bus access, so
 * charging cycles can change MDR or memory. The clock needs a rebase after creation, reset or a
 * state load.
 */
#include "snes/coproc/cx4.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/base/cpu_state.h"
#include "runtime/base/le_bytes.h"
#include "runtime/base/state_stream.h"
#include "snes/cart.h"
#include "snes/coproc/cx4_datarom.h"
#include "snes/part_links.h"

namespace {

constexpr u32 kMask24 = 0xFFFFFF;
constexpr u64 kMask48 = 0xFFFFFFFFFFFFull;
constexpr u64 kChipHz = 20000000;
constexpr u64 kMasterHz = 21477272;
// Past the deepest debt one run can leave (a full-length DMA at the slowest waits); a state
// image claiming more is damaged.
constexpr i64 kBudgetFloor = -(i64(1) << 21);
// Program cache, data RAM, registers, I/O, call stack, IRQ line, budget, remainder.
static_assert(kCx4StateBytes == 1024 + 3072 + kCx4RegBlockBytes + kCx4IoBlockBytes + 32 + 1 + 8 + 4);

// Shared by every chip in the process, so the guard message is printed once and not once per
// record.
bool s_guard_reported;

// Read-only values seen as registers $50-$5F; register $52, for example, reads $00FF00.
const u32 kConstants[16] = {0x000000, 0xFFFFFF, 0x00FF00, 0xFF0000, 0x00FFFF, 0xFFFF00, 0x800000, 0x7FFFFF,
                            0x008000, 0x007FFF, 0xFF7FFF, 0xFFFF7F, 0x010000, 0xFEFFFF, 0x000100, 0x00FEFF};

// Moves bit 23 up to bit 31 so that the arithmetic shift back copies the sign: $800000 becomes
// -8388608.
i64 sext24(u32 v) { return i64(i32(v << 8) >> 8); }

// True for the upper half of banks $00-$3F and $80-$BF, and for the whole of banks $C0-$FF.
bool bus_is_rom(u32 a) {
  const u8 bank = u8(a >> 16);
  return (!(bank & 0x40) && (a & 0x8000)) || bank >= 0xC0;
}

bool bus_is_sram(u32 a) {
  const u8 bank = u8(a >> 16);
  return bank >= 0x70 && bank <= 0x77 && !(a & 0x8000);
}

// Wait settings run from 0 to 7, so ROM and save RAM cost 1 to 8 cycles; other addresses cost one.
u32 wait_cost(const Cx4 *c, u32 a) {
  if (bus_is_rom(a)) return c->io.rom_wait + 1u;
  if (bus_is_sram(a)) return c->io.ram_wait + 1u;
  return 1;
}

// Nothing is running, requested or timed, so skipping ahead changes no state. Lock and suspend are
// excluded, which leaves them to the run loop.
bool idle(const Cx4 *c) {
  return !cx4_busy(c) && c->io.halt && !c->io.lock && !c->io.suspend_enable;
}

// The halt happens whether or not the IRQ is masked; the mask only keeps the status bit and the
// line from rising.
void raise_halt(Cx4 *c) {
  c->io.halt = 1;
  if (!c->io.irq_mask) {
    c->r.i = 1;
    c->irq_line = 1;
  }
}

// Charges n cycles, possibly taking the budget below zero; the debt is carried into later runs. A
// pending access completes once its count is used up: with bus_cycles at 4, three single steps
// leave 1 and the fourth performs the transfer.
void step(Cx4 *c, u32 n) {
  c->budget -= i64(n);
  Cx4Io &io = c->io;
  if (!io.bus_active) return;
  if (n < io.bus_cycles) {
    io.bus_cycles = u8(io.bus_cycles - n);
    return;
  }
  // Cleared before the transfer, because the address may be the chip's own status register, which
  // would otherwise report this access as busy.
  io.bus_active = 0;
  io.bus_cycles = 0;
  if (io.bus_read) c->r.mdr = cx4_bus_read(c, io.bus_address);
  if (io.bus_write) cx4_bus_write(c, io.bus_address, u8(c->r.mdr));
  io.bus_read = io.bus_write = 0;
}

// Only latches the access; step carries it out later. The address is fixed here, so MAR may change
// at once, but a write takes the low byte of MDR as it stands on completion.
void start_bus(Cx4 *c, bool write, bool rom_timing) {
  Cx4Io &io = c->io;
  io.bus_active = 1;
  io.bus_read = write ? 0 : 1;
  io.bus_write = write ? 1 : 0;
  io.bus_cycles = u8((rom_timing ? io.rom_wait : io.ram_wait) + 1);
  io.bus_address = c->r.mar & kMask24;
}

// Makes the page for PB available and leaves cache_page pointing at it. It tries the current page,
// then the other, then fills one that is not locked; it returns false only when both are locked
// and neither matches.
bool cache_load(Cx4 *c) {
  Cx4Io &io = c->io;
  // A page is 256 two-byte words, hence 512 bytes: base $008000 with PB 3 gives $008600.
  u32 address = (io.cache_base + u32(c->r.pb) * 512) & kMask24;
  io.cache_load = 0;
  if (address == io.cache_address[io.cache_page]) return true;
  io.cache_page ^= 1;
  if (address == io.cache_address[io.cache_page]) return true;
  // The fill prefers the page that was not current, so the code just left stays cached. If that
  // one is locked, the current page is overwritten instead.
  if (io.cache_lock[io.cache_page]) {
    io.cache_page ^= 1;
    if (io.cache_lock[io.cache_page]) return false;
  }
  const u8 page = io.cache_page;
  // The tag is the page's start address, so it must be stored before the loop advances address.
  io.cache_address[page] = address;
  for (u32 i = 0; i < 256; i++) {
    // One charge covers both bytes of a word; at a ROM wait of 3 a full page costs 256 * 4 = 1024
    // cycles.
    step(c, wait_cost(c, address));
    const u8 lo = cx4_bus_read(c, address);
    const u8 hi = cx4_bus_read(c, (address + 1) & kMask24);
    c->cache[page][i] = u16(lo | hi << 8);
    address = (address + 2) & kMask24;
  }
  return true;
}

// Steps to the next word. When the index wraps from 255 to 0, cache page 0 continues into the
// program page named by P, while running off cache page 1 halts the chip.
void advance_pc(Cx4 *c) {
  c->r.pc = u8(c->r.pc + 1);
  if (c->r.pc != 0) return;
  if (c->io.cache_page == 1) return raise_halt(c);
  c->io.cache_page = 1;
  if (c->io.cache_lock[1]) return raise_halt(c);
  c->r.pb = c->r.p;
  if (!cache_load(c)) raise_halt(c);
}

// Copies the whole block in one call, whatever budget is left. The longest, 65,535 bytes at 8 + 8
// cycles each, costs 1,048,560 cycles, which stays within kBudgetFloor; later runs pay off the
// debt.
void dma(Cx4 *c) {
  Cx4Io &io = c->io;
  for (u32 i = 0; i < io.dma_length; i++) {
    const u32 s = (io.dma_source + i) & kMask24;
    const u32 t = (io.dma_target + i) & kMask24;
    // Checked for each byte because the addresses may cross into another region. Bytes copied
    // before the refusal stay written.
    if ((bus_is_rom(s) && bus_is_rom(t)) || (bus_is_sram(s) && bus_is_sram(t))) {
      io.lock = 1;
      return;
    }
    step(c, wait_cost(c, s));
    const u8 byte = cx4_bus_read(c, s);
    step(c, wait_cost(c, t));
    cx4_bus_write(c, t, byte);
  }
  io.dma_requested = 0;
}

// Data RAM as the processor's RDRAM and WRRAM address it: the fourth kilobyte folds back.
u32 ram_position(u32 address) {
  const u32 p = address & 0xFFF;
  // $C00 becomes $800 and $FFF becomes $BFF, so the index stays inside the 3,072 bytes.
  return p >= 0xC00 ? p - 1024 : p;
}

void set_nz(Cx4Regs &r, u32 v) {
  r.n = (v >> 23) & 1;
  r.z = (v & kMask24) == 0;
}

// Sets the flags and returns the 24-bit difference; compares use only the flags. Both inputs must
// already be 24 bits wide, since C is a plain x >= y, meaning no borrow: 3 - 5 returns $FFFFFE
// with N set and C clear.
u32 subtract(Cx4Regs &r, u32 x, u32 y) {
  const u32 d = x - y;
  r.n = (d >> 23) & 1;
  r.z = (d & kMask24) == 0;
  r.c = x >= y;
  r.v = ((~(x ^ y) & (x ^ d)) >> 23) & 1;
  return d & kMask24;
}

// Counts 25 to 31 act as no shift at all; 24 is kept and moves every bit out in a logical shift.
u32 shift_count(u32 v) {
  const u32 n = v & 31;
  return n > 24 ? 0 : n;
}

// Bit 9 makes the jump far by taking the page from P. No page is loaded here: the run loop calls
// cache_load before the next fetch and notices the new PB.
void jump(Cx4 *c, u16 word) {
  if (word & 0x200) c->r.pb = c->r.p;
  c->r.pc = u8(word);
  step(c, 2);
}

// The run loop has already advanced PC, so the saved address is that of the following instruction.
// A ninth nested call pushes the oldest entry off the end.
void call(Cx4 *c, u16 word) {
  for (int k = 7; k > 0; k--) c->stack[k] = c->stack[k - 1];
  c->stack[0] = (u32(c->r.pb) << 8 | c->r.pc) & 0x7FFFFF;
  jump(c, word);
}

// Replaces byte n of a 24-bit latch and ignores n = 3, which two-bit instruction fields can
// produce. Latch $123456 with n = 1 and value $AB becomes $12AB56.
void load_byte(u32 *latch, u32 n, u8 value) {
  if (n > 2) return;
  *latch = (*latch & ~(0xFFu << (8 * n))) | u32(value) << (8 * n);
}

// Where the CPU stands: the later of the operation's start, which the cartridge hands the chip,
// and the CPU's clock, which the frame's catch-up uses. The chip measures from here when it is
// built or reset; after a state load the machine's rebase sets its clock.
void rebase(Cx4 *c) {
  if (!c->cart || !c->cart->clock) return;
  const u64 op = *c->cart->clock;
  c->last_time = op > g_cpu.master_cycles ? op : g_cpu.master_cycles;
}

void pack_cache(const Cx4 *c, u8 *out) {
  for (u32 p = 0; p < 2; p++)
    for (u32 i = 0; i < 256; i++) le_put16(out + 2 * (p * 256 + i), c->cache[p][i]);
}

}  // namespace

// ---- Record ----

Cx4 *cx4_create(const u8 *rom, u32 rom_size, u8 *sram, u32 sram_size) {
  // Zeroing matters beyond cx4_reset, which does not touch the data ROM table, the running guard
  // or the cart pointer.
  Cx4 *c = static_cast<Cx4 *>(calloc(1, sizeof(Cx4)));
  if (!c) return nullptr;
  c->rom = rom;
  // A null pointer forces size 0, because the bus code tests only the size before indexing.
  c->rom_size = rom ? rom_size : 0;
  c->sram = sram;
  c->sram_size = sram ? sram_size : 0;
  cx4_reset(c);
  return c;
}

void cx4_free(Cx4 *c) { free(c); }

// Returns the chip to its halted start state but keeps the ROM and save RAM bindings, the cart and
// the data ROM table.
void cx4_reset(Cx4 *c) {
  if (!c) return;
  memset(&c->r, 0, sizeof c->r);
  memset(&c->io, 0, sizeof c->io);
  memset(c->stack, 0, sizeof c->stack);
  memset(c->cache, 0, sizeof c->cache);
  memset(c->ram, 0, sizeof c->ram);
  c->io.halt = 1;
  c->io.rom_config = 1;
  c->io.rom_wait = 3;
  c->io.ram_wait = 3;
  c->irq_line = 0;
  // With a running console clock, rebase must follow; otherwise the next run would be charged for
  // all the time since master cycle 0.
  c->last_time = 0;
  c->budget = 0;
  c->remainder = 0;
}

// Covers pending loads, DMA and bus accesses only; a program that is merely executing does not
// count as busy.
bool cx4_busy(const Cx4 *c) {
  if (!c) return false;
  return c->io.cache_load || c->io.dma_requested || (c->io.bus_active && c->io.bus_cycles > 0);
}

u8 cx4_irq_pending(const Cx4 *c) { return c ? c->irq_line : 0; }

// ---- Clock ----

void cx4_run_until(Cx4 *c, u64 target) {
  // A nested call leaves last_time alone, so its interval is counted by the next outer call.
  if (!c || c->running) return;
  const u64 last = c->last_time;
  c->last_time = target;
  if (target <= last) return;
  // Split so a long interval cannot overflow the product.
  const u64 delta = target - last;
  // The remainder carries the fraction, so many short runs add up to the same total as one long
  // run. From a remainder of 0, 100 master cycles give 93 chip cycles and leave 2,613,704.
  const u64 whole = delta / kMasterHz, part = delta % kMasterHz;
  const u64 a = part * kChipHz + c->remainder;
  c->budget += i64(whole * kChipHz + a / kMasterHz);
  c->remainder = u32(a % kMasterHz);
  // Earlier overspending is paid off here before anything else may run.
  if (c->budget < 1) return;
  if (idle(c)) {
    c->budget = 0;
    return;
  }
  c->running = 1;
  // Passes that cost a cycle end the loop within the budget. Cached page requests and zero-length
  // DMA cost nothing, so the 4096 extra passes leave room for them while still bounding the loop.
  const i64 limit = c->budget + 4096;
  i64 k = 0;
  for (; k < limit && c->budget >= 1; k++) {
    Cx4Io &io = c->io;
    // The order of the tests is the priority. Load and DMA requests must come before the halt
    // test, because the register writes raise them only while the chip is halted.
    if (io.lock) {
      step(c, 1);
    } else if (io.suspend_enable) {
      // A timed suspend is charged in one step and then ends; duration 0 burns single cycles until
      // $7F5D is written or the lock takes over.
      if (io.suspend_duration) {
        step(c, io.suspend_duration);
        io.suspend_enable = 0;
        io.suspend_duration = 0;
      } else {
        step(c, 1);
      }
    } else if (io.cache_load) {
      cache_load(c);
    } else if (io.dma_requested) {
      dma(c);
    } else if (io.halt) {
      step(c, 1);
    } else if (cache_load(c)) {
      // The word is read before advance_pc, which may switch cache pages. PC must move before
      // cx4_execute so that jumps can replace it and calls can save it.
      const u16 word = c->cache[io.cache_page][c->r.pc];
      advance_pc(c);
      step(c, 1);
      cx4_execute(c, word);
    } else {
      raise_halt(c);
    }
  }
  if (k >= limit && c->budget >= 1) {
    if (!s_guard_reported) {
      s_guard_reported = true;
      fprintf(stderr, "[cx4] sync guard tripped — DSP is not converging\n");
    }
    // Drops the unspent time so that the next call does not start with the same backlog.
    c->budget = 0;
  }
  c->running = 0;
}

void cx4_reset_guard_message_for_tests() { s_guard_reported = false; }

// ---- Bus ----

u8 cx4_bus_read(Cx4 *c, u32 a) {
  a &= kMask24;
  const u8 bank = u8(a >> 16);
  const u16 off = u16(a);
  if (bus_is_rom(a)) {
    if (!c->rom_size) return 0;
    // Removes address bit 15, so the 32 KB halves of successive banks lie end to end: $018000 maps
    // to ROM offset $8000. The modulo repeats a smaller ROM.
    return c->rom[(((a >> 1) & 0x1F8000) | (a & 0x7FFF)) % c->rom_size];
  }
  if (bus_is_sram(a)) {
    if (!c->sram_size) return 0;
    // Each bank adds 32 KB: $700000 is offset 0 and $710000 is offset $8000, wrapped to the size
    // present.
    return c->sram[(((a >> 1) & 0x38000) | (a & 0x7FFF)) % c->sram_size];
  }
  if (!(bank & 0x40) && off >= 0x6000 && off < 0x8000) {
    // The window repeats every 4 KB, and the last kilobyte of each copy holds the registers: $6F53
    // reaches $7F53. The other three kilobytes index data RAM directly.
    if ((off & 0xC00) == 0xC00) return cx4_io_read(c, u16(0x7C00 | (off & 0x3FF)));
    return c->ram[off & 0xFFF];
  }
  return 0;
}

void cx4_bus_write(Cx4 *c, u32 a, u8 value) {
  a &= kMask24;
  const u8 bank = u8(a >> 16);
  const u16 off = u16(a);
  // Writes to ROM are dropped, so a DMA into ROM still costs its cycles but changes nothing.
  if (bus_is_rom(a)) return;
  if (bus_is_sram(a)) {
    if (c->sram_size) c->sram[(((a >> 1) & 0x38000) | (a & 0x7FFF)) % c->sram_size] = value;
    return;
  }
  if (!(bank & 0x40) && off >= 0x6000 && off < 0x8000) {
    if ((off & 0xC00) == 0xC00) return cx4_io_write(c, u16(0x7C00 | (off & 0x3FF)), value);
    c->ram[off & 0xFFF] = value;
  }
}

// ---- S-CPU window ----

u8 cx4_io_read(Cx4 *c, u16 address) {
  const Cx4Io &io = c->io;
  // The sixteen registers appear as three little-endian bytes each at $7F80-$7FAF and again at
  // $7FC0-$7FEF; $7F85 and $7FC5 are both the top byte of register 1. $7FB0-$7FBF must stay out,
  // since it would index registers 16 and up.
  if (address >= 0x7F80 && address <= 0x7FEF && !(address >= 0x7FB0 && address < 0x7FC0)) {
    const u32 k = address & 0x3F;
    return u8(c->r.gpr[k / 3] >> (8 * (k % 3)));
  }
  if (address >= 0x7F60 && address <= 0x7F7F) return io.vectors[address - 0x7F60];
  switch (address) {
    case 0x7F40: return u8(io.dma_source);
    case 0x7F41: return u8(io.dma_source >> 8);
    case 0x7F42: return u8(io.dma_source >> 16);
    case 0x7F43: return u8(io.dma_length);
    case 0x7F44: return u8(io.dma_length >> 8);
    case 0x7F45: return u8(io.dma_target);
    case 0x7F46: return u8(io.dma_target >> 8);
    case 0x7F47: return u8(io.dma_target >> 16);
    case 0x7F48: return io.cache_page;
    case 0x7F49: return u8(io.cache_base);
    case 0x7F4A: return u8(io.cache_base >> 8);
    case 0x7F4B: return u8(io.cache_base >> 16);
    case 0x7F4C: return u8(io.cache_lock[1] << 1 | io.cache_lock[0]);
    case 0x7F4D: return u8(io.start_page);
    case 0x7F4E: return u8(io.start_page >> 8);
    case 0x7F4F: return io.start_pc;
    case 0x7F50: return u8(io.rom_wait << 4 | io.ram_wait);
    case 0x7F51: return io.irq_mask;
    case 0x7F52: return io.rom_config;
    case 0x7F58:
    case 0x7F5A: return 0;
    default: break;
  }
  if (address >= 0x7F53 && address <= 0x7F5F) {
    const bool busy = cx4_busy(c);
    // Bit 7 is a pending transfer, bit 6 running or transferring, bit 1 the interrupt status and
    // bit 0 suspend. A halted chip with DMA requested reads $C0, and a program running without a
    // transfer $40.
    return u8((busy ? 0x80 : 0) | (!(io.halt && !busy) ? 0x40 : 0) | (c->r.i ? 0x02 : 0) | (io.suspend_enable ? 1 : 0));
  }
  return 0;
}

void cx4_io_write(Cx4 *c, u16 address, u8 v) {
  Cx4Io &io = c->io;
  if (address >= 0x7F80 && address <= 0x7FEF && !(address >= 0x7FB0 && address < 0x7FC0)) {
    const u32 k = address & 0x3F;
    load_byte(&c->r.gpr[k / 3], k % 3, v);
    return;
  }
  if (address >= 0x7F60 && address <= 0x7F7F) {
    io.vectors[address - 0x7F60] = v;
    return;
  }
  // The address itself selects the length, in steps of 32 cycles: $7F56 gives 32 and $7F5C gives
  // 224. $7F55 gives 0, which waits for $7F5D; the value written is ignored.
  if (address >= 0x7F55 && address <= 0x7F5C) {
    io.suspend_enable = 1;
    io.suspend_duration = u8((address - 0x7F55) * 32);
    return;
  }
  switch (address) {
    case 0x7F40:
    case 0x7F41:
    case 0x7F42: load_byte(&io.dma_source, address - 0x7F40u, v); return;
    case 0x7F43: io.dma_length = u16((io.dma_length & 0xFF00) | v); return;
    case 0x7F44: io.dma_length = u16((io.dma_length & 0x00FF) | v << 8); return;
    case 0x7F45:
    case 0x7F46:
    case 0x7F47:
      load_byte(&io.dma_target, address - 0x7F45u, v);
      // The top target byte is the trigger, so source, length and the lower target bytes must be
      // written first. While a program runs, the write only changes the latch.
      if (address == 0x7F47 && io.halt) io.dma_requested = 1;
      return;
    case 0x7F48:
      io.cache_page = v & 1;
      // As with DMA, the request is honoured only from the halted state and carried out by the run
      // loop.
      if (io.halt) io.cache_load = 1;
      return;
    case 0x7F49:
    case 0x7F4A:
    case 0x7F4B: load_byte(&io.cache_base, address - 0x7F49u, v); return;
    case 0x7F4C:
      io.cache_lock[0] = v & 1;
      io.cache_lock[1] = (v >> 1) & 1;
      return;
    case 0x7F4D: io.start_page = u16((io.start_page & 0x7F00) | v); return;
    case 0x7F4E: io.start_page = u16((io.start_page & 0x00FF) | (v & 0x7F) << 8); return;
    case 0x7F4F:
      io.start_pc = v;
      // Writing the start index launches a halted chip, so the start page must be set beforehand.
      // A running program is not disturbed.
      if (io.halt) {
        c->r.pb = io.start_page;
        c->r.pc = v;
        io.halt = 0;
      }
      return;
    case 0x7F50:
      io.ram_wait = v & 7;
      io.rom_wait = (v >> 4) & 7;
      return;
    case 0x7F51:
      io.irq_mask = v & 1;
      // Masking also withdraws an interrupt that is already raised.
      if (v & 1) {
        c->r.i = 0;
        c->irq_line = 0;
      }
      return;
    case 0x7F52: io.rom_config = v & 1; return;
    case 0x7F53:
      // Stops the chip directly and not through raise_halt, so no interrupt is signalled.
      io.lock = 0;
      io.halt = 1;
      return;
    case 0x7F5D: io.suspend_enable = 0; return;
    case 0x7F5E: c->r.i = 0; return;
    default: return;
  }
}

u8 cx4_read(Cx4 *c, u16 offset) {
  if (!c || offset < 0x6000 || offset >= 0x8000) return 0;
  if ((offset & 0xC00) == 0xC00) return cx4_io_read(c, u16(0x7C00 | (offset & 0x3FF)));
  return c->ram[offset & 0xFFF];
}

void cx4_write(Cx4 *c, u16 offset, u8 value) {
  if (!c || offset < 0x6000 || offset >= 0x8000) return;
  if ((offset & 0xC00) == 0xC00) return cx4_io_write(c, u16(0x7C00 | (offset & 0x3FF)), value);
  c->ram[offset & 0xFFF] = value;
}

// Offsets $FFE0-$FFFF land on the vectors array: $FFEA becomes $7F6A, which is vectors[10].
u8 cx4_read_vector(Cx4 *c, u16 offset) { return c ? cx4_io_read(c, u16(0x7F40 + (offset & 0x3F))) : 0; }

// Register offsets get null because their reads are computed and their writes have effects that a
// plain pointer would bypass.
u8 *cx4_ram_pointer(Cx4 *c, u16 offset) {
  if (!c || offset < 0x6000 || offset >= 0x8000 || (offset & 0xC00) == 0xC00) return nullptr;
  return c->ram + (offset & 0xFFF);
}

// ---- Registers and instructions ----

u32 cx4_reg_read(Cx4 *c, u8 number) {
  const Cx4Regs &r = c->r;
  number &= 0x7F;
  // Numbers $60-$6F and $70-$7F name the same sixteen registers.
  if (number >= 0x60) return r.gpr[number & 15];
  if (number >= 0x50) return kConstants[number - 0x50];
  switch (number) {
    case 0x01: return u32(r.mul >> 24) & kMask24;
    case 0x02: return u32(r.mul) & kMask24;
    case 0x03: return r.mdr;
    case 0x08: return r.rom;
    case 0x0C: return r.ram;
    case 0x13: return r.mar;
    case 0x1C: return r.dpr;
    case 0x20: return r.pc;
    case 0x28: return r.p;
    // Reading this number has a side effect: it starts a bus read, and the byte reaches MDR only
    // once step has counted it down. The operand must therefore be fetched exactly once per
    // instruction.
    case 0x2E: start_bus(c, false, true); return 0;
    case 0x2F: start_bus(c, false, false); return 0;
    default: return 0;
  }
}

void cx4_reg_write(Cx4 *c, u8 number, u32 value) {
  Cx4Regs &r = c->r;
  value &= kMask24;
  number &= 0x7F;
  if (number >= 0x60) {
    r.gpr[number & 15] = value;
    return;
  }
  switch (number) {
    case 0x01: r.mul = (r.mul & 0xFFFFFF) | u64(value) << 24; return;
    case 0x02: r.mul = (r.mul & ~u64(0xFFFFFF)) | value; return;
    case 0x03: r.mdr = value; return;
    case 0x08: r.rom = value; return;
    case 0x0C: r.ram = value; return;
    case 0x13: r.mar = value; return;
    case 0x1C: r.dpr = value; return;
    case 0x20: r.pc = u8(value); return;
    case 0x28: r.p = u16(value & 0x7FFF); return;
    // The value is not used; the byte sent comes from MDR when the access completes.
    case 0x2E: start_bus(c, true, true); return;
    case 0x2F: start_bus(c, true, false); return;
    default: return;
  }
}

// Executes one word: the top six bits choose the group, bits 8-9 a shift or variant, and the low
// byte the register or immediate. The caller has already advanced PC and charged one cycle, so
// only extra cost is added here.
void cx4_execute(Cx4 *c, u16 word) {
  Cx4Regs &r = c->r;
  const u32 group = word >> 10;
  const u8 imm = u8(word);
  const u8 reg = word & 0x7F;
  static const u8 kShift[4] = {0, 1, 8, 16};
  // Bits 8-9 shift the accumulator left by 0, 1, 8 or 16 without changing it: $000012 with field 2
  // yields $001200.
  const u32 shifted = (r.a << kShift[(word >> 8) & 3]) & kMask24;
  // Groups in pairs: the even one takes a register, the odd one the immediate byte.
  auto operand = [&]() -> u32 { return (group & 1) ? imm : (cx4_reg_read(c, reg) & kMask24); };
  const u8 sub = u8(word >> 8);
  switch (group) {
    case 2: jump(c, word); return;
    case 3: if (r.z) jump(c, word); return;
    case 4: if (r.c) jump(c, word); return;
    case 5: if (r.n) jump(c, word); return;
    case 6: if (r.v) jump(c, word); return;
    case 7:
      // Charges exactly the cycles left, which makes step finish the access, so MDR is valid for
      // the next instruction after a read.
      if (c->io.bus_active) step(c, c->io.bus_cycles);
      return;
    case 9: {
      u8 flag = 0;
      switch (sub & 3) {
        case 0: flag = r.v; break;
        case 1: flag = r.c; break;
        case 2: flag = r.z; break;
        default: flag = r.n; break;
      }
      // Skips the next word when the flag equals bit 0 of the immediate. Going through advance_pc
      // means that a skip at the end of a page also changes page or halts.
      if ((imm & 1) == flag) {
        advance_pc(c);
        step(c, 1);
      }
      return;
    }
    case 10: call(c, word); return;
    case 11: if (r.z) call(c, word); return;
    case 12: if (r.c) call(c, word); return;
    case 13: if (r.n) call(c, word); return;
    case 14: if (r.v) call(c, word); return;
    case 15:
      r.pc = u8(c->stack[0]);
      r.pb = u16((c->stack[0] >> 8) & 0x7FFF);
      for (int k = 0; k < 7; k++) c->stack[k] = c->stack[k + 1];
      // Zeros move in from the bottom, so returning with an empty stack goes to page 0, index 0.
      c->stack[7] = 0;
      step(c, 2);
      return;
    case 16: r.mar = (r.mar + 1) & kMask24; return;
    case 18:
    // Compares keep the flags and drop the difference; groups 34 to 37 do the same subtractions
    // and store it. The two pairs differ in operand order.
    case 19: subtract(r, operand(), shifted); return;
    case 20:
    case 21: subtract(r, shifted, operand()); return;
    case 22:
      // Sign-extends the low byte or the low word to 24 bits: $000080 becomes $FFFF80 in the byte
      // form.
      if (sub == 0x59) r.a = u32(i32(i8(r.a))) & kMask24;
      else if (sub == 0x5A) r.a = u32(i32(i16(r.a))) & kMask24;
      else return;
      set_nz(r, r.a);
      return;
    case 24:
      switch (sub & 3) {
        case 0: r.a = cx4_reg_read(c, reg) & kMask24; return;
        case 1: r.mdr = cx4_reg_read(c, reg) & kMask24; return;
        case 2: r.mar = cx4_reg_read(c, reg) & kMask24; return;
        default: r.p = u16(r.gpr[word & 15] & 0x7FFF); return;
      }
    case 25:
      switch (sub & 3) {
        case 0: r.a = imm; return;
        case 1: r.mdr = imm; return;
        case 2: r.mar = imm; return;
        default: r.p = imm; return;
      }
    case 26: load_byte(&r.ram, sub & 3, c->ram[ram_position(r.a)]); return;
    case 27: load_byte(&r.ram, sub & 3, c->ram[ram_position(r.dpr + imm)]); return;
    case 28: r.rom = c->data_rom[r.a & 0x3FF]; return;
    case 29: r.rom = c->data_rom[word & 0x3FF]; return;
    case 31:
      // P is built in two halves, each keeping the other, ready for a far jump or call.
      if (sub == 0x7C) r.p = u16((r.p & 0x7F00) | imm);
      else if (sub == 0x7D) r.p = u16((r.p & 0x00FF) | (imm & 0x7F) << 8);
      return;
    case 32:
    case 33: {
      const u32 y = operand();
      // Two 24-bit values cannot overflow 32 bits, so the carry is simply a sum above $FFFFFF:
      // $FFFFFF + 1 leaves A at 0 with Z and C set.
      const u32 sum = shifted + y;
      r.a = sum & kMask24;
      set_nz(r, r.a);
      r.c = sum > kMask24;
      r.v = (((shifted ^ sum) & ~(shifted ^ y)) >> 23) & 1;
      return;
    }
    case 34:
    case 35: r.a = subtract(r, operand(), shifted); return;
    case 36:
    case 37: r.a = subtract(r, shifted, operand()); return;
    case 38: {
      const i64 b = sext24(cx4_reg_read(c, reg) & kMask24);
      // The signed product is kept as 48 bits: -1 times 2 reads back as $FFFFFF from register 1
      // and $FFFFFE from register 2. Flags are untouched.
      r.mul = u64(sext24(r.a) * b) & kMask48;
      return;
    }
    // The immediate counts as unsigned, 0 to 255, unlike a register operand.
    case 39: r.mul = u64(i64(imm) * sext24(r.a)) & kMask48; return;
    case 40:
    case 41: r.a = (~operand() ^ shifted) & kMask24; set_nz(r, r.a); return;
    case 42:
    case 43: r.a = (operand() ^ shifted) & kMask24; set_nz(r, r.a); return;
    case 44:
    case 45: r.a = operand() & shifted; set_nz(r, r.a); return;
    case 46:
    case 47: r.a = (operand() | shifted) & kMask24; set_nz(r, r.a); return;
    case 48:
    case 49: r.a = (r.a & kMask24) >> shift_count(operand()); set_nz(r, r.a); return;
    case 50:
    case 51: {
      const u32 n = shift_count(operand());
      // The sign bit fills from the left: $800000 shifted by 4 gives $F80000.
      r.a = u32(sext24(r.a) >> n) & kMask24;
      set_nz(r, r.a);
      return;
    }
    case 52:
    case 53: {
      const u32 n = shift_count(operand());
      const u32 x = r.a & kMask24;
      // Rotates right within 24 bits, so $000001 by 1 gives $800000. Counts 0 and 24 would leave
      // the value as it is.
      if (n != 0 && n != 24) r.a = ((x >> n) | (x << (24 - n))) & kMask24;
      set_nz(r, r.a);
      return;
    }
    case 54:
    case 55: r.a = (r.a << shift_count(operand())) & kMask24; set_nz(r, r.a); return;
    case 56:
      if ((sub & 3) == 0) cx4_reg_write(c, reg, r.a);
      else if ((sub & 3) == 1) cx4_reg_write(c, reg, r.mdr);
      return;
    case 58: {
      const u32 n = sub & 3;
      // Variant 3 names no byte of the latch and stores nothing.
      if (n <= 2) c->ram[ram_position(r.a)] = u8(r.ram >> (8 * n));
      return;
    }
    case 59: {
      const u32 n = sub & 3;
      if (n <= 2) c->ram[ram_position(r.dpr + imm)] = u8(r.ram >> (8 * n));
      return;
    }
    case 60: {
      const u32 t = r.a;
      r.a = r.gpr[word & 15] & kMask24;
      r.gpr[word & 15] = t & kMask24;
      return;
    }
    case 62:
      r.a = 0;
      r.p = 0;
      r.ram = 0;
      r.dpr = 0;
      return;
    case 63: raise_halt(c); return;
    default: return;  // 0, 1, 8, 17, 23, 30, 57, 61: no operation
  }
}

// ---- State ----

void cx4_pack_regs(const Cx4Regs &r, u8 *b) {
  // Clears the gaps at bytes 14-15 and 108-111, so equal registers always give equal images.
  memset(b, 0, kCx4RegBlockBytes);
  le_put16(b + 0, r.pb);
  b[2] = r.pc;
  b[3] = r.n;
  b[4] = r.z;
  b[5] = r.c;
  b[6] = r.v;
  b[7] = r.i;
  le_put32(b + 8, r.a);
  le_put16(b + 12, r.p);
  le_put64(b + 16, r.mul);
  le_put32(b + 24, r.mdr);
  le_put32(b + 28, r.rom);
  le_put32(b + 32, r.ram);
  le_put32(b + 36, r.mar);
  le_put32(b + 40, r.dpr);
  for (int k = 0; k < 16; k++) le_put32(b + 44 + 4 * k, r.gpr[k]);
}

// The masks restore the field widths the processor code relies on, whatever the image holds.
void cx4_unpack_regs(const u8 *b, Cx4Regs *r) {
  r->pb = le_get16(b + 0) & 0x7FFF;
  r->pc = b[2];
  r->n = b[3] & 1;
  r->z = b[4] & 1;
  r->c = b[5] & 1;
  r->v = b[6] & 1;
  r->i = b[7] & 1;
  r->a = le_get32(b + 8) & kMask24;
  r->p = le_get16(b + 12) & 0x7FFF;
  r->mul = le_get64(b + 16) & kMask48;
  r->mdr = le_get32(b + 24) & kMask24;
  r->rom = le_get32(b + 28) & kMask24;
  r->ram = le_get32(b + 32) & kMask24;
  r->mar = le_get32(b + 36) & kMask24;
  r->dpr = le_get32(b + 40) & kMask24;
  for (int k = 0; k < 16; k++) r->gpr[k] = le_get32(b + 44 + 4 * k) & kMask24;
}

void cx4_pack_io(const Cx4Io &io, u8 *b) {
  memset(b, 0, kCx4IoBlockBytes);
  b[0] = io.lock;
  b[1] = io.halt;
  b[2] = io.irq_mask;
  b[3] = io.rom_config;
  memcpy(b + 4, io.vectors, 32);
  b[36] = io.rom_wait;
  b[37] = io.ram_wait;
  b[38] = io.suspend_enable;
  b[39] = io.suspend_duration;
  b[40] = io.cache_load;
  b[41] = io.cache_page;
  b[42] = io.cache_lock[0];
  b[43] = io.cache_lock[1];
  le_put32(b + 44, io.cache_address[0]);
  le_put32(b + 48, io.cache_address[1]);
  le_put32(b + 52, io.cache_base);
  le_put16(b + 56, io.start_page);
  b[58] = io.start_pc;
  b[60] = io.dma_requested;
  le_put32(b + 64, io.dma_source);
  le_put32(b + 68, io.dma_target);
  le_put16(b + 72, io.dma_length);
  b[76] = io.bus_active;
  b[77] = io.bus_read;
  b[78] = io.bus_write;
  b[79] = io.bus_cycles;
  le_put32(b + 80, io.bus_address);
}

void cx4_unpack_io(const u8 *b, Cx4Io *io) {
  io->lock = b[0] & 1;
  io->halt = b[1] & 1;
  io->irq_mask = b[2] & 1;
  io->rom_config = b[3] & 1;
  memcpy(io->vectors, b + 4, 32);
  io->rom_wait = b[36] & 7;
  io->ram_wait = b[37] & 7;
  io->suspend_enable = b[38] & 1;
  io->suspend_duration = b[39];
  io->cache_load = b[40] & 1;
  // This value indexes the two-page cache, so one bit is all it may carry.
  io->cache_page = b[41] & 1;
  io->cache_lock[0] = b[42] & 1;
  io->cache_lock[1] = b[43] & 1;
  io->cache_address[0] = le_get32(b + 44) & kMask24;
  io->cache_address[1] = le_get32(b + 48) & kMask24;
  io->cache_base = le_get32(b + 52) & kMask24;
  io->start_page = le_get16(b + 56) & 0x7FFF;
  io->start_pc = b[58];
  io->dma_requested = b[60] & 1;
  io->dma_source = le_get32(b + 64) & kMask24;
  io->dma_target = le_get32(b + 68) & kMask24;
  io->dma_length = le_get16(b + 72);
  io->bus_active = b[76] & 1;
  io->bus_read = b[77] & 1;
  io->bus_write = b[78] & 1;
  io->bus_cycles = b[79];
  io->bus_address = le_get32(b + 80) & kMask24;
}

// Saves or loads one fixed-size image. The data ROM table and last_time are not part of it, so the
// table must already be filled and the clock set separately after a load.
void cx4_serialize(Cx4 *c, StateStream *s) {
  if (!c || !s) return;
  u8 image[kCx4StateBytes];
  u8 *cache = image, *ram = cache + 1024, *regs = ram + 3072, *io = regs + kCx4RegBlockBytes;
  u8 *stack = io + kCx4IoBlockBytes, *tail = stack + 32;
  if (s->writing) {
    pack_cache(c, cache);
    memcpy(ram, c->ram, sizeof c->ram);
    cx4_pack_regs(c->r, regs);
    cx4_pack_io(c->io, io);
    for (int k = 0; k < 8; k++) le_put32(stack + 4 * k, c->stack[k]);
    tail[0] = c->irq_line;
    le_put64(tail + 1, u64(c->budget));
    le_put32(tail + 9, c->remainder);
    s->io(s, image, sizeof image);
    return;
  }
  memset(image, 0, sizeof image);
  s->io(s, image, sizeof image);
  // The chip is changed only after this test, so a failed read leaves its present state whole.
  if (s->failed || !state_stream_fills(s)) return;
  for (u32 p = 0; p < 2; p++)
    for (u32 i = 0; i < 256; i++) c->cache[p][i] = le_get16(cache + 2 * (p * 256 + i));
  memcpy(c->ram, ram, sizeof c->ram);
  cx4_unpack_regs(regs, &c->r);
  cx4_unpack_io(io, &c->io);
  for (int k = 0; k < 8; k++) c->stack[k] = le_get32(stack + 4 * k) & 0x7FFFFF;
  c->irq_line = tail[0] & 1;
  const i64 budget = i64(le_get64(tail + 1));
  // A saved budget is always below one cycle; a damaged one must not make the next run spin.
  c->budget = budget > 0 ? 0 : (budget < kBudgetFloor ? kBudgetFloor : budget);
  // Kept below the divisor, as cx4_run_until leaves it.
  c->remainder = le_get32(tail + 9) % u32(kMasterHz);
  c->running = 0;
}

// ---- The cartridge layer's entry ----

namespace {

Cx4 *chip(void *p) { return static_cast<Cx4 *>(p); }

void *link_create(Cart *cart) {
  Cx4 *c = cx4_create(cart->rom, cart->rom_size, cart->sram, cart->sram_size > 0 ? u32(cart->sram_size) : 0);
  if (!c) return nullptr;  // the cartridge refuses the load, naming the chip
  // Must be set before rebase, which reads the cartridge's clock through it.
  c->cart = cart;
  cx4_load_firmware(c, nullptr);
  rebase(c);
  return c;
}

void link_reset(void *p) {
  Cx4 *c = chip(p);
  cx4_reset(c);
  rebase(c);  // a console reset leaves the CPU's clock running: not from zero
}

// Exists only for its initialiser, which installs the entry during static initialisation; the
// value itself is not used.
[[maybe_unused]] const bool s_installed = (cx4_install_link(), true);

}  // namespace

void cx4_install_link() {
  CoprocLink &l = g_coproc_links[kCartCx4];
  l = CoprocLink{};
  l.create = link_create;
  l.destroy = [](void *p) { cx4_free(chip(p)); };
  l.reset = link_reset;
  l.run_until = [](void *p, u64 t) { cx4_run_until(chip(p), t); };
  // Moves the reference time without granting cycles for the gap.
  l.rebase = [](void *p, u64 now) { chip(p)->last_time = now; };
  l.read = [](void *p, u8, u16 address, u8) -> u8 { return cx4_read(chip(p), address); };
  l.write = [](void *p, u8, u16 address, u8 value) { cx4_write(chip(p), address, value); };
  l.busy = [](void *p) { return cx4_busy(chip(p)); };
  l.read_vector = [](void *p, u16 address) { return cx4_read_vector(chip(p), address); };
  l.host_pointer = [](void *p, u8 bank, u16 address) -> u8 * {
    // The RAM window exists only in banks with bit 6 clear, the same rule the chip's own bus
    // applies.
    return (bank & 0x40) ? nullptr : cx4_ram_pointer(chip(p), address);
  };
  l.serialize = [](void *p, StateStream *s) { cx4_serialize(chip(p), s); };
  l.irq_to_cpu = [](void *p) { return cx4_irq_pending(chip(p)) != 0; };
}

// Referenced by the link options so the static library's object, and with it the entry above,
// stays in every program.
extern "C" const int drovane_cx4_keep = 1;
