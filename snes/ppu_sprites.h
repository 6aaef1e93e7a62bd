// Sprite evaluation (range and time limits, the sprite line buffer of priority words) and the
// window spans that cut a line at the window edges for the fast renderer.
#pragma once

#include "runtime/base/types.h"

struct Ppu;

struct PpuSpans {
  i16 edge[6];    // ascending; span i runs from edge i to edge i + 1, end excluded
  u8 count;       // spans, at most 5
  u8 inside;      // bit i: span i lies inside the combined window
};

// Fills the sprite line buffer for `line` (the drawn line minus one); true when a tile was fetched.
bool ppu_evaluate_sprites(Ppu *ppu, int line);
// The sprite's X on the widened line.
int ppu_sprite_x(const Ppu *ppu, int sprite);
// Layer 0-3 BG, 4 OBJ, 5 the colour window.
void ppu_window_spans(PpuSpans *out, const Ppu *ppu, int layer, int line, int left, int right);
