/*
 * Fills the machine's table of audio entries with plain forwards to the board, clock, trace and
 * MSU-1 functions and a few small adapters. The entries that sync or write a port first attach the
 * given board, because the sync layer works on one current board. The table is of use only after
 * apu_install_link has run.
 */
#include "snes/apu/apu_link.h"

#include "runtime/base/process.h"
#include "snes/apu/apu.h"
#include "snes/apu/apu_sync.h"
#include "snes/apu/audio_stats.h"
#include "snes/apu/dsp.h"
#include "snes/apu/msu1.h"
#include "snes/part_links.h"
#include "snes/snes.h"

namespace {

// The sync works on the machine's unit and spends the machine's touch-mode budget.
void bind(Apu *apu) { apu_sync_attach(apu, (g_snes && g_snes->apu == apu) ? &g_snes->apu_budget : nullptr); }

Apu *link_create() {
  Apu *apu = apu_new();
  // Attached without a budget; bind() supplies the machine's once g_snes holds this board.
  if (apu) apu_sync_attach(apu, nullptr);
  return apu;
}

void link_destroy(Apu *apu) {
  // Detached before it is freed, so the sync layer keeps no dead pointer; another board that is
  // attached stays so.
  if (apu_sync_apu() == apu) apu_sync_attach(nullptr, nullptr);
  apu_free(apu);
}

void link_sync_to_cpu(Apu *apu) {
  bind(apu);
  apu_sync_to_cpu();
}

void link_port_write(Apu *apu, u16 address, u8 value) {
  bind(apu);
  apu_cpu_write_port(address, value);
}

}  // namespace

void apu_install_link() {
  ApuLink &l = g_apu_link;
  l.create = link_create;
  l.destroy = link_destroy;
  l.reset = apu_reset;
  l.sync_to_cpu = link_sync_to_cpu;
  // Reads the latch as it stands without running the board; catching up first is up to the caller.
  l.read_output_port = [](Apu *apu, u8 port) { return apu->output_ports[port & 3]; };
  l.trace_cpu_read = apu_trace_cpu_read;
  l.port_write = link_port_write;
  // The table passes the port, not the address: hooks see its first mirror.
  l.read_filter = [](Apu *, u8 port, u8 value) { return apu_port_read_filter(u16(0x2140 + (port & 3)), value); };
  l.run_cycles = [](Apu *apu, u32 cycles) { apu_run_cycles(apu, cycles); };
  l.set_producer = [](int context) { audio_stats_set_producer(u8(context)); };
  l.clock_reset = apu_clock_reset;
  l.console_reset_clock = apu_clock_console_reset;
  l.resampler_reset = audio_resampler_reset;
  l.ring_write_pos = [](Apu *apu) { return int(dsp_ring_write_pos(apu->dsp)); };
  l.ring_set_write_pos = [](Apu *apu, int pos) { dsp_ring_set_write_pos(apu->dsp, u32(pos)); };
  l.set_output_muted = [](Apu *apu, u8 muted) { apu->dsp->output_muted = muted ? 1 : 0; };
  l.enable_continuous_clock = [] { g_apu_clock_continuous = 1; };
  l.continuous_clock = [] { return g_apu_clock_continuous != 0; };
  l.last_advance = [] { return g_apu_last_advance; };
  l.set_beam_source = audio_trace_set_position_source;
  l.msu1_init = msu1_init;
  l.msu1_active = msu1_active;
  l.msu1_read = msu1_read;
  l.msu1_write = msu1_write;
}
