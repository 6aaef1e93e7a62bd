#include "host/keybinds.h"

#include <SDL3/SDL.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "host/config.h"
#include "host/text.h"
#include "platform/platform.h"
#include "services/cli.h"
#include "services/text.h"

u32 g_keybinds[8][kKeybindButtons];
char g_keybinds_path[kPlatPathMax];
// The last keybinds_load found no file there (the disk said so).
static bool g_keybinds_missing;
u8 g_keybinds_section_mask;
u32 g_launcher_keybinds[2][kLauncherKeybindRows];

namespace {

const char *const kButtonNames[kLauncherKeybindRows] = {"a",  "b",    "x",    "y",     "l",  "r",  "start", "select",
                                                        "up", "down", "left", "right", "l2", "r2", "l3",    "r3"};
const u8 kButtonPadBit[kKeybindButtons] = {8, 0, 9, 1, 10, 11, 3, 2, 4, 5, 6, 7};
const u32 kDefaultKeys[kLauncherKeybindRows] = {
    SDL_SCANCODE_X,  SDL_SCANCODE_Z,    SDL_SCANCODE_S,    SDL_SCANCODE_A,     SDL_SCANCODE_C, SDL_SCANCODE_V,
    SDL_SCANCODE_RETURN, SDL_SCANCODE_RSHIFT, SDL_SCANCODE_UP, SDL_SCANCODE_DOWN, SDL_SCANCODE_LEFT,
    SDL_SCANCODE_RIGHT, SDL_SCANCODE_Q, SDL_SCANCODE_E, 0, 0};

const char *const kHeaderStart[] = {
    "Edit values to customize. Restart the game to apply.",
    "Use SDL key names. Common: A B C ... Z, 0-9, F1-F12, Up Down Left Right,",
    "Return, Tab, Space, Left Shift, Right Shift, Left Ctrl, Right Ctrl,",
    "Backspace, Escape, Backslash. Use \"None\" to leave a button unbound.",
};
const char *const kHeaderPlayers[] = {
    "Both players default to the same keys. Only a player whose Input",
    "source is Keyboard reads them, so this is not a conflict unless you",
    "put BOTH players on the keyboard -- rebind one if you do.",
};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

void lower(char *s) {
  for (; *s; s++)
    if (*s >= 'A' && *s <= 'Z') *s = char(*s - 'A' + 'a');
}

// The text of a keybinds.ini, built whole before it is written.
struct KeybindsText {
  std::string text;
  void put(const char *format, ...) __attribute__((format(printf, 2, 3))) {
    va_list args;
    va_start(args, format);
    text_append_vformat(&text, format, args);
    va_end(args);
  }
};

void write_comment_lines(KeybindsText *out, const char *const *lines, int count) {
  for (int i = 0; i < count; i++) out->put("# %s\n", lines[i]);
}

void write_player(KeybindsText *out, int player, const u32 *keys, int rows) {
  out->put("[player%d]\n", player);
  for (int i = 0; i < rows; i++) {
    const char *name = keys[i] ? SDL_GetScancodeName(SDL_Scancode(keys[i])) : "";
    out->put("%-7s = %s\n", kButtonNames[i], name && *name ? name : "None");
  }
  out->put("\n");
}

// A keybinds.ini: the title line, the common header with `extra` lines after its "#", players 1
// and 2 with `rows` rows each; more sections may follow.
void write_keybinds_head(KeybindsText *out, const char *title, const char *const *extra, int extra_count,
                         const u32 *player1, const u32 *player2, int rows) {
  out->put("# %s\n", title);
  write_comment_lines(out, kHeaderStart, 4);
  out->put("#\n");
  if (extra_count) {
    write_comment_lines(out, extra, extra_count);
    out->put("#\n");
  }
  write_comment_lines(out, kHeaderPlayers, 3);
  out->put("\n");
  write_player(out, 1, player1, rows);
  write_player(out, 2, player2, rows);
}

// Through a temporary beside the file, so a failed write leaves what was there; one stderr line
// when it fails.
bool publish(const char *path, const KeybindsText &out) {
  PlatWriteError why = kPlatWriteOk;
  if (path && *path && plat_write_file(path, out.text.data(), out.text.size(), &why)) return true;
  if (path && *path) fprintf(stderr, "[Keybinds] Unable to write %s: %s\n", path, plat_write_error_text(why));
  else fprintf(stderr, "[Keybinds] Unable to write keybinds.ini: it has no path\n");
  return false;
}

u32 *launcher_table(int player) { return g_launcher_keybinds[player == 2 ? 1 : 0]; }

struct LauncherInit {
  LauncherInit() {
    launcher_keybinds_reset_defaults(1);
    launcher_keybinds_reset_defaults(2);
  }
} g_launcher_init;

}  // namespace

char *keybinds_trim(char *text) {
  if (!text) return text;
  char *start = text;
  while (is_space(*start)) start++;
  size_t n = strlen(start);
  while (n > 0 && is_space(start[n - 1])) n--;
  memmove(text, start, n);
  text[n] = 0;
  return text;
}

u32 bind_scancode_from_name(const char *name) {
  if (!name || !*name) return 0;
  SDL_Scancode sc = SDL_GetScancodeFromName(name);
  if (sc != SDL_SCANCODE_UNKNOWN) return u32(sc);
  char low[32];
  snprintf(low, sizeof low, "%s", name);
  lower(low);
  static const struct {
    const char *alias;
    u32 scancode;
  } kAliases[] = {
      {"enter", 40},  {"return", 40}, {"tab", 43},       {"space", 44},  {"lshift", 225},
      {"rshift", 229}, {"lctrl", 224}, {"rctrl", 228},   {"backslash", 49}, {"escape", 41},
      {"esc", 41},    {"backspace", 42},
  };
  for (const auto &a : kAliases)
    if (strcmp(low, a.alias) == 0) return a.scancode;
  return 0;
}

void keybinds_reset_defaults() {
  memset(g_keybinds, 0, sizeof g_keybinds);
  for (int p = 0; p < 2; p++) memcpy(g_keybinds[p], kDefaultKeys, sizeof(u32) * kKeybindButtons);
  g_keybinds_section_mask = 0;
}

bool keybinds_parse(const char *path, PlatReadError *why) {
  // A folder or a device of that name is not a keybinds file (and must not block the read).
  FILE *f = plat_open_read(path, why);
  if (!f) return false;
  u32 *table = nullptr;
  char line[256];
  int line_number = 0;
  while (fgets(line, sizeof line, f)) {
    line_number++;
    keybinds_trim(line);
    if (!line[0] || line[0] == '#' || line[0] == ';') continue;
    if (line[0] == '[') {
      if (char *close = strchr(line, ']')) close[1] = 0;
      table = nullptr;
      if (strcmp(line, "[player1]") == 0) table = g_keybinds[0];
      else if (strcmp(line, "[player2]") == 0) table = g_keybinds[1];
      else if (strncmp(line, "[player", 7) == 0 && line[7] >= '3' && line[7] <= '8' && strcmp(line + 8, "]") == 0) {
        table = g_keybinds[line[7] - '1'];
        g_keybinds_section_mask |= u8(1u << (line[7] - '3'));
      }
      continue;
    }
    char *eq = strchr(line, '=');
    if (!eq || !table) continue;
    *eq = 0;
    char *name = keybinds_trim(line);
    char *value = keybinds_trim(eq + 1);
    lower(name);
    for (int i = 0; i < kKeybindButtons; i++) {
      if (strcmp(name, kButtonNames[i]) != 0) continue;
      table[i] = bind_scancode_from_name(value);
      // "None" (or nothing) unbinds on purpose; any other name that maps to no key is a typo.
      if (!table[i] && *value && !text_equals_nocase(value, "None"))
        fprintf(stderr, "[Keybinds] %s:%d: unknown key name '%s' for %s; the button is left unbound\n", path,
                line_number, value, name);
    }
  }
  const bool read_error = ferror(f) != 0;
  fclose(f);
  if (read_error) {
    // Half a file's keys would be a guess: the built-in ones instead.
    keybinds_reset_defaults();
    return false;
  }
  printf("[Keybinds] Loaded %s\n", path);
  return true;
}

bool keybinds_write_defaults(const char *path) {
  KeybindsText out;
  write_keybinds_head(&out, "SNES Controller Keybinds", nullptr, 0, g_keybinds[0], g_keybinds[1], kKeybindButtons);
  for (int p = 2; p < 8; p++) {
    bool any = false;
    for (int i = 0; i < kKeybindButtons; i++) any = any || g_keybinds[p][i];
    if (any || (g_keybinds_section_mask & (1u << (p - 2)))) write_player(&out, p + 1, g_keybinds[p], kKeybindButtons);
  }
  if (!publish(path, out)) return false;
  printf("[Keybinds] Wrote %s\n", path);
  return true;
}

std::string keybinds_file_path() {
  // Beside config.ini, as the generated text tells the player.
  const std::string beside = config_file_beside("keybinds.ini");
  // Earlier builds kept it in the player's folder whatever config.ini the run was given: one there
  // is still read while none stands beside config.ini, rather than the built-in keys.
  const std::string former = player_file_path("keybinds.ini");
  // Only where the disk says that none stands beside it: a look that fails is no answer.
  if (beside != former && plat_look(beside.c_str()).kind == kPlatLookNothing &&
      plat_look(former.c_str()).kind != kPlatLookNothing)
    return former;
  return beside;
}

void keybinds_load() {
  // In the player's folder, named from it (never from argv[0], which a start by a relative
  // path makes relative to a folder the program has already left).
  const std::string path = keybinds_file_path();
  if (!text_copy_whole(g_keybinds_path, sizeof g_keybinds_path, path.c_str())) {
    fprintf(stderr, "[Keybinds] %s: the path is longer than this system takes; using the built-in keys\n",
            path.c_str());
    g_keybinds_path[0] = 0;
  }
  keybinds_reset_defaults();
  g_keybinds_missing = false;
  if (!g_keybinds_path[0]) return;
  PlatReadError why = kPlatReadOk;
  if (keybinds_parse(g_keybinds_path, &why)) return;
  g_keybinds_missing = why == kPlatReadMissing;
  if (!g_keybinds_missing)
    fprintf(stderr, "[Keybinds] Cannot read %s (%s); using the built-in keys, and the file stays as it is\n",
            g_keybinds_path, plat_read_error_text(why));
}

void keybinds_load_or_create() {
  keybinds_load();
  // Only a file the disk says is missing gets the defaults written: one that is there but cannot
  // be read, or cannot be looked at just now, is the player's, and stays as it is.
  if (g_keybinds_path[0] && g_keybinds_missing) keybinds_write_defaults(g_keybinds_path);
}

u16 keybinds_read_pad(const bool *keyboard_state, int player) {
  if (!keyboard_state) return 0;
  const u32 *table = g_keybinds[player >= 2 && player <= 8 ? player - 1 : 0];
  u16 pad = 0;
  for (int i = 0; i < kKeybindButtons; i++)
    if (table[i] && table[i] < SDL_SCANCODE_COUNT && keyboard_state[table[i]]) pad |= u16(1u << kButtonPadBit[i]);
  return pad;
}

u32 launcher_keybinds_slot_key(int player, int row) {
  if (row < 0 || row >= kLauncherKeybindRows) return 0;
  return launcher_table(player)[row];
}

void launcher_keybinds_reset_defaults(int player) {
  memcpy(launcher_table(player), kDefaultKeys, sizeof kDefaultKeys);
}

bool launcher_keybinds_save_default() { return launcher_keybinds_write(keybinds_file_path().c_str()); }

bool launcher_keybinds_write(const char *path) {
  static const char *const kDeeper[] = {
      "l2/r2/l3/r3 are only used by systems with a deeper button set than",
      "SNES (e.g. PSX L2/R2 shoulders, L3/R3 stick clicks); harmless if unused.",
  };
  KeybindsText out;
  write_keybinds_head(&out, "Controller Keybinds", kDeeper, 2, g_launcher_keybinds[0], g_launcher_keybinds[1],
                      kLauncherKeybindRows);
  return publish(path, out);
}
