// The frame clock that decides when a guest frame and a present are due, and the host's clocks:
// seconds from the performance counter, the process's CPU time, the display's refresh and the
// title's present rate. Tests put a clock of their own behind host_seconds and host_delay_ms.
#pragma once

#include "runtime/base/types.h"

constexpr double kDefaultGuestRate = 60.098811862;

struct FrameClock {
  double guest_deadline;   // seconds: the next guest frame is due then
  double present_deadline;
  double guest_rate;       // Hz
  double present_rate;     // Hz
  u64 guest_frames;        // guest deadlines advanced since the last init
  u64 presents;            // present deadlines advanced since the last init
  u64 skipped_periods;     // whole present periods skipped because presents came late
};

// Both deadlines at `now`; a rate that is not finite or not above 0 becomes the default
// (60.098811862 for the guest, 60 for presents); the counters start at 0.
void host_frame_clock_init(FrameClock *clock, double now, double guest_rate, double present_rate);
bool host_frame_clock_guest_due(const FrameClock *clock, double now);
bool host_frame_clock_present_due(const FrameClock *clock, double now);
double host_frame_clock_next_wake(const FrameClock *clock);
// The part of the current guest period already gone, 0..1.
double host_frame_clock_alpha(const FrameClock *clock, double now);
// Moves the guest deadline one period (times `time_scale`) on; a frame more than 5 ms late
// starts again one period after `now` unless something else paces the frames.
double host_frame_clock_guest_advance(FrameClock *clock, double now, bool externally_paced, double time_scale);
// Moves the present deadline past `now`, counting the whole periods skipped.
double host_frame_clock_advance(FrameClock *clock, double now);

// Performance counter / frequency, in seconds.
double host_seconds();
// Sleeps whole milliseconds (0 yields).
void host_delay_ms(u32 ms);
// User plus kernel time of the process in seconds; -1 when it cannot be read.
double host_process_cpu_seconds();
// Refresh rate of the display that holds the host window; 60 without a window or a mode.
double host_display_refresh();
// The title's present rate for a display refresh (negative answers as 0); 0 without the hook.
double host_title_present_rate(double refresh);

// What stands behind host_seconds and host_delay_ms. Null restores SDL's clock.
struct HostClockOps {
  double (*seconds)();
  void (*delay_ms)(u32 ms);
};
void host_clock_set(const HostClockOps *ops);
