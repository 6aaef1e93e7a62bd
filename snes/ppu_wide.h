// Widescreen side columns: the geometry setters, the fitting of the asked geometry into the
// host's output rows, and which layers may draw into the side columns.
#pragma once

#include "runtime/base/types.h"

struct Ppu;

// Extra left = extra right = extent = n (at most 272).
void ppu_set_extra_side_columns(Ppu *ppu, int n);
// Extent = n (at most 272) with no side columns drawn: the row keeps its width, the sides stay black.
void ppu_set_extra_extent(Ppu *ppu, int n);
// Side columns the fast renderer lets a layer use: none for BG3, else the margin.
int ppu_ws_layer_margin(const Ppu *ppu, int layer, int line, int margin);
// Recomputes the drawn geometry from the asked one so a row never passes the output's pitch.
void ppu_fit_geometry(Ppu *ppu);
