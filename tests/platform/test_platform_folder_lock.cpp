// The folder lock programs take while they change a folder's files.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "platform/folder_lock.h"
#include "platform/platform.h"
#include "support/test_files.h"

namespace {

// One holder at a time: a second taker waits out its time and gets nothing, and has the lock once
// the first lets go. Holders in one process exclude each other as holders in two do.
TEST(PlatformFolderLock, OneHolderAtATime) {
  TestDir dir;
  PlatFolderLock *first = plat_folder_lock(dir.path.c_str(), 0);
  ASSERT_NE(first, nullptr);
  const auto start = std::chrono::steady_clock::now();
  bool busy = false;
  EXPECT_EQ(plat_folder_lock(dir.path.c_str(), 100, &busy), nullptr);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
  EXPECT_TRUE(busy) << "another holder's lock reads as busy";
  char why[256] = "";
  plat_last_error_text(why, sizeof why);
  EXPECT_STRNE(why, "");
  plat_folder_unlock(first);
  PlatFolderLock *second = plat_folder_lock(dir.path.c_str(), 0);
  EXPECT_NE(second, nullptr);
  plat_folder_unlock(second);
  plat_folder_unlock(nullptr);
  // A folder that is not there fails for its own reason, not as one held by another.
  EXPECT_EQ(plat_folder_lock(dir.file("missing").c_str(), 0, &busy), nullptr);
  EXPECT_FALSE(busy);
  EXPECT_EQ(plat_folder_lock(nullptr, 0), nullptr);
}

// A holder that ends without letting go (killed, crashed) leaves the lock free for the next.
TEST(PlatformFolderLockDeathTest, TheSystemLetsGoWhenTheHolderEnds) {
  InheritedTestDir dir("DROVANE_TEST_FOLDER_LOCK_DIR");
  EXPECT_EXIT(
      {
        PlatFolderLock *held = plat_folder_lock(dir.path.c_str(), 0);
        fprintf(stderr, "held: %d\n", held != nullptr);
        std::_Exit(held ? 0 : 1);
      },
      testing::ExitedWithCode(0), "held: 1");
  PlatFolderLock *after = plat_folder_lock(dir.path.c_str(), 0);
  EXPECT_NE(after, nullptr);
  plat_folder_unlock(after);
}

}  // namespace
