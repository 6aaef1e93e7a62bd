/*
 * Stores the interpreter's recent steps and control transfers, prints them on request, and packs
 * the bridge's counters into a save record. Each ring pairs an array with a count that grows past
 * the array's size: the newest entry sits at count - 1 modulo the size, and a dump counts k down
 * to 1 so that the oldest prints first. The per-step printers fall silent after a fixed number of
 * lines. ibr_save and ibr_restore share one set of byte offsets, so a change to either needs the
 * same change in the other.
 */
#include "runtime/bridge_diag.h"

#include <cstdlib>
#include <cstring>

#include "runtime/base/cpu65.h"
#include "runtime/base/env_switch.h"
#include "snes/bus.h"
#include "snes/cart.h"
#include "snes/part_links.h"
#include "snes/snes.h"

#include "runtime/base/process.h"
#include "runtime/bridge.h"
#include "runtime/bridge_bus.h"

RecentStep g_ibr_recent[kRecentRingSize];
u64 g_ibr_recent_count;
EdgeEvent g_ibr_edges[kEdgeRingSize];
u64 g_ibr_edge_count;

namespace {

constexpr int kTraceRing = kIbrTraceRing;

EnvSwitch s_pctrace{"DROVANE_INTERP_PCTRACE"};
EnvSwitch s_trace{"DROVANE_INTERP_TRACE"};
EnvSwitch s_dtrace{"DROVANE_INTERP_DTRACE"};
EnvSwitch s_xce{"DROVANE_XCE_TRACE"};
EnvSwitch s_c2watch{"DROVANE_C2WATCH"};
EnvSwitch s_cyc{"DROVANE_CYC_WATCH"};
EnvSwitch s_watch{"DROVANE_IBRWATCH"};
EnvSwitch s_watch_frame{"DROVANE_IBRWATCH_FRAME"};

IbrDiagSwitches s_switches;
bool s_switches_read;
unsigned s_switches_generation;
int s_low_exec_lines;
int s_cop_lines;
int s_c2w_lines;

// Reads two hexadecimal numbers joined by a dash, such as "C28000-C28FFF". With a missing second
// number sscanf converts fewer than two values, so the result is false and both outputs keep what
// the caller put there.
bool parse_pc_range(EnvSwitch *sw, u32 *lo, u32 *hi) {
  const char *v = env_switch_value(sw);
  unsigned long a, b;
  if (!v || !*v || sscanf(v, "%lx-%lx", &a, &b) != 2) return false;
  *lo = u32(a);
  *hi = u32(b);
  return true;
}

// " $%06X/%02X" for up to `n` traced steps before the current one, oldest first.
void print_prior(FILE *f, const TraceStep *ring, long traced, long n) {
  // With traced = 300 and n = 64 the loop reads slots 236 to 255 and then 0 to 43. Older steps are
  // already overwritten, so the count is held to the ring's length.
  const long have = traced < kTraceRing ? traced : kTraceRing;
  const long count = n < have ? n : have;
  for (long k = count; k >= 1; k--) {
    const TraceStep &t = ring[(traced - k) % kTraceRing];
    fprintf(f, " $%06X/%02X", t.pc, t.op);
  }
  fputc('\n', f);
}

u8 sdd1_register(u16 address) {
  Cart *c = g_snes ? g_snes->cart : nullptr;
  const CoprocLink &l = g_coproc_links[kCartSdd1];
  if (!c || c->type != kCartSdd1 || !c->sdd1 || !l.read) return 0xFF;
  return l.read(c->sdd1, 0x00, address, 0xFF);
}

FILE *stream(FILE *out) { return out ? out : stderr; }

// Little-endian field writers and readers over the save record.
void put32(u8 *p, u32 v) {
  for (int i = 0; i < 4; i++) p[i] = u8(v >> (8 * i));
}
void put64(u8 *p, u64 v) {
  for (int i = 0; i < 8; i++) p[i] = u8(v >> (8 * i));
}
u32 get32(const u8 *p) {
  u32 v = 0;
  // The cast comes before the shift: a plain u8 would be promoted to int, where a byte of 0x80 or
  // more shifted by 24 no longer fits.
  for (int i = 0; i < 4; i++) v |= u32(p[i]) << (8 * i);
  return v;
}
u64 get64(const u8 *p) {
  u64 v = 0;
  for (int i = 0; i < 8; i++) v |= u64(p[i]) << (8 * i);
  return v;
}

}  // namespace

const char *ibr_edge_kind_name(u8 kind) {
  static const char *const kNames[9] = {"?", "branch", "jump", "call", "return", "vector", "external", "aot_call", "entry"};
  // Kinds index the names directly; 0 and anything above 8 give "?". A new kind needs a name and a
  // higher bound here.
  return kind >= 1 && kind <= 8 ? kNames[kind] : "?";
}

const IbrEdgeKinds g_ibr_edge_kinds = [] {
  IbrEdgeKinds t{};
  // Every opcode starts as external, so a transfer after an instruction that cannot jump by
  // itself, such as 0xEA, is filed as coming from outside; the loops below then overwrite the
  // opcodes that do transfer control.
  for (u8 &k : t.v) k = kEdgeExternal;
  constexpr u8 kBranches[] = {0x10, 0x30, 0x50, 0x70, 0x80, 0x82, 0x90, 0xB0, 0xD0, 0xF0};
  constexpr u8 kJumps[] = {0x4C, 0x5C, 0x6C, 0x7C, 0xDC}, kCalls[] = {0x20, 0x22, 0xFC}, kReturns[] = {0x40, 0x60, 0x6B};
  for (u8 op : kBranches) t.v[op] = kEdgeBranch;
  for (u8 op : kJumps) t.v[op] = kEdgeJump;
  for (u8 op : kCalls) t.v[op] = kEdgeCall;
  for (u8 op : kReturns) t.v[op] = kEdgeReturn;
  t.v[0x00] = t.v[0x02] = kEdgeVector;
  return t;
}();

void ibr_edge_append(u32 from, u32 to, u8 kind, u8 op, u16 s) {
  const i32 frame = i32(g_frame_counter);
  // The addresses are cut to 24 bits because ibr_edge_bump compares masked values; an entry with
  // higher bits set would never match, and each repeat would fill another slot.
  g_ibr_edges[g_ibr_edge_count++ % kEdgeRingSize] = EdgeEvent{from & 0xFFFFFF, to & 0xFFFFFF, frame, frame, 1, s, kind, op};
}

void interp_recent(int n, FILE *out) {
  FILE *f = stream(out);
  const u64 have = g_ibr_recent_count < kRecentRingSize ? g_ibr_recent_count : kRecentRingSize;
  u64 count = (n < 1 || u64(n) > have) ? have : u64(n);
  fprintf(f, "[interp_recent] last %d interp steps (of %llu total):\n", int(count),
          (unsigned long long)g_ibr_recent_count);
  for (u64 k = count; k >= 1; k--) {
    const RecentStep &r = g_ibr_recent[(g_ibr_recent_count - k) % kRecentRingSize];
    fprintf(f, "  f%-6d $%06X op=%02X sp=%04X\n", r.frame, r.pc, r.op, r.s);
  }
  // Edges get a quarter of the request, so 100 steps bring 25 edges. When the quarter is below 1
  // the request itself is passed on: 3 gives 3 edges, and 0 gives all that are held.
  interp_edges(n / 4 < 1 ? n : n / 4, f);
  interp_resume(64, f);
}

void interp_edges(int n, FILE *out) {
  FILE *f = stream(out);
  const u64 have = g_ibr_edge_count < kEdgeRingSize ? g_ibr_edge_count : kEdgeRingSize;
  const u64 count = (n < 1 || u64(n) > have) ? have : u64(n);
  fprintf(f, "[interp_edges] last %d control transfers (of %llu recorded):\n", int(count),
          (unsigned long long)g_ibr_edge_count);
  for (u64 k = count; k >= 1; k--) {
    const EdgeEvent &e = g_ibr_edges[(g_ibr_edge_count - k) % kEdgeRingSize];
    fprintf(f, "  f%-6d..%-6d %-8s $%06X -> $%06X op=%02X sp=%04X x%u\n", e.first_frame, e.last_frame,
            ibr_edge_kind_name(e.kind), e.from, e.to, e.op, e.s, e.count);
  }
}

void interp_resume(int n, FILE *out) {
  FILE *f = stream(out);
  const u64 have = g_ibr_resume_count < kResumeRingSize ? g_ibr_resume_count : kResumeRingSize;
  const u64 count = (n < 1 || u64(n) > have) ? have : u64(n);
  fprintf(f, "[interp_resume] last %d resume-PC writes (of %llu total):\n", int(count),
          (unsigned long long)g_ibr_resume_count);
  for (u64 k = count; k >= 1; k--) {
    const ResumeEvent &e = g_ibr_resume_ring[(g_ibr_resume_count - k) % kResumeRingSize];
    fprintf(f, "  f%-6d %-15s %-14s $%06X -> $%06X sp=%04X depth=%d sched=%d\n", e.frame,
            ibr_resume_reason_name(e.reason), ibr_resume_op_name(e.op), e.from, e.to, e.s, int(i8(e.owner_depth)),
            int(i8(e.sched_depth)));
  }
}

// Prints the steps in path, then up to 48 of the newest steps from the ring. Either pointer may be
// null; its heading still appears, without lines below it.
void interp_trace_bail(u32 entry_pc, const TraceStep *path, int path_count, const TraceStep *ring, long total) {
  fprintf(stderr, "[interp_trace] BAIL entry=$%06X total_steps=%ld\n", entry_pc, total);
  fprintf(stderr, "[interp_trace] entry path:\n");
  for (int i = 0; path && i < path_count; i++) fprintf(stderr, "    [%d] $%06X op=$%02X\n", i, path[i].pc, path[i].op);
  const long last = total < 48 ? total : 48;
  fprintf(stderr, "[interp_trace] last %ld steps (the spin):\n", last);
  for (long k = last; ring && k >= 1; k--) {
    const TraceStep &t = ring[(total - k) % kTraceRing];
    fprintf(stderr, "    $%06X op=$%02X\n", t.pc, t.op);
  }
}

const IbrDiagSwitches &ibr_diag_switches() {
  // Taken before the variables are read, so a change during parsing leaves the cache marked with
  // the older generation and the next call parses again.
  const unsigned gen = env_switches_generation();
  if (s_switches_read && gen == s_switches_generation) return s_switches;
  IbrDiagSwitches d{};
  if (const char *v = env_switch_value(&s_pctrace)) d.pctrace = atol(v) > 0 ? atol(v) : 0;
  d.trace = env_switch_set(&s_trace);
  d.dtrace = env_switch_set(&s_dtrace);
  d.xce = env_switch_set(&s_xce);
  d.c2watch = env_switch_set(&s_c2watch);
  d.cyc = parse_pc_range(&s_cyc, &d.cyc_lo, &d.cyc_hi);
  d.watch = parse_pc_range(&s_watch, &d.watch_lo, &d.watch_hi);
  d.watch_frame = -1;
  if (const char *v = env_switch_value(&s_watch_frame)) d.watch_frame = strtol(v, nullptr, 0);
  // watch stays out of this test, so setting DROVANE_IBRWATCH alone leaves per_step false.
  d.per_step = d.pctrace > 0 || d.trace || d.dtrace || d.xce || d.c2watch || d.cyc;
  s_switches = d;
  s_switches_generation = gen;
  s_switches_read = true;
  return s_switches;
}

void ibr_diag_low_exec(const TraceStep &from, u32 pc, const Cpu65 *c, const TraceStep *ring, long traced) {
  if (s_low_exec_lines >= 8) return;
  s_low_exec_lines++;
  fprintf(stderr, "[interp_low_exec] from=$%06X/%02X to=$%06X m=%u x=%u db=$%02X sp=$%04X a=$%04X prior:", from.pc,
          from.op, pc, c->mf, c->xf, c->db, c->sp, c->a);
  print_prior(stderr, ring, traced, 64);
}

void ibr_diag_cop(u32 pc, const Cpu65 *c, const TraceStep *ring, long traced) {
  if (s_cop_lines >= 8) return;
  s_cop_lines++;
  fprintf(stderr, "[interp_cop] pc=$%06X m=%u x=%u db=$%02X sp=$%04X a=$%04X prior:", pc, c->mf, c->xf, c->db, c->sp,
          c->a);
  print_prior(stderr, ring, traced, 16);
}

void ibr_diag_c2watch(const Cpu65 *c, u32 pc) {
  // Accepts $C2FC40 to $C2FF00, both ends included, until 3000 lines are printed.
  if ((pc & 0xFF0000) != 0xC20000 || (pc & 0xFFFF) < 0xFC40 || (pc & 0xFFFF) > 0xFF00 || s_c2w_lines >= 3000) return;
  s_c2w_lines++;
  CpuState *cpu = static_cast<CpuState *>(c->ctx);
  u8 b[4];
  // The u16 cast keeps all four reads inside the bank pb instead of carrying into the next one.
  for (int k = 0; k < 4; k++) b[k] = bus_read8(cpu, c->pb, u16(c->pc + k));
  fprintf(stderr, "[c2w] f=%d pc=$%06X m=%u x=%u e=%u db=$%02X sp=$%04X a=$%04X b=%02X %02X %02X %02X r4804=%02X r4805=%02X r4806=%02X r4807=%02X\n",
          int(g_frame_counter), pc, c->mf, c->xf, c->e, c->db, c->sp, c->a, b[0], b[1], b[2], b[3], sdd1_register(0x4804),
          sdd1_register(0x4805), sdd1_register(0x4806), sdd1_register(0x4807));
}

void ibr_save(IbrSaveRecord *record) {
  if (!record) return;
  u8 *b = record->bytes;
  // Clearing first gives the unused bytes, 4 to 7 and the last two of each cache slot, a fixed
  // value, so equal state makes equal records.
  memset(b, 0, kIbrSaveSize);
  put32(b + 0, kIbrSaveTag);
  put64(b + 8, u64(g_ibr_apu_pending));
  put64(b + 16, g_ibr_write_count);
  put64(b + 24, g_ibr_volatile_reads);
  put64(b + 32, g_ibr_poll_changes);
  put64(b + 40, g_ibr_access_master);
  put32(b + 48, g_ibr_access_count);
  put32(b + 52, g_ibr_in_instruction);
  put32(b + 56, g_ibr_state.resume_pc);
  put32(b + 60, u32(g_ibr_state.wait_flag));
  put64(b + 64, g_ibr_state.deadline);
  // The slots start at byte 72 and take 8 bytes each, so the 584-byte record holds (584 - 72) / 8
  // = 64 of them; kPollCacheSlots cannot exceed that.
  for (int i = 0; i < kPollCacheSlots; i++) {
    u8 *e = b + 72 + 8 * i;
    put32(e, g_ibr_poll_cache[i].address);
    e[4] = g_ibr_poll_cache[i].value;
    e[5] = g_ibr_poll_cache[i].valid;
  }
}

void ibr_restore(const IbrSaveRecord *record) {
  if (!record) return;
  const u8 *b = record->bytes;
  // A record without the tag changes nothing: the test comes before the first assignment.
  if (get32(b) != kIbrSaveTag) return;
  g_ibr_apu_pending = i64(get64(b + 8));
  g_ibr_write_count = get64(b + 16);
  g_ibr_volatile_reads = get64(b + 24);
  g_ibr_poll_changes = get64(b + 32);
  g_ibr_access_master = get64(b + 40);
  g_ibr_access_count = get32(b + 48);
  g_ibr_in_instruction = get32(b + 52);
  // A record read from an image: a PC has 24 bits and the wait flag is a flag.
  const u32 resume = get32(b + 56) & 0xFFFFFF;
  // The change is recorded before the next line overwrites the old PC, and only when the PC really
  // moves.
  if (resume != g_ibr_state.resume_pc) ibr_record_resume(g_ibr_state.resume_pc, resume, 0, kResumeRollback, kResumeOpRestore);
  g_ibr_state.resume_pc = resume;
  g_ibr_state.wait_flag = get32(b + 60) != 0;
  g_ibr_state.deadline = get64(b + 64);
  for (int i = 0; i < kPollCacheSlots; i++) {
    const u8 *e = b + 72 + 8 * i;
    g_ibr_poll_cache[i] = PollCacheEntry{get32(e), e[4], e[5]};
  }
}

void ibr_diag_reset_for_tests() {
  s_switches_read = false;
  s_low_exec_lines = s_cop_lines = s_c2w_lines = 0;
  memset(g_ibr_recent, 0, sizeof g_ibr_recent);
  g_ibr_recent_count = 0;
  memset(g_ibr_edges, 0, sizeof g_ibr_edges);
  g_ibr_edge_count = 0;
}
