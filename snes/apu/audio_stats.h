// Audio telemetry: the trace ring of CPU-APU port traffic and the running counters of the
// S-DSP output ring, written once a second when DROVANE_AUDIO_STATS asks for it. Observes
// only; nothing here changes emulation. Every call is made with the guest lock held.
#pragma once

#include "runtime/base/types.h"

struct ApuPortEvent {
  u64 sample;  // S-DSP frames produced so far
  i32 frame;   // g_frame_counter
  i16 vline;   // beam line, 0 without a position source
  u16 hpos;    // beam position in the line
  u8 kind;     // kApuEvent*
  u8 port;     // 0-3
  u8 value;
  u8 zero;
};

enum : u8 {
  kApuEventCpuWrite = 4,    // the CPU wrote a port (every write)
  kApuEventSpcRead = 5,     // the SPC700 saw a new input value
  kApuEventSpcWrite = 6,    // the SPC700 changed an output port
  kApuEventCpuRead = 7,     // the CPU saw a new output value
  kApuEventDelivery = 8,    // a CPU write reached an input port
};

constexpr u64 kApuTraceCapacity = 65536;

// The machine's beam position (line, dot) for stamping trace events.
using ApuTracePositionFn = void (*)(u16 *line, u16 *dot);
void audio_trace_set_position_source(ApuTracePositionFn fn);

// 1 while the emulation thread runs the APU inside a sync, 0 otherwise.
void audio_stats_set_producer(u8 context);

void apu_trace_cpu_write(u8 port, u8 value);
void apu_trace_cpu_read(u8 port, u8 value);
void apu_trace_spc_read(u8 port, u8 value);
void apu_trace_spc_write(u8 port, u8 value);
void apu_trace_port_delivery(u8 port, u8 value);
void apu_trace_record(u8 kind, u8 port, u8 value);

// Copies kept events from max(start, oldest) on, at most `max`; returns how many. Takes the
// guest lock. `oldest` and `next` are optional.
u32 apu_port_trace_query(u64 start, u32 max, ApuPortEvent *out, u64 *oldest, u64 *next);

// This system keeps no DMA events: clears the overflow flag and returns 0.
u32 dma_trace_query(u32 frame, void *out, u32 max, u8 *overflow);

void audio_stats_sample(i16 left, i16 right, bool dropped, u32 occupancy);
void audio_stats_note_consume(u32 consumed, u32 remaining);
void audio_stats_note_dsp_write(u8 reg, u8 value);
void audio_stats_note_underflow(u32 occupancy, u32 missing);
void audio_stats_note_priming(u32 occupancy);

// The system's millisecond tick count.
u64 audio_ticks_ms();

struct AudioStats {
  u64 produced, produced_ctx1, produced_ctx2;
  u64 dropped, dropped_audible, drop_runs;
  u64 consumed, consume_calls;
  u64 underflows, missing_frames, priming_blocks;
  u32 high_water;
};
AudioStats audio_stats_get();

// Tests only: clears the counters, the trace ring and the output decision.
void audio_stats_reset_for_tests();
