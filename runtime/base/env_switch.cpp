#include "runtime/base/env_switch.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/platform.h"

namespace {
std::mutex s_mutex;
EnvSwitch *s_chain;
unsigned s_generation;
}  // namespace

const char *env_switch_value(EnvSwitch *sw) {
  if (__atomic_load_n(&sw->state, __ATOMIC_ACQUIRE) == 0) {
    std::lock_guard<std::mutex> hold(s_mutex);
    if (sw->state == 0) {
      const char *v = plat_getenv(sw->name);
      if (v) sw->value = strdup(v);
      sw->next = s_chain;
      s_chain = sw;
      __atomic_store_n(&sw->state, (v && sw->value) ? 2 : 1, __ATOMIC_RELEASE);
    }
  }
  return sw->state == 2 ? sw->value : nullptr;
}

bool env_switch_nonempty(EnvSwitch *sw) {
  const char *v = env_switch_value(sw);
  return v && *v;
}

unsigned env_switches_generation() { return __atomic_load_n(&s_generation, __ATOMIC_ACQUIRE); }

void env_switches_reset_for_tests() {
  std::lock_guard<std::mutex> hold(s_mutex);
  __atomic_add_fetch(&s_generation, 1, __ATOMIC_ACQ_REL);
  for (EnvSwitch *sw = s_chain; sw;) {
    EnvSwitch *next = sw->next;
    free(sw->value);
    sw->value = nullptr;
    sw->next = nullptr;
    sw->state = 0;
    sw = next;
  }
  s_chain = nullptr;
}
