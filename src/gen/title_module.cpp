#include "src/gen/title_module.h"

#include "runtime/base/cpu_state.h"
#include "runtime/recomp_stack.h"
#include "snes/bus.h"

namespace {

constexpr u16 kNmiEntry = 0xCEE0;
constexpr u16 kIrqEntry = 0xCEE4;

// The interrupt entry bodies carry no game work: they charge a minimal routine and hand the
// rest back through abandon_balanced; the interpreter runs the handlers themselves.
int entry_body(CpuState *cpu, const char *name, u16 entry) {
  u16 entry_s;
  u8 frame;
  int result;
  if (!rt_body_prologue(cpu, name, entry, &entry_s, &frame, &result)) return result;
  cpu->op_start_cycles = cpu->master_cycles;
  cpu->cpu_cycles += 4;
  cpu->master_cycles += (g_fastrom && cpu->pb >= 0x80) ? 24 : 32;
  return rt_body_epilogue(cpu, entry, entry_s, frame);
}

const DispatchEntry kDispatch[2] = {
    {0x00CEE0, {I_NMI_M0X0, I_NMI_M0X1, I_NMI_M1X0, I_NMI_M1X1}, 0},
    {0x00CEE4, {I_IRQ_M0X0, I_IRQ_M0X1, I_IRQ_M1X0, I_IRQ_M1X1}, 0},
};

const RamGuard kGuards[1] = {{0xFFFFFFFFu, 0, 0}};

struct Registration {
  Registration() { title_register_program_module(); }
};
const Registration s_registration;

}  // namespace

int I_NMI_M0X0(CpuState *cpu) { return entry_body(cpu, "I_NMI_M0X0", kNmiEntry); }
int I_NMI_M0X1(CpuState *cpu) { return entry_body(cpu, "I_NMI_M0X1", kNmiEntry); }
int I_NMI_M1X0(CpuState *cpu) { return entry_body(cpu, "I_NMI_M1X0", kNmiEntry); }
int I_NMI_M1X1(CpuState *cpu) { return entry_body(cpu, "I_NMI_M1X1", kNmiEntry); }
int I_IRQ_M0X0(CpuState *cpu) { return entry_body(cpu, "I_IRQ_M0X0", kIrqEntry); }
int I_IRQ_M0X1(CpuState *cpu) { return entry_body(cpu, "I_IRQ_M0X1", kIrqEntry); }
int I_IRQ_M1X0(CpuState *cpu) { return entry_body(cpu, "I_IRQ_M1X0", kIrqEntry); }
int I_IRQ_M1X1(CpuState *cpu) { return entry_body(cpu, "I_IRQ_M1X1", kIrqEntry); }

// The generator fixes the digests for the dump the title was built from; this tree does not
// know them, so they stay empty (the coverage identity then carries empty digests).
const ProgramModule g_title_program_module = {
    .id = "main",
    .reserved = "",
    .dispatch = kDispatch,
    .dispatch_count = 2,
    .guards = kGuards,
    .guard_count = 1,
    .rom_size = 2621440,
    .rom_sha256 = {},
    .program_digest = "",
    .generation_digest = "",
};

void title_register_program_module() {
  // Registration is idempotent: a second call finds the module already there.
  if (program_module_find(g_title_program_module.id) == &g_title_program_module) return;
  program_module_register(&g_title_program_module);
}
