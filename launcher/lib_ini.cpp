// In-place editing of one INI setting for the launcher page library.
#include "launcher/lib_ini.h"

#include <cstdio>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

size_t skip_blanks(const std::string &s, size_t i) {
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  return i;
}

bool is_blank(const std::string &s) { return skip_blanks(s, 0) == s.size(); }

bool starts_section(const std::string &line) {
  size_t i = skip_blanks(line, 0);
  return i < line.size() && line[i] == '[';
}

bool equal_nocase(const std::string &a, const char *b) {
  size_t i = 0;
  for (; i < a.size() && b[i]; ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return i == a.size() && !b[i];
}

// The key, ignoring case, then optional blanks and "=", from position i.
bool key_assignment_at(const std::string &line, size_t i, const char *key) {
  for (size_t k = 0; key[k]; ++k, ++i)
    if (i >= line.size() || lower(line[i]) != lower(key[k])) return false;
  i = skip_blanks(line, i);
  return i < line.size() && line[i] == '=';
}

bool is_setting(const std::string &line, const char *key) {
  size_t i = skip_blanks(line, 0);
  return !(i < line.size() && line[i] == '#') && key_assignment_at(line, i, key);
}

bool is_commented_setting(const std::string &line, const char *key) {
  size_t i = skip_blanks(line, 0);
  if (i >= line.size() || line[i] != '#') return false;
  return key_assignment_at(line, skip_blanks(line, i + 1), key);
}

std::vector<std::string> read_lines(const char *path) {
  std::vector<std::string> lines;
  FILE *f = plat_fopen(path, "rb");
  if (!f) return lines;
  std::string text;
  char block[4096];
  size_t n;
  while ((n = fread(block, 1, sizeof block, f)) > 0) text.append(block, n);
  fclose(f);
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    size_t end = nl > start && text[nl - 1] == '\r' ? nl - 1 : nl;
    lines.emplace_back(text, start, end - start);
  }
  if (start < text.size()) lines.emplace_back(text, start);
  return lines;
}

}  // namespace

bool launcher_ini_set_value(const char *path, const char *section, const char *key, const char *value) {
  if (!path || !path[0] || !section || !key || !key[0]) return false;
  std::vector<std::string> lines = read_lines(path);
  std::string entry = std::string(key) + " = " + (value ? value : "");
  if (entry.size() > 767) entry.resize(767);

  size_t header = lines.size();
  for (size_t i = 0; i < lines.size() && header == lines.size(); ++i) {
    if (!starts_section(lines[i])) continue;
    size_t open = skip_blanks(lines[i], 0) + 1;
    size_t close = lines[i].find(']', open);
    std::string name = lines[i].substr(open, close == std::string::npos ? std::string::npos : close - open);
    if (equal_nocase(name, section)) header = i;
  }

  if (header < lines.size()) {
    size_t body = header + 1, end = body;
    while (end < lines.size() && !starts_section(lines[end])) ++end;
    size_t target = end;
    for (size_t i = body; i < end && target == end; ++i)
      if (is_setting(lines[i], key)) target = i;
    for (size_t i = body; i < end && target == end; ++i)
      if (is_commented_setting(lines[i], key)) target = i;
    if (target < end) {
      lines[target] = entry;
    } else {
      size_t after = header + 1;
      for (size_t i = body; i < end; ++i)
        if (!is_blank(lines[i])) after = i + 1;
      lines.insert(lines.begin() + long(after), entry);
    }
  } else {
    if (!lines.empty() && !lines.back().empty()) lines.emplace_back();
    std::string head = std::string("[") + section;
    if (head.size() > 94) head.resize(94);
    lines.push_back(head + "]");
    lines.push_back(entry);
  }

  FILE *f = plat_fopen(path, "wb");
  if (!f) return false;
  bool ok = true;
  for (const std::string &line : lines) ok = ok && fwrite(line.data(), 1, line.size(), f) == line.size() && fputc('\n', f) != EOF;
  if (fclose(f) != 0) ok = false;
  return ok;
}
