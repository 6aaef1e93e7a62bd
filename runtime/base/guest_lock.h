// The guest lock: one recursive mutex that keeps the main thread and the host's audio thread
// apart around the emulated machine and its audio rings. Each thread keeps its own depth;
// leaving the outermost lock on a thread that paces by audio runs the release hook.
// The host installs its own mutex (an SDL one) through guest_lock_install_mutex; until then a
// standard recursive mutex stands behind the same calls.
#pragma once

#include "runtime/base/types.h"

void guest_lock_enter();
void guest_lock_leave();

// This thread's count of enters not yet matched by a leave.
i32 guest_lock_depth();

// Set by the frame loop on the main thread while a paced frame runs with an open audio device.
void guest_lock_set_audio_pacing(bool on);
bool guest_lock_audio_pacing();

// The mutex behind the lock. Passing null functions restores the built-in mutex.
struct GuestMutexOps {
  void (*lock)(void *ctx);
  void (*unlock)(void *ctx);
  void *ctx;
};
void guest_lock_install_mutex(const GuestMutexOps *ops);

// The mutex alone, without depth or release hook (the audio callback locks it directly).
void guest_mutex_lock();
void guest_mutex_unlock();

// Holds the guest lock for a scope.
struct GuestLockScope {
  GuestLockScope() { guest_lock_enter(); }
  ~GuestLockScope() { guest_lock_leave(); }
  GuestLockScope(const GuestLockScope &) = delete;
  GuestLockScope &operator=(const GuestLockScope &) = delete;
};
