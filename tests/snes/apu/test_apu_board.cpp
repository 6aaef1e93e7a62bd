#include <cstring>
#include <tuple>
#include <vector>

#include "apu_test_util.h"

namespace {

struct ApuBoard : ApuTest {
  // Stops the SPC700 so only the board's own machinery runs.
  void halt_spc() { apu->spc->halted = 1; }
};

// Everything the two boards could differ in after the same time: memory, timers, ports, the
// SPC700's registers, the S-DSP's registers and output count.
void expect_same_board(const Apu *a, const Apu *b) {
  EXPECT_EQ(memcmp(a->ram, b->ram, sizeof a->ram), 0);
  EXPECT_EQ(memcmp(a->timers, b->timers, sizeof a->timers), 0);
  EXPECT_EQ(memcmp(a->output_ports, b->output_ports, 4), 0);
  EXPECT_EQ(memcmp(a->input_ports, b->input_ports, 4), 0);
  EXPECT_EQ(a->cycles_left, b->cycles_left);
  EXPECT_EQ(a->cycle_phase, b->cycle_phase);
  EXPECT_EQ(a->queue_read, b->queue_read);
  EXPECT_EQ(a->spc->pc, b->spc->pc);
  EXPECT_EQ(a->spc->a, b->spc->a);
  EXPECT_EQ(a->spc->x, b->spc->x);
  EXPECT_EQ(a->spc->y, b->spc->y);
  EXPECT_EQ(a->spc->sp, b->spc->sp);
  EXPECT_EQ(spc_get_psw(a->spc), spc_get_psw(b->spc));
  EXPECT_EQ(a->dsp->ring_write, b->dsp->ring_write);
  EXPECT_EQ(memcmp(a->dsp->regs, b->dsp->regs, 128), 0);
}

// The port trace as (sample, kind, port, value).
using PortSight = std::tuple<u64, u8, u8, u8>;
std::vector<PortSight> port_trace() {
  std::vector<ApuPortEvent> ev(4096);
  ev.resize(apu_port_trace_query(0, u32(ev.size()), ev.data(), nullptr, nullptr));
  std::vector<PortSight> out;
  for (const ApuPortEvent &e : ev) out.emplace_back(e.sample, e.kind, e.port, e.value);
  return out;
}

// Runs `other` for `total` cycles in uneven pieces of 1 to `longest` cycles.
void run_in_pieces(Apu *other, u64 total, u64 step, u64 longest) {
  u64 done = 0, piece = 1;
  while (done < total) {
    u64 n = piece < total - done ? piece : total - done;
    apu_run_cycles(other, n);
    done += n;
    piece = piece * step % longest + 1;
  }
}

TEST_F(ApuBoard, IplRomOverlaysTheTopOfRamUntilHidden) {
  EXPECT_EQ(apu_spc_read(apu, 0xFFFE), 0xC0);
  EXPECT_EQ(apu_spc_read(apu, 0xFFFF), 0xFF);
  EXPECT_EQ(apu_spc_read(apu, 0xFFC0), 0xCD);
  apu_spc_write(apu, 0xFFFE, 0x12);  // writes land in RAM underneath
  EXPECT_EQ(apu_spc_read(apu, 0xFFFE), 0xC0);
  apu_spc_write(apu, 0xF1, 0x00);
  EXPECT_EQ(apu_spc_read(apu, 0xFFFE), 0x12);
  EXPECT_EQ(apu_spc_read(apu, 0xFFFF), 0x00);
  apu_spc_write(apu, 0xF1, 0x80);
  EXPECT_EQ(apu_spc_read(apu, 0xFFFF), 0xFF);
}

TEST_F(ApuBoard, IoRegisterReadsAndWrites) {
  apu->input_ports[2] = 0x33;
  apu_spc_write(apu, 0xFA, 0x10);
  apu_spc_write(apu, 0xF8, 0x44);
  EXPECT_EQ(apu_spc_read(apu, 0xF0), 0);
  EXPECT_EQ(apu_spc_read(apu, 0xF1), 0);
  EXPECT_EQ(apu_spc_read(apu, 0xFA), 0);  // targets are write-only
  EXPECT_EQ(apu->timers[0].target, 0x10);
  EXPECT_EQ(apu_spc_read(apu, 0xF8), 0x44);
  EXPECT_EQ(apu_spc_read(apu, 0xF6), 0x33);
  EXPECT_EQ(apu->ram[0xF8], 0x44);  // the byte also lands in RAM

  apu_spc_write(apu, 0xF5, 0x99);
  EXPECT_EQ(apu->output_ports[1], 0x99);
  EXPECT_EQ(apu->input_ports[1], 0);  // the two directions are separate

  // S-DSP through $F2/$F3; addresses of $80 and up are dropped.
  apu_spc_write(apu, 0xF2, 0x0C);
  apu_spc_write(apu, 0xF3, 0x7F);
  EXPECT_EQ(apu->dsp->mvol_l, 0x7F);
  EXPECT_EQ(apu_spc_read(apu, 0xF2), 0x0C);
  EXPECT_EQ(apu_spc_read(apu, 0xF3), 0x7F);
  apu_spc_write(apu, 0xF2, 0x8C);
  apu_spc_write(apu, 0xF3, 0x11);
  EXPECT_EQ(apu->dsp->mvol_l, 0x7F);
  EXPECT_EQ(apu->ram[0xF3], 0x11);
  EXPECT_EQ(apu_spc_read(apu, 0xF3), 0x7F);  // reads mirror $0C

  // $F1 bits 4 and 5 clear the input port pairs.
  apu->input_ports[0] = apu->input_ports[1] = apu->input_ports[2] = apu->input_ports[3] = 9;
  apu_spc_write(apu, 0xF1, 0x90);
  EXPECT_EQ(apu->input_ports[0], 0);
  EXPECT_EQ(apu->input_ports[1], 0);
  EXPECT_EQ(apu->input_ports[2], 9);
  apu_spc_write(apu, 0xF1, 0xA0);
  EXPECT_EQ(apu->input_ports[3], 0);
}

TEST_F(ApuBoard, TimerTargetZeroCountsEvery256StageTicks) {
  halt_spc();
  apu_spc_write(apu, 0xF1, 0x04);  // timer 2, period 16, target 0
  apu_run_cycles(apu, 255 * 16);   // the first stage tick comes at cycle 0
  EXPECT_EQ(apu->timers[2].output, 0);
  apu_run_cycles(apu, 1);
  EXPECT_EQ(apu->timers[2].output, 1);
}

TEST_F(ApuBoard, TimerOutputsCountAndClearOnRead) {
  halt_spc();
  apu_spc_write(apu, 0xFA, 2);
  apu_spc_write(apu, 0xF1, 0x01);
  apu_run_cycles(apu, 128 * 6);  // six stage ticks, target 2
  EXPECT_EQ(apu_spc_read(apu, 0xFD), 3);
  EXPECT_EQ(apu_spc_read(apu, 0xFD), 0);
  // Setting the bit of a timer that is already on leaves it alone.
  apu_run_cycles(apu, 128 * 3);
  EXPECT_EQ(apu->timers[0].stage, 1);
  apu_spc_write(apu, 0xF1, 0x01);
  EXPECT_EQ(apu->timers[0].stage, 1);
  EXPECT_EQ(apu->timers[0].output, 1);
  // Off and on again restarts it.
  apu_spc_write(apu, 0xF1, 0x00);
  apu_spc_write(apu, 0xF1, 0x01);
  EXPECT_EQ(apu->timers[0].stage, 0);
  EXPECT_EQ(apu->timers[0].output, 0);
  // The 4-bit output wraps.
  apu_spc_write(apu, 0xFA, 1);
  apu_run_cycles(apu, 128 * 17);
  EXPECT_EQ(apu->timers[0].output, 1);
}

TEST_F(ApuBoard, SamplesEveryThirtyTwoCyclesFromCycleZero) {
  halt_spc();
  apu_run_cycles(apu, 1);
  EXPECT_EQ(dsp_ring_available(apu->dsp), 1u);
  apu_run_cycles(apu, 31);
  EXPECT_EQ(dsp_ring_available(apu->dsp), 1u);
  apu_run_cycles(apu, 1);
  EXPECT_EQ(dsp_ring_available(apu->dsp), 2u);
  apu_run_cycles(apu, 0);
  EXPECT_EQ(apu->apu_time, 33u);
}

// Running in chunks must leave exactly what the same number of single cycles leaves.
TEST_F(ApuBoard, ChunkedRunMatchesSingleCycles) {
  const std::vector<u8> program = {
      0x8F, 0x02, 0xFA,  // MOV $FA,#2
      0x8F, 0x03, 0xFC,  // MOV $FC,#3
      0x8F, 0x05, 0xF1,  // MOV $F1,#5: timers 0 and 2
      0xE4, 0xFD,        // loop: MOV A,$FD
      0x60, 0x84, 0x10,  // CLRC; ADC A,$10
      0xC4, 0x10,        // MOV $10,A
      0xE4, 0xFF,        // MOV A,$FF
      0x60, 0x84, 0x11,  // CLRC; ADC A,$11
      0xC4, 0x11,        // MOV $11,A
      0xAB, 0x12,        // INC $12
      0xE4, 0xF4,        // MOV A,$F4
      0xC4, 0xF5,        // MOV $F5,A
      0x8F, 0x2C, 0xF2,  // MOV $F2,#$2C (EVOLL)
      0xC4, 0xF3,        // MOV $F3,A
      0x2F, 0xE5,        // BRA loop
  };
  Apu *other = apu_new();
  ASSERT_NE(other, nullptr);
  Apu *boards[2] = {apu, other};
  for (Apu *b : boards) {
    apu_reset(b);
    memcpy(b->ram + 0x200, program.data(), program.size());
    b->spc->pc = 0x200;
    b->cycles_left = 0;
    for (u32 k = 0; k < 40; k++) ASSERT_TRUE(apu_queue_port_write(b, u8(k & 3), u8(k * 7), 1000 + k * 613));
  }
  const u64 total = 40000;
  for (u64 k = 0; k < total; k++) apu_cycle(apu);
  run_in_pieces(other, total, 5, 997);
  expect_same_board(apu, other);
  EXPECT_GT(apu->ram[0x12], 0);
  apu_free(other);
}

// Loops that only wait on one byte are run on in whole turns; the result must be what cycle
// by cycle gives, however the runs are cut and wherever a port write lands in a turn.
struct WaitLoop {
  const char *name;
  std::vector<u8> setup;  // run once before the loop
  std::vector<u8> test;   // the read-only test of the wait
  u8 wait_first, wait_second;  // the branches that keep each of the two waits going
  bool exits;             // the waits end several times (the log on the stack grows)
};

const WaitLoop kWaitLoops[] = {
    {"CMP d,#i on port 0", {}, {0x78, 0xCC, 0xF4}, 0xD0, 0xF0, true},
    {"MOV A,d on port 1", {}, {0xE4, 0xF5}, 0xF0, 0xD0, true},
    {"CMP X,d on port 2", {0xCD, 0xCC}, {0x3E, 0xF6}, 0xD0, 0xF0, true},
    {"CMP Y,d on port 3", {0x8D, 0xCC}, {0x7E, 0xF7}, 0xD0, 0xF0, true},
    {"MOV X,d on port 0", {}, {0xF8, 0xF4}, 0xF0, 0xD0, true},
    {"MOV Y,d on port 1, sign", {}, {0xEB, 0xF5}, 0x10, 0x30, true},
    {"CMP A,d on port 2, carry", {0xE8, 0x80}, {0x64, 0xF6}, 0xB0, 0x90, true},
    {"a RAM byte in page 1", {0x40}, {0x78, 0xCC, 0xF4}, 0xD0, 0xF0, false},
    {"timer 0's output", {}, {0xE4, 0xFD}, 0xF0, 0xD0, true},
    // The echo buffer ($0000-$07FF) zeroes the byte under test, then the code of the waits.
    {"a RAM byte and code the echo overwrites",
     {0x8F, 0x6D, 0xF2, 0x8F, 0x00, 0xF3,   // ESA $00
      0x8F, 0x7D, 0xF2, 0x8F, 0x01, 0xF3,   // EDL 1
      0x8F, 0x6C, 0xF2, 0x8F, 0x00, 0xF3,   // FLG 0: echo writes on
      0x40},                                 // SETP
     {0x78, 0x11, 0xF4}, 0xF0, 0xD0, false},
};

TEST_F(ApuBoard, WaitLoopsMatchSingleCycles) {
  for (const WaitLoop &w : kWaitLoops) {
    SCOPED_TRACE(w.name);
    std::vector<u8> code = {
        0x8F, 0x01, 0xFC,  // MOV $FC,#1: timer 2 counts every 16 cycles
        0x8F, 0x40, 0xFA,  // MOV $FA,#$40: timer 0 every 8192
        0x8F, 0x05, 0xF1,  // MOV $F1,#5
    };
    code.insert(code.end(), w.setup.begin(), w.setup.end());
    const size_t top = code.size();
    for (u8 branch : {w.wait_first, w.wait_second}) {
      code.insert(code.end(), w.test.begin(), w.test.end());
      code.push_back(branch);
      code.push_back(u8(-int(w.test.size() + 2)));
      code.insert(code.end(), {0xE5, 0xFF, 0x00, 0x2D});  // MOV A,!$00FF; PUSH A: when it ended
    }
    code.push_back(0x2F);  // BRA top
    code.push_back(u8(int(top) - int(code.size() + 1)));

    // Long pieces, the few cycles at a time of eager flushes, and the whole slices' worth a
    // settled debt brings at once.
    const struct { u64 step, longest; } pieces[] = {{7, 3001}, {5, 13}, {11, 40009}};
    constexpr int kPieces = sizeof pieces / sizeof pieces[0];
    Apu *others[kPieces] = {apu_new(), apu_new(), apu_new()};
    for (Apu *o : others) ASSERT_NE(o, nullptr);
    for (Apu *b : {apu, others[0], others[1], others[2]}) {
      apu_reset(b);
      memcpy(b->ram + 0x200, code.data(), code.size());
      b->spc->pc = 0x200;
      b->spc->sp = 0xEF;
      b->cycles_left = 0;
      b->ram[0x1F4] = 0x11;
      const u8 values[] = {0xCC, 0x00, 0x81, 0x7F, 0xCC, 0x13, 0x00};
      u64 at = 300;
      for (u32 k = 0; k < 60; k++) {
        ASSERT_TRUE(apu_queue_port_write(b, u8(k & 3), values[k % 7], at));
        at += 1 + (k * k * 53) % 2900;
      }
    }
    const u64 total = 120000;
    audio_stats_reset_for_tests();
    for (u64 k = 0; k < total; k++) apu_cycle(apu);
    const std::vector<PortSight> seen = port_trace();
    EXPECT_GT(seen.size(), 10u);
    for (int p = 0; p < kPieces; p++) {
      SCOPED_TRACE(p);
      audio_stats_reset_for_tests();
      run_in_pieces(others[p], total, pieces[p].step, pieces[p].longest);
      expect_same_board(apu, others[p]);
      EXPECT_TRUE(port_trace() == seen);  // the SPC700 saw each delivery at the same sample
      apu_free(others[p]);
    }
    EXPECT_EQ(apu->spc->sp <= 0xEF - 4, w.exits) << "sp " << int(apu->spc->sp);
  }
}

TEST_F(ApuBoard, QueuedWriteAtTheCurrentTimeArrivesOnTheNextCycle) {
  halt_spc();
  apu_run_cycles(apu, 50);
  ASSERT_TRUE(apu_queue_port_write(apu, 2, 0x77, 9000));  // establishes the mapping at apu_time
  EXPECT_EQ(apu->queue[0].stamp, 50u);
  EXPECT_EQ(apu->input_ports[2], 0);
  EXPECT_TRUE(apu_run_to_guest_time(apu, 9000, 100));
  EXPECT_EQ(apu->apu_time, 51u);
  EXPECT_EQ(apu->input_ports[2], 0x77);
  // Later guest time maps linearly.
  ASSERT_TRUE(apu_queue_port_write(apu, 0, 1, 9100));
  EXPECT_EQ(apu->queue[1].stamp, 150u);
  EXPECT_TRUE(apu_run_to_guest_time(apu, 9200, 1000));
  EXPECT_EQ(apu->apu_time, 250u);
  EXPECT_EQ(apu->input_ports[0], 1);
}

TEST_F(ApuBoard, WritesMadeAtEarlierGuestTimesStayInOrder) {
  halt_spc();
  ASSERT_TRUE(apu_queue_port_write(apu, 0, 1, 5000));
  ASSERT_TRUE(apu_queue_port_write(apu, 0, 2, 5400));
  ASSERT_TRUE(apu_queue_port_write(apu, 0, 3, 100));  // time ran backwards (a state load)
  EXPECT_EQ(apu->queue[2].stamp, apu->queue[1].stamp);
  apu_run_cycles(apu, 399);
  EXPECT_EQ(apu->input_ports[0], 1);
  apu_run_cycles(apu, 2);
  EXPECT_EQ(apu->input_ports[0], 3);
  ApuPortEvent ev[8];
  u32 n = apu_port_trace_query(0, 8, ev, nullptr, nullptr);
  ASSERT_EQ(n, 3u);
  EXPECT_EQ(ev[0].value, 1);
  EXPECT_EQ(ev[1].value, 2);
  EXPECT_EQ(ev[2].value, 3);
}

TEST_F(ApuBoard, FullQueueRefusesUntilTheOldestIsDelivered) {
  halt_spc();
  for (u32 k = 0; k < kApuQueueSize; k++) ASSERT_TRUE(apu_queue_port_write(apu, 1, u8(k), 10 + k));
  ApuPortQueueSnapshot before;
  apu_port_queue_snapshot(apu, &before);
  EXPECT_FALSE(apu_queue_port_write(apu, 1, 0xEE, 5000));
  EXPECT_EQ(apu->queue_write, before.queue_write);
  EXPECT_EQ(apu->last_guest, before.last_guest);
  apu_cycle(apu);  // the oldest is due at apu_time 0
  EXPECT_EQ(apu->queue_read, 1u);
  EXPECT_TRUE(apu_queue_port_write(apu, 1, 0xEE, 5000));
}

TEST_F(ApuBoard, RunToGuestTimeBeforeAnyWriteRunsNothing) {
  EXPECT_TRUE(apu_run_to_guest_time(apu, 123456, 17088));
  EXPECT_EQ(apu->apu_time, 0u);
}

TEST_F(ApuBoard, RunToGuestTimeStopsAtItsBudget) {
  halt_spc();
  ASSERT_TRUE(apu_queue_port_write(apu, 0, 1, 0));
  EXPECT_FALSE(apu_run_to_guest_time(apu, 1000, 300));
  EXPECT_EQ(apu->apu_time, 300u);
  EXPECT_TRUE(apu_run_to_guest_time(apu, 1000, 1000));
  EXPECT_EQ(apu->apu_time, 1000u);
}

TEST_F(ApuBoard, PortQueueSnapshotRoundTrip) {
  ASSERT_TRUE(apu_queue_port_write(apu, 3, 0x42, 777));
  ApuPortQueueSnapshot snap;
  apu_port_queue_snapshot(apu, &snap);
  apu_reset(apu);
  EXPECT_EQ(apu->queue_write, 0u);
  apu_port_queue_restore(apu, &snap);
  EXPECT_EQ(apu->queue_write, 1u);
  EXPECT_EQ(apu->queue[0].value, 0x42);
  EXPECT_EQ(apu->last_guest, 777u);
  EXPECT_EQ(apu->mapped, 1);
  apu_port_queue_snapshot(nullptr, &snap);  // null pointers do nothing
  apu_port_queue_restore(apu, nullptr);
}

int g_hook_calls;
int hook_replace(u16 address, u8 *byte) {
  g_hook_calls++;
  if (address == 0x2141) {
    *byte = 0x5A;
    return 1;
  }
  return 0;
}
int hook_never_reached(u16, u8 *byte) {
  *byte = 0;
  return 0;
}

TEST_F(ApuBoard, PortReadFilterWalksHooksInOrder) {
  EXPECT_EQ(apu_port_read_filter(0x2141, 0x11), 0x11);
  g_apu_port_read_hooks[0] = hook_replace;
  g_apu_port_read_hooks[1] = hook_never_reached;
  g_apu_port_read_hook_count = 2;
  g_hook_calls = 0;
  EXPECT_EQ(apu_port_read_filter(0x2141, 0x11), 0x5A);
  EXPECT_EQ(g_hook_calls, 1);
  EXPECT_EQ(apu_port_read_filter(0x2140, 0x11), 0x00);  // the first passes, the second replaces
  g_apu_port_read_hooks[0] = g_apu_port_read_hooks[1] = nullptr;
  g_apu_port_read_hook_count = 0;
}

// The 65816's side of the boot ROM's upload protocol, driven through the CPU-side port API as
// the bus would: each access counts 256 access ticks and moves the CPU clock on.
struct Uploader {
  bool guest_clock;
  u8 read(int port) {
    step();
    return apu_cpu_read_port(u16(0x2140 + port));
  }
  void write(int port, u8 v) {
    step();
    apu_cpu_write_port(u16(0x2140 + port), v);
  }
  bool wait(int port, u8 v) {
    for (int k = 0; k < 200000; k++)
      if (read(port) == v) return true;
    return false;
  }
  void step() {
    g_apu_port_access_ticks += 256;
    if (guest_clock) g_cpu.master_cycles += 64;
  }
  bool upload(u16 dest, const std::vector<u8> &bytes, u16 entry) {
    if (!wait(0, 0xAA) || !wait(1, 0xBB)) return false;
    write(1, 1);
    write(2, u8(dest));
    write(3, u8(dest >> 8));
    write(0, 0xCC);
    if (!wait(0, 0xCC)) return false;
    for (size_t i = 0; i < bytes.size(); i++) {
      write(1, bytes[i]);
      write(0, u8(i));
      if (!wait(0, u8(i))) return false;
    }
    u8 kick = u8(bytes.size() + 1);
    if (kick == 0) kick = 1;
    write(1, 0);
    write(2, u8(entry));
    write(3, u8(entry >> 8));
    write(0, kick);
    return wait(0, kick);
  }
};

struct IplUpload : ApuTest, ::testing::WithParamInterface<bool> {};

TEST_P(IplUpload, ProgramRunsAndAnswersOnThePorts) {
  const bool guest_clock = GetParam();
  apu_sync_attach(apu, &budget);
  if (guest_clock) {
    g_apu_clock_continuous = 1;
    g_apu_clock_armed = 1;
  }
  Uploader cpu{guest_clock};
  if (guest_clock) cpu.write(0, 0);  // the first write sets up the queue's time mapping
  const std::vector<u8> program = {
      0x8F, 0x5A, 0xF7,  // MOV $F7,#$5A: ready
      0xE4, 0xF4,        // loop: MOV A,$F4
      0xBC,              // INC A
      0xC4, 0xF5,        // MOV $F5,A
      0x2F, 0xF9,        // BRA loop
  };
  ASSERT_TRUE(cpu.upload(0x0300, program, 0x0300));
  EXPECT_EQ(memcmp(apu->ram + 0x300, program.data(), program.size()), 0);
  ASSERT_TRUE(cpu.wait(3, 0x5A));
  cpu.write(0, 0x41);
  EXPECT_TRUE(cpu.wait(1, 0x42));
  cpu.write(0, 0xFF);
  EXPECT_TRUE(cpu.wait(1, 0x00));
  // Zero page was cleared by the boot ROM, and the page pointer it used is the destination.
  EXPECT_EQ(apu->ram[0x00], 0x00);
  EXPECT_EQ(apu->ram[0x01], 0x03);
}

INSTANTIATE_TEST_SUITE_P(Modes, IplUpload, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &i) { return i.param ? "GuestClock" : "Touch"; });

}  // namespace
