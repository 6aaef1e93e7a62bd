// POSIX folder locks: flock on the folder itself, so no file is left in it.
#include "platform/folder_lock.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

struct PlatFolderLock {
  int fd;
};

namespace {

uint64_t now_ns() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000000000u + uint64_t(ts.tv_nsec);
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
  const int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  const uint64_t give_up = now_ns() + uint64_t(timeout_ms) * 1000000u;
  for (;;) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) break;
    const int e = errno;
    if (e == ENOLCK || e == EOPNOTSUPP || e == ENOSYS) break;  // nothing to hold here
    if ((e != EWOULDBLOCK && e != EINTR) || now_ns() >= give_up) {
      *busy = e == EWOULDBLOCK;
      close(fd);
      errno = e;
      return nullptr;
    }
    const struct timespec pause = {0, 5 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
  PlatFolderLock *lock = static_cast<PlatFolderLock *>(malloc(sizeof(PlatFolderLock)));
  if (!lock) {
    close(fd);
    errno = ENOMEM;
    return nullptr;
  }
  lock->fd = fd;
  return lock;
}

void plat_folder_unlock(PlatFolderLock *lock) {
  if (!lock) return;
  close(lock->fd);  // closing the only descriptor releases the lock
  free(lock);
}
