#include "snes/ppu_fast.h"

#include <bit>
#include <cstring>
#include <type_traits>

#include "snes/ppu.h"
#include "snes/ppu_render.h"
#include "snes/ppu_sprites.h"
#include "snes/ppu_wide.h"

static_assert(std::endian::native == std::endian::little, "row pixels are read as bytes of a u64");

namespace {

constexpr u8 kSelector[8] = {0x00, 0xFF, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00};

// Screen 2 is both screens at once, for a layer the two show alike (the same window setting).
constexpr int kBothScreens = 2;

// The spans a layer draws on this screen: its window's outside spans, or one span over the
// margins the layer may use.
void layer_spans(const Ppu *p, PpuSpans *s, int layer, int line, int screen) {
  const u8 windows = screen == 1 ? p->regs.tsw : p->regs.tmw;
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
  const u8 on = screen == kBothScreens ? p->regs.tm & p->regs.ts : screen ? p->regs.ts : p->regs.tm;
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

template <int Depth>
inline void fetch_planes(const Ppu *p, u32 word, u16 *planes) {
  for (int k = 0; k < Depth / 2; k++) planes[k] = p->vram[(word + u32(k) * 8) & 0x7FFF];
}

// Paints the opaque pixels of eight colour numbers (lanes of `v`) over the words at dst that lie
// below `base`, as base + palette part + colour number (`add` + colour).
inline void merge8(u16 *dst, PpuLanes v, PpuLanes base, PpuLanes add) {
  PpuLanes cur;
  memcpy(&cur, dst, sizeof cur);
  const PpuLanes keep = PpuLanes(v == 0) | PpuLanes(cur >= base);
  cur = (cur & keep) | ((v + add) & ~keep);
  memcpy(dst, &cur, sizeof cur);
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

// A whole tile row per 8-pixel group of the map: 8x8 tiles, or 16x16 tiles whose entry covers
// two groups (the right half and the lower half take the next tiles, mirrored by the flips).
// Each span is its whole groups, eight pixels at once, and the partial groups at either end. On
// both screens the pixels go into the sub-screen buffer too, at the same places.
template <int Depth, bool Big>
void draw_plain(Ppu *p, u16 *buf, int line, int screen, int layer, u16 high, u16 low) {
  if (!layer_on(p, layer, screen)) return;
  const ptrdiff_t twin = screen == kBothScreens ? p->sub_line - p->main_line : 0;
  const PpuRegs &r = p->regs;
  PpuSpans spans;
  layer_spans(p, &spans, layer, line, screen);
  const int first = spans.edge[0], last = spans.edge[spans.count];
  if (first >= last) return;
  const int y = (line + r.vofs[layer]) & 0x3FF;
  const RowMap m = row_map(p, layer, y, Big);
  // Locals, as the buffer writes could otherwise alias the registers and VRAM for the compiler.
  const int hofs = r.hofs[layer];
  const int groups = m.xmask >> 3;  // 8-pixel groups of the map row - 1
  const u16 *vram = p->vram;
  const u16 *screens[2] = {vram + (m.row & 0x7FE0), vram + ((m.row + m.second) & 0x7FE0)};
  // By bits 10-13 of a map entry (palette, priority): the base a pixel must lie above and the
  // word it adds to its colour number, in every lane.
  struct Key {
    PpuLanes base, add;
  };
  Key keys[16];
  const PpuLanes step = PpuLanes{} + u16(Depth == 8 ? 0 : 1 << Depth);
  for (int k = 0; k < 16; k += 8) {
    const u16 word = k ? high : low;
    const PpuLanes base = PpuLanes{} + word;
    PpuLanes add = base;
    for (int j = 0; j < 8; j++, add += step) keys[k + j] = {base, add};
  }
  // By map entry, for the blocks of eight entries the line reaches, worked out eight at once:
  // where its groups' tile rows start in VRAM (words[half][entry], the half being the right one
  // of a 16x16 tile's pair of groups; the vertical flip reads row 7 - r, which is r ^ 7), and
  // bits 10-14 (the key and the horizontal flip).
  u16 words[Big ? 2 : 1][64], key_of[64];
  {
    const PpuLanes fine_row = PpuLanes{} + u16(y & 7), chr = PpuLanes{} + u16(m.chr);
    const int entry0 = (((first + hofs) & m.xmask) >> 3) >> int(Big);
    const int entries = ((last - first + 7) >> (3 + int(Big))) + 2;
    const int blocks = entries >= 57 ? 8 : ((entry0 & 7) + entries + 7) >> 3;
    for (int b = 0, block = entry0 >> 3; b < blocks; b++, block = (block + 1) & 7) {
      const int i = block * 8;
      PpuLanes e;
      memcpy(&e, screens[block >> 2] + (block & 3) * 8, sizeof e);
      const PpuLanes vflip = e >> 15, row = (vflip * 7) ^ fine_row, hflip = e >> 14 & 1, key = e >> 10 & 31;
      memcpy(&key_of[i], &key, sizeof key);
      PpuLanes tile = e & 0x3FF;
      if constexpr (Big) {
        tile += (vflip ^ u16(y >> 3 & 1)) * 16;
        const PpuLanes left = (((tile + hflip) & 0x3FF) * u16(Depth * 4) + chr + row) & 0x7FFF;
        const PpuLanes right = (((tile + (hflip ^ 1)) & 0x3FF) * u16(Depth * 4) + chr + row) & 0x7FFF;
        memcpy(&words[0][i], &left, sizeof left);
        memcpy(&words[1][i], &right, sizeof right);
      } else {
        const PpuLanes word = (tile * u16(Depth * 4) + chr + row) & 0x7FFF;
        memcpy(&words[0][i], &word, sizeof word);
      }
    }
  }
  // The colour numbers of map group g (map x = 8 g) in lanes and their key; false for a row with
  // no opaque pixel.
  auto group_pixels = [&](int g, PpuLanes *px, const Key **key) __attribute__((always_inline)) {
    const int entry = (g >> int(Big)) & 63;
    const u32 word = words[Big ? (g & 1) : 0][entry];
    u16 planes[4];
    u32 any = planes[0] = vram[word];
    for (int k = 1; k < Depth / 2; k++) any |= planes[k] = vram[(word + u32(k) * 8) & 0x7FFF];
    if (!any) return false;
    const u32 k = key_of[entry];
    *px = ppu_row_lanes(ppu_decode_row(planes, Depth, k >> 4));
    *key = &keys[k & 15];
    return true;
  };
  const u16 *buf_end = buf + kPpuLineBuffer;
  // The spans, with the writes to the sub-screen buffer compiled in only where it is drawn too.
  auto draw_spans = [&](auto both) {
    constexpr bool kBoth = decltype(both)::value;
    auto paint = [&](u16 *dst, PpuLanes px, const Key *key) __attribute__((always_inline)) {
      merge8(dst, px, key->base, key->add);
      if (kBoth) merge8(dst + twin, px, key->base, key->add);
    };
    // Pixels from..to - 1 (0-7) of group g, over the words from dst on.
    auto partial = [&](u16 *dst, int g, int from, int to) {
      PpuLanes px;
      const Key *key;
      if (!group_pixels(g, &px, &key)) return;
      u16 *group = dst - from;
      if (group >= buf && group + 8 <= buf_end) {
        // All eight lanes, those outside the part left transparent.
        const PpuLanes lane = {0, 1, 2, 3, 4, 5, 6, 7};
        paint(group, px & PpuLanes(lane >= u16(from)) & PpuLanes(lane < u16(to)), key);
        return;
      }
      u16 c[8];
      memcpy(c, &px, sizeof c);
      const u16 base = key->base[0], add = key->add[0];
      auto put_part = [&](u16 *d) {
        for (int j = from; j < to; j++, d++) *d = c[j] && *d < base ? u16(add + c[j]) : *d;
      };
      put_part(dst);
      if (kBoth) put_part(dst + twin);
    };
    for (int s = 0; s < spans.count; s++) {
      if (spans.inside >> s & 1) continue;
      int x = spans.edge[s];
      const int end = spans.edge[s + 1];
      if (x >= end) continue;
      u16 *dst = buf + x + kPpuLineOrigin;
      const int xx = (x + hofs) & m.xmask;
      int g = xx >> 3;
      const int fine = xx & 7;
      if (fine) {
        const int to = end - x < 8 - fine ? fine + (end - x) : 8;
        partial(dst, g, fine, to);
        dst += to - fine;
        x += to - fine;
        g = (g + 1) & groups;
      }
      for (int n = (end - x) >> 3; n > 0; n--, dst += 8, g = (g + 1) & groups) {
        PpuLanes px;
        const Key *key;
        if (group_pixels(g, &px, &key)) paint(dst, px, key);
      }
      x = end - ((end - x) & 7);
      if (x < end) partial(dst, g, 0, end - x);
    }
  };
  if (twin) draw_spans(std::true_type{});
  else draw_spans(std::false_type{});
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

// Pixel by pixel: mosaic over 16x16 tiles.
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

// A mode-7 layer from the line's pixels: BG1 with all eight bits between OBJ1 and OBJ0, or EXTBG's
// BG2 with seven bits and the top bit choosing its place above OBJ1 or below OBJ0. Mosaic takes
// each block's pixel at its first column.
template <int Layer, bool Mosaic>
void draw_mode7_layer(Ppu *p, u16 *buf, int line, int screen) {
  if (!layer_on(p, Layer, screen)) return;
  PpuSpans spans;
  layer_spans(p, &spans, Layer, line, screen);
  const int size = (p->regs.mosaic >> 4) + 1;
  const u16 *m7 = p->mode7_line + kPpuLineOrigin;
  u16 *dst = buf + kPpuLineOrigin;
  for (int s = 0; s < spans.count; s++) {
    if (spans.inside >> s & 1) continue;
    // Selects rather than branches, so that the compiler can take eight pixels at a time.
    for (int x = spans.edge[s]; x < spans.edge[s + 1]; x++) {
      u16 v = m7[Mosaic ? x - x % size : x];
      u16 base = 0x4000;
      if (Layer == 1) {
        base = (v & 0x80) ? 0x8100 : 0x1100;
        v &= 0x7F;
      }
      dst[x] = v && dst[x] < base ? u16(base + v) : dst[x];
    }
  }
}

template <int Layer>
void draw_mode7(Ppu *p, u16 *buf, int line, int screen) {
  const PpuRegs &r = p->regs;
  if ((r.mosaic >> 4) && (r.mosaic >> Layer & 1)) draw_mode7_layer<Layer, true>(p, buf, line, screen);
  else draw_mode7_layer<Layer, false>(p, buf, line, screen);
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

void refresh_colour_cache(Ppu *p) {
  const u8 b = p->regs.inidisp & 0x0F;
  const bool new_brightness = b != p->colour_cache_brightness;
  if (!new_brightness && memcmp(p->colour_cache_source, p->cgram, sizeof p->cgram) == 0) return;
  p->colour_cache_brightness = b;
  p->fixed_math_valid = false;
  memcpy(p->colour_cache_source, p->cgram, sizeof p->cgram);
  const u8 *bright = p->bright_table;
  for (int i = 0; i < 256; i++) {
    const u16 c = p->cgram[i];
    p->colour_cache_rgb[i] = u32(bright[c & 31]) << 16 | u32(bright[c >> 5 & 31]) << 8 | bright[c >> 10 & 31];
  }
}

using Lanes = PpuLanes;

// Colour math on BGR555 words, each 5-bit field on its own: the halved sum (no field reaches
// into the next), x + y limited to 31 (a field carries where its halved sum reaches 16), and
// x - y limited to 0 (31 - x + y limited to 31, taken back from 31).
inline Lanes halved_sum(Lanes x, Lanes y) { return (x & y) + (((x ^ y) & 0x7BDE) >> 1); }
inline Lanes add_fields(Lanes x, Lanes y) {
  const Lanes carries = (halved_sum(x, y) & 0x4210) << 1;
  return (x + y - carries) | (carries - (carries >> 5));
}
inline Lanes subtract_fields(Lanes x, Lanes y) { return ~add_fields(~x & 0x7FFF, y) & 0x7FFF; }

// The main colour m against the operand (0 where the pixel takes no part), halved in the lanes
// where `halve` is all ones: the halved sum without its limit, the halved difference after it.
template <bool Subtract>
inline Lanes math_fields(Lanes m, Lanes operand, Lanes halve) {
  Lanes full, halved;
  if (Subtract) {
    full = subtract_fields(m, operand);
    halved = (full >> 1) & 0x3DEF;
  } else {
    full = add_fields(m, operand);
    halved = halved_sum(m, operand);
  }
  return (halved & halve) | (full & ~halve);
}

// Up to eight BGR555 colours out as pixels with brightness (multiplier 0 or level + 1,
// sixteenths; `Full` for 16, which leaves the colours as they are): blue and green make the low
// half of each pixel, red the high half. A 5-bit field f becomes f << 3 | f >> 2.
template <bool Full = false>
inline void store_pixels(u32 *dst, Lanes c, u16 multiplier, int count) {
  Lanes low, red;
  if (Full) {
    // Green and blue side by side in the low half, the top bits of each copied below it.
    const Lanes gb = ((c << 6) & 0xF800) | ((c >> 7) & 0x00F8);
    low = gb | ((gb >> 5) & 0x0707);
    red = (c << 3) & 0xF8;
    red |= red >> 5;
  } else {
    auto component = [&](int shift) {
      const Lanes v = (c >> shift) & 31;
      return Lanes(((v << 3) | (v >> 2)) * multiplier) >> 4;
    };
    low = component(5) << 8 | component(10);
    red = component(0);
  }
  const Lanes px[2] = {__builtin_shuffle(low, red, Lanes{0, 8, 1, 9, 2, 10, 3, 11}),
                       __builtin_shuffle(low, red, Lanes{4, 12, 5, 13, 6, 14, 7, 15})};
  if (count == 8) {
    // Each half stored from its register, not through a copy on the stack.
    memcpy(dst, &px[0], sizeof px[0]);
    memcpy(dst + 4, &px[1], sizeof px[1]);
  } else {
    memcpy(dst, px, size_t(count) * 4);
  }
}

inline Lanes splat(u16 v) { return Lanes{v, v, v, v, v, v, v, v}; }

// Up to eight words into lanes (the rest 0).
inline Lanes load_lanes(const u16 *src, int count) {
  Lanes v = {};
  if (count == 8) memcpy(&v, src, sizeof v);
  else memcpy(&v, src, size_t(count) * 2);
  return v;
}

// The CGRAM colours of up to eight line words into lanes (the rest 0), each lane filled
// straight from its lookup.
inline Lanes palette_lanes(const u16 *cgram, const u16 *words, int count) {
  if (count == 8) {
    return Lanes{cgram[words[0] & 0xFF], cgram[words[1] & 0xFF], cgram[words[2] & 0xFF], cgram[words[3] & 0xFF],
                 cgram[words[4] & 0xFF], cgram[words[5] & 0xFF], cgram[words[6] & 0xFF], cgram[words[7] & 0xFF]};
  }
  u16 c[8] = {};
  for (int k = 0; k < count; k++) c[k] = cgram[words[k] & 0xFF];
  return load_lanes(c, 8);
}

u16 brightness_multiplier(const Ppu *p) {
  const u8 level = p->regs.inidisp & 0x0F;
  return level ? u16(level + 1) : 0;
}

// One span with colour math: the main colour against the sub-screen colour or the fixed colour,
// eight pixels at a time from the line words: the CGRAM lookups straight into lanes, then which
// pixels take part, the operand and the halving.
template <bool AddSub, bool Subtract>
void math_span(const Ppu *p, u32 *dst, int from, int to, bool kept, bool half, const u8 *layer_math) {
  const u16 *main = p->main_line + kPpuLineOrigin + from, *sub = p->sub_line + kPpuLineOrigin + from;
  const u16 *cgram = p->cgram;
  const u16 multiplier = brightness_multiplier(p);
  const Lanes fixed = splat(p->regs.coldata), main_mask = splat(kept ? 0x7FFF : 0);
  const Lanes all_half = splat(half ? 0xFFFF : 0);
  // The layers that take part, each in every lane.
  Lanes math_layers[6];
  int layers = 0;
  for (int l = 0; l < 6; l++) {
    if (layer_math[l]) math_layers[layers++] = splat(u16(l));
  }
  const int n = to - from;
  // Whole groups of eight, then the rest, so that the loop's loads and stores are plain ones.
  auto group = [&](int i, int count, auto full) __attribute__((always_inline)) {
    const Lanes layer = (load_lanes(main + i, count) >> 8) & 15;
    Lanes on = {};
    for (int k = 0; k < layers; k++) on |= Lanes(layer == math_layers[k]);
    Lanes operand = fixed, halve = all_half;
    if (AddSub) {
      // A sub-screen backdrop leaves the fixed colour and is never halved.
      const Lanes backdrop = Lanes((load_lanes(sub + i, count) & 0xFF) == 0);
      operand = (palette_lanes(cgram, sub + i, count) & 0x7FFF & ~backdrop) | (fixed & backdrop);
      halve &= ~backdrop;
    }
    const Lanes m = palette_lanes(cgram, main + i, count) & main_mask;
    const Lanes c = math_fields<Subtract>(m, operand & on, halve & on);
    store_pixels<decltype(full)::value>(dst + from + i, c, multiplier, count);
  };
  auto groups = [&](auto full) {
    int i = 0;
    for (; i + 8 <= n; i += 8) group(i, 8, full);
    if (i < n) group(i, n - i, full);
  };
  if (multiplier == 16) groups(std::true_type{});
  else groups(std::false_type{});
}

// Math with the fixed colour on a span that keeps its main colours: every pixel is one of two
// colours of its CGRAM entry, so the entries with math applied are made once and looked up. They
// are made when a key comes back on a later span; false for a key's first span, which the caller
// mixes directly (a fixed colour that changes every line, as under HDMA, is cheaper that way).
bool fixed_math_span(Ppu *p, u32 *dst, int from, int to, bool half, bool subtract, const u8 *layer_math) {
  const u16 fixed = p->regs.coldata;
  const u32 key = fixed | u32(half) << 30 | u32(subtract) << 31;
  if (p->fixed_math_key != key) {
    p->fixed_math_key = key;
    p->fixed_math_valid = false;
    return false;
  }
  if (!p->fixed_math_valid) {
    p->fixed_math_valid = true;
    const u16 multiplier = brightness_multiplier(p);
    for (int i = 0; i < 256; i += 8) {
      const Lanes m = load_lanes(p->cgram + i, 8) & 0x7FFF, halve = splat(half ? 0xFFFF : 0);
      const Lanes c = subtract ? math_fields<true>(m, splat(fixed), halve) : math_fields<false>(m, splat(fixed), halve);
      store_pixels(p->fixed_math_rgb + i, c, multiplier, 8);
    }
  }
  const u16 *main = p->main_line + kPpuLineOrigin;
  const u32 *tables[2] = {p->colour_cache_rgb, p->fixed_math_rgb};
  for (int x = from; x < to; x++) {
    const u16 w = main[x];
    dst[x] = tables[layer_math[w >> 8 & 15]][w & 0xFF];
  }
  return true;
}

}  // namespace

bool ppu_fast_draws(const Ppu *p) {
  const u8 m = p->regs.bgmode & 7;
  return m <= 3 || (m == 7 && !(p->regs.cgwsel & 1));
}

void ppu_clear_line_buffer(Ppu *p, u16 *buf) {
  const int from = (kPpuLineOrigin - p->extent) & ~3;
  int to = (p->extent + 531) & ~3;
  if (to > kPpuLineBuffer) to = kPpuLineBuffer;
  for (int i = from; i < to; i++) buf[i] = kPpuEmptyWord;
}

void ppu_draw_bg_2bpp(Ppu *p, u16 *b, int line, int screen, int layer, u16 high, u16 low) {
  draw_plain<2, false>(p, b, line, screen, layer, high, low);
}
void ppu_draw_bg_4bpp(Ppu *p, u16 *b, int line, int screen, int layer, u16 high, u16 low) {
  draw_plain<4, false>(p, b, line, screen, layer, high, low);
}
void ppu_draw_bg_2bpp_mosaic(Ppu *p, u16 *b, int line, int screen, int layer, u16 high, u16 low) {
  draw_mosaic<2>(p, b, line, screen, layer, high, low);
}
void ppu_draw_bg_4bpp_mosaic(Ppu *p, u16 *b, int line, int screen, int layer, u16 high, u16 low) {
  draw_mosaic<4>(p, b, line, screen, layer, high, low);
}
void ppu_draw_bg_16x16(Ppu *p, u16 *b, int line, int screen, int layer, u16 high, u16 low, int depth, bool mosaic) {
  if (mosaic) {
    if (depth == 2) draw_pixelwise<2>(p, b, line, screen, layer, high, low, true, true);
    else draw_pixelwise<4>(p, b, line, screen, layer, high, low, true, true);
  } else if (depth == 2) {
    draw_plain<2, true>(p, b, line, screen, layer, high, low);
  } else {
    draw_plain<4, true>(p, b, line, screen, layer, high, low);
  }
}
void ppu_draw_bg_8bpp(Ppu *p, u16 *b, int line, int screen, int layer, u16 high, u16 low) {
  if (p->regs.bgmode >> (4 + layer) & 1) draw_plain<8, true>(p, b, line, screen, layer, high, low);
  else draw_plain<8, false>(p, b, line, screen, layer, high, low);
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
    int hofs = r.hofs[layer];
    int y = (line + r.vofs[layer]) & 0x3FF;
    RowMap m = row_map(p, layer, y, big);
    int seg_start = -1000000;
    for (int x = spans.edge[s]; x < spans.edge[s + 1]; x++) {
      // The segment holding x starts at the last tile boundary at or before it.
      const int e = x < first ? -1000000 : first + ((x - first) & ~7);
      if (e != seg_start) {
        seg_start = e;
        hofs = r.hofs[layer];
        int vofs = r.vofs[layer];
        if (e >= first) {
          const u16 h = opt_entry(p, e, (r.vofs[2] - 1) & bg3_mask);
          const u16 v = opt_entry(p, e, (r.vofs[2] + 7) & bg3_mask);
          if (h & apply) hofs = (h & ~7) | (r.hofs[layer] & 7);
          if (v & apply) vofs = v + 1;
        }
        // The row only moves with the segment's vertical offset.
        y = (line + vofs) & 0x3FF;
        m = row_map(p, layer, y, big);
      }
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

void ppu_draw_backgrounds(Ppu *p, int line, int screen, u8 shared) {
  const PpuRegs &r = p->regs;
  u16 *buf = screen ? p->sub_line : p->main_line;
  auto mosaic = [&](int layer) { return (r.mosaic >> 4) != 0 && (r.mosaic >> layer & 1); };
  // The screen a tile layer of modes 0, 1 and 3 is drawn for, -1 for none.
  auto target = [&](int layer) { return (shared >> layer & 1) ? (screen ? -1 : kBothScreens) : screen; };
  auto layer2 = [&](int layer, u16 high, u16 low) {
    if (const int s = target(layer); s >= 0) ppu_draw_layer_2bpp(p, buf, line, s, layer, high, low, mosaic(layer));
  };
  auto layer4 = [&](int layer, u16 high, u16 low) {
    if (const int s = target(layer); s >= 0) ppu_draw_layer_4bpp(p, buf, line, s, layer, high, low, mosaic(layer));
  };
  switch (r.bgmode & 7) {
    case 0:
      layer2(0, 0xC000, 0x8000);
      layer2(1, 0xB120, 0x7120);
      layer2(2, 0x3240, 0x1240);
      layer2(3, 0x3160, 0x1160);
      break;
    case 1:
      layer4(0, 0xC000, 0x8000);
      layer4(1, 0xB100, 0x7100);
      layer2(2, (r.bgmode & 8) ? 0xF200 : 0x3200, 0x1200);
      break;
    // Modes 2 and 3 interleave the sprites with both layers: OBJ3 BG1h OBJ2 BG2h OBJ1 BG1l OBJ0 BG2l.
    case 2:
      ppu_draw_bg_mode2(p, buf, line, screen, 0, 0xC000, 0x4000);
      ppu_draw_bg_mode2(p, buf, line, screen, 1, 0x8100, 0x1100);
      break;
    case 3:
      if (const int s = target(0); s >= 0) ppu_draw_bg_8bpp(p, buf, line, s, 0, 0xC000, 0x4000);
      if (const int s = target(1); s < 0) {
      } else if (r.bgmode & 0x20) {
        ppu_draw_bg_16x16(p, buf, line, s, 1, 0x8100, 0x1100, 4, false);
      } else {
        ppu_draw_bg_4bpp(p, buf, line, s, 1, 0x8100, 0x1100);
      }
      break;
    case 7:
      draw_mode7<0>(p, buf, line, screen);
      if (r.setini & 0x40) draw_mode7<1>(p, buf, line, screen);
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
  if ((r.bgmode & 7) == 7) {
    ppu_mode7_origin(p, line);
    if ((r.tm | r.ts) & g_layer_mask & 3)
      ppu_mode7_row(p, -p->extra_left, 255 + p->extra_right, p->mode7_line + kPpuLineOrigin);
  }
  ppu_clear_line_buffer(p, p->main_line);
  const bool sub_needed = (r.cgwsel >> 4 & 3) != 3 && (r.cgwsel & 2) && (r.cgadsub & 0x3F);
  if (sub_needed) ppu_clear_line_buffer(p, p->sub_line);
  const bool sub_drawn = sub_needed && r.ts;
  // Tile layers on both screens with the same window setting are drawn once for both, so the
  // sprites go into both buffers first.
  u8 shared = 0;
  const int mode = r.bgmode & 7;
  if (sub_drawn && (mode <= 1 || mode == 3)) {
    for (int l = 0; l < 4; l++) {
      const bool mosaic = (r.mosaic >> 4) && (r.mosaic >> l & 1);
      if (layer_on(p, l, kBothScreens) && !((r.tmw ^ r.tsw) >> l & 1) && !mosaic) shared |= u8(1 << l);
    }
  }
  if (p->sprite_line_flag) {
    ppu_merge_sprites(p, line, 0);
    if (sub_drawn) ppu_merge_sprites(p, line, 1);
  }
  ppu_draw_backgrounds(p, line, 0, shared);
  if (sub_drawn) ppu_draw_backgrounds(p, line, 1, shared);
  PpuSpans spans;
  ppu_window_spans(&spans, p, 5, line, p->extra_left, p->extra_right);
  const int clip = r.cgwsel >> 6, prevent = r.cgwsel >> 4 & 3;
  const u8 keep = u8((spans.inside & kSelector[clip]) ^ kSelector[clip + 4]);
  const u8 mathable = u8((spans.inside & kSelector[prevent]) ^ kSelector[prevent + 4]);
  const int lo = -p->extra_left, hi = 256 + p->extra_right;
  for (int x = -p->extent; x < lo; x++) out[x + p->extent] = 0;
  for (int x = hi; x < 256 + p->extent; x++) out[x + p->extent] = 0;
  refresh_colour_cache(p);
  const bool subtract = r.cgadsub & 0x80;
  const bool add_sub = r.cgwsel & 2;
  const bool half = r.cgadsub & 0x40;
  u8 layer_math[16] = {};
  for (int l = 0; l < 6; l++) layer_math[l] = r.cgadsub >> l & 1;
  const u32 *rgb = p->colour_cache_rgb;
  const u16 *main = p->main_line + kPpuLineOrigin;
  u32 *dst = out + p->extent;
  for (int s = 0; s < spans.count; s++) {
    const int from = spans.edge[s] < lo ? lo : spans.edge[s];
    const int to = spans.edge[s + 1] > hi ? hi : spans.edge[s + 1];
    const bool kept = keep >> s & 1;
    const bool math = (mathable >> s & 1) && (r.cgadsub & 0x3F) && (r.coldata || half || sub_drawn);
    if (!math) {
      if (kept) {
        for (int x = from; x < to; x++) dst[x] = rgb[main[x] & 0xFF];
      } else {
        for (int x = from; x < to; x++) dst[x] = 0;  // clipped to black, and brightness keeps 0 black
      }
      continue;
    }
    if (!add_sub && kept && to - from >= 64 && fixed_math_span(p, dst, from, to, half, subtract, layer_math)) continue;
    if (add_sub) {
      if (subtract) math_span<true, true>(p, dst, from, to, kept, half, layer_math);
      else math_span<true, false>(p, dst, from, to, kept, half, layer_math);
    } else {
      if (subtract) math_span<false, true>(p, dst, from, to, kept, half, layer_math);
      else math_span<false, false>(p, dst, from, to, kept, half, layer_math);
    }
  }
}
