// Frames of a public homebrew game: milliseconds per drawn frame of each renderer (the replay of
// the captured register writes with the HDMA re-run, lines 0-224) at 256 and 800 pixels a row,
// the same replay for a frame whose picture nobody sees, and milliseconds per whole headless frame
// (CPU, APU and picture).
// The captured frames: the character select of MonsterFarmJump (BG mode 3, over 100 sprites,
// colour math; no public test ROM shows mode 1 with sprites and colour math, and mode 3 takes
// the same line renderer path) and its play screen (mode 7 under HDMA, sprites, colour math).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "bench/bench_rom.h"
#include "runtime/base/process.h"
#include "runtime/frame_driver.h"
#include "runtime/frame_runner.h"
#include "runtime/startup.h"
#include "services/runahead.h"
#include "snes/ppu.h"
#include "snes/ppu_wide.h"
#include "src/gen/title.h"

namespace {

constexpr const char *kGame = "Games/MonsterFarmJump/MonsterFarmJump.sfc";
constexpr u32 kPadStart = 1u << 3;

enum Scene { kCharacterSelect, kPlay };
// Frames run from power-on, Start pressed for 30 frames of every 60 to get past the menus.
constexpr long kSceneFrame[] = {800, 1200};

// The game is booted once and only ever moves forward: the benchmarks run in the order they
// are registered, each scene later than the one before.
bool s_booted = false;
long s_frame = 0;

u32 menu_pad(long frame) { return (frame / 30) % 2 ? kPadStart : 0; }

// `or_later` accepts a game already past the scene's frame (the play screen lasts).
bool boot_to(benchmark::State &state, Scene scene, bool or_later = false) {
  if (!s_booted) {
    if (!bench_boot_rom(state, kGame, &g_title_game_info)) return false;
    s_booted = true;
  }
  if (s_frame > kSceneFrame[scene] && !or_later) {
    state.SkipWithError("the game has already run past this scene");
    return false;
  }
  for (; s_frame < kSceneFrame[scene]; s_frame++) snes_run_frame(menu_pad(s_frame));
  return true;
}

// A buffer the PPU keeps pointing at between benchmarks.
std::vector<u32> s_parking(256 * 224);

void bind_output(std::vector<u32> *out, int width, u32 flags) {
  out->assign(size_t(width) * 224, 0);
  ppu_set_output(g_ppu, out->data(), width * 4, flags, 224);
  ppu_set_extra_side_columns(g_ppu, (width - 256) / 2);
}

void unbind_output() {
  ppu_set_extra_side_columns(g_ppu, 0);
  ppu_set_output(g_ppu, s_parking.data(), 256 * 4, 0, 224);
}

void render(benchmark::State &state, Scene scene, u32 flags) {
  if (!boot_to(state, scene)) return;
  const int width = int(state.range(0));
  std::vector<u32> out;
  bind_output(&out, width, flags);
  // The replay must leave the machine as it found it, or the timed loop measures other frames.
  ppu_render_frame(g_ppu, g_dma);
  const std::vector<u32> first = out;
  ppu_render_frame(g_ppu, g_dma);
  bool drawn = false;
  for (u32 px : out) drawn |= px != 0;
  if (out != first || !drawn) {
    unbind_output();
    state.SkipWithError(drawn ? "the captured frame draws differently twice" : "the captured frame is black");
    return;
  }
  double seconds = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    ppu_render_frame(g_ppu, g_dma);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["ms_per_frame"] = 1000.0 * seconds / double(state.iterations());
  unbind_output();
}

// The same frames replayed for a picture nobody sees (run-ahead's real frame): the register log,
// HDMA, the field and the sprite flags, no pixels.
void unseen(benchmark::State &state, Scene scene) {
  if (!boot_to(state, scene)) return;
  double seconds = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    ppu_pass_frame(g_ppu, g_dma);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  state.counters["ms_per_frame"] = 1000.0 * seconds / double(state.iterations());
}

void BM_CharacterSelectMode3Reference(benchmark::State &state) { render(state, kCharacterSelect, 0); }
void BM_CharacterSelectMode3Fast(benchmark::State &state) { render(state, kCharacterSelect, kPpuFlagFast); }
void BM_PlayMode7Reference(benchmark::State &state) { render(state, kPlay, 0); }
void BM_PlayMode7Fast(benchmark::State &state) { render(state, kPlay, kPpuFlagFast); }
void BM_CharacterSelectUnseen(benchmark::State &state) { unseen(state, kCharacterSelect); }
void BM_PlayUnseen(benchmark::State &state) { unseen(state, kPlay); }

// One whole frame as the program runs it: the frame driver, the interpreted game, the APU caught
// up at the frame's end, and the picture drawn at 256 wide by the renderer of `flags`.
double whole_frame_ms(benchmark::State &state, u32 flags) {
  std::vector<u32> out;
  bind_output(&out, 256, flags);
  double seconds = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    snes_run_frame(0);
    interp_render_frame();
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    benchmark::DoNotOptimize(out.data());
  }
  unbind_output();
  return 1000.0 * seconds / double(state.iterations());
}

// The character select waits with no button held. The game is taken back to the moment it was
// reached afterwards, so the play screen is still reached the way it always is.
void BM_WholeFrameCharacterSelect(benchmark::State &state) {
  if (!boot_to(state, kCharacterSelect, true)) return;
  std::vector<u8> start(snapshot_size_bound());
  start.resize(snapshot_capture(start.data(), start.size()));
  if (start.empty()) {
    state.SkipWithError("no snapshot of the character select");
    return;
  }
  const double ms = whole_frame_ms(state, u32(state.range(0)));
  const bool still_there = (g_ppu->regs.bgmode & 7) == 3;
  if (!snapshot_restore(start.data(), start.size())) {
    state.SkipWithError("the character select could not be restored");
    return;
  }
  if (!still_there) {
    state.SkipWithError("the game left the character select");
    return;
  }
  state.counters["ms_per_frame"] = ms;
}

// The play screen keeps running with no button held. Every run (each renderer, each repetition)
// starts from the moment the screen was reached, so all of them time the same frames.
void BM_WholeFramePlay(benchmark::State &state) {
  static std::vector<u8> reached;
  if (reached.empty()) {
    if (!boot_to(state, kPlay)) return;
    reached.resize(snapshot_size_bound());
    reached.resize(snapshot_capture(reached.data(), reached.size()));
    if (reached.empty()) {
      state.SkipWithError("no snapshot of the play screen");
      return;
    }
  } else if (!snapshot_restore(reached.data(), reached.size())) {
    state.SkipWithError("the play screen could not be restored");
    return;
  }
  state.counters["ms_per_frame"] = whole_frame_ms(state, u32(state.range(0)));
}

// In the order the game reaches the screens. The whole frames run about 20 seconds of each screen,
// well inside the course's time limit; 0 the reference renderer, 1 the fast one (the program's
// default).
BENCHMARK(BM_CharacterSelectMode3Reference)->Arg(256)->Arg(800)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CharacterSelectMode3Fast)->Arg(256)->Arg(800)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CharacterSelectUnseen)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WholeFrameCharacterSelect)->Arg(0)->Arg(1)->Iterations(1200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlayMode7Reference)->Arg(256)->Arg(800)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlayMode7Fast)->Arg(256)->Arg(800)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlayUnseen)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WholeFramePlay)->Arg(0)->Arg(1)->Iterations(1200)->Unit(benchmark::kMillisecond);

}  // namespace
