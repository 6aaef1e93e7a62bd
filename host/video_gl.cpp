/*
 * Shows the picture through OpenGL 3.3. Acquire hands out a plain memory buffer for the caller to
 * fill; present uploads it to a texture, draws that through the shader preset or the built-in
 * program, takes a pending screenshot, lays a short white flash over the result and swaps.
 * g_gl_output holds the context, its objects and the buffer, and g_gl the GL functions, which are
 * loaded only once a context exists. Install sets the context attributes and so belongs before the
 * window is made, and the GL calls need the context to be current.
 */
#include "host/video_gl.h"

#include <SDL3/SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "host/config.h"
#include "host/frame_clock.h"
#include "host/gl_api.h"
#include "host/host_common.h"
#include "host/shader_preset.h"
#include "host/text.h"
#include "platform/file_time.h"
#include "platform/platform.h"
#include "runtime/base/le_bytes.h"

GlOutputState g_gl_output = {};

namespace {

constexpr double kFlashSeconds = 0.15;

const char kBlitVertex[] =
    "#version 330 core\nlayout(location = 0) in vec3 aPos; layout(location = 1) in vec2 aTexCoord; out vec2 "
    "TexCoord; void main(void) { gl_Position = vec4(aPos, 1.0); TexCoord = vec2(aTexCoord.x, aTexCoord.y); }";
const char kBlitFragment[] =
    "#version 330 core\nout vec4 FragColor; in vec2 TexCoord; uniform sampler2D texture1; void main(void) { "
    "FragColor = texture(texture1, TexCoord); }";
const char kFlashFragment[] =
    "#version 330 core\nout vec4 FragColor; uniform vec4 color; void main(void) { FragColor = color; }";

// x, y, z, u, v: texture row 0 at the top of the strip.
const float kQuad[20] = {-1, 1, 0, 0, 0, -1, -1, 0, 0, 1, 1, 1, 0, 1, 0, 1, -1, 0, 1, 1};

TitleRect s_last_viewport;
char s_last_screenshot[96];

GlOutputState fresh_state() {
  // -1 means no flash. In a merely zeroed state the 0 would count as a flash that began at time 0.
  GlOutputState s = {};
  s.flash_start = -1;
  return s;
}

void apply_swap_interval() {
  GlOutputState &s = g_gl_output;
  // The override wins over DisableFrameDelay. The interval belongs to the current context, so one
  // must be current; a refused adaptive (negative) interval falls back to plain vsync.
  const int interval = s.swap_override_set ? s.swap_override : g_host_config.DisableFrameDelay ? 0 : 1;
  if (!SDL_GL_SetSwapInterval(interval) && interval < 0) SDL_GL_SetSwapInterval(1);
}

u32 compile_stage(GLenum type, const char *source) {
  const GLuint shader = g_gl.CreateShader(type);
  g_gl.ShaderSource(shader, 1, &source, nullptr);
  g_gl.CompileShader(shader);
  GLint ok = 0;
  g_gl.GetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (!ok) printf("%s\n", gl_api_info_log(shader, false).c_str());
  return shader;
}

// The context that made the objects must be current, as their names mean nothing in another.
// Without loaded functions there are no objects to delete, so that part is skipped. Everything is
// zeroed afterwards, so a second call finds nothing to free.
void release_objects() {
  GlOutputState &s = g_gl_output;
  if (s.preset) shader_preset_free(s.preset);
  s.preset = nullptr;
  if (g_gl.DeleteProgram) {
    if (s.blit_program) g_gl.DeleteProgram(s.blit_program);
    if (s.flash_program) g_gl.DeleteProgram(s.flash_program);
    if (s.texture.name) g_gl.DeleteTextures(1, &s.texture.name);
    if (s.vertex_buffer) g_gl.DeleteBuffers(1, &s.vertex_buffer);
    if (s.vertex_array) g_gl.DeleteVertexArrays(1, &s.vertex_array);
  }
  s.blit_program = s.flash_program = s.vertex_array = s.vertex_buffer = 0;
  // The zero size matters too: it makes the first draw in a new context allocate the texture
  // instead of updating one that has no storage.
  s.texture = GlTexture{};
  // Makes the next video_gl_reload_shader load the preset again, even for the same path.
  s.shader_path_valid = false;
  text_free_ptr(&s.shader_path);
}

}  // namespace

u32 video_gl_build_program(const char *vertex, const char *fragment) {
  const GLuint program = g_gl.CreateProgram();
  const GLuint vs = compile_stage(GL_VERTEX_SHADER, vertex), fs = compile_stage(GL_FRAGMENT_SHADER, fragment);
  g_gl.AttachShader(program, vs);
  g_gl.AttachShader(program, fs);
  g_gl.LinkProgram(program);
  // A shader that is still attached is only marked here; GL frees it together with the program, so
  // the caller has one name to delete.
  g_gl.DeleteShader(vs);
  g_gl.DeleteShader(fs);
  GLint ok = 0;
  g_gl.GetProgramiv(program, GL_LINK_STATUS, &ok);
  if (!ok) printf("%s\n", gl_api_info_log(program, true).c_str());
  return program;
}

void video_gl_install(RendererOps *ops) {
  // SDL uses these for windows and contexts created later, so this has to run before both. They
  // are set even when ops is null.
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  if (!ops) return;
  *ops = RendererOps{video_gl_init,      video_gl_destroy, video_gl_drawable_size, video_gl_acquire_frame,
                     video_gl_present, video_gl_apply_settings};
}

bool video_gl_init(SDL_Window *window) {
  GlOutputState &s = g_gl_output;
  if (!window) return false;
  if (s.context) {
    // Started again: what the old context holds (the shader chain among it) goes with it.
    SDL_GL_MakeCurrent(s.window, s.context);
    release_objects();
    SDL_GL_DestroyContext(s.context);
    s.context = nullptr;
  }
  s.window = window;
  // The static state starts zeroed, and 0 would be read as a running flash.
  s.flash_start = -1;
  s.context = SDL_GL_CreateContext(window);
  if (!s.context) {  // the caller reports it, with SDL's error
    s.window = nullptr;
    return false;
  }
  // SDL_GL_CreateContext has made the new context current, which this call and the function
  // loading depend on.
  apply_swap_interval();
  if (!gl_api_load()) {
    SDL_GL_DestroyContext(s.context);
    s.context = nullptr;
    s.window = nullptr;
    return false;
  }
  // 33 means version 3.3, the first with the "330 core" language the built-in shaders are written
  // in.
  if (gl_api_context_version() < 33) host_fatal_error("You need OpenGL 3.3");

  g_gl.GenTextures(1, &s.texture.name);
  g_gl.GenBuffers(1, &s.vertex_buffer);
  g_gl.GenVertexArrays(1, &s.vertex_array);
  // The array object records the vertex layout and its buffer while it is bound, so the draws only
  // need to bind it again. A vertex is 5 floats, 20 bytes: the position at byte 0 and the texture
  // coordinate at byte 12.
  g_gl.BindVertexArray(s.vertex_array);
  g_gl.BindBuffer(GL_ARRAY_BUFFER, s.vertex_buffer);
  g_gl.BufferData(GL_ARRAY_BUFFER, sizeof kQuad, kQuad, GL_STATIC_DRAW);
  g_gl.VertexAttribPointer(0, 3, GL_FLOAT, 0, 20, reinterpret_cast<const void *>(0));
  g_gl.EnableVertexAttribArray(0);
  g_gl.VertexAttribPointer(1, 2, GL_FLOAT, 0, 20, reinterpret_cast<const void *>(12));
  g_gl.EnableVertexAttribArray(1);
  g_gl.BindVertexArray(0);
  g_gl.BindBuffer(GL_ARRAY_BUFFER, 0);

  s.blit_program = video_gl_build_program(kBlitVertex, kBlitFragment);
  s.flash_program = video_gl_build_program(kBlitVertex, kFlashFragment);
  video_gl_reload_shader();
  return true;
}

void video_gl_destroy() {
  GlOutputState &s = g_gl_output;
  if (s.context) {
    SDL_GL_MakeCurrent(s.window, s.context);
    release_objects();
    SDL_GL_DestroyContext(s.context);
  }
  // The buffer is plain heap memory and does not depend on a context, so it is freed outside the
  // test.
  free(s.frame_buffer);
  const GlViewportHook hook = s.viewport_hook;
  const bool override_set = s.swap_override_set;
  const int override_value = s.swap_override;
  s = fresh_state();
  // What the host main set before init outlives the context.
  s.viewport_hook = hook;
  s.swap_override_set = override_set;
  s.swap_override = override_value;
  // Nulls the function pointers, which release_objects and video_gl_screenshot_bmp test before
  // they use GL.
  g_gl = GlApi{};
}

void video_gl_drawable_size(int *width, int *height) {
  int w = 0, h = 0;
  // Asks for pixels and not window units, which differ on a high-density display; GL viewports
  // count pixels.
  if (!g_gl_output.window || !SDL_GetWindowSizeInPixels(g_gl_output.window, &w, &h)) w = h = 0;
  if (width) *width = w;
  if (height) *height = h;
}

void video_gl_acquire_frame(int width, int height, u32 **pixels, int *pitch) {
  GlOutputState &s = g_gl_output;
  if (pixels) *pixels = nullptr;
  if (pitch) *pitch = 0;
  // 0xFFFF is the most the texture's u16 size can hold. A refused size leaves the last frame's
  // size in place, so present draws that frame again.
  if (width < 1 || height < 1 || width > 0xFFFF || height > 0xFFFF) return;
  const u64 need = u64(width) * u64(height);
  if (need > s.capacity) {
    // The buffer only grows, and capacity counts pixels: 256 x 224 needs 57344, or 229376 bytes.
    // The old picture is not carried over, so a free and a malloc do. After a failure, capacity 0
    // makes the next call try again.
    free(s.frame_buffer);
    s.frame_buffer = static_cast<u32 *>(malloc(size_t(need) * 4));
    s.capacity = s.frame_buffer ? need : 0;
  }
  if (!s.frame_buffer) {
    // Nothing to draw into: present shows the texture's last picture.
    s.frame_width = s.frame_height = 0;
    return;
  }
  s.frame_width = u32(width);
  s.frame_height = u32(height);
  if (pixels) *pixels = s.frame_buffer;
  if (pitch) *pitch = width * 4;
}

void video_fit_viewport(int fw, int fh, int dw, int dh, int aspect, bool stretch, bool integer, TitleRect *out) {
  if (!out) return;
  *out = TitleRect{0, 0, std::max(dw, 1), std::max(dh, 1)};
  if (stretch || fw < 1 || fh < 1 || dw < 1 || dh < 1) return;
  static const int kNum[4] = {7, 1, 1, 7}, kDen[4] = {6, 1, 1, 8};
  if (aspect < 0 || aspect > 3) aspect = 0;
  const double g = double(kNum[aspect]) * fw / kDen[aspect];
  double scale = std::min(dw / g, double(dh) / fh);
  // Whole steps only from 1 up, as a smaller scale would round down to 0. With aspect 0, 256 x 224
  // in 1280 x 720 goes from 3.21 to 3, giving 896 x 672 at (192, 24).
  if (integer && scale >= 1) scale = std::floor(scale);
  int w = int(scale * g + 0.5), h = int(fh * scale + 0.5);
  if (!integer) {
    // A gap smaller than one frame pixel is closed.
    const int snap_w = (dw + fw - 1) / fw, snap_h = (dh + fh - 1) / fh;
    if (dw - w > 0 && dw - w <= snap_w) w = dw;
    if (dh - h > 0 && dh - h <= snap_h) h = dh;
  }
  *out = TitleRect{(dw - w) / 2, (dh - h) / 2, w, h};
}

void video_gl_draw() {
  GlOutputState &s = g_gl_output;
  if (!s.context) return;
  int dw = 0, dh = 0;
  video_gl_drawable_size(&dw, &dh);
  TitleRect rect{};
  video_fit_viewport(int(s.frame_width), int(s.frame_height), dw, dh, g_host_config.DisplayAspect,
                     g_host_config.IgnoreAspectRatio != 0, false, &rect);
  // The hook runs after the generic fit, so what it writes into the rectangle holds.
  if (s.viewport_hook) s.viewport_hook(int(s.frame_width), int(s.frame_height), dw, dh, &rect);
  // Kept with rows counted from the top. For GL, a rectangle with y = 0 and h = 672 in a height of
  // 720 starts at 720 - 0 - 672 = 48.
  s_last_viewport = rect;
  // The rectangle counts rows from the top, GL from the bottom.
  const int gl_y = dh - rect.y - rect.h;

  // Stays bound for the upload and, without a preset, for the filter settings and the draw below.
  g_gl.BindTexture(GL_TEXTURE_2D, s.texture.name);
  if (s.frame_buffer && s.frame_width && s.frame_height) {
    g_gl.PixelStorei(GL_UNPACK_ALIGNMENT, 4);
    g_gl.PixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    // At an unchanged size only the pixels are replaced and the storage is reused. GL_BGRA with
    // the reversed 8-8-8-8 type reads each u32 as 0xAARRGGBB on either byte order.
    if (s.texture.width == s.frame_width && s.texture.height == s.frame_height) {
      g_gl.TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, GLsizei(s.frame_width), GLsizei(s.frame_height), GL_BGRA,
                         GL_UNSIGNED_INT_8_8_8_8_REV, s.frame_buffer);
    } else {
      s.texture.width = u16(s.frame_width);
      s.texture.height = u16(s.frame_height);
      g_gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, GLsizei(s.frame_width), GLsizei(s.frame_height), 0, GL_BGRA,
                      GL_UNSIGNED_INT_8_8_8_8_REV, s.frame_buffer);
    }
  }

  // The whole window is cleared because a swap leaves the back buffer undefined and the picture
  // may not cover the bars.
  g_gl.Viewport(0, 0, dw, dh);
  g_gl.ClearColor(0, 0, 0, 1);
  g_gl.Clear(GL_COLOR_BUFFER_BIT);

  if (s.preset) {
    shader_preset_render(s.preset, &s.texture, rect.x, gl_y, rect.w, rect.h);
  } else {
    g_gl.Viewport(rect.x, gl_y, rect.w, rect.h);
    g_gl.UseProgram(s.blit_program);
    // Set at each draw, so a changed LinearFiltering shows at once. The minifying filter has to be
    // set as well: GL's default expects mipmaps, which this texture does not have.
    const GLint filter = g_host_config.LinearFiltering ? GL_LINEAR : GL_NEAREST;
    g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    g_gl.BindVertexArray(s.vertex_array);
    g_gl.DrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  }

  // Comes after the picture but before the flash, so an earlier shot's white is not captured, and
  // before the swap, while the back buffer still holds the frame. The flag is cleared first, so a
  // failed shot is not tried again on the next frame.
  if (s.screenshot_pending) {
    s.screenshot_pending = false;
    video_gl_screenshot_bmp(dw, dh);
  }

  if (s.flash_start >= 0) {
    g_gl.Viewport(0, 0, dw, dh);
    // The white starts at alpha 0.5 and fades evenly: 0.25 after 0.075 s, gone at 0.15 s. A
    // negative time, from a clock that went back, ends the flash too.
    const double elapsed = host_seconds() - s.flash_start;
    if (elapsed >= kFlashSeconds || elapsed < 0) {
      s.flash_start = -1;
    } else {
      g_gl.Enable(GL_BLEND);
      g_gl.BlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
      g_gl.UseProgram(s.flash_program);
      g_gl.Uniform4f(g_gl.GetUniformLocation(s.flash_program, "color"), 1, 1, 1,
                     float((1 - elapsed / kFlashSeconds) * 0.5));
      g_gl.BindVertexArray(s.vertex_array);
      g_gl.DrawArrays(GL_TRIANGLE_STRIP, 0, 4);
      g_gl.Disable(GL_BLEND);
    }
  }
  g_gl.BindVertexArray(0);
  g_gl.UseProgram(0);
}

void video_gl_present() {
  if (!g_gl_output.context) return;
  video_gl_draw();
  SDL_GL_SwapWindow(g_gl_output.window);
}

void video_gl_apply_settings() {
  GlOutputState &s = g_gl_output;
  if (!s.context) return;
  // The swap interval and the preset's GL objects go to whichever context is current, so ours is
  // made current first.
  SDL_GL_MakeCurrent(s.window, s.context);
  apply_swap_interval();
  video_gl_reload_shader();
}

void video_gl_reload_shader() {
  GlOutputState &s = g_gl_output;
  const char *wanted = g_host_config.Shader ? g_host_config.Shader : "";
  // The path alone decides. An unchanged path returns here even when its preset failed to load, so
  // the failure is reported once and not at each settings change.
  if (s.shader_path_valid && s.shader_path && strcmp(s.shader_path, wanted) == 0) return;
  if (s.preset) shader_preset_free(s.preset);
  s.preset = nullptr;
  text_replace_string(&s.shader_path, wanted);
  s.shader_path_valid = true;
  if (!s.shader_path || !*s.shader_path) return;
  s.preset = shader_preset_load(s.shader_path);
  if (!s.preset) fprintf(stderr, "Shader preset '%s' could not be used; drawing the picture without it\n", s.shader_path);
}

void video_gl_request_screenshot() { g_gl_output.screenshot_pending = true; }

const char *video_gl_last_screenshot() { return s_last_screenshot; }

bool video_gl_screenshot_bmp(int width, int height) {
  if (width < 1 || height < 1 || !g_gl.ReadPixels) return false;
  const u64 bytes = u64(width) * u64(height) * 4;
  // Keeps the file size, header included, within a signed 32-bit value.
  if (bytes > 0x7FFFFFFFu - 54) return false;
  u8 *data = static_cast<u8 *>(malloc(size_t(bytes) + 54));
  if (!data) return false;
  g_gl.PixelStorei(GL_PACK_ALIGNMENT, 4);
  // GL delivers the bottom row first, and a BMP with a positive height stores it first, so no rows
  // are flipped. Four-byte pixels need no row padding. The first 54 bytes stay free for the
  // header, so one write covers the file.
  g_gl.ReadPixels(0, 0, width, height, GL_BGRA, GL_UNSIGNED_BYTE, data + 54);

  plat_make_directory("screenshots");
  struct tm when = {};
  plat_local_time(static_cast<long long>(time(nullptr)), &when);
  char base[80], path[96];
  snprintf(base, sizeof base, "screenshots/screenshot_%04d%02d%02d_%02d%02d%02d", when.tm_year + 1900,
           when.tm_mon + 1, when.tm_mday, when.tm_hour, when.tm_min, when.tm_sec);
  snprintf(path, sizeof path, "%s.bmp", base);
  // Several shots in one second: the later ones take a number rather than replace the first.
  for (int n = 2; plat_file_exists(path) && n < 1000; n++) snprintf(path, sizeof path, "%s_%d.bmp", base, n);

  u8 *h = data;
  memset(h, 0, 54);
  h[0] = 'B';
  h[1] = 'M';
  // The file size and the pixel offset, then the 40-byte info header with width, height, one
  // plane, 32 bits per pixel and the image size. Fields not written, the compression among them,
  // stay 0 from the memset.
  le_put32(h + 2, u32(54 + bytes));
  le_put32(h + 10, 54);
  le_put32(h + 14, 40);
  le_put32(h + 18, u32(width));
  le_put32(h + 22, u32(height));
  le_put16(h + 26, 1);
  le_put16(h + 28, 32);
  le_put32(h + 34, u32(bytes));
  PlatWriteError why;
  const bool ok = plat_write_file(path, data, bytes + 54, &why, kPlatWriteKeepExisting);
  free(data);
  if (!ok) {
    fprintf(stderr, "Screenshot: couldn't write '%s': %s\n", path, plat_write_error_text(why));
    return false;
  }
  snprintf(s_last_screenshot, sizeof s_last_screenshot, "%s", path);
  printf("Screenshot saved: %s\n", path);
  // Set only after a successful write, so the flash tells the player that the file was saved.
  g_gl_output.flash_start = host_seconds();
  return true;
}

void video_gl_set_viewport_hook(GlViewportHook hook) { g_gl_output.viewport_hook = hook; }

// Only stored here; it takes effect at the next init or video_gl_apply_settings, and it outlives
// video_gl_destroy.
void video_gl_set_vsync_override(int interval) {
  g_gl_output.swap_override = interval;
  g_gl_output.swap_override_set = true;
}

TitleRect video_gl_last_viewport() { return s_last_viewport; }

void video_gl_reset_for_tests() {
  video_gl_destroy();
  // The destroy carries the viewport hook and the swap override over, so this second reset is what
  // removes them.
  g_gl_output = fresh_state();
  s_last_viewport = TitleRect{};
  s_last_screenshot[0] = 0;
}
