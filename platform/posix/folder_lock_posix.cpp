// POSIX folder locks: flock on the folder itself, so no file is left in it, and on Linux an
// abstract socket named from the folder's device and inode, which needs no access to the folder
// (a folder that cannot be read cannot be opened to be flock'ed).
#include "platform/folder_lock.h"

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

struct PlatFolderLock {
  int folder;    // the folder, flock'ed; -1 when that lock is not held
  int identity;  // the socket bound to the folder's identity; -1 when not held
  char why[256];
  PlatFolderLock *next;  // the locks this process holds
};

namespace {

// Every lock held, so a copy of the process made by fork (a toolkit shows its message box from
// one) drops its share of them: a flock and a bound socket last while any descriptor of them is
// open, and that copy would otherwise keep the folder locked after the holder was killed.
PlatFolderLock *g_held;
pthread_mutex_t g_held_guard = PTHREAD_MUTEX_INITIALIZER;

void forked_child_lets_go() {
  for (PlatFolderLock *l = g_held; l; l = l->next) {
    if (l->folder >= 0) close(l->folder);
    if (l->identity >= 0) close(l->identity);
    l->folder = l->identity = -1;
  }
  pthread_mutex_init(&g_held_guard, nullptr);
}

void hold(PlatFolderLock *lock) {
  static pthread_once_t once = PTHREAD_ONCE_INIT;
  // The list stays whole across a fork: the child's copy is read only after the parent's lock
  // was taken for the fork.
  pthread_once(&once, [] {
    pthread_atfork([] { pthread_mutex_lock(&g_held_guard); }, [] { pthread_mutex_unlock(&g_held_guard); },
                   forked_child_lets_go);
  });
  pthread_mutex_lock(&g_held_guard);
  lock->next = g_held;
  g_held = lock;
  pthread_mutex_unlock(&g_held_guard);
}

void let_go(PlatFolderLock *lock) {
  pthread_mutex_lock(&g_held_guard);
  for (PlatFolderLock **at = &g_held; *at; at = &(*at)->next) {
    if (*at == lock) {
      *at = lock->next;
      break;
    }
  }
  pthread_mutex_unlock(&g_held_guard);
}

uint64_t now_ns() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000000000u + uint64_t(ts.tv_nsec);
}

enum Take { kTaken, kBusy, kNothingHeld, kFailed };

// One try at the folder's own lock; `fd` stays open while another holder has it.
Take take_own(const char *dir, int *fd, int *error) {
  if (*fd < 0) *fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (*fd < 0) {
    *error = errno;
    return kFailed;
  }
  if (flock(*fd, LOCK_EX | LOCK_NB) == 0) return kTaken;
  const int e = errno;
  if (e == EWOULDBLOCK || e == EINTR) return kBusy;
  close(*fd);
  *fd = -1;
  *error = e;
  return e == ENOLCK || e == EOPNOTSUPP || e == ENOSYS ? kNothingHeld : kFailed;
}

// One try at the lock on the folder's identity: a name in Linux's abstract socket space is
// bound by one socket at a time and freed when its process ends.
Take take_identity(const char *dir, int *sock, int *error) {
#ifdef __linux__
  struct stat st;
  if (stat(dir, &st) != 0) {
    *error = errno;
    return kFailed;
  }
  const int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) {
    *error = errno;
    return kFailed;
  }
  struct sockaddr_un at;
  memset(&at, 0, sizeof at);
  at.sun_family = AF_UNIX;
  const int n = snprintf(at.sun_path + 1, sizeof at.sun_path - 1, "drovane-folder/%llx/%llx",
                         static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino));
  const socklen_t length = socklen_t(offsetof(struct sockaddr_un, sun_path) + 1 + size_t(n));
  if (bind(s, reinterpret_cast<const struct sockaddr *>(&at), length) == 0) {
    *sock = s;
    return kTaken;
  }
  const int e = errno;
  close(s);
  *error = e;
  return e == EADDRINUSE ? kBusy : kFailed;
#else
  (void)dir;
  (void)sock;
  *error = ENOTSUP;
  return kFailed;
#endif
}

void close_held(int *fd) {
  if (*fd >= 0) close(*fd);  // closing the only descriptor releases the lock
  *fd = -1;
}

}  // namespace

PlatFolderLock *plat_folder_lock(const char *dir, uint32_t timeout_ms, bool *busy) {
  bool ignored;
  if (!busy) busy = &ignored;
  *busy = false;
  if (!dir) {
    errno = EINVAL;
    return nullptr;
  }
  const uint64_t give_up = now_ns() + uint64_t(timeout_ms) * 1000000u;
  int folder = -1, identity = -1;
  int own_error = 0, identity_error = 0;
  Take own = kFailed, id = kFailed;
  for (;;) {
    // The identity first, as every taker does, so two takers never each hold one of the two.
    id = identity >= 0 ? kTaken : take_identity(dir, &identity, &identity_error);
    if (id != kBusy) own = take_own(dir, &folder, &own_error);
    const bool held_elsewhere = id == kBusy || own == kBusy;
    if (!held_elsewhere) break;
    if (now_ns() >= give_up) {
      close_held(&identity);
      close_held(&folder);
      *busy = true;
      errno = EWOULDBLOCK;
      return nullptr;
    }
    const struct timespec pause = {0, 5 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
  if (own == kFailed && id == kFailed) {
    errno = own_error;
    return nullptr;
  }
  PlatFolderLock *lock = static_cast<PlatFolderLock *>(malloc(sizeof(PlatFolderLock)));
  if (!lock) {
    close_held(&identity);
    close_held(&folder);
    errno = ENOMEM;
    return nullptr;
  }
  lock->folder = own == kTaken ? folder : -1;
  lock->identity = identity;
  lock->why[0] = 0;
  lock->next = nullptr;
  hold(lock);
  size_t used = 0;
  if (own != kTaken)
    used = size_t(snprintf(lock->why, sizeof lock->why, "%s (%s)",
                           own == kNothingHeld ? "the folder's file system keeps no locks"
                                               : "the folder itself cannot be locked",
                           strerror(own_error)));
  if (id != kTaken && used < sizeof lock->why)
    snprintf(lock->why + used, sizeof lock->why - used, "%sno lock on the folder's identity (%s)", used ? "; " : "",
             strerror(identity_error));
  return lock;
}

uint32_t plat_folder_lock_reach(const PlatFolderLock *lock, char *why, size_t why_size) {
  if (why && why_size) snprintf(why, why_size, "%s", lock ? lock->why : "");
  if (!lock) return 0;
  return (lock->folder >= 0 ? kPlatFolderLockOwn : 0u) | (lock->identity >= 0 ? kPlatFolderLockIdentity : 0u);
}

void plat_folder_unlock(PlatFolderLock *lock) {
  if (!lock) return;
  let_go(lock);
  close_held(&lock->folder);
  close_held(&lock->identity);
  free(lock);
}
