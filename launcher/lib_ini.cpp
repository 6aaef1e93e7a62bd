// In-place editing of INI settings for the launcher page library.
#include "launcher/lib_ini.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace {

// Limit for a setting line about to be written, without its line end. launcher_ini_set_lines cuts
// a longer entry to this; lines already in the file keep their full length.
constexpr size_t kMaxLine = 767;
// The settings and binding files the pages read are a few kilobytes; far larger is no such file.
constexpr uint64_t kLauncherFileMaxBytes = uint64_t(64) << 20;
constexpr size_t kMaxHeader = 95;

// Folds ASCII letters alone and ignores the locale, so the bytes of UTF-8 names pass through
// unchanged.
char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// Can return s.size(), so callers compare the result with the size before they index.
size_t skip_blanks(const std::string &s, size_t i) {
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  return i;
}

bool is_blank(const std::string &s) { return skip_blanks(s, 0) == s.size(); }

// An indented header counts too, and the closing bracket is not required here.
bool starts_section(const std::string &line) {
  size_t i = skip_blanks(line, 0);
  return i < line.size() && line[i] == '[';
}

// Both names must end together: "Pad" against "Pad2" leaves the loop with b[i] at '2', so they
// differ.
bool equal_name(const std::string &a, const char *b, bool exact) {
  size_t i = 0;
  for (; i < a.size() && b[i]; ++i)
    if (exact ? a[i] != b[i] : lower(a[i]) != lower(b[i])) return false;
  return i == a.size() && !b[i];
}

// The key, ignoring case, then optional blanks and "=", from position i.
bool key_assignment_at(const std::string &line, size_t i, const char *key) {
  for (size_t k = 0; key[k]; ++k, ++i)
    if (i >= line.size() || lower(line[i]) != lower(key[k])) return false;
  // A longer key that starts with this one fails here: looking for "Pad" in "Pad2 = x" meets '2'
  // where '=' has to stand.
  i = skip_blanks(line, i);
  return i < line.size() && line[i] == '=';
}

bool is_setting(const std::string &line, const char *key) {
  size_t i = skip_blanks(line, 0);
  return !(i < line.size() && line[i] == '#') && key_assignment_at(line, i, key);
}

// For the key "pad", both "#Pad=1" and "  # pad = 1" match; a second '#' or a leading ';' does
// not.
bool is_commented_setting(const std::string &line, const char *key) {
  size_t i = skip_blanks(line, 0);
  if (i >= line.size() || line[i] != '#') return false;
  return key_assignment_at(line, skip_blanks(line, i + 1), key);
}

bool has_any(const char *s, const char *chars) { return strpbrk(s, chars) != nullptr; }

// Accepts LF and CRLF. "a\r\nb\n" gives "a" and "b" without an empty third line, so writing each
// line back with one LF does not make the file grow.
std::vector<std::string> split_lines(const char *text, size_t length) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t nl = start; nl < length; ++nl) {
    if (text[nl] != '\n') continue;
    // The nl > start test keeps the look back inside the current line; for an empty first line,
    // text[nl - 1] would lie before the buffer.
    size_t end = nl > start && text[nl - 1] == '\r' ? nl - 1 : nl;
    lines.emplace_back(text + start, end - start);
    start = nl + 1;
  }
  if (start < length) lines.emplace_back(text + start, length - start);
  return lines;
}

// The index of the section's header line, or lines.size() when there is none.
size_t find_section(const std::vector<std::string> &lines, const char *section, bool exact) {
  for (size_t i = 0; i < lines.size(); ++i) {
    if (!starts_section(lines[i])) continue;
    size_t open = skip_blanks(lines[i], 0) + 1;
    size_t close = lines[i].find(']', open);
    // Without a ']' the rest of the line is the name. Blanks inside the brackets belong to it, so
    // "[ Video ]" does not match "Video".
    std::string name = lines[i].substr(open, close == std::string::npos ? std::string::npos : close - open);
    if (equal_name(name, section, exact)) return i;
  }
  return lines.size();
}

// Works on the list of lines in memory, so several keys can be set before a single write. When a
// section name occurs twice, find_section returns the first and the later one is not looked at.
void set_line(std::vector<std::string> &lines, const char *section, const char *key, const std::string &entry,
              bool exact) {
  size_t header = find_section(lines, section, exact);
  if (header == lines.size()) {
    // Puts one blank line before a new section, unless the file is empty or already ends in one.
    if (!lines.empty() && !lines.back().empty()) lines.emplace_back();
    std::string head = std::string("[") + section;
    if (head.size() > kMaxHeader - 1) head.resize(kMaxHeader - 1);
    lines.push_back(head + "]");
    lines.push_back(entry);
    return;
  }
  size_t body = header + 1, end = body;
  while (end < lines.size() && !starts_section(lines[end])) ++end;
  // target == end means "not found yet". The whole section is searched for a live setting before
  // commented ones are considered; otherwise a commented example above the live line would be
  // replaced and the key would stand there twice.
  size_t target = end;
  for (size_t i = body; i < end && target == end; ++i)
    if (is_setting(lines[i], key)) target = i;
  for (size_t i = body; i < end && target == end; ++i)
    if (is_commented_setting(lines[i], key)) target = i;
  if (target < end) {
    lines[target] = entry;
    return;
  }
  // Keeps the blank lines that separate sections below the new entry. With the header at 3, a
  // setting at 4, a blank at 5 and the next header at 6, after becomes 5 and the blank moves to 6.
  // In an empty section the entry goes right under the header.
  size_t after = body;
  for (size_t i = body; i < end; ++i)
    if (!is_blank(lines[i])) after = i + 1;
  lines.insert(lines.begin() + long(after), entry);
}

}  // namespace

char *launcher_read_file(const char *path, size_t *length, LauncherFileRead *status) {
  if (length) *length = 0;
  // Starting from "unreadable" means that a null from plat_read_file needs no branch of its own;
  // the existence test alone decides what counts as missing.
  LauncherFileRead result = kLauncherFileUnreadable;
  char *data = nullptr;
  if (!path || !path[0] || !plat_file_exists(path)) {
    result = kLauncherFileMissing;
  } else {
    uint64_t read = 0;
    if ((data = plat_read_file(path, kLauncherFileMaxBytes, &read))) {
      if (length) *length = size_t(read);
      result = kLauncherFileRead;
    }
  }
  if (status) *status = result;
  return data;
}

LauncherFileRead launcher_read_text(const char *path, std::string *text) {
  text->clear();
  LauncherFileRead status = kLauncherFileUnreadable;
  size_t length = 0;
  if (char *data = launcher_read_file(path, &length, &status)) {
    // Assigning with the length keeps zero bytes inside the file, which a plain C string copy
    // would stop at.
    text->assign(data, length);
    free(data);
  }
  return status;
}

bool launcher_ini_set_lines(const char *path, const char *section, const char *const *keys,
                            const char *const *lines_in, int count, bool exact_section) {
  if (!path || !path[0] || !section || !keys || !lines_in || count < 0) return false;
  // A section or key with a line end, a "]" or "=" would edit, or create, some other line.
  if (has_any(section, "\r\n]")) return false;
  // All entries are checked before the file is touched, so one bad key refuses the whole batch.
  for (int i = 0; i < count; ++i)
    if (!keys[i] || !keys[i][0] || has_any(keys[i], "\r\n=") || !lines_in[i] || has_any(lines_in[i], "\r\n"))
      return false;

  LauncherFileRead status;
  size_t length = 0;
  char *text = launcher_read_file(path, &length, &status);
  // A missing file passes this test: text is then null, the list starts empty, and the write below
  // creates the file.
  if (status == kLauncherFileUnreadable) {
    fprintf(stderr, "launcher: cannot read %s; left unchanged\n", path);
    return false;
  }
  std::vector<std::string> lines = text ? split_lines(text, length) : std::vector<std::string>();
  free(text);

  // Each key sees the lines set before it, so new keys land in the caller's order and a key given
  // twice ends with its last entry.
  for (int i = 0; i < count; ++i) {
    std::string entry(lines_in[i]);
    if (entry.size() > kMaxLine) entry.resize(kMaxLine);
    set_line(lines, section, keys[i], entry, exact_section);
  }

  std::string out;
  for (const std::string &line : lines) out.append(line).push_back('\n');
  if (!plat_write_file(path, out.data(), out.size())) {
    fprintf(stderr, "launcher: cannot write %s\n", path);
    return false;
  }
  return true;
}

bool launcher_ini_set_values(const char *path, const char *section, const char *const *keys,
                             const char *const *values, int count) {
  if (!keys || !values || count < 0) return false;
  std::vector<std::string> entries;
  for (int i = 0; i < count; ++i) {
    if (!keys[i] || !keys[i][0]) return false;
    std::string entry = std::string(keys[i]) + " = ";
    for (const char *v = values[i] ? values[i] : ""; *v; ++v)
      if (*v != '\r' && *v != '\n') entry.push_back(*v);
    entries.push_back(std::move(entry));
  }
  // Pointers are taken only once entries is complete. Adding to it can move its strings, and a
  // c_str() taken earlier would then dangle.
  std::vector<const char *> lines;
  for (const std::string &e : entries) lines.push_back(e.c_str());
  return launcher_ini_set_lines(path, section, keys, lines.data(), count, false);
}

bool launcher_ini_set_value(const char *path, const char *section, const char *key, const char *value) {
  return launcher_ini_set_values(path, section, &key, &value, 1);
}
