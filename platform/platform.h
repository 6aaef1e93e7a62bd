// Our thin layer over the operating system: clocks, sleeping, the environment, files that
// replace their target, directories and the executable's own path. The only code that sees
// <windows.h> or POSIX headers lives in platform/win32 and platform/posix.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Monotonic high-resolution counter and its ticks per second (0 when unavailable).
uint64_t plat_perf_counter();
uint64_t plat_perf_frequency();

void plat_sleep_ms(uint32_t ms);

// Sets an environment variable of this process (name and value in UTF-8); an empty or null
// value removes it. Returns false when the environment could not be changed.
bool plat_setenv(const char *name, const char *value);
// The value of an environment variable as UTF-8 (Windows keeps the environment in UTF-16, and
// its narrow getenv would give the ANSI code page's rendering); null when it is unset. The text
// stays valid at least until the variable is set again.
const char *plat_getenv(const char *name);

// The UTF-8 form of a wide argument vector, as Windows' wmain receives it: argc texts and a
// null after them, all in one block the caller may free(). Null when it cannot be allocated.
char **plat_utf8_argv(int argc, const wchar_t *const *wide);

// Tests: every sync of a file's data fails from now on, as on a failing device; false ends it.
void plat_fail_syncs_for_tests(bool fail);

bool plat_is_directory(const char *path);
bool plat_file_exists(const char *path);
// Creates one directory; true when it exists afterwards.
bool plat_make_directory(const char *path);

// Whether a path exists: 1 yes, 0 when it or a folder on its way does not exist, -1 when the
// query itself failed (plat_last_error_text then says why).
int plat_path_exists(const char *path);
// The same for the entry itself: a symbolic link counts as there even when it leads nowhere, so a
// search for a free name never takes a dangling link's name for a free one.
int plat_entry_exists(const char *path);
// Creates a directory with every missing parent; true when it exists as a directory afterwards.
bool plat_make_directories(const char *path);
// Renames a file, a directory or a link (as the link) within one volume. The target must not
// exist. A link the system would move as what it leads to (wine's view of a POSIX link) is not
// moved: false, and plat_last_error_text says so.
bool plat_rename_path(const char *from, const char *to);
// The n-th name of a numbered family: `stem` + `ext` for n = 1, else `stem` + "-<n>" + `ext`.
// False when it does not fit in `out`.
bool plat_numbered_name(const char *stem, const char *ext, int n, char *out, size_t capacity);
// Whether the last failed plat_rename_path was refused for its target's name: something stands
// there (on wine also a link that leads nowhere, which wine shows as no entry).
bool plat_rename_target_taken();
// Moves `from` (a file, a folder, or a link as the link) to the first free name of `stem` + `ext`,
// `stem` + "-2" + `ext` ... `stem` + "-<last>" + `ext`: a name where any entry stands, a link that
// leads nowhere too, is taken, and one taken between the look and the move is passed over. 1 when
// moved, with the name in `to`; 0 when the move failed (plat_last_error_text says why, `to` names
// the name tried); -1 when no name was free or the names do not fit in `to` (`to` is "").
int plat_move_to_free_name(const char *from, const char *stem, const char *ext, int last, char *to, size_t capacity);
// Whether two paths name the same existing file (links and other spellings included).
bool plat_same_file(const char *a, const char *b);
// Removes a file, or a directory with everything inside it; links are removed, never followed.
// True when nothing is left at the path (also when there was nothing to begin with).
bool plat_remove_tree(const char *path);
// The system's text for the error of the last failed call above, as UTF-8.
void plat_last_error_text(char *out, size_t capacity);

// Calls `visit` with the name of every entry of a directory ("." and ".." left out), in the
// order the system lists them. False when the directory cannot be read.
bool plat_list_directory(const char *path, void (*visit)(void *ctx, const char *name), void *ctx);

// Deletes a file by its UTF-8 path (never a directory). False when nothing was deleted: the
// file is missing, or it could not be removed.
bool plat_remove_file(const char *path);

// Seeks a C stream to an absolute 64-bit byte offset. False on failure.
bool plat_seek_file(void *c_file, uint64_t offset);

// The running executable's full path as UTF-8; false when it does not fit or is unknown.
bool plat_executable_path(char *out, size_t capacity);


// The longest path, in bytes with its NUL, that the system's file calls take; a path buffer of
// this size holds every path the system accepts.
#ifdef _WIN32
constexpr size_t kPlatPathMax = 32768;
#else
constexpr size_t kPlatPathMax = 4096;
#endif

// Why a file did not open for reading.
enum PlatReadError : int {
  kPlatReadOk = 0,
  kPlatReadMissing,  // nothing at the path, or a folder on its way is missing
  kPlatReadFolder,
  kPlatReadPipe,     // a named pipe (FIFO) or a socket
  kPlatReadDevice,   // a character or block device ("CON", a terminal, a disk)
  kPlatReadTooLong,  // longer than the system takes
  kPlatReadDenied,
  kPlatReadTooLarge, // larger than the reader's limit (plat_read_file)
  kPlatReadFailed,   // another error; plat_last_error_text says which
};
// The one way the program opens a file to read it: binary (no newline translation), and only a
// regular file. A folder, a pipe or a device is refused without being opened or waited on, so
// no path can make a reader block. `why` (optional) gets the reason when it returns null, and
// `size` (optional) the file's size in bytes (-1 on failure).
FILE *plat_open_read(const char *path, PlatReadError *why = nullptr, int64_t *size = nullptr);
// An error that may pass by itself (an interrupted call, a file that would block, one shared
// away or locked for a moment, a network disk's hiccup) is tried again a few times, for about a
// third of a second, before the open fails (plat_fail_calls_for_tests below makes such errors for
// tests); see plat_retry_waits for where and how often that wait is made.
// Reads up to `capacity` bytes of a regular file (opened by plat_open_read) into `into`: `got`
// gets how many arrived (fewer at the file's end), `size` (optional) the file's size. False
// when it cannot be opened or a read fails, with the reason in `why`.
bool plat_read_bytes(const char *path, void *into, uint64_t capacity, uint64_t *got, int64_t *size = nullptr,
                     PlatReadError *why = nullptr);
// A few words for a reason, to follow a path: "not found", "is a folder", "is a named pipe,
// not a file", "is a device, not a file", "path too long", "permission denied", "is larger than
// the program reads", "cannot be read".
const char *plat_read_error_text(PlatReadError why);
// Whether plat_open_read would open the path (it opens and closes it); `why` as there.
bool plat_can_read(const char *path, PlatReadError *why = nullptr);
// The one whole-file reader: a regular file (opened by plat_open_read) of at most `limit` bytes,
// read into a block from malloc with a NUL after the last byte, which the caller frees. Null on
// failure, with the reason in `why` (kPlatReadTooLarge past the limit); `length` gets the bytes.
char *plat_read_file(const char *path, uint64_t limit, uint64_t *length = nullptr, PlatReadError *why = nullptr);
// The same into a growable byte container of the caller's (resize and data, as std::vector and
// std::string have), through `reserve`, which sizes it and hands back where the bytes go.
bool plat_read_file_with(const char *path, uint64_t limit, void *(*reserve)(void *ctx, uint64_t length), void *ctx,
                         PlatReadError *why);
template <class Bytes>
bool plat_read_file_to(const char *path, uint64_t limit, Bytes *out, PlatReadError *why = nullptr) {
  auto reserve = [](void *ctx, uint64_t length) -> void * {
    Bytes *b = static_cast<Bytes *>(ctx);
    b->resize(size_t(length));
    return b->data();
  };
  out->clear();
  if (plat_read_file_with(path, limit, reserve, out, why)) return true;
  out->clear();
  return false;
}

// Why a file did not open for writing, or a write did not reach the disk.
enum PlatWriteError : int {
  kPlatWriteOk = 0,
  kPlatWriteNoFolder,  // a folder on its way is missing (or is a file)
  kPlatWriteFolder,    // a folder stands at the path
  kPlatWriteNotFile,   // a named pipe, a device or a link stands where a file is appended to
  kPlatWriteStuck,     // something stands at a temporary name and cannot be removed
  kPlatWriteTempsTaken, // a folder stands at every temporary name the writer tries
  kPlatWriteBadLink,   // a symbolic link at the target leads to no file (a loop, a link unread)
  kPlatWriteTooLong,
  kPlatWriteDenied,
  kPlatWriteReadOnly,  // the file system is read-only
  kPlatWriteFull,      // no space left on the device
  kPlatWriteDevice,    // the device failed (an I/O error, a sync that failed)
  kPlatWriteExists,    // something stands at a target that was to be made anew
  kPlatWritePipe,      // a named pipe stands at the target (left as it is)
  kPlatWriteSocket,    // a socket stands at the target (left as it is)
  kPlatWriteIsDevice,  // a character or block device stands at the target (left as it is)
  // A link at the target leads to a folder, a pipe, a socket or a device, which is left as it
  // is; the words name the link's end and what stands there.
  kPlatWriteLinkEnd,
  // A link at the target leads into a folder where no temporary can be made; the words name
  // that folder, why, and the ways out.
  kPlatWriteLinkFolder,
  // A file stands where a folder on the target's way belongs (a file named like the saves
  // folder); the words name it.
  kPlatWriteFileOnTheWay,
  kPlatWriteFailed,    // another error; plat_last_error_text says which
};
enum PlatWriteMode : int {
  // A new file of the program's own naming (a temporary, a dump): whatever stands at the path and
  // is not a folder or a device (a stale file, a symbolic link, a named pipe) is removed first,
  // never followed or opened, and the file is then created afresh.
  kPlatWriteFresh = 0,
  // A file a setting names, emptied or created: only a regular file (reached through links as
  // the player set them up); a pipe, a device or a folder is refused without being waited on.
  kPlatWriteTruncate,
  // The same, with what is written added at the end.
  kPlatWriteAppend,
};
// The one way the program opens a file to write it, binary: it never blocks (a named pipe with
// no reader is refused, not waited on) and never writes through a link at a name of its own.
// Null on failure with the reason in `why`. When kPlatWriteFresh removed something, `cleared`
// (optional) gets what it was ("a named pipe", "a symbolic link", "a file" ...), else "".
FILE *plat_open_write(const char *path, PlatWriteMode mode, PlatWriteError *why = nullptr,
                      const char **cleared = nullptr);
// Flushes and closes a stream from plat_open_write (always closed), and says why when what was
// written did not all reach the file ("no space left on the disk" and the like).
PlatWriteError plat_close_write(FILE *f);
// A few words for a reason, to follow a path: "a folder on its way is missing", "is a folder",
// "is not a file", "something stands at its temporary name that cannot be removed", "a folder
// stands at each of its temporary names", "is a link that leads to no file", "path too
// long", "permission denied", "the disk is read-only", "no space left on the disk", "the device
// failed", "already exists", "is a named pipe, not a file", "is a socket, not a file", "is a
// device, not a file", "cannot be written". The two link reasons name the link's end: "is a
// link to <end>, a named pipe, not a file", "cannot write in <folder> (where <path> leads):
// permission denied; make that folder writable, or replace the link with a file"; a file on the
// way names that file: "a file stands at <path>, where a folder belongs"; those words are this
// thread's latest such refusal, and stay until its next one.
const char *plat_write_error_text(PlatWriteError why);

// The one writer of a file that must not be torn: the bytes go to a temporary beside the target
// (`target` + ".tmp", opened fresh; another name when a folder or something undeletable stands
// there), are flushed and synced once, and the temporary is then moved over the target, so the
// target holds either all of its old or all of its new bytes. Whatever stood at the temporary
// name is said in one line on stderr. A symbolic link at the target (a save kept in a synced
// folder) stays: the write goes to the file its links lead to, with the temporary beside that.
// What is no file at the target, or at a link's end (a folder, a pipe, a socket, a device), is
// refused before anything is made beside it, and left as it is; at a link's end with one line.
struct PlatFileWrite {
  FILE *file;        // where the caller writes, between begin and commit
  char *target;      // where the bytes go: the path asked for, or the end of a link there
  char *temp;
  char *link;        // the path asked for when a link stood there; else null
  unsigned flags;
  PlatWriteError error;
};
enum PlatFileWriteFlags : unsigned {
  // A temporary of this process's own ("target.drovane-<pid>.tmp"), for files that other running
  // programs may write at the same time.
  kPlatWriteOwnTemp = 1,
  // The temporary is moved in only when nothing stands at the target (else kPlatWriteExists).
  kPlatWriteKeepExisting = 2,
};
// The names the writer tries for a temporary of `target`, in turn (attempt 0 to
// kPlatWriteTempNames - 1): `target` + ".tmp", then names of this process's own. False when the
// name does not fit.
constexpr int kPlatWriteTempNames = 5;
bool plat_write_temp_name(const char *target, int attempt, char *out, size_t capacity);
// Opens the temporary; false (with w->error) when no temporary could be made.
bool plat_write_begin(PlatFileWrite *w, const char *target, unsigned flags = 0);
// Writes bytes to the temporary (the test budget below applies); a failure is kept for commit.
bool plat_write_bytes(PlatFileWrite *w, const void *data, uint64_t length);
// Flushes, syncs, closes and moves the temporary over the target. False when any step failed
// (w->error says why; the temporary is gone and the target holds what it held).
bool plat_write_commit(PlatFileWrite *w);
// Drops the temporary; the target is left as it was.
void plat_write_abort(PlatFileWrite *w);
// The whole file in one call: begin, write `length` bytes, commit.
bool plat_write_file(const char *target, const void *data, uint64_t length, PlatWriteError *why = nullptr,
                     unsigned flags = 0);
// Tests: the next writes through plat_write_* fail after `bytes` more bytes, as a full disk
// would; -1 turns it off.
void plat_fail_writes_after_for_tests(int64_t bytes);

// Size in bytes of a regular file, reached through links as a read reaches it; -1 when the path
// is missing or not a regular file (a directory, a pipe, a device, a link that leads nowhere),
// so a reader never blocks on or misreads such a path. One look, never tried again: -1 too when
// it fails (plat_look tells that apart, and waits out an error that may pass).
int64_t plat_regular_file_size(const char *path);
// Whether a file is marked read-only: on Windows its read-only attribute, elsewhere no write
// permission for anyone. A file so marked is the player's "do not change"; a missing path is not.
bool plat_file_read_only(const char *path);

// What stands at a path, looked at without opening it for its data, on every system alike: the
// entry itself (a link counts as there even when it leads nowhere) and, through its links, what
// it ends at. A look that fails with an error that may pass is tried again for about a third of
// a second; one that still fails is kPlatLookUnknown, never taken for "nothing there".
enum PlatLookKind : int {
  kPlatLookNothing = 0,  // no entry at the path (or a folder on its way is missing)
  kPlatLookFile,         // a regular file, itself or at the end of its links
  kPlatLookFolder,
  kPlatLookPipe,         // a named pipe or a socket
  kPlatLookDevice,
  kPlatLookBadLink,      // a link whose end is missing, a loop, or cannot be reached
  kPlatLookUnknown,      // the system could not say
};
struct PlatLook {
  PlatLookKind kind;
  bool link;     // a symbolic link (or another reparse point that leads on) stands at the path
  int64_t size;  // of a file; -1 otherwise
};
PlatLook plat_look(const char *path);
// "a file", "a folder", "a named pipe", "a device", "a link that leads nowhere", "something the
// system cannot look at", "nothing".
const char *plat_look_text(PlatLookKind kind);

// Waiting out an error that may pass, for the look, the open and the read above. An error that
// does not pass (nothing there, a denial on a local disk, a folder) is answered at once. Where a
// thread may wait, a call waits about a third of a second; inside a PlatWaitOnce (an operation of
// many calls, such as loading the saves), once such a wait was in vain the operation's other calls
// try once each, so a disk that does not answer is waited on once, not once a call. With waits off
// (the frame loop), no call waits: one that meets an error that may pass fails at once, and
// plat_passing_failure_take then says so, for the caller to try again at a later frame.
// plat_retry_waits sets this thread's rule and returns the one before.
bool plat_retry_waits(bool allowed);
struct PlatWaitOnce {
  PlatWaitOnce();
  ~PlatWaitOnce();
  PlatWaitOnce(const PlatWaitOnce &) = delete;
  PlatWaitOnce &operator=(const PlatWaitOnce &) = delete;
};
// Whether a call of this thread gave up on an error that may pass since the last take.
bool plat_passing_failure_take();
// Tests: forgets the waits and the failures; every disk taken as shared over a network (1) or as
// local (0) where a denial is judged, or as the system says (-1).
void plat_retry_reset_for_tests();
void plat_disk_shared_for_tests(int shared);

// Tests: the next `count` calls of one kind on exactly `path` fail with `error`, as a network or
// user-space disk fails in a hiccup (the system's own error for it); a count of 0 ends it.
enum PlatTestCall : int { kPlatTestLook, kPlatTestOpen, kPlatTestRead };
enum PlatTestError : int {
  kPlatTestIo,            // EIO; Windows: the device failed
  kPlatTestStale,         // ESTALE; Windows: the network name is gone
  kPlatTestTimedOut,      // ETIMEDOUT; Windows: a semaphore (network) timeout
  kPlatTestNotConnected,  // ENOTCONN; Windows: an unexpected network error
  kPlatTestDenied,        // EACCES; Windows: access denied
};
void plat_fail_calls_for_tests(PlatTestCall call, const char *path, int count, PlatTestError error);

// Working directory and path forms.
bool plat_change_directory(const char *path);
bool plat_current_directory(char *out, size_t capacity);
// The absolute form of a path (the file need not exist); false when empty or it does not fit.
bool plat_full_path(const char *path, char *out, size_t capacity);

// An id for the calling thread, never 0; the same number the thread list reports.
uint64_t plat_thread_id();

// Sends what the process prints on stdout to stderr until plat_stdout_restore gets the
// returned handle back (flushing stdout at both ends), so a tool can keep stdout for its own
// result. -1 when stdout could not be moved; restore then does nothing and returns false.
int plat_stdout_to_stderr();
bool plat_stdout_restore(int handle);

struct tm;
// Broken-down UTC time of a time_t value; false when it cannot be converted.
bool plat_utc_time(long long seconds, struct tm *out);
