// The audio page, drawn headless: the volume buttons and their clamps, the output-device list,
// the switches and the rows a console hides.
#include <gtest/gtest.h>

#include <memory>

#include "launcher/lib_context.h"
#include "launcher/lib_page_bodies.h"
#include "page_gui.h"

TEST(LauncherAudioPage, VolumeButtonsClamp) {
  PageGui gui;
  auto c = std::make_unique<LauncherContext>();
  c->settings.volume = 98;
  auto body = in_card(600, [&] { launcher_audio_page_draw(c.get(), nullptr); });
  ImVec2 plus{}, minus{};
  // The buttons sit under the id scope "vol".
  gui.frame(body);
  ImGuiWindow *card = nullptr;
  for (ImGuiWindow *w : ImGui::GetCurrentContext()->Windows)
    if (strstr(w->Name, "/card_")) card = w;
  ASSERT_NE(card, nullptr);
  const ImGuiID vol = card->GetID("vol");
  auto locate = [&](const char *id, ImVec2 *at) {
    const ImGuiID want = ImHashStr(id, 0, vol);
    for (float y = card->Pos.y; y < card->Pos.y + 200; y += 4)
      for (float x = card->Pos.x; x < card->Pos.x + 600; x += 8) {
        gui.mouse(x, y);
        gui.frame(body);
        if (ImGui::GetCurrentContext()->HoveredId == want) {
          *at = ImVec2(x, y);
          return true;
        }
      }
    return false;
  };
  ASSERT_TRUE(locate("+", &plus));
  ASSERT_TRUE(locate("-", &minus));
  EXPECT_NEAR(plus.x - minus.x, 118, 16);  // "-", 6, the 74-wide value, 6, "+"
  gui.click(plus.x, plus.y, body);
  EXPECT_EQ(c->settings.volume, 100);
  c->settings.volume = 3;
  gui.click(minus.x, minus.y, body);
  EXPECT_EQ(c->settings.volume, 0);
}

TEST(LauncherAudioPage, OutputDeviceListAndSwitches) {
  PageGui gui;
  auto c = std::make_unique<LauncherContext>();
  const char *const devices[] = {"Speakers", "", "Headphones"};
  c->audio_device_names = devices;
  c->audio_device_count = 3;
  c->has_hq_spu = 1;
  c->has_msu1 = 1;
  LauncherConsole console{};
  console.hide_sample_rate = 1;
  c->console = &console;
  auto body = in_card(600, [&] { launcher_audio_page_draw(c.get(), nullptr); }, 400);
  ImVec2 at{};
  EXPECT_FALSE(gui.find(body, "/card_", "Sample rate", &at, -1));  // hidden by the console
  ASSERT_TRUE(gui.find(body, "/card_", "##spuhq", &at));
  gui.click(at.x, at.y, body);
  EXPECT_EQ(c->settings.high_quality_spu, 1);
  ASSERT_TRUE(gui.find(body, "/card_", "Enable MSU-1 music", &at));
  gui.click(at.x, at.y, body);
  EXPECT_EQ(c->settings.msu1_enabled, 1);
  // Open the device list and choose the second listed device (the empty name is skipped).
  ImVec2 combo{};
  ASSERT_TRUE(gui.find(body, "/card_", "##audiodev", &combo));
  gui.click(combo.x, combo.y, body);
  ImGuiWindow *popup = nullptr;
  for (ImGuiWindow *w : ImGui::GetCurrentContext()->Windows)
    if ((w->Flags & ImGuiWindowFlags_Popup) && w->Active) popup = w;
  ASSERT_NE(popup, nullptr);
  const ImGuiID want = ImHashStr("Headphones", 0, popup->GetID(2));
  ImVec2 entry{};
  for (float y = popup->Pos.y; y < popup->Pos.y + popup->Size.y && entry.y == 0; y += 3) {
    gui.mouse(popup->Pos.x + 20, y);
    gui.frame(body);
    if (ImGui::GetCurrentContext()->HoveredId == want) entry = ImVec2(popup->Pos.x + 20, y);
  }
  ASSERT_GT(entry.y, 0);
  gui.click(entry.x, entry.y, body);
  EXPECT_STREQ(c->settings.audio_device, "Headphones");
}
