// The two records through which one game becomes this program: the static TitleDescriptor
// that main hands to the host, and the GameInfo hook record the runtime and services consult.
// The title's own values live in src/gen.
#pragma once

#include "runtime/base/types.h"

struct StateStream;
struct RomCatalogEntry;
struct LauncherDesc;
struct ModProviderOps;

// What the host tells the title after each guest frame.
struct FrameTiming {
  u32 frame;
  double seconds_since_start;
  double frame_seconds;
  i32 audio_rate;  // Hz, 0 with audio off
};

// The object a title's SPC player factory makes; the host starts it once the machine runs.
struct TitleSpcPlayer {
  void (*start)(TitleSpcPlayer *self);
};

struct TitleRect {
  i32 x, y, w, h;
};

struct GameInfo {
  const char *title_key;
  void (*init)();
  void (*frame_entry)();
  void (*render_frame)();
  const void *reserved0;
  const char *save_prefix;
  void (*state_write_extra)(StateStream *s);
  void (*state_read_extra)(StateStream *s, u32 version);
  void (*state_loaded)(u32 version);
  void (*clear_resume)();
  void (*reset)();
  u32 coverage_default;
  u32 min_state_version;
  size_t (*snapshot_extra_size)();
  size_t (*snapshot_extra_write)(void *dst, size_t capacity);
  bool (*snapshot_extra_read)(const void *src, size_t length);
  const char *(*state_identity)();
  bool (*state_validate)(const void *data, size_t length);
  bool (*state_gate)();
  bool (*input_filter)(u32 *pad);
  void (*post_frame)();
};

struct TitleDescriptor {
  const char *display_name;
  const char *window_title;
  const char *launcher_title;
  const char *rom_label;
  const char *rom_file_name;
  const char *expected_sha256;
  const char *expected_crc32;
  const char *mods_id;
  const char *version;
  const char *env_prefix;
  const char *save_path;
  const char *default_config;
  const GameInfo *game_info;
  i32 max_players;
  u32 reserved0;
  i32 launcher_flag_a;
  i32 launcher_flag_b;
  double guest_fps;
  i32 output_width;
  i32 output_height;
  u32 wide_output;
  u32 alt_default_keys;
  u32 aspect_option;
  u32 shader_option;
  TitleSpcPlayer *(*spc_player_factory)();
  const ModProviderOps *(*mod_provider)();
  void (*pre_start)();
  void (*rom_loaded)(const u8 *bytes, size_t size);
  void (*state_changed)();
  void (*pre_frame)(double time);
  void (*frame_timing)(const FrameTiming *timing, double value);
  bool (*pacing_query)();
  void (*output_size)(int a, int b, int *width, int *height);
  void (*frame_hook)(u32 frame);
  void (*post_render)(const void *picture, u32 frame);
  bool (*picture_hook)(u32 *pixels, int pitch, const void *buffer, int width, int height, double scale);
  double (*display_rate)(double hint);
  int (*scale_width)(int width);
  int (*scale_height)();
  void (*viewport)(int picture_w, int picture_h, int output_w, int output_h, TitleRect *out);
  const char *const *display_modes;
  i32 display_mode_count;
  const char *display_mode_title;
  const char *display_mode_help;
  const void *launcher_table;
  i32 launcher_table_count;
  u32 rewind_option;
  u32 ingame_launcher;
  void (*launcher_customize)(LauncherDesc *desc);
  const void *reserved1[2];
  void (*shutdown)();
  const RomCatalogEntry *supported_roms;
  i32 supported_rom_count;
  const char *rom_hint;
  void (*post_render_late)(const void *picture, u32 frame);
};
