// How far the audio unit runs and when: guest time from the CPU's master clock, the touch-mode
// budget before the first frame, guest-clock catch-up on port reads and at frame boundaries,
// the CPU side of the four ports, and the host-rate resampler that feeds the audio device.
#pragma once

#include "runtime/base/types.h"

struct Apu;
struct SDsp;

constexpr u64 kApuCyclesPerFrame = 17088;     // 534 S-DSP samples of 32 cycles
constexpr u64 kMasterCyclesPerFrame = 357368;
constexpr u32 kResamplerTargetFill = 2136;    // ring frames the resampler steers towards

// Clock bookkeeping (one machine per process).
extern u8 g_apu_clock_armed;
extern u8 g_apu_clock_continuous;
extern u64 g_apu_frame_start_cycles;
extern u64 g_apu_base_cycles;
extern u64 g_apu_base_time;
extern u64 g_apu_frame_target;
extern u64 g_apu_last_advance;
extern u64 g_apu_port_access_ticks;   // the bus's: 256 per APU-port access
extern u64 g_apu_touch_ticks_seen;
extern u64 g_apu_last_touch_master;   // also set by the interpreter's APU flush

// What the sync needs from the machine, set when the machine is built: its audio unit and
// the touch-mode budget (the machine's apu_budget field).
void apu_sync_attach(Apu *apu, double *touch_budget);
Apu *apu_sync_apu();

// Calls into floors above this one; a null entry answers false.
struct ApuUpcalls {
  bool (*bridge_running)();    // the interpreter bridge is running guest code
  bool (*runahead_active)();
};
extern ApuUpcalls g_apu_upcalls;

// APU cycles granted to the attached unit and not run yet. The interpreter bridge owes its time
// here instead of running a few cycles after each step, and the cycles run in one batch (the
// same state as in pieces) before anything reads or changes the unit: the port accesses, the
// catch-ups and the services below settle first, and a bridge slice settles on every way out,
// so save states, snapshots, the frame end and the audio thread never meet a debt. Main thread.
extern u64 g_apu_owed;
void apu_pay_owed();  // takes the guest lock
inline void apu_settle() {
  if (g_apu_owed) apu_pay_owed();
}

u64 apu_guest_time_now();
u8 apu_clock_armed();
u8 apu_clock_continuous();
// Runs the APU to guest time g in budgets of a frame, letting the audio thread in between.
// Call with the guest lock held and nothing owed.
bool apu_run_until_guest_time(u64 g);
// Catches the APU up to the CPU; call with the guest lock held.
void apu_sync_to_cpu();
// The same catch-up owed rather than run wherever that comes to the same (the touch budget, or
// a plain distance to the guest time), else settled and run as apu_sync_to_cpu; takes the
// guest lock only then.
void apu_owe_to_cpu();
void apu_touch();
// Spends the touch-mode budget: at most 10,000 cycles a call.
void apu_catchup_budget();
void apu_clock_reset();
// The console reset's part: touch mode again, the bases cleared, the frame start at `master_now`.
// (The reset clears the frame counter and the bus's tick counters itself.)
void apu_clock_console_reset(u64 master_now);

// The frame driver's two steps around each frame. apu_frame_end takes the guest lock itself,
// settles what is owed, runs nothing further while audio is muted and reports whether the APU
// reached the frame's end.
void apu_frame_begin();
bool apu_frame_end();

// The CPU side of the ports ($2140-$217F, port = address & 3). Each takes the guest lock.
// The bus keeps the access tick counters, the write hooks and the mod filter itself.
u8 apu_cpu_read_port(u16 address);
u16 apu_cpu_read_port16(u16 address);
void apu_cpu_write_port(u16 address, u8 value);

// Services the machine core hands to the host and the game-state services. Each takes the
// guest lock; without an attached machine they do nothing (and the position reads 0).
void apu_set_audio_muted(u8 muted);  // g_audio_muted and the S-DSP's output_muted flag
u32 apu_get_audio_ring_pos();
void apu_set_audio_ring_pos(u32 pos);  // never before the read counter
// The last frame boundary's advance in frames when guest time is continuous, else 1.0.
double apu_time_scale();

// Host-rate resampler (audio thread, guest lock held).
struct AudioResampler {
  u8 priming;
  double smoothed_fill;  // negative = none yet
  double phase;
  i16 held_left, held_right;
  u32 fade_in;
  u32 fade_in_count;
  u32 fade_out;
};
extern AudioResampler g_resampler;

void audio_resample_to_host(SDsp *dsp, i16 *out, int n);
void audio_fade_out(i16 *out, int n);
void audio_resampler_reset();

// One host audio block: the S-DSP ring resampled to the host rate, then the MSU-1 track
// mixed in. Takes the guest lock. The host asks for 2 channels; other counts get the same
// audio folded (1) or padded with silence.
void apu_produce_audio(i16 *out, int frames, int channels);

// Tests only: forgets the attached machine and returns every value here to its start.
void apu_sync_reset_for_tests();
