// Save states of a CX4 cartridge: saved while the chip is in the middle of its program, loaded
// through the file loader's checks and dry run, the machine goes on exactly as it did.
#include <gtest/gtest.h>

#include <vector>

#include "snes/coproc/cx4.h"
#include "support/cx4_rom.h"
#include "services/savestate.h"
#include "snes/state_image.h"
#include "support/bridge_machine.h"
#include "support/state_machine.h"

namespace {

TEST(SaveStateCx4, LoadInTheMiddleOfTheChipsProgramContinuesIdentically) {
  testing::internal::CaptureStderr();
  BridgeMachine m(cx4_math_image(true));
  testing::internal::GetCapturedStderr();
  ASSERT_NE(m.snes(), nullptr);
  ASSERT_NE(m.snes()->cart->cx4, nullptr);
  // The bridge test title keeps no block of its own: the CPU's clock runs on across the load,
  // and the program waits in WAI either way.
  m.frames(3);
  const Cx4 *chip = static_cast<const Cx4 *>(m.snes()->cart->cx4);
  ASSERT_EQ(chip->io.halt, 0) << "the chip runs its endless program";
  const std::vector<u8> saved = state_image();
  ASSERT_FALSE(saved.empty());

  std::vector<std::vector<u8>> images;
  for (int k = 0; k < 6; k++) {
    m.frames(1);
    images.push_back(state_image());
  }
  ASSERT_NE(images.back(), saved);

  ASSERT_TRUE(state_load_buffer(saved.data(), saved.size()));
  EXPECT_EQ(state_image(), saved);
  EXPECT_EQ(chip->last_time, g_cpu.master_cycles) << "the chip measures from the CPU's time at the load";
  for (int k = 0; k < 6; k++) {
    m.frames(1);
    EXPECT_EQ(state_image(), images[size_t(k)]) << "machine after frame " << k << " after the load";
  }
  snes_set_state_version(0);
}

}  // namespace
