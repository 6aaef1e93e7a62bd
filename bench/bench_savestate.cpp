// Save-state images of a running game, as rewind and run-ahead take them every frame: the size
// of one image (with the title's resume block) and the time to serialise one and to load one
// back with its dry run. Target: save plus load under 1 ms.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/bench_rom.h"
#include "runtime/base/process.h"
#include "runtime/frame_driver.h"
#include "runtime/startup.h"
#include "services/savestate.h"
#include "src/gen/title.h"

namespace {

bool boot(benchmark::State &state) {
  const std::vector<u8> rom = bench_read_rom("Games/MonsterFarmJump/MonsterFarmJump.sfc");
  if (rom.empty()) {
    state.SkipWithError("test ROM not found");
    return false;
  }
  rt_set_game_info(&g_title_game_info);
  if (!g_snes && !SnesInit(rom.data(), int(rom.size()))) {
    state.SkipWithError("ROM refused");
    return false;
  }
  for (int k = 0; k < 120; k++) snes_run_frame(0);  // into the game
  return true;
}

enum Work { kSave, kLoad, kBoth };

void run(benchmark::State &state, Work work) {
  if (!boot(state)) return;
  std::vector<u8> image(state_serialize(nullptr, 0));
  if (image.empty() || state_serialize(image.data(), image.size()) != image.size()) {
    state.SkipWithError("no image");
    return;
  }
  for (auto _ : state) {
    if (work != kLoad) benchmark::DoNotOptimize(state_serialize(image.data(), image.size()));
    if (work != kSave && !state_load_buffer(image.data(), image.size())) {
      state.SkipWithError("load refused");
      return;
    }
    benchmark::ClobberMemory();
  }
  state.counters["image_bytes"] = double(image.size());
  state.SetBytesProcessed(i64(state.iterations()) * i64(image.size()));
}

void BM_StateSave(benchmark::State &state) { run(state, kSave); }
void BM_StateLoad(benchmark::State &state) { run(state, kLoad); }
void BM_StateSaveAndLoad(benchmark::State &state) { run(state, kBoth); }

BENCHMARK(BM_StateSave)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StateLoad)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StateSaveAndLoad)->Unit(benchmark::kMicrosecond);

}  // namespace
