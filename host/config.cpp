#include "host/config.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/host_common.h"
#include "host/keymap.h"
#include "host/text.h"
#include "platform/platform.h"
#include "runtime/base/title.h"
#include "services/cli.h"
#include "services/text.h"

HostConfig g_host_config;
u8 g_config_dirty;
int g_player_count = 2;

namespace {

// What one pass over the files applies.
enum ParseMode { kParseAll, kParseKeyMap, kParseGamepadMap };

struct ReaderState {
  u8 row_given[kHostCommandRowCount];
  u32 controls_given;
  u8 source_given[8];
  bool alt_layout;
  bool volume_migrated;
  bool deadzone_migrated;
  bool rewind_persist;
  ParseMode mode;
  bool quiet;
  // Where the key line being applied stands, for the messages about its value.
  const char *path;
  int line;
  // What the files hold: the settings after the last read, then after each rewrite.
  HostConfig on_file;
  // Every text a full read loaded stays alive: settings such as Shader point into it.
  char **texts;
  int text_count;
  int text_capacity;
};

ReaderState g_reader;

// The reset values of the settings that have one.
constexpr i64 kDefaultAudioFreq = 32040, kDefaultAudioSamples = 2048, kDefaultAudioChannels = 2;
constexpr i64 kDefaultDeadzone = 3277, kDefaultRewindDepth = 60, kDefaultRewindInterval = 6;

void keep_text(char *text) {
  if (g_reader.text_count == g_reader.text_capacity) {
    int capacity = g_reader.text_capacity ? g_reader.text_capacity * 2 : 8;
    void *grown = realloc(g_reader.texts, sizeof(char *) * size_t(capacity));
    if (!grown) host_fatal_error("memory allocation failed");
    g_reader.texts = static_cast<char **>(grown);
    g_reader.text_capacity = capacity;
  }
  g_reader.texts[g_reader.text_count++] = text;
}

void warn(const char *format, ...) __attribute__((format(printf, 1, 2)));
void warn(const char *format, ...) {
  if (g_reader.quiet) return;
  va_list args;
  va_start(args, format);
  vfprintf(stderr, format, args);
  va_end(args);
}

// A line about the value of the key line being applied, led by where it stands.
void warn_value(const char *format, ...) __attribute__((format(printf, 1, 2)));
void warn_value(const char *format, ...) {
  if (g_reader.quiet) return;
  if (g_reader.path) fprintf(stderr, "%s:%d: ", g_reader.path, g_reader.line);
  else fputs("config: ", stderr);
  va_list args;
  va_start(args, format);
  vfprintf(stderr, format, args);
  va_end(args);
}

// Reads blanks, an optional sign and decimal digits; returns where the digits end, or null when
// there are none. A number beyond the 64-bit range is held at the end on its side.
const char *scan_number(const char *text, i64 *out, bool *large) {
  while (*text == ' ' || *text == '\t') text++;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  if (*text < '0' || *text > '9') return nullptr;
  u64 value = 0;
  *large = false;
  constexpr u64 kMost = u64(INT64_MAX);
  while (*text >= '0' && *text <= '9') {
    const u64 digit = u64(*text++ - '0');
    if (value > (kMost - digit) / 10) *large = true;
    else value = value * 10 + digit;
  }
  *out = *large ? (negative ? INT64_MIN : INT64_MAX) : negative ? -i64(value) : i64(value);
  return text;
}

// Decimal integer read as far as it goes; no digits gives 0.
i64 parse_long(const char *text) {
  i64 v = 0;
  bool large;
  return scan_number(text, &v, &large) ? v : 0;
}

enum NumberRead { kNumberRead, kNumberNotANumber, kNumberTooLarge };

// A whole value as one decimal integer: nothing but blanks may stand around the number.
NumberRead read_number(const char *text, i64 *out) {
  bool large = false;
  const char *end = scan_number(text, out, &large);
  if (!end) return kNumberNotANumber;
  while (*end == ' ' || *end == '\t') end++;
  if (*end) return kNumberNotANumber;
  return large ? kNumberTooLarge : kNumberRead;
}

// A numeric key: the values that mean something for it, and what stands in for any other.
struct NumberRule {
  int section;
  const char *key;
  i64 lo, hi;
  i64 fallback;       // in place of a value that is no number, or outside lo..hi
  bool nearest;       // a number outside lo..hi takes the nearer end instead of the fallback
  bool power_of_two;  // only the powers of two in lo..hi
};

const NumberRule kNumberRules[] = {
    {kSectionGraphics, "Fullscreen", 0, 2, 0, false, false},
    // 0 lets the host choose; it opens at most ten times the picture.
    {kSectionGraphics, "WindowScale", 0, 10, 0, true, false},
    {kSectionSound, "Volume", 0, 100, 100, true, false},
    // The rates the audio device is opened at; any other opens it at 44100.
    {kSectionSound, "AudioFreq", 11025, 48000, 44100, false, false},
    {kSectionSound, "AudioSamples", 1, 32768, kDefaultAudioSamples, false, true},
    {kSectionSound, "AudioChannels", 1, 2, kDefaultAudioChannels, false, false},
    // Run-ahead uses at most four frames.
    {kSectionGeneral, "RunAhead", 0, 4, 0, true, false},
    {kSectionVideo, "RunAhead", 0, 4, 0, true, false},
    // Any number: non-zero means on.
    {kSectionGeneral, "Autosave", INT64_MIN, INT64_MAX, 0, false, false},
    // Axis units: 0 to a full deflection.
    {kSectionGamepadMap, "GamepadDeadzone", 0, 32767, kDefaultDeadzone, false, false},
    // The limits the rewind ring takes from its environment switches as well.
    {kSectionRewind, "Depth", 1, 240, kDefaultRewindDepth, false, false},
    {kSectionRewind, "Interval", 1, 60, kDefaultRewindInterval, false, false},
};

const NumberRule *number_rule(int section, const char *key) {
  for (const NumberRule &r : kNumberRules)
    if (r.section == section && text_equals_nocase(key, r.key)) return &r;
  return nullptr;
}

bool in_range(const NumberRule &r, i64 v) {
  if (v < r.lo || v > r.hi) return false;
  return !r.power_of_two || (v > 0 && (v & (v - 1)) == 0);
}

// What stands in for a number outside the rule's range.
i64 replacement(const NumberRule &r, i64 v) {
  if (!r.nearest) return r.fallback;
  return v < r.lo ? r.lo : r.hi;
}

enum NumberVerdict { kNumberUsable, kNumberNotNumeric, kNumberOutOfRange };

// The value a numeric key takes for its text, and why it is not the text's own.
i64 rule_value(const NumberRule &r, const char *text, NumberVerdict *verdict) {
  i64 v = 0;
  const NumberRead read = read_number(text, &v);
  if (read == kNumberNotANumber) {
    *verdict = kNumberNotNumeric;
    return r.fallback;
  }
  if (read == kNumberTooLarge || !in_range(r, v)) {
    *verdict = kNumberOutOfRange;
    return replacement(r, v);
  }
  *verdict = kNumberUsable;
  return v;
}

void say_range(const NumberRule &r, char *out, size_t size) {
  if (r.lo == INT64_MIN && r.hi == INT64_MAX) snprintf(out, size, "a 64-bit number");
  else if (r.power_of_two) snprintf(out, size, "a power of two in %lld..%lld", (long long)r.lo, (long long)r.hi);
  else snprintf(out, size, "%lld..%lld", (long long)r.lo, (long long)r.hi);
}

// Applies a numeric key's rule to its text: the value used goes into the field, and a value that
// is not the text's own number is one line naming the key, the text and what is used instead.
template <typename Field>
bool set_number(Field *field, const char *key, const char *value, int section) {
  const NumberRule *rule = number_rule(section, key);
  NumberVerdict verdict;
  const i64 v = rule_value(*rule, value, &verdict);
  if (verdict == kNumberNotNumeric) {
    warn_value("%s = %s is not a number; using %lld\n", key, value, (long long)v);
  } else if (verdict == kNumberOutOfRange) {
    char range[64];
    say_range(*rule, range, sizeof range);
    warn_value("%s = %s is out of range (%s); using %lld\n", key, value, range, (long long)v);
  }
  *field = Field(v);
  return true;
}

constexpr i64 kI32Min = INT32_MIN, kI32Max = INT32_MAX;

// An integer that only needs to fit 32 bits (a value outside wraps no more).
i32 parse_int(const char *text) {
  const i64 v = parse_long(text);
  return i32(v < kI32Min ? kI32Min : v > kI32Max ? kI32Max : v);
}

void copy_text(char *field, size_t size, const char *value) {
  size_t n = strlen(value);
  if (n > size - 1) n = size - 1;
  memcpy(field, value, n);
  field[n] = 0;
}

bool key_is(const char *key, const char *name) { return text_equals_nocase(key, name) != 0; }

// "<prefix>N" with exactly one digit 1..8 after the prefix: N - 1, else -1.
int player_key(const char *key, const char *prefix) {
  const char *rest = text_skip_prefix_nocase(key, prefix);
  if (!rest || rest[0] < '1' || rest[0] > '8' || rest[1]) return -1;
  return rest[0] - '1';
}

const char *const kAspectNames[4][6] = {
    {"4:3", "CRT", "0", "Classic", "Original", nullptr},
    {"16:9", "8:7", "SquarePixels", "1", "Hack", "Wide"},
    {"16:10", "SteamDeck", "2", "Deck", "8:5", nullptr},
    {"1:1", "SquareFrame", "3", "Stretch", "Estirado", "Full"},
};

bool parse_aspect(const char *value, u8 *out) {
  for (int row = 0; row < 4; row++)
    for (const char *name : kAspectNames[row])
      if (name && key_is(value, name)) {
        *out = u8(row);
        return true;
      }
  return false;
}

// A window side: one pixel up to the largest window the video drivers open.
constexpr i64 kWindowSideMax = 16384;

bool parse_window_size(char *value) {
  if (key_is(value, "Auto")) {
    g_host_config.window_width = 0;
    g_host_config.window_height = 0;
    return true;
  }
  char shown[128];
  copy_text(shown, sizeof shown, value);
  // The width is the first token that is not 0, the height the token after it.
  char *cursor = value;
  i64 width = 0, height = 0;
  bool numbers = true;
  while (width == 0) {
    char *token = text_split_at(&cursor, 'x');
    if (!token) return false;
    if (read_number(token, &width) == kNumberNotANumber) {
      numbers = false;
      width = parse_long(token);
    }
  }
  char *token = text_split_at(&cursor, 'x');
  if (!token) return false;
  if (read_number(token, &height) == kNumberNotANumber) numbers = false;
  const bool fits = width >= 1 && width <= kWindowSideMax && height >= 1 && height <= kWindowSideMax;
  if (!numbers) {
    warn_value("WindowSize = %s is not a width x height; using Auto\n", shown);
  } else if (!fits) {
    warn_value("WindowSize = %s is out of range (1..%lld by 1..%lld); using Auto\n", shown, (long long)kWindowSideMax,
               (long long)kWindowSideMax);
  }
  const bool usable = numbers && fits;
  g_host_config.window_width = usable ? i32(width) : 0;
  g_host_config.window_height = usable ? i32(height) : 0;
  return true;
}

struct PadButtonName {
  const char *name;
  u8 button;
};

// Matched as prefixes in this order; the first match wins.
const PadButtonName kPadButtonNames[] = {
    {"Back", 4},       {"Guide", 5},     {"Start", 6},     {"L3", 7},         {"R3", 8},
    {"L1", 9},         {"R1", 10},       {"DpadUp", 11},   {"DpadDown", 12},  {"DpadLeft", 13},
    {"DpadRight", 14}, {"L2", 15},       {"R2", 16},       {"Lb", 9},         {"Rb", 10},
    {"A", 0},          {"B", 1},         {"X", 2},         {"Y", 3},
};

// One "+"-joined token: the last name is the button, the ones before it the modifier mask.
bool parse_pad_token(const char *token, int *button, u32 *mask) {
  const char *p = token;
  int last = -1;
  u32 held = 0;
  for (;;) {
    while (*p == ' ' || *p == '\t') p++;
    const char *rest = nullptr;
    int found = -1;
    for (const PadButtonName &entry : kPadButtonNames)
      if ((rest = text_skip_prefix_nocase(p, entry.name))) {
        found = entry.button;
        break;
      }
    if (found < 0) return false;
    p = rest;
    while (*p == ' ' || *p == '\t') p++;
    if (last >= 0) held |= 1u << last;
    last = found;
    if (*p == 0) break;
    if (*p != '+') return false;
    p++;
  }
  *button = last;
  *mask = held;
  return true;
}

void parse_pad_list(int row, char *value) {
  const HostCommandRow &r = kHostCommandRows[row];
  int player = 0;
  if (row == 1) player = 0;
  else if (row >= 2 && row <= 8) player = row - 1;
  if (row >= 1 && row <= 8) g_reader.controls_given |= 1u << player;
  char *cursor = value;
  for (u32 k = 0; k < r.count; k++) {
    char *token = text_split_at(&cursor, ',');
    if (!token) break;
    if (!*token) continue;
    int button;
    u32 mask;
    if (!parse_pad_token(token, &button, &mask)) {
      warn("Unknown gamepad button: '%s'\n", token);
      continue;
    }
    u16 command = r.first == 0 ? 0 : u16(r.first + k);
    config_joymap_add(u32(button + kJoyButtons * player), mask, command);
  }
}

bool handle_graphics(const char *key, char *value) {
  HostConfig &c = g_host_config;
  if (key_is(key, "WindowSize")) return parse_window_size(value);
  if (key_is(key, "Fullscreen")) return set_number(&c.Fullscreen, key, value, kSectionGraphics);
  if (key_is(key, "WindowScale")) return set_number(&c.WindowScale, key, value, kSectionGraphics);
  if (key_is(key, "NewRenderer")) return text_parse_bool(value, &c.NewRenderer);
  if (key_is(key, "IgnoreAspectRatio")) return text_parse_bool(value, &c.IgnoreAspectRatio);
  if (key_is(key, "LinearFiltering")) return text_parse_bool(value, &c.LinearFiltering);
  if (key_is(key, "NoSpriteLimits")) return text_parse_bool(value, &c.NoSpriteLimits);
  if (key_is(key, "Widescreen")) return text_parse_bool(value, &c.Widescreen);
  if (key_is(key, "FrameBlend")) return text_parse_bool(value, &c.FrameBlend);
  if (key_is(key, "DisplayAspect")) return parse_aspect(value, &c.DisplayAspect);
  if (key_is(key, "OutputMethod")) {
    c.OutputMethod = key_is(value, "SDL-Software") ? 1 : key_is(value, "OpenGL") ? 2 : 0;
    return true;
  }
  if (key_is(key, "VSync")) return config_parse_vsync(value, &c.VSync);
  if (key_is(key, "Renderer")) return copy_text(c.Renderer, sizeof c.Renderer, value), true;
  if (key_is(key, "Shader")) return c.Shader = *value ? value : nullptr, true;
  // The launcher window's own choices: it reads them back itself.
  if (key_is(key, "IntegerScaling") || key_is(key, "TvColours") || key_is(key, "RefreshRate")) return true;
  return false;
}

bool handle_sound(const char *key, const char *value) {
  HostConfig &c = g_host_config;
  if (key_is(key, "Volume")) return set_number(&c.Volume, key, value, kSectionSound);
  if (key_is(key, "EnableAudio")) return text_parse_bool(value, &c.EnableAudio);
  if (key_is(key, "AudioFreq")) return set_number(&c.AudioFreq, key, value, kSectionSound);
  if (key_is(key, "AudioSamples")) return set_number(&c.AudioSamples, key, value, kSectionSound);
  if (key_is(key, "AudioChannels")) return set_number(&c.AudioChannels, key, value, kSectionSound);
  return false;
}

bool handle_general(const char *key, const char *value) {
  HostConfig &c = g_host_config;
  if (key_is(key, "RunAhead")) return set_number(&c.RunAhead, key, value, kSectionGeneral);
  if (key_is(key, "Autosave")) {
    i64 v = 0;
    set_number(&v, key, value, kSectionGeneral);
    c.Autosave = v != 0;
    return true;
  }
  if (key_is(key, "DisplayPerfInTitle")) return text_parse_bool(value, &c.DisplayPerfInTitle);
  if (key_is(key, "DisableFrameDelay")) return text_parse_bool(value, &c.DisableFrameDelay);
  if (key_is(key, "EnableReferenceOracle")) return text_parse_bool(value, &c.EnableReferenceOracle);
  if (key_is(key, "SkipLauncher")) return text_parse_bool(value, &c.SkipLauncher);
  return false;
}

bool handle_gamepad(const char *key, char *value) {
  HostConfig &c = g_host_config;
  int player = player_key(key, "EnableGamepad");
  if (player >= 0) return text_parse_bool(value, &c.EnableGamepad[player]);
  if (key_is(key, "GamepadDeadzone")) {
    i32 v = 0;
    set_number(&v, key, value, kSectionGamepadMap);
    if (v == 10000) {
      v = 3277;
      g_reader.deadzone_migrated = true;
    }
    c.GamepadDeadzone = v;
    return true;
  }
  int row = host_command_row_find(key);
  if (row < 0) return false;
  parse_pad_list(row, value);
  return true;
}

bool handle_controller(const char *key, const char *value) {
  HostConfig &c = g_host_config;
  if (key_is(key, "RewindGesture")) return copy_text(c.RewindGesture, sizeof c.RewindGesture, value), true;
  if (key_is(key, "LauncherGesture")) return copy_text(c.LauncherGesture, sizeof c.LauncherGesture, value), true;
  int player = player_key(key, "SourceP");
  if (player < 0) return true;  // accepted and ignored
  i64 v = 0;
  if (read_number(value, &v) != kNumberRead || v < 0 || v > 2) return false;
  c.SourceP[player] = i32(v);
  g_reader.source_given[player] = 1;
  return true;
}

bool handle_video(const char *key, const char *value) {
  HostConfig &c = g_host_config;
  if (key_is(key, "FrameBlend")) return text_parse_bool(value, &c.FrameBlend);
  if (key_is(key, "LinearFilter")) return text_parse_bool(value, &c.LinearFiltering);
  if (key_is(key, "Vsync")) return config_parse_vsync(value, &c.VSync);
  if (key_is(key, "Renderer")) return copy_text(c.Renderer, sizeof c.Renderer, value), true;
  if (key_is(key, "RunAhead")) return set_number(&c.RunAhead, key, value, kSectionVideo);
  return true;
}

bool handle_rewind(const char *key, const char *value) {
  HostConfig &c = g_host_config;
  if (key_is(key, "Enabled")) return text_parse_bool(value, &c.RewindEnabled);
  if (key_is(key, "Depth")) return set_number(&c.RewindDepth, key, value, kSectionRewind);
  if (key_is(key, "Interval")) return set_number(&c.RewindInterval, key, value, kSectionRewind);
  return true;
}

bool handle_diagnostics(const char *key, const char *value) {
  u8 flag;
  if (!text_parse_bool(value, &flag)) return false;
  if (key_is(key, "ExposeCoverageMod")) return g_host_config.ExposeCoverageMod = flag, true;
  if (key_is(key, "CoverageCapture")) return g_host_config.CoverageCapture = flag, true;
  return false;
}

bool handle_keymap(const char *key, char *value) {
  int row = host_command_row_find(key);
  if (row < 0) return false;
  g_reader.row_given[row] = 1;
  config_keymap_parse_combo(value, kHostCommandRows[row].first, kHostCommandRows[row].count);
  return true;
}

int section_of(const char *line) {
  static const struct {
    const char *header;
    int index;
  } kHeaders[] = {
      {"[KeyMap]", kSectionKeyMap},       {"[Graphics]", kSectionGraphics},
      {"[Sound]", kSectionSound},         {"[General]", kSectionGeneral},
      {"[Features]", kSectionFeatures},   {"[GamepadMap]", kSectionGamepadMap},
      {"[Netplay]", kSectionNetplay},     {"[Controller]", kSectionController},
      {"[Video]", kSectionVideo},         {"[Emulation]", kSectionVideo},
      {"[Rewind]", kSectionRewind},       {"[Diagnostics]", kSectionDiagnostics},
  };
  for (const auto &h : kHeaders)
    if (key_is(line, h.header)) return h.index;
  if (text_skip_prefix_nocase(line, "[Controller.")) return kSectionControllerId;
  return kSectionUnknown;
}

// Which key lines a reload pass applies.
bool mode_takes(int section, const char *key) {
  switch (g_reader.mode) {
    case kParseAll: return true;
    case kParseKeyMap: return section == kSectionKeyMap;
    case kParseGamepadMap:
      return section == kSectionGamepadMap && !key_is(key, "EnableGamepad1") && !key_is(key, "EnableGamepad2") &&
             !key_is(key, "GamepadDeadzone");
  }
  return false;
}

// Files at this depth still follow their includes; deeper ones do not.
constexpr int kMaxIncludeDepth = 10;

void say(const ConfigWalk *walk, const char *format, ...) __attribute__((format(printf, 2, 3)));
void say(const ConfigWalk *walk, const char *format, ...) {
  if (walk->quiet) return;
  va_list args;
  va_start(args, format);
  vfprintf(stderr, format, args);
  va_end(args);
}

void walk_text(const char *path, char *text, int depth, const ConfigWalk *walk) {
  int section = kSectionNone;
  const char *header = "";
  int line_number = 0;
  char *cursor = text;
  while (char *line = text_next_line(&cursor)) {
    line_number++;
    if (!*line) continue;
    if (line[0] == '[') {
      header = line;
      section = section_of(line);
      if (section == kSectionUnknown) say(walk, "%s:%d: Invalid .ini section %s\n", path, line_number, line);
      continue;
    }
    if (const char *rest = text_skip_prefix(line, "!include ")) {
      char *name_cursor = const_cast<char *>(rest);
      char *name = text_next_word(&name_cursor);
      char *joined = text_path_join_dir(path, name);
      if (!joined || depth > kMaxIncludeDepth || !config_walk_file(joined, depth + 1, walk))
        say(walk, "Warning: Unable to read %s\n", joined ? joined : name);
      free(joined);
      continue;
    }
    if (section == kSectionNone) {
      say(walk, "%s:%d: Expecting [section]\n", path, line_number);
      continue;
    }
    char *value = text_split_key_value(line);
    if (!value) {
      say(walk, "%s:%d: Expecting 'key=value'\n", path, line_number);
      continue;
    }
    if (section == kSectionUnknown) continue;
    const ConfigKeyLine key_line = {path, line_number, section, line, value, header};
    if (!walk->visit(walk->user, &key_line)) say(walk, "%s:%d: Can't parse '%s'\n", path, line_number, line);
  }
}

// The host's own walk: every key line its pass takes goes to the key handlers.
bool apply_key_line(void *, const ConfigKeyLine *l) {
  if (!mode_takes(l->section, l->key)) return true;
  g_reader.path = l->path;
  g_reader.line = l->line;
  const bool handled = config_handle_key(l->section, l->key, l->value);
  g_reader.path = nullptr;
  return handled;
}

void apply_reset_values() {
  HostConfig &c = g_host_config;
  c.EnableAudio = 1;
  c.VSync = 1;
  c.RewindEnabled = 1;
  c.CoverageCapture = -1;
  c.AudioFreq = kDefaultAudioFreq;
  c.Volume = 100;
  c.AudioChannels = kDefaultAudioChannels;
  c.AudioSamples = kDefaultAudioSamples;
  for (int i = 0; i < 8; i++) {
    c.EnableGamepad[i] = i < 2;
    c.SourceP[i] = i == 0;
    g_reader.source_given[i] = 0;
  }
  c.GamepadDeadzone = kDefaultDeadzone;
  c.DisplayAspect = 0;
  c.SkipLauncher = 0;
  c.RewindDepth = kDefaultRewindDepth;
  c.RewindInterval = kDefaultRewindInterval;
  c.EnableReferenceOracle = 1;
}

// The settings of the text the program writes as a new config.ini: a run whose file cannot be
// read or written plays as the first run with a new file would. Its values point into the
// text, which is kept for the process.
void read_generated_text() {
  char *text = strdup(host_default_config_text());
  if (!text) return;
  const ConfigWalk walk = {apply_key_line, nullptr, true, false};
  walk_text("(the settings of a new config.ini)", text, 0, &walk);
  keep_text(text);
}

void read_settings(const char *path, bool generated_when_unread) {
  if (!path) path = "config.ini";
  g_reader.mode = kParseAll;
  g_reader.quiet = false;
  if (!config_parse_file(path, 0)) {
    fprintf(stderr, "Warning: Unable to read config file %s\n", path);
    if (generated_when_unread) read_generated_text();
  }
  config_keymap_add_defaults(g_reader.row_given);
  config_joymap_fill_defaults();
  g_reader.on_file = g_host_config;
}

// A reload pass over the main file and then config.local.ini, silently.
void reload_pass(const char *path, ParseMode mode) {
  g_reader.mode = mode;
  g_reader.quiet = true;
  config_parse_file(path ? path : "config.ini", 0);
  config_parse_file("config.local.ini", 0);
  g_reader.mode = kParseAll;
  g_reader.quiet = false;
}

}  // namespace

bool config_walk_file(const char *path, int depth, const ConfigWalk *walk) {
  char *text = text_read_whole_file(path);
  if (!text) return false;
  // A byte-order mark an editor put in front would hide the first section header.
  walk_text(path, text + text_bom_length(text), depth, walk);
  if (walk->keep_text) {
    keep_text(text);
    g_host_config.config_text = text;
  } else {
    free(text);
  }
  return true;
}

bool config_parse_file(const char *path, int depth) {
  const ConfigWalk walk = {apply_key_line, nullptr, g_reader.quiet, g_reader.mode == kParseAll};
  return config_walk_file(path, depth, &walk);
}

bool config_handle_key(int section, const char *key, char *value) {
  switch (section) {
    case kSectionKeyMap: return handle_keymap(key, value);
    case kSectionGraphics: return handle_graphics(key, value);
    case kSectionSound: return handle_sound(key, value);
    case kSectionGeneral: return handle_general(key, value);
    case kSectionFeatures: return false;
    case kSectionGamepadMap: return handle_gamepad(key, value);
    case kSectionNetplay:
      if (!key_is(key, "PlayerName")) return false;
      copy_text(g_host_config.PlayerName, sizeof g_host_config.PlayerName, value);
      return true;
    case kSectionController: return handle_controller(key, value);
    case kSectionControllerId: return true;
    case kSectionVideo: return handle_video(key, value);
    case kSectionRewind: return handle_rewind(key, value);
    case kSectionDiagnostics: return handle_diagnostics(key, value);
    default: return false;
  }
}

i32 config_parse_int(const char *text) { return parse_int(text); }

bool config_number_value(int section, const char *key, const char *text, i64 *out) {
  const NumberRule *rule = number_rule(section, key);
  if (!rule) return false;
  NumberVerdict verdict;
  *out = rule_value(*rule, text, &verdict);
  return true;
}

i64 config_number_usable(int section, const char *key, i64 value) {
  const NumberRule *rule = number_rule(section, key);
  if (!rule || in_range(*rule, value)) return value;
  return replacement(*rule, value);
}
bool config_parse_aspect(const char *value, u8 *out) { return parse_aspect(value, out); }
int config_section_of(const char *line) { return section_of(line); }

bool config_parse_vsync(const char *value, u8 *out) {
  if (key_is(value, "adaptive") || strcmp(value, "2") == 0) {
    *out = 2;
    return true;
  }
  return text_parse_bool(value, out) != 0;
}

void config_read(const char *path) {
  apply_reset_values();
  read_settings(path, true);
}

void config_read_local(const char *path) { read_settings(path ? path : "config.local.ini", false); }

namespace {
char g_config_file[kPlatPathMax];
bool g_config_named;  // by --config, rather than "config.ini" of the working folder

void note_config_file(const char *path) {
  g_config_named = path && *path;
  if (!path || !*path) path = "config.ini";
  if (!cli_full_path(path, g_config_file, sizeof g_config_file)) text_copy(g_config_file, sizeof g_config_file, path);
}
}  // namespace

std::string config_file_beside(const char *name) {
  if (!g_config_named) return player_file_path(name);
  char *joined = text_path_join_dir(config_file_path(), name);
  if (!joined) host_fatal_error("memory allocation failed");
  std::string path = joined;
  free(joined);
  return path;
}

const char *config_keep_copy(const char *text) {
  char *copy = strdup(text ? text : "");
  if (!copy) host_fatal_error("memory allocation failed");
  keep_text(copy);
  return copy;
}

const HostConfig &config_settings_on_file() { return g_reader.on_file; }
void config_note_settings_on_file() { g_reader.on_file = g_host_config; }

const char *config_file_path() {
  if (!g_config_file[0]) note_config_file(nullptr);
  return g_config_file;
}

void config_load(const char *path) {
  note_config_file(path);
  config_read(path);
  // Read unless the disk says none is there: one that cannot be looked at just now is named.
  if (plat_look("config.local.ini").kind != kPlatLookNothing) config_read_local("config.local.ini");
}

void config_reload_key_map(const char *path) {
  config_keymap_clear();
  memset(g_reader.row_given, 0, sizeof g_reader.row_given);
  reload_pass(path, kParseKeyMap);
  config_keymap_add_defaults(g_reader.row_given);
}

void config_reload_gamepad_map(const char *path) {
  config_joymap_clear();
  g_reader.controls_given = 0;
  reload_pass(path, kParseGamepadMap);
  config_joymap_fill_defaults();
}

void config_set_player_count(int count) { g_player_count = count < 3 ? 2 : count > 8 ? 8 : count; }

void config_use_alt_hotkey_layout() {
  g_reader.alt_layout = true;
  g_default_keys[kCmdLoad + 6] = 0x244;  // F11
  g_default_keys[kCmdLoad + 7] = 0x245;  // F12
  g_default_keys[kCmdSaveStateMenu] = 0x240;  // F7
  g_default_keys[kCmdRewind] = 0x241;  // F8
}

void config_enable_launcher_hotkey() { g_default_keys[kCmdOpenLauncher] = kKeyCtrl | 'l'; }
void config_enable_rewind_persist() { g_reader.rewind_persist = true; }
bool config_volume_keys_migrated() { return g_reader.volume_migrated; }
bool config_deadzone_migrated() { return g_reader.deadzone_migrated; }
bool config_source_given(int player) { return player >= 0 && player < 8 && g_reader.source_given[player]; }
bool config_alt_hotkey_layout() { return g_reader.alt_layout; }
bool config_rewind_persisted() { return g_reader.rewind_persist; }
void config_note_volume_keys_migrated() { g_reader.volume_migrated = true; }
bool config_row_given(int row) { return row >= 0 && row < kHostCommandRowCount && g_reader.row_given[row]; }
u32 config_controls_given_mask() { return g_reader.controls_given; }

void config_reset_for_tests() {
  for (int i = 0; i < g_reader.text_count; i++) free(g_reader.texts[i]);
  free(g_reader.texts);
  g_reader = ReaderState{};
  g_host_config = HostConfig{};
  g_config_dirty = 0;
  g_player_count = 2;
  g_config_named = false;
  g_config_file[0] = 0;
  config_keymap_clear();
  config_joymap_clear();
  config_default_keys_reset();
}

// ---- The text of a new config.ini ----------------------------------------------------------

namespace {

// The first line marks the file as this program's own: a config.ini found above the working
// folder is taken only with it (or with a line every earlier text held), and every rewrite keeps it.
const char kDefaultConfig[] =
    "# drovane config.ini: this first line marks the file as the game's own; keep it.\n"
    "[General]\n"
    "# Automatically save state on quit and reload on start\n"
    "Autosave = 0\n"
    "\n"
    "# Disable the SDL_Delay that happens each frame (slightly better\n"
    "# perf if your display is set to exactly 60hz)\n"
    "DisableFrameDelay = 0\n"
    "\n"
    "[Graphics]\n"
    "# Window size (Auto or WidthxHeight)\n"
    "WindowSize = Auto\n"
    "\n"
    "# Fullscreen mode (0=windowed, 1=desktop fullscreen, 2=fullscreen w/mode change)\n"
    "Fullscreen = 0\n"
    "\n"
    "# Window scale (1=100%, 2=200%, 3=300%, etc.)\n"
    "WindowScale = 3\n"
    "\n"
    "# Use the optimized SNES PPU implementation\n"
    "NewRenderer = 1\n"
    "\n"
    "# Don't keep the aspect ratio\n"
    "IgnoreAspectRatio = 0\n"
    "\n"
    "# Remove the sprite limits per scan line\n"
    "NoSpriteLimits = 1\n"
    "\n"
    "[Sound]\n"
    "EnableAudio = 1\n"
    "# 0..100; VolumeUp / VolumeDown move it in 5% steps and show a bar.\n"
    "Volume = 100\n"
    "AudioFreq = 32000\n"
    "AudioChannels = 2\n"
    "AudioSamples = 2048\n"
    "\n"
    "[KeyMap]\n"
    "# This section is for system-level shortcuts (save/load state,\n"
    "# fullscreen, pause, etc.). The 12 SNES controller buttons live\n"
    "# in keybinds.ini beside this file.\n"
    "Fullscreen = Alt+Return\n"
    "Reset = Ctrl+r\n"
    "Pause = Shift+p\n"
    "PauseDimmed = p\n"
    "Turbo = Tab\n"
    "WindowBigger = Ctrl+Up\n"
    "WindowSmaller = Ctrl+Down\n"
    "VolumeUp = Keypad +\n"
    "VolumeDown = Keypad -\n"
    "DisplayPerf = f\n"
    "ToggleRenderer = r\n"
    "SaveStateMenu = F11\n"
    "Rewind = F12\n"
    "Load =      F1,     F2,     F3,     F4,     F5,     F6,     F7,     F8,     F9,     F10\n"
    "Save = Shift+F1,Shift+F2,Shift+F3,Shift+F4,Shift+F5,Shift+F6,Shift+F7,Shift+F8,Shift+F9,Shift+F10\n"
    "\n"
    "[GamepadMap]\n"
    "# Enable each player's gamepad slot. SDL_GameController-compatible\n"
    "# controllers (Xbox, PlayStation, Switch Pro, etc.) auto-detect\n"
    "# when plugged in. Set to false to force keyboard-only.\n"
    "EnableGamepad1 = true\n"
    "EnableGamepad2 = true\n"
    "\n"
    "# Default Xbox-layout mapping. Order matches kKeys_Controls:\n"
    "#   Up, Down, Left, Right, Select, Start, A, B, X, Y, L, R\n"
    "# Edit + restart to rebind. Shoulder = L1/Lb (top), trigger = L2.\n"
    "Controls =   DpadUp, DpadDown, DpadLeft, DpadRight, Back, Start, B, A, Y, X, Lb, Rb\n"
    "ControlsP2 = DpadUp, DpadDown, DpadLeft, DpadRight, Back, Start, B, A, Y, X, Lb, Rb\n";

// Lines the text has held since its first build, before it began with the mark: a file an
// earlier build wrote is still the program's by them.
const char *const kFormerOwnLines[] = {
    "# Default Xbox-layout mapping. Order matches kKeys_Controls:",
    "# in keybinds.ini next to the executable.",
    "# in keybinds.ini beside this file.",
};

std::string g_alt_config;

// `line` (up to its end or line feed, without trailing blanks and carriage returns) is `want`.
bool line_is(const char *line, const char *want, size_t want_length) {
  size_t n = strcspn(line, "\n");
  while (n > 0 && (line[n - 1] == '\r' || line[n - 1] == ' ' || line[n - 1] == '\t')) n--;
  return n == want_length && strncmp(line, want, n) == 0;
}

}  // namespace

bool config_file_is_ours(const char *path) {
  char *text = text_read_whole_file(path);
  if (!text) return false;
  // The first line of the program's own text, anywhere in the file (a player may have put lines
  // above it), or a line only the program's earlier texts held. Never a title's own text's first
  // line, which may be a bare section name: other programs write [General] and [Video] too.
  const char *own = kDefaultConfig;
  const size_t own_length = strcspn(own, "\r\n");
  bool ours = false;
  for (const char *line = text + text_bom_length(text); !ours && *line;) {
    ours = line_is(line, own, own_length);
    for (const char *former : kFormerOwnLines) ours = ours || line_is(line, former, strlen(former));
    const char *next = strchr(line, '\n');
    if (!next) break;
    line = next + 1;
  }
  free(text);
  return ours;
}

const char *host_default_config_text() {
  const TitleDescriptor *desc = g_host_descriptor;
  if (desc && desc->default_config) return desc->default_config;
  if (!desc || !desc->alt_default_keys) return kDefaultConfig;
  const char *menu = strstr(kDefaultConfig, "SaveStateMenu = F11\n");
  const char *load = strstr(kDefaultConfig, "Load =");
  const char *after = strchr(load, '\n') + 1;
  g_alt_config.assign(kDefaultConfig, size_t(menu - kDefaultConfig));
  g_alt_config += "SaveStateMenu = F7\nRewind = F8\nLoad = F1,F2,F3,F4,F5,F6,F11,F12,F9,F10\n";
  g_alt_config += after;
  return g_alt_config.c_str();
}
