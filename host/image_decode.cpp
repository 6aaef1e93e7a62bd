#include "host/image_decode.h"

#include <cstring>

// GCC at -O3 follows stb's reader past the pragmas below into our function and reports its
// context fields as maybe uninitialised; they are set before use.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_NO_STDIO
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_ONLY_TGA
#define STBI_ONLY_BMP
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wconversion"
#pragma GCC diagnostic ignored "-Wdouble-promotion"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#endif
#include <stb_image.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace {
// stb_image counts in int.
bool fits(const u8 *bytes, u64 length) { return bytes && length > 0 && length < 0x7FFFFFFF; }

bool is_png(const u8 *bytes, u64 length) {
  static const u8 kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  return length >= sizeof kSignature && memcmp(bytes, kSignature, sizeof kSignature) == 0;
}
}  // namespace

bool image_probe(const u8 *bytes, u64 length, int *w, int *h) {
  int channels = 0;
  return fits(bytes, length) && stbi_info_from_memory(bytes, int(length), w, h, &channels) != 0;
}

u8 *image_decode_rgba(const u8 *bytes, u64 length, bool png_only, int *w, int *h) {
  if (!fits(bytes, length) || (png_only && !is_png(bytes, length))) return nullptr;
  int channels = 0;
  return stbi_load_from_memory(bytes, int(length), w, h, &channels, 4);
}

void image_free(u8 *pixels) { stbi_image_free(pixels); }
