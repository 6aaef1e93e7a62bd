// The run loop hands the core an instruction's operand bytes it has already read. That is only
// sound if, for every opcode in every register mode, the core fetches exactly the fall-through
// length's operand bytes, in order, before any other read: checked here against the plain step,
// access by access, with the registers compared afterwards.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

#include "runtime/base/cpu65.h"
#include "runtime/bridge.h"

namespace {

struct Access {
  bool write;
  u32 address;
  u8 value;
  bool operator==(const Access &o) const { return write == o.write && address == o.address && value == o.value; }
};

// Memory that returns a fixed pseudo-random byte per address until written; every access logged.
struct LoggingBus {
  std::map<u32, u8> written;
  std::vector<Access> log;
  // The byte depends on the address alone, so two fresh buses hold identical memory without any
  // setup, and a read from a wrong address nearly always shows up as a different value.
  static u8 initial(u32 a) {
    u32 h = a * 0x9E3779B1u;
    return u8(h >> 24 ^ h >> 11);
  }
  // Reads without logging, so the test can look up the expected operand bytes and leave the access
  // log holding only what the core did.
  u8 peek(u32 a) const {
    auto it = written.find(a & 0xFFFFFF);
    return it != written.end() ? it->second : initial(a & 0xFFFFFF);
  }
  static u8 read8(void *ctx, u32 a) {
    auto *b = static_cast<LoggingBus *>(ctx);
    const u8 v = b->peek(a);
    b->log.push_back({false, a & 0xFFFFFF, v});
    return v;
  }
  static void write8(void *ctx, u32 a, u8 v) {
    auto *b = static_cast<LoggingBus *>(ctx);
    b->written[a & 0xFFFFFF] = v;
    b->log.push_back({true, a & 0xFFFFFF, v});
  }
};

struct Mode {
  u8 e, mf, xf;
};

// Two calls with the same mode and seed give cores that differ only in the bus behind ctx, so any
// later difference comes from the way they were run.
Cpu65 core_for(LoggingBus *bus, Mode m, u32 seed) {
  Cpu65 c{};
  c.ctx = bus;
  c.read8 = LoggingBus::read8;
  c.write8 = LoggingBus::write8;
  c.brk_warning = 0;
  c.e = m.e;
  c.mf = m.mf;
  c.xf = m.xf;
  c.a = u16(0x1234 * seed + 7);
  // With 8-bit index registers the high byte must be zero, hence the mask: seed 4 gives 0x84 when
  // xf is set and 0x0C84 when it is clear.
  c.x = u16(m.xf ? (0x21 * seed) & 0xFF : 0x0321 * seed);
  c.y = u16(m.xf ? (0x47 * seed) & 0xFF : 0x0547 * seed);
  c.sp = m.e ? 0x01F0 : u16(0x1FF0 - seed);
  c.dp = seed & 1 ? 0x0000 : 0x0100;
  c.db = u8(0x7E + (seed & 1));
  c.pb = 0x80;
  c.pc = u16(0x8000 + 0x111 * seed);
  c.c = seed & 1;
  c.z = (seed >> 1) & 1;
  c.n = (seed >> 2) & 1;
  c.v = (seed >> 3) & 1;
  c.i = 1;
  return c;
}

// Leaves out ctx, which differs by design, and operands_left, which the test checks on its own.
bool same_registers(const Cpu65 &a, const Cpu65 &b) {
  return a.a == b.a && a.x == b.x && a.y == b.y && a.sp == b.sp && a.pc == b.pc && a.dp == b.dp && a.pb == b.pb &&
         a.db == b.db && a.c == b.c && a.z == b.z && a.v == b.v && a.n == b.n && a.i == b.i && a.d == b.d &&
         a.xf == b.xf && a.mf == b.mf && a.e == b.e && a.waiting == b.waiting && a.stopped == b.stopped;
}

TEST(BridgeOperands, CoreFetchesTheWholeOperandFirstForEveryOpcodeAndMode) {
  // Emulation mode forces both widths to 8 bits, so it appears once; native mode takes all four
  // width pairs.
  const Mode modes[] = {{1, 1, 1}, {0, 1, 1}, {0, 0, 1}, {0, 1, 0}, {0, 0, 0}};
  for (const Mode m : modes) {
    for (u32 seed = 1; seed <= 4; seed++) {
      for (int op = 0; op < 256; op++) {
        SCOPED_TRACE(testing::Message() << "op $" << std::hex << op << " e=" << int(m.e) << " m=" << int(m.mf)
                                        << " x=" << int(m.xf) << " seed " << seed);
        LoggingBus plain_bus, pre_bus;
        Cpu65 plain = core_for(&plain_bus, m, seed), pre = core_for(&pre_bus, m, seed);
        // The length counts the opcode byte too. Opcode 0xA9, an immediate load, is two bytes with
        // mf set and three with it clear, so count is 1 or 2.
        const u32 count = ibr_instruction_length(u8(op), m.mf, m.xf) - 1;
        std::vector<u8> operands;
        // The cast to u16 wraps the address inside bank 0x80. This must come before the run, which
        // moves pc and may write to memory.
        for (u32 k = 0; k < count; k++) operands.push_back(plain_bus.peek(0x800000u | u16(plain.pc + 1 + k)));

        const u32 plain_cycles = cpu65_run_fetched(&plain, u8(op));
        const u32 pre_cycles = cpu65_run_prefetched(&pre, u8(op), operands.data(), count);

        // Guards both the indexing below and the begin() + count that follows it.
        ASSERT_GE(plain_bus.log.size(), count);
        for (u32 k = 0; k < count; k++) {
          // The address is rebuilt from the seed because plain.pc has moved on by now.
          const Access want{false, 0x800000u | u16(0x8000 + 0x111 * seed + 1 + k), operands[k]};
          ASSERT_EQ(plain_bus.log[k], want) << "operand byte " << k;
        }
        const std::vector<Access> rest(plain_bus.log.begin() + count, plain_bus.log.end());
        EXPECT_EQ(pre_bus.log, rest);
        // Each byte handed over must have been consumed, or a later instruction could pick up a
        // stale operand.
        EXPECT_EQ(pre.operands_left, 0);
        EXPECT_EQ(plain_cycles, pre_cycles);
        EXPECT_TRUE(same_registers(plain, pre));
      }
    }
  }
}

}  // namespace
