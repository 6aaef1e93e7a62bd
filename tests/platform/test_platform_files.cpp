#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "platform/folder_lock.h"
#include "platform/platform.h"
#include "support/test_files.h"

namespace {

TEST(PlatformFiles, ListsDirectoryEntries) {
  TestDir dir;
  const char *names[] = {"a-1.pcm", "B.TXT", "caf\xc3\xa9.msu"};
  for (const char *n : names) {
    FILE *f = plat_open_write(dir.file(n).c_str(), kPlatWriteTruncate);
    ASSERT_NE(f, nullptr) << n;
    fputs("x", f);
    fclose(f);
  }
  ASSERT_TRUE(plat_make_directory(dir.file("sub").c_str()));
  std::vector<std::string> seen;
  ASSERT_TRUE(plat_list_directory(
      dir.path.c_str(), [](void *ctx, const char *name) { static_cast<std::vector<std::string> *>(ctx)->push_back(name); },
      &seen));
  std::sort(seen.begin(), seen.end());
  std::vector<std::string> want = {"B.TXT", "a-1.pcm", "caf\xc3\xa9.msu", "sub"};
  EXPECT_EQ(seen, want);
  EXPECT_FALSE(plat_list_directory(dir.file("missing").c_str(), [](void *, const char *) {}, nullptr));
}

TEST(PlatformFiles, DirectoryTreesRenamesAndRemoval) {
  TestDir dir;
  const std::string root = dir.file("caf\xc3\xa9");
  EXPECT_EQ(plat_path_exists(root.c_str()), 0);
  EXPECT_EQ(plat_path_exists((root + "/below/it").c_str()), 0);
  ASSERT_TRUE(plat_make_directories((root + "/a/b//c/").c_str()));
  EXPECT_TRUE(plat_is_directory((root + "/a/b/c").c_str()));
  EXPECT_TRUE(plat_make_directories((root + "/a/b").c_str()));
  EXPECT_EQ(plat_path_exists(root.c_str()), 1);
  FILE *f = plat_open_write((root + "/a/b/c/file").c_str(), kPlatWriteTruncate);
  ASSERT_NE(f, nullptr);
  fputs("x", f);
  fclose(f);
  // A file in the way of a directory path fails and says why.
  EXPECT_FALSE(plat_make_directories((root + "/a/b/c/file/sub").c_str()));
  char why[256] = "";
  plat_last_error_text(why, sizeof why);
  EXPECT_STRNE(why, "");

  ASSERT_TRUE(plat_make_directory(dir.file("other").c_str()));
  EXPECT_FALSE(plat_rename_path(root.c_str(), dir.file("other").c_str()));  // the target exists
  ASSERT_TRUE(plat_rename_path(root.c_str(), dir.file("moved").c_str()));
  EXPECT_EQ(plat_path_exists(root.c_str()), 0);
  EXPECT_EQ(plat_path_exists(dir.file("moved/a/b/c/file").c_str()), 1);

  EXPECT_TRUE(plat_remove_tree(dir.file("moved").c_str()));
  EXPECT_EQ(plat_path_exists(dir.file("moved").c_str()), 0);
  EXPECT_TRUE(plat_remove_tree(dir.file("never-there").c_str()));
  f = plat_open_write(dir.file("single").c_str(), kPlatWriteTruncate);
  ASSERT_NE(f, nullptr);
  fclose(f);
  EXPECT_FALSE(plat_remove_file(dir.file("other").c_str()));  // a directory is not a file
  EXPECT_TRUE(plat_remove_file(dir.file("single").c_str()));
  EXPECT_FALSE(plat_remove_file(dir.file("single").c_str()));
}

TEST(PlatformFiles, OpensUtf8PathsAndSeeksIn64Bits) {
  TestDir dir;
  std::string path = dir.file("\xc3\xa9t\xc3\xa9.bin");
  FILE *f = plat_open_write(path.c_str(), kPlatWriteTruncate);
  ASSERT_NE(f, nullptr);
  fputs("0123456789", f);
  fclose(f);
  f = plat_open_read(path.c_str());
  ASSERT_NE(f, nullptr);
  ASSERT_TRUE(plat_seek_file(f, 7));
  EXPECT_EQ(fgetc(f), '7');
  ASSERT_TRUE(plat_seek_file(f, 0x100000004ull));  // past 4 GiB: legal, and reads nothing
  EXPECT_EQ(fgetc(f), EOF);
  clearerr(f);
  ASSERT_TRUE(plat_seek_file(f, 2));
  EXPECT_EQ(fgetc(f), '2');
  fclose(f);
  EXPECT_EQ(plat_open_read(dir.file("none").c_str()), nullptr);
  EXPECT_FALSE(plat_seek_file(nullptr, 0));
}

TEST(PlatformFiles, RemovesFilesByUtf8Path) {
  TestDir dir;
  const std::string path = dir.file("s\xc3\xa4ve \xe6\x97\xa5.srm");
  FILE *f = plat_open_write(path.c_str(), kPlatWriteTruncate);
  ASSERT_NE(f, nullptr);
  fputs("x", f);
  fclose(f);
  ASSERT_TRUE(plat_file_exists(path.c_str()));
  EXPECT_TRUE(plat_remove_file(path.c_str()));
  EXPECT_FALSE(plat_file_exists(path.c_str()));
  EXPECT_FALSE(plat_remove_file(path.c_str()));  // already gone
  // Only files: a directory of that name stays.
  ASSERT_TRUE(plat_make_directory(path.c_str()));
  EXPECT_FALSE(plat_remove_file(path.c_str()));
  EXPECT_TRUE(plat_is_directory(path.c_str()));
  EXPECT_FALSE(plat_remove_file(""));
  EXPECT_FALSE(plat_remove_file(nullptr));
}

// The one way to open a file for reading: a regular file opens with its size; everything else
// is refused with its own reason, and without being opened, so none of it can block a reader.
TEST(PlatformFiles, OpenReadTakesOnlyRegularFilesAndSaysWhy) {
  TestDir dir;
  ASSERT_TRUE(test_write_file(dir.file("data.bin"), "12345", 5));
  ASSERT_TRUE(test_write_file(dir.file("empty"), "", 0));
  ASSERT_TRUE(plat_make_directory(dir.file("folder").c_str()));
  // Longer than MAX_PATH, and than 1,024 bytes.
  const std::string deep = test_deep_folder(dir.path, 1100) + "/rom.sfc";
  ASSERT_TRUE(test_write_file(deep, "abc", 3));
  const struct {
    std::string path;
    PlatReadError why;
    int64_t size;
  } kCases[] = {
      {dir.file("data.bin"), kPlatReadOk, 5},
      {dir.file("empty"), kPlatReadOk, 0},
      {deep, kPlatReadOk, 3},
      {dir.file("missing"), kPlatReadMissing, -1},
      {dir.file("missing/below"), kPlatReadMissing, -1},
      {"", kPlatReadMissing, -1},
      {dir.file("folder"), kPlatReadFolder, -1},
      {dir.path + "/" + std::string(kPlatPathMax, 'n'), kPlatReadTooLong, -1},
#ifdef _WIN32
      {"NUL", kPlatReadDevice, -1},
      {"CON", kPlatReadDevice, -1},
      {dir.file("nul.txt"), kPlatReadDevice, -1},  // a device's name in any folder, with any extension
      {dir.file("Com1"), kPlatReadDevice, -1},
#else
      {dir.file(std::string(300, 'n').c_str()), kPlatReadTooLong, -1},  // one name past the system's limit
      {"/dev/null", kPlatReadDevice, -1},
      {"/dev/zero", kPlatReadDevice, -1},
#endif
  };
  for (const auto &c : kCases) {
    PlatReadError why = kPlatReadFailed;
    int64_t size = 99;
    FILE *f = plat_open_read(c.path.c_str(), &why, &size);
    EXPECT_EQ(f != nullptr, c.why == kPlatReadOk) << c.path.substr(0, 120);
    EXPECT_EQ(why, c.why) << c.path.substr(0, 120) << ": " << plat_read_error_text(why);
    EXPECT_EQ(size, c.size) << c.path.substr(0, 120);
    EXPECT_EQ(plat_can_read(c.path.c_str()), c.why == kPlatReadOk) << c.path.substr(0, 120);
    if (!f) continue;
    char bytes[8] = {};
    EXPECT_EQ(fread(bytes, 1, sizeof bytes, f), size_t(c.size)) << c.path.substr(0, 120);
    fclose(f);
  }
  EXPECT_EQ(plat_open_read(nullptr), nullptr);
  EXPECT_STREQ(plat_read_error_text(kPlatReadPipe), "is a named pipe, not a file");
}

// Every file call takes a path past MAX_PATH (on Windows each needs the long form): folders are
// made, listed and removed, files renamed and removed, a failed write leaves no temporary, a
// file made anew is moved in, and the folder lock is had.
TEST(PlatformFiles, EveryFileCallTakesLongPaths) {
  TestDir dir;
  const std::string deep = test_deep_folder(dir.path, 300);
  const std::string file = deep + "/save.srm", moved = deep + "/moved.srm", made = deep + "/made.srm";
  const struct {
    const char *name;
    std::function<bool()> step;
  } kSteps[] = {
      {"make a folder", [&] { return plat_make_directory((deep + "/one").c_str()) && plat_is_directory((deep + "/one").c_str()); }},
      {"make folders", [&] {
         return plat_make_directories((deep + "/two/three/four").c_str()) &&
                plat_is_directory((deep + "/two/three/four").c_str());
       }},
      {"write a file", [&] { return plat_write_file(file.c_str(), "abc", 3) && test_read_text(file) == "abc"; }},
      {"make a file anew", [&] {
         PlatWriteError why = kPlatWriteOk;
         return plat_write_file(made.c_str(), "new", 3, &why, kPlatWriteKeepExisting) && test_read_text(made) == "new";
       }},
      {"a failed write leaves no temporary", [&] {
         plat_fail_writes_after_for_tests(1);
         const bool written = plat_write_file(file.c_str(), "longer", 6);
         plat_fail_writes_after_for_tests(-1);
         return !written && plat_path_exists((file + ".tmp").c_str()) == 0 && test_read_text(file) == "abc";
       }},
      {"rename", [&] {
         return plat_rename_path(file.c_str(), moved.c_str()) && plat_path_exists(file.c_str()) == 0 &&
                test_read_text(moved) == "abc";
       }},
      {"the same file", [&] { return plat_same_file(moved.c_str(), moved.c_str()) && !plat_same_file(moved.c_str(), made.c_str()); }},
      {"list the folder", [&] {
         std::vector<std::string> names;
         const bool listed = plat_list_directory(
             deep.c_str(), [](void *ctx, const char *n) { static_cast<std::vector<std::string> *>(ctx)->push_back(n); },
             &names);
         std::sort(names.begin(), names.end());
         return listed && names == std::vector<std::string>{"made.srm", "moved.srm", "one", "two"};
       }},
      {"remove a file", [&] { return plat_remove_file(moved.c_str()) && plat_path_exists(moved.c_str()) == 0; }},
      {"remove a tree", [&] { return plat_remove_tree((deep + "/two").c_str()) && plat_path_exists((deep + "/two").c_str()) == 0; }},
      {"the folder lock", [&] {
         PlatFolderLock *lock = plat_folder_lock(deep.c_str(), 0);
         plat_folder_unlock(lock);
         return lock != nullptr;
       }},
  };
  for (const auto &s : kSteps) {
    char why[256] = "";
    const bool done = s.step();
    if (!done) plat_last_error_text(why, sizeof why);
    EXPECT_TRUE(done) << s.name << ": " << why;
  }
}

// The existence and size queries take every path the reader opens, those longer than MAX_PATH
// too (on Windows they need the long form the reader uses).
TEST(PlatformFiles, QueriesTakeLongPaths) {
  TestDir dir;
  const std::string deep = test_deep_folder(dir.path, 300);
  const std::string file = deep + "/rom.sfc";
  ASSERT_TRUE(test_write_file(file, "abc", 3));
  EXPECT_TRUE(plat_file_exists(file.c_str()));
  EXPECT_TRUE(plat_file_exists(deep.c_str()));
  EXPECT_TRUE(plat_is_directory(deep.c_str()));
  EXPECT_FALSE(plat_is_directory(file.c_str()));
  EXPECT_EQ(plat_path_exists(file.c_str()), 1);
  EXPECT_EQ(plat_regular_file_size(file.c_str()), 3);
  EXPECT_FALSE(plat_file_exists((deep + "/missing.sfc").c_str()));
  EXPECT_EQ(plat_path_exists((deep + "/missing.sfc").c_str()), 0);
  EXPECT_EQ(plat_regular_file_size((deep + "/missing.sfc").c_str()), -1);
}

// A named pipe with no writer: opening it the plain way waits for one for ever. In a child with a
// deadline, so a reader that blocks fails here rather than stalling the run.
TEST(PlatformFilesDeathTest, OpenReadRefusesANamedPipeWithoutWaiting) {
  InheritedTestDir dir("DROVANE_TEST_FIFO_DIR");
  const std::string fifo = dir.file("pipe");
  if (!plat_file_exists(fifo.c_str()) && !test_make_fifo(fifo)) GTEST_SKIP() << "no named pipes here";
  EXPECT_EXIT(
      {
        test_arm_deadline(10);
        PlatReadError why = kPlatReadOk;
        FILE *f = plat_open_read(fifo.c_str(), &why);
        fprintf(stderr, "%s\n", plat_read_error_text(why));
        exit(f == nullptr && why == kPlatReadPipe ? 0 : 1);
      },
      testing::ExitedWithCode(0), "is a named pipe, not a file");
}

}  // namespace

namespace {

// What stands at a path, looked at as a read reaches it: a link gives the kind and size of what
// it ends at, the same on every system; one that leads nowhere, or loops, is named as that. The
// link rows run where links can be made.
TEST(PlatformFiles, ALookSeesWhatAPathEndsAt) {
  TestDir dir;
  CwdScope cwd{dir.path};
  ASSERT_TRUE(test_write_file("file.srm", "12345", 5));
  ASSERT_TRUE(plat_make_directory("folder"));
  const struct {
    const char *name;
    bool (*make)();  // null: nothing made
    PlatLookKind kind;
    bool link;
    int64_t size;
  } cases[] = {
      {"nothing", nullptr, kPlatLookNothing, false, -1},
      {"a file", [] { return true; }, kPlatLookFile, false, 5},
      {"a folder", [] { return true; }, kPlatLookFolder, false, -1},
      {"a link to a file", [] { return test_make_link("file.srm", "link-file"); }, kPlatLookFile, true, 5},
      {"a link to a link to a file",
       [] { return test_make_link("file.srm", "hop") && test_make_link("hop", "link-link"); }, kPlatLookFile, true, 5},
      {"a link to a folder", [] { return test_make_link("folder", "link-folder"); }, kPlatLookFolder, true, -1},
      {"a link that leads nowhere", [] { return test_make_link("nowhere/at/all", "link-nowhere"); }, kPlatLookBadLink,
       true, -1},
#ifndef _WIN32
      {"a named pipe", [] { return test_make_fifo("fifo"); }, kPlatLookPipe, false, -1},
      {"a link to a named pipe", [] { return test_make_link("fifo", "link-fifo"); }, kPlatLookPipe, true, -1},
      {"a link loop", [] { return test_make_link("link-loop", "link-loop"); }, kPlatLookBadLink, true, -1},
#endif
  };
  const char *paths[] = {"nothing.srm", "file.srm", "folder", "link-file", "link-link", "link-folder", "link-nowhere",
#ifndef _WIN32
                         "fifo",        "link-fifo", "link-loop",
#endif
  };
  for (size_t i = 0; i < std::size(cases); i++) {
    const auto &c = cases[i];
    SCOPED_TRACE(c.name);
    if (c.make && !c.make()) continue;  // no links here
    const PlatLook look = plat_look(paths[i]);
    EXPECT_EQ(look.kind, c.kind) << plat_look_text(look.kind);
    EXPECT_EQ(look.link, c.link);
    EXPECT_EQ(look.size, c.size);
    EXPECT_EQ(plat_regular_file_size(paths[i]), c.kind == kPlatLookFile ? c.size : -1);
  }
}

// A file's size, which the launcher asks of a typed path every frame, is one look: one that fails
// gives -1 at once, not after the third of a second that the look of a save waits out.
TEST(PlatformFiles, ASizeIsOneLook) {
  TestDir dir;
  const std::string path = dir.file("five.bin");
  ASSERT_TRUE(test_write_file(path, "12345", 5));
  plat_fail_calls_for_tests(kPlatTestLook, path.c_str(), 1, kPlatTestIo);
  EXPECT_EQ(plat_regular_file_size(path.c_str()), -1) << "the failed look is not tried again";
  EXPECT_EQ(plat_regular_file_size(path.c_str()), 5);
  plat_fail_calls_for_tests(kPlatTestLook, path.c_str(), 1, kPlatTestIo);
  const PlatLook look = plat_look(path.c_str());
  plat_fail_calls_for_tests(kPlatTestLook, nullptr, 0, kPlatTestIo);
  EXPECT_EQ(look.kind, kPlatLookFile) << "the look tries again";
  EXPECT_EQ(look.size, 5);
}

// A link at the target whose end is not there yet: the write makes that end and the link stays,
// on every system (where links can be made).
TEST(PlatformFiles, TheWriterMakesTheEndOfALinkThatLeadsNowhereYet) {
  TestDir dir;
  CwdScope cwd{dir.path};
  ASSERT_TRUE(plat_make_directory("synced"));
  if (!test_make_link("synced/save.srm", "save.srm")) GTEST_SKIP() << "no links can be made here";
  EXPECT_EQ(plat_look("save.srm").kind, kPlatLookBadLink);
  PlatWriteError why = kPlatWriteFailed;
  ASSERT_TRUE(plat_write_file("save.srm", "fresh", 5, &why)) << plat_write_error_text(why);
  EXPECT_EQ(test_read_text("synced/save.srm"), "fresh");
  EXPECT_TRUE(std::filesystem::is_symlink("save.srm"));
}

// Whatever stands at a writer's temporary name is dealt with before it writes: a stale file, a
// link (dangling, looping, or to a file elsewhere, which stays as it was) or a named pipe is
// removed with one line, a folder is left standing and another temporary is used. The target
// then holds the new bytes in every case.
TEST(PlatformFiles, TheWriterClearsWhatStandsAtItsTemporaryName) {
  TestDir dir;
  const std::string elsewhere = dir.file("elsewhere.txt");
  ASSERT_TRUE(test_write_file(elsewhere, "keep", 4));
  struct Case {
    const char *name;
    bool (*make)(const std::string &temp, const std::string &elsewhere);
    const char *said;  // what the line says stood there; null: a folder, left standing
  };
  const Case kCases[] = {
      {"a stale file", [](const std::string &t, const std::string &) { return test_write_file(t, "old", 3); },
       "was left by an earlier run; removed it"},
      {"a folder", [](const std::string &t, const std::string &) { return plat_make_directory(t.c_str()); }, nullptr},
#ifndef _WIN32
      {"a named pipe", [](const std::string &t, const std::string &) { return test_make_fifo(t); },
       "was a named pipe, not a file of ours; removed it"},
      {"a dangling link",
       [](const std::string &t, const std::string &) { return test_make_link("nowhere/at/all", t); },
       "was a symbolic link, not a file of ours; removed it"},
      {"a link loop", [](const std::string &t, const std::string &) { return test_make_link(t, t); },
       "was a symbolic link, not a file of ours; removed it"},
      {"a link to a file elsewhere",
       [](const std::string &t, const std::string &e) { return test_make_link(e, t); },
       "was a symbolic link, not a file of ours; removed it"},
#endif
  };
  int round = 0;
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string target = dir.file(("target" + std::to_string(round++)).c_str());
    ASSERT_TRUE(test_write_file(target, "previous", 8));
    const std::string temp = target + ".tmp";
    ASSERT_TRUE(c.make(temp, elsewhere));
    for (int write = 0; write < 2; write++) {
      testing::internal::CaptureStderr();
      PlatWriteError why = kPlatWriteFailed;
      EXPECT_TRUE(plat_write_file(target.c_str(), "fresh", 5, &why)) << plat_write_error_text(why);
      const std::string said = testing::internal::GetCapturedStderr();
      EXPECT_EQ(test_read_text(target), "fresh");
      const std::string expected =
          c.said ? "[files] " + temp + " " + c.said + "\n"
                 : "[files] " + temp + " is a folder; " + target + " is written through another temporary\n";
      // The line comes once while the same thing stands in the way, not at every write.
      EXPECT_EQ(said, write == 0 || c.said ? expected : "") << write;
      if (c.said) break;
    }
    EXPECT_EQ(test_read_text(elsewhere), "keep");
    EXPECT_EQ(plat_is_directory(temp.c_str()), c.said == nullptr);
    if (c.said) {
      EXPECT_EQ(plat_path_exists(temp.c_str()), 0);
    }
  }
  // Nothing of this process's own is left beside the targets.
  std::vector<std::string> names;
  plat_list_directory(
      dir.path.c_str(), [](void *ctx, const char *n) { static_cast<std::vector<std::string> *>(ctx)->push_back(n); },
      &names);
  for (const std::string &n : names) EXPECT_TRUE(n.find(".tmp") == std::string::npos || n == "target1.tmp") << n;
}

#ifndef _WIN32
// A link at the target is the player's own (a save kept in a synced folder): it stays a link, and
// the file its links lead to gets the new bytes, with the temporary beside that file; links that
// lead nowhere change nothing.
TEST(PlatformFiles, TheWriterWritesThroughALinkAtTheTarget) {
  TestDir dir;
  ASSERT_TRUE(plat_make_directory(dir.file("synced").c_str()));
  ASSERT_TRUE(plat_make_directory(dir.file("saves").c_str()));
  const struct {
    const char *name;
    const char *link_to;  // what the link at saves/<name> holds
    const char *file;     // the file that gets the bytes, under the test folder; null: none
    const char *between;  // a second link on the way, made to point at `file`
  } kCases[] = {
      {"absolute", "@synced/absolute.srm", "synced/absolute.srm", nullptr},
      {"relative", "../synced/relative.srm", "synced/relative.srm", nullptr},
      {"a chain", "../synced/hop", "synced/chain.srm", "synced/hop"},
      {"a missing file", "../synced/new.srm", "synced/new.srm", nullptr},
      {"a loop", "loop", nullptr, nullptr},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string link = dir.file((std::string("saves/") + c.name).c_str());
    std::string to = c.link_to;
    if (to[0] == '@') to = dir.file(to.c_str() + 1);
    if (strcmp(c.name, "a loop") == 0) to = link;
    ASSERT_TRUE(test_make_link(to, link));
    if (c.between) {
      ASSERT_TRUE(test_make_link("chain.srm", dir.file(c.between)));
    }
    if (c.file && strcmp(c.name, "a missing file") != 0) {
      ASSERT_TRUE(test_write_file(dir.file(c.file), "old", 3));
    }
    PlatWriteError why = kPlatWriteOk;
    EXPECT_EQ(plat_write_file(link.c_str(), "fresh", 5, &why), c.file != nullptr) << plat_write_error_text(why);
    EXPECT_TRUE(std::filesystem::is_symlink(link)) << "the link was replaced";
    if (c.file) {
      EXPECT_EQ(test_read_text(dir.file(c.file)), "fresh");
      EXPECT_EQ(test_read_text(link), "fresh");
    } else {
      EXPECT_EQ(why, kPlatWriteBadLink);
      EXPECT_STREQ(plat_write_error_text(why), "is a link that leads to no file");
    }
  }
  // No temporary is left beside a link or a file.
  for (const char *folder : {"saves", "synced"}) {
    std::vector<std::string> names;
    plat_list_directory(
        dir.file(folder).c_str(),
        [](void *ctx, const char *n) { static_cast<std::vector<std::string> *>(ctx)->push_back(n); }, &names);
    for (const std::string &n : names) EXPECT_EQ(n.find(".tmp"), std::string::npos) << folder << "/" << n;
  }
}
#endif

// The writer's failures: the target keeps what it held, no temporary is left, and the reason
// comes back in words that can follow a file name.
TEST(PlatformFiles, AFailedWriteKeepsTheTargetAndSaysWhy) {
  TestDir dir;
  const std::string target = dir.file("save.bin");
  ASSERT_TRUE(test_write_file(target, "old", 3));
  PlatWriteError why = kPlatWriteOk;

  plat_fail_writes_after_for_tests(2);  // a disk that fills up during the write
  EXPECT_FALSE(plat_write_file(target.c_str(), "longer", 6, &why));
  plat_fail_writes_after_for_tests(-1);
  EXPECT_EQ(why, kPlatWriteFull);
  EXPECT_STREQ(plat_write_error_text(why), "no space left on the disk");

  plat_fail_syncs_for_tests(true);
  EXPECT_FALSE(plat_write_file(target.c_str(), "synced?", 7, &why));
  plat_fail_syncs_for_tests(false);
  EXPECT_EQ(why, kPlatWriteDevice);
  EXPECT_EQ(test_read_text(target), "old");
  EXPECT_EQ(plat_path_exists((target + ".tmp").c_str()), 0);

  EXPECT_FALSE(plat_write_file(dir.file("missing/file").c_str(), "x", 1, &why));
  EXPECT_EQ(why, kPlatWriteNoFolder);
  ASSERT_TRUE(plat_make_directory(dir.file("folder").c_str()));
  EXPECT_FALSE(plat_write_file(dir.file("folder").c_str(), "x", 1, &why));
  EXPECT_EQ(why, kPlatWriteFolder);
  EXPECT_TRUE(plat_is_directory(dir.file("folder").c_str()));
  // Made anew only: what stands at the target stays.
  EXPECT_FALSE(plat_write_file(target.c_str(), "new", 3, &why, kPlatWriteKeepExisting));
  EXPECT_EQ(why, kPlatWriteExists);
  EXPECT_EQ(test_read_text(target), "old");
  EXPECT_TRUE(plat_write_file(dir.file("made").c_str(), "new", 3, &why, kPlatWriteKeepExisting));
  EXPECT_EQ(test_read_text(dir.file("made")), "new");
  EXPECT_EQ(plat_path_exists((target + ".tmp").c_str()), 0);

  // A folder at every temporary name: the reason is the temporaries', and the line names the
  // folder to remove; the target is no folder and keeps what it held.
  for (int attempt = 0; attempt < kPlatWriteTempNames; attempt++) {
    char name[1024];
    ASSERT_TRUE(plat_write_temp_name(target.c_str(), attempt, name, sizeof name));
    ASSERT_TRUE(plat_make_directory(name));
  }
  testing::internal::CaptureStderr();
  EXPECT_FALSE(plat_write_file(target.c_str(), "blocked", 7, &why));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[files] " + target + ".tmp is a folder; remove it so that " + target + " can be written\n");
  EXPECT_EQ(why, kPlatWriteTempsTaken);
  EXPECT_STREQ(plat_write_error_text(why), "a folder stands at each of its temporary names");
  EXPECT_EQ(test_read_text(target), "old");
  for (int attempt = 0; attempt < kPlatWriteTempNames; attempt++) {
    char name[1024];
    ASSERT_TRUE(plat_write_temp_name(target.c_str(), attempt, name, sizeof name));
    ASSERT_TRUE(plat_remove_tree(name));
  }

  // A temporary of this process's own, for files other programs write as well.
  EXPECT_TRUE(plat_write_file(target.c_str(), "own", 3, &why, kPlatWriteOwnTemp));
  EXPECT_EQ(test_read_text(target), "own");
  // Streamed: begin, write, commit or abort.
  PlatFileWrite w;
  ASSERT_TRUE(plat_write_begin(&w, target.c_str()));
  fputs("streamed", w.file);
  plat_write_abort(&w);
  EXPECT_EQ(test_read_text(target), "own");
  ASSERT_TRUE(plat_write_begin(&w, target.c_str()));
  fputs("streamed", w.file);
  EXPECT_TRUE(plat_write_commit(&w));
  EXPECT_EQ(test_read_text(target), "streamed");
  EXPECT_EQ(plat_path_exists((target + ".tmp").c_str()), 0);
}

// The open for files a setting names: a regular file is emptied or appended to (created when
// missing); a folder or a device is refused with its reason.
TEST(PlatformFiles, OpenWriteTakesOnlyFilesWhereASettingPointsIt) {
  TestDir dir;
  const std::string log = dir.file("trace.log");
  for (PlatWriteMode mode : {kPlatWriteTruncate, kPlatWriteAppend, kPlatWriteAppend}) {
    FILE *f = plat_open_write(log.c_str(), mode);
    ASSERT_NE(f, nullptr);
    fputs("ab", f);
    EXPECT_EQ(plat_close_write(f), kPlatWriteOk);
  }
  EXPECT_EQ(test_read_text(log), "ababab");
  FILE *f = plat_open_write(log.c_str(), kPlatWriteTruncate);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(plat_close_write(f), kPlatWriteOk);
  EXPECT_EQ(test_read_text(log), "");

  ASSERT_TRUE(plat_make_directory(dir.file("folder").c_str()));
  const struct {
    std::string path;
    PlatWriteMode mode;
    PlatWriteError why;
  } kRefused[] = {
      {dir.file("folder"), kPlatWriteTruncate, kPlatWriteFolder},
      {dir.file("folder"), kPlatWriteAppend, kPlatWriteFolder},
      {dir.file("folder"), kPlatWriteFresh, kPlatWriteFolder},
      {dir.file("missing/file"), kPlatWriteTruncate, kPlatWriteNoFolder},
      {"", kPlatWriteTruncate, kPlatWriteNoFolder},
#ifdef _WIN32
      {"NUL", kPlatWriteTruncate, kPlatWriteNotFile},
      {dir.file("con.txt"), kPlatWriteFresh, kPlatWriteNotFile},
#else
      {"/dev/null", kPlatWriteTruncate, kPlatWriteNotFile},
      {"/dev/null", kPlatWriteFresh, kPlatWriteStuck},  // a device is never removed
#endif
  };
  for (const auto &c : kRefused) {
    PlatWriteError why = kPlatWriteOk;
    EXPECT_EQ(plat_open_write(c.path.c_str(), c.mode, &why), nullptr) << c.path;
    EXPECT_EQ(why, c.why) << c.path << ": " << plat_write_error_text(why);
  }
}

// A named pipe with no reader where a file is written: the plain open waits for a reader for
// ever. In a child with a deadline, so an open that blocks fails here rather than stalling.
TEST(PlatformFilesDeathTest, OpenWriteNeverWaitsOnANamedPipe) {
  InheritedTestDir dir("DROVANE_TEST_WRITE_FIFO_DIR");
  const std::string fifo = dir.file("pipe"), temp = dir.file("temp");
  if (!plat_file_exists(fifo.c_str()) && !test_make_fifo(fifo)) GTEST_SKIP() << "no named pipes here";
  if (!plat_file_exists(temp.c_str())) {
    ASSERT_TRUE(test_make_fifo(temp));
  }
  EXPECT_EXIT(
      {
        test_arm_deadline(10);
        PlatWriteError why = kPlatWriteOk;
        const bool refused = plat_open_write(fifo.c_str(), kPlatWriteTruncate, &why) == nullptr &&
                             plat_open_write(fifo.c_str(), kPlatWriteAppend) == nullptr;
        const char *cleared = "";
        FILE *fresh = plat_open_write(temp.c_str(), kPlatWriteFresh, nullptr, &cleared);
        fprintf(stderr, "%s; %s\n", plat_write_error_text(why), cleared);
        exit(refused && why == kPlatWriteNotFile && fresh && plat_close_write(fresh) == kPlatWriteOk ? 0 : 1);
      },
      testing::ExitedWithCode(0), "is not a file; a named pipe");
}

// The one whole-file reader: the bytes with a NUL after them, up to the caller's limit.
TEST(PlatformFiles, ReadFileHoldsToItsLimit) {
  TestDir dir;
  ASSERT_TRUE(test_write_file(dir.file("ten"), "0123456789", 10));
  uint64_t length = 0;
  PlatReadError why = kPlatReadFailed;
  char *text = plat_read_file(dir.file("ten").c_str(), 10, &length, &why);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(length, 10u);
  EXPECT_STREQ(text, "0123456789");
  free(text);
  EXPECT_EQ(plat_read_file(dir.file("ten").c_str(), 9, &length, &why), nullptr);
  EXPECT_EQ(why, kPlatReadTooLarge);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(plat_read_file(dir.file("none").c_str(), 9, nullptr, &why), nullptr);
  EXPECT_EQ(why, kPlatReadMissing);
  std::vector<uint8_t> bytes{1, 2, 3};
  EXPECT_TRUE(plat_read_file_to(dir.file("ten").c_str(), 100, &bytes));
  EXPECT_EQ(bytes.size(), 10u);
  ASSERT_TRUE(test_write_file(dir.file("empty"), "", 0));
  EXPECT_TRUE(plat_read_file_to(dir.file("empty").c_str(), 100, &bytes));
  EXPECT_TRUE(bytes.empty());
  std::string none = "x";
  EXPECT_FALSE(plat_read_file_to(dir.path.c_str(), 100, &none, &why));
  EXPECT_EQ(why, kPlatReadFolder);
  EXPECT_TRUE(none.empty());
}

// An error that may pass (an interrupted call, a moment's lock) is tried again five times before
// a read fails, at the open and at the read alike; one that stays fails the read with its reason.
TEST(PlatformFiles, ReadsRetryAnErrorThatMayPass) {
  TestDir dir;
  const std::string path = dir.file("save");
  ASSERT_TRUE(test_write_file(path, "0123456789", 10));
  const struct {
    int opens, reads;  // failures that may pass, in a row
    bool read;
  } cases[] = {{1, 0, true}, {5, 0, true}, {0, 3, true}, {2, 5, true}, {6, 0, false}, {0, 6, false}};
  auto fail = [&path](int opens, int reads) {
    plat_fail_calls_for_tests(kPlatTestOpen, path.c_str(), opens, kPlatTestIo);
    plat_fail_calls_for_tests(kPlatTestRead, path.c_str(), reads, kPlatTestIo);
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.opens << " opens, " << c.reads << " reads");
    std::vector<uint8_t> whole;
    PlatReadError why = kPlatReadOk;
    fail(c.opens, c.reads);
    EXPECT_EQ(plat_read_file_to(path.c_str(), 100, &whole, &why), c.read);
    EXPECT_EQ(whole.size(), c.read ? 10u : 0u);
    if (!c.read) {
      EXPECT_EQ(why, kPlatReadFailed);
    }
    char first[4] = {};
    uint64_t got = 99;
    int64_t size = -1;
    fail(c.opens, c.reads);
    EXPECT_EQ(plat_read_bytes(path.c_str(), first, sizeof first, &got, &size, &why), c.read);
    if (c.read) {
      EXPECT_EQ(got, 4u);
      EXPECT_EQ(size, 10);
      EXPECT_EQ(std::string(first, 4), "0123");
    }
  }
  fail(0, 0);
  uint64_t got = 0;
  char all[16];
  EXPECT_TRUE(plat_read_bytes(path.c_str(), all, sizeof all, &got));
  EXPECT_EQ(got, 10u) << "a file shorter than the buffer gives what it holds";
  PlatReadError why = kPlatReadOk;
  EXPECT_FALSE(plat_read_bytes(dir.file("none").c_str(), all, sizeof all, &got, nullptr, &why));
  EXPECT_EQ(why, kPlatReadMissing);
}

// Which errors are waited out: a disk's hiccup (an I/O error) is, a denial only on a disk shared
// over a network; on the frame loop none is, the call failing at once and saying that its error
// may pass; and inside one operation, a disk that did not answer a whole wait is not waited on
// again by its other calls.
TEST(PlatformFiles, WhichErrorsAreWaitedOutAndWhere) {
  TestDir dir;
  const std::string a = dir.file("a"), b = dir.file("b");
  ASSERT_TRUE(test_write_file(a, "a", 1));
  ASSERT_TRUE(test_write_file(b, "b", 1));
  const struct {
    const char *name;
    PlatTestError error;
    int shared;  // as plat_disk_shared_for_tests takes it
    bool waits, read, passing;
  } cases[] = {
      {"an I/O error", kPlatTestIo, -1, true, true, false},
      {"a stale handle", kPlatTestStale, -1, true, true, false},
      {"a denial on a local disk", kPlatTestDenied, 0, true, false, false},
      {"a denial on the disk the tests run on", kPlatTestDenied, -1, true, false, false},
      {"a denial on a shared disk", kPlatTestDenied, 1, true, true, false},
      {"an I/O error on the frame loop", kPlatTestIo, -1, false, false, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    plat_disk_shared_for_tests(c.shared);
    plat_retry_waits(c.waits);
    plat_passing_failure_take();
    for (const PlatTestCall call : {kPlatTestLook, kPlatTestOpen, kPlatTestRead}) {
      SCOPED_TRACE(call);
      plat_fail_calls_for_tests(call, a.c_str(), 1, c.error);
      std::string bytes;
      if (call == kPlatTestLook) {
        EXPECT_EQ(plat_look(a.c_str()).kind, c.read ? kPlatLookFile : kPlatLookUnknown);
      } else {
        EXPECT_EQ(plat_read_file_to(a.c_str(), 10, &bytes), c.read);
      }
      EXPECT_EQ(plat_passing_failure_take(), c.passing);
      plat_fail_calls_for_tests(call, nullptr, 0, c.error);
    }
  }
  plat_disk_shared_for_tests(-1);
  plat_retry_waits(true);
  {
    PlatWaitOnce operation;
    plat_fail_calls_for_tests(kPlatTestOpen, a.c_str(), 1000, kPlatTestIo);
    EXPECT_FALSE(plat_can_read(a.c_str())) << "a whole wait in vain";
    EXPECT_TRUE(plat_passing_failure_take());
    plat_fail_calls_for_tests(kPlatTestOpen, b.c_str(), 1, kPlatTestIo);
    EXPECT_FALSE(plat_can_read(b.c_str())) << "not waited on again in the same operation";
  }
  plat_fail_calls_for_tests(kPlatTestOpen, b.c_str(), 1, kPlatTestIo);
  EXPECT_TRUE(plat_can_read(b.c_str())) << "the next operation waits again";
  plat_fail_calls_for_tests(kPlatTestOpen, nullptr, 0, kPlatTestIo);
  plat_retry_reset_for_tests();
}

#ifdef _WIN32
// Another program holding the file shared away for a moment: the read waits it out.
TEST(PlatformFiles, AReadWaitsOutAMomentsSharingViolation) {
  TestDir dir;
  const std::string path = dir.file("held");
  ASSERT_TRUE(test_write_file(path, "held", 4));
  const std::wstring wide = std::filesystem::path(path).wstring();
  HANDLE held = CreateFileW(wide.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  std::thread release([held] {
    Sleep(40);
    CloseHandle(held);
  });
  std::vector<uint8_t> bytes;
  PlatReadError why = kPlatReadOk;
  EXPECT_TRUE(plat_read_file_to(path.c_str(), 100, &bytes, &why)) << plat_read_error_text(why);
  release.join();
  EXPECT_EQ(bytes.size(), 4u);
}
#endif

// A link that leads nowhere is an entry all the same, though no file stands behind it.
TEST(PlatformFiles, AnEntryIsThereEvenWhenItsLinkLeadsNowhere) {
  TestDir dir;
  const std::string file = dir.file("file");
  ASSERT_TRUE(test_write_file(file, "x", 1));
  EXPECT_EQ(plat_entry_exists(file.c_str()), 1);
  EXPECT_EQ(plat_entry_exists(dir.path.c_str()), 1);
  EXPECT_EQ(plat_entry_exists(dir.file("none").c_str()), 0);
  EXPECT_EQ(plat_entry_exists(dir.file("none/deeper").c_str()), 0);
#ifndef _WIN32
  const std::string dangling = dir.file("dangling");
  ASSERT_TRUE(test_make_link("nowhere/at/all", dangling));
  EXPECT_EQ(plat_path_exists(dangling.c_str()), 0);
  EXPECT_EQ(plat_entry_exists(dangling.c_str()), 1);
#endif
}

// One search serves every "move it aside" of the program: the first free name, past anything
// standing at a name (a link that leads nowhere included), and the link moves as the link.
TEST(PlatformFiles, AMoveAsideTakesTheFirstFreeName) {
  TestDir dir;
  char to[4096];
  const std::string stem = dir.file("kept");
  ASSERT_TRUE(test_write_file(dir.file("a"), "a", 1));
  ASSERT_EQ(plat_move_to_free_name(dir.file("a").c_str(), stem.c_str(), ".srm", 9, to, sizeof to), 1);
  EXPECT_EQ(std::string(to), stem + ".srm");
  ASSERT_TRUE(test_write_file(dir.file("b"), "b", 1));
  ASSERT_TRUE(plat_make_directory((stem + "-2.srm").c_str()));
#ifndef _WIN32
  ASSERT_TRUE(test_make_link("nowhere/at/all", stem + "-3.srm"));
  const std::string fourth = stem + "-4.srm";
#else
  const std::string fourth = stem + "-3.srm";
#endif
  ASSERT_EQ(plat_move_to_free_name(dir.file("b").c_str(), stem.c_str(), ".srm", 9, to, sizeof to), 1);
  EXPECT_EQ(std::string(to), fourth);
  EXPECT_EQ(plat_entry_exists(dir.file("b").c_str()), 0);
  EXPECT_EQ(plat_entry_exists(stem.c_str()), 0);
  // Every name taken, or a name that does not fit: nothing moves.
  ASSERT_TRUE(test_write_file(dir.file("c"), "c", 1));
  EXPECT_EQ(plat_move_to_free_name(dir.file("c").c_str(), stem.c_str(), ".srm", 2, to, sizeof to), -1);
  EXPECT_STREQ(to, "");
  EXPECT_EQ(plat_move_to_free_name(dir.file("c").c_str(), stem.c_str(), ".srm", 9, to, 4), -1);
  EXPECT_EQ(plat_entry_exists(dir.file("c").c_str()), 1);
  // A move that fails for its own reason names the name it tried.
  EXPECT_EQ(plat_move_to_free_name(dir.file("missing").c_str(), stem.c_str(), ".srm", 9, to, sizeof to), 0);
  EXPECT_NE(std::string(to).find("kept-"), std::string::npos);
#ifndef _WIN32
  // A folder that is a link moves as the link; what it leads to stays where it is.
  ASSERT_TRUE(plat_make_directory(dir.file("real").c_str()));
  ASSERT_TRUE(test_make_link(dir.file("real"), dir.file("linked")));
  ASSERT_EQ(plat_move_to_free_name(dir.file("linked").c_str(), dir.file("aside").c_str(), "", 9, to, sizeof to), 1);
  EXPECT_TRUE(plat_is_directory(dir.file("real").c_str()));
  EXPECT_EQ(std::filesystem::read_symlink(to).string(), dir.file("real"));
#endif
}

}  // namespace
