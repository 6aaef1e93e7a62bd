#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/test_files.h"

namespace {

TEST(PlatformFiles, ListsDirectoryEntries) {
  TestDir dir;
  const char *names[] = {"a-1.pcm", "B.TXT", "caf\xc3\xa9.msu"};
  for (const char *n : names) {
    FILE *f = static_cast<FILE *>(plat_open_file(dir.file(n).c_str(), "wb"));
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
  FILE *f = static_cast<FILE *>(plat_open_file((root + "/a/b/c/file").c_str(), "wb"));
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
  f = static_cast<FILE *>(plat_open_file(dir.file("single").c_str(), "wb"));
  ASSERT_NE(f, nullptr);
  fclose(f);
  EXPECT_FALSE(plat_remove_file(dir.file("other").c_str()));  // a directory is not a file
  EXPECT_TRUE(plat_remove_file(dir.file("single").c_str()));
  EXPECT_FALSE(plat_remove_file(dir.file("single").c_str()));
}

TEST(PlatformFiles, OpensUtf8PathsAndSeeksIn64Bits) {
  TestDir dir;
  std::string path = dir.file("\xc3\xa9t\xc3\xa9.bin");
  FILE *f = static_cast<FILE *>(plat_open_file(path.c_str(), "wb"));
  ASSERT_NE(f, nullptr);
  fputs("0123456789", f);
  fclose(f);
  f = static_cast<FILE *>(plat_open_file(path.c_str(), "rb"));
  ASSERT_NE(f, nullptr);
  ASSERT_TRUE(plat_seek_file(f, 7));
  EXPECT_EQ(fgetc(f), '7');
  ASSERT_TRUE(plat_seek_file(f, 0x100000004ull));  // past 4 GiB: legal, and reads nothing
  EXPECT_EQ(fgetc(f), EOF);
  clearerr(f);
  ASSERT_TRUE(plat_seek_file(f, 2));
  EXPECT_EQ(fgetc(f), '2');
  fclose(f);
  EXPECT_EQ(plat_open_file(dir.file("none").c_str(), "rb"), nullptr);
  EXPECT_FALSE(plat_seek_file(nullptr, 0));
}

TEST(PlatformFiles, RemovesFilesByUtf8Path) {
  TestDir dir;
  const std::string path = dir.file("s\xc3\xa4ve \xe6\x97\xa5.srm");
  FILE *f = plat_fopen(path.c_str(), "wb");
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
