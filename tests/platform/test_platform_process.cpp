#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/process.h"
#include "support/argv_echo.h"
#include "support/test_files.h"

namespace {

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
