#include <gtest/gtest.h>

#include <string>

#include "services/text.h"

namespace {

TEST(Text, CutsNeverSplitACharacter) {
  // text_copy into 6 bytes keeps at most 5.
  const struct {
    const char *in, *copied;
  } copies[] = {
      {"abcdefg", "abcde"},
      {"abcd\xc3\xa9", "abcd"},            // é would end past the fifth byte
      {"abc\xc3\xa9x", "abc\xc3\xa9"},     // it just fits
      {"a\xf0\x9f\x8e\xae", "a\xf0\x9f\x8e\xae"},
      {"ab\xf0\x9f\x8e\xae", "ab"},
      {"abcd\xff\xfe", "abcd\xff"},       // stray bytes count as one each (escaped later)
  };
  char out[6];
  for (const auto &c : copies) {
    text_copy(out, sizeof out, c.in);
    EXPECT_EQ(std::string(out), c.copied) << c.in;
  }
  text_copy(out, sizeof out, nullptr);
  EXPECT_STREQ(out, "");

  // A buffer snprintf has already filled: a split character at its end is dropped.
  const struct {
    const char *in;
    size_t kept;
  } cuts[] = {{"ab\xc3", 2}, {"a\xe2\x82", 1}, {"\xf0\x9f\x8e", 0}, {"ab\xc3\xa9", 4}, {"abc", 3}, {"a\x80\x80\x80", 4}};
  for (const auto &c : cuts) EXPECT_EQ(text_utf8_cut(c.in, std::string(c.in).size()), c.kept) << c.in;

  // A whole copy or none: a text one byte too long leaves the buffer empty.
  EXPECT_TRUE(text_copy_whole(out, sizeof out, "abcde"));
  EXPECT_STREQ(out, "abcde");
  EXPECT_FALSE(text_copy_whole(out, sizeof out, "abcdef"));
  EXPECT_STREQ(out, "");
  EXPECT_TRUE(text_copy_whole(out, sizeof out, nullptr));
  EXPECT_STREQ(out, "");
  EXPECT_FALSE(text_copy_whole(out, 0, "a"));

  char buf[7] = "ab";
  EXPECT_EQ(strappendf(buf, sizeof buf, "%s", "cd\xe2\x82\xac!"), 4u);  // the euro sign would be cut
  EXPECT_STREQ(buf, "abcd");
}

}  // namespace
