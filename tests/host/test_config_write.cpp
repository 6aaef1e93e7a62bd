#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "host/audio_device.h"
#include "host/config.h"
#include "host/config_write.h"
#include "host/keymap.h"
#include "platform/platform.h"
#include "host_test_util.h"

namespace {

using ConfigWrite = HostTest;

// Compares with a golden file; DROVANE_UPDATE_GOLDEN=1 rewrites the golden instead.
void expect_golden(const std::string &actual, const char *name) {
  std::string path = host_golden_path(name);
  if (getenv("DROVANE_UPDATE_GOLDEN")) host_write_text(path, actual);
  EXPECT_EQ(actual, host_read_text(path)) << name;
}

std::string cases_input() {
  std::string long_value(3000, 'v');
  return "; a line before any header stays\r\n"
         "[Graphics]\r\n"
         "# VSync = 0\r\n"
         "VSync = 0\r\n"
         "Fullscreen = 2\r\n"
         "Fullscreen = 2\r\n"
         "FullscreenMode = 1\r\n"
         "   windowscale   =   9\r\n"
         "Unrelated = " + long_value + "\r\n"
         "\r\n"
         "[Sound]\r\n"
         "Msu1Enabled = 1\r\n"
         "#Msu1Dir=packs\r\n"
         "Msu1Dirs = kept\r\n"
         "\r\n"
         "[KeyMap]\r\n"
         "Fullscreen = Alt+Return\r\n"
         "\r\n"
         "[Controller.03000000]\r\n"
         "SourceP1 = 2\r\n"
         "[GamepadMap]\r\n"
         "EnableGamepad3 = true\r\n"
         "SourceP3 = 2\r\n"
         "[Video]\r\n"
         "Msu1Enabled = 1\r\n"
         "[]\r\n"
         "Volume = 1\r\n"
         "last line without a line end";
}

// Where no file stands (a --config naming a missing file, the run played on the generated
// text's settings), a rewrite makes the generated text with what changed in it: in place where
// the text has the key, else in its section, the new sections in row order. The next start reads
// every setting nobody changed as this run played it, and finds the program's mark. With nothing
// changed it makes no file.
TEST_F(ConfigWrite, NewFileIsTheGeneratedTextWithWhatChanged) {
  read_config(host_default_config_text(), "source.ini");
  std::string path = dir.file("config.ini");
  WriteConfigFile(path.c_str());
  EXPECT_FALSE(std::filesystem::exists(path));
  HostConfig &c = g_host_config;
  c.SourceP[0] = 2;
  snprintf(c.PlayerName, sizeof c.PlayerName, "Ana");
  c.SkipLauncher = 1;
  c.EnableGamepad[1] = 0;
  c.Volume = 40;
  c.Fullscreen = 1;
  c.RunAhead = 1;
  const HostConfig played = c;
  WriteConfigFile(path.c_str());
  expect_golden(host_read_text(path), "write_new.ini");
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
  EXPECT_TRUE(config_file_is_ours(path.c_str()));
  reset();
  testing::internal::CaptureStderr();
  config_read(path.c_str());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  const HostConfig &next = g_host_config;
  EXPECT_EQ(next.WindowScale, played.WindowScale);
  EXPECT_EQ(next.NewRenderer, played.NewRenderer);
  EXPECT_EQ(next.NoSpriteLimits, played.NoSpriteLimits);
  EXPECT_EQ(next.AudioFreq, played.AudioFreq);
  EXPECT_EQ(next.Fullscreen, 1);
  EXPECT_EQ(next.Volume, 40);
  EXPECT_EQ(next.RunAhead, 1);
  EXPECT_EQ(next.SkipLauncher, 1);
  EXPECT_EQ(next.SourceP[0], 2);
  EXPECT_EQ(next.EnableGamepad[0], 1);
  EXPECT_EQ(next.EnableGamepad[1], 0);
  EXPECT_STREQ(next.PlayerName, "Ana");
}

// The key lines and comments of a text but those of one key, in order (a section added for that
// key adds its header and an empty line).
std::string without_key(const std::string &text, const std::string &key) {
  std::string out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    end = end == std::string::npos ? text.size() : end + 1;
    const std::string line = text.substr(at, end - at);
    if (line.compare(0, key.size() + 1, key + " ") != 0 && line != "\n" && line[0] != '[') out += line;
    at = end;
  }
  return out;
}

// Each key of play that marks the settings for the exit's rewrite, over a few files: the rewrite
// changes that setting's line and no other, so the next start reads every other setting (the
// pads' switches and the input sources among them) as the first start did. A key pressed twice
// that ends where it began writes nothing at all.
TEST_F(ConfigWrite, AChangeInPlayWritesOnlyItsOwnSetting) {
  struct Key {
    const char *setting;
    u32 command;
    int presses;
  } keys[] = {
      {"Volume", kCmdVolumeDown, 2},      {"Volume", kCmdVolumeUp, 1},
      {"Fullscreen", kCmdFullscreen, 1},  {"Fullscreen", kCmdFullscreen, 2},
      {"VSync", kCmdToggleVSync, 1},      {"FrameBlend", kCmdToggleFrameBlend, 1},
      {"RunAhead", kCmdToggleRunAhead, 1},
  };
  const std::string files[] = {
      host_default_config_text(),
      "[Sound]\nEnableAudio = 1\nAudioFreq = 32000\n",
      "[Graphics]\nWindowScale = 0\n[Controller]\nSourceP2 = 1\n[GamepadMap]\nEnableGamepad1 = false\n",
  };
  const std::string path = dir.file("config.ini");
  for (const std::string &file : files) {
    for (const Key &k : keys) {
      SCOPED_TRACE(std::string(k.setting) + " x" + std::to_string(k.presses) + " over\n" + file);
      reset();
      g_host_command_hooks.volume_step = host_volume_step;
      host_write_text(path, file);
      config_read(path.c_str());
      const HostConfig first = g_host_config;
      bool given[8];
      for (int p = 0; p < 8; p++) given[p] = config_source_given(p);
      g_host_commands.window_fullscreen = first.Fullscreen != 0;
      for (int i = 0; i < k.presses; i++) host_handle_command(k.command, true);
      ASSERT_TRUE(g_config_dirty);
      WriteConfigFile(path.c_str());
      const std::string after = host_read_text(path);
      if (k.presses == 2 && k.command == kCmdFullscreen) {
        EXPECT_EQ(after, file);
      } else {
        EXPECT_EQ(without_key(after, k.setting), without_key(file, k.setting)) << after;
      }

      reset();
      config_read(path.c_str());
      const HostConfig &next = g_host_config;
      for (int p = 0; p < 8; p++) {
        EXPECT_EQ(next.EnableGamepad[p], first.EnableGamepad[p]) << "player " << p + 1;
        EXPECT_EQ(next.SourceP[p], first.SourceP[p]) << "player " << p + 1;
        EXPECT_EQ(config_source_given(p), given[p]) << "player " << p + 1;
      }
      EXPECT_EQ(next.WindowScale, first.WindowScale);
      EXPECT_EQ(next.GamepadDeadzone, first.GamepadDeadzone);
      EXPECT_EQ(next.AudioFreq, first.AudioFreq);
    }
  }
}

TEST_F(ConfigWrite, DefaultTextIsUpdatedInPlace) {
  read_config(host_default_config_text());
  g_host_config.Fullscreen = 1;
  g_host_config.Volume = 35;
  g_host_config.VSync = 2;
  g_host_config.SourceP[1] = 2;
  WriteConfigFile(dir.file("config.ini").c_str());
  expect_golden(host_read_text(dir.file("config.ini")), "write_default.ini");
}

TEST_F(ConfigWrite, LinesOfThePlayerSurvive) {
  host_write_text(dir.file("config.ini"), cases_input());
  testing::internal::CaptureStderr();
  config_read(dir.file("config.ini").c_str());
  testing::internal::GetCapturedStderr();
  g_host_config.WindowScale = 0;  // written as 3
  g_host_config.DisplayAspect = 9;
  g_host_config.OutputMethod = 1;
  g_host_config.Renderer[0] = 0;
  WriteConfigFile(dir.file("config.ini").c_str());
  std::string out = host_read_text(dir.file("config.ini"));
  EXPECT_EQ(out.find('\r'), std::string::npos);
  EXPECT_NE(out.find("Unrelated = " + std::string(3000, 'v') + "\n"), std::string::npos);  // long lines stay whole
  expect_golden(out, "write_cases.ini");
}

// A key the player wrote twice, or again in a second section of the same name, would win over
// the rewritten line when the file is read: every copy gets the value; commented ones stay.
TEST_F(ConfigWrite, LaterCopiesOfAKeyGetTheSameValue) {
  const std::string path = dir.file("config.ini");
  host_write_text(path,
                  "[Graphics]\nFullscreen = 0\nFullscreen = 0\n[Sound]\nVolume = 5\n[Graphics]\nWindowScale = 9\n"
                  "fullscreen=0\n# Fullscreen = 0\n");
  testing::internal::CaptureStderr();
  config_read(path.c_str());
  testing::internal::GetCapturedStderr();
  g_host_config.Fullscreen = 1;
  g_host_config.WindowScale = 4;
  g_host_config.Volume = 70;
  WriteConfigFile(path.c_str());
  const std::string out = host_read_text(path);
  EXPECT_EQ(out.rfind("[Graphics]\nFullscreen = 1\nFullscreen = 1\n", 0), 0u) << out;
  EXPECT_NE(out.find("[Graphics]\nWindowScale = 4\nFullscreen = 1\n# Fullscreen = 0\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Volume = 70\n"), std::string::npos) << out;
  g_host_config.Fullscreen = 0;
  g_host_config.WindowScale = 0;
  config_read(path.c_str());
  EXPECT_EQ(g_host_config.Fullscreen, 1);
  EXPECT_EQ(g_host_config.WindowScale, 4);
}

TEST_F(ConfigWrite, ConditionalRows) {
  config_set_player_count(3);
  config_enable_rewind_persist();
  read_config("[KeyMap]\nVolumeUp = Shift+=\n[Rewind]\nDepth = 90\n[GamepadMap]\nEnableGamepad8 = true\n");
  ASSERT_TRUE(config_volume_keys_migrated());
  WriteConfigFile(dir.file("config.ini").c_str());
  expect_golden(host_read_text(dir.file("config.ini")), "write_conditional.ini");
}

TEST_F(ConfigWrite, WrittenSettingsReadBack) {
  HostConfig &c = g_host_config;
  config_set_player_count(8);
  config_enable_rewind_persist();
  read_config("");
  c.WindowScale = 5;
  c.Fullscreen = 2;
  c.DisplayAspect = 2;
  c.OutputMethod = 2;
  c.LinearFiltering = 1;
  c.Shader = "assets/shaders/crt.glslp";
  c.Widescreen = 1;
  c.EnableAudio = 0;
  c.AudioFreq = 48000;
  c.EnableGamepad[1] = 0;
  c.EnableGamepad[6] = 1;
  c.SkipLauncher = 1;
  c.GamepadDeadzone = 4000;
  snprintf(c.PlayerName, sizeof c.PlayerName, "Player One");
  c.FrameBlend = 1;
  c.VSync = 2;
  snprintf(c.Renderer, sizeof c.Renderer, "opengl");
  c.RunAhead = 2;
  c.Volume = 65;
  for (int p = 0; p < 8; p++) c.SourceP[p] = p % 3;
  c.RewindEnabled = 0;
  c.RewindDepth = 120;
  c.RewindInterval = 3;
  HostConfig before = c;
  std::string path = dir.file("config.ini");
  WriteConfigFile(path.c_str());

  config_reset_for_tests();
  config_set_player_count(8);
  read_config(host_read_text(path), "copy.ini");
  EXPECT_EQ(c.WindowScale, before.WindowScale);
  EXPECT_EQ(c.Fullscreen, before.Fullscreen);
  EXPECT_EQ(c.DisplayAspect, before.DisplayAspect);
  EXPECT_EQ(c.OutputMethod, before.OutputMethod);
  EXPECT_EQ(c.LinearFiltering, before.LinearFiltering);
  EXPECT_STREQ(c.Shader, before.Shader);
  EXPECT_EQ(c.Widescreen, before.Widescreen);
  EXPECT_EQ(c.EnableAudio, before.EnableAudio);
  EXPECT_EQ(c.AudioFreq, before.AudioFreq);
  for (int p = 0; p < 8; p++) {
    EXPECT_EQ(c.EnableGamepad[p], before.EnableGamepad[p]) << p;
    EXPECT_EQ(c.SourceP[p], before.SourceP[p]) << p;
  }
  EXPECT_EQ(c.SkipLauncher, before.SkipLauncher);
  EXPECT_EQ(c.GamepadDeadzone, before.GamepadDeadzone);
  EXPECT_STREQ(c.PlayerName, before.PlayerName);
  EXPECT_EQ(c.FrameBlend, before.FrameBlend);
  EXPECT_EQ(c.VSync, before.VSync);
  EXPECT_STREQ(c.Renderer, before.Renderer);
  EXPECT_EQ(c.RunAhead, before.RunAhead);
  EXPECT_EQ(c.Volume, before.Volume);
  EXPECT_EQ(c.RewindEnabled, before.RewindEnabled);
  EXPECT_EQ(c.RewindDepth, before.RewindDepth);
  EXPECT_EQ(c.RewindInterval, before.RewindInterval);

  // Writing again over its own output changes nothing.
  std::string first = host_read_text(path);
  WriteConfigFile(path.c_str());
  EXPECT_EQ(host_read_text(path), first);
}

TEST_F(ConfigWrite, FailedWriteKeepsTheOldFile) {
  std::string path = dir.file("config.ini");
  host_write_text(path, "[Sound]\nVolume = 20\n");
  g_host_config.Volume = 90;
  plat_fail_writes_after_for_tests(4);  // a disk that fills up during the write
  testing::internal::CaptureStderr();
  WriteConfigFile(path.c_str());
  plat_fail_writes_after_for_tests(-1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Warning: unable to write config file " + path + ": no space left on the disk\n");
  EXPECT_EQ(host_read_text(path), "[Sound]\nVolume = 20\n");
  EXPECT_FALSE(plat_file_exists((path + ".tmp").c_str()));

  // A config.ini that exists but cannot be read is not replaced by the rows alone.
  std::string folder = dir.file("folder.ini");
  std::filesystem::create_directory(folder);
  testing::internal::CaptureStderr();
  WriteConfigFile(folder.c_str());
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Warning: unable to write config file " + folder + "\n"), std::string::npos) << err;
  EXPECT_TRUE(std::filesystem::is_directory(folder));
}

TEST_F(ConfigWrite, RowTableLookups) {
  ConfigKvsRow rows[kConfigKvsRows] = {};
  rows[0] = ConfigKvsRow{"Graphics", "WindowScale", {}, false};
  config_kvs_set(rows, "graphics", "WINDOWSCALE", "%d", 4);
  EXPECT_EQ(rows[0].value, "4");
  // A value is never cut, however long (a Shader path the system takes).
  config_kvs_set(rows, "Graphics", "WindowScale", "%s", std::string(9000, 'z').c_str());
  EXPECT_EQ(rows[0].value.size(), 9000u);
  ConfigOut out{};
  config_kvs_emit_row(&out, &rows[0]);
  EXPECT_TRUE(rows[0].written);
  EXPECT_EQ(std::string(out.data), "WindowScale = " + std::string(9000, 'z') + "\n");
  free(out.data);
  EXPECT_EXIT(
      {
        host_fatal_error_set_box(false);
        config_kvs_find_row(rows, 1, "Sound", "Volume");
      },
      testing::ExitedWithCode(1), "WriteConfigFile: no kvs row for the requested key");
}

}  // namespace
