#include "mods/toml.h"

#include <algorithm>
#include <cstdio>

#include "platform/platform.h"
#include "services/text.h"

// ---- values ----

std::string_view toml_trim_view(std::string_view text) {
  const char *ws = " \t\n\v\f\r";
  const size_t a = text.find_first_not_of(ws);
  if (a == std::string_view::npos) return std::string_view();
  return text.substr(a, text.find_last_not_of(ws) - a + 1);
}

std::string toml_trim(const std::string &text) { return std::string(toml_trim_view(text)); }

namespace {

constexpr size_t npos = std::string_view::npos;

void append_utf8(uint32_t cp, std::string &out) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xF0 | (cp >> 18));
    out += char(0x80 | ((cp >> 12) & 0x3F));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

// The code point of `digits` hexadecimal digits at `at`, as UTF-8; false for a text that is no
// hexadecimal number of that length or no scalar value.
bool unicode_escape(std::string_view t, size_t at, size_t digits, std::string &out) {
  if (at + digits > t.size()) return false;
  uint32_t cp = 0;
  for (size_t i = at; i < at + digits; i++) {
    const char c = t[i];
    const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (d < 0) return false;
    cp = cp * 16 + uint32_t(d);
  }
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
  append_utf8(cp, out);
  return true;
}

// A multi-line string's text starts after the line end that follows its opening quotes.
std::string_view after_first_line_end(std::string_view body) {
  if (body.substr(0, 2) == "\r\n") return body.substr(2);
  if (!body.empty() && body[0] == '\n') return body.substr(1);
  return body;
}

// The escapes of a basic string's text (between its quotes); false at one TOML does not know.
// In a multi-line one, a backslash last on its line joins the next text line to it.
bool unescape(std::string_view body, bool multiline, std::string &out) {
  out.clear();
  for (size_t i = 0; i < body.size(); i++) {
    const char c = body[i];
    if (c != '\\') {
      out += c;
      continue;
    }
    if (++i >= body.size()) return false;
    const char e = body[i];
    switch (e) {
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u':
      case 'U': {
        const size_t digits = e == 'u' ? 4 : 8;
        if (!unicode_escape(body, i + 1, digits, out)) return false;
        i += digits;
        break;
      }
      default: {
        if (!multiline) return false;
        size_t j = i;
        while (j < body.size() && (body[j] == ' ' || body[j] == '\t')) j++;
        if (j >= body.size() || (body[j] != '\n' && body[j] != '\r')) return false;
        while (j < body.size() && (body[j] == ' ' || body[j] == '\t' || body[j] == '\n' || body[j] == '\r')) j++;
        i = j - 1;
        break;
      }
    }
  }
  return true;
}

bool starts_with(std::string_view t, std::string_view prefix) { return t.substr(0, prefix.size()) == prefix; }

}  // namespace

bool toml_parse_string(const std::string &raw, std::string &out, bool *as_written) {
  const std::string_view t = toml_trim_view(raw);
  std::string_view body;
  bool multiline = false;
  if (t.size() >= 6 && starts_with(t, "\"\"\"") && t.substr(t.size() - 3) == "\"\"\"") {
    multiline = true;
    body = after_first_line_end(t.substr(3, t.size() - 6));
  } else if (t.size() >= 2 && t.front() == '"' && t.back() == '"') {
    body = t.substr(1, t.size() - 2);
  } else {
    return false;
  }
  std::string value;
  const bool escapes_ok = unescape(body, multiline, value);
  if (as_written) *as_written = !escapes_ok;
  if (!escapes_ok) {
    if (!as_written) return false;
    // One rule for the whole text: a path that holds "\U" keeps its "\n" as written too.
    value = std::string(body);
  }
  out = value;
  return true;
}

bool toml_parse_text(const std::string &raw, std::string &out, bool *as_written) {
  if (toml_parse_string(raw, out, as_written)) return true;
  const std::string_view t = toml_trim_view(raw);
  if (t.size() >= 6 && starts_with(t, "'''") && t.substr(t.size() - 3) == "'''") {
    out = std::string(after_first_line_end(t.substr(3, t.size() - 6)));
    if (as_written) *as_written = false;
    return true;
  }
  if (t.size() < 2 || t.front() != '\'' || t.back() != '\'') return false;
  const std::string_view body = t.substr(1, t.size() - 2);
  if (body.find_first_of("'\r\n") != npos) return false;
  out = std::string(body);
  if (as_written) *as_written = false;
  return true;
}

bool toml_parse_bool(const std::string &raw, bool &out) {
  const std::string_view t = toml_trim_view(raw);
  if (t == "true") {
    out = true;
    return true;
  }
  if (t == "false") {
    out = false;
    return true;
  }
  return false;
}

bool toml_parse_int(const std::string &raw, int64_t &out) {
  const std::string_view t = toml_trim_view(raw);
  size_t i = 0;
  bool negative = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
  if (i >= t.size()) return false;
  // Accumulate as a negative number so INT64_MIN fits.
  int64_t v = 0;
  for (; i < t.size(); i++) {
    if (t[i] < '0' || t[i] > '9') return false;
    int d = t[i] - '0';
    if (v < (INT64_MIN + d) / 10) return false;
    v = v * 10 - d;
  }
  if (!negative) {
    if (v == INT64_MIN) return false;
    v = -v;
  }
  out = v;
  return true;
}

bool toml_parse_u32(const std::string &raw, uint32_t &out) {
  std::string t = toml_trim(raw);
  if (!t.empty() && t[0] == '\'') return false;
  if (!t.empty() && t[0] == '"') {
    std::string inner;
    if (!toml_parse_string(t, inner)) return false;
    t = toml_trim(inner);
  }
  size_t i = 0;
  if (i < t.size() && t[i] == '+') i++;
  if (i >= t.size()) return false;
  int base = 10;
  if (t.size() - i >= 2 && t[i] == '0' && (t[i + 1] == 'x' || t[i + 1] == 'X')) {
    base = 16;
    i += 2;
    if (i >= t.size()) return false;
  } else if (t[i] == '0' && t.size() - i > 1) {
    base = 8;
    i += 1;
  }
  uint64_t v = 0;
  for (; i < t.size(); i++) {
    char c = t[i];
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return false;
    if (d >= base) return false;
    v = v * uint64_t(base) + uint64_t(d);
    if (v > 0xFFFFFFFFull) return false;
  }
  out = uint32_t(v);
  return true;
}

std::string_view toml_strip_comment(std::string_view line) {
  // A double-quoted text whose backslashes are not escapes (a Windows path ending in "\\") never
  // closes when they are taken as escapes; then its quotes are matched as written.
  for (const bool escapes : {true, false}) {
    char quote = 0;  // the quote of the string the scan is in, 0 outside
    size_t i = 0;
    for (; i < line.size(); i++) {
      const char c = line[i];
      if (escapes && quote == '"' && c == '\\') {
        i++;
      } else if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '#') {
        break;
      }
    }
    if (quote != '"' || !escapes) return line.substr(0, std::min(i, line.size()));
  }
  return line;
}

std::string toml_quote_string(const std::string &text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        // TOML takes no other control character raw in a string.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
          char hex[8];
          snprintf(hex, sizeof hex, "\\u%04X", unsigned(static_cast<unsigned char>(c)));
          out += hex;
        } else {
          out += c;
        }
        break;
    }
  }
  out += '"';
  return out;
}

namespace {

bool bare_key_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

}  // namespace

std::string toml_key(const std::string &key) {
  if (!key.empty() && std::all_of(key.begin(), key.end(), bare_key_char)) return key;
  return toml_quote_string(key);
}

std::string toml_name(const std::vector<std::string> &parts) {
  std::string out;
  for (const std::string &part : parts) {
    if (!out.empty()) out += '.';
    out += toml_key(part);
  }
  return out;
}

std::string toml_shown(std::string_view text, size_t most) {
  // Blanks and line ends at either end go; a form feed or a vertical tab is shown, as any other
  // control character.
  const char *blank = " \t\r\n";
  const size_t from = text.find_first_not_of(blank);
  const std::string t(from == npos ? std::string_view() : text.substr(from, text.find_last_not_of(blank) - from + 1));
  std::string out;
  size_t i = 0;
  while (i < t.size() && i < most) {
    const unsigned char c = static_cast<unsigned char>(t[i]);
    const int n = c == 0 ? 1 : text_utf8_length(t.c_str() + i);
    char hex[8];
    if (n == 0) {
      snprintf(hex, sizeof hex, "\\x%02X", unsigned(c));
      out += hex;
      i++;
      continue;
    }
    if (i + size_t(n) > most) break;
    if (n > 1) {
      out.append(t, i, size_t(n));
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20 || c == 0x7F) {
      snprintf(hex, sizeof hex, "\\u%04X", unsigned(c));
      out += hex;
    } else {
      out += char(c);
    }
    i += size_t(n);
  }
  if (i < t.size()) out += "...";
  return out;
}

// ---- the file's text ----

const char *toml_encoding_name(TomlEncoding encoding) {
  switch (encoding) {
    case kTomlUtf8: return "UTF-8";
    case kTomlUtf8Bom: return "UTF-8 with a byte order mark";
    case kTomlUtf16Le: return "UTF-16 (little-endian)";
    case kTomlUtf16Be: return "UTF-16 (big-endian)";
  }
  return "UTF-8";
}

namespace {

// UTF-16 after its byte order mark, as UTF-8; false for an odd length or a lone surrogate, which
// could not be written back as they were.
bool utf16_to_utf8(std::string_view bytes, bool little, std::string &out) {
  if (bytes.size() % 2) return false;
  out.clear();
  out.reserve(bytes.size());
  auto unit = [&](size_t at) {
    const unsigned a = static_cast<unsigned char>(bytes[at]), b = static_cast<unsigned char>(bytes[at + 1]);
    return little ? a | (b << 8) : (a << 8) | b;
  };
  for (size_t i = 0; i < bytes.size(); i += 2) {
    uint32_t cp = unit(i);
    if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (i + 2 >= bytes.size()) return false;
      const uint32_t low = unit(i + 2);
      if (low < 0xDC00 || low > 0xDFFF) return false;
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
      i += 2;
    }
    append_utf8(cp, out);
  }
  return true;
}

}  // namespace

bool mod_read_text(const std::string &path, uint64_t limit, std::string &text, PlatReadError *why,
                   TomlEncoding *encoding, bool *broken) {
  if (encoding) *encoding = kTomlUtf8;
  if (broken) *broken = false;
  if (!plat_read_file_to(path.c_str(), limit, &text, why)) return false;
  if (starts_with(text, "\xEF\xBB\xBF")) {
    text.erase(0, 3);
    if (encoding) *encoding = kTomlUtf8Bom;
    return true;
  }
  const bool le = starts_with(text, "\xFF\xFE"), be = starts_with(text, "\xFE\xFF");
  if (!le && !be) return true;
  std::string utf8;
  if (!utf16_to_utf8(std::string_view(text).substr(2), le, utf8)) {
    text.clear();
    if (why) *why = kPlatReadFailed;
    if (broken) *broken = true;
    return false;
  }
  text = std::move(utf8);
  if (encoding) *encoding = le ? kTomlUtf16Le : kTomlUtf16Be;
  return true;
}

bool toml_encode_text(std::string_view text, TomlEncoding encoding, std::string &bytes) {
  switch (encoding) {
    case kTomlUtf8: bytes = std::string(text); return true;
    case kTomlUtf8Bom: bytes = "\xEF\xBB\xBF" + std::string(text); return true;
    case kTomlUtf16Le:
    case kTomlUtf16Be: break;
  }
  const bool little = encoding == kTomlUtf16Le;
  const std::string t(text);  // NUL-ended, for the character reader
  bytes = little ? "\xFF\xFE" : "\xFE\xFF";
  auto put = [&](uint32_t unit) {
    const char hi = char(unit >> 8), lo = char(unit & 0xFF);
    bytes += little ? lo : hi;
    bytes += little ? hi : lo;
  };
  for (size_t i = 0; i < t.size();) {
    const unsigned char c = static_cast<unsigned char>(t[i]);
    const int n = c == 0 ? 1 : text_utf8_length(t.c_str() + i);
    if (n == 0) return false;
    uint32_t cp = n == 1 ? c : n == 2 ? c & 0x1F : n == 3 ? c & 0x0F : c & 0x07;
    for (int k = 1; k < n; k++) cp = (cp << 6) | (static_cast<unsigned char>(t[i + size_t(k)]) & 0x3F);
    if (cp >= 0x10000) {
      put(0xD800 + ((cp - 0x10000) >> 10));
      put(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      put(cp);
    }
    i += size_t(n);
  }
  return true;
}

size_t toml_line_break(std::string_view text, size_t from) {
  // A plain walk: find_first_of tries each of its bytes at every byte of the text.
  const char *const begin = text.data(), *const end = begin + text.size();
  for (const char *c = begin + std::min(from, text.size()); c != end; ++c)
    if (*c == '\n' || *c == '\r') return size_t(c - begin);
  return npos;
}

size_t toml_first_long_line(std::string_view text, size_t limit) {
  size_t found = 0;
  mod_text_lines(text, [&](std::string_view line, size_t number) {
    if (line.size() <= limit) return true;
    found = number;
    return false;
  });
  return found;
}

// ---- the scanner ----

namespace {

// A byte TOML takes in no line, not in a string nor in a comment: a control character other than
// the tab (a line's end is no part of it).
bool bad_byte(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  return (u < 0x20 && c != '\t' && c != '\n' && c != '\r') || u == 0x7F;
}

constexpr std::string_view kBom = "\xEF\xBB\xBF";

struct Scanner {
  std::string_view t;
  TomlVisit visit;
  void *ctx;
  size_t p = 0;
  size_t line = 1, line_at = 0;  // the line p is on, and where it starts
  bool stopped = false;
  std::vector<std::string> spare;
  // The value being read: the furthest its scan looked when it failed, and whether it failed for
  // its depth. The next entry starts after the line that holds that place, so that what failed
  // is not scanned again from each line it took.
  size_t reach = 0;
  bool deep = false;
  // An inline table's keys, in the order of the text: each with the length of its table's name and
  // its own parts (in `parts`), so that no key copies the names of the tables around it.
  struct Inner {
    size_t prefix, first, count;  // its name: the table's first `prefix` parts, then its own
    size_t key_at, at, end;
    bool table;
    int depth;
    size_t close;
  };
  std::vector<Inner> inner;
  std::vector<std::string> parts;
  std::vector<std::string> key_parts;

  bool eol(size_t i) const { return i >= t.size() || t[i] == '\n' || t[i] == '\r'; }
  size_t line_end(size_t i) const {
    const size_t e = toml_line_break(t, i);
    return e == npos ? t.size() : e;
  }
  size_t eol_size(size_t i) const {
    if (i >= t.size()) return 0;
    if (t[i] == '\r') return i + 1 < t.size() && t[i + 1] == '\n' ? 2 : 1;
    return t[i] == '\n' ? 1 : 0;
  }
  size_t blanks(size_t i) const {
    while (i < t.size() && (t[i] == ' ' || t[i] == '\t')) i++;
    return i;
  }
  // Moves p to `to`, counting the line ends passed.
  void move_to(size_t to) {
    for (size_t i = p; i < to; i++) {
      if (t[i] == '\n' || (t[i] == '\r' && (i + 1 >= t.size() || t[i + 1] != '\n'))) {
        line++;
        line_at = i + 1;
      }
    }
    p = to;
  }
  void failed_at(size_t i) { reach = std::max(reach, std::min(i, t.size())); }

  // Just past the string that opens at q, or npos; `swallowed` when it is a multi-line one that
  // runs to the end of the text.
  size_t string_end(size_t q, bool &swallowed) {
    swallowed = false;
    const char quote = t[q];
    const std::string_view three = quote == '"' ? "\"\"\"" : "'''";
    if (t.substr(q, 3) == three) {
      for (size_t i = q + 3; i < t.size(); i++) {
        if (quote == '"' && t[i] == '\\') {
          i++;
          continue;
        }
        if (t.substr(i, 3) != three) continue;
        // Up to two quotes more belong to the text: the last three close it.
        size_t run = 3;
        while (run < 5 && i + run < t.size() && t[i + run] == quote) run++;
        return i + run;
      }
      swallowed = true;
      failed_at(t.size());
      return npos;
    }
    if (quote == '"') {
      for (size_t i = q + 1; !eol(i); i++) {
        if (t[i] == '\\') {
          if (eol(i + 1)) break;
          i++;
        } else if (t[i] == '"') {
          return i + 1;
        }
      }
      // A Windows path ending in "\" never closes when its backslashes are escapes; its quotes
      // are then matched as written.
    }
    size_t i = q + 1;
    for (; !eol(i); i++)
      if (t[i] == quote) return i + 1;
    failed_at(i);
    return npos;
  }

  // Just past the array that opens at q (its elements are not read), or npos. `base`: how deep
  // the value it stands in nests already.
  size_t array_end(size_t q, int base, bool &swallowed) {
    swallowed = false;
    int depth = 0;
    for (size_t i = q; i < t.size(); i++) {
      const char c = t[i];
      if (c == '"' || c == '\'') {
        const size_t e = string_end(i, swallowed);
        if (e == npos) return npos;
        i = e - 1;
      } else if (c == '#') {
        i = line_end(i) - 1;
      } else if (c == '[' || c == '{') {
        if (base + ++depth > kTomlMaxNesting) {
          deep = true;
          failed_at(i);
          return npos;
        }
      } else if ((c == ']' || c == '}') && --depth == 0) {
        return i + 1;
      }
    }
    swallowed = true;
    failed_at(t.size());
    return npos;
  }

  // A value that is neither a string, an array nor an inline table (true, 12, a date): up to a
  // blank or a comment, and inside an inline table up to what ends an element.
  size_t bare_end(size_t q, bool top) const {
    size_t i = q;
    while (!eol(i) && t[i] != ' ' && t[i] != '\t' && t[i] != '#' && (top || (t[i] != ',' && t[i] != '}' && t[i] != ']')))
      i++;
    return i;
  }

  // A key (bare, quoted, dotted) at i into `out`; just past it, or npos.
  size_t key_at(size_t i, std::vector<std::string> &out) {
    out.clear();
    for (;;) {
      i = blanks(i);
      if (i >= t.size()) return npos;
      if (t[i] == '"' || t[i] == '\'') {
        if (t.substr(i, 3) == "\"\"\"" || t.substr(i, 3) == "'''") return npos;
        bool swallowed;
        const size_t e = string_end(i, swallowed);
        if (e == npos) return npos;
        std::string part;
        if (t[i] == '"') {
          if (!unescape(t.substr(i + 1, e - i - 2), false, part)) return npos;
        } else {
          part = std::string(t.substr(i + 1, e - i - 2));
        }
        out.push_back(std::move(part));
        i = e;
      } else {
        size_t e = i;
        while (e < t.size() && bare_key_char(t[e])) e++;
        if (e == i) return npos;
        out.emplace_back(t.substr(i, e - i));
        i = e;
      }
      const size_t j = blanks(i);
      if (j < t.size() && t[j] == '.') {
        i = j + 1;
        continue;
      }
      return i;
    }
  }

  // An inline table at q (on one line, though a value in it may take more) whose name has `prefix`
  // parts, nesting `depth` deep: its keys appended to `inner`; just past its "}" (at `close`), or
  // npos. The depth is bounded, so the recursion is too.
  size_t inline_table(size_t q, size_t prefix, int depth, size_t &close, bool &swallowed) {
    swallowed = false;
    if (depth > kTomlMaxNesting) {
      deep = true;
      failed_at(q);
      return npos;
    }
    size_t i = blanks(q + 1);
    if (i < t.size() && t[i] == '}') {
      close = i;
      return i + 1;
    }
    for (;;) {
      const size_t key_start = i;
      i = key_at(i, key_parts);
      if (i == npos) {
        failed_at(key_start);
        return npos;
      }
      i = blanks(i);
      if (i >= t.size() || t[i] != '=') {
        failed_at(i);
        return npos;
      }
      i = blanks(i + 1);
      if (eol(i)) {
        failed_at(i);
        return npos;
      }
      const size_t self = inner.size(), count = key_parts.size();
      inner.push_back(Inner{prefix, parts.size(), count, key_start, i, 0, false, depth, 0});
      for (std::string &part : key_parts) parts.push_back(std::move(part));
      size_t e;
      if (t[i] == '{') {
        size_t inner_close = 0;
        e = inline_table(i, prefix + count, depth + 1, inner_close, swallowed);
        inner[self].table = true;
        inner[self].close = inner_close;
      } else {
        const char c = t[i];
        e = c == '"' || c == '\'' ? string_end(i, swallowed) : c == '[' ? array_end(i, depth, swallowed) : bare_end(i, false);
        if (e == i) {
          failed_at(i);
          return npos;
        }
      }
      if (e == npos) return npos;
      inner[self].end = e;
      i = blanks(e);
      if (i < t.size() && t[i] == ',') {
        i = blanks(i + 1);
        if (i < t.size() && t[i] == '}') break;  // a comma after the last key, as TOML 1.1 takes
        continue;
      }
      if (i < t.size() && t[i] == '}') break;
      failed_at(i);
      return npos;
    }
    close = i;
    return i + 1;
  }

  TomlEntry begin(size_t start) const {
    TomlEntry e;
    e.line = line;
    e.line_at = line_at;
    e.key_at = start;
    // Trimmed of blanks only: a control character at its end is shown where the line is named.
    const std::string_view whole = t.substr(line_at, line_end(start) - line_at);
    const size_t a = whole.find_first_not_of(" \t");
    e.text = a == npos ? std::string_view() : whole.substr(a, whole.find_last_not_of(" \t") - a + 1);
    return e;
  }
  // The entry stands from its first line's start to p, the end of its last line: a byte there
  // that TOML takes in no line makes it a form not read. False when it is no key (any more).
  bool finish(TomlEntry &e) {
    e.last_line = line;
    e.end = p + eol_size(p);
    e.open_end = p >= t.size();
    for (size_t i = e.line_at; i < p; i++) {
      if (!bad_byte(t[i])) continue;
      e.bad_byte = i;
      if (e.kind == kTomlArrayHeader || e.kind == kTomlTableHeader) e.header = true;
      e.kind = kTomlInvalid;
      e.whole = e.table = false;
      break;
    }
    if (!stopped && !visit(ctx, e)) stopped = true;
    return e.kind == kTomlKey;
  }

  void header(TomlEntry &e) {
    const size_t start = p;
    const bool array = start + 1 < t.size() && t[start + 1] == '[';
    size_t i = key_at(start + (array ? 2 : 1), e.path);
    bool ok = i != npos;
    if (ok) {
      i = blanks(i);
      ok = i < t.size() && t[i] == ']' && (!array || (i + 1 < t.size() && t[i + 1] == ']'));
    }
    if (ok) {
      i = blanks(i + (array ? 2 : 1));
      ok = eol(i) || t[i] == '#';
    }
    if (ok) {
      e.kind = array ? kTomlArrayHeader : kTomlTableHeader;
    } else {
      e.path.clear();
      e.kind = kTomlInvalid;
      e.header = true;
    }
    p = line_end(start);
    finish(e);
  }

  void key_line(TomlEntry &e) {
    const size_t start = p;
    const size_t first_end = line_end(start);
    size_t i = key_at(start, e.path);
    if (i != npos) {
      i = blanks(i);
      if (i >= t.size() || t[i] != '=') i = npos;
    }
    if (i == npos) {
      e.path.clear();
      e.kind = kTomlInvalid;
      p = first_end;
      finish(e);
      return;
    }
    e.kind = kTomlKey;
    const size_t eq = i;
    i = blanks(i + 1);
    if (eol(i) || t[i] == '#') {
      e.value_at = eq + 1;
      p = first_end;
      finish(e);
      return;
    }
    e.value_at = i;
    bool swallowed = false;
    inner.clear();
    parts.clear();
    reach = i;
    deep = false;
    size_t end, close = 0;
    const bool table = t[i] == '{';
    if (table) {
      end = inline_table(i, e.path.size(), 1, close, swallowed);
    } else {
      const char c = t[i];
      end = c == '"' || c == '\'' ? string_end(i, swallowed) : c == '[' ? array_end(i, 0, swallowed) : bare_end(i, true);
    }
    if (end == npos && (swallowed || deep || reach > first_end)) {
      // Failed once, for all the lines it took: the scan goes on after them.
      e.kind = kTomlInvalid;
      e.path.clear();
      e.too_deep = deep;
      e.swallows_rest = swallowed;
      e.swallows = swallowed || reach > first_end;
      move_to(swallowed ? t.size() : reach);
      p = line_end(p);
      finish(e);
      return;
    }
    const size_t after = end == npos ? npos : blanks(end);
    if (end != npos && (eol(after) || t[after] == '#')) {
      e.whole = true;
      e.value = t.substr(i, end - i);
      move_to(end);
      p = line_end(p);
    } else {
      // What follows the value is no part of TOML: the whole rest up to the comment is the value
      // the caller names, and an edit replaces exactly that.
      const size_t from = end == npos ? i : end;
      if (end != npos) move_to(end);
      const size_t le = line_end(p);
      const size_t cut = from + toml_strip_comment(t.substr(from, le - from)).size();
      e.value = toml_trim_view(t.substr(i, cut - i));
      if (!e.value.empty()) e.value_at = size_t(e.value.data() - t.data());
      inner.clear();
      p = le;
    }
    if (!(table && e.whole)) {
      finish(e);
      return;
    }
    e.table = true;
    e.table_close = close;
    if (!finish(e)) return;
    // Its keys, each named by the table's parts and its own: the name of the key before it holds
    // the table's, so each one costs only its own parts.
    TomlEntry leaf;
    leaf.kind = kTomlKey;
    leaf.text = e.text;
    leaf.whole = true;
    leaf.line = e.line;
    leaf.line_at = e.line_at;
    leaf.last_line = e.last_line;
    leaf.end = e.end;
    leaf.open_end = e.open_end;
    leaf.path = e.path;
    for (const Inner &in : inner) {
      if (stopped) break;
      leaf.path.resize(in.prefix);
      for (size_t k = 0; k < in.count; k++) leaf.path.push_back(parts[in.first + k]);
      leaf.key_at = in.key_at;
      leaf.value = t.substr(in.at, in.end - in.at);
      leaf.value_at = in.at;
      leaf.table = in.table;
      leaf.table_close = in.close;
      leaf.inline_depth = in.depth;
      if (!visit(ctx, leaf)) stopped = true;
    }
  }

  void run() {
    while (p < t.size() && !stopped) {
      p = blanks(p);
      if (p >= t.size()) break;
      const char c = t[p];
      if (c == '\n' || c == '\r') {
        p += eol_size(p);
        line++;
        line_at = p;
      } else if (c == '#') {
        // A comment chooses nothing; only a byte TOML does not allow in it is named.
        const size_t from = p;
        p = line_end(p);
        if (std::none_of(t.begin() + ptrdiff_t(line_at), t.begin() + ptrdiff_t(p), bad_byte)) continue;
        TomlEntry e = begin(from);
        e.comment = true;
        finish(e);
      } else if (t.substr(p, kBom.size()) == kBom) {
        // A byte order mark pasted within the file: what follows it on the line is not read as
        // TOML, a header neither (the keys under it would go to the block above).
        TomlEntry e = begin(p);
        e.bom = true;
        const size_t after = blanks(p + kBom.size());
        e.header = after < t.size() && t[after] == '[';
        p = line_end(p);
        finish(e);
      } else {
        // One name's parts serve every line in turn, so that a line costs no allocation.
        TomlEntry e = begin(p);
        e.path = std::move(spare);
        c == '[' ? header(e) : key_line(e);
        spare = std::move(e.path);
      }
    }
  }
};

const char *byte_name(unsigned char c) {
  switch (c) {
    case 0x00: return "a NUL byte";
    case 0x08: return "a backspace";
    case 0x0B: return "a vertical tab";
    case 0x0C: return "a form feed";
    case 0x1B: return "an escape character";
    case 0x7F: return "a delete character";
    default: return "a control character";
  }
}

}  // namespace

bool toml_scan(std::string_view text, TomlVisit visit, void *ctx) {
  Scanner s{text, visit, ctx};
  s.run();
  return !s.stopped;
}

std::string toml_trouble(std::string_view text, const TomlEntry &e) {
  if (e.kind != kTomlInvalid) return std::string();
  if (e.bad_byte != npos && e.bad_byte < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[e.bad_byte]);
    char hex[8];
    snprintf(hex, sizeof hex, "0x%02X", unsigned(c));
    // The line of the byte, when the entry takes more than one.
    size_t line = e.line;
    for (size_t i = e.line_at; i < e.bad_byte; i++)
      if (text[i] == '\n' || (text[i] == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n'))) line++;
    return std::string(line == e.line ? "it" : "its line " + std::to_string(line)) + " holds " + byte_name(c) +
           " (byte " + hex + "), which TOML does not allow in a line";
  }
  if (e.bom)
    return "it starts with a byte order mark (U+FEFF, which editors do not show), which TOML takes only at the start "
           "of the file";
  if (e.too_deep)
    return "it nests inline tables or arrays more than " + std::to_string(kTomlMaxNesting) +
           " deep, deeper than this program reads";
  if (e.swallows_rest) return "what opens there never closes";
  if (e.swallows)
    return "what opens there breaks off at line " + std::to_string(e.last_line) + " without closing, so it takes lines " +
           std::to_string(e.line) + " to " + std::to_string(e.last_line);
  return std::string();
}

bool toml_looks_utf16(std::string_view text) {
  const size_t n = std::min<size_t>(text.size(), 64) & ~size_t(1);
  if (n < 4) return false;
  size_t even = 0, odd = 0;
  for (size_t i = 0; i < n; i++)
    if (text[i] == '\0') (i % 2 ? odd : even)++;
  const size_t half = n / 2;
  // Text in UTF-16 has a NUL beside most of its characters, on one side only.
  return (odd * 4 >= half * 3 && even * 4 < half) || (even * 4 >= half * 3 && odd * 4 < half);
}
