#include "support/imgui/imgui_harness.h"

#include <cstring>

#include "launcher/lib_pickers.h"
#include "services/text.h"

ImguiHarness::ImguiHarness(float width, float height) {
  IMGUI_CHECKVERSION();
  ctx_ = ImGui::CreateContext();
  ImGui::SetCurrentContext(ctx_);
  ImGuiIO &io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  io.DisplaySize = ImVec2(width, height);
  io.DeltaTime = 1.0f / 60.0f;
  // The atlas is built on demand and "uploaded" by process_textures().
  io.BackendFlags |= ImGuiBackendFlags_RendererHasTextures | ImGuiBackendFlags_RendererHasVtxOffset;
  io.BackendRendererName = "imgui_harness";
  io.Fonts->AddFontDefault();
}

ImguiHarness::~ImguiHarness() {
  ImGui::SetCurrentContext(ctx_);
  for (ImTextureData *tex : ImGui::GetPlatformIO().Textures) {
    tex->SetTexID(ImTextureID_Invalid);
    tex->SetStatus(ImTextureStatus_Destroyed);
  }
  ImGui::DestroyContext(ctx_);
}

void ImguiHarness::begin_frame() {
  ImGui::SetCurrentContext(ctx_);
  ImGui::NewFrame();
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
  ImGui::Begin("##harness", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                   ImGuiWindowFlags_NoBringToFrontOnFocus);
}

void ImguiHarness::end_frame() {
  ImGui::End();
  ImGui::Render();
  process_textures();
  ++frame_;
}

void ImguiHarness::process_textures() {
  for (ImTextureData *tex : ImGui::GetPlatformIO().Textures) {
    if (tex->Status == ImTextureStatus_WantCreate) {
      tex->SetTexID(ImTextureID(next_texture_++));
      tex->SetStatus(ImTextureStatus_OK);
    } else if (tex->Status == ImTextureStatus_WantUpdates) {
      tex->SetStatus(ImTextureStatus_OK);
    } else if (tex->Status == ImTextureStatus_WantDestroy && tex->UnusedFrames > 0) {
      tex->SetTexID(ImTextureID_Invalid);
      tex->SetStatus(ImTextureStatus_Destroyed);
    }
  }
}

void ImguiHarness::mouse_move(float x, float y) { ImGui::GetIO().AddMousePosEvent(x, y); }
void ImguiHarness::mouse_button(int button, bool down) { ImGui::GetIO().AddMouseButtonEvent(button, down); }
void ImguiHarness::key(ImGuiKey k, bool down) { ImGui::GetIO().AddKeyEvent(k, down); }
void ImguiHarness::text(const char *utf8) { ImGui::GetIO().AddInputCharactersUTF8(utf8); }

int ImguiHarness::commands_with_texture(ImTextureID id) const {
  int n = 0;
  const ImDrawData *dd = ImGui::GetDrawData();
  if (!dd) return 0;
  for (const ImDrawList *dl : dd->CmdLists)
    for (const ImDrawCmd &cmd : dl->CmdBuffer)
      if (cmd.ElemCount && cmd.GetTexID() == id) ++n;
  return n;
}

std::vector<ImRect> ImguiHarness::texture_rects(ImTextureID id) const {
  std::vector<ImRect> out;
  const ImDrawData *dd = ImGui::GetDrawData();
  if (!dd) return out;
  for (const ImDrawList *dl : dd->CmdLists)
    for (const ImDrawCmd &cmd : dl->CmdBuffer) {
      if (!cmd.ElemCount || cmd.GetTexID() != id) continue;
      ImRect r(ImVec2(1e30f, 1e30f), ImVec2(-1e30f, -1e30f));
      for (unsigned i = 0; i < cmd.ElemCount; ++i) {
        const ImDrawVert &v = dl->VtxBuffer[int(cmd.VtxOffset + dl->IdxBuffer[int(cmd.IdxOffset + i)])];
        r.Add(v.pos);
      }
      out.push_back(r);
    }
  return out;
}

ImGuiWindow *ImguiHarness::find_window(const char *name_part) {
  ImGuiContext &g = *ImGui::GetCurrentContext();
  for (ImGuiWindow *w : g.Windows)
    if (w->Active && strstr(w->Name, name_part)) return w;
  for (ImGuiWindow *w : g.Windows)
    if (strstr(w->Name, name_part)) return w;
  return nullptr;
}

namespace {

FakePicker *g_fake = nullptr;

int fake_pick(void *, int mode, const char *title, const char *const *patterns, int count, const char *filter_name,
              const char *start, char *out, size_t size) {
  FakePicker::Ask ask{mode, title ? title : "", {}, filter_name ? filter_name : "", start ? start : ""};
  for (int i = 0; patterns && i < count; ++i) ask.patterns.emplace_back(patterns[i] ? patterns[i] : "");
  g_fake->asks.push_back(std::move(ask));
  if (g_fake->replies.empty()) return 0;
  FakePicker::Reply r = g_fake->replies.front();
  g_fake->replies.erase(g_fake->replies.begin());
  if (r.result == 1) text_copy(out, size, r.path.c_str());
  return r.result;
}

void fake_warn(void *, const char *title, const char *text) {
  g_fake->warnings.emplace_back(title ? title : "", text ? text : "");
}

}  // namespace

FakePicker::FakePicker() {
  g_fake = this;
  const LauncherPickerHooks hooks{fake_pick, fake_warn, nullptr};
  launcher_set_picker_hooks(&hooks);
}

FakePicker::~FakePicker() {
  launcher_set_picker_hooks(nullptr);
  g_fake = nullptr;
}
