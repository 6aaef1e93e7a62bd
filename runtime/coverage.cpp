/*
 * Counts where control reached the interpreter, which routines ran from RAM and what interpreted
 * instructions cost, and exports this as JSON. coverage_begin_capture sets the identity; the paths
 * and the capture id are chosen later, on first use, by coverage_prepare_capture. A site's first
 * pending or bridge hit goes to the journal at once, while the whole state goes to the manifest
 * from coverage_tick and again from coverage_end_capture, which then drops the sites. resolve
 * decides g_coverage_enabled, the flag that coverage_record_fallback and add_cost test first.
 */
#include "runtime/coverage.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/platform.h"
#include "platform/process.h"
#include "runtime/base/digest.h"
#include "runtime/base/env_switch.h"
#include "runtime/base/cpu65.h"
#include "runtime/base/process.h"
#include "runtime/bridge_diag.h"
#include "runtime/startup.h"
#include "runtime/wlog.h"
#include "snes/bus.h"
#include "snes/coproc/sa1.h"

u32 g_coverage_enabled;

namespace {

constexpr int kPathMax = 1023;
constexpr u64 kBuildDigestMaxBytes = 256ull << 20;
// Must stay above kCoverageSiteCap: the probe in coverage_record_fallback ends only at a match or
// an empty slot.
constexpr u32 kSiteIndexSlots = 131072;
constexpr int kCostProbes = 32;

EnvSwitch s_env_capture{"DROVANE_TIER2_CAPTURE"};
EnvSwitch s_env_tier2{"DROVANE_TIER2"};
EnvSwitch s_env_journal{"DROVANE_TIER2_JOURNAL"};
EnvSwitch s_env_manifest{"DROVANE_TIER2_MANIFEST"};
EnvSwitch s_env_dir{"DROVANE_COVERAGE_DIR"};
EnvSwitch s_env_localappdata{"LOCALAPPDATA"};
EnvSwitch s_env_verbose{"DROVANE_TIER2_VERBOSE"};

// Inputs to resolve() and its outcome. An override of -1 means not given; 0 and 1 force the state.
struct Switch {
  bool resolved;
  bool title_default;
  bool mod;
  int config_override = -1;
  int launch_override = -1;
  bool show_diagnostics;
  const char *source = "default";
  void (*flush)();
  const char *(*reason)(u32, u32);
};
Switch s_sw;

// State of one capture plus some that outlives it. prepared says the id and paths are chosen;
// prepared_while_off says this happened while coverage was off, when no folder was made, so
// resolve() has it done again on switching on.
struct Run {
  bool prepared;
  bool prepared_while_off;
  bool journal_failed;
  bool per_run_manifest_name;
  u32 run_number;
  char capture_id[160];
  char pending_capture_id[160];  // chosen when a prior checkpoint was archived under it
  char manifest_path[kPathMax + 1];
  char journal_path[kPathMax + 1];
  FILE *journal;
  bool close_registered;
  char rom_sha256[65];
  char module_id[128] = "main";
  char program_digest[65];
  char generation_digest[65];
  char build_digest[65];
  char mapper[32] = "unknown";
};
Run s_run;
// Shared by sites and checkpoints and kept across captures, so a later event has a higher number.
u64 s_sequence;
char s_journal_buffer[64 * 1024];

struct CostSlot {
  u32 pc24;
  u8 mx, e, used, processor;
  u64 instructions;
  u64 cycles;
};

// index maps a key to record number + 1, with 0 for empty, so zeroed memory is an empty index.
// sites can move when it grows: keep record numbers, not pointers, across a call that may add a
// site.
struct Tables {
  CoverageSite *sites;
  u32 site_count;
  u32 site_capacity;
  u32 *index;
  CoverageRamRoutine routines[kCoverageRamRoutineCap];
  CostSlot *costs;
  CoverageCounters counters;
};
Tables s_t;

bool s_tick_started;
long long s_last_checkpoint;
long long s_last_flush = -1;

// Identity texts: control characters, quotes and backslashes become "_", cut at the limit.
void store_identity(char *out, size_t capacity, const char *text) {
  size_t n = 0;
  for (; text && text[n] && n + 1 < capacity; n++) {
    const unsigned char ch = static_cast<unsigned char>(text[n]);
    out[n] = (ch < 32 || ch == '"' || ch == '\\') ? '_' : char(ch);
  }
  out[n] = 0;
}

// Folder and id form of the title: letters, digits and "-" kept, the rest "_".
void file_title(const char *title, char out[80]) {
  if (!title) title = "unknown";
  size_t n = 0;
  for (; title[n] && n < 79; n++) {
    const char ch = title[n];
    out[n] = ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '-') ? ch : '_';
  }
  out[n] = 0;
}

// 1 for "1", "true", "on", "yes"; 0 for "0", "false", "off", "no"; -1 otherwise.
int boolean_word(const char *lowered) {
  static const char *const kOn[] = {"1", "true", "on", "yes"}, *const kOff[] = {"0", "false", "off", "no"};
  for (const char *w : kOn)
    if (!strcmp(lowered, w)) return 1;
  for (const char *w : kOff)
    if (!strcmp(lowered, w)) return 0;
  return -1;
}

void lowercase(const char *in, char *out, size_t capacity) {
  size_t n = 0;
  for (; in[n] && n + 1 < capacity; n++) out[n] = char(tolower(static_cast<unsigned char>(in[n])));
  out[n] = 0;
}

// The journal variable names a file unless it is empty or a boolean word.
bool journal_names_file(const char *value) {
  if (!value || !*value) return false;
  char low[8];
  if (strlen(value) >= sizeof low) return true;
  lowercase(value, low, sizeof low);
  return boolean_word(low) < 0;
}

bool journal_switches_on(const char *value) {
  if (!value || !*value) return false;
  char low[8];
  if (strlen(value) >= sizeof low) return true;
  lowercase(value, low, sizeof low);
  // Both a path (-1) and an "on" word (1) switch coverage on; only an "off" word (0) does not.
  // journal_names_file reads the same value and accepts -1 alone.
  return boolean_word(low) != 0;
}

void close_journal_stream() {
  if (!s_run.journal) return;
  // Errors must be read before fclose, after which the stream may not be touched. The pointer is
  // cleared even on failure, so the handler from atexit cannot close it twice.
  const bool bad = fflush(s_run.journal) != 0 || ferror(s_run.journal);
  const bool closed = fclose(s_run.journal) == 0;
  s_run.journal = nullptr;
  if (bad || !closed) {
    fprintf(stderr, "[coverage] journal close failed\n");
    s_run.journal_failed = true;
  }
}

// Later assignments win: title or mod default, configuration, environment boolean, journal
// variable, launch override. With a default of on, configuration 0 and the capture variable "1",
// the result is on with source "environment"; launch override 0 would still turn it off.
void resolve() {
  bool on = s_sw.title_default || s_sw.mod;
  const char *source = s_sw.mod ? "mod" : "default";
  if (s_sw.config_override >= 0) on = s_sw.config_override != 0, source = "config";
  bool env_set = false;
  const char *v = env_switch_value(&s_env_capture);
  if (!v || !*v) v = env_switch_value(&s_env_tier2);
  if (v && *v && strlen(v) < 8) {
    char low[8];
    lowercase(v, low, sizeof low);
    const int b = boolean_word(low);
    if (b >= 0) on = b != 0, source = "environment", env_set = true;
    else fprintf(stderr, "[coverage] invalid boolean '%s'; override ignored\n", low);
  }
  if (!env_set && journal_switches_on(env_switch_value(&s_env_journal))) on = true, source = "journal environment";
  if (s_sw.launch_override >= 0) on = s_sw.launch_override != 0, source = "launch";
  s_sw.source = source;

  // On the way from on to off the callback runs while the flag is still set; were it cleared
  // first, coverage_record_fallback would reject whatever the callback reports.
  if (g_coverage_enabled && !on) {
    if (s_sw.flush) s_sw.flush();
    coverage_flush_journal();
  }
  if (on && s_run.prepared_while_off) s_run.prepared = s_run.prepared_while_off = false;
  g_coverage_enabled = on ? 1 : 0;
  s_sw.resolved = true;
}

void compute_build_digest() {
  char path[kPathMax + 1];
  if (!plat_executable_path(path, sizeof path) || !path[0]) return;
  i64 size = -1;
  FILE *f = plat_open_read(path, nullptr, &size);
  if (!f) return;
  if (size < 1 || u64(size) > kBuildDigestMaxBytes) {
    fclose(f);
    return;
  }
  Sha256Ctx ctx;
  sha256_init(&ctx);
  static u8 chunk[64 * 1024];
  u64 total = 0;
  for (size_t got; (got = fread(chunk, 1, sizeof chunk, f)) > 0;) {
    sha256_update(&ctx, chunk, got);
    total += got;
  }
  const bool ok = !ferror(f) && total == u64(size);
  fclose(f);
  if (!ok) return;
  u8 digest[32];
  sha256_final(&ctx, digest);
  digest_to_hex(digest, 32, s_run.build_digest);
}

// Makes each parent in turn by ending the string at every separator for a moment. For "C:/a/b" the
// slash after the colon is skipped, "C:/a" is made at index 4, and the last line makes the full
// path. Failures on parents are not checked, since only the final result counts.
bool make_directories(const char *path) {
  char buf[kPathMax + 1];
  const size_t n = strlen(path);
  if (n > kPathMax) return false;
  memcpy(buf, path, n + 1);
  for (size_t i = 1; i < n; i++) {
    if (buf[i] != '/' && buf[i] != '\\') continue;
    if (buf[i - 1] == ':' || buf[i - 1] == '/' || buf[i - 1] == '\\') continue;
    const char saved = buf[i];
    buf[i] = 0;
    if (!plat_is_directory(buf)) plat_make_directory(buf);
    buf[i] = saved;
  }
  return plat_is_directory(buf) || plat_make_directory(buf);
}

// With an empty manifest path coverage_write_checkpoint_file returns at once, and the failed
// journal flag keeps a journal from being opened.
void path_failure() {
  s_run.manifest_path[0] = s_run.journal_path[0] = 0;
  s_run.journal_failed = true;
  fprintf(stderr, "[coverage] cannot create capture directory/path\n");
}

const char *value_or_null(EnvSwitch *sw) {
  const char *v = env_switch_value(sw);
  return (v && *v) ? v : nullptr;
}

void free_sites() {
  free(s_t.sites);
  free(s_t.index);
  s_t.sites = nullptr;
  s_t.index = nullptr;
  s_t.site_count = s_t.site_capacity = 0;
}

// Unsigned arithmetic wraps by definition. Target 1 with the other fields 0 gives 2^32 - 34383,
// which modulo 131072 is slot 96689.
u32 site_slot(u32 site, u32 target, u32 flags, u32 kind) {
  return ((target * u32(-34383)) ^ (flags << 8) ^ kind ^ site) % kSiteIndexSlots;
}

u32 fnv1a(const u8 *p, size_t n) {
  u32 h = 2166136261u;
  for (size_t i = 0; i < n; i++) h = (h ^ p[i]) * 16777619u;
  return h;
}

void read_routine(u32 entry, u8 out[512]) {
  const u8 bank = u8(entry >> 16);
  // The offset wraps within the bank: for entry 0x7EFF80 the first 128 bytes come from 0x7EFF80 to
  // 0x7EFFFF and the rest from 0x7E0000 on.
  for (u32 i = 0; i < 512; i++) out[i] = bus_peek8(bank, u16(entry + i));
}

void add_cost(u8 processor, u32 pc24, u32 mx, u8 e, u32 cycles) {
  if (!g_coverage_enabled) return;
  // The table is allocated at the first sample and freed by coverage_begin_capture; if memory is
  // short the sample counts as dropped and the next one tries again.
  if (!s_t.costs) {
    s_t.costs = static_cast<CostSlot *>(calloc(kCoverageCostSlots, sizeof(CostSlot)));
    if (!s_t.costs) {
      s_t.counters.dropped_cost_samples++;
      return;
    }
  }
  const u32 first = (u32(processor) * 97u + mx * 17u + e - pc24 * 34383u) % kCoverageCostSlots;
  for (int i = 0; i < kCostProbes; i++) {
    CostSlot &slot = s_t.costs[(first + u32(i)) % kCoverageCostSlots];
    // Slots are never released one by one, so a free slot proves that the key is not stored
    // further along.
    if (!slot.used) {
      slot = CostSlot{pc24, u8(mx), e, 1, processor, 0, 0};
    } else if (slot.pc24 != pc24 || slot.mx != mx || slot.e != e || slot.processor != processor) {
      continue;
    }
    slot.instructions++;
    slot.cycles += cycles;
    return;
  }
  s_t.counters.dropped_cost_samples++;
}

const char *kind_name(u8 kind) {
  switch (kind) {
    case kCoverageIndirectGoto: return "indirect_goto";
    case kCoverageBankMiss: return "bank_miss";
    case kCoverageCallGap: return "call_gap";
    case kCoverageGotoGap: return "goto_gap";
    default: return "indirect_dispatch";
  }
}

void write_json_text(FILE *out, const char *text) {
  fputc('"', out);
  for (const char *p = text ? text : ""; *p; p++) {
    const unsigned char ch = static_cast<unsigned char>(*p);
    fputc((ch < 32 || ch == '"' || ch == '\\') ? '_' : ch, out);
  }
  fputc('"', out);
}

void write_routines(FILE *out) {
  for (u32 i = 0; i < s_t.counters.ram_routine_count; i++) {
    const CoverageRamRoutine &r = s_t.routines[i];
    fputs(i ? ",\n  " : "\n  ", out);
    // A length of 0 means the end is unknown: all 512 bytes are printed and terminated is false.
    const unsigned len = r.likely_len ? r.likely_len : 512;
    // entry_flags holds X in bit 0, M in bit 1 and emulation in bit 2, so 5 prints as M0X1 with
    // emulation 1.
    fprintf(out,
            "{\"entry_pc24\":\"0x%06X\",\"likely_len\":%u,\"terminated\":%s,\"hash\":\"0x%08X\",\"hits\":%llu,"
            "\"first_frame\":%d,\"first_caller\":\"0x%06X\",\"entry_mx\":\"M%uX%u\",\"emulation\":%u,"
            "\"nondeterministic\":%s,\"bytes\":\"",
            r.entry_pc24, len, r.likely_len ? "true" : "false", r.hash, (unsigned long long)r.hits, r.first_frame,
            r.first_caller, unsigned(r.entry_flags >> 1 & 1), unsigned(r.entry_flags & 1),
            unsigned(r.entry_flags >> 2 & 1), r.nondeterministic ? "true" : "false");
    for (unsigned b = 0; b < len && b < 512; b++) fprintf(out, "%02X", r.bytes[b]);
    fputs("\"}", out);
  }
}

long long now_seconds() { return (long long)time(nullptr); }

// Title "Demo" in run 3 of process 42 at second 1000 gives "Demo_1000_p42_s3". The run number
// separates captures begun within one second.
void make_capture_id(const char *title, char *out, size_t capacity, u32 run) {
  char t[80];
  file_title(title, t);
  snprintf(out, capacity, "%s_%lld_p%ld_s%u", t, now_seconds(), plat_process_id(), run);
}

void coverage_checkpoint_link(const char *title) { coverage_write_checkpoint(title); }

// Its initializer fills the links during static initialization, so no start-up call is needed; the
// value itself is not read.
[[maybe_unused]] const bool s_installed = (coverage_install_links(), true);

}  // namespace

void coverage_install_links() {
  CoverageLink &l = g_coverage_link;
  l.set_default_enabled = coverage_set_default_enabled;
  l.set_reason_provider = coverage_set_fallback_reason_callback;
  l.set_flush_callback = coverage_set_flush_callback;
  l.end_capture = coverage_end_capture;
  l.begin_capture = coverage_begin_capture;
  l.set_generation_digest = coverage_set_generation_digest;
  l.write_checkpoint = coverage_checkpoint_link;
  l.capture_on = coverage_is_enabled;
  l.add_cost_sample = coverage_add_cost_sample;
  l.tick = coverage_tick;
  l.report_gap = coverage_report_bridge_fallback;
  g_sa1_coverage_link.capture_on = coverage_is_enabled;
  g_sa1_coverage_link.add_cost_sample = coverage_add_cost_sample_sa1;
  g_post_mortem_dump = interp_recent;
}

void coverage_set_default_enabled(bool on) {
  s_sw.title_default = on;
  resolve();
}

void coverage_set_mod_enabled(bool on) {
  s_sw.mod = on;
  resolve();
}

void coverage_configure(int show_diagnostics, int config_override, int launch_override) {
  s_sw.show_diagnostics = show_diagnostics != 0;
  s_sw.config_override = config_override < 0 ? -1 : (config_override != 0);
  s_sw.launch_override = launch_override < 0 ? -1 : (launch_override != 0);
  resolve();
}

void coverage_set_flush_callback(void (*flush)()) { s_sw.flush = flush; }
void coverage_set_fallback_reason_callback(const char *(*provider)(u32, u32)) { s_sw.reason = provider; }
void coverage_set_generation_digest(const char *digest) {
  store_identity(s_run.generation_digest, sizeof s_run.generation_digest, digest);
}

// Resolves on first use; code that reads g_coverage_enabled directly sees 0 until some call has
// resolved it.
bool coverage_is_enabled() {
  if (!s_sw.resolved) resolve();
  return g_coverage_enabled != 0;
}

const char *coverage_enable_source() { return s_sw.source; }
bool coverage_show_diagnostics() { return s_sw.show_diagnostics; }
bool coverage_capture_active() { return s_run.rom_sha256[0] != 0; }
const char *coverage_journal_path() { return s_run.journal_path; }
const char *coverage_capture_id() { return s_run.capture_id; }
const char *coverage_build_digest() { return s_run.build_digest; }

// Prepares the capture as a side effect. The result points into s_run, is empty after a path
// failure and changes with the next capture.
const char *coverage_manifest_path(const char *title) {
  coverage_prepare_capture(title);
  return s_run.manifest_path;
}

void coverage_prepare_capture(const char *title) {
  if (s_run.prepared) return;
  if (!s_sw.resolved) resolve();
  const bool on = g_coverage_enabled != 0;
  // Set before any step that can fail, so a bad path is reported once per preparation, not on
  // every call.
  s_run.prepared = true;
  s_run.prepared_while_off = !on;
  if (on && !s_run.build_digest[0]) compute_build_digest();
  s_run.journal_failed = false;

  char t[80];
  file_title(title, t);
  s_run.run_number++;
  if (s_run.pending_capture_id[0]) {
    snprintf(s_run.capture_id, sizeof s_run.capture_id, "%s", s_run.pending_capture_id);
    s_run.pending_capture_id[0] = 0;
  } else {
    make_capture_id(title, s_run.capture_id, sizeof s_run.capture_id, s_run.run_number);
  }

  s_run.manifest_path[0] = s_run.journal_path[0] = 0;
  char manifest[kPathMax + 64];
  const char *fixed = value_or_null(&s_env_manifest);
  const char *journal_var = env_switch_value(&s_env_journal);
  if ((fixed && strlen(fixed) > kPathMax) || (journal_var && strlen(journal_var) > kPathMax)) return path_failure();
  if (fixed) {
    // After a failed archive the fixed name may still hold the prior run, so "cov.json" is
    // extended with the capture id and another ".json" for this capture.
    if (s_run.per_run_manifest_name) {
      if (snprintf(manifest, sizeof manifest, "%s.%s.json", fixed, s_run.capture_id) >= int(sizeof manifest))
        return path_failure();
      s_run.per_run_manifest_name = false;
    } else {
      snprintf(manifest, sizeof manifest, "%s", fixed);
    }
  } else {
    // Without a fixed name the file goes to base/title/id.json, where base is the coverage folder,
    // else drovane-coverage under LOCALAPPDATA, else under the current directory. The folder is
    // created only while coverage is on.
    const char *dir = value_or_null(&s_env_dir);
    char base[kPathMax + 64];
    if (dir) {
      if (strlen(dir) > kPathMax) return path_failure();
      snprintf(base, sizeof base, "%s", dir);
    } else {
      const char *local = value_or_null(&s_env_localappdata);
      if (local && strlen(local) > kPathMax) return path_failure();
      snprintf(base, sizeof base, "%s/drovane-coverage", local ? local : ".");
    }
    char folder[kPathMax + 160];
    if (snprintf(folder, sizeof folder, "%s/%s", base, t) >= int(sizeof folder) ||
        snprintf(manifest, sizeof manifest, "%s/%s.json", folder, s_run.capture_id) >= int(sizeof manifest) ||
        strlen(manifest) > kPathMax)
      return path_failure();
    if (on && !make_directories(folder)) return path_failure();
  }
  if (strlen(manifest) > kPathMax) return path_failure();

  char journal[kPathMax + 64];
  if (!journal_names_file(journal_var)) {
    size_t n = strlen(manifest);
    // The journal sits beside the manifest: "a/b.json" gives "a/b.jsonl", and a name with no such
    // ending gets ".jsonl" added.
    if (n >= 5 && !strcmp(manifest + n - 5, ".json")) n -= 5;
    if (snprintf(journal, sizeof journal, "%.*s.jsonl", int(n), manifest) >= int(sizeof journal)) return path_failure();
  } else {
    snprintf(journal, sizeof journal, "%s", journal_var);
  }
  if (strlen(journal) > kPathMax) return path_failure();
  // Both paths are stored only after both passed their checks, so a failure leaves neither.
  memcpy(s_run.manifest_path, manifest, strlen(manifest) + 1);
  memcpy(s_run.journal_path, journal, strlen(journal) + 1);
  fprintf(stderr, "[coverage] %s (%s); export: %s\n", on ? "enabled" : "disabled", s_sw.source, s_run.manifest_path);
}

FILE *coverage_open_journal(const char *title) {
  if (s_run.journal) return s_run.journal;
  coverage_prepare_capture(title);
  if (s_run.journal_failed || !s_run.journal_path[0]) return nullptr;
  FILE *f = plat_open_write(s_run.journal_path, kPlatWriteAppend);
  if (!f) {
    fprintf(stderr, "[coverage] cannot open journal: %s\n", s_run.journal_path);
    s_run.journal_failed = true;
    return nullptr;
  }
  // setvbuf has to come before any other operation on the stream.
  setvbuf(f, s_journal_buffer, _IOFBF, sizeof s_journal_buffer);
  s_run.journal = f;
  // One registration serves every later journal, as the handler closes whatever stream is current.
  if (!s_run.close_registered) {
    s_run.close_registered = true;
    atexit(coverage_close_journal);
  }
  return f;
}

void coverage_close_journal() { close_journal_stream(); }

void coverage_flush_journal() {
  if (!s_run.journal) return;
  if (fflush(s_run.journal) != 0 || ferror(s_run.journal)) {
    fprintf(stderr, "[coverage] journal flush failed\n");
    s_run.journal_failed = true;
  }
}

namespace {

// A checkpoint is the size of what the run discovered; far below this.
constexpr uint64_t kManifestReadLimit = uint64_t(1) << 30;

// The prior checkpoint goes under the archive's name through the one writer (synced, moved in
// whole), and only then leaves its own name.
bool archive_manifest(const char *manifest, const char *archived) {
  uint64_t length = 0;
  char *bytes = plat_read_file(manifest, kManifestReadLimit, &length);
  const bool kept = bytes && plat_write_file(archived, bytes, length);
  free(bytes);
  return kept && plat_remove_file(manifest);
}

}  // namespace

void coverage_begin_capture(const char *rom_sha256, const char *module_id, const char *program_digest,
                            const char *mapper) {
  close_journal_stream();
  const char *fixed = value_or_null(&s_env_manifest);
  // Only a fixed manifest name is used again by the next run; generated names carry the capture id
  // and need no archive.
  if (coverage_capture_active() && s_run.prepared && s_run.manifest_path[0] && fixed &&
      plat_file_exists(s_run.manifest_path)) {
    // The next run's id names the archive, so the two can be matched up later.
    char id[160], archived[kPathMax + 200];
    // coverage_prepare_capture raises run_number before use, hence + 1 for an id that agrees with
    // it.
    make_capture_id(rt_title_key(), id, sizeof id, s_run.run_number + 1);
    const int n = snprintf(archived, sizeof archived, "%s.%s.previous.json", s_run.manifest_path, id);
    if (n < 0 || n > kPathMax || !archive_manifest(s_run.manifest_path, archived)) {
      fprintf(stderr, "[coverage] could not archive prior checkpoint: %s\n", s_run.manifest_path);
      s_run.per_run_manifest_name = true;
    } else {
      snprintf(s_run.pending_capture_id, sizeof s_run.pending_capture_id, "%s", id);
    }
  }
  // Makes the next use choose a new id and new paths. Sites are not cleared here but in
  // coverage_end_capture, which has to run first when a capture is replaced.
  s_run.prepared = s_run.prepared_while_off = false;
  s_run.manifest_path[0] = s_run.journal_path[0] = 0;
  free(s_t.costs);
  s_t.costs = nullptr;
  s_t.counters.dropped_cost_samples = 0;
  store_identity(s_run.rom_sha256, sizeof s_run.rom_sha256, rom_sha256);
  store_identity(s_run.module_id, sizeof s_run.module_id, module_id ? module_id : "main");
  store_identity(s_run.program_digest, sizeof s_run.program_digest, program_digest);
  store_identity(s_run.mapper, sizeof s_run.mapper, mapper);
}

// The checkpoint comes first because it reads the sites freed next. rom_sha256 stays set, which is
// how coverage_begin_capture knows an earlier capture ran.
void coverage_end_capture() {
  if (coverage_capture_active()) coverage_write_checkpoint(rt_title_key());
  free_sites();
  // The cost table survives until the next begin, so its drop count is carried over with it.
  const u64 dropped = s_t.counters.dropped_cost_samples;
  s_t.counters = CoverageCounters{};
  s_t.counters.dropped_cost_samples = dropped;
}

CoverageCounters coverage_counters() { return s_t.counters; }

const CoverageSite *coverage_site(i32 record) {
  return (record >= 0 && u32(record) < s_t.site_count) ? &s_t.sites[record] : nullptr;
}

const CoverageRamRoutine *coverage_ram_routine(int index) {
  return (index >= 0 && u32(index) < s_t.counters.ram_routine_count) ? &s_t.routines[index] : nullptr;
}

void coverage_add_cost_sample(u32 pc24, u32 mx, u8 e, u32 cycles) { add_cost(0, pc24, mx, e, cycles); }
void coverage_add_cost_sample_sa1(u8 processor, u32 pc24, u32 mx, u8 e, u32 cycles) {
  add_cost(processor, pc24, mx, e, cycles);
}

// The pointer is kept in the site and read at every export, so a provider must return text that
// lasts as long as the sites.
const char *coverage_fallback_reason(u32 target, u32 entry_flags) {
  const char *r = s_sw.reason ? s_sw.reason(target, entry_flags) : nullptr;
  return r ? r : "exact_entry_unavailable";
}

// Finds or adds the record for the four key fields and returns its number, or -1 when coverage is
// off, the table is full or memory runs out. A negative mode also counts a pending hit; otherwise
// the caller does the counting. entry_flags must fit in a byte, because the record stores a u8
// while the lookup compares the whole value.
i32 coverage_record_fallback(u32 site, u32 target, u32 entry_flags, u8 kind, int mode) {
  if (!g_coverage_enabled) return -1;
  if (!s_t.index) {
    s_t.index = static_cast<u32 *>(calloc(kSiteIndexSlots, sizeof(u32)));
    if (!s_t.index) {
      s_t.counters.overflowed_tuples++;
      return -1;
    }
  }
  u32 slot = site_slot(site, target, entry_flags, kind);
  i32 record = -1;
  for (;;) {
    const u32 v = s_t.index[slot];
    if (v == 0) break;
    const CoverageSite &s = s_t.sites[v - 1];
    if (s.site_pc24 == site && s.target_pc24 == target && s.entry_flags == entry_flags && s.site_kind == kind) {
      record = i32(v - 1);
      break;
    }
    slot = (slot + 1) % kSiteIndexSlots;
  }
  if (record < 0) {
    if (s_t.site_count >= u32(kCoverageSiteCap)) {
      s_t.counters.overflowed_tuples++;
      return -1;
    }
    if (s_t.site_count == s_t.site_capacity) {
      const u32 capacity = s_t.site_capacity ? s_t.site_capacity * 2 : 256;
      // Capacity goes 256, 512, 1024 and so on. The result stays in a separate pointer because a
      // failed realloc leaves the old array valid.
      void *grown = realloc(s_t.sites, capacity * sizeof(CoverageSite));
      if (!grown) {
        s_t.counters.overflowed_tuples++;
        return -1;
      }
      s_t.sites = static_cast<CoverageSite *>(grown);
      s_t.site_capacity = capacity;
    }
    record = i32(s_t.site_count++);
    CoverageSite &s = s_t.sites[record];
    s = CoverageSite{};
    s.site_pc24 = site;
    s.target_pc24 = target;
    s.entry_flags = u8(entry_flags);
    s.site_kind = kind;
    s.fallback_reason = coverage_fallback_reason(target, entry_flags);
    s.first_frame = s.last_frame = i32(g_frame_counter);
    // Written after every step that can fail, so the index never names a record that does not
    // exist.
    s_t.index[slot] = u32(record) + 1;
    s_t.counters.distinct_sites = s_t.site_count;
  }
  if (mode < 0) {
    CoverageSite &s = s_t.sites[record];
    s.pending_hits++;
    s.sequence = coverage_next_sequence();
    // The mark 1 says the pending discovery was journaled and the mark 8, in
    // coverage_report_bridge_fallback, the observed one, so a site adds at most one row for each.
    // The sequence is taken first, so the row and its header carry the same number.
    if (!(s.journal_marks & 1)) {
      s.journal_marks |= 1;
      coverage_journal_discovery(record);
    }
  }
  return record;
}

void coverage_report_bridge_fallback(u32 site, u32 target, u32 entry_flags, u8 kind) {
  const i32 record = coverage_record_fallback(site, target, entry_flags, kind, 0);
  if (record < 0) return;
  CoverageSite *s = &s_t.sites[record];
  s->observed_hits++;
  s->sequence = coverage_next_sequence();
  s->last_frame = i32(g_frame_counter);
  coverage_record_ram_routine(target, site, entry_flags);
  s = &s_t.sites[record];
  if (!(s->journal_marks & 8)) {
    s->journal_marks |= 8;
    coverage_journal_discovery(record);
  }
}

// Keeps a snapshot for code entered in banks 0x7E and 0x7F; other targets return at once. The same
// entry with other flags is a separate routine.
void coverage_record_ram_routine(u32 entry, u32 first_caller, u32 entry_flags) {
  const u8 bank = u8(entry >> 16);
  if (bank != 0x7E && bank != 0x7F) return;
  CoverageCounters &c = s_t.counters;
  CoverageRamRoutine *r = nullptr;
  for (u32 i = 0; i < c.ram_routine_count; i++)
    if (s_t.routines[i].entry_pc24 == entry && s_t.routines[i].entry_flags == u8(entry_flags)) r = &s_t.routines[i];
  if (!r) {
    if (c.ram_routine_count >= u32(kCoverageRamRoutineCap)) {
      c.ram_routine_overflow++;
      return;
    }
    r = &s_t.routines[c.ram_routine_count++];
    *r = CoverageRamRoutine{};
    r->entry_pc24 = entry;
    r->first_caller = first_caller;
    r->entry_flags = u8(entry_flags);
    r->first_frame = i32(g_frame_counter);
    read_routine(entry, r->bytes);
    r->hash = fnv1a(r->bytes, sizeof r->bytes);
  } else if (!r->nondeterministic && !(r->hits >= 64 && r->hits % 256 != 0)) {
    // Runs while the earlier hit count is below 64 and then at multiples of 256: with 64 to 255
    // hits the bytes are not read, at 256 they are. One mismatch ends the checks for good, and the
    // first snapshot is kept.
    u8 now[512];
    read_routine(entry, now);
    if (fnv1a(now, sizeof now) != r->hash) r->nondeterministic = 1;
  }
  r->hits++;
}

void coverage_write_header(FILE *out, const char *title, bool journal_line) {
  // Makes sure an id exists before it is printed. The output is an open JSON object ending in a
  // comma, so the caller must add a member and the closing brace.
  coverage_prepare_capture(title);
  char rom_title[128];
  store_identity(rom_title, sizeof rom_title, title);
  fprintf(out,
          "{\"schema\":\"drovane tier2 %s v2\",\"capture_id\":\"%s\",\"rom_title\":\"%s\",\"sequence\":%llu,"
          "\"identity\":{\"rom_sha256\":\"%s\",\"module_id\":\"%s\",\"program_digest\":\"%s\",\"build_digest\":\"%s\","
          "\"generation_digest\":\"%s\",\"mapper\":\"%s\"},",
          journal_line ? "discovery" : "coverage", s_run.capture_id, rom_title, (unsigned long long)s_sequence,
          s_run.rom_sha256, s_run.module_id, s_run.program_digest, s_run.build_digest, s_run.generation_digest,
          s_run.mapper);
}

void coverage_write_site(FILE *out, i32 record) {
  const CoverageSite *s = coverage_site(record);
  if (!s) return;
  fprintf(out, "{\"site_pc24\":\"0x%06X\",\"target_pc24\":\"0x%06X\",\"entry_mx\":\"M%uX%u\",\"emulation\":%u,\"site_kind\":",
          s->site_pc24 & 0xFFFFFF, s->target_pc24 & 0xFFFFFF, unsigned(s->entry_flags >> 1 & 1),
          unsigned(s->entry_flags & 1), unsigned(s->entry_flags >> 2 & 1));
  write_json_text(out, kind_name(s->site_kind));
  fputs(",\"fallback_reason\":", out);
  write_json_text(out, s->fallback_reason);
  fprintf(out,
          ",\"observed_hits\":%llu,\"completed_hits\":%llu,\"yielded_hits\":%llu,\"pending_hits\":%llu,"
          "\"bail_hits\":%llu,\"sequence\":%llu,\"first_frame\":%d,\"last_frame\":%d}",
          (unsigned long long)s->observed_hits, (unsigned long long)s->completed_hits,
          (unsigned long long)s->yielded_hits, (unsigned long long)s->pending_hits, (unsigned long long)s->bail_hits,
          (unsigned long long)s->sequence, s->first_frame, s->last_frame);
}

void coverage_write_sites(FILE *out, int indent) {
  for (u32 i = 0; i < s_t.site_count; i++) {
    fprintf(out, "%s\n%*s", i ? "," : "", indent, "");
    coverage_write_site(out, i32(i));
  }
}

void coverage_journal_discovery(i32 record) {
  // A journal that failed and is closed only counts the loss; one that failed but is still open is
  // tried again.
  if (s_run.journal_failed && !s_run.journal) {
    s_t.counters.journal_write_failures++;
    return;
  }
  FILE *f = coverage_open_journal(rt_title_key());
  if (!f) {
    s_t.counters.journal_write_failures++;
    return;
  }
  // Each row is a full JSON object on a line of its own, with the identity repeated, so that lines
  // can be read separately.
  coverage_write_header(f, rt_title_key(), true);
  fputs("\"row\":", f);
  coverage_write_site(f, record);
  fputs("}\n", f);
  if (ferror(f)) s_t.counters.journal_write_failures++;
}

void coverage_write_costs(FILE *out) {
  fprintf(out, "\"dropped_cost_samples\":%llu,\"costs\":[", (unsigned long long)s_t.counters.dropped_cost_samples);
  bool first = true;
  for (u32 i = 0; s_t.costs && i < kCoverageCostSlots; i++) {
    const CostSlot &c = s_t.costs[i];
    if (!c.used) continue;
    fprintf(out,
            "%s{\"record_kind\":\"instruction\",\"site_pc24\":0,\"processor\":\"%s\",\"target_pc24\":\"0x%06X\","
            "\"entry_mx\":\"M%uX%u\",\"emulation\":%u,\"interpreted_instructions\":%llu,\"guest_cycles\":%llu}",
            first ? "" : ",", c.processor ? "sa1" : "snes_cpu", c.pc24 & 0xFFFFFF, unsigned(c.mx >> 1 & 1),
            unsigned(c.mx & 1), unsigned(c.e), (unsigned long long)c.instructions, (unsigned long long)c.cycles);
    first = false;
  }
  fputs("],", out);
}

u64 coverage_next_sequence() { return ++s_sequence; }

void coverage_write_checkpoint(const char *title) {
  if (!g_coverage_enabled || !coverage_capture_active()) return;
  const char *path = coverage_manifest_path(title);
  coverage_write_checkpoint_file(path, title);
  const char *verbose = env_switch_value(&s_env_verbose);
  if (verbose && verbose[0] != '0') fprintf(stderr, "[tier2] per-run coverage manifest: %s\n", path);
}

void coverage_write_checkpoint_file(const char *manifest_path, const char *title) {
  if (!g_coverage_enabled || !manifest_path || !*manifest_path) return;
  PlatFileWrite out;
  if (!plat_write_begin(&out, manifest_path)) {
    fprintf(stderr, "[coverage] cannot write checkpoint: %s: %s\n", manifest_path, plat_write_error_text(out.error));
    return;
  }
  FILE *f = out.file;
  coverage_next_sequence();
  coverage_write_header(f, title, false);
  const CoverageCounters &c = s_t.counters;
  fprintf(f, "\"total_tier_hits\":%u,\"distinct_sites\":%u,\"overflowed_tuples\":%llu,\"journal_write_failures\":%llu,"
          "\"discoveries\":[",
          c.total_tier_hits, c.distinct_sites, (unsigned long long)c.overflowed_tuples,
          (unsigned long long)(c.journal_write_failures + (s_run.journal_failed ? 1 : 0)));
  coverage_write_sites(f, 2);
  fprintf(f, "],\"ram_routines_overflow\":%llu,\"ram_routines\":[", (unsigned long long)c.ram_routine_overflow);
  write_routines(f);
  fputs("],", f);
  coverage_write_costs(f);
  // Must stay last: it takes the place after the final comma, and its presence shows that the text
  // was written to the end.
  fputs("\"checkpoint_complete\":true}\n", f);
  if (!plat_write_commit(&out))
    fprintf(stderr, "[coverage] checkpoint failed; previous export retained: %s: %s\n", manifest_path,
            plat_write_error_text(out.error));
  coverage_flush_journal();
}

void coverage_tick() {
  if (!g_coverage_enabled) return;
  const long long now = now_seconds();
  if (!s_tick_started) {
    s_tick_started = true;
    s_last_checkpoint = now;
  }
  // Time has whole seconds, so the journal is flushed at most once per second whatever the tick
  // rate; testing for a difference also works if the clock is set back.
  if (now != s_last_flush) {
    coverage_flush_journal();
    s_last_flush = now;
  }
  // A checkpoint taken at second 100 is followed by the next at 105 at the earliest, since 104 -
  // 100 is not above 4.
  if (now - s_last_checkpoint > 4) {
    coverage_write_checkpoint(rt_title_key());
    s_last_checkpoint = now;
  }
}

void coverage_write_execution_share(FILE *out) {
  const u64 insns = cpu65_total_instructions(), cycles = cpu65_total_cycles();
  const u64 cpu_cycles = g_cpu.cpu_cycles;
  // Ten-thousandths of a percent, rounded and capped at 100, printed as integers: the crash
  // path calls this and must not format floating point.
  u64 share = 0;
  if (cpu_cycles) {
    double pct = double(cycles) * 100.0 / double(cpu_cycles);
    if (pct > 100.0) pct = 100.0;
    share = u64(pct * 10000.0 + 0.5);
  }
  // With 1 interpreted cycle in 3 the share is 333333, printed as 33.3333, and the rest 666667,
  // printed as 66.6667. The cap above keeps this subtraction from wrapping; without any CPU cycles
  // both are 0.
  const u64 rest = cpu_cycles ? 1000000 - share : 0;
  fprintf(out,
          "  \"execution_share\": {\"frame\": %u, \"interp_insns\": %llu, \"interp_cycles\": %llu, \"cpu_cycles\": %llu, "
          "\"master_cycles\": %llu, \"interp_cycle_pct\": %llu.%04llu, \"aot_cycle_pct\": %llu.%04llu},\n",
          unsigned(g_frame_counter), (unsigned long long)insns, (unsigned long long)cycles,
          (unsigned long long)cpu_cycles, (unsigned long long)g_cpu.master_cycles, (unsigned long long)(share / 10000),
          (unsigned long long)(share % 10000), (unsigned long long)(rest / 10000), (unsigned long long)(rest % 10000));
}

void coverage_reset_for_tests() {
  close_journal_stream();
  free_sites();
  free(s_t.costs);
  // These survive the reset: the atexit handler must not be registered twice, capture ids need a
  // run number that has not been used, and a known build digest saves hashing the executable
  // again.
  const bool registered = s_run.close_registered;
  const u32 run = s_run.run_number;
  char build[65];
  memcpy(build, s_run.build_digest, sizeof build);
  s_t = Tables{};
  s_sw = Switch{};
  s_run = Run{};
  s_run.close_registered = registered;
  s_run.run_number = run;
  memcpy(s_run.build_digest, build, sizeof build);
  g_coverage_enabled = 0;
  s_tick_started = false;
  s_last_flush = -1;
}

void coverage_set_build_digest_for_tests(const char *hex) {
  snprintf(s_run.build_digest, sizeof s_run.build_digest, "%s", hex ? hex : "");
}
