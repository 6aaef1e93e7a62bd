// The Windows open-file dialog and message box.
#include "platform/dialog.h"

#include <windows.h>

#include <commdlg.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
wchar_t *widen(const char *s) {
  if (!s) s = "";
  int n = MultiByteToWideChar(CP_UTF8, 0, s, -1, nullptr, 0);
  if (n <= 0) return nullptr;
  wchar_t *w = static_cast<wchar_t *>(calloc(size_t(n), sizeof(wchar_t)));
  if (w) MultiByteToWideChar(CP_UTF8, 0, s, -1, w, n);
  return w;
}

// Brings the dialog (its frame window) to the very front once it exists.
UINT_PTR CALLBACK launcher_ofn_hook(HWND dialog, UINT message, WPARAM, LPARAM) {
  if (message == WM_INITDIALOG) {
    HWND frame = GetParent(dialog);
    if (!frame) frame = dialog;
    SetWindowPos(frame, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    ShowWindow(frame, SW_SHOW);
    BringWindowToTop(frame);
    SetForegroundWindow(frame);
    SetActiveWindow(frame);
  }
  return 0;
}

// label NUL pattern NUL ... NUL NUL, widened; null on failure.
wchar_t *filter_spec(const PlatFileFilter *filters, int filter_count) {
  size_t total = 2;
  for (int i = 0; i < filter_count; ++i) total += strlen(filters[i].label) + strlen(filters[i].pattern) + 2;
  char *spec = static_cast<char *>(calloc(total, 1));
  if (!spec) return nullptr;
  size_t at = 0;
  for (int i = 0; i < filter_count; ++i) {
    size_t a = strlen(filters[i].label), b = strlen(filters[i].pattern);
    memcpy(spec + at, filters[i].label, a);
    at += a + 1;
    memcpy(spec + at, filters[i].pattern, b);
    at += b + 1;
  }
  int wide_len = MultiByteToWideChar(CP_UTF8, 0, spec, int(total), nullptr, 0);
  wchar_t *wspec =
      wide_len > 0 ? static_cast<wchar_t *>(calloc(size_t(wide_len), sizeof(wchar_t))) : nullptr;
  if (wspec) MultiByteToWideChar(CP_UTF8, 0, spec, int(total), wspec, wide_len);
  free(spec);
  return wspec;
}
}  // namespace

int plat_open_file_dialog_owned(void *owner_handle, const char *title, const PlatFileFilter *filters,
                                int filter_count, char *path, size_t size) {
  if (!path || size == 0) return kPlatPickFailed;
  HWND owner = static_cast<HWND>(owner_handle);
  if (!owner) owner = GetActiveWindow();
  if (!owner) owner = GetForegroundWindow();
  // Room for the longest path the system takes, so no choice is ever too long for the dialog.
  constexpr DWORD kFileChars = 32768;
  wchar_t *file = static_cast<wchar_t *>(calloc(kFileChars, sizeof(wchar_t)));
  if (!file) return kPlatPickFailed;
  if (*path && MultiByteToWideChar(CP_UTF8, 0, path, -1, file, int(kFileChars)) <= 0) file[0] = 0;
  wchar_t *wspec = filter_spec(filters, filter_count);
  wchar_t *wtitle = widen(title);
  OPENFILENAMEW ofn;
  memset(&ofn, 0, sizeof ofn);
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = owner;
  ofn.lpstrFilter = wspec;
  ofn.nFilterIndex = 1;
  ofn.lpstrFile = file;
  ofn.nMaxFile = kFileChars;
  ofn.lpstrTitle = wtitle;
  ofn.Flags = OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR | OFN_DONTADDTORECENT |
              OFN_ENABLEHOOK;
  ofn.lpfnHook = launcher_ofn_hook;
  if (owner) EnableWindow(owner, FALSE);
  bool ok = GetOpenFileNameW(&ofn) != 0;
  const DWORD error = ok ? 0 : CommDlgExtendedError();
  if (owner) {
    EnableWindow(owner, TRUE);
    SetForegroundWindow(owner);
    SetActiveWindow(owner);
  }
  free(wspec);
  free(wtitle);
  if (!ok || !file[0]) {
    free(file);
    if (error) fprintf(stderr, "launcher: the file dialog failed (error 0x%lx)\n", static_cast<unsigned long>(error));
    return error ? kPlatPickFailed : kPlatPickCancelled;
  }
  const int n = WideCharToMultiByte(CP_UTF8, 0, file, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 0 || size_t(n) > size) {
    // A cut path would name another file: refused.
    fprintf(stderr, "launcher: the chosen path is too long (%d bytes, at most %zu)\n", n - 1, size - 1);
    free(file);
    return n <= 0 ? kPlatPickFailed : kPlatPickTooLong;
  }
  WideCharToMultiByte(CP_UTF8, 0, file, -1, path, n, nullptr, nullptr);
  free(file);
  return kPlatPickChosen;
}

bool plat_open_file_dialog(const char *title, const PlatFileFilter *filters, int filter_count, char *out,
                           size_t capacity) {
  if (!out || capacity == 0) return false;
  out[0] = 0;
  wchar_t *wspec = filter_spec(filters, filter_count);
  if (!wspec) return false;
  wchar_t *wtitle = widen(title);
  wchar_t file[MAX_PATH * 4] = {0};
  OPENFILENAMEW ofn;
  memset(&ofn, 0, sizeof ofn);
  ofn.lStructSize = sizeof ofn;
  ofn.lpstrFilter = wspec;
  ofn.nFilterIndex = 1;
  ofn.lpstrFile = file;
  ofn.nMaxFile = DWORD(sizeof file / sizeof file[0]);
  ofn.lpstrTitle = wtitle;
  ofn.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_NOCHANGEDIR;
  bool ok = GetOpenFileNameW(&ofn) != 0;
  free(wspec);
  free(wtitle);
  if (!ok) return false;
  int cap = int(capacity > 0x7fffffff ? 0x7fffffff : capacity);
  if (WideCharToMultiByte(CP_UTF8, 0, file, -1, out, cap, nullptr, nullptr) <= 0) {
    out[0] = 0;
    return false;
  }
  return true;
}

namespace {
UINT box_icon(PlatMessageKind kind) {
  return kind == kPlatMessageError ? MB_ICONERROR : kind == kPlatMessageInfo ? MB_ICONINFORMATION : MB_ICONEXCLAMATION;
}
}  // namespace

// MessageBox, and SDL's box built on the same controls, break words to their own width.
bool plat_message_box_breaks_lines() { return true; }

bool plat_message_box(const char *title, const char *text, PlatMessageKind kind) {
  wchar_t *wt = widen(title), *wx = widen(text);
  UINT flags = MB_OK | box_icon(kind);
  int r = (wt && wx) ? MessageBoxW(nullptr, wx, wt, flags) : 0;
  free(wt);
  free(wx);
  return r != 0;
}

bool plat_message_box_owned(void *owner, const char *title, const char *text, PlatMessageKind kind) {
  wchar_t *wt = widen(title), *wx = widen(text);
  // In front of a topmost or fullscreen owner too, and the active window, so the player sees it
  // and its OK takes the keyboard.
  const UINT flags = MB_OK | box_icon(kind) | MB_SETFOREGROUND | MB_TOPMOST;
  const int r = (wt && wx) ? MessageBoxW(static_cast<HWND>(owner), wx, wt, flags) : 0;
  free(wt);
  free(wx);
  return r != 0;
}

bool plat_dialogs_hidden_by_gl_windows() {
  // Wine names itself through an export of its ntdll; Windows' own has none.
  static const bool wine =
      GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
  return wine;
}

namespace {
void (*s_box_on_end)(int);
bool s_box_watching;

// Runs on a thread the system starts for the console's event.
BOOL WINAPI on_box_console_event(DWORD type) {
  int number = 0;
  switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT: number = 2; break;
    case CTRL_CLOSE_EVENT: number = 1; break;
    default: return FALSE;  // the session's end is heard by the session watcher
  }
  if (s_box_on_end) s_box_on_end(number);
  exit(128 + number);
}
}  // namespace

void plat_box_end_watch_start(void (*on_end)(int signal_number)) {
  if (s_box_watching) return;
  s_box_on_end = on_end;
  // Added last, so it is asked before the handlers the program had before.
  s_box_watching = SetConsoleCtrlHandler(on_box_console_event, TRUE) != FALSE;
}

void plat_box_end_watch_stop() {
  if (!s_box_watching) return;
  SetConsoleCtrlHandler(on_box_console_event, FALSE);
  s_box_watching = false;
  s_box_on_end = nullptr;
}

// The system's own dialogs run inside this process: there is no picker program to run.
int plat_picker_start(const char *, const PlatFileFilter *, int, const char *, PlatPickerRun **out) {
  if (out) *out = nullptr;
  return kPlatPickNone;
}
int plat_picker_poll(PlatPickerRun *, char *, size_t) { return kPlatPickFailed; }
void plat_picker_end(PlatPickerRun *) {}
void plat_pickers_end_now() {}
