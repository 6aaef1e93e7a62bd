// The host log: timestamped lines on stderr that also feed a ring of the last 160
// breadcrumbs for crash reports; the recorded fatal message; the report's game name and
// version channel; and the crash drill the host runs once per main-loop pass.
#pragma once

#include <atomic>
#include <cstdio>

#include "runtime/base/types.h"

// A lock that knows its holder, so a thread that crashes while holding it does not wait for
// itself; constant-initialised, so it needs no creation and no first-use race.
struct OwnedLock {
  std::atomic<u64> owner{0};
};
// Takes the lock, or returns false at once when this thread already holds it.
bool owned_lock_enter(OwnedLock *lock);
// As above, but gives up after `wait_ms` (false: not taken).
bool owned_lock_enter_for(OwnedLock *lock, u32 wait_ms);
void owned_lock_leave(OwnedLock *lock);
bool owned_lock_held_by_me(const OwnedLock *lock);

constexpr int kBreadcrumbCount = 160;
constexpr int kBreadcrumbText = 192;  // 191 characters and a NUL
constexpr int kHostLogLine = 2048;    // a log line on stderr: 2047 characters and a NUL

void host_log(const char *format, ...) __attribute__((format(printf, 1, 2)));
// A text of any length, kept whole in the report too: "<label>: <text>" in as many lines as the
// breadcrumbs need, each piece after the first as "<label> (continued): <more>", every piece
// ending on a whole character.
void host_log_whole(const char *label, const char *text);
void host_fatal(const char *message);
bool host_fatal_recorded();
void host_report(const char *game, const char *version);
const char *host_report_game();
const char *host_report_version();

// Counts main-loop passes while DROVANE_CRASH_TEST is set; from the 120th on it raises the
// fatal error ("die") or faults with a store to address 0 (any other value).
void crash_test_tick();
// How the drill's "die" raises the host's fatal error (the host fills it in when it
// installs its crash hooks). Until then: host_fatal, "Error: %s", exit code 1.
void host_log_set_fatal_error(void (*fatal_error)(const char *message));

// The report members kept here: "breadcrumbs" and, when recorded, "fatal", in one hold of the
// log lock (skipped when this thread already holds it, given up after a second when another
// thread keeps it).
void crash_write_breadcrumbs(FILE *out);

// The lock behind the ring and the fatal record (tests hold it to stand for a thread that
// crashed inside the log).
OwnedLock *host_log_lock();

// Forgets the ring, the time base, the fatal record, the report identity and the drill.
void host_log_reset_for_tests();

