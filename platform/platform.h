// Our thin layer over the operating system: clocks, sleeping, the environment, files that
// replace their target, directories and the executable's own path. The only code that sees
// <windows.h> or POSIX headers lives in platform/win32 and platform/posix.
#pragma once

#include <cstddef>
#include <cstdint>

// Monotonic high-resolution counter and its ticks per second (0 when unavailable).
uint64_t plat_perf_counter();
uint64_t plat_perf_frequency();

void plat_sleep_ms(uint32_t ms);

// Sets an environment variable of this process; an empty or null value removes it.
// Returns false when the environment could not be changed.
bool plat_setenv(const char *name, const char *value);

// Moves `from` over `to`, replacing an existing `to`, and makes the move durable before
// returning. False when the move failed (the source stays).
bool plat_replace_file(const char *from, const char *to);

// Flushes a written C stream's data to the device (after fflush). False on failure.
bool plat_sync_file(void *c_file);

bool plat_is_directory(const char *path);
bool plat_file_exists(const char *path);
// Creates one directory; true when it exists afterwards.
bool plat_make_directory(const char *path);

// The running executable's full path as UTF-8; false when it does not fit or is unknown.
bool plat_executable_path(char *out, size_t capacity);

// Working directory and path forms.
bool plat_change_directory(const char *path);
bool plat_current_directory(char *out, size_t capacity);
// The absolute form of a path (the file need not exist); false when empty or it does not fit.
bool plat_full_path(const char *path, char *out, size_t capacity);
// Size of a regular file in bytes; false when it cannot be queried.
bool plat_file_size(const char *path, uint64_t *size);

// An id for the calling thread, never 0; the same number the thread list reports.
uint64_t plat_thread_id();

struct tm;
// Broken-down UTC time of a time_t value; false when it cannot be converted.
bool plat_utc_time(long long seconds, struct tm *out);
