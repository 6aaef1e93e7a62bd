// Instruction-level behaviour of the 65816 core: every addressing mode, the extra-cycle rules,
// wrap rules at page and bank edges, 16-bit access order, status changes, stack, control flow,
// block moves, BRK/COP/RTI, and that the 16-bit fast paths change nothing but the call count.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/base/cpu65.h"
#include "support/flat_bus.h"

namespace {

// The notation of a case.
//
// A case is: a setup, the code placed at PB:PC, the expected outcome and the expected data
// accesses. Setup and outcome are space-separated `key=hex` items: registers a x y s d db pb pc,
// the packed status p, e (emulation), wait and stop; `BB:AAAA=xx,yy,...` sets or checks memory;
// `cyc=N` (decimal) is the total of the cycles the steps returned. Registers the outcome does not
// name must keep their setup value (PC moves past the code). The access log lists, in order,
// every access except the reads of the code bytes, as "r 00:0010=80, w 7E:1234=12".
struct CpuCase {
  // Put into the failure trace together with the path in use, so it should tell the case apart
  // from its neighbours in the table.
  const char *name;
  // Laid over the defaults of CpuPicture, so it lists just what differs from them. An empty setup,
  // as for NOP, runs from the defaults alone.
  const char *setup;
  // Hex bytes separated by spaces. Their number also sets the expected PC: three bytes at 8000
  // give 8003 unless the outcome names another pc.
  const char *code;
  // Laid over a copy of the start state, so leaving a register out is itself a check that it did
  // not change. The cycle count starts at 0 there, so an outcome without cyc= would demand 0
  // cycles.
  const char *expect;
  // An empty string is still a check: it demands that the code makes no data access at all.
  const char *log;  // null: not checked
  // Number of runOpcode calls. A block move does one byte per call, so moving three bytes takes 3.
  // With exactly one step the order of the code fetches is checked as well.
  int steps = 1;
};

// Register state in the terms of the notation. A run uses it twice: as the state to load into the
// core, and as the state wanted at the end. The status stays packed here, while the core keeps its
// flags apart.
struct CpuPicture {
  // A is held at full width even when the case runs with 8-bit A, so that a case can show what
  // happens to the upper byte: a=12FF becomes a=1200 after an 8-bit INC.
  u16 a = 0, x = 0, y = 0, s = 0x01FF, d = 0, pc = 0x8000;
  // wait and stop describe an outcome: cpu_case_load does not copy them into the core, which
  // starts with both at zero.
  u8 db = 0, pb = 0, p = 0x30, e = 0, wait = 0, stop = 0;
  // Read from the wanted state, and compared there with the sum over the steps.
  u32 cycles = 0;
  // Pairs of a 24-bit address and a byte, in the order of the text. In a setup a later pair for
  // the same address overwrites the earlier one; in an outcome each pair is compared, so two
  // different values for one address cannot both hold.
  std::vector<std::pair<u32, u8>> mem;
};

// Splits the text at `sep` and reads the items as hex: a space for code, a comma for memory lists.
// Empty items are skipped, so a doubled separator adds no byte and an empty text gives an empty
// list. An item keeps its low 8 bits, so it should have at most two digits.
std::vector<u8> cpu_case_bytes(const std::string &text, char sep) {
  std::vector<u8> out;
  std::stringstream ss(text);
  std::string item;
  while (std::getline(ss, item, sep))
    if (!item.empty()) out.push_back(u8(strtoul(item.c_str(), nullptr, 16)));
  return out;
}

// Overlays the items of `text` on `pic` and leaves the rest alone, which lets one parser serve
// both the setup (over the defaults) and the outcome (over the start state). Items apply from left
// to right, so a repeated register takes its last value. A malformed item records a fatal failure
// and leaves this function, but not its caller.
void cpu_case_apply(CpuPicture &pic, const char *text) {
  // A null text counts as an empty one, since a std::string cannot be made from a null pointer.
  std::stringstream ss(text ? text : "");
  std::string tok;
  while (ss >> tok) {
    size_t eq = tok.find('=');
    ASSERT_NE(eq, std::string::npos) << tok;
    std::string key = tok.substr(0, eq), value = tok.substr(eq + 1);
    // A colon in the key marks a memory item. The bank is taken from the first two characters and
    // the address from the fourth on, so the bank must be written with exactly two digits.
    if (key.find(':') != std::string::npos) {
      // For example, 13:0008 gives 13 << 16 | 0008 = 130008 hex.
      u32 at = u32(strtoul(key.substr(0, 2).c_str(), nullptr, 16) << 16) |
               u32(strtoul(key.substr(3).c_str(), nullptr, 16));
      // The address counts on through the full 24 bits, not within the bank: a second byte after
      // 00:FFFF belongs to 01:0000. Cases whose access wraps inside bank 0 therefore name 00:FFFF
      // and 00:0000 as two items. After FF:FFFF the mask leads back to 00:0000.
      for (u8 b : cpu_case_bytes(value, ',')) pic.mem.push_back({at++ & 0xFFFFFF, b});
      continue;
    }
    // Cycle counts are read in base 10, so cyc=21 is three block-move steps of 7; in base 16 it
    // would be 33.
    unsigned long v = strtoul(value.c_str(), nullptr, key == "cyc" ? 10 : 16);
    // The value is cut to the width of the field it goes to. A key that matches none of these
    // names ends in FAIL, so a mistyped register cannot pass as something silently left unchecked.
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

// Writes the picture straight into the core's fields and adjusts nothing. Combinations the
// processor would normalise, such as a stack pointer outside page 1 in emulation mode, go in as
// the setup states them.
void cpu_case_load(Cpu65 *c, const CpuPicture &pic) {
  c->a = pic.a;
  c->x = pic.x;
  c->y = pic.y;
  c->sp = pic.s;
  c->dp = pic.d;
  c->pc = pic.pc;
  c->db = pic.db;
  c->pb = pic.pb;
  // The emulation flag is a key of its own because it has no bit in the packed status.
  c->e = pic.e;
  // Spreads the packed status over the core's single flags, bit 7 first; cpu65_pack_p joins them
  // again for the comparison. For p=CF (1100 1111) the flags n, v, d, i, z and c become 1, while
  // mf and xf become 0.
  c->n = (pic.p >> 7) & 1;
  c->v = (pic.p >> 6) & 1;
  // A set mf means 8-bit A and memory, a set xf 8-bit index registers. So p=20 runs with 8-bit A
  // and 16-bit X and Y, and p=00 with all of them at 16 bits.
  c->mf = (pic.p >> 5) & 1;
  c->xf = (pic.p >> 4) & 1;
  c->d = (pic.p >> 3) & 1;
  c->i = (pic.p >> 2) & 1;
  c->z = (pic.p >> 1) & 1;
  c->c = pic.p & 1;
}

// The outcome of one run, for comparing runs with one another.
struct CpuRun {
  // Taken from the bus itself and not from the filtered list that is compared with the case's log,
  // so comparing two runs also compares their code fetches.
  std::vector<BusAccess> log;  // fast-path marks dropped
  // The same text the run was checked with, so a difference between two runs prints the full
  // register state of both.
  std::string regs;
  // Sum of what runOpcode returned over the steps of the case.
  u32 cycles;
};

// Runs the case on `bus` (cleared afterwards) with the given fast paths and checks it.
CpuRun cpu_case_run(FlatBus *bus, const CpuCase &k, FastPath fast) {
  // The same case goes through here once per path, and the checks sit on the same lines each time,
  // so the trace has to say which case and which path failed.
  SCOPED_TRACE(std::string(k.name) + (fast == FastPath::kNone ? " [byte path]"
                                      : fast == FastPath::kDecline ? " [declining fast path]"
                                                                   : " [fast path]"));
  CpuPicture start;
  cpu_case_apply(start, k.setup);
  std::vector<u8> code = cpu_case_bytes(k.code, ' ');
  // The braces zero the whole core, which matters for the waiting and stopped fields that
  // cpu_case_load leaves alone.
  Cpu65 core{};
  flat_bus_attach(bus, &core, fast);
  // Setup memory goes in before the code, so where the two overlap the code bytes win.
  for (auto [at, b] : start.mem) flat_bus_poke(bus, at, {b});
  // Addresses of the code bytes in order, kept for two later uses: checking the fetches and
  // telling them from data reads.
  std::vector<u32> code_at;
  for (size_t n = 0; n < code.size(); n++) {
    // The offset is cut to 16 bits before the bank is joined on, because the program counter wraps
    // within its bank. Three bytes at 01:FFFE lie at 01:FFFE, 01:FFFF and 01:0000.
    code_at.push_back((u32(start.pb) << 16) | u16(start.pc + n));
    flat_bus_poke(bus, code_at.back(), {code[n]});
  }
  cpu_case_load(&core, start);

  u32 cycles = 0;
  // A step is one call, not always a whole instruction: a block move returns after each byte with
  // PC back on itself until the count runs out.
  for (int n = 0; n < k.steps; n++) cycles += runOpcode(&core);

  // The order of the next four statements matters: copy the start, drop its memory, move PC past
  // the code, and let the outcome override last.
  CpuPicture want = start;
  // Memory from the setup is no expectation. If it stayed, INC on 00:1234=FF would be required to
  // leave both the old FF and the new 00 at that address.
  want.mem.clear();
  // Wraps within the bank like the fetches: FFFE plus three bytes is 0001. Taken branches, jumps,
  // returns and unfinished block moves replace it with a pc= of their own.
  want.pc = u16(start.pc + code.size());
  cpu_case_apply(want, k.expect);
  // The longest line the format gives is 74 characters for 0/1 flags, well inside the buffers.
  char got_regs[160], want_regs[160];
  // Both states are printed with the same format and compared as text, so one failure shows all
  // registers side by side. The two format strings must stay identical: a new field added to just
  // one of them would fail every case.
  snprintf(got_regs, sizeof got_regs, "a=%04X x=%04X y=%04X s=%04X d=%04X pc=%02X:%04X db=%02X p=%02X e=%d wait=%d stop=%d",
           core.a, core.x, core.y, core.sp, core.dp, core.pb, core.pc, core.db, cpu65_pack_p(&core), core.e,
           core.waiting, core.stopped);
  snprintf(want_regs, sizeof want_regs, "a=%04X x=%04X y=%04X s=%04X d=%04X pc=%02X:%04X db=%02X p=%02X e=%d wait=%d stop=%d",
           want.a, want.x, want.y, want.s, want.d, want.pb, want.pc, want.db, want.p, want.e, want.wait, want.stop);
  EXPECT_EQ(std::string(got_regs), std::string(want_regs));
  EXPECT_EQ(cycles, want.cycles);
  // Looks at the addresses the outcome names and no others. A stray write elsewhere shows up in
  // the access log instead, provided the case gives one.
  for (auto [at, b] : want.mem) EXPECT_EQ(flat_bus_peek(bus, at), b) << "memory at " << std::hex << at;
  EXPECT_EQ(bus->bad_addresses, 0u);

  // Over several steps the fetches of a later instruction follow the data accesses of an earlier
  // one, so the bytes come first only within a single step.
  if (k.steps == 1) {
    // The instruction's own bytes come first, in order.
    EXPECT_GE(bus->log.size(), code.size());
    // Bounded by both sizes because EXPECT_GE reports a short log but does not stop the run, and
    // indexing past its end would follow.
    for (size_t n = 0; n < code.size() && n < bus->log.size(); n++) {
      EXPECT_EQ(bus->log[n].address, code_at[n]) << "fetch " << n;
      // A write to a code address is no fetch, even if it stands at the right place in the log.
      EXPECT_EQ(bus->log[n].write, 0);
    }
  }
  std::vector<BusAccess> data;
  for (const BusAccess &a : bus->log) {
    // Drops reads by address, not by position, so it also works for several steps that fetch the
    // same code again. A data read from one of the code's own addresses would vanish too, so a
    // case that checks such reads must keep its data apart from its code. Writes always stay in.
    bool code_read = !a.write && std::find(code_at.begin(), code_at.end(), a.address) != code_at.end();
    if (!code_read) data.push_back(a);
  }
  // The round trips pass null here. Their handler's RTI lies outside the code bytes, so its fetch
  // at 00:9000 would count as a data read.
  if (k.log) {
    EXPECT_EQ(flat_bus_format(data), std::string(k.log));
  }

  // The log must be copied out before the bus is cleared in the next line.
  CpuRun run{flat_bus_plain_log(bus), got_regs, cycles};
  // The bus is shared by all runs, so nothing of this case may reach the next one. The checks
  // above are all EXPECTs, and a fatal failure while parsing leaves just the parser, so a failed
  // case still gets here.
  flat_bus_clear(bus);
  return run;
}



// Defaults: native mode, p=30 (8-bit A and index, I clear), S=$01FF, D=0, DB=PB=0, PC=$8000.
const CpuCase kCases[] = {
    // Immediate operands and register widths
    {"LDA #imm 8-bit keeps B", "a=AB00", "A9 80", "a=AB80 p=B0 cyc=2", ""},
    {"LDA #imm 16-bit", "p=00", "A9 34 12", "a=1234 p=00 cyc=3", ""},
    {"LDA #imm operand wraps within the bank", "p=00 pb=01 pc=FFFE", "A9 34 12", "a=1234 pc=0001 cyc=3", ""},
    {"LDX #imm 16-bit", "p=20", "A2 00 80", "x=8000 p=A0 cyc=3", ""},
    {"LDY #imm 8-bit zero", "y=0000", "A0 00", "p=32 cyc=2", ""},

    // Direct page, direct page indexed, stack relative
    {"LDA d", "00:0010=7F", "A5 10", "a=007F cyc=3", "r 00:0010=7F"},
    {"LDA d: D low byte not zero costs a cycle", "d=0001 00:0011=01", "A5 10", "a=0001 cyc=4", "r 00:0011=01"},
    {"LDA d: page-aligned D costs nothing", "d=0100 00:0110=01", "A5 10", "a=0001 cyc=3", "r 00:0110=01"},
    {"LDA d 16-bit wraps to 00:0000", "p=00 d=FF00 00:FFFF=34 00:0000=12", "A5 FF", "a=1234 cyc=4",
     "r 00:FFFF=34, r 00:0000=12"},
    {"LDA d,X with 16-bit X wraps in bank 0", "p=20 d=FF00 x=0020 00:0010=55", "B5 F0", "a=0055 cyc=4",
     "r 00:0010=55"},
    {"LDX d,Y", "y=0005 00:0015=80", "B6 10", "x=0080 p=B0 cyc=4", "r 00:0015=80"},
    {"STA d,X in emulation mode leaves the page", "e=1 a=0042 x=0020", "95 F0", "00:0110=42 cyc=4",
     "w 00:0110=42"},
    {"LDA d,X with unaligned D", "d=0001 x=0001 00:0012=03", "B5 10", "a=0003 cyc=5", "r 00:0012=03"},
    {"LDA sr,S", "s=01F0 00:01F3=09", "A3 03", "a=0009 cyc=4", "r 00:01F3=09"},
    {"LDA sr,S 16-bit wraps in bank 0", "p=00 s=FFFE 00:0001=CD 00:0002=AB", "A3 03", "a=ABCD p=80 cyc=5",
     "r 00:0001=CD, r 00:0002=AB"},
    {"STA sr,S ignores D", "d=0001 a=0011 s=01F0", "83 01", "00:01F1=11 cyc=4", "w 00:01F1=11"},

    // Absolute, indexed, long
    {"LDA abs uses DB", "db=7E 7E:1234=99", "AD 34 12", "a=0099 p=B0 cyc=4", "r 7E:1234=99"},
    {"LDA abs 16-bit reads the high byte from the next bank", "p=00 db=12 12:FFFF=34 13:0000=12", "AD FF FF",
     "a=1234 cyc=5", "r 12:FFFF=34, r 13:0000=12"},
    {"LDA abs,X leaving the page costs a cycle", "x=0001 db=7E 7E:1300=01", "BD FF 12", "a=0001 cyc=5",
     "r 7E:1300=01"},
    {"LDA abs,X within the page", "x=0001 db=7E 7E:1201=01", "BD 00 12", "a=0001 cyc=4", "r 7E:1201=01"},
    {"LDA abs,X with 16-bit X within the page", "p=20 x=0001 db=7E 7E:1201=01", "BD 00 12", "a=0001 cyc=5",
     "r 7E:1201=01"},
    {"LDA abs,X with 16-bit X leaving the page", "p=20 x=0001 db=7E 7E:1300=01", "BD FF 12", "a=0001 cyc=5",
     "r 7E:1300=01"},
    {"STA abs,X never pays for the page", "a=0055 x=0001 db=7E", "9D FF 12", "7E:1300=55 cyc=5", "w 7E:1300=55"},
    {"STA abs,X with 16-bit X", "p=20 a=0055 x=0001 db=7E", "9D 00 12", "7E:1201=55 cyc=5", "w 7E:1201=55"},
    {"LDA abs,X wraps at the top of memory", "p=20 db=FF x=0002 00:0001=77", "BD FF FF", "a=0077 cyc=5",
     "r 00:0001=77"},
    {"LDA abs,Y leaving the page", "y=0010 db=01 01:2005=03", "B9 F5 1F", "a=0003 cyc=5", "r 01:2005=03"},
    {"LDA long", "12:3456=01", "AF 56 34 12", "a=0001 cyc=5", "r 12:3456=01"},
    {"LDA long 16-bit wraps at the top of memory", "p=00 FF:FFFF=34 00:0000=12", "AF FF FF FF", "a=1234 cyc=6",
     "r FF:FFFF=34, r 00:0000=12"},
    {"LDA long,X enters the next bank without a page cycle", "x=0001 13:0000=05", "BF FF FF 12", "a=0005 cyc=5",
     "r 13:0000=05"},

    // Indirect modes
    {"LDA (d)", "db=7E 00:0010=00,90 7E:9000=42", "B2 10", "a=0042 cyc=5",
     "r 00:0010=00, r 00:0011=90, r 7E:9000=42"},
    {"LDA (d): pointer wraps in bank 0", "d=FF00 db=01 00:FFFF=00 00:0000=20 01:2000=11", "B2 FF", "a=0011 cyc=5",
     "r 00:FFFF=00, r 00:0000=20, r 01:2000=11"},
    {"LDA (d,X)", "x=0004 db=02 00:0014=34,12 02:1234=66", "A1 10", "a=0066 cyc=6",
     "r 00:0014=34, r 00:0015=12, r 02:1234=66"},
    {"LDA (d),Y leaving the page", "y=0001 db=7E 00:0010=FF,12 7E:1300=01", "B1 10", "a=0001 cyc=6",
     "r 00:0010=FF, r 00:0011=12, r 7E:1300=01"},
    {"LDA (d),Y within the page, unaligned D", "d=0001 y=0001 db=7E 00:0011=00,12 7E:1201=01", "B1 10",
     "a=0001 cyc=6", "r 00:0011=00, r 00:0012=12, r 7E:1201=01"},
    {"STA (d),Y never pays for the page", "a=0009 y=0001 db=7E 00:0010=FF,12", "91 10", "7E:1300=09 cyc=6",
     "r 00:0010=FF, r 00:0011=12, w 7E:1300=09"},
    {"LDA [d]", "00:0010=34,12,7F 7F:1234=88", "A7 10", "a=0088 p=B0 cyc=6",
     "r 00:0010=34, r 00:0011=12, r 00:0012=7F, r 7F:1234=88"},
    {"LDA [d]: pointer bytes wrap in bank 0", "d=FF00 00:FFFE=00 00:FFFF=10 00:0000=05 05:1000=01", "A7 FE",
     "a=0001 cyc=6", "r 00:FFFE=00, r 00:FFFF=10, r 00:0000=05, r 05:1000=01"},
    {"LDA [d],Y enters the next bank", "y=0001 00:0010=FF,FF,7F 80:0000=02", "B7 10", "a=0002 cyc=6",
     "r 00:0010=FF, r 00:0011=FF, r 00:0012=7F, r 80:0000=02"},
    {"LDA [d],Y 16-bit with unaligned D", "p=00 d=0001 y=0002 00:0011=00,20,7E 7E:2002=CD,AB", "B7 10",
     "a=ABCD p=80 cyc=8", "r 00:0011=00, r 00:0012=20, r 00:0013=7E, r 7E:2002=CD, r 7E:2003=AB"},
    {"LDA (sr,S),Y crosses into the next bank", "s=01F0 y=0010 db=12 00:01F2=F8,FF 13:0008=04", "B3 02",
     "a=0004 cyc=7", "r 00:01F2=F8, r 00:01F3=FF, r 13:0008=04"},

    // 16-bit data: store order, read-modify-write order and cycles
    {"STA abs 16-bit writes low then high", "p=00 a=ABCD", "8D 34 12", "00:1234=CD,AB cyc=5",
     "w 00:1234=CD, w 00:1235=AB"},
    {"INC abs 16-bit writes high then low", "p=00 00:1234=FF,00", "EE 34 12", "00:1234=00,01 cyc=8",
     "r 00:1234=FF, r 00:1235=00, w 00:1235=01, w 00:1234=00"},
    {"INC abs 8-bit", "00:1234=FF", "EE 34 12", "00:1234=00 p=32 cyc=6", "r 00:1234=FF, w 00:1234=00"},
    {"ASL abs,X 16-bit pays neither page nor index", "p=00 x=0001 00:1300=01,80", "1E FF 12",
     "00:1300=02,00 p=01 cyc=9", "r 00:1300=01, r 00:1301=80, w 00:1301=00, w 00:1300=02"},
    {"LSR d", "00:0010=01", "46 10", "00:0010=00 p=33 cyc=5", "r 00:0010=01, w 00:0010=00"},
    {"ROL d,X 8-bit", "p=31 x=0001 00:0011=80", "36 10", "00:0011=01 p=31 cyc=6", "r 00:0011=80, w 00:0011=01"},
    {"ROR abs 16-bit", "p=01 00:1234=00,00", "6E 34 12", "00:1234=00,80 p=80 cyc=8",
     "r 00:1234=00, r 00:1235=00, w 00:1235=80, w 00:1234=00"},
    {"DEC d,X 16-bit with unaligned D", "p=00 d=0001 x=0002 00:0013=00,00", "D6 10", "00:0013=FF,FF p=80 cyc=9",
     "r 00:0013=00, r 00:0014=00, w 00:0014=FF, w 00:0013=FF"},
    {"TSB d sets Z from A AND memory", "a=000F 00:0010=F0", "04 10", "00:0010=FF p=32 cyc=5",
     "r 00:0010=F0, w 00:0010=FF"},
    {"TRB abs 16-bit", "p=00 a=00FF 00:1234=3C,12", "1C 34 12", "00:1234=00,12 cyc=8",
     "r 00:1234=3C, r 00:1235=12, w 00:1235=12, w 00:1234=00"},
    {"STZ abs,X 16-bit", "p=00 x=0002 00:1236=FF,FF", "9E 34 12", "00:1236=00,00 cyc=6",
     "w 00:1236=00, w 00:1237=00"},
    {"STZ d", "00:0010=FF", "64 10", "00:0010=00 cyc=3", "w 00:0010=00"},
    {"STX abs 16-bit", "p=20 x=BEEF", "8E 00 20", "00:2000=EF,BE cyc=5", "w 00:2000=EF, w 00:2001=BE"},
    {"STY d,X 8-bit", "x=0001 y=0042", "94 10", "00:0011=42 cyc=4", "w 00:0011=42"},
    {"LDY abs,X with 16-bit index pays twice", "p=20 x=0001 00:1201=34,12", "BC 00 12", "y=1234 cyc=6",
     "r 00:1201=34, r 00:1202=12"},
    {"LDX abs,Y leaving the page", "y=0001 00:1300=05", "BE FF 12", "x=0005 cyc=5", "r 00:1300=05"},
    {"LDA (d) 16-bit", "p=00 db=7E 00:0010=00,90 7E:9000=01,02", "B2 10", "a=0201 cyc=6",
     "r 00:0010=00, r 00:0011=90, r 7E:9000=01, r 7E:9001=02"},

    // Compare, BIT, logic, arithmetic
    {"CPX #imm 16-bit", "p=20 x=1000", "E0 01 10", "p=A0 cyc=3", ""},
    {"CPY d 8-bit", "y=0080 00:0010=80", "C4 10", "p=33 cyc=3", "r 00:0010=80"},
    {"CMP d 16-bit equal", "p=00 a=1234 00:0010=34,12", "C5 10", "p=03 cyc=4", "r 00:0010=34, r 00:0011=12"},
    {"CMP #imm 8-bit ignores B", "a=FF10", "C9 20", "p=B0 cyc=2", ""},
    {"BIT d 16-bit takes N and V from bits 15 and 14", "p=00 a=0001 00:0010=00,C0", "24 10", "p=C2 cyc=4",
     "r 00:0010=00, r 00:0011=C0"},
    {"BIT #imm changes only Z", "p=F0 a=0001", "89 02", "p=F2 cyc=2", ""},
    {"BIT abs,X leaving the page", "x=0001 a=0040 00:1300=40", "3C FF 12", "p=70 cyc=5", "r 00:1300=40"},
    {"AND #imm 8-bit", "a=12F0", "29 3C", "a=1230 cyc=2", ""},
    {"ORA #imm 8-bit", "a=12F0", "09 0F", "a=12FF p=B0 cyc=2", ""},
    {"EOR #imm 8-bit", "a=12F0", "49 F0", "a=1200 p=32 cyc=2", ""},
    {"ADC overflow", "a=007F", "69 01", "a=0080 p=F0 cyc=2", ""},
    {"ADC 16-bit carry out", "p=01 a=FFFF", "69 00 00", "a=0000 p=03 cyc=3", ""},
    {"SBC borrow", "a=0000", "E9 01", "a=00FE p=B0 cyc=2", ""},
    {"SBC 16-bit overflow", "p=01 a=8000", "E9 01 00", "a=7FFF p=41 cyc=3", ""},
    {"ADC decimal $19+$01", "p=38 a=0019", "69 01", "a=0020 p=38 cyc=2", ""},
    {"ADC decimal $99+$01", "p=38 a=0099", "69 01", "a=0000 p=3B cyc=2", ""},
    {"SBC decimal $00-$01", "p=39 a=0000", "E9 01", "a=0099 p=B8 cyc=2", ""},
    {"ADC decimal 16-bit $1999+$0001", "p=08 a=1999", "69 01 00", "a=2000 p=08 cyc=3", ""},
    {"ADC decimal 16-bit $9999+$0001", "p=08 a=9999", "69 01 00", "a=0000 p=0B cyc=3", ""},
    {"ADC decimal 16-bit $4567+$4433 with carry in", "p=09 a=4567", "69 33 44", "a=9001 p=C8 cyc=3", ""},
    {"SBC decimal 16-bit $1000-$0001", "p=09 a=1000", "E9 01 00", "a=0999 p=09 cyc=3", ""},
    {"SBC decimal 16-bit $0000-$0001", "p=09 a=0000", "E9 01 00", "a=9999 p=88 cyc=3", ""},

    // Register operations and transfers
    {"INC A 8-bit keeps B", "a=12FF", "1A", "a=1200 p=32 cyc=2", ""},
    {"DEC A 16-bit", "p=00 a=0000", "3A", "a=FFFF p=80 cyc=2", ""},
    {"ASL A 8-bit", "a=1281", "0A", "a=1202 p=31 cyc=2", ""},
    {"ROL A 8-bit keeps B", "p=31 a=1280", "2A", "a=1201 p=31 cyc=2", ""},
    {"ROR A 16-bit", "p=01 a=0001", "6A", "a=8000 p=81 cyc=2", ""},
    {"LSR A 16-bit", "p=00 a=8001", "4A", "a=4000 p=01 cyc=2", ""},
    {"INX 8-bit wraps", "x=00FF", "E8", "x=0000 p=32 cyc=2", ""},
    {"DEY 16-bit", "p=20 y=0000", "88", "y=FFFF p=A0 cyc=2", ""},
    {"TAX 8-bit index", "a=1234", "AA", "x=0034 cyc=2", ""},
    {"TAX 16-bit index takes all of A", "p=20 a=1234", "AA", "x=1234 cyc=2", ""},
    {"TAY 16-bit", "p=00 a=8000", "A8", "y=8000 p=80 cyc=2", ""},
    {"TXA 8-bit keeps B", "a=1200 x=0081", "8A", "a=1281 p=B0 cyc=2", ""},
    {"TYA 16-bit", "p=00 y=0000 a=1234", "98", "a=0000 p=02 cyc=2", ""},
    {"TSX 8-bit", "s=01F0", "BA", "x=00F0 p=B0 cyc=2", ""},
    {"TXY / TYX 16-bit", "p=20 x=8001", "9B", "y=8001 p=A0 cyc=2", ""},
    {"TYX 8-bit", "y=0000 x=0012", "BB", "x=0000 p=32 cyc=2", ""},
    {"TCS in emulation copies 16 bits", "e=1 a=1234", "1B", "s=1234 cyc=2", ""},
    {"TXS in emulation leaves page 1", "e=1 x=0034", "9A", "s=0034 cyc=2", ""},
    {"TSC is 16-bit", "s=81F0 a=0000", "3B", "a=81F0 p=B0 cyc=2", ""},
    {"TCD is 16-bit", "a=1280", "5B", "d=1280 cyc=2", ""},
    {"TDC is 16-bit", "d=8000", "7B", "a=8000 p=B0 cyc=2", ""},
    {"XBA sets N and Z from the new low byte", "a=1200", "EB", "a=0012 cyc=3", ""},
    {"XBA to a zero low byte", "a=0080", "EB", "a=8000 p=32 cyc=3", ""},

    // Stack
    {"PHA 16-bit pushes high first", "p=00 a=ABCD", "48", "s=01FD 00:01FE=CD,AB cyc=4",
     "w 00:01FF=AB, w 00:01FE=CD"},
    {"PHA 8-bit", "a=ABCD", "48", "s=01FE 00:01FF=CD cyc=3", "w 00:01FF=CD"},
    {"PLA 16-bit pulls low first", "p=00 s=01FD 00:01FE=00,80", "68", "a=8000 s=01FF p=80 cyc=5",
     "r 00:01FE=00, r 00:01FF=80"},
    {"PLA 8-bit keeps B", "a=1200 s=01FE 00:01FF=00", "68", "s=01FF p=32 cyc=4", "r 00:01FF=00"},
    {"PHX 16-bit", "p=20 x=1234", "DA", "s=01FD 00:01FE=34,12 cyc=4", "w 00:01FF=12, w 00:01FE=34"},
    {"PHY 8-bit", "y=0042", "5A", "s=01FE 00:01FF=42 cyc=3", "w 00:01FF=42"},
    {"PLY 8-bit", "s=01FE 00:01FF=80", "7A", "y=0080 s=01FF p=B0 cyc=4", "r 00:01FF=80"},
    {"PLX 16-bit", "p=20 s=01FD 00:01FE=00,00", "FA", "x=0000 s=01FF p=22 cyc=5", "r 00:01FE=00, r 00:01FF=00"},
    {"PHD in emulation wraps byte by byte in page 1", "e=1 s=0100 d=1234", "0B",
     "s=01FE 00:0100=12 00:01FF=34 cyc=4", "w 00:0100=12, w 00:01FF=34"},
    {"PLD in emulation wraps into page 1", "e=1 s=01FF 00:0100=34,12", "2B", "d=1234 s=0101 cyc=5",
     "r 00:0100=34, r 00:0101=12"},
    {"PHA in emulation at the page bottom", "e=1 s=0100 a=0077", "48", "s=01FF 00:0100=77 cyc=3", "w 00:0100=77"},
    {"PHB", "db=80", "8B", "s=01FE 00:01FF=80 cyc=3", "w 00:01FF=80"},
    {"PLB sets N and Z", "db=12 s=01FE 00:01FF=00", "AB", "db=00 s=01FF p=32 cyc=4", "r 00:01FF=00"},
    {"PHK", "pb=05", "4B", "s=01FE 00:01FF=05 cyc=3", "w 00:01FF=05"},
    {"PHP in emulation", "e=1 p=31", "08", "s=01FE 00:01FF=31 cyc=3", "w 00:01FF=31"},
    {"PEA $C2AE clears Y", "p=20 y=1234", "F4 AE C2", "y=0000 s=01FD 00:01FE=AE,C2 cyc=5",
     "w 00:01FF=C2, w 00:01FE=AE"},
    {"PEA $C2AF leaves Y", "p=20 y=1234", "F4 AF C2", "s=01FD 00:01FE=AF,C2 cyc=5", "w 00:01FF=C2, w 00:01FE=AF"},
    {"PEI with unaligned D", "d=0001 00:0011=34,12", "D4 10", "s=01FD 00:01FE=34,12 cyc=7",
     "r 00:0011=34, r 00:0012=12, w 00:01FF=12, w 00:01FE=34"},
    {"PER", "", "62 10 00", "s=01FD 00:01FE=13,80 cyc=6", "w 00:01FF=80, w 00:01FE=13"},

    // Branches and jumps
    {"BNE taken", "", "D0 05", "pc=8007 cyc=3", ""},
    {"BNE not taken", "p=32", "D0 05", "cyc=2", ""},
    {"BEQ back across a page in emulation mode", "e=1 p=32", "F0 FB", "pc=7FFD cyc=3", ""},
    {"BMI / BPL / BVC / BVS / BCC / BCS", "p=C1", "30 02", "pc=8004 cyc=3", ""},
    {"BCC not taken", "p=31", "90 02", "cyc=2", ""},
    {"BVC taken", "p=30", "50 80", "pc=7F82 cyc=3", ""},
    {"BRA wraps within the bank", "pb=01 pc=FFFE", "80 05", "pc=0005 cyc=3", ""},
    {"BRL", "", "82 FD FF", "pc=8000 cyc=4", ""},
    {"JMP abs keeps the bank", "pb=05", "4C 34 12", "pc=1234 cyc=3", ""},
    {"JML long", "", "5C 56 34 12", "pb=12 pc=3456 cyc=4", ""},
    {"JMP (abs) reads its pointer in bank 0", "pb=05 00:1000=34,12", "6C 00 10", "pc=1234 cyc=5",
     "r 00:1000=34, r 00:1001=12"},
    {"JMP (abs,X) reads its pointer in the program bank, wrapping", "pb=05 p=20 x=0001 05:FFFF=34 05:0000=12",
     "7C FE FF", "pc=1234 cyc=6", "r 05:FFFF=34, r 05:0000=12"},
    {"JML [abs]", "pb=05 00:1000=56,34,12", "DC 00 10", "pb=12 pc=3456 cyc=6",
     "r 00:1000=56, r 00:1001=34, r 00:1002=12"},
    {"JSR abs pushes the address of its last byte", "", "20 00 90", "pc=9000 s=01FD 00:01FE=02,80 cyc=6",
     "w 00:01FF=80, w 00:01FE=02"},
    {"JSR (abs,X) reads its pointer before pushing", "x=0002 00:9002=00,A0", "FC 00 90",
     "pc=A000 s=01FD 00:01FE=02,80 cyc=8", "r 00:9002=00, r 00:9003=A0, w 00:01FF=80, w 00:01FE=02"},
    {"JSL pushes PB then PC-1", "pb=03", "22 56 34 12", "pb=12 pc=3456 s=01FC 00:01FD=03,80,03 cyc=8",
     "w 00:01FF=03, w 00:01FE=80, w 00:01FD=03"},
    {"RTS", "s=01FD 00:01FE=02,90", "60", "pc=9003 s=01FF cyc=6", "r 00:01FE=02, r 00:01FF=90"},
    {"RTL adds 1 without a bank carry", "s=01FC 00:01FD=FF,FF,12", "6B", "pb=12 pc=0000 s=01FF cyc=6",
     "r 00:01FD=FF, r 00:01FE=FF, r 00:01FF=12"},
    {"RTI in native mode", "s=01FB 00:01FC=C3,34,12,05", "40", "pb=05 pc=1234 p=C3 s=01FF cyc=7",
     "r 00:01FC=C3, r 00:01FD=34, r 00:01FE=12, r 00:01FF=05"},
    {"RTI in emulation pulls PB too and keeps 8-bit registers", "e=1 s=01FB 00:01FC=C3,34,12,05", "40",
     "pb=05 pc=1234 p=F3 s=01FF cyc=7", "r 00:01FC=C3, r 00:01FD=34, r 00:01FE=12, r 00:01FF=05"},
    {"RTI to 8-bit index clears the high bytes", "p=00 x=1234 y=5678 s=01FB 00:01FC=30,00,90,00", "40",
     "pc=9000 p=30 x=0034 y=0078 s=01FF cyc=7", "r 00:01FC=30, r 00:01FD=00, r 00:01FE=90, r 00:01FF=00"},

    // BRK, COP, WAI, STP, WDM, NOP
    {"BRK in native mode", "pb=05 p=0B 00:FFE6=00,C0", "00 EE", "pb=00 pc=C000 p=07 s=01FB 00:01FC=0B,02,80,05 cyc=8",
     "w 00:01FF=05, w 00:01FE=80, w 00:01FD=02, w 00:01FC=0B, r 00:FFE6=00, r 00:FFE7=C0"},
    {"BRK in emulation mode pushes PB as well", "e=1 pb=03 p=38 00:FFFE=00,C0", "00 EE",
     "pb=00 pc=C000 p=34 s=01FB 00:01FC=38,02,80,03 cyc=7",
     "w 00:01FF=03, w 00:01FE=80, w 00:01FD=02, w 00:01FC=38, r 00:FFFE=00, r 00:FFFF=C0"},
    {"COP in native mode", "pb=02 00:FFE4=00,B0", "02 01", "pb=00 pc=B000 p=34 s=01FB 00:01FC=30,02,80,02 cyc=8",
     "w 00:01FF=02, w 00:01FE=80, w 00:01FD=02, w 00:01FC=30, r 00:FFE4=00, r 00:FFE5=B0"},
    {"COP in emulation mode uses the native vector and pushes PB", "e=1 s=0101 00:FFE4=00,B0", "02 01",
     "pc=B000 p=34 s=01FD 00:0100=80 00:0101=00 00:01FF=02 00:01FE=30 cyc=8",
     "w 00:0101=00, w 00:0100=80, w 00:01FF=02, w 00:01FE=30, r 00:FFE4=00, r 00:FFE5=B0"},
    {"WAI", "", "CB", "wait=1 cyc=3", ""},
    {"STP", "", "DB", "stop=1 cyc=3", ""},
    {"WDM skips its operand", "", "42 FF", "cyc=2", ""},
    {"NOP", "", "EA", "cyc=2", ""},

    // Status register changes
    {"REP #$30 in native mode", "x=0012", "C2 30", "p=00 cyc=3", ""},
    {"REP in emulation keeps M and X", "e=1 p=FF", "C2 FF", "p=30 cyc=3", ""},
    {"SEP #$10 clears the index high bytes", "p=20 x=1234 y=5678", "E2 10", "p=30 x=0034 y=0078 cyc=3", ""},
    {"SEP #$20 keeps B", "p=00 a=1234", "E2 20", "p=20 cyc=3", ""},
    {"PLP in emulation forces M and X", "e=1 s=01FE 00:01FF=00", "28", "p=30 s=01FF cyc=4", "r 00:01FF=00"},
    {"PLP in native mode", "s=01FE 00:01FF=CF", "28", "p=CF s=01FF cyc=4", "r 00:01FF=CF"},
    {"XCE into emulation", "p=01 x=1234 y=ABCD s=1FF0", "FB", "e=1 p=30 x=0034 y=00CD s=01F0 cyc=2", ""},
    {"XCE out of emulation keeps 8-bit registers", "e=1", "FB", "e=0 p=31 cyc=2", ""},
    {"CLC SEC CLI SEI CLV CLD SED", "p=70", "B8", "p=30 cyc=2", ""},
    {"SED", "", "F8", "p=38 cyc=2", ""},
    {"SEI", "", "78", "p=34 cyc=2", ""},

    // Block moves: 7 cycles a byte, one byte per step
    {"MVN moves A+1 bytes", "p=20 a=0002 x=1000 y=2000 01:1000=11,22,33", "54 7E 01",
     "a=FFFF x=1003 y=2003 db=7E 7E:2000=11,22,33 cyc=21",
     "r 01:1000=11, w 7E:2000=11, r 01:1001=22, w 7E:2001=22, r 01:1002=33, w 7E:2002=33", 3},
    {"MVN steps back onto itself until the count runs out", "p=20 a=0002 x=1000 y=2000 01:1000=11", "54 7E 01",
     "a=0001 x=1001 y=2001 db=7E pc=8000 7E:2000=11 cyc=7", "r 01:1000=11, w 7E:2000=11"},
    {"MVP moves downwards", "p=20 a=0001 x=1001 y=2001 01:1000=11,22", "44 7E 01",
     "a=FFFF x=0FFF y=1FFF db=7E 7E:2000=11,22 cyc=14", "r 01:1001=22, w 7E:2001=22, r 01:1000=11, w 7E:2000=11",
     2},
    {"MVN with 8-bit index wraps X and Y", "x=00FF y=00FF 01:00FF=5A", "54 02 01",
     "a=FFFF x=0000 y=0000 db=02 02:00FF=5A cyc=7", "r 01:00FF=5A, w 02:00FF=5A"},

    // Round trips: the stack is balanced and control returns after the signature byte
    {"BRK then RTI in native mode", "pb=05 p=00 00:FFE6=00,90 00:9000=40", "00 EE", "pc=8002 cyc=15", nullptr, 2},
    {"BRK then RTI in emulation mode", "e=1 pb=03 00:FFFE=00,90 00:9000=40", "00 EE", "pc=8002 cyc=14", nullptr, 2},
    {"COP then RTI in native mode", "p=0C pb=05 00:FFE4=00,90 00:9000=40", "02 EE", "pc=8002 cyc=15", nullptr, 2},
    {"COP then RTI in emulation mode", "e=1 pb=03 00:FFE4=00,90 00:9000=40", "02 00", "pc=8002 cyc=15", nullptr, 2},
};

// Hands out one bus for all cases, built on the first call and kept until the program ends.
// Callers get it ready for use because cpu_case_run clears it after a run; code that uses the bus
// in another way has to clear it as well.
FlatBus *shared_bus() {
  static FlatBus *bus = [] {
    auto *b = new FlatBus;
    // Runs once, inside the initialiser of the static, and not again between cases.
    flat_bus_init(b);
    return b;
  }();
  return bus;
}

TEST(Cpu65Cases, EachCaseGivesItsStateCyclesAndAccesses) {
  // Checks the table against the plain byte path. A failing case does not end the loop, so one run
  // reports all the cases that fail.
  for (const CpuCase &k : kCases) cpu_case_run(shared_bus(), k, FastPath::kNone);
}

// With the fast paths present, declining or answering, every case ends in the same state with the
// same accesses in the same order.
TEST(Cpu65Cases, FastPathsChangeNothingButTheCalls) {
  for (const CpuCase &k : kCases) {
    // The trace inside cpu_case_run ends when it returns, so the comparisons below need one of
    // their own to name the case.
    SCOPED_TRACE(k.name);
    // Each of the three runs is also checked against the table. Comparing them with one another
    // adds what the table does not cover: the place of the code fetches among the accesses, and
    // the whole log of cases that give none.
    CpuRun plain = cpu_case_run(shared_bus(), k, FastPath::kNone);
    CpuRun decline = cpu_case_run(shared_bus(), k, FastPath::kDecline);
    CpuRun fast = cpu_case_run(shared_bus(), k, FastPath::kAccept);
    EXPECT_EQ(plain.regs, decline.regs);
    EXPECT_EQ(plain.regs, fast.regs);
    // The declining run needs no line here, as its total was already compared with the same cyc=
    // value inside cpu_case_run.
    EXPECT_EQ(plain.cycles, fast.cycles);
    // A declined fast path must leave no trace: no access repeated, missing or out of turn when
    // the core falls back to single bytes.
    EXPECT_EQ(flat_bus_format(plain.log), flat_bus_format(decline.log));
    // An answered 16-bit access must appear as the same two byte accesses in the same order. For
    // STA abs with ABCD that is CD at 00:1234, then AB at 00:1235; for the write of INC abs it is
    // the high byte first.
    EXPECT_EQ(flat_bus_format(plain.log), flat_bus_format(fast.log));
  }
}

}  // namespace
