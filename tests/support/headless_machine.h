// The headless machine: a ROM image (synthetic or assembled from tests/roms) started through
// the real SnesInit, and torn down again so the next test starts from a clean process state.
// Header-only, so each test program links it against its own floors.
#pragma once

#include <string>
#include <vector>

#include "runtime/recomp_stack.h"
#include "runtime/startup.h"
#include "support/snes_machine.h"
#include "support/test_files.h"

inline void headless_teardown() {
  test_machine_teardown();
  g_coverage_link = CoverageLink{};
  g_startup_links = StartupLinks{};
  g_game_info = nullptr;
  g_frame_counter = 0;
  g_audio_muted = 0;
  rt_line_overhead_set(0, 0);
}

struct HeadlessMachine {
  Snes *snes = nullptr;
  // Links a test installed before building (coverage, start-up) stay; the destructor clears them.
  explicit HeadlessMachine(const std::vector<u8> &image) {
    test_machine_teardown();
    snes = SnesInit(image.empty() ? nullptr : image.data(), int(image.size()));
  }
  // A program assembled from tests/roms/<name>.s.
  static std::vector<u8> rom(const char *name) { return test_read_file(test_rom_path(name)); }
  ~HeadlessMachine() { headless_teardown(); }
  HeadlessMachine(const HeadlessMachine &) = delete;
  HeadlessMachine &operator=(const HeadlessMachine &) = delete;
};
