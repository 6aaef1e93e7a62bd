/*
 * Puts a whole buffer on disk in two layers: the replacing form runs the synced form on a sibling
 * temporary and moves it over the target only after that returned kFileWriteOk.
 */
#include "services/file_replace.h"

#include <cstdio>
#include <string>

#include "platform/platform.h"

namespace {

i64 s_fail_after = -1;

// fwrite, or a device that fills up after the test's budget of bytes.
size_t write_bytes(const void *data, u64 length, FILE *f) {
  if (s_fail_after < 0) return fwrite(data, 1, length, f);
  const u64 room = u64(s_fail_after);
  // With a budget of 10 and 16 bytes asked, 10 are written and returned; the budget is then 0, so
  // later writes return 0.
  const u64 n = length < room ? length : room;
  const size_t put = n ? fwrite(data, 1, n, f) : 0;
  s_fail_after -= i64(put);
  return put;
}

}  // namespace

void file_write_fail_after_for_tests(i64 bytes) { s_fail_after = bytes; }

FileWriteResult file_write_synced(const char *path, const void *data, u64 length) {
  if (!path || !*path || (!data && length)) return kFileWriteFailed;
  FILE *f = plat_fopen(path, "wb");
  if (!f) return kFileWriteOpenFailed;
  bool ok = length == 0 || write_bytes(data, length, f) == length;
  // `&& ok` stands last so that each step runs after an earlier failure too, and the file is
  // closed before it is removed.
  ok = fflush(f) == 0 && ok;
  ok = plat_sync_file(f) && ok;
  ok = fclose(f) == 0 && ok;
  if (!ok) {
    plat_remove_file(path);
    return kFileWriteFailed;
  }
  return kFileWriteOk;
}

FileWriteResult file_write_replacing(const char *path, const void *data, u64 length) {
  if (!path || !*path) return kFileWriteFailed;
  const std::string tmp = std::string(path) + ".tmp";
  const FileWriteResult r = file_write_synced(tmp.c_str(), data, length);
  if (r != kFileWriteOk) return r;
  if (!plat_replace_file(tmp.c_str(), path)) {
    plat_remove_file(tmp.c_str());
    return kFileWriteFailed;
  }
  return kFileWriteOk;
}
