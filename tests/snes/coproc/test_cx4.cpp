// The CX4's control side as the game's CPU sees it: DMA and its lock, the status byte and the
// vectors while busy, the program cache and its pages, the IRQ on halt, suspend; its clock
// across catch-ups, console resets and state loads; and its state section (round trip in the
// middle of a program, the loader's dry run, damaged images).
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "runtime/base/state_stream.h"
#include "snes/cart.h"
#include "snes/dma.h"
#include "snes/part_links.h"
#include "snes/state_image.h"
#include "tests/snes/coproc/cx4_machine.h"

namespace {

using Cx4Control = Cx4Machine;

// The status byte read at the same instant as the access before it: the chip has had no time.
u8 status_now() { return bus_read8(&g_cpu, 0x00, 0x7F5E); }

TEST_F(Cx4Control, DmaIsBusyAndServesTheVectorsUntilItRuns) {
  w(0x7F6A, 0x34);  // vector bytes: the CPU's $FFEA/$FFEB while the chip is busy
  w(0x7F6B, 0x12);
  w(0x7F43, 32);
  w(0x7F44, 0);
  write24(0x7F40, 0x018000);
  write24(0x7F45, 0x006400);  // writing $7F47 while halted requests the DMA
  EXPECT_EQ(status_now(), 0xC0) << "busy and not halted-idle, before any time has passed";
  // The interrupt entry fetches its vectors through the machine-side bus.
  EXPECT_EQ(snes_read(snes, 0x00FFEA), 0x34);
  EXPECT_EQ(snes_read(snes, 0x80FFEB), 0x12);
  g_cpu.op_start_cycles += 400;
  EXPECT_EQ(r(0x7F5E), 0x00);
  EXPECT_EQ(snes_read(snes, 0x00FFEA), snes->cart->rom[0x7FEA]) << "vectors come from ROM again";
  for (u16 i = 0; i < 32; i++) EXPECT_EQ(r(u16(0x6400 + i)), snes->cart->rom[0x8000 + i]) << i;
  EXPECT_EQ(r(0x6400 + 32), 0) << "one byte past the length";
  // The DMA registers read back.
  EXPECT_EQ(r(0x7F43), 32);
  EXPECT_EQ(read24(0x7F40), 0x018000u);
  EXPECT_EQ(read24(0x7F45), 0x006400u);
}

TEST_F(Cx4Control, DmaWithinOneMemoryLocksUntilReleased) {
  struct Case {
    const char *name;
    u32 source, target;
  };
  for (const Case c : {Case{"rom to rom", 0x018000, 0xC10000}, Case{"sram to sram", 0x700000, 0x710000}}) {
    SCOPED_TRACE(c.name);
    w(0x7F43, 4);
    w(0x7F44, 0);
    write24(0x7F40, c.source);
    write24(0x7F45, c.target);
    for (int k = 0; k < 20; k++) {
      g_cpu.op_start_cycles += 5000;
      EXPECT_EQ(r(0x7F5E) & 0x80, 0x80) << "the request stays";
    }
    EXPECT_EQ(chip->io.lock, 1);
    EXPECT_LT(chip->budget, 1) << "the lock spends the time it is given";
    w(0x7F53, 0);  // releases the lock; the request stays, runs again and locks again
    EXPECT_EQ(chip->io.lock, 0);
    g_cpu.op_start_cycles += 100;
    EXPECT_EQ(r(0x7F5E) & 0x80, 0x80);
    EXPECT_EQ(chip->io.lock, 1);
    snes_reset(snes, false);
    EXPECT_EQ(chip->io.lock, 0);
    EXPECT_EQ(r(0x7F5E), 0x00);
    write24(0x7F49, kCx4ProgramBase);
    w(0x7F51, 1);
  }
}

TEST_F(Cx4Control, CommandWritesWhileRunningOnlySetTheirRegisters) {
  put(0, {cx4_op(0x40), cx4_op(0x08, 0)});  // INC MAR; JMP 0
  w(0x7F4D, 0);
  w(0x7F4E, 0);
  w(0x7F4F, 0);
  g_cpu.op_start_cycles += 5000;
  ASSERT_EQ(r(0x7F5E) & 0x40, 0x40);
  const u32 mar = chip->r.mar;
  EXPECT_GT(mar, 0u);
  w(0x7F4F, 0x22);
  w(0x7F48, 1);
  write24(0x7F45, 0x006000);
  EXPECT_EQ(chip->io.cache_load, 0);
  EXPECT_EQ(chip->io.dma_requested, 0);
  EXPECT_EQ(r(0x7F4F), 0x22);
  EXPECT_EQ(r(0x7F48), 1);
  EXPECT_LT(chip->r.pc, 2) << "still in its loop";
  g_cpu.op_start_cycles += 5000;
  EXPECT_GT(chip->r.mar, mar);
  w(0x7F53, 0);  // stop
  EXPECT_EQ(r(0x7F5E), 0x00);
}

TEST_F(Cx4Control, HaltRaisesTheIrqUntilTheCpuAcknowledges) {
  const CoprocLink &link = g_coproc_links[kCartCx4];
  put(0, {cx4_op(kCx4Halt)});
  w(0x7F51, 0);
  ASSERT_GT(run(0), 0);
  EXPECT_TRUE(link.irq_to_cpu(chip));
  EXPECT_EQ(r(0x7F5E), 0x02) << "I flag in the status";
  w(0x7F5E, 0);
  EXPECT_EQ(r(0x7F5E), 0x00);
  EXPECT_TRUE(link.irq_to_cpu(chip)) << "$7F5E leaves the line up";
  w(0x7F51, 1);
  EXPECT_FALSE(link.irq_to_cpu(chip));
  ASSERT_GT(run(0), 0);
  EXPECT_FALSE(link.irq_to_cpu(chip)) << "masked";
  EXPECT_EQ(r(0x7F51), 1);
}

TEST_F(Cx4Control, ProgramsRunAcrossCachePagesAndHaltOffTheEnd) {
  w(0x7F51, 0);
  // The first program lands in cache page 1: running off its end halts with the IRQ.
  put(0, std::vector<u16>(256, 0));
  ASSERT_GT(run(0), 0);
  EXPECT_EQ(chip->irq_line, 1);
  EXPECT_EQ(chip->r.pc, 0);
  EXPECT_EQ(chip->io.cache_page, 1);
  w(0x7F51, 1);
  // The next program lands in page 0; running off its end goes on at the page register's page
  // (loaded into page 0 again, as page 1 holds another).
  std::vector<u16> second(256, 0);
  second[0] = cx4_op(0x7C, 0x02);  // P = 2 (not the cached page 0)
  put(1, second);
  put(2, {cx4_op(0x64, 0x77), cx4_op(kCx4StA, kCx4Gpr15), cx4_op(kCx4Halt)});
  ASSERT_GT(run(1), 0);
  EXPECT_EQ(gpr(15), 0x77u);
  EXPECT_EQ(chip->r.pb, 2u);
  EXPECT_EQ(chip->io.cache_address[0], kCx4ProgramBase + 1024);
  EXPECT_EQ(chip->io.cache_address[1], kCx4ProgramBase);
  // Both pages locked and a page that is in neither: halts with the IRQ, nothing runs.
  w(0x7F51, 0);
  w(0x7F4C, 3);
  EXPECT_EQ(r(0x7F4C), 3);
  set_gpr(15, 0);
  put(3, {cx4_op(0x64, 0x11), cx4_op(kCx4StA, kCx4Gpr15), cx4_op(kCx4Halt)});
  ASSERT_GT(run(3), 0);
  EXPECT_EQ(gpr(15), 0u);
  EXPECT_EQ(chip->irq_line, 1);
  // A cached page still runs while both are locked.
  ASSERT_GT(run(2), 0);
  EXPECT_EQ(gpr(15), 0x77u);
}

TEST_F(Cx4Control, CachePreloadFillsAPageFromRom) {
  w(0x7F48, 0);  // preloads the current program page
  EXPECT_EQ(status_now() & 0x80, 0x80) << "the requested load is busy";
  g_cpu.op_start_cycles += 4000;
  EXPECT_EQ(r(0x7F5E) & 0x80, 0x00);
  // The preload took the current program page (0 after reset) into the other page.
  const u32 offset = 0x8000;
  EXPECT_EQ(chip->cache[1][3], u16(snes->cart->rom[offset + 6] | snes->cart->rom[offset + 7] << 8));
  EXPECT_EQ(chip->io.cache_address[1], kCx4ProgramBase);
}

TEST_F(Cx4Control, SuspendHoldsForItsDurationOrUntilCleared) {
  w(0x7F5C, 0);  // 224 cycles
  EXPECT_EQ(status_now(), 0x01);
  EXPECT_EQ(chip->io.suspend_duration, 224);
  g_cpu.op_start_cycles += 400;
  EXPECT_EQ(r(0x7F5E), 0x00);
  w(0x7F55, 0);  // until cleared
  g_cpu.op_start_cycles += 40000;
  EXPECT_EQ(r(0x7F5E), 0x01);
  w(0x7F5D, 0);
  EXPECT_EQ(r(0x7F5E), 0x00);
  EXPECT_EQ(r(0x7F58), 0x00);
  w(0x7F50, 0x52);
  EXPECT_EQ(r(0x7F50), 0x52);
}

TEST_F(Cx4Control, ClockConvertsMasterTimeWithoutLosingFractions) {
  put(0, {cx4_op(0x40), cx4_op(0x08, 0)});  // INC MAR; JMP 0: four cycles a turn
  w(0x7F50, 0x00);                          // no wait states: the fill costs 256 cycles
  w(0x7F4D, 0);
  w(0x7F4E, 0);
  w(0x7F4F, 0);
  const u64 start = g_cpu.op_start_cycles;
  const u32 mar0 = chip->r.mar;
  for (int k = 0; k < 1000; k++) {
    g_cpu.op_start_cycles += 997;
    r(0x7F5E);
  }
  const u64 master = g_cpu.op_start_cycles - start;
  const u64 cycles = master * 20000000 / 21477272;
  const double turns = double(chip->r.mar - mar0);
  EXPECT_NEAR(turns, double(cycles - 256) / 4.0, 3.0);
}

TEST_F(Cx4Control, ConsoleResetFollowsTheCpuClock) {
  put(0, {cx4_op(0x40), cx4_op(0x08, 0)});
  const u64 session = u64(21477272) * 3600 * 5;  // five hours in
  g_cpu.op_start_cycles = session;
  snes_reset(snes, false);
  EXPECT_EQ(chip->last_time, session);
  write24(0x7F49, kCx4ProgramBase);
  w(0x7F4D, 0);
  w(0x7F4E, 0);
  w(0x7F4F, 0);
  g_cpu.op_start_cycles += 20000;
  r(0x7F5E);
  EXPECT_LT(chip->r.mar, 5000u) << "ran only the time since the reset";
  EXPECT_GT(chip->r.mar, 3000u);
}

// ---- State ----

std::vector<u8> chip_bytes(Cx4 *c) {
  std::vector<u8> out(kCx4StateBytes);
  StateStream s = state_stream_open_mem(out.data(), out.size(), true);
  cx4_serialize(c, &s);
  EXPECT_EQ(s.position, kCx4StateBytes);
  return out;
}

class Cx4State : public Cx4Machine {
 protected:
  void TearDown() override {
    snes_set_state_version(0);
    Cx4Machine::TearDown();
  }
  std::vector<u8> save_machine() {
    snes_set_state_version(0);
    StateStream sizing = state_stream_open_sizing();
    snes_save_load(snes, &sizing);
    std::vector<u8> out(sizing.position);
    StateStream s = state_stream_open_mem(out.data(), out.size(), true);
    snes_save_load(snes, &s);
    EXPECT_FALSE(s.failed);
    return out;
  }
  bool load_machine(std::vector<u8> &image) {
    StateStream s = state_stream_open_mem(image.data(), image.size(), false);
    snes_save_load(snes, &s);
    // The loader then rebases the chip to the CPU's time: here the operation start is the CPU.
    if (!s.failed) cart_coproc_rebase(snes->cart, g_cpu.op_start_cycles);
    return !s.failed;
  }
  // The loader's dry run: scratch copies of the records the walk writes itself; the chip is live.
  bool dry_run(const std::vector<u8> &image) {
    Snes scratch = *snes;
    SnesCpuRegs regs = *snes->cpu_regs;
    Dma dma = *snes->dma;
    scratch.cpu_regs = &regs;
    scratch.dma = &dma;
    StateStream s = state_stream_open_skip(image.data(), image.size());
    snes_save_load(&scratch, &s);
    return !s.failed;
  }
  size_t chunk_at(const std::vector<u8> &image) {
    const std::vector<u8> mine = chip_bytes(chip);
    for (size_t i = 0; i + mine.size() <= image.size(); i++)
      if (memcmp(image.data() + i, mine.data(), mine.size()) == 0) return i;
    return std::string::npos;
  }
  // A program that keeps the bus port busy: read data RAM at MAR with the slowest timing,
  // accumulate, step MAR, and store the sum.
  void start_summing() {
    for (u16 i = 0; i < 0x400; i++) w(u16(0x6000 + i), u8(i * 7 + 3));
    w(0x7F50, 0x77);
    put(0, {cx4_op(kCx4LdA, 0x2F), cx4_op(0x40), cx4_op(0x1C), cx4_op(kCx4LdA, kCx4Gpr14),
            cx4_op(0x80, 0x03), cx4_op(kCx4StA, kCx4Gpr14), cx4_op(kCx4LdA, 0x13), cx4_op(0xB4, 0xFF),
            cx4_op(0xB8, 0x6D), cx4_op(0xE0, 0x13), cx4_op(0x08, 0)});
    set_gpr(13, 0x006000);  // MAR walks $00:6000-$60FF
    w(0x7F4D, 0);
    w(0x7F4E, 0);
    w(0x7F4F, 0);
  }
  // Steps the CPU's clock by irregular amounts, touching the chip each time.
  void play(int accesses, u32 seed) {
    std::mt19937 rng(seed);
    for (int k = 0; k < accesses; k++) {
      g_cpu.op_start_cycles += 1 + rng() % 61;
      r(0x7F5E);
    }
  }
};

TEST_F(Cx4State, RoundTripInTheMiddleOfAProgramContinuesIdentically) {
  start_summing();
  // Stop where a bus read is in flight.
  for (int k = 0; k < 500 && !chip->io.bus_active; k++) {
    g_cpu.op_start_cycles += 3;
    r(0x7F5E);
  }
  ASSERT_EQ(chip->io.bus_active, 1);
  std::vector<u8> image = save_machine();
  play(3000, 7);
  const std::vector<u8> straight = chip_bytes(chip);
  const u32 sum = gpr(14);
  EXPECT_GT(sum, 0u);

  ASSERT_TRUE(dry_run(image));
  ASSERT_TRUE(load_machine(image));
  EXPECT_EQ(chip->last_time, g_cpu.op_start_cycles) << "measured from the CPU's time at the load";
  EXPECT_EQ(chip->io.bus_active, 1);
  play(3000, 7);
  EXPECT_EQ(chip_bytes(chip), straight);
  EXPECT_EQ(gpr(14), sum);
}

TEST_F(Cx4State, DryRunMovesNothingIntoTheChip) {
  start_summing();
  play(200, 1);
  const std::vector<u8> image = save_machine();
  play(500, 2);
  std::vector<u8> before(sizeof(Cx4));
  memcpy(before.data(), chip, sizeof(Cx4));
  ASSERT_TRUE(dry_run(image));
  EXPECT_EQ(memcmp(before.data(), chip, sizeof(Cx4)), 0);
}

TEST_F(Cx4State, DamagedChunksLoadInRangeAndRunSafely) {
  start_summing();
  play(100, 3);
  const std::vector<u8> image = save_machine();
  const size_t at = chunk_at(image);
  ASSERT_NE(at, std::string::npos);
  std::mt19937 rng(12345);
  for (int round = 0; round < 150; round++) {
    std::vector<u8> damaged = image;
    for (u32 i = 0; i < kCx4StateBytes; i++) {
      // Mostly random, sometimes all-ones or untouched, so large and in-range values both occur.
      const u32 mode = rng() % 8;
      damaged[at + i] = mode == 0 ? 0xFF : mode == 1 ? damaged[at + i] : u8(rng());
    }
    ASSERT_TRUE(dry_run(damaged));
    ASSERT_TRUE(load_machine(damaged));
    EXPECT_LE(chip->r.pb, 0x7FFFu);
    EXPECT_LE(chip->r.p, 0x7FFFu);
    EXPECT_LE(chip->io.cache_page, 1);
    EXPECT_LE(chip->budget, 0);
    EXPECT_LT(chip->remainder, 21477272u);
    for (u32 e : chip->stack) EXPECT_LE(e, 0x7FFFFFu);
    for (u32 g : chip->r.gpr) EXPECT_LE(g, 0xFFFFFFu);
    // The CPU goes on using the chip: status, data RAM, vectors, and time passing.
    for (int k = 0; k < 40; k++) {
      g_cpu.op_start_cycles += 500;
      r(0x7F5E);
      r(u16(0x6000 + rng() % 0x2000));
      snes_read(snes, 0x00FFEA);
    }
    if (round % 10 == 0) {
      w(0x7F53, 0);  // stop, then start whatever the cache holds
      w(0x7F4F, u8(rng()));
      g_cpu.op_start_cycles += 30000;
      r(0x7F5E);
    }
  }
}

}  // namespace
