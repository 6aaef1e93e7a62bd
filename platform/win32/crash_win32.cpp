// Win32 crash services: the unhandled-exception filter and the SIGABRT handler, ToolHelp
// thread snapshots with SuspendThread/GetThreadContext, stack walks through the system's
// unwinder, DbgHelp symbols and minidumps (loaded at run time), and system facts.
#include "platform/crash.h"

#include "platform/cpu_brand.h"

#include <windows.h>

#include <dbghelp.h>
#include <psapi.h>
#include <tlhelp32.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

namespace {

PlatAbortHandler s_on_abort;
PlatFaultHandler s_on_fault;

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
  int handled = s_on_fault ? s_on_fault(&info) : 0;
  return handled ? EXCEPTION_EXECUTE_HANDLER : EXCEPTION_CONTINUE_SEARCH;
}

void on_abort_signal(int sig) {
  if (s_on_abort) s_on_abort(sig);
  plat_terminate_now(128 + sig);
}

// Converts into a caller's fixed buffer; nothing on the heap (this runs while crashing).
bool widen_fixed(const char *s, wchar_t *out, int capacity) {
  return s && MultiByteToWideChar(CP_UTF8, 0, s, -1, out, capacity) > 0;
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

using GetThreadDescriptionFn = HRESULT(WINAPI *)(HANDLE, PWSTR *);
GetThreadDescriptionFn thread_description_fn() {
  static GetThreadDescriptionFn fn;
  static LONG looked;
  if (InterlockedCompareExchange(&looked, 1, 0) == 0) {
    HMODULE k32 = GetModuleHandleW(L"kernel32.dll");
    fn = k32 ? reinterpret_cast<GetThreadDescriptionFn>(reinterpret_cast<void *>(GetProcAddress(k32, "GetThreadDescription")))
             : nullptr;
  }
  return fn;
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

void describe(HANDLE thread, char *out, size_t capacity) {
  out[0] = 0;
  GetThreadDescriptionFn fn = thread_description_fn();
  if (!fn || !thread) return;
  PWSTR text = nullptr;
  if (SUCCEEDED(fn(thread, &text)) && text) {
    utf8_from_wide_cut(text, out, capacity);
    LocalFree(text);
  }
}

struct DbgHelp {
  decltype(&SymInitialize) init;
  decltype(&SymSetOptions) set_options;
  decltype(&SymFromAddr) from_addr;
  decltype(&SymGetLineFromAddr64) line_from_addr;
  bool ready;
};

template <typename T>
T lookup(HMODULE m, const char *name) {
  return reinterpret_cast<T>(reinterpret_cast<void *>(GetProcAddress(m, name)));
}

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

}  // namespace

void plat_crash_install(PlatAbortHandler on_abort, PlatFaultHandler on_fault) {
  s_on_abort = on_abort;
  s_on_fault = on_fault;
  SetUnhandledExceptionFilter(top_level_filter);
  signal(SIGABRT, on_abort_signal);
  thread_description_fn();
}

FILE *plat_crash_stream_open(const char *path) {
  static char buffer[1 << 16];
  wchar_t wide[MAX_PATH * 4];
  if (!widen_fixed(path, wide, int(sizeof wide / sizeof wide[0]))) {
    errno = EINVAL;
    return nullptr;
  }
  FILE *f = _wfopen(wide, L"w");
  if (f) setvbuf(f, buffer, _IOFBF, sizeof buffer);
  return f;
}

bool plat_crash_stream_close(FILE *stream) { return stream && fclose(stream) == 0; }

int plat_crash_copy_file(const char *from, const char *to) {
  wchar_t wfrom[MAX_PATH * 4], wto[MAX_PATH * 4];
  if (!widen_fixed(from, wfrom, int(sizeof wfrom / sizeof wfrom[0]))) return -1;
  if (!widen_fixed(to, wto, int(sizeof wto / sizeof wto[0]))) return 0;
  HANDLE in = CreateFileW(wfrom, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
  if (in == INVALID_HANDLE_VALUE) return -1;
  HANDLE out = CreateFileW(wto, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (out == INVALID_HANDLE_VALUE) {
    CloseHandle(in);
    return 0;
  }
  static char chunk[4096];
  bool ok = true;
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(in, chunk, sizeof chunk, &got, nullptr)) {
      ok = false;
      break;
    }
    if (got == 0) break;
    DWORD put = 0;
    if (!WriteFile(out, chunk, got, &put, nullptr) || put != got) {
      ok = false;
      break;
    }
  }
  CloseHandle(in);
  if (!CloseHandle(out)) ok = false;
  if (!ok) DeleteFileW(wto);
  return ok ? 1 : 0;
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
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snap == INVALID_HANDLE_VALUE) return -1;
  DWORD pid = GetCurrentProcessId(), me = GetCurrentThreadId();
  int used = 0;
  THREADENTRY32 te;
  te.dwSize = sizeof te;
  for (BOOL more = Thread32First(snap, &te); more && used < capacity; more = Thread32Next(snap, &te)) {
    if (te.th32OwnerProcessID != pid) continue;
    PlatThreadDump *d = &out[used];
    memset(d, 0, sizeof *d);
    d->tid = te.th32ThreadID;
    alignas(16) CONTEXT ctx;
    memset(&ctx, 0, sizeof ctx);
    HANDLE h = nullptr;
    if (te.th32ThreadID == me) {
      const EXCEPTION_POINTERS *ep = info ? static_cast<const EXCEPTION_POINTERS *>(info->native) : nullptr;
      if (ep && ep->ContextRecord) ctx = *ep->ContextRecord;
      else RtlCaptureContext(&ctx);
      unwind(ctx, d, max_frames);
    } else {
      h = OpenThread(THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT | THREAD_QUERY_INFORMATION, FALSE, te.th32ThreadID);
      if (!h) continue;
      if (SuspendThread(h) == DWORD(-1)) {
        CloseHandle(h);
        continue;
      }
      ctx.ContextFlags = CONTEXT_FULL;
      if (!GetThreadContext(h, &ctx)) {
        ResumeThread(h);
        CloseHandle(h);
        continue;
      }
      unwind(ctx, d, max_frames);
      ResumeThread(h);  // running again before anything below may allocate
    }
    d->rip = ctx.Rip;
    d->rsp = ctx.Rsp;
    d->rbp = ctx.Rbp;
    describe(h ? h : GetCurrentThread(), d->name, sizeof d->name);
    if (h) CloseHandle(h);
    ++used;
  }
  CloseHandle(snap);
  return used;
}

void plat_symbolize(uint64_t pc, PlatSymbol *out) {
  memset(out, 0, sizeof *out);
  DbgHelp *d = dbghelp();
  if (!d->ready) return;
  alignas(8) char buffer[sizeof(SYMBOL_INFO) + 256];
  SYMBOL_INFO *sym = reinterpret_cast<SYMBOL_INFO *>(buffer);
  memset(buffer, 0, sizeof buffer);
  sym->SizeOfStruct = sizeof(SYMBOL_INFO);
  sym->MaxNameLen = 255;
  DWORD64 displacement = 0;
  if (d->from_addr(GetCurrentProcess(), pc, &displacement, sym)) snprintf(out->name, sizeof out->name, "%s", sym->Name);
  if (d->line_from_addr) {
    IMAGEHLP_LINE64 line;
    memset(&line, 0, sizeof line);
    line.SizeOfStruct = sizeof line;
    DWORD line_disp = 0;
    if (d->line_from_addr(GetCurrentProcess(), pc, &line_disp, &line)) {
      out->has_line = 1;
      out->line = line.LineNumber;
      snprintf(out->file, sizeof out->file, "%s", line.FileName ? line.FileName : "");
    }
  }
}

int plat_write_minidump(const char *path, const PlatCrashInfo *info) {
  HMODULE m = LoadLibraryW(L"dbghelp.dll");
  if (!m) return -1;
  auto write = lookup<decltype(&MiniDumpWriteDump)>(m, "MiniDumpWriteDump");
  if (!write) return -1;
  wchar_t wpath[1024];
  if (!widen_fixed(path, wpath, 1024)) return 0;
  HANDLE f = CreateFileW(wpath, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return 0;
  MINIDUMP_EXCEPTION_INFORMATION mei;
  memset(&mei, 0, sizeof mei);
  const EXCEPTION_POINTERS *ep = info ? static_cast<const EXCEPTION_POINTERS *>(info->native) : nullptr;
  if (ep) {
    mei.ThreadId = GetCurrentThreadId();
    mei.ExceptionPointers = const_cast<EXCEPTION_POINTERS *>(ep);
    mei.ClientPointers = FALSE;
  }
  const MINIDUMP_TYPE type = MINIDUMP_TYPE(MiniDumpWithThreadInfo | MiniDumpWithIndirectlyReferencedMemory |
                                           MiniDumpWithUnloadedModules | MiniDumpScanMemory);
  BOOL ok = write(GetCurrentProcess(), GetCurrentProcessId(), f, type, ep ? &mei : nullptr, nullptr, nullptr);
  CloseHandle(f);
  if (!ok) {
    DeleteFileW(wpath);
    return 0;
  }
  return 1;
}

void plat_os_info(PlatOsInfo *out) {
  memset(out, 0, sizeof *out);
  snprintf(out->platform, sizeof out->platform, "windows");
  using RtlGetVersionFn = LONG(WINAPI *)(PRTL_OSVERSIONINFOW);
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  RtlGetVersionFn get_version = ntdll ? lookup<RtlGetVersionFn>(ntdll, "RtlGetVersion") : nullptr;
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
  using EnumFn = BOOL(WINAPI *)(HANDLE, HMODULE *, DWORD, LPDWORD);
  using InfoFn = BOOL(WINAPI *)(HANDLE, HMODULE, LPMODULEINFO, DWORD);
  HMODULE k32 = GetModuleHandleW(L"kernel32.dll");
  EnumFn enum_modules = k32 ? lookup<EnumFn>(k32, "K32EnumProcessModules") : nullptr;
  InfoFn module_info = k32 ? lookup<InfoFn>(k32, "K32GetModuleInformation") : nullptr;
  if (!enum_modules || !module_info) return -1;
  if (!out || capacity <= 0) return 0;
  static HMODULE handles[256];
  DWORD needed = 0;
  HANDLE self = GetCurrentProcess();
  if (!enum_modules(self, handles, sizeof handles, &needed)) return 0;
  int total = int(needed / sizeof(HMODULE));
  if (total > 256) total = 256;
  int count = 0;
  for (int i = 0; i < total && count < capacity; ++i) {
    MODULEINFO mi;
    if (!module_info(self, handles[i], &mi, sizeof mi)) continue;
    PlatModule *m = &out[count];
    m->base = uint64_t(uintptr_t(mi.lpBaseOfDll));
    m->size = mi.SizeOfImage;
    wchar_t wname[512];
    DWORD n = GetModuleFileNameW(handles[i], wname, 511);
    wname[n < 511 ? n : 511] = 0;
    if (n == 0 || WideCharToMultiByte(CP_UTF8, 0, wname, -1, m->path, int(sizeof m->path), nullptr, nullptr) <= 0)
      m->path[0] = 0;
    ++count;
  }
  return count;
}

int plat_crash_exit_code(const PlatCrashInfo *info) { return int(info ? info->code : EXCEPTION_ACCESS_VIOLATION); }
