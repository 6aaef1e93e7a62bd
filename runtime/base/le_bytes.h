// Little-endian stores and loads into byte buffers, for the fixed layouts of state images and
// the records inside them.
#pragma once

#include <cstring>

#include "runtime/base/types.h"

inline void le_put16(u8 *p, u16 v) {
  p[0] = u8(v);
  p[1] = u8(v >> 8);
}
inline void le_put32(u8 *p, u32 v) {
  for (int i = 0; i < 4; i++) p[i] = u8(v >> (8 * i));
}
inline void le_put64(u8 *p, u64 v) {
  for (int i = 0; i < 8; i++) p[i] = u8(v >> (8 * i));
}
inline u16 le_get16(const u8 *p) { return u16(p[0] | p[1] << 8); }
inline u32 le_get32(const u8 *p) { return u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24; }
inline u64 le_get64(const u8 *p) { return u64(le_get32(p)) | u64(le_get32(p + 4)) << 32; }
inline void le_put_double(u8 *p, double v) {
  u64 bits;
  memcpy(&bits, &v, sizeof bits);
  le_put64(p, bits);
}
inline double le_get_double(const u8 *p) {
  const u64 bits = le_get64(p);
  double v;
  memcpy(&v, &bits, sizeof v);
  return v;
}
