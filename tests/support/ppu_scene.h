// A PPU on its own for renderer tests: registers written through the ports, memories filled
// directly, one line drawn into a host buffer of the chosen width.
#pragma once

#include <vector>

#include "snes/ppu.h"
#include "snes/ppu_wide.h"

struct PpuScene {
  Ppu *p = ppu_new();
  std::vector<u32> out;
  int side = 0;

  explicit PpuScene(int side_columns = 0, u32 flags = 0) : side(side_columns) {
    ppu_reset_globals_for_tests();
    out.assign(size_t(256 + 2 * side) * 224, 0xDEADBEEF);
    ppu_set_output(p, out.data(), (256 + 2 * side) * 4, flags, 224);
    ppu_set_extra_side_columns(p, side);
    reg(0x00, 0x0F);
  }
  ~PpuScene() {
    ppu_free(p);
    ppu_reset_globals_for_tests();
  }
  PpuScene(const PpuScene &) = delete;
  PpuScene &operator=(const PpuScene &) = delete;

  void reg(u8 adr, u8 v) { ppu_write(p, adr, v); }
  void reg16(u8 adr, u16 v) {  // the write-twice registers: low byte, then high
    reg(adr, u8(v));
    reg(adr, u8(v >> 8));
  }
  void colour(int i, u16 bgr) { p->cgram[i] = bgr; }
  // One 8x8 tile of `depth` bits at word address `at`, every pixel colour number `c`.
  void solid_tile(u32 at, int depth, int c) {
    for (int row = 0; row < 8; row++) tile_row(at, depth, row, c, c, c, c, c, c, c, c);
  }
  void tile_row(u32 at, int depth, int row, int c0, int c1, int c2, int c3, int c4, int c5, int c6, int c7) {
    const int px[8] = {c0, c1, c2, c3, c4, c5, c6, c7};
    for (int plane = 0; plane < depth; plane += 2) {
      u16 w = 0;
      for (int x = 0; x < 8; x++) {
        w |= u16((px[x] >> plane & 1) << (7 - x));
        w |= u16((px[x] >> (plane + 1) & 1) << (15 - x));
      }
      p->vram[(at + u32(plane) * 4 + u32(row)) & 0x7FFF] = w;
    }
  }
  void sprite(int i, int x, int y, u16 tile_attr, bool large = false) {
    p->oam[i * 2] = u16((x & 0xFF) | (y & 0xFF) << 8);
    p->oam[i * 2 + 1] = tile_attr;
    u8 &hi = p->oam_hi[i >> 2];
    const int sh = (i & 3) * 2;
    hi = u8((hi & ~(3 << sh)) | ((x >> 8) & 1) << sh | (large ? 2 : 0) << sh);
  }
  // Draws `line` after the frame start.
  void draw(int line) {
    ppu_run_line(p, 0);
    ppu_run_line(p, line);
  }
  u32 at(int line, int x) const { return out[size_t(line - 1) * size_t(256 + 2 * side) + size_t(x + side)]; }
};

// The output pixel of a BGR555 colour at full brightness.
inline u32 ppu_rgb(u16 bgr) {
  auto e = [](int c) { return u32((c << 3) | (c >> 2)); };
  return e(bgr & 31) << 16 | e(bgr >> 5 & 31) << 8 | e(bgr >> 10 & 31);
}
