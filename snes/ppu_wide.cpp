/*
 * Keeps the asked side-column geometry apart from the drawn one. The setters store a clamped
 * request in req_left, req_right and req_extent, and the fitting step derives extent, extra_left
 * and extra_right from it. The request itself is never reduced, so another fit after the pitch
 * grows can give the columns back.
 */
#include "snes/ppu_wide.h"

#include <cstdio>

#include "snes/ppu.h"

namespace {

u16 clamp_side(int n) { return u16(n < 0 ? 0 : n > kPpuMaxSide ? kPpuMaxSide : n); }

}  // namespace

void ppu_fit_geometry(Ppu *p) {
  int limit = kPpuMaxSide;
  if (p->output && p->pitch > 0) {
    const int row = p->pitch / 4;
    // At four bytes a pixel a 1200-byte pitch holds 300 pixels, so each side gets (300 - 256) / 2
    // = 22 columns.
    limit = row > 256 ? (row - 256) / 2 : 0;
    if (limit > kPpuMaxSide) limit = kPpuMaxSide;
  }
  static int s_told_extent = -1, s_told_pitch = -1;  // one line per distinct request
  u16 ext = p->req_extent;
  if (ext > limit) {
    ext = u16(limit);
    if (s_told_extent != p->req_extent || s_told_pitch != p->pitch) {
      s_told_extent = p->req_extent;
      s_told_pitch = p->pitch;
      fprintf(stderr, "[ppu] a %d-pixel row does not fit the %d-byte output pitch; side columns reduced to %d\n",
              256 + 2 * p->req_extent, p->pitch, ext);
    }
  }
  p->extent = ext;
  p->extra_left = p->req_left < ext ? p->req_left : ext;
  p->extra_right = p->req_right < ext ? p->req_right : ext;
}

void ppu_set_extra_side_columns(Ppu *p, int n) {
  if (!p) return;
  p->req_left = p->req_right = p->req_extent = clamp_side(n);
  ppu_fit_geometry(p);
}

void ppu_set_extra_extent(Ppu *p, int n) {
  if (!p) return;
  p->req_extent = clamp_side(n);
  p->req_left = p->req_right = 0;
  ppu_fit_geometry(p);
}

int ppu_ws_layer_margin(const Ppu *, int layer, int, int margin) { return layer == 2 ? 0 : margin; }
