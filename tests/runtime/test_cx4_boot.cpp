// A CX4 cartridge booted through the real start-up and run frame by frame: the game's code
// starts the chip, takes the IRQ it raises on halt through the frame runner, and polls it.
#include <gtest/gtest.h>

#include "support/bridge_machine.h"

namespace {

// The assembled image with the CX4's header marks, its checksum made good again.
std::vector<u8> cx4_image() {
  std::vector<u8> img = BridgeMachine::rom("cx4_math");
  if (img.size() < 0x8000) return img;
  img[0x7FBF] = 0x10;  // chipset sub-type
  img[0x7FD4] = 0x00;  // title byte 21: the sub-type byte counts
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

u32 wram24(u32 offset) { return u32(g_ram[offset]) | u32(g_ram[offset + 1]) << 8 | u32(g_ram[offset + 2]) << 16; }

TEST(Cx4Boot, GameCodeRunsTheChipThroughItsIrqAndStatus) {
  testing::internal::CaptureStderr();
  BridgeMachine m(cx4_image());
  testing::internal::GetCapturedStderr();
  ASSERT_NE(m.snes(), nullptr);
  ASSERT_EQ(m.snes()->cart->type, kCartCx4);
  ASSERT_NE(m.snes()->cart->cx4, nullptr);
  m.frames(5);
  EXPECT_EQ(g_ram[0x208], 1) << "one IRQ: the second run is masked";
  EXPECT_EQ(wram24(0x200), u32((0x1234 * -3) & 0xFFFFFF));
  EXPECT_EQ(wram24(0x204), 0x800000u);
  EXPECT_EQ(g_ram[0x20A], 0xA5);
}

}  // namespace
