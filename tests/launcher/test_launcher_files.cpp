// The launcher window's start values, presets, the config.ini keys it writes back, rom.cfg and
// the ROM search: everything of the window that needs no window.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "host/config.h"
#include "host/host_common.h"
#include "host/launcher_settings.h"
#include "host/video.h"
#include "launcher/launcher.h"
#include "platform/platform.h"
#include "runtime/base/digest.h"
#include "runtime/base/title.h"
#include "services/cli.h"
#include "src/gen/title.h"
#include "support/rom_image.h"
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

TEST(LauncherFiles, StartValuesComeFromTheBlockElseTheFile) {
  TestDir dir;
  LauncherChoices c{};
  launcher_start_choices(&c, nullptr, dir.file("missing.ini").c_str());
  EXPECT_EQ(c.window_scale, 3);
  EXPECT_EQ(c.aspect, 1);
  EXPECT_EQ(c.volume, 100);
  EXPECT_EQ(c.fullscreen, 1);
  EXPECT_EQ(c.widescreen, 1);
  EXPECT_EQ(c.filter, kFilterSmooth);
  EXPECT_EQ(c.vsync, 1);

  // The host's block is what the game uses (config.local.ini and this run's changes with it):
  // its values stand, and config.ini gives only the keys the window alone keeps.
  struct BlockCase {
    int fullscreen, window_scale, aspect, volume, linear, vsync_mode;
    const char *shader;
    const char *ini;
    int want_fullscreen, want_scale, want_aspect, want_volume, want_filter, want_vsync, want_refresh;
  } blocks[] = {
      {0, 0, -1, 250, 0, 0, "", "", 0, 3, 1, 100, kFilterSharp, 1, 0},
      {2, 4, 2, 40, 1, 2, "", "", 1, 4, 2, 40, kFilterSmooth, 0, 0},
      {1, 2, 0, 0, 0, 3, "assets/shaders/crt-soft.glslp", "", 1, 2, 0, 0, kFilterCrt, 1, 0},
      {1, 3, 1, 70, 1, 1, "", "[Graphics]\nFullscreen = 0\nWindowScale = 5\nVSync = 0\nRefreshRate = 144\n[Sound]\nVolume = 5\n",
       1, 3, 1, 70, kFilterSmooth, 1, 144},
  };
  for (const BlockCase &k : blocks) {
    SCOPED_TRACE(k.ini);
    LauncherSettings s{};
    s.fullscreen = k.fullscreen;
    s.window_scale = k.window_scale;
    s.aspect_index = k.aspect;
    s.volume = k.volume;
    s.linear_filtering = k.linear;
    s.vsync_mode = k.vsync_mode;
    strcpy(s.shader_path, k.shader);
    const LauncherChoices v = start_from(dir, k.ini, &s);
    EXPECT_EQ(v.fullscreen, k.want_fullscreen);
    EXPECT_EQ(v.window_scale, k.want_scale);
    EXPECT_EQ(v.aspect, k.want_aspect);
    EXPECT_EQ(v.volume, k.want_volume);
    EXPECT_EQ(v.filter, k.want_filter);
    EXPECT_EQ(v.vsync, k.want_vsync);
    EXPECT_EQ(v.refresh, k.want_refresh);
  }

  // A value is taken as the host reads it, within what the window offers; one the host refuses
  // leaves the choice as it was.
  struct Case {
    const char *ini;
    int aspect, filter, vsync, fullscreen, scale, volume;
    int integer = 0, colours = 1, refresh = 0;
  } cases[] = {
      {"[Graphics]\nDisplayAspect = 1:1\n", 3, kFilterSmooth, 1, 1, 3, 100},
      {"[Graphics]\nDisplayAspect = 4:3\n", 0, kFilterSmooth, 1, 1, 3, 100},
      {"[Graphics]\nDisplayAspect = SteamDeck\n", 2, kFilterSmooth, 1, 1, 3, 100},
      {"[Graphics]\nDisplayAspect = 16:9\nShader = assets/shaders/crt-soft.glslp\n", 1, kFilterCrt, 1, 1, 3, 100},
      {"[Graphics]\nVSync = adaptive\nLinearFiltering = 0\n", 1, kFilterSharp, 1, 1, 3, 100},
      // Later lines win; a key counts in its own section only, as the host reads it.
      {"[Graphics]\nFullscreen = 0\nWindowScale=5\n  Volume = 3\n[Sound]\nVolume = 40\n[KeyMap]\nFullscreen = "
       "Alt+Return\n",
       1, kFilterSmooth, 1, 0, 5, 40},
      {"[Graphics]\nFullscreen = 2\n", 1, kFilterSmooth, 1, 1, 3, 100},
      {"[Graphics]\nFullscreen = 7\n", 1, kFilterSmooth, 1, 0, 3, 100},
      {"[Graphics]\nFullscreen = -1\n", 1, kFilterSmooth, 1, 0, 3, 100},
      {"[Graphics]\nWindowScale = 0\n", 1, kFilterSmooth, 1, 1, 2, 100},
      {"[Graphics]\nWindowScale = 9\n", 1, kFilterSmooth, 1, 1, 5, 100},
      {"[Graphics]\nWindowScale = -3\n", 1, kFilterSmooth, 1, 1, 2, 100},  // to the host: 0, its own choice
      {"[Graphics]\nWindowScale = 4x\n", 1, kFilterSmooth, 1, 1, 2, 100},
      {"[Sound]\nVolume = 40%\n", 1, kFilterSmooth, 1, 1, 3, 100},
      // An editor's byte-order mark does not hide the first section from the window either.
      {"\xEF\xBB\xBF[Graphics]\nFullscreen = 0\nWindowScale = 4\n[Sound]\nVolume = 30\n", 1, kFilterSmooth, 1, 0,
       4, 30},
      {"[Graphics]\nLinearFiltering = 0\nLinearFiltering = 2\n", 1, kFilterSharp, 1, 1, 3, 100},
      {"[Graphics]\nVSync = 0\nVSync = 5\n", 1, kFilterSmooth, 0, 1, 3, 100},
      {"[Graphics]\nVSync = 2\n", 1, kFilterSmooth, 1, 1, 3, 100},
      {"[Sound]\nVolume = 250\n", 1, kFilterSmooth, 1, 1, 3, 100},
      {"[Sound]\nVolume = -5\n", 1, kFilterSmooth, 1, 1, 3, 0},
      {"[Graphics]\nWidescreen = 1\nDisplayAspect = 4:3\n", 0, kFilterSmooth, 1, 1, 3, 100},
      {"[Graphics]\nWidescreen = 0\nDisplayAspect = 16:9\n", 1, kFilterSmooth, 1, 1, 3, 100},
      {"[Graphics]\nIntegerScaling = 1\nTvColours = 0\nRefreshRate = 144\n", 1, kFilterSmooth, 1, 1, 3, 100, 1, 0, 144},
      {"[Graphics]\nIntegerScaling = 4\nTvColours = 9\nRefreshRate = 75\n", 1, kFilterSmooth, 1, 1, 3, 100},
      {"[Graphics]\nfullscreen = 0\nvsync = off\nintegerscaling = yes\n", 1, kFilterSmooth, 0, 0, 3, 100, 1},
      {"[Sound]\nFullscreen = 0\nVolume = 30\n[KeyMap]\nVolume = 10\n", 1, kFilterSmooth, 1, 1, 3, 30},
      {"[Video]\nVsync = 0\nLinearFilter = 0\n", 1, kFilterSharp, 0, 1, 3, 100},
      {"[Graphics]\n# Shader = assets/shaders/crt-soft.glslp\nLinearFiltering = 0 # sharp\n", 1, kFilterSharp, 1, 1, 3,
       100},
      {"[Graphics]\nShader = assets/shaders/crt-soft.glslp\nLinearFiltering = 1\n", 1, kFilterCrt, 1, 1, 3, 100},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.ini);
    LauncherChoices v = start_from(dir, k.ini);
    EXPECT_EQ(v.aspect, k.aspect);
    EXPECT_EQ(v.widescreen, k.aspect == 1 || k.aspect == 2 ? 1 : 0) << "it follows the aspect";
    EXPECT_EQ(v.filter, k.filter);
    EXPECT_EQ(v.vsync, k.vsync);
    EXPECT_EQ(v.fullscreen, k.fullscreen);
    EXPECT_EQ(v.window_scale, k.scale);
    EXPECT_EQ(v.volume, k.volume);
    EXPECT_EQ(v.integer_scaling, k.integer);
    EXPECT_EQ(v.colours, k.colours);
    EXPECT_EQ(v.refresh, k.refresh);
  }
}

// With any config.ini, the card the window highlights holds exactly the values it saves, as the
// host reads them back; and the window reads back what it saved.
TEST(LauncherFiles, ARandomConfigHighlightsWhatItSaves) {
  TestDir dir;
  CwdScope cwd(dir.path);
  const std::string path = dir.file("config.ini");
  static const char *const kKeys[][8] = {
      {"Fullscreen", "-1", "0", "1", "2", "7", nullptr},
      {"WindowScale", "-3", "0", "1", "2", "3", "5", "9"},
      {"Widescreen", "0", "1", "5", nullptr},
      {"LinearFiltering", "0", "1", "2", "yes", nullptr},
      {"VSync", "0", "1", "2", "adaptive", "-1", nullptr},
      {"DisplayAspect", "4:3", "16:9", "16:10", "1:1", "8:7", "Deck", "junk"},
      {"Shader", "", "assets/shaders/crt-soft.glslp", "other.glslp", nullptr},
      {"IntegerScaling", "0", "1", "3", nullptr},
      {"TvColours", "0", "1", "-2", nullptr},
      {"RefreshRate", "0", "60", "75", "144", "360", "1000", nullptr},
      {"Volume", "-5", "0", "55", "100", "250", nullptr},
  };
  // The cards' own values, as a file would hold them, so that every card comes up too.
  static const char *const kCardLines[3] = {
      "Fullscreen = 1\nWindowScale = 3\nDisplayAspect = 16:9\nLinearFiltering = 1\nVSync = 1\nIntegerScaling = 0\n"
      "TvColours = 1\nRefreshRate = 0\n",
      "Fullscreen = 1\nWindowScale = 2\nDisplayAspect = 16:10\nLinearFiltering = 1\nVSync = 1\nIntegerScaling = 0\n"
      "TvColours = 1\nRefreshRate = 60\n",
      "Fullscreen = 0\nWindowScale = 3\nDisplayAspect = 4:3\nLinearFiltering = 0\nVSync = 1\nIntegerScaling = 1\n"
      "TvColours = 1\nRefreshRate = 60\n",
  };
  std::mt19937 random(20240611);
  int highlighted[4] = {};
  for (int round = 0; round < 60; round++) {
    std::string ini = "[Graphics]\n";
    if (round % 4 < 3) ini += kCardLines[round % 4];
    for (const auto &key : kKeys) {
      if (random() % 3 != 0) continue;
      int count = 1;
      while (count < 8 && key[count]) count++;
      ini += std::string(key[0]) + " = " + key[1 + random() % (count - 1)] + "\n";
      if (random() % 5 == 0) ini += random() % 2 ? "[Sound]\n" : "[Graphics]\n";
    }
    SCOPED_TRACE(ini);
    LauncherSettings block{};
    block.window_scale = int(random() % 7);
    block.aspect_index = int(random() % 6) - 1;
    block.volume = int(random() % 300) - 50;
    LauncherChoices c = start_from(dir, ini, random() % 2 ? &block : nullptr);
    ASSERT_GE(c.preset, 0);
    ASSERT_LE(c.preset, 3);
    highlighted[c.preset]++;
    if (c.preset < 3) {
      LauncherChoices card = c;
      launcher_apply_preset(&card, c.preset);
      EXPECT_EQ(memcmp(&card, &c, sizeof c), 0) << "card " << c.preset << " is not what is chosen";
    }
    ASSERT_TRUE(launcher_write_config_ini(path.c_str(), &c, nullptr, false));
    config_reset_for_tests();
    config_read(path.c_str());
    const HostConfig &h = g_host_config;
    EXPECT_EQ(h.Fullscreen == 1 || h.Fullscreen == 2, c.fullscreen == 1);
    EXPECT_EQ(h.WindowScale, c.window_scale);
    EXPECT_EQ(h.DisplayAspect, c.aspect);
    EXPECT_EQ(h.Widescreen, c.widescreen);
    EXPECT_EQ(h.LinearFiltering, c.filter == kFilterSmooth ? 1 : 0);
    // The CRT preset when it is chosen; a shader of the player's own may stay under another filter.
    EXPECT_EQ(h.Shader != nullptr && strstr(h.Shader, "crt-soft") != nullptr, c.filter == kFilterCrt);
    EXPECT_EQ(h.VSync != 0, c.vsync == 1);
    EXPECT_EQ(h.Volume, c.volume);
    LauncherChoices again{};
    launcher_start_choices(&again, nullptr, path.c_str());
    EXPECT_EQ(memcmp(&again, &c, sizeof c), 0) << read_text(path);
  }
  config_reset_for_tests();
  for (int card = 0; card < 4; card++) EXPECT_GT(highlighted[card], 0) << "no config chose card " << card;
}

// Integer scaling, the colours and the refresh rate are kept in config.ini and read back by
// the window; the host takes the lines without a complaint.
TEST(LauncherFiles, TheWindowsOwnChoicesAreKept) {
  TestDir dir;
  const std::string path = dir.file("config.ini");
  write_text(path, "# mine\n[Graphics]\nRefreshRate = 60\nCustom = 1\n");
  LauncherChoices c = start_from(dir, read_text(path));
  EXPECT_EQ(c.refresh, 60);
  c.integer_scaling = 1;
  c.colours = 0;
  c.refresh = 240;
  ASSERT_TRUE(launcher_write_config_ini(path.c_str(), &c, nullptr, true));
  const std::string after = read_text(path);
  for (const char *line : {"# mine\n", "Custom = 1\n", "IntegerScaling = 1\n", "TvColours = 0\n", "RefreshRate = 240\n"})
    EXPECT_NE(after.find(line), std::string::npos) << line << "\n" << after;
  const LauncherChoices again = start_from(dir, after);
  EXPECT_EQ(again.integer_scaling, 1);
  EXPECT_EQ(again.colours, 0);
  EXPECT_EQ(again.refresh, 240);
  testing::internal::CaptureStderr();
  config_reset_for_tests();
  config_read(path.c_str());
  const std::string warned = testing::internal::GetCapturedStderr();
  config_reset_for_tests();
  for (const char *key : {"IntegerScaling", "TvColours", "RefreshRate"}) EXPECT_EQ(warned.find(key), std::string::npos) << warned;
}

// The window checks the chosen ROM as start-up will load it: what the loader refuses, and a
// dump other than the expected one, cannot be played, and the window says why.
TEST(LauncherFiles, TheChosenRomIsCheckedAsTheHostLoadsIt) {
  TestDir dir;
  CwdScope cwd(dir.path);
  const std::vector<u8> good = make_rom_image(RomSpec{});
  RomSpec other_spec;
  other_spec.title = "ANOTHER GAME";
  const std::vector<u8> other = make_rom_image(other_spec);
  RomSpec dsp;
  dsp.map_mode = 0x21;
  dsp.chipset = 0x03;
  const std::vector<u8> nec = make_rom_image(dsp);
  std::vector<u8> zip(good);
  zip[0] = 0x50, zip[1] = 0x4B, zip[2] = 0x03, zip[3] = 0x04;
  RomSpec copier;
  copier.copier = true;
  const std::vector<u8> headered = make_rom_image(copier);
  for (const auto &[name, bytes] : std::vector<std::pair<const char *, const std::vector<u8> *>>{
           {"good.sfc", &good}, {"other.sfc", &other}, {"dsp.sfc", &nec}, {"zip.sfc", &zip}, {"headered.smc", &headered}})
    ASSERT_TRUE(test_write_file(name, bytes->data(), bytes->size()));
  ASSERT_TRUE(test_write_file("small.sfc", good.data(), 1024));
  ASSERT_TRUE(test_write_file("empty.sfc", "", 0));
  const std::string text = "Talvoren: notes of a player, not a ROM\n";
  ASSERT_TRUE(test_write_file("notes.sfc", text.data(), text.size()));
  ASSERT_TRUE(plat_make_directories("folder.sfc"));

  u8 expected[32];
  sha256_buffer(good.data(), good.size(), expected);
  char expected_hex[65];
  digest_to_hex(expected, 32, expected_hex);
  const LauncherRomRow rows[1] = {{"Talvoren (ESP)", expected_hex, "", "", 1, ""}};
  LauncherDesc desc{};
  desc.title = "Talvoren";
  desc.expected_known = 1;
  desc.expected_sha256 = expected;
  desc.expected_sha256_count = 1;
  desc.rom_rows = rows;
  desc.rom_row_count = 1;
  LauncherDesc unknown{};
  unknown.title = "Talvoren";

  // The reasons are the window's own words, Spanish as the sentence they end ("Aviso: no se puede
  // jugar con esta ROM: ..."), whatever the loader and the identity check say in the log.
  struct Case {
    const char *path;
    const LauncherDesc *desc;
    int state;
    const char *reason;  // a part of it
  } cases[] = {
      {"good.sfc", &desc, kLauncherRomVerified, ""},
      {"headered.smc", &desc, kLauncherRomVerified, ""},
      {"good.sfc", &unknown, kLauncherRomPlayable, ""},
      {"good.sfc", nullptr, kLauncherRomPlayable, ""},
      {"other.sfc", &desc, kLauncherRomRefused, "no coincide con ningún volcado conocido"},
      {"other.sfc", &desc, kLauncherRomRefused, "Talvoren necesita Talvoren (ESP) (SHA-256 "},
      {"other.sfc", &desc, kLauncherRomRefused, "cambiar el nombre de un archivo no cambia qué volcado es"},
      {"other.sfc", &unknown, kLauncherRomPlayable, ""},
      {"zip.sfc", &desc, kLauncherRomRefused, "es un archivo comprimido ZIP, no una ROM"},
      {"small.sfc", &desc, kLauncherRomRefused, "ocupa menos de 32 KiB"},
      {"small.sfc", &unknown, kLauncherRomRefused, "ocupa menos de 32 KiB"},
      {"empty.sfc", &desc, kLauncherRomRefused, "ocupa menos de 32 KiB (o está vacío)"},
      {"notes.sfc", &unknown, kLauncherRomRefused, "no es la imagen de un cartucho de Super Nintendo"},
      {"dsp.sfc", &unknown, kLauncherRomRefused, "un chip NEC DSP que este programa no emula"},
      {"folder.sfc", &unknown, kLauncherRomRefused, "es una carpeta, no un archivo"},
      {"missing.sfc", &desc, kLauncherRomMissing, ""},
      {"", &desc, kLauncherRomMissing, ""},
  };
  // Words of the loader's, the file system's and the identity check's own English.
  const char *const kEnglish[] = {"the image", "smaller", "needs", "is a folder", "archive", "dump", "This "};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    LauncherRomCheck check;
    launcher_check_rom(c.path, c.desc, &check);
    EXPECT_EQ(check.state, c.state);
    EXPECT_NE(std::string(check.reason).find(c.reason), std::string::npos) << check.reason;
    for (const char *english : kEnglish) EXPECT_EQ(std::string(check.reason).find(english), std::string::npos) << check.reason;
    if (c.state != kLauncherRomRefused) {
      EXPECT_STREQ(check.reason, "");
    }
  }
  // Another known dump is named, with the one the title needs.
  char other_crc[9];
  snprintf(other_crc, sizeof other_crc, "%08X", unsigned(crc32_buffer(other.data(), other.size())));
  const LauncherRomRow two[2] = {rows[0], {"Another Game (USA)", "", "", other_crc, 0, ""}};
  desc.rom_rows = two;
  desc.rom_row_count = 2;
  LauncherRomCheck wrong;
  launcher_check_rom("other.sfc", &desc, &wrong);
  EXPECT_EQ(wrong.state, kLauncherRomRefused);
  EXPECT_NE(std::string(wrong.reason).find("es Another Game (USA); Talvoren necesita Talvoren (ESP) (SHA-256 " +
                                           std::string(expected_hex) + ")"),
            std::string::npos)
      << wrong.reason;
  desc.rom_rows = rows;
  desc.rom_row_count = 1;

  // The path field checked again at each keystroke: what is no file there is logged once a path.
  testing::internal::CaptureStderr();
  LauncherRomCheck check;
  for (const char *path : {"folder.sfc", "folder.sfc", "folder.sfc"}) launcher_check_rom(path, &unknown, &check);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");  // the table above logged it already
  ASSERT_TRUE(plat_make_directory("second.sfc"));
  testing::internal::CaptureStderr();
  for (int i = 0; i < 3; i++) launcher_check_rom("second.sfc", &unknown, &check);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[launcher] second.sfc: is a folder\n");
  EXPECT_STREQ(check.reason, "es una carpeta, no un archivo");
}

// A path typed or pasted into the ROM field names the file the player meant: quoted whole as
// Windows' "Copy as path" and a terminal's drag and drop make it, or as it is.
TEST(LauncherFiles, ATypedPathNamesTheFileThePlayerMeant) {
  TestDir dir;
  CwdScope cwd(dir.path);
  ASSERT_TRUE(test_write_file("game.sfc", "x", 1));
  ASSERT_TRUE(test_write_file("it's here.sfc", "x", 1));
  const std::string full = dir.file("game.sfc");
  const struct {
    std::string typed, path;
  } cases[] = {
      {"game.sfc", "game.sfc"},
      {"\"game.sfc\"", "game.sfc"},
      {"'game.sfc'", "game.sfc"},
      {"'" + full + "' ", full},         // a terminal's drop, with its blank after
      {"  \"" + full + "\"  ", full},  // pasted with blanks around
      {"'it'\\''s here.sfc' ", "it's here.sfc"},
      {"\"missing.sfc\"", "missing.sfc"},  // nothing there: the path it names, said as missing
      {"\"game.sfc", "\"game.sfc"},         // not one pair around the whole: as typed
      {"'game.sfc\"", "'game.sfc\""},
      {"\"a\" \"b\"", "a\" \"b"},
      {"\"\"", ""},
      {"", ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.typed);
    char path[kPlatPathMax];
    launcher_typed_rom_path(c.typed.c_str(), path, sizeof path);
    EXPECT_EQ(std::string(path), c.path);
  }
#ifndef _WIN32
  // A file whose own name has the quotes is the one meant.
  ASSERT_TRUE(test_write_file("\"odd\".sfc", "x", 1));
  char path[kPlatPathMax];
  launcher_typed_rom_path("\"odd\".sfc", path, sizeof path);
  EXPECT_STREQ(path, "\"odd\".sfc");
#endif
  // A path that names nothing is said whole, in the window's words.
  EXPECT_EQ(launcher_no_file_text("/juegos/Talvoren.sfc"),
            "Aviso: no hay ningún archivo en /juegos/Talvoren.sfc. Comprueba la ruta o pulsa Examinar.");
}

TEST(LauncherFiles, AspectWordsReadBackAsWritten) {
  struct Case {
    const char *word;
    int aspect;
  } cases[] = {{"4:3", 0},   {"16:9", 1},    {"16:10", 2}, {"1:1", 3}, {"Deck", 2}, {"Stretch", 3},
               {"1", 1},     {"2", 2},       {"3", 3},     {"0", 0},   {"12", 0},
               // The host's own names, as the host reads them.
               {"8:7", 1},   {"SteamDeck", 2}, {"estirado", 3}, {"CRT", 0}};
  for (const Case &c : cases) EXPECT_EQ(launcher_aspect_from_word(c.word), c.aspect) << c.word;
}

// A card is highlighted only when every one of its choices is the current one.
TEST(LauncherFiles, PresetsAndTheirHighlight) {
  struct Case {
    int fullscreen, scale, aspect, widescreen, filter, integer, vsync, refresh, colours, preset;
  } cases[] = {
      {1, 3, 1, 1, kFilterSmooth, 0, 1, 0, 1, 0},
      {1, 2, 2, 1, kFilterSmooth, 0, 1, 60, 1, 1},
      {0, 3, 0, 0, kFilterSharp, 1, 1, 60, 1, 2},
      {1, 2, 1, 1, kFilterSmooth, 0, 1, 0, 1, 3},   // 16:9 at scale 2 is no card's
      {1, 3, 0, 0, kFilterSharp, 1, 1, 60, 1, 3},   // "Original 1994" but fullscreen
      {0, 3, 0, 0, kFilterSharp, 0, 1, 60, 1, 3},   // without integer scaling
      {0, 3, 0, 0, kFilterSharp, 1, 1, 144, 1, 3},  // at another refresh rate
      {1, 3, 1, 1, kFilterSmooth, 0, 1, 0, 0, 3},   // with the raw colours
      {1, 3, 1, 1, kFilterCrt, 0, 1, 0, 1, 3},
      {1, 2, 2, 1, kFilterSmooth, 0, 0, 60, 1, 3},  // without VSync
  };
  for (const Case &c : cases) {
    LauncherChoices v{};
    v.fullscreen = c.fullscreen;
    v.window_scale = c.scale;
    v.aspect = c.aspect;
    v.widescreen = c.widescreen;
    v.filter = c.filter;
    v.integer_scaling = c.integer;
    v.vsync = c.vsync;
    v.refresh = c.refresh;
    v.colours = c.colours;
    EXPECT_EQ(launcher_preset_for(&v), c.preset) << &c - cases;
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
  const LauncherChoices start = c;
  c.filter = kFilterSmooth;
  c.vsync = 0;
  c.aspect = 3;
  c.widescreen = 0;
  c.volume = 55;
  ASSERT_TRUE(launcher_write_config_ini(path.c_str(), &c, &start, false));
  const std::string after = read_text(path);
  // The player's notes, other keys and bindings stay where they were.
  for (const char *kept : {"# my own notes\n[General]\nAutosave = 1\nCustom = 7\n\n[Graphics]\nNoSpriteLimits = 0\n"
                           "# the tube I like\nNewRenderer = 1\n",
                           "OutputMethod = SDL\nRenderer = auto\n",
                           "[KeyMap]\nFullscreen = Alt+Return\nSaveStateMenu = F7\n",
                           "[GamepadMap]\nControls = DpadUp, DpadDown, DpadLeft, DpadRight, Back, Start, B, A, Y, X, Lb, "
                           "Rb\n",
                           "[Controller.030000005e040000]\nA = button:1\n"})
    EXPECT_NE(after.find(kept), std::string::npos) << kept << "\n" << after;
  // The choices made, each once in its section: in place where the file had the key, else at
  // the end of that section.
  struct Line {
    const char *section, *line;
  } written[] = {
      {"[Graphics]", "DisplayAspect = 1:1\n"}, {"[Graphics]", "Widescreen = 0\n"},
      {"[Graphics]", "IgnoreAspectRatio = 1\n"}, {"[Graphics]", "LinearFiltering = 1\n"},
      {"[Graphics]", "Shader = \n"},             {"[Graphics]", "VSync = 0\n"},
      {"[Sound]", "Volume = 55\n"},
  };
  for (const Line &w : written) {
    const size_t at = after.find(std::string("\n") + w.line);
    ASSERT_NE(at, std::string::npos) << w.line << after;
    EXPECT_EQ(after.find(std::string("\n") + w.line, at + 1), std::string::npos) << "twice: " << w.line;
    const size_t header = after.rfind("\n[", at);
    EXPECT_EQ(after.compare(header + 1, strlen(w.section), w.section), 0) << w.line << after;
  }
  EXPECT_EQ(after.find("crt-soft"), std::string::npos);
  // What the player left as it was, and the keys the window does not offer, get no line: the file
  // had none, and none keeps meaning the game's default.
  for (const char *unwritten : {"Fullscreen = 1", "WindowScale", "FrameBlend", "DisableFrameDelay", "SkipLauncher",
                                "RunAhead", "EnableAudio", "AudioFreq", "AudioChannels", "AudioSamples",
                                "IntegerScaling", "TvColours", "RefreshRate"})
    EXPECT_EQ(after.find(unwritten), std::string::npos) << unwritten << "\n" << after;
  EXPECT_LT(after.find("LinearFiltering = 1\n"), after.find("OutputMethod = SDL\n")) << "in place";
  ASSERT_TRUE(launcher_write_config_ini(path.c_str(), &c, &start, false));
  EXPECT_EQ(read_text(path), after) << "the same choices again change nothing";

  // Into the block: the choices made, and nothing else.
  LauncherSettings s{};
  s.fullscreen = 2;
  s.window_scale = 7;
  s.audio_rate = 44100;
  s.output_method = 1;
  s.renderer_index = 0;
  strcpy(s.shader_path, "shaders/mine.glslp");
  launcher_choices_to_settings(&c, &start, &s);
  EXPECT_EQ(s.vsync_mode, 2);
  EXPECT_EQ(s.linear_filtering, 1);
  EXPECT_EQ(s.fullscreen, 2) << "a choice left as it was is not handed back";
  EXPECT_EQ(s.window_scale, 7);
  EXPECT_STREQ(s.shader_path, "shaders/mine.glslp") << "the player's own shader stays";
  strcpy(s.shader_path, kLauncherCrtShader);
  launcher_choices_to_settings(&c, &start, &s);
  EXPECT_STREQ(s.shader_path, "") << "the preset goes with the choice of another filter";
  EXPECT_EQ(s.aspect_index, 3);
  EXPECT_EQ(s.volume, 55);
  EXPECT_EQ(s.audio_rate, 44100);
  EXPECT_EQ(s.output_method, 1) << "without a preset the host's output stays";
  EXPECT_EQ(s.renderer_index, 0);
  // A preset takes the OpenGL output with it, so the host's apply keeps it.
  c.filter = kFilterCrt;
  LauncherChoices smooth = start;
  smooth.filter = kFilterSmooth;
  launcher_choices_to_settings(&c, &smooth, &s);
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

// The closing write over what the player's file held: the keys the window does not offer keep
// their values (as the host reads them back), whatever form the file is in.
TEST(LauncherFiles, ClosingWriteKeepsWhatThePlayerWrote) {
  const std::string kBom = "\xEF\xBB\xBF";
  const struct Case {
    const char *name;
    std::string before;
    int filter;
    std::vector<std::string> present, absent;
    int autosave, run_ahead;  // as the host reads the file back
    const char *include = nullptr;  // a second file, "more.ini" beside it
  } kCases[] = {
      // The CRT preset chosen takes the OpenGL output with it, whatever the file said, and
      // leaves the player's other keys as they were.
      {"crt preset",
       "[General]\nAutosave = 1\n[Graphics]\nNewRenderer = 1\nLinearFiltering = 0\nShader = assets/shaders/crt-soft.glslp\n"
       "OutputMethod = SDL\nRenderer = auto\n",
       kFilterCrt,
       {"\nOutputMethod = OpenGL\n", "\nRenderer = opengl\n", "\nAutosave = 1\n", "\nNewRenderer = 1\n",
        "\nShader = assets/shaders/crt-soft.glslp\n"},
       {"OutputMethod = SDL", "Renderer = auto"},
       1,
       0},
      // A shader of the player's own, which the window does not offer, stays under any filter
      // but the CRT preset, and so does the output it runs on.
      {"own shader",
       "[Graphics]\nShader = shaders/mine.glslp\nOutputMethod = OpenGL\n",
       kFilterSharp,
       {"\nShader = shaders/mine.glslp\n", "\nOutputMethod = OpenGL\n"},
       {"\nShader = \n"},
       0,
       0},
      // Saved by a Windows editor: the mark stays in front, and the first section behind it is
      // the player's, not the window's defaults.
      {"byte-order mark",
       kBom + "[General]\nAutosave = 1\nRunAhead = 1\nSkipLauncher = 0\n",
       kFilterSmooth,
       {kBom + "[General]\n", "\nAutosave = 1\n", "\nRunAhead = 1\n", "\nSkipLauncher = 0\n"},
       {"Autosave = 0", "RunAhead = 0", "\n[General]"},
       1,
       1},
      // Settings the player keeps in an included file stay there, and are not copied over.
      {"included file",
       "!include more.ini\n[Graphics]\nFullscreen = 1\n",
       kFilterSmooth,
       {"!include more.ini\n"},
       {"Autosave", "RunAhead"},
       1,
       2,
       "[General]\nAutosave = 1\nRunAhead = 2\n"},
  };
  for (const Case &k : kCases) {
    SCOPED_TRACE(k.name);
    TestDir dir;
    const std::string path = dir.file("config.ini");
    write_text(path, k.before);
    if (k.include) write_text(dir.file("more.ini"), k.include);
    LauncherChoices chosen{};
    chosen.fullscreen = 1;
    chosen.window_scale = 3;
    chosen.aspect = chosen.widescreen = 1;
    chosen.filter = k.filter;
    chosen.vsync = 1;
    chosen.volume = 100;
    ASSERT_TRUE(launcher_write_config_ini(path.c_str(), &chosen, nullptr, false));
    const std::string after = read_text(path);
    for (const std::string &line : k.present) EXPECT_NE(after.find(line), std::string::npos) << line << "\n" << after;
    for (const std::string &line : k.absent) EXPECT_EQ(after.find(line), std::string::npos) << line << "\n" << after;
    testing::internal::CaptureStderr();
    config_reset_for_tests();
    config_read(path.c_str());
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(g_host_config.Autosave, k.autosave) << after;
    EXPECT_EQ(g_host_config.RunAhead, k.run_ahead) << after;
    config_reset_for_tests();
  }
}

// The whole exchange around a window the player leaves without a change (Escape, or JUGAR
// straight away): the host's read, its export, the window's start and closing writes, the
// host's apply. Neither config.ini nor any setting changes, also where the host's settings
// differ from the file: a fullscreen switched in play and not yet written, a config.local.ini.
TEST(LauncherFiles, AWindowLeftUnchangedChangesNothing) {
  TitleDescriptor title = g_title_descriptor;
  struct Case {
    const char *name;
    std::string ini;
    void (*in_play)();  // what play changed before the in-game launcher opened
    const char *local;
    const char *written = nullptr;  // the file after: as it was, or with the change of play
  } kCases[] = {
      {"generated", host_default_config_text(), nullptr, nullptr},
      {"no picture keys", "[Sound]\nEnableAudio = 1\n[Controller]\nSourceP1 = 1\n", nullptr, nullptr},
      {"crt preset", "[Graphics]\nShader = assets/shaders/crt-soft.glslp\nFullscreen = 2\nWindowScale = 0\n", nullptr,
       nullptr},
      {"fullscreen switched in play", "[Graphics]\nFullscreen = 0\n", [] { g_host_config.Fullscreen = 1; }, nullptr,
       "[Graphics]\nFullscreen = 1\n"},
      {"local file", "[Graphics]\nVSync = 1\n", nullptr, "[Graphics]\nVSync = 0\nLinearFiltering = 1\n"},
  };
  for (const Case &k : kCases) {
    SCOPED_TRACE(k.name);
    TestDir dir;
    CwdScope cwd(dir.path);
    const std::string path = dir.file("config.ini");
    write_text(path, k.ini);
    if (k.local) write_text(dir.file("config.local.ini"), k.local);
    testing::internal::CaptureStderr();
    config_reset_for_tests();
    g_host_descriptor = &title;
    config_load(path.c_str());
    if (k.in_play) k.in_play();
    const HostConfig before = g_host_config;
    LauncherSettings s{};
    LauncherDesc d{};
    host_export_launcher_settings(&s, &d, path.c_str(), k.in_play ? 1 : 0);
    LauncherChoices c{};
    launcher_start_choices(&c, &s, path.c_str());
    const LauncherChoices start = c;
    launcher_write_config_ini(path.c_str(), &c, &start, true);
    launcher_choices_to_settings(&c, &start, &s);
    host_apply_launcher_settings(&s, path.c_str());
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(read_text(path), k.written ? std::string(k.written) : k.ini);
    const HostConfig &after = g_host_config;
    EXPECT_EQ(after.Fullscreen, before.Fullscreen);
    EXPECT_EQ(after.WindowScale, before.WindowScale);
    EXPECT_EQ(after.VSync, before.VSync);
    EXPECT_EQ(after.LinearFiltering, before.LinearFiltering);
    EXPECT_EQ(after.DisplayAspect, before.DisplayAspect);
    EXPECT_EQ(after.Widescreen, before.Widescreen);
    EXPECT_EQ(after.OutputMethod, before.OutputMethod);
    EXPECT_STREQ(after.Shader ? after.Shader : "", before.Shader ? before.Shader : "");
    EXPECT_EQ(memcmp(after.EnableGamepad, before.EnableGamepad, sizeof before.EnableGamepad), 0);
    EXPECT_EQ(memcmp(after.SourceP, before.SourceP, sizeof before.SourceP), 0);
    g_host_descriptor = nullptr;
    config_reset_for_tests();
  }
}

// Choices made in the window, as the host's exchange writes them: the window's closing write puts
// in only the keys the host's rewrite does not own, the host's apply the rest, each key once; the
// player's other lines stay, and the next start reads the choices.
TEST(LauncherFiles, EachChosenKeyHasOneWriterInTheHostsExchange) {
  TitleDescriptor title = g_title_descriptor;
  const std::string ini = "# mine\n[Graphics]\nWindowScale = 2\nShader = shaders/mine.glslp\n[Sound]\nVolume = 80\n";
  struct Case {
    const char *name;
    void (*choose)(LauncherChoices *);
    std::vector<const char *> window_lines, host_lines;
  } kCases[] = {
      {"scale and volume", [](LauncherChoices *c) { c->window_scale = 4, c->volume = 50; }, {},
       {"WindowScale = 4\n", "Volume = 50\n"}},
      {"stretched, integer scaling", [](LauncherChoices *c) { c->aspect = 3, c->widescreen = 0, c->integer_scaling = 1; },
       {"IgnoreAspectRatio = 1\n", "IntegerScaling = 1\n"}, {"DisplayAspect = 1:1\n"}},
      {"crt preset", [](LauncherChoices *c) { c->filter = kFilterCrt; }, {},
       {"Shader = assets/shaders/crt-soft.glslp\n", "OutputMethod = OpenGL\n", "Renderer = opengl\n"}},
      {"refresh rate and colours", [](LauncherChoices *c) { c->refresh = 144, c->colours = 0; },
       {"RefreshRate = 144\n", "TvColours = 0\n"}, {}},
  };
  for (const Case &k : kCases) {
    SCOPED_TRACE(k.name);
    TestDir dir;
    CwdScope cwd(dir.path);
    const std::string path = dir.file("config.ini");
    write_text(path, ini);
    testing::internal::CaptureStderr();
    config_reset_for_tests();
    g_host_descriptor = &title;
    config_load(path.c_str());
    LauncherSettings s{};
    LauncherDesc d{};
    host_export_launcher_settings(&s, &d, path.c_str(), 0);
    LauncherChoices c{};
    launcher_start_choices(&c, &s, path.c_str());
    const LauncherChoices start = c;
    k.choose(&c);
    ASSERT_TRUE(launcher_write_config_ini(path.c_str(), &c, &start, true));
    const std::string by_window = read_text(path);
    for (const char *line : k.window_lines) EXPECT_NE(by_window.find(line), std::string::npos) << line << by_window;
    for (const char *line : k.host_lines) EXPECT_EQ(by_window.find(line), std::string::npos) << line << by_window;
    launcher_choices_to_settings(&c, &start, &s);
    host_apply_launcher_settings(&s, path.c_str());
    const std::string after = read_text(path);
    EXPECT_EQ(after.rfind("# mine\n[Graphics]\n", 0), 0u) << after;
    for (const std::vector<const char *> *lines : {&k.window_lines, &k.host_lines})
      for (const char *line : *lines) {
        const size_t at = after.find(line);
        EXPECT_NE(at, std::string::npos) << line << after;
        EXPECT_EQ(after.find(line, at + 1), std::string::npos) << "twice: " << line << after;
      }
    config_reset_for_tests();
    g_host_descriptor = &title;
    config_load(path.c_str());
    testing::internal::GetCapturedStderr();
    host_export_launcher_settings(&s, &d, path.c_str(), 0);
    LauncherChoices again{};
    launcher_start_choices(&again, &s, path.c_str());
    EXPECT_EQ(again.window_scale, c.window_scale);
    EXPECT_EQ(again.volume, c.volume);
    EXPECT_EQ(again.aspect, c.aspect);
    EXPECT_EQ(again.filter, c.filter);
    EXPECT_EQ(again.integer_scaling, c.integer_scaling);
    EXPECT_EQ(again.refresh, c.refresh);
    EXPECT_EQ(again.colours, c.colours);
    g_host_descriptor = nullptr;
    config_reset_for_tests();
  }
}

// No file yet: the generated text (its mark and its settings, which the run played on) with the
// window's choices in it, in place where the text has the key, else in the section the host
// reads it from.
TEST(LauncherFiles, ClosingWriteMakesTheGeneratedTextWithTheChoices) {
  TestDir dir;
  const std::string path = dir.file("config.ini");
  LauncherChoices c{};
  c.window_scale = 2;
  c.filter = kFilterCrt;
  c.vsync = 1;
  c.volume = 100;
  ASSERT_TRUE(launcher_write_config_ini(path.c_str(), &c, nullptr, false));
  std::string expected = host_default_config_text();
  const auto replace = [&](const std::string &from, const std::string &to) {
    const size_t at = expected.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    expected.replace(at, from.size(), to);
  };
  replace("WindowScale = 3\n", "WindowScale = 2\n");
  replace("NoSpriteLimits = 1\n\n",
          "NoSpriteLimits = 1\n\nDisplayAspect = 4:3\nWidescreen = 0\nLinearFiltering = 0\n"
          "Shader = assets/shaders/crt-soft.glslp\nOutputMethod = OpenGL\nVSync = 1\nRenderer = opengl\n"
          "IntegerScaling = 0\nTvColours = 0\nRefreshRate = 0\n");
  EXPECT_EQ(read_text(path), expected);
  // Nothing chosen: no file at all.
  const std::string none = dir.file("none.ini");
  ASSERT_TRUE(launcher_write_config_ini(none.c_str(), &c, &c, false));
  EXPECT_FALSE(plat_file_exists(none.c_str()));
}

// A player's long Shader path goes through the window's closing write and back through the host
// (the block it hands the launcher holds 511 characters) whole: never cut, so the next start
// finds the file it names.
TEST(LauncherFiles, LongValuesSurviveTheClosingWriteAndTheHost) {
  TitleDescriptor title = g_title_descriptor;
  title.shader_option = 1;
  struct Case {
    const char *name;
    size_t length;     // of the Shader path
    int filter;        // the window's choice
    bool kept_in_block;  // the launcher's block carries it
  } kCases[] = {
      {"one character past the old row", 600, kFilterSmooth, false},
      {"700 characters", 700, kFilterSmooth, false},
      {"longer than a Windows path of old", 5000, kFilterSharp, false},
      {"as long as the block holds", 511, kFilterSmooth, true},
  };
  for (const Case &k : kCases) {
    SCOPED_TRACE(k.name);
    TestDir dir;
    const std::string path = dir.file("config.ini");
    std::string shader = "shaders/";
    while (shader.size() + 6 < k.length) shader += char('a' + shader.size() % 26);
    shader += ".glslp";
    ASSERT_EQ(shader.size(), k.length);
    write_text(path, "[Graphics]\nShader = " + shader + "\nWindowScale = 2\n[Netplay]\nPlayerName = Ana\n");

    // The window alone: its closing write keeps the player's own shader as it is.
    LauncherChoices chosen{};
    chosen.window_scale = 3;
    chosen.filter = k.filter;
    chosen.vsync = 1;
    chosen.volume = 80;
    ASSERT_TRUE(launcher_write_config_ini(path.c_str(), &chosen, nullptr, false));
    EXPECT_NE(read_text(path).find("Shader = " + shader + "\n"), std::string::npos);

    // The whole exchange the host runs around the window: read, export, the window's choices,
    // apply (which rewrites config.ini), and the next start's read.
    testing::internal::CaptureStderr();
    config_reset_for_tests();
    g_host_descriptor = &title;
    config_read(path.c_str());
    LauncherSettings s{};
    LauncherDesc d{};
    host_export_launcher_settings(&s, &d, path.c_str(), 0);
    LauncherChoices c{};
    launcher_start_choices(&c, &s, path.c_str());
    const LauncherChoices start = c;
    if (c.filter != k.filter) c.filter = k.filter;
    launcher_write_config_ini(path.c_str(), &c, &start, true);
    launcher_choices_to_settings(&c, &start, &s);
    host_apply_launcher_settings(&s, path.c_str());
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::string(s.shader_path), k.kept_in_block ? shader : "");
    if (!k.kept_in_block) {
      EXPECT_NE(said.find("Shader path is longer than the launcher shows"), std::string::npos) << said;
    }
    ASSERT_NE(g_host_config.Shader, nullptr);
    EXPECT_EQ(std::string(g_host_config.Shader), shader);
    const std::string after = read_text(path);
    EXPECT_NE(after.find("Shader = " + shader + "\n"), std::string::npos);
    config_reset_for_tests();
    testing::internal::CaptureStderr();
    config_read(path.c_str());
    testing::internal::GetCapturedStderr();
    ASSERT_NE(g_host_config.Shader, nullptr);
    EXPECT_EQ(std::string(g_host_config.Shader), shader);
    // A shader the window offers, chosen in it, still replaces the player's.
    launcher_apply_preset(&c, 3);
    const LauncherChoices before_crt = c;
    c.filter = kFilterCrt;
    launcher_choices_to_settings(&c, &before_crt, &s);
    host_apply_launcher_settings(&s, path.c_str());
    EXPECT_STREQ(g_host_config.Shader, kLauncherCrtShader);
    g_host_descriptor = nullptr;
    config_reset_for_tests();
  }
}

// rom.cfg is the one the host keeps beside the program.
struct ExeScope {
  std::string exe;
  explicit ExeScope(const std::string &path) : exe(path) { cli_set_exe_path_for_tests(exe.c_str()); }
  ~ExeScope() { cli_set_exe_path_for_tests(nullptr); }
};

// The title the window runs for, as the host holds it (null restores none).
struct TitleScope {
  TitleDescriptor title{};
  TitleScope(const char *name, const char *rom_file) {
    title.display_name = name;
    title.rom_file_name = rom_file;
    g_host_descriptor = &title;
  }
  ~TitleScope() { g_host_descriptor = nullptr; }
};

TEST(LauncherFiles, RomSearchAndRomCfg) {
  TestDir dir;
  CwdScope cwd(dir.path);
  ExeScope exe(dir.file("game/drovane"));
  ASSERT_TRUE(plat_make_directories("game/roms para recompilar"));
  write_text("game/roms para recompilar/Talvoren.sfc", "rom");
  ASSERT_TRUE(plat_change_directory("game"));
  char out[kPlatPathMax] = "";
  // Without an extension the name is tried as it is only.
  EXPECT_FALSE(launcher_find_rom_file("Talvoren", out, sizeof out));
  EXPECT_TRUE(launcher_find_rom_file("Talvoren.smc", out, sizeof out));
  EXPECT_NE(std::string(out).find("Talvoren.sfc"), std::string::npos);
  EXPECT_TRUE(plat_file_exists(out));
  EXPECT_FALSE(launcher_find_rom_file("", out, sizeof out));
  EXPECT_FALSE(launcher_find_rom_file(nullptr, out, sizeof out));

  // rom.cfg naming nothing: the title's ROM names are looked for.
  write_text("rom.cfg", "missing.sfc\r\n");
  {
    TitleScope title("Talvoren", "Talvoren (ESP).sfc");
    launcher_initial_rom(nullptr, out, sizeof out);
    EXPECT_NE(std::string(out).find("Talvoren.sfc"), std::string::npos) << out;
  }
  {
    // Another title has its own names and rom.sfc / rom.smc only, so the line stays.
    TitleScope title("Other", "Other.sfc");
    launcher_initial_rom(nullptr, out, sizeof out);
    EXPECT_STREQ(out, "missing.sfc");
    launcher_initial_rom("given.sfc", out, sizeof out);
    EXPECT_STREQ(out, "given.sfc");
    // Beside the program, as the window asks, a ROM under one of those names is found.
    write_text(dir.file("game/rom.smc"), "rom");
    launcher_initial_rom("given.sfc", out, sizeof out);
    char beside[kPlatPathMax];
    ASSERT_TRUE(plat_full_path(dir.file("game/rom.smc").c_str(), beside, sizeof beside));
    EXPECT_STREQ(out, beside);
  }

  EXPECT_EQ(launcher_get_relaunch_path(out, 0), 0);
}

// The warning while no ROM is there names the game's folder and every name the search looks
// for, each once, as the player would type it.
TEST(LauncherFiles, TheMissingRomWarningNamesTheFolderAndTheNames) {
  TestDir dir;
  CwdScope cwd(dir.path);
  ExeScope exe(dir.file("juego/drovane"));
  struct Case {
    const char *title, *rom_file;
    const char *said;  // after the folder
  };
  const Case cases[] = {
      {"Talvoren", "Talvoren (ESP).sfc",
       " con uno de estos nombres: Talvoren (ESP).sfc, Talvoren.sfc, Talvoren (Spain).sfc o rom.sfc (o .smc en lugar "
       "de .sfc); o pulsa Examinar."},
      {"Other", "Other.SMC", " con uno de estos nombres: Other.sfc o rom.sfc (o .smc en lugar de .sfc); o pulsa Examinar."},
      // A name of another kind is said as it is.
      {"Other", "Other.bin",
       " con uno de estos nombres: Other.bin, Other.sfc o rom.sfc (o .smc en lugar de .sfc); o pulsa Examinar."},
  };
  for (const Case &c : cases) {
    TitleScope title(c.title, c.rom_file);
    EXPECT_EQ(launcher_missing_rom_text(),
              "Aviso: Copia tu ROM (.sfc/.smc) en la carpeta del juego (" + dir.file("juego") + ")" + c.said);
  }
  // A title that names no ROM file has no names to give.
  TitleScope none("Other", nullptr);
  EXPECT_EQ(launcher_missing_rom_text(), "Aviso: Copia tu ROM (.sfc/.smc) en la carpeta del juego o pulsa Examinar.");
}

// A ROM path of any length the system takes, as the host stores it in rom.cfg after playing it:
// the window finds it there and under the ROM folders, and can play it.
TEST(LauncherFiles, ALongRomPathIsFoundAndPlayable) {
  TestDir dir;
  CwdScope cwd(dir.path);
  ExeScope exe(dir.file("drovane"));
  const std::string folder = test_deep_folder(dir.path, 320);
  const std::vector<u8> rom = test_read_file(test_rom_path("demo"));
  const std::string path = folder + "/Talvoren.sfc";
  ASSERT_TRUE(test_write_file(path, rom.data(), rom.size()));
  char full[kPlatPathMax];
  ASSERT_TRUE(plat_full_path(path.c_str(), full, sizeof full));
  ASSERT_GT(strlen(full), 300u);
  write_text("rom.cfg", std::string(full) + "\n");
  char out[kPlatPathMax] = "";
  launcher_initial_rom(nullptr, out, sizeof out);
  EXPECT_STREQ(out, full);
  EXPECT_TRUE(plat_file_exists(out));
  LauncherRomCheck check;
  launcher_check_rom(out, nullptr, &check);
  EXPECT_EQ(check.state, kLauncherRomPlayable) << check.reason;
  // Named by the caller, and by a name without its extension under a folder prefix.
  launcher_initial_rom(full, out, sizeof out);
  EXPECT_STREQ(out, full);
  const std::string stem = folder + "/Talvoren.smc";
  EXPECT_TRUE(launcher_find_rom_file(stem.c_str(), out, sizeof out));
  EXPECT_STREQ(out, full);
  // A buffer too small for the path gets nothing rather than the start of it.
  char small[64] = "x";
  EXPECT_FALSE(launcher_find_rom_file(full, small, sizeof small));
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
