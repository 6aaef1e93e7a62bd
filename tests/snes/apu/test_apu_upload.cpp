// A 65816 program assembled with ca65 uploads SPC700 code through the boot ROM's handshake and
// talks to it over the ports. The 65816 core runs on the flat test bus; its accesses to
// $2140-$217F go through the audio unit's CPU-side port calls, as the machine's bus does.
#include <vector>

#include "apu_test_util.h"
#include "runtime/base/cpu65.h"
#include "support/flat_bus.h"
#include "support/test_files.h"

namespace {

struct PortBus {
  FlatBus *flat;
};

bool is_apu_port(u32 address) {
  const u32 bank = address >> 16, low = address & 0xFFFF;
  return (bank & 0x40) == 0 && low >= 0x2140 && low <= 0x217F;
}

u8 port_bus_read8(void *ctx, u32 address) {
  PortBus *bus = static_cast<PortBus *>(ctx);
  if (!is_apu_port(address)) return flat_bus_read8(bus->flat, address);
  g_apu_port_access_ticks += 256;
  return apu_cpu_read_port(u16(address));
}

void port_bus_write8(void *ctx, u32 address, u8 value) {
  PortBus *bus = static_cast<PortBus *>(ctx);
  if (!is_apu_port(address)) return flat_bus_write8(bus->flat, address, value);
  g_apu_port_access_ticks += 256;
  apu_cpu_write_port(u16(address), value);
}

struct ApuUpload : ApuTest, ::testing::WithParamInterface<bool> {};

TEST_P(ApuUpload, GuestProgramUploadsAndGetsAnAnswer) {
  const bool guest_clock = GetParam();
  std::vector<u8> image = test_read_file(test_rom_path("apu_upload"));
  ASSERT_FALSE(image.empty());
  static FlatBus *flat = new FlatBus;
  flat_bus_init(flat);
  flat->logging = false;
  flat_bus_load_lorom(flat, image);
  PortBus bus{flat};
  Cpu65 *core = cpu65_new(&bus, port_bus_read8, port_bus_write8);
  ASSERT_NE(core, nullptr);
  cpu65_reset(core);

  apu_sync_attach(apu, &budget);
  if (guest_clock) {
    // Guest time follows the CPU's clock; the first port write maps it onto the APU's.
    g_apu_clock_continuous = 1;
    g_apu_clock_armed = 1;
    apu_cpu_write_port(0x2143, 0);
  }
  int steps = 0;
  for (; !core->stopped && steps < 2000000; steps++) g_cpu.master_cycles += 8 * runOpcode(core);
  ASSERT_TRUE(core->stopped) << "after " << steps << " steps: cpu pc " << std::hex << core->pc << " apu pc " << apu->spc->pc << " apu_time " << std::dec << apu->apu_time << " guest " << apu_guest_time_now() << " out " << int(apu->output_ports[0]) << "," << int(apu->output_ports[1]) << " in " << int(apu->input_ports[0]) << " q " << apu->queue_write - apu->queue_read;
  EXPECT_EQ(flat_bus_peek(flat, 0x11), 0xA8);  // $34 x $12 = $03A8
  EXPECT_EQ(flat_bus_peek(flat, 0x12), 0x03);
  EXPECT_EQ(apu->ram[0x313], 0xCF);             // the upload landed at $0300
  EXPECT_EQ(apu->spc->pc & 0xFF00, 0x0300);     // and runs there
  free(core);
}

INSTANTIATE_TEST_SUITE_P(Modes, ApuUpload, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &i) { return i.param ? "GuestClock" : "Touch"; });

}  // namespace
