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

bool plat_utc_time(long long seconds, struct tm *out) {
  time_t t = time_t(seconds);
  return out && gmtime_r(&t, out) != nullptr;
}
