#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "host/codegen_test_util.h"
#include "host/launcher_settings.h"
#include "services/cli.h"
#include "support/argv_echo.h"

namespace {

// Builds the path of a helper program standing in the same folder as argv_echo. If the path has no
// separator, find_last_of gives npos, npos + 1 wraps to 0, and the whole string is erased, which
// leaves a bare file name.
std::string helper_path(const char *name) {
  std::string p = argv_echo_path();
  p.erase(p.find_last_of("/\\") + 1);
  return p + name + plat_exe_suffix();
}

// The script and the bank file are what make a folder count as a project root here. The generated
// source decides something else: once it is gone, registration reports that setup is needed.
void make_project(const std::string &root, bool sources = true) {
  codegen_test_write(root + "/drovane/drovane_cli.py", "# generator\n");
  codegen_test_write(root + "/recomp/bank00.cfg", "bank 0\n");
  if (sources) codegen_test_write(root + "/src/gen/dispatch_v2.c", "/* generated */\n");
}

// Lets a path returned by the root search be compared with one built using forward slashes,
// whichever separator the platform gives back.
std::string slashes(std::string s) {
  for (char &c : s)
    if (c == '\\') c = '/';
  return s;
}

// Collects callback calls in order, so a test can compare the whole sequence, including calls that
// should not have happened. The user pointer handed over with record must be a Progress that
// outlives the call.
struct Progress {
  std::vector<std::pair<float, std::string>> calls;
  static void record(void *user, float f, const char *text) {
    // A null text is kept as "(none)": building a std::string from null is undefined, and the
    // tests need to tell a missing text from an empty one.
    static_cast<Progress *>(user)->calls.push_back({f, text ? text : "(none)"});
  }
};

// Reads back an argument list in which each item ends with a zero byte. An empty argument stays as
// an empty string, while bytes after the last zero are dropped, so a list cut short shows up as a
// missing item.
std::vector<std::string> split_nul(const std::string &path) {
  std::vector<std::string> out;
  std::string item;
  for (u8 b : test_read_file(path)) {
    if (b == 0) {
      out.push_back(item);
      item.clear();
    } else {
      item += char(b);
    }
  }
  return out;
}

class CodegenRun : public CodegenTest {
 protected:
  void SetUp() override {
    // The base class goes first, since the lines below already use its temporary folder.
    CodegenTest::SetUp();
    root = dir.file("proj");
    make_project(root);
    set_switch("DROVANE_PROJECT_ROOT", root.c_str());
    // cmake and the compiler from a pack, python is the generator's stand-in.
    codegen_make_pack(dir.file("pack"));
    plat_setenv("PELLIX_TOOLCHAIN_DIR", dir.file("pack").c_str());
    plat_setenv("PYTHON", helper_path("fake_generator").c_str());
    // The program is placed in bin beside the project, not inside it, so a search upward from its
    // folder does not meet the proj tree by chance.
    exe = dir.file("bin/talvoren") + plat_exe_suffix();
    cli_set_exe_path_for_tests(exe.c_str());
  }
  void TearDown() override {
    // The override is taken back before the base class cleans up, so the next test does not
    // inherit this program path.
    cli_set_exe_path_for_tests(nullptr);
    CodegenTest::TearDown();
  }
  // Registers either from a full description or from the display name alone. The launcher
  // description is blanked first, so a field that the call leaves untouched reads as zero or null
  // and not as the value of an earlier registration.
  void register_tool(const CodegenDesc *cdesc = nullptr) {
    desc = LauncherDesc{};
    if (cdesc) codegen_tool_register(&desc, cdesc);
    else codegen_tool_init(&desc, "Talvoren");
  }
  void generator_prints(const std::string &text, int code = 0) {
    codegen_test_write(root + "/fake_generator_out.txt", text);
    codegen_test_write(root + "/fake_generator_exit.txt", std::to_string(code));
  }
  std::string root, exe;
  LauncherDesc desc{};
  Progress progress;
  char out[1024] = "", err[1024] = "";
};

TEST_F(CodegenRun, ProjectRootIsFoundUpToSevenParentsAbove) {
  // The fixture's variable has to go first: it wins over the search and would hide what the
  // working folder gives.
  set_switch("DROVANE_PROJECT_ROOT", nullptr);
  const std::string tree = dir.file("tree");
  make_project(tree);
  // The names count the folders looked at, the start included. From tree/1/.../7 the tree is the
  // eighth folder, seven parents up, and is found; from tree/1/.../7/8 it would be the ninth, one
  // too far.
  std::string two = tree + "/a/b", eight = tree + "/1/2/3/4/5/6/7", nine = eight + "/8";
  for (const std::string &d : {two, nine}) plat_make_directories(d.c_str());
  char found[1024];
  {
    CwdScope cwd(two);
    ASSERT_TRUE(codegen_find_project_root(found, sizeof found));
    EXPECT_TRUE(codegen_is_project_root(found));
    EXPECT_EQ(slashes(found), tree);
  }
  {
    CwdScope cwd(eight);
    EXPECT_TRUE(codegen_find_project_root(found, sizeof found));
  }
  {
    CwdScope cwd(nine);
    EXPECT_FALSE(codegen_find_project_root(found, sizeof found));
    // The executable's folder is the second start.
    snprintf(g_codegen.exe_dir, sizeof g_codegen.exe_dir, "%s/a/", tree.c_str());
    ASSERT_TRUE(codegen_find_project_root(found, sizeof found));
    EXPECT_EQ(slashes(found), tree);
  }
  // The variable wins when it names a tree; a folder without the bank file is none.
  set_switch("DROVANE_PROJECT_ROOT", root.c_str());
  ASSERT_TRUE(codegen_find_project_root(found, sizeof found));
  EXPECT_EQ(std::string(found), root);
  // The script stays in place, so this shows that one of the two marker files is not enough.
  plat_remove_file((tree + "/recomp/bank00.cfg").c_str());
  EXPECT_FALSE(codegen_is_project_root(tree.c_str()));
}

TEST_F(CodegenRun, RegistrationFillsTheToolAction) {
  // Registers from the display name alone, so the lower-case target, the cfg_roots value and the
  // paths under build checked below are derived or default values.
  register_tool();
  EXPECT_EQ(g_codegen.registered, 1);
  EXPECT_STREQ(g_codegen.display_name, "Talvoren");
  EXPECT_STREQ(g_codegen.target, "talvoren");
  EXPECT_EQ(g_codegen.cfg_roots, 1);
  EXPECT_EQ(std::string(g_codegen.project_root), root);
  EXPECT_EQ(std::string(g_codegen.script_path), root + "/drovane/drovane_cli.py");
  EXPECT_EQ(std::string(g_codegen.build_dir), root + "/build");
  EXPECT_EQ(std::string(g_codegen.exe_path), root + "/build/talvoren" + plat_exe_suffix());
  EXPECT_EQ(std::string(g_codegen.exe_dir), dir.file("bin/"));
  EXPECT_EQ(desc.tool_registered, 1);
  EXPECT_EQ(desc.tool_needs_setup, 0);
  EXPECT_STREQ(desc.tool_button_label, "Generate & rebuild\xE2\x80\xA6");
  EXPECT_STREQ(desc.tool_step_label, "2. Generate C sources & rebuild");
  EXPECT_STREQ(desc.tool_done_text, "Sources ready \xE2\x80\x94 building\xE2\x80\xA6");
  EXPECT_EQ(desc.tool_generate, &codegen_generate);
  EXPECT_EQ(desc.tool_schedule_rebuild, &codegen_schedule_rebuild);
  EXPECT_EQ(desc.tool_tools_ready, &codegen_tools_ready);
  EXPECT_EQ(desc.tool_ensure_toolchain, &codegen_ensure_toolchain);
  EXPECT_EQ(desc.tool_check_update, &codegen_check_update);
  // Sums four flags in one check: with flags of 0 or 1, the total is 4 when each of them is set.
  EXPECT_EQ(desc.tool_rebuild_offered + desc.tool_rebuild_exits + desc.tool_toolchain_offered + desc.tool_update_offered, 4);
  EXPECT_EQ(codegen_tools_ready(), 1);

  // The setup flag: missing sources, or the force variable unless it is empty or starts with 0.
  struct Force {
    const char *value;
    int setup;
  } forces[] = {{nullptr, 0}, {"", 0}, {"0", 0}, {"0yes", 0}, {"1", 1}, {"yes", 1}};
  for (const Force &f : forces) {
    set_switch("DROVANE_FORCE_SETUP", f.value);
    register_tool();
    EXPECT_EQ(desc.tool_needs_setup, f.setup) << (f.value ? f.value : "(unset)");
    EXPECT_EQ(desc.tool_needs_setup_again, f.setup);
    // Read once: a change the switch cache has not been told of is not seen.
    plat_setenv("DROVANE_FORCE_SETUP", f.setup ? "0" : "1");
    register_tool();
    EXPECT_EQ(desc.tool_needs_setup, f.setup) << "read again: " << (f.value ? f.value : "(unset)");
  }
  // The force switch is cleared first, so the setup flag below can come from the deleted source
  // file and from nothing else.
  set_switch("DROVANE_FORCE_SETUP", nullptr);
  plat_remove_file((root + "/src/gen/dispatch_v2.c").c_str());
  register_tool();
  EXPECT_EQ(desc.tool_needs_setup, 1);

  // A build folder too long for its field gives the manual mode.
  set_switch("DROVANE_BUILD_DIR", std::string(1200, 'b').c_str());
  register_tool();
  EXPECT_EQ(desc.tool_registered, 1);
  EXPECT_STREQ(desc.tool_button_label, "Generate sources\xE2\x80\xA6");
  EXPECT_STREQ(desc.tool_done_text, "Sources generated. Rebuild manually, then relaunch.");
  // In manual mode the generate action remains registered, but no rebuild callback is offered. The
  // launcher therefore has to cope with a null tool_schedule_rebuild beside tool_registered of 1.
  EXPECT_EQ(desc.tool_schedule_rebuild, nullptr);
  EXPECT_EQ(desc.tool_rebuild_offered, 0);
  // Restored so that the refusals below have one cause each.
  set_switch("DROVANE_BUILD_DIR", nullptr);

  // No tree, or no name for the program: nothing is registered.
  set_switch("DROVANE_PROJECT_ROOT", dir.file("nowhere").c_str());
  {
    // The search goes upward, so standing in the parent of proj does not find it. The program's
    // folder, bin in the same parent, does not lead to it either.
    CwdScope cwd(dir.path);
    register_tool();
    EXPECT_EQ(g_codegen.registered, 0);
    EXPECT_EQ(desc.tool_registered, 0);
    EXPECT_EQ(desc.tool_generate, nullptr);
  }
  // The tree is valid again, which leaves the program's path as the reason for the refusal.
  set_switch("DROVANE_PROJECT_ROOT", root.c_str());
  cli_set_exe_path_for_tests("");
  register_tool();
  EXPECT_EQ(desc.tool_registered, 0);
}

// A program's folder longer than the rebuild's field is said, never emptied without a word.
TEST_F(CodegenRun, AProgramFolderPastTheFieldIsSaid) {
  // Twenty characters more than the field's full size. The longest folder that fits is one less
  // than that size, because the terminator needs a place, and this is the number the message must
  // give.
  const std::string deep = test_deep_folder(dir.path, sizeof g_codegen.exe_dir + 20);
  const std::string deep_exe = deep + "/talvoren";
  cli_set_exe_path_for_tests(deep_exe.c_str());
  testing::internal::CaptureStderr();
  register_tool();
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_STREQ(g_codegen.exe_dir, "");
  EXPECT_NE(said.find("[rebuild] the program's folder " + deep + "/ is longer than the rebuild takes (" +
                     std::to_string(sizeof g_codegen.exe_dir - 1) + " characters at most)"),
            std::string::npos)
      << said;
  EXPECT_EQ(g_codegen.registered, 1);  // the project is still found from the working folder
}

TEST_F(CodegenRun, ProgressLines) {
  // Each row pairs one output line with the calls it must cause. A message is preferred to the
  // phase name, as in "Decoding banks" over "decode". A pct that is missing or not a number
  // becomes -1, and a phase with no text at all passes null. A log event without a message, a done
  // event and a plain line cause no call.
  struct Case {
    const char *line;
    std::vector<std::pair<float, std::string>> calls;
  } cases[] = {
      {"{\"event\":\"phase\",\"phase\":\"decode\",\"pct\": 0.5}", {{0.5f, "decode"}}},
      {"{\"event\":\"phase\",\"phase\":\"decode\",\"message\":\"Decoding banks\",\"pct\":0.25}", {{0.25f, "Decoding banks"}}},
      {"{\"event\":\"phase\",\"phase\":\"emit\"}", {{-1.0f, "emit"}}},
      {"{\"event\":\"phase\",\"pct\":\"x\"}", {{-1.0f, "(none)"}}},
      {"{\"event\":\"log\",\"message\":\"wrote 12 files\"}", {{-1.0f, "wrote 12 files"}}},
      {"{\"event\":\"log\"}", {}},
      {"{\"event\":\"done\",\"message\":\"bye\"}", {}},
      {"plain output line", {}},
      {"", {}},
  };
  for (const Case &c : cases) {
    Progress p;
    // Some of these lines are echoed; the output is captured to keep the test log quiet and then
    // dropped, as the echo is checked further down.
    testing::internal::CaptureStderr();
    codegen_parse_progress_line(c.line, Progress::record, &p);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(p.calls, c.calls) << c.line;
  }
  // An error event is echoed, stored as an error line and passed on; without a callback JSON
  // lines are ignored, plain lines still echoed.
  Progress p;
  testing::internal::CaptureStderr();
  codegen_parse_progress_line("{\"event\":\"error\",\"message\":\"bank 3: error in table\"}", Progress::record, &p);
  codegen_parse_progress_line("{\"event\":\"error\",\"message\":\"fatal: ignored\"}", nullptr, nullptr);
  codegen_parse_progress_line("gcc: fatal error", nullptr, nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "  bank 3: error in table\n  gcc: fatal error\n");
  EXPECT_EQ(p.calls, (std::vector<std::pair<float, std::string>>{{-1.0f, "bank 3: error in table"}}));
  // Two of the three lines count: the error event that had a callback and the plain compiler line.
  // The JSON error sent without a callback is neither echoed nor stored, even though its message
  // says "fatal".
  ASSERT_EQ(g_codegen.error_line_count, 2);
  EXPECT_STREQ(g_codegen.error_lines[0], "bank 3: error in table");
}

TEST_F(CodegenRun, FailureSummaryKeepsTheLastSixErrorLines) {
  testing::internal::CaptureStderr();
  for (int i = 1; i <= 7; ++i) codegen_scan_log_errors(("line " + std::to_string(i) + ": error").c_str());
  // This line takes no place among the stored errors. It is remembered separately and turns into
  // the hint about files dated in the future.
  codegen_scan_log_errors("make: *** still dirty after 100 tries");
  codegen_scan_log_errors(("long error " + std::string(300, 'x')).c_str());
  testing::internal::GetCapturedStderr();
  ASSERT_EQ(g_codegen.error_line_count, 6);
  // A stored line is cut to 199 characters: the 11 of "long error " and 188 of the 300 x's.
  EXPECT_EQ(strlen(g_codegen.error_lines[5]), 199u);
  char summary[1024];
  testing::internal::CaptureStderr();
  codegen_report_failure(summary, sizeof summary, "drovane generate", 2);
  const std::string printed = testing::internal::GetCapturedStderr();
  const std::string hint =
      "Files in this folder are dated in the future (zip from another time zone). In this folder run: find . -exec "
      "touch {} +";
  // The summary for the launcher is short: the exit line, the hint, then the two newest errors
  // with the newest first. Each error is cut again, here to 120 characters, 11 plus 109.
  EXPECT_EQ(std::string(summary), "drovane generate failed (exit 2).\n" + hint + "\n" + ("long error " + std::string(109, 'x')) +
                                      "\nline 7: error");
  // The terminal gets the fuller account: all six stored errors, oldest first, at their stored
  // length.
  EXPECT_EQ(printed, "drovane-codegen: drovane generate failed (exit 2)\ndrovane-codegen: " + hint +
                         "\ndrovane-codegen:   line 3: error\ndrovane-codegen:   line 4: error\n"
                         "drovane-codegen:   line 5: error\ndrovane-codegen:   line 6: error\n"
                         "drovane-codegen:   line 7: error\ndrovane-codegen:   long error " +
                         std::string(188, 'x') + "\n");
  // A small buffer takes only what fits, cut and terminated.
  char small[40];
  testing::internal::CaptureStderr();
  codegen_report_failure(small, sizeof small, "drovane generate", 2);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::string(small).rfind("drovane generate failed (exit 2).", 0), 0u);
  EXPECT_LT(strlen(small), sizeof small);
}

TEST_F(CodegenRun, GeneratorRunsInTheTreeWithItsArgumentsAndProgress) {
  static CodegenDesc cdesc{};
  cdesc.display_name = "Talvoren";
  cdesc.target = "talvoren";
  cdesc.exe_stem = "talvoren";
  cdesc.expected_crc32 = "1234ABCD";
  cdesc.cfg_roots = 1;
  register_tool(&cdesc);
  ASSERT_EQ(g_codegen.registered, 1);
  // Longer than one line of generator output may be. The first 1023 characters are kept and the
  // other 977 appear neither on stderr nor in the log.
  const std::string long_line(2000, 'L');
  // Covers the ways a line can arrive: JSON ended by CR LF, plain text, JSON with escaped quotes,
  // and a last line ended by the close of the output and not by a line feed.
  generator_prints("{\"event\":\"phase\",\"phase\":\"scan\",\"pct\":0.1}\r\n"
                   "compiling bank 0\n"
                   "{\"event\":\"log\",\"message\":\"wrote \\\"a.c\\\"\"}\n" +
                   long_line);  // the last line has no line feed
  const std::string rom = dir.file("my rom (ESP).sfc");
  testing::internal::CaptureStderr();
  ASSERT_TRUE(codegen_generate(rom.c_str(), out, sizeof out, err, sizeof err, Progress::record, &progress)) << err;
  const std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::string(out), rom);
  // The script comes first because the program being run is the interpreter. The ROM path with
  // spaces and brackets must arrive as a single argument. No header was set in the description, so
  // --funcs-h shows the default path.
  EXPECT_EQ(split_nul(root + "/fake_generator_args.bin"),
            (std::vector<std::string>{root + "/drovane/drovane_cli.py", "generate", "--project-root", root, "--rom", rom,
                                      "--cfg-dir", "recomp", "--out-dir", "src/gen", "--funcs-h", "recomp/funcs.h",
                                      "--cfg-roots", "--expected-crc32", "1234ABCD", "--json-progress", "env:1"}));
  // The first and last calls come from codegen_generate itself and frame those parsed from the
  // output. The plain lines make no call, as they carry no progress.
  EXPECT_EQ(progress.calls, (std::vector<std::pair<float, std::string>>{{0.02f, "Starting drovane generate\xE2\x80\xA6"},
                                                                        {0.1f, "scan"},
                                                                        {-1.0f, "wrote \"a.c\""},
                                                                        {1.0f, "Generate complete"}}));
  // The phase event goes to the callback alone. Plain lines and log messages are echoed with two
  // spaces in front, the message with its quotes already unescaped.
  EXPECT_EQ(printed, "drovane-codegen: ==== drovane generate ====\n  compiling bank 0\n  wrote \"a.c\"\n  " +
                         long_line.substr(0, 1023) + "\n");
  const std::string log = test_read_text(root + "/build/drovane_rebuild.log");
  // The log holds the same lines without the indent, and the unfinished last line gets a line
  // feed.
  EXPECT_EQ(log, "\n==== drovane generate ====\ncompiling bank 0\nwrote \"a.c\"\n" + long_line.substr(0, 1023) + "\n");

  // Exit 3 is the generator's ROM check; other codes get the summary with the log's path.
  generator_prints("", 3);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(codegen_generate(rom.c_str(), out, sizeof out, err, sizeof err, nullptr, nullptr));
  // Only the heading is printed: exit 3 skips the failure summary, and err carries a fixed text
  // without a log path.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "drovane-codegen: ==== drovane generate ====\n");
  EXPECT_STREQ(err, "ROM verification failed (wrong dump).");
  generator_prints("ERROR: bank 2 overlaps\n", 5);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(codegen_generate(rom.c_str(), out, sizeof out, err, sizeof err, nullptr, nullptr));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::string(err), "drovane generate failed (exit 5).\nERROR: bank 2 overlaps\nLog: " + root + "/build/drovane_rebuild.log");

  // The funcs header switch off, and the refusals before anything runs.
  cdesc.funcs_header = "";
  cdesc.cfg_roots = 0;
  cdesc.expected_crc32 = nullptr;
  register_tool(&cdesc);
  generator_prints("");
  testing::internal::CaptureStderr();
  ASSERT_TRUE(codegen_generate(rom.c_str(), out, sizeof out, err, sizeof err, nullptr, nullptr));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(split_nul(root + "/fake_generator_args.bin"),
            (std::vector<std::string>{root + "/drovane/drovane_cli.py", "generate", "--project-root", root, "--rom", rom,
                                      "--cfg-dir", "recomp", "--out-dir", "src/gen", "--json-progress", "env:1"}));
  EXPECT_FALSE(codegen_generate("", out, sizeof out, err, sizeof err, nullptr, nullptr));
  EXPECT_STREQ(err, "No ROM selected.");
  // Both ways to an interpreter are closed, the variable and the search path. There is no new
  // registration in between, so the interpreter is looked up when generation runs and not
  // remembered from before.
  plat_setenv("PYTHON", dir.file("missing-python").c_str());
  plat_setenv("PATH", path_dir().c_str());
  EXPECT_FALSE(codegen_generate(rom.c_str(), out, sizeof out, err, sizeof err, nullptr, nullptr));
  EXPECT_STREQ(err, "python3 was not found (no toolchain pack, none on PATH).");
  // After the reset the message changes although python is still missing, so the registration is
  // tested before the interpreter.
  codegen_reset_for_tests();
  EXPECT_FALSE(codegen_generate(rom.c_str(), out, sizeof out, err, sizeof err, nullptr, nullptr));
  EXPECT_STREQ(err, "Local codegen tools are not available.");
}

// Script values full of characters with a meaning to the shell: percent and exclamation signs,
// ampersands and quotes for cmd, and $( ), backticks and single quotes for sh. The display name
// also holds a line break followed by a command, which must stay text and not become a line of the
// script. The goldens pin how each value is written.
CodegenScriptValues awkward_values(bool windows) {
  if (windows)
    return {4242, "C:\\tc\\bin\\cmake.exe", "C:\\Games\\100% Talvoren!\\build", "C:\\Games\\100% Talvoren!\\build\\talvoren.exe",
            "C:\\Games\\100% Talvoren!", "talvoren", "Talvoren & \"Co\" %PATH%\r\necho pwned", ""};
  return {4242, "/opt/tc/bin/cmake", "/home/p/it's $(here)/build", "/home/p/it's $(here)/build/talvoren",
          "/home/p/it's $(here)", "talvoren", "Talvoren `id` 'x'\nrm -rf /", "/opt/tc"};
}

// Compares with a stored file. With DROVANE_UPDATE_GOLDEN set, the golden is overwritten first, so
// the comparison then checks the text against itself. Set it to accept an intended change, and
// read the difference in the golden afterwards.
void expect_golden(const std::string &actual, const char *name) {
  const std::string path = std::string(DROVANE_SOURCE_DIR) + "/tests/host/golden/" + name;
  if (getenv("DROVANE_UPDATE_GOLDEN")) codegen_test_write(path, actual);
  EXPECT_EQ(actual, test_read_text(path)) << name;
}

TEST_F(CodegenRun, RebuildScriptGoldenForms) {
  const std::string cmd = codegen_rebuild_script_text(true, awkward_values(true));
  // Every line of the cmd form ends with CR LF; the golden keeps LF only.
  size_t lf = 0, crlf = 0;
  for (size_t i = 0; i < cmd.size(); ++i)
    if (cmd[i] == '\n') {
      ++lf;
      if (i > 0 && cmd[i - 1] == '\r') ++crlf;
    }
  EXPECT_EQ(lf, crlf);
  // With the check above, this rules out a lone CR as well: each CR in the script belongs to a
  // line end, so a CR from the display name cannot slip through by itself.
  EXPECT_EQ(std::count(cmd.begin(), cmd.end(), '\r'), long(crlf));
  expect_golden(test_without_cr(cmd), "rebuild_script.cmd");
  expect_golden(codegen_rebuild_script_text(false, awkward_values(false)), "rebuild_script.sh");
}

#ifndef _WIN32
// The sh form run for real against a fake cmake: the build's own status decides, its output
// reaches the log, and a good build starts the new program with --launcher in the tree.
TEST_F(CodegenRun, PosixRebuildScriptTestsTheBuildsOwnStatus) {
  const std::string build = root + "/build", cmake = dir.file("fake-cmake"), fake_exe = build + "/talvoren";
  // For --build the fake prints a line and exits with the status from the file. Otherwise it acts
  // as the configure step: the call is -S root -B build, so $4 is the build folder, and the cache
  // file is created there.
  codegen_test_write(cmake,
                     "#!/bin/sh\n"
                     "echo \"cmake $*\" >> \"" + dir.file("cmake_calls.txt") + "\"\n"
                     "case \"$1\" in --build) echo 'compiling...'; exit \"$(cat " + dir.file("build_status") + ")\";; esac\n"
                     "mkdir -p \"$4\" && touch \"$4/CMakeCache.txt\"\n");
  std::filesystem::permissions(cmake, std::filesystem::perms::owner_all);
  // Writes its working folder and arguments to a relative path, so the place where started.txt
  // turns up also proves the folder it was started in.
  codegen_test_write(fake_exe, "#!/bin/sh\npwd > started.txt\necho \"$@\" >> started.txt\n");
  std::filesystem::permissions(fake_exe, std::filesystem::perms::owner_all);
  CodegenScriptValues v = {2147483646, cmake.c_str(), build.c_str(), fake_exe.c_str(), root.c_str(), "talvoren",
                           "Talvoren", ""};
  const std::string script = dir.file("rebuild.sh");
  plat_setenv("PATH", saved_[0].value.c_str());  // the script's own tools
  codegen_test_write(script, codegen_rebuild_script_text(false, v));
  struct Case {
    const char *status;
    // A failing build's status is not passed through: cmake ends with 2, the script with 1.
    int exit_code;
  } cases[] = {{"2", 1}, {"0", 0}};
  for (const Case &c : cases) {
    codegen_test_write(dir.file("build_status"), c.status);
    const char *argv[] = {"/bin/sh", script.c_str(), nullptr};
    PlatChild *child = nullptr;
    ASSERT_TRUE(plat_child_start(argv, dir.path.c_str(), kPlatChildCaptureStdout, &child, nullptr));
    char block[512];
    std::string output;
    // The output is drained before the wait, since a child that fills the pipe would block and not
    // end. The loop stops at 0 for the end and at a negative result too.
    for (long n; (n = plat_child_read(child, block, sizeof block)) > 0;) output.append(block, size_t(n));
    // Starts at a value neither case expects, so a wait that sets nothing cannot look like
    // success.
    int code = -1;
    plat_child_wait(child, &code);
    EXPECT_EQ(code, c.exit_code) << c.status << "\n" << output;
  }
  // Two runs, but one configure call: the first run leaves CMakeCache.txt behind and the second
  // goes straight to the build. A failed build does not cause a new configure.
  EXPECT_EQ(test_read_text(dir.file("cmake_calls.txt")),
            "cmake -S " + root + " -B " + build + " -G Ninja -DCMAKE_BUILD_TYPE=Release\n"
            "cmake --build " + build + " --parallel --target talvoren\n"
            "cmake --build " + build + " --parallel --target talvoren\n");
  EXPECT_EQ(test_read_text(build + "/drovane_rebuild.log"), "compiling...\ncompiling...\n");
  EXPECT_EQ(test_read_text(root + "/started.txt"), root + "\n--launcher\n");
}
#endif

TEST_F(CodegenRun, ScheduleWritesTheScriptAndArmsTheRelaunch) {
  // Called before registration on purpose: there is no project yet, so the call is refused with
  // its own message.
  EXPECT_FALSE(codegen_schedule_rebuild(nullptr, out, sizeof out, err, sizeof err, nullptr, nullptr));
  EXPECT_STREQ(err, "Project tree is not available.");
  register_tool();
  ASSERT_TRUE(codegen_schedule_rebuild(nullptr, out, sizeof out, err, sizeof err, Progress::record, &progress)) << err;
  const std::string script = root + "/build/" + codegen_rebuild_script_name();
  EXPECT_EQ(std::string(out), script);
  EXPECT_EQ(g_codegen.rebuild_armed, 1);
  const std::string text = test_read_text(script);
  // The script must carry the id of the running process and the toolchain pack's folder, as it
  // does its work after this process has ended.
  EXPECT_NE(text.find(std::to_string(plat_process_id())), std::string::npos);
  EXPECT_NE(text.find(dir.file("pack")), std::string::npos);
  EXPECT_EQ(progress.calls.back(), (std::pair<float, std::string>{1.0f, "Exiting so Windows can rebuild safely\xE2\x80\xA6"}));
  // A folder in the way of the script: the flag stays down.
  plat_remove_tree((root + "/build").c_str());
  codegen_test_write(root + "/build", "not a folder");
  EXPECT_FALSE(codegen_schedule_rebuild(nullptr, out, sizeof out, err, sizeof err, nullptr, nullptr));
  std::vector<char> blocker(kPlatPathMax);
  // The message names the blocking file by its full path, so the expected text is put through the
  // same conversion and not taken from root directly.
  ASSERT_TRUE(plat_full_path((root + "/build").c_str(), blocker.data(), blocker.size()));
  EXPECT_EQ(std::string(err), "Failed to write rebuild helper: " + script + ": a file stands at " +
                                  std::string(blocker.data()) + ", where a folder belongs");
  EXPECT_EQ(g_codegen.rebuild_armed, 0);
}

// The relaunch ends the process, so it runs in a death-test child. The child starts argv_echo
// as "the program" in the project tree; argv_echo writes what it got into the file named by
// its first argument, here "--launcher", relative to its working folder.
std::string g_relaunch_path;
// Hands the path of the moment to the relaunch code. An empty path returns 0, which the relaunch
// reports as having no path; otherwise snprintf keeps the text within size and terminated.
int test_relaunch_source(char *out, size_t size) {
  if (g_relaunch_path.empty()) return 0;
  snprintf(out, size, "%s", g_relaunch_path.c_str());
  return 1;
}

TEST_F(CodegenRun, RelaunchStartsTheProgramAgainAndEnds) {
  // In this style the child starts the test program afresh and runs this test again up to the
  // death statement. The steps before it must therefore bear being repeated, and globals such as
  // g_relaunch_path are set again in the child.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Parent and child have to work in the same folder, or the parent could not read the files the
  // child leaves behind.
  InheritedTestDir shared("DROVANE_CODEGEN_RELAUNCH_DIR");
  const std::string tree = shared.file("tree");
  make_project(tree);
  set_switch("DROVANE_PROJECT_ROOT", tree.c_str());
  plat_setenv("PATH", saved_[0].value.c_str());
  register_tool();
  codegen_set_relaunch_source(test_relaunch_source);
  g_relaunch_path.clear();
  EXPECT_EXIT(codegen_deferred_relaunch(nullptr), testing::ExitedWithCode(1),
              "drovane-codegen: relaunch requested but no path");

  // The ROM is remembered by the one rom.cfg writer, beside the program whatever the working
  // folder, and only when it names a file that is there.
  ASSERT_TRUE(plat_make_directories(shared.file("bin").c_str()));
  ASSERT_TRUE(plat_make_directories(shared.file("work").c_str()));
  exe = shared.file("bin/talvoren") + plat_exe_suffix();
  cli_set_exe_path_for_tests(exe.c_str());
  const std::string rom = shared.file("talvoren.sfc");
  codegen_test_write(rom, "rom");
  g_relaunch_path = argv_echo_path();
  {
    // The working folder differs from the program's folder, so the two checks below can tell which
    // of them received rom.cfg.
    CwdScope cwd(shared.file("work"));
    EXPECT_EXIT(codegen_deferred_relaunch(rom.c_str()), testing::ExitedWithCode(0), "drovane-codegen: relaunching ");
  }
  EXPECT_EQ(test_read_text(shared.file("bin/rom.cfg")), rom + "\n");
  EXPECT_FALSE(plat_file_exists(shared.file("work/rom.cfg").c_str()));
  std::vector<std::string> args;
  // The relaunched program outlives the child that started it, so its file has to be waited for.
  // The file lying in the tree proves the working folder, and the empty list shows that nothing
  // followed --launcher.
  ASSERT_TRUE(argv_echo_wait(tree + "/--launcher", &args));
  EXPECT_TRUE(args.empty());

  g_relaunch_path = shared.file("missing-program");
  EXPECT_EXIT(codegen_deferred_relaunch(shared.file("missing.sfc").c_str()), testing::ExitedWithCode(1),
              "drovane-codegen: CreateProcess failed");
  EXPECT_EQ(test_read_text(shared.file("bin/rom.cfg")), rom + "\n") << "a ROM that is not there is not remembered";
  // The program's path is handed over whole, however deep its folder.
  g_relaunch_path = shared.file(std::string(200, 'd') + "/" + std::string(200, 'e') + "/" + std::string(200, 'p'));
  EXPECT_EXIT(codegen_deferred_relaunch(nullptr), testing::ExitedWithCode(1),
              "/" + std::string(200, 'p') + "\ndrovane-codegen: CreateProcess failed");
}

TEST_F(CodegenRun, ArmedRelaunchRunsTheRebuildScript) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  InheritedTestDir shared("DROVANE_CODEGEN_ARMED_DIR");
  const std::string tree = shared.file("tree");
  make_project(tree);
  set_switch("DROVANE_PROJECT_ROOT", tree.c_str());
  plat_setenv("PATH", saved_[0].value.c_str());
  register_tool();
  // Armed by hand, without scheduling, so that the script run is the small one written below and
  // not a real rebuild.
  g_codegen.rebuild_armed = 1;
  codegen_set_relaunch_source(test_relaunch_source);
#ifdef _WIN32
  g_relaunch_path = shared.file("fake_rebuild.cmd");
  codegen_test_write(g_relaunch_path, "@echo off\r\necho ran> \"%~dp0marker.txt\"\r\n");
#else
  // The space in the name checks that the path reaches the shell as one word.
  g_relaunch_path = shared.file("fake rebuild.sh");
  codegen_test_write(g_relaunch_path, "echo ran > \"$(dirname \"$0\")/marker.txt\"\n");
#endif
  EXPECT_EXIT(codegen_deferred_relaunch(nullptr), testing::ExitedWithCode(0),
              "drovane-codegen: starting deferred rebuild helper");
  const std::string marker = shared.file("marker.txt");
  // The child ends without waiting for the script, so the parent polls every 20 ms for up to a
  // minute. It waits for three characters and not just for the file, because the redirection
  // creates the file before "ran" is in it.
  for (int waited = 0; test_read_text(marker).size() < 3 && waited < 60000; waited += 20) plat_sleep_ms(20);
  EXPECT_EQ(test_without_cr(test_read_text(marker)).substr(0, 3), "ran");
}

}  // namespace

namespace {

// The launcher export registers the tool action before play, never in-game.
TEST_F(CodegenRun, LauncherExportRegistersOnlyOutsidePlay) {
  LauncherSettings settings;
  LauncherDesc exported;
  host_export_launcher_settings(&settings, &exported, nullptr, 0);
  EXPECT_EQ(exported.tool_registered, 1);
  EXPECT_EQ(exported.tool_generate, &codegen_generate);
  EXPECT_EQ(std::string(g_codegen.project_root), root);
  // Clears the registration left by the first export, so that a registered flag of 0 at the end
  // shows that the in-game call did not register.
  codegen_reset_for_tests();
  // The same description is passed again, still filled from the first call. The export must
  // therefore clear the tool fields itself and not merely leave them alone.
  host_export_launcher_settings(&settings, &exported, nullptr, 1);
  EXPECT_EQ(exported.tool_registered, 0);
  EXPECT_EQ(exported.tool_generate, nullptr);
  EXPECT_EQ(g_codegen.registered, 0);
}

}  // namespace
