/*
 * Draws the picture through SDL's 2D renderer and makes the settings-driven choices around it. A
 * frame is an acquire followed by a present: acquire sizes and locks a streaming texture and works
 * out where it goes, the caller fills in the pixels, and present unlocks, draws and shows them.
 * The state of that path lives in s_sdl. Apart from it, the geometry update turns the output area
 * and the title's wishes into a picture size and points the PPU at the frame buffer. The remaining
 * code maps settings to a renderer and a vsync mode, and sizes, scales and hit-tests the window.
 */
#include "host/video.h"

#include <SDL3/SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "host/config.h"
#include "host/frame_clock.h"
#include "host/host_common.h"
#include "host/host_env.h"
#include "host/video_gl.h"
#include "runtime/base/process.h"
#include "services/host_log.h"
#include "snes/ppu.h"
#include "snes/ppu_wide.h"

RendererOps g_renderer_ops;
u32 g_host_frame_buffer[kHostFrameBufferWidth * kHostFrameBufferHeight];
// Starts as a plain 256 x 224 picture, so a reader that comes before the first geometry update
// still finds a usable size. The zero area means that none has been measured yet.
HostOutputGeometry g_host_output = {256, 224, 0, 0, 0, 0, 0, 0};
u8 g_host_window_scale = 2;

namespace {

constexpr int kEdgeBand = 20;  // the borderless window's resize band on every side

// The texture belongs to the renderer and has to go before it. lock and dest stay set after the
// unlock, because a repeated or dimmed present draws from them again.
struct SdlOutput {
  SDL_Renderer *renderer;
  SDL_Texture *texture;
  int texture_w, texture_h;
  bool software;  // SDL's software renderer: it has no vsync to set
  bool locked;
  SDL_Rect lock;  // {0, 0, width, height} of the last acquire
  TitleRect dest;
};
SdlOutput s_sdl;

// names[i] points into entries[i].name, so a copy of the list would still point into the original.
// The extra slot keeps names null-terminated even when all entries are taken.
struct RendererList {
  bool built;
  int count;
  RendererListEntry entries[kRendererListMax];
  const char *names[kRendererListMax + 1];
};
RendererList s_list;

// False until the first accepted request, so that a press early in the clock's life is not
// measured against the initial time of 0.
bool s_shot_seen;
double s_shot_time;
bool s_gl_unavailable;  // OpenGL was asked for but could not start

SDL_ScaleMode filter_mode() { return g_host_config.LinearFiltering ? SDL_SCALEMODE_LINEAR : SDL_SCALEMODE_NEAREST; }

double guest_rate() {
  const TitleDescriptor *d = g_host_descriptor;
  return d && d->guest_fps > 0 ? d->guest_fps : kDefaultGuestRate;
}

void sdl_apply_vsync() {
  if (!s_sdl.renderer || s_sdl.software) return;
  const int mode = video_vsync_mode();
  // A driver may refuse adaptive vsync (-1); plain vsync is then the nearest setting.
  if (!SDL_SetRenderVSync(s_sdl.renderer, mode) && mode == -1) SDL_SetRenderVSync(s_sdl.renderer, 1);
}

// Overwrites the texture pointer, so an old texture must have been dropped before. The recorded
// size changes only on success.
bool sdl_create_texture(int width, int height) {
  s_sdl.texture = SDL_CreateTexture(s_sdl.renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, width, height);
  if (!s_sdl.texture) return false;
  s_sdl.texture_w = width;
  s_sdl.texture_h = height;
  // Without blending, the alpha byte of the drawn pixels has no effect on the picture.
  SDL_SetTextureBlendMode(s_sdl.texture, SDL_BLENDMODE_NONE);
  SDL_SetTextureScaleMode(s_sdl.texture, filter_mode());
  return true;
}

// Unlocks before destroying and zeroes the size, so that the next acquire sees a mismatch and
// makes a new texture. A pixel pointer handed out by acquire is dead after this.
void sdl_drop_texture() {
  if (s_sdl.texture) {
    if (s_sdl.locked) SDL_UnlockTexture(s_sdl.texture);
    SDL_DestroyTexture(s_sdl.texture);
  }
  s_sdl.texture = nullptr;
  s_sdl.texture_w = s_sdl.texture_h = 0;
  s_sdl.locked = false;
}

// An unknown driver is shown under SDL's own name for it. The result may be the caller's pointer,
// which is enough because list_add copies the text.
const char *driver_display_name(const char *driver) {
  static const struct {
    const char *driver, *name;
  } kNames[] = {
      {"direct3d", "Direct3D 9"}, {"direct3d11", "Direct3D 11"}, {"direct3d12", "Direct3D 12"},
      {"vulkan", "Vulkan"},       {"metal", "Metal"},            {"gpu", "SDL3_GPU"},
      {"software", "Software"},
  };
  for (const auto &n : kNames)
    if (strcmp(driver, n.driver) == 0) return n.name;
  return driver;
}

// Entries beyond the maximum are dropped silently, and keys or names over 31 characters are cut.
// The null terminator moves on with each addition, so names is a complete list after every call.
void list_add(const char *key, const char *name) {
  if (s_list.count >= kRendererListMax) return;
  RendererListEntry &e = s_list.entries[s_list.count];
  snprintf(e.key, sizeof e.key, "%s", key);
  snprintf(e.name, sizeof e.name, "%s", name);
  s_list.names[s_list.count] = e.name;
  s_list.count++;
  s_list.names[s_list.count] = nullptr;
}

}  // namespace

// --- The SDL renderer set ---

void video_sdl_install(RendererOps *ops) {
  if (!ops) return;
  *ops = RendererOps{video_sdl_init,          video_sdl_destroy, video_sdl_output_size, video_sdl_acquire_frame,
                     video_sdl_present,       video_sdl_apply_settings};
}

// Can be called on a running set, since the old renderer and texture go first. Output method 1
// asks for the software renderer by name; null lets SDL choose, guided by the driver hint
// video_renderer_apply_choice may have set. That choice therefore has to be applied before this
// call.
bool video_sdl_init(SDL_Window *window) {
  if (g_host_config.Shader && *g_host_config.Shader)
    fputs("Warning: Shaders are supported only with the OpenGL backend\n", stderr);
  video_sdl_destroy();
  s_sdl.renderer = SDL_CreateRenderer(window, video_output_method() == 1 ? "software" : nullptr);
  if (!s_sdl.renderer) {
    printf("Failed to create renderer: %s\n", SDL_GetError());
    return false;
  }
  const char *name = SDL_GetRendererName(s_sdl.renderer);
  // The name SDL reports decides, not the setting, because SDL can also end up with its software
  // renderer when it chooses by itself.
  s_sdl.software = name && strcmp(name, "software") == 0;
  sdl_apply_vsync();
  if (host_getenv("HOST_PROFILE") || host_getenv("FRAME_TIMING")) {
    int vsync = 0;
    // -2 marks a vsync state that could not be read, as -1 already means adaptive.
    if (!SDL_GetRenderVSync(s_sdl.renderer, &vsync)) vsync = -2;
    printf("Renderer: %s (vsync=%d display_hz=%.3f simulation_hz=%.6f)\n", name ? name : "(unknown)", vsync,
           host_display_refresh(), guest_rate());
  }
  // Making a texture now shows at the start whether textures work at all. The first acquire reuses
  // it if the picture size is still the same.
  const int w = g_host_output.width >= 1 ? g_host_output.width : 256;
  const int h = g_host_output.height >= 1 ? g_host_output.height : 224;
  if (!sdl_create_texture(w, h)) {
    printf("Failed to create texture: %s\n", SDL_GetError());
    SDL_DestroyRenderer(s_sdl.renderer);
    // With the whole state cleared, the other functions of the set see no renderer and return
    // early.
    s_sdl = SdlOutput{};
    return false;
  }
  return true;
}

void video_sdl_destroy() {
  // Texture before renderer: SDL_DestroyRenderer also frees the renderer's textures, so the
  // reverse order would leave a dangling texture pointer to destroy.
  sdl_drop_texture();
  if (s_sdl.renderer) SDL_DestroyRenderer(s_sdl.renderer);
  s_sdl = SdlOutput{};
}

void video_sdl_output_size(int *width, int *height) {
  int w = 0, h = 0;
  // Any failure gives 0 x 0, which video_update_output_geometry takes as its cue to ask for the
  // window size instead.
  if (!s_sdl.renderer || !SDL_GetRenderOutputSize(s_sdl.renderer, &w, &h)) w = h = 0;
  if (width) *width = w;
  if (height) *height = h;
}

// The outputs are cleared before the checks, so an early return leaves null pixels. Locked memory
// is for writing only and need not hold the last picture: the caller has to fill all of it,
// stepping rows by pitch, which can be larger than width x 4.
void video_sdl_acquire_frame(int width, int height, u32 **pixels, int *pitch) {
  if (pixels) *pixels = nullptr;
  if (pitch) *pitch = 0;
  if (!pixels || !pitch || !s_sdl.renderer || width < 1 || height < 1) return;
  if (s_sdl.locked) {  // acquired twice without a present in between
    SDL_UnlockTexture(s_sdl.texture);
    s_sdl.locked = false;
  }
  // A texture has a fixed size, so a new picture size needs a new texture; at a steady size the
  // same one serves frame after frame.
  if (!s_sdl.texture || s_sdl.texture_w != width || s_sdl.texture_h != height) {
    sdl_drop_texture();
    if (!sdl_create_texture(width, height)) host_fatal_error("SDL texture allocation failed");
  }
  int area_w = 0, area_h = 0;
  video_sdl_output_size(&area_w, &area_h);
  // The size query can give 0. At least 1 x 1 keeps the fit and the title's hook from working on
  // an empty area.
  area_w = std::max(area_w, 1);
  area_h = std::max(area_h, 1);
  s_sdl.dest = video_aspect_fit(width, height, area_w, area_h);
  // The title knows its display modes best: its rectangle replaces the generic fit.
  if (g_host_descriptor && g_host_descriptor->viewport)
    g_host_descriptor->viewport(width, height, area_w, area_h, &s_sdl.dest);
  // Set before the lock is tried, so that after a failed lock present still has a source rectangle
  // and draws what the texture holds.
  s_sdl.lock = SDL_Rect{0, 0, width, height};
  void *locked = nullptr;
  int locked_pitch = 0;
  if (!SDL_LockTexture(s_sdl.texture, &s_sdl.lock, &locked, &locked_pitch)) {
    printf("Failed to lock texture: %s\n", SDL_GetError());
    return;
  }
  s_sdl.locked = true;
  *pixels = static_cast<u32 *>(locked);
  *pitch = locked_pitch;
}

namespace {

void draw_last_picture() {
  // Unlocking hands the written pixels to the renderer, so it must come before the draw. A second
  // call finds nothing locked and draws the same texture again, which the dimmed present relies
  // on.
  if (s_sdl.locked) {
    SDL_UnlockTexture(s_sdl.texture);
    s_sdl.locked = false;
  }
  // Paints the bars that dest leaves free, in the renderer's current draw colour. That is why
  // video_sdl_present_dimmed puts opaque black back after its veil.
  SDL_RenderClear(s_sdl.renderer);
  if (s_sdl.texture) {
    const SDL_FRect src = {float(s_sdl.lock.x), float(s_sdl.lock.y), float(s_sdl.lock.w), float(s_sdl.lock.h)};
    const SDL_FRect dst = {float(s_sdl.dest.x), float(s_sdl.dest.y), float(s_sdl.dest.w), float(s_sdl.dest.h)};
    SDL_RenderTexture(s_sdl.renderer, s_sdl.texture, &src, &dst);
  }
}

}  // namespace

void video_sdl_present() {
  if (!s_sdl.renderer) return;
  draw_last_picture();
  SDL_RenderPresent(s_sdl.renderer);
}

void video_sdl_present_dimmed() {
  if (!s_sdl.renderer) return;
  // The last picture again (the back buffer holds nothing certain after a present), darkened.
  draw_last_picture();
  SDL_SetRenderDrawBlendMode(s_sdl.renderer, SDL_BLENDMODE_BLEND);
  // Black at alpha 0x9F, 159 of 255, leaves about 38 percent of the brightness: a white of 255
  // becomes 96.
  SDL_SetRenderDrawColor(s_sdl.renderer, 0, 0, 0, 0x9F);
  SDL_RenderFillRect(s_sdl.renderer, nullptr);
  SDL_SetRenderDrawColor(s_sdl.renderer, 0, 0, 0, 0xFF);
  SDL_RenderPresent(s_sdl.renderer);
}

void video_sdl_apply_settings() {
  if (!s_sdl.renderer) return;
  sdl_apply_vsync();
  // A new texture takes its filter when it is created; one that already exists has to be told.
  if (s_sdl.texture) SDL_SetTextureScaleMode(s_sdl.texture, filter_mode());
}

bool video_sdl_last_rects(TitleRect *lock, TitleRect *dest) {
  if (!s_sdl.renderer) return false;
  if (lock) *lock = TitleRect{s_sdl.lock.x, s_sdl.lock.y, s_sdl.lock.w, s_sdl.lock.h};
  if (dest) *dest = s_sdl.dest;
  return true;
}

int video_output_method() {
  const int method = g_host_config.OutputMethod;
  if (method == 2 && s_gl_unavailable) return 0;
  // A setting out of range, such as 7, counts as 0, SDL's renderer.
  return method >= 0 && method <= 2 ? method : 0;
}

void video_set_gl_unavailable(bool unavailable) { s_gl_unavailable = unavailable; }

// --- Output geometry ---

int host_frame_buffer_pitch() {
  // The pitch follows g_host_output.width, so read it again after a geometry update. At width 400
  // a widescreen title has 1600 bytes per row.
  const bool wide = g_host_descriptor && g_host_descriptor->wide_output;
  return wide ? g_host_output.width * 4 : 256 * 4;
}

void video_update_output_geometry() {
  HostOutputGeometry &g = g_host_output;
  int area_w = 0, area_h = 0;
  // The area comes from the active renderer, else from the window, else from the last good
  // measurement, so a moment without a size does not change the picture.
  if (g_renderer_ops.output_size) g_renderer_ops.output_size(&area_w, &area_h);
  if ((area_w < 1 || area_h < 1) && g_host_window) SDL_GetWindowSize(g_host_window, &area_w, &area_h);
  if (area_w < 1 || area_h < 1) {
    area_w = g.last_area_w;
    area_h = g.last_area_h;
  } else {
    g.last_area_w = area_w;
    g.last_area_h = area_h;
  }

  const TitleDescriptor *d = g_host_descriptor;
  const bool wide = d && d->wide_output;
  int w = d && d->output_width >= 1 ? d->output_width : 256;
  int h = d && d->output_height >= 1 ? d->output_height : 224;
  if (d && d->output_size) d->output_size(area_w, area_h, &w, &h);
  // The title's hook may write any size. A value out of range is replaced by the default and not
  // cut to the limit: a height of 300 becomes 224, not 240.
  if (w < 1 || w > (wide ? kHostFrameBufferWidth : 1024)) w = 256;
  if (h < 1 || h > kHostFrameBufferHeight) h = 224;

  g.width = w;
  g.height = h;
  // A picture narrower than 256 has no side columns.
  g.side_margin = wide && w > 256 ? (w - 256) / 2 : 0;
  // A widescreen width of 400 gives a margin of 72 on each side. Margins need bit 0 in the flags
  // handed to the PPU, so it is added there even with NewRenderer off, while ppu_flags and
  // new_renderer keep showing the setting.
  g.margin_on = g.side_margin != 0;
  g.new_renderer = g_host_config.NewRenderer ? 1 : 0;
  g.ppu_flags = (g.new_renderer ? 1u : 0u) | (g_host_config.NoSpriteLimits ? 8u : 0u);
  if (!g_ppu) return;
  // The side columns of a wider picture must not be fitted against a narrower pitch on the way.
  ppu_set_extra_side_columns(g_ppu, 0);
  // Only the new renderer draws side columns.
  ppu_set_output(g_ppu, g_host_frame_buffer, host_frame_buffer_pitch(), g.ppu_flags | (g.margin_on ? 1u : 0u),
                 kHostFrameBufferHeight);
  ppu_set_extra_side_columns(g_ppu, g.side_margin);
}

TitleRect video_aspect_fit(int picture_w, int picture_h, int area_w, int area_h) {
  if (g_host_config.IgnoreAspectRatio || picture_w < 1 || picture_h < 1 || area_w < 1 || area_h < 1)
    return TitleRect{0, 0, area_w, area_h};
  static const int kNum[4] = {7, 1, 1, 7}, kDen[4] = {6, 1, 1, 8};
  const int aspect = g_host_config.DisplayAspect > 3 ? 0 : g_host_config.DisplayAspect;
  // The width is stretched by the pixel aspect first, then both sides are scaled until one meets
  // the area. With DisplayAspect 0 (7/6), 256 x 224 counts as 298.67 wide; a 1280 x 720 area gives
  // scale 3.214, a size of 960 x 720 and x = 160.
  const double square_w = double(kNum[aspect]) * picture_w / kDen[aspect];
  const double s = std::min(double(area_w) / square_w, double(area_h) / picture_h);
  int h = int(s * picture_h + 0.5);
  int w = int(s * square_w + 0.5);
  // Less than one picture pixel short of an edge: take the whole edge.
  const int snap_w = (area_w + picture_w - 1) / picture_w, snap_h = (area_h + picture_h - 1) / picture_h;
  // In a 963 x 720 area the same picture is 960 wide and snap_w is 4, so the gap of 3 is closed
  // instead of leaving a thin bar.
  if (area_w - w > 0 && area_w - w <= snap_w) w = area_w;
  if (area_h - h > 0 && area_h - h <= snap_h) h = area_h;
  return TitleRect{(area_w - w) / 2, (area_h - h) / 2, w, h};
}

// --- Renderer list and choice ---

void video_renderer_list_build() {
  // The accessors below call this first, so none of them depends on an earlier build.
  if (s_list.built) return;
  s_list.built = true;
  // Auto has to stay entry 0, because the choice functions fall back to index 0.
  list_add("auto", "Auto");
  list_add("opengl", "OpenGL");
  const int drivers = SDL_GetNumRenderDrivers();
  for (int i = 0; i < drivers && s_list.count < kRendererListMax; i++) {
    const char *driver = SDL_GetRenderDriver(i);
    // OpenGL has its own entry; SDL's GL ES renderers are not offered.
    if (!driver || !*driver || strcmp(driver, "opengl") == 0 || strcmp(driver, "opengles2") == 0 ||
        strcmp(driver, "opengles") == 0)
      continue;
    list_add(driver, driver_display_name(driver));
  }
}

int video_renderer_list_count() {
  video_renderer_list_build();
  return s_list.count;
}

const RendererListEntry *video_renderer_list_entry(int index) {
  video_renderer_list_build();
  return index >= 0 && index < s_list.count ? &s_list.entries[index] : nullptr;
}

const char *const *video_renderer_list_names() {
  video_renderer_list_build();
  return s_list.names;
}

namespace {

const char *output_method_name(int method) { return method == 2 ? "OpenGL" : method == 1 ? "SDL-Software" : "SDL"; }

// Whether a Renderer key names a renderer of the output OutputMethod chose: "opengl" is the
// OpenGL output, "software" SDL's renderer either way, any other driver SDL's renderer.
bool renderer_fits_output(const char *key, int method) {
  if (strcmp(key, "opengl") == 0) return method == 2;
  if (strcmp(key, "software") == 0) return method == 0 || method == 1;
  return method == 0;
}

}  // namespace

// With OutputMethod 1 and Renderer "auto" the key becomes "software"; with OutputMethod 0 and
// "vulkan" the key is kept and looked up. It reads the setting and not video_output_method, so
// OpenGL that could not start is still shown as the player's choice.
int video_renderer_choice_index() {
  video_renderer_list_build();
  // OutputMethod chooses the output; Renderer only names a driver within it. The program writes
  // Renderer beside OutputMethod on its own ("auto" when it had none), so a Renderer line that
  // names another output never outvotes the player's OutputMethod.
  const int method = g_host_config.OutputMethod;
  const char *by_method = method == 2 ? "opengl" : method == 1 ? "software" : "auto";
  const char *key = g_host_config.Renderer;
  if (!*key || strcmp(key, "auto") == 0) {
    if (*key && method != 0)
      host_log("renderer: OutputMethod = %s holds; Renderer = auto only leaves SDL's renderer its own driver",
               output_method_name(method));
    key = by_method;
  } else if (!renderer_fits_output(key, method)) {
    host_log("renderer: OutputMethod = %s holds over Renderer = %s, which names another output ([Graphics] "
             "OutputMethod chooses the output)",
             output_method_name(method), key);
    key = by_method;
  }
  for (int i = 0; i < s_list.count; i++)
    if (strcmp(s_list.entries[i].key, key) == 0) return i;
  // A key can be missing because this SDL lacks the driver or because the list was already full.
  if (strcmp(key, "auto") != 0) fprintf(stderr, "[video] Renderer '%s' is not available in this build; using Auto\n", key);
  return 0;
}

// Writes both settings so that they agree: Renderer takes the key, OutputMethod the matching
// output. A running renderer is not touched; the driver hint counts when the next one is created.
void video_renderer_apply_choice(int index) {
  video_renderer_list_build();
  if (index < 0 || index >= s_list.count) index = 0;
  const char *key = s_list.entries[index].key;
  snprintf(g_host_config.Renderer, sizeof g_host_config.Renderer, "%s", key);
  if (strcmp(key, "opengl") == 0) {
    g_host_config.OutputMethod = 2;
  } else if (strcmp(key, "software") == 0) {
    g_host_config.OutputMethod = 1;
  } else {
    g_host_config.OutputMethod = 0;
    if (strcmp(key, "auto") != 0) {
      SDL_SetHint(SDL_HINT_RENDER_DRIVER, key);
      host_log("renderer request: %s ([Graphics] Renderer)", key);
    }
  }
}

int video_vsync_mode() {
  // A title present rate above 0 and DisableFrameDelay both win over the VSync setting.
  if (host_title_present_rate(0) > 0 || g_host_config.DisableFrameDelay) return 0;
  switch (g_host_config.VSync) {
    case 0: return 0;
    case 2: return -1;
    default: return 1;
  }
}

// --- Screenshot hotkey and window helpers ---

void host_screenshot_request() {
  const double now = host_seconds();
  // A refused press does not move s_shot_time, so a repeating key still gets through every half
  // second. The limit also covers the message below.
  if (s_shot_seen && now - s_shot_time < 0.5) return;
  s_shot_seen = true;
  s_shot_time = now;
  if (video_output_method() == 2) {
    // Only a request: the next video_gl_draw takes the shot, once the picture is in the back
    // buffer.
    video_gl_request_screenshot();
    return;
  }
  fputs("Screenshots require OutputMethod = OpenGL in config.ini (shaders share the same limitation).\n", stderr);
}

SDL_HitTestResult host_window_hit_test(SDL_Window *window, const SDL_Point *point, void *) {
  if (!window || !point) return SDL_HITTEST_NORMAL;
  // A framed window has the system's own title bar and borders, which lie outside the client
  // area (at negative points): the bands and the drag are only for a window without them.
  const SDL_WindowFlags flags = SDL_GetWindowFlags(window);
  if ((flags & SDL_WINDOW_FULLSCREEN) || !(flags & SDL_WINDOW_BORDERLESS)) return SDL_HITTEST_NORMAL;
  // Tested before the bands, so Ctrl drags the window even from its edges.
  if (SDL_GetModState() & SDL_KMOD_CTRL) return SDL_HITTEST_DRAGGABLE;
  int w = 0, h = 0;
  SDL_GetWindowSize(window, &w, &h);
  const int x = point->x, y = point->y;
  // In an 800 x 600 window the right band starts at x = 780 and the bottom band at y = 580. A
  // point in two bands is a corner; where a tiny window makes opposite bands overlap, left and top
  // win.
  const bool left = x < kEdgeBand, right = x >= w - kEdgeBand;
  if (y < kEdgeBand) return left ? SDL_HITTEST_RESIZE_TOPLEFT : right ? SDL_HITTEST_RESIZE_TOPRIGHT : SDL_HITTEST_RESIZE_TOP;
  if (y >= h - kEdgeBand)
    return left ? SDL_HITTEST_RESIZE_BOTTOMLEFT : right ? SDL_HITTEST_RESIZE_BOTTOMRIGHT : SDL_HITTEST_RESIZE_BOTTOM;
  return left ? SDL_HITTEST_RESIZE_LEFT : right ? SDL_HITTEST_RESIZE_RIGHT : SDL_HITTEST_NORMAL;
}

void host_window_sync_hit_test(SDL_Window *window) {
  if (!window) return;
  const bool borderless = (SDL_GetWindowFlags(window) & SDL_WINDOW_BORDERLESS) != 0;
  SDL_SetWindowHitTest(window, borderless ? host_window_hit_test : nullptr, nullptr);
}

void host_window_base_size(int *width, int *height) {
  const TitleDescriptor *d = g_host_descriptor;
  const int out_w = g_host_output.width;
  // The + 2 rounds to the nearest: 256 gives 1282 / 4 = 320, which with 240 rows is a 4:3 window.
  int w = d && d->scale_width ? d->scale_width(out_w) : (out_w * 5 + 2) / 4;
  int h = d && d->scale_height ? d->scale_height() : 240;
  // At least 1, because largest_fitting_scale divides by both.
  if (width) *width = std::max(w, 1);
  if (height) *height = std::max(h, 1);
}

namespace {

// A window's frame; before the window exists (or when the system cannot tell) a title bar of
// 31 and borders of 1.
struct WindowFrame {
  int top = 31, left = 1, bottom = 1, right = 1;
};

WindowFrame window_frame(SDL_Window *window) {
  WindowFrame f;
  // The whole default frame is put back on failure, so that no half-filled set of borders is used.
  if (!window || !SDL_GetWindowBordersSize(window, &f.top, &f.left, &f.bottom, &f.right)) f = WindowFrame{};
  return f;
}

// The largest scale whose window fits the usable bounds with its frame, at most 10: none of it,
// the title bar's close button least of all, may lie off the display.
int largest_fitting_scale(const SDL_Rect &bounds, const WindowFrame &f, int base_w, int base_h) {
  // Division rounds down: 1920 x 1040 usable with the default frame and a 320 x 240 base gives 5
  // by width and 4 by height, so 4. A tiny display can give 0, which both callers raise to 1.
  const int by_w = (bounds.w - f.left - f.right) / base_w;
  const int by_h = (bounds.h - f.top - f.bottom) / base_h;
  return std::min({by_w, by_h, 10});
}

}  // namespace

int host_window_fit_display(int *width, int *height, bool by_scale, int scale) {
  SDL_Rect bounds{};
  const SDL_DisplayID display = SDL_GetPrimaryDisplay();
  if (!display || !SDL_GetDisplayUsableBounds(display, &bounds) || bounds.w < 1 || bounds.h < 1) return scale;
  const WindowFrame f;
  const int asked_w = *width, asked_h = *height;
  if (by_scale) {
    int base_w = 1, base_h = 1;
    host_window_base_size(&base_w, &base_h);
    // On a display too small even for scale 1, the clamp below still shrinks the window, and the
    // returned scale stays 1.
    scale = std::max(std::min(scale, largest_fitting_scale(bounds, f, base_w, base_h)), 1);
    *width = base_w * scale;
    *height = base_h * scale;
  }
  *width = std::max(1, std::min(*width, bounds.w - f.left - f.right));
  *height = std::max(1, std::min(*height, bounds.h - f.top - f.bottom));
  if (*width != asked_w || *height != asked_h)
    host_log("window: %dx%d does not fit the display's usable %dx%d; opening %dx%d ([Graphics] %s)", asked_w, asked_h,
             bounds.w, bounds.h, *width, *height, by_scale ? "WindowScale" : "WindowSize");
  return scale;
}

void host_window_scale_step(int step) {
  SDL_Window *window = g_host_window;
  if (!window) return;
  // In these states the window's size is not the scale's to set, so the step is ignored and the
  // stored scale stays.
  if (SDL_GetWindowFlags(window) & (SDL_WINDOW_FULLSCREEN | SDL_WINDOW_MAXIMIZED | SDL_WINDOW_MINIMIZED)) return;
  int base_w = 1, base_h = 1;
  host_window_base_size(&base_w, &base_h);
  const WindowFrame frame = window_frame(window);
  const int top = frame.top, left = frame.left, bottom = frame.bottom, right = frame.right;
  SDL_Rect bounds{};
  const SDL_DisplayID display = SDL_GetDisplayForWindow(window);
  const bool have_bounds = display && SDL_GetDisplayUsableBounds(display, &bounds);
  const int largest = have_bounds ? largest_fitting_scale(bounds, frame, base_w, base_h) : 10;
  // The sum is made in int, so stepping down from 1 gives 0 and is raised to 1 instead of wrapping
  // as a u8 would.
  const int scale = std::max(std::min(int(g_host_window_scale) + step, largest), 1);
  g_host_window_scale = u8(scale);
  const int w = base_w * scale, h = base_h * scale;
  SDL_SetWindowSize(window, w, h);
  if (have_bounds) {
    float mouse_x = 0, mouse_y = 0;
    SDL_GetGlobalMouseState(&mouse_x, &mouse_y);
    // Centres the window on the mouse, then keeps it inside the bounds: with 1920 usable columns
    // from 0, w = 960, borders of 1 and the mouse at 1900, 1420 is limited to 958. The outer max
    // wins when the two limits conflict, which keeps the left edge and the title bar in view.
    const int x = std::max(bounds.x + left, std::min(int(mouse_x) - w / 2, bounds.x + bounds.w - w - left - right));
    const int y = std::max(bounds.y + top, std::min(int(mouse_y) - h / 2, bounds.y + bounds.h - h - top - bottom));
    SDL_SetWindowPosition(window, x, y);
  } else {
    SDL_SetWindowPosition(window, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
  }
}

void video_reset_for_tests() {
  // Clears s_sdl as well; the other statics are put back one by one, so a new one needs its own
  // line here.
  video_sdl_destroy();
  g_renderer_ops = RendererOps{};
  g_host_output = HostOutputGeometry{256, 224, 0, 0, 0, 0, 0, 0};
  g_host_window_scale = 2;
  s_list = RendererList{};
  s_shot_seen = false;
  s_shot_time = 0;
  s_gl_unavailable = false;
}
