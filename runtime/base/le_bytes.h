// Little-endian field writers and readers over byte buffers, for the fixed binary records
// (save records, snapshot trailers) that are laid out field by field rather than as raw structs.
#pragma once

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
inline u32 le_get32(const u8 *p) {
  u32 v = 0;
  for (int i = 0; i < 4; i++) v |= u32(p[i]) << (8 * i);
  return v;
}
inline u64 le_get64(const u8 *p) {
  u64 v = 0;
  for (int i = 0; i < 8; i++) v |= u64(p[i]) << (8 * i);
  return v;
}
