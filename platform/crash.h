// What the crash path needs of the system: fault and abort handlers, the thread list with
// suspended stack walks, symbol lookup, minidumps, and facts about the process and machine.
// Everything here may run on a faulting thread: nothing allocates once a walk has begun.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// One caught fault. On Windows `code` is the exception code and `native` the
// EXCEPTION_POINTERS; on POSIX `code` is the signal number and `native` the ucontext_t.
struct PlatCrashInfo {
  uint32_t code;
  uint64_t address;        // instruction that faulted
  int access_known;        // an access violation with its kind and address
  int access;              // 0 read, 1 write, 8 execute
  uint64_t fault_address;
  const void *native;
};

// Exception code of an access violation on Windows (also used for SIGSEGV/SIGBUS checks).
constexpr uint32_t kPlatAccessViolation = 0xC0000005u;

// The fault handler returns once it has reported; the process then ends by the fault
// (Windows: the exception code; POSIX: the signal, default action). The abort handler gets
// SIGABRT's number and is expected not to return.
using PlatFaultHandler = int (*)(const PlatCrashInfo *info);
using PlatAbortHandler = void (*)(int signal_number);
// Installs both for the process: the unhandled-exception filter or SIGSEGV/SIGBUS/SIGILL/SIGFPE
// on an alternate stack, and SIGABRT. Also primes what a walk needs later and makes the report
// stream below. A handler that stalls is cut short, and the process then ends as the fault or
// abort would: when for kPlatCrashDeadlineSeconds it has neither moved on (plat_crash_progress)
// nor, on Windows (where a watchdog thread started here watches it), used processor time; and
// in any case after kPlatCrashCapSeconds.
void plat_crash_install(PlatAbortHandler on_abort, PlatFaultHandler on_fault);
// The crash path has moved on (a part of the report written, a thread walked, a part of a
// minidump made): a path that is slow, as on a busy machine, is not taken for one that stalls.
// Safe in a signal handler; allocates nothing.
void plat_crash_progress();
// Turns off the system's critical-error and fault message boxes (nothing on POSIX).
void plat_crash_quiet_system_dialogs();
// The exit code a process ends with when it dies of this fault (Windows: the exception code;
// POSIX: 128 + the signal number, as a shell reports it).
int plat_crash_exit_code(const PlatCrashInfo *info);
// Ends the process at once with the code, running no exit hooks and flushing nothing.
[[noreturn]] void plat_terminate_now(int code);
constexpr unsigned kPlatCrashDeadlineSeconds = 5;
constexpr unsigned kPlatCrashCapSeconds = 120;

// The report stream: a text stream over a file the crash path can open, fill and close while
// the allocator may be locked. It is made in advance: on POSIX it writes straight to the
// descriptor, on Windows into a temporary file that closing copies to the report. One at a time;
// null (errno set) when the file cannot be created.
FILE *plat_crash_stream_open(const char *path);
// Flushes and closes it; false when anything written was lost.
bool plat_crash_stream_close(FILE *stream);
// Copies a file byte for byte in 4096-byte chunks without allocating: 1 copied; 0 the copy could
// not be made (none is left); -1 the source cannot be opened.
int plat_crash_copy_file(const char *from, const char *to);
// The system's text for an errno value, as read when the handlers were installed (strerror may
// allocate, or take the locale's lock, on its first use in a thread); "unknown error" for a
// value it gave no text for, or before the install.
const char *plat_crash_error_text(int error);
// Reads those texts; plat_crash_install does it, and again is harmless.
void plat_crash_error_texts_prepare();
// The current time in seconds since 1970 (UTC), read without the C library, whose clock may
// allocate on Windows.
long long plat_crash_unix_time();

// Threads of this process with their registers and up to kPlatMaxFrames program counters.
constexpr int kPlatMaxFrames = 24;
struct PlatThreadDump {
  uint64_t tid;
  char name[128];          // the thread's description, UTF-8; empty when it has none
  uint64_t rip, rsp, rbp;
  int frame_count;         // -1: the thread could not be walked; leave the slot out
  uint64_t pcs[kPlatMaxFrames];
};
// Walks every thread: the calling one from the fault's context when given, else from here;
// each other one suspended (or interrupted) only while its own stack is read, and left out
// when it cannot be stopped or read: the threads that do not answer share one wait of about a
// second, however many they are. Returns the number of slots used
// (skip those with frame_count -1), or -1 when the thread list could not be taken.
int plat_walk_threads(const PlatCrashInfo *info, PlatThreadDump *out, int capacity, int max_frames);

// Symbol lookup for a program counter, after the walk. Empty `name` when none is found,
// `line` 0 and `has_line` 0 without a line record.
struct PlatSymbol {
  char name[256];
  char file[512];
  int has_line;
  uint32_t line;
};
void plat_symbolize(uint64_t pc, PlatSymbol *out);

// Writes a minidump of this process (with the fault when given) to `path`. 1 written;
// 0 failed (no file is left); -1 the system offers no minidumps.
int plat_write_minidump(const char *path, const PlatCrashInfo *info);

// Facts for the report.
struct PlatOsInfo {
  char platform[16];       // "windows", "linux", ...
  unsigned long major, minor, build;
  unsigned arch;           // Windows processor architecture code (9 = x64, 12 = ARM64, 0 = x86)
  unsigned long cpus;
  char cpu_brand[49];
  unsigned long long ram_total_mb, ram_avail_mb;
};
void plat_os_info(PlatOsInfo *out);
// The running image's link time stamp (PE TimeDateStamp); 0 when there is none.
uint32_t plat_image_timestamp();

struct PlatModule {
  uint64_t base;
  unsigned long size;
  char path[512];
};
// Loaded modules, up to `capacity`; -1 when the system cannot list them. Safe on the crash path:
// paths are those read at install, or read from the loader's own records without its lock.
int plat_list_modules(PlatModule *out, int capacity);
