// Drawing helpers of the launcher page library, the cover listing, gamepad slots and button
// names, the shader preset scan and the mod-feature predicates.
#include "launcher/lib_widgets.h"

#include <SDL3/SDL.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "launcher/lib_helpers.h"
#include "launcher/lib_options.h"
#include "launcher/lib_pages.h"
#include "launcher/lib_paths.h"
#include "mods/mod_provider.h"
#include "services/text.h"

namespace fs = std::filesystem;

namespace {

// Three bytes of UTF-8 and the terminator, so sizeof gives 4; launcher_ellipsize counts on that in
// its length check.
const char kEllipsis[] = "\xE2\x80\xA6";  // "…"

// For draw-list calls, which take a packed colour. ImGui::GetColorU32 also multiplies in the
// global style alpha, so these shapes fade together with the ordinary widgets.
ImU32 to_u32(const LauncherColor &c) { return ImGui::GetColorU32(ImVec4(c.r, c.g, c.b, c.a)); }
ImVec4 to_vec(const LauncherColor &c) { return ImVec4(c.r, c.g, c.b, c.a); }
// Lets the helpers that call it accept a null style; they then use the library-wide one.
const LauncherStyle *style_of(const LauncherStyle *style) { return style ? style : launcher_style(); }

// A row is found by the exact text of its label, so rewording a label on a page without changing
// it here makes its tooltip disappear.
struct HelpRow {
  const char *label;
  const char *help;
};
constexpr HelpRow kHelp[] = {
    {"Volume", "Adjust output volume without changing game speed."},
    {"Sample rate", "Choose the host audio output sample rate; game speed is unchanged."},
    {"High-quality SPU", "Enhanced audio processing where supported; audible differences can be subtle."},
    {"VSync",
     "Synchronize presentation with the display to reduce tearing. This does not increase game simulation speed."},
    {"Renderer", "Choose the graphics backend. OpenGL is needed for external texture replacements."},
    {"Internal resolution", "Choose the resolution used to draw the game; higher settings require more GPU work."},
    {"Dynamic resolution", "Allow internal resolution to decrease when the GPU cannot keep up."},
    {"Lowest resolution", "Lowest resolution permitted by dynamic resolution."},
    {"Antialiasing", "Smooth polygon edges; higher quality can require more GPU work."},
    {"FMV filtering", "Choose how original video frames are scaled. This does not add video detail."},
    {"Language", "Select the launcher interface language. The game's own language may be selected separately."},
};

constexpr const char *kRunAheadHelp =
    "Emulate ahead and show a frame from the future, so\nthe game's own input lag is hidden. Each frame of depth\n"
    "costs one extra emulated frame -- start at 1.\n\nLocal only: the runtime turns it off during netplay,\n"
    "where a peer's input cannot be predicted.";

// A header in the accent colour: the bar, then the text spaced out one character at a time.
void spaced_header(const char *text) {
  const LauncherStyle *st = launcher_style();
  ImDrawList *dl = ImGui::GetWindowDrawList();
  const ImVec2 p = ImGui::GetCursorScreenPos();
  const float h = ImGui::GetTextLineHeight();
  const ImU32 col = to_u32(st->accent);
  dl->AddRectFilled(ImVec2(p.x, p.y + h * 0.12f), ImVec2(p.x + 3.0f, p.y + h * 0.90f), col, 1.5f);
  // The text starts after the bar's 3 pixels and a gap of 10.
  float x = p.x + 3.0f + 10.0f;
  for (const char *s = launcher_str_or_empty(text); *s;) {
    // Steps over the continuation bytes (10xxxxxx), so a character of several bytes is drawn and
    // measured whole instead of being split by the spacing.
    const char *next = s + 1;
    while (*next && (static_cast<unsigned char>(*next) & 0xC0) == 0x80) ++next;  // one UTF-8 character
    dl->AddText(ImVec2(x, p.y), col, s, next);
    x += ImGui::CalcTextSize(s, next).x + 2.2f;
    s = next;
  }
  // Draw-list output takes no room in the layout. This item claims the width walked by x and one
  // text line, so the next widget lands below the header.
  ImGui::Dummy(ImVec2(x - p.x, h));
}

// The help-aware combo behind launcher_combo_row and the two fixed rows.
int combo_with_help(const char *label, const LauncherStyle *style, const char *id, const LauncherComboItem *items,
                    int count, int current, const char *help) {
  const LauncherStyle *st = style_of(style);
  float widest = 0.0f;
  const char *shown = "";
  for (int i = 0; i < count; ++i) {
    const char *caption = launcher_str_or_empty(items[i].caption);
    widest = std::max(widest, ImGui::CalcTextSize(caption).x);
    // The first item with the current value supplies the preview text. When no item has that value
    // the preview stays empty and current is returned unless the user picks something.
    if (items[i].value == current && !*shown) shown = caption;
  }
  const float width = launcher_combo_width(label, st, widest, true);
  launcher_setting_label(label, st, width);
  // The last item is still the label here, because SameLine adds none. The label call has already
  // shown any help from kHelp; this covers help passed in by the caller, as the run-ahead row
  // does.
  if (help && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", help);
  int result = current;
  ImGui::SetNextItemWidth(width);
  if (ImGui::BeginCombo(id ? id : "##combo", shown)) {
    for (int i = 0; i < count; ++i) {
      // The index serves as the ID, so two items with the same caption remain separate choices.
      ImGui::PushID(i);
      if (ImGui::Selectable(launcher_str_or_empty(items[i].caption), items[i].value == current))
        result = items[i].value;
      ImGui::PopID();
    }
    ImGui::EndCombo();
  }
  return result;
}

bool ascii_contains(const std::string &hay, const char *needle) { return hay.find(needle) != std::string::npos; }

}  // namespace

// ---- Text and layout ----

const char *launcher_str_or_empty(const char *text) { return text ? text : ""; }

// Keeps the end of the text, which is the telling part of a long path. Text that fits is copied
// whole; otherwise ever shorter tails are measured until one fits behind the ellipsis, and if none
// does the ellipsis stands alone. The width is measured in the current font, so a font must be
// active.
void launcher_ellipsize(const char *text, float width, char *buffer, size_t size) {
  if (!buffer || size == 0) return;
  text = launcher_str_or_empty(text);
  if (ImGui::CalcTextSize(text).x <= width) {
    text_copy(buffer, size, text);
    return;
  }
  // "…" and the longest tail that fits; tails start on character boundaries only.
  char candidate[320];
  const size_t n = strlen(text);
  for (size_t drop = 1; drop < n; ++drop) {
    // A continuation byte cannot begin a tail, as that would cut a character in two.
    if ((static_cast<unsigned char>(text[drop]) & 0xC0) == 0x80) continue;
    // With 4 bytes for the ellipsis and its terminator, a tail may have 316 bytes at most. A text
    // of 1000 bytes is therefore first measured at drop 684.
    if (n - drop + sizeof kEllipsis > sizeof candidate) continue;  // at most 319 bytes are measured
    snprintf(candidate, sizeof candidate, "%s%s", kEllipsis, text + drop);
    if (ImGui::CalcTextSize(candidate).x <= width) {
      text_copy(buffer, size, candidate);
      return;
    }
  }
  text_copy(buffer, size, kEllipsis);
}

void launcher_section_header(const char *text) { spaced_header(text); }

void launcher_player_header(int player, const char *name) {
  char line[160];
  snprintf(line, sizeof line, "%s %d - %s", "PLAYER", player + 1, launcher_str_or_empty(name));
  // Only ASCII letters are raised; the bytes of other UTF-8 characters pass through unchanged.
  // Player 0 named "Pad" gives "PLAYER 1 - PAD".
  for (char *c = line; *c; ++c)
    if (*c >= 'a' && *c <= 'z') *c = char(*c - 'a' + 'A');
  spaced_header(line);
}

const char *launcher_setting_help(const char *label) {
  if (!label) return nullptr;
  for (const HelpRow &row : kHelp)
    if (strcmp(row.label, label) == 0) return row.help;
  return nullptr;
}

void launcher_setting_label(const char *label, const LauncherStyle *style, float width) {
  const LauncherStyle *st = style_of(style);
  // Read before the label is drawn, while it still spans the whole row.
  const float avail = ImGui::GetContentRegionAvail().x;
  ImGui::TextColored(to_vec(st->muted), "%s", launcher_str_or_empty(label));
  const char *help = launcher_setting_help(label);
  if (help && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", help);
  const float label_w = ImGui::GetItemRectSize().x;
  // Pushes the next widget, width pixels wide, against the right edge. With 400 available, a label
  // of 80 and a control of 150, the gap is 170 and the control ends at 400. On a narrow row the
  // gap stops shrinking at item_gap. The caller must draw its control next, as the line is left
  // open.
  ImGui::SameLine(0.0f, std::max(st->item_gap, avail - label_w - width));
}

void launcher_label_cell(const char *label, const LauncherStyle *style, float x) {
  const LauncherStyle *st = style_of(style);
  // x counts from where the label began, not from its end, so rows that pass the same x line up
  // whatever the length of their labels.
  const float start = ImGui::GetCursorPosX();
  ImGui::TextColored(to_vec(st->muted), "%s", launcher_str_or_empty(label));
  if (x > 0.0f)
    ImGui::SameLine(start + x);
  else
    ImGui::SameLine(0.0f, st->item_gap);
}

float launcher_combo_width(const char *label, const LauncherStyle *style, float widest, bool with_arrow) {
  const LauncherStyle *st = style_of(style);
  // The arrow button of a combo is a square as high as the frame, hence the frame height added to
  // the caption and its padding.
  float w = ImGui::GetStyle().FramePadding.x * 2.0f + widest + (with_arrow ? ImGui::GetFrameHeight() : 0.0f);
  w = std::max(w, 150.0f);
  const float room =
      ImGui::GetContentRegionAvail().x - ImGui::CalcTextSize(launcher_str_or_empty(label)).x - st->item_gap;
  // The width shrinks to the room beside the label but not under 150. With 300 available, a label
  // of 100 and a gap of 10, the room is 190 and a wish of 220 becomes 190; a room of 120 still
  // gives 150.
  if (w > room) w = std::max(room, 150.0f);
  return w;
}

// widest points to a float that collects the maximum over several calls, so the caller must set it
// to a start value before the first one.
void launcher_measure_label(const char *text, void *widest) {
  if (!widest) return;
  float *w = static_cast<float *>(widest);
  *w = std::max(*w, ImGui::CalcTextSize(launcher_str_or_empty(text)).x);
}

void launcher_check_row(const char *label, const char *value, const LauncherStyle *style, bool show_mark, bool ok) {
  const LauncherStyle *st = style_of(style);
  // The same row works inside and outside a table. Inside one it starts its own table row and uses
  // columns 0 and 1, and column 2 for the mark, so a table with marks needs three columns.
  const bool in_table = ImGui::GetCurrentTable() != nullptr;
  if (in_table) {
    ImGui::TableNextRow();
    ImGui::TableSetColumnIndex(0);
  }
  ImGui::TextColored(to_vec(st->muted), "%s", launcher_str_or_empty(label));
  if (in_table)
    ImGui::TableSetColumnIndex(1);
  else
    ImGui::SameLine(0.0f, st->item_gap);
  ImGui::TextUnformatted(launcher_str_or_empty(value));
  if (!show_mark) return;
  if (in_table)
    ImGui::TableSetColumnIndex(2);
  else
    ImGui::SameLine(0.0f, st->item_gap);
  launcher_check_mark(ok, st);
}

void launcher_check_mark(bool ok, const LauncherStyle *style) {
  const LauncherStyle *st = style_of(style);
  const float h = ImGui::GetTextLineHeight();
  const ImVec2 p = ImGui::GetCursorScreenPos();
  ImDrawList *dl = ImGui::GetWindowDrawList();
  // The stroke grows with the font but stays at least 1.5 pixels wide, so the mark remains visible
  // in small text.
  const float t = std::max(1.5f, h * 0.12f);
  if (ok) {
    const ImU32 c = to_u32(st->ok);
    const ImVec2 a(p.x + h * 0.15f, p.y + h * 0.55f), b(p.x + h * 0.40f, p.y + h * 0.80f),
        e(p.x + h * 0.85f, p.y + h * 0.20f);
    dl->AddLine(a, b, c, t);
    dl->AddLine(b, e, c, t);
  } else {
    const ImU32 c = to_u32(st->fail);
    dl->AddLine(ImVec2(p.x + h * 0.2f, p.y + h * 0.2f), ImVec2(p.x + h * 0.8f, p.y + h * 0.8f), c, t);
    dl->AddLine(ImVec2(p.x + h * 0.8f, p.y + h * 0.2f), ImVec2(p.x + h * 0.2f, p.y + h * 0.8f), c, t);
  }
  // Reserves a square of one line height, the same for both marks, so a change of state does not
  // move what follows.
  ImGui::Dummy(ImVec2(h, h));
}

// ---- Outcome notes ----

const char *const kLauncherProfileSavedText = "Input Profile Saved!";
const char *const kLauncherProfileNotSavedText = "Input Profile Not Saved - the file could not be written.";

void launcher_saved_note_set(LauncherSavedNote *note, bool ok, const char *text) {
  if (!note) return;
  // The note stays for 2.5 seconds on ImGui's clock. Without a context there is no clock to ask,
  // and the time counts as 0.
  note->until = (ImGui::GetCurrentContext() ? ImGui::GetTime() : 0) + 2.5;
  note->ok = ok;
  // Only the pointer is kept, so the text must live until the note has expired; string literals
  // do. Null selects the standard wording for the outcome when the note is drawn.
  note->text = text;
}

void launcher_saved_note_draw(const LauncherStyle *style, const LauncherSavedNote &note) {
  // Unlike most helpers here, a null style draws nothing instead of falling back to the default.
  if (!style || ImGui::GetTime() >= note.until) return;
  const LauncherColor &c = note.ok ? style->heading : style->fail;
  const char *text = note.text ? note.text : note.ok ? kLauncherProfileSavedText : kLauncherProfileNotSavedText;
  ImGui::TextColored(ImVec4(c.r, c.g, c.b, c.a), "%s", text);
}

int launcher_combo_row(const char *label, const LauncherStyle *style, const char *id, const LauncherComboItem *items,
                       int count, int current) {
  // With a count of 0 the loops never touch the null list; the row then shows an empty combo.
  if (!items) count = 0;
  return combo_with_help(label, style, id, items, count, current, nullptr);
}

void launcher_fullscreen_row(LauncherContext *ctx, const LauncherStyle *style) {
  if (!ctx) return;
  static const LauncherComboItem kItems[] = {{0, "Off"}, {1, "Borderless"}, {2, "Exclusive"}};
  const int current = ctx->settings.fullscreen;
  const int picked = combo_with_help("Fullscreen", style, "##fullscreen", kItems, 3, current, nullptr);
  // The setter is called only on a real change, not on every frame the row is drawn.
  if (picked != current) launcher_set_fullscreen(ctx, picked);
}

void launcher_run_ahead_row(LauncherContext *ctx, const LauncherStyle *style) {
  if (!ctx) return;
  static const LauncherComboItem kItems[] = {
      {0, "Off"}, {1, "1 frame"}, {2, "2 frames"}, {3, "3 frames"}, {4, "4 frames"}};
  const int current = ctx->settings.run_ahead;
  const int picked = combo_with_help("Run-ahead", style, "##run_ahead", kItems, 5, current, kRunAheadHelp);
  if (picked != current) launcher_set_run_ahead(ctx, picked);
}

float launcher_vsync_combo_width(const LauncherStyle *style) {
  float widest = 0.0f;
  // These captions fix the width, so they have to match the ones the VSync combo lists or its
  // widest entry may be cut.
  for (const char *c : {"Off", "On", "Adaptive"}) widest = std::max(widest, ImGui::CalcTextSize(c).x);
  return launcher_combo_width("VSync", style, widest, true);
}

void launcher_pak_kind_combo(LauncherContext *ctx, int player, float width) {
  if (!ctx) return;
  static const char *const kKinds[2] = {"None", "Transfer Pak"};
  int kind = launcher_tpak_kind(ctx, player);
  // The value indexes kKinds, so anything outside 0 and 1 is shown as "None".
  if (kind < 0 || kind > 1) kind = 0;
  ImGui::SetNextItemWidth(width);
  if (ImGui::BeginCombo("##pakkind", kKinds[kind])) {
    for (int k = 0; k < 2; ++k)
      if (ImGui::Selectable(kKinds[k], k == kind) && k != kind) launcher_tpak_toggle(ctx, player);
    ImGui::EndCombo();
  }
}

void launcher_port_type_buttons(LauncherContext *ctx, const LauncherStyle *style, int port, float width) {
  if (!ctx || port < 0 || port >= kLauncherPlayers) return;
  const LauncherStyle *st = style_of(style);
  static const LauncherControllerType kFallback[2] = {{1, "Analog", 0}, {2, "D-Pad", 0}};
  const LauncherConsole *console = ctx->console;
  const bool listed = console && console->controller_types && console->controller_type_count > 0;
  // The console's own controller types come first. Without a list the two built-in types stand in,
  // and at most eight listed types get a button.
  const LauncherControllerType *types = listed ? console->controller_types : kFallback;
  const int n = listed ? std::min(console->controller_type_count, 8) : 2;
  const bool keyboard = ctx->settings.input_source[port] == 1;
  const float gap = ImGui::GetStyle().ItemSpacing.x;
  // The buttons share what the gaps leave: a width of 300 with two buttons and a gap of 8 gives
  // 146 each. The floor of 1 keeps the size positive, since ImGui reads zero and negative sizes as
  // special requests.
  const float each = std::max(1.0f, (width - gap * float(n - 1)) / float(n));
  ImGui::PushID("port_types");
  ImGui::PushID(port);
  for (int i = 0; i < n; ++i) {
    if (i > 0) ImGui::SameLine(0.0f, gap);
    // Decided once before the button is drawn. A click may change the port type in the middle of
    // this pass, and the colours pushed above must still be matched by the pop below.
    const bool current = ctx->settings.port_type[port] == types[i].id;
    // Only the built-in list blocks "Analog" for a port played from the keyboard; a console's own
    // list is offered in full.
    const bool disabled = !listed && keyboard && types[i].id == 1;
    if (current) {
      ImGui::PushStyleColor(ImGuiCol_Button, to_vec(st->accent));
      ImGui::PushStyleColor(ImGuiCol_Text, to_vec(st->accent_text));
    }
    ImGui::BeginDisabled(disabled);
    ImGui::PushID(i);
    if (ImGui::Button(launcher_str_or_empty(types[i].label), ImVec2(each, 0.0f)))
      launcher_set_port_type(ctx, port, types[i].id);
    ImGui::PopID();
    ImGui::EndDisabled();
    if (current) ImGui::PopStyleColor(2);
  }
  ImGui::PopID();
  ImGui::PopID();
}

// ---- Pictures ----

void launcher_cover_draw(const LauncherTexture *texture, float width, float height) {
  const LauncherStyle *st = launcher_style();
  ImDrawList *dl = ImGui::GetWindowDrawList();
  const ImVec2 p = ImGui::GetCursorScreenPos();
  if (texture && texture->id && texture->width > 0 && texture->height > 0 && width > 0 && height > 0) {
    // The smaller ratio keeps the whole picture inside the box. A 600 x 800 picture in a 200 x 200
    // box scales by 0.25 to 150 x 200 and starts 25 pixels in; it is centred across but sits at
    // the top.
    const float s = std::min(width / float(texture->width), height / float(texture->height));
    const float w = float(texture->width) * s, h = float(texture->height) * s;
    const ImVec2 a(p.x + (width - w) * 0.5f, p.y), b(a.x + w, a.y + h);
    dl->AddImageRounded(ImTextureRef(ImTextureID(texture->id)), a, b, ImVec2(0, 0), ImVec2(1, 1), IM_COL32_WHITE, 4.0f);
    dl->AddRect(a, b, to_u32(st->border), 4.0f);
  } else if (width > 0 && height > 0) {
    // A blank box art: card, label area and three stripes, in the box's 72 % width.
    const float cw = width * 0.72f;
    // The blank cover is 1.35 times as high as it is wide unless the box is lower. A 200 x 200 box
    // gives 144 x 194.4, centred both ways.
    const float ch = std::min(height, cw * 1.35f);
    const ImVec2 a(p.x + (width - cw) * 0.5f, p.y + (height - ch) * 0.5f), b(a.x + cw, a.y + ch);
    dl->AddRectFilled(a, b, to_u32(st->card), 6.0f);
    dl->AddRect(a, b, to_u32(st->border), 6.0f);
    const float pad = cw * 0.1f;
    const ImVec2 la(a.x + pad, b.y - ch * 0.28f), lb(b.x - pad, b.y - pad);
    dl->AddRectFilled(la, lb, to_u32(st->control), 3.0f);
    for (int i = 0; i < 3; ++i) {
      const float y = a.y + pad + float(i) * ch * 0.09f;
      dl->AddRectFilled(ImVec2(a.x + pad, y), ImVec2(b.x - pad - float(i) * cw * 0.12f, y + ch * 0.04f),
                        to_u32(st->muted), 2.0f);
    }
  }
  // Claims the full box whatever was drawn, so the layout stays put when a texture arrives later.
  // Negative sizes count as zero.
  ImGui::Dummy(ImVec2(std::max(width, 0.0f), std::max(height, 0.0f)));
}

void launcher_image_fit(const LauncherTexture *texture, float width, float height) {
  if (texture && texture->id && texture->width > 0 && texture->height > 0 && width > 0 && height > 0) {
    const float s = std::min(width / float(texture->width), height / float(texture->height));
    // The item takes the scaled size of the picture, not the box, so the space claimed can be
    // smaller than width x height. Only the blank case fills the box.
    ImGui::Image(ImTextureRef(ImTextureID(texture->id)), ImVec2(float(texture->width) * s, float(texture->height) * s));
    return;
  }
  ImGui::Dummy(ImVec2(std::max(width, 0.0f), std::max(height, 0.0f)));
}

int launcher_cover_side(const char *path) {
  std::string name = launcher_str_or_empty(path);
  const size_t slash = name.find_last_of("/\\");
  if (slash != std::string::npos) name.erase(0, slash + 1);
  const size_t dot = name.find_last_of('.');
  // A leading dot is part of the name and not an extension, so ".front" keeps its text.
  if (dot != std::string::npos && dot > 0) name.erase(dot);
  for (char &c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
  // The order settles names with several words: "Front-Back.png" gives 0. The folder was cut off
  // before, so "back/front.png" gives 0 as well.
  if (ascii_contains(name, "front")) return 0;
  if (ascii_contains(name, "back")) return 1;
  if (ascii_contains(name, "disc")) return 2;
  return 3;
}

// Accepts 1 to 64 ASCII letters, digits, '-', '_' and '.', with no dot in front. That leaves out
// ".", ".." and every separator, so the name stays one folder directly below the base.
bool launcher_cover_folder_name_ok(const char *name) {
  if (!name || !*name || name[0] == '.') return false;
  size_t n = 0;
  for (const char *c = name; *c; ++c, ++n) {
    const unsigned char u = static_cast<unsigned char>(*c);
    if (n >= 64) return false;
    if (!(std::isalnum(u) && u < 0x80) && u != '-' && u != '_' && u != '.') return false;
  }
  return true;
}

std::vector<std::string> launcher_list_cover_files(const char *base, const char *folder) {
  std::vector<std::string> out;
  if (!launcher_cover_folder_name_ok(folder)) return out;
  const fs::path dir = launcher_path_from_utf8(launcher_str_or_empty(base)) / launcher_path_from_utf8(folder);
  std::error_code ec;
  // A missing or unreadable folder sets ec, and the loop is skipped with an empty list.
  fs::directory_iterator it(dir, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const fs::directory_entry &e = *it;
    std::error_code ec2;
    // The status of the entry itself, without following links, so a symbolic link is not a regular
    // file here and is left out.
    const fs::file_status s = e.symlink_status(ec2);
    if (ec2 || !fs::is_regular_file(s)) continue;
    std::string ext;
    if (!launcher_path_to_utf8(e.path().extension(), &ext)) continue;
    for (char &c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (ext != ".png" && ext != ".jpg" && ext != ".jpeg" && ext != ".tga") continue;
    const std::uintmax_t size = e.file_size(ec2);
    // The limit is 32 MiB; a file of exactly that size still counts.
    if (ec2 || size > 33554432u) continue;
    // Converted once here, so the ordering below never meets a path it cannot compare.
    std::string utf8;
    if (!launcher_path_to_utf8(e.path(), &utf8)) {
      fprintf(stderr, "launcher: skipping a cover whose name is not valid text\n");
      continue;
    }
    out.push_back(std::move(utf8));
  }
  std::sort(out.begin(), out.end(), launcher_cover_less);
  return out;
}

// ---- Gamepads ----

LauncherGamepadSlot g_launcher_gamepad_slots[kLauncherGamepadSlots];

// A null gamepad marks a free slot, so the instance number left in a slot means nothing without
// it.
LauncherGamepadSlot *bind_find_gamepad_slot(int instance) {
  for (LauncherGamepadSlot &s : g_launcher_gamepad_slots)
    if (s.gamepad && s.instance_id == instance) return &s;
  return nullptr;
}

LauncherGamepadSlot *bind_gamepad_slot_open(int instance) {
  // Opening the same instance again returns its slot without a second SDL_OpenGamepad, so a single
  // close is enough.
  if (LauncherGamepadSlot *s = bind_find_gamepad_slot(instance)) return s;
  for (LauncherGamepadSlot &s : g_launcher_gamepad_slots) {
    if (s.gamepad) continue;
    SDL_Gamepad *pad = SDL_OpenGamepad(SDL_JoystickID(instance));
    if (!pad) return nullptr;
    // The slot is filled only after the pad was opened, so a failure leaves it free. Null means
    // either that or that all slots are in use.
    s.instance_id = instance;
    s.gamepad = pad;
    return &s;
  }
  return nullptr;
}

void bind_gamepad_slot_close(int instance) {
  if (LauncherGamepadSlot *s = bind_find_gamepad_slot(instance)) {
    // The pointer is handed back to SDL first and the slot cleared after, so no later lookup can
    // find a closed pad.
    SDL_CloseGamepad(s->gamepad);
    *s = LauncherGamepadSlot{};
  }
}

void bind_gamepad_slots_close_all() {
  for (LauncherGamepadSlot &s : g_launcher_gamepad_slots) {
    if (s.gamepad) SDL_CloseGamepad(s.gamepad);
    s = LauncherGamepadSlot{};
  }
}

bool bind_gamepad_is_idle(int instance) {
  const LauncherGamepadSlot *s = bind_find_gamepad_slot(instance);
  // A pad without a slot counts as idle, so waiting for its release ends when it is unplugged and
  // closed.
  if (!s) return true;
  for (int b = 0; b < 26; ++b)
    if (SDL_GetGamepadButton(s->gamepad, SDL_GamepadButton(b))) return false;
  for (int a = 0; a < 6; ++a) {
    const int v = SDL_GetGamepadAxis(s->gamepad, SDL_GamepadAxis(a));
    // Axes run from -32768 to 32767. A rest position within 7999 of the centre is ignored, so
    // stick drift does not keep the pad busy.
    if (v < -7999 || v > 7999) return false;
  }
  return true;
}

const char *launcher_pad_button_name(int button) {
  const char *name = button >= 0 && button < SDL_GAMEPAD_BUTTON_COUNT
                         ? SDL_GetGamepadStringForButton(SDL_GamepadButton(button))
                         : nullptr;
  if (!name) return "button";
  // SDL's names are kept apart from these five; "leftshoulder", for example, is shown as "l1".
  static const struct {
    const char *sdl, *shown;
  } kRenamed[] = {
      {"back", "select"}, {"leftstick", "l3"}, {"rightstick", "r3"}, {"leftshoulder", "l1"}, {"rightshoulder", "r1"}};
  for (const auto &r : kRenamed)
    if (strcmp(name, r.sdl) == 0) return r.shown;
  return name;
}

// The code has four ranges: below 1 unbound, 1 to 99 a button plus one, 100 to 999 an axis
// direction, and from 1000 a mask of buttons held together. Code 1 is button 0, which SDL calls
// "a".
void launcher_gamepad_binding_name(int code, char *buffer, size_t size) {
  if (!buffer || size == 0) return;
  const size_t cap = std::min<size_t>(size, 96);  // captions are cut to 95 characters
  if (code < 1) {
    text_copy(buffer, cap, "(unbound)");
  } else if (code < 100) {
    text_copy(buffer, cap, launcher_pad_button_name(code - 1));
  } else if (code < 1000) {
    // Two codes per axis, the even one negative and the odd one positive: 102 is axis 1 "-" and
    // 103 is axis 1 "+", shown as "lefty+".
    const int axis = (code - 100) / 2;
    const char *name = axis < SDL_GAMEPAD_AXIS_COUNT ? SDL_GetGamepadStringForAxis(SDL_GamepadAxis(axis)) : nullptr;
    snprintf(buffer, cap, "%s%c", name ? name : "axis", (code & 1) ? '+' : '-');
  } else {
    // Each set bit is a button number: 1003 leaves 3, bits 0 and 1, shown as "a + b". Code 1000
    // has no bit set and ends as "(unbound)".
    const u32 bits = u32(code - 1000);
    buffer[0] = '\0';
    for (int b = 0; b < 32; ++b) {
      if (!(bits & (1u << b))) continue;
      if (buffer[0]) strappendf(buffer, cap, " + ");
      strappendf(buffer, cap, "%s", launcher_pad_button_name(b));
    }
    if (!buffer[0]) text_copy(buffer, cap, "(unbound)");
  }
}

// ---- Shader presets ----

namespace {
std::vector<LauncherShaderPreset> g_shader_presets;
}

bool launcher_path_hidden(const char *relative) {
  bool part_start = true;
  for (const char *c = launcher_str_or_empty(relative); *c; ++c) {
    if (*c == '/' || *c == '\\') {
      part_start = true;
      continue;
    }
    // The mark counts only at the start of a folder or file name: "crt/_old/x.glsl" is hidden,
    // "crt_old/x.glsl" is not.
    if (part_start && (*c == '_' || *c == '.')) return true;
    part_start = false;
  }
  return false;
}

std::string launcher_shader_label(const char *relative) {
  std::string name = launcher_str_or_empty(relative);
  const size_t slash = name.find_last_of("/\\");
  if (slash != std::string::npos) name.erase(0, slash + 1);
  const size_t dot = name.find_last_of('.');
  if (dot != std::string::npos) name.erase(dot);
  bool word_start = true;
  for (char &c : name) {
    // Separators become spaces, and the letter after a space is raised: "crt/scan-line_soft.glslp"
    // gives "Scan Line Soft". Letters that are already capitals stay, so "CRT" is not changed.
    if (c == '-' || c == '_' || c == '/') c = ' ';
    if (c == ' ') {
      word_start = true;
      continue;
    }
    if (word_start && c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    word_start = false;
  }
  return name;
}

void launcher_scan_shader_presets() {
  launcher_scan_shader_presets_in(launcher_resolve_asset_path("assets/shaders").c_str());
}

void launcher_scan_shader_presets_in(const char *root_text) {
  // A new scan replaces the list, also when the folder is missing. References to its entries from
  // launcher_shader_presets do not outlive this call.
  g_shader_presets.clear();
  const fs::path root = launcher_path_from_utf8(root_text);
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return;
  fs::recursive_directory_iterator it(root, fs::directory_options::none, ec), end;
  // An error while stepping ends the walk, and the presets found up to then are kept.
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code ec2;
    if (!it->is_regular_file(ec2) || ec2) continue;
    std::string ext;
    if (!launcher_path_to_utf8(it->path().extension(), &ext)) continue;
    for (char &c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (ext != ".glsl" && ext != ".glslp") continue;
    // Hidden names are judged on the path below the root, so a dot or underscore in the folders
    // above it does not hide every preset.
    fs::path rel = it->path().lexically_relative(root);
    if (rel.empty()) rel = it->path().filename();
    std::string relative, full;
    if (!launcher_path_to_utf8(rel, &relative) || !launcher_path_to_utf8(it->path(), &full)) continue;
    if (launcher_path_hidden(relative.c_str())) continue;
    g_shader_presets.push_back({launcher_shader_label(relative.c_str()), std::move(full)});
  }
  // A stable sort on the label alone: presets with equal labels stay in the order the walk met
  // them.
  std::stable_sort(g_shader_presets.begin(), g_shader_presets.end(),
                   [](const LauncherShaderPreset &a, const LauncherShaderPreset &b) { return a.label < b.label; });
}

const std::vector<LauncherShaderPreset> &launcher_shader_presets() { return g_shader_presets; }

bool launcher_same_path(const char *path, const char *other) {
  if (!other || !*other || !path || !*path) return false;
  const fs::path p = launcher_path_from_utf8(path);
  std::error_code ec;
  // Asks the file system whether both names lead to the same file, so different spellings still
  // match. A file that does not exist sets ec and counts as different.
  if (fs::equivalent(p, launcher_path_from_utf8(other), ec) && !ec) return true;
  // The second name may be relative to the assets, so it is tried again after being resolved as an
  // asset path.
  const std::string resolved = launcher_resolve_asset_path(other);
  ec.clear();
  return fs::equivalent(p, launcher_path_from_utf8(resolved.c_str()), ec) && !ec;
}

// ---- Mods ----

bool launcher_mod_op_allowed(const ModProviderOps *provider, const ModFeatureInfo *feature) {
  if (!feature) return false;
  if (!feature->restricted) return true;
  // Slot 30 of the table: a provider that fills it decides restricted features itself.
  if (!provider || !provider->reserved28[2]) return feature->enabled != 0;
  return false;
}

bool launcher_mod_feature_order(const LauncherModFeatureRow &a, const LauncherModFeatureRow &b) {
  // Rows without info come first, and two of them count as equal, which std::sort needs from an
  // ordering.
  if (!a.info || !b.info) return a.info == nullptr && b.info != nullptr;
  int c = strcmp(a.info->group, b.info->group);
  if (c == 0) c = strcmp(a.info->name, b.info->name);
  // The package and feature IDs break ties, so features with the same group and name keep a fixed
  // order between runs.
  if (c == 0) c = strcmp(a.info->package_id, b.info->package_id);
  if (c == 0) c = strcmp(a.info->id, b.info->id);
  return c < 0;
}

bool launcher_resource_is_folder(const ModResourceInfo *resource) {
  // Either spelling is accepted, in lower case only; a null resource is not a folder.
  return resource && (strcmp(resource->format, "directory") == 0 || strcmp(resource->format, "folder") == 0);
}
