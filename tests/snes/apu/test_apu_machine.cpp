// The audio unit attached to the real machine: the ca65 uploader runs on the 65816 core against
// the machine's bus, which calls the unit directly.
#include <vector>

#include "apu_test_util.h"
#include "runtime/base/guest_lock.h"
#include "support/core_runner.h"
#include "support/snes_machine.h"
#include "support/test_files.h"

namespace {

struct ApuOnMachine : ::testing::Test {
  void SetUp() override { apu_test_reset_globals(); }
  void TearDown() override { apu_test_reset_globals(); }
};

TEST_F(ApuOnMachine, UploaderTalksToTheUnitThroughTheBus) {
  std::vector<u8> image = test_read_file(test_rom_path("apu_upload"));
  ASSERT_FALSE(image.empty());
  {
    TestSnes m(image);
    ASSERT_NE(m.snes, nullptr);
    ASSERT_NE(m.snes->apu, nullptr);
    EXPECT_EQ(apu_sync_apu(), m.snes->apu);
    CoreRunner cpu;
    for (int k = 0; k < 3000000 && !cpu.core->stopped; k++) cpu.step();
    ASSERT_TRUE(cpu.core->stopped);
    EXPECT_EQ(g_ram[0x11], 0xA8);  // $34 x $12 = $03A8, answered by the uploaded code
    EXPECT_EQ(g_ram[0x12], 0x03);
    EXPECT_EQ(m.snes->apu->ram[0x313], 0xCF);
    EXPECT_GT(g_apu_port_access_ticks, 0u);
  }
  EXPECT_EQ(apu_sync_apu(), nullptr);  // the machine's teardown released it
}

}  // namespace
