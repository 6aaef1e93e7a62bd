// The running code's bus: WRAM and its mirrors, pair rules, open bus, access times, save RAM,
// the WRAM port, the APU-port paths and the bus's address helpers.
#include <cstring>
#include <gtest/gtest.h>

#include <vector>

#include "runtime/base/mod_calls.h"
#include "snes/apu/apu.h"
#include "support/rom_image.h"
#include "support/snes_machine.h"

namespace {

std::vector<u8> lorom_image(u8 chipset = 0, u8 ram_code = 0) {
  RomSpec s;
  s.chipset = chipset;
  s.ram_code = ram_code;
  return make_rom_image(s);
}

class Bus : public testing::Test {
 protected:
  void TearDown() override {
    test_machine_teardown();
    g_mod_emulation_calls = ModEmulationCalls{};
  }
};

TEST_F(Bus, WorkRamAndItsMirrors) {
  TestSnes m(lorom_image());
  g_ram[0x1234] = 0x56;
  EXPECT_EQ(bus_read8(&g_cpu, 0x00, 0x1234), 0x56);
  EXPECT_EQ(bus_read8(&g_cpu, 0x7E, 0x1234), 0x56);
  EXPECT_EQ(bus_read8(&g_cpu, 0xBF, 0x1234), 0x56);
  bus_write8(&g_cpu, 0x7F, 0x0001, 0x9A);
  EXPECT_EQ(g_ram[0x10001], 0x9A);
  bus_write16(&g_cpu, 0x80, 0x0100, 0xBEEF);
  EXPECT_EQ(g_ram[0x100], 0xEF);
  EXPECT_EQ(g_ram[0x101], 0xBE);
  EXPECT_EQ(g_cpu.mdr, 0xEF);  // a write leaves its low byte on the bus
}

// The plain decode the hot readers take against the full one: wherever it answers, the byte,
// the access time and the volatile class are what the full decode gives, and a plain write
// leaves what bus_write8 leaves; work RAM always answers, and nothing does on an S-DD1 board.
TEST_F(Bus, PlainDecodeAgreesWithTheFullOne) {
  const RomBoard boards[] = {{"lorom+sram", 0x20, 0x02, 3, 0, 0, 0x7FC0, 0},
                             {"hirom+sram", 0x21, 0x02, 3, 0, 0, 0xFFC0, 0},
                             {"sdd1", 0x32, 0x43, 3, 0x33, 0, 0x7FC0, 0}};
  for (const RomBoard &b : boards) {
    TestSnes m(make_rom_image(rom_board_spec(b)));
    const bool sdd1 = m.snes->cart->type == kCartSdd1;
    for (u32 k = 0; k < sizeof g_ram; k++) g_ram[k] = u8(k * 7 + (k >> 9));
    bus_write8(&g_cpu, 0x00, 0x0000, g_ram[0]);  // settles the write log's address filter
    bus_read8(&g_cpu, 0x80, 0x8000);             // builds the ROM page table
    int plain = 0;
    for (int fast = 0; fast < 2; fast++) {
      g_fastrom = u8(fast);
      for (u32 bank = 0; bank < 256; bank++) {
        for (u32 a = 0; a < 0x10000; a += 0x3F1) {
          const u32 address = bank << 16 | a;
          u32 cycles = 0;
          bool vol = false;
          const u8 *p = bus_plain_read(m.snes->cart, g_ram, address, &cycles, &vol);
          const bool wram = (bank & 0xFE) == 0x7E || (!(bank & 0x40) && a < 0x2000);
          EXPECT_EQ(p == nullptr, sdd1 || (!wram && !p)) << b.name << std::hex << " " << address;
          if (!p) continue;
          plain++;
          EXPECT_EQ(*p, bus_peek8(u8(bank), u16(a))) << b.name << std::hex << " " << address;
          EXPECT_EQ(cycles, bus_access_cycles(address)) << b.name << std::hex << " " << address;
          EXPECT_EQ(vol, bus_is_volatile(address)) << b.name << std::hex << " " << address;
          EXPECT_TRUE(bus_is_ram_or_rom(address)) << b.name << std::hex << " " << address;
          g_cpu.mdr = 0;
          EXPECT_EQ(bus_read8(&g_cpu, u8(bank), u16(a)), *p);
          EXPECT_EQ(g_cpu.mdr, *p);
          EXPECT_EQ(m.snes->cart->last_access, address);
        }
      }
    }
    g_fastrom = 0;
    EXPECT_EQ(plain > 0, !sdd1) << b.name;
    // Writes: the plain store against bus_write8 on the same byte.
    for (u32 address : {0x7E0123u, 0x7FFFFFu, 0x001FFFu, 0xBF0042u}) {
      const u32 off = u32(bus_wram_offset(u8(address >> 16), u16(address)));
      bus_write8(&g_cpu, u8(address >> 16), u16(address), 0x5A);
      const u8 mdr = g_cpu.mdr;
      const u32 last = m.snes->cart->last_access;
      g_ram[off] = 0;
      g_cpu.mdr = 0;
      m.snes->cart->last_access = 0;
      EXPECT_TRUE(bus_plain_write(&g_cpu, address, 0x5A)) << std::hex << address;
      EXPECT_EQ(g_ram[off], 0x5A);
      EXPECT_EQ(g_cpu.mdr, mdr);
      EXPECT_EQ(m.snes->cart->last_access, last);
    }
    // Not plain: I/O, save RAM, ROM, and any work-RAM byte while a watch is set.
    for (u32 address : {0x002100u, 0x006000u, 0x708000u, 0x808000u}) EXPECT_FALSE(bus_plain_write(&g_cpu, address, 1));
    g_wram_watch = [](u32, u32) {};
    EXPECT_FALSE(bus_plain_write(&g_cpu, 0x7E0010, 1));
    g_wram_watch = nullptr;
  }
}

TEST_F(Bus, PairsWrapInsideTheirBank) {
  TestSnes m(lorom_image());
  g_ram[0xFFFF] = 0x11;
  g_ram[0x0000] = 0x22;
  g_ram[0x10000] = 0x33;
  EXPECT_EQ(bus_read16(&g_cpu, 0x7E, 0xFFFF), 0x2211);
  EXPECT_EQ(g_cpu.mdr, 0x22);
  bus_write16(&g_cpu, 0x7F, 0xFFFF, 0xA1B2);
  EXPECT_EQ(g_ram[0x1FFFF], 0xB2);
  EXPECT_EQ(g_ram[0x10000], 0xA1);
  // A low-mirror pair at $1FFF takes its high byte from $2000 (I/O, open bus here).
  g_ram[0x1FFF] = 0x44;
  EXPECT_EQ(bus_read16(&g_cpu, 0x00, 0x1FFF), 0x4444);
}

TEST_F(Bus, LoRomWindowReadsOpenBusAndRomIgnoresWrites) {
  TestSnes m(lorom_image());
  g_cpu.mdr = 0x5C;
  EXPECT_EQ(bus_read8(&g_cpu, 0x00, 0x6000), 0x5C);
  EXPECT_EQ(bus_read16(&g_cpu, 0x00, 0x6000), 0x5C5C);
  const u8 before = m.snes->cart->rom[0x1234];
  bus_write8(&g_cpu, 0x00, 0x9234, u8(before + 1));
  bus_write16(&g_cpu, 0x80, 0x9234, 0xFFFF);
  EXPECT_EQ(m.snes->cart->rom[0x1234], before);
  EXPECT_EQ(bus_read8(&g_cpu, 0x00, 0x9234), before);
  EXPECT_EQ(g_cpu.mdr, before);
}

TEST_F(Bus, RomPairTakesTheNextImageByte) {
  TestSnes m(lorom_image());
  const u8 *rom = m.snes->cart->rom;
  const u32 last = m.snes->cart->rom_size - 1;
  EXPECT_EQ(bus_read16(&g_cpu, 0x00, 0x8010), u16(rom[0x10] | rom[0x11] << 8));
  // The last image byte pairs with the first (LoROM bank $0F ends the 512 KiB image).
  EXPECT_EQ(bus_read16(&g_cpu, 0x0F, 0xFFFF), u16(rom[last] | rom[0] << 8));
}

TEST_F(Bus, SaveRamPairsAndMirrors) {
  TestSnes m(lorom_image(0x02, 3));  // 8 KiB
  bus_write16(&g_cpu, 0x70, 0x1FFF, 0x1234);
  EXPECT_EQ(g_sram[0x1FFF], 0x34);
  EXPECT_EQ(g_sram[0x0000], 0x12);  // the high byte's offset wraps in the 8 KiB mirror
  EXPECT_EQ(bus_read8(&g_cpu, 0x70, 0x2000), 0x12);
  EXPECT_EQ(bus_read16(&g_cpu, 0x7D, 0x1FFF), 0x1234);
  EXPECT_EQ(bus_read16(&g_cpu, 0x7D, 0x7FFF) & 0xFF, 0x34);  // the high byte is ROM at $7D:8000
  EXPECT_EQ(bus_sram_offset(0x71, 0x0005), 5);
  EXPECT_EQ(bus_sram_offset(0x6F, 0x0005), -1);
  EXPECT_EQ(bus_sram_offset(0x70, 0x8000), -1);
}

// Save RAM as the running code and the machine side (DMA) see it, on every board that has some:
// a store through either bus that changes save RAM reads back the same through both, and reads
// of every other byte agree too. The CX4 gets its save RAM from the mod runtime.
TEST_F(Bus, SaveRamIsTheSameOnBothBusesOfEveryBoard) {
  struct Case {
    RomBoard b;
    i32 offset_of_7001;  // where a store to $70:0001 lands
  } cases[] = {{{"lorom", 0x20, 0x02, 3, 0, 0, 0x7FC0, 0}, 1},
               {{"hirom", 0x21, 0x02, 3, 0, 0, 0xFFC0, 0}, -1},
               {{"sdd1", 0x32, 0x43, 3, 0x33, 0, 0x7FC0, 0}, 1},
               {{"cx4", 0x20, 0xF3, 0, 0x33, 0x10, 0x7FC0, 8192}, 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.b.name);
    test_set_mod_sram_size(c.b.mod_sram);
    TestSnes m(make_rom_image(rom_board_spec(c.b)));
    ASSERT_NE(m.snes, nullptr);
    Cart *cart = m.snes->cart;
    ASSERT_EQ(g_sram_len, 8192);
    std::vector<u8> before(g_sram, g_sram + g_sram_len);
    bus_write8(&g_cpu, 0x70, 0x0001, 0xC3);
    EXPECT_EQ(bus_sram_offset(0x70, 0x0001), c.offset_of_7001);
    if (c.offset_of_7001 >= 0) {
      EXPECT_EQ(g_sram[c.offset_of_7001], 0xC3) << "the CPU's store lands in save RAM";
      EXPECT_EQ(bus_read16(&g_cpu, 0x70, 0x0000), u16(g_sram[0] | 0xC3 << 8));
    }
    u8 marker = 0x11;
    for (u32 bank = 0x40; bank < 0x100; bank++) {
      // Banks $40-$7D and $C0-$FF: no work RAM, I/O or open-bus window in them.
      if (bank == 0x7E || bank == 0x7F || !(bank & 0x40)) continue;
      for (u32 a : {0x0000u, 0x1FFFu, 0x5555u, 0x7FFFu, 0x8000u, 0xFFFFu}) {
        const u32 at = bank << 16 | a;
        marker = u8(marker * 5 + 3);
        std::vector<u8> after[2];
        for (int side = 0; side < 2; side++) {
          memcpy(g_sram, before.data(), before.size());
          if (side == 0) bus_write8(&g_cpu, u8(bank), u16(a), marker);
          else cart_write(cart, u8(bank), u16(a), marker);
          after[side].assign(g_sram, g_sram + g_sram_len);
          if (after[side] != before) {
            EXPECT_EQ(bus_read8(&g_cpu, u8(bank), u16(a)), marker) << "CPU read at " << std::hex << at;
            EXPECT_EQ(cart_read(cart, u8(bank), u16(a)), marker) << "machine read at " << std::hex << at;
          }
        }
        EXPECT_TRUE(after[0] == after[1]) << "a store lands in save RAM on one bus only at " << std::hex << at;
      }
    }
    memcpy(g_sram, before.data(), before.size());
  }
}

TEST_F(Bus, OffsetsOfWorkRam) {
  struct Row {
    u8 bank;
    u16 address;
    i32 offset;
  };
  const Row rows[] = {{0x7E, 0x0000, 0}, {0x7F, 0xFFFF, 0x1FFFF}, {0x00, 0x1FFF, 0x1FFF},
                      {0xBF, 0x0010, 0x10}, {0x40, 0x0010, -1},   {0x00, 0x2000, -1}};
  for (const Row &r : rows) EXPECT_EQ(bus_wram_offset(r.bank, r.address), r.offset);
}

TEST_F(Bus, AccessTimesByRegionAndMemsel) {
  TestSnes m(lorom_image());
  struct Row {
    u32 address;
    u32 slow, fast;
  };
  const Row rows[] = {
      {0x400000, 8, 8}, {0x7FFFFF, 8, 8}, {0xC00000, 8, 6}, {0xFFFFFF, 8, 6}, {0x808000, 8, 6},
      {0x008000, 8, 8}, {0x3FFFFF, 8, 8}, {0x000000, 8, 8}, {0x801FFF, 8, 8}, {0x002100, 6, 6},
      {0x003FFF, 6, 6}, {0x004016, 12, 12}, {0x0041FF, 12, 12}, {0x004200, 6, 6}, {0x805FFF, 6, 6},
      {0x006000, 8, 8}, {0x807FFF, 8, 8},
  };
  for (const Row &r : rows) EXPECT_EQ(bus_access_cycles(r.address), r.slow) << std::hex << r.address;
  bus_write8(&g_cpu, 0x00, 0x420D, 0x01);
  EXPECT_EQ(g_fastrom, 1);
  for (const Row &r : rows) EXPECT_EQ(bus_access_cycles(r.address), r.fast) << std::hex << r.address;
}

TEST_F(Bus, IoCountersAndUnmappedIoReadsOpenBus) {
  TestSnes m(lorom_image());
  g_cpu.mdr = 0x77;
  EXPECT_EQ(bus_read8(&g_cpu, 0x00, 0x2002), 0x77);  // no MSU-1
  EXPECT_EQ(bus_read8(&g_cpu, 0x00, 0x2100), 0x00);  // a write-only PPU register reads 0
  bus_read8(&g_cpu, 0x00, 0x2140);                    // the audio unit answers
  EXPECT_EQ(bus_read8(&g_cpu, 0x00, 0x4300), 0xFF);  // DMAP after reset
  EXPECT_EQ(g_io_access_ticks, 4u * 256);
  EXPECT_EQ(g_apu_port_access_ticks, 256u);
  bus_read16(&g_cpu, 0x00, 0x2140);
  EXPECT_EQ(g_io_access_ticks, 5u * 256);  // a pair counts once
}

// RDNMI, TIMEUP and HVBJOY drive only their flag bits; the others read the bus's last byte, so
// BIT $4210 (operand high byte $42) sets V. The divider's result drives all eight lines.
TEST_F(Bus, StatusRegistersKeepOpenBusInTheirUndrivenBits) {
  struct Case {
    u16 address;
    u8 mdr;
    u8 flag;  // nmi_flag for $4210, irq_flag for $4211
    u8 mask;  // bits compared
    u8 want;
  };
  const Case cases[] = {
      {0x4210, 0x42, 0, 0xFF, 0x42}, {0x4210, 0x42, 1, 0xFF, 0xC2}, {0x4210, 0x00, 1, 0xFF, 0x82},
      {0x4210, 0xFF, 0, 0xFF, 0x72}, {0x4211, 0x7F, 1, 0xFF, 0xFF}, {0x4211, 0xFF, 0, 0xFF, 0x7F},
      {0x4211, 0x00, 0, 0xFF, 0x00}, {0x4212, 0xFF, 0, 0x3E, 0x3E}, {0x4212, 0x00, 0, 0x3E, 0x00},
      {0x4214, 0xFF, 0, 0xFF, 0x00},
  };
  for (const Case &c : cases) {
    TestSnes m(lorom_image());
    m.snes->nmi_flag = c.address == 0x4210 ? c.flag : 0;
    m.snes->irq_flag = c.address == 0x4211 ? c.flag : 0;
    m.snes->div_result = 0x1200;
    g_cpu.mdr = c.mdr;
    EXPECT_EQ(bus_read8(&g_cpu, 0x00, c.address) & c.mask, c.want)
        << std::hex << "$" << c.address << " with open bus $" << int(c.mdr);
  }
}

TEST_F(Bus, WorkRamPort) {
  TestSnes m(lorom_image());
  bus_write8(&g_cpu, 0x00, 0x2181, 0xFF);
  bus_write8(&g_cpu, 0x00, 0x2182, 0xFF);
  bus_write8(&g_cpu, 0x00, 0x2183, 0x01);
  bus_write8(&g_cpu, 0x00, 0x2180, 0xAB);  // $1FFFF, then wraps to 0
  bus_write8(&g_cpu, 0x00, 0x2180, 0xCD);
  EXPECT_EQ(g_ram[0x1FFFF], 0xAB);
  EXPECT_EQ(g_ram[0x00000], 0xCD);
  EXPECT_EQ(m.snes->wram_port, 1u);
  m.snes->wram_port = 0x1FFFF;
  EXPECT_EQ(bus_read8(&g_cpu, 0x00, 0x2180), 0xAB);
  EXPECT_EQ(bus_read8(&g_cpu, 0x00, 0x2180), 0xCD);
}

// The machine's own audio unit behind the ports: before the frame driver arms its clock,
// writes land in the input ports at once and reads see the output ports.
TEST_F(Bus, ApuPortsReachTheAttachedUnit) {
  TestSnes m(lorom_image());
  ASSERT_NE(m.snes->apu, nullptr);
  Apu *apu = m.snes->apu;
  // The boot ROM posts its ready signature and waits; reads see the unit's output ports.
  apu_run_cycles(apu, 100000);
  EXPECT_EQ(bus_read16(&g_cpu, 0x00, 0x2140), 0xBBAA);
  EXPECT_EQ(bus_read8(&g_cpu, 0x00, 0x2145), 0xBB);  // ports mirror every four bytes
  apu->output_ports[3] = 0x43;
  EXPECT_EQ(bus_read16(&g_cpu, 0x00, 0x2143), 0xAA43);
  bus_write16(&g_cpu, 0x00, 0x2140, 0xBBAA);
  EXPECT_EQ(apu->input_ports[0], 0xAA);
  EXPECT_EQ(apu->input_ports[1], 0xBB);
}

// A word read leaves its high byte as the open-bus byte of the register file that read it,
// whatever file that is (the SA-1 and the tests read with their own), never of another.
TEST_F(Bus, WordReadsSetTheirOwnRegisterFilesBusByte) {
  TestSnes m(lorom_image());
  Apu *apu = m.snes->apu;
  apu_run_cycles(apu, 100000);
  apu->output_ports[3] = 0x43;
  m.snes->wram_port = 0x1234;
  g_ram[0x1234] = 0x5E;
  struct Case {
    u16 address;
    u16 word;
  } cases[] = {{0x2140, 0xBBAA}, {0x2143, 0xAA43}, {0x217F, 0x5E43}, {0x2134, 0x0000}};  // $2180: WMDATA
  for (const Case &c : cases) {
    CpuState other;
    cpu_state_init(&other, g_ram);
    other.mdr = 0x11;
    g_cpu.mdr = 0x99;
    EXPECT_EQ(bus_read16(&other, 0x00, c.address), c.word) << std::hex << c.address;
    EXPECT_EQ(other.mdr, u8(c.word >> 8)) << std::hex << c.address;
    EXPECT_EQ(g_cpu.mdr, 0x99) << std::hex << c.address;
  }
}

int g_hook_calls;
int swallow_hook(u16, u8) { return ++g_hook_calls, 1; }

TEST_F(Bus, ApuWriteFilterAndHooks) {
  TestSnes m(lorom_image());
  Apu *apu = m.snes->apu;
  ASSERT_NE(apu, nullptr);
  g_hook_calls = 0;
  g_apu_port_write_hooks[0] = swallow_hook;
  g_apu_port_write_hook_count = 1;
  g_mod_emulation_calls.filter_apu_write = [](u16 address, u8) { return address == 0x2142 ? 1 : 0; };
  bus_write8(&g_cpu, 0x00, 0x2142, 1);  // the mod filter drops it before the hooks
  EXPECT_EQ(g_hook_calls, 0);
  EXPECT_EQ(apu->input_ports[2], 0);
  bus_write8(&g_cpu, 0x00, 0x2141, 2);  // the hook swallows it
  EXPECT_EQ(g_hook_calls, 1);
  EXPECT_EQ(apu->input_ports[1], 0);
  g_apu_port_write_hook_count = 0;
  bus_write8(&g_cpu, 0x00, 0x2141, 3);
  EXPECT_EQ(apu->input_ports[1], 3);
  // The machine-side B bus skips the mod filter.
  snes_write(m.snes, 0x002142, 4);
  EXPECT_EQ(apu->input_ports[2], 4);
  g_mod_emulation_calls.filter_apu_write = nullptr;
}

TEST_F(Bus, IoWritesCatchTheMachineUp) {
  TestSnes m(lorom_image());
  g_cpu.master_cycles = 5000;
  bus_write8(&g_cpu, 0x00, 0x4202, 3);
  EXPECT_EQ(m.snes->master_clock, 5000u);
  EXPECT_EQ(m.snes->vpos, 3);
  EXPECT_EQ(m.snes->hpos, 5000 - 3 * 1364);
}

TEST_F(Bus, MirrorTests) {
  TestSnes m(lorom_image());
  EXPECT_TRUE(bus_is_rom_mirror(0x80CEE4));
  EXPECT_TRUE(bus_is_rom_mirror(0x00CEE4));
  EXPECT_FALSE(bus_is_rom_mirror(0x001234));
  EXPECT_FALSE(bus_is_hirom_mirror(0xC01234));  // not a HiROM cartridge
  RomSpec h;
  h.header_at = 0xFFC0;
  h.map_mode = 0x21;
  h.size = 0x100000;
  TestSnes hi(make_rom_image(h));
  EXPECT_TRUE(bus_is_hirom_mirror(0xC01234));
  EXPECT_TRUE(bus_is_hirom_mirror(0x401234));
  EXPECT_FALSE(bus_is_hirom_mirror(0x7E1234));
  EXPECT_TRUE(bus_is_rom_mirror(0xC01234));
}

TEST_F(Bus, OffRailsGivesTheFirstRomByteOnce) {
  RomSpec h;
  h.header_at = 0xFFC0;
  h.map_mode = 0x21;
  h.size = 0x100000;
  TestSnes m(make_rom_image(h));
  EXPECT_FALSE(g_bus_off_rails_seen);
  EXPECT_EQ(rom_pointer_or_off_rails(0x006000), m.snes->cart->rom);
  EXPECT_TRUE(g_bus_off_rails_seen);
  EXPECT_EQ(rom_pointer_or_off_rails(0xC00010), m.snes->cart->rom + 0x10);
}

TEST_F(Bus, NoMachineNoCartridgeNoCrash) {
  test_machine_teardown();
  g_cpu.mdr = 0;
  EXPECT_EQ(bus_read8(&g_cpu, 0x00, 0x8000), 0);
  EXPECT_EQ(bus_read16(&g_cpu, 0xC0, 0xFFFF), 0);
  EXPECT_EQ(bus_read8(&g_cpu, 0x00, 0x4210), 0);
  bus_write8(&g_cpu, 0x00, 0x2100, 1);
  TestSnes m({});
  EXPECT_EQ(bus_read8(&g_cpu, 0xC0, 0x1234), 0);
  EXPECT_EQ(bus_read16(&g_cpu, 0x00, 0xFFFE), 0);
  EXPECT_EQ(snes_read(m.snes, 0x808000), 0);
}

}  // namespace

namespace {

std::vector<u32> g_watched;

TEST_F(Bus, WramWatchSeesWritesNearItsRange) {
  TestSnes m(lorom_image());
  g_watched.clear();
  g_wram_watch = [](u32 offset, u32) { g_watched.push_back(offset); };
  bus_write8(&g_cpu, 0x00, 0x1E71, 1);    // outside
  bus_write8(&g_cpu, 0x7E, 0x1E72, 1);
  bus_write16(&g_cpu, 0x00, 0x1E71, 1);   // high byte inside: the low byte's offset
  bus_write16(&g_cpu, 0x00, 0x1E74, 1);   // $1E74 passes the high byte's offset
  bus_write16(&g_cpu, 0x7E, 0x1E78, 1);   // so does $1E78
  bus_write16(&g_cpu, 0x7E, 0x1E7A, 1);   // outside
  EXPECT_EQ(g_watched, (std::vector<u32>{0x1E72, 0x1E71, 0x1E75, 0x1E79}));
}

struct LoggedWrite {
  u8 bank;
  u16 address, value;
  u8 width;
};
std::vector<LoggedWrite> g_logged;
int g_configured;

TEST_F(Bus, WritesAreOfferedToTheWriteLog) {
  TestSnes m(lorom_image());
  g_logged.clear();
  g_configured = 0;
  g_bus_wlog_taps.addr_configure = [] {
    g_configured++;
    g_wlog_addr_state = 1;
  };
  g_bus_wlog_taps.addr_record = [](u8 bank, u16 address, u16 value, u8 width) {
    g_logged.push_back({bank, address, value, width});
  };
  bus_write8(&g_cpu, 0x7E, 0x0010, 0x12);
  bus_write16(&g_cpu, 0x00, 0x2118, 0x3456);
  bus_write8(&g_cpu, 0x00, 0x8000, 0x01);  // ROM writes are logged, then dropped
  EXPECT_EQ(g_configured, 1);
  ASSERT_EQ(g_logged.size(), 3u);
  EXPECT_EQ(g_logged[1].value, 0x3456);
  EXPECT_EQ(g_logged[1].width, 2);
  EXPECT_EQ(g_logged[2].address, 0x8000);
}

}  // namespace
