// Page library: the bindings card of the controller configuration page, its library-wide state
// (the PlayStation profile-saved deadlines and the auto map) and the rules it draws by: the
// PlayStation layout, the generic table's cell order and columns, repeated keys and the prompts.
// The card itself is launcher_controller_binds_card_draw (lib_page_bodies.h).
#pragma once

#include <cstddef>

#include "launcher/lib_context.h"
#include "launcher/lib_widgets.h"
#include "runtime/base/types.h"

// ---- Library-wide state ----
// The generic form's auto map: the next cell to capture and the player it runs for, both -1 idle.
struct LauncherAutoMap {
  i32 next;
  i32 player;
};
extern LauncherAutoMap g_launcher_auto_map;
// The notes under the two PlayStation forms after a save (LauncherSavedNote, lib_widgets.h), and
// the one under the controller page's profile buttons (how a save, rename or delete went).
extern LauncherSavedNote g_launcher_psx_pad_saved;
extern LauncherSavedNote g_launcher_psx_keys_saved;
extern LauncherSavedNote g_launcher_profile_note;

// ---- PlayStation ----
// Eight rows of three action indices: the face and shoulder buttons, then the sticks.
constexpr int kLauncherPsxBindLayoutRows = 8;
extern const i32 kLauncherPsxBindLayout[kLauncherPsxBindLayoutRows][3];

// The console's name of an action, "?" when it has none.
const char *launcher_binds_action_name(const LauncherConsole *console, int action);
// A caption that stands for no binding: empty or "(unbound)".
bool launcher_binds_text_unbound(const char *text);
// A bound key caption held by more than one of the player's 48 key captions (both columns).
bool launcher_binds_key_repeated(const LauncherContext *ctx, int player, const char *text);
// The actions other than this button that hold its caption, by name, joined by ", " and cut to
// at most 159 bytes (never inside a UTF-8 sequence). Empty when the caption is unbound.
void launcher_binds_also_bound(const LauncherContext *ctx, int player, int action, int column, char *out,
                               size_t size);
// The hover text of a PlayStation key button (column 0 primary, 1 alternate).
void launcher_binds_key_hover(const LauncherContext *ctx, int player, int action, int column, char *out,
                              size_t size);

// The line under the PlayStation gamepad table while a pad capture runs (false: none runs).
bool launcher_psx_pad_prompt(const LauncherContext *ctx, char *out, size_t size);
// The line under the PlayStation keyboard table while a key capture runs (false: none runs).
bool launcher_psx_key_prompt(const LauncherContext *ctx, char *out, size_t size);

// ---- Generic form ----
// The table's cells: with a console grid whose cell count equals `rows`, its columns and its
// actions in column order; otherwise `rows` cells in action order and columns 0 (computed from
// the width). -1 marks a grid cell that names no action.
struct LauncherBindsOrder {
  i32 count;
  i32 columns;
  i32 action[kLauncherBindRows];
};
void launcher_binds_order(const LauncherConsole *console, int rows, LauncherBindsOrder *out);
// Table columns for the available width when no grid is used: label width L plus the buttons,
// clamped to 1..4.
int launcher_binds_computed_columns(float width, float label_width, float button_width, int binding_columns);

enum LauncherPromptTone { kLauncherPromptNone = 0, kLauncherPromptAccent = 1, kLauncherPromptWarning = 2 };
// The generic form's line under its buttons for the player: the auto map's progress (accent),
// its wait for a released pad or a running capture (warning), else none.
int launcher_binds_prompt(const LauncherContext *ctx, int player, const LauncherBindsOrder *order, bool pad_mode,
                          bool pad_busy, char *out, size_t size);
