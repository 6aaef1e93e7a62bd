// Synthetic scenes drawn by the reference renderer, and by the fast one where the mode allows:
// tile formats, flips, priorities, big tiles, map sizes, mode 7, windows, colour math, mosaic,
// sprites with their limits, forced blank, brightness and widened rows.
#include <gtest/gtest.h>

#include "snes/ppu_render.h"
#include "snes/ppu_sprites.h"
#include "support/ppu_random_frame.h"
#include "support/ppu_scene.h"

namespace {

constexpr u32 kMap = 0x1000;   // BG maps at word $1000 (BGnSC = $10), characters at word 0
constexpr u16 kRed = 0x001F, kGreen = 0x03E0, kBlue = 0x7C00, kGrey = 0x4210;

// BG1 alone on the main screen in `mode`, every map entry `entry`.
void bg1_scene(PpuScene &s, int mode, u16 entry) {
  s.reg(0x05, u8(mode));
  s.reg(0x07, 0x10);
  s.reg(0x2C, 0x01);
  for (u32 i = 0; i < 2048; i++) s.p->vram[kMap + i] = entry;
}

class Renderers : public testing::TestWithParam<u32> {};

TEST_P(Renderers, TileFormatsPickTheirPaletteEntries) {
  struct Case {
    int mode, depth, colour;
    u16 entry;
    int index;
  } cases[] = {
      {0, 2, 3, 0x0001, 3},               // 2 bits, palette 0
      {0, 2, 2, 0x0C01, 3 * 4 + 2},       // palette 3
      {1, 4, 9, 0x0801, 2 * 16 + 9},      // 4 bits, palette 2
      {3, 8, 200, 0x1C01, 200},           // 8 bits: the palette bits play no part
  };
  for (const Case &c : cases) {
    PpuScene s(0, GetParam());
    bg1_scene(s, c.mode, c.entry);
    s.solid_tile(u32(c.depth) * 4, c.depth, c.colour);
    s.colour(c.index, kGreen);
    s.draw(10);
    EXPECT_EQ(s.at(10, 0), ppu_rgb(kGreen)) << "mode " << c.mode;
    EXPECT_EQ(s.at(10, 255), ppu_rgb(kGreen)) << "mode " << c.mode;
  }
}

TEST_P(Renderers, MapEntryFlipsAndMode0PaletteOffsets) {
  PpuScene s(0, GetParam());
  bg1_scene(s, 0, 0x0001);
  s.tile_row(8, 2, 1, 1, 0, 0, 0, 0, 0, 0, 2);   // row 1: colour 1 left, colour 2 right
  s.colour(1, kRed);
  s.colour(2, kBlue);
  s.draw(1);                                     // line 1 shows pixel row 1 of the map
  EXPECT_EQ(s.at(1, 0), ppu_rgb(kRed));
  EXPECT_EQ(s.at(1, 7), ppu_rgb(kBlue));
  for (u32 i = 0; i < 2048; i++) s.p->vram[kMap + i] = 0x4001;  // horizontal flip
  s.draw(1);
  EXPECT_EQ(s.at(1, 0), ppu_rgb(kBlue));
  EXPECT_EQ(s.at(1, 7), ppu_rgb(kRed));
  for (u32 i = 0; i < 2048; i++) s.p->vram[kMap + i] = 0x8001;  // vertical flip: row 1 shows on pixel row 6
  s.draw(6);
  EXPECT_EQ(s.at(6, 0), ppu_rgb(kRed));
  s.draw(1);
  EXPECT_EQ(s.at(1, 0), 0u);                     // backdrop colour 0 is black
  // BG2 in mode 0 uses palettes 8-15.
  s.reg(0x2C, 0x02);
  s.reg(0x08, 0x10);
  for (u32 i = 0; i < 2048; i++) s.p->vram[kMap + i] = 0x0001;
  s.colour(32 + 1, kGrey);
  s.solid_tile(8, 2, 1);
  s.draw(1);
  EXPECT_EQ(s.at(1, 0), ppu_rgb(kGrey));
}

TEST_P(Renderers, PrioritiesOrderLayersAndSprites) {
  // Mode 1: BG1 low-priority, BG2 high-priority; a priority-2 sprite sits between BG1 high and low.
  PpuScene s(0, GetParam());
  s.reg(0x05, 0x01);
  s.reg(0x07, 0x10);
  s.reg(0x08, 0x14);
  s.reg(0x2C, 0x13);
  for (u32 i = 0; i < 1024; i++) {
    s.p->vram[0x1000 + i] = 0x0001;              // BG1 low
    s.p->vram[0x1400 + i] = 0x2002;              // BG2 high
  }
  s.solid_tile(16, 4, 1);
  s.solid_tile(32, 4, 2);
  s.colour(1, kRed);
  s.colour(2, kBlue);
  s.colour(128 + 16 * 4 + 3, kGreen);            // sprite palette 4, colour 3
  s.reg(0x01, 0x02);                             // sprite characters at word $4000
  s.solid_tile(0x4000 + 16 * 5, 4, 3);
  s.sprite(0, 40, 9, u16(0x2000 | 0x0800 | 5));  // priority 2, palette 4, tile 5
  s.draw(12);
  EXPECT_EQ(s.at(12, 0), ppu_rgb(kBlue));        // BG2 high covers BG1 low
  EXPECT_EQ(s.at(12, 40), ppu_rgb(kBlue));       // BG2 high covers a priority-2 sprite in mode 1
  s.reg(0x2C, 0x11);
  s.draw(12);
  EXPECT_EQ(s.at(12, 40), ppu_rgb(kGreen));      // which covers BG1 low
  s.reg(0x2C, 0x13);
  for (u32 i = 0; i < 1024; i++) s.p->vram[0x1000 + i] = 0x2001;  // BG1 high
  s.draw(12);
  EXPECT_EQ(s.at(12, 0), ppu_rgb(kRed));         // BG1 high is written first and wins over BG2 high
  EXPECT_EQ(s.at(12, 40), ppu_rgb(kRed));        // and covers the priority-2 sprite
}

TEST_P(Renderers, BigTilesAndWideMaps) {
  PpuScene s(0, GetParam());
  bg1_scene(s, 1, 0x0002);
  s.reg(0x05, 0x11);                             // BG1 16x16
  s.solid_tile(2 * 16, 4, 1);                    // tile 2: top left
  s.solid_tile(3 * 16, 4, 2);                    // tile 3: top right
  s.solid_tile(18 * 16, 4, 3);                   // tile 18: bottom left
  s.colour(1, kRed);
  s.colour(2, kGreen);
  s.colour(3, kBlue);
  s.draw(1);
  EXPECT_EQ(s.at(1, 0), ppu_rgb(kRed));
  EXPECT_EQ(s.at(1, 8), ppu_rgb(kGreen));
  s.draw(9);
  EXPECT_EQ(s.at(9, 0), ppu_rgb(kBlue));
  // A 64-wide map of 8x8 tiles: horizontal scroll 256 shows the second screen.
  PpuScene w(0, GetParam());
  bg1_scene(w, 1, 0x0001);
  w.reg(0x07, 0x11);
  for (u32 i = 0; i < 1024; i++) w.p->vram[kMap + 1024 + i] = 0x0002;
  w.solid_tile(16, 4, 1);
  w.solid_tile(32, 4, 2);
  w.colour(1, kRed);
  w.colour(2, kGreen);
  w.draw(1);
  EXPECT_EQ(w.at(1, 0), ppu_rgb(kRed));
  w.reg16(0x0D, 256);
  w.draw(1);
  EXPECT_EQ(w.at(1, 0), ppu_rgb(kGreen));
  w.reg16(0x0D, 512 - 4);                        // the map wraps back to the first screen
  w.draw(1);
  EXPECT_EQ(w.at(1, 3), ppu_rgb(kGreen));
  EXPECT_EQ(w.at(1, 4), ppu_rgb(kRed));
}

TEST_P(Renderers, WindowsMaskLayersByTheirLogic) {
  struct Case {
    u8 w12sel, wbglog;
    int inside_x, outside_x;
    bool shown_inside, shown_outside;
  } cases[] = {
      {0x02, 0x00, 15, 50, false, true},   // W1 only: hidden inside 10-20
      {0x03, 0x00, 15, 50, true, false},   // W1 inverted
      {0x0A, 0x01, 15, 35, true, true},    // W1 and W2 (30-40) with AND: nothing is inside both
      {0x0A, 0x00, 35, 50, false, true},   // OR
      {0x0A, 0x03, 15, 50, true, false},   // XNOR: only outside both counts as inside
  };
  for (const Case &c : cases) {
    PpuScene s(0, GetParam());
    bg1_scene(s, 1, 0x0001);
    s.solid_tile(16, 4, 1);
    s.colour(1, kRed);
    s.reg(0x26, 10);
    s.reg(0x27, 20);
    s.reg(0x28, 30);
    s.reg(0x29, 40);
    s.reg(0x23, c.w12sel);
    s.reg(0x2A, c.wbglog);
    s.reg(0x2E, 0x01);
    s.draw(5);
    EXPECT_EQ(s.at(5, c.inside_x) != 0, c.shown_inside) << int(c.w12sel) << "/" << int(c.wbglog);
    EXPECT_EQ(s.at(5, c.outside_x) != 0, c.shown_outside) << int(c.w12sel) << "/" << int(c.wbglog);
  }
}

TEST_P(Renderers, ColourMathAddSubtractHalveAndClip) {
  struct Case {
    u8 cgwsel, cgadsub;
    u16 main, sub, fixed;
    u16 expect;
  } cases[] = {
      {0x00, 0x01, 0x0010, 0, 0x0008, 0x0018},          // add the fixed colour
      {0x00, 0x41, 0x0010, 0, 0x0008, 0x000C},          // add and halve
      {0x00, 0x81, 0x0010, 0, 0x0008, 0x0008},          // subtract
      {0x00, 0xC1, 0x0004, 0, 0x0010, 0x0000},          // a negative half is raised to 0
      {0x00, 0x01, 0x001F, 0, 0x001F, 0x001F},          // limited to 31
      {0x02, 0x41, 0x0010, 0x0004, 0x001F, 0x000A},     // the sub screen's BG2 is the operand
      {0x02, 0x41, 0x0010, 0xFFFF, 0x0008, 0x0018},     // backdrop sub pixel: fixed colour, no halving
      {0xC0, 0x00, 0x0010, 0, 0, 0x0000},               // clip to black always
      {0x30, 0x01, 0x0010, 0, 0x0008, 0x0010},          // math prevented always
  };
  for (const Case &c : cases) {
    PpuScene s(0, GetParam());
    bg1_scene(s, 1, 0x0001);
    s.solid_tile(16, 4, 1);
    s.colour(1, c.main);
    if (c.sub != 0xFFFF) {
      s.reg(0x08, 0x14);
      for (u32 i = 0; i < 1024; i++) s.p->vram[0x1400 + i] = 0x0002;
      s.solid_tile(32, 4, 2);
      s.colour(2, c.sub);
      s.reg(0x2D, 0x02);
    }
    s.reg(0x30, c.cgwsel);
    s.reg(0x31, c.cgadsub);
    s.reg(0x32, u8(0x20 | (c.fixed & 31)));
    s.draw(3);
    EXPECT_EQ(s.at(3, 100), ppu_rgb(c.expect)) << int(c.cgwsel) << "/" << int(c.cgadsub);
  }
}

TEST_P(Renderers, LowSpritePalettesNeverTakePartInColourMath) {
  PpuScene s(0, GetParam());
  s.reg(0x2C, 0x10);
  s.solid_tile(0, 4, 1);
  s.sprite(0, 0, 0, 0x3000 | 0x0200);            // priority 3, palette 1
  s.sprite(1, 16, 0, 0x3000 | 0x0A00);           // palette 5
  s.colour(128 + 16 + 1, 0x0008);
  s.colour(128 + 80 + 1, 0x0008);
  s.reg(0x31, 0x10);
  s.reg(0x32, 0x28);
  s.draw(2);
  EXPECT_EQ(s.at(2, 0), ppu_rgb(0x0008));
  EXPECT_EQ(s.at(2, 16), ppu_rgb(0x0010));
}

TEST_P(Renderers, ForcedBlankAndBrightness) {
  PpuScene s(16, GetParam());
  bg1_scene(s, 1, 0x0001);
  s.solid_tile(16, 4, 1);
  s.colour(1, 0x7FFF);
  s.draw(4);
  EXPECT_EQ(s.at(4, 0), 0xFFFFFFu);  // brightness 15 maps colour 31 to 255
  EXPECT_EQ(s.at(4, -16), 0xFFFFFFu);
  // Level n scales by (n + 1) / 16 and level 0 is black: the dim end of a fade is not darker
  // than the console's (RedSpace9BitHDMA's dithered gradient shows the difference).
  struct Level {
    u8 inidisp;
    u16 colour;
    u32 channel;
  } levels[] = {{0x0F, 0x7FFF, 255}, {0x0E, 0x7BDE, 247 * 15 / 16}, {0x07, 0x7FFF, 255 * 8 / 16},
                {0x01, 0x7BDE, 247 * 2 / 16}, {0x01, 0x0421, 8 * 2 / 16}, {0x00, 0x7FFF, 0}};
  for (const Level &l : levels) {
    s.colour(1, l.colour);
    s.reg(0x00, l.inidisp);
    s.draw(4);
    EXPECT_EQ(s.at(4, 0), l.channel * 0x010101u) << "INIDISP " << int(l.inidisp);
    EXPECT_EQ(s.at(4, -16), l.channel * 0x010101u) << "INIDISP " << int(l.inidisp);
  }
  s.reg(0x00, 0x8F);
  s.draw(4);
  for (int x = -16; x < 256 + 16; x++) ASSERT_EQ(s.at(4, x), 0u) << x;
}

TEST_P(Renderers, SpriteSizesAndPositions) {
  struct Case {
    u8 obsel;
    bool large;
    int x, y, line, probe_x;
    bool shown;
  } cases[] = {
      {0x00, false, 20, 10, 11, 27, true},    // 8x8: rows 11-18, columns 20-27
      {0x00, false, 20, 10, 11, 28, false},
      {0x00, false, 20, 10, 19, 20, false},
      {0x00, true, 20, 10, 26, 35, true},     // 16x16
      {0xA0, true, 0, 0, 64, 63, true},       // 64x64
      {0x60, false, 500, 30, 31, 3, true},    // 16 wide at X 500 shows its right four pixels at the left
      {0x60, false, 500, 30, 31, 4, false},
      {0x00, true, 0, 248, 1, 0, true},       // Y 248, 16 high: shown on lines 1-8
      {0x00, true, 0, 248, 8, 0, true},
      {0x00, true, 0, 248, 9, 0, false},
      {0x00, true, 0, 239, 1, 0, false},      // Y 239: its last row is line 255
      {0xC0, true, 0, 0, 64, 31, true},       // size 6 large, 32x64: lines 1-64, columns 0-31
      {0xC0, true, 0, 0, 65, 0, false},
      {0xC0, true, 0, 0, 10, 32, false},
      {0xC0, false, 0, 0, 32, 15, true},      // size 6 small, 16x32
      {0xC0, false, 0, 0, 33, 0, false},
      {0xC0, false, 0, 0, 10, 16, false},
      {0xE0, true, 0, 0, 32, 31, true},       // size 7 large, 32x32
      {0xE0, true, 0, 0, 33, 0, false},
      {0xE0, false, 0, 0, 32, 15, true},      // size 7 small, 16x32
      {0xE0, false, 0, 0, 10, 16, false},
      {0xC0, true, 0, 200, 1, 0, true},       // Y 200, 64 high: wraps onto lines 1-8
      {0xC0, true, 0, 200, 9, 0, false},
  };
  for (const Case &c : cases) {
    PpuScene s(0, GetParam());
    s.reg(0x2C, 0x10);
    s.reg(0x01, c.obsel);
    for (int t = 0; t < 256; t++) s.solid_tile(u32(t) * 16, 4, 1);
    s.colour(129, kRed);
    for (int i = 1; i < 128; i++) s.sprite(i, 0, 224, 0x3000);  // the others below the picture
    s.sprite(0, c.x, c.y, 0x3000, c.large);
    s.draw(c.line);
    EXPECT_EQ(s.at(c.line, c.probe_x) != 0, c.shown) << int(c.obsel) << " x" << c.x << " line " << c.line;
  }
}

// A vertically flipped sprite mirrors its rows within a square of its width: square sizes flip
// whole, while the rectangular ones flip their upper and lower halves each in place.
TEST_P(Renderers, SpriteVerticalFlipKeepsRectangularHalves) {
  struct Case {
    u8 obsel;
    bool large;
    int line, colour;  // the colour (the sprite's tile row plus one) drawn on `line`
  } cases[] = {
      {0x00, true, 1, 2},   // 16x16: row 0 shows tile row 1
      {0x00, true, 16, 1},
      {0xC0, false, 1, 2},  // 16x32: row 0 shows tile row 1, row 16 tile row 3
      {0xC0, false, 16, 1},
      {0xC0, false, 17, 4},
      {0xC0, false, 32, 3},
      {0xC0, true, 1, 4},   // 32x64: row 0 shows tile row 3, row 32 tile row 7
      {0xC0, true, 33, 8},
      {0xC0, true, 64, 5},
  };
  for (const Case &c : cases) {
    PpuScene s(0, GetParam());
    s.reg(0x2C, 0x10);
    s.reg(0x01, c.obsel);
    for (int t = 0; t < 256; t++) s.solid_tile(u32(t) * 16, 4, (t >> 4) % 15 + 1);  // colour by tile row
    for (int k = 1; k <= 15; k++) s.colour(128 + k, u16(k));
    for (int i = 1; i < 128; i++) s.sprite(i, 0, 224, 0x3000);
    s.sprite(0, 0, 0, 0xB000, c.large);
    s.draw(c.line);
    EXPECT_EQ(s.at(c.line, 0), ppu_rgb(u16(c.colour))) << int(c.obsel) << " line " << c.line;
  }
}

TEST_P(Renderers, SpriteLimitsPerLine) {
  for (bool lifted : {false, true}) {
    PpuScene s(0, GetParam() | (lifted ? kPpuFlagNoSpriteLimits : 0));
    s.reg(0x2C, 0x10);
    s.solid_tile(16, 4, 1);
    s.colour(129, kRed);
    for (int i = 0; i < 33; i++) s.sprite(i, i * 7, 0, 0x3001);
    for (int i = 33; i < 128; i++) s.sprite(i, 0, 200, 0x3001);
    s.draw(1);
    EXPECT_EQ(s.at(1, 32 * 7 + 7) != 0, lifted);  // the 33rd in visiting order
    EXPECT_EQ((ppu_read(s.p, 0x3E) >> 6) & 1, lifted ? 0 : 1);
  }
  for (bool lifted : {false, true}) {
    PpuScene s(0, GetParam() | (lifted ? kPpuFlagNoSpriteLimits : 0));
    s.reg(0x2C, 0x10);
    s.reg(0x01, 0xA0);                            // 32 and 64
    for (int t = 0; t < 256; t++) s.solid_tile(u32(t) * 16, 4, 1);
    s.colour(129, kRed);
    for (int i = 0; i < 5; i++) s.sprite(i, i * 48, 0, 0x3000, true);  // five 64-wide sprites
    for (int i = 5; i < 128; i++) s.sprite(i, 0, 200, 0x3000);
    s.draw(1);
    // 40 tile columns: the last-listed sprites are fetched first, so sprite 0 loses columns.
    EXPECT_NE(s.at(1, 15), 0u);
    EXPECT_EQ(s.at(1, 40) != 0, lifted);
    EXPECT_NE(s.at(1, 4 * 48 + 60), 0u);
    EXPECT_EQ((ppu_read(s.p, 0x3E) >> 7) & 1, lifted ? 0 : 1);
  }
}

TEST_P(Renderers, PriorityRotationChangesWhoWins) {
  PpuScene s(0, GetParam());
  s.reg(0x2C, 0x10);
  s.solid_tile(16, 4, 1);
  s.solid_tile(32, 4, 2);
  s.colour(129, kRed);
  s.colour(130, kBlue);
  s.sprite(7, 50, 0, 0x3001);
  s.sprite(8, 50, 0, 0x3002);
  s.draw(1);
  EXPECT_EQ(s.at(1, 50), ppu_rgb(kRed));          // the lower number wins
  s.reg(0x02, 0x10);
  s.reg(0x03, 0x80);
  s.draw(1);
  EXPECT_EQ(s.at(1, 50), ppu_rgb(kBlue));         // sprite 8 is visited first
}

TEST_P(Renderers, WideRowsFillTheSideColumns) {
  for (int side : {64, 272}) {
    PpuScene s(side, GetParam() | kPpuFlagFast);
    s.reg(0x05, 0x01);
    s.reg(0x07, 0x10);
    s.reg(0x09, 0x14);
    s.reg(0x2C, 0x15);
    for (u32 i = 0; i < 1024; i++) {
      s.p->vram[0x1000 + i] = 0x0001;
      s.p->vram[0x1400 + i] = 0x2002;
    }
    s.solid_tile(16, 4, 1);
    s.tile_row(16, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    s.solid_tile(8, 2, 1);
    s.p->vram[8] = 0xFFFF;
    s.colour(1, kRed);
    s.colour(16 + 1, kRed);
    s.colour(9, kGreen);
    s.reg(0x01, 0x02);
    s.solid_tile(0x4000 + 16, 4, 1);
    const int sx = 256 + side - 8 < 511 ? 256 + side - 8 : 511;
    s.colour(129, kRed);
    s.sprite(0, sx, 20, 0x3001);
    for (int line = 1; line <= 224; line++) s.draw(line);
    EXPECT_NE(s.at(5, -side), 0u) << side;
    EXPECT_NE(s.at(5, 255 + side), 0u) << side;
    EXPECT_EQ(s.at(21, sx), ppu_rgb(kRed)) << side;  // the sprite stays in the right side columns
  }
}

INSTANTIATE_TEST_SUITE_P(Both, Renderers, testing::Values(0u, kPpuFlagFast),
                         [](const testing::TestParamInfo<u32> &i) { return i.param ? "fast" : "reference"; });

// Mode 7 with the identity matrix, the given main-screen layers and every map cell tile 1.
void mode7_identity(PpuScene &s, u8 tm) {
  s.reg(0x05, 0x07);
  s.reg(0x2C, tm);
  s.reg16(0x1B, 0x0100);
  s.reg16(0x1C, 0);
  s.reg16(0x1D, 0);
  s.reg16(0x1E, 0x0100);
  for (int i = 0; i < 128 * 128; i++) s.p->vram[i] = u16((s.p->vram[i] & 0xFF00) | 1);
}

TEST(ReferenceRenderer, Mode7WrapAndFill) {
  struct Case {
    u8 m7sel;
    u32 expect_outside;
  } cases[] = {{0x00, ppu_rgb(0x001F)}, {0x80, 0}, {0xC0, ppu_rgb(0x03E0)}};
  for (const Case &c : cases) {
    PpuScene s;
    mode7_identity(s, 0x01);
    s.reg(0x1A, c.m7sel);
    for (int i = 0; i < 64; i++) {
      s.p->vram[64 + i] = u16((s.p->vram[64 + i] & 0xFF) | 5 << 8);   // tile 1: colour 5
      s.p->vram[i] = u16((s.p->vram[i] & 0xFF) | 6 << 8);             // tile 0: colour 6
    }
    s.colour(5, 0x001F);
    s.colour(6, 0x03E0);
    s.draw(20);
    EXPECT_EQ(s.at(20, 10), ppu_rgb(0x001F));
    s.reg16(0x0D, 0x1FF0);                          // scroll 16 pixels left of the map
    s.draw(20);
    EXPECT_EQ(s.at(20, 2), c.expect_outside) << int(c.m7sel);
    EXPECT_EQ(s.at(20, 20), ppu_rgb(0x001F));
  }
}

// EXTBG: BG2 takes mode 7's pixels with the top bit as its priority, in the order
// OBJ3 OBJ2 BG2h OBJ1 BG1 OBJ0 BG2l.
TEST(ReferenceRenderer, Mode7ExtBgPriorities) {
  struct Case {
    u8 tm;
    u8 pixel;
    int sprite_priority;  // -1: no sprite
    u16 expect;
  } cases[] = {
      {0x03, 0x85, -1, kBlue},  // BG2 high covers BG1
      {0x01, 0x85, -1, kRed},   // BG1 alone shows all eight bits
      {0x12, 0x85, 1, kBlue},   // BG2 high covers a priority-1 sprite
      {0x12, 0x05, 1, kGreen},  // BG2 low does not
      {0x12, 0x05, 0, kGreen},  // nor a priority-0 sprite
      {0x13, 0x05, 0, kBlue},   // which BG1 covers
  };
  for (const Case &c : cases) {
    PpuScene s;
    mode7_identity(s, c.tm);
    s.reg(0x33, 0x40);
    for (int i = 0; i < 64; i++) s.p->vram[64 + i] = u16(c.pixel << 8 | 1);
    s.colour(5, kBlue);
    s.colour(0x85, kRed);
    s.colour(128 + 16 * 4 + 3, kGreen);  // sprite palette 4, colour 3
    s.reg(0x01, 0x02);                   // sprite characters at word $4000
    s.solid_tile(0x4000 + 16 * 5, 4, 3);
    if (c.sprite_priority >= 0) s.sprite(0, 40, 9, u16(c.sprite_priority << 12 | 0x0800 | 5));
    s.draw(12);
    EXPECT_EQ(s.at(12, 40), ppu_rgb(c.expect)) << int(c.tm) << " " << int(c.pixel) << " " << c.sprite_priority;
  }
}

TEST(ReferenceRenderer, HiResModesLeaveTheSideColumnsBlack) {
  PpuScene s(32);
  bg1_scene(s, 5, 0x0001);
  s.solid_tile(16, 4, 1);
  s.colour(1, kRed);
  s.draw(3);
  EXPECT_EQ(s.at(3, -1), 0u);
  EXPECT_EQ(s.at(3, 256), 0u);
  EXPECT_NE(s.at(3, 0), 0u);
  bg1_scene(s, 7, 0x0001);
  s.draw(3);
  EXPECT_EQ(s.at(3, -1), s.at(3, 0));  // mode 7 fills them
}

TEST(ReferenceRenderer, MosaicRepeatsBlocks) {
  PpuScene s;
  bg1_scene(s, 1, 0x0001);
  for (int row = 0; row < 8; row++) s.tile_row(16, 4, row, 1, 2, 2, 2, 1, 2, 2, 2);
  s.colour(1, kRed);
  s.colour(2, kBlue);
  s.reg(0x06, 0x31);                                // 4x4 blocks on BG1
  s.draw(2);
  EXPECT_EQ(s.at(2, 3), ppu_rgb(kRed));
  EXPECT_EQ(s.at(2, 5), ppu_rgb(kRed));
  s.reg(0x06, 0x01);                                // size 1 is no mosaic
  s.draw(2);
  EXPECT_EQ(s.at(2, 3), ppu_rgb(kBlue));
}

TEST(ReferenceRenderer, DirectColourOnlyForEightBitLayers) {
  PpuScene s;
  bg1_scene(s, 3, 0x0001);
  s.solid_tile(32, 8, 0x07);                        // red 7 << 2 = 28
  s.reg(0x30, 0x01);
  s.draw(1);
  EXPECT_EQ(s.at(1, 0), ppu_rgb(28));
  bg1_scene(s, 1, 0x0001);
  s.solid_tile(16, 4, 7);
  s.colour(7, kBlue);
  s.draw(1);
  EXPECT_EQ(s.at(1, 0), ppu_rgb(kBlue));
}

TEST(WindowSpans, EdgesAndSideColumns) {
  PpuScene s(48);
  s.reg(0x25, 0x20);                                // colour window: W1 enabled
  s.reg(0x26, 0);
  s.reg(0x27, 255);
  PpuSpans sp;
  ppu_window_spans(&sp, s.p, 5, 1, 48, 48);
  EXPECT_EQ(sp.count, 1);
  EXPECT_EQ(sp.inside, 1);
  EXPECT_EQ(sp.edge[0], -48);
  EXPECT_EQ(sp.edge[1], 304);
  s.reg(0x26, 10);
  s.reg(0x27, 200);
  ppu_window_spans(&sp, s.p, 5, 1, 48, 48);
  ASSERT_EQ(sp.count, 3);
  EXPECT_EQ(sp.edge[1], 10);
  EXPECT_EQ(sp.edge[2], 201);
  EXPECT_EQ(sp.inside, 0x2);
  s.reg(0x26, 50);                                  // left above right: empty, or all when inverted
  s.reg(0x27, 40);
  ppu_window_spans(&sp, s.p, 5, 1, 48, 48);
  EXPECT_EQ(sp.inside, 0);
  s.reg(0x25, 0x30);
  ppu_window_spans(&sp, s.p, 5, 1, 48, 48);
  EXPECT_EQ(sp.inside, 1);
  ppu_window_spans(&sp, s.p, 2, 1, 48, 48);         // BG3 never reaches into the sides
  EXPECT_EQ(sp.edge[0], 0);
  EXPECT_EQ(sp.edge[sp.count], 256);
}

// Mode 5's layers drawn by whole tile rows against the same random frames drawn pixel by pixel:
// random memories and registers (both tile sizes and depths, flips, odd scrolls, mosaic bits
// at size 1, windows, colour math with the sub screen, interlace in either field, widened
// rows), compared line by line in each screen's keys and shown colours and in the picture.
TEST(ReferenceRenderer, HiResTileRowsMatchThePixelPath) {
  struct Drawn {
    std::vector<u32> picture;
    std::vector<u8> keys;
    std::vector<u16> colours;
  };
  auto draw = [](u32 seed, int side, bool per_pixel) {
    g_ppu_hires_per_pixel = per_pixel;
    std::mt19937 rng(seed);
    PpuScene s(side);
    for (u16 &w : s.p->vram) w = u16(rng());
    for (u16 &c : s.p->cgram) c = u16(rng() & 0x7FFF);
    for (u16 &w : s.p->oam) w = u16(rng());
    for (u8 &b : s.p->oam_hi) b = u8(rng());
    ppu_random_frame::registers(s, rng, 5);
    if (rng() % 2) s.reg(0x33, u8(s.p->regs.setini | 1));  // interlace
    if (rng() % 2) s.reg(0x31, u8(s.p->regs.cgadsub | 0x03)), s.reg(0x30, u8(s.p->regs.cgwsel | 2));
    if (rng() % 2) ppu_run_line(s.p, 0);  // the other field
    ppu_run_line(s.p, 0);
    Drawn d;
    for (int line = 1; line <= 224; line++) {
      if (rng() % 4 == 0) ppu_random_frame::between_lines(s, rng);
      ppu_run_line(s.p, line);
      for (int sc = 0; sc < 2; sc++) {
        for (int l = 0; l < 2; l++) {
          const u8 *key = s.p->ref_key[sc][l] + 8 + kPpuLineOrigin;
          const u16 *colour = s.p->ref_colour[sc][l] + 8 + kPpuLineOrigin;
          for (int x = 0; x < 256; x++) {
            d.keys.push_back(key[x]);
            d.colours.push_back(key[x] == 255 ? 0 : colour[x]);
          }
        }
      }
    }
    d.picture = s.out;
    g_ppu_hires_per_pixel = false;
    return d;
  };
  for (u32 seed = 1; seed <= 24; seed++) {
    const int side = seed % 3 == 0 ? 40 : 0;
    const Drawn rows = draw(seed, side, false), pixels = draw(seed, side, true);
    ASSERT_EQ(rows.keys, pixels.keys) << "seed " << seed;
    ASSERT_EQ(rows.colours, pixels.colours) << "seed " << seed;
    ASSERT_EQ(rows.picture, pixels.picture) << "seed " << seed;
  }
}

// Whole random frames of every mode with everything the renderer reads at random and mid-frame
// register changes, at the console's width and widened: the pictures are pinned, so any change
// to how a pixel comes out shows here.
TEST(ReferenceRenderer, RandomFramesKeepTheirPictures) {
  struct Case {
    int mode, side;
    const char *digest;
  };
  const Case cases[] = {
      {0, 0, "228b7ff7ea5275865e7718dad953fd64c1550dcc3d381d5dee1800c16fd18da0"},
      {0, 40, "a38d5ec6578553f60104fa2c531059a90f14087b6ca59a5be60771bf17c8df1c"},
      {1, 0, "f7d8a1a46d8f2d068b1e790b547280a4539289e2ca610df8616e977c0e07b622"},
      {1, 40, "3ce51b852976a1e0d0a6dd4f6fbb93c33a537ee3d7d9ff03052bcc3d52237b96"},
      {2, 0, "7e2b6b4311be17441909b8f2665769fd2de9ab1e318c62aa30d65468412a4ace"},
      {2, 40, "98031e4310cd00d5e943bb12c6234af07e6e1b0142cb1c0df3928ec18729bf4e"},
      {3, 0, "9a15c9c320082c96e6b574f48c1562542cfa9e5c6e9ad4eb364c0ad79301408f"},
      {3, 40, "a8f0097bc240df5d30b124e273dd47c852d381c4f8e5a731d0696f31f9037abb"},
      {4, 0, "51524b95166bc216ef777fdb35fa5b21b519f0459982700f54648c0e68e092b8"},
      {4, 40, "4964e511b9dcbcb0c826a6996f03286d7e2ea880d2123ae3d550576f3ec17fd2"},
      {5, 0, "153860807dd68911b9b367886ff367fb9f219596faf9d937cc213e0ae416e22a"},
      {5, 40, "531a83148b32a3116bf9a780d6300487dfc40d45f2b5ec34e02ec41c2fdd2a7e"},
      {6, 0, "c629f820d01a4d3a3140a41ff1d948f9541ca73298778568033dd14541ced71f"},
      {6, 40, "1862c616851d5c6ae415f198a60d36b85f7434eb55424d202a0683180689e100"},
      {7, 0, "583869a83359ff11b0c26f859c05e6bc2da1c33376b2db6467ab787b8862cfaa"},
      {7, 40, "5792eb48729db27833937f98eea4fe13a263dac65ac45f12a239d99d99327bb8"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(ppu_random_frame::digest(c.mode, 0, c.side, 4, 11), c.digest) << "mode " << c.mode << " side " << c.side;
}

}  // namespace
