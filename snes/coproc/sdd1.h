// The S-DD1 of cartridge type 8: the 1 MiB bank windows of $C0-$FF, the decompressor that feeds
// armed DMA channels (and the read stream of a channel's source address), its registers
// $4800-$4807 and its chunk of the cartridge state. It fills the S-DD1 entry of the coprocessor
// links when it is built into the program.
#pragma once

#include "runtime/base/types.h"

struct StateStream;

constexpr u32 kSdd1MaxTransfer = 65536;
constexpr u32 kSdd1StateBytes = 118;

struct Sdd1DmaChannel {
  u8 armed;
  u32 source;        // 24-bit address given at arming
  u32 next_source;   // where the compressed stream continues
  u32 remaining;     // bytes still to deliver
  u8 buffer_valid;
  u8 *buffer;        // owned; kept between transfers and reused
  u32 buffer_len;
  u32 buffer_pos;
};

struct Sdd1Stream {
  u32 address;       // 24-bit, from machine-side $43x2-$43x4 writes
  u16 length;        // $43x5/$43x6; 0 means 65,536
  u8 armed;
  u8 *buffer;        // owned while a stream is being read
  u32 buffer_len;
  u32 buffer_pos;
};

struct Sdd1 {
  u8 dma_enable;     // $4800
  u8 decomp_enable;  // $4801; bits clear when a channel's data is used up
  u8 bank_map[4];    // $4804-$4807 & $8F
  const u8 *rom;     // not owned
  u32 rom_size;
  Sdd1DmaChannel dma_channels[8];
  Sdd1Stream cpu_streams[8];
};

Sdd1 *sdd1_new(const u8 *rom, u32 rom_size);
void sdd1_free(Sdd1 *chip);
void sdd1_reset(Sdd1 *chip);
void sdd1_save_load(Sdd1 *chip, StateStream *s);

u8 sdd1_read_reg(Sdd1 *chip, u16 address);
void sdd1_write(Sdd1 *chip, u16 address, u8 value);

// ROM offset of a 24-bit address in banks $C0-$FF through the bank windows, -1 outside the ROM.
i64 sdd1_mmc_map(Sdd1 *chip, u32 address);
u8 sdd1_mmc_read(Sdd1 *chip, u32 address);
// ROM offset for banks below $C0, -1 where the cartridge has no ROM.
i64 sdd1_lorom_offset(Sdd1 *chip, u8 bank, u16 address);

void sdd1_dma_arm(Sdd1 *chip, int channel, u32 source, u16 count);
bool sdd1_channel_armed(Sdd1 *chip, int channel);
u8 sdd1_decompress_for_dma(Sdd1 *chip, int channel);

void sdd1_dma_mirror_write(Sdd1 *chip, u16 address, u8 value);
bool sdd1_cpu_read(Sdd1 *chip, u32 address, u8 *out);

// Decompresses `count` bytes of the stream whose header byte is at `source` into `out`;
// returns the address where the compressed input stopped.
u32 sdd1_decompress(Sdd1 *chip, u32 source, u32 count, u8 *out);
bool sdd1_debug_enabled();

// Fills the S-DD1 entry of the coprocessor links (done at start-up; tests call it again after
// swapping the links).
extern "C" void sdd1_install_links();
