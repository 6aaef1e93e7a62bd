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


void launcher_player_cards_draw(LauncherContext *, const LauncherStyle *style) { pending(style, "PLAYER"); }
void launcher_player_tabs_draw(LauncherContext *, const LauncherStyle *, int) {}
void launcher_player_card_draw(LauncherContext *, const LauncherStyle *, int, float) {}
void launcher_input_source_list_draw(LauncherContext *, int) {}
