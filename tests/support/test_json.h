// A strict little JSON reader for tests that check the documents the program writes.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "runtime/base/types.h"

struct JsonValue {
  enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
  bool boolean = false;
  std::string text;  // a string's value, or a number as written
  std::vector<JsonValue> items;
  std::vector<std::pair<std::string, JsonValue>> members;

  // Null when absent (or not an object).
  const JsonValue *find(const std::string &key) const;
  // The member, or a shared null value.
  const JsonValue &operator[](const std::string &key) const;
  const JsonValue &operator[](size_t index) const { return items.at(index); }
  u64 as_u64() const;
  i64 as_i64() const;
  std::vector<std::string> keys() const;
};

// Parses one document (trailing white space allowed); false with a message on any error.
bool json_parse(const std::string &text, JsonValue *out, std::string *error);
