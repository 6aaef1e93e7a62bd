// The page tests' view of the shared headless ImGui harness: frames of one body, clicks and
// typing, and a finder that hovers over a page to learn where an item is.
#pragma once

#include <imgui.h>
#include <imgui_internal.h>

#include <cstring>
#include <functional>
#include <string>

#include "support/imgui/imgui_harness.h"

struct PageGui {
  ImguiHarness harness;
  float width, height;

  explicit PageGui(float w = 1280, float h = 800) : harness(w, h), width(w), height(h) {}

  void frame(const std::function<void()> &body) { harness.frames(1, body); }
  void mouse(float x, float y) { harness.mouse_move(x, y); }
  void click(float x, float y, const std::function<void()> &body) { harness.click(x, y, body); }
  void type(const char *text, const std::function<void()> &body) {
    harness.text(text);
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

// The texts a frame of the body shows, through ImGui's own text log.
inline std::string shown_text(PageGui &gui, const std::function<void()> &body) {
  std::string out;
  gui.frame([&] {
    ImGui::LogToBuffer();
    body();
    out = ImGui::GetCurrentContext()->LogBuffer.c_str();
    ImGui::LogFinish();
  });
  return out;
}

inline bool has(const std::string &text, const char *part) { return text.find(part) != std::string::npos; }

// The body inside a bordered window "card" of the given size.
inline std::function<void()> in_card(float width, std::function<void()> body, float height = 320) {
  return [width, height, body] {
    ImGui::BeginChild("card", ImVec2(width, height), ImGuiChildFlags_Borders);
    body();
    ImGui::EndChild();
  };
}
