// The opcode map: every accumulator operation in each of its addressing modes, the
// read-modify-write operations, and the index, BIT and STZ instructions reach the operand the
// encoding names, give the data sheet's result and take the data sheet's cycles, in both widths.
// The encodings and counts here are written out independently of the executor's switch.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/base/cpu65.h"
#include "support/flat_bus.h"

namespace {

// Fixed registers for every run: native mode, D=0, DB=$7E, X=2, Y=3, S=$01F0, PC=$8000.
struct Mode {
  const char *name;
  // ORed with the operation number shifted left by five to form the opcode. Tables whose rows
  // carry whole opcodes leave it 0.
  u8 low_bits;  // the opcode's addressing bits
  // Bytes that follow the opcode, low byte first. Immediate modes leave this empty because load
  // appends the data itself.
  std::vector<u8> operand;
  // Address and bytes of each pointer an indirect mode reads before it reaches the operand. For
  // (d,X) the pointer sits at $12, which is operand $10 plus X = 2.
  std::vector<std::pair<u32, std::vector<u8>>> pointers;
  u32 ea;           // 0xFFFFFFFF: immediate
  // In the read-modify-write table this is the count of the whole instruction. Tables that keep
  // their counts elsewhere leave it 0.
  int cycles8;      // 8-bit read
  int store_extra;  // extra of STA over a read in this mode (stores carry the indexed cost)
};

// Lies above the 24-bit address space, so it can't clash with a real operand address.
constexpr u32 kImmediate = 0xFFFFFFFF;

// Each address follows from the fixed registers. For (d),Y the pointer at $10 holds $4000, DB
// supplies bank $7E and Y adds 3, giving $7E4003; for sr,S it is $01F0 + 5 = $01F5. No indexed row
// leaves its page, so with 8-bit index registers the reads pay no page-crossing cycle.
const std::vector<Mode> &accumulator_modes() {
  static const std::vector<Mode> modes = {
      {"(d,X)", 0x01, {0x10}, {{0x000012, {0x00, 0x20}}}, 0x7E2000, 6, 0},
      {"sr,S", 0x03, {0x05}, {}, 0x0001F5, 4, 0},
      {"d", 0x05, {0x10}, {}, 0x000010, 3, 0},
      {"[d]", 0x07, {0x10}, {{0x000010, {0x00, 0x30, 0x7F}}}, 0x7F3000, 6, 0},
      {"#", 0x09, {}, {}, kImmediate, 2, 0},
      {"abs", 0x0D, {0x34, 0x12}, {}, 0x7E1234, 4, 0},
      {"long", 0x0F, {0x78, 0x56, 0x7F}, {}, 0x7F5678, 5, 0},
      {"(d),Y", 0x11, {0x10}, {{0x000010, {0x00, 0x40}}}, 0x7E4003, 5, 1},
      {"(d)", 0x12, {0x10}, {{0x000010, {0x00, 0x50}}}, 0x7E5000, 5, 0},
      {"(sr,S),Y", 0x13, {0x05}, {{0x0001F5, {0x00, 0x60}}}, 0x7E6003, 7, 0},
      {"d,X", 0x15, {0x10}, {}, 0x000012, 4, 0},
      {"[d],Y", 0x17, {0x10}, {{0x000010, {0x00, 0x70, 0x7F}}}, 0x7F7003, 6, 0},
      {"abs,Y", 0x19, {0x34, 0x12}, {}, 0x7E1237, 4, 1},
      {"abs,X", 0x1D, {0x34, 0x12}, {}, 0x7E1236, 4, 1},
      {"long,X", 0x1F, {0x78, 0x56, 0x7F}, {}, 0x7F567A, 5, 0},
  };
  return modes;
}

// One bus and core serve many cases, so load must run before every runOpcode to set up memory,
// registers and log again.
struct Rig {
  FlatBus bus;
  Cpu65 core{};
  Rig() { flat_bus_init(&bus); }
  // Places `opcode operand...` at 00:8000 with the mode's pointers and `data` at the operand.
  void load(u8 opcode, const Mode &m, bool wide, u16 data, u16 a, u8 p) {
    flat_bus_clear(&bus);
    // Without the fast paths each byte is logged as its own access, which the tests rely on when
    // they count accesses and compare addresses byte by byte.
    flat_bus_attach(&bus, &core, FastPath::kNone);
    std::vector<u8> code = {opcode};
    for (u8 b : m.operand) code.push_back(b);
    // Immediate data is part of the instruction, so it counts towards code_length and the expected
    // PC. A 16-bit LDA # with $A55A becomes A9 5A A5, three bytes, and PC must end at $8003.
    if (m.ea == kImmediate) {
      code.push_back(u8(data));
      if (wide) code.push_back(u8(data >> 8));
    }
    for (size_t k = 0; k < code.size(); k++) flat_bus_poke(&bus, 0x008000 + u32(k), {code[k]});
    for (const auto &[at, bytes] : m.pointers)
      for (size_t k = 0; k < bytes.size(); k++) flat_bus_poke(&bus, at + u32(k), {bytes[k]});
    // Both bytes are planted even for an 8-bit run, so the byte above the operand has a known
    // value too.
    if (m.ea != kImmediate) flat_bus_poke(&bus, m.ea, {u8(data), u8(data >> 8)});
    core.e = 0;
    core.pb = 0, core.pc = 0x8000, core.db = 0x7E, core.dp = 0, core.sp = 0x01F0;
    core.x = 2, core.y = 3, core.a = a;
    // p is unpacked in the order of the status register. $31 sets M, X and carry, so everything is
    // 8-bit; $11 clears M, which makes A 16-bit while the index registers stay 8-bit.
    core.n = (p >> 7) & 1, core.v = (p >> 6) & 1, core.mf = (p >> 5) & 1, core.xf = (p >> 4) & 1;
    core.d = (p >> 3) & 1, core.i = (p >> 2) & 1, core.z = (p >> 1) & 1, core.c = p & 1;
    code_length = code.size();
  }
  size_t code_length = 0;
  // The accesses after the instruction's own bytes.
  std::vector<BusAccess> data_accesses() const {
    // Assumes runOpcode has run since load and fetched the whole instruction before touching data.
    // An 8-bit LDA abs logs four accesses: three for its code are skipped and one remains.
    return std::vector<BusAccess>(bus.log.begin() + long(code_length), bus.log.end());
  }
};

struct Flags {
  u16 a;
  u8 n, v, z, c;
};

// The data sheet's operation on A (0 ORA, 1 AND, 2 EOR, 3 ADC, 5 LDA, 6 CMP, 7 SBC), binary mode.
Flags reference(int op, u16 a, u16 m, bool wide, u8 carry) {
  u32 mask = wide ? 0xFFFF : 0xFF, sign = wide ? 0x8000 : 0x80;
  // In 8-bit runs this drops B, so $AA3C takes part as $3C and the returned a has no high byte.
  a &= mask;
  m &= mask;
  // C starts as the carry passed in, so operations that don't touch it hand it back unchanged.
  Flags f{a, 0, 0, 0, carry};
  u32 r = a;
  switch (op) {
    case 0: r = a | m; break;
    case 1: r = a & m; break;
    case 2: r = a ^ m; break;
    case 3:
    case 7: {
      // Subtraction adds the inverted operand plus carry. In 8 bits, $3C - $5A with carry set is
      // $3C + $A5 + 1 = $E2; nothing exceeds the mask, so carry ends clear, meaning a borrow.
      u32 operand = op == 7 ? (~m & mask) : m;
      r = a + operand + carry;
      // Overflow means both inputs share a sign that the result lacks. In 8 bits, $3C + $5A + 1 =
      // $97 adds two positive values and comes out negative, so V is set.
      f.v = ((a ^ r) & (operand ^ r) & sign) != 0;
      // Must be tested before r is masked, since the mask removes the bit that shows the carry.
      f.c = r > mask;
      r &= mask;
      break;
    }
    case 5: r = m; break;
    case 6:
      // A compare ignores the incoming carry and leaves A alone, so it returns before the common
      // code that stores r and derives N and Z from it.
      f.c = a >= m;
      f.n = ((a - m) & sign) != 0;
      f.z = a == m;
      return f;
  }
  f.a = u16(r);
  f.n = (r & sign) != 0;
  f.z = r == 0;
  return f;
}

// The operation number is the opcode's top three bits, so one loop covers the whole grid: LDA is
// 5, and 5 << 5 | $0D gives $AD, LDA abs. Stores are checked in memory and then skip the rest; all
// others are compared with reference.
TEST(Cpu65Modes, AccumulatorOperationsInEveryMode) {
  static const char *names[] = {"ORA", "AND", "EOR", "ADC", "STA", "LDA", "CMP", "SBC"};
  Rig rig;
  for (int wide = 0; wide < 2; wide++)
    for (int op = 0; op < 8; op++)
      for (const Mode &m : accumulator_modes()) {
        if (op == 4 && m.ea == kImmediate) continue;  // $89 is BIT #
        u8 opcode = u8((op << 5) | m.low_bits);
        SCOPED_TRACE(std::string(names[op]) + " " + m.name + (wide ? " 16-bit" : " 8-bit"));
        u16 a = wide ? 0x3C3C : 0xAA3C;  // B must survive 8-bit operations
        // Bit 15 is set but bit 7 is clear, so N after a load differs between the widths: set for
        // $A55A, clear for $5A.
        u16 data = 0xA55A;
        rig.load(opcode, m, wide, data, a, wide ? 0x11 : 0x31);  // carry set, 8-bit index
        u32 cycles = runOpcode(&rig.core);
        EXPECT_EQ(rig.core.pc, 0x8000 + rig.code_length);
        // A 16-bit operand takes one more cycle for its second byte. STA (d),Y in 16 bits is 5 + 1
        // + 1 = 7.
        EXPECT_EQ(cycles, u32(m.cycles8 + (op == 4 ? m.store_extra : 0) + wide));
        std::vector<BusAccess> data_log = rig.data_accesses();
        size_t width = wide ? 2 : 1;
        if (m.ea != kImmediate) {
          // The operand's bytes are the last accesses, low byte first.
          ASSERT_GE(data_log.size(), width);
          // Indirect modes log their pointer reads first, so the operand is found by counting back
          // from the end. The size check above keeps this subtraction from wrapping.
          const BusAccess *first = &data_log[data_log.size() - width];
          EXPECT_EQ(first->address, m.ea);
          EXPECT_EQ(first->write, op == 4);
          if (wide) {
            EXPECT_EQ(first[1].address, m.ea + 1);
          }
        } else {
          EXPECT_TRUE(data_log.empty());
        }
        if (op == 4) {
          EXPECT_EQ(flat_bus_peek(&rig.bus, m.ea), 0x3C);
          if (wide) {
            EXPECT_EQ(flat_bus_peek(&rig.bus, m.ea + 1), 0x3C);
          }
          // A store changes neither A nor the flags, and reference has no case for operation 4.
          continue;
        }
        // The carry of 1 has to match bit 0 of the p given to load.
        Flags want = reference(op, a, data, wide, 1);
        u16 got_a = wide ? rig.core.a : u16(rig.core.a & 0xFF);
        EXPECT_EQ(got_a, want.a);
        if (!wide) {
          EXPECT_EQ(rig.core.a >> 8, 0xAA);
        }
        EXPECT_EQ(rig.core.n, want.n);
        EXPECT_EQ(rig.core.z, want.z);
        EXPECT_EQ(rig.core.c, want.c);
        // V is compared only for ADC and SBC, the two operations for which reference works it out.
        if (op == 3 || op == 7) {
          EXPECT_EQ(rig.core.v, want.v);
        }
      }
}

TEST(Cpu65Modes, ReadModifyWriteOperations) {
  struct Op {
    const char *name;
    u8 d, abs, dx, absx, acc;
    // Expected value for an operand of the given width. The runs start with carry set, which is
    // why ROL brings a 1 in at the bottom and ROR one at the top.
    u16 (*result)(u16 v, bool wide);
  };
  static const Op ops[] = {
      {"ASL", 0x06, 0x0E, 0x16, 0x1E, 0x0A, [](u16 v, bool w) { return u16((v << 1) & (w ? 0xFFFF : 0xFF)); }},
      {"ROL", 0x26, 0x2E, 0x36, 0x3E, 0x2A, [](u16 v, bool w) { return u16(((v << 1) | 1) & (w ? 0xFFFF : 0xFF)); }},
      {"LSR", 0x46, 0x4E, 0x56, 0x5E, 0x4A, [](u16 v, bool) { return u16(v >> 1); }},
      {"ROR", 0x66, 0x6E, 0x76, 0x7E, 0x6A, [](u16 v, bool w) { return u16((v >> 1) | (w ? 0x8000 : 0x80)); }},
      {"DEC", 0xC6, 0xCE, 0xD6, 0xDE, 0x3A, [](u16 v, bool w) { return u16((v - 1) & (w ? 0xFFFF : 0xFF)); }},
      {"INC", 0xE6, 0xEE, 0xF6, 0xFE, 0x1A, [](u16 v, bool w) { return u16((v + 1) & (w ? 0xFFFF : 0xFF)); }},
  };
  const Mode modes[] = {
      {"d", 0, {0x10}, {}, 0x000010, 5, 0},
      {"abs", 0, {0x34, 0x12}, {}, 0x7E1234, 6, 0},
      {"d,X", 0, {0x10}, {}, 0x000012, 6, 0},
      {"abs,X", 0, {0xFF, 0x12}, {}, 0x7E1301, 7, 0},  // leaves the page: stores never pay
  };
  Rig rig;
  for (int wide = 0; wide < 2; wide++)
    for (const Op &op : ops) {
      // The top and bottom bits are both set, so a shift in either direction pushes a 1 out. From
      // $81, ASL gives $02, ROL $03, LSR $40 and ROR $C0.
      u16 v = wide ? 0x8001 : 0x81;
      u16 want = op.result(v, wide);
      const u8 codes[] = {op.d, op.abs, op.dx, op.absx};
      for (int k = 0; k < 4; k++) {
        const Mode &m = modes[k];
        SCOPED_TRACE(std::string(op.name) + " " + m.name + (wide ? " 16-bit" : " 8-bit"));
        rig.load(codes[k], m, wide, v, 0, wide ? 0x11 : 0x31);
        // The second byte is both read and written back, so 16-bit data costs two more cycles
        // here, not one.
        EXPECT_EQ(runOpcode(&rig.core), u32(m.cycles8 + 2 * wide));
        EXPECT_EQ(rig.core.pc, 0x8000 + rig.code_length);
        EXPECT_EQ(flat_bus_peek(&rig.bus, m.ea), u8(want));
        if (wide) {
          EXPECT_EQ(flat_bus_peek(&rig.bus, m.ea + 1), u8(want >> 8));
        }
        std::vector<BusAccess> log = rig.data_accesses();
        ASSERT_EQ(log.size(), wide ? 4u : 2u);
        EXPECT_EQ(log.back().address, m.ea);  // the low byte is written last
        EXPECT_EQ(log.back().write, 1);
      }
      SCOPED_TRACE(std::string(op.name) + " A" + (wide ? " 16-bit" : " 8-bit"));
      // The accumulator form has no operand. modes[0] only fills load's parameter, and its $10
      // byte lies after the one-byte opcode without being executed.
      rig.load(op.acc, modes[0], wide, 0, wide ? v : u16(0xAA00 | v), wide ? 0x11 : 0x31);
      EXPECT_EQ(runOpcode(&rig.core), 2u);
      EXPECT_EQ(rig.core.a, wide ? want : u16(0xAA00 | want));
    }
}

TEST(Cpu65Modes, IndexBitAndStoreZeroInstructions) {
  struct Ins {
    const char *name;
    u8 opcode;
    int mode;  // 0 #, 1 d, 2 abs, 3 d,X, 4 abs,X, 5 d,Y, 6 abs,Y
    int cycles8;
    int kind;  // 0 load X, 1 load Y, 2 store X, 3 store Y, 4 compare X, 5 compare Y, 6 STZ, 7 BIT
  };
  static const Ins table[] = {
      {"LDY #", 0xA0, 0, 2, 1}, {"LDY d", 0xA4, 1, 3, 1},   {"LDY abs", 0xAC, 2, 4, 1},  {"LDY d,X", 0xB4, 3, 4, 1},
      {"LDY abs,X", 0xBC, 4, 4, 1}, {"LDX #", 0xA2, 0, 2, 0}, {"LDX d", 0xA6, 1, 3, 0}, {"LDX abs", 0xAE, 2, 4, 0},
      {"LDX d,Y", 0xB6, 5, 4, 0}, {"LDX abs,Y", 0xBE, 6, 4, 0}, {"STY d", 0x84, 1, 3, 3}, {"STY abs", 0x8C, 2, 4, 3},
      {"STY d,X", 0x94, 3, 4, 3}, {"STX d", 0x86, 1, 3, 2},   {"STX abs", 0x8E, 2, 4, 2},  {"STX d,Y", 0x96, 5, 4, 2},
      {"CPY #", 0xC0, 0, 2, 5},   {"CPY d", 0xC4, 1, 3, 5},   {"CPY abs", 0xCC, 2, 4, 5},  {"CPX #", 0xE0, 0, 2, 4},
      {"CPX d", 0xE4, 1, 3, 4},   {"CPX abs", 0xEC, 2, 4, 4}, {"STZ d", 0x64, 1, 3, 6},    {"STZ d,X", 0x74, 3, 4, 6},
      {"STZ abs", 0x9C, 2, 4, 6}, {"STZ abs,X", 0x9E, 4, 5, 6}, {"BIT #", 0x89, 0, 2, 7}, {"BIT d", 0x24, 1, 3, 7},
      {"BIT abs", 0x2C, 2, 4, 7}, {"BIT d,X", 0x34, 3, 4, 7}, {"BIT abs,X", 0x3C, 4, 4, 7},
  };
  // Indexed by Ins::mode, so the rows must stay in the order that field's comment gives. Cycle
  // counts come from the instruction table instead.
  const Mode modes[] = {
      {"#", 0, {}, {}, kImmediate, 0, 0},     {"d", 0, {0x10}, {}, 0x000010, 0, 0},
      {"abs", 0, {0x34, 0x12}, {}, 0x7E1234, 0, 0}, {"d,X", 0, {0x10}, {}, 0x000012, 0, 0},
      {"abs,X", 0, {0x34, 0x12}, {}, 0x7E1236, 0, 0}, {"d,Y", 0, {0x10}, {}, 0x000013, 0, 0},
      {"abs,Y", 0, {0x34, 0x12}, {}, 0x7E1237, 0, 0},
  };
  Rig rig;
  for (int wide = 0; wide < 2; wide++)
    for (const Ins &k : table) {
      SCOPED_TRACE(std::string(k.name) + (wide ? " 16-bit" : " 8-bit"));
      const Mode &m = modes[k.mode];
      bool index_op = k.kind <= 5;
      // STZ abs,X is left out because its base count of 5 already includes the indexing cycle that
      // stores pay.
      bool indexed_read = (k.mode == 4 || k.mode == 6) && k.kind != 6;
      // Index instructions follow X, the others M; the other width stays 8-bit.
      u8 p = index_op ? (wide ? 0x20 : 0x30) : (wide ? 0x10 : 0x30);
      // The two widths see different top bits: $8F has bit 7 set and bit 6 clear, while $C08F has
      // bits 15 and 14 both set. The BIT checks below depend on this.
      u16 data = 0xC08F;
      rig.load(k.opcode, m, wide, data, 0x4321, p);
      rig.core.x = 2, rig.core.y = 3;
      u32 cycles = runOpcode(&rig.core);
      // 16-bit data costs one more cycle; with 16-bit X an indexed read always pays one more.
      int want = k.cycles8 + wide + (wide && index_op && indexed_read ? 1 : 0);
      // In 16 bits LDY abs,X takes 4 + 1 + 1 = 6, but BIT abs,X only 4 + 1 = 5, because its wide
      // run keeps X 8-bit.
      EXPECT_EQ(cycles, u32(want));
      EXPECT_EQ(rig.core.pc, 0x8000 + rig.code_length);
      u16 mask = wide ? 0xFFFF : 0xFF;
      switch (k.kind) {
        case 0: EXPECT_EQ(rig.core.x, data & mask); break;
        case 1: EXPECT_EQ(rig.core.y, data & mask); break;
        case 2:
        case 3: {
          u16 v = k.kind == 2 ? 2 : 3;
          EXPECT_EQ(flat_bus_peek(&rig.bus, m.ea), v);
          if (wide) {
            EXPECT_EQ(flat_bus_peek(&rig.bus, m.ea + 1), 0);
          }
          break;
        }
        case 4:
        case 5:  // 2 or 3 against $8F / $C08F: smaller, so carry clear
          EXPECT_EQ(rig.core.c, 0);
          EXPECT_EQ(rig.core.z, 0);
          break;
        case 6:
          EXPECT_EQ(flat_bus_peek(&rig.bus, m.ea), 0);
          if (wide) {
            EXPECT_EQ(flat_bus_peek(&rig.bus, m.ea + 1), 0);
          }
          break;
        case 7:
          if (m.ea == kImmediate) {
            EXPECT_EQ(rig.core.n, 0);  // immediate BIT changes only Z
            EXPECT_EQ(rig.core.v, 0);
          } else {
            // BIT copies the operand's top two bits into N and V, so $8F gives 1 and 0, and $C08F
            // gives 1 and 1.
            EXPECT_EQ(rig.core.n, 1);
            EXPECT_EQ(rig.core.v, wide ? 1 : 0);
          }
          EXPECT_EQ(rig.core.z, ((0x4321 & data & mask) == 0) ? 1 : 0);
          break;
      }
    }
}

// The remaining one-byte and branch opcodes, each with its effect and count.
TEST(Cpu65Modes, FlagsBranchesAndCounters) {
  struct One {
    u8 opcode;
    u8 p_in;
    u8 p_out;
    u16 pc_out;
    int cycles;
  };
  // The branch operand is $10, counted from the next instruction: a taken branch goes to $8002 +
  // $10 = $8012 in 3 cycles, and one not taken stops at $8002 in 2.
  static const One table[] = {
      {0x18, 0x31, 0x30, 0x8001, 2}, {0x38, 0x30, 0x31, 0x8001, 2}, {0x58, 0x34, 0x30, 0x8001, 2},
      {0x78, 0x30, 0x34, 0x8001, 2}, {0xB8, 0x70, 0x30, 0x8001, 2}, {0xD8, 0x38, 0x30, 0x8001, 2},
      {0xF8, 0x30, 0x38, 0x8001, 2}, {0x10, 0x30, 0x30, 0x8012, 3}, {0x10, 0xB0, 0xB0, 0x8002, 2},
      {0x30, 0xB0, 0xB0, 0x8012, 3}, {0x50, 0x30, 0x30, 0x8012, 3}, {0x70, 0x70, 0x70, 0x8012, 3},
      {0x70, 0x30, 0x30, 0x8002, 2}, {0x90, 0x30, 0x30, 0x8012, 3}, {0xB0, 0x31, 0x31, 0x8012, 3},
      {0xB0, 0x30, 0x30, 0x8002, 2}, {0xD0, 0x30, 0x30, 0x8012, 3}, {0xF0, 0x32, 0x32, 0x8012, 3},
      {0xF0, 0x30, 0x30, 0x8002, 2},
  };
  Rig rig;
  const Mode branch = {"rel", 0, {0x10}, {}, kImmediate, 0, 0};
  const Mode implied = {"", 0, {}, {}, kImmediate, 0, 0};
  for (const One &k : table) {
    SCOPED_TRACE(testing::Message() << std::hex << int(k.opcode) << " p=" << int(k.p_in));
    // The conditional branches in the table all have $10 in their low five bits; its flag
    // instructions have $18.
    bool is_branch = (k.opcode & 0x1F) == 0x10;
    // Both modes carry kImmediate, so load adds a zero byte after the instruction. PC is therefore
    // checked against the table and not against code_length.
    rig.load(k.opcode, is_branch ? branch : implied, false, 0, 0, k.p_in);
    rig.bus.mem[0x8000 + rig.code_length] = 0;  // no immediate byte was asked for
    EXPECT_EQ(runOpcode(&rig.core), u32(k.cycles));
    EXPECT_EQ(cpu65_pack_p(&rig.core), k.p_out);
    EXPECT_EQ(rig.core.pc, k.pc_out);
  }
  // INY and DEX at both widths
  rig.load(0xC8, implied, false, 0, 0, 0x30);
  // Set after load, which puts 3 in Y. Going from $7F to $80 turns on bit 7 and with it N.
  rig.core.y = 0x7F;
  runOpcode(&rig.core);
  EXPECT_EQ(rig.core.y, 0x80);
  EXPECT_EQ(rig.core.n, 1);
  rig.load(0xCA, implied, false, 0, 0, 0x20);
  // The borrow must pass into the high byte. N stays clear because bit 15 decides it at this
  // width, although the low byte becomes $FF.
  rig.core.x = 0x0100;
  runOpcode(&rig.core);
  EXPECT_EQ(rig.core.x, 0x00FF);
  EXPECT_EQ(rig.core.n, 0);
}

}  // namespace
