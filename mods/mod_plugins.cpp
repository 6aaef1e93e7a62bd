#include "mods/mod_plugins.h"

#include <cstdio>
#include <map>
#include <vector>

#include "mods/mod_runtime.h"
#include "runtime/base/mod_calls.h"

namespace {

struct PluginState {
  std::vector<ModFrameTickHook> frame_tick_hooks;
  std::vector<ModApuWriteFilter> apu_write_filters;
  std::vector<ModActivationHook> activation_hooks;
  int synthetic_sram_size = 0;
  std::map<std::string, ModPluginActivate> trusted;
  bool calls_installed = false;
};

PluginState &plugins() {
  static PluginState state;
  return state;
}

// Watches the VRAM data port for a dormant-state refresh; it only listens while enabled, which
// nothing in this program turns on.
struct DormantWatcher {
  bool enabled = false;
  bool dirty = false;
};
DormantWatcher g_dormant;

void frame_tick() {
  mod_guarded("a mod plugin's frame hook", 0, [] {
    // A hook may add another (or start an activation that empties the list); walk a copy.
    const std::vector<ModFrameTickHook> hooks = plugins().frame_tick_hooks;
    for (ModFrameTickHook hook : hooks)
      if (hook) hook();
    return 0;
  });
}

int filter_apu_write(u16 address, u8 value) {
  return mod_guarded("a mod plugin's sound-port filter", 0, [&] {
    // Every APU-port write comes here, so no copy: by index over the filters there were at the
    // start, which stays valid when a filter adds one or empties the list.
    const std::vector<ModApuWriteFilter> &filters = plugins().apu_write_filters;
    for (size_t i = 0, n = filters.size(); i < n && i < filters.size(); i++)
      if (filters[i] && filters[i](address, value) != 0) return 1;
    return 0;
  });
}

int synthetic_sram_size() { return plugins().synthetic_sram_size; }

void dormant_notify(u16) {
  if (g_dormant.enabled) g_dormant.dirty = true;
}

// The emulation only calls into the runtime for what a plugin added, so its hot paths (every
// APU-port write, every frame) pay a null test while nothing is active.
void refresh_emulation_calls() {
  PluginState &p = plugins();
  if (!p.calls_installed) return;
  g_mod_emulation_calls =
      ModEmulationCalls{p.frame_tick_hooks.empty() ? nullptr : frame_tick,
                        p.apu_write_filters.empty() ? nullptr : filter_apu_write, synthetic_sram_size, dormant_notify};
  g_dormant_watch_enabled = g_dormant.enabled ? 1 : 0;
}

}  // namespace

void mod_plugins_add_frame_tick(ModFrameTickHook hook) {
  plugins().frame_tick_hooks.push_back(hook);
  refresh_emulation_calls();
}
void mod_plugins_add_apu_write_filter(ModApuWriteFilter filter) {
  plugins().apu_write_filters.push_back(filter);
  refresh_emulation_calls();
}
void mod_plugins_add_activation_hook(ModActivationHook hook) { plugins().activation_hooks.push_back(hook); }
void mod_plugins_set_synthetic_sram_size(int bytes) { plugins().synthetic_sram_size = bytes; }

void mod_plugins_clear_active() {
  plugins().frame_tick_hooks.clear();
  plugins().apu_write_filters.clear();
  plugins().synthetic_sram_size = 0;
  refresh_emulation_calls();
}

void mod_plugins_run_activation_hooks() {
  // A hook may add another; walk a copy.
  const std::vector<ModActivationHook> hooks = plugins().activation_hooks;
  for (ModActivationHook hook : hooks)
    if (hook) hook();
}

void mod_plugins_register_trusted(const std::string &id, ModPluginActivate activate) { plugins().trusted[id] = activate; }

ModPluginActivate mod_plugins_find_trusted(const std::string &id) {
  auto it = plugins().trusted.find(id);
  return it != plugins().trusted.end() ? it->second : nullptr;
}

void mod_plugins_reset_for_tests() {
  PluginState &p = plugins();
  p.frame_tick_hooks.clear();
  p.apu_write_filters.clear();
  p.activation_hooks.clear();
  p.trusted.clear();
  p.synthetic_sram_size = 0;
  refresh_emulation_calls();
}

void mod_runtime_install_emulation_calls() {
  plugins().calls_installed = true;
  refresh_emulation_calls();
}

void mod_runtime_report_failure(const char *doing, const char *reason) {
  fprintf(stderr, "mods: %s failed: %s\n", doing, reason);
  fflush(stderr);
  try {
    mod_runtime_instance().last_error = std::string("Mods are unavailable: ") + reason;
  } catch (...) {
  }
}

const char *snes_mod_runtime_last_error_c() { return mod_runtime_instance().last_error.c_str(); }

void mod_runtime_set_last_error(const std::string &text) { mod_runtime_instance().last_error = text; }
