// Files the crash path writes without the process heap, which the system's own path
// conversion takes: NT paths made by hand and opened through ntdll, the report stream (a C
// stream made in advance over a temporary file, copied to the report on closing) and copies.
#include "platform/crash.h"
#include "platform/win32/crash_files_win32.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <winternl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

bool plat_crash_widen(const char *text, wchar_t *out, int capacity) {
  return text && MultiByteToWideChar(CP_UTF8, 0, text, -1, out, capacity) > 0;
}

namespace {

using NtCreateFileFn = NTSTATUS(NTAPI *)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK, PLARGE_INTEGER,
                                         ULONG, ULONG, ULONG, ULONG, PVOID, ULONG);
using RtlNtStatusToDosErrorFn = ULONG(NTAPI *)(NTSTATUS);
struct Ntdll {
  NtCreateFileFn create_file;
  RtlNtStatusToDosErrorFn status_to_error;
};

const Ntdll &ntdll() {
  static Ntdll n;
  static LONG looked;
  if (InterlockedCompareExchange(&looked, 1, 0) == 0) {
    HMODULE m = GetModuleHandleW(L"ntdll.dll");
    if (m) {
      n.create_file = reinterpret_cast<NtCreateFileFn>(reinterpret_cast<void *>(GetProcAddress(m, "NtCreateFile")));
      n.status_to_error =
          reinterpret_cast<RtlNtStatusToDosErrorFn>(reinterpret_cast<void *>(GetProcAddress(m, "RtlNtStatusToDosError")));
    }
  }
  return n;
}

// An NT path ("\??\C:\dir\name", "\??\UNC\server\share\name") for a UTF-8 path, absolute or
// relative to the working directory, with "." and ".." resolved: what the system's own
// conversion gives, without the process heap it takes. Up to the system's longest path, 32,767
// characters, which is also all a UNICODE_STRING's byte count holds.
constexpr size_t kNtPathMax = 32768;  // characters with the terminating NUL
struct NtPath {
  wchar_t text[kNtPathMax];
  UNICODE_STRING name;
};

void set_name(NtPath *out, size_t length) {
  out->text[length] = 0;
  out->name.Buffer = out->text;
  out->name.Length = USHORT(length * sizeof(wchar_t));
  out->name.MaximumLength = USHORT(length * sizeof(wchar_t) + (length + 1 < kNtPathMax ? sizeof(wchar_t) : 0));
}

bool nt_path(const char *utf8, NtPath *out) {
  static wchar_t given[kNtPathMax], cwd[kNtPathMax], full[2 * kNtPathMax + 2];
  if (!plat_crash_widen(utf8, given, int(kNtPathMax)) || !given[0]) return false;
  for (wchar_t *c = given; *c; ++c)
    if (*c == L'/') *c = L'\\';
  if (given[0] == L'\\' && given[1] == L'\\' && (given[2] == L'?' || given[2] == L'.') && given[3] == L'\\') {
    // Already a device path ("\\?\C:\...", "\\.\..."): taken as it stands.
    const size_t len = wcslen(given + 4);
    if (len + 5 > kNtPathMax) return false;
    memcpy(out->text, L"\\??\\", 4 * sizeof(wchar_t));
    memcpy(out->text + 4, given + 4, len * sizeof(wchar_t));
    set_name(out, len + 4);
    return true;
  }
  size_t n = 0;
  auto put = [&](const wchar_t *t) {
    for (; *t; ++t) {
      if (n + 1 >= sizeof full / sizeof full[0]) return false;
      full[n++] = *t;
    }
    return true;
  };
  const bool drive = given[1] == L':';
  if ((given[0] == L'\\' && given[1] == L'\\') || (drive && given[2] == L'\\')) {
    if (!put(given)) return false;
  } else if (drive) {
    return false;  // relative to a drive's own working directory: not supported here
  } else {
    DWORD got = GetCurrentDirectoryW(DWORD(kNtPathMax), cwd);
    if (got == 0 || got >= kNtPathMax) return false;
    if (given[0] == L'\\') {  // from the root of the working directory's drive or share
      size_t root = 2;
      if (cwd[0] == L'\\' && cwd[1] == L'\\')
        for (int seps = 0; cwd[root] && seps < 2; ++root) seps += cwd[root] == L'\\';
      cwd[root] = 0;
    }
    if (!put(cwd) || !put(L"\\") || !put(given)) return false;
  }
  full[n] = 0;
  // The root stays; "." goes; ".." takes the component before it, never the root.
  const bool unc = full[0] == L'\\' && full[1] == L'\\';
  size_t at = 0;
  auto out_put = [&](const wchar_t *t, size_t len) {
    if (at + len >= kNtPathMax) return false;
    memcpy(out->text + at, t, len * sizeof(wchar_t));
    at += len;
    return true;
  };
  size_t i = 0;
  if (unc) {
    if (!out_put(L"\\??\\UNC", 7)) return false;
    i = 2;
    for (int part = 0; part < 2; ++part) {
      size_t start = i;
      while (full[i] && full[i] != L'\\') ++i;
      if (i == start || !out_put(L"\\", 1) || !out_put(full + start, i - start)) return false;
      if (full[i]) ++i;
    }
  } else {
    if (!out_put(L"\\??\\", 4) || !out_put(full, 2)) return false;
    i = 2;
  }
  const size_t root_end = at;
  while (full[i]) {
    while (full[i] == L'\\') ++i;
    size_t start = i;
    while (full[i] && full[i] != L'\\') ++i;
    size_t len = i - start;
    if (len == 0 || (len == 1 && full[start] == L'.')) continue;
    if (len == 2 && full[start] == L'.' && full[start + 1] == L'.') {
      while (at > root_end && out->text[at - 1] != L'\\') --at;
      if (at > root_end) --at;
      continue;
    }
    if (!out_put(L"\\", 1) || !out_put(full + start, len)) return false;
  }
  if (at == root_end && !out_put(L"\\", 1)) return false;
  set_name(out, at);
  return true;
}

void set_errno_from(NTSTATUS status) {
  const Ntdll &n = ntdll();
  switch (n.status_to_error ? n.status_to_error(status) : ERROR_GEN_FAILURE) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: errno = ENOENT; break;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION: errno = EACCES; break;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME: errno = EINVAL; break;
    default: errno = EIO; break;
  }
}

// Opens a file through ntdll: for writing (created, or emptied when it exists) or for reading.
// Null with errno set on failure.
HANDLE open_file(const char *path, bool for_writing) {
  static NtPath nt;
  const Ntdll &n = ntdll();
  if (!n.create_file) {
    errno = ENOSYS;
    return nullptr;
  }
  if (!nt_path(path, &nt)) {
    errno = EINVAL;
    return nullptr;
  }
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &nt.name, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
  IO_STATUS_BLOCK io;
  HANDLE h = nullptr;
  NTSTATUS status =
      for_writing ? n.create_file(&h, FILE_GENERIC_WRITE | DELETE, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL,
                                  FILE_SHARE_READ, FILE_OVERWRITE_IF,
                                  FILE_SYNCHRONOUS_IO_NONALERT | FILE_NON_DIRECTORY_FILE, nullptr, 0)
                  : n.create_file(&h, FILE_GENERIC_READ, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_OPEN,
                                  FILE_SYNCHRONOUS_IO_NONALERT | FILE_NON_DIRECTORY_FILE, nullptr, 0);
  if (status < 0) {
    set_errno_from(status);
    return nullptr;
  }
  return h;
}

// Copies `length` bytes (all when negative) from the start of `from` to `to` in 4096-byte chunks.
bool copy_handle(HANDLE from, long long length, HANDLE to) {
  static char chunk[4096];
  LARGE_INTEGER zero = {};
  if (!SetFilePointerEx(from, zero, nullptr, FILE_BEGIN)) return false;
  for (long long left = length; length < 0 || left > 0;) {
    DWORD want = sizeof chunk;
    if (length >= 0 && left < want) want = DWORD(left);
    DWORD got = 0;
    if (!ReadFile(from, chunk, want, &got, nullptr)) return false;
    if (got == 0) return length < 0;
    DWORD put = 0;
    if (!WriteFile(to, chunk, got, &put, nullptr) || put != got) return false;
    left -= got;
  }
  return true;
}

// The report stream: a C stream made once, ahead of any crash, over a temporary file that the
// system deletes when the process ends; a report is written into it and copied to its file on
// closing. Its buffer is static, and the stream has been used once, so that writing through it
// later needs nothing from the heap.
FILE *s_stream;
HANDLE s_stream_file;
HANDLE s_stream_target;
char s_stream_buffer[1 << 16];

bool prepare_stream() {
  if (s_stream) return true;
  ntdll();  // looked up now: a lookup on the crash path would take the loader's lock
  wchar_t dir[MAX_PATH + 1], name[MAX_PATH + 1];
  DWORD n = GetTempPathW(MAX_PATH + 1, dir);
  if (n == 0 || n > MAX_PATH || !GetTempFileNameW(dir, L"drv", 0, name)) return false;
  HANDLE h = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DeleteFileW(name);
    return false;
  }
  int fd = _open_osfhandle(intptr_t(h), _O_RDWR | _O_BINARY);
  if (fd < 0) {
    CloseHandle(h);
    return false;
  }
  FILE *f = _fdopen(fd, "w+b");
  if (!f) {
    _close(fd);
    return false;
  }
  setvbuf(f, s_stream_buffer, _IOFBF, sizeof s_stream_buffer);
  fprintf(f, "%s", "");
  fflush(f);
  s_stream = f;
  s_stream_file = h;
  return true;
}

}  // namespace

bool plat_crash_stream_prepare() { return prepare_stream(); }

const wchar_t *plat_crash_nt_path(const char *utf8) {
  static NtPath nt;
  return nt_path(utf8, &nt) ? nt.text : nullptr;
}

FILE *plat_crash_stream_open(const char *path) {
  if (!prepare_stream()) {
    errno = EIO;
    return nullptr;
  }
  if (s_stream_target) {
    errno = EBUSY;
    return nullptr;
  }
  HANDLE target = open_file(path, true);
  if (!target) return nullptr;
  fseek(s_stream, 0, SEEK_SET);  // nothing of a report that failed half-way
  clearerr(s_stream);
  s_stream_target = target;
  return s_stream;
}

bool plat_crash_stream_close(FILE *stream) {
  if (!stream || stream != s_stream || !s_stream_target) return false;
  bool ok = fflush(stream) == 0 && !ferror(stream);
  const long length = ftell(stream);
  ok = length >= 0 && copy_handle(s_stream_file, length, s_stream_target) && ok;
  if (!CloseHandle(s_stream_target)) ok = false;
  s_stream_target = nullptr;
  return ok;
}

int plat_crash_copy_file(const char *from, const char *to) {
  HANDLE in = open_file(from, false);
  if (!in) return -1;
  HANDLE out = open_file(to, true);
  if (!out) {
    CloseHandle(in);
    return 0;
  }
  bool ok = copy_handle(in, -1, out);
  CloseHandle(in);
  if (!ok) {
    // Gone when closed: deleting by name would take the heap.
    FILE_DISPOSITION_INFO gone = {TRUE};
    SetFileInformationByHandle(out, FileDispositionInfo, &gone, sizeof gone);
  }
  if (!CloseHandle(out)) ok = false;
  return ok ? 1 : 0;
}

