// The controller page's bindings card, drawn headless: the rules it lays out and captions by
// (cell order, columns, repeated keys, prompts), then what each form shows and what its clicks,
// right-clicks, the auto map and a held or released virtual pad change in the context.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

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
#include "launcher/lib_psx_keys.h"
#include "launcher/lib_widgets.h"
#include "page_gui.h"
#include "services/cli.h"
#include "support/test_files.h"
#include "support/test_sdl.h"

namespace {

const char *const kPsxNames[24] = {"Up",     "Down",    "Left",     "Right",   "Triangle", "Square",
                                   "Cross",  "Circle",  "L1",       "R1",      "L2",       "R2",
                                   "Select", "Start",   "L3",       "R3",      "LS Up",    "LS Down",
                                   "LS Left", "LS Right", "RS Up",  "RS Down", "RS Left",  "RS Right"};


ImGuiWindow *card_window() { return ImguiHarness::find_window("/card_"); }

ImGuiTable *table_named(const char *name) {
  ImGuiWindow *card = card_window();
  return card ? ImGui::TableFindByID(card->GetID(name)) : nullptr;
}

ImGuiID in_scope(ImGuiID seed, int n) { return ImHashData(&n, sizeof n, seed); }
ImGuiID in_scope(ImGuiID seed, const char *s) { return ImHashStr(s, 0, seed); }

// Moves the mouse over the region until the item is hovered.
bool hover_find(PageGui &gui, const std::function<void()> &body, ImRect region, ImGuiID want, ImVec2 *at) {
  for (float y = region.Min.y + 2; y < region.Max.y; y += 4)
    for (float x = region.Min.x + 2; x < region.Max.x; x += 8) {
      gui.mouse(x, y);
      gui.frame(body);
      if (ImGui::GetCurrentContext()->HoveredId == want) {
        *at = ImVec2(x, y);
        return true;
      }
    }
  return false;
}

// The cell (row, column) of a table drawn last frame, its rows of equal height.
ImRect cell_rect(ImGuiTable *table, int row, int rows, int column) {
  const float h = (table->OuterRect.Max.y - table->OuterRect.Min.y) / float(rows);
  return ImRect(table->Columns[column].MinX, table->OuterRect.Min.y + h * float(row), table->Columns[column].MaxX,
                table->OuterRect.Min.y + h * float(row + 1));
}

// The strip under a table down to the bottom of the card.
ImRect below(ImGuiTable *table) {
  ImGuiWindow *card = card_window();
  return ImRect(card->Pos.x, table->OuterRect.Max.y, card->Pos.x + card->Size.x, card->Pos.y + card->Size.y);
}

// Whether last frame's card drew anything (text glyphs included) in this colour inside the rect.
bool coloured_in(ImRect rect, const LauncherColor &c) {
  const ImU32 want = ImGui::ColorConvertFloat4ToU32(ImVec4(c.r, c.g, c.b, c.a));
  ImGuiWindow *card = card_window();
  for (const ImDrawVert &v : card->DrawList->VtxBuffer)
    if (v.col == want && rect.Contains(v.pos)) return true;
  return false;
}

void click_at(PageGui &gui, ImVec2 at, int button, const std::function<void()> &body) {
  gui.mouse(at.x, at.y);
  gui.frame(body);
  gui.harness.mouse_button(button, true);
  gui.frame(body);
  gui.harness.mouse_button(button, false);
  gui.frame(body);
}

// A context on a fresh working directory with every binding store unloaded and the card idle.
struct BindsCard : ::testing::Test {
  TestDir dir;
  std::unique_ptr<CwdScope> cwd;
  std::unique_ptr<LauncherContext> owned = std::make_unique<LauncherContext>();
  LauncherContext &c = *owned;
  LauncherConsole console{};
  const LauncherStyle *style = launcher_default_style();
  PageGui gui;
  int player = 0;  // whose card is drawn
  std::function<void()> body =
      in_card(1260, [this] { launcher_controller_binds_card_draw(&c, nullptr, player); }, 520);

  void SetUp() override {
    cwd = std::make_unique<CwdScope>(dir.path);
    player_dir_anchor(dir.path.c_str());  // the player's files stand in the scratch folder
    pad_binds_reset_for_tests();
    bind_psx_keybinds_reset_for_tests();
    bind_files_reset_for_tests();
    g_launcher_auto_map = LauncherAutoMap{-1, -1};
    g_launcher_psx_pad_saved = g_launcher_psx_keys_saved = LauncherSavedNote{};
    console.action_names = kPsxNames;
    console.action_count = 24;
    c.console = &console;
  }
  void TearDown() override {
    player_dir_anchor(nullptr);
    g_launcher_auto_map = LauncherAutoMap{-1, -1};
    pad_binds_reset_for_tests();
    bind_psx_keybinds_reset_for_tests();
    bind_files_reset_for_tests();
  }
  void psx() {
    console.key = "psx";
    console.button_count = 24;
    bind_refresh_all_ports(&c);
  }
  ImGuiID psx_key_id(int action, int column) {
    gui.frame(body);
    char id[8];
    snprintf(id, sizeof id, "###key%d", column);
    return in_scope(in_scope(card_window()->GetID("psx_key_binds"), action), id);
  }
  ImGuiID button_id(const char *label) {
    gui.frame(body);
    return card_window()->GetID(label);
  }
  // A PlayStation layout cell's button.
  bool find_psx(const char *table, int row, int column, ImGuiID want, ImVec2 *at) {
    gui.frame(body);
    ImGuiTable *t = table_named(table);
    return t && hover_find(gui, body, cell_rect(t, row, kLauncherPsxBindLayoutRows, column), want, at);
  }
  bool find_below(const char *table, ImGuiID want, ImVec2 *at) {
    gui.frame(body);
    ImGuiTable *t = table_named(table);
    return t && hover_find(gui, body, below(t), want, at);
  }
};

// A virtual gamepad, opened into the library's slots as the front end would.
struct VirtualPad {
  SDL_JoystickID id = 0;
  VirtualPad() {
    SDL_SetHint(SDL_HINT_VIDEO_DRIVER, "dummy");
    EXPECT_TRUE(SDL_Init(SDL_INIT_GAMEPAD)) << SDL_GetError();
    SDL_VirtualJoystickDesc desc;
    SDL_INIT_INTERFACE(&desc);
    desc.type = SDL_JOYSTICK_TYPE_GAMEPAD;
    desc.naxes = 6;
    desc.nbuttons = 15;
    desc.name = "binds pad";
    id = SDL_AttachVirtualJoystick(&desc);
    EXPECT_NE(id, 0u) << SDL_GetError();
    EXPECT_NE(bind_gamepad_slot_open(int(id)), nullptr) << SDL_GetError();
  }
  ~VirtualPad() {
    bind_gamepad_slots_close_all();
    SDL_DetachVirtualJoystick(id);
    test_sdl_quit();
  }
  void hold(bool down) {
    SDL_SetJoystickVirtualButton(SDL_GetJoystickFromID(id), 0, down);
    SDL_UpdateGamepads();
  }
};

}  // namespace

// ---- Rules ----

TEST(ControllerBindsRules, GridOrderAndComputedColumns) {
  const i32 grid[12] = {11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0};
  LauncherConsole console{};
  console.binding_grid = grid;
  console.binding_grid_columns = 4;
  console.binding_grid_rows = 3;
  LauncherBindsOrder order;
  launcher_binds_order(&console, 12, &order);
  EXPECT_EQ(order.columns, 4);
  ASSERT_EQ(order.count, 12);
  // Cell k (row k / 4, column k % 4) shows grid[row + column * 3].
  const i32 expected[12] = {11, 8, 5, 2, 10, 7, 4, 1, 9, 6, 3, 0};
  for (int k = 0; k < 12; ++k) EXPECT_EQ(order.action[k], expected[k]) << k;
  // 13 rows do not fill the grid: action order, computed columns.
  launcher_binds_order(&console, 13, &order);
  EXPECT_EQ(order.columns, 0);
  ASSERT_EQ(order.count, 13);
  for (int k = 0; k < 13; ++k) EXPECT_EQ(order.action[k], k);
  // A grid cell outside the actions is left empty rather than read past the tables.
  const i32 bad[4] = {0, 24, -3, 1};
  console.binding_grid = bad;
  console.binding_grid_columns = 2;
  console.binding_grid_rows = 2;
  launcher_binds_order(&console, 4, &order);
  EXPECT_EQ(order.action[0], 0);
  EXPECT_EQ(order.action[1], -1);
  EXPECT_EQ(order.action[2], -1);
  EXPECT_EQ(order.action[3], 1);
  launcher_binds_order(nullptr, 40, &order);
  EXPECT_EQ(order.count, 24);

  struct Case {
    float width, label;
    int button, columns, expected;
  } cases[] = {
      {1000, 100, 160, 1, 3},  // 276 a cell
      {1104, 100, 160, 1, 4},  {200, 100, 160, 1, 1}, {0, 100, 160, 1, 1}, {5000, 100, 160, 1, 4},
      {1000, 100, 118, 2, 2},  // 358 a cell with the second column
      {1073, 100, 118, 2, 2},  {1074, 100, 118, 2, 3},
  };
  for (const Case &k : cases)
    EXPECT_EQ(launcher_binds_computed_columns(k.width, k.label, float(k.button), k.columns), k.expected)
        << k.width << " " << k.columns;
}

TEST(ControllerBindsRules, RepeatedKeysAndTheAlsoBoundList) {
  LauncherConsole console{};
  auto c = std::make_unique<LauncherContext>();
  console.key = "psx";
  console.action_names = kPsxNames;
  console.action_count = 24;
  c->console = &console;
  for (int a = 0; a < 24; ++a) {
    snprintf(c->binding_key_text[0][a], kLauncherCaption, "K%d", a);
    snprintf(c->binding_key2_text[0][a], kLauncherCaption, "(unbound)");
  }
  snprintf(c->binding_key_text[0][6], kLauncherCaption, "Space");
  snprintf(c->binding_key_text[0][7], kLauncherCaption, "Space");
  snprintf(c->binding_key_text[1][8], kLauncherCaption, "K9");  // another player's keys do not count
  EXPECT_TRUE(launcher_binds_key_repeated(c.get(), 0, "Space"));
  EXPECT_FALSE(launcher_binds_key_repeated(c.get(), 0, "K9"));
  EXPECT_FALSE(launcher_binds_key_repeated(c.get(), 0, "(unbound)")) << "24 unbound alternates are no repeat";
  EXPECT_FALSE(launcher_binds_key_repeated(c.get(), 0, ""));

  char text[512];
  launcher_binds_also_bound(c.get(), 0, 6, 0, text, sizeof text);
  EXPECT_STREQ(text, "Circle");
  launcher_binds_also_bound(c.get(), 0, 7, 0, text, sizeof text);
  EXPECT_STREQ(text, "Cross");
  launcher_binds_key_hover(c.get(), 0, 6, 0, text, sizeof text);
  EXPECT_STREQ(text,
               "Primary bind: Space\nAlso bound to: Circle\n"
               "Click to rebind (key or mouse button), right-click to clear");
  launcher_binds_key_hover(c.get(), 0, 3, 1, text, sizeof text);
  EXPECT_STREQ(text, "Alternate bind: (unbound)\nClick to rebind (key or mouse button), right-click to clear");

  // The same key on an alternate lists its action; every holder once, in action order.
  snprintf(c->binding_key2_text[0][6], kLauncherCaption, "Space");
  snprintf(c->binding_key2_text[0][0], kLauncherCaption, "Space");
  launcher_binds_also_bound(c.get(), 0, 7, 0, text, sizeof text);
  EXPECT_STREQ(text, "Up, Cross");

  // Every action on one key: the list stops at 159 bytes and never splits a character.
  static std::vector<std::string> long_names;
  static const char *names[24];
  long_names.clear();
  for (int a = 0; a < 24; ++a) long_names.push_back("Action \xC3\xA9\xC3\xA9 number " + std::to_string(a));
  for (int a = 0; a < 24; ++a) names[a] = long_names[a].c_str();
  console.action_names = names;
  for (int a = 0; a < 24; ++a) snprintf(c->binding_key_text[0][a], kLauncherCaption, "Space");
  launcher_binds_also_bound(c.get(), 0, 0, 0, text, sizeof text);
  EXPECT_LE(strlen(text), 159u);
  EXPECT_GT(strlen(text), 130u);
  // Action 0's own alternate holds the key too.
  EXPECT_EQ(std::string(text).rfind("Action \xC3\xA9\xC3\xA9 number 0, Action \xC3\xA9\xC3\xA9 number 1, ", 0), 0u)
      << text;
  const size_t n = strlen(text);
  EXPECT_FALSE((u8(text[n - 1]) & 0xC0) == 0xC0) << "ends on a lead byte";
  char small[8];
  launcher_binds_also_bound(c.get(), 0, 0, 0, small, sizeof small);
  EXPECT_STREQ(small, "Action ");
}

TEST(ControllerBindsRules, CapturePrompts) {
  static const LauncherConsole console = [] {
    LauncherConsole named{};
    named.action_names = kPsxNames;
    named.action_count = 24;
    return named;
  }();
  auto c = std::make_unique<LauncherContext>();
  c->console = &console;
  struct Case {
    u8 capturing, from_pad, shortcut, wait, guided;
    int row, slot;
    const char *pad, *key;  // null: no prompt
  } cases[] = {
      {0, 1, 0, 0, 0, 3, 0, nullptr, nullptr},
      {1, 1, 1, 0, 0, 3, 0, nullptr, nullptr},  // a shortcut capture belongs to the shortcuts table
      {1, 1, 0, 0, 0, 6, 0, "Map an input to Cross (Esc cancels, Backspace unbinds)", nullptr},
      {1, 1, 0, 1, 0, 6, 0, "Release Button (Esc cancels, Backspace unbinds)", nullptr},
      {1, 1, 0, 0, 1, 30, 0, "Map an input to ? (Esc cancels, Backspace unbinds) \xE2\x80\x94 Map All", nullptr},
      {1, 0, 0, 0, 0, 7, 0, nullptr, "Map a key to Circle (Esc cancels, Backspace unbinds)"},
      {1, 0, 0, 0, 1, 7, 1, nullptr,
       "Map an alternate key / mouse button to Circle (Esc cancels, Backspace unbinds) \xE2\x80\x94 Map All"},
      {1, 0, 1, 0, 0, 7, 1, nullptr, nullptr},
  };
  for (const Case &k : cases) {
    c->capturing = k.capturing;
    c->capture_from_pad = k.from_pad;
    c->capture_shortcut = k.shortcut;
    c->capture_wait_release = k.wait;
    c->guided_pass = k.guided;
    c->capture_row = k.row;
    c->capture_slot = k.slot;
    char text[256];
    EXPECT_EQ(launcher_psx_pad_prompt(c.get(), text, sizeof text), k.pad != nullptr);
    if (k.pad) {
      EXPECT_STREQ(text, k.pad);
    }
    EXPECT_EQ(launcher_psx_key_prompt(c.get(), text, sizeof text), k.key != nullptr);
    if (k.key) {
      EXPECT_STREQ(text, k.key);
    }
  }
}

// ---- PlayStation keyboard form ----

TEST_F(BindsCard, PsxKeyboardRepeatsClicksAndRightClicks) {
  psx();
  bind_set_key(&c, 1, 6, 0, 44);  // Cross and Circle both on Space
  bind_set_key(&c, 1, 7, 0, 44);
  std::string t = shown_text(gui, body);
  EXPECT_TRUE(has(t, "KEYBOARD BINDINGS - PLAYER 1")) << t;
  EXPECT_TRUE(has(t, "yellow = bound more than once")) << t;
  EXPECT_FALSE(has(t, "GAMEPAD BINDINGS")) << t;
  // Cross sits in row 0, column 1 of the layout; Circle in row 2, column 1.
  ImVec2 cross{}, circle{};
  ASSERT_TRUE(find_psx("psx_key_binds", 0, 1, psx_key_id(6, 0), &cross));
  ASSERT_TRUE(find_psx("psx_key_binds", 2, 1, psx_key_id(7, 0), &circle));
  ImGuiTable *table = table_named("psx_key_binds");
  ASSERT_NE(table, nullptr);
  EXPECT_TRUE(coloured_in(cell_rect(table, 0, 8, 1), style->fail));
  EXPECT_TRUE(coloured_in(cell_rect(table, 2, 8, 1), style->fail));
  EXPECT_FALSE(coloured_in(cell_rect(table, 0, 8, 2), style->fail)) << "L1's key is its own";
  // Each hover names the other action.
  gui.mouse(cross.x, cross.y);
  gui.frame(body);
  t = shown_text(gui, body);
  EXPECT_TRUE(has(t, "Primary bind: Space")) << t;
  EXPECT_TRUE(has(t, "Also bound to: Circle")) << t;
  gui.mouse(circle.x, circle.y);
  gui.frame(body);
  t = shown_text(gui, body);
  EXPECT_TRUE(has(t, "Also bound to: Cross")) << t;

  // A right-click clears Circle's key in the store; Cross is no longer repeated.
  click_at(gui, circle, 1, body);
  EXPECT_EQ(bind_psx_keybind_get("keybinds.ini", 0, 7, 0), 0);
  EXPECT_STREQ(c.binding_key_text[0][7], "(unbound)");
  EXPECT_FALSE(c.capturing);
  gui.frame(body);
  EXPECT_FALSE(coloured_in(cell_rect(table_named("psx_key_binds"), 0, 8, 1), style->fail));

  // A click on Up's alternate starts its capture and leaves any guided pass.
  c.guided_pass = 1;
  c.capture_wait_release = 1;
  ImVec2 up2{};
  ASSERT_TRUE(find_psx("psx_key_binds", 0, 0, psx_key_id(0, 1), &up2));
  click_at(gui, up2, 0, body);
  EXPECT_TRUE(c.capturing);
  EXPECT_EQ(c.capture_row, 0);
  EXPECT_EQ(c.capture_slot, 1);
  EXPECT_FALSE(c.capture_from_pad);
  EXPECT_FALSE(c.guided_pass);
  EXPECT_FALSE(c.capture_wait_release);
  t = shown_text(gui, body);
  EXPECT_TRUE(has(t, "[ press... ]")) << t;
  EXPECT_TRUE(has(t, "Map an alternate key / mouse button to Up (Esc cancels, Backspace unbinds)")) << t;
  // While capturing, a right-click clears nothing.
  click_at(gui, cross, 1, body);
  EXPECT_EQ(bind_psx_keybind_get("keybinds.ini", 0, 6, 0), 44);
}

TEST_F(BindsCard, PsxKeyboardButtonsMapResetAndSave) {
  psx();
  bind_set_key(&c, 1, 0, 0, 44);
  ImVec2 at{};
  ASSERT_TRUE(find_below("psx_key_binds", button_id("Map All Bindings"), &at));
  click_at(gui, at, 0, body);
  EXPECT_TRUE(c.guided_pass);
  EXPECT_TRUE(c.capturing);
  EXPECT_EQ(c.capture_row, 0);
  EXPECT_TRUE(has(shown_text(gui, body), "Map a key to Up (Esc cancels, Backspace unbinds) \xE2\x80\x94 Map All"));
  c.capturing = 0;
  c.guided_pass = 0;

  ASSERT_TRUE(find_below("psx_key_binds", button_id("Reset to Defaults"), &at));
  click_at(gui, at, 0, body);
  EXPECT_STREQ(c.binding_key_text[0][0], "Up");

  bind_set_key(&c, 1, 2, 1, 4);
  EXPECT_FALSE(has(shown_text(gui, body), "Input Profile Saved!"));
  ASSERT_TRUE(find_below("psx_key_binds", button_id("Save Profile"), &at));
  click_at(gui, at, 0, body);
  EXPECT_GT(g_launcher_psx_keys_saved.until, ImGui::GetTime());
  EXPECT_EQ(g_launcher_psx_pad_saved.until, 0);
  EXPECT_TRUE(has(shown_text(gui, body), "Input Profile Saved!"));
  bind_psx_keybinds_reset_for_tests();  // read back from the file written
  EXPECT_EQ(bind_psx_keybind_get("keybinds.ini", 0, 2, 1), 4);
}

// A keybinds.ini of another layout is never rewritten: "Save Profile" and a right-click clear
// show the failure where "Input Profile Saved!" would be, and the file stays byte for byte.
TEST_F(BindsCard, PsxKeyboardSaveThatIsRefusedSaysSo) {
  const std::string foreign = "[player1]\nup = Up\ndown = Down\n";
  ASSERT_TRUE(test_write_file("keybinds.ini", foreign.data(), foreign.size()));
  psx();
  ImVec2 at{};
  ASSERT_TRUE(find_below("psx_key_binds", button_id("Save Profile"), &at));
  click_at(gui, at, 0, body);
  std::string t = shown_text(gui, body);
  EXPECT_FALSE(has(t, kLauncherProfileSavedText)) << t;
  EXPECT_TRUE(has(t, kLauncherProfileNotSavedText)) << t;
  ImGuiTable *table = table_named("psx_key_binds");
  ASSERT_NE(table, nullptr);
  EXPECT_TRUE(coloured_in(below(table), style->fail));

  g_launcher_psx_keys_saved = LauncherSavedNote{};
  ImVec2 up{};
  ASSERT_TRUE(find_psx("psx_key_binds", 0, 0, psx_key_id(0, 0), &up));
  click_at(gui, up, 1, body);  // right-click clears Up's key
  EXPECT_TRUE(has(shown_text(gui, body), kLauncherProfileNotSavedText));
  const std::vector<u8> bytes = test_read_file("keybinds.ini");
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), foreign);
}

// ---- PlayStation gamepad form ----

TEST_F(BindsCard, PsxGamepadCaptureWaitsForAHeldPad) {
  VirtualPad pad;
  psx();
  launcher_set_input_device(&c, 0, 2, int(pad.id), "Pad", "030000005e040000");
  bind_refresh_all_ports(&c);
  std::string t = shown_text(gui, body);
  EXPECT_TRUE(has(t, "GAMEPAD BINDINGS - PLAYER 1")) << t;
  EXPECT_FALSE(has(t, "KEYBOARD BINDINGS")) << t;
  auto pad_id = [&](int action) { return in_scope(in_scope(card_window()->GetID("psx_pad_binds"), action), "###pad"); };
  ImVec2 square{};
  ASSERT_TRUE(find_psx("psx_pad_binds", 1, 1, pad_id(5), &square));  // Square: row 1, column 1

  pad.hold(true);
  click_at(gui, square, 0, body);
  EXPECT_TRUE(c.capturing);
  EXPECT_TRUE(c.capture_from_pad);
  EXPECT_EQ(c.capture_row, 5);
  EXPECT_TRUE(c.capture_wait_release) << "the pad is held";
  t = shown_text(gui, body);
  EXPECT_TRUE(has(t, "[ release button... ]")) << t;
  EXPECT_TRUE(has(t, "Release Button (Esc cancels, Backspace unbinds)")) << t;

  // Released, the same click starts a plain capture.
  pad.hold(false);
  c.capturing = 0;
  click_at(gui, square, 0, body);
  EXPECT_TRUE(c.capturing);
  EXPECT_FALSE(c.capture_wait_release);
  t = shown_text(gui, body);
  EXPECT_TRUE(has(t, "[ press a button... ]")) << t;
  EXPECT_TRUE(has(t, "Map an input to Square (Esc cancels, Backspace unbinds)")) << t;

  // "Map All Bindings" applies the same check; "Save Profile" starts the pad form's deadline.
  c.capturing = 0;
  pad.hold(true);
  ImVec2 at{};
  ASSERT_TRUE(find_below("psx_pad_binds", button_id("Map All Bindings"), &at));
  click_at(gui, at, 0, body);
  EXPECT_TRUE(c.guided_pass);
  EXPECT_TRUE(c.capture_wait_release);
  EXPECT_TRUE(has(shown_text(gui, body), "Release Button (Esc cancels, Backspace unbinds) \xE2\x80\x94 Map All"));
  pad.hold(false);
  c.capturing = 0;
  ASSERT_TRUE(find_below("psx_pad_binds", button_id("Save Profile"), &at));
  click_at(gui, at, 0, body);
  EXPECT_GT(g_launcher_psx_pad_saved.until, ImGui::GetTime());
  EXPECT_EQ(g_launcher_psx_keys_saved.until, 0);
  EXPECT_TRUE(has(shown_text(gui, body), "Input Profile Saved!"));
  EXPECT_NE(test_read_file("input.ini").size(), 0u) << "the profile went to input.ini";
}

// ---- Generic form ----

namespace {
const char *const kTwelve[13] = {"A", "B", "X", "Y", "L", "R", "Start", "Select", "Up", "Down", "Left", "Right",
                                 "Mode"};
const i32 kGrid[12] = {8, 9, 10, 11, 0, 1, 2, 3, 4, 5, 6, 7};  // by column: the d-pad, the face, the rest

// Where each cell's caption first shows in the logged text.
std::vector<size_t> caption_places(const std::string &t, const LauncherBindsOrder &order) {
  std::vector<size_t> at;
  for (int k = 0; k < order.count; ++k) {
    char caption[16];
    snprintf(caption, sizeof caption, "key%02d", order.action[k]);
    at.push_back(t.find(caption));
  }
  return at;
}
}  // namespace

// Players 1 and 2 of a console without files of its own show the host's keyboard table, so the
// generic form's tests draw player 3, whose captions are the test's.
struct GenericCard : BindsCard {
  void SetUp() override {
    BindsCard::SetUp();
    player = 2;
    console.key = "test";
    console.action_names = kTwelve;
    console.action_count = 13;
    console.button_count = 12;
  }
  void grid() {
    console.binding_grid = kGrid;
    console.binding_grid_columns = 4;
    console.binding_grid_rows = 3;
  }
  ImRect top_of_card() {
    const ImVec2 at = card_window()->Pos;
    return ImRect(at.x, at.y, at.x + 1260, at.y + 220);
  }
};

TEST_F(GenericCard, GridOrComputedColumns) {
  grid();
  for (int a = 0; a < 13; ++a) snprintf(c.binding_key_text[2][a], kLauncherCaption, "key%02d", a);
  std::string t = shown_text(gui, body);
  EXPECT_TRUE(has(t, "KEYBOARD BINDINGS - PLAYER 3")) << t;
  ImGuiTable *table = table_named("binds");
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->ColumnsCount, 4);
  LauncherBindsOrder order;
  launcher_binds_order(&console, 12, &order);
  ASSERT_EQ(order.columns, 4);
  std::vector<size_t> at = caption_places(t, order);
  for (int k = 1; k < 12; ++k) EXPECT_LT(at[k - 1], at[k]) << "cell " << k << "\n" << t;
  EXPECT_FALSE(has(t, "key12")) << t;

  // 13 rows do not fit the grid: columns from the width, cells in action order.
  console.button_count = 13;
  auto narrow = in_card(800, [this] { launcher_controller_binds_card_draw(&c, nullptr, player); }, 520);
  t = shown_text(gui, narrow);
  table = table_named("binds");
  ASSERT_NE(table, nullptr);
  float widest = 0;
  for (const char *name : kTwelve) widest = std::max(widest, ImGui::CalcTextSize(name).x);
  const float room = 800 - 2 * ImGui::GetStyle().WindowPadding.x;
  const int columns = launcher_binds_computed_columns(room, std::max(70.0f, widest + 20), 160, 1);
  EXPECT_EQ(columns, 3);
  EXPECT_EQ(table->ColumnsCount, columns);
  launcher_binds_order(&console, 13, &order);
  at = caption_places(t, order);
  for (int k = 1; k < 13; ++k) EXPECT_LT(at[k - 1], at[k]) << "cell " << k << "\n" << t;

  // Two binding columns, gamepad bindings: the input title and a second button per row.
  console.binding_columns = 2;
  console.gamepad_bindings = 1;
  snprintf(c.binding_key2_text[2][3], kLauncherCaption, "alt03");
  t = shown_text(gui, body);
  EXPECT_TRUE(has(t, "INPUT BINDINGS - PLAYER 3")) << t;
  EXPECT_TRUE(has(t, "alt03")) << t;
  const ImGuiID second = in_scope(in_scope(card_window()->GetID("binds"), 3), "###key1");
  ImVec2 at_button{};
  ASSERT_TRUE(hover_find(gui, body, top_of_card(), second, &at_button));
  click_at(gui, at_button, 0, body);
  EXPECT_TRUE(c.capturing);
  EXPECT_EQ(c.capture_row, 3);
  EXPECT_EQ(c.capture_slot, 1);
  t = shown_text(gui, body);
  EXPECT_TRUE(has(t, "[ press a key... ]")) << t;
  EXPECT_TRUE(has(t, "Listening... (Esc cancels, Backspace unbinds)")) << t;

  // Without a console description the rows are the default twelve, named "?".
  c.capturing = 0;
  c.console = nullptr;
  t = shown_text(gui, body);
  EXPECT_TRUE(has(t, "KEYBOARD BINDINGS - PLAYER 3")) << t;
  ASSERT_NE(table_named("binds"), nullptr);
  EXPECT_TRUE(has(t, "? [")) << t;

  // The front end can hide the whole card; no context draws nothing.
  c.hide_bindings_card = 1;
  t = shown_text(gui, body);
  EXPECT_FALSE(has(t, "BINDINGS")) << t;
  t = shown_text(gui, [] { launcher_controller_binds_card_draw(nullptr, nullptr, 0); });
  EXPECT_FALSE(has(t, "BINDINGS")) << t;
}

TEST_F(GenericCard, SingleCodeRowsAndReset) {
  console.action_count = 12;
  c.bindings_in_settings = 1;
  c.settings.binds_primary[2][0] = SDL_SCANCODE_Z;
  c.default_binds_known = 1;
  c.default_binds_primary[2][1] = SDL_SCANCODE_Q;
  std::string t = shown_text(gui, body);
  EXPECT_TRUE(has(t, "INPUT BINDINGS - PLAYER 3")) << t;
  EXPECT_TRUE(has(t, "Z")) << t;
  EXPECT_FALSE(has(t, "Q")) << t;
  ImVec2 at{};
  ASSERT_TRUE(find_below("binds", button_id("Reset to Defaults"), &at));
  click_at(gui, at, 0, body);
  EXPECT_EQ(c.settings.binds_primary[2][1], SDL_SCANCODE_Q);
  EXPECT_EQ(c.settings.binds_primary[2][0], 0) << "the defaults replace the whole table";
  EXPECT_TRUE(has(shown_text(gui, body), "Q"));

  // On a pad the rows show the stored pad codes and start pad captures.
  c.settings.input_source[2] = 2;
  c.settings.binds_secondary[2][2] = 1003;
  char chord[96];
  launcher_gamepad_binding_name(1003, chord, sizeof chord);
  t = shown_text(gui, body);
  EXPECT_TRUE(has(t, chord)) << t;
  const ImGuiID row2 = in_scope(in_scope(in_scope(card_window()->GetID("binds"), 2), "pad"), "###bind");
  ASSERT_TRUE(hover_find(gui, body, top_of_card(), row2, &at));
  click_at(gui, at, 0, body);
  EXPECT_TRUE(c.capturing);
  EXPECT_TRUE(c.capture_from_pad);
  EXPECT_EQ(c.capture_row, 2);
  EXPECT_TRUE(has(shown_text(gui, body), "[ press a button... ]"));
}

TEST_F(GenericCard, AutoMapWalksTheGridOneRowAFrame) {
  console.action_count = 12;
  grid();
  ImVec2 start{};
  ASSERT_TRUE(find_below("binds", button_id("Auto Map All"), &start));
  click_at(gui, start, 0, body);
  EXPECT_EQ(g_launcher_auto_map.player, 2);
  LauncherBindsOrder order;
  launcher_binds_order(&console, 12, &order);
  std::vector<int> captured;
  for (int guard = 0; guard < 40 && g_launcher_auto_map.next >= 0; ++guard) {
    if (c.capturing) {
      captured.push_back(c.capture_row);
      EXPECT_FALSE(c.capture_from_pad);
      const int next = g_launcher_auto_map.next;
      gui.frame(body);
      EXPECT_EQ(g_launcher_auto_map.next, next) << "no advance while a capture runs";
      char want[96];
      snprintf(want, sizeof want, "Auto Map %d/12 - press %s", next, kTwelve[c.capture_row]);
      const std::string t = shown_text(gui, body);
      EXPECT_TRUE(has(t, want)) << t;
      EXPECT_FALSE(has(t, "on the controller")) << t;
      c.capturing = 0;  // the front end took a key
    }
    gui.frame(body);
  }
  ASSERT_EQ(captured.size(), 12u);
  for (int k = 0; k < 12; ++k) EXPECT_EQ(captured[k], order.action[k]) << k;
  EXPECT_EQ(g_launcher_auto_map.next, -1);
  EXPECT_EQ(g_launcher_auto_map.player, -1);
  EXPECT_FALSE(c.capturing) << "ended after the 12th capture";
  EXPECT_TRUE(has(shown_text(gui, body), "Auto Map All"));

  // Escape stops it at once.
  click_at(gui, start, 0, body);
  gui.frame(body);
  ASSERT_TRUE(c.capturing);
  EXPECT_EQ(g_launcher_auto_map.next, 1);
  c.capturing = 0;
  gui.harness.key(ImGuiKey_Escape, true);
  gui.frame(body);
  EXPECT_EQ(g_launcher_auto_map.next, -1);
  EXPECT_FALSE(c.capturing) << "no further row started";
  gui.harness.key(ImGuiKey_Escape, false);
  gui.frame(body);

  // "Cancel Auto Map" does the same; another player's auto map leaves this card idle.
  click_at(gui, start, 0, body);
  ImVec2 cancel{};
  ASSERT_TRUE(find_below("binds", button_id("Cancel Auto Map"), &cancel));
  click_at(gui, cancel, 0, body);
  EXPECT_EQ(g_launcher_auto_map.player, -1);
  g_launcher_auto_map = LauncherAutoMap{3, 1};
  c.capturing = 0;
  gui.frame(body);
  EXPECT_FALSE(c.capturing);
  EXPECT_EQ(g_launcher_auto_map.next, 3);
}

TEST_F(GenericCard, PadAutoMapWaitsWhileThePadIsHeld) {
  VirtualPad pad;
  console.action_count = 12;
  console.gamepad_bindings = 1;
  launcher_set_input_device(&c, 2, 2, int(pad.id), "Pad", "030000005e040000");
  pad.hold(true);
  g_launcher_auto_map = LauncherAutoMap{0, 2};
  for (int i = 0; i < 3; ++i) gui.frame(body);
  EXPECT_FALSE(c.capturing);
  EXPECT_EQ(g_launcher_auto_map.next, 0);
  std::string t = shown_text(gui, body);
  EXPECT_TRUE(has(t, "Auto Map - release the controller to continue")) << t;
  pad.hold(false);
  gui.frame(body);
  EXPECT_TRUE(c.capturing);
  EXPECT_TRUE(c.capture_from_pad);
  EXPECT_EQ(c.capture_row, 0);
  t = shown_text(gui, body);
  EXPECT_TRUE(has(t, "Auto Map 1/12 - press A on the controller")) << t;
  EXPECT_TRUE(has(t, "[ press a button... ]")) << t;
}
