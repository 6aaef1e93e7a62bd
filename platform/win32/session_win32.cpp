// Win32 console attachment and end-of-program watchers: a console control handler for Ctrl+C,
// Ctrl+Break and a closing console, and a hidden top-level window of the main thread that
// hears the end of the session and carries the console's requests over to the main thread.
#include "platform/session.h"

#include <windows.h>

#include <io.h>

#include <atomic>
#include <cstdio>

namespace {

// The system ends a process about five seconds after its console closes.
constexpr DWORD kCloseHoldMs = 4500;
constexpr UINT kMsgEndRequest = WM_APP + 1;
constexpr wchar_t kClassName[] = L"DrovaneSessionWatch";

std::atomic<void (*)(int)> s_request;
std::atomic<void (*)(int)> s_save_now;
std::atomic<HWND> s_window;
HANDLE s_released;

bool usable(HANDLE h) { return h && h != INVALID_HANDLE_VALUE && GetFileType(h) != FILE_TYPE_UNKNOWN; }

bool reopen_on_console(FILE *stream, DWORD which) {
  if (!freopen("CONOUT$", "w", stream)) return false;
  SetStdHandle(which, reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream))));
  return true;
}

LRESULT CALLBACK watch_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case kMsgEndRequest:
      if (void (*request)(int) = s_request.load()) request(int(wparam));
      return 0;
    case WM_QUERYENDSESSION:
      return TRUE;
    case WM_ENDSESSION:
      if (wparam)
        if (void (*save_now)(int) = s_save_now.load()) save_now(kPlatEndSession);
      return 0;
    default:
      return DefWindowProcW(window, message, wparam, lparam);
  }
}

// Runs on a thread the system starts for each console event.
BOOL WINAPI on_console_event(DWORD type) {
  int kind = 0;
  switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT: kind = kPlatEndInterrupt; break;
    case CTRL_CLOSE_EVENT: kind = kPlatEndConsoleClose; break;
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT: kind = kPlatEndSession; break;
    default: return FALSE;
  }
  const HWND window = s_window.load();
  if (!window || !PostMessageW(window, kMsgEndRequest, WPARAM(kind), 0)) return FALSE;
  // The process ends when the handler of these returns: give the normal shutdown its time.
  if (kind != kPlatEndInterrupt && s_released) WaitForSingleObject(s_released, kCloseHoldMs);
  return TRUE;
}

}  // namespace

bool plat_console_attach() {
  const bool out_ok = usable(GetStdHandle(STD_OUTPUT_HANDLE));
  const bool err_ok = usable(GetStdHandle(STD_ERROR_HANDLE));
  // Fails when the parent has no console (a double-click) or this process already has one.
  if (!AttachConsole(ATTACH_PARENT_PROCESS)) return false;
  bool any = false;
  if (!out_ok && reopen_on_console(stdout, STD_OUTPUT_HANDLE)) any = true;
  if (!err_ok && reopen_on_console(stderr, STD_ERROR_HANDLE)) any = true;
  return any;
}

bool plat_stderr_reaches_someone() { return usable(GetStdHandle(STD_ERROR_HANDLE)); }

void plat_end_watch(const PlatEndHooks *hooks, void *native_window) {
  s_request.store(hooks ? hooks->request : nullptr);
  s_save_now.store(hooks ? hooks->save_now : nullptr);
  if (!native_window) return;
  static bool tried;
  if (tried) return;
  tried = true;
  if (!s_released) s_released = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  WNDCLASSW wc = {};
  wc.lpfnWndProc = watch_proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = kClassName;
  RegisterClassW(&wc);
  // A top-level window, never shown: message-only windows do not hear the session's end.
  const HWND window = CreateWindowExW(0, kClassName, L"", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr,
                                      wc.hInstance, nullptr);
  if (!window) return;
  s_window.store(window);
  SetConsoleCtrlHandler(on_console_event, TRUE);
}

void plat_end_release() {
  if (s_released) SetEvent(s_released);
}
