/*
 * Records CPU-APU port events in a fixed ring and keeps running totals for the S-DSP's output
 * ring. The port hooks compare a value with what that side last saw or wrote, so a polling loop
 * does not flood the trace, and hand the rest to one recorder that stamps them with the
 * produced-frame total. The per-frame sample hook updates the totals and also drives the printed
 * line, so no line appears while no frames arrive. The file-wide state is plain data, which is why
 * the hooks rely on the caller's guest lock.
 */
#include "snes/apu/audio_stats.h"

#include <cstdio>
#include <cstring>

#include "platform/platform.h"
#include "runtime/base/env_switch.h"
#include "runtime/base/guest_lock.h"
#include "runtime/base/process.h"

namespace {

// The last value per port and side. The two flags mark a fresh write or delivery, so the next read
// is recorded even when the value is the same.
struct PortSeen {
  u8 spc_saw, cpu_saw, spc_wrote;
  u8 input_refreshed, output_written;
};

ApuPortEvent s_ring[kApuTraceCapacity];
// Total events ever recorded, not the number kept; its low 16 bits pick the ring slot.
u64 s_events;
PortSeen s_ports[4];
ApuTracePositionFn s_position;
u8 s_producer;

AudioStats s_stats;
bool s_in_drop_run;
u64 s_last_line_ms;
enum OutputState : u8 { kUndecided, kOff, kOn };
OutputState s_output_state;
FILE *s_output;
bool s_owns_output;
bool s_header_written;

EnvSwitch s_stats_switch{"DROVANE_AUDIO_STATS"};

// Unset, empty or "0" means off, "1" means stderr, and other text is a path to append to. A failed
// open also settles on off, so it is not retried for every line.
void decide_output() {
  const char *v = env_switch_value(&s_stats_switch);
  if (!v || !*v || strcmp(v, "0") == 0) {
    s_output_state = kOff;
  } else if (strcmp(v, "1") == 0) {
    s_output = stderr;
    s_output_state = kOn;
  } else {
    s_output = plat_open_write(v, kPlatWriteAppend);  // the same line endings everywhere
    s_owns_output = s_output != nullptr;
    s_output_state = s_output ? kOn : kOff;
  }
}

}  // namespace

void audio_trace_set_position_source(ApuTracePositionFn fn) { s_position = fn; }

void audio_stats_set_producer(u8 context) { s_producer = context; }

// Out of line, so the per-access checks below stay a few instructions.
[[gnu::noinline]] void apu_trace_record(u8 kind, u8 port, u8 value) {
  // The mask needs a power-of-two capacity: event 65536 lands in slot 0 and overwrites the oldest.
  ApuPortEvent &e = s_ring[s_events & (kApuTraceCapacity - 1)];
  e.sample = s_stats.produced;
  e.frame = i32(g_frame_counter);
  e.vline = 0;
  e.hpos = 0;
  if (s_position) {
    u16 line = 0, dot = 0;
    s_position(&line, &dot);
    e.vline = i16(line);
    e.hpos = dot;
  }
  e.kind = kind;
  e.port = port;
  e.value = value;
  e.zero = 0;
  s_events++;
}

void apu_trace_cpu_write(u8 port, u8 value) { apu_trace_record(kApuEventCpuWrite, port & 3, value); }

void apu_trace_cpu_read(u8 port, u8 value) {
  PortSeen &p = s_ports[port & 3];
  if (value != p.cpu_saw || p.output_written) apu_trace_record(kApuEventCpuRead, port & 3, value);
  p.output_written = 0;
  p.cpu_saw = value;
}

void apu_trace_spc_read(u8 port, u8 value) {
  PortSeen &p = s_ports[port & 3];
  if (value != p.spc_saw || p.input_refreshed) [[unlikely]] apu_trace_record(kApuEventSpcRead, port & 3, value);
  p.input_refreshed = 0;
  p.spc_saw = value;
}

// The flag is set even for an unchanged value: that write leaves no event of its own, but the
// CPU's next read does.
void apu_trace_spc_write(u8 port, u8 value) {
  PortSeen &p = s_ports[port & 3];
  p.output_written = 1;
  if (value != p.spc_wrote) {
    apu_trace_record(kApuEventSpcWrite, port & 3, value);
    p.spc_wrote = value;
  }
}

void apu_trace_port_delivery(u8 port, u8 value) {
  s_ports[port & 3].input_refreshed = 1;
  apu_trace_record(kApuEventDelivery, port & 3, value);
}

u32 apu_port_trace_query(u64 start, u32 max, ApuPortEvent *out, u64 *oldest, u64 *next) {
  GuestLockScope lock;
  u64 n = s_events;
  // With 70000 events recorded, the oldest one kept is 70000 - 65536 = 4464.
  u64 first = n > kApuTraceCapacity ? n - kApuTraceCapacity : 0;
  // This is the total, not the end of the copy. When max cuts the copy short, the next query must
  // start at max(start, oldest) plus the returned count, or events are skipped.
  if (next) *next = n;
  if (oldest) *oldest = first;
  if (!out) return 0;
  u64 from = start > first ? start : first;
  u32 copied = 0;
  for (u64 i = from; i < n && copied < max; i++) out[copied++] = s_ring[i & (kApuTraceCapacity - 1)];
  return copied;
}

u32 dma_trace_query(u32, void *, u32, u8 *overflow) {
  if (overflow) *overflow = 0;
  return 0;
}

namespace {
u64 raw_ticks_ms() {
  u64 f = plat_perf_frequency();
  if (!f) return 0;
  u64 c = plat_perf_counter();
  // Whole seconds and the remainder are scaled apart, because c * 1000 could overflow on a large
  // counter.
  return (c / f) * 1000 + (c % f) * 1000 / f;
}
}  // namespace

u64 audio_ticks_ms() {
  // Milliseconds since the first call, like the host library's tick count.
  static const u64 origin = raw_ticks_ms();
  u64 ms = raw_ticks_ms();
  return ms >= origin ? ms - origin : 0;
}
void audio_stats_sample(i16 left, i16 right, bool dropped, u32 occupancy) {
  if (dropped) {
    // A run counts once, at its first dropped frame. A stored frame, a consume or an S-DSP
    // register write ends it, so drops after one of those count as a new run.
    if (!s_in_drop_run) {
      s_in_drop_run = true;
      s_stats.drop_runs++;
    }
    s_stats.dropped++;
    if (left > 256 || left < -256 || right > 256 || right < -256) s_stats.dropped_audible++;
  } else {
    s_in_drop_run = false;
  }
  // Dropped frames count as produced too; frames held back by output_muted never get here.
  s_stats.produced++;
  if (s_producer == 1) s_stats.produced_ctx1++;
  if (s_producer == 2) s_stats.produced_ctx2++;
  if (occupancy > s_stats.high_water) s_stats.high_water = occupancy;

  // The clock is only read once every 512 frames (16 ms of audio): a line a second needs no more.
  if ((s_stats.produced & 511) != 1) return;
  u64 now = audio_ticks_ms();
  if (now - s_last_line_ms < 1000) return;
  s_last_line_ms = now;
  // The switch is first read when a line is due, not at startup.
  if (s_output_state == kUndecided) decide_output();
  if (s_output_state != kOn) return;
  if (!s_header_written) {
    fputs("# ms produced consumed dropped dropped_audible drop_runs underflows consume_calls occupancy hiwater "
          "prod_cpu prod_audio missing_frames priming\n",
          s_output);
    s_header_written = true;
  }
  fprintf(s_output, "%llu %llu %llu %llu %llu %llu %llu %llu %u %u %llu %llu %llu %llu\n", (unsigned long long)now,
          (unsigned long long)s_stats.produced, (unsigned long long)s_stats.consumed,
          (unsigned long long)s_stats.dropped, (unsigned long long)s_stats.dropped_audible,
          (unsigned long long)s_stats.drop_runs, (unsigned long long)s_stats.underflows,
          (unsigned long long)s_stats.consume_calls, occupancy, s_stats.high_water,
          (unsigned long long)s_stats.produced_ctx1, (unsigned long long)s_stats.produced_ctx2,
          (unsigned long long)s_stats.missing_frames, (unsigned long long)s_stats.priming_blocks);
  fflush(s_output);
}

void audio_stats_note_consume(u32 consumed, u32) {
  s_stats.consumed += consumed;
  s_stats.consume_calls++;
  s_in_drop_run = false;
}

void audio_stats_note_dsp_write(u8, u8) { s_in_drop_run = false; }

void audio_stats_note_underflow(u32, u32 missing) {
  s_stats.underflows++;
  s_stats.missing_frames += missing;
}

void audio_stats_note_priming(u32) { s_stats.priming_blocks++; }

AudioStats audio_stats_get() { return s_stats; }

void audio_stats_reset_for_tests() {
  memset(s_ring, 0, sizeof s_ring);
  s_events = 0;
  memset(s_ports, 0, sizeof s_ports);
  s_position = nullptr;
  s_producer = 0;
  s_stats = AudioStats{};
  s_in_drop_run = false;
  s_last_line_ms = 0;
  // Only a file opened here is closed, never stderr.
  if (s_owns_output && s_output) fclose(s_output);
  s_output = nullptr;
  s_owns_output = false;
  s_output_state = kUndecided;
  s_header_written = false;
}
