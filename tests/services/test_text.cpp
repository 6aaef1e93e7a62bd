#include <gtest/gtest.h>

#include <string>

#include "platform/dialog.h"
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


// A message box's text, broken to fit a 1024-pixel screen: each case at a small width, so the
// breaks are easy to read, and the program's own width for a long reason with a path.
TEST(Text, BoxLinesBreakAtSpacesThenSeparatorsThenAnywhere) {
  struct Case {
    const char *name, *text;
    size_t columns;
    const char *lines;
  };
  const Case cases[] = {
      {"short text stays as it is", "unable to load rom", 20, "unable to load rom"},
      {"a word that just fits", "abcde fghij", 5, "abcde\nfghij"},
      {"spaces", "one two three four five six", 9, "one two\nthree\nfour five\nsix"},
      {"runs of spaces", "one   two  ", 20, "one two"},
      {"the text's own breaks and blank lines", "reason here\n\nwhat to do", 6,
       "reason\nhere\n\nwhat\nto do"},
      {"a path breaks after a separator", "in /home/player/juegos/roms/x.sfc now", 16,
       "in\n/home/player/\njuegos/roms/\nx.sfc now"},
      {"a Windows path", "C:\\Juegos\\Talvoren\\rom.sfc", 12, "C:\\Juegos\\\nTalvoren\\\nrom.sfc"},
      {"a separator too early is not taken", "/aaaaaaaaaaaa", 8, "/aaaaaaa\naaaaa"},
      {"no separator: where the line is full", "abcdefghijkl", 5, "abcde\nfghij\nkl"},
      {"accents count as one character", "\xc3\xb1" "and\xc3\xba \xc3\xa9t\xc3\xa9", 5,
       "\xc3\xb1" "and\xc3\xba\n\xc3\xa9t\xc3\xa9"},
      {"a long accented word is never cut inside a character", "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", 2,
       "\xc3\xa9\xc3\xa9\n\xc3\xa9\xc3\xa9\n\xc3\xa9"},
      {"empty", "", 10, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(text_box_lines(c.text, c.columns), c.lines);
  }
  EXPECT_EQ(text_box_lines(nullptr), "");

  // The mods' reason as the start gives it, with a deep state.toml: every line fits, and the
  // words and the path are all there, in order.
  const std::string folder = "/home/player/" + std::string(150, 'd') + "/mods/preloaded/state.toml";
  const std::string text = "The mods chosen cannot be played with this ROM: the plan needs a ROM with another digest "
                           "than the one given\n\nTurn those mods off in " +
                           folder + ", or start the game with the ROM they were made for.";
  const std::string lines = text_box_lines(text.c_str());
  std::string joined;
  size_t at = 0;
  while (at <= lines.size()) {
    size_t end = lines.find('\n', at);
    if (end == std::string::npos) end = lines.size();
    const std::string line = lines.substr(at, end - at);
    EXPECT_LE(line.size(), kTextBoxColumns) << line;
    joined += line;
    at = end + 1;
  }
  std::string squeezed;
  for (char ch : text)
    if (ch != ' ' && ch != '\n') squeezed += ch;
  std::string joined_squeezed;
  for (char ch : joined)
    if (ch != ' ') joined_squeezed += ch;
  EXPECT_EQ(joined_squeezed, squeezed);
}

// A box that breaks its lines itself gets whole paragraphs: broken in advance, its own breaks
// would leave a word or two alone on a line. One that does not gets lines that fit.
TEST(TextBoxText, WholeParagraphsWhereTheBoxBreaksLines) {
  const std::string paragraph = "The game's progress could not be saved as it ended. What the game saved since its "
                                "last battery save is not on disk.";
  const std::string text = "Unable to write saves/save.srm: is a folder.\n\n" + paragraph;
  struct Case {
    const char *name;
    bool box_breaks;
    std::string want;
  } cases[] = {
      {"the box breaks lines: the text as it is", true, text},
      {"the box keeps lines as given: lines that fit", false, text_box_lines(text.c_str())},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(text_box_text_for(text.c_str(), c.box_breaks), c.want);
  }
  EXPECT_NE(text_box_lines(text.c_str()), text) << "the paragraph is longer than a line";
  EXPECT_EQ(text_box_text_for(nullptr, true), "");
  EXPECT_EQ(text_box_text(text.c_str()), text_box_text_for(text.c_str(), plat_message_box_breaks_lines()));
}

}  // namespace
