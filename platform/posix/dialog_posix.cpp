// The POSIX build has no dialogs inside the process: the picker is zenity, a program of its
// own, and the message box shows nothing (its text also goes to stderr from the caller). The
// requests to end that come while a box is up are signals: their handlers only write the
// number into a pipe, and a thread of this file reads it and ends the process.
#include "platform/dialog.h"

#include "platform/process.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

bool plat_open_file_dialog(const char *, const PlatFileFilter *, int, char *out, size_t capacity) {
  if (out && capacity) out[0] = 0;
  return false;
}

int plat_open_file_dialog_owned(void *, const char *, const PlatFileFilter *, int, char *, size_t) { return kPlatPickNone; }

bool plat_message_box(const char *, const char *, PlatMessageKind) { return false; }
bool plat_message_box_owned(void *, const char *, const char *, PlatMessageKind) { return false; }
// The toolkit's boxes and the picker program are windows of their own, stacked by the desktop.
bool plat_dialogs_hidden_by_gl_windows() { return false; }

// SDL's X11 box starts a line only at a line break of the text.
bool plat_message_box_breaks_lines() { return false; }
namespace {

const int kBoxEndSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};
constexpr int kBoxEndCount = int(sizeof kBoxEndSignals / sizeof kBoxEndSignals[0]);
struct sigaction s_box_previous[kBoxEndCount];
bool s_box_caught[kBoxEndCount];
int s_box_pipe[2] = {-1, -1};
pthread_t s_box_thread;
bool s_box_watching;
void (*s_box_on_end)(int);
sigset_t s_box_caller_mask;

void on_box_signal(int sig) {
  const int saved = errno;
  const unsigned char number = (unsigned char)sig;
  ssize_t ignored = write(s_box_pipe[1], &number, 1);
  (void)ignored;
  errno = saved;
}

// The toolkit may show its box from a copy of this process (a fork that keeps its descriptors;
// the folder's lock lets go of its share in such a copy): such copies go with the process, or the
// box would stay on screen. A child is taken for one when it runs this program's image.
void end_forked_children() {
  char self[4096];
  const ssize_t self_length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (self_length <= 0) return;
  self[self_length] = 0;
  const pid_t me = getpid();
  DIR *proc = opendir("/proc");
  if (!proc) return;
  while (dirent *e = readdir(proc)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    char path[300], stat_text[512], exe[4096];
    snprintf(path, sizeof path, "/proc/%s/stat", e->d_name);
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    const ssize_t n = read(fd, stat_text, sizeof stat_text - 1);
    close(fd);
    if (n <= 0) continue;
    stat_text[n] = 0;
    // "pid (name) state ppid ...": the name may hold anything, so read from its last ')'.
    const char *after = strrchr(stat_text, ')');
    int parent = 0;
    char state = 0;
    if (!after || sscanf(after + 1, " %c %d", &state, &parent) != 2 || parent != me) continue;
    snprintf(path, sizeof path, "/proc/%s/exe", e->d_name);
    const ssize_t exe_length = readlink(path, exe, sizeof exe - 1);
    if (exe_length != self_length || memcmp(exe, self, size_t(self_length)) != 0) continue;
    const pid_t child = pid_t(atol(e->d_name));
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
  }
  closedir(proc);
}

void *box_watch_main(void *) {
  for (;;) {
    unsigned char number = 0;
    const ssize_t n = read(s_box_pipe[0], &number, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || number == 0) return nullptr;  // the watch stopped
    if (s_box_on_end) s_box_on_end(number);
    end_forked_children();
    exit(128 + number);
  }
}

}  // namespace

void plat_box_end_watch_start(void (*on_end)(int signal_number)) {
  if (s_box_watching) return;
  if (pipe2(s_box_pipe, O_CLOEXEC) != 0) return;
  s_box_on_end = on_end;
  // The watcher takes none of the signals itself: they reach the handlers on the other threads.
  sigset_t set, old;
  sigemptyset(&set);
  for (int sig : kBoxEndSignals) sigaddset(&set, sig);
  pthread_sigmask(SIG_BLOCK, &set, &old);
  const bool started = pthread_create(&s_box_thread, nullptr, box_watch_main, nullptr) == 0;
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (!started) {
    close(s_box_pipe[0]);
    close(s_box_pipe[1]);
    s_box_pipe[0] = s_box_pipe[1] = -1;
    return;
  }
  s_box_watching = true;
  for (int i = 0; i < kBoxEndCount; ++i) {
    struct sigaction now{};
    s_box_caught[i] = false;
    if (sigaction(kBoxEndSignals[i], nullptr, &now) == 0 && now.sa_handler == SIG_IGN) continue;
    struct sigaction sa{};
    sa.sa_handler = on_box_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    s_box_caught[i] = sigaction(kBoxEndSignals[i], &sa, &s_box_previous[i]) == 0;
  }
  // A box waits on the thread that shows it: that thread must hear them, until the box is gone.
  pthread_sigmask(SIG_UNBLOCK, &set, &s_box_caller_mask);
}

void plat_box_end_watch_stop() {
  if (!s_box_watching) return;
  for (int i = 0; i < kBoxEndCount; ++i)
    if (s_box_caught[i]) sigaction(kBoxEndSignals[i], &s_box_previous[i], nullptr);
  const unsigned char stop = 0;
  ssize_t ignored = write(s_box_pipe[1], &stop, 1);
  (void)ignored;
  pthread_join(s_box_thread, nullptr);
  close(s_box_pipe[0]);
  close(s_box_pipe[1]);
  s_box_pipe[0] = s_box_pipe[1] = -1;
  s_box_watching = false;
  s_box_on_end = nullptr;
  pthread_sigmask(SIG_SETMASK, &s_box_caller_mask, nullptr);
}

struct PlatPickerRun {
  pid_t pid;
  int out_fd;
  bool reaped;
  int status;
  std::string output;
};

namespace {

// The process group of the picker still open, for the exit paths (read in signal handlers).
std::atomic<pid_t> s_picker_group{0};

// zenity's filter: "Label | *.sfc *.smc" from "*.sfc;*.smc"; "*.*" is every file.
std::string zenity_filter(const PlatFileFilter &f) {
  std::string out = std::string("--file-filter=") + (f.label ? f.label : "") + " |";
  const char *p = f.pattern ? f.pattern : "*";
  while (*p) {
    const char *end = strchr(p, ';');
    std::string one(p, end ? size_t(end - p) : strlen(p));
    if (!one.empty()) out += " " + (one == "*.*" ? std::string("*") : one);
    if (!end) break;
    p = end + 1;
  }
  return out;
}

void reap(PlatPickerRun *run, bool wait) {
  if (run->reaped) return;
  int status = 0;
  pid_t got;
  do got = waitpid(run->pid, &status, wait ? 0 : WNOHANG);
  while (got < 0 && errno == EINTR);
  if (got == run->pid || (got < 0 && errno == ECHILD)) {
    run->reaped = true;
    run->status = got == run->pid ? status : -1;
    pid_t mine = run->pid;
    s_picker_group.compare_exchange_strong(mine, 0);
  }
}

}  // namespace

int plat_picker_start(const char *title, const PlatFileFilter *filters, int filter_count, const char *start,
                      PlatPickerRun **out) {
  if (out) *out = nullptr;
  if (!out) return kPlatPickFailed;
  char exe[4096];
  if (!plat_find_program("zenity", exe, sizeof exe)) return kPlatPickNone;
  std::vector<std::string> args = {exe, "--file-selection"};
  if (title && *title) args.push_back(std::string("--title=") + title);
  if (start && *start) {
    // A folder opens inside it only with its closing separator.
    std::string at = start;
    struct stat st;
    if (stat(start, &st) == 0 && S_ISDIR(st.st_mode) && at.back() != '/') at += '/';
    args.push_back("--filename=" + at);
  }
  for (int i = 0; i < filter_count && filters; ++i) args.push_back(zenity_filter(filters[i]));
  std::vector<char *> argv;
  for (std::string &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return kPlatPickFailed;
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  // Whatever this thread blocks or this process catches (a toolkit's threads block the ending
  // signals), the picker hears them as any program does, and its group is its own, so it can be
  // ended with everything it starts.
  sigset_t none, every;
  sigemptyset(&none);
  sigemptyset(&every);
  for (int sig = 1; sig < NSIG; ++sig)
    if (sig != SIGKILL && sig != SIGSTOP) sigaddset(&every, sig);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &every);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  pid_t pid = -1;
  const int failed = posix_spawn(&pid, exe, &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  close(pipe_fds[1]);
  if (failed) {
    close(pipe_fds[0]);
    errno = failed;
    return kPlatPickFailed;
  }
  fcntl(pipe_fds[0], F_SETFL, fcntl(pipe_fds[0], F_GETFL) | O_NONBLOCK);
  static bool hooked;
  if (!hooked) hooked = atexit(plat_pickers_end_now) == 0;
  s_picker_group.store(pid);
  *out = new PlatPickerRun{pid, pipe_fds[0], false, 0, {}};
  return kPlatPickChosen;
}

int plat_picker_poll(PlatPickerRun *run, char *path, size_t size) {
  if (!run) return kPlatPickFailed;
  char chunk[4096];
  for (;;) {
    const ssize_t n = run->out_fd >= 0 ? read(run->out_fd, chunk, sizeof chunk) : 0;
    if (n > 0) {
      run->output.append(chunk, size_t(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;  // nothing more for now
    if (run->out_fd >= 0) close(run->out_fd);
    run->out_fd = -1;
    break;
  }
  reap(run, false);
  if (!run->reaped) return 0;
  if (run->out_fd >= 0) return 0;  // the rest of its answer is still in the pipe
  if (!WIFEXITED(run->status)) return kPlatPickFailed;
  const int code = WEXITSTATUS(run->status);
  if (code == 1) return kPlatPickCancelled;
  if (code != 0) return kPlatPickFailed;
  std::string chosen = run->output;
  while (!chosen.empty() && (chosen.back() == '\n' || chosen.back() == '\r')) chosen.pop_back();
  if (chosen.empty()) return kPlatPickCancelled;
  if (!path || chosen.size() >= size) return kPlatPickTooLong;  // a cut path would name another file
  memcpy(path, chosen.c_str(), chosen.size() + 1);
  return kPlatPickChosen;
}

void plat_picker_end(PlatPickerRun *run) {
  if (!run) return;
  reap(run, false);
  if (!run->reaped) {
    kill(-run->pid, SIGTERM);
    for (int i = 0; i < 100 && !run->reaped; ++i) {
      usleep(10000);
      reap(run, false);
    }
    if (!run->reaped) {
      kill(-run->pid, SIGKILL);
      reap(run, true);
    }
  }
  if (run->out_fd >= 0) close(run->out_fd);
  delete run;
}

void plat_pickers_end_now() {
  const pid_t group = s_picker_group.exchange(0);
  if (group > 0) kill(-group, SIGTERM);
}
