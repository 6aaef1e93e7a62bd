// The binding files of the N64, NES, Genesis and Game Boy front ends: their readers, writers and
// process-wide stores.
#include "launcher/lib_binds_files.h"

#include <SDL3/SDL.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/keybinds.h"
#include "launcher/lib_ini.h"
#include "platform/platform.h"
#include "services/text.h"

// The four name tables are both the spelling in the files and the index order of the stores:
// readers match a name to find the index, writers print the name at the index. Renaming an entry
// orphans the lines already in players' files, and reordering one means reordering the default
// tables below with it.
const char *const kN64InputNames[kN64Inputs] = {
    "A",         "B",          "Z",       "START",    "DPAD_UP",  "DPAD_DOWN",  "DPAD_LEFT",  "DPAD_RIGHT",  "L",
    "R",         "C_UP",       "C_DOWN",  "C_LEFT",   "C_RIGHT",  "STICK_UP",   "STICK_DOWN", "STICK_LEFT",  "STICK_RIGHT"};
const char *const kNesButtonNames[kNesButtons] = {"up", "down", "left", "right", "a", "b", "start", "select"};
const char *const kNesCameraNames[kNesCameraKeys] = {"look_up",  "look_down", "look_left",      "look_right",
                                                     "roll_left", "roll_right", "zoom_in",       "zoom_out",
                                                     "sprite_smaller", "sprite_larger", "reset", "toggle"};
const char *const kGenesisButtonNames[kGenesisButtons] = {"Up", "Down", "Left", "Right", "A", "B",
                                                          "C",  "Start", "X",   "Y",     "Z", "Mode"};
const char *const kGbActionNames[kGbActions] = {"up", "down", "left", "right", "a", "b", "start", "select"};

namespace {

// ---- Files ----

enum FileRead { kFileMissing, kFileRead, kFileUnreadable };

// The whole file. One that is there but cannot be read is the player's and must not be replaced
// by a guess.
FileRead read_file(const char *path, std::string *out) {
  // Cleared first, so a missing or unreadable file leaves an empty text rather than what the
  // caller held before. Callers tell the two cases apart by the returned status, not by the text.
  out->clear();
  size_t length = 0;
  LauncherFileRead status;
  char *data = launcher_read_file(path, &length, &status);
  if (data) out->assign(data, length);
  free(data);
  return status == kLauncherFileRead ? kFileRead : status == kLauncherFileMissing ? kFileMissing : kFileUnreadable;
}

void report_unreadable(const char *path) {
  fprintf(stderr, "launcher: cannot read %s; the file is left as it is\n", path);
}

// Replaces the whole file with the text, so callers hand over complete contents, either generated
// in full or joined from the edited lines. A failure is reported here and passed on as false.
bool publish(const char *path, const std::string &text) {
  if (plat_write_file(path, text.data(), text.size())) return true;
  fprintf(stderr, "launcher: cannot write %s\n", path);
  return false;
}

// The file read for an in-place edit: false (with one stderr line) when it is there but cannot
// be read, so the edit never replaces what it could not see.
bool read_for_edit(const char *path, std::string *text) {
  // A missing file counts as success with empty text, so an edit can go on to create it; only a
  // file that exists and resists reading stops the edit.
  if (read_file(path, text) != kFileUnreadable) return true;
  report_unreadable(path);
  return false;
}

// Lines with their own line ends, so lines an edit does not own are written back byte for byte.
struct Line {
  std::string text;
  std::string eol;  // "\n", "\r\n", or "" for a last line without one
  bool owned;       // written by the edit
};

struct Lines {
  std::vector<Line> list;
  const char *style = "\n";  // line end of lines the edit adds: the file's own

  // Splits at each "\n" and keeps a preceding "\r" as part of the line end, not of the text. The
  // first line end found sets the style for added lines. "a\r\nb" becomes "a" with "\r\n" and "b"
  // with no line end, and a line appended later gets "\r\n".
  explicit Lines(const std::string &text) {
    size_t start = 0;
    bool styled = false;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
      bool cr = nl > start && text[nl - 1] == '\r';
      list.push_back({text.substr(start, nl - start - (cr ? 1 : 0)), cr ? "\r\n" : "\n", false});
      if (!styled) style = cr ? "\r\n" : "\n";
      styled = true;
    }
    if (start < text.size()) list.push_back({text.substr(start), "", false});
  }

  void set(size_t i, const std::string &text) {
    list[i].text = text;
    list[i].owned = true;
  }
  // Existing lines from index i on move down by one, so an index or section end computed before
  // the call is stale afterwards. An index equal to the list size appends.
  void insert(size_t i, const std::string &text) {
    list.insert(list.begin() + long(i), Line{text, style, true});
  }
  void append(const std::string &text) { insert(list.size(), text); }

  // With nothing set or inserted this gives back the input exactly. For "a\nb" plus an appended
  // "c" the result is "a\nb\nc\n": "b" gains a line end because a line now follows it, and "c"
  // carries its own.
  std::string join() const {
    std::string out;
    for (size_t i = 0; i < list.size(); ++i) {
      const Line &line = list[i];
      out += line.text;
      // A last line without a line end keeps it that way unless the edit wrote it or added
      // lines after it.
      if (!line.eol.empty()) out += line.eol;
      else if (i + 1 < list.size() || line.owned) out += style;
    }
    return out;
  }
};

size_t skip_blanks(const std::string &s, size_t i = 0) {
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  return i;
}

bool blank_line(const std::string &s) { return skip_blanks(s) == s.size(); }

// After leading blanks: `key` (case-sensitive), optional blanks, "=".
bool assigns_key(const std::string &line, const std::string &key) {
  // The blanks after the key must lead straight to "=", so a longer name that merely begins with
  // the key does not match: "pad.A" is not found in "pad.AB = none". A commented-out line does not
  // match either, since its first non-blank character is the comment sign.
  size_t i = skip_blanks(line);
  if (line.compare(i, key.size(), key) != 0) return false;
  i = skip_blanks(line, i + key.size());
  return i < line.size() && line[i] == '=';
}

// ---- Small text pieces ----

bool space_or_tab(char c) { return c == ' ' || c == '\t'; }
bool white(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// The predicate decides what is cut from both ends; a text made up of such characters only becomes
// empty. The N64 reader passes space_or_tab, the other readers cut more kinds of white space.
std::string trim(const std::string &s, bool (*cut)(char) = white) {
  size_t a = 0, b = s.size();
  while (a < b && cut(s[a])) ++a;
  while (b > a && cut(s[b - 1])) --b;
  return s.substr(a, b - a);
}

// The file's lines, each cut to `limit` characters as a fixed line buffer would read them.
std::vector<std::string> text_lines(const std::string &text, size_t limit) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    size_t end = nl == std::string::npos ? text.size() : nl;
    std::string line = text.substr(start, end - start);
    // The carriage return goes before the length is checked, so it does not use up one of the
    // allowed characters. What lies beyond the limit is dropped, not carried over into a further
    // line.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > limit) line.resize(limit);
    out.push_back(line);
    start = end + 1;
  }
  return out;
}

// A whole decimal integer (optional sign); false for anything else.
bool parse_int(const std::string &text, i32 *out) {
  if (text.empty()) return false;
  errno = 0;
  char *end = nullptr;
  long v = strtol(text.c_str(), &end, 10);
  // Rejects text without digits, trailing characters such as "12x", and values outside 32 bits.
  // ERANGE catches what does not fit a long, the two comparisons catch what fits a long but not an
  // i32.
  if (end == text.c_str() || *end || errno == ERANGE || v < INT32_MIN || v > INT32_MAX) return false;
  // strtol skips leading white space on its own, so " 5" would pass the checks above; this line
  // turns it down.
  if (!(text[0] >= '0' && text[0] <= '9') && text[0] != '-' && text[0] != '+') return false;
  *out = i32(v);
  return true;
}

// The leading decimal integer of a text (as the binding fields are written); false without one.
bool parse_leading_int(const char *text, i32 *out) {
  // Checks for a digit, or a sign directly followed by one, before strtol runs, so leading blanks
  // and empty text fail. What follows the number is ignored, which lets "2:-" in an axis field
  // yield 2.
  if (!((*text >= '0' && *text <= '9') || ((*text == '-' || *text == '+') && text[1] >= '0' && text[1] <= '9')))
    return false;
  errno = 0;
  long v = strtol(text, nullptr, 10);
  if (errno == ERANGE || v < INT32_MIN || v > INT32_MAX) return false;
  *out = i32(v);
  return true;
}

std::string lowered(std::string s) {
  for (char &c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

// SDL's name of a key, "None" for no key or a code SDL has no name for.
const char *key_name(i32 code) {
  // The range check comes first because codes read from a file can be any 32-bit number, and only
  // values inside SDL's scancode range are cast and looked up.
  if (code <= 0 || code >= SDL_SCANCODE_COUNT) return "None";
  const char *name = SDL_GetScancodeName(SDL_Scancode(code));
  return name && *name ? name : "None";
}

std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char *fmt, ...) {
  std::string line;
  va_list args;
  va_start(args, fmt);
  text_append_vformat(&line, fmt, args);
  va_end(args);
  return line;
}

// A null or empty path falls back to the bare file name, which is relative to the working
// directory. Applying it twice is harmless, so functions can pass on a path that has already been
// resolved.
const char *or_default(const char *path, const char *name) { return path && path[0] ? path : name; }

}  // namespace

// ======================================================================= N64 input.cfg

namespace {

const char *const kN64DeviceWords[kN64Devices] = {"kb", "pad"};
// Field words by kind; kind 0 is never written.
const char *const kN64KindWords[8] = {nullptr, "key", "button", "axis+", "axis-", "joybtn", "joyaxis+", "joyaxis-"};

struct N64Default {
  N64Binding kb[2];
  N64Binding pad[2];
};
// Marks an empty slot. Kind 0 is what the other code tests for; the code -1 is only a filler
// beside it, and parsing "none" gives this same pair.
constexpr N64Binding kNone = {0, -1};
// Rows follow kN64InputNames; each holds two {kind, code} pairs for the keyboard, then two for the
// pad, with kind indexing kN64KindWords. The Z row therefore reads in file form as kb.Z.0=key:225,
// kb.Z.1=key:44, pad.Z.0=axis+:4 and pad.Z.1=axis+:5.
const N64Default kN64Defaults[kN64Inputs] = {
    {{{1, 27}, kNone}, {{2, 0}, kNone}},           // A
    {{{1, 29}, kNone}, {{2, 1}, kNone}},           // B
    {{{1, 225}, {1, 44}}, {{3, 4}, {3, 5}}},       // Z
    {{{1, 40}, {1, 88}}, {{2, 6}, kNone}},         // START
    {{{1, 82}, kNone}, {{2, 11}, kNone}},          // DPAD_UP
    {{{1, 81}, kNone}, {{2, 12}, kNone}},          // DPAD_DOWN
    {{{1, 80}, kNone}, {{2, 13}, kNone}},          // DPAD_LEFT
    {{{1, 79}, kNone}, {{2, 14}, kNone}},          // DPAD_RIGHT
    {{{1, 20}, kNone}, {{2, 9}, kNone}},           // L
    {{{1, 8}, kNone}, {{2, 10}, kNone}},           // R
    {{{1, 12}, kNone}, {{4, 3}, kNone}},           // C_UP
    {{{1, 14}, kNone}, {{3, 3}, kNone}},           // C_DOWN
    {{{1, 13}, kNone}, {{4, 2}, kNone}},           // C_LEFT
    {{{1, 15}, kNone}, {{3, 2}, kNone}},           // C_RIGHT
    {{{1, 26}, kNone}, {{4, 1}, kNone}},           // STICK_UP
    {{{1, 22}, kNone}, {{3, 1}, kNone}},           // STICK_DOWN
    {{{1, 4}, kNone}, {{4, 0}, kNone}},            // STICK_LEFT
    {{{1, 7}, kNone}, {{3, 0}, kNone}},            // STICK_RIGHT
};

// Fills one device only, so resetting the keyboard leaves the pad's bindings alone, and the other
// way round.
void n64_device_defaults(N64BindingTable *table, int device) {
  for (int i = 0; i < kN64Inputs; ++i)
    for (int s = 0; s < kN64Slots; ++s)
      table->bind[device][i][s] = device == 0 ? kN64Defaults[i].kb[s] : kN64Defaults[i].pad[s];
}

struct N64Store {
  N64BindingTable table;
  bool loaded;
  bool load_failed;  // the file was there but unreadable: the table does not hold its bindings
} g_n64;

const char *n64_path(const char *path) { return or_default(path, "input.cfg"); }

// Reads once per process: the path of the first call decides what the table holds, and later calls
// return at once whatever path they pass. The flag is set before the read, so a failed read is not
// retried; the table then holds the defaults and load_failed keeps the reset from writing them
// over the file.
void n64_load(const char *path) {
  if (g_n64.loaded) return;
  g_n64.loaded = true;
  g_n64.load_failed = !bind_n64_input_cfg_read(n64_path(path), &g_n64.table);
  if (g_n64.load_failed) report_unreadable(n64_path(path));
}

}  // namespace

void bind_n64_defaults(N64BindingTable *table) {
  n64_device_defaults(table, 0);
  n64_device_defaults(table, 1);
}

// Turns a field such as "axis+:4" into {3, 4}: the word before the first colon selects the kind,
// the rest must be a whole integer. On failure the output is left untouched, so a caller can keep
// its earlier binding.
bool bind_n64_parse_binding(const char *value, N64Binding *out) {
  if (!value || !out) return false;
  if (strcmp(value, "none") == 0) {
    *out = kNone;
    return true;
  }
  const char *colon = strchr(value, ':');
  if (!colon) return false;
  std::string word(value, size_t(colon - value));
  // Starts at 1 because entry 0 of the word table is null and must not be compared with a string.
  for (int kind = 1; kind < 8; ++kind) {
    i32 code;
    if (word == kN64KindWords[kind] && parse_int(colon + 1, &code)) {
      *out = {kind, code};
      return true;
    }
  }
  return false;
}

// Starts from the defaults and lays the file's lines over them, so an input the file does not
// mention keeps its default. A missing file yields pure defaults and true; false means a null
// table or a file that could not be read, with the defaults filled in for the latter. Lines that
// do not parse are skipped one by one.
bool bind_n64_input_cfg_read(const char *path, N64BindingTable *table) {
  if (!table) return false;
  bind_n64_defaults(table);
  std::string text;
  FileRead got = read_file(n64_path(path), &text);
  if (got == kFileUnreadable) return false;
  for (const std::string &raw : text_lines(text, 255)) {
    if (raw.empty() || raw[0] == '#') continue;
    size_t eq = raw.find('=');
    if (eq == std::string::npos) continue;
    std::string key = trim(raw.substr(0, eq), space_or_tab);
    // The key needs two separate dots. In "kb.C_UP.0" they are at 2 and 7, which gives the device
    // "kb", the input "C_UP" and the slot "0"; with one dot or none the line is skipped.
    size_t first = key.find('.'), last = key.rfind('.');
    if (first == std::string::npos || first == last) continue;
    std::string device = key.substr(0, first), input = key.substr(first + 1, last - first - 1);
    i32 slot;
    if (!parse_int(key.substr(last + 1), &slot) || slot < 0 || slot > 1) continue;
    int dev = device == "kb" ? 0 : device == "pad" ? 1 : -1;
    int index = -1;
    for (int i = 0; i < kN64Inputs && index < 0; ++i)
      if (input == kN64InputNames[i]) index = i;
    N64Binding b;
    if (dev < 0 || index < 0 || !bind_n64_parse_binding(trim(raw.substr(eq + 1), space_or_tab).c_str(), &b)) continue;
    // Order matters here: a slot 0 line empties slot 1, so a slot 1 line counts only when it comes
    // after it. With kb.Z.0=key:5 alone, Z loses its default second key 44; a following
    // kb.Z.1=key:44 brings it back. The writer emits slot 0 before slot 1 for this reason.
    table->bind[dev][index][slot] = b;
    // A slot-0 line stands for the input's whole list: a default second binding goes with it.
    if (slot == 0) table->bind[dev][index][1] = kNone;
  }
  return true;
}

// Generates the whole file from the table and replaces what was there, including comments and
// lines added by hand. The table must therefore hold the file's real bindings before this is
// called, which bind_n64_reset_device_bindings makes sure of.
bool bind_input_cfg_write(const char *path, const N64BindingTable *table) {
  if (!table) return false;
  std::string text =
      "# Marvelloch input bindings - managed by the launcher's\n"
      "# per-controller rebinding menu. Format: <dev>.<input>.<idx>=<field>\n"
      "#   dev:   kb (keyboard) | pad (controller, shared by all gamepads)\n"
      "#   field: key:<scancode> | button:<n> | axis+:<n> | axis-:<n> | none\n";
  for (int d = 0; d < kN64Devices; ++d)
    for (int i = 0; i < kN64Inputs; ++i)
      for (int s = 0; s < kN64Slots; ++s) {
        const N64Binding &b = table->bind[d][i][s];
        // Where slot 0 has a line, an empty slot 1 needs none: reading slot 0 already empties it.
        if (b.kind == 0) continue;
        std::string field = b.kind > 0 && b.kind < 8 ? format("%s:%d", kN64KindWords[b.kind], b.code) : "none";
        text += format("%s.%s.%d=%s\n", kN64DeviceWords[d], kN64InputNames[i], s, field.c_str());
      }
  return publish(n64_path(path), text);
}

// Answers from the table in memory, loading it on first use. Indexes out of range give the empty
// binding, kind 0 and code -1, and either output pointer may be null.
void bind_n64_binding_get(const char *path, int device, int input, int slot, i32 *kind, i32 *code) {
  N64Binding b = kNone;
  n64_load(path);
  if (device >= 0 && device < kN64Devices && input >= 0 && input < kN64Inputs && slot >= 0 && slot < kN64Slots)
    b = g_n64.table.bind[device][input][slot];
  if (kind) *kind = b.kind;
  if (code) *code = b.code;
}

bool bind_n64_reset_device_bindings(const char *path, int device) {
  if (device < 0 || device >= kN64Devices) return false;
  n64_load(path);
  // The table takes the defaults before the file is checked, so after a false result the getter
  // still answers with the defaults while the file keeps its old contents.
  n64_device_defaults(&g_n64.table, device);
  // The whole file is written from the table: never over bindings the table could not read.
  std::string existing;
  if (g_n64.load_failed || read_file(n64_path(path), &existing) == kFileUnreadable) {
    report_unreadable(n64_path(path));
    return false;
  }
  return bind_input_cfg_write(path, &g_n64.table);
}

// Builds the caption in the order known name, then generic text: kind 4 with code 3 gives "R-Stick
// Up", kind 4 with code 9 just "Axis-". Kinds 5 to 7 show the bare number, and an empty or unknown
// kind shows a dash. The caption ends up in the caller's buffer, so nothing static is handed out.
void bind_describe_binding(int kind, int code, char *out, size_t capacity) {
  if (!out || capacity == 0) return;
  static const char *const kButtons[15] = {"A",  "B",  "X",  "Y",        "Back",       "Guide",      "Start",      "L3",
                                           "R3", "LB", "RB", "D-Pad Up", "D-Pad Down", "D-Pad Left", "D-Pad Right"};
  // The two axis tables differ only in the four stick entries; the triggers at 4 and 5 have the
  // same caption in either direction.
  static const char *const kAxisPlus[6] = {"L-Stick Right", "L-Stick Down", "R-Stick Right", "R-Stick Down", "LT", "RT"};
  static const char *const kAxisMinus[6] = {"L-Stick Left", "L-Stick Up", "R-Stick Left", "R-Stick Up", "LT", "RT"};
  char text[64];
  const char *caption = text;
  switch (kind) {
    case 1: {
      const char *name = code > 0 && code < SDL_SCANCODE_COUNT ? SDL_GetScancodeName(SDL_Scancode(code)) : nullptr;
      if (name && *name) caption = name;
      else snprintf(text, sizeof text, "Key %d", code);
      break;
    }
    case 2: caption = code >= 0 && code < 15 ? kButtons[code] : "Button"; break;
    case 3: caption = code >= 0 && code < 6 ? kAxisPlus[code] : "Axis+"; break;
    case 4: caption = code >= 0 && code < 6 ? kAxisMinus[code] : "Axis-"; break;
    case 5: snprintf(text, sizeof text, "Btn %d", code); break;
    case 6: snprintf(text, sizeof text, "Axis %d+", code); break;
    case 7: snprintf(text, sizeof text, "Axis %d-", code); break;
    default: caption = "\xE2\x80\x94"; break;  // em dash
  }
  text_copy(out, capacity, caption);
}

// ======================================================================= NES keybinds.ini

namespace {

// SDL scancodes for players 1 and 2 in the order of kNesButtonNames. Further players have no row
// and start with 0, which key_name writes as "None".
const i32 kNesDefaultKeys[2][kNesButtons] = {
    {82, 81, 80, 79, 29, 27, 40, 49},
    {26, 22, 4, 7, 14, 15, 49, 229},
};
const i32 kNesDefaultCamera[kNesCameraKeys] = {96, 90, 92, 94, 95, 97, 87, 86, 89, 91, 93, 98};

NesKeyStore g_nes;

const char *nes_path(const char *path) { return or_default(path, "keybinds.ini"); }

void nes_player_defaults(NesKeyStore *store, int player) {
  for (int b = 0; b < kNesButtons; ++b) store->keys[player][b] = player < 2 ? kNesDefaultKeys[player][b] : 0;
}

// The host's keybinds.ini (and the launcher's SNES copy of it) shares the file name. Its player
// sections hold the SNES buttons the NES pad lacks, and its title line names it.
bool host_layout(const std::string &text) {
  bool in_player = false;
  bool first = true;
  for (const std::string &raw : text_lines(text, 255)) {
    std::string line = trim(raw);
    if (line.empty()) continue;
    // Only the first non-blank line can be the title; the same words further down are an ordinary
    // comment. The NES writer's own title, "# NES Controller Keybinds", matches neither text, so a
    // file it made is not refused here.
    if (first && (line == "# SNES Controller Keybinds" || line == "# Controller Keybinds")) return true;
    first = false;
    if (line[0] == '#' || line[0] == ';') continue;
    if (line[0] == '[') {
      in_player = line.compare(0, 7, "[player") == 0;
      continue;
    }
    size_t eq = line.find('=');
    if (!in_player || eq == std::string::npos) continue;
    std::string key = lowered(trim(line.substr(0, eq)));
    // These names count only inside a [player...] section. The generated NES file uses "x" and "y"
    // too, but as values in its [gamepad] sections, where they do not trigger a match.
    for (const char *snes : {"x", "y", "l", "r", "l2", "r2", "l3", "r3"})
      if (key == snes) return true;
  }
  return false;
}

void report_foreign(const char *path) {
  fprintf(stderr, "launcher: %s holds another console's keys; the NES keys are not written to it\n", path);
}

// Whether an in-place edit of the NES file may go ahead: readable (or missing) and not the host's.
bool nes_may_edit(const char *path) {
  std::string text;
  if (!read_for_edit(path, &text)) return false;
  if (host_layout(text)) {
    report_foreign(path);
    return false;
  }
  return true;
}

void nes_set_key_line(const char *path, const char *section, const char *name, i32 code) {
  launcher_ini_set_value(path, section, name, key_name(code));
}

bool nes_edit_ok(bool ok, const char *path) {
  if (!ok) fprintf(stderr, "launcher: cannot write %s\n", path);
  return ok;
}

}  // namespace

// Sets keys, camera keys and both switches, and clears the camera_given marks so that the next
// read can note which camera keys the file names. It does not touch the loaded flag; that stays
// with bind_nes_load.
void bind_nes_defaults(NesKeyStore *store) {
  if (!store) return;
  for (int p = 0; p < kNesPlayers; ++p) nes_player_defaults(store, p);
  for (int k = 0; k < kNesCameraKeys; ++k) {
    store->camera[k] = kNesDefaultCamera[k];
    store->camera_given[k] = 0;
  }
  store->mouse = 1;
  store->crosshair = 1;
}

// Lays the file over whatever the store already holds, so the caller fills in the defaults first.
// Unlike the N64 reader it returns false for a missing file as well as for an unreadable one, and
// the store is then unchanged. Sections other than player1 to player4, zapper and camera are
// passed over.
bool bind_nes_keybinds_read(const char *path, NesKeyStore *store) {
  if (!store) return false;
  std::string text;
  if (read_file(nes_path(path), &text) != kFileRead) return false;
  enum { kNone_, kPlayer, kZapper, kCamera } section = kNone_;
  int player = 0;
  for (const std::string &raw : text_lines(text, 255)) {
    std::string line = trim(raw);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line[0] == '[') {
      size_t close = line.find(']');
      // Takes the text between the brackets, or the rest of the line when the closing one is
      // missing, so "[player2" still opens player 2. Any other header resets the section first,
      // which keeps its lines from landing in the previous player.
      std::string name = line.substr(1, close == std::string::npos ? std::string::npos : close - 1);
      section = kNone_;
      if (name.size() == 7 && name.compare(0, 6, "player") == 0 && name[6] >= '1' && name[6] <= '4') {
        section = kPlayer;
        player = name[6] - '1';
      } else if (name == "zapper") {
        section = kZapper;
      } else if (name == "camera") {
        section = kCamera;
      }
      continue;
    }
    size_t eq = line.find('=');
    if (eq == std::string::npos || section == kNone_) continue;
    std::string key = lowered(trim(line.substr(0, eq)));
    std::string value = trim(line.substr(eq + 1));
    if (section == kPlayer) {
      for (int b = 0; b < kNesButtons; ++b)
        if (key == kNesButtonNames[b]) store->keys[player][b] = i32(bind_scancode_from_name(value.c_str()));
    } else if (section == kCamera) {
      for (int k = 0; k < kNesCameraKeys; ++k)
        if (key == kNesCameraNames[k]) {
          store->camera[k] = i32(bind_scancode_from_name(value.c_str()));
          // bind_nes_load uses this mark to add only the camera keys the file lacks. It is set
          // whatever the value is, so a key the player has unbound is not written over with its
          // default.
          store->camera_given[k] = 1;
        }
    } else {
      std::string v = lowered(value.substr(0, 15));
      // Case does not matter, but only these three words switch a flag on: "Yes" counts as on,
      // while "on" counts as off like any other text.
      u8 on = v == "true" || v == "1" || v == "yes";
      if (key == "mouse") store->mouse = on;
      else if (key == "crosshair") store->crosshair = on;
    }
  }
  return true;
}

// Writes a complete new file, so bind_nes_load calls it only when none exists. Keys come from the
// store for players 1 and 2 only, and the gamepad sections are fixed text that does not depend on
// the store.
bool bind_nes_keybinds_write_defaults(const char *path, const NesKeyStore *store) {
  if (!store) return false;
  std::string t =
      "# NES Controller Keybinds\n"
      "# Edit key names to customize. Use SDL key names.\n"
      "# Common keys: Z, X, Tab, Return, Up, Down, Left, Right\n"
      "# A, B, C, ..., W, S, D, K, L, Space, Left Shift, Right Shift\n"
      "\n";
  // File order a, b, select, start, up, down, left, right, as store indexes.
  static const int kFileOrder[kNesButtons] = {4, 5, 7, 6, 0, 1, 2, 3};
  for (int p = 0; p < 2; ++p) {
    t += format("[player%d]\n", p + 1);
    for (int b : kFileOrder) t += format("%s = %s\n", kNesButtonNames[b], key_name(store->keys[p][b]));
    t += "\n";
  }
  t += "[zapper]\n"
       "# Mouse as the Zapper light gun (default on for Zapper games):\n"
       "# left click = trigger, mouse position = aim.  Set false to disable.\n";
  t += format("mouse = %s\n", store->mouse ? "true" : "false");
  t += "# Show a crosshair at the aim point (and hide the OS cursor).\n";
  t += format("crosshair = %s\n", store->crosshair ? "true" : "false");
  t += "\n[camera]\n# Optional Voxel/3D camera keys. Gamepad look defaults to the right stick.\n";
  for (int k = 0; k < kNesCameraKeys; ++k) t += format("%s = %s\n", kNesCameraNames[k], key_name(store->camera[k]));
  t += "\n"
       "# Gamepad bindings (SDL game-controller button names).\n"
       "# Values may list multiple buttons separated by commas, e.g. \"a, b\".\n"
       "# Valid names: a b x y back start guide leftshoulder rightshoulder\n"
       "#   leftstick rightstick dpup dpdown dpleft dpright (use \"none\" to unbind).\n"
       "# deadzone: left-stick threshold 0-32767.  analog: stick also moves the d-pad.\n"
       "# Names are positional (a=bottom, b=right, x=left, y=top on an Xbox pad).\n"
       "\n";
  for (int n = 1; n <= 2; ++n) {
    t += format("[gamepad%d]\n", n);
    t += "a = a,b\nb = x,y\nselect = back\nstart = start\nup = dpup\ndown = dpdown\nleft = dpleft\n"
         "right = dpright\ndeadzone = 16000\nanalog = true\n\n";
  }
  return publish(nes_path(path), t);
}

// Loads once per process, and the first path decides. The defaults go in first, so they remain in
// effect when the file is unreadable or belongs to another console; in those two cases nothing is
// written. A missing file is created from them.
void bind_nes_load(const char *path) {
  if (g_nes.loaded) return;
  const char *file = nes_path(path);
  // Switches set before the first load were written to the file and come back from it.
  bind_nes_defaults(&g_nes);
  g_nes.loaded = 1;
  std::string text;
  switch (read_file(file, &text)) {
    case kFileMissing: bind_nes_keybinds_write_defaults(file, &g_nes); break;
    case kFileUnreadable: report_unreadable(file); break;
    case kFileRead:
      if (host_layout(text)) {
        report_foreign(file);
        break;
      }
      if (!bind_nes_keybinds_read(file, &g_nes)) {
        report_unreadable(file);
        break;
      }
      // An older file gains the camera keys it does not name yet.
      for (int k = 0; k < kNesCameraKeys; ++k)
        if (!g_nes.camera_given[k]) nes_set_key_line(file, "camera", kNesCameraNames[k], g_nes.camera[k]);
      break;
  }
}

i32 bind_nes_key_get(const char *path, int player, int button) {
  bind_nes_load(path);
  if (player < 0 || player >= kNesPlayers || button < 0 || button >= kNesButtons) return 0;
  return g_nes.keys[player][button];
}

i32 bind_nes_camera_key_get(const char *path, int camera_key) {
  bind_nes_load(path);
  if (camera_key < 0 || camera_key >= kNesCameraKeys) return 0;
  return g_nes.camera[camera_key];
}

// Resets the store before looking at the file, so the new keys apply in memory even when the file
// refuses the edit and the result is false. The load has to come first: a later one would put the
// file's keys back over the defaults.
bool bind_nes_reset_player(const char *path, int player) {
  if (player < 0 || player >= kNesPlayers) return false;
  const char *file = nes_path(path);
  bind_nes_load(file);
  nes_player_defaults(&g_nes, player);
  if (!nes_may_edit(file)) return false;
  char section[16];
  snprintf(section, sizeof section, "player%d", player + 1);
  // In the loop the write stands to the left of "&& ok", so after one failed key the remaining
  // ones are still attempted and the failure is still remembered. The camera and zapper writers
  // use the same order.
  bool ok = true;
  for (int b = 0; b < kNesButtons; ++b)
    ok = launcher_ini_set_value(file, section, kNesButtonNames[b], key_name(g_nes.keys[player][b])) && ok;
  return nes_edit_ok(ok, file);
}

bool bind_nes_camera_keys_reset(const char *path) {
  const char *file = nes_path(path);
  bind_nes_load(file);
  for (int k = 0; k < kNesCameraKeys; ++k) g_nes.camera[k] = kNesDefaultCamera[k];
  if (!nes_may_edit(file)) return false;
  bool ok = true;
  for (int k = 0; k < kNesCameraKeys; ++k)
    ok = launcher_ini_set_value(file, "camera", kNesCameraNames[k], key_name(g_nes.camera[k])) && ok;
  return nes_edit_ok(ok, file);
}

bool bind_nes_zapper_flags_set(const char *path, bool mouse, bool crosshair) {
  const char *file = nes_path(path);
  g_nes.mouse = mouse;
  g_nes.crosshair = crosshair;
  if (!nes_may_edit(file)) return false;
  bool ok = launcher_ini_set_value(file, "zapper", "mouse", mouse ? "true" : "false");
  ok = launcher_ini_set_value(file, "zapper", "crosshair", crosshair ? "true" : "false") && ok;
  return nes_edit_ok(ok, file);
}

void bind_nes_zapper_flags_get(const char *path, u8 *mouse, u8 *crosshair) {
  bind_nes_load(path);
  if (mouse) *mouse = g_nes.mouse;
  if (crosshair) *crosshair = g_nes.crosshair;
}

// ======================================================================= Genesis settings.ini

namespace {

// Keyboard codes in the order of kGenesisButtonNames, with rows for players 1 and 2 only. The pad
// table below has a single row because every player starts with the same pad layout.
const i32 kGenesisDefaultKeys[2][kGenesisButtons] = {
    {82, 81, 80, 79, 29, 27, 6, 40, 4, 22, 7, 42},
    {12, 14, 13, 15, 17, 16, 54, 229, 24, 18, 19, 56},
};
const i32 kGenesisDefaultPad[kGenesisButtons] = {11, 12, 13, 14, 1, 0, 2, 6, 3, 9, 10, 4};

GenesisBindStore g_genesis;

const char *genesis_path(const char *path) { return or_default(path, "settings.ini"); }

void genesis_player_defaults(GenesisBindStore *store, int player) {
  for (int b = 0; b < kGenesisButtons; ++b) {
    store->keys[player][b] = player < 2 ? kGenesisDefaultKeys[player][b] : 0;
    // Kind 1 is a button and kind 2 an axis. The sign has a meaning only for an axis; buttons
    // carry 1 as a fixed value.
    store->pad[player][b] = {1, kGenesisDefaultPad[b], 1};
  }
}

void genesis_load(const char *path) {
  if (g_genesis.loaded) return;
  g_genesis.loaded = 1;
  bind_genesis_defaults(&g_genesis);
  // The reader answers false for a missing file too, which is normal on a first start and leaves
  // the defaults in place. The second read tells the two apart, so that only an unreadable file is
  // reported.
  if (!bind_genesis_read(genesis_path(path), &g_genesis)) {
    std::string probe;
    if (read_file(genesis_path(path), &probe) == kFileUnreadable) report_unreadable(genesis_path(path));
  }
}

bool genesis_in_range(int player, int button) {
  return player >= 0 && player < kGenesisPlayers && button >= 0 && button < kGenesisButtons;
}

}  // namespace

void bind_genesis_defaults(GenesisBindStore *store) {
  if (!store) return;
  for (int p = 0; p < kGenesisPlayers; ++p) genesis_player_defaults(store, p);
}

// The comparison is case-sensitive, unlike the NES reader, which lowers its keys first. Null and
// unknown names give -1, which callers must check before indexing.
int bind_genesis_button_index(const char *name) {
  if (!name) return -1;
  for (int b = 0; b < kGenesisButtons; ++b)
    if (strcmp(name, kGenesisButtonNames[b]) == 0) return b;
  return -1;
}

// Lays the [input.p1] to [input.p4] sections over the store, so defaults must already be in it.
// Lines outside those sections are ignored, which lets the file carry other settings. False means
// a null store or that no file could be read, and nothing has changed.
bool bind_genesis_read(const char *path, GenesisBindStore *store) {
  if (!store) return false;
  std::string text;
  if (read_file(genesis_path(path), &text) != kFileRead) return false;
  int player = -1;
  for (const std::string &raw : text_lines(text, 511)) {
    std::string line = trim(raw, [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; });
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line[0] == '[') {
      size_t close = line.find(']');
      // A header without its closing bracket is skipped like a malformed line, so the section
      // before it stays in force.
      if (close == std::string::npos) continue;
      std::string name = line.substr(1, close - 1);
      player = name.size() == 8 && name.compare(0, 7, "input.p") == 0 && name[7] >= '1' && name[7] <= '4'
                   ? name[7] - '1'
                   : -1;
      continue;
    }
    size_t eq = line.find('=');
    if (player < 0 || eq == std::string::npos) continue;
    std::string key = trim(line.substr(0, eq)), value = trim(line.substr(eq + 1));
    if (key.compare(0, 4, "key.") == 0) {
      int b = bind_genesis_button_index(key.c_str() + 4);
      i32 code;
      if (b >= 0 && parse_int(value, &code)) store->keys[player][b] = code;
    } else if (key.compare(0, 4, "pad.") == 0) {
      int b = bind_genesis_button_index(key.c_str() + 4);
      if (b < 0) continue;
      GenesisPadBinding &pad = store->pad[player][b];
      // Emptied before parsing, so "none" or an unknown field unbinds the pad button. Key lines
      // behave differently: a value that is not a whole integer leaves the earlier key in place.
      pad = {0, 0, 0};
      i32 code;
      if (value.compare(0, 7, "button:") == 0 && parse_leading_int(value.c_str() + 7, &code)) {
        pad = {1, code, 1};
      } else if (value.compare(0, 5, "axis:") == 0 && parse_leading_int(value.c_str() + 5, &code)) {
        // The character after the last colon gives the direction: "axis:2:-" yields {2, 2, -1}. In
        // "axis:2" the last colon is the one before the number, the character after it is "2", and
        // the direction falls back to 1.
        size_t colon = value.rfind(':');
        pad = {2, code, colon + 1 < value.size() && value[colon + 1] == '-' ? -1 : 1};
      }
    }
  }
  return true;
}

// Edits one player's section in place and keeps every other line as it was. The key and pad lines
// are prepared as one list, keys in the first half and pads in the second; each one then replaces
// its existing line or is added to the section. A missing file is created with just this section.
bool bind_pad_sections_write(const char *path, const GenesisBindStore *store, int player) {
  if (!store || player < 0 || player >= kGenesisPlayers) return false;
  const char *file = genesis_path(path);
  std::string text;
  if (!read_for_edit(file, &text)) return false;
  Lines lines(text);
  std::string keys[2 * kGenesisButtons], entries[2 * kGenesisButtons];
  for (int b = 0; b < kGenesisButtons; ++b) {
    keys[b] = std::string("key.") + kGenesisButtonNames[b];
    entries[b] = format("%s = %d", keys[b].c_str(), store->keys[player][b]);
    const GenesisPadBinding &pad = store->pad[player][b];
    std::string field = pad.kind == 1   ? format("button:%d", pad.code)
                        : pad.kind == 2 ? format("axis:%d:%c", pad.code, pad.sign < 0 ? '-' : '+')
                                        : std::string("none");
    keys[kGenesisButtons + b] = std::string("pad.") + kGenesisButtonNames[b];
    entries[kGenesisButtons + b] = keys[kGenesisButtons + b] + " = " + field;
  }
  std::string header = format("[input.p%d]", player + 1);
  // The list size stands for "not found", since no valid line index can equal it; found uses the
  // section's end in the same way further down.
  size_t head = lines.list.size();
  for (size_t i = 0; i < lines.list.size() && head == lines.list.size(); ++i) {
    const std::string &l = lines.list[i].text;
    if (l.compare(skip_blanks(l), header.size(), header) == 0) head = i;
  }
  if (head == lines.list.size()) {
    // Sets the new section off with a blank line, but not in an empty file or after a line that is
    // already blank.
    if (!lines.list.empty() && !lines.list.back().text.empty()) lines.append("");
    lines.append(header);
    for (const std::string &e : entries) lines.append(e);
  } else {
    for (int e = 0; e < 2 * kGenesisButtons; ++e) {
      // Recomputed for each entry, because an insertion in the previous round moves the section's
      // end down by one.
      size_t end = head + 1;
      while (end < lines.list.size()) {
        const std::string &l = lines.list[end].text;
        size_t i = skip_blanks(l);
        if (i < l.size() && l[i] == '[') break;
        ++end;
      }
      // A new line goes after the last non-blank line of the section, ahead of the blanks that
      // separate it from the next. With the header at 0, a key at 1, a blank at 2 and the next
      // header at 3, end is 3 and after is 2, so the blank moves to 3 and the gap survives.
      size_t found = end, after = head + 1;
      for (size_t i = head + 1; i < end; ++i) {
        if (found == end && assigns_key(lines.list[i].text, keys[e])) found = i;
        if (!blank_line(lines.list[i].text)) after = i + 1;
      }
      if (found < end) lines.set(found, entries[e]);
      else lines.insert(after, entries[e]);
    }
  }
  return publish(file, lines.join());
}

i32 bind_genesis_key_get(const char *path, int player, int button) {
  genesis_load(path);
  return genesis_in_range(player, button) ? g_genesis.keys[player][button] : 0;
}

// An index out of range gives kind 0, the same answer as an unbound button. Each output pointer
// may be null.
void bind_genesis_pad_get(const char *path, int player, int button, i32 *kind, i32 *code, i32 *sign) {
  genesis_load(path);
  GenesisPadBinding pad = genesis_in_range(player, button) ? g_genesis.pad[player][button] : GenesisPadBinding{0, 0, 0};
  if (kind) *kind = pad.kind;
  if (code) *code = pad.code;
  if (sign) *sign = pad.sign;
}

// Only this player's section is rewritten. The store changes first, so a failed write returns
// false with the defaults already in effect in memory.
bool bind_genesis_reset_player(const char *path, int player) {
  if (player < 0 || player >= kGenesisPlayers) return false;
  genesis_load(path);
  genesis_player_defaults(&g_genesis, player);
  return bind_pad_sections_write(path, &g_genesis, player);
}

// ======================================================================= Game Boy runtime_prefs.ini

namespace {

// Rows follow kGbActionNames, with the primary key in column 0 and the secondary in column 1; 0
// means no key. No key occurs twice here, so the defaults alone need no duplicate handling.
const i32 kGbDefaultKeys[kGbActions][kGbColumns] = {{82, 26}, {81, 22}, {80, 4}, {79, 7},
                                                    {29, 13}, {27, 14}, {40, 0}, {42, 229}};

struct GbStore {
  GbKeyStore keys;
  bool load_failed;
} g_gb;

std::string gb_key(int action, int column) { return format("keyboard.%s.%d", kGbActionNames[action], column); }

bool gb_has_path(const char *path) { return path && path[0]; }

// Unlike the other consoles there is no fallback file name: without a path the store works in
// memory alone. The duplicate pass can be skipped by bind_gb_reset, which overwrites the keys
// right after loading.
void gb_load(const char *path, bool resolve) {
  if (g_gb.keys.loaded) return;
  bind_gb_defaults(&g_gb.keys);
  g_gb.keys.loaded = 1;
  g_gb.load_failed = false;
  if (gb_has_path(path) && !bind_keyboard_binds_read(path, &g_gb.keys)) {
    std::string probe;
    g_gb.load_failed = read_file(path, &probe) == kFileUnreadable;
    if (g_gb.load_failed) report_unreadable(path);
  }
  if (resolve) bind_gb_resolve_duplicates(&g_gb.keys);
}

}  // namespace

void bind_gb_defaults(GbKeyStore *store) {
  if (!store) return;
  // A raw copy, so the default table and the store's key array must keep the same element type and
  // dimensions.
  memcpy(store->keys, kGbDefaultKeys, sizeof store->keys);
}

// Lays the keyboard.<action>.<column> lines over the store and ignores all others, including
// section headers. A value that is neither "none" nor "key:" with a whole integer leaves the slot
// as it was. The result can hold one key twice, a default and a line from the file, which
// bind_gb_resolve_duplicates settles afterwards.
bool bind_keyboard_binds_read(const char *path, GbKeyStore *store) {
  if (!store || !gb_has_path(path)) return false;
  std::string text;
  if (read_file(path, &text) != kFileRead) return false;
  for (const std::string &raw : text_lines(text, 255)) {
    size_t start = skip_blanks(raw);
    if (start < raw.size() && (raw[start] == '#' || raw[start] == ';')) continue;
    size_t eq = raw.find('=', start);
    if (eq == std::string::npos) continue;
    std::string key = trim(raw.substr(start, eq - start)), value = trim(raw.substr(eq + 1));
    for (int a = 0; a < kGbActions; ++a)
      for (int c = 0; c < kGbColumns; ++c) {
        if (key != gb_key(a, c)) continue;
        i32 code;
        if (value == "none") store->keys[a][c] = 0;
        else if (value.compare(0, 4, "key:") == 0 && parse_int(value.substr(4), &code)) store->keys[a][c] = code;
      }
  }
  return true;
}

// Keeps the rule that a key sits in one slot at most. Code 0 is exempt because any number of slots
// may be empty.
void bind_gb_clear_key_elsewhere(GbKeyStore *store, int action, int column, i32 code) {
  if (!store || code == 0) return;
  for (int a = 0; a < kGbActions; ++a)
    for (int c = 0; c < kGbColumns; ++c)
      if ((a != action || c != column) && store->keys[a][c] == code) store->keys[a][c] = 0;
}

// Suppose the file holds keyboard.a.0=key:26 while up keeps its default secondary 26. The slot of
// a has moved from its default 29, so it owns the key and up loses its secondary. A moved
// secondary also beats an unmoved primary: with keyboard.b.1=key:82, up loses its primary 82.
void bind_gb_resolve_duplicates(GbKeyStore *store) {
  if (!store) return;
  for (int a = 0; a < kGbActions; ++a)
    for (int c = 0; c < kGbColumns; ++c) {
      i32 code = store->keys[a][c];
      if (code == 0) continue;
      // The owner: a slot bound away from its default beats one holding it as its default; ties
      // go to the earlier slot, all primaries before all secondaries.
      int owner_a = -1, owner_c = -1;
      bool owner_moved = false;
      for (int oc = 0; oc < kGbColumns; ++oc)
        for (int oa = 0; oa < kGbActions; ++oa) {
          if (store->keys[oa][oc] != code) continue;
          bool moved = kGbDefaultKeys[oa][oc] != code;
          if (owner_a < 0 || (moved && !owner_moved)) {
            owner_a = oa;
            owner_c = oc;
            owner_moved = moved;
          }
        }
      // An owner is certain to exist, since the scan also meets the slot it started from. Once the
      // others are cleared, the key has a single holder, and a later visit to it changes nothing.
      bind_gb_clear_key_elsewhere(store, owner_a, owner_c, code);
    }
}

bool bind_keyboard_binds_write(const char *path, const GbKeyStore *store) {
  if (!store || !gb_has_path(path)) return false;
  std::string text;
  if (!read_for_edit(path, &text)) return false;
  Lines lines(text);
  for (int a = 0; a < kGbActions; ++a)
    for (int c = 0; c < kGbColumns; ++c) {
      std::string key = gb_key(a, c);
      // Empty slots are written as "none" instead of being left out, because the reader would
      // otherwise keep the default: without keyboard.down.1=none, the secondary 22 would be back
      // after the next start.
      std::string entry = store->keys[a][c] ? format("%s=key:%d", key.c_str(), store->keys[a][c]) : key + "=none";
      size_t found = lines.list.size();
      for (size_t i = 0; i < lines.list.size() && found == lines.list.size(); ++i)
        if (assigns_key(lines.list[i].text, key)) found = i;
      if (found < lines.list.size()) lines.set(found, entry);
      else lines.append(entry);
    }
  return publish(path, lines.join());
}

i32 bind_gb_key_get(const char *path, int action, int column) {
  gb_load(path, true);
  if (action < 0 || action >= kGbActions || column < 0 || column >= kGbColumns) return 0;
  return g_gb.keys.keys[action][column];
}

// Accepts codes 0 to 511, where 0 unbinds the slot. The load comes first, as a later one would
// overwrite the change. The key then leaves any other slot before it is stored here, so two lines
// of the file can change. Without a path, or after a failed load, the new key lives in memory only
// and the result is false.
bool bind_gb_key_set(const char *path, int action, int column, i32 code) {
  if (action < 0 || action >= kGbActions || column < 0 || column >= kGbColumns || code < 0 || code > 511) return false;
  gb_load(path, true);
  bind_gb_clear_key_elsewhere(&g_gb.keys, action, column, code);
  g_gb.keys.keys[action][column] = code;
  if (!gb_has_path(path)) return false;
  // Every key line is written from the store: never over keys it could not read.
  if (g_gb.load_failed) {
    report_unreadable(path);
    return false;
  }
  return bind_keyboard_binds_write(path, &g_gb.keys);
}

// The load result does not matter here, since no key from the file is kept; an unreadable file is
// still refused by the writer's own read. Loading first sets the loaded flag, so a later getter
// does not read old keys back over the defaults.
bool bind_gb_reset(const char *path) {
  gb_load(path, false);
  bind_gb_defaults(&g_gb.keys);
  return gb_has_path(path) && bind_keyboard_binds_write(path, &g_gb.keys);
}

// ======================================================================= Tests

void bind_files_reset_for_tests() {
  g_n64 = N64Store{};
  g_nes = NesKeyStore{};
  g_genesis = GenesisBindStore{};
  g_gb = GbStore{};
}
