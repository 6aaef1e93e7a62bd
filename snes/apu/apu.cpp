#include "snes/apu/apu.h"

#include <cstdlib>
#include <cstring>

#include "runtime/base/state_stream.h"
#include "snes/apu/audio_stats.h"
#include "snes/apu/dsp.h"
#include "snes/apu/spc700.h"

// The standard SPC700 boot ROM: clears the zero page, signals $AA/$BB on ports 0 and 1 and
// takes uploads through the port handshake. Its reset vector points at its own start.
const u8 kApuIplRom[64] = {
    0xCD, 0xEF, 0xBD, 0xE8, 0x00, 0xC6, 0x1D, 0xD0, 0xFC, 0x8F, 0xAA, 0xF4, 0x8F, 0xBB, 0xF5, 0x78,
    0xCC, 0xF4, 0xD0, 0xFB, 0x2F, 0x19, 0xEB, 0xF4, 0xD0, 0xFC, 0x7E, 0xF4, 0xD0, 0x0B, 0xE4, 0xF5,
    0xCB, 0xF4, 0xD7, 0x00, 0xFC, 0xD0, 0xF3, 0xAB, 0x01, 0x10, 0xEF, 0x7E, 0xF4, 0x10, 0xEB, 0xBA,
    0xF6, 0xDA, 0x00, 0xBA, 0xF4, 0xC4, 0xF4, 0xDD, 0x5D, 0xD0, 0xDB, 0x1F, 0x00, 0x00, 0xC0, 0xFF,
};

ApuPortReadHook g_apu_port_read_hooks[kApuPortHookMax];
int g_apu_port_read_hook_count;

namespace {

// Cycles per stage tick, as a power of two: 128 for timers 0 and 1, 16 for timer 2.
constexpr u32 kTimerShift[3] = {7, 7, 4};

inline void timer_stage_tick(ApuTimer &t) {
  if (!t.enabled) return;
  t.stage = u8(t.stage + 1);
  if (t.stage == t.target) {
    t.stage = 0;
    t.output = (t.output + 1) & 15;
  }
}

// Advances a timer by c cycles exactly as c single cycles would.
inline void timer_advance(ApuTimer &t, u32 shift, u32 c) {
  if (c <= t.divider) [[likely]] {
    t.divider = u8(t.divider - c);
    return;
  }
  const u32 period = 1u << shift;
  u32 rest = c - t.divider - 1;  // cycles after the first reload
  u32 ticks = 1 + (rest >> shift);
  t.divider = u8(period - 1 - (rest & (period - 1)));
  for (u32 k = 0; k < ticks; k++) timer_stage_tick(t);
}

inline void timers_advance(Apu *apu, u32 c) {
  timer_advance(apu->timers[0], kTimerShift[0], c);
  timer_advance(apu->timers[1], kTimerShift[1], c);
  timer_advance(apu->timers[2], kTimerShift[2], c);
}

// The timers count lazily within a run: the cycles pile up and are counted when the SPC700
// touches a timer register, at each sample point and when the run ends.
inline void timers_settle(Apu *apu) {
  if (apu->timer_debt) {
    timers_advance(apu, apu->timer_debt);
    apu->timer_debt = 0;
  }
}

inline bool write_due(const Apu *apu) {
  return apu->queue_write != apu->queue_read &&
         apu->queue[apu->queue_read & (kApuQueueSize - 1)].stamp <= apu->apu_time;
}

inline void start_instruction_if_due(Apu *apu) {
  if (apu->cycles_left == 0) {
    u8 c = spc_run_opcode(apu->spc);
    apu->cycles_left = c ? c : 1;
  }
}

}  // namespace

Apu *apu_new() {
  Apu *apu = static_cast<Apu *>(calloc(1, sizeof(Apu)));
  if (!apu) return nullptr;
  apu->spc = spc_new(apu);
  apu->dsp = dsp_new(apu->ram);
  if (!apu->spc || !apu->dsp) {
    apu_free(apu);
    return nullptr;
  }
  return apu;
}

void apu_free(Apu *apu) {
  if (!apu) return;
  spc_free(apu->spc);
  dsp_free(apu->dsp);
  free(apu);
}

void apu_reset(Apu *apu) {
  apu->ipl_visible = 1;
  spc_reset(apu->spc);
  dsp_reset(apu->dsp);
  memset(apu->ram, 0, sizeof apu->ram);
  apu->dsp_addr = 0;
  apu->cycle_phase = 0;
  memset(apu->input_ports, 0, sizeof apu->input_ports);
  memset(apu->aux, 0, sizeof apu->aux);
  memset(apu->output_ports, 0, sizeof apu->output_ports);
  memset(apu->timers, 0, sizeof apu->timers);
  apu->cycles_left = 7;
  apu->timer_debt = 0;
  apu->apu_time = 0;
  apu->queue_read = apu->queue_write = 0;
  apu->guest_base = apu->apu_base = apu->last_guest = apu->last_stamp = 0;
  apu->mapped = 0;
}

u8 apu_spc_read(Apu *apu, u16 address) {
  if (address >= 0xF0 && address <= 0xFF) {
    switch (address) {
      case 0xF2:
        return apu->dsp_addr;
      case 0xF3:
        return dsp_read(apu->dsp, apu->dsp_addr & 0x7F);
      case 0xF4:
      case 0xF5:
      case 0xF6:
      case 0xF7: {
        u8 v = apu->input_ports[address - 0xF4];
        apu_trace_spc_read(u8(address - 0xF4), v);
        return v;
      }
      case 0xF8:
      case 0xF9:
        return apu->aux[address - 0xF8];
      case 0xFD:
      case 0xFE:
      case 0xFF: {
        timers_settle(apu);
        ApuTimer &t = apu->timers[address - 0xFD];
        u8 v = t.output;
        t.output = 0;
        return v;
      }
      default:  // $F0, $F1, $FA-$FC
        return 0;
    }
  }
  return apu_spc_read_memory(apu, address);
}

void apu_spc_write(Apu *apu, u16 address, u8 value) {
  if (address >= 0xF0 && address <= 0xFF) {
    switch (address) {
      case 0xF1:
        timers_settle(apu);
        for (int i = 0; i < 3; i++) {
          bool on = (value >> i) & 1;
          ApuTimer &t = apu->timers[i];
          if (!t.enabled && on) {
            t.stage = 0;
            t.output = 0;
          }
          t.enabled = on;
        }
        if (value & 0x10) apu->input_ports[0] = apu->input_ports[1] = 0;
        if (value & 0x20) apu->input_ports[2] = apu->input_ports[3] = 0;
        if (value & 0x30) apu->input_epoch++;
        apu->ipl_visible = (value >> 7) & 1;
        break;
      case 0xF2:
        apu->dsp_addr = value;
        break;
      case 0xF3:
        if (apu->dsp_addr < 0x80) dsp_write(apu->dsp, apu->dsp_addr, value);
        break;
      case 0xF4:
      case 0xF5:
      case 0xF6:
      case 0xF7:
        apu_trace_spc_write(u8(address - 0xF4), value);
        apu->output_ports[address - 0xF4] = value;
        break;
      case 0xF8:
      case 0xF9:
        apu->aux[address - 0xF8] = value;
        break;
      case 0xFA:
      case 0xFB:
      case 0xFC:
        timers_settle(apu);
        apu->timers[address - 0xFA].target = value;
        break;
      default:  // $F0, $FD-$FF
        break;
    }
  }
  apu->ram[address] = value;
}

void apu_deliver_port_writes(Apu *apu) {
  while (write_due(apu)) {
    const ApuPortWrite &w = apu->queue[apu->queue_read & (kApuQueueSize - 1)];
    u8 port = w.port & 3;
    apu->input_ports[port] = w.value;
    apu_trace_port_delivery(port, w.value);
    apu->input_epoch++;
    apu->queue_read++;
  }
}

void apu_cycle(Apu *apu) {
  apu_deliver_port_writes(apu);
  start_instruction_if_due(apu);
  apu->cycles_left--;
  if ((apu->cycle_phase & 31) == 0) dsp_step(apu->dsp);
  timers_advance(apu, 1);
  apu->apu_time++;
  apu->cycle_phase++;
}

void apu_run_cycles(Apu *apu, u64 n) {
  // The clock fields stay in locals: the calls below touch only the timer debt (the SPC700,
  // which adds each instruction's cycles and settles the timers) and apu_time (the delivery),
  // which are written back for them. Nothing queues a port write while the board runs.
  u64 time = apu->apu_time;
  u32 phase = apu->cycle_phase;
  u32 left = apu->cycles_left;
  u64 settled = time - apu->timer_debt;  // the time the timers have counted up to
  while (n > 0) {
    // What happens at this cycle: port writes arrive, an instruction due now starts, then
    // the S-DSP makes a sample if one falls here.
    if (apu->queue_write != apu->queue_read) {
      apu->apu_time = time;
      apu_deliver_port_writes(apu);
    }
    if (left == 0) {
      apu->timer_debt = u32(time - settled);
      left = spc_run_batch(apu->spc, 1, 1);
      settled = time + left - apu->timer_debt;
    }
    const u32 at = phase & 31;
    if (at == 0) {
      timers_advance(apu, u32(time - settled));  // keeps the debt within one sample
      settled = time;
      dsp_step(apu->dsp);
    }
    // Up to the next such cycle nothing but the SPC700 acts, so every instruction that
    // starts before it runs in one batch. A wait on a port may go on up to the next port
    // write or the run's end: the S-DSP neither reads nor writes what it waits on.
    u64 quiet = n;
    if (apu->queue_write != apu->queue_read) {
      u64 stamp = apu->queue[apu->queue_read & (kApuQueueSize - 1)].stamp;
      // Anything due was delivered above, so the stamp lies ahead.
      if (stamp > time && stamp - time < quiet) quiet = stamp - time;
    }
    const u64 chunk = quiet < 32 - at ? quiet : 32 - at;
    if (left < chunk) {
      apu->timer_debt = u32(time + left - settled);
      const u64 wait_limit = quiet - left < 0x40000000 ? quiet - left : 0x40000000;
      const u32 ran = spc_run_batch(apu->spc, u32(chunk - left), u32(wait_limit));
      left += ran;
      settled = time + left - apu->timer_debt;
    }
    left -= u32(chunk);
    phase += u32(chunk);
    time += chunk;
    n -= chunk;
  }
  apu->apu_time = time;
  apu->cycle_phase = phase;
  apu->cycles_left = u8(left);
  apu->timer_debt = u32(time - settled);
  timers_settle(apu);
}

bool apu_queue_port_write(Apu *apu, u8 port, u8 value, u64 g) {
  if (apu->queue_write - apu->queue_read >= kApuQueueSize) return false;
  if (!apu->mapped || g < apu->last_guest) {
    apu->guest_base = g;
    apu->apu_base = apu->apu_time;
    apu->mapped = 1;
  }
  u64 stamp = apu->apu_base + (g - apu->guest_base);
  if (g < apu->guest_base || stamp < apu->apu_time) {
    apu->guest_base = g;
    apu->apu_base = apu->apu_time;
    stamp = apu->apu_time;
  }
  if (stamp < apu->last_stamp) stamp = apu->last_stamp;
  apu->queue[apu->queue_write & (kApuQueueSize - 1)] = ApuPortWrite{stamp, u8(port & 3), value};
  apu->queue_write++;
  apu->last_stamp = stamp;
  apu->last_guest = g;
  return true;
}

void apu_write_port_direct(Apu *apu, u8 port, u8 value) {
  apu->input_ports[port & 3] = value;
  apu_trace_port_delivery(port & 3, value);
  apu->input_epoch++;
}

bool apu_run_to_guest_time(Apu *apu, u64 g, u64 budget) {
  if (!apu->mapped || g < apu->guest_base) return true;
  u64 target = apu->apu_base + (g - apu->guest_base);
  if (target < apu->last_stamp) target = apu->last_stamp;
  for (;;) {
    bool due = apu->queue_write != apu->queue_read &&
               apu->queue[apu->queue_read & (kApuQueueSize - 1)].stamp <= target;
    if (apu->apu_time >= target && !due) return true;
    if (budget == 0) return false;
    u64 step = apu->apu_time < target ? target - apu->apu_time : 1;
    if (step > budget) step = budget;
    apu_run_cycles(apu, step);
    budget -= step;
  }
}

void apu_save_load(Apu *apu, StateStream *s) {
  u8 pad[6] = {};
  state_field(s, apu->ram);
  state_field(s, apu->ipl_visible);
  state_field(s, apu->dsp_addr);
  s->io(s, pad, 2);
  state_field(s, apu->cycle_phase);
  state_field(s, apu->input_ports);
  state_field(s, apu->aux);
  state_field(s, apu->output_ports);
  for (ApuTimer &t : apu->timers) {
    state_field(s, t.divider);
    state_field(s, t.stage);
    state_field(s, t.target);
    state_field(s, t.output);
    state_field(s, t.enabled);
  }
  state_field(s, apu->cycles_left);
  memset(pad, 0, sizeof pad);
  s->io(s, pad, 6);
  dsp_save_load(apu->dsp, s);
  spc_save_load(apu->spc, s);
}

void apu_port_queue_snapshot(const Apu *apu, ApuPortQueueSnapshot *out) {
  if (!apu || !out) return;
  memcpy(out->queue, apu->queue, sizeof out->queue);
  out->queue_read = apu->queue_read;
  out->queue_write = apu->queue_write;
  out->apu_time = apu->apu_time;
  out->guest_base = apu->guest_base;
  out->apu_base = apu->apu_base;
  out->last_guest = apu->last_guest;
  out->last_stamp = apu->last_stamp;
  out->mapped = apu->mapped;
}

void apu_port_queue_restore(Apu *apu, const ApuPortQueueSnapshot *in) {
  if (!apu || !in) return;
  memcpy(apu->queue, in->queue, sizeof apu->queue);
  apu->queue_read = in->queue_read;
  apu->queue_write = in->queue_write;
  apu->apu_time = in->apu_time;
  apu->guest_base = in->guest_base;
  apu->apu_base = in->apu_base;
  apu->last_guest = in->last_guest;
  apu->last_stamp = in->last_stamp;
  apu->mapped = in->mapped;
}

u8 apu_port_read_filter(u16 address, u8 byte) {
  int n = g_apu_port_read_hook_count;
  if (n > kApuPortHookMax) n = kApuPortHookMax;
  for (int i = 0; i < n; i++) {
    if (g_apu_port_read_hooks[i] && g_apu_port_read_hooks[i](address, &byte)) break;
  }
  return byte;
}
