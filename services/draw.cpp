/*
 * Draws into 32-bit pixel buffers supplied by the caller, keeping no state between calls.
 * Rectangles and glyph blocks go through fill_clipped, while discs clip and fill their own row
 * spans. The copies pick source pixels by integer division; overlay_blit_fit just computes a
 * rectangle for overlay_blit_blend, which mixes pixels through overlay_blend_pixel. A null buffer
 * or an empty size makes a call return without drawing.
 */
#include "services/draw.h"

#include <algorithm>
#include <cmath>

#include "services/font8x8.h"

namespace {

constexpr u32 kBadgeFace = 0xFF171B25;

// Rectangles in 64-bit coordinates, so far-off positions and huge sizes clip instead of
// overflowing.
void fill_clipped(u32 *pixels, int width, int height, i64 x, i64 y, i64 w, i64 h, u32 colour) {
  if (!pixels || width <= 0 || height <= 0 || w <= 0 || h <= 0) return;
  // The right and bottom bounds are exclusive. With x = -3, w = 5 and width = 10 the span is 0..2,
  // so columns 0 and 1 are painted.
  i64 x1 = std::min<i64>(x + w, width), y1 = std::min<i64>(y + h, height);
  i64 x0 = std::max<i64>(x, 0), y0 = std::max<i64>(y, 0);
  if (x0 >= x1 || y0 >= y1) return;
  for (i64 row = y0; row < y1; row++) std::fill(pixels + row * width + x0, pixels + row * width + x1, colour);
}

// Largest h with h * h <= v (v >= 0).
i64 isqrt(i64 v) {
  // A double holds 53 bits exactly, fewer than r * r may need, so the two loops step the estimate
  // to the exact root.
  i64 h = i64(std::sqrt(double(v)));
  while (h > 0 && h * h > v) h--;
  while ((h + 1) * (h + 1) <= v) h++;
  return h;
}

void draw_glyphs(u32 *pixels, int width, int height, int x, int y, const char *text, u32 colour, int scale) {
  if (!pixels || !text || scale < 1) return;
  i64 cell = i64(8) * scale;
  i64 left = x;
  for (const char *c = text; *c; c++, left += cell) {
    // Cells only move right, so the first one past the right edge ends the text, while one wholly
    // left of the buffer is skipped.
    if (left >= width) break;
    if (left + cell <= 0) continue;
    const u8 *glyph = font8x8_glyph(font8x8_fold_upper(static_cast<unsigned char>(*c)));
    // Bit 0 of a glyph row is its leftmost pixel.
    for (int j = 0; j < 8; j++)
      for (int b = 0; b < 8; b++)
        if (glyph[j] & (1u << b))
          fill_clipped(pixels, width, height, left + i64(b) * scale, y + i64(j) * scale, scale, scale, colour);
  }
}

u32 *row_at(u32 *base, int pitch, i64 row) {
  return reinterpret_cast<u32 *>(reinterpret_cast<u8 *>(base) + row * pitch);
}
const u32 *row_at(const u32 *base, int pitch, i64 row) {
  return reinterpret_cast<const u32 *>(reinterpret_cast<const u8 *>(base) + row * pitch);
}

}  // namespace

void overlay_fill_rect(u32 *pixels, int width, int height, int x, int y, int w, int h, u32 colour) {
  fill_clipped(pixels, width, height, x, y, w, h, colour);
}

void overlay_draw_rect(u32 *pixels, int width, int height, int x, int y, int w, int h, u32 colour) {
  if (w <= 0 || h <= 0) return;
  fill_clipped(pixels, width, height, x, y, w, 1, colour);
  fill_clipped(pixels, width, height, x, i64(y) + h - 1, w, 1, colour);
  fill_clipped(pixels, width, height, x, y, 1, h, colour);
  fill_clipped(pixels, width, height, i64(x) + w - 1, y, 1, h, colour);
}

void overlay_fill_disc(u32 *pixels, int width, int height, int cx, int cy, int r, u32 colour) {
  if (!pixels || width <= 0 || height <= 0 || r < 0) return;
  i64 rr = i64(r) * r;
  i64 y0 = std::max<i64>(i64(cy) - r, 0), y1 = std::min<i64>(i64(cy) + r, height - 1);
  for (i64 py = y0; py <= y1; py++) {
    i64 dy = py - cy;
    // Clipping only narrows cy - r..cy + r, so the argument stays non-negative. For r = 9 and dy =
    // 8 it is 17, half is 4 and the row is 9 pixels wide.
    i64 half = isqrt(rr - dy * dy);  // the widest |dx| on this row
    i64 x0 = std::max<i64>(i64(cx) - half, 0), x1 = std::min<i64>(i64(cx) + half, width - 1);
    if (x0 <= x1) std::fill(pixels + py * width + x0, pixels + py * width + x1 + 1, colour);
  }
}

void overlay_draw_text(u32 *pixels, int width, int height, int x, int y, const char *text, u32 colour, int scale) {
  draw_glyphs(pixels, width, height, x, y, text, colour, scale);
}

void overlay_draw_badge(u32 *pixels, int width, int height, int x, int y, char letter, u32 colour) {
  overlay_fill_disc(pixels, width, height, x + 9, y + 9, 9, colour);
  // The smaller disc must come second: it covers all but the rim of the first.
  overlay_fill_disc(pixels, width, height, x + 9, y + 9, 8, kBadgeFace);
  const char text[2] = {letter, 0};
  draw_glyphs(pixels, width, height, x + 5, y + 5, text, colour, 1);
}

void overlay_blit_scaled(u32 *dst, int dst_pitch, int dst_w, int dst_h, const u32 *src, int src_pitch, int src_w,
                         int src_h) {
  if (!dst || !src || dst_pitch <= 0 || src_pitch <= 0 || dst_w <= 0 || dst_h <= 0 || src_w <= 0 || src_h <= 0)
    return;
  for (i64 i = 0; i < dst_h; i++) {
    // Rounding down keeps the index below src_h: 2 rows stretched to 4 read 0, 0, 1, 1.
    const u32 *from = row_at(src, src_pitch, i64(src_h) * i / dst_h);
    u32 *to = row_at(dst, dst_pitch, i);
    for (i64 j = 0; j < dst_w; j++) to[j] = from[i64(src_w) * j / dst_w];
  }
}

u32 overlay_blend_pixel(u32 dst, u32 src) {
  u32 a = src >> 24;
  if (a == 0) return dst;
  if (a == 255) return src;
  u32 out = 0xFF000000u;
  for (int shift = 0; shift < 24; shift += 8) {
    u32 s = (src >> shift) & 0xFF, d = (dst >> shift) & 0xFF;
    // The weighted sum is at most 255 * 255, so the quotient fits its byte and cannot spill into
    // the next channel. Alpha 128 with s = 255 over d = 0 gives 128.
    out |= ((s * a + d * (255 - a)) / 255) << shift;
  }
  return out;
}

void overlay_blit_blend(u32 *dst, int dst_pitch, int dst_w, int dst_h, const u32 *src, int src_w, int src_h,
                        int x0, int y0, int w, int h) {
  if (!dst || !src || dst_pitch <= 0 || dst_w <= 0 || dst_h <= 0 || src_w <= 0 || src_h <= 0 || w <= 0 || h <= 0)
    return;
  // Only the rows and columns of the w x h box that land inside the destination.
  i64 i0 = std::max<i64>(0, -i64(y0)), i1 = std::min<i64>(h, i64(dst_h) - y0);
  i64 k0 = std::max<i64>(0, -i64(x0)), k1 = std::min<i64>(w, i64(dst_w) - x0);
  for (i64 i = i0; i < i1; i++) {
    const u32 *from = src + (i64(src_h) * i / h) * src_w;
    u32 *to = row_at(dst, dst_pitch, y0 + i);
    for (i64 k = k0; k < k1; k++) to[x0 + k] = overlay_blend_pixel(to[x0 + k], from[i64(src_w) * k / w]);
  }
}

void overlay_blit_fit(u32 *dst, int dst_pitch, int dst_w, int dst_h, const u32 *src, int src_w, int src_h) {
  if (dst_w < 1 || dst_h < 1 || src_w < 1 || src_h < 1) return;
  // Cross-multiplying compares dst_w / src_w with dst_h / src_h without fractions. A 256x224
  // source in 1920x1080 is bound by height: w = 1080 * 256 / 224 = 1234, h = 224 * 1234 / 256 =
  // 1079, left margin 343. A side that rounds to 0 draws nothing.
  i64 w = i64(dst_w) * src_h < i64(dst_h) * src_w ? i64(dst_w) : i64(dst_h) * src_w / src_h;
  i64 h = i64(src_h) * w / src_w;
  if (h > dst_h) {
    h = dst_h;
    w = i64(dst_h) * src_w / src_h;
  }
  overlay_blit_blend(dst, dst_pitch, dst_w, dst_h, src, src_w, src_h, int((dst_w - w) / 2), int((dst_h - h) / 2),
                     int(w), int(h));
}
