/*
 * Formats each message once, prints it to stderr and keeps a shortened copy in a ring that the
 * crash report later prints as JSON. host_fatal stores its message before logging it, so the
 * report can carry it apart from the ring. Ring, time base and fatal text share one lock that
 * knows its holder; the log and the report wait for it at most a second and then go on without it.
 * The drill counts its calls and ends in the fatal-error callback or a faulting store.
 */
#include "services/host_log.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "runtime/base/env_switch.h"
#include "services/text.h"

namespace {

struct Breadcrumb {
  u32 t_ms;
  char msg[kBreadcrumbText];
};

OwnedLock s_log_lock;
Breadcrumb s_ring[kBreadcrumbCount];
// Total of messages logged, not a slot: writer and reader both reduce it modulo kBreadcrumbCount.
u32 s_write_idx;
bool s_have_base;
u64 s_base_ms;
bool s_fatal;
char s_fatal_msg[512];
char s_game[64] = "unknown";
char s_version[64] = "dev";

EnvSwitch s_crash_test{"DROVANE_CRASH_TEST"};
u32 s_drill_calls;
void (*s_fatal_error)(const char *message);

// Read at run time, so the compiler cannot prove the drill's store dead or reorder it away.
volatile uintptr_t s_drill_address = 0;

// The sanitizers are off here, so the store itself faults instead of being caught by their checks
// first.
__attribute__((noinline, no_sanitize("address", "undefined"))) void drill_fault() {
  *reinterpret_cast<volatile int *>(s_drill_address) = 0x0BAD;
}

u64 now_ms() {
  u64 freq = plat_perf_frequency();
  // Whole ticks per millisecond; a counter slower than 1000 Hz gives 0, and the time then stays 0
  // instead of dividing by zero.
  u64 per_ms = freq / 1000;
  return per_ms ? plat_perf_counter() / per_ms : 0;
}

void default_fatal_error(const char *message) {
  host_fatal(message);
  fprintf(stderr, "Error: %s\n", message);
  fflush(stderr);
  exit(1);
}

}  // namespace

// False means this thread is already the holder and must not leave on this call's account: nesting
// is not counted, so an inner leave would free the lock under the outer one.
bool owned_lock_enter(OwnedLock *lock) {
  u64 me = plat_thread_id();
  if (lock->owner.load(std::memory_order_acquire) == me) return false;
  for (u32 spins = 0;; ++spins) {
    // A failed exchange overwrites `expected` with the owner it found, so it must be 0 again on
    // each try; otherwise the next try could take the lock from that owner.
    u64 expected = 0;
    if (lock->owner.compare_exchange_weak(expected, me, std::memory_order_acquire)) return true;
    if (spins > 64) plat_sleep_ms(spins > 1024 ? 1 : 0);
  }
}

bool owned_lock_enter_for(OwnedLock *lock, u32 wait_ms) {
  u64 me = plat_thread_id();
  if (lock->owner.load(std::memory_order_acquire) == me) return false;
  u64 freq = plat_perf_frequency();
  u64 start = plat_perf_counter();
  for (u32 spins = 0;; ++spins) {
    u64 expected = 0;
    if (lock->owner.compare_exchange_weak(expected, me, std::memory_order_acquire)) return true;
    // Checked after the exchange, so a wait of 0 still makes one attempt.
    if (freq && (plat_perf_counter() - start) * 1000 / freq >= wait_ms) return false;
    if (spins > 64) plat_sleep_ms(1);
  }
}

// The store does not check who holds the lock, so call this only after an enter that returned
// true.
void owned_lock_leave(OwnedLock *lock) { lock->owner.store(0, std::memory_order_release); }

bool owned_lock_held_by_me(const OwnedLock *lock) {
  return lock->owner.load(std::memory_order_acquire) == plat_thread_id();
}

void host_log(const char *format, ...) {
  // The log line is whole (a path deep in a folder tree is not cut off); the breadcrumb keeps
  // what its slot holds.
  char line[kHostLogLine];
  va_list ap;
  va_start(ap, format);
  int wanted = vsnprintf(line, sizeof line, format ? format : "", ap);
  va_end(ap);
  // A cut message ends on a whole character, so the report stays valid UTF-8.
  if (wanted >= int(sizeof line)) line[text_utf8_cut(line, sizeof line - 1)] = 0;
  char msg[kBreadcrumbText];
  const size_t length = strlen(line);
  const size_t kept = length < sizeof msg ? length : text_utf8_cut(line, sizeof msg - 1);
  memcpy(msg, line, kept);
  msg[kept] = 0;

  // Bounded: a thread that crashed while holding the lock must not stall the crash path.
  bool took = owned_lock_enter_for(&s_log_lock, 1000);
  u64 now = now_ms();
  // The first message after a start or reset sets the zero point and is stamped 0.
  if (!s_have_base) {
    s_have_base = true;
    s_base_ms = now;
  }
  u32 t = u32(now - s_base_ms);
  Breadcrumb &b = s_ring[s_write_idx % kBreadcrumbCount];
  b.t_ms = t;
  memcpy(b.msg, msg, sizeof msg);
  ++s_write_idx;
  // The breadcrumb was written with or without the lock; only a hold taken by this call is given
  // back.
  if (took) owned_lock_leave(&s_log_lock);

  fprintf(stderr, "[host +%u.%03us] %s%s", t / 1000, t % 1000, line, (length && line[length - 1] == '\n') ? "" : "\n");
  fflush(stdout);
  fflush(stderr);
}

void host_log_whole(const char *label, const char *text) {
  if (!label) label = "";
  if (!text) text = "";
  // Room in a breadcrumb after the label and its ": ".
  const size_t label_room = strlen(label) + strlen(" (continued): ");
  // The longer " (continued): " prefix is reserved for the first piece too. Label "on screen"
  // takes 9 + 14 = 23 bytes, leaving 192 - 1 - 23 = 168 for text; a very long label still gets
  // pieces of 16.
  const size_t piece = label_room + 16 < size_t(kBreadcrumbText) ? size_t(kBreadcrumbText) - 1 - label_room : 16;
  const char *said = "";
  const char *p = text;
  do {
    size_t n = strlen(p) > piece ? text_utf8_fit(p, piece) : strlen(p);
    // A fit of 0 with text left would repeat the same piece forever, so at least one byte is
    // consumed.
    if (n == 0 && *p) n = 1;
    host_log("%s%s: %.*s", label, said, int(n), p);
    p += n;
    said = " (continued)";
  } while (*p);
}

void host_fatal(const char *message) {
  if (!message) message = "(null)";
  bool took = owned_lock_enter_for(&s_log_lock, 1000);
  text_copy(s_fatal_msg, sizeof s_fatal_msg, message);
  s_fatal = true;
  if (took) owned_lock_leave(&s_log_lock);
  host_log("FATAL: %s", message);
}

bool host_fatal_recorded() { return s_fatal; }

void host_report(const char *game, const char *version) {
  if (game) text_copy(s_game, sizeof s_game, game);
  if (version) text_copy(s_version, sizeof s_version, version);
  host_log("host_report: %s %s", s_game, s_version);
}

const char *host_report_game() { return s_game; }
const char *host_report_version() { return s_version; }

void host_log_set_fatal_error(void (*fatal_error)(const char *message)) { s_fatal_error = fatal_error; }

void crash_test_tick() {
  const char *mode = env_switch_value(&s_crash_test);
  if (!mode || !*mode) return;
  // Calls 1 to 119 return here; the 120th and each later one fire, so a callback that returns is
  // called again on the next pass.
  if (++s_drill_calls < 120) return;
  host_log("DROVANE_CRASH_TEST firing (mode=%s)", mode);
  if (!strcmp(mode, "die")) {
    (s_fatal_error ? s_fatal_error : default_fatal_error)("DROVANE_CRASH_TEST=die drill");
    return;
  }
  drill_fault();
}

void crash_write_breadcrumbs(FILE *out) {
  bool took = owned_lock_enter_for(&s_log_lock, 1000);
  u32 count = s_write_idx < u32(kBreadcrumbCount) ? s_write_idx : u32(kBreadcrumbCount);
  fprintf(out, "  \"breadcrumbs\": {\"write_idx\": %u, \"events\": [", s_write_idx);
  char escaped[384];
  for (u32 i = 0; i < count; ++i) {
    // Oldest first: after 200 messages count is 160 and i = 0 reads index 40, the oldest kept;
    // after 5 it starts at slot 0.
    const Breadcrumb &b = s_ring[(s_write_idx - count + i) % kBreadcrumbCount];
    text_json_escape(b.msg, escaped, sizeof escaped);
    fprintf(out, "%s\n    {\"t_ms\": %u, \"msg\": \"%s\"}", i ? "," : "", b.t_ms, escaped);
  }
  // Both members end in a comma, so the caller must write another member after them to keep the
  // JSON valid.
  fprintf(out, "\n  ]},\n");
  if (s_fatal) {
    char fatal[1024];
    text_json_escape(s_fatal_msg, fatal, sizeof fatal);
    fprintf(out, "  \"fatal\": \"%s\",\n", fatal);
  }
  if (took) owned_lock_leave(&s_log_lock);
}

OwnedLock *host_log_lock() { return &s_log_lock; }

void host_log_reset_for_tests() {
  memset(s_ring, 0, sizeof s_ring);
  s_write_idx = 0;
  s_have_base = false;
  s_base_ms = 0;
  s_fatal = false;
  s_fatal_msg[0] = 0;
  text_copy(s_game, sizeof s_game, "unknown");
  text_copy(s_version, sizeof s_version, "dev");
  s_drill_calls = 0;
  s_fatal_error = nullptr;
}
