// The game, system, save and peripheral pages' contents: the game page with its disc check,
// the SYSTEM page and its BIOS row, the
// memory-card slot, the password and battery-save rows, the Quick Mods list and the SOLAR
// SENSOR page.
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/lib_context.h"
#include "launcher/lib_helpers.h"
#include "launcher/lib_media.h"
#include "launcher/lib_options.h"
#include "launcher/lib_page_bodies.h"
#include "launcher/lib_ips.h"
#include "launcher/lib_password.h"
#include "launcher/lib_pickers.h"
#include "launcher/lib_widgets.h"
#include "mods/mod_provider.h"
#include "platform/platform.h"
#include "services/text.h"

LauncherTexture g_launcher_memory_card_picture;
LauncherTexture g_launcher_disc_icons[5];
float g_launcher_page_height;

namespace {

// Edit buffers of these pages; an edit left open stays open for the next visit.
char s_password_edit[128];
bool s_password_editing;
char s_postal_edit[16];
bool s_postal_editing;
char s_region_edit[8];
bool s_region_editing;

ImVec4 col(const LauncherColor &c) { return ImVec4(c.r, c.g, c.b, c.a); }
const LauncherStyle *style_of(const LauncherStyle *style) { return style ? style : launcher_style(); }

void coloured(const LauncherColor &c, const char *text) {
  ImGui::PushStyleColor(ImGuiCol_Text, col(c));
  ImGui::TextUnformatted(text);
  ImGui::PopStyleColor();
}

const char *file_name_of(const char *path) {
  const char *name = path;
  for (const char *p = path; *p; p++)
    if (*p == '/' || *p == '\\') name = p + 1;
  return name;
}

// Places the next item on the same line so that `width` ends at the right edge.
void right_align(float width) {
  ImGui::SameLine();
  const float free_w = ImGui::GetContentRegionAvail().x;
  if (free_w > width) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + free_w - width);
}

// The text cut at its end with "…" until it fits `width` ("…" alone when nothing fits).
void cut_end(const char *text, float width, char *out, size_t size) {
  text_copy(out, size, text);
  if (ImGui::CalcTextSize(out).x <= width) return;
  std::string s = text;
  while (!s.empty()) {
    size_t n = s.size() - 1;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) n--;  // whole characters
    s.resize(n);
    const std::string t = s + "\xE2\x80\xA6";
    if (ImGui::CalcTextSize(t.c_str()).x <= width) {
      text_copy(out, size, t.c_str());
      return;
    }
  }
  text_copy(out, size, "\xE2\x80\xA6");
}

int used_blocks(u16 blocks) {
  int n = 0;
  for (int i = 0; i < 15; i++) n += (blocks >> i) & 1;
  return n;
}

const char *const kCardPatterns[] = {"*.mcd", "*.mcr", "*.mc"};
const char *const kSavePatterns[] = {"*.srm", "*.sav"};

}  // namespace

LauncherSavedNote g_launcher_save_note;

void launcher_save_row_note(bool import, LauncherSaveResult result) {
  const char *text = nullptr;
  switch (result) {
    case kLauncherSaveNothing:
      return;
    case kLauncherSaveDone:
      text = import ? "Save Imported!" : "Save Cleared!";
      break;
    case kLauncherSaveUnreadable:
      text = "Save Not Imported - the chosen file could not be read.";
      break;
    case kLauncherSaveNoBackup:
      text = import ? "Save Not Imported - the backup copy could not be written."
                    : "Save Not Cleared - the backup copy could not be written.";
      break;
    case kLauncherSaveNotWritten:
      text = import ? "Save Not Imported - the save file could not be written."
                    : "Save Not Cleared - the save file could not be deleted.";
      break;
  }
  launcher_saved_note_set(&g_launcher_save_note, result == kLauncherSaveDone, text);
}

// ---- Game page and disc check ----

namespace {

constexpr const char *kDash = "\xE2\x80\x94";

void centred_line(float width, float lead_width, const char *text) {
  const float total = lead_width + 6 + ImGui::CalcTextSize(text).x;
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (width - total) / 2));
}

void wrapped(const LauncherColor &c, const char *text, float width) {
  ImGui::PushStyleColor(ImGuiCol_Text, col(c));
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
  ImGui::TextUnformatted(text);
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
}

float wrapped_height(const char *text, float width) { return ImGui::CalcTextSize(text, nullptr, false, width).y; }

const char *noun_of(const LauncherContext *ctx) {
  return ctx->media_noun && ctx->media_noun[0] ? ctx->media_noun : "ROM";
}

bool disc_console(const LauncherContext *ctx) { return ctx->console && ctx->console->media_kind == 1; }

bool bios_missing(const LauncherContext *ctx) {
  return ctx->required_bios_name && ctx->required_bios_name[0] && launcher_bios_problem(ctx);
}

// The game-file filters: the context's own list, else the console's.
void game_filters(const LauncherContext *ctx, const char *const **list, int *count, const char **name) {
  *list = nullptr;
  *count = 0;
  *name = nullptr;
  if (ctx->game_filters && ctx->game_filter_count > 0) {
    *list = ctx->game_filters;
    *count = ctx->game_filter_count;
    *name = ctx->game_filter_default;
  } else if (ctx->console && ctx->console->file_filters && ctx->console->file_filter_count > 0) {
    *list = ctx->console->file_filters;
    *count = ctx->console->file_filter_count;
    *name = ctx->console->file_filter_default;
  }
}

}  // namespace

float launcher_game_page_estimate(const LauncherContext *ctx, float width) {
  if (!ctx) return 0;
  const bool disc = disc_console(ctx);
  float h = disc ? 372 : 198;
  if (launcher_disc_count(ctx) >= 2) h += 62;
  if (ctx->has_battery_save) h += 96;
  if (launcher_password_fields(ctx)) h += 96;
  if (bios_missing(ctx)) h += 110;
  if (ctx->msu1_patch_offered) h += 198;
  if (g_launcher_picker_failed) h += 84;
  if (ctx->status_message[0]) h += wrapped_height(ctx->status_message, width) + ImGui::GetStyle().ItemSpacing.y;
  if (!disc && ctx->media_message[0]) h += wrapped_height(ctx->media_message, width) + 40;
  return h;
}

void launcher_disc_check_draw(LauncherContext *ctx, const LauncherStyle *style, float width) {
  if (!ctx) return;
  style = style_of(style);
  const bool selected = ctx->game_selected != 0;
  int icon = 4;
  const char *line = "No disc selected";
  LauncherColor colour = style->muted;
  if (selected) {
    switch (ctx->disc_status) {
      case 1: icon = 1, line = "Disc verified", colour = style->ok; break;
      case 2: icon = 2, line = "Disc verified (warnings)", colour = style->fail; break;
      case 3: icon = 3, line = "Disc verification failed", colour = LauncherColor{0.945f, 0.322f, 0.322f, 1.0f}; break;
      default: icon = 4, line = "Disc not recognized", colour = style->fail; break;
    }
  }
  const LauncherTexture &tex = g_launcher_disc_icons[icon];
  const float icon_h = ImGui::GetTextLineHeight() * 1.35f;
  const bool has_icon = tex.id && tex.width > 0 && tex.height > 0;
  const float icon_w = has_icon ? icon_h * float(tex.width) / float(tex.height) : ImGui::GetTextLineHeight();
  centred_line(width, icon_w, line);
  if (has_icon)
    ImGui::Image(ImTextureRef(ImTextureID(tex.id)), ImVec2(icon_w, icon_h));
  else if (selected)
    launcher_check_mark(ctx->disc_status == 1, style);
  else
    ImGui::Dummy(ImVec2(icon_w, ImGui::GetTextLineHeight()));
  ImGui::SameLine(0, 6);
  coloured(colour, line);
  ImGui::Dummy(ImVec2(0, 8 - ImGui::GetStyle().ItemSpacing.y));

  const int discs = launcher_disc_count(ctx);
  if (!ctx->game_locked && discs >= 2) {
    coloured(style->muted, "Disc Selection");
    ImGui::Dummy(ImVec2(0, 4 - ImGui::GetStyle().ItemSpacing.y));
    const int current = launcher_current_disc(ctx);
    ImGui::SetNextItemWidth(width);
    if (ImGui::BeginCombo("##disc_selection", launcher_str_or_empty(launcher_disc_label(ctx, current)))) {
      for (int i = 0; i < discs; i++) {
        ImGui::PushID(i);
        if (ImGui::Selectable(launcher_str_or_empty(launcher_disc_label(ctx, i)), i == current))
          launcher_select_disc(ctx, i);
        if (i == current) ImGui::SetItemDefaultFocus();
        ImGui::PopID();
      }
      ImGui::EndCombo();
    }
    ImGui::Dummy(ImVec2(0, 10 - ImGui::GetStyle().ItemSpacing.y));
  }

  const float key_w = std::max(96.0f, ImGui::CalcTextSize("ISO header").x + 18);
  if (ImGui::BeginTable("verdict_checklist", 3, 0, ImVec2(width, 0))) {
    ImGui::TableSetupColumn("k", ImGuiTableColumnFlags_WidthFixed, key_w);
    ImGui::TableSetupColumn("v", ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableSetupColumn("m", ImGuiTableColumnFlags_WidthFixed, 28);
    char serial[sizeof ctx->disc_serial + 1], region[sizeof ctx->disc_region + 1];
    snprintf(serial, sizeof serial, "%.*s", int(sizeof ctx->disc_serial), ctx->disc_serial);
    snprintf(region, sizeof region, "%.*s", int(sizeof ctx->disc_region), ctx->disc_region);
    launcher_check_row("Serial", selected && serial[0] ? serial : kDash, style, selected, serial[0] != 0);
    launcher_check_row("Region", selected && region[0] ? region : kDash, style, selected, region[0] != 0);
    launcher_check_row("ISO header", selected ? (ctx->disc_header_ok ? "OK" : "Mismatch") : kDash, style, selected,
                       ctx->disc_header_ok != 0);
    const char *sbi = !selected ? kDash : ctx->disc_sbi_state == 2 ? "OK" : ctx->disc_sbi_state == 1 ? "Missing" : "N/A";
    launcher_check_row("SBI File", sbi, style, selected && ctx->disc_sbi_state != 0, ctx->disc_sbi_state == 2);
    if (ctx->has_netplay && selected) {
      char tracks[16];
      snprintf(tracks, sizeof tracks, "%d", ctx->disc_track_count);
      if (ctx->disc_track_count > 0)
        launcher_check_row("Tracks", tracks, style, true, ctx->disc_tracks_ok != 0);
      else if (ctx->disc_track_message[0])
        launcher_check_row("Tracks", kDash, style, true, ctx->disc_tracks_ok != 0);
    }
    ImGui::EndTable();
  }
  if (ctx->has_netplay && selected && ctx->disc_track_message[0] && !ctx->disc_tracks_ok) {
    ImGui::Dummy(ImVec2(0, 4 - ImGui::GetStyle().ItemSpacing.y));
    wrapped(style->fail, ctx->disc_track_message, width);
  }
}

void launcher_game_page_draw(LauncherContext *ctx, const LauncherStyle *style, bool fixed_height) {
  if (!ctx) return;
  style = style_of(style);
  ImGui::PushStyleColor(ImGuiCol_ChildBg, col(style->card));
  ImGui::PushStyleColor(ImGuiCol_Border, col(style->border));
  ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, style->rounding);
  const bool open =
      ImGui::BeginChild("game", ImVec2(0, 0),
                        ImGuiChildFlags_Borders | ImGuiChildFlags_AlwaysUseWindowPadding |
                            (fixed_height ? 0 : ImGuiChildFlags_AutoResizeY));
  ImGui::PopStyleVar();
  ImGui::PopStyleColor(2);
  if (!open) {
    ImGui::EndChild();
    return;
  }
  const float w = ImGui::GetContentRegionAvail().x;
  const bool disc = disc_console(ctx);
  const float spacing = ImGui::GetStyle().ItemSpacing.y;
  auto gap = [spacing](float g) { ImGui::Dummy(ImVec2(0, std::max(0.0f, g - spacing))); };

  // 1. The cover, when the page leaves room for it.
  if (g_launcher_page_height > 0) {
    const float cover = std::min(368.0f, g_launcher_page_height - 2 * ImGui::GetStyle().WindowPadding.y -
                                             launcher_game_page_estimate(ctx, w));
    if (cover >= 96) {
      if (disc)
        launcher_cover_gallery_draw(ctx, cover, w);
      else
        launcher_cover_draw(g_launcher_cover.id ? &g_launcher_cover : nullptr, w, cover);
      gap(10);
    }
  }

  // 2. Status.
  if (disc) {
    launcher_disc_check_draw(ctx, style, w);
  } else {
    const bool verified = launcher_media_verified(ctx);
    char line[64];
    launcher_media_status_label(ctx, line, sizeof line);
    centred_line(w, ImGui::GetTextLineHeight(), line);
    launcher_check_mark(verified, style);
    ImGui::SameLine(0, 6);
    coloured(verified ? style->ok : style->fail, line);
    if (ctx->media_message[0]) {
      gap(4);
      wrapped(style->muted, ctx->media_message, w);
      if (ImGui::SmallButton("Copy details")) {
        char info[2048];
        launcher_media_info_text(ctx, info, sizeof info);
        ImGui::SetClipboardText(info);
      }
      if (ImGui::IsItemHovered()) ImGui::SetTooltip("Copy this file's checksums and the required ROM");
    }
  }

  // 3. What was chosen.
  gap(10);
  if (ImGui::BeginTable("meta", 2, 0, ImVec2(w, 0))) {
    ImGui::TableSetupColumn("k", ImGuiTableColumnFlags_WidthFixed, 76);
    ImGui::TableSetupColumn("v", ImGuiTableColumnFlags_WidthStretch);
    if (!disc && ctx->region && ctx->region[0]) {
      ImGui::TableNextRow();
      ImGui::TableSetColumnIndex(0);
      coloured(style->muted, "Region");
      ImGui::TableSetColumnIndex(1);
      ImGui::TextUnformatted(ctx->region);
    }
    ImGui::TableNextRow();
    ImGui::TableSetColumnIndex(0);
    coloured(style->muted, "File");
    ImGui::TableSetColumnIndex(1);
    ImGui::TextUnformatted(ctx->game_selected && ctx->game_file_name[0] ? ctx->game_file_name : "(none)");
    ImGui::EndTable();
  }

  // 4-6. Choosing the file.
  gap(12);
  const char *noun = noun_of(ctx);
  if (ctx->game_locked) {
    wrapped(style->text, "This disc was chosen before the game started. To change it, quit and start again.", w);
  } else {
    const int number = launcher_disc_count(ctx) >= 2 ? launcher_disc_number(ctx, launcher_current_disc(ctx)) : 0;
    const char *sbi = ctx->resolve_sbi ? " / SBI" : "";
    char label[48], title[96];
    if (number >= 1) {
      snprintf(label, sizeof label, "%s %s %d%s", "Browse For", noun, number, sbi);
      snprintf(title, sizeof title, "Select %s %d", noun, number);
    } else {
      snprintf(label, sizeof label, "%s %s%s", "Browse For", noun, sbi);
      snprintf(title, sizeof title, "Select %s%s", noun, sbi);
    }
    const char *const *filters;
    int filter_count;
    const char *filter_name;
    game_filters(ctx, &filters, &filter_count, &filter_name);
    if (ImGui::Button(label, ImVec2(w, 34)))
      launcher_request_game_file(ctx, title, filters, filter_count, filter_name, 0);
    if (g_launcher_picker_failed) {
      coloured(style->muted, "The desktop file picker could not run.");
      char builtin[64];
      snprintf(builtin, sizeof builtin, "%s %s (built-in)", "Browse For", noun);
      if (ImGui::Button(builtin, ImVec2(w, 28))) {
        char builtin_title[96];
        snprintf(builtin_title, sizeof builtin_title, "Select %s", noun);
        LauncherPickRequest request = launcher_pick_game_file(ctx, builtin_title, filters, filter_count, filter_name, 0);
        launcher_path_done_drop(&request.done);
        request.done = launcher_done_game_file(ctx);
        launcher_file_dialog_open(ctx, &request);
      }
    }
  }

  // 7. A required BIOS that is missing.
  if (bios_missing(ctx)) {
    gap(10);
    char text[192];
    snprintf(text, sizeof text, "%s %s", ctx->required_bios_name, "required");
    wrapped(style->fail, text, w);
    if (ctx->bios_message[0]) wrapped(style->muted, ctx->bios_message, w);
    wrapped(style->muted, "Select it in Settings > System.", w);
  }
  // 8.
  if (ctx->status_message[0]) wrapped(style->fail, ctx->status_message, w);

  // 9. The MSU-1 patch offer.
  if (ctx->msu1_patch_offered) {
    gap(10);
    ImGui::PushStyleColor(ImGuiCol_ChildBg, col(style->card));
    ImGui::PushStyleColor(ImGuiCol_Border, col(style->fail));
    ImGui::BeginChild("msu1_patch_block", ImVec2(w, 0),
                      ImGuiChildFlags_Borders | ImGuiChildFlags_AutoResizeY | ImGuiChildFlags_AlwaysUseWindowPadding);
    ImGui::PopStyleColor(2);
    coloured(style->fail, "MSU-1 patch available");
    const float inner = ImGui::GetContentRegionAvail().x;
    wrapped(style->muted,
            ctx->msu1_note && ctx->msu1_note[0]
                ? ctx->msu1_note
                : "An MSU-1 patch exists for this game. Patch a copy beside your ROM (the original is never modified)?",
            inner);
    gap(8);
    if (ImGui::Button("Patch ROM", ImVec2(-FLT_MIN, 32))) launcher_write_msu1_patched_rom(ctx);
    gap(style->section_gap);
    if (ImGui::Button("Skip (Play Unpatched)", ImVec2(-FLT_MIN, 32))) launcher_msu1_offer_close(ctx);
    ImGui::EndChild();
  }

  // 10. Saves.
  if (ctx->has_battery_save || launcher_password_fields(ctx)) {
    gap(8);
    const ImVec2 p = ImGui::GetCursorScreenPos();
    ImGui::GetWindowDrawList()->AddLine(p, ImVec2(p.x + w, p.y), ImGui::ColorConvertFloat4ToU32(col(style->border)));
    ImGui::Dummy(ImVec2(w, 1));
    gap(6);
    launcher_password_page_draw(ctx, style);
  }
  ImGui::EndChild();
}

// ---- SYSTEM page and BIOS row ----

namespace {

bool console_is(const LauncherContext *ctx, const char *key) {
  return ctx->console && ctx->console->key && strcmp(ctx->console->key, key) == 0;
}

void hover_text(const char *text, bool when_disabled = false) {
  if (ImGui::IsItemHovered(when_disabled ? ImGuiHoveredFlags_AllowWhenDisabled : 0)) ImGui::SetTooltip("%s", text);
}

// A path cut at its front to fit, in the text colour when set and the muted colour otherwise.
void path_text(const LauncherStyle *style, const char *text, bool set, float width) {
  char shown[320];
  launcher_ellipsize(text, width, shown, sizeof shown);
  ImGui::AlignTextToFramePadding();
  coloured(set ? style->text : style->muted, shown);
}

}  // namespace

void launcher_bios_row_draw(LauncherContext *ctx, const LauncherStyle *style) {
  if (!ctx) return;
  style = style_of(style);
  const float gap = style->item_gap;
  const char *name = launcher_str_or_empty(ctx->required_bios_name);
  const char *path = ctx->settings.bios_path;
  ImGui::AlignTextToFramePadding();
  coloured(style->muted, "BIOS");
  ImGui::SameLine();
  path_text(style, path[0] ? path : (ctx->bios_ok ? "Found automatically" : "Not selected"), path[0] != 0,
            std::max(50.0f, ImGui::GetContentRegionAvail().x - 120 - gap));
  right_align(120);
  if (ImGui::Button("Select BIOS...", ImVec2(120, 34))) {
    char title[160];
    snprintf(title, sizeof title, "Select %s", name);
    launcher_pick_bios(ctx, title, 0);
  }
  char line[320];
  if (ctx->bios_message[0])
    text_copy(line, sizeof line, ctx->bios_message);
  else
    snprintf(line, sizeof line, "%s %s", name, ctx->bios_ok ? "OK" : "required");
  ImGui::PushStyleColor(ImGuiCol_Text, col(!ctx->bios_ok || ctx->bios_rejected ? style->fail : style->ok));
  ImGui::TextWrapped("%s", line);
  ImGui::PopStyleColor();
  if (path[0]) {
    if (ImGui::Button("Clear", ImVec2(0, 34))) launcher_select_bios(ctx, "");
    char hover[320];
    snprintf(hover, sizeof hover, "Forget this file and look for %s automatically (beside the game, then in bios/).",
             name);
    hover_text(hover);
  }
}

namespace {
// Under the BIOS rows: a BIOS choice whose cache file could not be written says so.
void selection_error_line(const LauncherContext *ctx, const LauncherStyle *style) {
  if (const char *error = media_selection_error(ctx)) wrapped(style->fail, error, ImGui::GetContentRegionAvail().x);
}
}  // namespace

void launcher_system_page_draw(LauncherContext *ctx, const LauncherStyle *style) {
  if (!ctx) return;
  style = style_of(style);
  launcher_section_header("SYSTEM");
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(14, 8));
  if (ctx->required_bios_name && ctx->required_bios_name[0]) {
    launcher_bios_row_draw(ctx, style);
    selection_error_line(ctx, style);
    ImGui::PopStyleVar();
    return;
  }
  const bool gba = console_is(ctx, "gba");
  const bool psx = console_is(ctx, "psx");
  const char *path = ctx->settings.bios_path;
  const float gap = style->item_gap;
  const float row_x = ImGui::GetCursorPosX();
  ImGui::AlignTextToFramePadding();
  coloured(style->muted, "BIOS");
  ImGui::SameLine();
  path_text(style, path[0] ? path : (gba ? "Retail GBA BIOS required" : "OpenBIOS"), path[0] != 0,
            std::max(50.0f, ImGui::GetContentRegionAvail().x - 96 - gap));
  right_align(96);
  if (ImGui::Button("Browse", ImVec2(96, 34)))
    launcher_pick_bios(ctx, gba ? "Select Game Boy Advance BIOS (gba_bios.bin)" : "Select BIOS file", 0);

  if (psx || path[0]) {
    const float indent = row_x + style->group_gap + ImGui::CalcTextSize("BIOS").x;
    ImGui::SetCursorPosX(indent);
    if (psx) {
      ImGui::BeginDisabled(!path[0]);
      if (ImGui::Button("Use OpenBIOS", ImVec2(0, 34))) launcher_select_bios(ctx, "");
      ImGui::EndDisabled();
      hover_text(path[0] ? "Switch to bundled OpenBIOS (no rebuild)." : "OpenBIOS is already selected.", true);
      if (ctx->rebuild_action) {
        ImGui::Dummy(ImVec2(0, 14 - 8));
        ImGui::PushStyleColor(ImGuiCol_Text, col(style->muted));
        ImGui::TextWrapped(
            "Train this PC on the intro FMV, then rebuild with profile-guided optimization. Safe for rollback "
            "netplay \xE2\x80\x94 each peer may optimize independently.");
        ImGui::PopStyleColor();
        const bool blocked = !ctx->game_selected || !ctx->game_path[0] || strcmp(ctx->size_text, "--") == 0 ||
                             ctx->rebuild_busy;
        ImGui::BeginDisabled(blocked);
        if (ImGui::Button("Optimize FMV Playback", ImVec2(0, 34))) launcher_request_rebuild(ctx);
        ImGui::EndDisabled();
        if (blocked)
          hover_text(ctx->rebuild_busy ? "A build job is already running." : "Select a disc image first.", true);
        else
          hover_text(
              "Instrument \xE2\x86\x92 play intro (~3 min) \xE2\x86\x92 rebuild with PGO. Uses existing generated C "
              "(no setup wizard).");
      }
    } else {
      if (ImGui::Button("Clear", ImVec2(0, 34))) launcher_select_bios(ctx, "");
      hover_text(gba ? "Remove this selection. A retail GBA BIOS is required before the game can launch."
                     : "Stop using this BIOS and go back to the one included with this build.");
    }
  }
  selection_error_line(ctx, style);
  ImGui::PopStyleVar();
}

// ---- Memory-card slot ----

int launcher_memory_card_used_blocks(u16 blocks) { return used_blocks(blocks); }

void launcher_memory_card_slot_draw(LauncherContext *ctx, const LauncherStyle *style, int slot) {
  if (!ctx || slot < 0 || slot > 1) return;
  style = style_of(style);
  ImGui::PushID(slot);
  const ImVec2 top = ImGui::GetCursorScreenPos();
  const LauncherTexture &pic = g_launcher_memory_card_picture;
  float pic_w = 108 * 0.902439f;
  if (pic.id && pic.width > 0 && pic.height > 0) {
    pic_w = 108.0f * float(pic.width) / float(pic.height);
    ImGui::Image(ImTextureRef(ImTextureID(pic.id)), ImVec2(pic_w, 108));
  } else {
    ImGui::Dummy(ImVec2(pic_w, 108));
  }
  const bool enabled = ctx->settings.memory_card_enabled[slot] != 0;
  const float x = top.x + pic_w + 14;
  ImGui::SetCursorScreenPos(ImVec2(x, top.y));
  bool on = enabled;
  if (ImGui::Checkbox("Enabled", &on)) launcher_memory_card_toggle(ctx, slot);

  char name[40];
  const char *path = ctx->settings.memory_card_path[slot];
  const size_t len = strnlen(path, sizeof ctx->settings.memory_card_path[slot]);
  if (len == 0 || path[len - 1] == '/' || path[len - 1] == '\\')
    snprintf(name, sizeof name, "%s %d", "Memory Card", slot + 1);
  else
    text_copy(name, sizeof name, file_name_of(path));
  ImGui::SetCursorScreenPos(ImVec2(x, top.y + ImGui::GetFrameHeight() + 10));
  coloured(enabled ? style->accent : style->muted, name);
  const u16 blocks = launcher_memory_card_blocks(ctx, slot);
  char count[16];
  snprintf(count, sizeof count, "%d / 15", used_blocks(blocks));
  ImGui::SetCursorScreenPos(ImVec2(x, top.y + ImGui::GetFrameHeight() + 10 + ImGui::GetTextLineHeight() + 6));
  coloured(style->muted, count);

  // The block strip under the picture.
  ImGui::SetCursorScreenPos(ImVec2(top.x, top.y + 108 + 14));
  const float side = std::max(1.0f, std::min(18.0f, (ImGui::GetContentRegionAvail().x - 56) / 15));
  const ImVec2 strip = ImGui::GetCursorScreenPos();
  ImDrawList *dl = ImGui::GetWindowDrawList();
  const float alpha = enabled ? 1.0f : 0.4f;
  for (int i = 0; i < 15; i++) {
    const ImVec2 a(strip.x + float(i) * (side + 4), strip.y);
    const ImVec2 b(a.x + side, a.y + side);
    LauncherColor fill = ((blocks >> i) & 1) ? style->accent : style->control;
    LauncherColor line = style->border;
    fill.a *= alpha;
    line.a *= alpha;
    dl->AddRectFilled(a, b, ImGui::ColorConvertFloat4ToU32(col(fill)), 3);
    dl->AddRect(a, b, ImGui::ColorConvertFloat4ToU32(col(line)), 3);
  }
  ImGui::Dummy(ImVec2(15 * (side + 4) - 4, side));
  ImGui::Dummy(ImVec2(0, 16 - ImGui::GetStyle().ItemSpacing.y));

  const float half = (ImGui::GetContentRegionAvail().x - style->item_gap) / 2;
  if (ImGui::Button("Browse", ImVec2(half, 32)))
    launcher_request_open_file(ctx, "Select memory card image", kCardPatterns, 3, "PS1 memory card (.mcd .mcr .mc)",
                               launcher_done_memory_card_file(ctx, slot));
  ImGui::SameLine(0, style->item_gap);
  if (ImGui::Button("New", ImVec2(half, 32)))
    launcher_request_save_file(ctx, "Create new memory card", kCardPatterns, 3, "PS1 memory card (.mcd)",
                               launcher_done_memory_card_new(ctx, slot));
  ImGui::PopID();
}

// ---- Password and battery-save rows ----

bool launcher_password_fields(const LauncherContext *ctx) {
  return ctx && ((ctx->password_save_path && ctx->password_save_path[0]) ||
                 (ctx->password_text_path && ctx->password_text_path[0]));
}

long long launcher_save_file_size(const LauncherContext *ctx) {
  if (!ctx || !ctx->save_path || !ctx->save_path[0]) return -1;
  int64_t length = -1;
  FILE *f = plat_open_read(ctx->save_path, nullptr, &length);
  if (!f) return -1;
  long long size = length;
  fclose(f);
  return size;
}

void launcher_password_page_draw(LauncherContext *ctx, const LauncherStyle *style) {
  if (!ctx) return;
  style = style_of(style);
  const float gap = style->item_gap;
  if (launcher_password_fields(ctx)) {
    coloured(style->muted, "Password");
    ImGui::SameLine(0, style->small_gap);
    if (s_password_editing) {
      ImGui::SetNextItemWidth(std::max(80.0f, ImGui::GetContentRegionAvail().x - 168 - 2 * gap));
      ImGui::InputText("##pwedit", s_password_edit, sizeof s_password_edit);
      ImGui::SameLine(0, gap);
      if (ImGui::Button("Save", ImVec2(84, 0))) {
        launcher_password_save_write(ctx, s_password_edit);
        s_password_editing = false;
      }
      ImGui::SameLine(0, gap);
      if (ImGui::Button("Cancel", ImVec2(84, 0))) s_password_editing = false;
    } else {
      if (ctx->password_text[0])
        ImGui::TextUnformatted(ctx->password_text);
      else
        coloured(style->muted, "(Not set)");
      right_align(84);
      if (ImGui::Button("Edit", ImVec2(84, 0))) {
        text_copy(s_password_edit, sizeof s_password_edit, ctx->password_text);
        s_password_editing = true;
      }
    }
    if (!ctx->has_battery_save) return;
    ImGui::Dummy(ImVec2(0, 4));
  }
  if (!ctx->has_battery_save) return;

  const long long size = launcher_save_file_size(ctx);
  const float row_x = ImGui::GetCursorPosX();
  coloured(style->muted, "Save");
  ImGui::SameLine(row_x + 76);
  if (size < 0) {
    coloured(style->muted, "no save yet");
  } else {
    char shown[512];
    cut_end(file_name_of(ctx->save_path), ImGui::GetContentRegionAvail().x - 168 - gap - style->group_gap, shown,
            sizeof shown);
    ImGui::TextUnformatted(shown);
  }
  right_align(168 + gap);
  if (ImGui::Button("Import", ImVec2(84, 0)))
    launcher_request_open_file(ctx, "Import SRAM save", kSavePatterns, 2, "Battery save (.srm .sav)",
                               launcher_done_save_import(ctx));
  ImGui::SameLine(0, gap);
  ImGui::BeginDisabled(size < 0);
  if (ImGui::Button("Clear", ImVec2(84, 0))) launcher_save_row_note(false, launcher_save_clear(ctx));
  ImGui::EndDisabled();
  launcher_saved_note_draw(style, g_launcher_save_note);
}

// ---- Quick Mods list ----

void launcher_quick_mods_draw(LauncherContext *ctx) {
  launcher_section_header("Quick Mods");
  if (!ctx || !ctx->mods) return;
  const ModProviderOps *mods = ctx->mods;
  if (!mods->feature_count || !mods->feature_get || !mods->feature_enable) return;
  std::vector<ModFeatureInfo> features;
  const int count = mods->feature_count(mods->ctx);
  for (int i = 0; i < count; i++) {
    ModFeatureInfo f{};
    if (!mods->feature_get(mods->ctx, i, &f) || !f.quick_toggle || !launcher_mod_op_allowed(mods, &f)) continue;
    features.push_back(f);
  }
  std::vector<LauncherModFeatureRow> rows;
  for (size_t i = 0; i < features.size(); i++) rows.push_back(LauncherModFeatureRow{int(i), &features[i]});
  std::sort(rows.begin(), rows.end(), launcher_mod_feature_order);

  ImGui::BeginDisabled(!launcher_disc_ready(ctx));
  ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
  ImGui::BeginChild("##quick_mod_list", ImVec2(0, 0));
  ImGui::PopStyleColor();
  for (const LauncherModFeatureRow &row : rows) {
    const ModFeatureInfo &f = *row.info;
    ImGui::PushID(f.package_id);
    ImGui::PushID(f.id);
    bool on = f.enabled != 0;
    bool changed = ImGui::Checkbox("##enabled", &on);
    const char *hover = f.needs_attention ? f.status : (ctx->status_text[0] ? ctx->status_text : nullptr);
    if (hover && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", hover);
    ImGui::SameLine();
    ImGui::PushTextWrapPos(0);
    ImGui::TextUnformatted(f.name);
    ImGui::PopTextWrapPos();
    if (ImGui::IsItemClicked()) {
      on = !(f.enabled != 0);
      changed = true;
    }
    if (hover && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", hover);
    if (changed) launcher_mod_operation_run(ctx, &f, on);
    ImGui::PopID();
    ImGui::PopID();
  }
  ImGui::EndChild();
  ImGui::EndDisabled();
}

// ---- SOLAR SENSOR page ----

void launcher_solar_page_draw(LauncherContext *ctx, const LauncherStyle *style) {
  if (!ctx) return;
  style = style_of(style);
  const float gap = style->item_gap;
  launcher_section_header("SOLAR SENSOR");
  const bool fixed = ctx->settings.solar_fixed != 0;
  coloured(style->muted, "Light source");
  right_align(96 * 2 + gap);
  if (ImGui::Button(fixed ? "Live" : "Live \xE2\x9C\x93", ImVec2(96, 28))) launcher_set_solar_fixed(ctx, 0);
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("Read the current sunlight where you are.");
  ImGui::SameLine(0, gap);
  if (ImGui::Button(fixed ? "Fixed \xE2\x9C\x93" : "Fixed", ImVec2(96, 28))) launcher_set_solar_fixed(ctx, 1);
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("Hold a chosen level. Makes no network request.");

  if (fixed) {
    ImGui::Dummy(ImVec2(0, 4));
    coloured(style->muted, "Level");
    ImGui::SameLine();
    int level = ctx->settings.solar_level;
    ImGui::SetNextItemWidth(200);
    if (ImGui::SliderInt("##solarlevel", &level, 0, 8, "%d / 8")) launcher_set_solar_level(ctx, level);
    return;
  }

  struct TextRow {
    const char *label, *field, *save, *cancel, *edit, *empty;
    char *buffer;
    size_t size;
    bool *editing;
    const char *stored;
    void (*set)(LauncherContext *, const char *);
    float min_width;
  } rows[] = {
      {"Postal code", "##solarzip", "Save", "Cancel", "Edit", "(not set \xE2\x80\x94 sensor stays dark)", s_postal_edit,
       sizeof s_postal_edit, &s_postal_editing, ctx->settings.solar_postal_code, launcher_set_solar_postal_code, 80},
      {"Country", "##solarcc", "Save##cc", "Cancel##cc", "Edit##cc", "us", s_region_edit, sizeof s_region_edit,
       &s_region_editing, ctx->settings.solar_region, launcher_set_solar_region, 60},
  };
  for (TextRow &r : rows) {
    ImGui::Dummy(ImVec2(0, 4));
    coloured(style->muted, r.label);
    ImGui::SameLine();
    if (*r.editing) {
      ImGui::SetNextItemWidth(std::max(r.min_width, ImGui::GetContentRegionAvail().x - 156 - 2 * gap));
      const bool enter = ImGui::InputText(r.field, r.buffer, r.size, ImGuiInputTextFlags_EnterReturnsTrue);
      ImGui::SameLine(0, gap);
      if (ImGui::Button(r.save, ImVec2(78, 28)) || enter) {
        r.set(ctx, r.buffer);
        *r.editing = false;
      }
      ImGui::SameLine(0, gap);
      if (ImGui::Button(r.cancel, ImVec2(78, 28))) *r.editing = false;
    } else {
      if (r.stored[0])
        ImGui::TextUnformatted(r.stored);
      else
        coloured(style->muted, r.empty);
      right_align(78);
      if (ImGui::Button(r.edit, ImVec2(78, 28))) {
        text_copy(r.buffer, r.size, r.stored);
        *r.editing = true;
      }
    }
  }
  ImGui::Dummy(ImVec2(0, 4));
  coloured(style->muted, "Full sun");
  ImGui::SameLine();
  int full = ctx->settings.solar_full_sun < 1 ? 900 : ctx->settings.solar_full_sun;
  ImGui::SetNextItemWidth(200);
  if (ImGui::SliderInt("##solarfullsun", &full, 300, 1200, "%d W/m\xC2\xB2")) launcher_set_solar_full_sun(ctx, full);
  if (ImGui::IsItemHovered())
    ImGui::SetTooltip("Irradiance that reads as a full gauge. Lower it in winter or at high latitude.");
}
