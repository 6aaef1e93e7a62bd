// The launcher window's controls chart: every cell names the keys and pad buttons the game reads
// for that action (keybinds.ini, the key map, the joypad map), and nothing where none does.
#include <gtest/gtest.h>

#include <string>

#include "host/config.h"
#include "host/keybinds.h"
#include "launcher/launcher.h"
#include "support/test_files.h"

namespace {

struct LauncherChart : testing::Test {
  TestDir dir;
  LauncherChartRow rows[kLauncherChartRows];

  // The host's reading of a config.ini and a keybinds.ini, then the chart for a player 1 source.
  void build(const std::string &config, const std::string &keybinds, int source) {
    ASSERT_TRUE(test_write_file(dir.file("config.ini"), config.data(), config.size()));
    config_reset_for_tests();
    testing::internal::CaptureStderr();
    config_read(dir.file("config.ini").c_str());
    testing::internal::GetCapturedStderr();
    keybinds_reset_defaults();
    if (!keybinds.empty()) {
      ASSERT_TRUE(test_write_file(dir.file("keybinds.ini"), keybinds.data(), keybinds.size()));
      testing::internal::CaptureStdout();
      ASSERT_TRUE(keybinds_parse(dir.file("keybinds.ini").c_str()));
      testing::internal::GetCapturedStdout();
    }
    launcher_controls_chart("Talvoren", source, rows);
  }
  void TearDown() override {
    config_reset_for_tests();
    keybinds_reset_defaults();
  }
};

constexpr const char *kNone = "\xE2\x80\x94";

TEST_F(LauncherChart, TheBuiltInBindingsAsThePlayerHasThem) {
  build(host_default_config_text(), "", 2);
  struct Row {
    const char *action, *keys, *pad;
  } expected[kLauncherChartRows] = {
      {"Mover personaje", "Flechas de dirección", "D-Pad y Stick Izquierdo"},
      {"Confirmar / Hablar / Acción", "Z", "Botón A (PlayStation Cruz)"},
      {"Cancelar / Correr / Volver", "X", "Botón B (PlayStation Círculo)"},
      {"Menú de Objetos / Magia", "S", "Botón Y (PlayStation Triángulo)"},
      {"Cambiar líder / Fila", "C  /  V", "LB (L1)  /  RB (R1)"},
      {"Menú Principal / Pausa", "Intro", "Botón Start / Options"},
      {"Pantalla Completa", "Alt + Intro", kNone},
      {"Salir del Juego", "Cerrar la ventana (Alt + F4)", kNone},
  };
  for (int i = 0; i < kLauncherChartRows; i++) {
    EXPECT_STREQ(rows[i].action, expected[i].action);
    EXPECT_STREQ(rows[i].keys, expected[i].keys) << expected[i].action;
    EXPECT_STREQ(rows[i].pad, expected[i].pad) << expected[i].action;
  }
  // What the old chart named and nothing in the game does.
  for (const LauncherChartRow &r : rows)
    for (const char *dead : {"W A S D", "Espacio", "F11", "Escape", "Guía", "Touchpad", "Back / Select"}) {
      EXPECT_EQ(std::string(r.keys).find(dead), std::string::npos) << r.action << ": " << r.keys;
      EXPECT_EQ(std::string(r.pad).find(dead), std::string::npos) << r.action << ": " << r.pad;
    }
}

// The player's own bindings show as they are; a source that leaves the keyboard or the pad out
// leaves its column empty, but hotkeys work from the keyboard whatever the source.
TEST_F(LauncherChart, ThePlayersBindingsAndSources) {
  const std::string config =
      "[KeyMap]\nFullscreen = F9, Ctrl+Return\n"
      "[GamepadMap]\nControls = DpadUp, DpadDown, DpadLeft, DpadRight, Back, Start, A, B, X, Y, L2, R2\n"
      "Fullscreen = Back+Start\n";
  const std::string keybinds = "[player1]\nup = W\ndown = S\nleft = A\nright = D\nb = Space\nl = None\n";
  build(config, keybinds, 2);
  EXPECT_STREQ(rows[0].keys, "W  /  S  /  A  /  D");
  EXPECT_STREQ(rows[1].keys, "Espacio");
  EXPECT_STREQ(rows[1].pad, "Botón B (PlayStation Círculo)");
  EXPECT_STREQ(rows[4].keys, "V") << "an unbound button is left out";
  EXPECT_STREQ(rows[4].pad, "LT (L2)  /  RT (R2)");
  EXPECT_STREQ(rows[6].keys, "F9  /  Ctrl + Intro");
  EXPECT_STREQ(rows[6].pad, "Botón Back / Select + Botón Start / Options");

  struct Case {
    int source;
    bool keys, pad;
  } cases[] = {{0, false, false}, {1, true, false}, {2, true, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.source);
    build(config, keybinds, c.source);
    EXPECT_EQ(std::string(rows[1].keys) != kNone, c.keys);
    EXPECT_EQ(std::string(rows[1].pad) != kNone, c.pad);
    EXPECT_EQ(std::string(rows[0].pad) != kNone, c.pad);
    EXPECT_STREQ(rows[6].keys, "F9  /  Ctrl + Intro");
    EXPECT_EQ(std::string(rows[6].pad) != kNone, c.pad);
  }
}

}  // namespace
