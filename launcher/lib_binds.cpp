// Per-console binding dispatch of the launcher page library: captions, resets, key changes and pad
// profiles, routed to the files of the console the context serves.
#include "launcher/lib_binds.h"

#include <SDL3/SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/keybinds.h"
#include "launcher/lib_binds_files.h"
#include "launcher/lib_ini.h"
#include "launcher/lib_options.h"
#include "launcher/lib_pad_binds.h"
#include "launcher/lib_psx_keys.h"
#include "launcher/lib_snes_pad_map.h"
#include "services/text.h"

namespace {

// kOther covers a missing console as well as a key absent from the table in console_of, and the
// default branches then treat it as a keybinds.ini console.
enum Console { kSnes, kPsx, kN64, kNes, kGenesis, kGb, kGba, kOther };

// Matches the context's console key by exact string, so "gb" and "gbc" both end up as kGb. It
// dereferences ctx without a test, so callers check the pointer first or go through is().
Console console_of(const LauncherContext *ctx) {
  static const struct {
    const char *key;
    Console console;
  } kKeys[] = {{"snes", kSnes}, {"psx", kPsx},     {"n64", kN64}, {"nes", kNes},
               {"genesis", kGenesis}, {"gb", kGb}, {"gbc", kGb},  {"gba", kGba}};
  if (!ctx->console || !ctx->console->key) return kOther;
  for (const auto &k : kKeys)
    if (strcmp(ctx->console->key, k.key) == 0) return k.console;
  return kOther;
}

// A null context gives false, so functions that start with this test need no null check of their
// own.
bool is(const LauncherContext *ctx, Console console) { return ctx && console_of(ctx) == console; }

// The value arrives as long long so that a large parsed number is limited before it is narrowed to
// int: 250 with limits 0 and 100 gives 100.
int clamp_int(long long v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : int(v); }

// A null or empty path falls back to keybinds.ini relative to the working directory. The result
// may point into the context, so it lasts no longer than the context's own path.
const char *keybinds_file(const LauncherContext *ctx) {
  return ctx->keybinds_path && ctx->keybinds_path[0] ? ctx->keybinds_path : "keybinds.ini";
}

const char *const kN64InputCfg = "input.cfg";
const char *const kGenesisSettings = "settings.ini";
const char *const kGbPrefs = "runtime_prefs.ini";

// Players count from 0 here while the public functions mostly take ports from 1, hence the many
// port - 1 conversions.
const char *guid_of(const LauncherContext *ctx, int player) { return ctx->settings.device_guid[player]; }

// Input source 2 means a gamepad. An empty GUID still fails the test, because the pad files are
// looked up by GUID.
bool uses_pad(const LauncherContext *ctx, int player) {
  return ctx->settings.input_source[player] == 2 && guid_of(ctx, player)[0];
}

// The caption must be a full kLauncherCaption buffer, since that size is passed on without a
// check. Null text becomes an empty caption, which refresh_genesis relies on.
void put(char *caption, const char *text) { text_copy(caption, kLauncherCaption, text ? text : ""); }

void put_key(char *caption, int code) { bind_key_caption(code, caption, kLauncherCaption); }

// The name a profile stores: the display name, else the pad label; written to files, so control
// characters and brackets are gone.
void profile_name(const LauncherContext *ctx, int player, char *out, size_t capacity) {
  const char *name = ctx->device_name[player];
  char label[64];
  if (bind_device_name_missing(name)) {
    pad_binds_label(guid_of(ctx, player), label, sizeof label);
    name = label;
  }
  bind_clean_device_name(name, out, capacity);
}

// ---- SNES and the consoles that share its keybinds.ini ----

// The launcher table's rows, in the order of its 16-row keybinds.ini.
const char *const kLauncherRowNames[kLauncherKeybindRows] = {"a",  "b",    "x",    "y",     "l",  "r",
                                                             "start", "select", "up", "down", "left",
                                                             "right", "l2", "r2", "l3", "r3"};
// The rows the controller page shows, as launcher table rows.
const int kSnesShownRows[] = {8, 9, 10, 11, 0, 1, 2, 3, 4, 5, 6, 7};
// The index is the caption position and the value is the table row. Rows 2 and 3 (x and y) are
// left out, so caption 6 shows row 4, "l", where the SNES list has it at caption 8.
const int kGbaShownRows[] = {8, 9, 10, 11, 0, 1, 4, 5, 6, 7};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// A keybinds.ini the SNES reader would read as its own: only [player1]..[player8] sections, only
// button rows inside them. One of another console (PlayStation actions, NES camera keys) is not.
bool snes_keybinds_layout(const char *text) {
  // Stays false until the first section header, so a key row above any header makes the whole text
  // count as foreign.
  bool in_player = false;
  for (const char *p = text; *p;) {
    const char *end = strchr(p, '\n');
    // The last line may lack a newline. It then runs to the terminator, and p lands on the
    // terminator so the loop ends.
    std::string line(p, end ? size_t(end - p) : strlen(p));
    p = end ? end + 1 : p + line.size();
    size_t a = 0, b = line.size();
    while (a < b && is_space(line[a])) ++a;
    while (b > a && is_space(line[b - 1])) --b;
    // Trimming both ends also removes the carriage return of a CRLF file, which would otherwise
    // count as part of the line.
    line = line.substr(a, b - a);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line[0] == '[') {
      size_t close = line.find(']');
      // For "[player3]" the bracket is at 8, so 7 characters are taken: "player3". Without a
      // closing bracket the rest of the line is the name.
      std::string name = line.substr(1, close == std::string::npos ? std::string::npos : close - 1);
      // The length test comes first, so name[6] exists when it is read, and "player10" with 8
      // characters is refused. The comparison is case-sensitive, unlike the one for keys below.
      in_player = name.size() == 7 && name.compare(0, 6, "player") == 0 && name[6] >= '1' && name[6] <= '8';
      if (!in_player) return false;
      continue;
    }
    size_t eq = line.find('=');
    // A line without an equals sign is no evidence either way and is passed over, even before the
    // first header.
    if (eq == std::string::npos) continue;
    if (!in_player) return false;
    // Only the text before the first equals sign is compared, without trailing blanks and in lower
    // case: "Up = W" gives "up".
    std::string key = line.substr(0, eq);
    while (!key.empty() && is_space(key.back())) key.pop_back();
    for (char &c : key)
      if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    bool known = false;
    for (const char *row : kLauncherRowNames) known = known || key == row;
    if (!known) return false;
  }
  // A text with no sections or rows also passes, so an empty keybinds.ini is accepted and filled
  // by the reset.
  return true;
}

// The reset of one SNES player: the launcher table back to its built-in keys, then only that
// player's rows of keybinds.ini rewritten, so the other players and every other line stay.
void snes_keys_reset(int port) {
  // The table is reset before the file is examined, so it holds the defaults even when one of the
  // returns below leaves the file as it was.
  launcher_keybinds_reset_defaults(port);
  const std::string file = keybinds_file_path();
  const char *path = file.c_str();
  LauncherFileRead status;
  char *text = launcher_read_file(path, nullptr, &status);
  // With no file there are no other lines to preserve, so the complete default file is written
  // instead of one section.
  if (status == kLauncherFileMissing) {
    launcher_keybinds_save_default();
    return;
  }
  // The layout has to be judged before the buffer is freed. A null text gives false, which is why
  // the unreadable status is tested ahead of this result; otherwise a read error would be reported
  // as another console's file.
  const bool ours = text && snes_keybinds_layout(text);
  free(text);
  if (status == kLauncherFileUnreadable) {
    fprintf(stderr, "launcher: cannot read %s; left unchanged\n", path);
    return;
  }
  if (!ours) {
    fprintf(stderr, "launcher: %s holds another console's keys; left unchanged\n", path);
    return;
  }
  const int player = port == 2 ? 2 : 1;
  // The formatted rows live here and lines only points at them, so both arrays must last until
  // launcher_ini_set_lines returns.
  char rows[kLauncherKeybindRows][96];
  const char *lines[kLauncherKeybindRows];
  for (int i = 0; i < kLauncherKeybindRows; ++i) {
    const u32 code = launcher_keybinds_slot_key(player, i);
    // Code 0 and a scancode SDL has no name for both end up as "None", so each row is written with
    // a value. Up in row 8 becomes "up", padded to 7 characters, then " = Up".
    const char *name = code ? SDL_GetScancodeName(SDL_Scancode(code)) : "";
    snprintf(rows[i], sizeof rows[i], "%-7s = %s", kLauncherRowNames[i], name && *name ? name : "None");
    lines[i] = rows[i];
  }
  char section[16];
  snprintf(section, sizeof section, "player%d", player);
  launcher_ini_set_lines(path, section, kLauncherRowNames, lines, kLauncherKeybindRows, true);
}

// Serves SNES, GBA and unknown consoles from the launcher's key table. That table is used here for
// ports 1 and 2 only, so the captions of higher ports are left alone.
void refresh_keybinds_console(LauncherContext *ctx, int port, Console console) {
  if (port < 1 || port > 2) return;
  const int p = port - 1;
  const int *rows = console == kGba ? kGbaShownRows : kSnesShownRows;
  const int count = console == kGba ? 10 : 12;
  for (int i = 0; i < count; ++i) put_key(ctx->binding_key_text[p][i], int(launcher_keybinds_slot_key(port, rows[i])));
  // Only the SNES has its pad map filled in here; the other consoles on this path get key captions
  // alone.
  if (console != kSnes) return;
  SnesPadTokens tokens;
  bind_snes_gamepad_map_display_order(p, tokens);
  for (int i = 0; i < kSnesPadTokens; ++i)
    bind_snes_pad_token_name(tokens[i], ctx->binding_pad_text[p][i], kLauncherCaption);
}

// Each action has two keys, column 0 for the first caption and column 1 for the second. The port
// must already be in range, because it indexes the caption arrays directly.
void refresh_psx_keys(LauncherContext *ctx, int port) {
  const char *path = keybinds_file(ctx);
  for (int a = 0; a < kPsxKeyActions; ++a) {
    put_key(ctx->binding_key_text[port - 1][a], bind_psx_keybind_get(path, port - 1, a, 0));
    put_key(ctx->binding_key2_text[port - 1][a], bind_psx_keybind_get(path, port - 1, a, 1));
  }
}

void refresh_genesis(LauncherContext *ctx, int port) {
  const int p = port - 1;
  for (int b = 0; b < kGenesisButtons; ++b) {
    put_key(ctx->binding_key_text[p][b], bind_genesis_key_get(kGenesisSettings, p, b));
    // The values start at zero so that a getter that leaves them alone leads to the "(unbound)"
    // branch.
    i32 kind = 0, code = 0, sign = 0;
    bind_genesis_pad_get(kGenesisSettings, p, b, &kind, &code, &sign);
    char *caption = ctx->binding_pad_text[p][b];
    if (kind == 1) {
      put(caption, SDL_GetGamepadStringForButton(SDL_GamepadButton(code)));
      // SDL returns null for a button it does not know. That leaves an empty caption, which is
      // replaced here.
      if (!caption[0]) put(caption, "(unbound)");
    } else if (kind == 2) {
      const char *axis = SDL_GetGamepadStringForAxis(SDL_GamepadAxis(code));
      // A negative sign gives a minus and anything else a plus, so the left stick's horizontal
      // axis pushed left reads "leftx-".
      snprintf(caption, kLauncherCaption, "%s%c", axis ? axis : "axis", sign < 0 ? '-' : '+');
    } else {
      put(caption, "(unbound)");
    }
  }
}

void refresh_n64(LauncherContext *ctx, int port) {
  const int p = port - 1;
  const char *ini = bind_n64_input_ini_path(ctx);
  // The path function returns a static buffer that its next call rewrites, so a copy is kept for
  // the loop.
  std::string ini_path(ini);
  for (int i = 0; i < kN64Inputs; ++i) {
    i32 kind = 0, code = -1;
    // The port is not passed here, so every port shows the same key bindings from input.cfg. Only
    // the pad captions below depend on the port, through its GUID.
    bind_n64_binding_get(kN64InputCfg, 0, i, 0, &kind, &code);
    bind_describe_binding(kind, code, ctx->binding_key_text[p][i], kLauncherCaption);
    pad_binds_n64_source_text(ini_path.c_str(), guid_of(ctx, p), i, ctx->binding_pad_text[p][i], kLauncherCaption);
  }
}

// Every player on a pad of `guid` (copied before the delete) goes back to the keyboard.
void release_players_of(LauncherContext *ctx, const char *guid) {
  for (int p = 0; p < kLauncherPlayers; ++p)
    if (ctx->settings.input_source[p] == 2 && strcmp(ctx->settings.device_guid[p], guid) == 0)
      launcher_set_input_device(ctx, p, 1, 0, nullptr, nullptr);
}

// The SNES profile section of the port's pad, or empty when the operation does not apply.
std::string snes_profile_section(const LauncherContext *ctx, int port) {
  // The empty string is the callers' signal to stop. It covers a null context, another console, a
  // port outside 1 and 2, and a port with no GUID.
  if (!is(ctx, kSnes) || port < 1 || port > 2 || !guid_of(ctx, port - 1)[0]) return std::string();
  return std::string("Controller.") + guid_of(ctx, port - 1);
}

}  // namespace

// ---- Captions ----

void bind_key_caption(int code, char *out, size_t capacity) {
  if (!out || !capacity) return;
  char mouse[8];
  const char *text = "(unbound)";
  // Codes 513 to 517 stand for mouse buttons and lie above SDL's scancode range, so the two cannot
  // collide: 515 gives "Mouse3". Zero, negative and unnamed codes keep "(unbound)".
  if (code >= 513 && code <= 517) {
    snprintf(mouse, sizeof mouse, "Mouse%d", code - 512);
    text = mouse;
  } else if (code > 0 && code < SDL_SCANCODE_COUNT) {
    const char *name = SDL_GetScancodeName(SDL_Scancode(code));
    if (name && name[0]) text = name;
  }
  text_copy(out, capacity, text);
}

// "Gamepad" counts as a placeholder, so it is replaced by a stored name or a label just as an
// empty name is.
bool bind_device_name_missing(const char *name) { return !name || !name[0] || strcmp(name, "Gamepad") == 0; }

// ---- Refresh ----

void bind_refresh_port(LauncherContext *ctx, int port) {
  if (!ctx || port < 1 || port > kLauncherPlayers) return;
  const int p = port - 1;
  switch (const Console console = console_of(ctx)) {
    case kPsx: {
      refresh_psx_keys(ctx, port);
      std::string ini(bind_psx_input_ini_path(ctx));
      for (int a = 0; a < kPsxKeyActions; ++a)
        pad_binds_psx_source_text(ini.c_str(), guid_of(ctx, p), a, ctx->binding_pad_text[p][a], kLauncherCaption);
      break;
    }
    case kNes:
      // When the bindings are kept in the settings, the captions here are not taken from
      // keybinds.ini.
      if (ctx->bindings_in_settings) break;
      for (int b = 0; b < kNesButtons; ++b) put_key(ctx->binding_key_text[p][b], bind_nes_key_get(keybinds_file(ctx), p, b));
      break;
    case kGenesis:
      refresh_genesis(ctx, port);
      break;
    case kGb:
      // The Game Boy has a single player, so other ports have nothing to show and the caption
      // index is fixed at 0.
      if (port != 1) break;
      for (int a = 0; a < kGbActions; ++a) {
        put_key(ctx->binding_key_text[0][a], bind_gb_key_get(kGbPrefs, a, 0));
        put_key(ctx->binding_key2_text[0][a], bind_gb_key_get(kGbPrefs, a, 1));
      }
      break;
    case kN64:
      refresh_n64(ctx, port);
      break;
    // SNES, GBA and unknown consoles share this path; the console is passed on to choose the row
    // list.
    default:
      refresh_keybinds_console(ctx, port, console);
      break;
  }
}

void bind_refresh_all_ports(LauncherContext *ctx) {
  // Ports the console does not serve are filtered inside bind_refresh_port, so looping over all of
  // them is harmless.
  for (int port = 1; port <= kLauncherPlayers; ++port) bind_refresh_port(ctx, port);
}

void bind_psx_refresh_device_names(LauncherContext *ctx) {
  if (!is(ctx, kPsx)) return;
  std::string ini(bind_psx_input_ini_path(ctx));
  for (int p = 0; p < kLauncherPlayers; ++p) {
    // A real name already in the context is kept. For the rest, the name stored in input.ini is
    // tried first and the pad label is the fallback.
    if (!uses_pad(ctx, p) || !bind_device_name_missing(ctx->device_name[p])) continue;
    char name[64];
    pad_binds_psx_device_name(ini.c_str(), guid_of(ctx, p), name, sizeof name);
    if (bind_device_name_missing(name)) pad_binds_label(guid_of(ctx, p), name, sizeof name);
    text_copy(ctx->device_name[p], sizeof ctx->device_name[p], name);
  }
}

void bind_psx_refresh_port_device(LauncherContext *ctx, int player) {
  if (!is(ctx, kPsx)) return;
  // This argument is a player counted from 0, not a port. A value out of range is moved to the
  // nearest player instead of being refused.
  player = clamp_int(player, 0, kLauncherPlayers - 1);
  if (!uses_pad(ctx, player)) return;
  std::string ini(bind_psx_input_ini_path(ctx));
  char name[64];
  pad_binds_psx_device_name(ini.c_str(), guid_of(ctx, player), name, sizeof name);
  // Unlike bind_psx_refresh_device_names, a stored name replaces whatever the context shows. A
  // missing or placeholder one leaves the current name in place.
  if (!bind_device_name_missing(name)) text_copy(ctx->device_name[player], sizeof ctx->device_name[player], name);
  ctx->settings.deadzone[player] = pad_binds_psx_deadzone(ini.c_str(), guid_of(ctx, player));
  bind_refresh_port(ctx, player + 1);
}

void bind_nes_load_key_names(LauncherContext *ctx) {
  if (!is(ctx, kNes) || ctx->bindings_in_settings) return;
  for (int k = 0; k < kLauncherCameraKeys; ++k) put_key(ctx->camera_key_text[k], bind_nes_camera_key_get(keybinds_file(ctx), k));
}

// ---- Keys ----

bool bind_set_key(LauncherContext *ctx, int port, int action, int column, int code) {
  // Only PlayStation and Game Boy keys can be changed through this function; for any other console
  // it returns false and changes nothing.
  if (is(ctx, kPsx)) {
    if (port < 1 || port > kLauncherPlayers || action < 0 || action >= kPsxKeyActions) return false;
    const bool saved = bind_psx_keybind_set(keybinds_file(ctx), port - 1, action, column, code);
    // The captions are read back after the attempt, whether or not it succeeded, so they come from
    // the bindings and not from the requested code.
    refresh_psx_keys(ctx, port);
    return saved;
  }
  if (is(ctx, kGb)) {
    if (port != 1 || action < 0 || action >= kGbActions || column < 0 || column > 1) return false;
    const bool saved = bind_gb_key_set(kGbPrefs, action, column, code);
    bind_refresh_port(ctx, 1);
    return saved;
  }
  return false;
}

bool bind_psx_save_port_keys(LauncherContext *ctx, int port) {
  if (!is(ctx, kPsx) || port < 1 || port > kLauncherPlayers) return false;
  const bool saved = bind_psx_keybinds_save(keybinds_file(ctx));
  bind_refresh_port(ctx, port);
  return saved;
}

void bind_reset_port(LauncherContext *ctx, int port) {
  if (!ctx || port < 1 || port > kLauncherPlayers) return;
  const int p = port - 1;
  // This first switch holds the consoles whose reset may apply to ports above 2, and each of its
  // cases returns. The remaining consoles fall through to the port limit and the second switch.
  switch (console_of(ctx)) {
    case kN64:
      if (uses_pad(ctx, p)) {
        std::string ini(bind_n64_input_ini_path(ctx));
        pad_binds_n64_reset_device(ini.c_str(), guid_of(ctx, p));
        // A pad reset touches two files: the device's entry in input.ini above, and the pad
        // bindings in input.cfg here. The keyboard case needs input.cfg alone.
        bind_n64_reset_device_bindings(kN64InputCfg, 1);
      } else {
        bind_n64_reset_device_bindings(kN64InputCfg, 0);
      }
      // The input.cfg bindings are shared by the ports, so a reset made from one port can change
      // the captions of all.
      bind_refresh_all_ports(ctx);
      return;
    case kPsx:
      if (guid_of(ctx, p)[0]) {
        std::string ini(bind_psx_input_ini_path(ctx));
        pad_binds_psx_reset_device(ini.c_str(), guid_of(ctx, p));
      } else if (p < kPsxKeyPlayers) {
        bind_psx_keybinds_reset_player(keybinds_file(ctx), p);
      }
      bind_refresh_port(ctx, port);
      return;
    case kNes:
      if (p < kNesPlayers) bind_nes_reset_player(keybinds_file(ctx), p);
      bind_refresh_port(ctx, port);
      return;
    default:
      break;
  }
  if (port > 2) return;
  switch (console_of(ctx)) {
    case kGenesis:
      bind_genesis_reset_player(kGenesisSettings, p);
      break;
    case kGb:
      if (port != 1) return;
      bind_gb_reset(kGbPrefs);
      break;
    // The SNES resets its keyboard rows and its gamepad map together; the default case below
    // resets keys alone.
    case kSnes:
      snes_keys_reset(port);
      bind_snes_reset_gamepad_map(p);
      break;
    default:
      snes_keys_reset(port);
      break;
  }
  bind_refresh_port(ctx, port);
}

void bind_nes_reset_camera_keys(LauncherContext *ctx) {
  if (!is(ctx, kNes) || ctx->bindings_in_settings) return;
  bind_nes_camera_keys_reset(keybinds_file(ctx));
  bind_nes_load_key_names(ctx);
}

// ---- PlayStation and N64 pad profiles ----

namespace {

// Lets the save, rename and delete steps be written once for two consoles. The functions take the
// ini path, then the GUID; save adds name, custom flag and deadzone. The tables below are filled
// by position, and remove and known have the same signature, so swapping them would compile
// without complaint.
struct PadProfileOps {
  Console console;
  const char *(*ini_path)(const LauncherContext *);
  int (*name_is_custom)(const char *, const char *);
  bool (*save)(const char *, const char *, const char *, int, int);
  bool (*rename)(const char *, const char *, const char *);
  bool (*remove)(const char *, const char *);
  bool (*known)(const char *, const char *);
};

const PadProfileOps kPsxProfiles = {kPsx, bind_psx_input_ini_path, pad_binds_psx_name_is_custom,
                                    pad_binds_psx_save_profile, pad_binds_psx_rename_device,
                                    pad_binds_psx_delete_device, pad_binds_psx_device_known};
const PadProfileOps kN64Profiles = {kN64, bind_n64_input_ini_path, pad_binds_n64_name_is_custom,
                                    pad_binds_n64_save_profile, pad_binds_n64_rename_device,
                                    pad_binds_n64_delete_device, pad_binds_n64_device_known};

// Asks only for a GUID, not for the pad to be the active input, so a profile can be renamed or
// deleted while the player is on the keyboard. save_profile adds that stricter test itself.
bool profile_port(const LauncherContext *ctx, const PadProfileOps &ops, int port) {
  return is(ctx, ops.console) && port >= 1 && port <= kLauncherPlayers && guid_of(ctx, port - 1)[0];
}

bool save_profile(LauncherContext *ctx, const PadProfileOps &ops, int port) {
  if (!profile_port(ctx, ops, port) || ctx->settings.input_source[port - 1] != 2) return false;
  const int p = port - 1;
  std::string ini(ops.ini_path(ctx));
  char name[64];
  profile_name(ctx, p, name, sizeof name);
  // The custom flag is read from the file and written back, so an ordinary save does not turn a
  // user's chosen name into an automatic one. The deadzone is held to 0 to 100.
  const bool saved = ops.save(ini.c_str(), guid_of(ctx, p), name, ops.name_is_custom(ini.c_str(), guid_of(ctx, p)),
                              clamp_int(ctx->settings.deadzone[p], 0, 100));
  text_copy(ctx->device_name[p], sizeof ctx->device_name[p], name);
  if (ops.console == kPsx) bind_refresh_port(ctx, port);
  else bind_refresh_all_ports(ctx);
  return saved;
}

// The new name is shown only once the file holds it.
bool rename_profile(LauncherContext *ctx, const PadProfileOps &ops, int port, const char *name) {
  if (!profile_port(ctx, ops, port) || !name || !name[0]) return false;
  const int p = port - 1;
  char clean[64];
  bind_clean_device_name(name, clean, sizeof clean);
  // Cleaning can leave nothing of a name made only of dropped characters, so emptiness is tested
  // again after it.
  if (!clean[0]) return false;
  std::string ini(ops.ini_path(ctx));
  if (!ops.rename(ini.c_str(), guid_of(ctx, p), clean)) return false;
  text_copy(ctx->device_name[p], sizeof ctx->device_name[p], clean);
  return true;
}

// A pad the file could not forget keeps its players; one it never knew is simply gone.
bool delete_profile(LauncherContext *ctx, const PadProfileOps &ops, int port) {
  if (!profile_port(ctx, ops, port)) return false;
  char guid[sizeof ctx->settings.device_guid[0]];
  // The GUID needs its own copy because release_players_of changes player devices while still
  // comparing against it. A pointer into the settings could change halfway through that loop.
  text_copy(guid, sizeof guid, guid_of(ctx, port - 1));
  std::string ini(ops.ini_path(ctx));
  if (!ops.remove(ini.c_str(), guid) && ops.known(ini.c_str(), guid)) return false;
  // The players are moved off the pad before the refresh, so the captions are built from the new
  // assignments.
  release_players_of(ctx, guid);
  bind_refresh_all_ports(ctx);
  return true;
}

}  // namespace

bool bind_psx_save_port_profile(LauncherContext *ctx, int port) { return save_profile(ctx, kPsxProfiles, port); }
bool bind_n64_save_port_profile(LauncherContext *ctx, int port) { return save_profile(ctx, kN64Profiles, port); }
bool bind_psx_rename_port_profile(LauncherContext *ctx, int port, const char *name) {
  return rename_profile(ctx, kPsxProfiles, port, name);
}
bool bind_n64_rename_port_profile(LauncherContext *ctx, int port, const char *name) {
  return rename_profile(ctx, kN64Profiles, port, name);
}
bool bind_psx_delete_port_profile(LauncherContext *ctx, int port) { return delete_profile(ctx, kPsxProfiles, port); }
bool bind_n64_delete_port_profile(LauncherContext *ctx, int port) { return delete_profile(ctx, kN64Profiles, port); }

// ---- SNES pad profiles in config.ini ----

// Each profile change is one rewrite of config.ini: the section gets all of its keys or none.
bool bind_snes_save_port_profile(LauncherContext *ctx, int port) {
  const std::string section = snes_profile_section(ctx, port);
  if (section.empty()) return false;
  const int p = port - 1;
  SnesPadTokens tokens;
  // This is the map's own order, not the display order used for captions, because
  // bind_snes_apply_port_profile copies the string unchanged into GamepadMap.
  bind_snes_read_gamepad_map(p, tokens);
  std::string controls;
  // The separator is appended first, then the token, so three tokens A, B and X become "A, B, X"
  // with no leading comma.
  for (int i = 0; i < kSnesPadTokens; ++i) (controls += i ? ", " : "") += tokens[i];
  // 767 characters plus the terminator fill the 768-byte buffer that bind_snes_apply_port_profile
  // reads the value into.
  if (controls.size() > 767) controls.resize(767);
  char deadzone[16];
  snprintf(deadzone, sizeof deadzone, "%d", clamp_int(ctx->settings.deadzone[p], 0, 100));
  char name[64];
  bind_clean_device_name(ctx->device_name[p], name, sizeof name);
  const char *const keys[] = {"Controls", "Deadzone", "Name"};
  const char *const values[] = {controls.c_str(), deadzone, name};
  // Name stands last in both arrays so that a count of 2 leaves it out. With no name to store, the
  // Name key is not part of the rewrite.
  return bind_snes_config_set_keys(section.c_str(), keys, values, name[0] ? 3 : 2);
}

void bind_snes_apply_port_profile(LauncherContext *ctx, int port) {
  const std::string section = snes_profile_section(ctx, port);
  if (section.empty()) return;
  const int p = port - 1;
  const char *guid = guid_of(ctx, p);
  // One buffer serves all three keys, so each value must be used before the next read overwrites
  // it.
  char value[768];
  // A profile without Controls leaves the port's active map as it is. Port 2 has a key of its own,
  // ControlsP2.
  if (bind_snes_read_controller_key(guid, "Controls", value, sizeof value))
    bind_snes_config_set("GamepadMap", port == 2 ? "ControlsP2" : "Controls", value);
  // A missing Deadzone gives 10. A stored "250" becomes 100, and text that is not a number becomes
  // 0.
  ctx->settings.deadzone[p] =
      bind_snes_read_controller_key(guid, "Deadzone", value, sizeof value) ? clamp_int(atoll(value), 0, 100) : 10;
  if (bind_snes_read_controller_key(guid, "Name", value, sizeof value))
    text_copy(ctx->device_name[p], sizeof ctx->device_name[p], value);
  // Comes last because the pad captions are built from the map that was just written.
  bind_refresh_port(ctx, port);
}

bool bind_snes_rename_port_profile(LauncherContext *ctx, int port, const char *name) {
  const std::string section = snes_profile_section(ctx, port);
  if (section.empty() || !name || !name[0]) return false;
  char clean[64];
  bind_clean_device_name(name, clean, sizeof clean);
  if (!clean[0]) return false;
  // The custom mark is stored in the same rewrite as the name, so one cannot be saved without the
  // other. The context's name changes only after that succeeds.
  const char *const keys[] = {"Name", "NameCustom"};
  const char *const values[] = {clean, "1"};
  if (!bind_snes_config_set_keys(section.c_str(), keys, values, 2)) return false;
  text_copy(ctx->device_name[port - 1], sizeof ctx->device_name[port - 1], clean);
  return true;
}

// Overwrites the profile's four keys in one rewrite. Unlike delete_profile, it leaves the port's
// device assignment and captions untouched.
bool bind_snes_delete_port_profile(LauncherContext *ctx, int port) {
  const std::string section = snes_profile_section(ctx, port);
  if (section.empty()) return false;
  static const char *const kKeys[] = {"Controls", "Name", "NameCustom", "Deadzone"};
  static const char *const kValues[] = {"", "", "0", ""};
  return bind_snes_config_set_keys(section.c_str(), kKeys, kValues, 4);
}

// ---- PlayStation pad list ----

int bind_psx_device_count(LauncherContext *ctx) {
  if (!is(ctx, kPsx)) return 0;
  std::string ini(bind_psx_input_ini_path(ctx));
  return pad_binds_psx_device_count(ini.c_str());
}

int bind_psx_device_at(LauncherContext *ctx, int index, char *guid_out, size_t guid_capacity, char *name_out,
                       size_t name_capacity) {
  // The outputs are cleared before the console test, so a caller that gets 0 for another console
  // still has valid empty strings. A null pointer or zero capacity is skipped.
  if (guid_out && guid_capacity) guid_out[0] = 0;
  if (name_out && name_capacity) name_out[0] = 0;
  if (!is(ctx, kPsx)) return 0;
  std::string ini(bind_psx_input_ini_path(ctx));
  return pad_binds_psx_device_at(ini.c_str(), index, guid_out, guid_capacity, name_out, name_capacity);
}

int bind_psx_device_name_is_custom(LauncherContext *ctx, const char *guid) {
  if (!is(ctx, kPsx) || !guid || !guid[0]) return 0;
  std::string ini(bind_psx_input_ini_path(ctx));
  return pad_binds_psx_name_is_custom(ini.c_str(), guid);
}

// ---- Paths and files ----

const char *bind_psx_input_ini_path(const LauncherContext *ctx) {
  // One static buffer serves all calls and each call rewrites it, so callers that go on working
  // with the path copy it into a std::string first. A null context uses the default keybinds.ini.
  static char path[1024];
  bind_sibling_path(ctx ? keybinds_file(ctx) : "keybinds.ini", "input.ini", path, sizeof path);
  return path;
}

// The context is unused; the parameter is there so the function fits the ini_path pointer in
// PadProfileOps. The static buffer follows the same copy-first rule as the PlayStation path.
const char *bind_n64_input_ini_path(const LauncherContext *) {
  static char path[1024];
  bind_sibling_path(kN64InputCfg, "input.ini", path, sizeof path);
  return path;
}

// The caller owns the returned buffer and releases it with free(). On failure the result is null
// and the count is 0; count itself may be null when the length is not needed.
char *bind_read_whole_file(const char *path, size_t *count) {
  size_t length = 0;
  char *data = launcher_read_file(path, &length, nullptr);
  if (count) *count = data ? length : 0;
  return data;
}
