// The controller configuration page: one player's input source with its device profile buttons,
// rename dialogs and deadzone, then the pak, mouse, motion sensor, mod camera, bindings, Zapper
// and shortcut cards, each shown only where the context offers it.
#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <cstdio>
#include <cstring>

#include "launcher/lib_binds.h"
#include "launcher/lib_context.h"
#include "launcher/lib_controller_binds.h"
#include "launcher/lib_options.h"
#include "launcher/lib_page_bodies.h"
#include "launcher/lib_pages.h"
#include "launcher/lib_widgets.h"
#include "mods/mod_provider.h"

namespace {

ImVec4 col(const LauncherColor &c) { return ImVec4(c.r, c.g, c.b, c.a); }
ImU32 col32(const LauncherColor &c) { return ImGui::ColorConvertFloat4ToU32(col(c)); }

// The values index g_rename, so the order here and the order of that table must match;
// kRenameFamilies stays last because it is the table's size.
enum RenameFamily { kRenameSnes, kRenameN64, kRenamePsx, kRenameFamilies };

// The state of one rename popup, kept between frames. open_rename fills the buffer and sets the
// flag, rename_modal draws the popup, and InputText edits the buffer in place. The title doubles
// as the popup's ImGui id.
struct RenameDialog {
  const char *title;
  const char *prompt;
  const char *field;
  // Takes the port counted from 1, while the page counts players from 0; rename_modal adds the 1.
  bool (*rename)(LauncherContext *ctx, int port, const char *name);
  char buffer[64];
  bool open;  // asked to open next frame
};

RenameDialog g_rename[kRenameFamilies] = {
    {"Rename Controller", "Display name for this controller:", "##snes_rename_pad", bind_snes_rename_port_profile, {}, false},
    {"Rename Gamepad", "Display name for this gamepad:", "##n64_rename_pad", bind_n64_rename_port_profile, {}, false},
    {"Rename Gamepad", "Display name for this gamepad:", "##rename_pad", bind_psx_rename_port_profile, {}, false},
};

constexpr const char *kNameNotSavedText = "Name Not Saved - the file could not be written.";
constexpr const char *kProfileNotDeletedText = "Input Profile Not Deleted - the file could not be written.";

// A rename or delete shows itself when it works (the new name, the players on the keyboard);
// only a failure gets the note.
void note_failure(bool ok, const char *text) {
  if (!ok) launcher_saved_note_set(&g_launcher_profile_note, false, text);
}

// The output value at which the motion meter reaches its edge, and the limit
// launcher_motion_output clamps to. The text line in motion_card spells the same 1536 out, so the
// two have to change together.
constexpr float kMotionFullScale = 1536;

// False when no console is set or it has no key, so callers can chain these tests without checking
// the pointers first.
bool console_is(const LauncherContext *ctx, const char *key) {
  return ctx->console && ctx->console->key && strcmp(ctx->console->key, key) == 0;
}

void muted(const LauncherStyle *style, const char *text) {
  ImGui::PushStyleColor(ImGuiCol_Text, col(style->muted));
  ImGui::TextUnformatted(text);
  ImGui::PopStyleColor();
}

void hover_text(bool enabled, const char *text) {
  // This asks about the item drawn last, so the call has to come straight after the widget it
  // explains. Nothing may be drawn in between.
  if (!enabled || !ImGui::IsItemHovered()) return;
  ImGui::BeginTooltip();
  ImGui::PushTextWrapPos(320);
  ImGui::TextUnformatted(text);
  ImGui::PopTextWrapPos();
  ImGui::EndTooltip();
}

// Places the next item `width` wide at the right edge of the line just drawn.
void same_line_right(float width) {
  ImGui::SameLine();
  const float room = ImGui::GetContentRegionAvail().x;
  // With 400 pixels left and a width of 130, the cursor moves 270 to the right. When the room is
  // too small the item just follows the previous one instead of being pushed backwards over it.
  if (room > width) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + room - width);
}

void open_rename(LauncherContext *ctx, int player, RenameFamily family) {
  RenameDialog &d = g_rename[family];
  // The popup starts with the current device name. The precision of 63 bounds how much of
  // device_name is read and leaves space for the terminator.
  snprintf(d.buffer, sizeof d.buffer, "%.*s", int(sizeof d.buffer - 1), ctx->device_name[player]);
  // Only a flag is set here because the button sits inside a BeginDisabled block. rename_modal
  // picks the flag up at the end of the same profile_buttons call, outside that block.
  d.open = true;
}

// The family's modal, opened from the frame after a Rename button was pressed.
void rename_modal(LauncherContext *ctx, int player, RenameFamily family) {
  RenameDialog &d = g_rename[family];
  // OpenPopup must run at the same ImGui id level as BeginPopupModal below, which is why both are
  // here. Clearing the flag at once keeps a cancelled popup from being opened again on the next
  // frame.
  if (d.open) {
    ImGui::OpenPopup(d.title);
    d.open = false;
  }
  ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
  // EndPopup may be called only when this returned true, so the closed case leaves the function
  // here.
  if (!ImGui::BeginPopupModal(d.title, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
  ImGui::TextUnformatted(d.prompt);
  ImGui::SetNextItemWidth(320);
  // Focus goes to the text field on the popup's first frame only. Asking for it on every frame
  // would pull the focus away from the two buttons.
  if (ImGui::IsWindowAppearing()) ImGui::SetKeyboardFocusHere();
  const bool entered = ImGui::InputText(d.field, d.buffer, sizeof d.buffer, ImGuiInputTextFlags_EnterReturnsTrue);
  // Read after InputText has run, so it reflects what was typed this frame. An empty name disables
  // OK and makes Enter do nothing, which leaves the popup open.
  const bool named = d.buffer[0] != 0;
  bool done = entered && named;
  if (ImGui::Button("Cancel", ImVec2(120, 0))) ImGui::CloseCurrentPopup();
  ImGui::SameLine();
  ImGui::BeginDisabled(!named);
  if (ImGui::Button("OK", ImVec2(120, 0))) done = true;
  ImGui::EndDisabled();
  if (done) {
    // Player 0 is port 1 for the bind functions. The popup closes whether or not the rename
    // worked; a failure is left for the note under the buttons.
    note_failure(d.rename(ctx, player + 1, d.buffer), kNameNotSavedText);
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}

void profile_buttons(LauncherContext *ctx, const LauncherStyle *style, int p) {
  // A profile belongs to a physical controller, so the buttons need input source 2 together with a
  // stored device GUID. Without both they are drawn greyed out.
  const bool has_profile = ctx->settings.input_source[p] == 2 && ctx->settings.device_guid[p][0];
  const int port = p + 1;
  static const char kSaveHover[] =
      "Store this controller's mapping, name and deadzone so it comes back next time it is selected";
  if (console_is(ctx, "snes")) {
    ImGui::BeginDisabled(!has_profile);
    // The result of saving is passed to the note whether it is true or false, unlike rename and
    // delete, which go through note_failure and stay quiet on success.
    if (ImGui::Button("Save Profile"))
      launcher_saved_note_set(&g_launcher_profile_note, bind_snes_save_port_profile(ctx, port));
    hover_text(has_profile, kSaveHover);
    ImGui::SameLine();
    if (ImGui::Button("Rename")) open_rename(ctx, p, kRenameSnes);
    same_line_right(130);
    if (ImGui::Button("Delete Profile", ImVec2(130, 0)))
      note_failure(bind_snes_delete_port_profile(ctx, port), kProfileNotDeletedText);
    hover_text(has_profile, "Forget this controller's saved profile. The mapping in use is not changed.");
    ImGui::EndDisabled();
    // The note and the popup come after EndDisabled so that they are neither dimmed nor blocked
    // when has_profile is false, for instance while the note still reports an earlier action.
    launcher_saved_note_draw(style, g_launcher_profile_note);
    rename_modal(ctx, p, kRenameSnes);
  } else if (console_is(ctx, "n64")) {
    ImGui::BeginDisabled(!has_profile);
    if (ImGui::Button("Save Profile"))
      launcher_saved_note_set(&g_launcher_profile_note, bind_n64_save_port_profile(ctx, port));
    hover_text(has_profile, kSaveHover);
    ImGui::SameLine();
    if (ImGui::Button("Rename Gamepad")) open_rename(ctx, p, kRenameN64);
    same_line_right(130);
    if (ImGui::Button("Delete Gamepad", ImVec2(130, 0)))
      note_failure(bind_n64_delete_port_profile(ctx, port), kProfileNotDeletedText);
    hover_text(has_profile, "Forget this controller's saved mapping, name and deadzone.");
    ImGui::EndDisabled();
    launcher_saved_note_draw(style, g_launcher_profile_note);
    rename_modal(ctx, p, kRenameN64);
  } else if (console_is(ctx, "psx")) {
    // This branch has no save button; renaming and deleting are what it offers. The rest follows
    // the same order as the other two: disabled block, note, popup.
    ImGui::BeginDisabled(!has_profile);
    if (ImGui::Button("Rename Gamepad")) open_rename(ctx, p, kRenamePsx);
    same_line_right(130);
    if (ImGui::Button("Delete Gamepad", ImVec2(130, 0)))
      note_failure(bind_psx_delete_port_profile(ctx, port), kProfileNotDeletedText);
    ImGui::EndDisabled();
    launcher_saved_note_draw(style, g_launcher_profile_note);
    rename_modal(ctx, p, kRenamePsx);
  }
}

void source_card(LauncherContext *ctx, const LauncherStyle *style, int p) {
  ImGui::TextColored(col(style->heading), "%s %d", "CONTROLLER - PLAYER", p + 1);
  ImGui::Spacing();
  ImGui::AlignTextToFramePadding();
  muted(style, "Input source");
  ImGui::SameLine(0, style->group_gap);
  ImGui::SetNextItemWidth(200);
  if (ImGui::BeginCombo("##csrc", launcher_input_device_label(ctx, p))) {
    launcher_input_source_list_draw(ctx, p);
    ImGui::EndCombo();
  }
  profile_buttons(ctx, style, p);
  ImGui::AlignTextToFramePadding();
  muted(style, "Deadzone");
  ImGui::SameLine(0, style->group_gap);
  // The stored value is clamped into a local copy for display, so drawing the page does not change
  // the setting. A stored 120 shows as 100 and remains 120 until the slider is moved.
  const int stored = ctx->settings.deadzone[p];
  const int top = launcher_deadzone_slider_max(stored);
  int value = std::clamp(stored, 0, top);
  ImGui::SetNextItemWidth(240);
  // The second test drops edits that end on the stored value. AlwaysClamp also applies the range
  // to numbers typed in with Ctrl+click.
  if (ImGui::SliderInt("##dz", &value, 0, top, "%d%%", ImGuiSliderFlags_AlwaysClamp) && value != stored)
    launcher_set_deadzone(ctx, p, std::clamp(value, 0, top));
}

void pak_card(LauncherContext *ctx, const LauncherStyle *style, int p) {
  launcher_section_header("CONTROLLER PAK");
  // The player number enters the ids of the widgets below, so one player's pak controls do not
  // share ImGui state with another's.
  ImGui::PushID(p);
  launcher_pak_kind_combo(ctx, p, -FLT_MIN);
  // Looked up after the combo has run, so that a choice the combo has just stored decides which
  // body is drawn. A kind without a draw function has nothing to show below the combo.
  const LauncherPakKind *kind = launcher_pak_kind_row(ctx, p);
  if (kind->draw) {
    ImGui::Dummy(ImVec2(0, 8));
    kind->draw(ctx, style, p);
  }
  ImGui::PopID();
}

// Returns nullptr for an index outside the console's actions, such as the -1 that stands for no
// mapping, but an empty string for an action whose name is null. Callers rely on the difference to
// decide between "None" and a real action.
const char *action_name(const LauncherContext *ctx, int index) {
  const LauncherConsole *c = ctx->console;
  const int count = c && c->action_names ? std::clamp(c->action_count, 0, kLauncherBindRows) : 0;
  if (index < 0 || index >= count) return nullptr;
  return launcher_str_or_empty(c->action_names[index]);
}

void mouse_card(LauncherContext *ctx, const LauncherStyle *style) {
  launcher_section_header("MOUSE");
  ImGui::AlignTextToFramePadding();
  muted(style, "Sensitivity");
  ImGui::SameLine(0, style->group_gap);
  float sens = ctx->settings.mouse_sensitivity;
  ImGui::SetNextItemWidth(200);
  if (ImGui::SliderFloat("##msens", &sens, 0.01f, 0.5f, "%.2f", ImGuiSliderFlags_AlwaysClamp))
    launcher_set_mouse_sensitivity(ctx, sens);
  // The checkbox edits a local copy that is then thrown away; the toggle function changes the
  // setting itself. The next frame reads the setting again, so the box shows what was really
  // stored.
  bool invert_x = ctx->settings.mouse_invert_x != 0;
  if (ImGui::Checkbox("Invert X", &invert_x)) launcher_mouse_invert_x_toggle(ctx);
  ImGui::SameLine(0, style->group_gap);
  bool invert_y = ctx->settings.mouse_invert_y != 0;
  if (ImGui::Checkbox("Invert Y", &invert_y)) launcher_mouse_invert_y_toggle(ctx);
  static const char *const kRows[3] = {"Left click", "Right click", "Middle click"};
  float label_w = 0;
  // The widest of the three labels fixes the column where the combos start, so they line up under
  // any font.
  for (const char *row : kRows) label_w = std::max(label_w, ImGui::CalcTextSize(row).x);
  // This must be the same count as in action_name. Then every index in the loop below gives a
  // non-null name, which Selectable needs for its label.
  const int actions = ctx->console && ctx->console->action_names
                          ? std::clamp(ctx->console->action_count, 0, kLauncherBindRows)
                          : 0;
  for (int row = 0; row < 3; row++) {
    ImGui::PushID(row);
    ImGui::AlignTextToFramePadding();
    muted(style, kRows[row]);
    // SameLine measures its offset from the window's left edge, so the starting cursor position is
    // added to account for the window padding.
    ImGui::SameLine(ImGui::GetCursorStartPos().x + label_w + style->group_gap);
    const int mapped = ctx->settings.mouse_buttons[row];
    // A mapping outside the action list is shown as "None", but the stored number stays until the
    // user picks an entry.
    const char *shown = action_name(ctx, mapped);
    ImGui::SetNextItemWidth(200);
    if (ImGui::BeginCombo("##mbtn", shown ? shown : "None")) {
      if (ImGui::Selectable("None", !shown)) launcher_set_mouse_button(ctx, row, -1);
      for (int a = 0; a < actions; a++) {
        // ImGui builds ids from labels, and two actions may carry the same or an empty name; the
        // index keeps the entries apart.
        ImGui::PushID(a);
        if (ImGui::Selectable(action_name(ctx, a), shown && mapped == a)) launcher_set_mouse_button(ctx, row, a);
        ImGui::PopID();
      }
      ImGui::EndCombo();
    }
    ImGui::PopID();
  }
}

void motion_meter(const LauncherStyle *style, float output, bool has_gyro) {
  const float w = std::min(ImGui::GetContentRegionAvail().x, 360.0f);
  const float h = 26;
  // Reserves the meter's space in the layout, since drawing into the draw list moves no cursor.
  // InvisibleButton does not accept a zero size, hence the minimum of 1.
  ImGui::InvisibleButton("##gyro_meter", ImVec2(std::max(w, 1.0f), h));
  const ImVec2 a = ImGui::GetItemRectMin();
  const ImVec2 b(a.x + w, a.y + h);
  ImDrawList *dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(a, b, col32(style->control), style->rounding);
  dl->AddRect(a, b, col32(style->border), style->rounding);
  const float cx = a.x + w / 2;
  // Five tick marks a fifth of the width apart. At 360 pixels they stand at -144, -72, 0, 72 and
  // 144 from the centre, with the middle one thicker.
  for (int i = -2; i <= 2; i++) {
    const float x = cx + float(i) * w / 5;
    dl->AddLine(ImVec2(x, a.y + 7), ImVec2(x, b.y - 7), col32(i == 0 ? style->muted : style->border), i == 0 ? 2 : 1);
  }
  // Half the width stands for full scale. At 360 pixels an output of 768 puts the needle 90 pixels
  // right of the centre, and 1536 puts it at the edge, 180 away.
  const float x = cx + w * (output / kMotionFullScale) / 2;
  // The bar runs from the centre to the needle on either side. min and max keep the left corner
  // left for negative outputs, and at zero there is no bar to draw.
  if (output != 0)
    dl->AddRectFilled(ImVec2(std::min(cx, x), a.y + 9), ImVec2(std::max(cx, x), b.y - 9), col32(style->accent), 3);
  dl->AddRectFilled(ImVec2(x - 1.5f, a.y + 3), ImVec2(x + 1.5f, b.y - 3), col32(has_gyro ? style->ok : style->fail));
}

void motion_card(LauncherContext *ctx, const LauncherStyle *style, int p) {
  launcher_section_header("MOTION");
  ImGui::AlignTextToFramePadding();
  muted(style, "Gyro sensitivity");
  ImGui::SameLine(0, style->group_gap);
  float sens = ctx->settings.gyro_sensitivity;
  ImGui::SetNextItemWidth(200);
  if (ImGui::SliderFloat("##gyrosens", &sens, 0.25f, 4.0f, "%.2fx", ImGuiSliderFlags_AlwaysClamp))
    launcher_set_gyro_sensitivity(ctx, sens);
  // The source may be null. launcher_motion_rate turns that into 0, so the meter and the text
  // below are still drawn, with the needle resting in the centre.
  const LauncherGamepad *source = launcher_motion_source(ctx, p);
  const bool has_gyro = source && source->gyro_present;
  const float rate = launcher_motion_rate(source);
  const float output = launcher_motion_output(rate, ctx->settings.gyro_sensitivity);
  ImGui::Spacing();
  if (!source) {
    muted(style, "No gyro controller detected");
  } else if (!has_gyro) {
    ImGui::TextColored(col(style->fail), "Selected controller has no gyro sensor");
  } else {
    // The length is bounded by the array, so a name that fills it without a terminator is still
    // printed correctly.
    ImGui::Text("%.*s", int(strnlen(source->name, sizeof source->name)), source->name);
  }
  motion_meter(style, output, has_gyro);
  ImGui::Text("Output %+.0f / 1536   Sensor %+.2f rad/s", output, rate);
  ImGui::PushStyleColor(ImGuiCol_Text, col(style->muted));
  ImGui::TextWrapped(
      "A compatible controller motion sensor is used automatically. Mouse drag remains available as a fallback.");
  ImGui::PopStyleColor();
}

struct CameraAction {
  const char *label;
  const char *pad_default;
};
// The row number is the key's index everywhere: it selects camera_key_text, is compared with
// camera_key_row and goes to launcher_capture_camera_key. Reordering these entries would put
// labels on the wrong keys.
const CameraAction kCameraActions[kLauncherCameraKeys] = {
    {"Look up", "Right stick up"},
    {"Look down", "Right stick down"},
    {"Look left", "Right stick left"},
    {"Look right", "Right stick right"},
    {"Roll left", "-"},
    {"Roll right", "-"},
    {"Zoom in", "-"},
    {"Zoom out", "-"},
    {"Sprites smaller", "-"},
    {"Sprites larger", "-"},
    {"Reset view", "-"},
    {"Toggle Voxel 3D", "-"},
};

// A feature of the mod provider that is switched on and brings camera controls.
bool camera_feature_enabled(const ModProviderOps *mods) {
  if (!mods || !mods->feature_count || !mods->feature_get) return false;
  const int count = mods->feature_count(mods->ctx);
  for (int i = 0; i < count; i++) {
    ModFeatureInfo info;
    // Cleared for each feature so that a field the provider leaves unset reads as off and does not
    // keep the previous feature's value.
    memset(&info, 0, sizeof info);
    if (!mods->feature_get(mods->ctx, i, &info)) continue;
    if (info.enabled && info.camera_controls) return true;
  }
  return false;
}

void camera_card(LauncherContext *ctx, const LauncherStyle *style) {
  launcher_section_header("3D CAMERA");
  ImGui::PushStyleColor(ImGuiCol_Text, col(style->muted));
  ImGui::TextWrapped(
      "Active while the enabled Voxel mod is running. Right-stick look is the gamepad default; keyboard actions use "
      "the numpad.");
  ImGui::PopStyleColor();
  if (ImGui::BeginTable("camera_binds", 3)) {
    ImGui::TableSetupColumn("Action", ImGuiTableColumnFlags_WidthStretch, 1.2f);
    ImGui::TableSetupColumn("Keyboard", ImGuiTableColumnFlags_WidthStretch, 1.0f);
    ImGui::TableSetupColumn("Gamepad default", ImGuiTableColumnFlags_WidthStretch, 1.0f);
    ImGui::TableHeadersRow();
    for (int row = 0; row < kLauncherCameraKeys; row++) {
      // Several rows can show the same caption, such as "(unbound)", and the caption is the
      // button's id. The row number tells them apart.
      ImGui::PushID(row);
      ImGui::TableNextRow();
      ImGui::TableSetColumnIndex(0);
      ImGui::AlignTextToFramePadding();
      ImGui::TextUnformatted(kCameraActions[row].label);
      ImGui::TableSetColumnIndex(1);
      // Taken once, before the button. A click can start a capture in the middle of the row, and
      // the two colours must be popped exactly when they were pushed.
      const bool waiting = ctx->capture_camera_key && ctx->camera_key_row == row;
      char caption[kLauncherCaption + 1];
      snprintf(caption, sizeof caption, "%.*s", kLauncherCaption, ctx->camera_key_text[row]);
      if (waiting) {
        ImGui::PushStyleColor(ImGuiCol_Button, col(style->accent));
        ImGui::PushStyleColor(ImGuiCol_Text, col(style->accent_text));
      }
      // A width of -FLT_MIN stretches the button to the right edge of its table column.
      if (ImGui::Button(waiting ? "[ press a key... ]" : (caption[0] ? caption : "(unbound)"), ImVec2(-FLT_MIN, 0)))
        launcher_capture_camera_key(ctx, row);
      if (waiting) ImGui::PopStyleColor(2);
      ImGui::TableSetColumnIndex(2);
      ImGui::AlignTextToFramePadding();
      muted(style, kCameraActions[row].pad_default);
      ImGui::PopID();
    }
    ImGui::EndTable();
  }
  if (ImGui::Button("Reset Camera Bindings")) bind_nes_reset_camera_keys(ctx);
  if (ctx->capture_camera_key) ImGui::TextColored(col(style->fail), "Listening... (Esc cancels, Backspace unbinds)");
}

void zapper_card(LauncherContext *ctx, const LauncherStyle *style) {
  ImGui::TextColored(col(style->accent), "ZAPPER (LIGHT GUN)");
  ImGui::Spacing();
  muted(style, "The mouse is the Zapper: move to aim, left-click to fire.");
  ImGui::Dummy(ImVec2(0, 4));
  bool mouse = ctx->zapper_mouse != 0;
  if (ImGui::Checkbox("Mouse acts as the Zapper", &mouse)) launcher_zapper_mouse_toggle(ctx);
  bool crosshair = ctx->zapper_crosshair != 0;
  if (ImGui::Checkbox("Show crosshair (hides the OS cursor)", &crosshair)) launcher_zapper_crosshair_toggle(ctx);
}

}  // namespace

// A stored 50 gives a slider up to 50, and 51 gives one up to 100, so a larger saved deadzone can
// still be shown and adjusted. Once it is lowered to 50 or less, the next frame draws the short
// range again.
int launcher_deadzone_slider_max(int stored) { return stored > 50 ? 100 : 50; }

// Finds the connected gamepad that belongs to a player, by instance id or by GUID. Returns null
// for a bad player index, for a player whose input source is not 2, and when no listed pad
// matches.
const LauncherGamepad *launcher_motion_source(const LauncherContext *ctx, int player) {
  if (!ctx || player < 0 || player >= kLauncherPlayers || ctx->settings.input_source[player] != 2) return nullptr;
  const int instance = ctx->device_instance[player];
  const char *guid = ctx->settings.device_guid[player];
  const size_t guid_len = strnlen(guid, sizeof ctx->settings.device_guid[player]);
  const int count = std::clamp(g_launcher_gamepad_count, 0, kLauncherGamepadMax);
  for (int i = 0; i < count; i++) {
    const LauncherGamepad &pad = g_launcher_gamepads[i];
    // An instance of 0 is not compared, which leaves the GUID as the match in that case.
    if (instance != 0 && pad.instance_id == instance) return &pad;
    // Both lengths must agree before the bytes are compared, so a GUID that is just the beginning
    // of another does not match, and an empty one matches nothing.
    if (guid_len > 0 && strnlen(pad.guid, sizeof pad.guid) == guid_len && memcmp(pad.guid, guid, guid_len) == 0)
      return &pad;
  }
  return nullptr;
}

float launcher_motion_rate(const LauncherGamepad *pad) {
  // NaN is the one value that differs from itself, so the last test turns a NaN reading into 0.
  if (!pad || !pad->gyro_present || pad->gyro_rate != pad->gyro_rate) return 0;
  return pad->gyro_rate;
}

float launcher_motion_output(float rate, float sensitivity) {
  // The sign is flipped: a rate of 2 rad/s at sensitivity 1.5 gives -384. At sensitivity 1 the
  // limit of 1536 is reached at 12 rad/s, and faster turns are clamped.
  const float o = -rate * 128 * sensitivity;
  if (o != o || o == 0) return 0;  // no "-0" on the meter's text
  return std::clamp(o, -kMotionFullScale, kMotionFullScale);
}

// Draws the page top to bottom for the player in config_player. Cards that depend on the context
// or on the player add their own gap first, so a hidden card leaves no empty space behind.
void launcher_controller_page_draw(LauncherContext *ctx, const LauncherStyle *style) {
  if (!ctx) return;
  style = style ? style : launcher_style();
  const int p = std::clamp(ctx->config_player, 0, kLauncherPlayers - 1);
  // Runs before the source card, which shows the device label and seeds the rename popup from
  // device_name. The test on the name stops the refresh once a name is there.
  if (console_is(ctx, "psx") && ctx->settings.input_source[p] == 2 && ctx->settings.device_guid[p][0] &&
      !ctx->device_name[p][0])
    bind_psx_refresh_device_names(ctx);

  const float gap = style->item_gap;
  // The begin result decides whether the contents are drawn, but launcher_card_end is called
  // either way. Keep it outside the condition, here and in the cards below.
  if (launcher_card_begin("cfg_src", style, 0, true)) source_card(ctx, style, p);
  launcher_card_end();

  if (p < launcher_player_count(ctx)) {
    ImGui::Dummy(ImVec2(0, gap));
    if (launcher_card_begin("cfg_pak", style, 0, true)) pak_card(ctx, style, p);
    launcher_card_end();
  }
  // The mouse card needs input source 1, where the profile buttons and the motion source need 2.
  if (ctx->has_input_device_choice && ctx->settings.input_source[p] == 1) {
    ImGui::Dummy(ImVec2(0, gap));
    if (launcher_card_begin("cfg_mouse", style, 0, true)) mouse_card(ctx, style);
    launcher_card_end();
  }
  // The motion and camera cards are drawn for the first player alone, even when the context offers
  // them.
  if (p == 0 && ctx->has_gyro) {
    ImGui::Dummy(ImVec2(0, gap));
    if (launcher_card_begin("cfg_motion", style, 0, true)) motion_card(ctx, style, p);
    launcher_card_end();
  }
  if (p == 0 && camera_feature_enabled(ctx->mods)) {
    // Called ahead of the card because camera_card prints the key texts held in the context.
    bind_nes_load_key_names(ctx);
    ImGui::Dummy(ImVec2(0, gap));
    if (launcher_card_begin("cfg_camera", style, 0, true)) camera_card(ctx, style);
    launcher_card_end();
  }
  if (!ctx->hide_bindings_card) {
    ImGui::Dummy(ImVec2(0, gap));
    if (launcher_card_begin("cfg_binds", style, 0, true)) launcher_controller_binds_card_draw(ctx, style, p);
    launcher_card_end();
  }
  if (ctx->has_zapper) {
    ImGui::Dummy(ImVec2(0, gap));
    if (launcher_card_begin("cfg_zapper", style, 0, true)) zapper_card(ctx, style);
    launcher_card_end();
  }
  // Both the row count and the labels are needed; a context that supplies one of them gets no
  // shortcuts card.
  if (ctx->binding_row_count > 0 && ctx->shortcut_labels) {
    ImGui::Dummy(ImVec2(0, gap));
    if (launcher_card_begin("cfg_assist_binds", style, 0, true)) launcher_shortcuts_page_draw(ctx, style);
    launcher_card_end();
  }
}
