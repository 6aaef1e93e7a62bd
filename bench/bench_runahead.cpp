// Shown frames per second with run-ahead 0, 1 and 2 on a small homebrew game, headless but with
// the picture drawn as the host draws it: run-ahead N runs N + 1 guest frames, one snapshot and
// one rollback for each shown frame. The snapshot and rollback alone are timed too, so their
// share of a shown frame can be read beside the frame time of run-ahead 0.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_rom.h"
#include "runtime/base/process.h"
#include "runtime/frame_driver.h"
#include "runtime/frame_runner.h"
#include "runtime/startup.h"
#include "services/runahead.h"
#include "services/savestate.h"
#include "snes/ppu.h"
#include "snes/snes.h"
#include "src/gen/title.h"

namespace {


u32 s_pixels[256 * 224];
u32 s_host_frame;

// The host's callback, reduced to its picture work: the real frame's picture is never shown, so
// it is replayed without drawing, as the host does.
void capture(void *context, int present) {
  g_snes->frame_hidden = present ? 0 : 1;
  interp_render_frame();
  g_snes->frame_hidden = 0;
  if (present) ++*static_cast<u32 *>(context);
}

// The machine is built once; every benchmark starts from the same moment of the game, the
// snapshot taken after its boot, loaded as a save state with the trailer applied.
std::vector<u8> s_start;

bool boot(benchmark::State &state) {
  if (s_start.empty()) {
    if (!bench_boot_rom(state, "Games/MonsterFarmJump/MonsterFarmJump.sfc", &g_title_game_info)) {
      return false;
    }
    for (int k = 0; k < 300; k++) snes_run_frame(0);  // past the boot
    s_start.resize(snapshot_size_bound());
    s_start.resize(snapshot_capture(s_start.data(), s_start.size()));
    if (s_start.empty()) {
      state.SkipWithError("no snapshot");
      return false;
    }
  }
  runahead_reset_for_tests();
  const size_t image = s_start.size() - kSnapshotTailSize;
  RbrsTrailer trailer;
  memcpy(trailer.bytes, s_start.data() + image + 4, kRbrsTrailerSize);
  if (!state_load_buffer(s_start.data(), image)) {
    state.SkipWithError("start state refused");
    return false;
  }
  rbrs_trailer_apply(&trailer);
  return true;
}

// Arguments: frames ahead, then the renderer (1 the fast one, the program's default; 0 the
// reference one).
void BM_RunaheadFrame(benchmark::State &state) {
  if (!boot(state)) return;
  ppu_set_output(g_ppu, s_pixels, 256 * 4, state.range(1) ? kPpuFlagFast : 0, 224);
  const int frames = int(state.range(0));
  runahead_set_frames(frames);
  runahead_set_capture(capture, &s_host_frame);
  u64 shown = 0;
  for (auto _ : state) {
    if (!runahead_frame(0)) {
      snes_run_frame(0);
      capture(&s_host_frame, 1);
    }
    shown++;
  }
  state.counters["frames_per_s"] = benchmark::Counter(double(shown), benchmark::Counter::kIsRate);
  runahead_reset_for_tests();
}

// One snapshot and one rollback, the fixed cost run-ahead adds to every shown frame.
void BM_SnapshotAndRollback(benchmark::State &state) {
  if (!boot(state)) return;
  std::vector<u8> buffer(snapshot_size_bound());
  for (auto _ : state) {
    const size_t total = snapshot_capture(buffer.data(), buffer.size());
    if (!total || !snapshot_restore(buffer.data(), total)) {
      state.SkipWithError("snapshot failed");
      return;
    }
  }
  state.counters["bytes"] = double(snapshot_capture(buffer.data(), buffer.size()));
}

BENCHMARK(BM_RunaheadFrame)
    ->ArgsProduct({{0, 1, 2}, {1, 0}})
    ->Iterations(1500)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SnapshotAndRollback)->Iterations(1500)->Unit(benchmark::kMicrosecond);

}  // namespace
