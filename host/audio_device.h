// The host's sound: the guest lock on SDL's recursive mutex, the playback stream with its
// callback and one-block staging ring, the back-pressure wait that keeps the main thread from
// running far ahead of the sound card, the flush after a reset or a state load, and the volume.
#pragma once

#include <SDL3/SDL.h>

#include "runtime/base/types.h"

// SDL holds the stream's lock while the callback runs, and the callback takes the guest mutex
// inside it; so the calls below that reach the stream (open, pause, flush, shutdown) are made
// without the guest lock held.

// Puts the guest lock on a new SDL recursive mutex; false when it cannot be created.
bool host_guest_lock_create();

// Opens the default playback device when EnableAudio is on (logging "audio disabled in config"
// otherwise) and installs the back-pressure wait. False after logging and printing why the
// device could not be opened.
bool host_audio_open();
// What a player whose sound cannot start can do: "To play without sound, set EnableAudio = 0
// under [Sound] in <config.ini by its full path>." Valid until the next call.
const char *host_sound_off_advice();
// Shutdown: pauses the device, destroys the stream, destroys the guest mutex (the guest lock
// goes back to its built-in mutex) and frees the staging ring.
void host_audio_shutdown();
bool host_audio_stream_exists();
// Pauses or resumes the device of the stream (nothing without a stream).
void host_audio_pause_device(bool pause);
// False without a stream.
bool host_audio_device_paused();
// The rate the device was opened at; 0 without a stream.
int host_audio_rate();
// The rate the device is opened at for an AudioFreq setting: 44100 for one outside 11025..48000.
int host_audio_rate_for_setting(int audio_freq);
int host_audio_frames_per_block();

void SDLCALL host_audio_callback(void *user, SDL_AudioStream *stream, int additional, int total);
void host_audio_wait();
void host_audio_flush();

// Volume (0..100) to gain (128 = unity).
void host_volume_apply();
void host_volume_step(int steps);
int host_audio_gain();
// How many flushes this process made (for the frame loop's tests and diagnostics).
u32 host_audio_flush_count();

// Back to the state at process start (closing what is open). Tests only.
void audio_device_reset_for_tests();
