// A small front end for the page library on a real OpenGL 3.3 context (Xvfb natively, a wine
// desktop for the Windows build): it opens the library's small pages of the game screen (the
// Transfer Pak slots, the memory cards, the online identity card) beside the cover gallery, with real textures,
// and saves the picture as lib_pages_shots/small_pages.png for a look.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_sdl3.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/gl_api.h"
#include "launcher/launcher.h"
#include "launcher/launcher_gl.h"
#include "launcher/lib_context.h"
#include "launcher/lib_helpers.h"
#include "launcher/lib_pages.h"
#include "platform/platform.h"
#include "support/gl_shot/gl_shot.h"
#include "support/test_files.h"


namespace {

constexpr int kWidth = 1100, kHeight = 720;

struct Window {
  SDL_Window *window = nullptr;
  SDL_GLContext gl = nullptr;
  bool imgui = false;
  ~Window() {
    if (imgui) {
      ImGui_ImplOpenGL3_Shutdown();
      ImGui_ImplSDL3_Shutdown();
      ImGui::DestroyContext();
    }
    launcher_gl_unload();
    if (gl) SDL_GL_DestroyContext(gl);
    if (window) SDL_DestroyWindow(window);
    SDL_Quit();
  }
};

// Reads the back buffer into a top-down RGBA picture; the number of distinct sampled colours.
int save_png(const std::string &path, int width, int height) {
  std::vector<unsigned char> flipped;
  if (!test_gl_read_back(width, height, &flipped) || !test_write_png(path, width, height, flipped)) return -1;
  std::vector<unsigned> seen;
  for (size_t i = 0; i + 4 <= flipped.size() && seen.size() < 64; i += 4 * 331) {
    unsigned c = unsigned(flipped[i]) << 16 | unsigned(flipped[i + 1]) << 8 | flipped[i + 2];
    bool known = false;
    for (unsigned s : seen) known |= s == c;
    if (!known) seen.push_back(c);
  }
  return int(seen.size());
}

}  // namespace

TEST(LibPagesGl, SmallPagesPicture) {
  if (!SDL_Init(SDL_INIT_VIDEO)) GTEST_SKIP() << "no video: " << SDL_GetError();
  Window w;
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  w.window = SDL_CreateWindow("page library", kWidth, kHeight, SDL_WINDOW_OPENGL);
  ASSERT_NE(w.window, nullptr) << SDL_GetError();
  w.gl = SDL_GL_CreateContext(w.window);
  ASSERT_NE(w.gl, nullptr) << SDL_GetError();
  ASSERT_TRUE(SDL_GL_MakeCurrent(w.window, w.gl));
  ASSERT_TRUE(launcher_gl_load());
  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  ImGui::GetIO().IniFilename = nullptr;
  ImGui::StyleColorsDark();
  ASSERT_TRUE(ImGui_ImplSDL3_InitForOpenGL(w.window, w.gl));
  ASSERT_TRUE(ImGui_ImplOpenGL3_Init("#version 330"));
  w.imgui = true;

  // Real pictures: the poster as the front end's cover and as the cartridge picture.
  const std::string poster = std::string(DROVANE_SOURCE_DIR) + "/assets/img/poster.png";
  launcher_texture_load(&g_launcher_cover, poster.c_str());
  ASSERT_NE(g_launcher_cover.id, 0u);
  launcher_texture_load(&g_launcher_gb_cart_picture, poster.c_str());

  auto c = std::make_unique<LauncherContext>();
  c->max_player_slots = 4;
  c->player_count = 2;
  c->has_pak_page = 1;
  c->has_online_identity = 1;
  c->identity_note = "Other players see this name in lobbies and on the player list.";
  snprintf(c->settings.player_name, sizeof c->settings.player_name, "Ana");
  c->settings.tpak_mode[0] = 1;
  c->settings.tpak_mode[1] = 1;
  snprintf(c->settings.tpak_cart_path[0], 512, "/carts/Red Version.gb");
  c->tpak_present[0] = 1;
  snprintf(c->tpak_info[0].title, 64, "POKEMON RED");
  snprintf(c->tpak_info[0].save_summary, 64, "Save 32 KB");
  snprintf(c->tpak_info[0].save_id, 16, "A1B2");
  // Two memory cards on the save page, one enabled with three blocks used.
  LauncherConsole console{};
  console.key = "psx";
  console.save_kind = 2;
  console.memory_card_slots = 2;
  c->console = &console;
  c->settings.memory_card_enabled[0] = 1;
  snprintf(c->settings.memory_card_path[0], 512, "/cards/epsxe000.mcd");
  c->memory_card_present[0] = c->memory_card_present[1] = 1;
  c->memory_card_blocks[0] = 0x4003;
  const LauncherStyle *style = launcher_default_style();

  int colours = 0;
  for (int frame = 0; frame < 4; frame++) {
    SDL_Event e;
    while (SDL_PollEvent(&e)) ImGui_ImplSDL3_ProcessEvent(&e);
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplSDL3_NewFrame();
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(kWidth, kHeight));
    ImGui::Begin("pages", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    ImGui::BeginChild("cover", ImVec2(260, 0));
    launcher_cover_gallery_draw(c.get(), 320, 240);
    ImGui::EndChild();
    ImGui::SameLine(0, style->group_gap);
    ImGui::BeginChild("screen", ImVec2(0, 0));
    for (const LauncherPage *p = g_launcher_pages; p->id; p++) {
      if (p->group != 0 || strcmp(p->id, "game") == 0 || strcmp(p->id, "controller") == 0) continue;
      if (p->visible && !p->visible(c.get())) continue;
      ImGui::PushID(p->id);
      p->draw(c.get(), style);
      ImGui::PopID();
      ImGui::Dummy(ImVec2(0, style->section_gap));
    }
    ImGui::EndChild();
    ImGui::End();
    ImGui::Render();
    const LauncherGl *gl = launcher_gl();
    gl->Viewport(0, 0, kWidth, kHeight);
    gl->ClearColor(0.05f, 0.05f, 0.07f, 1);
    gl->Clear(0x4000 /* COLOR_BUFFER_BIT */);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    if (frame == 3) {
      plat_make_directories(DROVANE_SHOTS_DIR);
      colours = save_png(std::string(DROVANE_SHOTS_DIR) + "/small_pages.png", kWidth, kHeight);
    }
    SDL_GL_SwapWindow(w.window);
  }
  EXPECT_GT(colours, 8);  // cards, text and the poster, not a cleared screen
  launcher_cover_gallery_reset();
  launcher_texture_delete(&g_launcher_cover);
  launcher_texture_delete(&g_launcher_gb_cart_picture);
}
