#include "mods/mod_plugins.h"

#include <cstdio>
#include <exception>
#include <vector>

#include "runtime/base/mod_calls.h"

namespace {

struct PluginState {
  std::vector<ModFrameTickHook> frame_tick_hooks;
  std::vector<ModApuWriteFilter> apu_write_filters;
  std::vector<ModActivationHook> activation_hooks;
  int synthetic_sram_size = 0;
};

PluginState &plugins() {
  static PluginState state;
  return state;
}

std::string &last_error() {
  static std::string text;
  return text;
}

// Runs `body`; any exception is reported under `function` and `fallback` is returned.
template <typename R, typename F>
R guarded(const char *function, R fallback, F body) {
  try {
    return body();
  } catch (const std::exception &e) {
    mod_runtime_report_failure(function, e.what());
  } catch (...) {
    mod_runtime_report_failure(function, "unknown exception");
  }
  return fallback;
}

void frame_tick() {
  guarded("snes_mod_runtime_frame_tick_c", 0, [] {
    for (ModFrameTickHook hook : plugins().frame_tick_hooks)
      if (hook) hook();
    return 0;
  });
}

int filter_apu_write(u16 address, u8 value) {
  return guarded("snes_mod_runtime_filter_apu_write_c", 0, [&] {
    for (ModApuWriteFilter filter : plugins().apu_write_filters)
      if (filter && filter(address, value) != 0) return 1;
    return 0;
  });
}

int synthetic_sram_size() { return plugins().synthetic_sram_size; }

void dormant_notify(u16) {
  // The watcher has nothing to refresh while it stays disabled, which it always does here.
}

}  // namespace

void mod_plugins_add_frame_tick(ModFrameTickHook hook) { plugins().frame_tick_hooks.push_back(hook); }
void mod_plugins_add_apu_write_filter(ModApuWriteFilter filter) { plugins().apu_write_filters.push_back(filter); }
void mod_plugins_add_activation_hook(ModActivationHook hook) { plugins().activation_hooks.push_back(hook); }
void mod_plugins_set_synthetic_sram_size(int bytes) { plugins().synthetic_sram_size = bytes; }

void mod_plugins_clear_active() {
  plugins().frame_tick_hooks.clear();
  plugins().apu_write_filters.clear();
  plugins().synthetic_sram_size = 0;
}

void mod_runtime_install_emulation_calls() {
  g_mod_emulation_calls = ModEmulationCalls{frame_tick, filter_apu_write, synthetic_sram_size, dormant_notify};
}

void mod_runtime_report_failure(const char *function, const char *reason) {
  fprintf(stderr, "mods: %s failed: %s\n", function, reason);
  fflush(stderr);
  try {
    last_error() = std::string("Mods are unavailable: ") + reason;
  } catch (...) {
  }
}

const char *snes_mod_runtime_last_error_c() { return last_error().c_str(); }

void mod_runtime_set_last_error(const std::string &text) { last_error() = text; }
