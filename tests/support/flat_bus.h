// A flat 16 MiB memory for driving a 65816 core in tests. Every access is logged in order,
// byte by byte (address, value, read or write, and whether it came through a 16-bit fast path).
#pragma once

#include <string>
#include <vector>

#include "runtime/base/cpu65.h"

struct BusAccess {
  u32 address;
  u8 value;
  u8 write;  // 0 read, 1 write
  u8 fast;   // 1 when the byte moved through read16/write16
  u8 rmw;    // write16 was told the store is a read-modify-write
  bool operator==(const BusAccess &o) const = default;
};

// How the bus answers the 16-bit fast paths.
enum class FastPath { kNone, kDecline, kAccept };

struct FlatBus {
  std::vector<u8> mem;  // 16 MiB
  std::vector<BusAccess> log;
  bool logging = true;
  FastPath fast = FastPath::kNone;
  u64 bad_addresses = 0;  // accesses above $FFFFFF (the core must never make one)
  std::vector<u32> poked;  // addresses set by flat_bus_poke, for flat_bus_clear
};

void flat_bus_init(FlatBus *bus);
// Zeroes every byte poked or written since the last clear and empties the log: much cheaper
// than a fresh 16 MiB between cases. Writes are only known while logging is on.
void flat_bus_clear(FlatBus *bus);
// Binds a core to the bus with the chosen fast-path behaviour (the core's ctx becomes the bus).
void flat_bus_attach(FlatBus *bus, Cpu65 *core, FastPath fast);
void flat_bus_poke(FlatBus *bus, u32 address, std::initializer_list<u8> bytes);
u8 flat_bus_peek(const FlatBus *bus, u32 address);
// Copies a LoROM image into banks $00-$7D at $8000-$FFFF, 32 KiB per bank.
void flat_bus_load_lorom(FlatBus *bus, const std::vector<u8> &image);

// The log with the fast-path marks dropped, for comparing runs with and without fast paths.
std::vector<BusAccess> flat_bus_plain_log(const FlatBus *bus);
// "r 00:1234=56" per access, comma separated.
std::string flat_bus_format(const std::vector<BusAccess> &log);

u8 flat_bus_read8(void *ctx, u32 address);
void flat_bus_write8(void *ctx, u32 address, u8 value);
bool flat_bus_read16(void *ctx, u32 lo, u32 hi, u16 *out);
bool flat_bus_write16(void *ctx, u32 lo, u32 hi, u16 value, bool rmw);
