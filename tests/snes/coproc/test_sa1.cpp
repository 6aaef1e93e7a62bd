// The SA-1 record on its own and on the cartridge: registers, arithmetic, DMA, conversions,
// bitmap view, bit reader, timer, reset and the state section, including damaged sections.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "runtime/base/state_stream.h"
#include "snes/cart.h"
#include "snes/coproc/sa1.h"
#include "support/rom_image.h"
#include "support/snes_machine.h"

namespace {

// A chip over its own ROM and BW-RAM, no cartridge around it.
struct Chip {
  std::vector<u8> rom, bwram;
  Sa1 *s;
  explicit Chip(u32 bwram_size = 0x40000, u32 rom_size = 0x100000) : rom(rom_size), bwram(bwram_size) {
    for (u32 k = 0; k < rom_size; k++) rom[k] = u8(k * 7 + (k >> 16));
    s = sa1_new(rom.data(), rom_size, bwram_size ? bwram.data() : nullptr, bwram_size);
  }
  ~Chip() { sa1_free(s); }
  void reg(u16 address, u8 v) { sa1_cpu_write(s, address, v); }  // from the SA-1
  void sreg(u16 address, u8 v) { sa1_write(s, 0x00, address, v); }  // from the S-CPU
  u8 rd(u16 address) { return sa1_cpu_read(s, address); }
};

struct Arith {
  const char *name;
  u8 mcnt;
  i16 ma, mb;
  u64 mr;
  u8 of;
};

class Sa1Arithmetic : public testing::TestWithParam<Arith> {};

TEST_P(Sa1Arithmetic, ResultReadsBackThroughMr) {
  const Arith &a = GetParam();
  Chip c;
  c.reg(0x2250, a.mcnt);
  c.reg(0x2251, u8(a.ma)), c.reg(0x2252, u8(u16(a.ma) >> 8));
  c.reg(0x2253, u8(a.mb)), c.reg(0x2254, u8(u16(a.mb) >> 8));
  u64 mr = 0;
  for (int k = 0; k < 5; k++) mr |= u64(c.rd(u16(0x2306 + k))) << (8 * k);
  EXPECT_EQ(mr, a.mr);
  EXPECT_EQ(c.rd(0x230B), a.of ? 0x80 : 0);
  EXPECT_EQ(c.s->r.mb, 0);
  if (a.mcnt & 1) {
    EXPECT_EQ(c.s->r.ma, 0) << "division clears both operands";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Sa1Arithmetic,
    testing::Values(Arith{"mul_negative", 0, -3, 256, 0xFFFFFD00, 0}, Arith{"mul_largest", 0, 0x7FFF, 0x7FFF, 0x3FFF0001, 0},
                    Arith{"mul_smallest", 0, -32768, -32768, 0x40000000, 0},
                    Arith{"div_negative", 1, -7, 2, 0x1FFFC, 0}, Arith{"div_by_zero", 1, 1234, 0, 0, 0},
                    Arith{"div_plain", 1, 100, 7, 0x2000E, 0},
                    Arith{"div_unsigned_divisor", 1, -32768, -1, 0x7FFFFFFF, 0},
                    Arith{"sum_negative_overflows", 2, -1, 1, 0xFFFFFFFFFF, 1}),
    [](const testing::TestParamInfo<Arith> &i) { return std::string(i.param.name); });

TEST(Sa1, CumulativeSumRunsOnAndOverflowsPastFortyBits) {
  Chip c;
  c.reg(0x2250, 2);
  auto term = [&] {
    c.reg(0x2251, 0xFF), c.reg(0x2252, 0x7F);
    c.reg(0x2253, 0xFF), c.reg(0x2254, 0x7F);
  };
  for (int k = 0; k < 1024; k++) term();
  EXPECT_EQ(c.s->r.mr, 1024ull * 0x3FFF0001ull);
  EXPECT_EQ(c.s->r.of, 0);
  term();  // the 1025th term passes 2^40
  EXPECT_EQ(c.s->r.mr, (1025ull * 0x3FFF0001ull) & 0xFFFFFFFFFFull);
  EXPECT_EQ(c.s->r.of, 1);
  EXPECT_EQ(c.rd(0x230B), 0x80);
  c.reg(0x2250, 2);
  EXPECT_EQ(c.s->r.mr, 0u) << "MCNT bit 1 clears MR";
}

TEST(Sa1, DmaOfLengthZeroMovesSixtyFourKibibytesWrappingItsAddresses) {
  Chip c;
  for (int k = 0; k < 2048; k++) c.s->iram[k] = u8(k ^ 0x5A);
  c.reg(0x2230, 0x82);  // on, I-RAM to I-RAM
  c.reg(0x2232, 0xF0), c.reg(0x2233, 0xFF), c.reg(0x2234, 0xFF);
  c.reg(0x2238, 0), c.reg(0x2239, 0);
  c.reg(0x2237, 0xFF);  // the high byte first: it starts nothing while the target is I-RAM
  EXPECT_EQ(c.s->r.f_dma_end, 0);
  c.reg(0x2235, 0x00), c.reg(0x2236, 0xFF);
  EXPECT_EQ(c.s->r.sda, 0x00FFF0u);
  EXPECT_EQ(c.s->r.dda, 0x00FF00u);
  EXPECT_EQ(c.s->r.dtc, 0);
  EXPECT_EQ(c.s->r.f_dma_end, 1);
  EXPECT_EQ(c.s->wait, 2u * 65536u);
  EXPECT_EQ(c.rd(0x2301) & 0x20, 0x20);
}

TEST(Sa1, BwRamWriteProtection) {
  struct Case {
    u8 bwpa, sbwe, cbwe;
    u32 pos;
    bool lands;
  } cases[] = {{15, 0, 0, 0x3FFFF, false}, {15, 1, 0, 0x100, true}, {15, 0, 1, 0x100, true}, {0, 0, 0, 0xFF, false},
               {0, 0, 0, 0x100, true},     {4, 0, 0, 0xFFF, false}, {4, 0, 0, 0x1000, true}, {0, 0, 0, 0x40000, false}};
  for (const Case &k : cases) {
    Chip c(0x80000);
    c.sreg(0x2228, k.bwpa);
    c.sreg(0x2226, k.sbwe ? 0x80 : 0);
    c.reg(0x2227, k.cbwe ? 0x80 : 0);
    sa1_write(c.s, u8(0x40 + (k.pos >> 16)), u16(k.pos), 0xC3);
    EXPECT_EQ(c.bwram[k.pos] == 0xC3, k.lands) << "BWPA " << int(k.bwpa) << " position " << std::hex << k.pos;
    // The SA-1's own writes obey the same rule.
    c.bwram[k.pos] = 0;
    sa1_cpu_write(c.s, 0x400000 + k.pos, 0x3C);
    EXPECT_EQ(c.bwram[k.pos] == 0x3C, k.lands);
  }
}

TEST(Sa1, BoardWithoutBwRamReadsTheBusByteAndIgnoresWrites) {
  Chip c(0);
  c.s->bus = 0x5D;
  EXPECT_EQ(sa1_cpu_read(c.s, 0x401234), 0x5D);
  sa1_cpu_write(c.s, 0x006000, 0x77);
  EXPECT_EQ(sa1_cpu_read(c.s, 0x006000), 0x77) << "the bus byte of the write";
  c.s->bus = 0xA7;
  EXPECT_EQ(sa1_cpu_read(c.s, 0x600001), 0x0A) << "a 4 bpp pixel of the bus byte";
  sa1_cpu_write(c.s, 0x600001, 0x3);
  EXPECT_EQ(sa1_read(c.s, 0x40, 0x0000, 0x99), 0x99) << "the S-CPU's open bus";
  sa1_write(c.s, 0x40, 0x0000, 1);
  EXPECT_EQ(sa1_host_pointer(c.s, 0x40, 0x0000), nullptr);
}

TEST(Sa1, BitmapViewPacksPixels) {
  Chip c;
  c.reg(0x2227, 0x80);  // CBWE
  // 4 bpp: pixels 0..3 of bank $60.
  for (u32 p = 0; p < 4; p++) sa1_cpu_write(c.s, 0x600000 | p, u8(0xF0 | (p + 9)));
  EXPECT_EQ(c.bwram[0], 0xA9);
  EXPECT_EQ(c.bwram[1], 0xCB);
  EXPECT_EQ(sa1_cpu_read(c.s, 0x600003), 0x0C);
  // 2 bpp through the $6000 window of BMAP.
  c.reg(0x223F, 0x80);
  c.reg(0x2225, 0x81);  // bitmap view, window 1: pixels $2000 on
  sa1_cpu_write(c.s, 0x006001, 0x3);
  sa1_cpu_write(c.s, 0x006002, 0x1);
  EXPECT_EQ(c.bwram[0x800], 0x1C);
  EXPECT_EQ(sa1_cpu_read(c.s, 0x006001), 3);
  // The S-CPU sees the plain bytes.
  EXPECT_EQ(sa1_read(c.s, 0x40, 0x0800, 0), 0x1C);
}

TEST(Sa1, ConversionCodesOutOfRangeActAsTheLargest) {
  Chip c;
  c.sreg(0x2231, 0x1F);  // depth 3, tiles-per-line 7
  EXPECT_EQ(c.s->r.cdma_depth, 2);
  EXPECT_EQ(c.s->r.cdma_tiles, 5);
  c.sreg(0x2231, 0x96);  // depth 2, tiles 5, end
  EXPECT_EQ(c.s->r.cdma_end, 1);
}

TEST(Sa1, ConversionTypeOneFindsTheTileByItsPosition) {
  Chip c;
  // 2 bpp, two tiles a line (line bytes 4): tile 1 of the picture at BW-RAM $100.
  for (int k = 0; k < 64; k++) c.bwram[0x100 + k] = u8(k * 37 + 11);
  c.reg(0x2230, 0xB0);
  c.sreg(0x2231, 0x06);
  c.sreg(0x2232, 0x00), c.sreg(0x2233, 0x01), c.sreg(0x2234, 0x00);
  c.sreg(0x2235, 0x00), c.sreg(0x2236, 0x02);
  ASSERT_EQ(c.s->conv1_active, 1);
  u8 got[16];
  for (int k = 0; k < 16; k++) got[k] = sa1_read(c.s, 0x40, u16(0x110 + k), 0);
  for (int r = 0; r < 8; r++) {
    const u8 b0 = c.bwram[0x100 + r * 4 + 2], b1 = c.bwram[0x100 + r * 4 + 3];
    const u16 row = u16(b0 | b1 << 8);
    u8 p0 = 0, p1 = 0;
    for (int p = 0; p < 8; p++) {
      const int px = row >> (p * 2) & 3;
      p0 |= u8((px & 1) << (7 - p));
      p1 |= u8((px >> 1 & 1) << (7 - p));
    }
    EXPECT_EQ(got[r * 2], p0) << "row " << r;
    EXPECT_EQ(got[r * 2 + 1], p1) << "row " << r;
  }
  EXPECT_EQ(sa1_host_pointer(c.s, 0x40, 0x0110), nullptr) << "no plain byte while converting";
  c.sreg(0x2231, 0x80);
  EXPECT_EQ(sa1_read(c.s, 0x40, 0x0110, 0), c.bwram[0x110]);
}

TEST(Sa1, VariableLengthBitReader) {
  Chip c;
  c.reg(0x2227, 0x80);
  const u8 stream[4] = {0xB4, 0x6C, 0xF1, 0x29};  // bits from the lowest up
  memcpy(c.bwram.data() + 0x10, stream, 4);
  c.reg(0x2259, 0x10), c.reg(0x225A, 0x00), c.reg(0x225B, 0x40);  // VDA = $400010
  c.reg(0x2258, 0x84);  // 4 bits, auto-increment
  EXPECT_EQ(c.rd(0x230C), 0xB4);
  EXPECT_EQ(c.rd(0x230D), 0x6C);
  EXPECT_EQ(c.rd(0x230C), 0xCB) << "advanced by four bits";
  c.reg(0x2258, 0x00);  // 16 bits, advanced at once
  EXPECT_EQ(c.s->r.vbd_bits, 16);
  EXPECT_EQ(c.rd(0x230C), u8((0x29F16CB4u >> 20) & 0xFF));
  EXPECT_EQ(c.s->r.vda, 0x400012u);
  EXPECT_EQ(c.s->r.vbit, 4);
}

TEST(Sa1, RegisterReadsOnBothSides) {
  Chip c;
  EXPECT_EQ(c.rd(0x2300), 0xFF);
  EXPECT_EQ(c.rd(0x230E), 0xFF);
  EXPECT_EQ(c.rd(0x2200), 0xFF);
  c.reg(0x2209, 0xD5);  // IRQ, SIV and SNV selected, message 5
  EXPECT_EQ(sa1_read(c.s, 0x00, 0x2300, 0x11), 0xD5);
  EXPECT_EQ(sa1_read(c.s, 0x00, 0x2301, 0x11), 0x11);
  EXPECT_EQ(sa1_read(c.s, 0x80, 0x2250, 0x22), 0x22);
  c.sreg(0x2201, 0x80);
  EXPECT_TRUE(sa1_irq_pending(c.s));
  c.sreg(0x2202, 0x80);
  EXPECT_FALSE(sa1_irq_pending(c.s));
  EXPECT_FALSE(sa1_irq_pending(nullptr));
}

TEST(Sa1, VectorsAndSuperMmc) {
  Chip c(0x2000, 0x800000);
  c.reg(0x220C, 0x34), c.reg(0x220D, 0x12);
  c.reg(0x220E, 0x78), c.reg(0x220F, 0x56);
  EXPECT_EQ(sa1_read(c.s, 0x00, 0xFFEA, 0), c.rom[0x7FEA]) << "ROM until SCNT selects SNV";
  c.reg(0x2209, 0x50);
  EXPECT_EQ(sa1_read(c.s, 0x00, 0xFFEA, 0), 0x34);
  EXPECT_EQ(sa1_read(c.s, 0x80, 0xFFEB, 0), 0x12);
  EXPECT_EQ(sa1_read(c.s, 0x00, 0xFFEE, 0), 0x78);
  EXPECT_EQ(sa1_host_pointer(c.s, 0x00, 0xFFEE), nullptr);
  EXPECT_EQ(sa1_host_pointer(c.s, 0x00, 0xFFFC), &c.rom[0x7FFC]);
  struct Case {
    u16 reg;
    u8 value;
    u32 address, pos;
  } cases[] = {{0x2220, 0x00, 0x008000, 0x000000}, {0x2221, 0x00, 0x3F8000, 0x1F8000}, {0x2221, 0x85, 0x3F8000, 0x5F8000},
               {0x2222, 0x86, 0x808000, 0x600000}, {0x2223, 0x07, 0xBFFFFF, 0x3FFFFF}, {0x2223, 0x07, 0xF12345, 0x712345},
               {0x2220, 0x04, 0xC00010, 0x400010}};
  for (const Case &k : cases) {
    c.sreg(k.reg, k.value);
    EXPECT_EQ(sa1_read(c.s, u8(k.address >> 16), u16(k.address), 0), c.rom[k.pos]) << std::hex << k.address;
    EXPECT_EQ(sa1_cpu_read(c.s, k.address), c.rom[k.pos]) << "the SA-1 sees the same";
  }
}

TEST(Sa1, LeavingResetStartsAtCrvWithIramClosed) {
  Chip c;
  c.sreg(0x2203, 0x00), c.sreg(0x2204, 0x90);
  c.reg(0x222A, 0xFF);
  c.sreg(0x2200, 0x20);  // still in reset: nothing happens
  EXPECT_EQ(c.s->r.ciwp, 0xFF);
  c.sreg(0x2200, 0x00);
  EXPECT_EQ(c.s->core->pc, 0x9000);
  EXPECT_EQ(c.s->core->pb, 0);
  EXPECT_EQ(c.s->r.ciwp, 0);
  sa1_cpu_write(c.s, 0x3000, 0x42);
  EXPECT_EQ(c.s->iram[0], 0) << "CIWP closed";
}

// The timer against a cycle-by-cycle model of it, in uneven stretches.
TEST(Sa1, TimerMatchesWhereACycleByCycleCounterWould) {
  std::mt19937 rng(7);
  for (int round = 0; round < 40; round++) {
    Chip c;
    const bool linear = round & 1;
    const u8 tmc = u8((linear ? 0x80 : 0) | (round >> 1 & 3));
    const u16 hcnt = u16(rng() % 420), vcnt = u16(rng() % 300);
    c.reg(0x2212, u8(hcnt)), c.reg(0x2213, u8(hcnt >> 8));
    c.reg(0x2214, u8(vcnt)), c.reg(0x2215, u8(vcnt >> 8));
    c.reg(0x2210, tmc);
    u32 h = 0, v = 0;
    bool flag = false;
    const u32 hwrap = linear ? 2048 : 1364;
    for (int chunk = 0; chunk < 60; chunk++) {
      const u64 n = 2 * (1 + rng() % 20000);
      sa1_run(c.s, c.s->time + n);  // held in reset: the timer runs on its own
      for (u64 k = 0; k < n; k++) {
        if (++h == hwrap) {
          h = 0;
          v = linear ? (v + 1) & 0x1FF : (v + 1 == 262 ? 0 : v + 1);
        }
        const bool hen = tmc & 1, ven = tmc & 2;
        if ((hen && ven && h == hcnt * 4u && v == vcnt) || (hen && !ven && h == hcnt * 4u) ||
            (!hen && ven && h == 0 && v == vcnt))
          flag = true;
      }
      ASSERT_EQ(c.s->hcount, h);
      ASSERT_EQ(c.s->vcount, v);
      ASSERT_EQ(c.s->r.f_timer != 0, flag) << "round " << round << " chunk " << chunk;
      c.reg(0x220B, 0x40);
      flag = false;
    }
  }
}

// --- On the cartridge ---

std::vector<u8> sa1_image() {
  RomSpec spec;
  spec.map_mode = 0x23;
  spec.chipset = 0x35;
  spec.ram_code = 5;  // 32 KiB
  return make_rom_image(spec);
}

std::vector<u8> save(Sa1 *s) {
  StateStream sizing = state_stream_open_sizing();
  sa1_serialize(s, &sizing);
  std::vector<u8> out(sizing.position);
  StateStream w = state_stream_open_mem(out.data(), out.size(), true);
  sa1_serialize(s, &w);
  return out;
}

class Sa1Cart : public testing::Test {
 protected:
  void SetUp() override {
    testing::internal::CaptureStdout();
    m = std::make_unique<TestSnes>(sa1_image());
    testing::internal::GetCapturedStdout();
    ASSERT_NE(m->snes, nullptr);
    s = static_cast<Sa1 *>(m->snes->cart->sa1);
    ASSERT_NE(s, nullptr);
  }
  std::unique_ptr<TestSnes> m;
  Sa1 *s = nullptr;
};

TEST_F(Sa1Cart, ClockFollowsTheCpuAcrossResetAndLoad) {
  g_cpu.master_cycles = 50'000'000;
  cart_reset(m->snes->cart);
  EXPECT_EQ(s->time, 50'000'000u) << "no catching up of the time before the reset";
  sa1_run(s, 50'001'000);
  EXPECT_EQ(s->time, 50'001'000u);
  const std::vector<u8> image = save(s);
  ASSERT_EQ(image.size(), 28u + 128 + 2048 + 34);

  // Loaded a long time later: the chip carries on from the CPU's time, not the image's, and
  // keeps the 1000 cycles it had run ahead of the CPU.
  g_cpu.master_cycles = 900'000'000;
  StateStream r = state_stream_open_mem(const_cast<u8 *>(image.data()), image.size(), false);
  sa1_serialize(s, &r);
  ASSERT_FALSE(r.failed);
  EXPECT_EQ(s->time, 900'001'000u);
  sa1_run(s, 900'000'100);
  EXPECT_EQ(s->time, 900'001'000u);
  sa1_run(s, 900'002'000);
  EXPECT_EQ(s->time, 900'002'000u);

  // Loaded and then the CPU's clock put back with it (a snapshot's own clock, restored after
  // the chip's section): the rebase that follows puts the chip at its own time again.
  r = state_stream_open_mem(const_cast<u8 *>(image.data()), image.size(), false);
  sa1_serialize(s, &r);
  g_cpu.master_cycles = 50'000'000;
  cart_coproc_rebase(m->snes->cart, g_cpu.master_cycles);
  EXPECT_EQ(s->time, 50'001'000u);
  sa1_run(s, 50'001'200);
  EXPECT_EQ(s->time, 50'001'200u);
  // A console reset: the chip starts again at the CPU's time, nothing ahead.
  cart_reset(m->snes->cart);
  cart_coproc_rebase(m->snes->cart, 70'000'000);
  EXPECT_EQ(s->time, 70'000'000u);

  // A clock that jumps far back or ahead is followed without replaying the difference.
  sa1_run(s, 1000);
  EXPECT_EQ(s->time, 1000u);
  sa1_run(s, 9'000'000'000);
  EXPECT_GE(s->time, 9'000'000'000u);
  EXPECT_LT(s->time, 9'000'000'000u + 64);
}

TEST_F(Sa1Cart, SkipAndSizingWalksLeaveTheChipAlone) {
  for (int k = 0; k < 2048; k++) s->iram[k] = u8(k * 3);
  s->r.mr = 0x123456789Aull;
  const std::vector<u8> before = save(s);
  std::vector<u8> garbage(before.size(), 0xEE);
  StateStream skip = state_stream_open_skip(garbage.data(), garbage.size());
  sa1_serialize(s, &skip);
  EXPECT_FALSE(skip.failed);
  EXPECT_EQ(skip.position, before.size());
  EXPECT_EQ(save(s), before);
  // A short image fails and changes nothing beyond what it could read.
  StateStream shortr = state_stream_open_mem(garbage.data(), 10, false);
  sa1_serialize(s, &shortr);
  EXPECT_TRUE(shortr.failed);
  EXPECT_EQ(save(s), before);
}

// Random bytes in the SA-1's section, then both processors run against the chip.
TEST_F(Sa1Cart, DamagedSectionsStayInsideTheChip) {
  std::mt19937 rng(12345);
  Cart *cart = m->snes->cart;
  for (u32 k = 0; k < cart->rom_size; k++) cart->rom[k] = u8(rng());
  const size_t size = save(s).size();
  for (int round = 0; round < 300; round++) {
    std::vector<u8> image(size);
    for (u8 &b : image) b = u8(rng());
    if (round & 1) image[28 + 1] = image[28 + 2] = 0;  // RDYB and RESB clear: the SA-1 runs the random ROM
    StateStream r = state_stream_open_mem(image.data(), image.size(), false);
    sa1_serialize(s, &r);
    ASSERT_FALSE(r.failed);
    EXPECT_LE(s->r.cdma_depth, 2);
    EXPECT_LE(s->r.cdma_tiles, 5);
    EXPECT_LT(s->brf_row, 16);
    EXPECT_LE(s->r.sda, 0xFFFFFFu);
    EXPECT_GE(s->r.vbd_bits, 1);
    EXPECT_LE(s->r.vbd_bits, 16);
    g_cpu.master_cycles += 20000;
    sa1_run(s, g_cpu.master_cycles);
    for (int k = 0; k < 64; k++) {
      const u32 address = rng() & 0xFFFFFF;
      if (rng() & 1) cart_write(cart, u8(address >> 16), u16(address), u8(rng()));
      else (void)cart_read(cart, u8(address >> 16), u16(address));
      (void)cart_rom_pointer(cart, u8(address >> 16), u16(address));
      sa1_cpu_write(s, rng() & 0xFFFFFF, u8(rng()));
      (void)sa1_cpu_read(s, rng() & 0xFFFFFF);
    }
  }
}

}  // namespace
