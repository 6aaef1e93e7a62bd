#include "host/audio_device.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/config.h"
#include "host/host_common.h"
#include "runtime/base/guest_lock.h"
#include "runtime/base/process.h"
#include "runtime/startup.h"
#include "services/host_log.h"
#include "services/osd.h"
#include "services/text.h"
#include "snes/apu/apu.h"
#include "snes/apu/audio_stats.h"
#include "snes/apu/dsp.h"
#include "snes/snes.h"

namespace {

constexpr int kChannels = 2;
constexpr int kBytesPerSample = 2;
constexpr int kMachineBlockSamples = 534;   // one guest frame of S-DSP output
constexpr int kMachineRate = 32040;
constexpr u32 kStartQueued = 2135;          // more than this starts playback: four blocks of cushion
constexpr u32 kWaitQueued = 4096;           // the main thread waits while more than this is queued
constexpr u64 kWaitGiveUpMs = 250;
constexpr int kUnityGain = 128;
constexpr int kListedOutputs = 8;

struct AudioDevice {
  SDL_AudioStream *stream;
  SDL_AudioDeviceID device;
  int rate;
  u8 channels;
  int frames_per_block;
  // The staging block and its cursor; guarded by the guest mutex with the started flag.
  u8 *ring;
  size_t ring_bytes;
  size_t ring_read, ring_end;
  u8 started;
  // The callback's own buffer, touched only on the audio thread.
  u8 *callback_buffer;
  size_t callback_capacity;
};

AudioDevice s_audio;
std::atomic<int> s_first_callback{0};
// Written by the hotkeys on the main thread, read by the callback without the lock.
std::atomic<i32> s_gain{kUnityGain};
u32 s_flushes;  // main thread only
SDL_Mutex *s_guest_mutex;

thread_local u8 t_stall;
thread_local u32 t_stall_pos;
thread_local bool t_in_wait;

void sdl_mutex_lock(void *ctx) { SDL_LockMutex(static_cast<SDL_Mutex *>(ctx)); }
void sdl_mutex_unlock(void *ctx) { SDL_UnlockMutex(static_cast<SDL_Mutex *>(ctx)); }

// Call with the guest lock held (or on the main thread, which alone builds the machine).
SDsp *machine_dsp() { return g_snes && g_snes->apu ? g_snes->apu->dsp : nullptr; }

int gain_for(int volume) { return (volume * kUnityGain + 50) / 100; }

int clamp_volume(int volume) { return volume < 0 ? 0 : volume > 100 ? 100 : volume; }

// The program ends after this; the box tells a player who has no sound device how to play.
void report_open_failure(const char *why) {
  host_log("audio device open FAILED: %s", why);
  printf("Failed to open audio device: %s\n", why);
  fflush(stdout);
  std::string text;
  text_append_format(&text, "Failed to open audio device: %s\n\n%s", why, host_sound_off_advice());
  host_error_show(text.c_str());
}

void log_playback_devices() {
  int count = 0;
  SDL_AudioDeviceID *ids = SDL_GetAudioPlaybackDevices(&count);
  if (!ids) count = 0;
  host_log("audio outputs: %d device(s)", count);
  for (int i = 0; i < count && i < kListedOutputs; i++) {
    const char *name = SDL_GetAudioDeviceName(ids[i]);
    host_log("audio output[%d]: %s", i, name ? name : "(unnamed)");
  }
  SDL_free(ids);
}

// Guest mutex held. Refills the staging block from the machine, or with silence until enough
// sound is queued that playback can start without running dry at once.
void refill_block() {
  SDsp *dsp = machine_dsp();
  const u32 queued = dsp_ring_available(dsp);
  if (s_audio.started || queued > kStartQueued) {
    s_audio.started = 1;
    snes_produce_audio(reinterpret_cast<i16 *>(s_audio.ring), s_audio.frames_per_block, s_audio.channels);
  } else {
    memset(s_audio.ring, 0, s_audio.ring_bytes);
    audio_stats_note_underflow(queued, u32(s_audio.frames_per_block));
  }
  s_audio.ring_read = 0;
  s_audio.ring_end = s_audio.ring_bytes;
}

// Guest mutex held.
void fill_from_ring(u8 *out, size_t n) {
  if (!s_audio.ring || s_audio.ring_bytes == 0) {
    memset(out, 0, n);
    return;
  }
  const int gain = s_gain.load(std::memory_order_relaxed);
  for (size_t done = 0; done < n;) {
    if (s_audio.ring_read >= s_audio.ring_end) refill_block();
    size_t take = s_audio.ring_end - s_audio.ring_read;
    if (take > n - done) take = n - done;
    const u8 *from = s_audio.ring + s_audio.ring_read;
    if (gain == kUnityGain) {
      memcpy(out + done, from, take);
    } else {
      memset(out + done, 0, take);
      SDL_MixAudio(out + done, from, SDL_AUDIO_S16, Uint32(take), float(gain) / float(kUnityGain));
    }
    s_audio.ring_read += take;
    done += take;
  }
}

void forget_stream() {
  s_audio.stream = nullptr;
  s_audio.device = 0;
  s_audio.rate = 0;
  s_audio.frames_per_block = 0;
}

}  // namespace

const char *host_sound_off_advice() {
  static std::string advice;
  advice.clear();
  text_append_format(&advice, "To play without sound, set EnableAudio = 0 under [Sound] in %s.", config_file_path());
  return advice.c_str();
}

bool host_guest_lock_create() {
  if (s_guest_mutex) return true;
  s_guest_mutex = SDL_CreateMutex();
  if (!s_guest_mutex) {
    host_log("guest mutex: %s", SDL_GetError());
    return false;
  }
  const GuestMutexOps ops{sdl_mutex_lock, sdl_mutex_unlock, s_guest_mutex};
  guest_lock_install_mutex(&ops);
  return true;
}

bool host_audio_open() {
  if (!g_host_config.EnableAudio) {
    host_log("audio disabled in config");
    return true;
  }
  if (s_audio.stream) return true;

  log_playback_devices();
  const int want = g_host_config.AudioFreq;
  SDL_AudioSpec spec{};
  spec.format = SDL_AUDIO_S16;
  spec.channels = kChannels;
  spec.freq = want;
  SDL_AudioStream *stream = SDL_OpenAudioDeviceStream(SDL_AUDIO_DEVICE_DEFAULT_PLAYBACK, &spec, host_audio_callback, nullptr);
  if (!stream) {
    report_open_failure(SDL_GetError());
    return false;
  }
  const SDL_AudioDeviceID device = SDL_GetAudioStreamDevice(stream);
  SDL_AudioSpec got{};
  if (device == 0 || !SDL_GetAudioStreamFormat(stream, &got, nullptr)) {
    report_open_failure(SDL_GetError());
    SDL_DestroyAudioStream(stream);
    return false;
  }
  // The resampler only takes 8000..192000 Hz; any other rate would play at the wrong pitch.
  if (got.freq < 8000 || got.freq > 192000) {
    char why[64];
    snprintf(why, sizeof why, "unsupported rate %d Hz", got.freq);
    report_open_failure(why);
    SDL_DestroyAudioStream(stream);
    return false;
  }
  const int frames_per_block = (got.freq * kMachineBlockSamples + kMachineRate / 2) / kMachineRate;
  // Sized for the two channels it is filled with, whatever the device reports.
  const size_t ring_bytes = size_t(frames_per_block) * kChannels * kBytesPerSample;
  u8 *ring = static_cast<u8 *>(calloc(ring_bytes, 1));
  if (!ring) {
    report_open_failure("out of memory for the audio block");
    SDL_DestroyAudioStream(stream);
    return false;
  }

  // The device is still paused, but the callback reads these under the mutex once it runs.
  guest_mutex_lock();
  s_audio.stream = stream;
  s_audio.device = device;
  s_audio.rate = got.freq;
  s_audio.channels = kChannels;
  s_audio.frames_per_block = frames_per_block;
  free(s_audio.ring);
  s_audio.ring = ring;
  s_audio.ring_bytes = ring_bytes;
  s_audio.ring_read = s_audio.ring_end = 0;
  s_audio.started = 0;
  snes_set_lock_release_hook(host_audio_wait);
  snes_set_host_audio_rate(got.freq);
  guest_mutex_unlock();

  host_log("audio device opened: freq=%d (want %d) ch=%d samples=%d frames_per_block=%d", got.freq, want,
           got.channels, int(g_host_config.AudioSamples), frames_per_block);
  return true;
}

void host_audio_shutdown() {
  if (s_audio.stream) {
    SDL_PauseAudioStreamDevice(s_audio.stream);
    SDL_DestroyAudioStream(s_audio.stream);
    forget_stream();
  }
  if (s_guest_mutex) {
    // Back to the built-in mutex first, so no caller is left holding a destroyed one.
    guest_lock_install_mutex(nullptr);
    SDL_DestroyMutex(s_guest_mutex);
    s_guest_mutex = nullptr;
  }
  free(s_audio.ring);
  s_audio.ring = nullptr;
  s_audio.ring_bytes = s_audio.ring_read = s_audio.ring_end = 0;
  s_audio.started = 0;
  // No callback can run any more.
  free(s_audio.callback_buffer);
  s_audio.callback_buffer = nullptr;
  s_audio.callback_capacity = 0;
}

bool host_audio_stream_exists() { return s_audio.stream != nullptr; }

void host_audio_pause_device(bool pause) {
  if (!s_audio.stream) return;
  if (pause)
    SDL_PauseAudioStreamDevice(s_audio.stream);
  else
    SDL_ResumeAudioStreamDevice(s_audio.stream);
}

bool host_audio_device_paused() { return s_audio.stream && SDL_AudioStreamDevicePaused(s_audio.stream); }

int host_audio_rate() { return s_audio.stream ? s_audio.rate : 0; }

int host_audio_rate_for_setting(int audio_freq) {
  return int(config_number_usable(kSectionSound, "AudioFreq", audio_freq));
}

int host_audio_frames_per_block() { return s_audio.stream ? s_audio.frames_per_block : 0; }

void SDLCALL host_audio_callback(void *, SDL_AudioStream *stream, int additional, int) {
  if (additional < 1) return;
  const size_t n = size_t(additional);
  if (n > s_audio.callback_capacity) {
    void *grown = realloc(s_audio.callback_buffer, n);
    if (!grown) return;  // SDL asks again
    s_audio.callback_buffer = static_cast<u8 *>(grown);
    s_audio.callback_capacity = n;
  }
  int expected = 0;
  if (s_first_callback.compare_exchange_strong(expected, 1)) host_log("first audio callback (len=%d)", additional);

  // The mutex alone: the audio thread has no depth to keep and must never run the release hook.
  guest_mutex_lock();
  fill_from_ring(s_audio.callback_buffer, n);
  guest_mutex_unlock();
  SDL_PutAudioStreamData(stream, s_audio.callback_buffer, additional);
}

void host_audio_wait() {
  // The leave below runs the release hook again; one wait per thread is enough.
  if (t_in_wait || !guest_lock_audio_pacing() || !machine_dsp()) return;
  t_in_wait = true;
  const u64 start = SDL_GetTicks();
  for (;;) {
    guest_lock_enter();
    const SDsp *dsp = machine_dsp();
    const u32 queued = dsp_ring_available(dsp);
    const u32 read_pos = dsp ? dsp->ring_read : 0;
    guest_lock_leave();
    if (queued <= kWaitQueued) {
      t_stall = 0;
      break;
    }
    // A device that has not consumed since the last give-up costs nothing more.
    if (t_stall && read_pos == t_stall_pos) break;
    t_stall = 0;
    if (SDL_GetTicks() - start >= kWaitGiveUpMs) {
      t_stall = 1;
      t_stall_pos = read_pos;
      break;
    }
    SDL_Delay(1);
  }
  t_in_wait = false;
}

void host_audio_flush() {
  s_flushes++;
  guest_mutex_lock();
  s_audio.started = 0;
  s_audio.ring_end = s_audio.ring_read;
  guest_mutex_unlock();
  if (guest_lock_depth() == 0 && guest_lock_audio_pacing()) snes_run_lock_release_hook();
  // After the unlock: the callback takes the guest mutex inside the stream's lock.
  if (s_audio.stream) SDL_ClearAudioStream(s_audio.stream);
}

void host_volume_apply() {
  g_host_config.Volume = clamp_volume(g_host_config.Volume);
  s_gain.store(gain_for(g_host_config.Volume), std::memory_order_relaxed);
}

void host_volume_step(int steps) {
  g_config_dirty = 1;
  g_host_config.Volume = clamp_volume(g_host_config.Volume + 5 * steps);
  s_gain.store(gain_for(g_host_config.Volume), std::memory_order_relaxed);
  osd_volume_show(g_host_config.Volume);
}

int host_audio_gain() { return s_gain.load(std::memory_order_relaxed); }

u32 host_audio_flush_count() { return s_flushes; }

void audio_device_reset_for_tests() {
  host_audio_shutdown();
  s_audio = AudioDevice{};
  s_first_callback.store(0);
  s_gain.store(kUnityGain);
  t_stall = 0;
  t_stall_pos = 0;
  t_in_wait = false;
  snes_set_lock_release_hook(nullptr);
  g_host_audio_rate = 32040.0;
}
