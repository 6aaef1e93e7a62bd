// Milliseconds per drawn frame (the frame start and 224 lines) of each renderer at 256 and 800
// pixels a row: a mode-1 scene with two scrolled layers, BG3, 64 sprites and colour math, and
// a rotated mode-7 scene.
#include <benchmark/benchmark.h>

#include <chrono>
#include <random>
#include <vector>

#include "snes/ppu.h"
#include "snes/ppu_wide.h"

namespace {

// Owns the Ppu and the pixels it draws into, so a Scene is used in place and not copied: the
// destructor frees p.
struct Scene {
  Ppu *p = ppu_new();
  std::vector<u32> out;
  Scene(int mode, int width, u32 flags) {
    // Sized before its address goes to the Ppu, and not resized afterwards, since that could move
    // the pixels. The pitch passed next is in bytes, four per pixel.
    out.assign(size_t(width) * 224, 0);
    ppu_set_output(p, out.data(), width * 4, flags, 224);
    // 800 pixels give 272 extra columns on each side, 256 give none.
    ppu_set_extra_side_columns(p, (width - 256) / 2);
    // A fixed seed fills video memory and palette alike on every run, so both renderers draw the
    // same scene.
    std::mt19937 rng(7);
    for (u16 &w : p->vram) w = u16(rng());
    for (u16 &c : p->cgram) c = u16(rng() & 0x7FFF);
    auto reg = [&](u8 a, u8 v) { ppu_write(p, a, v); };
    reg(0x00, 0x0F);
    if (mode == 1) {
      reg(0x05, 0x09);
      reg(0x07, 0x10);
      reg(0x08, 0x14);
      reg(0x09, 0x18);
      reg(0x0B, 0x32);
      reg(0x0C, 0x05);
      // Scroll registers take two writes, low byte first: BG1 moves 37 pixels across, BG2 91.
      reg(0x0D, 37), reg(0x0D, 0);
      reg(0x0F, 91), reg(0x0F, 0);
      reg(0x01, 0x03);
      for (int i = 0; i < 64; i++) {
        // X goes in the low byte and Y in the high byte: sprite 10 gets X 130 and Y 90, so $5A82.
        // The modulo keeps Y below 200, inside the picture.
        p->oam[i * 2] = u16(((i * 13) & 0xFF) | ((i * 29) % 200) << 8);
        p->oam[i * 2 + 1] = u16(rng());
      }
      // Y 240 puts the other 64 sprites below the 224 lines.
      for (int i = 64; i < 128; i++) p->oam[i * 2] = 0xF000;
      // Two bits per sprite: $AA selects the large size and leaves the ninth X bit clear.
      for (u8 &b : p->oam_hi) b = 0xAA;
      reg(0x2C, 0x17);
      reg(0x2D, 0x04);
      // Adds the subscreen, which holds BG3, to BG1 and BG2 and halves the result.
      reg(0x30, 0x02);
      reg(0x31, 0x43);
    } else {
      reg(0x05, 0x07);
      // Matrix entries are 8.8 fixed point, low byte first: $00B5 is about 0.707 and $FF4A about
      // -0.711, a turn of 45 degrees at nearly unit scale around the centre (128, 128).
      reg(0x1B, 0xB5), reg(0x1B, 0x00);
      reg(0x1C, 0x4A), reg(0x1C, 0xFF);
      reg(0x1D, 0xB6), reg(0x1D, 0x00);
      reg(0x1E, 0xB5), reg(0x1E, 0x00);
      reg(0x1F, 0x80), reg(0x1F, 0x00);
      reg(0x20, 0x80), reg(0x20, 0x00);
      reg(0x2C, 0x11);
    }
  }
  ~Scene() { ppu_free(p); }
  void frame() {
    for (int line = 0; line <= 224; line++) ppu_run_line(p, line);
  }
};

// The scene is built outside the loop, so its setup stays out of the time summed around each
// frame.
void run(benchmark::State &state, int mode, u32 flags) {
  Scene s(mode, int(state.range(0)), flags);
  double seconds = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    s.frame();
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    benchmark::DoNotOptimize(s.out.data());
  }
  state.counters["ms_per_frame"] = 1000.0 * seconds / double(state.iterations());
}

void BM_Mode1Reference(benchmark::State &state) { run(state, 1, 0); }
void BM_Mode1Fast(benchmark::State &state) { run(state, 1, kPpuFlagFast); }
void BM_Mode7Reference(benchmark::State &state) { run(state, 7, 0); }
void BM_Mode7Fast(benchmark::State &state) { run(state, 7, kPpuFlagFast); }

BENCHMARK(BM_Mode1Reference)->Arg(256)->Arg(800)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Mode1Fast)->Arg(256)->Arg(800)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Mode7Reference)->Arg(256)->Arg(800)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Mode7Fast)->Arg(256)->Arg(800)->Unit(benchmark::kMillisecond);

}  // namespace
