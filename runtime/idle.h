// Idle time in the interpreter: the detector that ends a scheduled slice once the CPU provably
// repeats its state without effect, and the fast path through this title's main wait loop
// (LDA $D9 / BEQ at $C0:84B2) that advances the clock without interpreting the loop. Beside
// them two accelerators of modes this title never schedules: the vertical-blank fast-forward
// (slices without a deadline) and the poll gate (bounce-owner frames).
#pragma once

#include <bit>
#include <cstddef>
#include <cstring>

#include "runtime/base/cpu65.h"
#include "runtime/base/types.h"
#include "runtime/bridge_bus.h"

struct CpuState;

// One remembered state: PB:PC, the registers and the flags before a step, as three words
// packed from the core's fields (idle_state_key below), with the step that saw it and how many earlier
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
// Notes the state before the step `step`; true when the slice must end as quiescent. Inline
// below: the run loop asks before every instruction.
inline bool idle_check(IdleHistory *h, const Cpu65 *core, i32 step);

// The wait-loop fast path. Returns kIdleFastNone when it does not apply, kIdleFastLeft after
// it ran the loop to its exit (PC now past the loop), or kIdleFastStop with the resume PC and
// reason when the slice must end (an IRQ is raised or the deadline is reached).
constexpr u8 kIdleLoopBank = 0xC0;  // the fast path's loop runs in this bank only
enum IdleFastResult { kIdleFastNone = 0, kIdleFastLeft = 1, kIdleFastStop = 2 };
IdleFastResult idle_wait_loop_fast_path(Cpu65 *core, CpuState *cpu, u64 deadline, u32 *stop_pc, u8 *reason);

// The switches (read once per process, like the loop's signature test).
bool idle_fast_path_enabled();
bool idle_vblank_ff_enabled();   // unless DROVANE_NO_VBLANK_FF
bool idle_poll_gate_enabled();   // unless DROVANE_NO_POLLGATE

// Vertical-blank fast-forward, before an instruction of a scheduled slice without a deadline:
// at one of the title's HVBJOY waits (LDA $4212, then BPL or BMI) it moves the CPU clock by
// whole passes of the loop to the last pass before the wait can end, owes the APU that time and
// catches the machine up; the loop's instruction then runs as usual.
void idle_vblank_fast_forward(const Cpu65 *core, CpuState *cpu);

// The poll gate of a bounce-owner frame (or a plain frame nested in one): loop heads reached by
// short backward jumps, compared with the last visits of up to four heads.
struct PollGateHead {
  u32 pc;  // 24-bit; 0 while unused
  u64 key[3];
  u64 writes, nonram_reads;
  i32 step;
};
constexpr int kPollGateHeads = 4;
struct PollGate {
  PollGateHead heads[kPollGateHeads];
  u8 next;  // the head replaced next
};
void idle_poll_gate_clear(PollGate *g);
// After the instruction `op` at `pc` ran (the core now at its successor): true when the frame
// must end at the loop head `*head` with `*reason` (stable_poll or joypad_wait).
bool idle_poll_gate(PollGate *g, const Cpu65 *core, CpuState *cpu, u32 pc, u8 op, i32 step, u32 *head, u8 *reason);

// Forgets the switches and the signature test. Tests only.
void idle_reset_for_tests();

// ---- the detector's step, inline

constexpr i32 kIdleMatchWindow = 256;

// The compared registers, packed field by field, so the key does not depend on how the core
// lays its record out.
inline void idle_state_key_fields(const Cpu65 *c, u64 key[3]) {
  key[0] = u64(c->a) | u64(c->x) << 16 | u64(c->y) << 32 | u64(c->sp) << 48;
  key[1] = u64(c->pc) | u64(c->dp) << 16 | u64(c->pb) << 32 | u64(c->db) << 40 | u64(c->c) << 48 | u64(c->z) << 56;
  key[2] = u64(c->v) | u64(c->n) << 8 | u64(c->i) << 16 | u64(c->d) << 24 | u64(c->xf) << 32 | u64(c->mf) << 40 |
           u64(c->e) << 48;
}

// The same key as three word loads where the core's fields lie in the key's order (a
// little-endian host with the record as declared), else field by field.
inline void idle_state_key(const Cpu65 *c, u64 key[3]) {
  constexpr size_t a = offsetof(Cpu65, a), pc = offsetof(Cpu65, pc), v = offsetof(Cpu65, v);
  constexpr bool in_order =
      std::endian::native == std::endian::little && offsetof(Cpu65, x) == a + 2 && offsetof(Cpu65, y) == a + 4 &&
      offsetof(Cpu65, sp) == a + 6 && offsetof(Cpu65, dp) == pc + 2 && offsetof(Cpu65, pb) == pc + 4 &&
      offsetof(Cpu65, db) == pc + 5 && offsetof(Cpu65, c) == pc + 6 && offsetof(Cpu65, z) == pc + 7 &&
      offsetof(Cpu65, n) == v + 1 && offsetof(Cpu65, i) == v + 2 && offsetof(Cpu65, d) == v + 3 &&
      offsetof(Cpu65, xf) == v + 4 && offsetof(Cpu65, mf) == v + 5 && offsetof(Cpu65, e) == v + 6 &&
      sizeof(Cpu65) >= v + 8;
  if constexpr (in_order) {
    const u8 *const base = reinterpret_cast<const u8 *>(c);
    memcpy(&key[0], base + a, 8);
    memcpy(&key[1], base + pc, 8);
    memcpy(&key[2], base + v, 8);
    key[2] &= 0x00FFFFFFFFFFFFFFull;  // the byte after E is not part of the state
  } else {
    idle_state_key_fields(c, key);
  }
}

// One multiply: the hash only spreads states over the buckets (equal states always share one,
// and every candidate is compared in full, lowest slot first, so which record matches does not
// depend on it).
inline int idle_bucket_of(const u64 key[3]) { return int(((key[0] + key[1]) * 0x9E3779B97F4A7C15ull) >> 56); }

inline void idle_insert(IdleHistory *h, const u64 key[3], i32 step, u32 repeats, int bucket) {
  const int slot = int(u32(step) % kIdleSlots);
  // A slot never stored since the clear has its bit in no bucket, so clearing it is harmless.
  h->bucket_mask[h->slot_bucket[slot]] &= ~(1ull << slot);
  StateHistoryRecord &r = h->slots[slot];
  r.key[0] = key[0];
  r.key[1] = key[1];
  r.key[2] = key[2];
  r.step = step;
  r.repeats = repeats;
  h->slot_bucket[slot] = u8(bucket);
  h->bucket_mask[bucket] |= 1ull << slot;
  h->live |= 1ull << slot;
}

inline bool idle_check(IdleHistory *h, const Cpu65 *c, i32 step) {
  if (g_ibr_write_count != h->run_writes || g_ibr_volatile_reads != h->run_volatile_reads) {
    // Nothing stored can match from here on. Keep this state aside: it is worth a hash only
    // if the next step runs under the same counts.
    h->run_writes = g_ibr_write_count;
    h->run_volatile_reads = g_ibr_volatile_reads;
    h->live = 0;
    idle_state_key(c, h->pending.key);
    h->pending.step = step;
    h->pending.repeats = 0;
    h->has_pending = 1;
    return false;
  }
  if (h->has_pending) {
    h->has_pending = 0;
    idle_insert(h, h->pending.key, h->pending.step, 0, idle_bucket_of(h->pending.key));
  }
  u64 key[3];
  idle_state_key(c, key);
  const int bucket = idle_bucket_of(key);
  u32 repeats = 0;
  for (u64 mask = h->bucket_mask[bucket] & h->live; mask; mask &= mask - 1) {
    const StateHistoryRecord &r = h->slots[__builtin_ctzll(mask)];
    if (r.step == 0 || step - r.step > kIdleMatchWindow ||
        ((r.key[0] ^ key[0]) | (r.key[1] ^ key[1]) | (r.key[2] ^ key[2])) != 0)
      continue;
    repeats = r.repeats + 1;
    if (repeats >= 2) return true;
    break;
  }
  idle_insert(h, key, step, repeats, bucket);
  return false;
}
