// The software drawing kit for 32-bit ARGB buffers (alpha in the top byte, rows top to bottom):
// rectangles, outlines, discs, 8x8 text at an integer scale, pad-button badges, and
// nearest-neighbour copies with or without alpha blending. Every pixel is clipped to the buffer.
#pragma once

#include "runtime/base/types.h"

// Buffers with rows packed at `width` pixels.
void overlay_fill_rect(u32 *pixels, int width, int height, int x, int y, int w, int h, u32 colour);
// One-pixel outline: rows y and y + h - 1, columns x and x + w - 1.
void overlay_draw_rect(u32 *pixels, int width, int height, int x, int y, int w, int h, u32 colour);
// Every pixel within distance r of (cx, cy) (dx² + dy² <= r²).
void overlay_fill_disc(u32 *pixels, int width, int height, int cx, int cy, int r, u32 colour);
// 8x8 text, each font pixel a scale x scale block, characters 8 x scale apart. Codes 32..90
// only: lower case draws as upper case, anything else as '?'. Only set bits are drawn.
void overlay_draw_text(u32 *pixels, int width, int height, int x, int y, const char *text, u32 colour, int scale);
// A round badge 19 pixels across with its top-left corner at (x, y): a ring in `colour`
// around a dark face, and the letter in `colour`.
void overlay_draw_badge(u32 *pixels, int width, int height, int x, int y, char letter, u32 colour);

// The copies take row pitches in bytes.
// Nearest-neighbour scale of the whole source onto the whole destination, no blending.
void overlay_blit_scaled(u32 *dst, int dst_pitch, int dst_w, int dst_h, const u32 *src, int src_pitch, int src_w,
                         int src_h);
// The whole source (rows packed at src_w pixels) scaled to w x h with its top-left at (x0, y0),
// blended by its alpha: 0 keeps the destination, 255 copies, anything between mixes the colour
// channels and leaves the alpha opaque.
void overlay_blit_blend(u32 *dst, int dst_pitch, int dst_w, int dst_h, const u32 *src, int src_w, int src_h,
                        int x0, int y0, int w, int h);
// Blends the source at the largest size that keeps its aspect ratio, centred.
void overlay_blit_fit(u32 *dst, int dst_pitch, int dst_w, int dst_h, const u32 *src, int src_w, int src_h);

// One colour blended over another by the source's alpha, as overlay_blit_blend does.
u32 overlay_blend_pixel(u32 dst, u32 src);
