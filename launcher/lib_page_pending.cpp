// The bigger pages whose contents are not part of this build yet. Each says so in its card
// instead of drawing settings, so a front end walking the page table still gets a well-formed
// page. Replace a function here with its page when the page lands.
#include <imgui.h>

#include "launcher/lib_context.h"
#include "launcher/lib_page_bodies.h"

namespace {
void pending(const LauncherStyle *style, const char *page) {
  const LauncherStyle *s = style ? style : launcher_style();
  ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(s->muted.r, s->muted.g, s->muted.b, s->muted.a));
  ImGui::Text("%s: not available in this build.", page);
  ImGui::PopStyleColor();
}
}  // namespace



void launcher_controller_page_draw(LauncherContext *, const LauncherStyle *style) { pending(style, "CONTROLLER"); }
void launcher_controller_binds_card_draw(LauncherContext *, const LauncherStyle *style, int) { pending(style, "BINDINGS"); }
