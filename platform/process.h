// Starting another program, and what the host asks about its own process: the CPU time it has
// used, the code page its narrow system calls convert with, and raising its window to the front.
#pragma once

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

// Shows the native window without moving or sizing it, makes it the foreground window and
// brings it to the top. Nothing for a null handle, or where windows are not raised this way.
void plat_window_raise(void *native_handle);

// This process's id.
long plat_process_id();
