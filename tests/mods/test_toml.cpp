// The TOML both mod files are read in: the scanner's entries for every form a player or an editor
// writes, the string readers, the text shown in lines about the file, and the encodings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mods/toml.h"
#include "platform/platform.h"
#include "support/test_files.h"
#include "tests/mods/toml_shapes.h"

namespace {

// One entry as a line: its line number, then what it is.
std::string rendered(const TomlEntry &e) {
  std::string out = std::to_string(e.line) + " ";
  switch (e.kind) {
    case kTomlArrayHeader: return out + "[[" + toml_name(e.path) + "]]";
    case kTomlTableHeader: return out + "[" + toml_name(e.path) + "]";
    case kTomlKey: return out + toml_name(e.path) + (e.whole ? " = " : " =? ") + std::string(e.value);
    case kTomlInvalid:
      if (e.bad_byte != std::string::npos)
        return out + (e.comment ? "bad byte in a comment" : "bad byte") + " at " + std::to_string(e.bad_byte);
      if (e.bom) return out + (e.header ? "mark before a header" : "mark before a line");
      if (e.too_deep) return out + "too deep" + (e.swallows ? ", to " + std::to_string(e.last_line) : "");
      if (e.swallows_rest) return out + "never closes";
      if (e.swallows) return out + "breaks off at " + std::to_string(e.last_line);
      return out + (e.header ? "bad header" : "bad line");
  }
  return out;
}


std::vector<std::string> scanned(const std::string &text) {
  std::vector<std::string> out;
  toml_scan(text, [&](const TomlEntry &e) {
    out.push_back(rendered(e));
    // A value is where the entry says it is, so an edit can replace it alone.
    if (e.kind == kTomlKey) {
      EXPECT_EQ(text.substr(e.value_at, e.value.size()), e.value) << rendered(e);
    }
    EXPECT_LE(e.end, text.size());
    return true;
  });
  return out;
}

TEST(TomlScan, EveryFormIsReadAsTomlReadsIt) {
  struct Case {
    const char *what;
    std::string text;
    std::vector<std::string> entries;
  } cases[] = {
      {"a multi-line basic string holds lines, not keys",
       "note = \"\"\"\n[[feature]]\nenabled = true # on\n\"\"\"\nid = 'x'\n",
       {"1 note = \"\"\"\n[[feature]]\nenabled = true # on\n\"\"\"", "5 id = 'x'"}},
      {"a multi-line literal string, quotes inside and after",
       "a = '''\none\n'two' \"\"\"\n'''''\nb = 1",
       {"1 a = '''\none\n'two' \"\"\"\n'''''", "5 b = 1"}},
      {"a multi-line basic string with escaped quotes", "a = \"\"\"x\\\"\"\"y\"\"\"\nb = 2",
       {"1 a = \"\"\"x\\\"\"\"y\"\"\"", "2 b = 2"}},
      {"keys and headers in quotes, with dots and blanks",
       "\"enabled\" = false\n'id' = \"look\"\n[[\"feature\"]]\n[ feature . values ]\n[\"option.choice\"]\n"
       "values . tint = \"red\"\n",
       {"1 enabled = false", "2 id = \"look\"", "3 [[feature]]", "4 [feature.values]", "5 [\"option.choice\"]",
        "6 values.tint = \"red\""}},
      {"an inline table: itself, then its keys",
       "values = { tint = \"red\", 'speed' = \"5\", deep = { a = 1 } } # c\nempty = {}\n",
       {"1 values = { tint = \"red\", 'speed' = \"5\", deep = { a = 1 } }", "1 values.tint = \"red\"",
        "1 values.speed = \"5\"", "1 values.deep = { a = 1 }", "1 values.deep.a = 1", "2 empty = {}"}},
      {"an array over lines, with a comment and brackets in its strings",
       "list = [ \"a]\", # a comment ]\n  'b', [1, 2],\n]\nnext = true\n",
       {"1 list = [ \"a]\", # a comment ]\n  'b', [1, 2],\n]", "4 next = true"}},
      {"values with more after them, or none",
       "a = \"x\" y\nb = 'it''s' # c\nc =\nd = \"open\ne = {tint = \"red\"\n",
       {"1 a =? \"x\" y", "2 b =? 'it''s'", "3 c =? ", "4 d =? \"open", "5 e =? {tint = \"red\""}},
      {"a Windows path that ends in a backslash", "p = \"C:\\games\\\" # 2nd disk\n",
       {"1 p = \"C:\\games\\\""}},
      {"a string that never closes takes the rest", "x = 1\nnote = '''\n[[feature]]\nid = \"f\"\n",
       {"1 x = 1", "2 never closes"}},
      {"lines and headers TOML cannot read", "[ [feature] ]\njust words\n[[feature]] extra\n= 3\n\x01 = 2\n",
       {"1 bad header", "2 bad line", "3 bad header", "4 bad line", "5 bad byte at 47"}},
      {"every line end counts", "a = 1\r\nb = '''\r\nx\r\n'''\rc = 3\r\rd = 4",
       {"1 a = 1", "2 b = '''\r\nx\r\n'''", "5 c = 3", "7 d = 4"}},
      // What fails is failed once: the lines it took are one entry, and the scan goes on after.
      {"an array that breaks off at a string on a later line", "a = [\n  1,\n  \"x\nb = 2\n",
       {"1 breaks off at 3", "4 b = 2"}},
      {"an inline table that breaks off after an array over lines", "v = { a = [\n1,\n], b }\nc = 3\n",
       {"1 breaks off at 3", "4 c = 3"}},
      {"arrays opened on every line, then a lone quote", toml_shape_filled("a = [\n", "a = [\n", 41 * 6 + 8, "\"\nb = 1\n"),
       {"1 too deep, to 33", "34 breaks off at 42", "43 b = 1"}},
      {"nesting deeper than the scanner reads",
       "v = " + toml_shape_deep_table(size_t(kTomlMaxNesting) + 1) + "\nw = " + toml_shape_deep_table(2) + "\n",
       {"1 too deep", "2 w = {a={a=1}}", "2 w.a = {a=1}", "2 w.a.a = 1"}},
      {"arrays nested as deep", "v = " + std::string(40, '[') + std::string(40, ']') + "\nw = [[1]]\n",
       {"1 too deep", "2 w = [[1]]"}},
      // Bytes TOML takes in no line, and a byte order mark within the file.
      {"a form feed after =", "enabled =\fno way\nb = 1\n", {"1 bad byte at 9", "2 b = 1"}},
      {"a vertical tab before a value", "enabled =\vfalse\n", {"1 bad byte at 9"}},
      {"a control character in a multi-line string", "a = \"\"\"\nx\x01\n\"\"\"\nb = 1\n",
       {"1 bad byte at 9", "4 b = 1"}},
      {"a control character in a comment", "a = 1\n# note\x7f\nb = 2\n",
       {"1 a = 1", "2 bad byte in a comment at 12", "3 b = 2"}},
      {"a byte order mark before a header and a key", "\xEF\xBB\xBF[[feature]]\n\xEF\xBB\xBFid = 1\n",
       {"1 mark before a header", "2 mark before a line"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(scanned(c.text), c.entries);
  }
}

// What an edit needs beside the value: where an inline table closes, how deep a key stands in
// one, and where each entry's last line ends.
TEST(TomlScan, EntriesSayWhereTheyStand) {
  const std::string text = "  values = { tint = \"red\", deep = { a = 1 } }\n\nnote = \"\"\"\nx\n\"\"\"\r\nlast = 1";
  std::vector<TomlEntry> entries;
  toml_scan(text, [&](const TomlEntry &e) {
    entries.push_back(e);
    return true;
  });
  ASSERT_EQ(entries.size(), 6u);
  EXPECT_TRUE(entries[0].table);
  EXPECT_EQ(entries[0].table_close, text.find("} }") + 2);
  EXPECT_EQ(entries[0].inline_depth, 0);
  EXPECT_EQ(entries[1].inline_depth, 1);  // values.tint
  EXPECT_EQ(entries[2].table_close, text.find("} }"));  // values.deep
  EXPECT_EQ(entries[3].inline_depth, 2);  // values.deep.a
  EXPECT_EQ(entries[0].line_at, 0u);
  EXPECT_EQ(entries[0].end, text.find('\n') + 1);
  EXPECT_EQ(entries[4].line, 3u);  // note, over three lines
  EXPECT_EQ(entries[4].end, text.find("last"));
  EXPECT_FALSE(entries[4].open_end);
  EXPECT_EQ(entries[5].line, 6u);
  EXPECT_EQ(entries[5].end, text.size());
  EXPECT_TRUE(entries[5].open_end);
  // A false answer ends the scan.
  size_t seen = 0;
  EXPECT_FALSE(toml_scan(text, [&](const TomlEntry &) { return ++seen < 2; }));
  EXPECT_EQ(seen, 2u);
}

TEST(TomlValues, StringsOfEveryKind) {
  struct Case {
    const char *in;
    bool basic;       // toml_parse_string reads it
    bool any;         // toml_parse_text reads it
    const char *out;  // what either reads
  } cases[] = {
      {"\"\"\"\nline one\nline two\"\"\"", true, true, "line one\nline two"},
      {"\"\"\"\r\nafter a CRLF\"\"\"", true, true, "after a CRLF"},
      {"\"\"\"joined \\\n    up\"\"\"", true, true, "joined up"},
      {"\"\"\"two quotes \"\"\"\"\"", true, true, "two quotes \"\""},
      {"\"\"\"\\u00e9\\t\"\"\"", true, true, "\xC3\xA9\t"},
      {"'''\nC:\\games\\x.msu'''", false, true, "C:\\games\\x.msu"},
      {"'''it's'''", false, true, "it's"},
      {"'plain'", false, true, "plain"},
      {"'it''s'", false, false, ""},
      {"\"one\\\nline\"", false, false, ""},  // a backslash at a line end joins lines in """ only
  };
  for (const Case &c : cases) {
    std::string out;
    EXPECT_EQ(toml_parse_string(c.in, out), c.basic) << c.in;
    if (c.basic) { EXPECT_EQ(out, c.out) << c.in; }
    out.clear();
    EXPECT_EQ(toml_parse_text(c.in, out), c.any) << c.in;
    if (c.any) { EXPECT_EQ(out, c.out) << c.in; }
  }
  // A multi-line path with a backslash that starts no escape is taken as written, when asked.
  std::string out;
  bool as_written = false;
  EXPECT_TRUE(toml_parse_string("\"\"\"C:\\games\\new\"\"\"", out, &as_written));
  EXPECT_TRUE(as_written);
  EXPECT_EQ(out, "C:\\games\\new");
  // Keys as TOML writes them, and every quoted string reads back as what it holds.
  EXPECT_EQ(toml_key("tint"), "tint");
  EXPECT_EQ(toml_key("a.b"), "\"a.b\"");
  EXPECT_EQ(toml_name({"values", "a.b"}), "values.\"a.b\"");
  for (const std::string &t : {std::string("nul\0bell\x07 del\x7F", 14), std::string("\x1b[0m")}) {
    std::string back;
    ASSERT_TRUE(toml_parse_string(toml_quote_string(t), back)) << toml_quote_string(t);
    EXPECT_EQ(back, t);
  }
}

// Whatever bytes a damaged file holds, a line that quotes it shows printable text.
TEST(TomlValues, TextOfTheFileIsShownPrintable) {
  struct Case {
    std::string in;
    std::string shown;
  } cases[] = {
      {std::string("enabled = false\0", 16), "enabled = false\\u0000"},
      {"a\tb\x1b", "a\\tb\\u001B"},
      {"\xFF\xFE" "x\x7F", "\\xFF\\xFEx\\u007F"},
      {"  caf\xC3\xA9 \xF0\x9F\x98\x80  ", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
      {"\xC3(", "\\xC3("},
      {std::string(100, 'x'), std::string(80, 'x') + "..."},
      {std::string(79, 'x') + "\xC3\xA9", std::string(79, 'x') + "..."},  // never half a character
  };
  for (const Case &c : cases) EXPECT_EQ(toml_shown(c.in), c.shown) << c.in;
}

TEST(TomlText, Utf16IsReadAndWrittenBackAsItWas) {
  TestDir dir;
  const std::string path = dir.file("state.toml");
  const std::string text = "id = \"caf\xC3\xA9 \xF0\x9F\x98\x80\"\r\n";
  struct Case {
    TomlEncoding encoding;
    std::string start;  // the first bytes: the mark, then "i"
  } cases[] = {
      {kTomlUtf16Le, std::string("\xFF\xFEi\0", 4)},
      {kTomlUtf16Be, std::string("\xFE\xFF\0i", 4)},
      {kTomlUtf8Bom, "\xEF\xBB\xBFi"},
      {kTomlUtf8, "i"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(toml_encoding_name(c.encoding));
    std::string bytes;
    ASSERT_TRUE(toml_encode_text(text, c.encoding, bytes));
    EXPECT_EQ(bytes.substr(0, c.start.size()), c.start);
    ASSERT_TRUE(test_write_file(path, bytes.data(), bytes.size()));
    std::string back;
    TomlEncoding encoding = kTomlUtf8;
    ASSERT_TRUE(mod_read_text(path, 1 << 20, back, nullptr, &encoding));
    EXPECT_EQ(back, text);
    EXPECT_EQ(encoding, c.encoding);
  }
  // The emoji as a surrogate pair, little-endian.
  std::string bytes;
  ASSERT_TRUE(toml_encode_text("\xF0\x9F\x98\x80", kTomlUtf16Le, bytes));
  EXPECT_EQ(bytes, std::string("\xFF\xFE\x3D\xD8\x00\xDE", 6));
  EXPECT_FALSE(toml_encode_text("\xFF", kTomlUtf16Le, bytes));
  // UTF-16 that would not be written back as it was is not read.
  for (const std::string &broken : {std::string("\xFF\xFEi\0x", 5), std::string("\xFF\xFE\x3D\xD8i\0", 6),
                                   std::string("\xFF\xFE\x00\xDC", 4)}) {
    ASSERT_TRUE(test_write_file(path, broken.data(), broken.size()));
    std::string back;
    bool is_broken = false;
    PlatReadError why = kPlatReadOk;
    EXPECT_FALSE(mod_read_text(path, 1 << 20, back, &why, nullptr, &is_broken));
    EXPECT_TRUE(is_broken);
    EXPECT_EQ(why, kPlatReadFailed);
  }
}

}  // namespace
