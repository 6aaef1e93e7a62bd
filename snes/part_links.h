// The tables through which the machine, the bus and the cartridge reach the parts that attach
// to them: the PPU, the DMA controller and the cartridge coprocessors. Each part
// fills its table when it is built into the program; an empty table (or an empty entry) makes
// the machine behave as if the part were absent: its registers read open bus (or 0 where the
// machine defines a value) and writes to them are dropped.
#pragma once

#include "runtime/base/types.h"

struct Snes;
struct Apu;
struct Ppu;
struct Dma;
struct Cart;
struct StateStream;

// The PPU. Register numbers are the low byte of $2100-$213F.
struct PpuLink {
  Ppu *(*create)();
  void (*destroy)(Ppu *ppu);
  void (*reset)(Ppu *ppu);
  void (*capture_reset)(Ppu *ppu);
  u8 (*read)(Ppu *ppu, u8 reg, u8 open_bus);
  void (*write)(Ppu *ppu, u8 reg, u8 value);
  void (*latch_hv)(Ppu *ppu);                     // WRIO bit 7 falling edge, as a $2137 read
  void (*frame_swap)(Ppu *ppu);                   // the end of line 224
  void (*set_pal)(Ppu *ppu, bool pal);
  void (*log_hdmaen)(Ppu *ppu, u8 value, u16 line);
  void (*vram_write_word)(Ppu *ppu, u16 value);   // the 16-bit $2118 path
  // The frame's capture and its replay into the picture.
  void (*vblank_oam_reload)(Ppu *ppu);
  void (*begin_frame_capture)(Ppu *ppu);
  void (*restore_frame_snapshot)(Ppu *ppu);
  void (*replay_writes_to_line)(Ppu *ppu, int line);
  bool (*take_replayed_hdmaen)(Ppu *ppu, u8 *value);
  void (*run_line)(Ppu *ppu, int line);           // line 0 is the frame-start step
  void (*finish_replay)(Ppu *ppu);
};

// One general-DMA channel as the register trace shows it.
struct DmaChannelView {
  u8 b_addr;
  u8 a_bank;
  u16 a_addr;
  u16 size;   // 0 means 65,536
};

// The DMA and HDMA controller.
struct DmaLink {
  Dma *(*create)(Snes *snes);
  void (*destroy)(Dma *dma);
  void (*reset)(Dma *dma);
  u8 (*read)(Dma *dma, u16 address, u8 open_bus);  // $4300-$437F
  void (*write)(Dma *dma, u16 address, u8 value);
  void (*channel)(Dma *dma, int ch, DmaChannelView *out);
  void (*start_general)(Dma *dma, u8 mask);        // MDMAEN: enable the channels
  bool (*step)(Dma *dma);                          // one step; false when nothing is active
  void (*set_hdma_enables)(Dma *dma, u8 mask);
  void (*hdma_line)(Dma *dma);                     // the HDMA point of lines 0-224
  void (*hdma_frame_init)(Dma *dma);               // line 0
  void (*hdma_first_transfer)(Dma *dma);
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
  bool (*irq_to_cpu)(void *chip);                        // the chip holds the CPU's IRQ line
};

extern PpuLink g_ppu_link;
extern DmaLink g_dma_link;
// Indexed by cartridge type (3 SuperFX, 4 CX4, 5 and 6 DSP-1, 7 SA-1, 8 S-DD1).
extern CoprocLink g_coproc_links[9];
