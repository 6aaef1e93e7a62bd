/*
 * Keeps UTF-8 characters whole while text is copied, formatted, escaped and wrapped into limited
 * space. text_utf8_length judges one character, and text_utf8_fit walks forwards with it;
 * text_utf8_cut instead mends the end of text that vsnprintf has already cut. The JSON escaper
 * uses the same judgement and writes refused bytes as escapes. Wrapping for message boxes works
 * paragraph by paragraph and counts code points, not bytes, as columns.
 */
#include "services/text.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/dialog.h"

// Gives 0 for a malformed sequence. The terminating NUL counts as a character of one byte, so
// callers must test for the end themselves.
int text_utf8_length(const char *s) {
  const unsigned char *p = reinterpret_cast<const unsigned char *>(s);
  unsigned c = p[0];
  if (c < 0x80) return 1;
  int n;
  // 0xC0 and 0xC1 could only start overlong forms, and leads above 0xF4 lie beyond Unicode, so
  // they are refused here.
  if (c >= 0xC2 && c <= 0xDF) n = 2;
  else if (c >= 0xE0 && c <= 0xEF) n = 3;
  else if (c >= 0xF0 && c <= 0xF4) n = 4;
  else return 0;
  for (int i = 1; i < n; ++i)
    if ((p[i] & 0xC0) != 0x80) return 0;  // also stops at the NUL
  if (c == 0xE0 && p[1] < 0xA0) return 0;  // overlong
  if (c == 0xED && p[1] >= 0xA0) return 0;  // UTF-16 surrogates
  if (c == 0xF0 && p[1] < 0x90) return 0;  // overlong
  if (c == 0xF4 && p[1] >= 0x90) return 0;  // beyond U+10FFFF
  return n;
}

// A malformed byte counts as one, so the walk always advances and such bytes are kept. "aé" takes
// 3 bytes; with a limit of 2 the result is 1.
size_t text_utf8_fit(const char *s, size_t max_bytes) {
  size_t at = 0;
  while (at < max_bytes && s[at]) {
    int n = text_utf8_length(s + at);
    if (n == 0) n = 1;
    if (at + size_t(n) > max_bytes) break;
    at += size_t(n);
  }
  return at;
}

// Looks back at most three bytes for the last lead byte and drops that character when its tail is
// missing: "a" plus 0xC3 at length 2 gives 1, while a whole "aé" at length 3 stays 3.
size_t text_utf8_cut(const char *s, size_t length) {
  const unsigned char *p = reinterpret_cast<const unsigned char *>(s);
  for (size_t back = 1; back <= 3 && back <= length; ++back) {
    unsigned c = p[length - back];
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    return need > back ? length - back : length;
  }
  return length;
}

void text_copy(char *out, size_t size, const char *src) {
  if (!out || size == 0) return;
  const char *from = src ? src : "";
  size_t n = text_utf8_fit(from, size - 1);
  memcpy(out, from, n);
  out[n] = 0;
}

// All or nothing: a text that does not fit leaves an empty string, never a shortened one. A size
// of 4 holds "abc" but not "abcd".
bool text_copy_whole(char *out, size_t size, const char *src) {
  if (!out || size == 0) return false;
  const char *from = src ? src : "";
  const size_t n = strlen(from);
  if (n >= size) {
    out[0] = 0;
    return false;
  }
  memcpy(out, from, n + 1);
  return true;
}

// `s` must already be terminated, and the arguments must not point into it, since vsnprintf writes
// there. Returns the resulting length.
size_t strappendf(char *s, size_t size, const char *format, ...) {
  size_t len = strlen(s);
  if (len + 1 >= size) return len;
  va_list ap;
  va_start(ap, format);
  int wanted = vsnprintf(s + len, size - len, format, ap);
  va_end(ap);
  // A cut append ends on a whole character.
  if (wanted > 0 && size_t(wanted) >= size - len) s[len + text_utf8_cut(s + len, size - len - 1)] = 0;
  return strlen(s);
}

void text_append_vformat(std::string *out, const char *format, va_list args) {
  // The first vsnprintf uses up `args`, so the second pass for long text needs its own copy.
  va_list again;
  va_copy(again, args);
  char small[256];
  const int wanted = vsnprintf(small, sizeof small, format, args);
  if (wanted > 0 && size_t(wanted) < sizeof small) {
    out->append(small, size_t(wanted));
  } else if (wanted > 0) {
    const size_t at = out->size();
    // One extra byte gives vsnprintf room for its terminator; the second resize takes it off
    // again.
    out->resize(at + size_t(wanted) + 1);
    vsnprintf(&(*out)[at], size_t(wanted) + 1, format, again);
    out->resize(at + size_t(wanted));
  }
  va_end(again);
}

void text_append_format(std::string *out, const char *format, ...) {
  va_list args;
  va_start(args, format);
  text_append_vformat(out, format, args);
  va_end(args);
}

void text_format_message(char *out, size_t size, const char *format, ...) {
  if (!out || size == 0) return;
  va_list args;
  va_start(args, format);
  const int wanted = vsnprintf(out, size, format, args);
  va_end(args);
  // With size 4, "abé" wants 4 bytes, so the buffer gets "ab" and half of the last character; the
  // cut leaves "ab".
  if (wanted > 0 && size_t(wanted) >= size) out[text_utf8_cut(out, size - 1)] = 0;
}

void text_json_escape(const char *text, char *out, size_t size) {
  if (!out || size == 0) return;
  static const char kHex[] = "0123456789abcdef";
  size_t at = 0;
  const char *p = text ? text : "";
  while (*p) {
    // Keeps room for the longest escape (6 bytes) and the NUL before each character, so the output
    // never ends inside an escape. A size of 10 therefore holds only 4 plain characters.
    if (at + 6 >= size) break;
    unsigned char c = static_cast<unsigned char>(*p);
    switch (c) {
      case '\\': out[at++] = '\\'; out[at++] = '\\'; ++p; continue;
      case '"': out[at++] = '\\'; out[at++] = '"'; ++p; continue;
      case '\n': out[at++] = '\\'; out[at++] = 'n'; ++p; continue;
      case '\r': out[at++] = '\\'; out[at++] = 'r'; ++p; continue;
      case '\t': out[at++] = '\\'; out[at++] = 't'; ++p; continue;
      default: break;
    }
    int n = c < 32 ? 0 : text_utf8_length(p);
    if (n == 0) {
      // A control character, or a byte a strict reader would refuse: as the code point of its value.
      memcpy(out + at, "\\u00", 4);
      out[at + 4] = kHex[c >> 4];
      out[at + 5] = kHex[c & 15];
      at += 6;
      ++p;
      continue;
    }
    memcpy(out + at, p, size_t(n));
    at += size_t(n);
    p += n;
  }
  out[at] = 0;
}

namespace {

// Characters (code points, not bytes) in bytes [from, to) of UTF-8 text.
size_t code_points(const char *from, const char *to) {
  size_t n = 0;
  for (const char *p = from; p < to; ++p) n += (static_cast<unsigned char>(*p) & 0xC0) != 0x80;
  return n;
}

// Where a piece of at most `columns` characters of the word [from, to) ends: after the last
// folder separator in it, else after `columns` characters (never inside a character).
const char *word_piece_end(const char *from, const char *to, size_t columns) {
  const char *full = from;
  size_t n = 0;
  while (full < to) {
    const char *next = full + 1;
    while (next < to && (static_cast<unsigned char>(*next) & 0xC0) == 0x80) ++next;
    if (n + 1 > columns) break;
    ++n;
    full = next;
  }
  // Looks for a separator only in the later part of the piece, so that a cut does not leave a very
  // short line. With 10 columns "folder/filename" is cut after "folder/".
  for (const char *p = full; p > from + columns / 2; --p)
    if (p[-1] == '/' || p[-1] == '\\') return p;
  return full;
}

// Runs of spaces shrink to one and leading spaces vanish. Even an empty paragraph adds a line
// break, so blank lines survive.
void wrap_paragraph(const char *from, const char *to, size_t columns, std::string *out) {
  std::string line;
  size_t line_chars = 0;
  auto finish = [&]() {
    out->append(line).push_back('\n');
    line.clear();
    line_chars = 0;
  };
  for (const char *p = from; p < to;) {
    while (p < to && *p == ' ') ++p;
    if (p >= to) break;
    const char *end = p;
    while (end < to && *end != ' ') ++end;
    size_t chars = code_points(p, end);
    // The 1 is the joining space: with 10 columns, a line of 5 characters still takes a word of 4
    // but not one of 5.
    if (line_chars && line_chars + 1 + chars <= columns) {
      line.push_back(' ');
      line.append(p, end);
      line_chars += 1 + chars;
    } else {
      if (line_chars) finish();
      // Only a word longer than a whole line is split; its last piece stays open, so the next word
      // can join it.
      while (chars > columns) {
        const char *cut = word_piece_end(p, end, columns);
        line.assign(p, cut);
        finish();
        p = cut;
        chars = code_points(p, end);
      }
      line.assign(p, end);
      line_chars = chars;
    }
    p = end;
  }
  out->append(line).push_back('\n');
}

}  // namespace

std::string text_box_lines(const char *text, size_t columns) {
  std::string out;
  if (!text) return out;
  // With 0 columns word_piece_end would return its start, and the loop that splits long words
  // would never end.
  if (columns == 0) columns = 1;
  for (const char *p = text;;) {
    const char *end = strchr(p, '\n');
    if (!end) end = p + strlen(p);
    wrap_paragraph(p, end, columns, &out);
    if (!*end) break;
    p = end + 1;
  }
  out.pop_back();  // the last line's break is the text's end
  return out;
}

std::string text_box_text_for(const char *text, bool box_breaks_lines) {
  if (!text) return std::string();
  return box_breaks_lines ? std::string(text) : text_box_lines(text);
}

std::string text_box_text(const char *text) { return text_box_text_for(text, plat_message_box_breaks_lines()); }

// Changes only A to Z whatever the locale, so the bytes of other UTF-8 characters and the length
// stay the same.
std::string text_ascii_lower(std::string_view text) {
  std::string out(text);
  for (char &c : out)
    if (c >= 'A' && c <= 'Z') c = char(c + ('a' - 'A'));
  return out;
}
