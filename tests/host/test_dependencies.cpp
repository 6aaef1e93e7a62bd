// SDL3 and Dear ImGui as the host links them: the library found at run time is the one built
// for this tree, a headless video driver starts, and ImGui with its SDL3 backend draws a frame.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <string>

#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_sdl3.h>

#include "platform/platform.h"
#include "support/test_sdl.h"

namespace {

TEST(Dependencies, SdlMatchesItsHeadersAndStartsHeadless) {
  EXPECT_EQ(SDL_GetVersion(), SDL_VERSION);
  EXPECT_GE(SDL_MAJOR_VERSION, 3);
  ASSERT_TRUE(plat_setenv("SDL_VIDEODRIVER", "dummy"));
  ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO)) << SDL_GetError();
  EXPECT_STREQ(SDL_GetCurrentVideoDriver(), "dummy");
  // The 2D renderer keeps its OpenGL and software drivers; Direct3D and the GPU API are left out.
  std::string drivers;
  for (int i = 0; i < SDL_GetNumRenderDrivers(); i++) drivers += std::string(SDL_GetRenderDriver(i)) + " ";
  EXPECT_NE(drivers.find("opengl "), std::string::npos) << drivers;
  EXPECT_NE(drivers.find("software "), std::string::npos) << drivers;
  EXPECT_EQ(drivers.find("direct3d"), std::string::npos) << drivers;
  EXPECT_EQ(drivers.find("gpu"), std::string::npos) << drivers;
  SDL_Window *window = SDL_CreateWindow("test", 320, 240, 0);
  ASSERT_NE(window, nullptr) << SDL_GetError();

  IMGUI_CHECKVERSION();
  ImGuiContext *context = ImGui::CreateContext();
  ImGuiIO &io = ImGui::GetIO();
  io.IniFilename = nullptr;
  ASSERT_TRUE(ImGui_ImplSDL3_InitForOther(window));
  unsigned char *pixels = nullptr;
  int width = 0, height = 0;
  io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
  EXPECT_GT(width, 0);

  SDL_Event event{};
  event.type = SDL_EVENT_MOUSE_MOTION;
  event.motion.windowID = SDL_GetWindowID(window);
  event.motion.x = 10;
  event.motion.y = 20;
  for (int frame = 0; frame < 2; frame++) {
    ImGui_ImplSDL3_ProcessEvent(&event);
    ImGui_ImplSDL3_NewFrame();
    ImGui::NewFrame();
    ImGui::Begin("Window");
    ImGui::Text("Hola %d", frame);
    ImGui::End();
    ImGui::Render();
  }
  EXPECT_EQ(io.DisplaySize.x, 320.0f);
  EXPECT_FLOAT_EQ(io.MousePos.x, 10.0f);
  ImDrawData *draw = ImGui::GetDrawData();
  ASSERT_NE(draw, nullptr);
  EXPECT_GT(draw->TotalVtxCount, 0);
  // The OpenGL 3 backend needs a context to start; here it only has to be part of the build.
  EXPECT_NE(reinterpret_cast<void *>(&ImGui_ImplOpenGL3_Init), nullptr);

  ImGui_ImplSDL3_Shutdown();
  ImGui::DestroyContext(context);
  SDL_DestroyWindow(window);
  test_sdl_quit();
  plat_setenv("SDL_VIDEODRIVER", nullptr);
}

}  // namespace
