// A headless machine that runs its program through the interpreter bridge, frame by frame,
// with every bridge-side process value reset before and after.
// Header-only, so each test program links it against its own floors.
#pragma once

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "runtime/base/env_switch.h"
#include "runtime/base/title.h"
#include "runtime/bridge.h"
#include "runtime/bridge_bus.h"
#include "runtime/bridge_diag.h"
#include "runtime/frame_driver.h"
#include "runtime/frame_runner.h"
#include "runtime/idle.h"
#include "runtime/program_module.h"
#include "support/headless_machine.h"

// The interpreter's and the frame driver's process state, as a new process has it.
inline void bridge_reset_interpreter_state() {
  ibr_reset_for_tests();
  ibr_bus_reset_for_tests();
  ibr_diag_reset_for_tests();
  idle_reset_for_tests();
  frame_driver_reset_for_tests();
  recomp_stack_reset_for_tests();
  g_interp_resume_pc = 0;
  g_interp_waiting = 0;
}
// That, the cached switches and an empty module registry.
inline void bridge_reset_process_state() {
  bridge_reset_interpreter_state();
  env_switches_reset_for_tests();
  program_module_registry_reset_for_tests();
}

inline const GameInfo kBridgeTestGame = {.title_key = "bridge-test", .frame_entry = interp_run_frame,
                                         .render_frame = interp_render_frame, .clear_resume = interp_clear_resume};

struct BridgeMachine {
  std::unique_ptr<HeadlessMachine> machine;
  explicit BridgeMachine(const std::vector<u8> &image) {
    bridge_reset_process_state();
    testing::internal::CaptureStdout();
    machine = std::make_unique<HeadlessMachine>(image);
    testing::internal::GetCapturedStdout();
    g_game_info = &kBridgeTestGame;
  }
  static std::vector<u8> rom(const char *name) { return HeadlessMachine::rom(name); }
  Snes *snes() const { return machine->snes; }
  void frames(int n, u32 pad = 0) {
    for (int k = 0; k < n; k++) snes_run_frame(pad);
  }
  ~BridgeMachine() {
    machine.reset();
    bridge_reset_process_state();
  }
};

// Counts resume events with a reason since the ring began.
inline int bridge_resume_events(u8 reason) {
  int n = 0;
  const u64 have = g_ibr_resume_count < kResumeRingSize ? g_ibr_resume_count : kResumeRingSize;
  for (u64 k = 1; k <= have; k++) n += g_ibr_resume_ring[(g_ibr_resume_count - k) % kResumeRingSize].reason == reason;
  return n;
}
