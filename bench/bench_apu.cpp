// Cost of the audio unit: one guest frame of audio (the SPC700 running a driver-like loop and
// the S-DSP making 534 samples with all eight voices and echo on), the same frame of a board
// just out of reset (the boot ROM waiting on the ports, every voice silent) run in the small
// slices the interpreter bridge hands it, a frame of S-DSP samples with every voice silent
// made a batch at a time, and one host block of resampled output.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "runtime/base/process.h"
#include "snes/apu/apu.h"
#include "snes/apu/apu_sync.h"
#include "snes/apu/dsp.h"
#include "snes/apu/spc700.h"

namespace {

void dsp(Apu *apu, u8 reg, u8 value) { dsp_write(apu->dsp, reg, value); }

// Eight looping voices at different pitches with ADSR and GAIN envelopes, echo with an 8-tap
// FIR and feedback, and an SPC700 loop that reads a timer and rewrites a pitch register.
Apu *make_busy_apu() {
  Apu *apu = apu_new();
  apu_reset(apu);
  u8 *ram = apu->ram;
  // Directory at $0100: eight sources, each a two-block looping sample.
  for (int s = 0; s < 8; s++) {
    u16 start = u16(0x1000 + s * 0x40);
    ram[0x100 + 4 * s] = u8(start);
    ram[0x101 + 4 * s] = u8(start >> 8);
    ram[0x102 + 4 * s] = u8(start);
    ram[0x103 + 4 * s] = u8(start >> 8);
    for (int b = 0; b < 2; b++) {
      u8 *blk = ram + start + 9 * b;
      blk[0] = u8((0xB0 - 0x10 * (s & 3)) | ((s % 3 + 1) << 2) | (b ? 3 : 0));
      for (int k = 1; k < 9; k++) blk[k] = u8((k * 37 + s * 11 + b * 5) ^ 0x5A);
    }
  }
  dsp(apu, 0x5D, 0x01);
  for (int v = 0; v < 8; v++) {
    u8 base = u8(v << 4);
    dsp(apu, base | 0x0, u8(0x30 + 8 * v));
    dsp(apu, base | 0x1, u8(0x50 - 4 * v));
    dsp(apu, base | 0x2, u8(0x11 * v));
    dsp(apu, base | 0x3, u8(0x08 + v));
    dsp(apu, base | 0x4, u8(v));
    dsp(apu, base | 0x5, (v & 1) ? 0x00 : 0x9F);
    dsp(apu, base | 0x6, 0xE8);
    dsp(apu, base | 0x7, (v & 1) ? 0xC8 : 0x7F);
    dsp(apu, base | 0xF, u8(v == 0 ? 0x7F : (v & 1) ? 0x08 : u8(-8)));
  }
  dsp(apu, 0x0C, 0x60);
  dsp(apu, 0x1C, 0x60);
  dsp(apu, 0x2C, 0x30);
  dsp(apu, 0x3C, 0x30);
  dsp(apu, 0x0D, 0x40);
  dsp(apu, 0x2D, 0x04);  // voice 2 modulated by voice 1
  dsp(apu, 0x4D, 0xFF);
  dsp(apu, 0x6D, 0x80);
  dsp(apu, 0x7D, 0x02);
  dsp(apu, 0x6C, 0x00);
  dsp(apu, 0x4C, 0xFF);
  const u8 program[] = {
      0x8F, 0x10, 0xFA,  // MOV $FA,#$10
      0x8F, 0x01, 0xF1,  // MOV $F1,#$01
      0xE4, 0xFD,        // loop: MOV A,$FD
      0x60, 0x84, 0x20,  // CLRC; ADC A,$20
      0xC4, 0x20,        // MOV $20,A
      0x8F, 0x02, 0xF2,  // MOV $F2,#$02
      0xC4, 0xF3,        // MOV $F3,A
      0xC4, 0xF5,        // MOV $F5,A
      0x2F, 0xF0,        // BRA loop
  };
  for (size_t k = 0; k < sizeof program; k++) ram[0x400 + k] = program[k];
  apu->spc->pc = 0x400;
  apu->cycles_left = 0;
  apu_run_cycles(apu, 4 * kApuCyclesPerFrame);  // past the key-on transients
  dsp_ring_consume(apu->dsp, dsp_ring_available(apu->dsp));
  return apu;
}

void BM_ApuFrame(benchmark::State &state) {
  Apu *apu = make_busy_apu();
  for (auto _ : state) {
    apu_run_cycles(apu, kApuCyclesPerFrame);
    dsp_ring_consume(apu->dsp, dsp_ring_available(apu->dsp));
  }
  state.counters["samples/frame"] = 534;
  apu_free(apu);
}
BENCHMARK(BM_ApuFrame)->Unit(benchmark::kMicrosecond);

void BM_ApuIdleFrameInSlices(benchmark::State &state) {
  Apu *apu = apu_new();
  apu_reset(apu);
  const u64 slice = u64(state.range(0));
  for (auto _ : state) {
    for (u64 done = 0; done < kApuCyclesPerFrame; done += slice) apu_run_cycles(apu, slice);
    dsp_ring_consume(apu->dsp, dsp_ring_available(apu->dsp));
  }
  apu_free(apu);
}
BENCHMARK(BM_ApuIdleFrameInSlices)->Arg(7)->Arg(534)->Unit(benchmark::kMicrosecond);

// A frame of samples from an S-DSP whose voices are all silent, in batches of range(0): just
// out of reset (echo off, no pitch), or between a game's notes (range(1) = 1: the voices
// released with their pitch left set, echo writes and the filter on over a buffer of zeros).
void BM_DspSilentFrame(benchmark::State &state) {
  Apu *apu = apu_new();
  apu_reset(apu);
  SDsp *d = apu->dsp;
  if (state.range(1)) {
    Apu *busy = make_busy_apu();
    memcpy(apu->ram, busy->ram, sizeof apu->ram);
    for (u8 reg = 0; reg < 0x80; reg++)
      if (reg != 0x4C && reg != 0x7C) dsp_write(d, reg, busy->dsp->regs[reg]);
    apu_free(busy);
    dsp_write(d, 0x6C, 0x00);  // echo writes on
    dsp_write(d, 0x5C, 0xFF);  // everything released
  }
  dsp_run_samples(d, 2048);  // the releases run out
  // The echo tail has died away (the bench's feedback would ring on for long).
  memset(apu->ram + d->esa, 0, 4u * d->echo_length);
  memset(d->fir_hist_l, 0, sizeof d->fir_hist_l);
  memset(d->fir_hist_r, 0, sizeof d->fir_hist_r);
  dsp_ring_consume(d, dsp_ring_available(d));
  const u32 batch = u32(state.range(0));
  for (auto _ : state) {
    for (u32 done = 0; done < 534; done += batch) dsp_run_samples(d, 534 - done < batch ? 534 - done : batch);
    dsp_ring_consume(d, dsp_ring_available(d));
  }
  apu_free(apu);
}
BENCHMARK(BM_DspSilentFrame)->Args({1, 0})->Args({534, 0})->Args({1, 1})->Args({534, 1})->Unit(benchmark::kMicrosecond);

void BM_ProduceAudioBlock(benchmark::State &state) {
  Apu *apu = make_busy_apu();
  double budget = 0;
  apu_sync_attach(apu, &budget);
  snes_set_host_audio_rate(48000);
  apu_run_cycles(apu, 5 * kApuCyclesPerFrame);
  const int frames = int(state.range(0));
  std::vector<i16> out(2 * size_t(frames));
  for (auto _ : state) {
    // Keep the ring near its target, as the frame loop would.
    SDsp *d = apu->dsp;
    if (dsp_ring_available(d) < kResamplerTargetFill) d->ring_write = d->ring_read + kResamplerTargetFill;
    apu_produce_audio(out.data(), frames, 2);
    benchmark::DoNotOptimize(out.data());
  }
  apu_sync_attach(nullptr, nullptr);
  apu_free(apu);
}
BENCHMARK(BM_ProduceAudioBlock)->Arg(512)->Unit(benchmark::kMicrosecond);

}  // namespace
