// The launcher page library's working record: the LauncherContext that every page, widget,
// binding routine and option callback takes first, the console description it points to, and
// the small records exchanged with the front end's callbacks. One flat record, copied whole.
#pragma once

#include <cstddef>
#include <type_traits>

#include "host/launcher_settings.h"
#include "runtime/base/types.h"

struct LauncherContext;
struct ModProviderOps;
struct LauncherNetplayOps;  // the front end's netplay provider (player cards)

// How the selected game file was identified.
enum MediaStatus : i32 {
  kMediaNone = 0,
  kMediaVerified = 1,
  kMediaNotVerifiable = 2,  // nothing to compare with
  kMediaWrongDump = 3,      // a known dump of something else
  kMediaUnrecognised = 4,
  kMediaArchive = 5,
  kMediaUnreadable = 6,
};

// ---- Records the front end's callbacks fill (the library zeroes each before the call) ----

struct LauncherBiosCheck {
  i32 usable;
  i32 reserved;
  char message[160];
  i32 needs_rebuild;  // a retail BIOS the current build does not contain
  i32 open_bios;      // the open replacement BIOS is in use
};

struct LauncherMemoryCardInfo {
  i32 formatted;
  i32 reserved;
  u8 block_used[15];  // blocks 1..15
};

struct LauncherDiscCheck {
  char serial[16];
  char region[8];
  i32 header_ok;
  i32 status;  // 1 verified, 2 with warnings, 3 failed, else not recognised
  i32 track_count;
  i32 tracks_ok;
  char track_text[65];
  char track_message[160];
  i32 sbi_state;  // 2 present, 1 missing, 0 not needed
  i32 attention;  // play must wait for the player
};

// What a Transfer Pak probe found in a Game Boy cartridge.
struct LauncherTpakInfo {
  char title[64];
  char save_summary[64];
  char save_id[16];
  i32 icon_kind;  // 0..4
  i32 reserved;
};

struct LauncherDiscRow {
  i32 number;
  const char *label;
  const char *path;
};

struct LauncherControllerType {
  i32 id;
  const char *label;
  i32 button_count;
};

typedef int (*LauncherDetectDiscRegion)(const char *game_path, LauncherDiscCheck *out);
typedef int (*LauncherResolveSbi)(const char *game_path, const char *sbi_path, char *out, size_t out_size,
                                  char *message, size_t message_size);
typedef int (*LauncherProbeMemoryCard)(const char *card_path, LauncherMemoryCardInfo *out);
typedef int (*LauncherVerifyBios)(const char *bios_path, LauncherBiosCheck *out);
typedef int (*LauncherVerifyBiosEx)(void *user, const char *bios_path, const char *game_path, LauncherBiosCheck *out);
typedef void (*LauncherSelectionChanged)(void *user, const char *game_path, const char *bios_path, int disc_count);
typedef void (*LauncherDiscsChanged)(void *user, const char *const *disc_paths, int count, const char *bios_path);
typedef int (*LauncherProbeTransferPak)(const char *cart_path, const char *save_path, LauncherTpakInfo *out);
typedef int (*LauncherIdentifyDump)(void *user, const u8 *data, size_t size, char *out, size_t out_size);
// The console's own memory-card slot check (slot 0 or 1).
typedef u8 (*LauncherCardSlotCheck)(LauncherContext *ctx, int slot);
// The console's own disc check over the context's disc fields (serial 16, region 8).
typedef u8 (*LauncherRegionCheck)(LauncherContext *ctx, char *serial, char *region, u8 *header_ok, i32 *status);

// The console a launcher serves; read-only, owned by the front end.
struct LauncherConsole {
  const char *key;  // "snes", "psx", "n64", ...
  i32 button_count;  // pad buttons when no controller type matches
  const LauncherControllerType *controller_types;
  i32 controller_type_count;
  i32 no_player_cap;  // max_player_slots does not apply
  LauncherCardSlotCheck card_slot_check;
  i32 media_kind;  // 1 disc media (never read for hashing)
  LauncherRegionCheck region_check;
  const char *const *screen_model_labels;
  i32 screen_model_count;
  const char *const *renderer_names;  // two: software, OpenGL
  // Read by single pages.
  i32 save_kind;  // 0 none, 1 cartridge saves, 2 memory cards
  i32 memory_card_slots;
  i32 hotkey_mask;
  u8 picture_variant;
  u8 hide_sample_rate;
  const char *const *action_names;  // at most 24
  i32 action_count;
  i32 binding_columns;
  u8 gamepad_bindings;
  const i32 *binding_grid;  // action indices, row by row
  i32 binding_grid_columns;
  i32 binding_grid_rows;
  const char *const *file_filters;
  i32 file_filter_count;
  const char *file_filter_default;
};

constexpr int kLauncherPlayers = 8;
constexpr int kLauncherBindRows = 24;
constexpr int kLauncherCaption = 32;
constexpr int kLauncherCameraKeys = 12;
constexpr int kLauncherHotkeys = 18;
constexpr int kLauncherMaxDiscs = 8;
constexpr int kLauncherPaks = 4;

// Nothing in it points into the context itself or owns memory: pages and the label walk copy it
// byte for byte. Every text array is NUL-terminated.
struct LauncherContext {
  // ---- Front-end block: filled before the first draw; callbacks never free what it points to ----
  const char *title;
  const char *region;
  u8 has_msu1;
  const char *msu1_note;
  const char *msu1_patch_path;
  u8 msu1_patch_offered;
  u8 msu1_patch_done;
  const char *save_path;
  u8 has_solar_sensor;
  u8 has_integer_scaling;
  u8 has_hd_textures;
  // Password save.
  const char *password_text_path;
  const char *password_save_path;
  i32 password_save_size;
  i32 password_record_offset;
  char password_text[128];
  u8 has_zapper;
  u8 zapper_mouse;
  u8 zapper_crosshair;
  // Memory cards and the front end's media services.
  u16 memory_card_blocks[2];
  u8 memory_card_new[2];
  u8 memory_card_formatted[2];
  u8 memory_card_present[2];
  LauncherDetectDiscRegion detect_disc_region;
  LauncherResolveSbi resolve_sbi;
  LauncherProbeMemoryCard probe_memory_card;
  LauncherVerifyBios verify_bios;
  LauncherVerifyBiosEx verify_bios_ex;  // preferred over verify_bios
  void *verify_bios_user;
  u8 persists_selection;
  LauncherSelectionChanged selection_changed;
  LauncherDiscsChanged discs_changed;
  void *selection_user;
  void *rebuild_action;  // non-null when the front end can regenerate and rebuild
  char launch_path[512];
  u8 disc_check_blocking;
  i32 max_player_slots;
  // Transfer Pak probes.
  LauncherProbeTransferPak probe_transfer_pak;
  LauncherTpakInfo tpak_info[kLauncherPaks];
  u8 tpak_present[kLauncherPaks];
  // Renderer and internal-resolution lists.
  const char *const *renderer_labels;
  i32 renderer_count;
  const char *const *renderer_ids;  // optional
  const char *renderer_note;
  const char *const *resolution_labels;
  const i32 *resolution_values;
  i32 resolution_count;
  const char *resolution_note;
  // Capabilities.
  u8 has_render_thread;
  u8 hide_linear_filter;
  u8 hide_bindings_card;
  u8 has_input_device_choice;
  u8 has_gyro;
  u8 has_sharp_fractional;
  u8 has_affine_smoothing;
  u8 has_frame_blending;
  u8 has_run_ahead;
  u8 has_shader_presets;
  const ModProviderOps *mods;  // null when mods are not offered
  char status_text[256];
  const char *const *aspect_labels;  // none: the three built-in choices
  i32 aspect_count;
  u8 aspect_experimental;
  const char *aspect_label_override;
  const char *aspect_note;
  u8 has_aspect_hold;
  const char *const *layout_labels;
  i32 layout_count;
  u8 has_virtual_stylus;
  u8 bindings_in_settings;  // binding changes go into settings, not the keybinds file
  i32 binding_row_count;
  i32 player_count;
  // What the game medium is expected to be.
  u32 expected_crc32;
  i32 has_expected_crc32;
  const u8 *expected_sha256;  // raw 32-byte digests
  u64 expected_sha256_count;
  const char *const *expected_sha1;  // hex texts
  u64 expected_sha1_count;
  const LauncherRomRow *rom_rows;
  i32 rom_row_count;
  const char *media_hint;
  LauncherIdentifyDump identify_dump;
  void *identify_user;
  u8 has_port_types;
  u8 port_type_per_device;
  i32 port_type_mode;
  i32 aspect_mask;  // bit 1: 16:9 allowed, bit 2: 21:9 allowed
  u8 has_window_size;
  u8 has_renderer_choice;
  u8 has_internal_resolution;
  u8 has_antialiasing;
  u8 has_texture_filter;
  const char *const *filter_labels;
  const i32 *filter_values;
  i32 filter_count;
  u8 has_fmv_filter;
  u8 has_screen_model;
  u8 has_scanlines;
  u8 has_frame_interpolation;
  u8 has_hq_spu;
  u8 has_rewind;
  u8 has_vsync_modes;
  u8 has_skip_fmv;
  u8 has_battery_save;  // the game keeps a battery save
  u8 has_bios;
  const char *required_bios_name;
  const char *const *bios_patterns;
  i32 bios_pattern_count;
  const char *bios_filter_name;
  const char *media_noun;  // "ROM" when empty
  const char *const *language_labels;
  i32 language_count;
  const LauncherConsole *console;  // null allowed
  // The selected game medium and its identification.
  u8 game_selected;
  char game_path[512];
  char sha1_hex[41];
  char game_file_name[128];
  char size_text[48];
  u8 crc32_match;
  u8 sha256_match;
  u8 sha1_match;
  i32 media_status;  // MediaStatus
  char sha256_hex[65];
  char crc32_hex[9];
  char identified_as[128];
  char media_message[1024];
  // Discs of a multi-disc game.
  const LauncherDiscRow *discs;
  i32 disc_count;
  i32 current_disc;
  char disc_paths[kLauncherMaxDiscs][512];  // a chosen path overrides the row's
  char disc_labels[kLauncherMaxDiscs][32];
  // The disc check.
  char disc_serial[16];
  char disc_region[8];
  u8 disc_header_ok;
  i32 disc_status;
  i32 disc_track_count;
  i32 disc_tracks_ok;
  char disc_track_text[65];
  char disc_track_message[160];
  i32 disc_sbi_state;
  u8 game_locked;  // fixed before the game started
  // Read by single pages.
  const char *artwork_folder;
  const char *keybinds_path;  // "keybinds.ini" when null or empty
  const char *console_display_name;
  const char *const *audio_device_names;
  i32 audio_device_count;
  i32 fast_forward_min;
  i32 fast_forward_max;
  i32 fast_forward_unit;
  u8 has_netplay;
  const LauncherNetplayOps *netplay;
  u8 has_launcher_hotkey;
  u8 has_assist;
  char hotkey_text[kLauncherHotkeys][kLauncherCaption];
  const char *const *shortcut_labels;
  i32 shortcut_count;  // at most 8
  u8 has_online_identity;
  const char *identity_note;
  u8 has_pak_page;
  u8 has_quick_mods;
  const char *const *game_filters;
  i32 game_filter_count;
  const char *game_filter_default;

  // ---- The library's working copy of the settings ----
  LauncherSettings settings;

  // ---- State block: what the pages keep between frames ----
  i32 default_binds_primary[kLauncherPlayers][kLauncherBindRows];
  i32 default_binds_secondary[kLauncherPlayers][kLauncherBindRows];
  u8 default_binds_known;
  i32 config_view;
  i32 config_player;  // 0..7: whose controller is being configured
  u8 rebuild_requested;
  u8 bios_ok;
  char bios_message[256];
  u8 bios_is_openbios;
  u8 bios_rejected;
  u8 rebuild_busy;
  char status_message[256];
  i32 device_instance[kLauncherPlayers];
  char device_name[kLauncherPlayers][64];
  // Binding capture; the front end's input handling finishes it.
  u8 capturing;
  i32 capture_row;
  i32 capture_slot;  // 0 primary, 1 secondary
  u8 capture_from_pad;
  u8 guided_pass;
  u8 capture_wait_release;
  i32 guided_step;
  u8 capture_binding_row;
  u8 capture_camera_key;
  i32 camera_key_row;  // 0..11
  u8 capture_shortcut;
  u8 capture_hotkey;
  i32 hotkey_index;  // 0..17
  char binding_key_text[kLauncherPlayers][kLauncherBindRows][kLauncherCaption];
  char binding_key2_text[kLauncherPlayers][kLauncherBindRows][kLauncherCaption];
  char binding_pad_text[kLauncherPlayers][kLauncherBindRows][kLauncherCaption];
  char camera_key_text[kLauncherCameraKeys][kLauncherCaption];
};

// Front ends are built separately against this record: pin its layout (64-bit targets).
static_assert(std::is_trivially_copyable_v<LauncherContext>);
static_assert(sizeof(LauncherBiosCheck) == 176);
static_assert(sizeof(LauncherMemoryCardInfo) == 24);
static_assert(sizeof(LauncherDiscCheck) == 276);
static_assert(sizeof(LauncherTpakInfo) == 152);
static_assert(sizeof(LauncherDiscRow) == 24);
static_assert(offsetof(LauncherContext, password_text_path) == 64);
static_assert(offsetof(LauncherContext, memory_card_blocks) == 220);
static_assert(offsetof(LauncherContext, launch_path) == 320);
static_assert(offsetof(LauncherContext, tpak_info) == 848);
static_assert(offsetof(LauncherContext, renderer_labels) == 1464);
static_assert(offsetof(LauncherContext, has_render_thread) == 1528);
static_assert(offsetof(LauncherContext, status_text) == 1552);
static_assert(offsetof(LauncherContext, aspect_mask) == 1960);
static_assert(offsetof(LauncherContext, expected_crc32) == 1872);
static_assert(offsetof(LauncherContext, filter_labels) == 1976);
static_assert(offsetof(LauncherContext, has_fmv_filter) == 1996);
static_assert(offsetof(LauncherContext, console) == 2064);
static_assert(offsetof(LauncherContext, game_path) == 2073);
static_assert(offsetof(LauncherContext, media_message) == 3014);
static_assert(offsetof(LauncherContext, discs) == 4040);
static_assert(offsetof(LauncherContext, disc_serial) == 8408);
static_assert(offsetof(LauncherContext, game_locked) == 8680);
static_assert(offsetof(LauncherContext, artwork_folder) == 8688);
static_assert(offsetof(LauncherContext, hotkey_text) == 8754);
static_assert(offsetof(LauncherContext, game_filter_default) == 9384);
static_assert(offsetof(LauncherContext, settings) == 9392);
static_assert(offsetof(LauncherContext, default_binds_primary) == 19224);
static_assert(offsetof(LauncherContext, config_view) == 20764);
static_assert(offsetof(LauncherContext, bios_message) == 20774);
static_assert(offsetof(LauncherContext, device_instance) == 21292);
static_assert(offsetof(LauncherContext, capturing) == 21836);
static_assert(offsetof(LauncherContext, hotkey_index) == 21868);
static_assert(offsetof(LauncherContext, binding_key_text) == 21872);
static_assert(offsetof(LauncherContext, camera_key_text) == 40304);
static_assert(sizeof(LauncherContext) == 40688);
