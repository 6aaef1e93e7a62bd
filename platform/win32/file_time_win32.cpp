// Win32 file times (UTF-8 paths through the wide-character API) and local time.
#include "platform/file_time.h"

#include <windows.h>

#include "platform/win32/wide_path.h"

#include <cstdlib>
#include <ctime>

bool plat_file_mtime(const char *path, long long *seconds) {
  if (!path || !seconds) return false;
  WidePath wide;
  WIN32_FILE_ATTRIBUTE_DATA data;
  const bool ok = wide.set_long(path) && GetFileAttributesExW(wide.text, GetFileExInfoStandard, &data);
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
