// POSIX processes: posix_spawn with an argument vector, getrusage for the CPU time; narrow
// text is UTF-8 here, and the window system raises windows without our help.
#include "platform/process.h"

#include "platform/dialog.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

bool plat_process_spawn(const char *exe, const char *command_line, const char *const *argv,
                        unsigned long *error_code) {
  (void)command_line;
  if (error_code) *error_code = 0;
  if (!exe || !*exe || !argv || !argv[0]) {
    if (error_code) *error_code = EINVAL;
    return false;
  }
  posix_spawn_file_actions_t actions;
  int rc = posix_spawn_file_actions_init(&actions);
  if (rc != 0) {
    if (error_code) *error_code = static_cast<unsigned long>(rc);
    return false;
  }
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  // Only the standard streams go to the new process, as with Windows' no-inheritance start.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
#endif
  pid_t pid = 0;
  rc = posix_spawn(&pid, exe, &actions, nullptr, const_cast<char *const *>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    if (error_code) *error_code = static_cast<unsigned long>(rc);
    return false;
  }
  return true;
}

double plat_process_cpu_seconds() {
  rusage use{};
  if (getrusage(RUSAGE_SELF, &use) != 0) return -1.0;
  return double(use.ru_utime.tv_sec) + double(use.ru_stime.tv_sec) +
         (double(use.ru_utime.tv_usec) + double(use.ru_stime.tv_usec)) / 1e6;
}

unsigned plat_process_code_page() { return 65001u; }

void plat_window_raise(void *native_handle) { (void)native_handle; }

long plat_process_id() { return long(getpid()); }

bool plat_process_alive(long pid) {
  if (pid <= 0) return false;
  return kill(pid_t(pid), 0) == 0 || errno != ESRCH;
}

// Controllers come through the kernel's event devices here; no library unloads under a thread.
int plat_pin_controller_libraries() { return 0; }

struct PlatChild {
  pid_t pid;
  int out_fd;  // read end of the captured output, -1 without
};

bool plat_child_start(const char *const *argv, const char *cwd, int flags, PlatChild **out,
                      unsigned long *error_code) {
  if (out) *out = nullptr;
  if (error_code) *error_code = 0;
  auto fail = [&](int code) {
    if (error_code) *error_code = static_cast<unsigned long>(code);
    return false;
  };
  if (!out || !argv || !argv[0] || !*argv[0]) return fail(EINVAL);
  int pipe_fd[2] = {-1, -1};
  if ((flags & kPlatChildCaptureStdout) && pipe2(pipe_fd, O_CLOEXEC) != 0) return fail(errno);
  posix_spawn_file_actions_t actions;
  int rc = posix_spawn_file_actions_init(&actions);
  if (rc != 0) {
    if (pipe_fd[0] >= 0) {
      close(pipe_fd[0]);
      close(pipe_fd[1]);
    }
    return fail(rc);
  }
  if (pipe_fd[1] >= 0) posix_spawn_file_actions_adddup2(&actions, pipe_fd[1], STDOUT_FILENO);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
#endif
  if (cwd && *cwd) posix_spawn_file_actions_addchdir_np(&actions, cwd);
  pid_t pid = 0;
  // A name without a slash is looked for on PATH, as a shell would, but no shell runs.
  rc = strchr(argv[0], '/') ? posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char *const *>(argv), environ)
                            : posix_spawnp(&pid, argv[0], &actions, nullptr, const_cast<char *const *>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (pipe_fd[1] >= 0) close(pipe_fd[1]);
  if (rc != 0) {
    if (pipe_fd[0] >= 0) close(pipe_fd[0]);
    return fail(rc);
  }
  PlatChild *c = static_cast<PlatChild *>(malloc(sizeof(PlatChild)));
  if (!c) {
    // The child runs without anyone to wait for it; reap it so no zombie stays.
    if (pipe_fd[0] >= 0) close(pipe_fd[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return fail(ENOMEM);
  }
  c->pid = pid;
  c->out_fd = pipe_fd[0];
  *out = c;
  return true;
}

long plat_child_read(PlatChild *child, void *buffer, size_t size) {
  if (!child || child->out_fd < 0 || !buffer) return -1;
  for (;;) {
    ssize_t n = read(child->out_fd, buffer, size);
    if (n >= 0) return long(n);
    if (errno != EINTR) return -1;
  }
}

void plat_child_wait(PlatChild *child, int *exit_code) {
  if (!child) return;
  if (child->out_fd >= 0) close(child->out_fd);
  int status = 0;
  pid_t r;
  do {
    r = waitpid(child->pid, &status, 0);
  } while (r < 0 && errno == EINTR);
  int code = 1;
  if (r == child->pid) {
    if (WIFEXITED(status)) code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status)) code = 128 + WTERMSIG(status);
  }
  if (exit_code) *exit_code = code;
  free(child);
}

void plat_child_release(PlatChild *child) {
  if (!child) return;
  if (child->out_fd >= 0) close(child->out_fd);
  free(child);
}

bool plat_find_program(const char *name, char *out, size_t capacity) {
  if (!name || !*name || !out || capacity == 0) return false;
  out[0] = 0;
  const char *path = getenv("PATH");
  if (!path || strchr(name, '/')) return false;
  for (const char *p = path;;) {
    const char *end = strchr(p, ':');
    size_t len = end ? size_t(end - p) : strlen(p);
    int n = len == 0 ? snprintf(out, capacity, "./%s", name)
                     : snprintf(out, capacity, "%.*s/%s", int(len), p, name);
    struct stat st;
    if (n > 0 && size_t(n) < capacity && stat(out, &st) == 0 && S_ISREG(st.st_mode) && access(out, X_OK) == 0)
      return true;
    if (!end) break;
    p = end + 1;
  }
  out[0] = 0;
  return false;
}

const char *plat_exe_suffix() { return ""; }
char plat_path_list_separator() { return ':'; }

void plat_exit_now(int code) { _exit(code); }

namespace {
void on_broken_pipe(int) {}
}  // namespace

void plat_survive_closed_pipes() {
  // A handler that does nothing rather than SIG_IGN: an ignored signal would stay ignored in the
  // programs this one starts, a caught one goes back to its default there.
  struct sigaction sa{};
  sa.sa_handler = on_broken_pipe;
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGPIPE, &sa, nullptr);
}

namespace {

volatile sig_atomic_t s_end_request = kPlatEndNone;
bool s_end_installed;
struct sigaction s_previous_hup, s_previous_quit, s_previous_alarm;

void default_and_raise(int sig) {
  plat_pickers_end_now();  // the process ends without its exit hooks
  struct sigaction sa{};
  sa.sa_handler = SIG_DFL;
  sigemptyset(&sa.sa_mask);
  sigaction(sig, &sa, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  raise(sig);
}

// The program did not finish its quit in time: the signal's own default action, as if no one
// had caught it.
void on_end_deadline(int) {
  default_and_raise(SIGQUIT);
  _exit(128 + SIGQUIT);
}

void on_end_signal(int sig) {
  const int saved_errno = errno;  // the interrupted code may be about to read it
  if (sig == SIGQUIT && s_end_request != kPlatEndQuitNow) {
    s_end_request = kPlatEndQuitNow;
    struct sigaction sa{};
    sa.sa_handler = on_end_deadline;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGALRM, &sa, nullptr);
    alarm(kPlatEndGraceSeconds);
  } else if (sig != SIGQUIT && s_end_request == kPlatEndNone) {
    s_end_request = kPlatEndShutDown;
  }
  errno = saved_errno;
}

// Catches `sig` unless the process was started with it ignored.
void catch_unless_ignored(int sig, struct sigaction *previous) {
  struct sigaction now{};
  if (sigaction(sig, nullptr, &now) == 0 && now.sa_handler == SIG_IGN) {
    *previous = now;
    return;
  }
  struct sigaction sa{};
  sa.sa_handler = on_end_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(sig, &sa, previous);
}

}  // namespace

void plat_end_requests_install() {
  if (s_end_installed) return;
  s_end_installed = true;
  sigaction(SIGALRM, nullptr, &s_previous_alarm);
  catch_unless_ignored(SIGHUP, &s_previous_hup);
  catch_unless_ignored(SIGQUIT, &s_previous_quit);
}

int plat_end_request() { return s_end_request; }

void plat_end_request_finish() {
  default_and_raise(SIGQUIT);
  _exit(128 + SIGQUIT);
}

void plat_end_requests_reset_for_tests() {
  if (s_end_installed) {
    alarm(0);
    sigaction(SIGHUP, &s_previous_hup, nullptr);
    sigaction(SIGQUIT, &s_previous_quit, nullptr);
    sigaction(SIGALRM, &s_previous_alarm, nullptr);
  }
  s_end_installed = false;
  s_end_request = kPlatEndNone;
}

bool plat_x11_window_title(void *display, unsigned long window, const char *title) {
  if (!display || !window || !title) return false;
  // The toolkit has the library loaded already (it made the window); nothing is linked to it.
  void *x11 = dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
  if (!x11) return false;
  using InternAtom = unsigned long (*)(void *, const char *, int);
  using ChangeProperty = int (*)(void *, unsigned long, unsigned long, unsigned long, int, int,
                                 const unsigned char *, int);
  using Flush = int (*)(void *);
  const auto intern = reinterpret_cast<InternAtom>(dlsym(x11, "XInternAtom"));
  const auto change = reinterpret_cast<ChangeProperty>(dlsym(x11, "XChangeProperty"));
  const auto flush = reinterpret_cast<Flush>(dlsym(x11, "XFlush"));
  bool set = false;
  if (intern && change && flush) {
    const unsigned long utf8 = intern(display, "UTF8_STRING", 0);
    const unsigned long net_name = intern(display, "_NET_WM_NAME", 0);
    constexpr unsigned long kWmName = 39;  // XA_WM_NAME, a predefined atom
    constexpr int kReplace = 0;            // PropModeReplace
    const int length = int(strlen(title));
    const auto bytes = reinterpret_cast<const unsigned char *>(title);
    if (utf8 && net_name) {
      change(display, window, kWmName, utf8, 8, kReplace, bytes, length);
      change(display, window, net_name, utf8, 8, kReplace, bytes, length);
      flush(display);
      set = true;
    }
  }
  dlclose(x11);
  return set;
}
