// The CX4 test program (tests/roms/cx4_math.s) as a CX4 cartridge: the assembled image with the
// chipset sub-type and title byte the loader looks for, its checksum made good again.
// Header-only, so each test program links it against its own floors.
#pragma once

#include <vector>

#include "support/test_files.h"

// `endless`: the chip's program jumps back to its start instead of halting, so it is always in
// the middle of a run.
inline std::vector<u8> cx4_math_image(bool endless = false) {
  std::vector<u8> img = test_read_file(test_rom_path("cx4_math"));
  if (img.size() < 0x10000) return img;
  img[0x7FBF] = 0x10;  // chipset sub-type
  img[0x7FD4] = 0x00;  // title byte 21: the sub-type byte counts
  if (endless) {
    img[0x800E] = 0x00;  // the HALT becomes JMP 0
    img[0x800F] = 0x08;
  }
  img[0x7FDC] = 0xFF;
  img[0x7FDD] = 0xFF;
  img[0x7FDE] = 0x00;
  img[0x7FDF] = 0x00;
  u32 sum = 0;
  for (u8 b : img) sum += b;
  img[0x7FDC] = u8(~sum);
  img[0x7FDD] = u8(~sum >> 8);
  img[0x7FDE] = u8(sum);
  img[0x7FDF] = u8(sum >> 8);
  return img;
}
