// Whole random frames for pinning a renderer's pictures: every register the renderers read is
// drawn at random (hi-res, interlace, mosaic, offset-per-tile, direct colour, EXTBG, windows,
// colour math, brightness, sprite sizes and rotation), and between lines a few registers change
// as HDMA would change them. The digest of the output rows is what a test pins.
#pragma once

#include <random>
#include <string>

#include "support/pixel_digest.h"
#include "support/ppu_scene.h"

namespace ppu_random_frame {

inline void registers(PpuScene &s, std::mt19937 &rng, int mode) {
  auto r8 = [&] { return u8(rng()); };
  s.reg(0x05, u8(mode | (r8() & 0xF8)));
  s.reg(0x01, r8());
  s.reg(0x06, rng() % 3 ? u8(r8() & 0x0F) : r8());
  for (u8 a = 0x07; a <= 0x0C; a++) s.reg(a, r8());
  for (u8 a = 0x0D; a <= 0x14; a++) s.reg16(a, u16(rng() & 0x1FFF));
  s.reg(0x1A, u8(r8() & 0xC3));
  const int scale = rng() % 2 ? 0x1FF : 0xFFFF;
  for (u8 a = 0x1B; a <= 0x1E; a++) s.reg16(a, u16((int(rng() % u32(scale + 1)) - scale / 2) & 0xFFFF));
  for (u8 a = 0x1F; a <= 0x20; a++) s.reg16(a, u16(rng() & 0x1FFF));
  for (u8 a = 0x23; a <= 0x2B; a++) s.reg(a, rng() % 3 ? r8() : 0);
  for (u8 a = 0x2C; a <= 0x2F; a++) s.reg(a, u8(r8() & 0x1F));
  s.reg(0x30, r8());
  s.reg(0x31, r8());
  for (int k = 0; k < 3; k++) s.reg(0x32, r8());
  s.reg(0x33, rng() % 2 ? u8(r8() & 0x4B) : 0);
  s.reg(0x00, u8(rng() % 8 == 0 ? 0 : 1 + rng() % 15));
  if (rng() % 3 == 0) s.reg(0x02, r8()), s.reg(0x03, u8(r8() & 0x81));
}

// A few mid-frame changes: scroll, mode-7 matrix, windows, colour math, the layers shown.
inline void between_lines(PpuScene &s, std::mt19937 &rng) {
  auto r8 = [&] { return u8(rng()); };
  switch (rng() % 8) {
    case 0: s.reg16(u8(0x0D + rng() % 8), u16(rng() & 0x3FF)); break;
    case 1: s.reg16(u8(0x1B + rng() % 6), u16(rng())); break;
    case 2: s.reg(u8(0x26 + rng() % 4), r8()); break;
    case 3: s.reg(0x31, r8()); break;
    case 4: s.reg(0x32, r8()); break;
    case 5: s.reg(u8(0x2C + rng() % 2), u8(r8() & 0x1F)); break;
    case 6: s.reg(0x00, u8(rng() % 16 == 0 ? 0x80 : 1 + rng() % 15)); break;
    default: break;
  }
}

// The digest of `frames` random frames of `mode` drawn with `flags` at `side` columns a side.
inline std::string digest(int mode, u32 flags, int side, int frames, u32 seed) {
  std::string all;
  for (int f = 0; f < frames; f++) {
    std::mt19937 rng(seed + u32(f) * 7919u + u32(mode) * 104729u + u32(side));
    PpuScene s(side, flags);
    for (u16 &w : s.p->vram) w = u16(rng());
    for (u16 &c : s.p->cgram) c = u16(rng() & 0x7FFF);
    for (u16 &w : s.p->oam) w = u16(rng());
    for (u8 &b : s.p->oam_hi) b = u8(rng());
    registers(s, rng, mode);
    ppu_run_line(s.p, 0);
    for (int line = 1; line <= 224; line++) {
      if (rng() % 4 == 0) between_lines(s, rng);
      ppu_run_line(s.p, line);
    }
    all += pixel_digest(s.out.data(), s.out.size());
  }
  return pixel_digest(reinterpret_cast<const u32 *>(all.data()), all.size() / 4);
}

}  // namespace ppu_random_frame
