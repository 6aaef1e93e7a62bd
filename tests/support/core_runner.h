// Runs guest code on the 65816 core against the real bus of the headless machine: every access
// charges its master cycles before it happens, the rest of an instruction's cycles are charged
// as internal cycles of 6, and after each step the machine is caught up and drives the core's
// interrupt lines (IRQ as a level from TIMEUP, NMI on the rising edge of the vblank flag while
// NMITIMEN enables it). This is a test harness, not the bridge: it has no deadlines, yields,
// compiled bodies or APU accounting.
#pragma once

#include <cstdlib>

#include "runtime/base/cpu65.h"
#include "runtime/base/cpu_state.h"
#include "runtime/base/process.h"
#include "snes/bus.h"
#include "snes/snes.h"

struct CoreRunner {
  Cpu65 *core = nullptr;
  u32 accesses = 0;
  u8 last_nmi_flag = 0;

  static u8 read8(void *ctx, u32 address) {
    CoreRunner *r = static_cast<CoreRunner *>(ctx);
    r->accesses++;
    g_cpu.master_cycles += bus_access_cycles(address);
    return bus_read8(&g_cpu, u8(address >> 16), u16(address));
  }
  static void write8(void *ctx, u32 address, u8 value) {
    CoreRunner *r = static_cast<CoreRunner *>(ctx);
    r->accesses++;
    g_cpu.master_cycles += bus_access_cycles(address);
    bus_write8(&g_cpu, u8(address >> 16), u16(address), value);
  }

  CoreRunner() {
    core = cpu65_new(this, read8, write8);
    cpu65_reset(core);
  }
  ~CoreRunner() { free(core); }
  CoreRunner(const CoreRunner &) = delete;
  CoreRunner &operator=(const CoreRunner &) = delete;

  // One step; returns its CPU cycles.
  u32 step() {
    accesses = 0;
    g_cpu.op_start_cycles = g_cpu.master_cycles;
    const u32 cycles = runOpcode(core);
    if (cycles > accesses) g_cpu.master_cycles += u64(cycles - accesses) * 6;
    Snes *s = g_snes;
    snes_catchup(s, g_cpu.master_cycles);
    core->irq_wanted = s->irq_flag;
    if (s->nmi_flag && !last_nmi_flag && s->nmi_enabled) core->nmi_wanted = 1;
    last_nmi_flag = s->nmi_flag;
    return cycles;
  }

  // Steps until the CPU's clock reaches `master`; `watch` sees the machine after every step.
  template <typename Watch>
  void run_until(u64 master, Watch watch) {
    while (g_cpu.master_cycles < master) {
      step();
      watch();
    }
  }
  void run_until(u64 master) {
    run_until(master, [] {});
  }
};
