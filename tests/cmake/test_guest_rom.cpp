// The image builder for guest test programs: header placement, map mode, size and checksum.
#include <gtest/gtest.h>

#include <string>

#include "support/test_files.h"

namespace {

struct Layout {
  const char *name;
  u32 header;     // file offset of the internal header
  u8 mapmode;
  const char *title;
  u32 reset_file_offset_base;  // file offset of $00:8000
};

u16 le16(const std::vector<u8> &d, size_t at) { return u16(d[at] | (d[at + 1] << 8)); }

TEST(GuestRom, HeaderAndChecksum) {
  const Layout layouts[] = {
      {"header_lorom", 0x7FC0, 0x20, "DROVANE LOROM TEST", 0x0000},
      {"header_hirom", 0xFFC0, 0x31, "DROVANE HIROM TEST", 0x8000},
  };
  for (const Layout &l : layouts) {
    SCOPED_TRACE(l.name);
    std::vector<u8> rom = test_read_file(test_rom_path(l.name));
    ASSERT_EQ(rom.size(), 128u * 1024);
    std::string title(rom.begin() + l.header, rom.begin() + l.header + 21);
    EXPECT_EQ(title, std::string(l.title) + std::string(21 - strlen(l.title), ' '));
    EXPECT_EQ(rom[l.header + 0x15], l.mapmode);
    EXPECT_EQ(rom[l.header + 0x17], 7);  // 2^7 KiB
    u16 complement = le16(rom, l.header + 0x1C);
    u16 checksum = le16(rom, l.header + 0x1E);
    EXPECT_EQ(u16(complement ^ checksum), 0xFFFF);
    u32 sum = 0;
    for (u8 b : rom) sum += b;
    EXPECT_EQ(u16(sum), checksum);

    // The emulation reset vector points at the program's first instructions: SEI, CLC, XCE.
    u16 reset = le16(rom, l.header + 0x3C);
    ASSERT_GE(reset, 0x8000);
    size_t at = l.reset_file_offset_base + (reset - 0x8000);
    EXPECT_EQ(rom[at], 0x78);
    EXPECT_EQ(rom[at + 1], 0x18);
    EXPECT_EQ(rom[at + 2], 0xFB);
  }
  // Segments land where the map puts them: bank 1 of the LoROM image, the low half of HiROM bank 0.
  std::vector<u8> lo = test_read_file(test_rom_path("header_lorom"));
  EXPECT_EQ(std::string(lo.begin() + 0x8000, lo.begin() + 0x8005), "BANK1");
  std::vector<u8> hi = test_read_file(test_rom_path("header_hirom"));
  EXPECT_EQ(std::string(hi.begin(), hi.begin() + 8), "LOW HALF");
}

}  // namespace
