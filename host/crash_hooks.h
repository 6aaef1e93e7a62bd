// The host's crash hooks: the SIGABRT handler, the unhandled-fault filter and the exit hook
// that each write the post-mortem report, and the fatal-error exit.
#pragma once

#include "host/host_common.h"

struct PlatCrashInfo;

// Installs the three hooks (the two handlers, then the exit hook), turns off the system's
// fault dialogs and routes the crash drill's fatal error to host_fatal_error. The title names
// the fatal-error box.
void host_crash_hooks_install(const char *window_title);

void host_crash_signal_handler(int signal_number);
int host_crash_seh_filter(const PlatCrashInfo *info);
void host_crash_exit_hook();

