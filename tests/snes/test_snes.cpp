// The machine's clock and position, NMI and H/V IRQ, the S-CPU registers (multiplier, divider,
// auto-joypad, HVBJOY polling), general-DMA cost, reset values and the machine-side bus.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "runtime/base/env_switch.h"
#include "support/rom_image.h"
#include "support/snes_machine.h"

namespace {

class Machine : public testing::Test {
 protected:
  void SetUp() override { snes = test_snes_build(make_rom_image(RomSpec{})); }
  void TearDown() override { test_machine_teardown(); }
  void run(u64 cycles) { snes_catchup(snes, snes->master_clock + cycles); }
  // Runs to the target, letting every IRQ that stops the catch-up through.
  int run_to(u64 target) {
    int stops = 0;
    while (snes->master_clock < target) {
      snes_catchup(snes, target);
      if (snes->master_clock < target) stops++;
    }
    return stops;
  }
  void set_htime(u16 v) {
    snes_write_reg(snes, 0x4207, u8(v));
    snes_write_reg(snes, 0x4208, u8(v >> 8));
  }
  void set_vtime(u16 v) {
    snes_write_reg(snes, 0x4209, u8(v));
    snes_write_reg(snes, 0x420A, u8(v >> 8));
  }
  Snes *snes = nullptr;
};

TEST_F(Machine, ResetValues) {
  EXPECT_EQ(snes->htime, 0x1FF);
  EXPECT_EQ(snes->vtime, 0x1FF);
  EXPECT_EQ(snes->mult_a, 0xFF);
  EXPECT_EQ(snes->mult_result, 0xFE01);
  EXPECT_EQ(snes->div_a, 0xFFFF);
  EXPECT_EQ(snes->div_result, 0x0101);
  EXPECT_EQ(snes_read_reg(snes, 0x4216), 0x01);
  EXPECT_EQ(snes_read_reg(snes, 0x4217), 0xFE);
  EXPECT_EQ(snes->cpu_regs->bytes[7], 0x01);  // word 3 = $0100
  EXPECT_EQ(snes->cpu_regs->bytes[20], 1);
}

TEST_F(Machine, PositionAcrossAFrame) {
  struct Row {
    u64 at;
    u16 vpos, hpos;
    u8 nmi, vblank;
  };
  const Row rows[] = {
      {1023, 0, 1023, 0, 0},          {1024, 0, 1024, 0, 0},       {1364, 1, 0, 0, 0},
      {224 * 1364 + 1363, 224, 1363, 0, 0}, {225 * 1364, 225, 0, 1, 1}, {261 * 1364 + 5, 261, 5, 1, 1},
      {kSnesFrameCycles, 0, 0, 0, 0}, {kSnesFrameCycles + 225 * 1364 + 7, 225, 7, 1, 1},
  };
  for (const Row &r : rows) {
    snes_catchup(snes, r.at);
    SCOPED_TRACE(r.at);
    EXPECT_EQ(snes->master_clock, r.at);
    EXPECT_EQ(snes->vpos, r.vpos);
    EXPECT_EQ(snes->hpos, r.hpos);
    EXPECT_EQ(snes->nmi_flag, r.nmi);
    EXPECT_EQ(snes->in_vblank, r.vblank);
  }
}

TEST_F(Machine, LongCatchUpsStepWholePieces) {
  snes_catchup(snes, u64(kSnesFrameCycles) * 1000 + 1364 * 3 + 2);
  EXPECT_EQ(snes->vpos, 3);
  EXPECT_EQ(snes->hpos, 2);
}

TEST_F(Machine, CatchUpBackwardsMovesOnlyTheClock) {
  snes_catchup(snes, 5000);
  snes_catchup(snes, 100);
  EXPECT_EQ(snes->master_clock, 100u);
  EXPECT_EQ(snes->vpos, 3);
  EXPECT_EQ(snes->hpos, 5000 - 3 * 1364);
}

TEST_F(Machine, RdnmiReadsSetOnceAndClears) {
  snes_catchup(snes, 226 * 1364);
  EXPECT_EQ(snes_read_reg(snes, 0x4210), 0x82);
  EXPECT_EQ(snes_read_reg(snes, 0x4210), 0x02);
  snes->nmi_in_service = 1;
  EXPECT_EQ(snes_read_reg(snes, 0x4210), 0x82);
  EXPECT_EQ(snes->nmi_in_service, 0);
}

TEST_F(Machine, HIrqAtTheLastDotFiresEveryLineAndBeyondItNever) {
  set_htime(340);
  snes_write_reg(snes, 0x4200, 0x10);
  EXPECT_EQ(run_to(kSnesFrameCycles), 262);
  EXPECT_EQ(snes->irq_fired_count, 262u);
  set_htime(341);
  EXPECT_EQ(run_to(2 * u64(kSnesFrameCycles)), 0);
  EXPECT_EQ(snes_cycles_to_next_irq(snes), 0u);
}

TEST_F(Machine, CatchUpStopsOneDotAfterTheIrq) {
  set_htime(100);  // dot 400
  snes_write_reg(snes, 0x4200, 0x10);
  snes_catchup(snes, 1000);
  EXPECT_EQ(snes->master_clock, 401u);
  EXPECT_EQ(snes->hpos, 401);
  EXPECT_EQ(snes->irq_flag, 1);
  snes_catchup(snes, 1000);
  EXPECT_EQ(snes->master_clock, 1000u);
  EXPECT_EQ(snes->irq_fired_count, 1u);
  EXPECT_EQ(snes_read_reg(snes, 0x4211), 0x80);
  EXPECT_EQ(snes_read_reg(snes, 0x4211), 0x00);
}

TEST_F(Machine, VIrqAndHvIrqPositions) {
  set_vtime(100);
  snes_write_reg(snes, 0x4200, 0x20);  // V only: dot 0 of line 100
  EXPECT_EQ(snes_cycles_to_next_irq(snes), 100u * 1364);
  run_to(kSnesFrameCycles);
  EXPECT_EQ(snes->irq_fired_count, 1u);
  set_htime(50);  // H and V: dot 200 of line 100
  snes_write_reg(snes, 0x4200, 0x30);
  snes_catchup(snes, 2 * u64(kSnesFrameCycles));
  EXPECT_EQ(snes->vpos, 100);
  EXPECT_EQ(snes->hpos, 201);
  EXPECT_EQ(snes->master_clock, u64(kSnesFrameCycles) + 100 * 1364 + 201);
  // Disabling both IRQs drops a pending one.
  snes_write_reg(snes, 0x4200, 0x00);
  EXPECT_EQ(snes->irq_flag, 0);
}

TEST_F(Machine, IrqThatIsAlreadyBehindIsRecordedAsMissed) {
  run(500);
  set_htime(50);  // dot 200, behind us
  snes_write_reg(snes, 0x4200, 0x10);
  run(100);
  EXPECT_EQ(snes->irq_flag, 0);
  EXPECT_EQ(snes->irq_missed_count, 1u);
  EXPECT_EQ(snes->irq_missed_lateness, 300);
  EXPECT_EQ(snes->irq_missed_line, 0);
}

// The quiet span ends exactly where an advance starts to do something, so the run loop may
// batch any advance shorter than it.
TEST_F(Machine, QuietCyclesEndAtTheNextEvent) {
  // From the frame's start: the HDMA dot of line 0 ends the span.
  EXPECT_EQ(snes_quiet_cycles(snes), u32(kSnesHdmaDot));

  // An IRQ position already behind the beam, not yet noted: the next cycle notes it.
  run(500);
  set_htime(50);  // dot 200
  snes_write_reg(snes, 0x4200, 0x10);
  EXPECT_EQ(snes_quiet_cycles(snes), 0u);
  run(1);
  EXPECT_EQ(snes->irq_missed_count, 1u);
  EXPECT_EQ(snes_quiet_cycles(snes), u32(kSnesHdmaDot - 501));  // noted once only

  // An H-IRQ ahead on this line, past the HDMA dot: the span reaches its dot and not one
  // cycle past it.
  set_htime(320);  // dot 1280
  run(kSnesHdmaDot - 501 + 10);
  const u32 q = snes_quiet_cycles(snes);
  EXPECT_EQ(q, 1280u - (kSnesHdmaDot + 10) + 1);
  for (u32 k = 0; k + 1 < q; k++) run(1);  // in pieces, as the run loop would
  EXPECT_EQ(snes->irq_flag, 0);
  run(1);
  EXPECT_EQ(snes->irq_flag, 1);
  EXPECT_EQ(snes_quiet_cycles(snes), u32(kSnesLineCycles - 1281));  // the line's end

  // The auto-joypad read starts at dot 0 of the first blanking line.
  snes_write_reg(snes, 0x4200, 0x01);
  snes_catchup(snes, 225 * u64(kSnesLineCycles));
  EXPECT_EQ(snes_quiet_cycles(snes), 0u);
  run(1);
  EXPECT_GT(snes->auto_joy_busy, 0);
  EXPECT_EQ(snes_quiet_cycles(snes), u32(kSnesLineCycles - 1));
}

// The lazy clock against catching up at every step: noted in instruction-sized steps and
// synced now and then, the machine stands exactly where the eager one does at every sync,
// through HDMA dots, line ends, an H-IRQ every line, NMI and the auto-joypad read.
TEST_F(Machine, LazyClockEndsWhereTheEagerOneDoes) {
  struct Mark {
    u64 clock;
    u16 hpos, vpos;
    u8 irq_flag, nmi_flag;
    u32 irq_missed;
    u16 auto_joy_busy;
    bool operator==(const Mark &) const = default;
  };
  auto mark = [&] {
    return Mark{snes->master_clock, snes->hpos, snes->vpos, snes->irq_flag, snes->nmi_flag, snes->irq_missed_count,
                snes->auto_joy_busy};
  };
  auto drive = [&](bool lazy) {
    set_htime(200);
    snes_write_reg(snes, 0x4200, 0x91);  // NMI, H-IRQ, auto-joypad
    std::vector<Mark> marks;
    u64 now = snes->master_clock;
    u32 lcg = 12345;
    for (int step = 0; step < 60000; step++) {
      lcg = lcg * 1103515245u + 12345u;
      now += 6 + (lcg >> 16) % 40;
      if (lazy) snes_clock_note(snes, now, true);
      else snes_catchup(snes, now);
      if (snes->irq_flag && (lcg >> 8) % 3 == 0) {
        // The CPU looks at the flag (syncing first) and takes the IRQ.
        if (lazy) snes_clock_sync(snes, now);
        marks.push_back(mark());
        snes_read_reg(snes, 0x4211);
      }
      if (step % 997 == 0) {
        if (lazy) snes_clock_sync(snes, now);
        marks.push_back(mark());
      }
    }
    if (lazy) snes_clock_sync(snes, now);
    marks.push_back(mark());
    return marks;
  };
  const std::vector<Mark> lazy = drive(true);
  TearDown();
  SetUp();
  const std::vector<Mark> eager = drive(false);
  ASSERT_EQ(lazy.size(), eager.size());
  for (size_t k = 0; k < lazy.size(); k++) EXPECT_TRUE(lazy[k] == eager[k]) << "mark " << k;
  EXPECT_GT(lazy.back().vpos + lazy.back().clock / kSnesFrameCycles, 0u);
}

// Only the S-CPU registers that move at the machine's events (not with the beam) may be read
// from a machine left behind.
TEST(MachineRegisters, EventOnlyClass) {
  struct Case {
    u32 address;
    bool event_only;
  } cases[] = {{0x004210, true},  {0x004211, true},  {0x004212, false}, {0x004213, true},  {0x00421F, true},
               {0x804218, true},  {0x004220, false}, {0x00420F, false}, {0x002137, false}, {0x404210, false},
               {0xC04211, false}, {0x7E4210, false}};
  for (const Case &c : cases) EXPECT_EQ(snes_reg_event_only(c.address), c.event_only) << std::hex << c.address;
}

TEST_F(Machine, DistancesToLinesAndIrqs) {
  snes_catchup(snes, 225 * 1364);
  EXPECT_EQ(snes_cycles_to_line(snes, 225), 0u);
  EXPECT_EQ(snes_cycles_to_line(snes, 262), 0u);
  EXPECT_EQ(snes_cycles_to_line(snes, 226), 1364u);
  EXPECT_EQ(snes_cycles_to_line(snes, 0), 37u * 1364);
  run(1);
  EXPECT_EQ(snes_cycles_to_line(snes, 225), 262u * 1364 - 1);

  set_htime(10);  // H only, dot 40
  snes_write_reg(snes, 0x4200, 0x10);
  EXPECT_EQ(snes_cycles_to_next_irq(snes), 39u);
  set_vtime(225);  // H and V, line 225 dot 40: later on this line
  snes_write_reg(snes, 0x4200, 0x30);
  EXPECT_EQ(snes_cycles_to_next_irq(snes), 39u);
  set_htime(0);  // dot 0 of this line is behind: next frame
  EXPECT_EQ(snes_cycles_to_next_irq(snes), 262u * 1364 - 1);
  snes_write_reg(snes, 0x420A, 1);  // VTIME 481 never matches
  EXPECT_EQ(snes_cycles_to_next_irq(snes), 0u);
}

TEST_F(Machine, MultiplierAndDivider) {
  struct Row {
    u16 a;
    u8 b;
    bool divide;
    u16 quotient, product_or_remainder;
  };
  const Row rows[] = {{3, 5, false, 0x0101, 15},   {255, 255, false, 0x0101, 65025}, {0, 200, false, 0x0101, 0},
                      {1000, 7, true, 142, 6},     {0xFFFF, 1, true, 0xFFFF, 0},     {0x1234, 0, true, 0xFFFF, 0x1234},
                      {5, 10, true, 0, 5}};
  for (const Row &r : rows) {
    snes_reset(snes, false);
    if (r.divide) {
      snes_write_reg(snes, 0x4204, u8(r.a));
      snes_write_reg(snes, 0x4205, u8(r.a >> 8));
      snes_write_reg(snes, 0x4206, r.b);
    } else {
      snes_write_reg(snes, 0x4202, u8(r.a));
      snes_write_reg(snes, 0x4203, r.b);
    }
    // The results are there on the next read: the machine has no busy time to wait out.
    EXPECT_EQ(snes_read_reg(snes, 0x4214) | snes_read_reg(snes, 0x4215) << 8, r.quotient);
    EXPECT_EQ(snes_read_reg(snes, 0x4216) | snes_read_reg(snes, 0x4217) << 8, r.product_or_remainder);
  }
}

TEST_F(Machine, AutoJoypadReadsAtVblankAndStaysBusy) {
  snes->pad1 = kPadB | kPadStart | kPadR;
  snes->pad2 = kPadA;
  snes_write_reg(snes, 0x4200, 0x01);
  snes_catchup(snes, 225 * 1364 - 1);
  EXPECT_EQ(snes->auto_joy_busy, 0);
  EXPECT_EQ(snes->in_vblank, 0);
  snes_catchup(snes, 225 * 1364 + 100);
  EXPECT_EQ(snes->auto_joy_busy, 4224 - 100);
  EXPECT_EQ(snes_read_reg(snes, 0x4212) & 0x81, 0x81);
  EXPECT_EQ(snes->auto_joy_busy, 4224 - 100 - 64);
  snes_catchup(snes, 225 * 1364 + 4224 - 64 - 1);
  EXPECT_EQ(snes->auto_joy_busy, 1);
  snes_catchup(snes, 225 * 1364 + 4224);
  EXPECT_EQ(snes_read_reg(snes, 0x4212) & 0x01, 0x00);
  // B lands in bit 15: $4219 holds B Y Select Start Up Down Left Right, $4218 A X L R.
  EXPECT_EQ(snes_read_reg(snes, 0x4219), 0x90);
  EXPECT_EQ(snes_read_reg(snes, 0x4218), 0x10);
  EXPECT_EQ(snes_read_reg(snes, 0x421A), 0x80);
  EXPECT_EQ(snes->port_serial_count[0], 16);
  EXPECT_EQ(g_joy_ports.auto_valid, 1);
}

TEST_F(Machine, PollingHvbjoyLetsTimePassWithoutTheClock) {
  snes_catchup(snes, 1000);
  EXPECT_EQ(snes_read_reg(snes, 0x4212) & 0x40, 0x40);  // dot 1064: horizontal blank
  EXPECT_EQ(snes->hpos, 1064);
  snes_read_reg(snes, 0x4212);
  EXPECT_EQ(snes->hpos, 1128);
  EXPECT_EQ(snes->master_clock, 1000u);
  g_hvbjoy_no_step = 1;
  snes_read_reg(snes, 0x4212);
  EXPECT_EQ(snes->hpos, 1128);
  g_hvbjoy_no_step = 0;
  // Polling alone reaches vblank.
  int polls = 0;
  while (!(snes_read_reg(snes, 0x4212) & 0x80)) polls++;
  EXPECT_EQ(snes->vpos, 225);
  EXPECT_EQ(snes->nmi_flag, 1);
  EXPECT_GT(polls, 4000);
}

u64 g_dma_charged;

TEST_F(Machine, GeneralDmaCost) {
  snes_set_dma_cost_hook([](Snes *, u64 c) { g_dma_charged += c; });
  g_dma_charged = 0;
  // Channel 0 aimed at an unused B address, so the transfer itself touches nothing.
  auto channel = [&](int ch, u16 size) {
    snes_write(snes, u32(0x4301 | ch << 4), 0xFF);
    snes_write(snes, u32(0x4305 | ch << 4), u8(size));
    snes_write(snes, u32(0x4306 | ch << 4), u8(size >> 8));
  };
  channel(0, 0);  // count 0 means 65,536
  snes_write_reg(snes, 0x420B, 0x01);
  EXPECT_EQ(g_dma_charged, 12u + 8 + 8 * 65536);
  g_dma_charged = 0;
  snes_write_reg(snes, 0x420B, 0x00);
  EXPECT_EQ(g_dma_charged, 12u);
  channel(0, 0x100);
  channel(2, 0x10);
  g_dma_charged = 0;
  snes_write_reg(snes, 0x420B, 0x05);
  EXPECT_EQ(g_dma_charged, 12u + (8 + 8 * 0x100) + (8 + 8 * 0x10));

  snes_set_dma_cost_hook(nullptr);
  const u64 before = snes->master_clock;
  snes_write_reg(snes, 0x420B, 0x00);
  EXPECT_EQ(snes->master_clock, before + 12);
}

TEST_F(Machine, WrioDrivesTheSelectLinesAndLatchesOnItsFallingEdge) {
  snes_catchup(snes, 1364 * 10 + 400);
  snes_write_reg(snes, 0x4201, 0x80);
  EXPECT_EQ(snes_read_reg(snes, 0x4213), 0x80);
  snes_write_reg(snes, 0x4201, 0x40);
  EXPECT_EQ(snes_read_bbus(snes, 0x3F) & 0x40, 0x40);  // latched, and the read clears the flag
  EXPECT_EQ(snes_read_bbus(snes, 0x3D), 10);
  EXPECT_EQ(snes_read_reg(snes, 0x4213), 0x40);
  snes_write_reg(snes, 0x4201, 0x00);
  EXPECT_EQ(snes_read_bbus(snes, 0x3F) & 0x40, 0);
}

TEST_F(Machine, VtimeWrittenBehindTheBeamIsCounted) {
  snes_write_reg(snes, 0x4200, 0x20);
  snes_write_reg(snes, 0x420A, 0);
  snes_catchup(snes, 100 * 1364);
  snes_write_reg(snes, 0x4209, 50);
  EXPECT_EQ(snes->vtime_behind_count, 1u);
  EXPECT_EQ(snes->vtime_behind_value, 50);
  EXPECT_EQ(snes->vtime_behind_line, 100);
}

std::vector<std::string> g_hook_tags;

TEST_F(Machine, MachineSideBusTellsTheWramHook) {
  g_hook_tags.clear();
  snes_set_wram_write_hook([](u32, u8, const char *tag) { g_hook_tags.push_back(tag); });
  snes_write(snes, 0x7E0010, 1);
  snes_write(snes, 0x800010, 2);
  snes_write(snes, 0x002180, 3);
  EXPECT_EQ(g_hook_tags, (std::vector<std::string>{"snes_write", "snes_write_mirror", "wmdata"}));
  EXPECT_EQ(snes_read(snes, 0x000010), 2);
  EXPECT_EQ(snes_read(snes, 0x7F0000), 0);
  EXPECT_EQ(g_ram[0], 3);
  EXPECT_EQ(snes_read(snes, 0x008000), snes->cart->rom[0]);
}

}  // namespace

namespace {

class Traces : public testing::Test {
 protected:
  void TearDown() override {
    plat_setenv("DROVANE_REG_TRACE", nullptr);
    plat_setenv("DROVANE_OFFRAILS_STDERR", nullptr);
    env_switches_reset_for_tests();
    test_machine_teardown();
  }
};

TEST_F(Traces, RegisterTraceNamesNmitimenAndDmaTriggers) {
  plat_setenv("DROVANE_REG_TRACE", "1");
  env_switches_reset_for_tests();
  Snes *snes = test_snes_build(make_rom_image(RomSpec{}));
  snes_set_dma_cost_hook([](Snes *, u64) {});
  const u8 channel[] = {0x00, 0xFF, 0x00, 0x10, 0x7E, 0x04, 0x00};  // to an unused B address
  for (int i = 0; i < 7; i++) snes_write(snes, u32(0x4310 + i), channel[i]);
  testing::internal::CaptureStderr();
  snes_write_reg(snes, 0x4200, 0xB1);
  snes_write_reg(snes, 0x420B, 0x02);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[CPU_W] $4200=$B1 (NMI=1 IRQ_h=1 IRQ_v=1 AJR=1)\n"), std::string::npos) << err;
  EXPECT_NE(err.find("[DMA_TRIG] ch1 bAdr=$FF src=7E:1000 size=$0004\n"), std::string::npos) << err;
}

TEST_F(Traces, TraceSwitchIsOffForZero) {
  plat_setenv("DROVANE_REG_TRACE", "0");
  env_switches_reset_for_tests();
  EXPECT_FALSE(snes_reg_trace_enabled());
}

TEST_F(Traces, OffRailsAccessIsReportedOnceWhenAsked) {
  plat_setenv("DROVANE_OFFRAILS_STDERR", "yes");
  env_switches_reset_for_tests();
  RomSpec h;
  h.header_at = 0xFFC0;
  h.map_mode = 0x21;
  h.size = 0x100000;
  test_snes_build(make_rom_image(h));
  g_cpu.pb = 0x12;
  testing::internal::CaptureStderr();
  bus_read8(&g_cpu, 0x00, 0x6000);
  bus_read8(&g_cpu, 0x00, 0x6001);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "[off-rails-romptr] addr=$006000 PB=$12 DB=$00 S=$01FF func=(none) interp=$000000\n");
}

}  // namespace
