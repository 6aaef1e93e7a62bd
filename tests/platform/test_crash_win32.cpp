// The Windows crash path's own pieces: the NT paths it opens its files by (every form a path
// can take, up to the system's longest), and the module list, which must come while another
// thread holds the loader's lock.
#ifdef _WIN32
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <string>

#include "platform/crash.h"
#include "platform/platform.h"
#include "platform/win32/crash_files_win32.h"
#include "support/test_files.h"

namespace {

// Gives the expected results of the relative cases their base. The buffer size goes to Windows in
// characters, not bytes, and the returned count excludes the terminator, so it serves as the
// string's length. A failed call returns 0 and so an empty string, which the caller's length check
// catches.
std::wstring current_directory() {
  wchar_t cwd[MAX_PATH * 4];
  const DWORD n = GetCurrentDirectoryW(DWORD(sizeof cwd / sizeof cwd[0]), cwd);
  return std::wstring(cwd, n);
}

TEST(CrashNtPath, EveryFormOfPath) {
  TestDir dir;
  CwdScope cwd(dir.path);
  // Read back from Windows instead of reusing dir.path, so the expected text has the system's own
  // spelling of the folder.
  const std::wstring here = current_directory();
  // Three characters are the shortest drive root, such as C:\, and the index and the substr below
  // rely on them.
  ASSERT_GE(here.size(), 3u);
  ASSERT_EQ(here[1], L':') << "the test folder lies on a drive";
  const std::wstring drive = here.substr(0, 2);
  // The longest name a path may have: 32,767 characters in its NT form "\??\C:\...".
  const std::string longest = "C:\\" + std::string(32767 - 7, 'a');
  const std::string device_longest = "\\\\?\\C:\\" + std::string(32767 - 7, 'b');
  const std::string relative_longest = std::string(32767 - 5 - here.size(), 'c');
  struct Case {
    const char *name;
    std::string path;
    const wchar_t *expected;  // null: refused
    // Holds results built at run time and counts only when expected is null; a row that leaves
    // both unset expects a refusal. The ".." row cuts the folder at its last backslash but keeps a
    // root's own: C:\a\b gives C:\a, while C:\a gives C:\.
    std::wstring expected_text = {};
  } cases[] = {
      {"drive", "C:\\dir\\name.json", L"\\??\\C:\\dir\\name.json"},
      {"drive, forward slashes and dots", "C:/dir/./sub/../name", L"\\??\\C:\\dir\\name"},
      {"drive, .. never above the root", "C:\\..\\..\\name", L"\\??\\C:\\name"},
      {"drive root", "C:\\", L"\\??\\C:\\"},
      {"relative to another drive's folder", "C:name", nullptr},
      {"UNC", "\\\\server\\share\\dir\\..\\name", L"\\??\\UNC\\server\\share\\name"},
      {"UNC with forward slashes", "//server/share/a", L"\\??\\UNC\\server\\share\\a"},
      {"UNC, .. never above the share", "\\\\server\\share\\..\\..\\x", L"\\??\\UNC\\server\\share\\x"},
      {"UNC without a share", "\\\\server", nullptr},
      {"device path as it stands", "\\\\?\\C:\\very\\..\\raw", L"\\??\\C:\\very\\..\\raw"},
      {"device namespace", "\\\\.\\pipe\\x", L"\\??\\pipe\\x"},
      {"root-relative", "\\name", nullptr, L"\\??\\" + drive + L"\\name"},
      {"relative", "name", nullptr, L"\\??\\" + here + L"\\name"},
      {"relative with dots", "./a/../b", nullptr, L"\\??\\" + here + L"\\b"},
      {"relative ..", "..", nullptr, L"\\??\\" + here.substr(0, here.find_last_of(L'\\') > 2 ? here.find_last_of(L'\\') : 3)},
      {"empty", "", nullptr},
      {"the longest", longest, nullptr, L"\\??\\C:\\" + std::wstring(32767 - 7, L'a')},
      {"one too long", longest + "a", nullptr},
      {"the longest device path", device_longest, nullptr, L"\\??\\C:\\" + std::wstring(32767 - 7, L'b')},
      {"device path one too long", device_longest + "b", nullptr},
      {"the longest relative", relative_longest, nullptr,
       L"\\??\\" + here + L"\\" + std::wstring(relative_longest.size(), L'c')},
      {"relative one too long", relative_longest + "c", nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const wchar_t *got = plat_crash_nt_path(c.path.c_str());
    const std::wstring expected = c.expected ? std::wstring(c.expected) : c.expected_text;
    if (expected.empty()) {
      EXPECT_EQ(got, nullptr) << (got ? std::wstring(got).size() : 0);
      continue;
    }
    // Stops the test here, since building a wstring from null is undefined.
    ASSERT_NE(got, nullptr);
    // Compared as a bool so that a failure prints two lengths instead of two strings of up to
    // 32,767 characters.
    EXPECT_TRUE(std::wstring(got) == expected) << std::wstring(got).size() << " characters, expected "
                                               << expected.size();
  }
}

// The crash path lists the modules while another thread holds the loader's lock (as a fault
// inside a library's start-up leaves it): the list still comes, with the paths, at once.
TEST(CrashModulesDeathTest, ListedWhileTheLoaderLockIsHeld) {
  // The statement runs in a child process, so the held lock and the installed handler stay out of
  // the test runner. Exit code 4 means the lock functions were not found, 3 that no list came
  // within three seconds, 5 that the list was empty or had a module without a path.
  EXPECT_EXIT(
      {
        plat_crash_install([](int) {}, [](const PlatCrashInfo *) { return 0; });
        using LockFn = LONG(NTAPI *)(ULONG, ULONG *, ULONG_PTR *);
        using UnlockFn = LONG(NTAPI *)(ULONG, ULONG_PTR);
        HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
        static LockFn lock = reinterpret_cast<LockFn>(reinterpret_cast<void *>(GetProcAddress(ntdll, "LdrLockLoaderLock")));
        static UnlockFn unlock =
            reinterpret_cast<UnlockFn>(reinterpret_cast<void *>(GetProcAddress(ntdll, "LdrUnlockLoaderLock")));
        if (!lock || !unlock) plat_terminate_now(4);
        // Both threads start before the lock is taken: a thread's start and end wait for the
        // loader's lock themselves.
        static HANDLE held = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        static HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        static HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        static HANDLE listed_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        static HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        static PlatModule modules[256];
        static int listed = -2;
        CloseHandle(CreateThread(
            nullptr, 0,
            [](void *) -> DWORD {
              // Tells the main thread that this one is past its start-up, so the lock may now be
              // taken. The thread functions capture nothing, as a plain function pointer requires,
              // and reach the shared state through statics.
              SetEvent(ready);
              WaitForSingleObject(go, INFINITE);
              // The count is stored before the event is set, so the main thread reads a finished
              // result. It waits for that event and not for this thread's end, which could itself
              // need the lock.
              listed = plat_list_modules(modules, 256);
              SetEvent(listed_event);
              return 0;
            },
            nullptr, 0, nullptr));
        WaitForSingleObject(ready, INFINITE);
        CloseHandle(CreateThread(
            nullptr, 0,
            [](void *) -> DWORD {
              ULONG_PTR cookie = 0;
              // Zero flags make the call wait until the lock is free; the cookie it fills in is
              // what the unlock call needs.
              lock(0, nullptr, &cookie);
              SetEvent(held);
              // Keeps the lock for the whole listing. The same thread must give it back, because
              // the loader's lock belongs to the thread that took it.
              WaitForSingleObject(release, INFINITE);
              unlock(0, cookie);
              return 0;
            },
            nullptr, 0, nullptr));
        WaitForSingleObject(held, INFINITE);
        SetEvent(go);
        const bool in_time = WaitForSingleObject(listed_event, 3000) == WAIT_OBJECT_0;
        SetEvent(release);
        if (!in_time) plat_terminate_now(3);
        bool named = listed > 0;
        for (int i = 0; i < listed; ++i) named = named && modules[i].path[0];
        fprintf(stderr, "listed %d\n", listed);
        fflush(stderr);
        plat_terminate_now(named ? 0 : 5);
      },
      testing::ExitedWithCode(0), "listed");
}

}  // namespace
#endif
