// Starting another program, and what the host asks about its own process: the CPU time it has
// used, the code page its narrow system calls convert with, and raising its window to the front.
#pragma once

#include <cstddef>

// Starts `exe` and does not wait for it; the new process inherits no handles or descriptors
// beyond the standard three and gets this process's environment and working directory.
// Windows runs `command_line` (the whole line, program included, quoted for the C runtime's
// splitting) with `exe` as the application; POSIX runs `argv` (program first, null-terminated)
// directly, with no shell and no splitting of a line. False with the system's error code.
bool plat_process_spawn(const char *exe, const char *command_line, const char *const *argv,
                        unsigned long *error_code);

// User plus kernel time this process has used, in seconds; -1 when it cannot be read.
double plat_process_cpu_seconds();

// The code page narrow system calls use (Windows' ANSI code page); 65001 (UTF-8) on POSIX.
unsigned plat_process_code_page();
// Gives an X11 window (its Display and its XID) a UTF-8 title in both names window managers and
// tools read, WM_NAME and _NET_WM_NAME, as UTF8_STRING: X11's own conversion goes through the C
// library's character type, "C" in this program, which turns each byte past ASCII into a Latin-1
// letter and leaves _NET_WM_NAME unset. False when libX11 is not there to do it, and on Windows,
// whose titles are UTF-16 already.
bool plat_x11_window_title(void *display, unsigned long window, const char *title);

// Shows the native window without moving or sizing it, makes it the foreground window and
// brings it to the top. Nothing for a null handle, or where windows are not raised this way.
void plat_window_raise(void *native_handle);

// This process's id.
long plat_process_id();
// Whether a process with this id runs now (a process that cannot be asked counts as running, so
// what it may own is left alone).
bool plat_process_alive(long pid);

// Keeps the game-controller libraries this process has loaded (XInput) mapped until it ends,
// whoever unloads them later: wine's XInput unloads under its own worker thread, which may
// still be returning into the unmapped code. Returns how many were kept (0 on POSIX).
int plat_pin_controller_libraries();

// A child process the caller waits for: started from an argument vector (program first,
// null-terminated; a program name without a folder is looked for on PATH), never through a
// shell. With kPlatChildCaptureStdout its standard output is a pipe the caller reads; standard
// input and error stay this process's own. No other handle or descriptor is inherited.
struct PlatChild;
enum : int {
  kPlatChildCaptureStdout = 1,
  kPlatChildNoWindow = 2,    // Windows: no console window of its own
  kPlatChildNewConsole = 4,  // Windows: a console window of its own
};
// `cwd` null or empty: this process's working directory. False with the system's error code.
bool plat_child_start(const char *const *argv, const char *cwd, int flags, PlatChild **out,
                      unsigned long *error_code);
// Up to `size` bytes of the captured output: the count, 0 at its end, -1 on failure.
long plat_child_read(PlatChild *child, void *buffer, size_t size);
// Closes the pipe, waits without a time limit and frees the record. The exit code is the
// child's (128 + signal when a signal ended it; 1 when it cannot be read).
void plat_child_wait(PlatChild *child, int *exit_code);
// Frees the record without waiting; the child runs on.
void plat_child_release(PlatChild *child);

// Full path of a program found on PATH (Windows also tries the name with ".exe"); false when none.
bool plat_find_program(const char *name, char *out, size_t capacity);
// ".exe" on Windows, "" elsewhere; the separator of PATH's list (';' or ':').
const char *plat_exe_suffix();
char plat_path_list_separator();

// Requests to end that reach the process from outside, beside the quit the window system reports
// (which covers SIGINT and SIGTERM): POSIX SIGHUP (a closed terminal, a logout) and SIGQUIT
// (on Windows the console and the session are heard through session.h). Once installed they only
// raise a request that the program polls between frames. A signal the process was started with
// ignored (nohup) stays ignored.
enum : int {
  kPlatEndNone = 0,
  kPlatEndShutDown = 1,  // end the run as a quit does
  kPlatEndQuitNow = 2,   // SIGQUIT: end at once, by the signal, once what must not be lost is written
};
void plat_end_requests_install();
// The request so far (a quit-now outranks a shut-down).
int plat_end_request();
// A quit-now that the program does not finish within this many seconds (a main thread that is
// stuck) ends the process by the signal anyway; the console's close waits about as long for the
// program's own shutdown.
constexpr unsigned kPlatEndGraceSeconds = 5;
// Ends the process as the quit-now's signal does by default (a core dump where enabled).
[[noreturn]] void plat_end_request_finish();
// Back to no request and the handlers uninstalled. Tests only.
void plat_end_requests_reset_for_tests();

// A log line that cannot be written (its reader, a pipe or a log viewer, has gone away) is no
// reason to end: such writes fail with an error the caller may ignore, instead of the POSIX
// default of ending the process by SIGPIPE. Programs this one starts get the default back.
void plat_survive_closed_pipes();

// Ends this process at once with the code: no exit hooks, no static destructors.
[[noreturn]] void plat_exit_now(int code);
