// The one search for a free name to move a file or a folder to, the same on every system: the
// saves' "unreadable" copies and the mods' set-aside folders both go through it, with the names
// of a numbered family it tries.
#include <cstdio>
#include <cstring>

#include "platform/platform.h"

bool plat_numbered_name(const char *stem, const char *ext, int n, char *out, size_t capacity) {
  if (!out || capacity == 0) return false;
  *out = '\0';
  if (!stem || !ext || n < 1) return false;
  char suffix[16] = "";
  if (n > 1) snprintf(suffix, sizeof suffix, "-%d", n);
  const int length = snprintf(out, capacity, "%s%s%s", stem, suffix, ext);
  if (length < 0 || size_t(length) >= capacity) {
    *out = '\0';
    return false;
  }
  return true;
}

int plat_move_to_free_name(const char *from, const char *stem, const char *ext, int last, char *to, size_t capacity) {
  if (!to || capacity == 0) return -1;
  *to = '\0';
  if (!from || !stem || !ext || last < 1) return -1;
  for (int n = 1; n <= last; n++) {
    if (!plat_numbered_name(stem, ext, n, to, capacity)) return -1;
    // A link that leads nowhere takes its name as much as a file does.
    if (plat_entry_exists(to) != 0) continue;
    if (plat_rename_path(from, to)) return 1;
    // Taken between the look and the move, or taken by what the look cannot see: the next name.
    // Anything else is the move's own fault.
    if (plat_rename_target_taken() || plat_entry_exists(to) == 1) continue;
    return 0;
  }
  *to = '\0';
  return -1;
}
