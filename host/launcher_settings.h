// The two records the host and a launcher exchange (the player-facing settings snapshot and the
// title/console description), the supported-ROM row, the launcher's result code, and the export,
// apply and console-profile operations that fill and read them.
#pragma once

#include <cstddef>

#include "runtime/base/types.h"

struct ModProviderOps;

// Fixed layout shared with launcher front ends: fields are only ever appended, never moved.
struct LauncherSettings {
  i32 output_method;  // 0 SDL renderer, 1 SDL software renderer, 2 OpenGL
  i32 window_scale;
  i32 fullscreen;
  i32 ignore_aspect_ratio;
  i32 linear_filtering;
  i32 widescreen;
  i32 audio_enabled;
  i32 audio_rate;
  i32 volume;  // 0..100
  i32 input_source[8];  // 0 none, 1 keyboard, 2 gamepad
  i32 deadzone[8];      // percent of the axis range
  i32 skip_launcher;
  i32 msu1_enabled;
  char msu1_pack_path[512];
  i32 port_type[8];
  i32 aspect_index;
  i32 render_width;
  i32 renderer_index;
  i32 supersampling;
  i32 antialiasing;
  i32 texture_filter;
  i32 screen_model;
  i32 frame_interpolation;
  i32 fps_cap;
  i32 high_quality_spu;
  i32 skip_fmv;
  i32 language_index;
  char bios_path[512];
  char memory_card_path[2][512];
  i32 memory_card_enabled[2];
  char audio_device[128];
  char tpak_cart_path[4][512];
  char tpak_save_path[4][512];
  i32 tpak_mode[4];
  i32 keyboard_mouse;
  float mouse_sensitivity;
  i32 mouse_invert_x;
  i32 mouse_invert_y;
  i32 mouse_buttons[3];
  i32 integer_scaling;
  i32 hd_textures;
  char hd_pack_path[512];
  i32 aspect_hold;
  char controller_note[64];
  i32 netplay_match;
  char device_guid[8][40];
  float gyro_sensitivity;
  i32 sharp_fractional;
  i32 affine_smoothing;
  char solar_postal_code[16];
  char solar_region[8];
  i32 solar_fixed;
  i32 solar_level;
  i32 solar_full_sun;
  i32 screen_layout;
  i32 multitap1;
  i32 multitap2;
  i32 binds_primary[8][24];
  i32 binds_secondary[8][24];
  i32 fast_forward_speed;
  i32 hotkey_keys[8];
  i32 hotkey_pad[8];
  i32 rewind_depth;
  i32 rewind_interval;
  char player_name[64];
  char shader_path[512];
  i32 fmv_filter;
  i32 vsync_mode;  // 1 on, 2 off, 3 adaptive
  i32 rewind_enabled;
  i32 disc_number;
  i32 virtual_stylus;
  i32 frame_blend;
  i32 run_ahead;
  char renderer_id[64];
  i32 gamepad_instance[8];  // joystick instance id + 1, 0 none
  i32 scanlines;
  i32 scanline_strength;
  i32 internal_resolution;
  i32 keyboard_toggle_request[2];
  i32 render_thread;
  i32 present_thread;
  i32 smooth_motion;
  i32 fast_forward_hold;
};

// One supported-ROM row; the texts belong to the host's catalog.
struct LauncherRomRow {
  const char *name;
  const char *sha256;
  const char *sha1;
  const char *crc32;
  i32 supported;  // 1: the dump this build was made from
  const char *note;
};

// A binding row of a console description record.
struct LauncherBindingRow {
  const char *label;
  const char *binding;
};

// Static description of a console that a launcher front end can present.
struct LauncherConsoleRecord {
  i32 word_a;
  i32 word_b;
  const char *key;
  const char *name;
  const char *key_again;
  const char *media_noun;
  const LauncherBindingRow *bind_rows;
  i32 bind_row_count;
  const char *pad_picture;
};

// Progress of a long tool operation: fraction 0..1, or -1 for none.
typedef void (*LauncherToolProgress)(void *user, float fraction, const char *text);
typedef int (*LauncherToolGenerate)(const char *rom_path, char *out, size_t out_size, char *error, size_t error_size,
                                    LauncherToolProgress progress, void *user);
typedef int (*LauncherToolSchedule)(const char *ignored, char *out, size_t out_size, char *error, size_t error_size,
                                    LauncherToolProgress progress, void *user);
typedef int (*LauncherToolReady)();
typedef int (*LauncherToolEnsure)(int mode, const char *zip_path, char *error, size_t error_size,
                                  LauncherToolProgress progress, void *user);
typedef int (*LauncherToolCheckUpdate)(char *installed, size_t installed_size, char *latest, size_t latest_size);
typedef int (*LauncherDescribeRom)(void *user, const u8 *bytes, size_t size, char *out, size_t out_size);

// The hint about ROM dumps a title without one of its own hands to launchers.
constexpr const char *kHostDefaultRomHint =
    "Headered (.smc) and headerless (.sfc) copies of the right dump both work; renaming a file does not change which "
    "dump it is.";

// What a launcher needs to know about the title and the console. Texts belong to the title
// descriptor or the host; the row array lives until the next export.
struct LauncherDesc {
  const char *title;
  const char *region_label;
  u32 expected_crc32;
  i32 expected_known;
  const u8 *expected_sha256;  // 32 bytes
  u64 expected_sha256_count;
  const char *const *accepted_sha1;
  u64 accepted_sha1_count;
  i32 title_option1;
  i32 player_count;
  i32 title_option2;
  const char *save_path;
  const char *console_name;
  const char *console_key;
  const char *config_path;
  i32 cap_a, cap_b, cap_c, cap_d, cap_e, cap_f, cap_g, cap_h, cap_i, cap_j, cap_k, cap_l;
  const char *media_noun;
  const char *poster_path;
  const char *const *aspect_labels;
  i32 aspect_count;
  const char *const *renderer_labels;
  i32 renderer_count;
  i32 cap_m, cap_n;
  // Local rebuild tool action.
  i32 tool_needs_setup;
  const char *tool_button_label;
  const char *tool_help;
  const ModProviderOps *mods;
  i32 tool_registered;
  const char *tool_step_label;
  const char *tool_busy_text;
  const char *tool_done_text;
  LauncherToolGenerate tool_generate;
  LauncherToolSchedule tool_schedule_rebuild;
  i32 tool_rebuild_offered;
  i32 tool_rebuild_exits;
  const char *tool_rebuild_busy_text;
  const char *tool_rebuild_exit_text;
  i32 tool_needs_setup_again;
  i32 tool_toolchain_offered;
  LauncherToolReady tool_tools_ready;
  LauncherToolEnsure tool_ensure_toolchain;
  i32 rewind_offered;
  i32 cap_o;
  i32 tool_update_offered;
  LauncherToolCheckUpdate tool_check_update;
  const char *aspect_label;
  const char *aspect_help;
  i32 cap_p;
  const char *const *extra_input_names;
  i32 extra_input_count;
  i32 shader_offered;
  i32 cap_q;
  const LauncherConsoleRecord *console_records[2];
  i32 cap_r;
  i32 host_word1;
  i32 host_word2;
  i32 builtin_aspect_list;
  i32 in_game;
  i32 title_flag;
  i32 cap_s;
  void (*after_launcher)(int action);
  const LauncherRomRow *rom_rows;
  i32 rom_row_count;
  const char *rom_hint;  // the title's, else kHostDefaultRomHint
  LauncherDescribeRom describe_rom;
  void *describe_rom_user;
  i32 cap_t;
};

// What launcher_run returns.
enum LauncherAction : int {
  kLauncherPlay = 0,      // the chosen ROM path is in the caller's buffer
  kLauncherQuit = 1,
  kLauncherNoWindow = 2,  // nothing was written; the host goes on without it
  kLauncherRestartForRebuild = 3,
};

// Fills both records from the host's settings, the title descriptor and host state.
void host_export_launcher_settings(LauncherSettings *settings, LauncherDesc *desc, const char *config_path,
                                   int in_game);
// Applies what the launcher changed in the block since the last export to the host's settings,
// rewrites config.ini with what that changed, and reloads the key and pad maps.
void host_apply_launcher_settings(const LauncherSettings *settings, const char *config_path);
// Fills the console part of a descriptor from a console key; 1 when the key matched a profile.
int host_platform_profile_lookup(const char *console_key, LauncherDesc *desc);

struct RomCatalogEntry;
// Start-up hands the export the supported-ROM catalog (kept by the caller for the process) and
// whether the mod runtime started.
void host_launcher_set_catalog(const RomCatalogEntry *rows, int count);
void host_launcher_set_mods_available(int available);

// The layout is shared with front ends built separately: pin it (64-bit targets).
static_assert(sizeof(float) == 4 && sizeof(void *) == 8, "launcher records assume a 64-bit target");
static_assert(offsetof(LauncherSettings, input_source) == 36);
static_assert(offsetof(LauncherSettings, msu1_pack_path) == 108);
static_assert(offsetof(LauncherSettings, aspect_index) == 652);
static_assert(offsetof(LauncherSettings, bios_path) == 700);
static_assert(offsetof(LauncherSettings, audio_device) == 2244);
static_assert(offsetof(LauncherSettings, keyboard_mouse) == 6484);
static_assert(offsetof(LauncherSettings, netplay_match) == 7100);
static_assert(offsetof(LauncherSettings, binds_primary) == 7484);
static_assert(offsetof(LauncherSettings, shader_path) == 9160);
static_assert(offsetof(LauncherSettings, vsync_mode) == 9676);
static_assert(offsetof(LauncherSettings, gamepad_instance) == 9764);
static_assert(sizeof(LauncherSettings) == 9832);
static_assert(sizeof(LauncherRomRow) == 48);
static_assert(offsetof(LauncherDesc, title_option1) == 56);
static_assert(offsetof(LauncherDesc, cap_a) == 104);
static_assert(offsetof(LauncherDesc, media_noun) == 152);
static_assert(offsetof(LauncherDesc, tool_needs_setup) == 204);
static_assert(offsetof(LauncherDesc, mods) == 224);
static_assert(offsetof(LauncherDesc, tool_generate) == 264);
static_assert(offsetof(LauncherDesc, tool_tools_ready) == 312);
static_assert(offsetof(LauncherDesc, tool_check_update) == 344);
static_assert(offsetof(LauncherDesc, console_records) == 400);
static_assert(offsetof(LauncherDesc, after_launcher) == 448);
static_assert(offsetof(LauncherDesc, describe_rom) == 480);
static_assert(sizeof(LauncherDesc) == 504);
