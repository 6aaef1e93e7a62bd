// The picture and sound pages' contents: for now the audio page (sample rate, volume, output
// device, high-quality SPU, MSU-1 music and the language).
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/lib_context.h"
#include "launcher/lib_helpers.h"
#include "launcher/lib_options.h"
#include "launcher/lib_page_bodies.h"
#include "launcher/lib_pickers.h"
#include "launcher/lib_widgets.h"

namespace {

ImVec4 col(const LauncherColor &c) { return ImVec4(c.r, c.g, c.b, c.a); }

// An option row: the label at the left, a cycle button at the right as wide as the option's
// widest caption allows; a click steps the option once.
void option_row(LauncherContext *ctx, const LauncherStyle *style, const char *label, LauncherNextFn next,
                LauncherLabelFn caption, const char *hover) {
  float widest = 0;
  launcher_collect_option_labels(ctx, next, caption, launcher_measure_label, &widest);
  const float width = launcher_combo_width(label, style, widest, false);
  launcher_setting_label(label, style, width);
  ImGui::PushID(label);
  if (ImGui::Button(launcher_str_or_empty(caption(ctx)), ImVec2(width, 30))) next(ctx);
  if (hover && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", hover);
  ImGui::PopID();
}

}  // namespace

void launcher_audio_page_draw(LauncherContext *ctx, const LauncherStyle *style) {
  if (!ctx) return;
  style = style ? style : launcher_style();
  launcher_section_header("AUDIO");

  if (!(ctx->console && ctx->console->hide_sample_rate))
    option_row(ctx, style, "Sample rate", launcher_sample_rate_next, launcher_sample_rate_label,
               "Choose the host audio output sample rate. Game and music speed stay unchanged.");

  // Volume: "-", the value, "+" (150 wide together).
  launcher_setting_label("Volume", style, 150);
  ImGui::PushID("vol");
  const float start = ImGui::GetCursorPosX();
  if (ImGui::Button("-", ImVec2(32, 30))) launcher_volume_step(ctx, -5);
  ImGui::SameLine(0, 6);
  char value[16];
  snprintf(value, sizeof value, "%d%s", ctx->settings.volume, "%");
  const float field_x = ImGui::GetCursorPosX();
  const float text_w = ImGui::CalcTextSize(value).x;
  ImGui::AlignTextToFramePadding();
  ImGui::SetCursorPosX(field_x + std::max(0.0f, (74 - text_w) / 2));
  ImGui::TextUnformatted(value);
  ImGui::SameLine(start + 32 + 6 + 74 + 6);
  if (ImGui::Button("+", ImVec2(32, 30))) launcher_volume_step(ctx, 5);
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("Adjust the game's output volume.");
  ImGui::PopID();

  if (ctx->audio_device_names && ctx->audio_device_count > 0) {
    launcher_setting_label("Output device", style, ImGui::GetContentRegionAvail().x);
    ImGui::SetNextItemWidth(-FLT_MIN);
    if (ImGui::BeginCombo("##audiodev", launcher_str_or_empty(launcher_audio_device_label(ctx)))) {
      const char *stored = ctx->settings.audio_device;
      if (ImGui::Selectable("(system default)", stored[0] == 0)) launcher_set_audio_device(ctx, nullptr);
      for (int i = 0; i < ctx->audio_device_count; i++) {
        const char *name = ctx->audio_device_names[i];
        if (!name || !name[0]) continue;
        ImGui::PushID(i);
        if (ImGui::Selectable(name, strncmp(stored, name, sizeof ctx->settings.audio_device) == 0))
          launcher_set_audio_device(ctx, name);
        ImGui::PopID();
      }
      ImGui::EndCombo();
    }
  }

  if (ctx->has_hq_spu) {
    launcher_setting_label("High-quality SPU", style, ImGui::GetFrameHeight());
    bool on = ctx->settings.high_quality_spu != 0;
    if (ImGui::Checkbox("##spuhq", &on)) launcher_hq_spu_toggle(ctx);
    if (ImGui::IsItemHovered())
      ImGui::SetTooltip(
          "Enhance supported SPU voices after verification. CD/XA movie audio immediately uses the full original "
          "mix; other unsupported mixes fall back after verification. No extra delay is added.");
  }

  if (ctx->has_msu1) {
    bool on = ctx->settings.msu1_enabled != 0;
    if (ImGui::Checkbox("Enable MSU-1 music", &on)) launcher_msu1_toggle(ctx);
    if (ctx->msu1_note && ctx->msu1_note[0]) {
      ImGui::SameLine(0, 6);
      ImGui::TextColored(col(style->accent), "(?)");
      if (ImGui::IsItemHovered()) {
        ImGui::BeginTooltip();
        ImGui::PushTextWrapPos(360);
        ImGui::TextUnformatted(ctx->msu1_note);
        ImGui::PopTextWrapPos();
        ImGui::EndTooltip();
      }
    }
    ImGui::SameLine(0, 14);
    const float room = std::max(50.0f, ImGui::GetContentRegionAvail().x - 78 - style->item_gap);
    char shown[320];
    launcher_ellipsize(ctx->settings.msu1_pack_path[0] ? ctx->settings.msu1_pack_path : "(not set)", room, shown,
                       sizeof shown);
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(col(style->muted), "%s", shown);
    ImGui::SameLine();
    const float free_w = ImGui::GetContentRegionAvail().x;
    if (free_w > 78) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + free_w - 78);
    if (ImGui::Button("Browse", ImVec2(78, 30)))
      launcher_request_folder(ctx, "Select MSU-1 music folder", launcher_done_msu1_pack(ctx));
  }

  if (ctx->language_count >= 1) {
    ImGui::Dummy(ImVec2(0, 6));
    launcher_section_header("LOCALIZATION");
    option_row(ctx, style, "Language", launcher_language_next, launcher_language_label, nullptr);
  }
}
