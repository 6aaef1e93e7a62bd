// The launcher window's working choices and its files: the start values from the settings
// block and config.ini, the keys it writes back, rom.cfg, and the ROM search.
#include <cstdio>
#include <initializer_list>
#include <cstring>

#include "host/config_write.h"
#include "host/launcher_settings.h"
#include "launcher/launcher.h"
#include "platform/platform.h"
#include "services/text.h"

namespace {

// The folders a ROM name is looked for behind, the name alone first.
const char *const kRomPrefixes[] = {
    "",
    "./",
    "../",
    "../../",
    "roms para recompilar/",
    "../roms para recompilar/",
    "../../roms para recompilar/",
    "../../../roms para recompilar/",
};

// File names tried when neither the caller nor rom.cfg names a ROM that exists, keyed on a
// text the title contains.
struct CandidateRow {
  const char *keys[2];
  const char *names[9];
};
const CandidateRow kCandidates[] = {
    {{"Talvoren", nullptr},
     {"Talvoren (ESP).smc", "Talvoren (ESP).sfc", "Talvoren.sfc", "Talvoren (Spain).sfc", "rom.sfc", "rom.smc"}},
};
const char *const kDefaultCandidates[] = {"rom.sfc", "rom.smc", nullptr};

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

// The found file as a full path, or the name itself when no full path can be formed.
void give_path(const char *found, char *out, size_t size) {
  if (!out || size == 0) return;
  char full[1024];
  if (plat_full_path(found, full, sizeof full)) {
    text_copy(out, size, full);
  } else {
    text_copy(out, size, found);
  }
}

// The line break and any blanks an editor left before it: none of them is part of a path.
void strip_line_end(char *line) {
  size_t n = strlen(line);
  while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r' || line[n - 1] == ' ' || line[n - 1] == '\t'))
    line[--n] = 0;
}

}  // namespace

bool launcher_find_rom_file(const char *name, char *out, size_t size) {
  if (!name || !*name) return false;
  if (plat_file_exists(name)) {
    give_path(name, out, size);
    return true;
  }
  char stem[1024];
  text_copy(stem, sizeof stem, name);
  if (ends_with_nocase(stem, ".sfc") || ends_with_nocase(stem, ".smc")) stem[strlen(stem) - 4] = 0;
  const bool has_dot = strchr(name, '.') != nullptr;
  char candidate[1200];
  for (const char *prefix : kRomPrefixes) {
    snprintf(candidate, sizeof candidate, "%s%s", prefix, name);
    if (plat_file_exists(candidate)) {
      give_path(candidate, out, size);
      return true;
    }
    if (!has_dot) continue;
    for (const char *ext : {".sfc", ".smc", ".SMC"}) {
      snprintf(candidate, sizeof candidate, "%s%s%s", prefix, stem, ext);
      if (plat_file_exists(candidate)) {
        give_path(candidate, out, size);
        return true;
      }
    }
  }
  return false;
}

int launcher_aspect_from_word(const char *w) {
  if (strstr(w, "16:10") || strstr(w, "Deck") || strcmp(w, "2") == 0) return 2;
  if (strstr(w, "16:9") || strcmp(w, "1") == 0) return 1;
  if (strstr(w, "1:1") || strstr(w, "Stretch") || strcmp(w, "3") == 0) return 3;
  return 0;
}

void launcher_start_choices(LauncherChoices *c, const LauncherSettings *s, const char *config_path) {
  *c = LauncherChoices{};
  c->fullscreen = 1;
  c->widescreen = 1;
  c->filter = kFilterSmooth;
  c->vsync = 1;
  c->colours = 1;
  if (s) {
    c->window_scale = s->window_scale < 1 ? 3 : s->window_scale;
    c->aspect = s->aspect_index < 0 ? 1 : s->aspect_index;
    c->volume = s->volume > 100 || s->volume < 0 ? 100 : s->volume;
  } else {
    c->window_scale = 3;
    c->aspect = 1;
    c->volume = 100;
  }
  FILE *f = plat_open_read(config_path ? config_path : "config.ini");
  if (f) {
    char line[256];
    while (fgets(line, sizeof line, f)) {
      // A longer line continues in the next read; only its start is a key line.
      int v = 0;
      char word[128];
      if (sscanf(line, "Fullscreen = %d", &v) == 1) {
        c->fullscreen = v;
      } else if (sscanf(line, "WindowScale = %d", &v) == 1) {
        c->window_scale = v;
      } else if (sscanf(line, "Widescreen = %d", &v) == 1) {
        c->widescreen = v;
      } else if (sscanf(line, "LinearFiltering = %d", &v) == 1) {
        c->filter = v;
      } else if (sscanf(line, "VSync = %d", &v) == 1) {
        c->vsync = v;
      } else if (sscanf(line, "Volume = %d", &v) == 1) {
        c->volume = v;
      } else if (sscanf(line, "DisplayAspect = %127s", word) == 1) {
        c->aspect = launcher_aspect_from_word(word);
      } else if (strstr(line, "crt-soft")) {
        c->filter = kFilterCrt;
      }
    }
    fclose(f);
  }
  c->preset = launcher_preset_for(c);
}

int launcher_preset_for(const LauncherChoices *c) {
  if (c->widescreen == 0) return 2;
  switch (c->aspect) {
    case 1: return c->window_scale >= 3 ? 0 : 3;
    case 2: return 1;
    case 0: return 2;
    default: return 3;
  }
}

void launcher_apply_preset(LauncherChoices *c, int card) {
  // fullscreen, scale, aspect, widescreen, filter, integer scaling, VSync, refresh, colours
  static const int kCards[3][9] = {
      {1, 3, 1, 1, kFilterSmooth, 0, 1, 0, 1},
      {1, 2, 2, 1, kFilterSmooth, 0, 1, 60, 1},
      {0, 3, 0, 0, kFilterSharp, 1, 1, 60, 1},
  };
  if (card < 0 || card > 3) return;
  c->preset = card;
  if (card == 3) return;
  const int *v = kCards[card];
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

bool launcher_write_config_ini(const char *config_path, int fullscreen, int window_scale, int aspect, int widescreen,
                               int filter, int vsync, int volume, const char *shader_path) {
  (void)widescreen;  // follows from the aspect, as the host reads it
  static const char *const kAspects[4] = {"4:3", "16:9", "16:10", "1:1"};
  const char *shader = filter == kFilterCrt ? kLauncherCrtShader : shader_path ? shader_path : "";
  ConfigKvsRow rows[] = {
      {"Graphics", "DisplayAspect", {}, false}, {"Graphics", "Widescreen", {}, false},
      {"Graphics", "IgnoreAspectRatio", {}, false}, {"Graphics", "Fullscreen", {}, false},
      {"Graphics", "WindowScale", {}, false},   {"Graphics", "LinearFiltering", {}, false},
      {"Graphics", "Shader", {}, false},        {"Graphics", "VSync", {}, false},
      {"Sound", "Volume", {}, false},
  };
  snprintf(rows[0].value, sizeof rows[0].value, "%s", aspect >= 1 && aspect <= 3 ? kAspects[aspect] : "4:3");
  snprintf(rows[1].value, sizeof rows[1].value, "%d", aspect == 1 || aspect == 2 ? 1 : 0);
  snprintf(rows[2].value, sizeof rows[2].value, "%d", aspect == 3 ? 1 : 0);
  snprintf(rows[3].value, sizeof rows[3].value, "%d", fullscreen ? 1 : 0);
  snprintf(rows[4].value, sizeof rows[4].value, "%d", window_scale);
  snprintf(rows[5].value, sizeof rows[5].value, "%d", filter == kFilterSmooth ? 1 : 0);
  snprintf(rows[6].value, sizeof rows[6].value, "%s", shader);
  snprintf(rows[7].value, sizeof rows[7].value, "%d", vsync ? 1 : 0);
  snprintf(rows[8].value, sizeof rows[8].value, "%d", volume);
  return config_write_rows(config_path, rows, int(sizeof rows / sizeof rows[0]));
}

void launcher_choices_to_settings(const LauncherChoices *c, LauncherSettings *s) {
  s->fullscreen = c->fullscreen;
  s->window_scale = c->window_scale;
  s->aspect_index = c->aspect;
  s->widescreen = c->widescreen;
  s->linear_filtering = c->filter == kFilterSmooth ? 1 : 0;
  s->volume = c->volume;
  s->vsync_mode = c->vsync ? 1 : 2;
  text_copy(s->shader_path, sizeof s->shader_path, c->filter == kFilterCrt ? kLauncherCrtShader : "");
}

void launcher_initial_rom(const char *initial, const char *title, char *out, size_t size) {
  if (!out || size == 0) return;
  out[0] = 0;
  if (initial && *initial) {
    if (!launcher_find_rom_file(initial, out, size)) text_copy(out, size, initial);
  } else if (FILE *f = plat_open_read("rom.cfg")) {
    char line[260] = "";
    if (!fgets(line, sizeof line, f)) line[0] = 0;
    fclose(f);
    strip_line_end(line);
    if (!*line || !launcher_find_rom_file(line, out, size)) text_copy(out, size, line);
  }
  if (*out && plat_file_exists(out)) return;
  const char *const *names = kDefaultCandidates;
  for (const CandidateRow &row : kCandidates) {
    bool hit = false;
    for (const char *key : row.keys) hit = hit || (key && title && strstr(title, key));
    if (hit) {
      names = row.names;
      break;
    }
  }
  char found[1024];
  for (int i = 0; i < 9 && names[i]; i++) {
    if (launcher_find_rom_file(names[i], found, sizeof found)) {
      text_copy(out, size, found);
      return;
    }
  }
}

void launcher_write_rom_cfg(const char *rom_path) {
  if (!rom_path || !*rom_path) return;
  char full[1024];
  const char *line = rom_path;
  if (plat_file_exists(rom_path) && plat_full_path(rom_path, full, sizeof full)) line = full;
  FILE *f = plat_fopen("rom.cfg", "w");
  if (!f) return;
  fprintf(f, "%s\n", line);
  fclose(f);
}
