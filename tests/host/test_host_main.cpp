// The host main as a program: each case runs drovane_desktop_main in a child process (SDL's
// dummy video and audio drivers, a scratch directory, --config so nothing moves beside the test
// program) and checks how it ends.
#include <gmock/gmock.h>
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <filesystem>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#ifndef _WIN32
#include <grp.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "host/config.h"
#include "host/host_common.h"
#include "host/host_main.h"
#include "host/keymap.h"
#include "platform/crash.h"
#include "platform/dialog.h"
#include "platform/folder_lock.h"
#include "platform/platform.h"
#include "platform/process.h"
#include "runtime/base/digest.h"
#include "runtime/base/env_switch.h"
#include "services/cli.h"
#include "services/text.h"
#include "src/gen/title.h"
#include "support/rom_image.h"
#include "support/test_files.h"
#include "support/test_json.h"
#include "tests/mods/zip_test_util.h"

namespace {

#ifdef _WIN32
const auto kDiedOfFault = testing::ExitedWithCode(int(kPlatAccessViolation));
#else
const auto kDiedOfFault = testing::KilledBySignal(SIGSEGV);
#endif

int cancel_dialog(char *, size_t) { return 0; }
void no_box(const char *, const char *) {}
// The fatal error's box, shown on stderr where the death test can read it, with a line that
// says so when one of its lines is wider than the box shows on a 1024-pixel screen (where the box
// keeps a line as long as it is given), or when a paragraph was broken in advance (where the box
// breaks its lines itself, and would break such a line again, leaving a word or two alone).
constexpr const char *kBoxLineTooLong = "[box line too long]";
void box_to_stderr(const char *title, const char *text) {
  fprintf(stderr, "[box] %s: %s\n", title, text);
  const bool box_breaks = plat_message_box_breaks_lines();
  for (const char *line = text; *line;) {
    const char *end = strchr(line, '\n');
    if (!end) end = line + strlen(line);
    size_t characters = 0;
    for (const char *p = line; p < end; ++p) characters += (static_cast<unsigned char>(*p) & 0xC0) != 0x80;
    const bool inside_paragraph = *end && end > line && end[1] && end[1] != '\n';
    if (box_breaks ? inside_paragraph : characters > kTextBoxColumns)
      fprintf(stderr, "%s %.*s\n", kBoxLineTooLong, int(end - line), line);
    line = *end ? end + 1 : end;
  }
}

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
  bool error_box = false;
  bool keep_config = false;    // leave what is at config.ini as it is
  int deadline_seconds = 0;    // the child ends with kTestDeadlineExit when it runs longer
  std::string log_file;        // the child's stderr goes here when set
  std::string exe;             // the program's own path (where rom.cfg lives) when set
  bool with_config = true;     // false: no --config, so the start anchors beside the program
  bool no_console = false;     // stderr reaches no one, as for a Windows start without a console

  // The ROM at `path` becomes the title's expected dump, so the mods start for it.
  std::string expected_sha;
  void expect_rom(const std::string &path) {
    const std::vector<u8> bytes = test_read_file(path);
    u8 raw[32];
    sha256_buffer(bytes.data(), bytes.size(), raw);
    char hex[65];
    digest_to_hex(raw, 32, hex);
    expected_sha = hex;
    desc.expected_sha256 = expected_sha.c_str();
  }

  // The test's own process: a death test's child runs the body again up to its own case, and
  // must leave the files the earlier cases made as they are.
  bool in_parent() const { return dir.own != nullptr; }

  // The child's whole run: into the directory, the headless drivers, then the host main.
  [[noreturn]] void run(std::vector<std::string> args, std::vector<std::pair<const char *, const char *>> env = {}) {
    if (deadline_seconds) test_arm_deadline(deadline_seconds);
    plat_change_directory(dir.path.c_str());
    if (!log_file.empty() && !freopen(log_file.c_str(), "w", stderr)) exit(99);
    // Files kept beside the program (rom.cfg) land in the scratch directory.
    static std::string exe_path;
    exe_path = exe.empty() ? dir.file("drovane") : exe;
    cli_set_exe_path_for_tests(exe_path.c_str());
    if (!keep_config) test_write_file("config.ini", config_text.data(), config_text.size());
    plat_setenv("SDL_VIDEODRIVER", "dummy");
    plat_setenv("SDL_AUDIODRIVER", "dummy");
    for (const auto &[name, value] : env) plat_setenv(name, value);
    env_switches_reset_for_tests();  // the child reads its own environment, not the cache it inherited
    host_fatal_error_set_box(error_box || no_console);
    host_fatal_error_set_box_function(box_to_stderr);
    host_stderr_reaches_someone_set_for_tests(no_console ? 0 : 1);
    const RomChooserUi ui = {cancel_dialog, no_box};
    choose_rom_set_ui(&ui);
    if (with_config) args.insert(args.begin(), {"--config", dir.file("config.ini")});
    args.insert(args.begin(), "drovane");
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

// A package of one feature for the test title's ROM at `path`; its manifest in `manifest`.
bool write_demo_package(const std::string &path, TestZipEntry *manifest) {
  manifest->name = "manifest.toml";
  manifest->method = 8;
  manifest->data = bytes_of(
      "format_version = 1\nid = \"demo.pack\"\nversion = \"1.2.0\"\nname = \"Demo\"\n[[target]]\n"
      "game_id = \"talvoren\"\nrom_sha256 = \"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef\"\n"
      "[[feature]]\nid = \"f\"\nname = \"Feature\"\n");
  const Bytes zip = test_zip_build({*manifest});
  return test_write_file(path, zip.data(), zip.size());
}

// --install-mod puts a package into the mods directory, selects it in state.toml and ends the run.
TEST(HostMainDeathTest, InstallModInstallsAPackageAndEnds) {
  HostRun h;
  TestZipEntry manifest;
  ASSERT_TRUE(write_demo_package(h.dir.file("demo.snesmod"), &manifest));
  EXPECT_EXIT(h.run({"--install-mod", h.dir.file("demo.snesmod")}), testing::ExitedWithCode(0),
              "mods: installed demo\\.pack 1\\.2\\.0 into mods/preloaded/packages/demo\\.pack/1\\.2\\.0");
  const std::string mods = h.dir.file("mods/preloaded");
  EXPECT_EQ(plat_regular_file_size((mods + "/packages/demo.pack/1.2.0/manifest.toml").c_str()),
            int64_t(manifest.data.size()));
  EXPECT_NE(test_read_text(mods + "/state.toml").find("[[package]]\nid = \"demo.pack\"\nversion = \"1.2.0\"\n"),
            std::string::npos);
  // The same package again finishes as it stands; another under the same version is refused.
  EXPECT_EXIT(h.run({"--install-mod", h.dir.file("demo.snesmod")}), testing::ExitedWithCode(0),
              "mods: demo\\.pack 1\\.2\\.0 was already in place; its install is finished and it is selected");
  manifest.data.insert(manifest.data.end(), {'#', '\n'});
  const Bytes other = test_zip_build({manifest});
  ASSERT_TRUE(test_write_file(h.dir.file("other.snesmod"), other.data(), other.size()));
  EXPECT_EXIT(h.run({"--install-mod", h.dir.file("other.snesmod")}), testing::ExitedWithCode(1),
              "mods: install failed: demo\\.pack 1\\.2\\.0 is already installed");
  EXPECT_EXIT(h.run({"--install-mod", h.dir.file("missing.zip")}), testing::ExitedWithCode(1),
              "mods: install failed: SNES mod archives must use the \\.snesmod extension");
}

// Where stderr reaches no one (a Windows start from a file association, without a console),
// --install-mod says its outcome in a box as well: what was installed and where, or why not, and
// where a folder of the player's went. With a console the line is enough.
TEST(HostMainDeathTest, InstallModSaysItsOutcomeInABoxWithoutAConsole) {
  HostRun h;
  TestZipEntry manifest;
  ASSERT_TRUE(write_demo_package(h.dir.file("demo.snesmod"), &manifest));
  manifest.data.insert(manifest.data.end(), {'#', '\n'});
  const Bytes other = test_zip_build({manifest});
  ASSERT_TRUE(test_write_file(h.dir.file("other.snesmod"), other.data(), other.size()));
  const std::string mods = "mods/preloaded";
  auto players_folder = [&] {
    if (!h.in_parent()) return;
    ASSERT_TRUE(plat_remove_tree(h.dir.file("mods").c_str()));
    ASSERT_TRUE(plat_make_directories(h.dir.file("mods/preloaded/packages/demo.pack/1.2.0/art").c_str()));
  };
  players_folder();
  EXPECT_EXIT(h.run({"--install-mod", h.dir.file("demo.snesmod")}), testing::ExitedWithCode(0),
              testing::Not(testing::HasSubstr("[box]")));
  players_folder();
  h.no_console = true;
  const std::string installed = "demo.pack 1.2.0 is installed in " + mods + "/packages/demo.pack/1.2.0 and chosen: "
                                "it plays from the game's next start.\n\ndemo.pack 1.2.0 is installed; your folder in "
                                "its place is kept, set aside to " + mods + "/set-aside/demo.pack-1.2.0.";
  EXPECT_EXIT(h.run({"--install-mod", h.dir.file("demo.snesmod")}), testing::ExitedWithCode(0),
              testing::HasSubstr("[box] Talvoren Recompiled: " + text_box_text(installed.c_str()) + "\n"));
  // The archive is named as the command line gave it, in the system's spelling.
  char archive[4096];
  ASSERT_TRUE(plat_full_path(h.dir.file("other.snesmod").c_str(), archive, sizeof archive));
  const std::string refused =
      "The mod package " + std::string(archive) + " was not installed: demo.pack 1.2.0 is already installed.";
  EXPECT_EXIT(h.run({"--install-mod", h.dir.file("other.snesmod")}), testing::ExitedWithCode(1),
              testing::HasSubstr("[box] Talvoren Recompiled: " + text_box_text(refused.c_str()) + "\n"));
  // A package put in place whose choice cannot be saved (state.toml is marked read-only) is said
  // as installed and not chosen, never as an install that failed.
  const std::string state = h.dir.file("mods/preloaded/state.toml");
  if (h.in_parent()) {
    ASSERT_TRUE(plat_remove_tree(h.dir.file("mods").c_str()));
    ASSERT_TRUE(plat_make_directories(h.dir.file("mods/preloaded").c_str()));
    ASSERT_TRUE(test_write_file(state, "# mine\n", 7));
    std::filesystem::permissions(state, std::filesystem::perms::owner_read | std::filesystem::perms::group_read |
                                            std::filesystem::perms::others_read);
  }
  EXPECT_EXIT(h.run({"--install-mod", h.dir.file("demo.snesmod")}), testing::ExitedWithCode(1),
              testing::AllOf(testing::HasSubstr("mods: installed demo.pack 1.2.0 into " + mods +
                                                "/packages/demo.pack/1.2.0, but not chosen: demo.pack 1.2.0 is "
                                                "installed; state.toml could not be written"),
                             testing::Not(testing::HasSubstr("was not installed")),
                             testing::Not(testing::HasSubstr("install failed"))));
  std::filesystem::permissions(state, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
}

// What the mods folder holds for the player to see to is said once on screen as the game starts,
// naming the run's report, which lists it whole; mods that cannot start are said the same way. A
// folder in order says nothing.
TEST(HostMainDeathTest, WhatTheModsFolderHoldsForThePlayerIsOnScreenAndInTheReport) {
  HostRun h;
  h.expect_rom(test_rom_path("bridge_nmi"));
  const std::string mods = h.dir.file("mods/preloaded");
  auto report_lines = [&] {
    JsonValue report;
    std::string error;
    EXPECT_TRUE(json_parse(test_read_text(h.dir.file("last_run_report.json")), &report, &error)) << error;
    std::vector<std::string> lines;
    if (const JsonValue *listed = report.find("mods_attention"))
      for (const JsonValue &line : listed->items) lines.push_back(line.text);
    return lines;
  };
  EXPECT_EXIT(h.run({test_rom_path("bridge_nmi")}, {{"DROVANE_RUN_FRAMES", "3"}}), testing::ExitedWithCode(0),
              testing::AllOf(testing::HasSubstr("RUN_FRAMES reached"), testing::Not(testing::HasSubstr("on screen: Mods"))));
  EXPECT_EQ(report_lines(), std::vector<std::string>{});

  if (h.in_parent()) {
    ASSERT_TRUE(plat_make_directories((mods + "/packages/hand.pack/1.0.0").c_str()));
  }
  // The toast as it was put on screen, from the report's breadcrumbs (a long one takes several).
  auto toast = [&] {
    JsonValue report;
    std::string error, text;
    EXPECT_TRUE(json_parse(test_read_text(h.dir.file("last_run_report.json")), &report, &error)) << error;
    for (const JsonValue &e : report["breadcrumbs"]["events"].items)
      for (const char *label : {"on screen: ", "on screen (continued): "})
        if (e["msg"].text.rfind(label, 0) == 0) text += e["msg"].text.substr(strlen(label));
    return text;
  };
  const std::string hand = "hand.pack 1.0.0 is not installed, and its folder is left as it is: it is empty; put the "
                           "package's manifest.toml in it to use it, or install the package's .snesmod file: "
                           "mods/preloaded/packages/hand.pack/1.0.0";
  // One thing: the toast says it and what to do, and points at no report.
  EXPECT_EXIT(h.run({test_rom_path("bridge_nmi")}, {{"DROVANE_RUN_FRAMES", "3"}}), testing::ExitedWithCode(0),
              testing::HasSubstr("on screen: Mods: hand.pack 1.0.0 is not installed"));
  EXPECT_EQ(toast(), "Mods: " + hand + ".");
  EXPECT_EQ(report_lines(), std::vector<std::string>{"mods: " + hand});

  // Several: each line of state.toml to see to counts, and the toast says how many more there
  // are and that the report lists them once the game ends (it is written then).
  if (h.in_parent()) {
    const std::string lines = "[[feature]]\npackage_id = \"p\"\nid = \"f\"\nid = \"g\"\nenabled = maybe\nstray\n";
    ASSERT_TRUE(test_write_file(mods + "/state.toml", lines.data(), lines.size()));
  }
  EXPECT_EXIT(h.run({test_rom_path("bridge_nmi")}, {{"DROVANE_RUN_FRAMES", "3"}}), testing::ExitedWithCode(0),
              testing::HasSubstr("on screen: Mods: hand.pack 1.0.0 is not installed"));
  const std::string said = toast();
  EXPECT_EQ(said.rfind("Mods: " + hand + ". And 4 more things to see to, which ", 0), 0u) << said;
  const std::string end = "last_run_report.json lists once the game ends.";
  EXPECT_EQ(said.substr(said.size() - std::min(said.size(), end.size())), end) << said;
  const std::vector<std::string> several = report_lines();
  ASSERT_EQ(several.size(), 5u);
  EXPECT_EQ(several[2].rfind("mods: mods/preloaded/state.toml line 4: id is given again in its block", 0), 0u)
      << several[2];
  if (h.in_parent()) {
    ASSERT_TRUE(plat_remove_file((mods + "/state.toml").c_str()));
  }

  if (h.in_parent()) {
    ASSERT_TRUE(plat_remove_tree(h.dir.file("mods").c_str()));
    ASSERT_TRUE(plat_make_directories(mods.c_str()));
    ASSERT_TRUE(test_write_file(mods + "/packages", "x", 1));  // the folder cannot be made
  }
  EXPECT_EXIT(h.run({test_rom_path("bridge_nmi")}, {{"DROVANE_RUN_FRAMES", "3"}}), testing::ExitedWithCode(0),
              testing::HasSubstr("on screen: Mods are off for this run: cannot create mods directory: "));
  const std::vector<std::string> off = report_lines();
  ASSERT_EQ(off.size(), 1u);
  EXPECT_EQ(off[0].rfind("mods: unavailable: cannot create mods directory: ", 0), 0u) << off[0];
}

#ifndef _WIN32
// The mods folder beside a program whose folder is deeper than any fixed path field: the package
// lands there, named whole. (Under wine a child started from so deep a folder does not come back;
// the case runs natively.)
TEST(HostMainDeathTest, InstallModIntoAProgramFolderPastAThousandBytes) {
  HostRun h;
  TestZipEntry manifest;
  ASSERT_TRUE(write_demo_package(h.dir.file("demo.snesmod"), &manifest));
  const std::string folder = test_deep_folder(h.dir.path, 1100);
  h.exe = folder + "/drovane";
  h.with_config = false;
  EXPECT_EXIT(h.run({"--install-mod", h.dir.file("demo.snesmod")}), testing::ExitedWithCode(0),
              "mods: installed demo\\.pack 1\\.2\\.0 into ");
  const std::string mods = folder + "/mods/preloaded";
  EXPECT_EQ(plat_regular_file_size((mods + "/packages/demo.pack/1.2.0/manifest.toml").c_str()),
            int64_t(manifest.data.size()));
  EXPECT_NE(test_read_text(mods + "/state.toml").find("[[package]]\nid = \"demo.pack\"\n"), std::string::npos);
}
#endif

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
  // targets the expected dump, does not.
  EXPECT_EXIT(h.run({"--rom", h.dir.file("game.sfc")}, {{"DROVANE_RUN_FRAMES", "3"}}), testing::ExitedWithCode(1),
              "mods: plan rejected: The selected ROM does not match this mod catalog target\\.");
  // Mods that cannot start commit no plan: the ROM the check accepted runs. So does a title
  // without mods.
  ASSERT_TRUE(plat_remove_tree(h.dir.file("mods/preloaded/packages").c_str()));
  ASSERT_TRUE(test_write_file(h.dir.file("mods/preloaded/packages"), "x", 1));  // the folder cannot be made
  EXPECT_EXIT(h.run({"--rom", h.dir.file("game.sfc")}, {{"DROVANE_RUN_FRAMES", "3"}}), testing::ExitedWithCode(0),
              "continuing anyway with an unverified ROM");
  h.desc.mods_id = "";
  EXPECT_EXIT(h.run({"--rom", h.dir.file("game.sfc")}, {{"DROVANE_RUN_FRAMES", "3"}}), testing::ExitedWithCode(0),
              "continuing anyway with an unverified ROM");
}

// A build configured without the expected ROM's digests says so, and how to set them, in the
// line that tells why mods are off; the game still runs.
TEST(HostMainDeathTest, WithoutTheExpectedDigestsTheModsLineSaysWhy) {
  HostRun h;
  h.desc.expected_sha256 = "";
  h.desc.expected_crc32 = "";
  EXPECT_EXIT(h.run({test_rom_path("bridge_nmi")}, {{"DROVANE_RUN_FRAMES", "3"}}), testing::ExitedWithCode(0),
              "mods: unavailable: this build was configured without the expected ROM's digests; configure it with "
              "-DDROVANE_EXPECTED_SHA256=<64 hex digits> -DDROVANE_EXPECTED_CRC32=<8 hex digits> to use mods");
}

// The run's report names the SDL the program was built against and the one it runs with.
TEST(HostMainDeathTest, RunFramesEndsTheRunWithZero) {
  HostRun h;
  EXPECT_EXIT(h.run({test_rom_path("bridge_nmi")}, {{"DROVANE_RUN_FRAMES", "30"}}), testing::ExitedWithCode(0),
              "exit: RUN_FRAMES reached after 30 frames");
  JsonValue report;
  std::string error;
  ASSERT_TRUE(json_parse(test_read_text(h.dir.file("last_run_report.json")), &report, &error)) << error;
  const int linked = SDL_GetVersion();
  EXPECT_EQ(report["sdl"]["compiled"].text, std::to_string(SDL_MAJOR_VERSION) + "." +
                                                std::to_string(SDL_MINOR_VERSION) + "." +
                                                std::to_string(SDL_MICRO_VERSION));
  EXPECT_EQ(report["sdl"]["linked"].text, std::to_string(linked / 1000000) + "." +
                                              std::to_string(linked / 1000 % 1000) + "." +
                                              std::to_string(linked % 1000));
}

// With a mods folder the start commits the plan before play: what the packages select by default
// plays without a state.toml being written, a plan that cannot be played ends the start, and
// the player's choice in state.toml is what plays, its file left as written.
TEST(HostMainDeathTest, StartUpWithAModsFolderCommitsThePlan) {
  HostRun h;
  h.expect_rom(test_rom_path("bridge_nmi"));
  const char *sha = h.desc.expected_sha256;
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
  EXPECT_FALSE(plat_file_exists((mods + "/state.toml").c_str()));

  package("needs.file", "[[feature]]\nid = \"f\"\nname = \"F\"\ndefault_enabled = true\n"
                        "[[resource]]\nfeature = \"f\"\nid = \"data\"\nlabel = \"Data\"\n");
  EXPECT_EXIT(h.run({test_rom_path("bridge_nmi")}, {{"DROVANE_RUN_FRAMES", "3"}}), testing::ExitedWithCode(1),
              "mods: plan rejected: needs\\.file 1\\.0\\.0, feature "
              "'f', resource 'data': Required: select a file\\. To play, remove the folder .*needs\\.file/1\\.0\\.0, "
              "or turn the feature off in .*state\\.toml");
  const std::string off = "[[feature]]\npackage_id = \"needs.file\"\nid = \"f\"\nenabled = false\n";
  ASSERT_TRUE(test_write_file(mods + "/state.toml", off.data(), off.size()));
  EXPECT_EXIT(h.run({test_rom_path("bridge_nmi")}, {{"DROVANE_RUN_FRAMES", "3"}}), testing::ExitedWithCode(0),
              "exit: RUN_FRAMES reached after 3 frames");
  EXPECT_EQ(test_read_text(mods + "/state.toml"), off);
}

// A ROM the machine cannot take ends the start with the loader's own reason, in the error box
// too, and rom.cfg keeps naming the ROM that worked before; one that loads replaces it.
TEST(HostMainDeathTest, AnUnloadableRomIsAFatalErrorThatSaysWhy) {
  HostRun h;
  h.error_box = true;
  char good[1024];
  ASSERT_TRUE(plat_full_path(test_rom_path("bridge_nmi").c_str(), good, sizeof good));
  const std::string rom_cfg = h.dir.file("rom.cfg");
  ASSERT_TRUE(test_write_file(rom_cfg, "elsewhere.sfc\n", 14));
  RomSpec dsp;
  dsp.map_mode = 0x21;
  dsp.chipset = 0x03;
  const std::vector<u8> small(1024, 0xEA), nec = make_rom_image(dsp);
  struct Case {
    const char *name;
    const std::vector<u8> *bytes;  // null: no file at all
    const char *reason;
  } cases[] = {
      {"missing.sfc", nullptr, "not found"},
      {"empty.sfc", &small, "the image is smaller than 32 KiB"},
      {"small.sfc", &small, "the image is smaller than 32 KiB"},
      {"dsp.sfc", &nec, "the image needs an unsupported NEC DSP board"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = h.dir.file(c.name);
    if (c.bytes) {
      ASSERT_TRUE(test_write_file(path, c.bytes->data(), strcmp(c.name, "empty.sfc") ? c.bytes->size() : 0));
    }
    const std::string said = std::string("unable to load rom: ") + c.reason;
    EXPECT_EXIT(h.run({path}), testing::ExitedWithCode(1),
                testing::AllOf(testing::HasSubstr("[box] " + std::string(h.desc.window_title) + ": " + said),
                               testing::HasSubstr("Error: " + said)));
    EXPECT_EQ(test_read_text(rom_cfg), "elsewhere.sfc\n");
  }
  EXPECT_EXIT(h.run({good}, {{"DROVANE_RUN_FRAMES", "2"}}), testing::ExitedWithCode(0), "RUN_FRAMES reached");
  EXPECT_EQ(test_without_cr(test_read_text(rom_cfg)), std::string(good) + "\n");
}

// A copy started to play in a folder another copy holds ends at once through the error box, which
// names the folder and says what to do; commands that end without playing go on beside it.
TEST(HostMainDeathTest, ASecondCopyInTheFolderEndsThroughItsBox) {
  HostRun h;
  h.error_box = true;
  // The first copy's hold (a death test's child that runs this body again leaves it to the parent).
  PlatFolderLock *first = testing::internal::InDeathTestChild() ? nullptr : plat_folder_lock(h.dir.path.c_str(), 0);
  ASSERT_TRUE(first || testing::internal::InDeathTestChild());
  const std::string rom = test_rom_path("bridge_nmi");
  // The box breaks its lines to fit the screen; the error line after it holds the text as one.
  const std::string box = std::string("[box] ") + h.desc.window_title + ": This folder's program is already running";
  EXPECT_EXIT(h.run({rom}, {{"DROVANE_RUN_FRAMES", "2"}}), testing::ExitedWithCode(1),
              testing::AllOf(testing::HasSubstr(box), testing::HasSubstr("Error: This folder's program is already running ("),
                             testing::HasSubstr(").\n\nClose it first, then start the game again: one copy at a time "
                                                "plays with the saves and settings kept there."),
                             testing::Not(testing::HasSubstr("crash report preserved"))));
  EXPECT_FALSE(plat_file_exists(h.dir.file("saves/save.srm").c_str()));
  // The folder is the playing copy's: the refused one leaves neither a report nor a crash copy.
  std::vector<std::string> names;
  ASSERT_TRUE(plat_list_directory(
      h.dir.path.c_str(), [](void *ctx, const char *n) { static_cast<std::vector<std::string> *>(ctx)->push_back(n); },
      &names));
#ifdef _WIN32
  names.erase(std::remove(names.begin(), names.end(), ".lock"), names.end());  // the first copy's
#endif
  EXPECT_THAT(names, testing::UnorderedElementsAre("config.ini")) << "written by the refused copy";
  EXPECT_EXIT(h.run({"--help"}), testing::ExitedWithCode(0), "--no-launcher");
  EXPECT_EXIT(h.run({"--install-mod", h.dir.file("missing.snesmod")}), testing::ExitedWithCode(1),
              testing::AllOf(testing::HasSubstr("mods: install failed"),
                             testing::Not(testing::HasSubstr("already running"))));
  plat_folder_unlock(first);
}

// Every start that cannot go on ends with exit code 1 through the error box, with its reason and
// what the player can do about it.
TEST(HostMainDeathTest, StartFailuresEndThroughTheErrorBox) {
  HostRun h;
  h.error_box = true;
  const std::string rom = test_rom_path("bridge_nmi");
  const std::string box = std::string("[box] ") + h.desc.window_title + ": ";
  // What the box says: its first words, and the fix behind the reason, each as the box breaks
  // its lines (both start where a line does, so their breaks are those of the whole text).
  const struct {
    const char *name;
    std::vector<std::string> args;
    std::vector<std::pair<const char *, const char *>> env;
    std::string opens, fix;
  } kCases[] = {
      {"a sound driver SDL lacks", {rom}, {{"SDL_AUDIODRIVER", "nonsense"}},
       "Failed to init SDL: Audio target 'nonsense' not available\n\nThe environment variable SDL_AUDIODRIVER "
       "asks for the driver 'nonsense': remove it, or name one this system has.",
       ""},
      {"a video driver SDL lacks", {rom}, {{"SDL_VIDEODRIVER", "nonsense"}}, "Failed to init SDL: ",
       "\n\nThe environment variable SDL_VIDEODRIVER asks for the driver 'nonsense'"},
      {"no ROM chosen", {}, {},
       "No ROM of Test Title was chosen. You must legally own a copy of Test Title.\n\nStart the game "
       "again and choose your copy of its ROM",
       ""},
      {"a file that is no ROM", {"--no-launcher", h.dir.file("notes.txt")}, {},
       "unable to load rom: the image is smaller than 32 KiB",
       "\n\nStart the game again with your copy of its ROM (.sfc or .smc): choose it in the launcher, or name it "
       "on the command line."},
#ifndef _WIN32
      // No display to be found: every driver SDL would try fails.
      {"no display", {rom}, {{"SDL_VIDEODRIVER", ""}, {"DISPLAY", ":93"}, {"WAYLAND_DISPLAY", "none-93"}},
       "Failed to init SDL: ", "\n\nNo display could be opened. Start the game from your desktop"},
#endif
  };
  ASSERT_TRUE(test_write_file(h.dir.file("notes.txt"), "not a ROM\n", 10));
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(h.run(c.args, c.env), testing::ExitedWithCode(1),
                testing::AllOf(testing::HasSubstr(box + text_box_text(c.opens.c_str())),
                               testing::HasSubstr(text_box_text(c.fix.c_str())),
                               testing::Not(testing::HasSubstr(kBoxLineTooLong))));
  }
}

// A sound device that cannot open ends the start through the box: the log and the run's report
// keep the box's first paragraph, the device's reason, as it was given, not cut where the box
// breaks its lines; one longer than a breadcrumb goes on in the next ones.
TEST(HostMainDeathTest, TheErrorBoxsReasonIsWholeInTheLogAndTheReport) {
  HostRun h;
  h.error_box = true;
  h.log_file = h.dir.file("start.log");
  const std::string rom = test_rom_path("bridge_nmi");
  for (const std::string &folder : {std::string("nofolder"), std::string(200, 'n')}) {
    SCOPED_TRACE(folder.size());
    const std::string out = folder + "/sound.raw";
    EXPECT_EXIT(h.run({rom}, {{"SDL_AUDIODRIVER", "disk"}, {"SDL_AUDIO_DISK_OUTPUT_FILE", out.c_str()}}),
                testing::ExitedWithCode(1), "");
    const std::string log = test_read_text(h.log_file);
    // The message as the program gave it: its first paragraph, to the blank line.
    const size_t at = log.find("\nError: Failed to open audio device: ");
    ASSERT_NE(at, std::string::npos) << log;
    const std::string reason = log.substr(at + 8, log.find('\n', at + 8) - at - 8);
    EXPECT_NE(reason.find(out), std::string::npos) << reason;
    JsonValue report;
    std::string error;
    ASSERT_TRUE(json_parse(test_read_text(h.dir.file("last_run_report.json")), &report, &error)) << error;
    std::string kept, logged;
    for (const JsonValue &e : report["breadcrumbs"]["events"].items) {
      for (const char *label : {"error box open: ", "error box open (continued): "})
        if (e["msg"].text.rfind(label, 0) == 0) kept += e["msg"].text.substr(strlen(label));
    }
    EXPECT_EQ(kept, reason);
    for (size_t p = log.find("error box open"); p != std::string::npos; p = log.find("error box open", p + 1)) {
      const size_t colon = log.find(": ", p) + 2;
      logged += log.substr(colon, log.find('\n', colon) - colon);
    }
    EXPECT_EQ(logged, reason) << log;
  }
}

// With sound off no sound device is started: a sound driver that cannot start stops nothing.
TEST(HostMainDeathTest, SoundOffStartsNoSoundDevice) {
  HostRun h;
  h.config_text = "[Sound]\nEnableAudio = 0\n";
  const std::string rom = test_rom_path("bridge_nmi");
  for (const char *driver : {"nonsense", "pulseaudio"}) {
    SCOPED_TRACE(driver);
    EXPECT_EXIT(h.run({rom}, {{"DROVANE_RUN_FRAMES", "3"}, {"SDL_AUDIODRIVER", driver}, {"PULSE_SERVER", "unix:/none"}}),
                testing::ExitedWithCode(0), "exit: RUN_FRAMES reached after 3 frames");
  }
}

// Volume down once, on the second frame: a change in play that the exit writes.
void volume_down_in_play(u32 frame) {
  if (frame == 1) host_handle_command(kCmdVolumeDown, true);
}

// What start-up derives from the player's settings (the renderer it names for the output) is
// not written as if the player chose it: a change in play rewrites its own line, and the
// Renderer line stays as the player had it, or stays missing.
TEST(HostMainDeathTest, AWriteFromPlayLeavesTheRendererStartUpDerived) {
  HostRun h;
  h.desc.frame_hook = volume_down_in_play;
  const std::string rom = test_rom_path("bridge_nmi");
  const char *const kFiles[] = {
      "[Sound]\nEnableAudio = 0\n[Graphics]\nOutputMethod = OpenGL\n",
      "[Sound]\nEnableAudio = 0\n[Graphics]\nRenderer = nosuchdriver\n",
      "[Sound]\nEnableAudio = 0\n[Graphics]\nOutputMethod = SDL\nRenderer = opengl\n",
  };
  for (const char *file : kFiles) {
    SCOPED_TRACE(file);
    h.config_text = file;
    EXPECT_EXIT(h.run({rom}, {{"DROVANE_RUN_FRAMES", "3"}}), testing::ExitedWithCode(0),
                "exit: RUN_FRAMES reached after 3 frames");
    const std::string sound = "[Sound]\nEnableAudio = 0\n";
    EXPECT_EQ(test_read_text(h.dir.file("config.ini")), sound + "Volume = 95\n" + (file + sound.size()));
  }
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
  h.expect_rom(rom);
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
      // The pipe is left where it stands, so the game's save is not kept: the run says so in its status.
      {"the battery save", "saves/save.srm", {rom}, kHostExitBatteryNotSaved, "\\[saves\\] saves/save\\.srm: " + pipe},
      {"a slot's thumbnail", "saves/save0.sav.thumb", {rom}, 0, "\\[state_browser\\] saves/save0\\.sav\\.thumb: " + pipe},
      {"a state to resume", "resume.sav", {"--resume-state", "F", rom}, 0, "resume\\.sav: " + pipe},
      {"a mod package to install", "pack.snesmod", {"--install-mod", "F"}, 1,
       "mods: install failed: cannot open .*pack\\.snesmod: " + pipe},
      {"the mods' state.toml", "mods/preloaded/state.toml", {rom}, 0, "state\\.toml: " + pipe},
      {"a package's manifest.toml", "mods/preloaded/packages/demo.pack/1.0.0/manifest.toml", {rom}, 0,
       "cannot open manifest: .*manifest\\.toml: " + pipe},
      {"config.ini", "config.ini", {rom}, 0, "config\\.ini: " + pipe},
      {"config.local.ini", "config.local.ini", {rom}, 0, "config\\.local\\.ini: " + pipe},
      {"keybinds.ini", "keybinds.ini", {rom}, 0,
       "\\[Keybinds\\] Cannot read .*keybinds\\.ini \\(" + pipe + "\\); using the built-in"},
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

void expect_battery_failure_reported(const std::string &report, const char *reason);

#ifndef _WIN32
int g_signal_at_frame;
int g_signal_to_raise;
void signal_in_frame(double) {
  if (++g_frames_seen == g_signal_at_frame) raise(g_signal_to_raise);
}

// The game writes its battery RAM as it starts; a signal from outside arrives two frames later,
// long before the running save's watch would write: a hang-up shuts down as a quit does, and a
// quit signal ends the process by that signal; both leave the new save on disk.
TEST(HostMainDeathTest, HangUpAndQuitSignalsKeepThePendingBatterySave) {
  struct Case {
    int sig;
    const char *line;
  } cases[] = {{SIGHUP, "exit: hang-up after 3 frames"},
               {SIGQUIT, "quit signal: writing the battery save, then ending by the signal"}};
  std::string expected;
  for (int i = 0; i < 256; i++) expected += char(i ^ 0x5A);
  HostRun h;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.sig);
    plat_remove_tree(h.dir.file("saves").c_str());
    g_frames_seen = 0;
    g_signal_at_frame = 3;
    g_signal_to_raise = c.sig;
    h.desc.pre_frame = signal_in_frame;
    if (c.sig == SIGHUP) {
      EXPECT_EXIT(h.run({test_rom_path("sram_once")}), testing::ExitedWithCode(0), c.line);
    } else {
      EXPECT_EXIT(h.run({test_rom_path("sram_once")}), testing::KilledBySignal(SIGQUIT), c.line);
    }
    // No fatal assertion here: the child that runs the second case passes this point first.
    const std::vector<u8> save = test_read_file(h.dir.file("saves/save.srm"));
    EXPECT_EQ(save.size(), 8192u);
    EXPECT_EQ(std::string(save.begin(), save.begin() + long(std::min<size_t>(save.size(), 256))), expected);
  }
}

// The same signals while every battery write fails (a folder stands at save.srm): each ends with
// the status of a save not written and a report that names it, the quit signal too (which
// otherwise ends the process by itself).
TEST(HostMainDeathTest, ASignalWhileTheBatterySaveFailsEndsWithItsStatusAndReport) {
  struct Case {
    int sig;
    const char *line;
  } cases[] = {{SIGHUP, "battery save FAILED at exit: Unable to write saves/save.srm: is a folder"},
               {SIGQUIT, "battery save FAILED at the quit signal: Unable to write saves/save.srm: is a folder"}};
  HostRun h;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.sig);
    plat_remove_tree(h.dir.file("saves").c_str());
    plat_remove_file(h.dir.file("last_run_report.json").c_str());
    plat_make_directories(h.dir.file("saves/save.srm").c_str());
    g_frames_seen = 0;
    g_signal_at_frame = 3;
    g_signal_to_raise = c.sig;
    h.desc.pre_frame = signal_in_frame;
    EXPECT_EXIT(h.run({test_rom_path("sram_once")}), testing::ExitedWithCode(kHostExitBatteryNotSaved), c.line);
    const std::string report = test_read_text(h.dir.file("last_run_report.json"));
    EXPECT_NE(report.find(c.line), std::string::npos) << report.substr(0, 4000);
    if (h.in_parent()) expect_battery_failure_reported(report, "is a folder");
  }
}
#endif
// Two cartridges of another save-RAM size take turns (each counts its starts into its save): each
// start resumes that cartridge's own newest save, counts on from it and writes it, one line says
// which file was loaded, and the saves folder holds a handful of files however many turns.
TEST(HostMainDeathTest, CartridgesTakingTurnsEachResumeTheirOwnSave) {
  HostRun h;
  h.deadline_seconds = 60;
  const std::string roms[2] = {test_rom_path("sram_runs_8k"), test_rom_path("sram_runs_2k")};
  const char *kept_line[2] = {"loaded saves/save-8192-bytes.srm, this cartridge's own save",
                              "loaded saves/save-2048-bytes.srm, this cartridge's own save"};
  // The 8 KiB game once, or twice (so that it has a backup of its own), then the turns. Each start
  // is a process of its own, of seconds under wine: there one round with the backup; the service's
  // own test takes eight rounds in memory.
#ifdef _WIN32
  const struct {
    int first_runs, rounds;
  } variants[] = {{2, 1}};
#else
  const struct {
    int first_runs, rounds;
  } variants[] = {{1, 4}, {2, 2}};
#endif
  for (const auto &v : variants) {
    const int first_runs = v.first_runs, rounds = v.rounds;
    SCOPED_TRACE(first_runs);
    if (h.in_parent()) plat_remove_tree(h.dir.file("saves").c_str());
    std::vector<int> order(size_t(first_runs), 0);
    for (int round = 0; round < rounds; round++) order.insert(order.end(), {1, 0});
    int starts[2] = {0, 0};
    for (size_t turn = 0; turn < order.size(); turn++) {
      SCOPED_TRACE(turn);
      const int cart = order[turn];
      const bool back = starts[cart] > 0 && order[turn - 1] != cart;
      EXPECT_EXIT(h.run({roms[cart]}, {{"DROVANE_RUN_FRAMES", "3"}}), testing::ExitedWithCode(0),
                  back ? testing::HasSubstr(kept_line[cart]) : testing::HasSubstr("RUN_FRAMES reached"));
      starts[cart]++;
      if (!h.in_parent()) continue;
      const std::vector<u8> save = test_read_file(h.dir.file("saves/save.srm"));
      ASSERT_EQ(save.size(), cart ? 2048u : 8192u);
      // The 2 KiB game's first start reads the first part of the 8 KiB save: its count begins there.
      EXPECT_EQ(save[0] | save[1] << 8, cart == 0 ? starts[0] : starts[1] + first_runs) << "a start was lost";
    }
    if (!h.in_parent()) continue;
    int files = 0;
    plat_list_directory(h.dir.file("saves").c_str(), [](void *n, const char *) { ++*static_cast<int *>(n); }, &files);
    EXPECT_LE(files, 5) << "the kept files grow with the turns";
  }
}

// The run's report names the battery save that failed at the end: its file and the reason.
void expect_battery_failure_reported(const std::string &report, const char *reason) {
  JsonValue doc;
  std::string error;
  ASSERT_TRUE(json_parse(report, &doc, &error)) << error;
  const JsonValue *failed = doc.find("battery_save_failed");
  ASSERT_NE(failed, nullptr) << report.substr(0, 2000);
  EXPECT_EQ((*failed)["file"].text, "saves/save.srm");
  EXPECT_EQ((*failed)["reason"].text, reason);
}

// A box's text with every run of blanks and line breaks as one space, so its sentences read the
// same wherever the box broke its lines.
std::string flat_words(const std::string &text) {
  std::string flat;
  for (char ch : text)
    if (ch != ' ' && ch != '\r' && ch != '\n') flat += ch;
    else if (flat.empty() || flat.back() != ' ') flat += ' ';
  return flat;
}
testing::Matcher<const std::string &> box_says(const std::string &words) {
  return testing::ResultOf(flat_words, testing::HasSubstr(flat_words(words)));
}

// The full path of a file in the scratch folder, as the box names it.
std::string full_path_of(const HostRun &h, const char *name) {
  char full[kPlatPathMax];
  return plat_full_path(h.dir.file(name).c_str(), full, sizeof full) ? full : "";
}

// A battery write that fails as the game ends (a folder stands at save.srm) shows the error box
// with the file's full path, the reason and what to do about that cause, and the run's report
// names it.
TEST(HostMainDeathTest, ABatterySaveThatFailsAtTheEndIsShownAndReported) {
  HostRun h;
  h.error_box = true;
  h.deadline_seconds = 60;
  // Made once: a death test's child runs the body again up to its own case.
  if (h.in_parent()) {
    ASSERT_TRUE(plat_make_directories(h.dir.file("saves/save.srm").c_str()));
  }
  EXPECT_EXIT(h.run({test_rom_path("sram_once")}, {{"DROVANE_RUN_FRAMES", "5"}}),
              testing::ExitedWithCode(kHostExitBatteryNotSaved),
              testing::AllOf(box_says("The game's progress could not be saved as it ended. Unable to write " +
                                      full_path_of(h, "saves/save.srm") + ": is a folder. "),
                             box_says("Before you play again, move that folder away if it is not your save (the game "
                                      "leaves it as it is)."),
                             testing::Not(box_says("make room on the disk"))));
  const std::string report = test_read_text(h.dir.file("last_run_report.json"));
  EXPECT_NE(report.find("battery save FAILED at exit: Unable to write saves/save.srm: is a folder"), std::string::npos)
      << report.substr(0, 4000);
  expect_battery_failure_reported(report, "is a folder");

  // A plain file where the saves folder belongs: named as it stands, with what to do about it.
  if (h.in_parent()) {
    ASSERT_TRUE(plat_remove_tree(h.dir.file("saves").c_str()));
    ASSERT_TRUE(test_write_file(h.dir.file("saves"), "mine", 4));
  }
  EXPECT_EXIT(h.run({test_rom_path("sram_once")}, {{"DROVANE_RUN_FRAMES", "5"}}),
              testing::ExitedWithCode(kHostExitBatteryNotSaved),
              testing::AllOf(box_says("Unable to write " + full_path_of(h, "saves/save.srm") + ": a file stands at " +
                                      full_path_of(h, "saves") + ", where a folder belongs."),
                             box_says("Before you play again, move that file elsewhere (it may be yours: the game "
                                      "leaves it as it is), so that the game can make its folder there."),
                             testing::Not(box_says("check that the disk is attached"))));
  EXPECT_EQ(test_read_text(h.dir.file("saves")), "mine");
}

// Where the player's folder takes no file at all, the start says so on screen and the exit box
// names that folder as the cause, not the file the battery save could not make. The program's
// folder and the working folder each hold a folder at the write probe's name (the child's own:
// the death test's child runs this body again), and a folder stands at save.srm.
TEST(HostMainDeathTest, AFolderThatTakesNoFileIsNamedOnScreenAndInTheExitBox) {
  HostRun h;
  h.error_box = true;
  h.deadline_seconds = 60;
  h.with_config = false;
  h.exe = h.dir.file("bin/drovane");
  const std::string probe = ".drovane_write_probe." + std::to_string(plat_process_id());
  ASSERT_TRUE(plat_make_directories(h.dir.file("bin/" + probe).c_str()));
  ASSERT_TRUE(plat_make_directories(h.dir.file(probe).c_str()));
  ASSERT_TRUE(plat_make_directories(h.dir.file("saves/save.srm").c_str()));
  char folder[kPlatPathMax];
  ASSERT_TRUE(plat_full_path(h.dir.path.c_str(), folder, sizeof folder));
  const std::string cause = std::string("Progress cannot be saved in ") + folder + ": is a folder";
  EXPECT_EXIT(h.run({test_rom_path("sram_once")}, {{"DROVANE_RUN_FRAMES", "5"}}),
              testing::ExitedWithCode(kHostExitBatteryNotSaved),
              testing::AllOf(testing::HasSubstr("on screen: " + cause),
                             testing::HasSubstr("The game's progress could not be saved as it ended."),
                             // The box's own sentence, whatever its line breaks.
                             testing::ResultOf(
                                 [](const std::string &text) {
                                   std::string flat;
                                   for (char ch : text)
                                     if (ch != ' ' && ch != '\r' && ch != '\n') flat += ch;
                                     else if (flat.empty() || flat.back() != ' ') flat += ' ';
                                   return flat;
                                 },
                                 testing::HasSubstr("ended. Progress cannot be saved in " + std::string(folder) +
                                                    ": is a folder.")),
                             testing::HasSubstr("make that folder"),
                             testing::Not(testing::HasSubstr("make the saves folder writable"))));
}

#ifndef _WIN32
// The same on a full disk: the saves folder is a tmpfs of one page, filled before the run (skipped
// where mounting is not allowed).
TEST(HostMainDeathTest, ABatterySaveOnAFullDiskIsShownAndReported) {
  HostRun h;
  h.error_box = true;
  h.deadline_seconds = 60;
  const std::string saves = h.dir.file("saves");
  struct Unmount {
    std::string path;
    ~Unmount() {
      if (!path.empty()) umount2(path.c_str(), MNT_DETACH);
    }
  } unmount;
  if (h.in_parent()) {
    ASSERT_TRUE(plat_make_directories(saves.c_str()));
    if (mount("tmpfs", saves.c_str(), "tmpfs", 0, "size=4k") != 0)
      GTEST_SKIP() << "a tmpfs cannot be mounted here: " << strerror(errno);
    unmount.path = saves;
    const std::vector<u8> filler(4096, 0xAA);
    test_write_file(saves + "/filler", filler.data(), filler.size());
  }
  EXPECT_EXIT(h.run({test_rom_path("sram_once")}, {{"DROVANE_RUN_FRAMES", "5"}}),
              testing::ExitedWithCode(kHostExitBatteryNotSaved),
              testing::AllOf(box_says("The game's progress could not be saved as it ended. Unable to write " +
                                      full_path_of(h, "saves/save.srm") + ": no space left on the disk. "),
                             box_says("Before you play again, free some space on that disk."),
                             testing::Not(box_says("writable"))));
  const std::string report = test_read_text(h.dir.file("last_run_report.json"));
  EXPECT_NE(report.find("battery save FAILED at exit: Unable to write saves/save.srm: no space left on the disk"),
            std::string::npos)
      << report.substr(0, 4000);
  expect_battery_failure_reported(report, "no space left on the disk");
}
#endif

#ifndef _WIN32
// Ownership and mode of everything in the folder for a run under another user id.
void give_tree(const std::string &path, uid_t uid, gid_t gid) {
  if (chown(path.c_str(), uid, gid) != 0) return;
  if (!plat_is_directory(path.c_str())) return;
  std::vector<std::string> names;
  plat_list_directory(path.c_str(), [](void *v, const char *n) { static_cast<std::vector<std::string> *>(v)->push_back(n); },
                      &names);
  for (const std::string &n : names) give_tree(path + "/" + n, uid, gid);
}

// A save.srm the player's account may not read (its permissions) still holds the newest save:
// the backup is played, and the first write moves the unreadable file aside under a name that
// says why; where no such name is free, no battery write replaces it and the line says so. As
// root (which reads everything) the program runs under the unprivileged "nobody".
TEST(HostMainDeathTest, AnUnreadableSaveIsKeptAsideNeverReplaced) {
  HostRun h;
  h.deadline_seconds = 60;
  const bool root = geteuid() == 0;
  const uid_t nobody = 65534;
  const std::vector<u8> newest(8192, 0x77), backup(8192, 0x33);
  const struct {
    const char *name;
    bool names_taken;
    const char *said;
    int exit_code;  // a run whose battery save is not on disk says so by its exit status
  } cases[] = {
      {"moved aside", false, "[saves] saves/save.srm could not be read: kept as saves/save-unreadable.srm\n", 0},
      {"every name taken", true, "not written, so that it is not replaced\n", kHostExitBatteryNotSaved},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string saves = h.dir.file("saves");
    const std::string save = saves + "/save.srm";
    if (h.in_parent()) {
      plat_remove_tree(saves.c_str());
      ASSERT_TRUE(plat_make_directory(saves.c_str()));
      ASSERT_TRUE(test_write_file(saves + "/save.srm.bak", backup.data(), backup.size()));
      for (int n = 1; c.names_taken && n < 100; n++) {
        const std::string taken = saves + (n == 1 ? std::string("/save-unreadable.srm")
                                                  : "/save-unreadable-" + std::to_string(n) + ".srm");
        ASSERT_TRUE(test_write_file(taken, "x", 1));
      }
      if (root) give_tree(h.dir.path, nobody, nobody);
      ASSERT_TRUE(test_write_file(save, newest.data(), newest.size()));  // the runner's own
      ASSERT_EQ(chmod(save.c_str(), 0), 0);
    }
    EXPECT_EXIT(
        {
          if (root && (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0)) exit(98);
          h.run({test_rom_path("sram_once")}, {{"DROVANE_RUN_FRAMES", "5"}});
        },
        testing::ExitedWithCode(c.exit_code),
        testing::AllOf(testing::HasSubstr("[saves] saves/save.srm: permission denied\n"),
                       testing::HasSubstr("loaded the backup saves/save.srm.bak\n"), testing::HasSubstr(c.said)));
    if (!h.in_parent()) continue;
    ASSERT_EQ(chmod(save.c_str(), 0600), 0);
    const std::string kept = c.names_taken ? save : saves + "/save-unreadable.srm";
    EXPECT_EQ(test_read_file(kept), newest) << "the newest save is gone";
    if (!c.names_taken) {
      EXPECT_EQ(test_read_file(save).size(), 8192u) << "the run's save is written as usual";
    }
  }
}
#endif

// When the launcher window opens before play. No video driver in the child can open a window,
// so an opened launcher ends at once as "no window" and the start goes on to the ROM check,
// which finds nothing to play (or SDL then fails): every case ends with 1, and the log tells
// whether the launcher was opened.
TEST(HostMainDeathTest, TheLauncherWindowIsSkippedWhenTheStartSaysSo) {
  const std::string rom = test_rom_path("bridge_nmi");
  enum RomCfg { kNoRomCfg, kGoodRomCfg, kMissingRomCfg };
  struct Case {
    const char *name;
    std::vector<std::string> args;
    const char *no_launcher;  // DROVANE_NO_LAUNCHER; null: unset
    bool skip_launcher;       // SkipLauncher = 1
    RomCfg rom_cfg;
    bool opens;
  };
  const Case cases[] = {
      {"nothing named", {}, nullptr, false, kNoRomCfg, true},
      {"--script", {"--script", "s.txt"}, nullptr, false, kNoRomCfg, false},
      {"--framedump", {"--framedump", "frames"}, nullptr, false, kNoRomCfg, false},
      {"--paused", {"--paused"}, nullptr, false, kNoRomCfg, false},
      {"--no-launcher", {"--no-launcher"}, nullptr, false, kNoRomCfg, false},
      {"DROVANE_NO_LAUNCHER", {}, "1", false, kNoRomCfg, false},
      {"DROVANE_NO_LAUNCHER empty", {}, "", false, kNoRomCfg, true},
      {"a ROM named", {rom}, nullptr, false, kNoRomCfg, false},
      {"--launcher with a ROM named", {"--launcher", rom}, nullptr, false, kNoRomCfg, true},
      {"SkipLauncher, rom.cfg good", {}, nullptr, true, kGoodRomCfg, false},
      {"SkipLauncher, rom.cfg missing", {}, nullptr, true, kMissingRomCfg, true},
      {"SkipLauncher off, rom.cfg good", {}, nullptr, false, kGoodRomCfg, true},
      {"--launcher, SkipLauncher, rom.cfg good", {"--launcher"}, nullptr, true, kGoodRomCfg, true},
  };
  HostRun h;
  h.log_file = h.dir.file("start.log");
  h.exe = h.dir.file("drovane");
  const std::string rom_cfg = h.dir.file("rom.cfg");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    h.config_text = std::string(host_default_config_text()) + (c.skip_launcher ? "\n[General]\nSkipLauncher = 1\n" : "");
    plat_remove_file(rom_cfg.c_str());
    if (c.rom_cfg != kNoRomCfg) {
      const std::string line = (c.rom_cfg == kGoodRomCfg ? rom : h.dir.file("gone.sfc")) + "\n";
      ASSERT_TRUE(test_write_file(rom_cfg, line.data(), line.size()));
    }
    EXPECT_EXIT(h.run(c.args, {{"SDL_VIDEODRIVER", "no-such-driver"}, {"DROVANE_NO_LAUNCHER", c.no_launcher}}),
                testing::ExitedWithCode(1), "");
    const std::string log = test_read_text(h.log_file);
    EXPECT_EQ(log.find("launcher: opening GUI") != std::string::npos, c.opens) << log;
    const bool cached = c.skip_launcher && c.rom_cfg == kGoodRomCfg && !c.opens && c.args.empty();
    EXPECT_EQ(log.find("launcher skipped (SkipLauncher=1, cached rom)") != std::string::npos, cached) << log;
  }
}

// The autosave file of a ROM: "saves/autosave-" and the first 16 hex digits of its SHA-256.
std::string autosave_name(const std::string &rom) {
  const std::vector<u8> bytes = test_read_file(rom);
  u8 digest[32];
  sha256_buffer(bytes.data(), bytes.size(), digest);
  char hex[17];
  for (int i = 0; i < 8; i++) snprintf(hex + 2 * i, 3, "%02x", digest[i]);
  return std::string("saves/autosave-") + hex + ".sav";
}

// Autosave writes the cartridge's own autosave file at exit and resumes it at the next start
// (none yet is no failure, one that cannot be loaded is said on screen with its reason); a resume
// state is deleted after loading only when it is the program's own "saves/resume.sav", and one
// that cannot be loaded says why.
TEST(HostMainDeathTest, AutosaveAndResumeStates) {
  HostRun h;
  h.config_text += "\n[General]\nAutosave = 1\n";
  const std::string rom = test_rom_path("state_mix"), autosave = autosave_name(rom);
  const std::string kept = autosave.substr(0, autosave.size() - 4) + "-not-loaded.sav";
  EXPECT_EXIT(h.run({rom}, {{"DROVANE_RUN_FRAMES", "20"}}), testing::ExitedWithCode(0),
              testing::Not(testing::HasSubstr("Autosave load failed")));
  const std::vector<u8> state = test_read_file(h.dir.file(autosave.c_str()));
  ASSERT_FALSE(state.empty());
  EXPECT_FALSE(plat_file_exists(h.dir.file("saves/save0.sav").c_str())) << "the autosave took slot 1";
  EXPECT_EXIT(h.run({rom}, {{"DROVANE_RUN_FRAMES", "5"}}), testing::ExitedWithCode(0),
              "autosave resumed: " + autosave);
  if (h.in_parent()) {
    ASSERT_TRUE(test_write_file(h.dir.file(autosave.c_str()), "junk", 4));
  }
  EXPECT_EXIT(h.run({rom}, {{"DROVANE_RUN_FRAMES", "5"}}), testing::ExitedWithCode(0),
              testing::AllOf(testing::HasSubstr("on screen: Autosave load failed: the file is damaged; kept as " + kept +
                                                "\n"),
                             testing::HasSubstr("savestate load FAILED (Autosave): Unable to load " + autosave +
                                                ": the file is damaged (too short for a header)\n")));
  // The autosave that could not be loaded is kept, never written over; the run's own autosave
  // takes its place.
  EXPECT_EQ(test_read_file(h.dir.file(kept.c_str())), std::vector<u8>({'j', 'u', 'n', 'k'}));
  EXPECT_GT(test_read_file(h.dir.file(autosave.c_str())).size(), 4u);

  h.config_text = host_default_config_text();
  ASSERT_TRUE(test_write_file(h.dir.file("mine.sav"), state.data(), state.size()));
  ASSERT_TRUE(test_write_file(h.dir.file("saves/resume.sav"), state.data(), state.size()));
  EXPECT_EXIT(h.run({"--resume-state", h.dir.file("mine.sav"), rom}, {{"DROVANE_RUN_FRAMES", "5"}}),
              testing::ExitedWithCode(0), "resume state loaded");
  EXPECT_TRUE(plat_file_exists(h.dir.file("mine.sav").c_str()));
  EXPECT_EXIT(h.run({"--resume-state", h.dir.file("saves/resume.sav"), rom}, {{"DROVANE_RUN_FRAMES", "5"}}),
              testing::ExitedWithCode(0), "resume state loaded");
  EXPECT_FALSE(plat_file_exists(h.dir.file("saves/resume.sav").c_str()));
  test_write_file(h.dir.file("broken.sav"), "x", 1);
  EXPECT_EXIT(h.run({"--resume-state", h.dir.file("broken.sav"), rom}, {{"DROVANE_RUN_FRAMES", "5"}}),
              testing::ExitedWithCode(0),
              testing::AllOf(testing::HasSubstr("resume state FAILED to load (kept)"),
                             testing::HasSubstr("on screen: Resume state load failed: the file is damaged\n"),
                             testing::HasSubstr("broken.sav: the file is damaged (too short for a header)")));
  EXPECT_TRUE(plat_file_exists(h.dir.file("broken.sav").c_str()));
}

// An autosave that could not be loaded and cannot be kept under another name (every such name is
// taken) stays as it is: the run writes no autosave over it, and the exit box says why.
TEST(HostMainDeathTest, AnAutosaveNotLoadedIsNeverWrittenOver) {
  HostRun h;
  h.config_text += "\n[General]\nAutosave = 1\n";
  const std::string rom = test_rom_path("state_mix"), autosave = autosave_name(rom);
  const std::string stem = autosave.substr(0, autosave.size() - 4) + "-not-loaded";
  ASSERT_TRUE(plat_make_directories(h.dir.file("saves").c_str()));
  ASSERT_TRUE(test_write_file(h.dir.file(autosave.c_str()), "junk", 4));
  ASSERT_TRUE(plat_make_directory(h.dir.file((stem + ".sav").c_str()).c_str()));
  for (int n = 2; n <= 99; n++)
    ASSERT_TRUE(plat_make_directory(h.dir.file((stem + "-" + std::to_string(n) + ".sav").c_str()).c_str()));
  EXPECT_EXIT(h.run({rom}, {{"DROVANE_RUN_FRAMES", "5"}}), testing::ExitedWithCode(0),
              testing::AllOf(testing::HasSubstr("on screen: Autosave load failed: the file is damaged; no autosave is "
                                                "written this run\n"),
                             testing::HasSubstr("autosave FAILED at exit: " + autosave +
                                                " could not be loaded and cannot be kept under another name")));
  EXPECT_EQ(test_read_file(h.dir.file(autosave.c_str())), std::vector<u8>({'j', 'u', 'n', 'k'}));
}

// An autosave that cannot be written as the game ends (a folder stands at its file) is said in the
// exit box and the log; the battery save still goes on.
TEST(HostMainDeathTest, AnAutosaveThatFailsAtTheEndIsShown) {
  HostRun h;
  h.error_box = true;
  h.deadline_seconds = 60;
  h.config_text += "\n[General]\nAutosave = 1\n";
  const std::string rom = test_rom_path("state_mix"), autosave = autosave_name(rom);
  ASSERT_TRUE(plat_make_directories(h.dir.file(autosave.c_str()).c_str()));
  const std::string why = "Unable to write " + autosave + ": is a folder";
  EXPECT_EXIT(h.run({rom}, {{"DROVANE_RUN_FRAMES", "5"}}), testing::ExitedWithCode(0),
              testing::AllOf(testing::HasSubstr("autosave FAILED at exit: " + why + "\n"),
                             testing::HasSubstr("The autosave could not be written as the game ended.\n\n" + why + ".")));
  EXPECT_TRUE(plat_is_directory(h.dir.file(autosave.c_str()).c_str()));
}

// A copy told that it takes over from the one that started it, where none runs, plays at once and
// says no take-over.
TEST(HostMainDeathTest, AHandOverWithNoCopyBeforeTakesOverFromNoOne) {
  HostRun h;
  EXPECT_EXIT(h.run({test_rom_path("bridge_nmi")}, {{"DROVANE_RUN_FRAMES", "2"}, {"DROVANE_HANDED_OVER", "1"}}),
              testing::ExitedWithCode(0),
              testing::AllOf(testing::HasSubstr("RUN_FRAMES reached"), testing::Not(testing::HasSubstr("took over")),
                             testing::Not(testing::HasSubstr("run lock: waiting"))));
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
