#include "runtime/bridge.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "runtime/base/cpu65.h"
#include "runtime/base/cpu_state.h"
#include "runtime/base/env_switch.h"
#include "runtime/base/process.h"
#include "runtime/bridge_bus.h"
#include "runtime/bridge_diag.h"
#include "runtime/frame_runner.h"
#include "runtime/idle.h"
#include "runtime/program_module.h"
#include "runtime/recomp_stack.h"
#include "runtime/startup.h"
#include "snes/bus.h"
#include "snes/cart.h"
#include "snes/apu/apu_sync.h"
#include "snes/snes.h"

IbrState g_ibr_state;
u64 g_ibr_steps;
ResumeEvent g_ibr_resume_ring[kResumeRingSize];
u64 g_ibr_resume_count;

namespace {

constexpr int kSliceSlots = 4096;
struct SliceName {
  u8 used;
  u32 pc;
  char name[20];
};
SliceName s_slices[kSliceSlots];

EnvSwitch s_step_cap{"DROVANE_INTERP_STEP_CAP"};
EnvSwitch s_lle_target{"DROVANE_LLE_INTERP_TARGET"};
EnvSwitch s_lle_file{"DROVANE_LLE_INTERP_TARGET_FILE"};
EnvSwitch s_lle_bounce{"DROVANE_LLE_BOUNCE"};
EnvSwitch s_trap_badpb{"DROVANE_TRAP_BADPB"};
EnvSwitch s_deadline_diag{"DROVANE_DEADLINE_DIAG"};
EnvSwitch s_trap_yield{"DROVANE_TRAP_YIELD"};
EnvSwitch s_wlog_state{"DROVANE_WLOG_STATE"};
EnvSwitch s_yield_diag{"DROVANE_YIELD_DIAG"};
int s_yield_diag_lines;

bool s_lle_loaded;
i32 s_lle_target_pc = -1;
u32 *s_lle_list;
int s_lle_count;
int s_suppressed_lines;
int s_fired_lines;
int s_nlr_lines;
int s_cap_lines;
u32 s_last_diag_pc;
bool s_force_full_loop;
bool s_lines_each_step;

constexpr i32 kDefaultStepCap = 2000000;

i32 step_cap() {
  const char *v = env_switch_value(&s_step_cap);
  if (!v) return kDefaultStepCap;
  const long n = atol(v);
  return n < 1000 ? 1000 : (n > 0x7FFFFFFF ? 0x7FFFFFFF : i32(n));
}

// Fall-through lengths with 8-bit immediates; the caller adds one for 16-bit immediates.
constexpr u8 kLength[256] = {
    2, 2, 2, 2, 2, 2, 2, 2, 1, 2, 1, 1, 3, 3, 3, 4, 2, 2, 2, 2, 2, 2, 2, 2, 1, 3, 1, 1, 3, 3, 3, 4,
    3, 2, 4, 2, 2, 2, 2, 2, 1, 2, 1, 1, 3, 3, 3, 4, 2, 2, 2, 2, 2, 2, 2, 2, 1, 3, 1, 1, 3, 3, 3, 4,
    1, 2, 2, 2, 3, 2, 2, 2, 1, 2, 1, 1, 3, 3, 3, 4, 2, 2, 2, 2, 3, 2, 2, 2, 1, 3, 1, 1, 4, 3, 3, 4,
    1, 2, 3, 2, 2, 2, 2, 2, 1, 2, 1, 1, 3, 3, 3, 4, 2, 2, 2, 2, 2, 2, 2, 2, 1, 3, 1, 1, 3, 3, 3, 4,
    2, 2, 3, 2, 2, 2, 2, 2, 1, 2, 1, 1, 3, 3, 3, 4, 2, 2, 2, 2, 2, 2, 2, 2, 1, 3, 1, 1, 3, 3, 3, 4,
    2, 2, 2, 2, 2, 2, 2, 2, 1, 2, 1, 1, 3, 3, 3, 4, 2, 2, 2, 2, 2, 2, 2, 2, 1, 3, 1, 1, 3, 3, 3, 4,
    2, 2, 2, 2, 2, 2, 2, 2, 1, 2, 1, 1, 3, 3, 3, 4, 2, 2, 2, 2, 2, 2, 2, 2, 1, 3, 1, 1, 3, 3, 3, 4,
    2, 2, 2, 2, 2, 2, 2, 2, 1, 2, 1, 1, 3, 3, 3, 4, 2, 2, 2, 2, 3, 2, 2, 2, 1, 3, 1, 1, 3, 3, 3, 4,
};

void push_resume(u32 from, u32 to, u16 s, u8 reason, u8 op) {
  ResumeEvent &e = g_ibr_resume_ring[g_ibr_resume_count++ % kResumeRingSize];
  e = ResumeEvent{from & 0xFFFFFF, to & 0xFFFFFF, i32(g_frame_counter), s, reason, op, u8(g_ibr_state.owner_depth),
                  u8(g_ibr_state.sched_depth)};
}

bool parse_range(EnvSwitch *sw, unsigned long *lo, unsigned long *hi) {
  const char *v = env_switch_value(sw);
  return v && *v && sscanf(v, "%lx-%lx", lo, hi) == 2;
}

bool deadline_bridge_link() { return ibr_deadline_reached(&g_cpu); }
int trap_yield_bridge_link(u32 resume) { return ibr_trap_yield(&g_cpu, resume); }
// A body abandoned in a plain frame (an interrupt's) left its yield for an enclosing frame that
// the abandon ended too; kept, it would send the next plain return back to that body's entry.
void abandoned_bridge_link() {
  IbrState &st = g_ibr_state;
  st.yield_armed = 0;
  st.yield_owner_depth = 0;
  st.yield_deadline = 0;
  st.deadline_hit = 0;
}

bool is_lle_target(u32 target) {
  if (s_lle_target_pc >= 0 && (target & 0x7FFFFF) == (u32(s_lle_target_pc) & 0x7FFFFF)) return true;
  if (!s_lle_count) return false;
  const u32 key = target & 0xFFFFFF;
  return bsearch(&key, s_lle_list, size_t(s_lle_count), sizeof(u32), ibr_compare_pc) != nullptr;
}

inline u32 pc24(const Cpu65 *c) { return u32(c->pb) << 16 | c->pc; }
inline void set_pc24(Cpu65 *c, u32 pc) {
  c->pb = u8(pc >> 16);
  c->pc = u16(pc);
}

// Points g_cpu_live_core at a run loop's core for its lifetime (when it runs on g_cpu), and
// away from it while a compiled body owns g_cpu.
struct LiveCoreScope {
  const Cpu65 *saved;
  const Cpu65 *mine;
  LiveCoreScope(const Cpu65 *core, const CpuState *cpu) : saved(g_cpu_live_core), mine(cpu == &g_cpu ? core : saved) {
    publish(mine);
  }
  ~LiveCoreScope() { publish(saved); }
  void pause() { publish(nullptr); }
  void resume() { publish(mine); }
  static void publish(const Cpu65 *core) { __atomic_store_n(&g_cpu_live_core, core, __ATOMIC_RELEASE); }
  LiveCoreScope(const LiveCoreScope &) = delete;
  LiveCoreScope &operator=(const LiveCoreScope &) = delete;
};

// The poll gate's end of a frame at a loop head: a bounce owner resumes there; a plain frame
// nested in one hands the head to its owner as a yield. The caller then stores and settles.
void ibr_poll_exit(u32 pc, u8 reason, u16 s, bool owner) {
  IbrState &st = g_ibr_state;
  if (owner) {
    ibr_resume_set(pc, reason, s);
    return;
  }
  push_resume(st.yield_armed ? st.yield_pc : 0, pc, s, reason, kResumeOpUnwindArm);
  st.yield_armed = 1;
  st.yield_pc = pc & 0xFFFFFF;
  st.yield_owner_depth = st.owner_depth - 1;
  st.yield_deadline = 0;
}

// What the run loop does once a compiled body it called has returned.
struct BodyOutcome {
  enum Next : u8 { kGoOn, kStop, kFinish } next;
  i32 value;         // kStop: the resume reason; kFinish: the frame's result
  u32 pc;            // kGoOn: where the loop goes on; kStop: where the frame stops
  bool reset_steps;  // kGoOn after a plain return
};

// The call protocol for a JSR/JSL/JSR (a,x) at `pc` whose target has a compiled body: the
// body runs on g_cpu with the machine caught up, and its result decides what the frame does
// next: a plain return goes on past the call (and its skip bytes); a return that leaves the
// frame, a pending deadline yield or a yield meant for an outer frame ends this one; a yield
// meant for this frame is consumed here and the loop goes on at the yield's resume point.
BodyOutcome call_body(Cpu65 &core, CpuState *cpu, LiveCoreScope &live_scope, u32 pc, u8 op, u32 target, bool owner,
                      i64 threshold, bool verbose) {
  IbrState &st = g_ibr_state;
  if (g_ibr_apu_pending >= threshold) ibr_apu_owe(cpu);
  const i32 saved_bounce_owner = st.bounce_owner_depth;
  st.bounce_owner_depth = st.owner_depth;
  const i32 saved_no_step = g_hvbjoy_no_step;
  g_hvbjoy_no_step = 0;
  st.deadline_hit = 0;
  ibr_record_edge(pc, target, kEdgeAotCall, op, core.sp);
  snes_clock_sync(g_snes, cpu->master_cycles);  // the body runs the machine on its own
  g_interp_pc = 0;
  const u16 sp_pre = core.sp;
  live_scope.pause();  // the body works on g_cpu itself
  const int r = aot_call_compiled_entry(cpu, target, op == 0x22 ? 3 : 2);
  g_hvbjoy_no_step = saved_no_step;
  st.bounce_owner_depth = saved_bounce_owner;
  ibr_load_cpu_state(&core, cpu);
  live_scope.resume();
  if (verbose)
    fprintf(stderr, "[ibr] call op=$%02X pc=$%06X -> $%06X sp_pre=$%04X aot_ret=%d sp_post=$%04X\n", op, pc, target,
            sp_pre, r, core.sp);
  const u32 cont = (pc + (op == 0x22 ? 4 : 3) + aot_entry_skip(target)) & 0xFFFFFF;
  if (!st.yield_armed && (r == 0 || (r == 1 && !(!owner && i16(u16(core.sp - st.slice_entry_s)) > 0)))) {
    set_pc24(&core, cont);
    if (rt_watchdog_abandon_pending())
      return owner ? BodyOutcome{BodyOutcome::kStop, kResumeWatchdog, cont, false} : BodyOutcome{BodyOutcome::kFinish, 1, 0, false};
    return BodyOutcome{BodyOutcome::kGoOn, 0, cont, true};
  }
  if (!st.yield_armed) {
    set_pc24(&core, cont);
    if (owner) {
      if (s_nlr_lines < 8) {
        s_nlr_lines++;
        fprintf(stderr, "[interp_bridge] yield-mode NLR exit (non-unwind) _air=%d target=$%06X frame=%d site=$%06X sp_pre=$%04X sp=$%04X s_enter=$%04X - contained bail\n",
                r, target, int(g_frame_counter), pc, sp_pre, core.sp, st.slice_entry_s);
      }
      return BodyOutcome{BodyOutcome::kFinish, 0, 0, false};
    }
    return BodyOutcome{BodyOutcome::kFinish, st.owner_depth == 1 ? 1 : r + 2, 0, false};
  }
  if (st.yield_deadline || rt_watchdog_abandon_pending()) {
    if (owner) {
      push_resume(st.resume_pc, st.yield_pc, core.sp, kResumeDeadlineUnwind, kResumeOpSet);
      st.resume_pc = st.yield_pc;
      st.yield_armed = 0;
      st.yield_owner_depth = 0;
      st.yield_deadline = 0;
    }
    return BodyOutcome{BodyOutcome::kFinish, 1, 0, false};
  }
  if (st.owner_depth != st.yield_owner_depth) return BodyOutcome{BodyOutcome::kFinish, 1, 0, false};
  if (getenv("DROVANE_YIELD_STACK_DIAG") && g_frame_counter >= 5390)  // looked up at each consumed yield
    fprintf(stderr, "[yield_stack] frame=%d bounce=$%06X sp_pre=$%04X sp_unwind=$%04X resume=$%06X\n",
            int(g_frame_counter), u32(st.bounce_pc) & 0xFFFFFF, sp_pre, core.sp, st.yield_pc);
  push_resume(pc, st.yield_pc, core.sp, kResumeYieldUnwind, kResumeOpUnwindConsume);
  st.yield_armed = 0;
  st.yield_owner_depth = 0;
  st.yield_deadline = 0;
  ibr_load_cpu_state(&core, cpu);
  set_pc24(&core, st.yield_pc);
  ibr_record_edge(pc, st.yield_pc, kEdgeExternal, op, core.sp);
  if (verbose)
    fprintf(stderr, "[ibr] yield-unwind -> $%06X sp=$%04X yield_pc=$%06X sched=%d depth=%d\n", pc24(&core), core.sp,
            st.yield_pc, st.sched_depth, st.owner_depth);
  return BodyOutcome{BodyOutcome::kGoOn, 0, st.yield_pc, false};
}

void bad_bank_trap(const Cpu65 *c, CpuState *cpu, u32 entry, const TraceStep *path, int path_count,
                   const TraceStep *ring, long traced, u32 pc, u8 op) {
  ibr_store_cpu_state(c, cpu);  // for the exit hooks' reports
  fprintf(stderr, "[trap-badpb] interp entered PB=$%02X at pc=$%06X op=$%02X frame=%d sp=$%04X — corrupted control transfer\n",
          c->pb, pc, op, int(g_frame_counter), c->sp);
  interp_trace_bail(entry, path, path_count, ring, traced);
  interp_recent(512, stderr);
  fflush(stderr);
  exit(43);
}

}  // namespace

const char *ibr_resume_reason_name(u8 reason) {
  static const char *const kNames[] = {"irq_pending", "deadline", "d9_irq", "d9_deadline", "quiescent",
                                       "stable_poll", "joypad_wait", "nested_handoff", "yield_flag", "wai",
                                       "deadline_unwind", "yield_unwind", "yield_primitive", "step_cap",
                                       "external", "rollback", "watchdog"};
  return reason < sizeof kNames / sizeof kNames[0] ? kNames[reason] : "?";
}

const char *ibr_resume_op_name(u8 op) {
  static const char *const kNames[4] = {"set", "unwind_arm", "unwind_consume", "restore"};
  return op < 4 ? kNames[op] : "?";
}

void ibr_record_resume(u32 from, u32 to, u16 s, u8 reason, u8 op) { push_resume(from, to, s, reason, op); }

void ibr_resume_set(u32 pc, u8 reason, u16 s) {
  push_resume(g_ibr_state.resume_pc, pc, s, reason, kResumeOpSet);
  g_ibr_state.resume_pc = pc & 0xFFFFFF;
}

void ibr_set_deadline(u64 t) { g_ibr_state.deadline = t; }
u32 ibr_resume_pc() { return g_ibr_state.resume_pc; }
i32 ibr_take_wait_flag() {
  const i32 w = g_ibr_state.wait_flag;
  g_ibr_state.wait_flag = 0;
  return w;
}

bool ibr_deadline_reached(CpuState *cpu) {
  if (!cpu) return false;
  IbrState &st = g_ibr_state;
  const bool passed = st.deadline && cpu->master_cycles >= st.deadline;
  if (passed && (st.sched_depth < 1 || st.bounce_owner_depth < 1)) {
    if (env_switch_set(&s_deadline_diag) && s_suppressed_lines < 8) {
      s_suppressed_lines++;
      fprintf(stderr, "[deadline_diag] past deadline but suppressed: sched_depth=%d bounce_owner_depth=%d master=%llu deadline=%llu\n",
              st.sched_depth, st.bounce_owner_depth, (unsigned long long)cpu->master_cycles,
              (unsigned long long)st.deadline);
    }
    return false;
  }
  if (!passed) return false;
  st.deadline_hit = 1;
  if (env_switch_set(&s_deadline_diag) && s_fired_lines < 4) {
    s_fired_lines++;
    fprintf(stderr, "[deadline_diag] FIRED master=%llu deadline=%llu sched=%d bounce=%d S=%04X X=%04X Y=%04X DB=%02X D=%04X PB=%02X m=%u x=%u\n",
            (unsigned long long)cpu->master_cycles, (unsigned long long)st.deadline, st.sched_depth,
            st.bounce_owner_depth, cpu->s, cpu->x, cpu->y, cpu->db, cpu->d, cpu->pb, cpu->m, cpu->xf);
  }
  return true;
}

i32 ibr_trap_yield(CpuState *cpu, u32 resume) {
  IbrState &st = g_ibr_state;
  resume &= 0xFFFFFF;
  unsigned long lo, hi;
  if (parse_range(&s_trap_yield, &lo, &hi) && resume >= lo && resume <= hi) {
    fprintf(stderr, "[trap-yield] f%d resume=$%06X S=$%04X func=%s deadline=%d depth=%d\n", int(g_frame_counter), resume,
            cpu ? cpu->s : 0, g_current_func_name ? g_current_func_name : "?", st.deadline_hit, st.bounce_owner_depth);
    fflush(stderr);
  }
  push_resume(st.yield_armed ? st.yield_pc : 0, resume, cpu ? cpu->s : 0, kResumeYieldPrimitive, kResumeOpUnwindArm);
  st.yield_owner_depth = st.bounce_owner_depth;
  st.yield_deadline = st.deadline_hit;
  st.yield_armed = 1;
  st.yield_pc = resume;
  st.deadline_hit = 0;
  return kIbrYieldSentinel;
}

const char *ibr_slice_name(u32 pc) {
  const u32 pc24v = pc & 0xFFFFFF;
  const u32 start = (pc24v * u32(-1615)) & (kSliceSlots - 1);
  for (u32 k = 0; k < kSliceSlots; k++) {
    SliceName &slot = s_slices[(start + k) & (kSliceSlots - 1)];
    if (!slot.used) {
      slot.used = 1;
      slot.pc = pc24v;
      snprintf(slot.name, sizeof slot.name, "interp@$%06X", pc24v);
      return slot.name;
    }
    if (slot.pc == pc24v) return slot.name;
  }
  return "interp@(table full)";
}

int ibr_compare_pc(const void *a, const void *b) {
  const u32 x = *static_cast<const u32 *>(a), y = *static_cast<const u32 *>(b);
  return x < y ? -1 : (x > y ? 1 : 0);
}

void ibr_load_lle_target_file() {
  if (s_lle_loaded) return;
  s_lle_loaded = true;
  if (const char *t = env_switch_value(&s_lle_target)) {
    char *end = nullptr;
    const unsigned long v = strtoul(t, &end, 16);
    if (end != t) s_lle_target_pc = i32(v & 0xFFFFFF);
  }
  const char *path = env_switch_value(&s_lle_file);
  if (!path || !*path) return;
  FILE *f = plat_open_read(path);
  if (!f) return;
  int cap = 256;
  u32 *list = static_cast<u32 *>(malloc(sizeof(u32) * size_t(cap)));
  int n = 0;
  char line[64];
  while (list && fgets(line, sizeof line, f)) {
    char *end = nullptr;
    const unsigned long v = strtoul(line, &end, 16);
    if (end == line) continue;
    if (n == cap) {
      u32 *grown = static_cast<u32 *>(realloc(list, sizeof(u32) * size_t(cap) * 2));
      if (!grown) break;
      list = grown;
      cap *= 2;
    }
    list[n++] = u32(v & 0xFFFFFF);
  }
  fclose(f);
  if (n == 0) {
    free(list);
    return;
  }
  qsort(list, size_t(n), sizeof(u32), ibr_compare_pc);
  s_lle_list = list;
  s_lle_count = n;
}

namespace {

// Instruction lengths by width mode (bit 1 an 8-bit accumulator, bit 0 8-bit index registers):
// immediates grow with a 16-bit accumulator or 16-bit index registers. One load per
// instruction, as the run loop asks for every one.
struct LengthTables {
  u8 v[4][256];
};
constexpr LengthTables kLengths = [] {
  LengthTables t{};
  constexpr u8 kByM[8] = {0x09, 0x29, 0x49, 0x69, 0x89, 0xA9, 0xC9, 0xE9}, kByX[4] = {0xA0, 0xA2, 0xC0, 0xE0};
  for (int mode = 0; mode < 4; mode++) {
    for (int op = 0; op < 256; op++) t.v[mode][op] = kLength[op];
    if (!(mode & 2))
      for (u8 op16 : kByM) t.v[mode][op16]++;
    if (!(mode & 1))
      for (u8 op16 : kByX) t.v[mode][op16]++;
  }
  return t;
}();

inline u32 length_of(u8 op, u8 mf, u8 xf) { return kLengths.v[(mf << 1 | xf) & 3][op]; }  // flags are 0 or 1

}  // namespace

u32 ibr_instruction_length(u8 op, u8 mf, u8 xf) { return length_of(op, mf & 1, xf & 1); }

namespace {
bool bridge_running() { return g_ibr_state.slice_active != 0; }
}  // namespace

void ibr_install_links() {
  g_apu_upcalls.bridge_running = bridge_running;
  g_body_bridge_link.deadline_reached = deadline_bridge_link;
  g_body_bridge_link.trap_yield = trap_yield_bridge_link;
  g_body_bridge_link.abandoned = abandoned_bridge_link;
}

i32 ibr_run_scheduled(CpuState *cpu, u32 pc) {
  return ibr_enter(cpu, pc, cpu->s, nullptr, nullptr, kIbrModeScheduled, 0, 0, 0, nullptr, 0, 0);
}

i32 ibr_run_interrupt(CpuState *cpu, u32 pc) {
  return ibr_enter(cpu, pc, cpu->s, nullptr, nullptr, kIbrModePlain, 0, 0, 0, nullptr, 0, 1);
}

i32 ibr_enter(CpuState *cpu, u32 pc, u16 entry_s, u32 *progress_pc, u32 *return_pc, i32 mode, u16 flag_address,
              u8 wanted, i32 reset_after_call, const u32 *stop_list, i32 stop_count, i32 interrupt) {
  IbrState &st = g_ibr_state;
  const i32 saved_no_step = g_hvbjoy_no_step;
  const i32 saved_bounce_pc = st.bounce_pc;
  const u16 saved_flag_addr = st.bounce_flag_addr;
  const u8 saved_flag_want = st.bounce_flag_want;
  g_hvbjoy_no_step = 1;
  if (mode != kIbrModePlain) {
    st.sched_depth++;
    if (mode != kIbrModeScheduled) {
      st.bounce_pc = mode;
      st.bounce_flag_addr = flag_address;
      st.bounce_flag_want = wanted;
    }
  }
  const u16 saved_entry_s = st.slice_entry_s;
  const i32 saved_active = st.slice_active, saved_scheduled = st.slice_scheduled;
  const char *saved_name = g_current_func_name;
  st.owner_depth++;
  st.slice_scheduled = mode != kIbrModePlain;
  st.slice_entry_s = entry_s;
  st.slice_active = 1;
  const char *name = ibr_slice_name(pc);
  g_current_func_name = name;
  recomp_stack_push_bridge(name);

  const i32 r = ibr_execute(cpu, pc, entry_s, progress_pc, return_pc, mode, flag_address, wanted, reset_after_call,
                            stop_list, stop_count, interrupt);

  g_interp_pc = 0;
  recomp_stack_pop_return();
  st.owner_depth--;
  g_current_func_name = saved_name;
  st.slice_entry_s = saved_entry_s;
  st.slice_active = saved_active;
  st.slice_scheduled = saved_scheduled;
  st.bounce_pc = saved_bounce_pc;
  st.bounce_flag_addr = saved_flag_addr;
  st.bounce_flag_want = saved_flag_want;
  if (mode != kIbrModePlain) {
    st.sched_depth--;
    if (st.yield_armed) {
      st.yield_armed = 0;
      st.yield_owner_depth = 0;
      st.yield_deadline = 0;
      st.deadline_hit = 0;
      fprintf(stderr, "[interp_bridge] stale LLE yield unwind cleared at scheduler exit (pc=$%06X)\n", st.yield_pc);
    }
  }
  g_hvbjoy_no_step = saved_no_step;
  return r;
}

namespace {

// Where the run loop goes after an instruction, by opcode: most go straight on. WAI and RTI may
// end the frame (a wait in an owner, the return of an interrupt frame) before anything else the
// loop does after the step, the others once the step is booked.
enum OpFollow : u8 { kFollowOn, kFollowIndirectJump, kFollowCall, kFollowReturn, kFollowWait, kFollowRti };
constexpr struct OpFollowTable {
  u8 v[256];
} kOpFollow = [] {
  OpFollowTable t{};
  constexpr u8 kJumps[] = {0x6C, 0x7C, 0xDC}, kCalls[] = {0x20, 0x22, 0xFC}, kReturns[] = {0x60, 0x6B};
  for (u8 op : kJumps) t.v[op] = kFollowIndirectJump;
  for (u8 op : kCalls) t.v[op] = kFollowCall;
  for (u8 op : kReturns) t.v[op] = kFollowReturn;
  t.v[0xCB] = kFollowWait;  // the one instruction that leaves the core waiting
  t.v[0x40] = kFollowRti;
  return t;
}();

// What the run loop's full form switches on, read once per call by ibr_execute, which picks the
// lean form when none is set.
struct LoopSwitches {
  bool coverage;    // coverage capture
  bool trap_badpb;  // DROVANE_TRAP_BADPB
  bool wlog_state;  // DROVANE_WLOG_STATE
};

// The refresh charge as the run loop makes it. The loop checks the clock before and after every
// step; a call to rt_add_line_overhead there would mostly just move the time since its baseline
// into the remainder, so the loop calls it only once the clock reaches the mark where it does
// more, which leaves the same charges at the same steps. Whatever may read or move the count
// outside the loop's checks (the end of the frame, a compiled body, the vblank skip) first has
// it settled as those calls would have left it, at the clock of the last check: time that
// passed since (a wait loop run in one go before a stop) stays for the next call to charge. The
// mark is taken anew after anyone else had the count (resync).
struct LineCharge {
  u64 due = mark();
  u64 at = 0;  // the clock at the last check
  static u64 mark() { return s_lines_each_step ? 0 : rt_line_overhead_due(); }
  void step() {
    at = g_cpu.master_cycles;
    if (at < due) return;
    rt_add_line_overhead();
    at = g_cpu.master_cycles;
    due = mark();
  }
  void settle() const {
    if (s_lines_each_step) return;  // every check made its call
    u64 remainder, baseline;
    rt_line_overhead_get(&remainder, &baseline);
    if (baseline != 0 && at >= baseline) rt_line_overhead_set(remainder + (at - baseline), at);
  }
  void resync() { due = mark(); }
};

// The run loop, twice: kLean leaves out what only diagnostics, coverage capture, stop lists and
// bounce owners (with the poll gate they bring) need, so the frames that run nearly all guest
// code pay nothing for them; ibr_execute picks it when none of them is on and the frame runs on
// g_cpu with a machine (as every frame the program runs does), so that it reaches both without
// a pointer or a test.
template <bool kLean>
i32 run_loop(const LoopSwitches &sw, CpuState *frame_cpu, u32 start_pc, u16 entry_s, u32 *progress_pc, u32 *return_pc,
             i32 mode, u16 flag_address, u8 wanted, i32 reset_after_call, const u32 *stop_list, i32 stop_count,
             i32 interrupt) {
  IbrState &st = g_ibr_state;
  (void)wanted;  // the bounce owner's wanted value lives in the bridge state
  // ibr_execute picks the lean form only for g_cpu: then there is no pointer to follow.
  CpuState *const cpu = kLean ? &g_cpu : frame_cpu;
  Cpu65 core{};
  // The registers stay in the core for the whole call; g_cpu receives them where something
  // reads it (stops, compiled-body calls, yields, the write log's state switch), and readers
  // outside the loop find the core through g_cpu_live_core.
  LiveCoreScope live_scope(&core, cpu);
  core.ctx = cpu;
  core.read8 = ibr_bus_read8;
  core.write8 = ibr_bus_write8;
  core.read16 = ibr_bus_read16;
  core.write16 = ibr_bus_write16;
  ibr_load_cpu_state(&core, cpu);
  set_pc24(&core, start_pc & 0xFFFFFF);
  core.brk_warning = 1;

  const bool scheduled = mode == kIbrModeScheduled;
  const bool owner = mode != kIbrModePlain;  // scheduled or bounce owner
  const bool bounce = !kLean && owner && !scheduled;

  const IbrDiagSwitches &diag = ibr_diag_switches();
  const bool per_step_diag = !kLean && diag.per_step;
  const u32 start24 = start_pc & 0xFFFFFF;
  const bool verbose = !kLean && diag.watch && start24 >= diag.watch_lo && start24 <= diag.watch_hi &&
                       (diag.watch_frame == -1 || diag.watch_frame == long(g_frame_counter));
  if (verbose)
    fprintf(stderr, "[ibr] ENTER frame=%d pc=$%06X s_exit=$%04X cpu->S=$%04X\n", int(g_frame_counter), start24, entry_s,
            cpu->s);
  TraceStep ring[kIbrTraceRing];  // filled only with DROVANE_INTERP_TRACE
  ibr_record_edge(0, start_pc, kEdgeEntry, 0, cpu->s);
  IdleHistory history;
  idle_history_clear(&history);
  TraceStep path[8];
  int path_count = 0;
  const i32 cap = step_cap();
  const i64 threshold = ibr_apu_flush_threshold();
  // Both counts only grow, so their sum moves exactly when either does.
  u64 base_progress = g_ibr_write_count + g_ibr_poll_changes;
  const bool fast_path = scheduled && idle_fast_path_enabled();
  // The poll gate watches bounce owners and the plain frames nested in one.
  const bool poll_gate = !kLean && (bounce || (!owner && st.bounce_pc != 0)) && idle_poll_gate_enabled();
  PollGate gate;
  if (poll_gate) idle_poll_gate_clear(&gate);
  const bool coverage = !kLean && sw.coverage;
  const bool trap_badpb = !kLean && sw.trap_badpb;
  const bool wlog_state = !kLean && sw.wlog_state;
  if (kLean) stop_list = nullptr;
  Snes *const snes = g_snes;
  const bool machine = kLean || snes;  // the lean form runs only with one
  Cart *const cart = machine ? snes->cart : nullptr;
  const bool sa1_no_debt = cart && cart->type == kCartSa1 && cart->sa1;
  // Only coprocessor boards have a chip to catch up; the others would return at once.
  const bool coproc = cart && (cart->type == kCartSuperFx || cart->type == kCartCx4 || cart->type == kCartDsp1 ||
                               cart->type == kCartDsp1HiRom || cart->type == kCartSa1 || cart->type == kCartSdd1);
  if (threshold == 0 && g_ibr_apu_pending > 0) ibr_apu_owe(cpu);
  // The machine may lag the CPU between its events (see snes_clock_note); not with a chip to
  // keep in step, nor under the diagnostics that look at it after every instruction.
  const bool defer_machine = machine && !coproc && !per_step_diag && !coverage && !wlog_state;
  snes_clock_sync(g_snes, cpu->master_cycles);

  IbrFetchPage fetch_page;
  LineCharge lines;
  i32 step = 0;
  long traced = 0;
  u32 expected = start_pc & 0xFFFFFF, prev_pc = 0;
  u8 prev_op = 0;
  u64 coverage_samples = 0;

  auto finish = [&](i32 result) {
    lines.settle();
    snes_clock_sync(g_snes, cpu->master_cycles);
    ibr_store_cpu_state(&core, cpu);
    ibr_apu_flush(cpu);
    return result;
  };
  auto stop_at = [&](u32 pc, u8 reason) {
    ibr_resume_set(pc, reason, core.sp);
    return finish(1);
  };

  for (;;) {
    // Time that passed outside an instruction (a compiled body, a wait loop run in one go) owes
    // its refresh stalls before the next one.
    lines.step();
    const u32 pc = pc24(&core);

    if (scheduled) {
      // Only coprocessor boards have other IRQ sources than the machine's own flag.
      if (step > 0 && !core.i && machine && (snes->irq_flag || (coproc && interp_irq_asserted())))
        return stop_at(pc, kResumeIrqPending);
      if (st.deadline && cpu->master_cycles >= st.deadline) return stop_at(pc, kResumeDeadline);
      if (fast_path && core.pb == kIdleLoopBank) {  // the one wait loop lives in this bank
        u32 stop_pc;
        u8 reason;
        const IdleFastResult fr = idle_wait_loop_fast_path(&core, cpu, st.deadline, &stop_pc, &reason);
        if (fr == kIdleFastStop) {
          set_pc24(&core, stop_pc);
          return stop_at(stop_pc, reason);
        }
        if (fr == kIdleFastLeft) {
          if (++step >= cap) break;
          continue;
        }
      }
      if (!st.deadline) {  // only slices without one
        lines.settle();      // a skip starts the count anew
        idle_vblank_fast_forward(&core, cpu);
        lines.resync();
      }
      if (idle_check(&history, &core, step)) return stop_at(pc, kResumeQuiescent);
    }

    if (bounce && pc == (u32(st.bounce_pc) & 0xFFFFFF)) {
      snes_clock_sync(g_snes, cpu->master_cycles);
      const u8 flag = bus_read8(cpu, 0, st.bounce_flag_addr);
      if (flag == st.bounce_flag_want) return stop_at(pc, kResumeYieldFlag);
      const u8 loop[5] = {0xAD, u8(st.bounce_flag_addr), u8(st.bounce_flag_addr >> 8), 0xD0, 0xFB};
      bool polls = true;
      for (int k = 0; k < 5 && polls; k++) polls = bus_read8(cpu, core.pb, u16(core.pc + k)) == loop[k];
      if (polls) {
        // The owner's own wait on its flag: read it as the loop would, then hand back.
        core.db = core.pb;
        core.mf = 1;
        if (step > 16) {
          if (env_switch_set(&s_yield_diag) && s_yield_diag_lines < 64) {
            s_yield_diag_lines++;
            fprintf(stderr, "[yield_diag] pc=$%06X flag=$%02X want=$%02X m=%u x=%u db=$%02X sp=$%04X a=$%04X z=%u\n", pc,
                    flag, st.bounce_flag_want, core.mf, core.xf, core.db, core.sp, core.a, core.z);
          }
          return finish(1);
        }
      }
    } else if (!kLean && !owner && st.sched_depth > 0 && st.owner_depth > 1 && st.bounce_pc &&
               pc == (u32(st.bounce_pc) & 0xFFFFFF) && (snes_clock_sync(g_snes, cpu->master_cycles), true) && bus_read8(cpu, 0, st.bounce_flag_addr) == st.bounce_flag_want) {
      push_resume(st.yield_armed ? st.yield_pc : 0, pc, core.sp, kResumeNestedHandoff, kResumeOpUnwindArm);
      if (verbose)
        fprintf(stderr, "[ibr] nested yield hand-off -> $%06X sp=$%04X flag=$%02X owner_depth=%d\n", pc, core.sp,
                bus_read8(cpu, 0, st.bounce_flag_addr), st.owner_depth);
      st.yield_armed = 1;
      st.yield_pc = pc;
      st.yield_owner_depth = st.owner_depth - 1;
      st.yield_deadline = 0;
      return finish(1);
    }
    if (stop_list) {
      bool listed = false;
      for (i32 k = 0; k < stop_count && !listed; k++) listed = (stop_list[k] & 0x7FFFFF) == (pc & 0x7FFFFF);
      if (listed) {
        lines.settle();
        snes_clock_sync(g_snes, cpu->master_cycles);
        ibr_store_cpu_state(&core, cpu);
        ibr_apu_flush(cpu);
        if (aot_has_body(cpu, pc)) {
          live_scope.pause();
          aot_call_compiled_entry(cpu, pc, 0);
          ibr_load_cpu_state(&core, cpu);
        }
        return 1;
      }
    }

    u8 op;
    u32 fetch_cycles = 0;
    bool fetch_volatile = false;
    const u8 *fetch_at = nullptr;
    const bool plain_fetch = ibr_fetch_plain(&fetch_page, cpu, cart, pc, &op, &fetch_cycles, &fetch_volatile, &fetch_at);
    if (!plain_fetch) op = ibr_bus_read8(cpu, pc);
    if (per_step_diag) [[unlikely]] {
      if (diag.pctrace > 0 && step % diag.pctrace == 0)
        fprintf(stderr, "[pctrace] step=%ld pc=%06X op=%02X\n", long(step), pc, op);
      if (diag.trace) {
        if (traced > 0 && !(pc & 0x8000) && (prev_pc & 0x8000))
          ibr_diag_low_exec(ring[(traced - 1) % kIbrTraceRing], pc, &core, ring, traced);
        if (op == 0x02) ibr_diag_cop(pc, &core, ring, traced);
      }
      if (diag.xce && op == 0xFB)
        fprintf(stderr, "[xce] f=%d pc=$%06X e=%d->%d sp=$%04X\n", int(g_frame_counter), pc, core.e, core.c, core.sp);
      if (diag.trace) ring[traced % kIbrTraceRing] = TraceStep{pc, op};
    }
    ibr_record_step(pc, i32(g_frame_counter), core.sp, op);
    if (path_count < 8) path[path_count++] = TraceStep{pc, op};
    if (pc != expected && traced > 0) ibr_record_edge(prev_pc, pc, ibr_edge_kind_for_opcode(prev_op), prev_op, core.sp);
    traced++;
    const u32 len = length_of(op, core.mf, core.xf);
    if (per_step_diag && diag.c2watch) [[unlikely]] ibr_diag_c2watch(&core, pc);
    if (trap_badpb && ((core.pb >= 0x40 && core.pb <= 0x7D) || core.pb >= 0xC0)) bad_bank_trap(&core, cpu, start24, path, path_count, diag.trace ? ring : nullptr, diag.trace ? traced : 0, pc, op);

    // A plain opcode read is not made twice: the core's own fetch would return the same byte
    // with the same side effects (the open-bus byte, the last access, the poll note) but for
    // its charge and the volatile-read count, which are added here instead.
    const bool merge_fetch = plain_fetch && !cpu65_has_request(&core);
    g_ibr_access_master = merge_fetch ? fetch_cycles : 0;
    g_ibr_access_count = merge_fetch ? 1 : 0;
    if (merge_fetch && fetch_volatile) g_ibr_volatile_reads++;
    // Operands beside a plain, non-volatile opcode are read here in one go as well (the core
    // fetches every operand byte before any other access, so only their charge and the last
    // one's bus note are owed, and both are settled now).
    const u8 *operands = merge_fetch && !fetch_volatile ? ibr_bus_operands_plain(cpu, cart, pc, fetch_at, fetch_cycles, len - 1) : nullptr;
    g_ibr_in_instruction = 1;
    g_interp_pc = pc;
    if (wlog_state) [[unlikely]] ibr_store_cpu_state(&core, cpu);
    cpu->op_start_cycles = cpu->master_cycles;
    const u16 d_before = core.dp, s_before = core.sp;
    if (per_step_diag && diag.pctrace > 0 && step < 4) [[unlikely]]
      fprintf(stderr, "[pctrace] step=%ld pre-runOpcode pc=%06X\n", long(step), pc);
    u32 cyc = operands ? cpu65_run_prefetched(&core, op, operands, len - 1)
                       : merge_fetch ? cpu65_run_fetched(&core, op) : runOpcode(&core);
    g_ibr_steps++;
    g_ibr_in_instruction = 0;
    if (per_step_diag) [[unlikely]] {
      if (diag.pctrace > 0 && step < 4)
        fprintf(stderr, "[pctrace] step=%ld post-runOpcode cyc=%d pc=%02X:%04X\n", long(step), int(cyc), core.pb, core.pc);
      if (diag.dtrace && core.dp != d_before)
        fprintf(stderr, "[interp_d] f=%d pc=$%06X op=$%02X D=$%04X->$%04X S=$%04X->$%04X\n", int(g_frame_counter), pc, op,
                d_before, core.dp, s_before, core.sp);
    }
    if (cyc < 1) cyc = 1;
    if (coverage && g_coverage_link.add_cost_sample) {
      g_coverage_link.add_cost_sample(pc, u32(core.mf << 1 | core.xf), core.e, cyc);
      if ((++coverage_samples & 16383) == 0 && g_coverage_link.tick) {
        ibr_store_cpu_state(&core, cpu);
        g_coverage_link.tick();
      }
    }

    cpu->cpu_cycles += cyc;
    const u64 delta = g_ibr_access_master + 6ull * (cyc > g_ibr_access_count ? cyc - g_ibr_access_count : 0);
    cpu->master_cycles += delta;
    lines.step();
    cpu->op_start_cycles = cpu->master_cycles;
    if (machine && snes_clock_note(snes, cpu->master_cycles, defer_machine) && coproc)
      cart_coproc_catch_up(cart, cpu->master_cycles);
    if (!sa1_no_debt || apu_clock_continuous() || !apu_clock_armed()) {
      g_ibr_apu_pending += i64(delta);
      if (g_ibr_apu_pending >= threshold) ibr_apu_owe(cpu);
    }

    if (per_step_diag && diag.cyc && pc >= diag.cyc_lo && pc <= diag.cyc_hi) [[unlikely]] {
      fprintf(stderr, "[cyc] f=%d pc=$%06X op=$%02X cyc=%d bus_xfers=%u bus_master=%llu internal=%u master_delta=%llu\n",
              int(g_frame_counter), pc, op, int(cyc), g_ibr_access_count, (unsigned long long)g_ibr_access_master,
              cyc > g_ibr_access_count ? cyc - g_ibr_access_count : 0u, (unsigned long long)delta);
    }

    if (scheduled && g_ibr_write_count + g_ibr_poll_changes != base_progress) {
      base_progress = g_ibr_write_count + g_ibr_poll_changes;
      ibr_apu_owe(cpu);
      step = 0;
    }

    const u8 follow = kOpFollow.v[op];
    if (follow >= kFollowWait) [[unlikely]] {
      if (core.waiting) {
        core.waiting = 0;
        if (owner) {
          st.wait_flag = 1;
          return stop_at(pc24(&core), kResumeWai);
        }
      }
      if (interrupt && follow == kFollowRti) return finish(1);
    }
    if (poll_gate) {
      u32 head;
      u8 reason;
      // The owner's own wait at its PC keeps the bounce rule above.
      if (idle_poll_gate(&gate, &core, cpu, pc, op, step, &head, &reason) && head != (u32(st.bounce_pc) & 0xFFFFFF)) {
        ibr_poll_exit(head, reason, core.sp, owner);
        return finish(1);
      }
    }

    prev_pc = pc;
    prev_op = op;
    expected = (pc & 0xFF0000) | ((pc + len) & 0xFFFF);
    if (step == 0 && progress_pc) *progress_pc = pc24(&core);

    if (follow == kFollowOn) [[likely]] {
    } else if (follow == kFollowIndirectJump) {
      ibr_store_cpu_state(&core, cpu);
      const u32 target = pc24(&core);
      if (coverage && g_coverage_link.report_gap && !aot_has_body(cpu, target))
        g_coverage_link.report_gap(pc, target, u32(core.e << 2 | core.mf << 1 | core.xf), 4);
    } else if (follow == kFollowCall) {
      ibr_store_cpu_state(&core, cpu);
      const u32 target = pc24(&core);
      if (!s_lle_loaded) ibr_load_lle_target_file();
      const char *bounce_v = env_switch_value(&s_lle_bounce);
      const bool calls_off = owner && bounce_v && *bounce_v == '0';
      if (calls_off || is_lle_target(target) || !aot_has_body(cpu, target)) {
        if (coverage && g_coverage_link.report_gap && !aot_has_body(cpu, target))
          g_coverage_link.report_gap(pc, target, u32(core.e << 2 | core.mf << 1 | core.xf), 3);
        if (verbose)
          fprintf(stderr, "[ibr] call op=$%02X pc=$%06X -> $%06X (interp into target) sp=$%04X\n", op, pc, target, core.sp);
      } else {
        lines.settle();
        const BodyOutcome after = call_body(core, cpu, live_scope, pc, op, target, owner, threshold, verbose);
        lines.resync();
        if (after.next == BodyOutcome::kStop) return stop_at(after.pc, u8(after.value));
        if (after.next == BodyOutcome::kFinish) return finish(after.value);
        expected = after.pc;
        if (after.reset_steps && reset_after_call) step = 0;
      }
    } else if (follow == kFollowReturn && !owner && !interrupt) {
      const bool leaves = i16(u16(core.sp - entry_s)) > 0;
      if (verbose)
        fprintf(stderr, "[ibr] ret  op=$%02X pc=$%06X sp=$%04X (s_enter=$%04X exit=%d)\n", op, pc, core.sp, entry_s,
                leaves ? 1 : 0);
      if (leaves) {
        if (return_pc) *return_pc = pc24(&core);
        return finish(1);
      }
    }

    if (++step >= cap) break;
  }

  // The step cap.
  snes_clock_sync(g_snes, cpu->master_cycles);
  const u32 at = pc24(&core);
  if (s_cap_lines < 32) {
    s_cap_lines++;
    const u8 op = bus_read8(cpu, core.pb, core.pc);
    const u8 flag = owner ? bus_read8(cpu, 0, flag_address) : 0;
    fprintf(stderr, "[interp_cap] entry=$%06X last=$%06X op=$%02X m=%u x=%u db=$%02X sp=$%04X a=$%04X flag=$%02X\n",
            start_pc & 0xFFFFFF, at, op, core.mf, core.xf, core.db, core.sp, core.a, flag);
    fprintf(stderr, "[interp_cap] head:");
    for (int k = 0; k < path_count; k++) fprintf(stderr, " $%06X/%02X", path[k].pc, path[k].op);
    fprintf(stderr, "\n[interp_cap] edges:");
    const u64 n = g_ibr_edge_count < 8 ? g_ibr_edge_count : 8;
    for (u64 k = n; k >= 1; k--) {
      const EdgeEvent &e = g_ibr_edges[(g_ibr_edge_count - k) % kEdgeRingSize];
      fprintf(stderr, " $%06X>$%06X(%s x%u)", e.from, e.to, ibr_edge_kind_name(e.kind), e.count);
    }
    fprintf(stderr, "\n");
  }
  if (diag.trace) {
    interp_trace_bail(start24, path, path_count, ring, traced);
    interp_edges(64, stderr);
    interp_resume(32, stderr);
  }
  if (!interrupt) ibr_resume_set(at, kResumeStepCap, core.sp);
  finish(0);
  if (at != s_last_diag_pc) {
    s_last_diag_pc = at;
    const u8 op = bus_read8(cpu, core.pb, core.pc);
    fprintf(stderr, "[diag] PC=$%06X op=$%02X m=%u x=%u db=$%02X a=$%04X x16=$%04X y16=$%04X sp=$%04X\n", at, op, core.mf,
            core.xf, core.db, core.a, core.x, core.y, core.sp);
    if (op == 0xCD) {
      const u16 operand = u16(bus_read8(cpu, core.pb, u16(core.pc + 1)) | bus_read8(cpu, core.pb, u16(core.pc + 2)) << 8);
      fprintf(stderr, "  -> CMP $%04X mem=$%02X\n", operand, bus_read8(cpu, core.db, operand));
    }
  }
  return 0;
}

}  // namespace

i32 ibr_execute(CpuState *cpu, u32 start_pc, u16 entry_s, u32 *progress_pc, u32 *return_pc, i32 mode, u16 flag_address,
                u8 wanted, i32 reset_after_call, const u32 *stop_list, i32 stop_count, i32 interrupt) {
  // The bounce rules and the poll gate concern bounce owners and the plain frames nested in one
  // (the bridge state keeps the owner's loop head for the whole frame).
  const bool bounce_rules = (mode != kIbrModePlain && mode != kIbrModeScheduled) || g_ibr_state.bounce_pc != 0;
  const IbrDiagSwitches &diag = ibr_diag_switches();
  const LoopSwitches sw{g_coverage_link.capture_on && g_coverage_link.capture_on(), env_switch_set(&s_trap_badpb),
                        env_switch_set(&s_wlog_state)};
  const bool lean = cpu == &g_cpu && g_snes && !s_force_full_loop && !bounce_rules && !stop_list && !diag.per_step &&
                    !diag.watch && !sw.coverage && !sw.trap_badpb && !sw.wlog_state;
  return lean ? run_loop<true>(sw, cpu, start_pc, entry_s, progress_pc, return_pc, mode, flag_address, wanted,
                               reset_after_call, stop_list, stop_count, interrupt)
              : run_loop<false>(sw, cpu, start_pc, entry_s, progress_pc, return_pc, mode, flag_address, wanted,
                                reset_after_call, stop_list, stop_count, interrupt);
}

void ibr_force_full_loop_for_tests(bool on) { s_force_full_loop = on; }
void ibr_charge_lines_each_step_for_tests(bool on) { s_lines_each_step = on; }

void ibr_reset_for_tests() {
  g_ibr_state = IbrState{};
  memset(g_ibr_resume_ring, 0, sizeof g_ibr_resume_ring);
  g_ibr_resume_count = 0;
  memset(s_slices, 0, sizeof s_slices);
  free(s_lle_list);
  s_lle_list = nullptr;
  s_lle_count = 0;
  s_lle_loaded = false;
  s_lle_target_pc = -1;
  s_suppressed_lines = s_fired_lines = s_nlr_lines = s_cap_lines = s_yield_diag_lines = 0;
  s_last_diag_pc = 0;
  g_interp_pc = 0;
}
