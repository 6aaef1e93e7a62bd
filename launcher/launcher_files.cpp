// The launcher window's working choices and its files: the start values from the settings
// block and config.ini, the keys it writes back, the ROM named by the caller or rom.cfg, the
// ROM search, and the check of the chosen ROM.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "host/config.h"
#include "host/config_write.h"
#include "host/host_env.h"
#include "host/launcher_settings.h"
#include "host/video.h"
#include "host/text.h"
#include "launcher/launcher.h"
#include "platform/platform.h"
#include "runtime/base/digest.h"
#include "services/cli.h"
#include "services/rom_check.h"
#include "services/text.h"
#include "snes/cart.h"

namespace {

bool ends_with_nocase(const char *text, const char *suffix) {
  size_t n = strlen(text), m = strlen(suffix);
  if (m > n) return false;
  for (size_t i = 0; i < m; i++) {
    char a = text[n - m + i], b = suffix[i];
    if (a >= 'A' && a <= 'Z') a = char(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = char(b - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}

// The found file as a full path, or the name itself when no full path can be formed; false
// when it does not fit `out` (a cut path would name another file).
bool give_path(const char *found, char *out, size_t size) {
  if (!out || size == 0) return false;
  static char full[kPlatPathMax];
  return text_copy_whole(out, size, plat_full_path(found, full, sizeof full) ? full : found);
}

// The OpenGL output's entry in the host's renderer list.
int opengl_renderer_index() {
  for (int i = 0; i < video_renderer_list_count(); i++)
    if (strcmp(video_renderer_list_entry(i)->key, "opengl") == 0) return i;
  return 0;
}

// Whether a Shader value names the window's CRT preset (in any of the folders it is found in).
bool is_crt_preset(const char *shader) { return shader && strstr(shader, "crt-soft") != nullptr; }

// Every key line of config.ini with its section, walked by the host's own reader (its
// byte-order mark, sections, comments and includes), quietly: the host spoke of the file when it
// read it. Keys in any letter case are compared by the caller. False when there is no file.
template <typename Visit>
bool each_config_value(const char *config_path, Visit visit) {
  const ConfigWalk walk = {
      [](void *user, const ConfigKeyLine *line) {
        (*static_cast<Visit *>(user))(line->section, line->key, line->value);
        return true;
      },
      &visit, true, false};
  return config_walk_file(config_path ? config_path : "config.ini", 0, &walk);
}

}  // namespace

bool launcher_find_rom_file(const char *name, char *out, size_t size) {
  if (!name || !*name) return false;
  if (plat_file_exists(name)) return give_path(name, out, size);
  const size_t length = strlen(name);
  const size_t stem = ends_with_nocase(name, ".sfc") || ends_with_nocase(name, ".smc") ? length - 4 : length;
  const bool has_dot = strchr(name, '.') != nullptr;
  static char candidate[kPlatPathMax];
  // A candidate that does not fit is longer than any path the system takes: it is not there.
  auto found = [&](const char *prefix, size_t take, const char *ext) {
    const int n = snprintf(candidate, sizeof candidate, "%s%.*s%s", prefix, int(take), name, ext);
    return n >= 0 && size_t(n) < sizeof candidate && plat_file_exists(candidate);
  };
  for (const char *prefix : g_host_rom_prefixes) {
    if (found(prefix, length, "")) return give_path(candidate, out, size);
    if (!has_dot) continue;
    for (const char *ext : {".sfc", ".smc", ".SMC"})
      if (found(prefix, stem, ext)) return give_path(candidate, out, size);
  }
  return false;
}

int launcher_aspect_from_word(const char *w) {
  // The host's own names first, then the window's looser reading of other words.
  u8 known = 0;
  if (config_parse_aspect(w, &known)) return known;
  if (strstr(w, "16:10") || strstr(w, "Deck") || strcmp(w, "2") == 0) return 2;
  if (strstr(w, "16:9") || strcmp(w, "1") == 0) return 1;
  if (strstr(w, "1:1") || strstr(w, "Stretch") || strcmp(w, "3") == 0) return 3;
  return 0;
}

namespace {

// fullscreen, scale, aspect, widescreen, filter, integer scaling, VSync, refresh, colours
const int kCardChoices[3][9] = {
    {1, 3, 1, 1, kFilterSmooth, 0, 1, 0, 1},
    {1, 2, 2, 1, kFilterSmooth, 0, 1, 60, 1},
    {0, 3, 0, 0, kFilterSharp, 1, 1, 60, 1},
};

bool is_refresh_choice(int hz) { return hz == 0 || hz == 60 || hz == 144 || hz == 240 || hz == 360; }

int clamp_int(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// A window scale the window shows: the host's 0 is 2, and the combo offers 1x to 5x.
int shown_scale(int scale) { return scale == 0 ? 2 : clamp_int(scale, 1, 5); }

}  // namespace

void launcher_start_choices(LauncherChoices *c, const LauncherSettings *s, const char *config_path) {
  *c = LauncherChoices{};
  c->fullscreen = 1;
  c->widescreen = 1;
  c->filter = kFilterSmooth;
  c->vsync = 1;
  c->colours = 1;
  bool crt = false;
  int linear = -1;
  if (s) {
    // The host's settings as the game uses them (config.local.ini and the changes of this run
    // among them): what the window shows, and what it leaves as it is unless the player
    // changes it.
    c->window_scale = s->window_scale < 1 ? 3 : s->window_scale;
    c->aspect = s->aspect_index < 0 ? 1 : s->aspect_index > 3 ? 0 : s->aspect_index;
    c->volume = s->volume > 100 || s->volume < 0 ? 100 : s->volume;
    c->fullscreen = s->fullscreen == 1 || s->fullscreen == 2 ? 1 : 0;
    c->vsync = s->vsync_mode == 2 ? 0 : 1;
    crt = is_crt_preset(s->shader_path);
    linear = s->linear_filtering ? 1 : 0;
  } else {
    c->window_scale = 3;
    c->aspect = 1;
    c->volume = 100;
  }
  // config.ini is read as the host reads it (its sections, its comments, its keys in any letter
  // case, its value rules), and a value the host would refuse leaves the choice as it was, so
  // what the window shows is what the game uses and what the window writes back. With the
  // host's settings block only the keys that the window alone keeps come from the file.
  each_config_value(config_path, [&](int section, const char *key, const char *value) {
    u8 flag = 0;
    if (section == kSectionGraphics) {
      i64 number = 0;
      if (text_equals_nocase(key, "IntegerScaling")) {
        if (text_parse_bool(value, &flag)) c->integer_scaling = flag;
      } else if (text_equals_nocase(key, "TvColours")) {
        if (text_parse_bool(value, &flag)) c->colours = flag;
      } else if (text_equals_nocase(key, "RefreshRate")) {
        const int hz = config_parse_int(value);
        c->refresh = is_refresh_choice(hz) ? hz : 0;
      } else if (s) {
        // The block holds the host's own value of every other key.
      } else if (text_equals_nocase(key, "Fullscreen")) {
        config_number_value(section, key, value, &number);
        c->fullscreen = number == 1 || number == 2 ? 1 : 0;
      } else if (text_equals_nocase(key, "WindowScale")) {
        config_number_value(section, key, value, &number);
        c->window_scale = int(number);
      } else if (text_equals_nocase(key, "LinearFiltering")) {
        if (text_parse_bool(value, &flag)) linear = flag;
      } else if (text_equals_nocase(key, "VSync")) {
        if (config_parse_vsync(value, &flag)) c->vsync = flag ? 1 : 0;
      } else if (text_equals_nocase(key, "DisplayAspect")) {
        c->aspect = launcher_aspect_from_word(value);
      } else if (text_equals_nocase(key, "Shader")) {
        crt = is_crt_preset(value);
      }
    } else if (s) {
      // As above: the block's.
    } else if (section == kSectionVideo) {
      if (text_equals_nocase(key, "LinearFilter")) {
        if (text_parse_bool(value, &flag)) linear = flag;
      } else if (text_equals_nocase(key, "Vsync")) {
        if (config_parse_vsync(value, &flag)) c->vsync = flag ? 1 : 0;
      }
    } else if (section == kSectionSound && text_equals_nocase(key, "Volume")) {
      i64 number = 100;
      config_number_value(section, key, value, &number);
      c->volume = int(number);
    }
  });
  // The CRT preset is a shader over the picture, whatever the sampling under it.
  if (crt) c->filter = kFilterCrt;
  else if (linear >= 0) c->filter = linear ? kFilterSmooth : kFilterSharp;
  c->window_scale = shown_scale(c->window_scale);
  // The host derives the widescreen switch from the aspect, and so does the closing write.
  c->widescreen = c->aspect == 1 || c->aspect == 2 ? 1 : 0;
  c->preset = launcher_preset_for(c);
}

int launcher_preset_for(const LauncherChoices *c) {
  for (int card = 0; card < 3; card++) {
    const int *v = kCardChoices[card];
    if (c->fullscreen == v[0] && c->window_scale == v[1] && c->aspect == v[2] && c->widescreen == v[3] &&
        c->filter == v[4] && c->integer_scaling == v[5] && c->vsync == v[6] && c->refresh == v[7] &&
        c->colours == v[8])
      return card;
  }
  return 3;
}

void launcher_apply_preset(LauncherChoices *c, int card) {
  if (card < 0 || card > 3) return;
  c->preset = card;
  if (card == 3) return;
  const int *v = kCardChoices[card];
  c->fullscreen = v[0];
  c->window_scale = v[1];
  c->aspect = v[2];
  c->widescreen = v[3];
  c->filter = v[4];
  c->integer_scaling = v[5];
  c->vsync = v[6];
  c->refresh = v[7];
  c->colours = v[8];
}

namespace {

// A choice the player made in the window: one that differs from where it started (every choice
// counts without a start).
bool moved(const LauncherChoices *c, const LauncherChoices *start, int LauncherChoices::*choice) {
  return !start || c->*choice != start->*choice;
}

}  // namespace

bool launcher_write_config_ini(const char *config_path, const LauncherChoices *c, const LauncherChoices *start,
                               bool host_writes_settings) {
  static const char *const kAspects[4] = {"4:3", "16:9", "16:10", "1:1"};
  const int aspect = c->aspect;
  const bool crt = c->filter == kFilterCrt;
  const bool filter = moved(c, start, &LauncherChoices::filter);
  // The file's own Shader: a shader of the player's (one the window does not offer) stays when
  // the filter becomes another than the CRT preset; the preset itself goes with its choice.
  bool shader_written = filter && crt;
  if (filter && !crt) {
    each_config_value(config_path, [&](int section, const char *key, const char *value) {
      if (section == kSectionGraphics && text_equals_nocase(key, "Shader")) shader_written = is_crt_preset(value);
    });
  }
  char scale[16], loudness[16], refresh[16];
  snprintf(scale, sizeof scale, "%d", c->window_scale);
  snprintf(loudness, sizeof loudness, "%d", c->volume);
  snprintf(refresh, sizeof refresh, "%d", is_refresh_choice(c->refresh) ? c->refresh : 0);
  // Only the choices the player made in the window replace their lines or add them; every other
  // line stays as it is, and a key the file lacks keeps meaning the host's default. The CRT
  // preset runs on the OpenGL output alone, so choosing it also chooses that output.
  struct Line {
    const char *section, *key, *value;
    bool chosen;
  };
  const bool aspect_moved = moved(c, start, &LauncherChoices::aspect);
  const Line lines[] = {
      {"Graphics", "DisplayAspect", aspect >= 1 && aspect <= 3 ? kAspects[aspect] : "4:3", aspect_moved},
      {"Graphics", "Widescreen", aspect == 1 || aspect == 2 ? "1" : "0", aspect_moved},
      {"Graphics", "IgnoreAspectRatio", aspect == 3 ? "1" : "0", aspect_moved},
      {"Graphics", "Fullscreen", c->fullscreen ? "1" : "0", moved(c, start, &LauncherChoices::fullscreen)},
      {"Graphics", "WindowScale", scale, moved(c, start, &LauncherChoices::window_scale)},
      {"Graphics", "LinearFiltering", c->filter == kFilterSmooth ? "1" : "0", filter},
      {"Graphics", "Shader", crt ? kLauncherCrtShader : "", shader_written},
      {"Graphics", "OutputMethod", "OpenGL", filter && crt},
      {"Graphics", "VSync", c->vsync ? "1" : "0", moved(c, start, &LauncherChoices::vsync)},
      {"Graphics", "Renderer", "opengl", filter && crt},
      // The window's own keys, which only it reads.
      {"Graphics", "IntegerScaling", c->integer_scaling ? "1" : "0", moved(c, start, &LauncherChoices::integer_scaling)},
      {"Graphics", "TvColours", c->colours ? "1" : "0", moved(c, start, &LauncherChoices::colours)},
      {"Graphics", "RefreshRate", refresh, moved(c, start, &LauncherChoices::refresh)},
      {"Sound", "Volume", loudness, moved(c, start, &LauncherChoices::volume)},
  };
  // One rewrite for every key, so a run ended between two writes cannot keep half the choices;
  // a key the host's rewrite owns is left to it when the host takes the block, so each key has
  // one writer and one rule.
  constexpr int count = int(sizeof lines / sizeof lines[0]);
  ConfigKvsRow rows[count];
  for (int i = 0; i < count; i++) {
    const Line &l = lines[i];
    const bool hosts = host_writes_settings && config_write_owns(l.section, l.key);
    rows[i] = ConfigKvsRow{l.section, l.key, l.value, !l.chosen || hosts};
  }
  return config_write_rows(config_path, rows, count);
}

void launcher_choices_to_settings(const LauncherChoices *c, const LauncherChoices *start, LauncherSettings *s) {
  // Only what the player changed: the host takes a field back only where it differs from what it
  // put in, so an untouched choice never stands in for the host's own value.
  if (moved(c, start, &LauncherChoices::fullscreen)) s->fullscreen = c->fullscreen;
  if (moved(c, start, &LauncherChoices::window_scale)) s->window_scale = c->window_scale;
  if (moved(c, start, &LauncherChoices::aspect)) {
    s->aspect_index = c->aspect;
    s->widescreen = c->widescreen;
  }
  if (moved(c, start, &LauncherChoices::volume)) s->volume = c->volume;
  if (moved(c, start, &LauncherChoices::vsync)) s->vsync_mode = c->vsync ? 1 : 2;
  if (!moved(c, start, &LauncherChoices::filter)) return;
  s->linear_filtering = c->filter == kFilterSmooth ? 1 : 0;
  if (c->filter == kFilterCrt) {
    text_copy(s->shader_path, sizeof s->shader_path, kLauncherCrtShader);
    // The preset runs only on the OpenGL output, and the host takes the output from the
    // renderer choice: both go with it.
    s->output_method = 2;
    s->renderer_index = opengl_renderer_index();
  } else if (is_crt_preset(s->shader_path)) {
    s->shader_path[0] = 0;  // the player's own shader stays; the window's preset goes with its choice
  }
}

void launcher_initial_rom(const char *initial, char *out, size_t size) {
  if (!out || size == 0) return;
  out[0] = 0;
  if (initial && *initial) {
    if (!launcher_find_rom_file(initial, out, size)) text_copy_whole(out, size, initial);
  } else {
    static char line[kPlatPathMax];
    if (rom_cfg_read(line, sizeof line) && !launcher_find_rom_file(line, out, size)) text_copy_whole(out, size, line);
  }
  if (*out && plat_file_exists(out)) return;
  launcher_search_rom(out, size);
}

bool launcher_search_rom(char *out, size_t size) {
  static char found[kPlatPathMax];
  if (!host_find_rom(found, sizeof found)) return false;
  return text_copy_whole(out, size, found);
}

std::string launcher_missing_rom_text() {
  static HostRomNames names;
  host_rom_names(&names);
  // Each name once as the player would type it: with ".sfc" where it is a ROM name (the search
  // takes ".smc" and any letter case as well, said once at the end).
  std::vector<std::string> said;
  bool either = false;
  for (int i = 0; i < names.count; i++) {
    std::string name = names.name[i];
    if (ends_with_nocase(name.c_str(), ".sfc") || ends_with_nocase(name.c_str(), ".smc")) {
      name.replace(name.size() - 4, 4, ".sfc");
      either = true;
    }
    bool again = false;
    for (const std::string &earlier : said) again = again || text_equals_nocase(earlier.c_str(), name.c_str());
    if (!again) said.push_back(name);
  }
  if (said.empty()) return "Aviso: Copia tu ROM (.sfc/.smc) en la carpeta del juego o pulsa Examinar.";
  static char folder[kPlatPathMax];
  const std::string where = exe_dir(folder, sizeof folder) ? without_trailing_separator(folder) : std::string();
  std::string text = "Aviso: Copia tu ROM (.sfc/.smc) en la carpeta del juego";
  if (!where.empty()) text += " (" + where + ")";
  text += said.size() == 1 ? " con el nombre " : " con uno de estos nombres: ";
  for (size_t i = 0; i < said.size(); i++) {
    if (i) text += i + 1 == said.size() ? " o " : ", ";
    text += said[i];
  }
  if (either) text += " (o .smc en lugar de .sfc)";
  return text + "; o pulsa Examinar.";
}

namespace {

// The window's words (Spanish, as all of its own) for why a ROM cannot be played; each follows
// "no se puede jugar con esta ROM: ".
const char *unreadable_words(PlatReadError why) {
  switch (why) {
    case kPlatReadOk:
    case kPlatReadMissing: break;
    case kPlatReadFolder: return "es una carpeta, no un archivo";
    case kPlatReadPipe: return "es una tubería con nombre, no un archivo";
    case kPlatReadDevice: return "es un dispositivo, no un archivo";
    case kPlatReadTooLong: return "la ruta es más larga de lo que admite este sistema";
    case kPlatReadDenied: return "no hay permiso para leer el archivo o una carpeta de su ruta";
    case kPlatReadTooLarge: return "ocupa más de 32 MiB, así que no es la imagen de un cartucho de Super Nintendo";
    case kPlatReadFailed: break;
  }
  return "el archivo no se puede leer";
}

const char *image_words(SnesImageRefusal why) {
  switch (why) {
    case kSnesImageTaken: break;
    case kSnesImageTooSmall:
      return "ocupa menos de 32 KiB (o está vacío), así que no es la imagen de un cartucho de Super Nintendo";
    case kSnesImageTooLarge: return "ocupa más de 32 MiB, así que no es la imagen de un cartucho de Super Nintendo";
    case kSnesImageNecDsp: return "el cartucho lleva un chip NEC DSP que este programa no emula";
  }
  return "no es la imagen de un cartucho de Super Nintendo";
}

// The identity check's verdict on a dump that loads but is not the one the title needs.
void identity_words(const RomCheckResult &r, const std::vector<RomCatalogEntry> &rows, const LauncherDesc *desc,
                    const char *expected_hex, char *out, size_t size) {
  const char *title = desc && desc->title && *desc->title ? desc->title : "Este juego";
  const int wanted_row = rom_catalog_find_sha256(rows.data(), int(rows.size()), expected_hex);
  const char *wanted = wanted_row >= 0 && rows[size_t(wanted_row)].name && *rows[size_t(wanted_row)].name
                           ? rows[size_t(wanted_row)].name
                           : "la ROM original";
  std::string text;
  switch (r.verdict) {
    case kRomArchive:
      text_append_format(&text,
                         "es un archivo comprimido %s, no una ROM. Extráelo primero y elige el archivo .sfc o .smc "
                         "que había dentro",
                         r.archive ? r.archive : "");
      break;
    case kRomUnreadable: text = "el archivo está vacío"; break;
    case kRomWrong: {
      const RomCatalogEntry &match = rows[size_t(r.catalog_index)];
      text_append_format(&text, "es %s; %s necesita %s (SHA-256 %s)",
                         match.name && *match.name ? match.name : "otra ROM", title, wanted, expected_hex);
      if (match.note && *match.note) text_append_format(&text, ". %s", match.note);
      break;
    }
    default:
      text_append_format(&text,
                         "no coincide con ningún volcado conocido (su SHA-256 es %s): puede ser otra revisión o "
                         "región, un hack, una traducción o un volcado defectuoso. %s necesita %s (SHA-256 %s)",
                         r.sha256_hex, title, wanted, expected_hex);
      break;
  }
  if (r.verdict == kRomWrong || r.verdict == kRomUnknown) {
    // The host's own hint in the window's words; a title's hint of its own as the title gives it.
    const char *hint = desc ? desc->rom_hint : nullptr;
    if (!hint || !*hint || strcmp(hint, kHostDefaultRomHint) == 0)
      hint = "Sirven tanto las copias con cabecera (.smc) como las copias sin ella (.sfc) del volcado correcto; "
             "cambiar el nombre de un archivo no cambia qué volcado es";
    text_append_format(&text, ". %s", hint);
  }
  while (!text.empty() && text.back() == '.') text.pop_back();  // the status line ends the sentence
  text_copy(out, size, text.c_str());
}

}  // namespace

std::string launcher_no_file_text(const char *path) {
  std::string text;
  text_append_format(&text, "Aviso: no hay ningún archivo en %s. Comprueba la ruta o pulsa Examinar.", path ? path : "");
  return text;
}

void launcher_check_rom(const char *path, const LauncherDesc *desc, LauncherRomCheck *out) {
  out->state = kLauncherRomMissing;
  out->reason[0] = 0;
  if (!path || !*path) return;
  // What is there but is no file (a folder, a pipe), or what cannot be looked at, is said under
  // the path field; only a path with nothing at it is missing. The log hears of each such path
  // once, not at every keystroke that leaves the field naming it.
  PlatReadError unreadable = kPlatReadOk;
  if (!plat_can_read(path, &unreadable)) {
    if (unreadable == kPlatReadMissing) return;
    out->state = kLauncherRomRefused;
    text_copy(out->reason, sizeof out->reason, unreadable_words(unreadable));
    static std::string said;
    if (said != path) {
      said = path;
      fprintf(stderr, "[launcher] %s: %s\n", path, plat_read_error_text(unreadable));
    }
    return;
  }
  out->state = kLauncherRomRefused;
  u64 size = 0;
  HostRomRefusal refusal{};
  char *bytes = host_read_rom_image(path, &size, nullptr, &refusal);
  if (!bytes) {
    text_copy(out->reason, sizeof out->reason,
              refusal.unreadable != kPlatReadOk ? unreadable_words(refusal.unreadable) : image_words(refusal.image));
    return;
  }
  // The identity the host holds the ROM to: the expected dump, named by the catalog's rows.
  char expected[65] = "";
  const bool known = desc && desc->expected_known && desc->expected_sha256;
  if (known) digest_to_hex(desc->expected_sha256, 32, expected);
  std::vector<RomCatalogEntry> rows;
  for (int i = 0; desc && desc->rom_rows && i < desc->rom_row_count; i++) {
    const LauncherRomRow &r = desc->rom_rows[i];
    rows.push_back(RomCatalogEntry{r.name, r.sha256, r.sha1, r.crc32, r.note});
  }
  RomCheckResult result;
  const int verdict = rom_identity_check(reinterpret_cast<const u8 *>(bytes), size_t(size), rows.data(),
                                         int(rows.size()), expected, nullptr, nullptr, &result, nullptr, 0);
  free(bytes);
  if (verdict == kRomAccepted) out->state = known ? kLauncherRomVerified : kLauncherRomPlayable;
  else identity_words(result, rows, desc, expected, out->reason, sizeof out->reason);
}

void launcher_typed_rom_path(const char *typed, char *out, size_t size) {
  if (!out || size == 0) return;
  out[0] = 0;
  if (!typed) return;
  // A file of that very name (quotes are allowed in names) is the one meant.
  if (!*typed || plat_file_exists(typed)) {
    text_copy_whole(out, size, typed);
    return;
  }
  std::string path = typed;
  // The blank a terminal puts after a dropped path, and any around a pasted one.
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!path.empty() && blank(path.back())) path.pop_back();
  size_t first = 0;
  while (first < path.size() && blank(path[first])) first++;
  path.erase(0, first);
  const char quote = path.size() >= 2 ? path.front() : 0;
  if ((quote == '"' || quote == '\'') && path.back() == quote) {
    std::string inner = path.substr(1, path.size() - 2);
    if (quote == '\'') {
      // A shell's quoting of a quote inside: '\'' ends the quoted part, adds one, and goes on.
      std::string unquoted;
      for (size_t i = 0; i < inner.size(); i++) {
        if (inner.compare(i, 4, "'\\''") == 0) {
          unquoted += '\'';
          i += 3;
        } else {
          unquoted += inner[i];
        }
      }
      inner = unquoted;
    }
    path = inner;
  }
  // A path that does not fit is kept out whole, as a cut one would name another file.
  if (!text_copy_whole(out, size, path.c_str())) out[0] = 0;
}
