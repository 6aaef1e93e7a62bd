// The SuperFX inside the machine: a SuperFX cartridge built here (the S-CPU starts a long GSU
// program and idles), run frame by frame through the bridge; the chip's part of a save state
// round trip, a damaged SuperFX chunk, and the state dump's ".gsu.tsv".
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "runtime/startup.h"
#include "services/dumps.h"
#include "snes/cart.h"
#include "snes/coproc/gsu.h"
#include "support/rom_image.h"
#include "support/state_machine.h"
#include "support/test_files.h"

namespace {

// S-CPU program at $00:8000: native mode, 21 MHz, 4 bpp screen, GSU started at $00:9000, then
// a loop in ROM.
const u8 kCpuProgram[] = {
    0x78, 0x18, 0xFB, 0xE2, 0x20,  // SEI; CLC; XCE; SEP #$20
    0xA9, 0x01, 0x8D, 0x39, 0x30,  // CLSR = 1
    0xA9, 0x00, 0x8D, 0x34, 0x30,  // PBR = 0
    0xA9, 0x01, 0x8D, 0x3A, 0x30,  // SCMR = 4 bpp
    0xA9, 0x00, 0x8D, 0x38, 0x30,  // SCBR = 0
    0xA9, 0x00, 0x8D, 0x1E, 0x30,  // R15 low
    0xA9, 0x90, 0x8D, 0x1F, 0x30,  // R15 high: go
    0x80, 0xFE,                    // BRA *
};

// GSU program at $00:9000: eight rounds of 65,536 steps that add, store a word, move on and
// plot a pixel, then STOP. It runs for many frames.
const u8 kGsuProgram[] = {
    0xA6, 0x05, 0xB6, 0x4E,  // IBT R6, #5; FROM R6; COLOR
    0xA4, 0x08,              // IBT R4, #8
    0xF5, 0x00, 0x00,        // IWT R5, #0
    0xFC, 0x00, 0x00,        // $9009: IWT R12, #0 (65,536 rounds)
    0xFD, 0x0F, 0x90,        // IWT R13, #$900F
    0x55,                    // $900F: ADD R5
    0x35,                    // STW (R5)
    0xD5,                    // INC R5
    0x4C,                    // PLOT
    0x3C,                    // LOOP
    0x01,                    // NOP
    0xE4,                    // DEC R4
    0x08, 0xF1,              // BNE $9009
    0x01,                    // NOP
    0x00, 0x01,              // STOP
};

std::vector<u8> superfx_rom() {
  RomSpec spec;
  spec.chipset = 0x15;  // SuperFX with RAM and battery
  spec.ram_code = 5;    // 32 KiB
  spec.title = "DROVANE GSU TEST";
  std::vector<u8> image = make_rom_image(spec);
  memcpy(image.data(), kCpuProgram, sizeof kCpuProgram);
  memcpy(image.data() + 0x1000, kGsuProgram, sizeof kGsuProgram);
  return image;
}

Gsu *chip() { return g_snes && g_snes->cart ? static_cast<Gsu *>(g_snes->cart->gsu) : nullptr; }

struct GsuMachine {
  BridgeMachine bridge;
  GsuMachine() : bridge(superfx_rom()) {
    gsu_trace_reset_for_tests();
    g_game_info = &kStateTestGame;
  }
  ~GsuMachine() {
    state_snapshot_mode = false;
    snes_set_state_version(0);
  }
};

// What the chip and its RAM hold: everything the program changes.
std::string fingerprint() {
  const Gsu *g = chip();
  std::string s(reinterpret_cast<const char *>(g->r), sizeof g->r);
  s.append(reinterpret_cast<const char *>(&g->sfr), sizeof g->sfr);
  s.append(reinterpret_cast<const char *>(g->cache), sizeof g->cache);
  s.append(reinterpret_cast<const char *>(g->pixel), sizeof g->pixel);
  s.append(reinterpret_cast<const char *>(&g->clock), sizeof g->clock);
  s.append(reinterpret_cast<const char *>(&g->owed), sizeof g->owed);
  s.append(reinterpret_cast<const char *>(g_snes->cart->sram), size_t(g_snes->cart->sram_size));
  return s;
}

TEST(GsuMachine, RunsItsProgramIntoRamAndStops) {
  GsuMachine m;
  ASSERT_EQ(m.bridge.snes()->cart->type, kCartSuperFx);
  ASSERT_NE(chip(), nullptr) << "the SuperFX is built into this program";
  m.bridge.frames(2);
  EXPECT_TRUE(chip()->sfr & kGsuSfrGo);
  EXPECT_NE(chip()->r[5].value, 0) << "it has been storing words";
  int frames = 2;
  while ((chip()->sfr & kGsuSfrGo) && frames < 200) {
    m.bridge.frames(1);
    frames++;
  }
  EXPECT_FALSE(chip()->sfr & kGsuSfrGo) << "STOP after " << frames << " frames";
  EXPECT_GT(frames, 4);
  EXPECT_EQ(chip()->r[4].value, 0);
  EXPECT_EQ(chip()->irq_line, 1);
  const u8 *ram = g_snes->cart->sram;
  EXPECT_TRUE(ram[0x10] | ram[0x11] | ram[0x1000]) << "words landed in game-pak RAM";
  GsuRunEvent events[4];
  ASSERT_EQ(gsu_trace_query(events, 4), 1);
  EXPECT_EQ(events[0].start_address, 0x009000u);
  EXPECT_GT(events[0].stop_master, events[0].start_master);
}

// A state saved while the GSU program runs continues as the uninterrupted run does.
TEST(GsuMachine, StateRoundTripMidProgramContinuesIdentically) {
  GsuMachine m;
  m.bridge.frames(3);
  ASSERT_TRUE(chip()->sfr & kGsuSfrGo);
  const std::vector<u8> image = state_image();
  ASSERT_FALSE(image.empty());
  m.bridge.frames(3);
  const std::string straight = fingerprint();
  ASSERT_TRUE(state_load_buffer(image.data(), image.size()));
  m.bridge.frames(3);
  EXPECT_TRUE(fingerprint() == straight) << "the loaded run went another way";
}

// Random bytes in the SuperFX's chunk load (the masks keep them inside the chip) and the machine
// runs on without reaching outside an array or stalling.
TEST(GsuMachine, DamagedSuperFxChunkLoadsAndRuns) {
  GsuMachine m;
  m.bridge.frames(2);
  const std::vector<u8> image = state_image();
  ASSERT_FALSE(image.empty());
  const StateLayout layout = state_layout(image.size());
  const u64 gsu_at = layout.cart + u64(g_snes->cart->sram_size);
  ASSERT_LE(gsu_at + kGsuStateBytes, image.size());
  std::mt19937 random(1234);
  for (int round = 0; round < 12; round++) {
    std::vector<u8> damaged = image;
    for (u32 i = 0; i < kGsuStateBytes; i++) damaged[gsu_at + i] = u8(random());
    if (round % 3 == 0) memset(damaged.data() + gsu_at + 672, 0xFF, 16);  // clock and debt at the extremes
    ASSERT_TRUE(state_load_buffer(damaged.data(), damaged.size())) << "round " << round;
    const Gsu *g = chip();
    EXPECT_LT(g->pbr, 0x80);
    EXPECT_LT(g->sreg, 16);
    EXPECT_EQ(g->cbr & 15, 0);
    m.bridge.frames(2);
  }
}

// A console reset stops the chip and puts its clock at the CPU's time, so it neither catches up
// the time before the reset nor runs ahead of the CPU.
TEST(GsuMachine, ConsoleResetRebasesTheChipClock) {
  GsuMachine m;
  m.bridge.frames(3);
  ASSERT_TRUE(chip()->sfr & kGsuSfrGo);
  snes_runtime_reset(1);
  EXPECT_FALSE(chip()->sfr & kGsuSfrGo);
  EXPECT_EQ(chip()->clock, g_cpu.op_start_cycles);
  EXPECT_EQ(chip()->owed, 0);
  m.bridge.frames(2);
  EXPECT_TRUE(chip()->sfr & kGsuSfrGo) << "the program starts it again";
}

TEST(GsuMachine, StateDumpWritesTheSuperFxTrace) {
  GsuMachine m;
  m.bridge.frames(1);
  for (int k = 0; k < 200 && (chip()->sfr & kGsuSfrGo); k++) m.bridge.frames(1);
  ASSERT_FALSE(chip()->sfr & kGsuSfrGo);
  GsuRunEvent e;
  ASSERT_EQ(gsu_trace_query(&e, 1), 1);
  TestDir dir;
  testing::internal::CaptureStderr();
  state_dump_write(dir.path.c_str(), "fx", nullptr, 0, 0, 0, 0);
  testing::internal::GetCapturedStderr();
  char row[128];
  snprintf(row, sizeof row, "%llu\t%llu\t%lld\t009000\n", (unsigned long long)e.start_master,
           (unsigned long long)e.stop_master, (long long)(e.stop_master - e.start_master));
  EXPECT_EQ(test_read_text(dir.file("fx.gsu.tsv")), std::string("# start_master\tstop_master\tclocks\tpc24\n") + row);
}

}  // namespace
