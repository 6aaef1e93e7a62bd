// The host's profiling: nine stage records (total, largest sample and the frame it came in,
// count) taken while profiling is active, and the frame-timing table (one row per present,
// at most 36000) that shutdown writes as a CSV.
#pragma once

#include <cstdio>

#include "runtime/base/types.h"

enum HostProfileStage {
  kStageGuest = 0,
  kStageRaster,
  kStageAcquire,
  kStageCompose,
  kStagePresent,
  kStageTrace,
  kStageHook,
  kStageEvents,
  kStageWait,
  kStageCount,
};

constexpr int kFrameTimingMaxRows = 36000;

// Adds one sample of `seconds` to a stage while profiling is active; does nothing otherwise.
void host_profile_sample(HostProfileStage stage, double seconds);
bool host_profile_active();
// One timing row for a present (frame number, time, guest periods and each stage's seconds
// since the previous row), while profiling is active and the table has room.
void host_profile_timing_row(u32 frame, double now, double guest_periods);

// Set-up before the loop: profiling is requested when `timing_path` is given (the table is
// allocated) or `requested` is set, from frame `start_frame` on.
void host_profile_setup(bool requested, const char *timing_path, u32 start_frame);
// At the start of each pass with the number of the frame about to run: turns profiling on
// once that frame reaches the start frame.
void host_profile_frame_start(u32 frame, double now);
// Shutdown: writes the timing CSV when a table exists, and frees it.
void host_profile_write_timing();
// Shutdown: the profile window and stage lines, when profiling was active.
void host_profile_log_summary(u32 last_frame, double now);
// Back to the state at process start. Tests only.
void host_profile_reset_for_tests();
