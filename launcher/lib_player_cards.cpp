// The player pages: the gamepads the front end lists and the player tab shown, the INPUT page,
// the HOTKEYS page and the shortcuts table with its chord hint.
#include "launcher/lib_page_bodies.h"

#include <SDL3/SDL.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "launcher/lib_context.h"
#include "launcher/lib_helpers.h"
#include "launcher/lib_options.h"
#include "launcher/lib_widgets.h"

// Draws the INPUT, HOTKEYS and shortcuts pages afresh each frame from the launcher context, and
// defines the gamepad list and selected player tab that the controller page also uses. The pages
// hold no state of their own: a checkbox calls a toggle function and a button calls a capture
// function, which change the context, and the following frame shows the outcome. A capture is
// merely started from here. While it waits, the row is found again by comparing the context's
// capture fields with the row being drawn. The draw functions take a null style and then use
// launcher_style().
LauncherGamepad g_launcher_gamepads[kLauncherGamepadMax];
int g_launcher_gamepad_count;
i32 g_launcher_selected_player;

// ---- INPUT page ----

namespace {

ImVec4 col(const LauncherColor &c) { return ImVec4(c.r, c.g, c.b, c.a); }

void wrapped_tooltip(const char *text) {
  if (!ImGui::IsItemHovered()) return;
  ImGui::BeginTooltip();
  ImGui::PushTextWrapPos(320);
  ImGui::TextUnformatted(text);
  ImGui::PopTextWrapPos();
  ImGui::EndTooltip();
}

}  // namespace

void launcher_input_page_draw(LauncherContext *ctx, const LauncherStyle *style) {
  if (!ctx) return;
  style = style ? style : launcher_style();
  launcher_section_header("INPUT");
  bool first = true;
  // Puts the space before a row instead of after it and skips the first, so options that are not
  // offered leave no hole and no leading gap.
  auto gap = [&] {
    if (!first) ImGui::Dummy(ImVec2(0, style->item_gap));
    first = false;
  };
  if (launcher_multitap1_offered(ctx)) {
    gap();
    bool on = launcher_multitap1_on(ctx);
    // ImGui flips the local copy, not the setting. The toggle function inverts the setting and
    // takes no target value, so it is called only while the box and the setting differ.
    if (ImGui::Checkbox("Multitap", &on) && on != launcher_multitap1_on(ctx)) launcher_multitap1_toggle(ctx);
    wrapped_tooltip(
        "Enable SCPH-1070 multitap for 3+ player seats. Off limits Play Local to two native controller ports. "
        "Netplay lobbies with 3 or more players always use multitap.");
  }
  if (launcher_multitap2_offered(ctx)) {
    gap();
    bool on = launcher_multitap2_on(ctx);
    if (ImGui::Checkbox("Multitap analog (hack)", &on) && on != launcher_multitap2_on(ctx))
      launcher_multitap2_toggle(ctx);
    wrapped_tooltip(
        "Allow DualShock sticks on multitap tap seats (not faithful \xE2\x80\x94 many titles expect digital taps). "
        "Saved to game.toml / settings. Netplay hosts can enforce this for the lobby.");
  }
  if (launcher_virtual_stylus_offered(ctx)) {
    gap();
    bool on = launcher_virtual_stylus_on(ctx);
    if (ImGui::Checkbox("Virtual Stylus", &on) && on != launcher_virtual_stylus_on(ctx))
      launcher_virtual_stylus_toggle(ctx);
  }
}

// ---- HOTKEYS page ----

u32 launcher_hotkeys_shown(const LauncherContext *ctx) {
  if (!ctx) return 0;
  // With no console description, bits 0 to 10 are set, which shows the first eleven entries of
  // launcher_hotkey_name.
  u32 mask = ctx->console ? u32(ctx->console->hotkey_mask) : 0x7FFu;
  // Bits 11 to 13 are the three solar entries of the name table. Bit 16, added below, is "Open
  // launcher".
  if (ctx->has_solar_sensor) mask |= 0x3800u;
  if (ctx->has_launcher_hotkey) mask |= 0x10000u;
  // Drops bits that have no hotkey index. The shift is defined only while kLauncherHotkeys stays
  // below 32, the width of the mask.
  return mask & ((1u << kLauncherHotkeys) - 1);
}

// One column for each whole 280 units of width, held between 1 and 3: 279 gives 1, 600 gives 2 and
// 1000 gives 3 as well as anything wider.
int launcher_hotkeys_columns(float width) {
  const float n = std::floor(width / 280);
  return n < 1 ? 1 : (n > 3 ? 3 : int(n));
}

void launcher_hotkeys_page_draw(LauncherContext *ctx, const LauncherStyle *style) {
  if (!ctx) return;
  style = style ? style : launcher_style();
  launcher_section_header("HOTKEYS");
  const u32 mask = launcher_hotkeys_shown(ctx);
  const int columns = launcher_hotkeys_columns(ImGui::GetContentRegionAvail().x);
  // The widest name among the hotkeys shown sets one label width, so the buttons line up within
  // each column. Hidden hotkeys are not measured.
  float label_w = 0;
  for (int i = 0; i < kLauncherHotkeys; i++)
    if (mask & (1u << i)) label_w = std::max(label_w, ImGui::CalcTextSize(launcher_hotkey_name(ctx, i)).x);
  label_w += 16;
  // ImGui returns false when the table is not to be drawn, and EndTable must not be called then.
  if (!ImGui::BeginTable("hk", columns)) return;
  for (int i = 0; i < kLauncherHotkeys; i++) {
    if (!(mask & (1u << i))) continue;
    ImGui::TableNextColumn();
    // Several buttons can carry the same caption, such as "(unbound)". The index keeps their ImGui
    // ids apart.
    ImGui::PushID(i);
    const float x = ImGui::GetCursorPosX();
    ImGui::AlignTextToFramePadding();
    ImGui::PushStyleColor(ImGuiCol_Text, col(style->muted));
    ImGui::TextUnformatted(launcher_hotkey_name(ctx, i));
    ImGui::PopStyleColor();
    // SameLine's offset counts from the window, not the column: place the button by the cursor.
    ImGui::SameLine();
    ImGui::SetCursorPosX(x + label_w);
    // Kept in a constant because a click on the button below starts a capture in the middle of the
    // row. Testing the context again at the pop could then remove two colours that were never
    // pushed.
    const bool waiting = ctx->capture_hotkey && ctx->hotkey_index == i;
    if (waiting) {
      ImGui::PushStyleColor(ImGuiCol_Button, col(style->accent));
      ImGui::PushStyleColor(ImGuiCol_Text, col(style->accent_text));
    }
    char caption[kLauncherCaption + 1];
    // The precision cuts a long text to kLauncherCaption bytes, which with the terminator fills
    // the buffer exactly.
    snprintf(caption, sizeof caption, "%.*s", kLauncherCaption, ctx->hotkey_text[i]);
    if (ImGui::Button(waiting ? "[ press... ]" : (caption[0] ? caption : "(unbound)"), ImVec2(130, 0)))
      launcher_capture_hotkey(ctx, i);
    if (waiting) ImGui::PopStyleColor(2);
    ImGui::PopID();
  }
  ImGui::EndTable();
}

// ---- Shortcuts table ----

namespace {

bool console_is(const LauncherContext *ctx, const char *key) {
  return ctx->console && ctx->console->key && strcmp(ctx->console->key, key) == 0;
}

// Without a label table there are no rows. The limit of 8 also bounds the indexes into the labels,
// hotkey_keys and hotkey_pad used by the table and the hint.
int shortcut_count(const LauncherContext *ctx) {
  return ctx->shortcut_labels ? std::clamp(ctx->shortcut_count, 0, 8) : 0;
}

}  // namespace

// On "psx" a code from 1 to 999 is a single button that needs Select held, so a button named X
// reads "select + X". Code 0, codes above 999 and other consoles show the bare binding name. The
// chord hint tests the same range, so the two must change together.
void launcher_shortcut_pad_caption(const LauncherContext *ctx, int code, char *out, size_t size) {
  if (!out || size == 0) return;
  char name[96];
  launcher_gamepad_binding_name(code, name, sizeof name);
  if (ctx && console_is(ctx, "psx") && code >= 1 && code <= 999)
    snprintf(out, size, "select + %s", name);
  else
    snprintf(out, size, "%s", name);
}

void launcher_shortcuts_page_draw(LauncherContext *ctx, const LauncherStyle *style) {
  if (!ctx) return;
  style = style ? style : launcher_style();
  ImGui::TextColored(col(style->heading), "%s", ctx->has_assist ? "ASSIST SHORTCUTS" : "HOST SHORTCUTS");
  ImGui::SameLine();
  ImGui::TextColored(col(style->muted), "%s",
                     ctx->has_assist ? "(global; requires Assist Tools)" : "(keyboard and controller)");
  launcher_fast_forward_row_draw(ctx);
  // Read once for the frame: the column count, the column setup and the cells must agree on
  // whether there is a controller column.
  const bool pads = launcher_port1_pad_connected(ctx);
  const int rows = shortcut_count(ctx);
  // Both flags are needed, since a button-binding capture also sets capturing but clears
  // capture_shortcut. With capturing alone, a row here would light up for a binding made
  // elsewhere.
  const bool capturing = ctx->capturing && ctx->capture_shortcut;
  if (ImGui::BeginTable("controller_assist_binds", pads ? 3 : 2)) {
    ImGui::TableSetupColumn("Action", ImGuiTableColumnFlags_WidthStretch, 1.1f);
    ImGui::TableSetupColumn("Keyboard", ImGuiTableColumnFlags_WidthStretch, 1.0f);
    if (pads) ImGui::TableSetupColumn("Controller", ImGuiTableColumnFlags_WidthStretch, 1.0f);
    ImGui::TableHeadersRow();
    for (int r = 0; r < rows; r++) {
      ImGui::PushID(r);
      ImGui::TableNextRow();
      ImGui::TableSetColumnIndex(0);
      ImGui::AlignTextToFramePadding();
      ImGui::TextUnformatted(launcher_str_or_empty(ctx->shortcut_labels[r]));
      ImGui::TableSetColumnIndex(1);
      // The keyboard and controller buttons of a row may show the same caption, so each gets its
      // own id scope inside the row's.
      ImGui::PushID("key");
      const int key = ctx->settings.hotkey_keys[r];
      // Codes below 1 mean no key. SDL gives an empty string for a scancode it has no name for,
      // and that also ends up as "(unbound)".
      const char *key_name = key >= 1 ? SDL_GetScancodeName(SDL_Scancode(key)) : nullptr;
      const char *caption = capturing && !ctx->capture_from_pad && ctx->capture_row == r
                                ? "[ key... ]"
                                : (key_name && key_name[0] ? key_name : "(unbound)");
      if (ImGui::Button(caption, ImVec2(-FLT_MIN, 0))) launcher_capture_shortcut(ctx, r, 0);
      ImGui::PopID();
      if (pads) {
        ImGui::TableSetColumnIndex(2);
        ImGui::PushID("pad");
        // Large enough for the 9 characters of "select + " and a name of up to 95, which is the
        // limit of the caption function's own buffer.
        char pad[128];
        if (capturing && ctx->capture_from_pad && ctx->capture_row == r)
          snprintf(pad, sizeof pad, "[ button... ]");
        else
          launcher_shortcut_pad_caption(ctx, ctx->settings.hotkey_pad[r], pad, sizeof pad);
        if (ImGui::Button(pad, ImVec2(-FLT_MIN, 0))) launcher_capture_shortcut(ctx, r, 1);
        ImGui::PopID();
      }
      ImGui::PopID();
    }
    ImGui::EndTable();
  }
  if (pads) {
    launcher_shortcut_chord_hint_draw(ctx, style);
  } else {
    // Tells apart a gamepad that is chosen but absent (source 2) from a player whose source is
    // something else.
    ImGui::TextColored(col(style->muted), "%s",
                       ctx->settings.input_source[0] == 2
                           ? "Controller shortcuts hidden: Player 1's gamepad is not connected."
                           : "Controller shortcuts hidden: set Player 1's input source to a gamepad.");
  }
  if (capturing) ImGui::TextColored(col(style->fail), "Listening... (Esc cancels, Backspace unbinds)");
}

// Shows the hint once, at the first row bound to a single button, and nothing when no row has a
// code from 1 to 999. It applies only to "psx", the console whose captions carry the Select
// prefix.
void launcher_shortcut_chord_hint_draw(LauncherContext *ctx, const LauncherStyle *style) {
  if (!ctx || !console_is(ctx, "psx")) return;
  style = style ? style : launcher_style();
  const int rows = shortcut_count(ctx);
  for (int r = 0; r < rows; r++) {
    const int code = ctx->settings.hotkey_pad[r];
    if (code >= 1 && code <= 999) {
      ImGui::PushStyleColor(ImGuiCol_Text, col(style->muted));
      ImGui::TextWrapped(
          "Single-button shortcuts fire with Select held; capture two buttons together for a chord without Select.");
      ImGui::PopStyleColor();
      return;
    }
  }
}
