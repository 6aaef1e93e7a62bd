// Win32 folder locks: a folder cannot be locked itself, so its own lock is a byte-range lock on
// the hidden file ".lock" inside it, which stays there for the next holder. Where that file
// cannot be opened (a folder or a file of another user's there, a folder that cannot be written)
// a named mutex made from the folder's volume serial number and file index stands for it: it
// exists while a holder has a handle to it, and the system closes that handle when the holder's
// process ends.
#include "platform/folder_lock.h"

#include <windows.h>

#include "platform/platform.h"
#include "platform/win32/wide_path.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <initializer_list>

struct PlatFolderLock {
  HANDLE file;      // ".lock", locked; INVALID_HANDLE_VALUE when that lock is not held
  HANDLE identity;  // the folder's mutex; null when not held
  char why[256];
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

enum Take { kTaken, kBusy, kNothingHeld, kFailed };

// One try at ".lock"; the file stays open while another holder has it.
Take take_own(const wchar_t *path, HANDLE *file, DWORD *error) {
  if (*file == INVALID_HANDLE_VALUE)
    *file = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                        nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (*file == INVALID_HANDLE_VALUE) {
    *error = GetLastError();
    return kFailed;
  }
  OVERLAPPED at{};
  if (LockFileEx(*file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) return kTaken;
  const DWORD e = GetLastError();
  if (e == ERROR_LOCK_VIOLATION) return kBusy;
  CloseHandle(*file);
  *file = INVALID_HANDLE_VALUE;
  *error = e;
  return e == ERROR_NOT_SUPPORTED || e == ERROR_INVALID_FUNCTION ? kNothingHeld : kFailed;
}

// One try at the folder's mutex: the one that makes it holds it; finding it there means another
// holder has it. The session-wide namespace serves where the machine-wide one is not allowed.
Take take_identity(const wchar_t *folder, HANDLE *mutex, DWORD *error) {
  HANDLE dir = CreateFileW(folder, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (dir == INVALID_HANDLE_VALUE) {
    *error = GetLastError();
    return kFailed;
  }
  BY_HANDLE_FILE_INFORMATION info;
  const BOOL known = GetFileInformationByHandle(dir, &info);
  *error = GetLastError();
  CloseHandle(dir);
  if (!known) return kFailed;
  for (const wchar_t *space : {L"Global\\", L"Local\\"}) {
    wchar_t name[96];
    swprintf(name, sizeof name / sizeof name[0], L"%lsdrovane-folder-%08lx-%08lx%08lx", space,
             static_cast<unsigned long>(info.dwVolumeSerialNumber), static_cast<unsigned long>(info.nFileIndexHigh),
             static_cast<unsigned long>(info.nFileIndexLow));
    SetLastError(ERROR_SUCCESS);
    HANDLE m = CreateMutexW(nullptr, FALSE, name);
    if (m) {
      if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(m);
        return kBusy;
      }
      *mutex = m;
      return kTaken;
    }
    *error = GetLastError();
    if (*error != ERROR_ACCESS_DENIED) continue;
    // Denied: another user's mutex stands there, or this process may not make one in that space.
    HANDLE there = OpenMutexW(SYNCHRONIZE, FALSE, name);
    if (there) {
      CloseHandle(there);
      return kBusy;
    }
    if (GetLastError() == ERROR_ACCESS_DENIED) return kBusy;
  }
  return kFailed;
}

void close_held(HANDLE *file, HANDLE *mutex) {
  if (file && *file != INVALID_HANDLE_VALUE) CloseHandle(*file);  // closing the handle releases its lock
  if (file) *file = INVALID_HANDLE_VALUE;
  if (mutex && *mutex) CloseHandle(*mutex);
  if (mutex) *mutex = nullptr;
}

// The system's text for an error code, without its closing full stop.
void error_text(DWORD code, char *out, size_t capacity) {
  SetLastError(code);
  plat_last_error_text(out, capacity);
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
  WidePath wide_file, wide_folder;
  const bool converted = wide_file.set_long(path) && wide_folder.set_long(dir);
  free(path);
  if (!converted) {
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return nullptr;
  }
  const uint64_t give_up = now_us() + uint64_t(timeout_ms) * 1000u;
  HANDLE file = INVALID_HANDLE_VALUE, identity = nullptr;
  DWORD own_error = ERROR_SUCCESS, identity_error = ERROR_SUCCESS;
  Take own = kFailed, id = kFailed;
  for (;;) {
    // The identity first, as every taker does, so two takers never each hold one of the two.
    id = identity ? kTaken : take_identity(wide_folder.text, &identity, &identity_error);
    if (id != kBusy) own = take_own(wide_file.text, &file, &own_error);
    if (id != kBusy && own != kBusy) break;
    if (now_us() >= give_up) {
      close_held(&file, &identity);
      *busy = true;
      SetLastError(ERROR_LOCK_VIOLATION);
      return nullptr;
    }
    Sleep(5);
  }
  if (own == kFailed && id == kFailed) {
    SetLastError(own_error);
    return nullptr;
  }
  PlatFolderLock *lock = static_cast<PlatFolderLock *>(malloc(sizeof(PlatFolderLock)));
  if (!lock) {
    close_held(&file, &identity);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  lock->file = own == kTaken ? file : INVALID_HANDLE_VALUE;
  lock->identity = identity;
  lock->why[0] = 0;
  char text[160];
  size_t used = 0;
  if (own != kTaken) {
    error_text(own_error, text, sizeof text);
    used = size_t(snprintf(lock->why, sizeof lock->why, "%s (%s)",
                           own == kNothingHeld ? "the folder's file .lock takes no locks"
                                               : "the folder's file .lock cannot be locked",
                           text));
  }
  if (id != kTaken && used < sizeof lock->why) {
    error_text(identity_error, text, sizeof text);
    snprintf(lock->why + used, sizeof lock->why - used, "%sno lock on the folder's identity (%s)", used ? "; " : "",
             text);
  }
  return lock;
}

uint32_t plat_folder_lock_reach(const PlatFolderLock *lock, char *why, size_t why_size) {
  if (why && why_size) snprintf(why, why_size, "%s", lock ? lock->why : "");
  if (!lock) return 0;
  return (lock->file != INVALID_HANDLE_VALUE ? kPlatFolderLockOwn : 0u) |
         (lock->identity ? kPlatFolderLockIdentity : 0u);
}

void plat_folder_unlock(PlatFolderLock *lock) {
  if (!lock) return;
  close_held(&lock->file, &lock->identity);
  free(lock);
}
