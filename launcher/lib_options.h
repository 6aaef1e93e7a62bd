// The launcher page library's option callbacks over the LauncherContext: cycling options with
// their labels, two-state switches, clamping setters, text setters, renderer and resolution
// choices, players and ports, binding captures, Transfer Pak slots, save-file actions and the
// label walk that sizes a cycling option's button. Pages change settings only through these.
// A null context makes setters do nothing and getters return their stated default. Labels are
// constants, pointers into the context, or one buffer per callback, valid until its next call.
#pragma once

#include "launcher/lib_context.h"

typedef void (*LauncherNextFn)(LauncherContext *ctx);
typedef const char *(*LauncherLabelFn)(const LauncherContext *ctx);
typedef void (*LauncherMeasureFn)(const char *text, void *user);

// ---- Cycling options: next advances the setting, label captions it ----
void launcher_antialiasing_next(LauncherContext *ctx);
const char *launcher_antialiasing_label(const LauncherContext *ctx);
void launcher_aspect_next(LauncherContext *ctx);
const char *launcher_aspect_label(const LauncherContext *ctx);
void launcher_layout_next(LauncherContext *ctx);
const char *launcher_layout_label(const LauncherContext *ctx);
void launcher_fmv_filter_next(LauncherContext *ctx);
const char *launcher_fmv_filter_label(const LauncherContext *ctx);
void launcher_sample_rate_next(LauncherContext *ctx);
const char *launcher_sample_rate_label(const LauncherContext *ctx);
void launcher_fps_cap_next(LauncherContext *ctx);
const char *launcher_fps_cap_label(const LauncherContext *ctx);
void launcher_language_next(LauncherContext *ctx);
const char *launcher_language_label(const LauncherContext *ctx);
void launcher_rewind_buffer_next(LauncherContext *ctx);
const char *launcher_rewind_buffer_label(const LauncherContext *ctx);
void launcher_rewind_interval_next(LauncherContext *ctx);
const char *launcher_rewind_interval_label(const LauncherContext *ctx);
void launcher_scaling_filter_next(LauncherContext *ctx);
const char *launcher_scaling_filter_label(const LauncherContext *ctx);
void launcher_screen_model_next(LauncherContext *ctx);
const char *launcher_screen_model_label(const LauncherContext *ctx);
void launcher_supersampling_next(LauncherContext *ctx);
const char *launcher_supersampling_label(const LauncherContext *ctx);
void launcher_render_width_next(LauncherContext *ctx);
const char *launcher_render_size_label(const LauncherContext *ctx);
void launcher_texture_filter_next(LauncherContext *ctx);
const char *launcher_texture_filter_label(const LauncherContext *ctx);

// Walks an option's captions on a scratch copy of the context (the real one is untouched):
// measure gets each distinct caption in click order; at most 64. Returns how many, 0 when ctx,
// next, label or measure is null.
int launcher_collect_option_labels(const LauncherContext *ctx, LauncherNextFn next, LauncherLabelFn label,
                                   LauncherMeasureFn measure, void *user);

// ---- Two-state switches (each only when its capability is offered) ----
void launcher_affine_smoothing_toggle(LauncherContext *ctx);
void launcher_frame_blend_toggle(LauncherContext *ctx);
void launcher_frame_interpolation_toggle(LauncherContext *ctx);
void launcher_hd_textures_toggle(LauncherContext *ctx);
void launcher_integer_scaling_toggle(LauncherContext *ctx);
void launcher_memory_card_toggle(LauncherContext *ctx, int slot);
void launcher_mouse_invert_x_toggle(LauncherContext *ctx);
void launcher_mouse_invert_y_toggle(LauncherContext *ctx);
void launcher_msu1_toggle(LauncherContext *ctx);
void launcher_rewind_toggle(LauncherContext *ctx);
void launcher_skip_fmv_toggle(LauncherContext *ctx);
void launcher_hq_spu_toggle(LauncherContext *ctx);
void launcher_linear_filter_toggle(LauncherContext *ctx);
void launcher_scanlines_toggle(LauncherContext *ctx);
void launcher_vsync_toggle(LauncherContext *ctx);
void launcher_virtual_stylus_toggle(LauncherContext *ctx);
bool launcher_virtual_stylus_offered(const LauncherContext *ctx);
bool launcher_virtual_stylus_on(const LauncherContext *ctx);

// ---- Setters with clamps ----
void launcher_set_deadzone(LauncherContext *ctx, int player, int value);
void launcher_set_fullscreen(LauncherContext *ctx, int mode);
const char *launcher_fullscreen_label(const LauncherContext *ctx);
void launcher_set_gyro_sensitivity(LauncherContext *ctx, float x);
void launcher_set_mouse_button(LauncherContext *ctx, int index, int value);
float launcher_set_mouse_sensitivity(LauncherContext *ctx, float x);  // the value stored
void launcher_set_run_ahead(LauncherContext *ctx, int frames);
void launcher_set_window_scale(LauncherContext *ctx, int n);
void launcher_set_scanline_strength(LauncherContext *ctx, int n);
int launcher_scanline_strength(const LauncherContext *ctx);
void launcher_set_vsync(LauncherContext *ctx, int mode);
const char *launcher_vsync_label(const LauncherContext *ctx);
void launcher_volume_step(LauncherContext *ctx, int delta);
void launcher_set_resolution(LauncherContext *ctx, int index);
void launcher_set_solar_full_sun(LauncherContext *ctx, int irradiance);
void launcher_set_solar_level(LauncherContext *ctx, int n);
void launcher_set_solar_fixed(LauncherContext *ctx, int flag);

// ---- Text setters (cut to the field; null counts as empty) ----
void launcher_set_audio_device(LauncherContext *ctx, const char *text);
const char *launcher_audio_device_label(const LauncherContext *ctx);
void launcher_set_hd_texture_pack(LauncherContext *ctx, const char *text);
void launcher_set_msu1_pack(LauncherContext *ctx, const char *text);
void launcher_set_shader_preset(LauncherContext *ctx, const char *text);
void launcher_shader_clear(LauncherContext *ctx);
void launcher_set_solar_postal_code(LauncherContext *ctx, const char *text);
void launcher_set_solar_region(LauncherContext *ctx, const char *text);

// ---- Renderer: front-end lists, else the console's pair, else "Software"/"OpenGL" ----
int launcher_renderer_count(const LauncherContext *ctx);
const char *launcher_renderer_item(const LauncherContext *ctx, int index);
const char *launcher_renderer_label(const LauncherContext *ctx);
const char *launcher_renderer_note(const LauncherContext *ctx);
bool launcher_renderer_available(const LauncherContext *ctx);
void launcher_set_renderer(LauncherContext *ctx, int index);
void launcher_sync_renderer_id(LauncherContext *ctx);
bool launcher_render_thread_offered(const LauncherContext *ctx);
bool launcher_render_thread_on(const LauncherContext *ctx);

// ---- Internal resolution from the front end's lists ----
bool launcher_resolution_available(const LauncherContext *ctx);
int launcher_resolution_count(const LauncherContext *ctx);
int launcher_resolution_index(const LauncherContext *ctx);
const char *launcher_resolution_label(const LauncherContext *ctx);
const char *launcher_resolution_item(const LauncherContext *ctx, int index);
const char *launcher_resolution_note(const LauncherContext *ctx);

// ---- Players and ports ----
int launcher_player_count(const LauncherContext *ctx);  // player slots shown, 0..4
int launcher_port_count(const LauncherContext *ctx);
bool launcher_multitap1_offered(const LauncherContext *ctx);
bool launcher_multitap1_on(const LauncherContext *ctx);
bool launcher_multitap2_offered(const LauncherContext *ctx);
bool launcher_multitap2_on(const LauncherContext *ctx);
void launcher_multitap1_toggle(LauncherContext *ctx);
void launcher_multitap2_toggle(LauncherContext *ctx);
int launcher_port_button_count(const LauncherContext *ctx, int port);
void launcher_set_port_type(LauncherContext *ctx, int port, int type);
void launcher_sync_port_type(LauncherContext *ctx, int player);
void launcher_set_input_device(LauncherContext *ctx, int player, int source, int instance, const char *name,
                               const char *guid);
void launcher_use_keyboard_mouse(LauncherContext *ctx, int flag);
const char *launcher_input_device_label(const LauncherContext *ctx, int player);
bool launcher_port_uses_gamepad(const LauncherContext *ctx);
void launcher_configure_player(LauncherContext *ctx, int player);
void launcher_reset_player_binds(LauncherContext *ctx, int player);

// ---- Binding capture: these start one; the front end's input handling finishes it ----
void launcher_capture_shortcut(LauncherContext *ctx, int row, int from_pad);
int launcher_capture_binding_row(LauncherContext *ctx, int row);  // the row count
int launcher_capture_binding_row_slot(LauncherContext *ctx, int row, int slot);
int launcher_capture_pad_row(LauncherContext *ctx, int row);
void launcher_capture_camera_key(LauncherContext *ctx, int index);
void launcher_capture_hotkey(LauncherContext *ctx, int index);
void launcher_start_guided_pass(LauncherContext *ctx);
const char *launcher_hotkey_name(const LauncherContext *ctx, int index);

// ---- Transfer Pak slots (players below launcher_player_count) ----
void launcher_tpak_set_cartridge(LauncherContext *ctx, int player, const char *path);
void launcher_tpak_set_save(LauncherContext *ctx, int player, const char *path);
void launcher_tpak_clear(LauncherContext *ctx, int player);
int launcher_tpak_kind(const LauncherContext *ctx, int player);  // 0 none, 1 Transfer Pak
void launcher_tpak_toggle(LauncherContext *ctx, int player);

// ---- Save file, MSU-1 offer, light gun, mods ----
// What a battery-save clear or import did; every failure leaves the save as it was.
enum LauncherSaveResult : int {
  kLauncherSaveNothing = 0,     // nothing to do: no save path or chosen file, no save to clear, the save itself
  kLauncherSaveDone = 1,        // cleared (a copy in "<save>.bak") or imported (the old save in "<save>.bak")
  kLauncherSaveUnreadable = 2,  // the chosen file could not be read
  kLauncherSaveNoBackup = 3,    // "<save>.bak" could not be written, so the save was not touched
  kLauncherSaveNotWritten = 4,  // the save could not be deleted or replaced (the backup was written)
};
LauncherSaveResult launcher_save_clear(LauncherContext *ctx);
LauncherSaveResult launcher_save_import(LauncherContext *ctx, const char *path);
void launcher_msu1_offer_close(LauncherContext *ctx);
void launcher_zapper_mouse_toggle(LauncherContext *ctx);
void launcher_zapper_crosshair_toggle(LauncherContext *ctx);
const char *launcher_vsync_override_mod(const LauncherContext *ctx);
