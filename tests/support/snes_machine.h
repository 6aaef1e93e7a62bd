// A machine for tests of the hardware floor alone: the record, the register file and the
// process-wide pointers the bus reads, set up as start-up does, without the runtime. The
// headless machine of tests/support/headless_machine.h goes through the real SnesInit.
// Header-only, so each test program links it against its own floors.
#pragma once

#include <vector>

#include "runtime/base/cpu_state.h"
#include "runtime/base/mod_calls.h"
#include "runtime/base/process.h"
#include "snes/bus.h"
#include "snes/cart.h"
#include "snes/joy.h"
#include "snes/part_links.h"
#include "snes/ppu.h"
#include "snes/snes.h"

// Frees whatever machine the process holds and clears the globals the machine parts keep.
inline void test_machine_teardown() {
  if (g_snes) snes_free(g_snes);
  g_snes = nullptr;
  g_ppu = nullptr;
  g_dma = nullptr;
  g_rom_data = nullptr;
  g_sram = nullptr;
  g_sram_len = 0;
  bus_reset_globals();
  joy_set_multitap(0, false);
  joy_set_multitap(1, false);
  joy_reset();
  snes_set_irq_eval(true);
  snes_set_dma_cost_hook(nullptr);
  snes_set_wram_write_hook(nullptr);
  g_hvbjoy_no_step = 0;
  ppu_reset_globals_for_tests();
}

// The save-RAM size the mod runtime answers with from now on (0: none, as without plugins).
inline int &test_mod_sram_size() {
  static int size;
  return size;
}
inline void test_set_mod_sram_size(int size) {
  test_mod_sram_size() = size;
  g_mod_emulation_calls.synthetic_sram_size = nullptr;
  if (size) g_mod_emulation_calls.synthetic_sram_size = [] { return test_mod_sram_size(); };
}

// Swaps in test doubles for the attached parts and puts the real tables back afterwards.
struct ScopedPartLinks {
  CoprocLink coproc[9];
  ScopedPartLinks() {
    for (int i = 0; i < 9; i++) coproc[i] = g_coproc_links[i];
  }
  ~ScopedPartLinks() {
    for (int i = 0; i < 9; i++) g_coproc_links[i] = coproc[i];
  }
  ScopedPartLinks(const ScopedPartLinks &) = delete;
  ScopedPartLinks &operator=(const ScopedPartLinks &) = delete;
};

// Builds a machine around `image` (none when empty) the way start-up does; null when refused.
inline Snes *test_snes_build(const std::vector<u8> &image) {
  test_machine_teardown();
  g_snes = snes_new(g_ram);
  cpu_state_init(&g_cpu, g_ram);
  cart_set_clock_source(g_snes->cart, &g_cpu.op_start_cycles);
  g_ppu = g_snes->ppu;
  g_dma = g_snes->dma;
  if (!image.empty()) {
    if (!snes_load(g_snes, image.data(), int(image.size()))) return nullptr;
    snes_reset(g_snes, true);
  }
  g_rom_data = g_snes->cart->rom;
  g_sram = g_snes->cart->sram;
  g_sram_len = g_snes->cart->sram_size;
  return g_snes;
}

struct TestSnes {
  Snes *snes;
  explicit TestSnes(const std::vector<u8> &image) : snes(test_snes_build(image)) {}
  ~TestSnes() { test_machine_teardown(); }
  TestSnes(const TestSnes &) = delete;
  TestSnes &operator=(const TestSnes &) = delete;
};
