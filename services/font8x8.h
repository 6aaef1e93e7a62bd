// The 8x8 bitmap font of the overlays: one glyph for each printable ASCII code (32 to 126),
// 8 bytes per glyph, one byte per row from the top, bit 0 the leftmost pixel.
#pragma once

#include "runtime/base/types.h"

constexpr int kFontFirstCode = 32;
constexpr int kFontLastCode = 126;
constexpr int kFontGlyphCount = kFontLastCode - kFontFirstCode + 1;

// The 8 rows of `code`; any code outside 32..126 gives the glyph of '?'.
const u8 *font8x8_glyph(int code);

// The drawing kit's reduced set (32..90): a lower-case letter becomes its upper-case form,
// any other code outside 32..90 becomes '?'.
int font8x8_fold_upper(int code);
