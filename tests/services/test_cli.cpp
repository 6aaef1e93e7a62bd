#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/process.h"
#include "runtime/base/digest.h"
#include "services/cli.h"
#include "services/text.h"
#include "services/rom_check.h"
#include "support/test_files.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

std::string err_text() { return test_without_cr(GetCapturedStderr()); }
std::string out_text() { return test_without_cr(GetCapturedStdout()); }

std::string usage_for(const char *program) {
  CaptureStderr();
  cli_print_usage(program, nullptr);
  return err_text();
}

std::string full(const char *path) {
  char buf[1024];
  EXPECT_TRUE(cli_full_path(path, buf, sizeof buf));
  return buf;
}

struct CoverageCall {
  int calls, expose, config, capture;
} g_coverage;
void record_coverage(int expose, int config, int capture) { g_coverage = {g_coverage.calls + 1, expose, config, capture}; }

// What the host does with a parse: exit code 2 for a bad line or unknown option, 0 for help,
// -1 to go on.
struct Outcome {
  int result;
  int exit_code;
  CliOptions opts;
  std::vector<std::string> leftovers;
  std::string err;
};

// Parses into `o` in place: the options' paths point into their own buffers, so the record must
// not be copied afterwards.
void run_into(Outcome &o, std::vector<const char *> args) {
  std::vector<char *> v;
  for (const char *a : args) v.push_back(const_cast<char *>(a));
  v.push_back(nullptr);
  int argc = int(args.size());
  char **argv = v.data();
  o = Outcome{};
  CaptureStderr();
  o.result = parse_command_line(&argc, &argv, &o.opts);
  if (!o.result) o.exit_code = 2;
  else if (o.opts.help) o.exit_code = 0;
  else if (!cli_check_unknown_options(argc, argv, nullptr, nullptr)) o.exit_code = 2;
  else o.exit_code = -1;
  o.err = err_text();
  if (o.result) {
    EXPECT_EQ(argv[argc], nullptr);
    for (int i = 1; i < argc; ++i) o.leftovers.push_back(argv[i]);
  }
}

Outcome run(std::vector<const char *> args) {
  Outcome o;
  run_into(o, args);
  return o;  // returned in place (named return), so its paths stay valid
}

TEST(CommandLine, UsageMatchesGoldenText) {
  std::string golden = test_read_text(std::string(DROVANE_SOURCE_DIR) + "/tests/services/golden/usage.txt");
  ASSERT_FALSE(golden.empty());
  EXPECT_EQ(usage_for("drovane"), golden);
  // Without a program name, and with the extra text after the options.
  std::string generic = usage_for(nullptr);
  EXPECT_EQ(generic.rfind("usage: <game> [options] [<rom>]\n\n", 0), 0u);
  CaptureStderr();
  cli_print_usage("drovane", "extra help\n");
  EXPECT_EQ(err_text(), golden + "extra help\n");
}

TEST(CommandLine, ArgumentTable) {
  std::string usage = usage_for("game");
  struct Case {
    std::vector<const char *> args;
    int result, exit_code;
    std::vector<std::string> leftovers;
    std::string err;
  };
  const Case cases[] = {
      {{"game"}, 1, -1, {}, ""},
      {{"game", "--help", "--launcher", "--no-launcher"}, 1, 0, {}, ""},
      {{"game", "--launcher", "-h", "--bogus"}, 1, 0, {"--bogus"}, ""},
      {{"game", "--rom", "a.sfc", "b.sfc"}, 1, -1, {}, "note: --rom a.sfc overrides the positional ROM b.sfc\n"},
      {{"game", "--rom", "a.sfc", "b.sfc", "c.sfc"}, 1, -1, {"c.sfc"},
       "note: --rom a.sfc overrides the positional ROM b.sfc\n"},
      {{"game", "--rom", "a.sfc", "a.sfc"}, 1, -1, {}, ""},
      {{"game", "--coverage-capture=ON"}, 0, 2, {}, "--coverage-capture requires on or off\n"},
      {{"game", "--coverage-capture="}, 0, 2, {}, "--coverage-capture requires on or off\n"},
      {{"game", "-"}, 1, -1, {"-"}, ""},
      {{"game", "x.sfc", "", "y.sfc"}, 1, -1, {"", "y.sfc"}, ""},
      {{"game", "--config"}, 0, 2, {}, "--config requires a path\n\n" + usage},
      {{"game", "--script", "s.txt", "--resume-state"}, 0, 2, {}, "--resume-state requires a path\n\n" + usage},
      {{"game", "--launcher", "--no-launcher"}, 0, 2, {}, "--launcher and --no-launcher are mutually exclusive\n\n" + usage},
      {{"game", "--bogus", "x.sfc"}, 1, 2, {"--bogus"}, "unknown option: --bogus\n\n" + usage},
      {{"game", "--coverage-capture"}, 1, 2, {"--coverage-capture"}, "unknown option: --coverage-capture\n\n" + usage},
  };
  for (const Case &c : cases) {
    std::string label;
    for (const char *a : c.args) label += std::string("[") + a + "]";
    SCOPED_TRACE(label);
    Outcome o = run(c.args);
    EXPECT_EQ(o.result, c.result);
    EXPECT_EQ(o.exit_code, c.exit_code);
    EXPECT_EQ(o.err, c.err);
    if (c.result) {
      EXPECT_EQ(o.leftovers, c.leftovers);
    }
  }
}

TEST(CommandLine, OptionsAreFilledAndPathsMadeAbsolute) {
  g_coverage = {};
  g_cli_coverage_configure = record_coverage;
  Outcome o = run({"game", "--paused", "--expose-coverage-mod", "--coverage-capture=off", "--no-launcher", "--config",
                   "cfg.ini", "game.sfc", "--script", "one.txt", "--script", "two.txt", "--framedump", "dumps",
                   "--resume-state", "r.sav", "--install-mod", "pack.snesmod"});
  g_cli_coverage_configure = nullptr;
  ASSERT_EQ(o.result, 1);
  const CliOptions &p = o.opts;
  EXPECT_EQ(p.paused, 1);
  EXPECT_EQ(p.expose_coverage_mod, 1);
  EXPECT_EQ(p.no_launcher, 1);
  EXPECT_EQ(p.launcher, 0);
  EXPECT_EQ(p.help, 0);
  EXPECT_EQ(p.coverage_capture, 0);
  EXPECT_EQ(std::string(p.rom), full("game.sfc"));
  EXPECT_EQ(std::string(p.config), full("cfg.ini"));
  EXPECT_EQ(std::string(p.script), full("two.txt"));  // the last of a repeated option
  EXPECT_EQ(std::string(p.framedump), full("dumps"));
  EXPECT_EQ(std::string(p.resume_state), full("r.sav"));
  EXPECT_EQ(std::string(p.install_mod), full("pack.snesmod"));
  EXPECT_EQ(p.rom, p.rom_buf);
  EXPECT_EQ(g_coverage.calls, 1);
  EXPECT_EQ(g_coverage.expose, 1);
  EXPECT_EQ(g_coverage.config, -1);
  EXPECT_EQ(g_coverage.capture, 0);

  Outcome d = run({"game"});
  EXPECT_EQ(d.opts.coverage_capture, -1);
  EXPECT_EQ(d.opts.rom, nullptr);
  EXPECT_EQ(d.opts.config, nullptr);
  Outcome on = run({"game", "--coverage-capture=on"});
  EXPECT_EQ(on.opts.coverage_capture, 1);
}

TEST(CommandLine, MissingArgumentsAndNullEntries) {
  CliOptions o;
  int argc = 1;
  char **argv = nullptr;
  EXPECT_EQ(parse_command_line(&argc, &argv, &o), 0);
  EXPECT_EQ(parse_command_line(nullptr, &argv, &o), 0);
  std::vector<char *> v = {const_cast<char *>("game"), nullptr, const_cast<char *>("--paused"),
                           const_cast<char *>("-x"), nullptr};
  argc = 4;
  argv = v.data();
  ASSERT_EQ(parse_command_line(&argc, &argv, &o), 1);
  EXPECT_EQ(o.paused, 1);
  ASSERT_EQ(argc, 2);
  EXPECT_STREQ(argv[1], "-x");
  EXPECT_EQ(argv[2], nullptr);
}

// The executable's directory helpers, with a stand-in path for the executable.
struct ExePath {
  explicit ExePath(const std::string &p) : path(p) { cli_set_exe_path_for_tests(path.c_str()); }
  ~ExePath() { cli_set_exe_path_for_tests(nullptr); }
  std::string path;
};

TEST(ExecutableDirectory, DirectoryStemAndJoin) {
  struct Case {
    const char *exe, *dir, *stem;
  };
  const Case cases[] = {
      {"/opt/game/GAME.EXE", "/opt/game/", "GAME"},
      {"C:\\Games\\Talvoren\\drovane.exe", "C:\\Games\\Talvoren\\", "drovane"},
      {"/opt/mixed\\dir/run.Exe", "/opt/mixed\\dir/", "run"},
      {"/opt/.exe", "/opt/", ".exe"},
      {"/opt/game/drovane", "/opt/game/", "drovane"},
      {"nodir.exe", "./", "nodir"},
      {"", "./", nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.exe);
    ExePath exe(c.exe);
    char buf[1024];
    exe_dir(buf, sizeof buf);
    EXPECT_STREQ(buf, c.dir);
    if (c.stem) {
      ASSERT_EQ(exe_stem(buf, sizeof buf), 1);
      EXPECT_STREQ(buf, c.stem);
    } else {
      EXPECT_EQ(exe_stem(buf, sizeof buf), 0);
    }
    int joined = exe_dir_join("rom.cfg", buf, sizeof buf);
    if (!strcmp(c.dir, "./")) {
      EXPECT_EQ(joined, 0);
    } else {
      ASSERT_EQ(joined, 1);
      EXPECT_EQ(std::string(buf), std::string(c.dir) + "rom.cfg");
    }
  }
  ExePath exe("/opt/game/drovane.exe");
  char tiny[8];
  EXPECT_EQ(exe_dir_join("rom.cfg", tiny, sizeof tiny), 0);
  EXPECT_EQ(exe_stem(tiny, 4), 0);
  // A folder of any length the system takes is kept whole, and files beside the program are
  // named from it whole; a buffer it does not fit gets nothing of it.
  const std::string deep = "/" + std::string(1100, 'a') + "/" + std::string(2000, 'b') + "/";
  ExePath longer(deep + "x.exe");
  static char buf[kPlatPathMax];
  EXPECT_EQ(exe_dir(buf, sizeof buf), 1);
  EXPECT_EQ(std::string(buf), deep);
  ASSERT_EQ(exe_dir_join("mods/preloaded", buf, sizeof buf), 1);
  EXPECT_EQ(std::string(buf), deep + "mods/preloaded");
  char small[1024];
  EXPECT_EQ(exe_dir(small, sizeof small), 0);
  EXPECT_STREQ(small, "./");
  EXPECT_EQ(exe_dir_join("rom.cfg", small, sizeof small), 0);
  EXPECT_STREQ(small, "");
}

TEST(ExecutableDirectory, RealExecutable) {
  char path[1024], dir[1024];
  ASSERT_EQ(exe_path(path, sizeof path), 1);
  exe_dir(dir, sizeof dir);
  EXPECT_EQ(std::string(path).rfind(dir, 0), 0u);
  char stem[256];
  ASSERT_EQ(exe_stem(stem, sizeof stem), 1);
  EXPECT_STREQ(stem, "test_services");
}

struct CwdRestore {
  char saved[4096];
  CwdRestore() { EXPECT_TRUE(plat_current_directory(saved, sizeof saved)); }
  ~CwdRestore() { plat_change_directory(saved); }
};

std::string cwd() {
  char buf[4096];
  EXPECT_TRUE(plat_current_directory(buf, sizeof buf));
  return buf;
}

// The write probe's name in the program's folder: this process's own.
std::string own_probe() { return ".drovane_write_probe." + std::to_string(plat_process_id()); }

TEST(ExecutableDirectory, AnchorsOnlyInAWritableDirectory) {
  CwdRestore restore;
  TestDir dir;
  std::string before = cwd();
  {
    ExePath exe(dir.path + "/missing/game.exe");
    CaptureStderr();
    EXPECT_EQ(anchor_to_exe_dir(), 0);
    EXPECT_EQ(err_text(), "[Launcher] Executable directory '" + dir.path +
                              "/missing/' is not writable; config and saves stay in the current directory.\n");
    EXPECT_EQ(cwd(), before);
  }
  {
    ExePath exe("game.exe");
    CaptureStderr();
    EXPECT_EQ(anchor_to_exe_dir(), 0);
    EXPECT_EQ(err_text(), "");
  }
  {
    ExePath exe(dir.path + "/game.exe");
    CaptureStderr();
    EXPECT_EQ(anchor_to_exe_dir(), 1);
    EXPECT_EQ(err_text(), "[Launcher] Config/saves anchored to '" + dir.path + "/'.\n");
    EXPECT_EQ(full("."), full(dir.path.c_str()));
    EXPECT_FALSE(plat_file_exists(dir.file(own_probe().c_str()).c_str()));
  }
  {
    // What a copy started at the same instant may hold at a name shared by all copies (a folder
    // keeps it there): this copy's probe has a name of its own, and the other's stays.
    const std::string folder = dir.file("shared");
    ASSERT_TRUE(plat_make_directories((folder + "/.drovane_write_probe").c_str()));
    ExePath exe(folder + "/game.exe");
    CaptureStderr();
    EXPECT_EQ(anchor_to_exe_dir(), 1);
    EXPECT_EQ(err_text(), "[Launcher] Config/saves anchored to '" + folder + "/'.\n");
    EXPECT_TRUE(plat_is_directory((folder + "/.drovane_write_probe").c_str()));
    EXPECT_FALSE(plat_file_exists((folder + "/" + own_probe()).c_str()));
  }
  {
    // A folder with a non-ASCII name: the probe is gone afterwards there too.
    const std::string folder = dir.file("Spi\xc3\xa9le \xe6\x97\xa5");
    ASSERT_TRUE(plat_make_directory(folder.c_str()));
    ExePath exe(folder + "/game.exe");
    CaptureStderr();
    EXPECT_EQ(anchor_to_exe_dir(), 1);
    EXPECT_EQ(err_text(), "[Launcher] Config/saves anchored to '" + folder + "/'.\n");
    EXPECT_FALSE(plat_file_exists((folder + "/" + own_probe()).c_str()));
  }
}

TEST(RomCfg, RoundTripBesideTheExecutable) {
  TestDir dir;
  ExePath exe(dir.path + "/game.exe");
  char buf[1024];
  EXPECT_EQ(rom_cfg_read(buf, sizeof buf), 0);
  EXPECT_EQ(rom_cfg_write(""), 0);
  ASSERT_EQ(rom_cfg_write("/roms/Talvoren (ESP).sfc"), 1);
  EXPECT_EQ(test_read_text(dir.file("rom.cfg")), "/roms/Talvoren (ESP).sfc\n");
  ASSERT_EQ(rom_cfg_read(buf, sizeof buf), 1);
  EXPECT_STREQ(buf, "/roms/Talvoren (ESP).sfc");
  // Only the first line counts, without its CR/LF.
  ASSERT_TRUE(test_write_file(dir.file("rom.cfg"), "C:\\roms\\a.sfc\r\nsecond\n", 22));
  ASSERT_EQ(rom_cfg_read(buf, sizeof buf), 1);
  EXPECT_STREQ(buf, "C:\\roms\\a.sfc");
  ASSERT_TRUE(test_write_file(dir.file("rom.cfg"), "\r\n", 2));
  EXPECT_EQ(rom_cfg_read(buf, sizeof buf), 0);
  ExePath nowhere(dir.path + "/missing/game.exe");
  EXPECT_EQ(rom_cfg_write("/roms/a.sfc"), 0);
}

// rom.cfg is replaced through a temporary: a write that fails part-way (a full disk) leaves the
// path it held, and no temporary behind.
TEST(RomCfg, AFailedWriteKeepsThePreviousPath) {
  TestDir dir;
  ExePath exe(dir.path + "/game.exe");
  ASSERT_EQ(rom_cfg_write("/roms/first.sfc"), 1);
  for (i64 budget : {i64(0), i64(5)}) {
    plat_fail_writes_after_for_tests(budget);
    CaptureStderr();
    EXPECT_EQ(rom_cfg_write("/roms/second.sfc"), 0) << budget;
    plat_fail_writes_after_for_tests(-1);
    EXPECT_EQ(err_text(), "[Launcher] " + dir.file("rom.cfg") + ": not written: " +
                              plat_write_error_text(kPlatWriteFull) + "\n")
        << budget;
    EXPECT_EQ(test_read_text(dir.file("rom.cfg")), "/roms/first.sfc\n") << budget;
    EXPECT_FALSE(plat_file_exists(dir.file("rom.cfg.tmp").c_str())) << budget;
  }
  ASSERT_EQ(rom_cfg_write("/roms/second.sfc"), 1);
  EXPECT_EQ(test_read_text(dir.file("rom.cfg")), "/roms/second.sfc\n");
}

// What an editor or a stray file leaves in rom.cfg's place: blanks at the end of the line are
// trimmed; a folder, or a line longer than any path, is ignored with one line.
TEST(RomCfg, TrailingBlanksAreTrimmedAndWhatIsNoPathIsIgnored) {
  TestDir dir;
  ExePath exe(dir.path + "/game.exe");
  const std::string cfg = dir.file("rom.cfg");
  const std::string too_long(kPlatPathMax + 5, 'r');
  ASSERT_TRUE(test_write_file(dir.file("Talvoren "), "rom", 3));
  const struct {
    std::string text;
    int result;
    const char *read;
  } kCases[] = {
      {"/roms/a.sfc \n", 1, "/roms/a.sfc"},
      {"/roms/a.sfc\t \r\n", 1, "/roms/a.sfc"},
      {"/roms/with space/a b.sfc  ", 1, "/roms/with space/a b.sfc"},
      // The blank is the name's own when the path with it is what stands there.
      {dir.file("Talvoren ") + "\r\n", 1, nullptr},
      {"   \n", 0, ""},
      {too_long + "\n", 0, ""},
  };
  for (const auto &c : kCases) {
    ASSERT_TRUE(test_write_file(cfg, c.text.data(), c.text.size()));
    static char buf[kPlatPathMax];
    CaptureStderr();
    EXPECT_EQ(rom_cfg_read(buf, sizeof buf), c.result) << c.text.substr(0, 40);
    const std::string said = err_text();
    EXPECT_STREQ(buf, c.read ? c.read : dir.file("Talvoren ").c_str()) << c.text.substr(0, 40);
    EXPECT_EQ(said, c.text.size() > kPlatPathMax ? "[Launcher] " + cfg + ": path too long; ignored\n" : "");
  }
  ASSERT_TRUE(plat_remove_file(cfg.c_str()));
  ASSERT_TRUE(plat_make_directory(cfg.c_str()));
  char buf[64];
  CaptureStderr();
  EXPECT_EQ(rom_cfg_read(buf, sizeof buf), 0);
  EXPECT_EQ(err_text(), "[Launcher] " + cfg + ": is a folder; ignored\n");
}

// rom.cfg keeps only a path it gives back as it went in: one with a line break, or longer than
// the reader takes, is not remembered, and a write that cannot be made says why; the path it
// held stays in each case. A path whose name ends in a blank comes back with the blank.
TEST(RomCfg, OnlyAPathThatReadsBackTheSameIsStored) {
  TestDir dir;
  ExePath exe(dir.path + "/game.exe");
  const std::string cfg = dir.file("rom.cfg");
  const std::string blank_end = dir.file("Talvoren ");
  ASSERT_TRUE(test_write_file(blank_end, "rom", 3));
  const std::string too_long = "/roms/" + std::string(kPlatPathMax, 'r') + ".sfc";
  const struct {
    std::string path;
    int result;
    std::string said;  // what follows "[Launcher] <rom.cfg>: "
  } kCases[] = {
      {"/roms/a\nb.sfc", 0, "the ROM path holds a line break; not remembered\n"},
      {"/roms/a.sfc\r", 0, "the ROM path holds a line break; not remembered\n"},
      {too_long, 0, "the ROM path is too long (" + std::to_string(too_long.size()) + " characters); not remembered\n"},
      {blank_end, 1, ""},
      {"/roms/first.sfc", 1, ""},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.path.substr(0, 40));
    ASSERT_TRUE(test_write_file(cfg, "/roms/before.sfc\n", 17));
    CaptureStderr();
    EXPECT_EQ(rom_cfg_write(c.path.c_str()), c.result);
    EXPECT_EQ(err_text(), c.said.empty() ? "" : "[Launcher] " + cfg + ": " + c.said);
    static char buf[kPlatPathMax];
    ASSERT_EQ(rom_cfg_read(buf, sizeof buf), 1);
    EXPECT_EQ(std::string(buf), c.result ? c.path : "/roms/before.sfc");
  }
  // A folder at the temporary's name is passed by; a folder at rom.cfg's own name cannot be
  // replaced: it stays, and one line says why.
  ASSERT_TRUE(plat_make_directory((cfg + ".tmp").c_str()));
  EXPECT_EQ(rom_cfg_write("/roms/second.sfc"), 1);
  EXPECT_EQ(test_read_text(cfg), "/roms/second.sfc\n");
  ASSERT_TRUE(plat_remove_tree((cfg + ".tmp").c_str()));
  ASSERT_TRUE(plat_remove_file(cfg.c_str()));
  ASSERT_TRUE(plat_make_directory(cfg.c_str()));
  CaptureStderr();
  EXPECT_EQ(rom_cfg_write("/roms/third.sfc"), 0);
  const std::string said = err_text();
  EXPECT_EQ(said.rfind("[Launcher] " + cfg + ": not written: ", 0), 0u) << said;
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  EXPECT_TRUE(plat_is_directory(cfg.c_str()));
}

TEST(Strappendf, AppendsWithinTheBuffer) {
  char buf[12] = "ab";
  EXPECT_EQ(strappendf(buf, sizeof buf, "%d-%s", 12, "cd"), 7u);
  EXPECT_STREQ(buf, "ab12-cd");
  EXPECT_EQ(strappendf(buf, sizeof buf, "%s", "overflowing"), 11u);
  EXPECT_STREQ(buf, "ab12-cdover");
  EXPECT_EQ(strappendf(buf, sizeof buf, "more"), 11u);
}

// choose_rom with a scripted dialog and a recording warning box.
struct FakeUi {
  std::vector<std::string> picks;  // what each dialog call returns; past the end: cancel
  size_t dialog_calls = 0;
  std::vector<std::pair<std::string, std::string>> boxes;
};
FakeUi *g_ui;

int fake_dialog(char *out, size_t size) {
  size_t i = g_ui->dialog_calls++;
  if (i >= g_ui->picks.size()) return 0;
  snprintf(out, size, "%s", g_ui->picks[i].c_str());
  return 1;
}
void fake_box(const char *title, const char *text) { g_ui->boxes.emplace_back(title, text); }

struct ChooserFixture : testing::Test {
  TestDir dir;
  ExePath exe{dir.path + "/game.exe"};
  FakeUi ui;
  std::string good, wrong, missing;
  char expected[65];
  RomCatalogEntry rows[1] = {};
  RomVerifier verifier{};

  void SetUp() override {
    g_ui = &ui;
    RomChooserUi fake{fake_dialog, fake_box};
    choose_rom_set_ui(&fake);
    std::vector<u8> rom(65536, 0x5A), other(65536, 0xA5);
    good = dir.file("good.sfc");
    wrong = dir.file("wrong.sfc");
    missing = dir.file("gone.sfc");
    ASSERT_TRUE(test_write_file(good, rom.data(), rom.size()));
    ASSERT_TRUE(test_write_file(wrong, other.data(), other.size()));
    u8 digest[32];
    sha256_buffer(rom.data(), rom.size(), digest);
    digest_to_hex(digest, 32, expected);
    rows[0] = {"Talvoren (ESP)", expected, "", "", ""};
    verifier = {expected, rows, 1, "", nullptr};
  }
  void TearDown() override {
    choose_rom_set_ui(nullptr);
    g_ui = nullptr;
  }
  // The parsed options stay in the fixture: their paths point into their own buffers, so a copy
  // would point into the original's.
  Outcome parsed{};
  const CliOptions &options(std::vector<const char *> args) {
    run_into(parsed, args);
    EXPECT_EQ(parsed.result, 1);
    return parsed.opts;
  }
  // choose_rom_verified on a parsed line, with what it printed.
  struct Chosen {
    int result;
    std::string rom, out, err;
  };
  Chosen choose(std::vector<const char *> args, const RomVerifier *v) {
    const CliOptions &opts = options(args);
    char buf[1024] = "junk";
    CaptureStdout();
    CaptureStderr();
    Chosen c;
    c.result = choose_rom_verified(&opts, buf, sizeof buf, v);
    c.err = err_text();
    c.out = out_text();
    c.rom = buf;
    return c;
  }
};

TEST_F(ChooserFixture, StaleRomCfgGoesStraightToTheDialog) {
  ASSERT_EQ(rom_cfg_write(missing.c_str()), 1);
  ui.picks = {good};
  Chosen c = choose({"game"}, &verifier);
  EXPECT_EQ(c.result, 1);
  EXPECT_EQ(c.out, "[Launcher] ROM: " + good + "\n");
  EXPECT_EQ(c.rom, good);
  EXPECT_EQ(ui.dialog_calls, 1u);
  EXPECT_TRUE(ui.boxes.empty());
  EXPECT_NE(c.err.find("[Launcher] ROM unreadable: '" + missing + "'\n"), std::string::npos);
  // The host rewrites rom.cfg only once the ROM has loaded.
  EXPECT_EQ(test_read_text(dir.file("rom.cfg")), missing + "\n");
}

TEST_F(ChooserFixture, CancelEndsWithoutARom) {
  Chosen c = choose({"game"}, &verifier);
  EXPECT_EQ(c.result, 0);
  EXPECT_EQ(c.err, "[Launcher] No ROM selected - exiting.\n");
  EXPECT_EQ(c.out, "");
  EXPECT_EQ(c.rom, "");
  EXPECT_EQ(ui.dialog_calls, 1u);
  EXPECT_FALSE(plat_file_exists(dir.file("rom.cfg").c_str()));
}

TEST_F(ChooserFixture, WrongDumpWarnsAndAsksAgain) {
  ui.picks = {wrong, good};
  Chosen c = choose({"game"}, &verifier);
  EXPECT_EQ(c.result, 1);
  EXPECT_EQ(c.rom, good);
  ASSERT_EQ(ui.boxes.size(), 1u);
  EXPECT_EQ(ui.boxes[0].first, "ROM not recognized");
  const std::string tail = "\n\nPlease select the correct ROM file.";
  ASSERT_GT(ui.boxes[0].second.size(), tail.size());
  EXPECT_EQ(ui.boxes[0].second.substr(ui.boxes[0].second.size() - tail.size()), tail);
  EXPECT_NE(ui.boxes[0].second.find("This game needs Talvoren (ESP)"), std::string::npos);
  EXPECT_NE(c.err.find("[Launcher] ROM not recognized: '" + wrong + "'\n[Launcher] "), std::string::npos);
}

TEST_F(ChooserFixture, CommandLineRomIsAcceptedUnverified) {
  Chosen c = choose({"game", "--config", "cfg.ini", wrong.c_str()}, &verifier);
  EXPECT_EQ(c.result, 1);
  EXPECT_EQ(c.out, "[Launcher] ROM: " + full(wrong.c_str()) + "\n");
  EXPECT_EQ(c.rom, full(wrong.c_str()));
  EXPECT_NE(c.err.find("[Launcher] Warning: continuing anyway with an unverified ROM\n"), std::string::npos);
  EXPECT_TRUE(ui.boxes.empty());
  EXPECT_EQ(ui.dialog_calls, 0u);
}

TEST_F(ChooserFixture, RomComesFromTheParsedOptionsNotAnotherOptionsValue) {
  std::string cfg = dir.file("cfg.ini");
  ASSERT_TRUE(test_write_file(cfg, "x", 1));
  Chosen c = choose({"game", "--config", cfg.c_str(), good.c_str()}, &verifier);
  EXPECT_EQ(c.result, 1);
  EXPECT_EQ(c.rom, full(good.c_str()));
}

int refuse(const char *, int, void *count) {
  ++*static_cast<int *>(count);
  return 0;
}

TEST_F(ChooserFixture, RefusedCommandLineRomStopsThere) {
  const CliOptions &opts = options({"game", good.c_str()});
  ASSERT_EQ(rom_cfg_write(good.c_str()), 1);
  int asked = 0;
  char out[1024];
  EXPECT_EQ(choose_rom(&opts, out, sizeof out, refuse, &asked), 0);
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(ui.dialog_calls, 0u);
}

// A command-line ROM whose path does not fit the buffer is refused, never cut into the name of
// another file.
TEST_F(ChooserFixture, ACommandLineRomTooLongForTheBufferIsNotCut) {
  const std::string relative = "roms/" + std::string(1100, 'r') + ".sfc";
  const CliOptions &opts = options({"game", relative.c_str()});
  int asked = 0;
  char out[1024] = "junk";
  CaptureStderr();
  EXPECT_EQ(choose_rom(&opts, out, sizeof out, refuse, &asked), 0);
  EXPECT_EQ(err_text(), "[Launcher] ROM path too long (" + std::to_string(strlen(opts.rom)) + " characters)\n");
  EXPECT_EQ(asked, 0);
  EXPECT_STREQ(out, "");
}

TEST_F(ChooserFixture, CachedRomAndNoVerifier) {
  ASSERT_EQ(rom_cfg_write(wrong.c_str()), 1);
  Chosen c = choose({"game"}, nullptr);  // no expected digest: every readable ROM passes
  EXPECT_EQ(c.result, 1);
  EXPECT_EQ(c.rom, wrong);
  EXPECT_EQ(ui.dialog_calls, 0u);
}

}  // namespace
