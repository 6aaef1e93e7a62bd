/*
 * Decodes screen captures and judges what they show. The xwd and PPM readers and the RGBA
 * converter produce the same RGB picture with three bytes a pixel and rows from the top. One
 * measure finds the box of pixels in the expected warm colour and describes its fill, mean colour
 * and dark rows. The other slides a program's own picture over a screen capture and reports the
 * best match. The readers check sizes before they fill the output, so a refused file leaves it
 * unchanged.
 */
#include "support/window_picture.h"

#include <algorithm>
#include <cstdlib>
#include <cstdio>

namespace {

// A pixel of the picture leans red over green over blue by more than 15% and is not black.
constexpr int kLit = 24;
// A row is dark when its mean falls below this share of the brightest row within kReach.
constexpr double kDarkRatio = 0.95;
// The window is up to seven rows: three above, the row itself and three below.
constexpr int kReach = 3;

// Does no bounds check; the caller makes sure that at + 3 lies inside the buffer.
u32 be32(const std::vector<u8> &b, size_t at) {
  return u32(b[at]) << 24 | u32(b[at + 1]) << 16 | u32(b[at + 2]) << 8 | b[at + 3];
}

// The mask's value scaled to 0..255.
u8 channel(u32 pixel, u32 mask) {
  // A zero mask would keep the shift loop below from ending.
  if (!mask) return 0;
  int shift = 0;
  while (!((mask >> shift) & 1)) shift++;
  const u32 max = mask >> shift;
  // Dividing by the mask's own maximum fits masks of other widths: with mask 0x3FF, 1023 gives 255
  // and 512 gives 127.
  return u8(((pixel & mask) >> shift) * 255u / max);
}

}  // namespace

bool xwd_decode(const std::vector<u8> &bytes, RgbPicture *out, std::string *why) {
  auto fail = [&](const char *text) {
    if (why) *why = text;
    return false;
  };
  // Covers the header fields read below, the last of which ends at byte 80.
  if (bytes.size() < 100) return fail("shorter than an xwd header");
  // Header words are big-endian whatever order the pixels use; byte_order applies to the pixels
  // alone.
  const u32 header_size = be32(bytes, 0), version = be32(bytes, 4), format = be32(bytes, 8);
  const u32 width = be32(bytes, 16), height = be32(bytes, 20), byte_order = be32(bytes, 28);
  const u32 bits = be32(bytes, 44), line = be32(bytes, 48);
  const u32 masks[3] = {be32(bytes, 56), be32(bytes, 60), be32(bytes, 64)};
  const u32 colours = be32(bytes, 76);
  if (version != 7) return fail("not an xwd file of version 7");
  if (format != 2) return fail("not a ZPixmap");
  if (width == 0 || height == 0 || width > 16384 || height > 16384) return fail("no usable size");
  const u32 step = bits == 32 ? 4 : bits == 24 ? 3 : 0;
  if (!step) return fail("not 24 or 32 bits per pixel");
  // Lines may be padded beyond their pixels. The check also makes `line` nonzero for the division
  // below.
  if (line < width * step) return fail("lines shorter than their pixels");
  // The colour map, 12 bytes an entry, sits between header and pixels and is skipped.
  const size_t start = size_t(header_size) + size_t(colours) * 12;
  // Dividing the remaining bytes avoids a product that could overflow. With 8-byte lines and
  // height 2, 15 bytes left give 1 whole line and the file is refused.
  if (start > bytes.size() || (bytes.size() - start) / line < height) return fail("truncated");
  out->width = int(width);
  out->height = int(height);
  out->rgb.assign(size_t(width) * height * 3, 0);
  for (u32 y = 0; y < height; y++) {
    const u8 *row = &bytes[start + size_t(y) * line];
    for (u32 x = 0; x < width; x++) {
      const u8 *p = row + size_t(x) * step;
      u32 v = 0;
      // Order 0 puts the lowest byte first: bytes 11 22 33 become 0x332211, and 0x112233 in the
      // other order.
      for (u32 i = 0; i < step; i++) v |= u32(p[i]) << (8 * (byte_order == 0 ? i : step - 1 - i));
      u8 *o = &out->rgb[(size_t(y) * width + x) * 3];
      for (int c = 0; c < 3; c++) o[c] = channel(v, masks[c]);
    }
  }
  return true;
}

bool ppm_decode(const std::vector<u8> &bytes, RgbPicture *out, std::string *why) {
  auto fail = [&](const char *text) {
    if (why) *why = text;
    return false;
  };
  size_t at = 0;
  // The three numbers after "P6", each after white space.
  auto number = [&](long *value) {
    while (at < bytes.size() && (bytes[at] == ' ' || bytes[at] == '\n' || bytes[at] == '\r' || bytes[at] == '\t')) at++;
    // Fails without a digit at the cursor, so a sign is refused as well.
    if (at >= bytes.size() || bytes[at] < '0' || bytes[at] > '9') return false;
    *value = 0;
    while (at < bytes.size() && bytes[at] >= '0' && bytes[at] <= '9' && *value < 100000) *value = *value * 10 + (bytes[at++] - '0');
    return true;
  };
  if (bytes.size() < 2 || bytes[0] != 'P' || bytes[1] != '6') return fail("not a binary PPM");
  at = 2;
  long w = 0, h = 0, levels = 0;
  // Width, height and highest level come in this order. Reading stops once a number reaches
  // 100000, so it cannot overflow, and the limits below then refuse it.
  if (!number(&w) || !number(&h) || !number(&levels)) return fail("no size in its header");
  if (w <= 0 || h <= 0 || w > 16384 || h > 16384 || levels != 255) return fail("a size or depth it cannot be");
  at++;  // the one white space before the pixels
  const size_t length = size_t(w) * size_t(h) * 3;
  // A file that ends right after "255" leaves the cursor one past the end, so this comparison must
  // come before the unsigned subtraction.
  if (at > bytes.size() || bytes.size() - at < length) return fail("truncated");
  out->width = int(w);
  out->height = int(h);
  out->rgb.assign(bytes.begin() + long(at), bytes.begin() + long(at + length));
  return true;
}

RgbPicture rgb_from_rgba(int width, int height, const std::vector<u8> &rgba) {
  RgbPicture p;
  p.width = width;
  p.height = height;
  p.rgb.resize(size_t(width) * height * 3);
  // Alpha is dropped. When the input is too short, the remaining pixels keep the zeros from resize
  // and show as black.
  for (size_t i = 0; i < size_t(width) * height && i * 4 + 3 < rgba.size(); i++)
    for (int c = 0; c < 3; c++) p.rgb[i * 3 + c] = rgba[i * 4 + c];
  return p;
}

PictureMeasure picture_measure(const RgbPicture &picture) {
  PictureMeasure m;
  auto lit = [&](int x, int y) {
    const u8 *p = picture.at(x, y);
    // Whole-number form of the 15% rule: 200,150,100 passes with 4000 > 3450 and 3000 > 2300,
    // while 200,180,100 fails with 4000 < 4140.
    return p[0] > kLit && p[0] * 20 > p[1] * 23 && p[1] * 20 > p[2] * 23;
  };
  // The box starts inside out, so the first lit pixel sets all four edges, and x1 stays -1 when
  // there is none.
  int x0 = picture.width, y0 = picture.height, x1 = -1, y1 = -1;
  for (int y = 0; y < picture.height; y++)
    for (int x = 0; x < picture.width; x++)
      if (lit(x, y)) {
        x0 = std::min(x0, x);
        x1 = std::max(x1, x);
        y0 = std::min(y0, y);
        y1 = std::max(y1, y);
      }
  if (x1 < 0) return m;
  m.x = x0;
  m.y = y0;
  m.w = x1 - x0 + 1;
  m.h = y1 - y0 + 1;
  long long lit_count = 0;
  double sum[3] = {0, 0, 0};
  std::vector<double> row(size_t(m.h), 0);
  for (int y = y0; y <= y1; y++)
    for (int x = x0; x <= x1; x++) {
      // The sums take in the unlit pixels of the box too, so gaps and dark rows pull the mean
      // colour down.
      const u8 *p = picture.at(x, y);
      lit_count += lit(x, y);
      for (int c = 0; c < 3; c++) sum[c] += p[c];
      // Rows hold sums, not means; all have the box's width, so comparing them gives the same
      // result.
      row[size_t(y - y0)] += (p[0] + p[1] + p[2]) / 3.0;
    }
  const double area = double(m.w) * m.h;
  for (int c = 0; c < 3; c++) m.mean[c] = sum[c] / area;
  // At least nine tenths of the box must be lit: 90 pixels of a 10 by 10 box. A few scattered warm
  // pixels make a large box but fail this.
  m.found = lit_count * 10 >= (long long)(area * 9);
  int dark = 0;
  for (int r = 0; r < m.h; r++) {
    double brightest = 0;
    // The range is cut at the box's edges and includes the row itself, so an evenly lit picture
    // has no dark rows. A row at 180 beside one at 200 is dark, since 180 < 190. Comparing with
    // near rows keeps a slow gradient from counting.
    for (int k = std::max(0, r - kReach); k <= std::min(m.h - 1, r + kReach); k++)
      brightest = std::max(brightest, row[size_t(k)]);
    dark += row[size_t(r)] < kDarkRatio * brightest;
  }
  m.dark_row_share = double(dark) / m.h;
  return m;
}

std::string picture_measure_text(const PictureMeasure &m) {
  char text[200];
  // A box with too few lit pixels is still described, as "sparse", so a failed test shows what was
  // there.
  if (m.w == 0) return "no picture";
  snprintf(text, sizeof text, "%s box %dx%d at %d,%d, mean colour %.0f,%.0f,%.0f, dark rows %.0f%%",
           m.found ? "picture" : "sparse", m.w, m.h, m.x, m.y, m.mean[0], m.mean[1], m.mean[2],
           m.dark_row_share * 100);
  return text;
}

// Tries the offsets up to `slack` pixels around x,y and returns the one where the largest share of
// samples agrees.
ShownMeasure picture_shown(const RgbPicture &screen, const RgbPicture &own, int x, int y, int slack) {
  ShownMeasure best;
  // Every third pixel each way: enough to tell a drawn window from what lies under it.
  constexpr int kStep = 3, kTolerance = 40;
  std::vector<u32> seen;
  for (int oy = 0; oy < own.height; oy += kStep)
    for (int ox = 0; ox < own.width; ox += kStep) {
      const u8 *p = own.at(ox, oy);
      const u32 colour = u32(p[0]) << 16 | u32(p[1]) << 8 | p[2];
      // Counts distinct sampled colours up to 64, which bounds the linear search. A low count
      // tells the caller that a match proves little, since a plain area of the same colour would
      // match too.
      if (std::find(seen.begin(), seen.end(), colour) == seen.end() && seen.size() < 64) seen.push_back(colour);
    }
  best.colours = int(seen.size());
  for (int dy = -slack; dy <= slack; dy++)
    for (int dx = -slack; dx <= slack; dx++) {
      long long samples = 0, same = 0;
      for (int oy = 0; oy < own.height; oy += kStep)
        for (int ox = 0; ox < own.width; ox += kStep) {
          // Counted before the bounds check, so samples that fall off the screen lower the share.
          samples++;
          const int sx = x + dx + ox, sy = y + dy + oy;
          if (sx < 0 || sy < 0 || sx >= screen.width || sy >= screen.height) continue;
          const u8 *a = own.at(ox, oy), *b = screen.at(sx, sy);
          // All three channels must be within the tolerance: 100 against 140 agrees, 100 against
          // 141 does not.
          same += std::abs(a[0] - b[0]) <= kTolerance && std::abs(a[1] - b[1]) <= kTolerance &&
                  std::abs(a[2] - b[2]) <= kTolerance;
        }
      const double share = samples ? double(same) / double(samples) : 0;
      // On equal shares the earlier offset stays, in scan order from -slack, which need not be the
      // one nearest to zero.
      if (share > best.share) {
        best.share = share;
        best.dx = dx;
        best.dy = dy;
      }
    }
  return best;
}
