// The run loop's diagnostic switches and what each prints (and does not print when off or
// malformed), the bad-bank trap's bail dump, the bounce owner's wait and its line, the consumed
// yield's stack line, and where the registers reach g_cpu while a slice keeps them in its core.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "runtime/base/cpu65.h"
#include "runtime/base/process.h"
#include "snes/bus.h"
#include "support/bridge_machine.h"

namespace {

struct ScopedEnv {
  std::vector<const char *> names;
  ScopedEnv(std::initializer_list<std::pair<const char *, const char *>> vars) {
    for (const auto &v : vars) {
      plat_setenv(v.first, v.second);
      names.push_back(v.first);
    }
    env_switches_reset_for_tests();
  }
  ~ScopedEnv() {
    for (const char *n : names) plat_setenv(n, "");
    env_switches_reset_for_tests();
  }
};

// One frame of the diagnostics program (from its reset vector to its spin); returns stderr.
std::string run_diag_frame() {
  BridgeMachine m(BridgeMachine::rom("bridge_diag"));
  EXPECT_NE(m.snes(), nullptr);
  testing::internal::CaptureStderr();
  m.frames(1);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(g_ram[0x310], 1) << "the program did not reach its end";
  return err;
}

struct Case {
  const char *name;
  const char *value;
  const char *extra_name;  // a second variable, or null
  const char *extra_value;
  std::vector<const char *> present;
  std::vector<const char *> absent;
};

TEST(BridgeDiag, EachSwitchPrintsItsLines) {
  const Case cases[] = {
      {"DROVANE_INTERP_PCTRACE", "1", nullptr, nullptr,
       {"[pctrace] step=0 pc=008000 op=78\n", "[pctrace] step=0 pre-runOpcode pc=008000\n",
        "[pctrace] step=0 post-runOpcode cyc=2 pc=00:8001\n"},
       {}},
      {"DROVANE_INTERP_PCTRACE", "-3", nullptr, nullptr, {}, {"[pctrace]"}},
      {"DROVANE_XCE_TRACE", "1", nullptr, nullptr, {"[xce] f=0 pc=$008002 e=1->0 sp=$01FF\n"}, {}},
      {"DROVANE_INTERP_DTRACE", "1", nullptr, nullptr,
       {"op=$5B D=$0000->$0300 S=$01FF->$01FF\n", "op=$5B D=$0300->$0000 S=$01FF->$01FF\n"},
       {}},
      {"DROVANE_INTERP_TRACE", "1", nullptr, nullptr,
       {"[interp_low_exec] from=$", "to=$000400 m=1 x=0 db=$00 sp=$01FD a=$0060 prior: $008000/78",
        "[interp_cop] pc=$", " m=1 x=0 db=$00 sp=$01FF a=$0060 prior:"},
       {}},
      {"DROVANE_C2WATCH", "1", nullptr, nullptr,
       {"[c2w] f=0 pc=$C2FC40 m=1 x=0 e=0 db=$00 sp=$01FF a=$0060 b=EA EA 5C 25 r4804=FF r4805=FF r4806=FF r4807=FF\n",
        "[c2w] f=0 pc=$C2FC41 "},
       {"pc=$008000"}},
      {"DROVANE_CYC_WATCH", "8000-8001", nullptr, nullptr,
       {"[cyc] f=0 pc=$008000 op=$78 cyc=2 bus_xfers=1 bus_master=8 internal=1 master_delta=14\n",
        "[cyc] f=0 pc=$008001 op=$18 "},
       {"pc=$008002"}},
      {"DROVANE_CYC_WATCH", "8000", nullptr, nullptr, {}, {"[cyc]"}},
      {"DROVANE_IBRWATCH", "8000-8000", nullptr, nullptr,
       {"[ibr] ENTER frame=0 pc=$008000 s_exit=$01FF cpu->S=$01FF\n", " -> $000400 (interp into target) sp=$01FD\n"},
       {}},
      {"DROVANE_IBRWATCH", "8000-8000", "DROVANE_IBRWATCH_FRAME", "3", {}, {"[ibr]"}},
      {"DROVANE_IBRWATCH", "8000-8000", "DROVANE_IBRWATCH_FRAME", "0", {"[ibr] ENTER frame=0"}, {}},
      {"DROVANE_IBRWATCH", "nonsense", nullptr, nullptr, {}, {"[ibr]"}},
  };
  for (const Case &c : cases) {
    ScopedEnv env({{c.name, c.value}, {c.extra_name ? c.extra_name : "DROVANE_TEST_UNUSED", c.extra_value}});
    const std::string err = run_diag_frame();
    for (const char *want : c.present) EXPECT_NE(err.find(want), std::string::npos) << c.name << "=" << c.value << " wants " << want << "\n" << err.substr(0, 3000);
    for (const char *not_want : c.absent) EXPECT_EQ(err.find(not_want), std::string::npos) << c.name << "=" << c.value << " prints " << not_want;
  }
  // With no switch the program prints nothing of these.
  const std::string quiet = run_diag_frame();
  for (const char *tag : {"[pctrace]", "[xce]", "[interp_d]", "[interp_low_exec]", "[interp_cop]", "[c2w]", "[cyc]", "[ibr]"})
    EXPECT_EQ(quiet.find(tag), std::string::npos) << tag;
}

TEST(BridgeDiag, StepCapWithTracePrintsTheBailDumpAndRings) {
  ScopedEnv env({{"DROVANE_INTERP_STEP_CAP", "10"}, {"DROVANE_INTERP_TRACE", "1"}});
  BridgeMachine m(BridgeMachine::rom("bridge_busy"));
  g_ram[0x300] = 1;  // the counting loop, which only the cap ends
  testing::internal::CaptureStderr();
  m.frames(1);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[interp_trace] BAIL entry=$008000 total_steps="), std::string::npos) << err.substr(0, 2000);
  EXPECT_NE(err.find("[interp_trace] entry path:\n    [0] $008000 op=$78\n"), std::string::npos);
  EXPECT_NE(err.find("[interp_trace] last 48 steps (the spin):\n"), std::string::npos);
  EXPECT_NE(err.find("[interp_edges] last "), std::string::npos);
  EXPECT_NE(err.find("[interp_resume] last "), std::string::npos);
}

using BridgeDiagDeathTest = testing::Test;

TEST(BridgeDiagDeathTest, BadBankTrapDumpsTheEntryPathAndWithTraceTheRing) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::vector<u8> rom = BridgeMachine::rom("bridge_diag");
  auto run = [&](bool trace) {
    plat_setenv("DROVANE_TRAP_BADPB", "1");
    if (trace) plat_setenv("DROVANE_INTERP_TRACE", "1");
    BridgeMachine m(rom);
    m.frames(1);
  };
  // One line run per expectation: the patterns stay within what both regex flavours (POSIX here,
  // gtest's simple one on Windows) read alike.
  EXPECT_EXIT(run(false), testing::ExitedWithCode(43),
              "trap-badpb\\] interp entered PB=\\$C2 at pc=\\$C2FC40 op=\\$EA frame=0 sp=\\$01FF ");
  EXPECT_EXIT(run(false), testing::ExitedWithCode(43),
              "BAIL entry=\\$008000 total_steps=0\n\\[interp_trace\\] entry path:\n    \\[0\\] \\$008000 op=\\$78\n");
  EXPECT_EXIT(run(false), testing::ExitedWithCode(43), "last 0 steps \\(the spin\\):\n\\[interp_recent\\]");
  // With the trace on, the ring follows: 21 steps from the reset vector to the bad bank.
  EXPECT_EXIT(run(true), testing::ExitedWithCode(43), "BAIL entry=\\$008000 total_steps=21\n");
  EXPECT_EXIT(run(true), testing::ExitedWithCode(43), "last 21 steps \\(the spin\\):\n    \\$008000 op=\\$78\n");
}

// The bank-0 address of a byte pattern: image $0000 is $00:8000 in a LoROM image, image $8000 is
// $00:8000 in the HiROM one.
u32 find_in_image(const std::vector<u8> &rom, std::initializer_list<u8> bytes, bool hirom) {
  const std::vector<u8> pat(bytes);
  const size_t base = hirom ? 0x8000 : 0;
  for (size_t k = base; k + pat.size() <= base + 0x8000; k++)
    if (!memcmp(rom.data() + k, pat.data(), pat.size())) return u32(0x8000 + k - base);
  return 0;
}

TEST(BridgeDiag, BounceOwnerWaitHandsBackWithItsLine) {
  ScopedEnv env({{"DROVANE_YIELD_DIAG", "1"}});
  const std::vector<u8> rom = BridgeMachine::rom("bridge_diag");
  const u32 poll = find_in_image(rom, {0xAD, 0x20, 0x03, 0xD0, 0xFB}, true);
  ASSERT_NE(poll, 0u);
  BridgeMachine m(rom);
  g_ram[0x320] = 1;
  g_cpu.db = 0x7E;  // the owner's wait reads its flag in the program bank
  g_cpu.m = 0;
  testing::internal::CaptureStderr();
  const i32 r = ibr_enter(&g_cpu, poll, g_cpu.s, nullptr, nullptr, i32(poll), 0x0320, 0, 0, nullptr, 0, 0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(r, 1);
  char want[96];
  snprintf(want, sizeof want, "[yield_diag] pc=$%06X flag=$01 want=$00 m=1 x=1 db=$00 sp=$01FF a=$0001 z=0\n", poll);
  EXPECT_NE(err.find(want), std::string::npos) << err;
  EXPECT_EQ(g_cpu.db, 0x00);
  EXPECT_EQ(g_cpu.m, 1);
  // The flag at its wanted value ends the wait with a resume event instead.
  g_ram[0x320] = 0;
  EXPECT_EQ(ibr_enter(&g_cpu, poll, g_cpu.s, nullptr, nullptr, i32(poll), 0x0320, 0, 0, nullptr, 0, 0), 1);
  EXPECT_EQ(g_ibr_resume_ring[(g_ibr_resume_count - 1) % kResumeRingSize].reason, kResumeYieldFlag);
}

// A body that hands its routine back to the interpreter without being asked to (no deadline):
// the calling frame owns that yield and goes on interpreting at the routine's entry.
u32 s_routine;
int hand_back(CpuState *cpu) { return ibr_trap_yield(cpu, s_routine); }

TEST(BridgeDiag, ConsumedYieldPrintsItsStackLineLateInTheGame) {
  const std::vector<u8> rom = BridgeMachine::rom("bridge_calls");
  s_routine = find_in_image(rom, {0xA9, 0x42, 0x60}, false);
  ASSERT_NE(s_routine, 0u);
  DispatchEntry entry = {s_routine, {hand_back, hand_back, hand_back, hand_back}, 0};
  ProgramModule module{.id = "main", .dispatch = &entry, .dispatch_count = 1};
  for (const u32 frame : {5389u, 5390u}) {
    ScopedEnv env({{"DROVANE_YIELD_STACK_DIAG", "1"}});
    BridgeMachine m(rom);
    program_module_register(&module);
    g_frame_counter = frame;
    testing::internal::CaptureStderr();
    ibr_set_deadline(g_cpu.master_cycles + 200000);
    ibr_run_scheduled(&g_cpu, u32(bus_read16(&g_cpu, 0, 0xFFFC)));
    ibr_set_deadline(0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(g_ram[0x300], 0x42);  // the routine ran interpreted
    EXPECT_EQ(g_ram[0x310], 1);
    char want[128];
    snprintf(want, sizeof want, "[yield_stack] frame=5390 bounce=$000000 sp_pre=$01FD sp_unwind=$01FD resume=$%06X\n",
             s_routine);
    EXPECT_EQ(err.find(want) != std::string::npos, frame >= 5390) << frame << "\n" << err;
    EXPECT_EQ(err.find("[yield_stack]") != std::string::npos, frame >= 5390);
  }
}

// A write-log tap that notes what g_cpu and the live view say at each write.
struct Seen {
  u16 address;
  u16 g_cpu_a;
  u16 live_a;
};
std::vector<Seen> s_seen;
void note_write(u8, u16 address, u16, u8) {
  CpuState now;
  cpu_state_current(&now);
  s_seen.push_back({address, g_cpu.a, now.a});
}

TEST(BridgeDiag, RegistersReachReadersWhereTheyLook) {
  for (const bool wlog_state : {false, true}) {
    ScopedEnv env({{"DROVANE_WLOG_STATE", wlog_state ? "1" : ""}});
    BridgeMachine m(BridgeMachine::rom("bridge_diag"));
    s_seen.clear();
    g_bus_wlog_taps.call_record = note_write;
    g_wlog_armed = 1;
    g_wlog_addr_state = 0;
    m.frames(1);
    g_wlog_armed = 0;
    g_bus_wlog_taps = BusWriteLogTaps{};
    bool found = false;
    for (const Seen &s : s_seen) {
      if (s.address != 0x0400) continue;  // STA $0400 with A = $0060
      found = true;
      EXPECT_EQ(s.live_a, 0x0060) << wlog_state;  // the crash reports' view is always current
      if (wlog_state) {
        EXPECT_EQ(s.g_cpu_a, 0x0060);  // and g_cpu too under the switch
      }
    }
    EXPECT_TRUE(found);
    EXPECT_EQ(g_cpu_live_core, nullptr);  // no slice open between frames
    EXPECT_EQ(g_cpu.a & 0xFF, 0x01);       // the slice's end stored the registers
  }
}

}  // namespace
