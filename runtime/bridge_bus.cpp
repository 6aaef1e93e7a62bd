#include "runtime/bridge_bus.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/base/cpu_state.h"
#include "runtime/base/env_switch.h"
#include "runtime/base/process.h"
#include "snes/apu/apu.h"
#include "snes/apu/apu_sync.h"
#include "snes/bus.h"
#include "snes/cart.h"
#include "snes/snes.h"

u32 g_ibr_in_instruction;
u32 g_ibr_access_count;
u64 g_ibr_access_master;
u64 g_ibr_write_count;
u64 g_ibr_volatile_reads;
u64 g_ibr_poll_changes;
u64 g_ibr_nonram_reads;
PollCacheEntry g_ibr_poll_cache[kPollCacheSlots];
i64 g_ibr_apu_pending;

namespace {

EnvSwitch s_noapu{"DROVANE_INTERP_NOAPU"};
EnvSwitch s_port_diag{"DROVANE_APU_PORT_DIAG"};
EnvSwitch s_regwrite_diag{"DROVANE_REGWRITE_DIAG"};
EnvSwitch s_flush_thresh{"DROVANE_LLE_APU_FLUSH_THRESH"};

bool s_settle_each_flush;  // tests: every flush settles at once

int s_port_read_lines;
u16 s_port_last_read = 0xFFFF;
int s_port_write_lines;

inline bool system_bank(u32 address) { return !(address & 0x400000); }
inline bool apu_port(u32 address) { return system_bank(address) && (address & 0xFFC0) == 0x2140; }

inline void charge(u32 address) { ibr_charge(1, bus_access_cycles(address)); }

inline CpuState *cpu_of(void *ctx) { return static_cast<CpuState *>(ctx); }

// The addresses DROVANE_REGWRITE_DIAG reports writes to, in any bank.
inline bool regwrite_range(u32 address) { return u16(address) >= 0x2100 && u16(address) <= 0x43FF; }
bool regwrite_diag(u32 address) { return regwrite_range(address) && env_switch_set(&s_regwrite_diag); }

void sync_after_port_write() {
  if (!g_snes || !g_snes->apu) return;
  apu_owe_to_cpu();
}

// The full decode, out of line so the plain path needs no saved registers. The plain path
// serves only work RAM and ROM, so the non-RAM count is taken here alone.
[[gnu::noinline]] u8 read8_decoded(CpuState *cpu, u32 address) {
  if (!snes_reg_event_only(address)) snes_clock_sync(g_snes, cpu->master_cycles);
  const BusAccessClass k = bus_classify(address);
  ibr_charge(1, k.cycles);
  if (!k.ram_or_rom) g_ibr_nonram_reads++;
  if (k.vol) g_ibr_volatile_reads++;
  if (apu_port(address)) ibr_apu_owe(cpu);  // the port read settles
  const u8 v = bus_read8_full(cpu, u8(address >> 16), u16(address));
  if (k.vol) ibr_poll_note(address & 0xFFFFFF, v);
  return v;
}

}  // namespace

u8 ibr_bus_read8(void *ctx, u32 address) {
  CpuState *cpu = cpu_of(ctx);
  u8 plain;
  if (ibr_bus_read8_plain(cpu, ibr_bus_cart(), address, &plain)) [[likely]] return plain;
  return read8_decoded(cpu, address);
}

namespace {

// Both bytes plain memory: the two 8-bit reads the core would make, in one call. Nothing is
// done unless both are plain, so a decline leaves the core a clean pair of 8-bit reads.
bool read16_plain(CpuState *cpu, u32 lo, u32 hi, u16 *out) {
  Cart *cart = ibr_bus_cart();
  u32 cycles_lo, cycles_hi;
  bool vol_lo, vol_hi;
  const u8 *p_lo = bus_plain_read(cart, cpu->wram, lo, &cycles_lo, &vol_lo);
  if (!p_lo) return false;
  const u8 *p_hi = bus_plain_read(cart, cpu->wram, hi, &cycles_hi, &vol_hi);
  if (!p_hi) return false;
  const u8 v_lo = ibr_plain_take(cpu, cart, lo, p_lo, cycles_lo, vol_lo);
  const u8 v_hi = ibr_plain_take(cpu, cart, hi, p_hi, cycles_hi, vol_hi);
  *out = u16(v_lo | v_hi << 8);
  return true;
}

// The I/O word read, and plain pairs that are not both work RAM.
[[gnu::noinline]] bool read16_decoded(CpuState *cpu, u32 lo, u32 hi, u16 *out) {
  const u16 a = u16(lo);
  if (hi != lo + 1 || a < 0x2000 || a > 0x5FFE || !system_bank(lo)) return read16_plain(cpu, lo, hi, out);
  if (!snes_reg_event_only(lo) || !snes_reg_event_only(hi)) snes_clock_sync(g_snes, cpu->master_cycles);
  charge(lo);
  charge(hi);
  g_ibr_nonram_reads++;  // $2000-$5FFF of a system bank
  const bool vol_lo = bus_is_volatile(lo), vol_hi = bus_is_volatile(hi);
  if (vol_lo || vol_hi) g_ibr_volatile_reads++;
  if (apu_port(lo)) ibr_apu_owe(cpu);
  const u16 v = bus_read16(cpu, u8(lo >> 16), a);
  *out = v;
  if (a == 0x2140 && env_switch_set(&s_port_diag) && v != s_port_last_read && s_port_read_lines < 256) {
    s_port_read_lines++;
    s_port_last_read = v;
    fprintf(stderr, "[apu_port] read $2140=%04X pc-master=%llu pending=%llu\n", v,
            (unsigned long long)cpu->master_cycles, (unsigned long long)g_ibr_apu_pending);
  }
  if (vol_lo || vol_hi) {
    ibr_poll_note(lo & 0xFFFFFF, u8(v));
    ibr_poll_note(hi & 0xFFFFFF, u8(v >> 8));
  }
  return true;
}

}  // namespace

bool ibr_bus_read16(void *ctx, u32 lo, u32 hi, u16 *out) {
  CpuState *cpu = cpu_of(ctx);
  Cart *cart = ibr_bus_cart();
  const i32 off_lo = bus_wram_offset(u8(lo >> 16), u16(lo)), off_hi = bus_wram_offset_of_pair(lo, off_lo, hi);
  if (off_lo >= 0 && off_hi >= 0 && !(cart && cart->type == kCartSdd1)) [[likely]] {
    // Two work-RAM bytes: the two 8-bit reads, of which the second leaves its address and byte
    // on the bus; volatile below $2000 of the system banks.
    const u8 v_lo = cpu->wram[off_lo], v_hi = cpu->wram[off_hi];
    ibr_charge(2, 2 * kBusWramCycles);
    if (cart) cart_set_last_access(cart, u8(hi >> 16), u16(hi));
    cpu->mdr = v_hi;
    if (system_bank(lo)) ibr_volatile_note(lo, v_lo);
    if (system_bank(hi)) ibr_volatile_note(hi, v_hi);
    *out = u16(v_lo | v_hi << 8);
    return true;
  }
  return read16_decoded(cpu, lo, hi, out);
}

namespace {

// Every write but a plain work-RAM store.
[[gnu::noinline]] void write8_decoded(CpuState *cpu, u32 address, u8 value) {
  const bool diag = regwrite_diag(address);
  if (diag) fprintf(stderr, "[regwrite] -> $%04X = %02X\n", unsigned(u16(address)), value);
  charge(address);
  g_ibr_write_count++;
  if (!bus_plain_write(cpu, address, value)) {
    snes_clock_sync(g_snes, cpu->master_cycles);
    if (!apu_port(address)) {
      bus_write8(cpu, u8(address >> 16), u16(address), value);
    } else {
      if (env_switch_set(&s_port_diag) && s_port_write_lines < 131072) {
        s_port_write_lines++;
        fprintf(stderr, "[apu_port] write $%04X=%02X master=%llu\n", unsigned(u16(address)), value,
                (unsigned long long)cpu->master_cycles);
      }
      ibr_apu_owe(cpu);  // the port write settles
      bus_write8(cpu, u8(address >> 16), u16(address), value);
      sync_after_port_write();
    }
  }
  if (diag) fprintf(stderr, "[regwrite]    $%04X done\n", unsigned(u16(address)));
}

// The I/O word write; every other pair declines.
[[gnu::noinline]] bool write16_decoded(CpuState *cpu, u32 lo, u32 hi, u16 value, bool rmw) {
  const u16 a = u16(lo);
  if (rmw || hi != lo + 1 || a < 0x2000 || a > 0x5FFE || !system_bank(lo)) return false;
  snes_clock_sync(g_snes, cpu->master_cycles);
  charge(lo);
  charge(hi);
  g_ibr_write_count++;
  if (apu_port(lo)) {
    if (env_switch_set(&s_port_diag) && s_port_write_lines < 131072) {
      s_port_write_lines++;
      fprintf(stderr, "[apu_port] writew $%04X=%04X master=%llu\n", unsigned(a), value,
              (unsigned long long)cpu->master_cycles);
    }
    ibr_apu_owe(cpu);
    bus_write16(cpu, u8(lo >> 16), a, value);
    sync_after_port_write();
  } else {
    bus_write16(cpu, u8(lo >> 16), a, value);
  }
  return true;
}

}  // namespace

void ibr_bus_write8(void *ctx, u32 address, u8 value) {
  CpuState *cpu = cpu_of(ctx);
  if (!regwrite_range(address) && bus_plain_write(cpu, address, value)) [[likely]] {
    ibr_charge(1, kBusWramCycles);
    g_ibr_write_count++;
    return;
  }
  write8_decoded(cpu, address, value);
}

bool ibr_bus_write16(void *ctx, u32 lo, u32 hi, u16 value, bool rmw) {
  CpuState *cpu = cpu_of(ctx);
  // Two work-RAM bytes: the two 8-bit writes the core would make instead, so two counted writes.
  if (!regwrite_range(lo) && !regwrite_range(hi) && bus_plain_write16(cpu, lo, hi, value, rmw)) [[likely]] {
    ibr_charge(2, 2 * kBusWramCycles);
    g_ibr_write_count += 2;
    return true;
  }
  return write16_decoded(cpu, lo, hi, value, rmw);
}

void ibr_apu_owe(CpuState *cpu) {
  if (env_switch_set(&s_noapu)) {
    g_ibr_apu_pending = 0;
    return;
  }
  if (g_ibr_apu_pending == 0) return;
  Snes *s = g_snes;
  if (s) {
    g_apu_last_touch_master = cpu->master_cycles;
    // On an SA-1 board's guest clock, or a continuous one with its time base, the guest time
    // alone moves the unit; otherwise the budget does first.
    bool guest_clock = false;
    if (g_apu_clock_armed) {
      const bool sa1 = s->cart && s->cart->type == kCartSa1 && s->cart->sa1;
      const bool time_base = s->apu && s->apu->mapped;
      guest_clock = sa1 || (g_apu_clock_continuous && time_base);
    }
    if (!guest_clock) {
      s->apu_budget += double(g_ibr_apu_pending) * kIbrApuPerMaster;
      g_apu_owed += snes_catchup_apu(s);
    }
    if (s->apu) apu_owe_to_cpu();
  }
  g_ibr_apu_pending = 0;
  if (s_settle_each_flush) apu_settle();
}

void ibr_apu_flush(CpuState *cpu) {
  ibr_apu_owe(cpu);
  apu_settle();
}

void ibr_apu_settle_each_flush_for_tests(bool on) { s_settle_each_flush = on; }

i64 ibr_apu_flush_threshold() {
  // The switch is cached; the run loop asks once per call, so parsing here costs nothing.
  const char *v = env_switch_value(&s_flush_thresh);
  if (!v || !*v) return 1024;
  const long long t = strtoll(v, nullptr, 0);
  return t < 0 ? 0 : i64(t);
}

void ibr_bus_reset_for_tests() {
  g_ibr_in_instruction = 0;
  g_ibr_access_count = 0;
  g_ibr_access_master = 0;
  g_ibr_write_count = 0;
  g_ibr_volatile_reads = 0;
  g_ibr_poll_changes = 0;
  g_ibr_nonram_reads = 0;
  memset(g_ibr_poll_cache, 0, sizeof g_ibr_poll_cache);
  g_ibr_apu_pending = 0;
  if (g_snes) g_snes->clock_behind = 0, g_snes->clock_quiet = 0;
  s_port_read_lines = 0;
  s_port_last_read = 0xFFFF;
  s_port_write_lines = 0;
}
