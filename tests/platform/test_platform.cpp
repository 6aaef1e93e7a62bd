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

// Values beyond the ANSI code page (a path in a Russian folder, a sign outside the BMP) come back
// whole, and a changed value comes back changed.
TEST(Platform, EnvironmentValuesComeBackAsUtf8) {
  const char *kName = "DROVANE_PLAT_UTF8";
  const char *kValue = "C:/Juegos \xC3\xB1/\xD0\x98\xD0\xB3\xD1\x80\xD1\x8B \xF0\x9F\x8E\xAE";
  ASSERT_TRUE(plat_setenv(kName, kValue));
  const char *first = plat_getenv(kName);
  ASSERT_NE(first, nullptr);
  EXPECT_STREQ(first, kValue);
  EXPECT_EQ(plat_getenv(kName), first);
  ASSERT_TRUE(plat_setenv(kName, "Talvor\xC3\xA9n"));
  EXPECT_STREQ(plat_getenv(kName), "Talvor\xC3\xA9n");
  ASSERT_TRUE(plat_setenv(kName, ""));
  EXPECT_EQ(plat_getenv(kName), nullptr);
  EXPECT_EQ(plat_getenv(""), nullptr);
  EXPECT_EQ(plat_getenv(nullptr), nullptr);
}

// Windows' wide arguments become the UTF-8 the rest of the program reads: a cp1252 name, one
// outside it, a sign outside the BMP (a surrogate pair in UTF-16) and an empty argument.
TEST(Platform, WideArgumentsBecomeUtf8) {
  const wchar_t *wide[] = {L"drovane.exe", L"Talvor\u00e9n \u00f1.sfc", L"\u0418\u0433\u0440\u044b/\u30b2\u30fc\u30e0",
                           L"\U0001F3AE", L""};
  const char *want[] = {"drovane.exe", "Talvor\xC3\xA9n \xC3\xB1.sfc",
                        "\xD0\x98\xD0\xB3\xD1\x80\xD1\x8B/\xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0", "\xF0\x9F\x8E\xAE", ""};
  const int n = int(sizeof wide / sizeof wide[0]);
  char **argv = plat_utf8_argv(n, wide);
  ASSERT_NE(argv, nullptr);
  for (int i = 0; i < n; i++) EXPECT_STREQ(argv[i], want[i]) << i;
  EXPECT_EQ(argv[n], nullptr);
  free(argv);
  char **none = plat_utf8_argv(0, nullptr);
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(none[0], nullptr);
  free(none);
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

TEST(Platform, Directories) {
  TestDir dir;
  std::string sub = dir.file("sub");
  EXPECT_FALSE(plat_is_directory(sub.c_str()));
  EXPECT_TRUE(plat_make_directory(sub.c_str()));
  EXPECT_TRUE(plat_make_directory(sub.c_str()));  // already there
  EXPECT_TRUE(plat_is_directory(sub.c_str()));

  // A folder that cannot be made because its parent is a regular file.
  std::string target = dir.file("save.srm");
  ASSERT_TRUE(test_write_file(target, "old", 3));
  std::string under_file = target + "/x";
  EXPECT_FALSE(plat_make_directory(under_file.c_str()));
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
