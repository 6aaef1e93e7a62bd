// The compiled-body contract: the recompiled call stack that names running bodies and
// interpreter slices, the body prologue and epilogue, abandon_balanced with its site table, the
// frame watchdog, and their post-mortem report sections.
#pragma once

#include <cstdio>

#include "runtime/base/types.h"
#include "runtime/program_module.h"

struct CpuState;

constexpr int kRecompStackCap = 64;
extern const char *g_recomp_stack[kRecompStackCap];
extern int g_recomp_stack_depth;

void recomp_stack_push(const char *name);
void recomp_stack_push_bridge(const char *name);
void recomp_stack_pop();
void recomp_stack_pop_return();
void recomp_stack_pop_yield();
void recomp_stack_print();

// What the bodies ask of the interpreter bridge, which fills this in. Without a bridge the
// deadline never passes and a yield returns the plain sentinel.
struct BodyBridgeLink {
  bool (*deadline_reached)();
  int (*trap_yield)(u32 resume_pc);
  // The watchdog gave the frame up: a yield a body raised for it has no frame left to take it.
  void (*abandoned)();
};
extern BodyBridgeLink g_body_bridge_link;

// The per-call write log's part in the call stack; the write log fills this in.
struct RecompStackWlogLink {
  bool (*should_arm)(const char *name);   // log open, below its cap, no call armed, name matches
  void (*call_end)();
};
extern RecompStackWlogLink g_recomp_stack_wlog_link;
// Index of the stack entry the per-call write log is armed at, -1 when none.
extern int g_recomp_wlog_armed_depth;

// True when a body must yield now: the frame's deadline has passed or the watchdog gave the
// frame up.
bool rt_body_deadline_reached();

// Body prologue (steps that name the body, yield at a passed deadline, touch the return frame
// and feed the watchdog). Returns false with *result set when the body must return at once;
// otherwise fills the entry S and frame size the epilogue needs.
bool rt_body_prologue(CpuState *cpu, const char *name, u16 entry, u16 *entry_s, u8 *frame, int *result);
// Pops the body and gives the rest of its work up through abandon_balanced.
int rt_body_epilogue(CpuState *cpu, u16 entry, u16 entry_s, u8 frame);

int abandon_balanced(CpuState *cpu, u32 site, u16 entry_s, u8 frame_size);

struct AbandonSite {
  u32 site;
  u64 hits;
  i32 first_frame;
  i32 last_frame;
  u8 last_hrv;
};
constexpr int kAbandonSiteCap = 256;
struct AbandonStats {
  int distinct_sites;
  u64 total_hits;
  u64 overflowed_hits;
};
const AbandonSite *abandon_site_table();
AbandonStats abandon_stats();

// The watchdog. A frame that runs over five seconds of wall time is given up: WatchdogCheck
// prints the report and raises the abandon request; bodies then yield at once, the bridge ends
// its slices, and the frame driver's rt_watchdog_guarded_call returns to its caller with the
// call stack restored.
void WatchdogCheck();
void rt_watchdog_arm();
bool rt_watchdog_armed();
bool rt_watchdog_abandon_pending();
// Runs the frame entry; true when the watchdog gave the frame up.
bool rt_watchdog_guarded_call(void (*entry)());
// Milliseconds of a monotonic clock; tests install their own.
void rt_watchdog_set_clock(u64 (*now_ms)());
u64 rt_monotonic_ms();

void rt_print_stack_balance_disabled();
void rt_write_stack_balance_json(FILE *f);
void rt_write_unresolved_abandons_json(FILE *f);

// Forgets the call stack, the abandon table and the watchdog state. Tests only.
void recomp_stack_reset_for_tests();
