// TOML texts that cost a reader by their shape (how deep they nest, what they leave open, how
// wide a line is), each made to a given size, beside a plain file of key lines of that size.
// Shared by the reader's tests and the mod benchmarks; plain text, no test framework.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "mods/toml.h"

// An inline table `depth` deep: {a={a={...{a=1}...}}}.
inline std::string toml_shape_deep_table(size_t depth) {
  std::string text;
  for (size_t i = 0; i < depth; i++) text += i + 1 < depth ? "{a=" : "{a=1";
  return text + std::string(depth, '}');
}

// `head`, then `line` again and again while the text stays within `bytes` with `tail` after it.
inline std::string toml_shape_filled(const std::string &head, const std::string &line, size_t bytes,
                                     const std::string &tail = "") {
  std::string text = head;
  text.reserve(bytes);
  while (text.size() + line.size() + tail.size() <= bytes) text += line;
  return text + tail;
}

struct TomlShape {
  const char *what;
  std::string (*make)(size_t bytes);  // a state.toml of about `bytes` bytes
  const char *said;  // what a read of it says first: "<line>: <the start of the notice>"
};

inline const std::string &toml_shape_feature() {
  static const std::string head = "[[feature]]\npackage_id = \"p\"\nid = \"f\"\n";
  return head;
}

// The plain file first; every line stays within kModTextMaxLineBytes, and the deep and wide lines
// within half the file, so that a small file holds at least one of them.
inline const std::vector<TomlShape> &toml_shapes() {
  using S = std::string;
  static const std::vector<TomlShape> shapes = {
      {"plain key lines", [](size_t n) { return toml_shape_filled(toml_shape_feature(), "enabled = true\n", n); },
       "5: enabled is given again"},
      {"inline tables nested 20,000 deep (in a smaller file, as deep as half of it holds)",
       [](size_t n) {
         return toml_shape_filled(toml_shape_feature(),
                                  "values = " + toml_shape_deep_table(std::min<size_t>(20000, n / 8)) + "\n", n);
       },
       "4: not understood, kept as written: values = {a={a="},
      {"arrays nested 60,000 deep (in a smaller file, as deep as half of it holds)",
       [](size_t n) {
         const size_t depth = std::min<size_t>(60000, n / 4);
         return toml_shape_filled(toml_shape_feature(), "list = " + S(depth, '[') + S(depth, ']') + "\n", n);
       },
       "4: not understood, kept as written: list = [[[["},
      {"arrays opened on every line, then a lone quote",
       [](size_t n) { return toml_shape_filled(toml_shape_feature(), "a = [\n", n, "\"\n"); },
       "4: not understood, kept as written: a = [; it nests inline tables or arrays more than 32 deep"},
      {"an inline table and an array opened on every line, then a lone quote",
       [](size_t n) { return toml_shape_filled(toml_shape_feature(), "a = {b = [\n", n, "\"\n"); },
       "4: not understood, kept as written: a = {b = [; it nests inline tables or arrays more than 32 deep"},
      {"an array opened, then values, then a lone quote",
       [](size_t n) { return toml_shape_filled(toml_shape_feature() + "a = [\n", "1,\n", n, "\"\n"); },
       "4: not understood, kept as written: a = [; what opens there breaks off at line"},
      {"strings that do not close, one a line",
       [](size_t n) { return toml_shape_filled(toml_shape_feature(), "a = \"open\n", n); },
       "4: not understood, kept as written: a = \"open"},
      {"inline tables that do not close, one a line",
       [](size_t n) { return toml_shape_filled(toml_shape_feature(), "values = { tint = \"red\"\n", n); },
       "4: not understood, kept as written: values = { tint = \"red\""},
      {"wide inline tables",
       [](size_t n) {
         const std::string wide = toml_shape_filled("", "o = \"x\", ", std::min<size_t>(100000, n / 2));
         return toml_shape_filled(toml_shape_feature(), "values = {" + wide + "p = \"y\"}\n", n);
       },
       "4: o is given again"},
      {"a wide table at the deepest nesting read",
       [](size_t n) {
         const size_t depth = size_t(kTomlMaxNesting);
         const std::string wide = toml_shape_filled("", "x=1,", std::min<size_t>(100000, n / 2));
         return toml_shape_filled(toml_shape_feature(),
                                  "values = " + toml_shape_filled("", "{a=", (depth - 1) * 3) + "{" + wide + "y=1" +
                                      S(depth, '}') + "\n",
                                  n);
       },
       "4: the part a={a={a="},
      {"a multi-line string that never closes",
       [](size_t n) { return toml_shape_filled(toml_shape_feature() + "note = \"\"\"\n", "enabled = true\n", n); },
       "4: not understood, kept as written: note = \"\"\"; what opens there never closes"},
  };
  return shapes;
}
