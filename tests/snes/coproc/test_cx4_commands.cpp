// The CX4's instructions, each run as a program the S-CPU starts through the register window:
// operands in through the GPR registers, start, poll until halted, results out of the window,
// checked against arithmetic done here in plain 64-bit integers.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "snes/coproc/cx4_datarom.h"
#include "tests/snes/coproc/cx4_machine.h"

namespace {

constexpr i64 kTop = 1 << 23;
constexpr u64 kWrap = 1 << 24;

i64 s24(u32 x) { return (x & 0x800000) ? i64(x) - i64(kWrap) : i64(x); }
u32 wrap(i64 v) { return u32(((v % i64(kWrap)) + i64(kWrap)) % i64(kWrap)); }
bool overflows(i64 v) { return v < -kTop || v >= kTop; }
bool negative(u32 x) { return s24(x) < 0; }
// The chip's V after x - y: the operands share a sign and the result's sign is not x's.
int sub_v(u32 x, u32 y, u32 result) { return negative(x) == negative(y) && negative(result) != negative(x); }

enum class Kind { Add, Subr, Sub, Cmpr, Cmp, Xnor, Xor, And, Or, Shr, Asr, Ror, Shl };

struct Expect {
  u32 a;
  int n, z;
  int c = -1, v = -1;  // -1: the instruction leaves them
};

u32 shifted_a(u32 a, int s) {
  static const int kBy[4] = {1, 2, 256, 65536};
  return u32((u64(a) * u64(kBy[s])) % kWrap);
}

u32 count_of(u32 operand) {
  const u32 n = operand % 32;
  return n > 24 ? 0 : n;
}

Expect reference(Kind k, u32 a, u32 b, int s) {
  const u32 x = shifted_a(a, s);
  Expect e{a, 0, 0};
  switch (k) {
    case Kind::Add:
      e.a = wrap(i64(x) + i64(b));
      e.c = u64(x) + b >= kWrap;
      e.v = overflows(s24(x) + s24(b));
      break;
    case Kind::Sub:
    case Kind::Cmp:
      e.a = wrap(i64(x) - i64(b));
      e.c = x >= b;
      e.v = sub_v(x, b, e.a);
      break;
    case Kind::Subr:
    case Kind::Cmpr:
      e.a = wrap(i64(b) - i64(x));
      e.c = b >= x;
      e.v = sub_v(b, x, e.a);
      break;
    case Kind::Xnor: e.a = (kWrap - 1) - (b ^ x); break;
    case Kind::Xor: e.a = b ^ x; break;
    case Kind::And: e.a = b & x; break;
    case Kind::Or: e.a = b | x; break;
    case Kind::Shr: e.a = a / (1u << count_of(b)); break;
    case Kind::Asr: e.a = wrap(i64(std::floor(double(s24(a)) / double(1u << count_of(b))))); break;
    case Kind::Ror:
      e.a = a;
      for (u32 i = 0; i < count_of(b) % 24; i++) e.a = (e.a >> 1) | ((e.a & 1) << 23);
      break;
    case Kind::Shl: e.a = u32((u64(a) << count_of(b)) % kWrap); break;
  }
  e.n = (e.a >> 23) & 1;
  e.z = e.a == 0;
  if (k == Kind::Cmp || k == Kind::Cmpr) e.a = a;  // compares keep A
  return e;
}

struct AluOp {
  const char *name;
  Kind kind;
  u8 high;     // register form; the immediate form is high + 4
  bool shifts_a;
};

const AluOp kAluOps[] = {
    {"ADD", Kind::Add, 0x80, true},   {"SUBR", Kind::Subr, 0x88, true}, {"SUB", Kind::Sub, 0x90, true},
    {"CMPR", Kind::Cmpr, 0x48, true}, {"CMP", Kind::Cmp, 0x50, true},   {"XNOR", Kind::Xnor, 0xA0, true},
    {"XOR", Kind::Xor, 0xA8, true},   {"AND", Kind::And, 0xB0, true},   {"OR", Kind::Or, 0xB8, true},
    {"SHR", Kind::Shr, 0xC0, false},  {"ASR", Kind::Asr, 0xC8, false},  {"ROR", Kind::Ror, 0xD0, false},
    {"SHL", Kind::Shl, 0xD8, false},
};

using Cx4Commands = Cx4Machine;

TEST_F(Cx4Commands, ArithmeticLogicAndShiftsMatchIntegerArithmetic) {
  struct Pair {
    u32 a, b;
  };
  const Pair kValues[] = {{0, 0},           {1, 1},           {0x7FFFFF, 1},        {0x800000, 0x800000},
                          {0xFFFFFF, 1},    {0x123456, 0x654321}, {0x000010, 0x000020}, {0x800000, 1},
                          {0xABCDEF, 0x0F0F0F}};
  const Pair kShifts[] = {{0x800001, 0},  {0x800001, 1},  {0x123456, 4},  {0xFFFFFF, 23}, {0x800000, 24},
                          {0x123456, 25}, {0x123456, 31}, {0x654321, 33}, {0x000001, 12}, {0x7FFFFF, 7}};
  int program = 0;
  for (const AluOp &op : kAluOps) {
    for (int imm = 0; imm < 2; imm++) {
      for (int s = 0; s < (op.shifts_a ? 4 : 1); s++) {
        const bool shift_op = !op.shifts_a;
        for (const Pair &p : shift_op ? std::vector<Pair>(std::begin(kShifts), std::end(kShifts))
                                      : std::vector<Pair>(std::begin(kValues), std::end(kValues))) {
          const u32 b = imm ? (p.b & 0xFF) : p.b;
          const u16 word = imm ? cx4_op(u8(op.high + 4 + s), u8(b)) : cx4_op(u8(op.high + s), kCx4Gpr1);
          // Three program places in turn, so every start fills a cache page afresh.
          const u16 page = u16(program++ % 3);
          put(page, {cx4_op(kCx4LdA, kCx4Gpr0), word, cx4_op(kCx4StA, kCx4Gpr15), cx4_op(kCx4Halt)});
          set_gpr(0, p.a);
          set_gpr(1, b);
          chip->r.c = chip->r.v = 1;  // so that leaving C and V shows
          ASSERT_GT(run(page), 0);
          const Expect e = reference(op.kind, p.a, b, s);
          const std::string what = std::string(op.name) + (imm ? " imm" : " reg") + " s=" + std::to_string(s) +
                                   " a=" + std::to_string(p.a) + " b=" + std::to_string(b);
          EXPECT_EQ(gpr(15), e.a) << what;
          EXPECT_EQ(chip->r.n, e.n) << what;
          EXPECT_EQ(chip->r.z, e.z) << what;
          EXPECT_EQ(chip->r.c, e.c < 0 ? 1 : e.c) << what;
          EXPECT_EQ(chip->r.v, e.v < 0 ? 1 : e.v) << what;
        }
      }
    }
  }
}

TEST_F(Cx4Commands, MultipliesSignedTwentyFourBitsIntoFortyEight) {
  struct Case {
    u32 a, b;
    bool imm;
  };
  const Case kCases[] = {{3, 5, false},         {0xFFFFFF, 2, false},      {0x800000, 0x800000, false},
                         {0x7FFFFF, 0x7FFFFF, false}, {0x123456, 0xFEDCBA, false}, {0xFFFFFE, 0xFF, true},
                         {0x012345, 0x80, true}};
  int program = 0;
  for (const Case &c : kCases) {
    const u16 page = u16(program++ % 3);
    put(page, {cx4_op(kCx4LdA, kCx4Gpr0), c.imm ? cx4_op(0x9C, u8(c.b)) : cx4_op(0x98, kCx4Gpr1),
               cx4_op(kCx4LdA, 0x02), cx4_op(kCx4StA, kCx4Gpr15), cx4_op(kCx4LdA, 0x01), cx4_op(kCx4StA, kCx4Gpr14),
               cx4_op(kCx4Halt)});
    set_gpr(0, c.a);
    set_gpr(1, c.b);
    ASSERT_GT(run(page), 0);
    const i64 product = s24(c.a) * (c.imm ? i64(c.b) : s24(c.b));
    const u64 want = u64(product) & ((u64(1) << 48) - 1);
    EXPECT_EQ(gpr(15), u32(want & 0xFFFFFF)) << c.a << " * " << c.b;
    EXPECT_EQ(gpr(14), u32(want >> 24)) << c.a << " * " << c.b;
  }
}

TEST_F(Cx4Commands, SignExtensionLoadsSwapAndClear) {
  // SXT byte and word, then the loads into MDR, MAR and P read back through ST.
  put(0, {cx4_op(kCx4LdA, kCx4Gpr0), cx4_op(0x59), cx4_op(kCx4StA, 0x60),       // GPR0 = sxt8
          cx4_op(kCx4LdA, kCx4Gpr1), cx4_op(0x5A), cx4_op(kCx4StA, kCx4Gpr1),    // GPR1 = sxt16
          cx4_op(kCx4LdMdr, kCx4Gpr0), cx4_op(kCx4StMdr, 0x62),                  // GPR2 = MDR
          cx4_op(0x66, 0x7A), cx4_op(kCx4LdA, 0x13), cx4_op(kCx4StA, 0x63),      // GPR3 = MAR = $7A
          cx4_op(0x40), cx4_op(kCx4LdA, 0x13), cx4_op(kCx4StA, 0x64),            // GPR4 = MAR + 1
          cx4_op(kCx4LdP, 0x65), cx4_op(kCx4LdA, 0x28), cx4_op(kCx4StA, 0x66),   // GPR6 = P = GPR5 & $7FFF
          cx4_op(0x7C, 0x34), cx4_op(0x7D, 0xF2), cx4_op(kCx4LdA, 0x28), cx4_op(kCx4StA, 0x67),  // GPR7 = $7234
          cx4_op(0x64, 0x99), cx4_op(0xF0 | 0, 0x08), cx4_op(kCx4StA, 0x69),     // SWAP A, GPR8 -> GPR9
          cx4_op(0x65, 0x11), cx4_op(kCx4StMdr, 0x1C), cx4_op(0xF8), cx4_op(kCx4LdA, 0x1C),
          cx4_op(kCx4StA, 0x6A), cx4_op(kCx4LdA, 0x28), cx4_op(kCx4StA, 0x6B),   // CLEAR: DPR, P
          cx4_op(kCx4Halt)});
  set_gpr(0, 0x123480);
  set_gpr(1, 0x437FFF);
  set_gpr(5, 0xABCDEF);
  set_gpr(8, 0x55AA55);
  set_gpr(10, 0xFFFFFF);
  set_gpr(11, 0xFFFFFF);
  ASSERT_GT(run(0), 0);
  EXPECT_EQ(gpr(0), 0xFFFF80u);
  EXPECT_EQ(gpr(1), 0x007FFFu);
  EXPECT_EQ(gpr(2), 0xFFFF80u);
  EXPECT_EQ(gpr(3), 0x7Au);
  EXPECT_EQ(gpr(4), 0x7Bu);
  EXPECT_EQ(gpr(6), 0xABCDEFu & 0x7FFF);
  EXPECT_EQ(gpr(7), 0x7234u);
  EXPECT_EQ(gpr(9), 0x55AA55u);
  EXPECT_EQ(gpr(8), 0x99u);
  EXPECT_EQ(gpr(10), 0u);
  EXPECT_EQ(gpr(11), 0u);
  EXPECT_EQ(chip->r.a, 0u);
}

TEST_F(Cx4Commands, RegisterFileConstantsAndMultiplierHalves) {
  const u32 kConstants[] = {0xFFFFFF, 0x00FF00, 0xFF0000, 0x00FFFF, 0xFFFF00, 0x800000, 0x7FFFFF, 0x008000,
                            0x007FFF, 0xFF7FFF, 0xFFFF7F, 0x010000, 0xFEFFFF, 0x000100, 0x00FEFF};
  std::vector<u16> prog;
  for (int k = 0; k < 15; k++) prog.push_back(cx4_op(kCx4LdA, u8(0x51 + k))), prog.push_back(cx4_op(kCx4StA, u8(0x60 + k)));
  prog.push_back(cx4_op(kCx4LdA, 0x50));
  prog.push_back(cx4_op(kCx4StA, kCx4Gpr15));
  prog.push_back(cx4_op(kCx4Halt));
  put(0, prog);
  set_gpr(15, 0x424242);
  ASSERT_GT(run(0), 0);
  for (int k = 0; k < 15; k++) EXPECT_EQ(gpr(k), kConstants[k]) << "register $" << std::hex << 0x51 + k;
  EXPECT_EQ(gpr(15), 0u);
  // The multiplier's halves are registers too: written separately, read back whole.
  put(1, {cx4_op(kCx4LdA, kCx4Gpr0), cx4_op(kCx4StA, 0x01), cx4_op(kCx4LdA, kCx4Gpr1), cx4_op(kCx4StA, 0x02),
          cx4_op(kCx4Halt)});
  set_gpr(0, 0xABCDEF);
  set_gpr(1, 0x123456);
  ASSERT_GT(run(1), 0);
  EXPECT_EQ(chip->r.mul, 0xABCDEF123456ull);
}

TEST_F(Cx4Commands, DataRamReadsAndWritesByteLanes) {
  // The CPU fills data RAM; the program gathers three bytes into the RAM latch, then scatters
  // them elsewhere through DPR + offset.
  for (u16 i = 0; i < 8; i++) w(u16(0x6100 + i), u8(0xA0 + i));
  w(0x6BFF, 0x77);
  put(0, {cx4_op(0x64, 0x00), cx4_op(kCx4LdA, kCx4Gpr0),               // A = $100
          cx4_op(0x68), cx4_op(0x80 + 0x4, 0x01), cx4_op(0x69), cx4_op(0x84, 0x01), cx4_op(0x6A),
          cx4_op(kCx4LdA, 0x0C), cx4_op(kCx4StA, kCx4Gpr15),            // GPR15 = latch
          cx4_op(kCx4LdA, kCx4Gpr1), cx4_op(kCx4StA, 0x1C),             // DPR = $200
          cx4_op(0xEC, 0x10), cx4_op(0xED, 0x11), cx4_op(0xEE, 0x12),   // [DPR+$10..$12] = latch bytes
          cx4_op(0x6C, 0x05), cx4_op(kCx4LdA, 0x0C), cx4_op(kCx4StA, kCx4Gpr14),  // latch byte 0 = [$205]
          cx4_op(kCx4LdA, 0x62), cx4_op(0x68), cx4_op(kCx4LdA, 0x0C), cx4_op(kCx4StA, 0x6D),  // [$FFF]
          cx4_op(kCx4LdA, 0x63), cx4_op(0xE9), cx4_op(kCx4Halt)});                        // [$C10] = byte 1
  set_gpr(0, 0x000100);
  set_gpr(1, 0x000200);
  set_gpr(2, 0x000FFF);  // the fourth kilobyte folds onto the third: $FFF is $BFF
  set_gpr(3, 0x000C10);  // and $C10 is $810
  w(0x6205, 0x5C);
  ASSERT_GT(run(0), 0);
  EXPECT_EQ(gpr(15), 0xA2A1A0u);
  EXPECT_EQ(r(0x6210), 0xA0);
  EXPECT_EQ(r(0x6211), 0xA1);
  EXPECT_EQ(r(0x6212), 0xA2);
  EXPECT_EQ(r(0x7210), 0xA0) << "the window mirrors at $7000";
  EXPECT_EQ(gpr(14), 0xA2A15Cu);
  EXPECT_EQ(gpr(13), 0xA2A177u);
  EXPECT_EQ(r(0x6810), 0xA1);
}

// Integer square root, independently of the synthesis.
u32 root(u64 x) {
  u64 lo = 0, hi = 1u << 24;
  while (lo + 1 < hi) {
    const u64 mid = (lo + hi) / 2;
    (mid * mid <= x ? lo : hi) = mid;
  }
  return u32(lo);
}

TEST_F(Cx4Commands, DataRomLookupsGiveTheTables) {
  // RDROM by A and by a 10-bit immediate.
  const std::vector<u16> prog = {
      cx4_op(kCx4LdA, kCx4Gpr0), cx4_op(0x70), cx4_op(kCx4LdA, 0x08), cx4_op(kCx4StA, kCx4Gpr15),
      cx4_op(0x74 | (0x140 >> 8), 0x40), cx4_op(kCx4LdA, 0x08), cx4_op(kCx4StA, kCx4Gpr14),
      cx4_op(0x74 | (0x203 >> 8), 0x03), cx4_op(kCx4LdA, 0x08), cx4_op(kCx4StA, 0x6D),
      cx4_op(0x74 | (0x3C0 >> 8), 0xC0), cx4_op(kCx4LdA, 0x08), cx4_op(kCx4StA, 0x6C), cx4_op(kCx4Halt)};
  for (u16 page = 0; page < 3; page++) put(page, prog);
  struct Case {
    u32 a;
    u32 want;
  };
  const Case kCases[] = {{7, 0x800000 / 7}, {0x400 + 9, 0x800000 / 9}, {256 + 200, root(200ull << 40)}, {0, 0xFFFFFF}};
  int program = 0;
  for (const Case &c : kCases) {
    const u16 page = u16(program++ % 3);
    set_gpr(0, c.a);
    ASSERT_GT(run(page), 0);
    EXPECT_EQ(gpr(15), c.want) << c.a;
    EXPECT_EQ(gpr(14), root(64ull << 40));
    EXPECT_EQ(gpr(13), u32(std::floor(std::sin(3 * 3.141592653589793 / 256) * 16777216.0)));
    EXPECT_EQ(gpr(12), u32(std::floor(std::cos(64 * 3.141592653589793 / 256) * 16777216.0)));
  }
}

TEST_F(Cx4Commands, JumpsFollowTheirFlags) {
  // LD A,GPR0; CMP A,GPR1; J<cc> 5; LD A,#1; JMP 6; LD A,#2; ST GPR15; HALT
  struct Case {
    const char *name;
    u8 high;
    u32 a, b;
    bool taken;
  };
  const Case kCases[] = {{"JEQ", 0x0C, 5, 5, true},           {"JEQ", 0x0C, 5, 6, false},
                         {"JGE", 0x10, 6, 5, true},           {"JGE", 0x10, 5, 6, false},
                         {"JMI", 0x14, 5, 6, true},           {"JMI", 0x14, 6, 5, false},
                         {"JVS", 0x18, 1, 2, true},           {"JVS", 0x18, 0x800000, 1, false},
                         {"JMP", 0x08, 1, 2, true}};
  int program = 0;
  for (const Case &c : kCases) {
    const u16 page = u16(program++ % 3);
    put(page, {cx4_op(kCx4LdA, kCx4Gpr0), cx4_op(0x50, kCx4Gpr1), cx4_op(c.high, 5), cx4_op(0x64, 1), cx4_op(0x08, 6),
               cx4_op(0x64, 2), cx4_op(kCx4StA, kCx4Gpr15), cx4_op(kCx4Halt)});
    set_gpr(0, c.a);
    set_gpr(1, c.b);
    ASSERT_GT(run(page), 0);
    EXPECT_EQ(gpr(15), c.taken ? 2u : 1u) << c.name << " " << c.a << "-" << c.b;
  }
}

TEST_F(Cx4Commands, SkipsTestOneFlagAgainstTheLowBit) {
  struct Case {
    u8 high;  // $24 V, $25 C, $26 Z, $27 N
    u8 want_set;
    u32 a, b;  // CMP a, b sets the flags
    bool skips;
  };
  const Case kCases[] = {{0x26, 1, 4, 4, true},  {0x26, 0, 4, 4, false}, {0x26, 0, 4, 3, true},
                         {0x25, 1, 4, 3, true},  {0x25, 1, 3, 4, false}, {0x27, 1, 3, 4, true},
                         {0x24, 1, 1, 2, true}, {0x24, 0, 1, 2, false}};
  int program = 0;
  for (const Case &c : kCases) {
    const u16 page = u16(program++ % 3);
    put(page, {cx4_op(kCx4LdA, kCx4Gpr0), cx4_op(0x50, kCx4Gpr1), cx4_op(0x64, 0), cx4_op(c.high, c.want_set),
               cx4_op(0x64, 7), cx4_op(kCx4StA, kCx4Gpr15), cx4_op(kCx4Halt)});
    set_gpr(0, c.a);
    set_gpr(1, c.b);
    ASSERT_GT(run(page), 0);
    EXPECT_EQ(gpr(15), c.skips ? 0u : 7u) << std::hex << int(c.high) << " " << c.a << "-" << c.b;
  }
}

TEST_F(Cx4Commands, CallsNestAndReturnAcrossPages) {
  // Page 0: CALL 10; CALL far (P = 1) 4; ST GPR15; HALT. At 10: ADD #1; CEQ 20 (not taken);
  // RET. Page 1 at 4: ADD #$10; CALL 8; RET; at 8: XOR #0; ADD #1 to A << 8; RET.
  put(0, {cx4_op(0x64, 0), cx4_op(0x7C, 1), cx4_op(0x28, 10), cx4_op(0x2A, 4), cx4_op(kCx4StA, kCx4Gpr15),
          cx4_op(kCx4Halt)});
  put(0, {cx4_op(0x84, 1), cx4_op(0x2C, 20), cx4_op(0x3C)}, 10);
  put(1, {cx4_op(0x84, 0x10), cx4_op(0x28, 8), cx4_op(0x3C)}, 4);
  put(1, {cx4_op(0xAC, 0), cx4_op(0x86, 1), cx4_op(0x3C)}, 8);  // XOR #0, then ADD #1 to A << 8
  ASSERT_GT(run(0), 0);
  // A = 0 +1 = 1; then +$10 = $11; then (A << 8) + 1 = $1101.
  EXPECT_EQ(gpr(15), 0x1101u);
  EXPECT_EQ(chip->r.pb, 0u) << "the return from the far call restores the caller's page";
  for (u32 e : chip->stack) EXPECT_EQ(e, 0u);
}

TEST_F(Cx4Commands, BusPortReadsAndWritesThroughMar) {
  // ROM timing read of a ROM byte into MDR; RAM timing write of MDR's low byte into data RAM.
  put(0, {cx4_op(kCx4LdMar, kCx4Gpr0), cx4_op(kCx4LdA, 0x2E), cx4_op(0x1C), cx4_op(kCx4LdA, 0x03),
          cx4_op(kCx4StA, kCx4Gpr15), cx4_op(kCx4LdMar, kCx4Gpr1), cx4_op(kCx4LdMdr, 0x62),
          cx4_op(kCx4StMdr, 0x2F), cx4_op(0x1C), cx4_op(kCx4Halt)});
  set_gpr(0, 0x0A9234);
  set_gpr(1, 0x006321);
  set_gpr(2, 0x0000C7);
  ASSERT_GT(run(0), 0);
  EXPECT_EQ(gpr(15), snes->cart->rom[(0x0A << 15) | 0x1234]);
  EXPECT_EQ(r(0x6321), 0xC7);
}

}  // namespace
