/*
 * Splits text in place and turns pieces of it into values, alongside a growable byte buffer, a
 * whole-file reader and helpers for owned strings. The splitters write terminators into the
 * caller's text and return pointers into it, so that text must be writable and outlive the
 * results. Each keeps its position in a cursor; the line and separator splitters null it after the
 * last piece, while the word reader leaves it at the terminator and returns an empty word.
 */
#include "host/text.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/host_common.h"
#include "platform/platform.h"

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

char fold(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

char *skip_blanks(char *p) {
  while (is_blank(*p)) p++;
  return p;
}

// Writable because the word reader returns char *; it holds just the terminator, so callers get an
// empty string instead of null.
char g_empty_word[1];

// Files of 2 GiB or more do not fit the readers' signed 32-bit lengths.
constexpr u64 kFileSizeLimit = (u64(1) << 31) - 1;

}  // namespace

// Returns where the new bytes start. Growth may move the block, so earlier returned pointers go
// stale and `bytes` must not point into this buffer.
u8 *text_buffer_append(TextBuffer *buf, const void *bytes, size_t count) {
  u64 length = buf->length + count;
  if (length > buf->capacity) {
    // Growing by half plus 8 keeps repeated small appends cheap: capacity 0 becomes 8, then 20,
    // unless the append itself needs more.
    u64 grown = buf->capacity + buf->capacity / 2 + 8;
    u64 capacity = length > grown ? length : grown;
    void *block = realloc(buf->data, size_t(capacity));
    if (!block) host_fatal_error("memory allocation failed");
    buf->data = static_cast<u8 *>(block);
    buf->capacity = capacity;
  }
  buf->length = length;
  u8 *at = buf->data + (length - count);
  if (count) memcpy(at, bytes, count);
  return at;
}

void text_free_ptr(void *slot) {
  void **p = static_cast<void **>(slot);
  if (!p) return;
  free(*p);
  *p = nullptr;
}

char *text_read_whole_file(const char *path, u64 *out_length, PlatReadError *why) {
  PlatReadError reason = kPlatReadMissing;
  // The local stands in for a null `why`, so the missing-file test below can still read a reason.
  if (!why) why = &reason;
  *why = kPlatReadMissing;
  if (!path) return nullptr;
  char *block = plat_read_file(path, kFileSizeLimit, out_length, why);
  // A missing file is the caller's to report; anything else at the path is named here.
  if (!block && *why != kPlatReadMissing) fprintf(stderr, "[host] %s: %s\n", path, plat_read_error_text(*why));
  return block;
}

size_t text_bom_length(const char *text) { return text && strncmp(text, "\xEF\xBB\xBF", 3) == 0 ? 3 : 0; }

// Text ending in a newline yields one last empty line before null: "a\n" gives "a", "", null.
char *text_next_line(char **cursor) {
  if (!cursor || !*cursor) return nullptr;
  char *line = *cursor;
  char *nl = strchr(line, '\n');
  if (nl) {
    *nl = 0;
    *cursor = nl + 1;
  } else {
    *cursor = nullptr;
  }
  if (char *hash = strchr(line, '#')) *hash = 0;
  size_t n = strlen(line);
  while (n > 0 && (line[n - 1] == ' ' || line[n - 1] == '\t' || line[n - 1] == '\r')) n--;
  line[n] = 0;
  return skip_blanks(line);
}

char *text_split_at(char **cursor, char separator) {
  if (!cursor || !*cursor) return nullptr;
  char *token = skip_blanks(*cursor);
  char *sep = strchr(token, separator);
  // strchr finds the terminator when the separator is 0; the second test keeps the cursor from
  // stepping past the end.
  if (sep && separator) {
    *sep = 0;
    *cursor = sep + 1;
  } else {
    *cursor = nullptr;
  }
  return token;
}

char *text_next_word(char **cursor) {
  if (!cursor || !*cursor) return g_empty_word;
  char *p = skip_blanks(*cursor);
  char *word;
  // Quotes keep blanks inside a word: `"a b" c` gives `a b`, then `c`. An unclosed quote runs to
  // the end.
  if (*p == '"') {
    word = p + 1;
    char *close = strchr(word, '"');
    if (close) {
      *close = 0;
      p = close + 1;
    } else {
      p = word + strlen(word);
    }
  } else {
    word = p;
    while (*p && !is_blank(*p)) p++;
    if (*p) *p++ = 0;
  }
  *cursor = skip_blanks(p);
  return word;
}

char *text_split_key_value(char *line) {
  if (!line) return nullptr;
  char *eq = strchr(line, '=');
  if (!eq) return nullptr;
  char *end = eq;
  while (end > line && is_blank(end[-1])) end--;
  *end = 0;
  return skip_blanks(eq + 1);
}

int text_equals_nocase(const char *a, const char *b) {
  if (!a || !b) return 0;
  for (; *a && *b; a++, b++)
    if (fold(*a) != fold(*b)) return 0;
  // At least one string has ended here, so "on" and "one" differ.
  return *a == *b;
}

// With `out`, the result tells whether the word was recognised, and a failure leaves *out alone.
// Without it, the result is 1 only for a true word.
int text_parse_bool(const char *text, u8 *out) {
  int value = -1;
  if (text) {
    const char *word = nullptr;
    int truth = 0;
    switch (fold(text[0])) {
      case '0': word = "0"; break;
      case '1': word = "1"; truth = 1; break;
      case 'f': word = "false"; break;
      case 'n': word = "no"; break;
      case 't': word = "true"; truth = 1; break;
      case 'y': word = "yes"; truth = 1; break;
      case 'o':
        if (fold(text[1]) == 'n') {
          word = "on";
          truth = 1;
        } else {
          word = "off";
        }
        break;
      default: break;
    }
    // The first letters only pick a candidate; the full comparison rejects "10" or "nope".
    if (word && text_equals_nocase(text, word)) value = truth;
  }
  if (out) {
    if (value < 0) return 0;
    *out = u8(value);
    return 1;
  }
  return value == 1;
}

const char *text_skip_prefix(const char *text, const char *prefix) {
  if (!text || !prefix) return nullptr;
  size_t n = strlen(prefix);
  return strncmp(text, prefix, n) == 0 ? text + n : nullptr;
}

const char *text_skip_prefix_nocase(const char *text, const char *prefix) {
  if (!text || !prefix) return nullptr;
  for (; *prefix; text++, prefix++)
    if (!*text || fold(*text) != fold(*prefix)) return nullptr;
  return text;
}

char *text_path_join_dir(const char *path, const char *name) {
  if (!path) path = "";
  if (!name) name = "";
  // Length of the folder part including its last separator: "a/b.txt" gives 2, a bare file name 0.
  size_t dir = 0;
  for (size_t i = 0; path[i]; i++)
    if (path[i] == '/' || path[i] == '\\') dir = i + 1;
  size_t n = strlen(name);
  char *out = static_cast<char *>(malloc(dir + n + 1));
  if (!out) return nullptr;
  memcpy(out, path, dir);
  memcpy(out + dir, name, n + 1);
  return out;
}

void text_replace_string(char **slot, const char *text) {
  if (!slot) return;
  char *copy = nullptr;
  if (text) {
    size_t n = strlen(text);
    copy = static_cast<char *>(malloc(n + 1));
    if (!copy) host_fatal_error("memory allocation failed");
    memcpy(copy, text, n + 1);
  }
  // Freed after copying, so `text` may point into the old string.
  free(*slot);
  *slot = copy;
}
