// Sprite evaluation (range and time limits, the sprite line buffer of priority words), the
// window spans that cut a line at the window edges for the fast renderer, and the tile-row
// decoder both renderers share.
#pragma once

#include <array>

#include "runtime/base/types.h"

struct Ppu;

// One bit plane byte of a tile row spread to one bit per pixel byte: byte k of the entry is pixel
// k from the left, [1] for a horizontally flipped row.
constexpr std::array<std::array<u64, 256>, 2> ppu_make_plane_spread() {
  std::array<std::array<u64, 256>, 2> t{};
  for (int v = 0; v < 256; v++) {
    for (int bit = 0; bit < 8; bit++) {
      if (!(v >> bit & 1)) continue;
      t[0][v] |= u64(1) << (8 * (7 - bit));
      t[1][v] |= u64(1) << (8 * bit);
    }
  }
  return t;
}
inline constexpr std::array<std::array<u64, 256>, 2> kPpuPlaneSpread = ppu_make_plane_spread();

// The eight colour numbers of one tile row from its plane words (two planes a word, `depth` / 2
// words), byte k of the result being pixel k from the left on screen.
inline u64 ppu_decode_row(const u16 *planes, int depth, bool hflip) {
  const std::array<u64, 256> &s = kPpuPlaneSpread[hflip];
  u64 v = 0;
  for (int k = 0; k < depth / 2; k++) {
    const u32 w = planes[k];  // in a full register, so that the bytes come out without 16-bit shifts
    v |= (s[w & 0xFF] | s[w >> 8] << 1) << (2 * k);
  }
  return v;
}

// Eight 16-bit lanes: GCC lowers them to SSE2 on the baseline x86-64 target (and to plain code
// elsewhere) with the same results.
typedef u16 PpuLanes __attribute__((vector_size(16)));

// A decoded row's eight colour numbers as lanes, pixel k from the left in lane k.
inline PpuLanes ppu_row_lanes(u64 row) {
  // Interleaved with zero bytes (one unpack on SSE2), which a plain conversion does not become.
  typedef u8 Bytes __attribute__((vector_size(16)));
  typedef u64 Halves __attribute__((vector_size(16)));
  const Bytes b = Bytes(Halves{row, 0});
  return PpuLanes(__builtin_shuffle(b, Bytes{}, Bytes{0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23}));
}

struct PpuSpans {
  i16 edge[6];    // ascending; span i runs from edge i to edge i + 1, end excluded
  u8 count;       // spans, at most 5
  u8 inside;      // bit i: span i lies inside the combined window
};

// Fills the sprite line buffer for `line` (the drawn line minus one); true when a tile was fetched.
bool ppu_evaluate_sprites(Ppu *ppu, int line);
// Only the range and time flags that evaluation sets for `line`, for a line nobody sees drawn.
void ppu_sprite_limits(Ppu *ppu, int line);
// The sprite's X on the widened line.
int ppu_sprite_x(const Ppu *ppu, int sprite);
// Layer 0-3 BG, 4 OBJ, 5 the colour window.
void ppu_window_spans(PpuSpans *out, const Ppu *ppu, int layer, int line, int left, int right);
