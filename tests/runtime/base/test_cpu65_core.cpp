// The 65816 core record around the executor: creation, reset, stepping through stop and wait
// states, interrupt entry and priority, the save record, the copy into the register file, the
// process totals, the BRK warning line and the 16-bit fast paths.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/base/cpu65.h"
#include "support/flat_bus.h"

namespace {

// Tests using this fixture get a flat memory bus wired to a zeroed core, so bus accesses land in
// bus.log and can be compared as text. The process-wide counters are reset both before and after
// each test, because totals left by one test would otherwise break the exact counts expected in
// another.
struct CoreFixture : ::testing::Test {
  FlatBus bus;
  Cpu65 core{};
  void SetUp() override {
    flat_bus_init(&bus);
    // With no fast path attached, 16-bit accesses show up as separate byte entries. Tests that
    // need the word callbacks attach again with FastPath::kAccept.
    flat_bus_attach(&bus, &core, FastPath::kNone);
    core.brk_warning = 0;
    cpu65_reset_process_counters();
  }
  void TearDown() override { cpu65_reset_process_counters(); }
  // Native mode, 8-bit registers, I clear, PC at 00:8000.
  void native() {
    core.e = 0;
    core.mf = core.xf = 1;
    core.i = 0;
    core.sp = 0x01FF;
    core.pc = 0x8000;
  }
};

TEST(Cpu65Record, NewIsZeroedWithTheWarningOn) {
  // The context is a made-up pointer that is merely stored and compared, so creation must not
  // touch the bus.
  Cpu65 *c = cpu65_new(reinterpret_cast<void *>(0x1234), flat_bus_read8, flat_bus_write8);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->ctx, reinterpret_cast<void *>(0x1234));
  EXPECT_EQ(c->read8, flat_bus_read8);
  EXPECT_EQ(c->write8, flat_bus_write8);
  // The word callbacks start out null, which leaves the byte callbacks to carry 16-bit data until
  // a bus supplies them.
  EXPECT_EQ(c->read16, nullptr);
  EXPECT_EQ(c->write16, nullptr);
  EXPECT_EQ(c->brk_warning, 1);
  // OR-ing the fields lets one check cover them all, since a single stray bit makes the result
  // non-zero.
  EXPECT_EQ(c->a | c->x | c->y | c->sp | c->pc | c->dp | c->pb | c->db, 0);
  EXPECT_EQ(c->e | c->mf | c->xf | c->i | c->irq_wanted | c->nmi_wanted | c->waiting | c->stopped, 0);
  cpu65_set_brk_warning(c, false);
  EXPECT_EQ(c->brk_warning, 0);
  cpu65_set_brk_warning(c, true);
  EXPECT_EQ(c->brk_warning, 1);
  cpu65_set_brk_warning(nullptr, true);  // no record: nothing happens
  // The caller owns the record and releases it with free, so cpu65_new has to allocate from the C
  // heap.
  free(c);
}

TEST_F(CoreFixture, ResetReadsTheVectorAndEntersEmulationMode) {
  flat_bus_poke(&bus, 0x00FFFC, {0x34, 0x92});
  // Every register and flag is first given the opposite of its reset value, or at least a
  // different one, so a field that reset skips is noticed.
  core.a = core.x = core.y = 0x1234;
  core.dp = 0x4000;
  core.sp = 0x1FFF;
  core.pb = core.db = 0x7E;
  core.c = core.z = core.v = core.n = core.d = 1;
  core.i = core.mf = core.xf = core.e = 0;
  core.irq_wanted = core.nmi_wanted = core.waiting = core.stopped = 1;
  core.cycles = 9;
  core.brk_warning = 1;
  cpu65_reset(&core);
  // Reset makes exactly two bus accesses, low byte then high, so 34 and 92 form the PC 0x9234.
  EXPECT_EQ(flat_bus_format(bus.log), "r 00:FFFC=34, r 00:FFFD=92");
  EXPECT_EQ(core.pc, 0x9234);
  EXPECT_EQ(core.sp, 0x0100);
  EXPECT_EQ(core.a | core.x | core.y | core.dp | core.pb | core.db, 0);
  // 0x34 is M (0x20), X (0x10) and I (0x04) with the other status bits clear.
  EXPECT_EQ(cpu65_pack_p(&core), 0x34);
  EXPECT_EQ(core.e, 1);
  EXPECT_EQ(core.irq_wanted | core.nmi_wanted | core.waiting | core.stopped | core.cycles, 0);
  // The warning switch and the bus callbacks are configuration, not processor state, so they must
  // survive a reset.
  EXPECT_EQ(core.brk_warning, 1);
  EXPECT_EQ(core.read8, flat_bus_read8);
}

// Interrupt entry pushes PB, PC and P in every mode, uses the native vectors, sets I, clears D
// and PB, takes 8 cycles and is not counted as an instruction.
TEST_F(CoreFixture, InterruptEntryInBothModes) {
  struct Entry {
    const char *name;
    bool emulation, nmi;
    u16 sp;
    const char *log;
    u16 sp_after;
  } const entries[] = {
      {"NMI, native", false, true, 0x01FF,
       "w 00:01FF=05, w 00:01FE=80, w 00:01FD=00, w 00:01FC=39, r 00:FFEA=00, r 00:FFEB=A0", 0x01FB},
      {"IRQ, native", false, false, 0x1000,
       "w 00:1000=05, w 00:0FFF=80, w 00:0FFE=00, w 00:0FFD=39, r 00:FFEE=00, r 00:FFEF=B0", 0x0FFC},
      {"IRQ, emulation, stack wraps in page 1", true, false, 0x0101,
       "w 00:0101=05, w 00:0100=80, w 00:01FF=00, w 00:01FE=39, r 00:FFEE=00, r 00:FFEF=B0", 0x01FD},
      {"NMI, emulation", true, true, 0x01FF,
       "w 00:01FF=05, w 00:01FE=80, w 00:01FD=00, w 00:01FC=39, r 00:FFEA=00, r 00:FFEB=A0", 0x01FB},
  };
  flat_bus_poke(&bus, 0x00FFEA, {0x00, 0xA0});
  flat_bus_poke(&bus, 0x00FFEE, {0x00, 0xB0});
  for (const Entry &k : entries) {
    SCOPED_TRACE(k.name);
    native();
    core.e = k.emulation;
    core.sp = k.sp;
    core.pb = 0x05;
    core.d = 1;
    core.c = 1;
    (k.nmi ? core.nmi_wanted : core.irq_wanted) = 1;
    bus.log.clear();
    EXPECT_EQ(runOpcode(&core), 8u);
    EXPECT_EQ(flat_bus_format(bus.log), k.log);
    EXPECT_EQ(core.pb, 0);
    EXPECT_EQ(core.pc, k.nmi ? 0xA000 : 0xB000);
    EXPECT_EQ(core.sp, k.sp_after);
    EXPECT_EQ(core.i, 1);
    EXPECT_EQ(core.d, 0);
    EXPECT_EQ(core.nmi_wanted | core.irq_wanted, 0);
  }
  EXPECT_EQ(cpu65_total_instructions(), 0u);
  // The cycles that runOpcode returned for the four entries are left out of the process total too.
  EXPECT_EQ(cpu65_total_cycles(), 0u);
}

TEST_F(CoreFixture, NmiWinsAndAnIrqWaitsUntilIIsClear) {
  native();
  // Both requests are raised together, so the first step shows the priority and the later ones
  // show that the losing request is kept.
  core.nmi_wanted = core.irq_wanted = 1;
  flat_bus_poke(&bus, 0x00FFEA, {0x00, 0xA0});  // NMI handler: CLI
  flat_bus_poke(&bus, 0x00A000, {0x58});
  flat_bus_poke(&bus, 0x00FFEE, {0x00, 0xB0});  // IRQ handler
  EXPECT_EQ(runOpcode(&core), 8u);
  EXPECT_EQ(core.pc, 0xA000);
  EXPECT_EQ(core.irq_wanted, 1);
  EXPECT_EQ(runOpcode(&core), 2u);  // I is set by the NMI entry: the CLI runs, the IRQ waits
  EXPECT_EQ(core.pc, 0xA001);
  EXPECT_EQ(core.irq_wanted, 1);
  EXPECT_EQ(runOpcode(&core), 8u);  // now taken, and the request is consumed
  EXPECT_EQ(core.pc, 0xB000);
  EXPECT_EQ(core.irq_wanted, 0);
  // Two entries of four bytes each were pushed: 0x01FF - 8 = 0x01F7.
  EXPECT_EQ(core.sp, 0x01F7);
}

TEST_F(CoreFixture, MaskedIrqIsNeitherTakenNorCleared) {
  native();
  core.i = 1;
  core.irq_wanted = 1;
  flat_bus_poke(&bus, 0x008000, {0xEA, 0xEA});
  // The step returns the NOP's 2 cycles instead of the 8 of an interrupt entry, so the masked
  // request costs nothing.
  EXPECT_EQ(runOpcode(&core), 2u);
  EXPECT_EQ(runOpcode(&core), 2u);
  EXPECT_EQ(core.pc, 0x8002);
  EXPECT_EQ(core.irq_wanted, 1);
}

TEST_F(CoreFixture, WaitIdlesUntilARequestAndAMaskedIrqOnlyWakes) {
  native();
  core.i = 1;
  flat_bus_poke(&bus, 0x008000, {0xCB, 0xEA});  // WAI, NOP
  EXPECT_EQ(runOpcode(&core), 3u);
  EXPECT_EQ(core.waiting, 1);
  // A waiting core returns 1 cycle per step without fetching, so a caller's clock keeps moving
  // while PC stays just past the WAI.
  for (int n = 0; n < 3; n++) EXPECT_EQ(runOpcode(&core), 1u);
  EXPECT_EQ(core.pc, 0x8001);
  // The WAI itself counted as an instruction; the three idle steps did not.
  EXPECT_EQ(cpu65_total_instructions(), 1u);
  core.irq_wanted = 1;
  // Waking uses no step of its own: the same call clears the wait and returns the NOP's 2 cycles.
  EXPECT_EQ(runOpcode(&core), 2u);  // wakes and runs the NOP; the IRQ stays requested
  EXPECT_EQ(core.waiting, 0);
  EXPECT_EQ(core.pc, 0x8002);
  EXPECT_EQ(core.irq_wanted, 1);
}

TEST_F(CoreFixture, WaitEndsWithAnNmiEntry) {
  native();
  flat_bus_poke(&bus, 0x008000, {0xCB});
  flat_bus_poke(&bus, 0x00FFEA, {0x00, 0xA0});
  runOpcode(&core);
  EXPECT_EQ(runOpcode(&core), 1u);
  core.nmi_wanted = 1;
  // The step that sees the NMI goes straight into the 8-cycle entry, with no further idle cycle.
  EXPECT_EQ(runOpcode(&core), 8u);
  EXPECT_EQ(core.waiting, 0);
  EXPECT_EQ(core.pc, 0xA000);
  // The pushed return address is the instruction after WAI.
  EXPECT_EQ(flat_bus_peek(&bus, 0x0001FD), 0x01);
}

TEST_F(CoreFixture, StopHoldsUntilReset) {
  native();
  flat_bus_poke(&bus, 0x008000, {0xDB});
  flat_bus_poke(&bus, 0x00FFFC, {0x00, 0x80});
  EXPECT_EQ(runOpcode(&core), 3u);
  // Unlike WAI, a stopped core ignores even an NMI: the steps idle at 1 cycle and the request
  // stays pending.
  core.nmi_wanted = 1;
  for (int n = 0; n < 3; n++) EXPECT_EQ(runOpcode(&core), 1u);
  EXPECT_EQ(core.pc, 0x8001);
  EXPECT_EQ(core.nmi_wanted, 1);
  cpu65_reset(&core);
  EXPECT_EQ(core.stopped, 0);
  EXPECT_EQ(core.pc, 0x8000);
}

TEST_F(CoreFixture, StepsCountIntoTheProcessTotalsAndSetTheOpcodeAddress) {
  native();
  core.pb = 0x03;
  flat_bus_poke(&bus, 0x038000, {0xA9, 0x01, 0x8D, 0x00, 0x20, 0xEA});  // LDA #, STA abs, NOP
  EXPECT_EQ(runOpcode(&core), 2u);
  // The address is that of the opcode byte of the instruction just run, bank included. It moves on
  // by instruction length: 2 bytes for the LDA, then 3 for the STA.
  EXPECT_EQ(g_opcode_address, 0x038000u);
  EXPECT_EQ(runOpcode(&core), 4u);
  EXPECT_EQ(g_opcode_address, 0x038002u);
  EXPECT_EQ(runOpcode(&core), 2u);
  EXPECT_EQ(g_opcode_address, 0x038005u);
  EXPECT_EQ(cpu65_total_instructions(), 3u);
  // 2 + 4 + 2 cycles from the three steps.
  EXPECT_EQ(cpu65_total_cycles(), 8u);
}

TEST_F(CoreFixture, SaveRecordRoundTripsAllTwentyEightBytes) {
  core.a = 0x1122;
  core.x = 0x3344;
  core.y = 0x5566;
  core.sp = 0x7788;
  core.pc = 0x99AA;
  core.dp = 0xBBCC;
  core.pb = 0xDD;
  core.db = 0xEE;
  core.c = 1, core.z = 0, core.v = 1, core.n = 0, core.i = 1, core.d = 0, core.xf = 1, core.mf = 0;
  core.e = 1, core.irq_wanted = 1, core.nmi_wanted = 0, core.waiting = 1, core.stopped = 0;
  core.brk_warning = 1;
  // The four spare bytes show that the position stops at the end of the record and not at the end
  // of the buffer.
  u8 image[kCpu65SaveSize + 4] = {};
  StateStream out = state_stream_open_mem(image, sizeof image, true);
  cpu65_save_load(&core, &out);
  ASSERT_FALSE(out.failed);
  EXPECT_EQ(out.position, kCpu65SaveSize);
  // Six little-endian words (A, X, Y, SP, PC, DP) take 12 bytes, PB and DB take 2, and 14 flags
  // take one byte each in the order assigned above, with brk_warning last: 28 in all. Changing the
  // order or a width breaks existing saves.
  const u8 expect[kCpu65SaveSize] = {0x22, 0x11, 0x44, 0x33, 0x66, 0x55, 0x88, 0x77, 0xAA, 0x99, 0xCC, 0xBB, 0xDD, 0xEE,
                                     1,    0,    1,    0,    1,    0,    1,    0,    1,    1,    0,    1,    0,    1};
  EXPECT_EQ(memcmp(image, expect, sizeof expect), 0);

  Cpu65 back{};
  // The target core has its own bus and word callbacks, so the checks below can tell that loading
  // leaves the wiring alone.
  flat_bus_attach(&bus, &back, FastPath::kAccept);
  back.cycles = 17;
  StateStream in = state_stream_open_mem(image, sizeof image, false);
  cpu65_save_load(&back, &in);
  ASSERT_FALSE(in.failed);
  EXPECT_EQ(back.cycles, 17);  // not part of the record
  EXPECT_EQ(back.read16, flat_bus_read16);
  EXPECT_EQ(back.ctx, &bus);
  u8 again[kCpu65SaveSize];
  StateStream out2 = state_stream_open_mem(again, sizeof again, true);
  // Saving the loaded core again checks all fields at once. It also shows that values are restored
  // raw: SP stays 0x7788 although E is set, and X keeps its high byte although the index flag is
  // set.
  cpu65_save_load(&back, &out2);
  EXPECT_EQ(memcmp(again, expect, sizeof expect), 0);
}

// Streams that bring no record (too short, or a skip walk over an image) leave the core alone;
// a sizing stream counts the record.
TEST_F(CoreFixture, StreamsWithoutARecordLeaveTheCoreAlone) {
  core.a = 0x1234;
  core.e = 1;
  // Ten bytes would be enough to fill A with 0xFFFF, so an unchanged A proves that a short record
  // is not applied in part.
  u8 image[10] = {0xFF, 0xFF};
  StateStream in = state_stream_open_mem(image, sizeof image, false);
  cpu65_save_load(&core, &in);
  EXPECT_TRUE(in.failed);
  EXPECT_EQ(core.a, 0x1234);

  u8 full[kCpu65SaveSize] = {0xFF, 0xFF};
  StateStream skip = state_stream_open_skip(full, sizeof full);
  cpu65_save_load(&core, &skip);
  EXPECT_FALSE(skip.failed);
  // The skip stream still advances by a whole record, which keeps whatever follows it in the image
  // aligned.
  EXPECT_EQ(skip.position, kCpu65SaveSize);
  EXPECT_EQ(core.a, 0x1234);
  EXPECT_EQ(core.e, 1);

  StateStream sizing = state_stream_open_sizing();
  cpu65_save_load(&core, &sizing);
  EXPECT_EQ(sizing.position, kCpu65SaveSize);
}

TEST_F(CoreFixture, StoreIntoTheRegisterFile) {
  core.a = 0x1234, core.x = 0x0056, core.y = 0x0078, core.sp = 0x01F0, core.dp = 0x2100;
  core.db = 0x7E, core.pb = 0x80, core.pc = 0x4321;
  core.n = 1, core.v = 0, core.mf = 1, core.xf = 1, core.d = 1, core.i = 0, core.z = 1, core.c = 0, core.e = 0;
  CpuState st{};
  // These two values are markers for fields that the copy must not overwrite.
  st.hrv = 3;
  st.master_cycles = 99;
  ibr_store_cpu_state(&core, &st);
  EXPECT_EQ(st.a, 0x1234);
  EXPECT_EQ(st.x, 0x0056);
  EXPECT_EQ(st.y, 0x0078);
  EXPECT_EQ(st.s, 0x01F0);
  // In the register file d is the direct page register; the decimal flag goes to dec.
  EXPECT_EQ(st.d, 0x2100);
  EXPECT_EQ(st.db, 0x7E);
  EXPECT_EQ(st.pb, 0x80);
  // N 0x80, M 0x20, X 0x10, D 0x08 and Z 0x02 add up to 0xBA.
  EXPECT_EQ(st.p, 0xBA);
  EXPECT_EQ(st.n, 1);
  EXPECT_EQ(st.m, 1);
  EXPECT_EQ(st.xf, 1);
  EXPECT_EQ(st.dec, 1);
  EXPECT_EQ(st.z, 1);
  EXPECT_EQ(st.i | st.c | st.v | st.e, 0);
  EXPECT_EQ(st.hrv, 3);  // the rest of the register file is not the core's
  EXPECT_EQ(st.master_cycles, 99u);
}

TEST_F(CoreFixture, BrkWarnsWithItsAddressAtMostEightTimes) {
  native();
  core.brk_warning = 1;
  core.pb = 0x12;
  core.pc = 0x3456;
  flat_bus_poke(&bus, 0x123456, {0x00, 0x00});
  testing::internal::CaptureStderr();
  runOpcode(&core);
  std::string first = testing::internal::GetCapturedStderr();
  EXPECT_EQ(first,
            "[brk] architectural BRK at $12:3456 (m=1 x=1 e=0 sp=$01FF) -- vectoring; a guest that reaches BRK is off "
            "the rails\n");
  // The vector leads back onto a BRK: the line stops after eight in the process.
  flat_bus_poke(&bus, 0x00FFE6, {0x00, 0x90});
  // The loop sets just PC and SP, because the first BRK has already cleared PB and execution is
  // now in bank 0.
  flat_bus_poke(&bus, 0x009000, {0x00, 0x00, 0x00, 0x00});
  testing::internal::CaptureStderr();
  for (int n = 0; n < 20; n++) {
    core.pc = 0x9000;
    core.sp = 0x01FF;
    runOpcode(&core);
  }
  std::string rest = testing::internal::GetCapturedStderr();
  size_t lines = 0;
  for (char ch : rest) lines += ch == '\n';
  // One line was printed before this capture, so 7 of the 20 runs still print and the total
  // reaches 8.
  EXPECT_EQ(lines, 7u);
  EXPECT_EQ(g_brk_warnings_printed, 8u);
}

TEST_F(CoreFixture, BrkIsQuietWithTheWarningOff) {
  native();
  core.brk_warning = 0;
  flat_bus_poke(&bus, 0x008000, {0x00, 0x00});
  testing::internal::CaptureStderr();
  runOpcode(&core);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // A suppressed warning must not use up any of the eight.
  EXPECT_EQ(g_brk_warnings_printed, 0u);
}

// 16-bit data goes through the fast paths when they answer: reads as one call, plain stores with
// rmw false, read-modify-write results with rmw true; 8-bit data, operands and pushes never do.
TEST_F(CoreFixture, FastPathsCarry16BitDataOnly) {
  flat_bus_attach(&bus, &core, FastPath::kAccept);
  native();
  core.mf = 0;
  flat_bus_poke(&bus, 0x008000, {0xAD, 0x00, 0x20, 0x8D, 0x10, 0x20, 0xEE, 0x20, 0x20, 0x48});
  flat_bus_poke(&bus, 0x002000, {0x34, 0x12});
  // Keeps the accesses below 0x8000, which drops the instruction fetches, and clears the log so
  // each call describes one instruction. A word gives two entries, one per byte, with F for the
  // fast path and R for read-modify-write.
  auto data_log = [&] {
    std::string out;
    for (const BusAccess &a : bus.log)
      if (a.address < 0x8000) out += std::string(a.write ? "w" : "r") + (a.fast ? "F" : "-") + (a.rmw ? "R " : " ");
    bus.log.clear();
    return out;
  };
  runOpcode(&core);  // LDA $2000
  EXPECT_EQ(data_log(), "rF rF ");
  runOpcode(&core);  // STA $2010
  EXPECT_EQ(data_log(), "wF wF ");
  runOpcode(&core);  // INC $2020
  EXPECT_EQ(data_log(), "rF rF wFR wFR ");
  runOpcode(&core);  // PHA: byte by byte
  EXPECT_EQ(data_log(), "w- w- ");
  for (const BusAccess &a : bus.log) EXPECT_EQ(a.fast, 0);
  EXPECT_EQ(core.a, 0x1234);
  EXPECT_EQ(flat_bus_peek(&bus, 0x002010), 0x34);
  EXPECT_EQ(flat_bus_peek(&bus, 0x002011), 0x12);
}

TEST_F(CoreFixture, ReadWordFallsBackLowThenHigh) {
  flat_bus_poke(&bus, 0x7E0010, {0xCD});
  flat_bus_poke(&bus, 0x7F0000, {0xAB});
  // The two bytes have separate addresses that need not be adjacent, as when a word wraps: CD from
  // the first is the low byte and AB from the second the high byte.
  EXPECT_EQ(cpu65_read_word(&core, 0x7E0010, 0x7F0000), 0xABCD);
  EXPECT_EQ(flat_bus_format(bus.log), "r 7E:0010=CD, r 7F:0000=AB");
  bus.log.clear();
  flat_bus_attach(&bus, &core, FastPath::kAccept);
  // The fast path must honour both addresses as well, and so return the same word.
  EXPECT_EQ(cpu65_read_word(&core, 0x7E0010, 0x7F0000), 0xABCD);
  ASSERT_EQ(bus.log.size(), 2u);
  EXPECT_EQ(bus.log[0].fast, 1);
}

TEST(Cpu65Clock, NowNsIsMonotonic) {
  u64 a = now_ns();
  u64 b = now_ns();
  EXPECT_GT(a, 0u);
  // Equality is allowed because two calls can fall within one clock tick.
  EXPECT_GE(b, a);
}

}  // namespace
