// A CX4 cartridge booted through the real start-up and run frame by frame: the game's code
// starts the chip, takes the IRQ it raises on halt through the frame runner, and polls it.
#include <gtest/gtest.h>

#include "support/bridge_machine.h"
#include "support/cx4_rom.h"

namespace {

u32 wram24(u32 offset) { return u32(g_ram[offset]) | u32(g_ram[offset + 1]) << 8 | u32(g_ram[offset + 2]) << 16; }

TEST(Cx4Boot, GameCodeRunsTheChipThroughItsIrqAndStatus) {
  testing::internal::CaptureStderr();
  BridgeMachine m(cx4_math_image());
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
