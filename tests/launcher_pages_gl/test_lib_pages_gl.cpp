// A small front end for the page library on a real OpenGL 3.3 context (Xvfb natively, a wine
// desktop for the Windows build): it opens the library's small pages of the game screen (the
// Transfer Pak slots, the memory cards, the online identity card) beside the cover gallery, with
// real textures, and then each group of pages of the page table with a filled context and fake
// gamepads, and saves the pictures under lib_pages_shots/ for a look.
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
#include "launcher/lib_options.h"
#include "launcher/lib_page_bodies.h"
#include "launcher/lib_pages.h"
#include "platform/platform.h"
#include "support/gl_shot/gl_shot.h"
#include "support/test_files.h"
#include "support/test_sdl.h"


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
    test_sdl_quit();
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

// The window, the GL context and Dear ImGui for one test; frames of one body, the last saved.
struct PagesFrontEnd {
  Window w;
  bool ready = false;

  void open(int width, int height) {
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    w.window = SDL_CreateWindow("page library", width, height, SDL_WINDOW_OPENGL);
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
    ready = true;
  }

  // Draws `body` for a few frames (nested regions settle) and saves the last one; the number of
  // distinct sampled colours, -1 when it could not be saved.
  template <class Body>
  int shot(const char *name, int width, int height, Body &&body) {
    int colours = -1;
    for (int frame = 0; frame < 6; frame++) {
      SDL_Event e;
      while (SDL_PollEvent(&e)) ImGui_ImplSDL3_ProcessEvent(&e);
      ImGui_ImplOpenGL3_NewFrame();
      ImGui_ImplSDL3_NewFrame();
      ImGui::NewFrame();
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(float(width), float(height)));
      ImGui::Begin("pages", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
      body();
      ImGui::End();
      ImGui::Render();
      const LauncherGl *gl = launcher_gl();
      gl->Viewport(0, 0, width, height);
      gl->ClearColor(0.05f, 0.05f, 0.07f, 1);
      gl->Clear(0x4000 /* COLOR_BUFFER_BIT */);
      ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
      if (frame == 5) {
        plat_make_directories(DROVANE_SHOTS_DIR);
        colours = save_png(std::string(DROVANE_SHOTS_DIR) + "/" + name, width, height);
      }
      SDL_GL_SwapWindow(w.window);
    }
    return colours;
  }
};

}  // namespace

TEST(LibPagesGl, SmallPagesPicture) {
  if (!SDL_Init(SDL_INIT_VIDEO)) GTEST_SKIP() << "no video: " << SDL_GetError();
  PagesFrontEnd fe;
  fe.open(kWidth, kHeight);
  ASSERT_TRUE(fe.ready);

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

  const int colours = fe.shot("small_pages.png", kWidth, kHeight, [&] {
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
  });
  EXPECT_GT(colours, 8);  // cards, text and the poster, not a cleared screen
  launcher_cover_gallery_reset();
  launcher_texture_delete(&g_launcher_cover);
  launcher_texture_delete(&g_launcher_gb_cart_picture);
}

// ---- One picture per page group ----

namespace {

LauncherGamepad fake_pad(int instance, const char *name, const char *guid) {
  LauncherGamepad p{};
  p.instance_id = instance;
  snprintf(p.name, sizeof p.name, "%s", name);
  snprintf(p.guid, sizeof p.guid, "%s", guid);
  return p;
}

const char *const kAudioDevices[] = {"Speakers", "Headphones"};
const char *const kShortcuts[] = {"Save state", "Load state", "Rewind", "Fast forward"};

// A context as a front end for the "snes" console would fill it, with two players on two pads.
void fill_context(LauncherContext *c, LauncherConsole *console) {
  console->key = "snes";
  console->save_kind = 1;
  console->hotkey_mask = 0x7FF;
  console->picture_variant = 1;
  static const char *const kSnesButtons[] = {"Up", "Down", "Left", "Right", "A", "B",
                                             "X", "Y", "L", "R", "Start", "Select"};
  console->action_names = kSnesButtons;
  console->action_count = 12;
  console->button_count = 12;
  console->binding_columns = 1;
  console->gamepad_bindings = 1;
  c->console = console;
  c->console_display_name = "SUPER NINTENDO";
  c->title = "Talvoren";
  c->player_count = 2;
  c->max_player_slots = 4;
  c->fast_forward_min = 10;
  c->fast_forward_max = 50;
  c->fast_forward_unit = 10;
  c->settings.fast_forward_speed = 30;
  c->settings.audio_rate = 48000;
  c->settings.volume = 80;
  c->settings.window_scale = 3;
  c->settings.rewind_enabled = 1;
  c->audio_device_names = kAudioDevices;
  c->audio_device_count = 2;
  c->has_rewind = 1;
  c->has_run_ahead = 1;
  c->has_integer_scaling = 1;
  c->has_vsync_modes = 1;
  c->has_window_size = 1;
  c->has_shader_presets = 1;
  c->has_solar_sensor = 1;
  c->has_battery_save = 1;
  c->has_launcher_hotkey = 1;
  c->has_netplay = 1;
  c->has_port_types = 1;
  c->port_type_per_device = 1;
  c->game_selected = 1;
  snprintf(c->game_path, sizeof c->game_path, "/games/Talvoren (USA).sfc");
  snprintf(c->game_file_name, sizeof c->game_file_name, "Talvoren (USA).sfc");
  snprintf(c->size_text, sizeof c->size_text, "2.0 MB");
  snprintf(c->sha1_hex, sizeof c->sha1_hex, "0123456789abcdef0123456789abcdef01234567");
  c->media_status = kMediaVerified;
  c->sha1_match = 1;
  snprintf(c->identified_as, sizeof c->identified_as, "Talvoren (USA)");
  snprintf(c->hotkey_text[0], kLauncherCaption, "F5");
  snprintf(c->hotkey_text[1], kLauncherCaption, "F8");
  snprintf(c->hotkey_text[2], kLauncherCaption, "P");
  c->shortcut_labels = kShortcuts;
  c->shortcut_count = 4;
  c->binding_row_count = 4;
  c->settings.hotkey_keys[0] = SDL_SCANCODE_F5;
  c->settings.hotkey_keys[1] = SDL_SCANCODE_F8;
  snprintf(c->settings.player_name, sizeof c->settings.player_name, "Ana");
  launcher_set_input_device(c, 0, 2, 0, "Arcade Stick", "03000000aaaa0000");
  launcher_set_input_device(c, 1, 2, 1, "Gamepad", "03000000bbbb0000");
  c->settings.port_type[1] = 2;
  g_launcher_gamepad_count = 0;
  g_launcher_gamepads[g_launcher_gamepad_count++] = fake_pad(0, "Arcade Stick", "03000000aaaa0000");
  g_launcher_gamepads[g_launcher_gamepad_count++] = fake_pad(1, "Gamepad", "03000000bbbb0000");
  g_launcher_gamepads[g_launcher_gamepad_count++] = fake_pad(2, "Travel Pad", "03000000cccc0000");
}

// The netplay seat as a front end in a session answers it.
int seat_status(void *, i32 *in_session, i32 *seat) {
  *in_session = 1;
  *seat = 1;
  return 1;
}

// The table's pages named in `ids` (in table order), each visible one drawn as the front end does.
void draw_pages(LauncherContext *c, const LauncherStyle *style, std::initializer_list<const char *> ids) {
  for (const LauncherPage *p = g_launcher_pages; p->id; p++) {
    bool wanted = false;
    for (const char *id : ids) wanted |= strcmp(id, p->id) == 0;
    if (!wanted || (p->visible && !p->visible(c))) continue;
    ImGui::PushID(p->id);
    p->draw(c, style);
    ImGui::PopID();
    ImGui::Dummy(ImVec2(0, style->section_gap));
  }
}

}  // namespace

TEST(LibPagesGl, PageGroupPictures) {
  if (!SDL_Init(SDL_INIT_VIDEO)) GTEST_SKIP() << "no video: " << SDL_GetError();
  PagesFrontEnd fe;
  fe.open(kWidth, kHeight);
  ASSERT_TRUE(fe.ready);
  // Real pictures stand in for the three controller pictures and the cover.
  const std::string poster = std::string(DROVANE_SOURCE_DIR) + "/assets/img/poster.png";
  const std::string boxart = std::string(DROVANE_SOURCE_DIR) + "/assets/img/boxart.png";
  for (LauncherTexture &t : g_launcher_controller_pictures) launcher_texture_load(&t, boxart.c_str());
  launcher_texture_load(&g_launcher_cover, poster.c_str());

  auto c = std::make_unique<LauncherContext>();
  LauncherConsole console{};
  fill_context(c.get(), &console);
  LauncherNetplayOps netplay{};
  netplay.status = seat_status;
  c->netplay = &netplay;
  const LauncherStyle *style = launcher_default_style();
  g_launcher_style = style;

  // Display, audio, shader and fast-forward rows, in two columns.
  EXPECT_GT(fe.shot("group_display.png", kWidth, kHeight, [&] {
    ImGui::BeginChild("left", ImVec2(kWidth / 2 - 12, 0));
    draw_pages(c.get(), style, {"video"});
    ImGui::EndChild();
    ImGui::SameLine(0, style->group_gap);
    ImGui::BeginChild("right", ImVec2(0, 0));
    draw_pages(c.get(), style, {"audio"});
    launcher_fast_forward_row_draw(c.get());
    ImGui::EndChild();
  }), 8);

  // The controller page (player 1's card with the netplay seat 2), then player 2's card on the
  // second port type beside player 2's open input-source list (player 1's pad greyed out).
  EXPECT_GT(fe.shot("group_controller.png", kWidth, kHeight, [&] {
    draw_pages(c.get(), style, {"controller"});
    ImGui::Dummy(ImVec2(0, style->section_gap));
    ImGui::BeginChild("second", ImVec2(420, 0), ImGuiChildFlags_AutoResizeY);
    launcher_player_card_draw(c.get(), style, 1, 420);
    ImGui::EndChild();
    ImGui::SameLine(0, style->group_gap);
    ImGui::BeginChild("list", ImVec2(360, 260), ImGuiChildFlags_Borders);
    launcher_input_source_list_draw(c.get(), 1);
    ImGui::EndChild();
  }), 8);

  // Input, hotkeys and the shortcuts table.
  EXPECT_GT(fe.shot("group_input.png", kWidth, kHeight, [&] {
    draw_pages(c.get(), style, {"input", "hotkeys"});
    launcher_shortcuts_page_draw(c.get(), style);
  }), 8);

  // The game screen's game, save and the settings screen's system and solar pages.
  EXPECT_GT(fe.shot("group_game.png", kWidth, kHeight, [&] {
    ImGui::BeginChild("left", ImVec2(kWidth / 2 - 12, 0));
    draw_pages(c.get(), style, {"game", "save"});
    ImGui::EndChild();
    ImGui::SameLine(0, style->group_gap);
    ImGui::BeginChild("right", ImVec2(0, 0));
    draw_pages(c.get(), style, {"system", "solar"});
    ImGui::EndChild();
  }), 8);

  // Every page of the controller configuration screen (group 2 of the table).
  c->config_view = 2;
  c->config_player = 0;
  EXPECT_GT(fe.shot("group_controller_config.png", kWidth, kHeight, [&] {
    for (const LauncherPage *p = g_launcher_pages; p->id; p++) {
      if (p->group != 2 || (p->visible && !p->visible(c.get()))) continue;
      ImGui::PushID(p->id);
      p->draw(c.get(), style);
      ImGui::PopID();
    }
  }), 1);

  g_launcher_style = nullptr;
  g_launcher_gamepad_count = 0;
  launcher_cover_gallery_reset();
  launcher_texture_delete(&g_launcher_cover);
  for (LauncherTexture &t : g_launcher_controller_pictures) launcher_texture_delete(&t);
}
