// The save page's contents and the SOLAR SENSOR page, drawn headless: the battery-save row
// without a save and with a long name, the password edit, the memory-card slot's block count
// and buttons, the Quick Mods list and the solar rows.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "launcher/lib_context.h"
#include "launcher/lib_helpers.h"
#include "launcher/lib_media.h"
#include "launcher/lib_page_bodies.h"
#include "launcher/lib_pickers.h"
#include "launcher/lib_widgets.h"
#include "mods/mod_provider.h"
#include "page_gui.h"
#include "services/cli.h"
#include "support/test_files.h"

namespace {

// The program stands in `dir` for a test: the folder the selection cache names beside it.
void program_in(const std::string &dir) {
  // Static, so the characters behind the pointer handed over in the last line outlive this
  // function. The next call replaces the text, which means one program folder holds at a time.
  static std::string exe;
  exe = dir + "/x";
  cli_set_exe_path_for_tests(exe.c_str());
}


// make_unique value-initialises the context, so a test switches on just the flags and pointers its
// page needs. Pointer fields such as save_path are filled with c_str() of locals, and those
// strings must live as long as the page is drawn.
std::unique_ptr<LauncherContext> new_context() {
  auto c = std::make_unique<LauncherContext>();
  c->max_player_slots = 4;
  c->player_count = 1;
  return c;
}

// Titles come back in the order the dialogs were asked for, so comparing the whole list also
// proves that no further dialog opened.
std::vector<std::string> titles(const FakePicker &picker) {
  std::vector<std::string> out;
  for (const FakePicker::Ask &a : picker.asks) out.push_back(a.title);
  return out;
}

}  // namespace

// Follows one save through its life: absent, imported, then cleared into a backup. The body lambda
// reads the context anew on every draw, so a change made by a click shows in the next frame
// without rebuilding anything.
TEST(LauncherSavePages, BatterySaveRow) {
  TestDir dir;
  PageGui gui;
  auto c = new_context();
  c->has_battery_save = 1;
  std::string save = dir.file("a_battery_save_file_with_a_rather_long_name_that_does_not_fit.srm");
  c->save_path = save.c_str();
  auto body = in_card(420, [&] { launcher_password_page_draw(c.get(), nullptr); });
  // No save yet: "Clear" is disabled.
  EXPECT_EQ(launcher_save_file_size(c.get()), -1);
  // "Clear" is there, disabled.
  ImVec2 clear{};
  ASSERT_TRUE(gui.find(body, "/card_", "Clear", &clear));
  // Reads ImGui's hover state directly after find, relying on the pointer still resting on the
  // button just found. Another mouse move or frame in between could change the answer.
  EXPECT_TRUE(ImGui::GetCurrentContext()->HoveredIdIsDisabled);
  ASSERT_TRUE(test_write_file(dir.file("import.srm"), "NEWSAVE!", 8));
  // Import copies the picked file over the save.
  FakePicker picker;
  // The reply must be queued before the click, because the dialog is asked for while the click is
  // being processed. The 1 marks a picked file, followed by its path.
  picker.replies = {{1, dir.file("import.srm")}};
  ImVec2 import{};
  ASSERT_TRUE(gui.find(body, "/card_", "Import", &import));
  gui.click(import.x, import.y, body);
  EXPECT_EQ(titles(picker).back(), "Import SRAM save");
  EXPECT_EQ(launcher_save_file_size(c.get()), 8);
  // With a save, "Clear" works and keeps a backup.
  gui.mouse(clear.x, clear.y);
  // Moving the mouse alone does not update the hover state. ImGui works it out while drawing, so a
  // frame must run before the flag is read.
  gui.frame(body);
  EXPECT_FALSE(ImGui::GetCurrentContext()->HoveredIdIsDisabled);
  gui.click(clear.x, clear.y, body);
  EXPECT_EQ(launcher_save_file_size(c.get()), -1);
  // The backup name is the whole save path with ".bak" appended, extension included. Its 8 bytes
  // are the "NEWSAVE!" imported above, so the backup was taken from the save that was cleared.
  EXPECT_EQ(plat_regular_file_size((save + ".bak").c_str()), 8);
}

// Every import and clear says under the row how it went; a failure leaves the save as it was.
TEST(LauncherSavePages, ImportAndClearSayHowTheyWent) {
  TestDir dir;
  PageGui gui;
  auto c = new_context();
  c->has_battery_save = 1;
  std::string save = dir.file("game.srm");
  c->save_path = save.c_str();
  // The note is a global and would otherwise carry over the result text of an earlier import or
  // clear.
  g_launcher_save_note = LauncherSavedNote{};
  auto body = in_card(600, [&] { launcher_password_page_draw(c.get(), nullptr); });
  ASSERT_TRUE(test_write_file(dir.file("theirs.srm"), "THEIRS", 6));
  ASSERT_TRUE(test_write_file(save, "MINE", 4));
  FakePicker picker;
  // Looks the button up again for each import instead of keeping its position, since the note
  // drawn under the row may change between calls. A failed ASSERT inside the lambda leaves just
  // the lambda, not the test.
  auto import = [&](const std::string &path) {
    picker.replies = {{1, path}};
    ImVec2 at{};
    ASSERT_TRUE(gui.find(body, "/card_", "Import", &at));
    gui.click(at.x, at.y, body);
  };
  auto clear = [&] {
    ImVec2 at{};
    ASSERT_TRUE(gui.find(body, "/card_", "Clear", &at));
    gui.click(at.x, at.y, body);
  };
  // The backup cannot be written (a folder holds its name): nothing is touched, and it says so.
  ASSERT_TRUE(plat_make_directory((save + ".bak").c_str()));
  import(dir.file("theirs.srm"));
  EXPECT_TRUE(has(shown_text(gui, body), "Save Not Imported - the backup copy could not be written."));
  clear();
  EXPECT_TRUE(has(shown_text(gui, body), "Save Not Cleared - the backup copy could not be written."));
  // Checked after both refusals: neither the import nor the clear may touch the save before its
  // backup has been written.
  EXPECT_EQ(test_read_text(save), "MINE");
  import(dir.file("none.srm"));
  // The folder still blocks the backup name here, yet the message is about the chosen file. So an
  // unreadable source is reported ahead of a backup that cannot be written.
  EXPECT_TRUE(has(shown_text(gui, body), "Save Not Imported - the chosen file could not be read."));
  // Frees the backup name, so that the same import that was refused above can now succeed.
  ASSERT_TRUE(plat_remove_tree((save + ".bak").c_str()));
  import(dir.file("theirs.srm"));
  EXPECT_TRUE(has(shown_text(gui, body), "Save Imported!"));
  EXPECT_EQ(test_read_text(save), "THEIRS");
  clear();
  EXPECT_TRUE(has(shown_text(gui, body), "Save Cleared!"));
  EXPECT_EQ(launcher_save_file_size(c.get()), -1);
  // A save whose folder is a file cannot be written.
  ASSERT_TRUE(test_write_file(dir.file("blocker"), "x", 1));
  save = dir.file("blocker/game.srm");
  // Assigning to the string may move its buffer, so the pointer stored in the context has to be
  // set again. No save exists under the new path, and the message expected below is about the save
  // itself, not the backup.
  c->save_path = save.c_str();
  import(dir.file("theirs.srm"));
  EXPECT_TRUE(has(shown_text(gui, body), "Save Not Imported - the save file could not be written."));
}

// Walks the row through its two states: "Edit" swaps in a text field with "Save", and saving swaps
// "Edit" back. Each widget is looked up after the click that brings it up.
TEST(LauncherSavePages, PasswordEdit) {
  TestDir dir;
  PageGui gui;
  auto c = new_context();
  const std::string text = dir.file("password.txt");
  c->password_text_path = text.c_str();
  auto body = in_card(500, [&] { launcher_password_page_draw(c.get(), nullptr); });
  ImVec2 edit{};
  ASSERT_TRUE(gui.find(body, "/card_", "Edit", &edit));
  gui.click(edit.x, edit.y, body);
  ImVec2 field{};
  ASSERT_TRUE(gui.find(body, "/card_", "##pwedit", &field));
  // The click gives the field keyboard focus; without it the typed characters would have nowhere
  // to go.
  gui.click(field.x, field.y, body);
  gui.type("1234-5678-1234", body);
  ImVec2 save{};
  ASSERT_TRUE(gui.find(body, "/card_", "Save", &save));
  gui.click(save.x, save.y, body);
  EXPECT_STREQ(c->password_text, "1234-5678-1234");
  // Editing ended: the "Edit" button is back.
  ASSERT_TRUE(gui.find(body, "/card_", "Edit", &edit));
}

TEST(LauncherSavePages, MemoryCardSlot) {
  EXPECT_EQ(launcher_memory_card_used_blocks(0x4003), 3);  // blocks 0, 1 and 14
  // All 16 bits are set, but just bits 0 to 14 count, which gives 15.
  EXPECT_EQ(launcher_memory_card_used_blocks(0xFFFF), 15);  // bit 15 is not a block
  PageGui gui;
  auto c = new_context();
  // Slot index 1 is used on purpose: a mix-up with index 0 would show up in the checks on both
  // entries below.
  c->memory_card_present[1] = 1;
  c->memory_card_blocks[1] = 0x4003;
  FakePicker picker;
  picker.replies = {{1, "/cards/mine.mcd"}};
  auto body = in_card(420, [&] { launcher_memory_card_slot_draw(c.get(), nullptr, 1); });
  ImVec2 enabled{};
  ASSERT_TRUE(gui.find(body, "/card_", "Enabled", &enabled, 1));
  gui.click(enabled.x, enabled.y, body);
  EXPECT_EQ(c->settings.memory_card_enabled[1], 1);
  EXPECT_EQ(c->settings.memory_card_enabled[0], 0);
  ImVec2 browse{};
  ASSERT_TRUE(gui.find(body, "/card_", "Browse", &browse, 1));
  gui.click(browse.x, browse.y, body);
  EXPECT_EQ(titles(picker), std::vector<std::string>{"Select memory card image"});
  EXPECT_STREQ(c->settings.memory_card_path[1], "/cards/mine.mcd");
}

namespace {
// The provider table takes plain function pointers, so the fakes below share their state with the
// test through these two globals. A test that uses them must fill the first and empty the second
// itself.
std::vector<ModFeatureInfo> g_features;
std::vector<std::string> g_enabled;
int quick_count(void *) { return int(g_features.size()); }
// An index outside the list returns 0 and leaves the output record untouched.
int quick_get(void *, int i, ModFeatureInfo *out) {
  if (i < 0 || i >= int(g_features.size())) return 0;
  *out = g_features[size_t(i)];
  return 1;
}
// Records the request as "package/feature=on" and reports success, but leaves g_features
// unchanged. The features therefore stay off in the list, and a click on either asks for 1.
int quick_enable(void *, const char *package, const char *feature, int on) {
  g_enabled.push_back(std::string(package) + "/" + feature + "=" + std::to_string(on));
  return 1;
}
// The record starts zeroed, so the feature counts as not enabled. snprintf cuts a text that is too
// long for its field and still terminates it.
ModFeatureInfo quick(const char *package, const char *id, const char *name, const char *group, int toggle) {
  ModFeatureInfo f{};
  snprintf(f.package_id, sizeof f.package_id, "%s", package);
  snprintf(f.id, sizeof f.id, "%s", id);
  snprintf(f.name, sizeof f.name, "%s", name);
  snprintf(f.group, sizeof f.group, "%s", group);
  f.quick_toggle = toggle;
  return f;
}
}  // namespace

TEST(LauncherSavePages, QuickModsListTogglesThroughTheModOperation) {
  // Beta is given before Alpha, so a list that kept the provider's order would fail the first
  // click below. Hidden has quick_toggle 0.
  g_features = {quick("p", "b", "Beta", "G", 1), quick("p", "a", "Alpha", "G", 1), quick("p", "x", "Hidden", "G", 0)};
  g_enabled.clear();
  ModProviderOps ops{};
  ops.feature_count = quick_count;
  ops.feature_get = quick_get;
  ops.feature_enable = quick_enable;
  PageGui gui;
  auto c = new_context();
  c->mods = &ops;
  auto body = in_card(400, [&] { launcher_quick_mods_draw(c.get()); });
  // The list's window exists only once it has been drawn, so one frame must run before the search
  // through ImGui's windows.
  gui.frame(body);
  // Sorted by name within the group; the feature without a quick toggle is left out.
  ImGuiWindow *list = nullptr;
  // A substring match is needed because ImGui builds a child window's full name from its parent's
  // name and an id around the given one.
  for (ImGuiWindow *w : ImGui::GetCurrentContext()->Windows)
    if (strstr(w->Name, "quick_mod_list")) list = w;
  ASSERT_NE(list, nullptr);
  const float row = ImGui::GetFrameHeightWithSpacing();
  // Aims at the checkbox of the first row: 8 pixels in from the left edge and half a frame height
  // down. The next row lies one frame height plus item spacing lower.
  const ImVec2 first(list->Pos.x + 8, list->Pos.y + ImGui::GetFrameHeight() / 2);
  gui.click(first.x, first.y, body);
  EXPECT_EQ(g_enabled, std::vector<std::string>{"p/a=1"});
  gui.click(first.x + 32, first.y + row, body);  // a click on the name flips it too
  EXPECT_EQ(g_enabled, (std::vector<std::string>{"p/a=1", "p/b=1"}));
  // Not ready: the list is disabled.
  c->disc_check_blocking = 1;
  // The same spot that sent "p/a=1" before must now send nothing, so the log keeps its two
  // entries.
  gui.click(first.x, first.y, body);
  EXPECT_EQ(g_enabled.size(), 2u);
}

TEST(LauncherSolarPage, ModesAndRows) {
  PageGui gui;
  auto c = new_context();
  c->has_solar_sensor = 1;
  auto body = in_card(600, [&] { launcher_solar_page_draw(c.get(), nullptr); });
  ImVec2 fixed{};
  ASSERT_TRUE(gui.find(body, "/card_", "Fixed", &fixed));
  gui.click(fixed.x, fixed.y, body);
  EXPECT_EQ(c->settings.solar_fixed, 1);
  ImVec2 level{};
  EXPECT_TRUE(gui.find(body, "/card_", "##solarlevel", &level));
  ImVec2 live{};
  ASSERT_TRUE(gui.find(body, "/card_", "Live", &live));
  gui.click(live.x, live.y, body);
  EXPECT_EQ(c->settings.solar_fixed, 0);
  // Postal code: Edit, type, Enter stores it.
  ImVec2 edit{};
  ASSERT_TRUE(gui.find(body, "/card_", "Edit", &edit));
  gui.click(edit.x, edit.y, body);
  ImVec2 field{};
  ASSERT_TRUE(gui.find(body, "/card_", "##solarzip", &field));
  gui.click(field.x, field.y, body);
  gui.type("10115", body);
  // The key goes down in one frame and up in the next, so the field sees a full press and Enter is
  // not left held for later input.
  ImGui::GetIO().AddKeyEvent(ImGuiKey_Enter, true);
  gui.frame(body);
  ImGui::GetIO().AddKeyEvent(ImGuiKey_Enter, false);
  gui.frame(body);
  EXPECT_STREQ(c->settings.solar_postal_code, "10115");
  ImVec2 full{};
  EXPECT_TRUE(gui.find(body, "/card_", "##solarfullsun", &full));
  EXPECT_EQ(c->settings.solar_full_sun, 0);  // drawing shows 900 without storing it
}

TEST(LauncherSystemPage, BiosButtonsByConsole) {
  PageGui gui;
  auto c = new_context();
  // With this set, the BIOS change made further down is not written to a cache file, unlike in the
  // test of the unsaved choice.
  c->persists_selection = 1;
  c->has_bios = 1;
  // The page tells consoles apart by key, so the other fields can stay zero. The context keeps the
  // address, so the console must outlive the drawing.
  LauncherConsole gba{};
  gba.key = "gba";
  c->console = &gba;
  auto body = in_card(600, [&] { launcher_system_page_draw(c.get(), nullptr); });
  ImVec2 at{};
  // "gba" without a BIOS: "Browse" and no second line.
  ASSERT_TRUE(gui.find(body, "/card_", "Browse", &at));
  EXPECT_FALSE(gui.find(body, "/card_", "Clear", &at));
  // "psx" with a BIOS: "Use OpenBIOS" enabled, and it clears the path.
  LauncherConsole psx{};
  psx.key = "psx";
  c->console = &psx;
  snprintf(c->settings.bios_path, sizeof c->settings.bios_path, "/bios/scph1001.bin");
  int rebuild = 1;
  c->rebuild_action = &rebuild;
  // "--" is the text for an unknown size. The game and the rebuild action are both set, which
  // leaves the size as the reason the button is disabled.
  snprintf(c->size_text, sizeof c->size_text, "--");
  c->game_selected = 1;
  snprintf(c->game_path, sizeof c->game_path, "/games/disc.cue");
  ImVec2 optimize{};
  ASSERT_TRUE(gui.find(body, "/card_", "Optimize FMV Playback", &optimize));
  EXPECT_TRUE(ImGui::GetCurrentContext()->HoveredIdIsDisabled);  // no size known
  // Clicks the disabled button anyway, to prove that it refuses the action and is not merely drawn
  // grey.
  gui.click(optimize.x, optimize.y, body);
  EXPECT_FALSE(c->rebuild_requested);
  ImVec2 open_bios{};
  ASSERT_TRUE(gui.find(body, "/card_", "Use OpenBIOS", &open_bios));
  EXPECT_FALSE(ImGui::GetCurrentContext()->HoveredIdIsDisabled);
  gui.click(open_bios.x, open_bios.y, body);
  EXPECT_STREQ(c->settings.bios_path, "");
  // Now nothing to switch from: disabled.
  ASSERT_TRUE(gui.find(body, "/card_", "Use OpenBIOS", &open_bios));
  EXPECT_TRUE(ImGui::GetCurrentContext()->HoveredIdIsDisabled);
}

TEST(LauncherSystemPage, RequiredBiosRow) {
  PageGui gui;
  auto c = new_context();
  c->persists_selection = 1;
  c->has_bios = 1;
  // Naming a required BIOS is enough to swap the "Browse" row for the "Select BIOS..." row; no
  // console is set here.
  c->required_bios_name = "gba_bios.bin";
  FakePicker picker;
  auto body = in_card(600, [&] { launcher_system_page_draw(c.get(), nullptr); });
  ImVec2 at{};
  EXPECT_FALSE(gui.find(body, "/card_", "Browse", &at));  // the BIOS row instead
  ASSERT_TRUE(gui.find(body, "/card_", "Select BIOS...", &at));
  gui.click(at.x, at.y, body);
  ASSERT_EQ(picker.asks.size(), 1u);
  // The title is built from the required name, so the player sees which file is wanted.
  EXPECT_EQ(picker.asks[0].title, "Select gba_bios.bin");
  EXPECT_FALSE(gui.find(body, "/card_", "Clear", &at));  // nothing selected to forget
}

// A BIOS choice whose cache file cannot be written (its folder is a file) says so on the SYSTEM
// page, in both its layouts, until a choice is saved whole.
TEST(LauncherSystemPage, ABiosChoiceThatIsNotSavedSaysSo) {
  // Two folders keep the roles apart: one is the working directory and holds the files, the other
  // is the program's folder.
  TestDir work, exe;
  CwdScope cwd(work.path);
  program_in(exe.path);
  const std::string blocker = work.file("blocker"), bios = work.file("bios.bin");
  ASSERT_TRUE(test_write_file(blocker, "x", 1));
  ASSERT_TRUE(test_write_file(bios, "BIOS", 4));
  PageGui gui;
  auto c = new_context();
  c->has_bios = 1;
  // The cache file goes beside the launch path, here "blocker/bios.cfg". As blocker is a regular
  // file, nothing can be created under it and the write must fail.
  snprintf(c->launch_path, sizeof c->launch_path, "%s/drovane.exe", blocker.c_str());
  auto body = in_card(600, [&] { launcher_system_page_draw(c.get(), nullptr); });
  const std::string unsaved = "The selection could not be saved: " + blocker + "/bios.cfg could not be written.";
  // The null name draws the ordinary layout, "bios.bin" the one with the required row. The cast
  // gives both list entries the same type, without which the loop's list would not compile.
  for (const char *required : {(const char *)nullptr, "bios.bin"}) {
    c->required_bios_name = required;
    launcher_select_bios(c.get(), bios.c_str());
    EXPECT_EQ(c->status_message, unsaved);
    const std::string t = shown_text(gui, body);  // wrapped, so the start of the line
    EXPECT_TRUE(has(t, "The selection could not be saved:")) << (required ? required : "no required BIOS") << t;
    // Drops the choice again, so the second layout starts from an empty selection.
    launcher_select_bios(c.get(), "");
  }
  // A folder takes the place of the file under the same name, so the unchanged launch path can now
  // be written to and the warning must go.
  ASSERT_TRUE(plat_remove_file(blocker.c_str()));
  ASSERT_TRUE(plat_make_directory(blocker.c_str()));
  launcher_select_bios(c.get(), bios.c_str());
  EXPECT_FALSE(has(shown_text(gui, body), "could not be saved"));
  // Undoes program_in, so that later tests do not look for files in this test's scratch folder.
  cli_set_exe_path_for_tests(nullptr);
}

TEST(LauncherGamePage, DiscCheckTexts) {
  PageGui gui;
  auto c = new_context();
  LauncherConsole psx{};
  psx.key = "psx";
  psx.media_kind = 1;
  c->console = &psx;
  c->media_noun = "Disc";
  auto body = [&] { launcher_game_page_draw(c.get(), nullptr, false); };
  std::string t = shown_text(gui, body);
  EXPECT_TRUE(has(t, "No disc selected")) << t;
  // Without a disc every checklist value is a dash.
  size_t dashes = 0;
  // Counts em dashes by their three UTF-8 bytes. Stepping on by one byte is enough, since the
  // second and third bytes cannot begin another match.
  for (size_t at = t.find("\xE2\x80\x94"); at != std::string::npos; at = t.find("\xE2\x80\x94", at + 1)) dashes++;
  EXPECT_EQ(dashes, 4u) << t;
  EXPECT_TRUE(has(t, "Browse For Disc")) << t;
  c->game_selected = 1;
  // Status 3 draws the failed verdict and status 1, set further down, the verified one. The page
  // reads these fields on each draw, so no disc file is needed.
  c->disc_status = 3;
  c->disc_sbi_state = 1;
  snprintf(c->disc_serial, sizeof c->disc_serial, "SLUS_000.01");
  t = shown_text(gui, body);
  EXPECT_TRUE(has(t, "Disc verification failed")) << t;
  EXPECT_TRUE(has(t, "SLUS_000.01")) << t;
  EXPECT_TRUE(has(t, "Missing")) << t;
  EXPECT_TRUE(has(t, "Mismatch")) << t;
  c->disc_status = 1;
  c->game_locked = 1;
  t = shown_text(gui, body);
  EXPECT_TRUE(has(t, "Disc verified")) << t;
  EXPECT_TRUE(has(t, "This disc was chosen before the game started.")) << t;
  // Searches for the shared start of the button texts, so a browse button for another kind of
  // media would be caught as well.
  EXPECT_FALSE(has(t, "Browse For")) << t;
}

TEST(LauncherGamePage, CartridgePickAndFallback) {
  PageGui gui;
  auto c = new_context();
  FakePicker picker;
  // The context stores a pointer to this array, not a copy, so it must stay in scope while the
  // page is drawn and clicked.
  const char *const filters[] = {"*.sfc", "*.smc"};
  c->game_filters = filters;
  c->game_filter_count = 2;
  c->game_filter_default = "SNES ROM";
  c->region = "Spain";
  auto body = [&] { launcher_game_page_draw(c.get(), nullptr, false); };
  std::string t = shown_text(gui, body);
  EXPECT_TRUE(has(t, "Region")) << t;
  EXPECT_TRUE(has(t, "(none)")) << t;
  ImVec2 at{};
  ASSERT_TRUE(gui.find(body, "/game_", "Browse For ROM", &at));
  gui.click(at.x, at.y, body);
  ASSERT_EQ(picker.asks.size(), 1u);
  EXPECT_EQ(picker.asks[0].title, "Select ROM");
  EXPECT_EQ(picker.asks[0].patterns, (std::vector<std::string>{"*.sfc", "*.smc"}));
  // After a desktop picker failure the built-in browser is offered too.
  const u8 failed = g_launcher_picker_failed;
  // The flag is a global, so its old value is kept and put back once the built-in browser has been
  // checked.
  g_launcher_picker_failed = 1;
  t = shown_text(gui, body);
  EXPECT_TRUE(has(t, "The desktop file picker could not run.")) << t;
  ASSERT_TRUE(gui.find(body, "/game_", "Browse For ROM (built-in)", &at));
  gui.click(at.x, at.y, body);
  EXPECT_TRUE(g_launcher_file_browser.open);
  EXPECT_STREQ(g_launcher_file_browser.title, "Select ROM");
  // Ends the built-in browser without a file, as a cancel would, so it does not stay open for the
  // tests that follow.
  launcher_file_dialog_finish(nullptr);
  g_launcher_picker_failed = failed;
  // A required BIOS that is missing is named.
  c->has_bios = 1;
  c->required_bios_name = "gba_bios.bin";
  // The requirement was added after the earlier draws, so the BIOS state is worked out again
  // before it is asked for.
  launcher_bios_refresh(c.get());
  if (launcher_bios_problem(c.get())) {
    t = shown_text(gui, body);
    EXPECT_TRUE(has(t, "gba_bios.bin required")) << t;
    EXPECT_TRUE(has(t, "Select it in Settings > System.")) << t;
  }
}

TEST(LauncherGamePage, CoverOnlyWhenThePageLeavesRoom) {
  auto c = new_context();
  PageGui gui;
  // The id 77 is just a marker: the test counts draw commands that use it, and no real picture is
  // loaded.
  g_launcher_cover = LauncherTexture{77, 300, 400};
  auto body = [&] { launcher_game_page_draw(c.get(), nullptr, false); };
  const float saved = g_launcher_page_height;
  float estimate = 0;
  // The estimate is taken inside a frame, where ImGui's font and style sizes are valid.
  gui.frame([&] { estimate = launcher_game_page_estimate(c.get(), 600); });
  EXPECT_FLOAT_EQ(estimate, 198);
  c->has_battery_save = 1;
  gui.frame([&] { estimate = launcher_game_page_estimate(c.get(), 600); });
  // The battery-save row raises the estimate from 198 to 294, so it accounts for 96 pixels.
  EXPECT_FLOAT_EQ(estimate, 294);
  g_launcher_page_height = 0;
  gui.frame(body);
  EXPECT_EQ(gui.harness.commands_with_texture(ImTextureID(77)), 0);
  g_launcher_page_height = 900;
  gui.frame(body);
  EXPECT_EQ(gui.harness.commands_with_texture(ImTextureID(77)), 1);
  // The cover is drawn from the height left over after the estimate. 900 leaves 606 pixels and
  // shows it, while 389 leaves 95 and does not.
  g_launcher_page_height = 294 + 95;  // too little room
  gui.frame(body);
  EXPECT_EQ(gui.harness.commands_with_texture(ImTextureID(77)), 0);
  // Page height and cover are globals shared with other tests, so both are put back.
  g_launcher_page_height = saved;
  g_launcher_cover = LauncherTexture{};
}
