#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/config.h"
#include "host/host_env.h"
#include "host_test_util.h"
#include "platform/platform.h"
#include "platform/process.h"
#include "runtime/base/env_switch.h"
#include "runtime/base/title.h"
#include "services/cli.h"
#include "services/rom_check.h"
#include "support/argv_echo.h"

namespace {

// Host tests that also move the working directory, stand in an executable path or set
// environment variables: each is undone at the end.
class HostEnv : public HostTest {
 protected:
  void TearDown() override {
    cli_set_exe_path_for_tests(nullptr);
    for (const std::string &name : set_vars) plat_setenv(name.c_str(), "");
    env_switches_reset_for_tests();
    HostTest::TearDown();
  }
  void setenv_for_test(const std::string &name, const char *value) {
    ASSERT_TRUE(plat_setenv(name.c_str(), value) || !value || !*value) << name;
    set_vars.push_back(name);
  }
  std::string full(const std::string &path) {
    char buf[4096];
    EXPECT_TRUE(plat_full_path(path.c_str(), buf, sizeof buf)) << path;
    return buf;
  }
  std::string cwd() {
    char buf[4096];
    EXPECT_TRUE(plat_current_directory(buf, sizeof buf));
    return buf;
  }
  void make_dirs(const std::string &relative) {
    std::string at = dir.path;
    size_t from = 0;
    while (from <= relative.size()) {
      size_t slash = relative.find('/', from);
      if (slash == std::string::npos) slash = relative.size();
      at += "/" + relative.substr(from, slash - from);
      ASSERT_TRUE(plat_make_directory(at.c_str())) << at;
      from = slash + 1;
    }
  }
  // Windows finds files without regard to letter case, and names them as they were asked for.
  static bool same_path(const std::string &a, const std::string &b) {
#ifdef _WIN32
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
      if (tolower((unsigned char)a[i]) != tolower((unsigned char)b[i])) return false;
    return true;
#else
    return a == b;
#endif
  }
  std::vector<std::string> set_vars;
  TitleDescriptor desc{};  // what g_host_descriptor points at, when a test sets it
};

// --- host_getenv ---------------------------------------------------------------------------

TEST_F(HostEnv, GetenvTakesTheFrameworkNameFirstThenTheTitlePrefix) {
  struct Case {
    const char *prefix;         // descriptor's env_prefix (null: no descriptor)
    const char *framework;      // DROVANE_HOSTENV_PROBE
    const char *title;          // TALV_HOSTENV_PROBE
    const char *expected;
  };
  const Case cases[] = {
      {"TALV", "fw", "title", "fw"},
      {"TALV", nullptr, "title", "title"},
      {"TALV", nullptr, nullptr, nullptr},
      {"", nullptr, "title", nullptr},       // an empty prefix adds no second name
      {nullptr, nullptr, "title", nullptr},  // nor does a missing descriptor
      {nullptr, "fw", nullptr, "fw"},
  };
  desc = TitleDescriptor{};
  for (const Case &c : cases) {
    setenv_for_test("DROVANE_HOSTENV_PROBE", c.framework);
    setenv_for_test("TALV_HOSTENV_PROBE", c.title);
    env_switches_reset_for_tests();
    desc.env_prefix = c.prefix;
    g_host_descriptor = c.prefix ? &desc : nullptr;
    const char *got = host_getenv("HOSTENV_PROBE");
    SCOPED_TRACE(std::string("prefix=") + (c.prefix ? c.prefix : "(none)"));
    if (c.expected)
      EXPECT_STREQ(got, c.expected);
    else
      EXPECT_EQ(got, nullptr);
  }
  EXPECT_EQ(host_getenv(nullptr), nullptr);
}

TEST_F(HostEnv, GetenvReadsEachNameOnceUntilTheTestReset) {
  setenv_for_test("DROVANE_HOSTENV_ONCE", "first");
  env_switches_reset_for_tests();
  EXPECT_STREQ(host_getenv("HOSTENV_ONCE"), "first");
  setenv_for_test("DROVANE_HOSTENV_ONCE", "second");
  EXPECT_STREQ(host_getenv("HOSTENV_ONCE"), "first");
  env_switches_reset_for_tests();
  EXPECT_STREQ(host_getenv("HOSTENV_ONCE"), "second");
}

#ifndef _WIN32
// Windows keeps no empty variables; POSIX does, and an empty value counts as unset.
TEST_F(HostEnv, GetenvPassesOverEmptyValues) {
  desc = TitleDescriptor{};
  desc.env_prefix = "TALV";
  g_host_descriptor = &desc;
  set_vars.push_back("DROVANE_HOSTENV_EMPTY");
  set_vars.push_back("TALV_HOSTENV_EMPTY");
  ASSERT_EQ(setenv("DROVANE_HOSTENV_EMPTY", "", 1), 0);
  ASSERT_EQ(setenv("TALV_HOSTENV_EMPTY", "title", 1), 0);
  env_switches_reset_for_tests();
  EXPECT_STREQ(host_getenv("HOSTENV_EMPTY"), "title");
  ASSERT_EQ(setenv("TALV_HOSTENV_EMPTY", "", 1), 0);
  env_switches_reset_for_tests();
  EXPECT_EQ(host_getenv("HOSTENV_EMPTY"), nullptr);
}
#endif

TEST_F(HostEnv, GetenvCutsComposedNamesTo95Characters) {
  // "DROVANE_" and 87 characters make 95; what follows is not part of the variable's name.
  const std::string kept(87, 'K');
  setenv_for_test("DROVANE_" + kept, "cut");
  env_switches_reset_for_tests();
  EXPECT_STREQ(host_getenv((kept + "IGNORED").c_str()), "cut");
  EXPECT_STREQ(host_getenv(kept.c_str()), "cut");
  EXPECT_EQ(host_getenv(kept.substr(1).c_str()), nullptr);

  // The title's name is cut the same way: "LONGPREFIX_" (11) and 84 characters.
  desc = TitleDescriptor{};
  desc.env_prefix = "LONGPREFIX";
  g_host_descriptor = &desc;
  const std::string name(84, 'T');
  setenv_for_test("LONGPREFIX_" + name, "title-cut");
  env_switches_reset_for_tests();
  EXPECT_STREQ(host_getenv((name + "XYZ").c_str()), "title-cut");
}

// --- host_find_rom -------------------------------------------------------------------------

TEST_F(HostEnv, FindRomTriesNamesAndFoldersInOrder) {
  // The working directory is <root>/w/c, so "../" is <root>/w and "../../" the root; the
  // executable stands in <root>/exe.
  struct Case {
    const char *rom_name;
    std::vector<const char *> files;  // below the root
    const char *expected;             // below the root; null: nothing found
    const char *title = "T";          // the display name
  };
  const Case cases[] = {
      {"T.sfc", {"w/c/T.sfc"}, "w/c/T.sfc"},
      {"T.sfc", {"exe/T.sfc", "w/c/T.sfc"}, "exe/T.sfc"},  // beside the executable first
      {"T.sfc", {"w/roms para recompilar/T.sfc"}, "w/roms para recompilar/T.sfc"},
      {"T.sfc", {"roms para recompilar/T.sfc", "w/T.sfc"}, "w/T.sfc"},  // "../" before the ROM folders
      {"T.sfc", {"w/c/roms para recompilar/T.sfc", "roms para recompilar/T.sfc"}, "w/c/roms para recompilar/T.sfc"},
      // The name as given anywhere beats its other forms anywhere.
      {"T.sfc", {"w/c/T.smc", "roms para recompilar/T.sfc"}, "roms para recompilar/T.sfc"},
      {"T.bin", {"w/c/T.sfc", "w/T.smc"}, "w/T.smc"},  // ".smc" before ".sfc"
      {"T.bin", {"exe/T.sfc"}, "exe/T.sfc"},
      {"T.bin", {"w/c/T.SMC"}, "w/c/T.SMC"},
      {"dir.d/T", {"w/c/dir.smc"}, nullptr},  // a dot in a folder starts no extension
      // The fallback names only when no form of the title's name is anywhere, each looked for
      // where the title's own are: beside the program first.
      {"T.sfc", {"w/rom.sfc", "w/c/rom.smc"}, "w/rom.sfc"},
      {"T.sfc", {"w/rom.smc", "w/rom.sfc"}, "w/rom.sfc"},
      {"T.sfc", {"w/c/rom.sfc", "exe/T.SMC"}, "exe/T.SMC"},
      {"T.sfc", {"rom.sfc", "exe/rom.sfc"}, "exe/rom.sfc"},
      {"T.sfc", {"w/c/rom.sfc", "roms para recompilar/rom.smc"}, "w/c/rom.sfc"},
      {"T.sfc", {"roms para recompilar/rom.smc"}, "roms para recompilar/rom.smc"},
      // The title's other names come between its own and the fallbacks.
      {"T.sfc", {"w/c/rom.sfc", "exe/Talvoren (Spain).sfc"}, "exe/Talvoren (Spain).sfc", "Talvoren"},
      {"T.sfc", {"w/Talvoren.sfc", "w/c/Talvoren (Spain).sfc", "exe/T.smc"}, "exe/T.smc", "Talvoren"},
      {"T.sfc", {"w/Talvoren.sfc", "w/c/Talvoren (Spain).sfc"}, "w/Talvoren.sfc", "Talvoren"},
      {"T.sfc", {"w/c/Talvoren.sfc"}, nullptr, "Other"},
      // Each name in its other ROM forms too, before the next name.
      {"T.sfc", {"w/c/rom.sfc", "w/Talvoren.smc"}, "w/Talvoren.smc", "Talvoren"},
      {"T.sfc", {"w/c/Talvoren (Spain).sfc", "roms para recompilar/Talvoren.SMC"}, "roms para recompilar/Talvoren.SMC",
       "Talvoren"},
      {"T.sfc", {"w/rom.SMC"}, "w/rom.SMC"},
      {"T.sfc", {}, nullptr},
      {nullptr, {"w/c/rom.sfc"}, nullptr},  // a title without a ROM name searches nothing
  };
  desc = TitleDescriptor{};
  g_host_descriptor = &desc;
  int serial = 0;
  for (const Case &c : cases) {
    const std::string root = "case" + std::to_string(serial++);
    SCOPED_TRACE(root);
    make_dirs(root + "/exe");
    make_dirs(root + "/w/c/roms para recompilar");
    make_dirs(root + "/w/c/dir.d");
    make_dirs(root + "/w/roms para recompilar");
    make_dirs(root + "/roms para recompilar");
    for (const char *f : c.files) host_write_text(dir.path + "/" + root + "/" + f, "rom");
    const std::string case_exe = dir.path + "/" + root + "/exe/drovane";
    cli_set_exe_path_for_tests(case_exe.c_str());
    desc.rom_file_name = c.rom_name;
    desc.display_name = c.title;
    char out[1024];
    memset(out, 'x', sizeof out);
    int found;
    {
      CwdScope in(dir.path + "/" + root + "/w/c");
      found = host_find_rom(out, sizeof out);
    }
    if (c.expected) {
      EXPECT_EQ(found, 1);
      EXPECT_TRUE(same_path(out, full(dir.path + "/" + root + "/" + c.expected))) << out;
    } else {
      EXPECT_EQ(found, 0);
      EXPECT_STREQ(out, "");
    }
  }
}

TEST_F(HostEnv, FindRomPassesOverFoldersAndUnfitBuffers) {
  make_dirs("w/c/T.sfc");  // a folder of the ROM's name is not the ROM
  host_write_text(dir.path + "/w/T.sfc", "rom");
  desc = TitleDescriptor{};
  desc.rom_file_name = "T.sfc";
  g_host_descriptor = &desc;
  cli_set_exe_path_for_tests("drovane");
  CwdScope in(dir.path + "/w/c");
  char out[1024];
  ASSERT_EQ(host_find_rom(out, sizeof out), 1);
  EXPECT_EQ(std::string(out), full(dir.path + "/w/T.sfc"));
  // A full path that does not fit is no result (a cut path would name another file).
  char tiny[8] = "junk";
  EXPECT_EQ(host_find_rom(tiny, sizeof tiny), 0);
  EXPECT_STREQ(tiny, "");
}

// --- identity ------------------------------------------------------------------------------

const char kSha[] = "00112233445566778899aabbccddeeff0123456789ABCDEFfedcba9876543210";

TEST_F(HostEnv, ExpectedIdentityDecodesOnlyExactHexTexts) {
  struct Case {
    const char *sha;
    const char *crc;
    int ok;
  };
  const std::string long_sha = std::string(kSha) + "0";
  const std::string bad_sha = "g" + std::string(kSha + 1);
  const Case cases[] = {
      {kSha, "1A2b3C4d", 1},
      {kSha, "1a2b3c4", 0},
      {kSha, "1a2b3c4d5", 0},
      {kSha, "1a2b3c4g", 0},
      {kSha + 1, "1a2b3c4d", 0},
      {long_sha.c_str(), "1a2b3c4d", 0},
      {bad_sha.c_str(), "1a2b3c4d", 0},
      {nullptr, "1a2b3c4d", 0},
      {kSha, nullptr, 0},
  };
  desc = TitleDescriptor{};
  g_host_descriptor = &desc;
  for (const Case &c : cases) {
    desc.expected_sha256 = c.sha;
    desc.expected_crc32 = c.crc;
    u8 sha[32] = {};
    u32 crc = 0;
    SCOPED_TRACE(std::string(c.sha ? c.sha : "(null)") + " " + (c.crc ? c.crc : "(null)"));
    ASSERT_EQ(host_decode_expected_identity(sha, &crc), c.ok);
    if (c.ok) {
      EXPECT_EQ(sha[0], 0x00);
      EXPECT_EQ(sha[1], 0x11);
      EXPECT_EQ(sha[15], 0xff);
      EXPECT_EQ(sha[20], 0x89);
      EXPECT_EQ(sha[23], 0xef);  // upper-case digits decode alike
      EXPECT_EQ(sha[31], 0x10);
      EXPECT_EQ(crc, 0x1a2b3c4du);
    }
  }
  g_host_descriptor = nullptr;
  u8 sha[32];
  u32 crc;
  EXPECT_EQ(host_decode_expected_identity(sha, &crc), 0);
}

TEST_F(HostEnv, ExpectedRowFoldsOnlyHexLetters) {
  const std::string lower = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  const std::string upper = "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF";
  const std::string other = "1" + lower.substr(1);
  // 64 characters that are not all hex: only A-F fold, so "Z" and "z" stay different.
  const std::string zed_upper = "Z" + upper.substr(1), zed_lower = "z" + lower.substr(1);
  const std::string longer = lower + "0", shorter = lower.substr(1);
  struct Case {
    const char *expected;
    const char *row_sha;
    int match;
  };
  const Case cases[] = {
      {lower.c_str(), lower.c_str(), 1},
      {lower.c_str(), upper.c_str(), 1},
      {upper.c_str(), lower.c_str(), 1},
      {lower.c_str(), other.c_str(), 0},
      {lower.c_str(), "", 0},
      {lower.c_str(), nullptr, 0},
      {lower.c_str(), longer.c_str(), 0},
      {zed_upper.c_str(), zed_lower.c_str(), 0},
      {zed_upper.c_str(), zed_upper.c_str(), 1},
      {shorter.c_str(), shorter.c_str(), 0},  // not 64 characters: no SHA-256 test
      {nullptr, lower.c_str(), 0},
  };
  desc = TitleDescriptor{};
  g_host_descriptor = &desc;
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const Case &c = cases[i];
    desc.expected_sha256 = c.expected;
    RomCatalogEntry row{"Talvoren", c.row_sha, "0123456789abcdef0123456789abcdef01234567", "1a2b3c4d", nullptr};
    EXPECT_EQ(host_catalog_row_is_expected(&row), c.match) << "case " << i;
  }
  EXPECT_EQ(host_catalog_row_is_expected(nullptr), 0);
}

// --- relaunch ------------------------------------------------------------------------------

std::string command_line(const char *exe, std::vector<const char *> args, size_t size = 8192) {
  std::vector<char> out(size, 'x');
  bool ok = host_relaunch_command_line(exe, int(args.size()), args.data(), out.data(), out.size());
  EXPECT_TRUE(ok || out[0] == 0);
  return ok ? std::string(out.data()) : "(refused)";
}

// A folder named to the player (where to copy the ROM, where a config.ini was found) loses the
// separators that end it, however many; a root keeps its own, so a drive's root never becomes
// "C:", which names the drive's working folder.
TEST_F(HostEnv, AFolderIsNamedWithoutTheSeparatorsThatEndIt) {
  const struct {
    const char *dir, *named;
  } cases[] = {
      {"/a/b/", "/a/b"}, {"/a/b//", "/a/b"}, {"a\\b\\", "a\\b"}, {"C:/x/", "C:/x"}, {"a", "a"}, {"", ""},
      {"/", "/"},        {"//", "/"},        {"C:\\", "C:\\"},   {"C:\\\\", "C:\\"}, {"C:/", "C:/"},
  };
  for (const auto &c : cases) EXPECT_EQ(without_trailing_separator(c.dir), c.named) << c.dir;
}

TEST_F(HostEnv, CommandLineQuotesEveryItem) {
  struct Case {
    std::vector<const char *> args;
    const char *line;
  };
  const Case cases[] = {
      {{}, R"("C:\Games\drovane.exe")"},
      {{"plain"}, R"("C:\Games\drovane.exe" "plain")"},
      {{"two words", "--rom"}, R"("C:\Games\drovane.exe" "two words" "--rom")"},
      {{""}, R"("C:\Games\drovane.exe" "")"},
      {{"", ""}, R"("C:\Games\drovane.exe" "" "")"},
      {{R"(say "hi")"}, R"("C:\Games\drovane.exe" "say \"hi\"")"},
      {{R"(a\"b)"}, R"("C:\Games\drovane.exe" "a\\\"b")"},       // 1 before a quote: 3
      {{R"(a\\"b)"}, R"("C:\Games\drovane.exe" "a\\\\\"b")"},    // 2 before a quote: 5
      {{R"(a\b\\c)"}, R"("C:\Games\drovane.exe" "a\b\\c")"},     // before other characters: as is
      {{R"(C:\saves\)"}, R"("C:\Games\drovane.exe" "C:\saves\\")"},  // 1 at the end: 2
      {{R"(x\\)"}, R"("C:\Games\drovane.exe" "x\\\\")"},           // 2 at the end: 4
      {{R"(\)"}, R"("C:\Games\drovane.exe" "\\")"},
      {{R"(")"}, R"("C:\Games\drovane.exe" "\"")"},
      {{R"(\"\)"}, R"("C:\Games\drovane.exe" "\\\"\\")"},
      {{"Ñandú ☃"}, "\"C:\\Games\\drovane.exe\" \"Ñandú ☃\""},
  };
  for (const Case &c : cases) EXPECT_EQ(command_line(R"(C:\Games\drovane.exe)", c.args), c.line);
}

TEST_F(HostEnv, CommandLineFitsIn8191Characters) {
  // "e" quoted, a space, and the quoted argument: 6 characters around it.
  const std::string fits(8191 - 6, 'a'), over(8192 - 6, 'a');
  EXPECT_EQ(command_line("e", {fits.c_str()}).size(), 8191u);
  EXPECT_EQ(command_line("e", {over.c_str()}), "(refused)");
  // Doubled backslashes count: 4092 trailing ones become 8184, and the line 8190 or, with
  // one more, 8192.
  const std::string slashes(4092, '\\'), more(4093, '\\');
  EXPECT_EQ(command_line("e", {slashes.c_str()}).size(), 8190u);
  EXPECT_EQ(command_line("e", {more.c_str()}), "(refused)");
  // A buffer smaller than the line refuses it too, even far below the limit.
  EXPECT_EQ(command_line("e", {"abc"}, 9), "(refused)");
  EXPECT_EQ(command_line("e", {"abc"}, 10), R"("e" "abc")");
}

// Arguments that only arrive intact when every quoting rule holds.
const std::vector<const char *> kAwkward = {
    "plain",
    "with space",
    R"(trailing\)",
    R"(C:\path with\ spaces\\)",
    R"(say "hi")",
    R"(back\"quote)",
    R"(\\"\\)",
    "",
    "Ñandú ☃ 日本語 🎮",
    "tab\there",
    "--rom",
};

TEST_F(HostEnv, RelaunchStartsTheExecutableWithItsArgumentsIntact) {
  const std::string exe = argv_echo_path();
  ASSERT_TRUE(plat_file_exists(exe.c_str())) << exe;
  cli_set_exe_path_for_tests(exe.c_str());
  const std::string out = dir.file("args.bin");
  std::vector<const char *> args = {out.c_str()};
  args.insert(args.end(), kAwkward.begin(), kAwkward.end());
  plat_setenv("DROVANE_HANDED_OVER", "");
  testing::internal::CaptureStderr();
  const int started = host_relaunch_self(int(args.size()), args.data());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_EQ(started, 1);
  // The copy started in this one's place waits for it to end before it plays.
  EXPECT_STREQ(plat_getenv("DROVANE_HANDED_OVER"), "1");
  plat_setenv("DROVANE_HANDED_OVER", "");
  std::vector<std::string> got;
  ASSERT_TRUE(argv_echo_wait(out, &got)) << "the new process wrote nothing";
  EXPECT_EQ(got, std::vector<std::string>(kAwkward.begin(), kAwkward.end()));
}

TEST_F(HostEnv, RelaunchFailuresSayWhy) {
  const char *args[] = {"--no-launcher"};
  // No executable path.
  cli_set_exe_path_for_tests("");
  testing::internal::CaptureStderr();
  EXPECT_EQ(host_relaunch_self(1, args), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[relaunch] cannot determine this executable's path\n");

  // A program that is not there: the system's error and the line.
  const std::string missing = dir.file("gone.exe");
  cli_set_exe_path_for_tests(missing.c_str());
  testing::internal::CaptureStderr();
  EXPECT_EQ(host_relaunch_self(1, args), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[relaunch] CreateProcess failed (2): \"" + missing + "\" \"--no-launcher\"\n");

  // A line over the limit starts nothing and says nothing.
  const std::string exe = argv_echo_path();
  cli_set_exe_path_for_tests(exe.c_str());
  const std::string out = dir.file("args.bin");
  const std::string huge(8200, 'a');
  const char *long_args[] = {out.c_str(), huge.c_str()};
  testing::internal::CaptureStderr();
  EXPECT_EQ(host_relaunch_self(2, long_args), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  plat_sleep_ms(200);
  EXPECT_FALSE(plat_file_exists(out.c_str()));
}

// --- config anchoring ----------------------------------------------------------------------

struct AnchorRun {
  std::string out, err, cwd;
};

class HostAnchor : public HostEnv {
 protected:
  // Runs the anchoring from `start` (below the scratch folder) with the executable standing at
  // `exe` (a path without a folder declines the executable anchor).
  AnchorRun run(const std::string &start, const std::string &exe) {
    AnchorRun r;
    cli_set_exe_path_for_tests(exe.c_str());
    CwdScope in(dir.path + "/" + start);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    host_anchor_config();
    r.out = testing::internal::GetCapturedStdout();
    r.err = testing::internal::GetCapturedStderr();
    r.cwd = cwd();
    return r;
  }
  std::string at(const std::string &relative) { return full(dir.path + "/" + relative); }
  // A folder at this process's probe name declines the program's folder as the anchor.
  static std::string own_probe() { return ".drovane_write_probe." + std::to_string(plat_process_id()); }
  static std::string log_line(const std::string &where, const char *anchor) {
    return "config dir anchored: " + where + " (exe-dir anchor: " + anchor + ")\n";
  }
};

TEST_F(HostAnchor, ExecutableFolderWinsAndGetsTheDefaultText) {
  make_dirs("exe");
  make_dirs("a");
  host_write_text(dir.file("a/config.ini"), "[Sound]\nVolume = 5\n");  // ignored: the exe anchors
  AnchorRun r = run("a", dir.path + "/exe/drovane");
  EXPECT_EQ(r.cwd, at("exe"));
  EXPECT_EQ(r.out, "[config.ini] Generated config.ini in the anchored directory\n");
  EXPECT_EQ(host_read_text(dir.file("exe/config.ini")), host_default_config_text());
  EXPECT_NE(r.err.find(log_line(at("exe"), "ok")), std::string::npos) << r.err;
  EXPECT_FALSE(plat_file_exists(dir.file("exe/config.ini.tmp").c_str()));

  // An existing file beside the executable is kept as it is.
  host_write_text(dir.file("exe/config.ini"), "[Sound]\nVolume = 7\n");
  r = run("a", dir.path + "/exe/drovane");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(host_read_text(dir.file("exe/config.ini")), "[Sound]\nVolume = 7\n");
}

TEST_F(HostAnchor, NearestFolderWithAConfigWithinTwoParents) {
  // A config.ini above the working folder is this program's when it holds the first line of the
  // program's own text (its mark), or a line only the program's earlier texts held. A section
  // name proves nothing: other programs write [General], [Sound], [Video] and [Controller] too;
  // nor does the first line of the title's own text, which takes the program's text's place.
  // Another program's is left as it is, and the search goes on above it.
  static const char *const kHeader = "# Written by the game\n";
  const std::string program_text = host_default_config_text();
  const std::string mark = program_text.substr(0, program_text.find('\n'));
  const std::string ours_text = mark + "\n[Sound]\nVolume = 5\n";
  const std::string marked_by_an_editor = "\xEF\xBB\xBF" + mark + "  \r\n[Sound]\r\n";
  const std::string below_a_line_of_the_player = "; the player's own line first\n" + mark + "\n";
  const std::string mark_with_more = mark + ", and more\n[Sound]\n";
  const std::string mark_alone = mark + "\n";
  const char *const kOurs = ours_text.c_str();
  static const char *const kTheirs = "[Other]\nTheme = dark\n";
  struct Case {
    std::vector<std::pair<const char *, const char *>> configs;  // folder, text
    const char *expected_dir;
    bool found_above;
    std::vector<const char *> refused;  // folders whose config.ini is named as another program's
  };
  const Case cases[] = {
      {{{"a/b/c", kTheirs}, {"a", kOurs}}, "a/b/c", false, {}},  // the current folder's: taken as it is
      {{{"a/b", kOurs}, {"a", kOurs}}, "a/b", true, {}},
      {{{"a", kOurs}}, "a", true, {}},
      {{{".", kOurs}}, "a/b/c", false, {}},  // three levels up is too far: a new one where we stand
      {{{"a/b", kTheirs}}, "a/b/c", false, {"a/b"}},
      {{{"a/b", kTheirs}, {"a", kOurs}}, "a", true, {"a/b"}},
      {{{"a/b", "[graphics]\nFullscreen = 1\n"}}, "a/b/c", false, {"a/b"}},
      {{{"a/b", "[General]\nTheme = dark\n[Sound]\n[Video]\n[Controller]\nFullscreen = 1\n"}}, "a/b/c", false, {"a/b"}},
      {{{"a/b", "\xEF\xBB\xBF[Other]\n\n[KeyMap]\n"}}, "a/b/c", false, {"a/b"}},
      {{{"a/b", mark_alone.c_str()}}, "a/b", true, {}},
      {{{"a/b", marked_by_an_editor.c_str()}}, "a/b", true, {}},
      {{{"a/b", below_a_line_of_the_player.c_str()}}, "a/b", true, {}},
      {{{"a/b", mark_with_more.c_str()}}, "a/b/c", false, {"a/b"}},
      // The title's own first line is no mark.
      {{{"a/b", "# Written by the game\n[Sound]\nVolume = 5\n"}}, "a/b/c", false, {"a/b"}},
      // Lines every earlier text of the program held.
      {{{"a/b", "[GamepadMap]\n# Default Xbox-layout mapping. Order matches kKeys_Controls:\n"}}, "a/b", true, {}},
      {{{"a/b", "[KeyMap]\n# in keybinds.ini next to the executable.\n"}}, "a/b", true, {}},
      {{{"a/b", "[KeyMap]\n# in keybinds.ini beside this file.\n"}}, "a/b", true, {}},
      {{{"a/b", ""}}, "a/b/c", false, {"a/b"}},
  };
  std::string header_text = std::string(kHeader) + program_text;
  desc.display_name = "Test";
  desc.default_config = header_text.c_str();
  g_host_descriptor = &desc;
  int serial = 0;
  for (const Case &c : cases) {
    const std::string root = "case" + std::to_string(serial++);
    SCOPED_TRACE(root);
    make_dirs(root + "/a/b/c");
    for (const auto &[d, text] : c.configs) host_write_text(dir.path + "/" + root + "/" + d + "/config.ini", text);
    AnchorRun r = run(root + "/a/b/c", "drovane");
    const std::string where = at(root + "/" + c.expected_dir);
    EXPECT_EQ(r.cwd, where);
    EXPECT_EQ(std::string(player_dir()), where + "/");
    if (c.found_above) {
      EXPECT_EQ(r.out, "Found config.ini in " + where + "\n");
    } else if (!plat_file_exists((dir.path + "/" + root + "/a/b/c/config.ini").c_str()) ||
               c.configs[0].first != std::string("a/b/c")) {
      EXPECT_EQ(r.out, "[config.ini] Generated config.ini in the anchored directory\n");
      EXPECT_EQ(host_read_text(where + "/config.ini"), header_text);
    } else {
      EXPECT_EQ(r.out, "");
    }
    // Every file found stays as it was.
    for (const auto &[d, text] : c.configs)
      EXPECT_EQ(host_read_text(dir.path + "/" + root + "/" + d + "/config.ini"), text) << d;
    for (const char *d : c.refused) {
      EXPECT_NE(r.err.find(at(root + "/" + d) + "/config.ini is not this program's config.ini; left as it is.\n"),
                std::string::npos)
          << r.err;
    }
    if (c.refused.empty()) {
      EXPECT_EQ(r.err.find("is not this program's"), std::string::npos) << r.err;
    }
    // The program's folder is unknown here, so the player is told where the files are kept.
    EXPECT_NE(r.err.find("Saves and settings are kept in " + where + "\n"), std::string::npos) << r.err;
    EXPECT_STREQ(host_player_folder_notice(), ("Saves and settings are kept in " + where).c_str());
    EXPECT_NE(r.err.find(log_line(where, "declined")), std::string::npos) << r.err;
  }
  g_host_descriptor = nullptr;
}

// The program's own text marks the file by its first line; what earlier builds wrote (the same
// text without the mark, with either wording of its keybinds.ini line) is still the program's,
// so no player's folder stops being found.
TEST_F(HostAnchor, ConfigsOfThisProgramsBuildsAreFoundAbove) {
  const std::string marked = host_default_config_text();
  ASSERT_EQ(marked.rfind("# drovane config.ini: ", 0), 0u) << marked;
  const std::string earlier = marked.substr(marked.find('\n') + 1);
  const std::string earliest =
      host_replace_all(earlier, "# in keybinds.ini beside this file.", "# in keybinds.ini next to the executable.");
  ASSERT_NE(earliest, earlier);
  const struct Case {
    const char *name;
    std::string text;
    bool ours;
  } cases[] = {
      {"marked", marked, true},
      {"earlier", earlier, true},
      {"earliest", earliest, true},
      {"earliest without its Xbox comment", host_replace_all(earliest, "Order matches kKeys_Controls:", "Order:"), true},
      {"the same settings without the program's comments", "[General]\nAutosave = 0\n[Sound]\nVolume = 100\n", false},
  };
  int serial = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string root = "built" + std::to_string(serial++);
    make_dirs(root + "/a/b");
    host_write_text(dir.path + "/" + root + "/a/config.ini", c.text);
    AnchorRun r = run(root + "/a/b", "drovane");
    EXPECT_EQ(r.cwd, at(root + (c.ours ? "/a" : "/a/b")));
    EXPECT_EQ(host_read_text(dir.path + "/" + root + "/a/config.ini"), c.text);
    EXPECT_EQ(r.err.find("is not this program's") == std::string::npos, c.ours) << r.err;
  }
}

// Where the working folder takes no file either, the player is told once that progress cannot
// be saved there, and why.
TEST_F(HostAnchor, NoWritableFolderIsSaid) {
  make_dirs("bin/" + own_probe());
  make_dirs("p/q/w/" + own_probe());
  host_write_text(dir.file("p/q/w/config.ini"), "[Sound]\n");
  AnchorRun r = run("p/q/w", dir.path + "/bin/drovane");
  EXPECT_EQ(r.cwd, at("p/q/w"));
  const std::string notice = "Progress cannot be saved in " + at("p/q/w") + ": ";
  ASSERT_NE(host_player_folder_notice(), nullptr);
  EXPECT_EQ(std::string(host_player_folder_notice()).rfind(notice, 0), 0u) << host_player_folder_notice();
  EXPECT_NE(host_player_folder_unwritable(), nullptr);
  EXPECT_NE(r.err.find(notice), std::string::npos) << r.err;

  // The program's own folder: nothing to say.
  make_dirs("exe");
  r = run("p/q/w", dir.path + "/exe/drovane");
  EXPECT_EQ(r.cwd, at("exe"));
  EXPECT_EQ(host_player_folder_notice(), nullptr);
  EXPECT_EQ(host_player_folder_unwritable(), nullptr);
  EXPECT_EQ(std::string(player_dir()), at("exe") + "/");
}

TEST_F(HostAnchor, FallsBackBesideTheProgramWhenTheFolderTakesNoFile) {
  // Folders in the way of every temporary file make the working folder refuse the new file.
  // Started three levels down, so the search for a config.ini stays in the scratch folder. A
  // folder in the way of the write probe declines the program's own folder as the anchor, which
  // still takes a config.ini.
  ASSERT_TRUE(test_block_temporaries(dir.file("p/q/w/config.ini")));
  make_dirs("bin/" + own_probe());
  AnchorRun r = run("p/q/w", dir.path + "/bin/drovane");
  EXPECT_EQ(r.out, "[config.ini] Generated " + dir.path + "/bin/config.ini\n");
  EXPECT_EQ(r.cwd, at("bin"));
  EXPECT_EQ(host_read_text(dir.file("bin/config.ini")), host_default_config_text());
  EXPECT_FALSE(plat_file_exists(dir.file("p/q/w/config.ini").c_str()));
  EXPECT_NE(r.err.find(log_line(at("bin"), "declined")), std::string::npos) << r.err;

  // Neither folder takes one: a warning naming the last place tried, and the defaults.
  ASSERT_TRUE(test_block_temporaries(dir.file("bin2/config.ini")));
  make_dirs("bin2/" + own_probe());
  r = run("p/q/w", dir.path + "/bin2/drovane");
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("Warning: could not write default config.ini to " + dir.path + "/bin2/config.ini\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.cwd, at("p/q/w"));

  // The program's folder unknown: the warning names the working folder's file.
  r = run("p/q/w", "drovane");
  EXPECT_NE(r.err.find("Warning: could not write default config.ini to " + at("p/q/w/config.ini") + "\n"),
            std::string::npos)
      << r.err;
}

TEST_F(HostAnchor, AConfigThatCannotBeReadIsNotReplaced) {
  make_dirs("p/q/w/config.ini");  // there, but not a file that reads
  make_dirs("bin");
  AnchorRun r = run("p/q/w", "drovane");
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("Warning: cannot read " + at("p/q/w/config.ini") + "; running on the default settings\n"),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(plat_is_directory(dir.file("p/q/w/config.ini").c_str()));
  EXPECT_FALSE(plat_file_exists(dir.file("bin/config.ini").c_str()));
  EXPECT_EQ(r.cwd, at("p/q/w"));
}

}  // namespace
