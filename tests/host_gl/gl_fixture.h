// A real OpenGL output on a window of the display the test runs on (Xvfb with Mesa in CI):
// the fixture starts SDL and the output, the helpers read the drawable back and count the
// storage definitions that pass through the GL table.
#pragma once

#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <vector>

#include "host/config.h"
#include "host/frame_clock.h"
#include "host/gl_api.h"
#include "host/host_common.h"
#include "host/video.h"
#include "host/video_gl.h"
#include "runtime/base/types.h"
#include "support/test_sdl.h"

// Counts glTexImage2D calls while installed.
struct TexImageCounter {
  static int calls;
  static decltype(GlApi::TexImage2D) real;
  static void DROVANE_GLAPI counting(GLenum t, GLint l, GLint i, GLsizei w, GLsizei h, GLint b, GLenum f, GLenum ty,
                                     const void *p) {
    calls++;
    real(t, l, i, w, h, b, f, ty, p);
  }
  TexImageCounter() {
    calls = 0;
    real = g_gl.TexImage2D;
    g_gl.TexImage2D = counting;
  }
  ~TexImageCounter() {
    if (g_gl.TexImage2D == counting) g_gl.TexImage2D = real;
  }
};

class GlOutputTest : public testing::Test {
 protected:
  static constexpr int kWidth = 640, kHeight = 360;
  SDL_Window *window = nullptr;

  // SDL's video stays up for the whole suite: starting it is most of a test's time.
  static void SetUpTestSuite() { SDL_Init(SDL_INIT_VIDEO); }
  static void TearDownTestSuite() { test_sdl_quit(); }

  void SetUp() override {
    config_reset_for_tests();
    video_reset_for_tests();
    video_gl_reset_for_tests();
    g_host_config.OutputMethod = 2;
    g_host_config.VSync = 0;
    g_host_config.DisplayAspect = 1;
    ASSERT_TRUE(SDL_WasInit(SDL_INIT_VIDEO)) << SDL_GetError();
    video_gl_install(&g_renderer_ops);
    video_gl_set_vsync_override(0);
    window = SDL_CreateWindow("gl test", kWidth, kHeight, SDL_WINDOW_OPENGL);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    g_host_window = window;
    ASSERT_TRUE(g_renderer_ops.init(window)) << SDL_GetError();
  }
  void TearDown() override {
    video_gl_reset_for_tests();
    if (window) SDL_DestroyWindow(window);
    g_host_window = nullptr;
    g_renderer_ops = RendererOps{};
    host_clock_set(nullptr);
    video_reset_for_tests();
    config_reset_for_tests();
  }

  // Hands the output one picture made by `pixel(x, y)` and draws it (no swap).
  template <typename F>
  void draw_picture(int w, int h, F pixel) {
    u32 *px = nullptr;
    int pitch = 0;
    g_renderer_ops.acquire(w, h, &px, &pitch);
    ASSERT_NE(px, nullptr);
    ASSERT_EQ(pitch, w * 4);
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) px[y * (pitch / 4) + x] = pixel(x, y);
    video_gl_draw();
  }

  // The drawable as 0x00RRGGBB values, rows top-down.
  static std::vector<u32> read_back(int *w_out = nullptr, int *h_out = nullptr) {
    int w = 0, h = 0;
    video_gl_drawable_size(&w, &h);
    std::vector<u8> rgba(size_t(w) * h * 4);
    g_gl.PixelStorei(GL_PACK_ALIGNMENT, 4);
    g_gl.ReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    std::vector<u32> out(size_t(w) * h);
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) {
        const u8 *p = &rgba[(size_t(h - 1 - y) * w + x) * 4];
        out[size_t(y) * w + x] = u32(p[0]) << 16 | u32(p[1]) << 8 | p[2];
      }
    if (w_out) *w_out = w;
    if (h_out) *h_out = h;
    return out;
  }
};
