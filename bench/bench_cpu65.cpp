// Throughput of the 65816 interpreter core on a realistic mix (loops, 16-bit arithmetic,
// indexed loads and stores, calls) over a flat RAM bus through the callbacks. Reports
// millions of instructions per second and nanoseconds per instruction.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench/cpu65_mix.h"
#include "runtime/base/cpu65.h"

namespace {

// 16 MiB covers the full 24-bit address space, so a bank and offset together index it directly,
// with no mapping or bounds check.
struct Ram {
  std::vector<u8> mem = std::vector<u8>(1u << 24);
};

u8 ram_read8(void *ctx, u32 a) { return static_cast<Ram *>(ctx)->mem[a]; }
void ram_write8(void *ctx, u32 a, u8 v) { static_cast<Ram *>(ctx)->mem[a] = v; }
// The caller passes both byte addresses, so any wrap between them is already settled here; bytes
// $34 at lo and $12 at hi give $1234.
bool ram_read16(void *ctx, u32 lo, u32 hi, u16 *out) {
  const u8 *m = static_cast<Ram *>(ctx)->mem.data();
  *out = u16(m[lo] | (m[hi] << 8));
  return true;
}
bool ram_write16(void *ctx, u32 lo, u32 hi, u16 v, bool) {
  u8 *m = static_cast<Ram *>(ctx)->mem.data();
  m[lo] = u8(v);
  m[hi] = u8(v >> 8);
  return true;
}

// With every address plain RAM, the mix can copy to $2000, which would be I/O on the real machine.
void load_program(Ram &ram) {
  cpu65_mix_load([&](u32 at, u8 v) { ram.mem[at] = v; }, 0x2000);
}

// The RAM is static and outlives each call, so the program is loaded again before every run, while
// the core starts fresh.
void run(benchmark::State &state, bool fast_paths) {
  static Ram ram;
  load_program(ram);
  Cpu65 core{};
  core.ctx = &ram;
  core.read8 = ram_read8;
  core.write8 = ram_write8;
  // Without this step both word callbacks stay null from the value initialisation, leaving the
  // core only the byte callbacks.
  if (fast_paths) {
    core.read16 = ram_read16;
    core.write16 = ram_write16;
  }
  cpu65_reset(&core);
  // Over a million steps between clock readings make the cost of now_ns negligible per
  // instruction.
  constexpr int kStepsPerRound = 1 << 20;
  u64 instructions = 0, cycles = 0, elapsed = 0;
  for (auto _ : state) {
    u64 start = now_ns();
    for (int n = 0; n < kStepsPerRound; n++) cycles += runOpcode(&core);
    elapsed += now_ns() - start;
    instructions += kStepsPerRound;
  }
  benchmark::DoNotOptimize(cycles);
  // Instructions per nanosecond times 1000 is millions per second: 1,000,000 instructions in
  // 10,000,000 ns give 100 MIPS and 10 ns each.
  state.counters["MIPS"] = double(instructions) * 1e3 / double(elapsed);
  state.counters["ns_per_instr"] = double(elapsed) / double(instructions);
  state.counters["cycles_per_instr"] = double(cycles) / double(instructions);
}

void BM_Cpu65Mix(benchmark::State &state) { run(state, true); }
BENCHMARK(BM_Cpu65Mix)->Unit(benchmark::kMillisecond);

void BM_Cpu65MixBytePath(benchmark::State &state) { run(state, false); }
BENCHMARK(BM_Cpu65MixBytePath)->Unit(benchmark::kMillisecond);

}  // namespace
