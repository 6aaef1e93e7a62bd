// A headless Dear ImGui frame for the page library's tests: fixed display size, the default
// font, fake texture ids, injected mouse and text input. Each frame runs a body inside one
// full-size window "page".
#pragma once

#include <imgui.h>
#include <imgui_internal.h>

#include <cstring>
#include <functional>

struct PageGui {
  ImGuiContext *context;
  float width, height;

  explicit PageGui(float w = 1280, float h = 800) : width(w), height(h) {
    context = ImGui::CreateContext();
    ImGuiIO &io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    io.DisplaySize = ImVec2(w, h);
    io.DeltaTime = 1.0f / 60;
    io.BackendFlags |= ImGuiBackendFlags_RendererHasTextures;
    io.Fonts->AddFontDefault();
    io.ConfigFlags |= ImGuiConfigFlags_NoMouseCursorChange;
  }
  ~PageGui() { ImGui::DestroyContext(context); }
  PageGui(const PageGui &) = delete;
  PageGui &operator=(const PageGui &) = delete;

  // One frame; the body draws inside the window "page", whose content starts at its padding.
  void frame(const std::function<void()> &body) {
    ImGui::SetCurrentContext(context);
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(width, height));
    ImGui::Begin("page", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings);
    body();
    ImGui::End();
    ImGui::Render();
    // Stand in for a renderer: every texture ImGui asks for gets a fake id.
    ImDrawData *data = ImGui::GetDrawData();
    if (data && data->Textures) {
      for (ImTextureData *t : *data->Textures) {
        if (t->Status == ImTextureStatus_WantCreate) {
          t->SetTexID(ImTextureID(0x1000 + t->UniqueID));
          t->SetStatus(ImTextureStatus_OK);
        } else if (t->Status == ImTextureStatus_WantUpdates) {
          t->SetStatus(ImTextureStatus_OK);
        } else if (t->Status == ImTextureStatus_WantDestroy) {
          t->SetTexID(ImTextureID_Invalid);
          t->SetStatus(ImTextureStatus_Destroyed);
        }
      }
    }
  }

  void mouse(float x, float y) { ImGui::GetIO().AddMousePosEvent(x, y); }
  // A click at (x, y): move there, press for one frame, release on the next (each frame draws
  // the same body, so the item sees the press and the release).
  void click(float x, float y, const std::function<void()> &body) {
    mouse(x, y);
    frame(body);
    ImGui::GetIO().AddMouseButtonEvent(0, true);
    frame(body);
    ImGui::GetIO().AddMouseButtonEvent(0, false);
    frame(body);
  }
  void type(const char *text, const std::function<void()> &body) {
    ImGui::GetIO().AddInputCharactersUTF8(text);
    frame(body);
  }
  // Finds a point over the item `id` in the window whose name contains `window_part` by moving
  // the mouse over it row by row (scope: an int id scope the item sits under, -1 none).
  bool find(const std::function<void()> &body, const char *window_part, const char *id, ImVec2 *at,
            int scope = -1) {
    frame(body);
    ImGuiWindow *win = nullptr;
    for (ImGuiWindow *w : ImGui::GetCurrentContext()->Windows)
      if (strstr(w->Name, window_part)) win = w;
    if (!win) return false;
    const ImGuiID want = scope < 0 ? win->GetID(id) : ImHashStr(id, 0, win->GetID(scope));
    for (float y = win->Pos.y + 2; y < win->Pos.y + win->Size.y; y += 5)
      for (float x = win->Pos.x + 4; x < win->Pos.x + win->Size.x; x += 16) {
        mouse(x, y);
        frame(body);
        if (ImGui::GetCurrentContext()->HoveredId == want) {
          *at = ImVec2(x, y);
          return true;
        }
      }
    return false;
  }
};

// The body inside a bordered window "card" of the given size.
inline std::function<void()> in_card(float width, std::function<void()> body, float height = 320) {
  return [width, height, body] {
    ImGui::BeginChild("card", ImVec2(width, height), ImGuiChildFlags_Borders);
    body();
    ImGui::EndChild();
  };
}
