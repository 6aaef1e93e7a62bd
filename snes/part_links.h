// The tables through which the machine, the bus and the cartridge reach the parts that attach
// to them: the cartridge coprocessors. Each part
// fills its table when it is built into the program; an empty table (or an empty entry) makes
// the machine behave as if the part were absent: its registers read open bus (or 0 where the
// machine defines a value) and writes to them are dropped.
#pragma once

#include "runtime/base/types.h"

struct Snes;
struct Apu;
struct Cart;
struct StateStream;

// One cartridge coprocessor. `chip` is what `create` returned. The cartridge layer decides
// which addresses reach which entry; an entry a chip does not have stays empty.
struct CoprocLink {
  void *(*create)(Cart *cart);
  void (*destroy)(void *chip);
  void (*reset)(void *chip);
  void (*run_until)(void *chip, u64 time);
  // The chip's clock is set to the CPU's time `now` (a console reset, a state load, a run-ahead
  // rollback), keeping only the sub-cycle remainder or lead its own record carries.
  void (*rebase)(void *chip, u64 now);
  void (*set_scpu_address)(void *chip, u32 address);     // SA-1 ROM bus conflicts
  u8 (*read)(void *chip, u8 bank, u16 address, u8 open_bus);  // register windows
  void (*write)(void *chip, u8 bank, u16 address, u8 value);
  u8 (*ram_read)(void *chip, u32 offset);                // SuperFX game-pak RAM
  void (*ram_write)(void *chip, u32 offset, u8 value);
  u8 (*rom_read)(void *chip, u32 offset);                // SuperFX ROM as the CPU sees it
  bool (*busy)(void *chip);                              // CX4 running (vectors come from it)
  u8 (*read_vector)(void *chip, u16 address);
  u8 *(*host_pointer)(void *chip, u8 bank, u16 address); // SA-1 map, S-DD1 banks $C0-$FF, CX4 RAM
  i64 (*lorom_offset)(void *chip, u8 bank, u16 address); // S-DD1 LoROM offset, -1 for none
  bool (*stream_read)(void *chip, u8 bank, u16 address, u8 *out);  // S-DD1 decompression
  u8 (*mmc_read)(void *chip, u8 bank, u16 address);
  void (*channel_mirror_write)(void *chip, u16 address, u8 value);  // S-DD1 sees $43xx writes
  void (*serialize)(void *chip, StateStream *s);
  bool (*irq_to_cpu)(void *chip);                        // the chip holds the CPU's IRQ line
  // S-DD1: general DMA channels started A -> B from banks $C0-$FF take decompressed bytes.
  void (*dma_arm)(void *chip, int channel, u32 source, u16 count);
  bool (*dma_armed)(void *chip, int channel);
  u8 (*dma_byte)(void *chip, int channel);
};

// Indexed by cartridge type (3 SuperFX, 4 CX4, 5 and 6 DSP-1, 7 SA-1, 8 S-DD1).
extern CoprocLink g_coproc_links[9];
