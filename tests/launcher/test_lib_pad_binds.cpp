// The pad_binds store over input.ini: first use, golden rewrites with carried-over sections, the
// older-format and d-pad repairs, source parsing and fallbacks, the pad list and its labels,
// profiles, the lazy load, name cleaning, an unreadable file, and the store table's limit.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "launcher/lib_pad_binds.h"
#include "platform/platform.h"
#include "support/test_files.h"

namespace {

// Expected byte for byte when the PSX file is created. It ends with a blank line so that the first
// [mapping] line follows directly. A file that already has content keeps its own lines and does
// not gain this header on a rewrite.
const char kPsxHeader[] =
    "; Kestrune input mapping. PSX buttons are active when any listed\n"
    "; source is pressed. Per-device overrides live in [mapping.<guid>].\n"
    "; [gamepads] lists previously used pads (guid = display name).\n"
    "\n"
    "[controller]\n"
    "enabled = true\n"
    "device = 0\n"
    "deadzone = 3277\n"
    "\n";

// Row order is also the action index passed to the source queries: up is 0, triangle 4, circle 5,
// cross 6, l1 8, ls_left 18 and rs_right 23. Names are padded to nine columns before " = ", so a
// change of width or order in the store breaks every golden comparison here.
const char kPsxDefaultRows[] =
    "up        = dpup\n"
    "down      = dpdown\n"
    "left      = dpleft\n"
    "right     = dpright\n"
    "triangle  = y\n"
    "circle    = b\n"
    "cross     = a\n"
    "square    = x\n"
    "l1        = leftshoulder\n"
    "l2        = lefttrigger\n"
    "r1        = rightshoulder\n"
    "r2        = righttrigger\n"
    "l3        = leftstick\n"
    "r3        = rightstick\n"
    "start     = start\n"
    "select    = back\n"
    "ls_up     = lefty-\n"
    "ls_down   = lefty+\n"
    "ls_left   = leftx-\n"
    "ls_right  = leftx+\n"
    "rs_up     = righty-\n"
    "rs_down   = righty+\n"
    "rs_left   = rightx-\n"
    "rs_right  = rightx+\n";

// Unlike the PSX header, this one has no [controller] section. The three escaped bytes are a UTF-8
// dash, and the space after them ends the last hex escape.
const char kN64Header[] =
    "; ombrix input mapping. An N64 input is active when its listed source is\n"
    "; pressed. Per-device overrides live in [mapping.<guid>], keyed by SDL\n"
    "; joystick GUID so each controller keeps its own layout.\n"
    "; [gamepads] lists previously used pads (guid = display name).\n"
    "; Keyboard binds are NOT here \xE2\x80\x94 they stay in the runners' own input.cfg.\n"
    "\n";

// Here the index runs from a at 0 to stick_right at 17, with dpad_left at 6. Names are padded to
// eleven columns, the length of stick_right.
const char kN64DefaultRows[] =
    "a           = a\n"
    "b           = b\n"
    "z           = lefttrigger+\n"
    "start       = start\n"
    "dpad_up     = dpup\n"
    "dpad_down   = dpdown\n"
    "dpad_left   = dpleft\n"
    "dpad_right  = dpright\n"
    "l           = leftshoulder\n"
    "r           = rightshoulder\n"
    "c_up        = righty-\n"
    "c_down      = righty+\n"
    "c_left      = rightx-\n"
    "c_right     = rightx+\n"
    "stick_up    = lefty-\n"
    "stick_down  = lefty+\n"
    "stick_left  = leftx-\n"
    "stick_right = leftx+\n";

const char kGuid[] = "030000005e0400008e02000010010000";

// The store keeps loaded files in memory for the whole process, so it is reset on both sides of a
// test. Without that, a test could see mappings or used-up store slots left by an earlier one.
struct PadBinds : ::testing::Test {
  TestDir dir;
  // Built from dir, so it must stay declared after it: members are initialised in declaration
  // order.
  std::string ini = dir.file("input.ini");
  void SetUp() override { pad_binds_reset_for_tests(); }
  void TearDown() override { pad_binds_reset_for_tests(); }
  // A failed ASSERT_TRUE returns from this helper only. The calling test records the failure but
  // still runs on.
  void write(const std::string &text) const { ASSERT_TRUE(test_write_file(ini, text.data(), text.size())); }
  std::string text() const { return test_read_text(ini); }
  // A null guid asks for the shared [mapping] section, any other value for that pad. The result is
  // what the store would display, including its fallbacks, not the raw row in the file.
  std::string source(const char *guid, int action) const {
    char out[48];
    pad_binds_psx_source_text(ini.c_str(), guid, action, out, sizeof out);
    return out;
  }
};

// A replaced row of a default block.
std::string with_row(std::string rows, const char *from, const char *to) {
  const size_t at = rows.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  // The failure above is not fatal, and replacing at npos would throw, so a missing row returns
  // the block unchanged.
  if (at != std::string::npos) rows.replace(at, strlen(from), to);
  return rows;
}

TEST_F(PadBinds, FirstUseWritesTheHeaderAndTheDefaultMapping) {
  // A plain query is enough to create the file: the first access loads the store, and a missing
  // file is written out with defaults.
  EXPECT_EQ(pad_binds_psx_device_count(ini.c_str()), 0);
  EXPECT_EQ(text(), std::string(kPsxHeader) + "[mapping]\n" + kPsxDefaultRows + "\n");

  const std::string n64 = dir.file("n64.ini");
  EXPECT_EQ(pad_binds_n64_name_is_custom(n64.c_str(), kGuid), 0);
  EXPECT_EQ(test_read_text(n64), std::string(kN64Header) + "[mapping]\n" + kN64DefaultRows + "\n");
  // No temporary file may remain next to the finished one.
  EXPECT_FALSE(plat_file_exists((ini + ".tmp").c_str()));
}

// The previous file's other sections are carried over (blank lines dropped), the store's own
// sections are rewritten; a second rewrite of the same store gives the same bytes.
TEST_F(PadBinds, RewriteCarriesOverOtherSectionsAndRoundTrips) {
  // The input mixes CRLF endings, a comma list, an indented section name with an upper-case GUID,
  // and a last line without a newline. The ls_up row matters: without any stick row the file would
  // count as an older layout and be rewritten at load, which the unchanged-text check below rules
  // out.
  write(
      "; my notes\r\n"
      "[controller]\r\n"
      "enabled = true\r\n"
      "\r\n"
      "device = 0\r\n"
      "; keep me\r\n"
      "[gamepads]\r\n"
      "030000005e0400008e02000010010000 = Old Name\r\n"
      "[mapping]\r\n"
      "cross = A, B\r\n"
      "square = none\r\n"
      "ls_up = lefty-\r\n"
      "  [Mapping.030000005E0400008E02000010010000]\r\n"
      "deadzone = 25\r\n"
      "name_custom = 1\r\n"
      "circle = RightShoulder\r\n"
      "[extra]\r\n"
      "foo = bar");
  const std::string before = test_read_text(ini);
  EXPECT_EQ(pad_binds_psx_device_count(ini.c_str()), 1);
  EXPECT_EQ(text(), before) << "a current file is not rewritten at load";
  EXPECT_EQ(pad_binds_psx_deadzone(ini.c_str(), kGuid), 25);

  // Renaming forces the rewrite. [extra] moves ahead of the store's own sections, line endings
  // become plain newlines, and name_custom stays 1.
  ASSERT_TRUE(pad_binds_psx_rename_device(ini.c_str(), kGuid, "Pad One"));
  // The pad's entry came from its [gamepads] line, before [mapping] was read: its own sources
  // are the defaults except circle.
  const std::string mapping = with_row(kPsxDefaultRows, "square    = x\n", "square    = none\n");
  // The pad does not pick up square = none from [mapping], and RightShoulder comes back in lower
  // case. In the shared block "A, B" keeps only its first source, a, which equals the default, so
  // only square differs there.
  const std::string pad = with_row(kPsxDefaultRows, "circle    = b\n", "circle    = rightshoulder\n");
  const std::string expected = std::string(
                                   "; my notes\n"
                                   "[controller]\n"
                                   "enabled = true\n"
                                   "device = 0\n"
                                   "; keep me\n"
                                   "[extra]\n"
                                   "foo = bar\n"
                                   "[gamepads]\n"
                                   "030000005e0400008e02000010010000 = Pad One\n"
                                   "\n"
                                   "[mapping]\n") +
                               mapping +
                               "\n"
                               "[mapping.030000005e0400008e02000010010000]\n"
                               "deadzone  = 25\n"
                               "name_custom = 1\n" +
                               pad + "\n";
  EXPECT_EQ(text(), expected);

  // Dropping the memory copy makes the next calls read the rewritten file. Saving the values it
  // already holds must then reproduce the same bytes.
  pad_binds_reset_for_tests();
  EXPECT_EQ(pad_binds_psx_name_is_custom(ini.c_str(), kGuid), 1);
  ASSERT_TRUE(pad_binds_psx_save_profile(ini.c_str(), kGuid, "Pad One", 1, 25));
  EXPECT_EQ(text(), expected);
}

TEST_F(PadBinds, LoadRepairsOlderLayoutsAndDoubledDpadSources) {
  // No "ls_"/"rs_" line: an older PlayStation file, rewritten with the stick actions.
  write("[controller]\nenabled = false\n[mapping]\ncross = b\n");
  // Called only to trigger the load; the count itself is not of interest.
  pad_binds_psx_device_count(ini.c_str());
  // The cross binding survives and all other rows, sticks included, are filled in from the
  // defaults. The [controller] section keeps enabled = false.
  EXPECT_EQ(text(), "[controller]\nenabled = false\n[mapping]\n" +
                        with_row(kPsxDefaultRows, "cross     = a\n", "cross     = b\n") + "\n");

  // up bound to dpdown while down still holds it: up goes back to dpup, and the file is fixed.
  pad_binds_reset_for_tests();
  // In [mapping], down is not listed and so keeps its default dpdown, which up now doubles. Pad
  // abc swaps both directions, so no source is held twice and the swap must be left as it is. The
  // ls_up row keeps the older-layout rewrite out of this case.
  write("[mapping]\nup = dpdown\nls_up = lefty-\n[mapping.abc]\nup = dpdown\ndown = dpup\n");
  EXPECT_EQ(source(nullptr, 0), "dpup");
  EXPECT_EQ(source("abc", 0), "dpdown") << "down no longer holds its default";
  EXPECT_EQ(source("abc", 1), "dpup");
  EXPECT_NE(text().find("[mapping]\nup        = dpup\n"), std::string::npos);

  // An N64 file is left alone unless its d-pad group needed fixing.
  pad_binds_reset_for_tests();
  const std::string n64 = dir.file("n64.ini");
  // A single row and no stick rows: for the PSX layout this would trigger a rewrite, for N64 it
  // must not.
  const std::string plain = "[mapping]\na = x\n";
  ASSERT_TRUE(test_write_file(n64, plain.data(), plain.size()));
  char out[48];
  pad_binds_n64_source_text(n64.c_str(), nullptr, 0, out, sizeof out);
  EXPECT_STREQ(out, "x");
  EXPECT_EQ(test_read_text(n64), plain);
  pad_binds_reset_for_tests();
  const std::string doubled = "[mapping]\ndpad_left = dpright\n";
  ASSERT_TRUE(test_write_file(n64, doubled.data(), doubled.size()));
  // Action 6 is dpad_left. The file gives it dpright, which dpad_right still holds by default, so
  // it returns to dpleft and the repaired row is written out.
  pad_binds_n64_source_text(n64.c_str(), nullptr, 6, out, sizeof out);
  EXPECT_STREQ(out, "dpleft");
  EXPECT_NE(test_read_text(n64).find("dpad_left   = dpleft\n"), std::string::npos);
}

TEST_F(PadBinds, SourcesParseAndFallBack) {
  // The ls_left row marks the file as current. [mapping.def] is empty but still creates a pad,
  // which the reset further down relies on.
  write(
      "[mapping]\n"
      "ls_left = LeftX-, dpleft\n"
      "circle = NONE\n"
      "square = Disabled\n"
      "l1 =   rightstick   \n"
      "nonsense = a\n"
      "[mapping.abc]\n"
      "triangle = none\n"
      "cross = x\n"
      "[mapping.def]\n"
      "[gamepads]\n");
  // Lookup goes from the pad's own row to [mapping] and then to the built-in default, passing over
  // empty bindings. With 24 PSX actions the valid indices are 0 to 23, so 24 and -1 test both
  // edges.
  const struct {
    const char *guid;
    int action;
    const char *shown;
  } cases[] = {
      {nullptr, 18, "leftx-"},      // only the first of a list
      {nullptr, 5, "b"},            // bound to nothing: the default is shown
      {nullptr, 8, "rightstick"},   // blanks trimmed
      {"abc", 6, "x"},              // the pad's own
      {"abc", 4, "y"},              // the pad's own is empty: the mapping, then the default
      {"abc", 18, "leftx-"},        // created after [mapping]: inherits it
      {"unknown", 8, "rightstick"}, // an unknown pad reads the mapping
      {"abc", 24, "(unbound)"},
      {"abc", -1, "(unbound)"},
  };
  // A null guid can be streamed here because gtest prints a null pointer as (null).
  for (const auto &c : cases) EXPECT_EQ(source(c.guid, c.action), c.shown) << c.guid << " " << c.action;
  // A small buffer is cut, a zero capacity leaves it untouched.
  char small[4] = "zzz";
  pad_binds_psx_source_text(ini.c_str(), "abc", 6, small, 0);
  EXPECT_STREQ(small, "zzz");
  // With four bytes, "rightstick" leaves room for three characters and the terminator.
  pad_binds_psx_source_text(ini.c_str(), nullptr, 8, small, sizeof small);
  EXPECT_STREQ(small, "rig");

  // Resetting a pad makes the store write the file, so the saved form of the parsed rows can be
  // checked.
  ASSERT_TRUE(pad_binds_psx_reset_device(ini.c_str(), "def"));
  const std::string t = text();
  EXPECT_NE(t.find("[mapping]\n"), std::string::npos);
  // A row bound to nothing is saved as none. The default b that the query shows for circle is a
  // display fallback and must not leak into the file.
  EXPECT_NE(t.find("circle    = none\ncross     = a\nsquare    = none\n"), std::string::npos) << t;
  // Pad abc had no deadzone or name_custom line, so the defaults 10 and 0 are written, and up is
  // filled in as dpup.
  EXPECT_NE(t.find("[mapping.abc]\ndeadzone  = 10\nname_custom = 0\nup        = dpup\n"), std::string::npos) << t;
  EXPECT_EQ(t.find("\n[gamepads]\n"), std::string::npos) << "no pad has a name";
  EXPECT_EQ(t.find("nonsense"), std::string::npos);
}

TEST_F(PadBinds, DeviceListNamesAndLabels) {
  // One pad gets its section name before its [gamepads] entry and another after it, so both orders
  // are covered. The remaining entries exercise the generic name "Gamepad" and an empty name, with
  // GUIDs of five and eight characters.
  write(
      "[mapping.0123456789abcdef]\n"
      "name = From Section\n"
      "ls_up = lefty-\n"
      "[gamepads]\n"
      "0123456789abcdef = From List\n"
      "abcdefabcdef1234 = Gamepad\n"
      "short = Gamepad\n"
      "unnamed0 =\n"
      "[mapping.abcdefabcdef1234]\n"
      "name = Later Name\n");
  EXPECT_EQ(pad_binds_psx_device_count(ini.c_str()), 4);
  // Pads are listed in the order they first appear in the file. A generic or empty name is
  // replaced by a label with the last eight GUID characters, or plain "Controller" if the GUID is
  // shorter. The literals are split after the ellipsis bytes because a following hex digit, as in
  // cdef1234, would be read as part of the escape.
  const struct {
    const char *guid;
    const char *name;
  } rows[] = {
      {"0123456789abcdef", "From List"},  // [gamepads] wins whatever the order
      {"abcdefabcdef1234", "Controller \xE2\x80\xA6" "cdef1234"},
      {"short", "Controller"},
      {"unnamed0", "Controller \xE2\x80\xA6" "unnamed0"},
  };
  for (int i = 0; i < 4; ++i) {
    char guid[40], name[64];
    ASSERT_EQ(pad_binds_psx_device_at(ini.c_str(), i, guid, sizeof guid, name, sizeof name), 1);
    EXPECT_STREQ(guid, rows[i].guid);
    EXPECT_STREQ(name, rows[i].name);
  }
  // Prefilled so that the check below shows an out-of-range index clears the text instead of
  // leaving old content.
  char guid[40] = "x", name[64] = "x";
  EXPECT_EQ(pad_binds_psx_device_at(ini.c_str(), 4, guid, sizeof guid, name, sizeof name), 0);
  EXPECT_EQ(pad_binds_psx_device_at(ini.c_str(), -1, guid, sizeof guid, name, sizeof name), 0);
  EXPECT_STREQ(guid, "");
  // Null buffers with zero capacity are accepted, so a caller can merely ask whether an index
  // exists.
  EXPECT_EQ(pad_binds_psx_device_at(ini.c_str(), 0, nullptr, 0, nullptr, 0), 1);

  pad_binds_psx_device_name(ini.c_str(), "abcdefabcdef1234", name, sizeof name);
  EXPECT_STREQ(name, "Gamepad") << "the stored name, not the label";
  pad_binds_psx_device_name(ini.c_str(), "unnamed0", name, sizeof name);
  EXPECT_STREQ(name, "");

  char label[64];
  // Seven characters is one short of the eight needed for a suffix.
  pad_binds_label("1234567", label, sizeof label);
  EXPECT_STREQ(label, "Controller");
  pad_binds_label(nullptr, label, sizeof label);
  EXPECT_STREQ(label, "Controller");
  pad_binds_label("0000111122223333", label, sizeof label);
  EXPECT_STREQ(label, "Controller \xE2\x80\xA6" "22223333");
}

TEST_F(PadBinds, ProfilesRenameResetDeleteAndTheSixteenPadLimit) {
  const char *p = ini.c_str();
  // A deadzone of 250 is clamped to 100.
  ASSERT_TRUE(pad_binds_psx_save_profile(p, kGuid, "Stick", 0, 250));
  EXPECT_EQ(pad_binds_psx_deadzone(p, kGuid), 100);
  EXPECT_EQ(pad_binds_psx_name_is_custom(p, kGuid), 0);
  // Any nonzero custom flag is stored as 1. The negative deadzone selects the default 10; it is
  // not clamped to 0.
  ASSERT_TRUE(pad_binds_psx_save_profile(p, kGuid, "", 7, -1));
  EXPECT_EQ(pad_binds_psx_deadzone(p, kGuid), 10) << "negative: the layout's default";
  EXPECT_EQ(pad_binds_psx_name_is_custom(p, kGuid), 1);
  char name[64];
  pad_binds_psx_device_name(p, kGuid, name, sizeof name);
  EXPECT_STREQ(name, "Stick") << "an empty name keeps the stored one";
  EXPECT_EQ(pad_binds_psx_deadzone(p, ""), 10);
  EXPECT_EQ(pad_binds_psx_deadzone(p, "nobody"), 10);

  // The same negative value gives 15 here, since the default belongs to the layout and not to the
  // store code.
  ASSERT_TRUE(pad_binds_n64_save_profile(dir.file("n64.ini").c_str(), kGuid, "N64 pad", 0, -1));
  EXPECT_EQ(pad_binds_deadzone(&kPadBindSpecN64, dir.file("n64.ini").c_str(), kGuid), 15);

  // An empty name is refused by rename, although saving a profile accepts one and keeps the old
  // name. A missing GUID is refused by each of these calls.
  EXPECT_FALSE(pad_binds_psx_rename_device(p, kGuid, ""));
  EXPECT_FALSE(pad_binds_psx_rename_device(p, "", "Name"));
  EXPECT_FALSE(pad_binds_psx_reset_device(p, ""));
  EXPECT_FALSE(pad_binds_psx_save_profile(p, nullptr, "x", 0, 0));

  // The pad from kGuid already takes one slot, so pad1 to pad15 bring the total to exactly 16.
  for (int i = 1; i < 16; ++i) ASSERT_TRUE(pad_binds_psx_rename_device(p, ("pad" + std::to_string(i)).c_str(), "P"));
  EXPECT_EQ(pad_binds_psx_device_count(p), 16);
  const std::string full = text();
  EXPECT_FALSE(pad_binds_psx_rename_device(p, "pad16", "P"));
  EXPECT_FALSE(pad_binds_psx_save_profile(p, "pad16", "P", 1, 5));
  EXPECT_EQ(text(), full) << "a 17th pad is not stored";

  EXPECT_FALSE(pad_binds_psx_delete_device(p, "nobody"));
  // Deleting frees a slot, and the GUID must vanish from both the [gamepads] list and its mapping
  // section. That is why pad16, refused above, can be added afterwards.
  ASSERT_TRUE(pad_binds_psx_delete_device(p, kGuid));
  EXPECT_EQ(pad_binds_psx_device_count(p), 15);
  EXPECT_EQ(text().find(kGuid), std::string::npos);
  ASSERT_TRUE(pad_binds_psx_rename_device(p, "pad16", "Sixteenth"));
  pad_binds_reset_for_tests();
  EXPECT_EQ(pad_binds_psx_device_count(p), 16) << "what was written reads back";
  pad_binds_psx_device_name(p, "pad16", name, sizeof name);
  EXPECT_STREQ(name, "Sixteenth");
}

TEST_F(PadBinds, LoadsOncePerPath) {
  // Each file in this test carries an ls_up row so that loading never rewrites it as an older
  // layout.
  write("[mapping]\ncross = b\nls_up = lefty-\n");
  EXPECT_EQ(source(nullptr, 6), "b");
  // Changes the file behind the store's back; the cached b must still be returned.
  write("[mapping]\ncross = x\nls_up = lefty-\n");
  EXPECT_EQ(source(nullptr, 6), "b") << "the same path is not read again";

  const std::string other = dir.file("other.ini");
  const std::string t = "[mapping]\ncross = rightstick\nls_up = lefty-\n";
  ASSERT_TRUE(test_write_file(other, t.data(), t.size()));
  char out[48];
  pad_binds_psx_source_text(other.c_str(), nullptr, 6, out, sizeof out);
  EXPECT_STREQ(out, "rightstick") << "another path loads again";
  // Loading the other path replaced the cached one for this layout, so coming back reads the disk
  // again and finds the x written earlier.
  EXPECT_EQ(source(nullptr, 6), "x");

  // Without a path: input.ini in the working directory, read on every call.
  CwdScope cwd(dir.path);
  pad_binds_psx_source_text(nullptr, nullptr, 6, out, sizeof out);
  EXPECT_STREQ(out, "x");
  // No reset is needed before the next query: with a null path the changed file must show at once.
  write("[mapping]\ncross = leftstick\nls_up = lefty-\n");
  pad_binds_psx_source_text(nullptr, nullptr, 6, out, sizeof out);
  EXPECT_STREQ(out, "leftstick");
}

// A device name comes from a USB descriptor: it must never start a line or a section.
TEST_F(PadBinds, NamesAndGuidsCannotInjectLinesOrSections) {
  const char *p = ini.c_str();
  // Control characters and square brackets are removed and the rest is joined: "Evil", "mapping",
  // "up = none" become "Evilmappingup = none". The equals sign may stay because it is not at the
  // start of a line.
  ASSERT_TRUE(pad_binds_psx_rename_device(p, kGuid, "Evil\n[mapping]\r\nup = none\x01]"));
  // GUIDs pass through cleaning too, since they form section names: "ab]\n[cd" becomes "abcd". The
  // name also loses its outer blanks.
  ASSERT_TRUE(pad_binds_psx_save_profile(p, "ab]\n[cd", " [Spaced]  ", 0, 3));
  const std::string t = text();
  EXPECT_NE(t.find(std::string(kGuid) + " = Evilmappingup = none\n"), std::string::npos) << t;
  EXPECT_NE(t.find("abcd = Spaced\n"), std::string::npos) << t;
  EXPECT_NE(t.find("[mapping.abcd]\n"), std::string::npos) << t;
  size_t sections = 0;
  // Stepping one past each match keeps the search from finding it again. The three expected hits
  // are [mapping] and one section for each of the two pads.
  for (size_t at = 0; (at = t.find("\n[mapping", at)) != std::string::npos; ++at) ++sections;
  EXPECT_EQ(sections, 3u);

  pad_binds_reset_for_tests();
  char name[64];
  pad_binds_psx_device_name(p, kGuid, name, sizeof name);
  // The stored line holds two equals signs; only the first separates the GUID from the name.
  EXPECT_STREQ(name, "Evilmappingup = none");
  EXPECT_EQ(pad_binds_psx_deadzone(p, "AB]\n[CD"), 3) << "the same GUID, cleaned the same way";
  EXPECT_EQ(pad_binds_psx_device_count(p), 2);

  char cut[8];
  // Escape and bracket are dropped, leaving the six characters 31mPad. The next character needs
  // two bytes, but only one is free before the terminator, so it is left out whole.
  bind_clean_device_name("\x1b[31mPad\xC3\xA9\xC3\xA9", cut, sizeof cut);
  EXPECT_STREQ(cut, "31mPad") << "never half a character";
}

TEST_F(PadBinds, AnUnreadableFileIsNeverReplaced) {
  ASSERT_TRUE(plat_make_directory(ini.c_str()));  // exists, cannot be read as a file
  // Capture has to start before the first query, because that query loads the file and reports the
  // failure.
  testing::internal::CaptureStderr();
  EXPECT_EQ(source(kGuid, 6), "a") << "the defaults in memory";
  // Changes are refused while the file cannot be read: writing the in-memory defaults would
  // replace content the store has never seen.
  EXPECT_FALSE(pad_binds_psx_rename_device(ini.c_str(), kGuid, "Pad"));
  EXPECT_FALSE(pad_binds_psx_reset_device(ini.c_str(), kGuid));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[pad_binds] cannot read"), std::string::npos) << err;
  EXPECT_TRUE(plat_is_directory(ini.c_str()));
  EXPECT_FALSE(plat_file_exists((ini + ".tmp").c_str()));
}

TEST_F(PadBinds, FourStoresAtMost) {
  static const char *const kNames[] = {"go"};
  static const char *const kSources[] = {"a"};
  // The three specs have equal contents but are separate objects, and each needs a store of its
  // own. Two of them plus the PSX and N64 layouts fill the table, so the third finds no room. The
  // 5 is the default deadzone checked below.
  static const PadBindSpec kExtra[3] = {
      {kNames, kSources, 1, 0, 5, 0, "", nullptr, 0},
      {kNames, kSources, 1, 0, 5, 0, "", nullptr, 0},
      {kNames, kSources, 1, 0, 5, 0, "", nullptr, 0},
  };
  EXPECT_NE(pad_binds_load(&kPadBindSpecPsx, dir.file("a.ini").c_str()), nullptr);
  EXPECT_NE(pad_binds_load(&kPadBindSpecN64, dir.file("b.ini").c_str()), nullptr);
  EXPECT_NE(pad_binds_load(&kExtra[0], dir.file("c.ini").c_str()), nullptr);
  EXPECT_NE(pad_binds_load(&kExtra[1], dir.file("d.ini").c_str()), nullptr);
  EXPECT_EQ(test_read_text(dir.file("c.ini")), "[mapping]\ngo          = a\n\n") << "computed width 11, empty header";
  testing::internal::CaptureStderr();
  // The refused load must also have no side effect: later calls cope without a store, and e.ini is
  // not created.
  EXPECT_EQ(pad_binds_load(&kExtra[2], dir.file("e.ini").c_str()), nullptr);
  EXPECT_EQ(pad_binds_deadzone(&kExtra[2], dir.file("e.ini").c_str(), "x"), 5) << "answers as for an unknown pad";
  EXPECT_FALSE(pad_binds_rename_device(&kExtra[2], dir.file("e.ini").c_str(), "x", "y"));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[pad_binds] no free store for spec"), std::string::npos);
  EXPECT_FALSE(plat_file_exists(dir.file("e.ini").c_str()));
}

// Uses no fixture, since this path helper needs neither a directory nor a loaded store.
TEST(PadBindsPath, SiblingPath) {
  // The name replaces whatever follows the last separator, and both slash kinds count: "a\b/c"
  // with "x" gives "a\b/x". Without a separator, or with a null path, the name stands alone. An
  // empty or null name gives an empty result, not the bare directory.
  const struct {
    const char *path, *name, *out;
  } cases[] = {
      {"cfg/keybinds.ini", "input.ini", "cfg/input.ini"},
      {"C:\\games\\psx/sub\\keybinds.ini", "input.ini", "C:\\games\\psx/sub\\input.ini"},
      {"a\\b/c", "x", "a\\b/x"},
      {"keybinds.ini", "input.ini", "input.ini"},
      {nullptr, "input.ini", "input.ini"},
      {"dir/", "input.ini", "dir/input.ini"},
      {"dir/keybinds.ini", "", ""},
      {"dir/keybinds.ini", nullptr, ""},
      {"longdirectory/k", "input.ini", "longdir"},  // cut to the capacity
  };
  for (const auto &c : cases) {
    // Prefilled so that the rows expecting an empty string prove that the output is written.
    char out[8 + 24] = "junk";
    // The row is recognised by its expected text and gets a capacity of 8: seven characters of
    // "longdirectory/input.ini" and the terminator.
    const bool small = strcmp(c.out, "longdir") == 0;
    bind_sibling_path(c.path, c.name, out, small ? 8 : sizeof out);
    EXPECT_STREQ(out, c.out) << (c.path ? c.path : "(null)");
  }
}

}  // namespace
