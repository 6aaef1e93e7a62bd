/*
 * Keeps the APU in step with the CPU and hands its sound to the host. While the clock is unarmed,
 * port accesses earn cycles in a touch budget, which then runs the board. Once apu_frame_begin
 * arms it, master cycles map to APU guest time, the board runs up to that time and port writes are
 * queued under it. Cycles may also be owed and run later, so the debt is settled before a port is
 * used. The audio thread drains the S-DSP ring through the resampler under the same guest lock.
 */
#include "snes/apu/apu_sync.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/base/cpu_state.h"
#include "runtime/base/env_switch.h"
#include "runtime/base/guest_lock.h"
#include "runtime/base/process.h"
#include "snes/apu/apu.h"
#include "snes/apu/audio_stats.h"
#include "snes/apu/dsp.h"
#include "snes/apu/msu1.h"

u8 g_apu_clock_armed;
u8 g_apu_clock_continuous;
u64 g_apu_frame_start_cycles;
u64 g_apu_base_cycles;
u64 g_apu_base_time;
u64 g_apu_frame_target;
u64 g_apu_last_advance;
u64 g_apu_touch_ticks_seen;
u64 g_apu_last_touch_master;
u64 g_apu_owed;
ApuUpcalls g_apu_upcalls;

AudioResampler g_resampler = {1, -1.0, 0.0, 0, 0, 0, 0, 0};

namespace {

constexpr u64 kSyncBudget = kApuCyclesPerFrame;
constexpr u64 kSyncReserve = 1031488;  // with the first budget, 2^20 cycles in all
constexpr double kTouchCatchupMax = 10000;

Apu *s_apu;
double *s_touch_budget;

EnvSwitch s_touch_cycles_switch{"DROVANE_APU_TOUCH_CYCLES"};
double s_touch_scale = -1;

// Consumer-stall watch of touch mode.
bool s_stall_seen;         // a ring-read position has been observed
bool s_stall_moved;        // ... and has been seen to change
u32 s_stall_read_pos;
u64 s_stall_changed_ms;
bool s_touched;
u64 s_last_touch_ms;

// The switch gives the scale in 256ths, so 512 means 2; empty, unreadable, zero or negative text
// means 1. A negative s_touch_scale marks it as not read yet.
double touch_scale() {
  if (s_touch_scale < 0) {
    double scale = 1;
    const char *v = env_switch_value(&s_touch_cycles_switch);
    if (v && *v) {
      scale = strtod(v, nullptr) / 256.0;
      if (!(scale > 0)) scale = 1;
    }
    s_touch_scale = scale;
  }
  return s_touch_scale;
}

// Called settled.
void sync_guest_clock(const char *what) {
  audio_stats_set_producer(1);
  bool ok = apu_run_until_guest_time(apu_guest_time_now());
  audio_stats_set_producer(0);
  if (!ok) fprintf(stderr, "[apu] %s guest-clock sync timed out\n", what);
}

// Port reads first bring the APU up to the CPU, by the mode in force.
void catch_up_for_port_access() {
  if (!g_apu_clock_armed) {
    apu_touch();
    apu_catchup_budget();
  } else {
    sync_guest_clock("CPU-port");
  }
}

// Runs what is owed; the caller holds the guest lock.
void settle_locked() {
  if (!g_apu_owed) return;
  const u64 n = g_apu_owed;
  g_apu_owed = 0;
  if (!s_apu) return;
  audio_stats_set_producer(1);
  apu_run_cycles(s_apu, n);
  audio_stats_set_producer(0);
}

// What apu_run_until_guest_time(g) would run, added to the debt: false when that is not a plain
// distance, because a port write waits (its delivery may take a cycle of its own) or the way is
// longer than one budget (the run would let the audio thread in on the way).
bool owe_to_guest_time(u64 g) {
  const Apu *a = s_apu;
  if (!a->mapped || g < a->guest_base) return true;
  if (a->queue_write != a->queue_read) return false;
  u64 target = a->apu_base + (g - a->guest_base);
  if (target < a->last_stamp) target = a->last_stamp;
  // Counts what is already owed: at apu_time 1000 with 200 owed, a target of 1500 adds 300, not
  // 500.
  const u64 at = a->apu_time + g_apu_owed;
  if (at >= target) return true;
  if (target - at > kSyncBudget) return false;
  g_apu_owed += target - at;
  return true;
}

}  // namespace

// Only borrows both pointers, so a board must be detached before it is freed. A null budget turns
// the touch-mode catch-up off.
void apu_sync_attach(Apu *apu, double *touch_budget) {
  s_apu = apu;
  s_touch_budget = touch_budget;
  g_apu_owed = 0;
}

void apu_pay_owed() {
  GuestLockScope lock;
  settle_locked();
}

Apu *apu_sync_apu() { return s_apu; }

// Framed mode caps the elapsed part one master cycle short of a frame, so the time stays below the
// next frame's start; half a frame gives 8544 of 17088 cycles. Continuous mode goes on from its
// base without a cap. A master count behind the base counts as zero instead of wrapping.
u64 apu_guest_time_now() {
  const u64 m = g_cpu.master_cycles;
  if (g_apu_clock_continuous) {
    u64 elapsed = m > g_apu_base_cycles ? m - g_apu_base_cycles : 0;
    return elapsed * kApuCyclesPerFrame / kMasterCyclesPerFrame + g_apu_base_time;
  }
  u64 elapsed = m > g_apu_frame_start_cycles ? m - g_apu_frame_start_cycles : 0;
  if (elapsed > kMasterCyclesPerFrame - 1) elapsed = kMasterCyclesPerFrame - 1;
  return u64(g_frame_counter) * kApuCyclesPerFrame + elapsed * kApuCyclesPerFrame / kMasterCyclesPerFrame;
}

u8 apu_clock_armed() { return g_apu_clock_armed; }
u8 apu_clock_continuous() { return g_apu_clock_continuous; }

// False means the first budget and the whole reserve ran out before g; the cycles run stay run.
// The lock may be let go on the way, so a caller must not carry ring positions across the call.
bool apu_run_until_guest_time(u64 g) {
  if (!s_apu) return true;
  if (apu_run_to_guest_time(s_apu, g, kSyncBudget)) return true;
  u64 reserve = kSyncReserve;
  while (reserve > 0) {
    if (guest_lock_depth() > 0) {
      // Let the audio thread drain the ring before the next budget.
      guest_lock_leave();
      guest_lock_enter();
    }
    u64 budget = reserve < kSyncBudget ? reserve : kSyncBudget;
    reserve -= budget;
    if (apu_run_to_guest_time(s_apu, g, budget)) return true;
  }
  return false;
}

// Settles first: a distance measured from an apu_time that lacks the owed cycles would be too
// long, and the APU would end up past the target. Takes no lock itself; settle_locked needs the
// caller to hold it.
void apu_sync_to_cpu() {
  if (!s_apu) return;
  settle_locked();
  catch_up_for_port_access();
}

// Puts the catch-up off where it can: with the clock armed the distance is added to the debt, and
// only when owe_to_guest_time declines does it take the lock and run the board now.
void apu_owe_to_cpu() {
  if (!s_apu) return;
  if (g_apu_clock_armed) {
    if (owe_to_guest_time(apu_guest_time_now())) return;
  } else if (g_apu_upcalls.bridge_running && g_apu_upcalls.bridge_running()) {
    // The touch counts nothing while the bridge runs; the budget may still hold whole cycles.
    if (!s_touch_budget || !(*s_touch_budget >= 1)) return;
  }
  GuestLockScope lock;
  apu_sync_to_cpu();
}

void apu_touch() {
  if (g_apu_upcalls.bridge_running && g_apu_upcalls.bridge_running()) return;
  u64 delta = g_apu_port_access_ticks - g_apu_touch_ticks_seen;
  g_apu_touch_ticks_seen = g_apu_port_access_ticks;
  // Seven ticks earn two cycles at scale 1, so 70 ticks add 20. The scaled ticks are cut to a
  // whole number first: 7 ticks at scale 0.5 count as 3.
  double add = std::trunc(double(delta) * touch_scale()) * 2.0 / 7.0;
  if (s_touch_budget) *s_touch_budget += add;
  g_apu_last_touch_master = g_cpu.master_cycles;

  const u64 now = audio_ticks_ms();
  if (!(g_apu_upcalls.runahead_active && g_apu_upcalls.runahead_active()) && s_apu) {
    u32 read_pos = s_apu->dsp->ring_read;
    if (!s_stall_seen) {
      s_stall_seen = true;
      s_stall_read_pos = read_pos;
      s_stall_changed_ms = now;
    } else if (read_pos != s_stall_read_pos) {
      s_stall_read_pos = read_pos;
      s_stall_changed_ms = now;
      s_stall_moved = true;
    }
    // A ring reader that has not been seen to move, or not for 250 ms, sets no pace, so wall time
    // does: 1024 cycles for each millisecond since the last touch. The gap is held to 32 ms, so a
    // long pause adds at most 32768.
    bool stalled = !s_stall_moved || now - s_stall_changed_ms >= 250;
    if (stalled && s_touched && s_touch_budget) {
      u64 gap = now - s_last_touch_ms;
      if (gap > 32) gap = 32;
      *s_touch_budget += double(gap * 1024);
    }
  }
  s_last_touch_ms = now;
  s_touched = true;
}

void apu_catchup_budget() {
  if (!s_apu || !s_touch_budget) return;
  double &budget = *s_touch_budget;
  if (!(budget >= 1)) {  // most calls find the budget already spent
    if (budget < 0) budget = 0;
    return;
  }
  // What lies above the cap is dropped, but a fraction is carried over: a budget of 12.75 runs 12
  // cycles and keeps 0.75.
  if (budget > kTouchCatchupMax) budget = kTouchCatchupMax;
  const u64 n = u64(budget);
  audio_stats_set_producer(1);
  apu_run_cycles(s_apu, n);
  audio_stats_set_producer(0);
  budget -= double(n);
  if (budget < 0) budget = 0;
}

void apu_clock_reset() {
  const u64 now = g_cpu.master_cycles;
  g_frame_counter = 0;
  g_apu_clock_armed = 0;
  g_apu_base_cycles = g_apu_base_time = 0;
  g_apu_frame_start_cycles = now;
  g_apu_frame_target = g_apu_last_advance = 0;
  // The count and the seen mark are cleared together: their difference is unsigned and would wrap
  // if the mark were ahead.
  g_apu_port_access_ticks = 0;
  g_apu_touch_ticks_seen = 0;
  g_apu_last_touch_master = now;
  rt_line_overhead_set(0, now);
}

void apu_clock_console_reset(u64 master_now) {
  g_apu_clock_armed = 0;
  g_apu_base_cycles = g_apu_base_time = 0;
  g_apu_frame_target = g_apu_last_advance = 0;
  g_apu_frame_start_cycles = master_now;
  g_apu_touch_ticks_seen = 0;
  g_apu_last_touch_master = master_now;
}

void apu_frame_begin() {
  g_apu_frame_start_cycles = g_apu_base_cycles = g_cpu.master_cycles;
  g_apu_base_time = g_apu_frame_target;
  g_apu_clock_armed = 1;
}

bool apu_frame_end() {
  // Owed time is the unit's own, muted or not: it never outlives the frame that owed it.
  if (g_audio_muted) {
    apu_settle();
    return true;
  }
  GuestLockScope lock;
  settle_locked();
  audio_stats_set_producer(1);
  u64 target;
  if (g_apu_clock_continuous) {
    const u64 m = g_cpu.master_cycles;
    u64 elapsed = m > g_apu_base_cycles ? m - g_apu_base_cycles : 0;
    u64 advance = elapsed * kApuCyclesPerFrame / kMasterCyclesPerFrame;
    // At least one whole frame is run even when the CPU's frame was short; one of 1.5 times the
    // length gives 25632 cycles.
    if (advance < kApuCyclesPerFrame) advance = kApuCyclesPerFrame;
    target = g_apu_base_time + advance;
    g_apu_frame_target = target;
    g_apu_last_advance = advance;
  } else {
    target = u64(g_frame_counter) * kApuCyclesPerFrame;
  }
  bool ok = apu_run_until_guest_time(target);
  audio_stats_set_producer(0);
  if (!ok) fprintf(stderr, "[apu] frame-boundary guest-clock sync timed out\n");
  return ok;
}

u8 apu_cpu_read_port(u16 address) {
  u8 v;
  {
    GuestLockScope lock;
    if (!s_apu) return 0;
    settle_locked();
    catch_up_for_port_access();
    v = apu_port_read_filter(address, s_apu->output_ports[address & 3]);
    apu_trace_cpu_read(address & 3, v);
  }
  return v;
}

// One catch-up serves both bytes, so they show the same APU moment. The port number wraps: a read
// at port 3 takes ports 3 and 0.
u16 apu_cpu_read_port16(u16 address) {
  u8 lo, hi;
  {
    GuestLockScope lock;
    if (!s_apu) return 0;
    settle_locked();
    catch_up_for_port_access();
    lo = s_apu->output_ports[address & 3];
    hi = s_apu->output_ports[(address + 1) & 3];
  }
  lo = apu_port_read_filter(address, lo);
  hi = apu_port_read_filter(u16(address + 1), hi);
  return u16(lo | (hi << 8));
}

void apu_cpu_write_port(u16 address, u8 value) {
  GuestLockScope lock;
  if (!s_apu) return;
  settle_locked();
  const u8 port = address & 3;
  // Without a clock the write lands directly, so the cycles earned so far run first, while the
  // port still holds the old value.
  if (!g_apu_clock_armed) {
    apu_touch();
    apu_catchup_budget();
  }
  apu_trace_cpu_write(port, value);
  if (g_apu_clock_armed) {
    // Taken once, before the loop: when the queue is full the board runs cycle by cycle until a
    // delivery frees a slot, and the write keeps its guest time.
    const u64 g = apu_guest_time_now();
    while (!apu_queue_port_write(s_apu, port, value, g)) apu_cycle(s_apu);
  } else {
    apu_write_port_direct(s_apu, port, value);
  }
}

void apu_set_audio_muted(u8 muted) {
  if (!s_apu) {
    g_audio_muted = muted;
    return;
  }
  GuestLockScope lock;
  settle_locked();
  g_audio_muted = muted;
  s_apu->dsp->output_muted = muted ? 1 : 0;
}

u32 apu_get_audio_ring_pos() {
  if (!s_apu) return 0;
  GuestLockScope lock;
  // Owed cycles may still write samples, so the position is right only after they have run.
  settle_locked();
  return dsp_ring_write_pos(s_apu->dsp);
}

void apu_set_audio_ring_pos(u32 pos) {
  if (!s_apu) return;
  GuestLockScope lock;
  settle_locked();
  dsp_ring_set_write_pos(s_apu->dsp, pos);
}

double apu_time_scale() {
  if (g_apu_clock_continuous && g_apu_last_advance != 0) return double(g_apu_last_advance) / double(kApuCyclesPerFrame);
  return 1.0;
}

// ---- Host-rate resampler ----

void audio_fade_out(i16 *out, int n) {
  // Ramps the last played sample down to silence, as a sudden stop would click: a held 6400 goes
  // 6300, 6200 and so on to 0 in 64 frames. The count lives in the resampler, so a ramp can span
  // several calls.
  AudioResampler &r = g_resampler;
  for (int i = 0; i < n; i++) {
    i32 c = 0;
    if (r.fade_out > 0) c = i32(--r.fade_out);
    out[2 * i] = i16(r.held_left * c / 64);
    out[2 * i + 1] = i16(r.held_right * c / 64);
  }
  if (r.fade_out == 0) r.held_left = r.held_right = 0;
}

void audio_resample_to_host(SDsp *dsp, i16 *out, int n) {
  if (n <= 0) return;
  AudioResampler &r = g_resampler;
  const u32 avail = dsp_ring_available(dsp);
  if (r.priming) {
    // Nothing is taken from the ring until it holds the target fill and the old sound has faded
    // out.
    if (avail < kResamplerTargetFill || r.fade_out > 0) {
      audio_fade_out(out, n);
      audio_stats_note_priming(avail);
      return;
    }
    r.priming = 0;
    r.fade_in = 1;
    r.fade_in_count = 0;
    r.smoothed_fill = avail;
  }
  if (r.smoothed_fill < 0)
    r.smoothed_fill = avail;
  else
    r.smoothed_fill += (double(avail) - r.smoothed_fill) * 0.05;

  // Steers the ring towards its target fill by reading slightly faster or slower: 4% over gives
  // 1.002, 10% over reaches the limit of 1.005. The narrow limits keep the pitch change small.
  double ratio = 1 + (r.smoothed_fill - kResamplerTargetFill) / kResamplerTargetFill * 0.05;
  if (ratio < 0.995) ratio = 0.995;
  if (ratio > 1.005) ratio = 1.005;
  const double step = ratio * 32040.0 / g_host_audio_rate;

  int k = 0;
  // Each output frame blends two neighbouring ring samples, so the last one's index plus 2 must be
  // available. With 10 samples, phase 0 and a step of 0.6675 (a 48000 Hz host), 12 frames fit.
  if (double(avail) >= std::trunc((n - 1) * step + r.phase) + 2) {
    k = n;
  } else if (avail >= 2) {
    double x = double(avail) - 2 - r.phase;
    if (x > 0) {
      double kk = std::trunc(x / step) + 1;
      k = kk >= n ? n : int(kk);
    }
  }

  for (int i = 0; i < k; i++) {
    const double p = i * step + r.phase;
    const u32 j = u32(p);
    const double f = p - j;
    i16 al, ar, bl, br;
    dsp_ring_peek(dsp, j, &al, &ar);
    dsp_ring_peek(dsp, j + 1, &bl, &br);
    i32 l = i32(al + (bl - al) * f);
    i32 rr = i32(ar + (br - ar) * f);
    if (r.fade_in) {
      i32 c = r.fade_in_count < 64 ? i32(r.fade_in_count) : 64;
      r.fade_in_count++;
      l = l * c / 64;
      rr = rr * c / 64;
      if (r.fade_in_count >= 64) r.fade_in = 0;
    }
    out[2 * i] = i16(l);
    out[2 * i + 1] = i16(rr);
  }
  if (k > 0) {
    r.held_left = out[2 * (k - 1)];
    r.held_right = out[2 * (k - 1) + 1];
    const double end = k * step + r.phase;
    // Only whole samples leave the ring and the fraction stays as the phase: 341.76 takes 341 and
    // keeps 0.76, so blocks join without a jump.
    const u32 consumed = u32(end);
    dsp_ring_consume(dsp, consumed);
    r.phase = end - consumed;
  }
  // The ring ran short: the rest fades out from the last sample, and priming makes later calls
  // wait for a refill instead of stuttering on a few samples.
  if (k < n) {
    r.phase = 0;
    r.fade_in = 1;
    r.fade_in_count = 0;
    r.priming = 1;
    r.fade_out = 64;
    audio_stats_note_underflow(avail, u32(n - k));
    audio_fade_out(out + 2 * k, n - k);
  }
}

void audio_resampler_reset() {
  AudioResampler &r = g_resampler;
  r.phase = 0;
  r.smoothed_fill = -1;
  r.priming = 1;
  r.fade_in = 1;
  r.fade_in_count = 0;
  // The held sample is left alone, so playback fades from it before priming can end.
  r.fade_out = 64;
}

void apu_produce_audio(i16 *out, int frames, int channels) {
  if (!out || frames <= 0 || channels <= 0) return;
  // The audio thread takes what has been run; a debt is the main thread's to settle.
  GuestLockScope lock;
  SDsp *dsp = s_apu ? s_apu->dsp : nullptr;
  if (channels == 2) {
    audio_resample_to_host(dsp, out, frames);
    msu1_mix(out, frames);
    return;
  }
  // Other layouts: make stereo in pieces and fold or pad it.
  i16 stereo[2 * 256];
  // 600 frames go as 256, 256 and 88; the resampler's state carries over from piece to piece.
  for (int done = 0; done < frames;) {
    int n = frames - done < 256 ? frames - done : 256;
    audio_resample_to_host(dsp, stereo, n);
    msu1_mix(stereo, n);
    for (int i = 0; i < n; i++) {
      i16 *o = out + size_t(done + i) * size_t(channels);
      if (channels == 1) {
        o[0] = i16((stereo[2 * i] + stereo[2 * i + 1]) / 2);
      } else {
        o[0] = stereo[2 * i];
        o[1] = stereo[2 * i + 1];
        for (int c = 2; c < channels; c++) o[c] = 0;
      }
    }
    done += n;
  }
}

void apu_sync_reset_for_tests() {
  s_apu = nullptr;
  s_touch_budget = nullptr;
  g_apu_owed = 0;
  g_apu_upcalls = ApuUpcalls{};
  g_apu_clock_armed = g_apu_clock_continuous = 0;
  g_apu_frame_start_cycles = g_apu_base_cycles = g_apu_base_time = 0;
  g_apu_frame_target = g_apu_last_advance = 0;
  g_apu_touch_ticks_seen = g_apu_last_touch_master = 0;
  // Negative makes touch_scale read the switch again.
  s_touch_scale = -1;
  s_stall_seen = s_stall_moved = false;
  s_stall_read_pos = 0;
  s_stall_changed_ms = 0;
  s_touched = false;
  s_last_touch_ms = 0;
  g_resampler = AudioResampler{1, -1.0, 0.0, 0, 0, 0, 0, 0};
}
