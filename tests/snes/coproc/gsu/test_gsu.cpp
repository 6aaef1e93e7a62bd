// The SuperFX on its own: instructions with their prefixes and flags, the pipeline and cache
// costs, the plot unit at each depth and screen height, the S-CPU window, the run ring and the
// state section.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "runtime/base/state_stream.h"
#include "snes/cart.h"
#include "snes/coproc/gsu.h"
#include "snes/part_links.h"

namespace {

struct Chip {
  std::vector<u8> rom = std::vector<u8>(0x20000, 0);
  std::vector<u8> ram = std::vector<u8>(0x10000, 0);
  Gsu *g = nullptr;
  Chip() {
    gsu_trace_reset_for_tests();
    g = gsu_new(rom.data(), u32(rom.size()), ram.data(), u32(ram.size()));
  }
  ~Chip() { gsu_free(g); }
  Chip(const Chip &) = delete;
  Chip &operator=(const Chip &) = delete;
  void load(u16 address, std::initializer_list<u8> bytes) {
    u32 at = address;
    for (u8 b : bytes) rom[at++] = b;
  }
  // Starts a run at `address` the way the S-CPU does (R15 through $301E/$301F).
  void start(u16 address) {
    gsu_write(g, 0x301E, u8(address));
    gsu_write(g, 0x301F, u8(address >> 8));
  }
  // Steps until STOP (or gives up); the number of steps.
  int run_to_stop(int limit = 100000) {
    int n = 0;
    while ((g->sfr & kGsuSfrGo) && n < limit) {
      gsu_step(g);
      n++;
    }
    return n;
  }
  // Master cycles one step spends.
  i64 step_cost() {
    const i64 before = g->owed;
    gsu_step(g);
    return before - g->owed;
  }
};

struct Reg {
  int n;
  u16 value;
};

struct OpCase {
  const char *name;
  std::vector<u8> program;  // STOP is appended
  std::vector<Reg> before;
  u16 flags_before;         // SFR bits set before the run
  std::vector<Reg> after;
  u16 flags_set, flags_clear;
};

constexpr u16 Z = kGsuSfrZ, CY = kGsuSfrCy, S = kGsuSfrS, OV = kGsuSfrOv;

class Instructions : public testing::TestWithParam<OpCase> {};

TEST_P(Instructions, ChangeRegistersAndFlags) {
  const OpCase &c = GetParam();
  Chip chip;
  u32 at = 0x0100;
  for (u8 b : c.program) chip.rom[at++] = b;
  chip.rom[at] = 0x00;      // STOP
  chip.rom[at + 1] = 0x01;  // its delay byte
  for (const Reg &r : c.before) chip.g->r[r.n].value = r.value;
  chip.g->sfr |= c.flags_before;
  chip.start(0x0100);
  ASSERT_LT(chip.run_to_stop(), 100000);
  for (const Reg &r : c.after) EXPECT_EQ(chip.g->r[r.n].value, r.value) << c.name << " R" << r.n;
  EXPECT_EQ(chip.g->sfr & c.flags_set, c.flags_set) << c.name;
  EXPECT_EQ(chip.g->sfr & c.flags_clear, 0) << c.name;
  // Every instruction but the prefixes ends them.
  EXPECT_EQ(chip.g->sfr & (kGsuSfrAlt1 | kGsuSfrAlt2 | kGsuSfrB), 0) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Gsu, Instructions,
    testing::Values(
        OpCase{"add", {0x52}, {{0, 0x7FFF}, {2, 1}}, 0, {{0, 0x8000}}, OV | S, Z | CY},
        OpCase{"add_carry_out", {0x51}, {{0, 0xFFFF}, {1, 1}}, 0, {{0, 0}}, Z | CY, OV | S},
        OpCase{"adc", {0x3D, 0x51}, {{0, 1}, {1, 1}}, CY, {{0, 3}}, 0, CY | Z},
        OpCase{"add_imm", {0x3E, 0x55}, {{0, 0xFFFF}}, 0, {{0, 4}}, CY, Z | S},
        OpCase{"adc_imm", {0x3F, 0x52}, {{0, 1}}, CY, {{0, 4}}, 0, CY},
        OpCase{"sub", {0x61}, {{0, 0}, {1, 1}}, 0, {{0, 0xFFFF}}, S, CY | Z | OV},
        OpCase{"sub_overflow", {0x61}, {{0, 0x8000}, {1, 1}}, 0, {{0, 0x7FFF}}, OV | CY, S | Z},
        OpCase{"sbc_borrow", {0x3D, 0x61}, {{0, 5}, {1, 2}}, 0, {{0, 2}}, CY, Z},
        OpCase{"sub_imm", {0x3E, 0x63}, {{0, 3}}, 0, {{0, 0}}, Z | CY, S},
        OpCase{"cmp_keeps_rd", {0x3F, 0x61}, {{0, 7}, {1, 7}}, 0, {{0, 7}}, Z | CY, S},
        OpCase{"merge", {0x70}, {{7, 0x8000}, {8, 0x0F00}}, 0, {{0, 0x800F}}, OV | S | CY | Z, 0},
        OpCase{"merge_clear", {0x70}, {{7, 0x0100}, {8, 0x0100}}, Z | S | CY | OV, {{0, 0x0101}}, 0, OV | S | CY | Z},
        OpCase{"and", {0x71}, {{0, 0xF0F0}, {1, 0xFF00}}, 0, {{0, 0xF000}}, S, Z},
        OpCase{"bic", {0x3D, 0x71}, {{0, 0xF0F0}, {1, 0xFF00}}, 0, {{0, 0x00F0}}, 0, S | Z},
        OpCase{"and_imm", {0x3E, 0x73}, {{0, 0x00F4}}, 0, {{0, 0}}, Z, S},
        OpCase{"bic_imm", {0x3F, 0x71}, {{0, 0x8001}}, 0, {{0, 0x8000}}, S, Z},
        OpCase{"or", {0xC1}, {{0, 0x0F00}, {1, 0x00F0}}, 0, {{0, 0x0FF0}}, 0, Z | S},
        OpCase{"xor", {0x3D, 0xC1}, {{0, 0xFFFF}, {1, 0x7FFF}}, 0, {{0, 0x8000}}, S, Z},
        OpCase{"or_imm", {0x3E, 0xC3}, {{0, 0x8000}}, 0, {{0, 0x8003}}, S, Z},
        OpCase{"xor_imm", {0x3F, 0xC3}, {{0, 3}}, 0, {{0, 0}}, Z, S},
        OpCase{"mult_signed", {0x81}, {{0, 0x00FF}, {1, 0x0002}}, 0, {{0, 0xFFFE}}, S, Z},
        OpCase{"umult", {0x3D, 0x81}, {{0, 0x00FF}, {1, 0x0002}}, 0, {{0, 0x01FE}}, 0, S | Z},
        OpCase{"mult_imm", {0x3E, 0x83}, {{0, 0x00FE}}, 0, {{0, 0xFFFA}}, S, Z},
        OpCase{"umult_imm", {0x3F, 0x80}, {{0, 0x1234}}, 0, {{0, 0}}, Z, S},
        OpCase{"fmult", {0x9F}, {{0, 0x4000}, {6, 0x4000}}, CY, {{0, 0x1000}}, 0, CY | S | Z},
        OpCase{"lmult", {0x3D, 0x9F}, {{0, 0x8000}, {6, 0x0002}}, 0, {{0, 0xFFFF}, {4, 0x0000}}, S, Z | CY},
        OpCase{"lmult_low", {0x3D, 0x9F}, {{0, 0x0003}, {6, 0x5555}}, 0, {{0, 0x0000}, {4, 0xFFFF}}, Z | CY, S},
        OpCase{"lsr", {0x03}, {{0, 0x8001}}, S, {{0, 0x4000}}, CY, S | Z},
        OpCase{"rol", {0x04}, {{0, 0x8000}}, CY, {{0, 0x0001}}, CY, S | Z},
        OpCase{"ror", {0x97}, {{0, 0x0001}}, 0, {{0, 0}}, CY | Z, S},
        OpCase{"ror_carry_in", {0x97}, {{0, 0x0002}}, CY, {{0, 0x8001}}, S, CY | Z},
        OpCase{"asr_minus_one", {0x96}, {{0, 0xFFFF}}, 0, {{0, 0xFFFF}}, CY | S, Z},
        OpCase{"asr", {0x96}, {{0, 0x8002}}, 0, {{0, 0xC001}}, S, CY | Z},
        OpCase{"div2_minus_one", {0x3D, 0x96}, {{0, 0xFFFF}}, 0, {{0, 0}}, CY | Z, S},
        OpCase{"div2", {0x3D, 0x96}, {{0, 0xFFFC}}, 0, {{0, 0xFFFE}}, S, CY | Z},
        OpCase{"swap", {0x4D}, {{0, 0x12F4}}, 0, {{0, 0xF412}}, S, Z},
        OpCase{"not", {0x4F}, {{0, 0xFFFF}}, 0, {{0, 0}}, Z, S},
        OpCase{"sex", {0x95}, {{0, 0x1280}}, 0, {{0, 0xFF80}}, S, Z},
        OpCase{"lob", {0x9E}, {{0, 0x1280}}, 0, {{0, 0x0080}}, S, Z},
        OpCase{"hib", {0xC0}, {{0, 0x0012}}, S, {{0, 0}}, Z, S},
        OpCase{"inc_wraps", {0xD3}, {{3, 0xFFFF}}, 0, {{3, 0}}, Z, S},
        OpCase{"dec", {0xE3}, {{3, 0}}, 0, {{3, 0xFFFF}}, S, Z},
        OpCase{"ibt_sign_extends", {0xA5, 0x80}, {}, 0, {{5, 0xFF80}}, 0, 0},
        OpCase{"iwt", {0xF5, 0x34, 0x12}, {}, 0, {{5, 0x1234}}, 0, 0},
        OpCase{"to_sets_destination", {0x13, 0x52}, {{0, 5}, {2, 6}}, 0, {{3, 11}, {0, 5}}, 0, 0},
        OpCase{"from_sets_source", {0xB2, 0x53}, {{2, 5}, {3, 6}, {0, 100}}, 0, {{0, 11}}, 0, 0},
        OpCase{"with_to_is_move", {0x21, 0x13}, {{1, 0x8000}}, Z, {{3, 0x8000}, {1, 0x8000}}, Z, 0},
        OpCase{"with_from_is_moves", {0x23, 0xB1}, {{1, 0x0080}}, 0, {{3, 0x0080}}, OV, S | Z},
        OpCase{"with_then_alu", {0x24, 0x51}, {{4, 1}, {1, 2}}, 0, {{4, 3}, {0, 0}}, 0, 0},
        OpCase{"link", {0x94}, {}, 0, {{11, 0x0105}}, 0, 0}),
    [](const testing::TestParamInfo<OpCase> &i) { return std::string(i.param.name); });

// GETB and friends read the byte at ROMBR:R14 once its reload has landed.
TEST(Gsu, RomBufferFollowsR14AfterItsDelay) {
  Chip chip;
  chip.rom[0x1234] = 0x9A;  // bank 0, $1234 (the low half shows the same 32 KiB)
  chip.load(0x0100, {0xFE, 0x34, 0x12,  // IWT R14, #$1234
                     0xEF,              // GETB -> R0
                     0x3D, 0xEF,        // GETBH: R0 = buffer << 8 | R0 low
                     0x21, 0x3E, 0xEF,  // WITH R1, GETBL: R1 = R1 high | buffer
                     0x22, 0x3F, 0xEF,  // WITH R2, GETBS
                     0x00, 0x01});
  chip.g->r[1].value = 0x7700;
  chip.start(0x0100);
  gsu_step(chip.g);  // the NOP in the pipe
  gsu_step(chip.g);  // IWT R14
  EXPECT_TRUE(chip.g->sfr & kGsuSfrR) << "the reload is pending";
  EXPECT_EQ(chip.g->rom_delay, 6u);
  chip.run_to_stop();
  EXPECT_EQ(chip.g->r[0].value, 0x9A9A);
  EXPECT_EQ(chip.g->r[1].value, 0x779A);
  EXPECT_EQ(chip.g->r[2].value, 0xFF9A);
  EXPECT_FALSE(chip.g->sfr & kGsuSfrR);
}

// An S-CPU write of R14 starts a reload that GETB waits for; ROMB picks the bank.
TEST(Gsu, RomBankAndS_CpuWriteOfR14) {
  Chip chip;
  chip.rom[(2 << 15) | 0x0010] = 0x42;  // bank 2 in the LoROM view
  chip.load(0x0100, {0xA0, 0x02,   // IBT R0, #2
                     0x3F, 0xDF,   // ROMB
                     0xEF,         // GETB
                     0x00, 0x01});
  gsu_write(chip.g, 0x301C, 0x10);  // R14 low
  EXPECT_EQ(chip.g->rom_delay, 6u);
  chip.start(0x0100);
  chip.run_to_stop();
  EXPECT_EQ(chip.g->rombr, 2);
  // The reload after ROMB uses the new bank once R14 is written again; the buffer still
  // holds the bank-0 byte loaded by the S-CPU's write.
  EXPECT_EQ(chip.g->r[0].value, 0x0000);
  gsu_write(chip.g, 0x301D, 0x00);
  chip.load(0x0200, {0xEF, 0x00, 0x01});
  chip.start(0x0200);
  chip.run_to_stop();
  EXPECT_EQ(chip.g->r[0].value, 0x42);
}

TEST(Gsu, RamLoadsAndStoresThroughTheWriteBuffer) {
  Chip chip;
  chip.ram[0x0040] = 0x11;
  chip.ram[0x0041] = 0x22;
  chip.ram[0x0301] = 0x33;
  chip.ram[0x0300] = 0x44;
  chip.load(0x0100, {0xF1, 0x40, 0x00,  // IWT R1, #$0040
                     0x40 + 1,          // LDW (R1) -> R0
                     0x23, 0x3D, 0x41,  // WITH R3; ALT1 LDB (R1) -> R3
                     0x3D, 0xF4, 0x01, 0x03,  // LM R4, ($0301): low from $0301, high from $0300
                     0x3D, 0xA5, 0x20,  // LMS R5, ($0040)
                     0xF2, 0x00, 0x10,  // IWT R2, #$1000
                     0x32,              // STW (R2) <- R0
                     0xB4, 0x3D, 0x32 + 0,  // FROM R4; STB (R2)... (ALT1 STB R2)
                     0x3E, 0xF5, 0x00, 0x20,  // SM ($2000), R5
                     0x3E, 0xA4, 0x81,  // SMS ($0102), R4
                     0xB5, 0x90,        // FROM R5; SBK -> last RAM address ($0102)
                     0x00, 0x01});
  chip.start(0x0100);
  chip.run_to_stop();
  gsu_complete_ram_write(chip.g);
  EXPECT_EQ(chip.g->r[0].value, 0x2211);
  EXPECT_EQ(chip.g->r[3].value, 0x0011);
  EXPECT_EQ(chip.g->r[4].value, 0x4433);
  EXPECT_EQ(chip.g->r[5].value, 0x2211);
  EXPECT_EQ(chip.ram[0x1000], 0x33) << "STB after STW wrote the low byte of R4";
  EXPECT_EQ(chip.ram[0x1001], 0x22);
  EXPECT_EQ(chip.ram[0x2000], 0x11);
  EXPECT_EQ(chip.ram[0x2001], 0x22);
  EXPECT_EQ(chip.ram[0x0102], 0x11) << "SBK wrote over the SMS word";
  EXPECT_EQ(chip.ram[0x0103], 0x22);
  EXPECT_EQ(chip.g->ram_address, 0x0102);
}

TEST(Gsu, RamBankSelectsTheSecondBank) {
  std::vector<u8> rom(0x8000), ram(0x20000);
  Gsu *g = gsu_new(rom.data(), u32(rom.size()), ram.data(), u32(ram.size()));
  const u8 program[] = {0xA0, 0x01, 0x3E, 0xDF,  // IBT R0, #1; RAMB
                        0xA1, 0x77, 0xF2, 0x10, 0x00, 0x3D, 0x32,  // R1 = $77; R2 = $10; STB (R2) <- R0 low
                        0x00, 0x01};
  memcpy(rom.data() + 0x100, program, sizeof program);
  gsu_write(g, 0x301E, 0x00);
  gsu_write(g, 0x301F, 0x01);
  for (int i = 0; i < 1000 && (g->sfr & kGsuSfrGo); i++) gsu_step(g);
  gsu_clock(g, 6);
  EXPECT_EQ(g->rambr, 1);
  EXPECT_EQ(ram[0x10010], 0x01);
  EXPECT_EQ(ram[0x00010], 0x00);
  gsu_free(g);
}

// The byte after a taken branch, a jump or a LOOP that goes round executes first.
TEST(Gsu, DelaySlotsRunBeforeTheTarget) {
  Chip chip;
  chip.load(0x0100, {0x05, 0x02,        // BRA -> $0104
                     0xD1,              // delay slot: INC R1
                     0xD2,              // skipped
                     0xD3,              // $0104: INC R3
                     0xF8, 0x0B, 0x01,  // IWT R8, #$010B
                     0x98,              // JMP R8
                     0xD4,              // delay slot: INC R4
                     0xD2,              // skipped
                     0xFC, 0x03, 0x00,  // $010B: IWT R12, #3
                     0xFD, 0x11, 0x01,  // IWT R13, #$0111
                     0xD6,              // $0111: INC R6
                     0x3C,              // LOOP
                     0xD7,              // delay slot: INC R7 (every time)
                     0x00, 0x01});
  chip.start(0x0100);
  chip.run_to_stop();
  EXPECT_EQ(chip.g->r[1].value, 1);
  EXPECT_EQ(chip.g->r[2].value, 0);
  EXPECT_EQ(chip.g->r[3].value, 1);
  EXPECT_EQ(chip.g->r[4].value, 1);
  EXPECT_EQ(chip.g->r[6].value, 3);
  EXPECT_EQ(chip.g->r[7].value, 3);
  EXPECT_EQ(chip.g->r[12].value, 0);
}

struct BranchCase {
  u8 op;
  u16 taken_with, not_taken_with;  // SFR flags
};

TEST(Gsu, BranchConditions) {
  const BranchCase cases[] = {
      {0x06, 0, S},       {0x06, S | OV, OV},  // BGE: S == OV
      {0x07, S, S | OV},  {0x07, OV, 0},       // BLT
      {0x08, 0, Z},       {0x09, Z, 0},        // BNE, BEQ
      {0x0A, 0, S},       {0x0B, S, 0},        // BPL, BMI
      {0x0C, 0, CY},      {0x0D, CY, 0},       // BCC, BCS
      {0x0E, 0, OV},      {0x0F, OV, 0},       // BVC, BVS
  };
  for (const BranchCase &c : cases) {
    for (int taken = 0; taken < 2; taken++) {
      Chip chip;
      chip.load(0x0100, {c.op, 0x02, 0x01, 0xD1, 0x00, 0x01, 0x00, 0x01});
      chip.g->sfr |= taken ? c.taken_with : c.not_taken_with;
      chip.start(0x0100);
      chip.run_to_stop();
      EXPECT_EQ(chip.g->r[1].value, taken ? 0 : 1) << std::hex << int(c.op) << " taken=" << taken;
    }
  }
}

TEST(Gsu, StartRunsTheNopInThePipeFirst) {
  Chip chip;
  chip.load(0x0100, {0xD1, 0x00, 0x01});
  chip.start(0x0100);
  gsu_step(chip.g);
  EXPECT_EQ(chip.g->r[1].value, 0);
  EXPECT_EQ(chip.g->r[15].value, 0x0101);
  EXPECT_EQ(chip.g->pipe, 0xD1);
  gsu_step(chip.g);
  EXPECT_EQ(chip.g->r[1].value, 1);
}

// Costs in master cycles: a memory byte 5 (21 MHz) or 6, a cache hit 1 or 2, an idle step 6.
TEST(Gsu, CacheFillsAndHitsCostWhatTheClockSays) {
  for (u8 clsr : {u8(0), u8(1)}) {
    Chip chip;
    const i64 mem = clsr ? 5 : 6, hit = clsr ? 1 : 2;
    gsu_write(chip.g, 0x3039, clsr);
    EXPECT_EQ(chip.step_cost(), 6) << "idle";
    chip.load(0x0000, {0x02, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01});
    chip.start(0x0000);
    EXPECT_EQ(chip.step_cost(), 16 * mem) << "line 0 is read in whole";
    EXPECT_EQ(chip.step_cost(), hit) << "CACHE at $0000 with CBR 0 changes nothing";
    EXPECT_EQ(chip.step_cost(), hit);
    chip.g->cbr = 0x1000;
    EXPECT_EQ(chip.step_cost(), mem) << "a fetch outside the cache window";
  }
}

TEST(Gsu, MultiplyCyclesFollowTheMultiplierMode) {
  struct Case {
    u8 op_alt, op;
    u8 cfgr, clsr;
    i64 extra;
  };
  const Case cases[] = {
      {0x01, 0x81, 0x00, 1, 1},   {0x01, 0x81, 0x20, 1, 0},  {0x01, 0x81, 0x00, 0, 2},
      {0x01, 0x9F, 0x00, 1, 7},   {0x01, 0x9F, 0x20, 1, 3},  {0x01, 0x9F, 0x00, 0, 14},
      {0x3D, 0x9F, 0x20, 0, 6},
  };
  for (const Case &c : cases) {
    Chip chip;
    gsu_write(chip.g, 0x3037, c.cfgr);
    gsu_write(chip.g, 0x3039, c.clsr);
    // Cached so that every fetch costs a hit: CACHE, then the instruction pair twice.
    chip.load(0x0000, {0x02, 0x01, 0x01, c.op_alt, c.op, 0x01, 0x01, 0x01, 0x01, 0x00, 0x01});
    chip.start(0x0000);
    chip.run_to_stop();  // fills line 0
    chip.start(0x0000);
    for (int i = 0; i < 4; i++) gsu_step(chip.g);  // the pipe's NOP, CACHE, NOP, NOP
    const i64 hit = c.clsr ? 1 : 2;
    EXPECT_EQ(chip.step_cost(), hit) << "prefix or NOP";
    EXPECT_EQ(chip.step_cost(), hit + c.extra) << std::hex << int(c.op) << " cfgr " << int(c.cfgr);
  }
}

TEST(Gsu, ColourRulesAndCmode) {
  Chip chip;
  chip.load(0x0100, {0xA0, 0x3C, 0x4E,        // IBT R0, #$3C; COLOR
                     0xA1, 0x04, 0xB1, 0x3D, 0x4E,  // CMODE 4 (high nibble)
                     0xA2, 0xA7, 0xB2, 0x4E,  // COLOR $A7 -> (3C & F0) | A = 3A
                     0x00, 0x01});
  chip.start(0x0100);
  chip.run_to_stop();
  EXPECT_EQ(chip.g->por, 0x04);
  EXPECT_EQ(chip.g->colr, 0x3A);
  chip.g->por = kGsuPorFreezeHigh;
  chip.load(0x0200, {0xA2, 0xA7, 0xB2, 0x4E, 0x00, 0x01});
  chip.start(0x0200);
  chip.run_to_stop();
  EXPECT_EQ(chip.g->colr, 0x37);
}

// Plot unit: the address of a pixel by depth, screen height and the sprite layout.
TEST(Gsu, PlotAddressByHeightAndDepth) {
  struct Case {
    u8 scmr, por, scbr, x, y;
    u32 address;
  };
  const Case cases[] = {
      {0x00, 0, 0, 8, 0, 0x700000 + 16 * 16},           // 2 bpp, 128 lines: 16 chars a column
      {0x01, 0, 0, 8, 0, 0x700000 + 16 * 32},           // 4 bpp
      {0x03, 0, 0, 8, 0, 0x700000 + 16 * 64},           // 8 bpp
      {0x02, 0, 0, 8, 0, 0x700000 + 16 * 32},           // code 2 plots like 4 bpp
      {0x05, 0, 0, 8, 0, 0x700000 + 20 * 32},           // 160 lines (HT0)
      {0x21, 0, 0, 8, 0, 0x700000 + 24 * 32},           // 192 lines (HT1)
      {0x01, 0, 0, 17, 13, 0x700000 + (1 + 2 * 16) * 32 + 5 * 2},
      {0x25, 0, 0, 8, 0, 0x700000 + 1 * 32},            // sprite layout (HT1 and HT0)
      {0x01, kGsuPorObj, 0, 128, 0, 0x700000 + 256 * 32},
      {0x01, kGsuPorObj, 0, 0, 128, 0x700000 + 512 * 32},
      {0x01, kGsuPorObj, 0, 0, 8, 0x700000 + 16 * 32},
      {0x01, 0, 3, 0, 1, 0x700000 + 3 * 1024 + 2},
  };
  for (const Case &c : cases) {
    Chip chip;
    chip.g->scmr = c.scmr;
    chip.g->por = c.por;
    chip.g->scbr = c.scbr;
    EXPECT_EQ(gsu_plot_address(chip.g, c.x, c.y), c.address)
        << "scmr " << int(c.scmr) << " por " << int(c.por) << " x " << int(c.x) << " y " << int(c.y);
  }
}

// Eight pixels of one colour at each depth land in their bit planes; RPIX reads them back.
TEST(Gsu, PlotEightPixelsThenReadThemBack) {
  for (u8 depth : {u8(0), u8(1), u8(3)}) {
    Chip chip;
    chip.g->scmr = depth;
    chip.g->colr = 0xA5;
    chip.g->r[1].value = 0;
    chip.g->r[2].value = 3;
    for (int i = 0; i < 8; i++) gsu_plot(chip.g);
    EXPECT_EQ(chip.g->r[1].value, 8);
    EXPECT_EQ(chip.g->pixel[0].pending, 0) << "a full group moves to the second buffer";
    EXPECT_EQ(chip.g->pixel[1].pending, 0xFF);
    chip.g->r[1].value = 5;
    const u8 got = gsu_rpix(chip.g);
    const int bpp = gsu_bpp(chip.g);
    const u8 colour = u8(0xA5 & ((1 << bpp) - 1));
    EXPECT_EQ(got, colour) << "depth " << int(depth);
    for (int i = 0; i < bpp; i++) {
      const u32 at = 3 * 2 + u32(i & 1) + u32(i >> 1) * 16;
      EXPECT_EQ(chip.ram[at], (colour >> i & 1) ? 0xFF : 0x00) << "plane " << i;
    }
  }
}

TEST(Gsu, PartialGroupsMergeWithWhatRamHolds) {
  Chip chip;
  chip.g->scmr = 0x01;  // 4 bpp
  for (int i = 0; i < 4; i++) chip.ram[u32(i & 1) + u32(i >> 1) * 16] = 0xFF;
  chip.g->colr = 0x02;
  chip.g->r[1].value = 1;  // second pixel from the left: bit 6
  gsu_plot(chip.g);
  chip.g->r[1].value = 200;  // another group pushes the first into the second buffer
  chip.g->r[2].value = 100;
  gsu_plot(chip.g);
  gsu_flush_pixel_cache(chip.g, 1);
  EXPECT_EQ(chip.ram[0], 0xBF);   // plane 0: bit 6 cleared, others kept
  EXPECT_EQ(chip.ram[1], 0xFF);   // plane 1 set anyway
  EXPECT_EQ(chip.ram[16], 0xBF);
  EXPECT_EQ(chip.ram[17], 0xBF);
}

TEST(Gsu, TransparencyAndDither) {
  struct Case {
    u8 scmr, por, colr;
    u16 x, y;
    bool plotted;
    u8 colour;
  };
  const Case cases[] = {
      {0x01, 0, 0x00, 0, 0, false, 0},
      {0x01, 0, 0x10, 0, 0, false, 0},            // low nibble 0 at 4 bpp
      {0x01, kGsuPorTransparent, 0x00, 0, 0, true, 0},
      {0x03, 0, 0x10, 0, 0, true, 0x10},          // 8 bpp: only 0 is transparent
      {0x03, kGsuPorFreezeHigh, 0x10, 0, 0, false, 0},
      {0x01, kGsuPorDither, 0x31, 0, 0, true, 0x1},
      {0x01, kGsuPorDither, 0x31, 1, 0, true, 0x3},
      {0x03, kGsuPorDither, 0x31, 1, 0, true, 0x31},  // no dither at 8 bpp
  };
  for (const Case &c : cases) {
    Chip chip;
    chip.g->scmr = c.scmr;
    chip.g->por = c.por;
    chip.g->colr = c.colr;
    chip.g->r[1].value = c.x;
    chip.g->r[2].value = c.y;
    gsu_plot(chip.g);
    EXPECT_EQ(chip.g->r[1].value, c.x + 1) << "R1 moves on for every pixel";
    const int slot = 7 - (c.x & 7);
    EXPECT_EQ((chip.g->pixel[0].pending >> slot) & 1, c.plotted ? 1 : 0) << int(c.colr) << " por " << int(c.por);
    if (c.plotted) {
      EXPECT_EQ(chip.g->pixel[0].colour[slot], c.colour);
    }
  }
}

TEST(Gsu, PlotAndRpixThroughTheInstructionSet) {
  Chip chip;
  chip.g->scmr = 0x01;
  chip.load(0x0100, {0xA0, 0x07, 0x4E,        // COLOR 7
                     0xA1, 0x09, 0xA2, 0x04,  // R1 = 9, R2 = 4
                     0x4C,                    // PLOT
                     0xA1, 0x09,              // R1 = 9
                     0x23, 0x3D, 0x4C,        // WITH R3; RPIX -> R3
                     0x00, 0x01});
  chip.start(0x0100);
  chip.run_to_stop();
  EXPECT_EQ(chip.g->r[3].value, 7);
  EXPECT_FALSE(chip.g->sfr & kGsuSfrZ);
}

// The S-CPU side.
TEST(Gsu, StopRaisesTheIrqUnlessMaskedAndTheStatusReadClearsIt) {
  Chip chip;
  chip.load(0x0100, {0x00, 0x01});
  chip.start(0x0100);
  chip.run_to_stop();
  EXPECT_EQ(chip.g->irq_line, 1);
  EXPECT_EQ(gsu_read(chip.g, 0x3030) & kGsuSfrGo, 0);
  EXPECT_EQ(gsu_read(chip.g, 0x3031), 0x80);
  EXPECT_EQ(chip.g->irq_line, 0);
  EXPECT_EQ(gsu_read(chip.g, 0x3031), 0x00);
  gsu_write(chip.g, 0x3037, 0xFF);
  EXPECT_EQ(chip.g->cfgr, 0xA0);
  chip.start(0x0100);
  chip.run_to_stop();
  EXPECT_EQ(chip.g->irq_line, 0);
}

TEST(Gsu, RegisterWindow) {
  Chip chip;
  gsu_write(chip.g, 0x3004, 0x34);
  gsu_write(chip.g, 0x3005, 0x12);
  EXPECT_EQ(chip.g->r[2].value, 0x1234);
  EXPECT_EQ(gsu_read(chip.g, 0x3005), 0x12);
  EXPECT_EQ(gsu_read(chip.g, 0x3404), 0x34) << "mirrors every $400";
  gsu_write(chip.g, 0x3034, 0xFF);
  EXPECT_EQ(gsu_read(chip.g, 0x3034), 0x7F);
  EXPECT_EQ(gsu_read(chip.g, 0x303B), 4);
  gsu_write(chip.g, 0x303A, 0xFF);
  EXPECT_EQ(chip.g->scmr, 0x3F);
  gsu_write(chip.g, 0x3039, 0xFF);
  EXPECT_EQ(chip.g->clsr, 1);
  gsu_write(chip.g, 0x3033, 0xFF);
  EXPECT_EQ(chip.g->bramr, 1);
  EXPECT_EQ(gsu_read(chip.g, 0x3040), 0);
  // The cache window: the last byte of a line makes the line valid.
  for (int i = 0; i < 16; i++) gsu_write(chip.g, u16(0x3120 + i), u8(i));
  EXPECT_EQ(chip.g->cache_valid[2], 1);
  EXPECT_EQ(gsu_read(chip.g, 0x3125), 5);
}

TEST(Gsu, GoClearEmptiesTheCacheAndPbrInvalidatesIt) {
  Chip chip;
  chip.g->cbr = 0x1230;
  chip.g->cache_valid[3] = 1;
  gsu_write(chip.g, 0x3034, 0x01);
  EXPECT_EQ(chip.g->cache_valid[3], 0);
  EXPECT_EQ(chip.g->cbr, 0x1230);
  chip.g->cache_valid[3] = 1;
  gsu_write(chip.g, 0x3030, kGsuSfrGo);  // start without an event
  gsu_write(chip.g, 0x3030, 0x00);
  EXPECT_EQ(chip.g->cbr, 0);
  EXPECT_EQ(chip.g->cache_valid[3], 0);
}

TEST(Gsu, CpuViewOfRomAndRamWhileTheChipOwnsThem) {
  Chip chip;
  chip.rom[0x7FEA] = 0x55;
  chip.ram[0x10] = 0x66;
  EXPECT_EQ(gsu_cpu_rom_read(chip.g, 0x7FEA), 0x55);
  chip.g->sfr |= kGsuSfrGo;
  chip.g->scmr = kGsuScmrRon | kGsuScmrRan;
  const u8 pattern[16] = {0, 1, 0, 1, 4, 1, 0, 1, 0, 1, 8, 1, 0, 1, 12, 1};
  for (u32 i = 0; i < 16; i++) EXPECT_EQ(gsu_cpu_rom_read(chip.g, 0x7FE0 + i), pattern[i]);
  EXPECT_EQ(gsu_cpu_ram_read(chip.g, 0x10, 0xA5), 0xA5);
  gsu_cpu_ram_write(chip.g, 0x10, 0x77);
  EXPECT_EQ(chip.ram[0x10], 0x77);
  chip.g->scmr = 0;
  EXPECT_EQ(gsu_cpu_ram_read(chip.g, 0x10010, 0), 0x77) << "positions are masked";
}

TEST(Gsu, RunPaysStepsFromOwedTime) {
  Chip chip;
  gsu_run(chip.g, 1000);
  EXPECT_LT(chip.g->owed, 6);
  EXPECT_EQ(chip.g->clock, 1000u);
  gsu_run(chip.g, 500);  // time went backwards
  EXPECT_EQ(chip.g->owed, 0);
  EXPECT_EQ(chip.g->clock, 500u);
  // A rebase moves the chip's clock without running it (what it was owed stays), and the
  // next run pays only the time after it.
  chip.load(0x0100, {0xD1, 0x05, 0xFD, 0x01});  // INC R1; BRA back to it
  chip.start(0x0100);
  const i64 owed = chip.g->owed;
  g_coproc_links[kCartSuperFx].rebase(chip.g, 500 + 10ull * 357368);
  EXPECT_EQ(chip.g->r[1].value, 0);
  EXPECT_EQ(chip.g->clock, 500 + 10ull * 357368);
  EXPECT_EQ(chip.g->owed, owed);
  gsu_run(chip.g, 500 + 10ull * 357368 + 1000);
  EXPECT_GT(chip.g->r[1].value, 0);
  EXPECT_LT(chip.g->r[1].value, 1000);
}

TEST(Gsu, ResetFollowsTheCpuClock) {
  Chip chip;
  u64 cpu_time = 123456789;
  const u64 *source = &cpu_time;
  chip.g->time_source = &source;
  chip.g->r[3].value = 9;
  gsu_reset(chip.g);
  EXPECT_EQ(chip.g->clock, cpu_time);
  EXPECT_EQ(chip.g->r[3].value, 0);
  EXPECT_EQ(chip.g->pipe, 1);
  EXPECT_EQ(chip.g->vcr, 4);
  EXPECT_EQ(chip.g->pixel[0].offset, 0xFFFF);
}

TEST(Gsu, RunRingKeepsTheLatestRunsOldestFirst) {
  Chip chip;
  chip.load(0x0100, {0x00, 0x01});
  GsuRunEvent out[8];
  EXPECT_EQ(gsu_trace_query(out, 8), 0);
  chip.g->clock = 1000;
  chip.start(0x0100);
  chip.g->owed = 100;
  chip.run_to_stop();
  ASSERT_EQ(gsu_trace_query(out, 8), 1);
  EXPECT_EQ(out[0].start_master, 1000u);
  EXPECT_EQ(out[0].start_address, 0x000100u);
  EXPECT_GT(out[0].stop_master, 0u);
  EXPECT_EQ(gsu_trace_query(out, -3), 0);
  // A run started through $3030 adds nothing; its STOP leaves the closed entry alone.
  const u64 stop = out[0].stop_master;
  gsu_write(chip.g, 0x3030, kGsuSfrGo);
  chip.run_to_stop();
  ASSERT_EQ(gsu_trace_query(out, 8), 1);
  EXPECT_EQ(out[0].stop_master, stop);
  std::vector<GsuRunEvent> all(kGsuRingEntries + 10);
  for (int i = 0; i < kGsuRingEntries + 5; i++) {
    chip.g->clock = u64(i);
    chip.start(0x0100);
    chip.run_to_stop();
  }
  ASSERT_EQ(gsu_trace_query(all.data(), int(all.size())), kGsuRingEntries);
  EXPECT_EQ(all[0].start_master, 5u) << "the oldest kept";
  EXPECT_EQ(all[kGsuRingEntries - 1].start_master, u64(kGsuRingEntries + 4));
  ASSERT_EQ(gsu_trace_query(all.data(), 2), 2);
  EXPECT_EQ(all[1].start_master, u64(kGsuRingEntries + 4));
}

// The state section: a round trip keeps everything; what indexes is masked on load; a skip walk
// leaves the chip alone.
TEST(Gsu, StateSectionRoundTripsAndMasksWhatIndexes) {
  Chip chip;
  chip.load(0x0100, {0xA3, 0x05, 0x4C, 0xD1, 0x05, 0xFC, 0x01});
  chip.g->scmr = 1;
  chip.g->colr = 3;
  chip.start(0x0100);
  gsu_run(chip.g, 5000);
  std::vector<u8> image(kGsuStateBytes);
  StateStream out = state_stream_open_mem(image.data(), image.size(), true);
  gsu_serialize(chip.g, &out);
  ASSERT_FALSE(out.failed);
  EXPECT_EQ(out.position, kGsuStateBytes);

  Chip other;
  StateStream in = state_stream_open_mem(image.data(), image.size(), false);
  gsu_serialize(other.g, &in);
  ASSERT_FALSE(in.failed);
  EXPECT_EQ(memcmp(other.g->r, chip.g->r, sizeof chip.g->r), 0);
  EXPECT_EQ(other.g->sfr, chip.g->sfr);
  EXPECT_EQ(memcmp(other.g->cache, chip.g->cache, sizeof chip.g->cache), 0);
  EXPECT_EQ(memcmp(other.g->pixel, chip.g->pixel, sizeof chip.g->pixel), 0);
  EXPECT_EQ(other.g->clock, chip.g->clock);
  EXPECT_EQ(other.g->owed, chip.g->owed);
  EXPECT_EQ(other.g->pipe, chip.g->pipe);

  // A damaged image: everything that selects is masked.
  std::vector<u8> bad(kGsuStateBytes, 0xFF);
  const Gsu before = *other.g;
  StateStream skip = state_stream_open_skip(bad.data(), bad.size());
  gsu_serialize(other.g, &skip);
  EXPECT_EQ(memcmp(&before, other.g, sizeof before), 0) << "a skip walk moves nothing";
  StateStream damaged = state_stream_open_mem(bad.data(), bad.size(), false);
  gsu_serialize(other.g, &damaged);
  EXPECT_EQ(other.g->pbr, 0x7F);
  EXPECT_EQ(other.g->rombr, 0x7F);
  EXPECT_EQ(other.g->rambr, 1);
  EXPECT_EQ(other.g->cbr, 0xFFF0);
  EXPECT_EQ(other.g->sreg, 15);
  EXPECT_EQ(other.g->dreg, 15);
  EXPECT_LE(other.g->rom_delay, 6u);
  EXPECT_LE(other.g->ram_write_delay, 6u);
  EXPECT_EQ(other.g->pixel[0].offset, 0xFFFF);
  EXPECT_EQ(other.g->cache_valid[31], 1);
  EXPECT_LE(other.g->owed, 4 * 357368);
  EXPECT_GE(other.g->owed, -4 * 357368);
  // And it runs without reaching outside its memories.
  gsu_run(other.g, other.g->clock + 100000);
  bad[648] = 0x34;
  bad[649] = 0x12;
  StateStream again = state_stream_open_mem(bad.data(), bad.size(), false);
  gsu_serialize(other.g, &again);
  EXPECT_EQ(other.g->pixel[0].offset, 0x1234 & 0x1FFF);
}

}  // namespace
