/*
 * Checks how the host turns ini text into g_host_config, the key map and the gamepad map, and what
 * it prints to stderr on the way. Most tests go through read_config, which reads the text as
 * config.ini in the test's folder and returns the printed messages with that folder shown as D.
 * Tests about several files write them by hand and capture stderr themselves. Settings and maps
 * are global, so each table loop calls config_reset_for_tests before a case; without it, one
 * case's values would leak into the next.
 */
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "host/config.h"
#include "host/config_write.h"
#include "host/keymap.h"
#include "host_test_util.h"
#include "runtime/base/title.h"

namespace {

using ConfigRead = HostTest;

TEST_F(ConfigRead, DefaultTextIsTheGoldenFile) {
  std::string text = host_default_config_text();
  // The length is checked beside the content, so a change to the default text means updating both
  // this number and the golden file.
  EXPECT_EQ(text.size(), 2059u);
  EXPECT_EQ(text, host_read_text(host_golden_path("default_config.ini")));

  TitleDescriptor alt{};
  alt.alt_default_keys = 1;
  g_host_descriptor = &alt;
  EXPECT_EQ(std::string(host_default_config_text()), host_read_text(host_golden_path("default_config_alt.ini")));

  TitleDescriptor own{};
  // Set as well as default_config to show which one wins: a title's own text is returned as it is
  // and the alternate layout is not consulted.
  own.alt_default_keys = 1;
  own.default_config = "[Sound]\nVolume = 7\n";
  g_host_descriptor = &own;
  EXPECT_STREQ(host_default_config_text(), "[Sound]\nVolume = 7\n");
}

// A file is the program's by the first line of the program's own text, whatever text the title
// writes in its place: a title's text that starts with a bare section header or a line of its
// own makes neither a proof of ownership.
TEST_F(ConfigRead, OnlyTheProgramsOwnMarkProvesAFileIsOurs) {
  const std::string text = host_default_config_text();
  // The first line with its newline, hence the + 1. It has to be taken before the loop installs a
  // title with its own default text, or it would be the title's line and not the program's.
  const std::string mark = text.substr(0, text.find('\n') + 1);
  // Rows two and three hold the same file, refused both with and without a title text that opens
  // the same way. Row five is refused although the file begins exactly like the title's text. The
  // last row is the exception: it has no mark and is accepted all the same, being a [KeyMap]
  // section with a comment that points to keybinds.ini.
  const struct Case {
    const char *title_text;  // the title's own default text, or none
    std::string file;
    bool ours;
  } cases[] = {
      {nullptr, mark + "[Sound]\nVolume = 5\n", true},
      {nullptr, "[General]\nTheme = dark\n", false},
      {"[General]\nAutosave = 0\n", "[General]\nTheme = dark\n", false},
      {"[General]\nAutosave = 0\n", mark + "[Sound]\n", true},
      {"# Written by the game\n[Sound]\n", "# Written by the game\n[Sound]\nVolume = 5\n", false},
      {"# Written by the game\n[Sound]\n", "[KeyMap]\n# in keybinds.ini beside this file.\n", true},
  };
  TitleDescriptor title{};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.title_text ? c.title_text : "(no title text)") + " / " + c.file);
    title.default_config = c.title_text;
    g_host_descriptor = &title;
    const std::string path = dir.file("config.ini");
    // Each case overwrites the same path, so the file name can't play a part in the outcome.
    host_write_text(path, c.file);
    EXPECT_EQ(config_file_is_ours(path.c_str()), c.ours);
  }
}

TEST_F(ConfigRead, DefaultTextGivesTheDefaultSettingsSilently) {
  // An empty result means that every line of the generated text was understood; a key dropped from
  // the reader but left in the text would show up here.
  EXPECT_EQ(read_config(host_default_config_text()), "");
  const HostConfig &c = g_host_config;
  EXPECT_EQ(c.Autosave, 0);
  EXPECT_EQ(c.DisableFrameDelay, 0);
  EXPECT_EQ(c.window_width, 0);
  EXPECT_EQ(c.window_height, 0);
  EXPECT_EQ(c.Fullscreen, 0);
  EXPECT_EQ(c.WindowScale, 3);
  EXPECT_EQ(c.NewRenderer, 1);
  EXPECT_EQ(c.IgnoreAspectRatio, 0);
  EXPECT_EQ(c.NoSpriteLimits, 1);
  EXPECT_EQ(c.EnableAudio, 1);
  EXPECT_EQ(c.Volume, 100);
  EXPECT_EQ(c.AudioFreq, 32000);
  EXPECT_EQ(c.AudioChannels, 2);
  EXPECT_EQ(c.AudioSamples, 2048);
  // The keys count from 1 and the array from 0: EnableGamepad1 is stored in element 0.
  EXPECT_EQ(c.EnableGamepad[0], 1);
  EXPECT_EQ(c.EnableGamepad[1], 1);
  EXPECT_EQ(c.EnableGamepad[2], 0);
  // Reset values for what the text does not name.
  EXPECT_EQ(c.VSync, 1);
  EXPECT_EQ(c.RewindEnabled, 1);
  EXPECT_EQ(c.RewindDepth, 60);
  EXPECT_EQ(c.RewindInterval, 6);
  EXPECT_EQ(c.CoverageCapture, -1);
  EXPECT_EQ(c.GamepadDeadzone, 3277);
  EXPECT_EQ(c.SourceP[0], 1);
  EXPECT_EQ(c.SourceP[1], 0);
  EXPECT_EQ(c.EnableReferenceOracle, 1);
  EXPECT_EQ(c.Shader, nullptr);
  ASSERT_NE(c.config_text, nullptr);
  EXPECT_FALSE(config_volume_keys_migrated());
  EXPECT_FALSE(config_deadzone_migrated());

  // Either side of a modifier works, so the rows mix left and right Ctrl, Shift and Alt. Load and
  // Save are ten consecutive commands: F1 is kCmdLoad and F10 is kCmdLoad + 9. The right Shift row
  // passes its own modifier because SDL reports Shift as held while that key is down, and the
  // lookup must find it even so. The last row is an unbound combination, which gives 0.
  struct Key {
    SDL_Keycode key;
    u16 mods;
    u16 command;
  } keys[] = {
      {SDLK_RETURN, SDL_KMOD_LALT, kCmdFullscreen}, {SDLK_R, SDL_KMOD_RCTRL, kCmdReset},
      {SDLK_P, SDL_KMOD_LSHIFT, kCmdPause},         {SDLK_P, 0, kCmdPauseDimmed},
      {SDLK_TAB, 0, kCmdTurbo},                     {SDLK_UP, SDL_KMOD_LCTRL, kCmdWindowBigger},
      {SDLK_DOWN, SDL_KMOD_LCTRL, kCmdWindowSmaller}, {SDLK_KP_PLUS, 0, kCmdVolumeUp},
      {SDLK_KP_MINUS, 0, kCmdVolumeDown},           {SDLK_F, 0, kCmdDisplayPerf},
      {SDLK_R, 0, kCmdToggleRenderer},              {SDLK_W, SDL_KMOD_LALT, kCmdToggleWidescreen},
      {SDLK_F11, 0, kCmdSaveStateMenu},             {SDLK_F12, 0, kCmdRewind},
      {SDLK_F1, 0, kCmdLoad},                       {SDLK_F10, 0, kCmdLoad + 9},
      {SDLK_F1, SDL_KMOD_RSHIFT, kCmdSave},         {SDLK_F10, SDL_KMOD_LSHIFT, kCmdSave + 9},
      {SDLK_UP, 0, kCmdControls},                   {SDLK_RSHIFT, SDL_KMOD_RSHIFT, kCmdControls + 4},
      {SDLK_V, 0, kCmdControls + 11},               {SDLK_L, SDL_KMOD_LCTRL, 0},
  };
  // Printed in hex because many SDL keycodes carry a high flag bit and are unreadable in decimal.
  for (const Key &k : keys) EXPECT_EQ(config_keymap_lookup(k.key, k.mods), k.command) << std::hex << k.key;

  // Players 1 and 2 from the text's Controls rows, in Up Down Left Right Select Start A B X Y L R order.
  const u8 buttons[12] = {11, 12, 13, 14, 4, 6, 1, 0, 3, 2, 9, 10};
  for (int k = 0; k < 12; k++) {
    EXPECT_EQ(config_joymap_lookup(buttons[k], 0), kCmdControls + k);
    EXPECT_EQ(config_joymap_lookup(buttons[k] + kJoyButtons, 0), kCmdControlsP2 + k);
  }
  // One bit for each player whose Controls row stood in the text: 3 is binary 11, players 1 and 2.
  EXPECT_EQ(config_controls_given_mask(), 3u);
}

TEST_F(ConfigRead, AlternateLayoutText) {
  TitleDescriptor alt{};
  alt.alt_default_keys = 1;
  g_host_descriptor = &alt;
  // Called before the read: the text replaces only the rows it names, and the built-in bindings
  // for the rest have to match the same layout.
  config_use_alt_hotkey_layout();
  EXPECT_EQ(read_config(host_default_config_text()), "");
  // F7 and F8 open the menu and the rewind here, where the usual layout has F11 and F12. The two
  // load slots they push out, 7 and 8, move to F11 and F12 in turn, while F9 keeps slot 9.
  EXPECT_EQ(config_keymap_lookup(SDLK_F7, 0), kCmdSaveStateMenu);
  EXPECT_EQ(config_keymap_lookup(SDLK_F8, 0), kCmdRewind);
  EXPECT_EQ(config_keymap_lookup(SDLK_F11, 0), kCmdLoad + 6);
  EXPECT_EQ(config_keymap_lookup(SDLK_F12, 0), kCmdLoad + 7);
  EXPECT_EQ(config_keymap_lookup(SDLK_F9, 0), kCmdLoad + 8);
}

TEST_F(ConfigRead, FileSyntaxMessages) {
  // One message for each bad line, in file order, and reading goes on afterwards. Section names
  // ignore case. An unknown section is reported once and its keys are passed over, but a line
  // without '=' is still an error. Sections differ on unknown keys: Sound and Graphics report
  // them, while Video, Rewind and Controller let them pass, so Whatever = q is silent and SourceP3
  // = 3, a known key with a bad value, is not.
  struct Case {
    const char *text;
    const char *messages;  // "F" stands for the file's path
  } cases[] = {
      {"Volume = 5\n[Sound]\nVolume = 40\n", "F:1: Expecting [section]\n"},
      {"# only a comment\n\n[keymap]\n[KEYMAP] # trailing comment\n  [Sound]\t\r\n", ""},
      {"[Controller.0300abcd]\nAnything = 1\nNoEquals\n", "F:3: Expecting 'key=value'\n"},
      {"[Bogus]\nx = 1\ny\n", "F:1: Invalid .ini section [Bogus]\nF:3: Expecting 'key=value'\n"},
      {"[Features]\nAnything = 1\n", "F:2: Can't parse 'Anything'\n"},
      {"[Graphics]\nNoSuchKey = 1\n[Netplay]\nOther = x\n", "F:2: Can't parse 'NoSuchKey'\nF:4: Can't parse 'Other'\n"},
      {"[Sound]\r\n\r\nBogus = 1\r\n", "F:3: Can't parse 'Bogus'\n"},
      {"[Graphics]\nNewRenderer = maybe\nVSync = 3\nDisplayAspect = 5:4\nWindowSize = 640\n",
       "F:2: Can't parse 'NewRenderer'\nF:3: Can't parse 'VSync'\nF:4: Can't parse 'DisplayAspect'\n"
       "F:5: Can't parse 'WindowSize'\n"},
      {"[Controller]\nSourceP3 = 3\nSourceP1 = -1\nSourceP9 = 7\nSourcePx = 1\nWhatever = q\n",
       "F:2: Can't parse 'SourceP3'\nF:3: Can't parse 'SourceP1'\n"},
      {"[GamepadMap]\nEnableGamepad9 = true\nEnableGamepad12 = true\nNotACommand = A\n",
       "F:2: Can't parse 'EnableGamepad9'\nF:3: Can't parse 'EnableGamepad12'\nF:4: Can't parse 'NotACommand'\n"},
      {"[Diagnostics]\nCoverageCapture = sometimes\nOther = 1\nOther = bad\n",
       "F:2: Can't parse 'CoverageCapture'\nF:3: Can't parse 'Other'\nF:4: Can't parse 'Other'\n"},
      {"[Video]\nFrameBlend = nope\nUnknown = 1\n[Rewind]\nEnabled = x\nOther = 1\n",
       "F:2: Can't parse 'FrameBlend'\nF:5: Can't parse 'Enabled'\n"},
      {"[KeyMap]\nNotACommand = F1\n[General]\nBogus = 1\nSkipLauncher = perhaps\n",
       "F:2: Can't parse 'NotACommand'\nF:4: Can't parse 'Bogus'\nF:5: Can't parse 'SkipLauncher'\n"},
  };
  for (const Case &c : cases) {
    config_reset_for_tests();
    // The colon is part of the pattern, so only the file marker is replaced and not another F in a
    // message, as in 'FrameBlend'.
    std::string expected = host_replace_all(c.messages, "F:", "D/config.ini:");
    EXPECT_EQ(read_config(c.text), expected) << c.text;
  }
}

TEST_F(ConfigRead, KeyRulesAndAliases) {
  // Each case has its own check function because the cases look at different fields. Where a key
  // appears twice, the later line wins if it is valid; VSync = 0 followed by VSync = 3 stays 0,
  // because a refused line leaves the former value alone.
  struct Case {
    const char *text;
    std::function<void(const HostConfig &)> check;
  } cases[] = {
      {"[Sound]\nVolume = 250\n", [](const HostConfig &c) { EXPECT_EQ(c.Volume, 100); }},
      {"[Sound]\nVolume = -5\n", [](const HostConfig &c) { EXPECT_EQ(c.Volume, 0); }},
      {"[Sound]\nVolume = 40\nAudioFreq = 44100\nAudioSamples = 512\nAudioChannels = 1\nEnableAudio = off\n",
       [](const HostConfig &c) {
         EXPECT_EQ(c.Volume, 40);
         EXPECT_EQ(c.AudioFreq, 44100);
         EXPECT_EQ(c.AudioSamples, 512);
         EXPECT_EQ(c.AudioChannels, 1);
         EXPECT_EQ(c.EnableAudio, 0);
       }},
      {"[Graphics]\nVSync = adaptive\n", [](const HostConfig &c) { EXPECT_EQ(c.VSync, 2); }},
      {"[Graphics]\nVSync = 2\n", [](const HostConfig &c) { EXPECT_EQ(c.VSync, 2); }},
      {"[Graphics]\nVSync = ADAPTIVE\nVSync = off\n", [](const HostConfig &c) { EXPECT_EQ(c.VSync, 0); }},
      {"[Graphics]\nVSync = 0\nVSync = 3\n", [](const HostConfig &c) { EXPECT_EQ(c.VSync, 0); }},
      {"[Graphics]\nDisplayAspect = stretch\n", [](const HostConfig &c) { EXPECT_EQ(c.DisplayAspect, 3); }},
      {"[Graphics]\nDisplayAspect = Wide\n", [](const HostConfig &c) { EXPECT_EQ(c.DisplayAspect, 1); }},
      {"[Graphics]\nDisplayAspect = 8:7\n", [](const HostConfig &c) { EXPECT_EQ(c.DisplayAspect, 1); }},
      {"[Graphics]\nDisplayAspect = 8:5\n", [](const HostConfig &c) { EXPECT_EQ(c.DisplayAspect, 2); }},
      {"[Graphics]\nDisplayAspect = deck\n", [](const HostConfig &c) { EXPECT_EQ(c.DisplayAspect, 2); }},
      {"[Graphics]\nDisplayAspect = Estirado\n", [](const HostConfig &c) { EXPECT_EQ(c.DisplayAspect, 3); }},
      {"[Graphics]\nDisplayAspect = Full\nDisplayAspect = original\n",
       [](const HostConfig &c) { EXPECT_EQ(c.DisplayAspect, 0); }},
      {"[Graphics]\nWindowSize = 640x480\n", [](const HostConfig &c) {
         EXPECT_EQ(c.window_width, 640);
         EXPECT_EQ(c.window_height, 480);
       }},
      {"[Graphics]\nWindowSize = 0x800x600\n", [](const HostConfig &c) {
         EXPECT_EQ(c.window_width, 800);
         EXPECT_EQ(c.window_height, 600);
       }},
      {"[Graphics]\nWindowSize = 640x480\nWindowSize = 320\nWindowSize = aUTO\n", [](const HostConfig &c) {
         EXPECT_EQ(c.window_width, 0);
         EXPECT_EQ(c.window_height, 0);
       }},
      {"[Graphics]\nWindowSize = 640x480\nWindowSize = 320\n", [](const HostConfig &c) {
         EXPECT_EQ(c.window_width, 640);  // the failed line keeps the old size
         EXPECT_EQ(c.window_height, 480);
       }},
      {"[Graphics]\nOutputMethod = opengl\n", [](const HostConfig &c) { EXPECT_EQ(c.OutputMethod, 2); }},
      {"[Graphics]\nOutputMethod = sdl-software\n", [](const HostConfig &c) { EXPECT_EQ(c.OutputMethod, 1); }},
      {"[Graphics]\nOutputMethod = OpenGL\nOutputMethod = Vulkan\n",
       [](const HostConfig &c) { EXPECT_EQ(c.OutputMethod, 0); }},
      {"[Graphics]\nFullscreen = 2\nWindowScale = 4\nLinearFiltering = yes\nWidescreen = 1\nFrameBlend = on\n"
       "NoSpriteLimits = 0\nIgnoreAspectRatio = true\nNewRenderer = no\n",
       [](const HostConfig &c) {
         EXPECT_EQ(c.Fullscreen, 2);
         EXPECT_EQ(c.WindowScale, 4);
         EXPECT_EQ(c.LinearFiltering, 1);
         EXPECT_EQ(c.Widescreen, 1);
         EXPECT_EQ(c.FrameBlend, 1);
         EXPECT_EQ(c.NoSpriteLimits, 0);
         EXPECT_EQ(c.IgnoreAspectRatio, 1);
         EXPECT_EQ(c.NewRenderer, 0);
       }},
      {"[Graphics]\nRenderer = an-sdl-render-driver-name-of-more-than-31\nShader = shaders/crt.glslp\n",
       [](const HostConfig &c) {
         // Cut to 31 characters, which leaves room for the terminator in 32 bytes. A longer driver
         // name is shortened without a message.
         EXPECT_STREQ(c.Renderer, "an-sdl-render-driver-name-of-mo");
         EXPECT_STREQ(c.Shader, "shaders/crt.glslp");
       }},
      {"[Graphics]\nShader = a.glslp\nShader =\n", [](const HostConfig &c) { EXPECT_EQ(c.Shader, nullptr); }},
      {"[General]\nAutosave = 5\nRunAhead = 3\nDisplayPerfInTitle = 1\nDisableFrameDelay = true\n"
       "EnableReferenceOracle = 0\nSkipLauncher = yes\n",
       [](const HostConfig &c) {
         // Autosave is a switch read as a number: 5 is stored as 1, as any nonzero value would be.
         EXPECT_EQ(c.Autosave, 1);
         EXPECT_EQ(c.RunAhead, 3);
         EXPECT_EQ(c.DisplayPerfInTitle, 1);
         EXPECT_EQ(c.DisableFrameDelay, 1);
         EXPECT_EQ(c.EnableReferenceOracle, 0);
         EXPECT_EQ(c.SkipLauncher, 1);
       }},
      {"[GamepadMap]\nGamepadDeadzone = 10000\n", [](const HostConfig &c) {
         // A deadzone of 10000 is replaced by 3277 and the replacement is flagged. The next case
         // shows an ordinary value, 8000, passing through with the flag clear.
         EXPECT_EQ(c.GamepadDeadzone, 3277);
         EXPECT_TRUE(config_deadzone_migrated());
       }},
      {"[GamepadMap]\nGamepadDeadzone = 8000\nEnableGamepad1 = false\nenablegamepad8 = yes\n",
       [](const HostConfig &c) {
         EXPECT_EQ(c.GamepadDeadzone, 8000);
         EXPECT_FALSE(config_deadzone_migrated());
         EXPECT_EQ(c.EnableGamepad[0], 0);
         // Key names ignore case, and the number in the name is one higher than the array index.
         EXPECT_EQ(c.EnableGamepad[7], 1);
       }},
      {"[Controller]\nSourceP2 = 2\nSourceP3 = 3\nRewindGesture = L3+R3\nLauncherGesture = "
       "a-gesture-text-that-is-longer-than-sixty-three-characters-in-total-xyz\n",
       [](const HostConfig &c) {
         EXPECT_EQ(c.SourceP[1], 2);
         EXPECT_EQ(c.SourceP[2], 0);
         // The argument is a player index from 0: 1 stands for SourceP2, which was accepted.
         // SourceP3 = 3 was refused and so does not count as given. Indexes outside the players, 8
         // and -1, answer false.
         EXPECT_TRUE(config_source_given(1));
         EXPECT_FALSE(config_source_given(2));
         EXPECT_FALSE(config_source_given(8));
         EXPECT_FALSE(config_source_given(-1));
         EXPECT_STREQ(c.RewindGesture, "L3+R3");
         // The gesture text in the file is longer than this; it is cut to 63 characters.
         EXPECT_EQ(strlen(c.LauncherGesture), 63u);
       }},
      {"[Netplay]\nPlayerName = Ana\n", [](const HostConfig &c) { EXPECT_STREQ(c.PlayerName, "Ana"); }},
      {"[Emulation]\nLinearFilter = 1\nFrameBlend = 1\nVsync = adaptive\nRunAhead = 2\nRenderer = opengl\n",
       [](const HostConfig &c) {
         // The Emulation section spells some keys differently, LinearFilter for LinearFiltering
         // and Vsync for VSync, yet fills the same fields.
         EXPECT_EQ(c.LinearFiltering, 1);
         EXPECT_EQ(c.FrameBlend, 1);
         EXPECT_EQ(c.VSync, 2);
         EXPECT_EQ(c.RunAhead, 2);
         EXPECT_STREQ(c.Renderer, "opengl");
       }},
      {"[Rewind]\nEnabled = 0\nDepth = 30\nInterval = 2\n", [](const HostConfig &c) {
         EXPECT_EQ(c.RewindEnabled, 0);
         EXPECT_EQ(c.RewindDepth, 30);
         EXPECT_EQ(c.RewindInterval, 2);
       }},
      {"[Diagnostics]\nExposeCoverageMod = on\nCoverageCapture = no\n", [](const HostConfig &c) {
         EXPECT_EQ(c.ExposeCoverageMod, 1);
         EXPECT_EQ(c.CoverageCapture, 0);
       }},
  };
  for (const Case &c : cases) {
    config_reset_for_tests();
    read_config(c.text);
    // The checks run inside a lambda, so a failure would show only the lambda's line; the trace
    // adds the ini text it belongs to.
    SCOPED_TRACE(c.text);
    c.check(g_host_config);
  }
}

// Each numeric key has the values that mean something for it and one that stands in for any
// other: a value outside them, or text after the number, is one line naming the key, the value
// and what is used instead. Out of range, the clamped keys (Volume, WindowScale, RunAhead) take
// the nearer end.
TEST_F(ConfigRead, NumbersOutsideTheirMeaningTakeTheirStandInWithOneLine) {
  // Several inputs sit just past a power of two. 4294967297 is 2^32 + 1 and would turn into 1 if
  // cut to 32 bits, and WindowScale = 256 would turn into 0 in 8 bits. For AudioChannels = 258 and
  // Interval = 4294967302 the cut value, 2 or 6, equals the expected one, so only the message
  // proves that the range check saw the full number.
  const struct {
    const char *line;
    const char *section;
    // Returns i64 so that fields of any width and sign compare by value, without wrapping around.
    std::function<i64(const HostConfig &)> field;
    i64 value;
    // A fallback need not be the nearest end or the value in the generated text: AudioFreq = 8000
    // becomes 44100, not 11025 and not the 32000 of the default text. Volume = -5 is clamped to 0,
    // while Volume = 40abc, having no usable number, becomes 100. SourceP2 has no fallback line at
    // all; it reports a parse error and keeps 0.
    const char *said;  // "" when the value is used as it is
  } kCases[] = {
      {"RunAhead = 2147483647", "General", [](const HostConfig &c) { return c.RunAhead; }, 4,
       "D/config.ini:2: RunAhead = 2147483647 is out of range (0..4); using 4\n"},
      {"RunAhead = 4294967297", "General", [](const HostConfig &c) { return c.RunAhead; }, 4,
       "D/config.ini:2: RunAhead = 4294967297 is out of range (0..4); using 4\n"},
      {"RunAhead = -1", "General", [](const HostConfig &c) { return c.RunAhead; }, 0,
       "D/config.ini:2: RunAhead = -1 is out of range (0..4); using 0\n"},
      {"RunAhead = 3frames", "General", [](const HostConfig &c) { return c.RunAhead; }, 0,
       "D/config.ini:2: RunAhead = 3frames is not a number; using 0\n"},
      {"RunAhead = 2", "Emulation", [](const HostConfig &c) { return c.RunAhead; }, 2, ""},
      {"RunAhead = 9", "Video", [](const HostConfig &c) { return c.RunAhead; }, 4,
       "D/config.ini:2: RunAhead = 9 is out of range (0..4); using 4\n"},
      {"AudioFreq = abc", "Sound", [](const HostConfig &c) { return c.AudioFreq; }, 44100,
       "D/config.ini:2: AudioFreq = abc is not a number; using 44100\n"},
      {"AudioFreq = 44100xyz", "Sound", [](const HostConfig &c) { return c.AudioFreq; }, 44100,
       "D/config.ini:2: AudioFreq = 44100xyz is not a number; using 44100\n"},
      {"AudioFreq = 48000 Hz", "Sound", [](const HostConfig &c) { return c.AudioFreq; }, 44100,
       "D/config.ini:2: AudioFreq = 48000 Hz is not a number; using 44100\n"},
      {"AudioFreq = 70000", "Sound", [](const HostConfig &c) { return c.AudioFreq; }, 44100,
       "D/config.ini:2: AudioFreq = 70000 is out of range (11025..48000); using 44100\n"},
      {"AudioFreq = 50000", "Sound", [](const HostConfig &c) { return c.AudioFreq; }, 44100,
       "D/config.ini:2: AudioFreq = 50000 is out of range (11025..48000); using 44100\n"},
      {"AudioFreq = 8000", "Sound", [](const HostConfig &c) { return c.AudioFreq; }, 44100,
       "D/config.ini:2: AudioFreq = 8000 is out of range (11025..48000); using 44100\n"},
      {"AudioFreq = 2000000000", "Sound", [](const HostConfig &c) { return c.AudioFreq; }, 44100,
       "D/config.ini:2: AudioFreq = 2000000000 is out of range (11025..48000); using 44100\n"},
      {"AudioFreq = 48000", "Sound", [](const HostConfig &c) { return c.AudioFreq; }, 48000, ""},
      {"AudioFreq = 11025", "Sound", [](const HostConfig &c) { return c.AudioFreq; }, 11025, ""},
      {"AudioSamples = 0", "Sound", [](const HostConfig &c) { return c.AudioSamples; }, 2048,
       "D/config.ini:2: AudioSamples = 0 is out of range (a power of two in 1..32768); using 2048\n"},
      {"AudioSamples = 3", "Sound", [](const HostConfig &c) { return c.AudioSamples; }, 2048,
       "D/config.ini:2: AudioSamples = 3 is out of range (a power of two in 1..32768); using 2048\n"},
      {"AudioSamples = -1", "Sound", [](const HostConfig &c) { return c.AudioSamples; }, 2048,
       "D/config.ini:2: AudioSamples = -1 is out of range (a power of two in 1..32768); using 2048\n"},
      {"AudioSamples = 65536", "Sound", [](const HostConfig &c) { return c.AudioSamples; }, 2048,
       "D/config.ini:2: AudioSamples = 65536 is out of range (a power of two in 1..32768); using 2048\n"},
      {"AudioSamples = 512", "Sound", [](const HostConfig &c) { return c.AudioSamples; }, 512, ""},
      {"AudioChannels = 0", "Sound", [](const HostConfig &c) { return c.AudioChannels; }, 2,
       "D/config.ini:2: AudioChannels = 0 is out of range (1..2); using 2\n"},
      {"AudioChannels = 7", "Sound", [](const HostConfig &c) { return c.AudioChannels; }, 2,
       "D/config.ini:2: AudioChannels = 7 is out of range (1..2); using 2\n"},
      {"AudioChannels = 258", "Sound", [](const HostConfig &c) { return c.AudioChannels; }, 2,
       "D/config.ini:2: AudioChannels = 258 is out of range (1..2); using 2\n"},
      {"AudioChannels = 1", "Sound", [](const HostConfig &c) { return c.AudioChannels; }, 1, ""},
      {"Volume = -5", "Sound", [](const HostConfig &c) { return c.Volume; }, 0,
       "D/config.ini:2: Volume = -5 is out of range (0..100); using 0\n"},
      {"Volume = 1000", "Sound", [](const HostConfig &c) { return c.Volume; }, 100,
       "D/config.ini:2: Volume = 1000 is out of range (0..100); using 100\n"},
      {"Volume = 99999999999999999999999", "Sound", [](const HostConfig &c) { return c.Volume; }, 100,
       "D/config.ini:2: Volume = 99999999999999999999999 is out of range (0..100); using 100\n"},
      {"Volume = 40abc", "Sound", [](const HostConfig &c) { return c.Volume; }, 100,
       "D/config.ini:2: Volume = 40abc is not a number; using 100\n"},
      {"Volume = +40", "Sound", [](const HostConfig &c) { return c.Volume; }, 40, ""},
      {"WindowSize = 99999x99999", "Graphics", [](const HostConfig &c) { return c.window_width; }, 0,
       "D/config.ini:2: WindowSize = 99999x99999 is out of range (1..16384 by 1..16384); using Auto\n"},
      {"WindowSize = 640x99999", "Graphics", [](const HostConfig &c) { return c.window_height; }, 0,
       "D/config.ini:2: WindowSize = 640x99999 is out of range (1..16384 by 1..16384); using Auto\n"},
      {"WindowSize = 99999999999x480", "Graphics", [](const HostConfig &c) { return c.window_width; }, 0,
       "D/config.ini:2: WindowSize = 99999999999x480 is out of range (1..16384 by 1..16384); using Auto\n"},
      {"WindowSize = -640x480", "Graphics", [](const HostConfig &c) { return c.window_width; }, 0,
       "D/config.ini:2: WindowSize = -640x480 is out of range (1..16384 by 1..16384); using Auto\n"},
      {"WindowSize = 640x480px", "Graphics", [](const HostConfig &c) { return c.window_height; }, 0,
       "D/config.ini:2: WindowSize = 640x480px is not a width x height; using Auto\n"},
      {"WindowSize = 640 x 480", "Graphics", [](const HostConfig &c) { return c.window_height; }, 480, ""},
      {"WindowScale = -5", "Graphics", [](const HostConfig &c) { return c.WindowScale; }, 0,
       "D/config.ini:2: WindowScale = -5 is out of range (0..10); using 0\n"},
      {"WindowScale = 12", "Graphics", [](const HostConfig &c) { return c.WindowScale; }, 10,
       "D/config.ini:2: WindowScale = 12 is out of range (0..10); using 10\n"},
      {"WindowScale = 256", "Graphics", [](const HostConfig &c) { return c.WindowScale; }, 10,
       "D/config.ini:2: WindowScale = 256 is out of range (0..10); using 10\n"},
      {"WindowScale = 10", "Graphics", [](const HostConfig &c) { return c.WindowScale; }, 10, ""},
      {"Fullscreen = 3", "Graphics", [](const HostConfig &c) { return c.Fullscreen; }, 0,
       "D/config.ini:2: Fullscreen = 3 is out of range (0..2); using 0\n"},
      {"Fullscreen = 1x", "Graphics", [](const HostConfig &c) { return c.Fullscreen; }, 0,
       "D/config.ini:2: Fullscreen = 1x is not a number; using 0\n"},
      {"Autosave = 4294967296", "General", [](const HostConfig &c) { return c.Autosave; }, 1, ""},
      {"Autosave = on", "General", [](const HostConfig &c) { return c.Autosave; }, 0,
       "D/config.ini:2: Autosave = on is not a number; using 0\n"},
      {"GamepadDeadzone = 99999999999", "GamepadMap", [](const HostConfig &c) { return c.GamepadDeadzone; }, 3277,
       "D/config.ini:2: GamepadDeadzone = 99999999999 is out of range (0..32767); using 3277\n"},
      {"GamepadDeadzone = -8000", "GamepadMap", [](const HostConfig &c) { return c.GamepadDeadzone; }, 3277,
       "D/config.ini:2: GamepadDeadzone = -8000 is out of range (0..32767); using 3277\n"},
      {"Depth = -99999999999", "Rewind", [](const HostConfig &c) { return c.RewindDepth; }, 60,
       "D/config.ini:2: Depth = -99999999999 is out of range (1..240); using 60\n"},
      {"Depth = 0", "Rewind", [](const HostConfig &c) { return c.RewindDepth; }, 60,
       "D/config.ini:2: Depth = 0 is out of range (1..240); using 60\n"},
      {"Interval = 4294967302", "Rewind", [](const HostConfig &c) { return c.RewindInterval; }, 6,
       "D/config.ini:2: Interval = 4294967302 is out of range (1..60); using 6\n"},
      {"SourceP2 = 2x", "Controller", [](const HostConfig &c) { return c.SourceP[1]; }, 0,
       "D/config.ini:2: Can't parse 'SourceP2'\n"},
  };
  for (const auto &c : kCases) {
    config_reset_for_tests();
    const std::string said = read_config(std::string("[") + c.section + "]\n" + c.line + "\n");
    EXPECT_EQ(said, c.said) << c.line;
    EXPECT_EQ(c.field(g_host_config), c.value) << c.line;
  }
  // Values from elsewhere (the launcher's choices) meet the same ranges.
  EXPECT_EQ(config_number_usable(kSectionSound, "AudioFreq", 96000), 44100);
  EXPECT_EQ(config_number_usable(kSectionSound, "AudioFreq", 32000), 32000);
  EXPECT_EQ(config_number_usable(kSectionSound, "AudioSamples", 3000), 2048);
  EXPECT_EQ(config_number_usable(kSectionSound, "AudioChannels", 6), 2);
  EXPECT_EQ(config_number_usable(kSectionGraphics, "Renderer", 6), 6) << "not a numeric key";
}

// An editor's UTF-8 byte-order mark in front of the first section does not hide it, in the
// reader nor in the rewrite, which keeps the mark where it was.
TEST_F(ConfigRead, AByteOrderMarkBeforeTheFirstSectionIsSkipped) {
  // The bytes EF BB BF are the mark. The hex escape ends at '[' because that is no hex digit; a
  // letter from a to f in its place would be swallowed into the last byte.
  EXPECT_EQ(read_config("\xEF\xBB\xBF[Graphics]\nWindowScale = 5\n[Sound]\nVolume = 30\n"), "");
  EXPECT_EQ(g_host_config.WindowScale, 5);
  EXPECT_EQ(g_host_config.Volume, 30);
  // Changed after the read, so that the rewrite has a line to replace in the section right behind
  // the mark, the one a reader confused by it would miss.
  g_host_config.WindowScale = 6;
  WriteConfigFile(dir.file("config.ini").c_str());
  const std::string text = host_read_text(dir.file("config.ini"));
  EXPECT_EQ(text.rfind("\xEF\xBB\xBF[Graphics]\n", 0), 0u) << text;
  EXPECT_NE(text.find("WindowScale = 6\n"), std::string::npos) << text;
  // The mark takes 3 bytes, so the first [Graphics] starts at index 3. Searching from 4 skips it
  // and can only find a second section that the rewrite might have added.
  EXPECT_EQ(text.find("[Graphics]", 4), std::string::npos) << "no second [Graphics]: " << text;
}

TEST_F(ConfigRead, EveryDisplayAspectAlias) {
  // The position of a row is the value stored for its aliases: "Deck" stands in row 2 and must
  // give DisplayAspect 2. An alias moved to another row changes its meaning.
  const std::vector<std::vector<const char *>> rows = {
      {"4:3", "CRT", "0", "Classic", "Original"},
      {"16:9", "8:7", "SquarePixels", "1", "Hack", "Wide"},
      {"16:10", "SteamDeck", "2", "Deck", "8:5"},
      {"1:1", "SquareFrame", "3", "Stretch", "Estirado", "Full"},
  };
  for (size_t index = 0; index < rows.size(); index++) {
    for (const char *name : rows[index]) {
      std::string upper = name, lower = name;
      for (char &ch : upper) ch = char(toupper(ch));
      for (char &ch : lower) ch = char(tolower(ch));
      // The spelling as listed, all capitals and all small letters, since matching has to ignore
      // case.
      for (const std::string &spelling : {std::string(name), upper, lower}) {
        config_reset_for_tests();
        // Start from another value, so each alias has to move it.
        std::string before = index == 0 ? "Full" : "CRT";
        EXPECT_EQ(read_config("[Graphics]\nDisplayAspect = " + before + "\nDisplayAspect = " + spelling + "\n"), "")
            << spelling;
        EXPECT_EQ(g_host_config.DisplayAspect, index) << spelling;
      }
    }
  }
  // Beginnings of an alias, aliases with something added, and an empty value. A name has to match
  // whole: "4:" is not 4:3, and "Stretched" is not "Stretch".
  for (const char *bad : {"4:", "16:9x", "Stretched", "4", ""}) {
    config_reset_for_tests();
    EXPECT_EQ(read_config(std::string("[Graphics]\nDisplayAspect = ") + bad + "\n"),
              "D/config.ini:2: Can't parse 'DisplayAspect'\n")
        << bad;
  }
}

// A config.ini that cannot be read (nor, at start, written) gives the settings of the text the
// program writes as a new one, not the reader's reset values: the same window, picture and sound.
TEST_F(ConfigRead, UnreadableFileTakesTheGeneratedTextsSettings) {
  read_config(host_default_config_text());
  // A copy by value, taken before the reset, so that the changes to g_host_config that follow
  // leave the expected numbers alone.
  const HostConfig generated = g_host_config;
  config_reset_for_tests();
  // Values that match neither the generated text nor each other. They show that a failed read sets
  // these fields itself and does not merely leave them as they were.
  g_host_config.Volume = 12;
  g_host_config.WindowScale = 5;
  testing::internal::CaptureStderr();
  std::string path = dir.file("absent.ini");
  config_read(path.c_str());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Warning: Unable to read config file " + path + "\n");
  const HostConfig &c = g_host_config;
  // Widened to long long so that a failure prints narrow fields as numbers and not as characters,
  // and one loop can compare them all.
  const struct {
    const char *name;
    long long got, want;
  } fields[] = {
      {"WindowScale", c.WindowScale, generated.WindowScale},
      {"window_width", c.window_width, generated.window_width},
      {"window_height", c.window_height, generated.window_height},
      {"Fullscreen", c.Fullscreen, generated.Fullscreen},
      {"NewRenderer", c.NewRenderer, generated.NewRenderer},
      {"NoSpriteLimits", c.NoSpriteLimits, generated.NoSpriteLimits},
      {"IgnoreAspectRatio", c.IgnoreAspectRatio, generated.IgnoreAspectRatio},
      {"Volume", c.Volume, generated.Volume},
      {"AudioFreq", c.AudioFreq, generated.AudioFreq},
      {"AudioChannels", c.AudioChannels, generated.AudioChannels},
      {"AudioSamples", c.AudioSamples, generated.AudioSamples},
      {"EnableGamepad2", c.EnableGamepad[1], generated.EnableGamepad[1]},
  };
  for (const auto &f : fields) EXPECT_EQ(f.got, f.want) << f.name;
  EXPECT_EQ(c.WindowScale, 3);  // a 960 x 720 window for a 256-pixel picture
  EXPECT_EQ(config_keymap_lookup(SDLK_F1, 0), kCmdLoad);  // built-in keys still bound
  EXPECT_EQ(g_config_dirty, 0);  // nothing to write back
}

TEST_F(ConfigRead, IncludeChainStopsBelowTwelveLevels) {
  for (int i = 0; i <= 12; i++) {
    // Built with snprintf: GCC 12 at -O3 misreads the chained std::string additions here as an
    // overlapping copy (-Wrestrict).
    char text[128], name[16];
    // f0 to f11 each set Volume to their own number, include the next file and only then set
    // AudioChannels; f12 sets AudioFreq instead. Volume therefore ends at the deepest file read,
    // and AudioChannels at the value of f0, which finishes last: 1 + 0 % 2 = 1.
    if (i == 12)
      snprintf(text, sizeof text, "[Sound]\nAudioFreq = 22050\n");
    else
      snprintf(text, sizeof text, "[Sound]\nVolume = %d\n!include f%d.ini\nAudioChannels = %d\n", i, i + 1, 1 + i % 2);
    snprintf(name, sizeof name, "f%d.ini", i);
    host_write_text(dir.file(name), text);
  }
  testing::internal::CaptureStderr();
  config_read(dir.file("f0.ini").c_str());
  std::string err = testing::internal::GetCapturedStderr();
  // f12.ini does exist. The depth limit reports it with the same warning as a file that can't be
  // opened, and only the one file at the limit is named.
  EXPECT_EQ(err, "Warning: Unable to read " + dir.file("f12.ini") + "\n");
  EXPECT_EQ(g_host_config.Volume, 11);         // depth 11 was read
  // f12 would have set 22050. None of the files read names this key, so the value from the reset
  // remains.
  EXPECT_EQ(g_host_config.AudioFreq, 32040);   // depth 12 was not
  EXPECT_EQ(g_host_config.AudioChannels, 1);  // each file goes on in its own section after an include
}

TEST_F(ConfigRead, IncludesResolveBesideTheIncludingFile) {
  std::filesystem::create_directories(dir.file("sub"));
  // The name contains a blank, which is why the include below quotes it. Its first line stands
  // before any section, in this file as in the one that includes it, so Volume = 3 is refused.
  host_write_text(dir.file("sub/my extra.ini"), "Volume = 3\n[Graphics]\nWindowScale = 2\n");
  host_write_text(dir.file("sub/config.ini"),
                  "!include \"my extra.ini\"\n[Sound]\n!include missing.ini\nAudioSamples = 256\n");
  testing::internal::CaptureStderr();
  config_read(dir.file("sub/config.ini").c_str());
  std::string err = host_replace_all(testing::internal::GetCapturedStderr(), dir.path, "D");
  EXPECT_EQ(err, "D/sub/my extra.ini:1: Expecting [section]\nWarning: Unable to read D/sub/missing.ini\n");
  // The file lies in sub and the working directory is elsewhere, so this value can arrive only if
  // the name is resolved against the including file's folder.
  EXPECT_EQ(g_host_config.WindowScale, 2);
  EXPECT_EQ(g_host_config.Volume, 100);
  // A missing include costs a warning and nothing more: the rest of the file is read, still in the
  // [Sound] section that was open before it.
  EXPECT_EQ(g_host_config.AudioSamples, 256);
}

TEST_F(ConfigRead, LocalFileOverridesOnlyWhatItNames) {
  host_write_text(dir.file("config.ini"), "[Sound]\nVolume = 40\n[Graphics]\nWindowScale = 4\nVSync = 0\n");
  host_write_text(dir.file("config.local.ini"), "[Graphics]\nFullscreen = 1\n");
  config_read(dir.file("config.ini").c_str());
  // Read second and without a reset in between, so that it lays its one key over the settings
  // already read. The order matters, as the later file wins.
  config_read_local(dir.file("config.local.ini").c_str());
  EXPECT_EQ(g_host_config.Fullscreen, 1);
  EXPECT_EQ(g_host_config.WindowScale, 4);
  EXPECT_EQ(g_host_config.Volume, 40);
  EXPECT_EQ(g_host_config.VSync, 0);

  // config_load finds the local file in the working directory; a missing one says nothing.
  config_reset_for_tests();
  std::filesystem::path saved = std::filesystem::current_path();
  // Changes the working directory of the whole process, so it has to be put back at the end. The
  // checks in between are all EXPECT, which don't leave the test early.
  std::filesystem::current_path(dir.path);
  host_write_text("config.local.ini", "[Sound]\nVolume = 55\n");
  // With no name given, config.ini in the working directory is read first. WindowScale = 4 below
  // stands only in that file, and Volume = 55 only in the local one, which overrides the 40.
  config_load(nullptr);
  EXPECT_EQ(g_host_config.Volume, 55);
  EXPECT_EQ(g_host_config.WindowScale, 4);
  std::filesystem::remove("config.local.ini");
  config_reset_for_tests();
  testing::internal::CaptureStderr();
  config_load("config.ini");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(g_host_config.Volume, 40);
  std::filesystem::current_path(saved);
}

TEST_F(ConfigRead, GamepadButtonLists) {
  // Must come before the read, so that the third player exists when the ControlsP3 row is reached.
  config_set_player_count(3);
  std::string err = read_config(
      "[GamepadMap]\n"
      "Controls = DpadUp, DpadDown\n"
      "Fullscreen = Back + Start, Guide\n"
      "Reset = A+B, Bx\n"
      "ControlsP3 = , Start, Bx, L2 + R2 +\n"
      "Null = Y\n");
  // Bx stands in two rows but is reported once: Reset takes a single command, so its second entry
  // is not even looked at. In the last ControlsP3 entry the trailing plus leaves a button name
  // missing, and the whole entry is quoted.
  EXPECT_EQ(err, "Unknown gamepad button: 'Bx'\nUnknown gamepad button: 'L2 + R2 +'\n");
  // Player 1: only the two listed buttons; all twelve built-in bindings are gone.
  EXPECT_EQ(config_joymap_lookup(11, 0), kCmdControls);
  EXPECT_EQ(config_joymap_lookup(12, 0), kCmdControls + 1);
  // Naming even two buttons replaces the player's whole set. Left, built in on button 13, is now
  // unbound because the row stops after the second entry.
  EXPECT_EQ(config_joymap_lookup(13, 0), 0);
  EXPECT_EQ(config_joymap_lookup(0, 0), 0);
  // Back held with Start sends Fullscreen; the second token of a one-command row is ignored.
  EXPECT_EQ(config_joymap_lookup(6, 1u << 4), kCmdFullscreen);
  // The second argument is a mask of held buttons. Start alone, without bit 4 for Back, must not
  // trigger the combination.
  EXPECT_EQ(config_joymap_lookup(6, 0), 0);
  EXPECT_EQ(config_joymap_lookup(5, 0), 0);
  // In A+B the first button is the one held and the last the one pressed: bit 0 is A, and button 1
  // is B.
  EXPECT_EQ(config_joymap_lookup(1, 1u << 0), kCmdReset);
  EXPECT_EQ(config_joymap_lookup(1, 0), 0);
  // Player 2 keeps the built-in bindings; player 3's row binds its second command to Start.
  EXPECT_EQ(config_joymap_lookup(11 + kJoyButtons, 0), kCmdControlsP2);
  // The row starts with a comma. The empty entry uses up the first command, Up, without binding
  // it, so Start lands on the second one, kCmdControlsP3 + 1.
  EXPECT_EQ(config_joymap_lookup(6 + 2 * kJoyButtons, 0), kCmdControlsP3 + 1);
  EXPECT_EQ(config_joymap_lookup(11 + 2 * kJoyButtons, 0), 0);
  // Bits 0 and 2 are players 1 and 3. Player 2's built-in buttons work but were not given by the
  // text, so bit 1 stays clear.
  EXPECT_EQ(config_controls_given_mask(), 0b101u);
  EXPECT_EQ(config_joymap_lookup(3, 0), 0);  // Null binds command 0
}

TEST_F(ConfigRead, ReloadersRereadOnlyTheirMaps) {
  std::string path = dir.file("config.ini");
  // The first, full read. It gives the maps and one gamepad switch values that differ from the
  // built-in ones, so that the reloads have something to replace.
  read_config("[KeyMap]\nPause = q\n[GamepadMap]\nEnableGamepad1 = false\nControls = A\n");
  EXPECT_EQ(config_keymap_lookup(SDLK_Q, 0), kCmdPause);
  // The new text also changes the sound volume and contains a bad key. The reloads must pass over
  // both: the volume is not theirs, and messages belong to the full read.
  host_write_text(path, "[Sound]\nVolume = 5\n[KeyMap]\nPause = y\nBogus = 1\n[GamepadMap]\n"
                        "EnableGamepad1 = true\nEnableGamepad3 = true\nGamepadDeadzone = 10\nControls = B\n");
  testing::internal::CaptureStderr();
  config_reload_key_map(path.c_str());
  config_reload_gamepad_map(path.c_str());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // The old binding has to go when the row names a new key; a reload that only added would leave
  // Pause on both q and y.
  EXPECT_EQ(config_keymap_lookup(SDLK_Q, 0), 0);
  EXPECT_EQ(config_keymap_lookup(SDLK_Y, 0), kCmdPause);
  EXPECT_EQ(config_keymap_lookup(SDLK_P, 0), kCmdPauseDimmed);  // built-ins for rows not named
  EXPECT_EQ(config_joymap_lookup(0, 0), 0);
  EXPECT_EQ(config_joymap_lookup(1, 0), kCmdControls);
  // The file now says 5. Still 100 means that the [Sound] section was left out of the reload.
  EXPECT_EQ(g_host_config.Volume, 100);
  // Gamepad 1 was named in the first read and keeps its 0 although the new text says true. Gamepad
  // 3 was not named then, and takes the new value.
  EXPECT_EQ(g_host_config.EnableGamepad[0], 0);
  EXPECT_EQ(g_host_config.EnableGamepad[2], 1);
  // The reload takes the button rows but not the deadzone, so the 10 in the new text has no
  // effect.
  EXPECT_EQ(g_host_config.GamepadDeadzone, 3277);
}

TEST_F(ConfigRead, PlayerCountClamp) {
  // Counts below 2 become 2 and counts above 8 become 8, with both limits tested from each side.
  // The first element is written as std::pair to give the braced list its type; the others follow
  // it.
  for (auto [in, out] : {std::pair{-4, 2}, {0, 2}, {1, 2}, {2, 2}, {3, 3}, {8, 8}, {9, 8}}) {
    config_set_player_count(in);
    EXPECT_EQ(g_player_count, out) << in;
  }
}

}  // namespace
