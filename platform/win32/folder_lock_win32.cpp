// Win32 folder locks: a folder cannot be locked itself, so the lock is a byte-range lock on the
// hidden file ".lock" inside it, which stays there for the next holder.
#include "platform/folder_lock.h"

#include <windows.h>

#include "platform/win32/wide_path.h"

#include <cstdlib>
#include <cstring>

struct PlatFolderLock {
  HANDLE file;
};

namespace {

// Microseconds of the performance counter: the tick count moves in steps of about 16 ms, which
// would end a wait before its time.
uint64_t now_us() {
  LARGE_INTEGER count, rate;
  QueryPerformanceCounter(&count);
  QueryPerformanceFrequency(&rate);
  return uint64_t(count.QuadPart / rate.QuadPart) * 1000000u +
         uint64_t(count.QuadPart % rate.QuadPart) * 1000000u / uint64_t(rate.QuadPart);
}

}  // namespace

PlatFolderLock *plat_folder_lock(const char *dir, uint32_t timeout_ms, bool *busy) {
  bool ignored;
  if (!busy) busy = &ignored;
  *busy = false;
  if (!dir) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const size_t length = strlen(dir);
  char *path = static_cast<char *>(malloc(length + 7));
  if (!path) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  memcpy(path, dir, length);
  const bool separated = length > 0 && (dir[length - 1] == '/' || dir[length - 1] == '\\');
  memcpy(path + length, separated ? ".lock" : "\\.lock", separated ? 6 : 7);
  WidePath wide;
  HANDLE file = INVALID_HANDLE_VALUE;
  if (wide.set_long(path))
    file = CreateFileW(wide.text, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  else
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
  free(path);
  if (file == INVALID_HANDLE_VALUE) return nullptr;
  const uint64_t give_up = now_us() + uint64_t(timeout_ms) * 1000u;
  for (;;) {
    OVERLAPPED at{};
    if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) break;
    const DWORD e = GetLastError();
    if (e == ERROR_NOT_SUPPORTED || e == ERROR_INVALID_FUNCTION) break;  // nothing to hold here
    if (e != ERROR_LOCK_VIOLATION || now_us() >= give_up) {
      *busy = e == ERROR_LOCK_VIOLATION;
      CloseHandle(file);
      SetLastError(e);
      return nullptr;
    }
    Sleep(5);
  }
  PlatFolderLock *lock = static_cast<PlatFolderLock *>(malloc(sizeof(PlatFolderLock)));
  if (!lock) {
    CloseHandle(file);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  lock->file = file;
  return lock;
}

void plat_folder_unlock(PlatFolderLock *lock) {
  if (!lock) return;
  CloseHandle(lock->file);  // closing the handle releases its lock
  free(lock);
}
