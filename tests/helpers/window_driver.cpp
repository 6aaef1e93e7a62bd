// Windows only: plays the part of the player or of the system towards a windowed program that
// the program tests start through it, on the virtual desktop it runs on. It starts the program,
// waits for its window and for the game to be playing (the file PLAYED_FILE, which the program
// writes as it plays, has content), then
//   close    clicks the close button of the window's title bar, found by asking the window
//            itself which part of it lies under each point of the caption
//   session  ends the session as the system does: WM_QUERYENDSESSION, then WM_ENDSESSION, to
//            every top-level window of the program, and ends the process once they have answered
//   console  (run from a console of its own) presses Ctrl+C in that console
//   keys     presses Alt+Return, Ctrl+Down and Return on the keyboard, one after the other, or the
//            chords DROVANE_TEST_CHORDS names (xdotool's names: "alt+Return KP_Subtract ctrl+1
//            Escape"); with DROVANE_TEST_END set, closes the window after them as its title
//            bar's button would. A PLAYED_FILE of "-" acts once the window shows (a launcher)
//   box      (a program that ends by itself) waits for its message box, reads its title and
//            texts, and closes it as the player's OK would
//   consolebox (run from a console of its own, a program that ends by itself) waits for its
//            message box and presses Ctrl+C in the console while the box is open
// and writes "exit=<code>" (or "exit=timeout"), what it saw on the way, and for the console modes
// the console's text, to the result file. The waits for what follows (the end, a click heard)
// grow with the time the program took to show itself, as a loaded machine makes every step slow.
// usage: window_driver MODE RESULT_FILE PLAYED_FILE PROGRAM [ARGUMENTS...]
#include <windows.h>

#include <cstdio>
#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr DWORD kWindowWaitMs = 90000;  // a slow (sanitizer or loaded) start under wine
constexpr DWORD kExitWaitMs = 30000;  // at the least; three times the start on a slower machine
constexpr int kClickAttempts = 3;
constexpr DWORD kClickWaitMs = 5000;

std::string utf8(const wchar_t *w, int n = -1) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, w, n, nullptr, 0, nullptr, nullptr);
  std::string out(size_t(size > 0 ? size : 0), '\0');
  if (size > 0) WideCharToMultiByte(CP_UTF8, 0, w, n, out.data(), size, nullptr, nullptr);
  if (n < 0 && !out.empty()) out.pop_back();
  return out;
}

// Quoted for the C runtime's splitting: backslashes are doubled before a quote and at the end.
std::wstring quoted(const wchar_t *arg) {
  std::wstring out = L"\"";
  size_t slashes = 0;
  for (const wchar_t *p = arg; *p; ++p) {
    if (*p == L'\\') {
      ++slashes;
      continue;
    }
    out.append(*p == L'"' ? slashes * 2 + 1 : slashes, L'\\');
    slashes = 0;
    out += *p;
  }
  out.append(slashes * 2, L'\\');
  return out + L"\"";
}

struct Found {
  DWORD pid;
  bool visible_only;
  std::vector<HWND> windows;
};

BOOL CALLBACK collect(HWND window, LPARAM context) {
  Found *f = reinterpret_cast<Found *>(context);
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  if (pid == f->pid && (!f->visible_only || IsWindowVisible(window))) f->windows.push_back(window);
  return TRUE;
}

std::vector<HWND> windows_of(DWORD pid, bool visible_only) {
  Found f{pid, visible_only, {}};
  EnumWindows(collect, reinterpret_cast<LPARAM>(&f));
  return f.windows;
}

// The program's shown window, once it has one; null when the program ends first or never shows one.
HWND wait_for_window(const PROCESS_INFORMATION &pi) {
  for (DWORD waited = 0; waited < kWindowWaitMs; waited += 100) {
    if (WaitForSingleObject(pi.hProcess, 100) == WAIT_OBJECT_0) return nullptr;
    for (HWND w : windows_of(pi.dwProcessId, true))
      if (GetWindowTextLengthW(w) > 0) return w;
  }
  return nullptr;
}

// Whether the game has begun to play: the file it writes as it plays has content. False when
// the program ends first or the wait runs out.
bool wait_for_play(const PROCESS_INFORMATION &pi, const wchar_t *played) {
  for (DWORD waited = 0; waited < kWindowWaitMs; waited += 100) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (GetFileAttributesExW(played, GetFileExInfoStandard, &data) && (data.nFileSizeLow || data.nFileSizeHigh))
      return true;
    if (WaitForSingleObject(pi.hProcess, 100) == WAIT_OBJECT_0) return false;
  }
  return false;
}

// A point of the title bar that the window reports as its close button, searched along the
// caption's middle row from the right; false with the hit-test codes seen when there is none.
bool find_close_button(HWND window, POINT *at, std::string *seen) {
  RECT r;
  if (!GetWindowRect(window, &r)) return false;
  *seen = "(window " + std::to_string(r.left) + "," + std::to_string(r.top) + " to " + std::to_string(r.right) + "," +
          std::to_string(r.bottom) + ") ";
  const int caption = GetSystemMetrics(SM_CYCAPTION);
  const int frame = GetSystemMetrics(SM_CYSIZEFRAME) + GetSystemMetrics(SM_CXPADDEDBORDER);
  const int y = r.top + frame + caption / 2;
  for (int x = r.right - 2; x > r.right - 160 && x > r.left; x -= 2) {
    DWORD_PTR code = 0;
    SendMessageTimeoutW(window, WM_NCHITTEST, 0, MAKELPARAM(x, y), SMTO_ABORTIFHUNG, 5000, &code);
    if (seen->find(" " + std::to_string(code) + " ") == std::string::npos) *seen += std::to_string(code) + " ";
    if (code == HTCLOSE) {
      at->x = x;
      at->y = y;
      return true;
    }
  }
  return false;
}

// The pointer moves there, then the left button goes down and up, as the mouse would do it.
void click(POINT at) {
  const int w = GetSystemMetrics(SM_CXSCREEN), h = GetSystemMetrics(SM_CYSCREEN);
  INPUT in[3] = {};
  for (INPUT &i : in) i.type = INPUT_MOUSE;
  in[0].mi.dx = LONG((at.x * 65535 + w / 2) / (w - 1));
  in[0].mi.dy = LONG((at.y * 65535 + h / 2) / (h - 1));
  in[0].mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
  in[1].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
  in[2].mi.dwFlags = MOUSEEVENTF_LEFTUP;
  for (INPUT &i : in) {
    SendInput(1, &i, sizeof(INPUT));
    Sleep(150);
  }
}

// One key going down or up, as the keyboard sends it (the arrows are extended keys).
void key(WORD vk, bool down) {
  INPUT in = {};
  in.type = INPUT_KEYBOARD;
  in.ki.wVk = vk;
  in.ki.wScan = WORD(MapVirtualKeyW(vk, MAPVK_VK_TO_VSC));
  in.ki.dwFlags = (vk == VK_UP || vk == VK_DOWN ? KEYEVENTF_EXTENDEDKEY : 0) | (down ? 0 : KEYEVENTF_KEYUP);
  SendInput(1, &in, sizeof(INPUT));
}

// The virtual key of one of xdotool's key names (a letter or a digit stands for itself); 0 for
// a name this helper does not know.
WORD key_of(const std::string &name) {
  static const struct {
    const char *name;
    WORD vk;
  } kNames[] = {{"alt", VK_MENU},           {"ctrl", VK_CONTROL},      {"shift", VK_SHIFT},
                {"Return", VK_RETURN},      {"Escape", VK_ESCAPE},     {"Up", VK_UP},
                {"Down", VK_DOWN},          {"KP_Subtract", VK_SUBTRACT}, {"KP_Add", VK_ADD},
                {"Tab", VK_TAB}};
  for (const auto &k : kNames)
    if (name == k.name) return k.vk;
  if (name.size() == 1 && isalnum(static_cast<unsigned char>(name[0])))
    return WORD(toupper(static_cast<unsigned char>(name[0])));
  return 0;
}

// DROVANE_TEST_CHORDS as chords of virtual keys: names joined by "+", chords by blanks. Empty
// when it is not set; false when it names a key this helper does not know.
bool chords_asked(std::vector<std::vector<WORD>> *chords, std::string *seen) {
  const char *text = getenv("DROVANE_TEST_CHORDS");
  if (!text || !*text) return true;
  std::vector<WORD> chord;
  std::string name;
  for (const char *p = text;; ++p) {
    if (*p == '+' || *p == ' ' || *p == 0) {
      if (!name.empty()) {
        const WORD vk = key_of(name);
        if (!vk) {
          *seen = "unknown key name " + name;
          return false;
        }
        chord.push_back(vk);
        name.clear();
      }
      if ((*p == ' ' || *p == 0) && !chord.empty()) {
        chords->push_back(chord);
        chord.clear();
      }
      if (*p == 0) break;
    } else {
      name += *p;
    }
  }
  return true;
}

// The chords the hotkeys case presses (or the ones asked for), held a while each, then let go in
// reverse order.
void press_chords(HWND window, std::string *seen) {
  std::vector<std::vector<WORD>> chords;
  if (!chords_asked(&chords, seen)) return;
  if (chords.empty()) chords = {{VK_MENU, VK_RETURN}, {VK_CONTROL, VK_DOWN}, {VK_RETURN}};
  SetForegroundWindow(window);
  Sleep(500);
  for (const std::vector<WORD> &chord : chords) {
    for (WORD vk : chord) key(vk, true);
    Sleep(400);
    for (auto vk = chord.rbegin(); vk != chord.rend(); ++vk) key(*vk, false);
    Sleep(800);
  }
  *seen = "keys pressed";
}

// The program's message box (a dialog window of its process), once it shows one; null when the
// program ends first or the wait runs out.
HWND wait_for_box(const PROCESS_INFORMATION &pi) {
  for (DWORD waited = 0; waited < kWindowWaitMs; waited += 100) {
    for (HWND w : windows_of(pi.dwProcessId, true)) {
      wchar_t name[16] = L"";
      if (GetClassNameW(w, name, 16) && wcscmp(name, L"#32770") == 0) return w;
    }
    if (WaitForSingleObject(pi.hProcess, 100) == WAIT_OBJECT_0) return nullptr;
  }
  return nullptr;
}

std::string text_of(HWND window) {
  const int n = GetWindowTextLengthW(window);
  if (n <= 0) return "";
  std::wstring w(size_t(n) + 1, L'\0');
  GetWindowTextW(window, w.data(), n + 1);
  return utf8(w.c_str());
}

BOOL CALLBACK gather_text(HWND child, LPARAM context) {
  wchar_t name[16] = L"";
  GetClassNameW(child, name, 16);
  const std::string text = text_of(child);
  if (wcscmp(name, L"Button") != 0 && !text.empty()) *reinterpret_cast<std::string *>(context) += text + "\n";
  return TRUE;
}

// "box <title>:" and the box's texts, then the box closed as its OK button would close it.
void read_and_close_box(HWND box, std::string *seen) {
  std::string texts;
  EnumChildWindows(box, gather_text, reinterpret_cast<LPARAM>(&texts));
  *seen = "box " + text_of(box) + ":\n" + texts;
  PostMessageW(box, WM_COMMAND, IDOK, 0);
  Sleep(1000);
  if (IsWindow(box)) PostMessageW(box, WM_CLOSE, 0, 0);
}

void end_session(DWORD pid, std::string *seen) {
  const std::vector<HWND> all = windows_of(pid, false);
  for (HWND w : all) {
    DWORD_PTR answer = 0;
    SendMessageTimeoutW(w, WM_QUERYENDSESSION, 0, 0, SMTO_ABORTIFHUNG, 5000, &answer);
  }
  for (HWND w : all) SendMessageTimeoutW(w, WM_ENDSESSION, TRUE, 0, SMTO_ABORTIFHUNG, 20000, nullptr);
  *seen = std::to_string(all.size()) + " windows told";
}

std::string console_text() {
  const HANDLE out = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_EXISTING, 0, nullptr);
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (out == INVALID_HANDLE_VALUE || !GetConsoleScreenBufferInfo(out, &info)) return "(no console)";
  std::string text;
  std::vector<wchar_t> row(size_t(info.dwSize.X));
  for (SHORT y = 0; y < info.dwSize.Y; y++) {
    DWORD got = 0;
    ReadConsoleOutputCharacterW(out, row.data(), DWORD(row.size()), COORD{0, y}, &got);
    int n = int(got);
    while (n > 0 && row[size_t(n - 1)] == L' ') --n;
    if (n > 0) text += utf8(row.data(), n) + "\n";
  }
  CloseHandle(out);
  return text;
}

}  // namespace

int wmain(int argc, wchar_t **argv) {
  if (argc < 5) {
    fprintf(stderr, "usage: window_driver close|session|console|keys|box|consolebox RESULT_FILE PLAYED_FILE PROGRAM [ARGUMENTS...]\n");
    return 2;
  }
  const std::wstring mode = argv[1];
  const bool box_mode = mode == L"box" || mode == L"consolebox";
  const bool console = mode == L"console" || mode == L"consolebox";
  if (mode != L"close" && mode != L"session" && mode != L"keys" && !box_mode && !console) {
    fprintf(stderr, "window_driver: unknown mode\n");
    return 2;
  }
  if (console) {
    // A console of its own that the program shares; its Ctrl+C must not end this helper.
    FreeConsole();
    if (!AllocConsole()) {
      fprintf(stderr, "window_driver: no console (%lu)\n", GetLastError());
      return 1;
    }
  }

  std::wstring line;
  for (int i = 4; i < argc; i++) line += (i > 4 ? L" " : L"") + quoted(argv[i]);
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  if (!console) {
    // The program's lines go where this helper's go (the test's log).
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  }
  PROCESS_INFORMATION pi = {};
  if (!CreateProcessW(argv[4], line.data(), nullptr, nullptr, console ? FALSE : TRUE, 0, nullptr, nullptr, &si, &pi)) {
    fprintf(stderr, "window_driver: cannot start the program (%lu)\n", GetLastError());
    return 1;
  }

  if (console) SetConsoleCtrlHandler(nullptr, TRUE);  // after the start: children inherit it
  const ULONGLONG started = GetTickCount64();
  // How long the program took to show what this helper waits for, which sets the later waits.
  DWORD start_ms = 0;
  auto shown = [&] { start_ms = DWORD(GetTickCount64() - started); };
  auto scaled = [&](DWORD at_least, DWORD times) { return start_ms * times > at_least ? start_ms * times : at_least; };

  std::string seen;
  HWND window = nullptr;
  if (mode == L"box") {
    if (HWND box = wait_for_box(pi)) shown(), read_and_close_box(box, &seen);
    else seen = "no box";
  } else if (mode == L"consolebox") {
    if (wait_for_box(pi)) {
      shown();
      Sleep(500);
      GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
      seen = "box shown; Ctrl+C pressed";
    } else {
      seen = "no box";
    }
  } else {
    window = wait_for_window(pi);
    // The renderer may have made the window anew by the time the game plays.
    if (window && wcscmp(argv[3], L"-") != 0) window = wait_for_play(pi, argv[3]) ? wait_for_window(pi) : nullptr;
    if (window) shown();
    if (!window) seen = "no window, or the game did not play";
  }
  if (window) {
    if (mode == L"close") {
      // As a player would: a click that goes unheard (the desktop still busy activating the
      // window) is followed by another one.
      for (int attempt = 1; attempt <= kClickAttempts && window; attempt++) {
        POINT at;
        std::string codes;
        if (!find_close_button(window, &at, &codes)) {
          seen = "no close button; hit tests along the caption gave " + codes;
          break;
        }
        seen = "close button at " + std::to_string(at.x) + "," + std::to_string(at.y) + ", clicks " +
               std::to_string(attempt);
        SetForegroundWindow(window);
        click(at);
        if (WaitForSingleObject(pi.hProcess, scaled(kClickWaitMs, 1)) == WAIT_OBJECT_0) break;
        window = wait_for_window(pi);
      }
    } else if (mode == L"keys") {
      press_chords(window, &seen);
      const char *end = getenv("DROVANE_TEST_END");
      if (end && *end)
        for (HWND w : windows_of(pi.dwProcessId, true)) PostMessageW(w, WM_CLOSE, 0, 0);
    } else if (mode == L"session") {
      end_session(pi.dwProcessId, &seen);
      // As the system does: the process goes as soon as its windows have answered.
      TerminateProcess(pi.hProcess, 1);
    } else {
      GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
      seen = "Ctrl+C pressed";
    }
  }

  std::string exit_text = "timeout";
  if (WaitForSingleObject(pi.hProcess, scaled(kExitWaitMs, 3)) == WAIT_OBJECT_0) {
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    exit_text = std::to_string(code);
  } else {
    TerminateProcess(pi.hProcess, 1);
    WaitForSingleObject(pi.hProcess, 5000);
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);

  FILE *f = _wfopen(argv[2], L"wb");
  if (!f) return 1;
  fprintf(f, "exit=%s\nseen=%s\n", exit_text.c_str(), seen.c_str());
  if (console) fprintf(f, "console:\n%s", console_text().c_str());
  fclose(f);
  return 0;
}
