// The program's own demo (tests/roms/demo.s) on the real machine, frame by frame as the program
// runs it when no game is given: it draws a picture that keeps moving, the audio unit plays its
// tune, and it answers the pad.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <vector>

#include "snes/apu/apu.h"
#include "snes/apu/dsp.h"
#include "snes/joy.h"
#include "snes/ppu.h"
#include "support/bridge_machine.h"

namespace {

constexpr int kWidth = 256;
constexpr int kHeight = 224;
// The upload and the first step of the tune are over by then.
constexpr int kSettleFrames = 60;

struct AudioStats {
  u64 samples = 0, nonzero = 0, clipped = 0, crossings = 0;
  double energy = 0;
  i16 last = 0;
};

class Demo : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(machine.snes(), nullptr);
    ASSERT_NE(machine.snes()->apu, nullptr);
    ppu_set_output(g_ppu, pixels.data(), kWidth * 4, 0, kHeight);
  }
  void TearDown() override {
    if (g_ppu) ppu_set_output(g_ppu, nullptr, 0, 0, 0);
  }
  // Runs frames with the pad held, taking what the S-DSP produced into the statistics.
  void run(int frames, u32 pad = 0) {
    for (int f = 0; f < frames; f++) {
      machine.frames(1, pad);
      SDsp *dsp = machine.snes()->apu->dsp;
      const u32 n = dsp_ring_available(dsp);
      for (u32 k = 0; k < n; k++) {
        i16 l, r;
        dsp_ring_peek(dsp, k, &l, &r);
        audio.samples++;
        audio.nonzero += l || r;
        audio.clipped += l == 32767 || l == -32768 || r == 32767 || r == -32768;
        audio.energy += double(l) * l + double(r) * r;
        audio.crossings += (l >= 0) != (audio.last >= 0);
        audio.last = l;
      }
      dsp_ring_consume(dsp, n);
    }
  }
  std::vector<u32> picture() {
    interp_render_frame();
    return pixels;
  }
  static int differing(const std::vector<u32> &a, const std::vector<u32> &b, int first_row, int rows) {
    int n = 0;
    for (int i = first_row * kWidth; i < (first_row + rows) * kWidth; i++) n += a[i] != b[i];
    return n;
  }

  BridgeMachine machine{BridgeMachine::rom("demo")};
  std::vector<u32> pixels = std::vector<u32>(size_t(kWidth) * kHeight, 0);
  AudioStats audio;
};

TEST_F(Demo, DrawsAMovingPictureAndPlaysItsTune) {
  run(kSettleFrames);
  audio = AudioStats{};
  const std::vector<u32> first = picture();
  run(30);
  const std::vector<u32> later = picture();
  run(150);

  const std::set<u32> colours(first.begin(), first.end());
  EXPECT_GT(colours.size(), 40u) << "the sky, the title, the text and the sprites";
  EXPECT_NE(first[0], first[(kHeight - 1) * kWidth]) << "the sky runs from one colour to another";
  // The title waves and changes colour, the orbs move.
  EXPECT_GT(differing(first, later, 40, 40), 500);
  EXPECT_GT(differing(first, later, 120, 40), 50);

  ASSERT_GE(audio.samples, u64(180 - 1) * 534);
  EXPECT_GT(audio.nonzero, audio.samples * 9 / 10);
  EXPECT_GT(std::sqrt(audio.energy / double(2 * audio.samples)), 500.0);
  EXPECT_EQ(audio.clipped, 0u);
  // Notes from 55 Hz to 1 kHz cross zero about twice a period (echo and chords add a few).
  const double crossing_rate = double(audio.crossings) / (double(audio.samples) / 32040.0);
  EXPECT_GT(crossing_rate, 100.0);
  EXPECT_LT(crossing_rate, 4500.0);
}

TEST_F(Demo, AnswersThePad) {
  run(kSettleFrames);
  const u8 star_x = u8(g_ppu->oam[0]);
  const std::vector<u32> before = picture();
  run(20, kPadRight);
  // Two pixels a frame; the last frame's step reaches the sprite table in the next blank.
  EXPECT_EQ(u8(g_ppu->oam[0]), star_x + 2 * 19);

  // Voice 2, the bell, has not sounded yet; A rings it and puts its name on the status line.
  EXPECT_EQ(machine.snes()->apu->dsp->voices[2].env, 0);
  run(1, kPadA);
  run(2);
  EXPECT_GT(machine.snes()->apu->dsp->voices[2].env, 0);
  EXPECT_GT(differing(before, picture(), 184, 8), 100);
}

}  // namespace
