/*
 * Pins down the host's text helpers by feeding them small inputs, edge cases included, and
 * checking the results. The line, key, token and word parsers work on writable, zero-terminated
 * buffers: they cut the text in place and hand back pointers into it, so inputs here are char
 * arrays or copies, not literals. A cursor carries the position from one call to the next. The
 * remaining tests cover comparison, path joining, the growing byte buffer and whole-file reads,
 * where the caller frees what it is given.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/text.h"
#include "support/test_files.h"

namespace {

std::vector<std::string> all_lines(const char *text) {
  std::string copy = text;
  // The range leaves out the string's terminator, so the zero pushed next is what ends the parse
  // inside the buffer.
  std::vector<char> buf(copy.begin(), copy.end());
  buf.push_back(0);
  std::vector<std::string> out;
  char *cursor = buf.data();
  while (char *line = text_next_line(&cursor)) out.push_back(line);
  return out;
}

TEST(TextLines, CommentsBlanksAndLineEnds) {
  EXPECT_EQ(all_lines("a\nb"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(all_lines(""), (std::vector<std::string>{""}));
  EXPECT_EQ(all_lines("x\n"), (std::vector<std::string>{"x", ""}));
  // The comment's text goes but its line still counts: one empty line for it, and another for the
  // nothing after the newline.
  EXPECT_EQ(all_lines("\t# comment\r\n"), (std::vector<std::string>{"", ""}));
  EXPECT_EQ(all_lines("  key = value  # note\r\nnext\r"), (std::vector<std::string>{"key = value", "next"}));
  // Only blanks and carriage returns are trimmed at the end; other control bytes stay.
  EXPECT_EQ(all_lines("v\x01 \t\r"), (std::vector<std::string>{"v\x01"}));
  // A "#" inside quotes still starts a comment.
  EXPECT_EQ(all_lines("name = \"a#b\""), (std::vector<std::string>{"name = \"a"}));
}

TEST(TextLines, KeyValueSplit) {
  char line[] = "key \t= \t value";
  char *value = text_split_key_value(line);
  ASSERT_NE(value, nullptr);
  EXPECT_STREQ(line, "key");
  EXPECT_STREQ(value, "value");

  // An empty key is not a failure here; a caller that needs a name has to check for it.
  char bare[] = "=v";
  value = text_split_key_value(bare);
  EXPECT_STREQ(bare, "");
  EXPECT_STREQ(value, "v");

  // Null means no equals sign, and the line is left uncut, so it can still be quoted in a message.
  char none[] = "no equals here";
  EXPECT_EQ(text_split_key_value(none), nullptr);
  EXPECT_STREQ(none, "no equals here");

  // Only the first equals sign splits; later ones belong to the value.
  char two[] = "a = b = c";
  EXPECT_STREQ(text_split_key_value(two), "b = c");
}

TEST(TextTokens, SplitAtSeparators) {
  // Four commas make five tokens. Blanks before a token are skipped but those after it stay, hence
  // "F2 ".
  char list[] = " F1, ,F2 ,,";
  char *cursor = list;
  std::vector<std::string> tokens;
  while (char *t = text_split_at(&cursor, ',')) tokens.push_back(t);
  EXPECT_EQ(tokens, (std::vector<std::string>{"F1", "", "F2 ", "", ""}));
  // The null cursor is what tells the end of the list from a last empty token.
  EXPECT_EQ(cursor, nullptr);
  EXPECT_EQ(text_split_at(&cursor, ','), nullptr);

  char size[] = "640x480";
  cursor = size;
  EXPECT_STREQ(text_split_at(&cursor, 'x'), "640");
  EXPECT_STREQ(text_split_at(&cursor, 'x'), "480");
  EXPECT_EQ(text_split_at(&cursor, 'x'), nullptr);
}

TEST(TextTokens, WordsAndQuotedStrings) {
  char text[] = "  \"my file.ini\"   next\tlast";
  char *cursor = text;
  EXPECT_STREQ(text_next_word(&cursor), "my file.ini");
  // The blanks after a word are consumed too, so the cursor can serve directly as the rest of the
  // line.
  EXPECT_STREQ(cursor, "next\tlast");
  EXPECT_STREQ(text_next_word(&cursor), "next");
  EXPECT_STREQ(text_next_word(&cursor), "last");
  // Running out gives an empty string, not null as text_split_at does, so a loop must test the
  // first character.
  EXPECT_STREQ(text_next_word(&cursor), "");
  EXPECT_STREQ(text_next_word(&cursor), "");

  char open[] = "\"unclosed name";
  cursor = open;
  EXPECT_STREQ(text_next_word(&cursor), "unclosed name");
  char *null_cursor = nullptr;
  EXPECT_STREQ(text_next_word(&null_cursor), "");
}

TEST(TextBool, AcceptedWordsAndBothConventions) {
  struct Case {
    const char *text;
    int value;  // -1 invalid
  } cases[] = {
      {"0", 0},    {"off", 0},  {"OFF", 0},  {"No", 0},   {"false", 0}, {"FaLsE", 0}, {"1", 1},
      {"on", 1},   {"ON", 1},   {"yes", 1},  {"True", 1}, {"2", -1},    {"", -1},     {"of", -1},
      {"onn", -1}, {"yess", -1}, {"tru", -1}, {"o", -1},  {"00", -1},   {"01", -1},   {"n", -1},
      {" 1", -1},  {"1 ", -1},  {"\xC3\xBF", -1},
  };
  for (const Case &c : cases) {
    // 7 is neither answer, so it shows that a refused word leaves the caller's default untouched.
    u8 flag = 7;
    EXPECT_EQ(text_parse_bool(c.text, &flag), c.value >= 0) << c.text;
    EXPECT_EQ(flag, c.value >= 0 ? c.value : 7) << c.text;
    // Without an output pointer the result is the value itself, so "off" and an invalid word both
    // read as false.
    EXPECT_EQ(text_parse_bool(c.text), c.value == 1) << c.text;
  }
}

TEST(TextCompare, CaseFoldingIsAsciiOnly) {
  EXPECT_TRUE(text_equals_nocase("KeyMap", "kEYmAP"));
  EXPECT_FALSE(text_equals_nocase("Key", "KeyMap"));
  EXPECT_FALSE(text_equals_nocase("\xC3\x89", "\xC3\xA9"));  // É and é differ
  // These differ only in bit 0x20, just as 'A' (0x41) and 'a' (0x61) do, so folding by that bit
  // without a letter check would match them.
  EXPECT_FALSE(text_equals_nocase("@", "`"));                 // 0x40 and 0x60 are not letters
  EXPECT_STREQ(text_skip_prefix("!include x", "!include "), "x");
  EXPECT_EQ(text_skip_prefix("!Include x", "!include "), nullptr);
  EXPECT_STREQ(text_skip_prefix_nocase("SHIFT+F1", "shift+"), "F1");
  EXPECT_EQ(text_skip_prefix_nocase("Shi", "shift+"), nullptr);
}

TEST(TextPaths, JoinDirectoryAndReplace) {
  struct Case {
    const char *path, *name, *joined;
  } cases[] = {
      {"configs/sub/config.ini", "extra.ini", "configs/sub/extra.ini"},
      {"config.ini", "extra.ini", "extra.ini"},
      {"C:\\games\\config.ini", "x.ini", "C:\\games\\x.ini"},
      {"a\\b/c.ini", "/abs.ini", "a\\b//abs.ini"},
      {"dir/", "", "dir/"},
  };
  for (const Case &c : cases) {
    // The directory is kept up to and including its last slash or backslash, and the name is
    // appended as it stands, even when it begins with a slash.
    char *joined = text_path_join_dir(c.path, c.name);
    EXPECT_STREQ(joined, c.joined);
    free(joined);
  }
  char *slot = nullptr;
  text_replace_string(&slot, "first");
  text_replace_string(&slot, "second");
  EXPECT_STREQ(slot, "second");
  text_free_ptr(&slot);
  EXPECT_EQ(slot, nullptr);
}

TEST(TextBuffer, GrowthSteps) {
  TextBuffer buf{};
  u8 *at = text_buffer_append(&buf, "a", 1);
  EXPECT_EQ(buf.capacity, 8u);
  EXPECT_EQ(at, buf.data);
  text_buffer_append(&buf, "bcdefgh", 7);
  EXPECT_EQ(buf.capacity, 8u);
  // The ninth byte forces growth, which may move the block, so the result is compared with
  // buf.data as read afterwards; 8 is the length before the append.
  at = text_buffer_append(&buf, "i", 1);
  EXPECT_EQ(buf.capacity, 20u);
  EXPECT_EQ(at, buf.data + 8);
  // The temporary string lives until the end of this statement, long enough for the call to read
  // from it. The 9 + 100 bytes needed then become the capacity exactly.
  text_buffer_append(&buf, std::string(100, 'z').data(), 100);
  EXPECT_EQ(buf.capacity, 109u);
  EXPECT_EQ(buf.length, 109u);
  // The length is given because nothing terminates the buffer's bytes.
  EXPECT_EQ(std::string(reinterpret_cast<char *>(buf.data), 9), "abcdefghi");
  text_free_ptr(&buf.data);
}

TEST(TextFile, ReadsWholeFilesAndRefusesOthers) {
  TestDir dir;
  std::string path = dir.file("bytes.bin");
  // The zero in the middle makes this 17 bytes without the literal's own terminator; a strlen
  // would stop at 12.
  const char data[] = "line1\r\nline2\0tail";
  ASSERT_TRUE(test_write_file(path, data, sizeof data - 1));
  u64 length = 0;
  char *text = text_read_whole_file(path.c_str(), &length);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(length, sizeof data - 1);
  EXPECT_EQ(memcmp(text, data, sizeof data - 1), 0);  // no newline translation
  // The added terminator lies just past the counted bytes.
  EXPECT_EQ(text[length], 0);
  free(text);

  ASSERT_TRUE(test_write_file(dir.file("empty"), "", 0));
  text = text_read_whole_file(dir.file("empty").c_str(), &length);
  // An empty file is a success with length 0, so callers can take null alone as failure.
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(length, 0u);
  free(text);

  testing::internal::CaptureStderr();
  EXPECT_EQ(text_read_whole_file(dir.file("missing").c_str(), &length), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");  // each caller says it itself

  testing::internal::CaptureStderr();
  EXPECT_EQ(text_read_whole_file(dir.path.c_str(), &length), nullptr);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find(": is a folder"), std::string::npos) << err;
  EXPECT_EQ(text_read_whole_file(nullptr), nullptr);
}

}  // namespace
