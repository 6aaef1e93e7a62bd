// The coverage capture's share of the post-mortem report: the execution share line, which
// sets the cycles the interpreter ran against all CPU cycles of the run.
#pragma once

#include <cstdio>

// "  \"execution_share\": {...},\n" from the frame counter, the interpreter cores' totals and
// the register file's cycle counters. Writes no floating point and allocates nothing, so the
// crash path can call it.
void coverage_write_execution_share(FILE *out);
