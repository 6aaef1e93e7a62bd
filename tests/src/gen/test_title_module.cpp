// The title's program module: registered before main, answering for the two interrupt entries
// under every M/X combination, and bodies that honour the contract.
#include <gtest/gtest.h>

#include <string>

#include "src/gen/title_module.h"
#include "support/headless_machine.h"
#include "support/rom_image.h"

namespace {

// Looks up the title's compiled interrupt entries at $CEE0 and $CEE4 through the registry and the
// dispatcher, then runs bodies and checks what they leave in the CPU state. SetUp registers the
// module before it builds the machine. g_cpu is shared by the whole process, so a test sets the
// flags, bank and stack pointer it relies on before each lookup or call.
class TitleModule : public testing::Test {
 protected:
  void SetUp() override {
    recomp_stack_reset_for_tests();
    // The registry survives from static initialisation unless an earlier test emptied it.
    title_register_program_module();
    testing::internal::CaptureStdout();
    machine = new HeadlessMachine(make_rom_image(RomSpec{}));
    testing::internal::GetCapturedStdout();
  }
  void TearDown() override {
    delete machine;
    recomp_stack_reset_for_tests();
  }
  HeadlessMachine *machine = nullptr;
};

TEST_F(TitleModule, IsRegisteredAsMain) {
  const ProgramModule *m = program_module_find("main");
  ASSERT_EQ(m, &g_title_program_module);
  EXPECT_EQ(m->dispatch_count, 2u);
  EXPECT_EQ(m->rom_size, 2621440u);
  ASSERT_EQ(m->guard_count, 1u);
  EXPECT_EQ(m->guards[0].address, 0xFFFFFFFFu);
  title_register_program_module();  // a second registration changes nothing
  EXPECT_EQ(program_module_find("main"), m);
}

TEST_F(TitleModule, AnswersForBothEntriesUnderEveryFlagCombination) {
  // Bit 1 goes to M and bit 0 to X, so 2 means M = 1, X = 0.
  for (u8 flags = 0; flags < 4; flags++) {
    g_cpu.m = flags >> 1;
    g_cpu.xf = flags & 1;
    EXPECT_TRUE(aot_has_body(&g_cpu, 0x00CEE0));
    EXPECT_TRUE(aot_has_body(&g_cpu, 0x00CEE4));
    EXPECT_TRUE(aot_has_body(&g_cpu, 0x80CEE4));  // through the ROM mirror
    EXPECT_FALSE(aot_has_body(&g_cpu, 0x00CEE2));
    EXPECT_FALSE(aot_has_body(&g_cpu, 0x7ECEE0));
  }
  EXPECT_EQ(aot_entry_skip(0x00CEE0), 0);
  EXPECT_EQ(aot_entry_skip(0x00CEE4), 0);
  EXPECT_STREQ(aot_dispatch_policy_reason(0x00CEE4, 2), "compiled_entry_available_check_policy");
  EXPECT_STREQ(aot_dispatch_policy_reason(0x00CEE8, 2), "missing_entry");
}

TEST_F(TitleModule, EntryBodiesChargeAMinimalRoutineAndPopTheirFrame) {
  struct Row {
    u8 pb, fastrom, frame;
    u64 charge;
  };
  // Each charge is four CPU cycles: 4 * 8 = 32 master cycles, or 4 * 6 = 24 when bank $80 meets
  // g_fastrom on. Bank 0 stays at 32 either way.
  const Row rows[] = {{0x00, 0, 3, 32}, {0x80, 0, 2, 32}, {0x80, 1, 3, 24}, {0x00, 1, 0, 32}};
  testing::internal::CaptureStderr();
  for (const Row &r : rows) {
    g_fastrom = r.fastrom;
    g_cpu.pb = r.pb;
    g_cpu.s = 0x01F0;
    g_cpu.m = 1;
    g_cpu.xf = 0;
    const u64 master = g_cpu.master_cycles, cycles = g_cpu.cpu_cycles;
    EXPECT_EQ(aot_call_compiled_entry(&g_cpu, u32(r.pb) << 16 | 0xCEE4, r.frame), 0);
    // The body drops the return frame its caller described: 3 bytes move S from 0x01F0 to 0x01F3,
    // and 0 leaves it in place.
    EXPECT_EQ(g_cpu.s, 0x01F0 + r.frame);
    EXPECT_EQ(g_cpu.master_cycles - master, r.charge);
    EXPECT_EQ(g_cpu.cpu_cycles - cycles, 4u);
    EXPECT_EQ(g_recomp_stack_depth, 0);
  }
  const std::string err = testing::internal::GetCapturedStderr();
  // The message names the first hit, and the first row calls in bank 0, so reordering the rows
  // could change the site.
  EXPECT_NE(err.find("[unresolved-abandon] first hit site=$00CEE4"), std::string::npos);
  EXPECT_EQ(I_NMI_M0X0(&g_cpu), 0);
  EXPECT_STREQ(g_current_func_name, "(none)");
}

}  // namespace
