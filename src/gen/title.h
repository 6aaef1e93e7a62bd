// This title's generated glue: its descriptor, its hook record and its display-mode hooks.
#pragma once

#include "runtime/base/title.h"

extern const TitleDescriptor g_title_descriptor;
extern const GameInfo g_title_game_info;

// The hooks: the interpreter runs the game frame by frame.
void title_frame_entry();
void title_render_frame();
void title_clear_resume();

// Picture size for the current display mode: 384 wide at 16:9, 352 at 16:10, else 256; 224 high.
void title_screen_size(int, int, int *width, int *height);
// Where the picture goes in the window's output for the current display mode.
void title_viewport(int picture_w, int picture_h, int output_w, int output_h, TitleRect *out);
// The largest rectangle of the given aspect centred in the window; all zero for a bad input.
TitleRect title_fit_viewport(double aspect, int window_w, int window_h);
// Run before every render: clears the PAL flag and sets the widescreen extent of the display
// mode (64 columns at 16:9, 48 at 16:10, none otherwise or when the aspect is ignored).
void title_apply_widescreen(u32 frame);
