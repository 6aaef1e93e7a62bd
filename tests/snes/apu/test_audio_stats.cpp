/*
 * Exercises the audio telemetry: the port event trace, the DMA trace query with no buffer, the
 * producer and consumer counters, and the text line written to a statistics file. Events come from
 * a small SPC700 loop or from direct calls to the trace functions, and are read back by absolute
 * event number. Counters are fed one output frame at a time and read as a snapshot. Both live
 * outside the fixture's board, so the expected counts rely on each test starting from cleared
 * telemetry.
 */
#include <algorithm>
#include <cstdio>
#include <string>

#include "apu_test_util.h"
#include "support/test_files.h"

namespace {

struct AudioTelemetry : ApuTest {};

TEST_F(AudioTelemetry, PollingLoopRecordsOneReadPerNewDelivery) {
  load_program(0x200, {0xE4, 0xF4, 0x2F, 0xFC});  // loop: MOV A,$F4; BRA loop
  apu_write_port_direct(apu, 0, 0x10);
  apu_run_cycles(apu, 500);
  ApuPortEvent ev[16];
  u32 n = apu_port_trace_query(0, 16, ev, nullptr, nullptr);
  // The loop reads the port many times in 500 cycles, yet only the first read after a delivery is
  // recorded: one delivery plus one read.
  ASSERT_EQ(n, 2u);
  EXPECT_EQ(ev[0].kind, kApuEventDelivery);
  EXPECT_EQ(ev[1].kind, kApuEventSpcRead);
  EXPECT_EQ(ev[1].value, 0x10);
  apu_write_port_direct(apu, 0, 0x10);  // same value, but a fresh delivery
  apu_run_cycles(apu, 500);
  n = apu_port_trace_query(0, 16, ev, nullptr, nullptr);
  ASSERT_EQ(n, 4u);
  EXPECT_EQ(ev[3].kind, kApuEventSpcRead);
}

TEST_F(AudioTelemetry, SpcWritesAndCpuReadsAreDeduplicated) {
  apu_trace_spc_write(1, 5);
  apu_trace_spc_write(1, 5);  // unchanged: no record, but the port counts as written
  apu_trace_cpu_read(1, 5);
  apu_trace_cpu_read(1, 5);
  apu_trace_cpu_read(1, 6);
  ApuPortEvent ev[8];
  u32 n = apu_port_trace_query(0, 8, ev, nullptr, nullptr);
  // Five calls leave three records: the write of 5, the first read of 5, and the read that saw 6.
  ASSERT_EQ(n, 3u);
  EXPECT_EQ(ev[0].kind, kApuEventSpcWrite);
  EXPECT_EQ(ev[1].kind, kApuEventCpuRead);
  EXPECT_EQ(ev[2].value, 6);
}

TEST_F(AudioTelemetry, QueryKeepsTheLast65536Events) {
  for (u32 k = 0; k < 70000; k++) apu_trace_record(kApuEventCpuWrite, k & 3, u8(k));
  static ApuPortEvent ev[100];
  u64 oldest = 0, next = 0;
  u32 n = apu_port_trace_query(0, 100, ev, &oldest, &next);
  // 70000 - 65536 = 4464, so a query from 0 is answered from event 4464 on, whose value is the low
  // byte, 112.
  EXPECT_EQ(oldest, 4464u);
  EXPECT_EQ(next, 70000u);
  ASSERT_EQ(n, 100u);
  EXPECT_EQ(ev[0].value, u8(4464));
  n = apu_port_trace_query(69990, 100, ev, nullptr, nullptr);
  EXPECT_EQ(n, 10u);
  EXPECT_EQ(ev[9].value, u8(69999));
  EXPECT_EQ(apu_port_trace_query(0, 5, nullptr, nullptr, &next), 0u);
  u8 overflow = 1;
  EXPECT_EQ(dma_trace_query(3, nullptr, 10, &overflow), 0u);
  EXPECT_EQ(overflow, 0);
}

TEST_F(AudioTelemetry, EventsCarryFrameSampleAndBeamPosition) {
  g_frame_counter = 12;
  // Producing one frame moves the sample counter to 1, which the event below must carry.
  audio_stats_sample(0, 0, false, 1);
  audio_trace_set_position_source([](u16 *line, u16 *dot) {
    *line = 100;
    *dot = 200;
  });
  apu_trace_cpu_write(2, 0x33);
  ApuPortEvent ev;
  ASSERT_EQ(apu_port_trace_query(0, 1, &ev, nullptr, nullptr), 1u);
  EXPECT_EQ(ev.frame, 12);
  EXPECT_EQ(ev.sample, 1u);
  EXPECT_EQ(ev.vline, 100);
  EXPECT_EQ(ev.hpos, 200);
  EXPECT_EQ(ev.port, 2);
  EXPECT_EQ(ev.value, 0x33);
}

TEST_F(AudioTelemetry, DropRunsAndAudibleDrops) {
  audio_stats_sample(100, -200, true, 8192);
  audio_stats_sample(300, 0, true, 8192);
  audio_stats_sample(0, -257, true, 8192);
  audio_stats_note_consume(10, 8182);  // ends the run
  audio_stats_sample(0, 0, true, 8192);
  audio_stats_note_dsp_write(0x4C, 1);  // so does a register write
  audio_stats_sample(0, 0, true, 8192);
  audio_stats_sample(0, 0, false, 8192);
  audio_stats_sample(0, 0, true, 8192);
  // Of the six drops only 300 and -257 lie beyond +-256. The runs are the first three drops, one
  // after the consume, one after the register write and one after the stored frame. Dropped frames
  // still count as produced: 6 + 1 = 7.
  AudioStats st = audio_stats_get();
  EXPECT_EQ(st.dropped, 6u);
  EXPECT_EQ(st.dropped_audible, 2u);
  EXPECT_EQ(st.drop_runs, 4u);
  EXPECT_EQ(st.produced, 7u);
  EXPECT_EQ(st.consumed, 10u);
  EXPECT_EQ(st.consume_calls, 1u);
  audio_stats_set_producer(1);
  audio_stats_sample(0, 0, false, 1);
  audio_stats_set_producer(0);
  audio_stats_note_underflow(5, 300);
  audio_stats_note_priming(5);
  st = audio_stats_get();
  EXPECT_EQ(st.produced_ctx1, 1u);
  EXPECT_EQ(st.underflows, 1u);
  EXPECT_EQ(st.missing_frames, 300u);
  EXPECT_EQ(st.priming_blocks, 1u);
}

TEST_F(AudioTelemetry, StatisticsLineGoesToTheNamedFileOncePerSecond) {
  TestDir dir;
  std::string path = dir.file("stats.txt");
  plat_setenv("DROVANE_AUDIO_STATS", path.c_str());
  env_switches_reset_for_tests();
  audio_ticks_ms();
  plat_sleep_ms(1050);
  // The first frame after the wait writes the line, hence produced is 1. The other 1999 must
  // finish within the next second, or a second line would appear.
  for (int k = 0; k < 2000; k++) audio_stats_sample(0, 0, false, 7);
  plat_setenv("DROVANE_AUDIO_STATS", nullptr);
  audio_stats_reset_for_tests();  // closes the file
  std::vector<u8> bytes = test_read_file(path);
  std::string text(bytes.begin(), bytes.end());
  const std::string header =
      "# ms produced consumed dropped dropped_audible drop_runs underflows consume_calls occupancy hiwater "
      "prod_cpu prod_audio missing_frames priming\n";
  ASSERT_EQ(text.compare(0, header.size(), header), 0) << text;
  std::string line = text.substr(header.size());
  ASSERT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << text;
  unsigned long long ms, produced;
  ASSERT_EQ(sscanf(line.c_str(), "%llu %llu", &ms, &produced), 2);
  EXPECT_GE(ms, 1000u);
  EXPECT_EQ(produced, 1u);
  EXPECT_NE(line.find(" 7 7 "), std::string::npos);  // occupancy and high-water
}

}  // namespace
