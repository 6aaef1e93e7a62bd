// The controller page drawn headless with fake gamepads and a fake netplay provider: the seat in
// the first card's title, the tabs, the card and pak widths, the controller picture, and the
// input-source list's rows and what choosing one changes in the context.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "launcher/lib_context.h"
#include "launcher/lib_options.h"
#include "launcher/lib_page_bodies.h"
#include "launcher/lib_pages.h"
#include "page_gui.h"
#include "support/test_files.h"

namespace {

// The front end's netplay answers, as a test sets them.
struct FakeNetplay {
  bool answers_status = true;
  i32 in_session = 0, seat = -1;
  std::string local_name;
  struct Member {
    std::string name;
    i32 seat;
  };
  std::vector<Member> members;
  int refreshes = 0;
  LauncherNetplayOps ops{};

  FakeNetplay(bool with_members = true, bool with_status = true, bool with_name = true) {
    ops.user = this;
    if (with_status)
      ops.status = [](void *u, i32 *in, i32 *s) {
        auto *f = static_cast<FakeNetplay *>(u);
        *in = f->in_session;
        *s = f->seat;
        return f->answers_status ? 1 : 0;
      };
    if (with_name)
      ops.local_name = [](void *u, char *out, size_t size) {
        auto *f = static_cast<FakeNetplay *>(u);
        snprintf(out, size, "%s", f->local_name.c_str());
        return f->local_name.empty() ? 0 : 1;
      };
    if (with_members) {
      ops.member_count = [](void *u) { return int(static_cast<FakeNetplay *>(u)->members.size()); };
      ops.member_at = [](void *u, int i, char *name, size_t size, i32 *s) {
        auto *f = static_cast<FakeNetplay *>(u);
        if (i < 0 || i >= int(f->members.size())) return 0;
        snprintf(name, size, "%s", f->members[size_t(i)].name.c_str());
        *s = f->members[size_t(i)].seat;
        return 1;
      };
    }
    ops.refresh = [](void *u) { static_cast<FakeNetplay *>(u)->refreshes++; };
  }
};

void set_pads(std::initializer_list<LauncherGamepad> pads) {
  g_launcher_gamepad_count = 0;
  for (const LauncherGamepad &p : pads) g_launcher_gamepads[g_launcher_gamepad_count++] = p;
}

LauncherGamepad pad(int instance, const char *name, const char *guid) {
  LauncherGamepad p{};
  p.instance_id = instance;
  snprintf(p.name, sizeof p.name, "%s", name);
  snprintf(p.guid, sizeof p.guid, "%s", guid);
  return p;
}

struct PlayerPage : ::testing::Test {
  std::unique_ptr<LauncherContext> c = std::make_unique<LauncherContext>();
  LauncherSettings &s = c->settings;
  LauncherConsole console{};

  void SetUp() override {
    g_launcher_selected_player = 0;
    g_launcher_gamepad_count = 0;
    for (LauncherTexture &t : g_launcher_controller_pictures) t = LauncherTexture{};
    c->max_player_slots = 4;
    c->player_count = 2;
    console.key = "snes";
    c->console = &console;
  }
  void TearDown() override {
    g_launcher_gamepad_count = 0;
    g_launcher_selected_player = 0;
    for (LauncherTexture &t : g_launcher_controller_pictures) t = LauncherTexture{};
  }

  std::vector<LauncherDeviceRow> rows(int player) {
    LauncherDeviceRow out[kLauncherDeviceRows];
    const int n = launcher_input_device_rows(c.get(), player, out, kLauncherDeviceRows);
    return std::vector<LauncherDeviceRow>(out, out + n);
  }
};

// The outermost window whose name holds the text (a page's own window, not its children).
ImGuiWindow *outer_window(const char *part) {
  for (ImGuiWindow *w : ImGui::GetCurrentContext()->Windows)
    if (strstr(w->Name, part)) return w;
  return nullptr;
}

// Nested regions that size to their content take a few frames to settle.
void settle(PageGui &gui, const std::function<void()> &body) {
  for (int i = 0; i < 3; i++) gui.frame(body);
}

// Hovers over the window to find the item whose id `id_in` gives for it.
bool find_hovered(PageGui &gui, const std::function<void()> &body, const char *window_part,
                  const std::function<ImGuiID(ImGuiWindow *)> &id_in, ImVec2 *at) {
  gui.frame(body);
  ImGuiWindow *win = outer_window(window_part);
  if (!win) return false;
  const ImGuiID want = id_in(win);
  const ImVec2 pos = win->Pos, size = win->Size;
  for (float y = pos.y + 2; y < pos.y + size.y; y += 5)
    for (float x = pos.x + 4; x < pos.x + size.x; x += 16) {
      gui.mouse(x, y);
      gui.frame(body);
      if (ImGui::GetCurrentContext()->HoveredId == want) {
        *at = ImVec2(x, y);
        return true;
      }
    }
  return false;
}

// Hovers over `win` to find the item whose id is `id` (under the int scope when >= 0).
bool find_item(PageGui &gui, const std::function<void()> &body, const char *window_part, const char *id,
               ImVec2 *at, int scope = -1) {
  return find_hovered(
      gui, body, window_part,
      [&](ImGuiWindow *win) { return scope < 0 ? win->GetID(id) : ImHashStr(id, 0, win->GetID(scope)); }, at);
}

// The page body in an unpadded region exactly `width` wide.
std::function<void()> in_width(float width, std::function<void()> body, float height = 700) {
  return [=] {
    ImGui::BeginChild("host", ImVec2(width, height), 0, ImGuiWindowFlags_NoScrollbar);
    body();
    ImGui::EndChild();
  };
}

}  // namespace

// ---- Netplay seat ----

TEST_F(PlayerPage, NetplaySeatRule) {
  EXPECT_EQ(launcher_netplay_local_seat(nullptr), 0);
  EXPECT_EQ(launcher_netplay_local_seat(c.get()), 0) << "no provider";

  struct Case {
    const char *what;
    bool status_answers;
    i32 in_session, status_seat;
    const char *settings_name, *provider_name;
    std::vector<FakeNetplay::Member> members;
    int seat;
    int refreshes;
  };
  const std::vector<Case> cases = {
      {"status in session gives its seat", true, 1, 3, "Ana", "", {{"Ana", 1}}, 3, 0},
      {"status seat 0 counts", true, 1, 0, "Ana", "", {{"Ana", 2}}, 0, 0},
      {"status not in session: name match", true, 0, 3, "Ana", "", {{"Bo", 0}, {"Ana", 2}}, 2, 0},
      {"status negative seat: name match", true, 1, -1, "Ana", "", {{"Ana", 5}}, 5, 0},
      {"status unanswered: name match", false, 1, 4, "Ana", "", {{"Ana", 1}}, 1, 0},
      {"negative member seat: list position", true, 0, 0, "Ana", "", {{"Bo", 0}, {"Cy", 1}, {"Ana", -1}}, 2, 0},
      {"settings name before the provider's", true, 0, 0, "Ana", "Bo", {{"Bo", 1}, {"Ana", 3}}, 3, 0},
      {"provider's name when the setting is empty", true, 0, 0, "", "Bo", {{"Bo", 1}, {"Ana", 3}}, 1, 0},
      {"no match: refresh, seat 0", true, 0, 0, "Ana", "", {{"Bo", 4}}, 0, 1},
      {"no members: refresh, seat 0", true, 0, 0, "Ana", "", {}, 0, 1},
      {"empty name: refresh, seat 0", true, 0, 0, "", "", {{"", 4}}, 0, 1},
  };
  for (const Case &k : cases) {
    FakeNetplay f;
    f.answers_status = k.status_answers;
    f.in_session = k.in_session;
    f.seat = k.status_seat;
    f.local_name = k.provider_name;
    f.members = k.members;
    snprintf(s.player_name, sizeof s.player_name, "%s", k.settings_name);
    c->netplay = &f.ops;
    EXPECT_EQ(launcher_netplay_local_seat(c.get()), k.seat) << k.what;
    EXPECT_EQ(f.refreshes, k.refreshes) << k.what;
  }

  // A provider without the member queries, or without any query at all.
  snprintf(s.player_name, sizeof s.player_name, "Ana");
  FakeNetplay bare(false);
  bare.members = {{"Ana", 2}};
  c->netplay = &bare.ops;
  EXPECT_EQ(launcher_netplay_local_seat(c.get()), 0);
  EXPECT_EQ(bare.refreshes, 1);
  LauncherNetplayOps empty{};
  c->netplay = &empty;
  EXPECT_EQ(launcher_netplay_local_seat(c.get()), 0) << "no queries, no refresh to call";
  c->netplay = nullptr;
}

// ---- Tabs ----

TEST_F(PlayerPage, TabCountFollowsThePorts) {
  PageGui gui;
  auto body = in_width(1000, [&] { launcher_player_cards_draw(c.get(), nullptr); }, 200);
  ImVec2 at{};
  c->player_count = 1;
  EXPECT_FALSE(find_item(gui, body, "/host_", "###ptab0", &at)) << "one player, no tabs";

  c->player_count = 9;  // clamped to 8 tabs
  ASSERT_TRUE(find_item(gui, body, "/host_", "###ptab7", &at));
  gui.click(at.x, at.y, body);
  EXPECT_EQ(g_launcher_selected_player, 7);

  // The "psx" console with four players and no multitap: two ports, two tabs; a tab beyond
  // them falls back to the first.
  console.key = "psx";
  c->player_count = 4;
  s.multitap1 = 0;
  g_launcher_selected_player = 3;
  gui.frame(body);
  EXPECT_EQ(g_launcher_selected_player, 0);
  ASSERT_TRUE(find_item(gui, body, "/host_", "###ptab1", &at));
  EXPECT_FALSE(find_item(gui, body, "/host_", "###ptab2", &at));
  s.multitap1 = 1;
  EXPECT_TRUE(find_item(gui, body, "/host_", "###ptab3", &at)) << "the multitap opens the other ports";
}

// ---- Card width and the pak card ----

TEST_F(PlayerPage, CardWidthBesideThePakCard) {
  struct Case {
    int player;
    float width, gap, card;
  } cases[] = {{0, 700, 20, 340}, {1, 620, 20, 300}, {0, 619, 20, 619}, {0, 600, 20, 600}, {3, 900, 20, 900}};
  c->player_count = 3;  // three pak-slot players; the fourth has none
  for (const Case &k : cases)
    EXPECT_FLOAT_EQ(launcher_player_card_width(c.get(), k.player, k.width, k.gap), k.card)
        << k.player << " " << k.width;

  // Drawn: with a Transfer Pak the pak card stands beside the 340-wide card, or below at 600.
  PageGui gui;
  LauncherStyle style = *launcher_default_style();
  style.group_gap = 20;
  c->player_count = 2;
  s.tpak_mode[0] = 1;
  for (float width : {700.0f, 600.0f}) {
    auto body = in_width(width, [&] { launcher_player_cards_draw(c.get(), &style); });
    settle(gui, body);
    ImGuiWindow *card = outer_window("/pc_");
    ImGuiWindow *pak = outer_window("/pk0_");
    ASSERT_TRUE(card && pak) << width;
    const float each = width == 700 ? 340 : 600;
    EXPECT_FLOAT_EQ(card->Size.x, each);
    EXPECT_FLOAT_EQ(pak->Size.x, each);
    if (width == 700)
      EXPECT_FLOAT_EQ(pak->Pos.y, card->Pos.y) << "side by side";
    else
      EXPECT_GT(pak->Pos.y, card->Pos.y + card->Size.y) << "stacked";
  }
  // A front end with a pak page of its own gets an empty page here.
  c->has_pak_page = 1;
  auto body = in_width(700, [&] { launcher_player_cards_draw(c.get(), &style); });
  settle(gui, body);
  for (const char *part : {"/pk0_", "/pc_"}) {
    ImGuiWindow *w = outer_window(part);
    EXPECT_TRUE(!w || !w->Active) << part;
  }
}

// ---- Picture ----

TEST_F(PlayerPage, ControllerPicture) {
  struct Case {
    u8 variant;
    bool types;
    int source, port_type, picture;
  } cases[] = {
      {0, false, 1, 2, 0},  // no variant: always A
      {1, false, 1, 0, 2},  // keyboard on a console without controller types
      {1, true, 1, 1, 1},   // keyboard, but the console lists types
      {1, true, 2, 2, 2},   // second port type
      {1, false, 2, 1, 1},  // a pad on the first type
  };
  static const LauncherControllerType kTypes[2] = {{1, "Analog", 16}, {2, "D-Pad", 12}};
  for (const Case &k : cases) {
    console.picture_variant = k.variant;
    console.controller_types = k.types ? kTypes : nullptr;
    console.controller_type_count = k.types ? 2 : 0;
    s.input_source[0] = k.source;
    s.port_type[0] = k.port_type;
    EXPECT_EQ(launcher_player_picture(c.get(), 0), k.picture) << int(k.variant) << k.types << k.source;
  }
  c->console = nullptr;
  EXPECT_EQ(launcher_player_picture(c.get(), 0), 0);

  // The card draws the chosen texture.
  PageGui gui;
  for (int i = 0; i < 3; i++)
    g_launcher_controller_pictures[i] = LauncherTexture{ImguiHarness::fake_texture_id(unsigned(i + 1)), 240, 156};
  c->console = &console;
  console.picture_variant = 1;
  console.controller_types = nullptr;
  s.input_source[0] = 1;
  auto body = in_width(500, [&] { launcher_player_cards_draw(c.get(), nullptr); });
  settle(gui, body);
  EXPECT_GT(gui.harness.commands_with_texture(ImTextureID(ImguiHarness::fake_texture_id(3))), 0);
  EXPECT_EQ(gui.harness.commands_with_texture(ImTextureID(ImguiHarness::fake_texture_id(1))), 0);
}

// ---- Card buttons ----

TEST_F(PlayerPage, ConfigureOpensTheControllerScreen) {
  PageGui gui;
  g_launcher_selected_player = 1;
  auto body = in_width(500, [&] { launcher_player_cards_draw(c.get(), nullptr); });
  ImVec2 at{};
  settle(gui, body);
  ASSERT_TRUE(find_item(gui, body, "/player1_", "Configure", &at));
  gui.click(at.x, at.y, body);
  EXPECT_EQ(c->config_view, 2);
  EXPECT_EQ(c->config_player, 1);
}

// A port-type button on player 3's card sets player 3's type; player 2's stays as it was.
TEST_F(PlayerPage, PortTypeButtonsSetTheirOwnPlayersType) {
  PageGui gui;
  c->player_count = 4;
  c->has_port_types = c->port_type_per_device = 1;
  s.input_source[1] = s.input_source[2] = 2;
  s.port_type[1] = s.port_type[2] = 1;
  g_launcher_selected_player = 2;
  auto body = in_width(500, [&] { launcher_player_cards_draw(c.get(), nullptr); });
  settle(gui, body);
  // The button's scopes: "port_types", the port, the button's index (D-Pad is the second).
  auto dpad = [](ImGuiWindow *win) {
    const int port = 2, index = 1;
    ImGuiID id = ImHashStr("port_types", 0, win->ID);
    id = ImHashData(&port, sizeof port, id);
    id = ImHashData(&index, sizeof index, id);
    return ImHashStr("D-Pad", 0, id);
  };
  ImVec2 at{};
  ASSERT_TRUE(find_hovered(gui, body, "/player2_", dpad, &at));
  gui.click(at.x, at.y, body);
  EXPECT_EQ(s.port_type[2], 2);
  EXPECT_EQ(s.port_type[1], 1);
}

// ---- Input-source rows ----

TEST_F(PlayerPage, DeviceRowsForAPadConsole) {
  set_pads({pad(4, "Gamepad", "03000000aaaa0000"), pad(7, "Arcade Stick", "03000000bbbb0000"),
            pad(9, "", "03000000cccc0000")});
  // Player 1 holds an older pad that is no longer connected, and it comes first.
  launcher_set_input_device(c.get(), 0, 2, 2, "Old Pad", "03000000dddd0000");
  auto list = rows(0);
  ASSERT_EQ(list.size(), 4u);
  EXPECT_STREQ(list[0].guid, "03000000dddd0000");
  EXPECT_STREQ(list[0].label, "Old Pad");
  EXPECT_FALSE(list[0].connected);
  EXPECT_EQ(list[0].instance, 2);
  EXPECT_STREQ(list[1].label, "Controller") << "a pad named exactly \"Gamepad\"";
  EXPECT_STREQ(list[2].label, "Arcade Stick");
  EXPECT_STREQ(list[3].label, "Controller") << "a pad without a name";
  EXPECT_EQ(list[2].instance, 7);
  for (const LauncherDeviceRow &r : list) EXPECT_FALSE(r.taken);

  // Player 2 sees player 1's pad as taken; once connected it lists once, with the pad's instance.
  launcher_set_input_device(c.get(), 0, 2, 7, "Arcade Stick", "03000000bbbb0000");
  list = rows(1);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_TRUE(list[1].taken);
  EXPECT_FALSE(list[0].taken);
  list = rows(0);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_STREQ(list[0].guid, "03000000bbbb0000") << "the current pad first, now connected";
  EXPECT_TRUE(list[0].connected);
  EXPECT_EQ(list[0].instance, 7);
  EXPECT_FALSE(list[0].taken) << "a player's own pad";

  // A third player beyond the ports does not block the pad.
  c->player_count = 2;
  launcher_set_input_device(c.get(), 0, 1, 0, nullptr, nullptr);
  launcher_set_input_device(c.get(), 4, 2, 4, "x", "03000000aaaa0000");
  EXPECT_FALSE(rows(1)[0].taken);

  EXPECT_EQ(launcher_input_device_rows(nullptr, 0, nullptr, 0), 0);
  set_pads({});
  EXPECT_TRUE(rows(1).empty());
}

TEST_F(PlayerPage, DeviceRowsWithSavedPlayStationPads) {
  TestDir dir;
  const std::string keybinds = dir.file("keybinds.ini");
  const std::string ini =
      "[gamepads]\n"
      "0300000011110000 = Stored Pad\n"
      "0300000022220000 = Renamed Pad\n"
      "0300000033330000 = Gamepad\n"
      "[mapping.0300000022220000]\nname_custom = 1\n";
  ASSERT_TRUE(test_write_file(dir.file("input.ini"), ini.data(), ini.size()));
  console.key = "psx";
  c->keybinds_path = keybinds.c_str();
  set_pads({pad(1, "Pad One", "0300000022220000"), pad(2, "USB Pad", "0300000011110000"),
            pad(3, "New Pad", "0300000044440000")});
  auto list = rows(0);
  ASSERT_EQ(list.size(), 4u);
  EXPECT_STREQ(list[0].label, "USB Pad") << "a saved name that is not the player's own gives way";
  EXPECT_EQ(list[0].instance, 2);
  EXPECT_TRUE(list[0].connected);
  EXPECT_STREQ(list[1].label, "Renamed Pad") << "the player's own name stays";
  EXPECT_TRUE(list[1].connected);
  EXPECT_STRNE(list[2].label, "Gamepad");
  EXPECT_FALSE(list[2].connected) << "saved but not connected";
  EXPECT_STREQ(list[3].label, "New Pad");
}

TEST_F(PlayerPage, ChoosingAnEntryChangesTheContext) {
  PageGui gui;
  set_pads({pad(4, "Arcade Stick", "03000000bbbb0000"), pad(5, "Gamepad", "03000000aaaa0000")});
  int player = 1;
  auto body = in_card(400, [&] { launcher_input_source_list_draw(c.get(), player); }, 300);
  ImVec2 at{};
  ASSERT_TRUE(find_item(gui, body, "/card_", "Controller", &at, 1));
  gui.click(at.x, at.y, body);
  EXPECT_EQ(s.input_source[1], 2);
  EXPECT_STREQ(s.device_guid[1], "03000000aaaa0000");
  EXPECT_STREQ(c->device_name[1], "Controller");
  EXPECT_EQ(c->device_instance[1], 5);
  EXPECT_EQ(s.gamepad_instance[1], 6);

  ASSERT_TRUE(find_item(gui, body, "/card_", "Keyboard", &at));
  gui.click(at.x, at.y, body);
  EXPECT_EQ(s.input_source[1], 1);
  EXPECT_STREQ(s.device_guid[1], "");
  ASSERT_TRUE(find_item(gui, body, "/card_", "None", &at));
  gui.click(at.x, at.y, body);
  EXPECT_EQ(s.input_source[1], 0);

  // Player 1 with the device choice: the mouse entry.
  player = 0;
  c->has_input_device_choice = 1;
  ASSERT_TRUE(find_item(gui, body, "/card_", "Keyboard + Mouse", &at));
  gui.click(at.x, at.y, body);
  EXPECT_EQ(s.input_source[0], 1);
  EXPECT_EQ(s.keyboard_mouse, 1);

  // A pad player 1 holds cannot be chosen for player 2.
  launcher_set_input_device(c.get(), 0, 2, 4, "Arcade Stick", "03000000bbbb0000");
  player = 1;
  ImVec2 free_at{};
  ASSERT_TRUE(find_item(gui, body, "/card_", "Controller", &free_at, 1));
  // The taken row sits just above the free one.
  const float row = ImGui::GetTextLineHeightWithSpacing();
  gui.click(free_at.x, free_at.y - row, body);
  EXPECT_EQ(s.input_source[1], 0) << "disabled row";
}

TEST_F(PlayerPage, NesListsTheConnectedPads) {
  PageGui gui;
  console.key = "nes";
  set_pads({pad(3, "Pad A", "03000000aaaa0000"), pad(8, "Pad B", "03000000bbbb0000")});
  auto body = in_card(400, [&] { launcher_input_source_list_draw(c.get(), 0); }, 300);
  ImVec2 at{};
  ASSERT_TRUE(find_item(gui, body, "/card_", "Pad B", &at, 1));
  gui.click(at.x, at.y, body);
  EXPECT_EQ(s.input_source[0], 2);
  EXPECT_EQ(c->device_instance[0], 8);
  EXPECT_STREQ(s.device_guid[0], "03000000bbbb0000");
  EXPECT_STREQ(c->device_name[0], "Pad B");
}
