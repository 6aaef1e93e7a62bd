// Stand-in for the host's environment lookup until host_env.cpp lands: "DROVANE_<name>", else
// "<prefix>_<name>" of the descriptor's prefix, empty values counting as unset.
#include <cstdio>
#include <cstdlib>

#include "host/host_common.h"
#include "host/host_env.h"
#include "runtime/base/title.h"

const char *host_getenv(const char *name) {
  if (!name || !*name) return nullptr;
  char key[128];
  snprintf(key, sizeof key, "DROVANE_%.95s", name);
  const char *v = getenv(key);
  if (v && *v) return v;
  const char *prefix = g_host_descriptor ? g_host_descriptor->env_prefix : nullptr;
  if (!prefix || !*prefix) return nullptr;
  snprintf(key, sizeof key, "%.31s_%.95s", prefix, name);
  v = getenv(key);
  return v && *v ? v : nullptr;
}
