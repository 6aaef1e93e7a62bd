/*
 * Carries the player's settings from the global host config into a flat block a launcher can edit,
 * and back again. The export also fills a description of the title and console, then keeps a copy
 * of the finished block. The apply compares the returned block with that copy and writes just the
 * differing fields to the config before saving it and reloading the input maps. An export
 * therefore has to come before its apply, and the catalog and mod state have to be set before the
 * export. The description points into static storage here, which the next export overwrites or
 * frees.
 */
#include "host/launcher_settings.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/audio_device.h"
#include "host/config.h"
#include "host/config_write.h"
#include "host/host_common.h"
#include "host/host_env.h"
#include "host/input.h"
#include "host/text.h"
#include "host/video.h"
#include "host/codegen_run.h"
#include "mods/mod_runtime.h"
#include "runtime/base/title.h"
#include "services/rom_check.h"
#include "services/text.h"

namespace {

// Process-wide objects the records point into; each export (or apply) replaces them.
LauncherRomRow *g_rows;
char g_region_label[64];
u8 g_expected_sha256[32];
// What the last export put into the block: the apply takes a field only where the launcher
// changed it, so leaving the launcher changes nothing (a Shader longer than its field stays
// whole, a default stays a default rather than becoming the value the export showed for it).
LauncherSettings g_exported;
// Borrowed, not copied: the rows have to outlive each export that reads them. The count is 0
// whenever the pointer is null, so testing the count alone is enough.
const RomCatalogEntry *g_catalog;
int g_catalog_count;
bool g_mods_available;

const char *const kBuiltinAspects[] = {"4:3 (CRT)", "8:7 (Square pixels)", "1:1 (Square frame)"};

// C++ has no zero-length arrays, so an empty binding list is one null row paired with a row count
// of 0.
const LauncherBindingRow kNoBindings[1] = {{nullptr, nullptr}};
const LauncherConsoleRecord kN64Record = {0, 0, "n64", "NINTENDO 64", "n64", "ROM", kNoBindings, 0, "pad_n64.tga"};
const LauncherConsoleRecord kGenesisRecord = {0,   0,           "genesis", "SEGA GENESIS", "genesis",
                                              "ROM", kNoBindings, 0,         "pad_genesis.tga"};
const char *const kDsExtraInputs[] = {"Virtual Stylus", "Virtual Stylus Tap"};

// The alias list has to end in nullptr; that entry is what stops the loop.
bool key_is_one_of(const char *key, const char *const *aliases) {
  for (; *aliases; aliases++)
    if (text_equals_nocase(key, *aliases)) return true;
  return false;
}

int clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// The player's Shader into the block, whole or not at all (a cut path names another file).
void export_shader(LauncherSettings *s, const char *shader) {
  // A null Shader is treated as empty, which fits the field, so the strlen in the message is
  // reached only with a real string. The field holds 512 bytes, so the longest path shown has 511
  // characters.
  if (!text_copy_whole(s->shader_path, sizeof s->shader_path, shader ? shader : ""))
    fprintf(stderr,
            "launcher: the Shader path is longer than the launcher shows (%zu characters, at most %zu); it stays as "
            "config.ini has it: %s\n",
            strlen(shader), sizeof s->shader_path - 1, shader);
}

}  // namespace

// Null rows or a count of zero or less are stored as count 0, and the export then offers no ROM
// rows.
void host_launcher_set_catalog(const RomCatalogEntry *rows, int count) {
  g_catalog = rows;
  g_catalog_count = rows && count > 0 ? count : 0;
}

void host_launcher_set_mods_available(int available) { g_mods_available = available != 0; }

// Matches the key against each console's aliases, ignoring case, and writes that console's fields.
// Fields a branch does not name keep their old contents, so the caller clears the record first, as
// the export does. Tell a match by the return value, not by console_key: "snes" matches and
// returns 1 with a null console_key. An unknown or null key returns 0 but still sets media_noun
// and clears console_key.
int host_platform_profile_lookup(const char *key, LauncherDesc *d) {
  if (!d) return 0;
  static const char *const kPsx[] = {"psx", "ps1", "playstation", nullptr};
  static const char *const kSnes[] = {"snes", "sfc", "supernintendo", nullptr};
  static const char *const kGba[] = {"gba", "gameboyadvance", nullptr};
  static const char *const kN64[] = {"n64", "nintendo64", nullptr};
  static const char *const kNes[] = {"nes", "famicom", "nintendoentertainmentsystem", nullptr};
  static const char *const kGenesis[] = {"genesis", "megadrive", "md", "segagenesis", nullptr};
  static const char *const kGbc[] = {"gbc", "gameboycolor", "cgb", nullptr};
  static const char *const kGb[] = {"gb", "gameboy", "dmg", nullptr};
  static const char *const kNds[] = {"nds", "nintendods", "ds", nullptr};
  static const char *const kSms[] = {"smsgg", "sms", "gg", nullptr};
  static const char *const kVb[] = {"vb", "virtualboy", nullptr};
  d->media_noun = "ROM";
  if (!key) {
    d->console_key = nullptr;
    return 0;
  }
  if (key_is_one_of(key, kPsx)) {
    d->console_name = "PLAYSTATION";
    d->console_key = "psx";
    d->media_noun = "Disc";
    d->cap_a = d->cap_b = d->cap_d = d->cap_e = d->cap_j = d->cap_k = d->cap_l = d->cap_o = d->cap_t = 1;
    d->cap_c = d->cap_f = d->cap_g = d->cap_h = d->cap_i = d->cap_q = d->cap_s = 0;
    d->title_option1 = 0;
    d->rewind_offered = 0;
  } else if (key_is_one_of(key, kSnes)) {
    d->console_name = "SUPER NINTENDO";
    d->console_key = nullptr;
    d->title_option1 = 1;
  } else if (key_is_one_of(key, kGba)) {
    d->console_name = "GAME BOY ADVANCE";
    d->console_key = "gba";
    d->player_count = 1;
    d->cap_h = d->cap_k = 1;
  } else if (key_is_one_of(key, kN64)) {
    d->console_name = "NINTENDO 64";
    d->console_key = "n64";
    d->cap_e = d->cap_f = d->cap_g = 1;
  } else if (key_is_one_of(key, kNes)) {
    d->console_name = "NINTENDO ENTERTAINMENT SYSTEM";
    d->console_key = "nes";
    d->cap_e = d->cap_m = d->cap_n = 1;
  } else if (key_is_one_of(key, kGenesis)) {
    d->console_name = "SEGA GENESIS";
    d->console_key = "genesis";
    d->cap_a = d->cap_b = 1;
    d->title_option1 = 1;
  } else if (key_is_one_of(key, kGbc)) {
    d->console_name = "GAME BOY COLOR";
    d->console_key = "gbc";
    d->player_count = 1;
    d->cap_h = 1;
  } else if (key_is_one_of(key, kGb)) {
    d->console_name = "GAME BOY";
    d->console_key = "gb";
    d->player_count = 1;
    d->cap_h = 1;
  } else if (key_is_one_of(key, kNds)) {
    d->console_name = "NINTENDO DS";
    d->console_key = "nds";
    d->player_count = 1;
    d->cap_f = d->cap_g = d->cap_k = d->cap_p = d->cap_r = 1;
    // The names are a static array, so the record may keep the pointer; the count below has to
    // follow the array's length.
    d->extra_input_names = kDsExtraInputs;
    d->extra_input_count = 2;
    d->console_records[0] = &kN64Record;
    d->console_records[1] = &kGenesisRecord;
  } else if (key_is_one_of(key, kSms)) {
    d->console_name = "MASTER SYSTEM";
    d->console_key = nullptr;
  } else if (key_is_one_of(key, kVb)) {
    d->console_name = "VIRTUAL BOY";
    d->console_key = nullptr;
  } else {
    d->console_key = nullptr;
    return 0;
  }
  return 1;
}

// Overwrites both records completely, so nothing the caller put in them beforehand survives. With
// in_game set, the save path is withheld. A missing title descriptor is allowed: the description
// then falls back to one player, no title and the default ROM hint.
void host_export_launcher_settings(LauncherSettings *s, LauncherDesc *d, const char *config_path, int in_game) {
  const HostConfig &c = g_host_config;
  const TitleDescriptor *t = g_host_descriptor;
  const bool own_aspects = t && t->display_modes && t->display_mode_count > 0;
  const bool rewind = config_rewind_persisted();

  memset(s, 0, sizeof *s);
  s->output_method = c.OutputMethod;
  // A stored scale of 0 is shown as 2. The kept copy also holds 2, so an untouched row leaves the
  // 0 in the config.
  s->window_scale = c.WindowScale ? c.WindowScale : 2;
  s->fullscreen = c.Fullscreen;
  s->ignore_aspect_ratio = c.IgnoreAspectRatio;
  s->linear_filtering = c.LinearFiltering;
  s->aspect_index = c.DisplayAspect;
  // An index past the end of the title's list, or past 3 without one, is shown as the first entry.
  // The config keeps its own value unless the player picks another.
  if (s->aspect_index >= (own_aspects ? t->display_mode_count : 4)) s->aspect_index = 0;
  if (!(t && t->shader_option)) export_shader(s, c.Shader);  // with presets offered, once below
  s->audio_enabled = c.EnableAudio;
  s->audio_rate = c.AudioFreq;
  s->volume = c.Volume;
  for (int p = 0; p < 8; p++) {
    if (config_source_given(p)) {
      s->input_source[p] = c.SourceP[p];
    } else {
      // With no source given, a player whose pad is enabled shows as gamepad (2); otherwise player
      // one shows as keyboard (1) and the others as none (0).
      s->input_source[p] = c.EnableGamepad[p] ? 2 : p == 0 ? 1 : 0;
    }
    // Converts the raw axis value to a percentage, rounded to nearest: 8000 becomes (800000 +
    // 16383) / 32767 = 24. Converting 24 back gives 7864, not 8000, which is why the apply leaves
    // an unchanged percentage alone. All eight rows show the one shared setting.
    s->deadzone[p] = (c.GamepadDeadzone * 100 + 16383) / 32767;
  }
  s->skip_launcher = c.SkipLauncher;
  s->msu1_enabled = 0;
  s->frame_blend = c.FrameBlend ? 1 : 0;
  s->run_ahead = c.RunAhead;
  // The config counts 0 off, 2 adaptive and anything else on, while the block uses 2, 3 and 1 for
  // these. The apply holds the inverse mapping, so the two have to change together.
  s->vsync_mode = c.VSync == 0 ? 2 : c.VSync == 2 ? 3 : 1;
  s->renderer_index = video_renderer_choice_index();
  // When rewind settings are not persisted these fields stay zero from the memset, and the apply
  // skips them under the same test.
  if (rewind) {
    s->rewind_enabled = c.RewindEnabled ? 1 : 0;
    s->rewind_depth = c.RewindDepth;
    s->rewind_interval = c.RewindInterval;
  }

  memset(d, 0, sizeof *d);
  // The profile supplies defaults only. It has to run after the memset and before the assignments
  // below, several of which replace its values, such as player_count and title_option1.
  host_platform_profile_lookup("snes", d);
  d->title = t ? t->display_name : nullptr;
  if (t && t->rom_label && *t->rom_label) {
    snprintf(g_region_label, sizeof g_region_label, "(%s)", t->rom_label);
    d->region_label = g_region_label;
  }
  d->save_path = in_game || !t ? nullptr : t->save_path;
  d->player_count = t && t->max_players > 1 ? t->max_players : 1;
  u32 crc = 0;
  // The digest is decoded into the static buffer the record points at. If decoding fails, the
  // expected_* fields stay zero and no dump is announced as known.
  if (host_decode_expected_identity(g_expected_sha256, &crc)) {
    d->expected_crc32 = crc;
    d->expected_known = 1;
    d->expected_sha256 = g_expected_sha256;
    d->expected_sha256_count = 1;
  }
  // This title's descriptor carries no list of further accepted SHA-1 digests.
  d->accepted_sha1 = nullptr;
  d->accepted_sha1_count = 0;

  // Frees the rows of the previous export, so a description kept from that export must not be read
  // for its ROM list any more.
  free(g_rows);
  g_rows = nullptr;
  if (g_catalog_count > 0) {
    g_rows = static_cast<LauncherRomRow *>(calloc(size_t(g_catalog_count), sizeof(LauncherRomRow)));
    // If the allocation fails, the row pointer and count both stay zero and the launcher gets an
    // empty list.
    if (g_rows) {
      for (int i = 0; i < g_catalog_count; i++) {
        const RomCatalogEntry &e = g_catalog[i];
        // This initialiser follows the field order of LauncherRomRow; the text pointers still
        // refer to the catalog's strings.
        g_rows[i] = LauncherRomRow{e.name, e.sha256, e.sha1, e.crc32, host_catalog_row_is_expected(&e), e.note};
      }
      d->rom_rows = g_rows;
      d->rom_row_count = g_catalog_count;
    }
  }
  d->rom_hint = t && t->rom_hint && *t->rom_hint ? t->rom_hint : kHostDefaultRomHint;
  d->describe_rom = host_launcher_describe_rom;
  d->describe_rom_user = nullptr;
  d->title_option1 = t ? t->launcher_flag_a : 0;
  d->title_option2 = t ? t->launcher_flag_b : 0;
  d->host_word1 = 1;

  // A title's own mode list wins over the built-in one. With neither, the labels stay null and the
  // count 0.
  if (own_aspects) {
    d->aspect_labels = t->display_modes;
    d->aspect_count = t->display_mode_count;
    d->aspect_label = t->display_mode_title ? t->display_mode_title : "Aspect ratio";
    d->aspect_help = t->display_mode_help;
  } else if (t && t->aspect_option) {
    s->aspect_index = c.DisplayAspect < 4 ? c.DisplayAspect : 0;
    d->aspect_labels = kBuiltinAspects;
    d->aspect_count = 3;
    d->aspect_label = "Display aspect";
    d->aspect_help =
        "4:3 recreates a traditional TV. 8:7 uses square pixels. 1:1 presents the native picture in a square. Also "
        "controls pixel proportions in adaptive widescreen.";
    d->builtin_aspect_list = 1;
  }
  d->shader_offered = t && t->shader_option ? 1 : 0;
  if (d->shader_offered) export_shader(s, c.Shader);
  d->rewind_offered = rewind ? 1 : 0;
  d->cap_o = 1;
  d->host_word2 = 1;
  d->cap_e = 1;
  // The list has to be built before its names and count are read.
  video_renderer_list_build();
  d->renderer_labels = video_renderer_list_names();
  d->renderer_count = video_renderer_list_count();
  d->config_path = config_path;
  const ModProviderOps *mods = t && t->mod_provider ? t->mod_provider() : nullptr;
  // The shared mod runtime is a fallback, used when the title supplies no provider and start-up
  // reported the runtime available.
  if (!mods && g_mods_available) mods = snes_mod_runtime_launcher_provider_c();
  d->mods = mods;
  d->in_game = in_game;
  d->title_flag = t && t->wide_output ? 1 : 0;
  // The local rebuild's tool action is offered only outside play.
  if (!in_game) codegen_tool_init(d, d->title);
  // Runs after the description is otherwise complete, so a title can override what was set above.
  // It receives the description, not the settings block.
  if (t && t->launcher_customize) t->launcher_customize(d);
  // Taken last, after defaults and range corrections, so the copy holds exactly what the launcher
  // was shown. Changing the block after this point would look like a player's edit to the apply.
  g_exported = *s;
}

// Works by difference against the last export. Without one the baseline is all zeros, and nonzero
// fields would count as changes.
void host_apply_launcher_settings(const LauncherSettings *s, const char *config_path) {
  HostConfig &c = g_host_config;
  const TitleDescriptor *t = g_host_descriptor;
  const LauncherSettings &was = g_exported;
  if (s->output_method != was.output_method) c.OutputMethod = u8(s->output_method);
  if (s->window_scale != was.window_scale) c.WindowScale = u8(s->window_scale);
  if (s->fullscreen != was.fullscreen) c.Fullscreen = u8(s->fullscreen);
  if (s->ignore_aspect_ratio != was.ignore_aspect_ratio) c.IgnoreAspectRatio = s->ignore_aspect_ratio ? 1 : 0;
  if (s->linear_filtering != was.linear_filtering) c.LinearFiltering = s->linear_filtering ? 1 : 0;

  const int i = s->aspect_index;
  if (i == was.aspect_index) {
    // The player's DisplayAspect, Widescreen and IgnoreAspectRatio stay as they are.
  } else if (t && t->display_modes && t->display_mode_count > 0) {
    // An index outside the title's list resets all three display settings to 0 instead of storing
    // a mode that does not exist.
    if (i < 0 || i >= t->display_mode_count) {
      c.DisplayAspect = c.Widescreen = c.IgnoreAspectRatio = 0;
    } else {
      // For a title's own list, the position also decides the two related switches: 0 clears both,
      // 1 and 2 turn Widescreen on, 3 turns IgnoreAspectRatio on. From 4 up only DisplayAspect
      // changes. This runs after the ignore_aspect_ratio line above, so a new index overrides that
      // choice for positions 0 to 3.
      c.DisplayAspect = u8(i);
      if (i == 0) {
        c.Widescreen = c.IgnoreAspectRatio = 0;
      } else if (i == 1 || i == 2) {
        c.Widescreen = 1;
        c.IgnoreAspectRatio = 0;
      } else if (i == 3) {
        c.Widescreen = 0;
        c.IgnoreAspectRatio = 1;
      }
    }
  } else if (t && t->aspect_option) {
    c.DisplayAspect = u8(i >= 0 && i < 4 ? i : 0);
  }

  if (t && t->shader_option && strncmp(s->shader_path, was.shader_path, sizeof was.shader_path) != 0) {
    char field[sizeof s->shader_path];
    // The bounded local copy is what gets kept. An emptied field is stored as null, which the
    // export shows as an empty path again.
    text_copy(field, sizeof field, s->shader_path);
    // Kept, never freed: what the file holds (the baseline of the next rewrite) points at it too.
    c.Shader = field[0] ? config_keep_copy(field) : nullptr;
  }

  // EnableAudio stays the player's: the launcher does not show it.
  // A rate the device is not opened at is stored as the one it is, never cut to 16 bits.
  if (s->audio_rate != was.audio_rate) c.AudioFreq = u16(host_audio_rate_for_setting(s->audio_rate));
  if (s->volume != was.volume) c.Volume = clamp(s->volume, 0, 100);
  // Runs on each apply, whether or not the volume changed.
  host_volume_apply();

  // A player's source and pad switch change together, and only when the launcher changed that
  // player's source or pad: the source the export derived for a row the player never gave is
  // not written back as a choice, and a given keyboard source never switches the pads off.
  const int players = t ? clamp(t->max_players, 0, 8) : 2;
  for (int p = 0; p < 8; p++) {
    // The first two rows are taken even for a one-player title. With max_players 4, rows 0 to 3
    // are considered and 4 to 7 are skipped.
    if (p >= 2 && p >= players) continue;
    if (s->input_source[p] == was.input_source[p] && s->gamepad_instance[p] == was.gamepad_instance[p]) continue;
    c.SourceP[p] = s->input_source[p];
    c.EnableGamepad[p] = s->input_source[p] == 2 ? 1 : 0;
    // The remembered value is the joystick instance id plus one, so 0 can mean no pad; choosing
    // another source clears it.
    g_pad_remembered[p] = s->input_source[p] == 2 ? s->gamepad_instance[p] : 0;
  }
  // Only the first row is read back, since one deadzone serves all players. 25 percent becomes
  // (819175 + 50) / 100 = 8192, which the export shows as 25 again.
  if (s->deadzone[0] != was.deadzone[0]) c.GamepadDeadzone = (s->deadzone[0] * 32767 + 50) / 100;
  if (s->skip_launcher != was.skip_launcher) c.SkipLauncher = s->skip_launcher ? 1 : 0;
  if (s->frame_blend != was.frame_blend) c.FrameBlend = s->frame_blend ? 1 : 0;
  if (s->run_ahead != was.run_ahead) c.RunAhead = s->run_ahead;
  if (config_rewind_persisted()) {
    if (s->rewind_enabled != was.rewind_enabled) c.RewindEnabled = s->rewind_enabled ? 1 : 0;
    // A depth or interval of 0 or less is ignored, so the stored value survives a launcher that
    // leaves these fields empty.
    if (s->rewind_depth > 0 && s->rewind_depth != was.rewind_depth) c.RewindDepth = s->rewind_depth;
    if (s->rewind_interval > 0 && s->rewind_interval != was.rewind_interval) c.RewindInterval = s->rewind_interval;
  }
  if (s->vsync_mode != was.vsync_mode) c.VSync = s->vsync_mode == 2 ? 0 : s->vsync_mode == 3 ? 2 : 1;
  if (s->renderer_index != was.renderer_index) {
    // The index refers to a position in the renderer list, so the list is built again before the
    // choice is looked up.
    video_renderer_list_build();
    video_renderer_apply_choice(s->renderer_index);
  }

  // Saving has to follow the last config change above, or that change would miss the file. The two
  // reloads then read the bindings from the file at the same path.
  WriteConfigFile(config_path);
  config_reload_key_map(config_path);
  config_reload_gamepad_map(config_path);
}
