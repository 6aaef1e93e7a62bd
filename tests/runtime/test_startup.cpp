// Start-up around a ROM image, refused images (with a loader fuzz), the console reset and the
// machine services for the host.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>

#include "runtime/base/digest.h"
#include "runtime/base/title.h"
#include "runtime/frame_runner.h"
#include "runtime/recomp_stack.h"
#include "snes/apu/apu.h"
#include "snes/apu/apu_sync.h"
#include "snes/apu/dsp.h"
#include "support/headless_machine.h"
#include "support/rom_image.h"

namespace {

// Starts the emulated machine from generated ROM images and checks what start-up, a console reset
// and the host's calls leave in the shared globals. Most tests build a HeadlessMachine, while
// those expecting refusal call SnesInit directly to see its result. The CPU, bus, save RAM and
// link tables are globals that outlast a test body, so the fixture tears them down after each
// test. A hook the build calls has to be set before the machine is made, and a hook the build
// installs can be replaced only afterwards.
class Startup : public testing::Test {
 protected:
  void TearDown() override { headless_teardown(); }
};

// The hook lambdas capture nothing, so what they receive has to go into variables outside the
// test.
std::string g_begin_args;
std::string g_generation;

TEST_F(Startup, BuildsTheMachineAroundTheImage) {
  // Set before the machine is built, because start-up makes this call. Joining the four arguments
  // with bars lets one comparison check their values and their order.
  g_coverage_link.begin_capture = [](const char *sha, const char *id, const char *program, const char *type) {
    g_begin_args = std::string(sha) + "|" + id + "|" + program + "|" + type;
  };
  g_coverage_link.set_generation_digest = [](const char *d) { g_generation = d; };
  RomSpec s;
  s.chipset = 0x02;
  // Code 3 stands for 1024 << 3 = 8192 bytes, the g_sram_len expected below.
  s.ram_code = 3;
  const std::vector<u8> img = make_rom_image(s);
  testing::internal::CaptureStdout();
  HeadlessMachine m(img);
  testing::internal::GetCapturedStdout();
  ASSERT_NE(m.snes, nullptr);
  EXPECT_EQ(g_snes, m.snes);
  EXPECT_EQ(g_rom_data, m.snes->cart->rom);
  EXPECT_EQ(g_sram_len, 8192);
  // The cart holds the address of the CPU's counter, not a copy, so it follows the clock as
  // instructions run.
  EXPECT_EQ(m.snes->cart->clock, &g_cpu.op_start_cycles);
  EXPECT_EQ(g_cpu.s, 0x01FF);
  EXPECT_EQ(g_cpu.e, 1);
  // Bytes 6 and 7 together are 0x01FF, low byte first, the same stack pointer as in g_cpu.s.
  EXPECT_EQ(m.snes->cpu_regs->bytes[6], 0xFF);  // seeded after the reset
  EXPECT_EQ(m.snes->cpu_regs->bytes[7], 0x01);
  EXPECT_EQ(m.snes->cpu_regs->bytes[18], 1);
  EXPECT_EQ(m.snes->cpu_regs->bytes[20], 0);
  u8 digest[32];
  // 32 digest bytes give 64 hex digits, and the terminator makes 65.
  char hex[65];
  sha256_buffer(m.snes->cart->rom, m.snes->cart->rom_size, digest);
  digest_to_hex(digest, 32, hex);
  EXPECT_EQ(g_begin_args, std::string(hex) + "|main||lorom");  // no module registered: empty digest
  EXPECT_EQ(g_generation, "");
}

// The answers the hardware and the compiled bodies ask of the bridge and the frame runner are
// in place once the machine stands, before any frame or slice has run.
TEST_F(Startup, InstallsTheBridgeLinksOnce) {
  // Cleared first, since links left by an earlier test in this process would satisfy the checks
  // without the build having set them.
  g_body_bridge_link = BodyBridgeLink{};
  g_apu_upcalls.bridge_running = nullptr;
  g_startup_links.interp_clear_resume = nullptr;
  testing::internal::CaptureStdout();
  HeadlessMachine m(make_rom_image(RomSpec{}));
  testing::internal::GetCapturedStdout();
  ASSERT_NE(m.snes, nullptr);
  EXPECT_NE(g_body_bridge_link.deadline_reached, nullptr);
  EXPECT_NE(g_body_bridge_link.trap_yield, nullptr);
  EXPECT_NE(g_body_bridge_link.abandoned, nullptr);
  ASSERT_NE(g_apu_upcalls.bridge_running, nullptr);
  EXPECT_FALSE(g_apu_upcalls.bridge_running());  // no slice is running
  EXPECT_EQ(g_startup_links.interp_clear_resume, &interp_clear_resume);
}

TEST_F(Startup, WithoutAnImageTheMachineHasAnEmptySlot) {
  // No image at all is not an error: unlike a refused image it gives a machine, with an unknown
  // cart type and 2048 zeroed bytes of save RAM.
  HeadlessMachine m({});
  ASSERT_NE(m.snes, nullptr);
  EXPECT_EQ(m.snes->cart->type, kCartUnknown);
  ASSERT_EQ(g_sram_len, 2048);
  for (int i = 0; i < 2048; i++) ASSERT_EQ(g_sram[i], 0);
  // ROM space of an empty slot reads without a crash, on both buses.
  EXPECT_EQ(bus_read8(&g_cpu, 0x00, 0x8000), 0);
  // The second byte of a word at 0xFFFF lies past the end of the bank, so this also covers the
  // crossing.
  EXPECT_EQ(bus_read16(&g_cpu, 0xC0, 0xFFFF), 0);
  EXPECT_EQ(snes_read(m.snes, 0xC01234), 0);
}

TEST_F(Startup, RefusedImagesGiveNullAndOneErrorLine) {
  // The lengths include both edges: 32767 is one byte short of 32 KiB, and (32 << 20) + 1 is one
  // byte over 32 MiB.
  std::vector<std::vector<u8>> bad = {
      std::vector<u8>(1, 0x00), std::vector<u8>(512, 0xFF), std::vector<u8>(32767, 0x78),
      std::vector<u8>((32 << 20) + 1, 0x00),
  };
  // This image has a well-formed header and is refused for the board its map mode and chipset
  // bytes name.
  RomSpec nec;
  nec.map_mode = 0x21;
  nec.chipset = 0x03;
  bad.push_back(make_rom_image(nec));
  for (const auto &img : bad) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    Snes *s = SnesInit(img.data(), int(img.size()));
    const std::string err = testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(s, nullptr) << img.size();
    // Searching backwards from position 0 can match only at the very start, so the message has to
    // open the output.
    EXPECT_EQ(err.rfind("[snes_init] cannot load the ROM image", 0), 0u) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_EQ(g_rom_data, nullptr);
    EXPECT_EQ(g_sram, nullptr);
    EXPECT_EQ(bus_read8(&g_cpu, 0x00, 0x8000), 0);  // still no crash in ROM space
  }
  testing::internal::CaptureStderr();
  // A null pointer with a positive length and a real pointer with a negative length are both
  // refused. The capture only keeps their messages out of the test output.
  EXPECT_EQ(SnesInit(nullptr, 4096), nullptr);
  EXPECT_EQ(SnesInit(bad[0].data(), -5), nullptr);
  testing::internal::GetCapturedStderr();
}

TEST_F(Startup, LoaderSurvivesRandomImages) {
  // The fixed seed makes a failing round repeat with the same images and accesses. Nothing is
  // asserted about the results: the test passes if no load or access crashes.
  std::mt19937 rng(12345);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  for (int round = 0; round < 200; round++) {
    // The sizes take turns by round. 0x8200 and 0x10200 are 512 bytes over a round size, and the
    // last runs from 0x20000 to 0x5FFFF. The array is rebuilt in each round, so rng advances here
    // even when another size is picked.
    const u32 sizes[] = {0x8000, 0x8200, 0x10000, 0x10200, u32(0x20000 + (rng() & 0x3FFFF))};
    std::vector<u8> img(sizes[round % 5]);
    for (auto &b : img) b = u8(rng());
    if (round & 1) {
      // Plausible headers with random board bytes, so the board paths get exercised.
      RomSpec s;
      s.size = u32(img.size());
      // 0xFFC0 is used only where the image reaches that far. Round 5 has 0x8000 bytes and bit 1
      // clear, so it falls back to 0x7FC0.
      s.header_at = (round & 2) ? 0x7FC0 : (img.size() >= 0x10000 ? 0xFFC0 : 0x7FC0);
      s.map_mode = u8(rng());
      s.chipset = u8(rng());
      s.ram_code = u8(rng());
      s.maker = (round & 4) ? 0x33 : u8(rng());
      s.subtype = u8(rng());
      s.exp_ram_code = u8(rng());
      img = make_rom_image(s);
    }
    Snes *snes = SnesInit(img.data(), int(img.size()));
    if (!snes) continue;
    for (int i = 0; i < 64; i++) {
      const u8 bank = u8(rng());
      const u16 addr = u16(rng());
      bus_read8(&g_cpu, bank, addr);
      bus_read16(&g_cpu, bank, addr);
      // Random writes stay out of 0x2000 to 0x5FFF in bank 0, where the hardware registers lie;
      // reads go there all the same.
      if (bank != 0x00 || addr < 0x2000 || addr >= 0x6000) bus_write8(&g_cpu, bank, addr, u8(rng()));
      snes_read(snes, u32(bank) << 16 | addr);
    }
  }
  testing::internal::GetCapturedStderr();
  testing::internal::GetCapturedStdout();
}

int g_clear_resume_calls;

TEST_F(Startup, ConsoleResetRestartsTheGame) {
  RomSpec s;
  s.chipset = 0x02;
  s.ram_code = 1;
  testing::internal::CaptureStdout();
  HeadlessMachine m(make_rom_image(s));
  testing::internal::GetCapturedStdout();
  // Replaced after the build, which installs its own handler here and would overwrite this one.
  g_startup_links.interp_clear_resume = [] { g_clear_resume_calls++; };
  g_clear_resume_calls = 0;
  // The values from here on differ from the reset state, so a field the reset forgot would show.
  g_cpu.a = 0x1234;
  g_cpu.s = 0x0100;
  g_cpu.pb = 0x80;
  g_cpu.e = 0;
  g_cpu.master_cycles = 999999;
  g_frame_counter = 55;
  g_ram[0x100] = 9;
  g_sram[3] = 0x42;
  g_io_access_ticks = 512;
  // The audio unit has seen every port access so far.
  g_apu_port_access_ticks = g_apu_touch_ticks_seen = 70000;
  bus_write8(&g_cpu, 0x00, 0x420D, 0x01);  // FastROM
  bus_write8(&g_cpu, 0x00, 0x420C, 0x05);  // HDMA channels 0 and 2
  // Proves that fast ROM was really on; otherwise the 8 cycles expected after the reset would show
  // nothing.
  ASSERT_EQ(bus_access_cycles(0x808000), 6u);
  const u64 generation = g_state_generation;
  snes_runtime_reset(1);
  EXPECT_EQ(g_state_generation, generation + 1);
  EXPECT_EQ(g_frame_counter, 0u);
  EXPECT_EQ(g_cpu.a, 0);
  EXPECT_EQ(g_cpu.s, 0x01FF);
  EXPECT_EQ(g_cpu.pb, 0);
  EXPECT_EQ(g_cpu.e, 1);
  EXPECT_EQ(g_cpu.master_cycles, 999999u);  // time runs on
  EXPECT_EQ(m.snes->master_clock, 999999u);
  EXPECT_EQ(g_clear_resume_calls, 1);
  EXPECT_EQ(g_ram[0x100], 0);
  EXPECT_EQ(g_sram[3], 0x42);  // kept with bit 0
  EXPECT_EQ(g_io_access_ticks, 0u);
  // No backlog of port accesses after the reset: a count behind the one seen would wrap round
  // and hand the audio unit its largest catch-up at the first touch.
  EXPECT_EQ(g_apu_port_access_ticks, 0u);
  EXPECT_EQ(g_apu_touch_ticks_seen, 0u);
  EXPECT_EQ(g_fastrom, 0);
  EXPECT_EQ(g_hdmaen_shadow, 0);
  EXPECT_EQ(bus_access_cycles(0x808000), 8u) << "slow ROM again";
  // The line overhead starts again at the present clock with no remainder, so the time before the
  // reset is not charged afresh.
  u64 rem, base;
  rt_line_overhead_get(&rem, &base);
  EXPECT_EQ(rem, 0u);
  EXPECT_EQ(base, 999999u);
  // With bit 0 clear the save RAM is wiped too, including the 0x42 that the first reset kept.
  snes_runtime_reset(0);
  for (int i = 0; i < g_sram_len; i++) ASSERT_EQ(g_sram[i], 0);
}

TEST_F(Startup, DmaCostIsChargedToTheCpu) {
  testing::internal::CaptureStdout();
  HeadlessMachine m(make_rom_image(RomSpec{}));
  testing::internal::GetCapturedStdout();
  // Both clocks are brought to 100 first. The write then costs 12 cycles although it selects no
  // channel, and both must read 112.
  g_cpu.master_cycles = 100;
  snes_catchup(m.snes, 100);
  bus_write8(&g_cpu, 0x00, 0x420B, 0x00);
  EXPECT_EQ(g_cpu.master_cycles, 112u);
  EXPECT_EQ(m.snes->master_clock, 112u);
}

TEST_F(Startup, PadsSeatsAndTimeScale) {
  testing::internal::CaptureStdout();
  HeadlessMachine m(make_rom_image(RomSpec{}));
  testing::internal::GetCapturedStdout();
  // Up and Down cancel each other and the bits of 0xF000 are dropped, which leaves A alone.
  snes_set_pad(0, kPadUp | kPadDown | kPadA | 0xF000);
  EXPECT_EQ(m.snes->pad1, kPadA);
  EXPECT_EQ(g_joy_ports.seat_pads[0], kPadA);
  snes_set_pad(1, kPadLeft | kPadRight | kPadUp);
  EXPECT_EQ(m.snes->pad2, kPadUp);
  // Seat 5 is stored in seat_pads only; the two console pads keep what they had, and the seat
  // count stays 2.
  snes_set_pad(5, kPadB);
  EXPECT_EQ(m.snes->pad1, kPadA);
  EXPECT_EQ(m.snes->pad2, kPadUp);
  EXPECT_EQ(g_joy_ports.seat_pads[5], kPadB);
  EXPECT_EQ(snes_get_seat_count(), 2);
  // Bits 4 and 5 are one opposite pair, bits 16 and 17 the same pair 12 bits higher; both cancel.
  EXPECT_EQ(rt_mask_opposite_directions(0x30030u), 0u);
  EXPECT_EQ(snes_get_apu_time_scale(), 1.0);
  EXPECT_EQ(snes_get_audio_ring_pos(), 0u);
  snes_set_audio_muted(1);
  EXPECT_EQ(g_audio_muted, 1);
  u16 line = 1, dot = 1;
  snes_catchup(m.snes, 1364 * 2 + 5);
  rt_get_beam_position(&line, &dot);
  EXPECT_EQ(line, 2);
  EXPECT_EQ(dot, 5);
}

// Run-ahead takes the ring position before its hidden frames and puts it back after them; the
// counter passes 2^31 after some 18 hours of play and wraps at 2^32.
TEST_F(Startup, TheAudioRingPositionMovesBackAtAnyCount) {
  testing::internal::CaptureStdout();
  HeadlessMachine m(make_rom_image(RomSpec{}));
  testing::internal::GetCapturedStdout();
  ASSERT_NE(m.snes->apu, nullptr);
  SDsp *d = m.snes->apu->dsp;
  struct Case {
    u32 read, write;
  };
  // The cases are small counts, a write count past 2^31 with the read count still below it, and a
  // wrapped write count: 0x40 is 0x140 ahead of 0xFFFFFF00. A plain comparison of the counters
  // would get the last one wrong.
  for (const Case c : {Case{0x10, 0x80}, Case{0x7FFFFFF0u, 0x80000040u}, Case{0xFFFFFF00u, 0x40}}) {
    SCOPED_TRACE(testing::Message() << std::hex << c.write);
    d->ring_read = c.read;
    d->ring_write = c.write;
    const u32 pos = snes_get_audio_ring_pos();
    EXPECT_EQ(pos, c.write);
    d->ring_write = c.write + 1068;  // what two hidden frames add
    snes_set_audio_ring_pos(pos);
    EXPECT_EQ(d->ring_write, c.write);
    // For the first case this asks for 0x0B, and the position stops at the read count 0x10.
    snes_set_audio_ring_pos(c.read - 5);  // never before the read counter
    EXPECT_EQ(d->ring_write, c.read);
  }
}

bool g_coverage_on;

TEST_F(Startup, GameInfoSetsTheCoverageDefault) {
  g_coverage_link.set_default_enabled = [](bool on) { g_coverage_on = on; };
  GameInfo info{};
  info.coverage_default = 1;
  rt_set_game_info(&info);
  EXPECT_EQ(g_game_info, &info);
  EXPECT_TRUE(g_coverage_on);
  info.coverage_default = 0;
  rt_set_game_info(&info);
  EXPECT_FALSE(g_coverage_on);
  // g_game_info keeps the address of the local info, so it is cleared before that goes out of
  // scope. The title key then falls back to a fixed word.
  rt_set_game_info(nullptr);
  EXPECT_STREQ(rt_title_key(), "unknown");
}

}  // namespace

namespace {

TEST(StartupAssembled, BuiltProgramsLoadWithTheirBoard) {
  struct Row {
    const char *name;
    u8 type;
  };
  // Each row's machine ends with the loop body, before the next one is built.
  for (const Row &r : {Row{"header_lorom", kCartLoRom}, Row{"header_hirom", kCartHiRom}, Row{"machine_pads", kCartLoRom}}) {
    testing::internal::CaptureStdout();
    HeadlessMachine m(HeadlessMachine::rom(r.name));
    testing::internal::GetCapturedStdout();
    ASSERT_NE(m.snes, nullptr) << r.name;
    EXPECT_EQ(m.snes->cart->type, r.type) << r.name;
    // The reset vector the interpreter starts from.
    EXPECT_GE(bus_read16(&g_cpu, 0x00, 0xFFFC), 0x8000) << r.name;
  }
}

}  // namespace
