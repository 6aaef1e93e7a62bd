// The DSP-1: firmware images assembled here (uPD77C25 program and data words) run behind the
// data and status ports on both boards; the firmware file's size checks and byte-order
// detection; the ALU's flag rules; the clock across resets; the state section (round trip in
// the middle of a program, the dry run, damaged images).
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "runtime/base/env_switch.h"
#include "runtime/base/state_stream.h"
#include "snes/bus.h"
#include "snes/coproc/dsp1.h"
#include "snes/state_image.h"
#include "support/dsp1_program.h"
#include "support/rom_image.h"
#include "support/snes_machine.h"
#include "support/test_files.h"

namespace {

using namespace dsp1asm;

// Header values that must lead to the board type kCartDsp1; the first test below checks the
// detection before it uses the ports.
RomSpec dsp1_lorom() {
  RomSpec s;
  s.chipset = 0x03;
  s.ram_code = 1;
  return s;
}
// The HiROM counterpart: with its header at 0xFFC0 and these map and chipset codes, the image must
// be detected as kCartDsp1HiRom.
RomSpec dsp1_hirom() {
  RomSpec s;
  s.size = 0x100000;
  s.header_at = 0xFFC0;
  s.map_mode = 0x31;
  s.chipset = 0x05;
  s.ram_code = 1;
  s.title = "SUPER MARIO KART";
  return s;
}

struct Board {
  const char *name;
  RomSpec spec;
  u8 type;
  u8 bank;  // where the ports are reached
};

class Dsp1Host : public testing::TestWithParam<Board> {
 protected:
  void TearDown() override { test_machine_teardown(); }
};

// Moves the CPU clock on by 40 master cycles before reading, about 14 DSP cycles, because the chip
// only gets as far as the CPU's clock allows. Polling with the clock standing still would never
// see the chip change.
u8 port_read(u8 bank, u16 address) {
  g_cpu.op_start_cycles += 40;
  return bus_read8(&g_cpu, bank, address);
}

// Polls SR until the chip asks for a transfer; false when it never does.
bool wait_rqm(u8 bank) {
  // Bounded so that a stuck program fails the test instead of hanging it: 2,000 polls give the
  // chip some 28,000 DSP cycles.
  for (int i = 0; i < 2000; i++)
    if (port_read(bank, 0x7000) & 0x80) return true;
  return false;
}

TEST_P(Dsp1Host, FirmwareAnswersThroughTheDataAndStatusPorts) {
  const Board &b = GetParam();
  TestSnes m(make_rom_image(b.spec));
  ASSERT_TRUE(m.snes);
  ASSERT_EQ(m.snes->cart->type, b.type);
  Dsp1 *d = static_cast<Dsp1 *>(m.snes->cart->dsp1);
  ASSERT_NE(d, nullptr);
  const Firmware fw = protocol_program(false);
  // The image goes straight into the chip without a file. The loaded flag and the reset follow the
  // parse, so that the program starts from the reset state with its ROMs in place.
  EXPECT_STREQ(dsp1_parse_firmware(d, fw.image(true).data()), "little-endian");
  d->firmware_loaded = 1;
  dsp1_reset(d);

  // The pairs cover a sum past 0x7FFF, a factor just below one and a negative factor.
  const u16 inputs[][2] = {{0x4000, 0x6000}, {0x0123, 0x7FFF}, {0xFFFF, 0x0002}};
  for (const auto &in : inputs) {
    SCOPED_TRACE(testing::Message() << std::hex << in[0] << " " << in[1]);
    for (u16 x : in) {
      ASSERT_TRUE(wait_rqm(b.bank));
      // A word crosses the port low byte first. The second half goes to 0x6FFF, the far end of the
      // range, which must reach the same data register as 0x6000.
      bus_write8(&g_cpu, b.bank, 0x6000, u8(x));
      EXPECT_EQ(port_read(b.bank, 0x7000) & 0x90, 0x90) << "RQM stays up, DRS shows the half-written word";
      bus_write8(&g_cpu, b.bank, 0x6FFF, u8(x >> 8));
      // Looks at the register itself, since a port read would move the clock on and could let the
      // firmware raise RQM again before the check.
      EXPECT_EQ(d->r.rqm, 0);
    }
    // The product is signed and shifted down by 15: 0x4000 * 0x6000 gives 0x3000, and 0xFFFF * 2
    // is -2, which shifts to -1 and reads as 0xFFFF. The third answer depends only on the low ten
    // bits of the first input: 0x0123 gives 0xA000 + 0x369 = 0xA369.
    const i32 product = i32(i16(in[0])) * i32(i16(in[1]));
    const u16 want[3] = {u16(in[0] + in[1]), u16(product >> 15), u16(0xA000 + (in[0] & 0x3FF) * 3)};
    for (u16 w : want) {
      ASSERT_TRUE(wait_rqm(b.bank));
      const u8 lo = port_read(b.bank, 0x6000);
      EXPECT_EQ(port_read(b.bank, 0x7000) & 0x80, 0x80) << "16-bit mode: one byte read leaves RQM up";
      const u8 hi = port_read(b.bank, 0x6000);
      EXPECT_EQ(u16(lo | hi << 8), w);
      EXPECT_EQ(d->r.rqm, 0);
    }
  }
  // Host writes to SR are dropped.
  bus_write8(&g_cpu, b.bank, 0x7000, 0xFF);
  EXPECT_EQ(d->r.drc, 0);
}

// Each board is tried in two banks, so the mirrors of the ports are decoded too and not just the
// first bank.
INSTANTIATE_TEST_SUITE_P(Boards, Dsp1Host,
                         testing::Values(Board{"lorom", dsp1_lorom(), kCartDsp1, 0x00},
                                         Board{"lorom_mirror", dsp1_lorom(), kCartDsp1, 0x9F},
                                         Board{"hirom", dsp1_hirom(), kCartDsp1HiRom, 0x80},
                                         Board{"hirom_low", dsp1_hirom(), kCartDsp1HiRom, 0x1F}),
                         [](const testing::TestParamInfo<Board> &i) { return std::string(i.param.name); });

// A machine with a DSP-1 board whose chip runs `fw`.
struct Dsp1Machine {
  // Must stay declared before d, whose initializer reads the cart out of this machine; members are
  // initialized in the order of their declaration.
  TestSnes m{make_rom_image(dsp1_lorom())};
  Dsp1 *d = static_cast<Dsp1 *>(m.snes->cart->dsp1);
  explicit Dsp1Machine(const Firmware &fw) {
    dsp1_parse_firmware(d, fw.image(true).data());
    d->firmware_loaded = 1;
    dsp1_reset(d);
  }
};

TEST(Dsp1, ByteModeTakesOneByteEachWay) {
  Dsp1Machine dm(protocol_program(true));
  ASSERT_TRUE(wait_rqm(0x00));
  // Shows that the firmware itself has switched to 8-bit transfers before the first byte is sent;
  // the single-byte checks below depend on it.
  EXPECT_EQ(dm.d->r.drc, 1);
  bus_write8(&g_cpu, 0x00, 0x6000, 0x34);
  EXPECT_EQ(dm.d->r.rqm, 0) << "one byte completes an 8-bit transfer";
  ASSERT_TRUE(wait_rqm(0x00));
  bus_write8(&g_cpu, 0x00, 0x6000, 0x12);
  ASSERT_TRUE(wait_rqm(0x00));
  EXPECT_EQ(port_read(0x00, 0x7000) & 0x10, 0) << "DRS reads 0 in 8-bit mode";
  // The answer is the sum of the two bytes: 0x34 + 0x12.
  EXPECT_EQ(port_read(0x00, 0x6000), 0x46);
  EXPECT_EQ(dm.d->r.rqm, 0);
}

// One ALU instruction on a chosen accumulator, with the other accumulator's carry set up first.
struct AluCase {
  // The accumulator's start value and the operand p go in, with on_b choosing accumulator B. The
  // last five values are the result and the flags expected on that same accumulator.
  const char *name;
  u32 alu;
  u32 on_b;
  u16 acc, p;
  u8 other_carry;
  u16 result;
  u8 c, ov0, z, s0;
};

class Dsp1Alu : public testing::TestWithParam<AluCase> {};

TEST_P(Dsp1Alu, ResultAndFlags) {
  const AluCase &k = GetParam();
  Dsp1 *d = dsp1_new();
  Firmware f;
  // The accumulator not under test, used only to prepare its carry.
  const u32 other = k.on_b ? kToA : kToB;
  // Words 0 and 1 set the other accumulator's carry by incrementing: 0xFFFF + 1 carries, 0 + 1
  // does not. Words 2 and 3 load the operands and word 4 is the instruction under test. Word 5
  // jumps to itself, so the spare cycles of the run cannot execute it twice.
  f.program = {ld(k.other_carry ? 0xFFFF : 0x0000, other), op(kTRB, kNON, kInc, kPIdb, k.on_b ? 0 : 1),
               ld(k.acc, k.on_b ? kToB : kToA), ld(k.p, kToTR), op(kTR, kNON, k.alu, kPIdb, k.on_b), jp(kJmp, 5)};
  dsp1_parse_firmware(d, f.image(true).data());
  d->firmware_loaded = 1;
  dsp1_reset(d);
  dsp1_run(d, 100);  // 35 instructions
  const Dsp1Flags &fl = k.on_b ? d->fb : d->fa;
  EXPECT_EQ(k.on_b ? d->r.b : d->r.a, k.result);
  EXPECT_EQ(fl.c, k.c);
  EXPECT_EQ(fl.ov0, k.ov0);
  EXPECT_EQ(fl.z, k.z);
  EXPECT_EQ(fl.s0, k.s0);
  dsp1_free(d);
}

// SBB, ADC and SHL1 take their carry from the other accumulator: 5 - 2 gives 2 with it set and 3
// with it clear. INC and DEC past the signed range set OV0 but not the carry. SHL2 and SHL4 shift
// ones in, so 1 becomes 7 and 0x1F. CMP inverts every bit, and XCHG swaps the two bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases, Dsp1Alu,
    testing::Values(AluCase{"dec_8000_overflows", kDec, 0, 0x8000, 0, 0, 0x7FFF, 0, 1, 0, 0},
                    AluCase{"inc_7fff_overflows", kInc, 0, 0x7FFF, 0, 0, 0x8000, 0, 1, 0, 1},
                    AluCase{"inc_ffff_carries", kInc, 1, 0xFFFF, 0, 0, 0x0000, 1, 0, 1, 0},
                    AluCase{"add_carry_out", kAdd, 0, 0xFFFF, 0x0001, 0, 0x0000, 1, 0, 1, 0},
                    AluCase{"sub_borrows", kSub, 1, 0x0000, 0x0001, 0, 0xFFFF, 1, 0, 0, 1},
                    AluCase{"sbb_a_takes_b_carry", kSbb, 0, 5, 2, 1, 2, 0, 0, 0, 0},
                    AluCase{"sbb_a_without_carry", kSbb, 0, 5, 2, 0, 3, 0, 0, 0, 0},
                    AluCase{"adc_b_takes_a_carry", kAdc, 1, 5, 2, 1, 8, 0, 0, 0, 0},
                    AluCase{"shl1_a_takes_b_carry", kShl1, 0, 0x8000, 0, 1, 0x0001, 1, 0, 0, 0},
                    AluCase{"shl1_b_takes_a_carry", kShl1, 1, 0x4000, 0, 0, 0x8000, 0, 0, 0, 1},
                    AluCase{"shr1_is_arithmetic", kShr1, 0, 0x8001, 0, 0, 0xC000, 1, 0, 0, 1},
                    AluCase{"shl2", kShl2, 0, 0x0001, 0, 0, 0x0007, 0, 0, 0, 0},
                    AluCase{"shl4", kShl4, 1, 0x0001, 0, 0, 0x001F, 0, 0, 0, 0},
                    AluCase{"xchg", kXchg, 0, 0x1234, 0, 0, 0x3412, 0, 0, 0, 0},
                    AluCase{"cmp", kCmp, 0, 0x00FF, 0, 0, 0xFF00, 0, 0, 0, 1},
                    AluCase{"xor_zero", kXor, 0, 0x5A5A, 0x5A5A, 1, 0x0000, 0, 0, 1, 0}),
    [](const testing::TestParamInfo<AluCase> &i) { return std::string(i.param.name); });

// The firmware writes SR through its own mask: DRS and RQM are not its to set.
TEST(Dsp1, FirmwareStatusWritesKeepDrsAndRqm) {
  Dsp1 *d = dsp1_new();
  Firmware f;
  // Reading DR as a source is what raises RQM. Both writes then go to SR, and word 3 loops on
  // itself.
  f.program = {op(kDR, kNON), ld(0xFFFF, kToSR), ld(0, kToSR), jp(kJmp, 3)};
  dsp1_parse_firmware(d, f.image(true).data());
  d->firmware_loaded = 1;
  dsp1_reset(d);
  // The time is in CPU master cycles: 6 of them are about 2.1 DSP cycles, at one instruction each.
  dsp1_run(d, 6);  // two instructions: RQM raised, then every bit written
  // Of the ones written, bit 12 (DRS) and bits 2 to 6 do not arrive. Bit 15 is set because the
  // first instruction raised RQM, not because of the write, as the next check shows by writing
  // zero.
  EXPECT_EQ(dsp1_status(d), 0xEF83);
  dsp1_run(d, 50);
  EXPECT_EQ(dsp1_status(d), 0x8000) << "RQM stays";
  dsp1_free(d);
}

// ---- Firmware files ----

struct OrderCase {
  u8 b0, b1, b2;
  bool little_endian;
};

TEST(Dsp1Firmware, ByteOrderDetection) {
  // Three bytes are enough, since they hold the first 24-bit program word. The last rows fix the
  // unclear cases: 0xC0 at both ends counts as little-endian, and so does a word with neither end
  // at 0xC0 or above, such as 10 00 00.
  const OrderCase cases[] = {{0x97, 0xC0, 0x00, false}, {0x00, 0xC0, 0x97, true}, {0x12, 0x34, 0xC5, true},
                             {0xC5, 0x34, 0x12, false}, {0x10, 0x00, 0x00, true}, {0xC0, 0x00, 0x00, false},
                             {0xBF, 0xFF, 0x3F, true},  {0xC0, 0x00, 0xC0, true}};
  for (const OrderCase &c : cases) {
    u8 img[3] = {c.b0, c.b1, c.b2};
    EXPECT_EQ(dsp1_firmware_little_endian(img), c.little_endian)
        << std::hex << int(c.b0) << " " << int(c.b1) << " " << int(c.b2);
  }
  // Both orders of one program give the same ROMs.
  const Firmware fw = protocol_program(false);
  Dsp1 *a = dsp1_new(), *b = dsp1_new();
  EXPECT_STREQ(dsp1_parse_firmware(a, fw.image(true).data()), "little-endian");
  EXPECT_STREQ(dsp1_parse_firmware(b, fw.image(false).data()), "reversed");
  EXPECT_EQ(memcmp(a->program_rom, b->program_rom, sizeof a->program_rom), 0);
  EXPECT_EQ(memcmp(a->data_rom, b->data_rom, sizeof a->data_rom), 0);
  // The comparisons above would also pass if both orders were parsed wrongly in the same way, so
  // one word is held against the assembled program.
  EXPECT_EQ(a->program_rom[1], fw.program[1]);
  dsp1_free(a);
  dsp1_free(b);
}

class Dsp1Files : public testing::Test {
 protected:
  TestDir dir;
  // The variable may name a file in this test's scratch folder, so it is removed before the next
  // test can look for firmware.
  void TearDown() override {
    plat_setenv("DROVANE_DSP1_ROM", nullptr);
    env_switches_reset_for_tests();
  }
};

TEST_F(Dsp1Files, WrongSizesAreSkippedAndTheSearchGoesOn) {
  const std::vector<u8> good = protocol_program(false).image(false);
  std::vector<u8> shorter(good.begin(), good.end() - 1), longer(good);
  // Far longer than the image, yet the message expected below says 8193 bytes: the count stops one
  // byte past the 8192 wanted, which is enough to know that the file is too long.
  longer.resize(9000, 0);
  ASSERT_TRUE(test_write_file(dir.file("short.rom"), shorter.data(), shorter.size()));
  ASSERT_TRUE(test_write_file(dir.file("long.rom"), longer.data(), longer.size()));
  ASSERT_TRUE(test_write_file(dir.file("dsp1.rom"), good.data(), good.size()));

  Dsp1 *d = dsp1_new();
  testing::internal::CaptureStderr();
  EXPECT_EQ(dsp1_load_firmware_file(d, dir.file("short.rom").c_str()), 0);
  EXPECT_EQ(dsp1_load_firmware_file(d, dir.file("long.rom").c_str()), 0);
  EXPECT_EQ(dsp1_load_firmware_file(d, dir.file("absent.rom").c_str()), 0);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[dsp1] " + dir.file("short.rom") + " is 8191 bytes, expected 8192 - ignoring\n"), std::string::npos);
  EXPECT_NE(err.find("[dsp1] " + dir.file("long.rom") + " is 8193 bytes, expected 8192 - ignoring\n"), std::string::npos);
  EXPECT_EQ(err.find("absent"), std::string::npos) << "a file that is not there is skipped silently";
  // None of the three attempts may leave the chip marked as loaded, or it would run without a
  // whole image.
  EXPECT_EQ(d->firmware_loaded, 0u);

  // The named file is too short; the search goes on to dsp1.rom in the working directory.
  plat_setenv("DROVANE_DSP1_ROM", dir.file("short.rom").c_str());
  env_switches_reset_for_tests();
  {
    CwdScope cwd(dir.path);
    testing::internal::CaptureStderr();
    EXPECT_EQ(dsp1_init(d, nullptr), 1);
    err = testing::internal::GetCapturedStderr();
  }
  EXPECT_NE(err.find("[dsp1] implementation=LLE (build-fixed)\n"), std::string::npos);
  EXPECT_NE(err.find("is 8191 bytes"), std::string::npos);
  EXPECT_NE(err.find("[dsp1] loaded dsp1.rom (reversed firmware byte order)\n"), std::string::npos);
  EXPECT_EQ(d->firmware_loaded, 1u);
  // The file on disk is in reversed order, so a matching word shows that the bytes were turned
  // round and not just that a file was found.
  EXPECT_EQ(d->program_rom[1], protocol_program(false).program[1]);
  dsp1_free(d);
}

TEST_F(Dsp1Files, FirmwareBesideTheRomIsFound) {
  const std::vector<u8> good = protocol_program(false).image(true);
  ASSERT_TRUE(test_write_file(dir.file("dsp1b.rom"), good.data(), good.size()));
  Dsp1 *d = dsp1_new();
  testing::internal::CaptureStderr();
  // The ROM file itself does not exist; only the folder part of its path matters. The working
  // directory is left alone here, unlike in the other tests of this fixture that call dsp1_init.
  EXPECT_EQ(dsp1_init(d, (dir.path + "/game.sfc").c_str()), 1);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("(little-endian firmware byte order)"), std::string::npos);
  dsp1_free(d);
}

TEST_F(Dsp1Files, WithoutFirmwareTheChipStaysIdle) {
  Dsp1 *d = dsp1_new();
  // The scratch folder is empty, so firmware lying in the directory the tests were started from
  // cannot be picked up.
  CwdScope cwd(dir.path);
  testing::internal::CaptureStderr();
  EXPECT_EQ(dsp1_init(d, nullptr), 0);
  // Runs twice because the warning must appear on the first run and stay away on the second.
  dsp1_run(d, 100000);
  dsp1_run(d, 200000);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[dsp1] LLE build requires an 8192-byte DSP-1 firmware image. Set DROVANE_DSP1_ROM or place "
                     "dsp1b.rom/dsp1.rom nearby. DSP-1 will not execute without firmware.\n"),
            std::string::npos);
  const std::string missing = "[dsp1] firmware missing; DSP-1 will not execute.";
  ASSERT_NE(err.find(missing), std::string::npos);
  EXPECT_EQ(err.find(missing, err.find(missing) + 1), std::string::npos) << "once per chip";
  // The time that passed must not be saved up either: neither budget nor cycle count grows while
  // there is no firmware.
  EXPECT_EQ(d->budget, 0);
  EXPECT_EQ(d->cycle_count, 0u);
  EXPECT_EQ(dsp1_read(d, 1), 0);
  EXPECT_EQ(dsp1_read(d, 0), 0);
  dsp1_free(d);
}

// ---- Clock and state ----

// A program that never waits: counts in A, stores each count at DP (walking it), sums into B.
Firmware counting_program() {
  Firmware f;
  // The final jump returns to word 1, so each pass takes four instructions and changes A, B and
  // the data RAM. One instruction lost or run twice therefore shows up in a comparison of saved
  // states.
  f.program = {ld(0, kNON), op(kA, kToMEM, kInc, kPIdb, 0, 1, 0), op(kA, kNON, kAdd, kPIdb, 1),
               op(kMEM, kToTR, kNop, kPIdb, 0, 0, 1), jp(kJmp, 1)};
  return f;
}

// Saves the chip's section alone, without the rest of the machine. The position check holds the
// writer to exactly kDsp1StateBytes, the size of the buffer.
std::vector<u8> chunk_of(Dsp1 *d) {
  std::vector<u8> b(kDsp1StateBytes);
  StateStream s = state_stream_open_mem(b.data(), b.size(), true);
  dsp1_serialize(d, &s);
  EXPECT_EQ(s.position, kDsp1StateBytes);
  return b;
}

TEST(Dsp1State, ResetAndLoadFollowTheCpuClock) {
  Dsp1Machine dm(counting_program());
  Cart *cart = dm.m.snes->cart;
  g_cpu.op_start_cycles = 5000000000000ull;  // a long session
  // The reset has to tie the chip's clock to the CPU's present time. Otherwise the next catch-up
  // would owe the chip all the cycles since zero.
  snes_reset(dm.m.snes, false);
  const u64 before = dm.d->cycle_count;
  // A hundredth of a second is 214,772 master cycles, and at 7.6 MHz the DSP does 76,000 cycles in
  // that time. One cycle of tolerance covers the fraction left over.
  cart_coproc_catch_up(cart, g_cpu.op_start_cycles + 21477272 / 100);
  EXPECT_NEAR(double(dm.d->cycle_count - before), 76000, 1) << "10 ms of DSP time, not the whole session";

  const std::vector<u8> image = chunk_of(dm.d);
  // The CPU clock now lies far behind the one at the time of saving, as when a state from a long
  // session is loaded into a fresh one.
  g_cpu.op_start_cycles = 12345;
  StateStream in = state_stream_open_mem(const_cast<u8 *>(image.data()), image.size(), false);
  dsp1_serialize(dm.d, &in);
  cart_coproc_rebase(cart, g_cpu.op_start_cycles);  // as the loader does after the load
  const u64 at_load = dm.d->cycle_count;
  cart_coproc_catch_up(cart, 12345 + 21477272 / 100);
  EXPECT_NEAR(double(dm.d->cycle_count - at_load), 76000, 1);
}

// Saved in the middle of its program, the chip continues exactly as it would have.
TEST(Dsp1State, RoundTripMidProgramContinuesIdentically) {
  Dsp1Machine dm(counting_program());
  Snes *s = dm.m.snes;
  const u64 t0 = g_cpu.op_start_cycles;
  g_cpu.op_start_cycles = t0 + 12347;  // the save catches the chip up to here
  StateStream size = state_stream_open_sizing();
  snes_save_load(s, &size);
  EXPECT_EQ(dm.d->cycle_count, 0u) << "sizing runs nothing";
  std::vector<u8> image(size.position);
  StateStream out = state_stream_open_mem(image.data(), image.size(), true);
  snes_save_load(s, &out);
  ASSERT_FALSE(out.failed);
  // Writing the state is what ran the chip: 12,347 master cycles are about 4,369 DSP cycles, which
  // puts the program well into its loop.
  EXPECT_GT(dm.d->cycle_count, 4000u);

  // One step of 777 master cycles is about 274.95 DSP cycles, so the fraction has to be carried
  // from step to step, and through the saved state, for two runs to end alike. The runs start from
  // different CPU times, so the result must not depend on the absolute clock either.
  auto run_on = [&](u64 from) {
    for (int i = 1; i <= 20; i++) cart_coproc_catch_up(s->cart, from + u64(i) * 777);
    return chunk_of(dm.d);
  };
  const std::vector<u8> a = run_on(g_cpu.op_start_cycles);

  // The dry run moves nothing; the load brings the mid-program state back.
  StateStream skip = state_stream_open_skip(image.data(), image.size());
  snes_save_load(s, &skip);
  EXPECT_FALSE(skip.failed);
  // Compares with the state after the first run, not with the saved one: the dry run has walked
  // the whole image and must have left the chip where it was.
  EXPECT_EQ(chunk_of(dm.d), a);
  g_cpu.op_start_cycles = 999;
  StateStream in = state_stream_open_mem(image.data(), image.size(), false);
  snes_save_load(s, &in);
  ASSERT_FALSE(in.failed);
  // Without this the chip would still measure from the clock of the first run, and the steps
  // counted from 999 would not give it the same time.
  cart_coproc_rebase(s->cart, g_cpu.op_start_cycles);
  EXPECT_EQ(run_on(999), a);
}

// Damaged sections: registers that select or index are masked, and the chip runs on inside
// its arrays, without stalling.
TEST(Dsp1State, RandomSectionsThenARunStayInBounds) {
  Dsp1Machine dm(protocol_program(false));
  // A fixed seed, so that a failing round comes back on every run.
  std::mt19937 rng(99);
  for (int round = 0; round < 200; round++) {
    std::vector<u8> b(kDsp1StateBytes);
    for (u8 &x : b) x = u8(rng());
    StateStream in = state_stream_open_mem(b.data(), b.size(), false);
    dsp1_serialize(dm.d, &in);
    ASSERT_FALSE(in.failed);
    // The budget comes from random bytes as well and must be cut to this limit on loading; a huge
    // one would keep the chip running far beyond the time asked for.
    EXPECT_LE(dm.d->budget, 1 << 17);
    // Random program words as well, so every instruction form meets every register value.
    if (round % 3 == 0)
      for (u32 &w : dm.d->program_rom) w = rng() & 0xFFFFFF;
    const u64 t = g_cpu.op_start_cycles;
    cart_coproc_catch_up(dm.m.snes->cart, t + 3000);
    for (int i = 0; i < 8; i++) {
      bus_write8(&g_cpu, 0x00, 0x6000, u8(rng()));
      // The random bit picks the data port at 0x6000 or the status port at 0x7000.
      port_read(0x00, u16(0x6000 | (rng() & 0x1000)));
    }
    // The limits are the sizes of what each register indexes: 2,048 program words, 16 stack
    // levels, 256 words of data RAM and 1,024 of data ROM.
    EXPECT_LT(dm.d->r.pc, 0x800);
    EXPECT_LT(dm.d->r.sp, 16);
    EXPECT_LT(dm.d->r.dp, 0x100);
    EXPECT_LT(dm.d->r.rp, 0x400);
  }
}

}  // namespace
