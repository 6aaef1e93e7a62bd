#include "host/config_write.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/config.h"
#include "host/host_common.h"
#include "host/text.h"
#include "platform/platform.h"
#include "services/text.h"

namespace {

// Only this much of a line takes part in matching; longer lines are still copied whole.
constexpr size_t kLineMatch = 2047;
constexpr size_t kSectionMax = 63;

struct RowSpec {
  const char *section;
  const char *key;
};

const RowSpec kRows[kConfigKvsRows] = {
    {"Graphics", "WindowScale"},     {"Graphics", "Fullscreen"},     {"Graphics", "DisplayAspect"},
    {"Graphics", "OutputMethod"},    {"Graphics", "LinearFiltering"}, {"Graphics", "Shader"},
    {"Graphics", "Widescreen"},      {"Sound", "EnableAudio"},       {"Sound", "AudioFreq"},
    {"GamepadMap", "EnableGamepad1"}, {"GamepadMap", "EnableGamepad2"}, {"General", "SkipLauncher"},
    {"GamepadMap", "GamepadDeadzone"}, {"Netplay", "PlayerName"},    {"Graphics", "FrameBlend"},
    {"Graphics", "VSync"},           {"Graphics", "Renderer"},       {"General", "RunAhead"},
    {"Sound", "Volume"},             {"Controller", "SourceP1"},     {"Controller", "SourceP2"},
    {"GamepadMap", "EnableGamepad3"}, {"Controller", "SourceP3"},    {"GamepadMap", "EnableGamepad4"},
    {"Controller", "SourceP4"},      {"GamepadMap", "EnableGamepad5"}, {"Controller", "SourceP5"},
    {"GamepadMap", "EnableGamepad6"}, {"Controller", "SourceP6"},    {"GamepadMap", "EnableGamepad7"},
    {"Controller", "SourceP7"},      {"GamepadMap", "EnableGamepad8"}, {"Controller", "SourceP8"},
    {"Rewind", "Enabled"},           {"Rewind", "Depth"},            {"Rewind", "Interval"},
    {"KeyMap", "VolumeUp"},          {"KeyMap", "VolumeDown"},
};

const char *aspect_name(u8 aspect) {
  static const char *const kNames[4] = {"4:3", "16:9", "16:10", "1:1"};
  return aspect < 4 ? kNames[aspect] : "4:3";
}

void build_rows(ConfigKvsRow *rows, const HostConfig &c) {
  for (int i = 0; i < kConfigKvsRows; i++) rows[i] = ConfigKvsRow{kRows[i].section, kRows[i].key, {}, false};
  // 0 is the host's own choice of size, which a number would replace.
  config_kvs_set(rows, "Graphics", "WindowScale", "%d", c.WindowScale);
  config_kvs_set(rows, "Graphics", "Fullscreen", "%d", c.Fullscreen);
  config_kvs_set(rows, "Graphics", "DisplayAspect", "%s", aspect_name(c.DisplayAspect));
  config_kvs_set(rows, "Graphics", "OutputMethod", "%s",
                 c.OutputMethod == 2 ? "OpenGL" : c.OutputMethod == 1 ? "SDL-Software" : "SDL");
  config_kvs_set(rows, "Graphics", "LinearFiltering", "%d", c.LinearFiltering ? 1 : 0);
  config_kvs_set(rows, "Graphics", "Shader", "%s", c.Shader ? c.Shader : "");
  config_kvs_set(rows, "Graphics", "Widescreen", "%d", c.Widescreen ? 1 : 0);
  config_kvs_set(rows, "Sound", "EnableAudio", "%d", c.EnableAudio ? 1 : 0);
  config_kvs_set(rows, "Sound", "AudioFreq", "%u", unsigned(c.AudioFreq));
  config_kvs_set(rows, "General", "SkipLauncher", "%d", c.SkipLauncher ? 1 : 0);
  config_kvs_set(rows, "GamepadMap", "GamepadDeadzone", "%d", c.GamepadDeadzone);
  config_kvs_set(rows, "Netplay", "PlayerName", "%s", c.PlayerName);
  config_kvs_set(rows, "Graphics", "FrameBlend", "%d", c.FrameBlend ? 1 : 0);
  config_kvs_set(rows, "Graphics", "VSync", "%s", c.VSync == 2 ? "adaptive" : c.VSync ? "1" : "0");
  config_kvs_set(rows, "Graphics", "Renderer", "%s", c.Renderer[0] ? c.Renderer : "auto");
  config_kvs_set(rows, "General", "RunAhead", "%d", c.RunAhead);
  config_kvs_set(rows, "Sound", "Volume", "%d", c.Volume);
  char key[32];
  for (int p = 0; p < 8; p++) {
    snprintf(key, sizeof key, "EnableGamepad%d", p + 1);
    ConfigKvsRow *pad = config_kvs_find_row(rows, kConfigKvsRows, "GamepadMap", key);
    config_kvs_set(rows, "GamepadMap", key, "%s", c.EnableGamepad[p] ? "true" : "false");
    snprintf(key, sizeof key, "SourceP%d", p + 1);
    ConfigKvsRow *source = config_kvs_find_row(rows, kConfigKvsRows, "Controller", key);
    config_kvs_set(rows, "Controller", key, "%d", c.SourceP[p]);
    if (p >= 2 && p >= g_player_count) pad->written = source->written = true;
  }
  bool rewind = config_rewind_persisted();
  config_kvs_set(rows, "Rewind", "Enabled", "%d", c.RewindEnabled ? 1 : 0);
  config_kvs_set(rows, "Rewind", "Depth", "%d", c.RewindDepth);
  config_kvs_set(rows, "Rewind", "Interval", "%d", c.RewindInterval);
  for (const char *k : {"Enabled", "Depth", "Interval"})
    if (!rewind) config_kvs_find_row(rows, kConfigKvsRows, "Rewind", k)->written = true;
  bool volume = config_volume_keys_migrated();
  config_kvs_set(rows, "KeyMap", "VolumeUp", "%s", "Keypad +");
  config_kvs_set(rows, "KeyMap", "VolumeDown", "%s", "Keypad -");
  if (!volume) {
    config_kvs_find_row(rows, kConfigKvsRows, "KeyMap", "VolumeUp")->written = true;
    config_kvs_find_row(rows, kConfigKvsRows, "KeyMap", "VolumeDown")->written = true;
  }
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The key a line holds, looking past blanks and a leading "#" (a commented-out key counts).
const char *line_key(const char *line) {
  while (is_blank(*line)) line++;
  if (*line == '#') {
    line++;
    while (is_blank(*line)) line++;
  }
  return line;
}

bool line_has_key(const char *line, const char *key) {
  const char *rest = text_skip_prefix_nocase(line_key(line), key);
  if (!rest) return false;
  while (is_blank(*rest)) rest++;
  return *rest == '=';
}

// Emits the section's rows not yet written, marking each in `emitted`.
void emit_section_rows(ConfigOut *out, ConfigKvsRow *rows, int count, const char *section, int from,
                       std::string *emitted) {
  for (int i = from; i < count; i++) {
    if (rows[i].written || !text_equals_nocase(rows[i].section, section)) continue;
    config_kvs_emit_row(out, &rows[i]);
    (*emitted)[size_t(i)] = 1;
  }
}

}  // namespace

void config_out_append(ConfigOut *out, const char *text, size_t length) {
  if (out->length + length + 1 > out->capacity) {
    size_t capacity = out->capacity ? out->capacity : 4096;
    while (out->length + length + 1 > capacity) capacity *= 2;
    void *grown = realloc(out->data, capacity);
    if (!grown) host_fatal_error("realloc failure");
    out->data = static_cast<char *>(grown);
    out->capacity = capacity;
  }
  memcpy(out->data + out->length, text, length);
  out->length += length;
  out->data[out->length] = 0;
}

void config_out_append(ConfigOut *out, const char *text) { config_out_append(out, text, strlen(text)); }

void config_kvs_set(ConfigKvsRow *rows, const char *section, const char *key, const char *format, ...) {
  ConfigKvsRow *row = config_kvs_find_row(rows, kConfigKvsRows, section, key);
  va_list args;
  va_start(args, format);
  row->value.clear();
  text_append_vformat(&row->value, format, args);
  va_end(args);
}

bool config_write_owns(const char *section, const char *key) {
  for (const RowSpec &r : kRows)
    if (text_equals_nocase(r.section, section) && text_equals_nocase(r.key, key)) return true;
  return false;
}

ConfigKvsRow *config_kvs_find_row(ConfigKvsRow *rows, int count, const char *section, const char *key) {
  for (int i = 0; i < count; i++)
    if (text_equals_nocase(rows[i].section, section) && text_equals_nocase(rows[i].key, key)) return &rows[i];
  host_fatal_error("WriteConfigFile: no kvs row for the requested key");
}

void config_kvs_emit_row(ConfigOut *out, ConfigKvsRow *row) {
  config_out_append(out, row->key);
  config_out_append(out, " = ");
  config_out_append(out, row->value.data(), row->value.size());
  config_out_append(out, "\n");
  row->written = true;
}

void WriteConfigFile(const char *path) {
  // Only what changed in this run is written: a setting nobody changed keeps its line as the
  // player wrote it, or its lack of one, which keeps meaning the default. A migration's rows go
  // in whatever the settings say, since the file still holds the former value.
  ConfigKvsRow rows[kConfigKvsRows], on_file[kConfigKvsRows];
  build_rows(rows, g_host_config);
  build_rows(on_file, config_settings_on_file());
  for (int i = 0; i < kConfigKvsRows; i++) {
    const bool migrated = text_equals_nocase(rows[i].section, "KeyMap") ||
                          (config_deadzone_migrated() && text_equals_nocase(rows[i].key, "GamepadDeadzone"));
    if (!migrated && rows[i].value == on_file[i].value) rows[i].written = true;
  }
  if (config_write_rows(path, rows, kConfigKvsRows)) config_note_settings_on_file();
}

bool config_write_rows(const char *path, ConfigKvsRow *rows, int count) {
  if (!path) path = "config.ini";
  // Nothing to put in: the file stays exactly as it is.
  bool any = false;
  for (int i = 0; i < count && !any; i++) any = !rows[i].written;
  if (!any) return true;

  u64 length = 0;
  char *text = text_read_whole_file(path, &length);
  // Only a file the disk says is missing is made anew; one that cannot be read or looked at now is
  // the player's.
  if (!text && plat_look(path).kind != kPlatLookNothing) {
    // Rewriting a file we could not read would throw away everything the player wrote in it.
    fprintf(stderr, "Warning: unable to write config file %s\n", path);
    return false;
  }
  if (!text) {
    // Nothing there: the new file is the generated text with these rows in it, so the next start
    // reads what this run played on (its settings and the mark) rather than the bare reset values.
    text = strdup(host_default_config_text());
    if (!text) host_fatal_error("memory allocation failed");
    length = strlen(text);
  }

  ConfigOut out{};
  char section[kSectionMax + 1] = "";
  std::string match;
  // Rows this rewrite has put into the file: a later line of the same key in a section of the
  // same name would win when the file is read, so it gets the same value.
  std::string emitted(size_t(count > 0 ? count : 0), '\0');
  u64 at = 0;
  // An editor's byte-order mark stays where it was, ahead of the first line it must not hide.
  if (text_bom_length(text) != 0) {
    at = text_bom_length(text);
    config_out_append(&out, text, size_t(at));
  }
  while (at < length) {
    const char *line = text + at;
    const char *nl = static_cast<const char *>(memchr(line, '\n', size_t(length - at)));
    size_t n = nl ? size_t(nl - line) : size_t(length - at);
    at += n + (nl ? 1 : 0);
    if (n > 0 && line[n - 1] == '\r') n--;
    match.assign(line, n < kLineMatch ? n : kLineMatch);
    if (!match.empty() && match.back() == '\r') match.pop_back();

    const char *p = match.c_str();
    while (is_blank(*p)) p++;
    if (*p == '[') {
      if (section[0]) emit_section_rows(&out, rows, count, section, 0, &emitted);
      const char *name = p + 1;
      size_t len = strcspn(name, "]");
      if (len > kSectionMax) len = kSectionMax;
      memcpy(section, name, len);
      section[len] = 0;
      config_out_append(&out, line, n);
      config_out_append(&out, "\n");
      continue;
    }
    if (section[0]) {
      bool replaced = false;
      for (int i = 0; i < count && !replaced; i++) {
        if (!text_equals_nocase(rows[i].section, section)) continue;
        if (emitted[size_t(i)] && *p != '#' && line_has_key(match.c_str(), rows[i].key)) {
          config_kvs_emit_row(&out, &rows[i]);
          replaced = true;
        } else if (!rows[i].written && line_has_key(match.c_str(), rows[i].key)) {
          config_kvs_emit_row(&out, &rows[i]);
          emitted[size_t(i)] = 1;
          replaced = true;
        }
      }
      if (replaced) continue;
      if (text_equals_nocase(section, "Sound") &&
          (line_has_key(match.c_str(), "Msu1Enabled") || line_has_key(match.c_str(), "Msu1Dir")))
        continue;
    }
    config_out_append(&out, line, n);
    config_out_append(&out, "\n");
  }
  if (section[0]) emit_section_rows(&out, rows, count, section, 0, &emitted);
  for (int i = 0; i < count; i++) {
    if (rows[i].written) continue;
    config_out_append(&out, "\n[");
    config_out_append(&out, rows[i].section);
    config_out_append(&out, "]\n");
    emit_section_rows(&out, rows, count, rows[i].section, i, &emitted);
  }
  free(text);

  PlatWriteError why;
  const bool ok = plat_write_file(path, out.data ? out.data : "", out.length, &why);
  if (!ok) fprintf(stderr, "Warning: unable to write config file %s: %s\n", path, plat_write_error_text(why));
  free(out.data);
  return ok;
}
