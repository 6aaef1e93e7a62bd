// The POSIX build has no native dialogs: the picker reports a cancel and the message box
// shows nothing (its text also goes to stderr from the caller). The requests to end that come
// while a box is up are signals: their handlers only write the number into a pipe, and a
// thread of this file reads it and ends the process.
#include "platform/dialog.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

bool plat_open_file_dialog(const char *, const PlatFileFilter *, int, char *out, size_t capacity) {
  if (out && capacity) out[0] = 0;
  return false;
}

int plat_open_file_dialog_owned(void *, const char *, const PlatFileFilter *, int, char *, size_t) { return kPlatPickNone; }

bool plat_message_box(const char *, const char *, PlatMessageKind) { return false; }

namespace {

const int kBoxEndSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};
constexpr int kBoxEndCount = int(sizeof kBoxEndSignals / sizeof kBoxEndSignals[0]);
struct sigaction s_box_previous[kBoxEndCount];
bool s_box_caught[kBoxEndCount];
int s_box_pipe[2] = {-1, -1};
pthread_t s_box_thread;
bool s_box_watching;
void (*s_box_on_end)(int);

void on_box_signal(int sig) {
  const int saved = errno;
  const unsigned char number = (unsigned char)sig;
  ssize_t ignored = write(s_box_pipe[1], &number, 1);
  (void)ignored;
  errno = saved;
}

void *box_watch_main(void *) {
  for (;;) {
    unsigned char number = 0;
    const ssize_t n = read(s_box_pipe[0], &number, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || number == 0) return nullptr;  // the watch stopped
    if (s_box_on_end) s_box_on_end(number);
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
  // A box waits on the thread that shows it: that thread must hear them.
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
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
}
