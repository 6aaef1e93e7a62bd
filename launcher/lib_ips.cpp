#include "launcher/lib_ips.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "snes/cart.h"

const size_t kLauncherIpsMaxImage = size_t(kSnesMaxImageSize);

namespace {

u32 read_be(const u8 *p, int n) {
  u32 v = 0;
  for (int i = 0; i < n; i++) v = (v << 8) | p[i];
  return v;
}

}  // namespace

bool launcher_ips_apply(const u8 *source, size_t source_size, const u8 *patch, size_t patch_size, u8 **out,
                        size_t *out_size) {
  if (!out || !out_size || !patch || (source_size && !source) || patch_size <= 4) return false;
  int w;
  const char *eof;
  size_t min_size;
  if (memcmp(patch, "PATCH", 5) == 0) {
    w = 3, eof = "EOF", min_size = 8;
  } else if (patch_size >= 5 && memcmp(patch, "IPS32", 5) == 0) {
    w = 4, eof = "EEOF", min_size = 9;
  } else {
    return false;
  }
  if (patch_size < min_size) return false;
  if (source_size > kLauncherIpsMaxImage) {
    fprintf(stderr, "launcher: IPS source of %zu bytes is larger than any supported ROM (%zu)\n", source_size,
            kLauncherIpsMaxImage);
    return false;
  }

  size_t cap = source_size ? source_size : 4096;
  size_t size = source_size;
  u8 *image = static_cast<u8 *>(malloc(cap));
  if (!image) return false;
  if (source_size) memcpy(image, source, source_size);

  size_t at = 5;
  bool ok = true;
  while (ok) {
    if (memcmp(patch + at, eof, size_t(w)) == 0) break;
    if (patch_size - at < size_t(w) + 2) {
      ok = false;
      break;
    }
    const size_t offset = read_be(patch + at, w);
    const size_t length = read_be(patch + at + w, 2);
    at += size_t(w) + 2;
    size_t count;
    const u8 *data = nullptr;
    u8 fill = 0;
    if (length > 0) {
      if (patch_size - at < length) {
        ok = false;
        break;
      }
      data = patch + at;
      count = length;
      at += length;
    } else {
      if (patch_size - at < 3) {
        ok = false;
        break;
      }
      count = read_be(patch + at, 2);
      fill = patch[at + 2];
      at += 3;
    }
    // Offsets are at most 32 bits and counts 16, so the sum cannot wrap a size_t; the bound
    // below is what keeps a hostile IPS32 offset from asking for gigabytes.
    const size_t end = offset + count;
    if (end > kLauncherIpsMaxImage) {
      fprintf(stderr, "launcher: IPS patch writes up to byte %zu, past the largest supported ROM (%zu bytes)\n", end,
              kLauncherIpsMaxImage);
      ok = false;
      break;
    }
    if (end > cap) {
      size_t grown = cap ? cap : 4096;
      while (grown < end) grown = grown > kLauncherIpsMaxImage / 2 ? end : grown * 2;
      u8 *bigger = static_cast<u8 *>(realloc(image, grown));
      if (!bigger) {
        ok = false;
        break;
      }
      image = bigger;
      cap = grown;
    }
    if (end > size) {
      memset(image + size, 0, end - size);
      size = end;
    }
    if (data) memcpy(image + offset, data, count);
    else memset(image + offset, fill, count);
    if (patch_size - at < size_t(w)) break;  // ends without a marker
  }
  if (!ok) {
    free(image);
    return false;
  }
  *out = image;
  *out_size = size;
  return true;
}
