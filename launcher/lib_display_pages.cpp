// The picture and sound pages' contents: the display page with its aspect, shader and VSync
// rows, the audio page (sample rate, volume, output device, high-quality SPU, MSU-1 music and
// the language) and the fast-forward section of the shortcuts table.
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "launcher/lib_context.h"
#include "launcher/lib_helpers.h"
#include "launcher/lib_options.h"
#include "launcher/lib_page_bodies.h"
#include "launcher/lib_paths.h"
#include "launcher/lib_pickers.h"
#include "launcher/lib_widgets.h"
#include "platform/platform.h"
#include "services/text.h"

namespace {

ImVec4 col(const LauncherColor &c) { return ImVec4(c.r, c.g, c.b, c.a); }

// A folder path in the muted colour, cut from the front to fit `room`, with a 78-pixel "Browse"
// button at the right edge; true when the button was pressed.
bool folder_path_browse(const char *path, float room, const LauncherStyle *style) {
  char shown[320];
  // The placeholder goes through the same shortening as a real path, so it also respects the given
  // room.
  launcher_ellipsize(path[0] ? path : "(not set)", room, shown, sizeof shown);
  ImGui::AlignTextToFramePadding();
  ImGui::TextColored(col(style->muted), "%s", shown);
  ImGui::SameLine();
  const float free_w = ImGui::GetContentRegionAvail().x;
  // With 300 pixels left the button starts 222 further right and ends at the edge. With less than
  // its own width left, it stays directly behind the path.
  if (free_w > 78) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + free_w - 78);
  return ImGui::Button("Browse", ImVec2(78, 30));
}

// An option row: the label at the left, a cycle button at the right as wide as the option's
// widest caption allows; a click steps the option once.
void option_row(LauncherContext *ctx, const LauncherStyle *style, const char *label, LauncherNextFn next,
                LauncherLabelFn caption, const char *hover) {
  float widest = 0;
  // The measuring callback sees the captions of the options and keeps the largest width in
  // `widest`. The button is therefore sized for the longest caption, not the current one, and does
  // not jump as the user steps through.
  launcher_collect_option_labels(ctx, next, caption, launcher_measure_label, &widest);
  const float width = launcher_combo_width(label, style, widest, false);
  launcher_setting_label(label, style, width);
  // Two rows may show the same caption at the same time, "Off" for example, and the caption is the
  // button's id. The row label makes it unique.
  ImGui::PushID(label);
  // The caption is fetched before the click is handled, so a step taken now becomes visible on the
  // next frame.
  if (ImGui::Button(launcher_str_or_empty(caption(ctx)), ImVec2(width, 30))) next(ctx);
  if (hover && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", hover);
  ImGui::PopID();
}

void switch_row(LauncherContext *ctx, const LauncherStyle *style, const char *label, const char *id, bool value,
                void (*toggle)(LauncherContext *), const char *hover) {
  launcher_setting_label(label, style, ImGui::GetFrameHeight());
  // A throwaway copy for the checkbox. `toggle` does the actual change, and its result is read
  // back through `value` on the next frame.
  bool on = value;
  if (ImGui::Checkbox(id, &on)) toggle(ctx);
  if (hover && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", hover);
}

// A switch that writes a settings word directly.
void direct_switch(const LauncherStyle *style, const char *label, const char *id, i32 *value, bool enabled,
                   const char *hover) {
  launcher_setting_label(label, style, ImGui::GetFrameHeight());
  // A disabled switch keeps its stored value and shows it greyed out, so the choice returns when
  // the option it depends on is switched on again.
  ImGui::BeginDisabled(!enabled);
  bool on = *value != 0;
  // Any nonzero word counts as on, but a click writes back exactly 1 or 0.
  if (ImGui::Checkbox(id, &on)) *value = on ? 1 : 0;
  ImGui::EndDisabled();
  // Plain hover tests fail on disabled items. The flag keeps the tooltip available, and its text
  // is what explains why the switch is grey.
  if (hover && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", hover);
}

constexpr const char *kFrameBlendHelp =
    "Average each frame with the previous one.\nSteadies alternate-frame flicker transparency\n(thrusters, "
    "explosions) as a CRT would; costs a\nlittle motion ghosting.";
constexpr const char *kRunAheadHelp =
    "Emulate ahead and show a frame from the future, so\nthe game's own input lag is hidden. Each frame of depth\n"
    "costs one extra emulated frame -- start at 1.\n\nLocal only: the runtime turns it off during netplay,\nwhere "
    "a peer's input cannot be predicted.";

// Pairs of stored value and caption. For this table and the next the value is the plain number, of
// window scale or of frames emulated ahead.
const LauncherComboItem kWindowScales[] = {{1, "1x"}, {2, "2x"}, {3, "3x"}, {4, "4x"}, {5, "5x"}, {6, "6x"}};
const LauncherComboItem kRunAhead[] = {{0, "Off"}, {1, "1 frame"}, {2, "2 frames"}, {3, "3 frames"}, {4, "4 frames"}};
// Listed in display order, not by value: 2 is off, 1 is on and 3 is adaptive. The test against 2
// in the basic layout's VSync switch relies on the same numbering.
const LauncherComboItem kVsyncModes[] = {{2, "Off"}, {1, "On"}, {3, "Adaptive"}};

void window_scale_row(LauncherContext *ctx, const LauncherStyle *style) {
  // A stored scale of 0 or less is treated as 1x. The pick is compared with this corrected number,
  // so merely drawing the row writes nothing.
  const int current = std::max(1, ctx->settings.window_scale);
  const int picked = launcher_combo_row("Window scale", style, "##window_scale", kWindowScales, 6, current);
  if (picked != current) launcher_set_window_scale(ctx, picked);
}

void scaling_rows(LauncherContext *ctx, const LauncherStyle *style, bool texture_filter) {
  // At most one of these three rows appears, and the first that applies wins. The basic layout
  // passes false for `texture_filter`, so a context with that option gets the linear filtering
  // switch there unless it is hidden.
  if (ctx->has_sharp_fractional)
    option_row(ctx, style, "Scaling filter", launcher_scaling_filter_next, launcher_scaling_filter_label, nullptr);
  else if (texture_filter && ctx->has_texture_filter)
    option_row(ctx, style, "Texture filtering", launcher_texture_filter_next, launcher_texture_filter_label, nullptr);
  else if (!ctx->hide_linear_filter)
    switch_row(ctx, style, "Linear filtering", "##filter", ctx->settings.linear_filtering != 0,
               launcher_linear_filter_toggle, nullptr);
}

void hd_texture_row(LauncherContext *ctx, const LauncherStyle *style, bool basic) {
  bool on = ctx->settings.hd_textures != 0;
  if (ImGui::Checkbox(basic ? "HD texture pack" : "HD textures", &on)) launcher_hd_textures_toggle(ctx);
  ImGui::SameLine(0, 14);
  const char *path = ctx->settings.hd_pack_path;
  char shown[320];
  if (basic) {
    // The path gets what remains after the 78-pixel button and one gap, but at least 50 pixels.
    // With 400 left and a gap of 10 that is 312.
    const float room = std::max(50.0f, ImGui::GetContentRegionAvail().x - 78 - style->item_gap);
    if (folder_path_browse(path, room, style))
      launcher_request_folder(ctx, "Select HD pack folder (contains hires.txt)", launcher_done_hd_texture_pack(ctx));
    // The basic form ends here, with the full path and a Browse button. The other form below has
    // no button and shows just the folder's name.
    return;
  }
  // The last non-empty component of the pack path.
  std::string last = path;
  while (!last.empty() && (last.back() == '/' || last.back() == '\\')) last.pop_back();
  // Trailing separators were removed first, because otherwise "packs/hd/" would give an empty
  // name; now it gives "hd". Both slash kinds count, and a path without any is kept whole.
  const size_t cut = last.find_last_of("/\\");
  if (cut != std::string::npos) last = last.substr(cut + 1);
  launcher_ellipsize(last.empty() ? "(none selected)" : last.c_str(), ImGui::GetContentRegionAvail().x, shown,
                     sizeof shown);
  ImGui::AlignTextToFramePadding();
  ImGui::TextColored(col(style->muted), "%s", shown);
  // The row shows only the last component, so the complete path is offered on hover.
  if (path[0] && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", path);
}

}  // namespace

// ---- Display page ----

bool launcher_vsync_override_row_draw(LauncherContext *ctx, const LauncherStyle *style) {
  // Returns true when the greyed row was drawn. Callers test it together with has_vsync_modes and
  // draw their normal VSync row only on false, so the page shows one or the other.
  const char *mod = ctx ? launcher_vsync_override_mod(ctx) : nullptr;
  if (!mod || !mod[0]) return false;
  style = style ? style : launcher_style();
  // The same width as the extended layout's VSync combo, so the control keeps its size when a mod
  // takes over.
  const float width = launcher_vsync_combo_width(style);
  launcher_setting_label("VSync", style, width);
  // The combo is just a picture of "Off": while disabled it cannot be opened, and the stored VSync
  // mode is left as it is for when the override ends.
  ImGui::BeginDisabled();
  ImGui::SetNextItemWidth(width);
  if (ImGui::BeginCombo("##vsync_overridden", "Off")) ImGui::EndCombo();
  ImGui::EndDisabled();
  char line[320];
  snprintf(line, sizeof line, "%s %s", "Off while this mod is on:", mod);
  ImGui::PushStyleColor(ImGuiCol_Text, col(style->muted));
  // The line contains the mod's name and is passed as an argument, not as the format, so a percent
  // sign in the name is printed as it stands.
  ImGui::TextWrapped("%s", line);
  ImGui::PopStyleColor();
  return true;
}

void launcher_aspect_row_draw(LauncherContext *ctx, const LauncherStyle *style) {
  // The row needs either a list of labels with a positive count or a nonzero aspect mask; with
  // neither there is nothing to step through.
  if (!ctx || !((ctx->aspect_labels && ctx->aspect_count > 0) || ctx->aspect_mask != 0)) return;
  style = style ? style : launcher_style();
  const char *label =
      ctx->aspect_label_override && ctx->aspect_label_override[0] ? ctx->aspect_label_override : "Aspect ratio";
  float widest = 0;
  launcher_collect_option_labels(ctx, launcher_aspect_next, launcher_aspect_label, launcher_measure_label, &widest);
  const float width = launcher_combo_width(label, style, widest, false);
  // Room for the "EXPERIMENTAL" tag and the 8 pixels before it. It is added to the width given to
  // the label call, so the tag fits to the right of the button.
  const float extra = ctx->aspect_experimental ? 8 + ImGui::CalcTextSize("EXPERIMENTAL").x : 0;
  // The group turns label, button and tag into a single item. The hover test after EndGroup
  // therefore covers the entire row, and the note appears over any part of it.
  ImGui::BeginGroup();
  launcher_setting_label(label, style, width + extra);
  // A fixed id, unlike the label, which the context can replace.
  ImGui::PushID("aspect_ratio");
  if (ImGui::Button(launcher_str_or_empty(launcher_aspect_label(ctx)), ImVec2(width, 30))) launcher_aspect_next(ctx);
  ImGui::PopID();
  if (ctx->aspect_experimental) {
    ImGui::SameLine(0, 8);
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(col(style->fail), "EXPERIMENTAL");
  }
  ImGui::EndGroup();
  if (ctx->aspect_note && ctx->aspect_note[0] && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", ctx->aspect_note);
}

// Turns a preset's full path into the form kept in the settings: relative to the working
// directory, or beginning with assets/shaders for the SNES. With /app as the working directory,
// /app/shaders/a.glsl becomes shaders/a.glsl. Whenever a step fails, the path is returned as it
// came in.
std::string launcher_shader_stored_path(const LauncherContext *ctx, const char *preset) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // The choice hangs on the exact display name, so a change to that text would move the SNES to
  // the working directory branch.
  const bool snes = ctx && ctx->console_display_name && strcmp(ctx->console_display_name, "SUPER NINTENDO") == 0;
  fs::path base;
  if (snes) {
    base = launcher_path_from_utf8(launcher_resolve_asset_path("assets/shaders").c_str());
  } else {
    base = fs::current_path(ec);
    if (ec) return preset;
  }
  // Both paths are made canonical before they are compared, since lexically_relative works on the
  // text alone and would be misled by links or ".." parts. The weak form also accepts a path whose
  // last parts do not exist.
  const fs::path from = fs::weakly_canonical(launcher_path_from_utf8(preset), ec);
  if (ec) return preset;
  const fs::path root = fs::weakly_canonical(base, ec);
  if (ec) return preset;
  const fs::path rel = from.lexically_relative(root);
  // An empty result means no relative path exists, as between two Windows drives. A preset
  // elsewhere on the same drive does get one, made of ".." steps.
  if (rel.empty()) return preset;
  std::string out;
  // The SNES root is already the assets/shaders folder, so that prefix is put back in front of the
  // relative part. If the result cannot be written as UTF-8, the original string is kept.
  if (!launcher_path_to_utf8(snes ? fs::path("assets/shaders") / rel : rel, &out)) return preset;
  return out;
}

void launcher_shader_page_draw(LauncherContext *ctx, const LauncherStyle *style, float label_column) {
  if (!ctx || !ctx->has_shader_presets) return;
  style = style ? style : launcher_style();
  const float gap = style->item_gap;
  // Taken before the label is drawn, because the column offset counts from the start of the row
  // and not from the end of the text.
  const float row_x = ImGui::GetCursorPosX();
  ImGui::AlignTextToFramePadding();
  ImGui::TextColored(col(style->muted), "Shader");
  // A positive column places the controls at a fixed offset, so they can line up with other rows.
  // With 0, as both display layouts pass, they follow the label after the normal gap.
  if (label_column > 0)
    ImGui::SameLine(row_x + label_column);
  else
    ImGui::SameLine(0, style->group_gap);

  launcher_scan_shader_presets();
  const char *stored = ctx->settings.shader_path;
  const LauncherShaderPreset *match = nullptr;
  for (const LauncherShaderPreset &p : launcher_shader_presets())
    if (stored[0] && launcher_same_path(p.path.c_str(), stored)) {
      match = &p;
      break;
    }
  // Three cases: a stored path found in the preset list shows that preset's label, a stored path
  // not in the list shows "Custom", and an empty one shows "None".
  const char *closed = match ? match->label.c_str() : (stored[0] ? "Custom" : "None");
  // The combo takes what the three buttons (78, 72 and 64) and their gaps leave over. With 600
  // pixels and a gap of 10 that is 356; below 120 it stops shrinking.
  ImGui::SetNextItemWidth(std::max(120.0f, ImGui::GetContentRegionAvail().x - 78 - 72 - 64 - 3 * gap));
  if (ImGui::BeginCombo("##shader_preset", closed)) {
    launcher_scan_shader_presets();
    if (ImGui::Selectable("None", !stored[0])) launcher_shader_clear(ctx);
    int i = 0;
    for (const LauncherShaderPreset &p : launcher_shader_presets()) {
      // Presets in different folders can share a label, so the position in the list serves as the
      // id.
      ImGui::PushID(i++);
      if (ImGui::Selectable(p.label.c_str(), &p == match)) {
        // The list holds full paths, while the settings get the shortened form, which keeps
        // working when the installation folder is moved as a whole.
        const std::string path = launcher_shader_stored_path(ctx, p.path.c_str());
        launcher_set_shader_preset(ctx, path.c_str());
      }
      if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", p.path.c_str());
      ImGui::PopID();
    }
    // A path from outside the list gets a greyed entry, so the open list still shows what is in
    // use. It cannot be clicked, since it would choose what is already set.
    if (stored[0] && !match) {
      ImGui::BeginDisabled();
      ImGui::Selectable("Custom", true);
      ImGui::EndDisabled();
    }
    ImGui::EndCombo();
  } else if (stored[0] && ImGui::IsItemHovered()) {
    ImGui::SetTooltip("%s", stored);
  }
  // The count of 2 passed with the request below must match the number of patterns here.
  static const char *const kShaderPatterns[] = {"*.glsl", "*.glslp"};
  ImGui::SameLine(0, gap);
  if (ImGui::Button("Browse", ImVec2(78, 30)))
    launcher_request_open_file(ctx, "Select GLSL shader", kShaderPatterns, 2, "GLSL shader (.glsl .glslp)",
                               launcher_done_shader_preset(ctx));
  ImGui::SameLine(0, gap);
  if (ImGui::Button("Folder", ImVec2(72, 30))) {
    const std::string folder = launcher_resolve_asset_path("assets/shaders");
    plat_make_directories(folder.c_str());  // a failure still offers the folder
    ImGuiPlatformIO &io = ImGui::GetPlatformIO();
    // The handler is a function pointer supplied by the ImGui backend and can be null; then the
    // button only makes sure the folder exists.
    if (io.Platform_OpenInShellFn) io.Platform_OpenInShellFn(ImGui::GetCurrentContext(), folder.c_str());
  }
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("Open assets/shaders to add presets.");
  ImGui::SameLine(0, gap);
  ImGui::BeginDisabled(!stored[0]);
  if (ImGui::Button("Clear", ImVec2(64, 30))) launcher_shader_clear(ctx);
  ImGui::EndDisabled();
}

// Draws one of two layouts. Without display options in the context the short basic list is drawn
// and the function returns early; otherwise the longer list below is used. Several rows exist in
// both, so a change to one usually has to be repeated in the other.
void launcher_display_page_draw(LauncherContext *ctx, const LauncherStyle *style) {
  if (!ctx) return;
  style = style ? style : launcher_style();
  LauncherSettings &s = ctx->settings;
  launcher_section_header("DISPLAY");
  if (!launcher_display_options_present(ctx)) {
    // Basic layout.
    window_scale_row(ctx, style);
    if (launcher_render_thread_offered(ctx)) {
      // Read before the three switches are drawn. A click on "Render thread" writes its setting at
      // once, but the two switches that depend on it become enabled or grey on the next frame.
      const bool thread = launcher_render_thread_on(ctx);
      direct_switch(style, "Render thread", "##render_thread", &s.render_thread, true,
                    "Draws on a separate thread so the game keeps running while a frame renders.\nTurn off if you "
                    "see stutter or glitches. Applies at next launch.");
      // Greyed out while the render thread is off, as is the switch after it. Their stored values
      // are not cleared.
      direct_switch(style, "Present thread", "##present_thread", &s.present_thread, thread,
                    "Shows finished frames from another thread so waiting for the display never stalls "
                    "drawing.\nNeeds Render thread. Applies at next launch.");
      direct_switch(style, "Smooth motion", "##frame_generation", &s.smooth_motion, thread,
                    "Adds extra in-between frames up to your display's refresh rate, made from the camera.\nAdds up "
                    "to one frame of delay. Needs Render thread. Applies at next launch.");
    }
    launcher_fullscreen_row(ctx, style);
    if (ctx->layout_count > 0)
      option_row(ctx, style, "Screen layout", launcher_layout_next, launcher_layout_label, nullptr);
    launcher_aspect_row_draw(ctx, style);
    if (ctx->has_integer_scaling)
      switch_row(ctx, style, "Integer scaling", "##intscale", s.integer_scaling != 0, launcher_integer_scaling_toggle,
                 nullptr);
    scaling_rows(ctx, style, false);
    if (ctx->has_affine_smoothing)
      switch_row(ctx, style, "Affine background smoothing", "##affine_filter", s.affine_smoothing != 0,
                 launcher_affine_smoothing_toggle, nullptr);
    if (ctx->has_frame_blending)
      switch_row(ctx, style, "Frame blending", "##frame_blend", s.frame_blend != 0, launcher_frame_blend_toggle,
                 kFrameBlendHelp);
    if (ctx->has_run_ahead) launcher_run_ahead_row(ctx, style);
    // The override is tried first and replaces this switch when it draws. The switch has two
    // states: any mode other than 2 shows as on, so a stored adaptive mode looks the same as plain
    // VSync here.
    if (ctx->has_vsync_modes && !launcher_vsync_override_row_draw(ctx, style))
      switch_row(ctx, style, "VSync", "##vsync", s.vsync_mode != 2, launcher_vsync_toggle,
                 "On: the swap waits for the panel \xE2\x80\x94 no tearing.\nOff: swap immediately \xE2\x80\x94 "
                 "lowest display latency, may tear.\n\nThe runtime still paces frames to the console's own rate "
                 "either way, so Off does not run the game fast.");
    launcher_shader_page_draw(ctx, style, 0);
    if (ctx->has_hd_textures) hd_texture_row(ctx, style, true);
    // Ends the basic layout. The rows below reuse ids such as "##intscale" and "##frame_blend",
    // which is fine because the two lists are not drawn in the same frame.
    return;
  }

  // Extended layout.
  if (ctx->has_window_size)
    option_row(ctx, style, "Window size", launcher_render_width_next, launcher_render_size_label, nullptr);
  else
    window_scale_row(ctx, style);
  if (ctx->has_integer_scaling)
    switch_row(ctx, style, "Integer scaling", "##intscale", s.integer_scaling != 0, launcher_integer_scaling_toggle,
               nullptr);
  if (launcher_renderer_available(ctx)) {
    float widest = 0;
    const int count = launcher_renderer_count(ctx);
    // The widest usable name sets the combo's width. Null and empty names are passed over here and
    // again when the list is drawn.
    for (int i = 0; i < count; i++) {
      const char *item = launcher_renderer_item(ctx, i);
      if (item && item[0]) widest = std::max(widest, ImGui::CalcTextSize(item).x);
    }
    // Text, padding on both sides and a square for the arrow, but at least 150. A 120-pixel name
    // with padding 8 and frame height 30 needs 166.
    const float width = std::max(150.0f, widest + 2 * ImGui::GetStyle().FramePadding.x + ImGui::GetFrameHeight());
    launcher_setting_label("Renderer", style, width);
    ImGui::SetNextItemWidth(width);
    const char *current = launcher_str_or_empty(launcher_renderer_label(ctx));
    if (ImGui::BeginCombo("##renderer", current)) {
      for (int i = 0; i < count; i++) {
        const char *item = launcher_renderer_item(ctx, i);
        if (!item || !item[0]) continue;
        // The renderer's own index is both the id and the stored choice. Skipping an unnamed entry
        // therefore does not shift the numbers of those after it.
        ImGui::PushID(i);
        if (ImGui::Selectable(item, s.renderer_index == i)) launcher_set_renderer(ctx, i);
        ImGui::PopID();
      }
      ImGui::EndCombo();
    }
    // After EndCombo the last item is the closed combo again, so this shows the complete name
    // there in case the box cuts it off.
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", current);
    const char *note = launcher_renderer_note(ctx);
    if (note && note[0]) ImGui::TextColored(col(style->muted), "%s", note);
  }
  const char *resolution_help =
      "Renders the game at this height, not an upscale.\nCost grows with the square of the scale.\nMatch display "
      "uses your monitor's full resolution.\nApplies when the game starts.\nAuto renders at your monitor's "
      "resolution and steps down\nwhen the game would miss frames, then back up.\nNetplay: your view only; other "
      "players are unaffected.";
  // The list of resolutions has priority. The supersampling row is the fallback, for a context
  // with an internal resolution setting but no such list.
  if (launcher_resolution_available(ctx)) {
    const float width = launcher_combo_width("Internal resolution", style, 150, true);
    launcher_setting_label("Internal resolution", style, width);
    ImGui::SetNextItemWidth(width);
    // Read once before the loop, so a pick made halfway through does not move the highlight to a
    // second entry in the same frame.
    const int selected = launcher_resolution_index(ctx);
    if (ImGui::BeginCombo("##internal_resolution", launcher_str_or_empty(launcher_resolution_label(ctx)))) {
      for (int i = 0; i < launcher_resolution_count(ctx); i++) {
        ImGui::PushID(i);
        if (ImGui::Selectable(launcher_str_or_empty(launcher_resolution_item(ctx, i)), i == selected))
          launcher_set_resolution(ctx, i);
        ImGui::PopID();
      }
      ImGui::EndCombo();
    }
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", resolution_help);
    const char *note = launcher_resolution_note(ctx);
    if (note && note[0]) {
      ImGui::PushStyleColor(ImGuiCol_Text, col(style->muted));
      ImGui::TextWrapped("%s", note);
      ImGui::PopStyleColor();
    }
  } else if (ctx->has_internal_resolution) {
    option_row(ctx, style, "Supersampling", launcher_supersampling_next, launcher_supersampling_label,
               "Internal-resolution SSAA.\nOffline: full software/GL supersampling.\nNetplay (OpenGL): present "
               "quality via GPU FBO;\nCPU VRAM authority stays at 1x for snaps/digests.");
  }
  launcher_fullscreen_row(ctx, style);
  if (ctx->layout_count > 0)
    option_row(ctx, style, "Screen layout", launcher_layout_next, launcher_layout_label, nullptr);
  launcher_aspect_row_draw(ctx, style);
  // Passing true lets the texture filtering row take the place of linear filtering, which the
  // basic layout does not allow.
  scaling_rows(ctx, style, true);
  if (ctx->has_frame_blending)
    switch_row(ctx, style, "Frame blending", "##frame_blend", s.frame_blend != 0, launcher_frame_blend_toggle,
               kFrameBlendHelp);
  if (ctx->has_antialiasing)
    option_row(ctx, style, "Antialiasing", launcher_antialiasing_next, launcher_antialiasing_label, nullptr);
  if (ctx->has_fmv_filter) {
    // With antialiasing available but set to 0, the row is a fixed, greyed "Nearest" button. The
    // stored FMV filter is not touched, so the earlier choice is back once antialiasing is on.
    // Without the antialiasing option the filter can be chosen freely.
    if (ctx->has_antialiasing && s.antialiasing == 0) {
      float widest = 0;
      // Measured just as option_row does it, so the greyed button is as wide as the live one and
      // the row does not shift between the two.
      launcher_collect_option_labels(ctx, launcher_fmv_filter_next, launcher_fmv_filter_label, launcher_measure_label,
                                     &widest);
      const float width = launcher_combo_width("FMV filtering", style, widest, false);
      launcher_setting_label("FMV filtering", style, width);
      ImGui::PushID("FMV filtering");
      ImGui::BeginDisabled();
      ImGui::Button("Nearest", ImVec2(width, 30));
      ImGui::EndDisabled();
      ImGui::PopID();
      if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        ImGui::SetTooltip("Antialiasing is off, so video is presented with hard pixels.");
    } else {
      option_row(ctx, style, "FMV filtering", launcher_fmv_filter_next, launcher_fmv_filter_label, nullptr);
    }
  }
  if (ctx->has_affine_smoothing)
    switch_row(ctx, style, "Affine background smoothing", "##affine_filter", s.affine_smoothing != 0,
               launcher_affine_smoothing_toggle, nullptr);
  launcher_shader_page_draw(ctx, style, 0);
  if (ctx->has_screen_model)
    option_row(ctx, style, "Screen model", launcher_screen_model_next, launcher_screen_model_label, nullptr);
  if (ctx->has_scanlines) {
    switch_row(ctx, style, "Scanlines", "##scanlines", s.scanlines != 0, launcher_scanlines_toggle,
               "Darkens the gaps between display lines for a CRT look.\nApplied at the console's own scanline "
               "pitch; cleanest when the\nwindow is at least twice the console's line count tall.");
    // The strength slider exists only while scanlines are on. It works on a local copy, and the
    // setter is called when the user moves it.
    if (s.scanlines) {
      launcher_setting_label("Scanline strength", style, 150);
      ImGui::PushID("scanline_strength");
      int strength = launcher_scanline_strength(ctx);
      ImGui::SetNextItemWidth(150);
      if (ImGui::SliderInt("##scanline_strength", &strength, 1, 100, "%d%%"))
        launcher_set_scanline_strength(ctx, strength);
      ImGui::PopID();
    }
  }
  // Renderer 0 gets no interpolation rows, even if the setting was switched on under another
  // renderer. The presentation target in turn appears only with interpolation on.
  if (ctx->has_frame_interpolation && s.renderer_index != 0) {
    switch_row(ctx, style, "Frame interpolation", "##fi", s.frame_interpolation != 0,
               launcher_frame_interpolation_toggle, nullptr);
    if (s.frame_interpolation)
      option_row(ctx, style, "Presentation target", launcher_fps_cap_next, launcher_fps_cap_label, nullptr);
  }
  if (ctx->has_vsync_modes && !launcher_vsync_override_row_draw(ctx, style)) {
    const float width = launcher_vsync_combo_width(style);
    launcher_setting_label("VSync", style, width);
    ImGui::SetNextItemWidth(width);
    if (ImGui::BeginCombo("##vsync_mode", launcher_str_or_empty(launcher_vsync_label(ctx)))) {
      // Modes are compared and stored by the value in the table, not by position, because the list
      // order differs from the numbering.
      for (const LauncherComboItem &item : kVsyncModes)
        if (ImGui::Selectable(item.caption, s.vsync_mode == item.value)) launcher_set_vsync(ctx, item.value);
      ImGui::EndCombo();
    }
    if (ImGui::IsItemHovered())
      ImGui::SetTooltip(
          "On: the swap waits for the panel \xE2\x80\x94 no tearing.\nOff: swap immediately \xE2\x80\x94 lowest "
          "display latency, may tear.\nAdaptive: vsync while the game keeps up, immediate when it drops below the "
          "refresh rate.\n\nThe runtime still paces frames to the console's own rate either way, so Off does not "
          "run the game fast.");
  }
  if (ctx->has_skip_fmv)
    switch_row(ctx, style, "Skip FMVs", "##skipfmv", s.skip_fmv != 0, launcher_skip_fmv_toggle, nullptr);
  if (ctx->has_rewind) {
    switch_row(ctx, style, "Rewind", "##rewind_enabled", s.rewind_enabled != 0, launcher_rewind_toggle,
               "Preview earlier moments and continue from one (F8, or Select+R3).\nTurning rewind off clears the "
               "stored history.");
    // The buffer and interval rows stay visible but grey while rewind is off. Their tooltips are
    // silent then too, since option_row uses a plain hover test that ignores disabled items.
    ImGui::BeginDisabled(!s.rewind_enabled);
    option_row(ctx, style, "Rewind buffer", launcher_rewind_buffer_next, launcher_rewind_buffer_label,
               "How many local rewind snapshots to keep (50 / 100 / 150 / 200).\nKeeping more history uses more "
               "memory.\nTakes effect on the next launch.");
    option_row(ctx, style, "Rewind interval", launcher_rewind_interval_next, launcher_rewind_interval_label,
               "Frames between rewind snapshots (1 / 4 / 8 / 12 / 15).\nSmaller intervals give finer control when "
               "choosing a moment.\nTakes effect on the next launch.");
    ImGui::EndDisabled();
  }
  if (ctx->has_run_ahead) {
    const int picked = launcher_combo_row("Run-ahead", style, "##run_ahead", kRunAhead, 5, s.run_ahead);
    // This must directly follow the combo row, because the hover test refers to the item drawn
    // last.
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", kRunAheadHelp);
    // Stored only when the pick differs, so the setter is not called on every frame the row is
    // drawn.
    if (picked != s.run_ahead) launcher_set_run_ahead(ctx, picked);
  }
  if (ctx->has_hd_textures) hd_texture_row(ctx, style, false);
}

// ---- Fast-forward section ----

void launcher_fast_forward_row_draw(LauncherContext *ctx) {
  // The unit is the number of stored steps in 1x speed. With a unit of 1 or less there are no
  // fractions to choose from, and the section is left out.
  if (!ctx || ctx->fast_forward_unit <= 1) return;
  const float unit = float(ctx->fast_forward_unit);
  // The limits are stored in the same steps as the speed. With a unit of 10, a minimum of 10 and a
  // maximum of 50 become 1.0 and 5.0, and a stored 25 is shown as 2.5x.
  const float lo = float(ctx->fast_forward_min) / unit, hi = float(ctx->fast_forward_max) / unit;
  LauncherSettings &s = ctx->settings;
  ImGui::SeparatorText("FAST FORWARD");
  float value = float(s.fast_forward_speed) / unit;
  bool changed = false;
  ImGui::SetNextItemWidth(220);
  // The slider and the number field below edit the same `value`, so one store after both is
  // enough. The |= form still draws the second widget when the first has changed; a || would skip
  // it.
  changed |= ImGui::SliderFloat("##ff_slider", &value, lo, hi, "%.1fx");
  if (ImGui::IsItemHovered())
    ImGui::SetTooltip(
        "Set fast-forward speed in 0.1 steps. Music and sound also speed up. Normal play remains at the original "
        "speed.");
  ImGui::SameLine();
  ImGui::SetNextItemWidth(120);
  // InputFloat has no range of its own; the limits are applied in launcher_fast_forward_store. The
  // buttons step by 0.1, or by 1.0 with Ctrl held.
  changed |= ImGui::InputFloat("Speed", &value, 0.1f, 1.0f, "%.1f");
  if (ImGui::IsItemHovered())
    ImGui::SetTooltip("Enter a target speed from 1.0x to 5.0x. Actual speed depends on your PC.");
  if (changed) launcher_fast_forward_store(ctx, value);
  for (int n = 2; n <= 5; n++) {
    char label[8];
    snprintf(label, sizeof label, "%dx", n);
    if (n > 2) ImGui::SameLine();
    // Written directly because a whole multiple needs no rounding: with a unit of 10, the 3x
    // button stores 30.
    if (ImGui::Button(label)) s.fast_forward_speed = ctx->fast_forward_unit * n;
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Select this fast-forward speed preset.");
  }
  static const char *const kModes[] = {"Hold", "Toggle"};
  // A stored 0 selects "Hold" and any other value "Toggle". The list writes its index back into
  // the same field, so the order of kModes is part of the setting's meaning.
  const int mode = s.fast_forward_hold != 0 ? 1 : 0;
  if (ImGui::BeginCombo("Shortcut mode", kModes[mode])) {
    for (int i = 0; i < 2; i++)
      if (ImGui::Selectable(kModes[i], i == mode)) s.fast_forward_hold = i;
    ImGui::EndCombo();
  }
  if (ImGui::IsItemHovered())
    ImGui::SetTooltip("Hold: fast-forward while pressed. Toggle: press once to start and again to stop.");
  ImGui::TextWrapped(
      "Target speed: 1.0x to 5.0x in 0.1 steps. Actual speed depends on hardware. Fast-forward Toggle always "
      "switches on/off independently.");
}

void launcher_fast_forward_store(LauncherContext *ctx, float value) {
  // Infinity and NaN are refused before the conversion, because neither has a meaningful integer
  // result; the previous speed stays in place.
  if (!ctx || ctx->fast_forward_unit <= 1 || !std::isfinite(value)) return;
  const float unit = float(ctx->fast_forward_unit);
  const float lo = float(ctx->fast_forward_min) / unit, hi = float(ctx->fast_forward_max) / unit;
  // std::clamp requires its lower bound not to exceed the upper one. Sorting the two first keeps
  // the call valid if the context gives them in reverse.
  value = std::clamp(value, std::min(lo, hi), std::max(lo, hi));
  // Rounds to the nearest step. As a float, 1.3 is slightly below 1.3, so times 10 it is about
  // 12.9999995; plain truncation would store 12 where this stores 13.
  ctx->settings.fast_forward_speed = int(std::lround(double(unit) * double(value)));
}

// ---- Audio page ----

void launcher_audio_page_draw(LauncherContext *ctx, const LauncherStyle *style) {
  if (!ctx) return;
  style = style ? style : launcher_style();
  launcher_section_header("AUDIO");

  // The row is hidden only when a console is set and asks for it; without a console it is shown.
  if (!(ctx->console && ctx->console->hide_sample_rate))
    option_row(ctx, style, "Sample rate", launcher_sample_rate_next, launcher_sample_rate_label,
               "Choose the host audio output sample rate. Game and music speed stay unchanged.");

  // Volume: "-", the value, "+" (150 wide together).
  launcher_setting_label("Volume", style, 150);
  // The "-" and "+" captions are too general to serve as ids on their own, so they are placed
  // under "vol".
  ImGui::PushID("vol");
  // The start of the row is the reference for the "+" button further down.
  const float start = ImGui::GetCursorPosX();
  if (ImGui::Button("-", ImVec2(32, 30))) launcher_volume_step(ctx, -5);
  ImGui::SameLine(0, 6);
  char value[16];
  snprintf(value, sizeof value, "%d%s", ctx->settings.volume, "%");
  const float field_x = ImGui::GetCursorPosX();
  const float text_w = ImGui::CalcTextSize(value).x;
  ImGui::AlignTextToFramePadding();
  // Centres the text in a field 74 wide: a 34-pixel text moves 20 to the right. Text wider than
  // the field starts at its left edge, not before it.
  ImGui::SetCursorPosX(field_x + std::max(0.0f, (74 - text_w) / 2));
  ImGui::TextUnformatted(value);
  // A fixed offset of 118 from the start, so the "+" button stays in place as the number gains or
  // loses a digit. With its own 32 the total is the 150 reserved above.
  ImGui::SameLine(start + 32 + 6 + 74 + 6);
  if (ImGui::Button("+", ImVec2(32, 30))) launcher_volume_step(ctx, 5);
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("Adjust the game's output volume.");
  ImGui::PopID();

  if (ctx->audio_device_names && ctx->audio_device_count > 0) {
    launcher_setting_label("Output device", style, ImGui::GetContentRegionAvail().x);
    ImGui::SetNextItemWidth(-FLT_MIN);
    if (ImGui::BeginCombo("##audiodev", launcher_str_or_empty(launcher_audio_device_label(ctx)))) {
      const char *stored = ctx->settings.audio_device;
      // An empty stored name means the system default, and choosing it passes a null name to the
      // setter.
      if (ImGui::Selectable("(system default)", stored[0] == 0)) launcher_set_audio_device(ctx, nullptr);
      for (int i = 0; i < ctx->audio_device_count; i++) {
        const char *name = ctx->audio_device_names[i];
        if (!name || !name[0]) continue;
        // Two devices may report the same name; the index keeps their entries separate for ImGui.
        ImGui::PushID(i);
        // Devices are matched by name, not by position, so the choice still fits when the system
        // lists them in another order. The comparison is limited to the size of the settings
        // field.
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
    // The "(?)" marker appears only with a note to show. The note is wrapped at 360 pixels and
    // printed unformatted, so percent signs in it do no harm.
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
    // Measured after the checkbox and the optional marker, so the path gets what is really left on
    // the line, less the Browse button and a gap, with a minimum of 50.
    const float room = std::max(50.0f, ImGui::GetContentRegionAvail().x - 78 - style->item_gap);
    if (folder_path_browse(ctx->settings.msu1_pack_path, room, style))
      launcher_request_folder(ctx, "Select MSU-1 music folder", launcher_done_msu1_pack(ctx));
  }

  // A single language is enough for the section to appear; with none, its heading is left out as
  // well.
  if (ctx->language_count >= 1) {
    ImGui::Dummy(ImVec2(0, 6));
    launcher_section_header("LOCALIZATION");
    option_row(ctx, style, "Language", launcher_language_next, launcher_language_label, nullptr);
  }
}
