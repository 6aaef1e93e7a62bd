/*
 * Gets the machine past code that only waits, without interpreting each turn of it. The wait-loop
 * fast path plays a two-instruction loop itself, the vertical-blank part jumps the master clock
 * over whole passes of a polling loop, and the poll gate compares loop-head visits and tells the
 * caller to end the frame. The first two work on the master clock in CpuState: they sync the
 * machine to it before reading beam or IRQ state, and set op_start_cycles after moving it. Each
 * part has its own environment switch.
 */
#include "runtime/idle.h"

#include <cstdio>
#include <cstring>

#include "runtime/base/cpu65.h"
#include "runtime/base/cpu_state.h"
#include "runtime/base/env_switch.h"
#include "runtime/bridge.h"
#include "runtime/bridge_bus.h"
#include "runtime/base/process.h"
#include "snes/cart.h"
#include "snes/snes.h"

namespace {

constexpr u8 kLoopBank = kIdleLoopBank;
constexpr u16 kLoopLoad = 0x84B2;
constexpr u16 kLoopBranch = 0x84B4;
constexpr u16 kLoopExit = 0x84B6;
constexpr u8 kLoopFlag = 0xD9;
constexpr u16 kLoopVtime = 216;
// LDA $D9, then BEQ with offset $FC, which is -4: the branch ends at $84B6, so a taken one lands
// on $84B2, the load.
constexpr u8 kLoopSignature[4] = {0xA5, 0xD9, 0xF0, 0xFC};

EnvSwitch s_no_d9{"DROVANE_NO_D9FF"};
EnvSwitch s_no_vff{"DROVANE_NO_VBLANK_FF"};
EnvSwitch s_vff_log{"DROVANE_VFF_LOG"};
EnvSwitch s_no_pollgate{"DROVANE_NO_POLLGATE"};
int s_signature = -1;  // -1 not tested, 0 no match, 1 match

// Set to something other than an empty text or one starting with "0".
bool switch_off(EnvSwitch *sw) {
  // True means the variable is set, whatever that does: for the DROVANE_NO_ names it disables a
  // feature, for DROVANE_VFF_LOG it enables the log.
  const char *v = env_switch_value(sw);
  return v && *v && *v != '0';
}

// Charges one instruction at 6 master cycles per CPU cycle (3 and 18, or 2 and 12) and runs the
// machine up to the new time, so the next must_stop sees an IRQ raised meanwhile.
void advance(CpuState *cpu, u32 cpu_cycles, u32 master) {
  cpu->cpu_cycles += cpu_cycles;
  cpu->master_cycles += master;
  snes_clock_run_to(g_snes, cpu->master_cycles);
  cpu->op_start_cycles = cpu->master_cycles;
}

bool signature_matches(CpuState *cpu) {
  if (s_signature < 0) {
    // Starts as a match, and one differing byte turns it to 0. The four bytes are read once, then
    // the cached answer serves later calls.
    s_signature = 1;
    for (u32 k = 0; k < 4; k++) {
      if (ibr_bus_read8(cpu, u32(kLoopBank) << 16 | (kLoopLoad + k)) != kLoopSignature[k]) s_signature = 0;
    }
  }
  return s_signature == 1;
}

// Before a check: an IRQ raised with I clear, or the deadline reached, stops at `pc`.
bool must_stop(const Cpu65 *core, const CpuState *cpu, u64 deadline, u16 pc, u32 *stop_pc, u8 *reason) {
  // The IRQ is tested first, so it gives the reason when both hold. A deadline of 0 means none.
  // The outputs are written only on a stop.
  if (!core->i && g_snes->irq_flag) {
    *reason = kResumeD9Irq;
  } else if (deadline && cpu->master_cycles >= deadline) {
    *reason = kResumeD9Deadline;
  } else {
    return false;
  }
  *stop_pc = u32(kLoopBank) << 16 | pc;
  return true;
}

}  // namespace

// The records in `slots` keep their old contents; with `live` at 0, idle_check masks them out.
// Taking the current counts here means the next check does not see them as moved.
void idle_history_clear(IdleHistory *h) {
  memset(h->bucket_mask, 0, sizeof h->bucket_mask);
  memset(h->slot_bucket, 0, sizeof h->slot_bucket);
  h->live = 0;
  h->run_writes = g_ibr_write_count;
  h->run_volatile_reads = g_ibr_volatile_reads;
  h->has_pending = 0;
}

bool idle_fast_path_enabled() { return !switch_off(&s_no_d9); }

IdleFastResult idle_wait_loop_fast_path(Cpu65 *c, CpuState *cpu, u64 deadline, u32 *stop_pc, u8 *reason) {
  Snes *s = g_snes;
  // The state the hand-written loop assumes: IRQs enabled, an 8-bit accumulator, native mode, and
  // a direct page of 0, so that $D9 is the byte at wram[0xD9].
  if (!s || c->i || !c->mf || c->e || c->dp != 0 || c->pb != kLoopBank) return kIdleFastNone;
  if (c->pc != kLoopLoad && c->pc != kLoopBranch) return kIdleFastNone;
  // Only at the loop itself: a sync also ends the run loop's deferral for the next instruction,
  // which every other instruction of this bank should keep.
  snes_clock_sync(g_snes, cpu->master_cycles);
  // While the flag stays zero the loop ends only through must_stop, and nothing here writes the
  // flag, so a V-IRQ has to be enabled. The signature comes last, so its bus reads wait until the
  // other conditions hold.
  if (!s->v_irq_enabled || s->vtime != kLoopVtime || !idle_fast_path_enabled() || !signature_matches(cpu))
    return kIdleFastNone;
  // Each instruction is preceded by a stop test and leaves PC and registers as the real one would,
  // so a stop falls on an instruction boundary. A pass with the flag at zero costs 3 + 3 CPU
  // cycles, 36 master cycles.
  for (;;) {
    if (must_stop(c, cpu, deadline, c->pc, stop_pc, reason)) return kIdleFastStop;
    if (c->pc == kLoopLoad) {
      advance(cpu, 3, 18);
      const u8 v = cpu->wram[kLoopFlag];
      // An 8-bit load leaves the high byte of A alone and sets only Z and N.
      c->a = u16((c->a & 0xFF00) | v);
      c->z = v == 0;
      c->n = v >> 7;
      c->pc = kLoopBranch;
      if (must_stop(c, cpu, deadline, kLoopBranch, stop_pc, reason)) return kIdleFastStop;
    }
    // On entry at the branch, Z is the one the core already held. Taken costs 3 cycles, not taken
    // 2.
    if (c->z) {
      advance(cpu, 3, 18);
      c->pc = kLoopLoad;
    } else {
      advance(cpu, 2, 12);
      c->pc = kLoopExit;
      return kIdleFastLeft;
    }
  }
}

void idle_reset_for_tests() { s_signature = -1; }

// ---- Vertical-blank fast-forward

bool idle_vblank_ff_enabled() { return !switch_off(&s_no_vff); }

namespace {

// The title's waits on HVBJOY: each LDA $4212 and the branch after it.
constexpr u32 kVffPcs[] = {0xC8F40F, 0xC8F414, 0xC8F425, 0xC8F42A, 0xCC0538, 0xCC053D, 0xCC054E, 0xCC0553,
                           0xC20B51, 0xC20B57, 0xC20B82, 0xC20B87, 0xC0849E, 0xC084A1, 0xC084A3, 0xC084A6,
                           0xC2DB39, 0xC2DB3E, 0xC618D1, 0xC618D6, 0xCA6D13, 0xCA6D18};
constexpr u32 kVffVblankStart = kSnesVblankLine * kSnesLineCycles;  // 306,900 into the frame
constexpr u64 kVffApuChunk = 188220;
// Caps the APU catch-up at 64 x 188,220 = 12,046,080 master cycles for one jump.
constexpr int kVffApuChunks = 64;

bool vff_listed(u32 pc) {
  for (u32 p : kVffPcs)
    if (p == pc) return true;
  return false;
}

// Whole passes from `from` to the first boundary at or after `to`, or to the last one before it.
u64 passes_at_or_after(u64 from, u64 to, u32 pass) { return to > from ? (to - from + pass - 1) / pass : 0; }
// The two differ when a boundary falls exactly on `to`. With 84 cycles to go and a pass of 42, the
// function above gives 2 and lands on it, this one gives 1 and stays short. With 100 to go they
// give 3 and 2.
u64 passes_before(u64 from, u64 to, u32 pass) { return to > from ? (to - from - 1) / pass : 0; }

}  // namespace

void idle_vblank_fast_forward(const Cpu65 *c, CpuState *cpu) {
  Snes *s = g_snes;
  // The cheap tests come first because this runs before an instruction; the clock is synced only
  // at a listed PC, and the beam and IRQ fields are read after that.
  if (!s || c->i || g_frame_counter <= 10) return;
  const u32 pc = u32(c->pb) << 16 | c->pc;
  if (!vff_listed(pc)) return;
  snes_clock_sync(g_snes, cpu->master_cycles);
  // An H-IRQ could fall inside the stretch to be skipped, and no target below allows for one.
  if (s->h_irq_enabled) return;
  const bool log = switch_off(&s_vff_log);
  const u64 intra = cpu->master_cycles % kSnesFrameCycles;
  // Printed before the enable test, so entries are logged even with the fast-forward switched off.
  if (log)
    fprintf(stderr, "[VFF] entry f=%d pc=%06X m=%llu intra=%llu v=%u h=%u beamML=%llu apu_pend=%llu\n",
            int(g_frame_counter), pc, (unsigned long long)cpu->master_cycles, (unsigned long long)intra,
            unsigned(s->vpos), unsigned(s->hpos), (unsigned long long)(u64(s->vpos) * kSnesLineCycles + s->hpos),
            (unsigned long long)g_ibr_apu_pending);
  if (!idle_vblank_ff_enabled()) return;
  u8 code[6];
  // The listed address is not enough: the live bytes must hold the load as well. Six bytes cover
  // the longer form, a 4-byte load with its branch opcode at offset 4.
  for (u32 k = 0; k < 6; k++) code[k] = bus_read8(cpu, c->pb, u16(c->pc + k));
  u32 pass, branch_at;
  // Absolute load, 4 cycles, plus a taken branch, 3: 7 x 6 = 42 master cycles. The long form below
  // takes one cycle more: 8 x 6 = 48.
  if (code[0] == 0xAD && code[1] == 0x12 && code[2] == 0x42) {
    pass = 42;
    branch_at = 3;
  } else if (code[0] == 0xAF && code[1] == 0x12 && code[2] == 0x42 && code[3] == 0x00) {
    pass = 48;
    branch_at = 4;
  } else {
    return;
  }
  const u8 branch = code[branch_at];
  const u16 line = s->vpos;
  u64 target, passes;
  if (branch == 0x10 && line >= 1 && line < kSnesVblankLine) {
    // BPL: waiting for vertical blank, or for a V-IRQ due before it.
    if (s->v_irq_enabled && s->vtime > line && s->vtime < kSnesVblankLine) {
      // Stops short of the IRQ line, so the interrupt arrives during normal execution.
      target = u64(s->vtime) * kSnesLineCycles;
      passes = passes_before(intra, target, pass);
    } else {
      // Reaching or passing the start of vertical blank is fine here: the next load reads bit 7
      // set and the branch falls through.
      target = kVffVblankStart;
      passes = passes_at_or_after(intra, target, pass);
    }
  } else if (branch == 0x30 && line >= kSnesVblankLine && line < kSnesFrameLines) {
    // BMI: waiting for vertical blank to end, unless a V-IRQ falls in what is left of it.
    if (s->v_irq_enabled && s->vtime >= line && s->vtime < kSnesFrameLines) return;
    // Stays below the frame's end, so the wrap to the next frame happens in normal execution.
    target = kSnesFrameCycles;
    passes = passes_before(intra, target, pass);
  } else {
    return;
  }
  const u64 skip = passes * pass;
  // Nothing to gain when less than a pass remains: 40 cycles before the target, (40 - 1) / 42 is
  // 0.
  if (skip == 0) return;
  if (log)
    fprintf(stderr, "[VFF] fire f=%d pc=%06X m=%llu v=%u h=%u d=%llu target=%llu skip=%llu\n", int(g_frame_counter), pc,
            (unsigned long long)cpu->master_cycles, unsigned(s->vpos), unsigned(s->hpos),
            (unsigned long long)(target - intra), (unsigned long long)target, (unsigned long long)skip);
  // Whole passes end where they began, at the load, so PC stays valid. Only the master clock
  // moves; cpu_cycles does not.
  cpu->master_cycles += skip;
  // Skipped, not run: no refresh stalls are owed for it.
  rt_line_overhead_rebase();
  // The time is handed to the APU in pieces with a flush after each: a skip of 300,006 goes as
  // 188,220 and then 111,786.
  u64 owed = skip;
  for (int n = 0; n < kVffApuChunks && owed; n++) {
    const u64 chunk = owed < kVffApuChunk ? owed : kVffApuChunk;
    g_ibr_apu_pending += i64(chunk);
    owed -= chunk;
    ibr_apu_flush(cpu);
  }
  snes_clock_run_to(s, cpu->master_cycles);
  cpu->op_start_cycles = cpu->master_cycles;
}

// ---- Poll gate

bool idle_poll_gate_enabled() { return !switch_off(&s_no_pollgate); }

void idle_poll_gate_clear(PollGate *g) { memset(g, 0, sizeof *g); }

namespace {

// Tells only that the opcode can jump backward; idle_poll_gate checks that it did.
bool backward_jump(u8 op) {
  switch (op) {
    case 0x10: case 0x30: case 0x50: case 0x70: case 0x90: case 0xB0: case 0xD0: case 0xF0:  // Bcc
    case 0x80: case 0x82: case 0x4C:                                                          // BRA, BRL, JMP
      return true;
    default:
      return false;
  }
}

// LDA $4218; BNE +5; LDA $4219 before a BEQ: a wait for a pad button.
constexpr u8 kJoypadWait[8] = {0xAD, 0x18, 0x42, 0xD0, 0x05, 0xAD, 0x19, 0x42};

}  // namespace

bool idle_poll_gate(PollGate *g, const Cpu65 *c, CpuState *cpu, u32 pc, u8 op, i32 step, u32 *head, u8 *reason) {
  const u32 to = u32(c->pb) << 16 | c->pc;
  // An untaken branch leaves PC above `pc` and fails here, as does a jump to itself, to another
  // bank or more than 64 bytes back.
  if (!backward_jump(op) || (to >> 16) != (pc >> 16) || to >= pc || pc - to > 64) return false;
  if (op == 0xF0) {
    // The pattern fills the 8 bytes before the BEQ, so `pc` must be at least 8 into its bank. Its
    // BNE ends at pc - 3 and +5 leads to pc + 2, just past the BEQ. One taken jump is enough to
    // end the frame.
    bool joypad = (pc & 0xFFFF) >= 8;
    for (u32 k = 0; k < 8 && joypad; k++) joypad = bus_read8(cpu, u8(pc >> 16), u16(pc - 8 + k)) == kJoypadWait[k];
    if (joypad) {
      *head = to;
      *reason = kResumeJoypadWait;
      return true;
    }
  }
  PollGateHead now{};
  now.pc = to;
  idle_state_key(c, now.key);
  now.writes = g_ibr_write_count;
  now.nonram_reads = g_ibr_nonram_reads;
  now.step = step;
  for (PollGateHead &h : g->heads) {
    if (h.pc != to) continue;
    const bool same = h.key[0] == now.key[0] && h.key[1] == now.key[1] && h.key[2] == now.key[2] &&
                      h.writes == now.writes && h.nonram_reads == now.nonram_reads;
    // Same registers, no write and no non-RAM read since the last visit: another turn would repeat
    // this one. The step limit keeps an old visit from matching.
    if (same && step - h.step <= kIdleMatchWindow) {
      *head = to;
      *reason = kResumeStablePoll;
      return true;
    }
    // Something changed, so this visit becomes the one the next is compared with.
    h = now;
    return false;
  }
  // A head not seen before replaces the entries in turn, 0 to 3 and round again.
  g->heads[g->next] = now;
  g->next = u8((g->next + 1) % kPollGateHeads);
  return false;
}
