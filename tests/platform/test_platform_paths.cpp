/*
 * Checks the platform layer's path resolution, working directory changes, file sizes, thread ids,
 * UTC conversion and system facts against values worked out in the tests. Two helpers turn the
 * buffer-filling calls into strings, so a resolved path can be compared with one built from the
 * current directory. The working directory belongs to the whole process, so the tests that change
 * it save it first and go back before they end.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <ctime>
#include <string>
#include <thread>

#include "platform/crash.h"
#include "platform/platform.h"
#include "support/test_files.h"

namespace {

// Uses EXPECT because gtest's ASSERT macros return without a value and do not compile in a
// function that returns a string.
std::string cwd() {
  char buf[4096];
  EXPECT_TRUE(plat_current_directory(buf, sizeof buf));
  return buf;
}

std::string full(const char *path) {
  char buf[4096];
  EXPECT_TRUE(plat_full_path(path, buf, sizeof buf)) << path;
  return buf;
}

TEST(PlatformPaths, FullPathsAreAbsoluteAndClean) {
#ifdef _WIN32
  std::string here = cwd();
  EXPECT_EQ(full("a/b/../c"), here + "\\a\\c");
  EXPECT_EQ(full("C:\\x\\.\\y\\\\z"), "C:\\x\\y\\z");
#else
  std::string here = cwd();
  EXPECT_EQ(full("a/b/../c"), here + "/a/c");
  EXPECT_EQ(full("/x/./y//z"), "/x/y/z");
  // Going up from the root stays at the root, so /x/../../y also loses its surplus step and gives
  // /y.
  EXPECT_EQ(full("/.."), "/");
  EXPECT_EQ(full("/x/../../y"), "/y");
  // A closing separator in the input is kept.
  EXPECT_EQ(full("dir/"), here + "/dir/");
  EXPECT_EQ(full("."), here);
#endif
  char tiny[4];
  EXPECT_FALSE(plat_full_path("abcdef", tiny, sizeof tiny));
  EXPECT_FALSE(plat_full_path("", tiny, sizeof tiny));
}

TEST(PlatformPaths, WorkingDirectoryAndFileSize) {
  TestDir dir;
  std::string before = cwd();
  ASSERT_TRUE(plat_change_directory(dir.path.c_str()));
  // Both sides are resolved after the move, so they match only if dir.path is absolute.
  EXPECT_EQ(full("."), full(dir.path.c_str()));
  ASSERT_TRUE(test_write_file("five.bin", "12345", 5));
  EXPECT_EQ(plat_regular_file_size("five.bin"), 5);
  EXPECT_EQ(plat_regular_file_size("missing.bin"), -1);
  EXPECT_EQ(plat_regular_file_size("."), -1);  // a directory has no file size
  ASSERT_TRUE(plat_change_directory(before.c_str()));
  EXPECT_FALSE(plat_change_directory((dir.path + "/missing").c_str()));
  EXPECT_EQ(cwd(), before);
}

// Windows keeps the working folder in MAX_PATH characters, its closing separator included: a
// longer one is refused as the system refuses it and the working folder stays where it was.
// Elsewhere such a folder is an ordinary one.
TEST(PlatformPaths, AWorkingDirectoryPastMaxPathIsRefused) {
  TestDir dir;
  const std::string before = cwd();
  const size_t base = full(dir.path.c_str()).size();
  ASSERT_LT(base + 2, size_t(200)) << "the scratch folder's path leaves no room for the case";
  const struct {
    size_t length;  // of the whole path
    bool windows_takes_it;
  } cases[] = {{257, true}, {258, false}, {300, false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.length);
    std::string deep = dir.path;
    size_t length = base;
    while (length < c.length) {
      const size_t remaining = c.length - length;
      size_t part = std::min<size_t>(60, remaining - 1);
      // With 62 characters remaining, a 60-character name and its separator would leave 1, enough
      // for another separator but no name. Taking 59 leaves 2: a separator and one character.
      if (remaining - part - 1 == 1) --part;  // a last name of no characters cannot be made
      deep += "/" + std::string(part, char('a' + length % 26));
      length += part + 1;
    }
    // The cases differ by a single character at the limit, so the built length is proved before it
    // is used.
    ASSERT_EQ(full(deep.c_str()).size(), c.length);
    ASSERT_TRUE(plat_make_directories(deep.c_str()));
#ifdef _WIN32
    const bool taken = c.windows_takes_it;
#else
    const bool taken = true;
#endif
    // Cleared so that the ENAMETOOLONG below can come only from this round.
    errno = 0;
    EXPECT_EQ(plat_change_directory(deep.c_str()), taken);
    if (taken) {
      EXPECT_EQ(cwd(), full(deep.c_str()));
      ASSERT_TRUE(plat_change_directory(before.c_str()));
    } else {
      EXPECT_EQ(errno, ENAMETOOLONG);
      EXPECT_EQ(cwd(), before);
    }
  }
}

TEST(PlatformPaths, ThreadIdsAndUtcTime) {
  uint64_t mine = plat_thread_id();
  std::atomic<uint64_t> other{0};
  // The calling thread is still alive while the second one runs, so the system cannot give both
  // the same id.
  std::thread([&] { other = plat_thread_id(); }).join();
  EXPECT_NE(mine, 0u);
  EXPECT_NE(other.load(), 0u);
  EXPECT_NE(mine, other.load());
  struct tm tm{};
  // 1970 has 365 days, so this is 1971-01-01 01:00: year 71 counted from 1900, day 0 of the year.
  ASSERT_TRUE(plat_utc_time(86400LL * 365 + 3600, &tm));
  EXPECT_EQ(tm.tm_year, 71);
  EXPECT_EQ(tm.tm_yday, 0);
  EXPECT_EQ(tm.tm_hour, 1);
  // Leap days, centuries and the far side of 2038.
  const struct {
    long long seconds;
    // Fields count as in struct tm: months and days of the year from 0, weekdays from Sunday. 29
    // February is month 1 and day 31 + 28 = 59.
    int year, mon, mday, hour, min, sec, wday, yday;
  } cases[] = {
      {0, 70, 0, 1, 0, 0, 0, 4, 0},
      {951782400, 100, 1, 29, 0, 0, 0, 2, 59},        // 2000-02-29
      {1709251199, 124, 1, 29, 23, 59, 59, 4, 59},    // 2024-02-29 23:59:59
      {1735689599, 124, 11, 31, 23, 59, 59, 2, 365},  // 2024-12-31 23:59:59
      {4107542400, 200, 2, 1, 0, 0, 0, 1, 59},        // 2100-03-01, not a leap year
  };
  for (const auto &c : cases) {
    ASSERT_TRUE(plat_utc_time(c.seconds, &tm)) << c.seconds;
    EXPECT_EQ(tm.tm_year, c.year) << c.seconds;
    EXPECT_EQ(tm.tm_mon, c.mon) << c.seconds;
    EXPECT_EQ(tm.tm_mday, c.mday) << c.seconds;
    EXPECT_EQ(tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec, c.hour * 3600 + c.min * 60 + c.sec) << c.seconds;
    EXPECT_EQ(tm.tm_wday, c.wday) << c.seconds;
    EXPECT_EQ(tm.tm_yday, c.yday) << c.seconds;
  }
}

TEST(PlatformCrash, SystemFacts) {
  PlatOsInfo os;
  plat_os_info(&os);
  EXPECT_GT(os.cpus, 0u);
  EXPECT_GT(os.ram_total_mb, 0u);
  EXPECT_LE(os.ram_avail_mb, os.ram_total_mb);
  PlatModule mods[64];
  int n = plat_list_modules(mods, 64);
  ASSERT_GT(n, 0);
  // The first module listed must be the test program itself, so renaming that binary breaks this
  // check.
  EXPECT_NE(std::string(mods[0].path).find("test_base"), std::string::npos);
  PlatSymbol sym;
  plat_symbolize(0, &sym);
  EXPECT_STREQ(sym.name, "");
  EXPECT_EQ(sym.has_line, 0);
}

}  // namespace
