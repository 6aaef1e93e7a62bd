// The APU board: 64 KiB audio RAM, the SPC700's I/O registers, the IPL boot ROM, the three
// timers, the CPU<->APU port bytes and the timestamped queue that carries CPU port writes into
// the APU's own timeline. Owns the SPC700 and the S-DSP and steps both on request.
#pragma once

#include "runtime/base/types.h"

struct Spc700;
struct SDsp;
struct StateStream;

struct ApuTimer {
  u8 divider;  // cycles until the next stage tick
  u8 stage;    // stage ticks since the last output step
  u8 target;   // $FA-$FC; 0 stands for 256
  u8 output;   // 4-bit counter read at $FD-$FF
  u8 enabled;  // this timer's bit of $F1
};

struct ApuPortWrite {
  u64 stamp;  // apu_time at which the write takes effect
  u8 port;
  u8 value;
};

constexpr u32 kApuQueueSize = 1024;
constexpr u32 kApuChunkSize = 99255;  // the board's block in a machine state image

struct Apu {
  Spc700 *spc;
  SDsp *dsp;
  u8 ram[65536];
  u8 ipl_visible;
  u8 dsp_addr;
  u32 cycle_phase;
  u8 input_ports[4];   // CPU -> APU, read by the SPC700 at $F4-$F7
  u8 aux[2];           // $F8, $F9
  u8 output_ports[4];  // APU -> CPU, written by the SPC700 at $F4-$F7
  ApuTimer timers[3];
  u8 cycles_left;      // cycles still to run of the current SPC700 instruction
  u32 timer_debt;      // cycles the timers have yet to count; nonzero only inside a run
  ApuPortWrite queue[kApuQueueSize];
  u32 queue_read, queue_write;
  u64 apu_time;        // cycles run since reset
  u64 guest_base;      // guest time at which the stamp mapping was last established
  u64 apu_base;        // apu_time at that moment
  u64 last_guest;
  u64 last_stamp;
  u8 mapped;
  u32 input_epoch;     // counts input-port writes and deliveries; not saved
};

struct ApuPortQueueSnapshot {
  ApuPortWrite queue[kApuQueueSize];
  u32 queue_read, queue_write;
  u64 apu_time, guest_base, apu_base, last_guest, last_stamp;
  u8 mapped;
};

extern const u8 kApuIplRom[64];

Apu *apu_new();
// The machine never frees its board; tests and tools do.
void apu_free(Apu *apu);
void apu_reset(Apu *apu);

// The SPC700's view of the bus.
u8 apu_spc_read(Apu *apu, u16 address);
// apu_spc_read outside the I/O page $F0-$FF: audio RAM, the boot ROM over its top while shown.
inline u8 apu_spc_read_memory(const Apu *apu, u16 address) {
  if (address >= 0xFFC0 && apu->ipl_visible) return kApuIplRom[address - 0xFFC0];
  return apu->ram[address];
}
void apu_spc_write(Apu *apu, u16 address, u8 value);

void apu_run_cycles(Apu *apu, u64 n);
void apu_cycle(Apu *apu);
void apu_deliver_port_writes(Apu *apu);
// False when the queue is full; nothing changes then.
bool apu_queue_port_write(Apu *apu, u8 port, u8 value, u64 guest_time);
void apu_write_port_direct(Apu *apu, u8 port, u8 value);
// True once the APU has reached the time guest_time maps to; false when the budget ran out.
bool apu_run_to_guest_time(Apu *apu, u64 guest_time, u64 budget);

// Board, then S-DSP, then SPC700, in both directions.
void apu_save_load(Apu *apu, StateStream *s);

void apu_port_queue_snapshot(const Apu *apu, ApuPortQueueSnapshot *out);
void apu_port_queue_restore(Apu *apu, const ApuPortQueueSnapshot *in);

// CPU-read hooks on the output ports: each may replace the byte; the first that returns
// nonzero ends the walk. Nothing in this program registers one.
using ApuPortReadHook = int (*)(u16 address, u8 *byte);
constexpr int kApuPortHookMax = 8;
extern ApuPortReadHook g_apu_port_read_hooks[kApuPortHookMax];
extern int g_apu_port_read_hook_count;
u8 apu_port_read_filter(u16 address, u8 byte);
