// The cost the interpreter bridge adds per instruction: bench_cpu65's instruction mix placed in a
// LoROM image and run on the headless machine, once by the bare core over the machine's bus
// (bus_read8 / bus_write8, nothing else) and once through the bridge's scheduled slices (bus
// hooks and their counts, time and machine catch-up, APU debt, traces, idle detection). Set
// beside bench_cpu65's flat-RAM figure. The bridge's slices run once more with the audio unit held
// still (DROVANE_INTERP_NOAPU; the mix never talks to it), which leaves the bridge's own share:
// the difference is the audio unit's time, paid in the batches the bridge settles.
#include <benchmark/benchmark.h>

#include <cstring>
#include <utility>
#include <vector>

#include "bench/cpu65_mix.h"
#include "platform/platform.h"
#include "runtime/base/cpu65.h"
#include "runtime/base/cpu_state.h"
#include "runtime/base/env_switch.h"
#include "runtime/base/process.h"
#include "runtime/bridge.h"
#include "runtime/frame_runner.h"
#include "runtime/startup.h"
#include "snes/bus.h"

namespace {

constexpr u16 kCopyTo = 0x0600;  // low work RAM: the flat bench's $2000 is I/O on the machine

// A 64 KiB LoROM image holding the mix ($00:8000 is image $0000, $01:8000 image $8000), with its
// header, an RTI for every vector but reset, and the work-RAM bytes the mix expects.
struct MixImage {
  std::vector<u8> rom = std::vector<u8>(0x10000, 0);
  std::vector<std::pair<u32, u8>> ram;
  MixImage() {
    cpu65_mix_load(
        [&](u32 at, u8 v) {
          const u8 bank = u8(at >> 16);
          const u16 a = u16(at);
          if ((bank & 0xFE) == 0x7E || a < 0x2000) ram.push_back({at, v});
          else rom[u32(bank & 1) << 15 | (a & 0x7FFF)] = v;
        },
        kCopyTo);
    rom[0x0100] = 0x40;  // RTI at $00:8100
    for (u32 v = 0x7FE4; v < 0x7FFC; v += 2) {
      rom[v] = 0x00;
      rom[v + 1] = 0x81;
    }
    rom[0x7FFE] = 0x00;
    rom[0x7FFF] = 0x81;
    const char title[] = "DROVANE BRIDGE BENCH ";
    memcpy(&rom[0x7FC0], title, 21);
    rom[0x7FD5] = 0x20;  // LoROM
    rom[0x7FD6] = 0x00;
    rom[0x7FD7] = 0x06;  // 64 KiB
    rom[0x7FD9] = 0x01;
    rom[0x7FDC] = 0xFF;
    rom[0x7FDD] = 0xFF;
    u32 sum = 0;
    for (u8 b : rom) sum += b;
    sum &= 0xFFFF;
    rom[0x7FDC] = u8(~sum);
    rom[0x7FDD] = u8(~sum >> 8);
    rom[0x7FDE] = u8(sum);
    rom[0x7FDF] = u8(sum >> 8);
  }
};

bool boot(benchmark::State &state, const MixImage &image) {
  interp_clear_resume();
  if (!SnesInit(image.rom.data(), int(image.rom.size()))) {
    state.SkipWithError("image refused");
    return false;
  }
  for (const auto &[at, v] : image.ram) g_ram[((at >> 16) & 1) << 16 | (at & 0xFFFF)] = v;
  return true;
}

void report(benchmark::State &state, u64 instructions, u64 elapsed) {
  state.counters["ns_per_instr"] = instructions ? double(elapsed) / double(instructions) : 0;
  state.counters["MIPS"] = elapsed ? double(instructions) * 1e3 / double(elapsed) : 0;
}

u8 machine_read8(void *ctx, u32 a) { return bus_read8(static_cast<CpuState *>(ctx), u8(a >> 16), u16(a)); }
void machine_write8(void *ctx, u32 a, u8 v) { bus_write8(static_cast<CpuState *>(ctx), u8(a >> 16), u16(a), v); }

void BM_CoreOnMachineBus(benchmark::State &state) {
  static const MixImage image;
  if (!boot(state, image)) return;
  Cpu65 core{};
  core.ctx = &g_cpu;
  core.read8 = machine_read8;
  core.write8 = machine_write8;
  cpu65_reset(&core);
  constexpr int kSteps = 1 << 18;
  u64 instructions = 0, elapsed = 0, cycles = 0;
  for (auto _ : state) {
    const u64 t0 = now_ns();
    for (int n = 0; n < kSteps; n++) cycles += runOpcode(&core);
    elapsed += now_ns() - t0;
    instructions += kSteps;
  }
  benchmark::DoNotOptimize(cycles);
  report(state, instructions, elapsed);
}

void run_slices(benchmark::State &state, bool audio) {
  static const MixImage image;
  plat_setenv("DROVANE_INTERP_NOAPU", audio ? nullptr : "1");
  env_switches_reset_for_tests();  // the switch is read once per process otherwise
  if (!boot(state, image)) return;
  u32 pc = 0x008000;
  u64 instructions = 0, elapsed = 0;
  for (auto _ : state) {
    // One frame's worth of CPU time per slice, as the frame runner gives a busy program.
    const u64 i0 = cpu65_total_instructions(), t0 = now_ns();
    ibr_set_deadline(g_cpu.master_cycles + 357368);
    ibr_run_scheduled(&g_cpu, pc);
    ibr_set_deadline(0);
    elapsed += now_ns() - t0;
    instructions += cpu65_total_instructions() - i0;
    if (ibr_resume_pc()) pc = ibr_resume_pc();
  }
  report(state, instructions, elapsed);
  plat_setenv("DROVANE_INTERP_NOAPU", nullptr);
  env_switches_reset_for_tests();
}

void BM_BridgeSlices(benchmark::State &state) { run_slices(state, true); }
void BM_BridgeSlicesAudioHeld(benchmark::State &state) { run_slices(state, false); }

BENCHMARK(BM_CoreOnMachineBus)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BridgeSlices)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BridgeSlicesAudioHeld)->Unit(benchmark::kMicrosecond);

}  // namespace
