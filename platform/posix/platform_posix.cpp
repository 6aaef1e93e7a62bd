// POSIX implementation of the platform layer.
#include "platform/platform.h"
#include "platform/file_read_os.h"
#include "platform/file_write_os.h"
#include "platform/posix/open_fresh_posix.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <dirent.h>
#include <fcntl.h>
#include <libgen.h>
#include <string>
#include <sys/stat.h>
#ifdef __linux__
#include <sys/vfs.h>
#endif
#include <unistd.h>

uint64_t plat_perf_counter() {
  timespec ts{};
  if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return 0;
  return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
}

uint64_t plat_perf_frequency() { return 1000000000ull; }

void plat_sleep_ms(uint32_t ms) {
  timespec ts{time_t(ms / 1000), long(ms % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

bool plat_setenv(const char *name, const char *value) {
  if (!name || !*name) return false;
  if (!value || !*value) return unsetenv(name) == 0;
  return setenv(name, value, 1) == 0;
}

const char *plat_getenv(const char *name) { return name && *name ? getenv(name) : nullptr; }

namespace {

// One code point as UTF-8; what is not a Unicode scalar value becomes U+FFFD.
size_t put_utf8(uint32_t c, char *out) {
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
  if (c < 0x80) {
    out[0] = char(c);
    return 1;
  }
  if (c < 0x800) {
    out[0] = char(0xC0 | (c >> 6));
    out[1] = char(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    out[0] = char(0xE0 | (c >> 12));
    out[1] = char(0x80 | ((c >> 6) & 0x3F));
    out[2] = char(0x80 | (c & 0x3F));
    return 3;
  }
  out[0] = char(0xF0 | (c >> 18));
  out[1] = char(0x80 | ((c >> 12) & 0x3F));
  out[2] = char(0x80 | ((c >> 6) & 0x3F));
  out[3] = char(0x80 | (c & 0x3F));
  return 4;
}

}  // namespace

char **plat_utf8_argv(int argc, const wchar_t *const *wide) {
  if (argc < 0 || (argc > 0 && !wide)) return nullptr;
  size_t bytes = (size_t(argc) + 1) * sizeof(char *);
  for (int i = 0; i < argc; i++) bytes += (wide[i] ? wcslen(wide[i]) : 0) * 4 + 1;
  char **out = static_cast<char **>(malloc(bytes));
  if (!out) return nullptr;
  char *p = reinterpret_cast<char *>(out + argc + 1);
  for (int i = 0; i < argc; i++) {
    out[i] = p;
    for (const wchar_t *w = wide[i]; w && *w; w++) p += put_utf8(uint32_t(*w), p);
    *p++ = 0;
  }
  out[argc] = nullptr;
  return out;
}

static void sync_parent_directory(const char *path) {
  size_t n = strlen(path);
  char *copy = static_cast<char *>(malloc(n + 1));
  if (!copy) return;
  memcpy(copy, path, n + 1);
  int fd = open(dirname(copy), O_RDONLY | O_DIRECTORY);
  if (fd >= 0) {
    fsync(fd);
    close(fd);
  }
  free(copy);
}

static bool s_fail_syncs;

void plat_fail_syncs_for_tests(bool fail) { s_fail_syncs = fail; }

// fsync of a descriptor; pipes and ttys cannot be synced and need not be.
static bool sync_descriptor(int fd) {
  if (s_fail_syncs) {
    errno = EIO;
    return false;
  }
  return fsync(fd) == 0 || errno == EINVAL;
}

bool plat_is_directory(const char *path) {
  struct stat st{};
  return path && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool plat_file_exists(const char *path) {
  struct stat st{};
  return path && stat(path, &st) == 0;
}

bool plat_make_directory(const char *path) {
  if (!path || !*path) return false;
  if (mkdir(path, 0777) == 0) return true;
  return errno == EEXIST && plat_is_directory(path);
}

bool plat_list_directory(const char *path, void (*visit)(void *ctx, const char *name), void *ctx) {
  if (!path || !visit) return false;
  DIR *d = opendir(path);
  if (!d) return false;
  while (dirent *e = readdir(d)) {
    if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
    visit(ctx, e->d_name);
  }
  closedir(d);
  return true;
}

bool plat_remove_file(const char *path) { return path && *path && unlink(path) == 0; }

bool plat_seek_file(void *c_file, uint64_t offset) {
  FILE *f = static_cast<FILE *>(c_file);
  if (!f || offset > uint64_t(INT64_MAX)) return false;
  return fseeko(f, off_t(offset), SEEK_SET) == 0;
}

bool plat_executable_path(char *out, size_t capacity) {
  if (!out || capacity == 0) return false;
  ssize_t n = readlink("/proc/self/exe", out, capacity - 1);
  if (n <= 0 || size_t(n) >= capacity - 1) return false;
  out[n] = 0;
  return true;
}

namespace {

PlatReadError read_error_of(int e) {
  switch (e) {
    case ENOENT:
    case ENOTDIR: return kPlatReadMissing;
    case ENAMETOOLONG: return kPlatReadTooLong;
    case EACCES:
    case EPERM: return kPlatReadDenied;
    case EISDIR: return kPlatReadFolder;
    default: return kPlatReadFailed;
  }
}

PlatLookKind look_kind_of(mode_t mode) {
  if (S_ISREG(mode)) return kPlatLookFile;
  if (S_ISDIR(mode)) return kPlatLookFolder;
  if (S_ISFIFO(mode) || S_ISSOCK(mode)) return kPlatLookPipe;
  return kPlatLookDevice;
}

PlatReadError read_kind_of(mode_t mode) {
  switch (look_kind_of(mode)) {
    case kPlatLookFile: return kPlatReadOk;
    case kPlatLookFolder: return kPlatReadFolder;
    case kPlatLookPipe: return kPlatReadPipe;
    default: return kPlatReadDevice;
  }
}

}  // namespace

namespace {

// Whether `path` lies on a disk shared over a network or served by a user-space program (NFS,
// SMB, FUSE and their kind), judged by the file system of the nearest folder on its way that can
// be looked at.
bool on_shared_disk(const char *path) {
  if (plat_test_disk_shared() >= 0) return plat_test_disk_shared() == 1;
#ifdef __linux__
  if (!path || !*path) return false;
  std::string at = path;
  for (int up = 0; up < 64; up++) {
    struct statfs fs{};
    if (statfs(at.c_str(), &fs) == 0) {
      switch (static_cast<unsigned long>(fs.f_type) & 0xFFFFFFFFul) {
        case 0x6969ul:       // NFS
        case 0x517Bul:       // SMB
        case 0xFF534D42ul:   // CIFS
        case 0xFE534D42ul:   // SMB2
        case 0x65735546ul:   // FUSE
        case 0x00C36400ul:   // Ceph
        case 0x5346414Ful:   // AFS
        case 0x73757245ul:   // Coda
        case 0x01021997ul:   // 9P
          return true;
        default: return false;
      }
    }
    const size_t slash = at.find_last_of('/');
    if (slash == std::string::npos) {
      if (at == ".") return false;
      at = ".";
    } else if (slash == 0) {
      if (at == "/") return false;
      at = "/";
    } else {
      at.resize(slash);
    }
  }
#endif
  return false;
}

}  // namespace

// Network and user-space disks fail a call now and then and answer the next. A denial passes only
// there (credentials being renewed): on a local disk it stays.
bool plat_last_error_may_pass(const char *path) {
  const int e = errno;
  bool passes = false;
  switch (e) {
    case EINTR:
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case EIO:
    case ESTALE:
    case ETIMEDOUT:
    case ENOTCONN: passes = true; break;
    case EACCES: passes = on_shared_disk(path); break;
    default: break;
  }
  errno = e;
  return passes;
}

void plat_set_test_error(PlatTestError error) {
  static const int kErrors[] = {EIO, ESTALE, ETIMEDOUT, ENOTCONN, EACCES};
  errno = kErrors[error];
}

namespace {

// stat (through links) or lstat (the entry itself), with the tests' failing looks.
int look_at(const char *path, struct stat *st, bool follow) {
  if (plat_test_call_fails(kPlatTestLook, path)) return -1;
  return follow ? stat(path, st) : lstat(path, st);
}

}  // namespace

PlatLook plat_look_once(const char *path) {
  PlatLook look{kPlatLookNothing, false, -1};
  struct stat st{};
  if (!path || !*path) return look;
  if (look_at(path, &st, false) != 0) {
    if (errno != ENOENT && errno != ENOTDIR) look.kind = kPlatLookUnknown;
    return look;
  }
  look.link = S_ISLNK(st.st_mode);
  if (look.link && look_at(path, &st, true) != 0) {
    // The end is missing, or the chain loops: a link that leads nowhere; else the look failed.
    look.kind = errno == ENOENT || errno == ENOTDIR || errno == ELOOP ? kPlatLookBadLink : kPlatLookUnknown;
    return look;
  }
  look.kind = look_kind_of(st.st_mode);
  if (look.kind == kPlatLookFile) look.size = int64_t(st.st_size);
  return look;
}

FILE *plat_open_read_once(const char *path, PlatReadError *why, int64_t *size) {
  PlatReadError ignored;
  if (!why) why = &ignored;
  if (size) *size = -1;
  if (!path || !*path) {
    errno = ENOENT;
    *why = kPlatReadMissing;
    return nullptr;
  }
  // A look first, so a device is never opened at all (opening one can act on it).
  struct stat st{};
  if (look_at(path, &st, true) != 0) {
    *why = read_error_of(errno);
    return nullptr;
  }
  if ((*why = read_kind_of(st.st_mode)) != kPlatReadOk) return nullptr;
  // Non-blocking, so a pipe put in the file's place after the look cannot hold the open either;
  // the descriptor is then checked for itself.
  const int fd = plat_test_call_fails(kPlatTestOpen, path) ? -1 : open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    *why = read_error_of(errno);
    return nullptr;
  }
  const int flags = fstat(fd, &st) == 0 ? fcntl(fd, F_GETFL) : -1;
  if (flags < 0 || (*why = read_kind_of(st.st_mode)) != kPlatReadOk || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    if (flags < 0 || *why == kPlatReadOk) *why = kPlatReadFailed;
    close(fd);
    return nullptr;
  }
  FILE *f = fdopen(fd, "rb");
  if (!f) {
    *why = kPlatReadFailed;
    close(fd);
    return nullptr;
  }
  if (size) *size = int64_t(st.st_size);
  return f;
}

namespace {

PlatWriteError write_error_of(int e) {
  switch (e) {
    case ENOENT:
    case ENOTDIR: return kPlatWriteNoFolder;
    case EISDIR: return kPlatWriteFolder;
    case ENXIO:  // a named pipe with no reader
    case ELOOP: return kPlatWriteNotFile;
    case ENAMETOOLONG: return kPlatWriteTooLong;
    case EACCES:
    case EPERM: return kPlatWriteDenied;
    case EROFS: return kPlatWriteReadOnly;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return kPlatWriteFull;
    case EIO: return kPlatWriteDevice;
    default: return kPlatWriteFailed;
  }
}

const char *kind_name(mode_t mode) {
  if (S_ISREG(mode)) return "a file";
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISSOCK(mode)) return "a socket";
  return "something else";
}

// Clears a name of the program's own for a fresh file: a stale file, a link (never followed)
// or a pipe goes; a folder or a device stays and is reported.
PlatWriteError clear_for_fresh(const char *path, const char **cleared) {
  struct stat st{};
  if (lstat(path, &st) != 0) return errno == ENOENT ? kPlatWriteOk : write_error_of(errno);
  if (S_ISDIR(st.st_mode)) {
    errno = EISDIR;
    return kPlatWriteFolder;
  }
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) {
    errno = EEXIST;
    return kPlatWriteStuck;
  }
  if (unlink(path) != 0 && errno != ENOENT) return kPlatWriteStuck;
  *cleared = kind_name(st.st_mode);
  return kPlatWriteOk;
}

}  // namespace

int plat_posix_open_fresh(const char *path, PlatWriteError *why, const char **cleared) {
  *cleared = "";
  for (int attempt = 0; attempt < 3; attempt++) {
    if ((*why = clear_for_fresh(path, cleared)) != kPlatWriteOk) return -1;
    const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd >= 0) return fd;
    if (errno != EEXIST) break;  // EEXIST: something came back meanwhile; clear again
  }
  *why = write_error_of(errno);
  return -1;
}

FILE *plat_open_write(const char *path, PlatWriteMode mode, PlatWriteError *why, const char **cleared) {
  PlatWriteError ignored;
  const char *ignored_text;
  if (!why) why = &ignored;
  if (!cleared) cleared = &ignored_text;
  *cleared = "";
  if (!path || !*path) {
    errno = ENOENT;
    *why = kPlatWriteNoFolder;
    return nullptr;
  }
  // Non-blocking throughout: a named pipe with no reader fails at once instead of holding the
  // open, and one with a reader is refused once the descriptor is looked at.
  int fd = -1;
  if (mode == kPlatWriteFresh) {
    if ((fd = plat_posix_open_fresh(path, why, cleared)) < 0) return nullptr;
  } else {
    // A look first, so a device or a folder that a setting names is never opened at all.
    struct stat st{};
    if (stat(path, &st) == 0 && !S_ISREG(st.st_mode)) {
      *why = S_ISDIR(st.st_mode) ? kPlatWriteFolder : kPlatWriteNotFile;
      return nullptr;
    }
    fd = open(path, O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (mode == kPlatWriteAppend ? O_APPEND : 0),
              0666);
  }
  if (fd < 0) {
    *why = write_error_of(errno);
    return nullptr;
  }
  struct stat st{};
  const int fl = fstat(fd, &st) == 0 ? fcntl(fd, F_GETFL) : -1;
  if (fl < 0 || !S_ISREG(st.st_mode) || fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) {
    *why = fl < 0 ? kPlatWriteFailed : kPlatWriteNotFile;
    close(fd);
    return nullptr;
  }
  if (mode == kPlatWriteTruncate && ftruncate(fd, 0) != 0) {
    *why = write_error_of(errno);
    close(fd);
    return nullptr;
  }
  FILE *f = fdopen(fd, mode == kPlatWriteAppend ? "ab" : "wb");
  if (!f) {
    *why = kPlatWriteFailed;
    close(fd);
    return nullptr;
  }
  *why = kPlatWriteOk;
  return f;
}

PlatWriteError plat_sync_written(FILE *f) {
  if (sync_descriptor(fileno(f))) return kPlatWriteOk;
  return errno == ENOSPC || errno == EDQUOT ? kPlatWriteFull : kPlatWriteDevice;
}

PlatWriteError plat_move_over(const char *from, const char *to) {
  if (rename(from, to) != 0) return write_error_of(errno);
  sync_parent_directory(to);
  return kPlatWriteOk;
}

PlatWriteError plat_write_target_kind(const char *path) {
  struct stat st{};
  // Looked at, never opened: a device is not touched, a pipe not waited on.
  if (!path || stat(path, &st) != 0 || S_ISREG(st.st_mode)) return kPlatWriteOk;
  if (S_ISDIR(st.st_mode)) return kPlatWriteFolder;
  if (S_ISFIFO(st.st_mode)) return kPlatWritePipe;
  if (S_ISSOCK(st.st_mode)) return kPlatWriteSocket;
  return kPlatWriteIsDevice;
}

char *plat_link_target(const char *path, PlatWriteError *why) {
  if (!path) return nullptr;
  char *at = strdup(path);
  // As many links in a row as the system itself follows before it calls the chain a loop.
  for (int hops = 0; at; hops++) {
    struct stat st{};
    if (lstat(at, &st) != 0 || !S_ISLNK(st.st_mode)) {
      if (hops > 0) return at;  // the end of the chain, a file or nothing yet
      free(at);
      return nullptr;
    }
    if (hops == 40 || st.st_size <= 0 || st.st_size > 65536) break;
    char *to = static_cast<char *>(malloc(size_t(st.st_size) + 1));
    const ssize_t n = to ? readlink(at, to, size_t(st.st_size) + 1) : -1;
    if (n <= 0 || n > st.st_size) {
      free(to);
      break;
    }
    to[n] = 0;
    if (to[0] != '/') {
      // Relative to the folder the link stands in.
      const char *slash = strrchr(at, '/');
      const size_t folder = slash ? size_t(slash - at) + 1 : 0;
      char *joined = static_cast<char *>(malloc(folder + size_t(n) + 1));
      if (joined) {
        memcpy(joined, at, folder);
        memcpy(joined + folder, to, size_t(n) + 1);
      }
      free(to);
      to = joined;
    }
    free(at);
    at = to;
  }
  free(at);
  errno = ELOOP;
  *why = kPlatWriteBadLink;
  return nullptr;
}

bool plat_file_read_only(const char *path) {
  struct stat st{};
  return path && stat(path, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

int plat_stdout_to_stderr() {
  fflush(stdout);
  const int saved = dup(STDOUT_FILENO);
  if (saved < 0) return -1;
  if (dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    close(saved);
    return -1;
  }
  return saved;
}

bool plat_stdout_restore(int handle) {
  if (handle < 0) return false;
  fflush(stdout);
  const bool ok = dup2(handle, STDOUT_FILENO) >= 0;
  close(handle);
  return ok;
}

int plat_path_exists(const char *path) {
  struct stat st{};
  if (!path) return 0;
  if (look_at(path, &st, true) == 0) return 1;
  return errno == ENOENT || errno == ENOTDIR ? 0 : -1;
}

int plat_entry_exists(const char *path) {
  struct stat st{};
  if (!path) return 0;
  if (look_at(path, &st, false) == 0) return 1;
  return errno == ENOENT || errno == ENOTDIR ? 0 : -1;
}

bool plat_make_directories(const char *path) {
  if (!path || !*path) return false;
  if (plat_is_directory(path)) return true;
  size_t n = strlen(path);
  char *copy = static_cast<char *>(malloc(n + 1));
  if (!copy) return false;
  memcpy(copy, path, n + 1);
  bool ok = true;
  // Each prefix that ends before a separator, then the whole path.
  for (size_t i = 1; ok && i <= n; i++) {
    if (i < n && copy[i] != '/') continue;
    if (i < n && copy[i - 1] == '/') continue;
    char saved = copy[i];
    copy[i] = 0;
    if (mkdir(copy, 0777) != 0) {
      int e = errno;
      if (!(e == EEXIST && plat_is_directory(copy))) {
        ok = false;
        errno = e == EEXIST ? ENOTDIR : e;
      }
    }
    copy[i] = saved;
  }
  free(copy);
  return ok;
}

bool plat_rename_path(const char *from, const char *to) {
  if (!from || !to) return false;
  struct stat st{};
  if (lstat(to, &st) == 0) {
    errno = EEXIST;
    return false;
  }
  if (rename(from, to) != 0) return false;
  sync_parent_directory(to);
  return true;
}

bool plat_rename_target_taken() { return errno == EEXIST || errno == ENOTEMPTY; }

bool plat_same_file(const char *a, const char *b) {
  struct stat sa{}, sb{};
  if (!a || !b || stat(a, &sa) != 0 || stat(b, &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool plat_remove_tree(const char *path) {
  if (!path || !*path) return false;
  struct stat st{};
  if (lstat(path, &st) != 0) return errno == ENOENT;
  if (!S_ISDIR(st.st_mode)) return unlink(path) == 0 || errno == ENOENT;
  DIR *d = opendir(path);
  if (!d) return false;
  bool ok = true;
  int first_error = 0;
  size_t base = strlen(path);
  while (dirent *e = readdir(d)) {
    if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
    size_t len = base + 1 + strlen(e->d_name) + 1;
    char *child = static_cast<char *>(malloc(len));
    if (!child) {
      ok = false;
      first_error = ENOMEM;
      break;
    }
    snprintf(child, len, "%s/%s", path, e->d_name);
    if (!plat_remove_tree(child) && ok) {
      ok = false;
      first_error = errno;
    }
    free(child);
  }
  closedir(d);
  if (!ok) {
    errno = first_error;
    return false;
  }
  return rmdir(path) == 0 || errno == ENOENT;
}

void plat_last_error_text(char *out, size_t capacity) {
  if (!out || capacity == 0) return;
  snprintf(out, capacity, "%s", strerror(errno));
}
