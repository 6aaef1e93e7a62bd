// Players, ports, input devices, binding captures, Transfer Pak slots, the save-file actions,
// the MSU-1 offer, the light-gun switches and the mod VSync query of the launcher page library.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "launcher/lib_binds_files.h"
#include "launcher/lib_helpers.h"
#include "launcher/lib_media.h"
#include "launcher/lib_media_files.h"
#include "launcher/lib_options.h"
#include "mods/mod_provider.h"
#include "platform/platform.h"
#include "services/text.h"

namespace {

// Holds the rules for reading and changing players, ports, input devices, captures, Transfer Pak
// slots and the save file, with the LauncherContext as the shared state. Queries say what is
// offered or on, and the toggles consult them, so a toggle for something not offered changes
// nothing. Player numbers for ports and devices are clamped into the arrays by the helper below,
// whereas pak slots and capture rows out of range are refused. Captures are only armed here,
// through flags in the context. The save actions make a backup before they touch an existing save.
int clamp_int(long long v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : int(v); }

bool console_is(const LauncherContext *ctx, const char *key) {
  return ctx->console && ctx->console->key && strcmp(ctx->console->key, key) == 0;
}

// Decides how port_type is read: as an id from the console's own table when there is one,
// otherwise as the plain 1 or 2.
bool console_has_types(const LauncherContext *ctx) {
  return ctx->console && ctx->console->controller_types && ctx->console->controller_type_count > 0;
}

// PlayStation with more than two players shows two ports until multitap 1 is on.
bool psx_two_ports(const LauncherContext *ctx) {
  return console_is(ctx, "psx") && ctx->player_count > 2 && !ctx->settings.multitap1;
}

// True where the input source settles the port type. Consoles with a type table are left out,
// since there the type is a separate choice.
bool ports_follow_device(const LauncherContext *ctx) {
  return ctx->has_port_types && ctx->port_type_per_device && !console_has_types(ctx);
}

}  // namespace

// ---- Players and ports ----

int launcher_player_count(const LauncherContext *ctx) {
  if (!ctx) return 0;
  // A count of zero or less is taken as one player. A "psx" game for four gives 2 while multitap 1
  // is off, and max_player_slots can lower that further.
  int base = ctx->player_count <= 0 ? 1 : clamp_int(ctx->player_count, 0, 8);
  if (psx_two_ports(ctx) && base > 2) base = 2;
  // Without the cap max_player_slots is ignored, but 4 is still the most returned: six players
  // give 4.
  if (ctx->console && ctx->console->no_player_cap) return clamp_int(base, 0, 4);
  return clamp_int(base < ctx->max_player_slots ? base : ctx->max_player_slots, 0, 4);
}

int launcher_port_count(const LauncherContext *ctx) {
  // Unlike launcher_player_count this goes up to 8 and ignores max_player_slots. It returns at
  // least 1, even without a context.
  if (!ctx || ctx->player_count <= 0) return 1;
  if (psx_two_ports(ctx)) return 2;
  return clamp_int(ctx->player_count, 0, 8);
}

bool launcher_multitap1_offered(const LauncherContext *ctx) {
  return ctx && ctx->player_count > 2 && console_is(ctx, "psx");
}

// A saved setting counts only while the option is offered, so a value left over from another setup
// has no effect.
bool launcher_multitap1_on(const LauncherContext *ctx) {
  return launcher_multitap1_offered(ctx) && ctx->settings.multitap1;
}

bool launcher_multitap2_offered(const LauncherContext *ctx) {
  // Withheld when types are not set per device and port_type_mode is 2. It depends on multitap 1
  // being offered, not on its being switched on.
  return launcher_multitap1_offered(ctx) && !(!ctx->port_type_per_device && ctx->port_type_mode == 2);
}

bool launcher_multitap2_on(const LauncherContext *ctx) {
  return launcher_multitap2_offered(ctx) && ctx->settings.multitap2;
}

void launcher_multitap1_toggle(LauncherContext *ctx) {
  if (!launcher_multitap1_offered(ctx)) return;
  ctx->settings.multitap1 = ctx->settings.multitap1 ? 0 : 1;
  // The player being configured must stay among the ports now shown.
  int limit = ctx->settings.multitap1 ? clamp_int(ctx->player_count, 0, 8) : 2;
  // In a five-player game with config_player at 4, switching multitap off makes the limit 2 and
  // moves config_player to 1.
  if (ctx->config_player >= limit) ctx->config_player = limit > 0 ? limit - 1 : 0;
}

void launcher_multitap2_toggle(LauncherContext *ctx) {
  if (launcher_multitap2_offered(ctx)) ctx->settings.multitap2 = ctx->settings.multitap2 ? 0 : 1;
}

// Every player has a controller type of its own (port_type holds eight): players 3 to 8 read and
// set theirs, never player 2's.
int launcher_port_button_count(const LauncherContext *ctx, int port) {
  if (!ctx) return 0;
  port = clamp_int(port, 0, kLauncherPlayers - 1);
  const LauncherConsole *console = ctx->console;
  // The same fallback of 12 is used by launcher_capture_binding_row_slot when there is no console.
  if (!console) return 12;
  int count = console->button_count;
  if (console_has_types(ctx)) {
    for (int i = 0; i < console->controller_type_count; ++i)
      if (console->controller_types[i].id == ctx->settings.port_type[port]) {
        count = console->controller_types[i].button_count;
        break;
      }
  }
  return clamp_int(count, 0, 24);
}

void launcher_set_port_type(LauncherContext *ctx, int port, int type) {
  if (!ctx || !ctx->has_port_types || !ctx->port_type_per_device) return;
  port = clamp_int(port, 0, kLauncherPlayers - 1);
  if (console_has_types(ctx)) {
    bool known = false;
    // On a console with its own types, an id that is not in the table is refused and the old type
    // stays.
    for (int i = 0; i < ctx->console->controller_type_count && !known; ++i)
      known = ctx->console->controller_types[i].id == type;
    if (!known) return;
  } else if (ctx->settings.input_source[port] == 1) {
    if (type != 2) return;  // a keyboard drives only the type-2 pad
  } else {
    // Without a type table, other values are pulled into range: 0 or less becomes 1, and 5 becomes
    // 2.
    type = type <= 0 ? 1 : type > 2 ? 2 : type;
  }
  ctx->settings.port_type[port] = type;
}

void launcher_sync_port_type(LauncherContext *ctx, int player) {
  if (!ctx || !ports_follow_device(ctx)) return;
  player = clamp_int(player, 0, 7);
  int source = ctx->settings.input_source[player];
  // Keyboard gives type 2 and gamepad type 1. Source "None" leaves the type as it was.
  if (source == 1) ctx->settings.port_type[player] = 2;
  else if (source == 2) ctx->settings.port_type[player] = 1;
}

namespace {
// Clears all four traces of a gamepad together, so no name or GUID outlives its instance. The
// player number must already be in range.
void clear_device(LauncherContext *ctx, int player) {
  ctx->device_instance[player] = 0;
  ctx->settings.gamepad_instance[player] = 0;
  ctx->device_name[player][0] = 0;
  ctx->settings.device_guid[player][0] = 0;
}
}  // namespace

void launcher_set_input_device(LauncherContext *ctx, int player, int source, int instance, const char *name,
                               const char *guid) {
  if (!ctx) return;
  player = clamp_int(player, 0, 7);
  // The sources are 0 for none, 1 for keyboard and 2 for gamepad. Values outside are clamped to
  // the nearest.
  source = clamp_int(source, 0, 2);
  ctx->settings.input_source[player] = source;
  if (source == 2) {
    ctx->device_instance[player] = instance;
    // Stored plus one, since 0 in this field means no gamepad: instance 0 becomes 1. The largest
    // int is kept unchanged because adding one would overflow.
    ctx->settings.gamepad_instance[player] = instance < 0x7FFFFFFF ? instance + 1 : instance;
    text_copy(ctx->device_name[player], sizeof ctx->device_name[player], name ? name : "Gamepad");
    text_copy(ctx->settings.device_guid[player], sizeof ctx->settings.device_guid[player], guid);
  } else {
    clear_device(ctx, player);
  }
  // Must follow the assignment of input_source, which it reads back from the settings.
  launcher_sync_port_type(ctx, player);
}

void launcher_use_keyboard_mouse(LauncherContext *ctx, int flag) {
  if (!ctx || !ctx->has_input_device_choice) return;
  ctx->settings.input_source[0] = 1;
  clear_device(ctx, 0);
  // Writes the type launcher_sync_port_type would give a keyboard, source 1 having been set
  // directly above.
  if (ports_follow_device(ctx)) ctx->settings.port_type[0] = 2;
  ctx->settings.keyboard_mouse = flag ? 1 : 0;
}

const char *launcher_input_device_label(const LauncherContext *ctx, int player) {
  if (!ctx) return "None";
  player = clamp_int(player, 0, 7);
  int source = ctx->settings.input_source[player];
  if (source < 0) return "None";
  if (source >= 2) {
    const char *name = ctx->device_name[player];
    // "Gamepad" is the placeholder stored when a pad came without a name, so the GUID is preferred
    // to it. The plain word is returned only when there is no GUID either. The pointer may lead
    // into the context and changes with it.
    if (name[0] && strcmp(name, "Gamepad") != 0) return name;
    if (ctx->settings.device_guid[player][0]) return ctx->settings.device_guid[player];
    return "Gamepad";
  }
  if (source == 1 && player == 0 && ctx->has_input_device_choice)
    return ctx->settings.keyboard_mouse == 0 ? "Keyboard" : "Keyboard + Mouse";
  return source == 1 ? "Keyboard" : "None";
}

bool launcher_port_uses_gamepad(const LauncherContext *ctx) {
  // Needs both source 2 and a stored GUID. The guided pass uses this to choose between controller
  // and keyboard capture.
  if (!ctx) return false;
  int player = clamp_int(ctx->config_player, 0, 7);
  return ctx->settings.input_source[player] == 2 && ctx->settings.device_guid[player][0];
}

void launcher_configure_player(LauncherContext *ctx, int player) {
  if (!ctx) return;
  ctx->config_view = 2;
  ctx->config_player = clamp_int(player, 0, 7);
}

void launcher_reset_player_binds(LauncherContext *ctx, int player) {
  // Copies the player's whole primary and secondary tables at once. It does nothing until the
  // defaults are known, since the copy would otherwise replace real bindings with unset ones.
  if (!ctx || !ctx->bindings_in_settings || !ctx->default_binds_known) return;
  player = clamp_int(player, 0, 7);
  memcpy(ctx->settings.binds_primary[player], ctx->default_binds_primary[player],
         sizeof ctx->settings.binds_primary[player]);
  memcpy(ctx->settings.binds_secondary[player], ctx->default_binds_secondary[player],
         sizeof ctx->settings.binds_secondary[player]);
}

// ---- Binding capture ----

void launcher_capture_shortcut(LauncherContext *ctx, int row, int from_pad) {
  // A row out of range is refused before any flag changes, so a capture already waiting goes on.
  if (!ctx || row < 0 || row >= ctx->binding_row_count) return;
  ctx->capture_shortcut = 1;
  ctx->capture_hotkey = 0;
  ctx->capturing = 1;
  ctx->capture_from_pad = from_pad ? 1 : 0;
  ctx->capture_row = row;
  ctx->capture_slot = 0;
}

int launcher_capture_binding_row_slot(LauncherContext *ctx, int row, int slot) {
  if (!ctx) return 0;
  // The row count is returned whether or not a capture was started, so the result does not tell
  // the caller that the row was accepted.
  int count = ctx->console ? clamp_int(ctx->console->button_count, 0, 24) : 12;
  if (row < 0 || row >= count) return count;
  ctx->capture_shortcut = 0;
  ctx->capture_hotkey = 0;
  ctx->capture_binding_row = 1;
  ctx->capture_camera_key = 0;
  ctx->capturing = 1;
  ctx->capture_row = row;
  // Anything other than slot 1 counts as slot 0.
  ctx->capture_slot = slot == 1 ? 1 : 0;
  ctx->capture_from_pad = 0;
  return count;
}

int launcher_capture_binding_row(LauncherContext *ctx, int row) { return launcher_capture_binding_row_slot(ctx, row, 0); }

int launcher_capture_pad_row(LauncherContext *ctx, int row) {
  int count = launcher_capture_binding_row_slot(ctx, row, 0);
  // Set afterwards because the shared function resets capture_from_pad to 0.
  if (ctx && ctx->capturing) ctx->capture_from_pad = 1;
  return count;
}

void launcher_capture_camera_key(LauncherContext *ctx, int index) {
  if (!ctx || index < 0 || index >= kLauncherCameraKeys) return;
  // The camera and hotkey captures have flags of their own and switch capturing off, which stands
  // for shortcut and binding-row captures. Leaving it on would have two targets waiting for the
  // same press.
  ctx->capturing = 0;
  ctx->capture_from_pad = 0;
  ctx->capture_hotkey = 0;
  ctx->capture_camera_key = 1;
  ctx->camera_key_row = index;
}

void launcher_capture_hotkey(LauncherContext *ctx, int index) {
  if (!ctx || index < 0 || index >= kLauncherHotkeys) return;
  ctx->capturing = 0;
  ctx->capture_camera_key = 0;
  ctx->capture_hotkey = 1;
  // The HOTKEYS page compares this index and capture_hotkey with each row to show "[ press... ]".
  ctx->hotkey_index = index;
}

void launcher_start_guided_pass(LauncherContext *ctx) {
  // console_is is false for a null console, so past this line the console can be read without
  // another check.
  if (!ctx || !console_is(ctx, "psx")) return;
  ctx->guided_pass = 1;
  ctx->capture_wait_release = 0;
  ctx->guided_step = 0;
  // The pass begins at row 0, on the controller when the configured player has one. Otherwise it
  // waits for a key, provided the console has at least one button.
  if (launcher_port_uses_gamepad(ctx)) launcher_capture_pad_row(ctx, 0);
  else if (ctx->console->button_count >= 1) launcher_capture_binding_row(ctx, 0);
}

const char *launcher_hotkey_name(const LauncherContext *, int index) {
  // The position in this table is the hotkey's index and its bit in launcher_hotkeys_shown, where
  // 11 to 13 are the solar entries and 16 is "Open launcher". Moving an entry would put names on
  // the wrong bindings.
  static const char *const kNames[kLauncherHotkeys] = {
      "Fullscreen",      "Reset",          "Pause",          "Pause (dimmed)", "Fast-forward",      "Window bigger",
      "Window smaller",  "Volume up",      "Volume down",    "FPS readout",    "Toggle renderer",   "Solar level up",
      "Solar level down", "Resume live solar", "Rewind",     "Save states menu", "Open launcher", "Fast-forward toggle"};
  return index >= 0 && index < kLauncherHotkeys ? kNames[index] : "?";
}

// ---- Transfer Pak ----

namespace {
// Refuses instead of clamping, so a wrong number cannot change another player's slot. The limit is
// both the number of slots and the current player count.
bool pak_player(const LauncherContext *ctx, int player) {
  return ctx && player >= 0 && player < kLauncherPaks && player < launcher_player_count(ctx);
}

}  // namespace

void launcher_tpak_set_cartridge(LauncherContext *ctx, int player, const char *path) {
  if (!pak_player(ctx, player)) return;
  if (!launcher_store_path(ctx->settings.tpak_cart_path[player], sizeof ctx->settings.tpak_cart_path[player], path,
                           "Transfer Pak cartridge"))
    return;
  // Choosing a cartridge turns the pak on even if it had been switched off with -1. An empty path
  // leaves the mode alone.
  if (ctx->settings.tpak_cart_path[player][0]) ctx->settings.tpak_mode[player] = 1;
  media_probe_transfer_pak(ctx, player);
}

// Sets the save without touching the mode, unlike the cartridge. The pak is probed again because
// the pair of files has changed.
void launcher_tpak_set_save(LauncherContext *ctx, int player, const char *path) {
  if (!pak_player(ctx, player)) return;
  if (!launcher_store_path(ctx->settings.tpak_save_path[player], sizeof ctx->settings.tpak_save_path[player], path,
                           "Transfer Pak save"))
    return;
  media_probe_transfer_pak(ctx, player);
}

void launcher_tpak_clear(LauncherContext *ctx, int player) {
  if (!pak_player(ctx, player)) return;
  ctx->settings.tpak_cart_path[player][0] = 0;
  ctx->settings.tpak_save_path[player][0] = 0;
  // Mode 0 means no explicit choice, and with the cartridge path emptied launcher_tpak_kind then
  // reports 0. The probe comes last so that it sees the cleared slot.
  ctx->settings.tpak_mode[player] = 0;
  media_probe_transfer_pak(ctx, player);
}

int launcher_tpak_kind(const LauncherContext *ctx, int player) {
  if (!pak_player(ctx, player)) return 0;
  int mode = ctx->settings.tpak_mode[player];
  // A positive mode is on and a negative one off, whatever the path. Mode 0 follows the cartridge:
  // on when a path is set.
  if (mode != 0) return mode > 0 ? 1 : 0;
  return ctx->settings.tpak_cart_path[player][0] ? 1 : 0;
}

void launcher_tpak_toggle(LauncherContext *ctx, int player) {
  if (!pak_player(ctx, player)) return;
  // Off is written as -1, not 0, since with a cartridge path still set 0 would read as on again.
  ctx->settings.tpak_mode[player] = launcher_tpak_kind(ctx, player) == 1 ? -1 : 1;
}

// ---- Save file ----

namespace {
bool file_readable(const char *path) { return plat_can_read(path); }

// The backup's name; false when it would not fit (a cut name could land on another file).
bool backup_name(const char *save, char *out, size_t size) {
  // snprintf returns the length it wanted, without the terminator. In the 600-byte buffers below,
  // a save path of 595 bytes needs 599 and fits, while 596 needs 600 and is refused.
  int n = snprintf(out, size, "%s.bak", save);
  return n > 0 && size_t(n) < size;
}
}  // namespace

LauncherSaveResult launcher_save_clear(LauncherContext *ctx) {
  if (!ctx || !ctx->save_path || !ctx->save_path[0] || !file_readable(ctx->save_path)) return kLauncherSaveNothing;
  char backup[600];
  // The save is deleted only after its copy succeeded. A name that does not fit or a failed copy
  // ends here with the save still in place.
  if (!backup_name(ctx->save_path, backup, sizeof backup) || !media_copy_file(ctx->save_path, backup))
    return kLauncherSaveNoBackup;
  if (!plat_remove_file(ctx->save_path)) {
    fprintf(stderr, "launcher: cannot delete %s\n", ctx->save_path);
    return kLauncherSaveNotWritten;
  }
  return kLauncherSaveDone;
}

LauncherSaveResult launcher_save_import(LauncherContext *ctx, const char *path) {
  if (!ctx || !ctx->save_path || !ctx->save_path[0] || !path || !path[0]) return kLauncherSaveNothing;
  // Copying the save onto itself would empty it.
  if (strcmp(path, ctx->save_path) == 0 || plat_same_file(path, ctx->save_path)) return kLauncherSaveNothing;
  // The chosen file is read before anything is touched: an unreadable choice changes nothing,
  // and choosing the backup itself still works after the backup is rewritten.
  u8 *data = nullptr;
  size_t size = 0;
  if (!media_read_whole_file(path, kMediaFileMaxBytes, &data, &size)) {
    fprintf(stderr, "launcher: cannot read %s\n", path);
    return kLauncherSaveUnreadable;
  }
  LauncherSaveResult result = kLauncherSaveDone;
  // With no readable save there is nothing to back up, and the import goes straight to writing.
  if (file_readable(ctx->save_path)) {
    char backup[600];
    if (!backup_name(ctx->save_path, backup, sizeof backup) || !media_copy_file(ctx->save_path, backup))
      result = kLauncherSaveNoBackup;
  }
  // Skipped when the backup failed, so the existing save is left as it was.
  if (result == kLauncherSaveDone && !plat_write_file(ctx->save_path, data, size)) {
    fprintf(stderr, "launcher: cannot write %s\n", ctx->save_path);
    result = kLauncherSaveNotWritten;
  }
  // After a successful read the buffer must be freed here, which is why failures above are kept in
  // result and do not return early.
  free(data);
  return result;
}

void launcher_msu1_offer_close(LauncherContext *ctx) {
  // Closing marks the offer as done only if it was open, so a second call or one without an offer
  // changes nothing.
  if (!ctx || !ctx->msu1_patch_offered) return;
  ctx->msu1_patch_offered = 0;
  ctx->msu1_patch_done = 1;
}

// ---- Light gun ----

namespace {
void zapper_toggle(LauncherContext *ctx, int which) {
  if (!ctx || !ctx->has_zapper) return;
  // A reference into the context, so the new value is already in place when both flags are written
  // to the keybinds file below.
  u8 &flag = which == 0 ? ctx->zapper_mouse : ctx->zapper_crosshair;
  bool was_on = flag != 0;
  flag = was_on ? 0 : 1;
  if (ctx->bindings_in_settings) {
    // When bindings live in the settings, the change is left as a request, 1 for on and -1 for
    // off, and the keybinds file is not written.
    ctx->settings.keyboard_toggle_request[which] = was_on ? -1 : 1;
    return;
  }
  bind_nes_zapper_flags_set(ctx->keybinds_path, ctx->zapper_mouse != 0, ctx->zapper_crosshair != 0);
}
}  // namespace

void launcher_zapper_mouse_toggle(LauncherContext *ctx) { zapper_toggle(ctx, 0); }
void launcher_zapper_crosshair_toggle(LauncherContext *ctx) { zapper_toggle(ctx, 1); }

// ---- Mods ----

const char *launcher_vsync_override_mod(const LauncherContext *ctx) {
  // The result points into this one buffer, so the next call that finds a mod overwrites it. Copy
  // the name to keep it longer.
  static char name[128];
  if (!ctx || !ctx->mods || !ctx->mods->feature_count || !ctx->mods->feature_get) return nullptr;
  const ModProviderOps *mods = ctx->mods;
  int count = mods->feature_count(mods->ctx);
  for (int i = 0; i < count; ++i) {
    static ModFeatureInfo info;  // large; the pages' single thread owns it
    // The record is reused for each feature. Clearing it stops flags and texts of the previous one
    // from showing through where the provider leaves a field unset.
    memset(&info, 0, sizeof info);
    if (!mods->feature_get(mods->ctx, i, &info)) continue;
    // The first enabled feature that turns VSync off is reported, in the provider's order. Later
    // ones are not looked at.
    if (!info.enabled || !info.vsync_off) continue;
    // The records are fixed-width: never read past them even when a text fills its field.
    info.name[sizeof info.name - 1] = 0;
    info.id[sizeof info.id - 1] = 0;
    // A feature without a name is reported by its id.
    text_copy(name, sizeof name, info.name[0] ? info.name : info.id);
    return name;
  }
  return nullptr;
}
