// Shared set-up for the audio unit's tests: a fresh board with every process-wide value of
// the audio path returned to its start, and small helpers to place SPC700 code.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

#include "platform/platform.h"
#include "runtime/base/cpu_state.h"
#include "runtime/base/env_switch.h"
#include "runtime/base/process.h"
#include "runtime/base/state_stream.h"
#include "snes/apu/apu.h"
#include "snes/apu/apu_sync.h"
#include "snes/apu/audio_stats.h"
#include "snes/apu/dsp.h"
#include "snes/apu/msu1.h"
#include "snes/apu/spc700.h"

inline void apu_test_reset_globals() {
  env_switches_reset_for_tests();
  audio_stats_reset_for_tests();
  apu_sync_reset_for_tests();
  msu1_shutdown_for_tests();
  g_frame_counter = 0;
  g_cpu.master_cycles = 0;
  g_host_audio_rate = 32040.0;
  g_audio_muted = 0;
  g_apu_port_access_ticks = 0;
}

struct ApuTest : ::testing::Test {
  Apu *apu = nullptr;
  double budget = 0;

  void SetUp() override {
    apu_test_reset_globals();
    apu = apu_new();
    ASSERT_NE(apu, nullptr);
    apu_reset(apu);
  }
  void TearDown() override {
    apu_free(apu);
    apu_test_reset_globals();
  }

  // Places bytes in audio RAM.
  void poke(u16 at, std::initializer_list<u8> bytes) {
    for (u8 b : bytes) apu->ram[at++] = b;
  }
  // Puts code at `at`, points the SPC700 there and lets the next cycle start it.
  void load_program(u16 at, std::initializer_list<u8> code) {
    poke(at, code);
    apu->spc->pc = at;
    apu->cycles_left = 0;
  }
  // Lets the S-DSP make sound: no soft reset, no mute, echo writes off.
  void dsp_unmute() { dsp_write(apu->dsp, 0x6C, 0x20); }
  // The whole board as its save record.
  std::vector<u8> save() {
    StateStream sizing = state_stream_open_sizing();
    apu_save_load(apu, &sizing);
    std::vector<u8> bytes(sizing.position);
    StateStream s = state_stream_open_mem(bytes.data(), bytes.size(), true);
    apu_save_load(apu, &s);
    EXPECT_FALSE(s.failed);
    return bytes;
  }
};
