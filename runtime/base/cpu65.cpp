/*
 * Steps a 65816 core against the bus callbacks its owner supplies. runOpcode settles the stopped,
 * waiting and interrupt states first, then fetches an opcode and hands it to
 * cpu65_execute_fetched, which also advances the process-wide totals defined here. A new core
 * needs cpu65_reset before its first step, since that loads PC through the bus. The remaining code
 * copies registers between a core, a save stream and the shared CpuState.
 */
#include "runtime/base/cpu65.h"

#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

u32 g_opcode_address;
u64 g_cpu65_instructions;
u64 g_cpu65_cycles;
const Cpu65 *g_cpu_live_core;
u32 g_brk_warnings_printed;

namespace {

constexpr u16 kNmiVector = 0x00FFEA;
constexpr u16 kIrqVector = 0x00FFEE;
constexpr u32 kResetVector = 0x00FFFC;

// Interrupt entry: pushes PB as well and vectors through the native table in every mode, and
// costs 8 cycles in every mode.
u32 enter_interrupt(Cpu65 *c, u16 vector) {
  c->cycles = 7;
  cpu65_enter_vector(c, vector, cpu65_pack_p(c));
  c->cycles += 1;
  return c->cycles;
}

}  // namespace

Cpu65 *cpu65_new(void *ctx, u8 (*read8)(void *, u32), void (*write8)(void *, u32, u8)) {
  // Zeroing leaves read16 null, which cpu65_read_word takes as having no fast path.
  Cpu65 *c = static_cast<Cpu65 *>(calloc(1, sizeof(Cpu65)));
  if (!c) return nullptr;
  c->ctx = ctx;
  c->read8 = read8;
  c->write8 = write8;
  c->brk_warning = 1;
  return c;
}

void cpu65_reset(Cpu65 *c) {
  c->a = c->x = c->y = 0;
  c->dp = 0;
  c->sp = 0x0100;
  c->pb = c->db = 0;
  c->c = c->z = c->v = c->n = 0;
  c->d = 0;
  c->i = 1;
  c->xf = c->mf = 1;
  c->e = 1;
  c->irq_wanted = c->nmi_wanted = 0;
  c->waiting = c->stopped = 0;
  c->cycles = 0;
  u8 lo = c->read8(c->ctx, kResetVector);
  u8 hi = c->read8(c->ctx, kResetVector + 1);
  c->pc = u16(lo | (hi << 8));
}

void cpu65_set_brk_warning(Cpu65 *c, bool on) {
  if (c) c->brk_warning = on ? 1 : 0;
}

u32 runOpcode(Cpu65 *c) {
  c->cycles = 0;
  // One test keeps the common path free of the rare states.
  if (cpu65_has_request(c)) [[unlikely]] {
    if (c->stopped) return 1;
    if (c->waiting) {
      // Either request ends the wait, even an IRQ masked by I: no handler is entered then, and the
      // instruction after the WAI runs in this same step.
      if (!(c->nmi_wanted | c->irq_wanted)) return 1;
      c->waiting = 0;
    }
    // NMI goes first. An IRQ asked for at the same time stays in irq_wanted, and as the entry sets
    // I, it is held until the guest clears I.
    if (c->nmi_wanted) {
      c->nmi_wanted = 0;
      return enter_interrupt(c, kNmiVector);
    }
    if (!c->i && c->irq_wanted) {
      c->irq_wanted = 0;
      return enter_interrupt(c, kIrqVector);
    }
  }
  const u32 at = (u32(c->pb) << 16) | c->pc;
  return cpu65_execute_fetched(c, at, c->read8(c->ctx, at));
}

void cpu65_save_load(Cpu65 *c, StateStream *s) {
  u8 rec[kCpu65SaveSize];
  auto put16 = [&](int at, u16 v) {
    rec[at] = u8(v);
    rec[at + 1] = u8(v >> 8);
  };
  auto get16 = [&](int at) { return u16(rec[at] | (rec[at + 1] << 8)); };
  // The order is the save format: entry k is stored at byte 12 + k, so pb is at 12 and brk_warning
  // at 27. The assert below catches a changed count but not a swap, which would load older saves
  // into the wrong fields.
  u8 *const bytes[] = {&c->pb, &c->db, &c->c, &c->z, &c->v, &c->n, &c->i, &c->d, &c->xf, &c->mf,
                       &c->e, &c->irq_wanted, &c->nmi_wanted, &c->waiting, &c->stopped, &c->brk_warning};
  static_assert(12 + sizeof bytes / sizeof bytes[0] == kCpu65SaveSize);
  // The record starts as the core stands, so a stream that moves no bytes (a skip walk) leaves
  // the core as it was.
  put16(0, c->a);
  put16(2, c->x);
  put16(4, c->y);
  put16(6, c->sp);
  put16(8, c->pc);
  put16(10, c->dp);
  for (int k = 0; k < 16; k++) rec[12 + k] = *bytes[k];
  s->io(s, rec, sizeof rec);
  if (s->writing || s->failed) return;  // a short or broken stream leaves the core as it was
  c->a = get16(0);
  c->x = get16(2);
  c->y = get16(4);
  c->sp = get16(6);
  c->pc = get16(8);
  c->dp = get16(10);
  for (int k = 0; k < 16; k++) *bytes[k] = rec[12 + k];
}

u64 cpu65_total_instructions() { return g_cpu65_instructions; }
u64 cpu65_total_cycles() { return g_cpu65_cycles; }

void cpu65_reset_process_counters() {
  g_cpu65_instructions = 0;
  g_cpu65_cycles = 0;
  g_brk_warnings_printed = 0;
}

void ibr_store_cpu_state(const Cpu65 *c, CpuState *cpu) {
  cpu->a = c->a;
  cpu->x = c->x;
  cpu->y = c->y;
  cpu->s = c->sp;
  cpu->d = c->dp;
  cpu->db = c->db;
  cpu->pb = c->pb;
  cpu->n = c->n ? 1 : 0;
  cpu->v = c->v ? 1 : 0;
  cpu->z = c->z ? 1 : 0;
  cpu->c = c->c ? 1 : 0;
  cpu->i = c->i ? 1 : 0;
  cpu->dec = c->d ? 1 : 0;
  cpu->m = c->mf ? 1 : 0;
  cpu->xf = c->xf ? 1 : 0;
  cpu->e = c->e ? 1 : 0;
  cpu->p = cpu65_pack_p(c);
}

// Flags come from their separate fields and cpu->p is not read, so a change made to p alone is
// lost.
void ibr_load_cpu_state(Cpu65 *c, const CpuState *cpu) {
  c->a = cpu->a;
  c->x = cpu->x;
  c->y = cpu->y;
  c->sp = cpu->s;
  c->dp = cpu->d;
  c->db = cpu->db;
  c->pb = cpu->pb;
  c->c = cpu->c ? 1 : 0;
  c->z = cpu->z ? 1 : 0;
  c->v = cpu->v ? 1 : 0;
  c->n = cpu->n ? 1 : 0;
  c->i = cpu->i ? 1 : 0;
  c->d = cpu->dec ? 1 : 0;
  c->mf = cpu->m ? 1 : 0;
  c->xf = cpu->xf ? 1 : 0;
  c->e = cpu->e ? 1 : 0;
}

void cpu_state_current(CpuState *out) {
  *out = g_cpu;
  // The pointer is loaded once, so the test and the copy use the same core.
  if (const Cpu65 *core = __atomic_load_n(&g_cpu_live_core, __ATOMIC_ACQUIRE)) ibr_store_cpu_state(core, out);
}

u64 now_ns() {
  static double factor = 0.0;
  if (factor == 0.0) {
    u64 freq = plat_perf_frequency();
    if (freq == 0) return 0;
    // Kept for later calls: at 10 MHz the factor is 100, so a counter of 5 gives 500 ns. A zero
    // frequency is not kept and is asked for again next time.
    factor = 1e9 / double(freq);
  }
  u64 counter = plat_perf_counter();
  if (counter == 0) return 0;
  return u64(double(counter) * factor);
}
