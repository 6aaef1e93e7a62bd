// What the shared file reader needs of each system: one try at opening a file for reading, and
// whether a failure may pass by itself. Only the platform's own files include this.
#pragma once

#include <cstdio>

#include "platform/platform.h"

// One try of plat_open_read (which retries it), with the same results.
FILE *plat_open_read_once(const char *path, PlatReadError *why, int64_t *size);
// Whether the error of the last failed look, open or read of `path` is one that may pass by
// itself: a call interrupted by a signal, a file that would block for a moment, a file another
// program holds shared away or locked, a network or user-space disk's hiccup (an I/O error, a
// stale handle, a timeout, a lost connection). A denial passes only on a disk shared over a
// network or served by a user-space program, where credentials are renewed now and then, or on
// Windows where the file is being deleted; on a local disk it stays, and is answered at once.
bool plat_last_error_may_pass(const char *path);
// Tests: whether plat_disk_shared_for_tests made every disk shared (1), local (0), or neither (-1).
int plat_test_disk_shared();
// One try of plat_look (which retries it); a failed look sets the system's error.
PlatLook plat_look_once(const char *path);
// Tests: true when the test hook fails this call on `path` (the system's error is then set).
bool plat_test_call_fails(PlatTestCall call, const char *path);
// Sets the system's error for a test failure.
void plat_set_test_error(PlatTestError error);
