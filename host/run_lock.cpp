#include "host/run_lock.h"

#include <cstdio>
#include <cstdlib>

#include "host/host_common.h"
#include "platform/folder_lock.h"
#include "platform/platform.h"
#include "runtime/base/env_switch.h"
#include "services/host_log.h"
#include "services/osd.h"
#include "services/post_mortem.h"

namespace {

// Set by a copy for the copy it starts in its place, never by a player.
constexpr const char *kHandedOver = "DROVANE_HANDED_OVER";
// The copy before ends its shutdown and exits; a sanitizer build's exit takes a few seconds.
constexpr uint32_t kHandOverWaitMs = 30000;
constexpr const char *kNoLockToast = "No lock: a 2nd copy could play";

PlatFolderLock *g_held;
bool g_unguarded;  // this run stops no second copy: said on screen once play begins

// A run that holds nothing says so in the log now and on screen when the game shows.
void say_unguarded(const char *why) {
  host_log("run lock: %s (%s); a second copy started in this folder would not be stopped", kNoLockToast, why);
  g_unguarded = true;
}

}  // namespace

void host_run_lock_take() {
  // A run before this one in the same process (tests) lets go first.
  plat_folder_unlock(g_held);
  g_held = nullptr;
  g_unguarded = false;
  static EnvSwitch handed_over{kHandedOver};
  const bool waits = env_switch_nonempty(&handed_over);
  // Only the copy started in this one's place waits; what it starts itself is told anew.
  if (waits) plat_setenv(kHandedOver, "");
  bool busy = false;
  g_held = plat_folder_lock(".", 0, &busy);
  // Only a wait on a copy that held the folder is a take-over; a copy that starts after the one
  // before it has gone takes over from no one.
  if (!g_held && busy && waits) {
    host_log("run lock: waiting for the copy that started this one to end");
    g_held = plat_folder_lock(".", kHandOverWaitMs, &busy);
    if (g_held) host_log("run lock: took over from the copy that started this one");
  }
  if (g_held) {
    char why[256];
    const uint32_t reach = plat_folder_lock_reach(g_held, why, sizeof why);
    if (reach == 0) say_unguarded(why);
    else if (!(reach & kPlatFolderLockOwn))
      host_log("run lock: held on this computer only: %s", why);
    return;
  }
  if (!busy) {
    char why[256];
    plat_last_error_text(why, sizeof why);
    say_unguarded(why);
    return;
  }
  // The copy that plays here owns the folder's files, its report among them: this one ends
  // without a word in them.
  post_mortem_forgo();
  static char folder[kPlatPathMax];
  if (!plat_current_directory(folder, sizeof folder)) snprintf(folder, sizeof folder, ".");
  static char text[kPlatPathMax + 256];
  snprintf(text, sizeof text,
           "This folder's program is already running (%s).\n\nClose it first, then start the game again: one copy at "
           "a time plays with the saves and settings kept there.",
           folder);
  host_fatal_error(text);
}

void host_run_lock_show() {
  if (g_unguarded) osd_toast(kNoLockToast, 8000);
}

void host_run_lock_hand_over() { plat_setenv(kHandedOver, "1"); }
