// Cartridge coprocessors driven by guest programs on the real 65816 core and the machine built
// by SnesInit: an S-DD1 decompressing DMA started by the program's MDMAEN write, and a DSP-1
// whose firmware (assembled by the test, found through DROVANE_DSP1_ROM) answers the
// program's port accesses.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "runtime/base/env_switch.h"
#include "snes/cart.h"
#include "support/core_runner.h"
#include "support/dsp1_program.h"
#include "support/headless_machine.h"
#include "support/sdd1_encoder.h"

namespace {

class CoprocPrograms : public testing::Test {
 protected:
  // The runner goes before the machine it was created after. The variable is cleared before the
  // switches are reset, so the next test cannot see this test's firmware path.
  void TearDown() override {
    runner.reset();
    machine.reset();
    headless_teardown();
    plat_setenv("DROVANE_DSP1_ROM", nullptr);
    env_switches_reset_for_tests();
  }
  // Collects what start-up prints to stderr in log, which the DSP-1 test searches, and creates the
  // runner only once the machine is known to exist.
  void boot(const std::vector<u8> &image) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    machine = std::make_unique<HeadlessMachine>(image);
    testing::internal::GetCapturedStdout();
    log = testing::internal::GetCapturedStderr();
    ASSERT_NE(machine->snes, nullptr);
    runner = std::make_unique<CoreRunner>();
  }
  std::string log;
  std::unique_ptr<HeadlessMachine> machine;
  std::unique_ptr<CoreRunner> runner;
};

TEST_F(CoprocPrograms, Sdd1DmaStartedByTheProgramDecompresses) {
  std::vector<u8> image = HeadlessMachine::rom("sdd1_dma");
  // The compressed data goes in at offset 0x10000, so this makes sure the image has a full 64 KiB
  // from there.
  ASSERT_GE(image.size(), 0x20000u);
  const std::vector<u8> data = graphics(1000, 21);
  const std::vector<u8> packed = Sdd1Encoder().encode(data, 0x80 | 0x10);
  // The image has to be patched before boot, which builds the machine from it.
  memcpy(image.data() + 0x10000, packed.data(), packed.size());
  boot(image);
  ASSERT_EQ(machine->snes->cart->type, kCartSdd1);
  runner->run_until(u64(kSnesFrameCycles));
  // An ASSERT, because the checks below say nothing about the DMA if the program has not stored
  // this byte.
  ASSERT_EQ(g_ram[0x101], 0xA5);
  EXPECT_EQ(g_ram[0x100], 0) << "the channel's $4801 bit clears with its last byte";
  EXPECT_EQ(std::vector<u8>(g_ram + 0x2000, g_ram + 0x2000 + 1000), data);
}

TEST_F(CoprocPrograms, Dsp1FirmwareAnswersTheProgram) {
  TestDir dir;
  const std::vector<u8> fw = dsp1asm::protocol_program(false).image(false);
  ASSERT_TRUE(test_write_file(dir.file("player_dsp1.bin"), fw.data(), fw.size()));
  // The path must be set and the cached switches dropped before boot, since the firmware is looked
  // up during start-up.
  plat_setenv("DROVANE_DSP1_ROM", dir.file("player_dsp1.bin").c_str());
  env_switches_reset_for_tests();
  boot(HeadlessMachine::rom("dsp1_host"));
  ASSERT_EQ(machine->snes->cart->type, kCartDsp1);
  EXPECT_NE(log.find("(reversed firmware byte order)"), std::string::npos) << log;
  runner->run_until(2 * u64(kSnesFrameCycles));
  ASSERT_EQ(g_ram[0x110], 0xA5);
  // Guest words are little-endian: bytes 0x00, 0xA0 at 0x100 and 0x101 read as 0xA000.
  auto word = [](u32 at) { return u16(g_ram[at] | g_ram[at + 1] << 8); };
  EXPECT_EQ(word(0x100), 0xA000);                // $4000 + $6000
  // The product is 0x18000000, and shifting it right by 15 leaves 0x3000.
  EXPECT_EQ(word(0x102), 0x3000);                // ($4000 * $6000) >> 15
  // 0x4000 & 0x3FF is 0, so the index term vanishes and the expected word is the base value
  // 0xA000.
  EXPECT_EQ(word(0x104), 0xA000 + 0x000 * 3);    // data ROM word at $4000 & $3FF
}

}  // namespace
