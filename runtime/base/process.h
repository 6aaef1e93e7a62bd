// Process-wide state of the running game: the machine's singletons, the frame counter and
// state generation, the host audio rate, the guest-lock release hook, the title key and the
// line refresh overhead that compiled code, the frame runner and the bridge charge.
#pragma once

#include "runtime/base/cpu_state.h"
#include "runtime/base/types.h"

struct Snes;
struct Ppu;
struct Dma;
struct GameInfo;

extern Snes *g_snes;
extern Ppu *g_ppu;
extern Dma *g_dma;
extern u8 *g_rom_data;
extern u8 *g_sram;
extern int g_sram_len;
extern const GameInfo *g_game_info;
extern u32 g_frame_counter;
extern u64 g_state_generation;
extern u8 g_audio_muted;
extern double g_host_audio_rate;
extern void (*g_lock_release_hook)();

double snes_get_host_audio_rate();
// Accepted only from 8000 to 192000 Hz inclusive; anything else is ignored.
void snes_set_host_audio_rate(int hz);

void snes_set_lock_release_hook(void (*hook)());
// Runs the hook unless none is set, run-ahead has muted audio, or this thread is already in it.
void snes_run_lock_release_hook();

u64 snes_get_state_generation();

// The title's key, or "unknown" without a hook record or key.
const char *rt_title_key();

// Charges 40 master cycles per line (kRtLineCycles) of CPU time since the previous call. Inline
// because the bridge's run loop calls it at its line marks; the whole-line case is out of line.
constexpr u64 kRtLineCycles = 1364;  // master cycles of one scanline
extern u64 g_line_remainder;
extern u64 g_line_baseline;
void rt_add_line_overhead_lines();
inline void rt_add_line_overhead() {
  const u64 clock = g_cpu.master_cycles, baseline = g_line_baseline;
  if (baseline != 0 && clock >= baseline) {
    const u64 remainder = g_line_remainder + (clock - baseline);
    if (remainder >= kRtLineCycles) {
      rt_add_line_overhead_lines();
      return;
    }
    g_line_remainder = remainder;
  }
  g_line_baseline = clock;
}
// The clock at which rt_add_line_overhead next does more than move the time since its baseline
// into the remainder: where it charges a line, or at once when it would start the count anew (no
// baseline yet, the clock behind it). Below it a caller that only moves the clock forward may
// leave its calls out, as long as nothing reads or moves the count meanwhile, and settle with one.
inline u64 rt_line_overhead_due() {
  const u64 baseline = g_line_baseline, remainder = g_line_remainder;
  if (baseline == 0 || g_cpu.master_cycles < baseline) return 0;
  return remainder >= kRtLineCycles ? baseline : baseline + (kRtLineCycles - remainder);
}
void rt_line_overhead_rebase();
void rt_line_overhead_get(u64 *remainder, u64 *baseline);
void rt_line_overhead_set(u64 remainder, u64 baseline);

// The compiled body or interpreter slice now running ("(none)" when nothing is); the call
// stack keeps it, the bus, the write log and the crash handlers read it.
extern const char *g_current_func_name;
