// A SHA-256 digest of 32-bit pixels as lowercase hex, taken over their little-endian bytes so
// the same picture gives the same text on every host: the form golden canvases are kept in.
// Header-only, so each test program links it against its own floors.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "runtime/base/digest.h"

inline std::string pixel_digest(const u32 *pixels, size_t count) {
  std::vector<u8> bytes;
  bytes.reserve(count * 4);
  for (size_t i = 0; i < count; i++)
    for (int b = 0; b < 4; b++) bytes.push_back(u8(pixels[i] >> (8 * b)));
  u8 d[32];
  sha256_buffer(bytes.data(), bytes.size(), d);
  char text[65];
  for (int i = 0; i < 32; i++) snprintf(text + 2 * i, 3, "%02x", d[i]);
  return text;
}
