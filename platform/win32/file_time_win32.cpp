// Win32 file times (UTF-8 paths through the wide-character API) and local time.
#include "platform/file_time.h"

#include <windows.h>

#include <cstdlib>
#include <ctime>

bool plat_file_mtime(const char *path, long long *seconds) {
  if (!path || !seconds) return false;
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, nullptr, 0);
  if (n <= 0) return false;
  wchar_t *wide = static_cast<wchar_t *>(malloc(sizeof(wchar_t) * size_t(n)));
  if (!wide) return false;
  WIN32_FILE_ATTRIBUTE_DATA data;
  const bool ok = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, wide, n) > 0 &&
                  GetFileAttributesExW(wide, GetFileExInfoStandard, &data);
  free(wide);
  if (!ok) return false;
  // FILETIME counts 100 ns steps since 1601-01-01.
  const unsigned long long ticks =
      (unsigned long long)data.ftLastWriteTime.dwHighDateTime << 32 | data.ftLastWriteTime.dwLowDateTime;
  *seconds = (long long)(ticks / 10000000ull) - 11644473600ll;
  return true;
}

bool plat_local_time(long long seconds, struct tm *out) {
  __time64_t t = __time64_t(seconds);
  return out && _localtime64_s(out, &t) == 0;
}
