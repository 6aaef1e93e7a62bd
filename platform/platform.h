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

// Moves `from` over `to`, replacing an existing `to`, and makes the move durable before
// returning: `from`'s data reaches the device first, so a crash never leaves `to` naming a file
// whose contents were still in the cache. False when the sync or the move failed (the source
// stays, `to` holds what it held).
bool plat_replace_file(const char *from, const char *to);

// Flushes a written C stream's data to the device (after fflush). False on failure.
bool plat_sync_file(void *c_file);
// Tests: every sync of a file's data fails from now on, as on a failing device; false ends it.
void plat_fail_syncs_for_tests(bool fail);

bool plat_is_directory(const char *path);
bool plat_file_exists(const char *path);
// Creates one directory; true when it exists afterwards.
bool plat_make_directory(const char *path);

// Whether a path exists: 1 yes, 0 when it or a folder on its way does not exist, -1 when the
// query itself failed (plat_last_error_text then says why).
int plat_path_exists(const char *path);
// Creates a directory with every missing parent; true when it exists as a directory afterwards.
bool plat_make_directories(const char *path);
// Renames a file or directory within one volume. The target must not exist.
bool plat_rename_path(const char *from, const char *to);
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

// fopen with a UTF-8 path; returns a FILE* (as void*, so no stdio type leaks here) or null.
void *plat_open_file(const char *path, const char *mode);
// Seeks a C stream to an absolute 64-bit byte offset. False on failure.
bool plat_seek_file(void *c_file, uint64_t offset);

// The running executable's full path as UTF-8; false when it does not fit or is unknown.
bool plat_executable_path(char *out, size_t capacity);

// Opens a file by its UTF-8 path with fopen's modes. For reading, use plat_open_read.
FILE *plat_fopen(const char *path, const char *mode);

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
  kPlatReadFailed,   // another error; plat_last_error_text says which
};
// The one way the program opens a file to read it: binary (no newline translation), and only a
// regular file. A folder, a pipe or a device is refused without being opened or waited on, so
// no path can make a reader block. `why` (optional) gets the reason when it returns null, and
// `size` (optional) the file's size in bytes (-1 on failure).
FILE *plat_open_read(const char *path, PlatReadError *why = nullptr, int64_t *size = nullptr);
// A few words for a reason, to follow a path: "not found", "is a folder", "is a named pipe,
// not a file", "is a device, not a file", "path too long", "permission denied", "cannot be read".
const char *plat_read_error_text(PlatReadError why);
// Whether plat_open_read would open the path (it opens and closes it); `why` as there.
bool plat_can_read(const char *path, PlatReadError *why = nullptr);
// Size in bytes of a regular file; -1 when the path is missing or not a regular file (a
// directory, a pipe, a device), so a reader never blocks on or misreads such a path.
int64_t plat_regular_file_size(const char *path);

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
