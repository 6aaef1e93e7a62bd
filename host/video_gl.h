// The OpenGL output: the OpenGL set of RendererOps. A 3.3 core context on the host window, the
// picture uploaded into one texture and drawn into a viewport fitted to the drawable (by the
// built-in blit or through a shader preset), BMP screenshots and the white flash after each.
#pragma once

#include <SDL3/SDL.h>

#include "host/video.h"
#include "runtime/base/title.h"
#include "runtime/base/types.h"

// A GL texture with the size of its storage (0 x 0 before any).
struct GlTexture {
  u32 name;
  u16 width, height;
};

struct ShaderPreset;
typedef void (*GlViewportHook)(int frame_w, int frame_h, int drawable_w, int drawable_h, TitleRect *rect);

struct GlOutputState {
  SDL_Window *window;
  SDL_GLContext context;
  u32 *frame_buffer;      // the picture acquire hands out
  u64 capacity;           // pixels it holds
  u32 frame_width, frame_height;
  u32 blit_program, flash_program;
  u32 vertex_array, vertex_buffer;
  bool screenshot_pending;
  bool swap_override_set;
  bool shader_path_valid;
  GlTexture texture;      // the picture texture
  ShaderPreset *preset;
  i32 swap_override;      // 0 off, 1 on, -1 adaptive
  GlViewportHook viewport_hook;
  char *shader_path;      // the Shader value the preset state was made from (heap, whole)
  double flash_start;     // -1 while no flash runs
};
extern GlOutputState g_gl_output;

// Asks SDL for a 3.3 core context (before the window exists) and fills the table.
void video_gl_install(RendererOps *ops);
// The context, the GL functions and objects. False when no usable context could be made (the
// host then falls back to SDL's renderer); a context older than 3.3 is fatal.
bool video_gl_init(SDL_Window *window);
// Releases the preset, the GL objects, the picture buffer and the context.
void video_gl_destroy();
void video_gl_drawable_size(int *width, int *height);
void video_gl_acquire_frame(int width, int height, u32 **pixels, int *pitch);
// video_gl_draw, then the swap.
void video_gl_present();
// Everything of a present before the swap: upload, fit, draw, screenshot, flash.
void video_gl_draw();
void video_gl_apply_settings();
void video_gl_reload_shader();
void video_gl_request_screenshot();
// Writes the drawable as "screenshots/screenshot_<local time>.bmp" (a suffix keeps an earlier
// shot of the same second) and starts the flash. False when nothing was written.
bool video_gl_screenshot_bmp(int width, int height);
// The path of the last screenshot written (empty before any).
const char *video_gl_last_screenshot();
void video_fit_viewport(int frame_w, int frame_h, int drawable_w, int drawable_h, int aspect, bool stretch,
                        bool integer, TitleRect *out);
void video_gl_set_viewport_hook(GlViewportHook hook);
void video_gl_set_vsync_override(int interval);
// The viewport of the last present, top-left origin.
TitleRect video_gl_last_viewport();

// Compiles and links a program from two sources; the info logs of failures go to stdout.
u32 video_gl_build_program(const char *vertex, const char *fragment);

// Back to the state at process start. Tests only.
void video_gl_reset_for_tests();
