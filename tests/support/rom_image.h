// Synthetic cartridge images for loader, mapping and timing tests: a patterned image with one
// internal header placed where the test wants it, optionally behind a 512-byte copier header.
#pragma once

#include <vector>

#include "runtime/base/types.h"

struct RomSpec {
  u32 size = 0x80000;           // image bytes, without the copier header
  u32 header_at = 0x7FC0;       // $7FC0 LoROM, $FFC0 HiROM
  const char *title = "DROVANE TEST";
  u8 map_mode = 0x20;
  u8 chipset = 0x00;
  u8 rom_code = 0x09;
  u8 ram_code = 0x00;
  u8 region = 0x01;
  u8 maker = 0x00;
  u8 subtype = 0x00;            // chipset sub-type byte just before the header
  u8 exp_ram_code = 0x00;       // extended header (maker $33) expansion-RAM size
  bool good_checksum = true;
  u16 reset = 0x8000;
  u8 first_op = 0x78;           // SEI at the reset target
  bool copier = false;
};

// The byte the pattern puts at an image offset (before any header is written over it).
u8 rom_pattern_byte(u32 offset);

std::vector<u8> make_rom_image(const RomSpec &spec);

// The header bytes that pick a board, for tests that walk several boards, with the save-RAM size
// the mod runtime gives it (0: none; see test_set_mod_sram_size).
struct RomBoard {
  const char *name;
  u8 map_mode, chipset, ram_code, maker, subtype;
  u32 header_at;
  int mod_sram;
};
RomSpec rom_board_spec(const RomBoard &board);
