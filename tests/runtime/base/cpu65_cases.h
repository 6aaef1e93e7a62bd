// A small notation for 65816 test cases, shared by the case tables and the fast-path checks.
//
// A case is: a setup, the code placed at PB:PC, the expected outcome and the expected data
// accesses. Setup and outcome are space-separated `key=hex` items: registers a x y s d db pb pc,
// the packed status p, e (emulation), wait and stop; `BB:AAAA=xx,yy,...` sets or checks memory;
// `cyc=N` (decimal) is the total of the cycles the steps returned. Registers the outcome does not
// name must keep their setup value (PC moves past the code). The access log lists, in order,
// every access except the reads of the code bytes, as "r 00:0010=80, w 7E:1234=12".
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/base/cpu65.h"
#include "support/flat_bus.h"

struct CpuCase {
  const char *name;
  const char *setup;
  const char *code;
  const char *expect;
  const char *log;  // null: not checked
  int steps = 1;
};

struct CpuPicture {
  u16 a = 0, x = 0, y = 0, s = 0x01FF, d = 0, pc = 0x8000;
  u8 db = 0, pb = 0, p = 0x30, e = 0, wait = 0, stop = 0;
  u32 cycles = 0;
  std::vector<std::pair<u32, u8>> mem;
};

inline std::vector<u8> cpu_case_bytes(const std::string &text, char sep) {
  std::vector<u8> out;
  std::stringstream ss(text);
  std::string item;
  while (std::getline(ss, item, sep))
    if (!item.empty()) out.push_back(u8(strtoul(item.c_str(), nullptr, 16)));
  return out;
}

inline void cpu_case_apply(CpuPicture &pic, const char *text) {
  std::stringstream ss(text ? text : "");
  std::string tok;
  while (ss >> tok) {
    size_t eq = tok.find('=');
    ASSERT_NE(eq, std::string::npos) << tok;
    std::string key = tok.substr(0, eq), value = tok.substr(eq + 1);
    if (key.find(':') != std::string::npos) {
      u32 at = u32(strtoul(key.substr(0, 2).c_str(), nullptr, 16) << 16) |
               u32(strtoul(key.substr(3).c_str(), nullptr, 16));
      for (u8 b : cpu_case_bytes(value, ',')) pic.mem.push_back({at++ & 0xFFFFFF, b});
      continue;
    }
    unsigned long v = strtoul(value.c_str(), nullptr, key == "cyc" ? 10 : 16);
    if (key == "a") pic.a = u16(v);
    else if (key == "x") pic.x = u16(v);
    else if (key == "y") pic.y = u16(v);
    else if (key == "s") pic.s = u16(v);
    else if (key == "d") pic.d = u16(v);
    else if (key == "pc") pic.pc = u16(v);
    else if (key == "db") pic.db = u8(v);
    else if (key == "pb") pic.pb = u8(v);
    else if (key == "p") pic.p = u8(v);
    else if (key == "e") pic.e = u8(v);
    else if (key == "wait") pic.wait = u8(v);
    else if (key == "stop") pic.stop = u8(v);
    else if (key == "cyc") pic.cycles = u32(v);
    else FAIL() << "unknown key " << key;
  }
}

inline void cpu_case_load(Cpu65 *c, const CpuPicture &pic) {
  c->a = pic.a;
  c->x = pic.x;
  c->y = pic.y;
  c->sp = pic.s;
  c->dp = pic.d;
  c->pc = pic.pc;
  c->db = pic.db;
  c->pb = pic.pb;
  c->e = pic.e;
  c->n = (pic.p >> 7) & 1;
  c->v = (pic.p >> 6) & 1;
  c->mf = (pic.p >> 5) & 1;
  c->xf = (pic.p >> 4) & 1;
  c->d = (pic.p >> 3) & 1;
  c->i = (pic.p >> 2) & 1;
  c->z = (pic.p >> 1) & 1;
  c->c = pic.p & 1;
}

// The outcome of one run, for comparing runs with one another.
struct CpuRun {
  std::vector<BusAccess> log;  // fast-path marks dropped
  std::string regs;
  u32 cycles;
};

// Runs the case on `bus` (cleared afterwards) with the given fast paths and checks it.
inline CpuRun cpu_case_run(FlatBus *bus, const CpuCase &k, FastPath fast) {
  SCOPED_TRACE(std::string(k.name) + (fast == FastPath::kNone ? " [byte path]"
                                      : fast == FastPath::kDecline ? " [declining fast path]"
                                                                   : " [fast path]"));
  CpuPicture start;
  cpu_case_apply(start, k.setup);
  std::vector<u8> code = cpu_case_bytes(k.code, ' ');
  Cpu65 core{};
  flat_bus_attach(bus, &core, fast);
  for (auto [at, b] : start.mem) flat_bus_poke(bus, at, {b});
  std::vector<u32> code_at;
  for (size_t n = 0; n < code.size(); n++) {
    code_at.push_back((u32(start.pb) << 16) | u16(start.pc + n));
    flat_bus_poke(bus, code_at.back(), {code[n]});
  }
  cpu_case_load(&core, start);

  u32 cycles = 0;
  for (int n = 0; n < k.steps; n++) cycles += runOpcode(&core);

  CpuPicture want = start;
  want.mem.clear();
  want.pc = u16(start.pc + code.size());
  cpu_case_apply(want, k.expect);
  char got_regs[160], want_regs[160];
  snprintf(got_regs, sizeof got_regs, "a=%04X x=%04X y=%04X s=%04X d=%04X pc=%02X:%04X db=%02X p=%02X e=%d wait=%d stop=%d",
           core.a, core.x, core.y, core.sp, core.dp, core.pb, core.pc, core.db, cpu65_pack_p(&core), core.e,
           core.waiting, core.stopped);
  snprintf(want_regs, sizeof want_regs, "a=%04X x=%04X y=%04X s=%04X d=%04X pc=%02X:%04X db=%02X p=%02X e=%d wait=%d stop=%d",
           want.a, want.x, want.y, want.s, want.d, want.pb, want.pc, want.db, want.p, want.e, want.wait, want.stop);
  EXPECT_EQ(std::string(got_regs), std::string(want_regs));
  EXPECT_EQ(cycles, want.cycles);
  for (auto [at, b] : want.mem) EXPECT_EQ(flat_bus_peek(bus, at), b) << "memory at " << std::hex << at;
  EXPECT_EQ(bus->bad_addresses, 0u);

  if (k.steps == 1) {
    // The instruction's own bytes come first, in order.
    EXPECT_GE(bus->log.size(), code.size());
    for (size_t n = 0; n < code.size() && n < bus->log.size(); n++) {
      EXPECT_EQ(bus->log[n].address, code_at[n]) << "fetch " << n;
      EXPECT_EQ(bus->log[n].write, 0);
    }
  }
  std::vector<BusAccess> data;
  for (const BusAccess &a : bus->log) {
    bool code_read = !a.write && std::find(code_at.begin(), code_at.end(), a.address) != code_at.end();
    if (!code_read) data.push_back(a);
  }
  if (k.log) {
    EXPECT_EQ(flat_bus_format(data), std::string(k.log));
  }

  CpuRun run{flat_bus_plain_log(bus), got_regs, cycles};
  flat_bus_clear(bus);
  return run;
}
