// The host's crash hooks: the SIGABRT handler, the unhandled-fault filter and the exit hook
// that each write the post-mortem report, and the fatal-error exit.
#pragma once

struct PlatCrashInfo;

// Installs the three hooks (the two handlers, then the exit hook), turns off the system's
// fault dialogs and routes the crash drill's fatal error here. The title names the box.
void host_crash_hooks_install(const char *window_title);

void host_crash_signal_handler(int signal_number);
int host_crash_seh_filter(const PlatCrashInfo *info);
void host_crash_exit_hook();

// Records the message, shows an error box titled with the window title, prints
// "Error: %s" and exits with code 1 through the exit hooks.
[[noreturn]] void host_fatal_error(const char *message);

// The error box host_fatal_error shows; tests replace it (null restores the system's).
void host_crash_set_error_box(void (*box)(const char *title, const char *text));
