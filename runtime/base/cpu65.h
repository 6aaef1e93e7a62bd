// The 65816 interpreter core: one record per processor, stepped an instruction at a time
// against a bus given as callbacks. The bridge and the SA-1 each run one; the core itself
// knows nothing of the SNES. cpu65_exec.cpp holds the instruction executor.
#pragma once

#include <cstddef>
#include <cstring>

#include "runtime/base/cpu_state.h"
#include "runtime/base/state_stream.h"
#include "runtime/base/types.h"

struct Cpu65 {
  void *ctx;  // first argument of every callback
  u8 (*read8)(void *ctx, u32 address);
  void (*write8)(void *ctx, u32 address, u8 value);
  // Optional 16-bit fast paths; returning false (or being null) makes the core fall back to
  // two byte accesses in the order it would use anyway.
  bool (*read16)(void *ctx, u32 address_low, u32 address_high, u16 *out);
  bool (*write16)(void *ctx, u32 address_low, u32 address_high, u16 value, bool rmw);
  u16 a, x, y;
  u16 sp;
  u16 pc;
  u16 dp;
  u8 pb;
  u8 db;
  u8 c, z, v, n, i, d;  // flags, 0 or 1
  u8 xf, mf;            // 1 = 8-bit index / accumulator
  u8 e;
  u8 irq_wanted;  // set by the owner, cleared when the IRQ is taken
  u8 nmi_wanted;  // set by the owner, cleared when the NMI is taken
  u8 waiting;     // after WAI, until a request is seen
  u8 stopped;     // after STP, until a reset
  u8 brk_warning;
  u8 cycles;      // cycles of the current step
  // Operand bytes the owner has already read (and charged) for the instruction in flight; the
  // operand fetch takes them before going to the bus. Set only by cpu65_run_prefetched.
  const u8 *operands;
  u8 operands_left;
};

// Whether the core is stopped, waiting or asked for an interrupt: the states a plain step must
// first look at. The four flags lie side by side, so one word answers.
inline bool cpu65_has_request(const Cpu65 *c) {
  static_assert(offsetof(Cpu65, nmi_wanted) == offsetof(Cpu65, irq_wanted) + 1 &&
                offsetof(Cpu65, waiting) == offsetof(Cpu65, irq_wanted) + 2 &&
                offsetof(Cpu65, stopped) == offsetof(Cpu65, irq_wanted) + 3);
  u32 flags;
  memcpy(&flags, &c->irq_wanted, sizeof flags);
  return flags != 0;
}

// Bank and address of the opcode most recently fetched by any core.
extern u32 g_opcode_address;

// Base cycles per opcode: 8-bit registers, page-aligned direct page, no page crossing,
// branch not taken. The executor adds the extras.
extern const u8 kCpu65BaseCycles[256];

// A zeroed record (warning on, no fast paths) that the caller releases with free(); null when
// memory runs out. Call cpu65_reset before stepping it.
Cpu65 *cpu65_new(void *ctx, u8 (*read8)(void *, u32), void (*write8)(void *, u32, u8));
// Power-on registers, emulation mode, PC from the reset vector at $00FFFC.
void cpu65_reset(Cpu65 *core);
void cpu65_set_brk_warning(Cpu65 *core, bool on);

// One step: an interrupt entry, one instruction, or 1 idle cycle while stopped or waiting.
// Returns the cycles it took.
u32 runOpcode(Cpu65 *core);
// Executes an already fetched opcode (PC past it), adding its extra cycles to `cycles`.
void cpu65_do_opcode(Cpu65 *core, u8 opcode);

// Instructions and their cycles executed by every core since the process started
// (interrupt entries and idle steps are not counted).
extern u64 g_cpu65_instructions;
extern u64 g_cpu65_cycles;

// The step after the opcode fetch of the instruction at `at` (PB:PC): runs it and counts it.
// Inline, as the interpreter bridge's loop makes the fetch itself.
inline u32 cpu65_execute_fetched(Cpu65 *c, u32 at, u8 opcode) {
  c->pc++;
  g_opcode_address = at;
  c->cycles = kCpu65BaseCycles[opcode];
  cpu65_do_opcode(c, opcode);
  g_cpu65_instructions++;
  g_cpu65_cycles += c->cycles;
  return c->cycles;
}
// runOpcode for a core that is neither stopped, waiting nor asked for an interrupt, whose opcode
// at PB:PC the caller has already read (and charged): the same step without the fetch.
inline u32 cpu65_run_fetched(Cpu65 *c, u8 opcode) { return cpu65_execute_fetched(c, u32(c->pb) << 16 | c->pc, opcode); }
// cpu65_run_fetched whose operand bytes (`count` of them, the instruction's whole operand as
// its fall-through length gives it) the caller has also read and charged. The core fetches every
// operand byte before any other read, so the effects are those of the plain step.
inline u32 cpu65_run_prefetched(Cpu65 *c, u8 opcode, const u8 *operands, u32 count) {
  c->operands = operands;
  c->operands_left = u8(count);
  const u32 cycles = cpu65_execute_fetched(c, u32(c->pb) << 16 | c->pc, opcode);
  c->operands_left = 0;
  return cycles;
}

// Saves or loads the 28-byte register record; callbacks and `cycles` are not part of it.
void cpu65_save_load(Cpu65 *core, StateStream *s);
constexpr u64 kCpu65SaveSize = 28;

// A 16-bit read: the fast path when it answers, else the low byte then the high byte.
inline u16 cpu65_read_word(Cpu65 *c, u32 address_low, u32 address_high) {
  u16 v;
  if (c->read16 && c->read16(c->ctx, address_low, address_high, &v)) return v;
  u8 lo = c->read8(c->ctx, address_low);
  u8 hi = c->read8(c->ctx, address_high);
  return u16(lo | (hi << 8));
}

// P packed as N V M X D I Z C.
inline u8 cpu65_pack_p(const Cpu65 *c) {
  return u8((c->n ? 0x80 : 0) | (c->v ? 0x40 : 0) | (c->mf ? 0x20 : 0) | (c->xf ? 0x10 : 0) |
            (c->d ? 0x08 : 0) | (c->i ? 0x04 : 0) | (c->z ? 0x02 : 0) | (c->c ? 0x01 : 0));
}

// Pushes PB, PC and `p`, sets I, clears D and PB, and loads PC from the vector at $00:vector.
// Interrupts, COP and BRK share it.
void cpu65_enter_vector(Cpu65 *core, u16 vector, u8 p);

// g_cpu65_instructions and g_cpu65_cycles.
u64 cpu65_total_instructions();
u64 cpu65_total_cycles();
// BRK warning lines printed so far (at most 8 for the process).
extern u32 g_brk_warnings_printed;
// Zeroes the totals and the BRK warning count. Tests only.
void cpu65_reset_process_counters();

// Copies a core's registers and flags into the shared register file (PC stays with the caller).
void ibr_store_cpu_state(const Cpu65 *core, CpuState *cpu);
// The reverse: a core's registers and flags from the register file (PC stays with the caller).
void ibr_load_cpu_state(Cpu65 *core, const CpuState *cpu);

// While the bridge runs a slice on g_cpu, the guest's registers live in its core and reach g_cpu
// only where something reads them (slice edges, compiled-body calls, yields); this points at
// that core meanwhile, null otherwise.
extern const Cpu65 *g_cpu_live_core;
// g_cpu with the running core's registers: what readers outside the run loop (crash reports,
// the post-mortem, the bus's off-rails line) must use instead of g_cpu itself.
void cpu_state_current(CpuState *out);

// Monotonic nanoseconds from the performance counter; 0 when it cannot be read.
u64 now_ns();
