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

#include "host/launcher_settings.h"
#include "launcher/launcher.h"
#include "launcher/launcher_gl.h"
#include "platform/dialog.h"
#include "platform/platform.h"
#include "services/text.h"

namespace {

u8 g_standalone = 1;
LauncherTestHook g_test_hook;
int g_test_tab = -1;
const char *g_test_press;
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

struct KeymapRow {
  const char *action, *keys, *pad;
};
const KeymapRow kTalvorenKeys[8] = {
    {"Mover personaje", "Flechas de dirección / W A S D", "D-Pad y Stick Izquierdo"},
    {"Confirmar / Hablar / Acción", "Z  /  Espacio", "Botón A (PlayStation Cruz)"},
    {"Cancelar / Correr / Volver", "X", "Botón B (PlayStation Círculo)"},
    {"Menú de Objetos / Magia", "C  /  V", "Botón Y (PlayStation Triángulo)"},
    {"Cambiar líder / Fila", "A  /  Shift", "Gatillos LB / RB (L / R)"},
    {"Menú Principal / Pausa", "Enter / Intro", "Botón Start / Options"},
    {"Pantalla Completa", "Alt + Enter  /  F11", "Guía / Touchpad"},
    {"Salir del Juego", "Escape (Esc)", "Botón Back / Select"},
};
struct KeymapTable {
  const char *key;
  const KeymapRow *rows;
};
const KeymapTable kKeymaps[] = {{"Talvoren", kTalvorenKeys}};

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
  int width = 0, height = 0;
  int refresh = 60;
  const char *title = "";
  const char *banner = "Super Nintendo - PAL/ESP";
  const KeymapRow *keys = kTalvorenKeys;
  LauncherChoices c{};
  char rom[260] = "";
  int tab = 0;
  int result = -1;
  int frame = 0;
};

bool rom_exists(const Window &w) { return w.rom[0] && plat_file_exists(w.rom); }

void push_font(const Window &w, ImFont *font, float size) { ImGui::PushFont(font, size * w.s); }

void text_colored(const ImVec4 &colour, const char *text) {
  ImGui::PushStyleColor(ImGuiCol_Text, colour);
  ImGui::TextUnformatted(text);
  ImGui::PopStyleColor();
}

void wrapped_colored(const ImVec4 &colour, const char *text) {
  ImGui::PushStyleColor(ImGuiCol_Text, colour);
  ImGui::TextWrapped("%s", text);
  ImGui::PopStyleColor();
}

void heading(const Window &w, const char *text, float size, const ImVec4 &colour = kHeading) {
  push_font(w, w.bold, size);
  text_colored(colour, text);
  ImGui::PopFont();
}

// One value button of an option row; true when pressed. `off` marks the Off of an Off/On pair.
bool option_button(const char *label, bool current, bool off = false, float width = 0) {
  if (current) ImGui::PushStyleColor(ImGuiCol_Button, off ? kOffSelected : kOrange);
  bool pressed = ImGui::Button(label, ImVec2(width, 0));
  if (g_test_press && strcmp(g_test_press, label) == 0) {
    pressed = true;
    g_test_press = nullptr;
  }
  if (current) ImGui::PopStyleColor();
  return pressed;
}

void option_label(const char *text) {
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted(text);
}

// Off/On row; returns true when the value changed.
bool off_on_row(const char *label, int *value, const char *off_id, const char *on_id) {
  option_label(label);
  ImGui::SameLine();
  bool changed = false;
  if (option_button(off_id, *value == 0, true) && *value != 0) {
    *value = 0;
    changed = true;
  }
  ImGui::SameLine();
  if (option_button(on_id, *value != 0) && *value == 0) {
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
    if (option_button(label, w.c.refresh == hz) && w.c.refresh != hz) {
      w.c.refresh = hz;
      changed = true;
    }
    ImGui::SameLine();
  }
  snprintf(label, sizeof label, "Auto (%d Hz)##hz_%sauto", w.refresh, tag);
  if (option_button(label, w.c.refresh == 0) && w.c.refresh != 0) {
    w.c.refresh = 0;
    changed = true;
  }
  return changed;
}

void pick_into_rom(Window &w) {
  char picked[260];
  text_copy(picked, sizeof picked, w.rom);
  if (launcher_pick_rom_file(w.window, picked, sizeof picked)) text_copy(w.rom, sizeof w.rom, picked);
}

void draw_cards(Window &w) {
  const float ch = 135 * w.s, gap = 16 * w.s;
  // Narrow panels (a small desktop) shrink the cards rather than cut the last one off.
  const float fit = (ImGui::GetContentRegionAvail().x - 3 * gap) / 4;
  const float cw = fminf(210 * w.s, fit > 120 * w.s ? fit : 120 * w.s);
  ImDrawList *dl = ImGui::GetWindowDrawList();
  for (int i = 0; i < 4; i++) {
    if (i) ImGui::SameLine(0, gap);
    ImGui::PushID(i);
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const bool pressed = ImGui::InvisibleButton("card", ImVec2(cw, ch));
    const bool hovered = ImGui::IsItemHovered();
    const ImVec2 q(p.x + cw, p.y + ch);
    const float round = 8 * w.s;
    if (w.c.preset == i) {
      dl->AddRectFilled(p, q, rgb(0x14223A), round);
      dl->AddRect(p, q, rgb(0xFF7300), round, 0, 2.5f * w.s);
    } else if (hovered) {
      dl->AddRectFilled(p, q, rgb(0x162034), round);
      dl->AddRect(p, q, rgb(0xFF9628), round, 0, 2 * w.s);
    } else {
      dl->AddRectFilled(p, q, rgb(0x0F1726), round);
      dl->AddRect(p, q, rgb(0x283A5A), round, 0, 1);
    }
    const PresetCard &card = kCards[i];
    const float x = p.x + 14 * w.s;
    dl->PushClipRect(p, q, true);
    if (card.badge) dl->AddText(w.regular, 15 * w.s, ImVec2(x, p.y + 14 * w.s), rgb(0xFF7800), card.badge);
    const float ty = p.y + (card.badge ? 38 : 20) * w.s;
    dl->AddText(w.bold, 22 * w.s, ImVec2(x, ty), IM_COL32_WHITE, card.title);
    dl->AddText(w.regular, 19 * w.s, ImVec2(x, ty + 30 * w.s), rgb(0x94A3B8), card.resolution);
    dl->AddText(w.regular, 15 * w.s, ImVec2(x, ty + 54 * w.s), rgb(0x64748B), card.description);
    dl->PopClipRect();
    if (pressed) launcher_apply_preset(&w.c, i);
    ImGui::PopID();
  }
}

void tab_play(Window &w, float panel_w) {
  heading(w, "Archivo ROM de Super Nintendo:", 22);
  ImGui::SetNextItemWidth(fmaxf(300, panel_w - 180 * w.s));
  ImGui::InputText("##snes_rom_path", w.rom, sizeof w.rom, ImGuiInputTextFlags_ReadOnly);
  ImGui::SameLine();
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1.0f);
  if (ImGui::Button("Examinar...")) pick_into_rom(w);
  ImGui::PopStyleVar();
  if (rom_exists(w)) {
    ImGui::PushStyleColor(ImGuiCol_Text, kGreen);
    ImGui::TextWrapped("ROM detectada y verificada: %s [OK]", w.rom);
    ImGui::PopStyleColor();
  } else {
    wrapped_colored(ImVec4(1.0f, 0.45f, 0.2f, 1.0f),
                    "Aviso: Copia tu ROM (.sfc/.smc) en la carpeta del juego o pulsa Examinar.");
  }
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
    ImGui::SameLine();
    if (option_button(b.label, w.c.aspect == b.aspect) && w.c.aspect != b.aspect) {
      set_aspect(&w.c, b.aspect);
      w.c.preset = 3;
    }
  }
  wrapped_colored(kHelp,
                  "Extiende el campo de visión de la cámara a 16:9 o 16:10 nativo sin deformar sprites ni estirar la "
                  "imagen.");
  option_label("Tasa de Refresco (Hz):");
  ImGui::SameLine();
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
  changed |= off_on_row("Fullscreen (Pantalla completa):", &w.c.fullscreen, "Off##fs_off", "On##fs_on");
  changed |= off_on_row("VSync (Sincronización vertical):", &w.c.vsync, "Off##vs_off", "On##vs_on");
  option_label("Modo de Pantalla / Aspecto:");
  static const struct {
    const char *label;
    float width;
  } kAspects[4] = {{"4:3 Clásico", 120}, {"16:9 Panorámico", 165}, {"16:10 Steam Deck", 150}, {"Estirado Completo", 120}};
  for (int i = 0; i < 4; i++) {
    // The given widths, widened where the font needs more room for the text.
    const float width = fmaxf(kAspects[i].width * w.s,
                              ImGui::CalcTextSize(kAspects[i].label).x + 2 * ImGui::GetStyle().FramePadding.x);
    // A button that would run past the panel starts the next line instead.
    ImGui::SameLine();
    if (ImGui::GetContentRegionAvail().x < width) ImGui::NewLine();
    if (option_button(kAspects[i].label, w.c.aspect == i, false, width) && w.c.aspect != i) {
      set_aspect(&w.c, i);
      changed = true;
    }
  }
  option_label("Filtro Gráfico:");
  static const char *const kFilters[3] = {"Sharp (Nítido)", "Smooth (Suave)", "CRT Scanlines"};
  for (int i = 0; i < 3; i++) {
    ImGui::SameLine();
    if (option_button(kFilters[i], w.c.filter == i) && w.c.filter != i) {
      w.c.filter = i;
      changed = true;
    }
  }
  changed |= off_on_row("Integer scaling (Escalado entero):", &w.c.integer_scaling, "Off##is_off", "On##is_on");
  option_label("Colours (Paleta de color):");
  ImGui::SameLine();
  if (option_button("Raw (Original)##col_raw", w.c.colours == 0) && w.c.colours != 0) {
    w.c.colours = 0;
    changed = true;
  }
  ImGui::SameLine();
  if (option_button("As on a TV (Cálido)##col_tv", w.c.colours == 1) && w.c.colours != 1) {
    w.c.colours = 1;
    changed = true;
  }
  option_label("Internal Resolution / Scale:");
  ImGui::SameLine();
  static const char *const kScales[5] = {"1x (256x224)", "2x (720p)", "3x (1080p)", "4x (1440p 2K)", "5x (2160p 4K)"};
  int item = w.c.window_scale - 1;
  item = item < 0 ? 0 : item > 4 ? 4 : item;
  ImGui::SetNextItemWidth(220 * w.s);
  if (ImGui::Combo("##win_scale", &item, kScales, 5)) {
    w.c.window_scale = item + 1;
    changed = true;
  }
  ImGui::Spacing();
  heading(w, "Motion", 22, kAccentHeading);
  option_label("Refresh Rate / High Frame Rate:");
  ImGui::SameLine();
  changed |= refresh_row(w, "pic_");
  char help[160];
  snprintf(help, sizeof help, "La opción Auto sincroniza a la tasa de refresco detectada de tu monitor (%d Hz).",
           w.refresh);
  wrapped_colored(kHelp, help);
  if (changed) w.c.preset = 3;
}

void tab_controls(Window &w) {
  heading(w, "Mapeo de Mandos y Teclado", 28);
  int count = 0;
  const char *pad_name = nullptr;
  SDL_JoystickID *pads = SDL_GetGamepads(&count);
  if (pads && count > 0) pad_name = SDL_GetGamepadNameForID(pads[0]);
  SDL_free(pads);
  if (pad_name && *pad_name) {
    ImGui::Text("Mando detectado: %s", pad_name);
  } else {
    ImGui::TextUnformatted("Teclado activo (Conecta cualquier mando Xbox, PlayStation o Switch por USB/Bluetooth).");
  }
  ImGui::Spacing();
  if (ImGui::BeginTable("KeymapTable", 3, ImGuiTableFlags_RowBg | ImGuiTableFlags_Borders)) {
    ImGui::TableSetupColumn("Acción en el Juego", ImGuiTableColumnFlags_WidthFixed, 240 * w.s);
    ImGui::TableSetupColumn("Teclado", ImGuiTableColumnFlags_WidthFixed, 300 * w.s);
    ImGui::TableSetupColumn("Gamepad (Xbox / PlayStation / Switch)", ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableHeadersRow();
    for (int i = 0; i < 8; i++) {
      const KeymapRow &r = w.keys[i];
      const bool last = i == 7;
      ImGui::TableNextRow();
      ImGui::TableSetColumnIndex(0);
      last ? text_colored(ImVec4(1.0f, 0.45f, 0.0f, 1.0f), r.action) : ImGui::TextUnformatted(r.action);
      ImGui::TableSetColumnIndex(1);
      last ? text_colored(ImVec4(1.0f, 0.45f, 0.0f, 1.0f), r.keys) : ImGui::TextUnformatted(r.keys);
      ImGui::TableSetColumnIndex(2);
      ImGui::TextUnformatted(r.pad);
    }
    ImGui::EndTable();
  }
  ImGui::Spacing();
  wrapped_colored(kHelp,
                  "Consejo: Pulsa la tecla Escape (Esc) en cualquier momento del juego para salir instantáneamente.");
}

void tab_audio(Window &w) {
  heading(w, "Ajustes de Sonido", 28);
  option_label("Volumen Maestro:");
  ImGui::SameLine();
  ImGui::SetNextItemWidth(450 * w.s);
  ImGui::SliderInt("##vol_slider", &w.c.volume, 0, 100, "%d%%");
  ImGui::Spacing();
  wrapped_colored(kHelp, "Salida de audio: 48.000 Hz / 16-bit Estéreo (SNES S-DSP + SPC700 Nativo).");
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
  const float x = p.x + 28 * w.s;
  // A line wider than the panel is drawn smaller instead of being cut.
  auto line = [&](ImFont *font, float size, float from_bottom, ImU32 colour, const char *text) {
    const float room = L - 56 * w.s;
    const float wide = font->CalcTextSizeA(size * w.s, FLT_MAX, 0, text).x;
    const float drawn = wide > room && wide > 0 ? size * w.s * room / wide : size * w.s;
    dl->AddText(font, drawn, ImVec2(x, q.y - from_bottom * w.s), colour, text);
  };
  line(w.bold, 28, 135, IM_COL32_WHITE, w.title);
  line(w.bold, 22, 90, rgb(0xFF8200), w.banner);
  line(w.regular, 19, 52, rgb(0x94A3B8, 230), "PC Native Recompilation | Auto / 60 / 144 / 240 / 360 Hz");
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
  push_font(w, w.bold, 40);
  ImGui::TextUnformatted(w.title);
  ImGui::PopFont();
  push_font(w, w.regular, 19);
  if (rom_exists(w)) {
    text_colored(kGreen, "Listo para jugar. Pulsa el botón Jugar o la tecla Intro (Enter).");
  } else {
    text_colored(ImVec4(1.0f, 0.65f, 0.15f, 1.0f),
                 "Aviso: Selecciona tu archivo ROM (.sfc/.smc) pulsando Examinar o Jugar.");
  }
  ImGui::PopFont();
  ImGui::Spacing();

  static const char *const kTabs[4] = {"Play", "Picture", "Controls", "Audio"};
  push_font(w, w.bold, 28);
  ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0, 0, 0, 0));
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImVec4(1, 1, 1, 0.05f));
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, ImVec4(1, 1, 1, 0.08f));
  for (int i = 0; i < 4; i++) {
    if (i) ImGui::SameLine(0, 18 * w.s);
    ImGui::PushStyleColor(ImGuiCol_Text, w.tab == i ? ImVec4(1.0f, 0.5f, 0.05f, 1) : ImVec4(0.7f, 0.76f, 0.85f, 1));
    if (ImGui::Button(kTabs[i])) w.tab = i;
    ImGui::PopStyleColor();
    if (w.tab == i) {
      const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
      dl->AddRectFilled(ImVec2(a.x, b.y), ImVec2(b.x, b.y + 3 * w.s), rgb(0xFF7800));
    }
  }
  ImGui::PopStyleColor(3);
  ImGui::PopFont();
  {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    dl->AddLine(ImVec2(at.x, at.y + 4 * w.s), ImVec2(at.x + RW - 20 * w.s, at.y + 4 * w.s), rgb(0x243350),
                1.5f * w.s);
    ImGui::Dummy(ImVec2(0, 12 * w.s));
  }
  // The tab's contents scroll above the footer when they do not fit.
  const float body_h = H - ImGui::GetCursorPosY() - 125 * w.s;
  ImGui::BeginChild("TabBody", ImVec2(RW - 10 * w.s, body_h > 50 ? body_h : 50), 0, 0);
  push_font(w, w.regular, 19);
  switch (w.tab) {
    case 0: tab_play(w, RW); break;
    case 1: tab_picture(w); break;
    case 2: tab_controls(w); break;
    default: tab_audio(w); break;
  }
  ImGui::PopFont();
  ImGui::EndChild();

  ImGui::SetCursorPosY(H - 110 * w.s);
  push_font(w, w.regular, 15);
  wrapped_colored(kHelp,
                  "Los ajustes se guardan automáticamente al pulsar Jugar. Puedes pulsar Alt+Enter o F11 para alternar "
                  "ventana.");
  ImGui::PopFont();
  ImGui::SetCursorPosY(H - 85 * w.s);
  push_font(w, w.bold, 28);
  const bool exists = rom_exists(w);
  ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(1.0f, 0.45f, 0.0f, 0.95f));
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImVec4(1.0f, 0.55f, 0.1f, 1.0f));
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, ImVec4(0.9f, 0.38f, 0.0f, 1.0f));
  if (ImGui::Button(exists ? "  JUGAR (Play)  " : "  SELECCIONAR ROM  ", ImVec2(240 * w.s, 56 * w.s))) {
    if (exists) {
      w.result = 0;
    } else {
      pick_into_rom(w);
      if (rom_exists(w)) w.result = 0;
    }
  }
  ImGui::PopStyleColor(3);
  ImGui::PopFont();
  ImGui::SameLine(0, 16 * w.s);
  push_font(w, w.bold, 22);
  if (ImGui::Button("Salir", ImVec2(130 * w.s, 56 * w.s))) w.result = 1;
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

const char *first_existing(const char *const *list, size_t count) {
  for (size_t i = 0; i < count; i++)
    if (plat_file_exists(list[i])) return list[i];
  return nullptr;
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
    const char *path = i < n ? kPosters[i] : desc ? desc->poster_path : nullptr;
    if (!path || !plat_file_exists(path)) continue;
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

void handle_events(Window &w) {
  SDL_Event e;
  while (SDL_PollEvent(&e)) {
    ImGui_ImplSDL3_ProcessEvent(&e);
    switch (e.type) {
      case SDL_EVENT_QUIT: w.result = 1; break;
      case SDL_EVENT_KEY_DOWN:
        if (e.key.scancode == SDL_SCANCODE_RETURN || e.key.scancode == SDL_SCANCODE_KP_ENTER) {
          if (!rom_exists(w)) pick_into_rom(w);
          if (rom_exists(w)) w.result = 0;
        } else if (e.key.scancode == SDL_SCANCODE_ESCAPE) {
          w.result = 1;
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

bool launcher_pick_rom_file(SDL_Window *window, char *path, size_t size) {
  if (!path || size == 0) return false;
  static const PlatFileFilter kFilters[2] = {{"ROMs de Super Nintendo (*.sfc;*.smc)", "*.sfc;*.smc"},
                                             {"Todos los archivos (*.*)", "*.*"}};
  static const char *kTitle = "Selecciona la ROM de Super Nintendo (.sfc, .smc)";
  const bool fullscreen = window && (SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN);
  if (fullscreen) {
    SDL_SetWindowFullscreen(window, false);
    SDL_Delay(50);
  }
  void *owner = window ? SDL_GetPointerProperty(SDL_GetWindowProperties(window), "SDL.window.win32.hwnd", nullptr)
                       : nullptr;
  int chosen = plat_open_file_dialog_owned(owner, kTitle, kFilters, 2, path, size);
  if (chosen < 0) {
    // No native picker here: SDL's own dialog (a portal or zenity), waited for on this thread.
    static const SDL_DialogFileFilter kSdlFilters[2] = {{"ROMs de Super Nintendo (*.sfc;*.smc)", "sfc;smc"},
                                                        {"Todos los archivos (*.*)", "*"}};
    char picked[1024];
    chosen = launcher_sdl_file_dialog(0, window, kSdlFilters, 2, path[0] ? path : nullptr, kTitle, picked,
                                      sizeof picked) == 1;
    if (chosen && strlen(picked) >= size) {
      // A cut path would name another file: refused.
      fprintf(stderr, "launcher: the chosen path is too long (%zu bytes, at most %zu): %s\n", strlen(picked), size - 1,
              picked);
      chosen = 0;
    }
    if (chosen) text_copy(path, size, picked);
  }
  if (fullscreen) {
    SDL_SetWindowFullscreen(window, true);
    SDL_Delay(50);
  }
  return chosen == 1;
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
  launcher_initial_rom(initial_rom, title_key, w.rom, sizeof w.rom);
  w.title = desc && desc->title && *desc->title ? desc->title : nullptr;
  for (const TitleTexts &t : kTitleTexts) {
    if (!strstr(title_key, t.key)) continue;
    if (!w.title) w.title = t.fallback_title;
    w.banner = t.banner;
    break;
  }
  if (!w.title) w.title = "Super Nintendo";
  for (const KeymapTable &k : kKeymaps)
    if (strstr(title_key, k.key)) {
      w.keys = k.rows;
      break;
    }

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
  const char *bold = first_existing(kBoldFonts, sizeof kBoldFonts / sizeof kBoldFonts[0]);
  const char *regular = first_existing(kRegularFonts, sizeof kRegularFonts / sizeof kRegularFonts[0]);
  if (regular) w.regular = io.Fonts->AddFontFromFileTTF(regular, 19 * w.s);
  if (!w.regular) w.regular = io.Fonts->AddFontDefault();
  if (bold) w.bold = io.Fonts->AddFontFromFileTTF(bold, 22 * w.s);
  if (!w.bold) w.bold = w.regular;
  io.FontDefault = w.regular;
  ImGui_ImplSDL3_InitForOpenGL(w.window, w.gl);
  ImGui_ImplOpenGL3_Init("#version 330");
  load_poster(w, desc);
  apply_style(w.s);

  while (w.result < 0) {
    handle_events(w);
    if (w.result >= 0) break;
    draw_frame(w);
  }
  const int result = w.result;
  close_window(w, true);

  launcher_write_config_ini(config_path, w.c.fullscreen, w.c.window_scale, w.c.aspect, w.c.widescreen, w.c.filter,
                            w.c.vsync, w.c.volume, nullptr);
  launcher_write_rom_cfg(w.rom);
  if (settings) launcher_choices_to_settings(&w.c, settings);
  if (rom_out && rom_out_size && w.rom[0]) {
    char full[1024];
    const char *path = w.rom;
    if (plat_file_exists(w.rom) && plat_full_path(w.rom, full, sizeof full)) path = full;
    text_copy(rom_out, rom_out_size, path);
  }
  return result;
}
