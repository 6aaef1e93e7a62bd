/*
 * Writes one JSON object about how the process ended, section by section, straight into a crash
 * stream. post_mortem takes s_lock, attempts the minidump first when the end is a crash, then
 * calls the section writers in a fixed order, and keeps a copy of the finished file after a crash
 * or a recorded fatal error. Each section ends with its own comma except the threads, which must
 * therefore stay last. Failures noted earlier in the run wait in static buffers under the same
 * lock, and the runtime's own data is reached through the pointers in g_post_mortem_runtime.
 */
#include "services/post_mortem.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/crash.h"
#include "platform/platform.h"
#include "runtime/base/cpu65.h"
#include "runtime/base/cpu_state.h"
#include "runtime/base/process.h"
#include "runtime/coverage.h"
#include "runtime/program_module.h"
#include "runtime/recomp_stack.h"
#include "services/crash_report.h"
#include "services/host_log.h"
#include "services/text.h"
#include "snes/bus.h"

// The runtime's own sections, the coverage capture's execution share among them. Tests swap
// single entries to provoke faults inside the writer.
PostMortemRuntime g_post_mortem_runtime = {
    g_recomp_stack,
    &g_recomp_stack_depth,
    &g_current_func_name,
    &g_io_access_ticks,
    recomp_stack_print,
    rt_write_stack_balance_json,
    rt_write_unresolved_abandons_json,
    aot_write_dispatch_log_json,
    coverage_write_execution_share,
};

namespace {

// Held for the whole report and for each note. It knows its owning thread, which is how
// post_mortem recognises a fault inside its own writing.
OwnedLock s_lock;
// Atomic because post_mortem reads it before taking the lock. Nothing here sets it back to false.
std::atomic<bool> s_forgone{false};
// The battery save's failure at the end, kept in place: the report may be written on a fault.
// Room for a deep path and the writer's longest line (a link's end and its folder, named whole).
struct BatteryFailure {
  // An empty name means no failure is recorded, and the report then leaves the member out.
  char file[4096];
  char reason[4096];
};
BatteryFailure s_battery;
// Newline-separated lines. Text past 16,383 bytes is cut, possibly in the middle of a line.
char s_mods_attention[16384];
// Prepared in advance: nothing is allocated while another thread is stopped.
PlatThreadDump s_threads[256];

// The offset is an index into g_ram, not a bus address: the probe labelled 7F8000 uses 0x18000,
// which is 0x7F8000 - 0x7E0000. Offset plus length must stay inside g_ram, as the reading loop
// does not check it.
struct WramProbe {
  const char *label;
  u32 offset;
  u32 length;
};
const WramProbe kProbes[] = {
    {"GameMode_0100", 0x0100, 16},      {"DP_0080", 0x0080, 32},           {"DP_low_0000", 0x0000, 32},
    {"sprite_type_009E", 0x009E, 12},   {"sprite_status_14C8", 0x14C8, 12}, {"player_state_1925", 0x1925, 32},
    {"init_sig_7F8000", 0x18000, 4},
};

const char *access_text(int access) { return access == 0 ? "read" : access == 1 ? "write" : "execute"; }

// The access pair is optional, so each line after the first starts with the comma it needs and the
// last fputs supplies the closing newline and brace in both cases.
void write_seh(FILE *out, const PlatCrashInfo *info) {
  if (!info) {
    fputs("  \"seh\": null,\n", out);
    return;
  }
  const char *func = post_mortem_current_func();
  char name[256];
  text_json_escape(func ? func : "(none)", name, sizeof name);
  fprintf(out, "  \"seh\": {\n    \"code\": %lu,\n    \"address\": %llu,\n    \"last_recomp_func\": \"%s\"",
          (unsigned long)info->code, (unsigned long long)info->address, name);
  if (info->access_known)
    fprintf(out, ",\n    \"access\": \"%s\",\n    \"fault_addr\": %llu", access_text(info->access),
            (unsigned long long)info->fault_address);
  fputs("\n  },\n", out);
}

void write_battery_failure(FILE *out) {
  if (!s_battery.file[0]) return;
  // Escaped, a byte may take six.
  static char file[6 * sizeof s_battery.file], reason[6 * sizeof s_battery.reason];
  // The two static arrays take 24,576 bytes each, too much to put on the stack of a thread that
  // may have just faulted. Sharing them is possible because the caller holds s_lock.
  text_json_escape(s_battery.file, file, sizeof file);
  text_json_escape(s_battery.reason, reason, sizeof reason);
  fprintf(out, "  \"battery_save_failed\": {\"file\": \"%s\", \"reason\": \"%s\"},\n", file, reason);
}

void write_mods_attention(FILE *out) {
  if (!s_mods_attention[0]) return;
  fputs("  \"mods_attention\": [", out);
  static char line[sizeof s_mods_attention], escaped[6 * sizeof s_mods_attention];
  bool first = true;
  // Splits at newlines: "a\nb" gives two entries, an empty line gives an empty entry, and a
  // newline at the very end adds none because p then stands on the terminator.
  for (const char *p = s_mods_attention; *p;) {
    const char *end = strchr(p, '\n');
    const size_t n = end ? size_t(end - p) : strlen(p);
    // n is at most 16,383, since the source array is always terminated, so the added zero still
    // fits in line.
    memcpy(line, p, n);
    line[n] = 0;
    text_json_escape(line, escaped, sizeof escaped);
    fprintf(out, "%s\n    \"%s\"", first ? "" : ",", escaped);
    first = false;
    p += n + (end ? 1 : 0);
  }
  fputs("\n  ],\n", out);
}

// main_cycles carries the runtime's I/O access counter, or 0 when that entry is null. The two
// write indexes are constant zeros.
void write_status(FILE *out) {
  const u64 *ticks = g_post_mortem_runtime.io_access_ticks;
  fprintf(out,
          "  \"status\": {\n    \"frame\": %d,\n    \"main_cycles\": %llu,\n    \"trace_write_idx\": %llu,\n"
          "    \"dbpb_write_idx\": %llu\n  },\n",
          int(g_frame_counter), (unsigned long long)(ticks ? *ticks : 0), 0ull, 0ull);
}

void write_recomp_stack(FILE *out) {
  const PostMortemRuntime &rt = g_post_mortem_runtime;
  int depth = rt.recomp_stack_depth ? *rt.recomp_stack_depth : 0;
  const char *func = post_mortem_current_func();
  char name[256];
  text_json_escape(func ? func : "(none)", name, sizeof name);
  // "top" gives the raw depth even when it is beyond the stored names. With a depth of 70, top is
  // 70 while the frames run from slot 63 down to slot 0, newest first.
  fprintf(out, "  \"recomp_stack\": {\n    \"top\": %d,\n    \"last_func\": \"%s\",\n    \"frames\": [", depth, name);
  int shown = depth < 0 ? 0 : depth > 64 ? 64 : depth;
  // Without a name array the depth may still be known, so only the list is emptied.
  if (!rt.recomp_stack) shown = 0;
  for (int i = shown - 1; i >= 0; --i) {
    const char *entry = rt.recomp_stack[i];
    text_json_escape(entry ? entry : "?", name, sizeof name);
    fprintf(out, "%s\"%s\"", i == shown - 1 ? "" : ",", name);
  }
  fputs("]\n  },\n", out);
}

void write_thread_frames(FILE *out, const PlatThreadDump *t) {
  char name[256], file[512];
  for (int i = 0; i < t->frame_count; ++i) {
    PlatSymbol sym;
    plat_symbolize(t->pcs[i], &sym);
    text_json_escape(sym.name[0] ? sym.name : "?", name, sizeof name);
    text_json_escape(sym.has_line ? sym.file : "?", file, sizeof file);
    fprintf(out, "%s{\"i\":%d,\"pc\":%llu,\"name\":\"%s\",\"file\":\"%s\",\"line\":%lu}", i ? "," : "", i,
            (unsigned long long)t->pcs[i], name, file, (unsigned long)(sym.has_line ? sym.line : 0));
  }
}

}  // namespace

const char *post_mortem_current_func() {
  // Two things can be null, the runtime's entry and the name it points to; callers see null for
  // both and print "(none)".
  const char *const *name = g_post_mortem_runtime.current_func_name;
  return name ? *name : nullptr;
}

bool post_mortem_active_on_this_thread() { return owned_lock_held_by_me(&s_lock); }

// Writes two members, "cpu" and "wram", and ends with a comma, so the caller must write another
// member after it.
void post_mortem_cpu(FILE *out) {
  CpuState c;
  cpu_state_current(&c);  // the running slice's registers, not the ones it started with
  fprintf(out,
          "  \"cpu\": {\n    \"A\": %u, \"X\": %u, \"Y\": %u, \"S\": %u, \"D\": %u,\n    \"DB\": %u, \"PB\": %u, "
          "\"P\": %u,\n    \"m_flag\": %u, \"x_flag\": %u, \"emulation\": %u\n  },\n",
          c.a, c.x, c.y, c.s, c.d, c.db, c.pb, c.p, c.m, c.xf, c.e);
  fputs("  \"wram\": {\n", out);
  size_t count = sizeof kProbes / sizeof kProbes[0];
  for (size_t p = 0; p < count; ++p) {
    fprintf(out, "    \"%s\": [", kProbes[p].label);
    for (u32 i = 0; i < kProbes[p].length; ++i) fprintf(out, "%s%u", i ? "," : "", g_ram[kProbes[p].offset + i]);
    // The comma separates probes, so the last one goes without it.
    fputs(p + 1 < count ? "],\n" : "]\n", out);
  }
  fputs("  },\n", out);
}

// Writes the closing member of the report: neither branch ends with a comma. It fills the shared
// s_threads array, so two threads must not run it at once; post_mortem calls it with s_lock held.
void post_mortem_threads(FILE *out, const PlatCrashInfo *info) {
  // Every thread is walked (and resumed) first; names and symbols are looked up afterwards.
  int n = plat_walk_threads(info, s_threads, int(sizeof s_threads / sizeof s_threads[0]), kPlatMaxFrames);
  if (n < 0) {
    fputs("  \"threads\": [],\n  \"threads_error\": \"snapshot_failed\"\n", out);
    return;
  }
  fputs("  \"threads\": [\n", out);
  bool first = true;
  char name[256];
  for (int i = 0; i < n; ++i) {
    const PlatThreadDump *t = &s_threads[i];
    // Entries with a negative frame count are skipped, so the separator depends on `first` and not
    // on i: if entry 0 is skipped, entry 1 is printed without a leading comma.
    if (t->frame_count < 0) continue;
    text_json_escape(t->name, name, sizeof name);
    fprintf(out, "%s    {\"tid\":%llu,\"name\":\"%s\",\"rip\":%llu,\"rsp\":%llu,\"rbp\":%llu,\"frames\":[",
            first ? "" : ",\n", (unsigned long long)t->tid, name, (unsigned long long)t->rip,
            (unsigned long long)t->rsp, (unsigned long long)t->rbp);
    write_thread_frames(out, t);
    fputs("]}", out);
    first = false;
    plat_crash_progress();
  }
  fputs("\n  ]\n", out);
}

void post_mortem_forgo() { s_forgone = true; }

void post_mortem_note_battery_failure(const char *file, const char *reason) {
  // Entry is refused when this thread already holds the lock. The copy is then made under the
  // outer hold, and `held` stays null so that the lock is not released too early.
  OwnedLock *held = owned_lock_enter(&s_lock) ? &s_lock : nullptr;
  snprintf(s_battery.file, sizeof s_battery.file, "%s", file ? file : "");
  // The reason is kept only together with a file name; a null file empties both fields.
  snprintf(s_battery.reason, sizeof s_battery.reason, "%s", file && reason ? reason : "");
  if (held) owned_lock_leave(held);
}

void post_mortem_note_mods_attention(const char *lines) {
  OwnedLock *held = owned_lock_enter(&s_lock) ? &s_lock : nullptr;
  snprintf(s_mods_attention, sizeof s_mods_attention, "%s", lines ? lines : "");
  if (held) owned_lock_leave(held);
}

void post_mortem(const char *reason, const PlatCrashInfo *info) {
  // Tested before the lock and the minidump, so a run that gave up its folder touches no file
  // here.
  if (s_forgone) return;
  // A report already being written on this thread means the writer itself failed: the
  // caller ends the process instead of starting over.
  if (!owned_lock_enter(&s_lock)) return;
  // Only these two reasons count as a crash. Any other, or null, gets a report without a minidump
  // and with an empty thread list.
  bool crash = reason && (!strcmp(reason, "seh") || !strcmp(reason, "signal"));
  // Attempted before the report, so a fault in one of the sections below cannot keep it from being
  // tried.
  if (crash) write_minidump(info);
  plat_crash_progress();

  // The crash path's own stream: the allocator may be locked by the fault.
  FILE *out = plat_crash_stream_open(kPostMortemPath);
  if (!out) {
    fprintf(stderr, "[post_mortem] cannot write %s: %s\n", kPostMortemPath, plat_crash_error_text(errno));
    owned_lock_leave(&s_lock);
    return;
  }

  char text[128], stamp[80] = "";
  text_json_escape(reason ? reason : "unknown", text, sizeof text);
  struct tm tm{};
  // tm_year counts from 1900 and tm_mon from 0, hence the additions. If the conversion fails, the
  // timestamp stays an empty string.
  if (plat_utc_time(plat_crash_unix_time(), &tm))
    snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
             tm.tm_hour, tm.tm_min, tm.tm_sec);
  fprintf(out, "{\n  \"reason\": \"%s\",\n  \"timestamp\": \"%s\",\n", text, stamp);
  crash_report_write_host_sections(out);
  plat_crash_progress();
  write_battery_failure(out);
  write_mods_attention(out);
  write_seh(out, info);
  write_status(out);
  post_mortem_cpu(out);
  write_recomp_stack(out);
  plat_crash_progress();
  const PostMortemRuntime &rt = g_post_mortem_runtime;
  // Each of these writers is optional. Whatever one writes must end with a comma, because another
  // member always follows.
  if (rt.write_stack_balance) rt.write_stack_balance(out);
  if (rt.write_unresolved_abandons) rt.write_unresolved_abandons(out);
  if (rt.write_dispatch_log) rt.write_dispatch_log(out);
  plat_crash_progress();
  crash_write_disabled_sections(out);
  if (rt.write_execution_share) rt.write_execution_share(out);
  fputs("  \"trace_recent\": {\"disabled\": true},\n", out);
  fputs("  \"dbpb_recent\": {\"disabled\": true},\n", out);
  fputs("  \"scoped_tripwire\": {\"disabled\": true},\n", out);
  fputs("  \"px_tripwire\": {\"disabled\": true},\n", out);
  // The other threads' stacks are a crash's evidence. At a normal end they tell nothing, and
  // asking each one for its stack would hold up the end (and the folder's lock) for them.
  if (crash) post_mortem_threads(out, info);
  else fputs("  \"threads\": []\n", out);
  fputs("}\n", out);
  bool written = plat_crash_stream_close(out);
  plat_crash_progress();

  // The copy is made only once the stream has closed without error, so an incomplete report is not
  // preserved. An end that is no crash still qualifies if the host recorded a fatal error.
  if (written && (crash || host_fatal_recorded())) {
    if (const char *copy = crash_report_preserve(kPostMortemPath))
      fprintf(stderr, "[post_mortem] crash report preserved: %s\n", copy);
  }
  fflush(stderr);
  owned_lock_leave(&s_lock);
}
