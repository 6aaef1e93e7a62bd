/*
 * Defines the process-wide game state and charges refresh time to the CPU clock. The charge turns
 * clock movement since g_line_baseline into whole lines and keeps the rest in g_line_remainder for
 * the next call. The lock release hook runs behind a per-thread guard.
 */
#include "runtime/base/process.h"

#include "runtime/base/cpu_state.h"
#include "runtime/base/title.h"

Snes *g_snes;
Ppu *g_ppu;
Dma *g_dma;
u8 *g_rom_data;
u8 *g_sram;
int g_sram_len;
const GameInfo *g_game_info;
u32 g_frame_counter;
u64 g_state_generation;
u8 g_audio_muted;
u64 g_line_remainder;
u64 g_line_baseline;
double g_host_audio_rate = 32040.0;
void (*g_lock_release_hook)();

namespace {
constexpr u64 kRefreshCycles = 40;    // DRAM refresh stall per line
constexpr u64 kMaxChargedLines = 4096;


thread_local bool t_audio_wait_busy;
}  // namespace

double snes_get_host_audio_rate() { return g_host_audio_rate; }

void snes_set_host_audio_rate(int hz) {
  if (hz >= 8000 && hz <= 192000) g_host_audio_rate = double(hz);
}

void snes_set_lock_release_hook(void (*hook)()) { g_lock_release_hook = hook; }

void snes_run_lock_release_hook() {
  void (*hook)() = g_lock_release_hook;
  if (!hook || g_audio_muted || t_audio_wait_busy) return;
  // If the hook takes and leaves the guest lock itself, this flag stops it from being entered
  // again.
  t_audio_wait_busy = true;
  hook();
  t_audio_wait_busy = false;
}

u64 snes_get_state_generation() { return g_state_generation; }

const char *rt_title_key() {
  if (!g_game_info || !g_game_info->title_key || !*g_game_info->title_key) return "unknown";
  return g_game_info->title_key;
}

void rt_add_line_overhead_lines() {
  u64 clock = g_cpu.master_cycles;
  if (g_line_baseline != 0 && clock >= g_line_baseline) {
    // With a remainder of 1300 and 100 new cycles, 1400 makes one line: 36 stay over and the clock
    // gains 40.
    g_line_remainder += clock - g_line_baseline;
    u64 lines = g_line_remainder / kRtLineCycles;
    if (lines > kMaxChargedLines) {
      // A jump this large is a load or a stall, not running code: charge nothing.
      g_line_remainder = 0;
    } else if (lines >= 1) {
      g_line_remainder %= kRtLineCycles;
      clock += kRefreshCycles * lines;
      g_cpu.master_cycles = clock;
    }
  }
  // Taken after the charge, so the added stall is not counted as running time. A clock behind the
  // baseline lands here too, with the remainder kept.
  g_line_baseline = clock;
}

void rt_line_overhead_rebase() { g_line_baseline = g_cpu.master_cycles; }

void rt_line_overhead_get(u64 *remainder, u64 *baseline) {
  if (remainder) *remainder = g_line_remainder;
  if (baseline) *baseline = g_line_baseline;
}

void rt_line_overhead_set(u64 remainder, u64 baseline) {
  g_line_remainder = remainder;
  g_line_baseline = baseline;
}

const char *g_current_func_name = "(none)";
