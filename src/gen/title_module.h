// This title's program module: the dispatch table with the interrupt entry bodies at $00CEE0
// (NMI) and $00CEE4 (IRQ), the sentinel guard record, and its registration before main runs.
#pragma once

#include "runtime/program_module.h"

extern const ProgramModule g_title_program_module;

int I_NMI_M0X0(CpuState *cpu);
int I_NMI_M0X1(CpuState *cpu);
int I_NMI_M1X0(CpuState *cpu);
int I_NMI_M1X1(CpuState *cpu);
int I_IRQ_M0X0(CpuState *cpu);
int I_IRQ_M0X1(CpuState *cpu);
int I_IRQ_M1X0(CpuState *cpu);
int I_IRQ_M1X1(CpuState *cpu);

// Fills and registers the module; runs as a static initialiser.
void title_register_program_module();
