// The plugin half of the mod runtime: the frame-tick hooks, APU-port write filters and
// activation hooks that trusted plugins add, the save-RAM size they ask for, and the
// catch-all that keeps their failures from crossing into the emulation.
#pragma once

#include <string>

#include "runtime/base/types.h"

using ModFrameTickHook = void (*)();
using ModApuWriteFilter = int (*)(u16 address, u8 value);
using ModActivationHook = void (*)();

void mod_plugins_add_frame_tick(ModFrameTickHook hook);
void mod_plugins_add_apu_write_filter(ModApuWriteFilter filter);
void mod_plugins_add_activation_hook(ModActivationHook hook);
void mod_plugins_set_synthetic_sram_size(int bytes);
// Empties the frame ticks and filters and zeroes the size (the start of every activation).
void mod_plugins_clear_active();

// Points the emulation's calls at this runtime. The host does this once at start-up.
void mod_runtime_install_emulation_calls();

// Prints "mods: <function> failed: <reason>" and records the reason as the last error.
void mod_runtime_report_failure(const char *function, const char *reason);
const char *snes_mod_runtime_last_error_c();
void mod_runtime_set_last_error(const std::string &text);
