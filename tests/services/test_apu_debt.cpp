// The bridge owes the audio unit its interpreted time and settles the debt before anything can
// see the unit. Whatever sees it (a port read or write inside a slice, a slice's end, the frame
// end's sync, a save state, a run-ahead snapshot and its restore) must find the machine exactly
// as when every flush runs the unit at once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/base/digest.h"
#include "runtime/base/cpu_state.h"
#include "runtime/base/guest_lock.h"
#include "runtime/bridge.h"
#include "runtime/bridge_bus.h"
#include "services/runahead.h"
#include "services/savestate.h"
#include "snes/apu/apu.h"
#include "snes/apu/apu_sync.h"
#include "snes/apu/dsp.h"
#include "snes/bus.h"
#include "support/bridge_machine.h"

namespace {

std::string hex_digest(const void *p, u64 n) {
  u8 out[32];
  sha256_buffer(p, n, out);
  char hex[17];
  for (int k = 0; k < 8; k++) snprintf(hex + 2 * k, 3, "%02x", out[k]);
  return hex;
}

std::vector<u8> snapshot() {
  std::vector<u8> b(snapshot_size_bound());
  b.resize(snapshot_capture(b.data(), b.size()));
  return b;
}

// What may differ after the same guest time: the state image (work RAM with the CPU's log of
// what the ports showed, the audio unit, the budget), the run-ahead snapshot's tail (APU time,
// port queue, clock bookkeeping, the bridge's record) and the S-DSP's output count.
std::string observe() {
  std::vector<u8> image(kStateMaxBytes);
  image.resize(state_serialize(image.data(), image.size()));
  const std::vector<u8> snap = snapshot();
  EXPECT_FALSE(image.empty());
  EXPECT_FALSE(snap.empty());
  return hex_digest(image.data(), image.size()) + "/" + hex_digest(snap.data(), snap.size()) + "/" +
         std::to_string(g_snes->apu->apu_time) + "/" + std::to_string(g_snes->apu->dsp->ring_write);
}

int s_locks;
void counting_lock(void *) { s_locks++; }
void counting_unlock(void *) {}

struct DebtRun {
  std::vector<std::string> seen;
  int locks = 0;
  u32 logged = 0;  // commands the CPU saw answered
};

// Slices as the frame runner gives a busy program, without frame boundaries: the touch-mode
// budget alone moves the unit.
DebtRun run_slices(bool eager) {
  DebtRun r;
  ibr_apu_settle_each_flush_for_tests(eager);
  BridgeMachine m(BridgeMachine::rom("apu_debt"));
  const GuestMutexOps ops{counting_lock, counting_unlock, nullptr};
  guest_lock_install_mutex(&ops);
  s_locks = 0;
  u32 pc = bus_read8(&g_cpu, 0, 0xFFFC) | bus_read8(&g_cpu, 0, 0xFFFD) << 8;
  for (int k = 0; k < 12; k++) {
    ibr_set_deadline(g_cpu.master_cycles + 150000);
    ibr_run_scheduled(&g_cpu, pc);
    ibr_set_deadline(0);
    if (ibr_resume_pc()) pc = ibr_resume_pc();
    EXPECT_EQ(g_apu_owed, 0u);  // a slice settles on its way out
    r.seen.push_back(observe());
  }
  r.locks = s_locks;
  guest_lock_install_mutex(nullptr);
  r.logged = g_ram[0x12] | g_ram[0x13] << 8;
  ibr_apu_settle_each_flush_for_tests(false);
  return r;
}

// Whole frames: the guest clock, the frame end's sync, and a snapshot restored half-way.
DebtRun run_frames(bool eager) {
  DebtRun r;
  ibr_apu_settle_each_flush_for_tests(eager);
  BridgeMachine m(BridgeMachine::rom("apu_debt"));
  std::vector<u8> saved;
  for (int k = 0; k < 24; k++) {
    m.frames(1);
    r.seen.push_back(observe());
    if (k == 8) saved = snapshot();
    if (k == 14) {
      EXPECT_TRUE(snapshot_restore(saved.data(), saved.size()));
    }
  }
  r.logged = g_ram[0x12] | g_ram[0x13] << 8;
  ibr_apu_settle_each_flush_for_tests(false);
  return r;
}

TEST(ApuDebt, OwedCyclesLeaveTheSameMachineAsEagerFlushes) {
  const DebtRun eager = run_slices(true), owed = run_slices(false);
  ASSERT_EQ(owed.seen.size(), eager.seen.size());
  for (size_t k = 0; k < eager.seen.size(); k++) EXPECT_EQ(owed.seen[k], eager.seen[k]) << "slice " << k;
  EXPECT_GT(eager.logged, 30u);  // the CPU and the unit really talked
  EXPECT_EQ(owed.logged, eager.logged);
  // The debt is what keeps the lock away: the owed run takes it at the port accesses alone.
  EXPECT_LT(owed.locks * 2, eager.locks);
}

TEST(ApuDebt, FramesSnapshotsAndRestoresMatchEagerFlushes) {
  const DebtRun eager = run_frames(true), owed = run_frames(false);
  ASSERT_EQ(owed.seen.size(), eager.seen.size());
  for (size_t k = 0; k < eager.seen.size(); k++) EXPECT_EQ(owed.seen[k], eager.seen[k]) << "frame " << k;
  EXPECT_GT(eager.logged, 30u);
  EXPECT_EQ(owed.logged, eager.logged);
}

}  // namespace
