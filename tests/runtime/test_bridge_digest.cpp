// The bridge's observable results pinned on the public test ROMs: after a fixed number of
// frames, a digest over work RAM, audio RAM, the register file, both clocks, the bus hooks'
// counters, the step and instruction totals and every resume event (so every slice's stop PC
// and reason, the idle detector's decisions among them). Any change to how the bridge steps,
// charges time, settles the APU or ends slices shows here.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "runtime/base/cpu65.h"
#include "runtime/base/digest.h"
#include "runtime/base/process.h"
#include "snes/apu/apu.h"
#include "support/bridge_machine.h"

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

std::string run_digest(const std::string &path) {
  BridgeMachine m(test_read_file(path));
  if (!m.snes()) return "refused";
  cpu65_reset_process_counters();
  const u64 steps0 = g_ibr_steps;
  Folder f;
  sha256_init(&f.ctx);
  u64 seen = g_ibr_resume_count;
  testing::internal::CaptureStderr();
  for (int k = 0; k < kFrames; k++) {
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

std::string rom_root() {
  namespace fs = std::filesystem;
  std::string root = test_shared_path("testroms");
  if (!fs::exists(root)) root = std::string(DROVANE_SOURCE_DIR) + "../../shared/testroms";
  return fs::exists(root) ? root : "";
}

void expect_pinned_digests() {
  const std::string root = rom_root();
  if (root.empty()) GTEST_SKIP() << "no test ROMs";
  for (const Case &k : kCases) {
    const std::string path = root + "/" + k.rom;
    ASSERT_TRUE(std::filesystem::exists(path)) << path;
    EXPECT_EQ(run_digest(path), k.digest) << k.rom;
  }
}

TEST(BridgeDigest, TestRomsEndInTheSameStateAfterNinetyFrames) { expect_pinned_digests(); }

// The run loop's lean form (no diagnostics on) and its full form must step alike.
TEST(BridgeDigest, TheFullRunLoopEndsInTheSameStates) {
  ibr_force_full_loop_for_tests(true);
  expect_pinned_digests();
  ibr_force_full_loop_for_tests(false);
}

// The loop charges the refresh only where the clock reaches the next line; charging after every
// step must come to the same states and clocks.
TEST(BridgeDigest, ChargingTheRefreshEveryStepEndsInTheSameStates) {
  ibr_charge_lines_each_step_for_tests(true);
  expect_pinned_digests();
  ibr_charge_lines_each_step_for_tests(false);
}

}  // namespace
