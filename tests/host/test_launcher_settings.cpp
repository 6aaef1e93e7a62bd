// The launcher settings exchange: what the export puts into both records, what the apply makes
// of a returned block, the console profiles, and the config.ini the apply rewrites.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "host/config.h"
#include "host/input.h"
#include "host/launcher_settings.h"
#include "host_test_util.h"
#include "runtime/base/title.h"
#include "services/rom_check.h"
#include "src/gen/title.h"

namespace {

// Drives the launcher's settings block through its round trip and checks what each step leaves
// behind. An ini text is parsed into g_host_config, the export turns that into a block and a
// descriptor, a test may edit the block, and the apply decodes it back into g_host_config and
// rewrites a config file. The order matters: the apply is given a block that an export filled
// beforehand, and a field still as exported counts as unchanged. The fixture's title, block and
// descriptor are shared by the helpers and the tests, while the profile test at the end works on
// descriptors of its own.
class LauncherSettingsTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    // The tests change player and display mode fields, so they work on a copy and
    // g_title_descriptor stays as it is. g_host_descriptor points at this member, which lives as
    // long as the test.
    title = g_title_descriptor;
    title.max_players = 2;
    g_host_descriptor = &title;
    host_launcher_set_catalog(nullptr, 0);
    host_launcher_set_mods_available(0);
    // The remembered pads are global and outlive a test. They are zeroed before and after, because
    // the apply test reads 0 as "no pad remembered".
    for (i32 &pad : g_pad_remembered) pad = 0;
  }
  void TearDown() override {
    host_launcher_set_catalog(nullptr, 0);
    for (i32 &pad : g_pad_remembered) pad = 0;
    HostTest::TearDown();
  }
  void export_from(const std::string &ini, int in_game = 0) {
    read_config(ini);
    host_export_launcher_settings(&s, &d, "cfg.ini", in_game);
  }
  // Exports the settings of `ini`, lets `edit` change the block, applies it to a file of its own.
  void apply_edited(const std::string &ini, void (*edit)(LauncherSettings *)) {
    export_from(ini);
    // `edit` is a plain function pointer, so a lambda passed here cannot capture anything; it
    // reaches the block through its argument alone.
    edit(&s);
    const std::string out = dir.file("applied.ini");
    host_apply_launcher_settings(&s, out.c_str());
  }
  TitleDescriptor title{};
  LauncherSettings s{};
  LauncherDesc d{};
};

TEST_F(LauncherSettingsTest, ExportEncodesTheSettings) {
  struct Case {
    const char *ini;
    // A window_scale or deadzone of -1 means the case does not check that field. The deadzone goes
    // out as a percentage of 32767, so 3277 becomes 10. The VSync settings 0, 1 and adaptive
    // become modes 2, 1 and 3. A source given under [Controller] wins over the pad switch: the
    // third case has EnableGamepad1 on but still exports source 0 for player 1.
    int window_scale, deadzone, vsync_mode, source1, source2;
  } cases[] = {
      {"[Graphics]\nWindowScale = 0\nVSync = 0\n[GamepadMap]\nGamepadDeadzone = 3277\nEnableGamepad1 = false\n"
       "EnableGamepad2 = false\n",
       2, 10, 2, 1, 0},
      {"[Graphics]\nWindowScale = 4\nVSync = 1\n[GamepadMap]\nEnableGamepad1 = true\nEnableGamepad2 = true\n", 4, -1,
       1, 2, 2},
      {"[Graphics]\nVSync = adaptive\n[Controller]\nSourceP1 = 0\nSourceP2 = 1\n[GamepadMap]\nEnableGamepad1 = "
       "true\n",
       -1, -1, 3, 0, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.ini);
    export_from(c.ini);
    if (c.window_scale >= 0) {
      EXPECT_EQ(s.window_scale, c.window_scale);
    }
    // The file has a single deadzone, and the export repeats it in all eight player rows.
    for (int p = 0; p < 8 && c.deadzone >= 0; p++) {
      EXPECT_EQ(s.deadzone[p], c.deadzone) << p;
    }
    EXPECT_EQ(s.vsync_mode, c.vsync_mode);
    EXPECT_EQ(s.input_source[0], c.source1);
    EXPECT_EQ(s.input_source[1], c.source2);
    EXPECT_EQ(s.msu1_enabled, 0);
    EXPECT_EQ(s.widescreen, 0);
  }
}

TEST_F(LauncherSettingsTest, ExportFillsTheDescriptor) {
  // The second row carries the title's own hash and the first a hash that cannot match, so the two
  // `supported` flags must differ whenever the title has a usable hash.
  const RomCatalogEntry rows[2] = {
      {"Other dump", "00", "aa", "11", "bad"},
      {"This dump", g_title_descriptor.expected_sha256, "bb", "22", "good"},
  };
  host_launcher_set_catalog(rows, 2);
  export_from("[Graphics]\nDisplayAspect = 16:10\nShader = assets/shaders/crt-soft.glslp\n");
  EXPECT_STREQ(d.title, title.display_name);
  EXPECT_STREQ(d.console_name, "SUPER NINTENDO");
  EXPECT_EQ(d.console_key, nullptr);
  EXPECT_STREQ(d.media_noun, "ROM");
  EXPECT_STREQ(d.config_path, "cfg.ini");
  // This compares pointers, not text: the descriptor hands on the title's own string, so the title
  // has to outlive it. The aspect labels below are checked the same way.
  EXPECT_EQ(d.save_path, title.save_path);
  EXPECT_EQ(d.player_count, 2);
  EXPECT_EQ(s.aspect_index, 2);
  EXPECT_STREQ(s.shader_path, "assets/shaders/crt-soft.glslp");
  EXPECT_EQ(d.aspect_count, title.display_mode_count);
  EXPECT_EQ(d.aspect_labels, title.display_modes);
  EXPECT_EQ(d.cap_o, 1);
  EXPECT_EQ(d.cap_e, 1);
  EXPECT_EQ(d.host_word1, 1);
  EXPECT_EQ(d.host_word2, 1);
  EXPECT_EQ(d.in_game, 0);
  EXPECT_EQ(d.describe_rom != nullptr, true);
  EXPECT_NE(d.rom_hint, nullptr);
  ASSERT_EQ(d.rom_row_count, 2);
  EXPECT_STREQ(d.rom_rows[0].name, "Other dump");
  EXPECT_STREQ(d.rom_rows[1].note, "good");
  // A title may have no hash, or one that is not 64 characters long. In that case even the row
  // with the identical value must not be marked as supported.
  const bool expected_known = title.expected_sha256 && strlen(title.expected_sha256) == 64;
  EXPECT_EQ(d.rom_rows[1].supported, expected_known ? 1 : 0);
  EXPECT_EQ(d.rom_rows[0].supported, 0);
  EXPECT_GT(d.renderer_count, 1);

  // In-game: no battery save path. Every export replaces the rows.
  host_launcher_set_catalog(rows, 1);
  // The same block and descriptor are exported into again, so a value left over from the first
  // export would show: the save path has to go back to null and the row count has to drop from 2
  // to 1.
  host_export_launcher_settings(&s, &d, nullptr, 1);
  EXPECT_EQ(d.save_path, nullptr);
  EXPECT_EQ(d.in_game, 1);
  EXPECT_EQ(d.rom_row_count, 1);
  EXPECT_EQ(d.tool_registered, 0);
}

TEST_F(LauncherSettingsTest, ExportDropsAnAspectOutsideTheTitlesList) {
  // The test above shows that 16:10 has index 2. With two modes left only 0 and 1 are valid, so
  // the export falls back to 0.
  title.display_mode_count = 2;
  export_from("[Graphics]\nDisplayAspect = 16:10\n");
  EXPECT_EQ(s.aspect_index, 0);
  // Without a list of its own the host's generic list stands in.
  title.display_modes = nullptr;
  title.display_mode_count = 0;
  export_from("[Graphics]\nDisplayAspect = 1:1\n");
  EXPECT_EQ(s.aspect_index, 3);
  EXPECT_EQ(d.builtin_aspect_list, 1);
  EXPECT_EQ(d.aspect_count, 3);
  EXPECT_STREQ(d.aspect_label, "Display aspect");
}

// Each row gives block values, then the config they decode to. Aspect 2 also turns widescreen on,
// 3 turns IgnoreAspectRatio on, and the unknown index 7 falls back to 0. Modes 2 and 3 become
// VSync 0 and 2, while both 0 and 1 become 1. A deadzone of 30 percent gives 32767 * 30 / 100 =
// 9830. Volume is held to 0..100, so -5 becomes 0 and 250 becomes 100.
TEST_F(LauncherSettingsTest, ApplyDecodesTheSettings) {
  struct Case {
    int aspect, vsync_mode, deadzone, volume;
    u8 display_aspect, widescreen, ignore;
    u8 vsync;
    int gamepad_deadzone, volume_out;
    int audio_rate, audio_freq;  // a rate the device is not opened at comes back as the one it is
  } cases[] = {
      {2, 2, 10, -5, 2, 1, 0, 0, 3277, 0, 48000, 48000},
      {3, 3, 30, 250, 3, 0, 1, 2, 9830, 100, 96000, 44100},
      {7, 0, 10, 50, 0, 0, 0, 1, 3277, 50, 70000, 44100},
      {0, 1, 0, 100, 0, 0, 0, 1, 0, 100, 32040, 32040},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.aspect);
    // The config is read afresh for each case, so nothing decoded by the case before carries over.
    // Sound starts switched off to show that applying a new volume or rate does not turn it on.
    read_config("[Sound]\nEnableAudio = 0\n");
    host_export_launcher_settings(&s, &d, nullptr, 0);
    s.aspect_index = c.aspect;
    s.vsync_mode = c.vsync_mode;
    s.deadzone[0] = c.deadzone;
    s.deadzone[1] = 77;  // only player 1's value counts
    s.volume = c.volume;
    s.audio_rate = c.audio_rate;
    host_apply_launcher_settings(&s, dir.file("out.ini").c_str());
    const HostConfig &h = g_host_config;
    EXPECT_EQ(h.DisplayAspect, c.display_aspect);
    EXPECT_EQ(h.Widescreen, c.widescreen);
    EXPECT_EQ(h.IgnoreAspectRatio, c.ignore);
    EXPECT_EQ(h.VSync, c.vsync);
    EXPECT_EQ(h.GamepadDeadzone, c.gamepad_deadzone);
    EXPECT_EQ(h.Volume, c.volume_out);
    EXPECT_EQ(h.AudioFreq, c.audio_freq);
    EXPECT_EQ(h.EnableAudio, 0) << "the player's sound switch stays";
  }
}

// The block asks for a pad for all eight players, but the title has two. Players 3 to 8 must keep
// what the ini gave them, which is source 1 for player 3 and 0 for the rest.
TEST_F(LauncherSettingsTest, ApplySetsOnlyThePlayersTheTitleHas) {
  apply_edited("[Controller]\nSourceP3 = 1\n", [](LauncherSettings *b) {
    for (int p = 0; p < 8; p++) {
      b->input_source[p] = 2;
      // Each player gets a different number, so a value stored under the wrong player would be
      // noticed.
      b->gamepad_instance[p] = 40 + p;
    }
    // Player 2 moves to the keyboard while the block still holds pad 41 for that row; the apply
    // has to ignore that number.
    b->input_source[1] = 1;
  });
  const HostConfig &h = g_host_config;
  EXPECT_EQ(h.SourceP[0], 2);
  EXPECT_EQ(h.EnableGamepad[0], 1);
  EXPECT_EQ(g_pad_remembered[0], 40);
  EXPECT_EQ(h.SourceP[1], 1);
  EXPECT_EQ(h.EnableGamepad[1], 0);
  EXPECT_EQ(g_pad_remembered[1], 0) << "a keyboard player has no remembered pad";
  for (int p = 2; p < 8; p++) {
    EXPECT_EQ(h.SourceP[p], p == 2 ? 1 : 0) << p;
    EXPECT_EQ(g_pad_remembered[p], 0) << p;
  }
}

// These values survive the block's coarser units: VSync 0 goes out as mode 2 and comes back as 0,
// and deadzone 3277 goes out as 10 percent and comes back as 3277. Values that do not convert back
// exactly are covered by the next test.
TEST_F(LauncherSettingsTest, ExportThenApplyChangesNothing) {
  const std::string ini =
      "[Graphics]\nWindowScale = 4\nFullscreen = 1\nDisplayAspect = 16:9\nWidescreen = 1\nLinearFiltering = 1\n"
      "VSync = 0\nFrameBlend = 1\n[Sound]\nAudioFreq = 32000\nVolume = 35\n[General]\nSkipLauncher = 1\nRunAhead = 2\n"
      "[GamepadMap]\nGamepadDeadzone = 3277\nEnableGamepad1 = true\n";
  read_config(ini);
  // This has to be a copy, since the apply writes into g_host_config and `after` below is only a
  // reference to it. Strings such as Shader are copied as pointers, so only plain values are
  // compared.
  const HostConfig before = g_host_config;
  host_export_launcher_settings(&s, &d, nullptr, 0);
  host_apply_launcher_settings(&s, dir.file("round.ini").c_str());
  const HostConfig &after = g_host_config;
  EXPECT_EQ(after.WindowScale, before.WindowScale);
  EXPECT_EQ(after.Fullscreen, before.Fullscreen);
  EXPECT_EQ(after.DisplayAspect, before.DisplayAspect);
  EXPECT_EQ(after.Widescreen, before.Widescreen);
  EXPECT_EQ(after.LinearFiltering, before.LinearFiltering);
  EXPECT_EQ(after.VSync, before.VSync);
  EXPECT_EQ(after.FrameBlend, before.FrameBlend);
  EXPECT_EQ(after.AudioFreq, before.AudioFreq);
  EXPECT_EQ(after.Volume, before.Volume);
  EXPECT_EQ(after.SkipLauncher, before.SkipLauncher);
  EXPECT_EQ(after.RunAhead, before.RunAhead);
  EXPECT_EQ(after.GamepadDeadzone, before.GamepadDeadzone);
  EXPECT_EQ(after.EnableGamepad[0], before.EnableGamepad[0]);
  EXPECT_EQ(after.OutputMethod, before.OutputMethod);
}

// A launcher left without a change (the block comes back as the export filled it) changes no
// setting and no byte of config.ini, whatever the file holds: sources the export derives for
// rows the player never gave, a keyboard source given beside pads switched on, a window size
// left to the host, a fullscreen with a mode change, settings kept in config.local.ini.
TEST_F(LauncherSettingsTest, LeavingTheLauncherChangesNoSetting) {
  struct Case {
    const char *name;
    std::string ini;
    const char *local = nullptr;
  } cases[] = {
      {"generated", host_default_config_text()},
      {"almost empty", "[Sound]\nEnableAudio = 1\n"},
      {"sources given beside pads on",
       "[Controller]\nSourceP1 = 1\nSourceP2 = 0\n[GamepadMap]\nEnableGamepad1 = true\nEnableGamepad2 = true\n"},
      {"host's own sizes",
       "[Graphics]\nWindowScale = 0\nFullscreen = 2\nDisplayAspect = 4:3\nWidescreen = 1\nIgnoreAspectRatio = 1\n"
       "[GamepadMap]\nGamepadDeadzone = 4000\n[Sound]\nAudioFreq = 22050\n"},
      {"local file", "[Graphics]\nFullscreen = 0\n", "[Graphics]\nFullscreen = 1\n[Sound]\nVolume = 30\n"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    reset();
    // The descriptor is set again after every reset(), so that each case exports for the
    // two-player title.
    g_host_descriptor = &title;
    CwdScope cwd(dir.path);
    const std::string path = dir.file("config.ini");
    host_write_text(path, k.ini);
    if (k.local) host_write_text(dir.file("config.local.ini"), k.local);
    // The capture covers both loads. GoogleTest allows one stderr capture at a time, so it has to
    // end before the next case starts.
    testing::internal::CaptureStderr();
    config_load(path.c_str());
    const HostConfig before = g_host_config;
    // SourceP alone does not tell a source given in the file from a derived one. If the apply
    // wrote a derived source out, the next load would count it as given, and the comparison after
    // the second load would catch that.
    bool given[8];
    for (int p = 0; p < 8; p++) given[p] = config_source_given(p);
    host_export_launcher_settings(&s, &d, path.c_str(), 0);
    host_apply_launcher_settings(&s, path.c_str());
    EXPECT_EQ(host_read_text(path), k.ini);
    const HostConfig &after = g_host_config;
    EXPECT_EQ(memcmp(after.EnableGamepad, before.EnableGamepad, sizeof before.EnableGamepad), 0);
    EXPECT_EQ(memcmp(after.SourceP, before.SourceP, sizeof before.SourceP), 0);
    EXPECT_EQ(after.WindowScale, before.WindowScale);
    EXPECT_EQ(after.Fullscreen, before.Fullscreen);
    EXPECT_EQ(after.Widescreen, before.Widescreen);
    EXPECT_EQ(after.IgnoreAspectRatio, before.IgnoreAspectRatio);
    EXPECT_EQ(after.GamepadDeadzone, before.GamepadDeadzone);
    EXPECT_EQ(after.AudioFreq, before.AudioFreq);
    EXPECT_EQ(after.Volume, before.Volume);
    // The next start reads what the first did.
    reset();
    config_load(path.c_str());
    testing::internal::GetCapturedStderr();
    for (int p = 0; p < 8; p++) {
      EXPECT_EQ(g_host_config.EnableGamepad[p], before.EnableGamepad[p]) << "player " << p + 1;
      EXPECT_EQ(g_host_config.SourceP[p], before.SourceP[p]) << "player " << p + 1;
      EXPECT_EQ(config_source_given(p), given[p]) << "player " << p + 1;
    }
    // The cases share one directory, so a local file left here would override the settings of any
    // case that follows.
    if (k.local) std::remove(dir.file("config.local.ini").c_str());
  }
}

TEST_F(LauncherSettingsTest, ApplyRewritesConfigInPlace) {
  const std::string path = dir.file("config.ini");
  const std::string before =
      "; my settings\n"
      "[Graphics]\n"
      "WindowScale = 2\n"
      "NewRenderer = 1\n"
      "Custom = keep me  \n"
      "\n"
      "[KeyMap]\n"
      "Reset = Ctrl+t\n"
      "[Controller.03000000deadbeef]\n"
      "A = button:0\n";
  host_write_text(path, before);
  testing::internal::CaptureStderr();
  config_read(path.c_str());
  testing::internal::GetCapturedStderr();
  host_export_launcher_settings(&s, &d, path.c_str(), 0);
  // One field is changed, so one line of the file should differ.
  s.window_scale = 5;
  host_apply_launcher_settings(&s, path.c_str());
  const std::string after = host_read_text(path);
  // The kept text includes a comment, a key with trailing spaces and a controller section with its
  // own line, so the rewrite has to carry lines over as they are and not build the file anew from
  // the settings.
  for (const char *kept : {"; my settings\n", "NewRenderer = 1\n", "Custom = keep me  \n", "Reset = Ctrl+t\n",
                           "[Controller.03000000deadbeef]\nA = button:0\n"})
    EXPECT_NE(after.find(kept), std::string::npos) << kept;
  EXPECT_NE(after.find("WindowScale = 5"), std::string::npos);
  // The old value must be gone as well; otherwise a second WindowScale line added beside the first
  // would pass.
  EXPECT_EQ(after.find("WindowScale = 2"), std::string::npos);
  EXPECT_EQ(g_host_config.WindowScale, 5);
}

// The launcher opened again and again in one run, each time with another shader: every apply
// writes the one chosen, compared with what the apply before it wrote (which must still be
// there to compare), and the next start reads the last.
TEST_F(LauncherSettingsTest, AShaderChangedInEachOfSeveralAppliesIsWrittenEachTime) {
  const std::string path = dir.file("config.ini");
  host_write_text(path, "[Graphics]\nShader = shaders/first.glslp\n");
  testing::internal::CaptureStderr();
  config_read(path.c_str());
  for (const char *shader : {"shaders/second.glslp", "shaders/third.glslp", "", "shaders/fourth.glslp"}) {
    SCOPED_TRACE(shader);
    // Exporting again in each round gives the block the shader applied last, which is what the
    // edit below is then compared with.
    host_export_launcher_settings(&s, &d, path.c_str(), 1);
    snprintf(s.shader_path, sizeof s.shader_path, "%s", shader);
    host_apply_launcher_settings(&s, path.c_str());
    // Comparing the whole file also shows that no second Shader line piles up and that unchanged
    // settings are not added.
    EXPECT_EQ(host_read_text(path), std::string("[Graphics]\nShader = ") + shader + "\n");
    // Shader can be a null pointer, and EXPECT_STREQ treats null and an empty string as different,
    // so null is turned into "" first.
    EXPECT_STREQ(g_host_config.Shader ? g_host_config.Shader : "", shader);
  }
  // Without the reset, the check below could pass on the value still in memory and not on the one
  // read from the file.
  reset();
  config_read(path.c_str());
  testing::internal::GetCapturedStderr();
  EXPECT_STREQ(g_host_config.Shader, "shaders/fourth.glslp");
}

// Keys match without regard to case and have aliases, such as md for genesis, but must match
// whole: "sne" finds nothing. A miss returns 0 and keeps the console name, yet still clears the
// console key and sets the noun to "ROM".
TEST(LauncherProfile, ConsoleKeysPickTheirRow) {
  struct Case {
    const char *key;
    int result;
    const char *name, *console_key, *noun;
  } cases[] = {
      {"snes", 1, "SUPER NINTENDO", nullptr, "ROM"},   {"SFC", 1, "SUPER NINTENDO", nullptr, "ROM"},
      {"SNES", 1, "SUPER NINTENDO", nullptr, "ROM"},   {"PlayStation", 1, "PLAYSTATION", "psx", "Disc"},
      {"md", 1, "SEGA GENESIS", "genesis", "ROM"},     {"dmg", 1, "GAME BOY", "gb", "ROM"},
      {"cgb", 1, "GAME BOY COLOR", "gbc", "ROM"},      {"ds", 1, "NINTENDO DS", "nds", "ROM"},
      {"gg", 1, "MASTER SYSTEM", nullptr, "ROM"},      {"virtualboy", 1, "VIRTUAL BOY", nullptr, "ROM"},
      {"ps2", 0, "(kept)", nullptr, "ROM"},            {"sne", 0, "(kept)", nullptr, "ROM"},
      {nullptr, 0, "(kept)", nullptr, "ROM"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.key ? c.key : "(none)");
    LauncherDesc d{};
    d.console_name = "(kept)";
    // The key and the noun start with leftover values, so a lookup that merely skipped them would
    // fail.
    d.console_key = "stale";
    d.media_noun = "Disc";
    EXPECT_EQ(host_platform_profile_lookup(c.key, &d), c.result);
    EXPECT_STREQ(d.console_name, c.name);
    if (c.console_key) {
      EXPECT_STREQ(d.console_key, c.console_key);
    } else {
      EXPECT_EQ(d.console_key, nullptr);
    }
    EXPECT_STREQ(d.media_noun, c.noun);
  }
  LauncherDesc ds{};
  // Four players are set beforehand to show that this profile lowers the count to 1.
  ds.player_count = 4;
  host_platform_profile_lookup("nds", &ds);
  EXPECT_EQ(ds.player_count, 1);
  ASSERT_EQ(ds.extra_input_count, 2);
  EXPECT_STREQ(ds.extra_input_names[1], "Virtual Stylus Tap");
  ASSERT_NE(ds.console_records[0], nullptr);
  EXPECT_STREQ(ds.console_records[0]->pad_picture, "pad_n64.tga");
  EXPECT_STREQ(ds.console_records[1]->pad_picture, "pad_genesis.tga");
  LauncherDesc psx{};
  // The three options start switched on, so a sum of 0 shows that the lookup cleared them. cap_t
  // starts at 0 and has to be set by it.
  psx.cap_c = psx.title_option1 = psx.rewind_offered = 1;
  host_platform_profile_lookup("psx", &psx);
  EXPECT_EQ(psx.cap_c + psx.title_option1 + psx.rewind_offered, 0);
  EXPECT_EQ(psx.cap_t, 1);
  // Without a descriptor to fill, even a known key returns 0.
  EXPECT_EQ(host_platform_profile_lookup("snes", nullptr), 0);
}

}  // namespace
