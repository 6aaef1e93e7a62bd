// Microseconds per compose-and-present of this title's picture at 256 x 224 (4:3) and at the
// widescreen 384 x 224 (16:9): through SDL's software renderer on a headless window of one and
// three times the base size, and through an output that only hands out a buffer (the compose
// alone), with frame blending off and on.
#include <benchmark/benchmark.h>

#include <SDL3/SDL.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "host/config.h"
#include "host/host_common.h"
#include "host/present.h"
#include "host/video.h"
#include "src/gen/title.h"

namespace {

std::vector<u32> g_fake_buffer;
void fake_acquire(int w, int h, u32 **pixels, int *pitch) {
  g_fake_buffer.resize(size_t(w) * size_t(h));
  *pixels = g_fake_buffer.data();
  *pitch = w * 4;
}
void fake_present() {}

struct Output {
  SDL_Window *window = nullptr;
  bool ok = true;
  // `display`: SDL's own renderer choice on the X display named by DISPLAY (an accelerated
  // renderer where there is one), instead of the software renderer on a headless window.
  Output(bool sdl, int aspect, bool blend, int scale, bool display = false) {
    g_host_descriptor = &g_title_descriptor;
    g_host_config.DisplayAspect = u8(aspect);
    g_host_config.FrameBlend = blend ? 1 : 0;
    host_apply_frame_blend();
    for (int i = 0; i < kHostFrameBufferWidth * kHostFrameBufferHeight; i++)
      g_host_frame_buffer[i] = 0xFF000000u | (u32(i) * 2654435761u >> 8);
    if (!sdl) {
      g_renderer_ops = RendererOps{};
      g_renderer_ops.acquire = fake_acquire;
      g_renderer_ops.present = fake_present;
      return;
    }
    SDL_SetHint(SDL_HINT_VIDEO_DRIVER, display ? "x11" : "dummy");
    g_host_config.OutputMethod = display ? 0 : 1;
    g_host_config.VSync = 0;
    video_update_output_geometry();
    int w = 0, h = 0;
    host_window_base_size(&w, &h);
    ok = SDL_Init(SDL_INIT_VIDEO) && (window = SDL_CreateWindow("bench", w * scale, h * scale, 0)) != nullptr;
    g_host_window = window;
    video_sdl_install(&g_renderer_ops);
    ok = ok && g_renderer_ops.init(window);
    if (!ok) fprintf(stderr, "bench_present: no SDL output: %s\n", SDL_GetError());
  }
  ~Output() {
    if (window) {
      g_renderer_ops.destroy();
      SDL_DestroyWindow(window);
      SDL_Quit();
    }
    g_renderer_ops = RendererOps{};
    g_host_window = nullptr;
    host_present_shutdown();
  }
};

void run(benchmark::State &state, bool sdl, bool display = false) {
  if (display && !getenv("DISPLAY")) {
    state.SkipWithError("no X display (run under xvfb-run or on a desktop)");
    return;
  }
  Output out(sdl, int(state.range(0)), state.range(1) != 0, sdl ? int(state.range(2)) : 1, display);
  if (!out.ok) {
    state.SkipWithError("no SDL output");
    return;
  }
  double seconds = 0;
  u32 frame = 0;
  for (auto _ : state) {
    g_host_current_frame = ++frame;
    const auto t0 = std::chrono::steady_clock::now();
    host_compose_and_present();
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  state.counters["width"] = g_host_output.width;
  state.counters["us_per_present"] = 1e6 * seconds / double(state.iterations());
}

void BM_ComposeOnly(benchmark::State &state) { run(state, false); }
void BM_SdlSoftware(benchmark::State &state) { run(state, true); }
void BM_SdlDisplay(benchmark::State &state) { run(state, true, true); }

// Arguments: display aspect (0: 256 wide, 1: 384 wide), frame blending, and for SDL the window
// scale.
BENCHMARK(BM_ComposeOnly)->Args({0, 0})->Args({1, 0})->Args({0, 1})->Args({1, 1})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SdlSoftware)
    ->Args({0, 0, 1})
    ->Args({1, 0, 1})
    ->Args({0, 0, 3})
    ->Args({1, 0, 3})
    ->Args({1, 1, 3})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SdlDisplay)->Args({0, 0, 3})->Args({1, 0, 3})->Args({1, 1, 3})->Unit(benchmark::kMicrosecond);

}  // namespace
