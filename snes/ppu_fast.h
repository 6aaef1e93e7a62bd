// The fast line renderer for BG modes 0-3 and mode 7: whole layers painted into per-line buffers
// of priority words, then one pass over the main-screen buffer with colour math, the colour window
// and brightness applied span by span.
#pragma once

#include "runtime/base/types.h"

struct Ppu;

// The modes it draws: 0-3, and mode 7 without direct colour; the reference draws the rest.
bool ppu_fast_draws(const Ppu *ppu);
void ppu_draw_line_fast(Ppu *ppu, int line);
// One screen's tile layers over its buffer, which holds its sprites already; the layers in
// `shared` (bit per BG) are drawn into both buffers by the main screen's pass and left out of the
// sub screen's.
void ppu_draw_backgrounds(Ppu *ppu, int line, int screen, u8 shared);
void ppu_merge_sprites(Ppu *ppu, int line, int screen);
void ppu_draw_layer_2bpp(Ppu *ppu, u16 *buffer, int line, int screen, int layer, u16 high, u16 low, bool mosaic);
void ppu_draw_layer_4bpp(Ppu *ppu, u16 *buffer, int line, int screen, int layer, u16 high, u16 low, bool mosaic);
void ppu_draw_bg_2bpp(Ppu *ppu, u16 *buffer, int line, int screen, int layer, u16 high, u16 low);
void ppu_draw_bg_2bpp_mosaic(Ppu *ppu, u16 *buffer, int line, int screen, int layer, u16 high, u16 low);
void ppu_draw_bg_4bpp(Ppu *ppu, u16 *buffer, int line, int screen, int layer, u16 high, u16 low);
void ppu_draw_bg_4bpp_mosaic(Ppu *ppu, u16 *buffer, int line, int screen, int layer, u16 high, u16 low);
void ppu_draw_bg_16x16(Ppu *ppu, u16 *buffer, int line, int screen, int layer, u16 high, u16 low, int depth,
                       bool mosaic);
void ppu_draw_bg_8bpp(Ppu *ppu, u16 *buffer, int line, int screen, int layer, u16 high, u16 low);
void ppu_draw_bg_mode2(Ppu *ppu, u16 *buffer, int line, int screen, int layer, u16 high, u16 low);
// Fills the buffer's live span with the empty word.
void ppu_clear_line_buffer(Ppu *ppu, u16 *buffer);
