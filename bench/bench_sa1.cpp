// Throughput of the SA-1 on its own memory map: a loop of I-RAM increments, arithmetic-unit
// reads and writes, one frame's worth of master cycles per iteration, with the timer idle and
// with its H/V match armed. Reports SA-1 steps per second.
#include <benchmark/benchmark.h>

#include <vector>

#include "snes/coproc/sa1.h"
#include "snes/snes.h"

namespace {

// lda #$FF; sta $222A; loop: inc $3000; lda $2306; sta $2254; bra loop
const u8 kLoop[] = {0xA9, 0xFF, 0x8D, 0x2A, 0x22, 0xEE, 0x00, 0x30, 0xAD, 0x06, 0x23, 0x8D, 0x54, 0x22, 0x80, 0xF5};

void run(benchmark::State &state, bool timer) {
  std::vector<u8> rom(0x100000), bwram(0x10000);
  for (size_t k = 0; k < sizeof kLoop; k++) rom[k] = kLoop[k];
  Sa1 *s = sa1_new(rom.data(), u32(rom.size()), bwram.data(), u32(bwram.size()));
  sa1_write(s, 0x00, 0x2203, 0x00);
  sa1_write(s, 0x00, 0x2204, 0x80);
  sa1_write(s, 0x00, 0x2200, 0x00);
  if (timer) {
    sa1_cpu_write(s, 0x2212, 0x40);
    sa1_cpu_write(s, 0x2214, 0x80);
    sa1_cpu_write(s, 0x2210, 0x03);
  }
  u64 steps = 0;
  for (auto _ : state) {
    const u64 before = s->steps;
    sa1_run(s, s->time + kSnesFrameCycles);
    steps += s->steps - before;
  }
  state.counters["steps/s"] = benchmark::Counter(double(steps), benchmark::Counter::kIsRate);
  sa1_free(s);
}

void BM_Sa1Loop(benchmark::State &state) { run(state, false); }
void BM_Sa1LoopWithTimer(benchmark::State &state) { run(state, true); }
BENCHMARK(BM_Sa1Loop);
BENCHMARK(BM_Sa1LoopWithTimer);

}  // namespace
