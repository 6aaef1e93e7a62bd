#include "snes/ppu_render.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "snes/ppu.h"
#include "snes/ppu_sprites.h"

static_assert(std::endian::native == std::endian::little, "VRAM words are read as bytes");

bool g_ppu_hires_per_pixel = false;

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
// By mode index and layer: the order key of the layer's pixels at priority 0-3, and at [4] of its
// first step (mode 7's BG1 shows at every step of the layer). The key is the step of the layer
// order times 8 plus the layer, so that the smallest key of a pixel's layers names the winner;
// 255: the layer never shows so.
struct LayerKeys {
  u8 at[10][5][5];
};
constexpr LayerKeys make_layer_keys() {
  LayerKeys t{};
  for (int mi = 0; mi < 10; mi++) {
    for (int l = 0; l < 5; l++) {
      for (int q = 0; q < 5; q++) t.at[mi][l][q] = 255;
    }
    for (int i = kLayerCount[mi] - 1; i >= 0; i--) {
      const int l = kLayers[mi][i];
      t.at[mi][l][kPriorities[mi][i]] = u8(i * 8 + l);
      t.at[mi][l][4] = u8(i * 8 + l);
    }
  }
  return t;
}
constexpr LayerKeys kKeys = make_layer_keys();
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

// The map word address of a BG layer at map position (xx, yy) in [0, 1024) is the sum of a part
// for the map row and one for the column, as a layer's line of tiles shares its row.
u32 map_row(const PpuRegs &r, int layer, int yy, bool big) {
  const u8 sc = r.bgsc[layer];
  u32 a = u32((((yy >> (3 + big)) << 5) & 0x3FF) + ((sc >> 2) << 10));
  if ((sc & 2) && (yy >> (8 + big) & 1)) a += (sc & 1) ? 2048 : 1024;
  return a;
}

// The column part; wraps *xx into the map's width.
u32 map_column(const PpuRegs &r, int layer, int *xx, bool wide) {
  const u8 sc = r.bgsc[layer];
  const int width = wide ? ((sc & 1) ? 1024 : 512) : ((sc & 1) ? 512 : 256);
  *xx &= width - 1;
  u32 a = u32((*xx >> (3 + wide)) & 0x1F);
  if ((sc & 1) && (*xx >> (8 + wide) & 1)) a += 1024;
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

// What a BG layer's tile rows share within a line: 16x16 tiles (big), 16-pixel columns (wide),
// bits per pixel, the character base and the palette part of mode 0's layers.
struct BgSetup {
  int layer, depth, chars, mode0;
  bool big, wide;
};

BgSetup bg_setup(const PpuRegs &r, int layer) {
  const int m = r.bgmode & 7;
  BgSetup s;
  s.layer = layer;
  s.depth = kDepth[mode_index(r)][layer];
  s.chars = ((r.bgnba >> (layer * 4)) & 0xF) * 4096;
  s.mode0 = m == 0 ? 8 * layer : 0;
  s.big = r.bgmode >> (4 + layer) & 1;
  s.wide = s.big || m == 5 || m == 6;
  return s;
}

// The tile row at map position (xx, yy) in [0, 1024), `row` being map_row's part for yy: its map
// entry into *entry, the palette part of its opaque pixels into *base, and the colour numbers of
// the eight pixels that share xx >> 3, byte k being pixel k from the left.
u64 tile_row(const Ppu *p, const BgSetup &s, int xx, int yy, u32 row, u16 *entry, int *base) {
  const u16 t = p->vram[(row + map_column(p->regs, s.layer, &xx, s.wide)) & 0x7FFF];
  const int fine = (t & 0x8000) ? 7 - (yy & 7) : (yy & 7);
  int tile = t & 0x3FF;
  if (s.wide) tile += ((t >> 14) ^ (xx >> 3)) & 1;
  if (s.big) tile += (((t >> 15) ^ (yy >> 3)) & 1) * 16;
  tile &= 0x3FF;
  const u32 word = (u32(tile) * u32(s.depth) * 4 + u32(s.chars) + u32(fine)) & 0x7FFF;
  u16 planes[4];
  for (int k = 0; k < s.depth / 2; k++) planes[k] = p->vram[(word + u32(k) * 8) & 0x7FFF];
  *entry = t;
  *base = (((t >> 10) & 7) + s.mode0) << s.depth;
  return ppu_decode_row(planes, s.depth, (t & 0x4000) != 0);
}

// The same as colour numbers with their palette part (0 for transparent) in px[0-7].
u16 bg_row(const Ppu *p, int xx, int yy, int layer, u16 *px) {
  u16 t;
  int base;
  const BgSetup s = bg_setup(p->regs, layer);
  const u64 colours = tile_row(p, s, xx, yy, map_row(p->regs, layer, yy, s.big), &t, &base);
  for (int k = 0; k < 8; k++) {
    const int c = int(colours >> (8 * k) & 0xFF);
    px[k] = u16(c + (base & -int(c != 0)));
  }
  return t;
}

// Every pixel of an 8-pixel group of the map shares its entry and tile row, so the last group of
// each layer is kept for the line (registers and VRAM do not change within it).
struct RowCache {
  i32 key[4] = {-1, -1, -1, -1};
  u16 entry[4];
  u16 pixels[4][8];
};

inline int bg_cached(const Ppu *p, RowCache *cache, int xx, int yy, int layer, int *priority) {
  const i32 key = yy << 7 | xx >> 3;
  if (cache->key[layer] != key) {
    cache->key[layer] = key;
    cache->entry[layer] = bg_row(p, xx, yy, layer, cache->pixels[layer]);
  }
  *priority = cache->entry[layer] >> 13 & 1;
  return cache->pixels[layer][xx & 7];
}

// The BG pixel of a layer at x of line y: mosaic, mode 7, hi-res, offset-per-tile, then the
// tile fetch. Returns the colour number with its palette part (0 transparent) and sets *priority
// to the priority it shows at (-1: at every step of the layer).
int bg_fetch(const Ppu *p, RowCache *cache, int x, int y, int layer, int screen, int *priority) {
  const PpuRegs &r = p->regs;
  const int m = r.bgmode & 7;
  const bool mosaic_on = (r.mosaic >> layer & 1) && (r.mosaic >> 4) > 0;
  if (mosaic_on) {
    const int s = (r.mosaic >> 4) + 1;
    x -= x % s;
    y -= (y - p->mosaic_start) % s;
  }
  if (m == 7) {
    const int pix = p->ref_mode7[x + kPpuLineOrigin];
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
  return bg_cached(p, cache, xx & 0x3FF, yy & 0x3FF, layer, priority);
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
  int xx = (r.hofs[2] + 8 * column) & 0x3FF;
  const int yy = (r.vofs[2] + 8 * row) & 0x3FF;
  return p->vram[(map_row(r, 2, yy, big) + map_column(r, 2, &xx, big)) & 0x7FFF];
}

int ppu_get_bg_pixel(const Ppu *p, int xx, int yy, int layer, int priority) {
  u16 px[8];
  const u16 t = bg_row(p, xx, yy, layer, px);
  if ((t >> 13 & 1) != priority) return 0;
  return px[xx & 7];
}



namespace {

// A BG pixel's colour: CGRAM, or for 8-bit layers with direct colour on the pixel itself as
// BBGGGRRR with the palette bits as the low bit of each component.
u16 bg_colour(const Ppu *p, bool direct, int pix) {
  if (!direct) return p->cgram[pix & 0xFF];
  const int q = pix >> 8, c = pix & 0xFF;
  const int red = (c & 7) << 2 | (q & 1) << 1;
  const int green = ((c >> 3) & 7) << 2 | (q >> 1 & 1) << 1;
  const int blue = (c >> 6) << 3 | (q >> 2 & 1) << 2;
  return u16(red | green << 5 | blue << 10);
}

bool mosaic_on(const PpuRegs &r, int layer) { return (r.mosaic >> layer & 1) && (r.mosaic >> 4) > 0; }

// A layer's order keys and colours of screen s, indexed by x.
u8 *key_row(Ppu *p, int s, int layer) { return p->ref_key[s][layer] + 8 + kPpuLineOrigin; }
u16 *colour_row(Ppu *p, int s, int layer) { return p->ref_colour[s][layer] + 8 + kPpuLineOrigin; }

// Mode 5's BG layer l for `screens` screens at once: its tiles are 16 pixels wide on the line of
// 512 half-dots, of which the main screen shows the odd ones (the even ones where the layer's
// mosaic bit is set, even at size 1) and the sub screen the even ones, so that each tile row
// read gives four pixels of each screen. With interlace the lines of both fields interleave.
void decode_hires_bg(Ppu *p, int l, int screens, int line, int lo, int hi) {
  const PpuRegs &r = p->regs;
  const u8 *keys = kKeys.at[mode_index(r)][l];
  const bool mosaic_bit = r.mosaic >> l & 1;
  const int odd[2] = {!mosaic_bit, 0};
  const int line_part = (r.setini & 1) ? 2 * line + (!p->interlace_field && !mosaic_bit) : line;
  const BgSetup setup = bg_setup(r, l);
  const int yy = (line_part + r.vofs[l]) & 0x3FF;
  const u32 row = map_row(r, l, yy, setup.big);
  // Whole tile rows, from the one holding lo; the buffers have room for the spill.
  for (int x = lo - ((lo + r.hofs[l]) & 3); x <= hi; x += 4) {
    u16 t;
    int base;
    const u64 colours = tile_row(p, setup, (2 * (x + r.hofs[l])) & 0x3FF, yy, row, &t, &base);
    const u8 shown = keys[t >> 13 & 1];
    for (int s = 0; s < screens; s++) {
      u8 *key = key_row(p, s, l) + x;
      u16 *colour = colour_row(p, s, l) + x;
      for (int j = 0; j < 4; j++) {
        const int c = int(colours >> (16 * j + 8 * odd[s]) & 0xFF);
        key[j] = c ? shown : 255;
        colour[j] = p->cgram[c + (base & -int(c != 0))];
      }
    }
  }
}

// BG layer l's pixels of the line for `screens` screens (2 only in the hi-res modes, where the
// sub screen has pixels of its own): the order key of each and its colour, x = lo to hi.
void decode_bg(Ppu *p, int l, int screens, int line, int lo, int hi) {
  const PpuRegs &r = p->regs;
  const int mi = mode_index(r), m = r.bgmode & 7;
  if (m == 5 && !mosaic_on(r, l) && !g_ppu_hires_per_pixel) {
    decode_hires_bg(p, l, screens, line, lo, hi);
    return;
  }
  const u8 *keys = kKeys.at[mi][l];
  const bool direct = (r.cgwsel & 1) && kDepth[mi][l] == 8;
  u8 *key = key_row(p, 0, l);
  u16 *colour = colour_row(p, 0, l);
  const bool plain = !mosaic_on(r, l) && m != 5 && m != 6 && !((m == 2 || m == 4) && l < 2);
  if (plain && m == 7) {
    // BG1 at its one step, EXTBG's BG2 with the top bit as its priority.
    const u16 *m7 = p->ref_mode7 + kPpuLineOrigin;
    for (int x = lo; x <= hi; x++) {
      const int pix = l ? m7[x] & 0x7F : m7[x];
      key[x] = pix ? keys[l ? m7[x] >> 7 : 4] : 255;
      colour[x] = bg_colour(p, direct, pix);
    }
  } else if (plain) {
    // Whole tile rows, from the one holding lo; the buffers have room for the spill.
    const BgSetup setup = bg_setup(r, l);
    const int yy = (line + r.vofs[l]) & 0x3FF;
    const u32 row = map_row(r, l, yy, setup.big);
    for (int x = lo - ((lo + r.hofs[l]) & 7); x <= hi; x += 8) {
      u16 t;
      int base;
      const u64 colours = tile_row(p, setup, (x + r.hofs[l]) & 0x3FF, yy, row, &t, &base);
      // The eight keys at once: the key where a byte of `colours` is opaque, else 255.
      constexpr u64 kLow7 = 0x7F7F7F7F7F7F7F7Full, kOnes = 0x0101010101010101ull;
      const u64 opaque = (((colours & kLow7) + kLow7) | colours) >> 7 & kOnes;
      const u64 keys8 = (u64(keys[t >> 13 & 1]) * kOnes & opaque * 0xFF) | ~(opaque * 0xFF);
      memcpy(key + x, &keys8, 8);
      for (int k = 0; k < 8; k++) colour[x + k] = bg_colour(p, direct, int(colours >> (8 * k) & 0xFF) + base);
    }
  } else {
    for (int s = 0; s < screens; s++) {
      RowCache cache;
      key = key_row(p, s, l);
      colour = colour_row(p, s, l);
      for (int x = lo; x <= hi; x++) {
        int shown;
        const int pix = bg_fetch(p, &cache, x, line, l, s, &shown);
        key[x] = pix ? keys[shown < 0 ? 4 : shown] : 255;
        colour[x] = bg_colour(p, direct, pix);
      }
    }
  }
}

// The sprite line's pixels: a sprite entry counts when its top four bits are 4 x priority + 2.
void decode_sprites(Ppu *p, int lo, int hi) {
  const u8 *keys = kKeys.at[mode_index(p->regs)][4];
  const u16 *sprite = p->sprite_line + kPpuLineOrigin;
  u8 *key = key_row(p, 0, 4);
  u16 *colour = colour_row(p, 0, 4);
  for (int x = lo; x <= hi; x++) {
    const u16 e = sprite[x];
    key[x] = (e & 0xFF) && (e >> 12 & 3) == 2 ? keys[e >> 14] : 255;
    colour[x] = p->cgram[e & 0xFF];
  }
}

// The layer walk of one screen for the whole line: of the layers on for the screen (`drawn`
// holds those decoded) and not hidden by their window, the pixel at the earliest step of the
// mode's layer order wins, which is the one with the smallest key.
void merge_screen(Ppu *p, int s, u8 drawn, int lo, int hi) {
  const PpuRegs &r = p->regs;
  const u8 on = (s ? r.ts : r.tm) & drawn;
  const u8 windowed = s ? r.tsw : r.tmw;
  const int bg = (r.bgmode & 7) == 5 || (r.bgmode & 7) == 6 ? s : 0;
  u8 *best = p->ref_best[s] + kPpuLineOrigin;
  const u8 *window = p->ref_window + kPpuLineOrigin;
  memset(best + lo, 255, size_t(hi - lo + 1));
  for (int l = 0; l < 5; l++) {
    if (!(on >> l & 1)) continue;
    const u8 *key = key_row(p, l == 4 ? 0 : bg, l);
    const u8 hide = windowed & (1 << l);
    // Plain arithmetic so that the loop runs many pixels a step: a hidden pixel's key is 255.
    for (int x = lo; x <= hi; x++) {
      const u8 k = key[x] | u8(-int((window[x] & hide) != 0));
      best[x] = std::min(best[x], k);
    }
  }
}

// Colour math of one 5-bit component by [subtract][halve][main][operand]: the sum or difference,
// halved while it may still be negative, then limited to 0-31.
struct MixTable {
  u8 at[2][2][32][32];
};
constexpr MixTable make_mix_table() {
  MixTable t{};
  for (int sub = 0; sub < 2; sub++) {
    for (int half = 0; half < 2; half++) {
      for (int a = 0; a < 32; a++) {
        for (int b = 0; b < 32; b++) {
          int v = sub ? a - b : a + b;
          if (half) v >>= 1;
          t.at[sub][half][a][b] = u8(v > 31 ? 31 : v < 0 ? 0 : v);
        }
      }
    }
  }
  return t;
}
constexpr MixTable kMix = make_mix_table();

// Colour math and brightness for x = lo to hi into the output row, from the merged screens.
void compose_line(Ppu *p, int lo, int hi) {
  const PpuRegs &r = p->regs;
  // By whether x lies in the colour window: the main colour clipped to black, colour math
  // prevented (CGWSEL bits 6-7 and 4-5: never, outside, inside, always).
  auto when = [](int sel, int w) { return sel == 3 || (sel == 1 && !w) || (sel == 2 && w); };
  const bool clip[2] = {when(r.cgwsel >> 6, 0), when(r.cgwsel >> 6, 1)};
  const bool prevent[2] = {when(r.cgwsel >> 4 & 3, 0), when(r.cgwsel >> 4 & 3, 1)};
  // By the low three bits of a winning key (7 for the backdrop): its colour row, whether colour
  // math applies to the layer (OBJ of palettes 0-3 never, see below).
  const int m = r.bgmode & 7;
  const int sub_bg = m == 5 || m == 6;
  const u16 *main_colours[8], *sub_colours[8];
  bool math[8];
  for (int k = 0; k < 8; k++) {
    const int l = k < 5 ? k : 5;
    main_colours[k] = colour_row(p, 0, l);
    sub_colours[k] = colour_row(p, l == 4 ? 0 : l == 5 ? 1 : sub_bg, l);
    math[k] = r.cgadsub >> l & 1;
  }
  // The sub screen's backdrop gives way to the fixed colour, unhalved; without the sub screen
  // every operand is the fixed colour, halved as CGADSUB says.
  const bool with_sub = r.cgwsel & 2, halve = r.cgadsub & 0x40;
  const auto &mix = kMix.at[r.cgadsub >> 7];
  const auto &mix_pixel = mix[halve], &mix_backdrop = mix[halve && !with_sub];
  const u8 *main_best = p->ref_best[0] + kPpuLineOrigin, *sub_best = p->ref_best[1] + kPpuLineOrigin;
  const u8 *window = p->ref_window + kPpuLineOrigin;
  const u16 *sprite = p->sprite_line + kPpuLineOrigin;
  const u8 *bright = p->bright_table;
  u32 *out = p->out_line + p->extent;
  for (int x = lo; x <= hi; x++) {
    const int w = window[x] >> 5 & 1;
    const int layer = main_best[x] & 7;
    const u16 c = clip[w] ? 0 : main_colours[layer][x];
    int red = c & 31, green = c >> 5 & 31, blue = c >> 10 & 31;
    if (math[layer] && !prevent[w] && !(layer == 4 && (sprite[x] & 0xFF) < 192)) {
      const int sub = with_sub ? sub_best[x] & 7 : 7;
      const u16 o = sub_colours[sub][x];
      const auto &table = sub == 7 ? mix_backdrop : mix_pixel;
      red = table[red][o & 31];
      green = table[green][o >> 5 & 31];
      blue = table[blue][o >> 10 & 31];
    }
    out[x] = u32(bright[red]) << 16 | u32(bright[green]) << 8 | bright[blue];
  }
}

}  // namespace

void ppu_draw_line_reference(Ppu *p, int line) {
  const PpuRegs &r = p->regs;
  const int width = 256 + 2 * p->extent;
  if (r.inidisp & 0x80) {
    memset(p->out_line, 0, size_t(width) * 4);
    return;
  }
  const int m = r.bgmode & 7;
  const bool hires = m == 5 || m == 6;
  const int lo = hires ? 0 : -p->extra_left, hi = hires ? 255 : 255 + p->extra_right;
  // The columns outside the drawn range are black.
  memset(p->out_line, 0, size_t(lo + p->extent) * 4);
  memset(p->out_line + hi + 1 + p->extent, 0, size_t(width - (hi + 1 + p->extent)) * 4);
  // Outside 0-255 a pixel lies outside every window.
  u8 *window = p->ref_window + kPpuLineOrigin;
  memset(window + lo, 0, size_t(hi - lo + 1));
  for (int l = 0; l < 6; l++) {
    if (!(r.wsel >> (l * 4) & 0xA)) continue;  // neither window enabled for the layer
    for (int x = 0; x < 256; x++) window[x] |= u8(ppu_window_test(p, l, x) << l);
  }
  // Colour math reads the sub screen only when it adds or subtracts it.
  const bool sub_screen = (r.cgwsel & 2) && (r.cgadsub & 0x3F);
  const u8 shown = (sub_screen ? r.tm | r.ts : r.tm) & g_layer_mask;
  const u8(*keys)[5] = kKeys.at[mode_index(r)];
  u8 drawn = 0;
  for (int l = 0; l < 4; l++) {
    if (shown >> l & 1 && keys[l][4] != 255) drawn |= u8(1 << l);
  }
  if (m == 7) ppu_mode7_origin(p, line);
  if (m == 7 && (drawn & 3)) ppu_mode7_row(p, lo, hi, p->ref_mode7 + kPpuLineOrigin);
  for (int l = 0; l < 4; l++) {
    if (!(drawn >> l & 1)) continue;
    decode_bg(p, l, hires && sub_screen ? 2 : 1, line, lo, hi);
  }
  if ((shown & 0x10) && p->sprite_line_flag) {  // else the sprite line is empty
    drawn |= 0x10;
    decode_sprites(p, lo, hi);
  }
  // The backdrop rows: CGRAM 0 on the main screen, the fixed colour as the sub screen's operand.
  std::fill_n(colour_row(p, 0, 5) + lo, hi - lo + 1, p->cgram[0]);
  std::fill_n(colour_row(p, 1, 5) + lo, hi - lo + 1, r.coldata);
  merge_screen(p, 0, drawn, lo, hi);
  if (sub_screen) merge_screen(p, 1, drawn, lo, hi);
  compose_line(p, lo, hi);
}
