// The idle-loop detector's decisions: the step at which a loop of each length ends its slice,
// loops that never end (too long, writing, polling a volatile address), and a check of the
// detector against a plain model of its rule (a 64-slot ring scanned lowest slot first) over
// random state sequences that repeat, break off and restart their step counts; and the fast
// path through the title's wait loop on a machine.
#include <gtest/gtest.h>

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

}  // namespace
