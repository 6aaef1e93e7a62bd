#include "snes/ppu_fast.h"

#include <cstring>

#include "snes/ppu.h"
#include "snes/ppu_sprites.h"
#include "snes/ppu_wide.h"

namespace {

constexpr u8 kSelector[8] = {0x00, 0xFF, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00};

// The spans a layer draws on this screen: its window's outside spans, or one span over the
// margins the layer may use.
void layer_spans(const Ppu *p, PpuSpans *s, int layer, int line, int screen) {
  const u8 windows = screen ? p->regs.tsw : p->regs.tmw;
  if (windows >> layer & 1) {
    ppu_window_spans(s, p, layer, line, p->extra_left, p->extra_right);
    return;
  }
  s->edge[0] = i16(-ppu_ws_layer_margin(p, layer, line, p->extra_left));
  s->edge[1] = i16(256 + ppu_ws_layer_margin(p, layer, line, p->extra_right));
  s->count = 1;
  s->inside = 0;
}

bool layer_on(const Ppu *p, int layer, int screen) {
  const u8 on = screen ? p->regs.ts : p->regs.tm;
  return (on >> layer & 1) && (g_layer_mask >> layer & 1);
}

// Where one BG row of a layer lies in VRAM.
struct RowMap {
  u32 row;       // word address of column 0 of the first horizontal screen
  u32 second;    // offset of the second horizontal screen (0 when the row repeats)
  int xmask;     // map width - 1
  int shift;     // 3 for 8x8 tiles, 4 for 16x16
  u32 chr;       // character base in words
};

RowMap row_map(const Ppu *p, int layer, int y, bool big) {
  const PpuRegs &r = p->regs;
  const u8 sc = r.bgsc[layer];
  RowMap m;
  m.shift = big ? 4 : 3;
  m.row = u32(sc >> 2) * 1024 + u32((y >> m.shift) & 31) * 32;
  if ((sc & 2) && (y >> (8 + big) & 1)) m.row += (sc & 1) ? 2048 : 1024;
  m.second = (sc & 1) ? 1024 : 0;
  m.xmask = big ? 1023 : 511;
  m.chr = u32((r.bgnba >> (layer * 4)) & 0xF) * 4096;
  return m;
}

inline u16 map_entry(const Ppu *p, const RowMap &m, int xx) {
  const u32 col = u32(xx >> m.shift) & 31;
  const u32 screen = (xx >> (m.shift + 5)) & 1;
  return p->vram[(m.row + (screen ? m.second : 0) + col) & 0x7FFF];
}

// Colour number of pixel column `bit` (7 = leftmost) from the planes of one tile row.
template <int Depth>
inline int tile_pixel(const u16 *planes, int bit) {
  int v = (planes[0] >> bit & 1) | (planes[0] >> (bit + 8) & 1) << 1;
  if (Depth >= 4) v |= (planes[1] >> bit & 1) << 2 | (planes[1] >> (bit + 8) & 1) << 3;
  if (Depth >= 8) {
    v |= (planes[2] >> bit & 1) << 4 | (planes[2] >> (bit + 8) & 1) << 5;
    v |= (planes[3] >> bit & 1) << 6 | (planes[3] >> (bit + 8) & 1) << 7;
  }
  return v;
}

// The eight colour numbers of one tile row, left to right on screen.
template <int Depth>
inline void decode_row(const u16 *planes, bool hflip, u8 *px) {
  for (int k = 0; k < 8; k++) {
    const int bit = 7 - k;
    int v = (planes[0] >> bit & 1) | (planes[0] >> (bit + 8) & 1) << 1;
    if (Depth >= 4) v |= (planes[1] >> bit & 1) << 2 | (planes[1] >> (bit + 8) & 1) << 3;
    px[hflip ? 7 - k : k] = u8(v);
  }
}

template <int Depth>
inline void fetch_planes(const Ppu *p, u32 word, u16 *planes) {
  for (int k = 0; k < Depth / 2; k++) planes[k] = p->vram[(word + u32(k) * 8) & 0x7FFF];
}

inline void put(u16 *buf, int x, u16 base, int value) {
  u16 &w = buf[x + kPpuLineOrigin];
  if (w < base) w = u16(base + value);
}

// Paints one pixel of a layer at screen x from map position (xx, y), tiles of 8x8 or 16x16.
template <int Depth>
inline void paint_pixel(const Ppu *p, u16 *buf, const RowMap &m, int x, int xx, int y, bool big, u16 high, u16 low) {
  const u16 t = map_entry(p, m, xx);
  int tile = t & 0x3FF;
  const bool vflip = t & 0x8000, hflip = t & 0x4000;
  int row = y & 7;
  if (vflip) row = 7 - row;
  if (big) {
    if (((y >> 3) & 1) != vflip) tile += 16;
    if (((xx >> 3) & 1) != hflip) tile += 1;
    tile &= 0x3FF;
  }
  u16 planes[4];
  fetch_planes<Depth>(p, (m.chr + u32(tile) * (Depth * 4) + u32(row)) & 0x7FFF, planes);
  const int col = xx & 7;
  const int v = tile_pixel<Depth>(planes, hflip ? col : 7 - col);
  if (v) put(buf, x, (t & 0x2000) ? high : low, (Depth == 8 ? 0 : ((t >> 10) & 7) << Depth) + v);
}

// 8x8 tiles, a whole tile row per map entry.
template <int Depth>
void draw_plain(Ppu *p, u16 *buf, int line, int screen, int layer, u16 high, u16 low) {
  if (!layer_on(p, layer, screen)) return;
  const PpuRegs &r = p->regs;
  PpuSpans spans;
  layer_spans(p, &spans, layer, line, screen);
  const int y = (line + r.vofs[layer]) & 0x3FF;
  const RowMap m = row_map(p, layer, y, false);
  for (int s = 0; s < spans.count; s++) {
    if (spans.inside >> s & 1) continue;
    int x = spans.edge[s];
    const int end = spans.edge[s + 1];
    while (x < end) {
      const int xx = (x + r.hofs[layer]) & m.xmask;
      const int fine = xx & 7;
      int run = 8 - fine;
      if (run > end - x) run = end - x;
      const u16 t = map_entry(p, m, xx);
      const int row = (t & 0x8000) ? 7 - (y & 7) : (y & 7);
      const u32 word = (m.chr + u32(t & 0x3FF) * (Depth * 4) + u32(row)) & 0x7FFF;
      u16 planes[4];
      fetch_planes<Depth>(p, word, planes);
      u16 any = planes[0];
      if (Depth >= 4) any |= planes[1];
      if (any) {
        const u16 base = (t & 0x2000) ? high : low;
        const int palette = Depth == 8 ? 0 : ((t >> 10) & 7) << Depth;
        u8 px[8];
        decode_row<Depth>(planes, (t & 0x4000) != 0, px);
        u16 *dst = buf + x + kPpuLineOrigin;
        for (int k = 0; k < run; k++) {
          const int v = px[fine + k];
          const u16 cur = dst[k];
          dst[k] = (v != 0) & (cur < base) ? u16(base + palette + v) : cur;  // branch-free: pixels are noisy
        }
      }
      x += run;
    }
  }
}

// 8x8 tiles with mosaic: each block takes the pixel at its first column.
template <int Depth>
void draw_mosaic(Ppu *p, u16 *buf, int line, int screen, int layer, u16 high, u16 low) {
  if (!layer_on(p, layer, screen)) return;
  const PpuRegs &r = p->regs;
  const int size = (r.mosaic >> 4) + 1;
  PpuSpans spans;
  layer_spans(p, &spans, layer, line, screen);
  const int y = (p->mosaic_table[line & 255] + r.vofs[layer]) & 0x3FF;
  const RowMap m = row_map(p, layer, y, false);
  for (int s = 0; s < spans.count; s++) {
    if (spans.inside >> s & 1) continue;
    int x = spans.edge[s];
    const int end = spans.edge[s + 1];
    const int clamped = x < 0 ? 0 : x > 255 ? 255 : x;
    int block_end = p->mosaic_table[clamped] + size;
    if (block_end <= x) block_end = x + 1;
    while (x < end) {
      const int stop = block_end < end ? block_end : end;
      const int xx = (x + r.hofs[layer]) & m.xmask;
      const u16 t = map_entry(p, m, xx);
      const int row = (t & 0x8000) ? 7 - (y & 7) : (y & 7);
      u16 planes[4];
      fetch_planes<Depth>(p, (m.chr + u32(t & 0x3FF) * (Depth * 4) + u32(row)) & 0x7FFF, planes);
      const int col = xx & 7;
      const int v = tile_pixel<Depth>(planes, (t & 0x4000) ? col : 7 - col);
      if (v) {
        const u16 base = (t & 0x2000) ? high : low;
        const int value = (((t >> 10) & 7) << Depth) + v;
        for (int k = x; k < stop; k++) put(buf, k, base, value);
      }
      x = stop;
      block_end = stop + size;
    }
  }
}

// Pixel by pixel: 16x16 tiles, 8-bit layers, mosaic over 16x16 tiles.
template <int Depth>
void draw_pixelwise(Ppu *p, u16 *buf, int line, int screen, int layer, u16 high, u16 low, bool big, bool mosaic) {
  if (!layer_on(p, layer, screen)) return;
  const PpuRegs &r = p->regs;
  PpuSpans spans;
  layer_spans(p, &spans, layer, line, screen);
  const int y = ((mosaic ? p->mosaic_table[line & 255] : line) + r.vofs[layer]) & 0x3FF;
  const RowMap m = row_map(p, layer, y, big);
  for (int s = 0; s < spans.count; s++) {
    if (spans.inside >> s & 1) continue;
    for (int x = spans.edge[s]; x < spans.edge[s + 1]; x++) {
      const int sx = mosaic ? p->mosaic_table[x < 0 ? 0 : x > 255 ? 255 : x] : x;
      paint_pixel<Depth>(p, buf, m, x, (sx + r.hofs[layer]) & m.xmask, y, big, high, low);
    }
  }
}

// The BG3 entry that offset-per-tile reads for column position e and a row of BG3.
u16 opt_entry(const Ppu *p, int e, int rowpos) {
  const PpuRegs &r = p->regs;
  const bool big = r.bgmode & 0x40;
  const int mask = big ? 1023 : 511, shift = big ? 4 : 3;
  const u8 sc = r.bgsc[2];
  const int col = ((r.hofs[2] + e - 1) & mask) >> shift;
  const int row = (rowpos & mask) >> shift;
  u32 a = u32(sc >> 2) * 1024 + u32(row & 31) * 32 + u32(col & 31);
  if ((sc & 1) && (col & 32)) a += 1024;
  if ((sc & 2) && (row & 32)) a += (sc & 1) ? 2048 : 1024;
  return p->vram[a & 0x7FFF];
}

}  // namespace

void ppu_clear_line_buffer(Ppu *p, u16 *buf) {
  const int from = (kPpuLineOrigin - p->extent) & ~3;
  int to = (p->extent + 531) & ~3;
  if (to > kPpuLineBuffer) to = kPpuLineBuffer;
  for (int i = from; i < to; i++) buf[i] = kPpuEmptyWord;
}

void ppu_draw_bg_2bpp(Ppu *p, u16 *b, int line, int screen, int layer, u16 high, u16 low) {
  draw_plain<2>(p, b, line, screen, layer, high, low);
}
void ppu_draw_bg_4bpp(Ppu *p, u16 *b, int line, int screen, int layer, u16 high, u16 low) {
  draw_plain<4>(p, b, line, screen, layer, high, low);
}
void ppu_draw_bg_2bpp_mosaic(Ppu *p, u16 *b, int line, int screen, int layer, u16 high, u16 low) {
  draw_mosaic<2>(p, b, line, screen, layer, high, low);
}
void ppu_draw_bg_4bpp_mosaic(Ppu *p, u16 *b, int line, int screen, int layer, u16 high, u16 low) {
  draw_mosaic<4>(p, b, line, screen, layer, high, low);
}
void ppu_draw_bg_16x16(Ppu *p, u16 *b, int line, int screen, int layer, u16 high, u16 low, int depth, bool mosaic) {
  if (depth == 2) draw_pixelwise<2>(p, b, line, screen, layer, high, low, true, mosaic);
  else draw_pixelwise<4>(p, b, line, screen, layer, high, low, true, mosaic);
}
void ppu_draw_bg_8bpp(Ppu *p, u16 *b, int line, int screen, int layer, u16 high, u16 low) {
  draw_pixelwise<8>(p, b, line, screen, layer, high, low, p->regs.bgmode >> (4 + layer) & 1, false);
}

void ppu_draw_bg_mode2(Ppu *p, u16 *buf, int line, int screen, int layer, u16 high, u16 low) {
  if (!layer_on(p, layer, screen)) return;
  const PpuRegs &r = p->regs;
  const bool big = r.bgmode >> (4 + layer) & 1;
  const bool bg3_big = r.bgmode & 0x40;
  const int bg3_mask = bg3_big ? 1023 : 511;
  const u16 apply = layer == 0 ? 0x2000 : 0x4000;
  PpuSpans spans;
  layer_spans(p, &spans, layer, line, screen);
  const int first = 8 - (r.hofs[layer] & 7);
  for (int s = 0; s < spans.count; s++) {
    if (spans.inside >> s & 1) continue;
    int hofs = r.hofs[layer], vofs = r.vofs[layer];
    int seg_start = -1000000;
    for (int x = spans.edge[s]; x < spans.edge[s + 1]; x++) {
      // The segment holding x starts at the last tile boundary at or before it.
      const int e = x < first ? -1000000 : first + ((x - first) & ~7);
      if (e != seg_start) {
        seg_start = e;
        hofs = r.hofs[layer];
        vofs = r.vofs[layer];
        if (e >= first) {
          const u16 h = opt_entry(p, e, (r.vofs[2] - 1) & bg3_mask);
          const u16 v = opt_entry(p, e, (r.vofs[2] + 7) & bg3_mask);
          if (h & apply) hofs = (h & ~7) | (r.hofs[layer] & 7);
          if (v & apply) vofs = v + 1;
        }
      }
      const int y = (line + vofs) & 0x3FF;
      const RowMap m = row_map(p, layer, y, big);
      paint_pixel<4>(p, buf, m, x, (x + hofs) & m.xmask, y, big, high, low);
    }
  }
}

void ppu_draw_layer_2bpp(Ppu *p, u16 *b, int line, int screen, int layer, u16 high, u16 low, bool mosaic) {
  if (p->regs.bgmode >> (4 + layer) & 1) ppu_draw_bg_16x16(p, b, line, screen, layer, high, low, 2, mosaic);
  else if (mosaic) ppu_draw_bg_2bpp_mosaic(p, b, line, screen, layer, high, low);
  else ppu_draw_bg_2bpp(p, b, line, screen, layer, high, low);
}

void ppu_draw_layer_4bpp(Ppu *p, u16 *b, int line, int screen, int layer, u16 high, u16 low, bool mosaic) {
  if (p->regs.bgmode >> (4 + layer) & 1) ppu_draw_bg_16x16(p, b, line, screen, layer, high, low, 4, mosaic);
  else if (mosaic) ppu_draw_bg_4bpp_mosaic(p, b, line, screen, layer, high, low);
  else ppu_draw_bg_4bpp(p, b, line, screen, layer, high, low);
}

void ppu_merge_sprites(Ppu *p, int line, int screen) {
  if (!layer_on(p, 4, screen)) return;
  u16 *buf = screen ? p->sub_line : p->main_line;
  PpuSpans spans;
  layer_spans(p, &spans, 4, line, screen);
  for (int s = 0; s < spans.count; s++) {
    if (spans.inside >> s & 1) continue;
    const int from = spans.edge[s] + kPpuLineOrigin, to = spans.edge[s + 1] + kPpuLineOrigin;
    if (to > from) memcpy(buf + from, p->sprite_line + from, size_t(to - from) * 2);
  }
}

void ppu_draw_backgrounds(Ppu *p, int line, int screen) {
  const PpuRegs &r = p->regs;
  u16 *buf = screen ? p->sub_line : p->main_line;
  if (p->sprite_line_flag) ppu_merge_sprites(p, line, screen);
  auto mosaic = [&](int layer) { return (r.mosaic >> 4) != 0 && (r.mosaic >> layer & 1); };
  switch (r.bgmode & 7) {
    case 0:
      ppu_draw_layer_2bpp(p, buf, line, screen, 0, 0xC000, 0x8000, mosaic(0));
      ppu_draw_layer_2bpp(p, buf, line, screen, 1, 0xB120, 0x7120, mosaic(1));
      ppu_draw_layer_2bpp(p, buf, line, screen, 2, 0x3240, 0x1240, mosaic(2));
      ppu_draw_layer_2bpp(p, buf, line, screen, 3, 0x3160, 0x1160, mosaic(3));
      break;
    case 1:
      ppu_draw_layer_4bpp(p, buf, line, screen, 0, 0xC000, 0x8000, mosaic(0));
      ppu_draw_layer_4bpp(p, buf, line, screen, 1, 0xB100, 0x7100, mosaic(1));
      ppu_draw_layer_2bpp(p, buf, line, screen, 2, (r.bgmode & 8) ? 0xF200 : 0x3200, 0x1200, mosaic(2));
      break;
    // Modes 2 and 3 interleave the sprites with both layers: OBJ3 BG1h OBJ2 BG2h OBJ1 BG1l OBJ0 BG2l.
    case 2:
      ppu_draw_bg_mode2(p, buf, line, screen, 0, 0xC000, 0x4000);
      ppu_draw_bg_mode2(p, buf, line, screen, 1, 0x8100, 0x1100);
      break;
    case 3:
      ppu_draw_bg_8bpp(p, buf, line, screen, 0, 0xC000, 0x4000);
      if (r.bgmode & 0x20) ppu_draw_bg_16x16(p, buf, line, screen, 1, 0x8100, 0x1100, 4, false);
      else ppu_draw_bg_4bpp(p, buf, line, screen, 1, 0x8100, 0x1100);
      break;
    default: break;
  }
}

void ppu_draw_line_fast(Ppu *p, int line) {
  const PpuRegs &r = p->regs;
  const int width = 256 + 2 * p->extent;
  u32 *out = p->out_line;
  if (r.inidisp & 0x80) {
    memset(out, 0, size_t(width) * 4);
    return;
  }
  ppu_clear_line_buffer(p, p->main_line);
  ppu_draw_backgrounds(p, line, 0);
  bool sub_drawn = false;
  if ((r.cgwsel >> 4 & 3) != 3 && (r.cgwsel & 2) && (r.cgadsub & 0x3F)) {
    ppu_clear_line_buffer(p, p->sub_line);
    if (r.ts) {
      ppu_draw_backgrounds(p, line, 1);
      sub_drawn = true;
    }
  }
  PpuSpans spans;
  ppu_window_spans(&spans, p, 5, line, p->extra_left, p->extra_right);
  const int clip = r.cgwsel >> 6, prevent = r.cgwsel >> 4 & 3;
  const u8 keep = u8((spans.inside & kSelector[clip]) ^ kSelector[clip + 4]);
  const u8 mathable = u8((spans.inside & kSelector[prevent]) ^ kSelector[prevent + 4]);
  const int lo = -p->extra_left, hi = 256 + p->extra_right;
  for (int x = -p->extent; x < lo; x++) out[x + p->extent] = 0;
  for (int x = hi; x < 256 + p->extent; x++) out[x + p->extent] = 0;
  const u8 *bright = p->bright_table;
  const u16 *cg = p->cgram;
  const bool subtract = r.cgadsub & 0x80;
  const bool add_sub = r.cgwsel & 2;
  const int fr = r.coldata & 31, fg = r.coldata >> 5 & 31, fb = r.coldata >> 10 & 31;
  for (int s = 0; s < spans.count; s++) {
    const int from = spans.edge[s] < lo ? lo : spans.edge[s];
    const int to = spans.edge[s + 1] > hi ? hi : spans.edge[s + 1];
    const u16 cmask = (keep >> s & 1) ? 0x7FFF : 0;
    const bool math = (mathable >> s & 1) && (r.cgadsub & 0x3F) && (r.coldata || (r.cgadsub & 0x40) || sub_drawn);
    if (!math) {
      for (int x = from; x < to; x++) {
        const u16 c = cg[p->main_line[x + kPpuLineOrigin] & 0xFF] & cmask;
        out[x + p->extent] = u32(bright[c & 31]) << 16 | u32(bright[c >> 5 & 31]) << 8 | bright[c >> 10 & 31];
      }
      continue;
    }
    for (int x = from; x < to; x++) {
      const u16 w = p->main_line[x + kPpuLineOrigin];
      const u16 c = cg[w & 0xFF] & cmask;
      int mr = c & 31, mg = c >> 5 & 31, mb = c >> 10 & 31;
      const int layer = w >> 8 & 15;
      if (layer > 5 || !(r.cgadsub >> layer & 1)) {
        out[x + p->extent] = u32(bright[mr]) << 16 | u32(bright[mg]) << 8 | bright[mb];
        continue;
      }
      int orr = fr, og = fg, ob = fb;
      bool half = r.cgadsub & 0x40;
      if (add_sub) {
        const u16 sw = p->sub_line[x + kPpuLineOrigin];
        if (sw & 0xFF) {
          const u16 sc = cg[sw & 0xFF];
          orr = sc & 31;
          og = sc >> 5 & 31;
          ob = sc >> 10 & 31;
        } else {
          half = false;
        }
      }
      if (subtract) {
        mr = mr > orr ? mr - orr : 0;
        mg = mg > og ? mg - og : 0;
        mb = mb > ob ? mb - ob : 0;
      } else {
        mr += orr;
        mg += og;
        mb += ob;
      }
      const u8 *table = half ? p->half_table : bright;
      out[x + p->extent] = u32(table[mr]) << 16 | u32(table[mg]) << 8 | table[mb];
    }
  }
}
