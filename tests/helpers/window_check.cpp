// Judges a dump of the display (xwd):
//   scanlines|flat - taken while the program shows the backdrop test program
//            (tests/roms/ppu_backdrop.s): the game's picture, in that program's warm colour, must
//            fill a solid box of the 4:3 shape the window fits it to and show scanlines
//            ("scanlines") or none ("flat")
//   shows PICTURE.ppm X Y - a window's own picture (as it draws itself), which must be what the
//            screen shows with its top-left at X, Y (give or take a few pixels)
// usage: window_check CAPTURE.xwd scanlines|flat
//        window_check CAPTURE.xwd shows PICTURE.ppm X Y
// Exit status: 0 as expected, 1 not, 2 bad input. One line on stdout says what it saw.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/test_files.h"
#include "support/window_picture.h"

namespace {

// How far the desktop may lie off the root window's corner.
constexpr int kSlack = 12;

int check_shown(const RgbPicture &screen, const char *own_path, int x, int y) {
  RgbPicture own;
  std::string why;
  if (!ppm_decode(test_read_file(own_path), &own, &why)) {
    fprintf(stderr, "window_check: %s: %s\n", own_path, why.c_str());
    return 2;
  }
  const ShownMeasure m = picture_shown(screen, own, x, y, kSlack);
  printf("window_check: %.0f%% of the window's %dx%d picture at %d,%d (offset %d,%d), %d colours in it\n",
         m.share * 100, own.width, own.height, x, y, m.dx, m.dy, m.colours);
  fflush(stdout);
  // A blank picture would match a blank screen: it proves nothing.
  if (m.colours < 3) return 2;
  return m.share >= kShownShare ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
  const bool shows = argc == 6 && strcmp(argv[2], "shows") == 0;
  if (!shows && (argc != 3 || (strcmp(argv[2], "scanlines") != 0 && strcmp(argv[2], "flat") != 0))) {
    fprintf(stderr, "usage: window_check CAPTURE.xwd scanlines|flat\n       window_check CAPTURE.xwd shows PICTURE.ppm X Y\n");
    return 2;
  }
  RgbPicture picture;
  std::string why;
  if (!xwd_decode(test_read_file(argv[1]), &picture, &why)) {
    fprintf(stderr, "window_check: %s: %s\n", argv[1], why.c_str());
    return 2;
  }
  if (shows) return check_shown(picture, argv[3], atoi(argv[4]), atoi(argv[5]));
  const PictureMeasure m = picture_measure(picture);
  printf("window_check: %s\n", picture_measure_text(m).c_str());
  fflush(stdout);
  if (!m.found) return 1;
  // 256 x 224 at the 4:3 pixel aspect; a gap under one picture pixel is closed, so allow that.
  const double shape = double(m.w) / m.h;
  if (std::fabs(shape - 4.0 / 3.0) > 0.03) return 1;
  const bool scanlines = m.dark_row_share >= kScanlineShare, flat = m.dark_row_share < kFlatShare;
  return (strcmp(argv[2], "scanlines") == 0 ? scanlines : flat) ? 0 : 1;
}
