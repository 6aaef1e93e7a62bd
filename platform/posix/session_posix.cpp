// POSIX side of the console and session watchers: the streams are always usable as they are,
// and the signals that end a session are the host's to handle.
#include "platform/session.h"

bool plat_console_attach() { return false; }

bool plat_stderr_reaches_someone() { return true; }

void plat_end_watch(const PlatEndHooks *, void *) {}

void plat_end_release() {}
