// Video output: the aspect fit, the output geometry handed to the PPU, the renderer list and
// choice, the vsync mode, the Screenshot hotkey's debounce, the borderless window's hit test and
// scale step, and the SDL renderer set end to end on a headless (dummy-driver) window.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <string>
#include <vector>

#include "host/frame_clock.h"
#include "host/host_test_util.h"
#include "host/video.h"
#include "host/video_gl.h"
#include "platform/platform.h"
#include "runtime/base/process.h"
#include "snes/ppu.h"
#include "src/gen/title.h"
#include "support/test_sdl.h"

namespace {

class Video : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    video_reset_for_tests();
  }
  void TearDown() override {
    close_window();
    video_reset_for_tests();
    g_ppu = nullptr;
    HostTest::TearDown();
  }
  // A window of SDL's dummy driver: real window surfaces, so SDL's software renderer draws.
  SDL_Window *open_window(int w, int h, SDL_WindowFlags flags = 0) {
    SDL_SetHint(SDL_HINT_VIDEO_DRIVER, "dummy");
    EXPECT_TRUE(SDL_Init(SDL_INIT_VIDEO)) << SDL_GetError();
    window = SDL_CreateWindow("video test", w, h, flags);
    EXPECT_NE(window, nullptr) << SDL_GetError();
    g_host_window = window;
    return window;
  }
  void close_window() {
    if (!window) return;
    video_sdl_destroy();
    SDL_DestroyWindow(window);
    window = nullptr;
    g_host_window = nullptr;
    test_sdl_quit();
  }
  SDL_Window *window = nullptr;
};

std::string rect_text(const TitleRect &r) {
  return std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.w) + "x" + std::to_string(r.h);
}

TEST_F(Video, AspectFitTable) {
  struct Case {
    int pw, ph, aw, ah;
    u8 aspect, ignore;
    TitleRect want;
  } cases[] = {
      {256, 224, 1920, 1080, 0, 0, {240, 0, 1440, 1080}},  // 7:6 pixels: a 4:3 picture
      {256, 224, 1920, 1080, 3, 0, {420, 0, 1080, 1080}},  // 7:8 pixels: a square
      {256, 224, 1920, 1080, 1, 0, {343, 0, 1234, 1080}},  // square pixels
      {256, 224, 1920, 1080, 9, 0, {240, 0, 1440, 1080}},  // unknown aspects count as 0
      {256, 224, 1920, 1080, 0, 1, {0, 0, 1920, 1080}},    // IgnoreAspectRatio fills the area
      {256, 224, 1000, 1000, 0, 0, {0, 125, 1000, 750}},   // bars above and below
      {256, 224, 300, 224, 0, 0, {0, 0, 300, 224}},        // 299 wide, one pixel short: snapped
      {256, 224, 1196, 898, 0, 0, {0, 0, 1196, 898}},      // 897 high, one pixel short: snapped
      {256, 224, 1196, 910, 0, 0, {0, 6, 1196, 897}},      // 13 short is more than a pixel: kept
      {0, 0, 640, 480, 0, 0, {0, 0, 640, 480}},            // no picture: the whole area
      {384, 224, 1, 1, 0, 0, {0, 0, 1, 1}},                // a minimised window's 1 x 1 area
  };
  for (const Case &c : cases) {
    g_host_config.DisplayAspect = c.aspect;
    g_host_config.IgnoreAspectRatio = c.ignore;
    EXPECT_EQ(rect_text(video_aspect_fit(c.pw, c.ph, c.aw, c.ah)), rect_text(c.want))
        << c.pw << "x" << c.ph << " in " << c.aw << "x" << c.ah << " aspect " << int(c.aspect);
  }
}

// What the test title's output-size hook answers, and the area it was given.
struct SizeHook {
  int w, h;
  int area_w, area_h;
  int calls;
};
SizeHook g_size;
void size_hook(int area_w, int area_h, int *w, int *h) {
  g_size.area_w = area_w;
  g_size.area_h = area_h;
  g_size.calls++;
  *w = g_size.w;
  *h = g_size.h;
}

int g_area_w, g_area_h;
void fake_output_size(int *w, int *h) {
  *w = g_area_w;
  *h = g_area_h;
}

TEST_F(Video, GeometryClampsTheTitlesSize) {
  TitleDescriptor d{};
  d.output_size = size_hook;
  g_host_descriptor = &d;
  struct Case {
    u32 wide;
    int ask_w, ask_h;
    int want_w, want_h, margin, pitch;
  } cases[] = {
      {1, 384, 224, 384, 224, 64, 384 * 4},
      {1, 800, 240, 800, 240, 272, 800 * 4},
      {1, 1000, 239, 256, 239, 0, 256 * 4},   // wider than the frame buffer: 256
      {1, 352, 241, 352, 224, 48, 352 * 4},   // taller than 240 rows: 224
      {1, 0, 0, 256, 224, 0, 256 * 4},
      {1, 200, 1, 200, 1, 0, 200 * 4},        // narrower than 256: no side columns
      {0, 1000, 224, 1000, 224, 0, 1024},     // without widescreen up to 1024, pitch 1024
      {0, 1025, 224, 256, 224, 0, 1024},
  };
  for (const Case &c : cases) {
    d.wide_output = c.wide;
    g_size.w = c.ask_w;
    g_size.h = c.ask_h;
    video_update_output_geometry();
    EXPECT_EQ(g_host_output.width, c.want_w) << c.ask_w << "x" << c.ask_h << " wide " << c.wide;
    EXPECT_EQ(g_host_output.height, c.want_h) << c.ask_w << "x" << c.ask_h;
    EXPECT_EQ(g_host_output.side_margin, c.margin) << c.ask_w;
    EXPECT_EQ(g_host_output.margin_on, c.margin != 0) << c.ask_w;
    EXPECT_EQ(host_frame_buffer_pitch(), c.pitch) << c.ask_w;
  }

  // Without a hook the descriptor's size, 256 x 224 when it gives none.
  d.output_size = nullptr;
  d.wide_output = 1;
  video_update_output_geometry();
  EXPECT_EQ(g_host_output.width, 256);
  EXPECT_EQ(g_host_output.height, 224);
  d.output_width = 300;
  d.output_height = 200;
  video_update_output_geometry();
  EXPECT_EQ(g_host_output.width, 300);
  EXPECT_EQ(g_host_output.height, 200);
  EXPECT_EQ(g_host_output.side_margin, 22);
}

TEST_F(Video, GeometryKeepsTheLastGoodAreaAndFeedsThePpu) {
  TitleDescriptor d = g_title_descriptor;
  d.output_size = size_hook;
  g_host_descriptor = &d;
  g_renderer_ops.output_size = fake_output_size;
  g_size = SizeHook{384, 224, 0, 0, 0};

  g_area_w = 1280;
  g_area_h = 720;
  video_update_output_geometry();
  EXPECT_EQ(g_size.area_w, 1280);
  g_area_w = g_area_h = 0;  // minimised: no window to ask either
  video_update_output_geometry();
  EXPECT_EQ(g_size.area_w, 1280);
  EXPECT_EQ(g_size.area_h, 720);
  EXPECT_EQ(g_host_output.last_area_w, 1280);

  Ppu *ppu = ppu_new();
  ASSERT_NE(ppu, nullptr);
  g_ppu = ppu;
  struct Case {
    int width;
    u8 new_renderer, no_sprite_limits;
    u32 flags, ppu_bits;  // the host's record, and what the PPU gets
    int side;
  } cases[] = {
      {384, 0, 0, 0, 1, 64},  // side columns need the new renderer: bit 0 forced
      {384, 1, 1, 9, 9, 64},
      {256, 0, 1, 8, 8, 0},
      {256, 1, 0, 1, 1, 0},
      {384, 0, 0, 0, 1, 64},
  };
  // Switching between widths fits every step without the PPU's "does not fit" line.
  testing::internal::CaptureStderr();
  for (const Case &c : cases) {
    g_size.w = c.width;
    g_host_config.NewRenderer = c.new_renderer;
    g_host_config.NoSpriteLimits = c.no_sprite_limits;
    video_update_output_geometry();
    EXPECT_EQ(g_host_output.ppu_flags, c.flags) << c.width;
    EXPECT_EQ(g_host_output.new_renderer, c.new_renderer);
    EXPECT_EQ(ppu->output, g_host_frame_buffer);
    EXPECT_EQ(ppu->pitch, c.width * 4);
    EXPECT_EQ(ppu->flags, c.ppu_bits) << c.width;
    EXPECT_EQ(ppu->extra_left, c.side);
    EXPECT_EQ(ppu->extra_right, c.side);
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ppu_free(ppu);
}

TEST_F(Video, RendererListChoiceAndApply) {
  // Hints live from SDL_Init to SDL_Quit.
  ASSERT_TRUE(SDL_Init(0)) << SDL_GetError();
  video_renderer_list_build();
  const int count = video_renderer_list_count();
  ASSERT_GE(count, 3);
  ASSERT_LE(count, kRendererListMax);
  EXPECT_STREQ(video_renderer_list_entry(0)->key, "auto");
  EXPECT_STREQ(video_renderer_list_entry(0)->name, "Auto");
  EXPECT_STREQ(video_renderer_list_entry(1)->key, "opengl");
  EXPECT_STREQ(video_renderer_list_entry(1)->name, "OpenGL");
  EXPECT_EQ(video_renderer_list_entry(count), nullptr);
  int software = -1;
  const char *const *names = video_renderer_list_names();
  for (int i = 0; i < count; i++) {
    const RendererListEntry *e = video_renderer_list_entry(i);
    EXPECT_STRNE(e->key, "opengles2");
    if (i > 1) {
      EXPECT_STRNE(e->key, "opengl");
    }
    if (std::string(e->key) == "software") {
      software = i;
      EXPECT_STREQ(e->name, "Software");
    }
    EXPECT_EQ(names[i], e->name);
  }
  EXPECT_EQ(names[count], nullptr);
  ASSERT_GT(software, 1);
  video_renderer_list_build();  // built once
  EXPECT_EQ(video_renderer_list_count(), count);

  // OutputMethod chooses the output, Renderer a driver within it; where the two disagree
  // OutputMethod holds and the log says so.
  struct ChoiceCase {
    const char *renderer;
    u8 output_method;
    int want;
    const char *says;  // null: nothing on stderr
  } choices[] = {
      {"", 0, 0, nullptr},
      {"", 1, software, nullptr},
      {"", 2, 1, nullptr},
      {"auto", 0, 0, nullptr},
      // The line the program writes for itself beside the player's OutputMethod.
      {"auto", 2, 1, "renderer: OutputMethod = OpenGL holds; Renderer = auto only leaves SDL's renderer its own driver"},
      {"auto", 1, software, "renderer: OutputMethod = SDL-Software holds; Renderer = auto"},
      {"opengl", 2, 1, nullptr},
      {"software", 0, software, nullptr},
      {"software", 1, software, nullptr},
      {"software", 2, 1, "renderer: OutputMethod = OpenGL holds over Renderer = software, which names another output"},
      {"opengl", 0, 0, "renderer: OutputMethod = SDL holds over Renderer = opengl"},
      {"opengl", 1, software, "renderer: OutputMethod = SDL-Software holds over Renderer = opengl"},
      {"direct3d11", 2, 1, "renderer: OutputMethod = OpenGL holds over Renderer = direct3d11"},
      // Not in this build's SDL: Auto, with the line.
      {"direct3d11", 0, 0, "[video] Renderer 'direct3d11' is not available in this build; using Auto\n"},
  };
  for (const ChoiceCase &c : choices) {
    snprintf(g_host_config.Renderer, sizeof g_host_config.Renderer, "%s", c.renderer);
    g_host_config.OutputMethod = c.output_method;
    testing::internal::CaptureStderr();
    EXPECT_EQ(video_renderer_choice_index(), c.want) << c.renderer << " " << int(c.output_method);
    const std::string err = testing::internal::GetCapturedStderr();
    if (c.says) {
      EXPECT_NE(err.find(c.says), std::string::npos) << c.renderer << " " << int(c.output_method) << ": " << err;
    } else {
      EXPECT_EQ(err, "") << c.renderer << " " << int(c.output_method);
    }
  }

  struct ApplyCase {
    int index;
    const char *key;
    u8 output_method;
    int in_use;
  } applies[] = {
      {software, "software", 1, 1},
      {1, "opengl", 2, 2},
      {0, "auto", 0, 0},
      {99, "auto", 0, 0},
      {-1, "auto", 0, 0},
  };
  for (const ApplyCase &c : applies) {
    testing::internal::CaptureStderr();
    video_renderer_apply_choice(c.index);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_STREQ(g_host_config.Renderer, c.key) << c.index;
    EXPECT_EQ(g_host_config.OutputMethod, c.output_method) << c.index;
    EXPECT_EQ(video_output_method(), c.in_use) << c.index;
    EXPECT_EQ(err.find("renderer request"), std::string::npos) << err;
  }
  EXPECT_EQ(SDL_GetHint(SDL_HINT_RENDER_DRIVER), nullptr);
  // Any other driver is requested from SDL by name.
  for (int i = 2; i < count; i++) {
    const std::string key = video_renderer_list_entry(i)->key;
    if (key == "software") continue;
    testing::internal::CaptureStderr();
    video_renderer_apply_choice(i);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(g_host_config.OutputMethod, 0);
    EXPECT_STREQ(SDL_GetHint(SDL_HINT_RENDER_DRIVER), key.c_str());
    EXPECT_NE(err.find("renderer request: " + key + " ([Graphics] Renderer)"), std::string::npos) << err;
  }
  test_sdl_quit();
}

double g_rate;
double rate_hook(double) { return g_rate; }

TEST_F(Video, VsyncMode) {
  static TitleDescriptor d;
  d = TitleDescriptor{};
  g_host_descriptor = &d;
  struct Case {
    u8 vsync, no_frame_delay;
    double title_rate;
    int want;
  } cases[] = {
      {0, 0, 0, 0}, {1, 0, 0, 1}, {2, 0, 0, -1}, {7, 0, 0, 1},
      {1, 1, 0, 0},   // DisableFrameDelay: the host paces nothing
      {2, 0, 120, 0},  // the title drives the presents
      {1, 0, -5, 1},
  };
  for (const Case &c : cases) {
    g_host_config.VSync = c.vsync;
    g_host_config.DisableFrameDelay = c.no_frame_delay;
    g_rate = c.title_rate;
    d.display_rate = c.title_rate != 0 ? rate_hook : nullptr;
    EXPECT_EQ(video_vsync_mode(), c.want) << int(c.vsync) << " " << int(c.no_frame_delay) << " " << c.title_rate;
  }
}

double g_now;
double fake_seconds() { return g_now; }
void fake_delay(u32) {}

TEST_F(Video, ScreenshotRequestsAreDebounced) {
  const HostClockOps clock = {fake_seconds, fake_delay};
  host_clock_set(&clock);
  const char *line = "Screenshots require OutputMethod = OpenGL in config.ini (shaders share the same limitation).\n";
  // taken: 0 ignored, 1 the SDL path's line, 2 handed to the OpenGL output.
  struct Press {
    double at;
    u8 output_method;
    int taken;
  } presses[] = {
      {10.0, 0, 1}, {10.3, 0, 0},  // two presses 0.3 s apart take one
      {10.6, 2, 2},  {10.9, 2, 0},
      {11.15, 1, 1},
  };
  for (const Press &p : presses) {
    g_now = p.at;
    g_host_config.OutputMethod = p.output_method;
    g_gl_output.screenshot_pending = false;
    testing::internal::CaptureStderr();
    host_screenshot_request();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), p.taken == 1 ? line : "") << p.at;
    EXPECT_EQ(g_gl_output.screenshot_pending, p.taken == 2) << p.at;
  }
  EXPECT_EQ(g_host_config.OutputMethod, 1);
  host_clock_set(nullptr);
}

TEST_F(Video, HitTestKeepsAResizeBandAndCtrlDragsOnABorderlessWindow) {
  SDL_Window *w = open_window(640, 480, SDL_WINDOW_BORDERLESS);
  ASSERT_NE(w, nullptr);
  struct Case {
    int x, y;
    SDL_HitTestResult want;
  } cases[] = {
      {5, 5, SDL_HITTEST_RESIZE_TOPLEFT},        {300, 19, SDL_HITTEST_RESIZE_TOP},
      {620, 0, SDL_HITTEST_RESIZE_TOPRIGHT},     {0, 200, SDL_HITTEST_RESIZE_LEFT},
      {20, 20, SDL_HITTEST_NORMAL},              {619, 459, SDL_HITTEST_NORMAL},
      {639, 200, SDL_HITTEST_RESIZE_RIGHT},      {10, 460, SDL_HITTEST_RESIZE_BOTTOMLEFT},
      {300, 479, SDL_HITTEST_RESIZE_BOTTOM},     {630, 470, SDL_HITTEST_RESIZE_BOTTOMRIGHT},
  };
  for (const Case &c : cases) {
    const SDL_Point p{c.x, c.y};
    EXPECT_EQ(host_window_hit_test(w, &p, nullptr), c.want) << c.x << "," << c.y;
  }
  SDL_SetModState(SDL_KMOD_LCTRL);
  const SDL_Point edge{5, 5}, middle{300, 200};
  EXPECT_EQ(host_window_hit_test(w, &edge, nullptr), SDL_HITTEST_DRAGGABLE);
  EXPECT_EQ(host_window_hit_test(w, &middle, nullptr), SDL_HITTEST_DRAGGABLE);
  SDL_SetModState(SDL_KMOD_NONE);

  SDL_Window *full = SDL_CreateWindow("full", 640, 480, SDL_WINDOW_FULLSCREEN);
  ASSERT_NE(full, nullptr);
  ASSERT_TRUE(SDL_GetWindowFlags(full) & SDL_WINDOW_FULLSCREEN);
  EXPECT_EQ(host_window_hit_test(full, &edge, nullptr), SDL_HITTEST_NORMAL);
  SDL_DestroyWindow(full);
}

// A framed window keeps the system's title bar (above the client area, at negative points) and
// borders: nothing there or inside becomes a resize band or a drag, with or without Ctrl.
TEST_F(Video, HitTestLeavesAFramedWindowToTheSystem) {
  SDL_Window *w = open_window(640, 480);
  ASSERT_NE(w, nullptr);
  ASSERT_FALSE(SDL_GetWindowFlags(w) & SDL_WINDOW_BORDERLESS);
  const SDL_Point points[] = {{600, -12}, {20, -30}, {300, -1}, {5, 5},   {300, 19},
                              {0, 200},   {639, 200}, {10, 460}, {630, 470}, {300, 200}};
  for (SDL_Keymod mod : {SDL_KMOD_NONE, SDL_KMOD_LCTRL}) {
    SDL_SetModState(mod);
    for (const SDL_Point &p : points)
      EXPECT_EQ(host_window_hit_test(w, &p, nullptr), SDL_HITTEST_NORMAL) << p.x << "," << p.y << " mod " << mod;
  }
  SDL_SetModState(SDL_KMOD_NONE);
}

int twice(int width) { return width * 2; }
int hundred() { return 100; }

TEST_F(Video, WindowScaleStepStaysOnTheDisplay) {
  SDL_Window *w = open_window(640, 480);
  ASSERT_NE(w, nullptr);
  // The dummy display is 1024 x 768 and reports no borders (1, 1, 1 and 31 are assumed): at
  // 320 x 240 a unit, 3 is the largest scale that fits.
  SDL_Rect bounds{};
  ASSERT_TRUE(SDL_GetDisplayUsableBounds(SDL_GetDisplayForWindow(w), &bounds));
  ASSERT_EQ(bounds.w, 1024);
  ASSERT_EQ(bounds.h, 768);
  int bw = 0, bh = 0;
  host_window_base_size(&bw, &bh);
  EXPECT_EQ(bw, 320);
  EXPECT_EQ(bh, 240);
  struct Step {
    int step, scale, w, h, x, y;
  } steps[] = {
      {+1, 3, 960, 720, 1, 31},
      {+1, 3, 960, 720, 1, 31},  // at the largest scale: same size, placed again
      {-1, 2, 640, 480, 1, 31},
      {-5, 1, 320, 240, 1, 31},
      {0, 1, 320, 240, 1, 31},
  };
  for (const Step &s : steps) {
    SDL_SetWindowPosition(w, 500, 500);
    host_window_scale_step(s.step);
    int ww = 0, wh = 0, x = 0, y = 0;
    SDL_GetWindowSize(w, &ww, &wh);
    SDL_GetWindowPosition(w, &x, &y);
    EXPECT_EQ(g_host_window_scale, s.scale) << s.step;
    EXPECT_EQ(ww, s.w);
    EXPECT_EQ(wh, s.h);
    // The pointer sits at 0, 0: the window is pushed to the top-left of the usable area.
    EXPECT_EQ(x, s.x);
    EXPECT_EQ(y, s.y);
  }

  // The title's units: 512 wide, so one fits across; two would fill the display's whole width
  // and put the frame, and the close button with it, past its edge.
  TitleDescriptor d{};
  d.scale_width = twice;
  d.scale_height = hundred;
  g_host_descriptor = &d;
  host_window_base_size(&bw, &bh);
  EXPECT_EQ(bw, 512);
  EXPECT_EQ(bh, 100);
  g_host_window_scale = 1;
  host_window_scale_step(+1);
  int ww = 0, wh = 0;
  SDL_GetWindowSize(w, &ww, &wh);
  EXPECT_EQ(g_host_window_scale, 1);
  EXPECT_EQ(ww, 512);
  EXPECT_EQ(wh, 100);
  d.scale_width = [](int) { return 500; };
  host_window_scale_step(+1);
  SDL_GetWindowSize(w, &ww, &wh);
  EXPECT_EQ(g_host_window_scale, 2);
  EXPECT_EQ(ww, 1000);

  // Fullscreen: nothing changes.
  SDL_SetWindowFullscreen(w, true);
  SDL_SyncWindow(w);
  if (SDL_GetWindowFlags(w) & SDL_WINDOW_FULLSCREEN) {
    host_window_scale_step(-1);
    EXPECT_EQ(g_host_window_scale, 2);
  }
}

// A WindowScale or WindowSize larger than the display opens a window inside its usable area (the
// dummy display: 1024 x 768, with a frame of 1, 1, 1 and 31 assumed before the window exists).
TEST_F(Video, StartWindowFitsTheDisplaysUsableArea) {
  ASSERT_NE(open_window(64, 64), nullptr);
  struct Case {
    int scale, w, h;
    bool by_scale;
    int want_scale, want_w, want_h;
    const char *says;  // null: nothing logged
  } cases[] = {
      // WindowScale = 999999 reaches the host as 10: the largest scale that fits instead.
      {10, 3200, 2400, true, 3, 960, 720, "window: 3200x2400 does not fit the display's usable 1024x768; opening "
                                          "960x720 ([Graphics] WindowScale)"},
      {2, 640, 480, true, 2, 640, 480, nullptr},
      {2, 99999, 99999, false, 2, 1022, 736, "window: 99999x99999 does not fit the display's usable 1024x768; "
                                             "opening 1022x736 ([Graphics] WindowSize)"},
      {2, 2000, 300, false, 2, 1022, 300, "opening 1022x300"},
      {2, 1022, 736, false, 2, 1022, 736, nullptr},
  };
  for (const Case &c : cases) {
    g_host_window_scale = 7;
    int w = c.w, h = c.h;
    testing::internal::CaptureStderr();
    const int scale = host_window_fit_display(&w, &h, c.by_scale, c.scale);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(w, c.want_w) << c.w << "x" << c.h;
    EXPECT_EQ(h, c.want_h) << c.w << "x" << c.h;
    EXPECT_EQ(scale, c.want_scale) << c.w << "x" << c.h;
    EXPECT_EQ(g_host_window_scale, 7) << "a query: the scale is the caller's to set";
    if (c.says) {
      EXPECT_NE(err.find(c.says), std::string::npos) << err;
    } else {
      EXPECT_EQ(err, "") << c.w << "x" << c.h;
    }
  }
}

// A title without a viewport hook: the SDL path's own aspect fit places the picture.
TEST_F(Video, SdlRendererDrawsAndPresentsOnADummyWindow) {
  SDL_Window *w = open_window(640, 480);
  ASSERT_NE(w, nullptr);
  TitleDescriptor d{};
  d.wide_output = 1;
  g_host_descriptor = &d;
  g_host_config.DisplayAspect = 3;  // 7:8 pixels: a 256 x 224 picture is square
  g_host_config.Shader = "assets/shaders/crt.glslp";
  ASSERT_TRUE(plat_setenv("DROVANE_HOST_PROFILE", "1"));
  video_sdl_install(&g_renderer_ops);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  ASSERT_TRUE(g_renderer_ops.init(w));
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  plat_setenv("DROVANE_HOST_PROFILE", nullptr);
  EXPECT_EQ(err, "Warning: Shaders are supported only with the OpenGL backend\n");
  EXPECT_EQ(out.rfind("Renderer: software (vsync=", 0), 0u) << out;
  EXPECT_NE(out.find("display_hz=60.000 simulation_hz=60.098812)\n"), std::string::npos) << out;

  int ow = 0, oh = 0;
  g_renderer_ops.output_size(&ow, &oh);
  EXPECT_EQ(ow, 640);
  EXPECT_EQ(oh, 480);

  SDL_Renderer *renderer = SDL_GetRenderer(w);
  ASSERT_NE(renderer, nullptr);
  auto draw = [&](int pw, int ph, u32 colour) {
    u32 *px = nullptr;
    int pitch = 0;
    g_renderer_ops.acquire(pw, ph, &px, &pitch);
    EXPECT_NE(px, nullptr);
    EXPECT_GE(pitch, pw * 4);
    if (!px) return;
    for (int y = 0; y < ph; y++)
      for (int x = 0; x < pw; x++) px[size_t(y) * size_t(pitch / 4) + size_t(x)] = colour;
    g_renderer_ops.present();
  };
  auto shown = [&](int x, int y) {
    SDL_Surface *read = SDL_RenderReadPixels(renderer, nullptr);
    EXPECT_NE(read, nullptr) << SDL_GetError();
    if (!read) return 0u;
    SDL_Surface *argb = SDL_ConvertSurface(read, SDL_PIXELFORMAT_ARGB8888);
    const u32 v = static_cast<const u32 *>(argb->pixels)[size_t(y) * size_t(argb->pitch / 4) + size_t(x)];
    SDL_DestroySurface(argb);
    SDL_DestroySurface(read);
    return v & 0xFFFFFFu;
  };

  draw(256, 224, 0xFFFF0000u);
  TitleRect lock{}, dest{};
  ASSERT_TRUE(video_sdl_last_rects(&lock, &dest));
  EXPECT_EQ(rect_text(lock), "0,0 256x224");
  EXPECT_EQ(rect_text(dest), "80,0 480x480");
  EXPECT_EQ(shown(320, 240), 0xFF0000u);
  EXPECT_EQ(shown(40, 240), 0u);  // the cleared bars beside the picture

  // A wider picture: a new texture of that size, fitted again.
  g_host_config.LinearFiltering = 1;
  g_renderer_ops.apply_settings();
  draw(384, 224, 0xFF00FF00u);
  ASSERT_TRUE(video_sdl_last_rects(&lock, &dest));
  EXPECT_EQ(rect_text(lock), "0,0 384x224");
  EXPECT_EQ(rect_text(dest), "0,26 640x427");  // 7:8 of 384 x 224 is 336 x 224
  EXPECT_EQ(shown(5, 240), 0x00FF00u);
  EXPECT_EQ(shown(320, 20), 0u);

  // Present without a buffer keeps the output going.
  u32 *px = reinterpret_cast<u32 *>(1);
  int pitch = 7;
  g_renderer_ops.acquire(0, 224, &px, &pitch);
  EXPECT_EQ(px, nullptr);
  EXPECT_EQ(pitch, 0);
  g_renderer_ops.present();

  g_renderer_ops.destroy();
  g_renderer_ops.output_size(&ow, &oh);
  EXPECT_EQ(ow + oh, 0);
  g_renderer_ops.acquire(256, 224, &px, &pitch);
  EXPECT_EQ(px, nullptr);
  EXPECT_FALSE(video_sdl_last_rects(&lock, &dest));
}

// This title's own viewport holds where it and the SDL path's fit disagree.
TEST_F(Video, TheTitlesViewportReplacesTheSdlFit) {
  SDL_Window *w = open_window(640, 480);
  ASSERT_NE(w, nullptr);
  g_host_descriptor = &g_title_descriptor;
  g_host_config.DisplayAspect = 1;  // 16:9, a 384-wide picture
  video_sdl_install(&g_renderer_ops);
  ASSERT_TRUE(g_renderer_ops.init(w));
  video_update_output_geometry();
  ASSERT_EQ(g_host_output.width, 384);
  u32 *px = nullptr;
  int pitch = 0;
  g_renderer_ops.acquire(384, 224, &px, &pitch);
  ASSERT_NE(px, nullptr);
  g_renderer_ops.present();
  TitleRect dest{};
  ASSERT_TRUE(video_sdl_last_rects(nullptr, &dest));
  EXPECT_EQ(rect_text(video_aspect_fit(384, 224, 640, 480)), "0,53 640x373");
  EXPECT_EQ(rect_text(dest), "0,60 640x360");
}

TEST_F(Video, TextureReallocationFailureIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // SDL asks for the texture's memory outright; the sanitizer must let that fail as a null.
  const char *asan = getenv("ASAN_OPTIONS");
  const std::string saved = asan ? asan : "";
  const std::string relaxed = (saved.empty() ? "" : saved + ":") + "allocator_may_return_null=1";
  plat_setenv("ASAN_OPTIONS", relaxed.c_str());
  EXPECT_EXIT(
      {
        host_fatal_error_set_box(false);
        SDL_Window *w = open_window(320, 240);
        video_sdl_install(&g_renderer_ops);
        if (!w || !g_renderer_ops.init(w)) exit(3);
        u32 *px = nullptr;
        int pitch = 0;
        g_renderer_ops.acquire(1 << 30, 1 << 30, &px, &pitch);
        exit(4);
      },
      testing::ExitedWithCode(1), "Error: SDL texture allocation failed");
  plat_setenv("ASAN_OPTIONS", saved.empty() ? nullptr : saved.c_str());
}

TEST_F(Video, OutputMethodInUse) {
  // OpenGL that could not start is served by SDL's renderer; the setting is written back as it was.
  const int want[2][4] = {{0, 1, 2, 0}, {0, 1, 0, 0}};
  for (int unavailable = 0; unavailable < 2; unavailable++) {
    video_set_gl_unavailable(unavailable != 0);
    for (u8 m = 0; m < 4; m++) {
      g_host_config.OutputMethod = m;
      EXPECT_EQ(video_output_method(), want[unavailable][m]) << int(m) << " unavailable " << unavailable;
      EXPECT_EQ(g_host_config.OutputMethod, m);
    }
  }
}

}  // namespace
