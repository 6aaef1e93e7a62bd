// The launcher window: an SDL3 window with an OpenGL 3.3 context drawn by Dear ImGui, a poster
// panel on the left and the Play, Picture, Controls and Audio tabs on the right.
#include <SDL3/SDL.h>
#define SDL_MAIN_HANDLED  // the program's own main is the entry
#include <SDL3/SDL_main.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_sdl3.h>

#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "host/audio_device.h"
#include "host/config.h"
#include "host/launcher_settings.h"
#include "host/modal_owner.h"
#include "launcher/launcher.h"
#include "launcher/launcher_gl.h"
#include "launcher/lib_helpers.h"
#include "platform/dialog.h"
#include "platform/platform.h"
#include "platform/process.h"
#include "runtime/base/env_switch.h"
#include "services/cli.h"
#include "services/text.h"

namespace {

u8 g_standalone = 1;
int (*g_keep_up)();
LauncherTestHook g_test_hook;
int g_test_tab = -1;
const char *g_test_press;
// A program test presses a button of the window by its label, as the test hook does.
EnvSwitch g_press_switch{"DROVANE_LAUNCHER_PRESS", 0, nullptr, nullptr};
LauncherGl g_gl_table;
bool g_gl_loaded;

const char *const kBoldFonts[] = {"assets/fonts/DejaVuSans-Bold.ttf", "assets/fonts/LatoLatin-Bold.ttf",
                                  "tessaly/assets/common/fonts/LatoLatin-Bold.ttf",
                                  "../assets/fonts/LatoLatin-Bold.ttf"};
const char *const kRegularFonts[] = {"assets/fonts/DejaVuSans.ttf", "assets/fonts/LatoLatin-Regular.ttf",
                                     "tessaly/assets/common/fonts/LatoLatin-Regular.ttf",
                                     "../assets/fonts/LatoLatin-Regular.ttf"};
const char *const kPosters[] = {
    "assets/img/poster.png",        "assets/img/poster.bmp",        "assets/img/poster_raw.jpg",
    "assets/img/boxart.png",        "assets/img/boxart.tga",        "assets/img/boxart.bmp",
    "../assets/img/poster.png",     "../assets/img/poster.bmp",     "../assets/img/poster_raw.jpg",
    "../../assets/img/poster.png",  "../../assets/img/poster.bmp",  "../../assets/img/poster_raw.jpg",
    "../../launcher_assets/img/boxart.png", "../../launcher_assets/img/boxart.tga",
};

// Built-in texts keyed on a text the title contains.
struct TitleTexts {
  const char *key;
  const char *fallback_title;
  const char *banner;
};
const TitleTexts kTitleTexts[] = {
    {"Talvoren", "Talvoren", "Super Nintendo | Talvoren Team [Español]"},
};

struct PresetCard {
  const char *badge, *title, *resolution, *description;
};
const PresetCard kCards[4] = {
    {"Recomendado", "Moderna", "1920x1080 (16:9)", "144 Hz, FOV Panorámico, Suave"},
    {nullptr, "Steam Deck", "1280x800 (16:10)", "60 Hz, FOV 16:10 Nativo"},
    {nullptr, "Original 1994", "1280x960 (4:3)", "60 Hz, Píxel Nítido / Retro"},
    {nullptr, "Personalizado", "Ajustable", "Configura en Picture o Play"},
};

const ImVec4 kOrange(1.0f, 0.45f, 0.0f, 0.95f);
const ImVec4 kOffSelected(0.2f, 0.28f, 0.42f, 0.95f);
const ImVec4 kHeading(0.9f, 0.93f, 0.98f, 1.0f);
const ImVec4 kAccentHeading(1.0f, 0.5f, 0.05f, 1.0f);
const ImVec4 kHelp(0.55f, 0.63f, 0.74f, 1.0f);
const ImVec4 kGreen(0.2f, 0.88f, 0.45f, 1.0f);
const ImVec4 kWarning(1.0f, 0.45f, 0.2f, 1.0f);
const ImVec4 kChartAccent(1.0f, 0.45f, 0.0f, 1.0f);

// The least a tab's contents are scaled to fit its body; below it they scroll.
constexpr float kLeastBodyScale = 0.6f;

ImU32 rgb(u32 hex, int alpha = 255) {
  return IM_COL32((hex >> 16) & 0xFF, (hex >> 8) & 0xFF, hex & 0xFF, alpha);
}

// Everything one run of the window owns.
struct Window {
  SDL_Window *window = nullptr;
  SDL_GLContext gl = nullptr;
  SDL_Cursor *hand = nullptr;
  SDL_Cursor *arrow = nullptr;
  LauncherTexture poster{};
  ImFont *bold = nullptr;
  ImFont *regular = nullptr;
  float s = 1.0f;
  // The UI scale inside the tab's body: s, times each tab's own factor, which shrinks a tab
  // whose contents would not fit the body's height.
  float ts = 1.0f;
  float body_k[4] = {1, 1, 1, 1};
  int width = 0, height = 0;
  int refresh = 60;
  int audio_rate = 0;  // what the device will be opened at
  const char *title = "";
  const char *banner = "Super Nintendo - PAL/ESP";
  const LauncherDesc *desc = nullptr;
  LauncherChartRow chart[kLauncherChartRows]{};
  LauncherChoices c{};
  char rom[kPlatPathMax] = "";  // the path field's text, as typed, pasted or chosen
  // The path that text names (rom_path), and the text it was taken from.
  char path[kPlatPathMax] = "";
  char path_of[kPlatPathMax] = "";
  // The check of the ROM path, redone when the path or the file's size changes.
  LauncherRomCheck check{};
  char checked_rom[kPlatPathMax] = "";
  // The ROM rom.cfg remembers from the last game, so a path field naming it can say it is gone.
  char remembered[kPlatPathMax] = "";
  // The warning while no ROM is there: where to copy it and under which names, which stay the
  // same while the window is open.
  std::string missing_rom;
  // Why the last pick did not give a file (no dialog could run, a path the system cannot take),
  // shown under the path field.
  char pick_problem[400] = "";
  // The player typed into the path field: the search no longer puts a ROM found there.
  bool rom_typed = false;
  // While no ROM is there, the search runs again now and then, so a ROM the player copies into
  // the game's folder as the window asks shows at once.
  u64 next_search_ms = 0;
  i64 checked_size = -2;
  float body_w = 0;  // the width of the tab's lines
  int tab = 0;
  int result = -1;
  int frame = 0;
};

// The path the field names, taken again only when its text changes.
const char *rom_path(Window &w) {
  if (strcmp(w.rom, w.path_of) != 0) {
    launcher_typed_rom_path(w.rom, w.path, sizeof w.path);
    text_copy(w.path_of, sizeof w.path_of, w.rom);
  }
  return w.path;
}

void refresh_check(Window &w) {
  const char *path = rom_path(w);
  const i64 size = path[0] ? plat_regular_file_size(path) : -1;
  if (size == w.checked_size && strcmp(path, w.checked_rom) == 0) return;
  launcher_check_rom(path, w.desc, &w.check);
  text_copy(w.checked_rom, sizeof w.checked_rom, path);
  w.checked_size = size;
}

// Whether start-up can play the ROM path: the loader takes it (and it is the expected dump
// when the title names one).
bool rom_playable(Window &w) {
  refresh_check(w);
  return w.check.state == kLauncherRomPlayable || w.check.state == kLauncherRomVerified;
}

void push_font(const Window &w, ImFont *font, float size) { ImGui::PushFont(font, size * w.s); }

// ---- Texts in boxes: each is drawn at its size when it fits, else at the size that fits, so
// none is ever cut off ----

void note_text(const char *text, const char *end, float width, float box) {
  if (g_test_hook.text_drawn) g_test_hook.text_drawn(g_test_hook.user, text, size_t(end - text), width, box);
}

void note_item(const char *label) {
  if (!g_test_hook.item_drawn) return;
  const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
  g_test_hook.item_drawn(g_test_hook.user, label, a.x, a.y, b.x - a.x, b.y - a.y);
}

const char *label_end(const char *label) {
  const char *hash = strstr(label, "##");
  return hash ? hash : label + strlen(label);
}

// The font size (pixels, whole as ImGui rounds them) up to `size` at which the text is no
// wider than `room`, with its width there.
float widget_fit(ImFont *font, float size, const char *text, const char *end, float room, float *width) {
  for (int step = 0;; step++) {
    ImGui::PushFont(font, size);
    const float wide = ImGui::CalcTextSize(text, end).x;
    const float used = ImGui::GetFontSize();
    ImGui::PopFont();
    if (wide <= room || used <= 4 || step == 32) {
      *width = wide;
      return used;
    }
    size = fmaxf(4, fminf(used - 1, floorf(used * room / wide)));
  }
}

// The same for a text put straight into a draw list.
float draw_fit(ImFont *font, float size, const char *text, float room, float *width) {
  size = floorf(size);
  float wide = font->CalcTextSizeA(size, FLT_MAX, 0, text).x;
  for (int step = 0; wide > room && size > 4 && step < 32; step++) {
    size = fmaxf(4, fminf(size - 1, floorf(size * room / wide)));
    wide = font->CalcTextSizeA(size, FLT_MAX, 0, text).x;
  }
  *width = wide;
  return size;
}

void fit_draw(ImDrawList *dl, ImFont *font, float size, ImVec2 at, ImU32 colour, const char *text, float room) {
  float width;
  const float fitted = draw_fit(font, size, text, room, &width);
  dl->AddText(font, fitted, at, colour, text);
  note_text(text, text + strlen(text), width, room);
}

// One line of text in `room` (the rest of the line when negative), in the given font and size
// or the current ones.
void fit_line(const char *text, const ImVec4 *colour = nullptr, ImFont *font = nullptr, float size = 0,
              float room = -1) {
  if (!font) font = ImGui::GetFont();
  if (size <= 0) size = ImGui::GetFontSize();
  if (room < 0) room = ImGui::GetContentRegionAvail().x;
  const char *end = text + strlen(text);
  float width;
  ImGui::PushFont(font, widget_fit(font, size, text, end, room, &width));
  if (colour) ImGui::PushStyleColor(ImGuiCol_Text, *colour);
  ImGui::TextUnformatted(text, end);
  if (colour) ImGui::PopStyleColor();
  ImGui::PopFont();
  note_text(text, end, width, room);
}

// A button of the given size (as wide as its label for width 0, never wider than `most`) whose
// label shrinks to it.
bool fit_button(const char *label, ImVec2 box, float most = FLT_MAX) {
  ImFont *font = ImGui::GetFont();
  const float pad = ImGui::GetStyle().FramePadding.x;
  const char *end = label_end(label);
  if (box.x <= 0) box.x = ImGui::CalcTextSize(label, end).x + 2 * pad;
  box.x = fminf(box.x, most);
  float width;
  ImGui::PushFont(font, widget_fit(font, ImGui::GetFontSize(), label, end, box.x - 2 * pad, &width));
  bool pressed = ImGui::Button(label, box);
  ImGui::PopFont();
  note_text(label, end, width, box.x - 2 * pad);
  note_item(label);
  if (g_test_press && strcmp(g_test_press, label) == 0) {
    pressed = true;
    g_test_press = nullptr;
  }
  return pressed;
}

// A text that wraps at the end of the line; tests hear of it with its widest line.
void wrapped_colored(const ImVec4 &colour, const char *text) {
  const float room = ImGui::GetContentRegionAvail().x;
  const char *end = text + strlen(text);
  ImGui::PushStyleColor(ImGuiCol_Text, colour);
  ImGui::TextWrapped("%s", text);
  ImGui::PopStyleColor();
  note_text(text, end, ImGui::CalcTextSize(text, end, false, room).x, room);
}

void heading(const Window &w, const char *text, float size, const ImVec4 &colour = kHeading) {
  fit_line(text, &colour, w.bold, size * w.ts);
}

// Puts the next item of a row on the same line when it fits there, else on the next line.
void row_next(float width) {
  ImGui::SameLine();
  if (ImGui::GetContentRegionAvail().x < width) ImGui::NewLine();
}

// One value button of an option row, after the row's label or the previous button; true when
// pressed. `off` marks the Off of an Off/On pair; `width` is the button's at least.
bool option_button(const Window &w, const char *label, bool current, bool off = false, float width = 0) {
  const float natural = ImGui::CalcTextSize(label, label_end(label)).x + 2 * ImGui::GetStyle().FramePadding.x;
  width = fminf(fmaxf(width, natural), w.body_w);
  row_next(width);
  if (current) ImGui::PushStyleColor(ImGuiCol_Button, off ? kOffSelected : kOrange);
  const bool pressed = fit_button(label, ImVec2(width, 0));
  if (current) ImGui::PopStyleColor();
  return pressed;
}

void option_label(const char *text) {
  ImGui::AlignTextToFramePadding();
  fit_line(text);
}

// Off/On row; returns true when the value changed.
bool off_on_row(const Window &w, const char *label, int *value, const char *off_id, const char *on_id) {
  option_label(label);
  bool changed = false;
  if (option_button(w, off_id, *value == 0, true) && *value != 0) {
    *value = 0;
    changed = true;
  }
  if (option_button(w, on_id, *value != 0) && *value == 0) {
    *value = 1;
    changed = true;
  }
  return changed;
}

void set_aspect(LauncherChoices *c, int aspect) {
  c->aspect = aspect;
  c->widescreen = aspect == 1 || aspect == 2 ? 1 : 0;
}

// The refresh buttons; `tag` keeps the two tabs' buttons apart.
bool refresh_row(Window &w, const char *tag) {
  bool changed = false;
  char label[64];
  for (int hz : {60, 144, 240, 360}) {
    snprintf(label, sizeof label, "%d Hz##hz_%s%d", hz, tag, hz);
    if (option_button(w, label, w.c.refresh == hz) && w.c.refresh != hz) {
      w.c.refresh = hz;
      changed = true;
    }
  }
  snprintf(label, sizeof label, "Auto (%d Hz)##hz_%sauto", w.refresh, tag);
  if (option_button(w, label, w.c.refresh == 0) && w.c.refresh != 0) {
    w.c.refresh = 0;
    changed = true;
  }
  return changed;
}

void pick_into_rom(Window &w) {
  static char picked[kPlatPathMax];
  text_copy(picked, sizeof picked, rom_path(w));
  const int picked_result = launcher_pick_rom(w.window, picked, sizeof picked, w.pick_problem, sizeof w.pick_problem);
  if (picked_result == kPlatPickChosen) text_copy(w.rom, sizeof w.rom, picked);
}

void draw_cards(Window &w) {
  const float ch = 135 * w.ts, gap = 16 * w.ts;
  // A narrow panel shrinks the cards, and one too narrow for four puts them two by two, rather
  // than cut the last one off.
  const float avail = ImGui::GetContentRegionAvail().x;
  int per_row = 4;
  float cw = fminf(210 * w.ts, (avail - 3 * gap) / 4);
  if (cw < 150 * w.ts) {
    per_row = 2;
    cw = fminf(210 * w.ts, (avail - gap) / 2);
  }
  ImDrawList *dl = ImGui::GetWindowDrawList();
  for (int i = 0; i < 4; i++) {
    if (i % per_row) ImGui::SameLine(0, gap);
    ImGui::PushID(i);
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const bool pressed = ImGui::InvisibleButton("card", ImVec2(cw, ch));
    const bool hovered = ImGui::IsItemHovered();
    const ImVec2 q(p.x + cw, p.y + ch);
    const float round = 8 * w.ts;
    if (w.c.preset == i) {
      dl->AddRectFilled(p, q, rgb(0x14223A), round);
      dl->AddRect(p, q, rgb(0xFF7300), round, 0, 2.5f * w.ts);
    } else if (hovered) {
      dl->AddRectFilled(p, q, rgb(0x162034), round);
      dl->AddRect(p, q, rgb(0xFF9628), round, 0, 2 * w.ts);
    } else {
      dl->AddRectFilled(p, q, rgb(0x0F1726), round);
      dl->AddRect(p, q, rgb(0x283A5A), round, 0, 1);
    }
    const PresetCard &card = kCards[i];
    const float x = p.x + 14 * w.ts, room = cw - 28 * w.ts;
    if (card.badge) fit_draw(dl, w.regular, 15 * w.ts, ImVec2(x, p.y + 14 * w.ts), rgb(0xFF7800), card.badge, room);
    const float ty = p.y + (card.badge ? 38 : 20) * w.ts;
    fit_draw(dl, w.bold, 22 * w.ts, ImVec2(x, ty), IM_COL32_WHITE, card.title, room);
    fit_draw(dl, w.regular, 19 * w.ts, ImVec2(x, ty + 30 * w.ts), rgb(0x94A3B8), card.resolution, room);
    fit_draw(dl, w.regular, 15 * w.ts, ImVec2(x, ty + 54 * w.ts), rgb(0x64748B), card.description, room);
    if (pressed) launcher_apply_preset(&w.c, i);
    ImGui::PopID();
  }
}

// What the window knows of the ROM path, under the path field.
void rom_status(Window &w) {
  refresh_check(w);
  static char text[kPlatPathMax + sizeof w.check.reason + 64];  // the whole path, whatever its length
  const char *path = rom_path(w);
  switch (w.check.state) {
    case kLauncherRomVerified:
      snprintf(text, sizeof text, "ROM detectada y verificada: %s [OK]", path);
      wrapped_colored(kGreen, text);
      break;
    case kLauncherRomPlayable:
      snprintf(text, sizeof text, "ROM detectada: %s [OK]", path);
      wrapped_colored(kGreen, text);
      break;
    case kLauncherRomRefused: {
      const size_t n = strlen(w.check.reason);
      snprintf(text, sizeof text, "Aviso: no se puede jugar con esta ROM: %s%s", w.check.reason,
               n && w.check.reason[n - 1] == '.' ? "" : ".");
      wrapped_colored(kWarning, text);
      break;
    }
    default:
      // Where to copy a ROM is for a field that names none; a path that names nothing is said.
      if (!path[0]) {
        wrapped_colored(kWarning, w.missing_rom.c_str());
      } else if (strcmp(path, w.remembered) == 0) {
        snprintf(text, sizeof text,
                 "Aviso: la ROM de la última partida ya no está donde estaba (%s). Vuelve a ponerla allí o pulsa "
                 "Examinar para elegirla.",
                 path);
        wrapped_colored(kWarning, text);
      } else {
        wrapped_colored(kWarning, launcher_no_file_text(path).c_str());
      }
      break;
  }
}

void tab_play(Window &w, float panel_w) {
  heading(w, "Archivo ROM de Super Nintendo:", 22);
  const ImGuiStyle &st = ImGui::GetStyle();
  const float browse_w = ImGui::CalcTextSize("Examinar...").x + 2 * st.FramePadding.x;
  ImGui::SetNextItemWidth(fminf(fmaxf(300, panel_w - 180 * w.ts), w.body_w - browse_w - st.ItemSpacing.x));
  if (g_test_press && strcmp(g_test_press, "##snes_rom_path") == 0) {
    // Pressed as a test presses a button: the field takes the keyboard, as a click in it would.
    ImGui::SetKeyboardFocusHere();
    g_test_press = nullptr;
  }
  if (ImGui::InputText("##snes_rom_path", w.rom, sizeof w.rom)) w.rom_typed = true;
  note_item("##snes_rom_path");
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1.0f);
  row_next(browse_w);
  if (fit_button("Examinar...", ImVec2(0, 0), w.body_w)) pick_into_rom(w);
  ImGui::PopStyleVar();
  if (w.pick_problem[0]) wrapped_colored(kWarning, w.pick_problem);
  rom_status(w);
  ImGui::Spacing();
  heading(w, "Aspecto (Presets recomendados):", 22);
  draw_cards(w);
  ImGui::Spacing();
  heading(w, "Mejoras del Motor:", 22);
  option_label("Modo Panorámico (FOV Real):");
  static const struct {
    const char *label;
    int aspect;
  } kWide[] = {{"16:9 (PC/TV)", 1}, {"16:10 (Deck)", 2}, {"4:3 Original", 0}};
  for (const auto &b : kWide) {
    if (option_button(w, b.label, w.c.aspect == b.aspect) && w.c.aspect != b.aspect) {
      set_aspect(&w.c, b.aspect);
      w.c.preset = 3;
    }
  }
  wrapped_colored(kHelp,
                  "Extiende el campo de visión de la cámara a 16:9 o 16:10 nativo sin deformar sprites ni estirar la "
                  "imagen.");
  option_label("Tasa de Refresco (Hz):");
  if (refresh_row(w, "")) w.c.preset = 3;
  char help[200];
  snprintf(help, sizeof help,
           "Sincronización de cámara y cuadros: 60Hz clásico, 144/240/360Hz gaming, o Auto (%d Hz de tu pantalla).",
           w.refresh);
  wrapped_colored(kHelp, help);
}

void tab_picture(Window &w) {
  bool changed = false;
  heading(w, "Ajustes de Pantalla (Display & Motion)", 28);
  heading(w, "Display", 22, kAccentHeading);
  changed |= off_on_row(w, "Fullscreen (Pantalla completa):", &w.c.fullscreen, "Off##fs_off", "On##fs_on");
  changed |= off_on_row(w, "VSync (Sincronización vertical):", &w.c.vsync, "Off##vs_off", "On##vs_on");
  option_label("Modo de Pantalla / Aspecto:");
  static const struct {
    const char *label;
    float width;
  } kAspects[4] = {{"4:3 Clásico", 120}, {"16:9 Panorámico", 165}, {"16:10 Steam Deck", 150}, {"Estirado Completo", 120}};
  for (int i = 0; i < 4; i++) {
    // The given widths, widened where the font needs more room for the text.
    if (option_button(w, kAspects[i].label, w.c.aspect == i, false, kAspects[i].width * w.ts) && w.c.aspect != i) {
      set_aspect(&w.c, i);
      changed = true;
    }
  }
  option_label("Filtro Gráfico:");
  static const char *const kFilters[3] = {"Sharp (Nítido)", "Smooth (Suave)", "CRT Scanlines"};
  for (int i = 0; i < 3; i++) {
    if (option_button(w, kFilters[i], w.c.filter == i) && w.c.filter != i) {
      w.c.filter = i;
      changed = true;
    }
  }
  changed |= off_on_row(w, "Integer scaling (Escalado entero):", &w.c.integer_scaling, "Off##is_off", "On##is_on");
  option_label("Colours (Paleta de color):");
  if (option_button(w, "Raw (Original)##col_raw", w.c.colours == 0) && w.c.colours != 0) {
    w.c.colours = 0;
    changed = true;
  }
  if (option_button(w, "As on a TV (Cálido)##col_tv", w.c.colours == 1) && w.c.colours != 1) {
    w.c.colours = 1;
    changed = true;
  }
  option_label("Internal Resolution / Scale:");
  static const char *const kScales[5] = {"1x (256x224)", "2x (720p)", "3x (1080p)", "4x (1440p 2K)", "5x (2160p 4K)"};
  int item = w.c.window_scale - 1;
  item = item < 0 ? 0 : item > 4 ? 4 : item;
  {
    // The combo's face holds the longest of its items beside the arrow.
    const float combo_w = fminf(220 * w.ts, w.body_w);
    row_next(combo_w);
    const float room = combo_w - ImGui::GetFrameHeight() - 2 * ImGui::GetStyle().FramePadding.x;
    float longest = 0, fitted = ImGui::GetFontSize();
    for (const char *label : kScales) {
      float width;
      const float size = widget_fit(ImGui::GetFont(), ImGui::GetFontSize(), label, label + strlen(label), room, &width);
      fitted = fminf(fitted, size);
      longest = fmaxf(longest, width);
    }
    ImGui::PushFont(ImGui::GetFont(), fitted);
    ImGui::SetNextItemWidth(combo_w);
    if (ImGui::Combo("##win_scale", &item, kScales, 5)) {
      w.c.window_scale = item + 1;
      changed = true;
    }
    note_item("##win_scale");
    ImGui::PopFont();
    note_text(kScales[item], kScales[item] + strlen(kScales[item]), longest, room);
  }
  ImGui::Spacing();
  heading(w, "Motion", 22, kAccentHeading);
  option_label("Refresh Rate / High Frame Rate:");
  changed |= refresh_row(w, "pic_");
  char help[160];
  snprintf(help, sizeof help, "La opción Auto sincroniza a la tasa de refresco detectada de tu monitor (%d Hz).",
           w.refresh);
  wrapped_colored(kHelp, help);
  if (changed) w.c.preset = 3;
}

// The chart's column widths: the given 240 and 300 (scaled) with the rest for the pads, each
// narrowed towards what its texts need when the pad column would be too narrow, and shared in
// proportion to those needs when even that is not enough.
void chart_columns(const Window &w, const char *const headers[3], float table_w, float out[3]) {
  const float pad = 2 * ImGui::GetStyle().CellPadding.x + 2;
  float need[3];
  for (int col = 0; col < 3; col++) {
    need[col] = ImGui::CalcTextSize(headers[col]).x;
    for (const LauncherChartRow &r : w.chart) {
      const char *cell = col == 0 ? r.action : col == 1 ? r.keys : r.pad;
      need[col] = fmaxf(need[col], ImGui::CalcTextSize(cell).x);
    }
    need[col] += pad;
  }
  out[0] = 240 * w.ts;
  out[1] = 300 * w.ts;
  if (table_w - out[0] - out[1] < need[2]) {
    out[1] = fmaxf(fminf(out[1], need[1]), table_w - out[0] - need[2]);
    out[0] = fmaxf(fminf(out[0], need[0]), table_w - out[1] - need[2]);
  }
  if (table_w - out[0] - out[1] < need[2]) {
    const float total = need[0] + need[1] + need[2];
    out[0] = table_w * need[0] / total;
    out[1] = table_w * need[1] / total;
  }
  out[2] = table_w - out[0] - out[1];
}

void tab_controls(Window &w) {
  heading(w, "Mapeo de Mandos y Teclado", 28);
  int count = 0;
  const char *pad_name = nullptr;
  SDL_JoystickID *pads = SDL_GetGamepads(&count);
  if (pads && count > 0) pad_name = SDL_GetGamepadNameForID(pads[0]);
  char line[300];
  if (pad_name && *pad_name) {
    snprintf(line, sizeof line, "Mando detectado: %s", pad_name);
  } else {
    text_copy(line, sizeof line, "Teclado activo (Conecta cualquier mando Xbox, PlayStation o Switch por USB/Bluetooth).");
  }
  SDL_free(pads);
  fit_line(line);
  ImGui::Spacing();
  static const char *const kHeaders[3] = {"Acción en el Juego", "Teclado", "Gamepad (Xbox / PlayStation / Switch)"};
  float widths[3];
  chart_columns(w, kHeaders, w.body_w, widths);
  if (ImGui::BeginTable("KeymapTable", 3, ImGuiTableFlags_RowBg | ImGuiTableFlags_Borders, ImVec2(w.body_w, 0))) {
    for (int col = 0; col < 3; col++)
      ImGui::TableSetupColumn(kHeaders[col], ImGuiTableColumnFlags_WidthFixed, widths[col] - 2 * ImGui::GetStyle().CellPadding.x - 1);
    // The header row with texts of its own size, so a narrow column shrinks its name.
    ImGui::TableNextRow(ImGuiTableRowFlags_Headers);
    for (int col = 0; col < 3; col++) {
      ImGui::TableSetColumnIndex(col);
      const ImVec2 at = ImGui::GetCursorPos();
      char id[16];
      snprintf(id, sizeof id, "##head%d", col);
      ImGui::TableHeader(id);
      ImGui::SetCursorPos(at);
      fit_line(kHeaders[col]);
    }
    for (int i = 0; i < kLauncherChartRows; i++) {
      const LauncherChartRow &r = w.chart[i];
      const ImVec4 *accent = i == kLauncherChartRows - 1 ? &kChartAccent : nullptr;
      ImGui::TableNextRow();
      ImGui::TableSetColumnIndex(0);
      fit_line(r.action, accent);
      ImGui::TableSetColumnIndex(1);
      fit_line(r.keys, accent);
      ImGui::TableSetColumnIndex(2);
      fit_line(r.pad);
    }
    ImGui::EndTable();
  }
  ImGui::Spacing();
  wrapped_colored(kHelp, "Consejo: Cierra la ventana del juego (Alt + F4) en cualquier momento para salir.");
}

void tab_audio(Window &w) {
  heading(w, "Ajustes de Sonido", 28);
  option_label("Volumen Maestro:");
  const float slider_w = fminf(450 * w.ts, w.body_w);
  row_next(slider_w);
  ImGui::SetNextItemWidth(slider_w);
  ImGui::SliderInt("##vol_slider", &w.c.volume, 0, 100, "%d%%");
  ImGui::Spacing();
  char line[160];
  snprintf(line, sizeof line, "Salida de audio: %d.%03d Hz / 16-bit Estéreo (SNES S-DSP + SPC700 Nativo).",
           w.audio_rate / 1000, w.audio_rate % 1000);
  wrapped_colored(kHelp, line);
  wrapped_colored(kHelp, "Mezcla y síntesis de audio x64 en tiempo real con latencia mínima.");
}

void draw_left_panel(Window &w, float L, float H) {
  ImGui::BeginChild("LeftBanner", ImVec2(L, H), 0, ImGuiWindowFlags_NoScrollbar);
  ImDrawList *dl = ImGui::GetWindowDrawList();
  const ImVec2 p = ImGui::GetWindowPos();
  const ImVec2 q(p.x + L, p.y + H);
  if (w.poster.id && w.poster.width > 0 && w.poster.height > 0) {
    const float a = float(w.poster.width) / float(w.poster.height), pa = L / H;
    ImVec2 uv0(0, 0), uv1(1, 1);
    if (a > pa) {
      const float c = (1 - pa / a) / 2;
      uv0.x = c;
      uv1.x = 1 - c;
    } else {
      const float c = (1 - a / pa) / 2;
      uv0.y = c;
      uv1.y = 1 - c;
    }
    dl->AddImage(ImTextureRef(ImTextureID(w.poster.id)), p, q, uv0, uv1);
  } else {
    dl->AddRectFilledMultiColor(p, q, rgb(0x0E182D), rgb(0x142646), rgb(0x0A0F1C), rgb(0x050810));
  }
  dl->AddRectFilledMultiColor(ImVec2(p.x, q.y - 165 * w.s), q, rgb(0x0C1320, 0), rgb(0x0C1320, 0),
                              rgb(0x0C1320, 250), rgb(0x0C1320, 250));
  const float x = p.x + 28 * w.s, room = L - 56 * w.s;
  fit_draw(dl, w.bold, 28 * w.s, ImVec2(x, q.y - 135 * w.s), IM_COL32_WHITE, w.title, room);
  fit_draw(dl, w.bold, 22 * w.s, ImVec2(x, q.y - 90 * w.s), rgb(0xFF8200), w.banner, room);
  fit_draw(dl, w.regular, 19 * w.s, ImVec2(x, q.y - 52 * w.s), rgb(0x94A3B8, 230),
           "PC Native Recompilation | Auto / 60 / 144 / 240 / 360 Hz", room);
  ImGui::EndChild();
}

void draw_right_panel(Window &w, float L, float W, float H) {
  ImGui::SameLine(L + 36 * w.s);
  const float RW = W - L - 54 * w.s;
  ImGui::BeginChild("RightPanel", ImVec2(RW, H), 0, 0);
  ImDrawList *dl = ImGui::GetWindowDrawList();
  const ImVec2 o = ImGui::GetWindowPos();
  const float right = o.x + RW, top = o.y;
  const float t = 46 * w.s;
  dl->AddTriangleFilled(ImVec2(right - t, top), ImVec2(right, top), ImVec2(right, top + t), rgb(0xFF7300, 230));
  dl->AddTriangleFilled(ImVec2(right - t * 0.55f, top), ImVec2(right, top), ImVec2(right, top + t * 0.55f),
                        rgb(0xFF8C00, 230));
  dl->AddTriangleFilled(ImVec2(right - t * 1.5f, top), ImVec2(right - t * 1.15f, top),
                        ImVec2(right - t * 1.15f, top + t * 0.35f), rgb(0xFF7300, 230));
  dl->AddTriangleFilled(ImVec2(right, top + t * 1.15f), ImVec2(right, top + t * 1.5f),
                        ImVec2(right - t * 0.35f, top + t * 1.15f), rgb(0xFF8C00, 230));

  ImGui::Dummy(ImVec2(0, 18 * w.s));
  // The title keeps clear of the corner ornament.
  fit_line(w.title, nullptr, w.bold, 40 * w.s, RW - 1.6f * t);
  const bool playable = rom_playable(w);
  push_font(w, w.regular, 19);
  if (playable) {
    fit_line("Listo para jugar. Pulsa el botón Jugar o la tecla Intro (Enter).", &kGreen);
  } else {
    const ImVec4 amber(1.0f, 0.65f, 0.15f, 1.0f);
    fit_line("Aviso: Selecciona tu archivo ROM (.sfc/.smc) pulsando Examinar o Jugar.", &amber);
  }
  ImGui::PopFont();
  ImGui::Spacing();

  static const char *const kTabs[4] = {"Play", "Picture", "Controls", "Audio"};
  {
    // The four tabs share one size, the largest up to Bold 28 at which the row fits.
    const float gap = 18 * w.s, pad = 2 * ImGui::GetStyle().FramePadding.x;
    const float room = RW - 20 * w.s - 3 * gap - 4 * pad;
    float size = 28 * w.s;
    for (int step = 0; step < 32; step++) {
      ImGui::PushFont(w.bold, size);
      float total = 0;
      for (const char *tab : kTabs) total += ImGui::CalcTextSize(tab).x;
      const float used = ImGui::GetFontSize();
      ImGui::PopFont();
      if (total <= room || used <= 4) break;
      size = fmaxf(4, fminf(used - 1, floorf(used * room / total)));
    }
    ImGui::PushFont(w.bold, size);
    ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0, 0, 0, 0));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImVec4(1, 1, 1, 0.05f));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, ImVec4(1, 1, 1, 0.08f));
    for (int i = 0; i < 4; i++) {
      if (i) ImGui::SameLine(0, gap);
      ImGui::PushStyleColor(ImGuiCol_Text, w.tab == i ? ImVec4(1.0f, 0.5f, 0.05f, 1) : ImVec4(0.7f, 0.76f, 0.85f, 1));
      if (fit_button(kTabs[i], ImVec2(0, 0))) w.tab = i;
      ImGui::PopStyleColor();
      if (w.tab == i) {
        const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
        dl->AddRectFilled(ImVec2(a.x, b.y), ImVec2(b.x, b.y + 3 * w.s), rgb(0xFF7800));
      }
    }
    ImGui::PopStyleColor(3);
    ImGui::PopFont();
  }
  {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    dl->AddLine(ImVec2(at.x, at.y + 4 * w.s), ImVec2(at.x + RW - 20 * w.s, at.y + 4 * w.s), rgb(0x243350),
                1.5f * w.s);
    ImGui::Dummy(ImVec2(0, 12 * w.s));
  }
  // A tab whose contents are taller than the body is drawn smaller until they fit; only below
  // the smallest factor would they scroll.
  const float body_h = fmaxf(50, H - ImGui::GetCursorPosY() - 125 * w.s);
  float &k = w.body_k[w.tab];
  ImGui::BeginChild("TabBody", ImVec2(RW - 10 * w.s, body_h), 0, k > kLeastBodyScale ? ImGuiWindowFlags_NoScrollbar : 0);
  w.ts = w.s * k;
  const ImGuiStyle &st = ImGui::GetStyle();
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(st.FramePadding.x * k, st.FramePadding.y * k));
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(st.ItemSpacing.x * k, st.ItemSpacing.y * k));
  ImGui::PushStyleVar(ImGuiStyleVar_ItemInnerSpacing, ImVec2(st.ItemInnerSpacing.x * k, st.ItemInnerSpacing.y * k));
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(st.CellPadding.x * k, st.CellPadding.y * k));
  ImGui::PushFont(w.regular, 19 * w.ts);
  // Room for a scroll bar, so a tab that grows one keeps its lines inside.
  w.body_w = ImGui::GetContentRegionAvail().x - ImGui::GetStyle().ScrollbarSize;
  switch (w.tab) {
    case 0: tab_play(w, RW); break;
    case 1: tab_picture(w); break;
    case 2: tab_controls(w); break;
    default: tab_audio(w); break;
  }
  const float content = ImGui::GetCursorPosY() - ImGui::GetStyle().ItemSpacing.y;
  ImGui::PopFont();
  ImGui::PopStyleVar(4);
  const float room = ImGui::GetWindowHeight();
  ImGui::EndChild();
  if (content > room && k > kLeastBodyScale) {
    k = fmaxf(kLeastBodyScale, k * room / content * 0.97f);
  } else if (k < 1 && content < room * 0.85f) {
    k = fminf(1, k * room * 0.95f / content);
  } else {
    // Settled: the contents as tall as they are drawn, against the body's height.
    static const char *const kBodies[4] = {"(Play tab contents)", "(Picture tab contents)", "(Controls tab contents)",
                                           "(Audio tab contents)"};
    note_text(kBodies[w.tab], kBodies[w.tab] + strlen(kBodies[w.tab]), content, room);
  }

  ImGui::SetCursorPosY(H - 110 * w.s);
  push_font(w, w.regular, 15);
  wrapped_colored(kHelp,
                  "Los ajustes se guardan automáticamente al pulsar Jugar. Puedes pulsar Alt+Enter o F11 para alternar "
                  "ventana.");
  ImGui::PopFont();
  ImGui::SetCursorPosY(H - 85 * w.s);
  push_font(w, w.bold, 28);
  ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(1.0f, 0.45f, 0.0f, 0.95f));
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImVec4(1.0f, 0.55f, 0.1f, 1.0f));
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, ImVec4(0.9f, 0.38f, 0.0f, 1.0f));
  if (fit_button(playable ? "  JUGAR (Play)  " : "  SELECCIONAR ROM  ", ImVec2(240 * w.s, 56 * w.s))) {
    if (playable) {
      w.result = 0;
    } else {
      pick_into_rom(w);
      if (rom_playable(w)) w.result = 0;
    }
  }
  ImGui::PopStyleColor(3);
  ImGui::PopFont();
  ImGui::SameLine(0, 16 * w.s);
  push_font(w, w.bold, 22);
  if (fit_button("Salir", ImVec2(130 * w.s, 56 * w.s))) w.result = 1;
  ImGui::PopFont();
  ImGui::EndChild();
}

void apply_style(float s) {
  ImGuiStyle &st = ImGui::GetStyle();
  st.WindowPadding = ImVec2(0, 0);
  st.FramePadding = ImVec2(12 * s, 7 * s);
  st.ItemSpacing = ImVec2(10 * s, 10 * s);
  st.ItemInnerSpacing = ImVec2(8 * s, 6 * s);
  st.CellPadding = ImVec2(8 * s, 6 * s);
  st.FrameRounding = 6 * s;
  st.ChildRounding = 0;
  st.GrabRounding = 6 * s;
  st.WindowRounding = 0;
  st.ScrollbarSize = 12 * s;
  st.GrabMinSize = 14 * s;
  st.WindowBorderSize = 0;
  st.ChildBorderSize = 0;
  ImVec4 *c = st.Colors;
  c[ImGuiCol_Text] = ImVec4(0.95f, 0.96f, 0.98f, 1);
  c[ImGuiCol_TextDisabled] = ImVec4(0.5f, 0.58f, 0.68f, 1);
  c[ImGuiCol_WindowBg] = c[ImGuiCol_TitleBg] = c[ImGuiCol_TitleBgActive] = c[ImGuiCol_TitleBgCollapsed] =
      ImVec4(0.047f, 0.071f, 0.122f, 1);
  c[ImGuiCol_ChildBg] = ImVec4(0.063f, 0.094f, 0.157f, 1);
  c[ImGuiCol_Border] = ImVec4(0.141f, 0.2f, 0.314f, 1);
  c[ImGuiCol_FrameBg] = ImVec4(0.09f, 0.133f, 0.22f, 1);
  c[ImGuiCol_FrameBgHovered] = ImVec4(0.125f, 0.18f, 0.29f, 1);
  c[ImGuiCol_FrameBgActive] = ImVec4(0.16f, 0.224f, 0.353f, 1);
  c[ImGuiCol_CheckMark] = c[ImGuiCol_SliderGrab] = ImVec4(1, 0.463f, 0, 1);
  c[ImGuiCol_SliderGrabActive] = ImVec4(1, 0.6f, 0.2f, 1);
  c[ImGuiCol_Button] = ImVec4(0.094f, 0.141f, 0.231f, 1);
  c[ImGuiCol_ButtonHovered] = ImVec4(0.137f, 0.2f, 0.322f, 1);
  c[ImGuiCol_ButtonActive] = ImVec4(0.18f, 0.259f, 0.412f, 1);
  c[ImGuiCol_Header] = ImVec4(1, 0.463f, 0, 0.25f);
  c[ImGuiCol_HeaderHovered] = ImVec4(1, 0.463f, 0, 0.4f);
  c[ImGuiCol_HeaderActive] = ImVec4(1, 0.463f, 0, 0.6f);
}

// The first of the names found beside the program (assets come with it, wherever the working
// folder is); empty when none is there.
std::string first_existing(const char *const *list, size_t count) {
  for (size_t i = 0; i < count; i++) {
    std::string path = launcher_resolve_asset_path(list[i]);
    if (plat_file_exists(path.c_str())) return path;
  }
  return std::string();
}

// A BMP the decoder refused, through SDL's own loader.
u32 load_bmp_texture(const char *path, LauncherTexture *out) {
  SDL_Surface *bmp = SDL_LoadBMP(path);
  if (!bmp) return 0;
  SDL_Surface *rgba = SDL_ConvertSurface(bmp, SDL_PIXELFORMAT_RGBA32);
  SDL_DestroySurface(bmp);
  if (!rgba) return 0;
  u32 id = 0;
  if (rgba->pitch == rgba->w * 4 && launcher_texture_size_ok(rgba->w, rgba->h, 0))
    id = launcher_gl_upload_rgba(rgba->pixels, rgba->w, rgba->h);
  if (id) *out = LauncherTexture{id, rgba->w, rgba->h};
  SDL_DestroySurface(rgba);
  return id;
}

void load_poster(Window &w, const LauncherDesc *desc) {
  const size_t n = sizeof kPosters / sizeof kPosters[0];
  for (size_t i = 0; i <= n; i++) {
    const char *name = i < n ? kPosters[i] : desc ? desc->poster_path : nullptr;
    if (!name || !*name) continue;
    const std::string found = launcher_resolve_asset_path(name);
    const char *path = found.c_str();
    if (!plat_file_exists(path)) continue;
    launcher_texture_load(&w.poster, path);
    if (w.poster.id || load_bmp_texture(path, &w.poster)) return;
  }
}

void toggle_fullscreen(Window &w) {
  if (SDL_GetWindowFlags(w.window) & SDL_WINDOW_FULLSCREEN) {
    SDL_SetWindowFullscreen(w.window, false);
    SDL_SetWindowSize(w.window, int(1280 * w.s), int(720 * w.s));
    SDL_SetWindowPosition(w.window, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
  } else {
    SDL_SetWindowFullscreen(w.window, true);
  }
}

// Escape and Return belong to an open list or popup (close it, take its item), and Escape to
// a text field being edited (the editing ends): they neither quit nor play then.
bool list_open() { return ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel); }

void handle_events(Window &w) {
  SDL_Event e;
  while (SDL_PollEvent(&e)) {
    // Asked before the event reaches ImGui, which may close the list on this very key.
    const bool open = e.type == SDL_EVENT_KEY_DOWN && list_open();
    const bool editing = e.type == SDL_EVENT_KEY_DOWN && ImGui::GetIO().WantTextInput;
    ImGui_ImplSDL3_ProcessEvent(&e);
    switch (e.type) {
      case SDL_EVENT_QUIT: w.result = 1; break;
      case SDL_EVENT_KEY_DOWN:
        if (e.key.scancode == SDL_SCANCODE_RETURN && (e.key.mod & SDL_KMOD_ALT)) {
          // Alt+Enter switches the window as the footer says (and as it does in the game).
          toggle_fullscreen(w);
        } else if (e.key.scancode == SDL_SCANCODE_RETURN || e.key.scancode == SDL_SCANCODE_KP_ENTER) {
          if (open) break;
          // A path typed in the field plays when it can; otherwise Return only ends the typing.
          if (!rom_playable(w) && !editing) pick_into_rom(w);
          if (rom_playable(w)) w.result = 0;
        } else if (e.key.scancode == SDL_SCANCODE_ESCAPE) {
          if (!open && !editing) w.result = 1;
        } else if (e.key.scancode == SDL_SCANCODE_F11) {
          toggle_fullscreen(w);
        }
        break;
      case SDL_EVENT_WINDOW_RESIZED:
      case SDL_EVENT_WINDOW_PIXEL_SIZE_CHANGED: SDL_GetWindowSizeInPixels(w.window, &w.width, &w.height); break;
      default: break;
    }
    if (w.result >= 0) return;
  }
}

// A ROM copied into the game's folder while the window waits for one is taken as it comes; a
// path the player typed or is typing stays.
void search_again(Window &w) {
  // Once a second at most, the look at the path's file as well as the search.
  const u64 now = SDL_GetTicks();
  if (now < w.next_search_ms) return;
  w.next_search_ms = now + 1000;
  if (w.rom_typed || ImGui::GetIO().WantTextInput || (rom_path(w)[0] && plat_file_exists(rom_path(w)))) return;
  launcher_search_rom(w.rom, sizeof w.rom);
}

void draw_frame(Window &w) {
  if (g_test_tab >= 0 && g_test_tab < 4) w.tab = g_test_tab;
  g_test_tab = -1;
  ImGui_ImplOpenGL3_NewFrame();
  ImGui_ImplSDL3_NewFrame();
  ImGui::NewFrame();
  ImGuiIO &io = ImGui::GetIO();
  const float W = io.DisplaySize.x > 0 ? io.DisplaySize.x : float(w.width);
  const float H = io.DisplaySize.y > 0 ? io.DisplaySize.y : float(w.height);
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(ImVec2(W, H));
  ImGui::Begin("SNESLauncherMain", nullptr,
               ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                   ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoBringToFrontOnFocus);
  const float L = fminf(640 * w.s, fmaxf(380 * w.s, 0.32f * W));
  ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
  draw_left_panel(w, L, H);
  draw_right_panel(w, L, W, H);
  ImGui::PopStyleColor();
  ImGui::End();
  const bool hand = ImGui::IsAnyItemHovered() || ImGui::IsAnyItemActive() ||
                    ImGui::GetMouseCursor() == ImGuiMouseCursor_Hand;
  SDL_SetCursor(hand ? w.hand : w.arrow);
  ImGui::Render();
  const LauncherGl *gl = launcher_gl();
  gl->Viewport(0, 0, int(io.DisplaySize.x * io.DisplayFramebufferScale.x),
               int(io.DisplaySize.y * io.DisplayFramebufferScale.y));
  gl->ClearColor(0.047f, 0.071f, 0.122f, 1);
  gl->Clear(GL_COLOR_BUFFER_BIT);
  ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
  if (g_test_hook.after_draw) {
    g_test_hook.after_draw(g_test_hook.user, w.frame, int(io.DisplaySize.x * io.DisplayFramebufferScale.x),
                           int(io.DisplaySize.y * io.DisplayFramebufferScale.y));
  }
  w.frame++;
  SDL_GL_SwapWindow(w.window);
}

void close_window(Window &w, bool imgui_started) {
  launcher_texture_delete(&w.poster);
  if (imgui_started) {
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplSDL3_Shutdown();
    ImGui::DestroyContext();
  }
  launcher_gl_unload();
  if (w.gl) SDL_GL_DestroyContext(w.gl);
  if (w.window) SDL_DestroyWindow(w.window);
  if (w.hand) SDL_DestroyCursor(w.hand);
  if (w.arrow) SDL_DestroyCursor(w.arrow);
}

}  // namespace

bool launcher_gl_load() {
  LauncherGl t{};
#define LOAD(name)                                                                                \
  t.name = reinterpret_cast<decltype(t.name)>(reinterpret_cast<void *>(SDL_GL_GetProcAddress("gl" #name))); \
  if (!t.name) return false;
  LOAD(GenTextures)
  LOAD(DeleteTextures)
  LOAD(BindTexture)
  LOAD(TexParameteri)
  LOAD(TexImage2D)
  LOAD(PixelStorei)
  LOAD(GetIntegerv)
  LOAD(Viewport)
  LOAD(ClearColor)
  LOAD(Clear)
#undef LOAD
  g_gl_table = t;
  g_gl_loaded = true;
  return true;
}

void launcher_gl_unload() { g_gl_loaded = false; }

const LauncherGl *launcher_gl() { return g_gl_loaded ? &g_gl_table : nullptr; }

int launcher_pick_rom(SDL_Window *window, char *path, size_t size, char *problem, size_t problem_size) {
  if (problem && problem_size) problem[0] = 0;
  if (!path || size == 0) return kPlatPickFailed;
  static const PlatFileFilter kFilters[2] = {{"ROMs de Super Nintendo (*.sfc;*.smc)", "*.sfc;*.smc"},
                                             {"Todos los archivos (*.*)", "*.*"}};
  static const char *kTitle = "Selecciona la ROM de Super Nintendo (.sfc, .smc)";
  HostModalOwner owner;
  host_modal_owner_begin(window, &owner);
  int chosen = plat_open_file_dialog_owned(owner.native, kTitle, kFilters, 2, path, size);
  char why[256] = "";  // SDL's own words: the log's, not the player's
  PlatPickerRun *run = nullptr;
  if (chosen == kPlatPickNone) {
    // The picker program, started as the player's own programs are and ended with this one.
    static char picked[kPlatPathMax];
    chosen = plat_picker_start(kTitle, kFilters, 2, path[0] ? path : nullptr, &run);
    if (chosen == kPlatPickChosen) {
      chosen = launcher_picker_wait(run, picked, sizeof picked);
      if (chosen == kPlatPickChosen && !text_copy_whole(path, size, picked)) chosen = kPlatPickTooLong;
    }
  }
  const bool desktop_dialog = chosen == kPlatPickNone;
  if (desktop_dialog) {
    // No native picker here: SDL's own dialog (a portal or zenity), waited for on this thread.
    static const SDL_DialogFileFilter kSdlFilters[2] = {{"ROMs de Super Nintendo (*.sfc;*.smc)", "sfc;smc"},
                                                        {"Todos los archivos (*.*)", "*"}};
    static char picked[kPlatPathMax];
    chosen = launcher_sdl_file_dialog(0, window, kSdlFilters, 2, path[0] ? path : nullptr, kTitle, picked,
                                      sizeof picked, why, sizeof why);
    if (chosen < 0) {
      chosen = kPlatPickFailed;
    } else if (chosen == 1 && !text_copy_whole(path, size, picked)) {
      // A cut path would name another file: refused.
      fprintf(stderr, "launcher: the chosen path is too long (%zu bytes, at most %zu): %s\n", strlen(picked), size - 1,
              picked);
      chosen = kPlatPickTooLong;
    }
  }
  host_modal_owner_end(&owner);
  // Said in the window: a windowed program's stderr reaches no one.
  if (problem && problem_size && chosen == kPlatPickFailed) {
    // Where the desktop's dialog is the one there is, it needs zenity or a desktop portal.
    snprintf(problem, problem_size, "%s",
             desktop_dialog ? "No se pudo abrir el selector de archivos: no hay ninguno instalado. Instala zenity (o "
                              "un portal de escritorio) y pulsa Examinar otra vez, o escribe o pega la ruta de la ROM "
                              "en el campo de arriba."
                            : "No se pudo abrir el selector de archivos. Escribe o pega la ruta de la ROM en el campo "
                              "de arriba.");
  } else if (problem && problem_size && chosen == kPlatPickTooLong) {
    snprintf(problem, problem_size,
             "La ruta elegida es demasiado larga para este sistema. Mueve la ROM a una carpeta con una ruta más "
             "corta.");
  }
  return chosen;
}

int launcher_get_relaunch_path(char *out, size_t size) {
  // This window records no relaunch path.
  if (!out || size == 0) return 0;
  return 0;
}

void launcher_set_test_hook(const LauncherTestHook *hook) { g_test_hook = hook ? *hook : LauncherTestHook{}; }
void launcher_test_select_tab(int tab) { g_test_tab = tab; }
void launcher_test_press(const char *label) { g_test_press = label; }

void launcher_set_standalone(int standalone) { g_standalone = standalone ? 1 : 0; }
int launcher_is_standalone() { return g_standalone; }
void launcher_set_in_game(int in_game) { launcher_set_standalone(!in_game); }

void launcher_set_keep_up(int (*keep_up)()) { g_keep_up = keep_up; }

int launcher_end_asked() { return g_keep_up ? g_keep_up() : 0; }

int launcher_run(const char *window_title, LauncherSettings *settings, const LauncherDesc *desc, const char *base_dir,
                 const char *initial_rom, char *rom_out, size_t rom_out_size) {
  return launcher_main(window_title, settings, desc, base_dir, initial_rom, rom_out, rom_out_size);
}

int launcher_main(const char *window_title, LauncherSettings *settings, const LauncherDesc *desc, const char *,
                  const char *initial_rom, char *rom_out, size_t rom_out_size) {
  Window w;
  const char *config_path = desc && desc->config_path ? desc->config_path : "config.ini";
  const char *title_key = desc && desc->title ? desc->title : window_title ? window_title : "";
  launcher_start_choices(&w.c, settings, config_path);
  const LauncherChoices start = w.c;
  launcher_initial_rom(initial_rom, w.rom, sizeof w.rom);
  rom_cfg_read(w.remembered, sizeof w.remembered);
  w.missing_rom = launcher_missing_rom_text();
  w.title = desc && desc->title && *desc->title ? desc->title : nullptr;
  for (const TitleTexts &t : kTitleTexts) {
    if (!strstr(title_key, t.key)) continue;
    if (!w.title) w.title = t.fallback_title;
    w.banner = t.banner;
    break;
  }
  if (!w.title) w.title = "Super Nintendo";
  w.desc = desc;
  // Player 1's source as the host applies it after the window: the settings block's, else the
  // host's own settings by the export's rule.
  const HostConfig &hc = g_host_config;
  const int source = settings                  ? settings->input_source[0]
                     : config_source_given(0) ? hc.SourceP[0]
                                              : hc.EnableGamepad[0] ? 2 : 1;
  launcher_controls_chart(title_key, source, w.chart);
  w.audio_rate = host_audio_rate_for_setting(settings ? settings->audio_rate : hc.AudioFreq);

  if (const char *label = env_switch_value(&g_press_switch); label && *label) launcher_test_press(label);
  SDL_SetMainReady();
  SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMEPAD);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  int desk_w = 1920, desk_h = 1080;
  const SDL_DisplayMode *mode = SDL_GetDesktopDisplayMode(SDL_GetPrimaryDisplay());
  if (mode && mode->w > 0 && mode->h > 0) {
    desk_w = mode->w;
    desk_h = mode->h;
    if (mode->refresh_rate > 0) w.refresh = int(lroundf(mode->refresh_rate));
  }
  const float s = float(desk_h) / 1080.0f;
  w.s = s < 0.8f ? 0.8f : s > 2.5f ? 2.5f : s;
  const char *caption = window_title && *window_title         ? window_title
                        : desc && desc->title && *desc->title ? desc->title
                                                              : "Super Nintendo - Modern Launcher";
  w.window = SDL_CreateWindow(caption, desk_w, desk_h,
                              SDL_WINDOW_FULLSCREEN | SDL_WINDOW_OPENGL | SDL_WINDOW_HIGH_PIXEL_DENSITY);
  if (!w.window) w.window = SDL_CreateWindow(caption, 1280, 720, SDL_WINDOW_OPENGL | SDL_WINDOW_HIGH_PIXEL_DENSITY);
  if (!w.window) return kLauncherNoWindow;
  // Under X11 the title (an em dash in it) is written again as the UTF-8 it is.
  const SDL_PropertiesID window_props = SDL_GetWindowProperties(w.window);
  plat_x11_window_title(SDL_GetPointerProperty(window_props, SDL_PROP_WINDOW_X11_DISPLAY_POINTER, nullptr),
                        (unsigned long)SDL_GetNumberProperty(window_props, SDL_PROP_WINDOW_X11_WINDOW_NUMBER, 0),
                        caption);
  SDL_GetWindowSizeInPixels(w.window, &w.width, &w.height);
  w.gl = SDL_GL_CreateContext(w.window);
  if (!w.gl || !SDL_GL_MakeCurrent(w.window, w.gl) || !launcher_gl_load()) {
    // Without a GL context the window cannot draw: the same as no window at all.
    close_window(w, false);
    return kLauncherNoWindow;
  }
  SDL_GL_SetSwapInterval(1);
  w.hand = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_POINTER);
  w.arrow = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_DEFAULT);

  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  ImGuiIO &io = ImGui::GetIO();
  io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard | ImGuiConfigFlags_NoMouseCursorChange;
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  const std::string bold = first_existing(kBoldFonts, sizeof kBoldFonts / sizeof kBoldFonts[0]);
  const std::string regular = first_existing(kRegularFonts, sizeof kRegularFonts / sizeof kRegularFonts[0]);
  if (!regular.empty()) w.regular = io.Fonts->AddFontFromFileTTF(regular.c_str(), 19 * w.s);
  if (!w.regular) w.regular = io.Fonts->AddFontDefault();
  if (!bold.empty()) w.bold = io.Fonts->AddFontFromFileTTF(bold.c_str(), 22 * w.s);
  if (!w.bold) w.bold = w.regular;
  io.FontDefault = w.regular;
  ImGui_ImplSDL3_InitForOpenGL(w.window, w.gl);
  ImGui_ImplOpenGL3_Init("#version 330");
  load_poster(w, desc);
  apply_style(w.s);

  while (w.result < 0) {
    if (launcher_end_asked()) {
      w.result = 1;
      break;
    }
    handle_events(w);
    if (w.result >= 0) break;
    search_again(w);
    draw_frame(w);
  }
  const int result = w.result;
  close_window(w, true);

  // Only what the player changed here is written and handed back.
  launcher_write_config_ini(config_path, &w.c, &start, settings != nullptr);
  // rom.cfg is the host's to write, once the ROM has loaded.
  if (settings) launcher_choices_to_settings(&w.c, &start, settings);
  if (rom_out && rom_out_size && rom_path(w)[0]) {
    static char full[kPlatPathMax];
    const char *path = rom_path(w);
    if (plat_file_exists(path) && plat_full_path(path, full, sizeof full)) path = full;
    // Whole or not at all: a cut path would name another file.
    if (!text_copy_whole(rom_out, rom_out_size, path)) rom_out[0] = 0;
  }
  return result;
}
