// The interpreter bridge's diagnostics: the recent-step and control-transfer rings with their
// dumpers (and the resume ring's), the bail dump, the step-cap report, and the 584-byte save
// record that carries the bridge's counters and resume state across a run-ahead restore.
#pragma once

#include <cstdio>

#include "runtime/base/process.h"
#include "runtime/base/types.h"

struct RecentStep {
  u32 pc;
  i32 frame;
  u16 s;
  u8 op;
  u8 reserved;
};
constexpr int kRecentRingSize = 8192;
extern RecentStep g_ibr_recent[kRecentRingSize];
extern u64 g_ibr_recent_count;

struct EdgeEvent {
  u32 from;
  u32 to;
  i32 first_frame;
  i32 last_frame;
  u32 count;
  u16 s;
  u8 kind;
  u8 op;
};
constexpr int kEdgeRingSize = 16384;
extern EdgeEvent g_ibr_edges[kEdgeRingSize];
extern u64 g_ibr_edge_count;

enum IbrEdgeKind : u8 {
  kEdgeBranch = 1,
  kEdgeJump = 2,
  kEdgeCall = 3,
  kEdgeReturn = 4,
  kEdgeVector = 5,
  kEdgeExternal = 6,
  kEdgeAotCall = 7,
  kEdgeEntry = 8,
};
const char *ibr_edge_kind_name(u8 kind);
struct IbrEdgeKinds {
  u8 v[256];
};
extern const IbrEdgeKinds g_ibr_edge_kinds;
// The kind of a transfer made by the previous instruction's opcode.
inline u8 ibr_edge_kind_for_opcode(u8 opcode) { return g_ibr_edge_kinds.v[opcode]; }

inline void ibr_record_step(u32 pc, i32 frame, u16 s, u8 op) {
  RecentStep &r = g_ibr_recent[g_ibr_recent_count++ % kRecentRingSize];
  r.pc = pc;
  r.frame = frame;
  r.s = s;
  r.op = op;
  r.reserved = 0;
}
// Counts a transfer on the matching edge among the newest eight, if any: a loop's branches
// repeat the same few edges. True when it found one.
inline bool ibr_edge_bump(u32 from, u32 to, u8 kind) {
  from &= 0xFFFFFF;
  to &= 0xFFFFFF;
  const u64 look = g_ibr_edge_count < 8 ? g_ibr_edge_count : 8;
  for (u64 k = 1; k <= look; k++) {
    EdgeEvent &e = g_ibr_edges[(g_ibr_edge_count - k) % kEdgeRingSize];
    // One test for all three fields: most transfers meet several of the newest edges first.
    if (((e.to ^ to) | (e.from ^ from) | u32(e.kind ^ kind)) == 0) {
      e.count++;
      e.last_frame = i32(g_frame_counter);
      return true;
    }
  }
  return false;
}
// A new edge, counted once, as the newest of the ring.
void ibr_edge_append(u32 from, u32 to, u8 kind, u8 op, u16 s);
// Records a transfer: the search inline, as the run loop records one per taken branch; only a
// new edge goes out of line.
inline void ibr_record_edge(u32 from, u32 to, u8 kind, u8 op, u16 s) {
  if (!ibr_edge_bump(from, to, kind)) ibr_edge_append(from, to, kind, op, s);
}

// Dumpers; a null stream means stderr.
void interp_recent(int n, FILE *out);
void interp_edges(int n, FILE *out);
void interp_resume(int n, FILE *out);

struct TraceStep {
  u32 pc;
  u8 op;
};
// The per-call trace ring that DROVANE_INTERP_TRACE keeps: (PC, opcode) by trace count mod 256.
constexpr int kIbrTraceRing = 256;
void interp_trace_bail(u32 entry_pc, const TraceStep *path, int path_count, const TraceStep *ring, long total_steps);

// The run loop's diagnostic switches, read and parsed once (again after a test reset of the
// switches). With all of them off the loop pays one branch before and one after an instruction.
struct IbrDiagSwitches {
  long pctrace;                  // DROVANE_INTERP_PCTRACE: every N-th step, 0 = off
  bool trace;                    // DROVANE_INTERP_TRACE
  bool dtrace;                   // DROVANE_INTERP_DTRACE
  bool xce;                      // DROVANE_XCE_TRACE
  bool c2watch;                  // DROVANE_C2WATCH
  bool cyc;                      // DROVANE_CYC_WATCH, a PC range
  u32 cyc_lo, cyc_hi;
  bool watch;                    // DROVANE_IBRWATCH, a range of start PCs
  u32 watch_lo, watch_hi;
  long watch_frame;              // DROVANE_IBRWATCH_FRAME, -1 = every frame
  bool per_step;                 // any of the per-instruction ones
};
const IbrDiagSwitches &ibr_diag_switches();

struct Cpu65;
// The per-step lines; `ring` and `traced` are the call's trace ring and trace count.
void ibr_diag_low_exec(const TraceStep &from, u32 pc, const Cpu65 *core, const TraceStep *ring, long traced);
void ibr_diag_cop(u32 pc, const Cpu65 *core, const TraceStep *ring, long traced);
void ibr_diag_c2watch(const Cpu65 *core, u32 pc);

// The save record: 584 little-endian bytes beginning with "SRBI".
constexpr u32 kIbrSaveTag = 0x49425253;
constexpr int kIbrSaveSize = 584;
struct IbrSaveRecord {
  u8 bytes[kIbrSaveSize];
};
void ibr_save(IbrSaveRecord *record);
void ibr_restore(const IbrSaveRecord *record);

// Clears both rings. Tests only.
void ibr_diag_reset_for_tests();
