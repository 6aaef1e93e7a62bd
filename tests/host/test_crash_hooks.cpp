// Crash drills: each runs in a child process (a death test) that installs the host's crash
// hooks in a scratch directory and ends the way a player's run might; the parent then reads
// the report the child left behind.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "host/crash_hooks.h"
#include "platform/crash.h"
#include "platform/platform.h"
#include "runtime/base/cpu_state.h"
#include "runtime/base/env_switch.h"
#include "services/host_log.h"
#include "services/post_mortem.h"
#include "support/test_files.h"
#include "support/test_json.h"

namespace {

// The parent makes the directory and names it in the environment; the child finds it there.
struct CrashDir : InheritedTestDir {
  CrashDir() : InheritedTestDir("DROVANE_TEST_CRASH_DIR") {}
  JsonValue report() const {
    std::string text = test_read_text(file("last_run_report.json"));
    JsonValue v;
    std::string error;
    EXPECT_TRUE(json_parse(text, &v, &error)) << error << "\n" << text;
    return v;
  }
  std::vector<std::string> named(const char *prefix) const {
    std::vector<std::string> out;
    for (const auto &e : std::filesystem::directory_iterator(path)) {
      std::string n = e.path().filename().string();
      if (n.rfind(prefix, 0) == 0) out.push_back(n);
    }
    return out;
  }
};

void record_box(const char *title, const char *text) {
  std::string s = std::string(title) + "\n" + text;
  test_write_file("box.txt", s.data(), s.size());
}

// The child's start: into the scratch directory, hooks installed as the host does.
void enter_drill(const std::string &dir) {
  plat_change_directory(dir.c_str());
  host_log_reset_for_tests();
  host_crash_hooks_install("Talvoren Recompiled");
  host_fatal_error_set_box_function(record_box);
  host_report("Talvoren", "1.0.0");
}

void run_drill(const char *mode) {
  plat_setenv("DROVANE_CRASH_TEST", mode);
  env_switches_reset_for_tests();
  for (int i = 0; i < 200; ++i) crash_test_tick();
}

[[noreturn]] void park_forever() {
  for (;;) plat_sleep_ms(1000);
}

// Death-test patterns: Windows uses GoogleTest's simple regular expressions, POSIX extended ones.
#ifdef _WIN32
#define DIGITS "\\d+"
#else
#define DIGITS "[0-9]+"
#endif

#ifdef _WIN32
const auto kDiedOfFault = testing::ExitedWithCode(int(kPlatAccessViolation));
#else
const auto kDiedOfFault = testing::KilledBySignal(SIGSEGV);
#endif

TEST(CrashDrill, NormalExitWritesAReportAndNoCopy) {
  CrashDir dir;
  EXPECT_EXIT(
      {
        enter_drill(dir.path);
        host_log("leaving");
        exit(0);
      },
      testing::ExitedWithCode(0), "");
  JsonValue v = dir.report();
  EXPECT_EQ(v["reason"].text, "atexit");
  EXPECT_EQ(v["seh"].kind, JsonValue::Null);
  EXPECT_EQ(v["build"]["game"].text, "Talvoren");
  EXPECT_EQ(v["build"]["version"].text, "1.0.0");
  EXPECT_EQ(v.find("fatal"), nullptr);
  EXPECT_TRUE(dir.named("crash_").empty());
}

TEST(CrashDrill, WriteFaultReportsTheAccessAndKeepsTheEvidence) {
  CrashDir dir;
  EXPECT_EXIT(
      {
        enter_drill(dir.path);
        std::thread(park_forever).detach();
        run_drill("1");
      },
      kDiedOfFault, "SEH CRASH code=.*last recomp func: \\(none\\)");
  JsonValue v = dir.report();
  EXPECT_EQ(v["reason"].text, "seh");
  const JsonValue &seh = v["seh"];
  EXPECT_EQ(seh["access"].text, "write");
  EXPECT_EQ(seh["fault_addr"].as_u64(), 0u);
  EXPECT_EQ(seh["last_recomp_func"].text, "(none)");
#ifdef _WIN32
  EXPECT_EQ(seh["code"].as_u64(), u64(kPlatAccessViolation));
#else
  EXPECT_EQ(seh["code"].as_u64(), u64(SIGSEGV));
#endif
  bool fired = false;
  for (const JsonValue &e : v["breadcrumbs"]["events"].items)
    if (e["msg"].text == "DROVANE_CRASH_TEST firing (mode=1)") fired = true;
  EXPECT_TRUE(fired);
  EXPECT_GE(v["threads"].items.size(), 2u);
  for (const JsonValue &t : v["threads"].items) EXPECT_FALSE(t["frames"].items.empty());

  std::vector<std::string> copies = dir.named("crash_report_");
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_TRUE(std::regex_match(copies[0], std::regex(R"(crash_report_\d{8}_\d{6}\.json)")));
  EXPECT_EQ(test_read_file(dir.file(copies[0])), test_read_file(dir.file("last_run_report.json")));
  std::vector<std::string> dumps = dir.named("crash_minidump_");
#ifdef _WIN32
  ASSERT_EQ(dumps.size(), 1u);
  std::vector<u8> head = test_read_file(dir.file(dumps[0]));
  ASSERT_GE(head.size(), 4u);
  EXPECT_EQ(std::string(head.begin(), head.begin() + 4), "MDMP");
  bool logged = false;
  for (const JsonValue &e : v["breadcrumbs"]["events"].items)
    if (e["msg"].text.rfind("minidump written: ./crash_minidump_", 0) == 0) logged = true;
  EXPECT_TRUE(logged);
#else
  EXPECT_TRUE(dumps.empty());
#endif
}

const char *g_slice = "interp@$008000";
void print_stack() { fprintf(stderr, "Recomp call stack (1 deep):\n  [0] %s\n", g_slice); }

TEST(CrashDrill, AbortEndsWith128PlusTheSignal) {
  CrashDir dir;
  EXPECT_EXIT(
      {
        enter_drill(dir.path);
        abort();
      },
      testing::ExitedWithCode(128 + SIGABRT), "\\*\\*\\* CRASH \\(signal " DIGITS "\\) in recomp func: \\(none\\)");
  JsonValue v = dir.report();
  EXPECT_EQ(v["reason"].text, "signal");
  EXPECT_EQ(v["seh"].kind, JsonValue::Null);
  EXPECT_EQ(dir.named("crash_report_").size(), 1u);
#ifdef _WIN32
  EXPECT_EQ(dir.named("crash_minidump_").size(), 1u);
#endif
}

// The fault filter returns to the system, so its printing can be checked in this process.
TEST(CrashHooks, FaultFilterPrintsTheStateAndWritesTheReport) {
  TestDir dir;
  char saved[4096];
  ASSERT_TRUE(plat_current_directory(saved, sizeof saved));
  ASSERT_TRUE(plat_change_directory(dir.path.c_str()));
  host_log_reset_for_tests();
  PostMortemRuntime saved_runtime = g_post_mortem_runtime;
  g_post_mortem_runtime.current_func_name = &g_slice;
  g_post_mortem_runtime.recomp_stack_print = print_stack;
  g_cpu = CpuState{};
  g_cpu.a = 0xBEEF, g_cpu.db = 0x7E, g_cpu.m = 1;
  PlatCrashInfo info{kPlatAccessViolation, 0x1234, 1, 0, 0xDEAD, nullptr};
  testing::internal::CaptureStderr();
  int handled = host_crash_seh_filter(&info);
  std::string err = test_without_cr(testing::internal::GetCapturedStderr());
  g_post_mortem_runtime = saved_runtime;
  g_cpu = CpuState{};
  plat_change_directory(saved);
  EXPECT_EQ(handled, 1);
  EXPECT_EQ(err.rfind("\n*** SEH CRASH code=0xC0000005 at 0x1234, last recomp func: interp@$008000 ***\n"
                      "    access violation: read at 0xdead\n"
                      "  CpuState: A=BEEF X=0000 Y=0000 S=0000 D=0000 DB=7E PB=00 P=00 m=1 x=0 e=0\n"
                      "Recomp call stack (1 deep):\n  [0] interp@$008000\n",
                      0),
            0u)
      << err;
  JsonValue v;
  std::string error;
  ASSERT_TRUE(json_parse(test_read_text(dir.file("last_run_report.json")), &v, &error)) << error;
  EXPECT_EQ(v["reason"].text, "seh");
  EXPECT_EQ(v["seh"]["access"].text, "read");
  EXPECT_EQ(v["seh"]["fault_addr"].as_u64(), 0xDEADu);
  host_log_reset_for_tests();
}

TEST(CrashDrill, FatalErrorExitsWithCodeOneAndKeepsACopy) {
  CrashDir dir;
  EXPECT_EXIT(
      {
        enter_drill(dir.path);
        run_drill("die");
      },
      testing::ExitedWithCode(1), "Error: DROVANE_CRASH_TEST=die drill");
  JsonValue v = dir.report();
  EXPECT_EQ(v["reason"].text, "atexit");
  EXPECT_EQ(v["seh"].kind, JsonValue::Null);
  EXPECT_EQ(v["fatal"].text, "DROVANE_CRASH_TEST=die drill");
  EXPECT_EQ(dir.named("crash_report_").size(), 1u);
  EXPECT_TRUE(dir.named("crash_minidump_").empty());
  EXPECT_EQ(test_read_text(dir.file("box.txt")), "Talvoren Recompiled\nDROVANE_CRASH_TEST=die drill");
}

TEST(CrashDrill, FatalErrorCalledDirectly) {
  CrashDir dir;
  EXPECT_EXIT(
      {
        enter_drill(dir.path);
        host_fatal_error("cannot open \"save.srm\"");
      },
      testing::ExitedWithCode(1), "Error: cannot open \"save.srm\"");
  EXPECT_EQ(dir.report()["fatal"].text, "cannot open \"save.srm\"");
}

volatile uintptr_t g_nowhere = 0;
__attribute__((noinline, no_sanitize("address", "undefined"))) void faulting_section(FILE *) {
  *reinterpret_cast<volatile int *>(g_nowhere) = 1;
}

TEST(CrashDrill, FaultInsideTheWriterEndsTheProcess) {
  CrashDir dir;
  EXPECT_EXIT(
      {
        enter_drill(dir.path);
        g_post_mortem_runtime.write_dispatch_log = faulting_section;
        exit(0);
      },
#ifdef _WIN32
      testing::ExitedWithCode(int(kPlatAccessViolation)),
#else
      testing::ExitedWithCode(128 + SIGSEGV),
#endif
      "");
  EXPECT_TRUE(dir.named("crash_report_").empty());
}

TEST(CrashDrill, CrashWhileHoldingTheLogLock) {
  CrashDir dir;
  EXPECT_EXIT(
      {
        enter_drill(dir.path);
        owned_lock_enter(host_log_lock());
        run_drill("1");
      },
      kDiedOfFault, "SEH CRASH");
  JsonValue v = dir.report();
  EXPECT_EQ(v["reason"].text, "seh");
  EXPECT_FALSE(v["breadcrumbs"]["events"].items.empty());
}

TEST(CrashDrill, AnotherThreadKeepingTheLogLockDelaysButDoesNotStopTheReport) {
  CrashDir dir;
  EXPECT_EXIT(
      {
        enter_drill(dir.path);
        std::thread([] {
          owned_lock_enter(host_log_lock());
          park_forever();
        }).detach();
        while (!host_log_lock()->owner.load()) plat_sleep_ms(1);
        host_log("still logging");
        exit(0);
      },
      testing::ExitedWithCode(0), "still logging");
  JsonValue v = dir.report();
  EXPECT_EQ(v["reason"].text, "atexit");
  EXPECT_EQ(v["breadcrumbs"]["write_idx"].as_u64(), 2u);
}

}  // namespace
