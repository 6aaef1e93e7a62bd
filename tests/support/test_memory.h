// How much memory the test process has held at most, for the cases that bound what an
// operation may take (in a child process, which starts with its own count).
#pragma once

#include <cstdint>

// The most resident memory the process has had since it started, in bytes; 0 when unknown.
uint64_t test_peak_resident_bytes();
