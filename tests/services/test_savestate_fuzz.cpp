// The loader against damaged images: a fixed-seed pass of mutations aimed at the small fields
// that choose registers, positions and indices (and at the chunk borders), each either refused
// with the machine untouched or loaded and then run and drawn for a frame, under the sanitizers.
#include <gtest/gtest.h>

#include <vector>

#include "runtime/base/le_bytes.h"
#include "support/state_machine.h"

namespace {

struct Rng {
  u64 state = 0x243F6A8885A308D3ull;
  u64 next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  }
  u64 below(u64 n) { return n ? next() % n : 0; }
};

struct Span {
  u64 from, length;
};

// Keeps the title block's checksum right, so its contents reach the code that applies them.
void reseal_title_block(std::vector<u8> &image, const StateLayout &l) {
  if (image.size() != l.end) return;
  const u64 body = l.end - l.extra - 16;
  le_put32(image.data() + l.end - 4, crc32_buffer(image.data() + l.extra + 12, body));
}

TEST(SaveStateFuzz, DamagedImagesAreRefusedOrLoadSafely) {
  StateMachine m;
  m.frames(0, 24);
  const std::vector<u8> base = state_image();
  ASSERT_FALSE(base.empty());
  const StateLayout l = state_layout(base.size());
  const Span fields[] = {
      {l.cpu, 24},
      {l.apu + 65536, kApuChunkSize - 65536},  // board registers, S-DSP and SPC700 past the audio RAM
      {l.dma, 222},
      {l.ppu, 8 + 64},
      {l.timing, kSnesTimingBytes},
      {l.wram_port, 4 + 7 + 58 + 1},
      {l.extra + 12, 56 + 584 + 8 + 120 + 920 + 56},  // registers, bridge, resume point, clocks, queue head
  };
  const u64 borders[] = {l.dma, l.ppu, l.cart, l.timing, l.wram, l.ports, l.joy, l.extra, l.end};

  Rng rng;
  int loaded = 0, refused = 0;
  std::vector<u8> before = state_image();
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  for (int round = 0; round < 240; round++) {
    std::vector<u8> image = base;
    const int steps = 1 + int(rng.below(4));
    bool reseal = false;
    for (int k = 0; k < steps; k++) {
      switch (rng.below(6)) {
        case 0:
        case 1:
        case 2: {
          const Span &s = fields[rng.below(std::size(fields))];
          const u64 at = s.from + rng.below(s.length);
          if (at < image.size()) image[at] = rng.below(2) ? u8(rng.next()) : u8(image[at] ^ (1u << rng.below(8)));
          reseal = reseal || at >= l.extra;
          break;
        }
        case 3: image.resize(size_t(rng.below(image.size() + 1))); break;
        case 4: {
          const u64 at = borders[rng.below(std::size(borders))];
          if (at <= image.size()) {
            if (rng.below(2)) image.insert(image.begin() + i64(at), size_t(1 + rng.below(8)), u8(rng.next()));
            else image.erase(image.begin() + i64(at), image.begin() + i64(std::min<u64>(image.size(), at + 1 + rng.below(8))));
          }
          break;
        }
        default:
          if (image.size() >= 8) le_put32(image.data() + 4, u32(5 + rng.below(7)));
          break;
      }
    }
    if (reseal) reseal_title_block(image, l);

    if (!state_load_buffer(image.data(), image.size())) {
      refused++;
      ASSERT_EQ(state_image(), before) << "a refused image changed the machine (round " << round << ")";
      continue;
    }
    loaded++;
    if (loaded % 3 == 0) m.frame(u32(round));
    ASSERT_TRUE(state_load_buffer(base.data(), base.size()));
    if (loaded % 3 == 0) before = state_image();
  }
  testing::internal::GetCapturedStdout();
  testing::internal::GetCapturedStderr();
  EXPECT_GT(loaded, 20);
  EXPECT_GT(refused, 20);
}

}  // namespace
