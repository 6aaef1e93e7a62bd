// General DMA and HDMA against the real machine-side bus and PPU, the register file, and the
// controller's chunk in both layouts.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "runtime/base/state_stream.h"
#include "snes/dma.h"
#include "snes/ppu.h"
#include "support/rom_image.h"
#include "support/snes_machine.h"

namespace {

class DmaTest : public testing::Test {
 protected:
  TestSnes m{make_rom_image(RomSpec{})};
  Snes *s = m.snes;
  Dma *d = s->dma;
  Ppu *p = s->ppu;
  void SetUp() override { snes_set_dma_cost_hook([](Snes *, u64) {}); }
  // Channel ch: DMAP, B address, A bus source, count.
  void channel(int ch, u8 dmap, u8 b, u32 src, u16 size) {
    const u16 base = u16(0x4300 | ch << 4);
    const u8 v[7] = {dmap, b, u8(src), u8(src >> 8), u8(src >> 16), u8(size), u8(size >> 8)};
    for (int i = 0; i < 7; i++) snes_write(s, u32(base + i), v[i]);
  }
};

TEST_F(DmaTest, GeneralTransfersByMode) {
  for (int i = 0; i < 8; i++) g_ram[0x100 + i] = u8(0x10 + i);
  snes_write(s, 0x002115, 0x80);
  snes_write(s, 0x002116, 0x00);
  snes_write(s, 0x002117, 0x20);
  channel(0, 0x01, 0x18, 0x7E0100, 8);            // mode 1: $2118, $2119 in turn
  snes_write_reg(s, 0x420B, 0x01);
  EXPECT_EQ(p->vram[0x2000], 0x1110);
  EXPECT_EQ(p->vram[0x2003], 0x1716);
  EXPECT_EQ(d->channels[0].size, 0);
  snes_write(s, 0x002121, 0x00);
  channel(1, 0x08, 0x22, 0x7E0100, 4);            // fixed: the same byte each time
  snes_write_reg(s, 0x420B, 0x02);
  EXPECT_EQ(p->cgram[0], 0x1010);
  EXPECT_EQ(p->cgram[1], 0x1010);
  channel(2, 0x80, 0x80, 0x7E0200, 3);            // B to A: WRAM port into WRAM
  s->wram_port = 0x100;
  snes_write_reg(s, 0x420B, 0x04);
  EXPECT_EQ(g_ram[0x200], 0x10);
  EXPECT_EQ(g_ram[0x202], 0x12);
}

TEST_F(DmaTest, CountZeroMovesSixtyFourKilobytesAndChannelsRunInOrder) {
  s->wram_port = 0;
  channel(0, 0x08, 0x80, 0x7F0000, 0);            // fixed source into the WRAM port
  g_ram[0x10000] = 0xAB;
  snes_write_reg(s, 0x420B, 0x01);
  EXPECT_EQ(s->wram_port, 0x10000u);
  EXPECT_EQ(g_ram[0xFFFF], 0xAB);
  // Channel 0 ends before channel 1 starts, whatever their order of arming.
  s->wram_port = 0x300;
  g_ram[0x10] = 1;
  g_ram[0x20] = 2;
  channel(1, 0x08, 0x80, 0x7E0020, 2);
  channel(0, 0x08, 0x80, 0x7E0010, 2);
  snes_write_reg(s, 0x420B, 0x03);
  EXPECT_EQ(g_ram[0x300], 1);
  EXPECT_EQ(g_ram[0x301], 1);
  EXPECT_EQ(g_ram[0x302], 2);
}

TEST_F(DmaTest, RegistersReadBack) {
  snes_write(s, 0x004350, 0xFF);
  EXPECT_EQ(snes_read(s, 0x004350), 0xFF);
  snes_write(s, 0x004350, 0x42);
  EXPECT_EQ(snes_read(s, 0x004350), 0x42);
  snes_write(s, 0x00435B, 0x5A);
  EXPECT_EQ(snes_read(s, 0x00435F), 0x5A);
  EXPECT_EQ(snes_read(s, 0x00435C), 0);
  dma_reset(d);
  EXPECT_EQ(snes_read(s, 0x004350), 0xFF);
}

TEST_F(DmaTest, HdmaTablesLineByLine) {
  // Direct, mode 0 to COLDATA... entries: 3 lines (no repeat) of $21, 2 lines repeating $22 $23, end.
  const u8 table[] = {0x03, 0x21, 0x82, 0x22, 0x23, 0x00};
  memcpy(&g_ram[0x400], table, sizeof table);
  channel(0, 0x00, 0x32, 0x7E0400, 0);
  dma_enable_channels(d, 0x01, true);
  dma_hdma_init_frame(d);
  std::vector<u16> seen;
  for (int line = 0; line < 7; line++) {
    p->regs.coldata = 0;
    dma_hdma_run_line(d);
    seen.push_back(p->regs.coldata);
  }
  EXPECT_EQ(seen, (std::vector<u16>{1, 0, 0, 2, 3, 0, 0}));
  EXPECT_TRUE(d->channels[0].terminated);
  // The first transfer is line 0's step: it counts as the entry's first line.
  dma_hdma_init_frame(d);
  p->regs.coldata = 0;
  dma_hdma_first_transfer(d);
  EXPECT_EQ(p->regs.coldata, 1);
  EXPECT_EQ(d->channels[0].rep_count, 2);
  EXPECT_EQ(d->channels[0].table_addr, 0x0402);
}

TEST_F(DmaTest, HdmaIndirectAndEnabledInMidFrame) {
  const u8 table[] = {0x01, 0x00, 0x05, 0x00};   // one line from $7E:0500
  memcpy(&g_ram[0x400], table, sizeof table);
  g_ram[0x500] = 0x3F;
  g_ram[0x501] = 0x5E;
  channel(3, 0x41, 0x2C, 0x7E0400, 0);           // indirect, mode 1: TM, TS
  snes_write(s, 0x004337, 0x7E);                 // indirect bank
  dma_hdma_init_frame(d);
  dma_enable_channels(d, 0x08, true);            // after the frame began: pending
  dma_hdma_run_line(d);                          // spends its first step loading
  EXPECT_EQ(p->regs.tm, 0);
  dma_hdma_run_line(d);
  EXPECT_EQ(p->regs.tm, 0x3F);
  EXPECT_EQ(p->regs.ts, 0x5E);
  dma_enable_channels(d, 0x00, true);
  EXPECT_EQ(dma_get_hdma_pending(d), 0);
}

// The table starts kept for a frame's replay belong to the replay: the live frame start takes
// each table from A1T, as the console does, and the replay's from the start kept for it.
TEST_F(DmaTest, KeptTableStartsAreTheReplaysAlone) {
  const u8 live_table[] = {0x01, 0x21, 0x00}, kept_table[] = {0x01, 0x22, 0x00};
  memcpy(&g_ram[0x400], live_table, sizeof live_table);
  memcpy(&g_ram[0x500], kept_table, sizeof kept_table);
  struct Case {
    const char *what;
    bool replay;
    u16 coldata;
  } cases[] = {{"live frame start", false, 1}, {"replay", true, 2}};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    channel(0, 0x00, 0x32, 0x7E0400, 0);         // COLDATA from the table at A1T
    dma_enable_channels(d, 0x00, true);
    dma_enable_channels(d, 0x01, true);
    d->replay_latched = 0x01;
    d->replay_table[0] = 0x0500;
    p->regs.coldata = 0;
    if (k.replay) {
      dma_hdma_init_replay(d);
      dma_hdma_first_transfer(d);
    } else {
      // The machine's own walk: from the last line into line 0's start and its HDMA point.
      snes_set_render_enabled(s, true);
      s->vpos = kSnesFrameLines - 1;
      s->hpos = 0;
      snes_run_cycles(s, kSnesLineCycles + kSnesHdmaDot);
      ASSERT_EQ(s->vpos, 0);
    }
    EXPECT_EQ(p->regs.coldata, k.coldata);
  }
}

// A state image may hold any byte where the controller saved a flag: loaded, each is 0 or 1,
// so DMAP reads back as the bits it was made of and the steps see plain flags.
TEST_F(DmaTest, FlagBytesFromAnImageAreNormalised) {
  channel(4, 0x00, 0x21, 0x7E0400, 16);
  std::vector<u8> buf(222);
  StateStream w = state_stream_open_mem(buf.data(), buf.size(), true);
  dma_save_load(d, &w);
  struct Flag {
    int offset;
    u8 DmaChannel::*field;
  } flags[] = {{14, &DmaChannel::dma_active}, {15, &DmaChannel::hdma_active}, {17, &DmaChannel::fixed},
               {18, &DmaChannel::decrement},  {19, &DmaChannel::indirect},    {20, &DmaChannel::from_b},
               {21, &DmaChannel::dmap_bit5},  {22, &DmaChannel::do_transfer}, {23, &DmaChannel::terminated}};
  for (u8 stored : {u8(0x02), u8(0x80), u8(0xFF)}) {
    for (const Flag &f : flags) buf[4 * 26 + f.offset] = stored;
    StateStream r = state_stream_open_mem(buf.data(), buf.size(), false);
    dma_save_load(d, &r);
    const DmaChannel &c = d->channels[4];
    for (const Flag &f : flags) EXPECT_EQ(c.*f.field, 1) << "offset " << f.offset << " byte " << int(stored);
    EXPECT_EQ(snes_read(s, 0x004340), 0xF8) << int(stored);  // every flag bit of DMAP, mode 0
  }
}

// General DMA takes 8 master cycles a byte after 12 for the start and 8 for the channel, and
// the line's HDMA point (dot 1024) falls between its bytes: started at dot 0, 126 bytes start
// before the point (the last at dot 1020) and the rest after it.
TEST_F(DmaTest, HdmaPointRunsBetweenTheBytesOfAGeneralDma) {
  u64 charged = 0;
  static u64 *s_sum;
  s_sum = &charged;
  snes_set_dma_cost_hook([](Snes *, u64 c) { *s_sum += c; });
  s->vpos = 10;
  s->hpos = 0;
  for (int i = 0; i < 300; i++) g_ram[0x2000 + i] = u8(i + 1);
  // HDMA channel 1: one line writing $40 to WMADDL, which moves the WRAM port under the DMA.
  g_ram[0x600] = 0x01;
  g_ram[0x601] = 0x40;
  g_ram[0x602] = 0x00;
  channel(1, 0x00, 0x81, 0x7E0600, 0);
  dma_enable_channels(d, 0x02, true);
  dma_hdma_init_frame(d);
  s->wram_port = 0x1000;
  channel(0, 0x00, 0x80, 0x7E2000, 150);
  snes_write_reg(s, 0x420B, 0x01);
  EXPECT_EQ(g_ram[0x107D], 126);  // the last byte before the point
  EXPECT_EQ(g_ram[0x107E], 0);
  EXPECT_EQ(g_ram[0x1040], 127);  // the first after it, where HDMA moved the port
  EXPECT_EQ(s->wram_port, 0x1040u + 24);
  EXPECT_EQ(charged, 12u + 8 + 8 * 150);
  EXPECT_EQ(s->vpos, 10);
  EXPECT_EQ(s->hpos, 12 + 8 + 8 * 150);
  EXPECT_EQ(d->busy, 0);
  EXPECT_EQ(d->wait_count, 0u);
}

// A channel that HDMA uses ends its general DMA at the HDMA point, whether it is moving bytes
// or still waits behind a lower channel; the time it did not use is not charged. Without the
// live table walk (the frame runner's mode) every enabled channel counts, even one whose table
// has ended; with it, an ended table leaves the channel alone until the frame's start.
TEST_F(DmaTest, HdmaEndsTheGeneralDmaOfItsChannel) {
  struct Case {
    const char *what;
    bool live;        // live HDMA table walk
    u16 line, dot;    // where the transfer starts
    u8 table_end;     // the HDMA table has ended (terminated) before the transfer
    u32 ch1_first;    // channel 0's bytes before channel 1 (0: channel 1 alone)
    u32 ch1_moved;    // channel 1's bytes moved
  };
  const Case cases[] = {
      {"alone, live", true, 10, 0, 0, 0, 126},
      {"alone, replayed", false, 10, 0, 0, 0, 126},
      {"waiting behind channel 0", false, 10, 0, 0, 200, 0},
      {"ended table, live: to the frame's start", true, 260, 0, 1, 0, (2 * 1364 - 20) / 8 + 1},
      {"ended table, replayed", false, 224, 0, 1, 0, 126},
      {"in vblank: to the frame's start", false, 250, 4, 0, 0, (12 * 1364 - 4 - 20 + 7) / 8},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    u64 charged = 0;
    static u64 *s_sum;
    s_sum = &charged;
    snes_set_dma_cost_hook([](Snes *, u64 c) { *s_sum += c; });
    snes_set_render_enabled(s, k.live);
    s->vpos = k.line;
    s->hpos = k.dot;
    // Channel 1 is an HDMA channel (a table that ends at once when asked) and takes part in
    // the general DMA with a count of 4,000 bytes into the WRAM port.
    g_ram[0x600] = k.table_end ? 0x00 : 0x7F;
    g_ram[0x601] = 0x00;
    channel(1, 0x08, 0xFF, 0x7E0600, 4000);
    dma_enable_channels(d, 0x00, true);
    dma_enable_channels(d, 0x02, true);
    dma_hdma_init_frame(d);
    channel(0, 0x08, 0xFF, 0x7E0600, u16(k.ch1_first));
    snes_write_reg(s, 0x420B, k.ch1_first ? 0x03 : 0x02);
    // The source is fixed: the count says how far the channel got.
    EXPECT_EQ(4000u - d->channels[1].size, k.ch1_moved);
    EXPECT_EQ(d->channels[1].dma_active, 0);
    EXPECT_EQ(d->channels[1].unit_index, 0);
    EXPECT_EQ(d->channels[1].a_addr, 0x0600);
    // A channel stopped while it waits never starts: no channel overhead for it.
    const u64 used = k.ch1_first ? 8 + 8 * u64(k.ch1_first) : 8 + 8 * u64(k.ch1_moved);
    EXPECT_EQ(charged, 12 + used);
  }
  snes_set_render_enabled(s, true);
}

TEST_F(DmaTest, ChunkLayouts) {
  channel(4, 0x43, 0x21, 0x123456, 0x789A);
  std::vector<u8> buf(222 + 8);
  StateStream w = state_stream_open_mem(buf.data(), buf.size(), true);
  d->wait_count = 0x01020304;
  d->frame_latched = 0x11;
  d->replay_latched = 0x10;
  d->frame_table[4] = 0xBEEF;
  d->replay_table[4] = 0xCAFE;
  dma_save_load(d, &w);
  EXPECT_EQ(w.position, 222u);
  EXPECT_EQ(buf[4 * 26 + 2], 0x56);
  EXPECT_EQ(buf[210], 0x04);
  dma_reset(d);
  StateStream r = state_stream_open_mem(buf.data(), 222, false);
  dma_save_load(d, &r);
  EXPECT_EQ(d->channels[4].a_addr, 0x3456);
  EXPECT_EQ(d->channels[4].indirect, 1);
  EXPECT_EQ(d->wait_count, 0x01020304u);
  // The table starts kept for the frame's replay come back, without disturbing the channel.
  EXPECT_EQ(d->frame_latched, 0x11);
  EXPECT_EQ(d->replay_latched, 0x10);
  EXPECT_EQ(d->frame_table[4], 0xBEEF);
  EXPECT_EQ(d->replay_table[4], 0xCAFE);
  EXPECT_EQ(d->channels[4].size, 0x789A);
  EXPECT_EQ(d->channels[4].table_addr, 0xFFFF);
  // The older 216-byte layout, recognised by the PPU chunk behind it.
  std::vector<u8> old(216 + 8, 0);
  memcpy(old.data(), buf.data(), 208);
  old[208] = 9;
  old[212] = 1;
  memcpy(&old[216], "PPU0\x60\x04\x01\x00", 8);
  dma_reset(d);
  StateStream o = state_stream_open_mem(old.data(), old.size(), false);
  dma_save_load(d, &o);
  EXPECT_EQ(o.position, 216u);
  EXPECT_EQ(d->wait_count, 9u);
  EXPECT_EQ(d->busy, 1);
  EXPECT_EQ(d->channels[4].b_addr, 0x21);
  EXPECT_EQ(d->replay_latched, 0);  // none kept then: the replay starts from A1T
}

}  // namespace
