// The host main as a program: each case runs drovane_desktop_main in a child process (SDL's
// dummy video and audio drivers, a scratch directory, --config so nothing moves beside the test
// program) and checks how it ends.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/config.h"
#include "host/host_common.h"
#include "host/host_main.h"
#include "platform/crash.h"
#include "platform/platform.h"
#include "runtime/base/digest.h"
#include "services/cli.h"
#include "src/gen/title.h"
#include "support/test_files.h"
#include "tests/mods/zip_test_util.h"

namespace {

#ifdef _WIN32
const auto kDiedOfFault = testing::ExitedWithCode(int(kPlatAccessViolation));
#else
const auto kDiedOfFault = testing::KilledBySignal(SIGSEGV);
#endif

int cancel_dialog(char *, size_t) { return 0; }
void no_box(const char *, const char *) {}

int g_abort_at;
int g_frames_seen;
void abort_in_frame(double) {
  if (++g_frames_seen == g_abort_at) abort();
}

TitleDescriptor descriptor() {
  TitleDescriptor d = g_title_descriptor;
  d.display_name = "Test Title";
  return d;
}

struct HostRun {
  InheritedTestDir dir{"DROVANE_TEST_HOST_DIR"};
  TitleDescriptor desc = descriptor();
  std::string config_text = host_default_config_text();
  bool keep_config = false;    // leave what is at config.ini as it is
  bool program_here = false;   // the program stands in the directory (rom.cfg is read there)
  int deadline_seconds = 0;    // the child ends with kTestDeadlineExit when it runs longer

  // The child's whole run: into the directory, the headless drivers, then the host main.
  [[noreturn]] void run(std::vector<std::string> args, std::vector<std::pair<const char *, const char *>> env = {}) {
    if (deadline_seconds) test_arm_deadline(deadline_seconds);
    plat_change_directory(dir.path.c_str());
    if (!keep_config) test_write_file("config.ini", config_text.data(), config_text.size());
    static std::string program;
    program = dir.file("drovane");
    if (program_here) cli_set_exe_path_for_tests(program.c_str());
    plat_setenv("SDL_VIDEODRIVER", "dummy");
    plat_setenv("SDL_AUDIODRIVER", "dummy");
    for (const auto &[name, value] : env) plat_setenv(name, value);
    host_fatal_error_set_box(false);
    const RomChooserUi ui = {cancel_dialog, no_box};
    choose_rom_set_ui(&ui);
    args.insert(args.begin(), {"drovane", "--config", dir.file("config.ini")});
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    exit(drovane_desktop_main(&desc, int(args.size()), argv.data()));
  }
};

TEST(HostMainDeathTest, BadDescriptorsAndCommandLinesEndWithTwo) {
  HostRun h;
  h.desc.display_name = nullptr;
  EXPECT_EXIT(h.run({}), testing::ExitedWithCode(2), "descriptor needs display_name and game_info");
  h.desc = descriptor();
  h.desc.game_info = nullptr;
  EXPECT_EXIT(h.run({}), testing::ExitedWithCode(2), "descriptor needs display_name and game_info");
  h.desc = descriptor();
  EXPECT_EXIT(h.run({"--bogus"}), testing::ExitedWithCode(2), "unknown option: --bogus");
  EXPECT_EXIT(h.run({"--launcher", "--no-launcher"}), testing::ExitedWithCode(2), "");
}

TEST(HostMainDeathTest, HelpPrintsTheUsageAndEndsWithZero) {
  HostRun h;
  EXPECT_EXIT(h.run({"--help"}), testing::ExitedWithCode(0), "--no-launcher");
}

// --install-mod puts a package into the mods directory, selects it in state.toml and ends the run.
TEST(HostMainDeathTest, InstallModInstallsAPackageAndEnds) {
  HostRun h;
  TestZipEntry manifest;
  manifest.name = "manifest.toml";
  manifest.method = 8;
  manifest.data = bytes_of(
      "format_version = 1\nid = \"demo.pack\"\nversion = \"1.2.0\"\nname = \"Demo\"\n[[target]]\n"
      "game_id = \"talvoren\"\nrom_sha256 = \"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef\"\n"
      "[[feature]]\nid = \"f\"\nname = \"Feature\"\n");
  const Bytes zip = test_zip_build({manifest});
  ASSERT_TRUE(test_write_file(h.dir.file("demo.snesmod"), zip.data(), zip.size()));
  EXPECT_EXIT(h.run({"--install-mod", h.dir.file("demo.snesmod")}), testing::ExitedWithCode(0),
              "mods: installed demo\\.pack 1\\.2\\.0 into mods/preloaded/packages/demo\\.pack/1\\.2\\.0");
  const std::string mods = h.dir.file("mods/preloaded");
  EXPECT_EQ(plat_regular_file_size((mods + "/packages/demo.pack/1.2.0/manifest.toml").c_str()),
            int64_t(manifest.data.size()));
  EXPECT_NE(test_read_text(mods + "/state.toml").find("[[package]]\nid = \"demo.pack\"\nversion = \"1.2.0\"\n"),
            std::string::npos);
  EXPECT_EXIT(h.run({"--install-mod", h.dir.file("demo.snesmod")}), testing::ExitedWithCode(1),
              "mods: install failed: demo\\.pack 1\\.2\\.0 is already installed");
  EXPECT_EXIT(h.run({"--install-mod", h.dir.file("missing.zip")}), testing::ExitedWithCode(1),
              "mods: install failed: SNES mod archives must use the \\.snesmod extension");
}

// A ROM the host found by its name is checked like any other: the wrong dump is refused.
TEST(HostMainDeathTest, AFoundRomOfTheWrongDumpIsRefusedWithOne) {
  HostRun h;
  h.desc.rom_file_name = "game.sfc";
  h.desc.expected_sha256 = "0000000000000000000000000000000000000000000000000000000000000000";
  h.desc.expected_crc32 = "00000000";
  const std::vector<u8> rom = test_read_file(test_rom_path("bridge_nmi"));
  ASSERT_TRUE(test_write_file(h.dir.file("game.sfc"), rom.data(), rom.size()));
  EXPECT_EXIT(h.run({}), testing::ExitedWithCode(1), "You must legally own a copy of Test Title\\.");
  // Named on the command line, the ROM check lets it through with a warning; the mod plan, which
  // targets the expected dump, does not, with or without a usable mods folder.
  EXPECT_EXIT(h.run({"--rom", h.dir.file("game.sfc")}, {{"DROVANE_RUN_FRAMES", "3"}}), testing::ExitedWithCode(1),
              "mods: plan rejected: The selected ROM does not match this mod catalog target\\.");
  ASSERT_TRUE(plat_remove_tree(h.dir.file("mods/preloaded/packages").c_str()));
  ASSERT_TRUE(test_write_file(h.dir.file("mods/preloaded/packages"), "x", 1));  // the folder cannot be made
  EXPECT_EXIT(h.run({"--rom", h.dir.file("game.sfc")}, {{"DROVANE_RUN_FRAMES", "3"}}), testing::ExitedWithCode(1),
              "mods: plan rejected: The selected ROM does not match this mod catalog target\\.");
  // A title without mods runs it.
  h.desc.mods_id = "";
  EXPECT_EXIT(h.run({"--rom", h.dir.file("game.sfc")}, {{"DROVANE_RUN_FRAMES", "3"}}), testing::ExitedWithCode(0),
              "continuing anyway with an unverified ROM");
}

TEST(HostMainDeathTest, RunFramesEndsTheRunWithZero) {
  HostRun h;
  EXPECT_EXIT(h.run({test_rom_path("bridge_nmi")}, {{"DROVANE_RUN_FRAMES", "30"}}), testing::ExitedWithCode(0),
              "exit: RUN_FRAMES reached after 30 frames");
}

// With a mods folder the start commits the plan before play: state.toml is written with what the
// packages select, and a plan that cannot be played ends the start.
TEST(HostMainDeathTest, StartUpWithAModsFolderCommitsThePlan) {
  HostRun h;
  const std::vector<u8> rom = test_read_file(test_rom_path("bridge_nmi"));
  u8 raw[32];
  sha256_buffer(rom.data(), rom.size(), raw);
  char sha[65];
  digest_to_hex(raw, 32, sha);
  h.desc.expected_sha256 = sha;
  const std::string mods = h.dir.file("mods/preloaded");
  const std::string target = std::string("[[target]]\ngame_id = \"") + h.desc.mods_id + "\"\nrom_sha256 = \"" + sha + "\"\n";
  auto package = [&](const std::string &id, const std::string &rest) {
    const std::string dir = mods + "/packages/" + id + "/1.0.0";
    ASSERT_TRUE(plat_make_directories(dir.c_str()));
    const std::string text = "format_version = 1\nid = \"" + id + "\"\nversion = \"1.0.0\"\nname = \"P\"\n" + target + rest;
    ASSERT_TRUE(test_write_file(dir + "/manifest.toml", text.data(), text.size()));
  };
  package("demo.pack", "[[feature]]\nid = \"look\"\nname = \"Look\"\ndefault_enabled = true\n");
  EXPECT_EXIT(h.run({test_rom_path("bridge_nmi")}, {{"DROVANE_RUN_FRAMES", "3"}}), testing::ExitedWithCode(0),
              "exit: RUN_FRAMES reached after 3 frames");
  const std::string state = test_without_cr(test_read_text(mods + "/state.toml"));
  EXPECT_NE(state.find("[[package]]\nid = \"demo.pack\"\nversion = \"1.0.0\"\n"), std::string::npos) << state;
  EXPECT_NE(state.find("[[feature]]\npackage_id = \"demo.pack\"\nid = \"look\"\nenabled = true\n"), std::string::npos);

  package("needs.file", "[[feature]]\nid = \"f\"\nname = \"F\"\ndefault_enabled = true\n"
                        "[[resource]]\nfeature = \"f\"\nid = \"data\"\nlabel = \"Data\"\n");
  EXPECT_EXIT(h.run({test_rom_path("bridge_nmi")}, {{"DROVANE_RUN_FRAMES", "3"}}), testing::ExitedWithCode(1),
              "mods: plan rejected: Resolve the highlighted mod conflicts before Play\\.");
}

// A ROM that cannot run ends the start with one fatal line that says why; a path of any length
// the system takes runs.
TEST(HostMainDeathTest, AnUnloadableRomIsAFatalError) {
  HostRun h;
  EXPECT_EXIT(h.run({h.dir.file("missing.sfc")}), testing::ExitedWithCode(1), "Error: unable to load rom");
  ASSERT_TRUE(test_write_file(h.dir.file("empty.sfc"), "", 0));
  ASSERT_TRUE(test_write_file(h.dir.file("short.sfc"), std::string(100, 'x').data(), 100));
  plat_make_directory(h.dir.file("folder.sfc").c_str());
  const std::vector<u8> rom = test_read_file(test_rom_path("bridge_nmi"));
  const std::string deep = test_deep_folder(h.dir.path, 1100) + "/game.sfc";
  ASSERT_TRUE(test_write_file(deep, rom.data(), rom.size()));
  const struct {
    std::string path;
    int code;
    const char *said;
  } kCases[] = {
      {h.dir.file("missing.sfc"), 1, "Error: unable to load rom: not found \\(.*missing\\.sfc\\)"},
      {h.dir.file("empty.sfc"), 1, "Error: unable to load rom: the image is smaller than 32 KiB \\(.*empty\\.sfc\\)"},
      {h.dir.file("short.sfc"), 1, "Error: unable to load rom: the image is smaller than 32 KiB \\(.*short\\.sfc\\)"},
      {h.dir.file("folder.sfc"), 1, "Error: unable to load rom: is a folder"},
      {h.dir.file(std::string(kPlatPathMax, 'n') + ".sfc"), 1,
       "Error: unable to load rom: path too long \\(a path of .* characters\\)"},
#ifndef _WIN32
      {h.dir.file(std::string(300, 'n') + ".sfc"), 1, "Error: unable to load rom: path too long"},
#endif
      {deep, 0, "exit: RUN_FRAMES reached after 3 frames"},
  };
  for (const auto &c : kCases) {
    EXPECT_EXIT(h.run({c.path}, {{"DROVANE_RUN_FRAMES", "3"}}), testing::ExitedWithCode(c.code), c.said)
        << c.path.substr(0, 100);
  }
}

// A named pipe at any path the program reads: a plain open waits for a writer for ever. Each
// run must end, inside its deadline, with a line that says what is there.
TEST(HostMainDeathTest, ANamedPipeAtAnyPathTheProgramReadsEndsWithAClearLine) {
  HostRun h;
  if (!plat_file_exists(h.dir.file("probe").c_str()) && !test_make_fifo(h.dir.file("probe")))
    GTEST_SKIP() << "no named pipes here";
  h.deadline_seconds = 60;
  const std::string rom = test_rom_path("sram_once");  // with battery RAM
  // The expected dump, so the mods start and read their files.
  const std::vector<u8> bytes = test_read_file(rom);
  u8 raw[32];
  sha256_buffer(bytes.data(), bytes.size(), raw);
  char sha[65];
  digest_to_hex(raw, 32, sha);
  h.desc.expected_sha256 = sha;
  const std::string pipe = "is a named pipe, not a file";
  const struct {
    const char *name;
    const char *fifo;  // in the directory
    std::vector<std::string> args;  // "F" stands for the pipe's full path
    int code;
    std::string said;
  } kCases[] = {
      {"the ROM", "game.sfc", {"F"}, 1, "game\\.sfc: " + pipe},
      {"rom.cfg", "rom.cfg", {}, 1, "rom\\.cfg: " + pipe + "; ignored"},
      {"the ROM rom.cfg names", "named.sfc", {}, 1, pipe},
      {"the battery save", "saves/save.srm", {rom}, 0, "\\[saves\\] saves/save\\.srm: " + pipe},
      {"a slot's thumbnail", "saves/save0.sav.thumb", {rom}, 0, "\\[state_browser\\] saves/save0\\.sav\\.thumb: " + pipe},
      {"a state to resume", "resume.sav", {"--resume-state", "F", rom}, 0, "resume\\.sav: " + pipe},
      {"a mod package to install", "pack.snesmod", {"--install-mod", "F"}, 1,
       "mods: install failed: cannot open .*pack\\.snesmod: " + pipe},
      {"the mods' state.toml", "mods/preloaded/state.toml", {rom}, 0, "state\\.toml: " + pipe},
      {"a package's manifest.toml", "mods/preloaded/packages/demo.pack/1.0.0/manifest.toml", {rom}, 0,
       "cannot open manifest: .*manifest\\.toml: " + pipe},
      {"config.ini", "config.ini", {rom}, 0, "config\\.ini: " + pipe},
      {"config.local.ini", "config.local.ini", {rom}, 0, "config\\.local\\.ini: " + pipe},
      {"keybinds.ini", "keybinds.ini", {rom}, 0, "\\[Keybinds\\] Cannot read keybinds\\.ini"},
      {"an input script", "script.txt", {"--script", "F", rom}, 3,
       "script failed to load: cannot open '.*script\\.txt' \\(" + pipe + "\\)"},
  };
  for (const auto &c : kCases) {
    const std::string fifo = h.dir.file(c.fifo);
    const std::string folder = fifo.substr(0, fifo.rfind('/'));
    ASSERT_TRUE(plat_make_directories(folder.c_str()));
    // A file an earlier run left there gives way to the pipe (which the child finds made).
    if (plat_regular_file_size(fifo.c_str()) >= 0) plat_remove_file(fifo.c_str());
    ASSERT_TRUE(plat_file_exists(fifo.c_str()) || test_make_fifo(fifo)) << c.name;
    std::vector<std::string> args;
    for (const std::string &a : c.args) args.push_back(a == "F" ? fifo : a);
    const std::string cfg_line = fifo + "\n";
    if (strcmp(c.fifo, "named.sfc") == 0) {
      ASSERT_TRUE(test_write_file(h.dir.file("rom.cfg"), cfg_line.data(), cfg_line.size()));
    }
    h.keep_config = strcmp(c.fifo, "config.ini") == 0;
    h.program_here = true;
    // The browser opens (and reads the slots' thumbnails) in the self-test run.
    const std::vector<std::pair<const char *, const char *>> env = {
        {"DROVANE_RUN_FRAMES", "5"}, {"DROVANE_OVERLAY_SELFTEST", "3"}, {"DROVANE_OVERLAY_SELFTEST_SAVELOAD", "1"}};
    EXPECT_EXIT(h.run(args, env), testing::ExitedWithCode(c.code), c.said) << c.name;
    plat_remove_file(fifo.c_str());
    plat_remove_file(h.dir.file("rom.cfg").c_str());
  }
}

TEST(HostMainDeathTest, CrashesEndTheProcessWithTheirCodes) {
  HostRun h;
  EXPECT_EXIT(h.run({test_rom_path("bridge_nmi")}, {{"DROVANE_RUN_FRAMES", "2000"}, {"DROVANE_CRASH_TEST", "1"}}),
              kDiedOfFault, "SEH CRASH");
  EXPECT_NE(test_read_text(h.dir.file("last_run_report.json")).find("\"seh\""), std::string::npos);
  g_abort_at = 3;
  h.desc.pre_frame = abort_in_frame;
  EXPECT_EXIT(h.run({test_rom_path("bridge_nmi")}, {{"DROVANE_RUN_FRAMES", "50"}}),
              testing::ExitedWithCode(128 + SIGABRT), "CRASH \\(signal");
}

// Autosave writes slot 0 at exit and loads it at the next start; a resume state is deleted after
// loading only when it is the program's own "saves/resume.sav".
TEST(HostMainDeathTest, AutosaveAndResumeStates) {
  HostRun h;
  h.config_text += "\n[General]\nAutosave = 1\n";
  EXPECT_EXIT(h.run({test_rom_path("state_mix")}, {{"DROVANE_RUN_FRAMES", "20"}}), testing::ExitedWithCode(0), "");
  const std::vector<u8> state = test_read_file(h.dir.file("saves/save0.sav"));
  ASSERT_FALSE(state.empty());
  EXPECT_EXIT(h.run({test_rom_path("state_mix")}, {{"DROVANE_RUN_FRAMES", "5"}}), testing::ExitedWithCode(0),
              "savestate load: saves/save0.sav");

  h.config_text = host_default_config_text();
  ASSERT_TRUE(test_write_file(h.dir.file("mine.sav"), state.data(), state.size()));
  ASSERT_TRUE(test_write_file(h.dir.file("saves/resume.sav"), state.data(), state.size()));
  EXPECT_EXIT(h.run({"--resume-state", h.dir.file("mine.sav"), test_rom_path("state_mix")},
                    {{"DROVANE_RUN_FRAMES", "5"}}),
              testing::ExitedWithCode(0), "resume state loaded");
  EXPECT_TRUE(plat_file_exists(h.dir.file("mine.sav").c_str()));
  EXPECT_EXIT(h.run({"--resume-state", h.dir.file("saves/resume.sav"), test_rom_path("state_mix")},
                    {{"DROVANE_RUN_FRAMES", "5"}}),
              testing::ExitedWithCode(0), "resume state loaded");
  EXPECT_FALSE(plat_file_exists(h.dir.file("saves/resume.sav").c_str()));
  test_write_file(h.dir.file("broken.sav"), "x", 1);
  EXPECT_EXIT(h.run({"--resume-state", h.dir.file("broken.sav"), test_rom_path("state_mix")},
                    {{"DROVANE_RUN_FRAMES", "5"}}),
              testing::ExitedWithCode(0), "resume state FAILED to load \\(kept\\)");
  EXPECT_TRUE(plat_file_exists(h.dir.file("broken.sav").c_str()));
}

// Input scripts through the whole program: "quit" ends with 0; an "until" that times out, a
// script with a bad line and one that does not open end with 3, each with its own exit line.
TEST(HostMainDeathTest, InputScriptsEndTheRunWithTheirCodes) {
  HostRun h;
  const std::string rom = test_rom_path("script_pads");
  const auto script = [&](const char *name, const char *text) {
    const std::string path = h.dir.file(name);
    EXPECT_TRUE(test_write_file(path, text, strlen(text)));
    return path;
  };
  EXPECT_EXIT(h.run({"--script", script("quit.txt", "press start 2\nquit\n"), rom}), testing::ExitedWithCode(0),
              "exit: script quit after 3 frames");
  // The count reaches 5 in frame 7's step; the second until then fails from frame 7 on and
  // gives up on the eleventh frame it is not met.
  EXPECT_EXIT(h.run({"--script", script("until.txt", "until 200 == 05 10\nuntil 200 == 00 10\n"), rom}),
              testing::ExitedWithCode(3), "exit: script until timed out after 16 frames");
  EXPECT_EXIT(h.run({"--script", script("bad.txt", "press a 5\nturbo maybe\n"), rom}), testing::ExitedWithCode(3),
              "exit: script failed to load: line 2: expected 'turbo on' or 'turbo off' after 0 frames");
  EXPECT_EXIT(h.run({"--script", script("unknown.txt", "press a 5\nprss start\n"), rom}), testing::ExitedWithCode(3),
              "exit: script failed to load: line 2: unknown command 'prss' after 0 frames");
  EXPECT_EXIT(h.run({"--script", h.dir.file("missing.txt"), rom}, {{"DROVANE_RUN_FRAMES", "5"}}),
              testing::ExitedWithCode(3), "exit: script failed to load: cannot open '.*missing.txt' \\(not found\\)");
}

// The self-test pad opens the browser with Select+R and the filmstrip with Select+R3 and closes
// each with B, all through a virtual gamepad in player 1's slot.
TEST(HostMainDeathTest, TheSelfTestPadOpensAndClosesBothOverlays) {
  HostRun h;
  EXPECT_EXIT(h.run({test_rom_path("demo")}, {{"DROVANE_OVERLAY_SELFTEST_PAD", "20"}, {"DROVANE_RUN_FRAMES", "150"}}),
              testing::ExitedWithCode(0),
              "\\[overlay_selftest_pad\\] ok: browser and rewind both opened and closed from the pad");
}

// The browser self-tests: pad X saves the state of frame 10 into the selected slot; a later run
// loads it at frame 5 with pad A, and its frame 6 is the first run's frame 11.
TEST(HostMainDeathTest, TheBrowserSelfTestsSaveAndLoadThroughTheMenu) {
  HostRun h;
  const std::string rom = test_rom_path("demo");
  EXPECT_EXIT(h.run({rom}, {{"DROVANE_OVERLAY_SELFTEST", "10"},
                            {"DROVANE_OVERLAY_SELFTEST_SAVEONLY", "1"},
                            {"DROVANE_STATE_TRACE", "first.csv"},
                            {"DROVANE_RUN_FRAMES", "14"}}),
              testing::ExitedWithCode(0),
              "pumped 30 present passes, closed: ok");
  EXPECT_EXIT(h.run({rom}, {{"DROVANE_OVERLAY_SELFTEST_LOADAT", "5"},
                            {"DROVANE_STATE_TRACE", "second.csv"},
                            {"DROVANE_RUN_FRAMES", "8"}}),
              testing::ExitedWithCode(0), "load issued");
  const auto line_of = [&](const char *file, const char *frame) {
    const std::string text = test_read_text(h.dir.file(file));
    size_t at = text.find(std::string("\n") + frame + ",");
    if (at == std::string::npos) return std::string();
    at += strlen(frame) + 2;
    return text.substr(at, text.find('\n', at) - at);
  };
  EXPECT_FALSE(line_of("first.csv", "11").empty());
  EXPECT_EQ(line_of("second.csv", "6"), line_of("first.csv", "11"));

  EXPECT_EXIT(h.run({rom}, {{"DROVANE_OVERLAY_SELFTEST", "3"},
                            {"DROVANE_OVERLAY_SELFTEST_SAVELOAD", "1"},
                            {"DROVANE_RUN_FRAMES", "5"}}),
              testing::ExitedWithCode(0),
              "after load, menu is closed");
}

}  // namespace
