// Idle time in the interpreter: the detector that ends a scheduled slice once the CPU provably
// repeats its state without effect, and the fast path through this title's main wait loop
// (LDA $D9 / BEQ at $C0:84B2) that advances the clock without interpreting the loop.
#pragma once

#include "runtime/base/types.h"

struct Cpu65;
struct CpuState;

struct StateHistoryRecord {
  u32 pc;
  u16 a, x, y, s, d;
  u8 db, pb;
  u8 c, z, v, n, i, dec, m, xf, e;
  u64 writes;
  u64 volatile_reads;
  i32 step;
  u32 repeats;
};

constexpr int kIdleSlots = 64;
struct IdleHistory {
  StateHistoryRecord slots[kIdleSlots];
  u64 bucket_mask[kIdleSlots];
  i8 slot_bucket[kIdleSlots];  // -1 = in no bucket
  // The previous step's state, stored only once the next step shows the same write and
  // volatile-read counts: the counts never fall, so a state they have moved past can never be
  // matched again, and polling or writing code pays no hash.
  StateHistoryRecord pending;
  u8 has_pending;
  i8 pending_bucket;  // -1 until hashed
};

void idle_history_clear(IdleHistory *h);
// Notes the state before the step `step` at `pc`; true when the slice must end as quiescent.
bool idle_check(IdleHistory *h, const Cpu65 *core, u32 pc, i32 step);

// The wait-loop fast path. Returns kIdleFastNone when it does not apply, kIdleFastLeft after
// it ran the loop to its exit (PC now past the loop), or kIdleFastStop with the resume PC and
// reason when the slice must end (an IRQ is raised or the deadline is reached).
enum IdleFastResult { kIdleFastNone = 0, kIdleFastLeft = 1, kIdleFastStop = 2 };
IdleFastResult idle_wait_loop_fast_path(Cpu65 *core, CpuState *cpu, u64 deadline, u32 *stop_pc, u8 *reason);

// The switches (read once per process, like the loop's signature test).
bool idle_fast_path_enabled();

// Forgets the switches and the signature test. Tests only.
void idle_reset_for_tests();
