// Page library: the contents of the bigger pages that the page table's card wrappers hand over
// to: display, audio and shader rows; player cards, input, hotkeys and shortcuts; the game,
// system, save-slot and solar pages; the controller configuration page. Also the connected
// gamepads the front end lists for the player cards.
#pragma once

#include <cstddef>
#include <string>

#include "launcher/launcher.h"  // LauncherTexture
#include "launcher/lib_style.h"
#include "runtime/base/types.h"

struct LauncherContext;
struct LauncherSavedNote;  // lib_widgets.h
enum LauncherSaveResult : int;  // lib_options.h

// ---- Display, audio and shader pages ----
void launcher_display_page_draw(LauncherContext *ctx, const LauncherStyle *style);
void launcher_aspect_row_draw(LauncherContext *ctx, const LauncherStyle *style);
// label_column > 0 places the control that far from the row start; 0 after the label.
void launcher_shader_page_draw(LauncherContext *ctx, const LauncherStyle *style, float label_column);
bool launcher_vsync_override_row_draw(LauncherContext *ctx, const LauncherStyle *style);
void launcher_audio_page_draw(LauncherContext *ctx, const LauncherStyle *style);
void launcher_fast_forward_row_draw(LauncherContext *ctx);
// Stores a fast-forward speed typed or slid in x units: clamped to the range and rounded to
// the speed unit (halves away from zero); a value that is not finite is ignored.
void launcher_fast_forward_store(LauncherContext *ctx, float value);
// The text a chosen shader preset is stored as: under "assets/shaders" for "SUPER NINTENDO",
// else relative to the working directory; the preset's own path when either form fails.
std::string launcher_shader_stored_path(const LauncherContext *ctx, const char *preset);

// ---- Player cards, input and hotkey pages ----
struct LauncherGamepad {
  i32 instance_id;  // 0: none
  char name[64];
  char guid[40];
  i32 gyro_present;
  float gyro_rate;  // radians per second
};
constexpr int kLauncherGamepadMax = 16;
// The front end lists the connected gamepads here.
extern LauncherGamepad g_launcher_gamepads[kLauncherGamepadMax];
extern int g_launcher_gamepad_count;
// The player tab shown on the controller page.
extern i32 g_launcher_selected_player;
// The player card's controller pictures, A (plain), B (the console's variant) and C (the
// variant's keyboard / second-type picture); the front end loads them (id 0: an empty box).
extern LauncherTexture g_launcher_controller_pictures[3];

// The front end's netplay provider. Each query gets `user` first; any may be null.
struct LauncherNetplayOps {
  void *user;
  // Non-zero when answered: *in_session non-zero while a session runs, *seat the local seat
  // (negative: not known yet).
  int (*status)(void *user, i32 *in_session, i32 *seat);
  // The local player's name (NUL-terminated, cut to size); non-zero when there is one.
  int (*local_name)(void *user, char *out, size_t size);
  int (*member_count)(void *user);
  // Name and seat of member i (seat negative: none given); non-zero when i exists.
  int (*member_at)(void *user, int index, char *name, size_t size, i32 *seat);
  // Asks the provider to fetch the session's state again.
  void (*refresh)(void *user);
};
// The local player's 0-based seat for the first player card's title (0 when not known).
int launcher_netplay_local_seat(const LauncherContext *ctx);

// The width of the selected player's card for an available width W and group gap g: half of
// W - g when a pak card stands beside it (a player with pak slots and W >= g + 600), else W.
float launcher_player_card_width(const LauncherContext *ctx, int player, float available, float gap);
// Which controller picture a player's card shows: 0 A, 1 B, 2 C.
int launcher_player_picture(const LauncherContext *ctx, int player);

// One gamepad row of the input-source list.
struct LauncherDeviceRow {
  char guid[40];
  char label[64];
  i32 instance;
  u8 connected;
  u8 taken;  // another player uses this pad
};
constexpr int kLauncherDeviceRows = 32;
// The gamepad rows player p's input-source list shows (not for "nes", which lists the
// connected pads alone): saved "psx" devices, the player's current pad, then connected pads,
// each GUID once. Returns how many were written (at most max).
int launcher_input_device_rows(LauncherContext *ctx, int player, LauncherDeviceRow *rows, int max);

void launcher_player_cards_draw(LauncherContext *ctx, const LauncherStyle *style);
void launcher_player_tabs_draw(LauncherContext *ctx, const LauncherStyle *style, int count);
void launcher_player_card_draw(LauncherContext *ctx, const LauncherStyle *style, int player, float width);
void launcher_input_source_list_draw(LauncherContext *ctx, int player);
void launcher_input_page_draw(LauncherContext *ctx, const LauncherStyle *style);
void launcher_hotkeys_page_draw(LauncherContext *ctx, const LauncherStyle *style);
// The hotkeys the HOTKEYS page shows (bit i: hotkey i) and its column count for a width.
u32 launcher_hotkeys_shown(const LauncherContext *ctx);
int launcher_hotkeys_columns(float width);
void launcher_shortcuts_page_draw(LauncherContext *ctx, const LauncherStyle *style);
void launcher_shortcut_chord_hint_draw(LauncherContext *ctx, const LauncherStyle *style);
// The Controller column's caption of a stored pad code ("select + ..." for "psx" single buttons).
void launcher_shortcut_pad_caption(const LauncherContext *ctx, int code, char *out, size_t size);

// ---- Game, system, save and peripheral pages ----
// fixed_height false: the card sizes to its content.
void launcher_game_page_draw(LauncherContext *ctx, const LauncherStyle *style, bool fixed_height);
void launcher_disc_check_draw(LauncherContext *ctx, const LauncherStyle *style, float width);
void launcher_system_page_draw(LauncherContext *ctx, const LauncherStyle *style);
void launcher_bios_row_draw(LauncherContext *ctx, const LauncherStyle *style);
void launcher_memory_card_slot_draw(LauncherContext *ctx, const LauncherStyle *style, int slot);
void launcher_password_page_draw(LauncherContext *ctx, const LauncherStyle *style);
void launcher_quick_mods_draw(LauncherContext *ctx);
void launcher_solar_page_draw(LauncherContext *ctx, const LauncherStyle *style);
// The height the front end gives the game page (0: none, then no cover is drawn).
extern float g_launcher_page_height;
// The disc-status icons of the disc check (index 1 verified .. 4 not recognised; id 0: none).
extern LauncherTexture g_launcher_disc_icons[5];
// The game page's own estimate of its height without the cover, for an available width.
float launcher_game_page_estimate(const LauncherContext *ctx, float width);
// The memory-card picture the slot draws (the front end loads it; id 0: an empty box).
extern LauncherTexture g_launcher_memory_card_picture;
// Used blocks among the low 15 bits of a card's block map.
int launcher_memory_card_used_blocks(u16 blocks);
// The context has password fields (a save file or a text file for the password).
bool launcher_password_fields(const LauncherContext *ctx);
// The battery save's size in bytes, -1 without a save path or file.
long long launcher_save_file_size(const LauncherContext *ctx);
// The note under the battery-save row, started for an import's or clear's outcome (none for
// kLauncherSaveNothing).
extern LauncherSavedNote g_launcher_save_note;
void launcher_save_row_note(bool import, LauncherSaveResult result);

// ---- Controller configuration page ----
void launcher_controller_page_draw(LauncherContext *ctx, const LauncherStyle *style);
// The deadzone slider's top: 100 for a stored value above 50, else 50.
int launcher_deadzone_slider_max(int stored);
// The listed gamepad that feeds player p's motion meter: only for a gamepad source, the first
// pad with p's device instance (when non-zero) or p's GUID; null when none matches.
const LauncherGamepad *launcher_motion_source(const LauncherContext *ctx, int player);
// The pad's sensor rate in rad/s, 0 without a pad or a gyro.
float launcher_motion_rate(const LauncherGamepad *pad);
// The meter's output for a rate and sensitivity: -rate * 128 * sensitivity within +-1536.
float launcher_motion_output(float rate, float sensitivity);
// The contents of the page's bindings card for player p (the page draws the card around it).
void launcher_controller_binds_card_draw(LauncherContext *ctx, const LauncherStyle *style, int player);
