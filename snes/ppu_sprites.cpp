#include "snes/ppu_sprites.h"

#include <bit>
#include <cstring>

#include "snes/ppu.h"
#include "snes/ppu_wide.h"

namespace {

// Width and height of the small and large sprite by OBSEL bits 5-7. Sizes 6 and 7 are the
// rectangular ones: 16x32 small, 32x64 or 32x32 large.
constexpr u8 kWidths[8][2] = {{8, 16}, {8, 32}, {8, 64}, {16, 32}, {16, 64}, {32, 64}, {16, 32}, {16, 32}};
constexpr u8 kHeights[8][2] = {{8, 16}, {8, 32}, {8, 64}, {16, 32}, {16, 64}, {32, 64}, {32, 64}, {32, 32}};

bool sprite_large(const Ppu *p, int i) { return p->oam_hi[i >> 2] >> ((i & 3) * 2 + 1) & 1; }

}  // namespace

int ppu_sprite_x(const Ppu *p, int i) {
  const int x9 = ((p->oam_hi[i >> 2] >> ((i & 3) * 2)) & 1) << 8 | (p->oam[i * 2] & 0xFF);
  return x9 >= 256 + p->extra_right ? x9 - 512 : x9;
}

namespace {

void refresh_sprite_cache(Ppu *p) {
  const u8 sizes = u8((p->regs.obsel >> 5) + 1);
  if (sizes == p->sprite_cache_sizes && p->sprite_cache_left == p->extra_left &&
      p->sprite_cache_right == p->extra_right && memcmp(p->sprite_cache_oam, p->oam, sizeof p->oam) == 0 &&
      memcmp(p->sprite_cache_hi, p->oam_hi, sizeof p->oam_hi) == 0)
    return;
  p->sprite_cache_sizes = sizes;
  p->sprite_rows_for = 0;
  p->sprite_cache_left = p->extra_left;
  p->sprite_cache_right = p->extra_right;
  memcpy(p->sprite_cache_oam, p->oam, sizeof p->oam);
  memcpy(p->sprite_cache_hi, p->oam_hi, sizeof p->oam_hi);
  for (int i = 0; i < 128; i++) {
    const bool large = sprite_large(p, i);
    const int width = kWidths[sizes - 1][large], height = kHeights[sizes - 1][large];
    const int x = ppu_sprite_x(p, i);
    const bool seen = x + width > -int(p->extra_left);
    p->sprite_top[i] = u8(p->oam[i * 2] >> 8);
    p->sprite_left[i] = i16(x);
    p->sprite_width[i] = u8(width);
    p->sprite_height[0][i] = seen ? u8(height) : 0;
    p->sprite_height[1][i] = seen ? u8(height / 2) : 0;
  }
}

// The lines each sprite crosses, once for as long as OAM, the sizes and the OBJ interlace
// setting hold, so that a line's range pass only visits its own sprites.
void refresh_sprite_rows(Ppu *p, bool interlace) {
  if (p->sprite_rows_for == 1 + interlace) return;
  p->sprite_rows_for = u8(1 + interlace);
  memset(p->sprite_rows, 0, sizeof p->sprite_rows);
  const u8 *height = p->sprite_height[interlace];
  for (int i = 0; i < 128; i++) {
    for (int r = 0; r < height[i]; r++) p->sprite_rows[(p->sprite_top[i] + r) & 255][i >> 6] |= u64(1) << (i & 63);
  }
}

// Appends the sprites of `rows` numbered from..to-1 to the list, lowest first; false when the
// list is full and another sprite is left.
bool list_sprites(const u64 *rows, int from, int to, u8 *list, int *n, int limit) {
  for (int word = from >> 6; word <= (to - 1) >> 6 && from < to; word++) {
    u64 bits = rows[word];
    const int lo = word * 64;
    if (from > lo) bits &= ~u64(0) << (from - lo);
    if (to < lo + 64) bits &= (u64(1) << (to - lo)) - 1;
    while (bits) {
      if (*n == limit) return false;
      list[(*n)++] = u8(lo + std::countr_zero(bits));
      bits &= bits - 1;
    }
  }
  return true;
}

// The line's range and time limits, and with kDraw the sprite line buffer as well.
template <bool kDraw>
bool evaluate(Ppu *p, int line) {
  const PpuRegs &r = p->regs;
  const bool no_limits = p->flags & kPpuFlagNoSpriteLimits;
  const bool interlace = r.setini & 2;
  const int first = (r.oamaddh & 0x80) ? (r.oamaddl >> 1) : 0;
  refresh_sprite_cache(p);
  refresh_sprite_rows(p, interlace);
  // In visiting order: from the first sprite up to 127, then from 0.
  const u64 *rows = p->sprite_rows[line & 255];
  u8 list[128];
  int n = 0;
  const int limit = no_limits ? 128 : 32;
  if (!list_sprites(rows, first, 128, list, &n, limit) || !list_sprites(rows, 0, first, list, &n, limit))
    p->range_over = true;
  int tiles = 0;
  const int left = -8 - p->extra_left, right = 256 + p->extra_right;
  for (int j = n - 1; j >= 0; j--) {
    const int i = list[j];
    const int size = p->sprite_width[i];
    const int x = p->sprite_left[i];
    const u16 attr = p->oam[i * 2 + 1];
    int row = (line - (p->oam[i * 2] >> 8)) & 255;
    if (interlace) row = row * 2 + (p->interlace_field ? 0 : 1);
    // The flip mirrors the row within a square of the sprite's width: a sprite twice as high as
    // wide flips its upper and lower halves each in place, as the console does.
    if (attr & 0x8000) row ^= size - 1;
    u32 base = u32(r.obsel & 7) * 8192;
    if (attr & 0x100) base += u32(((r.obsel >> 3) & 3) + 1) * 4096;
    const bool hflip = attr & 0x4000;
    const int number = attr & 0xFF;
    const u16 high = u16(((attr >> 9 & 7) >= 4 ? 4 : 6) << 8 | (4 * (attr >> 12 & 3) + 2) << 12 | 0x80 |
                         (attr >> 9 & 7) << 4);
    for (int c = 0; c < size; c += 8) {
      const int px = x + c;
      if (px <= left || px >= right) continue;
      if (++tiles > 34 && !no_limits) {
        p->time_over = true;
        return true;
      }
      if (!kDraw) continue;
      const int k = hflip ? (size - 1 - c) >> 3 : c >> 3;
      // The tile row wraps inside the 256 tiles of its name table, as on the console.
      const int tile = ((number & 0xF0) + (row >> 3) * 16 + ((number + k) & 0x0F)) & 0xFF;
      const u32 a = base + u32(tile) * 16 + (row & 7);
      const u16 planes[2] = {p->vram[a & 0x7FFF], p->vram[(a + 8) & 0x7FFF]};
      const u64 colours = ppu_decode_row(planes, 4, hflip);
      if (!colours) continue;
      u16 *dst = p->sprite_line + px + kPpuLineOrigin;
      if (px >= -272 && px <= 520) {
        // Lane selects rather than branches: a row's transparent pixels follow no pattern.
        const PpuLanes v = ppu_row_lanes(colours);
        const PpuLanes opaque = PpuLanes(v != 0);
        PpuLanes cur;
        memcpy(&cur, dst, sizeof cur);
        cur = (cur & ~opaque) | ((v | high) & opaque);
        memcpy(dst, &cur, sizeof cur);
        continue;
      }
      const int j0 = px < -272 ? -272 - px : 0, j1 = px > 520 ? 527 - px : 7;
      for (int jx = j0; jx <= j1; jx++) {
        const u16 colour = u16(colours >> (8 * jx) & 0xFF);
        dst[jx] = colour ? u16(high | colour) : dst[jx];
      }
    }
  }
  return tiles > 0;
}

}  // namespace

bool ppu_evaluate_sprites(Ppu *p, int line) { return evaluate<true>(p, line); }

void ppu_sprite_limits(Ppu *p, int line) { evaluate<false>(p, line); }

void ppu_window_spans(PpuSpans *out, const Ppu *p, int layer, int line, int left, int right) {
  const PpuRegs &r = p->regs;
  const int l = ppu_ws_layer_margin(p, layer, line, left);
  const int rr = ppu_ws_layer_margin(p, layer, line, right);
  const int lo = -l, hi = 256 + rr;
  int edges[6] = {lo, hi};
  int n = 2;
  auto insert = [&](int e) {
    if (e <= lo || e >= hi) return;
    int k = 0;
    while (k < n && edges[k] < e) k++;
    if (k < n && edges[k] == e) return;
    for (int m = n; m > k; m--) edges[m] = edges[m - 1];
    edges[k] = e;
    n++;
  };
  const int sel = int(r.wsel >> (layer * 4)) & 15;
  int a[2] = {r.wh[0], r.wh[2]}, b[2] = {r.wh[1], r.wh[3]};
  for (int w = 0; w < 2; w++) {
    if (l || rr) {
      if (a[w] == 0) a[w] = -l;
      if (b[w] == 255) b[w] = 255 + rr;
    }
  }
  const bool en[2] = {(sel & 2) != 0, (sel & 8) != 0};
  for (int w = 0; w < 2; w++) {
    if (!en[w] || b[w] < a[w]) continue;
    insert(a[w]);
    insert(b[w] + 1);
  }
  u8 mask[2] = {0, 0};
  for (int w = 0; w < 2; w++) {
    if (!en[w]) continue;
    for (int s = 0; s + 1 < n; s++) {
      if (b[w] >= a[w] && edges[s] >= a[w] && edges[s] <= b[w]) mask[w] |= u8(1 << s);
    }
    if (sel >> (w * 2) & 1) mask[w] = u8(~mask[w]);
  }
  u8 inside;
  if (en[0] && en[1]) {
    switch ((r.wlog >> (layer * 2)) & 3) {
      case 0: inside = mask[0] | mask[1]; break;
      case 1: inside = mask[0] & mask[1]; break;
      case 2: inside = mask[0] ^ mask[1]; break;
      default: inside = u8(~(mask[0] ^ mask[1])); break;
    }
  } else {
    inside = en[0] ? mask[0] : en[1] ? mask[1] : 0;
  }
  out->count = u8(n - 1);
  out->inside = u8(inside & ((1 << (n - 1)) - 1));
  for (int k = 0; k < 6; k++) out->edge[k] = i16(k < n ? edges[k] : hi);
}
