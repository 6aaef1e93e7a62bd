// The SNES gamepad rows and pad profiles of config.ini: reading the rows the way the host's
// layout allows, golden rewrites that keep every other line, profile keys and token captions.
#include <gtest/gtest.h>

#include <string>

#include "launcher/lib_snes_pad_map.h"
#include "platform/platform.h"
#include "support/test_files.h"

namespace {

// Hands back the bytes unconverted, so the golden comparisons below also see line endings, blank
// lines and a missing last newline.
std::string raw(const std::string &path) {
  std::vector<u8> bytes = test_read_file(path);
  return std::string(bytes.begin(), bytes.end());
}

// ASSERT_TRUE needs a function returning void and leaves only this helper: after a failed write
// the test is marked failed, but the caller runs on.
void put(const std::string &path, const std::string &text) { ASSERT_TRUE(test_write_file(path, text.data(), text.size())); }

// The bar goes before each token but the first, so an empty token stays visible as two bars in a
// row, as in "a||c".
std::string joined(const SnesPadTokens t) {
  std::string s;
  for (int i = 0; i < kSnesPadTokens; ++i) (s += i ? "|" : "") += t[i];
  return s;
}

// The order the tokens have in the file, with Back and Start before the face buttons. A row that
// names fewer tokens keeps these for the remaining positions.
const std::string kDefaults = "DpadUp|DpadDown|DpadLeft|DpadRight|Back|Start|B|A|Y|X|Lb|Rb";

TEST(SnesPadMap, ReadsTheRowsOfGamepadMap) {
  struct {
    // A null config means no config.ini at all, which is a different case from a file without the
    // section.
    const char *what, *config;
    // Counted from zero: player 1 reads ControlsP2, while 0 and 2 both read Controls.
    int player;
    std::string tokens;
  } const cases[] = {
      {"no file", nullptr, 0, kDefaults},
      {"no section", "[Graphics]\nControls = A\n", 0, kDefaults},
      {"two tokens and a comment", "[GamepadMap]\nControls = Guide, R3 # , X, Y\n", 0,
       "Guide|R3|DpadLeft|DpadRight|Back|Start|B|A|Y|X|Lb|Rb"},
      {"lower-case header and row", "[gamepadmap]\ncontrolsp2=R2,L2\n", 1,
       "R2|L2|DpadLeft|DpadRight|Back|Start|B|A|Y|X|Lb|Rb"},
      {"player 3 reads Controls", "[GamepadMap]\nControlsP2 = X\nControls = Y\n", 2,
       "Y|DpadDown|DpadLeft|DpadRight|Back|Start|B|A|Y|X|Lb|Rb"},
      {"semicolon is no comment", "[GamepadMap]\n;Controls = A\nControls = B\n", 0,
       "B|DpadDown|DpadLeft|DpadRight|Back|Start|B|A|Y|X|Lb|Rb"},
      {"hash line skipped, first row wins", "[GamepadMap]\n# Controls = A\n Controls\t= B\r\nControls = C\n", 0,
       "B|DpadDown|DpadLeft|DpadRight|Back|Start|B|A|Y|X|Lb|Rb"},
      {"empty token and extra tokens", "[GamepadMap]\nControls = a,,c,d,e,f,g,h,i,j,k,l,m,n\n", 0,
       "a||c|d|e|f|g|h|i|j|k|l"},
      // Read as the host reads it: a header without its "]" opens no section the host reads.
      {"header name must be whole", "[GamepadMapX]\nControls = A\n[GamepadMap\nControls = Q\n", 0, kDefaults},
      {"header with a comment", "[GamepadMap] # pads\nControls = Q\n", 0,
       "Q|DpadDown|DpadLeft|DpadRight|Back|Start|B|A|Y|X|Lb|Rb"},
      {"an editor's byte-order mark", "\xEF\xBB\xBF[GamepadMap]\nControls = R\n", 0,
       "R|DpadDown|DpadLeft|DpadRight|Back|Start|B|A|Y|X|Lb|Rb"},
      {"a row in an included file", "!include pads.ini\n", 0, "S|DpadDown|DpadLeft|DpadRight|Back|Start|B|A|Y|X|Lb|Rb"},
  };
  TestDir dir;
  // The functions under test take no path and use config.ini in the current folder. Declared after
  // dir, this scope is also destroyed before it.
  CwdScope cwd(dir.path);
  // Stays in place for the whole table; just the last case reaches it, through its !include line.
  put("pads.ini", "[GamepadMap]\nControls = S\n");
  for (const auto &k : cases) {
    // Without this a case with a null config would read the file left by the case before it.
    plat_remove_file("config.ini");
    if (k.config) put("config.ini", k.config);
    SnesPadTokens t;
    // t starts uninitialised and joined() reads each slot, so the reader has to fill all of them,
    // even with no file.
    bind_snes_read_gamepad_map(k.player, t);
    EXPECT_EQ(joined(t), k.tokens) << k.what;
  }
}

TEST(SnesPadMap, DisplayOrderAndCaptions) {
  TestDir dir;
  CwdScope cwd(dir.path);
  SnesPadTokens t;
  // No config.ini exists here, so these are the defaults in another order: slot 4 is Back in the
  // file but B on display.
  bind_snes_gamepad_map_display_order(0, t);
  const char *const expected[] = {"D-Pad Up", "D-Pad Down", "D-Pad Left", "D-Pad Right", "B", "A",
                                  "Y",        "X",          "L1",         "R1",          "Start", "Back"};
  for (int i = 0; i < kSnesPadTokens; ++i) {
    char caption[32];
    bind_snes_pad_token_name(t[i], caption, sizeof caption);
    EXPECT_STREQ(caption, expected[i]) << i;
  }
  // Case does not matter, two spellings can share a caption (Lb and l1 are both L1), and a token
  // without a caption of its own is shown as it is.
  struct {
    const char *token, *caption;
  } const names[] = {{nullptr, "(unbound)"}, {"", "(unbound)"}, {"dpadright", "D-Pad Right"}, {"RB", "R1"},
                     {"l1", "L1"},          {"guide", "Guide"},  {"r3", "R3"},               {"Misc1", "Misc1"}};
  for (const auto &n : names) {
    char caption[32];
    bind_snes_pad_token_name(n.token, caption, sizeof caption);
    EXPECT_STREQ(caption, n.caption) << (n.token ? n.token : "null");
  }
  // Room for three characters and the terminator.
  char small[4];
  bind_snes_pad_token_name("DpadUp", small, sizeof small);
  EXPECT_STREQ(small, "D-P");
}

// The host's own config.ini keeps every line the write does not own, byte for byte.
TEST(SnesPadMap, WritesOnlyItsRow) {
  TestDir dir;
  CwdScope cwd(dir.path);
  const std::string host =
      "[Graphics]\nFullscreen = 0\n# a note\n\n[GamepadMap]\nEnableGamepad1 = 1\n"
      "Controls = DpadUp, DpadDown, DpadLeft, DpadRight, Back, Start, B, A, Y, X, Lb, Rb\n"
      "ControlsP2 = X\nGamepadDeadzone = 3277\n\n[KeyMap]\nReset = Ctrl+r\n";
  put("config.ini", host);
  SnesPadTokens t;
  // A write stores the whole row, so the row is read first. The file gives just X, and the other
  // eleven tokens come from the defaults.
  bind_snes_read_gamepad_map(1, t);
  snprintf(t[0], sizeof t[0], "%s", "L2");
  ASSERT_TRUE(bind_snes_write_gamepad_map(1, t));
  std::string expect = host;
  // 14 is the length of "ControlsP2 = X". The short row comes back with all twelve tokens.
  expect.replace(expect.find("ControlsP2 = X"), 14,
                 "ControlsP2 = L2, DpadDown, DpadLeft, DpadRight, Back, Start, B, A, Y, X, Lb, Rb");
  EXPECT_EQ(raw("config.ini"), expect);
  ASSERT_TRUE(bind_snes_reset_gamepad_map(1));
  // Only the first token differed from the defaults, so swapping these 15 characters gives the
  // complete default row.
  expect.replace(expect.find("ControlsP2 = L2"), 15, "ControlsP2 = DpadUp");
  EXPECT_EQ(raw("config.ini"), expect);
  bind_snes_read_gamepad_map(1, t);
  EXPECT_EQ(joined(t), kDefaults);

  // Without [GamepadMap] the row goes into a new section at the end.
  put("config.ini", "[Sound]\nVolume = 80\n");
  ASSERT_TRUE(bind_snes_reset_gamepad_map(0));
  EXPECT_EQ(raw("config.ini"),
            "[Sound]\nVolume = 80\n\n[GamepadMap]\nControls = DpadUp, DpadDown, DpadLeft, DpadRight, Back, Start, "
            "B, A, Y, X, Lb, Rb\n");
}

TEST(SnesPadMap, LeavesAnotherProgramsConfig) {
  TestDir dir;
  CwdScope cwd(dir.path);
  // An unknown section, a key outside any section, and a section name the host does not read: each
  // makes the write return false and leave the text alone.
  const char *const foreign[] = {"[display]\nscale = 3\n", "scale = 3\n", "[input.p1]\nkey.Up = 82\n"};
  for (const char *text : foreign) {
    put("config.ini", text);
    EXPECT_FALSE(bind_snes_reset_gamepad_map(0)) << text;
    EXPECT_EQ(raw("config.ini"), text);
  }
  // Comments only, or any section the host reads, and it is the host's file.
  put("config.ini", "# nothing yet\n");
  EXPECT_TRUE(bind_snes_reset_gamepad_map(0));
  // One section of the host's is enough, even after a foreign one. The name matches without regard
  // to case, so the value changes in place, the header keeps its spelling and no second section is
  // added.
  put("config.ini", "[Mine]\nx = 1\n[controller.abc]\nName = P\n");
  EXPECT_TRUE(bind_snes_config_set("Controller.abc", "Name", "Q"));
  EXPECT_EQ(raw("config.ini"), "[Mine]\nx = 1\n[controller.abc]\nName = Q\n");
  // A config.ini that cannot be read is never replaced.
  plat_remove_file("config.ini");
  // A folder of that name stands in for a file that exists but cannot be read. The old file has to
  // go first, or the folder could not be made.
  ASSERT_TRUE(plat_make_directory("config.ini"));
  EXPECT_FALSE(bind_snes_reset_gamepad_map(0));
  EXPECT_TRUE(plat_is_directory("config.ini"));
}

TEST(SnesPadMap, ReadsProfileKeys) {
  TestDir dir;
  CwdScope cwd(dir.path);
  // The first section's id is a prefix of the second's, so a loose match would answer "Other". The
  // second holds a semicolon line, blanks around key and value, a carriage return and a repeated
  // key, of which the first counts.
  put("config.ini",
      "[Controller.03ab]\nName = Other\n[Controller.03AB00]\n; Name = no\n  name\t=  My Pad  \r\nName = later\n"
      "Deadzone =\n[GamepadMap]\nDeadzone = 5\n");
  char out[64] = "junk";
  EXPECT_EQ(bind_snes_read_controller_key("03ab00", "NAME", out, sizeof out), 1);
  EXPECT_STREQ(out, "My Pad");
  // The 5 under [GamepadMap] must not leak in, and the "My Pad" left in the buffer must be
  // cleared.
  EXPECT_EQ(bind_snes_read_controller_key("03ab00", "Deadzone", out, sizeof out), 0) << "empty value";
  EXPECT_STREQ(out, "");
  // One character short of the second id and one longer than the first, so it matches neither.
  EXPECT_EQ(bind_snes_read_controller_key("03ab0", "Name", out, sizeof out), 0) << "length must match";
  EXPECT_EQ(bind_snes_read_controller_key("", "Name", out, sizeof out), 0);
  char small[4];
  // A value cut to the buffer still counts as found.
  EXPECT_EQ(bind_snes_read_controller_key("03ab", "Name", small, sizeof small), 1);
  EXPECT_STREQ(small, "Oth");
  plat_remove_file("config.ini");
  // Filled beforehand so that the check below proves a failed read empties the buffer.
  snprintf(out, sizeof out, "x");
  EXPECT_EQ(bind_snes_read_controller_key("03ab", "Name", out, sizeof out), 0);
  EXPECT_STREQ(out, "");
  // Behind an editor's byte-order mark, as the host reads it.
  put("config.ini", "\xEF\xBB\xBF[Controller.03ab]\nName = Marked\n");
  EXPECT_EQ(bind_snes_read_controller_key("03AB", "Name", out, sizeof out), 1);
  EXPECT_STREQ(out, "Marked");
}

}  // namespace
