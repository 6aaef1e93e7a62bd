// Decimal-mode ADC and SBC: every 8-bit operand pair and carry against a reference worked out
// digit by digit from the data sheet's rule, valid BCD against plain decimal arithmetic in both
// widths.
#include <gtest/gtest.h>

#include <random>

#include "runtime/base/cpu65.h"
#include "support/flat_bus.h"

namespace {

struct Outcome {
  u16 a;
  u8 n, v, z, c;
  bool operator==(const Outcome &o) const = default;
};

// The data sheet's rule for one byte, nibble by nibble.
Outcome reference8(bool subtract, int a, int m, int carry_in) {
  int operand = subtract ? (m ^ 0xFF) : m;
  int lo = (a & 15) + (operand & 15) + carry_in;
  int lo_carry;
  if (subtract) {
    lo_carry = lo > 15;
    if (!lo_carry) lo -= 6;  // no carry out of the digit: take 6 back
  } else {
    if (lo > 9) lo += 6;
    lo_carry = lo > 15;
  }
  lo &= 15;
  int hi = (a >> 4) + (operand >> 4) + lo_carry;
  int before = (hi << 4) | lo;  // the sum before the top digit is corrected
  u8 v = ((a ^ before) & (operand ^ before) & 0x80) != 0;
  int carry;
  if (subtract) {
    carry = hi > 15;
    if (!carry) hi -= 6;
  } else {
    if (hi > 9) hi += 6;
    carry = hi > 15;
  }
  int result = ((hi & 15) << 4) | lo;
  return {u16(result), u8(result >> 7), v, u8(result == 0), u8(carry)};
}

int bcd_value(int x, int digits) {
  int v = 0, scale = 1;
  for (int k = 0; k < digits; k++, scale *= 10) v += ((x >> (4 * k)) & 15) * scale;
  return v;
}
int to_bcd(int v, int digits) {
  int x = 0;
  for (int k = 0; k < digits; k++, v /= 10) x |= (v % 10) << (4 * k);
  return x;
}

struct DecimalRig {
  FlatBus bus;
  Cpu65 core{};
  DecimalRig() {
    flat_bus_init(&bus);
    bus.logging = false;
    flat_bus_attach(&bus, &core, FastPath::kNone);
  }
  // Runs ADC #m or SBC #m in decimal mode at the given width.
  Outcome run(bool subtract, bool wide, u16 a, u16 m, int carry_in) {
    bus.mem[0x8000] = subtract ? 0xE9 : 0x69;
    bus.mem[0x8001] = u8(m);
    bus.mem[0x8002] = u8(m >> 8);
    core.e = 0;
    core.mf = wide ? 0 : 1;
    core.xf = 1;
    core.d = 1;
    core.c = u8(carry_in);
    core.a = wide ? a : u16(0xAB00 | a);  // B must survive 8-bit arithmetic
    core.pc = 0x8000;
    runOpcode(&core);
    EXPECT_TRUE(wide || (core.a >> 8) == 0xAB);
    return {u16(wide ? core.a : core.a & 0xFF), core.n, core.v, core.z, core.c};
  }
};

TEST(Cpu65Decimal, EveryByteOperandPairFollowsTheDigitRule) {
  DecimalRig rig;
  int mismatches = 0;
  for (int sub = 0; sub < 2; sub++)
    for (int carry = 0; carry < 2; carry++)
      for (int a = 0; a < 256; a++)
        for (int m = 0; m < 256; m++) {
          Outcome want = reference8(sub, a, m, carry);
          Outcome got = rig.run(sub, false, u16(a), u16(m), carry);
          if (!(got == want) && ++mismatches <= 10)
            ADD_FAILURE() << (sub ? "SBC " : "ADC ") << std::hex << a << " " << m << " c=" << carry << ": got "
                          << got.a << " nvzc=" << int(got.n) << int(got.v) << int(got.z) << int(got.c) << ", want "
                          << want.a << " nvzc=" << int(want.n) << int(want.v) << int(want.z) << int(want.c);
        }
  EXPECT_EQ(mismatches, 0);
}

TEST(Cpu65Decimal, ValidBcdMatchesDecimalArithmeticInBothWidths) {
  DecimalRig rig;
  std::mt19937 rng(1234);
  for (int wide = 0; wide < 2; wide++) {
    int digits = wide ? 4 : 2;
    int modulus = wide ? 10000 : 100;
    int count = wide ? 4000 : modulus * modulus;
    for (int n = 0; n < count; n++) {
      int x = wide ? int(rng() % 10000) : n / 100, y = wide ? int(rng() % 10000) : n % 100;
      for (int carry = 0; carry < 2; carry++) {
        u16 a = u16(to_bcd(x, digits)), m = u16(to_bcd(y, digits));
        int sum = x + y + carry;
        Outcome add = rig.run(false, wide, a, m, carry);
        ASSERT_EQ(add.a, to_bcd(sum % modulus, digits)) << std::hex << a << "+" << m;
        ASSERT_EQ(add.c, sum >= modulus);
        int diff = x - y - (1 - carry);
        Outcome sub = rig.run(true, wide, a, m, carry);
        ASSERT_EQ(sub.a, to_bcd((diff + modulus) % modulus, digits)) << std::hex << a << "-" << m;
        ASSERT_EQ(sub.c, diff >= 0);
        ASSERT_EQ(sub.z, sub.a == 0);
        ASSERT_EQ(bcd_value(sub.a, digits), (diff + modulus) % modulus);
      }
    }
  }
}

}  // namespace
