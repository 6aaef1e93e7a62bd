// The guest register file shared by compiled bodies, the interpreter bridge, the bus,
// snapshots, crash reports and traces, and the 128 KiB work RAM it points at.
#pragma once

#include <cstddef>

#include "runtime/base/types.h"

struct CpuState {
  u16 a;    // full 16-bit accumulator C
  u16 x;
  u16 y;
  u16 s;
  u16 d;
  u8 db;
  u8 pb;
  u8 hrv;   // return-frame size of the call that entered the running body: 2 JSR, 3 JSL, 0 none (1 = legacy 0)
  u8 p;     // packed N V M X D I Z C; only current where code packs it
  u8 m;     // 1 = 8-bit accumulator and memory
  u8 xf;    // 1 = 8-bit index registers
  u8 e;
  u8 n;
  u8 v;
  u8 z;
  u8 c;
  u8 i;
  u8 dec;
  u8 mdr;   // open-bus byte
  u8 *wram;
  u64 cpu_cycles;
  u64 master_cycles;    // CPU-side time in master cycles; the machine clock catches up to it
  u64 op_start_cycles;  // master time at which the current operation began
};

// Run-ahead and the bridge copy this record as raw bytes; its layout is a file format.
static_assert(sizeof(void *) == 8, "the register file layout assumes 64-bit pointers");
static_assert(offsetof(CpuState, a) == 0 && offsetof(CpuState, x) == 2 && offsetof(CpuState, y) == 4);
static_assert(offsetof(CpuState, s) == 6 && offsetof(CpuState, d) == 8 && offsetof(CpuState, db) == 10);
static_assert(offsetof(CpuState, pb) == 11 && offsetof(CpuState, hrv) == 12 && offsetof(CpuState, p) == 13);
static_assert(offsetof(CpuState, m) == 14 && offsetof(CpuState, xf) == 15 && offsetof(CpuState, e) == 16);
static_assert(offsetof(CpuState, n) == 17 && offsetof(CpuState, v) == 18 && offsetof(CpuState, z) == 19);
static_assert(offsetof(CpuState, c) == 20 && offsetof(CpuState, i) == 21 && offsetof(CpuState, dec) == 22);
static_assert(offsetof(CpuState, mdr) == 23 && offsetof(CpuState, wram) == 24);
static_assert(offsetof(CpuState, cpu_cycles) == 32 && offsetof(CpuState, master_cycles) == 40);
static_assert(offsetof(CpuState, op_start_cycles) == 48 && sizeof(CpuState) == 56);

constexpr size_t kWramSize = 131072;

extern CpuState g_cpu;
extern u8 g_ram[kWramSize];

// Power-on register values; points `wram` at the given work RAM.
void cpu_state_init(CpuState *cpu, u8 *wram);

// Packs the flag bytes into N V M X D I Z C.
inline u8 cpu_state_pack_p(const CpuState *cpu) {
  return u8((cpu->n ? 0x80 : 0) | (cpu->v ? 0x40 : 0) | (cpu->m ? 0x20 : 0) | (cpu->xf ? 0x10 : 0) |
            (cpu->dec ? 0x08 : 0) | (cpu->i ? 0x04 : 0) | (cpu->z ? 0x02 : 0) | (cpu->c ? 0x01 : 0));
}
