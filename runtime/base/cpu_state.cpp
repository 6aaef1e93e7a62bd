/*
 * Defines the global register file and work RAM; the init call resets the registers only.
 */
#include "runtime/base/cpu_state.h"

#include <cstring>

CpuState g_cpu;
u8 g_ram[kWramSize];

void cpu_state_init(CpuState *cpu, u8 *wram) {
  memset(cpu, 0, sizeof *cpu);
  cpu->s = 0x01FF;
  // 0x34 is M, X and I, matching the flag bytes set below.
  cpu->p = 0x34;
  cpu->m = 1;
  cpu->xf = 1;
  cpu->e = 1;
  cpu->i = 1;
  cpu->wram = wram;
}
