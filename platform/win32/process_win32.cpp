// Win32 processes: CreateProcessW from a UTF-8 command line, GetProcessTimes for the CPU time,
// GetACP for the code page, and SetWindowPos / SetForegroundWindow to raise a window.
#include "platform/process.h"

#include "platform/platform.h"

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// UTF-8 to a new UTF-16 heap text; null when it does not convert.
wchar_t *widen_alloc(const char *s) {
  // The length of -1 makes the count include the ending NUL: "abc" gives n = 4 and a buffer of 8
  // bytes. The caller releases the result with free().
  int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s, -1, nullptr, 0);
  if (n <= 0) return nullptr;
  wchar_t *w = static_cast<wchar_t *>(malloc(sizeof(wchar_t) * size_t(n)));
  if (w && MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s, -1, w, n) != n) {
    free(w);
    w = nullptr;
  }
  return w;
}

double filetime_seconds(const FILETIME &t) {
  // A FILETIME counts 100 ns ticks in two 32-bit halves. The high half is widened before the
  // shift, as a 32-bit value cannot be shifted by 32: high 1, low 0 is 4294967296 ticks, about
  // 429.5 seconds.
  return double((uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime) / 1e7;
}

}  // namespace

bool plat_process_spawn(const char *exe, const char *command_line, const char *const *argv,
                        unsigned long *error_code) {
  (void)argv;
  if (error_code) *error_code = 0;
  if (!exe || !*exe || !command_line) {
    if (error_code) *error_code = ERROR_INVALID_PARAMETER;
    return false;
  }
  wchar_t *app = widen_alloc(exe);
  wchar_t *line = widen_alloc(command_line);  // CreateProcessW may write into the line
  if (!app || !line) {  // not UTF-8 (or no memory for the copy)
    if (error_code) *error_code = ERROR_NO_UNICODE_TRANSLATION;
    free(app);
    free(line);
    return false;
  }
  STARTUPINFOW si;
  ZeroMemory(&si, sizeof si);
  si.cb = sizeof si;
  PROCESS_INFORMATION pi;
  ZeroMemory(&pi, sizeof pi);
  BOOL ok = CreateProcessW(app, line, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi);
  // Read before the frees below, since a later call may overwrite the thread's last error.
  DWORD err = ok ? 0 : GetLastError();
  free(app);
  free(line);
  if (!ok) {
    if (error_code) *error_code = err;
    return false;
  }
  // Closing both handles does not end the child; it runs on by itself and its exit code is not
  // collected.
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return true;
}

double plat_process_cpu_seconds() {
  FILETIME created, exited, kernel, user;
  // -1.0 marks a failed query. Otherwise the sum covers all threads of the process, so it can grow
  // faster than wall time.
  if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return -1.0;
  return filetime_seconds(kernel) + filetime_seconds(user);
}

unsigned plat_process_code_page() { return unsigned(GetACP()); }

bool plat_x11_window_title(void *, unsigned long, const char *) { return false; }

void plat_window_raise(void *native_handle) {
  HWND hwnd = static_cast<HWND>(native_handle);
  if (!hwnd || !IsWindow(hwnd)) return;
  // The zeros for position and size are ignored because of SWP_NOMOVE and SWP_NOSIZE; only the
  // stacking order and visibility change.
  SetWindowPos(hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_SHOWWINDOW);
  SetForegroundWindow(hwnd);
  BringWindowToTop(hwnd);
}

long plat_process_id() { return long(GetCurrentProcessId()); }

bool plat_process_alive(long pid) {
  if (pid <= 0) return false;
  HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, DWORD(pid));
  // Other errors, such as access denied, mean that the process exists but may not be opened, so it
  // counts as alive.
  if (!h) return GetLastError() != ERROR_INVALID_PARAMETER;  // no such process
  DWORD code = 0;
  // Opening is not proof of life: a process object outlasts its process while somebody holds a
  // handle to it, so the exit code decides. A failed query counts as running.
  const bool running = !GetExitCodeProcess(h, &code) || code == STILL_ACTIVE;
  CloseHandle(h);
  return running;
}

int plat_pin_controller_libraries() {
  // Every XInput a library may pick; only those already loaded are found (nothing is loaded here).
  static const wchar_t *const kNames[] = {L"xinput1_4.dll", L"xinput1_3.dll", L"xinput9_1_0.dll", L"xinput1_2.dll",
                                          L"xinput1_1.dll"};
  int kept = 0;
  for (const wchar_t *name : kNames) {
    HMODULE module = nullptr;
    // A pinned module stays loaded until the process ends, however often FreeLibrary is called on
    // it, so no handle needs keeping here.
    if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN, name, &module) && module) ++kept;
  }
  return kept;
}

namespace {

// One argument as the C runtime splits command lines: quoted when it is empty or holds a blank
// or a quote; backslashes doubled only where they come before a quote.
void append_argument(std::string &line, const char *arg) {
  if (!line.empty()) line += ' ';
  if (*arg && !strpbrk(arg, " \t\n\v\"")) {
    line += arg;
    return;
  }
  line += '"';
  for (const char *p = arg;; ++p) {
    size_t slashes = 0;
    while (*p == '\\') {
      ++p;
      ++slashes;
    }
    if (!*p) {
      line.append(slashes * 2, '\\');
      break;
    }
    // Two for each backslash and one more to escape the quote itself: a\"b has one backslash
    // before its quote, so three are written, then the quote.
    if (*p == '"') line.append(slashes * 2 + 1, '\\');
    else line.append(slashes, '\\');
    line += *p;
  }
  line += '"';
}

bool has_separator(const char *s) { return strpbrk(s, "/\\:") != nullptr; }

bool file_is_regular(const char *path) {
  wchar_t *w = widen_alloc(path);
  if (!w) return false;
  DWORD attr = GetFileAttributesW(w);
  free(w);
  return attr != INVALID_FILE_ATTRIBUTES && !(attr & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

struct PlatChild {
  HANDLE process;
  HANDLE out_read;  // null without captured output
};

bool plat_child_start(const char *const *argv, const char *cwd, int flags, PlatChild **out,
                      unsigned long *error_code) {
  if (out) *out = nullptr;
  if (error_code) *error_code = 0;
  auto fail = [&](DWORD code) {
    if (error_code) *error_code = code;
    return false;
  };
  if (!out || !argv || !argv[0] || !*argv[0]) return fail(ERROR_INVALID_PARAMETER);
  char program[4096];
  if (has_separator(argv[0])) {
    snprintf(program, sizeof program, "%s", argv[0]);
  } else if (!plat_find_program(argv[0], program, sizeof program)) {
    return fail(ERROR_FILE_NOT_FOUND);
  }
  std::string line;
  // The line starts with argv[0] as the caller wrote it, while the path found for it goes to
  // CreateProcessW separately.
  for (int i = 0; argv[i]; ++i) append_argument(line, argv[i]);
  // CreateProcessW takes at most 32767 characters with the NUL. The size here is in UTF-8 bytes,
  // which are never fewer than the UTF-16 units they become.
  if (line.size() >= 32767) return fail(ERROR_FILENAME_EXCED_RANGE);
  wchar_t *app = widen_alloc(program);
  wchar_t *wline = widen_alloc(line.c_str());
  // A null or empty cwd stays null, which starts the child in our own current folder; null is a
  // failure only when a folder was named.
  wchar_t *wcwd = cwd && *cwd ? widen_alloc(cwd) : nullptr;
  if (!app || !wline || (cwd && *cwd && !wcwd)) {
    free(app);
    free(wline);
    free(wcwd);
    return fail(ERROR_NO_UNICODE_TRANSLATION);
  }
  HANDLE out_read = nullptr, out_write = nullptr;
  STARTUPINFOEXW si;
  ZeroMemory(&si, sizeof si);
  si.StartupInfo.cb = sizeof si;
  LPPROC_THREAD_ATTRIBUTE_LIST attrs = nullptr;
  HANDLE inherit[3];
  DWORD inherit_count = 0;
  DWORD create = 0;
  BOOL inherit_handles = FALSE;
  if (flags & kPlatChildCaptureStdout) {
    SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
    if (!CreatePipe(&out_read, &out_write, &sa, 0)) {
      DWORD e = GetLastError();
      free(app);
      free(wline);
      free(wcwd);
      return fail(e);
    }
    // The pipe was made with both ends inheritable. A child holding the read end too would keep
    // the pipe open for reading after we close ours, and its writes would not fail.
    SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdOutput = out_write;
    si.StartupInfo.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.StartupInfo.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    inherit[inherit_count++] = out_write;
    // Only the pipe and our own standard handles go to the child, nothing else we hold.
    HANDLE std_handles[2] = {si.StartupInfo.hStdInput, si.StartupInfo.hStdError};
    for (HANDLE h : std_handles) {
      DWORD info = 0;
      // The handle list accepts inheritable handles only; one that is not would make
      // CreateProcessW fail.
      if (h && h != INVALID_HANDLE_VALUE && GetHandleInformation(h, &info) && (info & HANDLE_FLAG_INHERIT))
        inherit[inherit_count++] = h;
    }
    SIZE_T bytes = 0;
    // This call only reports the size needed, so its failure is expected and not checked.
    InitializeProcThreadAttributeList(nullptr, 1, 0, &bytes);
    attrs = static_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(malloc(bytes));
    if (attrs && InitializeProcThreadAttributeList(attrs, 1, 0, &bytes)) {
      // The list keeps a pointer to `inherit` and does not copy it, so the array must live until
      // CreateProcessW has returned.
      if (UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit,
                                    sizeof(HANDLE) * inherit_count, nullptr, nullptr)) {
        si.lpAttributeList = attrs;
        create |= EXTENDED_STARTUPINFO_PRESENT;
      } else {
        DeleteProcThreadAttributeList(attrs);
        free(attrs);
        attrs = nullptr;
      }
    } else {
      free(attrs);
      attrs = nullptr;
    }
    inherit_handles = TRUE;
  }
  if (flags & kPlatChildNoWindow) create |= CREATE_NO_WINDOW;
  if (flags & kPlatChildNewConsole) create |= CREATE_NEW_CONSOLE;
  PROCESS_INFORMATION pi;
  ZeroMemory(&pi, sizeof pi);
  BOOL ok = CreateProcessW(app, wline, nullptr, nullptr, inherit_handles, create, nullptr, wcwd,
                           &si.StartupInfo, &pi);
  DWORD err = ok ? 0 : GetLastError();
  if (attrs) {
    DeleteProcThreadAttributeList(attrs);
    free(attrs);
  }
  free(app);
  free(wline);
  free(wcwd);
  // Our copy of the write end must go: while it is open, plat_child_read would block after the
  // child's exit and not see the end of the output.
  if (out_write) CloseHandle(out_write);
  if (!ok) {
    if (out_read) CloseHandle(out_read);
    return fail(err);
  }
  CloseHandle(pi.hThread);
  PlatChild *c = static_cast<PlatChild *>(malloc(sizeof(PlatChild)));
  if (!c) {
    if (out_read) CloseHandle(out_read);
    // The child is already running but cannot be handed to the caller, so it is waited for. The
    // read end is closed first, so that a child blocked on a full pipe gets an error and can
    // finish.
    WaitForSingleObject(pi.hProcess, INFINITE);
    CloseHandle(pi.hProcess);
    return fail(ERROR_NOT_ENOUGH_MEMORY);
  }
  c->process = pi.hProcess;
  c->out_read = out_read;
  *out = c;
  return true;
}

long plat_child_read(PlatChild *child, void *buffer, size_t size) {
  if (!child || !child->out_read || !buffer) return -1;
  DWORD got = 0;
  // One read takes at most 64 KiB, which also keeps the count within a 32-bit long: a request for
  // 100000 bytes returns 65536 at most.
  DWORD want = size > 0x10000 ? 0x10000 : DWORD(size);
  // A broken pipe means that every write end is closed, which is the normal end of the output and
  // returns 0; other errors return -1.
  if (!ReadFile(child->out_read, buffer, want, &got, nullptr))
    return GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
  return long(got);
}

void plat_child_wait(PlatChild *child, int *exit_code) {
  if (!child) return;
  // Closed before the wait, or a child blocked on a full pipe would never exit. A caller that
  // wants all the output reads until 0 first; `child` is freed below.
  if (child->out_read) CloseHandle(child->out_read);
  WaitForSingleObject(child->process, INFINITE);
  DWORD code = 1;
  if (!GetExitCodeProcess(child->process, &code)) code = 1;
  CloseHandle(child->process);
  if (exit_code) *exit_code = int(code);
  free(child);
}

// Gives up the child without waiting for it: it keeps running, but its later writes to a captured
// output fail.
void plat_child_release(PlatChild *child) {
  if (!child) return;
  if (child->out_read) CloseHandle(child->out_read);
  CloseHandle(child->process);
  free(child);
}

bool plat_find_program(const char *name, char *out, size_t capacity) {
  if (!name || !*name || !out || capacity == 0) return false;
  out[0] = 0;
  if (has_separator(name)) return false;
  const char *path = plat_getenv("PATH");
  if (!path) return false;
  const char *dot = strrchr(name, '.');
  for (const char *p = path;;) {
    const char *end = strchr(p, ';');
    size_t len = end ? size_t(end - p) : strlen(p);
    if (len > 0) {
      const char *forms[2] = {"", ".exe"};
      for (const char *suffix : forms) {
        if (*suffix && dot) continue;
        if (!*suffix && !dot) continue;  // a bare name is tried with .exe only, as the system runs it
        const char *sep = (p[len - 1] == '\\' || p[len - 1] == '/') ? "" : "\\";
        int n = snprintf(out, capacity, "%.*s%s%s%s", int(len), p, sep, name, suffix);
        // A candidate cut short by `capacity` is passed over, as it would name a different file.
        if (n > 0 && size_t(n) < capacity && file_is_regular(out)) return true;
      }
    }
    if (!end) break;
    p = end + 1;
  }
  // Failed candidates were written to `out`, so it is emptied again.
  out[0] = 0;
  return false;
}

const char *plat_exe_suffix() { return ".exe"; }
char plat_path_list_separator() { return ';'; }

void plat_exit_now(int code) { ExitProcess(UINT(code)); }

// Writes to a pipe whose reader has gone fail with an error here; there is no signal to catch.
void plat_survive_closed_pipes() {}

// The console's Ctrl+C and close and the session's end are heard by the session watchers
// (session_win32.cpp) once the game's window shows; Windows has no hang-up or quit signal.
void plat_end_requests_install() {}

// Polling finds nothing on this platform; requests arrive through the hooks given to
// plat_end_watch.
int plat_end_request() { return kPlatEndNone; }

void plat_end_request_finish() { ExitProcess(UINT(128 + 3)); }

void plat_end_requests_reset_for_tests() {}
