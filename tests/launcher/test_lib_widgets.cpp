// The page library's drawing helpers under a headless ImGui (layout rules, combos, help texts,
// ellipsis), the cover listing and shader scan on scratch trees, gamepad names and slots
// (SDL's virtual joysticks under the dummy video driver), and the mod predicates.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "launcher/lib_helpers.h"
#include "launcher/lib_options.h"
#include "launcher/lib_paths.h"
#include "launcher/lib_widgets.h"
#include "mods/mod_provider.h"
#include "support/imgui/imgui_harness.h"
#include "support/test_files.h"
#include "support/test_sdl.h"

namespace fs = std::filesystem;

namespace {

// Three bytes in UTF-8; the ellipsis test steps over them with out + 3 to reach the tail.
const char kEll[] = "\xE2\x80\xA6";

// Makes the parent folders too, so a test can name a deep path directly. The content is just
// filler: the cover listing and the shader scan accept these files by name, place and size.
void touch(const std::string &path, size_t bytes = 4) {
  fs::create_directories(fs::path(path).parent_path());
  std::string data(bytes, 'x');
  ASSERT_TRUE(test_write_file(path, data.data(), data.size())) << path;
}

std::string name_of(const std::string &path) { return fs::path(path).filename().string(); }

// Opens the combo drawn at `combo` and clicks row `row` of its `rows` entries.
template <class Draw>
void pick_from_combo(ImguiHarness &h, const ImRect &combo, int row, int rows, Draw &&draw) {
  // The first click opens the popup, the second picks the row. Callers must have drawn at least
  // one frame before, since `combo` is the rectangle their draw function recorded.
  h.click(combo.GetCenter().x, combo.GetCenter().y, draw);
  h.frames(2, draw);  // the popup sizes itself on its first frames
  // ImGui names combo popups "##Combo_" plus a number for the nesting level, so the fixed part is
  // what to look for.
  ImGuiWindow *popup = ImguiHarness::find_window("##Combo");
  ASSERT_NE(popup, nullptr);
  // ImGui keeps window objects after they close, so a popup left from an earlier pick could be
  // found here. Active tells whether it was drawn in the latest frame.
  ASSERT_TRUE(popup->Active);
  // Derives the row height from the laid-out content instead of from the style. With 3 rows in 60
  // pixels the pitch is 20, and row 2 is clicked 50 pixels below the top, in its middle.
  const float top = popup->DC.CursorStartPos.y, pitch = (popup->DC.CursorMaxPos.y - top) / float(rows);
  h.click(popup->DC.CursorStartPos.x + 10.0f, top + pitch * (float(row) + 0.5f), draw);
}

// ---- Text helpers that need a font ----

TEST(LibWidgetsText, EllipsizeKeepsTheLongestTailThatFits) {
  // Measuring text needs a current font, which ImGui has inside a frame, so all the checks run in
  // the draw callback.
  ImguiHarness h;
  h.frames(1, [] {
    char out[64];
    launcher_ellipsize("short", 1000.0f, out, sizeof out);
    EXPECT_STREQ(out, "short");
    const std::string text = "abcdefghijklmnop";
    for (size_t keep : {1u, 3u, 7u}) {
      // For keep = 3 this is the ellipsis followed by "nop".
      const std::string want = std::string(kEll) + text.substr(text.size() - keep);
      // A box exactly as wide as the wanted form, and one a hair narrower.
      const float w = ImGui::CalcTextSize(want.c_str()).x;
      // A width that fits exactly must be accepted, not just a larger one.
      launcher_ellipsize(text.c_str(), w, out, sizeof out);
      EXPECT_EQ(std::string(out), want) << keep;
      // Half a pixel less costs one character: keep = 3 now gives the ellipsis and "op", and keep
      // = 1 leaves the ellipsis alone, because substr at the very end of the text is empty.
      launcher_ellipsize(text.c_str(), w - 0.5f, out, sizeof out);
      EXPECT_EQ(std::string(out), std::string(kEll) + text.substr(text.size() - keep + 1)) << keep;
    }
    // The ellipsis is the least a non-empty text shrinks to, even with no width at all; a null
    // text gives an empty string.
    launcher_ellipsize(text.c_str(), 0.0f, out, sizeof out);
    EXPECT_STREQ(out, kEll);
    launcher_ellipsize(nullptr, 10.0f, out, sizeof out);
    EXPECT_STREQ(out, "");
    // A tail never starts inside a multi-byte character.
    const char *accents = "\xC3\xB1\xC3\xB1\xC3\xB1\xC3\xB1\xC3\xB1\xC3\xB1";
    // One pixel under the full width forces a cut. Each character here takes two bytes, so a tail
    // of even length that begins with the lead byte 0xC3 was cut between characters.
    launcher_ellipsize(accents, ImGui::CalcTextSize(accents).x - 1.0f, out, sizeof out);
    ASSERT_EQ(strncmp(out, kEll, 3), 0);
    EXPECT_EQ(strlen(out + 3) % 2, 0u) << out;
    EXPECT_EQ(static_cast<unsigned char>(out[3]), 0xC3u);
    // Cut to the buffer.
    char tiny[4];
    // The width is ample, so no ellipsis appears; the buffer alone limits the text, and it keeps
    // the start rather than the tail.
    launcher_ellipsize("abcdef", 1000.0f, tiny, sizeof tiny);
    EXPECT_STREQ(tiny, "abc");
  });
}

TEST(LibWidgetsText, HelpTextsByExactLabel) {
  EXPECT_STREQ(launcher_setting_help("Volume"), "Adjust output volume without changing game speed.");
  EXPECT_STREQ(launcher_setting_help("Language"),
               "Select the launcher interface language. The game's own language may be selected separately.");
  EXPECT_EQ(launcher_setting_help("volume"), nullptr);
  // Absent from the table because the run-ahead row brings its own help text, which a combo test
  // below hovers for.
  EXPECT_EQ(launcher_setting_help("Run-ahead"), nullptr);
  EXPECT_EQ(launcher_setting_help(nullptr), nullptr);
  EXPECT_STREQ(launcher_str_or_empty(nullptr), "");
}

TEST(LibWidgetsLayout, SettingLabelPutsTheItemAgainstTheRightEdge) {
  ImguiHarness h(800, 600);
  ImRect narrow, wide;
  float right = 0.0f, label_end = 0.0f;
  const auto draw = [&] {
    // Taken before the label is drawn, while the cursor still stands at the left of the line;
    // afterwards the remaining width would be counted from another place.
    right = ImGui::GetCursorScreenPos().x + ImGui::GetContentRegionAvail().x;
    // The label has to be told the width of the item that follows, since it places the cursor for
    // it. A button of another width would miss the right edge.
    launcher_setting_label("Volume", nullptr, 200.0f);
    ImGui::Button("##a", ImVec2(200.0f, 0.0f));
    narrow = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    launcher_setting_label("Volume", nullptr, 5000.0f);
    label_end = ImGui::GetItemRectMax().x;  // SameLine keeps the label as the last item
    ImGui::Button("##b", ImVec2(5000.0f, 0.0f));
    wide = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
  };
  h.frames(2, draw);
  EXPECT_FLOAT_EQ(narrow.Max.x, right);
  // No room: the item follows after the item gap.
  EXPECT_NEAR(wide.Min.x - label_end, launcher_style()->item_gap, 1.0f);
}

TEST(LibWidgetsLayout, SettingLabelShowsItsHelpOnHover) {
  ImguiHarness h(800, 600);
  ImRect label;
  const auto draw = [&] {
    launcher_setting_label("VSync", nullptr, 100.0f);
    label = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    // The label leaves its line open for an item. None follows here, so the line is ended by hand.
    ImGui::NewLine();
  };
  h.frames(1, draw);
  // The tooltip window is not created until something is hovered, so before the mouse moves there
  // must be none at all.
  EXPECT_EQ(ImguiHarness::find_window("##Tooltip"), nullptr);
  h.mouse_move(label.GetCenter().x, label.GetCenter().y);
  h.frames(3, draw);
  ImGuiWindow *tip = ImguiHarness::find_window("##Tooltip");
  ASSERT_NE(tip, nullptr);
  EXPECT_TRUE(tip->Active);
}

TEST(LibWidgetsLayout, ComboWidthRule) {
  ImguiHarness h(800, 600);
  h.frames(1, [] {
    const float pad = ImGui::GetStyle().FramePadding.x, arrow = ImGui::GetFrameHeight();
    // The width is twice the padding plus the widest caption plus the arrow, but at least 150,
    // which is what a caption 10 wide falls back to.
    EXPECT_FLOAT_EQ(launcher_combo_width("Fullscreen", nullptr, 10.0f, true), 150.0f);
    // With a padding of 4 and a frame height of 19, for example, this is 8 + 300 + 19 = 327;
    // without the arrow, as in the next check, 308.
    EXPECT_FLOAT_EQ(launcher_combo_width("Fullscreen", nullptr, 300.0f, true), 2 * pad + 300.0f + arrow);
    EXPECT_FLOAT_EQ(launcher_combo_width("Fullscreen", nullptr, 300.0f, false), 2 * pad + 300.0f);
    // Wider than the room beside the label: the room, never below 150.
    const float room =
        ImGui::GetContentRegionAvail().x - ImGui::CalcTextSize("Fullscreen").x - launcher_style()->item_gap;
    EXPECT_FLOAT_EQ(launcher_combo_width("Fullscreen", nullptr, 5000.0f, true), room);
    const std::string long_label(400, 'W');
    // 400 wide letters use up more than the line, so the room beside the label is negative. The
    // minimum of 150 must win over that limit.
    EXPECT_FLOAT_EQ(launcher_combo_width(long_label.c_str(), nullptr, 5000.0f, true), 150.0f);
    // The helper raises this running maximum and never lowers it, so it has to start at zero. The
    // longest caption stands in the middle to show that a shorter one after it changes nothing.
    float widest = 0.0f;
    launcher_measure_label("Off", &widest);
    launcher_measure_label("Borderless", &widest);
    launcher_measure_label("On", &widest);
    EXPECT_FLOAT_EQ(widest, ImGui::CalcTextSize("Borderless").x);
    EXPECT_FLOAT_EQ(launcher_vsync_combo_width(nullptr),
                    launcher_combo_width("VSync", nullptr, ImGui::CalcTextSize("Adaptive").x, true));
  });
}

TEST(LibWidgetsCombo, NoMatchingValueShowsNothingAndKeepsTheValueUntilPicked) {
  ImguiHarness h(800, 600);
  static const LauncherComboItem kItems[] = {{1, "One"}, {2, "Twelve"}};
  static const LauncherComboItem kWithBlank[] = {{1, "One"}, {2, "Twelve"}, {9, ""}};
  // The combo's vertices when it shows nothing, an empty caption, and "One".
  const auto vertices = [&](const LauncherComboItem *items, int count, int current) {
    // Counts the vertices one combo row adds to the window's draw list. The label and frame are in
    // each count alike, so a difference between two counts comes from the caption, whose letters
    // add vertices of their own.
    int n = 0;
    h.frames(1, [&] {
      ImDrawList *dl = ImGui::GetWindowDrawList();
      const int before = dl->VtxBuffer.Size;
      // With no click the row returns the value it was given, even when no entry has it.
      EXPECT_EQ(launcher_combo_row("Mode", nullptr, "##mode", items, count, current), current);
      n = dl->VtxBuffer.Size - before;
    });
    return n;
  };
  const int unmatched = vertices(kItems, 2, 9);
  EXPECT_EQ(unmatched, vertices(kWithBlank, 3, 9));
  EXPECT_LT(unmatched, vertices(kItems, 2, 1));

  int value = 9;
  ImRect combo;
  const auto draw = [&] {
    value = launcher_combo_row("Mode", nullptr, "##mode", kItems, 2, value);
    combo = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
  };
  h.frames(2, draw);
  EXPECT_EQ(value, 9);
  // Row 1 is the second entry, whose value is 2, so the result is the entry's value and not its
  // index.
  pick_from_combo(h, combo, 1, 2, draw);
  EXPECT_EQ(value, 2);
}

TEST(LibWidgetsCombo, FixedRowsChangeTheirSettingsAndRunAheadExplainsItself) {
  ImguiHarness h(800, 600);
  LauncherContext ctx{};
  ctx.has_run_ahead = 1;
  ctx.settings.tpak_mode[0] = -1;
  ctx.player_count = 1;
  ctx.max_player_slots = 1;
  ImRect fullscreen, run_ahead, pak;
  float row_left = 0.0f;
  // Each row's combo is the last item it draws, so its rectangle can be read right after the call.
  // The clicks below depend on that.
  const auto draw = [&] {
    launcher_fullscreen_row(&ctx, nullptr);
    fullscreen = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    // The left edge of the run-ahead row, where its label begins. The item rectangle after the row
    // covers just the combo, so the label has to be found from here.
    row_left = ImGui::GetCursorScreenPos().x;
    launcher_run_ahead_row(&ctx, nullptr);
    run_ahead = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    launcher_pak_kind_combo(&ctx, 0, 200.0f);
    pak = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
  };
  h.frames(2, draw);
  // The third of three entries stores 2: for this setting, value and row number agree.
  pick_from_combo(h, fullscreen, 2, 3, draw);
  EXPECT_EQ(ctx.settings.fullscreen, 2);
  // Draws with the popup closed again, so the rectangles are up to date before the next combo is
  // clicked.
  h.frames(2, draw);
  pick_from_combo(h, run_ahead, 1, 5, draw);
  EXPECT_EQ(ctx.settings.run_ahead, 1);
  h.frames(2, draw);
  const int kind = launcher_tpak_kind(&ctx, 0);
  // The kinds are 0 and 1 and match the rows, so 1 - kind is the entry not in use, whichever kind
  // the context starts with.
  pick_from_combo(h, pak, 1 - kind, 2, draw);  // the other kind toggles the pak
  EXPECT_NE(launcher_tpak_kind(&ctx, 0), kind);
  // The run-ahead label has its own help text (it is not in the label table).
  h.frames(2, draw);
  // No tooltip window and one that is no longer active both come out as false.
  EXPECT_EQ(ImguiHarness::find_window("##Tooltip") && ImguiHarness::find_window("##Tooltip")->Active, false);
  // Four pixels into the label, at the height of the combo on the same line.
  h.mouse_move(row_left + 4.0f, run_ahead.GetCenter().y);
  h.frames(3, draw);
  ImGuiWindow *tip = ImguiHarness::find_window("##Tooltip");
  ASSERT_NE(tip, nullptr);
  EXPECT_TRUE(tip->Active);
}

TEST(LibWidgetsCombo, PortTypeButtonsSetTheType) {
  ImguiHarness h(800, 600);
  LauncherContext ctx{};
  ctx.has_port_types = 1;
  ctx.port_type_per_device = 1;
  ctx.settings.input_source[0] = 2;
  ctx.settings.port_type[0] = 1;
  ImRect dpad;
  const auto draw = [&] {
    launcher_port_type_buttons(&ctx, nullptr, 0, 300.0f);
    dpad = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());  // the last button: "D-Pad"
  };
  h.frames(2, draw);
  h.click(dpad.GetCenter().x, dpad.GetCenter().y, draw);
  EXPECT_EQ(ctx.settings.port_type[0], 2);
  // The two buttons share the width less one gap: with a spacing of 8 each is (300 - 8) / 2 = 146
  // wide.
  EXPECT_NEAR(dpad.Max.x - dpad.Min.x, (300.0f - ImGui::GetStyle().ItemSpacing.x) / 2, 1.0f);
}

TEST(LibWidgetsPictures, CoverAndImageFitDrawTheTextureFitted) {
  ImguiHarness h(800, 600);
  // A 4:3 picture. The boxes below are limited once by width and once by height, so both sides of
  // the fit are exercised.
  const LauncherTexture tex{ImguiHarness::fake_texture_id(1), 400, 300};
  ImVec2 origin;
  h.frames(1, [&] {
    origin = ImGui::GetCursorScreenPos();
    // The width limits: 200 / 400 is 0.5, less than 200 / 300, so the picture is drawn 200 by 150.
    launcher_cover_draw(&tex, 200.0f, 200.0f);
  });
  std::vector<ImRect> rects = h.texture_rects(ImTextureID(tex.id));
  ASSERT_EQ(rects.size(), 1u);
  // The rounded picture's vertices reach half a pixel past its edges (anti-aliasing).
  EXPECT_NEAR(rects[0].GetWidth(), 200.0f, 1.01f);
  EXPECT_NEAR(rects[0].GetHeight(), 150.0f, 1.01f);
  EXPECT_NEAR(rects[0].Min.x, origin.x, 0.51f);
  // Now the height limits: 100 / 300 gives a third, so the picture is 133.33 by 100 and the spare
  // width is split evenly on both sides.
  h.frames(1, [&] { launcher_cover_draw(&tex, 400.0f, 100.0f); });
  rects = h.texture_rects(ImTextureID(tex.id));
  ASSERT_EQ(rects.size(), 1u);
  EXPECT_NEAR(rects[0].GetWidth(), 133.33f, 1.01f);
  EXPECT_NEAR(rects[0].Min.x - origin.x, (400.0f - 133.33f) / 2, 0.51f);  // centred
  // The scale is 28 / 400 = 0.07, which makes the height 21.
  h.frames(1, [&] { launcher_image_fit(&tex, 28.0f, 28.0f); });
  rects = h.texture_rects(ImTextureID(tex.id));
  ASSERT_EQ(rects.size(), 1u);
  EXPECT_NEAR(rects[0].GetWidth(), 28.0f, 0.5f);
  EXPECT_NEAR(rects[0].GetHeight(), 21.0f, 0.5f);
  // Without a picture: the placeholder, no image, and the box's space either way.
  const LauncherTexture none{};
  float moved = 0.0f;
  h.frames(1, [&] {
    const float y = ImGui::GetCursorPosY();
    launcher_cover_draw(&none, 120.0f, 160.0f);
    // The cursor moves by the box's full height plus the spacing after an item, so a page keeps
    // its layout whether or not a picture is there.
    moved = ImGui::GetCursorPosY() - y;
  });
  EXPECT_EQ(h.commands_with_texture(ImTextureID(tex.id)), 0);
  EXPECT_NEAR(moved, 160.0f + ImGui::GetStyle().ItemSpacing.y, 0.5f);
}

// ---- Covers ----

TEST(LibWidgetsCovers, FolderNames) {
  // The name is used as one folder level: separators, blanks, bytes outside ASCII and a leading
  // dot are refused, and the dot rule covers ".." as well. The length limit of 64 is checked below
  // from both sides.
  struct Case {
    const char *name;
    bool ok;
  } cases[] = {{"SLUS-01234", true},  {"abc_1.2", true}, {".hidden", false}, {"", false},
               {"with blank", false}, {"a/b", false},    {"..", false},      {"\xC3\xB1", false}};
  for (const Case &c : cases) EXPECT_EQ(launcher_cover_folder_name_ok(c.name), c.ok) << c.name;
  EXPECT_FALSE(launcher_cover_folder_name_ok(nullptr));
  EXPECT_TRUE(launcher_cover_folder_name_ok(std::string(64, 'a').c_str()));
  EXPECT_FALSE(launcher_cover_folder_name_ok(std::string(65, 'a').c_str()));
}

// 0 is front, 1 back, 2 disc and 3 anything else, null included. Case is ignored, and both kinds
// of slash end the folder part.
TEST(LibWidgetsCovers, Sides) {
  EXPECT_EQ(launcher_cover_side("x/Front_cover.PNG"), 0);
  EXPECT_EQ(launcher_cover_side("x/backfront.png"), 0);  // "front" wins
  EXPECT_EQ(launcher_cover_side("back_2.jpg"), 1);
  EXPECT_EQ(launcher_cover_side("c:\\art\\DISC.tga"), 2);
  EXPECT_EQ(launcher_cover_side("front.dir/art.png"), 3);  // the stem only
  EXPECT_EQ(launcher_cover_side(nullptr), 3);
}

TEST(LibWidgetsCovers, ListingTakesSmallPicturesInSideOrder) {
  TestDir dir;
  const std::string folder = dir.path + "/SLUS-1";
  for (const char *n : {"art.png", "disc.tga", "back_2.jpg", "Front.png", "COVER.JPEG", "notes.txt", "noext"})
    touch(folder + "/" + n);
  // A folder with a picture's name must neither be listed nor entered, so the front.png inside it
  // must not turn up either.
  fs::create_directories(folder + "/sub.png");
  touch(folder + "/sub.png/front.png");
  {
    // One byte over the limit (sparse where the file system allows).
    std::error_code ec;
    touch(folder + "/big_front.png", 1);
    // 32 MiB plus one byte. Its name would put it among the fronts, so its absence from the list
    // is due to the size alone.
    fs::resize_file(folder + "/big_front.png", 33554433, ec);
    ASSERT_FALSE(ec) << ec.message();
    touch(folder + "/limit_back.png", 1);
    // Exactly 32 MiB is still accepted.
    fs::resize_file(folder + "/limit_back.png", 33554432, ec);
    ASSERT_FALSE(ec);
  }
  std::error_code ec;
  // The error is ignored because some systems do not let a plain user create links. Where the link
  // is made, it must not be listed.
  fs::create_symlink(folder + "/art.png", folder + "/link_front.png", ec);
  const std::vector<std::string> files = launcher_list_cover_files(dir.path.c_str(), "SLUS-1");
  std::vector<std::string> names;
  for (const std::string &f : files) names.push_back(name_of(f));
  // Sorted by side first: front, back, disc, then the rest. Within a side the names follow byte
  // order, which puts COVER.JPEG before art.png because capitals come first.
  EXPECT_EQ(names, (std::vector<std::string>{"Front.png", "back_2.jpg", "limit_back.png", "disc.tga", "COVER.JPEG",
                                             "art.png"}));
  ASSERT_FALSE(files.empty());
  // Compares just the end of the path, so the test does not depend on how the scratch folder is
  // written.
  const std::string tail = "SLUS-1/Front.png";
  EXPECT_EQ(files[0].substr(files[0].size() - tail.size()), tail);
  // A name the folder rule refuses, or a missing folder, lists nothing.
  EXPECT_TRUE(launcher_list_cover_files(dir.path.c_str(), "../SLUS-1").empty());
  EXPECT_TRUE(launcher_list_cover_files(dir.path.c_str(), "missing").empty());
}

// ---- Gamepads ----

TEST(LibWidgetsPads, BindingNames) {
  // Codes from 1 are a button index plus one. From 100 they are axes, two codes each: 103 is axis
  // 1, and the odd code is the plus direction. From 1000 the rest is a bit mask of buttons held
  // together: 1003 leaves 3, bits 0 and 1, so "a + b". An empty mask counts as unbound, and an
  // index without a name gets "button" or "axis".
  struct Case {
    int code;
    const char *caption;
  } cases[] = {{0, "(unbound)"},
               {-5, "(unbound)"},
               {1, "a"},
               {2, "b"},
               {5, "select"},
               {8, "l3"},
               {9, "r3"},
               {10, "l1"},
               {11, "r1"},
               {99, "button"},
               {101, "leftx+"},
               {100, "leftx-"},
               {103, "lefty+"},
               {299, "axis+"},
               {1003, "a + b"},
               {1000, "(unbound)"},
               {1000 + 0x0C, "x + y"},
               {1000 + 0x30, "select + guide"}};
  for (const Case &c : cases) {
    char out[96];
    launcher_gamepad_binding_name(c.code, out, sizeof out);
    EXPECT_STREQ(out, c.caption) << c.code;
  }
  // Every button at once is cut to 95 characters.
  char big[200];
  // The buffer has room for 200, so the limit of 95 lies in the function itself.
  launcher_gamepad_binding_name(0x7FFFFFFF, big, sizeof big);
  EXPECT_EQ(strlen(big), 95u);
  char small[4];
  launcher_gamepad_binding_name(0, small, sizeof small);
  EXPECT_STREQ(small, "(un");
  // This one takes the plain button index, without the plus one of the binding codes.
  EXPECT_STREQ(launcher_pad_button_name(-1), "button");
}

// Attaches one virtual gamepad per test, so slots and the idle check run through real SDL calls
// with no hardware. The helpers change its state by button and axis number.
class LibWidgetsVirtualPad : public testing::Test {
 protected:
  void SetUp() override {
    // Has to be set before SDL_Init, which picks the video driver; the dummy one needs no display.
    SDL_SetHint(SDL_HINT_VIDEO_DRIVER, "dummy");
    ASSERT_TRUE(SDL_Init(SDL_INIT_GAMEPAD)) << SDL_GetError();
    SDL_VirtualJoystickDesc desc;
    // Clears the struct and fills in its version, so it must come before the fields are set; SDL
    // refuses a description without it.
    SDL_INIT_INTERFACE(&desc);
    desc.type = SDL_JOYSTICK_TYPE_GAMEPAD;
    desc.naxes = 6;
    desc.nbuttons = 15;
    desc.name = "widgets pad";
    id = SDL_AttachVirtualJoystick(&desc);
    ASSERT_NE(id, 0u) << SDL_GetError();
  }
  void TearDown() override {
    // The slots hold open gamepads, so they are closed while the device and SDL still exist;
    // detaching and quitting follow in that order.
    bind_gamepad_slots_close_all();
    SDL_DetachVirtualJoystick(id);
    test_sdl_quit();
  }
  void set_button(int b, bool down) {
    SDL_SetJoystickVirtualButton(SDL_GetJoystickFromID(id), b, down);
    // A virtual button or axis changes what SDL reports only at the next update, so without this
    // the idle check would still see the old state.
    SDL_UpdateGamepads();
  }
  void set_axis(int a, int v) {
    SDL_SetJoystickVirtualAxis(SDL_GetJoystickFromID(id), a, Sint16(v));
    SDL_UpdateGamepads();
  }
  // Zero is not a valid SDL id. It stays zero if SetUp stops early, and TearDown runs even then.
  SDL_JoystickID id = 0;
};

TEST_F(LibWidgetsVirtualPad, SlotsAndIdleCheck) {
  EXPECT_EQ(bind_find_gamepad_slot(int(id)), nullptr);
  EXPECT_TRUE(bind_gamepad_is_idle(int(id)));  // not open: idle
  LauncherGamepadSlot *slot = bind_gamepad_slot_open(int(id));
  ASSERT_NE(slot, nullptr) << SDL_GetError();
  EXPECT_EQ(bind_gamepad_slot_open(int(id)), slot);  // opened once
  EXPECT_EQ(bind_find_gamepad_slot(int(id)), slot);
  EXPECT_TRUE(bind_gamepad_is_idle(int(id)));
  set_button(0, true);
  EXPECT_FALSE(bind_gamepad_is_idle(int(id)));
  set_button(0, false);
  EXPECT_TRUE(bind_gamepad_is_idle(int(id)));
  // Together with the next loop this pins the limit: an axis at 7999 either way is idle, and at
  // 8000 it is not.
  for (int v : {7999, -7999}) {
    set_axis(1, v);
    EXPECT_TRUE(bind_gamepad_is_idle(int(id))) << v;
  }
  for (int v : {8000, -8000}) {
    set_axis(1, v);
    EXPECT_FALSE(bind_gamepad_is_idle(int(id))) << v;
  }
  // Centres the stick again after the last value of the loop.
  set_axis(1, 0);
  bind_gamepad_slot_close(int(id));
  EXPECT_EQ(bind_find_gamepad_slot(int(id)), nullptr);
}

// ---- Shader presets ----

TEST(LibWidgetsShaders, ScanLabelsAndSkipsHiddenParts) {
  TestDir dir;
  const std::string root = dir.path + "/shaders";
  touch(root + "/crt/crt-soft_v2.glslp");
  // The extension matches in capitals too.
  touch(root + "/sharp.GLSL");
  // A part that starts with an underscore or a dot hides what is below it. The three files here
  // have it in a top folder, in the file name itself and in a nested folder.
  touch(root + "/_lib/helper.glslp");
  touch(root + "/.hidden.glslp");
  touch(root + "/deep/.git/x.glsl");
  touch(root + "/notes.txt");
  touch(root + "/a-b/zz_top.glslp");
  launcher_scan_shader_presets_in(root.c_str());
  const std::vector<LauncherShaderPreset> &list = launcher_shader_presets();
  // The order is that of the labels. By path, a-b/zz_top.glslp would come first instead of last.
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].label, "Crt Soft V2");
  EXPECT_EQ(list[1].label, "Sharp");
  EXPECT_EQ(list[2].label, "Zz Top");
  const std::string crt = list[0].path;
  EXPECT_EQ(crt.substr(crt.size() - strlen("crt/crt-soft_v2.glslp")), "crt/crt-soft_v2.glslp");
  EXPECT_TRUE(fs::is_regular_file(launcher_path_from_utf8(crt.c_str())));
  // A missing folder empties the list.
  launcher_scan_shader_presets_in((dir.path + "/none").c_str());
  EXPECT_TRUE(launcher_shader_presets().empty());
  // A backslash separates parts as well, so "_b" is a part of its own here. In the next check the
  // underscore is inside a name and hides nothing.
  EXPECT_TRUE(launcher_path_hidden("a\\_b\\c.glsl"));
  EXPECT_FALSE(launcher_path_hidden("a_b/c.glsl"));
  EXPECT_EQ(launcher_shader_label("x/my_cool-shader.glslp"), "My Cool Shader");
}

TEST(LibWidgetsShaders, SamePath) {
  TestDir dir;
  touch(dir.file("a.glslp"));
  touch(dir.file("b.glslp"));
  const std::string a = dir.file("a.glslp");
  EXPECT_TRUE(launcher_same_path(a.c_str(), a.c_str()));
  // The same file spelled differently, which a plain comparison of the strings would miss.
  EXPECT_TRUE(launcher_same_path(a.c_str(), (dir.path + "/./a.glslp").c_str()));
  EXPECT_FALSE(launcher_same_path(a.c_str(), dir.file("b.glslp").c_str()));
  EXPECT_FALSE(launcher_same_path(a.c_str(), ""));
  EXPECT_FALSE(launcher_same_path(a.c_str(), nullptr));
  EXPECT_FALSE(launcher_same_path(a.c_str(), dir.file("missing.glslp").c_str()));
  // A relative stored path is also tried against the executable's folder.
  const std::string beside = launcher_resolve_asset_path("") + "/widgets_same_path_probe.glslp";
  touch(beside);
  // The scratch folder has no file of the probe's name, so the match can only come from the
  // executable's folder.
  CwdScope cwd(dir.path);
  EXPECT_TRUE(launcher_same_path(beside.c_str(), "widgets_same_path_probe.glslp"));
  // Outside the TestDir, so it has to be removed by hand.
  fs::remove(launcher_path_from_utf8(beside.c_str()));
}

// ---- Mods ----

TEST(LibWidgetsMods, OperationAllowedAndOrder) {
  // A null feature is refused, while a null provider is fine. With no slot set, a restricted
  // feature is refused until it is enabled.
  ModFeatureInfo f{};
  EXPECT_FALSE(launcher_mod_op_allowed(nullptr, nullptr));
  EXPECT_TRUE(launcher_mod_op_allowed(nullptr, &f));
  f.restricted = 1;
  EXPECT_FALSE(launcher_mod_op_allowed(nullptr, &f));
  f.enabled = 1;
  EXPECT_TRUE(launcher_mod_op_allowed(nullptr, &f));
  ModProviderOps ops{};
  EXPECT_TRUE(launcher_mod_op_allowed(&ops, &f));
  static int marker;
  // What counts is that the slot is set. Its presence makes the restriction hold for an enabled
  // feature too, and the last check shows that unrestricted ones are unaffected.
  ops.reserved28[2] = &marker;  // slot 30
  EXPECT_FALSE(launcher_mod_op_allowed(&ops, &f));
  f.restricted = 0;
  EXPECT_TRUE(launcher_mod_op_allowed(&ops, &f));

  ModFeatureInfo a{}, b{};
  // The names run against the groups, so "A" with "z" sorting first shows that the group decides
  // before the name.
  strcpy(a.group, "A");
  strcpy(b.group, "B");
  strcpy(a.name, "z");
  strcpy(b.name, "a");
  EXPECT_TRUE(launcher_mod_feature_order({0, &a}, {1, &b}));
  EXPECT_FALSE(launcher_mod_feature_order({1, &b}, {0, &a}));
  strcpy(b.group, "A");
  EXPECT_TRUE(launcher_mod_feature_order({1, &b}, {0, &a}));  // then the name
  // Group and name are now equal, which leaves the package id to decide; once that is equal too,
  // the id does.
  strcpy(b.name, "z");
  strcpy(a.package_id, "p1");
  strcpy(b.package_id, "p2");
  EXPECT_TRUE(launcher_mod_feature_order({0, &a}, {1, &b}));
  strcpy(b.package_id, "p1");
  // Compared as a signed char this byte would be negative and sort before "z".
  strcpy(a.id, "\xC3");  // byte order: above ASCII
  strcpy(b.id, "z");
  EXPECT_TRUE(launcher_mod_feature_order({1, &b}, {0, &a}));
  // An element must not come before itself; std::sort requires that of its comparison.
  EXPECT_FALSE(launcher_mod_feature_order({0, &a}, {0, &a}));

  // Only the exact lower-case words "directory" and "folder" count; an empty format, other
  // capitals and null do not.
  ModResourceInfo r{};
  EXPECT_FALSE(launcher_resource_is_folder(&r));
  strcpy(r.format, "directory");
  EXPECT_TRUE(launcher_resource_is_folder(&r));
  strcpy(r.format, "folder");
  EXPECT_TRUE(launcher_resource_is_folder(&r));
  strcpy(r.format, "Folder");
  EXPECT_FALSE(launcher_resource_is_folder(&r));
  EXPECT_FALSE(launcher_resource_is_folder(nullptr));
}

}  // namespace
