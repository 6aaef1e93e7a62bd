#include "host/run_lock.h"

#include <cstdio>
#include <cstdlib>

#include "host/host_common.h"
#include "platform/folder_lock.h"
#include "platform/platform.h"
#include "runtime/base/env_switch.h"
#include "services/host_log.h"

namespace {

// Set by a copy for the copy it starts in its place, never by a player.
constexpr const char *kHandedOver = "DROVANE_HANDED_OVER";
// The copy before ends its shutdown and exits; a sanitizer build's exit takes a few seconds.
constexpr uint32_t kHandOverWaitMs = 30000;

PlatFolderLock *g_held;

}  // namespace

void host_run_lock_take() {
  // A run before this one in the same process (tests) lets go first.
  plat_folder_unlock(g_held);
  g_held = nullptr;
  static EnvSwitch handed_over{kHandedOver};
  const bool waits = env_switch_nonempty(&handed_over);
  // Only the copy started in this one's place waits; what it starts itself is told anew.
  if (waits) plat_setenv(kHandedOver, "");
  bool busy = false;
  g_held = plat_folder_lock(".", waits ? kHandOverWaitMs : 0, &busy);
  if (g_held) {
    if (waits) host_log("run lock: took over from the copy that started this one");
    return;
  }
  if (!busy) {
    char why[256];
    plat_last_error_text(why, sizeof why);
    host_log("run lock: this folder cannot be held (%s); a second copy started here would not be stopped", why);
    return;
  }
  static char folder[kPlatPathMax];
  if (!plat_current_directory(folder, sizeof folder)) snprintf(folder, sizeof folder, ".");
  static char text[kPlatPathMax + 256];
  snprintf(text, sizeof text,
           "This folder's program is already running (%s).\n\nClose it first, then start the game again: one copy at "
           "a time plays with the saves and settings kept there.",
           folder);
  host_fatal_error(text);
}

void host_run_lock_hand_over() { plat_setenv(kHandedOver, "1"); }
