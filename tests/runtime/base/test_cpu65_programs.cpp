// Whole guest programs assembled with ca65, run from reset on the flat bus until STP. The cycle
// totals were counted by hand from the cycle rules (per instruction, per loop pass).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/base/cpu65.h"
#include "support/flat_bus.h"
#include "support/test_files.h"

namespace {

struct ProgramResult {
  u16 a, x, y, s, d, pc;
  u8 db, pb, p, e;
};

struct Program {
  const char *rom;
  ProgramResult want;
  u64 cycles;
  std::vector<std::pair<u32, std::vector<u8>>> memory;
};

const Program kPrograms[] = {
    // 15 before the loop, 999 passes of 10 less 1 for the last branch, 21 after.
    {"cpu_bcd_counter", {0x0901, 0x0000, 0x0000, 0x0100, 0x0000, 0x801F, 0x00, 0x00, 0x25, 0}, 15 + 999 * 10 - 1 + 21,
     {{0x000010, {0x99, 0x09, 0x01}}}},
    // 16 to set up, 16 bytes at 7 through MVN, 9 to set up, 16 bytes through MVP, SEP 3, LDA abs
    // 16-bit 5, STP 3.
    {"cpu_block_copy", {0x3130, 0x00FF, 0x0003, 0x0100, 0x0000, 0x8022, 0x7E, 0x00, 0x15, 0},
     16 + 16 * 7 + 9 + 16 * 7 + 3 + 5 + 3,
     {{0x7E2000, {'0', '1', '2', '3', '0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'A', 'B', 'C', 'D', 'E', 'F'}},
      {0x7E2014, {0x00}}}},
    // The caller costs 30; each of five levels 37 (CMP 3, BEQ 2, PHA 4, DEC 2, JSL 8, CLC 2,
    // ADC sr,S 5, PLX 5, RTL 6) and the bottom level 12 (CMP 3, BEQ taken 3, RTL 6).
    {"cpu_recursion", {0x000F, 0x0005, 0x0000, 0x01FF, 0x0000, 0x8012, 0x00, 0x00, 0x04, 0}, 30 + 5 * 37 + 12,
     {{0x000010, {0x0F, 0x00}}}},
    // The caller costs 32 + 11, the routine 11 + RTS 6 around 16 bit passes: 8 set bits at 42
    // and 8 clear ones at 29, less 1 for the last branch.
    {"cpu_multiply", {0x0060, 0x0000, 0x0626, 0x01FF, 0x0000, 0x801A, 0x00, 0x00, 0x04, 0},
     32 + 11 + 11 + 6 + 8 * 42 + 8 * 29 - 1, {{0x000000, {0x34, 0x12, 0x00, 0x00, 0x60, 0x00, 0x26, 0x06}}}},
};

TEST(Cpu65Programs, RunToStopWithExactStateAndCycles) {
  static FlatBus *bus = new FlatBus;
  for (const Program &prog : kPrograms) {
    std::vector<u8> image = test_read_file(test_rom_path(prog.rom));
    ASSERT_FALSE(image.empty()) << prog.rom;
    for (FastPath fast : {FastPath::kNone, FastPath::kAccept}) {
      SCOPED_TRACE(std::string(prog.rom) + (fast == FastPath::kNone ? "" : " with fast paths"));
      flat_bus_init(bus);
      bus->logging = false;
      flat_bus_load_lorom(bus, image);
      Cpu65 core{};
      flat_bus_attach(bus, &core, fast);
      core.brk_warning = 0;
      cpu65_reset(&core);
      u64 cycles = 0;
      for (int steps = 0; !core.stopped && steps < 1000000; steps++) cycles += runOpcode(&core);
      ASSERT_TRUE(core.stopped);
      EXPECT_EQ(cycles, prog.cycles);
      const ProgramResult &w = prog.want;
      EXPECT_EQ(core.a, w.a);
      EXPECT_EQ(core.x, w.x);
      EXPECT_EQ(core.y, w.y);
      EXPECT_EQ(core.sp, w.s);
      EXPECT_EQ(core.dp, w.d);
      EXPECT_EQ(core.pc, w.pc);
      EXPECT_EQ(core.db, w.db);
      EXPECT_EQ(core.pb, w.pb);
      EXPECT_EQ(cpu65_pack_p(&core), w.p);
      EXPECT_EQ(core.e, w.e);
      for (const auto &[at, bytes] : prog.memory)
        for (size_t k = 0; k < bytes.size(); k++)
          EXPECT_EQ(flat_bus_peek(bus, at + u32(k)), bytes[k]) << std::hex << "at " << at + k;
    }
  }
}

}  // namespace
