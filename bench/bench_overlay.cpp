// The per-frame overlay work: blending the OSD panel and a browser-sized canvas over the
// picture, fitting a canvas into a window-sized buffer, and drawing a line of text.
#include <benchmark/benchmark.h>

#include <vector>

#include "services/draw.h"
#include "services/osd.h"

namespace {

std::vector<u32> make_picture(int w, int h) {
  std::vector<u32> px(size_t(w * h));
  for (size_t i = 0; i < px.size(); i++) px[i] = u32(i * 2654435761u) | 0x40000000u;
  return px;
}

void BM_BlendPanel(benchmark::State &state) {
  std::vector<u32> frame = make_picture(256, 224), panel = make_picture(216, 42);
  for (auto _ : state) {
    overlay_blit_blend(frame.data(), 256 * 4, 256, 224, panel.data(), 216, 42, 4, 4, 216, 42);
    benchmark::DoNotOptimize(frame.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * 216 * 42);
}
BENCHMARK(BM_BlendPanel);

void BM_FitCanvas(benchmark::State &state) {
  std::vector<u32> window = make_picture(1280, 960), canvas = make_picture(256, 224);
  for (auto _ : state) {
    overlay_blit_fit(window.data(), 1280 * 4, 1280, 960, canvas.data(), 256, 224);
    benchmark::DoNotOptimize(window.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * 1097 * 960);
}
BENCHMARK(BM_FitCanvas);

void BM_Text2x(benchmark::State &state) {
  std::vector<u32> panel(216 * 42);
  for (auto _ : state) {
    osd_draw_text2x(panel.data(), 216, 42, 2, 2, "60 FPS  TURBO", 0xFFFFFFFF);
    benchmark::DoNotOptimize(panel.data());
  }
}
BENCHMARK(BM_Text2x);

}  // namespace
