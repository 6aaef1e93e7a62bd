// The bridge's observable results pinned on the public test ROMs: after a fixed number of
// frames, a digest over work RAM, audio RAM, the register file, both clocks, the bus hooks'
// counters, the step and instruction totals and every resume event (so every slice's stop PC
// and reason, the idle detector's decisions among them). Any change to how the bridge steps,
// charges time, settles the APU or ends slices shows here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "runtime/base/cpu65.h"
#include "runtime/base/digest.h"
#include "runtime/base/process.h"
#include "snes/apu/apu.h"
#include "support/bridge_machine.h"
#include "support/rom_image.h"

namespace {

constexpr int kFrames = 90;

struct Folder {
  Sha256Ctx ctx;
  void add(const void *p, u64 n) { sha256_update(&ctx, p, n); }
  void add64(u64 v) {
    u8 b[8];
    for (int k = 0; k < 8; k++) b[k] = u8(v >> (8 * k));
    add(b, 8);
  }
};

void fold_resume_events(Folder *f, u64 *seen) {
  for (; *seen < g_ibr_resume_count; ++*seen) {
    const ResumeEvent &e = g_ibr_resume_ring[*seen % kResumeRingSize];
    f->add64(u64(e.from) << 32 | e.to);
    f->add64(u64(u32(e.frame)) << 32 | u32(e.s) << 16 | u32(e.reason) << 8 | e.op);
  }
}

std::string run_digest(const std::vector<u8> &image, const std::string &path, int frames = kFrames) {
  BridgeMachine m(image);
  if (!m.snes()) return "refused";
  cpu65_reset_process_counters();
  const u64 steps0 = g_ibr_steps;
  Folder f;
  sha256_init(&f.ctx);
  u64 seen = g_ibr_resume_count;
  testing::internal::CaptureStderr();
  for (int k = 0; k < frames; k++) {
    snes_run_frame(0);
    // The ring holds 1024 events; a frame writes far fewer.
    EXPECT_LE(g_ibr_resume_count - seen, u64(kResumeRingSize)) << path;
    fold_resume_events(&f, &seen);
  }
  testing::internal::GetCapturedStderr();
  f.add(g_ram, sizeof g_ram);
  if (m.snes()->apu) f.add(m.snes()->apu->ram, sizeof m.snes()->apu->ram);
  const CpuState &c = g_cpu;
  const u8 regs[] = {u8(c.a), u8(c.a >> 8), u8(c.x), u8(c.x >> 8), u8(c.y), u8(c.y >> 8), u8(c.s), u8(c.s >> 8),
                     u8(c.d), u8(c.d >> 8), c.db, c.pb, c.m, c.xf, c.e, c.n, c.v, c.z, c.c, c.i, c.dec, c.p};
  f.add(regs, sizeof regs);
  f.add64(c.cpu_cycles);
  f.add64(c.master_cycles);
  f.add64(m.snes()->master_clock);
  f.add64(g_ibr_write_count);
  f.add64(g_ibr_volatile_reads);
  f.add64(g_ibr_poll_changes);
  f.add64(g_ibr_steps - steps0);
  f.add64(cpu65_total_instructions());
  f.add64(g_ibr_resume_count);
  u8 out[32];
  sha256_final(&f.ctx, out);
  char hex[17];
  for (int k = 0; k < 8; k++) snprintf(hex + 2 * k, 3, "%02x", out[k]);
  return hex;
}

struct Case {
  const char *rom;
  const char *digest;
};

const Case kCases[] = {
  {"Games/MonsterFarmJump/MonsterFarmJump.sfc", "3f28e645ea0f1c55"},
  {"CPUTest/CPU/ADC/CPUADC.sfc", "8b1f75ac68ebb273"},
  {"CPUTest/CPU/BRA/CPUBRA.sfc", "ed4f0b9607841ffe"},
  {"HelloWorld/HelloWorld.sfc", "e4e59fab5a70e7b2"},
  {"SPC700/Twinkle/Twinkle.sfc", "9288155b48f9df70"},
  {"PPU/HDMA/WaveHDMA/WaveHDMA.sfc", "8d9aeadf7e8d1a23"},
  {"BANK/HiROMFastROM/BANKHiROMFastROM.sfc", "91f938fa23bbbf2b"},
  {"CHIP/GSU/GSUTest/ADD/GSUADD.sfc", "d3c0dc7476488fb3"},
};

void expect_pinned_digests() {
  const std::string root = test_public_roms();
  if (root.empty()) GTEST_SKIP() << "no test ROMs";
  for (const Case &k : kCases) {
    const std::string path = root + "/" + k.rom;
    ASSERT_TRUE(std::filesystem::exists(path)) << path;
    EXPECT_EQ(run_digest(test_read_file(path), path), k.digest) << k.rom;
  }
}

TEST(BridgeDigest, TestRomsEndInTheSameStateAfterNinetyFrames) { expect_pinned_digests(); }

// The run loop's lean form (no diagnostics on) and its full form must step alike.
TEST(BridgeDigest, TheFullRunLoopEndsInTheSameStates) {
  ibr_force_full_loop_for_tests(true);
  expect_pinned_digests();
  ibr_force_full_loop_for_tests(false);
}

// A LoROM program of random instructions in one register width (no returns, calls, jumps, stops,
// waits or width changes, and branches that skip whole instructions, so the stream stays in
// step): loads and stores hit work RAM, the PPU, APU ports, CPU and DMA registers, so DMA time
// and IRQs land mid-stream. It runs into a jump back to its start; every vector points at an RTI.
std::vector<u8> random_program(u32 seed) {
  std::mt19937 rng(seed);
  RomSpec spec;
  spec.title = "DROVANE RANDOM";
  std::vector<u8> img = make_rom_image(spec);
  const u8 widths[4] = {0x00, 0x10, 0x20, 0x30};
  const u8 sep = widths[seed % 4];
  const u8 mf = sep & 0x20 ? 1 : 0, xf = sep & 0x10 ? 1 : 0;
  constexpr u8 kLeft[] = {0x00, 0x02, 0xDB, 0xCB, 0x40, 0x60, 0x6B, 0x6C, 0x7C, 0xDC, 0x20, 0x22, 0xFC,
                          0x4C, 0x5C, 0x82, 0x54, 0x44, 0xC2, 0xE2, 0x28, 0xFB};
  auto address = [&]() -> u16 {
    const u32 r = rng();
    switch (r % 4) {
      case 0: return u16(0x2100 + (r >> 8) % 0x44);
      case 1: return u16(0x4200 + (r >> 8) % 0x20);
      case 2: return u16(0x4300 + (r >> 8) % 0x80);
      default: return u16((r >> 8) % 0x2000);
    }
  };
  std::vector<std::vector<u8>> code = {{0x18}, {0xFB}, {0xC2, 0x30}, {0xE2, sep}};  // native, the widths
  u32 size = 6;
  while (size < 0x3000) {
    u8 op;
    do op = u8(rng()); while (std::find(std::begin(kLeft), std::end(kLeft), op) != std::end(kLeft));
    const u32 len = ibr_instruction_length(op, mf, xf);
    std::vector<u8> ins = {op};
    const u16 a = address();
    if (len == 3 && (op & 0x0F) >= 0x0C) ins.insert(ins.end(), {u8(a), u8(a >> 8)});
    else if (len == 4) ins.insert(ins.end(), {u8(a), u8(a >> 8), u8(rng() % 2 ? 0x00 : 0x7E)});
    else while (ins.size() < len) ins.push_back(u8(rng()));
    size += len;
    code.push_back(ins);
  }
  u32 at = 0;
  for (size_t k = 0; k < code.size(); k++) {
    const u8 op = code[k][0];
    if ((op & 0x1F) == 0x10 || op == 0x80) {  // a branch over none, one or two instructions
      const size_t over = rng() % 3;
      u32 skip = 0;
      for (size_t j = k + 1; j < code.size() && j <= k + over; j++) skip += u32(code[j].size());
      code[k][1] = u8(skip);
    }
    for (u8 b : code[k]) img[at++] = b;
  }
  for (u8 b : {0x5C, 0x00, 0x80, 0x00}) img[at++] = b;
  img[0x3F00] = 0x40;  // RTI at $00:BF00
  for (u32 v = 0x7FE4; v < 0x7FFC; v += 2) img[v] = 0x00, img[v + 1] = 0xBF;
  img[0x7FFE] = 0x00, img[0x7FFF] = 0xBF;
  return img;
}

// The loop charges the refresh only where the clock reaches the next line; charging after every
// step must come to the same states and clocks, on the test ROMs and on random programs (which
// the full form must also run alike).
TEST(BridgeDigest, ChargingTheRefreshEveryStepEndsInTheSameStates) {
  for (u32 seed = 1; seed <= 8; seed++) {
    const std::vector<u8> image = random_program(seed);
    const std::string own = run_digest(image, "random", 20);
    ibr_charge_lines_each_step_for_tests(true);
    const std::string each_step = run_digest(image, "random", 20);
    ibr_charge_lines_each_step_for_tests(false);
    ibr_force_full_loop_for_tests(true);
    const std::string full = run_digest(image, "random", 20);
    ibr_force_full_loop_for_tests(false);
    EXPECT_EQ(own, each_step) << "seed " << seed;
    EXPECT_EQ(own, full) << "seed " << seed;
    EXPECT_NE(own, "refused");
  }
  ibr_charge_lines_each_step_for_tests(true);
  expect_pinned_digests();
  ibr_charge_lines_each_step_for_tests(false);
}

// A wait loop run in one go until the slice stops (the title's loop in bank $C0, left to a V-IRQ
// at line 216 that the code before it arms) leaves its time to the next charge: the clocks and
// the refresh count after the stop are the ones calls after every step leave.
TEST(BridgeDigest, AStopAfterAWaitLoopLeavesTheRefreshCountAsEveryStepWould) {
  auto run = [](bool each_step) {
    RomSpec spec;
    spec.size = 0x10000;
    spec.header_at = 0xFFC0;
    spec.map_mode = 0x21;
    std::vector<u8> img = make_rom_image(spec);
    const u8 code[] = {0x18, 0xFB, 0xD8, 0xE2, 0x30,  // native mode, 8-bit registers, binary
                       0xA9, 216,  0x8D, 0x09, 0x42, 0x9C, 0x0A, 0x42,  // V-IRQ at line 216
                       0xA9, 0x20, 0x8D, 0x00, 0x42, 0x58,  // on, and taken
                       0x5C, 0xB2, 0x84, 0xC0};
    const u8 loop[] = {0xA5, 0xD9, 0xF0, 0xFC, 0xCB};  // $C0:84B2: LDA $D9; BEQ back; WAI
    std::copy(std::begin(code), std::end(code), img.begin() + 0x8400);
    std::copy(std::begin(loop), std::end(loop), img.begin() + 0x84B2);
    BridgeMachine m(img);
    EXPECT_NE(m.snes(), nullptr);
    if (!m.snes()) return std::vector<u64>{};
    g_ram[0xD9] = 0;
    g_cpu.master_cycles = 3 * 1364 + 100;  // a few lines in, with a count running
    snes_catchup(m.snes(), g_cpu.master_cycles);
    rt_line_overhead_set(700, g_cpu.master_cycles);
    const u64 steps0 = g_ibr_steps;
    ibr_charge_lines_each_step_for_tests(each_step);
    ibr_set_deadline(g_cpu.master_cycles + 357368);
    ibr_run_scheduled(&g_cpu, 0xC08400);
    ibr_set_deadline(0);
    ibr_charge_lines_each_step_for_tests(false);
    u64 remainder, baseline;
    rt_line_overhead_get(&remainder, &baseline);
    const ResumeEvent &last = g_ibr_resume_ring[(g_ibr_resume_count - 1) % kResumeRingSize];
    EXPECT_EQ(last.reason, kResumeD9Irq);
    return std::vector<u64>{g_cpu.master_cycles, m.snes()->master_clock, remainder, baseline, g_ibr_steps - steps0};
  };
  EXPECT_EQ(run(false), run(true));
}

}  // namespace
