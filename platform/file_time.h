// File modification times and local calendar time, for pictures of what a file holds and when
// it was written (the save-state browser's slot dates).
#pragma once

struct tm;

// Last modification time of a file in seconds since 1970-01-01 UTC; false when the file is
// missing or its time cannot be read.
bool plat_file_mtime(const char *path, long long *seconds);
// Broken-down local time of a time_t value; false when it cannot be converted.
bool plat_local_time(long long seconds, struct tm *out);
