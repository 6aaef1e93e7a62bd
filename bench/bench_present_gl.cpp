// Microseconds per present through the OpenGL output at 1920 x 1080 (a 256 x 224 picture
// uploaded, fitted and swapped): with the plain blit and through a three-pass preset. Needs an
// X display with OpenGL 3.3 (xvfb-run gives Mesa's llvmpipe). Each run also counts the texture
// storage definitions after its warm-up and fails when there are any: the picture texture, the
// pass outputs and the history ring must be reused frame after frame.
#include <benchmark/benchmark.h>

#include <SDL3/SDL.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/config.h"
#include "host/gl_api.h"
#include "host/host_common.h"
#include "host/video.h"
#include "host/video_gl.h"

namespace {

int g_defines;
decltype(GlApi::TexImage2D) g_real_tex_image;
void DROVANE_GLAPI counting_tex_image(GLenum t, GLint l, GLint i, GLsizei w, GLsizei h, GLint b, GLenum f, GLenum ty,
                                      const void *p) {
  g_defines++;
  g_real_tex_image(t, l, i, w, h, b, f, ty, p);
}

void run(benchmark::State &state, const char *preset) {
  if (!getenv("DISPLAY")) {
    state.SkipWithError("no X display (run under xvfb-run or on a desktop)");
    return;
  }
  SDL_SetHint(SDL_HINT_VIDEO_DRIVER, "x11");
  g_host_config.OutputMethod = 2;
  g_host_config.DisplayAspect = 0;
  std::string shader = preset ? std::string(DROVANE_BENCH_ROOT) + "/" + preset : "";
  g_host_config.Shader = preset ? shader.c_str() : nullptr;
  SDL_Window *window = nullptr;
  bool ok = SDL_Init(SDL_INIT_VIDEO);
  video_gl_install(&g_renderer_ops);
  video_gl_set_vsync_override(0);
  ok = ok && (window = SDL_CreateWindow("bench", 1920, 1080, SDL_WINDOW_OPENGL)) != nullptr;
  ok = ok && g_renderer_ops.init(window);
  if (!ok || (preset && !g_gl_output.preset)) {
    state.SkipWithError("no OpenGL 3.3 output (or the preset did not load)");
  } else {
    u32 frame = 0;
    auto present = [&] {
      u32 *px = nullptr;
      int pitch = 0;
      g_renderer_ops.acquire(256, 224, &px, &pitch);
      frame++;
      for (int i = 0; i < 256 * 224; i++) px[i] = 0xFF000000u | ((u32(i) * 2654435761u >> 8) ^ frame);
      g_renderer_ops.present();
    };
    for (int i = 0; i < 16; i++) present();  // fills the history ring
    g_real_tex_image = g_gl.TexImage2D;
    g_gl.TexImage2D = counting_tex_image;
    g_defines = 0;
    double seconds = 0;
    for (auto _ : state) {
      const auto t0 = std::chrono::steady_clock::now();
      present();
      seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    g_gl.TexImage2D = g_real_tex_image;
    state.counters["us_per_present"] = 1e6 * seconds / double(state.iterations());
    state.counters["storage_defines"] = g_defines;
    if (g_defines) state.SkipWithError("texture storage was defined again during the run");
  }
  video_gl_destroy();
  if (window) SDL_DestroyWindow(window);
  g_renderer_ops = RendererOps{};
  g_host_config.Shader = nullptr;
  SDL_Quit();
}

void BM_GlBlit(benchmark::State &state) { run(state, nullptr); }
void BM_GlThreePass(benchmark::State &state) { run(state, "tests/host_gl/presets/three.glslp"); }
void BM_GlCrtSoft(benchmark::State &state) { run(state, "assets/shaders/crt-soft.glslp"); }

BENCHMARK(BM_GlBlit)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GlThreePass)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GlCrtSoft)->Unit(benchmark::kMicrosecond);

}  // namespace
