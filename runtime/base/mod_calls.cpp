/*
 * Forwards emulation calls into the mod system through a table of function pointers, where a null
 * entry means no action or a zero answer.
 */
#include "runtime/base/mod_calls.h"

ModEmulationCalls g_mod_emulation_calls;
u8 g_dormant_watch_enabled;

void snes_mod_runtime_frame_tick_c() {
  if (g_mod_emulation_calls.frame_tick) g_mod_emulation_calls.frame_tick();
}

int snes_mod_runtime_filter_apu_write_c(u16 address, u8 value) {
  return g_mod_emulation_calls.filter_apu_write ? g_mod_emulation_calls.filter_apu_write(address, value) : 0;
}

int snes_mod_runtime_synthetic_sram_size_c() {
  return g_mod_emulation_calls.synthetic_sram_size ? g_mod_emulation_calls.synthetic_sram_size() : 0;
}
