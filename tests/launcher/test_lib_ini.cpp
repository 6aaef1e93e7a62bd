// The launcher library's INI editor beyond its basic table: repeated sections, blank-line
// placement, files it must not touch (unreadable, failing writes) and keys or values that would
// break the file's structure.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "launcher/lib_ini.h"
#include "platform/platform.h"
#include "support/test_files.h"

namespace {

// The string is built from the byte range, not from a C string, so a zero byte or a carriage
// return in the file reaches the comparison unchanged.
std::string raw(const std::string &path) {
  std::vector<u8> bytes = test_read_file(path);
  return std::string(bytes.begin(), bytes.end());
}

// ASSERT_TRUE in a void helper leaves only the helper: a failed write marks the test as failed,
// but the caller goes on with its next line.
void put(const std::string &path, const std::string &text) { ASSERT_TRUE(test_write_file(path, text.data(), text.size())); }

TEST(LauncherIniEdit, PlacesLinesAsPlayersExpect) {
  // A null `before` means that no file exists when the edit starts, and a null `value` is passed
  // on as it is. `after` is the whole file, byte for byte, so a moved blank line fails a case too.
  struct {
    const char *what, *before, *section, *key, *value, *after;
  } const cases[] = {
      {"missing file: two lines, no blank before the header", nullptr, "GamepadMap", "Controls", "A, B",
       "[GamepadMap]\nControls = A, B\n"},
      {"only the first of two same sections", "[a]\nk = 1\n[A]\nk = 2\n", "a", "k", "3", "[a]\nk = 3\n[A]\nk = 2\n"},
      {"new key in the first of two sections", "[a]\nx = 1\n[a]\ny = 2\n", "a", "k", "3",
       "[a]\nx = 1\nk = 3\n[a]\ny = 2\n"},
      {"one blank line before a new section", "[a]\nx = 1", "b", "k", "v", "[a]\nx = 1\n\n[b]\nk = v\n"},
      {"no second blank line", "[a]\nx = 1\n\n", "b", "k", "v", "[a]\nx = 1\n\n[b]\nk = v\n"},
      {"before two blank lines and the next header", "[a]\nx = 1\n\n\n[b]\n", "a", "k", "v",
       "[a]\nx = 1\nk = v\n\n\n[b]\n"},
      {"tabbed comment, any case", "[a]\n\t#\tKEY =old\n", "a", "key", "new", "[a]\nkey = new\n"},
      {"a key only begins another", "[a]\nNameCustom = 1\nName = old\n", "a", "Name", "new",
       "[a]\nNameCustom = 1\nName = new\n"},
      {"blanks before the header", "  \t[a]\nk=1\n", "a", "k", "2", "  \t[a]\nk = 2\n"},
      {"line ends in the value are dropped", "[a]\n", "a", "Name", "Pad\r\n[evil]\nx=1",
       "[a]\nName = Pad[evil]x=1\n"},
      {"absent value is empty", "[a]\nk = 1\n", "a", "k", nullptr, "[a]\nk = \n"},
  };
  TestDir dir;
  for (const auto &k : cases) {
    std::string path = dir.file("edit.ini");
    // All cases share one path. Without the removal, a case with no `before` text would edit what
    // the case before it left behind.
    plat_remove_file(path.c_str());
    if (k.before) put(path, k.before);
    EXPECT_TRUE(launcher_ini_set_value(path.c_str(), k.section, k.key, k.value)) << k.what;
    EXPECT_EQ(raw(path), k.after) << k.what;
    // No temporary file may stay beside the edited one once the call has returned.
    EXPECT_FALSE(plat_file_exists((path + ".tmp").c_str())) << k.what;
  }
}

TEST(LauncherIniEdit, LongLinesAndHeadersAreCut) {
  TestDir dir;
  std::string path = dir.file("long.ini");
  std::string value(2000, 'v');
  std::string section(200, 's');
  ASSERT_TRUE(launcher_ini_set_value(path.c_str(), section.c_str(), "k", value.c_str()));
  std::string text = raw(path);
  // The first line feed ends the header, so its index is the header's length. Taking off the
  // header and both line feeds leaves the key line: 95 + 1 + 767 + 1 = 864 bytes, and 864 - 95 - 2
  // = 767.
  size_t nl = text.find('\n');
  EXPECT_EQ(nl, 95u) << "header of 95 characters";
  EXPECT_EQ(text.size() - nl - 2, 767u) << "key line of 767 characters";
}

TEST(LauncherIniEdit, LeavesFilesItMustNotTouch) {
  TestDir dir;
  // A folder of that name exists but is no readable file: refused, nothing written over it.
  std::string folder = dir.file("folder.ini");
  ASSERT_TRUE(plat_make_directory(folder.c_str()));
  EXPECT_FALSE(launcher_ini_set_value(folder.c_str(), "a", "k", "v"));
  EXPECT_TRUE(plat_is_directory(folder.c_str()));

  // A write that fails midway keeps the old bytes.
  std::string path = dir.file("keep.ini");
  put(path, "[a]\r\nk = 1\r\n");
  // The failure setting belongs to the platform layer, not to this file, so it stays on until the
  // -1 below. The refusals tested further down must come from their arguments and not from it.
  plat_fail_writes_after_for_tests(3);
  EXPECT_FALSE(launcher_ini_set_value(path.c_str(), "a", "k", "2"));
  plat_fail_writes_after_for_tests(-1);
  EXPECT_EQ(raw(path), "[a]\r\nk = 1\r\n");
  EXPECT_FALSE(plat_file_exists((path + ".tmp").c_str()));

  // Keys and sections that would edit or make some other line are refused.
  struct {
    const char *section, *key;
  } const bad[] = {{"a]\n[b", "k"}, {"a", "k\nx"}, {"a", "k=x"}, {"a", ""}, {nullptr, "k"}, {"a", nullptr}};
  for (const auto &b : bad) EXPECT_FALSE(launcher_ini_set_value(path.c_str(), b.section, b.key, "v"));
  EXPECT_EQ(raw(path), "[a]\r\nk = 1\r\n");
  // The parent folders do not exist, and the call fails instead of creating them.
  EXPECT_FALSE(launcher_ini_set_value(dir.file("no/such/dir.ini").c_str(), "a", "k", "v"));
}

TEST(LauncherIniEdit, SetsSeveralLinesInOneRewrite) {
  TestDir dir;
  std::string path = dir.file("binds.ini");
  put(path, "# top\n[Player1]\na = Q\n[player1]\nb = W\n\n[player2]\na = E\n");
  const char *keys[] = {"a", "c"};
  const char *lines[] = {"a       = X", "c       = C"};
  // Both headers match `player1` in any case, and the new lines go to the end of the second one.
  // The `a = Q` in the first section stays, and the blank line before the next header stays behind
  // the new lines. launcher_ini_set_value chooses the first match instead.
  ASSERT_TRUE(launcher_ini_set_lines(path.c_str(), "player1", keys, lines, 2, true));
  EXPECT_EQ(raw(path), "# top\n[Player1]\na = Q\n[player1]\nb = W\na       = X\nc       = C\n\n[player2]\na = E\n");
  // One entry must be one line: an entry with a line feed inside would add a second setting, so
  // the call refuses it.
  const char *bad[] = {"a = 1\nb = 2"};
  EXPECT_FALSE(launcher_ini_set_lines(path.c_str(), "player1", keys, bad, 1, true));
}

TEST(LauncherIniEdit, ReadTellsMissingFromUnreadable) {
  TestDir dir;
  LauncherFileRead status;
  // Starting at 9 shows that a failed read sets the length to 0 itself.
  size_t length = 9;
  EXPECT_EQ(launcher_read_file(dir.file("none").c_str(), &length, &status), nullptr);
  EXPECT_EQ(status, kLauncherFileMissing);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(launcher_read_file(dir.path.c_str(), &length, &status), nullptr);
  EXPECT_EQ(status, kLauncherFileUnreadable);
  // The explicit length 3 is needed because the text has a zero byte in the middle.
  put(dir.file("f"), std::string("a\0b", 3));
  char *data = launcher_read_file(dir.file("f").c_str(), &length, &status);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(status, kLauncherFileRead);
  EXPECT_EQ(length, 3u);
  // Four bytes are compared for a length of 3: the buffer carries a closing zero that the length
  // does not count. The caller owns the buffer and frees it.
  EXPECT_EQ(memcmp(data, "a\0b", 4), 0);
  free(data);
}

}  // namespace
