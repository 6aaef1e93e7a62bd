// The controller configuration page, drawn headless: which cards a context shows, the profile
// buttons' enable rule and hover texts, the rename dialog, the deadzone slider's range, the
// motion meter's source, output and bar, the mod camera card and the simple cards' clicks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "launcher/lib_binds.h"
#include "launcher/lib_binds_files.h"
#include "launcher/lib_context.h"
#include "launcher/lib_controller_binds.h"
#include "launcher/lib_options.h"
#include "launcher/lib_pad_binds.h"
#include "launcher/lib_page_bodies.h"
#include "launcher/lib_pages.h"
#include "launcher/lib_psx_keys.h"
#include "mods/mod_provider.h"
#include "page_gui.h"
#include "platform/platform.h"
#include "support/test_files.h"

namespace {


// A window drawn in the last frame whose name contains the text.
bool drawn(const char *name_part) {
  for (ImGuiWindow *w : ImGui::GetCurrentContext()->Windows)
    if (w->Active && strstr(w->Name, name_part)) return true;
  return false;
}

void clear_gamepads() {
  for (LauncherGamepad &g : g_launcher_gamepads) g = LauncherGamepad{};
  g_launcher_gamepad_count = 0;
}

LauncherGamepad pad(int instance, const char *guid, const char *name, bool gyro, float rate) {
  LauncherGamepad g{};
  g.instance_id = instance;
  snprintf(g.guid, sizeof g.guid, "%s", guid);
  snprintf(g.name, sizeof g.name, "%s", name);
  g.gyro_present = gyro;
  g.gyro_rate = rate;
  return g;
}

// A page on a fresh working directory with the binding stores unloaded.
struct ControllerPage : ::testing::Test {
  TestDir dir;
  std::unique_ptr<CwdScope> cwd;
  std::unique_ptr<LauncherContext> owned = std::make_unique<LauncherContext>();
  LauncherContext &c = *owned;
  LauncherConsole console{};
  std::unique_ptr<PageGui> gui = std::make_unique<PageGui>();
  std::function<void()> body = [this] { launcher_controller_page_draw(&c, nullptr); };

  void SetUp() override {
    cwd = std::make_unique<CwdScope>(dir.path);
    pad_binds_reset_for_tests();
    bind_psx_keybinds_reset_for_tests();
    bind_files_reset_for_tests();
    clear_gamepads();
    c.max_player_slots = 4;
    c.player_count = 2;
  }
  void TearDown() override {
    plat_fail_writes_after_for_tests(-1);
    clear_gamepads();
    pad_binds_reset_for_tests();
    bind_psx_keybinds_reset_for_tests();
    bind_files_reset_for_tests();
  }
  void use(const char *key) {
    console.key = key;
    c.console = &console;
  }
  void on_pad(int player, const char *guid, const char *name) {
    launcher_set_input_device(&c, player, 2, 7, name, guid);
  }
  bool find(const char *window, const char *id, ImVec2 *at, int scope = -1) {
    return gui->find(body, window, id, at, scope);
  }
  void click(ImVec2 at) { gui->click(at.x, at.y, body); }
  // A point over the item `label` under the int scope `row` of table `table` in a card.
  bool find_cell(const char *window, const char *table, int row, const char *label, ImVec2 *at) {
    gui->frame(body);
    ImGuiWindow *win = nullptr;
    for (ImGuiWindow *w : ImGui::GetCurrentContext()->Windows)
      if (w->Active && strstr(w->Name, window)) win = w;
    if (!win) return false;
    const ImGuiID table_id = win->GetID(table);
    const ImGuiID want = ImHashStr(label, 0, ImHashData(&row, sizeof row, table_id));
    for (float y = win->Pos.y + 2; y < win->Pos.y + win->Size.y; y += 5)
      for (float x = win->Pos.x + 4; x < win->Pos.x + win->Size.x; x += 16) {
        gui->mouse(x, y);
        gui->frame(body);
        if (ImGui::GetCurrentContext()->HoveredId == want) {
          *at = ImVec2(x, y);
          return true;
        }
      }
    return false;
  }
};

}  // namespace

TEST(ControllerPageMotion, OutputFormula) {
  struct Case {
    float rate, sensitivity, output;
  } const cases[] = {
      {0.5f, 1, -64},     {-0.5f, 1, 64},     {-20, 4, 1536}, {20, 4, -1536},
      {12, 1, -1536},     {-12, 1, 1536},     {0, 4, 0},      {1, 0.25f, -32},
      {NAN, 1, 0},
  };
  for (const Case &k : cases)
    EXPECT_FLOAT_EQ(launcher_motion_output(k.rate, k.sensitivity), k.output) << k.rate << " at " << k.sensitivity;
}

TEST(ControllerPageMotion, SourceIsTheFirstMatchingPadOfAGamepadPlayer) {
  clear_gamepads();
  auto c = std::make_unique<LauncherContext>();
  EXPECT_EQ(launcher_motion_source(nullptr, 0), nullptr);
  g_launcher_gamepads[0] = pad(3, "aaaa", "Other", true, 1.0f);
  g_launcher_gamepads[1] = pad(5, "bbbb", "By GUID", false, 2.0f);
  g_launcher_gamepads[2] = pad(9, "cccc", "By instance", true, -0.5f);
  g_launcher_gamepads[3] = pad(9, "dddd", "Later twin", true, 3.0f);
  g_launcher_gamepad_count = 4;
  snprintf(c->settings.device_guid[0], sizeof c->settings.device_guid[0], "bbbb");
  c->device_instance[0] = 9;
  // Not on a gamepad: no source, whatever is listed.
  c->settings.input_source[0] = 1;
  EXPECT_EQ(launcher_motion_source(c.get(), 0), nullptr);
  c->settings.input_source[0] = 2;
  // The first listed pad that matches by instance or GUID wins.
  EXPECT_EQ(launcher_motion_source(c.get(), 0), &g_launcher_gamepads[1]);
  c->settings.device_guid[0][0] = 0;
  EXPECT_EQ(launcher_motion_source(c.get(), 0), &g_launcher_gamepads[2]);
  EXPECT_FLOAT_EQ(launcher_motion_rate(&g_launcher_gamepads[2]), -0.5f);
  // No instance stored and an empty GUID match nothing, not even a pad with an empty GUID.
  c->device_instance[0] = 0;
  g_launcher_gamepads[0].guid[0] = 0;
  EXPECT_EQ(launcher_motion_source(c.get(), 0), nullptr);
  // A pad without a sensor reads 0 whatever rate it reports.
  EXPECT_FLOAT_EQ(launcher_motion_rate(&g_launcher_gamepads[1]), 0.0f);
  EXPECT_FLOAT_EQ(launcher_motion_rate(nullptr), 0.0f);
  // Nothing listed: nothing matches; a count past the table is read as the table.
  g_launcher_gamepad_count = 0;
  c->device_instance[0] = 9;
  EXPECT_EQ(launcher_motion_source(c.get(), 0), nullptr);
  g_launcher_gamepad_count = 1000;
  EXPECT_EQ(launcher_motion_source(c.get(), 0), &g_launcher_gamepads[2]);
  clear_gamepads();
}

TEST_F(ControllerPage, CardsShownForTheContext) {
  struct Case {
    const char *what;
    int player, source;
    bool device_choice, gyro, zapper, hide_binds, shortcuts;
    std::vector<const char *> shown, hidden;
  };
  static const char *const labels[] = {"Save state"};
  const std::vector<Case> cases = {
      {"plain player 1", 0, 1, false, false, false, false, false,
       {"cfg_src", "cfg_pak", "cfg_binds"},
       {"cfg_mouse", "cfg_motion", "cfg_zapper", "cfg_assist_binds", "cfg_camera"}},
      {"keyboard with a device choice", 0, 1, true, false, false, false, false, {"cfg_mouse"}, {}},
      {"gamepad with a device choice", 0, 2, true, false, false, false, false, {}, {"cfg_mouse"}},
      {"gyro for player 1", 0, 2, false, true, false, false, false, {"cfg_motion"}, {}},
      {"no gyro card for player 2", 1, 2, false, true, false, false, false, {"cfg_src", "cfg_pak"}, {"cfg_motion"}},
      {"player past the pak slots", 3, 1, false, false, false, false, false, {"cfg_src"}, {"cfg_pak"}},
      {"zapper and shortcuts", 0, 1, false, false, true, false, true, {"cfg_zapper", "cfg_assist_binds"}, {}},
      {"bindings card hidden", 0, 1, false, false, false, true, false, {"cfg_src"}, {"cfg_binds"}},
  };
  for (const Case &k : cases) {
    gui = std::make_unique<PageGui>();
    c = LauncherContext{};
    c.max_player_slots = 4;
    c.player_count = 2;
    c.config_player = k.player;
    c.settings.input_source[k.player] = k.source;
    c.has_input_device_choice = k.device_choice;
    c.has_gyro = k.gyro;
    c.has_zapper = k.zapper;
    c.hide_bindings_card = k.hide_binds;
    c.binding_row_count = k.shortcuts ? 1 : 0;
    c.shortcut_labels = k.shortcuts ? labels : nullptr;
    c.shortcut_count = k.shortcuts ? 1 : 0;
    gui->frame(body);
    for (const char *id : k.shown) EXPECT_TRUE(drawn(id)) << k.what << ": " << id;
    for (const char *id : k.hidden) EXPECT_FALSE(drawn(id)) << k.what << ": " << id;
  }
  // Shortcut rows without their label list show no shortcuts card.
  gui = std::make_unique<PageGui>();
  c.binding_row_count = 1;
  c.shortcut_labels = nullptr;
  gui->frame(body);
  EXPECT_FALSE(drawn("cfg_assist_binds"));
}

TEST_F(ControllerPage, TitleAndInputSourceText) {
  use("snes");
  c.config_player = 1;
  on_pad(1, "0300abcd", "Arcade Stick");
  const std::string t = shown_text(*gui, body);
  EXPECT_TRUE(has(t, "CONTROLLER - PLAYER 2")) << t;
  EXPECT_TRUE(has(t, "Input source")) << t;
  EXPECT_TRUE(has(t, "Arcade Stick")) << t;  // the list's closed text
  EXPECT_TRUE(has(t, "Deadzone")) << t;
}

TEST_F(ControllerPage, KeyboardPlayerHasNoProfileToActOn) {
  use("snes");
  c.settings.input_source[0] = 1;
  snprintf(c.device_name[0], sizeof c.device_name[0], "Old Pad");
  ImVec2 at{};
  for (const char *button : {"Save Profile", "Rename", "Delete Profile"}) {
    ASSERT_TRUE(find("cfg_src", button, &at)) << button;
    EXPECT_TRUE(ImGui::GetCurrentContext()->HoveredIdIsDisabled) << button;
    const std::string t = shown_text(*gui, body);
    EXPECT_FALSE(has(t, "Store this controller's mapping")) << button;
    EXPECT_FALSE(has(t, "Forget this controller's saved profile")) << button;
  }
  ASSERT_TRUE(find("cfg_src", "Rename", &at));
  click(at);
  gui->frame(body);
  EXPECT_FALSE(drawn("Rename Controller"));

  // On a gamepad the same buttons work and explain themselves.
  on_pad(0, "03001234", "Desk Pad");
  ASSERT_TRUE(find("cfg_src", "Save Profile", &at));
  EXPECT_FALSE(ImGui::GetCurrentContext()->HoveredIdIsDisabled);
  EXPECT_TRUE(has(shown_text(*gui, body), "Store this controller's mapping, name and deadzone"));
  ASSERT_TRUE(find("cfg_src", "Delete Profile", &at));
  EXPECT_TRUE(has(shown_text(*gui, body), "Forget this controller's saved profile. The mapping in use is not changed."));
  ASSERT_TRUE(find("cfg_src", "Rename", &at));
  click(at);
  const std::string t = shown_text(*gui, body);
  EXPECT_TRUE(drawn("Rename Controller"));
  EXPECT_TRUE(has(t, "Display name for this controller:")) << t;
  EXPECT_TRUE(has(t, "Desk Pad")) << t;  // the field starts with the player's device name
  ASSERT_TRUE(find("Rename Controller", "Cancel", &at));
  click(at);
  gui->frame(body);
  EXPECT_FALSE(drawn("Rename Controller"));
}

TEST_F(ControllerPage, RenameNeedsANameAndEnterConfirms) {
  use("n64");
  on_pad(0, "0300beef", "");
  c.device_name[0][0] = 0;
  ImVec2 at{};
  ASSERT_TRUE(find("cfg_src", "Rename Gamepad", &at));
  click(at);
  gui->frame(body);
  ASSERT_TRUE(drawn("Rename Gamepad"));
  EXPECT_TRUE(has(shown_text(*gui, body), "Display name for this gamepad:"));
  // Empty field (focused as the dialog opens): Enter does nothing, OK is disabled; the dialog stays.
  gui->harness.press(ImGuiKey_Enter, body);
  gui->frame(body);
  EXPECT_TRUE(drawn("Rename Gamepad"));
  ASSERT_TRUE(find("Rename Gamepad", "OK", &at));
  EXPECT_TRUE(ImGui::GetCurrentContext()->HoveredIdIsDisabled);
  click(at);
  gui->frame(body);
  EXPECT_TRUE(drawn("Rename Gamepad"));
  EXPECT_STREQ(c.device_name[0], "");
  // A name and Enter rename the pad and close the dialog.
  ASSERT_TRUE(find("Rename Gamepad", "##n64_rename_pad", &at));
  click(at);
  gui->type("Couch Pad", body);
  gui->harness.press(ImGuiKey_Enter, body);
  gui->frame(body);
  EXPECT_FALSE(drawn("Rename Gamepad"));
  EXPECT_STREQ(c.device_name[0], "Couch Pad");
  EXPECT_TRUE(has(shown_text(*gui, body), "Couch Pad"));  // the list's closed text follows
}

TEST_F(ControllerPage, N64SavedNoticeLastsItsTime) {
  use("n64");
  on_pad(0, "0300f00d", "Pad");
  ImVec2 at{};
  EXPECT_FALSE(has(shown_text(*gui, body), "Input Profile Saved!"));
  ASSERT_TRUE(find("cfg_src", "Save Profile", &at));
  click(at);
  EXPECT_TRUE(has(shown_text(*gui, body), "Input Profile Saved!"));
  gui->harness.frames(150, body);  // 2.5 s at 60 frames a second
  EXPECT_FALSE(has(shown_text(*gui, body), "Input Profile Saved!"));
}

// A profile that could not be written (input.ini is a folder) shows the failure where the
// saved notice would be.
TEST_F(ControllerPage, N64RefusedSaveSaysSo) {
  use("n64");
  on_pad(0, "0300f00d", "Pad");
  ASSERT_TRUE(plat_make_directory("input.ini"));
  ImVec2 at{};
  ASSERT_TRUE(find("cfg_src", "Save Profile", &at));
  click(at);
  const std::string t = shown_text(*gui, body);
  EXPECT_FALSE(has(t, kLauncherProfileSavedText)) << t;
  EXPECT_TRUE(has(t, kLauncherProfileNotSavedText)) << t;
}

// A profile change the file does not take says so under the profile buttons, on every
// console's form, and leaves the name and the player as they were; a SNES save that works says
// so as the N64 one does.
TEST_F(ControllerPage, ProfileButtonsSayWhenTheFileWasNotWritten) {
  struct Case {
    const char *console, *rename_button, *dialog, *field, *delete_button;
    bool (*save)(LauncherContext *, int);
  } const cases[] = {
      {"snes", "Rename", "Rename Controller", "##snes_rename_pad", "Delete Profile", bind_snes_save_port_profile},
      {"n64", "Rename Gamepad", "Rename Gamepad", "##n64_rename_pad", "Delete Gamepad", bind_n64_save_port_profile},
      {"psx", "Rename Gamepad", "Rename Gamepad", "##rename_pad", "Delete Gamepad", bind_psx_save_port_profile},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.console);
    pad_binds_reset_for_tests();
    g_launcher_profile_note = LauncherSavedNote{};
    use(k.console);
    on_pad(0, "0300f00d", "");
    c.device_name[0][0] = 0;
    ASSERT_TRUE(k.save(&c, 1));
    c.device_name[0][0] = 0;
    plat_fail_writes_after_for_tests(0);  // a full disk
    ImVec2 at{};
    if (strcmp(k.console, "psx") != 0) {
      ASSERT_TRUE(find("cfg_src", "Save Profile", &at));
      click(at);
      EXPECT_TRUE(has(shown_text(*gui, body), kLauncherProfileNotSavedText));
    }
    ASSERT_TRUE(find("cfg_src", k.rename_button, &at));
    click(at);
    gui->frame(body);
    ASSERT_TRUE(find(k.dialog, k.field, &at));
    click(at);
    gui->type("Couch Pad", body);
    gui->harness.press(ImGuiKey_Enter, body);
    gui->frame(body);
    EXPECT_FALSE(drawn(k.dialog));
    EXPECT_STRNE(c.device_name[0], "Couch Pad");
    std::string t = shown_text(*gui, body);
    EXPECT_TRUE(has(t, "Name Not Saved - the file could not be written.")) << t;

    ASSERT_TRUE(find("cfg_src", k.delete_button, &at));
    click(at);
    t = shown_text(*gui, body);
    EXPECT_TRUE(has(t, "Input Profile Not Deleted - the file could not be written.")) << t;
    EXPECT_EQ(c.settings.input_source[0], 2);
    plat_fail_writes_after_for_tests(-1);
  }
  // The SNES save that works is noted like the N64 one.
  use("snes");
  g_launcher_profile_note = LauncherSavedNote{};
  ImVec2 at{};
  ASSERT_TRUE(find("cfg_src", "Save Profile", &at));
  click(at);
  EXPECT_TRUE(has(shown_text(*gui, body), kLauncherProfileSavedText));
}

TEST_F(ControllerPage, PsxGetsItsDeviceNameBeforeTheCards) {
  use("psx");
  on_pad(0, "030012345678", "");
  c.device_name[0][0] = 0;
  gui->frame(body);
  EXPECT_NE(c.device_name[0][0], 0);
  // A player on the keyboard is left alone.
  c.device_name[0][0] = 0;
  c.settings.input_source[0] = 1;
  gui->frame(body);
  EXPECT_EQ(c.device_name[0][0], 0);
}

TEST_F(ControllerPage, DeadzoneSliderRangeFollowsTheStoredValue) {
  struct Case {
    int stored, slid_to_end;
  } const cases[] = {{80, 100}, {30, 50}, {50, 50}, {51, 100}};
  for (const Case &k : cases) {
    EXPECT_EQ(launcher_deadzone_slider_max(k.stored), k.slid_to_end) << k.stored;
    gui = std::make_unique<PageGui>();
    c.settings.deadzone[0] = k.stored;
    ImVec2 at{};
    ASSERT_TRUE(find("cfg_src", "##dz", &at)) << k.stored;
    // Walk to the slider's right end and click there.
    const ImGuiID id = ImGui::GetCurrentContext()->HoveredId;
    ImVec2 end = at;
    for (float x = at.x; x < gui->width; x += 2) {
      gui->mouse(x, at.y);
      gui->frame(body);
      if (ImGui::GetCurrentContext()->HoveredId != id) break;
      end.x = x;
    }
    click(end);
    EXPECT_EQ(c.settings.deadzone[0], k.slid_to_end) << k.stored;
  }
  EXPECT_EQ(launcher_deadzone_slider_max(-5), 50);
  EXPECT_EQ(launcher_deadzone_slider_max(250), 100);
}

TEST_F(ControllerPage, MotionCardLinesAndMeter) {
  c.has_gyro = 1;
  c.settings.gyro_sensitivity = 1;
  std::string t = shown_text(*gui, body);
  EXPECT_TRUE(has(t, "No gyro controller detected")) << t;
  EXPECT_TRUE(has(t, "Output +0 / 1536   Sensor +0.00 rad/s")) << t;
  EXPECT_TRUE(has(t, "Mouse drag remains available as a fallback.")) << t;

  on_pad(0, "0300aaaa", "Motion Pad");
  g_launcher_gamepads[0] = pad(7, "0300aaaa", "Motion Pad", false, 0.5f);
  g_launcher_gamepad_count = 1;
  t = shown_text(*gui, body);
  EXPECT_TRUE(has(t, "Selected controller has no gyro sensor")) << t;
  EXPECT_TRUE(has(t, "Output +0 / 1536")) << t;

  // 0.5 rad/s at sensitivity 1: -64, a bar from the centre to the left ending at the needle.
  const LauncherStyle *s = launcher_style();
  // The x extent of the card's vertices in a colour, between two heights.
  auto spans = [&](const LauncherColor &color, float top, float bottom, float *lo, float *hi, float *y_lo = nullptr,
                   float *y_hi = nullptr) {
    const ImU32 want = ImGui::ColorConvertFloat4ToU32(ImVec4(color.r, color.g, color.b, color.a));
    *lo = 1e9f;
    *hi = -1e9f;
    float ylo = 1e9f, yhi = -1e9f;
    for (ImGuiWindow *w : ImGui::GetCurrentContext()->Windows) {
      if (!w->Active || !strstr(w->Name, "cfg_motion")) continue;
      for (const ImDrawVert &v : w->DrawList->VtxBuffer)
        if (v.col == want && v.pos.y >= top && v.pos.y <= bottom) {
          *lo = std::min(*lo, v.pos.x), *hi = std::max(*hi, v.pos.x);
          ylo = std::min(ylo, v.pos.y), yhi = std::max(yhi, v.pos.y);
        }
    }
    if (y_lo) *y_lo = ylo;
    if (y_hi) *y_hi = yhi;
    return *lo <= *hi;
  };
  for (float rate : {0.5f, -20.0f}) {
    g_launcher_gamepads[0].gyro_present = 1;
    g_launcher_gamepads[0].gyro_rate = rate;
    c.settings.gyro_sensitivity = rate > 0 ? 1.0f : 4.0f;
    t = shown_text(*gui, body);
    EXPECT_TRUE(has(t, "Motion Pad")) << t;
    EXPECT_TRUE(has(t, rate > 0 ? "Output -64 / 1536   Sensor +0.50 rad/s" : "Output +1536 / 1536   Sensor -20.00 rad/s"))
        << t;
    // The needle (success colour: the pad has a sensor) spans the meter's height; the bar is
    // the accent inside it (the card's header is accent too, above).
    float bar_lo, bar_hi, needle_lo, needle_hi, top, bottom;
    ASSERT_TRUE(spans(s->ok, -1e9f, 1e9f, &needle_lo, &needle_hi, &top, &bottom)) << rate;
    EXPECT_NEAR(bottom - top, 26 - 6, 1.5f);
    ASSERT_TRUE(spans(s->accent, top, bottom, &bar_lo, &bar_hi)) << rate;
    const float needle = (needle_lo + needle_hi) / 2;
    if (rate > 0) {
      EXPECT_NEAR(bar_lo, needle, 2) << "the bar ends at the needle";
      EXPECT_NEAR(bar_hi - bar_lo, 360 * (64.0f / 1536) / 2, 1.5f);  // the meter is 360 wide here
    } else {
      EXPECT_NEAR(bar_hi, needle, 2);
      EXPECT_NEAR(bar_hi - bar_lo, 180, 1.5f);  // full scale: half the meter
    }
  }
}

namespace {

// A provider whose features are listed from a vector; counts the feature reads.
struct FakeFeatures {
  std::vector<ModFeatureInfo> features;
  int reads = 0;
};
FakeFeatures *g_fake;
int fake_count(void *) { return int(g_fake->features.size()); }
int fake_get(void *, int index, ModFeatureInfo *out) {
  g_fake->reads++;
  if (index < 0 || index >= int(g_fake->features.size())) return 0;
  *out = g_fake->features[size_t(index)];
  return 1;
}
ModFeatureInfo feature(bool enabled, bool camera) {
  ModFeatureInfo f{};
  f.enabled = enabled;
  f.camera_controls = camera;
  return f;
}

}  // namespace

TEST_F(ControllerPage, CameraCardNeedsAnEnabledCameraFeature) {
  FakeFeatures fake;
  g_fake = &fake;
  ModProviderOps ops{};
  ops.feature_count = fake_count;
  ops.feature_get = fake_get;
  c.mods = &ops;
  struct Case {
    const char *what;
    std::vector<ModFeatureInfo> features;
    bool shown;
    int reads;  // feature reads in one frame
  } const cases[] = {
      {"no features", {}, false, 0},
      {"enabled, no camera", {feature(true, false)}, false, 1},
      {"camera, disabled", {feature(false, true)}, false, 1},
      {"second of three", {feature(false, true), feature(true, true), feature(true, true)}, true, 2},
  };
  for (const Case &k : cases) {
    gui = std::make_unique<PageGui>();
    fake.features = k.features;
    gui->frame(body);
    fake.reads = 0;
    const std::string t = shown_text(*gui, body);
    EXPECT_EQ(drawn("cfg_camera"), k.shown) << k.what;
    EXPECT_EQ(fake.reads, k.reads) << k.what;
    EXPECT_EQ(has(t, "Active while the enabled Voxel mod is running."), k.shown) << k.what;
  }
  // Only once: one table of twelve actions.
  const std::string t = shown_text(*gui, body);
  ASSERT_TRUE(has(t, "Toggle Voxel 3D")) << t;
  EXPECT_EQ(t.find("Toggle Voxel 3D"), t.rfind("Toggle Voxel 3D")) << t;
  EXPECT_TRUE(has(t, "Right stick left")) << t;
  // Player 2 never sees it.
  c.config_player = 1;
  gui->frame(body);
  EXPECT_FALSE(drawn("cfg_camera"));
  c.config_player = 0;
  // A click on a key starts that row's capture; the row and the card say so.
  ImVec2 at{};
  strcpy(c.camera_key_text[2], "Keypad 4");
  ASSERT_TRUE(find_cell("cfg_camera", "camera_binds", 2, "Keypad 4", &at));
  click(at);
  EXPECT_TRUE(c.capture_camera_key);
  EXPECT_EQ(c.camera_key_row, 2);
  const std::string listening = shown_text(*gui, body);
  EXPECT_TRUE(has(listening, "[ press a key... ]")) << listening;
  EXPECT_TRUE(has(listening, "Listening... (Esc cancels, Backspace unbinds)")) << listening;
  // Without a provider nothing asks for features.
  c.mods = nullptr;
  gui->frame(body);
  EXPECT_FALSE(drawn("cfg_camera"));
  g_fake = nullptr;
}

TEST_F(ControllerPage, MouseCardListsAndSwitches) {
  static const char *const actions[] = {"B", "Y", "Select", "Start"};
  console.action_names = actions;
  console.action_count = 4;
  use("snes");
  c.has_input_device_choice = 1;
  c.settings.input_source[0] = 1;
  c.settings.mouse_sensitivity = 0.2f;
  c.settings.mouse_buttons[0] = 3;
  c.settings.mouse_buttons[1] = -1;
  c.settings.mouse_buttons[2] = 99;  // past the action list
  std::string t = shown_text(*gui, body);
  EXPECT_TRUE(has(t, "Left click")) << t;
  EXPECT_TRUE(has(t, "Start")) << t;
  EXPECT_TRUE(has(t, "Middle click")) << t;
  ImVec2 at{};
  ASSERT_TRUE(find("cfg_mouse", "Invert Y", &at));
  click(at);
  EXPECT_EQ(c.settings.mouse_invert_y, 1);
  EXPECT_EQ(c.settings.mouse_invert_x, 0);
  // Open the right-click list and choose "Select".
  ASSERT_TRUE(find("cfg_mouse", "##mbtn", &at, 1));
  click(at);
  ASSERT_TRUE(find("##Combo", "Select", &at, 2));
  click(at);
  EXPECT_EQ(c.settings.mouse_buttons[1], 2);
  // And back to "None".
  ASSERT_TRUE(find("cfg_mouse", "##mbtn", &at, 0));
  click(at);
  ASSERT_TRUE(find("##Combo", "None", &at));
  click(at);
  EXPECT_EQ(c.settings.mouse_buttons[0], -1);
}

TEST_F(ControllerPage, ZapperSwitches) {
  c.has_zapper = 1;
  const std::string t = shown_text(*gui, body);
  EXPECT_TRUE(has(t, "ZAPPER (LIGHT GUN)")) << t;
  EXPECT_TRUE(has(t, "The mouse is the Zapper: move to aim, left-click to fire.")) << t;
  ImVec2 at{};
  ASSERT_TRUE(find("cfg_zapper", "Mouse acts as the Zapper", &at));
  click(at);
  EXPECT_EQ(c.zapper_mouse, 1);
  ASSERT_TRUE(find("cfg_zapper", "Show crosshair (hides the OS cursor)", &at));
  click(at);
  EXPECT_EQ(c.zapper_crosshair, 1);
}

TEST_F(ControllerPage, PakCardChoosesTheKindAndShowsItsSlot) {
  c.config_player = 1;
  EXPECT_FALSE(has(shown_text(*gui, body), "Insert cartridge..."));
  ImVec2 at{};
  ASSERT_TRUE(find("cfg_pak", "##pakkind", &at, 1));
  click(at);
  ASSERT_TRUE(find("##Combo", "Transfer Pak", &at));
  click(at);
  EXPECT_EQ(launcher_tpak_kind(&c, 1), 1);
  const std::string t = shown_text(*gui, body);
  EXPECT_TRUE(has(t, "Insert cartridge...")) << t;  // the Game Boy cartridge slot under the list
}
