#include "support/flat_bus.h"

#include <cstdio>

namespace {

constexpr u32 kBusSize = 1u << 24;

u32 checked(FlatBus *bus, u32 address) {
  if (address >= kBusSize) {
    bus->bad_addresses++;
    address &= kBusSize - 1;
  }
  return address;
}

void note(FlatBus *bus, u32 address, u8 value, bool write, bool fast, bool rmw) {
  if (bus->logging) bus->log.push_back({address, value, u8(write), u8(fast), u8(rmw)});
}

}  // namespace

void flat_bus_init(FlatBus *bus) {
  bus->mem.assign(kBusSize, 0);
  bus->log.clear();
  bus->logging = true;
  bus->fast = FastPath::kNone;
  bus->bad_addresses = 0;
  bus->poked.clear();
}

void flat_bus_clear(FlatBus *bus) {
  for (const BusAccess &a : bus->log)
    if (a.write) bus->mem[a.address] = 0;
  for (u32 at : bus->poked) bus->mem[at] = 0;
  bus->poked.clear();
  bus->log.clear();
  bus->bad_addresses = 0;
}

void flat_bus_attach(FlatBus *bus, Cpu65 *core, FastPath fast) {
  bus->fast = fast;
  core->ctx = bus;
  core->read8 = flat_bus_read8;
  core->write8 = flat_bus_write8;
  core->read16 = fast == FastPath::kNone ? nullptr : flat_bus_read16;
  core->write16 = fast == FastPath::kNone ? nullptr : flat_bus_write16;
}

void flat_bus_poke(FlatBus *bus, u32 address, std::initializer_list<u8> bytes) {
  for (u8 b : bytes) {
    u32 at = address++ & (kBusSize - 1);
    bus->mem[at] = b;
    bus->poked.push_back(at);
  }
}

u8 flat_bus_peek(const FlatBus *bus, u32 address) { return bus->mem[address & (kBusSize - 1)]; }

void flat_bus_load_lorom(FlatBus *bus, const std::vector<u8> &image) {
  for (size_t at = 0; at < image.size() && at / 0x8000 < 0x7E; at++)
    bus->mem[((at / 0x8000) << 16) | 0x8000 | (at % 0x8000)] = image[at];
}

std::vector<BusAccess> flat_bus_plain_log(const FlatBus *bus) {
  std::vector<BusAccess> out = bus->log;
  for (BusAccess &a : out) a.fast = a.rmw = 0;
  return out;
}

std::string flat_bus_format(const std::vector<BusAccess> &log) {
  std::string out;
  char one[32];
  for (const BusAccess &a : log) {
    snprintf(one, sizeof one, "%s%c %02X:%04X=%02X", out.empty() ? "" : ", ", a.write ? 'w' : 'r',
             unsigned(a.address >> 16), unsigned(a.address & 0xFFFF), a.value);
    out += one;
  }
  return out;
}

u8 flat_bus_read8(void *ctx, u32 address) {
  FlatBus *bus = static_cast<FlatBus *>(ctx);
  address = checked(bus, address);
  u8 v = bus->mem[address];
  note(bus, address, v, false, false, false);
  return v;
}

void flat_bus_write8(void *ctx, u32 address, u8 value) {
  FlatBus *bus = static_cast<FlatBus *>(ctx);
  address = checked(bus, address);
  bus->mem[address] = value;
  note(bus, address, value, true, false, false);
}

bool flat_bus_read16(void *ctx, u32 lo, u32 hi, u16 *out) {
  FlatBus *bus = static_cast<FlatBus *>(ctx);
  if (bus->fast != FastPath::kAccept) return false;
  lo = checked(bus, lo);
  hi = checked(bus, hi);
  u8 l = bus->mem[lo], h = bus->mem[hi];
  note(bus, lo, l, false, true, false);
  note(bus, hi, h, false, true, false);
  *out = u16(l | (h << 8));
  return true;
}

bool flat_bus_write16(void *ctx, u32 lo, u32 hi, u16 value, bool rmw) {
  FlatBus *bus = static_cast<FlatBus *>(ctx);
  if (bus->fast != FastPath::kAccept) return false;
  lo = checked(bus, lo);
  hi = checked(bus, hi);
  // Logged in the order the byte path would use, so runs with and without it compare equal.
  if (rmw) {
    bus->mem[hi] = u8(value >> 8);
    note(bus, hi, u8(value >> 8), true, true, true);
    bus->mem[lo] = u8(value);
    note(bus, lo, u8(value), true, true, true);
  } else {
    bus->mem[lo] = u8(value);
    note(bus, lo, u8(value), true, true, false);
    bus->mem[hi] = u8(value >> 8);
    note(bus, hi, u8(value >> 8), true, true, false);
  }
  return true;
}
