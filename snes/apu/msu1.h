// MSU-1: the streaming extension at $2000-$2007 — a data file read byte by byte and 44.1 kHz
// stereo PCM tracks with loop points, found beside the ROM or in a pack folder named by
// DROVANE_MSU1, and mixed into every host audio block after the S-DSP audio.
#pragma once

#include <cstdio>

#include "runtime/base/types.h"

constexpr int kMsu1PathMax = 1024;
constexpr int kMsu1ResolvedPathMax = 1056;
constexpr u32 kMsu1CarryMax = 8;

// Supplies a track's path into `out` (kMsu1ResolvedPathMax bytes); true with a non-empty path.
using Msu1TrackResolver = bool (*)(void *ctx, const char *base, u32 track, char *out);

struct Msu1State {
  u8 enabled;
  u8 auto_base;
  u8 base_set;
  char base[kMsu1PathMax];
  FILE *track;
  u32 loop_point;
  u32 data_offset;
  u8 playing;
  u8 repeat;
  u8 missing;
  u8 volume;
  u16 track_low;
  FILE *data;
  u8 data_tried;
  u8 seek[4];
  // Kept across msu1_init:
  i16 *mix_buffer;
  u32 mix_capacity;
  u32 carried;
  double phase;
  i16 carry[kMsu1CarryMax][2];
  Msu1TrackResolver msu1_track_resolver;
  void *resolver_ctx;
  // The track-file extension as the pack folder spells it (".pcm" unless discovery found
  // another spelling), so case-sensitive file systems open the files that exist.
  char track_ext[8];
};

extern Msu1State g_msu1;

void msu1_init();
void msu1_set_rom_path(const char *path);
void msu1_autodetect_pack();
bool msu1_active();
u8 msu1_read(u16 address);
void msu1_write(u16 address, u8 value);
// Adds the playing track to n interleaved stereo frames; guest lock held.
void msu1_mix(i16 *out, int n);

// Closes files and frees the mix buffer; tests only.
void msu1_shutdown_for_tests();
