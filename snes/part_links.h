// The tables through which the machine, the bus and the cartridge reach the parts that attach
// to them: the audio unit and the cartridge coprocessors. Each part
// fills its table when it is built into the program; an empty table (or an empty entry) makes
// the machine behave as if the part were absent: its registers read open bus (or 0 where the
// machine defines a value) and writes to them are dropped.
#pragma once

#include "runtime/base/types.h"

struct Snes;
struct Apu;
struct Cart;
struct StateStream;

// The audio unit. The port entries are called with the guest lock held.
struct ApuLink {
  Apu *(*create)();
  void (*destroy)(Apu *apu);
  void (*reset)(Apu *apu);
  // Bring the unit up to the CPU's time before a port is observed (touch or guest-clock mode).
  void (*sync_to_cpu)(Apu *apu);
  u8 (*read_output_port)(Apu *apu, u8 port);             // port 0-3, unfiltered
  void (*trace_cpu_read)(u8 port, u8 value);
  // The locked part of a port write: catch-up, trace, then queue or store.
  void (*port_write)(Apu *apu, u16 address, u8 value);
  // Called after the lock is left.
  u8 (*read_filter)(Apu *apu, u8 port, u8 value);
  // Touch-mode catch-up: run this many APU cycles as the producer.
  void (*run_cycles)(Apu *apu, u32 cycles);
  void (*set_producer)(int context);
  // Runtime services.
  void (*clock_reset)();                          // start-up
  void (*console_reset_clock)(u64 cpu_master);    // console reset: disarm and rebase the clocks
  void (*resampler_reset)();                      // console reset, under the guest lock
  int (*ring_write_pos)(Apu *apu);
  void (*ring_set_write_pos)(Apu *apu, int pos);
  void (*set_output_muted)(Apu *apu, u8 muted);
  void (*enable_continuous_clock)();
  bool (*continuous_clock)();
  u64 (*last_advance)();
  // The MSU-1 registers at $2000-$2007.
  // Where APU-port trace events take their line and dot from.
  void (*set_beam_source)(void (*source)(u16 *line, u16 *dot));
  void (*msu1_init)();
  bool (*msu1_active)();
  u8 (*msu1_read)(u16 address);
  void (*msu1_write)(u16 address, u8 value);
};

// One cartridge coprocessor. `chip` is what `create` returned. The cartridge layer decides
// which addresses reach which entry; an entry a chip does not have stays empty.
struct CoprocLink {
  void *(*create)(Cart *cart);
  void (*destroy)(void *chip);
  void (*reset)(void *chip);
  void (*run_until)(void *chip, u64 time);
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
};

extern ApuLink g_apu_link;
// Indexed by cartridge type (3 SuperFX, 4 CX4, 5 and 6 DSP-1, 7 SA-1, 8 S-DD1).
extern CoprocLink g_coproc_links[9];
