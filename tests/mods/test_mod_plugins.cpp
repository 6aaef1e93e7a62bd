/*
 * Drives the calls the emulator makes into the mod runtime, first with an empty call table and
 * then with test hooks behind an installed one. Hooks added through mod_plugins_add_* are reached
 * by the snes_mod_runtime_*_c calls. The call table, the hook lists and the counters g_ticks and
 * g_added outlive a test, so each test sets up what it needs and clears up at its end.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "mods/mod_plugins.h"
#include "runtime/base/mod_calls.h"

namespace {

TEST(ModEmulationCalls, NothingActiveAnswersNeutral) {
  ModEmulationCalls saved = g_mod_emulation_calls;
  g_mod_emulation_calls = ModEmulationCalls{};
  snes_mod_runtime_frame_tick_c();
  EXPECT_EQ(snes_mod_runtime_filter_apu_write_c(0x2140, 0xAA), 0);
  EXPECT_EQ(snes_mod_runtime_synthetic_sram_size_c(), 0);
  ppu_notify_dormant_state(0x7FFF);

  // The same neutral answers are needed once the table is installed but no plugin has added a
  // hook.
  mod_runtime_install_emulation_calls();
  mod_plugins_clear_active();
  snes_mod_runtime_frame_tick_c();
  for (u16 a = 0x2140; a <= 0x217F; a++) EXPECT_EQ(snes_mod_runtime_filter_apu_write_c(a, 0x55), 0);
  EXPECT_EQ(snes_mod_runtime_synthetic_sram_size_c(), 0);
  EXPECT_EQ(g_dormant_watch_enabled, 0);
  ppu_notify_dormant_state(0x1234);
  g_mod_emulation_calls = saved;
}

int g_ticks;
void tick_ok() { g_ticks++; }
void tick_throws() { throw std::runtime_error("plugin broke"); }
int filter_none(u16, u8) { return 0; }
int filter_port0(u16 a, u8) { return a == 0x2140; }
// Throws an int rather than a std::exception, so there is no what() to report and the log must say
// "unknown exception".
int filter_throws(u16, u8) { throw 42; }

TEST(ModEmulationCalls, PluginsRunInOrderAndFailuresStayInside) {
  mod_runtime_install_emulation_calls();
  mod_plugins_clear_active();
  g_ticks = 0;
  mod_plugins_add_frame_tick(tick_ok);
  mod_plugins_add_frame_tick(tick_throws);
  mod_plugins_add_frame_tick(tick_ok);  // skipped after the failure
  testing::internal::CaptureStderr();
  snes_mod_runtime_frame_tick_c();
  std::string err = testing::internal::GetCapturedStderr();
  // One tick, from the hook before the throw; a walk that carried on would give 2.
  EXPECT_EQ(g_ticks, 1);
  EXPECT_EQ(err, "mods: a mod plugin's frame hook failed: plugin broke\n");
  EXPECT_STREQ(snes_mod_runtime_last_error_c(), "Mods are unavailable: plugin broke");

  mod_plugins_add_apu_write_filter(filter_none);
  mod_plugins_add_apu_write_filter(filter_port0);
  EXPECT_EQ(snes_mod_runtime_filter_apu_write_c(0x2140, 1), 1);
  EXPECT_EQ(snes_mod_runtime_filter_apu_write_c(0x2141, 1), 0);
  // Without this, filter_port0 from above would answer 1 before the throwing filter was reached.
  mod_plugins_clear_active();
  mod_plugins_add_apu_write_filter(filter_throws);
  mod_plugins_add_apu_write_filter(filter_port0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(snes_mod_runtime_filter_apu_write_c(0x2140, 1), 0);  // the walk stops, the write proceeds
  err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "mods: a mod plugin's sound-port filter failed: unknown exception\n");

  mod_plugins_set_synthetic_sram_size(8192);
  EXPECT_EQ(snes_mod_runtime_synthetic_sram_size_c(), 8192);
  mod_plugins_clear_active();
  EXPECT_EQ(snes_mod_runtime_synthetic_sram_size_c(), 0);
  g_mod_emulation_calls = ModEmulationCalls{};
  mod_runtime_set_last_error("");
}

// A hook that adds hooks (enough to move the list) does not disturb the walk it runs in: the
// hooks after it still run, and the new ones run from the next frame, or see the next write.
int g_added;
void tick_adds() {
  if (g_added++ == 0)
    for (int i = 0; i < 16; i++) mod_plugins_add_frame_tick(tick_ok);
}
int filter_adds(u16, u8) {
  // The count lets the first call alone add hooks, so the lists stop growing after 16.
  if (g_added++ == 0)
    for (int i = 0; i < 16; i++) mod_plugins_add_apu_write_filter(filter_port0);
  return 0;
}

TEST(ModEmulationCalls, HooksAddedDuringAWalkWaitForTheNextOne) {
  mod_runtime_install_emulation_calls();
  mod_plugins_clear_active();
  g_ticks = g_added = 0;
  mod_plugins_add_frame_tick(tick_adds);
  mod_plugins_add_frame_tick(tick_ok);
  snes_mod_runtime_frame_tick_c();
  EXPECT_EQ(g_ticks, 1);
  snes_mod_runtime_frame_tick_c();
  // The second frame runs the old tick_ok and the 16 new ones, 17 in all.
  EXPECT_EQ(g_ticks, 1 + 17);

  mod_plugins_clear_active();
  g_added = 0;
  mod_plugins_add_apu_write_filter(filter_adds);
  mod_plugins_add_apu_write_filter(filter_none);
  // A walk that reached the new filters would answer 1 here, since they match 0x2140.
  EXPECT_EQ(snes_mod_runtime_filter_apu_write_c(0x2140, 1), 0);
  EXPECT_EQ(snes_mod_runtime_filter_apu_write_c(0x2140, 1), 1);
  mod_plugins_clear_active();
  g_mod_emulation_calls = ModEmulationCalls{};
}

}  // namespace
