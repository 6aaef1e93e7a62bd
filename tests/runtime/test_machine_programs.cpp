// Guest programs on the real 65816 core against the real bus and machine: polling HVBJOY and
// RDNMI, taking an H/V IRQ at its programmed position, and reading pads serially and through
// the auto-joypad registers, with and without the multitap.
#include <gtest/gtest.h>

#include <memory>

#include "support/core_runner.h"
#include "support/headless_machine.h"

namespace {

u16 wram16(u32 offset) { return u16(g_ram[offset] | g_ram[offset + 1] << 8); }

class Programs : public testing::Test {
 protected:
  void TearDown() override { headless_teardown(); }
  // Starts the program; the core comes out of reset at the image's reset vector.
  void boot(const char *name) {
    testing::internal::CaptureStdout();
    machine = std::make_unique<HeadlessMachine>(HeadlessMachine::rom(name));
    testing::internal::GetCapturedStdout();
    ASSERT_NE(machine->snes, nullptr) << name;
    runner = std::make_unique<CoreRunner>();
  }
  std::unique_ptr<HeadlessMachine> machine;
  std::unique_ptr<CoreRunner> runner;
};

TEST_F(Programs, PollingSeesEveryVerticalBlankAndRdnmiOnce) {
  boot("machine_poll");
  runner->run_until(3 * u64(kSnesFrameCycles));
  // Polling $4212 moves the beam on its own, so frames pass at least as fast as the clock.
  EXPECT_GE(wram16(0x200), 3);
  // RDNMI set at the start of vertical blank and cleared by that read; bits 4-6 are not
  // driven and keep the bus's last byte, the $42 of the LDA's operand.
  EXPECT_EQ(g_ram[0x202], 0x82 | 0x40);
  EXPECT_EQ(g_ram[0x203], 0x02 | 0x40);
  EXPECT_EQ(g_ram[0x204] & 0x80, 0x80);
}

TEST_F(Programs, HvIrqIsTakenAtItsPosition) {
  boot("machine_hvirq");
  const u16 handler = bus_read16(&g_cpu, 0x00, 0xFFEE);
  int entries = 0;
  u16 line = 0, dot = 0;
  runner->run_until(3 * u64(kSnesFrameCycles) + 1000, [&] {
    if (runner->core->pc == handler && runner->core->pb == 0) {
      if (!entries) {
        line = g_snes->vpos;
        dot = g_snes->hpos;
      }
      entries++;
    }
  });
  EXPECT_EQ(entries, 3);
  EXPECT_EQ(wram16(0x200), 3);
  EXPECT_EQ(line, 100);
  EXPECT_GT(dot, 800);
  EXPECT_LT(dot, 800 + 120);  // woken from WAI within an instruction or two
  // TIMEUP set on the first read and acknowledged by it; bits 0-6 are the operand's $42.
  EXPECT_EQ(g_ram[0x202], 0x80 | 0x42);
  EXPECT_EQ(g_ram[0x203], 0x42);
  EXPECT_EQ(g_snes->irq_fired_count, 3u);
}

class PadPrograms : public Programs, public testing::WithParamInterface<bool> {};

TEST_P(PadPrograms, SerialAndAutoJoypadReadTheSeats) {
  const bool tap = GetParam();
  boot("machine_pads");
  joy_set_multitap(1, tap);
  const u16 pads[5] = {kPadB | kPadStart, kPadA | kPadUp, kPadY | kPadL, kPadX | kPadR, kPadSelect | kPadDown};
  for (int seat = 0; seat < 5; seat++) snes_set_pad(seat, pads[seat]);
  runner->run_until(3 * u64(kSnesFrameCycles));
  ASSERT_EQ(g_ram[0x230], 0xA5) << "the program did not finish";
  auto rev = [](u16 w) { return u16(joy_bit_reverse(w, false) | joy_bit_reverse(w, true) << 8); };
  EXPECT_EQ(wram16(0x210), rev(pads[0]));
  EXPECT_EQ(wram16(0x212), rev(pads[1]));
  EXPECT_EQ(wram16(0x214), tap ? rev(pads[2]) : 0);
  EXPECT_EQ(wram16(0x216), tap ? rev(pads[3]) : rev(pads[1]));
  EXPECT_EQ(wram16(0x218), tap ? rev(pads[4]) : 0);
  EXPECT_EQ(wram16(0x220), rev(pads[0]));  // JOY1
  EXPECT_EQ(wram16(0x222), rev(pads[1]));  // JOY2: port 2, line 1
  EXPECT_EQ(wram16(0x224), 0);             // JOY3: port 1 has no multitap
  EXPECT_EQ(wram16(0x226), tap ? rev(pads[2]) : 0);  // JOY4: port 2, line 2
}

INSTANTIATE_TEST_SUITE_P(Multitap, PadPrograms, testing::Bool(),
                         [](const testing::TestParamInfo<bool> &i) { return i.param ? "port2" : "none"; });

}  // namespace
