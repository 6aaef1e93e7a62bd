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
//   pick     (the launcher, its picker opened) waits for the open dialog, types the path that
//            DROVANE_TEST_PICK names into it and Return, then Return in the launcher to play
//   type     (the launcher, its path field being edited) types that path and Return there
// and writes "exit=<code>" (or "exit=timeout"), what it saw on the way, and for the console modes
// the console's text, to the result file. The waits for what follows (the end, a click heard)
// grow with the time the program took to show itself, as a loaded machine makes every step slow.
// With DROVANE_TEST_SCREEN set, the box and the dialog are first held up to be read off the
// screen: their own picture (drawn by themselves, PrintWindow) goes to RESULT_FILE.ppm and their
// place on the desktop to RESULT_FILE.shown ("x y"); the helper waits for the reader's verdict in
// RESULT_FILE.seen, which joins what it saw (the reader gives up well before this helper does).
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

// The text typed as a keyboard's characters, then Return, into the foreground window.
void type_line(const std::wstring &text) {
  for (wchar_t c : text) {
    INPUT in[2] = {};
    for (int i = 0; i < 2; i++) {
      in[i].type = INPUT_KEYBOARD;
      in[i].ki.wScan = WORD(c);
      in[i].ki.dwFlags = KEYEVENTF_UNICODE | (i ? KEYEVENTF_KEYUP : 0);
    }
    SendInput(2, in, sizeof(INPUT));
    Sleep(20);
  }
  Sleep(300);
  key(VK_RETURN, true);
  Sleep(100);
  key(VK_RETURN, false);
}

// The virtual key of one of xdotool's key names (a letter or a digit stands for itself); 0 for
// a name this helper does not know.
WORD key_of(const std::string &name) {
  static const struct {
    const char *name;
    WORD vk;
  } kNames[] = {{"alt", VK_MENU},           {"ctrl", VK_CONTROL},      {"shift", VK_SHIFT},
                {"Shift_R", VK_RSHIFT},     {"Return", VK_RETURN},     {"Escape", VK_ESCAPE},
                {"Up", VK_UP},              {"Down", VK_DOWN},         {"KP_Subtract", VK_SUBTRACT},
                {"KP_Add", VK_ADD},         {"Tab", VK_TAB}};
  for (const auto &k : kNames)
    if (name == k.name) return k.vk;
  if (name.size() >= 2 && name.size() <= 3 && name[0] == 'F' && isdigit(static_cast<unsigned char>(name[1]))) {
    const int n = atoi(name.c_str() + 1);
    if (n >= 1 && n <= 12) return WORD(VK_F1 + n - 1);
  }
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

// The program's message box or dialog (a dialog window of its process), once it shows one;
// null when the program ends first or the wait runs out.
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

// A window's own pixels into `dc`, placed as it lies within `top` (the whole window's rect).
bool copy_own_pixels(HWND window, HDC dc, const RECT &top) {
  RECT r;
  if (!GetWindowRect(window, &r)) return false;
  HDC own = GetWindowDC(window);
  if (!own) return false;
  const bool ok = BitBlt(dc, r.left - top.left, r.top - top.top, r.right - r.left, r.bottom - r.top, own, 0, 0, SRCCOPY);
  ReleaseDC(window, own);
  return ok;
}

// The window as it has drawn itself (its own pixels and its controls', wherever it lies on the
// screen), as a binary PPM; false when it cannot be had.
bool write_own_picture(HWND window, const std::wstring &path, RECT *at, int *colours) {
  *colours = 0;
  if (!GetWindowRect(window, at)) return false;
  const int w = at->right - at->left, h = at->bottom - at->top;
  if (w <= 0 || h <= 0) return false;
  HDC screen = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  BITMAPINFO bi = {};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = w;
  bi.bmiHeader.biHeight = -h;  // top-down
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  void *bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  bool ok = false;
  if (bitmap && bits) {
    HGDIOBJ before = SelectObject(dc, bitmap);
    ok = copy_own_pixels(window, dc, *at);
    // Each control keeps pixels of its own: laid over the window's, in the order they stack.
    struct Compose {
      HDC dc;
      RECT top;
    } compose{dc, *at};
    EnumChildWindows(
        window,
        [](HWND child, LPARAM context) -> BOOL {
          const Compose *c = reinterpret_cast<const Compose *>(context);
          if (IsWindowVisible(child)) copy_own_pixels(child, c->dc, c->top);
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&compose));
    GdiFlush();
    SelectObject(dc, before);
    // A few distinct colours once the window has drawn itself; one while it has not.
    const unsigned *px = static_cast<const unsigned *>(bits);
    unsigned seen_colours[8];
    for (int i = 0; i < w * h && *colours < 8; i += 97) {
      const unsigned c = px[i] & 0xFFFFFF;
      bool known = false;
      for (int k = 0; k < *colours; k++) known = known || seen_colours[k] == c;
      if (!known) seen_colours[(*colours)++] = c;
    }
    FILE *f = ok ? _wfopen(path.c_str(), L"wb") : nullptr;
    if (f) {
      fprintf(f, "P6\n%d %d\n255\n", w, h);
      const unsigned char *p = static_cast<const unsigned char *>(bits);
      for (int i = 0; i < w * h; i++, p += 4) {
        const unsigned char rgb[3] = {p[2], p[1], p[0]};
        fwrite(rgb, 1, 3, f);
      }
      ok = fclose(f) == 0;
    }
  }
  if (bitmap) DeleteObject(bitmap);
  DeleteDC(dc);
  ReleaseDC(nullptr, screen);
  return ok;
}

// With DROVANE_TEST_SCREEN set: the window's own picture and place for the screen's reader, and
// its verdict once it has read the screen (or why there is none). The picture is taken again each
// second while the reader looks: a dialog that is still filling itself in (a file list, on a
// loaded machine) is compared as it now stands. Each file goes in place whole, never half written.
std::string screen_verdict(HWND window, const std::wstring &result, DWORD wait_ms) {
  if (!_wgetenv(L"DROVANE_TEST_SCREEN")) return "";
  const std::wstring picture = result + L".ppm", shown = result + L".shown";
  auto publish = [&](int *colours) {
    RECT at;
    const std::wstring part = picture + L".part", place = shown + L".part";
    if (!write_own_picture(window, part, &at, colours)) return false;
    FILE *f = _wfopen(place.c_str(), L"wb");
    if (!f) return false;
    fprintf(f, "%ld %ld\n", at.left, at.top);
    fclose(f);
    return MoveFileExW(part.c_str(), picture.c_str(), MOVEFILE_REPLACE_EXISTING) &&
           MoveFileExW(place.c_str(), shown.c_str(), MOVEFILE_REPLACE_EXISTING);
  };
  int colours = 0;
  // Taken once it has drawn itself: a window just shown may not have yet.
  for (DWORD waited = 0; waited < wait_ms / 4; waited += 250) {
    if (!publish(&colours)) return "; its own picture could not be had";
    if (colours >= 4) break;
    Sleep(250);
  }
  const std::wstring seen = result + L".seen";
  for (DWORD waited = 0; waited < wait_ms; waited += 100) {
    FILE *v = _wfopen(seen.c_str(), L"rb");
    if (v) {
      char line[512] = "";
      if (!fgets(line, sizeof line, v)) line[0] = 0;
      fclose(v);
      std::string text = line;
      while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
      if (!text.empty()) return "; screen: " + text;
    }
    if (waited % 1000 == 900 && IsWindow(window) && IsWindowVisible(window)) publish(&colours);
    Sleep(100);
  }
  return "; screen: no verdict";
}

// The program's visible window with this title start; null when the program ends first or the
// wait runs out.
HWND wait_for_titled(const PROCESS_INFORMATION &pi, const wchar_t *start, DWORD wait_ms) {
  for (DWORD waited = 0; waited < wait_ms; waited += 100) {
    for (HWND w : windows_of(pi.dwProcessId, true)) {
      wchar_t text[256] = L"";
      GetWindowTextW(w, text, 256);
      if (wcsncmp(text, start, wcslen(start)) == 0) return w;
    }
    if (WaitForSingleObject(pi.hProcess, 100) == WAIT_OBJECT_0) return nullptr;
  }
  return nullptr;
}

// Return in the launcher until the game plays (a press heard before the window took the chosen
// ROM does nothing); false when it never does.
bool play_from_launcher(const PROCESS_INFORMATION &pi, const wchar_t *played, HWND launcher, DWORD wait_ms) {
  for (DWORD waited = 0; waited < wait_ms; waited += 2000) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (GetFileAttributesExW(played, GetFileExInfoStandard, &data) && (data.nFileSizeLow || data.nFileSizeHigh))
      return true;
    if (WaitForSingleObject(pi.hProcess, 0) == WAIT_OBJECT_0) return false;
    if (IsWindow(launcher) && IsWindowVisible(launcher)) {
      SetForegroundWindow(launcher);
      Sleep(200);
      key(VK_RETURN, true);
      Sleep(100);
      key(VK_RETURN, false);
    }
    Sleep(1800);
  }
  return false;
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
    fprintf(stderr, "usage: window_driver close|session|console|keys|box|consolebox|pick|type RESULT_FILE PLAYED_FILE PROGRAM "
                    "[ARGUMENTS...]\n");
    return 2;
  }
  const std::wstring mode = argv[1];
  const bool box_mode = mode == L"box" || mode == L"consolebox";
  const bool console = mode == L"console" || mode == L"consolebox";
  const bool launcher_mode = mode == L"pick" || mode == L"type";
  if (mode != L"close" && mode != L"session" && mode != L"keys" && !box_mode && !console && !launcher_mode) {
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
  const wchar_t *pick = _wgetenv(L"DROVANE_TEST_PICK");
  if (mode == L"box") {
    if (HWND box = wait_for_box(pi)) {
      shown();
      const std::string screen = screen_verdict(box, argv[2], scaled(3 * kExitWaitMs, 3));
      read_and_close_box(box, &seen);
      seen += screen;
    } else {
      seen = "no box";
    }
  } else if (launcher_mode) {
    HWND launcher = wait_for_titled(pi, L"Talvoren", kWindowWaitMs);
    if (launcher) shown();
    if (!launcher || !pick) {
      seen = launcher ? "no path to pick (DROVANE_TEST_PICK)" : "no launcher window";
    } else if (mode == L"pick") {
      HWND dialog = wait_for_box(pi);
      if (!dialog) {
        seen = "no dialog";
      } else {
        seen = "dialog " + text_of(dialog) + screen_verdict(dialog, argv[2], scaled(3 * kExitWaitMs, 3));
        // Typed as the player would, again while the dialog is still open (a dialog slow to
        // take keys may miss the first ones).
        for (int attempt = 0; attempt < 3 && IsWindow(dialog) && IsWindowVisible(dialog); attempt++) {
          SetForegroundWindow(dialog);
          Sleep(500);
          type_line(pick);
          for (int i = 0; i < 50 && IsWindow(dialog) && IsWindowVisible(dialog); i++) Sleep(100);
        }
        seen += IsWindow(dialog) && IsWindowVisible(dialog) ? "; the dialog took no choice" : "; chosen";
        seen += play_from_launcher(pi, argv[3], launcher, scaled(kExitWaitMs, 1)) ? "; played" : "; did not play";
      }
    } else {
      // The field is being edited from the window's first frame: its keys are the player's
      // typing once the window has drawn itself (a loaded machine draws it late).
      SetForegroundWindow(launcher);
      const std::wstring scratch = std::wstring(argv[2]) + L".typing.ppm";
      for (DWORD waited = 0; waited < scaled(kExitWaitMs, 1); waited += 250) {
        RECT at;
        int colours = 0;
        if (write_own_picture(launcher, scratch, &at, &colours) && colours >= 4) break;
        Sleep(250);
      }
      DeleteFileW(scratch.c_str());
      Sleep(500);
      type_line(pick);
      seen = "typed";
      seen += play_from_launcher(pi, argv[3], launcher, scaled(kExitWaitMs, 1)) ? "; played" : "; did not play";
    }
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
