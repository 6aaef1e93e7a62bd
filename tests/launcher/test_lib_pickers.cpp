// File pickers: the filter check, the native pick functions and pick requests through the fake
// picker (a path, a cancel, a failure that hands over to the in-app browser), the request
// builders, the mod-resource walk over a fake provider, and the in-app browser driven with
// injected mouse and keyboard input under the headless ImGui.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "launcher/lib_helpers.h"
#include "launcher/lib_paths.h"
#include "launcher/lib_pickers.h"
#include "mods/mod_provider.h"
#include "platform/platform.h"
#include "runtime/base/env_switch.h"
#include "support/imgui/imgui_harness.h"
#include "support/test_files.h"

namespace fs = std::filesystem;

namespace {

// What a request's done received.
struct DoneLog {
  // A counter rather than a flag, so a request that finishes twice shows up as 2.
  int calls = 0;
  // Counted apart from calls because a continuation can be released without having been called, as
  // when a mod provider has no set-path operation.
  int releases = 0;
  // Tells a cancel from an empty path: both leave path as "".
  bool got_null = false;
  // A copy, so the tests can read it after the callback has returned, whatever became of the
  // pointer.
  std::string path;
};

// Builds a continuation whose lambdas capture nothing, which lets them convert to plain function
// pointers; the log travels through user instead. The log is not owned, so it must outlive the
// request that carries it.
LauncherPathDone logging_done(DoneLog *log) {
  LauncherPathDone d{};
  d.call = [](void *user, const char *path) {
    DoneLog *l = static_cast<DoneLog *>(user);
    ++l->calls;
    l->got_null = path == nullptr;
    l->path = path ? path : "";
  };
  d.release = [](void *user) { ++static_cast<DoneLog *>(user)->releases; };
  d.user = log;
  return d;
}

// Writes a one-byte file. A failed ASSERT here returns from touch only, so the calling test is
// marked as failed but runs on.
void touch(const std::string &path) { ASSERT_TRUE(test_write_file(path, "x", 1)) << path; }

// Turns a path into UTF-8 text so that a single component, such as a file name, can be compared
// with a literal.
std::string utf8_of(const fs::path &p) {
  std::string s;
  launcher_path_to_utf8(p, &s);
  return s;
}

// Gives each test its own fake picker and puts the launcher's global picker state back afterwards,
// so that no test sees an open browser or a failure flag from the one before.
class LibPickers : public testing::Test {
 protected:
  // Finishing with null calls the pending request's done. This runs after the test body has
  // returned, so a test that gives the browser a DoneLog from its own body must finish the request
  // itself; a log held by the fixture is still alive here.
  void TearDown() override {
    if (g_launcher_file_browser.open) launcher_file_dialog_finish(nullptr);
    // A failed native pick sets this global and it would otherwise stay set for the next test.
    g_launcher_picker_failed = 0;
  }
  // Replies are handed out in order, one for each native dialog; asks records what each dialog was
  // given, and warnings holds the title and text of each warning box.
  FakePicker fake;
};

// ---- Filter check ----

TEST_F(LibPickers, FilterCheckTable) {
  const char *cue_bin[] = {"*.cue", "*.bin"};
  // The cases fix three rules: case is ignored (Disc.CUE passes *.cue), a dot in a folder name is
  // no extension (/games.v2/disc is refused), and just the end of the name counts (disc.cue.txt is
  // refused).
  struct Case {
    const char *path;
    bool refused;
  } cases[] = {{"/games/Disc.CUE", false},   {"/games/disc.bin", false}, {"/games/disc.iso", true},
               {"/games/disc", true},        {"/games.v2/disc", true},   {"C:\\x.y\\DISC.Bin", false},
               {"/games/disc.cue.txt", true}};
  for (const Case &c : cases) {
    // Cleared for each case, so that the count of one below belongs to this path alone.
    fake.warnings.clear();
    // The check empties a refused path in place, so it needs a writable copy instead of the
    // literal.
    char path[256];
    strcpy(path, c.path);
    // The result is 1 for a refusal and 0 for a pass.
    EXPECT_EQ(launcher_picker_check_filter("Pick a disc", cue_bin, 2, path), c.refused ? 1 : 0) << c.path;
    if (c.refused) {
      EXPECT_STREQ(path, "") << c.path;
      ASSERT_EQ(fake.warnings.size(), 1u);
      EXPECT_EQ(fake.warnings[0].first, "Pick a disc");
      EXPECT_EQ(fake.warnings[0].second,
                "That file type is not allowed for this picker.\nPlease choose a file matching the filter (for "
                "PlayStation discs, select the .cue sheet).");
    } else {
      EXPECT_STREQ(path, c.path);
      EXPECT_TRUE(fake.warnings.empty());
    }
  }
  char path[64] = "/x/anything.iso";
  // The first two are the accept-all forms. A list with no usable pattern, either of count 0 or
  // holding just a null, also filters nothing, while "cue" without "*." is a pattern that cannot
  // match.
  const char *star[] = {"*"}, *star_dot[] = {"*.*"}, *bare[] = {"cue"}, *nulls[] = {nullptr};
  EXPECT_EQ(launcher_picker_check_filter(nullptr, star, 1, path), 0);
  EXPECT_EQ(launcher_picker_check_filter(nullptr, star_dot, 1, path), 0);
  EXPECT_EQ(launcher_picker_check_filter(nullptr, nullptr, 0, path), 0);
  EXPECT_EQ(launcher_picker_check_filter(nullptr, nulls, 1, path), 0);
  // The last table case was refused and left its warning behind, which would make the count below
  // 2.
  fake.warnings.clear();
  strcpy(path, "/x/a.cue");
  EXPECT_EQ(launcher_picker_check_filter(nullptr, bare, 1, path), 1);  // other forms match nothing
  ASSERT_EQ(fake.warnings.size(), 1u);
  // A null title falls back to the default one for the warning box too.
  EXPECT_EQ(fake.warnings[0].first, "Select file");
}

// ---- Native pick functions ----

TEST_F(LibPickers, PickFunctionsPassTheirDefaultsAndCheckTheFilter) {
  char out[64];
  const char *cue[] = {"*.cue"};
  // A null buffer or a size of 0 is a failure (-1), reported before any dialog is shown, which is
  // why asks stays empty.
  EXPECT_EQ(launcher_pick_open_file("t", cue, 1, "Cue", nullptr, 64), -1);
  EXPECT_EQ(launcher_pick_open_file("t", cue, 1, "Cue", out, 0), -1);
  EXPECT_TRUE(fake.asks.empty());

  // One reply for each of the next four calls: a matching file, a file of the wrong type, a cancel
  // and a failure of the picker itself.
  fake.replies = {{1, "/g/a.cue"}, {1, "/g/a.iso"}, {0, ""}, {-1, ""}};
  EXPECT_EQ(launcher_pick_open_file(nullptr, cue, 1, "Cue sheets", out, sizeof out), 1);
  EXPECT_STREQ(out, "/g/a.cue");
  // The picker reported success, but /g/a.iso does not match *.cue, so the caller gets 0 as for a
  // cancel, with an emptied buffer and one warning.
  EXPECT_EQ(launcher_pick_open_file("Disc", cue, 1, nullptr, out, sizeof out), 0);  // refused
  EXPECT_STREQ(out, "");
  EXPECT_EQ(fake.warnings.size(), 1u);
  EXPECT_EQ(launcher_pick_open_file("Disc", cue, 0, nullptr, out, sizeof out), 0);
  // A failure keeps its own value, so a caller can tell it from a cancel and turn to the in-app
  // browser.
  EXPECT_EQ(launcher_pick_open_file("Disc", cue, 1, nullptr, out, sizeof out), -1);
  ASSERT_EQ(fake.asks.size(), 4u);
  EXPECT_EQ(fake.asks[0].title, "Select file");
  EXPECT_EQ(fake.asks[0].patterns, std::vector<std::string>{"*.cue"});
  EXPECT_EQ(fake.asks[0].filter_name, "Cue sheets");
  EXPECT_TRUE(fake.asks[2].patterns.empty());  // a count below 1: no patterns

  // Cleared so that the indexes below start at 0 again.
  fake.asks.clear();
  fake.replies = {{1, "/g/new.srm"}, {1, "/g/folder"}};
  // The name ends in .srm while the pattern is *.cue, yet the result is 1.
  EXPECT_EQ(launcher_pick_save_file(nullptr, cue, 1, nullptr, out, sizeof out), 1);  // no filter check
  EXPECT_STREQ(out, "/g/new.srm");
  EXPECT_EQ(launcher_pick_folder(nullptr, "/start", out, sizeof out), 1);
  EXPECT_STREQ(out, "/g/folder");
  ASSERT_EQ(fake.asks.size(), 2u);
  EXPECT_EQ(fake.asks[0].mode, kLauncherPickSave);
  EXPECT_EQ(fake.asks[0].title, "Save file");
  EXPECT_EQ(fake.asks[1].mode, kLauncherPickFolder);
  EXPECT_EQ(fake.asks[1].title, "Select folder");
  EXPECT_EQ(fake.asks[1].start, "/start");
}

// ---- Requests ----

TEST_F(LibPickers, RequestCallsDoneWithThePathOrNull) {
  LauncherContext ctx{};
  const char *bins[] = {"*.bin"};
  // One log for each request, so that a call made on the wrong continuation would show.
  DoneLog chosen, cancelled;
  fake.replies = {{1, "/g/a.bin"}, {0, ""}};
  launcher_request_open_file(&ctx, "Pick", bins, 1, "Binaries", logging_done(&chosen));
  // Takes the second reply, a cancel.
  launcher_request_save_file(&ctx, "", bins, 1, "", logging_done(&cancelled));
  EXPECT_EQ(chosen.calls, 1);
  EXPECT_EQ(chosen.releases, 1);
  EXPECT_EQ(chosen.path, "/g/a.bin");
  // A cancel also finishes the request: done is called once with null and then released, so
  // whatever user points to can be freed in either case.
  EXPECT_EQ(cancelled.calls, 1);
  EXPECT_EQ(cancelled.releases, 1);
  EXPECT_TRUE(cancelled.got_null);
  ASSERT_EQ(fake.asks.size(), 2u);
  EXPECT_EQ(fake.asks[1].title, "Save file");  // an empty title counts as none
  EXPECT_EQ(fake.asks[1].filter_name, "");
  // A cancel is an answer, not a failure, so the request must not move on to the in-app browser.
  EXPECT_FALSE(g_launcher_picker_failed);
  EXPECT_FALSE(g_launcher_file_browser.open);
}

// A picked path that does not fit the request's buffer is refused with the warning box, never
// cut into the name of another file; one that just fits arrives whole.
TEST_F(LibPickers, APathTooLongForTheBufferIsRefusedNotCut) {
  LauncherContext ctx{};
  const char *bins[] = {"*.bin"};
  // "/g/" and ".bin" take 7 characters and the terminator takes 1 byte, so this many letters fill
  // the buffer to its last byte.
  const std::string fits = "/g/" + std::string(kLauncherPickPathBytes - 1 - 7, 'a') + ".bin";
  // This is 607 characters long. It has to stay at or above kLauncherPickPathBytes, or the refusal
  // is no longer tested.
  const std::string too_long = "/g/" + std::string(600, 'a') + ".bin";
  ASSERT_EQ(fits.size(), kLauncherPickPathBytes - 1);
  DoneLog whole, refused;
  fake.replies = {{1, fits}, {1, too_long}};
  launcher_request_open_file(&ctx, "Pick", bins, 1, "Binaries", logging_done(&whole));
  launcher_request_open_file(&ctx, "Pick", bins, 1, "Binaries", logging_done(&refused));
  EXPECT_EQ(whole.path, fits);
  EXPECT_EQ(refused.calls, 1);
  EXPECT_TRUE(refused.got_null);
  // Only the long path warns; the one that fills the buffer exactly passes without a box.
  ASSERT_EQ(fake.warnings.size(), 1u);
  EXPECT_EQ(fake.warnings[0].first, "Pick");
  EXPECT_EQ(fake.warnings[0].second,
            "That path is too long for this picker.\nPlease choose a file or folder with a shorter path (move or "
            "rename it).");
  // The same for every picker and any buffer.
  char out[16];
  // The first path has 18 characters. The second has exactly 16, so it would fill the 16-byte
  // buffer but leave no room for the terminator, and it is refused as well.
  fake.replies = {{1, "/g/a-long-name.bin"}, {1, "/g/a-long-folder"}};
  EXPECT_EQ(launcher_pick_save_file(nullptr, bins, 1, nullptr, out, sizeof out), 0);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(launcher_pick_folder(nullptr, nullptr, out, sizeof out), 0);
  // One warning from the request above and one from each of these two calls.
  EXPECT_EQ(fake.warnings.size(), 3u);
}

// A native failure moves the whole request, with its mode, title, flag, start folder and done,
// into the browser, and done stays pending until the browser finishes.
TEST_F(LibPickers, FailureHandsTheRequestToTheInAppBrowser) {
  TestDir dir;
  LauncherContext ctx{};
  DoneLog log;
  fake.replies = {{-1, ""}};
  LauncherPickRequest r{};
  r.mode = kLauncherPickFolder;
  r.title = "Where";
  r.start_path = dir.path;
  r.flag = 7;
  r.done = logging_done(&log);
  launcher_run_pick_request(&ctx, &r);
  EXPECT_EQ(r.done.call, nullptr);  // consumed
  EXPECT_TRUE(g_launcher_picker_failed);
  // Nothing has been chosen or cancelled yet, so calling done here would finish the request twice.
  EXPECT_EQ(log.calls, 0);
  LauncherFileBrowser &b = g_launcher_file_browser;
  ASSERT_TRUE(b.open);
  EXPECT_EQ(b.mode, kLauncherPickFolder);
  EXPECT_EQ(b.flag, 7);
  EXPECT_STREQ(b.title, "Where");
  // Tells the next draw to read the folder; opening the browser does not need a frame.
  EXPECT_TRUE(b.refresh);
  // Taking an error code makes equivalent return false instead of throwing. It compares the
  // folders themselves, so two spellings of one folder still match.
  std::error_code ec;
  EXPECT_TRUE(fs::equivalent(launcher_path_from_utf8(b.directory), launcher_path_from_utf8(dir.path.c_str()), ec));
  launcher_file_dialog_finish(nullptr);
  EXPECT_EQ(log.calls, 1);
  EXPECT_TRUE(log.got_null);
  EXPECT_EQ(log.releases, 1);
  EXPECT_FALSE(b.open);
}

// A start path that names a file is split into the folder to show and the name to propose; one
// that leads nowhere falls back to the working directory without a proposed name.
TEST_F(LibPickers, BrowserStartFolderAndProposedName) {
  TestDir dir;
  touch(dir.file("game.cue"));
  LauncherContext ctx{};
  LauncherPickRequest r{};
  r.start_path = dir.file("game.cue");
  launcher_file_dialog_open(&ctx, &r);
  std::error_code ec;
  EXPECT_TRUE(fs::equivalent(launcher_path_from_utf8(g_launcher_file_browser.directory),
                             launcher_path_from_utf8(dir.path.c_str()), ec));
  EXPECT_STREQ(g_launcher_file_browser.file_name, "game.cue");
  EXPECT_STREQ(g_launcher_file_browser.title, "Select file");
  // A second open cancels the first request; a missing start is the working directory.
  DoneLog first;
  // Put straight into the open browser as a pending request, so that the second open has something
  // to cancel.
  g_launcher_file_browser.done = logging_done(&first);
  LauncherPickRequest again{};
  // Neither the file nor its folder exists, so no part of this path can serve as the start.
  again.start_path = dir.file("missing/nothing.bin");
  // A title that is too long is cut, here from 200 characters to 95, whereas a path that is too
  // long is refused.
  again.title = std::string(200, 'T');
  launcher_file_dialog_open(&ctx, &again);
  EXPECT_EQ(first.calls, 1);
  EXPECT_TRUE(first.got_null);
  EXPECT_EQ(strlen(g_launcher_file_browser.title), 95u);
  EXPECT_STREQ(g_launcher_file_browser.file_name, "");
  char cwd[1024];
  ASSERT_TRUE(plat_current_directory(cwd, sizeof cwd));
  EXPECT_TRUE(
      fs::equivalent(launcher_path_from_utf8(g_launcher_file_browser.directory), launcher_path_from_utf8(cwd), ec));
}

// Checks what the BIOS and game-file requests are built from: the context's patterns or the
// defaults, and the start path taken from the settings, the current game or the environment.
TEST_F(LibPickers, BiosAndGameFileBuilders) {
  TestDir dir;
  LauncherContext ctx{};
  // The null in the middle is skipped and does not end the list, so *.img still reaches the
  // picker.
  const char *pats[] = {"*.bin", nullptr, "*.img"};
  ctx.bios_patterns = pats;
  ctx.bios_pattern_count = 3;
  strcpy(ctx.settings.bios_path, "/bios/old.bin");
  fake.replies = {{0, ""}, {0, ""}};
  launcher_pick_bios(&ctx, nullptr, 0);
  ASSERT_EQ(fake.asks.size(), 1u);
  EXPECT_EQ(fake.asks[0].title, "Select BIOS file");
  EXPECT_EQ(fake.asks[0].patterns, (std::vector<std::string>{"*.bin", "*.img"}));
  EXPECT_EQ(fake.asks[0].filter_name, "BIOS image");
  // With no patterns in the context the builder uses its own two, and the filter's description
  // changes with them.
  ctx.bios_patterns = nullptr;
  ctx.bios_pattern_count = 0;
  launcher_pick_bios(&ctx, "Firmware", 0);
  EXPECT_EQ(fake.asks[1].title, "Firmware");
  EXPECT_EQ(fake.asks[1].patterns, (std::vector<std::string>{"*.bin", "*.rom"}));
  EXPECT_EQ(fake.asks[1].filter_name, "BIOS image (.bin .rom)");
  EXPECT_STREQ(ctx.settings.bios_path, "/bios/old.bin");  // cancelled: unchanged

  // The BIOS request's start path, seen by the in-app browser after a failure.
  fake.replies = {{-1, ""}};
  // The file must really exist for the browser to split the path into a folder and the proposed
  // name old.bin.
  touch(dir.file("old.bin"));
  strcpy(ctx.settings.bios_path, dir.file("old.bin").c_str());
  launcher_pick_bios(&ctx, nullptr, 3);
  ASSERT_TRUE(g_launcher_file_browser.open);
  EXPECT_STREQ(g_launcher_file_browser.file_name, "old.bin");
  EXPECT_EQ(g_launcher_file_browser.flag, 3);
  // Closes the browser opened by the failure before the next part of the test.
  launcher_file_dialog_finish(nullptr);

  // Game file: the current game when it is a file, else RECOMP_DISC_HINT when that is one.
  const char *cues[] = {"*.cue", nullptr};
  touch(dir.file("hint.cue"));
  // Each change of the variable is followed by a reset of the switches, so that the builder sees
  // the new value and not one read earlier.
  plat_setenv("RECOMP_DISC_HINT", dir.file("hint.cue").c_str());
  env_switches_reset_for_tests();
  // This call only builds and returns the request; no dialog is shown. The game path is still
  // empty, so the start comes from the hint.
  LauncherPickRequest r = launcher_pick_game_file(&ctx, nullptr, cues, 2, "Cue", 1);
  EXPECT_EQ(r.title, "Select game file");
  EXPECT_EQ(r.patterns, std::vector<std::string>{"*.cue"});
  EXPECT_EQ(r.start_path, dir.file("hint.cue"));
  touch(dir.file("game.cue"));
  // Both files exist now, and the current game wins over the hint.
  strcpy(ctx.game_path, dir.file("game.cue").c_str());
  r = launcher_pick_game_file(&ctx, "Disc", cues, 2, "Cue", 1);
  EXPECT_EQ(r.start_path, dir.file("game.cue"));
  // Emptied so that the builder gets as far as the hint again.
  ctx.game_path[0] = '\0';
  plat_setenv("RECOMP_DISC_HINT", dir.path.c_str());  // a folder is no file
  env_switches_reset_for_tests();
  r = launcher_pick_game_file(&ctx, "Disc", cues, 2, "Cue", 1);
  EXPECT_EQ(r.start_path, "");
  // The environment belongs to the whole process, so the variable is removed before other tests
  // run.
  plat_setenv("RECOMP_DISC_HINT", nullptr);
  env_switches_reset_for_tests();

  // The game-file request chooses the picked file.
  fake.replies = {{1, dir.file("game.cue")}};
  // Unlike the builder above, this shows the dialog and stores the answer in the context's game
  // path.
  launcher_request_game_file(&ctx, nullptr, cues, 2, "Cue", 0);
  std::error_code ec;
  EXPECT_TRUE(
      fs::equivalent(launcher_path_from_utf8(ctx.game_path), launcher_path_from_utf8(dir.file("game.cue").c_str()), ec))
      << ctx.game_path;
}

// ---- Mod resources ----

struct FakeMods {
  // The provider's list, changed in place when a path is stored, so a later walk finds that
  // resource filled.
  std::vector<ModResourceInfo> resources;
  std::vector<std::pair<std::string, std::string>> stored;  // resource id, path
  // Makes set-path fail without recording or changing anything.
  bool refuse = false;
};
// The operations below ignore their user argument and read this instead. Each test points it at
// its own local FakeMods before any operation runs and clears it at the end.
FakeMods *g_mods = nullptr;

// Without with_set_path the member stays null from the value initialisation, which is how a
// provider shows that it lacks the operation.
ModProviderOps fake_ops(bool with_set_path) {
  ModProviderOps ops{};
  ops.feature_resource_count = [](void *, const char *, const char *) { return int(g_mods->resources.size()); };
  ops.feature_resource_get = [](void *, const char *, const char *, int i, ModResourceInfo *out) {
    // An index outside the list gives 0 and leaves out untouched.
    if (i < 0 || i >= int(g_mods->resources.size())) return 0;
    *out = g_mods->resources[size_t(i)];
    return 1;
  };
  if (with_set_path)
    ops.feature_resource_set_path = [](void *, const char *, const char *, const char *id, const char *path) {
      // Checked first, so a refused path appears neither in stored nor in the resource.
      if (g_mods->refuse) return 0;
      g_mods->stored.emplace_back(id, path);
      for (ModResourceInfo &r : g_mods->resources)
        if (strcmp(r.id, id) == 0) {
          snprintf(r.path, sizeof r.path, "%s", path);
          snprintf(r.status, sizeof r.status, "Selected");  // the provider's check passes
          r.ok = 1;
        }
      return 1;
    };
  ops.error = [](void *) -> const char * { return nullptr; };  // a provider may have no text
  return ops;
}

// Builds a resource with just the fields the picker code needs. Text longer than its field is cut,
// and ok stays 0 even when a path is given.
ModResourceInfo resource(const char *id, const char *label, int required, const char *path = "",
                         const char *patterns = "", const char *format = "file") {
  ModResourceInfo r{};
  snprintf(r.id, sizeof r.id, "%s", id);
  snprintf(r.label, sizeof r.label, "%s", label);
  snprintf(r.path, sizeof r.path, "%s", path);
  snprintf(r.file_patterns, sizeof r.file_patterns, "%s", patterns);
  snprintf(r.format, sizeof r.format, "%s", format);
  r.required = required;
  return r;
}

TEST_F(LibPickers, ModResourcePickSplitsPatternsAndStoresThePath) {
  FakeMods mods;
  g_mods = &mods;
  const ModProviderOps ops = fake_ops(true);
  LauncherContext ctx{};
  ctx.mods = &ops;
  // The list splits at its commas into "*.msu", a blank, "*.pcm" and an empty end; the blank and
  // the empty piece are dropped, which leaves two patterns.
  ModResourceInfo pack = resource("pack", "Music pack", 1, "", "*.msu, ,*.pcm,", "file");
  snprintf(pack.file_description, sizeof pack.file_description, "MSU-1 pack");
  mods.resources = {pack};
  fake.replies = {{1, "/packs/a.msu"}};
  launcher_pick_mod_resource(&ctx, "pkg", "feat", &pack, LauncherResourceDone{});
  ASSERT_EQ(fake.asks.size(), 1u);
  EXPECT_EQ(fake.asks[0].mode, kLauncherPickOpen);
  EXPECT_EQ(fake.asks[0].title, "Music pack");
  EXPECT_EQ(fake.asks[0].patterns, (std::vector<std::string>{"*.msu", "*.pcm"}));
  EXPECT_EQ(fake.asks[0].filter_name, "MSU-1 pack");
  ASSERT_EQ(mods.stored.size(), 1u);
  EXPECT_EQ(mods.stored[0], (std::pair<std::string, std::string>{"pack", "/packs/a.msu"}));
  EXPECT_STREQ(ctx.status_text, "Music pack verified. Changes apply on PLAY.");

  // A folder resource asks for a folder, titled by its label.
  const ModResourceInfo folder = resource("dir", "Texture folder", 1, "", "*.png", "directory");
  fake.replies = {{0, ""}};
  launcher_pick_mod_resource(&ctx, "pkg", "feat", &folder, LauncherResourceDone{});
  ASSERT_EQ(fake.asks.size(), 2u);
  EXPECT_EQ(fake.asks[1].mode, kLauncherPickFolder);
  EXPECT_EQ(fake.asks[1].title, "Texture folder");

  // Without the provider's set-path operation the continuation is released, never called.
  const ModProviderOps no_set = fake_ops(false);
  ctx.mods = &no_set;
  // Static, because a lambda without captures can reach static locals but not automatic ones. They
  // are set to 0 apart from the declaration so that a repeated run starts afresh.
  static int called, released;
  called = released = 0;
  LauncherResourceDone done{[](void *, const char *, bool) { ++called; }, [](void *) { ++released; }, nullptr};
  launcher_pick_mod_resource(&ctx, "pkg", "feat", &pack, done);
  EXPECT_EQ(called, 0);
  EXPECT_EQ(released, 1);
  // Still the two dialogs from before: the missing operation is noticed before the user is asked
  // for a file that could not be stored.
  EXPECT_EQ(fake.asks.size(), 2u);
  g_mods = nullptr;
}

TEST_F(LibPickers, MissingResourcesAreAskedForInTurnUntilACancel) {
  FakeMods mods;
  g_mods = &mods;
  const ModProviderOps ops = fake_ops(true);
  LauncherContext ctx{};
  ctx.mods = &ops;
  // Optional is skipped because it is not required and Present because it has a path. Base ROM
  // gets a file, Chip BIOS is cancelled, and that ends the walk before Last is reached.
  mods.resources = {resource("opt", "Optional", 0), resource("have", "Present", 1, "/x/have.bin"),
                    resource("rom", "Base ROM", 1, "", "*.sfc"), resource("bios", "Chip BIOS", 1, "", "*.bin"),
                    resource("last", "Last", 1)};
  fake.replies = {{1, "/x/base.sfc"}, {0, ""}};
  launcher_pick_missing_resources(&ctx, "pkg", "feat", 0);
  ASSERT_EQ(fake.asks.size(), 2u);
  EXPECT_EQ(fake.asks[0].title, "Base ROM");
  EXPECT_EQ(fake.asks[1].title, "Chip BIOS");
  ASSERT_EQ(mods.stored.size(), 1u);
  EXPECT_EQ(mods.stored[0].first, "rom");
  EXPECT_STREQ(ctx.status_text, "Chip BIOS not selected. Select it under Files before PLAY.");

  // A refused path stops the walk; the provider's missing error text falls back to the generic one.
  fake.asks.clear();
  // The first walk stored a path for Base ROM, so the second one starts at Chip BIOS.
  mods.refuse = true;
  fake.replies = {{1, "/x/chip.bin"}};
  launcher_pick_missing_resources(&ctx, "pkg", "feat", 0);
  ASSERT_EQ(fake.asks.size(), 1u);
  EXPECT_EQ(fake.asks[0].title, "Chip BIOS");
  EXPECT_STREQ(ctx.status_text, "The mod operation failed.");
  g_mods = nullptr;
}

// ---- The in-app browser under injected input ----

class LibPickersBrowser : public LibPickers {
 protected:
  // The files cover an extension in capitals, a type outside the filters, a name without an
  // extension, and a folder with a file of its own.
  void SetUp() override {
    for (const char *n : {"b.BIN", "a.cue", "c.iso", "readme"}) touch(dir.file(n));
    fs::create_directories(launcher_path_from_utf8(dir.file("sub").c_str()));
    touch(dir.file("sub/inner.cue"));
  }
  // Opens the browser on the test folder directly, without a failed native pick first.
  void open(int mode, std::vector<std::string> patterns) {
    LauncherPickRequest r{};
    r.mode = mode;
    r.title = "Browse";
    r.patterns = std::move(patterns);
    r.filter_name = "Discs";
    r.start_path = dir.path;
    r.done = logging_done(&log);
    launcher_file_dialog_open(&ctx, &r);
  }
  // Folders get a trailing slash, so one comparison checks the names, the order and the kind of
  // each entry.
  std::vector<std::string> listed() const {
    std::vector<std::string> out;
    for (const LauncherFileBrowserEntry &e : g_launcher_file_browser.entries)
      out.push_back(e.name + (e.is_dir ? "/" : ""));
    return out;
  }
  // The middle of row i of the list.
  ImVec2 row(int i) const {
    // The list window exists only once the browser has been drawn, so a test must run some frames
    // before asking for a row.
    ImGuiWindow *list = ImguiHarness::find_window("##browser_list");
    EXPECT_NE(list, nullptr);
    if (!list) return ImVec2(0, 0);
    // A row is one line of text plus the item spacing. With a 13-pixel font and a spacing of 4 the
    // pitch is 17, so row 2 is aimed at 34 + 6.8 pixels below the start, inside its text and not
    // in the gap.
    const float pitch = ImGui::GetFontSize() + ImGui::GetStyle().ItemSpacing.y;
    return ImVec2(list->DC.CursorStartPos.x + 20.0f, list->DC.CursorStartPos.y + pitch * float(i) + pitch * 0.4f);
  }
  TestDir dir;
  LauncherContext ctx{};
  // A member rather than a local, so it is still alive when TearDown finishes a browser that a
  // test left open.
  DoneLog log;
  ImguiHarness h{1000, 700};
  const std::function<void()> draw = [this] { launcher_file_dialog_draw(&ctx); };
};

TEST_F(LibPickersBrowser, ListsFoldersThenMatchingFilesAndAcceptsADoubleClickedFile) {
  open(kLauncherPickOpen, {"*.cue", "*.bin"});
  h.frames(3, draw);
  EXPECT_EQ(listed(), (std::vector<std::string>{"sub/", "a.cue", "b.BIN"}));
  // Row 0 is sub and row 1 is a.cue, so row 2 is b.BIN.
  const ImVec2 p = row(2);
  h.double_click(p.x, p.y, draw);
  ASSERT_EQ(log.calls, 1);
  EXPECT_FALSE(g_launcher_file_browser.open);
  std::error_code ec;
  EXPECT_TRUE(
      fs::equivalent(launcher_path_from_utf8(log.path.c_str()), launcher_path_from_utf8(dir.file("b.BIN").c_str()), ec))
      << log.path;
  h.frames(2, draw);  // closed: nothing more is drawn or called
  EXPECT_EQ(log.calls, 1);
  EXPECT_EQ(log.releases, 1);
}

TEST_F(LibPickersBrowser, EntersAFolderAndCancelsWithEscape) {
  open(kLauncherPickOpen, {"*.cue"});
  h.frames(3, draw);
  // Row 0 is the folder sub. Double-clicking a folder goes into it and must not finish the
  // request, which is why calls is still 0 below.
  const ImVec2 p = row(0);
  h.double_click(p.x, p.y, draw);
  h.frames(2, draw);
  EXPECT_EQ(listed(), std::vector<std::string>{"inner.cue"});
  EXPECT_EQ(utf8_of(launcher_path_from_utf8(g_launcher_file_browser.directory).filename()), "sub");
  EXPECT_EQ(log.calls, 0);
  h.press(ImGuiKey_Escape, draw);
  EXPECT_EQ(log.calls, 1);
  EXPECT_TRUE(log.got_null);
  EXPECT_FALSE(g_launcher_file_browser.open);
}

TEST_F(LibPickersBrowser, EnterInTheFolderFieldGoesThereWithoutAccepting) {
  touch(dir.file("sub/a.cue"));  // the proposed name exists in the new folder too
  LauncherPickRequest r{};
  r.mode = kLauncherPickOpen;
  r.patterns = {"*.cue"};
  r.start_path = dir.file("a.cue");  // proposes a.cue
  r.done = logging_done(&log);
  launcher_file_dialog_open(&ctx, &r);
  h.frames(3, draw);
  ASSERT_STREQ(g_launcher_file_browser.file_name, "a.cue");
  ImGuiWindow *list = ImguiHarness::find_window("##browser_list");
  ASSERT_NE(list, nullptr);
  // The folder field: above the pattern line, which sits right above the list.
  const ImGuiStyle &st = ImGui::GetStyle();
  // Measured upwards from the list's top edge. With a spacing of 4, a 13-pixel text line and a
  // 19-pixel field, that is 4 + 13 + 4 + 9.5 = 30.5 pixels, the middle of the field.
  const float y = list->Rect().Min.y - st.ItemSpacing.y - ImGui::GetTextLineHeight() - st.ItemSpacing.y -
                  ImGui::GetFrameHeight() / 2;
  h.click(list->Rect().GetCenter().x, y, draw);
  // Ctrl+A selects the folder already in the field, so the typed path replaces it. Frames are
  // drawn while the keys are down so that ImGui sees them held.
  h.key(ImGuiMod_Ctrl, true);
  h.key(ImGuiKey_A, true);
  h.frames(2, draw);
  h.key(ImGuiKey_A, false);
  h.key(ImGuiMod_Ctrl, false);
  h.frames(2, draw);
  h.text(dir.file("sub").c_str());
  // At least one frame for each typed character, with a few to spare, so that the whole path has
  // arrived before Enter.
  h.frames(int(dir.file("sub").size()) + 4, draw);
  h.press(ImGuiKey_Enter, draw);
  h.frames(2, draw);
  // If this Enter also accepted, the proposed a.cue would be found in sub and the request would
  // finish here.
  EXPECT_EQ(log.calls, 0);
  ASSERT_TRUE(g_launcher_file_browser.open);
  EXPECT_EQ(listed(), (std::vector<std::string>{"a.cue", "inner.cue"}));
}

TEST_F(LibPickersBrowser, SaveTakesATypedNameAndRefusesAnotherType) {
  open(kLauncherPickSave, {"*.srm"});
  h.frames(3, draw);
  // No file in the folder matches *.srm, but folders are listed whatever the pattern.
  EXPECT_EQ(listed(), std::vector<std::string>{"sub/"});
  ImGuiWindow *list = ImguiHarness::find_window("##browser_list");
  ASSERT_NE(list, nullptr);
  // The name field sits right under the list.
  const float y = list->Rect().Max.y + ImGui::GetStyle().ItemSpacing.y + ImGui::GetFrameHeight() / 2;
  h.click(list->Rect().GetCenter().x, y, draw);
  h.text("new.sav");
  h.frames(8, draw);
  h.press(ImGuiKey_Enter, draw);
  EXPECT_EQ(log.calls, 0);  // the wrong type stays in the browser with a message
  EXPECT_TRUE(g_launcher_file_browser.open);
  EXPECT_STREQ(g_launcher_file_browser.error, "That file type is not allowed for this picker.");
  // Emptied between the attempts, so that the second name is not added to the refused one.
  strcpy(g_launcher_file_browser.file_name, "");
  h.click(list->Rect().GetCenter().x, y, draw);
  h.text("new.srm");
  h.frames(8, draw);
  h.press(ImGuiKey_Enter, draw);
  ASSERT_EQ(log.calls, 1);
  EXPECT_EQ(utf8_of(launcher_path_from_utf8(log.path.c_str()).filename()), "new.srm");
  EXPECT_FALSE(fs::exists(launcher_path_from_utf8(log.path.c_str())));  // the browser only names it
}

// The in-app browser holds a path to the same length as the native pickers.
TEST_F(LibPickersBrowser, APathTooLongIsRefusedWithAMessage) {
  open(kLauncherPickSave, {"*.srm"});
  h.frames(3, draw);
  // This name alone is longer than the limit, so the length of the test folder's path does not
  // matter. It is written into the browser's state instead of being typed.
  const std::string name = std::string(kLauncherPickPathBytes, 'a') + ".srm";
  snprintf(g_launcher_file_browser.file_name, sizeof g_launcher_file_browser.file_name, "%s", name.c_str());
  h.press(ImGuiKey_Enter, draw);
  EXPECT_EQ(log.calls, 0);
  EXPECT_TRUE(g_launcher_file_browser.open);
  EXPECT_STREQ(g_launcher_file_browser.error, "This path is too long; choose one with a shorter path.");
}

TEST_F(LibPickersBrowser, FolderModeListsFoldersAndEnterAcceptsTheSelection) {
  open(kLauncherPickFolder, {});
  h.frames(3, draw);
  EXPECT_EQ(listed(), std::vector<std::string>{"sub/"});
  const ImVec2 p = row(0);
  // A single click selects the folder without entering it, so Enter then returns sub itself and
  // not the folder on show.
  h.click(p.x, p.y, draw);
  EXPECT_EQ(g_launcher_file_browser.selected, 0);
  h.press(ImGuiKey_Enter, draw);
  ASSERT_EQ(log.calls, 1);
  std::error_code ec;
  EXPECT_TRUE(
      fs::equivalent(launcher_path_from_utf8(log.path.c_str()), launcher_path_from_utf8(dir.file("sub").c_str()), ec));
}

TEST_F(LibPickersBrowser, AnUnreadableFolderSaysSo) {
  open(kLauncherPickOpen, {});
  // Set behind the browser's back, because opening with a missing start path would fall back to
  // the working directory.
  strcpy(g_launcher_file_browser.directory, dir.file("gone").c_str());
  g_launcher_file_browser.refresh = 1;
  h.frames(2, draw);
  EXPECT_TRUE(g_launcher_file_browser.entries.empty());
  EXPECT_STREQ(g_launcher_file_browser.error, "This folder cannot be read.");
  // An unreadable folder is no cancel: the browser stays open with its message, and TearDown
  // finishes the request.
  EXPECT_TRUE(g_launcher_file_browser.open);
  EXPECT_TRUE(launcher_file_dialog_matches({}, "anything"));
  // "*.*" accepts even a name without a dot, whereas a real extension pattern needs one.
  EXPECT_TRUE(launcher_file_dialog_matches({"*.*"}, "noext"));
  EXPECT_FALSE(launcher_file_dialog_matches({"*.cue"}, "noext"));
}

}  // namespace
