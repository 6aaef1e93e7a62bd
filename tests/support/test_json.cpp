/*
 * Parses a JSON text by recursive descent into a tree of JsonValue and offers lookups on it. One
 * cursor moves forward through the text; the first character of a value picks the branch, and
 * objects and arrays recurse for their contents. A failing step records its message and returns
 * false, which the callers pass straight up. Numbers stay as written and are converted when asked
 * for.
 */
#include "support/test_json.h"

#include <cstdlib>
#include <cstring>

namespace {

struct Parser {
  const std::string &s;
  size_t at = 0;
  std::string error;

  bool fail(const char *what) {
    // The first message wins, so the offset is where parsing stopped.
    if (error.empty()) error = std::string(what) + " at offset " + std::to_string(at);
    return false;
  }
  void space() {
    while (at < s.size() && (s[at] == ' ' || s[at] == '\n' || s[at] == '\r' || s[at] == '\t')) ++at;
  }
  bool literal(const char *word) {
    size_t n = strlen(word);
    // compare cuts the range at the end of the text, so a tail such as "tru" mismatches instead of
    // reading past it. Letters after the word are left for the caller, which refuses them as it
    // looks for a separator or the end.
    if (s.compare(at, n, word) != 0) return fail("bad literal");
    at += n;
    return true;
  }
  // Decodes a quoted string into `out` and leaves the cursor after the closing quote.
  bool string(std::string *out) {
    if (at >= s.size() || s[at] != '"') return fail("expected string");
    ++at;
    out->clear();
    while (at < s.size()) {
      unsigned char c = u8(s[at++]);
      if (c == '"') return true;
      if (c < 32) return fail("control character in string");
      if (c >= 0x80) {
        // Well-formed UTF-8 only, as a strict reader wants it.
        int n = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
        // The cursor is already past the lead byte, so n - 1 bytes must remain. n is 0 for stray
        // continuation bytes and for leads that no valid sequence uses.
        if (n == 0 || at + size_t(n - 1) > s.size()) return fail("invalid UTF-8 in string");
        unsigned char c1 = u8(s[at]);
        for (int i = 0; i < n - 1; ++i)
          if ((u8(s[at + size_t(i)]) & 0xC0) != 0x80) return fail("invalid UTF-8 in string");
        // The second byte decides the rest: after E0 or F0 a low one means an overlong form, after
        // ED a high one means a surrogate, and after F4 a high one lies beyond U+10FFFF.
        if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 >= 0xA0) || (c == 0xF0 && c1 < 0x90) ||
            (c == 0xF4 && c1 >= 0x90))
          return fail("invalid UTF-8 in string");
        out->push_back(char(c));
        for (int i = 0; i < n - 1; ++i) out->push_back(s[at++]);
        continue;
      }
      if (c != '\\') {
        out->push_back(char(c));
        continue;
      }
      // A backslash as the last character leaves the loop and ends as an unterminated string.
      if (at >= s.size()) break;
      char e = s[at++];
      switch (e) {
        case '"': case '\\': case '/': out->push_back(e); break;
        case 'b': out->push_back('\b'); break;
        case 'f': out->push_back('\f'); break;
        case 'n': out->push_back('\n'); break;
        case 'r': out->push_back('\r'); break;
        case 't': out->push_back('\t'); break;
        case 'u': {
          if (at + 4 > s.size()) return fail("short \\u escape");
          unsigned v = 0;
          for (int i = 0; i < 4; ++i) {
            char h = s[at++];
            v <<= 4;
            if (h >= '0' && h <= '9') v |= unsigned(h - '0');
            else if (h >= 'a' && h <= 'f') v |= unsigned(h - 'a' + 10);
            else if (h >= 'A' && h <= 'F') v |= unsigned(h - 'A' + 10);
            else return fail("bad \\u escape");
          }
          if (v < 0x80) {
            out->push_back(char(v));
          } else if (v < 0x800) {
            out->push_back(char(0xC0 | (v >> 6)));
            out->push_back(char(0x80 | (v & 0x3F)));
          } else {
            out->push_back(char(0xE0 | (v >> 12)));
            out->push_back(char(0x80 | ((v >> 6) & 0x3F)));
            out->push_back(char(0x80 | (v & 0x3F)));
          }
          break;
        }
        default: return fail("bad escape");
      }
    }
    return fail("unterminated string");
  }
  bool number(JsonValue *v) {
    size_t start = at;
    if (at < s.size() && s[at] == '-') ++at;
    if (at >= s.size() || !(s[at] >= '0' && s[at] <= '9')) return fail("bad number");
    // A leading zero stands alone: "01" stops after the 0, and the caller then fails on the 1.
    if (s[at] == '0') ++at;
    else while (at < s.size() && s[at] >= '0' && s[at] <= '9') ++at;
    if (at < s.size() && s[at] == '.') {
      ++at;
      if (at >= s.size() || !(s[at] >= '0' && s[at] <= '9')) return fail("bad fraction");
      while (at < s.size() && s[at] >= '0' && s[at] <= '9') ++at;
    }
    if (at < s.size() && (s[at] == 'e' || s[at] == 'E')) {
      ++at;
      if (at < s.size() && (s[at] == '+' || s[at] == '-')) ++at;
      if (at >= s.size() || !(s[at] >= '0' && s[at] <= '9')) return fail("bad exponent");
      while (at < s.size() && s[at] >= '0' && s[at] <= '9') ++at;
    }
    v->kind = JsonValue::Number;
    // Keeping the digits rather than a double lets 64-bit integers survive without rounding.
    v->text = s.substr(start, at - start);
    return true;
  }
  bool value(JsonValue *v, int depth) {
    // The outermost value has depth 0 and nesting adds one, so depth 64 still parses and 65 fails.
    // This bounds the recursion on hostile or runaway nesting.
    if (depth > 64) return fail("too deep");
    space();
    if (at >= s.size()) return fail("unexpected end");
    char c = s[at];
    if (c == '{') {
      ++at;
      v->kind = JsonValue::Object;
      space();
      // The empty object is settled before the loop, because inside it a key must follow. That is
      // also why a comma before the closing brace is an error.
      if (at < s.size() && s[at] == '}') {
        ++at;
        return true;
      }
      for (;;) {
        space();
        std::string key;
        if (!string(&key)) return false;
        space();
        if (at >= s.size() || s[at] != ':') return fail("expected ':'");
        ++at;
        JsonValue member;
        if (!value(&member, depth + 1)) return false;
        // Runs after the member's value is parsed, so the reported offset lies behind that value.
        // Refusing duplicates means find has one possible answer.
        for (auto &m : v->members)
          if (m.first == key) return fail("duplicate key");
        v->members.emplace_back(key, std::move(member));
        space();
        if (at < s.size() && s[at] == ',') {
          ++at;
          continue;
        }
        if (at < s.size() && s[at] == '}') {
          ++at;
          return true;
        }
        return fail("expected ',' or '}'");
      }
    }
    if (c == '[') {
      ++at;
      v->kind = JsonValue::Array;
      space();
      // As with objects, "[]" is handled here, and "[1,]" fails because the loop wants a value
      // after the comma.
      if (at < s.size() && s[at] == ']') {
        ++at;
        return true;
      }
      for (;;) {
        JsonValue item;
        if (!value(&item, depth + 1)) return false;
        v->items.push_back(std::move(item));
        space();
        if (at < s.size() && s[at] == ',') {
          ++at;
          continue;
        }
        if (at < s.size() && s[at] == ']') {
          ++at;
          return true;
        }
        return fail("expected ',' or ']'");
      }
    }
    if (c == '"') {
      v->kind = JsonValue::String;
      return string(&v->text);
    }
    if (c == 't') {
      v->kind = JsonValue::Bool;
      v->boolean = true;
      return literal("true");
    }
    if (c == 'f') {
      v->kind = JsonValue::Bool;
      return literal("false");
    }
    if (c == 'n') {
      v->kind = JsonValue::Null;
      return literal("null");
    }
    // Other characters end here too, so a stray one is reported as a bad number.
    return number(v);
  }
};

}  // namespace

const JsonValue *JsonValue::find(const std::string &key) const {
  for (const auto &m : members)
    if (m.first == key) return &m.second;
  return nullptr;
}

const JsonValue &JsonValue::operator[](const std::string &key) const {
  // Being static, the null value outlives the call, and a chain such as doc["a"]["b"] works even
  // when "a" is absent.
  static const JsonValue kNull;
  const JsonValue *v = find(key);
  return v ? *v : kNull;
}

// Conversion stops at the first character that is not part of an integer: "12.5" gives 12, and a
// value with no text gives 0.
u64 JsonValue::as_u64() const { return strtoull(text.c_str(), nullptr, 10); }
i64 JsonValue::as_i64() const { return strtoll(text.c_str(), nullptr, 10); }

// Names come in document order, which lets a test check the order of members.
std::vector<std::string> JsonValue::keys() const {
  std::vector<std::string> out;
  for (const auto &m : members) out.push_back(m.first);
  return out;
}

bool json_parse(const std::string &text, JsonValue *out, std::string *error) {
  Parser p{text};
  // Parsing fills a local value, so `out` keeps its old content on failure.
  JsonValue v;
  bool ok = p.value(&v, 0);
  if (ok) {
    p.space();
    // value stops after one document; anything but white space behind it is an error.
    if (p.at != text.size()) ok = p.fail("trailing text");
  }
  if (!ok) {
    if (error) *error = p.error;
    return false;
  }
  *out = std::move(v);
  return true;
}
