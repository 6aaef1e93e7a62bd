#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "services/draw.h"
#include "services/font8x8.h"

namespace {

constexpr u32 kBack = 0xFF000000;
constexpr u32 kInk = 0xFFFFFFFF;
constexpr u32 kGuard = 0xDEADBEEF;
constexpr int kGuardPixels = 64;

// A packed canvas with guard pixels before and after, so a stray write outside shows.
struct Canvas {
  int w, h;
  std::vector<u32> store;
  Canvas(int width, int height, u32 fill = kBack)
      : w(width), h(height), store(size_t(width * height + 2 * kGuardPixels), kGuard) {
    std::fill(px(), px() + w * h, fill);
  }
  u32 *px() { return store.data() + kGuardPixels; }
  u32 at(int x, int y) const { return store[size_t(kGuardPixels + y * w + x)]; }
  bool guards_intact() const {
    for (int i = 0; i < kGuardPixels; i++)
      if (store[size_t(i)] != kGuard || store[store.size() - 1 - size_t(i)] != kGuard) return false;
    return true;
  }
  // '#' where the pixel is `ink`, '.' elsewhere.
  std::vector<std::string> mask(u32 ink = kInk) const {
    std::vector<std::string> rows;
    for (int y = 0; y < h; y++) {
      std::string row;
      for (int x = 0; x < w; x++) row += at(x, y) == ink ? '#' : '.';
      rows.push_back(row);
    }
    return rows;
  }
};

std::vector<std::string> glyph_art(int code) {
  const u8 *g = font8x8_glyph(code);
  std::vector<std::string> rows;
  for (int j = 0; j < 8; j++) {
    std::string row;
    for (int b = 0; b < 8; b++) row += (g[j] >> b) & 1 ? '#' : '.';
    rows.push_back(row);
  }
  return rows;
}

TEST(Font8x8, EveryPrintableCodeHasItsOwnGlyph) {
  std::set<std::vector<u8>> seen;
  for (int c = kFontFirstCode; c <= kFontLastCode; c++) {
    const u8 *g = font8x8_glyph(c);
    std::vector<u8> bytes(g, g + 8);
    EXPECT_TRUE(seen.insert(bytes).second) << "glyph of code " << c << " repeats another";
    bool blank = true;
    for (u8 b : bytes) blank = blank && b == 0;
    EXPECT_EQ(blank, c == ' ') << "code " << c;
  }
  // Outside the set: the glyph of '?'.
  for (int c : {0, 9, 31, 127, 200, -5}) EXPECT_EQ(font8x8_glyph(c), font8x8_glyph('?')) << c;
  // Bit 0 is the leftmost pixel: '/' rises to the right, so its top row sits right of its bottom.
  EXPECT_GT(glyph_art('/')[0].find('#'), glyph_art('/')[6].find('#'));
}

TEST(Font8x8, KitFoldsToUpperCaseAndQuestionMark) {
  struct Case {
    int code, folded;
  } cases[] = {{'a', 'A'}, {'z', 'Z'}, {'B', 'B'}, {'1', '1'}, {' ', ' '}, {'Z', 'Z'},
               {'[', '?'}, {'~', '?'}, {'{', '?'}, {'`', '?'}, {31, '?'},  {200, '?'}};
  for (const Case &c : cases) EXPECT_EQ(font8x8_fold_upper(c.code), c.folded) << c.code;
}

TEST(DrawText, DrawsSetBitsOnlyAtEachScale) {
  for (int scale : {1, 2, 3}) {
    Canvas c(8 * scale * 2 + 4, 8 * scale + 2, 0xFF123456);
    overlay_draw_text(c.px(), c.w, c.h, 1, 1, "AB", kInk, scale);
    std::vector<std::string> want(size_t(c.h), std::string(size_t(c.w), '.'));
    for (int ch = 0; ch < 2; ch++) {
      std::vector<std::string> art = glyph_art("AB"[ch]);
      for (int j = 0; j < 8; j++)
        for (int b = 0; b < 8; b++)
          if (art[size_t(j)][size_t(b)] == '#')
            for (int dy = 0; dy < scale; dy++)
              for (int dx = 0; dx < scale; dx++)
                want[size_t(1 + j * scale + dy)][size_t(1 + ch * 8 * scale + b * scale + dx)] = '#';
    }
    EXPECT_EQ(c.mask(), want) << "scale " << scale;
    // The background shows through wherever no bit is set.
    EXPECT_EQ(c.at(0, 0), 0xFF123456u);
    EXPECT_TRUE(c.guards_intact());
  }
}

TEST(DrawText, FoldsLowerCaseAndUnknownCharacters) {
  Canvas drawn(40, 8), expected(40, 8);
  overlay_draw_text(drawn.px(), drawn.w, drawn.h, 0, 0, "aB1~\x80", kInk, 1);
  overlay_draw_text(expected.px(), expected.w, expected.h, 0, 0, "AB1??", kInk, 1);
  EXPECT_EQ(drawn.mask(), expected.mask());
  Canvas none(8, 8);
  overlay_draw_text(none.px(), 8, 8, 0, 0, "A", kInk, 0);
  overlay_draw_text(none.px(), 8, 8, 0, 0, nullptr, kInk, 1);
  EXPECT_EQ(none.mask(), Canvas(8, 8).mask());
}

TEST(DrawRect, FillAndOutlineExactPixels) {
  Canvas fill(6, 5), outline(6, 5), line(6, 5);
  overlay_fill_rect(fill.px(), 6, 5, 1, 1, 4, 3, kInk);
  overlay_draw_rect(outline.px(), 6, 5, 1, 1, 4, 3, kInk);
  overlay_draw_rect(line.px(), 6, 5, 0, 2, 6, 1, kInk);
  EXPECT_EQ(fill.mask(), (std::vector<std::string>{"......", ".####.", ".####.", ".####.", "......"}));
  EXPECT_EQ(outline.mask(), (std::vector<std::string>{"......", ".####.", ".#..#.", ".####.", "......"}));
  EXPECT_EQ(line.mask(), (std::vector<std::string>{"......", "......", "######", "......", "......"}));
  Canvas empty(6, 5);
  overlay_fill_rect(empty.px(), 6, 5, 1, 1, 0, 3, kInk);
  overlay_draw_rect(empty.px(), 6, 5, 1, 1, 3, -1, kInk);
  EXPECT_EQ(empty.mask(), Canvas(6, 5).mask());
}

TEST(DrawDisc, PixelsWithinTheRadius) {
  Canvas c(7, 7), dot(3, 3);
  overlay_fill_disc(c.px(), 7, 7, 3, 3, 2, kInk);
  overlay_fill_disc(dot.px(), 3, 3, 1, 1, 0, kInk);
  EXPECT_EQ(c.mask(), (std::vector<std::string>{".......", "...#...", "..###..", ".#####.", "..###..", "...#...",
                                                 "......."}));
  EXPECT_EQ(dot.mask(), (std::vector<std::string>{"...", ".#.", "..."}));
  Canvas big(21, 21);
  overlay_fill_disc(big.px(), 21, 21, 10, 10, 9, kInk);
  for (int y = 0; y < 21; y++)
    for (int x = 0; x < 21; x++)
      EXPECT_EQ(big.at(x, y) == kInk, (x - 10) * (x - 10) + (y - 10) * (y - 10) <= 81) << x << "," << y;
}

// Drawing at (x, y) on a small canvas equals the same drawing on a canvas with a margin all
// round, cropped; nothing lands outside the small canvas.
TEST(DrawClip, EveryEdgeMatchesACroppedLargerCanvas) {
  constexpr int W = 12, H = 10, M = 40;
  using Draw = void (*)(u32 *, int, int, int, int);
  struct Op {
    const char *name;
    Draw draw;
  } ops[] = {
      {"fill", [](u32 *p, int w, int h, int x, int y) { overlay_fill_rect(p, w, h, x, y, 7, 5, kInk); }},
      {"outline", [](u32 *p, int w, int h, int x, int y) { overlay_draw_rect(p, w, h, x, y, 7, 5, kInk); }},
      {"disc", [](u32 *p, int w, int h, int x, int y) { overlay_fill_disc(p, w, h, x, y, 4, kInk); }},
      {"text", [](u32 *p, int w, int h, int x, int y) { overlay_draw_text(p, w, h, x, y, "W8", kInk, 2); }},
      {"badge", [](u32 *p, int w, int h, int x, int y) { overlay_draw_badge(p, w, h, x, y, 'x', kInk); }},
  };
  const int spots[][2] = {{-5, 3}, {8, 3}, {3, -3}, {3, 7}, {-6, -6}, {9, 8}, {-30, 2}, {2, 30}, {-1, -1}};
  for (const Op &op : ops)
    for (const auto &spot : spots) {
      Canvas small(W, H), large(W + 2 * M, H + 2 * M);
      op.draw(small.px(), W, H, spot[0], spot[1]);
      op.draw(large.px(), large.w, large.h, spot[0] + M, spot[1] + M);
      for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++)
          ASSERT_EQ(small.at(x, y), large.at(x + M, y + M)) << op.name << " at " << spot[0] << "," << spot[1];
      EXPECT_TRUE(small.guards_intact()) << op.name;
    }
  // Positions and sizes far beyond the canvas clip rather than overflow.
  Canvas c(W, H);
  overlay_fill_rect(c.px(), W, H, 2147483000, 0, 2147483000, 5, kInk);
  overlay_fill_rect(c.px(), W, H, -2147483000, -5, 2147483647, 2147483647, kInk);
  overlay_fill_disc(c.px(), W, H, -2147483000, 5, 2147483000, kInk);
  overlay_draw_text(c.px(), W, H, 2147483600, 0, "ABC", kInk, 100);
  EXPECT_TRUE(c.guards_intact());
  EXPECT_EQ(c.at(0, 0), kInk);
}

TEST(DrawBadge, RingFaceAndLetter) {
  Canvas c(24, 24);
  overlay_draw_badge(c.px(), 24, 24, 2, 1, 'a', 0xFF3366CC);
  // Ring 19 pixels across: centre (11, 10), radius 9 in the colour, radius 8 dark.
  EXPECT_EQ(c.at(11, 1), 0xFF3366CCu);
  EXPECT_EQ(c.at(2, 10), 0xFF3366CCu);
  EXPECT_EQ(c.at(20, 10), 0xFF3366CCu);
  EXPECT_EQ(c.at(1, 10), kBack);
  EXPECT_EQ(c.at(21, 10), kBack);
  EXPECT_EQ(c.at(11, 19), 0xFF3366CCu);
  EXPECT_EQ(c.at(11, 20), kBack);
  // The letter, folded to 'A', with its glyph's top-left at (x + 5, y + 5); the face elsewhere.
  std::vector<std::string> art = glyph_art('A');
  for (int j = 0; j < 8; j++)
    for (int b = 0; b < 8; b++)
      EXPECT_EQ(c.at(7 + b, 6 + j), art[size_t(j)][size_t(b)] == '#' ? 0xFF3366CCu : 0xFF171B25u) << b << "," << j;
}

TEST(Blit, ScaledPicksNearestSourcePixelsAndKeepsPitchPadding) {
  // 3 x 2 source with one padding pixel per row; 6 x 3 destination with two padding pixels.
  const u32 src[] = {1, 2, 3, 99, 4, 5, 6, 99};
  std::vector<u32> dst(8 * 3, 0xAA);
  overlay_blit_scaled(dst.data(), 8 * 4, 6, 3, src, 4 * 4, 3, 2);
  const u32 want[] = {1, 1, 2, 2, 3, 3, 0xAA, 0xAA, 1, 1, 2, 2, 3, 3, 0xAA, 0xAA, 4, 4, 5, 5, 6, 6, 0xAA, 0xAA};
  EXPECT_EQ(dst, std::vector<u32>(want, want + 24));
  // Down-scaling 3 -> 2 columns takes columns 0 and 3 * 1 / 2 = 1.
  u32 down[2] = {0, 0};
  overlay_blit_scaled(down, 8, 2, 1, src, 16, 3, 1);
  EXPECT_EQ(down[0], 1u);
  EXPECT_EQ(down[1], 2u);
  // Refused: null pointers, sizes or pitches that are not positive.
  u32 untouched[4] = {7, 7, 7, 7};
  overlay_blit_scaled(untouched, 0, 2, 2, src, 16, 3, 2);
  overlay_blit_scaled(untouched, 8, 2, 2, nullptr, 16, 3, 2);
  overlay_blit_scaled(untouched, 8, 2, 2, src, 16, 0, 2);
  overlay_blit_scaled(untouched, 8, -2, 2, src, 16, 3, 2);
  for (u32 v : untouched) EXPECT_EQ(v, 7u);
}

TEST(Blit, BlendMixesByAlpha) {
  struct Case {
    u32 dst, src, want;
  } cases[] = {
      {0xFFFFFFFF, 0x80102030, 0xFF000000u | ((0x10 * 128 + 255 * 127) / 255) << 16 |
                                   ((0x20 * 128 + 255 * 127) / 255) << 8 | ((0x30 * 128 + 255 * 127) / 255)},
      {0x12345678, 0x00FFFFFF, 0x12345678},  // transparent keeps the destination, alpha too
      {0x12345678, 0xFF0A0B0C, 0xFF0A0B0C},  // opaque copies
      {0x00000000, 0x01FF0000, 0xFF010000},  // nearly transparent: alpha becomes opaque
      {0xFF000000, 0xFEFFFFFF, 0xFFFEFEFE},
  };
  for (const Case &c : cases) {
    u32 d = c.dst;
    overlay_blit_blend(&d, 4, 1, 1, &c.src, 1, 1, 0, 0, 1, 1);
    EXPECT_EQ(d, c.want) << std::hex << c.src << " over " << c.dst;
    EXPECT_EQ(overlay_blend_pixel(c.dst, c.src), c.want);
  }
}

TEST(Blit, BlendPlacesScalesAndClips) {
  // 2 x 1 source (red, green) scaled to 4 x 2 at (-1, 3) on a 4 x 4 canvas whose rows have one
  // padding pixel: the first column and the second row fall outside.
  const u32 src[] = {0xFFFF0000, 0xFF00FF00};
  std::vector<u32> dst(5 * 4, kBack);
  overlay_blit_blend(dst.data(), 5 * 4, 4, 4, src, 2, 1, -1, 3, 4, 2);
  const u32 R = 0xFFFF0000, G = 0xFF00FF00, B = kBack;
  const u32 want[] = {B, B, B, B, B, B, B, B, B, B, B, B, B, B, B, R, G, G, B, B};
  EXPECT_EQ(dst, std::vector<u32>(want, want + 20));
  std::vector<u32> same = dst;
  overlay_blit_blend(dst.data(), 20, 4, 4, src, 2, 1, 4, 0, 2, 2);   // wholly right of the canvas
  overlay_blit_blend(dst.data(), 20, 4, 4, src, 2, 1, 0, -2, 2, 2);  // wholly above
  overlay_blit_blend(dst.data(), 20, 4, 4, src, 2, 1, 0, 0, 0, 2);   // no width
  overlay_blit_blend(dst.data(), 20, 4, 4, nullptr, 2, 1, 0, 0, 2, 2);
  overlay_blit_blend(dst.data(), 20, 4, 4, src, 0, 1, 0, 0, 2, 2);
  EXPECT_EQ(dst, same);
}

TEST(Blit, FitKeepsTheAspectRatioCentred) {
  struct Case {
    int dst_w, dst_h, src_w, src_h;
    int x, y, w, h;
  } cases[] = {
      {512, 448, 256, 224, 0, 0, 512, 448},    // exact double
      {640, 448, 256, 224, 64, 0, 512, 448},   // wider: bars left and right
      {256, 448, 256, 224, 0, 112, 256, 224},  // taller: bars above and below
      {10, 10, 3, 1, 0, 3, 10, 3},
      {7, 5, 1, 1, 1, 0, 5, 5},
  };
  for (const Case &c : cases) {
    // Each source pixel carries its own coordinates, so the drawn box shows its scale.
    std::vector<u32> src(size_t(c.src_w * c.src_h));
    for (int y = 0; y < c.src_h; y++)
      for (int x = 0; x < c.src_w; x++) src[size_t(y * c.src_w + x)] = 0xFF000000u | u32(y) << 12 | u32(x);
    std::vector<u32> dst(size_t(c.dst_w * c.dst_h), 0x00ABCDEF);
    overlay_blit_fit(dst.data(), c.dst_w * 4, c.dst_w, c.dst_h, src.data(), c.src_w, c.src_h);
    for (int y = 0; y < c.dst_h; y++)
      for (int x = 0; x < c.dst_w; x++) {
        bool inside = x >= c.x && x < c.x + c.w && y >= c.y && y < c.y + c.h;
        u32 want = inside ? src[size_t(c.src_h * (y - c.y) / c.h * c.src_w + c.src_w * (x - c.x) / c.w)] : 0x00ABCDEF;
        ASSERT_EQ(dst[size_t(y * c.dst_w + x)], want) << c.dst_w << "x" << c.dst_h << " at " << x << "," << y;
      }
  }
  u32 one = 5;
  overlay_blit_fit(&one, 4, 1, 1, &one, 0, 1);
  EXPECT_EQ(one, 5u);
}

}  // namespace
