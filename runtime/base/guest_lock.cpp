/*
 * Wraps a replaceable recursive mutex with a per-thread depth count. Enter locks and then counts;
 * leave uncounts, unlocks, and at depth zero may run the release hook. Both go through s_mutex, so
 * an installed mutex must allow nested locking too.
 */
#include "runtime/base/guest_lock.h"

#include <mutex>

#include "runtime/base/process.h"

namespace {

std::recursive_mutex s_builtin_mutex;

void builtin_lock(void *) { s_builtin_mutex.lock(); }
void builtin_unlock(void *) { s_builtin_mutex.unlock(); }

GuestMutexOps s_mutex{builtin_lock, builtin_unlock, nullptr};

thread_local i32 t_depth;
thread_local bool t_audio_pacing;

}  // namespace

void guest_mutex_lock() { s_mutex.lock(s_mutex.ctx); }
void guest_mutex_unlock() { s_mutex.unlock(s_mutex.ctx); }

void guest_lock_enter() {
  guest_mutex_lock();
  t_depth++;
}

void guest_lock_leave() {
  t_depth--;
  guest_mutex_unlock();
  // The hook waits for the audio device to drain; it must never run with the mutex held.
  if (t_depth == 0 && t_audio_pacing) snes_run_lock_release_hook();
}

i32 guest_lock_depth() { return t_depth; }

void guest_lock_set_audio_pacing(bool on) { t_audio_pacing = on; }
bool guest_lock_audio_pacing() { return t_audio_pacing; }

// Swap only while no thread holds the lock, or its unlock would reach a different mutex.
void guest_lock_install_mutex(const GuestMutexOps *ops) {
  if (ops && ops->lock && ops->unlock)
    s_mutex = *ops;
  else
    s_mutex = GuestMutexOps{builtin_lock, builtin_unlock, nullptr};
}
