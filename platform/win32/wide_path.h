// Paths cross the platform as UTF-8; the wide-character calls take UTF-16, and past MAX_PATH
// only in the "\\?\" form. Every Win32 file call of the platform converts through this one form.
#pragma once

#include <cwchar>

constexpr int kWidePathMax = 32768;

struct WidePath {
  wchar_t *text;
  WidePath();
  ~WidePath();
  WidePath(const WidePath &) = delete;
  WidePath &operator=(const WidePath &) = delete;
  // Plain UTF-16, for the calls that take no "\\?\" form (the working folder, full paths, the
  // environment); false when it does not convert or fit.
  bool set(const char *s);
  // The form every file call takes: a long path in its "\\?\" form (made absolute, with its
  // separators as the system writes them), a short one as it is.
  bool set_long(const char *s);
};
