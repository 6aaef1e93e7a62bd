#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/platform.h"
#include "support/test_files.h"

namespace {

TEST(Platform, ClockAdvancesAndSleepWaits) {
  ASSERT_GT(plat_perf_frequency(), 0u);
  u64 a = plat_perf_counter();
  plat_sleep_ms(20);
  u64 b = plat_perf_counter();
  ASSERT_GT(b, a);
  double ms = double(b - a) * 1000.0 / double(plat_perf_frequency());
  EXPECT_GE(ms, 15.0);
}

TEST(Platform, EnvironmentSetAndRemove) {
  ASSERT_TRUE(plat_setenv("DROVANE_PLAT_TEST", "x y"));
  ASSERT_NE(getenv("DROVANE_PLAT_TEST"), nullptr);
  EXPECT_STREQ(getenv("DROVANE_PLAT_TEST"), "x y");
  ASSERT_TRUE(plat_setenv("DROVANE_PLAT_TEST", ""));
  EXPECT_EQ(getenv("DROVANE_PLAT_TEST"), nullptr);
  EXPECT_FALSE(plat_setenv("", "v"));
}

TEST(Platform, StdoutCanBeSentToStderrAndBack) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  printf("before\n");
  const int handle = plat_stdout_to_stderr();
  ASSERT_GE(handle, 0);
  printf("moved\n");
  EXPECT_TRUE(plat_stdout_restore(handle));
  printf("after\n");
  fflush(stdout);
  const std::string err = testing::internal::GetCapturedStderr();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "before\nafter\n");
  EXPECT_EQ(err, "moved\n");
  EXPECT_FALSE(plat_stdout_restore(-1));
}

TEST(Platform, ReplaceFileAndDirectories) {
  TestDir dir;
  std::string sub = dir.file("sub");
  EXPECT_FALSE(plat_is_directory(sub.c_str()));
  EXPECT_TRUE(plat_make_directory(sub.c_str()));
  EXPECT_TRUE(plat_make_directory(sub.c_str()));  // already there
  EXPECT_TRUE(plat_is_directory(sub.c_str()));

  std::string target = dir.file("save.srm"), tmp = dir.file("save.srm.tmp");
  ASSERT_TRUE(test_write_file(target, "old", 3));
  ASSERT_TRUE(test_write_file(tmp, "newer", 5));
  ASSERT_TRUE(plat_replace_file(tmp.c_str(), target.c_str()));
  EXPECT_FALSE(plat_file_exists(tmp.c_str()));
  auto bytes = test_read_file(target);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "newer");
  EXPECT_FALSE(plat_replace_file(tmp.c_str(), target.c_str()));  // source gone
  bytes = test_read_file(target);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "newer");

  // A file that cannot be made because its parent is a regular file.
  std::string under_file = target + "/x";
  EXPECT_FALSE(plat_make_directory(under_file.c_str()));

  FILE *f = fopen(dir.file("sync.bin").c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fputs("data", f);
  EXPECT_TRUE(plat_sync_file(f));
  fclose(f);
}

// The move waits for the moved file's data: on a device whose syncs fail, nothing moves and the
// target keeps what it held.
TEST(Platform, ReplaceFileSyncsTheFileBeforeTheMove) {
  TestDir dir;
  const std::string target = dir.file("manifest.json"), tmp = dir.file("manifest.json.tmp");
  ASSERT_TRUE(test_write_file(target, "old", 3));
  ASSERT_TRUE(test_write_file(tmp, "newer", 5));
  plat_fail_syncs_for_tests(true);
  EXPECT_FALSE(plat_replace_file(tmp.c_str(), target.c_str()));
  plat_fail_syncs_for_tests(false);
  EXPECT_EQ(test_read_file(target), (std::vector<u8>{'o', 'l', 'd'}));
  EXPECT_TRUE(plat_file_exists(tmp.c_str()));
  EXPECT_TRUE(plat_replace_file(tmp.c_str(), target.c_str()));
  EXPECT_EQ(test_read_file(target).size(), 5u);
}

TEST(Platform, ExecutablePath) {
  char path[4096];
  ASSERT_TRUE(plat_executable_path(path, sizeof path));
  EXPECT_NE(std::string(path).find("test_base"), std::string::npos);
  EXPECT_TRUE(plat_file_exists(path));
  char tiny[4];
  EXPECT_FALSE(plat_executable_path(tiny, sizeof tiny));
}

}  // namespace
