// How much memory the test process has held at most, for the cases that bound what an
// operation may take (in a child process, which starts with its own count), and a thread with a
// small stack, for the cases that bound how deep a reader goes; and another process's pid, for the
// cases about what a running pid's name keeps.
#pragma once

#include <cstddef>
#include <cstdint>

// The most resident memory the process has had since it started, in bytes; 0 when unknown.
uint64_t test_peak_resident_bytes();

// Runs `body(ctx)` on a thread of its own whose stack holds `stack_bytes` (a Windows main thread
// has 1 MiB) and waits for it; false when the thread cannot be made.
bool test_run_on_stack(size_t stack_bytes, void (*body)(void *ctx), void *ctx);

// The pid of a process other than this one that runs now (init on POSIX; on Windows the first
// other process a snapshot lists, which under wine is one of its services); 0 when none is found.
long test_other_running_pid();
