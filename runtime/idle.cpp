#include "runtime/idle.h"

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
constexpr u8 kLoopSignature[4] = {0xA5, 0xD9, 0xF0, 0xFC};

EnvSwitch s_no_d9{"DROVANE_NO_D9FF"};
int s_signature = -1;  // -1 not tested, 0 no match, 1 match

// Set to something other than an empty text or one starting with "0".
bool switch_off(EnvSwitch *sw) {
  const char *v = env_switch_value(sw);
  return v && *v && *v != '0';
}

void advance(CpuState *cpu, u32 cpu_cycles, u32 master) {
  cpu->cpu_cycles += cpu_cycles;
  cpu->master_cycles += master;
  snes_catchup(g_snes, cpu->master_cycles);
  if (g_snes->cart) cart_coproc_catch_up(g_snes->cart, cpu->master_cycles);
  cpu->op_start_cycles = cpu->master_cycles;
}

bool signature_matches(CpuState *cpu) {
  if (s_signature < 0) {
    s_signature = 1;
    for (u32 k = 0; k < 4; k++) {
      if (ibr_bus_read8(cpu, u32(kLoopBank) << 16 | (kLoopLoad + k)) != kLoopSignature[k]) s_signature = 0;
    }
  }
  return s_signature == 1;
}

// Before a check: an IRQ raised with I clear, or the deadline reached, stops at `pc`.
bool must_stop(const Cpu65 *core, const CpuState *cpu, u64 deadline, u16 pc, u32 *stop_pc, u8 *reason) {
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
  if (!s || c->i || !c->mf || c->e || c->dp != 0 || c->pb != kLoopBank) return kIdleFastNone;
  if (c->pc != kLoopLoad && c->pc != kLoopBranch) return kIdleFastNone;
  // Only at the loop itself: a sync also ends the run loop's deferral for the next instruction,
  // which every other instruction of this bank should keep.
  ibr_machine_sync(cpu);
  if (!s->v_irq_enabled || s->vtime != kLoopVtime || !idle_fast_path_enabled() || !signature_matches(cpu))
    return kIdleFastNone;
  for (;;) {
    if (must_stop(c, cpu, deadline, c->pc, stop_pc, reason)) return kIdleFastStop;
    if (c->pc == kLoopLoad) {
      advance(cpu, 3, 18);
      const u8 v = cpu->wram[kLoopFlag];
      c->a = u16((c->a & 0xFF00) | v);
      c->z = v == 0;
      c->n = v >> 7;
      c->pc = kLoopBranch;
      if (must_stop(c, cpu, deadline, kLoopBranch, stop_pc, reason)) return kIdleFastStop;
    }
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
