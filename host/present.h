// Compose and present: every shown picture goes through host_compose_and_present, which copies
// the PPU's frame into the output buffer, blends it with the previous frame, keeps the last
// picture for the overlays, draws the on-screen display, feeds the dumps, the screenshot switches
// and the present log, and presents. Also the frame blender, the PPM writer and the state
// browser's screenshot source.
#pragma once

#include "runtime/base/types.h"

struct FrameBlender {
  u32 *pixels;        // the stored previous frame, rows without gaps
  u64 capacity;       // pixels allocated
  i32 width, height;
  u8 has_previous;
};

FrameBlender *frame_blend_create();
void frame_blend_free(FrameBlender *blender);
void frame_blend_reset(FrameBlender *blender);
// Blends the picture with the stored one in place and stores the unblended picture: 1 when
// it blended.
int frame_blend_mix_store(FrameBlender *blender, u32 *picture, int width, int height, int pitch);
// Blends in place without storing: 1 when it blended.
int frame_blend_mix(FrameBlender *blender, u32 *picture, int width, int height, int pitch);

// The process's blender (null until FrameBlend first asks for one).
extern FrameBlender *g_frame_blender;
// The blend alpha of the next present (the frame loop sets it; 1.0 outside in-between presents).
extern double g_host_blend_alpha;
// The guest frame number whose picture is being shown; the frame loop publishes it.
extern u32 g_host_current_frame;

// Creates or resets the blender per FrameBlend (start-up, ToggleFrameBlend, settings applied).
void host_apply_frame_blend();
// Forgets the blend history: the next picture is shown unblended (a reset, a state load, an
// overlay closing).
void host_present_forget_blend();
// Frees the blender (shutdown).
void host_present_shutdown();

void host_compose_and_present();
// The frame dump of a frame drawn but not presented (run-ahead shows a frame ahead of it): its
// picture as captured, before blending and the on-screen display, and the PPU as it left it.
// The presents that show the later frame in its place then dump nothing under its number.
void host_present_dump_drawn_frame();

// A raw PPM (P6) of a picture; with `log`, a host log line naming the file.
void host_write_ppm(const char *path, const u32 *pixels, int pitch, int width, int height, u32 frame, bool log);
// Blends the on-screen display (status panel top left, volume bar right) into a picture, drawn
// at 1 / divisor of its size; the panel's lines break to fit the picture's width.
void host_osd_compose(u32 *pixels, int pitch, int width, int height, int divisor);
// The last composed picture before the on-screen display; false when there is none.
bool host_last_picture(const u32 **pixels, int *width, int *height);
// The state browser's screenshot source: the title's frame-capture hook when it has one, else
// the last composed picture; 1 when `buffer` received width x height pixels.
int host_screenshot_source(u32 *buffer, int capacity, int *width, int *height);

// Back to the state at process start. Tests only.
void present_reset_for_tests();
