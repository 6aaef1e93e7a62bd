#include "support/rom_image.h"

#include <cstring>

u8 rom_pattern_byte(u32 offset) { return u8((offset * 7u) ^ (offset >> 9) ^ (offset >> 16) * 29u); }

std::vector<u8> make_rom_image(const RomSpec &spec) {
  std::vector<u8> img(spec.size);
  for (u32 i = 0; i < spec.size; i++) img[i] = rom_pattern_byte(i);
  const u32 h = spec.header_at;
  if (h + 64 <= spec.size && h >= 16) {
    u8 *b = img.data() + h;
    memset(b, ' ', 21);
    memcpy(b, spec.title, strnlen(spec.title, 21));
    b[21] = spec.map_mode;
    b[22] = spec.chipset;
    b[23] = spec.rom_code;
    b[24] = spec.ram_code;
    b[25] = spec.region;
    b[26] = spec.maker;
    b[27] = 0;
    const u16 sum = spec.good_checksum ? 0x1234 : 0x1111;
    const u16 complement = spec.good_checksum ? u16(~sum) : 0x1111;
    b[28] = u8(complement);
    b[29] = u8(complement >> 8);
    b[30] = u8(sum);
    b[31] = u8(sum >> 8);
    b[60] = u8(spec.reset);
    b[61] = u8(spec.reset >> 8);
    b[-1] = spec.subtype;
    b[-3] = spec.exp_ram_code;
    const u32 start = h - 0x7FC0 + (spec.reset & 0x7FFF);
    if (start < spec.size && (start < h || start >= h + 64)) img[start] = spec.first_op;
  }
  if (spec.copier) img.insert(img.begin(), 512, u8(0));
  return img;
}

RomSpec rom_board_spec(const RomBoard &board) {
  RomSpec spec;
  spec.map_mode = board.map_mode;
  spec.chipset = board.chipset;
  spec.ram_code = board.ram_code;
  spec.maker = board.maker;
  spec.subtype = board.subtype;
  spec.header_at = board.header_at;
  return spec;
}
