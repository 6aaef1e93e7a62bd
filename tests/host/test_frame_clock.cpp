// The frame clock as pure arithmetic on times the test chooses.
#include <gtest/gtest.h>

#include <cmath>

#include "host/frame_clock.h"

namespace {

constexpr double kGuest = 60.098811862;

TEST(FrameClock, InitFallsBackToDefaultRates) {
  struct Case {
    double guest, present, want_guest, want_present;
  } cases[] = {
      {50.0, 75.0, 50.0, 75.0},
      {0.0, 0.0, kDefaultGuestRate, 60.0},
      {-1.0, -5.0, kDefaultGuestRate, 60.0},
      {NAN, INFINITY, kDefaultGuestRate, 60.0},
  };
  for (const Case &c : cases) {
    FrameClock clock;
    clock.guest_frames = clock.presents = clock.skipped_periods = 9;
    host_frame_clock_init(&clock, 3.0, c.guest, c.present);
    EXPECT_EQ(clock.guest_rate, c.want_guest);
    EXPECT_EQ(clock.present_rate, c.want_present);
    EXPECT_EQ(clock.guest_deadline, 3.0);
    EXPECT_EQ(clock.present_deadline, 3.0);
    EXPECT_EQ(clock.guest_frames + clock.presents + clock.skipped_periods, 0u);
  }
}

TEST(FrameClock, GuestAdvanceKeepsScheduleAndRestartsAfterAStall) {
  FrameClock clock;
  host_frame_clock_init(&clock, 10.0, kGuest, 60.0);
  const double period = 1.0 / kGuest;
  // On time: the deadline moves one period on, whatever the frame took within 5 ms.
  EXPECT_DOUBLE_EQ(host_frame_clock_guest_advance(&clock, 10.004, false, 1.0), 10.0 + period);
  // The audio unit's time scale stretches the period.
  EXPECT_DOUBLE_EQ(host_frame_clock_guest_advance(&clock, 10.01, false, 1.5), 10.0 + 2.5 * period);
  // A two-second stall inside a frame: the next frame is one period after its end, no burst.
  const double end = 12.0;
  EXPECT_DOUBLE_EQ(host_frame_clock_guest_advance(&clock, end, false, 1.0), end + period);
  EXPECT_FALSE(host_frame_clock_guest_due(&clock, end + period * 0.5));
  EXPECT_TRUE(host_frame_clock_guest_due(&clock, end + period));
  // Paced by something else: the schedule holds even when late.
  const double before = clock.guest_deadline;
  EXPECT_DOUBLE_EQ(host_frame_clock_guest_advance(&clock, end + 5.0, true, 1.0), before + period);
  EXPECT_EQ(clock.guest_frames, 4u);
}

TEST(FrameClock, PresentAdvanceSkipsWholeLatePeriods) {
  FrameClock clock;
  host_frame_clock_init(&clock, 0.0, kGuest, 60.0);
  const double period = 1.0 / 60.0;
  EXPECT_DOUBLE_EQ(host_frame_clock_advance(&clock, 0.0), period);
  // 2.5 periods after the deadline: two periods skipped, the deadline three periods later.
  const double old = clock.present_deadline;
  EXPECT_DOUBLE_EQ(host_frame_clock_advance(&clock, old + 2.5 * period), old + 3 * period);
  EXPECT_EQ(clock.skipped_periods, 2u);
  EXPECT_EQ(clock.presents, 2u);
  EXPECT_DOUBLE_EQ(host_frame_clock_next_wake(&clock), clock.guest_deadline);
}

TEST(FrameClock, AlphaIsTheElapsedPartOfTheGuestPeriod) {
  FrameClock clock;
  host_frame_clock_init(&clock, 1.0, kGuest, 144.0);
  host_frame_clock_guest_advance(&clock, 1.0, false, 1.0);  // scheduled one period ahead
  const double period = 1.0 / kGuest;
  EXPECT_NEAR(host_frame_clock_alpha(&clock, 1.0), 0.0, 1e-9);
  EXPECT_NEAR(host_frame_clock_alpha(&clock, 1.0 + period / 2), 0.5, 1e-9);
  EXPECT_NEAR(host_frame_clock_alpha(&clock, 1.0 + period * 0.999), 0.999, 1e-6);
  EXPECT_EQ(host_frame_clock_alpha(&clock, 0.0), 0.0);
  EXPECT_EQ(host_frame_clock_alpha(&clock, 5.0), 1.0);
}

// Guest 60.0988 Hz against a 60 Hz display with display-driven presents off: the loop presents
// once per guest frame, so presents equal frames over any span.
TEST(FrameClock, OnePresentPerGuestFrameWithoutDisplayPacing) {
  FrameClock clock;
  host_frame_clock_init(&clock, 0.0, kGuest, 60.0);
  double now = 0.0;
  int frames = 0, presents = 0;
  while (now < 10.0) {
    if (!host_frame_clock_guest_due(&clock, now)) {
      now = clock.guest_deadline;
      continue;
    }
    frames++;
    host_frame_clock_guest_advance(&clock, now, false, 1.0);
    presents++;
    host_frame_clock_advance(&clock, now);
  }
  EXPECT_EQ(frames, presents);
  EXPECT_NEAR(frames, 601, 1);
}

}  // namespace
