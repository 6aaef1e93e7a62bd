#include "snes/ppu_render.h"

#include <bit>
#include <cstring>

#include "snes/ppu.h"
#include "snes/ppu_sprites.h"

static_assert(std::endian::native == std::endian::little, "VRAM words are read as bytes");

namespace {

// By mode index: the steps of the layer order (0-3 BG1-BG4, 4 OBJ) and their priorities.
constexpr u8 kLayerCount[10] = {12, 10, 8, 8, 8, 8, 6, 5, 10, 7};
constexpr u8 kLayers[10][12] = {
    {4, 0, 1, 4, 0, 1, 4, 2, 3, 4, 2, 3}, {4, 0, 1, 4, 0, 1, 4, 2, 4, 2}, {4, 0, 4, 1, 4, 0, 4, 1},
    {4, 0, 4, 1, 4, 0, 4, 1},             {4, 0, 4, 1, 4, 0, 4, 1},       {4, 0, 4, 1, 4, 0, 4, 1},
    {4, 0, 4, 4, 0, 4},                   {4, 4, 4, 0, 4},                {2, 4, 0, 1, 4, 0, 1, 4, 4, 2},
    {4, 4, 1, 4, 0, 4, 1}};
constexpr u8 kPriorities[10][12] = {
    {3, 1, 1, 2, 0, 0, 1, 1, 1, 0, 0, 0}, {3, 1, 1, 2, 0, 0, 1, 1, 0, 0}, {3, 1, 2, 1, 1, 0, 0, 0},
    {3, 1, 2, 1, 1, 0, 0, 0},             {3, 1, 2, 1, 1, 0, 0, 0},       {3, 1, 2, 1, 1, 0, 0, 0},
    {3, 1, 2, 1, 0, 0},                   {3, 2, 1, 0, 0},                {1, 3, 1, 1, 2, 0, 0, 1, 0, 0},
    {3, 2, 1, 1, 0, 0, 0}};
// By mode index and layer: the step at which the layer shows at priority 0-3 (255: never), and
// at [4] its first step (mode 7's BG1 shows at every step of the layer).
struct LayerSteps {
  u8 at[10][5][5];
};
constexpr LayerSteps make_layer_steps() {
  LayerSteps t{};
  for (int mi = 0; mi < 10; mi++) {
    for (int l = 0; l < 5; l++) {
      for (int q = 0; q < 5; q++) t.at[mi][l][q] = 255;
    }
    for (int i = kLayerCount[mi] - 1; i >= 0; i--) {
      t.at[mi][kLayers[mi][i]][kPriorities[mi][i]] = u8(i);
      t.at[mi][kLayers[mi][i]][4] = u8(i);
    }
  }
  return t;
}
constexpr LayerSteps kSteps = make_layer_steps();
// Bits per pixel of BG1-BG4 (5: the mode has no such layer, 7: the EXTBG layer).
constexpr u8 kDepth[10][4] = {{2, 2, 2, 2}, {4, 4, 2, 5}, {4, 4, 5, 5}, {8, 4, 5, 5}, {8, 2, 5, 5},
                              {4, 2, 5, 5}, {4, 5, 5, 5}, {8, 5, 5, 5}, {4, 4, 2, 5}, {8, 7, 5, 5}};

int mode_index(const PpuRegs &r) {
  const int m = r.bgmode & 7;
  if (m == 1 && (r.bgmode & 8)) return 8;
  if (m == 7 && (r.setini & 0x40)) return 9;
  return m;
}

int sign13(int v) { return (v & 0x1000) ? (v | ~0x1FFF) : (v & 0x1FFF); }
int clip10(int v) { return (v & 0x2000) ? (v | ~0x3FF) : (v & 0x3FF); }

// Map word address of a BG layer at map position (xx, yy) in [0, 1024).
u32 map_address(const PpuRegs &r, int layer, int xx, int yy, bool big, bool wide, int *wrapped_x) {
  const u8 sc = r.bgsc[layer];
  const int width = wide ? ((sc & 1) ? 1024 : 512) : ((sc & 1) ? 512 : 256);
  xx &= width - 1;
  *wrapped_x = xx;
  u32 a = u32((((yy >> (3 + big)) << 5) & 0x3FF) | ((xx >> (3 + wide)) & 0x1F) | ((sc >> 2) << 10));
  if ((sc & 1) && (xx >> (8 + wide) & 1)) a += 1024;
  if ((sc & 2) && (yy >> (8 + big) & 1)) a += (sc & 1) ? 2048 : 1024;
  return a;
}

// One line of mode-7 pixels from the origin of ppu_mode7_origin, stepping the map position by a
// and c per column. `Outside` is what lies past the 1024x1024 map: 0 the map repeated,
// 1 transparent, 2 tile 0.
template <int Outside>
void mode7_row(const Ppu *p, int lo, int hi, u16 *dst) {
  const PpuRegs &r = p->regs;
  const bool flip = r.m7sel & 1;
  const i32 a = r.m7[0], c = r.m7[2];
  const i32 first = flip ? 255 - lo : lo;
  i32 X = a * first + p->m7_origin_x, Y = c * first + p->m7_origin_y;
  const i32 dx = flip ? -a : a, dy = flip ? -c : c;
  // VRAM as bytes: the low byte of a word is the map's tile number, the high byte the pixel.
  // A pixel comes from the byte offsets of its map cell's tile number and of its place in the
  // tile, and whether it lies on the map (all ones) or past it (0).
  const u8 *bytes = reinterpret_cast<const u8 *>(p->vram);
  auto pixel = [bytes](i32 cell, i32 fine, i32 on_map) {
    u32 tile = bytes[cell];
    if (Outside == 2) tile &= u32(on_map);
    const u8 v = bytes[tile * 128 + u32(fine)];
    return u16(Outside == 1 ? v & on_map : v);
  };
  // The cell is row * 128 + column and the place y * 8 + x, from the integer parts of Y and X.
  // Eight pixels at a time: the positions in two sets of four 32-bit lanes, their low halves
  // gathered into eight 16-bit lanes for reading out, then the two VRAM reads of each pixel.
  typedef i32 Quad __attribute__((vector_size(16)));
  auto narrow = [](Quad lo4, Quad hi4) {
    return __builtin_shuffle(PpuLanes(lo4), PpuLanes(hi4), PpuLanes{0, 2, 4, 6, 8, 10, 12, 14});
  };
  auto cells = [](Quad xs4, Quad ys4) { return (((ys4 >> 4) & 0x3F80) | ((xs4 >> 11) & 0x7F)) * 2; };
  auto places = [](Quad xs4, Quad ys4) { return (((ys4 >> 5) & 0x38) | ((xs4 >> 8) & 7)) * 2 + 1; };
  auto on_map = [](Quad xs4, Quad ys4) { return Quad(((xs4 | ys4) & ~0x3FFFF) == 0); };
  const Quad steps = {0, 1, 2, 3};
  Quad xs = X + steps * dx, ys = Y + steps * dy;
  int x = lo;
  for (; x + 7 <= hi; x += 8, xs += 8 * dx, ys += 8 * dy) {
    const Quad xs_hi = xs + 4 * dx, ys_hi = ys + 4 * dy;
    const PpuLanes cell = narrow(cells(xs, ys), cells(xs_hi, ys_hi));
    const PpuLanes fine = narrow(places(xs, ys), places(xs_hi, ys_hi));
    const PpuLanes on = narrow(on_map(xs, ys), on_map(xs_hi, ys_hi));
    for (int k = 0; k < 8; k++) dst[x + k] = pixel(cell[k], fine[k], i16(on[k]));
  }
  X = xs[0];
  Y = ys[0];
  for (; x <= hi; x++, X += dx, Y += dy) {
    const i32 cell = (((Y >> 4) & 0x3F80) | ((X >> 11) & 0x7F)) * 2;
    const i32 fine = (((Y >> 5) & 0x38) | ((X >> 8) & 7)) * 2 + 1;
    dst[x] = pixel(cell, fine, ((X | Y) & ~0x3FFFF) == 0 ? -1 : 0);
  }
}

// The map entry at map position (xx, yy) in [0, 1024) and the colour numbers (with their palette
// part, 0 for transparent) of the eight pixels of its tile row that share xx >> 3.
u16 bg_row(const Ppu *p, int xx, int yy, int layer, u16 *px) {
  const PpuRegs &r = p->regs;
  const int m = r.bgmode & 7;
  const bool big = r.bgmode >> (4 + layer) & 1;
  const bool wide = big || m == 5 || m == 6;
  const u16 t = p->vram[map_address(r, layer, xx, yy, big, wide, &xx) & 0x7FFF];
  const int row = (t & 0x8000) ? 7 - (yy & 7) : (yy & 7);
  int tile = t & 0x3FF;
  if (wide) tile += ((t >> 14) ^ (xx >> 3)) & 1;
  if (big) tile += (((t >> 15) ^ (yy >> 3)) & 1) * 16;
  tile &= 0x3FF;
  const int depth = kDepth[mode_index(r)][layer];
  const u32 nibble = (r.bgnba >> (layer * 4)) & 0xF;
  const u32 word = (u32(tile) * u32(depth) * 4 + nibble * 4096 + u32(row)) & 0x7FFF;
  u16 planes[4];
  for (int k = 0; k < depth / 2; k++) planes[k] = p->vram[(word + u32(k) * 8) & 0x7FFF];
  const u64 colours = ppu_decode_row(planes, depth, (t & 0x4000) != 0);
  const int offset = (((t >> 10) & 7) + (m == 0 ? 8 * layer : 0)) << depth;
  for (int k = 0; k < 8; k++) {
    const int c = int(colours >> (8 * k) & 0xFF);
    px[k] = u16(c + (offset & -int(c != 0)));
  }
  return t;
}

// Every pixel of an 8-pixel group of the map shares its entry and tile row, so the last group of
// each layer is kept for the line (registers and VRAM do not change within it).
inline int bg_cached(Ppu *p, int xx, int yy, int layer, int *priority) {
  const i32 key = yy << 7 | xx >> 3;
  if (p->ref_row_key[layer] != key) {
    p->ref_row_key[layer] = key;
    p->ref_row_entry[layer] = bg_row(p, xx, yy, layer, p->ref_row_pixels[layer]);
  }
  *priority = p->ref_row_entry[layer] >> 13 & 1;
  return p->ref_row_pixels[layer][xx & 7];
}

// The BG pixel of a layer for the layer walk: mosaic, mode 7, hi-res, offset-per-tile, then the
// tile fetch. Returns the colour number with its palette part (0 transparent) and sets *priority
// to the priority it shows at (-1: at every step of the layer).
inline int bg_fetch(Ppu *p, int x, int y, int layer, int screen, int *priority) {
  const PpuRegs &r = p->regs;
  const int m = r.bgmode & 7;
  const bool mosaic_on = (r.mosaic >> layer & 1) && (r.mosaic >> 4) > 0;
  if (mosaic_on) {
    const int s = (r.mosaic >> 4) + 1;
    x -= x % s;
    y -= (y - p->mosaic_start) % s;
  }
  if (m == 7) {
    const int pix = p->ref_bg_line[0][x + kPpuLineOrigin];
    if (layer == 1) {
      *priority = pix >> 7;
      return pix & 0x7F;
    }
    *priority = -1;
    return pix;
  }
  int xx = x + r.hofs[layer], yy;
  int line_part = y;
  if (m == 5 || m == 6) {
    xx = (screen == 0 && !(r.mosaic >> layer & 1)) ? 2 * xx + 1 : 2 * xx;
    if (r.setini & 1) line_part = 2 * y + ((!p->interlace_field && !(r.mosaic >> layer & 1)) ? 1 : 0);
  }
  yy = line_part + r.vofs[layer];
  if ((m == 2 || m == 4 || m == 6) && layer < 2) {
    const int hofs = r.hofs[layer];
    const int c = m == 6 ? (xx - ((2 * hofs) & ~15) - (xx & 15)) >> 4 : (xx - (hofs & ~7)) >> 3;
    if (c > 0) {
      int h = ppu_fetch_offset_entry(p, c - 1, 0), v;
      if (m == 4) {
        if (h & 0x8000) {
          v = h;
          h = 0;
        } else {
          v = 0;
        }
      } else {
        v = ppu_fetch_offset_entry(p, c - 1, 1);
      }
      const int bit = layer == 0 ? 0x2000 : 0x4000;
      if (h & bit) xx = m == 6 ? (((c * 8 + (h & 0x3F8)) * 2) | (xx & 15)) : ((c * 8 + (h & 0x3F8)) | (xx & 7));
      if (v & bit) yy = y + v;
    }
  }
  return bg_cached(p, xx & 0x3FF, yy & 0x3FF, layer, priority);
}

void split(u16 c, int *red, int *green, int *blue) {
  *red = c & 31;
  *green = c >> 5 & 31;
  *blue = c >> 10 & 31;
}

}  // namespace

void ppu_mode7_origin(Ppu *p, int line) {
  const PpuRegs &r = p->regs;
  const i32 x0 = sign13(r.m7x), y0 = sign13(r.m7y);
  const i32 dx = clip10(sign13(r.m7hofs) - x0), dy = clip10(sign13(r.m7vofs) - y0);
  int y = line;
  const int s = (r.mosaic >> 4) + 1;
  if ((r.mosaic & 1) && s > 1) y = line - (line - p->mosaic_start) % s;
  const i32 yy = (r.m7sel & 2) ? 255 - y : y;
  const i32 a = r.m7[0], b = r.m7[1], c = r.m7[2], d = r.m7[3];
  p->m7_origin_x = ((a * dx) & ~63) + ((b * yy) & ~63) + ((b * dy) & ~63) + x0 * 256;
  p->m7_origin_y = ((c * dx) & ~63) + ((d * yy) & ~63) + ((d * dy) & ~63) + y0 * 256;
}

void ppu_mode7_row(const Ppu *p, int lo, int hi, u16 *dst) {
  switch (p->regs.m7sel & 0xC0) {
    case 0x80: mode7_row<1>(p, lo, hi, dst); break;
    case 0xC0: mode7_row<2>(p, lo, hi, dst); break;
    default: mode7_row<0>(p, lo, hi, dst); break;
  }
}

int ppu_window_test(const Ppu *p, int layer, int x) {
  const PpuRegs &r = p->regs;
  const int sel = int(r.wsel >> (layer * 4)) & 15;
  const bool e1 = sel & 2, e2 = sel & 8;
  if ((!e1 && !e2) || x < 0 || x > 255) return 0;
  const bool in1 = (r.wh[0] <= x && x <= r.wh[1]) != bool(sel & 1);
  const bool in2 = (r.wh[2] <= x && x <= r.wh[3]) != bool(sel & 4);
  if (!e2) return in1;
  if (!e1) return in2;
  switch ((r.wlog >> (layer * 2)) & 3) {
    case 0: return in1 || in2;
    case 1: return in1 && in2;
    case 2: return in1 != in2;
    default: return in1 == in2;
  }
}

u16 ppu_fetch_offset_entry(const Ppu *p, int column, int row) {
  const PpuRegs &r = p->regs;
  const bool big = r.bgmode & 0x40;
  int wrapped;
  const int xx = (r.hofs[2] + 8 * column) & 0x3FF, yy = (r.vofs[2] + 8 * row) & 0x3FF;
  return p->vram[map_address(r, 2, xx, yy, big, big, &wrapped) & 0x7FFF];
}

int ppu_get_bg_pixel(const Ppu *p, int xx, int yy, int layer, int priority) {
  u16 px[8];
  const u16 t = bg_row(p, xx, yy, layer, px);
  if ((t >> 13 & 1) != priority) return 0;
  return px[xx & 7];
}

int ppu_get_pixel(Ppu *p, int x, int y, int screen, int *red, int *green, int *blue) {
  const PpuRegs &r = p->regs;
  const int mi = mode_index(r);
  u8 on = (screen ? r.ts : r.tm) & g_layer_mask;
  // Layers the window hides at x drop out.
  if (x >= 0 && x <= 255) on &= u8(~((screen ? r.tsw : r.tmw) & p->ref_window[x]));
  // The opaque pixel of the earliest step of the mode's layer order wins: each layer offers the
  // one step its pixel shows at.
  const u8(*steps)[5] = kSteps.at[mi];
  int best = 255, best_layer = 5, pixels[4];
  const u8 plain = p->ref_plain_layers;
  for (int l = 0; l < 4; l++) {
    if (!(on >> l & 1) || steps[l][4] == 255) continue;
    int step;
    if (plain >> l & 1) {
      step = p->ref_bg_step[l][x + kPpuLineOrigin];
    } else {
      int shown;
      pixels[l] = bg_fetch(p, x, y, l, screen, &shown);
      step = pixels[l] ? steps[l][shown < 0 ? 4 : shown] : 255;
    }
    if (step < best) {
      best = step;
      best_layer = l;
    }
  }
  const u16 sprite = p->sprite_line[x + kPpuLineOrigin];
  if ((on >> 4 & 1) && (sprite & 0xFF) && (sprite >> 12 & 3) == 2 && steps[4][sprite >> 14] < best) {
    split(p->cgram[sprite & 0xFF], red, green, blue);
    return (sprite & 0xFF) < 192 ? 6 : 4;
  }
  if (best_layer == 5) {
    split(p->cgram[0], red, green, blue);
    return 5;
  }
  const int best_pix = (plain >> best_layer & 1) ? p->ref_bg_line[best_layer][x + kPpuLineOrigin] & 0x7FFF
                                                                 : pixels[best_layer];
  if ((r.cgwsel & 1) && kDepth[mi][best_layer] == 8) {
    const int q = best_pix >> 8, c = best_pix & 0xFF;
    *red = (c & 7) << 2 | (q & 1) << 1;
    *green = ((c >> 3) & 7) << 2 | (q >> 1 & 1) << 1;
    *blue = (c >> 6) << 3 | (q >> 2 & 1) << 2;
  } else {
    split(p->cgram[best_pix & 0xFF], red, green, blue);
  }
  return best_layer;
}

void ppu_handle_pixel(Ppu *p, int x, int line) {
  const PpuRegs &r = p->regs;
  int mr, mg, mb;
  const int layer = ppu_get_pixel(p, x, line, 0, &mr, &mg, &mb);
  const bool w = x >= 0 && x <= 255 && (p->ref_window[x] >> 5 & 1);
  const int clip = r.cgwsel >> 6;
  if (clip == 3 || (clip == 1 && !w) || (clip == 2 && w)) mr = mg = mb = 0;
  const int prevent = r.cgwsel >> 4 & 3;
  const bool math = layer < 6 && (r.cgadsub >> layer & 1) && !(prevent == 3 || (prevent == 1 && !w) || (prevent == 2 && w));
  const int m = r.bgmode & 7;
  int sub_layer = 5, sr = 0, sg = 0, sb = 0;
  if ((math && (r.cgwsel & 2)) || (r.setini & 8) || m == 5 || m == 6) sub_layer = ppu_get_pixel(p, x, line, 1, &sr, &sg, &sb);
  if (math) {
    int orr, og, ob;
    if ((r.cgwsel & 2) && sub_layer != 5) {
      orr = sr;
      og = sg;
      ob = sb;
    } else {
      split(r.coldata, &orr, &og, &ob);
    }
    const bool subtract = r.cgadsub & 0x80;
    const bool half = (r.cgadsub & 0x40) && !((r.cgwsel & 2) && sub_layer == 5);
    auto mix = [&](int a, int b) {
      int v = subtract ? a - b : a + b;
      if (half) v >>= 1;
      return v > 31 ? 31 : v < 0 ? 0 : v;
    };
    mr = mix(mr, orr);
    mg = mix(mg, og);
    mb = mix(mb, ob);
  }
  p->out_line[x + p->extent] = u32(p->bright_table[mr]) << 16 | u32(p->bright_table[mg]) << 8 | p->bright_table[mb];
}

void ppu_draw_line_reference(Ppu *p, int line) {
  const PpuRegs &r = p->regs;
  const int width = 256 + 2 * p->extent;
  if (r.inidisp & 0x80) {
    memset(p->out_line, 0, size_t(width) * 4);
    return;
  }
  const int m = r.bgmode & 7;
  if (m == 7) ppu_mode7_origin(p, line);
  for (i32 &key : p->ref_row_key) key = -1;
  p->ref_plain_layers = 0;
  if (m != 5 && m != 6 && m != 7) {
    const bool offsets = m == 2 || m == 4;
    for (int l = 0; l < 4; l++) {
      const bool mosaic = (r.mosaic >> l & 1) && (r.mosaic >> 4) > 0;
      const bool shown = ((r.tm | r.ts) & g_layer_mask) >> l & 1;
      if (shown && !mosaic && !(offsets && l < 2)) p->ref_plain_layers |= u8(1 << l);
    }
  }
  const bool hires = m == 5 || m == 6;
  const int lo = hires ? 0 : -p->extra_left, hi = hires ? 255 : 255 + p->extra_right;
  for (int col = 0; col < width; col++) {
    const int x = col - p->extent;
    if (x < lo || x > hi) p->out_line[col] = 0;
  }
  memset(p->ref_window, 0, sizeof p->ref_window);
  for (int l = 0; l < 6; l++) {
    if (!(r.wsel >> (l * 4) & 0xA)) continue;  // neither window enabled for the layer
    for (int x = 0; x < 256; x++) p->ref_window[x] |= u8(ppu_window_test(p, l, x) << l);
  }
  // What both screens read of the layers, once for the line.
  const u8(*steps)[5] = kSteps.at[mode_index(r)];
  if (m == 7 && ((r.tm | r.ts) & g_layer_mask & 3)) {
    ppu_mode7_row(p, lo, hi, p->ref_bg_line[0] + kPpuLineOrigin);
    // Without mosaic the mode-7 layers read straight from it: BG1 at its one step, EXTBG's BG2
    // with the top bit as its priority.
    for (int l = 0; l < 2; l++) {
      const bool mosaic = (r.mosaic >> l & 1) && (r.mosaic >> 4) > 0;
      if (mosaic || steps[l][4] == 255 || !(((r.tm | r.ts) & g_layer_mask) >> l & 1)) continue;
      p->ref_plain_layers |= u8(1 << l);
      for (int x = lo; x <= hi; x++) {
        const int pix = p->ref_bg_line[0][x + kPpuLineOrigin];
        const int value = l ? pix & 0x7F : pix;
        if (l) p->ref_bg_line[1][x + kPpuLineOrigin] = u16(value);
        p->ref_bg_step[l][x + kPpuLineOrigin] = value ? steps[l][l ? pix >> 7 : 4] : 255;
      }
    }
  }
  for (int l = 0; l < 4 && m != 7; l++) {
    if (!(p->ref_plain_layers >> l & 1)) continue;
    u16 *dst = p->ref_bg_line[l] + kPpuLineOrigin;
    u8 *step = p->ref_bg_step[l] + kPpuLineOrigin;
    const int yy = (line + r.vofs[l]) & 0x3FF;
    for (int x = lo; x <= hi;) {
      // One tile row serves up to eight pixels.
      const int xx = (x + r.hofs[l]) & 0x3FF;
      u16 px[8];
      const int priority = bg_row(p, xx, yy, l, px) >> 13 & 1;
      const u8 at = steps[l][priority];
      for (int k = xx & 7; k < 8 && x <= hi; k++, x++) {
        dst[x] = u16(px[k] | priority << 15);
        step[x] = px[k] ? at : 255;
      }
    }
  }
  for (int x = lo; x <= hi; x++) ppu_handle_pixel(p, x, line);
  p->ref_plain_layers = 0;
  for (i32 &key : p->ref_row_key) key = -1;
}
