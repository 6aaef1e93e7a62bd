// Run-ahead: each shown frame is computed N frames (1 to 4) ahead of the real game state. Owns
// the frame count, the in-memory snapshot (a state image followed by the "RBRS" trailer of the
// run-time bookkeeping a state image does not hold), the hidden muted frames and the rollback.
#pragma once

#include <cstddef>

#include "runtime/base/types.h"

constexpr int kRunaheadMaxFrames = 4;
constexpr size_t kRbrsTrailerSize = 18568;
constexpr u32 kRbrsVersion = 7;
// Room the snapshot keeps behind the state image: the extra-length word and the trailer.
constexpr size_t kSnapshotTailSize = kRbrsTrailerSize + 4;
constexpr size_t kSnapshotBaseBound = (size_t(1) << 20) + kSnapshotTailSize;

struct RbrsTrailer {
  u8 bytes[kRbrsTrailerSize];
};

// The host's frame callback: present 0 renders the current guest frame into the output picture,
// present 1 does the host's whole per-frame work for the frame about to be shown.
using RunaheadCaptureFn = void (*)(void *context, int present);

// N clamped to 0..4; a change prints "[runahead] N frame(s)" (with " (off)" for 0).
void runahead_set_frames(int n);
// DROVANE_RUNAHEAD, when set and not empty, replaces N (clamped the same way).
void runahead_config_env();
int runahead_frames();
// N is at least 1 and the machine exists.
bool runahead_active();
void runahead_set_capture(RunaheadCaptureFn callback, void *context);
// 1 when run-ahead ran the frame and the callback did the host's frame work; 0 when the caller
// must run snes_run_frame(pad) and its frame work itself.
int runahead_frame(u32 pad);
void runahead_free();

// The snapshot: its total size, or 0 when it does not fit or cannot be taken.
size_t snapshot_capture(void *buffer, size_t capacity);
// True when the machine was rolled back to the snapshot. The state generation is unchanged.
bool snapshot_restore(const void *buffer, size_t total);
size_t snapshot_size_bound();

void rbrs_trailer_build(RbrsTrailer *trailer);
void rbrs_trailer_apply(const RbrsTrailer *trailer);

// Tests only: N 0, no callback, no buffer, the messages and counters back at their start.
void runahead_reset_for_tests();
