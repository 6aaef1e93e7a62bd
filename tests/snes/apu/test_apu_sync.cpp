#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "apu_test_util.h"
#include "runtime/base/guest_lock.h"

namespace {

struct ApuSync : ApuTest {
  void SetUp() override {
    ApuTest::SetUp();
    apu_sync_attach(apu, &budget);
  }
  // A constant, looping voice so the ring carries a known non-zero level.
  void play_constant_voice() {
    dsp_unmute();
    dsp_write(apu->dsp, 0x5D, 0x01);
    poke(0x100, {0x00, 0x02, 0x00, 0x02});
    poke(0x200, {0xC3, 0x44, 0x44, 0x44, 0x44, 0x44, 0x44, 0x44, 0x44});
    const u8 regs[][2] = {{0x00, 0x40}, {0x01, 0x40}, {0x03, 0x10}, {0x05, 0x00},
                          {0x07, 0x7F}, {0x0C, 0x7F}, {0x1C, 0x7F}, {0x4C, 0x01}};
    for (const auto &r : regs) dsp_write(apu->dsp, r[0], r[1]);
    load_program(0x400, {0x2F, 0xFE});  // BRA to itself
  }
  // Continuous guest time at a 48 kHz host, the port queue mapped, the voice sounding.
  void start_continuous_play() {
    play_constant_voice();
    g_host_audio_rate = 48000;
    g_apu_clock_continuous = 1;
    apu_frame_begin();
    apu_cpu_write_port(0x2140, 0);
  }
  void fill_ring(u32 frames, i16 value) {
    SDsp *d = apu->dsp;
    for (u32 k = 0; k < frames; k++) {
      d->ring[d->ring_write & (kDspRingFrames - 1)][0] = value;
      d->ring[d->ring_write & (kDspRingFrames - 1)][1] = i16(-value);
      d->ring_write++;
    }
  }
};

TEST_F(ApuSync, GuestTimeFrameLockedAndContinuous) {
  g_frame_counter = 2;
  g_apu_frame_start_cycles = 1000;
  g_cpu.master_cycles = 1000 + kMasterCyclesPerFrame / 2;
  EXPECT_EQ(apu_guest_time_now(), 2 * 17088u + 8544u);
  g_cpu.master_cycles = 1000 + 3 * kMasterCyclesPerFrame;  // never reaches the next frame
  EXPECT_EQ(apu_guest_time_now(), 2 * 17088u + 17087u);
  g_cpu.master_cycles = 10;
  EXPECT_EQ(apu_guest_time_now(), 2 * 17088u);

  g_apu_clock_continuous = 1;
  g_apu_base_cycles = 5000;
  g_apu_base_time = 100;
  g_cpu.master_cycles = 5000 + kMasterCyclesPerFrame;
  EXPECT_EQ(apu_guest_time_now(), 100u + 17088u);
  g_cpu.master_cycles = 4000;
  EXPECT_EQ(apu_guest_time_now(), 100u);
  EXPECT_EQ(apu_clock_continuous(), 1);
  EXPECT_EQ(apu_clock_armed(), 0);
}

TEST_F(ApuSync, FrameBoundaryAdvancesAtLeastOneFrame) {
  apu->spc->halted = 1;
  g_apu_clock_continuous = 1;
  g_cpu.master_cycles = 1000;
  apu_frame_begin();
  EXPECT_EQ(g_apu_clock_armed, 1);
  apu_cpu_write_port(0x2140, 0x12);  // maps guest time 0 onto apu_time 0
  g_cpu.master_cycles += 5000;       // a short frame
  ASSERT_TRUE(apu_frame_end());
  EXPECT_EQ(g_apu_last_advance, 17088u);
  EXPECT_EQ(g_apu_frame_target, 17088u);
  EXPECT_EQ(apu->apu_time, 17088u);
  EXPECT_EQ(apu->input_ports[0], 0x12);

  apu_frame_begin();
  EXPECT_EQ(g_apu_base_time, 17088u);
  g_cpu.master_cycles += 2 * kMasterCyclesPerFrame;  // a long one
  ASSERT_TRUE(apu_frame_end());
  EXPECT_EQ(g_apu_last_advance, 2 * 17088u);
  EXPECT_EQ(apu->apu_time, 3 * 17088u);
  EXPECT_EQ(audio_stats_get().produced_ctx1, 3 * 534u);

  g_audio_muted = 1;  // run-ahead's hidden frames leave the APU alone
  apu_frame_begin();
  g_cpu.master_cycles += kMasterCyclesPerFrame;
  EXPECT_TRUE(apu_frame_end());
  EXPECT_EQ(apu->apu_time, 3 * 17088u);
}

// Time the CPU owed the unit is run at every frame's end, also in run-ahead's muted frames,
// which run nothing further: no debt outlives the frame that owed it.
TEST_F(ApuSync, OwedTimeIsSettledAtEveryFrameEnd) {
  apu->spc->halted = 1;
  g_apu_clock_continuous = 1;
  apu_frame_begin();
  apu_cpu_write_port(0x2140, 0);  // maps guest time 0 onto apu_time 0
  struct Case {
    u8 muted;
    u64 apu_time;  // after the frame: the debt, and the frame's advance when it sounds
  } cases[] = {{1, 300}, {0, 17088}, {1, 17088 + 300}};
  for (const Case &c : cases) {
    g_audio_muted = c.muted;
    apu_frame_begin();
    g_apu_owed = 300;
    EXPECT_TRUE(apu_frame_end());
    EXPECT_EQ(g_apu_owed, 0u) << int(c.muted);
    EXPECT_EQ(apu->apu_time, c.apu_time) << int(c.muted);
  }
  EXPECT_EQ(guest_lock_depth(), 0);
}

TEST_F(ApuSync, FrameLockedTargetIsTheFrameCount) {
  apu->spc->halted = 1;
  apu_frame_begin();
  apu_cpu_write_port(0x2141, 1);
  g_frame_counter = 1;
  ASSERT_TRUE(apu_frame_end());
  EXPECT_EQ(apu->apu_time, 17088u);
}

TEST_F(ApuSync, SyncGivesUpAfterTwoToTheTwentyCycles) {
  apu->spc->halted = 1;
  g_apu_clock_continuous = 1;
  apu_frame_begin();
  apu_cpu_write_port(0x2140, 1);
  g_cpu.master_cycles += 100 * kMasterCyclesPerFrame;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(apu_frame_end());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[apu] frame-boundary guest-clock sync timed out\n");
  EXPECT_EQ(apu->apu_time, 1048576u);
  EXPECT_EQ(guest_lock_depth(), 0);
}

TEST_F(ApuSync, NothingRunsInGuestClockModeBeforeTheFirstWrite) {
  g_apu_clock_armed = 1;
  g_cpu.master_cycles = 10 * kMasterCyclesPerFrame;
  EXPECT_EQ(apu_cpu_read_port(0x2140), 0);
  EXPECT_EQ(apu->apu_time, 0u);
}

TEST_F(ApuSync, GuestClockWritesQueueAndWaitWhenFull) {
  apu->spc->halted = 1;
  g_apu_clock_armed = 1;
  for (int k = 0; k < 1025; k++) apu_cpu_write_port(0x2142, u8(k));
  EXPECT_EQ(apu->queue_write, 1025u);
  EXPECT_EQ(apu->apu_time, 1u);  // one cycle delivered everything stamped at time 0
  EXPECT_EQ(apu->input_ports[2], u8(1023));
  apu_sync_to_cpu();
  EXPECT_EQ(apu->input_ports[2], u8(1024));
  EXPECT_EQ(apu->apu_time, 2u);
}

TEST_F(ApuSync, TouchModeBudgetFromPortAccesses) {
  apu->spc->halted = 1;
  g_apu_port_access_ticks = 10 * 256;
  g_cpu.master_cycles = 777;
  apu_touch();
  EXPECT_NEAR(budget, 2560.0 * 2 / 7, 1e-9);
  EXPECT_EQ(g_apu_last_touch_master, 777u);
  EXPECT_EQ(g_apu_touch_ticks_seen, 2560u);
  apu_catchup_budget();
  EXPECT_EQ(apu->apu_time, 731u);
  EXPECT_NEAR(budget, 2560.0 * 2 / 7 - 731, 1e-9);
  budget = 50000;
  apu_catchup_budget();
  EXPECT_EQ(apu->apu_time, 10731u);  // at most 10,000 a call
  EXPECT_EQ(budget, 0);

  // The bridge accounts APU time itself while it runs guest code.
  g_apu_upcalls.bridge_running = [] { return true; };
  g_apu_port_access_ticks += 256;
  apu_touch();
  EXPECT_EQ(budget, 0);
  g_apu_upcalls.bridge_running = nullptr;
}

TEST_F(ApuSync, TouchScaleFromTheEnvironment) {
  plat_setenv("DROVANE_APU_TOUCH_CYCLES", "512");
  env_switches_reset_for_tests();
  g_apu_port_access_ticks = 256;
  apu_touch();
  EXPECT_NEAR(budget, 512.0 * 2 / 7, 1e-9);
  plat_setenv("DROVANE_APU_TOUCH_CYCLES", "-3");
  apu_sync_reset_for_tests();
  apu_sync_attach(apu, &budget);
  env_switches_reset_for_tests();
  budget = 0;
  g_apu_port_access_ticks = 256;
  apu_touch();
  EXPECT_NEAR(budget, 256.0 * 2 / 7, 1e-9);
  plat_setenv("DROVANE_APU_TOUCH_CYCLES", nullptr);
}

TEST_F(ApuSync, StalledConsumerEarnsRealTimeBonus) {
  apu_touch();  // first touch: no bonus
  EXPECT_EQ(budget, 0);
  plat_sleep_ms(40);
  apu_touch();  // the ring has never been read: stalled, 32 ms at most
  EXPECT_EQ(budget, 32.0 * 1024);
  budget = 0;
  apu->dsp->ring_write = 10;
  dsp_ring_consume(apu->dsp, 3);  // the consumer moves
  plat_sleep_ms(40);
  apu_touch();
  EXPECT_EQ(budget, 0);
  plat_sleep_ms(260);
  apu_touch();
  EXPECT_EQ(budget, 32.0 * 1024);
  budget = 0;
  g_apu_upcalls.runahead_active = [] { return true; };
  plat_sleep_ms(40);
  apu_touch();
  EXPECT_EQ(budget, 0);
  g_apu_upcalls.runahead_active = nullptr;
}

TEST_F(ApuSync, TouchModePortTrafficIsDirectAndTraced) {
  // On a loaded machine the stall watch may hand the board a few milliseconds' cycles, and the
  // boot ROM would then write its own port bytes over the ones set here.
  apu->spc->halted = 1;
  apu_cpu_write_port(0x2143, 0x9A);
  EXPECT_EQ(apu->input_ports[3], 0x9A);
  apu->output_ports[1] = 0x44;
  apu->output_ports[2] = 0x55;
  EXPECT_EQ(apu_cpu_read_port(0x2141), 0x44);
  EXPECT_EQ(apu_cpu_read_port16(0x2141), 0x5544);
  apu->output_ports[3] = 0x66;
  EXPECT_EQ(apu_cpu_read_port16(0x2143), 0x0066);  // ports 3 and 0: the pair wraps
  ApuPortEvent ev[8];
  u32 n = apu_port_trace_query(0, 8, ev, nullptr, nullptr);
  ASSERT_EQ(n, 3u);
  EXPECT_EQ(ev[0].kind, kApuEventCpuWrite);
  EXPECT_EQ(ev[1].kind, kApuEventDelivery);
  EXPECT_EQ(ev[2].kind, kApuEventCpuRead);
  EXPECT_EQ(ev[2].value, 0x44);
}

TEST_F(ApuSync, MuteRingPositionAndTimeScaleServices) {
  apu_set_audio_muted(1);
  EXPECT_EQ(g_audio_muted, 1);
  EXPECT_EQ(apu->dsp->output_muted, 1);
  apu_set_audio_muted(0);
  EXPECT_EQ(apu->dsp->output_muted, 0);
  fill_ring(40, 1);
  dsp_ring_consume(apu->dsp, 10);
  EXPECT_EQ(apu_get_audio_ring_pos(), 40u);
  apu_set_audio_ring_pos(25);
  EXPECT_EQ(dsp_ring_available(apu->dsp), 15u);
  apu_set_audio_ring_pos(5);
  EXPECT_EQ(dsp_ring_available(apu->dsp), 0u);

  EXPECT_EQ(apu_time_scale(), 1.0);
  g_apu_last_advance = 2 * 17088;
  EXPECT_EQ(apu_time_scale(), 1.0);  // frame-locked
  g_apu_clock_continuous = 1;
  EXPECT_EQ(apu_time_scale(), 2.0);
  g_apu_last_advance = 0;
  EXPECT_EQ(apu_time_scale(), 1.0);

  apu_sync_attach(nullptr, nullptr);
  apu_set_audio_muted(1);
  EXPECT_EQ(g_audio_muted, 1);
  EXPECT_EQ(apu_get_audio_ring_pos(), 0u);
  apu_set_audio_ring_pos(3);
}

TEST_F(ApuSync, ClockResetReturnsToTouchMode) {
  g_frame_counter = 9;
  g_apu_clock_armed = 1;
  g_apu_base_time = g_apu_base_cycles = g_apu_frame_target = g_apu_last_advance = 5;
  g_apu_port_access_ticks = g_apu_touch_ticks_seen = 512;
  g_cpu.master_cycles = 4242;
  apu_clock_reset();
  EXPECT_EQ(g_frame_counter, 0u);
  EXPECT_EQ(g_apu_clock_armed, 0);
  EXPECT_EQ(g_apu_base_time + g_apu_base_cycles + g_apu_frame_target + g_apu_last_advance, 0u);
  EXPECT_EQ(g_apu_port_access_ticks + g_apu_touch_ticks_seen, 0u);
  EXPECT_EQ(g_apu_frame_start_cycles, 4242u);
  EXPECT_EQ(g_apu_last_touch_master, 4242u);
  u64 rem, base;
  rt_line_overhead_get(&rem, &base);
  EXPECT_EQ(rem, 0u);
  EXPECT_EQ(base, 4242u);
}

TEST_F(ApuSync, ResamplerPrimesThenPlaysAtRatioOne) {
  std::vector<i16> out(2 * 512, 99);
  fill_ring(100, 1000);
  audio_resample_to_host(apu->dsp, out.data(), 512);
  EXPECT_EQ(out[0], 0);  // priming: the (silent) held sample fades
  EXPECT_EQ(audio_stats_get().priming_blocks, 1u);
  EXPECT_EQ(dsp_ring_available(apu->dsp), 100u);

  fill_ring(2036, 1000);  // 2136 in all: the smoothed fill starts exactly at the target
  audio_resample_to_host(apu->dsp, out.data(), 512);
  EXPECT_EQ(dsp_ring_available(apu->dsp), 2136u - 512u);
  EXPECT_EQ(g_resampler.phase, 0.0);
  for (int i = 0; i < 64; i++) {  // fade-in: 0/64 up to 63/64
    EXPECT_EQ(out[2 * i], 1000 * i / 64);
    EXPECT_EQ(out[2 * i + 1], -1000 * i / 64);
  }
  for (int i = 64; i < 512; i++) ASSERT_EQ(out[2 * i], 1000);
  EXPECT_EQ(g_resampler.fade_in, 0u);
  EXPECT_EQ(g_resampler.held_left, 1000);
}

TEST_F(ApuSync, ResamplerRatioIsLimited) {
  std::vector<i16> out(2 * 512);
  fill_ring(3000, 0);
  audio_resample_to_host(apu->dsp, out.data(), 512);
  EXPECT_EQ(3000u - dsp_ring_available(apu->dsp), u32(512 * 1.005));
  EXPECT_NEAR(g_resampler.phase, 512 * 1.005 - 514, 1e-9);
}

TEST_F(ApuSync, ResamplerInterpolatesLinearly) {
  g_host_audio_rate = 64080;  // half a ring frame per host frame
  SDsp *d = apu->dsp;
  u32 produced = 0;
  auto top_up = [&] {
    while (dsp_ring_available(d) < 2136) {
      d->ring[d->ring_write & (kDspRingFrames - 1)][0] = i16(2 * (produced & 0x3FFF));
      d->ring[d->ring_write & (kDspRingFrames - 1)][1] = 0;
      d->ring_write++;
      produced++;
    }
  };
  std::vector<i16> out(2 * 64);
  top_up();
  audio_resample_to_host(d, out.data(), 64);  // the fade-in block
  top_up();
  u32 read = d->ring_read;
  audio_resample_to_host(d, out.data(), 64);
  for (int i = 0; i < 64; i++) EXPECT_EQ(out[2 * i], i16(2 * read + i)) << i;  // 2 x (read + i/2)
}

TEST_F(ApuSync, UnderflowFadesOutThenRePrimesWithFadeIn) {
  std::vector<i16> out(2 * 3000);
  fill_ring(2136, 6400);
  audio_resample_to_host(apu->dsp, out.data(), 64);  // fade-in
  audio_resample_to_host(apu->dsp, out.data(), 3000);
  const u32 got = 2136 - 64 - 1;  // every frame needs the one after it
  EXPECT_EQ(out[2 * (got - 1)], 6400);
  for (u32 i = 0; i < 64; i++) EXPECT_EQ(out[2 * (got + i)], 6400 * i32(63 - i) / 64) << i;
  EXPECT_EQ(out[2 * (got + 64)], 0);
  EXPECT_EQ(out[2 * 2999 + 1], 0);
  AudioStats st = audio_stats_get();
  EXPECT_EQ(st.underflows, 1u);
  EXPECT_EQ(st.missing_frames, 3000u - got);
  EXPECT_EQ(g_resampler.priming, 1);
  EXPECT_EQ(g_resampler.held_left, 0);

  audio_resample_to_host(apu->dsp, out.data(), 100);  // still priming: silence
  EXPECT_EQ(out[0], 0);
  fill_ring(2136, 500);
  audio_resample_to_host(apu->dsp, out.data(), 100);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[2 * 32], 250);
  EXPECT_EQ(out[2 * 80], 500);
}

TEST_F(ApuSync, ResetFadesWhateverWasPlaying) {
  std::vector<i16> out(2 * 128);
  fill_ring(2136, 3200);
  audio_resample_to_host(apu->dsp, out.data(), 128);
  audio_resampler_reset();
  EXPECT_EQ(g_resampler.fade_out, 64u);
  audio_resample_to_host(apu->dsp, out.data(), 128);  // priming while the fade-out runs
  EXPECT_EQ(out[0], 3200 * 63 / 64);
  EXPECT_EQ(out[2 * 63], 0);
  EXPECT_EQ(out[2 * 127], 0);
  audio_resample_to_host(apu->dsp, out.data(), 0);
  audio_fade_out(out.data(), 0);
}

TEST_F(ApuSync, ProduceAudioMixesAndFoldsChannels) {
  fill_ring(4000, 1000);
  std::vector<i16> stereo(2 * 128), mono(300);
  apu_produce_audio(stereo.data(), 128, 2);
  EXPECT_EQ(stereo[2 * 100], 1000);
  apu_produce_audio(mono.data(), 300, 1);
  EXPECT_EQ(mono[299], 0);  // (1000 + -1000) / 2
  std::vector<i16> quad(4 * 10, 7);
  apu_produce_audio(quad.data(), 10, 4);
  EXPECT_EQ(quad[4 * 9 + 0], 1000);
  EXPECT_EQ(quad[4 * 9 + 1], -1000);
  EXPECT_EQ(quad[4 * 9 + 2], 0);
  apu_produce_audio(nullptr, 10, 2);
  apu_produce_audio(stereo.data(), 0, 2);
  apu_sync_attach(nullptr, nullptr);  // no machine: silence
  apu_produce_audio(stereo.data(), 128, 2);
  EXPECT_EQ(stereo[2 * 127], 0);
}

// A long run at 48 kHz: guest frames at the console's rate, host blocks at the host's; the
// fill must settle near the target and stay there, and every block must be whole and clean.
TEST_F(ApuSync, LongRunAt48kHzSettlesWithoutDrift) {
  start_continuous_play();
  const double frame_s = 1.0 / 60.098811862, block_s = 512.0 / 48000;
  double t_frame = 0, t_block = 0;
  std::vector<i16> out(2 * 512);
  std::vector<u32> fills;
  int frames = 0, blocks_after_start = 0;
  i16 level = 0;
  while (frames < 1200) {
    if (t_frame <= t_block) {
      g_cpu.master_cycles += kMasterCyclesPerFrame;
      g_frame_counter++;
      ASSERT_TRUE(apu_frame_end());
      apu_frame_begin();
      frames++;
      t_frame += frame_s;
    } else {
      const u64 underflows = audio_stats_get().underflows;
      const bool steady = !g_resampler.priming && g_resampler.fade_in == 0;
      fills.push_back(dsp_ring_available(apu->dsp));  // what the resampler steers on
      apu_produce_audio(out.data(), 512, 2);
      t_block += block_s;
      if (steady) {
        if (blocks_after_start++ == 0) level = out[0];
        for (int i = 0; i < 512; i++) ASSERT_EQ(out[2 * i], level) << "block " << blocks_after_start;
        ASSERT_EQ(audio_stats_get().underflows, underflows);
      }
    }
  }
  ASSERT_GT(blocks_after_start, 1800);  // 20 s of 512-frame blocks is 1875
  EXPECT_GT(level, 1000);
  auto mean = [&](size_t from, size_t to) {
    double s = 0;
    for (size_t k = from; k < to; k++) s += fills[k];
    return s / double(to - from);
  };
  const size_t n = fills.size();
  const double late = mean(n / 2, n), later = mean(3 * n / 4, n);
  // The console's 60.0988 Hz makes 32,093 frames a second, so the steering settles slightly
  // above the target (a ratio of about 1.0017).
  EXPECT_NEAR(late, 2136, 150);
  EXPECT_NEAR(later, late, 40);  // no drift
  EXPECT_EQ(audio_stats_get().dropped, 0u);
}

// The audio thread pulls blocks under the guest lock while the main thread runs frames and
// port traffic; run under ThreadSanitizer this must stay silent.
TEST_F(ApuSync, AudioThreadPullsWhileFramesRun) {
  start_continuous_play();
  std::atomic<bool> done{false};
  std::atomic<int> blocks{0};
  std::thread audio([&] {
    std::vector<i16> out(2 * 256);
    while (!done.load()) {
      apu_produce_audio(out.data(), 256, 2);
      blocks++;
      std::this_thread::yield();
    }
  });
  for (int f = 0; f < 120; f++) {
    {
      GuestLockScope lock;
      g_cpu.master_cycles += kMasterCyclesPerFrame / 2;
    }
    apu_cpu_write_port(u16(0x2140 + (f & 3)), u8(f));
    EXPECT_EQ(apu_cpu_read_port(0x2140), 0);
    {
      GuestLockScope lock;
      g_cpu.master_cycles += kMasterCyclesPerFrame / 2;
      g_frame_counter++;
    }
    ASSERT_TRUE(apu_frame_end());
    GuestLockScope lock;
    apu_frame_begin();
  }
  while (blocks.load() < 20) std::this_thread::yield();
  done = true;
  audio.join();
  GuestLockScope lock;
  EXPECT_EQ(apu->apu_time, 120u * 17088u);
  EXPECT_GT(audio_stats_get().consumed, 0u);
}

}  // namespace
