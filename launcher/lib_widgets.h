// Page library: the small drawing helpers the pages share (headers, setting labels with their
// help texts, option combos and their width rule, check marks, cover pictures), the listing of
// cover pictures, gamepad slots and the naming of pad buttons and axes, the scan of shader
// presets, and the mod-feature predicates. Drawing functions need a current Dear ImGui frame.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "launcher/launcher.h"
#include "launcher/lib_context.h"
#include "launcher/lib_style.h"
#include "runtime/base/types.h"

struct ModProviderOps;
struct ModFeatureInfo;
struct ModResourceInfo;
struct SDL_Gamepad;

// ---- Text and layout ----
const char *launcher_str_or_empty(const char *text);
// The text when it fits `width` pixels, else "…" and the longest tail that fits ("…" alone
// when none does). Needs a current ImGui font.
void launcher_ellipsize(const char *text, float width, char *buffer, size_t size);
void launcher_section_header(const char *text);
void launcher_player_header(int player, const char *name);
// The help text shown over a setting label, null when the label has none.
const char *launcher_setting_help(const char *label);
void launcher_setting_label(const char *label, const LauncherStyle *style, float width);
void launcher_label_cell(const char *label, const LauncherStyle *style, float x);
float launcher_combo_width(const char *label, const LauncherStyle *style, float widest, bool with_arrow);
// Measure callback of launcher_collect_option_labels: `widest` is a float* raised to the width.
void launcher_measure_label(const char *text, void *widest);
void launcher_check_row(const char *label, const char *value, const LauncherStyle *style, bool show_mark, bool ok);
void launcher_check_mark(bool ok, const LauncherStyle *style);

struct LauncherComboItem {
  int value;
  const char *caption;
};
// A labelled combo; the value picked this frame, else `current`.
int launcher_combo_row(const char *label, const LauncherStyle *style, const char *id, const LauncherComboItem *items,
                       int count, int current);
void launcher_fullscreen_row(LauncherContext *ctx, const LauncherStyle *style);
void launcher_run_ahead_row(LauncherContext *ctx, const LauncherStyle *style);
float launcher_vsync_combo_width(const LauncherStyle *style);
void launcher_pak_kind_combo(LauncherContext *ctx, int player, float width);
void launcher_port_type_buttons(LauncherContext *ctx, const LauncherStyle *style, int port, float width);

// ---- Outcome notes ----
// The note under a form after an action that writes a file: until when (ImGui::GetTime()
// seconds) it shows, whether the action did what it said, and its text (null: "Input Profile
// Saved!" or "Input Profile Not Saved - ...", by the outcome).
struct LauncherSavedNote {
  double until;
  bool ok;
  const char *text;
};
extern const char *const kLauncherProfileSavedText;
extern const char *const kLauncherProfileNotSavedText;
// Starts the note for 2.5 seconds; `text` (a constant, or null for the profile texts) is what it
// says. Works outside a frame too (callbacks of pickers run there): the note then starts at 0.
void launcher_saved_note_set(LauncherSavedNote *note, bool ok, const char *text = nullptr);
// Draws the note while its time lasts: success in the heading colour, failure in the fail colour.
void launcher_saved_note_draw(const LauncherStyle *style, const LauncherSavedNote &note);

// ---- Pictures ----
void launcher_cover_draw(const LauncherTexture *texture, float width, float height);
void launcher_image_fit(const LauncherTexture *texture, float width, float height);
// 0 front, 1 back, 2 disc, 3 other, from the file stem of a UTF-8 path.
int launcher_cover_side(const char *path);
bool launcher_cover_folder_name_ok(const char *name);
// The cover pictures of base/folder as UTF-8 paths, in launcher_cover_less order.
std::vector<std::string> launcher_list_cover_files(const char *base, const char *folder);

// ---- Gamepads ----
constexpr int kLauncherGamepadSlots = 8;
struct LauncherGamepadSlot {
  int instance_id;
  SDL_Gamepad *gamepad;  // in use when set
};
extern LauncherGamepadSlot g_launcher_gamepad_slots[kLauncherGamepadSlots];
LauncherGamepadSlot *bind_find_gamepad_slot(int instance);
// Opens the gamepad into a free slot (or returns the slot that has it); null when none is free
// or SDL cannot open it.
LauncherGamepadSlot *bind_gamepad_slot_open(int instance);
void bind_gamepad_slot_close(int instance);
void bind_gamepad_slots_close_all();
bool bind_gamepad_is_idle(int instance);
const char *launcher_pad_button_name(int button);
void launcher_gamepad_binding_name(int code, char *buffer, size_t size);

// ---- Shader presets ----
struct LauncherShaderPreset {
  std::string label;
  std::string path;  // full path, UTF-8
};
void launcher_scan_shader_presets();
// The same scan over another shader folder (UTF-8).
void launcher_scan_shader_presets_in(const char *root);
const std::vector<LauncherShaderPreset> &launcher_shader_presets();
// True when a part of the relative path ('/' or '\' separated) starts with '_' or '.'.
bool launcher_path_hidden(const char *relative);
// "crt/crt-soft_v2.glslp" -> "Crt Soft V2" (the file name without its extension).
std::string launcher_shader_label(const char *relative);
bool launcher_same_path(const char *path, const char *other);

// ---- Mods ----
bool launcher_mod_op_allowed(const ModProviderOps *provider, const ModFeatureInfo *feature);
struct LauncherModFeatureRow {
  int index;
  const ModFeatureInfo *info;
};
bool launcher_mod_feature_order(const LauncherModFeatureRow &a, const LauncherModFeatureRow &b);
bool launcher_resource_is_folder(const ModResourceInfo *resource);
