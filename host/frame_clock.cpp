/*
 * Schedules guest frames and presents on two separate deadlines, in seconds, and supplies the time
 * that drives them. A caller sets both with init, tests them against the current time, then calls
 * the matching advance, since the due tests change nothing. Time and sleep go through one
 * replaceable pair of functions.
 */
#include "host/frame_clock.h"

#include <SDL3/SDL.h>

#include <cmath>

#include "host/host_common.h"
#include "platform/process.h"
#include "runtime/base/title.h"

namespace {

double sdl_seconds() {
  static const double frequency = double(SDL_GetPerformanceFrequency());
  return frequency > 0 ? double(SDL_GetPerformanceCounter()) / frequency : 0.0;
}
void sdl_delay(u32 ms) { SDL_Delay(ms); }

HostClockOps g_clock = {sdl_seconds, sdl_delay};

bool usable_rate(double rate) { return std::isfinite(rate) && rate > 0; }

}  // namespace

void host_clock_set(const HostClockOps *ops) {
  // A table that lacks either function is refused as a whole, so time and sleep come from the same
  // clock.
  g_clock = ops && ops->seconds && ops->delay_ms ? *ops : HostClockOps{sdl_seconds, sdl_delay};
}

double host_seconds() { return g_clock.seconds(); }
void host_delay_ms(u32 ms) { g_clock.delay_ms(ms); }

void host_frame_clock_init(FrameClock *c, double now, double guest_rate, double present_rate) {
  c->guest_deadline = now;
  c->present_deadline = now;
  c->guest_rate = usable_rate(guest_rate) ? guest_rate : kDefaultGuestRate;
  c->present_rate = usable_rate(present_rate) ? present_rate : 60.0;
  c->guest_frames = 0;
  c->presents = 0;
  c->skipped_periods = 0;
}

bool host_frame_clock_guest_due(const FrameClock *c, double now) { return now >= c->guest_deadline; }
bool host_frame_clock_present_due(const FrameClock *c, double now) { return now >= c->present_deadline; }

double host_frame_clock_next_wake(const FrameClock *c) {
  return c->guest_deadline < c->present_deadline ? c->guest_deadline : c->present_deadline;
}

double host_frame_clock_alpha(const FrameClock *c, double now) {
  // With 5 ms left at 60 Hz this is 1 - 0.005 * 60 = 0.7; past the deadline it would exceed 1 and
  // is held there.
  const double a = 1.0 - (c->guest_deadline - now) * c->guest_rate;
  return a < 0 ? 0 : a > 1 ? 1 : a;
}

double host_frame_clock_guest_advance(FrameClock *c, double now, bool externally_paced, double time_scale) {
  // Counting from the old deadline keeps small delays from adding up. At 60 Hz a deadline of
  // 10.000 moves to 10.0167; at 10.020 that stands, at 10.030 the schedule restarts at 10.0467.
  double next = c->guest_deadline + time_scale / c->guest_rate;
  // A late frame starts the schedule again rather than running frames back to back.
  if (!externally_paced && now > next + 0.005) next = now + 1.0 / c->guest_rate;
  c->guest_frames++;
  c->guest_deadline = next;
  return next;
}

double host_frame_clock_advance(FrameClock *c, double now) {
  const double period = 1.0 / c->present_rate;
  const double late = now - c->present_deadline;
  // 40 ms late at 60 Hz is 2.4 periods: 2 are skipped and the deadline moves 3, to 10 ms after now
  // and still on the old grid.
  const u64 skipped = late > 0 ? u64(std::floor(late / period)) : 0;
  c->skipped_periods += skipped;
  c->presents++;
  c->present_deadline += double(skipped + 1) * period;
  return c->present_deadline;
}

double host_process_cpu_seconds() { return plat_process_cpu_seconds(); }

double host_display_refresh() {
  if (!g_host_window) return 60.0;
  const SDL_DisplayID display = SDL_GetDisplayForWindow(g_host_window);
  const SDL_DisplayMode *mode = display ? SDL_GetCurrentDisplayMode(display) : nullptr;
  return mode && mode->refresh_rate > 0 ? double(mode->refresh_rate) : 60.0;
}

double host_title_present_rate(double refresh) {
  if (!g_host_descriptor || !g_host_descriptor->display_rate) return 0.0;
  const double rate = g_host_descriptor->display_rate(refresh);
  return rate > 0 ? rate : 0.0;
}
