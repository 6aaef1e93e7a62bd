// The display and audio pages, drawn headless: the basic and extended display layouts, the
// VSync switch, the disabled FMV filter, the fast-forward speeds, the stored shader path; the
// volume buttons and their clamps, the output-device list, the switches and hidden rows.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "launcher/lib_context.h"
#include "launcher/lib_helpers.h"
#include "launcher/lib_page_bodies.h"
#include "page_gui.h"
#include "platform/platform.h"
#include "support/test_files.h"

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

TEST(LauncherDisplayPage, BasicLayoutRowsAndVsyncSwitch) {
  PageGui gui;
  auto c = std::make_unique<LauncherContext>();
  c->has_vsync_modes = 1;
  c->settings.vsync_mode = 3;
  c->settings.window_scale = 0;
  auto body = in_card(700, [&] { launcher_display_page_draw(c.get(), nullptr); }, 500);
  std::string t = shown_text(gui, body);
  EXPECT_TRUE(has(t, "Window scale")) << t;
  EXPECT_TRUE(has(t, "1x")) << t;  // a stored 0 shows as 1x
  EXPECT_TRUE(has(t, "Fullscreen")) << t;
  EXPECT_FALSE(has(t, "Renderer")) << t;
  EXPECT_FALSE(has(t, "Rewind")) << t;
  // Mode 3 shows the switch on; one click stores 2 (off), the next 1 (on).
  ImVec2 at{};
  ASSERT_TRUE(gui.find(body, "/card_", "##vsync", &at));
  gui.click(at.x, at.y, body);
  EXPECT_EQ(c->settings.vsync_mode, 2);
  gui.click(at.x, at.y, body);
  EXPECT_EQ(c->settings.vsync_mode, 1);
}

TEST(LauncherDisplayPage, ExtendedLayoutFmvFilterAndRewind) {
  PageGui gui;
  auto c = std::make_unique<LauncherContext>();
  c->has_antialiasing = 1;
  c->has_fmv_filter = 1;
  c->has_rewind = 1;
  c->settings.antialiasing = 0;
  auto body = in_card(700, [&] { launcher_display_page_draw(c.get(), nullptr); }, 600);
  std::string t = shown_text(gui, body);
  EXPECT_TRUE(has(t, "Antialiasing")) << t;
  EXPECT_TRUE(has(t, "Nearest")) << t;
  EXPECT_TRUE(has(t, "Rewind buffer")) << t;
  // The FMV button is disabled while antialiasing is off.
  gui.frame(body);
  ImGuiWindow *card = nullptr;
  for (ImGuiWindow *w : ImGui::GetCurrentContext()->Windows)
    if (strstr(w->Name, "/card_")) card = w;
  ASSERT_NE(card, nullptr);
  const ImGuiID fmv = ImHashStr("Nearest", 0, card->GetID("FMV filtering"));
  bool disabled = false;
  for (float y = card->Pos.y; y < card->Pos.y + 400 && !disabled; y += 5)
    for (float x = card->Pos.x; x < card->Pos.x + 700 && !disabled; x += 16) {
      gui.mouse(x, y);
      gui.frame(body);
      disabled = ImGui::GetCurrentContext()->HoveredId == fmv && ImGui::GetCurrentContext()->HoveredIdIsDisabled;
    }
  EXPECT_TRUE(disabled);
  // Rewind on: the switch turns it on.
  ImVec2 at{};
  ASSERT_TRUE(gui.find(body, "/card_", "##rewind_enabled", &at));
  gui.click(at.x, at.y, body);
  EXPECT_EQ(c->settings.rewind_enabled, 1);
}

TEST(LauncherDisplayPage, FastForwardStore) {
  auto c = std::make_unique<LauncherContext>();
  c->fast_forward_unit = 10;
  c->fast_forward_min = 10;
  c->fast_forward_max = 50;
  struct Case {
    float value;
    int stored;
  } cases[] = {{7.3f, 50}, {1.25f, 13}, {0.2f, 10}, {2.0f, 20}, {3.14f, 31}};
  for (const Case &k : cases) {
    launcher_fast_forward_store(c.get(), k.value);
    EXPECT_EQ(c->settings.fast_forward_speed, k.stored) << k.value;
  }
  launcher_fast_forward_store(c.get(), std::nanf(""));
  EXPECT_EQ(c->settings.fast_forward_speed, 31);  // ignored
  // The "5x" preset stores the unit times five.
  PageGui gui;
  auto body = in_card(700, [&] { launcher_fast_forward_row_draw(c.get()); });
  ImVec2 at{};
  ASSERT_TRUE(gui.find(body, "/card_", "5x", &at));
  gui.click(at.x, at.y, body);
  EXPECT_EQ(c->settings.fast_forward_speed, 50);
}

TEST(LauncherDisplayPage, ShaderStoredPath) {
  TestDir dir;
  auto c = std::make_unique<LauncherContext>();
  // Another console: relative to the working directory.
  CwdScope cwd(dir.path);
  ASSERT_TRUE(plat_make_directories((dir.path + "/assets/shaders/crt").c_str()));
  const std::string preset = dir.path + "/assets/shaders/crt/x.glslp";
  ASSERT_TRUE(test_write_file(preset, "x", 1));
  EXPECT_EQ(launcher_shader_stored_path(c.get(), preset.c_str()), "assets/shaders/crt/x.glslp");
  // "SUPER NINTENDO": under assets/shaders beside the program, whatever the working directory.
  c->console_display_name = "SUPER NINTENDO";
  const std::string shaders = launcher_resolve_asset_path("assets/shaders/crt/y.glslp");
  EXPECT_EQ(launcher_shader_stored_path(c.get(), shaders.c_str()), "assets/shaders/crt/y.glslp");
}
