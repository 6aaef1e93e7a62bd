// Save states of an SA-1 machine with both processors busy: a load, even many frames after the
// save, continues exactly as the machine went on from the save.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "runtime/base/le_bytes.h"
#include "snes/coproc/sa1.h"
#include "support/state_machine.h"

namespace {

Sa1 *chip() { return static_cast<Sa1 *>(g_snes->cart->sa1); }

// The image without the SA-1's clock, which follows the CPU's clock of the running session.
std::vector<u8> image_without_clock() {
  std::vector<u8> image = state_image();
  const u64 at = state_layout(image.size()).cart + u64(g_snes->cart->sram_size) + 4 + kCpu65SaveSize +
                 kSa1RegBlockBytes + 2048;
  if (image.size() >= at + 8) memset(image.data() + at, 0, 8);
  return image;
}

TEST(Sa1State, LoadContinuesAsTheMachineDidAfterTheSave) {
  StateMachine m("sa1_busy");
  ASSERT_NE(m.snes(), nullptr);
  ASSERT_EQ(m.snes()->cart->type, kCartSa1);
  m.frames(0, 4);
  Sa1 *s = chip();
  ASSERT_GT(le_get16(s->iram + 0x400) | s->r.resb << 16, 100u) << "the SA-1 runs";
  const std::vector<u8> saved = state_image();
  ASSERT_FALSE(saved.empty());

  std::vector<std::vector<u8>> after;
  for (u32 k = 0; k < 10; k++) {
    m.frame(4 + k);
    after.push_back(image_without_clock());
  }
  EXPECT_GT(le_get16(g_ram + 0x202), 0) << "the SA-1 answered the S-CPU's IRQs";
  EXPECT_GT(le_get16(s->iram + 0x40A), 0) << "timer IRQs";

  // The title's block in the image brings the CPU's clock back with it; the SA-1 follows
  // whichever clock the CPU runs on after the load.
  ASSERT_TRUE(state_load_buffer(saved.data(), saved.size()));
  for (u32 k = 0; k < 10; k++) {
    m.frame(4 + k);
    EXPECT_EQ(image_without_clock(), after[k]) << "machine after frame " << k << " after the load";
    EXPECT_LE(s->time, g_cpu.master_cycles + 300000) << "the SA-1's clock follows the CPU's";
    EXPECT_GE(s->time + 16, g_cpu.master_cycles);
  }
}

}  // namespace
