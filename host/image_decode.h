// Picture decoding for the top floor: PNG, JPEG, TGA and BMP from memory to RGBA8, through the
// program's one copy of stb_image. The shader presets take PNG only; the launcher takes all four.
#pragma once

#include "runtime/base/types.h"

// Width and height without decoding; false when the bytes are no picture it reads.
bool image_probe(const u8 *bytes, u64 length, int *w, int *h);
// Four bytes a pixel, rows top to bottom; null when the bytes cannot be decoded (or, with
// `png_only`, are not a PNG). Free with image_free.
u8 *image_decode_rgba(const u8 *bytes, u64 length, bool png_only, int *w, int *h);
void image_free(u8 *pixels);
