// What a picture of a window shows, for tests that look at the window rather than at the
// program's own screenshot: the X window dump format (xwd) read into RGB, the box the game's
// picture fills (the warm backdrop of tests/roms/ppu_backdrop.s, told from the black bars, the
// window's frame and a desktop around it), its mean colour, and how much of it is scanlines.
#pragma once

#include <string>
#include <vector>

#include "runtime/base/types.h"

// Packed RGB rows, top-down.
struct RgbPicture {
  int width = 0, height = 0;
  std::vector<u8> rgb;
  const u8 *at(int x, int y) const { return &rgb[(size_t(y) * width + x) * 3]; }
};

// An xwd file (a ZPixmap of 24 or 32 bits per pixel with colour masks); false with the reason.
bool xwd_decode(const std::vector<u8> &bytes, RgbPicture *out, std::string *why);
// A top-down RGBA picture (as read back from a GL drawable) as RGB.
RgbPicture rgb_from_rgba(int width, int height, const std::vector<u8> &rgba);

struct PictureMeasure {
  bool found = false;          // a box of picture pixels exists and is mostly such pixels
  int x = 0, y = 0, w = 0, h = 0;
  double mean[3] = {0, 0, 0};  // R, G, B over the box
  double dark_row_share = 0;   // rows clearly darker than a row within three of them
};

// The bounding box of the picture pixels (not black, red over green over blue by more than
// 15%), found when at least nine in ten of its pixels are such, with its mean colour and its
// rows' darkness against their neighbours. A flat picture has no dark rows; scanlines make
// about every other row one.
PictureMeasure picture_measure(const RgbPicture &picture);

// A picture with scanlines: a fifth or more of its rows are dark rows.
constexpr double kScanlineShare = 0.2;
// A flat one: fewer than one row in twenty.
constexpr double kFlatShare = 0.05;

// One line describing the measure, for logs and failure messages.
std::string picture_measure_text(const PictureMeasure &m);
