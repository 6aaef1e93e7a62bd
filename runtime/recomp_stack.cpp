/*
 * Supports compiled bodies as they enter, return and get cut short. A body calls the prologue,
 * which pushes its name and may tell it to yield at once, and ends through the epilogue, which
 * pops the name and sets the guest stack pointer from the values the prologue saved. The watchdog
 * counts prologues; on a frame that runs too long it prints the name stack and requests an
 * abandon, which then makes each prologue yield until rt_watchdog_guarded_call clears the request.
 * Everything here is plain global state with no locking.
 */
#include "runtime/recomp_stack.h"

#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "runtime/base/cpu_state.h"
#include "runtime/base/env_switch.h"
#include "runtime/base/process.h"
#include "runtime/program_module.h"
#include "snes/bus.h"

const char *g_recomp_stack[kRecompStackCap];
int g_recomp_stack_depth;
BodyBridgeLink g_body_bridge_link;
RecompStackWlogLink g_recomp_stack_wlog_link;
// Index of the stack entry that armed the write log, or -1 while none has.
int g_recomp_wlog_armed_depth = -1;

namespace {

// The clock is read once in this many calls, to keep the check cheap.
constexpr u32 kWatchdogCheckEvery = 10000;
constexpr double kWatchdogLimitSeconds = 5.0;

EnvSwitch s_cap_abort{"DROVANE_STACK_CAP_ABORT"};

AbandonSite s_sites[kAbandonSiteCap];
AbandonStats s_abandon;
bool s_legacy_warned;

bool s_watchdog_armed;
u64 s_watchdog_start;
u32 s_watchdog_calls;        // since the last wall-time check
u32 s_watchdog_frame_calls;  // since the watchdog was armed
// Set by WatchdogCheck; cleared by rt_watchdog_guarded_call, by arming and by the test reset.
bool s_abandon_requested;
u64 (*s_now_ms)() = rt_monotonic_ms;

void push(const char *name) {
  // On a full stack the name is not stored and the depth stays, though the current name is still
  // updated.
  if (g_recomp_stack_depth < kRecompStackCap) {
    const int index = g_recomp_stack_depth;
    g_recomp_stack[g_recomp_stack_depth++] = name;
    // Only the outermost matching name arms the log: while it is armed, deeper names are not asked
    // about.
    if (g_recomp_wlog_armed_depth < 0 && g_recomp_stack_wlog_link.should_arm && name &&
        g_recomp_stack_wlog_link.should_arm(name))
      g_recomp_wlog_armed_depth = index;
  } else if (env_switch_set(&s_cap_abort)) {
    fprintf(stderr, "\n[recomp-stack-cap] next=%s depth=%d\n", name ? name : "(null)", g_recomp_stack_depth);
    recomp_stack_print();
    fflush(stderr);
    abort();
  }
  g_current_func_name = name;
}

void print_stack_lines() {
  for (int i = g_recomp_stack_depth - 1, n = 0; i >= 0; i--, n++)
    fprintf(stderr, "  [%d] %s\n", n, g_recomp_stack[i] ? g_recomp_stack[i] : "(null)");
}

}  // namespace

void recomp_stack_push(const char *name) { push(name); }
void recomp_stack_push_bridge(const char *name) { push(name); }

void recomp_stack_pop() {
  if (g_recomp_stack_depth > 0) {
    // The index was taken before the push, hence the -1: a name pushed at depth 3 is entry 3, and
    // the pop at depth 4 matches it. call_end runs while the name is still on the stack.
    if (g_recomp_wlog_armed_depth == g_recomp_stack_depth - 1) {
      if (g_recomp_stack_wlog_link.call_end) g_recomp_stack_wlog_link.call_end();
      g_recomp_wlog_armed_depth = -1;
    }
    g_recomp_stack_depth--;
  }
  g_current_func_name = g_recomp_stack_depth > 0 ? g_recomp_stack[g_recomp_stack_depth - 1] : "(none)";
}

void recomp_stack_pop_return() { recomp_stack_pop(); }
void recomp_stack_pop_yield() { recomp_stack_pop(); }

void recomp_stack_print() {
  fprintf(stderr, "Recomp call stack (%d deep):\n", g_recomp_stack_depth);
  print_stack_lines();
}

bool rt_body_deadline_reached() {
  // A pending abandon counts as a deadline, so the bodies entered from here on yield and the host
  // calls can unwind.
  if (s_abandon_requested) return true;
  return g_body_bridge_link.deadline_reached && g_body_bridge_link.deadline_reached();
}

namespace {
int yield_from(const CpuState *cpu, u16 entry) {
  // Undoes the push made by the prologue, so a body told to yield must not run the epilogue.
  recomp_stack_pop_yield();
  const u32 pc = u32(cpu->pb) << 16 | entry;
  return g_body_bridge_link.trap_yield ? g_body_bridge_link.trap_yield(pc) : kBodyYieldSentinel;
}
}  // namespace

// On true the body runs, with *entry_s and *frame set for its epilogue. On false only *result is
// set, and the body must return it at once.
bool rt_body_prologue(CpuState *cpu, const char *name, u16 entry, u16 *entry_s, u8 *frame, int *result) {
  g_current_func_name = name;
  recomp_stack_push(name);
  if (rt_body_deadline_reached()) {
    *result = yield_from(cpu, entry);
    return false;
  }
  const u16 s0 = cpu->s;
  const u8 f = cpu->hrv;
  if (f == 2 || f == 3) {
    // Touch the return frame as the real return would, for the open-bus byte.
    for (int i = 1; i <= f; i++) bus_read8(cpu, 0, u16(s0 + i));
  }
  WatchdogCheck();
  // Asked again because WatchdogCheck may just have requested an abandon.
  if (rt_body_deadline_reached()) {
    *result = yield_from(cpu, entry);
    return false;
  }
  *entry_s = s0;
  *frame = f;
  return true;
}

// Pass the values the prologue gave out: S is computed from them, not from where the body left it.
int rt_body_epilogue(CpuState *cpu, u16 entry, u16 entry_s, u8 frame) {
  recomp_stack_pop_return();
  return abandon_balanced(cpu, entry, entry_s, frame);
}

// Sets S to where a return would leave it: entry_s $1FF0 with a 3-byte frame gives $1FF3. It
// returns 0, which the bridge takes as a normal return, and records the hit per site.
int abandon_balanced(CpuState *cpu, u32 site, u16 entry_s, u8 frame) {
  if (frame == 1) {
    if (!s_legacy_warned) {
      s_legacy_warned = true;
      fprintf(stderr, "[abandon_balanced] LEGACY hrv==1 seen at $%06X (S=$%04X entry_s=$%04X) — a host_return_valid setter still writes boolean 1; frame size unknown, restoring entry baseline only\n",
              site, cpu->s, entry_s);
    }
    // A 1 is a flag from an older convention and not a size, so nothing is added to the entry S.
    frame = 0;
  }
  s_abandon.total_hits++;
  AbandonSite *rec = nullptr;
  for (int i = 0; i < s_abandon.distinct_sites; i++) {
    if (s_sites[i].site == site) {
      rec = &s_sites[i];
      break;
    }
  }
  if (!rec) {
    // With the table full, the hit goes only into the totals, but S must still be restored.
    if (s_abandon.distinct_sites >= kAbandonSiteCap) {
      s_abandon.overflowed_hits++;
      cpu->s = u16(entry_s + frame);
      return 0;
    }
    rec = &s_sites[s_abandon.distinct_sites++];
    *rec = AbandonSite{site, 0, i32(g_frame_counter), i32(g_frame_counter), 0};
    fprintf(stderr, "[unresolved-abandon] first hit site=$%06X frame=%d entry_s=$%04X hrv=%u (handler side effects SKIPPED — authorize this dispatch)\n",
            site, int(g_frame_counter), entry_s, unsigned(frame));
  }
  rec->hits++;
  rec->last_frame = i32(g_frame_counter);
  rec->last_hrv = frame;
  cpu->s = u16(entry_s + frame);
  return 0;
}

// Only the first abandon_stats().distinct_sites entries are in use.
const AbandonSite *abandon_site_table() { return s_sites; }
AbandonStats abandon_stats() { return s_abandon; }

u64 rt_monotonic_ms() {
  const u64 freq = plat_perf_frequency();
  if (!freq) return 0;
  const u64 t = plat_perf_counter();
  // Whole seconds and the remainder are scaled apart, so the large counter is never multiplied by
  // 1000. At 10,000,000 ticks a second, 25,000,000 ticks give 2000 + 500 = 2500 ms.
  return (t / freq) * 1000 + (t % freq) * 1000 / freq;
}

void rt_watchdog_set_clock(u64 (*now_ms)()) { s_now_ms = now_ms ? now_ms : rt_monotonic_ms; }

// Starts the time limit afresh, and also empties the name stack and drops a pending abandon, so
// call it when no body is running.
void rt_watchdog_arm() {
  s_watchdog_start = s_now_ms();
  s_watchdog_calls = 0;
  s_watchdog_frame_calls = 0;
  g_recomp_stack_depth = 0;
  s_watchdog_armed = true;
  s_abandon_requested = false;
}

bool rt_watchdog_armed() { return s_watchdog_armed; }
bool rt_watchdog_abandon_pending() { return s_abandon_requested; }

void WatchdogCheck() {
  // Comes before the early return, so the overhead is added whether or not the watchdog is armed.
  rt_add_line_overhead();
  if (g_frame_counter == 0 || !s_watchdog_armed) return;
  s_watchdog_frame_calls++;
  if (++s_watchdog_calls < kWatchdogCheckEvery) return;
  s_watchdog_calls = 0;
  // Time is looked at only on every 10,000th call, so an overrun shows up at the first such call
  // after the limit, and code that never gets here is not noticed.
  const double elapsed = double(s_now_ms() - s_watchdog_start) / 1000.0;
  if (elapsed <= kWatchdogLimitSeconds) return;
  fprintf(stderr, "\n=== WATCHDOG: Frame %d exceeded %.1fs ===\nGame mode: %d | WatchdogCheck calls: %d\nCall stack (most recent first):\n",
          int(g_frame_counter), elapsed, int(g_ram[0x0100]), int(s_watchdog_frame_calls));
  if (g_recomp_stack_depth > 0) print_stack_lines();
  else fprintf(stderr, "  (empty — last was %s)\n", g_current_func_name ? g_current_func_name : "(none)");
  fprintf(stderr, "\n");
  rt_print_stack_balance_disabled();
  fflush(stderr);
  // Disarmed so that the report prints once; rt_watchdog_arm has to be called to watch again.
  s_watchdog_armed = false;
  s_abandon_requested = true;
}

// Returns true if the call was abandoned. After a normal return the name stack is left as it is.
bool rt_watchdog_guarded_call(void (*entry)()) {
  const int depth = g_recomp_stack_depth;
  if (entry) entry();
  if (!s_abandon_requested) return false;
  // Cleared before the callback, so that whatever it calls no longer sees a pending abandon.
  s_abandon_requested = false;
  if (g_body_bridge_link.abandoned) g_body_bridge_link.abandoned();
  g_recomp_stack_depth = depth;
  g_current_func_name = depth > 0 ? g_recomp_stack[depth - 1] : "(none)";
  // An entry at or above the restored depth is gone: back at depth 2, an armed index of 4 is reset
  // while 1 stays. call_end is not called for it.
  if (g_recomp_wlog_armed_depth >= depth) g_recomp_wlog_armed_depth = -1;
  return true;
}

void rt_print_stack_balance_disabled() {
  fprintf(stderr, "=== stack-balance auditor: disabled ===\n");
  fflush(stderr);
}

void rt_write_stack_balance_json(FILE *f) {
  fputs("  \"stack_balance\": [],\n  \"stack_balance_disabled\": true,\n", f);
}

void rt_write_unresolved_abandons_json(FILE *f) {
  // Ends in a comma like the fragment above, so another member must follow. With no sites the list
  // is written empty.
  fprintf(f, "  \"unresolved_abandons\": {\n    \"total_hits\": %llu,\n    \"distinct_sites\": %d,\n    \"overflowed_hits\": %llu,\n    \"sites\": [",
          (unsigned long long)s_abandon.total_hits, s_abandon.distinct_sites, (unsigned long long)s_abandon.overflowed_hits);
  for (int i = 0; i < s_abandon.distinct_sites; i++) {
    const AbandonSite &r = s_sites[i];
    fprintf(f, "%s\n      {\"site\": \"0x%06X\", \"hits\": %llu, \"first_frame\": %d, \"last_frame\": %d, \"last_hrv\": %u}",
            i ? "," : "", r.site, (unsigned long long)r.hits, r.first_frame, r.last_frame, unsigned(r.last_hrv));
  }
  fputs("\n    ]\n  },\n", f);
}

// Also unhooks both link structures and any replaced clock, so a test has to install its callbacks
// after this call.
void recomp_stack_reset_for_tests() {
  memset(g_recomp_stack, 0, sizeof g_recomp_stack);
  g_recomp_stack_depth = 0;
  g_current_func_name = "(none)";
  g_recomp_wlog_armed_depth = -1;
  g_body_bridge_link = BodyBridgeLink{};
  g_recomp_stack_wlog_link = RecompStackWlogLink{};
  memset(s_sites, 0, sizeof s_sites);
  s_abandon = AbandonStats{};
  s_legacy_warned = false;
  s_watchdog_armed = false;
  s_watchdog_start = 0;
  s_watchdog_calls = 0;
  s_watchdog_frame_calls = 0;
  s_abandon_requested = false;
  s_now_ms = rt_monotonic_ms;
}
