// The controller page: the player tabs, the player card (title with the netplay seat, the
// controller picture, port types, the input-source list, "Configure", the connected dot and the
// pak kind) and the input-source list that the controller configuration page shares.
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/lib_binds.h"
#include "launcher/lib_context.h"
#include "launcher/lib_options.h"
#include "launcher/lib_page_bodies.h"
#include "launcher/lib_pages.h"
#include "launcher/lib_widgets.h"
#include "services/text.h"

// Draws the controller page, with tabs, one player's card and that player's pak slot, and builds
// the list of input sources opened from the card. launcher_player_cards_draw first brings
// g_launcher_selected_player into range, because the card and the pak slot index per-player data
// with it. A pick in the list is stored through the input-device setters, and on consoles that
// need it the bind_ refresh calls follow, so they run with the new device in the settings. The
// pictures here are indexed by the 0, 1 or 2 that launcher_player_picture returns.
LauncherTexture g_launcher_controller_pictures[3];

namespace {

ImVec4 col(const LauncherColor &c) { return ImVec4(c.r, c.g, c.b, c.a); }

bool console_is(const LauncherContext *ctx, const char *key) {
  return ctx->console && ctx->console->key && strcmp(ctx->console->key, key) == 0;
}

// Tabs follow the port count, which can reach 8, while launcher_player_count stops at 4. A "psx"
// game for five players shows two tabs until multitap 1 is on, then five. There is at least one
// tab, and no more than the per-player arrays hold.
int tab_count(const LauncherContext *ctx) { return std::clamp(launcher_port_count(ctx), 1, kLauncherPlayers); }

// Tells whether a source is chosen, 0 being "None". It does not look at the list of plugged-in
// gamepads.
bool has_source(const LauncherContext *ctx, int p) { return ctx->settings.input_source[p] != 0; }

// A name, or a label that is empty or exactly "Gamepad", as the list shows it.
const char *shown_label(const char *name) {
  return name && name[0] && strcmp(name, "Gamepad") != 0 ? name : "Controller";
}

// Finds the plugged-in gamepad with this GUID, or null when it is absent. An empty GUID matches
// nothing, and of two pads sharing a GUID the first is returned. The pointer leads into the global
// list, so use it before that list changes.
const LauncherGamepad *pad_with_guid(const char *guid) {
  if (!guid || !guid[0]) return nullptr;
  const int n = std::clamp(g_launcher_gamepad_count, 0, kLauncherGamepadMax);
  for (int i = 0; i < n; i++)
    if (strcmp(g_launcher_gamepads[i].guid, guid) == 0) return &g_launcher_gamepads[i];
  return nullptr;
}

bool listed(const LauncherDeviceRow *rows, int count, const char *guid) {
  for (int i = 0; i < count; i++)
    if (strcmp(rows[i].guid, guid) == 0) return true;
  return false;
}

void refresh(const LauncherNetplayOps *ops) {
  if (ops->refresh) ops->refresh(ops->user);
}

}  // namespace

// ---- Netplay seat ----

int launcher_netplay_local_seat(const LauncherContext *ctx) {
  // Tries three answers in turn: the seat reported by a running session, the place of the local
  // player's name in the member list, and finally seat 0. Seats count from 0.
  if (!ctx || !ctx->netplay) return 0;
  const LauncherNetplayOps *ops = ctx->netplay;
  if (ops->status) {
    // The seat starts at -1, so a status call that succeeds without filling it falls through to
    // the search by name.
    i32 in_session = 0, seat = -1;
    if (ops->status(ops->user, &in_session, &seat) && in_session != 0 && seat >= 0) return seat;
  }
  char name[64];
  text_copy(name, sizeof name, ctx->settings.player_name);
  // The netplay side is asked for a name only when the settings hold none.
  if (!name[0] && ops->local_name) {
    char asked[64] = {};
    if (ops->local_name(ops->user, asked, sizeof asked)) {
      // The buffer was filled by a callback, so it is ended by force before it is read as a
      // string. The member names below get the same treatment.
      asked[sizeof asked - 1] = 0;
      text_copy(name, sizeof name, asked);
    }
  }
  if (name[0] && ops->member_count && ops->member_at) {
    const int count = ops->member_count(ops->user);
    for (int i = 0; i < count; i++) {
      char member[64] = {};
      i32 seat = -1;
      if (!ops->member_at(ops->user, i, member, sizeof member, &seat)) continue;
      member[sizeof member - 1] = 0;
      // The first member with the name wins. One without a seat takes its place in the list: the
      // third member gives 2, which the card title shows as "PLAYER 3 / NETPLAY".
      if (strcmp(member, name) == 0) return seat >= 0 ? seat : i;
    }
  }
  // Neither a session nor the name was found, so a refresh of the netplay data is requested and
  // the first seat stands in for now.
  refresh(ops);
  return 0;
}

// ---- Layout choices ----

float launcher_player_card_width(const LauncherContext *ctx, int player, float available, float gap) {
  // Halves the row only for players who can have a pak slot and only when each half gets at least
  // 300. With a gap of 20, a width of 620 gives two halves of 300, while 619 stays whole and the
  // slot goes below.
  if (ctx && player >= 0 && player < launcher_player_count(ctx) && available >= gap + 600)
    return (available - gap) / 2;
  return available;
}

int launcher_player_picture(const LauncherContext *ctx, int player) {
  if (!ctx || !ctx->console || !ctx->console->picture_variant || player < 0 || player >= kLauncherPlayers) return 0;
  // A keyboard on a console without a controller type table gets picture 2 whatever port_type
  // says. Otherwise port type 2 selects picture 2 and the rest picture 1. Picture 0 is for
  // consoles without variants.
  const bool keyboard_plain = ctx->settings.input_source[player] == 1 && !ctx->console->controller_types;
  return keyboard_plain || ctx->settings.port_type[player] == 2 ? 2 : 1;
}

// ---- Controller page ----

void launcher_player_cards_draw(LauncherContext *ctx, const LauncherStyle *style) {
  // Front ends with a pak page of their own lay out players and paks there.
  if (!ctx || ctx->has_pak_page) return;
  style = style ? style : launcher_style();
  const int n = tab_count(ctx);
  // The tab count can shrink between frames, for instance when multitap is switched off with
  // player 5 selected. The page then falls back to the first player.
  if (g_launcher_selected_player < 0 || g_launcher_selected_player >= n) g_launcher_selected_player = 0;
  if (n >= 2) {
    launcher_player_tabs_draw(ctx, style, n);
    ImGui::Dummy(ImVec2(0, style->item_gap));
  }
  // Read after the tabs are drawn, so a click on a tab already changes the card in the same frame.
  const int p = g_launcher_selected_player;
  const float avail = ImGui::GetContentRegionAvail().x, gap = style->group_gap;
  const float width = launcher_player_card_width(ctx, p, avail, gap);
  launcher_region_begin("pc", width);
  launcher_player_card_draw(ctx, style, p, width);
  ImGui::EndChild();
  // A pak kind whose draw is unset has no slot, and the card then stands alone.
  if (!launcher_pak_kind_row(ctx, p)->draw) return;
  // A card narrower than the row was halved to leave room, so the slot goes beside it. A
  // full-width card puts it underneath.
  if (width < avail)
    ImGui::SameLine(0, gap);
  else
    ImGui::Dummy(ImVec2(0, gap));
  launcher_pak_slot_draw(ctx, style, p, width);
}

void launcher_player_tabs_draw(LauncherContext *ctx, const LauncherStyle *style, int count) {
  if (!ctx || count < 1) return;
  style = style ? style : launcher_style();
  count = std::min(count, kLauncherPlayers);
  const float avail = ImGui::GetContentRegionAvail().x;
  // Shares the row among the tabs with 4 between them, up to 120 each: four tabs in 400 get (400 -
  // 12) / 4 = 97, and two get 120. The floor of 1 matters because ImGui reads a zero or negative
  // button width as a different sizing rule.
  const float width = std::max(1.0f, std::min(120.0f, (avail - 4.0f * float(count - 1)) / float(count)));
  for (int i = 0; i < count; i++) {
    if (i > 0) ImGui::SameLine(0, 4);
    // Both branches push exactly four colours to match the single pop. The flag is fixed before
    // the button, since a click changes the selection.
    const bool selected = g_launcher_selected_player == i;
    if (selected) {
      ImGui::PushStyleColor(ImGuiCol_Button, col(style->accent));
      ImGui::PushStyleColor(ImGuiCol_ButtonHovered, col(style->accent));
      ImGui::PushStyleColor(ImGuiCol_ButtonActive, col(style->accent));
      ImGui::PushStyleColor(ImGuiCol_Text, col(style->accent_text));
    } else {
      ImGui::PushStyleColor(ImGuiCol_Button, col(style->control));
      ImGui::PushStyleColor(ImGuiCol_ButtonHovered, col(style->control_hover));
      ImGui::PushStyleColor(ImGuiCol_ButtonActive, col(style->accent));
      ImGui::PushStyleColor(ImGuiCol_Text, col(has_source(ctx, i) ? style->text : style->muted));
    }
    char label[48];
    // ImGui takes the id from the part after "###" and does not show it, so the first tab reads
    // "PLAYER 1" and its id does not depend on the caption.
    snprintf(label, sizeof label, "%s %d###ptab%d", "PLAYER", i + 1, i);
    if (ImGui::Button(label, ImVec2(width, 30))) g_launcher_selected_player = i;
    ImGui::PopStyleColor(4);
  }
}

void launcher_player_card_draw(LauncherContext *ctx, const LauncherStyle *style, int player, float width) {
  if (!ctx || player < 0 || player >= kLauncherPlayers) return;
  style = style ? style : launcher_style();
  const int p = player;
  char title[64];
  // The netplay seat belongs to the local player, whose card is the first one. Other cards show
  // just their number.
  if (p == 0 && ctx->has_netplay)
    snprintf(title, sizeof title, "%s %d / %s", "PLAYER", launcher_netplay_local_seat(ctx) + 1, "NETPLAY");
  else
    snprintf(title, sizeof title, "%s %d", "PLAYER", p + 1);
  ImGui::PushID(p);
  char id[16];
  snprintf(id, sizeof id, "player%d", p);
  if (launcher_card_begin(id, style, width, true)) {
    launcher_section_header(title);
    const float full = ImGui::GetContentRegionAvail().x;
    // The controller picture, fitted into 120 x 78 and centred.
    const LauncherTexture *picture = &g_launcher_controller_pictures[launcher_player_picture(ctx, p)];
    float shown_w = 120;
    // Works out the fitted width before drawing, to centre the picture: 240 x 100 scales by 0.5 to
    // 120 wide, and 100 x 156 by 0.5 to 50 wide. Without a usable picture the full 120 is assumed.
    if (picture->id && picture->width > 0 && picture->height > 0)
      shown_w = float(picture->width) * std::min(120.0f / float(picture->width), 78.0f / float(picture->height));
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (full - shown_w) / 2));
    launcher_image_fit(picture, 120, 78);
    ImGui::Dummy(ImVec2(0, 6));
    // The same two conditions guard launcher_set_port_type, so the buttons appear only where a
    // type can be set.
    if (ctx->has_port_types && ctx->port_type_per_device) {
      launcher_port_type_buttons(ctx, style, p, full);
      ImGui::Dummy(ImVec2(0, 6));
    }
    ImGui::SetNextItemWidth(full);
    // EndCombo may be called only when BeginCombo returned true, meaning the list is open.
    if (ImGui::BeginCombo("##src", launcher_input_device_label(ctx, p))) {
      launcher_input_source_list_draw(ctx, p);
      ImGui::EndCombo();
    }
    ImGui::Dummy(ImVec2(0, 4));
    const float half = (full - style->item_gap) / 2;
    if (ImGui::Button("Configure", ImVec2(half, 32))) launcher_configure_player(ctx, p);
    // The connected dot and its word, centred in the other half.
    const bool on = has_source(ctx, p);
    const char *word = on ? "connected" : "not assigned";
    const ImVec4 colour = col(on ? style->ok : style->muted);
    const float text_w = ImGui::CalcTextSize(word).x;
    // The dot is 10 wide, then a gap of 6, then the word. The blank item of 16 below reserves dot
    // and gap, and its height of 32 matches the button, whose middle is the dot's centre at 16.
    // With half at 150 and a word of 60, the group of 76 starts 37 in.
    const float group_w = 10 + 6 + text_w;
    ImGui::SameLine(0, style->item_gap);
    const float left = ImGui::GetCursorPosX();
    ImGui::SetCursorPosX(left + std::max(0.0f, (half - group_w) / 2));
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const ImVec2 centre(at.x + 5, at.y + 16);
    ImDrawList *draw = ImGui::GetWindowDrawList();
    if (on)
      draw->AddCircleFilled(centre, 5, ImGui::ColorConvertFloat4ToU32(colour));
    else
      draw->AddCircle(centre, 5, ImGui::ColorConvertFloat4ToU32(colour), 0, 1.5f);
    ImGui::Dummy(ImVec2(16, 32));
    ImGui::SameLine(0, 0);
    // Lowers the word so its middle also lies at 16: a line height of 14 moves it down by 9.
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + 16 - ImGui::GetTextLineHeight() / 2);
    ImGui::TextColored(colour, "%s", word);
    // Tabs can exist for players beyond launcher_player_count. Those cards offer no pak choice.
    if (p < launcher_player_count(ctx)) {
      ImGui::Dummy(ImVec2(0, 6));
      launcher_pak_kind_combo(ctx, p, full);
    }
  }
  // Called whether or not the card reported itself visible, because ImGui wants EndChild after
  // each begun child window.
  ImGui::EndChild();
  ImGui::PopID();
}

// ---- Input-source list ----

int launcher_input_device_rows(LauncherContext *ctx, int player, LauncherDeviceRow *rows, int max) {
  // Rows come in a fixed order: the devices saved for "psx", the player's current gamepad, then
  // the plugged-in ones. A GUID is listed once and its first source decides label and instance, so
  // changing the order changes what is shown.
  if (!ctx || !rows || max <= 0 || player < 0 || player >= kLauncherPlayers) return 0;
  max = std::min(max, kLauncherDeviceRows);
  int count = 0;
  // Skips a device when the list is full, its GUID is empty or it is already listed, so callers
  // may offer the same pad repeatedly.
  auto add = [&](const char *guid, const char *label, int instance, bool connected) {
    if (count >= max || !guid || !guid[0] || listed(rows, count, guid)) return;
    LauncherDeviceRow &r = rows[count++];
    r = LauncherDeviceRow{};
    text_copy(r.guid, sizeof r.guid, guid);
    text_copy(r.label, sizeof r.label, shown_label(label));
    r.instance = instance;
    r.connected = connected ? 1 : 0;
  };
  if (console_is(ctx, "psx")) {
    const int saved = bind_psx_device_count(ctx);
    for (int i = 0; i < saved && count < max; i++) {
      char guid[40], name[64];
      if (!bind_psx_device_at(ctx, i, guid, sizeof guid, name, sizeof name) || !guid[0]) continue;
      const LauncherGamepad *pad = pad_with_guid(guid);
      const char *label = name;
      // A name the user gave stays. Otherwise the plugged-in pad's own name replaces the saved
      // one, unless it is empty or the generic "Gamepad".
      if (pad && !bind_psx_device_name_is_custom(ctx, guid) && pad->name[0] && strcmp(pad->name, "Gamepad") != 0)
        label = pad->name;
      add(guid, label, pad ? pad->instance_id : 0, pad != nullptr);
    }
  }
  const char *current = ctx->settings.device_guid[player];
  // Keeps the player's chosen pad in the list even while it is unplugged, so the choice stays
  // visible and is marked "(disconnected)". The remembered instance is used in that case.
  if (ctx->settings.input_source[player] == 2 && current[0]) {
    const LauncherGamepad *pad = pad_with_guid(current);
    add(current, ctx->device_name[player], pad ? pad->instance_id : ctx->device_instance[player], pad != nullptr);
  }
  const int pads = std::clamp(g_launcher_gamepad_count, 0, kLauncherGamepadMax);
  for (int i = 0; i < pads; i++)
    add(g_launcher_gamepads[i].guid, g_launcher_gamepads[i].name, g_launcher_gamepads[i].instance_id, true);
  // A pad another player holds cannot be taken twice.
  const int players = tab_count(ctx);
  for (int r = 0; r < count; r++)
    for (int q = 0; q < players; q++)
      if (q != player && ctx->settings.input_source[q] == 2 && strcmp(ctx->settings.device_guid[q], rows[r].guid) == 0)
        rows[r].taken = 1;
  return count;
}

namespace {

// Source is 0 or 1 here, so launcher_set_input_device clears the remembered gamepad. The ports are
// refreshed after that, once the settings hold the new source.
void none_or_keyboard_chosen(LauncherContext *ctx, int p, int source) {
  launcher_set_input_device(ctx, p, source, 0, nullptr, nullptr);
  if (console_is(ctx, "psx")) bind_refresh_all_ports(ctx);
}

// Lists just the plugged-in pads, one row per instance, so two pads of the same model with equal
// GUIDs can still be told apart.
void nes_pads(LauncherContext *ctx, int p) {
  const int pads = std::clamp(g_launcher_gamepad_count, 0, kLauncherGamepadMax);
  const bool gamepad = ctx->settings.input_source[p] == 2;
  const i32 stored = ctx->settings.gamepad_instance[p];
  for (int i = 0; i < pads; i++) {
    const LauncherGamepad &pad = g_launcher_gamepads[i];
    // The stored number is the instance plus one, so that 0 can mean none: instance 0 is stored as
    // 1. When nothing is stored, the GUID decides.
    const bool selected =
        gamepad && (stored != 0 ? stored == pad.instance_id + 1 : strcmp(ctx->settings.device_guid[p], pad.guid) == 0);
    ImGui::PushID(i);
    if (ImGui::Selectable(pad.name[0] ? pad.name : "Controller", selected))
      launcher_set_input_device(ctx, p, 2, pad.instance_id, pad.name, pad.guid);
    ImGui::PopID();
  }
  if (pads == 0) ImGui::Selectable("(no gamepad connected)", false, ImGuiSelectableFlags_Disabled);
}

void device_rows(LauncherContext *ctx, int p) {
  LauncherDeviceRow rows[kLauncherDeviceRows];
  const int count = launcher_input_device_rows(ctx, p, rows, kLauncherDeviceRows);
  const bool gamepad = ctx->settings.input_source[p] == 2;
  for (int i = 0; i < count; i++) {
    const LauncherDeviceRow &r = rows[i];
    char text[96];
    if (r.connected)
      snprintf(text, sizeof text, "%s", r.label);
    else
      snprintf(text, sizeof text, "%s %s", r.label, "(disconnected)");
    const bool selected = gamepad && strcmp(ctx->settings.device_guid[p], r.guid) == 0;
    ImGui::PushID(i);
    // A pad held by another player stays visible but disabled, so it cannot be clicked.
    const bool chosen = ImGui::Selectable(text, selected, r.taken ? ImGuiSelectableFlags_Disabled : 0);
    ImGui::PopID();
    if (!chosen) continue;
    // The row is a local copy, so its label and GUID do not overlap the settings fields being
    // overwritten.
    launcher_set_input_device(ctx, p, 2, r.instance, r.label, r.guid);
    if (console_is(ctx, "psx")) {
      // The chosen port is brought up to date before the refresh of all ports. Both need the
      // device stored first.
      bind_psx_refresh_port_device(ctx, p);
      bind_refresh_all_ports(ctx);
    } else if (console_is(ctx, "snes")) {
      // This call gets the player number counted from 1, unlike the "psx" one above, which gets it
      // from 0.
      bind_snes_apply_port_profile(ctx, p + 1);
      bind_refresh_all_ports(ctx);
    } else if (console_is(ctx, "n64")) {
      bind_refresh_all_ports(ctx);
    }
  }
  if (count == 0) ImGui::Selectable("(no gamepad connected)", false, ImGuiSelectableFlags_Disabled);
}

}  // namespace

void launcher_input_source_list_draw(LauncherContext *ctx, int player) {
  if (!ctx || player < 0 || player >= kLauncherPlayers) return;
  const int p = player;
  // Taken before the entries are drawn, so a click does not change which entry is marked until the
  // next frame.
  const int source = ctx->settings.input_source[p];
  if (ImGui::Selectable("None", source == 0)) none_or_keyboard_chosen(ctx, p, 0);
  // The split into keyboard with and without mouse exists for the first player alone, because
  // launcher_use_keyboard_mouse changes player 0 and takes no player number.
  if (!ctx->has_input_device_choice || p != 0) {
    if (ImGui::Selectable("Keyboard", source == 1)) none_or_keyboard_chosen(ctx, p, 1);
  } else {
    const bool mouse = ctx->settings.keyboard_mouse != 0;
    if (ImGui::Selectable("Keyboard + Mouse", source == 1 && mouse)) launcher_use_keyboard_mouse(ctx, 1);
    if (ImGui::Selectable("Keyboard", source == 1 && !mouse)) launcher_use_keyboard_mouse(ctx, 0);
  }
  if (console_is(ctx, "nes"))
    nes_pads(ctx, p);
  else
    device_rows(ctx, p);
}
