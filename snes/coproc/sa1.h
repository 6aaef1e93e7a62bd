// The SA-1 coprocessor: its own 65816 at half the master clock, 2 KiB of I-RAM, the save RAM as
// BW-RAM (with the packed-pixel bitmap view), the super MMC bank mapper, DMA with both character
// conversions, the arithmetic unit, the variable-length bit reader and the H/V timer.
#pragma once

#include "runtime/base/cpu65.h"
#include "runtime/base/types.h"

struct Cart;
struct StateStream;

struct Sa1Regs {
  u8 irq_req, rdyb, resb, nmi_req, cmsg;           // CCNT
  u8 sie_irq, sie_chdma;                           // SIE
  u16 crv, cnv, civ;
  u8 scnt7, siv_sel, snv_sel, smsg;                // SCNT
  u8 cie_irq, cie_timer, cie_dma, cie_nmi;         // CIE
  u16 snv, siv;
  u8 tmc_linear, tmc_v, tmc_h;
  u16 hcnt, vcnt;
  u8 block_own[4], block_bank[4];                  // CXB..FXB
  u8 bmaps, bmap_bitmap, bmap;
  u8 sbwe, cbwe, bwpa, siwp, ciwp;
  u8 dma_enable, dma_priority, dma_char, dma_type1, dma_dest, dma_src;  // DCNT
  u8 cdma_end, cdma_tiles, cdma_depth;             // CDMA
  u32 sda, dda;
  u16 dtc;
  u8 bbf;
  u8 brf[16];
  u8 mcnt_sum, mcnt_div;
  i16 ma, mb;
  u64 mr;
  u8 of;
  u8 vbd_auto, vbd_bits, vbit;
  u32 vda;
  u8 f_sa1_irq, f_chdma_irq, f_scpu_irq, f_timer, f_dma_end, f_scpu_nmi;
  u16 hcr, vcr;
  // Kept in the block's spare bytes: how far the SA-1 had run past the CPU when saved, and the
  // NMI input's level (the NMI is taken on its rising edge).
  u32 lead;
  u8 nmi_line;
};

struct Sa1 {
  Cart *cart;  // the clock the chip follows; may be null (tests)
  u8 *rom;
  u32 rom_size;
  u8 *bwram;
  u32 bwram_size;
  u8 iram[2048];
  Cpu65 *core;
  Sa1Regs r;
  u64 time;
  u64 steps;
  u32 hcount;
  u16 vcount;
  u8 brf_row;
  u8 conv1_active;
  u8 bus;
  u8 irq_kind;
  u32 wait;
  u32 scpu_address;
  // How far the chip stood ahead of the CPU when its image was made; the rebase after a load
  // keeps it (0 after a reset).
  u32 image_lead;
};

constexpr u32 kSa1RegBlockBytes = 128;

Sa1 *sa1_new(const u8 *rom, u32 rom_size, u8 *bwram, u32 bwram_size);
void sa1_free(Sa1 *sa1);
// The power-on state; the chip's clock starts at the CPU's time.
void sa1_reset(Sa1 *sa1);
void sa1_run(Sa1 *sa1, u64 time);
void sa1_set_scpu_address(Sa1 *sa1, u32 address);
bool sa1_irq_pending(const Sa1 *sa1);
u8 sa1_read(Sa1 *sa1, u8 bank, u16 offset, u8 open_bus);
void sa1_write(Sa1 *sa1, u8 bank, u16 offset, u8 value);
u8 *sa1_host_pointer(Sa1 *sa1, u8 bank, u16 offset);
void sa1_serialize(Sa1 *sa1, StateStream *s);
u8 sa1_cpu_read(void *sa1, u32 address);
void sa1_cpu_write(void *sa1, u32 address, u8 value);

// The register block in its saved layout, and back (values masked to their fields).
void sa1_pack_regs(const Sa1Regs *r, u8 *block);
void sa1_unpack_regs(Sa1Regs *r, const u8 *block);

// Fills the SA-1's entry of g_coproc_links; runs by itself when the chip is linked in.
void sa1_install_link();

// What the SA-1 reports to the coverage capture, a floor up; the capture fills it in.
struct Sa1CoverageLink {
  bool (*capture_on)();
  void (*add_cost_sample)(u8 processor, u32 pc24, u32 mx, u8 e, u32 cycles);
};
extern Sa1CoverageLink g_sa1_coverage_link;
