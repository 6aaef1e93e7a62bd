/*
 * Collects per-stage times in one file-wide record and reports them as a CSV table and log lines.
 * Set-up clears the record, and the frame-start call opens the window once the start frame is
 * reached. From then on samples add to running totals, and each timing row stores how far those
 * totals moved since the row before. Nothing here locks the shared record.
 */
#include "host/host_profile.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/platform.h"
#include "services/host_log.h"

namespace {

// Indexed by HostProfileStage value, so the order must follow the enum.
const char *const kStageNames[kStageCount] = {"guest",        "raster-capture", "surface-acquire",
                                              "compose",      "upload-present", "state-trace",
                                              "game-hook",    "event-pump",     "deadline-wait"};

struct StageRecord {
  double total;
  double max;
  u32 count;
  u32 max_frame;
};

struct TimingRow {
  u32 frame;
  double time;
  double guest_periods;
  double stage[kStageCount];
};

struct Profile {
  bool requested;
  bool active;
  u32 start_frame;
  u32 first_frame;
  u32 frame;          // the frame being run, for the largest sample's note
  double start_time;
  StageRecord stages[kStageCount];
  // Each stage's running total as it stood when the last row was stored.
  double at_last_row[kStageCount];
  TimingRow *rows;
  u32 row_count;
  std::string timing_path;
};

Profile g_profile;

}  // namespace

void host_profile_setup(bool requested, const char *timing_path, u32 start_frame) {
  // Freed before the reset, which would otherwise drop the only pointer to an earlier table.
  free(g_profile.rows);
  g_profile = Profile{};
  if (timing_path && *timing_path) {
    g_profile.rows = static_cast<TimingRow *>(calloc(kFrameTimingMaxRows, sizeof(TimingRow)));
    if (g_profile.rows) g_profile.timing_path = timing_path;
  }
  // If the table could not be allocated, only the `requested` flag can still turn profiling on.
  g_profile.requested = requested || g_profile.rows;
  g_profile.start_frame = start_frame ? start_frame : 1;
}

void host_profile_frame_start(u32 frame, double now) {
  g_profile.frame = frame;
  // The active check makes this happen once, so later frames don't move the window's start.
  if (g_profile.requested && !g_profile.active && frame >= g_profile.start_frame) {
    g_profile.active = true;
    g_profile.first_frame = frame;
    g_profile.start_time = now;
  }
}

bool host_profile_active() { return g_profile.active; }

void host_profile_sample(HostProfileStage stage, double seconds) {
  if (!g_profile.active || stage < 0 || stage >= kStageCount) return;
  StageRecord &r = g_profile.stages[stage];
  r.total += seconds;
  r.count++;
  // The first sample is taken even at 0 seconds, so max_frame names a real frame.
  if (r.count == 1 || seconds > r.max) {
    r.max = seconds;
    r.max_frame = g_profile.frame;
  }
}

void host_profile_timing_row(u32 frame, double now, double guest_periods) {
  if (!g_profile.active || !g_profile.rows || g_profile.row_count >= u32(kFrameTimingMaxRows)) return;
  TimingRow &row = g_profile.rows[g_profile.row_count++];
  row.frame = frame;
  row.time = now;
  row.guest_periods = guest_periods;
  for (int s = 0; s < kStageCount; s++) {
    // A total of 0.050 s at the last row and 0.066 s now gives this row 0.016 s.
    row.stage[s] = g_profile.stages[s].total - g_profile.at_last_row[s];
    g_profile.at_last_row[s] = g_profile.stages[s].total;
  }
}

void host_profile_write_timing() {
  Profile &p = g_profile;
  if (p.rows) {
    FILE *f = plat_open_write(p.timing_path.c_str(), kPlatWriteTruncate);
    if (!f) {
      host_log("could not write frame timing file: %s", p.timing_path.c_str());
    } else {
      // The nine _ms columns follow the enum order, because the loop below writes stages by index.
      fputs("frame,present_seconds,guest_periods,guest_ms,raster_ms,acquire_ms,compose_ms,present_ms,trace_ms,hook_ms,"
            "events_ms,wait_ms\n",
            f);
      for (u32 i = 0; i < p.row_count; i++) {
        const TimingRow &row = p.rows[i];
        fprintf(f, "%u,%.9f,%.6f", row.frame, row.time - p.start_time, row.guest_periods);
        for (int s = 0; s < kStageCount; s++) fprintf(f, ",%.6f", row.stage[s] * 1000.0);
        fputc('\n', f);
      }
      // Buffered output may only reach the disk at close, so a full disk can first show here.
      if (fclose(f) != 0) host_log("could not write frame timing file: %s", p.timing_path.c_str());
    }
    // Freed even when the open failed, so a second call does nothing.
    free(p.rows);
    p.rows = nullptr;
  }
}

void host_profile_log_summary(u32 last_frame, double now) {
  const Profile &p = g_profile;
  if (!p.active) return;
  host_log("video profile window: first=%u last=%u seconds=%.6f presentations=%u", p.first_frame, last_frame,
           now - p.start_time, p.stages[kStagePresent].count);
  for (int s = 0; s < kStageCount; s++) {
    const StageRecord &r = p.stages[s];
    // A stage with no samples prints a mean of 0 instead of dividing by zero.
    host_log("video profile: stage=%s count=%u total_ms=%.3f mean_ms=%.3f max_ms=%.3f max_frame=%u", kStageNames[s],
             r.count, r.total * 1000.0, r.count ? r.total * 1000.0 / r.count : 0.0, r.max * 1000.0, r.max_frame);
  }
}

void host_profile_reset_for_tests() {
  free(g_profile.rows);
  g_profile = Profile{};
}
