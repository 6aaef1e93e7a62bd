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

constexpr u64 kK = 0x9E3779B97F4A7C15ull;
constexpr i32 kMatchWindow = 256;

constexpr u8 kLoopBank = 0xC0;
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

inline u64 state_hash(const StateHistoryRecord &r) {
  u64 h = (u64(r.a) << 32 | u64(r.x) << 16 | r.y) ^ (u64(r.pc) * kK);
  h = h * kK ^ ((((u64(r.s) << 16 | r.d) << 8 | r.db) << 8) | r.pb);
  h = h * kK ^ (u64(r.xf) << 56 | u64(r.m) << 48 | u64(r.dec) << 40 | u64(r.i) << 32 | u64(r.n) << 24 |
                u64(r.v) << 16 | u64(r.z) << 8 | r.c);
  h = h * kK ^ r.e;
  h = h * kK ^ r.writes;
  h = h * kK ^ r.volatile_reads;
  h = h * kK;
  return h >> 58;
}

inline bool same_state(const StateHistoryRecord &a, const StateHistoryRecord &b) {
  return a.pc == b.pc && a.a == b.a && a.x == b.x && a.y == b.y && a.s == b.s && a.d == b.d && a.db == b.db &&
         a.pb == b.pb && a.c == b.c && a.z == b.z && a.v == b.v && a.n == b.n && a.i == b.i && a.dec == b.dec &&
         a.m == b.m && a.xf == b.xf && a.e == b.e && a.writes == b.writes && a.volatile_reads == b.volatile_reads;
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
  memset(h->slot_bucket, -1, sizeof h->slot_bucket);
  for (StateHistoryRecord &r : h->slots) r.step = 0;
  h->has_pending = 0;
}

namespace {

void insert(IdleHistory *h, const StateHistoryRecord &r, int bucket) {
  const int slot = int(u32(r.step) % kIdleSlots);
  if (h->slot_bucket[slot] >= 0) h->bucket_mask[h->slot_bucket[slot]] &= ~(1ull << slot);
  h->slots[slot] = r;
  h->slot_bucket[slot] = i8(bucket);
  h->bucket_mask[bucket] |= 1ull << slot;
}

}  // namespace

bool idle_check(IdleHistory *h, const Cpu65 *c, u32 pc, i32 step) {
  StateHistoryRecord &now = h->pending;
  const bool comparable = h->has_pending && now.writes == g_ibr_write_count && now.volatile_reads == g_ibr_volatile_reads;
  if (comparable) insert(h, now, h->pending_bucket >= 0 ? h->pending_bucket : int(state_hash(now)));
  now.pc = pc;
  now.a = c->a;
  now.x = c->x;
  now.y = c->y;
  now.s = c->sp;
  now.d = c->dp;
  now.db = c->db;
  now.pb = c->pb;
  now.c = c->c;
  now.z = c->z;
  now.v = c->v;
  now.n = c->n;
  now.i = c->i;
  now.dec = c->d;
  now.m = c->mf;
  now.xf = c->xf;
  now.e = c->e;
  now.writes = g_ibr_write_count;
  now.volatile_reads = g_ibr_volatile_reads;
  now.step = step;
  now.repeats = 0;
  h->has_pending = 1;
  h->pending_bucket = -1;
  if (!comparable) return false;  // nothing stored has these counts

  const int bucket = int(state_hash(now));
  h->pending_bucket = i8(bucket);
  for (u64 mask = h->bucket_mask[bucket]; mask; mask &= mask - 1) {
    const int slot = __builtin_ctzll(mask);
    const StateHistoryRecord &r = h->slots[slot];
    if (r.step == 0 || step - r.step > kMatchWindow) continue;
    if (!same_state(r, now)) continue;
    now.repeats = r.repeats + 1;
    return now.repeats >= 2;
  }
  return false;
}

bool idle_fast_path_enabled() { return !switch_off(&s_no_d9); }

IdleFastResult idle_wait_loop_fast_path(Cpu65 *c, CpuState *cpu, u64 deadline, u32 *stop_pc, u8 *reason) {
  Snes *s = g_snes;
  if (!s || c->i || !c->mf || c->e || c->dp != 0 || c->pb != kLoopBank) return kIdleFastNone;
  if (c->pc != kLoopLoad && c->pc != kLoopBranch) return kIdleFastNone;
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
