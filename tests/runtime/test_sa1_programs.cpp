// SA-1 programs on the machine: both processors run their own code from one cartridge through
// the interpreter bridge, the frame runner's catch-up and the S-CPU's IRQ line.
#include <gtest/gtest.h>

#include <cstring>

#include "runtime/coverage.h"
#include "runtime/startup.h"
#include "snes/coproc/sa1.h"
#include "support/bridge_machine.h"

namespace {

Sa1 *chip() { return g_snes && g_snes->cart ? static_cast<Sa1 *>(g_snes->cart->sa1) : nullptr; }

u16 le16(const u8 *p) { return u16(p[0] | p[1] << 8); }

TEST(Sa1Programs, InterruptsAndMessagesPassBothWays) {
  BridgeMachine m(BridgeMachine::rom("sa1_irq"));
  ASSERT_NE(m.snes(), nullptr);
  ASSERT_EQ(m.snes()->cart->type, kCartSa1);
  Sa1 *s = chip();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->r.resb, 1) << "held in reset until the S-CPU lets it go";
  m.frames(6);
  ASSERT_EQ(g_ram[0x203], 0xA5) << "the S-CPU did not see every answer";
  EXPECT_EQ(s->iram[0x400], 0x11);
  EXPECT_EQ(s->iram[0x401], 0x87) << "CFR at the last IRQ from the S-CPU: message 7";
  EXPECT_EQ(s->iram[0x402], 2) << "SA-1 IRQs";
  EXPECT_EQ(s->iram[0x403], 0x16) << "CFR: NMI with message 6";
  EXPECT_EQ(s->iram[0x404], 1) << "one NMI, though its flag stayed up into the handler";
  EXPECT_EQ(g_ram[0x200], 0x83) << "SFR: IRQ from the SA-1 with message 3";
  EXPECT_EQ(g_ram[0x201], 1) << "IRQs through the ROM vector";
  EXPECT_EQ(g_ram[0x202], 1) << "IRQs through SIV";
  EXPECT_EQ(g_ram[0x204], 0xC4) << "SFR: IRQ, SIV selected, message 4";
  EXPECT_FALSE(sa1_irq_pending(s)) << "the S-CPU acknowledged through SIC";

  // A console reset holds the SA-1 in reset again with its clock at the CPU's, and the
  // program runs once more from the start.
  g_ram[0x203] = 0;
  snes_runtime_reset(1);
  EXPECT_EQ(s->r.resb, 1);
  EXPECT_EQ(s->iram[0x400], 0);
  EXPECT_LE(s->time > g_cpu.master_cycles ? s->time - g_cpu.master_cycles : g_cpu.master_cycles - s->time, 16u);
  m.frames(6);
  EXPECT_EQ(g_ram[0x203], 0xA5);
  EXPECT_EQ(s->iram[0x402], 2);
}

// Each position of the 4 MiB image past the program names its 1 MiB and 64 KiB block.
std::vector<u8> units_image() {
  std::vector<u8> image = BridgeMachine::rom("sa1_units");
  const size_t program = image.size();
  image.resize(4u << 20);
  for (size_t p = program; p < image.size(); p++) image[p] = u8((p >> 20) << 4 | ((p >> 16) & 15));
  return image;
}

// Planar bytes of one row of eight pixels: plane k holds bit k of pixel p at bit 7 - p.
u8 plane(const u8 *pixels, int k) {
  u8 v = 0;
  for (int p = 0; p < 8; p++) v |= u8((pixels[p] >> k & 1) << (7 - p));
  return v;
}

TEST(Sa1Programs, UnitsMappingAndProtection) {
  BridgeMachine m(units_image());
  ASSERT_NE(m.snes(), nullptr);
  Sa1 *s = chip();
  ASSERT_NE(s, nullptr);
  m.frames(8);
  ASSERT_EQ(g_ram[0x340], 0xA5) << "the program did not finish";
  const u8 *ir = s->iram;
  const u8 *bw = m.snes()->cart->sram;

  // Arithmetic: -3 x 256; -7 / 2 as quotient -4 remainder 1; $4000^2 + $7FFF^2.
  EXPECT_EQ(le16(ir + 0x400) | u32(le16(ir + 0x402)) << 16, 0xFFFFFD00u);
  EXPECT_EQ(le16(ir + 0x404), 0xFFFC);
  EXPECT_EQ(le16(ir + 0x406), 0x0001);
  EXPECT_EQ(le16(ir + 0x408) | u32(le16(ir + 0x40A)) << 16, 0x4FFF0001u);
  EXPECT_EQ(ir[0x40C], 0);
  EXPECT_EQ(ir[0x40D], 0) << "no overflow";

  // DMA: ROM to I-RAM, then I-RAM to BW-RAM once under protection (dropped) and once with CBWE.
  const u8 data[16] = {0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87, 0x98, 0xA9, 0xBA, 0xCB, 0xDC, 0xED, 0xFE, 0x0F};
  EXPECT_EQ(memcmp(ir + 0x500, data, 16), 0);
  EXPECT_EQ(ir[0x40E], 0x20) << "CFR: DMA end";
  EXPECT_EQ(memcmp(bw + 0x20, data, 16), 0);
  for (int k = 0; k < 16; k++) EXPECT_EQ(bw[k], 0) << "protected BW-RAM byte " << k;

  // Write protection from the S-CPU's side.
  EXPECT_EQ(bw[0x10], 0) << "below 256 << BWPA";
  EXPECT_EQ(bw[0x110], 0x78) << "above the protected area";
  EXPECT_EQ(bw[0x11], 0x79) << "SBWE lifts the protection";
  EXPECT_EQ(ir[0x600], 0xAA) << "SIWP page 6";
  EXPECT_EQ(ir[0x7F0], 0) << "SIWP page 7 is closed";

  // Character conversion type 2: rows 0 and 1 of 2 bpp pixels.
  EXPECT_EQ(ir[0x680], 0x5A);
  EXPECT_EQ(ir[0x681], 0x3C);
  EXPECT_EQ(ir[0x682], 0xCC);
  EXPECT_EQ(ir[0x683], 0x3C);

  // Character conversion type 1: the S-CPU read one 4 bpp tile as planar bytes.
  const u8 *conv = g_ram + 0x300;
  EXPECT_EQ(conv[0], 0x55);
  EXPECT_EQ(conv[1], 0x33);
  EXPECT_EQ(conv[16], 0x0F);
  EXPECT_EQ(conv[17], 0x00);
  for (int r = 0; r < 8; r++) {
    u8 pixels[8];
    for (int p = 0; p < 8; p++) pixels[p] = u8(bw[0x1000 + r * 4 + p / 2] >> ((p & 1) * 4) & 15);
    for (int k = 0; k < 4; k++) EXPECT_EQ(conv[(k >> 1) * 16 + r * 2 + (k & 1)], plane(pixels, k)) << "row " << r << " plane " << k;
  }
  EXPECT_EQ(g_ram[0x320], 0x10) << "after the conversion's end BW-RAM reads plainly";
  EXPECT_EQ(g_ram[0x321] & 0x20, 0x20) << "SFR: character-conversion IRQ flag";

  // Timers: the H/V match at line 5, dot 16; the linear one at 448, past any H/V line.
  EXPECT_EQ(le16(ir + 0x422), 5);
  EXPECT_GE(le16(ir + 0x420), 16);
  EXPECT_LT(le16(ir + 0x420), 60);
  EXPECT_EQ(le16(ir + 0x426), 0);
  EXPECT_GE(le16(ir + 0x424), 448);
  EXPECT_LT(le16(ir + 0x424), 492);
  EXPECT_EQ(ir[0x418], 2) << "timer IRQs";

  // The super MMC: $C8 in bank 0; FXB 2; DXB 3 with and without its own-bank bit; EXB 1.
  const u8 mmc[5] = {0x08, 0x28, 0x18, 0x38, 0x14};
  for (int k = 0; k < 5; k++) EXPECT_EQ(g_ram[0x330 + k], mmc[k]) << "MMC read " << k;
}

// Each SA-1 step reports its cost to the coverage capture, a floor up, as processor 1.
struct CostSeen {
  u64 samples = 0, cycles = 0;
  bool foreign = false;
};
CostSeen g_costs;

TEST(Sa1Programs, StepsReportTheirCostToTheCoverageCapture) {
  coverage_install_links();
  EXPECT_EQ(g_sa1_coverage_link.capture_on, &coverage_is_enabled);
  EXPECT_EQ(g_sa1_coverage_link.add_cost_sample, &coverage_add_cost_sample_sa1);
  const Sa1CoverageLink installed = g_sa1_coverage_link;
  g_costs = CostSeen{};
  g_sa1_coverage_link.capture_on = [] { return true; };
  g_sa1_coverage_link.add_cost_sample = [](u8 processor, u32 pc24, u32 mx, u8 e, u32 cycles) {
    g_costs.samples++;
    g_costs.cycles += cycles;
    if (processor != 1 || pc24 > 0xFFFFFF || mx > 3 || e > 1 || !cycles) g_costs.foreign = true;
  };
  {
    BridgeMachine m(BridgeMachine::rom("sa1_busy"));
    m.frames(2);
    const Sa1 *s = chip();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(g_costs.samples, s->steps);
  }
  g_sa1_coverage_link = installed;
  EXPECT_GT(g_costs.samples, 10000u);
  EXPECT_FALSE(g_costs.foreign);
}

}  // namespace
