// The folder lock programs take while they change a folder's files.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#ifndef _WIN32
#include <linux/capability.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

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
  char missing[256] = "?";
  EXPECT_EQ(plat_folder_lock_reach(first, missing, sizeof missing), kPlatFolderLockOwn | kPlatFolderLockIdentity);
  EXPECT_STREQ(missing, "");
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

#ifndef _WIN32
// Root reads and opens every folder; without these two capabilities (for this thread, while the
// object lives) it meets a folder's mode as any user does.
struct FolderModesApply {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct saved[2]{};
  bool dropped = false;
  FolderModesApply() {
    if (geteuid() != 0 || syscall(SYS_capget, &header, saved) != 0) return;
    __user_cap_data_struct less[2] = {saved[0], saved[1]};
    less[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    dropped = syscall(SYS_capset, &header, less) == 0;
  }
  ~FolderModesApply() {
    if (dropped) syscall(SYS_capset, &header, saved);
  }
};
#endif

// Where the folder's own lock cannot be had, the lock on its identity still keeps a second holder
// out, and the hold says what it lacks and why.
TEST(PlatformFolderLock, AFolderThatCannotBeLockedItselfIsHeldByItsIdentity) {
  struct Case {
    const char *name;
    std::function<void(const std::string &)> block, unblock;
  };
#ifdef _WIN32
  const Case kCases[] = {
      {"a folder at .lock", [](const std::string &d) { plat_make_directory((d + "/.lock").c_str()); },
       [](const std::string &) {}},
  };
#else
  const Case kCases[] = {
      {"a folder that can be written but not read (mode 333)", [](const std::string &d) { chmod(d.c_str(), 0333); },
       [](const std::string &d) { chmod(d.c_str(), 0755); }},
      {"a folder of mode 000", [](const std::string &d) { chmod(d.c_str(), 0); },
       [](const std::string &d) { chmod(d.c_str(), 0755); }},
  };
#endif
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    TestDir dir;
    const std::string folder = dir.file("held");
    ASSERT_TRUE(plat_make_directory(folder.c_str()));
    c.block(folder);
    {
#ifndef _WIN32
      FolderModesApply modes;
#endif
      PlatFolderLock *first = plat_folder_lock(folder.c_str(), 0);
      ASSERT_NE(first, nullptr);
      char why[256] = "";
      EXPECT_EQ(plat_folder_lock_reach(first, why, sizeof why), kPlatFolderLockIdentity);
      EXPECT_NE(std::string(why).find("cannot be locked ("), std::string::npos) << why;
      bool busy = false;
      EXPECT_EQ(plat_folder_lock(folder.c_str(), 50, &busy), nullptr);
      EXPECT_TRUE(busy);
      plat_folder_unlock(first);
      PlatFolderLock *next = plat_folder_lock(folder.c_str(), 0);
      EXPECT_EQ(plat_folder_lock_reach(next), kPlatFolderLockIdentity);
      plat_folder_unlock(next);
    }
    c.unblock(folder);
  }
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

#ifndef _WIN32
// A holder killed outright (SIGKILL: no handler of its own runs) while its threads run and a copy
// of it made by fork lives on, as a toolkit's message box does, leaves the lock free the moment
// it is reaped: a start right after the kill is not refused. The copy says it runs (its code
// after fork, which comes after the library's own steps in a new copy) before the holder is
// killed; round after round, with the holder's thread busy wherever the kill finds it.
TEST(PlatformFolderLock, AKilledHolderLeavesTheLockAtOnceThoughACopyOfItLivesOn) {
  TestDir dir;
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);  // the copy, once orphaned, is this test's to reap
  for (int round = 0; round < 10; round++) {
    SCOPED_TRACE(round);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
      close(ready[0]);
      PlatFolderLock *held = plat_folder_lock(dir.path.c_str(), 0);
      std::thread busy([] {
        for (;;) std::this_thread::yield();
      });
      pid_t copy = held ? fork() : -1;
      if (copy == 0) {
        copy = getpid();
        const ssize_t ignored = write(ready[1], &copy, sizeof copy);
        (void)ignored;
        pause();
        _exit(0);
      }
      if (copy < 0) {
        const ssize_t ignored = write(ready[1], &copy, sizeof copy);
        (void)ignored;
      }
      busy.join();
    }
    close(ready[1]);
    pid_t copy = -1;
    const ssize_t got = read(ready[0], &copy, sizeof copy);
    close(ready[0]);
    kill(holder, SIGKILL);
    ASSERT_EQ(waitpid(holder, nullptr, 0), holder);
    ASSERT_EQ(got, ssize_t(sizeof copy));
    ASSERT_GT(copy, 0) << "the holder had no lock";
    PlatFolderLock *after = plat_folder_lock(dir.path.c_str(), 0);
    EXPECT_NE(after, nullptr) << "the killed holder's copy still holds the folder";
    plat_folder_unlock(after);
    kill(copy, SIGKILL);
    waitpid(copy, nullptr, 0);
  }
  prctl(PR_SET_CHILD_SUBREAPER, 0);
}
#endif

}  // namespace
