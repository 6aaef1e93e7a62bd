#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "runtime/base/cpu_state.h"
#include "runtime/base/guest_lock.h"
#include "runtime/base/process.h"
#include "runtime/base/title.h"

namespace {

TEST(CpuState, InitialValues) {
  CpuState c;
  memset(&c, 0xCC, sizeof c);
  cpu_state_init(&c, g_ram);
  EXPECT_EQ(c.a, 0);
  EXPECT_EQ(c.x, 0);
  EXPECT_EQ(c.y, 0);
  EXPECT_EQ(c.d, 0);
  EXPECT_EQ(c.s, 0x01FF);
  EXPECT_EQ(c.db, 0);
  EXPECT_EQ(c.pb, 0);
  EXPECT_EQ(c.hrv, 0);
  EXPECT_EQ(c.p, 0x34);
  EXPECT_EQ(c.m, 1);
  EXPECT_EQ(c.xf, 1);
  EXPECT_EQ(c.e, 1);
  EXPECT_EQ(c.i, 1);
  EXPECT_EQ(c.n | c.v | c.z | c.c | c.dec | c.mdr, 0);
  EXPECT_EQ(c.cpu_cycles + c.master_cycles + c.op_start_cycles, 0u);
  EXPECT_EQ(c.wram, g_ram);
  EXPECT_EQ(cpu_state_pack_p(&c), 0x34);  // M, X and I
}

TEST(ProcessState, HostAudioRateBounds) {
  snes_set_host_audio_rate(48000);
  EXPECT_EQ(snes_get_host_audio_rate(), 48000.0);
  snes_set_host_audio_rate(7999);
  EXPECT_EQ(snes_get_host_audio_rate(), 48000.0);
  snes_set_host_audio_rate(192001);
  EXPECT_EQ(snes_get_host_audio_rate(), 48000.0);
  snes_set_host_audio_rate(8000);
  EXPECT_EQ(snes_get_host_audio_rate(), 8000.0);
  snes_set_host_audio_rate(192000);
  EXPECT_EQ(snes_get_host_audio_rate(), 192000.0);
  g_host_audio_rate = 32040.0;
}

TEST(ProcessState, TitleKey) {
  const GameInfo *saved = g_game_info;
  g_game_info = nullptr;
  EXPECT_STREQ(rt_title_key(), "unknown");
  GameInfo unset{};
  g_game_info = &unset;
  EXPECT_STREQ(rt_title_key(), "unknown");
  GameInfo keyed{};
  keyed.title_key = "quessalind";
  g_game_info = &keyed;
  EXPECT_STREQ(rt_title_key(), "quessalind");
  g_game_info = saved;
}

TEST(LineOverhead, ChargesPerLineAndIgnoresHugeJumps) {
  g_cpu.master_cycles = 0;
  rt_line_overhead_set(0, 0);
  // Zero baseline: only sets the baseline.
  g_cpu.master_cycles = 5000;
  rt_add_line_overhead();
  EXPECT_EQ(g_cpu.master_cycles, 5000u);
  u64 rem, base;
  rt_line_overhead_get(&rem, &base);
  EXPECT_EQ(rem, 0u);
  EXPECT_EQ(base, 5000u);

  // 2.5 lines: two charged, half a line kept.
  g_cpu.master_cycles = 5000 + 1364 * 2 + 682;
  rt_add_line_overhead();
  EXPECT_EQ(g_cpu.master_cycles, 5000u + 1364 * 2 + 682 + 80);
  rt_line_overhead_get(&rem, &base);
  EXPECT_EQ(rem, 682u);
  EXPECT_EQ(base, g_cpu.master_cycles);  // the advanced clock

  // Another half line completes the third.
  g_cpu.master_cycles += 682;
  u64 before = g_cpu.master_cycles;
  rt_add_line_overhead();
  EXPECT_EQ(g_cpu.master_cycles, before + 40);
  rt_line_overhead_get(&rem, nullptr);
  EXPECT_EQ(rem, 0u);

  // 5000 lines in one step: nothing charged, remainder cleared.
  rt_line_overhead_set(100, g_cpu.master_cycles);
  g_cpu.master_cycles += 1364ull * 5000;
  before = g_cpu.master_cycles;
  rt_add_line_overhead();
  EXPECT_EQ(g_cpu.master_cycles, before);
  rt_line_overhead_get(&rem, &base);
  EXPECT_EQ(rem, 0u);
  EXPECT_EQ(base, before);

  // A clock behind the baseline (a state load) only rebases.
  rt_line_overhead_set(7, before + 10000);
  rt_add_line_overhead();
  EXPECT_EQ(g_cpu.master_cycles, before);
  rt_line_overhead_get(&rem, &base);
  EXPECT_EQ(rem, 7u);
  EXPECT_EQ(base, before);

  rt_line_overhead_rebase();
  rt_line_overhead_get(nullptr, &base);
  EXPECT_EQ(base, g_cpu.master_cycles);
  g_cpu.master_cycles = 0;
  rt_line_overhead_set(0, 0);
}

std::atomic<int> g_hook_runs;
std::atomic<int> g_hook_nested;

void counting_hook() {
  g_hook_runs++;
  // A hook that leaves the lock itself must not re-enter.
  snes_run_lock_release_hook();
  g_hook_nested++;
}

TEST(ReleaseHook, MutedOrUnsetDoesNothingAndNoReentry) {
  snes_set_lock_release_hook(nullptr);
  snes_run_lock_release_hook();
  g_hook_runs = 0;
  g_hook_nested = 0;
  snes_set_lock_release_hook(counting_hook);
  g_audio_muted = 1;
  snes_run_lock_release_hook();
  EXPECT_EQ(g_hook_runs, 0);
  g_audio_muted = 0;
  snes_run_lock_release_hook();
  EXPECT_EQ(g_hook_runs, 1);
  EXPECT_EQ(g_hook_nested, 1);
  snes_set_lock_release_hook(nullptr);
}

std::atomic<int> g_inside;
std::atomic<int> g_peak;

// Both threads meet here: each waits until the other is inside the hook too. A guard shared
// between threads keeps the second one out, and the first gives up after a bound so the test
// fails rather than hangs.
void meeting_hook() {
  const int now = ++g_inside;
  int peak = g_peak.load();
  while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
  }
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (g_peak.load() < 2 && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
  --g_inside;
}

TEST(ReleaseHook, GuardIsPerThread) {
  // Two threads in the hook at once: the busy flag of one must not block the other.
  g_inside = 0;
  g_peak = 0;
  snes_set_lock_release_hook(meeting_hook);
  std::thread a([] { snes_run_lock_release_hook(); });
  std::thread b([] { snes_run_lock_release_hook(); });
  a.join();
  b.join();
  EXPECT_EQ(g_peak, 2);
  snes_set_lock_release_hook(nullptr);
}

TEST(GuestLock, OnlyOutermostLeaveOnPacingThreadRunsHook) {
  g_hook_runs = 0;
  snes_set_lock_release_hook(counting_hook);
  guest_lock_set_audio_pacing(true);
  EXPECT_EQ(guest_lock_depth(), 0);
  guest_lock_enter();
  guest_lock_enter();
  EXPECT_EQ(guest_lock_depth(), 2);
  guest_lock_leave();
  EXPECT_EQ(g_hook_runs, 0);
  guest_lock_leave();
  EXPECT_EQ(g_hook_runs, 1);
  EXPECT_EQ(guest_lock_depth(), 0);

  // Another thread (the audio thread) has no pacing flag: its leave never waits.
  std::thread audio([] {
    EXPECT_FALSE(guest_lock_audio_pacing());
    guest_lock_enter();
    guest_lock_leave();
  });
  audio.join();
  EXPECT_EQ(g_hook_runs, 1);

  guest_lock_set_audio_pacing(false);
  guest_lock_enter();
  guest_lock_leave();
  EXPECT_EQ(g_hook_runs, 1);
  snes_set_lock_release_hook(nullptr);
}

std::atomic<bool> g_held_during_hook;

void probe_hook() {
  // The mutex must be free while the hook runs: another thread can take it.
  std::atomic<bool> got{false};
  std::thread t([&] {
    guest_lock_enter();
    got = true;
    guest_lock_leave();
  });
  t.join();
  g_held_during_hook = !got;
}

TEST(GuestLock, ExcludesOtherThreadsAndHookRunsUnlocked) {
  std::atomic<int> counter{0};
  auto work = [&] {
    for (int i = 0; i < 20000; i++) {
      GuestLockScope hold;
      int v = counter.load(std::memory_order_relaxed);
      counter.store(v + 1, std::memory_order_relaxed);
    }
  };
  std::thread a(work), b(work);
  a.join();
  b.join();
  EXPECT_EQ(counter, 40000);

  g_held_during_hook = true;
  snes_set_lock_release_hook(probe_hook);
  guest_lock_set_audio_pacing(true);
  guest_lock_enter();
  guest_lock_leave();
  guest_lock_set_audio_pacing(false);
  snes_set_lock_release_hook(nullptr);
  EXPECT_FALSE(g_held_during_hook);
}

int g_custom_locks;
void custom_lock(void *ctx) {
  (*static_cast<int *>(ctx))++;
  g_custom_locks++;
}
void custom_unlock(void *ctx) { (*static_cast<int *>(ctx))--; }

TEST(GuestLock, InstalledMutexIsUsed) {
  int held = 0;
  GuestMutexOps ops{custom_lock, custom_unlock, &held};
  guest_lock_install_mutex(&ops);
  guest_lock_enter();
  EXPECT_EQ(held, 1);
  guest_mutex_lock();
  EXPECT_EQ(held, 2);
  guest_mutex_unlock();
  guest_lock_leave();
  EXPECT_EQ(held, 0);
  guest_lock_install_mutex(nullptr);
  guest_lock_enter();
  guest_lock_leave();
  EXPECT_EQ(g_custom_locks, 2);
}

}  // namespace
