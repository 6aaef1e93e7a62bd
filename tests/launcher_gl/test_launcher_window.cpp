// The launcher window on a real display (Xvfb natively, a wine desktop for the Windows build),
// driven by injected key events: Return with a ROM plays, Escape quits, neither writing a choice not made,
// no usable video driver gives 2 and writes nothing. Each tab is saved as a PNG for a look.
#include <SDL3/SDL.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "host/config.h"
#include "host/gl_api.h"
#include "host/host_common.h"
#include "host/host_main.h"
#include "host/keybinds.h"
#include "host/launcher_settings.h"
#include "host/video_gl.h"
#include "launcher/launcher.h"
#include "platform/platform.h"
#include "services/cli.h"
#include "src/gen/title.h"
#include "support/gl_shot/gl_shot.h"
#include "support/test_files.h"
#include "support/window_picture.h"
#include "support/test_sdl.h"


namespace {

std::string read_text(const std::string &path) {
  auto bytes = test_read_file(path);
  return std::string(bytes.begin(), bytes.end());
}

void copy_file(const std::string &from, const std::string &to) {
  auto bytes = test_read_file(from);
  ASSERT_FALSE(bytes.empty()) << from;
  ASSERT_TRUE(test_write_file(to, bytes.data(), bytes.size())) << to;
}

// The window's folder as a player has it: fonts and the poster under assets/.
void lay_out_assets() {
  ASSERT_TRUE(plat_make_directories("assets/fonts"));
  ASSERT_TRUE(plat_make_directories("assets/img"));
  copy_file(std::string(DROVANE_BUILD_ASSETS) + "/fonts/DejaVuSans.ttf", "assets/fonts/DejaVuSans.ttf");
  copy_file(std::string(DROVANE_BUILD_ASSETS) + "/fonts/DejaVuSans-Bold.ttf", "assets/fonts/DejaVuSans-Bold.ttf");
  copy_file(std::string(DROVANE_SOURCE_DIR) + "/assets/img/poster.png", "assets/img/poster.png");
}

// What the program keeps beside itself (rom.cfg) lands in the scratch directory.
void keep_program_files_in(const std::string &dir) {
  static std::string exe;
  exe = dir + "/drovane";
  cli_set_exe_path_for_tests(exe.c_str());
}

// The window the launcher draws in, as a real event names it (ImGui takes only those).
SDL_WindowID launcher_window_id() { return SDL_GetWindowID(SDL_GL_GetCurrentWindow()); }

void push_key(SDL_Scancode code) {
  SDL_Event e{};
  e.type = SDL_EVENT_KEY_DOWN;
  e.key.windowID = launcher_window_id();
  e.key.scancode = code;
  e.key.key = SDL_GetKeyFromScancode(code, SDL_KMOD_NONE, false);
  e.key.down = true;
  SDL_PushEvent(&e);
}

// A left click at a point of the window: the pointer moves there, the button goes down and up.
void push_click(float x, float y) {
  SDL_Event e{};
  e.type = SDL_EVENT_MOUSE_MOTION;
  e.motion.windowID = launcher_window_id();
  e.motion.x = x;
  e.motion.y = y;
  SDL_PushEvent(&e);
  for (bool down : {true, false}) {
    e = SDL_Event{};
    e.type = down ? SDL_EVENT_MOUSE_BUTTON_DOWN : SDL_EVENT_MOUSE_BUTTON_UP;
    e.button.windowID = launcher_window_id();
    e.button.button = SDL_BUTTON_LEFT;
    e.button.down = down;
    e.button.clicks = 1;
    e.button.x = x;
    e.button.y = y;
    SDL_PushEvent(&e);
  }
}

// One one-line text the window drew in a box of its own.
struct DrawnText {
  std::string text;
  float width, box;
  int frame, window_width;
};

// What the hook does at each frame: show tabs, save pictures, press a key at the end. With
// `small_too` the tabs are shown again with the window at its smallest.
struct Script {
  SDL_Scancode final_key = SDL_SCANCODE_RETURN;
  int final_frame = 4;
  bool shots = false;
  bool small_too = false;
  int show_tab = -1;  // a tab to show from the first frame on
  std::vector<std::string> saved;
  int distinct_colours = 0;
  int frame_now = 0;  // the frame being drawn
  int width_now = 0;  // the window's width at the last frame drawn
  std::vector<int> tab_widths;  // the window's width at each tab's picture
  std::vector<DrawnText> texts;
};

void save_picture(Script *s, const char *name, int width, int height) {
  std::vector<unsigned char> flipped;
  ASSERT_TRUE(test_gl_read_back(width, height, &flipped));
  int colours = 0;
  for (size_t i = 0; i + 4 <= flipped.size() && colours < 64; i += 4 * 997)
    if (memcmp(&flipped[i], &flipped[0], 3) != 0) colours++;
  s->distinct_colours = colours > s->distinct_colours ? colours : s->distinct_colours;
  const std::string path = std::string(DROVANE_SHOTS_DIR) + "/" + name;
  plat_make_directories(DROVANE_SHOTS_DIR);
  EXPECT_TRUE(test_write_png(path, width, height, flipped)) << path;
  s->saved.push_back(path);
}

// The window as F11 leaves it out of fullscreen, its smallest: 1280 x 720 at the display's UI
// scale. (Without a window manager the window never became fullscreen, so F11 would not
// leave it; the test sets that size itself.)
void leave_fullscreen() {
  SDL_Window *window = SDL_GL_GetCurrentWindow();
  const SDL_DisplayMode *mode = SDL_GetDesktopDisplayMode(SDL_GetPrimaryDisplay());
  ASSERT_TRUE(window && mode);
  float s = float(mode->h) / 1080.0f;
  s = s < 0.8f ? 0.8f : s > 2.5f ? 2.5f : s;
  SDL_SetWindowFullscreen(window, false);
  SDL_SetWindowSize(window, int(1280 * s), int(720 * s));
  SDL_SyncWindow(window);
}

void after_draw(void *user, int frame, int width, int height) {
  Script *s = static_cast<Script *>(user);
  s->frame_now = frame + 1;
  s->width_now = width;
  if (s->shots) {
    // Fonts settle over the first frames; each tab gets two frames before its picture. Frames
    // 12 to 15 leave fullscreen for the smallest window, whose tabs follow from frame 16.
    static const char *const kNames[2][4] = {
        {"launcher_play.png", "launcher_picture.png", "launcher_controls.png", "launcher_audio.png"},
        {"launcher_play_small.png", "launcher_picture_small.png", "launcher_controls_small.png",
         "launcher_audio_small.png"}};
    const int round = frame < 12 ? 0 : 1, at = frame < 12 ? frame : frame - 16;
    const int tab = at / 3;
    if (round == 0 || (s->small_too && at >= 0)) {
      if (tab < 4 && at % 3 == 0) launcher_test_select_tab(tab);
      if (tab < 4 && at % 3 == 2) {
        save_picture(s, kNames[round][tab], width, height);
        s->tab_widths.push_back(width);
      }
    }
    if (frame == 12 && s->small_too) leave_fullscreen();
    if (frame == (s->small_too ? 28 : 12)) push_key(s->final_key);
  } else {
    if (frame == 0 && s->show_tab >= 0) launcher_test_select_tab(s->show_tab);
    if (frame == s->final_frame) push_key(s->final_key);
  }
}

bool drew(const Script &s, const std::string &text) {
  for (const DrawnText &t : s.texts)
    if (t.text == text) return true;
  return false;
}

void text_drawn(void *user, const char *text, size_t length, float width, float box) {
  Script *s = static_cast<Script *>(user);
  s->texts.push_back(DrawnText{std::string(text, length), width, box, s->frame_now, s->width_now});
}

// Every one-line text of every tab fits its box, and every tab's contents fit its body, at the
// window's size and at its smallest.
void expect_every_text_fits(const Script &script, std::initializer_list<const char *> must_see) {
  ASSERT_EQ(script.tab_widths.size(), 8u);
  const int full = script.tab_widths[0], small = script.tab_widths[4];
  EXPECT_LT(small, full) << "F11 did not make the window smaller";
  for (const DrawnText &t : script.texts)
    EXPECT_LE(t.width, t.box) << "\"" << t.text << "\" is wider than its box at frame " << t.frame;
  // The window reports each tab's contents against its body's height once they have settled.
  std::vector<const char *> seen_list(must_see);
  for (const char *body : {"(Play tab contents)", "(Picture tab contents)", "(Controls tab contents)",
                           "(Audio tab contents)"})
    seen_list.push_back(body);
  for (int width : {full, small})
    for (const char *text : seen_list) {
      bool seen = false;
      for (const DrawnText &t : script.texts) seen = seen || (t.text == text && t.window_width == width);
      EXPECT_TRUE(seen) << "\"" << text << "\" was not drawn at width " << width;
    }
}

struct LauncherWindow : testing::Test {
  TestDir dir;
  std::unique_ptr<CwdScope> cwd;
  Script script;
  LauncherSettings settings{};
  LauncherDesc desc{};
  char rom[1024] = "";
  const std::string ini =
      "# my notes\n"
      "[General]\n"
      "Autosave = 1\n"
      "[Graphics]\n"
      "NewRenderer = 1\n"
      "DisplayAspect = 16:10\n"
      "[KeyMap]\n"
      "SaveStateMenu = F7\n";

  void SetUp() override {
    cwd = std::make_unique<CwdScope>(dir.path);
    keep_program_files_in(dir.path);
    lay_out_assets();
    ASSERT_TRUE(test_write_file("config.ini", ini.data(), ini.size()));
    // The host's bindings, which the controls chart shows.
    config_reset_for_tests();
    config_read("config.ini");
    keybinds_reset_defaults();
    // The block as the host fills it for that file (with a volume of the player's own).
    settings.window_scale = 2;
    settings.volume = 80;
    settings.aspect_index = 2;
    settings.vsync_mode = 1;
    settings.audio_rate = 32000;
    settings.input_source[0] = 2;
    desc.title = "Talvoren";
    desc.config_path = "config.ini";
    // The title the host runs, whose ROM names the window looks for.
    g_host_descriptor = &g_title_descriptor;
  }
  void TearDown() override {
    g_host_descriptor = nullptr;
    launcher_set_test_hook(nullptr);
    cli_set_exe_path_for_tests(nullptr);
    cwd.reset();
  }
  int run() {
    const LauncherTestHook hook = {after_draw, &script, text_drawn};
    launcher_set_test_hook(&hook);
    return launcher_run("Talvoren \xE2\x80\x94 Launcher", &settings, &desc, ".", nullptr, rom, sizeof rom);
  }
};

TEST_F(LauncherWindow, ReturnWithARomPlaysAndWritesTheFiles) {
  copy_file(test_rom_path("demo"), "Talvoren.sfc");
  script.shots = true;
  script.small_too = true;
  EXPECT_EQ(run(), kLauncherPlay);
  EXPECT_EQ(script.saved.size(), 8u);
  EXPECT_GT(script.distinct_colours, 8) << "the window drew nothing";
  EXPECT_NE(std::string(rom).find("Talvoren.sfc"), std::string::npos) << rom;
  EXPECT_TRUE(plat_file_exists(rom));
  EXPECT_FALSE(plat_file_exists("rom.cfg")) << "rom.cfg is the host's, once the ROM has loaded";
  expect_every_text_fits(script, {"  JUGAR (Play)  ", "144 Hz, FOV Panorámico, Suave", "Salir", "Play",
                                  "Ajustes de Pantalla (Display & Motion)", "Integer scaling (Escalado entero):",
                                  "Gamepad (Xbox / PlayStation / Switch)", "Botón Y (PlayStation Triángulo)",
                                  "Volumen Maestro:", "PC Native Recompilation | Auto / 60 / 144 / 240 / 360 Hz"});
  // Played without a change: config.ini and the block stay as they were, so no setting the
  // player never made is written as if chosen.
  EXPECT_EQ(read_text("config.ini"), ini);
  EXPECT_EQ(settings.aspect_index, 2);
  EXPECT_EQ(settings.widescreen, 0);
  EXPECT_EQ(settings.window_scale, 2);
  EXPECT_EQ(settings.volume, 80);
  EXPECT_EQ(settings.vsync_mode, 1);
  EXPECT_EQ(settings.fullscreen, 0);
  EXPECT_EQ(settings.audio_rate, 32000) << "fields the window does not show stay";
  EXPECT_TRUE(drew(script, "Salida de audio: 32.000 Hz / 16-bit Estéreo (SNES S-DSP + SPC700 Nativo)."));
}

// A file the loader refuses is not offered for play: the main button picks another, Return
// would too, and nothing is cut at either size.
TEST_F(LauncherWindow, ARomThatCannotLoadIsNotOffered) {
  ASSERT_TRUE(test_write_file("Talvoren.sfc", "rom", 3));
  script.shots = true;
  script.small_too = true;
  script.final_key = SDL_SCANCODE_ESCAPE;
  EXPECT_EQ(run(), kLauncherQuit);
  expect_every_text_fits(script, {"  SELECCIONAR ROM  ", "Aviso: Selecciona tu archivo ROM (.sfc/.smc) pulsando Examinar o Jugar."});
  for (const DrawnText &t : script.texts) EXPECT_NE(t.text, "  JUGAR (Play)  ");
  // Why, in one language: the window's.
  bool said = false;
  for (const DrawnText &t : script.texts) {
    if (t.text.rfind("Aviso: no se puede jugar con esta ROM: ", 0) != 0) continue;
    said = true;
    EXPECT_NE(t.text.find("ocupa menos de 32 KiB"), std::string::npos) << t.text;
    EXPECT_EQ(t.text.find("the image"), std::string::npos) << t.text;
  }
  EXPECT_TRUE(said) << "the window did not say why the ROM cannot be played";
}

// A path typed or pasted into the ROM field, quoted as Windows' "Copy as path" or a terminal's
// drag and drop makes it: the file it names is played. A path that names nothing is said as
// such, with the path, and not with the words for a field that names no ROM at all.
struct TypeScript {
  std::string typed;
  std::vector<std::string> texts;  // drawn while the typed path stands in the field
  int frames = 0;
  int typed_at = -1;  // the frame the typing ended with Return
};

// The path typed into the field, then Return, which plays a ROM that loads and otherwise ends the
// typing; then Escape, which quits where Return did not play.
void type_after_draw(void *user, int frame, int, int) {
  TypeScript *t = static_cast<TypeScript *>(user);
  t->frames = frame + 1;
  if (frame == 1) launcher_test_press("##snes_rom_path");
  if (frame == 3) ImGui::GetIO().AddInputCharactersUTF8(t->typed.c_str());
  if (frame == 6) {
    t->typed_at = frame;
    push_key(SDL_SCANCODE_RETURN);
  }
  if (frame == 9) push_key(SDL_SCANCODE_ESCAPE);
}

void type_text(void *user, const char *text, size_t length, float, float) {
  TypeScript *t = static_cast<TypeScript *>(user);
  if (t->frames >= 5 && t->typed_at < 0) t->texts.emplace_back(text, length);
}

TEST_F(LauncherWindow, APastedPathIsPlayedAsItIsMeantAndOneThatNamesNothingIsSaid) {
  ASSERT_TRUE(plat_make_directories("mis juegos"));
  copy_file(test_rom_path("demo"), "mis juegos/la partida.sfc");
  char full[kPlatPathMax];
  ASSERT_TRUE(plat_full_path("mis juegos/la partida.sfc", full, sizeof full));
  for (const std::string &typed : {"\"" + std::string(full) + "\"", "'" + std::string(full) + "' "}) {
    SCOPED_TRACE(typed);
    TypeScript t;
    t.typed = typed;
    const LauncherTestHook hook = {type_after_draw, &t, type_text};
    launcher_set_test_hook(&hook);
    rom[0] = 0;
    EXPECT_EQ(launcher_run("Talvoren \xE2\x80\x94 Launcher", &settings, &desc, ".", nullptr, rom, sizeof rom),
              kLauncherPlay);
    EXPECT_STREQ(rom, full);
  }
  const std::string misspelt = std::string(full).replace(std::string(full).find("partida"), 7, "partda");
  TypeScript t;
  t.typed = misspelt;
  const LauncherTestHook hook = {type_after_draw, &t, type_text};
  launcher_set_test_hook(&hook);
  EXPECT_EQ(launcher_run("Talvoren \xE2\x80\x94 Launcher", &settings, &desc, ".", nullptr, rom, sizeof rom),
            kLauncherQuit);
  bool said = false;
  for (const std::string &text : t.texts) {
    said = said || text == "Aviso: no hay ningún archivo en " + misspelt + ". Comprueba la ruta o pulsa Examinar.";
    EXPECT_EQ(text.find("Copia tu ROM"), std::string::npos) << text;
  }
  EXPECT_TRUE(said) << "the window did not say that nothing stands at the typed path";
}

#ifndef _WIN32
// The window's title as the window system holds it (read under Xvfb as a window manager reads
// it): UTF-8 in _NET_WM_NAME and in WM_NAME, the em dash one character, not three Latin-1 ones,
// and of a type the tools that find a window by its name read (xdotool, as the suite does).
std::string g_title_props;
void read_title(void *, int frame, int, int) {
  if (frame != 2) {
    if (frame == 4) push_key(SDL_SCANCODE_ESCAPE);
    return;
  }
  const Uint64 window = SDL_GetNumberProperty(SDL_GetWindowProperties(SDL_GL_GetCurrentWindow()),
                                              SDL_PROP_WINDOW_X11_WINDOW_NUMBER, 0);
  char command[320];
  snprintf(command, sizeof command,
           "LC_ALL=C.UTF-8 xprop -id %llu WM_NAME _NET_WM_NAME 2>&1;"
           " xdotool search --name 'Talvoren.*Launcher' 2>&1 | grep -qx %llu && echo found by name",
           (unsigned long long)window, (unsigned long long)window);
  g_title_props.clear();
  if (FILE *p = popen(command, "r")) {
    char line[512];
    while (fgets(line, sizeof line, p)) g_title_props += line;
    pclose(p);
  }
}

TEST_F(LauncherWindow, TheTitleReachesTheWindowSystemAsUtf8) {
  ASSERT_EQ(system("command -v xprop > /dev/null && command -v xdotool > /dev/null"), 0) << "xprop and xdotool (scripts/bootstrap installs them)";
  const LauncherTestHook hook = {read_title, nullptr};
  launcher_set_test_hook(&hook);
  EXPECT_EQ(launcher_run("Talvoren \xE2\x80\x94 Launcher", &settings, &desc, ".", nullptr, rom, sizeof rom),
            kLauncherQuit);
  EXPECT_NE(g_title_props.find("\n_NET_WM_NAME(UTF8_STRING) = \"Talvoren \xE2\x80\x94 Launcher\"\n"),
            std::string::npos)
      << g_title_props;
  EXPECT_EQ(g_title_props.find("WM_NAME(UTF8_STRING) = \"Talvoren \xE2\x80\x94 Launcher\"\n"), 0u) << g_title_props;
  EXPECT_NE(g_title_props.find("found by name\n"), std::string::npos) << g_title_props;
}
#endif

// The ROM rom.cfg remembers is gone: the window says so, and where it was.
TEST_F(LauncherWindow, ARememberedRomThatIsGoneIsSaidWithWhereItWas) {
  const std::string gone = dir.file("juegos/Talvoren.sfc");
  const std::string line = gone + "\n";
  ASSERT_TRUE(test_write_file("rom.cfg", line.data(), line.size()));
  script.final_key = SDL_SCANCODE_ESCAPE;
  EXPECT_EQ(run(), kLauncherQuit);
  bool said = false;
  for (const DrawnText &t : script.texts)
    said = said || (t.text.find("ya no está donde estaba (" + gone + ")") != std::string::npos);
  EXPECT_TRUE(said) << "the window did not say the remembered ROM is gone";
  // A path the player typed that names nothing gets the usual words, not those.
  script = Script{};
  script.final_key = SDL_SCANCODE_ESCAPE;
  ASSERT_TRUE(test_write_file("rom.cfg", "\n", 1));
  EXPECT_EQ(run(), kLauncherQuit);
  for (const DrawnText &t : script.texts) EXPECT_EQ(t.text.find("ya no está"), std::string::npos) << t.text;
}

// No ROM anywhere: the window says where to copy it and under which names; one copied there
// while the window is open is found, shown and played.
struct CopyScript {
  std::string folder, copy_to;
  bool said = false, copied = false, found = false;
  int frames = 0;
  u64 deadline = 0;
};

void copy_text(void *user, const char *text, size_t length, float, float) {
  CopyScript *c = static_cast<CopyScript *>(user);
  const std::string t(text, length);
  if (t.find("en la carpeta del juego (" + c->folder + ") con uno de estos nombres: Talvoren (ESP).sfc") !=
          std::string::npos &&
      t.find(" o rom.sfc (o .smc en lugar de .sfc)") != std::string::npos)
    c->said = true;
  if (c->copied && t.rfind("ROM detectada", 0) == 0 && t.find("rom.sfc") != std::string::npos) c->found = true;
}

void copy_after_draw(void *user, int frame, int, int) {
  CopyScript *c = static_cast<CopyScript *>(user);
  c->frames = frame + 1;
  if (!c->deadline) c->deadline = SDL_GetTicks() + 60000;
  if (frame == 3 && c->said) {
    copy_file(test_rom_path("demo"), c->copy_to);
    c->copied = true;
  }
  // Found: play it; not said by the time the copy was due, or never found: end.
  if (c->found || (frame == 3 && !c->said) || SDL_GetTicks() > c->deadline) {
    push_key(c->found ? SDL_SCANCODE_RETURN : SDL_SCANCODE_ESCAPE);
    c->deadline = ~u64(0);
  }
}

TEST_F(LauncherWindow, ARomCopiedAsTheWindowAsksIsFoundAtOnce) {
  // The program stands in a folder of its own, the run in another: "the game's folder" is the
  // program's.
  ASSERT_TRUE(plat_make_directories("juego"));
  const std::string exe = dir.file("juego/drovane");
  cli_set_exe_path_for_tests(exe.c_str());
  CopyScript c;
  c.folder = dir.file("juego");
  c.copy_to = dir.file("juego/rom.sfc");
  const LauncherTestHook hook = {copy_after_draw, &c, copy_text};
  launcher_set_test_hook(&hook);
  const int result = launcher_run("Talvoren \xE2\x80\x94 Launcher", &settings, &desc, ".", nullptr, rom, sizeof rom);
  EXPECT_TRUE(c.said) << "the window did not name the folder and the names";
  EXPECT_TRUE(c.found) << "the ROM copied there was not found";
  EXPECT_EQ(result, kLauncherPlay);
  char full[kPlatPathMax];
  ASSERT_TRUE(plat_full_path(c.copy_to.c_str(), full, sizeof full));
  EXPECT_STREQ(rom, full);
}

TEST_F(LauncherWindow, EscapeQuitsAndChangesNothingUnchosen) {
  // Saved by a Windows editor, with a byte-order mark before the first section.
  const std::string marked = "\xEF\xBB\xBF[General]\n# my notes\n" + ini.substr(ini.find("Autosave"));
  ASSERT_TRUE(test_write_file("config.ini", marked.data(), marked.size()));
  script.final_key = SDL_SCANCODE_ESCAPE;
  // The Audio tab names the rate the device will be opened at, not one of its own.
  script.show_tab = 3;
  settings.audio_rate = 96000;
  EXPECT_EQ(run(), kLauncherQuit);
  EXPECT_TRUE(drew(script, "Salida de audio: 44.100 Hz / 16-bit Estéreo (SNES S-DSP + SPC700 Nativo)."));
  EXPECT_STREQ(rom, "") << "no ROM exists here";
  EXPECT_EQ(read_text("config.ini"), marked) << "nothing was chosen";
  EXPECT_FALSE(plat_file_exists("rom.cfg")) << "no ROM path, no rom.cfg";
  EXPECT_EQ(settings.volume, 80);
}

void choose_fullscreen_and_integer_scaling(void *, int frame, int, int) {
  if (frame == 1) launcher_test_select_tab(1);
  if (frame == 3) launcher_test_press("On##fs_on");
  if (frame == 5) launcher_test_press("On##is_on");
  if (frame == 7) push_key(SDL_SCANCODE_ESCAPE);
}

// With the host's settings block the window's closing write is one rewrite of the keys only the
// window keeps; a choice of a key the host rewrites goes back in the block, for the host's one
// rewrite of it.
TEST_F(LauncherWindow, AChoiceTheHostWritesGoesBackInTheBlockAndTheWindowWritesItsOwn) {
  const LauncherTestHook hook = {choose_fullscreen_and_integer_scaling, nullptr};
  launcher_set_test_hook(&hook);
  EXPECT_EQ(launcher_run("Talvoren \xE2\x80\x94 Launcher", &settings, &desc, ".", nullptr, rom, sizeof rom),
            kLauncherQuit);
  EXPECT_EQ(settings.fullscreen, 1);
  std::string expected = ini;
  const std::string aspect = "DisplayAspect = 16:10\n";
  expected.replace(expected.find(aspect), aspect.size(), aspect + "IntegerScaling = 1\n");
  EXPECT_EQ(read_text("config.ini"), expected);
}

// The scale list of the Picture tab opened with a click: Escape closes it and Return is the
// list's, and neither ends the window; Escape once nothing is open quits at once.
struct ListScript {
  SDL_Scancode key;  // pressed while the list is open
  float x = -1, y = -1;
  int clicked_at = -1, pressed_at = -1, quit_at = -1;
  bool open_seen = false, ran_on = false, open_after_key = true;
  int frames = 0;
};

void list_item(void *user, const char *label, float x, float y, float w, float h) {
  ListScript *l = static_cast<ListScript *>(user);
  if (strcmp(label, "##win_scale") == 0) {
    l->x = x + w / 2;
    l->y = y + h / 2;
  }
}

void list_after_draw(void *user, int frame, int, int) {
  ListScript *l = static_cast<ListScript *>(user);
  l->frames = frame + 1;
  const bool open = ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel);
  if (frame == 0) launcher_test_select_tab(1);
  if (frame > 200) {
    push_key(SDL_SCANCODE_ESCAPE);  // the list never opened: end anyway
  } else if (l->clicked_at < 0) {
    if (l->x >= 0 && frame >= 3) {
      push_click(l->x, l->y);
      l->clicked_at = frame;
    }
  } else if (l->pressed_at < 0) {
    if (open) {
      l->open_seen = true;
      push_key(l->key);
      l->pressed_at = frame;
    }
  } else if (frame == l->pressed_at + 4) {
    // The window still runs a few frames on.
    l->ran_on = true;
    l->open_after_key = open;
  } else if (frame > l->pressed_at + 4 && l->quit_at < 0 && frame % 3 == 0) {
    // A list still open takes an Escape of its own; then one with nothing open.
    push_key(SDL_SCANCODE_ESCAPE);
    if (!open) l->quit_at = frame;
  }
}

TEST_F(LauncherWindow, KeysWithTheScaleListOpenAreTheList) {
  copy_file(test_rom_path("demo"), "Talvoren.sfc");  // Return could play
  for (SDL_Scancode key : {SDL_SCANCODE_ESCAPE, SDL_SCANCODE_RETURN}) {
    SCOPED_TRACE(SDL_GetScancodeName(key));
    ListScript l{key};
    const LauncherTestHook hook = {list_after_draw, &l, nullptr, list_item};
    launcher_set_test_hook(&hook);
    const int result = launcher_run("Talvoren \xE2\x80\x94 Launcher", &settings, &desc, ".", nullptr, rom, sizeof rom);
    ASSERT_TRUE(l.open_seen) << "the click did not open the list";
    EXPECT_TRUE(l.ran_on) << "the key pressed with the list open ended the window";
    EXPECT_EQ(result, kLauncherQuit);
    if (key == SDL_SCANCODE_ESCAPE) {
      EXPECT_FALSE(l.open_after_key) << "Escape did not close the list";
    }
    EXPECT_EQ(l.frames, l.quit_at + 1) << "Escape with nothing open did not quit at once";
  }
}

TEST_F(LauncherWindow, NoWindowGivesTwoAndWritesNothing) {
  test_sdl_quit();
  SDL_SetHintWithPriority(SDL_HINT_VIDEO_DRIVER, "dummy", SDL_HINT_OVERRIDE);
  settings.volume = 33;
  EXPECT_EQ(run(), kLauncherNoWindow);
  test_sdl_quit();
  SDL_ResetHint(SDL_HINT_VIDEO_DRIVER);
  EXPECT_EQ(read_text("config.ini"), ini);
  EXPECT_FALSE(plat_file_exists("rom.cfg"));
  EXPECT_EQ(settings.volume, 33);
  EXPECT_STREQ(rom, "");
}

#ifndef _WIN32
// The picker as a player meets it on Linux, through xdotool on a display of the test's own
// (tests/CMakeLists.txt runs these apart): a click on "Examinar..." opens the desktop's file
// dialog (zenity here), and the file typed into it lands in the path field; with no dialog to
// be had, the window says so and the field takes a typed path.
struct PickScript {
  std::string rom;            // the file to choose
  std::string press;          // a button pressed through the test hook first, when set
  std::string click;          // the item clicked once it is drawn
  bool type_path = false;     // the click lands in the path field: the path is typed there
  bool after_no_dialog = false;  // click only once the window has said no dialog could open
  bool no_dialog_said = false, chosen_shown = false;
  std::string no_dialog_text;  // what the window said then
  float x = -1, y = -1;       // the clicked item's centre
  bool started = false, played = false;
  u64 deadline = 0;
};

void pick_item(void *user, const char *label, float x, float y, float w, float h) {
  PickScript *p = static_cast<PickScript *>(user);
  if (p->click == label) {
    p->x = x + w / 2;
    p->y = y + h / 2;
  }
}

void pick_text(void *user, const char *text, size_t length, float, float) {
  PickScript *p = static_cast<PickScript *>(user);
  const std::string t(text, length);
  if (t.rfind("No se pudo abrir el selector de archivos", 0) == 0) {
    p->no_dialog_said = true;
    p->no_dialog_text = t;
  }
  if (t.rfind("ROM detectada", 0) == 0 && t.find(p->rom) != std::string::npos) p->chosen_shown = true;
}

// Runs a shell script in the background: this thread keeps drawing the window meanwhile.
void in_background(const std::string &script) {
  const std::string line = "/bin/sh -c '" + script + "' > /dev/null 2>&1 &";
  ASSERT_EQ(system(line.c_str()), 0);
}

void pick_after_draw(void *user, int frame, int, int) {
  PickScript *p = static_cast<PickScript *>(user);
  if (!p->deadline) p->deadline = SDL_GetTicks() + 90000;
  if (frame == 2 && !p->press.empty()) launcher_test_press(p->press.c_str());
  if (frame >= 3 && p->x >= 0 && !p->started && (!p->after_no_dialog || p->no_dialog_said)) {
    p->started = true;
    const Uint64 window = SDL_GetNumberProperty(SDL_GetWindowProperties(SDL_GL_GetCurrentWindow()),
                                                SDL_PROP_WINDOW_X11_WINDOW_NUMBER, 0);
    char click[160];
    snprintf(click, sizeof click, "xdotool mousemove --window %llu %d %d click 1", (unsigned long long)window,
             int(p->x), int(p->y));
    if (p->type_path) {
      in_background(std::string(click) + "; sleep 1; xdotool type --delay 10 \"" + p->rom + "\"");
    } else {
      // The dialog's own window, once it shows and takes keys: its location field opened
      // (Ctrl+L), the path typed there, Return; again while it is still open (a dialog slow to
      // start may miss the first keys), and cancelled at last, so the window draws again and the
      // test ends on its deadline rather than waiting for ever.
      const std::string find = "xdotool search --onlyvisible --name \"Selecciona la ROM\" | head -n 1";
      in_background(std::string(click) +
                    "; d=$(timeout 60 xdotool search --sync --onlyvisible --name \"Selecciona la ROM\" | head -n 1); "
                    "for i in 1 2 3 4; do sleep 3; " +
                    "[ -n \"$(" + find + ")\" ] || exit 0; xdotool windowfocus --sync $d; xdotool key ctrl+l; " +
                    "sleep 1; xdotool key ctrl+a; xdotool type --delay 20 \"" + p->rom +
                    "\"; sleep 1; xdotool key Return; done; xdotool windowfocus --sync $d; xdotool key Escape");
    }
  }
  // The chosen file shown as the ROM: play it. A run that never gets there quits.
  if (p->chosen_shown && !p->played) {
    p->played = true;
    push_key(SDL_SCANCODE_RETURN);
  }
  if (SDL_GetTicks() > p->deadline) {
    p->deadline = ~u64(0);
    push_key(SDL_SCANCODE_ESCAPE);
  }
}

struct LauncherPicker : LauncherWindow {
  int run_picking(PickScript *p) {
    const LauncherTestHook hook = {pick_after_draw, p, pick_text, pick_item};
    launcher_set_test_hook(&hook);
    return launcher_run("Talvoren \xE2\x80\x94 Launcher", &settings, &desc, ".", nullptr, rom, sizeof rom);
  }
};

TEST_F(LauncherPicker, ExaminarOpensTheDesktopDialogAndItsFileIsTheRom) {
  ASSERT_EQ(system("command -v xdotool > /dev/null && command -v zenity > /dev/null"), 0)
      << "xdotool and zenity (scripts/bootstrap installs them)";
  PickScript p;
  p.rom = dir.file("elegida.sfc");
  copy_file(test_rom_path("demo"), p.rom);
  p.click = "Examinar...";
  EXPECT_EQ(run_picking(&p), kLauncherPlay);
  EXPECT_TRUE(p.chosen_shown) << "the chosen file never showed as the ROM";
  EXPECT_EQ(std::string(rom), p.rom);
}

// A picker that never answers does not hold the window: an end request heard while it is open
// ends the wait, the window closes as it does without the picker, and the picker goes with it.
// It started with no signal blocked, though the thread that opened it blocked the ending ones
// (as a toolkit's threads do).
std::string g_picker_pid_file;
int end_once_the_picker_runs() { return plat_file_exists(g_picker_pid_file.c_str()) ? 1 : 0; }

TEST_F(LauncherPicker, AnEndRequestEndsTheWaitForAPickerThatNeverAnswers) {
  // A zenity that shows nothing and never answers (within the test's time).
  const std::string bin = dir.file("bin");
  ASSERT_TRUE(plat_make_directory(bin.c_str()));
  g_picker_pid_file = dir.file("zenity.pid");
  const std::string mask_file = dir.file("zenity.mask");
  const std::string text = "#!/bin/sh\n[ \"$1\" = --version ] && { echo 4.0.0; exit 0; }\ngrep '^SigBlk:' /proc/self/status > \"" +
                           mask_file + "\"\necho $$ > \"" + g_picker_pid_file + "\"\nexec sleep 30\n";
  const std::string zenity = bin + "/zenity";
  ASSERT_TRUE(test_write_file(zenity, text.data(), text.size()));
  ASSERT_EQ(system(("chmod +x \"" + zenity + "\"").c_str()), 0);
  const std::string path = getenv("PATH") ? getenv("PATH") : "";
  setenv("PATH", (bin + ":" + path).c_str(), 1);
  setenv("SDL_FILE_DIALOG_DRIVER", "zenity", 1);
  launcher_set_keep_up(end_once_the_picker_runs);
  sigset_t ending, before;
  sigemptyset(&ending);
  for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM}) sigaddset(&ending, sig);
  pthread_sigmask(SIG_BLOCK, &ending, &before);
  PickScript p;
  p.press = "Examinar...";
  const int result = run_picking(&p);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  launcher_set_keep_up(nullptr);
  unsetenv("SDL_FILE_DIALOG_DRIVER");
  setenv("PATH", path.c_str(), 1);
  EXPECT_EQ(result, kLauncherQuit);
  const std::string pid_text = read_text(g_picker_pid_file);
  ASSERT_FALSE(pid_text.empty()) << "the picker never started";
  const pid_t pid = pid_t(atoi(pid_text.c_str()));
  const bool outlived = kill(pid, 0) == 0;
  EXPECT_FALSE(outlived) << "the picker outlived the window";
  if (outlived) kill(pid, SIGKILL);
  EXPECT_EQ(read_text(mask_file), "SigBlk:\t0000000000000000\n") << "the picker started with signals blocked";
}

TEST_F(LauncherPicker, WithoutADialogTheWindowSaysSoAndTakesATypedPath) {
  ASSERT_EQ(system("command -v xdotool > /dev/null"), 0) << "xdotool (scripts/bootstrap installs it)";
  // No portal and no zenity to be found: the programs on PATH are only those the test's own
  // clicking and typing use.
  const std::string bin = dir.file("bin");
  ASSERT_TRUE(plat_make_directory(bin.c_str()));
  for (const char *tool : {"xdotool", "sleep", "timeout", "head"}) {
    const std::string link = "ln -s \"$(command -v " + std::string(tool) + ")\" \"" + bin + "/" + tool + "\"";
    ASSERT_EQ(system(link.c_str()), 0) << tool;
  }
  const std::string path = getenv("PATH") ? getenv("PATH") : "";
  setenv("PATH", bin.c_str(), 1);
  setenv("SDL_FILE_DIALOG_DRIVER", "none", 1);
  PickScript p;
  p.rom = dir.file("escrita.sfc");
  copy_file(test_rom_path("demo"), p.rom);
  p.press = "Examinar...";
  p.click = "##snes_rom_path";
  p.type_path = true;
  p.after_no_dialog = true;
  const int result = run_picking(&p);
  unsetenv("SDL_FILE_DIALOG_DRIVER");
  setenv("PATH", path.c_str(), 1);
  EXPECT_TRUE(p.no_dialog_said) << "the window did not say the dialog could not open";
  // In the window's language, with what to do: no words of SDL's own.
  EXPECT_NE(p.no_dialog_text.find("Instala zenity"), std::string::npos) << p.no_dialog_text;
  EXPECT_NE(p.no_dialog_text.find("escribe o pega la ruta"), std::string::npos) << p.no_dialog_text;
  EXPECT_EQ(p.no_dialog_text.find("SDL"), std::string::npos) << p.no_dialog_text;
  EXPECT_EQ(result, kLauncherPlay);
  EXPECT_EQ(std::string(rom), p.rom);
}
#endif

// The program run as a player starts it, with its config.ini, the launcher switch and a test
// program of tests/roms; the process ends with its exit code.
[[noreturn]] void start_program(const TitleDescriptor *title, std::string config, const char *launcher_switch,
                                const char *rom_name) {
  std::string rom = test_rom_path(rom_name);
  std::vector<char *> argv = {const_cast<char *>("drovane"), const_cast<char *>("--config"), config.data(),
                              const_cast<char *>(launcher_switch), rom.data(), nullptr};
  exit(drovane_desktop_main(title, int(argv.size()) - 1, argv.data()));
}

// The program's start-up with the window: Escape ends the run with 0 before any game; Return
// with the ROM plays it (a few frames) without the ROM check.
struct ProgramRun {
  InheritedTestDir dir{"DROVANE_TEST_LAUNCHER_DIR"};
  Script script;
  const std::string ini = "[Sound]\nEnableAudio = 0\n[Graphics]\nCustom = 1\n";
  [[noreturn]] void run(SDL_Scancode key, int frames) {
    plat_change_directory(dir.path.c_str());
    lay_out_assets();
    test_write_file("config.ini", ini.data(), ini.size());
    char count[16];
    snprintf(count, sizeof count, "%d", frames);
    plat_setenv("DROVANE_RUN_FRAMES", count);
    plat_setenv("SDL_AUDIODRIVER", "dummy");
    host_fatal_error_set_box(false);
    keep_program_files_in(dir.path);
    script.final_key = key;
    const LauncherTestHook hook = {after_draw, &script};
    launcher_set_test_hook(&hook);
    start_program(&g_title_descriptor, dir.file("config.ini"), "--launcher", "demo");
  }
};

TEST(LauncherProgramDeathTest, TheWindowOpensBeforePlay) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ProgramRun quit;
  EXPECT_EXIT(quit.run(SDL_SCANCODE_ESCAPE, 3), testing::ExitedWithCode(0), "exit: player quit from the launcher");
  // Left as it opened, the window writes no setting: the file stays the player's, byte for byte.
  EXPECT_EQ(read_text(quit.dir.file("config.ini")), quit.ini);
  ProgramRun play;
  EXPECT_EXIT(play.run(SDL_SCANCODE_RETURN, 3), testing::ExitedWithCode(0),
              testing::AllOf(testing::HasSubstr("launcher: action=0 rom="), testing::HasSubstr("demo"),
                             testing::HasSubstr("RUN_FRAMES reached after 3 frames")));
  EXPECT_NE(read_text(play.dir.file("rom.cfg")).find("demo"), std::string::npos);
}


// The main button's text, told on stderr where the death test reads it.
void tell_main_button(void *, const char *text, size_t length, float, float) {
  static bool told;
  const std::string t(text, length);
  if (!told && (t == "  JUGAR (Play)  " || t == "  SELECCIONAR ROM  ")) {
    told = true;
    fprintf(stderr, "[main button]%s\n", t.c_str());
  }
}

// Return, and Escape a while later should Return not have played.
void play_then_quit(void *, int frame, int, int) {
  if (frame == 4) push_key(SDL_SCANCODE_RETURN);
  if (frame == 40) push_key(SDL_SCANCODE_ESCAPE);
}

// rom.cfg holding a ROM path longer than 300 characters, as the program stores it after playing
// that ROM: the window offers JUGAR and the game plays it.
struct LongPathRun {
  InheritedTestDir dir{"DROVANE_TEST_LAUNCHER_DIR"};
  std::string rom_path;
  void prepare() {
    rom_path = test_deep_folder(dir.path, 320) + "/Juego.sfc";
    copy_file(test_rom_path("demo"), rom_path);
    char full[kPlatPathMax];
    ASSERT_TRUE(plat_full_path(rom_path.c_str(), full, sizeof full));
    rom_path = full;
    ASSERT_GT(rom_path.size(), 300u);
    const std::string line = rom_path + "\n";
    ASSERT_TRUE(test_write_file(dir.file("rom.cfg"), line.data(), line.size()));
  }
  [[noreturn]] void run() {
    test_arm_deadline(120);
    plat_change_directory(dir.path.c_str());
    lay_out_assets();
    const std::string ini = "[Sound]\nEnableAudio = 0\n";
    test_write_file("config.ini", ini.data(), ini.size());
    plat_setenv("DROVANE_RUN_FRAMES", "3");
    plat_setenv("SDL_AUDIODRIVER", "dummy");
    // A picker opened by mistake fails at once rather than wait for a player.
    plat_setenv("SDL_FILE_DIALOG_DRIVER", "none");
    host_fatal_error_set_box(false);
    keep_program_files_in(dir.path);
    const LauncherTestHook hook = {play_then_quit, nullptr, tell_main_button};
    launcher_set_test_hook(&hook);
    static std::string config;
    config = dir.file("config.ini");
    std::vector<char *> argv = {const_cast<char *>("drovane"), const_cast<char *>("--config"), config.data(),
                                const_cast<char *>("--launcher"), nullptr};
    exit(drovane_desktop_main(&g_title_descriptor, int(argv.size()) - 1, argv.data()));
  }
};

TEST(LauncherProgramDeathTest, ALongRomPathInRomCfgIsPlayed) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  LongPathRun run;
  run.prepare();
  EXPECT_EXIT(run.run(), testing::ExitedWithCode(0),
              testing::AllOf(testing::HasSubstr("[main button]  JUGAR (Play)  "),
                             testing::HasSubstr("launcher: action=0 rom="), testing::HasSubstr("rom loaded: "),
                             testing::HasSubstr("RUN_FRAMES reached after 3 frames")));
  // Written again once that ROM had loaded.
  EXPECT_EQ(test_without_cr(read_text(run.dir.file("rom.cfg"))), run.rom_path + "\n");
}

// The in-game launcher of a title that offers it, opened by its self-test over the running game
// (no launcher before play): Return resumes with the settings applied and a screenshot, Escape
// ends the run, and with the restart switch the game is saved and the program started again.
struct IngameRun {
  InheritedTestDir dir{"DROVANE_TEST_LAUNCHER_DIR"};
  Script script;
  [[noreturn]] void run(SDL_Scancode key, bool restart) {
    plat_change_directory(dir.path.c_str());
    lay_out_assets();
    // Screenshots come from the OpenGL output.
    const std::string ini = "[Graphics]\nOutputMethod = OpenGL\nCustom = 1\n";
    test_write_file("config.ini", ini.data(), ini.size());
    plat_setenv("DROVANE_RUN_FRAMES", "8");
    plat_setenv("DROVANE_INGAME_LAUNCHER_SELFTEST", "3");
    if (restart) plat_setenv("DROVANE_INGAME_LAUNCHER_SELFTEST_RESTART", "1");
    // The program started again is this test program: it must run no test.
    plat_setenv("GTEST_FILTER", "NoTestAtAll");
    plat_setenv("SDL_AUDIODRIVER", "dummy");
    host_fatal_error_set_box(false);
    script.final_key = key;
    const LauncherTestHook hook = {after_draw, &script};
    launcher_set_test_hook(&hook);
    static TitleDescriptor title;
    title = g_title_descriptor;
    title.ingame_launcher = 1;
    start_program(&title, dir.file("config.ini"), "--no-launcher", "demo");
  }
};

TEST(LauncherProgramDeathTest, TheInGameLauncherOpensOverTheRunningGame) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  using testing::HasSubstr;
  IngameRun resume;
  EXPECT_EXIT(resume.run(SDL_SCANCODE_RETURN, false), testing::ExitedWithCode(0),
              testing::AllOf(HasSubstr("[ingame_launcher_selftest] opening the launcher at frame 3\n"),
                             HasSubstr("in-game launcher OPEN - guest frozen until RESUME"),
                             HasSubstr("in-game launcher: action=0 rom="),
                             HasSubstr("in-game launcher CLOSED - settings applied, guest resuming"),
                             HasSubstr("RUN_FRAMES reached after 8 frames")));
  bool shot = false;
  std::error_code ec;
  for (const auto &entry : std::filesystem::directory_iterator(resume.dir.file("screenshots"), ec))
    shot |= entry.path().filename().string().rfind("screenshot_", 0) == 0;
  EXPECT_TRUE(shot) << "the self-test's screenshot after resuming";
  EXPECT_NE(read_text(resume.dir.file("config.ini")).find("Custom = 1\n"), std::string::npos)
      << "the host's rewrite after the window's keeps the player's keys";

  IngameRun quit;
  EXPECT_EXIT(quit.run(SDL_SCANCODE_ESCAPE, false), testing::ExitedWithCode(0),
              testing::AllOf(HasSubstr("in-game launcher: action=1"),
                             HasSubstr("exit: player quit from the in-game launcher after 3 frames")));

  IngameRun restart;
  EXPECT_EXIT(restart.run(SDL_SCANCODE_RETURN, true), testing::ExitedWithCode(0),
              testing::AllOf(HasSubstr("in-game launcher: the self-test changed, which a running game cannot take; "
                                       "restarting from this moment"),
                             HasSubstr("exit: in-game launcher: restarting to apply a setting after 3 frames"),
                             HasSubstr("in-game launcher: restarted")));
  EXPECT_TRUE(plat_file_exists(restart.dir.file("saves/resume.sav").c_str()));
}

// CRT Scanlines chosen on the Picture tab, then JUGAR: the game's window shows the preset's
// scanlines over the game's picture. At the end of the run the last picture is drawn again into
// the window's back buffer and read from there.
void look_at_the_game_window() {
  int w = 0, h = 0;
  video_gl_drawable_size(&w, &h);
  video_gl_draw();
  std::vector<unsigned char> rgba;
  const bool read = w > 0 && h > 0 && test_gl_read_back(w, h, &rgba);
  const PictureMeasure m = read ? picture_measure(rgb_from_rgba(w, h, rgba)) : PictureMeasure{};
  fprintf(stderr, "game window: %s\n", picture_measure_text(m).c_str());
  if (m.found && m.dark_row_share >= kScanlineShare) fprintf(stderr, "game window shows scanlines\n");
  fflush(stderr);
}

void choose_crt_and_play(void *, int frame, int, int) {
  if (frame == 1) launcher_test_select_tab(1);
  if (frame == 3) launcher_test_press("CRT Scanlines");
  if (frame == 5) push_key(SDL_SCANCODE_RETURN);
}

struct CrtRun {
  InheritedTestDir dir{"DROVANE_TEST_LAUNCHER_DIR"};
  [[noreturn]] void run() {
    plat_change_directory(dir.path.c_str());
    lay_out_assets();
    plat_make_directories("assets/shaders");
    for (const char *f : {"crt-soft.glslp", "crt-soft-beam.glsl", "crt-soft-screen.glsl", "crt-soft-common.inc"})
      copy_file(std::string(DROVANE_BUILD_ASSETS) + "/shaders/" + f, std::string("assets/shaders/") + f);
    // The player's SDL output and a window the size of the game's, not the desktop's.
    const std::string ini = "[Sound]\nEnableAudio = 0\n[Graphics]\nFullscreen = 0\nOutputMethod = SDL\nRenderer = auto\n";
    test_write_file("config.ini", ini.data(), ini.size());
    plat_setenv("DROVANE_RUN_FRAMES", "20");
    plat_setenv("SDL_AUDIODRIVER", "dummy");
    host_fatal_error_set_box(false);
    keep_program_files_in(dir.path);
    const LauncherTestHook hook = {choose_crt_and_play, nullptr};
    launcher_set_test_hook(&hook);
    static TitleDescriptor title;
    title = g_title_descriptor;
    title.shutdown = look_at_the_game_window;
    start_program(&title, dir.file("config.ini"), "--launcher", "ppu_backdrop");
  }
};

TEST(LauncherProgramDeathTest, CrtScanlinesChosenInTheWindowShowInTheGame) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  CrtRun crt;
  EXPECT_EXIT(crt.run(), testing::ExitedWithCode(0),
              testing::AllOf(testing::HasSubstr("renderer initialized: opengl"),
                             testing::HasSubstr("game window shows scanlines")));
  const std::string after = read_text(crt.dir.file("config.ini"));
  for (const char *line : {"OutputMethod = OpenGL\n", "Renderer = opengl\n", "Shader = assets/shaders/crt-soft.glslp\n"})
    EXPECT_NE(after.find(line), std::string::npos) << line << after;
}

}  // namespace
