// The DMA and HDMA controller: the eight channels of $4300-$437F, general DMA run to completion
// inside the MDMAEN write, the HDMA tables walked line by line (live or during the frame replay)
// and the controller's chunk of the machine state image.
#pragma once

#include "runtime/base/types.h"

struct Snes;
struct StateStream;

struct DmaChannel {
  u8 b_addr;
  u16 a_addr;
  u8 a_bank;
  u16 size;         // 0 means 65,536; for indirect HDMA the indirect data address
  u8 ind_bank;
  u16 table_addr;
  u8 rep_count;     // bit 7 = repeat
  u8 reg_xb;
  u8 dma_active;
  u8 hdma_active;
  u8 mode;
  u8 fixed;
  u8 decrement;
  u8 indirect;
  u8 from_b;
  u8 dmap_bit5;
  u8 do_transfer;
  u8 terminated;
  u8 unit_index;
};

struct Dma {
  Snes *snes;
  u8 hdma_pending;   // bit per channel: enabled since the last frame initialisation
  // Without the live table walk the frame is replayed after its end, when A1T may have moved
  // (the CPU or a general DMA on the channel): each channel enabled at the frame's start keeps
  // the table start taken there (`frame_table`, bit in `frame_latched`), handed at the end of
  // the frame's last line to the replay (`replay_table`, `replay_latched`).
  u8 frame_latched;
  u8 replay_latched;
  u16 frame_table[8];
  u16 replay_table[8];
  DmaChannel channels[8];
  u32 wait_count;
  u8 busy;
};

// Who is writing the PPU register in progress: 0 CPU, 1 DMA, 2 HDMA, 3 replay.
extern u8 g_bus_source_tag;

// Called for each channel aimed at $2118/$2119 when general DMA starts. Nothing here sets it.
using DmaVramHook = void (*)(u8 bank, u16 address, u16 vram_address, u16 bytes);
extern DmaVramHook g_dma_vram_hook;

Dma *dma_new(Snes *snes);
void dma_free(Dma *dma);
void dma_reset(Dma *dma);
u8 dma_read_reg(Dma *dma, u16 address);
void dma_write_reg(Dma *dma, u16 address, u8 value);
void dma_enable_channels(Dma *dma, u8 value, bool hdma);
bool dma_step(Dma *dma);
void dma_transfer_byte(Dma *dma, u16 a_addr, u8 a_bank, u8 b_addr, bool from_b, int channel);
// The frame's initialisation from A1T, as the live table walk makes it at line 0; the replay's
// takes the table starts kept for it (see `Dma`) where there are any.
void dma_hdma_init_frame(Dma *dma);
void dma_hdma_init_replay(Dma *dma);
// The frame's start and the end of its last line, without the live table walk (see `Dma`).
void dma_hdma_latch_frame(Dma *dma);
void dma_hdma_frame_drawn(Dma *dma);
void dma_hdma_run_line(Dma *dma);
void dma_hdma_first_transfer(Dma *dma);
void dma_hdma_load_entry(Dma *dma, int channel);
u8 dma_get_hdma_pending(const Dma *dma);
void dma_set_hdma_pending(Dma *dma, u8 mask);
void dma_save_load(Dma *dma, StateStream *s);
bool dma_debug_enabled();
// General DMA a byte at a time, for the machine's walk through time: the lowest channel still
// active (-1 for none), one byte of it (its `dma_active` drops when the count runs out), a
// channel stopped before its end (HDMA took it over), and the controller left idle afterwards.
int dma_general_channel(const Dma *dma);
void dma_general_byte(Dma *dma, int channel);
void dma_general_stop(Dma *dma, int channel);
void dma_general_done(Dma *dma);
// The channels that the next HDMA point uses: all enabled ones at the frame's initialisation,
// at a line step those whose table has not ended (`tables_walked` false: every enabled one,
// since the table walk is not kept live then).
u8 dma_hdma_point_channels(const Dma *dma, bool frame_start, bool tables_walked);
// Byte count of one channel's general DMA (65,536 for a count of 0), for the machine's cost.
u32 dma_channel_bytes(const Dma *dma, int channel);
