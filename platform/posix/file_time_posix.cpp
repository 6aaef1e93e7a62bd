// POSIX file times and local time.
#include "platform/file_time.h"

#include <ctime>
#include <sys/stat.h>

bool plat_file_mtime(const char *path, long long *seconds) {
  struct stat st;
  // stat follows links, so a link gives its target's time; on failure `*seconds` keeps its old
  // value.
  if (!path || !seconds || stat(path, &st) != 0) return false;
  *seconds = (long long)st.st_mtime;
  return true;
}

bool plat_local_time(long long seconds, struct tm *out) {
  time_t t = time_t(seconds);
  // localtime_r returns null when the year does not fit `tm_year`.
  return out && localtime_r(&t, out) != nullptr;
}
