// The fast renderer against the reference renderer on a game's own frames: a public homebrew
// game run from power-on through its menus (mode 1 and mode 3 screens with sprites and colour
// math) into its mode-7 play screen under HDMA, each sampled frame replayed by both renderers at
// the console's width and widened. The two pictures and what the game can read back of the
// replay (the sprite flags, the field) must agree. Colours written while a frame is drawn
// show from the line after the write in both renderers, the rectangular sprite sizes keep
// their full height, and an HDMA table start written while a frame is drawn waits for the next
// frame's start.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "runtime/base/state_stream.h"
#include "snes/dma.h"
#include "snes/ppu.h"
#include "snes/ppu_wide.h"
#include "snes/snes.h"
#include "support/bridge_machine.h"
#include "support/test_files.h"

namespace {

constexpr u32 kPadStart = 1u << 3;

struct Replayed {
  std::vector<u32> pixels;
  bool time_over, range_over, field;
};

// Replays the frame just run with `flags` at 256 + 2 * side pixels a row, the PPU's readable
// flags put back as they were before, so both renderers start from the same state.
Replayed replay(Ppu *p, u32 flags, int side) {
  const bool time_over = p->time_over, range_over = p->range_over, field = p->interlace_field;
  Replayed r;
  r.pixels.assign(size_t(256 + 2 * side) * 224, 0xDEADBEEF);
  ppu_set_output(p, r.pixels.data(), (256 + 2 * side) * 4, flags, 224);
  ppu_set_extra_side_columns(p, side);
  interp_render_frame();
  r.time_over = p->time_over;
  r.range_over = p->range_over;
  r.field = p->interlace_field;
  p->time_over = time_over;
  p->range_over = range_over;
  p->interlace_field = field;
  ppu_set_extra_side_columns(p, 0);
  ppu_set_output(p, nullptr, 0, 0, 224);
  return r;
}

TEST(RenderFrames, FastMatchesTheReferenceOnAGamesFrames) {
  namespace fs = std::filesystem;
  const std::string root = test_public_roms();
  const std::string path = root + "/Games/MonsterFarmJump/MonsterFarmJump.sfc";
  if (!fs::exists(path)) GTEST_SKIP() << "no test ROM at " << path;
  BridgeMachine m(test_read_file(path));
  ASSERT_NE(m.snes(), nullptr);
  Ppu *p = m.snes()->ppu;
  int modes_seen = 0, compared = 0;
  testing::internal::CaptureStderr();
  for (int frame = 0; frame <= 1300; frame++) {
    // Start held for 30 frames of every 60 walks through the menus into the play screen.
    snes_run_frame((frame / 30) % 2 ? kPadStart : 0);
    if (frame < 200 || frame % 25 != 0) continue;
    modes_seen |= 1 << (p->regs.bgmode & 7);
    for (int side : {0, 48}) {
      const Replayed ref = replay(p, 0, side);
      const Replayed fast = replay(p, kPpuFlagFast, side);
      size_t diff = 0, first = 0;
      for (size_t i = 0; i < ref.pixels.size(); i++) {
        if (ref.pixels[i] != fast.pixels[i] && diff++ == 0) first = i;
      }
      EXPECT_EQ(diff, 0u) << "frame " << frame << " side " << side << " first row " << first / (256 + 2 * side)
                          << " column " << int(first % (256 + 2 * side)) - side;
      EXPECT_EQ(ref.time_over, fast.time_over) << "frame " << frame;
      EXPECT_EQ(ref.range_over, fast.range_over) << "frame " << frame;
      EXPECT_EQ(ref.field, fast.field) << "frame " << frame;
      compared++;
    }
  }
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(compared, 2 * 45);
  // The walk reached the play screen (mode 7) by way of the character select (mode 3).
  EXPECT_TRUE(modes_seen >> 7 & 1) << std::hex << modes_seen;
  EXPECT_TRUE(modes_seen >> 3 & 1) << std::hex << modes_seen;
}

// The fixture's backdrop is red from the vertical blank, blue from the CPU's write at line 100
// and green from a DMA at line 150, both in the middle of the line's pixels.
TEST(RenderFrames, ColoursWrittenWhileDrawingShowFromTheNextLine) {
  BridgeMachine m(BridgeMachine::rom("ppu_colour_split"));
  ASSERT_NE(m.snes(), nullptr);
  Ppu *p = m.snes()->ppu;
  m.frames(4);
  constexpr u32 kRed = 0xFF0000, kBlue = 0x0000FF, kGreen = 0x00FF00;
  struct Row {
    int row;
    u32 rgb;
  };
  const Row rows[] = {{0, kRed}, {99, kRed}, {100, kBlue}, {149, kBlue}, {150, kGreen}, {223, kGreen}};
  for (u32 flags : {0u, kPpuFlagFast}) {
    SCOPED_TRACE(flags ? "fast" : "reference");
    const Replayed r = replay(p, flags, 0);
    for (const Row &want : rows) {
      for (int x : {0, 128, 255})
        EXPECT_EQ(r.pixels[size_t(want.row) * 256 + size_t(x)] & 0xFFFFFF, want.rgb) << "row " << want.row << " x " << x;
    }
    // The replay leaves the colours as the frame did: green until the next vertical blank.
    EXPECT_EQ(p->cgram[0], 0x03E0);
  }
  // A second frame draws the same: the log starts afresh each frame.
  m.frames(1);
  const Replayed again = replay(p, 0, 0);
  EXPECT_EQ(again.pixels[99 * 256] & 0xFFFFFF, kRed);
  EXPECT_EQ(again.pixels[100 * 256] & 0xFFFFFF, kBlue);
}

// The fixture's OBSEL size 6 pair: a 32x64 red sprite at X 0 and a 16x32 green one at X 64,
// both from the top row.
TEST(RenderFrames, RectangularSpritesShowTheirFullHeight) {
  BridgeMachine m(BridgeMachine::rom("ppu_tall_sprites"));
  ASSERT_NE(m.snes(), nullptr);
  m.frames(4);
  constexpr u32 kRed = 0xFF0000, kGreen = 0x00FF00, kBlack = 0;
  struct Pixel {
    int row, x;
    u32 rgb;
  };
  const Pixel pixels[] = {
      {0, 0, kRed},    {63, 0, kRed},    {63, 31, kRed},   {64, 0, kBlack},  {0, 32, kBlack},   // large
      {0, 64, kGreen}, {31, 64, kGreen}, {31, 79, kGreen}, {32, 64, kBlack}, {0, 80, kBlack},  // small
  };
  for (u32 flags : {0u, kPpuFlagFast}) {
    SCOPED_TRACE(flags ? "fast" : "reference");
    const Replayed r = replay(m.snes()->ppu, flags, 0);
    for (const Pixel &want : pixels)
      EXPECT_EQ(r.pixels[size_t(want.row) * 256 + size_t(want.x)] & 0xFFFFFF, want.rgb)
          << "row " << want.row << " x " << want.x;
  }
}

// The fixture's IRQ at line 100 points the INIDISP channel at an all-blank table; the frame had
// taken the lit-band table at its start, and the NMI restores it before the next one. The frame
// is replayed after the IRQ's write, so the replay must start from the table the frame began
// with: lines 0 to 79 lit, the rest blanked, in every frame.
TEST(RenderFrames, HdmaTableWrittenWhileDrawingWaitsForTheNextFrame) {
  BridgeMachine m(BridgeMachine::rom("hdma_table_switch"));
  ASSERT_NE(m.snes(), nullptr);
  constexpr u32 kWhite = 0xFFFFFF;
  for (int frame = 0; frame < 3; frame++) {
    m.frames(frame ? 1 : 4);
    for (u32 flags : {0u, kPpuFlagFast}) {
      SCOPED_TRACE(flags ? "fast" : "reference");
      const Replayed r = replay(m.snes()->ppu, flags, 0);
      for (int row : {0, 40, 77}) EXPECT_EQ(r.pixels[size_t(row) * 256 + 128] & 0xFFFFFF, kWhite) << "row " << row;
      for (int row : {81, 100, 150, 223}) EXPECT_EQ(r.pixels[size_t(row) * 256 + 128] & 0xFFFFFF, 0u) << "row " << row;
    }
  }
}

// What the game can see of the DMA controller and the PPU's registers and ports, byte by byte:
// the controller's chunk and its pending mask, the register block and the port state.
std::vector<u8> machine_view(Snes *s) {
  std::vector<u8> v(222);
  StateStream w = state_stream_open_mem(v.data(), v.size(), true);
  dma_save_load(s->dma, &w);
  v.push_back(dma_get_hdma_pending(s->dma));
  const Ppu *p = s->ppu;
  const u8 *regs = reinterpret_cast<const u8 *>(&p->regs);
  v.insert(v.end(), regs, regs + sizeof p->regs);
  for (u32 port : {u32(p->vram_addr), u32(p->vram_inc_high), u32(p->vram_remap), u32(p->vram_inc),
                   u32(p->vram_latch), u32(p->cgram_addr), u32(p->cgram_flip), u32(p->cgram_low),
                   u32(p->oam_addr), u32(p->oam_high), u32(p->oam_flip), u32(p->oam_low), u32(p->scroll_latch),
                   u32(p->hscroll_latch), u32(p->m7_latch)})
    for (int b = 0; b < 4; b++) v.push_back(u8(port >> (8 * b)));
  return v;
}

// The fixture enables HDMA from an IRQ at line 100 and disables it from one at line 224. The
// replay that draws the frame walks the table and takes the frame's HDMAEN writes itself, but
// the game goes on with the controller and the registers exactly as it left them: HDMA stays
// off, on the line the game switched it off, until its next write.
TEST(RenderFrames, AReplayLeavesTheMachineAsTheGameLeftIt) {
  BridgeMachine m(BridgeMachine::rom("hdma_enable_split"));
  ASSERT_NE(m.snes(), nullptr);
  constexpr u32 kWhite = 0xFFFFFF;
  m.frames(3);
  for (int frame = 0; frame < 3; frame++) {
    m.frames(1);
    const std::vector<u8> before = machine_view(m.snes());
    for (u32 flags : {0u, kPpuFlagFast}) {
      SCOPED_TRACE(flags ? "fast" : "reference");
      const Replayed r = replay(m.snes()->ppu, flags, 0);
      EXPECT_EQ(machine_view(m.snes()), before) << "frame " << frame;
      for (u32 i = 0; i < 8; i++) EXPECT_EQ(m.snes()->dma->channels[i].hdma_active, 0) << "channel " << i;
      for (int row : {0, 50, 99}) EXPECT_EQ(r.pixels[size_t(row) * 256 + 128] & 0xFFFFFF, 0u) << "row " << row;
      for (int row : {110, 150, 223}) EXPECT_EQ(r.pixels[size_t(row) * 256 + 128] & 0xFFFFFF, kWhite) << "row " << row;
    }
  }
}

}  // namespace
