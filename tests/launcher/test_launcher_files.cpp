// The launcher window's start values, presets, the config.ini keys it writes back, rom.cfg and
// the ROM search: everything of the window that needs no window.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "host/config.h"
#include "host/launcher_settings.h"
#include "host/video.h"
#include "launcher/launcher.h"
#include "platform/platform.h"
#include "support/test_files.h"

namespace {

std::string read_text(const std::string &path) {
  auto bytes = test_read_file(path);
  return std::string(bytes.begin(), bytes.end());
}

void write_text(const std::string &path, const std::string &text) {
  ASSERT_TRUE(test_write_file(path, text.data(), text.size())) << path;
}

LauncherChoices start_from(const TestDir &dir, const std::string &ini, const LauncherSettings *s = nullptr) {
  write_text(dir.file("config.ini"), ini);
  LauncherChoices c{};
  launcher_start_choices(&c, s, dir.file("config.ini").c_str());
  return c;
}

TEST(LauncherFiles, StartValuesComeFromTheBlockThenTheFile) {
  TestDir dir;
  LauncherSettings s{};
  s.window_scale = 0;
  s.aspect_index = -1;
  s.volume = 250;
  LauncherChoices c{};
  launcher_start_choices(&c, &s, dir.file("missing.ini").c_str());
  EXPECT_EQ(c.window_scale, 3);
  EXPECT_EQ(c.aspect, 1);
  EXPECT_EQ(c.volume, 100);
  EXPECT_EQ(c.fullscreen, 1);
  EXPECT_EQ(c.widescreen, 1);
  EXPECT_EQ(c.filter, kFilterSmooth);
  EXPECT_EQ(c.vsync, 1);

  struct Case {
    const char *ini;
    int aspect, filter, vsync, fullscreen, scale, volume;
  } cases[] = {
      {"[Graphics]\nDisplayAspect = 1:1\n", 3, kFilterSmooth, 1, 1, 3, 100},
      {"[Graphics]\nDisplayAspect = 4:3\n", 0, kFilterSmooth, 1, 1, 3, 100},
      {"[Graphics]\nDisplayAspect = SteamDeck\n", 2, kFilterSmooth, 1, 1, 3, 100},
      {"[Graphics]\nDisplayAspect = 16:9\nShader = assets/shaders/crt-soft.glslp\n", 1, kFilterCrt, 1, 1, 3, 100},
      {"[Graphics]\nVSync = adaptive\nLinearFiltering = 0\n", 1, kFilterSharp, 1, 1, 3, 100},
      // Later lines win, whatever section they are in; the key must start the line.
      {"[Graphics]\nFullscreen = 0\nWindowScale=5\n  Volume = 3\n[Sound]\nVolume = 40\n[KeyMap]\nFullscreen = "
       "Alt+Return\n",
       1, kFilterSmooth, 1, 0, 5, 40},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.ini);
    LauncherChoices v = start_from(dir, k.ini);
    EXPECT_EQ(v.aspect, k.aspect);
    EXPECT_EQ(v.filter, k.filter);
    EXPECT_EQ(v.vsync, k.vsync);
    EXPECT_EQ(v.fullscreen, k.fullscreen);
    EXPECT_EQ(v.window_scale, k.scale);
    EXPECT_EQ(v.volume, k.volume);
  }
}

TEST(LauncherFiles, AspectWordsReadBackAsWritten) {
  struct Case {
    const char *word;
    int aspect;
  } cases[] = {{"4:3", 0},   {"16:9", 1},    {"16:10", 2}, {"1:1", 3}, {"Deck", 2}, {"Stretch", 3},
               {"1", 1},     {"2", 2},       {"3", 3},     {"0", 0},   {"8:7", 0},  {"12", 0}};
  for (const Case &c : cases) EXPECT_EQ(launcher_aspect_from_word(c.word), c.aspect) << c.word;
}

TEST(LauncherFiles, PresetsAndTheirHighlight) {
  struct Case {
    int widescreen, aspect, scale, preset;
  } cases[] = {{0, 1, 3, 2}, {1, 1, 3, 0}, {1, 1, 2, 3}, {1, 2, 1, 1}, {1, 0, 3, 2}, {1, 3, 3, 3}};
  for (const Case &c : cases) {
    LauncherChoices v{};
    v.widescreen = c.widescreen;
    v.aspect = c.aspect;
    v.window_scale = c.scale;
    EXPECT_EQ(launcher_preset_for(&v), c.preset) << c.widescreen << c.aspect << c.scale;
  }
  LauncherChoices v{};
  v.fullscreen = 1;
  v.filter = kFilterCrt;
  launcher_apply_preset(&v, 2);
  EXPECT_EQ(v.preset, 2);
  EXPECT_EQ(v.fullscreen, 0);
  EXPECT_EQ(v.window_scale, 3);
  EXPECT_EQ(v.aspect, 0);
  EXPECT_EQ(v.widescreen, 0);
  EXPECT_EQ(v.filter, kFilterSharp);
  EXPECT_EQ(v.integer_scaling, 1);
  EXPECT_EQ(v.vsync, 1);
  EXPECT_EQ(v.refresh, 60);
  EXPECT_EQ(launcher_preset_for(&v), 2);
  launcher_apply_preset(&v, 0);
  EXPECT_EQ(v.aspect, 1);
  EXPECT_EQ(v.refresh, 0);
  EXPECT_EQ(v.filter, kFilterSmooth);
  const LauncherChoices before = v;
  launcher_apply_preset(&v, 3);
  EXPECT_EQ(v.preset, 3);
  EXPECT_EQ(v.aspect, before.aspect);
  EXPECT_EQ(v.window_scale, before.window_scale);
}

TEST(LauncherFiles, ClosingChoicesGoIntoTheBlockAndTheFile) {
  TestDir dir;
  const std::string path = dir.file("config.ini");
  const std::string before =
      "# my own notes\n"
      "[General]\n"
      "Autosave = 1\n"
      "Custom = 7\n"
      "\n"
      "[Graphics]\n"
      "NoSpriteLimits = 0\n"
      "# the tube I like\n"
      "NewRenderer = 1\n"
      "LinearFiltering = 0\n"
      "Shader = assets/shaders/crt-soft.glslp\n"
      "OutputMethod = SDL\n"
      "Renderer = auto\n"
      "[KeyMap]\n"
      "Fullscreen = Alt+Return\n"
      "SaveStateMenu = F7\n"
      "[GamepadMap]\n"
      "Controls = DpadUp, DpadDown, DpadLeft, DpadRight, Back, Start, B, A, Y, X, Lb, Rb\n"
      "[Controller.030000005e040000]\n"
      "A = button:1\n";
  write_text(path, before);
  LauncherChoices c = start_from(dir, before);
  EXPECT_EQ(c.filter, kFilterCrt);
  c.filter = kFilterSmooth;
  c.vsync = 0;
  c.aspect = 3;
  c.widescreen = 0;
  c.volume = 55;
  ASSERT_TRUE(launcher_write_config_ini(path.c_str(), c.fullscreen, c.window_scale, c.aspect, c.widescreen, c.filter,
                                        c.vsync, c.volume, nullptr));
  const std::string after = read_text(path);
  // The player's notes, other keys and bindings stay where they were.
  for (const char *kept : {"# my own notes\n[General]\n", "Custom = 7\n", "# the tube I like\n",
                           "[KeyMap]\nFullscreen = Alt+Return\nSaveStateMenu = F7\n",
                           "[GamepadMap]\nControls = DpadUp, DpadDown, DpadLeft, DpadRight, Back, Start, B, A, Y, X, Lb, "
                           "Rb\n",
                           "[Controller.030000005e040000]\nA = button:1\n"})
    EXPECT_NE(after.find(kept), std::string::npos) << kept << "\n" << after;
  // Every setting line of the window's three sections, in its section, replaced in place.
  struct Line {
    const char *section, *line;
  } written[] = {
      {"[General]", "Autosave = 0\n"},         {"[General]", "DisableFrameDelay = 0\n"},
      {"[General]", "SkipLauncher = 0\n"},     {"[General]", "RunAhead = 0\n"},
      {"[Graphics]", "DisplayAspect = 1:1\n"}, {"[Graphics]", "Widescreen = 0\n"},
      {"[Graphics]", "IgnoreAspectRatio = 1\n"}, {"[Graphics]", "Fullscreen = 1\n"},
      {"[Graphics]", "WindowScale = 3\n"},     {"[Graphics]", "NewRenderer = 0\n"},
      {"[Graphics]", "LinearFiltering = 1\n"}, {"[Graphics]", "Shader = \n"},
      {"[Graphics]", "NoSpriteLimits = 1\n"},  {"[Graphics]", "OutputMethod = OpenGL\n"},
      {"[Graphics]", "FrameBlend = 0\n"},      {"[Graphics]", "VSync = 0\n"},
      {"[Graphics]", "Renderer = opengl\n"},   {"[Sound]", "EnableAudio = 1\n"},
      {"[Sound]", "Volume = 55\n"},            {"[Sound]", "AudioFreq = 48000\n"},
      {"[Sound]", "AudioChannels = 2\n"},      {"[Sound]", "AudioSamples = 2048\n"},
  };
  for (const Line &w : written) {
    const size_t at = after.find(std::string("\n") + w.line);
    ASSERT_NE(at, std::string::npos) << w.line << after;
    EXPECT_EQ(after.find(std::string("\n") + w.line, at + 1), std::string::npos) << "twice: " << w.line;
    const size_t header = after.rfind("\n[", at);
    EXPECT_EQ(after.compare(header + 1, strlen(w.section), w.section), 0) << w.line << after;
  }
  EXPECT_EQ(after.find("crt-soft"), std::string::npos);
  EXPECT_EQ(after.find("Autosave = 1"), std::string::npos);
  EXPECT_EQ(after.find("OutputMethod = SDL"), std::string::npos);
  // In place: the Graphics lines the file had keep their order before the ones it lacked.
  EXPECT_LT(after.find("NoSpriteLimits = 1\n"), after.find("# the tube I like\n"));
  EXPECT_LT(after.find("Renderer = opengl\n"), after.find("DisplayAspect = 1:1\n"));

  LauncherSettings s{};
  s.audio_rate = 44100;
  s.output_method = 1;
  s.renderer_index = 0;
  strcpy(s.shader_path, "old");
  launcher_choices_to_settings(&c, &s);
  EXPECT_EQ(s.vsync_mode, 2);
  EXPECT_EQ(s.linear_filtering, 1);
  EXPECT_STREQ(s.shader_path, "");
  EXPECT_EQ(s.aspect_index, 3);
  EXPECT_EQ(s.volume, 55);
  EXPECT_EQ(s.audio_rate, 44100);
  EXPECT_EQ(s.output_method, 1) << "without a preset the host's output stays";
  EXPECT_EQ(s.renderer_index, 0);
  // A preset takes the OpenGL output with it, so the host's apply keeps it.
  c.filter = kFilterCrt;
  launcher_choices_to_settings(&c, &s);
  EXPECT_STREQ(s.shader_path, kLauncherCrtShader);
  EXPECT_EQ(s.output_method, 2);
  ASSERT_NE(video_renderer_list_entry(s.renderer_index), nullptr);
  EXPECT_STREQ(video_renderer_list_entry(s.renderer_index)->key, "opengl");

  // Reading back what was written gives the same choices.
  LauncherChoices again = start_from(dir, read_text(path));
  EXPECT_EQ(again.aspect, 3);
  EXPECT_EQ(again.vsync, 0);
  EXPECT_EQ(again.filter, kFilterSmooth);
  EXPECT_EQ(again.volume, 55);
}

// No file yet: the three sections in the window's order.
TEST(LauncherFiles, ClosingWriteMakesTheSectionsOfANewFile) {
  TestDir dir;
  const std::string path = dir.file("config.ini");
  ASSERT_TRUE(launcher_write_config_ini(path.c_str(), 0, 2, 0, 0, kFilterCrt, 1, 100, nullptr));
  const std::string after = read_text(path);
  const size_t general = after.find("[General]\n"), graphics = after.find("[Graphics]\n"),
               sound = after.find("[Sound]\n");
  ASSERT_NE(general, std::string::npos) << after;
  ASSERT_NE(graphics, std::string::npos) << after;
  ASSERT_NE(sound, std::string::npos) << after;
  EXPECT_LT(general, graphics);
  EXPECT_LT(graphics, sound);
  EXPECT_NE(after.find("[Graphics]\nDisplayAspect = 4:3\n"), std::string::npos) << after;
  EXPECT_NE(after.find("Shader = assets/shaders/crt-soft.glslp\nNoSpriteLimits = 1\nOutputMethod = OpenGL\n"),
            std::string::npos)
      << after;
}

TEST(LauncherFiles, RomSearchAndRomCfg) {
  TestDir dir;
  CwdScope cwd(dir.path);
  ASSERT_TRUE(plat_make_directories("game/roms para recompilar"));
  write_text("game/roms para recompilar/Talvoren.sfc", "rom");
  ASSERT_TRUE(plat_change_directory("game"));
  char out[1024] = "";
  // Without an extension the name is tried as it is only.
  EXPECT_FALSE(launcher_find_rom_file("Talvoren", out, sizeof out));
  EXPECT_TRUE(launcher_find_rom_file("Talvoren.smc", out, sizeof out));
  EXPECT_NE(std::string(out).find("Talvoren.sfc"), std::string::npos);
  EXPECT_TRUE(plat_file_exists(out));
  EXPECT_FALSE(launcher_find_rom_file("", out, sizeof out));
  EXPECT_FALSE(launcher_find_rom_file(nullptr, out, sizeof out));

  // rom.cfg naming nothing: the title's candidate names are tried.
  write_text("rom.cfg", "missing.sfc\r\n");
  launcher_initial_rom(nullptr, "Talvoren", out, sizeof out);
  EXPECT_NE(std::string(out).find("Talvoren.sfc"), std::string::npos) << out;
  // Another title has no row: only rom.sfc / rom.smc, so the line stays.
  launcher_initial_rom(nullptr, "Other", out, sizeof out);
  EXPECT_STREQ(out, "missing.sfc");
  launcher_initial_rom("given.sfc", "Other", out, sizeof out);
  EXPECT_STREQ(out, "given.sfc");

  launcher_write_rom_cfg("roms para recompilar/../roms para recompilar/Talvoren.sfc");
  std::string line = read_text("rom.cfg");
  EXPECT_TRUE(plat_file_exists(line.substr(0, line.find_first_of("\r\n")).c_str())) << line;
  launcher_write_rom_cfg("not here.sfc");
  EXPECT_EQ(test_without_cr(read_text("rom.cfg")), "not here.sfc\n");
  EXPECT_EQ(launcher_get_relaunch_path(out, 0), 0);
}

TEST(LauncherFiles, TextureSizeLimits) {
  EXPECT_TRUE(launcher_texture_size_ok(4096, 4096, 8192));
  EXPECT_FALSE(launcher_texture_size_ok(4097, 4096, 8192)) << "above 16,777,216 pixels";
  EXPECT_FALSE(launcher_texture_size_ok(0, 10, 8192));
  EXPECT_FALSE(launcher_texture_size_ok(10, -1, 8192));
  EXPECT_FALSE(launcher_texture_size_ok(2049, 16, 2048)) << "wider than the GPU allows";
  EXPECT_TRUE(launcher_texture_size_ok(2048, 2048, 2048));
}

}  // namespace
