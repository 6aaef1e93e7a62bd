// What the POSIX file writer shares with the crash path (crash_posix.cpp): making a file of the
// program's own naming afresh.
#pragma once

#include "platform/platform.h"

// Clears `path` (a stale file, a link, never followed, or a named pipe goes; a folder or a device
// stays) and creates it anew, exclusively and without following a link, so that nothing can make
// the open wait. The descriptor, write-only and still non-blocking, or -1 with the reason in
// `why` and errno set. `cleared` gets what was removed ("a named pipe", ...) or "".
// Async-signal-safe.
int plat_posix_open_fresh(const char *path, PlatWriteError *why, const char **cleared);
