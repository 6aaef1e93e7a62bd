// The launcher window's controls chart: the title's actions with the keys and pad buttons that
// drive them in the game, read from the bindings the host uses (keybinds.ini's keys, the key
// map's hotkeys, the joypad map), so the chart never names a key or a button that does nothing.
#include <SDL3/SDL.h>

#include <cstdio>
#include <cstring>

#include "host/keybinds.h"
#include "host/keymap.h"
#include "launcher/launcher.h"
#include "services/text.h"

namespace {

// keybinds.ini's button order: a, b, x, y, l, r, start, select, up, down, left, right.
enum KeybindButton { kA, kB, kX, kY, kL, kR, kStart, kSelect, kUp, kDown, kLeft, kRight };
// The key map's and joypad map's order of the same buttons: Up Down Left Right Select Start A B X Y L R.
const u8 kCommandOffset[12] = {6, 7, 8, 9, 10, 11, 5, 4, 0, 1, 2, 3};

enum RowKind { kButtons, kHotkey, kCloseWindow };

struct ChartSpec {
  const char *action;
  RowKind kind;
  int buttons[4];  // keybinds.ini buttons, -1 ends the list
  u16 command;     // the hotkey of a kHotkey row
};

// The title's actions and the SNES buttons (or host commands) behind them.
const ChartSpec kTalvorenChart[kLauncherChartRows] = {
    {"Mover personaje", kButtons, {kUp, kDown, kLeft, kRight}, 0},
    {"Confirmar / Hablar / Acción", kButtons, {kB, -1}, 0},
    {"Cancelar / Correr / Volver", kButtons, {kA, -1}, 0},
    {"Menú de Objetos / Magia", kButtons, {kX, -1}, 0},
    {"Cambiar líder / Fila", kButtons, {kL, kR, -1}, 0},
    {"Menú Principal / Pausa", kButtons, {kStart, -1}, 0},
    {"Pantalla Completa", kHotkey, {-1}, kCmdFullscreen},
    {"Salir del Juego", kCloseWindow, {-1}, 0},
};
struct ChartTable {
  const char *key;
  const ChartSpec *rows;
};
const ChartTable kCharts[] = {{"Talvoren", kTalvorenChart}};

constexpr const char *kNothing = "\xE2\x80\x94";  // an em dash: nothing drives it

// SDL's English key names that read better in Spanish.
const char *spanish_key_name(const char *name) {
  static const struct {
    const char *sdl, *shown;
  } kNames[] = {
      {"Return", "Intro"},
      {"Keypad Enter", "Intro (teclado numérico)"},
      {"Space", "Espacio"},
      {"Escape", "Esc"},
      {"Backspace", "Retroceso"},
      {"Left Shift", "Shift izquierdo"},
      {"Right Shift", "Shift derecho"},
      {"Left Ctrl", "Ctrl izquierdo"},
      {"Right Ctrl", "Ctrl derecho"},
      {"Left Alt", "Alt izquierdo"},
      {"Right Alt", "Alt derecho"},
      {"Up", "Flecha arriba"},
      {"Down", "Flecha abajo"},
      {"Left", "Flecha izquierda"},
      {"Right", "Flecha derecha"},
  };
  for (const auto &n : kNames)
    if (strcmp(name, n.sdl) == 0) return n.shown;
  return name;
}

const char *const kPadNames[kJoyButtons] = {
    "Botón A (PlayStation Cruz)",
    "Botón B (PlayStation Círculo)",
    "Botón X (PlayStation Cuadrado)",
    "Botón Y (PlayStation Triángulo)",
    "Botón Back / Select",
    "Botón Guía",
    "Botón Start / Options",
    "Stick izquierdo (pulsado)",
    "Stick derecho (pulsado)",
    "LB (L1)",
    "RB (R1)",
    "D-Pad arriba",
    "D-Pad abajo",
    "D-Pad izquierda",
    "D-Pad derecha",
    "LT (L2)",
    "RT (R2)",
};
constexpr u8 kPadDpadUp = 11;

// Appends an item to a " / "-separated list.
void add_item(char *out, size_t size, const char *item) {
  const size_t n = strlen(out);
  snprintf(out + n, size - n, "%s%s", n ? "  /  " : "", item);
}

void add_key_id(char *out, size_t size, u16 id) {
  const SDL_Keycode key = SDL_Keycode(id & 0x1FF) | ((id & kKeyScancodeMark) ? SDLK_SCANCODE_MASK : 0);
  const char *name = SDL_GetKeyName(key);
  if (!name || !*name) return;
  char item[96];
  snprintf(item, sizeof item, "%s%s%s%s", (id & kKeyCtrl) ? "Ctrl + " : "", (id & kKeyShift) ? "Shift + " : "",
           (id & kKeyAlt) ? "Alt + " : "", spanish_key_name(name));
  add_item(out, size, item);
}

// The pad buttons of one command on player 1's pad, each with the buttons held with it.
void add_pad_bindings(char *out, size_t size, u16 command) {
  u8 buttons[8];
  u32 masks[8];
  const int n = config_joymap_bindings_of(command, 0, buttons, masks, 8);
  for (int i = 0; i < n && i < 8; i++) {
    char item[192] = "";
    for (int held = 0; held < kJoyButtons; held++) {
      if (!(masks[i] & (1u << held))) continue;
      const size_t at = strlen(item);
      snprintf(item + at, sizeof item - at, "%s + ", kPadNames[held]);
    }
    const size_t at = strlen(item);
    snprintf(item + at, sizeof item - at, "%s", kPadNames[buttons[i]]);
    add_item(out, size, item);
  }
}

// The one plain binding (nothing held with it) of a command on player 1's pad, or -1.
int plain_pad_button(u16 command) {
  u8 buttons[2];
  u32 masks[2];
  return config_joymap_bindings_of(command, 0, buttons, masks, 2) == 1 && masks[0] == 0 ? buttons[0] : -1;
}

void keyboard_cell(const ChartSpec &spec, bool keyboard, char *out, size_t size) {
  out[0] = 0;
  if (spec.kind == kHotkey) {
    u16 keys[8];
    const int n = config_keymap_keys_of(spec.command, keys, 8);
    for (int i = 0; i < n && i < 8; i++) add_key_id(out, size, keys[i]);
  } else if (spec.kind == kCloseWindow) {
    // The window's own close, which ends the game with its usual shutdown.
    text_copy(out, size, "Cerrar la ventana (Alt + F4)");
  } else if (keyboard) {
    const u32 *keys = g_keybinds[0];
    if (spec.buttons[0] == kUp && keys[kUp] == SDL_SCANCODE_UP && keys[kDown] == SDL_SCANCODE_DOWN &&
        keys[kLeft] == SDL_SCANCODE_LEFT && keys[kRight] == SDL_SCANCODE_RIGHT) {
      text_copy(out, size, "Flechas de dirección");
    } else {
      for (int i = 0; i < 4 && spec.buttons[i] >= 0; i++) {
        const u32 code = keys[spec.buttons[i]];
        const char *name = code ? SDL_GetScancodeName(SDL_Scancode(code)) : nullptr;
        if (name && *name) add_item(out, size, spanish_key_name(name));
      }
    }
  }
  if (!out[0]) text_copy(out, size, kNothing);
}

void pad_cell(const ChartSpec &spec, bool pad, char *out, size_t size) {
  out[0] = 0;
  if (!pad || spec.kind == kCloseWindow) {
    text_copy(out, size, kNothing);
    return;
  }
  if (spec.kind == kHotkey) {
    add_pad_bindings(out, size, spec.command);
  } else {
    bool dpad = spec.buttons[0] == kUp;
    for (int i = 0; dpad && i < 4; i++)
      dpad = plain_pad_button(u16(kCmdControls + kCommandOffset[spec.buttons[i]])) == kPadDpadUp + i;
    if (dpad) {
      text_copy(out, size, "D-Pad");
    } else {
      for (int i = 0; i < 4 && spec.buttons[i] >= 0; i++)
        add_pad_bindings(out, size, u16(kCmdControls + kCommandOffset[spec.buttons[i]]));
    }
    // The left stick steers player 1 whatever the pad map says.
    if (spec.buttons[0] == kUp) {
      const size_t n = strlen(out);
      snprintf(out + n, size - n, "%s", n ? " y Stick Izquierdo" : "Stick Izquierdo");
    }
  }
  if (!out[0]) text_copy(out, size, kNothing);
}

}  // namespace

void launcher_controls_chart(const char *title, int input_source, LauncherChartRow rows[kLauncherChartRows]) {
  const ChartSpec *specs = kTalvorenChart;
  for (const ChartTable &t : kCharts)
    if (title && strstr(title, t.key)) {
      specs = t.rows;
      break;
    }
  // The game reads player 1's keys for the keyboard and the gamepad sources, the pad for the
  // gamepad source only.
  const bool keyboard = input_source == 1 || input_source == 2;
  const bool pad = input_source == 2;
  for (int i = 0; i < kLauncherChartRows; i++) {
    rows[i].action = specs[i].action;
    keyboard_cell(specs[i], keyboard, rows[i].keys, sizeof rows[i].keys);
    pad_cell(specs[i], pad, rows[i].pad, sizeof rows[i].pad);
  }
}
