// The post-mortem report "last_run_report.json", written whenever the process ends (exit
// hook, unhandled fault, SIGABRT): host sections, the fault, counters, registers, work-RAM
// probes, the recompiled call stack, the runtime's sections and, for a crash, every thread's
// stack (a normal end lists none).
#pragma once

#include <cstdio>

#include "runtime/base/types.h"

struct PlatCrashInfo;

constexpr const char *kPostMortemPath = "last_run_report.json";

// What the report reads of the runtime and the hardware, which are built beside this code.
// Their owners fill it in at start-up; an empty entry leaves its member out (or, for the
// stack and counters, writes them as empty and zero). Read without a lock from any thread.
struct PostMortemRuntime {
  const char *const *recomp_stack;        // the 64 name slots of the recompiled call stack
  const int *recomp_stack_depth;          // its depth (may exceed 64)
  const char *const *current_func_name;   // the function or slice now running
  const u64 *io_access_ticks;             // the bus's I/O access counter
  void (*recomp_stack_print)();           // prints the stack to stderr (crash hooks)
  void (*write_stack_balance)(FILE *out);
  void (*write_unresolved_abandons)(FILE *out);
  void (*write_dispatch_log)(FILE *out);
  void (*write_execution_share)(FILE *out);
};
extern PostMortemRuntime g_post_mortem_runtime;

// The running function's name, or null.
const char *post_mortem_current_func();

void post_mortem(const char *reason, const PlatCrashInfo *info);
// From now on the process writes no report, no crash copy and no minidump: the folder it would
// write them in is another running copy's.
void post_mortem_forgo();
// The battery save the run could not write as it ended: the report's member
// "battery_save_failed" names the file and the reason. A null `file` forgets it.
void post_mortem_note_battery_failure(const char *file, const char *reason);
// What the mods folder holds for the player to see to, one line each: the report's member
// "mods_attention" lists them (cut at 16 KiB in all). Null or "" forgets them.
void post_mortem_note_mods_attention(const char *lines);
void post_mortem_threads(FILE *out, const PlatCrashInfo *info);
void post_mortem_cpu(FILE *out);
// True on the thread that is writing a report right now: a fault there must end the process.
bool post_mortem_active_on_this_thread();
