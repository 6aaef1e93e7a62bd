// The compiled-body contract: stack arithmetic of the return frame, the yield sentinel,
// abandon_balanced and its site table, the call stack and its cap, and the watchdog.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/platform.h"
#include "runtime/base/env_switch.h"
#include "runtime/recomp_stack.h"
#include "support/bridge_machine.h"
#include "support/headless_machine.h"
#include "support/rom_image.h"

namespace {

// A body shaped like the generated ones, entered at $8000.
int test_body(CpuState *cpu) {
  u16 entry_s;
  u8 frame;
  int result;
  if (!rt_body_prologue(cpu, "test_body", 0x8000, &entry_s, &frame, &result)) return result;
  cpu->master_cycles += 32;
  return rt_body_epilogue(cpu, 0x8000, entry_s, frame);
}

class Contract : public testing::Test {
 protected:
  void SetUp() override {
    recomp_stack_reset_for_tests();
    machine = new HeadlessMachine(make_rom_image(RomSpec{}));
  }
  void TearDown() override {
    delete machine;
    recomp_stack_reset_for_tests();
    env_switches_reset_for_tests();
  }
  HeadlessMachine *machine = nullptr;
};

TEST_F(Contract, ReturnFrameIsPoppedBySize) {
  struct Row {
    u8 hrv;
    u16 s_before, s_after;
  };
  const Row rows[] = {{0, 0x01F0, 0x01F0}, {2, 0x01F0, 0x01F2}, {3, 0x01F0, 0x01F3}, {3, 0xFFFE, 0x0001}};
  testing::internal::CaptureStderr();
  for (const Row &r : rows) {
    g_cpu.s = r.s_before;
    g_cpu.hrv = r.hrv;
    EXPECT_EQ(test_body(&g_cpu), 0);
    EXPECT_EQ(g_cpu.s, r.s_after) << "hrv " << int(r.hrv);
    EXPECT_EQ(g_recomp_stack_depth, 0);
    EXPECT_STREQ(g_current_func_name, "(none)");
  }
  testing::internal::GetCapturedStderr();
}

TEST_F(Contract, ReturnFrameBytesPassOverTheBus) {
  g_ram[0x01F3] = 0xAB;
  g_cpu.s = 0x01F0;
  g_cpu.hrv = 3;
  testing::internal::CaptureStderr();
  test_body(&g_cpu);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(g_cpu.mdr, 0xAB);
}

TEST_F(Contract, LegacyFrameSizeOneWarnsOnceAndCountsAsNone) {
  g_cpu.s = 0x01F0;
  g_cpu.hrv = 1;
  testing::internal::CaptureStderr();
  EXPECT_EQ(test_body(&g_cpu), 0);
  g_cpu.hrv = 1;
  test_body(&g_cpu);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(g_cpu.s, 0x01F0);
  const std::string legacy = "[abandon_balanced] LEGACY hrv==1 seen at $008000 (S=$01F0 entry_s=$01F0)";
  ASSERT_NE(err.find(legacy), std::string::npos);
  EXPECT_EQ(err.find(legacy, err.find(legacy) + 1), std::string::npos);
  EXPECT_EQ(abandon_site_table()[0].last_hrv, 0);
}

TEST_F(Contract, FirstAbandonOfASiteIsReportedOnce) {
  g_frame_counter = 7;
  testing::internal::CaptureStderr();
  for (int i = 0; i < 3; i++) {
    g_cpu.hrv = 2;
    test_body(&g_cpu);
  }
  const std::string err = testing::internal::GetCapturedStderr();
  const std::string first = "[unresolved-abandon] first hit site=$008000 frame=7 entry_s=$";
  ASSERT_NE(err.find(first), std::string::npos);
  EXPECT_EQ(err.find(first, err.find(first) + 1), std::string::npos);
  const AbandonStats st = abandon_stats();
  EXPECT_EQ(st.distinct_sites, 1);
  EXPECT_EQ(st.total_hits, 3u);
  EXPECT_EQ(abandon_site_table()[0].hits, 3u);
  EXPECT_EQ(abandon_site_table()[0].last_hrv, 2);
  EXPECT_EQ(test_written_text(rt_write_unresolved_abandons_json),
               "  \"unresolved_abandons\": {\n    \"total_hits\": 3,\n    \"distinct_sites\": 1,\n"
               "    \"overflowed_hits\": 0,\n    \"sites\": [\n      {\"site\": \"0x008000\", \"hits\": 3, "
               "\"first_frame\": 7, \"last_frame\": 7, \"last_hrv\": 2}\n    ]\n  },\n");
}

TEST_F(Contract, SiteTableOverflowOnlyCounts) {
  testing::internal::CaptureStderr();
  for (u32 i = 0; i < 258; i++) abandon_balanced(&g_cpu, 0x9000 + i, 0x1F0, 3);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(abandon_stats().distinct_sites, 256);
  EXPECT_EQ(abandon_stats().overflowed_hits, 2u);
  EXPECT_EQ(g_cpu.s, 0x1F3);
}

bool g_deadline;
u32 g_yield_pc;

TEST_F(Contract, PassedDeadlineYieldsWithoutTouchingState) {
  g_body_bridge_link.deadline_reached = [] { return g_deadline; };
  g_body_bridge_link.trap_yield = [](u32 pc) { return g_yield_pc = pc, kBodyYieldSentinel; };
  g_deadline = true;
  g_cpu.pb = 0x80;
  g_cpu.s = 0x01F0;
  g_cpu.hrv = 3;
  const u64 clock = g_cpu.master_cycles;
  EXPECT_EQ(test_body(&g_cpu), kBodyYieldSentinel);
  EXPECT_EQ(g_yield_pc, 0x808000u);
  EXPECT_EQ(g_cpu.s, 0x01F0);
  EXPECT_EQ(g_cpu.master_cycles, clock);
  EXPECT_EQ(g_recomp_stack_depth, 0);
  // Without a bridge the sentinel itself comes back.
  g_body_bridge_link = BodyBridgeLink{};
  EXPECT_FALSE(rt_body_deadline_reached());
}

TEST_F(Contract, CallStackNamesAndItsCap) {
  for (int i = 0; i < 70; i++) recomp_stack_push(i < 64 ? "inner" : "overflow");
  EXPECT_EQ(g_recomp_stack_depth, 64);
  EXPECT_STREQ(g_current_func_name, "overflow");  // the newest name shows even when not pushed
  recomp_stack_pop();
  EXPECT_STREQ(g_current_func_name, "inner");
  while (g_recomp_stack_depth) recomp_stack_pop_return();
  recomp_stack_pop_yield();
  EXPECT_STREQ(g_current_func_name, "(none)");
  EXPECT_EQ(g_recomp_stack_depth, 0);
}

TEST_F(Contract, WriteLogArmsAtItsEntryAndClosesWithIt) {
  static int ends;
  ends = 0;
  g_recomp_stack_wlog_link.should_arm = [](const char *name) { return strncmp(name, "log_", 4) == 0; };
  g_recomp_stack_wlog_link.call_end = [] { ends++; };
  recomp_stack_push("outer");
  recomp_stack_push("log_me");
  recomp_stack_push("log_inner");
  EXPECT_EQ(g_recomp_wlog_armed_depth, 1);
  recomp_stack_pop();
  EXPECT_EQ(ends, 0);
  recomp_stack_pop();
  EXPECT_EQ(ends, 1);
  EXPECT_EQ(g_recomp_wlog_armed_depth, -1);
}

using ContractDeathTest = Contract;

TEST_F(ContractDeathTest, StackCapAbortsWhenAsked) {
  testing::GTEST_FLAG(death_test_style) = "threadsafe";
  EXPECT_DEATH(
      {
        plat_setenv("DROVANE_STACK_CAP_ABORT", "1");
        env_switches_reset_for_tests();
        for (int i = 0; i < 65; i++) recomp_stack_push("deep");
      },
      "\\[recomp-stack-cap\\] next=deep depth=64");
}

u64 g_fake_ms;
u64 fake_clock() { return g_fake_ms; }

TEST_F(Contract, WatchdogGivesUpARunawayFrame) {
  rt_watchdog_set_clock(fake_clock);
  g_fake_ms = 1000;
  g_frame_counter = 3;
  rt_watchdog_arm();
  recomp_stack_push("runaway");
  testing::internal::CaptureStderr();
  for (int i = 0; i < 9999; i++) WatchdogCheck();
  g_fake_ms = 7000;  // six seconds later, but the wall time is only read every 10000 calls
  EXPECT_FALSE(rt_watchdog_abandon_pending());
  WatchdogCheck();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(rt_watchdog_abandon_pending());
  EXPECT_FALSE(rt_watchdog_armed());
  EXPECT_NE(err.find("=== WATCHDOG: Frame 3 exceeded 6.0s ===\nGame mode: 0 | WatchdogCheck calls: 10000\n"
                     "Call stack (most recent first):\n  [0] runaway\n\n=== stack-balance auditor: disabled ==="),
            std::string::npos);
  // Bodies now yield at once, and the guarded frame entry comes back with the stack restored.
  g_cpu.hrv = 0;
  EXPECT_EQ(test_body(&g_cpu), kBodyYieldSentinel);
  EXPECT_TRUE(rt_watchdog_guarded_call(nullptr));
  EXPECT_FALSE(rt_watchdog_abandon_pending());
}

TEST_F(Contract, GuardedCallReturnsToTheFrameDriver) {
  rt_watchdog_set_clock(fake_clock);
  g_fake_ms = 0;
  g_frame_counter = 2;
  rt_watchdog_arm();
  testing::internal::CaptureStderr();
  const bool abandoned = rt_watchdog_guarded_call([] {
    // A frame that calls bodies for over five seconds; each call feeds the watchdog.
    for (int i = 0; i < 100000; i++) {
      g_fake_ms = u64(i);
      recomp_stack_push("frame_slice");
      g_cpu.hrv = 0;
      const int r = test_body(&g_cpu);
      recomp_stack_pop();
      if (r == kBodyYieldSentinel && rt_watchdog_abandon_pending()) return;  // what the bridge does
    }
  });
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(abandoned);
  EXPECT_FALSE(rt_watchdog_abandon_pending());
  EXPECT_EQ(g_recomp_stack_depth, 0);
  EXPECT_FALSE(rt_watchdog_guarded_call([] {}));
}

TEST_F(Contract, FirstFrameAndDisarmedWatchdogNeverFire) {
  rt_watchdog_set_clock(fake_clock);
  g_fake_ms = 0;
  g_frame_counter = 0;
  rt_watchdog_arm();
  g_fake_ms = 60000;
  for (int i = 0; i < 30000; i++) WatchdogCheck();
  EXPECT_FALSE(rt_watchdog_abandon_pending());
  g_frame_counter = 1;
  recomp_stack_reset_for_tests();  // never armed
  rt_watchdog_set_clock(fake_clock);
  for (int i = 0; i < 30000; i++) WatchdogCheck();
  EXPECT_FALSE(rt_watchdog_abandon_pending());
}

TEST(MonotonicClock, AdvancesInMilliseconds) {
  const u64 a = rt_monotonic_ms();
  plat_sleep_ms(20);
  const u64 b = rt_monotonic_ms();
  EXPECT_GE(b - a, 15u);
  EXPECT_LT(b - a, 5000u);
}

TEST(StackBalance, ReportsDisabled) {
  EXPECT_EQ(test_written_text(rt_write_stack_balance_json),
            "  \"stack_balance\": [],\n  \"stack_balance_disabled\": true,\n");
}

// A body during which the watchdog gives the frame up: the bridge stops its slice right after
// the call, and the resume ring says why.
int runaway_body(CpuState *cpu) {
  g_fake_ms = 9000;
  for (int i = 0; i < 10000; i++) WatchdogCheck();
  cpu->a = u16((cpu->a & 0xFF00) | 0x52);
  cpu->s = u16(cpu->s + cpu->hrv);
  return 0;
}

TEST(WatchdogInTheBridge, AnAbandonIsRecordedWithItsOwnReason) {
  const std::vector<u8> rom = BridgeMachine::rom("bridge_calls");
  BridgeMachine m(rom);
  // The program's first call is JSR routine, the routine LDA #$42 / RTS.
  u32 entry = 0;
  for (u32 k = 0; k + 3 <= 0x8000 && !entry; k++)
    if (rom[k] == 0xA9 && rom[k + 1] == 0x42 && rom[k + 2] == 0x60) entry = 0x8000 + k;
  ASSERT_NE(entry, 0u);
  DispatchEntry dispatch = {entry, {runaway_body, runaway_body, runaway_body, runaway_body}, 0};
  ProgramModule module{.id = "main", .dispatch = &dispatch, .dispatch_count = 1};
  program_module_register(&module);

  rt_watchdog_set_clock(fake_clock);
  g_fake_ms = 1000;
  g_frame_counter = 3;
  rt_watchdog_arm();
  testing::internal::CaptureStderr();
  ibr_set_deadline(g_cpu.master_cycles + 200000);
  ibr_run_scheduled(&g_cpu, u32(bus_read16(&g_cpu, 0, 0xFFFC)));
  ibr_set_deadline(0);
  testing::internal::GetCapturedStderr();

  EXPECT_TRUE(rt_watchdog_abandon_pending());
  EXPECT_EQ(g_ram[0x300], 0) << "the slice ends before the store after the call";
  EXPECT_EQ(bridge_resume_events(kResumeWatchdog), 1);
  EXPECT_EQ(bridge_resume_events(kResumeDeadline), 0);
  const ResumeEvent &last = g_ibr_resume_ring[(g_ibr_resume_count - 1) % kResumeRingSize];
  EXPECT_EQ(last.reason, kResumeWatchdog);
  EXPECT_EQ(ibr_resume_pc(), last.to);
  EXPECT_STREQ(ibr_resume_reason_name(kResumeWatchdog), "watchdog");
  EXPECT_STREQ(ibr_resume_reason_name(kResumeWatchdog + 1), "?");
  g_frame_counter = 0;
}

// A body of the fixture's NMI routine; the next call after `g_nmi_runaway` is set runs over the
// watchdog's limit, whose last check is the body's own.
u16 g_nmi_routine;
bool g_nmi_runaway;
int nmi_routine_body(CpuState *cpu) {
  if (g_nmi_runaway) {
    g_nmi_runaway = false;
    g_fake_ms = 9000;
    for (int i = 0; i < 9999; i++) WatchdogCheck();
  }
  u16 entry_s;
  u8 frame;
  int result;
  if (!rt_body_prologue(cpu, "nmi_routine_body", g_nmi_routine, &entry_s, &frame, &result)) return result;
  cpu->a = u16((cpu->a & 0xFF00) | 0x52);
  return rt_body_epilogue(cpu, g_nmi_routine, entry_s, frame);
}

// The watchdog gives a frame up while its NMI handler's call is in a body: the body yields, and
// the interrupt's frame, which owns no yield, passes it on to a frame the abandon ended too. The
// next frame's call returns normally and the handler goes on after it: the store runs, the
// handler reaches its end, and the stack is as it was before that frame.
TEST(WatchdogInTheBridge, AnAbandonInAnInterruptLeavesNoYieldBehind) {
  const std::vector<u8> rom = BridgeMachine::rom("bridge_nmi_call");
  BridgeMachine m(rom);
  for (u32 k = 0; k + 3 <= 0x8000 && !g_nmi_routine; k++)
    if (rom[k] == 0xA9 && rom[k + 1] == 0x42 && rom[k + 2] == 0x60) g_nmi_routine = u16(0x8000 + k);
  ASSERT_NE(g_nmi_routine, 0);
  DispatchEntry dispatch = {g_nmi_routine, {nmi_routine_body, nmi_routine_body, nmi_routine_body, nmi_routine_body}, 0};
  ProgramModule module{.id = "main", .dispatch = &dispatch, .dispatch_count = 1};
  program_module_register(&module);
  rt_watchdog_set_clock(fake_clock);
  g_fake_ms = 1000;
  testing::internal::CaptureStderr();
  m.frames(3);
  ASSERT_EQ(g_ram[0x300], 0x52);
  const u8 handled = g_ram[0x302];

  g_nmi_runaway = true;
  m.frames(1);
  EXPECT_EQ(g_ram[0x302], handled) << "the abandoned handler stops at the call";
  g_ram[0x300] = 0;
  const u16 s = g_cpu.s;  // the abandoned handler's frames stay where it stopped
  g_fake_ms = 10000;
  m.frames(1);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(g_ibr_state.yield_armed, 0);
  EXPECT_EQ(g_ram[0x300], 0x52) << "the store after the call";
  EXPECT_EQ(g_ram[0x302], u8(handled + 1));
  EXPECT_EQ(g_cpu.s, s);
  g_nmi_routine = 0;
}

}  // namespace
