// The page library's page table and the pages drawn here: saves, Transfer Pak, online identity,
// the pak slot card and the Game Boy cartridge slot, and the cards around the bigger pages.
#include "launcher/lib_pages.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "launcher/lib_context.h"
#include "launcher/lib_helpers.h"
#include "launcher/lib_media.h"
#include "launcher/lib_options.h"
#include "launcher/lib_page_bodies.h"
#include "launcher/lib_pickers.h"
#include "launcher/lib_widgets.h"

// Maps page names to visibility tests and draw functions, and draws the save, pak and identity
// pages itself. A page's draw function ignores a null context, swaps a null style for the current
// one, opens a card and hands the inside to a body function. Pages with several cards first
// collect what to show, then compute a grid from the available width, then place one cell after
// another. Pak cards go through a second table, which picks the drawing function by the kind on
// the port. State lives in the context's settings, which widgets edit in place or through setters
// and file-picker completions, so later frames show the result.
LauncherTexture g_launcher_gb_cart_picture;
// Index 0 is drawn when there is no cartridge, it is not present or its icon kind is outside 1 to
// 4; the other entries are indexed directly by that kind.
LauncherTexture g_launcher_gb_cart_icons[5];

// May stay null, which selects the built-in style. The pointer is read again at each lookup, so
// whatever it points to has to outlive its use here.
const LauncherStyle *g_launcher_style;

namespace {

// Shared by both grids, with different meanings: the save page keeps its cells at this width,
// while the Transfer Pak page uses it to choose the column count and then stretches the cells.
constexpr float kCellWidth = 300;

// The values are matched to the fields of LauncherStyle by position, so reordering or inserting a
// field there silently shifts the entries here.
const LauncherStyle kDefaultStyle = {
    {0.13f, 0.14f, 0.17f, 1.0f},  // card
    {0.20f, 0.22f, 0.26f, 1.0f},  // control
    {0.27f, 0.30f, 0.36f, 1.0f},  // control hover
    {0.30f, 0.33f, 0.40f, 1.0f},  // border
    {0.38f, 0.62f, 0.96f, 1.0f},  // accent
    {0.05f, 0.06f, 0.08f, 1.0f},  // text on accent
    {0.93f, 0.94f, 0.97f, 1.0f},  // heading
    {0.86f, 0.88f, 0.92f, 1.0f},  // text
    {0.58f, 0.62f, 0.69f, 1.0f},  // muted
    {0.36f, 0.80f, 0.45f, 1.0f},  // ok
    {0.93f, 0.45f, 0.35f, 1.0f},  // fail
    18, 10, 16, 6, 6,
};

ImVec4 col(const LauncherColor &c) { return ImVec4(c.r, c.g, c.b, c.a); }

const LauncherStyle *style_or_default(const LauncherStyle *style) { return style ? style : launcher_style(); }

// A bordered card in the style's colours. fit: the height follows the content; otherwise the
// card fills the space it is given, without scrolling.
bool card_begin(const char *id, const LauncherStyle *style, float width, bool fit) {
  // The style is dereferenced at once, so callers resolve a null style before coming here.
  ImGui::PushStyleColor(ImGuiCol_ChildBg, col(style->card));
  ImGui::PushStyleColor(ImGuiCol_Border, col(style->border));
  ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, style->rounding);
  ImGuiChildFlags flags = ImGuiChildFlags_Borders | ImGuiChildFlags_AlwaysUseWindowPadding;
  ImGuiWindowFlags window = 0;
  if (fit)
    flags |= ImGuiChildFlags_AutoResizeY;
  else
    window = ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse;
  const bool open = ImGui::BeginChild(id, ImVec2(width, 0), flags, window);
  // The child has taken its colours and rounding by now. Popping them here, not in card_end, keeps
  // them from leaking into children opened inside the card, and keeps the stacks balanced when the
  // card is not open.
  ImGui::PopStyleVar();
  ImGui::PopStyleColor(2);
  return open;
}

// Must run even when card_begin returned false: ImGui wants one EndChild for each BeginChild, and
// the return value only says whether the contents are worth drawing.
void card_end() { ImGui::EndChild(); }

// An unbordered, transparent region whose height follows its content.
void region_begin(const char *id, float width) {
  // The caller closes the region with EndChild. Wrapping a card in one fixes the cell's width and
  // makes the whole cell a single item, which is what lets grid_place put the next cell beside it.
  ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
  ImGui::BeginChild(id, ImVec2(width, 0), ImGuiChildFlags_AutoResizeY);
  ImGui::PopStyleColor();
}

// Places cell i of a grid with `columns` columns and gap g: on the same line, or a new row.
void grid_place(int i, int columns, float gap) {
  if (i == 0) return;
  if (i % columns != 0) {
    ImGui::SameLine(0, gap);
  } else {
    // ImGui has already moved down by its own item spacing after the previous row. Taking that off
    // before adding g makes the vertical gap exactly g, equal to the horizontal one.
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() - ImGui::GetStyle().ItemSpacing.y + gap);
  }
}

// n cells need n * cell + (n - 1) * gap, so the most that fit is floor((width + gap) / (cell +
// gap)), held between 1 and the cell count. Width 940, gap 16 and cell 300 give 956 / 316 = 3.02,
// so 3 columns, or 2 if there are only two cells.
int grid_columns(float width, float gap, float cell, int cells) {
  if (cells < 1) return 1;
  if (!(cell + gap > 0)) return 1;
  const float c = std::floor((width + gap) / (cell + gap));
  // Written as a negated test so that a NaN also ends up as one column. The next line compares as
  // floats before converting, so a huge quotient is never cast to int.
  if (!(c >= 1)) return 1;
  return c >= float(cells) ? cells : int(c);
}

// Accepts both slash directions and returns a pointer into the given path, not a copy, so it lives
// only as long as the path. A path ending in a separator gives an empty name.
const char *file_name_of(const char *path) {
  const char *name = path;
  for (const char *p = path; *p; p++)
    if (*p == '/' || *p == '\\') name = p + 1;
  return name;
}

void muted_text(const LauncherStyle *style, const char *text) {
  ImGui::PushStyleColor(ImGuiCol_Text, col(style->muted));
  ImGui::TextUnformatted(text);
  ImGui::PopStyleColor();
}

bool aspect_row_shown(const LauncherContext *ctx) {
  return (ctx->aspect_labels && ctx->aspect_count > 0) || ctx->aspect_mask != 0;
}

}  // namespace

// The caller pairs this with launcher_card_end whether or not it returns true. The same end call
// also closes a launcher_region_begin, since both are plain ImGui children.
bool launcher_card_begin(const char *id, const LauncherStyle *style, float width, bool fit) {
  return card_begin(id, style_or_default(style), width, fit);
}
void launcher_card_end() { card_end(); }
void launcher_region_begin(const char *id, float width) { region_begin(id, width); }

const LauncherStyle *launcher_default_style() { return &kDefaultStyle; }
const LauncherStyle *launcher_style() { return g_launcher_style ? g_launcher_style : &kDefaultStyle; }

// ---- Pak kinds ----

const LauncherPakKind g_launcher_pak_kinds[] = {
    {0, "None", nullptr},
    {1, "Transfer Pak", launcher_gb_cart_slot_draw},
};

// The kind is used as a row index, so each row's position must equal its kind number. A kind
// outside the table falls back to the "None" row, so the result is never null.
const LauncherPakKind *launcher_pak_kind_row(const LauncherContext *ctx, int port) {
  const int kind = launcher_tpak_kind(ctx, port);
  return &g_launcher_pak_kinds[kind >= 0 && kind < kLauncherPakKindCount ? kind : 0];
}

// ---- The page table ----

namespace {
// A port counts as having a pak when its row has a drawing function; a new kind added with one
// shows up on the Transfer Pak page without further changes there.
bool pak_port(const LauncherContext *ctx, int port) { return launcher_pak_kind_row(ctx, port)->draw != nullptr; }
}  // namespace

// The extra last row has a null name and marks the end for code that walks the table. A null
// fourth field means the page has no visibility test. Adding a row means raising
// kLauncherPageCount too, or the initialiser no longer fits.
const LauncherPage g_launcher_pages[kLauncherPageCount + 1] = {
    {"game", 0, 0, nullptr, launcher_page_game_draw},
    {"controller", 0, 1, nullptr, launcher_page_controller_draw},
    {"identity", 0, 1, launcher_page_identity_visible, launcher_page_identity_draw},
    {"save", 0, 2, launcher_page_save_visible, launcher_page_save_draw},
    {"tpak", 0, 1, launcher_page_tpak_visible, launcher_page_tpak_draw},
    {"video", 1, 0, nullptr, launcher_page_video_draw},
    {"audio", 1, 1, nullptr, launcher_page_audio_draw},
    {"input", 1, 1, launcher_page_input_visible, launcher_page_input_draw},
    {"system", 1, 1, launcher_page_system_visible, launcher_page_system_draw},
    {"solar", 1, 1, launcher_page_solar_visible, launcher_page_solar_draw},
    {"hotkeys", 1, 2, nullptr, launcher_page_hotkeys_draw},
    {"controller_config", 2, 2, nullptr, launcher_page_controller_config_draw},
    {nullptr, 0, 0, nullptr, nullptr},
};

// ---- Visibility tests ----

bool launcher_page_save_visible(const LauncherContext *ctx) {
  // Kind 2 shows the page unconditionally, kind 1 only with a battery save, and other kinds hide
  // it. launcher_page_save_draw branches on the same field, so a new kind has to be handled in
  // both.
  if (!ctx || !ctx->console) return false;
  if (ctx->console->save_kind == 2) return true;
  if (ctx->console->save_kind == 1) return ctx->has_battery_save != 0;
  return false;
}

bool launcher_page_tpak_visible(const LauncherContext *ctx) {
  if (!ctx || !ctx->has_pak_page) return false;
  const int players = launcher_player_count(ctx);
  for (int p = 0; p < players; p++)
    if (pak_port(ctx, p)) return true;
  return false;
}

bool launcher_page_input_visible(const LauncherContext *ctx) {
  return launcher_multitap1_offered(ctx) || launcher_multitap2_offered(ctx) || launcher_virtual_stylus_offered(ctx);
}

bool launcher_page_system_visible(const LauncherContext *ctx) { return launcher_bios_retail(ctx); }
bool launcher_page_solar_visible(const LauncherContext *ctx) { return ctx && ctx->has_solar_sensor; }
bool launcher_page_identity_visible(const LauncherContext *ctx) { return ctx && ctx->has_online_identity; }

// ---- Card wrappers ----

bool launcher_video_card_fits_content(const LauncherContext *ctx) {
  // The result becomes the card's fit flag: with at least one option the card shrinks to its rows,
  // with none it fills the space it is given. An option added to the display page needs its
  // condition here as well.
  if (!ctx) return false;
  return launcher_display_options_present(ctx) || aspect_row_shown(ctx) || ctx->has_shader_presets ||
         ctx->has_sharp_fractional || ctx->has_affine_smoothing || ctx->has_frame_blending || ctx->has_vsync_modes ||
         ctx->has_run_ahead || ctx->layout_count > 0 || ctx->has_integer_scaling || ctx->has_hd_textures;
}

bool launcher_audio_card_fits_content(const LauncherContext *ctx) {
  if (!ctx) return false;
  // A single language is enough, but a device count without a name list does not count.
  return ctx->has_hq_spu || ctx->language_count >= 1 || (ctx->audio_device_names && ctx->audio_device_count > 0);
}

void launcher_page_game_draw(LauncherContext *ctx, const LauncherStyle *style) {
  if (!ctx) return;
  // No card is opened here, unlike the video and audio pages; the body receives the resolved style
  // directly.
  launcher_game_page_draw(ctx, style_or_default(style), false);
}

void launcher_page_controller_draw(LauncherContext *ctx, const LauncherStyle *style) {
  if (!ctx) return;
  launcher_player_cards_draw(ctx, style_or_default(style));
}

void launcher_page_controller_config_draw(LauncherContext *ctx, const LauncherStyle *style) {
  if (!ctx) return;
  launcher_controller_page_draw(ctx, style_or_default(style));
}

void launcher_page_video_draw(LauncherContext *ctx, const LauncherStyle *style) {
  if (!ctx) return;
  style = style_or_default(style);
  if (card_begin("disp", style, 0, launcher_video_card_fits_content(ctx))) launcher_display_page_draw(ctx, style);
  card_end();
}

void launcher_page_audio_draw(LauncherContext *ctx, const LauncherStyle *style) {
  if (!ctx) return;
  style = style_or_default(style);
  if (card_begin("audio", style, 0, launcher_audio_card_fits_content(ctx))) launcher_audio_page_draw(ctx, style);
  card_end();
}

void launcher_page_input_draw(LauncherContext *ctx, const LauncherStyle *style) {
  if (!ctx) return;
  style = style_or_default(style);
  if (card_begin("input", style, 0, true)) launcher_input_page_draw(ctx, style);
  card_end();
}

void launcher_page_system_draw(LauncherContext *ctx, const LauncherStyle *style) {
  if (!ctx) return;
  style = style_or_default(style);
  if (card_begin("system", style, 0, true)) launcher_system_page_draw(ctx, style);
  card_end();
}

void launcher_page_solar_draw(LauncherContext *ctx, const LauncherStyle *style) {
  if (!ctx) return;
  style = style_or_default(style);
  if (card_begin("solar", style, 0, true)) launcher_solar_page_draw(ctx, style);
  card_end();
}

void launcher_page_hotkeys_draw(LauncherContext *ctx, const LauncherStyle *style) {
  if (!ctx) return;
  style = style_or_default(style);
  if (card_begin("hotkeys", style, 0, true)) launcher_hotkeys_page_draw(ctx, style);
  card_end();
}

// ---- Save page ----

LauncherGrid launcher_save_grid(const LauncherContext *ctx, float width, float gap) {
  // The result when there is no memory-card page: no cells, one column.
  LauncherGrid grid{0, 1, kCellWidth};
  if (!ctx || !ctx->console || ctx->console->save_kind != 2) return grid;
  const int slots = ctx->console->memory_card_slots;
  // A slot count other than 1 or 2 is treated as 2. Quick mods, when offered, add one more cell at
  // the end.
  const int k = (slots == 1 || slots == 2) ? slots : 2;
  grid.cells = k + (ctx->has_quick_mods ? 1 : 0);
  const float d_raw = std::floor((width + gap) / (gap + kCellWidth));
  const int d = d_raw >= 1 ? int(std::min(d_raw, 64.0f)) : 1;
  // Below 300 a fixed cell would overflow, so the single column shrinks to the width: 250 gives
  // one cell of 250. At width 640 with gap 16, 656 / 316 = 2.07 gives two columns of 300, and a
  // third cell starts a second row.
  if (std::min(grid.cells, d) == 1 && width < kCellWidth) grid.cell_width = width;
  grid.columns = grid_columns(width, gap, grid.cell_width, grid.cells);
  return grid;
}

void launcher_page_save_draw(LauncherContext *ctx, const LauncherStyle *style) {
  if (!ctx || !ctx->console) return;
  style = style_or_default(style);
  if (ctx->console->save_kind != 2) {
    if (card_begin("save", style, 0, true)) {
      launcher_section_header("SAVES");
      launcher_password_page_draw(ctx, style);
    }
    card_end();
    return;
  }
  const float gap = style->item_gap;
  const LauncherGrid grid = launcher_save_grid(ctx, ImGui::GetContentRegionAvail().x, gap);
  // Recovers the number of memory-card cells from the grid, so the slot rule stays in
  // launcher_save_grid alone. Indices from here up are the quick-mods cell.
  const int cards = grid.cells - (ctx->has_quick_mods ? 1 : 0);
  for (int i = 0; i < grid.cells; i++) {
    grid_place(i, grid.columns, gap);
    char id[16];
    if (i < cards) {
      snprintf(id, sizeof id, "mcc%d", i);
      // The outer region sets the cell width; the card inside passes width 0 to fill it and grows
      // with its content. The buffer can be reused for the inner id because ImGui is done with the
      // first one when the call returns.
      region_begin(id, grid.cell_width);
      snprintf(id, sizeof id, "mcp%d", i);
      if (card_begin(id, style, 0, true)) launcher_memory_card_slot_draw(ctx, style, i);
      card_end();
      ImGui::EndChild();
    } else {
      ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
      // This cell has a set height of 250 because its card is opened with fit off and fills its
      // parent, so there is no content height to follow.
      ImGui::BeginChild("qmc", ImVec2(grid.cell_width, 250));
      ImGui::PopStyleColor();
      if (card_begin("qmp", style, 0, false)) launcher_quick_mods_draw(ctx);
      card_end();
      ImGui::EndChild();
    }
  }
}

// ---- Transfer Pak page ----

LauncherGrid launcher_tpak_grid(int count, float width, float gap) {
  // With no ports the grid is one column of full width, and the division below is not reached.
  LauncherGrid grid{count, 1, width};
  if (count < 1) return grid;
  grid.columns = grid_columns(width, gap, kCellWidth, count);
  // Cells share what the gaps leave. Four ports at width 700 and gap 20 give 720 / 320 = 2.25, so
  // two columns of (700 - 20) / 2 = 340.
  const float w = (width - float(grid.columns - 1) * gap) / float(grid.columns);
  grid.cell_width = w < 1 ? width : w;
  return grid;
}

void launcher_page_tpak_draw(LauncherContext *ctx, const LauncherStyle *style) {
  if (!ctx) return;
  style = style_or_default(style);
  int ports[kLauncherPaks];
  int count = 0;
  const int players = launcher_player_count(ctx);
  // Ports are gathered first because the grid needs their count. The real port number is kept:
  // with paks on ports 0 and 2, cells 0 and 1 draw ports 0 and 2. The second condition keeps the
  // array in bounds.
  for (int p = 0; p < players && count < kLauncherPaks; p++)
    if (pak_port(ctx, p)) ports[count++] = p;
  if (count == 0) return;
  const float gap = style->group_gap;
  const LauncherGrid grid = launcher_tpak_grid(count, ImGui::GetContentRegionAvail().x, gap);
  for (int i = 0; i < count; i++) {
    grid_place(i, grid.columns, gap);
    launcher_pak_slot_draw(ctx, style, ports[i], grid.cell_width);
  }
}

// ---- Pak slot card ----

void launcher_pak_slot_draw(LauncherContext *ctx, const LauncherStyle *style, int port, float width) {
  // Checked before anything is drawn, so an invalid port leaves no half-open region behind.
  if (!ctx || port < 0 || port >= kLauncherPaks) return;
  style = style_or_default(style);
  const LauncherPakKind *row = launcher_pak_kind_row(ctx, port);
  char id[16];
  // The port is part of both child ids, so several slot cards on one page do not merge into the
  // same child window.
  snprintf(id, sizeof id, "pk%d", port);
  region_begin(id, width);
  snprintf(id, sizeof id, "pak%d", port);
  if (card_begin(id, style, 0, true)) {
    ImGui::PushID(port);
    launcher_player_header(port, row->label);
    if (row->draw) row->draw(ctx, style, port);
    ImGui::PopID();
  }
  card_end();
  ImGui::EndChild();
}

// ---- Game Boy cartridge slot ----

void launcher_gb_cart_name(const LauncherContext *ctx, int port, char *out, size_t size) {
  if (!out || size == 0) return;
  // Cleared before the port check, so a caller with a bad port still gets a terminated, empty
  // string.
  out[0] = 0;
  if (!ctx || port < 0 || port >= kLauncherPaks) return;
  const char *cart = ctx->settings.tpak_cart_path[port];
  const char *text = "Empty";
  if (cart[0]) {
    const LauncherTpakInfo &info = ctx->tpak_info[port];
    // The cartridge's own title wins only when the cartridge is present and the title is not
    // blank; otherwise the file name stands in, so "roms/a.gb" shows as "a.gb".
    text = ctx->tpak_present[port] && info.title[0] ? info.title : file_name_of(cart);
  }
  snprintf(out, size, "%.*s", int(std::min(size_t(1023), strnlen(text, 1023))), text);
}

void launcher_gb_cart_detail(const LauncherContext *ctx, int port, char *out, size_t size) {
  if (!out || size == 0) return;
  out[0] = 0;
  if (!ctx || port < 0 || port >= kLauncherPaks) return;
  if (!ctx->settings.tpak_cart_path[port][0]) {
    snprintf(out, size, "No cartridge");
    return;
  }
  const LauncherTpakInfo &info = ctx->tpak_info[port];
  // Lengths are bounded by the field sizes, so neither field needs a terminating NUL. An id is
  // shown only next to a summary; without a summary the text is "No save data".
  const int summary = int(strnlen(info.save_summary, sizeof info.save_summary));
  const int save_id = int(strnlen(info.save_id, sizeof info.save_id));
  if (ctx->tpak_present[port] && summary && save_id)
    snprintf(out, size, "%.*s  \xC2\xB7  ID %.*s", summary, info.save_summary, save_id, info.save_id);
  else if (ctx->tpak_present[port] && summary)
    snprintf(out, size, "%.*s", summary, info.save_summary);
  else
    snprintf(out, size, "No save data");
}

void launcher_gb_cart_slot_draw(LauncherContext *ctx, const LauncherStyle *style, int port) {
  if (!ctx || port < 0 || port >= kLauncherPaks) return;
  style = style_or_default(style);
  // Both exits below pop this id, including the early return for an empty slot. A new return needs
  // its own PopID.
  ImGui::PushID("gbslot");
  const float width = std::min(ImGui::GetContentRegionAvail().x, 420.0f);
  // The right column starts 100 in from the left: 88 for the picture and 12 of space. At the full
  // 420 the buttons are 320 wide; on a narrow card they stop shrinking at 80.
  const float button = std::max(80.0f, width - 100);
  // Read once per frame. After Remove is pressed, the rest of this frame still lays out the filled
  // slot, and the next frame draws it empty.
  const bool has_cart = ctx->settings.tpak_cart_path[port][0] != 0;
  const ImVec2 top = ImGui::GetCursorScreenPos();

  // The cartridge picture, or an empty box of its size.
  const LauncherTexture &pic = g_launcher_gb_cart_picture;
  if (pic.id != 0 && pic.width > 0 && pic.height > 0) {
    // The smaller ratio keeps the proportions within 88 by 112: a 176 by 112 picture is scaled by
    // 0.5 to 88 by 56.
    const float s = std::min(88.0f / float(pic.width), 112.0f / float(pic.height));
    ImGui::Image(ImTextureRef(ImTextureID(pic.id)), ImVec2(float(pic.width) * s, float(pic.height) * s));
  } else {
    ImGui::Dummy(ImVec2(88, 112));
  }

  const float x = top.x + 100;
  int icon = 0;
  if (has_cart && ctx->tpak_present[port]) {
    const int kind = ctx->tpak_info[port].icon_kind;
    if (kind >= 1 && kind <= 4) icon = kind;
  }
  ImGui::SetCursorScreenPos(ImVec2(x, top.y));
  launcher_image_fit(&g_launcher_gb_cart_icons[icon], 28, 28);

  char text[256], fitted[320];
  launcher_gb_cart_name(ctx, port, text, sizeof text);
  // The name starts 32 after the icon's left edge, so this limit makes it end level with the right
  // edge of the buttons.
  launcher_ellipsize(text, button - 32, fitted, sizeof fitted);
  ImGui::SetCursorScreenPos(ImVec2(x + 32, top.y + 2));
  ImGui::PushStyleColor(ImGuiCol_Text, col(has_cart ? style->text : style->muted));
  ImGui::TextUnformatted(fitted);
  ImGui::PopStyleColor();

  launcher_gb_cart_detail(ctx, port, text, sizeof text);
  ImGui::SetCursorScreenPos(ImVec2(x, top.y + ImGui::GetTextLineHeight() + 4));
  muted_text(style, text);

  static const char *const kCartPatterns[] = {"*.gb", "*.gbc"};
  ImGui::SetCursorScreenPos(ImVec2(x, top.y + 48));
  if (ImGui::Button(has_cart ? "Change cartridge..." : "Insert cartridge...", ImVec2(button, 28)))
    launcher_request_open_file(ctx, "Select Game Boy cartridge", kCartPatterns, 2, "Game Boy cartridge (.gb .gbc)",
                               launcher_done_tpak_cartridge(ctx, port));
  if (has_cart) {
    ImGui::SetCursorScreenPos(ImVec2(x, top.y + 80));
    if (ImGui::Button("Remove", ImVec2(button, 26))) {
      // The kind is read after the clear, because the toggle is wanted only if clearing left the
      // port without a pak.
      launcher_tpak_clear(ctx, port);
      // The pak stays attached, empty.
      if (launcher_tpak_kind(ctx, port) == 0) launcher_tpak_toggle(ctx, port);
    }
  }

  // Back to the left edge, below both columns: the picture box ends at 112 and the Remove button
  // at 80 + 26 = 106.
  ImGui::SetCursorScreenPos(ImVec2(top.x, top.y + 122));
  if (!has_cart) {
    // Moving the cursor alone does not enlarge an ImGui window; an item has to follow. This empty
    // one makes the auto-sized card reach down to the new position.
    ImGui::Dummy(ImVec2(0, 0));
    ImGui::PopID();
    return;
  }
  muted_text(style, "Battery save");
  const char *save = ctx->settings.tpak_save_path[port];
  launcher_ellipsize(save[0] ? file_name_of(save) : "Default (runtime chooses)", width, fitted, sizeof fitted);
  ImGui::TextUnformatted(fitted);
  // Two buttons and the gap between them fill the width exactly: 420 with a gap of 10 gives 205
  // each.
  const float half = (width - style->item_gap) / 2;
  static const char *const kSavePatterns[] = {"*.srm"};
  if (ImGui::Button("Browse save...", ImVec2(half, 26)))
    launcher_request_open_file(ctx, "Select battery save", kSavePatterns, 1, "Game Boy battery save (.srm)",
                               launcher_done_tpak_save(ctx, port));
  ImGui::SameLine(0, style->item_gap);
  if (ImGui::Button("Use default", ImVec2(half, 26))) launcher_tpak_set_save(ctx, port, "");
  ImGui::PopID();
}

// ---- Online identity page ----

void launcher_page_identity_draw(LauncherContext *ctx, const LauncherStyle *style) {
  if (!ctx) return;
  style = style_or_default(style);
  if (card_begin("identity", style, 0, true)) {
    launcher_section_header("ONLINE");
    muted_text(style, "Player name");
    // A tiny negative width tells ImGui to stretch the field to the right edge.
    ImGui::SetNextItemWidth(-FLT_MIN);
    // Edits the settings buffer directly, with no separate apply step; the size passed includes
    // the terminator.
    ImGui::InputTextWithHint("##player_name", "console default", ctx->settings.player_name,
                             sizeof ctx->settings.player_name);
    if (ImGui::IsItemHovered())
      ImGui::SetTooltip("The name other players see online (the console nickname). Leave empty for the default.");
    if (ctx->identity_note && ctx->identity_note[0]) {
      ImGui::SetCursorPosY(ImGui::GetCursorPosY() + 4);
      ImGui::PushStyleColor(ImGuiCol_Text, col(style->muted));
      // Passed through "%s" so a percent sign in the note is not read as a format, and wrapped
      // because muted_text would run past the card's edge.
      ImGui::TextWrapped("%s", ctx->identity_note);
      ImGui::PopStyleColor();
    }
  }
  card_end();
}

// ---- Cover ordering ----

bool launcher_cover_less(const std::string &a, const std::string &b) {
  // The side comes from the file name alone, so folder names cannot affect it. Equal sides fall
  // back to the whole path, so only identical paths tie and sorting gives the same order whatever
  // the input order.
  const int side_a = launcher_cover_side(file_name_of(a.c_str()));
  const int side_b = launcher_cover_side(file_name_of(b.c_str()));
  if (side_a != side_b) return side_a < side_b;
  return a < b;  // std::string compares as unsigned bytes
}
