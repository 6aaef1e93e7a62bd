// Win32 implementation of the platform layer. Paths cross this layer as UTF-8 and are
// converted to UTF-16 for the wide-character API.
#include "platform/platform.h"
#include "platform/file_read_os.h"
#include "platform/file_write_os.h"
#include "platform/win32/look_win32.h"
#include "platform/win32/reparse_win32.h"
#include "platform/win32/wide_path.h"

#include <windows.h>
#include <winioctl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <fcntl.h>
#include <io.h>
#include <vector>

namespace {

// UTF-8 to UTF-16 into a fixed buffer; false when it does not convert or fit.
bool widen(const char *s, wchar_t *out, int capacity) {
  if (!s) return false;
  int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s, -1, out, capacity);
  return n > 0;
}

constexpr int kPathMax = kWidePathMax;

// A path longer than MAX_PATH in its "\\?\" form, which the wide calls take up to their own
// limit without the program being marked long-path aware. False when it does not fit.
bool to_long_form(WidePath &w) {
  if (wcslen(w.text) < MAX_PATH - 12 || wcsncmp(w.text, L"\\\\?\\", 4) == 0 || wcsncmp(w.text, L"\\\\.\\", 4) == 0)
    return true;
  WidePath full;
  if (!full.text) return false;
  const DWORD n = GetFullPathNameW(w.text, kPathMax, full.text, nullptr);
  if (n == 0 || n >= DWORD(kPathMax)) return false;
  const bool unc = full.text[0] == L'\\' && full.text[1] == L'\\';
  const wchar_t *prefix = unc ? L"\\\\?\\UNC" : L"\\\\?\\";
  const wchar_t *rest = unc ? full.text + 1 : full.text;
  if (wcslen(prefix) + wcslen(rest) >= size_t(kPathMax)) return false;
  wcscpy(w.text, prefix);
  wcscat(w.text, rest);
  return true;
}

}  // namespace

WidePath::WidePath() : text(static_cast<wchar_t *>(malloc(sizeof(wchar_t) * kWidePathMax))) {}
WidePath::~WidePath() { free(text); }
bool WidePath::set(const char *s) { return text && widen(s, text, kWidePathMax); }
bool WidePath::set_long(const char *s) { return set(s) && to_long_form(*this); }

uint64_t plat_perf_counter() {
  LARGE_INTEGER v;
  if (!QueryPerformanceCounter(&v)) return 0;
  return uint64_t(v.QuadPart);
}

uint64_t plat_perf_frequency() {
  LARGE_INTEGER f;
  if (!QueryPerformanceFrequency(&f)) return 0;
  return uint64_t(f.QuadPart);
}

void plat_sleep_ms(uint32_t ms) { Sleep(ms); }

bool plat_setenv(const char *name, const char *value) {
  if (!name || !*name) return false;
  // _putenv_s keeps the C runtime's copy (read by getenv) and the process block in step;
  // an empty value removes the variable. It renders the text in the ANSI code page for the
  // process block, so the block then gets the UTF-16 form of the UTF-8 value itself.
  if (_putenv_s(name, value ? value : "") != 0) return false;
  if (!value || !*value) return true;
  WidePath w, v;
  return w.set(name) && v.set(value) && SetEnvironmentVariableW(w.text, v.text) != 0;
}

namespace {

// Values handed out by plat_getenv, kept for the life of the process; a variable read again
// with the value it had gives the same text.
struct EnvCopy {
  EnvCopy *next;
  char *name;
  char *value;
};
SRWLOCK s_env_lock = SRWLOCK_INIT;
EnvCopy *s_env_copies;

// The UTF-8 form of a wide text (a value, a path), from malloc; null when it does not convert.
char *utf8_copy(const wchar_t *w) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  char *out = n > 0 ? static_cast<char *>(malloc(size_t(n))) : nullptr;
  if (out && WideCharToMultiByte(CP_UTF8, 0, w, -1, out, n, nullptr, nullptr) <= 0) {
    free(out);
    out = nullptr;
  }
  return out;
}

}  // namespace

const char *plat_getenv(const char *name) {
  WidePath w, v;
  if (!name || !*name || !w.set(name) || !v.text) return nullptr;
  SetLastError(0);
  const DWORD n = GetEnvironmentVariableW(w.text, v.text, kPathMax);
  if (n == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return nullptr;
  if (n >= DWORD(kPathMax)) return nullptr;  // longer than any value this program reads
  v.text[n] = 0;
  char *value = utf8_copy(v.text);
  if (!value) return nullptr;
  AcquireSRWLockExclusive(&s_env_lock);
  const char *found = nullptr;
  for (EnvCopy *e = s_env_copies; e && !found; e = e->next)
    if (strcmp(e->name, name) == 0 && strcmp(e->value, value) == 0) found = e->value;
  if (!found) {
    EnvCopy *e = static_cast<EnvCopy *>(malloc(sizeof(EnvCopy)));
    char *key = _strdup(name);
    if (e && key) {
      *e = EnvCopy{s_env_copies, key, value};
      s_env_copies = e;
      found = value;
      value = nullptr;
    } else {
      free(e);
      free(key);
    }
  }
  ReleaseSRWLockExclusive(&s_env_lock);
  free(value);
  return found;
}

char **plat_utf8_argv(int argc, const wchar_t *const *wide) {
  if (argc < 0 || (argc > 0 && !wide)) return nullptr;
  size_t bytes = (size_t(argc) + 1) * sizeof(char *);
  for (int i = 0; i < argc; i++) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide[i] ? wide[i] : L"", -1, nullptr, 0, nullptr, nullptr);
    bytes += n > 0 ? size_t(n) : 1;
  }
  char **out = static_cast<char **>(malloc(bytes));
  if (!out) return nullptr;
  char *p = reinterpret_cast<char *>(out + argc + 1);
  char *const end = reinterpret_cast<char *>(out) + bytes;
  for (int i = 0; i < argc; i++) {
    out[i] = p;
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide[i] ? wide[i] : L"", -1, p, int(end - p), nullptr, nullptr);
    if (n > 0) {
      p += n;
    } else {
      *p++ = 0;
    }
  }
  out[argc] = nullptr;
  return out;
}

static bool s_fail_syncs;

void plat_fail_syncs_for_tests(bool fail) { s_fail_syncs = fail; }

// FlushFileBuffers of a handle; only files on a disk can be flushed, and need to be.
static bool sync_handle(HANDLE h) {
  if (s_fail_syncs) {
    SetLastError(ERROR_WRITE_FAULT);
    return false;
  }
  return FlushFileBuffers(h) != 0 || GetFileType(h) != FILE_TYPE_DISK;
}

bool plat_is_directory(const char *path) {
  WidePath w;
  if (!w.set_long(path)) return false;
  DWORD attr = GetFileAttributesW(w.text);
  return attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_DIRECTORY);
}

bool plat_file_exists(const char *path) {
  WidePath w;
  if (!w.set_long(path)) return false;
  return GetFileAttributesW(w.text) != INVALID_FILE_ATTRIBUTES;
}

bool plat_make_directory(const char *path) {
  WidePath w;
  if (!w.set_long(path) || !*path) return false;
  if (CreateDirectoryW(w.text, nullptr)) return true;
  return GetLastError() == ERROR_ALREADY_EXISTS && plat_is_directory(path);
}

bool plat_list_directory(const char *path, void (*visit)(void *ctx, const char *name), void *ctx) {
  if (!path || !*path || !visit) return false;
  WidePath w;
  if (!w.set_long(path)) return false;
  size_t n = wcslen(w.text);
  if (n + 3 >= size_t(kPathMax)) return false;
  if (w.text[n - 1] != L'\\' && w.text[n - 1] != L'/') w.text[n++] = L'\\';
  w.text[n++] = L'*';
  w.text[n] = 0;
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileW(w.text, &fd);
  if (h == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
  char name[MAX_PATH * 4];
  do {
    if (wcscmp(fd.cFileName, L".") == 0 || wcscmp(fd.cFileName, L"..") == 0) continue;
    if (WideCharToMultiByte(CP_UTF8, 0, fd.cFileName, -1, name, int(sizeof name), nullptr, nullptr) > 0)
      visit(ctx, name);
  } while (FindNextFileW(h, &fd));
  FindClose(h);
  return true;
}

bool plat_remove_file(const char *path) {
  WidePath w;
  if (!path || !*path || !w.set_long(path)) return false;
  return DeleteFileW(w.text) != 0;
}

bool plat_seek_file(void *c_file, uint64_t offset) {
  FILE *f = static_cast<FILE *>(c_file);
  if (!f || offset > uint64_t(INT64_MAX)) return false;
  return _fseeki64(f, int64_t(offset), SEEK_SET) == 0;
}

bool plat_executable_path(char *out, size_t capacity) {
  if (!out || capacity == 0) return false;
  WidePath w;
  if (!w.text) return false;
  DWORD n = GetModuleFileNameW(nullptr, w.text, kPathMax);
  if (n == 0 || n >= DWORD(kPathMax)) return false;
  int m = WideCharToMultiByte(CP_UTF8, 0, w.text, -1, out, int(capacity > 0x7fffffff ? 0x7fffffff : capacity),
                              nullptr, nullptr);
  return m > 0;
}

namespace {

PlatReadError read_error_of(DWORD e) {
  switch (e) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_INVALID_NAME: return kPlatReadMissing;
    case ERROR_FILENAME_EXCED_RANGE: return kPlatReadTooLong;
    case ERROR_ACCESS_DENIED: return kPlatReadDenied;
    case ERROR_DIRECTORY: return kPlatReadFolder;
    default: return kPlatReadFailed;
  }
}

// A last element Windows takes for a device whatever folder it is in ("CON", "nul.txt", "COM1"):
// such a name is refused before anything opens it.
bool names_a_device(const char *path) {
  const char *name = path;
  for (const char *p = path; *p; ++p)
    if (*p == '/' || *p == '\\' || *p == ':') name = p + 1;
  char base[8];
  size_t n = 0;
  while (name[n] && name[n] != '.' && n < sizeof base - 1) {
    const char c = name[n];
    base[n++] = c >= 'a' && c <= 'z' ? char(c - 32) : c;
  }
  if (name[n] && name[n] != '.') return false;  // longer than any device name
  while (n > 0 && base[n - 1] == ' ') n--;
  base[n] = 0;
  static const char *const kNames[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (const char *d : kNames)
    if (strcmp(base, d) == 0) return true;
  return n == 4 && (strncmp(base, "COM", 3) == 0 || strncmp(base, "LPT", 3) == 0) && base[3] >= '1' && base[3] <= '9';
}

// Opens what the path ends at, with no access to its data, so that asking about it reads or
// writes nothing (a folder opens too).
HANDLE open_end(const wchar_t *path) {
  return CreateFileW(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// "CON", "\\.\pipe\x" and their kind open a console, a device or a pipe, never a file.
bool names_no_file(const char *path) {
  return names_a_device(path) || strncmp(path, "\\\\.\\", 4) == 0 || strncmp(path, "//./", 4) == 0;
}

}  // namespace

namespace {

// The thread's last status from the kernel, which tells a file being deleted (a denial that passes
// once the last handle on it closes) from a plain denial. Looked up as the program starts, so
// that asking leaves that status as the failed call left it.
using LastNtStatusFn = LONG(WINAPI *)();
const LastNtStatusFn kLastNtStatus = reinterpret_cast<LastNtStatusFn>(
    reinterpret_cast<void *>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlGetLastNtStatus")));
constexpr LONG kStatusDeletePending = LONG(0xC0000056);

// Whether `path` lies on a network share: a UNC path, or a drive letter the system maps to one.
bool on_shared_disk(const char *path) {
  if (plat_test_disk_shared() >= 0) return plat_test_disk_shared() == 1;
  std::vector<char> full(kPlatPathMax);
  if (!path || !*path || !plat_full_path(path, full.data(), full.size())) return false;
  const char *p = full.data();
  if (strncmp(p, "\\\\?\\", 4) == 0) {
    if (_strnicmp(p + 4, "UNC\\", 4) == 0) return true;
    p += 4;
  }
  if ((p[0] == '\\' || p[0] == '/') && (p[1] == '\\' || p[1] == '/')) return p[2] != '.' && p[2] != '?';
  if (!p[0] || p[1] != ':') return false;
  const wchar_t root[] = {wchar_t(p[0]), L':', L'\\', 0};
  return GetDriveTypeW(root) == DRIVE_REMOTE;
}

}  // namespace

// A file shared away or locked for a moment, one an antivirus holds, one being deleted, and a
// network share or a drive that fails a call now and then and answers the next. A denial passes
// only where a delete is pending or on a network share: on a local disk it stays.
bool plat_last_error_may_pass(const char *path) {
  const DWORD e = GetLastError();
  if (e == ERROR_ACCESS_DENIED) {
    const bool pending = kLastNtStatus && kLastNtStatus() == kStatusDeletePending;
    const bool passes = pending || on_shared_disk(path);
    SetLastError(e);
    return passes;
  }
  switch (e) {
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_NOT_READY:
    case ERROR_IO_DEVICE:
    case ERROR_SEM_TIMEOUT:
    case ERROR_NETNAME_DELETED:
    case ERROR_UNEXP_NET_ERR:
    case ERROR_NETWORK_BUSY:
    case ERROR_BAD_NET_RESP:
    case ERROR_REM_NOT_LIST:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_VC_DISCONNECTED:
    case ERROR_NETWORK_UNREACHABLE:
    case ERROR_HOST_UNREACHABLE:
    case ERROR_CONNECTION_ABORTED:
    case ERROR_OPERATION_ABORTED: return true;
    default: return false;
  }
}

void plat_set_test_error(PlatTestError error) {
  static const DWORD kErrors[] = {ERROR_IO_DEVICE, ERROR_NETNAME_DELETED, ERROR_SEM_TIMEOUT, ERROR_UNEXP_NET_ERR,
                                  ERROR_ACCESS_DENIED};
  SetLastError(kErrors[error]);
}

namespace {

// GetFileAttributesW with the tests' failing looks.
DWORD attributes_of(const char *path, const wchar_t *wide) {
  if (plat_test_call_fails(kPlatTestLook, path)) return INVALID_FILE_ATTRIBUTES;
  return GetFileAttributesW(wide);
}

}  // namespace

PlatLook plat_look_once(const char *path) {
  PlatLook look{kPlatLookNothing, false, -1};
  WidePath w;
  if (!path || !*path) return look;
  if (names_no_file(path)) {
    look.kind = kPlatLookDevice;
    return look;
  }
  if (!w.set_long(path)) {
    look.kind = kPlatLookUnknown;
    return look;
  }
  WinLookFacts f{};
  f.attributes = attributes_of(path, w.text);
  DWORD e = f.attributes == INVALID_FILE_ATTRIBUTES ? GetLastError() : ERROR_SUCCESS;
  f.attributes_error = e;
  f.attributes_may_pass = e != ERROR_SUCCESS && plat_last_error_may_pass(path);
  if (win_look_opens_end(f)) {
    HANDLE h = open_end(w.text);
    f.end_opened = h != INVALID_HANDLE_VALUE;
    if (!f.end_opened) {
      f.end_error = GetLastError();
      if (f.attributes != INVALID_FILE_ATTRIBUTES) e = f.end_error;
    } else {
      f.end_type = GetFileType(h);
      BY_HANDLE_FILE_INFORMATION info;
      if (f.end_type == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info)) {
        f.end_info = true;
        f.end_attributes = info.dwFileAttributes;
        f.end_size = (uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
      } else if (f.end_type == FILE_TYPE_DISK && f.attributes != INVALID_FILE_ATTRIBUTES) {
        e = GetLastError();
      }
      CloseHandle(h);
    }
  }
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (win_look_reads_entry(f) && GetFileAttributesExW(w.text, GetFileExInfoStandard, &data)) {
    f.entry_info = true;
    f.entry_size = (uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  }
  SetLastError(e);
  return win_look_from(f);
}

FILE *plat_open_read_once(const char *path, PlatReadError *why, int64_t *size) {
  PlatReadError ignored;
  if (!why) why = &ignored;
  if (size) *size = -1;
  if (!path || !*path) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    *why = kPlatReadMissing;
    return nullptr;
  }
  if (names_a_device(path)) {
    *why = kPlatReadDevice;
    return nullptr;
  }
  WidePath w;
  if (!w.set(path)) {
    const DWORD e = GetLastError();
    *why = e == ERROR_INSUFFICIENT_BUFFER ? kPlatReadTooLong : kPlatReadFailed;
    return nullptr;
  }
  if (!to_long_form(w)) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    *why = kPlatReadTooLong;
    return nullptr;
  }
  // A look first, so a folder or a device is never opened at all.
  const DWORD attr = attributes_of(path, w.text);
  if (attr == INVALID_FILE_ATTRIBUTES) {
    const DWORD e = GetLastError();
    *why = read_error_of(e);
    if (*why == kPlatReadFailed) {
      // Wine's view of a named pipe or a device node on its host's disk has no attributes; a
      // handle with no access to its data says what it is.
      HANDLE h = open_end(w.text);
      if (h != INVALID_HANDLE_VALUE) {
        const DWORD type = GetFileType(h);
        CloseHandle(h);
        if (type == FILE_TYPE_PIPE) *why = kPlatReadPipe;
        else if (type == FILE_TYPE_CHAR) *why = kPlatReadDevice;
      }
      SetLastError(e);
    }
    return nullptr;
  }
  if (attr & FILE_ATTRIBUTE_DIRECTORY) {
    *why = kPlatReadFolder;
    return nullptr;
  }
  if (attr & FILE_ATTRIBUTE_DEVICE) {
    *why = kPlatReadDevice;
    return nullptr;
  }
  HANDLE h = plat_test_call_fails(kPlatTestOpen, path)
                 ? INVALID_HANDLE_VALUE
                 : CreateFileW(w.text, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    *why = read_error_of(GetLastError());
    return nullptr;
  }
  // Names such as "CON" or "\\.\pipe\x" open a console or a pipe, never a file: refused before
  // anything reads (and waits on) them.
  const DWORD type = GetFileType(h);
  LARGE_INTEGER length;
  if (type != FILE_TYPE_DISK || !GetFileSizeEx(h, &length)) {
    *why = type == FILE_TYPE_PIPE ? kPlatReadPipe : type == FILE_TYPE_DISK ? kPlatReadFailed : kPlatReadDevice;
    CloseHandle(h);
    return nullptr;
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY | _O_BINARY);
  if (fd < 0) {
    CloseHandle(h);
    *why = kPlatReadFailed;
    return nullptr;
  }
  FILE *f = _fdopen(fd, "rb");
  if (!f) {
    _close(fd);
    *why = kPlatReadFailed;
    return nullptr;
  }
  *why = kPlatReadOk;
  if (size) *size = int64_t(length.QuadPart);
  return f;
}

namespace {

PlatWriteError write_error_of(DWORD e) {
  switch (e) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_INVALID_NAME:
    case ERROR_DIRECTORY: return kPlatWriteNoFolder;
    case ERROR_FILENAME_EXCED_RANGE: return kPlatWriteTooLong;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return kPlatWriteDenied;
    case ERROR_WRITE_PROTECT: return kPlatWriteReadOnly;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return kPlatWriteFull;
    case ERROR_WRITE_FAULT:
    case ERROR_CRC:
    case ERROR_IO_DEVICE: return kPlatWriteDevice;
    default: return kPlatWriteFailed;
  }
}

// The path in the form the wide calls take, long paths included; false (with why) when not.
bool wide_target(const char *path, WidePath &w, PlatWriteError *why) {
  if (!w.set(path)) {
    *why = GetLastError() == ERROR_INSUFFICIENT_BUFFER ? kPlatWriteTooLong : kPlatWriteFailed;
    return false;
  }
  if (!to_long_form(w)) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    *why = kPlatWriteTooLong;
    return false;
  }
  return true;
}

// Clears a name of the program's own for a fresh file: a stale file or a link (removed itself,
// never what it points at) goes; a folder stays and is reported.
PlatWriteError clear_for_fresh(const wchar_t *path, const char **cleared) {
  const DWORD attr = GetFileAttributesW(path);
  if (attr == INVALID_FILE_ATTRIBUTES) {
    const DWORD e = GetLastError();
    return e == ERROR_FILE_NOT_FOUND ? kPlatWriteOk : write_error_of(e);
  }
  const bool link = (attr & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  if ((attr & FILE_ATTRIBUTE_DIRECTORY) && !link) return kPlatWriteFolder;
  if (attr & FILE_ATTRIBUTE_READONLY) SetFileAttributesW(path, attr & ~DWORD(FILE_ATTRIBUTE_READONLY));
  const bool gone = (attr & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(path) != 0 : DeleteFileW(path) != 0;
  if (!gone && GetLastError() != ERROR_FILE_NOT_FOUND) return kPlatWriteStuck;
  *cleared = link ? "a symbolic link" : "a file";
  return kPlatWriteOk;
}

}  // namespace

FILE *plat_open_write(const char *path, PlatWriteMode mode, PlatWriteError *why, const char **cleared) {
  PlatWriteError ignored;
  const char *ignored_text;
  if (!why) why = &ignored;
  if (!cleared) cleared = &ignored_text;
  *cleared = "";
  if (!path || !*path) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    *why = kPlatWriteNoFolder;
    return nullptr;
  }
  if (names_no_file(path)) {
    *why = kPlatWriteNotFile;
    return nullptr;
  }
  WidePath w;
  if (!wide_target(path, w, why)) return nullptr;
  HANDLE h = INVALID_HANDLE_VALUE;
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_DELETE;
  const DWORD access = mode == kPlatWriteAppend ? FILE_APPEND_DATA | SYNCHRONIZE : GENERIC_WRITE;
  if (mode == kPlatWriteFresh) {
    for (int attempt = 0; attempt < 3 && h == INVALID_HANDLE_VALUE; attempt++) {
      if ((*why = clear_for_fresh(w.text, cleared)) != kPlatWriteOk) return nullptr;
      // CREATE_NEW never opens what stands at the name, a link included.
      h = CreateFileW(w.text, access, share, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (h == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS)
        break;
    }
  } else {
    const DWORD attr = GetFileAttributesW(w.text);
    if (attr != INVALID_FILE_ATTRIBUTES && (attr & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE))) {
      *why = (attr & FILE_ATTRIBUTE_DIRECTORY) ? kPlatWriteFolder : kPlatWriteNotFile;
      return nullptr;
    }
    h = CreateFileW(w.text, access, share, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD e = GetLastError();
    // A folder answers a create with "access denied".
    *why = e == ERROR_ACCESS_DENIED && plat_is_directory(path) ? kPlatWriteFolder : write_error_of(e);
    return nullptr;
  }
  if (GetFileType(h) != FILE_TYPE_DISK) {
    CloseHandle(h);
    *why = kPlatWriteNotFile;
    return nullptr;
  }
  if (mode == kPlatWriteTruncate && !SetEndOfFile(h)) {
    *why = write_error_of(GetLastError());
    CloseHandle(h);
    return nullptr;
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_BINARY | (mode == kPlatWriteAppend ? _O_APPEND : 0));
  if (fd < 0) {
    CloseHandle(h);
    *why = kPlatWriteFailed;
    return nullptr;
  }
  FILE *f = _fdopen(fd, mode == kPlatWriteAppend ? "ab" : "wb");
  if (!f) {
    _close(fd);
    *why = kPlatWriteFailed;
    return nullptr;
  }
  *why = kPlatWriteOk;
  return f;
}

PlatWriteError plat_sync_written(FILE *f) {
  HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f)));
  if (h != INVALID_HANDLE_VALUE && sync_handle(h)) return kPlatWriteOk;
  const PlatWriteError why = write_error_of(GetLastError());
  return why == kPlatWriteFailed ? kPlatWriteDevice : why;
}

PlatWriteError plat_move_over(const char *from, const char *to) {
  WidePath a, b;
  PlatWriteError why = kPlatWriteOk;
  if (!wide_target(from, a, &why) || !wide_target(to, b, &why)) return why;
  if (MoveFileExW(a.text, b.text, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return kPlatWriteOk;
  const DWORD e = GetLastError();
  return e == ERROR_ACCESS_DENIED && plat_is_directory(to) ? kPlatWriteFolder : write_error_of(e);
}

namespace {

// What an open handle (reached through every reparse point) stands for, as the writer sees it.
PlatWriteError handle_kind(HANDLE h) {
  const DWORD type = GetFileType(h);
  if (type == FILE_TYPE_PIPE) return kPlatWritePipe;
  if (type != FILE_TYPE_DISK) return kPlatWriteIsDevice;
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileInformationByHandle(h, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
    return kPlatWriteFolder;
  return kPlatWriteOk;
}

}  // namespace

PlatWriteError plat_write_target_kind(const char *path) {
  if (!path || !*path) return kPlatWriteOk;
  if (names_no_file(path)) return kPlatWriteIsDevice;
  WidePath w;
  if (!w.set_long(path)) return kPlatWriteOk;
  const DWORD attr = GetFileAttributesW(w.text);
  if (attr == INVALID_FILE_ATTRIBUTES) {
    // Nothing there; anything else that has no attributes to give (wine's view of a named pipe
    // or a device node on its host's disk) is asked through a handle.
    const DWORD e = GetLastError();
    if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) return kPlatWriteOk;
  } else {
    if (attr & FILE_ATTRIBUTE_DEVICE) return kPlatWriteIsDevice;
    if ((attr & FILE_ATTRIBUTE_DIRECTORY) && !(attr & FILE_ATTRIBUTE_REPARSE_POINT)) return kPlatWriteFolder;
    if (!(attr & FILE_ATTRIBUTE_REPARSE_POINT)) return kPlatWriteOk;
  }
  // A reparse point is followed to its end, and the handle says what stands there.
  HANDLE h = open_end(w.text);
  if (h == INVALID_HANDLE_VALUE) return kPlatWriteOk;
  const PlatWriteError kind = handle_kind(h);
  CloseHandle(h);
  return kind;
}

namespace {

// Where a chain of links that leads to nothing there yet ends: each link's own target read in
// turn, as many as the system itself follows. Null (with why) for a loop, a link that cannot be
// read, or another kind of reparse point on the way.
char *dangling_link_end(const wchar_t *start, PlatWriteError *why) {
  WidePath at, target;
  if (!at.text || !target.text) return nullptr;
  wcscpy(at.text, start);
  std::vector<unsigned char> data(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
  for (int hops = 0; hops <= 40; hops++) {
    const DWORD attr = GetFileAttributesW(at.text);
    if (hops > 0 && (attr == INVALID_FILE_ATTRIBUTES || !(attr & FILE_ATTRIBUTE_REPARSE_POINT))) {
      if (attr == INVALID_FILE_ATTRIBUTES && GetLastError() != ERROR_FILE_NOT_FOUND) break;
      return utf8_copy(at.text);  // the end of the chain: nothing there yet (or a file)
    }
    HANDLE h = CreateFileW(at.text, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) break;
    DWORD got = 0;
    const BOOL read = DeviceIoControl(h, FSCTL_GET_REPARSE_POINT, nullptr, 0, data.data(), DWORD(data.size()), &got,
                                      nullptr);
    CloseHandle(h);
    bool relative = false;
    if (!read || !win_reparse_link_target(data.data(), got, target.text, kPathMax, &relative)) break;
    WidePath next;
    if (!next.text || !win_link_target_path(at.text, target.text, relative, next.text, kPathMax)) break;
    wcscpy(at.text, next.text);
  }
  SetLastError(ERROR_CANT_RESOLVE_FILENAME);
  *why = kPlatWriteBadLink;
  return nullptr;
}

}  // namespace

char *plat_link_target(const char *path, PlatWriteError *why) {
  WidePath w;
  if (!path || !w.set_long(path)) return nullptr;
  const DWORD attr = GetFileAttributesW(w.text);
  if (attr == INVALID_FILE_ATTRIBUTES || !(attr & FILE_ATTRIBUTE_REPARSE_POINT) || (attr & FILE_ATTRIBUTE_DIRECTORY))
    return nullptr;
  // The system follows the whole chain on an open (FILE_FLAG_OPEN_REPARSE_POINT is not given);
  // the handle then names the file it ends at.
  HANDLE h = open_end(w.text);
  // A link whose end is not there yet: the write makes that end, as on every system.
  if (h == INVALID_HANDLE_VALUE && (GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND))
    return dangling_link_end(w.text, why);
  WidePath final_path;
  DWORD n = 0;
  if (h != INVALID_HANDLE_VALUE) {
    // A pipe or a device has no path on a disk to name: refused as what it is.
    const PlatWriteError kind = GetFileType(h) == FILE_TYPE_DISK ? kPlatWriteOk : handle_kind(h);
    if (kind != kPlatWriteOk) {
      CloseHandle(h);
      *why = kind;
      return nullptr;
    }
    n = GetFinalPathNameByHandleW(h, final_path.text, DWORD(kPathMax), FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    CloseHandle(h);
  }
  char *out = nullptr;
  if (n > 0 && n < DWORD(kPathMax)) {
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, final_path.text, -1, nullptr, 0, nullptr, nullptr);
    out = bytes > 0 ? static_cast<char *>(malloc(size_t(bytes))) : nullptr;
    if (out && WideCharToMultiByte(CP_UTF8, 0, final_path.text, -1, out, bytes, nullptr, nullptr) <= 0) {
      free(out);
      out = nullptr;
    }
  }
  // A link whose file is gone (or a reparse point that is no link) names nothing to write.
  if (!out) *why = kPlatWriteBadLink;
  return out;
}

bool plat_file_read_only(const char *path) {
  WidePath w;
  if (!w.set_long(path)) return false;
  const DWORD attr = GetFileAttributesW(w.text);
  return attr != INVALID_FILE_ATTRIBUTES && !(attr & FILE_ATTRIBUTE_DIRECTORY) && (attr & FILE_ATTRIBUTE_READONLY);
}

int plat_stdout_to_stderr() {
  fflush(stdout);
  const int out = _fileno(stdout);
  const int saved = _dup(out);
  if (saved < 0) return -1;
  if (_dup2(_fileno(stderr), out) != 0) {
    _close(saved);
    return -1;
  }
  return saved;
}

bool plat_stdout_restore(int handle) {
  if (handle < 0) return false;
  fflush(stdout);
  const bool ok = _dup2(handle, _fileno(stdout)) == 0;
  _close(handle);
  return ok;
}

int plat_path_exists(const char *path) {
  WidePath w;
  if (!path) return 0;
  if (!w.set_long(path)) {
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return -1;
  }
  if (attributes_of(path, w.text) != INVALID_FILE_ATTRIBUTES) return 1;
  switch (GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_INVALID_NAME:
    case ERROR_DIRECTORY:
      return 0;
    default:
      return -1;
  }
}

// The attributes Windows gives a path are the link's own (a reparse point) and never its
// target's, so the same query answers for the entry itself.
int plat_entry_exists(const char *path) { return plat_path_exists(path); }

bool plat_make_directories(const char *path) {
  if (!path || !*path) return false;
  WidePath w;
  if (!w.set_long(path)) {
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return false;
  }
  DWORD attr = GetFileAttributesW(w.text);
  if (attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_DIRECTORY)) return true;
  size_t n = wcslen(w.text);
  // Skip what is never created: a drive ("C:\"), a share ("\\server\share\"), and either of
  // them behind the long form's "\\?\" or "\\?\UNC\".
  size_t start = 0;
  const wchar_t *rest = w.text;
  if (wcsncmp(rest, L"\\\\?\\UNC\\", 8) == 0) {
    start = 8;
  } else if (wcsncmp(rest, L"\\\\?\\", 4) == 0) {
    start = 4;
  } else if (n >= 2 && (rest[0] == L'\\' || rest[0] == L'/') && (rest[1] == L'\\' || rest[1] == L'/')) {
    start = 2;
  }
  if (start == 4 || (start == 0 && n >= 2)) {
    if (n >= start + 2 && w.text[start + 1] == L':') start += 2;
  } else if (start == 8 || start == 2) {
    int seps = 0;  // past the server's and the share's names
    for (; start < n && seps < 2; start++)
      if (w.text[start] == L'\\' || w.text[start] == L'/') seps++;
  }
  for (size_t i = start + 1; i <= n; i++) {
    bool sep = i < n && (w.text[i] == L'\\' || w.text[i] == L'/');
    if (i < n && !sep) continue;
    if (w.text[i - 1] == L'\\' || w.text[i - 1] == L'/') continue;
    wchar_t saved = w.text[i];
    w.text[i] = 0;
    if (!CreateDirectoryW(w.text, nullptr)) {
      DWORD e = GetLastError();
      DWORD a = GetFileAttributesW(w.text);
      if (!(e == ERROR_ALREADY_EXISTS && a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY))) {
        w.text[i] = saved;
        SetLastError(e == ERROR_ALREADY_EXISTS ? ERROR_DIRECTORY : e);
        return false;
      }
    }
    w.text[i] = saved;
  }
  return true;
}

namespace {

// An error code of the program's own (bit 29 marks one): a link this system would move as what
// it leads to.
constexpr DWORD kErrorLinkMovesItsEnd = 0x20000001;

// Whether a move of `path` moves the entry itself. Windows moves a link as the link. Wine shows
// a POSIX symbolic link as a reparse point but holds no link data for it, and its moves and
// removals act on the folder or file the link leads to: the player's folder behind the link
// would leave its place, and the link would lead nowhere.
bool moves_as_itself(const wchar_t *path) {
  const DWORD attr = GetFileAttributesW(path);
  if (attr == INVALID_FILE_ATTRIBUTES || !(attr & FILE_ATTRIBUTE_REPARSE_POINT)) return true;
  HANDLE h = CreateFileW(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return true;  // the move itself says what stops it
  static thread_local BYTE data[MAXIMUM_REPARSE_DATA_BUFFER_SIZE];
  DWORD got = 0;
  const bool read = DeviceIoControl(h, FSCTL_GET_REPARSE_POINT, nullptr, 0, data, sizeof data, &got, nullptr) != 0;
  const DWORD why = GetLastError();
  CloseHandle(h);
  return read || why != ERROR_NOT_A_REPARSE_POINT;
}

}  // namespace

bool plat_rename_path(const char *from, const char *to) {
  WidePath a, b;
  if (!a.set_long(from) || !b.set_long(to)) {
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return false;
  }
  if (!moves_as_itself(a.text)) {
    SetLastError(kErrorLinkMovesItsEnd);
    return false;
  }
  // Without MOVEFILE_REPLACE_EXISTING the move fails when the target exists, and it moves
  // directories as well as files.
  return MoveFileExW(a.text, b.text, MOVEFILE_WRITE_THROUGH) != 0;
}

bool plat_rename_target_taken() {
  switch (GetLastError()) {
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
    // Wine's answer for a folder moved to the name of a link that leads nowhere, which it shows
    // as no entry at all.
    case ERROR_DIRECTORY:
      return true;
    default:
      return false;
  }
}

namespace {

bool file_identity(const char *path, BY_HANDLE_FILE_INFORMATION *info) {
  WidePath w;
  if (!path || !w.set_long(path)) return false;
  HANDLE h = CreateFileW(w.text, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const bool ok = GetFileInformationByHandle(h, info) != 0;
  CloseHandle(h);
  return ok;
}

bool remove_tree_wide(wchar_t *path, size_t length) {
  DWORD attr = GetFileAttributesW(path);
  if (attr == INVALID_FILE_ATTRIBUTES) {
    DWORD e = GetLastError();
    return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND;
  }
  if (attr & FILE_ATTRIBUTE_READONLY) SetFileAttributesW(path, attr & ~DWORD(FILE_ATTRIBUTE_READONLY));
  if (!(attr & FILE_ATTRIBUTE_DIRECTORY)) return DeleteFileW(path) != 0;
  // A directory link or junction is removed itself; what it points at is left alone.
  if (attr & FILE_ATTRIBUTE_REPARSE_POINT) return RemoveDirectoryW(path) != 0;
  if (length + 3 >= size_t(kPathMax)) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return false;
  }
  path[length] = L'\\';
  path[length + 1] = L'*';
  path[length + 2] = 0;
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileW(path, &fd);
  path[length] = 0;
  bool ok = true;
  DWORD first_error = 0;
  if (h != INVALID_HANDLE_VALUE) {
    do {
      if (wcscmp(fd.cFileName, L".") == 0 || wcscmp(fd.cFileName, L"..") == 0) continue;
      size_t name = wcslen(fd.cFileName);
      if (length + 1 + name + 3 >= size_t(kPathMax)) {
        if (ok) first_error = ERROR_FILENAME_EXCED_RANGE;
        ok = false;
        continue;
      }
      path[length] = L'\\';
      memcpy(path + length + 1, fd.cFileName, (name + 1) * sizeof(wchar_t));
      if (!remove_tree_wide(path, length + 1 + name) && ok) {
        ok = false;
        first_error = GetLastError();
      }
      path[length] = 0;
    } while (FindNextFileW(h, &fd));
    FindClose(h);
  }
  if (!ok) {
    SetLastError(first_error);
    return false;
  }
  return RemoveDirectoryW(path) != 0;
}

}  // namespace

bool plat_same_file(const char *a, const char *b) {
  BY_HANDLE_FILE_INFORMATION ia, ib;
  if (!file_identity(a, &ia) || !file_identity(b, &ib)) return false;
  return ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber && ia.nFileIndexHigh == ib.nFileIndexHigh &&
         ia.nFileIndexLow == ib.nFileIndexLow;
}

bool plat_remove_tree(const char *path) {
  WidePath w;
  if (!path || !*path || !w.set_long(path)) return false;
  size_t n = wcslen(w.text);
  while (n > 1 && (w.text[n - 1] == L'\\' || w.text[n - 1] == L'/')) w.text[--n] = 0;
  return remove_tree_wide(w.text, n);
}

void plat_last_error_text(char *out, size_t capacity) {
  if (!out || capacity == 0) return;
  DWORD code = GetLastError();
  if (code == kErrorLinkMovesItsEnd) {
    snprintf(out, capacity, "it is a link, and this system would move what it leads to instead of the link");
    return;
  }
  wchar_t text[512];
  DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                           DWORD(sizeof text / sizeof text[0]), nullptr);
  while (n > 0 && (text[n - 1] == L'\r' || text[n - 1] == L'\n' || text[n - 1] == L' ' || text[n - 1] == L'.'))
    text[--n] = 0;
  if (n == 0 || WideCharToMultiByte(CP_UTF8, 0, text, -1, out, int(capacity > 0x7fffffff ? 0x7fffffff : capacity),
                                    nullptr, nullptr) <= 0)
    snprintf(out, capacity, "system error %lu", static_cast<unsigned long>(code));
}
