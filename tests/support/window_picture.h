// What a picture of a window shows, for tests that look at the window rather than at the
// program's own screenshot: the X window dump format (xwd) read into RGB, the box the game's
// picture fills (the warm backdrop of tests/roms/ppu_backdrop.s, told from the black bars, the
// window's frame and a desktop around it), its mean colour, how much of it is scanlines, and
// whether a window's own picture is what the screen shows at its place.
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
// A binary PPM (P6, 255 levels); false with the reason.
bool ppm_decode(const std::vector<u8> &bytes, RgbPicture *out, std::string *why);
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

// How much of a window's own picture the screen shows with its top-left at (x, y), give or take
// `slack` pixels each way (a desktop drawn a little off the root's corner): the largest share of
// the picture's pixels that match the screen's (each channel within a small tolerance), with the
// offset where it is. A window the screen does not show at all matches little of it.
struct ShownMeasure {
  double share = 0;
  int dx = 0, dy = 0;
  int colours = 0;  // distinct colours among the picture's samples: a blank one has one or two
};
ShownMeasure picture_shown(const RgbPicture &screen, const RgbPicture &own, int x, int y, int slack);
// At least this share matched: the window is on the screen.
constexpr double kShownShare = 0.85;
