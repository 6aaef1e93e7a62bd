// POSIX crash services: sigaction handlers on an alternate stack with a deadline alarm, the
// thread list from /proc, stacks through the C library's backtrace (other threads answer a
// capture signal), symbols through dladdr, system facts from uname, sysinfo and /proc, and a
// report stream made in advance. No minidumps. Once a handler runs nothing here allocates or
// opens a stdio file: the fault may have left the allocator's lock held.
#include "platform/crash.h"

#include "platform/cpu_brand.h"
#include "platform/dialog.h"
#include "platform/posix/open_fresh_posix.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <sched.h>
#include <time.h>
#include <stdio_ext.h>
#include <ucontext.h>
#include <unistd.h>

namespace {

PlatAbortHandler s_on_abort;
PlatFaultHandler s_on_fault;
alignas(16) char s_alt_stack[256 * 1024];
const int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};

// The capture request one other thread answers from its signal handler. The token holds the
// request's number and its state, so an answer lands only in the request it was made for: one
// that comes after the walker gave up finds the token changed and is dropped.
constexpr uint64_t kRequestOpen = 1, kRequestCopying = 2, kRequestDone = 3;
std::atomic<uint64_t> s_request_token{0};  // number * 4 + state; 0 none
std::atomic<long> s_request_tid{0};
std::atomic<PlatThreadDump *> s_request_dump{nullptr};
uint64_t s_request_number;
std::atomic<int> s_capture_installed{0};
int capture_signal() { return SIGRTMIN + 5; }

constexpr int kBacktraceMax = 64;

void registers_from(const void *uc, PlatThreadDump *d) {
  const ucontext_t *u = static_cast<const ucontext_t *>(uc);
  if (!u) return;
#if defined(__x86_64__)
  d->rip = uint64_t(u->uc_mcontext.gregs[REG_RIP]);
  d->rsp = uint64_t(u->uc_mcontext.gregs[REG_RSP]);
  d->rbp = uint64_t(u->uc_mcontext.gregs[REG_RBP]);
#elif defined(__aarch64__)
  d->rip = uint64_t(u->uc_mcontext.pc);
  d->rsp = uint64_t(u->uc_mcontext.sp);
  d->rbp = uint64_t(u->uc_mcontext.regs[29]);
#endif
}

// Backtrace from the caller, keeping the frames from the interrupted instruction on when it
// is among them (the handler's own frames are of no interest).
void capture_frames(PlatThreadDump *d, int max_frames) {
  void *pcs[kBacktraceMax];
  int n = backtrace(pcs, kBacktraceMax);
  int start = 0;
  if (d->rip) {
    for (int i = 0; i < n; ++i) {
      if (uint64_t(uintptr_t(pcs[i])) == d->rip) {
        start = i;
        break;
      }
    }
  }
  int count = 0;
  for (int i = start; i < n && count < max_frames; ++i) {
    if (!pcs[i]) break;
    d->pcs[count++] = uint64_t(uintptr_t(pcs[i]));
  }
  d->frame_count = count;
}

void on_capture_signal(int, siginfo_t *, void *uc) {
  int saved = errno;
  long me = long(syscall(SYS_gettid));
  uint64_t token = s_request_token.load(std::memory_order_acquire);
  if ((token & 3) == kRequestOpen && s_request_tid.load(std::memory_order_acquire) == me) {
    // Walked into this thread's own stack first; the request's slot is written only once the
    // request is claimed, so a late walk never lands in a slot the walker has moved on from.
    PlatThreadDump mine;
    mine.rip = mine.rsp = mine.rbp = 0;
    registers_from(uc, &mine);
    capture_frames(&mine, kPlatMaxFrames);
    uint64_t expected = token;
    if (s_request_token.compare_exchange_strong(expected, token - kRequestOpen + kRequestCopying,
                                                std::memory_order_acq_rel)) {
      PlatThreadDump *d = s_request_dump.load(std::memory_order_acquire);
      d->rip = mine.rip;
      d->rsp = mine.rsp;
      d->rbp = mine.rbp;
      d->frame_count = mine.frame_count;
      memcpy(d->pcs, mine.pcs, sizeof d->pcs[0] * size_t(mine.frame_count));
      s_request_token.store(token - kRequestOpen + kRequestDone, std::memory_order_release);
    }
  }
  errno = saved;
}

void install_capture_handler() {
  if (s_capture_installed.exchange(1)) return;
  struct sigaction sa{};
  sa.sa_sigaction = on_capture_signal;
  sa.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&sa.sa_mask);
  sigaction(capture_signal(), &sa, nullptr);
}

void fill_info(int sig, siginfo_t *si, void *uc, PlatCrashInfo *out) {
  memset(out, 0, sizeof *out);
  out->code = uint32_t(sig);
  out->native = uc;
  PlatThreadDump regs{};
  registers_from(uc, &regs);
  out->address = regs.rip;
  if ((sig == SIGSEGV || sig == SIGBUS) && si) {
    out->fault_address = uint64_t(uintptr_t(si->si_addr));
#if defined(__x86_64__)
    const ucontext_t *u = static_cast<const ucontext_t *>(uc);
    if (u && u->uc_mcontext.gregs[REG_TRAPNO] == 14) {  // page fault: the error code tells the access
      greg_t err = u->uc_mcontext.gregs[REG_ERR];
      out->access_known = 1;
      out->access = (err & 0x10) ? 8 : (err & 0x2) ? 1 : 0;
    }
#endif
  }
}

void default_action(int sig) {
  struct sigaction sa{};
  sa.sa_handler = SIG_DFL;
  sigemptyset(&sa.sa_mask);
  sigaction(sig, &sa, nullptr);
}

void unblock(int sig) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

// What the deadline ends the process with: the fault's own signal, or 128 + SIGABRT.
volatile sig_atomic_t s_deadline_signal;
volatile sig_atomic_t s_deadline_by_signal;

void write_text(int fd, const char *text) {
  size_t n = strlen(text);
  while (n > 0) {
    ssize_t w = write(fd, text, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    text += w;
    n -= size_t(w);
  }
}

// No address-sanitizer instrumentation on the handlers: before a call that does not return it
// reads /proc through stdio, which allocates.
#define CRASH_PATH __attribute__((no_sanitize("address")))

CRASH_PATH void on_deadline(int) {
  write_text(2, "[post_mortem] the crash report did not finish in time; ending the process\n");
  int sig = s_deadline_signal;
  if (s_deadline_by_signal) {
    default_action(sig);
    unblock(sig);
    raise(sig);
  }
  plat_terminate_now(128 + sig);
}

// A handler that blocks (a lock held by a thread that will never run again, a stalled disk)
// must not keep the process alive: the alarm ends it as the fault would have. Each step the
// path makes sets it again, up to the cap from the start.
volatile sig_atomic_t s_deadline_armed;
struct timespec s_deadline_start;

void arm_deadline(int sig, bool by_signal) {
  s_deadline_signal = sig;
  s_deadline_by_signal = by_signal ? 1 : 0;
  clock_gettime(CLOCK_MONOTONIC, &s_deadline_start);
  s_deadline_armed = 1;
  struct sigaction sa{};
  sa.sa_handler = on_deadline;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGALRM, &sa, nullptr);
  unblock(SIGALRM);
  alarm(kPlatCrashDeadlineSeconds);
}

}  // namespace

CRASH_PATH void plat_crash_progress() {
  if (!s_deadline_armed) return;
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  if (now.tv_sec - s_deadline_start.tv_sec + kPlatCrashDeadlineSeconds < kPlatCrashCapSeconds)
    alarm(kPlatCrashDeadlineSeconds);
}

namespace {

CRASH_PATH void on_fault_signal(int sig, siginfo_t *si, void *uc) {
  arm_deadline(sig, true);
  plat_pickers_end_now();  // nothing of the process stays on screen after it
  PlatCrashInfo info;
  fill_info(sig, si, uc, &info);
  if (s_on_fault) s_on_fault(&info);
  // End by the signal itself: a hardware fault repeats on return, a sent one is re-raised.
  default_action(sig);
  raise(sig);
}

CRASH_PATH void on_abort_signal(int sig, siginfo_t *, void *) {
  arm_deadline(sig, false);
  plat_pickers_end_now();
  if (s_on_abort) s_on_abort(sig);
  plat_terminate_now(128 + sig);
}

// The report stream: a stdio stream made once, ahead of any crash, over whichever descriptor
// is open now; its buffer is static, so writing through it never allocates.
FILE *s_stream;
int s_stream_fd = -1;
char s_stream_buffer[1 << 16];

ssize_t stream_write(void *, const char *data, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t w = write(s_stream_fd, data + done, size - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return done ? ssize_t(done) : -1;
    done += size_t(w);
  }
  return ssize_t(done);
}

void prepare_stream() {
  if (s_stream) return;
  cookie_io_functions_t io{};
  io.write = stream_write;
  s_stream = fopencookie(nullptr, "w", io);
  if (s_stream) setvbuf(s_stream, s_stream_buffer, _IOFBF, sizeof s_stream_buffer);
}

// Decimal digits at *p, advancing past them.
unsigned long parse_number(const char **p) {
  unsigned long v = 0;
  while (**p >= '0' && **p <= '9') v = v * 10 + unsigned(*(*p)++ - '0');
  return v;
}

bool read_small_file(const char *path, char *out, size_t capacity) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  ssize_t n = read(fd, out, capacity - 1);
  close(fd);
  if (n < 0) return false;
  out[n] = 0;
  return true;
}

// Whether the thread blocks the capture signal (/proc's "SigBlk:" mask). Such a thread does not
// answer, unless it is one just starting (a new thread runs with every signal blocked until it
// has set itself up), so it is given only a short look. A mask that cannot be read counts as not
// blocking.
bool blocks_capture(long tid) {
  char path[64], status[4096];
  snprintf(path, sizeof path, "/proc/self/task/%ld/status", tid);
  if (!read_small_file(path, status, sizeof status)) return false;
  const char *at = strstr(status, "SigBlk:");
  if (!at) return false;
  at += 7;
  while (*at == ' ' || *at == '\t') ++at;
  // Hexadecimal, most significant digit first; bit n - 1 is signal n.
  uint64_t mask = 0;
  int digits = 0;
  for (; digits < 16; ++digits, ++at) {
    const char c = *at;
    const int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (v < 0) break;
    mask = mask << 4 | uint64_t(v);
  }
  const int bit = capture_signal() - 1;
  return digits > 0 && bit < 64 && (mask >> bit & 1) != 0;
}

long long monotonic_ms() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (long long)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

// How long the walk waits, all threads together, for answers: a thread that does not answer
// (stuck in the kernel, or starved on a busy machine) costs the report at most this much; one
// that blocks the request, at most the second figure of it.
constexpr long long kWalkPatienceMs = 1000;
constexpr long long kBlockedPatienceMs = 100;

void thread_name(long tid, char *out, size_t capacity) {
  char path[64];
  snprintf(path, sizeof path, "/proc/self/task/%ld/comm", tid);
  out[0] = 0;
  if (!read_small_file(path, out, capacity)) return;
  size_t n = strlen(out);
  while (n > 0 && (out[n - 1] == '\n' || out[n - 1] == '\r')) out[--n] = 0;
}

}  // namespace

void plat_crash_install(PlatAbortHandler on_abort, PlatFaultHandler on_fault) {
  s_on_abort = on_abort;
  s_on_fault = on_fault;
  plat_crash_error_texts_prepare();
  stack_t ss{};
  ss.ss_sp = s_alt_stack;
  ss.ss_size = sizeof s_alt_stack;
  sigaltstack(&ss, nullptr);
  for (int sig : kFaultSignals) {
    struct sigaction sa{};
    sa.sa_sigaction = on_fault_signal;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
  }
  struct sigaction sa{};
  sa.sa_sigaction = on_abort_signal;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGABRT, &sa, nullptr);
  install_capture_handler();
  prepare_stream();
  // The first backtrace loads the unwinder; do it now rather than inside a handler.
  void *prime[4];
  backtrace(prime, 4);
}

namespace {

// A report file made afresh, as every file of the program's own naming is, then blocking.
int open_fresh(const char *path) {
  PlatWriteError why;
  const char *cleared;
  const int fd = plat_posix_open_fresh(path, &why, &cleared);
  if (fd >= 0) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  }
  return fd;
}

}  // namespace

FILE *plat_crash_stream_open(const char *path) {
  prepare_stream();
  if (!s_stream) return nullptr;
  if (s_stream_fd >= 0) {
    errno = EBUSY;
    return nullptr;
  }
  int fd = open_fresh(path);
  if (fd < 0) return nullptr;
  __fpurge(s_stream);  // nothing of a report that failed half-way
  clearerr(s_stream);
  s_stream_fd = fd;
  return s_stream;
}

bool plat_crash_stream_close(FILE *stream) {
  if (!stream || stream != s_stream || s_stream_fd < 0) return false;
  bool ok = fflush(stream) == 0 && !ferror(stream);
  __fpurge(stream);
  if (close(s_stream_fd) != 0) ok = false;
  s_stream_fd = -1;
  return ok;
}

int plat_crash_copy_file(const char *from, const char *to) {
  int in = open(from, O_RDONLY | O_CLOEXEC);
  if (in < 0) return -1;
  int out = open_fresh(to);
  if (out < 0) {
    close(in);
    return 0;
  }
  static char chunk[4096];
  bool ok = true;
  for (;;) {
    ssize_t n = read(in, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    for (ssize_t done = 0; done < n;) {
      ssize_t w = write(out, chunk + done, size_t(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        ok = false;
        break;
      }
      done += w;
    }
    if (!ok) break;
  }
  close(in);
  if (close(out) != 0) ok = false;
  if (!ok) unlink(to);
  return ok ? 1 : 0;
}

long long plat_crash_unix_time() {
  timespec now{};
  return clock_gettime(CLOCK_REALTIME, &now) == 0 ? static_cast<long long>(now.tv_sec) : 0;
}

void plat_crash_quiet_system_dialogs() {}

// The exit system call itself: a C library's or a sanitizer's _exit may run code of its own,
// which could block on a lock the fault left held.
CRASH_PATH void plat_terminate_now(int code) {
  syscall(SYS_exit_group, code);
  _exit(code);
}

int plat_walk_threads(const PlatCrashInfo *info, PlatThreadDump *out, int capacity, int max_frames) {
  if (!out || capacity <= 0) return 0;
  if (max_frames > kPlatMaxFrames) max_frames = kPlatMaxFrames;
  install_capture_handler();
  // The list first, read with the raw directory call into a static buffer (opendir allocates).
  static long tids[1024];
  static char entries[8192];
  int tid_count = 0;
  int dir = open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return -1;
  for (;;) {
    long n = syscall(SYS_getdents64, dir, entries, sizeof entries);
    if (n <= 0) break;
    for (long at = 0; at < n;) {
      // struct linux_dirent64: inode (8), offset (8), record length (2), type (1), name.
      unsigned short length;
      memcpy(&length, entries + at + 16, sizeof length);
      const char *name = entries + at + 19;
      if (name[0] >= '0' && name[0] <= '9' && tid_count < int(sizeof tids / sizeof tids[0]))
        tids[tid_count++] = long(parse_number(&name));
      at += length;
    }
  }
  close(dir);

  long me = long(syscall(SYS_gettid));
  pid_t pid = getpid();
  const long long give_up_at = monotonic_ms() + kWalkPatienceMs;
  int used = 0;
  for (int t = 0; t < tid_count && used < capacity; ++t) {
    PlatThreadDump *d = &out[used];
    memset(d, 0, sizeof *d);
    d->tid = uint64_t(tids[t]);
    if (tids[t] == me) {
      // From the fault's context the walk starts at the faulting instruction; without one
      // it keeps every frame from here.
      if (info && info->native) registers_from(info->native, d);
      capture_frames(d, max_frames);
      ucontext_t uc;
      if (!(info && info->native) && getcontext(&uc) == 0) registers_from(&uc, d);
    } else {
      long long until = give_up_at;
      if (blocks_capture(tids[t])) {
        const long long short_look = monotonic_ms() + kBlockedPatienceMs;
        if (short_look < until) until = short_look;
      }
      s_request_tid.store(tids[t], std::memory_order_release);
      s_request_dump.store(d, std::memory_order_release);
      uint64_t token = ++s_request_number * 4 + kRequestOpen;
      uint64_t done = token - kRequestOpen + kRequestDone;
      s_request_token.store(token, std::memory_order_release);
      bool answered = false;
      if (syscall(SYS_tgkill, pid, tids[t], capture_signal()) == 0) {
        // Once the shared wait is spent, a thread still gets one look: one that answers at
        // once is listed, one that does not costs a millisecond.
        for (bool last = false; !last;) {
          last = monotonic_ms() >= until;
          if (s_request_token.load(std::memory_order_acquire) == done) {
            answered = true;
            break;
          }
          timespec ts{0, 1000000L};
          nanosleep(&ts, nullptr);
          if (last && s_request_token.load(std::memory_order_acquire) == done) answered = true;
        }
      }
      if (!answered) {
        // Withdraw the request; when that fails the thread is copying its answer in, which is
        // a few stores away from done.
        uint64_t expected = token;
        if (!s_request_token.compare_exchange_strong(expected, 0, std::memory_order_acq_rel)) {
          while (s_request_token.load(std::memory_order_acquire) != done) sched_yield();
          answered = true;
        }
      }
      s_request_token.store(0, std::memory_order_release);
      s_request_dump.store(nullptr, std::memory_order_release);
      s_request_tid.store(0, std::memory_order_release);
      if (!answered) continue;  // nothing can write into this slot any more: it is used again
      if (d->frame_count > max_frames) d->frame_count = max_frames;
    }
    thread_name(tids[t], d->name, sizeof d->name);
    ++used;
    plat_crash_progress();
  }
  return used;
}

void plat_symbolize(uint64_t pc, PlatSymbol *out) {
  memset(out, 0, sizeof *out);
  // The linker's name as it stands: demangling allocates, and this runs on the crash path.
  Dl_info dl{};
  if (dladdr(reinterpret_cast<void *>(uintptr_t(pc)), &dl) && dl.dli_sname)
    snprintf(out->name, sizeof out->name, "%s", dl.dli_sname);
}

int plat_write_minidump(const char *, const PlatCrashInfo *) { return -1; }

void plat_os_info(PlatOsInfo *out) {
  memset(out, 0, sizeof *out);
  utsname u{};
  if (uname(&u) == 0) {
    size_t i = 0;
    for (; u.sysname[i] && i + 1 < sizeof out->platform; ++i) {
      char c = u.sysname[i];
      out->platform[i] = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
    }
    out->platform[i] = 0;
    const char *r = u.release;  // "6.1.0-13-amd64"
    out->major = parse_number(&r);
    if (*r == '.') ++r, out->minor = parse_number(&r);
    if (*r == '.') ++r, out->build = parse_number(&r);
    if (!strcmp(u.machine, "x86_64")) out->arch = 9;
    else if (!strcmp(u.machine, "aarch64")) out->arch = 12;
    else if (u.machine[0] == 'i' && strstr(u.machine, "86")) out->arch = 0;
    else out->arch = 0xFFFF;
  } else {
    snprintf(out->platform, sizeof out->platform, "posix");
  }
  long cpus = sysconf(_SC_NPROCESSORS_ONLN);
  out->cpus = cpus > 0 ? (unsigned long)cpus : 0;

  plat_cpu_brand_text(out->cpu_brand);
  struct sysinfo si{};
  if (sysinfo(&si) == 0) {
    unsigned long long unit = si.mem_unit ? si.mem_unit : 1;
    out->ram_total_mb = (unsigned long long)si.totalram * unit / (1024ull * 1024ull);
    out->ram_avail_mb = (unsigned long long)si.freeram * unit / (1024ull * 1024ull);
  }
  char meminfo[4096];
  if (read_small_file("/proc/meminfo", meminfo, sizeof meminfo)) {
    const char *at = strstr(meminfo, "MemAvailable:");
    if (at) {
      at += 13;
      while (*at == ' ' || *at == '\t') ++at;
      if (*at >= '0' && *at <= '9') out->ram_avail_mb = (unsigned long long)parse_number(&at) / 1024ull;
    }
  }
}

uint32_t plat_image_timestamp() { return 0; }

namespace {
struct ModuleWalk {
  PlatModule *out;
  int capacity;
  int count;
};

int on_module(dl_phdr_info *info, size_t, void *ctx) {
  ModuleWalk *w = static_cast<ModuleWalk *>(ctx);
  if (w->count >= w->capacity) return 1;
  uint64_t lo = UINT64_MAX, hi = 0;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr) &ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD) continue;
    if (ph.p_vaddr < lo) lo = ph.p_vaddr;
    if (ph.p_vaddr + ph.p_memsz > hi) hi = ph.p_vaddr + ph.p_memsz;
  }
  if (lo == UINT64_MAX) return 0;
  PlatModule *m = &w->out[w->count];
  m->base = uint64_t(info->dlpi_addr) + lo;
  m->size = (unsigned long)(hi - lo);
  const char *name = info->dlpi_name;
  if (!name || !*name) {
    if (w->count == 0) {
      ssize_t n = readlink("/proc/self/exe", m->path, sizeof m->path - 1);
      m->path[n > 0 ? n : 0] = 0;
    } else {
      m->path[0] = 0;
    }
  } else {
    snprintf(m->path, sizeof m->path, "%s", name);
  }
  ++w->count;
  return 0;
}
}  // namespace

int plat_list_modules(PlatModule *out, int capacity) {
  if (!out || capacity <= 0) return 0;
  ModuleWalk w{out, capacity, 0};
  dl_iterate_phdr(on_module, &w);
  return w.count;
}

int plat_crash_exit_code(const PlatCrashInfo *info) { return 128 + int(info ? info->code : SIGSEGV); }
