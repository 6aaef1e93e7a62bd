// Diagnostic output written and never read back: picture dumps of the presented frame
// (DROVANE_FRAME_BMP and its companions), the --framedump series (work RAM with its CRC and,
// optionally, pictures, video memory and PPU registers per frame), the state dump of the input
// script's "dump" command, and the 32- and 24-bit BMP writers. Main thread, no guest frame
// running.
#pragma once

#include <cstdio>

#include "runtime/base/types.h"

struct Ppu;

// The host's copy of a finished picture (rows packed at `width` pixels) into its output buffer
// (rows `dst_pitch` bytes apart); then the picture dumps run on `src`.
void frame_capture(u32 *dst, int dst_pitch, const u32 *src, int width, int height);

// A 32-bit BMP of a packed picture, rows top to bottom, pixels as they lie in memory. False
// when the file could not be created or written completely.
bool dump_write_bmp32(const char *path, const u32 *pixels, int width, int height);
// A 24-bit BMP (rows bottom to top, padded to 4 bytes) of a packed picture. False when the file
// could not be created or written completely.
bool dump_write_bmp24(const char *path, const u32 *pixels, int width, int height);

// Starts the frame-dump series into `dir` (created, one level) and installs the work-RAM hook.
void framedump_init(const char *dir);
// The frame driver's per-frame hook: the CRC file and the work RAM of frames in range.
void framedump_write_wram(u32 frame, const u8 *wram);
// After each presented picture: with DROVANE_FRAMEDUMP_PIXELS=1, the picture; with
// DROVANE_FRAMEDUMP_VIDEO=1 as well, VRAM, CGRAM and the PPU's main registers.
void framedump_write_bmp(u32 frame, const u32 *pixels, int pitch, int width, int height);
void framedump_write_video(u32 frame, const Ppu *ppu);
// True when the series records pictures (DROVANE_FRAMEDUMP_PIXELS=1): a frame that is not
// presented itself (run-ahead shows a later one) must then be drawn for its dump.
bool framedump_wants_pictures();
// The CRC file of one frame's work RAM (131,072 bytes).
bool framedump_write_wram_json(const char *path, u32 frame, const u8 *wram);

// The state dump: files "<dir>/<name><suffix>" (just "<name><suffix>" with no directory)
// describing the machine now: the picture, memories, registers, event logs and a summary. The
// name must be a plain file name (no separators, no ".."). 0 when every binary file was written
// completely, else non-zero.
int state_dump_write(const char *dir, const char *name, const u32 *picture, int pitch, int extra_columns,
                     int height, u32 frame);
// A dump name reaches paths from outside (an input script), so it must name a file in the dump
// directory and nothing else: not empty, no '/', '\\' or ':', no "..".
bool state_dump_name_ok(const char *name);
// One file of the dump, or null after "state_dump: cannot open '<path>': <why>".
FILE *state_dump_open(const char *dir, const char *name, const char *suffix);
// ".fb.bgrx" and ".fb.bmp": 256 columns from `extra_columns`, or the whole widened row when
// the pitch holds it. 0, or -1 when a file failed.
int state_dump_write_fb(const char *dir, const char *name, const u32 *picture, int pitch, int extra_columns,
                        int height);
// ".regs.json": the PPU's main registers and the DMA channels (left empty without a PPU).
int state_dump_write_regs(const char *dir, const char *name, u32 frame);
// The width of the dumped picture: 256, or 256 + 2 x extra when the pitch holds the widened row.
int state_dump_picture_width(int pitch, int extra_columns);

// One event of the SuperFX trace for ".gsu.tsv".
struct StateDumpGsuEvent {
  u64 start_master;
  u64 stop_master;  // 0 while the run has not stopped
  u32 pc24;
};
// Where the SuperFX part hands over its last trace events (at most `max`; returns how many):
// state_dump_gsu_trace, the chip's own run ring. When it is unset a SuperFX dump says it has no
// trace.
extern u32 (*g_state_dump_gsu_query)(StateDumpGsuEvent *out, u32 max);
u32 state_dump_gsu_trace(StateDumpGsuEvent *out, u32 max);

// Forgets the environment read by the picture dumps and the series. Tests only.
void dumps_reset_for_tests();
