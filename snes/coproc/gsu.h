// The SuperFX (GSU): a 16-bit RISC coprocessor with an instruction cache, buffered ROM and RAM
// access and a bit-plane plot unit that draws into the cartridge RAM. It keeps its own master
// time, is caught up lazily by the cartridge layer, raises an IRQ when it stops and records each
// run in a process-wide ring that the state dump reads. gsu.cpp owns the record, the S-CPU side,
// the memory paths and the run loop; gsu_exec.cpp the instruction set and the plot unit.
#pragma once

#include "runtime/base/types.h"

struct StateStream;

struct GsuReg {
  u16 value;
  u8 written;  // set by every write; the step consults and clears it for R14 and R15
  u8 reserved;
};

struct GsuPixelCache {
  u16 offset;  // (y << 5) | (x >> 3) of the eight pixels it holds; 0xFFFF when it holds none
  u8 pending;  // bit k: colour[k] waits to be written (bit 7 is the leftmost pixel)
  u8 colour[8];
  u8 reserved;
};

// SFR bits.
enum : u16 {
  kGsuSfrZ = 1 << 1,
  kGsuSfrCy = 1 << 2,
  kGsuSfrS = 1 << 3,
  kGsuSfrOv = 1 << 4,
  kGsuSfrGo = 1 << 5,
  kGsuSfrR = 1 << 6,
  kGsuSfrAlt1 = 1 << 8,
  kGsuSfrAlt2 = 1 << 9,
  kGsuSfrB = 1 << 12,
  kGsuSfrIrq = 1 << 15,
};

// SCMR, POR and CFGR bits.
enum : u8 {
  kGsuScmrHt0 = 1 << 2,
  kGsuScmrRan = 1 << 3,
  kGsuScmrRon = 1 << 4,
  kGsuScmrHt1 = 1 << 5,
  kGsuPorTransparent = 1 << 0,
  kGsuPorDither = 1 << 1,
  kGsuPorHighNibble = 1 << 2,
  kGsuPorFreezeHigh = 1 << 3,
  kGsuPorObj = 1 << 4,
  kGsuCfgrMs0 = 1 << 5,
  kGsuCfgrIrqMask = 1 << 7,
};

struct Gsu {
  u8 *rom;  // not owned
  u32 rom_size, rom_mask;
  u8 *ram;  // not owned
  u32 ram_size, ram_mask;
  GsuReg r[16];  // R15 is the program counter
  u16 sfr;
  u8 pbr, rombr, rambr;
  u16 cbr;  // a multiple of 16
  u8 scbr, scmr;
  u8 colr, por;
  u8 bramr, vcr, cfgr, clsr;
  u8 pipe;  // the prefetched instruction byte
  u16 ram_address;  // the last RAM word address used (SBK)
  u8 sreg, dreg;
  u32 rom_delay;  // cycles until the ROM buffer reload lands, 0 when none
  u8 rom_buffer;
  u32 ram_write_delay;  // cycles until the buffered RAM write lands, 0 when none
  u16 ram_write_address;
  u8 ram_write_data;
  u8 cache[512];
  u8 cache_valid[32];
  GsuPixelCache pixel[2];  // 0 the primary plot buffer, 1 the secondary
  u64 clock;  // master time of the last run target
  i64 owed;   // master cycles still owed to the chip (may go slightly negative)
  u8 irq_line;  // from a STOP with IRQs unmasked until the S-CPU reads $3031

  // Not part of the state image: where the CPU's time is read at a reset.
  const u64 *const *time_source;
};

// One run in the event ring: from a start through $301F to its STOP.
struct GsuRunEvent {
  u64 start_master;
  u64 stop_master;  // 0 while the run goes on
  u32 start_address;  // PBR << 16 | R15
  u32 reserved;
};

constexpr int kGsuRingEntries = 4096;
constexpr u32 kGsuStateBytes = 696;
// Runs at most this many instructions per catch-up; the rest stays owed.
constexpr u32 kGsuMaxStepsPerRun = 2000000;

// Null when the allocation fails, or without ROM or RAM to work on. Sizes that are not powers of
// two are used up to the largest power of two inside them.
Gsu *gsu_new(u8 *rom, u32 rom_size, u8 *ram, u32 ram_size);
void gsu_free(Gsu *g);
void gsu_reset(Gsu *g);
// Catches the chip up to `time` (master cycles).
void gsu_run(Gsu *g, u64 time);

// The S-CPU's register window ($3000-$32FF) and its view of the chip's RAM and ROM.
u8 gsu_read(Gsu *g, u16 address);
void gsu_write(Gsu *g, u16 address, u8 value);
u8 gsu_cpu_ram_read(const Gsu *g, u32 position, u8 open_bus);
void gsu_cpu_ram_write(Gsu *g, u32 position, u8 value);
u8 gsu_cpu_rom_read(const Gsu *g, u32 position);

void gsu_serialize(Gsu *g, StateStream *s);

// The latest min(capacity, written, 4096) run events, oldest first; the number copied.
int gsu_trace_query(GsuRunEvent *out, int capacity);
// Tests: forgets every event.
void gsu_trace_reset_for_tests();

// Fills the SuperFX's entry of the coprocessor links (done at start-up when the chip is built
// into the program; tests call it again after swapping links out). The build names it to the
// linker, which keeps the chip in every program that links the hardware floor.
extern "C" void gsu_install_links();

// The step and the pieces the instruction set is built from.
void gsu_step(Gsu *g);
void gsu_execute(Gsu *g, u8 op);
void gsu_clock(Gsu *g, u32 cycles);
u8 gsu_bus_read(const Gsu *g, u32 address);
u8 gsu_fetch(Gsu *g, u16 address);
u8 gsu_fetch_operand(Gsu *g);
u8 gsu_ram_read(Gsu *g, u16 address);
void gsu_ram_write(Gsu *g, u16 address, u8 value);
void gsu_complete_rom_reload(Gsu *g);
void gsu_complete_ram_write(Gsu *g);
void gsu_invalidate_cache(Gsu *g);
void gsu_stop(Gsu *g);
u32 gsu_plot_address(const Gsu *g, u8 x, u8 y);
void gsu_flush_pixel_cache(Gsu *g, int which);
void gsu_plot(Gsu *g);
u8 gsu_rpix(Gsu *g);
// Bits per pixel of the plot unit (2, 4 or 8).
inline int gsu_bpp(const Gsu *g) {
  const int code = g->scmr & 3;
  return code == 0 ? 2 : code == 3 ? 8 : 4;
}
inline u32 gsu_memory_cycle(const Gsu *g) { return g->clsr ? 5 : 6; }
inline u32 gsu_cache_cycle(const Gsu *g) { return g->clsr ? 1 : 2; }
