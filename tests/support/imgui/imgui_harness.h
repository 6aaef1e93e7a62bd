// Dear ImGui without a window or GPU, for the launcher library's tests: a context with a fixed
// display size, the default font built into its atlas (texture ids are made up), injected mouse
// and keyboard input, and frames of a draw callback inside one full-display window. Also the
// pick seam that stands in for the desktop file dialog and the warning box.
#pragma once

#include <imgui.h>
#include <imgui_internal.h>

#include <string>
#include <utility>
#include <vector>

class ImguiHarness {
 public:
  explicit ImguiHarness(float width = 1280.0f, float height = 800.0f);
  ~ImguiHarness();
  ImguiHarness(const ImguiHarness &) = delete;
  ImguiHarness &operator=(const ImguiHarness &) = delete;

  // Runs n frames; each calls draw() inside the window "##harness" that covers the display.
  template <class Draw>
  void frames(int n, Draw &&draw) {
    for (int i = 0; i < n; ++i) {
      begin_frame();
      draw();
      end_frame();
    }
  }
  // One empty frame (lets queued input reach ImGui).
  void idle(int n = 1) {
    frames(n, [] {});
  }
  void begin_frame();
  void end_frame();

  // Input, queued for the next frames (ImGui takes one change per frame).
  void mouse_move(float x, float y);
  void mouse_button(int button, bool down);
  void key(ImGuiKey key, bool down);
  void text(const char *utf8);
  // Move, press and release at a point, running the frames that need.
  template <class Draw>
  void click(float x, float y, Draw &&draw) {
    mouse_move(x, y);
    frames(1, draw);
    mouse_button(0, true);
    frames(1, draw);
    mouse_button(0, false);
    frames(1, draw);
  }
  template <class Draw>
  void double_click(float x, float y, Draw &&draw) {
    mouse_move(x, y);
    frames(1, draw);
    for (int i = 0; i < 2; ++i) {
      mouse_button(0, true);
      frames(1, draw);
      mouse_button(0, false);
      frames(1, draw);
    }
  }
  template <class Draw>
  void press(ImGuiKey k, Draw &&draw) {
    key(k, true);
    frames(1, draw);
    key(k, false);
    frames(1, draw);
  }

  // A made-up texture id for pictures the test draws (never 0, never the font atlas's).
  static unsigned fake_texture_id(unsigned n) { return 0x10000u + n; }
  // Draw commands of the last frame that use this texture.
  int commands_with_texture(ImTextureID id) const;
  // Rectangles the last frame filled or images it drew with this texture (their vertex bounds).
  std::vector<ImRect> texture_rects(ImTextureID id) const;
  // The first window whose name contains the text (child windows included), null when none.
  static ImGuiWindow *find_window(const char *name_part);
  ImGuiContext *context() const { return ctx_; }
  int frame() const { return frame_; }

 private:
  void process_textures();
  ImGuiContext *ctx_ = nullptr;
  int frame_ = 0;
  unsigned next_texture_ = 1;
};

// A stand-in for the desktop file dialog and the warning box: answers each pick with the next
// queued reply and records what was asked.
struct FakePicker {
  struct Ask {
    int mode;
    std::string title;
    std::vector<std::string> patterns;
    std::string filter_name;
    std::string start;
  };
  struct Reply {
    int result;  // 1 chosen, 0 cancel, -1 failure
    std::string path;
  };
  std::vector<Reply> replies;  // taken front first; none left: cancel
  std::vector<Ask> asks;
  std::vector<std::pair<std::string, std::string>> warnings;  // title, text
  // Installs itself; the destructor restores the desktop dialogs.
  FakePicker();
  ~FakePicker();
};
