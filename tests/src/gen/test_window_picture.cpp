// The judge of the program tests that look at the window itself: display dumps (xwd) in the
// layouts an X server writes them, and the measure that finds the game's picture among bars,
// frames and a desktop and tells a shader's scanlines from a flat picture.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "support/window_picture.h"

namespace {

constexpr int kW = 40, kH = 30;

using Pixel = std::function<u32(int x, int y)>;  // 0x00RRGGBB

// A warm box of 24 x 18 at (8, 6) on `around`, its rows scaled by `row_gain`.
Pixel boxed(std::function<double(int y)> row_gain, u32 around = 0) {
  return [row_gain, around](int x, int y) -> u32 {
    if (x < 8 || x >= 32 || y < 6 || y >= 24) return around;
    const double g = row_gain(y);
    return u32(160 * g) << 16 | u32(100 * g) << 8 | u32(50 * g);
  };
}

// The box in a window's white frame with a blue title bar, on a teal desktop, as a window
// manager's desktop shows it.
u32 on_a_desktop(int x, int y) {
  if (x >= 6 && x < 34 && y >= 1 && y < 26) {
    if (y < 4) return 0x3090F0;
    if (x < 8 || x >= 32 || y < 6 || y >= 24) return 0xF0F0F0;
    return boxed([](int) { return 1.0; })(x, y);
  }
  return 0x256F95;
}

void put_be32(std::vector<u8> *b, u32 v) {
  for (int s = 24; s >= 0; s -= 8) b->push_back(u8(v >> s));
}

// An xwd file: the header, a window name, `colours` colour-map entries, then lines of
// `line_bytes` holding `bits`-wide pixels in the given byte order.
std::vector<u8> xwd(const Pixel &pixel, u32 bits, u32 line_bytes, bool msb_first, u32 colours = 2) {
  const char name[] = "root";
  std::vector<u8> b;
  const u32 header_size = 100 + sizeof name;
  const u32 fields[25] = {header_size, 7, 2, 24, kW, kH, 0, msb_first ? 1u : 0u, 32, 0, 32, bits, line_bytes, 4,
                          0xFF0000, 0xFF00, 0xFF, 8, colours, colours, kW, kH, 0, 0, 0};
  for (u32 f : fields) put_be32(&b, f);
  b.insert(b.end(), name, name + sizeof name);
  b.insert(b.end(), size_t(colours) * 12, 0);
  const u32 step = bits / 8;
  for (int y = 0; y < kH; y++) {
    std::vector<u8> line(line_bytes, 0xEE);  // padding holds junk
    for (int x = 0; x < kW; x++)
      for (u32 i = 0; i < step; i++) {
        const u32 shift = 8 * (msb_first ? step - 1 - i : i);
        line[size_t(x) * step + i] = u8(pixel(x, y) >> shift);
      }
    b.insert(b.end(), line.begin(), line.end());
  }
  return b;
}

}  // namespace

TEST(WindowPicture, DumpsInEveryLayoutReadAsTheSamePicture) {
  const Pixel pixel = boxed([](int) { return 1.0; });
  struct Layout {
    const char *what;
    u32 bits, line;
    bool msb;
  } layouts[] = {
      {"24 bits packed, lines padded past their pixels", 24, kW * 4, false},
      {"24 bits packed, tight lines", 24, kW * 3, false},
      {"32 bits, least significant byte first", 32, kW * 4, false},
      {"32 bits, most significant byte first", 32, kW * 4 + 8, true},
  };
  for (const Layout &l : layouts) {
    RgbPicture p;
    std::string why;
    ASSERT_TRUE(xwd_decode(xwd(pixel, l.bits, l.line, l.msb), &p, &why)) << l.what << ": " << why;
    ASSERT_EQ(p.width, kW) << l.what;
    ASSERT_EQ(p.height, kH) << l.what;
    for (int y = 0; y < kH; y++)
      for (int x = 0; x < kW; x++) {
        const u8 *c = p.at(x, y);
        ASSERT_EQ(u32(c[0]) << 16 | u32(c[1]) << 8 | c[2], pixel(x, y)) << l.what << " at " << x << "," << y;
      }
  }
}

TEST(WindowPicture, DumpsThatCannotBeReadSayWhy) {
  const std::vector<u8> good = xwd(boxed([](int) { return 1.0; }), 32, kW * 4, false);
  std::vector<u8> old_version = good, sixteen_bits = good, short_lines = good;
  old_version[7] = 6;
  sixteen_bits[47] = 16;
  short_lines[51] = 100;  // lines of 100 bytes for 40 pixels of 4
  struct Case {
    std::vector<u8> bytes;
    const char *why;
  } cases[] = {
      {std::vector<u8>(good.begin(), good.begin() + 60), "shorter than an xwd header"},
      {old_version, "not an xwd file of version 7"},
      {sixteen_bits, "not 24 or 32 bits per pixel"},
      {short_lines, "lines shorter than their pixels"},
      {std::vector<u8>(good.begin(), good.end() - 1), "truncated"},
  };
  for (const Case &c : cases) {
    RgbPicture p;
    std::string why;
    EXPECT_FALSE(xwd_decode(c.bytes, &p, &why)) << c.why;
    EXPECT_EQ(why, c.why);
  }
}

TEST(WindowPicture, MeasureTellsScanlinesFromAFlatPictureAndFindsItsBox) {
  auto picture = [](const Pixel &pixel) {
    RgbPicture p;
    std::string why;
    EXPECT_TRUE(xwd_decode(xwd(pixel, 32, kW * 4, false), &p, &why)) << why;
    return picture_measure(p);
  };
  for (const Pixel &where : {boxed([](int) { return 1.0; }), Pixel(on_a_desktop)}) {
    const PictureMeasure flat = picture(where);
    EXPECT_TRUE(flat.found);
    EXPECT_EQ(flat.x, 8);
    EXPECT_EQ(flat.y, 6);
    EXPECT_EQ(flat.w, 24);
    EXPECT_EQ(flat.h, 18);
    EXPECT_NEAR(flat.mean[0], 160, 1);
    EXPECT_NEAR(flat.mean[1], 100, 1);
    EXPECT_NEAR(flat.mean[2], 50, 1);
    EXPECT_LT(flat.dark_row_share, kFlatShare) << picture_measure_text(flat);
  }

  // Every other row 15% darker, as a tube's beam leaves the gaps between its lines.
  const PictureMeasure lines = picture(boxed([](int y) { return y % 2 ? 0.85 : 1.0; }));
  EXPECT_TRUE(lines.found);
  EXPECT_GE(lines.dark_row_share, kScanlineShare) << picture_measure_text(lines);

  // A slow fall in brightness from top to bottom is no scanline pattern.
  const PictureMeasure ramp = picture(boxed([](int y) { return 1.0 - 0.01 * y; }));
  EXPECT_LT(ramp.dark_row_share, kFlatShare) << picture_measure_text(ramp);

  // Scattered warm pixels make no picture box; white, grey and cool colours are no picture.
  const PictureMeasure sparse = picture([](int x, int y) { return (x * 7 + y * 3) % 5 == 0 ? 0xA06432u : 0u; });
  EXPECT_FALSE(sparse.found) << picture_measure_text(sparse);
  for (u32 other : {0x000000u, 0xFFFFFFu, 0x808080u, 0x256F95u, 0xA0A064u})
    EXPECT_EQ(picture([other](int, int) { return other; }).w, 0) << std::hex << other;
}
