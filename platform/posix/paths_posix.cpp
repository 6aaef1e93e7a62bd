// POSIX working directory, path forms, file sizes and thread ids.
#include "platform/platform.h"

#include <climits>
#include <cstring>
#include <ctime>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

bool plat_change_directory(const char *path) { return path && *path && chdir(path) == 0; }

bool plat_current_directory(char *out, size_t capacity) {
  if (!out || capacity == 0) return false;
  return getcwd(out, capacity) != nullptr;
}

bool plat_full_path(const char *path, char *out, size_t capacity) {
  if (!path || !*path || !out || capacity == 0) return false;
  char joined[PATH_MAX * 2];
  if (path[0] == '/') {
    if (strlen(path) >= sizeof joined) return false;
    strcpy(joined, path);
  } else {
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd)) return false;
    size_t a = strlen(cwd), b = strlen(path);
    if (a + 1 + b >= sizeof joined) return false;
    memcpy(joined, cwd, a);
    joined[a] = '/';
    memcpy(joined + a + 1, path, b + 1);
  }
  // Lexical clean-up of "//", "." and "..", as the Windows call does; links stay as written.
  char result[PATH_MAX * 2];
  size_t n = 0;
  const char *p = joined;
  while (*p) {
    while (*p == '/') ++p;
    if (!*p) break;
    const char *end = strchr(p, '/');
    size_t len = end ? size_t(end - p) : strlen(p);
    if (len == 1 && p[0] == '.') {
    } else if (len == 2 && p[0] == '.' && p[1] == '.') {
      while (n > 0 && result[n - 1] != '/') --n;
      if (n > 0) --n;
    } else {
      result[n++] = '/';
      memcpy(result + n, p, len);
      n += len;
    }
    p += len;
  }
  if (n == 0) result[n++] = '/';
  // A trailing separator of the input is kept, as for a directory named with one.
  size_t in_len = strlen(path);
  if (in_len > 0 && path[in_len - 1] == '/' && result[n - 1] != '/') result[n++] = '/';
  if (n >= capacity) return false;
  memcpy(out, result, n);
  out[n] = 0;
  return true;
}

uint64_t plat_thread_id() { return uint64_t(syscall(SYS_gettid)); }

// By calendar arithmetic rather than gmtime_r, which takes the time-zone lock and may load the
// zone files on first use: the crash path names its files with this.
bool plat_utc_time(long long seconds, struct tm *out) {
  if (!out) return false;
  long long days = seconds / 86400, rem = seconds % 86400;
  if (rem < 0) rem += 86400, --days;
  // Days since 1970-01-01 to a civil date (proleptic Gregorian, eras of 400 years).
  long long z = days + 719468;
  long long era = (z >= 0 ? z : z - 146096) / 146097;
  long long doe = z - era * 146097;
  long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  long long mp = (5 * doy + 2) / 153;
  long long day = doy - (153 * mp + 2) / 5 + 1;
  long long month = mp < 10 ? mp + 3 : mp - 9;
  long long year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  if (year - 1900 < -2147483647LL || year - 1900 > 2147483647LL) return false;
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  static const int kBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  memset(out, 0, sizeof *out);
  out->tm_year = int(year - 1900);
  out->tm_mon = int(month - 1);
  out->tm_mday = int(day);
  out->tm_hour = int(rem / 3600);
  out->tm_min = int(rem / 60 % 60);
  out->tm_sec = int(rem % 60);
  out->tm_yday = kBefore[month - 1] + int(day) - 1 + (leap && month > 2 ? 1 : 0);
  long long wday = (days + 4) % 7;  // 1970-01-01 was a Thursday
  out->tm_wday = int(wday < 0 ? wday + 7 : wday);
  return true;
}
