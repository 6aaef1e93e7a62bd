// PPU ports, the per-frame capture and its replay, the write trace, the chunk, the auxiliary
// state, the layer mask switch and the fitting of the output geometry.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/platform.h"
#include "runtime/base/env_switch.h"
#include "runtime/base/le_bytes.h"
#include "runtime/base/process.h"
#include "runtime/base/state_stream.h"
#include "snes/dma.h"
#include "support/ppu_scene.h"
#include "support/rom_image.h"
#include "support/snes_machine.h"

namespace {

TEST(PpuPorts, CgramWritesAndReads) {
  PpuScene s;
  s.reg(0x21, 5);
  s.reg(0x22, 0x34);
  s.reg(0x22, 0xFF);
  EXPECT_EQ(s.p->cgram[5], 0xFF34);
  s.reg(0x21, 5);
  EXPECT_EQ(ppu_read(s.p, 0x3B), 0x34);
  EXPECT_EQ(ppu_read(s.p, 0x3B), 0x7F);
  EXPECT_EQ(s.p->cgram_addr, 6);
}

TEST(PpuPorts, VramIncrementModesAndReadLatch) {
  struct Case {
    u8 vmain;
    u16 after_low, after_high;
  } cases[] = {{0x00, 0x101, 0x100}, {0x80, 0x100, 0x101}, {0x01, 0x120, 0x100}, {0x83, 0x100, 0x180}};
  for (const Case &c : cases) {
    PpuScene s;
    s.reg(0x15, c.vmain);
    s.reg(0x16, u8(0x0100));
    s.reg(0x17, u8((0x0100) >> 8));
    s.reg(0x18, 0xAA);
    EXPECT_EQ(s.p->vram_addr, c.after_low) << int(c.vmain);
    s.reg(0x16, u8(0x0100));
    s.reg(0x17, u8((0x0100) >> 8));
    s.reg(0x19, 0xBB);
    EXPECT_EQ(s.p->vram_addr, c.after_high) << int(c.vmain);
  }
  PpuScene s;
  s.p->vram[0x1234] = 0xBEEF;
  s.reg(0x16, u8(0x1234));
    s.reg(0x17, u8((0x1234) >> 8));                         // the latch reloads at once
  EXPECT_EQ(ppu_read(s.p, 0x39), 0xEF);
  EXPECT_EQ(ppu_read(s.p, 0x3A), 0xBE);
}

TEST(PpuPorts, VramAddressTranslation) {
  PpuScene s;
  struct Case {
    u8 mode;
    u16 in, out;
  } cases[] = {{0, 0x1234, 0x1234}, {1, 0x0123, 0x0119}, {2, 0x0041, 0x0008 | 1}, {3, 0x0081, 0x0008 | 1}};
  for (const Case &c : cases) {
    s.reg(0x15, u8(c.mode << 2));
    s.reg(0x16, u8(c.in));
    s.reg(0x17, u8((c.in) >> 8));
    EXPECT_EQ(ppu_vram_remap_address(s.p), c.out) << int(c.mode);
  }
}

TEST(PpuPorts, OamLowAndHighTables) {
  PpuScene s;
  s.reg(0x02, 0x7F);
  s.reg(0x03, 0x00);
  s.reg(0x04, 0x11);
  s.reg(0x04, 0x22);
  EXPECT_EQ(s.p->oam[0x7F], 0x2211);
  s.reg(0x04, 0x33);
  s.reg(0x04, 0x44);                             // word 255 ... then 0 goes on to the high table
  s.reg(0x02, 0xFF);
  s.reg(0x03, 0x00);
  s.reg(0x04, 0x55);
  s.reg(0x04, 0x66);
  EXPECT_TRUE(s.p->oam_high);
  s.reg(0x04, 0x77);
  EXPECT_EQ(s.p->oam_hi[0], 0x77);
  s.reg(0x02, 0x00);
  s.reg(0x03, 0x01);
  EXPECT_EQ(ppu_read(s.p, 0x38), 0x77);
  s.reg(0x02, 0x7F);
  s.reg(0x03, 0x00);
  EXPECT_EQ(ppu_read(s.p, 0x38), 0x11);
  EXPECT_EQ(ppu_read(s.p, 0x38), 0x22);
}

TEST(PpuPorts, ScrollLatchesAndMode7Registers) {
  PpuScene s;
  s.reg(0x0F, 0x12);
  s.reg(0x0F, 0x03);
  EXPECT_EQ(s.p->regs.hofs[1], 0x312);
  s.reg(0x10, 0x34);
  s.reg(0x10, 0x01);
  EXPECT_EQ(s.p->regs.vofs[1], 0x134);
  s.reg(0x0D, 0xCD);
  s.reg(0x0D, 0x1A);
  EXPECT_EQ(s.p->regs.m7hofs, 0x1ACD);
  s.reg16(0x1B, 0xFF00);                         // M7A = -256
  s.reg(0x1C, 0x00);
  s.reg(0x1C, 0x80);                             // M7B high byte -128
  EXPECT_EQ(ppu_read(s.p, 0x34), 0x00);
  EXPECT_EQ(ppu_read(s.p, 0x35), 0x80);
  EXPECT_EQ(ppu_read(s.p, 0x36), 0x00);          // -256 x -128 = 32768
  s.reg(0x32, 0xE5);
  EXPECT_EQ(s.p->regs.coldata, 5 | 5 << 5 | 5 << 10);
  s.reg(0x32, 0x40);
  EXPECT_EQ(s.p->regs.coldata, 5 | 5 << 10);
  s.reg(0x06, 0x31);
  EXPECT_EQ(s.p->mosaic_start, 0);
  s.draw(1);
  EXPECT_EQ(s.p->mosaic_start, 1);
}

TEST(PpuPorts, CountersAndStatus) {
  TestSnes m(make_rom_image(RomSpec{}));
  Ppu *p = m.snes->ppu;
  snes_catchup(m.snes, 1364 * 300 % 357368 + 1000);
  EXPECT_EQ(ppu_read(p, 0x37), 0);
  EXPECT_EQ(ppu_read(p, 0x3C), u8(1000 / 4));
  EXPECT_EQ(ppu_read(p, 0x3C), (1000 / 4) >> 8);
  EXPECT_EQ(ppu_read(p, 0x3D), u8(m.snes->vpos));
  EXPECT_EQ(ppu_read(p, 0x3F) & 0x40, 0x40);
  EXPECT_EQ(ppu_read(p, 0x3F) & 0x40, 0);        // read once
  EXPECT_EQ(ppu_read(p, 0x3F) & 0x10, 0);
  ppu_set_pal(p, true);
  EXPECT_EQ(ppu_read(p, 0x3F) & 0x13, 0x13);
  EXPECT_EQ(ppu_read(p, 0x3E), 0x01);
  EXPECT_EQ(ppu_read(p, 0x00), 0);
}

// A machine whose PPU capture runs, with the frame steps done by hand.
class Capture : public testing::Test {
 protected:
  TestSnes m{make_rom_image(RomSpec{})};
  Ppu *p = m.snes->ppu;
  void at_line(int v) {
    m.snes->vpos = u16(v);
  }
  void write(u8 adr, u8 v) { ppu_write(p, adr, v); }
  // Replays the completed half line by line: TM as each line 1-224 sees it.
  std::vector<u8> replayed_tm() {
    std::vector<u8> seen(225);
    ppu_restore_frame_snapshot(p);
    for (int line = 1; line <= 224; line++) {
      ppu_replay_writes_to_line(p, line - 1);
      seen[size_t(line)] = p->regs.tm;
    }
    ppu_finish_replay(p);
    return seen;
  }
};

TEST_F(Capture, WritesTakeEffectFromTheNextLine) {
  ppu_begin_frame_capture(p);
  at_line(230);
  write(0x2C, 0x01);                             // in vertical blank: in effect for line 1
  at_line(100);
  write(0x2C, 0x02);                             // on line 100: from line 101
  at_line(224);
  ppu_swap_frame_capture(p);
  write(0x2C, 0x04);                             // logged in the new half
  const std::vector<u8> seen = replayed_tm();
  EXPECT_EQ(seen[1], 0x01);
  EXPECT_EQ(seen[100], 0x01);
  EXPECT_EQ(seen[101], 0x02);
  EXPECT_EQ(p->regs.tm, 0x04);                   // the live value is back
}

TEST_F(Capture, OverflowDropsFromTheLogButNotFromTheRegisters) {
  ppu_begin_frame_capture(p);
  at_line(10);
  for (int i = 0; i < 4096; i++) write(0x2D, u8(i));
  EXPECT_EQ(ppu_capture_overflow(), 0);
  write(0x2D, 0x99);
  EXPECT_EQ(ppu_capture_overflow(), 1);
  EXPECT_EQ(p->regs.ts, 0x99);
}

TEST_F(Capture, PortWritesAreNotLoggedAndHdmaenIsTakenOnce) {
  ppu_begin_frame_capture(p);
  at_line(5);
  write(0x21, 0);
  write(0x22, 1);
  write(0x22, 2);
  snes_write_reg(m.snes, 0x420C, 0x03);
  snes_write_reg(m.snes, 0x420C, 0x05);
  at_line(224);
  ppu_swap_frame_capture(p);
  EXPECT_EQ(g_ppu_capture[0].count, 2);
  ppu_restore_frame_snapshot(p);
  ppu_replay_writes_to_line(p, 5);
  u8 v = 0;
  EXPECT_EQ(ppu_take_replayed_hdmaen(&v), 1);
  EXPECT_EQ(v, 0x05);
  EXPECT_EQ(ppu_take_replayed_hdmaen(&v), 0);
  ppu_finish_replay(p);
}

TEST_F(Capture, ReplayKeepsTheOamPortAndTracesAsReplay) {
  ppu_begin_frame_capture(p);
  at_line(20);
  write(0x02, 0x40);
  p->oam_addr = 0x12;
  at_line(224);
  ppu_swap_frame_capture(p);
  ppu_restore_frame_snapshot(p);
  ppu_replay_writes_to_line(p, 30);
  EXPECT_EQ(p->oam_addr, 0x40);
  ppu_finish_replay(p);
  EXPECT_EQ(p->oam_addr, 0x12);
  PpuWriteEvent ev[8];
  int truncated = 1;
  const int n = ppu_write_trace_query(g_frame_counter, ev, 8, &truncated);
  EXPECT_EQ(truncated, 0);
  ASSERT_GE(n, 1);
  EXPECT_EQ(ev[n - 1].source, 3);
}

// A rollback puts back what the running game sees of the ports and the frame whose writes are
// being logged, so the next picture is drawn from the real frame's log, not a hidden one's.
TEST_F(Capture, AuxiliaryStateCarriesThePortsAndTheFrameInProgress) {
  ppu_begin_frame_capture(p);
  at_line(224);
  write(0x2C, 0x01);
  ppu_swap_frame_capture(p);                     // the real frame ends
  at_line(230);
  write(0x2C, 0x02);                             // logged in the new half, for line 1
  write(0x15, 0x80);
  write(0x16, 0x34);
  write(0x17, 0x12);                             // VRAM address, not in the chunk
  write(0x21, 7);
  write(0x22, 0x55);                             // CGRAM half written
  write(0x0D, 0x99);                             // scroll latch
  std::vector<u8> aux(kPpuAuxBytes);
  ppu_export_aux_state(p, aux.data());

  // A hidden frame: new writes, a swap, other ports.
  write(0x2C, 0x08);
  write(0x16, 0);
  write(0x22, 0x66);
  write(0x0D, 0x11);
  at_line(224);
  ppu_swap_frame_capture(p);
  write(0x2C, 0x10);

  ppu_import_aux_state(p, aux.data());
  EXPECT_EQ(p->vram_addr, 0x1234);
  EXPECT_TRUE(p->vram_inc_high);
  EXPECT_TRUE(p->cgram_flip);
  EXPECT_EQ(p->cgram_low, 0x55);
  EXPECT_EQ(p->cgram_addr, 7);
  EXPECT_EQ(p->scroll_latch, 0x99);
  // The real frame after the rollback goes on logging into the half it started.
  at_line(50);
  write(0x2C, 0x04);
  at_line(224);
  ppu_swap_frame_capture(p);
  const std::vector<u8> seen = replayed_tm();
  EXPECT_EQ(seen[1], 0x02);
  EXPECT_EQ(seen[50], 0x02);
  EXPECT_EQ(seen[51], 0x04);
}

// The frame in progress from a save state starts the next picture: its registers hold only what
// the ports can write, as those of the "PPU0" chunk do.
TEST_F(Capture, AuxiliaryStateRegistersKeepTheirPortWidths) {
  ppu_begin_frame_capture(p);
  at_line(224);
  ppu_swap_frame_capture(p);
  std::vector<u8> aux(kPpuAuxBytes);
  ppu_export_aux_state(p, aux.data());
  u8 *regs = aux.data() + 36;  // the snapshot the frame in progress started from
  le_put16(regs + offsetof(PpuRegs, hofs) + 2, 0xFFFF);
  le_put16(regs + offsetof(PpuRegs, vofs), 0xFC01);
  le_put16(regs + offsetof(PpuRegs, m7x), 0xFFFF);
  le_put16(regs + offsetof(PpuRegs, m7vofs), 0xE000);
  le_put16(regs + offsetof(PpuRegs, coldata), 0xFFFF);
  le_put32(regs + offsetof(PpuRegs, wsel), 0xFFFFFFFFu);
  regs[offsetof(PpuRegs, tm)] = 0x13;
  ppu_import_aux_state(p, aux.data());
  at_line(224);
  ppu_swap_frame_capture(p);
  ppu_restore_frame_snapshot(p);
  EXPECT_EQ(p->regs.hofs[1], 0x3FF);
  EXPECT_EQ(p->regs.vofs[0], 0x001);
  EXPECT_EQ(p->regs.m7x, 0x1FFF);
  EXPECT_EQ(p->regs.m7vofs, 0);
  EXPECT_EQ(p->regs.coldata, 0x7FFF);
  EXPECT_EQ(p->regs.wsel, 0xFFFFFFu);
  EXPECT_EQ(p->regs.tm, 0x13) << "the rest as it came";
  ppu_finish_replay(p);
}

TEST(PpuTrace, QueryMatchesFrameAndLine) {
  ppu_reset_globals_for_tests();
  Ppu *p = ppu_new();
  const u32 saved = g_frame_counter;
  g_frame_counter = 0;
  ppu_write(p, 0x2C, 1);                          // frame 0 before any line: line 0
  ppu_run_line(p, 229);                           // a rendered line 229 of frame 0
  ppu_write(p, 0x2C, 2);                          // line 230 of frame 0
  g_frame_counter = 1;
  ppu_run_line(p, 4);
  ppu_write(p, 0x2C, 3);                          // line 5 of frame 1
  PpuWriteEvent ev[8];
  EXPECT_EQ(ppu_write_trace_query(0, ev, 8, nullptr), 1);
  EXPECT_EQ(ev[0].value, 1);
  ASSERT_EQ(ppu_write_trace_query(1, ev, 8, nullptr), 2);
  EXPECT_EQ(ev[0].value, 2);
  EXPECT_EQ(ev[0].line, -1);
  EXPECT_EQ(ev[1].line, 5);
  g_frame_counter = saved;
  ppu_free(p);
  ppu_reset_globals_for_tests();
}

TEST(PpuState, ChunkRoundTripAndAuxiliaryState) {
  PpuScene a, b;
  a.reg(0x2C, 0x17);
  a.p->vram[0x7FFF] = 0x1234;
  a.p->cgram[3] = 0x7FFF;
  a.p->oam_hi[31] = 0x55;
  std::vector<u8> buf(8 + kPpuChunkPayload);
  StateStream w = state_stream_open_mem(buf.data(), buf.size(), true);
  ppu_save_load(a.p, &w);
  EXPECT_FALSE(w.failed);
  EXPECT_EQ(memcmp(buf.data(), "PPU0\x60\x04\x01\x00", 8), 0);
  StateStream r = state_stream_open_mem(buf.data(), buf.size(), false);
  ppu_save_load(b.p, &r);
  EXPECT_EQ(b.p->regs.tm, 0x17);
  EXPECT_EQ(b.p->vram[0x7FFF], 0x1234);
  EXPECT_EQ(b.p->cgram[3], 0x7FFF);
  EXPECT_EQ(b.p->oam_hi[31], 0x55);
  a.p->oam_addr = 9;
  a.p->oam_high = true;
  std::vector<u8> aux(kPpuAuxBytes, 0xEE);
  ppu_export_aux_state(a.p, aux.data());
  EXPECT_EQ(aux[0], 9);
  EXPECT_EQ(aux[1], 1);
  EXPECT_EQ(aux[919], 0);
  aux[1] = 7;
  ppu_import_aux_state(b.p, aux.data());
  EXPECT_EQ(b.p->oam_addr, 9);
  EXPECT_TRUE(b.p->oam_high);
  ppu_import_aux_state(nullptr, aux.data());
  ppu_export_aux_state(a.p, nullptr);
}

TEST(PpuOutput, ResetKeepsTheBindingAndDropsTheSideColumns) {
  PpuScene s(64, kPpuFlagFast);
  s.p->pal = true;
  ppu_reset(s.p);
  EXPECT_EQ(s.p->output, s.out.data());
  EXPECT_EQ(s.p->flags, kPpuFlagFast);
  EXPECT_TRUE(s.p->pal);
  EXPECT_EQ(s.p->extent, 0);
  EXPECT_EQ(s.p->vram_inc, 1);
  ppu_set_extra_side_columns(s.p, 300);
  EXPECT_EQ(s.p->extra_left, 272 > 64 ? 64 : 272);  // fitted into the 384-pixel rows
}

TEST(PpuOutput, GeometryIsReducedToFitTheBuffer) {
  ppu_reset_globals_for_tests();
  Ppu *p = ppu_new();
  std::vector<u32> buf(size_t(300) * 10, 0xAAAAAAAA);
  ppu_set_output(p, buf.data(), 300 * 4, 0, 10);
  testing::internal::CaptureStderr();
  ppu_set_extra_side_columns(p, 100);
  ppu_set_extra_side_columns(p, 100);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(p->extent, 22);
  EXPECT_EQ(p->extra_left, 22);
  EXPECT_NE(err.find("[ppu]"), std::string::npos);
  EXPECT_EQ(err.find("[ppu]"), err.rfind("[ppu]"));   // one line
  p->regs.inidisp = 0x0F;
  for (int line = 0; line <= 224; line++) ppu_run_line(p, line);  // rows past the tenth are not written
  EXPECT_EQ(buf[size_t(9) * 300 + 299], 0u);
  ppu_set_extra_extent(p, 64);
  EXPECT_EQ(p->extent, 22);
  EXPECT_EQ(p->extra_left, 0);
  ppu_free(p);
  ppu_reset_globals_for_tests();
}

TEST(PpuOutput, LayerMaskSwitch) {
  struct Case {
    const char *value;
    u8 mask;
  } cases[] = {{"0x10", 0x10}, {"", 0xFF}, {"3", 3}, {"010", 8}};
  for (const Case &c : cases) {
    plat_setenv("DROVANE_LAYER_MASK", c.value);
    env_switches_reset_for_tests();
    ppu_reset_globals_for_tests();
    ppu_set_output(nullptr, nullptr, 0, 0);
    EXPECT_EQ(g_layer_mask, c.mask) << c.value;
  }
  plat_setenv("DROVANE_LAYER_MASK", nullptr);
  env_switches_reset_for_tests();
  ppu_reset_globals_for_tests();
}

}  // namespace
