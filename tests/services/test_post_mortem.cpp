/*
 * Drives post_mortem() inside a temporary folder, then checks the last_run_report.json it leaves
 * there, the preserved crash copies and the lines on stderr. The fixture moves the process into
 * that folder and empties g_post_mortem_runtime, the table through which the writer reaches the
 * runtime's stack, counters and section printers; both are process-wide, so they are put back
 * after each case. Outside Windows a replacement backtrace() lets some thread tests delay or
 * withhold an answer while the main thread writes the report. Those tests must set up the hold
 * first, write the report, release and join the held threads, and only then clear the release
 * flag.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/crash.h"
#include "platform/platform.h"
#include "runtime/base/cpu65.h"
#include "runtime/base/cpu_state.h"
#include "runtime/base/process.h"
#include "services/host_log.h"
#include "services/post_mortem.h"
#include "support/test_files.h"
#include "support/test_json.h"

#ifndef _WIN32
#include <dlfcn.h>

// Stands in front of the C library's backtrace, so a test can hold up one thread's stack walk
// until another thread has been asked for its own: the first answer then comes late.
namespace {
using BacktraceFn = int (*)(void **, int);
// RTLD_NEXT finds the definition that comes after this program's own in the search order; a plain
// lookup by name could return the replacement below and recurse.
BacktraceFn next_backtrace() {
  static BacktraceFn fn = reinterpret_cast<BacktraceFn>(dlsym(RTLD_NEXT, "backtrace"));
  return fn;
}
const BacktraceFn g_next_backtrace = next_backtrace();  // resolved before any handler runs
// Id of the thread whose walk is delayed; 0 delays none.
std::atomic<u64> g_slow_walk_tid{0};
// Ends the delay above. It is set from inside the held thread's walk, which proves that the second
// request has already arrived.
std::atomic<bool> g_slow_walk_until{false};
// Asked for its stack, this thread lets the slow one go, then is held until released.
std::atomic<u64> g_held_walk_tid{0};
// Every thread but this one is held (0: none).
std::atomic<u64> g_hold_all_but{0};
// Set by a test once its report is written. It must stay true until the held threads are joined,
// or one still polling would go on waiting.
std::atomic<bool> g_held_until{false};
}  // namespace

// Runs on whichever thread is having its stack taken, possibly inside a signal handler, so it
// talks to the tests through atomics and short sleeps and takes no lock. With all the ids at 0 it
// goes straight to the real function.
extern "C" int backtrace(void **buffer, int size) {
  const u64 me = plat_thread_id();
  u64 slow = g_slow_walk_tid.load();
  // The loop gives up after 3000 sleeps of a millisecond, so a second request that never comes
  // cannot hang the run.
  if (slow && me == slow)
    for (int i = 0; i < 3000 && !g_slow_walk_until.load(); ++i) plat_sleep_ms(1);
  const u64 held = g_held_walk_tid.load(), all_but = g_hold_all_but.load();
  // Two ways to be held: being the one named thread, or being other than the one exempted thread.
  if ((held && me == held) || (all_but && me != all_but)) {
    // Only the named thread lets the slow one go; a thread held by the exemption rule leaves that
    // flag alone.
    if (held && me == held) g_slow_walk_until = true;
    for (int i = 0; i < 10000 && !g_held_until.load(); ++i) plat_sleep_ms(1);
  }
  return g_next_backtrace(buffer, size);
}
#endif

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// The runtime's side of the report, as its owners will fill it in.
const char *g_stack[64];
// The depth the runtime claims, which may be larger than the 64 slots of g_stack or negative; the
// cases use 70 and -3.
int g_depth;
const char *g_current;
u64 g_ticks;
std::string g_names[64];

// Each fake prints whole members at the top level of the report and ends with a comma, because the
// writer goes on with further members after it.
void fake_stack_balance(FILE *f) { fputs("  \"stack_balance\": [],\n  \"stack_balance_disabled\": true,\n", f); }
void fake_abandons(FILE *f) {
  fputs("  \"unresolved_abandons\": {\n    \"total_hits\": 3,\n    \"distinct_sites\": 1,\n    \"overflowed_hits\": 0,\n"
        "    \"sites\": [\n      {\"site\": \"0x008123\", \"hits\": 3, \"first_frame\": 1, \"last_frame\": 9, \"last_hrv\": 2}\n"
        "    ]\n  },\n",
        f);
}
void fake_dispatch(FILE *f) { fputs("  \"dispatch_log\": {\"disabled\":true,\"total\":0,\"shown\":0,\"events\":[]},\n", f); }
void fake_share(FILE *f) {
  fputs("  \"execution_share\": {\"frame\": 7, \"interp_insns\": 10, \"interp_cycles\": 20, \"cpu_cycles\": 40, "
        "\"master_cycles\": 240, \"interp_cycle_pct\": 50.0000, \"aot_cycle_pct\": 50.0000},\n",
        f);
}

// Puts each case in its own folder with an empty runtime table, and undoes the process-wide
// changes afterwards.
struct PostMortemTest : testing::Test {
  TestDir dir;
  char saved[4096];
  // Copied while the fixture is constructed, before SetUp empties the table, so it still holds
  // what the program itself installed.
  PostMortemRuntime saved_runtime = g_post_mortem_runtime;
  void SetUp() override {
    // Each case chooses its own runtime sections.
    g_post_mortem_runtime = PostMortemRuntime{};
    // The old directory is read before the change, since TearDown needs it to go back. The report
    // goes to a relative path, so the change is what sends it into dir.
    ASSERT_TRUE(plat_current_directory(saved, sizeof saved));
    ASSERT_TRUE(plat_change_directory(dir.path.c_str()));
    host_log_reset_for_tests();
  }
  // Leaves the temporary folder first, while dir still exists, then clears the machine state that
  // cases write directly, so no register, RAM byte or frame count leaks into the next one.
  void TearDown() override {
    plat_change_directory(saved);
    g_post_mortem_runtime = saved_runtime;
    memset(&g_cpu, 0, sizeof g_cpu);
    memset(g_ram, 0, sizeof g_ram);
    g_frame_counter = 0;
    host_log_reset_for_tests();
  }
  // Fills all 64 slots whatever the depth, so a wrong limit in the writer would show up as extra
  // names. g_stack points into the strings of g_names, which must therefore stay unchanged until
  // the report is written.
  void fill_runtime(int depth) {
    for (int i = 0; i < 64; ++i) {
      g_names[i] = "body_" + std::to_string(i);
      g_stack[i] = g_names[i].c_str();
    }
    // A hole in the recorded names, which the report must print as "?".
    g_stack[5] = nullptr;
    g_depth = depth;
    // The quote inside the name checks that the writer escapes it; unescaped, it would end the
    // JSON string early and the parse in report() would fail.
    g_current = "interp@$00\"8000";
    // Larger than 32 bits can hold, so a truncated counter would be noticed.
    g_ticks = 123456789012ull;
    g_post_mortem_runtime = {g_stack, &g_depth, &g_current, &g_ticks, nullptr,
                             fake_stack_balance, fake_abandons, fake_dispatch, fake_share};
  }
  // Parses the latest report. Invalid JSON fails the calling test and prints the text, so each use
  // also checks the syntax.
  JsonValue report() {
    std::string text = test_read_text(dir.file("last_run_report.json"));
    JsonValue v;
    std::string error;
    EXPECT_TRUE(json_parse(text, &v, &error)) << error << "\n" << text;
    return v;
  }
  // Names of the preserved files, reports and minidumps alike, in whatever order the directory
  // gives them.
  std::vector<std::string> crash_files() {
    std::vector<std::string> out;
    for (const auto &e : std::filesystem::directory_iterator(dir.path)) {
      std::string name = e.path().filename().string();
      // rfind with position 0 can match only at the start, so this is a prefix test.
      if (name.rfind("crash_", 0) == 0) out.push_back(name);
    }
    return out;
  }
};

TEST_F(PostMortemTest, ExitReportHasEveryMemberInOrder) {
  // Six deeper than the 64 slots: the report must give the true depth but list only what was
  // recorded.
  fill_runtime(70);
  g_frame_counter = 4242;
  g_cpu.a = 0x1234, g_cpu.x = 0x56, g_cpu.y = 0x78, g_cpu.s = 0x01FF, g_cpu.d = 0x0300;
  g_cpu.db = 0x7E, g_cpu.pb = 0x80, g_cpu.p = 0x30, g_cpu.m = 1, g_cpu.xf = 1, g_cpu.e = 0;
  // Bytes 1 to 16, so the last of the 16 dumped, index 15, must read 16.
  for (u32 i = 0; i < 16; ++i) g_ram[0x100 + i] = u8(i + 1);
  // g_ram starts at $7E0000, so offset 0x18000 is $7F8000. Setting the first and fourth bytes pins
  // both ends of the four-byte dump.
  g_ram[0x18000] = 0xDE, g_ram[0x18003] = 0xEF;
  // The last byte of the 32-byte window; a dump one byte short would miss it.
  g_ram[0x1925 + 31] = 0xFF;
  CaptureStderr();
  host_log("about to exit");
  post_mortem("atexit", nullptr);
  std::string err = GetCapturedStderr();
  JsonValue v = report();
  // The keys are compared as an ordered list, so a member that moves fails as surely as one that
  // is lost.
  EXPECT_EQ(v.keys(),
            (std::vector<std::string>{"reason", "timestamp", "build", "os", "sdl", "modules", "breadcrumbs", "seh",
                                      "status", "cpu", "wram", "recomp_stack", "stack_balance",
                                      "stack_balance_disabled", "unresolved_abandons", "dispatch_log", "ppu_frames",
                                      "wram_probes", "dma_events", "execution_share", "trace_recent", "dbpb_recent",
                                      "scoped_tripwire", "px_tripwire", "threads"}));
  EXPECT_EQ(v["reason"].text, "atexit");
  EXPECT_TRUE(std::regex_match(v["timestamp"].text, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
  EXPECT_EQ(v["seh"].kind, JsonValue::Null);
  EXPECT_EQ(v["breadcrumbs"]["events"][0]["msg"].text, "about to exit");
  EXPECT_EQ(v["status"]["frame"].as_u64(), 4242u);
  EXPECT_EQ(v["status"]["main_cycles"].as_u64(), 123456789012ull);
  EXPECT_EQ(v["status"]["trace_write_idx"].as_u64(), 0u);
  const JsonValue &cpu = v["cpu"];
  EXPECT_EQ(cpu["A"].as_u64(), 0x1234u);
  EXPECT_EQ(cpu["S"].as_u64(), 0x1FFu);
  EXPECT_EQ(cpu["DB"].as_u64(), 0x7Eu);
  EXPECT_EQ(cpu["PB"].as_u64(), 0x80u);
  EXPECT_EQ(cpu["P"].as_u64(), 0x30u);
  EXPECT_EQ(cpu["m_flag"].as_u64(), 1u);
  EXPECT_EQ(cpu["emulation"].as_u64(), 0u);
  const JsonValue &wram = v["wram"];
  EXPECT_EQ(wram.keys(), (std::vector<std::string>{"GameMode_0100", "DP_0080", "DP_low_0000", "sprite_type_009E",
                                                   "sprite_status_14C8", "player_state_1925", "init_sig_7F8000"}));
  ASSERT_EQ(wram["GameMode_0100"].items.size(), 16u);
  EXPECT_EQ(wram["GameMode_0100"][15].as_u64(), 16u);
  EXPECT_EQ(wram["player_state_1925"].items.size(), 32u);
  EXPECT_EQ(wram["player_state_1925"][31].as_u64(), 255u);
  ASSERT_EQ(wram["init_sig_7F8000"].items.size(), 4u);
  EXPECT_EQ(wram["init_sig_7F8000"][0].as_u64(), 0xDEu);
  EXPECT_EQ(wram["init_sig_7F8000"][3].as_u64(), 0xEFu);
  // The stack: the real depth, and the 64 recorded names most recent first.
  const JsonValue &stack = v["recomp_stack"];
  EXPECT_EQ(stack["top"].as_i64(), 70);
  EXPECT_EQ(stack["last_func"].text, "interp@$00\"8000");
  ASSERT_EQ(stack["frames"].items.size(), 64u);
  EXPECT_EQ(stack["frames"][0].text, "body_63");
  EXPECT_EQ(stack["frames"][63].text, "body_0");
  // Newest first, index 58 is slot 63 - 58 = 5, the one left null.
  EXPECT_EQ(stack["frames"][58].text, "?");
  EXPECT_EQ(v["unresolved_abandons"]["sites"][0]["site"].text, "0x008123");
  EXPECT_EQ(v["execution_share"]["frame"].as_u64(), 7u);
  EXPECT_TRUE(v["trace_recent"]["disabled"].boolean);
  EXPECT_TRUE(v["px_tripwire"]["disabled"].boolean);
  // A normal end asks no thread for its stack, its own included.
  EXPECT_TRUE(v["threads"].items.empty());
  // A normal end keeps no copy and writes no minidump.
  EXPECT_TRUE(crash_files().empty());
  EXPECT_EQ(err.find("[post_mortem]"), std::string::npos);
}

TEST_F(PostMortemTest, WithoutTheRuntimeSectionsTheReportStillParses) {
  // A null reason is allowed and is reported as "unknown".
  post_mortem(nullptr, nullptr);
  JsonValue v = report();
  EXPECT_EQ(v["reason"].text, "unknown");
  // Sections printed by the runtime vanish altogether when no printer is installed, while the
  // stack member stays, with empty defaults.
  EXPECT_EQ(v.find("stack_balance"), nullptr);
  EXPECT_EQ(v.find("execution_share"), nullptr);
  EXPECT_EQ(v["recomp_stack"]["top"].as_i64(), 0);
  EXPECT_EQ(v["recomp_stack"]["last_func"].text, "(none)");
  EXPECT_TRUE(v["recomp_stack"]["frames"].items.empty());
  EXPECT_EQ(v["status"]["main_cycles"].as_u64(), 0u);
  // A negative depth lists nothing.
  fill_runtime(-3);
  post_mortem("atexit", nullptr);
  EXPECT_TRUE(report()["recomp_stack"]["frames"].items.empty());
  fill_runtime(2);
  post_mortem("atexit", nullptr);
  EXPECT_EQ(report()["recomp_stack"]["frames"].items.size(), 2u);
}

// Every read gives the same opcode, so the core runs NOPs wherever its program counter points and
// the cycle count is known beforehand.
u8 nop_bus(void *, u32) { return 0xEA; }  // NOP, 2 cycles
void no_write(void *, u32, u8) {}

TEST_F(PostMortemTest, ExecutionShareSetsInterpretedCyclesAgainstAllCycles) {
  // SetUp emptied the table; this case needs the real execution share printer rather than
  // fake_share.
  g_post_mortem_runtime = saved_runtime;  // the report as the program builds it
  // The counters belong to the process, so earlier tests may have left counts in them.
  cpu65_reset_process_counters();
  Cpu65 *core = cpu65_new(nullptr, nop_bus, no_write);
  ASSERT_NE(core, nullptr);
  cpu65_reset(core);
  for (int i = 0; i < 10; ++i) runOpcode(core);
  free(core);
  u64 interp = cpu65_total_cycles();
  // Ten NOPs of two cycles make 20. Checked first, because the percentages below rest on these
  // numbers.
  ASSERT_EQ(cpu65_total_instructions(), 10u);
  ASSERT_EQ(interp, 20u);
  g_frame_counter = 77;
  g_cpu.master_cycles = 900;
  const struct {
    u64 cpu_cycles;
    // The interpreted share is 20 cycles over cpu_cycles: 20/30 gives 66.6667, 20/10 is capped at
    // 100, and a total of 0 gives 0 for both shares instead of a division by zero.
    const char *interp_pct, *aot_pct;
  } cases[] = {
      {30, "66.6667", "33.3333"},  // rounded to four places
      {20, "100.0000", "0.0000"},
      {10, "100.0000", "0.0000"},  // never more than all of it
      {0, "0.0000", "0.0000"},
  };
  for (const auto &c : cases) {
    g_cpu.cpu_cycles = c.cpu_cycles;
    post_mortem("atexit", nullptr);
    std::string text = test_read_text(dir.file("last_run_report.json"));
    char want[512];
    // The raw text is compared because the four decimals, trailing zeros included, are part of the
    // format and a parsed number would not show them.
    snprintf(want, sizeof want,
             "  \"execution_share\": {\"frame\": 77, \"interp_insns\": 10, \"interp_cycles\": 20, \"cpu_cycles\": "
             "%llu, \"master_cycles\": 900, \"interp_cycle_pct\": %s, \"aot_cycle_pct\": %s},\n",
             (unsigned long long)c.cpu_cycles, c.interp_pct, c.aot_pct);
    EXPECT_NE(text.find(want), std::string::npos) << want << text;
    JsonValue v = report();
    EXPECT_EQ(v["execution_share"].keys(),
              (std::vector<std::string>{"frame", "interp_insns", "interp_cycles", "cpu_cycles", "master_cycles",
                                        "interp_cycle_pct", "aot_cycle_pct"}));
  }
  cpu65_reset_process_counters();
}

TEST_F(PostMortemTest, FatalMessageKeepsACopy) {
  CaptureStderr();
  // The recorded fatal message, not the reason, is what earns the copy here: the report that
  // follows uses the plain "atexit".
  host_fatal("config.ini is unreadable");
  post_mortem("atexit", nullptr);
  std::string err = test_without_cr(GetCapturedStderr());
  JsonValue v = report();
  EXPECT_EQ(v["fatal"].text, "config.ini is unreadable");
  std::vector<std::string> copies = crash_files();
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_TRUE(std::regex_match(copies[0], std::regex(R"(crash_report_\d{8}_\d{6}\.json)"))) << copies[0];
  EXPECT_NE(err.find("[post_mortem] crash report preserved: ./" + copies[0] + "\n"), std::string::npos) << err;
  // The copy must equal the report byte for byte.
  EXPECT_EQ(test_read_file(dir.file(copies[0].c_str())), test_read_file(dir.file("last_run_report.json")));
}

// A battery save that failed at the end is named whole in the report, however deep its folder
// and however long the writer's line about it.
TEST_F(PostMortemTest, AFailedBatterySaveIsNamedWhole) {
  // Both texts are far longer than a typical fixed line buffer, and the reason ends in quotes, so
  // cutting short and missing escapes would both show.
  const std::string file = "saves/" + std::string(900, 'd') + "/save.srm";
  const std::string reason = "cannot write in /" + std::string(1500, 'f') +
                             " (where saves/save.srm leads): permission denied; make that folder writable, or "
                             "replace the link with a \"file\"";
  post_mortem_note_battery_failure(file.c_str(), reason.c_str());
  post_mortem("atexit", nullptr);
  JsonValue v = report();
  EXPECT_EQ(v["battery_save_failed"]["file"].text, file);
  EXPECT_EQ(v["battery_save_failed"]["reason"].text, reason);
  // Null for both withdraws the note, and the next report drops the member.
  post_mortem_note_battery_failure(nullptr, nullptr);
  post_mortem("atexit", nullptr);
  EXPECT_EQ(report().find("battery_save_failed"), nullptr);
}

TEST_F(PostMortemTest, FaultMemberCarriesTheAccess) {
  fill_runtime(1);
  // After the code and address come a flag saying that an access is known, its kind (0 read, 1
  // write, 8 execute) and the address touched.
  PlatCrashInfo info{kPlatAccessViolation, 0x401234, 1, 1, 0x10, nullptr};
  CaptureStderr();
  post_mortem("seh", &info);
  std::string err = GetCapturedStderr();
  JsonValue v = report();
  const JsonValue &seh = v["seh"];
  EXPECT_EQ(seh.keys(), (std::vector<std::string>{"code", "address", "last_recomp_func", "access", "fault_addr"}));
  EXPECT_EQ(seh["code"].as_u64(), 0xC0000005u);
  EXPECT_EQ(seh["address"].as_u64(), 0x401234u);
  EXPECT_EQ(seh["last_recomp_func"].text, "interp@$00\"8000");
  EXPECT_EQ(seh["access"].text, "write");
  EXPECT_EQ(seh["fault_addr"].as_u64(), 0x10u);
  // A crash reason always keeps a copy; Windows writes its minidump first.
  std::vector<std::string> files = crash_files();
  size_t reports = 0, dumps = 0;
  for (const std::string &f : files) {
    if (f.rfind("crash_report_", 0) == 0) ++reports;
    if (f.rfind("crash_minidump_", 0) == 0) ++dumps;
  }
  EXPECT_EQ(reports, 1u);
#ifdef _WIN32
  EXPECT_EQ(dumps, 1u);
#else
  EXPECT_EQ(dumps, 0u);
#endif

  const struct {
    int access;
    const char *text;
  } kinds[] = {{0, "read"}, {8, "execute"}};
  for (const auto &k : kinds) {
    PlatCrashInfo other{kPlatAccessViolation, 1, 1, k.access, 2, nullptr};
    post_mortem("seh-like", &other);  // not exactly "seh": no minidump, no copy
    EXPECT_EQ(report()["seh"]["access"].text, k.text);
  }
  // With the flag at 0 the report must leave out both access members, rather than show the zeros
  // as a read of address 0.
  PlatCrashInfo no_access{0xC0000094u, 5, 0, 0, 0, nullptr};
  post_mortem("other", &no_access);
  EXPECT_EQ(report()["seh"].keys(), (std::vector<std::string>{"code", "address", "last_recomp_func"}));
  // The count is the same as after the "seh" report, so none of the three later reasons kept a
  // file.
  EXPECT_EQ(crash_files().size(), files.size());
}

// Parks a helper on a condition variable and expects both it and the calling thread in the report,
// each with registers and at least one frame.
TEST_F(PostMortemTest, EveryThreadIsWalked) {
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  std::atomic<u64> helper_tid{0};
  std::thread helper([&] {
    // Published from inside the thread; the main thread waits for a value other than 0 before it
    // writes the report, so the helper surely exists by then.
    helper_tid = plat_thread_id();
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return release; });
  });
  while (!helper_tid) plat_sleep_ms(1);
  post_mortem("signal", nullptr);
  {
    std::lock_guard<std::mutex> lock(m);
    release = true;
  }
  cv.notify_all();
  helper.join();

  JsonValue v = report();
  const auto &threads = v["threads"].items;
  // At least two, not exactly two: the process may have other threads.
  ASSERT_GE(threads.size(), 2u);
  const JsonValue *self = nullptr, *other = nullptr;
  for (const JsonValue &t : threads) {
    EXPECT_EQ(t.keys(), (std::vector<std::string>{"tid", "name", "rip", "rsp", "rbp", "frames"}));
    if (t["tid"].as_u64() == plat_thread_id()) self = &t;
    if (t["tid"].as_u64() == helper_tid) other = &t;
  }
  ASSERT_NE(self, nullptr);
  ASSERT_NE(other, nullptr);
  for (const JsonValue *t : {self, other}) {
    ASSERT_FALSE((*t)["frames"].items.empty());
    EXPECT_LE((*t)["frames"].items.size(), 24u);
    EXPECT_GT((*t)["rsp"].as_u64(), 0u);
    EXPECT_GT((*t)["rip"].as_u64(), 0u);
    const JsonValue &f0 = (*t)["frames"][0];
    EXPECT_EQ(f0.keys(), (std::vector<std::string>{"i", "pc", "name", "file", "line"}));
    EXPECT_EQ(f0["i"].as_u64(), 0u);
  }
#ifdef _WIN32
  EXPECT_EQ((*other)["name"].text, "");  // no description was given
#else
  // The calling thread's walk runs through the writer, whose names are exported.
  bool named = false;
  for (const JsonValue &f : (*self)["frames"].items)
    if (f["name"].text.find("post_mortem") != std::string::npos) named = true;
  EXPECT_TRUE(named);
#endif
}

#ifndef _WIN32
TEST_F(PostMortemTest, AThreadThatCannotBeStoppedIsLeftOut) {
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  std::atomic<u64> helper_tid{0};
  std::thread helper([&] {
    sigset_t all;
    sigfillset(&all);
    // Blocked before the id is published, so the report cannot start while the helper could still
    // answer.
    pthread_sigmask(SIG_BLOCK, &all, nullptr);  // it never answers the capture request
    helper_tid = plat_thread_id();
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return release; });
  });
  while (!helper_tid) plat_sleep_ms(1);
  u64 start = plat_perf_counter();
  post_mortem("signal", nullptr);
  double seconds = double(plat_perf_counter() - start) / double(plat_perf_frequency());
  {
    std::lock_guard<std::mutex> lock(m);
    release = true;
  }
  cv.notify_all();
  helper.join();
  // Shows that the wait for a silent thread has an end; without a limit the report would hang
  // here.
  EXPECT_LT(seconds, 3.0);
  JsonValue v = report();
  bool self = false;
  for (const JsonValue &t : v["threads"].items) {
    EXPECT_NE(t["tid"].as_u64(), helper_tid.load());
    if (t["tid"].as_u64() == plat_thread_id()) self = true;
  }
  EXPECT_TRUE(self);
}

// The first helper answers only once the second has been asked, which does not answer while
// the report is written: the first answer then comes while the walker waits for the second,
// and must not pass for it.
TEST_F(PostMortemTest, ALateAnswerIsNotTakenForTheNextThread) {
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  auto wait_for_release = [&] {
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return release; });
  };
  std::atomic<u64> late_tid{0}, silent_tid{0};
  std::thread late([&] {
    late_tid = plat_thread_id();
    wait_for_release();
  });
  while (!late_tid) plat_sleep_ms(1);
  // Started only after the first helper has published its id, so the order of creation is fixed.
  std::thread silent([&] {
    silent_tid = plat_thread_id();
    wait_for_release();
  });
  while (!silent_tid) plat_sleep_ms(1);
  // Reset before the thread is named below, so a value left from earlier cannot cut the delay
  // short.
  g_slow_walk_until = false;
  g_slow_walk_tid = late_tid.load();
  g_held_walk_tid = silent_tid.load();
  post_mortem("signal", nullptr);
  g_slow_walk_tid = 0;
  {
    std::lock_guard<std::mutex> lock(m);
    release = true;
  }
  // Set only after the report is written, so the silent thread cannot answer in time, yet before
  // the joins, because a thread held in its walk cannot return until it sees this.
  g_held_until = true;
  cv.notify_all();
  late.join();
  silent.join();
  g_held_walk_tid = 0;
  // Cleared after the joins, when no helper can still be polling it.
  g_held_until = false;

  JsonValue v = report();
  bool self = false;
  for (const JsonValue &t : v["threads"].items) {
    // The late thread may be listed or not, but whatever is listed must have its own frames and
    // stack pointer, and the silent one must be absent.
    EXPECT_NE(t["tid"].as_u64(), silent_tid.load()) << "a thread that never answered is listed";
    EXPECT_FALSE(t["frames"].items.empty()) << t["tid"].as_u64();
    EXPECT_GT(t["rsp"].as_u64(), 0u) << t["tid"].as_u64();
    if (t["tid"].as_u64() == plat_thread_id()) self = true;
  }
  EXPECT_TRUE(self);
}

// Many threads that do not answer cost a crash report one short wait, not one each: those that
// block the request are not asked, those that take it and never answer share the wait.
TEST_F(PostMortemTest, ThreadsThatDoNotAnswerShareOneWait) {
  enum Kind { kBlocksEverySignal, kNeverAnswers };
  for (Kind kind : {kBlocksEverySignal, kNeverAnswers}) {
    SCOPED_TRACE(kind == kBlocksEverySignal ? "blocks every signal" : "never answers");
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    std::atomic<int> started{0};
    std::vector<std::thread> threads;
    // Sized in advance, so each thread writes its own slot and the vector never reallocates under
    // them.
    std::vector<u64> tids(12);
    for (size_t i = 0; i < tids.size(); ++i) {
      // The index is captured by value; by reference, the threads would see it change as the loop
      // goes on.
      threads.emplace_back([&, i] {
        if (kind == kBlocksEverySignal) {
          sigset_t all;
          sigfillset(&all);
          pthread_sigmask(SIG_BLOCK, &all, nullptr);
        }
        tids[i] = plat_thread_id();
        // Raised after the id is stored, so once the count reaches 12 all the ids can be read.
        ++started;
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return release; });
      });
    }
    while (started < int(tids.size())) plat_sleep_ms(1);
    // The calling thread is exempt, since its own stack must still appear in the report.
    if (kind == kNeverAnswers) g_hold_all_but = plat_thread_id();
    const u64 start = plat_perf_counter();
    post_mortem("signal", nullptr);
    const double seconds = double(plat_perf_counter() - start) / double(plat_perf_frequency());
    // From here a new walk is no longer held; threads already waiting inside one leave through
    // g_held_until below.
    g_hold_all_but = 0;
    {
      std::lock_guard<std::mutex> lock(m);
      release = true;
    }
    g_held_until = true;
    cv.notify_all();
    for (std::thread &t : threads) t.join();
    g_held_until = false;

    // Twelve waits of a quarter second each would take three seconds at the least.
    EXPECT_LT(seconds, 2.5);
    JsonValue v = report();
    bool self = false;
    for (const JsonValue &t : v["threads"].items) {
      // None of the twelve may appear, not even as an entry without frames.
      for (u64 tid : tids) EXPECT_NE(t["tid"].as_u64(), tid) << "a thread that never answered is listed";
      if (t["tid"].as_u64() == plat_thread_id()) self = true;
    }
    EXPECT_TRUE(self);
  }
}
#endif

// The reason is the system's own text, read when the handlers were installed rather than on the
// crash path (where asking for it may allocate).
TEST_F(PostMortemTest, UnwritableReportIsReported) {
  // A directory under the report's name makes opening it for writing fail, without depending on
  // file permissions.
  std::filesystem::create_directory(dir.file("last_run_report.json"));
  plat_crash_error_texts_prepare();
  CaptureStderr();
  post_mortem("atexit", nullptr);
  std::string err = GetCapturedStderr();
  const std::string head = "[post_mortem] cannot write last_run_report.json: ";
  // Must hold before the text is cut: substr throws if the output is shorter than the head.
  ASSERT_EQ(err.rfind(head, 0), 0u) << err;
  // The final -1 drops the newline.
  const std::string why = err.substr(head.size(), err.size() - head.size() - 1);
  bool known = false;
  // Which error a directory gives differs between systems, so the text of any of the numbers 1 to
  // 159 is accepted.
  for (int e = 1; e < 160; e++) known = known || why == strerror(e);
  EXPECT_TRUE(known) << why;
  EXPECT_STREQ(plat_crash_error_text(ENOENT), strerror(ENOENT));
  // Numbers outside the prepared range, negative or too large, get a fixed text instead of reading
  // past the table.
  EXPECT_STREQ(plat_crash_error_text(-1), "unknown error");
  EXPECT_STREQ(plat_crash_error_text(100000), "unknown error");
}

}  // namespace
