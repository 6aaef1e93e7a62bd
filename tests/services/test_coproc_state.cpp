// Save states of each cartridge chip's machine: saved at frame N and loaded after the machine
// ran on, the machine continues bit for bit as the run that never saved, chip clocks included
// (the title's block brings the CPU's clock back, and the chip is rebased to it); a console
// reset starts the chip at the CPU's time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "runtime/base/env_switch.h"
#include "runtime/startup.h"
#include "services/runahead.h"
#include "snes/cart.h"
#include "snes/coproc/cx4.h"
#include "snes/coproc/dsp1.h"
#include "snes/coproc/gsu.h"
#include "snes/coproc/sa1.h"
#include "support/cx4_rom.h"
#include "support/dsp1_program.h"
#include "support/state_machine.h"
#include "support/test_files.h"

namespace {

struct ChipCase {
  const char *name;
  int type;
  std::vector<u8> (*image)();
  u64 (*clock)(const void *chip);
};

const ChipCase kCases[] = {
    {"sa1", kCartSa1, [] { return BridgeMachine::rom("sa1_busy"); },
     [](const void *c) { return static_cast<const Sa1 *>(c)->time; }},
    {"cx4", kCartCx4, [] { return cx4_math_image(true); },
     [](const void *c) { return static_cast<const Cx4 *>(c)->last_time; }},
    {"dsp1", kCartDsp1, [] { return BridgeMachine::rom("dsp1_host"); },
     [](const void *c) { return static_cast<const Dsp1 *>(c)->last_master; }},
#ifdef DROVANE_TEST_GSU_ROM
    {"superfx", kCartSuperFx,
     [] { return test_read_file(DROVANE_TEST_GSU_ROM); },
     [](const void *c) { return static_cast<const Gsu *>(c)->clock; }},
#endif
};

void *chip_of(const Cart *c) {
  switch (c->type) {
    case kCartSa1: return c->sa1;
    case kCartCx4: return c->cx4;
    case kCartDsp1: return c->dsp1;
    case kCartSuperFx: return c->gsu;
    default: return nullptr;
  }
}

class CoprocState : public testing::TestWithParam<ChipCase> {
 protected:
  TestDir dir;
  void SetUp() override {
    const std::vector<u8> fw = dsp1asm::protocol_program(false).image(false);
    ASSERT_TRUE(test_write_file(dir.file("dsp1.bin"), fw.data(), fw.size()));
    plat_setenv("DROVANE_DSP1_ROM", dir.file("dsp1.bin").c_str());
    env_switches_reset_for_tests();
  }
  void TearDown() override {
    plat_setenv("DROVANE_DSP1_ROM", nullptr);
    env_switches_reset_for_tests();
  }
};

TEST_P(CoprocState, LoadContinuesBitForBitAndResetStartsAtTheCpuClock) {
  const ChipCase &k = GetParam();
  testing::internal::CaptureStderr();
  BridgeMachine m(k.image());
  testing::internal::GetCapturedStderr();
  ASSERT_NE(m.snes(), nullptr);
  ASSERT_EQ(m.snes()->cart->type, k.type);
  g_game_info = &kStateTestGame;
  const void *chip = chip_of(m.snes()->cart);
  ASSERT_NE(chip, nullptr);

  m.frames(4, 0x123);
  const std::vector<u8> saved = state_image();
  ASSERT_FALSE(saved.empty());
  std::vector<std::vector<u8>> straight;
  std::vector<u64> clocks;
  for (int f = 0; f < 6; f++) {
    m.frames(1, u32(0x100 + f));
    straight.push_back(state_image());
    clocks.push_back(k.clock(chip));
  }
  // Loaded when the CPU's clock has run on: the title's block takes it back, and the chip's
  // clock goes with it.
  ASSERT_TRUE(state_load_buffer(saved.data(), saved.size()));
  for (int f = 0; f < 6; f++) {
    m.frames(1, u32(0x100 + f));
    EXPECT_EQ(k.clock(chip), clocks[size_t(f)]) << "chip clock after frame " << f;
    EXPECT_EQ(state_image(), straight[size_t(f)]) << "machine after frame " << f << " after the load";
  }

  // A run-ahead rollback: the snapshot's trailer takes the CPU's clock back after the image,
  // and the chip follows it there. The audio ring position comes back as run-ahead does it.
  std::vector<u8> snap(snapshot_size_bound());
  const size_t total = snapshot_capture(snap.data(), snap.size());
  ASSERT_GT(total, 0u);
  const u32 ring = snes_get_audio_ring_pos();
  std::vector<std::vector<u8>> ahead;
  for (int f = 0; f < 3; f++) {
    m.frames(1, u32(0x200 + f));
    ahead.push_back(state_image());
  }
  snes_set_audio_ring_pos(ring);
  ASSERT_TRUE(snapshot_restore(snap.data(), total));
  for (int f = 0; f < 3; f++) {
    m.frames(1, u32(0x200 + f));
    EXPECT_EQ(state_image(), ahead[size_t(f)]) << "machine after frame " << f << " after the rollback";
  }

  // A console reset late in a session: the chip neither catches up the session nor runs ahead.
  g_cpu.master_cycles += 500ull * kSnesFrameCycles;
  snes_runtime_reset(0);
  EXPECT_LE(k.clock(chip), g_cpu.master_cycles);
  EXPECT_GE(k.clock(chip) + kSnesFrameCycles, g_cpu.master_cycles);
  m.frames(2);
  EXPECT_LE(k.clock(chip), g_cpu.master_cycles + 300000);
  EXPECT_GE(k.clock(chip) + kSnesFrameCycles, g_cpu.master_cycles);
}

INSTANTIATE_TEST_SUITE_P(Chips, CoprocState, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<ChipCase> &i) { return std::string(i.param.name); });

}  // namespace
