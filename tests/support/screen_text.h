// Reads text back off a picture: the on-screen display's 8 x 8 glyphs, drawn in one colour at a
// given scale, read cell by cell from a starting pixel, so a test can say what a player sees.
#pragma once

#include <string>
#include <vector>

#include "services/font8x8.h"
#include "services/osd.h"

// The characters of the line whose first glyph has its top-left pixel at (x, y), each cell
// `scale` pixels a font pixel and 8 font pixels wide: a cell that matches no glyph reads as
// '\x7f'.
// Reads until the picture ends; trailing spaces are dropped.
inline std::string screen_text_line(const std::vector<unsigned> &px, int width, int height, int x, int y, int scale,
                                    unsigned colour) {
  auto lit = [&](int px_x, int px_y) {
    return px_x >= 0 && px_y >= 0 && px_x < width && px_y < height &&
           px[size_t(px_y) * size_t(width) + size_t(px_x)] == colour;
  };
  std::string text;
  for (int cell_x = x; cell_x + 8 * scale <= width; cell_x += 8 * scale) {
    char found = '\x7f';
    for (int code = kFontFirstCode; code <= kFontLastCode && found == '\x7f'; code++) {
      const u8 *glyph = font8x8_glyph(code);
      bool same = true;
      for (int j = 0; j < 8 && same; j++)
        for (int k = 0; k < 8 && same; k++)
          same = lit(cell_x + k * scale, y + j * scale) == ((glyph[j] >> k) & 1);
      if (same) found = char(code);
    }
    text.push_back(found);
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// The toast on screen now, its lines joined by spaces, as the player reads it ("" when none is up).
inline std::string osd_toast_shown() {
  const u32 *px = nullptr;
  int w = 0, h = 0;
  if (!osd_image(&px, &w, &h)) return "";
  const std::vector<unsigned> pixels(px, px + w * h);
  std::string text;
  for (int y = 4; y + 16 <= h; y += 18) {
    const std::string line = screen_text_line(pixels, w, h, 4, y, 2, 0xFFFFFFFF);
    if (line.empty()) break;
    text += (text.empty() ? "" : " ") + line;
  }
  return text;
}
