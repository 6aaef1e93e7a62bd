// The reference renderer: one visible line through the console's layer order, for every BG mode
// (mode 1's BG3 priority, mode 7 with EXTBG, modes 5 and 6), mosaic, offset-per-tile, windows,
// colour math on main and sub screens, and brightness. Each layer's pixels are decoded once for
// the line, each screen's layer walk runs over the whole line, then colour math pixel by pixel.
#pragma once

#include "runtime/base/types.h"

struct Ppu;

void ppu_draw_line_reference(Ppu *ppu, int line);
// Set by tests to draw mode 5's layers pixel by pixel, the path their whole tile rows must match.
extern bool g_ppu_hires_per_pixel;
// The BG pixel's colour number at map position (x, y), 0 for transparent.
int ppu_get_bg_pixel(const Ppu *ppu, int x, int y, int layer, int priority);
u16 ppu_fetch_offset_entry(const Ppu *ppu, int column, int row);
// 1 when x lies inside the layer's window (4 OBJ, 5 the colour window).
int ppu_window_test(const Ppu *ppu, int layer, int x);
// Mode 7, shared by both renderers: the line's map origin (into m7_origin_x/y), then its pixels
// for x = lo to hi into dst[x] (dst points at column 0).
void ppu_mode7_origin(Ppu *ppu, int line);
void ppu_mode7_row(const Ppu *ppu, int lo, int hi, u16 *dst);
