// Video output: the six-operation RendererOps table every picture goes through, the SDL
// renderer set behind it, the output geometry that tells the PPU where and how wide to draw
// (with the host frame buffer it draws into), the renderer list and choice, the vsync mode,
// the Screenshot hotkey, and the window helpers (hit test of the borderless window, scale step).
#pragma once

#include <SDL3/SDL.h>

#include "runtime/base/title.h"
#include "runtime/base/types.h"

struct RendererOps {
  bool (*init)(SDL_Window *window);            // false: the host ends the start
  void (*destroy)();
  void (*output_size)(int *width, int *height);  // 0 x 0 when it cannot be told
  // A writable buffer of exactly width x height pixels (0xAARRGGBB) until present; null
  // pixels when none could be had.
  void (*acquire)(int width, int height, u32 **pixels, int *pitch);
  void (*present)();                           // also when acquire gave no buffer
  void (*apply_settings)();                    // vsync and filtering again
};
extern RendererOps g_renderer_ops;

// The SDL renderer set.
void video_sdl_install(RendererOps *ops);
bool video_sdl_init(SDL_Window *window);
void video_sdl_destroy();
void video_sdl_output_size(int *width, int *height);
void video_sdl_acquire_frame(int width, int height, u32 **pixels, int *pitch);
void video_sdl_present();
// The last picture presented again under a dark veil (PauseDimmed).
void video_sdl_present_dimmed();
void video_sdl_apply_settings();
// The SDL set's lock and destination rectangles of the last acquire; false without a renderer.
bool video_sdl_last_rects(TitleRect *lock, TitleRect *dest);

// The output method actually in use: OutputMethod, except that OpenGL that could not start is
// served by SDL's renderer (0); the setting itself is kept.
int video_output_method();
void video_set_gl_unavailable(bool unavailable);

// The frame buffer the PPU draws into: 800 x 240 pixels; its pitch is the output width x 4
// bytes when the title draws widescreen, else 1024.
constexpr int kHostFrameBufferWidth = 800;
constexpr int kHostFrameBufferHeight = 240;
extern u32 g_host_frame_buffer[kHostFrameBufferWidth * kHostFrameBufferHeight];

struct HostOutputGeometry {
  i32 width, height;      // the picture the PPU produces
  i32 side_margin;        // (width - 256) / 2 for a widescreen title, else 0
  u8 margin_on;
  u32 ppu_flags;          // bit 0 NewRenderer, bit 3 NoSpriteLimits
  u8 new_renderer;        // mirror of bit 0
  i32 last_area_w, last_area_h;  // the last good output-area size
};
extern HostOutputGeometry g_host_output;
int host_frame_buffer_pitch();
// Recomputes the output size and hands the PPU its target (when the machine exists).
void video_update_output_geometry();

// The SDL path's aspect fit of a picture into an output area (DisplayAspect's pixel aspect,
// snapped to the area's edges, centred; the whole area with IgnoreAspectRatio).
TitleRect video_aspect_fit(int picture_w, int picture_h, int area_w, int area_h);

// Renderer list: "auto", "opengl", then SDL's drivers; at most 12 entries.
constexpr int kRendererListMax = 12;
struct RendererListEntry {
  char key[32];
  char name[32];
};
void video_renderer_list_build();
int video_renderer_list_count();
const RendererListEntry *video_renderer_list_entry(int index);
const char *const *video_renderer_list_names();  // for the launcher's selector
int video_renderer_choice_index();
void video_renderer_apply_choice(int index);
// 0 off, 1 on, -1 adaptive.
int video_vsync_mode();

// The Screenshot hotkey (at most one per half second).
void host_screenshot_request();
// The borderless window's resize bands and Ctrl+drag; NORMAL everywhere on a framed window.
SDL_HitTestResult host_window_hit_test(SDL_Window *window, const SDL_Point *point, void *data);
// Installs the hit test while the window is borderless and removes it while it has a frame:
// SDL answers a hit test's NORMAL with "client area", so on a framed window it would take the
// title bar and the borders from the system. Called when the window is made and when its
// frame is toggled.
void host_window_sync_hit_test(SDL_Window *window);
// WindowBigger (+1), WindowSmaller (-1), or 0 to apply the current scale again.
void host_window_scale_step(int step);
// The unscaled window size of one scale step: the title's window width and height hooks of the
// output width, or (output width x 5 + 2) / 4 by 240 without them.
void host_window_base_size(int *width, int *height);
extern u8 g_host_window_scale;  // 1..10
// The start-up window size, clamped to the primary display's usable area with room for the
// window's frame; by_scale (the size follows `scale`) first lowers the scale to the largest that
// fits, as WindowBigger would, and returns it (else `scale` itself). A clamp is logged. Nothing
// changes when the display cannot tell; the window scale is the caller's to set.
int host_window_fit_display(int *width, int *height, bool by_scale, int scale);

// Back to the state at process start. Tests only.
void video_reset_for_tests();
