#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/process.h"
#include "support/argv_echo.h"
#include "support/test_files.h"

namespace {

#ifndef _WIN32
// A hang-up asks for a shutdown, a quit signal for the quick end that outranks it; a signal the
// process was started with ignored (nohup) stays ignored.
TEST(PlatformProcess, EndSignalsRaiseRequestsUnlessIgnoredAtStart) {
  struct Case {
    bool hup_ignored;
    int sig;
    int request;
  } cases[] = {{false, SIGHUP, kPlatEndShutDown}, {false, SIGQUIT, kPlatEndQuitNow}, {true, SIGHUP, kPlatEndNone}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.sig);
    struct sigaction before{};
    sigaction(SIGHUP, nullptr, &before);
    if (c.hup_ignored) signal(SIGHUP, SIG_IGN);
    plat_end_requests_install();
    EXPECT_EQ(plat_end_request(), kPlatEndNone);
    raise(c.sig);
    EXPECT_EQ(plat_end_request(), c.request);
    if (c.sig == SIGQUIT) {
      raise(SIGHUP);
      EXPECT_EQ(plat_end_request(), kPlatEndQuitNow) << "a hang-up does not undo a quit";
    }
    plat_end_requests_reset_for_tests();  // also takes back the quit's deadline
    sigaction(SIGHUP, &before, nullptr);
  }
}
#endif

TEST(PlatformProcess, SpawnRunsTheProgramWithItsArguments) {
  TestDir dir;
  const std::string exe = argv_echo_path();
  const std::string out = dir.file("args.bin");
  // Both forms of the same start: the vector POSIX runs and the line Windows runs.
  const std::string line = "\"" + exe + "\" \"" + out + "\" one \"two words\"";
  const char *argv[] = {exe.c_str(), out.c_str(), "one", "two words", nullptr};
  unsigned long error = 99;
  ASSERT_TRUE(plat_process_spawn(exe.c_str(), line.c_str(), argv, &error));
  EXPECT_EQ(error, 0u);
  std::vector<std::string> got;
  ASSERT_TRUE(argv_echo_wait(out, &got));
  EXPECT_EQ(got, (std::vector<std::string>{"one", "two words"}));
}

TEST(PlatformProcess, SpawnOfAMissingProgramGivesTheSystemError) {
  TestDir dir;
  const std::string exe = dir.file("no-such-program");
  const std::string line = "\"" + exe + "\"";
  const char *argv[] = {exe.c_str(), nullptr};
  unsigned long error = 0;
  EXPECT_FALSE(plat_process_spawn(exe.c_str(), line.c_str(), argv, &error));
  EXPECT_EQ(error, 2u);  // ENOENT and ERROR_FILE_NOT_FOUND alike
  error = 0;
  EXPECT_FALSE(plat_process_spawn("", "\"\"", argv, &error));
  EXPECT_NE(error, 0u);
}

std::string helper_beside_tests(const char *name) {
  std::string p = argv_echo_path();
  p.erase(p.find_last_of("/\\") + 1);
  return p + name + plat_exe_suffix();
}

TEST(PlatformProcess, ChildRunsInItsFolderWithCapturedOutputAndExitCode) {
  TestDir dir;
  const std::string gen = helper_beside_tests("fake_generator");
  // The stand-in prints this file and exits with the code of the other, both in its working folder.
  std::string big(100000, 'x');
  big += "\nend";
  ASSERT_TRUE(test_write_file(dir.file("fake_generator_out.txt"), big.data(), big.size()));
  ASSERT_TRUE(test_write_file(dir.file("fake_generator_exit.txt"), "42", 2));
  const char *argv[] = {gen.c_str(), "two words", "quote\"d", "back\\slash\\", "", nullptr};
  PlatChild *child = nullptr;
  unsigned long error = 99;
  ASSERT_TRUE(plat_child_start(argv, dir.path.c_str(), kPlatChildCaptureStdout, &child, &error));
  EXPECT_EQ(error, 0u);
  std::string got;
  char block[700];
  for (long n; (n = plat_child_read(child, block, sizeof block)) > 0;) got.append(block, size_t(n));
  int code = -1;
  plat_child_wait(child, &code);
  EXPECT_EQ(code, 42);
  std::string text;
  for (char c : got)
    if (c != '\r') text += c;
  EXPECT_EQ(text, big);
  std::vector<u8> args = test_read_file(dir.file("fake_generator_args.bin"));
  const std::string expected = std::string("two words\0quote\"d\0back\\slash\\\0\0env:", 35);
  EXPECT_EQ(std::string(args.begin(), args.begin() + long(expected.size())), expected);

  // Without capture the child still runs and is waited for; a missing program does not start.
  ASSERT_TRUE(test_write_file(dir.file("fake_generator_exit.txt"), "0", 1));
  ASSERT_TRUE(plat_child_start(argv, dir.path.c_str(), kPlatChildNoWindow, &child, nullptr));
  EXPECT_EQ(plat_child_read(child, block, sizeof block), -1);
  plat_child_wait(child, &code);
  EXPECT_EQ(code, 0);
  const std::string missing = dir.file("no-such-program");
  const char *bad[] = {missing.c_str(), nullptr};
  error = 0;
  EXPECT_FALSE(plat_child_start(bad, nullptr, 0, &child, &error));
  EXPECT_NE(error, 0u);
  EXPECT_EQ(child, nullptr);
}

TEST(PlatformProcess, FindProgramSearchesPathOnly) {
  TestDir dir;
  const char *old = getenv("PATH");
  const std::string saved = old ? old : "";
  const std::string exe = helper_beside_tests("argv_echo");
  const std::string folder = exe.substr(0, exe.find_last_of("/\\"));
  plat_setenv("PATH", (dir.path + plat_path_list_separator() + folder).c_str());
  char found[4096];
  EXPECT_TRUE(plat_find_program((std::string("argv_echo") + plat_exe_suffix()).c_str(), found, sizeof found));
  std::string f = found;
  for (char &c : f)
    if (c == '\\') c = '/';
  std::string e = exe;
  for (char &c : e)
    if (c == '\\') c = '/';
  EXPECT_EQ(f, e);
  EXPECT_FALSE(plat_find_program("no-such-program-here", found, sizeof found));
  EXPECT_STREQ(found, "");
  EXPECT_FALSE(plat_find_program("a/b", found, sizeof found));  // names with a folder are not searched
  plat_setenv("PATH", saved.c_str());
}

TEST(PlatformProcess, CpuTimeGrowsWithWork) {
  const double start = plat_process_cpu_seconds();
  ASSERT_GE(start, 0.0);
  // Spin until the reading moves (the system counts in ticks of up to ~16 ms), within a bound
  // of wall time so a stuck counter fails rather than hangs.
  const uint64_t freq = plat_perf_frequency(), begin = plat_perf_counter();
  volatile uint64_t sink = 0;
  double now = start;
  while (now <= start && plat_perf_counter() - begin < freq * 10) {
    for (int i = 0; i < 1000000; ++i) sink = sink + uint64_t(i);
    now = plat_process_cpu_seconds();
  }
  EXPECT_GT(now, start);
}

TEST(PlatformProcess, CodePageAndWindowRaise) {
#ifdef _WIN32
  EXPECT_GT(plat_process_code_page(), 0u);
#else
  EXPECT_EQ(plat_process_code_page(), 65001u);
#endif
  // No window, or a handle that names none: nothing happens.
  plat_window_raise(nullptr);
  int not_a_window = 0;
  plat_window_raise(&not_a_window);
}

}  // namespace
