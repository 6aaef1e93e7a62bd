// The SNES gamepad rows and pad profiles of config.ini for the launcher page library.
#include "launcher/lib_snes_pad_map.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/config.h"
#include "host/text.h"
#include "launcher/lib_ini.h"
#include "services/text.h"

// The position in this list stands for the SNES button and the string for the pad button bound to
// it, so index 6, the SNES A, defaults to the pad's "B".
const char *const kSnesPadDefaultTokens[kSnesPadTokens] = {"DpadUp", "DpadDown", "DpadLeft", "DpadRight",
                                                           "Back",   "Start",    "B",        "A",
                                                           "Y",      "X",        "Lb",       "Rb"};
const char *const kSnesConfigPath = "config.ini";

namespace {

// Each entry is the file index shown at that place on the page: place 4 takes file index 6 (A),
// and the last two take 5 and 4, which puts Start before Select.
const int kDisplayOrder[kSnesPadTokens] = {0, 1, 2, 3, 6, 7, 8, 9, 10, 11, 5, 4};

// Compares a counted string with a terminated one, folding ASCII letters only. Both must end
// together: "Lb" against "Lb1" leaves a character over and gives false.
bool equal_nocase(const char *a, size_t a_length, const char *b) {
  size_t i = 0;
  for (; i < a_length && b[i]; ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
    if (x != y) return false;
  }
  return i == a_length && !b[i];
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_trailing(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// One trimmed line of a text: leading spaces and tabs, trailing spaces, tabs, CR and LF gone.
struct Line {
  // Points into the walked text and has no terminator, so read no more than length characters and
  // only while that text is alive.
  const char *at;
  size_t length;
};

// Walks the text line by line (lines end at "\n"); false at the end.
bool next_line(const char **cursor, Line *line) {
  const char *p = *cursor;
  if (!*p) return false;
  const char *end = strchr(p, '\n');
  // A last line without "\n" is still returned, and a text that ends in "\n" gives no extra line
  // after it. A blank line gives true with length 0.
  const char *next = end ? end + 1 : p + strlen(p);
  if (!end) end = next;
  while (p < end && is_blank(*p)) ++p;
  while (end > p && is_trailing(end[-1])) --end;
  line->at = p;
  line->length = size_t(end - p);
  *cursor = next;
  return true;
}

void trim(const char **s, size_t *length) {
  while (*length && is_blank(**s)) ++*s, --*length;
  while (*length && is_trailing((*s)[*length - 1])) --*length;
}

// Takes a length because a token is copied straight out of the middle of a row. A longer text is
// cut to capacity - 1 bytes and still terminated.
void copy_cut(char *out, size_t capacity, const char *s, size_t length) {
  if (!out || !capacity) return;
  if (length > capacity - 1) length = capacity - 1;
  memcpy(out, s, length);
  out[length] = 0;
}

const char *row_name(int player) { return player == 1 ? "ControlsP2" : "Controls"; }

// A "[...]" line of a section the host's config.ini reader knows.
bool host_section(const Line &line) {
  // The copy supplies the terminator a Line lacks. "[GamepadMap]  # pads" is cut at the '#' and
  // trimmed again, so it is looked up as "[GamepadMap]".
  std::string header(line.at, line.length);
  header.resize(header.find('#') == std::string::npos ? header.size() : header.find('#'));
  while (!header.empty() && is_trailing(header.back())) header.pop_back();
  return config_section_of(header.c_str()) != kSectionUnknown;
}

}  // namespace

void bind_snes_read_gamepad_map(int player, SnesPadTokens out) {
  // The defaults stay wherever the row gives nothing: a row of four tokens leaves places 4 to 11
  // as set here.
  for (int i = 0; i < kSnesPadTokens; ++i) text_copy(out[i], kSnesPadTokenLen, kSnesPadDefaultTokens[i]);
  struct Read {
    const char *row;
    char (*out)[kSnesPadTokenLen];
    bool found;
  } read = {row_name(player), out, false};
  // The host's own walk (its byte-order mark, sections, comments and includes), so the page
  // shows the row the game takes; the first row of the player's name counts.
  const ConfigWalk walk = {
      [](void *user, const ConfigKeyLine *line) {
        Read &r = *static_cast<Read *>(user);
        if (r.found || line->section != kSectionGamepadMap || !text_equals_nocase(line->key, r.row)) return true;
        r.found = true;
        const char *value = line->value;
        size_t value_length = strlen(value);
        for (int i = 0; i < kSnesPadTokens; ++i) {
          const char *comma = static_cast<const char *>(memchr(value, ',', value_length));
          const char *token = value;
          // For "A, B" the first pass copies "A", then the value moves past the comma and " B" is
          // trimmed to "B". An empty place between two commas replaces its default with an empty
          // token, and tokens after the twelfth are ignored.
          size_t token_length = comma ? size_t(comma - value) : value_length;
          trim(&token, &token_length);
          copy_cut(r.out[i], kSnesPadTokenLen, token, token_length);
          if (!comma) break;
          value_length -= size_t(comma + 1 - value);
          value = comma + 1;
        }
        return true;
      },
      &read, true, false};
  config_walk_file(kSnesConfigPath, 0, &walk);
}

void bind_snes_gamepad_map_display_order(int player, SnesPadTokens out) {
  // The reordering needs a second buffer: moving tokens within out would overwrite some that are
  // still to be copied.
  SnesPadTokens file;
  bind_snes_read_gamepad_map(player, file);
  for (int i = 0; i < kSnesPadTokens; ++i) memcpy(out[i], file[kDisplayOrder[i]], kSnesPadTokenLen);
}

bool bind_snes_config_set(const char *section, const char *key, const char *value) {
  return bind_snes_config_set_keys(section, &key, &value, 1);
}

bool bind_snes_config_set_keys(const char *section, const char *const *keys, const char *const *values, int count) {
  LauncherFileRead status;
  char *text = launcher_read_file(kSnesConfigPath, nullptr, &status);
  if (status == kLauncherFileUnreadable) {
    fprintf(stderr, "launcher: cannot read %s; left unchanged\n", kSnesConfigPath);
    return false;
  }
  // The host's file, unless it has content and not one section the host reads.
  bool content = false, ours = false;
  const char *cursor = text ? text : "";
  for (Line line; !ours && next_line(&cursor, &line);) {
    // Blank and comment lines do not show whose file it is, so a file holding nothing else is
    // accepted like an empty one.
    if (!line.length || line.at[0] == '#' || line.at[0] == ';') continue;
    content = true;
    if (line.at[0] == '[') ours = host_section(line);
  }
  // The lines of the walk point into this buffer, so it is freed only after the last one was
  // looked at; the two flags are all that is kept.
  free(text);
  if (content && !ours) {
    fprintf(stderr, "launcher: %s is not the game's settings file; left unchanged\n", kSnesConfigPath);
    return false;
  }
  return launcher_ini_set_values(kSnesConfigPath, section, keys, values, count);
}

bool bind_snes_write_gamepad_map(int player, const SnesPadTokens tokens) {
  std::string joined;
  for (int i = 0; i < kSnesPadTokens; ++i) {
    if (i) joined += ", ";
    joined += tokens[i];
  }
  // Twelve tokens of 47 characters and eleven separators of two come to 586, which is within this
  // limit.
  if (joined.size() > 767) joined.resize(767);
  return bind_snes_config_set("GamepadMap", row_name(player), joined.c_str());
}

bool bind_snes_reset_gamepad_map(int player) {
  SnesPadTokens tokens;
  for (int i = 0; i < kSnesPadTokens; ++i) text_copy(tokens[i], kSnesPadTokenLen, kSnesPadDefaultTokens[i]);
  return bind_snes_write_gamepad_map(player, tokens);
}

int bind_snes_read_controller_key(const char *guid, const char *key, char *out, size_t capacity) {
  // Emptied before the arguments are checked, so out holds a terminated string even when the call
  // gives up on a missing GUID or key.
  if (out && capacity) out[0] = 0;
  if (!guid || !guid[0] || !key || !key[0] || !out || !capacity) return 0;
  struct Read {
    std::string header;
    const char *key;
    char *out;
    size_t capacity;
    bool decided;
    int found;
  } read = {"[Controller." + std::string(guid) + "]", key, out, capacity, false, 0};
  // The host's walk of the file; the first line of the key in the pad's section decides.
  const ConfigWalk walk = {
      [](void *user, const ConfigKeyLine *line) {
        Read &r = *static_cast<Read *>(user);
        if (r.decided || line->section != kSectionControllerId || !text_equals_nocase(line->header, r.header.c_str()) ||
            !text_equals_nocase(line->key, r.key))
          return true;
        r.decided = true;
        copy_cut(r.out, r.capacity, line->value, strlen(line->value));
        // An empty value still decides: the result is 0 and a later line of the same key is not
        // consulted.
        r.found = line->value[0] != 0;
        return true;
      },
      &read, true, false};
  config_walk_file(kSnesConfigPath, 0, &walk);
  return read.found;
}

void bind_snes_pad_token_name(const char *token, char *out, size_t capacity) {
  if (!out || !capacity) return;
  static const struct {
    const char *token, *caption;
  } kNames[] = {{"DpadUp", "D-Pad Up"}, {"DpadDown", "D-Pad Down"}, {"DpadLeft", "D-Pad Left"},
                {"DpadRight", "D-Pad Right"}, {"Back", "Back"}, {"Guide", "Guide"}, {"Start", "Start"},
                {"L1", "L1"}, {"Lb", "L1"}, {"R1", "R1"}, {"Rb", "R1"}, {"L2", "L2"}, {"R2", "R2"},
                {"L3", "L3"}, {"R3", "R3"}};
  // A token with no entry below, such as "A" or "X", is its own caption. Letter case does not
  // matter for the others, and "Lb" and "L1" share one caption.
  const char *caption = token && token[0] ? token : "(unbound)";
  if (token && token[0])
    for (const auto &n : kNames)
      if (equal_nocase(token, strlen(token), n.token)) caption = n.caption;
  copy_cut(out, capacity, caption, strlen(caption));
}
