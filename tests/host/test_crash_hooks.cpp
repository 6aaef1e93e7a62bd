// Crash drills: each runs in a child process (a death test) that installs the host's crash
// hooks in a scratch directory and ends the way a player's run might; the parent then reads
// the report the child left behind.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <SDL3/SDL.h>

#include <atomic>

#include "host/crash_hooks.h"
#include "platform/crash.h"
#include "platform/platform.h"
#include "runtime/base/cpu_state.h"
#include "runtime/base/env_switch.h"
#include "services/host_log.h"
#include "services/post_mortem.h"
#include "support/test_files.h"
#include "support/test_json.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#if defined(__SANITIZE_ADDRESS__)
// From the sanitizer runtime's allocator interface (its header is not always installed).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void *, size_t),
                                                         void (*free_hook)(const volatile void *));
#endif
#endif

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

// A report that takes longer than the deadline but keeps moving, as on a busy machine, is
// finished: a step resets the deadline, and the process ends by the fault, not by the cut.
TEST(CrashDrill, AReportThatIsSlowButMovesIsFinished) {
  CrashDir dir;
  EXPECT_EXIT(
      {
        enter_drill(dir.path);
        g_post_mortem_runtime.write_dispatch_log = [](FILE *) {
          for (unsigned i = 0; i < kPlatCrashDeadlineSeconds + 2; ++i) {
            plat_sleep_ms(1000);
            plat_crash_progress();
          }
        };
        run_drill("1");
      },
      kDiedOfFault, testing::Not(testing::HasSubstr("did not finish in time")));
  EXPECT_EQ(dir.report()["reason"].text, "seh");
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

// A thread named beyond what the walk keeps (127 bytes; 15 on Linux, where the system cuts it)
// comes out with the first part of its name, cut between two characters.
TEST(CrashHooks, ALongThreadNameIsCutNotLost) {
  std::string name = std::string(40, 'n');
  for (int i = 0; i < 100; ++i) name += "\xc3\xa9";  // é
  struct Seat {
    std::atomic<u64> tid{0};
    std::atomic<bool> release{false};
  } seat;
  SDL_Thread *thread = SDL_CreateThread(
      [](void *p) -> int {
        Seat *s = static_cast<Seat *>(p);
        s->tid = plat_thread_id();
        while (!s->release) plat_sleep_ms(1);
        return 0;
      },
      name.c_str(), &seat);
  ASSERT_NE(thread, nullptr) << SDL_GetError();
  while (!seat.tid) plat_sleep_ms(1);
  static PlatThreadDump dumps[64];
  int n = plat_walk_threads(nullptr, dumps, 64, kPlatMaxFrames);
  seat.release = true;
  SDL_WaitThread(thread, nullptr);
  ASSERT_GT(n, 0);
  std::string got;
  bool found = false;
  for (int i = 0; i < n; ++i)
    if (dumps[i].tid == seat.tid && dumps[i].frame_count >= 0) got = dumps[i].name, found = true;
  ASSERT_TRUE(found);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(name.compare(0, got.size(), got), 0) << got;
#ifdef _WIN32
  EXPECT_EQ(got.size(), 126u);  // 40 + 43 whole characters; the 44th would end at byte 128
#else
  EXPECT_LE(got.size(), 15u);
#endif
}

#ifndef _WIN32
// Children whose end the test bounds: each is forked into its own scratch directory, with its
// stderr in "stderr.txt" there, and one still running at the limit is killed, so a crash path
// that hangs fails the test rather than stalling the run.
struct BoundedChild {
  pid_t pid = -1;
  bool finished = false;
  int status = 0;
  double seconds = 0;
};

template <typename Body>
BoundedChild fork_child(const std::string &dir, Body body) {
  BoundedChild c;
  fflush(stdout);
  fflush(stderr);
  c.pid = fork();
  if (c.pid == 0) {
    const int err = open((dir + "/stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (err >= 0) dup2(err, 2);
    enter_drill(dir);
    body();
    _exit(0);
  }
  return c;
}

void wait_children(std::vector<BoundedChild *> children, double limit_seconds) {
  u64 start = plat_perf_counter();
  auto elapsed = [&] { return double(plat_perf_counter() - start) / double(plat_perf_frequency()); };
  for (;;) {
    bool running = false;
    for (BoundedChild *c : children) {
      if (c->pid <= 0 || c->finished) continue;
      if (waitpid(c->pid, &c->status, WNOHANG) == c->pid) {
        c->finished = true;
        c->seconds = elapsed();
      } else {
        running = true;
      }
    }
    if (!running) return;
    if (elapsed() > limit_seconds) break;
    plat_sleep_ms(10);
  }
  for (BoundedChild *c : children) {
    if (c->pid <= 0 || c->finished) continue;
    kill(c->pid, SIGKILL);
    waitpid(c->pid, &c->status, 0);
  }
}

#if defined(__SANITIZE_ADDRESS__)
JsonValue read_report(const TestDir &dir) {
  JsonValue v;
  std::string error;
  std::string text = test_read_text(dir.file("last_run_report.json"));
  EXPECT_TRUE(json_parse(text, &v, &error)) << error << "\n" << text;
  return v;
}

// Stands for an allocator whose lock the fault left held: from the moment it is set, any
// allocation or release blocks for good.
std::atomic<bool> g_allocator_held{false};
void block_when_held() {
  while (g_allocator_held.load(std::memory_order_relaxed)) pause();
}
void on_malloc(const volatile void *, size_t) { block_when_held(); }
void on_free(const volatile void *) { block_when_held(); }
#endif

TEST(CrashDrill, CrashWhileTheAllocatorIsHeldStillWritesTheReport) {
#if !defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "needs the sanitizer allocator's hooks to hold the allocator";
#else
  TestDir fault_dir, abort_dir;
  auto hold_then = [](bool by_abort) {
    std::thread(park_forever).detach();  // one more thread to walk
    plat_setenv("DROVANE_CRASH_TEST", "1");
    env_switches_reset_for_tests();
    crash_test_tick();  // the switch is read (and kept) before the fault, as in a real run
    plat_sleep_ms(20);
    __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free);
    g_allocator_held = true;
    if (by_abort) abort();
    for (int i = 0; i < 200; ++i) crash_test_tick();
  };
  BoundedChild fault = fork_child(fault_dir.path, [&] { hold_then(false); });
  BoundedChild aborted = fork_child(abort_dir.path, [&] { hold_then(true); });
  ASSERT_GT(fault.pid, 0);
  ASSERT_GT(aborted.pid, 0);
  wait_children({&fault, &aborted}, 30);
  ASSERT_TRUE(fault.finished) << "the fault handler hung";
  ASSERT_TRUE(aborted.finished) << "the abort handler hung";
  // Both ended on their own, not cut short by the deadline.
  EXPECT_TRUE(WIFSIGNALED(fault.status) && WTERMSIG(fault.status) == SIGSEGV) << fault.status;
  EXPECT_TRUE(WIFEXITED(aborted.status) && WEXITSTATUS(aborted.status) == 128 + SIGABRT) << aborted.status;
  for (const TestDir *d : {&fault_dir, &abort_dir})
    EXPECT_EQ(test_read_text(d->file("stderr.txt")).find("did not finish in time"), std::string::npos) << d->path;
  JsonValue v = read_report(fault_dir);
  EXPECT_EQ(v["reason"].text, "seh");
  EXPECT_EQ(v["seh"]["access"].text, "write");
  EXPECT_GE(v["threads"].items.size(), 2u);
  EXPECT_EQ(read_report(abort_dir)["reason"].text, "signal");
  for (const TestDir *d : {&fault_dir, &abort_dir}) {
    int copies = 0;
    for (const auto &e : std::filesystem::directory_iterator(d->path))
      if (e.path().filename().string().rfind("crash_report_", 0) == 0) ++copies;
    EXPECT_EQ(copies, 1) << d->path;
  }
#endif
}

void stall_forever(FILE *) { park_forever(); }

TEST(CrashDrill, AReportThatStallsIsCutShortByTheDeadline) {
  TestDir fault_dir, abort_dir;
  auto stall_then = [](bool by_abort) {
    g_post_mortem_runtime.write_dispatch_log = stall_forever;
    if (by_abort) abort();
    run_drill("1");
  };
  BoundedChild fault = fork_child(fault_dir.path, [&] { stall_then(false); });
  BoundedChild aborted = fork_child(abort_dir.path, [&] { stall_then(true); });
  ASSERT_GT(fault.pid, 0);
  ASSERT_GT(aborted.pid, 0);
  wait_children({&fault, &aborted}, kPlatCrashDeadlineSeconds + 20.0);
  ASSERT_TRUE(fault.finished) << "a stalled fault report kept the process alive";
  ASSERT_TRUE(aborted.finished) << "a stalled abort report kept the process alive";
  // Ended as the fault and the abort end.
  EXPECT_TRUE(WIFSIGNALED(fault.status) && WTERMSIG(fault.status) == SIGSEGV) << fault.status;
  EXPECT_TRUE(WIFEXITED(aborted.status) && WEXITSTATUS(aborted.status) == 128 + SIGABRT) << aborted.status;
  EXPECT_GE(fault.seconds, kPlatCrashDeadlineSeconds - 1.0);
  EXPECT_GE(aborted.seconds, kPlatCrashDeadlineSeconds - 1.0);
}
#else
// The child notes when it is about to fault; the parent measures from there to its end.
void note_fault_time() {
  const std::string at = std::to_string(plat_perf_counter());
  test_write_file("fault_at.txt", at.data(), at.size());
}
// -1 without a note (also in a child, which runs the lines between its parent's death tests).
double seconds_since_fault(const CrashDir &dir) {
  const std::string at = test_read_text(dir.file("fault_at.txt"));
  if (at.empty()) return -1;
  return double(plat_perf_counter() - std::stoull(at)) / double(plat_perf_frequency());
}
// A child that the crash path leaves alive ends anyway, with a code no crash gives.
void start_backstop() {
  CloseHandle(CreateThread(
      nullptr, 0,
      [](void *) -> DWORD {
        Sleep(60000);
        TerminateProcess(GetCurrentProcess(), 99);
        return 0;
      },
      nullptr, 0, nullptr));
}

// Another thread takes the process heap's lock and keeps it, as a thread does that faults or
// stops inside the allocator.
void hold_the_process_heap() {
  static HANDLE locked = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  CloseHandle(CreateThread(
      nullptr, 0,
      [](void *) -> DWORD {
        HeapLock(GetProcessHeap());
        SetEvent(locked);
        Sleep(INFINITE);
        return 0;
      },
      nullptr, 0, nullptr));
  WaitForSingleObject(locked, INFINITE);
}

// Another thread holds the process heap's lock when the fault comes, as after heap corruption:
// the report is written and copied without the heap, the minidump (which needs it) is given up
// without a half-written file, and the process ends by the fault once the report is done, not
// by the watchdog.
TEST(CrashDrill, CrashWhileTheProcessHeapIsLockedStillWritesTheReport) {
  CrashDir dir;
  EXPECT_EXIT(
      {
        enter_drill(dir.path);
        start_backstop();
        std::thread(park_forever).detach();  // one more thread to walk
        plat_setenv("DROVANE_CRASH_TEST", "1");
        env_switches_reset_for_tests();
        crash_test_tick();  // the switch is read (and kept) before the fault, as in a real run
        hold_the_process_heap();
        for (int i = 0; i < 200; ++i) crash_test_tick();
      },
      kDiedOfFault,
      testing::AllOf(testing::ContainsRegex("SEH CRASH"), testing::Not(testing::HasSubstr("did not finish in time"))));
  JsonValue v = dir.report();
  EXPECT_EQ(v["reason"].text, "seh");
  EXPECT_EQ(v["seh"]["access"].text, "write");
  EXPECT_FALSE(v["timestamp"].text.empty());
  EXPECT_GE(v["threads"].items.size(), 3u);
  for (const JsonValue &t : v["threads"].items) EXPECT_FALSE(t["frames"].items.empty());
  ASSERT_EQ(dir.named("crash_report_").size(), 1u);
  EXPECT_EQ(test_read_file(dir.file(dir.named("crash_report_")[0])), test_read_file(dir.file("last_run_report.json")));
  EXPECT_TRUE(dir.named("crash_minidump_").empty());
}

// A report that stops making progress is cut short by the watchdog (not by the backstop): the
// process still ends by the fault, and by the abort's code after an abort. The heap is held as
// well, so the minidump before the stall is given up at once.
TEST(CrashDrill, AReportThatStallsIsCutShortByTheWatchdog) {
  for (bool by_abort : {false, true}) {
    SCOPED_TRACE(by_abort ? "abort" : "fault");
    CrashDir dir;
    EXPECT_EXIT(
        {
          enter_drill(dir.path);
          start_backstop();
          g_post_mortem_runtime.write_dispatch_log = [](FILE *) { park_forever(); };
          plat_setenv("DROVANE_CRASH_TEST", "1");
          env_switches_reset_for_tests();
          crash_test_tick();
          note_fault_time();
          hold_the_process_heap();
          if (by_abort) abort();
          for (int i = 0; i < 200; ++i) crash_test_tick();
        },
        testing::ExitedWithCode(by_abort ? 128 + SIGABRT : int(kPlatAccessViolation)),
        "did not finish in time; ending the process");
    // The backstop would have ended it with its own code, so the watchdog did; and not before
    // the path had stood still for its time.
    EXPECT_GE(seconds_since_fault(dir), kPlatCrashDeadlineSeconds - 1.0);
  }
}
#endif

}  // namespace
