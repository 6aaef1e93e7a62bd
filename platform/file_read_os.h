// What the shared file reader needs of each system: one try at opening a file for reading, and
// whether a failure may pass by itself. Only the platform's own files include this.
#pragma once

#include <cstdio>

#include "platform/platform.h"

// One try of plat_open_read (which retries it), with the same results.
FILE *plat_open_read_once(const char *path, PlatReadError *why, int64_t *size);
// Whether the error of the last failed open or read is one that may pass by itself: a call
// interrupted by a signal, a file that would block for a moment, a file another program holds
// shared away or locked.
bool plat_last_error_may_pass();
