// The rewind ring on a small homebrew game: what one capture costs (a state image into a
// pre-sized slot and the thumbnail copy) and how much memory the ring holds at its default
// depth once every slot has been reached.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_rom.h"
#include "runtime/base/process.h"
#include "runtime/base/title.h"
#include "runtime/frame_driver.h"
#include "runtime/frame_runner.h"
#include "runtime/startup.h"
#include "services/rewind.h"

namespace {

const GameInfo kGame = {.title_key = "bench", .frame_entry = interp_run_frame};

bool boot(benchmark::State &state) {
  const std::vector<u8> image = bench_read_rom("Games/MonsterFarmJump/MonsterFarmJump.sfc");
  if (image.empty()) {
    state.SkipWithError("test ROM not found");
    return false;
  }
  g_game_info = &kGame;
  if (!g_snes && !SnesInit(image.data(), int(image.size()))) {
    state.SkipWithError("ROM refused");
    return false;
  }
  for (int k = 0; k < 60; k++) snes_run_frame(0);  // past the boot
  return true;
}

// One capture every frame (interval 1) into a ring already round once, so no slot allocates.
void BM_RewindCapture(benchmark::State &state) {
  if (!boot(state)) return;
  snes_rewind_free();
  snes_rewind_configure(1, 60, 1);
  snes_rewind_init();
  std::vector<u32> picture(256 * 224, 0x00406080u);
  for (int k = 0; k < 60; k++) {
    snes_rewind_set_frame(picture.data(), 256, 224);
    snes_rewind_capture();
  }
  for (auto _ : state) {
    snes_rewind_set_frame(picture.data(), 256, 224);
    snes_rewind_capture();
  }
  const RewindInfo info = snes_rewind_info();
  state.counters["snapshot_bytes"] = double(info.snapshot_size);
  snes_rewind_free();
}

// The default ring (60 slots every 6 frames) filled by a minute of play: its memory in bytes,
// the slot records with their thumbnails included.
void BM_RewindDefaultRingMemory(benchmark::State &state) {
  if (!boot(state)) return;
  snes_rewind_free();
  snes_rewind_configure(1, 60, 6);  // the defaults
  snes_rewind_init();
  for (auto _ : state) {
    for (int k = 0; k < 60 * 6; k++) {
      snes_run_frame(0);
      snes_rewind_capture();
    }
  }
  const RewindInfo info = snes_rewind_info();
  state.counters["depth"] = info.depth;
  state.counters["snapshot_bytes"] = double(info.snapshot_size);
  state.counters["ring_bytes"] = double(info.bytes);
  state.counters["ring_MiB"] = double(info.bytes) / 1048576.0;
  state.counters["full_ring_bytes"] = double(snes_rewind_full_ring_bytes(info.depth, info.snapshot_size));
  snes_rewind_free();
}

BENCHMARK(BM_RewindCapture)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RewindDefaultRingMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
