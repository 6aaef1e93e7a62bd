// Win32 crash services: the unhandled-exception filter and the SIGABRT handler, a watchdog
// thread that ends a crash path making no progress, a helper thread for the work that needs the
// process heap (DbgHelp symbols and minidumps), the thread list with suspended stack walks through
// the system's unwinder, and system facts. Once a handler runs the faulting thread allocates
// nothing: the fault may have left the process heap locked or broken. The report's files are
// crash_files_win32.cpp's.
#include "platform/crash.h"

#include "platform/cpu_brand.h"
#include "platform/win32/crash_files_win32.h"

#include <windows.h>

#include <dbghelp.h>
#include <psapi.h>
#include <winternl.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

namespace {

PlatAbortHandler s_on_abort;
PlatFaultHandler s_on_fault;

// The system's entry points the crash path calls, looked up once at install (or at first use):
// looking a function up, like finding a module by name, takes the loader's lock, which the
// fault may hold. The module queries read the loader's records as process memory, which takes
// no lock.
using NtGetNextThreadFn = NTSTATUS(NTAPI *)(HANDLE, HANDLE, ACCESS_MASK, ULONG, ULONG, PHANDLE);
using NtQueryInformationThreadFn = NTSTATUS(NTAPI *)(HANDLE, THREADINFOCLASS, PVOID, ULONG, PULONG);
using EnumModulesFn = BOOL(WINAPI *)(HANDLE, HMODULE *, DWORD, LPDWORD);
using ModuleInfoFn = BOOL(WINAPI *)(HANDLE, HMODULE, LPMODULEINFO, DWORD);
using ModuleFileNameFn = DWORD(WINAPI *)(HANDLE, HMODULE, LPWSTR, DWORD);
using RtlGetVersionFn = LONG(WINAPI *)(PRTL_OSVERSIONINFOW);
struct SystemEntries {
  NtGetNextThreadFn next_thread;
  NtQueryInformationThreadFn query_thread;
  RtlGetVersionFn get_version;
  EnumModulesFn enumerate_modules;
  ModuleInfoFn module_information;
  ModuleFileNameFn module_file_name;
};

template <typename T>
T lookup(HMODULE m, const char *name) {
  return m ? reinterpret_cast<T>(reinterpret_cast<void *>(GetProcAddress(m, name))) : nullptr;
}

const SystemEntries &entries() {
  static SystemEntries n;
  static LONG looked;
  if (InterlockedCompareExchange(&looked, 1, 0) == 0) {
    HMODULE m = GetModuleHandleW(L"ntdll.dll");
    n.next_thread = lookup<NtGetNextThreadFn>(m, "NtGetNextThread");
    n.query_thread = lookup<NtQueryInformationThreadFn>(m, "NtQueryInformationThread");
    n.get_version = lookup<RtlGetVersionFn>(m, "RtlGetVersion");
    HMODULE k32 = GetModuleHandleW(L"kernel32.dll");
    n.enumerate_modules = lookup<EnumModulesFn>(k32, "K32EnumProcessModules");
    n.module_information = lookup<ModuleInfoFn>(k32, "K32GetModuleInformation");
    n.module_file_name = lookup<ModuleFileNameFn>(k32, "K32GetModuleFileNameExW");
  }
  return n;
}

uint64_t cpu_time(HANDLE thread) {
  FILETIME created, ended, kernel, user;
  if (!thread || !GetThreadTimes(thread, &created, &ended, &kernel, &user)) return 0;
  return (uint64_t(kernel.dwHighDateTime) << 32 | kernel.dwLowDateTime) +
         (uint64_t(user.dwHighDateTime) << 32 | user.dwLowDateTime);
}

void set_description(HANDLE thread, const wchar_t *text) {
  using SetThreadDescriptionFn = HRESULT(WINAPI *)(HANDLE, PCWSTR);
  auto fn = lookup<SetThreadDescriptionFn>(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription");
  if (fn) fn(thread, text);
}

// The crash path's two threads, started at install. The watchdog sleeps until a handler wakes
// it and then ends the process as the fault would when for kPlatCrashDeadlineSeconds the path
// has neither moved on nor used processor time on the faulting thread or the helper (a lock that
// is never released, a stalled disk), or when the whole path runs past kPlatCrashCapSeconds. A
// thread waiting on the system uses no processor time of its own, so the steps the path reports
// count as well. The helper does what needs the process heap on the faulting thread's behalf; a
// request that shows no progress for two seconds is given up, and the helper with it. Neither
// thread calls the C runtime.
constexpr int kHelperPatienceTicks = 8;  // of 250 ms
volatile LONG s_progress;         // steps of the whole path
volatile LONG s_helper_progress;  // steps of the helper's minidump
HANDLE s_wake;                           // manual reset: a crash path has begun
volatile LONG s_crash_started;
volatile LONG s_crash_code;
volatile LONG s_crash_thread;

HANDLE s_helper;
DWORD s_helper_id;
HANDLE s_work_ready, s_work_done;  // auto reset
SRWLOCK s_work_lock = SRWLOCK_INIT;
volatile LONG s_helper_lost;
enum WorkKind { kWorkSymbol, kWorkDump };
struct Work {
  WorkKind kind;
  uint64_t pc;
  PlatSymbol symbol;
  wchar_t dump_path[1024];
  const EXCEPTION_POINTERS *exception;
  DWORD exception_thread;
  int dump_result;
};
Work s_work;

void write_stderr(const char *text) {
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  DWORD written = 0;
  if (err && err != INVALID_HANDLE_VALUE) WriteFile(err, text, DWORD(strlen(text)), &written, nullptr);
}

DWORD WINAPI watchdog_main(void *) {
  WaitForSingleObject(s_wake, INFINITE);
  HANDLE crashing = OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, DWORD(s_crash_thread));
  uint64_t seen = cpu_time(crashing) + cpu_time(s_helper);
  LONG steps = s_progress;
  DWORD quiet_ms = 0, total_ms = 0;
  while (quiet_ms < kPlatCrashDeadlineSeconds * 1000 && total_ms < kPlatCrashCapSeconds * 1000) {
    Sleep(250);
    total_ms += 250;
    const uint64_t now = cpu_time(crashing) + cpu_time(s_helper);
    const LONG now_steps = s_progress;
    quiet_ms = now == seen && now_steps == steps ? quiet_ms + 250 : 0;
    seen = now;
    steps = now_steps;
  }
  write_stderr("[post_mortem] the crash report did not finish in time; ending the process\n");
  TerminateProcess(GetCurrentProcess(), UINT(s_crash_code));
  return 0;
}

// Wakes the watchdog for the first crash path of the process.
void crash_begin(uint32_t exit_code) {
  if (InterlockedCompareExchange(&s_crash_started, 1, 0) != 0) return;
  s_crash_code = LONG(exit_code);
  s_crash_thread = LONG(GetCurrentThreadId());
  if (s_wake) SetEvent(s_wake);
}

// Copies a C text into a fixed buffer without the C runtime.
void copy_text(char *out, size_t capacity, const char *in) {
  size_t i = 0;
  for (; in && in[i] && i + 1 < capacity; ++i) out[i] = in[i];
  out[i] = 0;
}

struct DbgHelp {
  decltype(&SymInitialize) init;
  decltype(&SymSetOptions) set_options;
  decltype(&SymFromAddr) from_addr;
  decltype(&SymGetLineFromAddr64) line_from_addr;
  bool ready;
};

DbgHelp *dbghelp() {
  static DbgHelp d;
  static LONG started;
  if (InterlockedCompareExchange(&started, 1, 0) == 0) {
    HMODULE m = LoadLibraryW(L"dbghelp.dll");
    if (m) {
      d.init = lookup<decltype(&SymInitialize)>(m, "SymInitialize");
      d.set_options = lookup<decltype(&SymSetOptions)>(m, "SymSetOptions");
      d.from_addr = lookup<decltype(&SymFromAddr)>(m, "SymFromAddr");
      d.line_from_addr = lookup<decltype(&SymGetLineFromAddr64)>(m, "SymGetLineFromAddr64");
      if (d.init && d.from_addr) {
        if (d.set_options) d.set_options(SYMOPT_UNDNAME | SYMOPT_DEFERRED_LOADS | SYMOPT_LOAD_LINES);
        d.ready = d.init(GetCurrentProcess(), nullptr, TRUE) != FALSE;
      }
    }
  }
  return &d;
}

void symbolize_now(uint64_t pc, PlatSymbol *out) {
  memset(out, 0, sizeof *out);
  DbgHelp *d = dbghelp();
  if (!d->ready) return;
  alignas(8) char buffer[sizeof(SYMBOL_INFO) + 256];
  SYMBOL_INFO *sym = reinterpret_cast<SYMBOL_INFO *>(buffer);
  memset(buffer, 0, sizeof buffer);
  sym->SizeOfStruct = sizeof(SYMBOL_INFO);
  sym->MaxNameLen = 255;
  DWORD64 displacement = 0;
  if (d->from_addr(GetCurrentProcess(), pc, &displacement, sym)) copy_text(out->name, sizeof out->name, sym->Name);
  if (d->line_from_addr) {
    IMAGEHLP_LINE64 line;
    memset(&line, 0, sizeof line);
    line.SizeOfStruct = sizeof line;
    DWORD line_disp = 0;
    if (d->line_from_addr(GetCurrentProcess(), pc, &line_disp, &line)) {
      out->has_line = 1;
      out->line = line.LineNumber;
      copy_text(out->file, sizeof out->file, line.FileName ? line.FileName : "");
    }
  }
}

// Each thread and module the minidump takes in is a step of the helper's. The answers are the
// ones the system gives without a callback: every thread and module in, no memory of our own
// added, no cancelling.
BOOL CALLBACK dump_step(void *, const PMINIDUMP_CALLBACK_INPUT input, PMINIDUMP_CALLBACK_OUTPUT) {
  InterlockedIncrement(&s_helper_progress);
  InterlockedIncrement(&s_progress);
  switch (input->CallbackType) {
    case IncludeThreadCallback:
    case IncludeModuleCallback:
    case ThreadCallback:
    case ThreadExCallback:
    case ModuleCallback: return TRUE;
    default: return FALSE;
  }
}

// 1 written; 0 failed (the file goes again); -1 no DbgHelp. The file is marked for deletion until
// the dump is complete, so a dump cut short by the end of the process leaves nothing behind.
int write_dump_now(const wchar_t *path, const EXCEPTION_POINTERS *ep, DWORD exception_thread) {
  static HMODULE m;
  if (!m) m = LoadLibraryW(L"dbghelp.dll");
  auto write = lookup<decltype(&MiniDumpWriteDump)>(m, "MiniDumpWriteDump");
  if (!write) return -1;
  HANDLE f = CreateFileW(path, GENERIC_WRITE | DELETE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return 0;
  FILE_DISPOSITION_INFO gone = {TRUE};
  SetFileInformationByHandle(f, FileDispositionInfo, &gone, sizeof gone);
  MINIDUMP_EXCEPTION_INFORMATION mei;
  memset(&mei, 0, sizeof mei);
  if (ep) {
    mei.ThreadId = exception_thread;
    mei.ExceptionPointers = const_cast<EXCEPTION_POINTERS *>(ep);
    mei.ClientPointers = FALSE;
  }
  const MINIDUMP_TYPE type = MINIDUMP_TYPE(MiniDumpWithThreadInfo | MiniDumpWithIndirectlyReferencedMemory |
                                           MiniDumpWithUnloadedModules | MiniDumpScanMemory);
  MINIDUMP_CALLBACK_INFORMATION steps = {dump_step, nullptr};
  BOOL ok = write(GetCurrentProcess(), GetCurrentProcessId(), f, type, ep ? &mei : nullptr, nullptr, &steps);
  if (ok) {
    FILE_DISPOSITION_INFO keep = {FALSE};
    ok = SetFileInformationByHandle(f, FileDispositionInfo, &keep, sizeof keep);
  }
  CloseHandle(f);
  return ok ? 1 : 0;
}

DWORD WINAPI helper_main(void *) {
  for (;;) {
    WaitForSingleObject(s_work_ready, INFINITE);
    if (s_work.kind == kWorkSymbol) symbolize_now(s_work.pc, &s_work.symbol);
    else s_work.dump_result = write_dump_now(s_work.dump_path, s_work.exception, s_work.exception_thread);
    SetEvent(s_work_done);
  }
}

// Runs the prepared request on the helper: false when there is no helper to ask (this thread is
// the helper, or it was given up) or it shows no progress for a second.
bool ask_helper() {
  if (s_helper_lost || GetCurrentThreadId() == s_helper_id) return false;
  ResetEvent(s_work_done);
  SetEvent(s_work_ready);
  uint64_t seen = cpu_time(s_helper);
  LONG steps = s_helper_progress;
  for (int still = 0; still < kHelperPatienceTicks;) {
    if (WaitForSingleObject(s_work_done, 250) == WAIT_OBJECT_0) return true;
    const uint64_t now = cpu_time(s_helper);
    const LONG now_steps = s_helper_progress;
    still = now == seen && now_steps == steps ? still + 1 : 0;
    seen = now;
    steps = now_steps;
  }
  InterlockedExchange(&s_helper_lost, 1);
  return false;
}

void start_crash_threads() {
  static LONG started;
  if (InterlockedCompareExchange(&started, 1, 0) != 0) return;
  s_wake = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  s_work_ready = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  s_work_done = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (!s_wake || !s_work_ready || !s_work_done) return;
  if (HANDLE w = CreateThread(nullptr, 64 * 1024, watchdog_main, nullptr, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr)) {
    set_description(w, L"crash watchdog");
    CloseHandle(w);
  }
  s_helper = CreateThread(nullptr, 0, helper_main, nullptr, 0, &s_helper_id);
  if (s_helper) set_description(s_helper, L"crash helper");
}

void fill_info(EXCEPTION_POINTERS *ep, PlatCrashInfo *out) {
  memset(out, 0, sizeof *out);
  out->native = ep;
  if (!ep || !ep->ExceptionRecord) return;
  const EXCEPTION_RECORD *r = ep->ExceptionRecord;
  out->code = uint32_t(r->ExceptionCode);
  out->address = uint64_t(uintptr_t(r->ExceptionAddress));
  if (r->ExceptionCode == EXCEPTION_ACCESS_VIOLATION && r->NumberParameters >= 2) {
    out->access_known = 1;
    ULONG_PTR kind = r->ExceptionInformation[0];
    out->access = kind == 0 ? 0 : kind == 1 ? 1 : 8;
    out->fault_address = uint64_t(r->ExceptionInformation[1]);
  }
}

LONG WINAPI top_level_filter(EXCEPTION_POINTERS *ep) {
  PlatCrashInfo info;
  fill_info(ep, &info);
  crash_begin(info.code);
  if (!s_on_fault || !s_on_fault(&info)) return EXCEPTION_CONTINUE_SEARCH;
  // Ended here rather than by the system's unwinding, which runs the exit hooks and the DLLs'
  // detach code on a heap the fault may have broken.
  plat_terminate_now(plat_crash_exit_code(&info));
}

void on_abort_signal(int sig) {
  crash_begin(uint32_t(128 + sig));
  if (s_on_abort) s_on_abort(sig);
  plat_terminate_now(128 + sig);
}

bool stack_readable(DWORD64 address) {
  MEMORY_BASIC_INFORMATION mbi;
  if (VirtualQuery(reinterpret_cast<void *>(uintptr_t(address)), &mbi, sizeof mbi) == 0) return false;
  if (mbi.State != MEM_COMMIT) return false;
  DWORD p = mbi.Protect & 0xFF;
  if ((mbi.Protect & PAGE_GUARD) || p == PAGE_NOACCESS || p == PAGE_EXECUTE) return false;
  uintptr_t end = uintptr_t(mbi.BaseAddress) + mbi.RegionSize;
  return end >= uintptr_t(address) + 8;
}

// Unwinds from a context with the system's unwind tables; reads only committed stack and
// allocates nothing, so it is safe while the thread is suspended.
void unwind(CONTEXT c, PlatThreadDump *d, int max_frames) {
  int n = 0;
  while (n < max_frames) {
    DWORD64 pc = c.Rip;
    if (pc == 0) break;
    d->pcs[n++] = uint64_t(pc);
    DWORD64 sp = c.Rsp;
    if (!stack_readable(sp)) break;
    DWORD64 image_base = 0;
    PRUNTIME_FUNCTION fe = RtlLookupFunctionEntry(pc, &image_base, nullptr);
    if (fe) {
      PVOID handler_data = nullptr;
      DWORD64 establisher = 0;
      RtlVirtualUnwind(UNW_FLAG_NHANDLER, image_base, pc, fe, &c, &handler_data, &establisher, nullptr);
    } else {  // a leaf: the return address is on top of the stack
      c.Rip = *reinterpret_cast<const DWORD64 *>(uintptr_t(sp));
      c.Rsp = sp + 8;
    }
    if (c.Rsp <= sp && c.Rip == pc) break;  // no progress: a broken frame
  }
  d->frame_count = n;
}

// UTF-16 to UTF-8 into a fixed buffer, ending before the first character that does not fit
// (WideCharToMultiByte refuses a text that is too long as a whole). A lone surrogate becomes
// U+FFFD, as the system's own conversion gives it.
void utf8_from_wide_cut(const wchar_t *in, char *out, size_t capacity) {
  size_t at = 0;
  for (size_t i = 0; in[i]; ++i) {
    uint32_t cp = uint32_t(in[i]);
    if (cp >= 0xD800 && cp <= 0xDBFF && in[i + 1] >= 0xDC00 && in[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (uint32_t(in[i + 1]) - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    size_t n = cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
    if (at + n >= capacity) break;
    if (n == 1) {
      out[at++] = char(cp);
      continue;
    }
    static const unsigned char kLead[5] = {0, 0, 0xC0, 0xE0, 0xF0};
    for (size_t k = n - 1; k > 0; --k) out[at + k] = char(0x80 | (cp & 0x3F)), cp >>= 6;
    out[at] = char(kLead[n] | cp);
    at += n;
  }
  out[at] = 0;
}

// The thread's description, read into a static buffer (the system's GetThreadDescription
// returns it on the heap).
void describe(HANDLE thread, char *out, size_t capacity) {
  static constexpr THREADINFOCLASS kThreadNameInformation = THREADINFOCLASS(38);
  alignas(8) static unsigned char buffer[sizeof(UNICODE_STRING) + 65536 + sizeof(wchar_t)];
  out[0] = 0;
  const SystemEntries &n = entries();
  ULONG length = 0;
  if (!n.query_thread || !thread ||
      n.query_thread(thread, kThreadNameInformation, buffer, sizeof buffer - sizeof(wchar_t), &length) < 0)
    return;
  const UNICODE_STRING *name = reinterpret_cast<const UNICODE_STRING *>(buffer);
  const wchar_t *text = name->Buffer;
  const unsigned char *end = buffer + sizeof buffer - sizeof(wchar_t);
  if (!text || !name->Length || reinterpret_cast<const unsigned char *>(text) < buffer ||
      reinterpret_cast<const unsigned char *>(text) + name->Length > end)
    return;
  const_cast<wchar_t *>(text)[name->Length / sizeof(wchar_t)] = 0;
  utf8_from_wide_cut(text, out, capacity);
}

// The modules' paths, read at install: GetModuleFileNameW takes the loader's lock. A module
// loaded later is named from the loader's record, read as process memory.
constexpr int kModulesMax = 256;
struct KnownModule {
  uint64_t base;
  unsigned long size;
  char path[512];
};
KnownModule s_known[kModulesMax];
int s_known_count;

void path_from_wide(const wchar_t *wide, DWORD length, char *out, size_t capacity) {
  static wchar_t text[512];
  if (length >= 512) length = 511;
  memcpy(text, wide, length * sizeof(wchar_t));
  text[length] = 0;
  utf8_from_wide_cut(text, out, capacity);
}

// A module's path: the one read at install, else read from the loader's record now.
void module_path(HMODULE module, uint64_t base, unsigned long size, char *out, size_t capacity) {
  out[0] = 0;
  for (int i = 0; i < s_known_count; ++i) {
    if (s_known[i].base != base || s_known[i].size != size) continue;
    copy_text(out, capacity, s_known[i].path);
    return;
  }
  const SystemEntries &q = entries();
  static wchar_t wide[512];
  const DWORD n = q.module_file_name ? q.module_file_name(GetCurrentProcess(), module, wide, 511) : 0;
  if (n) path_from_wide(wide, n, out, capacity);
}

void remember_modules() {
  const SystemEntries &q = entries();
  static HMODULE handles[kModulesMax];
  DWORD needed = 0;
  HANDLE self = GetCurrentProcess();
  if (!q.enumerate_modules || !q.module_information || !q.enumerate_modules(self, handles, sizeof handles, &needed)) return;
  int total = int(needed / sizeof(HMODULE));
  if (total > kModulesMax) total = kModulesMax;
  s_known_count = 0;
  for (int i = 0; i < total; ++i) {
    MODULEINFO mi;
    wchar_t wide[512];
    if (!q.module_information(self, handles[i], &mi, sizeof mi)) continue;
    const DWORD n = GetModuleFileNameW(handles[i], wide, 511);
    if (n == 0) continue;
    KnownModule &k = s_known[s_known_count++];
    k.base = uint64_t(uintptr_t(mi.lpBaseOfDll));
    k.size = mi.SizeOfImage;
    path_from_wide(wide, n, k.path, sizeof k.path);
  }
}

}  // namespace

void plat_crash_progress() { InterlockedIncrement(&s_progress); }

void plat_crash_install(PlatAbortHandler on_abort, PlatFaultHandler on_fault) {
  s_on_abort = on_abort;
  s_on_fault = on_fault;
  plat_crash_error_texts_prepare();
  entries();
  remember_modules();
  plat_crash_stream_prepare();
  start_crash_threads();
  SetUnhandledExceptionFilter(top_level_filter);
  signal(SIGABRT, on_abort_signal);
}

long long plat_crash_unix_time() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  const unsigned long long ticks = (unsigned long long)now.dwHighDateTime << 32 | now.dwLowDateTime;
  return static_cast<long long>(ticks / 10000000ull) - 11644473600ll;  // from 1601 to 1970
}

void plat_crash_quiet_system_dialogs() {
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
}

void plat_terminate_now(int code) {
  TerminateProcess(GetCurrentProcess(), UINT(code));
  _exit(code);
}

int plat_walk_threads(const PlatCrashInfo *info, PlatThreadDump *out, int capacity, int max_frames) {
  if (!out || capacity <= 0) return 0;
  if (max_frames > kPlatMaxFrames) max_frames = kPlatMaxFrames;
  // The process's own threads one by one, each handle opened by the system as it goes (a
  // snapshot of every thread of the system is built on the heap).
  const SystemEntries &n = entries();
  if (!n.next_thread) return -1;
  const ACCESS_MASK access = THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT | THREAD_QUERY_INFORMATION;
  const DWORD me = GetCurrentThreadId();
  int used = 0;
  HANDLE h = nullptr;
  while (used < capacity) {
    HANDLE next = nullptr;
    if (n.next_thread(GetCurrentProcess(), h, access, 0, 0, &next) < 0) break;
    if (h) CloseHandle(h);
    h = next;
    const DWORD tid = GetThreadId(h);
    if (tid == 0) continue;
    PlatThreadDump *d = &out[used];
    memset(d, 0, sizeof *d);
    d->tid = tid;
    alignas(16) CONTEXT ctx;
    memset(&ctx, 0, sizeof ctx);
    if (tid == me) {
      const EXCEPTION_POINTERS *ep = info ? static_cast<const EXCEPTION_POINTERS *>(info->native) : nullptr;
      if (ep && ep->ContextRecord) ctx = *ep->ContextRecord;
      else RtlCaptureContext(&ctx);
      unwind(ctx, d, max_frames);
    } else {
      if (SuspendThread(h) == DWORD(-1)) continue;
      ctx.ContextFlags = CONTEXT_FULL;
      if (!GetThreadContext(h, &ctx)) {
        ResumeThread(h);
        continue;
      }
      unwind(ctx, d, max_frames);
      ResumeThread(h);
    }
    d->rip = ctx.Rip;
    d->rsp = ctx.Rsp;
    d->rbp = ctx.Rbp;
    describe(h, d->name, sizeof d->name);
    ++used;
    plat_crash_progress();
  }
  if (h) CloseHandle(h);
  return used;
}

void plat_symbolize(uint64_t pc, PlatSymbol *out) {
  memset(out, 0, sizeof *out);
  if (!s_helper) {  // no crash handlers: nothing can have broken the heap
    symbolize_now(pc, out);
    return;
  }
  AcquireSRWLockExclusive(&s_work_lock);
  s_work.kind = kWorkSymbol;
  s_work.pc = pc;
  if (ask_helper()) *out = s_work.symbol;
  ReleaseSRWLockExclusive(&s_work_lock);
}

int plat_write_minidump(const char *path, const PlatCrashInfo *info) {
  static wchar_t wpath[1024];
  if (!plat_crash_widen(path, wpath, 1024)) return 0;
  const EXCEPTION_POINTERS *ep = info ? static_cast<const EXCEPTION_POINTERS *>(info->native) : nullptr;
  if (!s_helper) return write_dump_now(wpath, ep, GetCurrentThreadId());
  AcquireSRWLockExclusive(&s_work_lock);
  s_work.kind = kWorkDump;
  memcpy(s_work.dump_path, wpath, sizeof s_work.dump_path);
  s_work.exception = ep;
  s_work.exception_thread = GetCurrentThreadId();
  const int result = ask_helper() ? s_work.dump_result : 0;
  ReleaseSRWLockExclusive(&s_work_lock);
  return result;
}

void plat_os_info(PlatOsInfo *out) {
  memset(out, 0, sizeof *out);
  snprintf(out->platform, sizeof out->platform, "windows");
  RtlGetVersionFn get_version = entries().get_version;
  RTL_OSVERSIONINFOW v;
  memset(&v, 0, sizeof v);
  v.dwOSVersionInfoSize = sizeof v;
  if (get_version && get_version(&v) == 0) {
    out->major = v.dwMajorVersion;
    out->minor = v.dwMinorVersion;
    out->build = v.dwBuildNumber;
  }
  SYSTEM_INFO si;
  GetNativeSystemInfo(&si);
  out->arch = si.wProcessorArchitecture;
  out->cpus = si.dwNumberOfProcessors;
  plat_cpu_brand_text(out->cpu_brand);
  MEMORYSTATUSEX ms;
  ms.dwLength = sizeof ms;
  if (GlobalMemoryStatusEx(&ms)) {
    out->ram_total_mb = ms.ullTotalPhys / (1024ull * 1024ull);
    out->ram_avail_mb = ms.ullAvailPhys / (1024ull * 1024ull);
  }
}

uint32_t plat_image_timestamp() {
  const unsigned char *base = reinterpret_cast<const unsigned char *>(GetModuleHandleW(nullptr));
  if (!base) return 0;
  const IMAGE_DOS_HEADER *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(base);
  if (dos->e_magic != IMAGE_DOS_SIGNATURE) return 0;
  const IMAGE_NT_HEADERS *nt = reinterpret_cast<const IMAGE_NT_HEADERS *>(base + dos->e_lfanew);
  if (nt->Signature != IMAGE_NT_SIGNATURE) return 0;
  return nt->FileHeader.TimeDateStamp;
}

int plat_list_modules(PlatModule *out, int capacity) {
  const SystemEntries &q = entries();
  if (!q.enumerate_modules || !q.module_information) return -1;
  if (!out || capacity <= 0) return 0;
  static HMODULE handles[kModulesMax];
  DWORD needed = 0;
  HANDLE self = GetCurrentProcess();
  if (!q.enumerate_modules(self, handles, sizeof handles, &needed)) return 0;
  int total = int(needed / sizeof(HMODULE));
  if (total > kModulesMax) total = kModulesMax;
  int count = 0;
  for (int i = 0; i < total && count < capacity; ++i) {
    MODULEINFO mi;
    if (!q.module_information(self, handles[i], &mi, sizeof mi)) continue;
    PlatModule *m = &out[count];
    m->base = uint64_t(uintptr_t(mi.lpBaseOfDll));
    m->size = mi.SizeOfImage;
    module_path(handles[i], m->base, m->size, m->path, sizeof m->path);
    ++count;
  }
  return count;
}

int plat_crash_exit_code(const PlatCrashInfo *info) { return int(info ? info->code : EXCEPTION_ACCESS_VIOLATION); }
