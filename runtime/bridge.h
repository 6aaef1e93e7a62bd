// The interpreter bridge: bridge frames and their nesting, the slice deadline, the deadline
// check and yield primitive that compiled bodies call, the resume PC and wait flag that carry
// the game from one slice to the next, the ring of resume events, the slice names, and the run
// loop (ibr_execute) that interprets guest code and calls compiled bodies where they exist.
#pragma once

#include "runtime/base/types.h"

struct CpuState;

struct IbrState {
  i32 sched_depth;
  i32 bounce_pc;
  i32 yield_armed;
  u32 yield_pc;
  i32 yield_owner_depth;
  i32 yield_deadline;
  i32 deadline_hit;
  u32 resume_pc;
  i32 wait_flag;
  u64 deadline;
  i32 owner_depth;
  i32 bounce_owner_depth;
  u16 slice_entry_s;
  i32 slice_active;
  i32 slice_scheduled;
  u16 bounce_flag_addr;
  u8 bounce_flag_want;
};
extern IbrState g_ibr_state;
// Steps of the run loop since the process started (instructions and idle steps alike).
extern u64 g_ibr_steps;

enum IbrResumeReason : u8 {
  kResumeIrqPending = 0,
  kResumeDeadline = 1,
  kResumeD9Irq = 2,
  kResumeD9Deadline = 3,
  kResumeQuiescent = 4,
  kResumeStablePoll = 5,
  kResumeJoypadWait = 6,
  kResumeNestedHandoff = 7,
  kResumeYieldFlag = 8,
  kResumeWai = 9,
  kResumeDeadlineUnwind = 10,
  kResumeYieldUnwind = 11,
  kResumeYieldPrimitive = 12,
  kResumeStepCap = 13,
  kResumeExternal = 14,
  kResumeRollback = 15,
  kResumeWatchdog = 16,  // the watchdog abandoned the frame while a compiled body ran
};
enum IbrResumeOp : u8 { kResumeOpSet = 0, kResumeOpUnwindArm = 1, kResumeOpUnwindConsume = 2, kResumeOpRestore = 3 };

struct ResumeEvent {
  u32 from;
  u32 to;
  i32 frame;
  u16 s;
  u8 reason;
  u8 op;
  u8 owner_depth;
  u8 sched_depth;
};
constexpr int kResumeRingSize = 1024;
extern ResumeEvent g_ibr_resume_ring[kResumeRingSize];
extern u64 g_ibr_resume_count;
const char *ibr_resume_reason_name(u8 reason);
const char *ibr_resume_op_name(u8 op);
void ibr_record_resume(u32 from, u32 to, u16 s, u8 reason, u8 op);

constexpr i32 kIbrModePlain = 0;
constexpr i32 kIbrModeScheduled = -2;

i32 ibr_run_scheduled(CpuState *cpu, u32 pc);
i32 ibr_run_interrupt(CpuState *cpu, u32 pc);
i32 ibr_enter(CpuState *cpu, u32 pc, u16 entry_s, u32 *progress_pc, u32 *return_pc, i32 mode, u16 flag_address,
              u8 wanted, i32 reset_after_call, const u32 *stop_list, i32 stop_count, i32 interrupt);
// The run loop inside one bridge frame; ibr_enter's arguments pass straight through.
i32 ibr_execute(CpuState *cpu, u32 pc, u16 entry_s, u32 *progress_pc, u32 *return_pc, i32 mode, u16 flag_address,
                u8 wanted, i32 reset_after_call, const u32 *stop_list, i32 stop_count, i32 interrupt);

void ibr_set_deadline(u64 master_time);
u32 ibr_resume_pc();
i32 ibr_take_wait_flag();
void ibr_resume_set(u32 pc, u8 reason, u16 s);

// What compiled bodies call.
bool ibr_deadline_reached(CpuState *cpu);
constexpr int kIbrYieldSentinel = 0x40000000;
i32 ibr_trap_yield(CpuState *cpu, u32 resume);

// The slice name "interp@$%06X" for a PC; the buffer lives as long as the process.
const char *ibr_slice_name(u32 pc);

void ibr_load_lle_target_file();
int ibr_compare_pc(const void *a, const void *b);

// The instruction length for an opcode with the current register widths.
u32 ibr_instruction_length(u8 opcode, u8 mf, u8 xf);

// Puts the bridge's answers into the body contract's table and the audio unit's upcalls
// (start-up calls it; idempotent).
void ibr_install_links();
// Forgets the bridge state, the resume ring, the slice names and the cached switches. Tests only.
void ibr_reset_for_tests();
// Runs every frame through the run loop's full form, as if a diagnostic were on, so a test can
// hold the lean form's results against it. Tests only.
void ibr_force_full_loop_for_tests(bool on);
// Makes the run loop charge the refresh after every step, as if the clock reached the next line
// each time, so a test can hold the loop's own reckoning against it. Tests only.
void ibr_charge_lines_each_step_for_tests(bool on);
