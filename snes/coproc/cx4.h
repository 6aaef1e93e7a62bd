// The CX4 (HG51B) coprocessor of CX4 cartridges: its 24-bit processor with the two-page program
// cache, data RAM, DMA and bus port, the S-CPU's register window, the lazy clock and the state
// section. The data ROM tables live in cx4_datarom.
#pragma once

#include "runtime/base/types.h"

struct Cart;
struct StateStream;

// The processor's registers, laid out in the state section as a 112-byte block.
struct Cx4Regs {
  u16 pb;          // program page, 15 bits
  u8 pc;           // instruction index within the page
  u8 n, z, c, v;   // flags
  u8 i;            // interrupt status
  u32 a;           // accumulator, 24 bits
  u16 p;           // page register, 15 bits
  u64 mul;         // product, 48 bits
  u32 mdr, rom, ram, mar, dpr;  // 24 bits each
  u32 gpr[16];     // 24 bits each
};

// The control side, laid out in the state section as an 84-byte block.
struct Cx4Io {
  u8 lock;         // a refused DMA; only burns cycles until reset or $7F53
  u8 halt;
  u8 irq_mask;     // 1: no IRQ on halt
  u8 rom_config;
  u8 vectors[32];
  u8 rom_wait, ram_wait;   // 0-7
  u8 suspend_enable;
  u8 suspend_duration;     // cycles; 0 = until cleared
  u8 cache_load;           // a load is requested
  u8 cache_page;           // 0 or 1
  u8 cache_lock[2];
  u32 cache_address[2];    // 24-bit ROM address each page was filled from
  u32 cache_base;          // 24 bits
  u16 start_page;          // 15 bits
  u8 start_pc;
  u8 dma_requested;
  u32 dma_source, dma_target;  // 24 bits
  u16 dma_length;
  u8 bus_active, bus_read, bus_write, bus_cycles;
  u32 bus_address;         // 24 bits
};

struct Cx4 {
  u16 cache[2][256];
  u32 data_rom[1024];
  u8 ram[3072];
  Cx4Regs r;
  Cx4Io io;
  u32 stack[8];            // PB << 8 | PC; entry 0 is the top
  const u8 *rom;           // not owned
  u32 rom_size;
  u8 *sram;                // not owned; may be null
  u32 sram_size;
  u8 irq_line;
  u32 data_rom_ready;
  u64 last_time;           // master time of the previous run call
  i64 budget;              // CX4 cycles still to run
  u32 remainder;           // of the clock conversion, in 1/21,477,272 cycle
  u32 running;             // re-entry guard of the run loop
  const Cart *cart;        // the cartridge whose clock the chip follows (null in bare use)
};

constexpr u32 kCx4StateBytes = 4337;
constexpr u32 kCx4RegBlockBytes = 112;
constexpr u32 kCx4IoBlockBytes = 84;

// A zeroed record in the reset state bound to the ROM and save RAM; null when out of memory.
Cx4 *cx4_create(const u8 *rom, u32 rom_size, u8 *sram, u32 sram_size);
void cx4_free(Cx4 *c);
void cx4_reset(Cx4 *c);
void cx4_run_until(Cx4 *c, u64 master_time);

// The S-CPU's window of $6000-$7FFF (offset within the bank): data RAM and I/O registers.
u8 cx4_read(Cx4 *c, u16 offset);
void cx4_write(Cx4 *c, u16 offset, u8 value);
// The register at $7F40 + (offset & $3F); the S-CPU's vectors come from here while busy.
u8 cx4_read_vector(Cx4 *c, u16 offset);
bool cx4_busy(const Cx4 *c);
u8 cx4_irq_pending(const Cx4 *c);
// Direct pointer into data RAM for a window offset, or null where the window is not data RAM.
u8 *cx4_ram_pointer(Cx4 *c, u16 offset);
void cx4_serialize(Cx4 *c, StateStream *s);

// The pieces the processor is made of, for tests and diagnostics.
u8 cx4_io_read(Cx4 *c, u16 address);
void cx4_io_write(Cx4 *c, u16 address, u8 value);
u32 cx4_reg_read(Cx4 *c, u8 number);
void cx4_reg_write(Cx4 *c, u8 number, u32 value);
u8 cx4_bus_read(Cx4 *c, u32 address);
void cx4_bus_write(Cx4 *c, u32 address, u8 value);
void cx4_execute(Cx4 *c, u16 word);

// The processor's state, packed in the state section's layout (and back, masked).
void cx4_pack_regs(const Cx4Regs &r, u8 *out);
void cx4_unpack_regs(const u8 *in, Cx4Regs *r);
void cx4_pack_io(const Cx4Io &io, u8 *out);
void cx4_unpack_io(const u8 *in, Cx4Io *io);

// Fills the cartridge layer's CX4 entry. A static initialiser runs it; tests run it again
// after swapping the entry out.
void cx4_install_link();

// Tests: forget that the run loop's guard message was printed.
void cx4_reset_guard_message_for_tests();
