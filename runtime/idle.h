// Idle time in the interpreter: the detector that ends a scheduled slice once the CPU provably
// repeats its state without effect, and the fast path through this title's main wait loop
// (LDA $D9 / BEQ at $C0:84B2) that advances the clock without interpreting the loop.
#pragma once

#include "runtime/base/types.h"

struct Cpu65;
struct CpuState;

// One remembered state: PB:PC, the registers and the flags before a step, as three words
// taken straight from the core (see idle.cpp), with the step that saw it and how many earlier
// identical states it followed. The write and volatile-read counts are held once for the whole
// history: they never fall, so a record stored under other counts can never match again, and
// the history forgets every record the moment the counts move.
struct StateHistoryRecord {
  u64 key[3];
  i32 step;
  u32 repeats;
};

constexpr int kIdleSlots = 64;
constexpr int kIdleBuckets = 256;  // sparse enough that straight-line code rarely meets a candidate
struct IdleHistory {
  StateHistoryRecord slots[kIdleSlots];  // slot k: the latest step congruent to k mod 64
  u64 bucket_mask[kIdleBuckets];  // the slots stored in each bucket
  u8 slot_bucket[kIdleSlots];     // a slot's bucket, while its bit is set there
  u64 live;                    // slots stored since the counts last moved
  u64 run_writes, run_volatile_reads;
  // The first state under new counts, stored (and hashed) only once the next step shows the
  // same counts, so writing or polling code pays no hash.
  StateHistoryRecord pending;
  u8 has_pending;
};

void idle_history_clear(IdleHistory *h);
// Notes the state before the step `step`; true when the slice must end as quiescent.
bool idle_check(IdleHistory *h, const Cpu65 *core, i32 step);

// The wait-loop fast path. Returns kIdleFastNone when it does not apply, kIdleFastLeft after
// it ran the loop to its exit (PC now past the loop), or kIdleFastStop with the resume PC and
// reason when the slice must end (an IRQ is raised or the deadline is reached).
constexpr u8 kIdleLoopBank = 0xC0;  // the fast path's loop runs in this bank only
enum IdleFastResult { kIdleFastNone = 0, kIdleFastLeft = 1, kIdleFastStop = 2 };
IdleFastResult idle_wait_loop_fast_path(Cpu65 *core, CpuState *cpu, u64 deadline, u32 *stop_pc, u8 *reason);

// The switches (read once per process, like the loop's signature test).
bool idle_fast_path_enabled();

// Forgets the switches and the signature test. Tests only.
void idle_reset_for_tests();
