/*
 * Reads environment variables once and serves cached copies afterwards. The first read of a switch
 * happens under s_mutex and links it into s_chain; later reads need only its state. Named lookups
 * find or create a switch and then take the same path, and the reset walks s_chain to return each
 * read switch to unread.
 */
#include "runtime/base/env_switch.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/platform.h"

namespace {
std::mutex s_mutex;
EnvSwitch *s_chain;
unsigned s_generation;

// The switches made by name; the reset forgets their values, the nodes stay.
struct NamedSwitch {
  EnvSwitch sw;
  NamedSwitch *next;
  char name[1];  // the name's text runs on past the record
};
NamedSwitch *s_named;
}  // namespace

const char *env_switch_value(EnvSwitch *sw) {
  if (__atomic_load_n(&sw->state, __ATOMIC_ACQUIRE) == 0) {
    std::lock_guard<std::mutex> hold(s_mutex);
    // Another thread may have filled it while this one waited.
    if (sw->state == 0) {
      const char *v = plat_getenv(sw->name);
      if (v) sw->value = strdup(v);
      sw->next = s_chain;
      s_chain = sw;
      // Published last, so a thread that sees a nonzero state also sees value. A failed copy reads
      // as unset.
      __atomic_store_n(&sw->state, (v && sw->value) ? 2 : 1, __ATOMIC_RELEASE);
    }
  }
  return sw->state == 2 ? sw->value : nullptr;
}

bool env_switch_nonempty(EnvSwitch *sw) {
  const char *v = env_switch_value(sw);
  return v && *v;
}

const char *env_switch_named(const char *name) {
  if (!name || !*name) return nullptr;
  EnvSwitch *sw = nullptr;
  {
    std::lock_guard<std::mutex> hold(s_mutex);
    for (NamedSwitch *n = s_named; n && !sw; n = n->next)
      if (!strcmp(n->name, name)) sw = &n->sw;
    if (!sw) {
      const size_t length = strlen(name);
      // name[1] already holds room for the terminator.
      NamedSwitch *n = static_cast<NamedSwitch *>(calloc(1, sizeof(NamedSwitch) + length));
      if (!n) return nullptr;
      memcpy(n->name, name, length + 1);
      n->sw.name = n->name;
      n->next = s_named;
      s_named = n;
      sw = &n->sw;
    }
  }
  // Called after the block releases s_mutex, which is not recursive.
  return env_switch_value(sw);
}

unsigned env_switches_generation() { return __atomic_load_n(&s_generation, __ATOMIC_ACQUIRE); }

void env_switches_reset_for_tests() {
  std::lock_guard<std::mutex> hold(s_mutex);
  __atomic_add_fetch(&s_generation, 1, __ATOMIC_ACQ_REL);
  for (EnvSwitch *sw = s_chain; sw;) {
    EnvSwitch *next = sw->next;
    // Pointers handed out earlier for this value end here.
    free(sw->value);
    sw->value = nullptr;
    sw->next = nullptr;
    sw->state = 0;
    sw = next;
  }
  s_chain = nullptr;
}
