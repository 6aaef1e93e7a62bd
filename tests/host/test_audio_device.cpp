// The audio device against SDL's dummy and disk drivers and a machine built for the test: the
// start threshold of the callback, the block ring, the gain, the back-pressure wait, the flush,
// the guest lock on SDL's mutex, and the real audio thread pulling while frames run.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/audio_device.h"
#include "host/config.h"
#include "host_test_util.h"
#include "runtime/base/guest_lock.h"
#include "runtime/base/process.h"
#include "runtime/startup.h"
#include "services/osd.h"
#include "services/text.h"
#include "snes/apu/apu.h"
#include "snes/apu/apu_sync.h"
#include "snes/apu/audio_stats.h"
#include "snes/apu/dsp.h"
#include "snes/bus.h"
#include "snes/snes.h"
#include "support/bridge_machine.h"
#include "support/headless_machine.h"
#include "support/test_sdl.h"

namespace {

SDsp *machine_dsp() { return g_snes->apu->dsp; }

// The test's own looks at the machine take the mutex alone, so they never run the release hook
// (which would wait) on a thread the test has set pacing on.
struct MutexScope {
  MutexScope() { guest_mutex_lock(); }
  ~MutexScope() { guest_mutex_unlock(); }
};

u32 ring_read_pos() {
  MutexScope lock;
  return machine_dsp()->ring_read;
}

u32 ring_queued() {
  MutexScope lock;
  return dsp_ring_available(machine_dsp());
}

// Makes the machine's output ring hold `n` samples from where the consumer stands.
void set_queued(u32 n) {
  MutexScope lock;
  machine_dsp()->ring_write = machine_dsp()->ring_read + n;
}

void consume(u32 n) {
  MutexScope lock;
  dsp_ring_consume(machine_dsp(), n);
}

u64 elapsed_ms(u64 since) { return SDL_GetTicks() - since; }

// A wait well under the 250 ms give-up, with room for a loaded machine.
constexpr u64 kPromptMs = 150;

void use_audio_driver(const char *name) {
  SDL_SetHintWithPriority(SDL_HINT_AUDIO_DRIVER, name, SDL_HINT_OVERRIDE);
}

void audio_process_reset() {
  audio_device_reset_for_tests();
  guest_lock_set_audio_pacing(false);
  audio_stats_reset_for_tests();
  osd_reset_for_tests();
}

void set_sound_config(int rate) {
  g_host_config.EnableAudio = 1;
  g_host_config.AudioFreq = u16(rate);
  g_host_config.AudioSamples = 2048;
  g_host_config.AudioChannels = 2;
  g_host_config.Volume = 100;
}

// The device is opened on the dummy driver and stays paused, so nothing but the test calls the
// callback; the test pulls through it into a stream of its own.
class AudioDeviceTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    audio_process_reset();
    use_audio_driver("dummy");
    ASSERT_TRUE(SDL_InitSubSystem(SDL_INIT_AUDIO)) << SDL_GetError();
    testing::internal::CaptureStdout();
    machine = std::make_unique<HeadlessMachine>(std::vector<u8>{});
    testing::internal::GetCapturedStdout();
    ASSERT_NE(g_snes, nullptr);
    {
      MutexScope lock;
      audio_resampler_reset();
      g_resampler.fade_out = 0;  // as once the fade-out after the reset has played
      // A signal in every slot, so whatever the resampler reads is audible.
      for (u32 i = 0; i < kDspRingFrames; i++) {
        machine_dsp()->ring[i][0] = i16(int(i % 200) * 40 - 4000);
        machine_dsp()->ring[i][1] = i16(3000 - int(i % 150) * 40);
      }
    }
    set_sound_config(48000);
    ASSERT_TRUE(host_guest_lock_create());
    testing::internal::CaptureStderr();
    opened = host_audio_open();
    open_log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(opened) << open_log;
    const SDL_AudioSpec spec{SDL_AUDIO_S16, 2, 48000};
    sink = SDL_CreateAudioStream(&spec, &spec);
    ASSERT_NE(sink, nullptr) << SDL_GetError();
    block = host_audio_frames_per_block() * 4;
  }
  void TearDown() override {
    if (sink) SDL_DestroyAudioStream(sink);
    audio_process_reset();  // the stream goes before the machine it reads
    machine.reset();
    {
      MutexScope lock;
      audio_resampler_reset();
    }
    // All of SDL, hints and its copy of the environment with it, for the tests that follow.
    test_sdl_quit();
    HostTest::TearDown();
  }

  // One callback asking for `bytes`, and what it handed to the stream.
  std::vector<u8> pull(int bytes) { return pull_into(sink, bytes); }
  static std::vector<u8> pull_into(SDL_AudioStream *stream, int bytes) {
    host_audio_callback(nullptr, stream, bytes, bytes);
    std::vector<u8> out(size_t(bytes) + 16);
    const int got = SDL_GetAudioStreamData(stream, out.data(), int(out.size()));
    out.resize(size_t(got < 0 ? 0 : got));
    return out;
  }
  static bool silent(const std::vector<u8> &bytes) {
    for (u8 b : bytes)
      if (b) return false;
    return true;
  }
  static std::vector<i16> samples(const std::vector<u8> &bytes) {
    std::vector<i16> s(bytes.size() / 2);
    memcpy(s.data(), bytes.data(), s.size() * 2);
    return s;
  }

  std::unique_ptr<HeadlessMachine> machine;
  SDL_AudioStream *sink = nullptr;
  int block = 0;
  bool opened = false;
  std::string open_log;
};

TEST_F(AudioDeviceTest, OpenLogsTheDevicesAndTheBlockAndStaysPaused) {
  EXPECT_NE(open_log.find("audio outputs: "), std::string::npos) << open_log;
  EXPECT_NE(open_log.find("audio output[0]: "), std::string::npos) << open_log;
  EXPECT_NE(open_log.find("audio device opened: freq=48000 (want 48000) ch=2 samples=2048 frames_per_block=800"),
            std::string::npos)
      << open_log;
  EXPECT_TRUE(host_audio_stream_exists());
  EXPECT_EQ(host_audio_rate(), 48000);
  EXPECT_EQ(snes_get_host_audio_rate(), 48000.0);
  EXPECT_EQ(g_lock_release_hook, &host_audio_wait);
  // Nothing is pulled before the frame loop resumes the device.
  EXPECT_TRUE(host_audio_device_paused());
  host_audio_pause_device(false);
  EXPECT_FALSE(host_audio_device_paused());
  host_audio_pause_device(true);
  EXPECT_TRUE(host_audio_device_paused());
}

TEST_F(AudioDeviceTest, FramesPerBlockFollowTheObtainedRate) {
  const struct {
    int rate, frames;
  } cases[] = {{48000, 800}, {44100, 735}, {32040, 534}, {11025, 184}};
  for (const auto &c : cases) {
    audio_device_reset_for_tests();
    set_sound_config(c.rate);
    ASSERT_TRUE(host_guest_lock_create());
    testing::internal::CaptureStderr();
    ASSERT_TRUE(host_audio_open());
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(host_audio_frames_per_block(), c.frames) << c.rate;
    EXPECT_EQ(snes_get_host_audio_rate(), double(c.rate));
    const std::string line = "freq=" + std::to_string(c.rate) + " (want " + std::to_string(c.rate) +
                             ") ch=2 samples=2048 frames_per_block=" + std::to_string(c.frames);
    EXPECT_NE(log.find(line), std::string::npos) << log;
  }
}

TEST_F(AudioDeviceTest, DisabledInConfigOpensNoStream) {
  audio_device_reset_for_tests();
  g_host_config.EnableAudio = 0;
  testing::internal::CaptureStderr();
  EXPECT_TRUE(host_audio_open());
  EXPECT_NE(testing::internal::GetCapturedStderr().find("audio disabled in config"), std::string::npos);
  EXPECT_FALSE(host_audio_stream_exists());
  EXPECT_EQ(host_audio_rate(), 0);
  EXPECT_EQ(g_lock_release_hook, nullptr);
  host_audio_pause_device(false);
  EXPECT_FALSE(host_audio_device_paused());
  host_audio_flush();
  // Without a block ring a stray callback hands over silence.
  EXPECT_TRUE(silent(pull(64)));
}

std::string g_box_text;
void record_box(const char *, const char *text) { g_box_text = text; }

TEST_F(AudioDeviceTest, OpenFailureIsLoggedPrintedAndReported) {
  audio_device_reset_for_tests();
  SDL_DestroyAudioStream(sink);  // quitting the subsystem takes every stream with it
  sink = nullptr;
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  g_box_text.clear();
  host_fatal_error_set_box(true);
  host_fatal_error_set_box_function(record_box);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_FALSE(host_audio_open());
  const std::string err = testing::internal::GetCapturedStderr();
  const std::string out = testing::internal::GetCapturedStdout();
  host_fatal_error_set_box_function(nullptr);
  EXPECT_NE(err.find("audio device open FAILED: "), std::string::npos) << err;
  EXPECT_EQ(out.rfind("Failed to open audio device: ", 0), 0u) << out;
  EXPECT_EQ(out.back(), '\n');
  // The player, who sees no console, gets the reason and the way to play without sound, which
  // names the file by its full path; stderr has the same text whole.
  const std::string reason = out.substr(0, out.size() - 1);
  const std::string advice = std::string("To play without sound, set EnableAudio = 0 under [Sound] in ") +
                             config_file_path() + ".";
  const std::string whole = reason + "\n\n" + advice;
  const std::string file = config_file_path();
  EXPECT_TRUE(file[0] == '/' || (file.size() > 2 && file[1] == ':' && file[2] == '\\')) << file;
  EXPECT_EQ(file.substr(file.size() - 10), "config.ini") << file;
  EXPECT_EQ(g_box_text, text_box_text(whole.c_str()));
  EXPECT_NE(err.find("Error: " + whole + "\n"), std::string::npos) << err;
  EXPECT_EQ(host_sound_off_advice(), advice);
  EXPECT_FALSE(host_audio_stream_exists());
  ASSERT_TRUE(SDL_InitSubSystem(SDL_INIT_AUDIO));
}

TEST_F(AudioDeviceTest, SilenceAndUnderflowAt2135ThenProductionFrom2136EvenWhenTheRingRunsLow) {
  const u32 start = ring_read_pos();
  set_queued(2135);
  testing::internal::CaptureStderr();
  EXPECT_TRUE(silent(pull(block)));
  pull(block);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("first audio callback (len=3200)"), std::string::npos) << log;
  EXPECT_EQ(log.find("first audio callback", log.find("first audio callback") + 1), std::string::npos) << log;
  EXPECT_EQ(audio_stats_get().underflows, 2u);
  EXPECT_EQ(ring_read_pos(), start) << "silence takes nothing from the machine";

  set_queued(2136);
  const std::vector<u8> first = pull(block);
  ASSERT_EQ(first.size(), size_t(block));
  EXPECT_FALSE(silent(first));
  EXPECT_EQ(audio_stats_get().underflows, 2u);
  u32 before = ring_read_pos();
  EXPECT_NEAR(double(before - start), 534.0, 4.0);
  // Started stays set: every later block is produced from what is left, down to empty.
  for (int k = 0; k < 3; k++) {
    pull(block);
    const u32 now = ring_read_pos();
    EXPECT_GT(now, before) << "block " << k;
    before = now;
  }
  EXPECT_LT(ring_queued(), 534u);
  pull(block);
  EXPECT_GT(ring_read_pos(), before) << "the last few samples";
}

TEST_F(AudioDeviceTest, ARequestLargerThanOneBlockRefillsWithinTheCall) {
  set_queued(8000);
  const u32 start = ring_read_pos();
  EXPECT_EQ(pull(3 * block + block / 2).size(), size_t(3 * block + block / 2));
  const u32 after = ring_read_pos();
  // Four blocks of about 534 machine samples each (the resampler steers within half a percent).
  EXPECT_GE(after - start, 4u * 531);
  EXPECT_LE(after - start, 4u * 537);
  // The rest of the fourth block comes from the ring without touching the machine.
  EXPECT_EQ(pull(block / 2).size(), size_t(block / 2));
  EXPECT_EQ(ring_read_pos(), after);
  pull(1 * 4);
  EXPECT_GT(ring_read_pos(), after);
}

TEST_F(AudioDeviceTest, GainScalesTheBlockAndUnityCopiesItStraight) {
  set_queued(4000);
  // The machine's audio as it stands, so each case plays the same block from the start.
  auto saved_ring = std::make_unique<DspRingSnapshot>();
  AudioResampler saved_resampler;
  {
    MutexScope lock;
    dsp_ring_snapshot(machine_dsp(), saved_ring.get());
    saved_resampler = g_resampler;
  }
  auto restore = [&] {
    MutexScope lock;
    dsp_ring_restore(machine_dsp(), saved_ring.get());
    g_resampler = saved_resampler;
  };
  restore();
  std::vector<i16> reference(size_t(host_audio_frames_per_block()) * 2);
  snes_produce_audio(reference.data(), host_audio_frames_per_block(), 2);

  const struct {
    int volume, applied, gain;
  } cases[] = {{100, 100, 128}, {50, 50, 64}, {0, 0, 0}, {150, 100, 128}, {-3, 0, 0}, {1, 1, 1}};
  for (const auto &c : cases) {
    restore();
    host_audio_flush();
    g_host_config.Volume = c.volume;
    host_volume_apply();
    EXPECT_EQ(g_host_config.Volume, c.applied) << c.volume;
    ASSERT_EQ(host_audio_gain(), c.gain) << c.volume;
    const std::vector<i16> out = samples(pull(block));
    ASSERT_EQ(out.size(), reference.size()) << c.volume;
    int differ = 0;
    for (size_t i = 0; i < out.size(); i++) {
      const double expected = reference[i] * (c.gain / 128.0);
      EXPECT_NEAR(out[i], expected, 1.0) << c.volume << " sample " << i;
      differ += out[i] != reference[i];
    }
    if (c.gain == 128) {
      EXPECT_EQ(differ, 0);
    } else {
      EXPECT_GT(differ, 0) << c.volume;
    }
  }
}

TEST_F(AudioDeviceTest, VolumeStepsClampMarkDirtyAndShowTheBar) {
  g_host_config.Volume = 7;
  host_volume_apply();
  EXPECT_EQ(g_config_dirty, 0);
  EXPECT_EQ(osd_volume_image(nullptr, nullptr, nullptr), 0);
  host_volume_step(-1);
  EXPECT_EQ(g_host_config.Volume, 2);
  EXPECT_EQ(host_audio_gain(), 3);
  EXPECT_EQ(g_config_dirty, 1);
  EXPECT_EQ(osd_volume_image(nullptr, nullptr, nullptr), 1);
  g_config_dirty = 0;
  host_volume_step(-1);
  EXPECT_EQ(g_host_config.Volume, 0);
  EXPECT_EQ(host_audio_gain(), 0);
  EXPECT_EQ(g_config_dirty, 1);
  g_host_config.Volume = 98;
  host_volume_step(+1);
  EXPECT_EQ(g_host_config.Volume, 100);
  EXPECT_EQ(host_audio_gain(), 128);
}

TEST_F(AudioDeviceTest, WaitReturnsAtOnceAtOrBelow4096) {
  guest_lock_set_audio_pacing(true);
  set_queued(4096);
  const u64 t = SDL_GetTicks();
  host_audio_wait();
  guest_lock_enter();
  guest_lock_leave();
  EXPECT_LT(elapsed_ms(t), kPromptMs);
  // Not pacing: no wait whatever is queued.
  guest_lock_set_audio_pacing(false);
  set_queued(8000);
  const u64 t2 = SDL_GetTicks();
  host_audio_wait();
  EXPECT_LT(elapsed_ms(t2), kPromptMs);
}

TEST_F(AudioDeviceTest, WaitGivesUpOnAPausedDeviceAndThenWaitsOnlyWhenTheConsumerMoves) {
  ASSERT_TRUE(host_audio_device_paused());
  guest_lock_set_audio_pacing(true);
  set_queued(5000);
  u64 t = SDL_GetTicks();
  host_audio_wait();
  EXPECT_GE(elapsed_ms(t), 250u);
  EXPECT_LT(elapsed_ms(t), 2000u);

  t = SDL_GetTicks();
  host_audio_wait();
  EXPECT_LT(elapsed_ms(t), kPromptMs) << "the consumer has not moved since the give-up";

  consume(1);  // still above 4096, but the consumer moved
  t = SDL_GetTicks();
  host_audio_wait();
  EXPECT_GE(elapsed_ms(t), 250u);

  // A low ring clears the stall, so a full one waits again from the same read position.
  set_queued(4000);
  host_audio_wait();
  set_queued(5000);
  t = SDL_GetTicks();
  host_audio_wait();
  EXPECT_GE(elapsed_ms(t), 250u);
}

TEST_F(AudioDeviceTest, OnlyTheOutermostLeaveOfThePacingThreadWaits) {
  guest_lock_set_audio_pacing(true);
  set_queued(5000);
  guest_lock_enter();
  guest_lock_enter();
  u64 t = SDL_GetTicks();
  guest_lock_leave();
  EXPECT_LT(elapsed_ms(t), kPromptMs);
  t = SDL_GetTicks();
  guest_lock_leave();
  EXPECT_GE(elapsed_ms(t), 250u);
}

TEST_F(AudioDeviceTest, TheAudioThreadNeverWaits) {
  guest_lock_set_audio_pacing(true);  // the main thread's flag only
  set_queued(5000);
  u64 took = 0;
  size_t pulled = 0;
  std::thread audio([&] {
    const u64 t = SDL_GetTicks();
    pulled = pull(block).size();
    guest_lock_enter();
    guest_lock_leave();
    host_audio_wait();
    took = elapsed_ms(t);
  });
  audio.join();
  EXPECT_EQ(pulled, size_t(block));
  EXPECT_LT(took, kPromptMs);
}

TEST_F(AudioDeviceTest, FlushDropsTheBlockAndRestartsBehindTheThreshold) {
  set_queued(3000);
  ASSERT_FALSE(silent(pull(block / 2)));  // started, half a block left in the ring
  const u32 after_start = ring_read_pos();
  host_audio_flush();
  set_queued(2000);
  const u64 underflows = audio_stats_get().underflows;
  EXPECT_TRUE(silent(pull(block / 2))) << "the rest of the old block is gone";
  EXPECT_EQ(audio_stats_get().underflows, underflows + 1);
  EXPECT_EQ(ring_read_pos(), after_start);
  pull(block);
  set_queued(2136);
  EXPECT_FALSE(silent(pull(block)));
  EXPECT_GT(ring_read_pos(), after_start);

  // The flush runs the release hook like an outermost leave: only at depth 0 on the pacing thread.
  guest_lock_set_audio_pacing(true);
  set_queued(5000);
  guest_lock_enter();
  u64 t = SDL_GetTicks();
  host_audio_flush();
  EXPECT_LT(elapsed_ms(t), kPromptMs);
  guest_lock_set_audio_pacing(false);
  guest_lock_leave();
  guest_lock_set_audio_pacing(true);
  t = SDL_GetTicks();
  host_audio_flush();
  EXPECT_GE(elapsed_ms(t), 250u);
}

TEST_F(AudioDeviceTest, GuestLockOnSdlMutexIsRecursiveAndExcludes) {
  guest_lock_enter();
  guest_lock_enter();  // a non-recursive mutex would hang here
  EXPECT_EQ(guest_lock_depth(), 2);
  std::atomic<bool> entered{false};
  std::thread other([&] {
    guest_lock_enter();
    entered = true;
    guest_lock_leave();
  });
  SDL_Delay(50);
  EXPECT_FALSE(entered.load());
  guest_lock_leave();
  EXPECT_FALSE(entered.load());
  guest_lock_leave();
  other.join();
  EXPECT_TRUE(entered.load());
  EXPECT_EQ(guest_lock_depth(), 0);
}

TEST_F(AudioDeviceTest, ShutdownClosesTheStreamAndHandsTheLockBack) {
  host_audio_shutdown();
  EXPECT_FALSE(host_audio_stream_exists());
  EXPECT_EQ(host_audio_rate(), 0);
  EXPECT_EQ(host_audio_frames_per_block(), 0);
  // The destroyed SDL mutex is no longer behind the lock (the sanitizers would see it used).
  guest_lock_enter();
  guest_lock_leave();
  EXPECT_TRUE(silent(pull(block)));
  // A second start-up in the same process works.
  ASSERT_TRUE(host_guest_lock_create());
  testing::internal::CaptureStderr();
  EXPECT_TRUE(host_audio_open());
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(host_audio_frames_per_block(), 800);
}

// SDL's own audio thread pulls through the callback (disk driver, real time) while the main
// thread runs frames of a small machine with the back-pressure wait on. Run under the tsan
// preset to check the two threads share the machine only under the guest lock.
class AudioDeviceThreadTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    audio_process_reset();
    out_path = dir.file("audio.raw");
    use_audio_driver("disk");
    SDL_SetHintWithPriority(SDL_HINT_AUDIO_DISK_OUTPUT_FILE, out_path.c_str(), SDL_HINT_OVERRIDE);
    ASSERT_TRUE(SDL_InitSubSystem(SDL_INIT_AUDIO)) << SDL_GetError();
  }
  void TearDown() override {
    audio_process_reset();  // the stream goes before the machine it reads
    machine.reset();
    test_sdl_quit();
    HostTest::TearDown();
  }
  std::string out_path;
  std::unique_ptr<BridgeMachine> machine;
};

TEST_F(AudioDeviceThreadTest, TheRealAudioThreadPullsWhileFramesRun) {
  machine = std::make_unique<BridgeMachine>(BridgeMachine::rom("bridge_nmi"));
  BridgeMachine &m = *machine;
  ASSERT_NE(m.snes(), nullptr);
  m.frames(1);
  bus_write8(&g_cpu, 0, 0x2140, 0);  // gives the audio unit's port queue its time base

  set_sound_config(48000);
  g_host_config.Volume = 80;  // the mixing path
  host_volume_apply();
  ASSERT_TRUE(host_guest_lock_create());
  // Stderr stays uncaptured from here on, so a sanitizer's report shows with the test.
  testing::internal::CaptureStderr();
  const bool opened = host_audio_open();
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(opened) << log;
  const u32 read_before = ring_read_pos();
  host_audio_pause_device(false);

  int frames = 0;
  const u64 start = SDL_GetTicks();
  bool flushed = false, stepped = false;
  u32 most_queued = 0;
  while (elapsed_ms(start) < 1500) {
    guest_lock_set_audio_pacing(true);
    m.frames(1);
    guest_lock_set_audio_pacing(false);
    frames++;
    const u32 queued = ring_queued();
    if (queued > most_queued) most_queued = queued;
    if (!flushed && elapsed_ms(start) >= 500) {
      host_audio_flush();
      flushed = true;
    }
    if (!stepped && elapsed_ms(start) >= 900) {
      host_volume_step(+1);
      host_audio_pause_device(true);
      host_audio_pause_device(false);
      stepped = true;
    }
  }
  const u32 read_after = ring_read_pos();
  host_audio_shutdown();

  EXPECT_GT(frames, 10);
  EXPECT_GT(read_after - read_before, 4u * 534) << "the audio thread drained the machine's ring";
  // Unpaced, these frames fill the 8192-sample ring in a fraction of the run.
  EXPECT_LT(most_queued, 6000u) << "the back-pressure wait held the frames to the consumer";
  EXPECT_GT(test_read_file(out_path).size(), 0u) << "the stream handed data to the device";
  EXPECT_EQ(guest_lock_depth(), 0);
}

}  // namespace
