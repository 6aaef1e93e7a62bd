// The INPUT, HOTKEYS and shortcuts pages, drawn headless: which switches, hotkeys and columns
// they show, the clicks that toggle a switch or start a capture, the pad captions and the hint.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>

#include "launcher/lib_context.h"
#include "launcher/lib_options.h"
#include "launcher/lib_page_bodies.h"
#include "launcher/lib_widgets.h"
#include "page_gui.h"

TEST(LauncherHotkeysPage, ShownHotkeysAndColumns) {
  auto c = std::make_unique<LauncherContext>();
  EXPECT_EQ(launcher_hotkeys_shown(nullptr), 0u);
  // Without a console the set is built from a default, to which the context's flags add: the solar
  // sensor brings bits 11 to 13 and the launcher hotkey bit 16, while bits 14 and 15 stay clear.
  EXPECT_EQ(launcher_hotkeys_shown(c.get()), 0x7FFu);  // no console: hotkeys 0..10
  c->has_solar_sensor = 1;
  EXPECT_EQ(launcher_hotkeys_shown(c.get()), 0x3FFFu);
  c->has_launcher_hotkey = 1;
  EXPECT_EQ(launcher_hotkeys_shown(c.get()), 0x13FFFu);
  EXPECT_STREQ(launcher_hotkey_name(c.get(), 11), "Solar level up");
  EXPECT_STREQ(launcher_hotkey_name(c.get(), 16), "Open launcher");
  LauncherConsole console{};
  // Bits 0 and 2. A console's own mask replaces the default set.
  console.hotkey_mask = 0x5;
  c->console = &console;
  c->has_solar_sensor = c->has_launcher_hotkey = 0;
  EXPECT_EQ(launcher_hotkeys_shown(c.get()), 0x5u);
  // The results fit one column for each 280 pixels, held between 1 and 3: 839 gives 2, 840 gives
  // 3, and 5000 would give 17 but stays at 3.
  struct Case {
    float width;
    int columns;
  } cases[] = {{250, 1}, {0, 1}, {560, 2}, {839, 2}, {840, 3}, {900, 3}, {5000, 3}};
  for (const Case &k : cases) EXPECT_EQ(launcher_hotkeys_columns(k.width), k.columns) << k.width;
}

TEST(LauncherHotkeysPage, ClickStartsTheCapture) {
  PageGui gui;
  auto c = std::make_unique<LauncherContext>();
  LauncherConsole console{};
  console.hotkey_mask = 0x4;  // only "Pause"
  c->console = &console;
  auto body = in_card(300, [&] { launcher_hotkeys_page_draw(c.get(), nullptr); });
  // Draws once so that the card's window exists for the search below.
  gui.frame(body);
  ImGuiWindow *table = nullptr;
  for (ImGuiWindow *w : ImGui::GetCurrentContext()->Windows)
    if (strstr(w->Name, "/card_")) table = w;
  ASSERT_NE(table, nullptr);
  // The one button sits at the right of its label in the first row under the header.
  ImVec2 at{};
  bool found = false;
  // Moves the mouse over the card in steps and draws a frame at each stop, because ImGui works out
  // the hovered item only while drawing. The first stop over an active item is the button.
  for (float y = table->Pos.y; y < table->Pos.y + 120 && !found; y += 4)
    for (float x = table->Pos.x; x < table->Pos.x + 300 && !found; x += 10) {
      gui.mouse(x, y);
      gui.frame(body);
      if (ImGui::GetCurrentContext()->HoveredId != 0) {
        at = ImVec2(x, y);
        found = true;
      }
    }
  ASSERT_TRUE(found);
  gui.click(at.x, at.y, body);
  EXPECT_TRUE(c->capture_hotkey);
  // The index is the hotkey's bit number, not its place on the page: this is the only button
  // shown, yet it gives 2.
  EXPECT_EQ(c->hotkey_index, 2);
}

// With three columns each hotkey's button stays inside its own cell, so every one can be clicked.
TEST(LauncherHotkeysPage, EveryColumnsButtonTakesItsClick) {
  PageGui gui;
  auto c = std::make_unique<LauncherContext>();
  LauncherConsole console{};
  console.hotkey_mask = 0x7;  // one row of three
  c->console = &console;
  auto body = in_card(900, [&] { launcher_hotkeys_page_draw(c.get(), nullptr); });
  gui.frame(body);
  ImGuiWindow *card = nullptr;
  for (ImGuiWindow *w : ImGui::GetCurrentContext()->Windows)
    if (strstr(w->Name, "/card_")) card = w;
  ASSERT_NE(card, nullptr);
  // A set, since one button is met again on several scan lines.
  std::set<int> clicked;
  for (float y = card->Pos.y; y < card->Pos.y + 80 && clicked.size() < 3; y += 4) {
    // Remembers the button last clicked on this scan line, so that the following stops over the
    // same button do not click it again.
    ImGuiID last = 0;
    for (float x = card->Pos.x; x < card->Pos.x + 900; x += 8) {
      gui.mouse(x, y);
      gui.frame(body);
      const ImGuiID hovered = ImGui::GetCurrentContext()->HoveredId;
      if (hovered == 0 || hovered == last) continue;
      last = hovered;
      gui.click(x, y, body);
      if (c->capture_hotkey) clicked.insert(c->hotkey_index);
      // Cleared so that the next stop reads its own click and the page is not drawn with a capture
      // still pending.
      c->capture_hotkey = 0;
    }
  }
  EXPECT_EQ(clicked, (std::set<int>{0, 1, 2}));
}

TEST(LauncherInputPage, SwitchesShownAndToggled) {
  PageGui gui;
  auto c = std::make_unique<LauncherContext>();
  LauncherConsole psx{};
  psx.key = "psx";
  c->console = &psx;
  c->player_count = 4;
  c->max_player_slots = 4;
  c->has_virtual_stylus = 1;
  // Checks the setup itself, so that a switch missing further down points to the drawing and not
  // to the context.
  ASSERT_TRUE(launcher_multitap1_offered(c.get()));
  auto body = in_card(500, [&] { launcher_input_page_draw(c.get(), nullptr); });
  ImVec2 tap{}, stylus{};
  ASSERT_TRUE(gui.find(body, "/card_", "Multitap", &tap));
  // Compared with the state before the click, so the test does not depend on the default.
  const bool before = launcher_multitap1_on(c.get());
  gui.click(tap.x, tap.y, body);
  EXPECT_NE(launcher_multitap1_on(c.get()), before);
  ASSERT_TRUE(gui.find(body, "/card_", "Virtual Stylus", &stylus));
  EXPECT_GT(stylus.y, tap.y);
  const bool stylus_before = launcher_virtual_stylus_on(c.get());
  gui.click(stylus.x, stylus.y, body);
  EXPECT_NE(launcher_virtual_stylus_on(c.get()), stylus_before);
  // Nothing offered: only the header.
  c->has_virtual_stylus = 0;
  // With two players the multitap is no longer offered, so its switch has to disappear.
  c->player_count = 2;
  EXPECT_FALSE(gui.find(body, "/card_", "Multitap", &tap));
}

TEST(LauncherShortcutsPage, PadCaptionsHintAndCapture) {
  auto c = std::make_unique<LauncherContext>();
  LauncherConsole psx{};
  psx.key = "psx";
  c->console = &psx;
  char caption[128], plain[96];
  // The plain name is fetched from the launcher, so the test checks only the "select + " put
  // before a single button.
  launcher_gamepad_binding_name(5, plain, sizeof plain);
  launcher_shortcut_pad_caption(c.get(), 5, caption, sizeof caption);
  EXPECT_EQ(std::string(caption), std::string("select + ") + plain);
  launcher_shortcut_pad_caption(c.get(), 1003, caption, sizeof caption);
  launcher_gamepad_binding_name(1003, plain, sizeof plain);
  EXPECT_STREQ(caption, plain);  // a chord as it is

  const char *const labels[] = {"Save state", "Load state"};
  c->shortcut_labels = labels;
  c->shortcut_count = 2;
  // Binds the second shortcut, Load state, so that a caption can appear once the column does.
  c->settings.hotkey_pad[1] = 5;
  PageGui gui;
  auto body = in_card(700, [&] { launcher_shortcuts_page_draw(c.get(), nullptr); });
  // Player 1 is not on a gamepad: no Controller column, and the page says why.
  std::string t = shown_text(gui, body);
  EXPECT_NE(t.find("Controller shortcuts hidden: set Player 1's input source to a gamepad."), std::string::npos) << t;
  EXPECT_EQ(t.find("Single-button shortcuts"), std::string::npos) << t;
  // With player 1's pad connected the column and the chord hint appear.
  c->settings.input_source[0] = 2;
  // Player 1 counts as connected when this instance id belongs to a pad in the global list, so it
  // must equal the instance_id set below.
  c->device_instance[0] = 3;
  g_launcher_gamepad_count = 1;
  g_launcher_gamepads[0] = LauncherGamepad{};
  g_launcher_gamepads[0].instance_id = 3;
  t = shown_text(gui, body);
  EXPECT_NE(t.find("Single-button shortcuts fire with Select held"), std::string::npos) << t;
  EXPECT_NE(t.find("select + "), std::string::npos) << t;
  // Takes the pad away while the input source stays on a gamepad, so the page must give the other
  // reason. It also leaves the global list empty for later tests.
  g_launcher_gamepad_count = 0;
  c->settings.input_source[0] = 2;
  t = shown_text(gui, body);
  EXPECT_NE(t.find("Controller shortcuts hidden: Player 1's gamepad is not connected."), std::string::npos) << t;
}
