// The idle-loop detector's decisions: the step at which a loop of each length ends its slice,
// loops that never end (too long, writing, polling a volatile address), and a check of the
// detector against a plain model of its rule (a 64-slot ring scanned lowest slot first) over
// random state sequences that repeat, break off and restart their step counts.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "runtime/base/cpu65.h"
#include "runtime/bridge_bus.h"
#include "runtime/idle.h"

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

}  // namespace
