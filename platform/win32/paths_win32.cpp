// Win32 working directory, path forms, file sizes and thread ids (UTF-8 at this layer).
#include "platform/platform.h"

#include <windows.h>

#include "platform/win32/wide_path.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <cwchar>

namespace {

constexpr int kWideMax = kWidePathMax;

bool narrow(const wchar_t *w, char *out, size_t capacity) {
  int cap = int(capacity > 0x7fffffff ? 0x7fffffff : capacity);
  return WideCharToMultiByte(CP_UTF8, 0, w, -1, out, cap, nullptr, nullptr) > 0;
}
}  // namespace

bool plat_change_directory(const char *path) {
  WidePath w, full;
  if (!path || !*path || !w.set(path) || !full.text) return false;
  // The system keeps the working folder in MAX_PATH characters with its closing separator and
  // refuses a longer one; wine takes it and breaks its own heap. Refused here, as the system
  // would.
  DWORD n = GetFullPathNameW(w.text, kWideMax, full.text, nullptr);
  if (n == 0 || n >= DWORD(kWideMax)) return false;
  if (full.text[n - 1] == L'\\' || full.text[n - 1] == L'/') --n;
  if (n >= MAX_PATH - 2) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    errno = ENAMETOOLONG;
    return false;
  }
  return SetCurrentDirectoryW(w.text) != 0;
}

bool plat_current_directory(char *out, size_t capacity) {
  if (!out || capacity == 0) return false;
  WidePath w;
  if (!w.text) return false;
  DWORD n = GetCurrentDirectoryW(kWideMax, w.text);
  return n > 0 && n < DWORD(kWideMax) && narrow(w.text, out, capacity);
}

bool plat_full_path(const char *path, char *out, size_t capacity) {
  if (!path || !*path || !out || capacity == 0) return false;
  WidePath in, full;
  if (!in.set(path) || !full.text) return false;
  DWORD n = GetFullPathNameW(in.text, kWideMax, full.text, nullptr);
  return n > 0 && n < DWORD(kWideMax) && narrow(full.text, out, capacity);
}

uint64_t plat_thread_id() { return uint64_t(GetCurrentThreadId()); }

bool plat_utc_time(long long seconds, struct tm *out) {
  __time64_t t = __time64_t(seconds);
  return out && _gmtime64_s(out, &t) == 0;
}
