// The machine record: owns the CPU register record, the audio unit, the PPU, the DMA controller
// and the cartridge; keeps the master clock with its H/V position; implements the S-CPU's own
// registers ($4016/$4017, $4200-$421F) and the machine-side bus that DMA and vector fetches use.
#pragma once

#include "runtime/base/types.h"

struct Apu;
struct Ppu;
struct Dma;
struct Cart;
struct StateStream;

// The machine's own 24-byte CPU register record, carried in save states.
struct SnesCpuRegs {
  u8 bytes[24];
};

struct Snes {
  SnesCpuRegs *cpu_regs;
  Apu *apu;
  Ppu *ppu;
  Dma *dma;
  Cart *cart;
  u16 pad1, pad2;              // B Y Select Start Up Down Left Right A X L R in bits 0-11
  u8 port_strobe;
  u8 port_serial_count[2];
  u16 port_latched[2];
  u8 frame_hidden;
  u32 wram_port;               // 17 bits
  u8 *wram;                    // g_ram, not owned
  u8 nmi_flag;
  u64 master_clock;
  // The lazy clock (snes_clock_note): the machine lags the CPU's noted time, and by how many
  // cycles it may lag from where it stands before it must catch up (0: at every note).
  u8 clock_behind;
  u32 clock_quiet;
  u16 hpos;                    // 0..1363
  u16 vpos;                    // 0..261
  double apu_budget;
  u8 h_irq_enabled, v_irq_enabled, nmi_enabled;
  u16 htime, vtime;
  u8 nmi_in_service;
  u8 irq_flag;
  u32 irq_fired_count;
  u32 irq_unfired_frames;
  u16 irq_unfired_vtime;
  u8 irq_fired_this_frame;
  u32 irq_missed_count;
  u32 irq_missed_position;
  u16 irq_missed_line, irq_missed_lateness;
  u32 vtime_behind_count;
  u16 vtime_behind_value, vtime_behind_line;
  u8 in_vblank;
  u8 render_off;
  u8 auto_joy_enabled;
  u16 auto_joy_busy;
  u8 wrio_latch;
  u8 mult_a;
  u16 mult_result;
  u16 div_a;
  u16 div_result;
};

// Timing of the machine, in master cycles.
constexpr u32 kSnesLineCycles = 1364;
constexpr u32 kSnesFrameLines = 262;
constexpr u32 kSnesFrameCycles = kSnesLineCycles * kSnesFrameLines;  // 357,368
constexpr u32 kSnesHdmaDot = 1024;
constexpr u32 kSnesVblankLine = 225;
constexpr u32 kSnesAutoJoyCycles = 4224;

using SnesDmaCostHook = void (*)(Snes *snes, u64 cycles);
using SnesWramWriteHook = void (*)(u32 offset, u8 value, const char *tag);

// Set by the interpreter bridge while it interprets: $4212 reads then leave the position alone.
extern i32 g_hvbjoy_no_step;

// The state-image version the serialisers follow (10 unless a loader sets another).
extern u32 g_snes_state_version;

Snes *snes_new(u8 *wram);
// Releases a machine and its parts (a process keeps its one machine; tests rebuild theirs).
void snes_free(Snes *snes);
void snes_reset(Snes *snes, bool hard);

// Advances the position by up to n cycles; fewer only when an H/V IRQ fired.
u32 snes_advance(Snes *snes, u32 n);
void snes_run_cycles(Snes *snes, u32 n);
// Brings master_clock to target (back without moving the position when target is behind);
// stops early, behind the target, when an H/V IRQ fires.
void snes_catchup(Snes *snes, u64 target);
// Spends the APU budget, at most 10,000 cycles a call, and keeps the fraction: returns the whole
// cycles for the caller to owe the audio unit (0 without one, though they are spent all the same).
inline u32 snes_catchup_apu(Snes *s) {
  if (s->apu_budget > 10000) s->apu_budget = 10000;
  const u32 n = s->apu_budget > 0 ? u32(s->apu_budget) : 0;
  s->apu_budget -= n;
  if (s->apu_budget < 0) s->apu_budget = 0;
  return s->apu ? n : 0;
}
// Master cycles the machine can run from where it stands doing nothing but count: an advance by
// fewer reaches no HDMA dot, line end, IRQ position, auto-joypad start or missed-IRQ note, so
// making it in several calls or in one leaves the same state. 0 when the next cycle does more.
u32 snes_quiet_cycles(const Snes *snes);

// The machine's clock as the CPU side drives it. The CPU notes its time after each step
// (snes_clock_note); while the gap stays under the quiet cycles taken at the machine's last
// catch-up the machine stays behind, as nothing it would do in that span differs when done
// later in one piece. Whatever reads or changes the machine brings it up to date first
// (snes_clock_sync), which also makes the next note catch up for real: what the caller does may
// move the machine's events.
inline void snes_clock_sync(Snes *snes, u64 cpu_master) {
  if (!snes) return;
  if (snes->clock_behind) {
    snes->clock_behind = 0;
    snes_catchup(snes, cpu_master);
  }
  snes->clock_quiet = 0;
}
// Notes the CPU's time `now`: true when the machine caught up to it. `defer` lets the next notes
// leave it behind within its quiet cycles.
inline bool snes_clock_note(Snes *snes, u64 now, bool defer) {
  if (now - snes->master_clock < snes->clock_quiet) {  // wraps past any quiet span when behind the machine
    snes->clock_behind = 1;
    return false;
  }
  snes->clock_behind = 0;
  snes_catchup(snes, now);
  snes->clock_quiet = defer ? snes_quiet_cycles(snes) : 0;
  return true;
}
// Brings the machine to `now` at once (lazy or not), and the cartridge's chip with it.
void snes_clock_run_to(Snes *snes, u64 now);

u32 snes_cycles_to_line(Snes *snes, u32 line);
u32 snes_cycles_to_next_irq(Snes *snes);

void snes_set_render_enabled(Snes *snes, bool enabled);
void snes_set_irq_eval(bool on);
void snes_set_dma_cost_hook(SnesDmaCostHook hook);
void snes_set_wram_write_hook(SnesWramWriteHook hook);

u8 snes_read_reg(Snes *snes, u16 address);
// Registers whose reads a machine left behind within its quiet span answers the same: $4210,
// $4211 and $4213-$421F change only at the machine's events (or by CPU writes, which catch it
// up); $4212 follows the beam. `address` is 24-bit: only the system banks hold them.
inline bool snes_reg_event_only(u32 address) {
  const u16 a = u16(address);
  return !(address & 0x400000) && (a & 0xFFF0) == 0x4210 && a != 0x4212;
}
void snes_write_reg(Snes *snes, u16 address, u8 value);

// The machine-side bus.
u8 snes_read(Snes *snes, u32 address);
void snes_write(Snes *snes, u32 address, u8 value);
u8 snes_read_bbus(Snes *snes, u8 b);
void snes_write_bbus(Snes *snes, u8 b, u8 value);

bool snes_reg_trace_enabled();

// The machine's CPU register record.
SnesCpuRegs *snes_cpu_new();
void snes_cpu_reset(SnesCpuRegs *regs);
void snes_cpu_save_load(SnesCpuRegs *regs, StateStream *s);
