// The fast renderer against the reference renderer: random scenes in modes 0-3 must give the same
// console columns, apart from the divergences the fast renderer has by design, each pinned below.
#include <gtest/gtest.h>

#include <random>

#include "support/ppu_random_frame.h"
#include "support/ppu_scene.h"

namespace {

// A random scene the two renderers must agree on.
void random_scene(PpuScene &s, std::mt19937 &rng, int mode) {
  auto r8 = [&] { return u8(rng()); };
  for (u16 &w : s.p->vram) w = u16(rng());
  for (u16 &c : s.p->cgram) c = u16(rng() & 0x7FFF);
  for (u16 &w : s.p->oam) w = u16(rng());
  for (u8 &b : s.p->oam_hi) b = r8();
  u8 bgmode = u8(mode | (r8() & 0xF0) | (mode == 1 ? (r8() & 8) : 0));
  s.reg(0x05, bgmode);
  s.reg(0x01, r8());
  for (u8 a = 0x07; a <= 0x0C; a++) s.reg(a, r8());
  for (u8 a = 0x0D; a <= 0x14; a++) s.reg16(a, u16(rng() & 0x3FF));
  if (mode == 2) {
    // Offset-per-tile reads other BG3 rows in the fast renderer: keep its entries from applying.
    const u32 base = u32(s.p->regs.bgsc[2] >> 2) * 1024;
    for (u32 i = 0; i < 4096; i++) s.p->vram[(base + i) & 0x7FFF] &= 0x9FFF;
  }
  for (u8 a = 0x23; a <= 0x2B; a++) s.reg(a, r8());
  s.reg(0x2C, r8() & 0x1F);
  s.reg(0x2D, r8() & 0x1F);
  s.reg(0x2E, r8() & 0x1F);
  s.reg(0x2F, r8() & 0x1F);
  s.reg(0x30, u8(r8() & 0xF2));       // no direct colour
  u8 cgadsub = r8();
  if (mode == 0) cgadsub = u8((cgadsub & ~0x08) | ((cgadsub & 0x02) << 2));  // BG4 follows BG2
  s.reg(0x31, cgadsub);
  s.reg(0x32, r8());
  s.reg(0x32, r8());
  s.reg(0x32, r8());
  s.reg(0x33, u8(r8() & 0x02));       // no pseudo hi-res or interlace
  s.reg(0x00, u8(1 + rng() % 15));
  if (rng() % 4 == 0) s.reg(0x02, r8()), s.reg(0x03, u8(r8() & 0x81));
}

int differing_columns(u32 seed, int mode, int line) {
  std::mt19937 a(seed), b(seed);
  PpuScene ref(0, 0), fast(0, kPpuFlagFast);
  random_scene(ref, a, mode);
  random_scene(fast, b, mode);
  ref.draw(line);
  fast.draw(line);
  int diff = 0;
  for (int x = 0; x < 256; x++) diff += ref.at(line, x) != fast.at(line, x);
  return diff;
}

TEST(FastRenderer, MatchesTheReferenceOnRandomScenes) {
  for (int mode = 0; mode <= 3; mode++) {
    for (u32 seed = 1; seed <= 60; seed++) {
      const int line = 1 + int(seed * 37 % 224);
      ASSERT_EQ(differing_columns(seed * 7919 + u32(mode), mode, line), 0) << "mode " << mode << " seed " << seed;
    }
  }
}

// Tile layers on both screens, under every pairing of main- and sub-screen window settings and
// with the sub screen added or subtracted: a layer both screens show alike is drawn once for
// both, the others once per screen, in every mode with tile layers and on widened lines.
TEST(FastRenderer, LayersOnBothScreensMatchTheReference) {
  struct Case {
    u8 tmw, tsw, cgadsub;
  };
  const Case cases[] = {{0x00, 0x00, 0x43}, {0x0F, 0x0F, 0x83}, {0x01, 0x00, 0x0F}, {0x00, 0x06, 0xC5}, {0x05, 0x0A, 0x3F}};
  for (int side : {0, 40}) {
    for (int mode : {0, 1, 3}) {
      for (const Case &c : cases) {
        const u32 seed = u32(side * 31 + mode * 7 + c.tsw * 3 + c.cgadsub);
        std::mt19937 a(seed), b = a;
        PpuScene ref(side, 0), fast(side, kPpuFlagFast);
        for (PpuScene *s : {&ref, &fast}) {
          random_scene(*s, s == &ref ? a : b, mode);
          s->reg(0x06, 0x00);  // no mosaic
          s->reg(0x2C, side ? 0x1B : 0x1F), s->reg(0x2D, side ? 0x0B : 0x0F);
          s->reg(0x2E, c.tmw), s->reg(0x2F, c.tsw);
          const u8 math = mode ? c.cgadsub : u8((c.cgadsub & ~0x08) | (c.cgadsub & 0x02) << 2);  // BG4 follows BG2
          s->reg(0x30, 0x02), s->reg(0x31, math);
          if (side) {  // windows and BG3 off on widened lines, as above
            for (u8 reg = 0x23; reg <= 0x25; reg++) s->reg(reg, 0);
          } else {
            s->reg(0x23, 0x22), s->reg(0x24, 0x22), s->reg(0x26, 40), s->reg(0x27, 200);
            s->reg(0x2A, 0), s->reg(0x2B, 0);
          }
        }
        ref.draw(0);
        fast.draw(0);
        for (int line = 1; line <= 224; line += 13) {
          ppu_run_line(ref.p, line);
          ppu_run_line(fast.p, line);
          int diff = 0;
          for (int x = -side; x < 256 + side; x++) diff += ref.at(line, x) != fast.at(line, x);
          ASSERT_EQ(diff, 0) << "side " << side << " mode " << mode << " tmw " << int(c.tmw) << " tsw " << int(c.tsw)
                             << " line " << line;
        }
      }
    }
  }
}

// The random scenes on widened lines, from a few side columns to the widest line the buffers
// hold: the tile layers' partial groups at both ends of every span and past the map's edges.
// The windows are off and BG3 is left out, as the two renderers meet the side columns
// differently there by design.
TEST(FastRenderer, MatchesTheReferenceOnWideRandomScenes) {
  for (int side : {3, 40, 272}) {
    for (int mode = 0; mode <= 3; mode++) {
      for (u32 seed = 1; seed <= 12; seed++) {
        std::mt19937 a(seed * 6151 + u32(mode * 16 + side)), b = a;
        PpuScene ref(side, 0), fast(side, kPpuFlagFast);
        for (PpuScene *s : {&ref, &fast}) {
          random_scene(*s, s == &ref ? a : b, mode);
          for (u8 reg = 0x23; reg <= 0x25; reg++) s->reg(reg, 0);  // no window enabled
          s->reg(0x2C, u8(s->p->regs.tm & ~0x04));
          s->reg(0x2D, u8(s->p->regs.ts & ~0x04));
        }
        ref.draw(0);
        fast.draw(0);
        for (int line = 1; line <= 224; line += 1 + int(seed % 29)) {
          ppu_run_line(ref.p, line);
          ppu_run_line(fast.p, line);
          int diff = 0, first = 0;
          for (int x = -side; x < 256 + side; x++) {
            if (ref.at(line, x) != fast.at(line, x) && diff++ == 0) first = x;
          }
          ASSERT_EQ(diff, 0) << "side " << side << " mode " << mode << " seed " << seed << " line " << line
                             << " first column " << first;
        }
      }
    }
  }
}

// A random mode-7 scene: matrix, origin and scroll, flips and what lies past the map, EXTBG,
// mosaic, sprites, windows, colour math and brightness. With side columns no window is on, as
// the two renderers' windows meet the side columns differently by design.
void random_mode7_scene(PpuScene &s, std::mt19937 &rng, bool sides) {
  auto r8 = [&] { return u8(rng()); };
  for (u16 &w : s.p->vram) w = u16(rng());
  for (u16 &c : s.p->cgram) c = u16(rng() & 0x7FFF);
  for (u16 &w : s.p->oam) w = u16(rng());
  for (u8 &b : s.p->oam_hi) b = r8();
  s.reg(0x05, u8(7 | (r8() & 0xF0)));
  s.reg(0x01, r8());
  s.reg(0x06, rng() % 3 ? u8(r8() & 0x03) : r8());
  s.reg(0x1A, u8(r8() & 0xC3));
  // Small matrices keep the map in view, large ones leave it (past the map's edge).
  const int scale = rng() % 2 ? 0x1FF : 0xFFFF;
  for (u8 a = 0x1B; a <= 0x1E; a++) s.reg16(a, u16((int(rng() % u32(scale + 1)) - scale / 2) & 0xFFFF));
  for (u8 a = 0x1F; a <= 0x20; a++) s.reg16(a, u16(rng() & 0x1FFF));
  s.reg16(0x0D, u16(rng() & 0x1FFF));
  s.reg16(0x0E, u16(rng() & 0x1FFF));
  if (!sides) {
    for (u8 a = 0x23; a <= 0x2B; a++) s.reg(a, r8());
  }
  s.reg(0x2C, r8() & 0x13);
  s.reg(0x2D, r8() & 0x13);
  s.reg(0x2E, sides ? 0 : r8() & 0x13);
  s.reg(0x2F, sides ? 0 : r8() & 0x13);
  s.reg(0x30, u8(r8() & 0xF2));       // no direct colour
  s.reg(0x31, r8());
  s.reg(0x32, r8());
  s.reg(0x32, r8());
  s.reg(0x32, r8());
  s.reg(0x33, u8(r8() & 0x4A));       // EXTBG, pseudo hi-res, OBJ interlace
  s.reg(0x00, u8(1 + rng() % 15));
}

TEST(FastRenderer, Mode7MatchesTheReferenceOnRandomScenes) {
  for (int side : {0, 32}) {
    for (u32 seed = 1; seed <= 120; seed++) {
      std::mt19937 a(seed * 104729 + u32(side)), b(seed * 104729 + u32(side));
      PpuScene ref(side, 0), fast(side, kPpuFlagFast);
      random_mode7_scene(ref, a, side != 0);
      random_mode7_scene(fast, b, side != 0);
      ref.draw(0);  // the frame start, then lines in order as a frame draws them
      fast.draw(0);
      for (int line = 1; line <= 224; line += 1 + int(seed % 37)) {
        ppu_run_line(ref.p, line);
        ppu_run_line(fast.p, line);
        int diff = 0, first = -1;
        for (int x = -side; x < 256 + side; x++) {
          if (ref.at(line, x) != fast.at(line, x)) {
            if (first < 0) first = x;
            diff++;
          }
        }
        ASSERT_EQ(diff, 0) << "side " << side << " seed " << seed << " line " << line << " first column " << first;
      }
    }
  }
}

// Both renderers of one scene, set up by `build`, drawn on `line`.
template <typename F>
void both(int line, F build, u32 *ref_px, u32 *fast_px, int x) {
  PpuScene ref(0, 0), fast(0, kPpuFlagFast);
  build(ref);
  build(fast);
  ref.draw(line);
  fast.draw(line);
  *ref_px = ref.at(line, x);
  *fast_px = fast.at(line, x);
}

TEST(FastRenderer, DrawsModeSevenItself) {
  PpuScene s(0, kPpuFlagFast);
  s.reg(0x05, 0x07);
  s.reg(0x2C, 0x01);
  s.reg16(0x1B, 0x100);
  s.reg16(0x1E, 0x100);
  for (int i = 0; i < 64; i++) s.p->vram[64 + i] = 0x0300;
  s.colour(3, 0x001F);
  s.p->vram[0] = 0x0001;
  s.draw(1);
  EXPECT_EQ(s.at(1, 0), ppu_rgb(0x001F));
}

// The fast renderer has no drawers for modes 4 to 6: their lines are the reference renderer's
// with the fast flag set, on random scenes and on one whose BG1 pixel the fast renderer would
// leave as backdrop.
TEST(FastRenderer, ModesFourToSixGoToTheReference) {
  for (int mode = 4; mode <= 6; mode++) {
    for (u32 seed = 1; seed <= 8; seed++) {
      const int line = 1 + int(seed * 53 % 224);
      ASSERT_EQ(differing_columns(seed * 104729 + u32(mode), mode, line), 0) << "mode " << mode << " seed " << seed;
    }
    PpuScene s(0, kPpuFlagFast);
    s.reg(0x05, u8(mode));
    s.reg(0x2C, 0x01);
    s.reg(0x2D, 0x01);  // both halves of a hi-res pixel
    s.reg(0x07, 0x10);  // BG1 map at word $1000, characters at 0
    for (u32 i = 0; i < 1024; i++) s.p->vram[0x1000 + i] = 0x0001;
    if (mode == 4) {
      s.solid_tile(32, 8, 1);
    } else {  // a hi-res tile is two characters wide
      s.solid_tile(16, 4, 1);
      s.solid_tile(32, 4, 1);
    }
    s.colour(1, 0x03E0);
    s.colour(0, 0x7C00);
    s.draw(10);
    EXPECT_EQ(s.at(10, 100), ppu_rgb(0x03E0)) << "mode " << mode;
  }
}

TEST(FastRenderer, Mode0Bg4MathFollowsTheBg2Bit) {
  auto build = [](PpuScene &s) {
    s.reg(0x05, 0x00);
    s.reg(0x0A, 0x10);
    s.reg(0x2C, 0x08);
    for (u32 i = 0; i < 1024; i++) s.p->vram[0x1000 + i] = 0x0001;
    s.solid_tile(8, 2, 1);
    s.colour(96 + 1, 0x0010);
    s.reg(0x31, 0x02);
    s.reg(0x32, 0x28);
  };
  u32 ref, fast;
  both(5, build, &ref, &fast, 10);
  EXPECT_EQ(ref, ppu_rgb(0x0010));
  EXPECT_EQ(fast, ppu_rgb(0x0018));
}

TEST(FastRenderer, DirectColourIsIgnored) {
  auto build = [](PpuScene &s) {
    s.reg(0x05, 0x03);
    s.reg(0x07, 0x10);
    s.reg(0x2C, 0x01);
    for (u32 i = 0; i < 1024; i++) s.p->vram[0x1000 + i] = 0x0001;
    s.solid_tile(32, 8, 7);
    s.colour(7, 0x7C00);
    s.reg(0x30, 0x01);
  };
  u32 ref, fast;
  both(5, build, &ref, &fast, 10);
  EXPECT_EQ(ref, ppu_rgb(28));
  EXPECT_EQ(fast, ppu_rgb(0x7C00));
}

TEST(FastRenderer, MosaicBlocksAlignToLineZero) {
  auto build = [](PpuScene &s) {
    s.reg(0x05, 0x01);
    s.reg(0x07, 0x10);
    s.reg(0x2C, 0x01);
    s.reg(0x06, 0x11);                       // 2x2 blocks on BG1
    for (u32 i = 0; i < 1024; i++) s.p->vram[0x1000 + i] = 0x0001;
    for (int row = 0; row < 8; row++) s.tile_row(16, 4, row, row, row, row, row, row, row, row, row);
    for (int c = 1; c < 8; c++) s.colour(c, u16(c * 3));
  };
  u32 ref, fast;
  both(2, build, &ref, &fast, 0);
  EXPECT_EQ(ref, ppu_rgb(1 * 3));            // reference: blocks from the start line 1, lines 1-2 show row 1
  EXPECT_EQ(fast, ppu_rgb(2 * 3));           // fast: blocks from line 0, lines 2-3 show row 2
  both(3, build, &ref, &fast, 0);
  EXPECT_EQ(ref, ppu_rgb(3 * 3));
  EXPECT_EQ(fast, ppu_rgb(2 * 3));
}

TEST(FastRenderer, Mode2OffsetRowsLieOneLineHigher) {
  // BG3 row 0 holds no offsets, row 1 moves BG1 by one tile: a BG3 scroll of 8 makes the
  // reference read rows 1 and 2, the fast renderer rows 0 and 1.
  auto build = [](PpuScene &s) {
    s.reg(0x05, 0x02);
    s.reg(0x07, 0x10);
    s.reg(0x09, 0x18);
    s.reg(0x2C, 0x01);
    s.reg16(0x12, 8);
    for (u32 i = 0; i < 32; i++) {
      s.p->vram[0x1800 + 32 + i] = 0x2000 | 8;    // row 1: horizontal offset 8 for BG1
      s.p->vram[0x1800 + 64 + i] = 0x0000;
    }
    for (u32 i = 0; i < 1024; i++) s.p->vram[0x1000 + i] = u16(1 + (i & 1));
    s.solid_tile(16, 4, 1);
    s.solid_tile(32, 4, 2);
    s.colour(1, 0x001F);
    s.colour(2, 0x7C00);
  };
  u32 ref, fast;
  both(5, build, &ref, &fast, 8);
  EXPECT_EQ(ref, ppu_rgb(0x001F));            // column 1 moved by one tile onto tile 1
  EXPECT_EQ(fast, ppu_rgb(0x7C00));           // fast reads row 0: no offset, tile 2
}

TEST(FastRenderer, Bg3StaysOutOfTheSideColumns) {
  PpuScene s(64, kPpuFlagFast);
  s.reg(0x05, 0x01);
  s.reg(0x09, 0x10);
  s.reg(0x2C, 0x04);
  for (u32 i = 0; i < 1024; i++) s.p->vram[0x1000 + i] = 0x0001;
  s.solid_tile(8, 2, 1);
  s.colour(1, 0x001F);
  s.draw(5);
  EXPECT_EQ(s.at(5, -1), 0u);
  EXPECT_EQ(s.at(5, 0), ppu_rgb(0x001F));
  EXPECT_EQ(s.at(5, 256), 0u);
}

TEST(FastRenderer, Mode7DirectColourGoesToTheReference) {
  auto build = [](PpuScene &s) {
    s.reg(0x05, 0x07);
    s.reg(0x2C, 0x01);
    s.reg16(0x1B, 0x100);
    s.reg16(0x1E, 0x100);
    for (int i = 0; i < 64; i++) s.p->vram[64 + i] = 0xC700;   // tile 1: colour 0xC7
    s.p->vram[0] = 0x0001;
    s.colour(0xC7, 0x7C00);
    s.reg(0x30, 0x01);
  };
  u32 ref, fast;
  both(1, build, &ref, &fast, 0);
  EXPECT_EQ(ref, fast);
  EXPECT_EQ(ref, ppu_rgb(u16(28 | 24 << 10)));  // red 7 << 2, blue 3 << 3
}

// Whole random frames through the fast renderer (the lines it hands on included), pinned as the
// reference renderer's are: its known divergences (direct colour, pseudo hi-res and the window
// at a widened edge) are part of these pictures.
TEST(FastRenderer, RandomFramesKeepTheirPictures) {
  struct Case {
    int mode, side;
    const char *digest;
  };
  const Case cases[] = {
      {0, 0, "863b8df9372a7fe3929aeb886e90fb091599ecb3568db70b97c05a8ff2f15b1a"},
      {0, 40, "067dbba93adba5487bf47d8e7f8952a53ce1e1736e0eb9d00bef56e61111c3ea"},
      {1, 0, "9e502f8fdcc9505427c95329905f318c044ebf14f34d48b136eef8aa469243da"},
      {1, 40, "02ae49192037d5777c5eae8abf593301ada97b05ddd6225982db74232a3eec95"},
      {2, 0, "aaf062a129c56590096fa97ebabbff2019f614232d64c34bfdd2899841884e57"},
      {2, 40, "8de3f4de078a5db01200efa0cda04bbe7e811de5ffe70d5f1e9ff084c31f0b5e"},
      {3, 0, "07383297e4b47867a0ab5fc7dcd17a5ef6109215b3b0148ce91f57925f099b17"},
      {3, 40, "52047c9f11232c0aaf539421d94a0857637c192089f66c8e3830365238258a52"},
      {7, 0, "ee47761e0c466fbfa7f535b86a5b2e8585a5f74896f7c31634ef32e1f11ac7d0"},
      {7, 40, "0c19428320a8e38c1eebe98901cda4ec76b56898f9cb457c3329b246adda1a24"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(ppu_random_frame::digest(c.mode, kPpuFlagFast, c.side, 4, 23), c.digest)
        << "mode " << c.mode << " side " << c.side;
}

}  // namespace
