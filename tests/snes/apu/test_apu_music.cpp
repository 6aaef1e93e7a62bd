// The public SPC700 music programs, run ahead of the machine core: the 65816 core on the flat
// test bus, the APU ports wired to the audio unit's CPU-side calls, the frame boundary as the
// frame driver does it, and stand-ins for the only machine registers these programs read (the
// vblank flag, the NMI flag and pad 1, with A pressed for a few frames). Until the first port
// write maps the queue, the APU is moved by the CPU's elapsed time, as the bridge's cycle debt
// does. Each program must make sound: mostly non-silent, no clipping, a plausible pitch; and
// its samples and final board state must match the pinned digest bit for bit, through the
// S-DSP's silent shortcuts and through its reference path alike.
#include <cctype>
#include <cmath>
#include <string>
#include <tuple>
#include <vector>

#include "apu_test_util.h"
#include "runtime/base/digest.h"
#include "runtime/base/state_stream.h"
#include "runtime/base/cpu65.h"
#include "support/flat_bus.h"
#include "support/test_files.h"

namespace {

constexpr u64 kMasterPerCpuCycle = 8;
constexpr u64 kVblankStart = kMasterCyclesPerFrame * 225 / 262;

struct MusicBus {
  FlatBus *flat;
  Apu *apu;
  double *budget;
  u64 frame_start;
  u64 flushed;
};

bool is_apu_port(u32 address) {
  return ((address >> 16) & 0x40) == 0 && (address & 0xFFFF) >= 0x2140 && (address & 0xFFFF) <= 0x217F;
}

void before_port_access(MusicBus *bus) {
  g_apu_port_access_ticks += 256;
  const u64 now = g_cpu.master_cycles;
  if (!(g_apu_clock_armed && g_apu_clock_continuous && bus->apu->mapped)) {
    *bus->budget += double(now - bus->flushed) * double(kApuCyclesPerFrame) / double(kMasterCyclesPerFrame);
    apu_catchup_budget();
  }
  bus->flushed = now;
}

u8 music_read8(void *ctx, u32 address) {
  MusicBus *bus = static_cast<MusicBus *>(ctx);
  switch (address & 0x40FFFF) {
    case 0x4210: return 0x02;
    case 0x4212: return g_cpu.master_cycles - bus->frame_start >= kVblankStart ? 0x80 : 0x00;
    case 0x4218: return g_frame_counter >= 2 && g_frame_counter < 5 ? 0x80 : 0x00;
    default: break;
  }
  if (!is_apu_port(address)) return flat_bus_read8(bus->flat, address);
  before_port_access(bus);
  return apu_cpu_read_port(u16(address));
}

void music_write8(void *ctx, u32 address, u8 value) {
  MusicBus *bus = static_cast<MusicBus *>(ctx);
  if (!is_apu_port(address)) return flat_bus_write8(bus->flat, address, value);
  before_port_access(bus);
  apu_cpu_write_port(u16(address), value);
}

struct MusicRom {
  const char *path;
  bool noise;   // no pitch to speak of
  u32 digest;   // every sample and the saved board after the last frame, pinned
};

const MusicRom kMusic[] = {
    {"SPC700/Axel-F/Axel-F.sfc", false, 0x78B8C60F},
    {"SPC700/FFVIIPrelude/FFVIIPrelude.sfc", false, 0x2939DF96},
    {"SPC700/ItaloTest/ItaloTest.sfc", false, 0x486E81AA},
    {"SPC700/PitchMod/PitchMod.sfc", false, 0x7F708D41},
    {"SPC700/PlayBRRSample/PlayBRRSample.sfc", false, 0xAADD0E5E},
    {"SPC700/PlayNoise/PlayNoise.sfc", true, 0xD126770E},
    {"SPC700/PlayTwoSong/PlayTwoSong.sfc", false, 0xD04AE8CD},
    {"SPC700/SpeechSynth/SpeechSynth.sfc", false, 0x780C377C},
    {"SPC700/Twinkle/Twinkle.sfc", false, 0xE53969CE},
};

std::vector<u8> read_shared(const char *relative) {
  const std::string root = test_public_roms();
  return root.empty() ? std::vector<u8>() : test_read_file(root + "/" + relative);
}

struct ApuMusic : ApuTest, ::testing::WithParamInterface<std::tuple<MusicRom, bool>> {
  const MusicRom &rom() const { return std::get<0>(GetParam()); }
  void TearDown() override {
    g_dsp_reference_path = false;
    ApuTest::TearDown();
  }
};

TEST_P(ApuMusic, ProgramMakesSound) {
  std::vector<u8> image = read_shared(rom().path);
  if (image.empty()) GTEST_SKIP() << "not found: " << rom().path;
  g_dsp_reference_path = std::get<1>(GetParam());
  static FlatBus *flat = new FlatBus;
  flat_bus_init(flat);
  flat->logging = false;
  flat_bus_load_lorom(flat, image);
  MusicBus bus{flat, apu, &budget, 0, 0};
  Cpu65 *core = cpu65_new(&bus, music_read8, music_write8);
  ASSERT_NE(core, nullptr);
  cpu65_reset(core);
  apu_sync_attach(apu, &budget);
  g_apu_clock_continuous = 1;

  const int frames = 240;
  u64 samples = 0, nonzero = 0, clipped = 0, crossings = 0;
  double energy = 0;
  i16 prev = 0;
  u32 digest = 0xFFFFFFFF;
  for (int f = 0; f < frames; f++) {
    apu_frame_begin();
    bus.frame_start = g_cpu.master_cycles;
    const u64 end = g_cpu.master_cycles + kMasterCyclesPerFrame;
    while (g_cpu.master_cycles < end && !core->stopped) g_cpu.master_cycles += kMasterPerCpuCycle * runOpcode(core);
    if (core->stopped) g_cpu.master_cycles = end;
    g_frame_counter++;
    ASSERT_TRUE(apu_frame_end());
    SDsp *d = apu->dsp;
    const u32 n = dsp_ring_available(d);
    for (u32 k = 0; k < n; k++) {
      i16 l, r;
      dsp_ring_peek(d, k, &l, &r);
      const i16 frame[2] = {l, r};
      digest = crc32_update(digest, frame, sizeof frame);
      if (f < 60) continue;  // the upload and the first notes
      samples++;
      if (l || r) nonzero++;
      if (l == 32767 || l == -32768 || r == 32767 || r == -32768) clipped++;
      if ((l >= 0) != (prev >= 0)) crossings++;
      prev = l;
      energy += double(l) * l;
    }
    dsp_ring_consume(d, n);
  }
  free(core);
  std::vector<u8> state(kApuChunkSize);
  StateStream out = state_stream_open_mem(state.data(), state.size(), true);
  apu_save_load(apu, &out);
  digest = ~crc32_update(digest, state.data(), state.size());
  EXPECT_EQ(digest, rom().digest) << std::hex << digest;
  ASSERT_EQ(samples, u64(frames - 60) * 534);
  const double seconds = double(samples) / 32040.0;
  const double rms = std::sqrt(energy / double(samples));
  const double crossing_rate = double(crossings) / seconds;
  EXPECT_GT(nonzero, samples / 2);
  EXPECT_GT(rms, 200.0);
  EXPECT_LT(clipped, samples / 1000);
  if (rom().noise) {
    EXPECT_GT(crossing_rate, 2000.0);
  } else {
    EXPECT_GT(crossing_rate, 100.0);  // fundamentals of about 50 Hz to 2 kHz
    EXPECT_LT(crossing_rate, 4500.0);
  }
}

INSTANTIATE_TEST_SUITE_P(Programs, ApuMusic, ::testing::Combine(::testing::ValuesIn(kMusic), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<MusicRom, bool>> &i) {
                           std::string p = std::get<0>(i.param).path;
                           p = p.substr(p.rfind('/') + 1);
                           p = p.substr(0, p.find('.'));
                           for (char &c : p)
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           return p + (std::get<1>(i.param) ? "_Reference" : "");
                         });

}  // namespace
