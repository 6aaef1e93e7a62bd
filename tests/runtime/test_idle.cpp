// The idle-loop detector's decisions: the step at which a loop of each length ends its slice,
// loops that never end (too long, writing, polling a volatile address), and a check of the
// detector against a plain model of its rule (a 64-slot ring scanned lowest slot first) over
// random state sequences that repeat, break off and restart their step counts; on a machine, the
// fast path through the title's wait loop, the vertical-blank fast-forward and the poll gate.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <random>
#include <vector>

#include "platform/platform.h"
#include "runtime/base/cpu65.h"
#include "runtime/bridge_bus.h"
#include "runtime/idle.h"
#include "support/bridge_machine.h"
#include "support/rom_image.h"

namespace {

// A state of the guest: the registers that the detector compares, and the two counts.
struct GuestState {
  Cpu65 core{};
  u32 pc = 0;
  u64 writes = 0, vreads = 0;
};

GuestState loop_state(int k) {
  GuestState g;
  g.core.pb = 0x80;
  g.core.pc = u16(0x8000 + 2 * k);
  g.pc = 0x800000u | g.core.pc;
  g.core.a = 0x1234;
  g.core.sp = 0x01FF;
  g.core.mf = g.core.xf = 1;
  return g;
}

bool check(IdleHistory *h, const GuestState &g, i32 step) {
  g_ibr_write_count = g.writes;
  g_ibr_volatile_reads = g.vreads;
  return idle_check(h, &g.core, step);
}

// Runs a loop of `length` distinct states; returns the step that ended it, or -1.
int run_loop(int length, int max_steps, int writes_every = 0, int vreads_every = 0) {
  IdleHistory h;
  idle_history_clear(&h);
  u64 writes = 0, vreads = 0;
  for (int step = 0; step < max_steps; step++) {
    GuestState g = loop_state(step % length);
    if (writes_every && step % writes_every == 0) writes++;
    if (vreads_every && step % vreads_every == 0) vreads++;
    g.writes = writes;
    g.vreads = vreads;
    if (check(&h, g, step)) return step;
  }
  return -1;
}

TEST(IdleDetector, LoopsEndAtTheStepTheirLengthGives) {
  ibr_bus_reset_for_tests();
  const struct {
    int length;
    int ends_at;
  } cases[] = {{1, 65}, {2, 66}, {3, 67}, {16, 80}, {32, 96}, {63, 127}, {64, 129}, {65, -1}, {100, -1}};
  for (const auto &c : cases) EXPECT_EQ(run_loop(c.length, 4000), c.ends_at) << "loop of " << c.length;
}

TEST(IdleDetector, WritesAndVolatileReadsKeepALoopRunning) {
  ibr_bus_reset_for_tests();
  EXPECT_EQ(run_loop(1, 4000, 1, 0), -1);   // a write every pass
  EXPECT_EQ(run_loop(2, 4000, 0, 2), -1);   // a volatile read every pass
  EXPECT_EQ(run_loop(4, 4000, 0, 4), -1);
  // A write only every 100 passes of a 1-step loop: the loop still repeats 65 times between.
  EXPECT_EQ(run_loop(1, 4000, 100, 0), 65);
}

// The rule in its plainest form, kept here to check the detector against.
struct ModelRecord {
  GuestState g;
  i32 step;
  u32 repeats;
  bool used;
};
bool same(const GuestState &a, const GuestState &b) {
  const Cpu65 &x = a.core, &y = b.core;
  return a.pc == b.pc && x.a == y.a && x.x == y.x && x.y == y.y && x.sp == y.sp && x.dp == y.dp && x.db == y.db &&
         x.pb == y.pb && x.c == y.c && x.z == y.z && x.v == y.v && x.n == y.n && x.i == y.i && x.d == y.d &&
         x.mf == y.mf && x.xf == y.xf && x.e == y.e && a.writes == b.writes && a.vreads == b.vreads;
}
struct Model {
  ModelRecord slots[64] = {};
  bool check(const GuestState &g, i32 step) {
    u32 repeats = 0;
    bool stop = false;
    for (const ModelRecord &r : slots) {
      if (!r.used || r.step == 0 || step - r.step > 256 || !same(r.g, g)) continue;
      repeats = r.repeats + 1;
      stop = repeats >= 2;
      break;
    }
    slots[u32(step) % 64] = ModelRecord{g, step, repeats, true};
    return stop;
  }
};

TEST(IdleDetector, AgreesWithThePlainRuleOnRandomRuns) {
  ibr_bus_reset_for_tests();
  std::mt19937 rng(12345);
  for (int run = 0; run < 400; run++) {
    IdleHistory h;
    idle_history_clear(&h);
    Model model;
    // A few distinct states, so that repeats are common; each run picks how often the counts move
    // and how often the step counter restarts (progress) or skips (the wait-loop fast path).
    const int alphabet = 1 + int(rng() % 6);
    const int period = 1 + int(rng() % 70);
    const u32 count_odds = rng() % 4 == 0 ? 0 : 1 + rng() % 200;
    const u32 restart_odds = rng() % 3 == 0 ? 0 : 1 + rng() % 300;
    u64 writes = 0, vreads = 0;
    i32 step = 0;
    for (int n = 0; n < 1500; n++) {
      const int k = rng() % 8 == 0 ? int(rng() % u32(alphabet)) : (n % period) % alphabet;
      GuestState g = loop_state(k);
      g.core.x = u16(k * 7);
      g.core.c = u8(k & 1);
      if (count_odds && rng() % count_odds == 0) (rng() & 1 ? writes : vreads)++;
      g.writes = writes;
      g.vreads = vreads;
      const bool want = model.check(g, step);
      ASSERT_EQ(check(&h, g, step), want) << "run " << run << " call " << n << " step " << step;
      if (want) break;
      if (restart_odds && rng() % restart_odds == 0) step = 0;
      else step += rng() % 50 == 0 ? 2 : 1;
    }
  }
}

// The detector's key as word loads against the key packed field by field, on cores with every
// field random (the byte after E too, which is not part of the state).
TEST(IdleDetector, WordKeyIsTheFieldKey) {
  std::mt19937 rng(4321);
  for (int n = 0; n < 2000; n++) {
    Cpu65 c{};
    u8 *bytes = reinterpret_cast<u8 *>(&c);
    for (size_t k = offsetof(Cpu65, a); k < offsetof(Cpu65, operands); k++) bytes[k] = u8(rng());
    u64 words[3], fields[3];
    idle_state_key(&c, words);
    idle_state_key_fields(&c, fields);
    ASSERT_EQ(words[0], fields[0]) << n;
    ASSERT_EQ(words[1], fields[1]) << n;
    ASSERT_EQ(words[2], fields[2]) << n;
  }
}

// A HiROM image with the title's wait loop in bank $C0 (LDA $D9; BEQ $84B2) and a WAI after
// it; `signature` false makes the loop poll $DA instead, as another revision's code would.
std::vector<u8> wait_loop_rom(bool signature) {
  RomSpec spec;
  spec.size = 0x10000;
  spec.header_at = 0xFFC0;
  spec.map_mode = 0x21;
  std::vector<u8> img = make_rom_image(spec);
  const u8 loop[] = {0xA5, u8(signature ? 0xD9 : 0xDA), 0xF0, 0xFC, 0xCB};
  memcpy(img.data() + 0x84B2, loop, sizeof loop);
  return img;
}

struct WaitLoopCase {
  const char *name;
  const char *no_d9ff;  // DROVANE_NO_D9FF, or null
  bool signature;
  u8 flag;              // the byte at $D9 (or $DA)
  u16 entry;            // $84B2 or $84B4 (with Z clear)
  bool fast;            // the loop is run without interpreting it
};

// One scheduled slice from the loop with the V-IRQ at line 216. Fast, with the flag zero: the
// slice ends as soon as the IRQ rises, no instruction interpreted, the clock moved by whole passes
// of 36 master cycles (plus the load's 18 when it stops at the branch). With the flag set, the
// loop is left at once and only the WAI after it is interpreted.
TEST(WaitLoopFastPath, RunsTheLoopWithoutInterpretingIt) {
  const WaitLoopCase cases[] = {
      {"fast, waits for the IRQ", nullptr, true, 0, 0x84B2, true},
      {"DROVANE_NO_D9FF=0 leaves it on", "0", true, 0, 0x84B2, true},
      {"DROVANE_NO_D9FF=1 turns it off", "1", true, 0, 0x84B2, false},
      {"another revision's loop", nullptr, false, 0, 0x84B2, false},
      {"flag set: one load, one branch", nullptr, true, 1, 0x84B2, true},
      {"entered at the branch with Z clear", nullptr, true, 1, 0x84B4, true},
  };
  for (const WaitLoopCase &c : cases) {
    SCOPED_TRACE(c.name);
    plat_setenv("DROVANE_NO_D9FF", c.no_d9ff ? c.no_d9ff : "");
    BridgeMachine m(wait_loop_rom(c.signature));
    ASSERT_NE(m.snes(), nullptr);
    bus_write8(&g_cpu, 0, 0x4209, 216);
    bus_write8(&g_cpu, 0, 0x420A, 0);
    bus_write8(&g_cpu, 0, 0x4200, 0x20);  // V-IRQ on
    g_cpu.e = 0;
    g_cpu.m = g_cpu.xf = 1;
    g_cpu.i = 0;
    g_cpu.dec = 0;
    g_cpu.d = 0;
    g_cpu.db = 0;
    g_cpu.z = 0;
    g_ram[c.signature ? 0xD9 : 0xDA] = c.flag;
    const u64 master0 = g_cpu.master_cycles, cycles0 = g_cpu.cpu_cycles, steps0 = g_ibr_steps;
    ibr_set_deadline(master0 + 357368);
    ibr_run_scheduled(&g_cpu, 0xC00000u | c.entry);
    ibr_set_deadline(0);
    ASSERT_GT(g_ibr_resume_count, 0u);
    const ResumeEvent &last = g_ibr_resume_ring[(g_ibr_resume_count - 1) % kResumeRingSize];
    const u64 elapsed = g_cpu.master_cycles - master0, interpreted = g_ibr_steps - steps0;
    if (c.flag) {
      // Left the loop at $84B6; only the WAI ran in the interpreter (3 cycles).
      EXPECT_EQ(last.reason, kResumeWai);
      EXPECT_EQ(last.to, 0xC084B7u);
      EXPECT_EQ(interpreted, 1u);
      EXPECT_EQ(g_cpu.cpu_cycles - cycles0, (c.entry == 0x84B2 ? 3u + 2u : 2u) + 3u);
      continue;
    }
    EXPECT_EQ(m.snes()->irq_flag, 1);
    EXPECT_EQ(m.snes()->vpos, 216);
    if (c.fast) {
      EXPECT_EQ(last.reason, kResumeD9Irq);
      EXPECT_EQ(interpreted, 0u);
      ASSERT_TRUE(last.to == 0xC084B2u || last.to == 0xC084B4u) << std::hex << last.to;
      EXPECT_EQ(elapsed % 36, last.to == 0xC084B4u ? 18u : 0u);
      EXPECT_EQ(g_cpu.cpu_cycles - cycles0, elapsed / 6);
    } else {
      EXPECT_EQ(last.reason, kResumeIrqPending);
      EXPECT_GT(interpreted, 1000u);
    }
  }
  plat_setenv("DROVANE_NO_D9FF", "");
  env_switches_reset_for_tests();
}

// HVBJOY waits at two of the title's listed PCs in bank $C0: LDA $4212; BPL back (until vertical
// blank), LDA $4212; BMI back (until it ends), then WAI.
std::vector<u8> vblank_wait_rom() {
  RomSpec spec;
  spec.size = 0x10000;
  spec.header_at = 0xFFC0;
  spec.map_mode = 0x21;
  std::vector<u8> img = make_rom_image(spec);
  const u8 code[] = {0xAD, 0x12, 0x42, 0x10, 0xFB, 0xAD, 0x12, 0x42, 0x30, 0xFB, 0xCB};
  memcpy(img.data() + 0x849E, code, sizeof code);
  return img;
}

struct VffCase {
  const char *name;
  const char *no_vff;  // DROVANE_NO_VBLANK_FF, or null
  bool deadline;
  u32 frame;           // g_frame_counter
  u16 vtime;           // a V-IRQ line, or 0 for none
  bool fast;
};

// A slice without a deadline from line 10: the fast-forward skips both waits by whole passes,
// so only a few passes of each loop are interpreted, and the program still leaves each wait on
// the line it would have (vertical blank, then line 0 of the next frame), or stops for a V-IRQ
// at its line. With the switch, a deadline, or in the first ten frames every pass is interpreted.
TEST(VblankFastForward, SkipsHvbjoyWaitsByWholePasses) {
  const VffCase cases[] = {
      {"both waits", nullptr, false, 11, 0, true},
      {"a V-IRQ before vertical blank", nullptr, false, 11, 100, true},
      {"DROVANE_NO_VBLANK_FF=1", "1", false, 11, 0, false},
      {"DROVANE_NO_VBLANK_FF=0 leaves it on", "0", false, 11, 0, true},
      {"a slice with a deadline", nullptr, true, 11, 0, false},
      {"the 10th frame", nullptr, false, 10, 0, false},
  };
  for (const VffCase &c : cases) {
    SCOPED_TRACE(c.name);
    plat_setenv("DROVANE_NO_VBLANK_FF", c.no_vff ? c.no_vff : "");
    plat_setenv("DROVANE_VFF_LOG", "1");
    BridgeMachine m(vblank_wait_rom());
    ASSERT_NE(m.snes(), nullptr);
    g_frame_counter = c.frame;
    if (c.vtime) {
      bus_write8(&g_cpu, 0, 0x4209, u8(c.vtime));
      bus_write8(&g_cpu, 0, 0x420A, 0);
      bus_write8(&g_cpu, 0, 0x4200, 0x20);
    }
    g_cpu.e = 0;
    g_cpu.m = g_cpu.xf = 1;
    g_cpu.i = 0;
    g_cpu.db = 0;
    g_cpu.master_cycles = 10 * 1364 + 100;
    snes_catchup(m.snes(), g_cpu.master_cycles);
    ASSERT_EQ(m.snes()->vpos, 10);
    const u64 steps0 = g_ibr_steps;
    testing::internal::CaptureStderr();
    ibr_set_deadline(c.deadline ? g_cpu.master_cycles + 2 * 357368 : 0);
    ibr_run_scheduled(&g_cpu, 0xC0849E);
    ibr_set_deadline(0);
    const std::string err = testing::internal::GetCapturedStderr();
    const ResumeEvent &last = g_ibr_resume_ring[(g_ibr_resume_count - 1) % kResumeRingSize];
    const u64 interpreted = g_ibr_steps - steps0;
    size_t fires = 0;
    for (size_t at = err.find("[VFF] fire"); at != std::string::npos; at = err.find("[VFF] fire", at + 1)) fires++;
    if (c.vtime) {
      EXPECT_EQ(last.reason, kResumeIrqPending);
      EXPECT_EQ(m.snes()->vpos, c.vtime);
      EXPECT_LT(g_cpu.master_cycles - u64(c.vtime) * 1364, 2u * 42u);
    } else {
      // Out of the second wait on line 0 of the next frame: the WAI after it ends the slice.
      EXPECT_EQ(last.reason, kResumeWai);
      EXPECT_EQ(last.to, 0xC084A9u);
      EXPECT_EQ(g_cpu.master_cycles / 357368, 1u);
      EXPECT_LT(g_cpu.master_cycles % 357368, 1364u);
    }
    if (c.fast) {
      EXPECT_EQ(fires, c.vtime ? 1u : 2u) << err;
      EXPECT_NE(err.find("[VFF] entry f=11 pc=C0849E"), std::string::npos) << err;
      EXPECT_LT(interpreted, 40u);
    } else {
      EXPECT_EQ(fires, 0u);
      EXPECT_GT(interpreted, 2000u);
    }
  }
  plat_setenv("DROVANE_NO_VBLANK_FF", "");
  plat_setenv("DROVANE_VFF_LOG", "");
  env_switches_reset_for_tests();
}

enum GateFrame { kGateBounce, kGateNested, kGateScheduled };
struct PollGateCase {
  const char *name;
  std::vector<u8> code;  // placed at $00:1000
  GateFrame frame;
  bool gate_off;         // DROVANE_NO_POLLGATE=1
  i32 result;
  int reason;            // of the last resume event, -1 for none written
};

// Loops in low work RAM run in a bounce-owner frame (its own PC and flag far away), a plain frame
// nested in one, or a scheduled slice (where the fetches from low work RAM, being volatile reads,
// also keep the idle detector off).
TEST(PollGate, EndsFramesThatPollWhatCannotChange) {
  const std::vector<u8> ram_poll = {0xAF, 0x00, 0x03, 0x7E, 0xF0, 0xFA};  // LDA $7E0300; BEQ back
  const std::vector<u8> io_poll = {0xAD, 0x12, 0x42, 0x29, 0x00, 0xF0, 0xF9};  // LDA $4212; AND #0; BEQ back
  const std::vector<u8> pad_wait = {0xAD, 0x18, 0x42, 0xD0, 0x05, 0xAD, 0x19, 0x42, 0xF0, 0xF6};
  const PollGateCase cases[] = {
      {"a RAM poll in a bounce owner", ram_poll, kGateBounce, false, 1, kResumeStablePoll},
      {"a pad wait in a bounce owner", pad_wait, kGateBounce, false, 1, kResumeJoypadWait},
      {"an I/O poll runs to the step cap", io_poll, kGateBounce, false, 0, -1},
      {"DROVANE_NO_POLLGATE=1", ram_poll, kGateBounce, true, 0, -1},
      {"a RAM poll nested in a bounce owner", ram_poll, kGateNested, false, 1, kResumeStablePoll},
      {"a scheduled slice has no poll gate", ram_poll, kGateScheduled, false, 0, -1},
  };
  for (const PollGateCase &c : cases) {
    SCOPED_TRACE(c.name);
    plat_setenv("DROVANE_NO_POLLGATE", c.gate_off ? "1" : "");
    plat_setenv("DROVANE_INTERP_STEP_CAP", "2000");
    BridgeMachine m(make_rom_image(RomSpec{}));
    ASSERT_NE(m.snes(), nullptr);
    memcpy(g_ram + 0x1000, c.code.data(), c.code.size());
    g_ram[0x300] = 0;
    g_cpu.e = 0;
    g_cpu.m = g_cpu.xf = 1;
    g_cpu.db = 0;
    const u64 events0 = g_ibr_resume_count;
    i32 r;
    if (c.frame == kGateNested) {
      // As inside a bounce owner's compiled call: one owner frame open around this one.
      g_ibr_state.sched_depth = 1;
      g_ibr_state.owner_depth = 1;
      g_ibr_state.bounce_pc = 0x00ABCD;
      r = ibr_enter(&g_cpu, 0x001000, g_cpu.s, nullptr, nullptr, kIbrModePlain, 0, 0, 0, nullptr, 0, 0);
    } else if (c.frame == kGateBounce) {
      r = ibr_enter(&g_cpu, 0x001000, g_cpu.s, nullptr, nullptr, 0x00ABCD, 0x0320, 0x55, 0, nullptr, 0, 0);
    } else {
      ibr_set_deadline(g_cpu.master_cycles + 357368);
      r = ibr_run_scheduled(&g_cpu, 0x001000);
      ibr_set_deadline(0);
    }
    EXPECT_EQ(r, c.result);
    const ResumeEvent &last = g_ibr_resume_ring[(g_ibr_resume_count - 1) % kResumeRingSize];
    if (c.reason < 0) {
      // The step cap of an owner frame records its stop; nothing else was written.
      EXPECT_EQ(g_ibr_resume_count - events0, 1u);
      EXPECT_EQ(last.reason, kResumeStepCap);
      continue;
    }
    ASSERT_EQ(g_ibr_resume_count - events0, 1u);
    EXPECT_EQ(last.reason, c.reason);
    EXPECT_EQ(last.to, 0x001000u);  // the loop's head
    if (c.frame == kGateNested) {
      // Handed to the owner as a yield at the head, not a deadline yield.
      EXPECT_EQ(last.op, kResumeOpUnwindArm);
      EXPECT_EQ(g_ibr_state.yield_armed, 1);
      EXPECT_EQ(g_ibr_state.yield_pc, 0x001000u);
      EXPECT_EQ(g_ibr_state.yield_owner_depth, 1);
      EXPECT_EQ(g_ibr_state.yield_deadline, 0);
      EXPECT_EQ(g_ibr_state.resume_pc, 0u);
    } else {
      EXPECT_EQ(last.op, kResumeOpSet);
      EXPECT_EQ(g_ibr_state.resume_pc, 0x001000u);
    }
  }
  plat_setenv("DROVANE_NO_POLLGATE", "");
  plat_setenv("DROVANE_INTERP_STEP_CAP", "");
  env_switches_reset_for_tests();
}

}  // namespace
