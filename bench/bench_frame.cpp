// Whole frames of guest code through the frame driver, the frame runner and the interpreter
// bridge, headless (no picture): a small homebrew game and a CPU test ROM. Reports frames per
// second and nanoseconds per interpreted instruction, bridge included, to set beside
// bench_cpu65's bare-core figure.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_rom.h"
#include "runtime/base/cpu65.h"
#include "runtime/base/cpu_state.h"
#include "runtime/base/process.h"
#include "runtime/base/title.h"
#include "runtime/bridge.h"
#include "runtime/frame_driver.h"
#include "runtime/frame_runner.h"
#include "runtime/startup.h"

namespace {

const GameInfo kGame = {.title_key = "bench", .frame_entry = interp_run_frame};

void run_frames(benchmark::State &state, const char *rom) {
  const std::vector<u8> image = bench_read_rom(rom);
  if (image.empty()) {
    state.SkipWithError("test ROM not found");
    return;
  }
  g_game_info = &kGame;
  interp_clear_resume();  // each ROM starts at its own reset vector, whatever ran before
  if (!SnesInit(image.data(), int(image.size()))) {
    state.SkipWithError("ROM refused");
    return;
  }
  for (int k = 0; k < 60; k++) snes_run_frame(0);  // past the boot
  const u64 i0 = cpu65_total_instructions(), s0 = g_ibr_steps;
  u64 frames = 0;
  const u64 t0 = now_ns();
  for (auto _ : state) {
    snes_run_frame(0);
    frames++;
  }
  const double elapsed_ns = double(now_ns() - t0);
  const double instructions = double(cpu65_total_instructions() - i0);
  state.counters["frames_per_s"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
  state.counters["instr_per_frame"] = instructions / double(frames ? frames : 1);
  // Steps include the idle cycles of a stopped or waiting CPU, which the core's count leaves out.
  const double steps = double(g_ibr_steps - s0);
  state.counters["steps_per_frame"] = steps / double(frames ? frames : 1);
  state.counters["ns_per_step"] = steps > 0 ? elapsed_ns / steps : 0;
  state.counters["ns_per_instr"] = instructions > 0 ? elapsed_ns / instructions : 0;
}

void BM_FrameMonsterFarmJump(benchmark::State &state) {
  run_frames(state, "Games/MonsterFarmJump/MonsterFarmJump.sfc");
}
void BM_FrameCpuAdcTest(benchmark::State &state) { run_frames(state, "CPUTest/CPU/ADC/CPUADC.sfc"); }

BENCHMARK(BM_FrameMonsterFarmJump)->Iterations(5000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FrameCpuAdcTest)->Iterations(5000)->Unit(benchmark::kMicrosecond);

}  // namespace
