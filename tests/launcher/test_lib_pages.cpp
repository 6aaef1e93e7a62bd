// The page table and the pages it draws itself: the table walk and its visibility tests, the
// save and Transfer Pak grids, the Game Boy cartridge slot, the identity page, the cover
// ordering and the text catalogue.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "launcher/lib_context.h"
#include "launcher/lib_helpers.h"
#include "launcher/lib_options.h"
#include "launcher/lib_pages.h"
#include "launcher/lib_pickers.h"
#include "page_gui.h"

namespace {

// The context is value-initialised and then given four ports with a player on each, so a page that
// hides in a test hides because of what that test sets, not because its port has no player.
std::unique_ptr<LauncherContext> new_context() {
  auto c = std::make_unique<LauncherContext>();
  c->max_player_slots = 4;
  c->player_count = 4;
  return c;
}

// Returned by value, while the context keeps a pointer to it. Callers store the result in a local
// that stays alive for as long as the context is queried or drawn.
LauncherConsole console_with(int save_kind, int slots) {
  LauncherConsole k{};
  k.key = "n64";
  k.save_kind = save_kind;
  k.memory_card_slots = slots;
  return k;
}

// Comparing the whole list of titles checks how many dialogs were opened and in what order, as
// well as their wording.
std::vector<std::string> titles(const FakePicker &picker) {
  std::vector<std::string> out;
  for (const FakePicker::Ask &a : picker.asks) out.push_back(a.title);
  return out;
}

}  // namespace

// The loop runs to kLauncherPageCount and indexes want with the same counter, so a page added to
// the table needs its row here at the same position.
TEST(LauncherPages, TableRowsInOrder) {
  struct Row {
    const char *id;
    int group, kind;
    LauncherPageVisibleFn visible;
  } want[] = {
      {"game", 0, 0, nullptr},
      {"controller", 0, 1, nullptr},
      {"identity", 0, 1, launcher_page_identity_visible},
      {"save", 0, 2, launcher_page_save_visible},
      {"tpak", 0, 1, launcher_page_tpak_visible},
      {"video", 1, 0, nullptr},
      {"audio", 1, 1, nullptr},
      {"input", 1, 1, launcher_page_input_visible},
      {"system", 1, 1, launcher_page_system_visible},
      {"solar", 1, 1, launcher_page_solar_visible},
      {"hotkeys", 1, 2, nullptr},
      {"controller_config", 2, 2, nullptr},
  };
  for (int i = 0; i < kLauncherPageCount; i++) {
    SCOPED_TRACE(want[i].id);
    EXPECT_STREQ(g_launcher_pages[i].id, want[i].id);
    EXPECT_EQ(g_launcher_pages[i].group, want[i].group);
    EXPECT_EQ(g_launcher_pages[i].kind, want[i].kind);
    // Compares function pointers. A null one means the page has no condition and the walk shows it
    // in every case.
    EXPECT_EQ(g_launcher_pages[i].visible, want[i].visible);
    EXPECT_NE(g_launcher_pages[i].draw, nullptr);
  }
  // One more row follows the counted ones, with every pointer null. Walks over the table stop at
  // its null id, so it has to stay last.
  const LauncherPage &end = g_launcher_pages[kLauncherPageCount];
  EXPECT_EQ(end.id, nullptr);
  EXPECT_EQ(end.draw, nullptr);
  EXPECT_EQ(end.visible, nullptr);
  // Kind 0 is a port without a pak and has nothing to draw. Callers that go through this table
  // must allow for the null callback.
  EXPECT_EQ(g_launcher_pak_kinds[0].draw, nullptr);
  EXPECT_STREQ(g_launcher_pak_kinds[1].label, "Transfer Pak");
  EXPECT_EQ(g_launcher_pak_kinds[1].draw, launcher_gb_cart_slot_draw);
}

TEST(LauncherPages, VisibilityTests) {
  // With no context the answer is to hide the page, so a caller may ask before a context exists.
  EXPECT_FALSE(launcher_page_save_visible(nullptr));
  EXPECT_FALSE(launcher_page_tpak_visible(nullptr));
  EXPECT_FALSE(launcher_page_identity_visible(nullptr));
  EXPECT_FALSE(launcher_page_solar_visible(nullptr));
  EXPECT_FALSE(launcher_page_system_visible(nullptr));

  // Kind 1 needs the battery flag, kind 2 shows the page without it, and kinds 0 and 3 stay hidden
  // even with the flag set.
  struct SaveCase {
    int kind, battery;
    bool want;
  } saves[] = {{0, 1, false}, {1, 0, false}, {1, 1, true}, {2, 0, true}, {3, 1, false}};
  for (const SaveCase &k : saves) {
    auto c = new_context();
    EXPECT_FALSE(launcher_page_save_visible(c.get()));  // no console description
    const LauncherConsole console = console_with(k.kind, 2);
    c->console = &console;
    c->has_battery_save = u8(k.battery);
    EXPECT_EQ(launcher_page_save_visible(c.get()), k.want) << k.kind << " " << k.battery;
  }

  // The pak page: its flag and a port among the players with a Transfer Pak.
  auto c = new_context();
  // Port 3 is the last of the four players. The pak alone does not show the page, because
  // has_pak_page is still 0.
  c->settings.tpak_mode[3] = 1;
  EXPECT_FALSE(launcher_page_tpak_visible(c.get()));
  c->has_pak_page = 1;
  EXPECT_TRUE(launcher_page_tpak_visible(c.get()));
  c->player_count = 3;  // port 3 is not a player any more
  EXPECT_FALSE(launcher_page_tpak_visible(c.get()));
  // A negative state hides the pak even with a cartridge; zero lets the cartridge attach it.
  snprintf(c->settings.tpak_cart_path[1], 512, "/c/red.gb");
  c->settings.tpak_mode[1] = -1;
  // Port 3 still has mode 1, but with three players only ports 0 to 2 are looked at, so from here
  // on port 1 alone decides the result.
  EXPECT_FALSE(launcher_page_tpak_visible(c.get()));
  c->settings.tpak_mode[1] = 0;
  EXPECT_TRUE(launcher_page_tpak_visible(c.get()));
  // Port 1 has state 0 and a cartridge path, which resolves to kind 1. Port 0 has state 0 and no
  // path, which resolves to kind 0.
  EXPECT_EQ(launcher_pak_kind_row(c.get(), 1), &g_launcher_pak_kinds[1]);
  EXPECT_EQ(launcher_pak_kind_row(c.get(), 0), &g_launcher_pak_kinds[0]);

  auto d = new_context();
  d->has_online_identity = 1;
  d->has_solar_sensor = 1;
  EXPECT_TRUE(launcher_page_identity_visible(d.get()));
  EXPECT_TRUE(launcher_page_solar_visible(d.get()));
  EXPECT_FALSE(launcher_page_system_visible(d.get()));
  d->has_bios = 1;
  // The system page needs has_bios set and bios_is_openbios clear. Each flag is tried in the
  // hiding position before both are right.
  d->bios_is_openbios = 1;
  EXPECT_FALSE(launcher_page_system_visible(d.get()));
  d->bios_is_openbios = 0;
  EXPECT_TRUE(launcher_page_system_visible(d.get()));
  // The expected value is computed from the three offers rather than written out, so the test
  // checks how they are combined and not what each one answers.
  EXPECT_EQ(launcher_page_input_visible(d.get()), launcher_multitap1_offered(d.get()) ||
                                                      launcher_multitap2_offered(d.get()) ||
                                                      launcher_virtual_stylus_offered(d.get()));
  d->has_virtual_stylus = 1;
  // The multitap terms are left out here, so the page has to agree with the stylus offer alone.
  EXPECT_EQ(launcher_page_input_visible(d.get()), launcher_virtual_stylus_offered(d.get()));
}

TEST(LauncherPages, SaveGridColumns) {
  // A slot count of 1 gives one card, and 0, 2 and 3 give two; quick mods add one more cell. The
  // rows fit a cell of 300, or the whole width if that is less, and as many columns as fit without
  // exceeding the cell count. For 610 with gap 10, (610 + 10) / 310 gives 2 columns, so three
  // cells need two rows. For 1000 it gives 3. At 900 there would be room for 2 columns, which is
  // also the number of cells.
  struct Case {
    int slots, quick_mods;
    float width, gap;
    int cells, columns;
    float cell;
  } cases[] = {
      {0, 0, 900, 10, 2, 2, 300},    // a count of 0 shows two cards
      {3, 0, 900, 10, 2, 2, 300},    // and so does 3
      {1, 0, 250, 10, 1, 1, 250},    // one narrow card takes the width
      {2, 1, 610, 10, 3, 2, 300},    // two columns, two rows
      {2, 1, 1000, 10, 3, 3, 300},
      {2, 0, 250, 10, 2, 1, 250},    // one column of narrow cells
      {1, 1, 200, 10, 2, 1, 200},
      {2, 0, 299, 0, 2, 1, 299},
      {2, 0, 300, 0, 2, 1, 300},
      {1, 0, 0, 10, 1, 1, 0},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(testing::Message() << k.slots << " " << k.quick_mods << " " << k.width);
    auto c = new_context();
    const LauncherConsole console = console_with(2, k.slots);
    c->console = &console;
    c->has_quick_mods = u8(k.quick_mods);
    const LauncherGrid g = launcher_save_grid(c.get(), k.width, k.gap);
    EXPECT_EQ(g.cells, k.cells);
    EXPECT_EQ(g.columns, k.columns);
    EXPECT_FLOAT_EQ(g.cell_width, k.cell);
  }
  // The drawn grid places the cells that way: two rows for three cells in 610.
  PageGui gui(640, 800);
  auto c = new_context();
  const LauncherConsole console = console_with(2, 2);
  c->console = &console;
  c->has_quick_mods = 1;
  // A copy, so that changing the gap does not alter the default style shared with other callers.
  LauncherStyle style = *launcher_default_style();
  style.item_gap = 10;
  float avail = 0;
  // The host region leaves 610 for the cells; sizes that follow the content settle after a frame.
  for (int frame = 0; frame < 3; frame++)
    gui.frame([&] {
      ImGui::BeginChild("host", ImVec2(610, 700));
      // Recorded inside the host so the check below can prove that no padding or scrollbar took
      // part of the 610. The column arithmetic depends on that exact width.
      avail = ImGui::GetContentRegionAvail().x;
      launcher_page_save_draw(c.get(), &style);
      ImGui::EndChild();
    });
  ImGuiWindow *a = nullptr, *b = nullptr, *q = nullptr;
  // ImGui names a child window from its parent's name, a slash, the child's own id, an underscore
  // and a hash. Searching for the id between slash and underscore finds the cell without knowing
  // the hash.
  for (ImGuiWindow *w : ImGui::GetCurrentContext()->Windows) {
    if (strstr(w->Name, "/mcc0_")) a = w;
    if (strstr(w->Name, "/mcc1_")) b = w;
    if (strstr(w->Name, "/qmc_")) q = w;
  }
  // Stops the test here if a cell was not drawn, as the pointers are dereferenced next.
  ASSERT_TRUE(a && b && q);
  EXPECT_FLOAT_EQ(avail, 610);
  EXPECT_FLOAT_EQ(a->Size.x, 300);
  EXPECT_GT(a->Size.y, 20);
  EXPECT_FLOAT_EQ(b->Pos.y, a->Pos.y);  // same row, gap 10
  // 310 is the cell width of 300 plus the gap of 10.
  EXPECT_FLOAT_EQ(b->Pos.x, a->Pos.x + 310);
  EXPECT_FLOAT_EQ(q->Pos.x, a->Pos.x);  // next row, gap 10 under the taller cell
  EXPECT_FLOAT_EQ(q->Pos.y, std::max(a->Pos.y + a->Size.y, b->Pos.y + b->Size.y) + 10);
  EXPECT_FLOAT_EQ(q->Size.x, 300);
  EXPECT_FLOAT_EQ(q->Size.y, 250);
}

TEST(LauncherPages, TpakGrid) {
  // Unlike the save cells, these slots stretch to share the full width. Four slots in 1300 lose
  // three gaps of 16, so each is (1300 - 48) / 4 = 313 wide. Three slots in 700 would be under 223
  // wide in one row, so they go to two columns of 342. A width too small for two columns, even
  // 0.5, still gives one column of that width.
  struct Case {
    int count;
    float width, gap;
    int columns;
    float slot;
  } cases[] = {
      {1, 900, 16, 1, 900}, {4, 1300, 16, 4, (1300 - 48) / 4.0f}, {3, 700, 16, 2, (700 - 16) / 2.0f},
      {2, 200, 16, 1, 200}, {2, 0.5f, 16, 1, 0.5f},
  };
  for (const Case &k : cases) {
    const LauncherGrid g = launcher_tpak_grid(k.count, k.width, k.gap);
    EXPECT_EQ(g.columns, k.columns) << k.width;
    EXPECT_FLOAT_EQ(g.cell_width, k.slot) << k.width;
  }
}

TEST(LauncherPages, GameBoySlotTexts) {
  auto c = new_context();
  char name[256], detail[256];
  auto texts = [&](int port) {
    launcher_gb_cart_name(c.get(), port, name, sizeof name);
    launcher_gb_cart_detail(c.get(), port, detail, sizeof detail);
  };
  texts(0);
  EXPECT_STREQ(name, "Empty");
  EXPECT_STREQ(detail, "No cartridge");
  // The name is whatever follows the last separator. The path mixes both kinds, and here the last
  // one is the forward slash.
  snprintf(c->settings.tpak_cart_path[0], 512, "C:\\games\\gb/Red Version.gb");
  texts(0);
  EXPECT_STREQ(name, "Red Version.gb");
  EXPECT_STREQ(detail, "No save data");  // not probed
  // The probe results are filled in by hand, so no cartridge file has to exist.
  c->tpak_present[0] = 1;
  snprintf(c->tpak_info[0].title, 64, "POKEMON RED");
  snprintf(c->tpak_info[0].save_summary, 64, "Save 32 KB");
  texts(0);
  EXPECT_STREQ(name, "POKEMON RED");
  EXPECT_STREQ(detail, "Save 32 KB");  // summary alone without an id
  snprintf(c->tpak_info[0].save_id, 16, "A1B2");
  texts(0);
  // The two escaped bytes are the middle dot in UTF-8, with two spaces on each side.
  EXPECT_STREQ(detail, "Save 32 KB  \xC2\xB7  ID A1B2");
  // The id A1B2 is still stored. Without a summary it is not shown by itself, and the slot reports
  // no save data.
  c->tpak_info[0].save_summary[0] = 0;
  texts(0);
  EXPECT_STREQ(detail, "No save data");
  // The title and summary remain in tpak_info, so this shows that tpak_present decides whether
  // they are used.
  c->tpak_present[0] = 0;
  snprintf(c->tpak_info[0].save_summary, 64, "Save 32 KB");
  texts(0);
  EXPECT_STREQ(name, "Red Version.gb");  // the title counts only when probed
  EXPECT_STREQ(detail, "No save data");
  // A port below the range must still leave a terminated, empty string, since buffer holds the
  // previous name until then.
  texts(-1);
  EXPECT_STREQ(name, "");
}

TEST(LauncherPages, GameBoySlotButtons) {
  PageGui gui;
  auto c = new_context();
  c->has_pak_page = 1;
  c->settings.tpak_mode[0] = 1;
  FakePicker picker;
  ImVec2 top{};
  auto body = [&] {
    // Taken while drawing, because the card's screen position is known only then. One frame has to
    // run before the first click, whose coordinates are computed from it.
    top = ImGui::GetCursorScreenPos();
    launcher_gb_cart_slot_draw(c.get(), nullptr, 0);
  };
  gui.frame(body);
  // "Insert cartridge..." at 48 below the top of the text column.
  picker.replies = {{1, "/carts/blue.gbc"}};
  gui.click(top.x + 110, top.y + 60, body);
  EXPECT_EQ(titles(picker), std::vector<std::string>{"Select Game Boy cartridge"});
  EXPECT_STREQ(c->settings.tpak_cart_path[0], "/carts/blue.gbc");
  // A cancelled pick changes nothing.
  gui.click(top.x + 110, top.y + 60, body);
  // The single reply was used up by the first click, so this second request comes back as
  // cancelled.
  EXPECT_STREQ(c->settings.tpak_cart_path[0], "/carts/blue.gbc");
  // "Browse save..." and "Use default" under "Battery save".
  const float line = ImGui::GetTextLineHeightWithSpacing();
  // The two text lines are measured because their height depends on the font. The last 10 moves
  // the pointer from the button's top edge into the button.
  const float buttons_y = top.y + 122 + 2 * line + 10;
  picker.replies = {{1, "/carts/blue.srm"}};
  // Forgets the cartridge dialogs, so the next comparison sees just the one opened by this click.
  picker.asks.clear();
  gui.click(top.x + 20, buttons_y, body);
  EXPECT_EQ(titles(picker), std::vector<std::string>{"Select battery save"});
  EXPECT_STREQ(c->settings.tpak_save_path[0], "/carts/blue.srm");
  gui.click(top.x + 400, buttons_y, body);
  // Choosing the default is stored as an empty path, not as the name of a default file.
  EXPECT_STREQ(c->settings.tpak_save_path[0], "");
  // "Remove" empties the slot and leaves the pak attached.
  snprintf(c->settings.tpak_save_path[0], 512, "/carts/blue.srm");
  // The save path was filled again just before, because "Use default" had emptied it. Otherwise
  // the check that Remove clears both paths would pass without Remove doing anything.
  gui.click(top.x + 110, top.y + 92, body);
  EXPECT_STREQ(c->settings.tpak_cart_path[0], "");
  EXPECT_STREQ(c->settings.tpak_save_path[0], "");
  EXPECT_EQ(launcher_tpak_kind(c.get(), 0), 1);
  EXPECT_TRUE(launcher_page_tpak_visible(c.get()));
  char name[64], detail[64];
  launcher_gb_cart_name(c.get(), 0, name, sizeof name);
  launcher_gb_cart_detail(c.get(), 0, detail, sizeof detail);
  EXPECT_STREQ(name, "Empty");
  EXPECT_STREQ(detail, "No cartridge");
  // A cartridge that attached the pak alone (state 0) is also kept attached after Remove.
  c->settings.tpak_mode[0] = 0;
  snprintf(c->settings.tpak_cart_path[0], 512, "/carts/red.gb");
  // Draws the slot once with its new cartridge, so the click lands on a layout that already has
  // the Remove button.
  gui.frame(body);
  gui.click(top.x + 110, top.y + 92, body);
  EXPECT_STREQ(c->settings.tpak_cart_path[0], "");
  // With state 0 the pak is attached by the cartridge path, and that path is now empty. Kind 1
  // therefore means that Remove also changed the stored state; otherwise the port would fall back
  // to kind 0 and its slot would disappear.
  EXPECT_EQ(launcher_tpak_kind(c.get(), 0), 1);
}

TEST(LauncherPages, IdentityPageEditsThePlayerName) {
  PageGui gui;
  auto c = new_context();
  c->has_online_identity = 1;
  c->identity_note = "Shown to other players in lobbies.";
  ImVec2 field_min{}, field_max{};
  auto body = [&] { launcher_page_identity_draw(c.get(), nullptr); };
  gui.frame(body);
  ImGuiWindow *card = nullptr;
  for (ImGuiWindow *w : ImGui::GetCurrentContext()->Windows)
    if (strstr(w->Name, "/identity_")) card = w;
  ASSERT_NE(card, nullptr);
  // The field is the card's third line: header, label, field.
  field_min = ImVec2(card->ContentRegionRect.Min.x, card->ContentRegionRect.Min.y);
  field_max = ImVec2(card->ContentRegionRect.Max.x, card->ContentRegionRect.Min.y + 200);
  float y = 0;
  // Moves the pointer down in steps of 2 until ImGui reports the name field as hovered. This finds
  // the field without fixed offsets, which would depend on the font and on how the note above it
  // wraps.
  for (float probe = field_min.y; probe < field_max.y; probe += 2) {
    gui.mouse(field_min.x + 40, probe);
    gui.frame(body);
    // The id is asked from the card window because ImGui seeds a widget's id with the window that
    // holds it. The same label hashed elsewhere would not match.
    if (ImGui::GetCurrentContext()->HoveredId == card->GetID("##player_name")) {
      y = probe;
      break;
    }
  }
  ASSERT_GT(y, 0);
  // The click gives the field keyboard focus, and the typing that follows depends on it.
  gui.click(field_min.x + 40, y, body);
  gui.type("Ana", body);
  gui.frame(body);
  EXPECT_STREQ(c->settings.player_name, "Ana");
  // 63 characters at most.
  gui.type(std::string(80, 'x').c_str(), body);
  // The field keeps its focus from before, so the surplus characters are dropped by the length
  // limit and not by lost input.
  EXPECT_EQ(strlen(c->settings.player_name), 63u);
}

TEST(LauncherPages, WalkDrawsEveryVisiblePage) {
  PageGui gui;
  auto c = new_context();
  const LauncherConsole console = console_with(2, 2);
  c->console = &console;
  c->has_online_identity = c->has_solar_sensor = c->has_pak_page = c->has_quick_mods = 1;
  c->has_bios = 1;
  c->has_virtual_stylus = 1;
  // Port 1 lies between two ports with paks and has none, so the window check at the end can tell
  // that a port in the middle is skipped.
  c->settings.tpak_mode[0] = c->settings.tpak_mode[2] = 1;
  snprintf(c->settings.tpak_cart_path[2], 512, "/carts/gold.gbc");
  std::vector<std::string> shown;
  // One frame per group, in table order within each, so shown collects the pages in the order of
  // the table as a whole.
  for (int group = 0; group <= 2; group++) {
    gui.frame([&] {
      for (const LauncherPage *p = g_launcher_pages; p->id; p++) {
        if (p->group != group || (p->visible && !p->visible(c.get()))) continue;
        shown.push_back(p->id);
        // Pages in the same frame share a window. Scoping by page id keeps equal widget labels on
        // two pages from getting the same ImGui id.
        ImGui::PushID(p->id);
        p->draw(c.get(), launcher_default_style());
        ImGui::PopID();
      }
    });
  }
  const std::vector<std::string> want = {"game",  "controller", "identity", "save", "tpak", "video",
                                         "audio", "system",     "solar",    "hotkeys", "controller_config"};
  std::vector<std::string> expected = want;
  // Index 7 is the place right after "audio" and before "system", which is where the input row
  // stands in the table.
  if (launcher_page_input_visible(c.get())) expected.insert(expected.begin() + 7, "input");
  EXPECT_EQ(shown, expected);
  // The tpak page drew slot cards for ports 0 and 2 only.
  bool pak0 = false, pak1 = false, pak2 = false;
  // ImGui keeps its window records between frames, so the cards drawn in the first group's frame
  // can still be found after the later groups.
  for (ImGuiWindow *w : ImGui::GetCurrentContext()->Windows) {
    pak0 |= strstr(w->Name, "/pk0_") != nullptr;
    pak1 |= strstr(w->Name, "/pk1_") != nullptr;
    pak2 |= strstr(w->Name, "/pk2_") != nullptr;
  }
  EXPECT_TRUE(pak0);
  EXPECT_FALSE(pak1);
  EXPECT_TRUE(pak2);
  // Every draw callback accepts a null context and draws nothing.
  gui.frame([&] {
    // The visibility tests are skipped on purpose, so each callback has to cope with the null
    // context and null style by itself.
    for (const LauncherPage *p = g_launcher_pages; p->id; p++) p->draw(nullptr, nullptr);
  });
}

TEST(LauncherPages, CardSizing) {
  auto c = new_context();
  EXPECT_FALSE(launcher_video_card_fits_content(c.get()));
  EXPECT_FALSE(launcher_audio_card_fits_content(c.get()));
  // Each setting is put back to 0 before the next one is tried, so every positive result comes
  // from a single cause.
  c->aspect_mask = 2;
  EXPECT_TRUE(launcher_video_card_fits_content(c.get()));
  c->aspect_mask = 0;
  c->layout_count = 1;
  EXPECT_TRUE(launcher_video_card_fits_content(c.get()));
  c->layout_count = 0;
  c->has_rewind = 1;  // the extended layout
  EXPECT_TRUE(launcher_video_card_fits_content(c.get()));
  c->language_count = 1;
  EXPECT_TRUE(launcher_audio_card_fits_content(c.get()));
  c->language_count = 0;
  const char *const devices[] = {"Speakers"};
  // The context holds a pointer to this local array, which must outlive the calls that read it.
  c->audio_device_names = devices;
  c->audio_device_count = 1;
  EXPECT_TRUE(launcher_audio_card_fits_content(c.get()));
}

TEST(LauncherPages, CoverOrdering) {
  std::vector<std::string> covers = {"/a/art.png", "/a/disc.tga", "/a/back_2.jpg", "/a/Front.png"};
  // Plain name order would put art.png first. The comparison ranks fronts first, then backs, then
  // discs, then anything else, and ignores the capital in Front.
  std::sort(covers.begin(), covers.end(), launcher_cover_less);
  EXPECT_EQ(covers, (std::vector<std::string>{"/a/Front.png", "/a/back_2.jpg", "/a/disc.tga", "/a/art.png"}));
  std::vector<std::string> fronts = {"/a/front1.png", "/a/Front0.png"};
  // Both belong to the same class, so the rest of the name decides and 0 comes before 1.
  std::sort(fronts.begin(), fronts.end(), launcher_cover_less);
  EXPECT_EQ(fronts, (std::vector<std::string>{"/a/Front0.png", "/a/front1.png"}));
  // The class comes from the file name, not the folders; bytes above 0x7F order after ASCII.
  EXPECT_FALSE(launcher_cover_less("/front/art.png", "/x/disc.png"));
  // The name starts with byte 0xC3, which must be compared as unsigned to sort after z at 0x7A. As
  // a signed char it would be negative and come first.
  EXPECT_TRUE(launcher_cover_less("/x/zz.png", "/x/\xC3\xA9t\xC3\xA9.png"));
  // std::sort requires that an element is never less than itself; breaking that is undefined
  // behaviour.
  EXPECT_FALSE(launcher_cover_less("/x/a.png", "/x/a.png"));  // strict
}

TEST(LauncherPages, TextCatalogue) {
  // Pins both ends of the catalogue, so a row added before the first or after the last shows up
  // here.
  EXPECT_STREQ(g_launcher_text_pairs[0].en, "Settings");
  EXPECT_STREQ(g_launcher_text_pairs[kLauncherTextPairCount - 1].en, "No patch selected");
  struct Pair {
    const char *en, *it;
  } telling[] = {{"PLAY", "GIOCA"},
                 {"DISPLAY", "VIDEO"},
                 {"HOTKEYS", "TASTI RAPIDI"},
                 {"Disc", "disco"},
                 {"(unbound)", "(non assegnato)"},
                 {"[ press... ]", "[ premi... ]"}};
  for (const Pair &p : telling) {
    // Counts matches instead of stopping at the first, so a duplicated English text fails as well
    // as a missing one.
    int found = 0;
    for (const LauncherTextPair &row : g_launcher_text_pairs)
      if (strcmp(row.en, p.en) == 0) {
        found++;
        EXPECT_STREQ(row.it, p.it);
      }
    EXPECT_EQ(found, 1) << p.en;
  }
  std::vector<std::string> natives;
  for (const LauncherTextPair &row : g_launcher_text_pairs) {
    // These two stop the test on a null, because the lines below read through both pointers.
    ASSERT_NE(row.en, nullptr);
    ASSERT_NE(row.it, nullptr);
    EXPECT_NE(row.it[0], 0) << row.en;
    if (strcmp(row.en, "Native") == 0) natives.push_back(row.it);
  }
  // "Native" appears twice on purpose, once for each Italian gender, feminine first. A search by
  // English text alone stops at one of them, so their order matters.
  EXPECT_EQ(natives, (std::vector<std::string>{"Nativa", "Nativo"}));
}
