// The plugin half of the mod runtime: the trusted-plugin registry, the frame-tick hooks,
// APU-port write filters and activation hooks that trusted plugins add, the save-RAM size they
// ask for, and the catch-all that keeps every failure inside the mod system.
#pragma once

#include <exception>
#include <string>

#include "mods/mod_runtime_state.h"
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
// Runs every activation hook in order (activation's second step).
void mod_plugins_run_activation_hooks();

// The trusted plugins this executable provides, by id. Nothing in this program registers one.
void mod_plugins_register_trusted(const std::string &id, ModPluginActivate activate);
// The plugin's activation function, null when the executable does not provide it.
ModPluginActivate mod_plugins_find_trusted(const std::string &id);
void mod_plugins_reset_for_tests();

// Points the emulation's calls at this runtime; done when the runtime starts.
void mod_runtime_install_emulation_calls();

// Prints "mods: <doing> failed: <reason>" and records the reason as the last error; `doing` says
// in the player's words what was being done ("starting the mods"), never a function's name.
void mod_runtime_report_failure(const char *doing, const char *reason);
const char *snes_mod_runtime_last_error_c();
void mod_runtime_set_last_error(const std::string &text);

// Runs `body`; any exception is reported as `doing` failed, and `fallback` is returned.
template <typename R, typename F>
R mod_guarded(const char *doing, R fallback, F body) {
  try {
    return body();
  } catch (const std::exception &e) {
    mod_runtime_report_failure(doing, e.what());
  } catch (...) {
    mod_runtime_report_failure(doing, "unknown exception");
  }
  return fallback;
}
