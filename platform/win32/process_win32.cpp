// Win32 processes: CreateProcessW from a UTF-8 command line, GetProcessTimes for the CPU time,
// GetACP for the code page, and SetWindowPos / SetForegroundWindow to raise a window.
#include "platform/process.h"

#include <windows.h>

#include <cstdint>
#include <cstdlib>

namespace {

// UTF-8 to a new UTF-16 heap text; null when it does not convert.
wchar_t *widen_alloc(const char *s) {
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
  DWORD err = ok ? 0 : GetLastError();
  free(app);
  free(line);
  if (!ok) {
    if (error_code) *error_code = err;
    return false;
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return true;
}

double plat_process_cpu_seconds() {
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return -1.0;
  return filetime_seconds(kernel) + filetime_seconds(user);
}

unsigned plat_process_code_page() { return unsigned(GetACP()); }

void plat_window_raise(void *native_handle) {
  HWND hwnd = static_cast<HWND>(native_handle);
  if (!hwnd || !IsWindow(hwnd)) return;
  SetWindowPos(hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_SHOWWINDOW);
  SetForegroundWindow(hwnd);
  BringWindowToTop(hwnd);
}

long plat_process_id() { return long(GetCurrentProcessId()); }
