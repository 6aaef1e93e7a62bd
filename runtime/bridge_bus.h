// The interpreter bridge's bus hooks: every interpreted access goes through the shared bus with
// its master-cycle charge, counts of writes and of reads of addresses that change behind the
// CPU's back, a small cache that notices when such a read returns something new, and the APU
// debt that interpreted time owes the audio unit, settled in batches.
#pragma once

#include "runtime/base/types.h"

struct CpuState;

struct PollCacheEntry {
  u32 address;  // 24-bit
  u8 value;
  u8 valid;
};
constexpr int kPollCacheSlots = 64;

extern u32 g_ibr_in_instruction;   // accesses are charged only while set
extern u32 g_ibr_access_count;     // accesses of the instruction in flight
extern u64 g_ibr_access_master;    // and their master cycles
extern u64 g_ibr_write_count;
extern u64 g_ibr_volatile_reads;
extern u64 g_ibr_poll_changes;
extern PollCacheEntry g_ibr_poll_cache[kPollCacheSlots];
extern i64 g_ibr_apu_pending;      // master cycles not yet settled with the APU

// APU cycles per master cycle: one frame of each.
constexpr double kIbrApuPerMaster = 17088.0 / 357368.0;

// The core's callbacks; ctx is the CpuState.
u8 ibr_bus_read8(void *ctx, u32 address);
bool ibr_bus_read16(void *ctx, u32 address_low, u32 address_high, u16 *out);
void ibr_bus_write8(void *ctx, u32 address, u8 value);
bool ibr_bus_write16(void *ctx, u32 address_low, u32 address_high, u16 value, bool rmw);

// Low work RAM, the PPU read and APU ports, coprocessor registers, the serial pads and HVBJOY
// in the system banks; banks $40-$7F/$C0-$FF only on an S-DD1 board.
bool ibr_is_volatile_address(u32 address);
inline u32 ibr_poll_slot(u32 address) { return (address ^ (address >> 8) ^ (address >> 16)) % kPollCacheSlots; }

void ibr_apu_flush(CpuState *cpu);
// DROVANE_LLE_APU_FLUSH_THRESH, read once (default 1024, negative values 0).
i64 ibr_apu_flush_threshold();

// Zeroes the counters, the cache and the debt. Tests and the save record's tests only.
void ibr_bus_reset_for_tests();
