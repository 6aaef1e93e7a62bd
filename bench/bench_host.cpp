// A whole session of the program, as a player runs it but without a display: the host main on a
// music program (the public SPC700 test "Twinkle", which keeps the audio unit busy the way a game
// does) through SDL's dummy video driver and its disk audio driver (which takes samples in real
// time), with vsync off. Reports how evenly the frame clock spaces the guest frames
// (the spread of the frame-to-frame times around the guest period) and how many audio
// underflows happen after start-up. DROVANE_BENCH_MINUTES sets the length (default 10).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_rom.h"
#include "host/frame_clock.h"
#include "host/host_main.h"
#include "platform/platform.h"
#include "snes/apu/audio_stats.h"
#include "src/gen/title.h"

namespace {

constexpr u32 kSettledFrame = 180;  // start-up is over: the device runs and the ring is primed

std::vector<double> g_frame_ends;
u64 g_underflows_settled;

void on_frame(const FrameTiming *timing, double) {
  g_frame_ends.push_back(host_seconds());
  if (timing->frame == kSettledFrame) g_underflows_settled = audio_stats_get().underflows;
}

void BM_HostSession(benchmark::State &state) {
  const std::vector<u8> rom = bench_read_rom("SPC700/Twinkle/Twinkle.sfc");
  if (rom.empty()) {
    state.SkipWithError("test ROM not found");
    return;
  }
  const char *minutes_text = getenv("DROVANE_BENCH_MINUTES");
  const double minutes = minutes_text && atof(minutes_text) > 0 ? atof(minutes_text) : 10.0;
  const u32 frames = u32(minutes * 60.0 * kDefaultGuestRate);

  char dir[] = "/tmp/drovane-bench-host-XXXXXX";
  if (!mkdtemp(dir) || !plat_change_directory(dir)) {
    state.SkipWithError("no scratch directory");
    return;
  }
  FILE *f = fopen("game.sfc", "wb");
  fwrite(rom.data(), 1, rom.size(), f);
  fclose(f);
  f = fopen("config.ini", "wb");
  fputs("[Graphics]\nVSync = 0\n[Sound]\nEnableAudio = 1\nAudioFreq = 48000\n", f);
  fclose(f);
  plat_setenv("SDL_VIDEODRIVER", "dummy");
  plat_setenv("SDL_AUDIODRIVER", "disk");
  plat_setenv("SDL_AUDIO_DISK_OUTPUT_FILE", "sound.raw");  // removed afterwards
  plat_setenv("DROVANE_RUN_FRAMES", std::to_string(frames).c_str());

  static TitleDescriptor desc = g_title_descriptor;
  desc.frame_timing = on_frame;
  g_frame_ends.reserve(frames + 16);
  int code = 0;
  for (auto _ : state) {
    std::string a0 = "drovane", a1 = "--config", a2 = "config.ini", a3 = "--no-launcher", a4 = "game.sfc";
    char *argv[] = {a0.data(), a1.data(), a2.data(), a3.data(), a4.data(), nullptr};
    code = drovane_desktop_main(&desc, 5, argv);
  }
  plat_remove_file("sound.raw");
  if (code != 0 || g_frame_ends.size() < kSettledFrame + 2) {
    state.SkipWithError("the session did not run to its end");
    return;
  }

  // Frame-to-frame times after start-up, against the guest period.
  const double period = 1.0 / kDefaultGuestRate;
  std::vector<double> dev;
  for (size_t i = kSettledFrame + 1; i < g_frame_ends.size(); i++)
    dev.push_back((g_frame_ends[i] - g_frame_ends[i - 1] - period) * 1000.0);
  double sum = 0, sq = 0, worst = 0;
  for (double d : dev) {
    sum += d;
    sq += d * d;
    worst = std::max(worst, std::fabs(d));
  }
  const double mean = sum / double(dev.size());
  const double stddev = std::sqrt(std::max(0.0, sq / double(dev.size()) - mean * mean));
  std::vector<double> sorted(dev.size());
  std::transform(dev.begin(), dev.end(), sorted.begin(), [](double d) { return std::fabs(d); });
  std::sort(sorted.begin(), sorted.end());
  const double p99 = sorted[size_t(double(sorted.size() - 1) * 0.99)];
  const double wall = g_frame_ends.back() - g_frame_ends[kSettledFrame];
  const double rate = double(g_frame_ends.size() - 1 - kSettledFrame) / wall;

  const AudioStats audio = audio_stats_get();
  state.counters["frames"] = double(g_frame_ends.size());
  state.counters["fps"] = rate;
  state.counters["jitter_sd_ms"] = stddev;
  state.counters["jitter_p99_ms"] = p99;
  state.counters["jitter_max_ms"] = worst;
  state.counters["underflows_after_startup"] = double(audio.underflows - g_underflows_settled);
  printf("host session: %zu frames over %.1f s at %.4f fps (guest %.4f); frame-to-frame spread %.3f ms sd, "
         "%.3f ms p99, %.3f ms worst; audio underflows after start-up: %llu\n",
         g_frame_ends.size(), wall, rate, kDefaultGuestRate, stddev, p99, worst,
         (unsigned long long)(audio.underflows - g_underflows_settled));
}
BENCHMARK(BM_HostSession)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
