/*
 * Asks the operating system about processes and threads, with one branch for Windows and one for
 * POSIX. It reports this process's peak memory, runs a function on a thread with a chosen stack
 * size, and finds the pid of another live process. The first and last return 0 when they have no
 * answer.
 */
#include "support/test_memory.h"

#ifdef _WIN32
#define PSAPI_VERSION 2  // GetProcessMemoryInfo from kernel32, without psapi.dll
#include <windows.h>
#include <psapi.h>
#include <tlhelp32.h>
#else
#include <pthread.h>
#include <sys/resource.h>
#endif

uint64_t test_peak_resident_bytes() {
#ifdef _WIN32
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return 0;
  return counters.PeakWorkingSetSize;
#else
  struct rusage usage{};
  if (getrusage(RUSAGE_SELF, &usage) != 0) return 0;
  return uint64_t(usage.ru_maxrss) * 1024;  // kilobytes on Linux
#endif
}

namespace {

// Thread entry points take a single pointer, so function and context travel together.
struct StackBody {
  void (*body)(void *);
  void *ctx;
};

}  // namespace

bool test_run_on_stack(size_t stack_bytes, void (*body)(void *ctx), void *ctx) {
  // Lives on the caller's stack, which holds because the function waits for the thread before it
  // returns.
  StackBody run{body, ctx};
#ifdef _WIN32
  // The reservation flag makes stack_bytes the reserved size; without it the number would set the
  // initially committed part.
  HANDLE thread = CreateThread(
      nullptr, stack_bytes,
      [](void *p) -> DWORD {
        const StackBody *r = static_cast<const StackBody *>(p);
        r->body(r->ctx);
        return 0;
      },
      &run, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (!thread) return false;
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  return true;
#else
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  pthread_t thread;
  // A size the system refuses stops here, before a thread is created.
  const bool made = pthread_attr_setstacksize(&attr, stack_bytes) == 0 &&
                    pthread_create(
                        &thread, &attr,
                        [](void *p) -> void * {
                          const StackBody *r = static_cast<const StackBody *>(p);
                          r->body(r->ctx);
                          return nullptr;
                        },
                        &run) == 0;
  pthread_attr_destroy(&attr);
  // `thread` holds a valid handle only after a successful create.
  if (made) pthread_join(thread, nullptr);
  return made;
#endif
}

long test_other_running_pid() {
#ifdef _WIN32
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  long found = 0;
  for (BOOL more = Process32FirstW(snapshot, &entry); more && !found; more = Process32NextW(snapshot, &entry)) {
    // Pid 0 is the system's idle entry, not a process that can be opened.
    if (entry.th32ProcessID == 0 || entry.th32ProcessID == GetCurrentProcessId()) continue;
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID);
    if (!process) continue;
    DWORD code = 0;
    // A listed process may have ended since the snapshot, so its exit code must still say it is
    // running.
    if (GetExitCodeProcess(process, &code) && code == STILL_ACTIVE) found = long(entry.th32ProcessID);
    CloseHandle(process);
  }
  CloseHandle(snapshot);
  return found;
#else
  return 1;
#endif
}
