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
constexpr int kIdleSeenBits = 12;
constexpr u32 kIdleNoStep = 0xFFFFFFFFu;  // never a step: steps count up from 0
enum IdleRun : u8 { kIdleRunNew, kIdleRunBroken };  // while next_step is kIdleNoStep

// The records since the counts last moved (a run). While the run's steps follow one another
// (a steady run), its records are those of its last 64 steps, so which slots hold one needs no
// keeping, and `seen` rules out at one load most states that have no record: per hash of a
// key, the sequence number of the latest record stored with it (a step's number is the step
// plus `seq_offset`; each run starts 65 past the last number used, so older runs look too old).
// A run whose steps jump (the wait-loop fast path) keeps its slots in `live` instead.
struct IdleHistory {
  StateHistoryRecord slots[kIdleSlots];  // slot k: the latest step congruent to k mod 64
  u8 tags[kIdleSlots];                   // a byte of each slot's key hash, to find candidates
  u64 run_writes, run_volatile_reads;
  u32 next_step;   // the step a steady run takes next; kIdleNoStep in every other state
  i32 first_step;  // a steady run's first step
  u16 seq_offset;
  u16 seq_end;     // the last sequence number stored in `seen` before this run
  u8 run;          // IdleRun: before the first run, or a broken one
  u8 seen_ready;   // `seen` and `tags` are cleared once, by the first run
  u64 live;        // a broken run's slots
  u16 seen[1 << kIdleSeenBits];
};

void idle_history_clear(IdleHistory *h);
// Notes the state before the step `step` (steps count up from 0); true when the slice must end
// as quiescent. Inline below: the run loop asks before every instruction.
inline bool idle_check(IdleHistory *h, const Cpu65 *core, i32 step);

// The wait-loop fast path. Returns kIdleFastNone when it does not apply, kIdleFastLeft after
// it ran the loop to its exit (PC now past the loop), or kIdleFastStop with the resume PC and
// reason when the slice must end (an IRQ is raised or the deadline is reached).
// Inline below: the run loop asks before every instruction in the loop's bank, and only the
// loop's two PCs go on to the rest of the checks.
constexpr u8 kIdleLoopBank = 0xC0;  // the fast path's loop runs in this bank only
constexpr u16 kIdleLoopLoad = 0x84B2, kIdleLoopBranch = 0x84B4;
enum IdleFastResult { kIdleFastNone = 0, kIdleFastLeft = 1, kIdleFastStop = 2 };
inline IdleFastResult idle_wait_loop_fast_path(Cpu65 *core, CpuState *cpu, u64 deadline, u32 *stop_pc, u8 *reason);

// The switches (read once per process, like the loop's signature test).
bool idle_fast_path_enabled();
bool idle_vblank_ff_enabled();   // unless DROVANE_NO_VBLANK_FF
bool idle_poll_gate_enabled();   // unless DROVANE_NO_POLLGATE

// Vertical-blank fast-forward, before an instruction of a scheduled slice without a deadline:
// at one of the title's HVBJOY waits (LDA $4212, then BPL or BMI) it moves the CPU clock by
// whole passes of the loop to the last pass before the wait can end, owes the APU that time and
// catches the machine up; the loop's instruction then runs as usual. Inline below: only PCs
// whose low byte is one of the waits' go on to the list.
inline void idle_vblank_fast_forward(const Cpu65 *core, CpuState *cpu);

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
// Inline below: only short backward jumps go on to the heads.
inline bool idle_poll_gate(PollGate *g, const Cpu65 *core, CpuState *cpu, u32 pc, u8 op, i32 step, u32 *head,
                           u8 *reason);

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

// One multiply: the hash only says where to look (equal states always share it, and every
// candidate is compared in full, lowest slot first, so which record matches does not depend
// on it). Its top bits index `seen`, the byte below them is the slot's tag.
inline u64 idle_hash(const u64 key[3]) { return (key[0] + key[1]) * 0x9E3779B97F4A7C15ull; }
inline u32 idle_seen_index(u64 hash) { return u32(hash >> (64 - kIdleSeenBits)); }
inline u8 idle_tag(u64 hash) { return u8(hash >> (56 - kIdleSeenBits)); }

// The slow side (idle.cpp): the first state of a history, a jump in the steps, a broken run,
// and a steady step whose state `seen` cannot rule out (its slots' tags and keys compared).
// They take the core, not the key, so the quick path keeps nothing across the call.
bool idle_check_slow(IdleHistory *h, const Cpu65 *c, i32 step);
bool idle_check_candidates(IdleHistory *h, const Cpu65 *c, i32 step);
void idle_seen_clear(IdleHistory *h);

// A steady run's slots: those of the steps from `first_step` up to the one before `step`.
inline u64 idle_steady_live(const IdleHistory *h, i32 step) {
  const u32 n = u32(step) - u32(h->first_step);
  return n >= kIdleSlots ? ~0ull : std::rotl((1ull << n) - 1, int(u32(h->first_step) % kIdleSlots));
}

inline void idle_store(IdleHistory *h, const u64 key[3], u8 tag, i32 step, u32 repeats) {
  const u32 slot = u32(step) % kIdleSlots;
  StateHistoryRecord &r = h->slots[slot];
  r.key[0] = key[0];
  r.key[1] = key[1];
  r.key[2] = key[2];
  r.step = step;
  r.repeats = repeats;
  h->tags[slot] = tag;
}

// The counts moved (or the history is new): nothing stored can match from here on, and the
// state at `step` starts a steady run.
inline void idle_begin_run(IdleHistory *h, const Cpu65 *c, i32 step) {
  h->run_writes = g_ibr_write_count;
  h->run_volatile_reads = g_ibr_volatile_reads;
  if (!h->seen_ready) [[unlikely]] idle_seen_clear(h);
  if (h->next_step != kIdleNoStep) h->seq_end = u16(h->next_step - 1 + h->seq_offset);
  h->first_step = step;
  h->seq_offset = u16(h->seq_end + kIdleSlots + 1 - u32(step));
  u64 key[3];
  idle_state_key(c, key);
  const u64 hash = idle_hash(key);
  idle_store(h, key, idle_tag(hash), step, 0);
  h->seen[idle_seen_index(hash)] = u16(u32(step) + h->seq_offset);
  h->next_step = u32(step) + 1;
}

inline bool idle_check(IdleHistory *h, const Cpu65 *c, i32 step) {
  if (g_ibr_write_count != h->run_writes || g_ibr_volatile_reads != h->run_volatile_reads) {
    idle_begin_run(h, c, step);
    return false;
  }
  if (u32(step) != h->next_step) [[unlikely]] return idle_check_slow(h, c, step);
  // A step of a steady run.
  u64 key[3];
  idle_state_key(c, key);
  const u64 hash = idle_hash(key);
  const u32 at = idle_seen_index(hash);
  const u16 seq = u16(u32(step) + h->seq_offset);
  if (u16(seq - h->seen[at] - 1) < kIdleSlots) [[unlikely]] return idle_check_candidates(h, c, step);
  idle_store(h, key, idle_tag(hash), step, 0);
  h->seen[at] = seq;
  h->next_step = u32(step) + 1;
  return false;
}

// ---- the gates before the accelerators, inline

// A set of byte values, one bit each.
struct IdleByteSet {
  u64 bits[4];
  constexpr bool has(u8 v) const { return bits[v >> 6] >> (v & 63) & 1; }
};
template <size_t N>
constexpr IdleByteSet idle_byte_set(const u32 (&values)[N]) {
  IdleByteSet set{};
  for (u32 v : values) set.bits[(v & 0xFF) >> 6] |= 1ull << (v & 63);
  return set;
}

IdleFastResult idle_wait_loop_run(Cpu65 *core, CpuState *cpu, u64 deadline, u32 *stop_pc, u8 *reason);
inline IdleFastResult idle_wait_loop_fast_path(Cpu65 *core, CpuState *cpu, u64 deadline, u32 *stop_pc, u8 *reason) {
  if (core->pc != kIdleLoopLoad && core->pc != kIdleLoopBranch) return kIdleFastNone;
  return idle_wait_loop_run(core, cpu, deadline, stop_pc, reason);
}

// The title's waits on HVBJOY: each LDA $4212 and the branch after it.
constexpr u32 kIdleVffPcs[] = {0xC8F40F, 0xC8F414, 0xC8F425, 0xC8F42A, 0xCC0538, 0xCC053D, 0xCC054E, 0xCC0553,
                               0xC20B51, 0xC20B57, 0xC20B82, 0xC20B87, 0xC0849E, 0xC084A1, 0xC084A3, 0xC084A6,
                               0xC2DB39, 0xC2DB3E, 0xC618D1, 0xC618D6, 0xCA6D13, 0xCA6D18};
constexpr IdleByteSet kIdleVffLowBytes = idle_byte_set(kIdleVffPcs);
void idle_vblank_fast_forward_at(const Cpu65 *core, CpuState *cpu);
inline void idle_vblank_fast_forward(const Cpu65 *core, CpuState *cpu) {
  if (core->i || !kIdleVffLowBytes.has(u8(core->pc))) return;
  idle_vblank_fast_forward_at(core, cpu);
}

// Bcc, BRA, BRL and JMP: the jumps whose backward form closes a loop.
constexpr u32 kIdleJumpOps[] = {0x10, 0x30, 0x50, 0x70, 0x90, 0xB0, 0xD0, 0xF0, 0x80, 0x82, 0x4C};
constexpr IdleByteSet kIdleJumps = idle_byte_set(kIdleJumpOps);
bool idle_poll_gate_at(PollGate *g, const Cpu65 *core, CpuState *cpu, u32 pc, u8 op, i32 step, u32 *head, u8 *reason);
inline bool idle_poll_gate(PollGate *g, const Cpu65 *core, CpuState *cpu, u32 pc, u8 op, i32 step, u32 *head,
                           u8 *reason) {
  if (!kIdleJumps.has(op)) return false;
  return idle_poll_gate_at(g, core, cpu, pc, op, step, head, reason);
}
