/*
 * Builds the emulated machine around the global register file, resets it, and offers the host
 * small services on it. SnesInit replaces the machine in g_snes, installs the hooks, loads the
 * image, runs the title's init hook and then resets. snes_runtime_reset restarts the same machine
 * while the CPU's clocks run on. After either reset of a loaded machine, its clock and the
 * cartridge's chip are set to g_cpu.master_cycles, the time base they share.
 */
#include "runtime/startup.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/base/cpu_state.h"
#include "runtime/base/digest.h"
#include "runtime/base/guest_lock.h"
#include "runtime/base/process.h"
#include "runtime/base/title.h"
#include "runtime/bridge.h"
#include "runtime/frame_runner.h"
#include "runtime/program_module.h"
#include "snes/apu/apu_sync.h"
#include "snes/apu/audio_stats.h"
#include "snes/apu/msu1.h"
#include "snes/bus.h"
#include "snes/cart.h"
#include "snes/dma.h"
#include "snes/joy.h"
#include "snes/part_links.h"
#include "snes/ppu.h"
#include "snes/snes.h"

// Both tables are zero before any code runs, so a part that fills them from a static initialiser,
// as the write log does, doesn't depend on the order of files.
CoverageLink g_coverage_link;
StartupLinks g_startup_links;

namespace {

constexpr int kNoRomSramBytes = 2048;

bool s_flush_registered;

void run_init_hook() {
  if (g_game_info && g_game_info->init) g_game_info->init();
}

void publish_cart() {
  Cart *c = g_snes->cart;
  g_rom_data = c->rom;
  g_sram = c->sram;
  g_sram_len = c->sram_size;
}

void open_coverage_run(const Cart *c) {
  const CoverageLink &cov = g_coverage_link;
  if (cov.set_reason_provider) cov.set_reason_provider(aot_dispatch_policy_reason);
  if (cov.set_flush_callback) cov.set_flush_callback(rt_coverage_flush);
  // A second SnesInit in the same process must not queue the exit flush again.
  if (!s_flush_registered) {
    s_flush_registered = true;
    atexit(rt_coverage_flush);
  }
  // A capture left from an earlier machine is ended before the new one begins.
  if (cov.end_capture) cov.end_capture();

  u8 digest[32];
  char hex[65];
  sha256_buffer(c->rom, c->rom_size, digest);
  digest_to_hex(digest, 32, hex);

  const ProgramModule *m = program_module_find("main");
  const char *id = m ? m->id : "main";
  const char *program = (m && m->program_digest) ? m->program_digest : "";
  const char *generation = (m && m->generation_digest) ? m->generation_digest : "";
  if (cov.begin_capture) cov.begin_capture(hex, id, program, cart_type_name(c->type));
  if (cov.set_generation_digest) cov.set_generation_digest(generation);
}

}  // namespace

// The CPU's clock moves first and the machine then runs up to the new time: at 1000 with 80 cycles
// charged, it catches up to 1080.
void rt_charge_dma_cycles(Snes *snes, u64 cycles) {
  g_cpu.master_cycles += cycles;
  snes_catchup(snes, g_cpu.master_cycles);
}

void rt_get_beam_position(u16 *line, u16 *dot) {
  if (line) *line = g_snes ? g_snes->vpos : 0;
  if (dot) *dot = g_snes ? g_snes->hpos : 0;
}

void rt_coverage_flush() {
  if (g_coverage_link.write_checkpoint) g_coverage_link.write_checkpoint(rt_title_key());
}

void rt_seed_snes_cpu_regs() {
  if (!g_snes || !g_snes->cpu_regs) return;
  u8 *b = g_snes->cpu_regs->bytes;
  b[6] = 0xFF;
  b[7] = 0x01;
  b[10] = b[11] = 0;
  b[18] = 1;
  b[19] = b[20] = b[21] = b[22] = 0;
}

Snes *SnesInit(const u8 *rom, int size) {
  // One machine per process; a second start-up (tests) replaces the first.
  if (g_snes) {
    snes_free(g_snes);
    g_snes = nullptr;
  }
  // These came from the previous machine's cartridge, and a refused image returns before
  // publish_cart sets them again.
  g_rom_data = nullptr;
  g_sram = nullptr;
  g_sram_len = 0;

  g_snes = snes_new(g_ram);
  // The answers the lower floors ask of the bridge and the frame runner never change.
  ibr_install_links();
  interp_install_links();
  snes_set_dma_cost_hook(rt_charge_dma_cycles);
  // The pointer is copied now, so a hook put into g_startup_links later takes effect only at the
  // next SnesInit.
  snes_set_wram_write_hook(g_startup_links.wram_write_hook);

  cpu_state_init(&g_cpu, g_ram);
  cart_set_clock_source(g_snes->cart, &g_cpu.op_start_cycles);

  g_ppu = g_snes->ppu;
  g_dma = g_snes->dma;
  audio_trace_set_position_source(rt_get_beam_position);

  if (size != 0) {
    if (!rom || size < 0 || !snes_load(g_snes, rom, size)) {
      fprintf(stderr, "[snes_init] cannot load the ROM image (%d bytes): %s\n", size,
              (rom && size >= 0) ? snes_load_error() : "no image data");
      return nullptr;
    }
    // Set ahead of publish_cart so that the title's init hook can already see the ROM; g_sram
    // follows only at the end.
    g_rom_data = g_snes->cart->rom;
    open_coverage_run(g_snes->cart);
    run_init_hook();
    snes_reset(g_snes, true);
    apu_clock_reset();
    g_snes->master_clock = g_cpu.master_cycles;
    cart_coproc_rebase(g_snes->cart, g_cpu.master_cycles);
    rt_seed_snes_cpu_regs();
  } else {
    if (!cart_set_sram(g_snes->cart, kNoRomSramBytes)) {
      fprintf(stderr, "[snes_init] cannot allocate %d bytes of save RAM\n", kNoRomSramBytes);
      return nullptr;
    }
    run_init_hook();
    if (g_snes->ppu) ppu_reset(g_snes->ppu);
    if (g_snes->dma) dma_reset(g_snes->dma);
  }
  publish_cart();
  return g_snes;
}

void rt_set_game_info(const GameInfo *info) {
  g_game_info = info;
  if (g_coverage_link.set_default_enabled) g_coverage_link.set_default_enabled(info && info->coverage_default != 0);
  msu1_init();
}

void snes_runtime_reset(int flags) {
  const u64 t = g_cpu.master_cycles;
  g_state_generation++;
  g_frame_counter = 0;
  // The master clock doesn't restart, so the audio clock is told the time at which the reset
  // happens.
  apu_clock_console_reset(t);
  g_io_access_ticks = 0;
  g_apu_port_access_ticks = 0;
  // MEMSEL and HDMAEN read 0 after a reset, as at power-on.
  g_fastrom = 0;
  g_hdmaen_shadow = 0;

  // Clears the remainder and moves the baseline to the present, so no overhead is carried across
  // the reset.
  rt_line_overhead_set(0, g_cpu.master_cycles);

  if (g_snes) {
    // The audio thread reads the machine's output ring while it plays: the machine resets
    // under the guest lock, never beneath a callback.
    GuestLockScope lock;
    snes_reset(g_snes, true);
    g_snes->master_clock = g_cpu.master_cycles;
    rt_seed_snes_cpu_regs();
    if (g_snes->ppu) ppu_reset(g_snes->ppu);
  }
  // The game starts again from its reset vector: power-on registers (the clocks run on) and no
  // interpreter resume point left over from before the reset.
  const u64 cpu_cycles = g_cpu.cpu_cycles, master = g_cpu.master_cycles, op_start = g_cpu.op_start_cycles;
  cpu_state_init(&g_cpu, g_ram);
  g_cpu.cpu_cycles = cpu_cycles;
  g_cpu.master_cycles = master;
  g_cpu.op_start_cycles = op_start;
  // The cartridge's chip runs on from the CPU's time, not from where it stood before.
  if (g_snes) cart_coproc_rebase(g_snes->cart, g_cpu.master_cycles);
  if (g_startup_links.interp_clear_resume) g_startup_links.interp_clear_resume();

  if (!(flags & 1) && g_sram && g_sram_len > 0) memset(g_sram, 0, size_t(g_sram_len));

  {
    // This scope ends before the title's reset hook below, so the hook doesn't run under this
    // lock.
    GuestLockScope lock;
    audio_resampler_reset();
  }
  if (g_game_info && g_game_info->reset) g_game_info->reset();
}

u32 snes_get_audio_ring_pos() {
  if (!g_snes) return 0;
  return g_snes->apu ? apu_get_audio_ring_pos() : 0;
}

void snes_set_audio_ring_pos(u32 pos) {
  if (!g_snes) return;
  if (g_snes->apu) apu_set_audio_ring_pos(pos);
}

void snes_set_audio_muted(u8 muted) {
  // With no APU to pass it to, the setting is stored directly so that it isn't lost.
  if (!g_snes || !g_snes->apu) {
    g_audio_muted = muted;
    return;
  }
  apu_set_audio_muted(muted);
}

void snes_enable_apu_time_scale() {
  g_apu_clock_continuous = 1;
}

double snes_get_apu_time_scale() {
  // Answers 1.0 until the continuous clock is on and an advance has been recorded. After that it
  // is the last advance over a nominal frame, so half of kApuCyclesPerFrame gives 0.5.
  if (!g_apu_clock_continuous || !g_apu_last_advance) return 1.0;
  return double(g_apu_last_advance) / double(kApuCyclesPerFrame);
}

void snes_produce_audio(i16 *out, int frames, int channels) {
  // Resamples the S-DSP ring to the host rate and mixes the playing MSU-1 track, under the lock.
  apu_produce_audio(out, frames, channels);
}

int snes_get_seat_count() { return joy_seat_count(); }

u32 rt_mask_opposite_directions(u32 w) {
  static const int kPairs[4] = {4, 6, 16, 18};  // Up+Down, Left+Right of players 1 and 2
  // Each entry is the lower bit of a pair: for 4 the mask is 30 hex, so a word of B0 loses both
  // directions and becomes 80, while 90 is left alone.
  for (int bit : kPairs) {
    const u32 pair = 3u << bit;
    if ((w & pair) == pair) w &= ~pair;
  }
  return w;
}

void snes_set_pad(int seat, int pad) {
  // Only the low 12 bits count, so the second player's masks find nothing here: FFF becomes F0F.
  const u16 word = u16(rt_mask_opposite_directions(u32(pad) & 0xFFF) & 0xFFF);
  joy_set_pad(seat, word);
  if (!g_snes) return;
  if (seat == 0) g_snes->pad1 = word;
  else if (seat == 1) g_snes->pad2 = word;
}
