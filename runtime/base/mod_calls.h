// The few calls the emulation makes into the mod system, which is built on a higher floor.
// The mod system fills the table when it starts (mod_runtime_install_emulation_calls); an
// empty entry answers as the mod runtime does with no plugin active.
#pragma once

#include "runtime/base/types.h"

struct ModEmulationCalls {
  void (*frame_tick)();
  int (*filter_apu_write)(u16 address, u8 value);
  int (*synthetic_sram_size)();
  void (*dormant_notify)(u16 vram_word);
};

extern ModEmulationCalls g_mod_emulation_calls;
// Raised by the mod system only while its dormant-state watcher listens.
extern u8 g_dormant_watch_enabled;

// Runs the active plugins' frame ticks; nothing without plugins.
void snes_mod_runtime_frame_tick_c();
// 1 when a plugin consumes this APU-port write ($2140-$217F), else 0.
int snes_mod_runtime_filter_apu_write_c(u16 address, u8 value);
// Save-RAM size plugins ask for when the header names none; 0 without plugins.
int snes_mod_runtime_synthetic_sram_size_c();

// Called after every VRAM data write with the translated word address; a flag test unless a
// watcher listens.
inline void ppu_notify_dormant_state(u16 vram_word) {
  if (g_dormant_watch_enabled && g_mod_emulation_calls.dormant_notify) g_mod_emulation_calls.dormant_notify(vram_word);
}
