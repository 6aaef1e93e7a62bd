// Judges a dump of the display (xwd) taken while the program shows the backdrop test program
// (tests/roms/ppu_backdrop.s): the game's picture, in that program's warm colour, must fill a
// solid box of the 4:3 shape the window fits it to and show scanlines ("scanlines") or none
// ("flat").
// usage: window_check CAPTURE.xwd scanlines|flat
// Exit status: 0 as expected, 1 not, 2 bad input. One line on stdout says what it saw.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "support/test_files.h"
#include "support/window_picture.h"

int main(int argc, char **argv) {
  if (argc != 3 || (strcmp(argv[2], "scanlines") != 0 && strcmp(argv[2], "flat") != 0)) {
    fprintf(stderr, "usage: window_check CAPTURE.xwd scanlines|flat\n");
    return 2;
  }
  RgbPicture picture;
  std::string why;
  if (!xwd_decode(test_read_file(argv[1]), &picture, &why)) {
    fprintf(stderr, "window_check: %s: %s\n", argv[1], why.c_str());
    return 2;
  }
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
