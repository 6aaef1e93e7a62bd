// Random code in both modes: the core never leaves its callbacks' 24-bit address space, keeps
// its register invariants, always returns a sane cycle count, never hangs, and gives the same
// accesses with and without the 16-bit fast paths, step by step.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <random>

#include "runtime/base/cpu65.h"
#include "support/flat_bus.h"

namespace {

constexpr int kSteps = 40000;

void randomise(FlatBus *bus, u64 seed) {
  u64 x = seed * 0x9E3779B97F4A7C15ull | 1;
  for (size_t at = 0; at < bus->mem.size(); at += 8) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    for (int k = 0; k < 8; k++) bus->mem[at + k] = u8(x >> (8 * k));
  }
}

void force_emulation(Cpu65 *c) {
  c->e = 1;
  c->mf = c->xf = 1;
  c->x &= 0xFF;
  c->y &= 0xFF;
  c->sp = u16(0x0100 | (c->sp & 0xFF));
}

std::string state_of(const Cpu65 &c) {
  char s[128];
  snprintf(s, sizeof s, "a=%04X x=%04X y=%04X s=%04X d=%04X %02X:%04X db=%02X p=%02X e=%d w=%d s=%d", c.a, c.x, c.y,
           c.sp, c.dp, c.pb, c.pc, c.db, cpu65_pack_p(&c), c.e, c.waiting, c.stopped);
  return s;
}

void fuzz(u32 seed, bool emulation) {
  SCOPED_TRACE("seed " + std::to_string(seed) + (emulation ? " emulation" : " native"));
  std::mt19937 rng(seed);
  static FlatBus *plain = new FlatBus, *fast = new FlatBus;
  flat_bus_init(plain);
  randomise(plain, seed);
  fast->mem = plain->mem;
  fast->log.clear();
  fast->bad_addresses = 0;
  Cpu65 a{}, b{};
  flat_bus_attach(plain, &a, FastPath::kNone);
  flat_bus_attach(fast, &b, FastPath::kAccept);
  a.brk_warning = 0;
  a.a = u16(rng()), a.x = u16(rng()), a.y = u16(rng()), a.sp = u16(rng()), a.dp = u16(rng());
  a.pb = u8(rng()), a.db = u8(rng()), a.pc = u16(rng());
  a.c = rng() & 1, a.z = rng() & 1, a.v = rng() & 1, a.n = rng() & 1, a.d = rng() & 1, a.i = rng() & 1;
  a.mf = rng() & 1, a.xf = 1;
  a.x &= 0xFF, a.y &= 0xFF;
  if (emulation) force_emulation(&a);

  for (int step = 0; step < kSteps; step++) {
    u32 r = rng();
    if ((r & 0x3FF) == 1) a.nmi_wanted = 1;
    if ((r & 0xFF) == 2) a.irq_wanted = 1;
    // Idle cores only return 1; wake them soon so the run stays busy.
    if (a.stopped && (r & 0x0F) == 3) a.stopped = 0;
    if (a.waiting && (r & 0x07) == 4) a.irq_wanted = 1;
    if (emulation && (r >> 16) % 500 == 0) force_emulation(&a);
    // Copy everything but the bus binding into the twin before each step.
    Cpu65 keep = b;
    b = a;
    b.ctx = keep.ctx, b.read8 = keep.read8, b.write8 = keep.write8, b.read16 = keep.read16, b.write16 = keep.write16;

    u32 ca = runOpcode(&a);
    u32 cb = runOpcode(&b);
    ASSERT_GE(ca, 1u);
    ASSERT_LE(ca, 10u) << "step " << step;
    ASSERT_EQ(ca, cb) << "step " << step;
    if (memcmp(&a.a, &b.a, sizeof(Cpu65) - offsetof(Cpu65, a)) != 0) {
      ASSERT_EQ(state_of(a), state_of(b)) << "step " << step;
    }
    std::vector<BusAccess> la = flat_bus_plain_log(plain), lb = flat_bus_plain_log(fast);
    ASSERT_TRUE(la == lb) << "step " << step << "\n" << flat_bus_format(la) << "\n" << flat_bus_format(lb);
    plain->log.clear();
    fast->log.clear();
    // Register invariants the status rule keeps.
    if (a.e) {
      ASSERT_EQ(a.mf & a.xf, 1) << "step " << step;
    }
    if (a.xf) {
      ASSERT_EQ(a.x >> 8, 0) << "step " << step;
      ASSERT_EQ(a.y >> 8, 0) << "step " << step;
    }
    for (u8 flag : {a.c, a.z, a.v, a.n, a.i, a.d, a.mf, a.xf, a.e}) ASSERT_LE(flag, 1);
  }
  EXPECT_EQ(plain->bad_addresses, 0u);
  EXPECT_EQ(fast->bad_addresses, 0u);
}

TEST(Cpu65Fuzz, RandomCodeInNativeMode) {
  for (u32 seed : {11u, 22u, 33u}) fuzz(seed, false);
}

TEST(Cpu65Fuzz, RandomCodeInEmulationMode) {
  for (u32 seed : {44u, 55u, 66u}) fuzz(seed, true);
}

}  // namespace
