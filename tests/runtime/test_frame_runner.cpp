// Guest programs run frame by frame through the frame driver, the frame runner and the bridge:
// NMI every frame, H/V IRQs at their positions and only with I clear, WAI and idle loops passing
// time, HVBJOY waits, the step cap, frame length, and the console reset.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/platform.h"
#include "snes/apu/apu.h"
#include "snes/apu/dsp.h"
#include "runtime/base/process.h"
#include "runtime/startup.h"
#include "support/bridge_machine.h"

namespace {

u16 wram16(u32 offset) { return u16(g_ram[offset] | g_ram[offset + 1] << 8); }

struct ScopedEnv {
  const char *name;
  ScopedEnv(const char *n, const char *v) : name(n) {
    plat_setenv(n, v);
    env_switches_reset_for_tests();
  }
  ~ScopedEnv() {
    plat_setenv(name, "");
    env_switches_reset_for_tests();
  }
};

TEST(FrameRunner, NmiCountIsFramesMinusOne) {
  BridgeMachine m(BridgeMachine::rom("bridge_nmi"));
  ASSERT_NE(m.snes(), nullptr);
  m.frames(10);
  // The first frame starts at the reset vector and takes no NMI.
  EXPECT_EQ(wram16(0x200), 9);
  EXPECT_EQ(g_frame_counter, 10u);
  EXPECT_GT(bridge_resume_events(kResumeWai), 0);
}

TEST(FrameRunner, HvIrqIsTakenAtItsPositionWithIClear) {
  BridgeMachine m(BridgeMachine::rom("machine_hvirq"));
  m.frames(4);
  EXPECT_EQ(wram16(0x200), 4);
  // TIMEUP set when the handler ran, then clear; its undriven bits 0-6 keep the bus's last
  // byte, the $42 of the LDA's operand.
  EXPECT_EQ(g_ram[0x202], 0x80 | 0x42);
  EXPECT_EQ(g_ram[0x203], 0x42);
  EXPECT_EQ(g_cpu.i, 0);          // RTI gave the main program its I back
  EXPECT_EQ(g_cpu.s, 0x01FF);     // and the stack balanced
}

TEST(FrameRunner, MaskedIrqWakesWaiWithoutTheHandler) {
  BridgeMachine m(BridgeMachine::rom("bridge_irq_masked"));
  m.frames(5);
  EXPECT_EQ(wram16(0x202), 0);
  EXPECT_GE(wram16(0x200), 4);
}

TEST(FrameRunner, HvbjoyWaitCountsFrames) {
  BridgeMachine m(BridgeMachine::rom("machine_poll"));
  m.frames(6);
  EXPECT_GE(wram16(0x200), 5);
  EXPECT_EQ(g_ram[0x202], 0x82 | 0x40);  // RDNMI bit 6 is the operand's high byte $42
}

TEST(FrameRunner, BusyLoopEndsItsSliceAsQuiescent) {
  BridgeMachine m(BridgeMachine::rom("bridge_busy"));
  testing::internal::CaptureStderr();
  m.frames(3);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_GT(bridge_resume_events(kResumeQuiescent), 0);
  EXPECT_EQ(err.find("[interp_cap]"), std::string::npos);
}

TEST(FrameRunner, ALoopThatNeverRepeatsIsCapped) {
  ScopedEnv cap("DROVANE_INTERP_STEP_CAP", "10");  // counts as 1000
  BridgeMachine m(BridgeMachine::rom("bridge_busy"));
  g_ram[0x300] = 1;  // take the counting loop
  testing::internal::CaptureStderr();
  m.frames(1);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[interp_cap] entry="), std::string::npos) << err;
  EXPECT_NE(err.find("[diag] PC=$"), std::string::npos);
  EXPECT_GT(bridge_resume_events(kResumeStepCap), 0);
}

TEST(FrameRunner, AFrameFromLine225LastsAWholeFrame) {
  BridgeMachine m(BridgeMachine::rom("bridge_nmi"));
  m.frames(1);
  EXPECT_EQ(m.snes()->vpos, kSnesVblankLine);
  EXPECT_EQ(m.snes()->hpos, 0);
  const u64 start = g_cpu.master_cycles;
  ASSERT_EQ(m.snes()->master_clock, start);
  m.frames(1);
  EXPECT_EQ(g_cpu.master_cycles - start, u64(kSnesFrameCycles));
  EXPECT_EQ(m.snes()->master_clock - start, u64(kSnesFrameCycles));
}

TEST(FrameRunner, ConsoleResetRestartsFromTheResetVector) {
  BridgeMachine m(BridgeMachine::rom("bridge_nmi"));
  m.frames(5);
  ASSERT_EQ(wram16(0x200), 4);
  g_cpu.a = 0x1234;
  snes_runtime_reset(1);
  EXPECT_EQ(g_interp_resume_pc, 0u);
  EXPECT_EQ(g_cpu.a, 0);
  EXPECT_EQ(g_cpu.e, 1);
  m.frames(3);
  // Work RAM was cleared and the program counted again from its start.
  EXPECT_EQ(wram16(0x200), 2);
}

TEST(FrameRunner, InterruptEntryPushesFourBytesAndMasksIrq) {
  BridgeMachine m(BridgeMachine::rom("bridge_nmi"));
  m.frames(1);
  // A handler in low work RAM notes the P it runs with, then returns:
  // PHP; SEP #$20; PLA; STA $7E0300; RTI.
  const u8 handler[] = {0x08, 0xE2, 0x20, 0x68, 0x8F, 0x00, 0x03, 0x7E, 0x40};
  memcpy(g_ram + 0x1000, handler, sizeof handler);
  struct Case {
    u8 e, m, xf, n, z, c;
    u16 s;
    u16 pushed[4];  // where PB, PCH, PCL and P go
    u8 p;           // the P pushed
  } cases[] = {
      // Native: 16-bit A, 8-bit index.
      {0, 0, 1, 1, 1, 1, 0x01F0, {0x01F0, 0x01EF, 0x01EE, 0x01ED}, 0x80 | 0x10 | 0x08 | 0x02 | 0x01},
      // Emulation: the bank byte goes on too (RTI takes it back), and the stack wraps in page 1.
      {1, 1, 1, 0, 0, 0, 0x0101, {0x0101, 0x0100, 0x01FF, 0x01FE}, 0x20 | 0x10 | 0x08},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(int(c.e));
    memset(g_ram + 0x0100, 0xEE, 0x100);
    g_cpu.e = c.e;
    g_cpu.m = c.m;
    g_cpu.xf = c.xf;
    g_cpu.n = c.n;
    g_cpu.v = 0;
    g_cpu.z = c.z;
    g_cpu.c = c.c;
    g_cpu.s = c.s;
    g_cpu.dec = 1;
    g_cpu.i = 0;
    g_ram[0x300] = 0;
    g_interp_resume_pc = 0x12ABCD;
    interp_enter_interrupt(0x1000, g_cpu.master_cycles + 100000);
    EXPECT_EQ(g_ram[c.pushed[0]], 0x12) << "bank byte";
    EXPECT_EQ(g_ram[c.pushed[1]], 0xAB);
    EXPECT_EQ(g_ram[c.pushed[2]], 0xCD);
    EXPECT_EQ(g_ram[c.pushed[3]], c.p) << "pushed P";
    // The handler ran with I set and D clear, the other flags as they were.
    EXPECT_EQ(g_ram[0x300], u8((c.p | 0x04) & ~0x08)) << "P in the handler";
    // RTI took all four bytes back and restored the flags.
    EXPECT_EQ(g_cpu.s, c.s);
    EXPECT_EQ(g_cpu.i, 0);
    EXPECT_EQ(g_cpu.dec, 1);
  }
}

TEST(FrameRunner, BadBankTrapExitsWith43) {
  EXPECT_EXIT(
      {
        plat_setenv("DROVANE_TRAP_BADPB", "1");
        BridgeMachine m(BridgeMachine::rom("bridge_busy"));
        ibr_run_scheduled(&g_cpu, 0xC08000);
      },
      testing::ExitedWithCode(43), "trap-badpb");
}

}  // namespace

namespace {

TEST(MachineAudio, FrameBoundarySyncFillsTheRingAndTheProducerDrainsIt) {
  BridgeMachine m(BridgeMachine::rom("bridge_nmi"));
  ASSERT_NE(m.snes()->apu, nullptr);
  snes_set_host_audio_rate(48000);
  m.frames(1);
  // A port write gives the unit's queue its time base; from then on frames carry it along.
  bus_write8(&g_cpu, 0, 0x2140, 0);
  m.frames(10);
  // Ten frames of 534 S-DSP samples each reached the ring.
  EXPECT_GE(snes_get_audio_ring_pos(), 10u * 534 - 534);
  std::vector<i16> block(2 * 512, 0x7777);
  snes_produce_audio(block.data(), 512, 2);
  int untouched = 0;
  for (i16 v : block) untouched += v == 0x7777;
  EXPECT_EQ(untouched, 0);  // the block is overwritten, not mixed into
  snes_set_audio_muted(1);
  const u32 pos = snes_get_audio_ring_pos();
  m.frames(2);  // muted frames skip the frame-boundary sync
  EXPECT_EQ(snes_get_audio_ring_pos(), pos);
  snes_set_audio_muted(0);
}

}  // namespace
