// The frame driver's S-DSP sample dump as the ring counter wraps, jumps and moves back, and the
// frame-boundary sync's timeout reported once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "snes/apu/apu.h"
#include "snes/apu/apu_sync.h"
#include "snes/apu/dsp.h"
#include "snes/bus.h"
#include "support/bridge_machine.h"

namespace {

// A frame whose entry runs nothing, so the test alone moves the ring counter.
const GameInfo kIdleGame = {.title_key = "idle"};

TEST(FrameDriver, DspOutputDumpFollowsTheRingCounter) {
  TestDir dir;
  const std::string path = dir.file("dsp.raw");
  plat_setenv("DROVANE_DSPOUT", path.c_str());
  std::vector<u32> want;  // ring positions the dump should hold, in order
  {
    BridgeMachine m(BridgeMachine::rom("bridge_nmi"));
    g_game_info = &kIdleGame;
    g_audio_muted = 1;  // no frame-boundary sync: the counter moves only here
    SDsp *d = m.snes()->apu->dsp;
    for (u32 k = 0; k < kDspRingFrames; k++) {
      d->ring[k][0] = i16(k);
      d->ring[k][1] = i16(~k);
    }
    auto frame_at = [&](u32 write, u32 expect_from, u32 expect_count) {
      d->ring_read = write - 16;
      d->ring_write = write;
      m.frames(1);
      for (u32 k = 0; k < expect_count; k++) want.push_back(expect_from + k);
    };
    frame_at(0xFFFFFF00u, 0, 0);               // the first frame only remembers where the ring stands
    frame_at(0xFFFFFF50u, 0xFFFFFF00u, 0x50);
    frame_at(0xFFFFFF40u, 0, 0);               // moved back (a run-ahead rollback): nothing new yet
    frame_at(0xFFFFFF60u, 0xFFFFFF40u, 0x20);  // what was written since the move back
    frame_at(0x10, 0xFFFFFF60u, 0xB0);         // across the counter's wrap
    frame_at(0x10 + 3 * kDspRingFrames, 0x10 + 2 * kDspRingFrames, kDspRingFrames);  // a ring's worth at most
    g_audio_muted = 0;
  }  // the machine's reset closes the dump
  plat_setenv("DROVANE_DSPOUT", nullptr);

  const std::vector<u8> dump = test_read_file(path);
  ASSERT_EQ(dump.size(), want.size() * 4);
  for (size_t i = 0; i < want.size(); i++) {
    const u32 slot = want[i] % kDspRingFrames;
    const i16 left = i16(dump[4 * i] | dump[4 * i + 1] << 8), right = i16(dump[4 * i + 2] | dump[4 * i + 3] << 8);
    ASSERT_EQ(left, i16(slot)) << "frame " << i;
    ASSERT_EQ(right, i16(~slot)) << "frame " << i;
  }
}

TEST(FrameDriver, AFrameBoundarySyncTimeoutIsReportedOnce) {
  BridgeMachine m(BridgeMachine::rom("bridge_nmi"));
  static const GameInfo kLongFrame = {.title_key = "long",
                                      .frame_entry = [] { g_cpu.master_cycles += 100 * kMasterCyclesPerFrame; }};
  m.frames(1);
  bus_write8(&g_cpu, 0, 0x2140, 0);  // gives the unit's queue its time base
  g_apu_clock_continuous = 1;
  g_game_info = &kLongFrame;
  testing::internal::CaptureStderr();
  m.frames(1);
  const std::string err = testing::internal::GetCapturedStderr();
  g_apu_clock_continuous = 0;
  EXPECT_EQ(err, "[apu] frame-boundary guest-clock sync timed out\n");
}

// A frame that ends with time owed to the audio unit (as the bus leaves it between two of its
// settlements) has it run at the frame's end, in run-ahead's muted frames as in any other.
TEST(FrameDriver, NoOwedAudioTimeOutlivesAFrame) {
  BridgeMachine m(BridgeMachine::rom("bridge_nmi"));
  static const GameInfo kOwingFrame = {.title_key = "owing", .frame_entry = [] { g_apu_owed += 500; }};
  g_game_info = &kOwingFrame;
  const u64 before = m.snes()->apu->apu_time;
  g_audio_muted = 1;
  m.frames(1);
  g_audio_muted = 0;
  EXPECT_EQ(g_apu_owed, 0u);
  EXPECT_EQ(m.snes()->apu->apu_time, before + 500);
}

}  // namespace
