// The coverage capture: its switch and where the value comes from, the identity and file paths
// of a capture run, the tables of fallback sites, work-RAM routines and instruction costs that
// the interpreter reports while it is on, the append-only journal and the checkpoint manifest.
#pragma once

#include <cstdio>

#include "runtime/base/types.h"

extern u32 g_coverage_enabled;

// Settings.
void coverage_set_default_enabled(bool on);
void coverage_set_mod_enabled(bool on);
void coverage_configure(int show_diagnostics, int config_override, int launch_override);
void coverage_set_flush_callback(void (*flush)());
void coverage_set_fallback_reason_callback(const char *(*provider)(u32 target, u32 entry_flags));
void coverage_set_generation_digest(const char *digest);

// Queries.
bool coverage_is_enabled();
const char *coverage_enable_source();
bool coverage_show_diagnostics();
bool coverage_capture_active();
const char *coverage_manifest_path(const char *title);
const char *coverage_journal_path();
const char *coverage_capture_id();
const char *coverage_build_digest();

// Capture runs.
void coverage_begin_capture(const char *rom_sha256, const char *module_id, const char *program_digest,
                            const char *mapper);
void coverage_end_capture();
void coverage_prepare_capture(const char *title);
FILE *coverage_open_journal(const char *title);
void coverage_close_journal();
void coverage_flush_journal();

// Discoveries: sites, RAM routines and costs.
enum CoverageSiteKind : u8 {
  kCoverageIndirectDispatch = 0,
  kCoverageIndirectGoto = 1,
  kCoverageBankMiss = 2,
  kCoverageCallGap = 3,
  kCoverageGotoGap = 4,
};
struct CoverageSite {
  u32 site_pc24;
  u32 target_pc24;
  u8 entry_flags;  // bit 0 X, bit 1 M, bit 2 E
  u8 site_kind;
  u64 completed_hits;
  u64 observed_hits;
  u64 yielded_hits;
  u64 pending_hits;
  u64 sequence;
  u32 journal_marks;  // bit 0 journalled by the counting mode, bit 3 by the bridge
  const char *fallback_reason;
  u64 bail_hits;
  i32 first_frame, last_frame;
};
struct CoverageRamRoutine {
  u32 entry_pc24;
  u32 first_caller;
  u8 entry_flags;
  u8 nondeterministic;
  u16 likely_len;
  u32 hash;
  u64 hits;
  i32 first_frame;
  u8 bytes[512];
};
constexpr int kCoverageRamRoutineCap = 64;
constexpr int kCoverageSiteCap = 65536;
constexpr u32 kCoverageCostSlots = 131072;

struct CoverageCounters {
  u32 distinct_sites;
  u64 overflowed_tuples;
  u64 journal_write_failures;
  u32 ram_routine_count;
  u64 ram_routine_overflow;
  u64 dropped_cost_samples;
  u32 total_tier_hits;
};
CoverageCounters coverage_counters();
const CoverageSite *coverage_site(i32 record);
const CoverageRamRoutine *coverage_ram_routine(int index);

void coverage_add_cost_sample(u32 pc24, u32 mx, u8 e, u32 cycles);
void coverage_add_cost_sample_sa1(u8 processor, u32 pc24, u32 mx, u8 e, u32 cycles);
i32 coverage_record_fallback(u32 site, u32 target, u32 entry_flags, u8 kind, int mode);
const char *coverage_fallback_reason(u32 target, u32 entry_flags);
// The bridge's fallback path for call and goto gaps: counts the hit, notes a work-RAM routine
// and journals the site the first time.
void coverage_report_bridge_fallback(u32 site, u32 target, u32 entry_flags, u8 kind);
void coverage_record_ram_routine(u32 entry, u32 first_caller, u32 entry_flags);
void coverage_journal_discovery(i32 record);
void coverage_write_site(FILE *out, i32 record);
void coverage_write_sites(FILE *out, int indent);
void coverage_write_header(FILE *out, const char *title, bool journal_line);
void coverage_write_costs(FILE *out);
u64 coverage_next_sequence();
void coverage_write_checkpoint(const char *title);
void coverage_write_checkpoint_file(const char *manifest_path, const char *title);
void coverage_tick();
void coverage_write_execution_share(FILE *out);

// Fills the start-up's coverage link and the write log's recent-step dumper. A static
// initialiser runs it; tests run it again after clearing those links.
void coverage_install_links();

// Forgets every capture run, table, switch and cached path (the build digest, a property of the
// executable, stays). Tests only.
void coverage_reset_for_tests();
// Stands in for the executable's digest, so tests skip hashing their own large binaries.
void coverage_set_build_digest_for_tests(const char *hex);
