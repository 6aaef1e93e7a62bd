// The controller configuration page's bindings card: the PlayStation gamepad and keyboard forms
// and the generic form of every other console, with its auto map.
#include "launcher/lib_controller_binds.h"

#include <SDL3/SDL.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "launcher/lib_binds.h"
#include "launcher/lib_options.h"
#include "launcher/lib_page_bodies.h"
#include "launcher/lib_widgets.h"

// Draws the controller page's bindings card with Dear ImGui, rebuilding it each frame from the
// launcher context. The card's entry point at the end picks a form: gamepad or keyboard for the
// "psx" console, the generic one otherwise. A click on a binding does not read input itself; it
// asks the capture functions to listen, and later frames show that state through the context's
// capture flags and cached captions. The generic form also steps the auto map held here, starting
// at most one capture per frame. The functions after the unnamed namespace draw nothing: they work
// out names, repeats, cell order and prompts that the forms then show.
LauncherAutoMap g_launcher_auto_map = {-1, -1};
// The pad form and the key form keep separate notes, so the result of saving one is not shown
// under the other.
LauncherSavedNote g_launcher_psx_pad_saved;
LauncherSavedNote g_launcher_psx_keys_saved;
LauncherSavedNote g_launcher_profile_note = {-1, true, nullptr};

// The values index the caption caches and are also pushed as ImGui IDs. Each of 0 to 23 stands
// here once; a repeated value would give two cells the same button ID.
const i32 kLauncherPsxBindLayout[kLauncherPsxBindLayoutRows][3] = {
    {0, 6, 8}, {1, 5, 9}, {2, 7, 10}, {3, 4, 11}, {16, 20, 14}, {17, 21, 15}, {18, 22, 12}, {19, 23, 13}};

namespace {

constexpr const char *kEscHint = "(Esc cancels, Backspace unbinds)";
// Bytes without the terminator, so a buffer for a full list needs kAlsoBoundMax + 1.
constexpr size_t kAlsoBoundMax = 159;

bool console_is(const LauncherContext *ctx, const char *key) {
  return ctx->console && ctx->console->key && strcmp(ctx->console->key, key) == 0;
}

// Brings a player into 0..kLauncherPlayers - 1, so -3 becomes 0 and anything too large becomes the
// last player. The per-player arrays are indexed with the result.
int clamp_player(int player) { return player < 0 ? 0 : player > kLauncherPlayers - 1 ? kLauncherPlayers - 1 : player; }

// The caption as a NUL-terminated text even when the cache is full to its last byte.
const char *caption_of(const char (&caption)[kLauncherCaption], char (&buffer)[kLauncherCaption + 1]) {
  memcpy(buffer, caption, kLauncherCaption);
  buffer[kLauncherCaption] = 0;
  return buffer;
}

// The returned text lives in the caller's buffer, so a second call with the same buffer overwrites
// the first result. Comparing two captions needs two buffers.
const char *key_text(const LauncherContext *ctx, int player, int action, int column,
                     char (&buffer)[kLauncherCaption + 1]) {
  return caption_of(column == 0 ? ctx->binding_key_text[player][action] : ctx->binding_key2_text[player][action],
                    buffer);
}

// Shortcut captures share the same flags, so they are ruled out here; otherwise a binding row
// could light up while a shortcut is being recorded.
bool pad_capture_runs(const LauncherContext *ctx) {
  return ctx->capturing && ctx->capture_from_pad && !ctx->capture_shortcut;
}
bool key_capture_runs(const LauncherContext *ctx) {
  return ctx->capturing && !ctx->capture_from_pad && !ctx->capture_shortcut;
}

// Instance 0 counts as no device and is not busy, so a player without a pad is not kept waiting
// for a release.
bool pad_busy(const LauncherContext *ctx, int player) {
  const int instance = ctx->device_instance[player];
  return instance != 0 && !bind_gamepad_is_idle(instance);
}

// A capture just started on the player's pad waits until the pad is let go first.
void wait_for_release(LauncherContext *ctx, int player) {
  // Must run after the capture call, because it does nothing unless a capture has really started.
  // Without the wait, a button still held down could be taken as the new binding.
  if (ctx->capturing && pad_busy(ctx, player)) ctx->capture_wait_release = 1;
}

// Cuts a text to `limit` bytes without leaving half a UTF-8 sequence at its end.
void cut_utf8(char *text, size_t limit) {
  size_t n = strlen(text);
  if (n <= limit) return;
  // text[n] is the first byte to be dropped. While it is a continuation byte (10xxxxxx) the cut
  // moves back to the lead byte. With a limit of 5 and a three-byte character at bytes 3 to 5, n
  // goes 5, 4, 3 and the whole character is dropped.
  n = limit;
  while (n > 0 && (u8(text[n]) & 0xC0) == 0x80) --n;
  text[n] = 0;
}

ImVec4 col(const LauncherColor &c) { return ImVec4(c.r, c.g, c.b, c.a); }

void push_accent_button(const LauncherStyle *style) {
  ImGui::PushStyleColor(ImGuiCol_Button, col(style->accent));
  ImGui::PushStyleColor(ImGuiCol_Text, col(style->accent_text));
}

// Measures the first `count` action names in the current font and adds a 20 pixel gap, so the
// buttons of a form line up whatever the console calls its actions. Short names still get
// floor_width.
float widest_label(const LauncherConsole *console, int count, float floor_width) {
  float widest = 0;
  for (int a = 0; a < count; ++a)
    widest = std::max(widest, ImGui::CalcTextSize(launcher_binds_action_name(console, a)).x);
  return std::max(floor_width, widest + 20);
}

// The label, then the cursor `label_width` from the cell start on the same line. (SameLine's
// offset counts from the table column, GetCursorPosX from the window, so the cursor is set.)
void label_then(const char *label, float x, float label_width) {
  // Lowers the label by the frame padding so that its baseline matches the framed button beside
  // it.
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted(label);
  ImGui::SameLine();
  ImGui::SetCursorPosX(x + label_width);
}

// "Save Profile" at the right end of the current line.
bool right_aligned_button(const char *label, float width) {
  ImGui::SameLine();
  // When the line is too full, room is zero or negative and the button simply follows the previous
  // item instead of being moved back over it.
  const float room = ImGui::GetContentRegionAvail().x - width;
  if (room > 0) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + room);
  return ImGui::Button(label, ImVec2(width, 0));
}


// ---- PlayStation, gamepad ----

void psx_pad_form(LauncherContext *ctx, const LauncherStyle *style, int p) {
  const LauncherConsole *console = ctx->console;
  ImGui::TextColored(col(style->heading), "GAMEPAD BINDINGS - PLAYER %d", p + 1);
  const float label_w = widest_label(console, kLauncherBindRows, 90);
  if (ImGui::BeginTable("psx_pad_binds", 3, ImGuiTableFlags_SizingFixedFit)) {
    // The 140 pixel button plus 16 pixels of space before the next column.
    for (int c = 0; c < 3; ++c) ImGui::TableSetupColumn(nullptr, ImGuiTableColumnFlags_WidthFixed, label_w + 156);
    for (const auto &row : kLauncherPsxBindLayout) {
      ImGui::TableNextRow();
      for (int c = 0; c < 3; ++c) {
        ImGui::TableSetColumnIndex(c);
        const int action = row[c];
        ImGui::PushID(action);
        label_then(launcher_binds_action_name(console, action), ImGui::GetCursorPosX(), label_w);
        // Kept in a constant because the click below can start a capture in mid-cell. The style
        // pop must match the push made before the button, not the new state.
        const bool runs = pad_capture_runs(ctx) && ctx->capture_row == action;
        char shown[kLauncherCaption + 1], caption[kLauncherCaption + 16];
        const char *text = caption_of(ctx->binding_pad_text[p][action], shown);
        if (runs) text = ctx->capture_wait_release ? "[ release button... ]" : "[ press a button... ]";
        else if (!text[0]) text = "(unbound)";
        // ImGui takes the ID from the part starting at ###, so the button stays the same widget
        // while its visible caption changes. The action pushed above tells the rows apart.
        snprintf(caption, sizeof caption, "%s###pad", text);
        if (runs) push_accent_button(style);
        if (ImGui::Button(caption, ImVec2(140, 0))) {
          // A click on one row ends a running guided pass. The wait flag is cleared before the
          // capture starts, and wait_for_release then sets it again if the pad is still held.
          ctx->guided_pass = 0;
          ctx->capture_wait_release = 0;
          launcher_capture_pad_row(ctx, action);
          wait_for_release(ctx, p);
        }
        if (runs) ImGui::PopStyleColor(2);
        ImGui::PopID();
      }
    }
    ImGui::EndTable();
  }
  if (ImGui::Button("Map All Bindings")) {
    launcher_start_guided_pass(ctx);
    wait_for_release(ctx, p);
  }
  ImGui::SameLine();
  // The bind functions count ports from 1, while the card counts players from 0.
  if (ImGui::Button("Reset to Defaults")) bind_reset_port(ctx, p + 1);
  if (right_aligned_button("Save Profile", 120))
    launcher_saved_note_set(&g_launcher_psx_pad_saved, bind_psx_save_port_profile(ctx, p + 1));
  char prompt[192];
  if (launcher_psx_pad_prompt(ctx, prompt, sizeof prompt)) ImGui::TextColored(col(style->fail), "%s", prompt);
  launcher_saved_note_draw(style, g_launcher_psx_pad_saved);
}

// ---- PlayStation, keyboard ----

void psx_key_button(LauncherContext *ctx, const LauncherStyle *style, int p, int action, int column) {
  char shown[kLauncherCaption + 1], caption[kLauncherCaption + 16];
  const char *text = key_text(ctx, p, action, column, shown);
  // Taken from the stored caption before `text` is replaced by a placeholder, since the
  // right-click test below still needs to know whether there is anything to clear.
  const bool unbound = launcher_binds_text_unbound(text);
  const bool runs = key_capture_runs(ctx) && ctx->capture_row == action && ctx->capture_slot == column;
  // Counts the style colours pushed by the branch taken: two for a running capture, one for a
  // muted or repeated caption, none for a plain one. The pop below must use the same number.
  int pushed = 0;
  if (runs) {
    push_accent_button(style);
    pushed = 2;
    text = "[ press... ]";
  } else if (unbound) {
    text = column == 0 ? "(unbound)" : "-";
    if (column == 1) {
      ImGui::PushStyleColor(ImGuiCol_Text, col(style->muted));
      pushed = 1;
    }
  } else if (launcher_binds_key_repeated(ctx, p, text)) {
    ImGui::PushStyleColor(ImGuiCol_Text, col(style->fail));
    pushed = 1;
  }
  // Both columns are drawn under the same pushed action, so the column number in the ID keeps the
  // primary and alternate buttons apart.
  snprintf(caption, sizeof caption, "%s###key%d", text, column);
  const bool clicked = ImGui::Button(caption, ImVec2(112, 0));
  // IsItemClicked asks about the last item drawn, so this must stay directly after the button.
  // Right-clicks are ignored while a capture runs and on an unbound key.
  const bool cleared = !unbound && !ctx->capturing && ImGui::IsItemClicked(ImGuiMouseButton_Right);
  if (pushed) ImGui::PopStyleColor(pushed);
  if (!runs && ImGui::IsItemHovered()) {
    char hover[512];
    launcher_binds_key_hover(ctx, p, action, column, hover, sizeof hover);
    // The text goes through "%s" because a key caption may contain a percent sign, which would
    // otherwise be read as a format.
    ImGui::SetTooltip("%s", hover);
  }
  // A clear that could not be written says so where a save's note goes.
  if (cleared && !bind_set_key(ctx, p + 1, action, column, 0))
    launcher_saved_note_set(&g_launcher_psx_keys_saved, false);
  if (clicked) {
    ctx->guided_pass = 0;
    ctx->capture_wait_release = 0;
    launcher_capture_binding_row_slot(ctx, action, column);
  }
}

void psx_key_form(LauncherContext *ctx, const LauncherStyle *style, int p) {
  const LauncherConsole *console = ctx->console;
  ImGui::TextColored(col(style->heading), "KEYBOARD BINDINGS - PLAYER %d", p + 1);
  ImGui::SameLine();
  ImGui::TextColored(col(style->muted), "  (click to rebind, right-click to clear; yellow = bound more than once)");
  const float label_w = widest_label(console, kLauncherBindRows, 90);
  if (ImGui::BeginTable("psx_key_binds", 3, ImGuiTableFlags_SizingFixedFit)) {
    // Two 112 pixel buttons, the 6 pixel gap between them and 16 pixels of space: 112 + 6 + 112 +
    // 16 = 246.
    for (int c = 0; c < 3; ++c) ImGui::TableSetupColumn(nullptr, ImGuiTableColumnFlags_WidthFixed, label_w + 246);
    for (const auto &row : kLauncherPsxBindLayout) {
      ImGui::TableNextRow();
      for (int c = 0; c < 3; ++c) {
        ImGui::TableSetColumnIndex(c);
        const int action = row[c];
        ImGui::PushID(action);
        label_then(launcher_binds_action_name(console, action), ImGui::GetCursorPosX(), label_w);
        psx_key_button(ctx, style, p, action, 0);
        ImGui::SameLine(0, 6);
        psx_key_button(ctx, style, p, action, 1);
        ImGui::PopID();
      }
    }
    ImGui::EndTable();
  }
  if (ImGui::Button("Map All Bindings")) launcher_start_guided_pass(ctx);
  ImGui::SameLine();
  if (ImGui::Button("Reset to Defaults")) bind_reset_port(ctx, p + 1);
  if (right_aligned_button("Save Profile", 120))
    launcher_saved_note_set(&g_launcher_psx_keys_saved, bind_psx_save_port_keys(ctx, p + 1));
  char prompt[192];
  if (launcher_psx_key_prompt(ctx, prompt, sizeof prompt)) ImGui::TextColored(col(style->fail), "%s", prompt);
  launcher_saved_note_draw(style, g_launcher_psx_keys_saved);
}

// ---- Generic form ----

struct GenericForm {
  int player;
  bool single;    // one code per row, kept in the settings
  int columns;    // binding columns
  bool pad_mode;  // rows take pad buttons
  // Number of actions the port offers, as given by launcher_port_button_count. The console's grid
  // is used only if its cell count equals this.
  int rows;
};

void auto_map_stop() { g_launcher_auto_map = LauncherAutoMap{-1, -1}; }

// The auto map state is shared by all players. On another player's page it neither advances nor
// shows progress, and pressing Auto Map All there takes it over.
bool auto_map_mine(int player) { return g_launcher_auto_map.player == player && g_launcher_auto_map.next >= 0; }

void start_row_capture(LauncherContext *ctx, const GenericForm &f, int action) {
  if (f.pad_mode) launcher_capture_pad_row(ctx, action);
  else launcher_capture_binding_row(ctx, action);
}

// Draws one label and its binding in one of three shapes: several key buttons, one pad button or
// one key button. The first two return early, so the end of the function handles the single key
// button.
void generic_cell(LauncherContext *ctx, const LauncherStyle *style, const GenericForm &f, int action, float label_w,
                  float button_w) {
  const int p = f.player;
  label_then(launcher_binds_action_name(ctx->console, action), ImGui::GetCursorPosX(), label_w);
  char shown[kLauncherCaption + 1], caption[128];
  if (f.columns > 1) {
    for (int c = 0; c < f.columns; ++c) {
      if (c > 0) ImGui::SameLine(0, 6);
      const bool runs =
          ctx->capturing && !ctx->capture_shortcut && ctx->capture_row == action && ctx->capture_slot == c;
      const char *text = runs ? "[ press a key... ]" : key_text(ctx, p, action, c == 0 ? 0 : 1, shown);
      if (!text[0]) text = "(unbound)";
      snprintf(caption, sizeof caption, "%s###key%d", text, c);
      if (runs) push_accent_button(style);
      if (ImGui::Button(caption, ImVec2(118, 0))) launcher_capture_binding_row_slot(ctx, action, c);
      if (runs) ImGui::PopStyleColor(2);
    }
    return;
  }
  if (f.pad_mode) {
    ImGui::PushID("pad");
    const bool runs = pad_capture_runs(ctx) && ctx->capture_row == action;
    char name[96];
    const char *text = name;
    if (runs) text = "[ press a button... ]";
    else if (f.single) launcher_gamepad_binding_name(ctx->settings.binds_secondary[p][action], name, sizeof name);
    else text = caption_of(ctx->binding_pad_text[p][action], shown);
    if (!text[0]) text = "(unbound)";
    snprintf(caption, sizeof caption, "%s###bind", text);
    if (runs) push_accent_button(style);
    if (ImGui::Button(caption, ImVec2(button_w, 0))) launcher_capture_pad_row(ctx, action);
    if (runs) ImGui::PopStyleColor(2);
    ImGui::PopID();
    return;
  }
  const bool runs = key_capture_runs(ctx) && ctx->capture_row == action;
  const char *text;
  if (runs) {
    text = "[ press a key... ]";
  } else if (f.single) {
    const int code = ctx->settings.binds_primary[p][action];
    // Only codes from 1 up to SDL's scancode count are looked up. Zero, negative and too large
    // codes, and codes for which SDL has an empty name, are all shown as unbound.
    const char *name = code >= 1 && code < SDL_SCANCODE_COUNT ? SDL_GetScancodeName(SDL_Scancode(code)) : nullptr;
    text = name && name[0] ? name : "(unbound)";
  } else {
    text = caption_of(ctx->binding_key_text[p][action], shown);
    if (!text[0]) text = "(unbound)";
  }
  snprintf(caption, sizeof caption, "%s###bind", text);
  if (runs) push_accent_button(style);
  if (ImGui::Button(caption, ImVec2(button_w, 0))) launcher_capture_binding_row(ctx, action);
  if (runs) ImGui::PopStyleColor(2);
}

void generic_form(LauncherContext *ctx, const LauncherStyle *style, int p) {
  const LauncherConsole *console = ctx->console;
  // Runs before the cells are drawn, as they read the cached captions.
  bind_refresh_all_ports(ctx);
  GenericForm f{};
  f.player = p;
  f.single = ctx->bindings_in_settings != 0;
  // A console that gives no column count, or zero, still gets one column.
  f.columns = f.single ? 1 : std::max(1, console ? int(console->binding_columns) : 1);
  f.pad_mode = (f.single || (console && console->gamepad_bindings)) && ctx->settings.input_source[p] == 2;
  f.rows = launcher_port_button_count(ctx, p);
  const bool input_title = f.single || (console && console->gamepad_bindings);
  ImGui::TextColored(col(style->heading), "%s BINDINGS - PLAYER %d", input_title ? "INPUT" : "KEYBOARD", p + 1);

  const float label_w = widest_label(console, f.rows, 70);
  const float button_w = f.columns == 1 ? 160 : 118;
  LauncherBindsOrder order;
  launcher_binds_order(console, f.rows, &order);
  const float width = ImGui::GetContentRegionAvail().x;
  // A matching console grid fixes the number of columns; otherwise it depends on the width left on
  // the card, so the table reflows when the window is resized.
  const int table_columns =
      order.columns > 0 ? order.columns : launcher_binds_computed_columns(width, label_w, button_w, f.columns);
  if (order.count > 0 && ImGui::BeginTable("binds", table_columns, ImGuiTableFlags_SizingFixedFit)) {
    for (int k = 0; k < order.count; ++k) {
      ImGui::TableNextColumn();
      const int action = order.action[k];
      // The column has already been advanced, so a cell without an action stays blank and the
      // cells after it keep their grid positions.
      if (action < 0) continue;
      ImGui::PushID(action);
      generic_cell(ctx, style, f, action, label_w, button_w);
      ImGui::PopID();
    }
    ImGui::EndTable();
  }

  const bool busy = f.pad_mode && pad_busy(ctx, p);
  // Tells whether a button was drawn on this line. When the auto map ends during this frame none
  // is, and SameLine would then pull the reset button up beside whatever was drawn before.
  bool drew = true;
  if (!auto_map_mine(p)) {
    // Only sets the state; the first capture starts on the next frame, when the other branch runs.
    if (ImGui::Button("Auto Map All")) g_launcher_auto_map = LauncherAutoMap{0, p};
  } else {
    // Escape ends the whole run, not just the current row. The false argument ignores key repeat.
    if (ImGui::IsKeyPressed(ImGuiKey_Escape, false)) {
      auto_map_stop();
    } else if (!ctx->capturing && !busy) {
      // One step per frame, taken only when no capture runs and the pad is released, so the button
      // pressed for one cell is not taken for the next. With 3 cells, next goes from 0 to 3 as
      // they are captured; the following step finds 3 and stops. Blank grid cells are passed over
      // without a capture.
      const int next = g_launcher_auto_map.next;
      if (next < order.count) {
        if (order.action[next] >= 0) start_row_capture(ctx, f, order.action[next]);
        g_launcher_auto_map.next = next + 1;
      } else {
        auto_map_stop();
      }
    }
    // Asked again because the step above may have stopped the run.
    drew = auto_map_mine(p);
    if (drew && ImGui::Button("Cancel Auto Map")) auto_map_stop();
  }
  if (drew) ImGui::SameLine();
  if (ImGui::Button("Reset to Defaults")) {
    // Bindings kept in the settings and bindings kept per port have separate resets; the first
    // counts players from 0, the second from 1.
    if (f.single) launcher_reset_player_binds(ctx, p);
    else bind_reset_port(ctx, p + 1);
  }
  char prompt[192];
  const int tone = launcher_binds_prompt(ctx, p, &order, f.pad_mode, busy, prompt, sizeof prompt);
  if (tone != kLauncherPromptNone)
    ImGui::TextColored(col(tone == kLauncherPromptAccent ? style->accent : style->fail), "%s", prompt);
}

}  // namespace

// ---- Rules ----

const char *launcher_binds_action_name(const LauncherConsole *console, int action) {
  // The row limit is checked as well as the console's own action count, so an index from a capture
  // or a grid can be passed in unchecked and yields "?" when it is out of range.
  if (!console || !console->action_names || action < 0 || action >= kLauncherBindRows ||
      action >= console->action_count)
    return "?";
  const char *name = console->action_names[action];
  return name ? name : "?";
}

bool launcher_binds_text_unbound(const char *text) { return !text || !text[0] || strcmp(text, "(unbound)") == 0; }

bool launcher_binds_key_repeated(const LauncherContext *ctx, int player, const char *text) {
  if (!ctx || launcher_binds_text_unbound(text)) return false;
  player = clamp_player(player);
  // The caption being asked about is normally one of those compared, so one match is just the
  // button itself and only a second one means a repeat. Captions are compared as text, not as key
  // codes.
  int seen = 0;
  char buffer[kLauncherCaption + 1];
  for (int a = 0; a < kLauncherBindRows; ++a)
    for (int c = 0; c < 2; ++c)
      if (strcmp(key_text(ctx, player, a, c, buffer), text) == 0 && ++seen > 1) return true;
  return false;
}

void launcher_binds_also_bound(const LauncherContext *ctx, int player, int action, int column, char *out,
                               size_t size) {
  if (!out || size == 0) return;
  out[0] = 0;
  if (!ctx || action < 0 || action >= kLauncherBindRows) return;
  player = clamp_player(player);
  // Any column other than 1 is treated as the primary one.
  column = column == 1 ? 1 : 0;
  char mine[kLauncherCaption + 1], other[kLauncherCaption + 1];
  key_text(ctx, player, action, column, mine);
  if (launcher_binds_text_unbound(mine)) return;
  // The 64 spare bytes let the last name run past the limit before the cut. With 150 bytes used, a
  // 20 byte name and its separator bring the list to 172, which is then cut to at most 159.
  char list[kAlsoBoundMax + 64] = "";
  size_t used = 0;
  for (int a = 0; a < kLauncherBindRows && used < kAlsoBoundMax; ++a) {
    bool holds = false;
    // Only the exact button asked about is skipped. If both columns of one action hold the same
    // key, that action is listed under its own name. An action that matches in both columns is
    // still listed once.
    for (int c = 0; c < 2; ++c)
      holds = holds || ((a != action || c != column) && strcmp(key_text(ctx, player, a, c, other), mine) == 0);
    if (!holds) continue;
    const int n = snprintf(list + used, sizeof list - used, "%s%s", used ? ", " : "",
                           launcher_binds_action_name(ctx->console, a));
    // snprintf returns the length it wanted to write, which can exceed the space left. The clamp
    // keeps `used` within the buffer, so `list + used` and the remaining size stay valid; an error
    // return adds nothing.
    used = std::min(sizeof list - 1, used + size_t(n > 0 ? n : 0));
  }
  cut_utf8(list, kAlsoBoundMax);
  snprintf(out, size, "%s", list);
  cut_utf8(out, size - 1);
}

void launcher_binds_key_hover(const LauncherContext *ctx, int player, int action, int column, char *out,
                              size_t size) {
  if (!out || size == 0) return;
  out[0] = 0;
  if (!ctx || action < 0 || action >= kLauncherBindRows) return;
  player = clamp_player(player);
  column = column == 1 ? 1 : 0;
  char text[kLauncherCaption + 1];
  key_text(ctx, player, action, column, text);
  const char *which = column == 0 ? "Primary" : "Alternate";
  const char *tail = "Click to rebind (key or mouse button), right-click to clear";
  // An unbound caption is never reported as repeated, so empty buttons get the short text without
  // an "Also bound to" line.
  if (launcher_binds_key_repeated(ctx, player, text)) {
    char also[kAlsoBoundMax + 1];
    launcher_binds_also_bound(ctx, player, action, column, also, sizeof also);
    snprintf(out, size, "%s bind: %s\nAlso bound to: %s\n%s", which, text, also, tail);
  } else {
    snprintf(out, size, "%s bind: %s\n%s", which, text, tail);
  }
}

bool launcher_psx_pad_prompt(const LauncherContext *ctx, char *out, size_t size) {
  // On false the buffer is left untouched, so callers must not show it without checking the
  // result.
  if (!ctx || !out || size == 0 || !pad_capture_runs(ctx)) return false;
  const char *suffix = ctx->guided_pass ? " \xE2\x80\x94 Map All" : "";
  // Until the held button is let go the line asks for the release, and only then names the action
  // to map.
  if (ctx->capture_wait_release)
    snprintf(out, size, "Release Button %s%s", kEscHint, suffix);
  else
    snprintf(out, size, "Map an input to %s %s%s", launcher_binds_action_name(ctx->console, ctx->capture_row),
             kEscHint, suffix);
  return true;
}

bool launcher_psx_key_prompt(const LauncherContext *ctx, char *out, size_t size) {
  if (!ctx || !out || size == 0 || !key_capture_runs(ctx)) return false;
  snprintf(out, size, "Map %s to %s %s%s", ctx->capture_slot == 1 ? "an alternate key / mouse button" : "a key",
           launcher_binds_action_name(ctx->console, ctx->capture_row), kEscHint,
           ctx->guided_pass ? " \xE2\x80\x94 Map All" : "");
  return true;
}

void launcher_binds_order(const LauncherConsole *console, int rows, LauncherBindsOrder *out) {
  if (!out) return;
  *out = LauncherBindsOrder{};
  // Keeps the loop below inside the fixed action array of the result.
  rows = std::clamp(rows, 0, kLauncherBindRows);
  // The grid is used only if it covers exactly `rows` cells. The product is taken in 64 bits so
  // that large column and row counts cannot overflow into a false match.
  const bool grid = console && console->binding_grid && console->binding_grid_columns > 0 &&
                    console->binding_grid_rows > 0 &&
                    i64(console->binding_grid_columns) * console->binding_grid_rows == rows;
  out->count = rows;
  // Zero tells generic_form to work out the number of columns from the width.
  out->columns = grid ? console->binding_grid_columns : 0;
  for (int k = 0; k < rows; ++k) {
    if (!grid) {
      out->action[k] = k;
      continue;
    }
    const int cols = console->binding_grid_columns;
    // The grid is stored column by column, while the table is filled row by row. With 3 columns
    // and 2 rows, k = 0 to 5 reads grid entries 0, 2, 4, 1, 3, 5.
    const int action = console->binding_grid[k / cols + (k % cols) * console->binding_grid_rows];
    // An out-of-range action becomes -1, so the drawing code never indexes the caption arrays with
    // it.
    out->action[k] = action >= 0 && action < kLauncherBindRows ? action : -1;
  }
}

int launcher_binds_computed_columns(float width, float label_width, float button_width, int binding_columns) {
  // A cell is the label, its buttons and 16 pixels of space. With one column, a label of 70 and a
  // button of 160, it takes 246, so a width of 800 gives 3 columns.
  const float cell = binding_columns > 1 ? label_width + 118 + 6 + button_width + 16 : label_width + button_width + 16;
  // A width that is not finite or a cell size that is not positive falls back to one column.
  const float n = cell > 0 && std::isfinite(width) ? std::floor(width / cell) : 1;
  // The range is checked while the value is still a float, so a huge quotient is not converted to
  // int.
  return n < 1 ? 1 : n > 4 ? 4 : int(n);
}

int launcher_binds_prompt(const LauncherContext *ctx, int player, const LauncherBindsOrder *order, bool pad_mode,
                          bool pad_busy, char *out, size_t size) {
  if (!ctx || !out || size == 0) return kLauncherPromptNone;
  out[0] = 0;
  // The auto map is looked at before a plain capture, because its own captures also set
  // `capturing` and would otherwise show just the listening line.
  if (auto_map_mine(player)) {
    if (pad_mode && pad_busy && !ctx->capturing) {
      snprintf(out, size, "Auto Map - release the controller to continue");
      return kLauncherPromptWarning;
    }
    const int next = g_launcher_auto_map.next;
    // `next` has already moved past the cell being captured, so it doubles as that cell's number
    // counted from 1, and its action is at next - 1. At 0 nothing has been started yet and no
    // progress is shown.
    if (order && next >= 1 && next <= order->count) {
      snprintf(out, size, "Auto Map %d/%d - press %s%s", next, order->count,
               launcher_binds_action_name(ctx->console, order->action[next - 1]), pad_mode ? " on the controller" : "");
      return kLauncherPromptAccent;
    }
  }
  if (ctx->capturing) {
    snprintf(out, size, "Listening... %s", kEscHint);
    return kLauncherPromptWarning;
  }
  return kLauncherPromptNone;
}

// ---- The card ----

void launcher_controller_binds_card_draw(LauncherContext *ctx, const LauncherStyle *style, int player) {
  if (!ctx || ctx->hide_bindings_card) return;
  // A null style selects the launcher's own, so the forms below can use the pointer without
  // checking it.
  style = style ? style : launcher_style();
  // Clamped once here, because the forms index the per-player arrays directly.
  const int p = clamp_player(player);
  if (console_is(ctx, "psx")) {
    if (launcher_port_uses_gamepad(ctx)) psx_pad_form(ctx, style, p);
    else psx_key_form(ctx, style, p);
    return;
  }
  generic_form(ctx, style, p);
}
