// The bridge's calls into compiled bodies (JSR, JSL and JSR (a,x) with the skip byte, a yield at
// the deadline, the LLE switches that interpret them), its bus hooks' counters and poll cache,
// the APU debt at a port read, the edge ring, the save record, the frame driver's pad handling,
// and the public test ROMs booting through it.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <utility>

#include "runtime/base/process.h"
#include "platform/platform.h"
#include "runtime/base/guest_lock.h"
#include "snes/apu/apu.h"
#include "snes/apu/apu_sync.h"
#include "snes/joy.h"
#include "support/bridge_machine.h"
#include "support/rom_image.h"

namespace {

u32 find_routine(const std::vector<u8> &rom, std::initializer_list<u8> bytes) {
  const std::vector<u8> pat(bytes);
  for (size_t k = 0; k + pat.size() <= 0x8000; k++)
    if (!memcmp(rom.data() + k, pat.data(), pat.size())) return u32(0x8000 + k);
  return 0;
}

// Bodies that do the routine's work themselves: load A and pop the return frame.
int s_yields_left;
int body_with(CpuState *cpu, u8 value, u32 entry) {
  if (s_yields_left > 0) {
    // The body has spent the slice: it asks and yields, leaving the routine to the interpreter.
    cpu->master_cycles = g_ibr_state.deadline;
    if (ibr_deadline_reached(cpu)) {
      s_yields_left--;
      return ibr_trap_yield(cpu, entry);
    }
  }
  cpu->a = u16((cpu->a & 0xFF00) | value);
  cpu->s = u16(cpu->s + cpu->hrv);
  return 0;
}
u32 s_entries[3];
int body_jsr(CpuState *cpu) { return body_with(cpu, 0x52, s_entries[0]); }
int body_jsl(CpuState *cpu) { return body_with(cpu, 0x53, s_entries[1]); }
int body_ind(CpuState *cpu) { return body_with(cpu, 0x54, s_entries[2]); }

struct Calls : testing::Test {
  std::vector<u8> rom = BridgeMachine::rom("bridge_calls");
  DispatchEntry entries[3];
  ProgramModule module{};
  void SetUp() override {
    s_entries[0] = find_routine(rom, {0xA9, 0x42, 0x60});
    s_entries[1] = find_routine(rom, {0xA9, 0x43, 0x6B});
    s_entries[2] = find_routine(rom, {0xA9, 0x44, 0x60});
    ASSERT_TRUE(s_entries[0] && s_entries[1] && s_entries[2]);
    entries[0] = {s_entries[0], {body_jsr, body_jsr, body_jsr, body_jsr}, 0};
    entries[1] = {s_entries[1], {body_jsl, body_jsl, body_jsl, body_jsl}, 0};
    entries[2] = {s_entries[2], {body_ind, body_ind, body_ind, body_ind}, 0};
    module = ProgramModule{.id = "main", .dispatch = entries, .dispatch_count = 3};
    s_yields_left = 0;
  }
  // Runs slices from the reset vector until the program's done flag is set.
  void run_program() {
    u32 pc = u32(bus_read16(&g_cpu, 0, 0xFFFC));
    for (int slice = 0; slice < 50 && !g_ram[0x310]; slice++) {
      ibr_set_deadline(g_cpu.master_cycles + 200000);
      ibr_run_scheduled(&g_cpu, pc);
      ibr_set_deadline(0);
      pc = ibr_resume_pc();
    }
  }
};

TEST_F(Calls, BodiesReplaceTheRoutinesAndReturnPastTheCall) {
  BridgeMachine m(rom);
  program_module_register(&module);
  run_program();
  EXPECT_EQ(g_ram[0x300], 0x52);
  EXPECT_EQ(g_ram[0x301], 0x53);
  EXPECT_EQ(g_ram[0x302], 0x54);
  EXPECT_EQ(g_cpu.s, 0x01FF);
  EXPECT_EQ(g_ram[0x310], 1);
}

TEST_F(Calls, WithoutBodiesTheRoutinesAreInterpreted) {
  BridgeMachine m(rom);
  run_program();
  EXPECT_EQ(g_ram[0x300], 0x42);
  EXPECT_EQ(g_ram[0x301], 0x43);
  EXPECT_EQ(g_ram[0x302], 0x44);
  EXPECT_EQ(g_cpu.s, 0x01FF);
}

TEST_F(Calls, TheSkipByteMovesTheReturnPoint) {
  BridgeMachine m(rom);
  entries[0].skip = 3;  // past the STA $0300 after the JSR
  program_module_register(&module);
  run_program();
  EXPECT_EQ(g_ram[0x300], 0x00);
  EXPECT_EQ(g_ram[0x301], 0x53);
}

TEST_F(Calls, ABodyPastTheDeadlineYieldsAndTheRoutineIsInterpretedFromItsEntry) {
  CpuState interpreted{};
  {
    BridgeMachine m(rom);
    run_program();
    interpreted = g_cpu;
  }
  BridgeMachine m(rom);
  entries[1].bodies[0] = entries[1].bodies[1] = entries[1].bodies[2] = entries[1].bodies[3] = body_jsl;
  // Only the JSL's body yields; the others have none, so they are interpreted too.
  module.dispatch = &entries[1];
  module.dispatch_count = 1;
  program_module_register(&module);
  s_yields_left = 1;
  run_program();
  EXPECT_EQ(s_yields_left, 0);
  EXPECT_EQ(g_ram[0x301], 0x43);  // the interpreted routine, not the body
  EXPECT_EQ(g_ibr_state.yield_armed, 0);
  EXPECT_EQ(bridge_resume_events(kResumeYieldPrimitive), 1);
  EXPECT_EQ(bridge_resume_events(kResumeDeadlineUnwind), 1);
  EXPECT_EQ(g_cpu.a, interpreted.a);
  EXPECT_EQ(g_cpu.x, interpreted.x);
  EXPECT_EQ(g_cpu.y, interpreted.y);
  EXPECT_EQ(g_cpu.s, interpreted.s);
  EXPECT_EQ(cpu_state_pack_p(&g_cpu), cpu_state_pack_p(&interpreted));
}

// The calls' targets: JSR and JSR (a,x) land in the program's bank, JSL where its operand says.
u32 jsl_target(const std::vector<u8> &rom, u32 entry) {
  for (size_t k = 0; k + 4 <= 0x8000; k++)
    if (rom[k] == 0x22 && rom[k + 1] == u8(entry) && rom[k + 2] == u8(entry >> 8)) return u32(rom[k + 3]) << 16 | entry;
  return 0;
}

// Which calls reach their bodies: DROVANE_LLE_BOUNCE=0 interprets every call of a scheduled
// frame; an LLE target (the variable ignores the bank's top bit, the file's entries must match
// all 24 bits) interprets only the calls to it.
TEST_F(Calls, LleTargetsAndBounceSwitchInterpretCalls) {
  const u32 jsl = jsl_target(rom, s_entries[1]);
  ASSERT_NE(jsl, 0u);
  TestDir dir;
  const std::string list = dir.file("targets.txt");
  char text[128];
  // The JSR's routine, a line without digits, and the JSL's routine in the other bank half.
  snprintf(text, sizeof text, "%06X\nnot a pc\n%06X\n", s_entries[0], jsl ^ 0x800000);
  ASSERT_TRUE(test_write_file(list, text, strlen(text)));
  char flipped[16];
  snprintf(flipped, sizeof flipped, "%06X", jsl ^ 0x800000);
  struct Case {
    const char *name, *bounce, *target, *file;
    u8 want[3];  // what the JSR, JSL and JSR (a,x) left: $5x from a body, $4x interpreted
  } cases[] = {
      {"bodies", nullptr, nullptr, nullptr, {0x52, 0x53, 0x54}},
      {"bounce 0", "0", nullptr, nullptr, {0x42, 0x43, 0x44}},
      {"bounce 1", "1", nullptr, nullptr, {0x52, 0x53, 0x54}},
      {"target, other bank half", nullptr, flipped, nullptr, {0x52, 0x43, 0x54}},
      {"target file", nullptr, nullptr, list.c_str(), {0x42, 0x53, 0x54}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    plat_setenv("DROVANE_LLE_BOUNCE", c.bounce ? c.bounce : "");
    plat_setenv("DROVANE_LLE_INTERP_TARGET", c.target ? c.target : "");
    plat_setenv("DROVANE_LLE_INTERP_TARGET_FILE", c.file ? c.file : "");
    BridgeMachine m(rom);
    program_module_register(&module);
    run_program();
    EXPECT_EQ(g_ram[0x310], 1);
    EXPECT_EQ(g_ram[0x300], c.want[0]);
    EXPECT_EQ(g_ram[0x301], c.want[1]);
    EXPECT_EQ(g_ram[0x302], c.want[2]);
    EXPECT_EQ(g_cpu.s, 0x01FF);
  }
  plat_setenv("DROVANE_LLE_BOUNCE", "");
  plat_setenv("DROVANE_LLE_INTERP_TARGET", "");
  plat_setenv("DROVANE_LLE_INTERP_TARGET_FILE", "");
  env_switches_reset_for_tests();
}

// SEI; LDA $2140; WAI from the reset vector, before the audio unit's boot program has run.
std::vector<u8> port_read_rom() {
  std::vector<u8> img = make_rom_image(RomSpec{});
  const u8 code[] = {0x78, 0xAD, 0x40, 0x21, 0xCB};
  memcpy(img.data(), code, sizeof code);
  return img;
}

// The boot program writes $AA to its port 0 after clearing its zero page (about 2400 of its
// cycles). An APU debt of 60000 master cycles (about 2870 APU cycles) owed when the CPU reads
// $2140 is settled before the read, so the read sees $AA; without the debt, or with the debt
// discarded by DROVANE_INTERP_NOAPU, the unit has not got there.
TEST(BridgeBus, ApuPortReadSettlesTheDebtFirst) {
  struct Case {
    const char *name;
    i64 debt;
    bool noapu;
    u8 want;
  } cases[] = {
      {"no debt", 0, false, 0x00},
      {"debt settled before the read", 60000, false, 0xAA},
      {"debt discarded", 60000, true, 0x00},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    plat_setenv("DROVANE_INTERP_NOAPU", c.noapu ? "1" : "");
    // A threshold no slice reaches, so only the port read can settle the debt.
    plat_setenv("DROVANE_LLE_APU_FLUSH_THRESH", "100000000");
    BridgeMachine m(port_read_rom());
    ASSERT_NE(m.snes()->apu, nullptr);
    g_ibr_apu_pending = c.debt;
    ibr_set_deadline(g_cpu.master_cycles + 100000);
    ibr_run_scheduled(&g_cpu, 0x008000);
    ibr_set_deadline(0);
    EXPECT_EQ(u8(g_cpu.a), c.want);
    EXPECT_EQ(g_ibr_apu_pending, 0);
  }
  plat_setenv("DROVANE_INTERP_NOAPU", "");
  plat_setenv("DROVANE_LLE_APU_FLUSH_THRESH", "");
  env_switches_reset_for_tests();
}

int s_lock_entries;
void counting_lock(void *) { s_lock_entries++; }
void counting_unlock(void *) {}

// DROVANE_INTERP_NOAPU: the debt is only cleared; the audio unit does not move and the guest
// lock is never taken.
TEST(BridgeBus, NoApuSwitchOnlyClearsTheDebt) {
  for (bool noapu : {false, true}) {
    SCOPED_TRACE(noapu ? "DROVANE_INTERP_NOAPU=1" : "unset");
    plat_setenv("DROVANE_INTERP_NOAPU", noapu ? "1" : "");
    // A touch left by an earlier machine would count the wall-clock time since then as a
    // stalled audio unit's catch-up; this test measures the debt alone.
    apu_sync_reset_for_tests();
    BridgeMachine m(port_read_rom());
    Apu *apu = m.snes()->apu;
    ASSERT_NE(apu, nullptr);
    const GuestMutexOps ops{counting_lock, counting_unlock, nullptr};
    guest_lock_install_mutex(&ops);
    s_lock_entries = 0;
    const u64 apu0 = apu->apu_time;
    g_ibr_apu_pending = 60000;
    ibr_apu_flush(&g_cpu);
    guest_lock_install_mutex(nullptr);
    EXPECT_EQ(g_ibr_apu_pending, 0);
    if (noapu) {
      EXPECT_EQ(s_lock_entries, 0);
      EXPECT_EQ(apu->apu_time, apu0);
    } else {
      EXPECT_GE(s_lock_entries, 1);
      EXPECT_NEAR(double(apu->apu_time - apu0), 60000 * 17088.0 / 357368.0, 12.0);
    }
  }
  plat_setenv("DROVANE_INTERP_NOAPU", "");
  env_switches_reset_for_tests();
}

TEST(BridgeBus, VolatileReadsAndThePollCache) {
  BridgeMachine m(BridgeMachine::rom("bridge_nmi"));
  memset(g_ibr_poll_cache, 0, sizeof g_ibr_poll_cache);
  // The same value twice: two volatile reads, one change (the first sight of the address).
  u64 v0 = g_ibr_volatile_reads, p0 = g_ibr_poll_changes;
  const u8 first = ibr_bus_read8(&g_cpu, 0x004212), second = ibr_bus_read8(&g_cpu, 0x004212);
  ASSERT_EQ(first, second);  // outside an instruction no time passes between them
  EXPECT_EQ(g_ibr_volatile_reads - v0, 2u);
  EXPECT_EQ(g_ibr_poll_changes - p0, 1u);
  const PollCacheEntry &e = g_ibr_poll_cache[ibr_poll_slot(0x004212)];
  EXPECT_TRUE(e.valid && e.address == 0x004212 && e.value == first);
  // Low work RAM is volatile: a new value counts a change, the same value again does not.
  g_ram[0x10] = 0x11;
  v0 = g_ibr_volatile_reads, p0 = g_ibr_poll_changes;
  ibr_bus_read8(&g_cpu, 0x000010);
  ibr_bus_read8(&g_cpu, 0x000010);
  g_ram[0x10] = 0x12;
  ibr_bus_read8(&g_cpu, 0x000010);
  EXPECT_EQ(g_ibr_volatile_reads - v0, 3u);
  EXPECT_EQ(g_ibr_poll_changes - p0, 2u);
  // Work RAM in bank $7E is not volatile, whatever it holds.
  const u64 v1 = g_ibr_volatile_reads, p1 = g_ibr_poll_changes;
  g_ram[0x10] = 0x13;
  ibr_bus_read8(&g_cpu, 0x7E0010);
  EXPECT_EQ(g_ibr_volatile_reads, v1);
  EXPECT_EQ(g_ibr_poll_changes, p1);
  // A 16-bit read of the APU ports: one volatile read, both bytes noted in their own slots.
  u16 w;
  // A 16-bit read of bank $7E work RAM is answered at once and, like its bytes, is not volatile.
  g_ram[0x1000] = 0x34, g_ram[0x1001] = 0x12;
  ASSERT_TRUE(ibr_bus_read16(&g_cpu, 0x7E1000, 0x7E1001, &w));
  EXPECT_EQ(w, 0x1234);
  EXPECT_EQ(g_ibr_volatile_reads, v1);
  EXPECT_EQ(g_ibr_poll_changes, p1);
  ASSERT_NE(ibr_poll_slot(0x002140), ibr_poll_slot(0x002141));
  EXPECT_TRUE(ibr_bus_read16(&g_cpu, 0x002140, 0x002141, &w));
  EXPECT_EQ(g_ibr_volatile_reads, v1 + 1);
  EXPECT_EQ(g_ibr_poll_changes, p1 + 2);
  const PollCacheEntry &lo = g_ibr_poll_cache[ibr_poll_slot(0x002140)], &hi = g_ibr_poll_cache[ibr_poll_slot(0x002141)];
  EXPECT_TRUE(lo.valid && lo.address == 0x002140 && lo.value == u8(w));
  EXPECT_TRUE(hi.valid && hi.address == 0x002141 && hi.value == u8(w >> 8));
  EXPECT_FALSE(ibr_bus_write16(&g_cpu, 0x002118, 0x002119, 0, true));
  // Outside an instruction nothing is charged.
  EXPECT_EQ(g_ibr_access_count, 0u);
}

// The poll gate's count of reads outside work RAM and mapped ROM, on a LoROM board.
TEST(BridgeBus, NonRamReadCount) {
  BridgeMachine m(BridgeMachine::rom("bridge_nmi"));
  struct Case {
    u32 address;
    bool counts;
  } cases[] = {
      {0x000100, false}, {0x801FFF, false},  // low work RAM
      {0x7E0010, false}, {0x7F8000, false},  // work RAM banks
      {0x008000, false}, {0x80FFFC, false},  // ROM
      {0xC08000, false},                     // ROM in the upper banks
      {0x002000, true},  {0x004212, true},  {0x006000, true}, {0x007FFF, true},  // I/O and the gap
  };
  for (const Case &c : cases) {
    const u64 n0 = g_ibr_nonram_reads;
    ibr_bus_read8(&g_cpu, c.address);
    EXPECT_EQ(g_ibr_nonram_reads - n0, c.counts ? 1u : 0u) << std::hex << c.address;
    EXPECT_EQ(bus_is_ram_or_rom(c.address), !c.counts) << std::hex << c.address;
  }
  // A 16-bit hook read counts once.
  const u64 n0 = g_ibr_nonram_reads;
  u16 w;
  ASSERT_TRUE(ibr_bus_read16(&g_cpu, 0x002140, 0x002141, &w));
  EXPECT_EQ(g_ibr_nonram_reads - n0, 1u);
}

// The run loop's opcode read with its held ROM page against the plain read it stands for, over
// a walk that mostly stays in one page and sometimes jumps (ROM in both speeds' banks, work RAM,
// I/O): the same answer, byte, charge, volatile class, place, open-bus byte and last access
// every time, also across MEMSEL changes and a map generation that moves under a held page.
TEST(BridgeBus, HeldFetchPageAgreesWithThePlainRead) {
  BridgeMachine m(BridgeMachine::rom("bridge_nmi"));
  Cart *cart = m.snes()->cart;
  bus_read8(&g_cpu, 0x80, 0x8000);  // builds the ROM page table
  const u32 starts[] = {0x008000, 0x809FF0, 0xC0A000, 0x7E0100, 0x000300, 0x002100, 0x40FFF8};
  std::mt19937 rng(77);
  IbrFetchPage fp;
  u32 address = starts[0];
  int held = 0;
  const u32 generation = cart->map_generation;
  for (int n = 0; n < 20000; n++) {
    if (rng() % 64 == 0) address = starts[rng() % (sizeof starts / sizeof starts[0])];
    else address = (address & 0xFF0000) | u16(address + rng() % 5);
    if (rng() % 512 == 0) g_fastrom ^= 1;
    if (n == 15000) cart->map_generation++;  // the table is stale from here: nothing is plain ROM
    u8 want = 0, got = 0;
    u32 want_cycles = 0, got_cycles = 0;
    bool want_vol = false, got_vol = false;
    const u8 *want_at = nullptr, *got_at = nullptr;
    g_cpu.mdr = 0;
    cart->last_access = 0;
    const u64 v0 = g_ibr_volatile_reads;
    const bool want_plain = ibr_bus_read8_plain(&g_cpu, cart, address, &want, &want_cycles, &want_vol, &want_at);
    const u8 want_mdr = g_cpu.mdr;
    const u32 want_last = cart->last_access;
    const u64 want_vreads = g_ibr_volatile_reads - v0;
    held += fp.page == address >> kBusPageShift && cart->map_generation == fp.generation;
    g_cpu.mdr = 0;
    cart->last_access = 0;
    const u64 v1 = g_ibr_volatile_reads;
    const bool got_plain = ibr_fetch_plain(&fp, &g_cpu, cart, address, &got, &got_cycles, &got_vol, &got_at);
    ASSERT_EQ(got_plain, want_plain) << std::hex << address << " call " << std::dec << n;
    if (!want_plain) continue;
    ASSERT_EQ(got, want) << std::hex << address;
    EXPECT_EQ(got_cycles, want_cycles) << std::hex << address;
    EXPECT_EQ(got_vol, want_vol) << std::hex << address;
    EXPECT_EQ(got_at, want_at) << std::hex << address;
    EXPECT_EQ(g_cpu.mdr, want_mdr) << std::hex << address;
    EXPECT_EQ(cart->last_access, want_last) << std::hex << address;
    EXPECT_EQ(g_ibr_volatile_reads - v1, want_vreads) << std::hex << address;
  }
  cart->map_generation = generation;
  g_fastrom = 0;
  EXPECT_GT(held, 5000);  // the walk did read through a held page
}

// A pair of addresses as the core hands them to the 16-bit hooks: the low one at an edge, in low
// work RAM (volatile), in the work-RAM banks or anywhere; the high one mostly the next byte, else
// the core's wraps within a bank or a page, the same byte, or any byte at all.
template <size_t N>
std::pair<u32, u32> random_pair(std::mt19937 &rng, const u32 (&edges)[N]) {
  u32 lo;
  switch (rng() % 5) {
    case 0: lo = edges[rng() % N]; break;
    case 1: lo = (rng() % 2 ? 0x800000 : 0x7E0000) | (rng() % 0x2000); break;
    case 2: lo = 0x7E0000 | (rng() & 0x1FFFF); break;
    default: lo = rng() & 0xFFFFFF; break;
  }
  u32 hi;
  switch (rng() % 10) {
    case 0: hi = (lo & 0xFF0000) | u16(lo + 1); break;
    case 1: hi = (lo & 0xFFFF00) | u8(lo + 1); break;
    case 2: hi = rng() & 0xFFFFFF; break;
    case 3: hi = lo; break;
    default: hi = (lo + 1) & 0xFFFFFF; break;
  }
  return {lo, hi};
}

// The 16-bit hook's answer for a pair of plain bytes against the two 8-bit reads the core makes
// when it declines: the same word, charges, volatile-read count, poll-cache notes, open-bus byte
// and last access, over random pairs and the edges of pages, banks and mirrors (both speeds, low
// work RAM changing under the cache). A pair with a byte outside plain memory declines untouched.
TEST(BridgeBus, WordReadOfPlainBytesIsTwoByteReads) {
  BridgeMachine m(BridgeMachine::rom("bridge_nmi"));
  Cart *cart = m.snes()->cart;
  bus_read8(&g_cpu, 0x80, 0x8000);  // builds the ROM page table
  struct Effects {
    u32 count;
    u64 master, vreads, changes, nonram;
    PollCacheEntry cache[kPollCacheSlots];
    u8 mdr;
    u32 last;
    bool operator==(const Effects &o) const {
      return count == o.count && master == o.master && vreads == o.vreads && changes == o.changes &&
             nonram == o.nonram && !memcmp(cache, o.cache, sizeof cache) && mdr == o.mdr && last == o.last;
    }
  };
  auto take = [&] {
    Effects e{g_ibr_access_count, g_ibr_access_master, g_ibr_volatile_reads, g_ibr_poll_changes, g_ibr_nonram_reads,
              {}, g_cpu.mdr, cart->last_access};
    memcpy(e.cache, g_ibr_poll_cache, sizeof e.cache);
    return e;
  };
  auto put = [&](const Effects &e) {
    g_ibr_access_count = e.count, g_ibr_access_master = e.master, g_ibr_volatile_reads = e.vreads;
    g_ibr_poll_changes = e.changes, g_ibr_nonram_reads = e.nonram, g_cpu.mdr = e.mdr, cart->last_access = e.last;
    memcpy(g_ibr_poll_cache, e.cache, sizeof e.cache);
  };
  // Low addresses of pairs at the edges: low work RAM and its mirrors, work RAM banks, ROM in both
  // speeds' banks, and the I/O and gap bytes beside them.
  const u32 edges[] = {0x000000, 0x001FFE, 0x001FFF, 0x801FFF, 0x3F1FFF, 0x7EFFFF, 0x7E1FFF, 0x7FFFFF,
                       0x007FFF, 0x00FFFF, 0x80FFFF, 0x3FFFFF, 0xFFFFFF, 0x809FFF, 0x00DFFF, 0x005FFF,
                       0x006000, 0x007FFE, 0x40FFFF, 0x7DFFFF, 0xC0FFFF, 0x0021FF, 0xBFFFFF};
  std::mt19937 rng(2024);
  g_ibr_in_instruction = 1;
  int answered = 0, declined = 0;
  for (int n = 0; n < 40000; n++) {
    const auto [lo, hi] = random_pair(rng, edges);
    const u16 a = u16(lo);
    if (hi == lo + 1 && !(lo & 0x400000) && a >= 0x2000 && a <= 0x5FFE) continue;  // the I/O word path
    if (rng() % 4 == 0) g_ram[rng() % 0x2000] = u8(rng());
    if (rng() % 256 == 0) g_fastrom ^= 1;
    const Effects before = take();
    u16 word = 0;
    const bool ok = ibr_bus_read16(&g_cpu, lo, hi, &word);
    const Effects by_word = take();
    if (!ok) {
      declined++;
      ASSERT_TRUE(by_word == before) << std::hex << lo << ' ' << hi;
      ASSERT_FALSE(bus_is_ram_or_rom(lo) && bus_is_ram_or_rom(hi)) << std::hex << lo << ' ' << hi;
      continue;
    }
    answered++;
    ASSERT_TRUE(bus_is_ram_or_rom(lo) && bus_is_ram_or_rom(hi)) << std::hex << lo << ' ' << hi;
    put(before);
    const u8 b_lo = ibr_bus_read8(&g_cpu, lo), b_hi = ibr_bus_read8(&g_cpu, hi);
    ASSERT_EQ(word, u16(b_lo | b_hi << 8)) << std::hex << lo << ' ' << hi;
    ASSERT_TRUE(take() == by_word) << std::hex << lo << ' ' << hi;
  }
  g_ibr_in_instruction = 0;
  g_fastrom = 0;
  EXPECT_GT(answered, 10000);
  EXPECT_GT(declined, 1000);
}

// The write hooks' own answer for work RAM against what the bus does: a 16-bit store against
// the two 8-bit writes the core makes when it declines (low byte first, high byte first for a
// read-modify-write), and an 8-bit store against the charge, the count and bus_write8. The same
// bytes, charges, write count, open-bus byte, last access and watch calls, over random pairs and
// the edges of banks and mirrors, with the write log and the watch armed now and then (which the
// bus must see, so then the word declines untouched) and the register-diagnostic range.
TEST(BridgeBus, WorkRamStoresAgreeWithTheBus) {
  BridgeMachine m(BridgeMachine::rom("bridge_nmi"));
  Cart *cart = m.snes()->cart;
  static int s_watch_calls;
  static u32 s_watch_last;
  s_watch_calls = 0;
  const i32 addr_state = g_wlog_addr_state;
  struct Effects {
    u32 count;
    u64 master, writes, vreads;
    u8 mdr;
    u32 last;
    int watch_calls;
    u32 watch_last;
    u8 bytes[4];
    bool operator==(const Effects &o) const {
      return count == o.count && master == o.master && writes == o.writes && vreads == o.vreads && mdr == o.mdr &&
             last == o.last && watch_calls == o.watch_calls && watch_last == o.watch_last &&
             !memcmp(bytes, o.bytes, sizeof bytes);
    }
  };
  // What the store may touch: the work-RAM bytes of both addresses (save RAM and ROM are not in
  // this board's reach of a store that changes nothing, so they show as no byte).
  i32 offs[2];
  auto take = [&] {
    Effects e{g_ibr_access_count, g_ibr_access_master, g_ibr_write_count, g_ibr_volatile_reads, g_cpu.mdr,
              cart->last_access, s_watch_calls, s_watch_last, {}};
    for (int k = 0; k < 2; k++) e.bytes[k] = offs[k] >= 0 ? g_ram[offs[k]] : 0;
    return e;
  };
  auto put = [&](const Effects &e) {
    g_ibr_access_count = e.count, g_ibr_access_master = e.master, g_ibr_write_count = e.writes;
    g_ibr_volatile_reads = e.vreads, g_cpu.mdr = e.mdr, cart->last_access = e.last;
    s_watch_calls = e.watch_calls, s_watch_last = e.watch_last;
    for (int k = 0; k < 2; k++)
      if (offs[k] >= 0) g_ram[offs[k]] = e.bytes[k];
  };
  const u32 edges[] = {0x000000, 0x001FFE, 0x001FFF, 0x801FFF, 0x3F1FFF, 0x7EFFFF, 0x7E1FFF, 0x7FFFFF,
                       0x7E1E71, 0x7E1E78, 0x001E73, 0x7E20FF, 0x7E43FF, 0x7F2100, 0x7DFFFF, 0x00FFFF,
                       0x808000, 0xBF1FFF, 0x401FFF, 0xC01FFF};
  std::mt19937 rng(4711);
  g_ibr_in_instruction = 1;
  int answered = 0, declined = 0;
  for (int n = 0; n < 40000; n++) {
    const auto [lo, hi] = random_pair(rng, edges);
    // Only stores that reach no register: work RAM, ROM and the gaps beside them.
    auto reaches_io = [](u32 a) { return !(a & 0x400000) && u16(a) >= 0x2000 && u16(a) < 0x8000; };
    if (reaches_io(lo) || reaches_io(hi)) continue;
    offs[0] = bus_wram_offset(u8(lo >> 16), u16(lo));
    offs[1] = bus_wram_offset(u8(hi >> 16), u16(hi));
    const u32 taps = rng() % 16;
    g_wlog_armed = taps == 0;
    g_wlog_addr_state = taps == 1 ? 1 : 0;
    void (*const watch)(u32, u32) = [](u32 offset, u32) { s_watch_calls++, s_watch_last = offset; };
    g_wram_watch = taps == 2 ? watch : nullptr;
    const bool rmw = rng() % 3 == 0;
    const u16 value = u16(rng());
    const Effects before = take();
    const bool ok = ibr_bus_write16(&g_cpu, lo, hi, value, rmw);
    const Effects by_word = take();
    const bool plain = offs[0] >= 0 && offs[1] >= 0 && taps > 2 && !(u16(lo) >= 0x2100 && u16(lo) <= 0x43FF) &&
                       !(u16(hi) >= 0x2100 && u16(hi) <= 0x43FF);
    ASSERT_EQ(ok, plain) << std::hex << lo << ' ' << hi;
    put(before);
    if (!ok) {
      declined++;
      ASSERT_TRUE(by_word == before) << std::hex << lo << ' ' << hi;
    } else {
      answered++;
      if (rmw) {
        ibr_bus_write8(&g_cpu, hi, u8(value >> 8));
        ibr_bus_write8(&g_cpu, lo, u8(value));
      } else {
        ibr_bus_write8(&g_cpu, lo, u8(value));
        ibr_bus_write8(&g_cpu, hi, u8(value >> 8));
      }
      ASSERT_TRUE(take() == by_word) << std::hex << lo << ' ' << hi << ' ' << rmw;
      put(before);
    }
    // The 8-bit hook: its charge and count, then the bus's own store.
    ibr_bus_write8(&g_cpu, lo, u8(value));
    const Effects by_hook = take();
    put(before);
    g_ibr_access_count++;
    g_ibr_access_master += bus_access_cycles(lo);
    g_ibr_write_count++;
    bus_write8(&g_cpu, u8(lo >> 16), u16(lo), u8(value));
    ASSERT_TRUE(take() == by_hook) << std::hex << lo;
  }
  g_ibr_in_instruction = 0;
  g_wlog_armed = 0;
  g_wlog_addr_state = addr_state;
  g_wram_watch = nullptr;
  EXPECT_GT(answered, 10000);
  EXPECT_GT(declined, 5000);
  EXPECT_GT(s_watch_calls, 0);  // the watch did see stores the word left to the bytes
}

// On an S-DD1 board every bank counts as volatile: a work-RAM word, whoever reads it, counts both
// of its bytes as the two byte reads do.
TEST(BridgeBus, WorkRamWordsOnAnSdd1BoardCountAsVolatile) {
  RomSpec spec;
  spec.map_mode = 0x32;
  spec.chipset = 0x43;
  spec.ram_code = 3;
  spec.maker = 0x33;
  BridgeMachine m(make_rom_image(spec));
  ASSERT_EQ(m.snes()->cart->type, kCartSdd1);
  for (u32 lo : {0x7E0010u, 0x000010u, 0x7FFFFFu}) {
    const u32 hi = (lo + 1) & 0xFFFFFF;
    const u64 v0 = g_ibr_volatile_reads;
    u16 w;
    if (!ibr_bus_read16(&g_cpu, lo, hi, &w)) ibr_bus_read8(&g_cpu, lo), ibr_bus_read8(&g_cpu, hi);
    EXPECT_EQ(g_ibr_volatile_reads - v0, 2u) << std::hex << lo;
  }
}

TEST(BridgeBus, VolatileClasses) {
  BridgeMachine m(BridgeMachine::rom("bridge_nmi"));
  struct Case {
    u32 address;
    bool vol;
  } cases[] = {{0x000010, true},  {0x801FFF, true},  {0x002134, true}, {0x00217F, true}, {0x002133, false},
               {0x003000, true},  {0x0032FF, true},  {0x004016, true}, {0x004212, true}, {0x004211, false},
               {0x7E0010, false}, {0xC00010, false}, {0x008000, false}};
  for (const Case &c : cases) EXPECT_EQ(bus_is_volatile(c.address), c.vol) << std::hex << c.address;
}

TEST(BridgeDiag, RepeatedBranchFoldsIntoOneEdge) {
  bridge_reset_process_state();
  for (int k = 0; k < 5; k++) ibr_record_edge(0x8010, 0x8000, kEdgeBranch, 0xD0, 0x1FF);
  EXPECT_EQ(g_ibr_edge_count, 1u);
  EXPECT_EQ(g_ibr_edges[0].count, 5u);
  testing::internal::CaptureStderr();
  interp_recent(0, nullptr);
  const std::string out = testing::internal::GetCapturedStderr();
  EXPECT_NE(out.find("[interp_recent] last 0 interp steps (of 0 total):"), std::string::npos);
  EXPECT_NE(out.find("branch   $008010 -> $008000 op=D0 sp=01FF x5"), std::string::npos) << out;
  EXPECT_NE(out.find("[interp_resume] last 0 resume-PC writes"), std::string::npos);
  bridge_reset_process_state();
}

TEST(BridgeDiag, SaveRecordRoundTripsFieldByField) {
  bridge_reset_process_state();
  g_ibr_apu_pending = 500;
  g_ibr_write_count = 0x1122334455ull;
  g_ibr_state.resume_pc = 0x00C123;
  g_ibr_state.deadline = 0xABCDEF;
  g_ibr_poll_cache[5] = PollCacheEntry{0x004212, 0x80, 1};
  IbrSaveRecord rec;
  ibr_save(&rec);
  EXPECT_EQ(memcmp(rec.bytes, "SRBI", 4), 0);
  EXPECT_EQ(rec.bytes[56], 0x23);
  EXPECT_EQ(rec.bytes[72 + 8 * 5 + 4], 0x80);
  // Restored elsewhere: the counters come back and the move of the resume PC is recorded.
  g_ibr_apu_pending = 0;
  g_ibr_write_count = 0;
  g_ibr_state.resume_pc = 0x008000;
  memset(g_ibr_poll_cache, 0, sizeof g_ibr_poll_cache);
  ibr_restore(&rec);
  EXPECT_EQ(g_ibr_apu_pending, 500);
  EXPECT_EQ(g_ibr_write_count, 0x1122334455ull);
  EXPECT_EQ(g_ibr_state.resume_pc, 0x00C123u);
  EXPECT_EQ(g_ibr_poll_cache[5].value, 0x80);
  EXPECT_EQ(bridge_resume_events(kResumeRollback), 1);
  ibr_restore(&rec);  // same resume PC: no second event
  EXPECT_EQ(bridge_resume_events(kResumeRollback), 1);
  // A record from a damaged image: the PC keeps 24 bits and the wait flag is 0 or 1.
  memset(rec.bytes + 56, 0xFF, 4);
  rec.bytes[60] = 5;
  ibr_restore(&rec);
  EXPECT_EQ(g_ibr_state.resume_pc, 0xFFFFFFu);
  EXPECT_EQ(g_ibr_state.wait_flag, 1);
  rec.bytes[0] = 'X';
  g_ibr_write_count = 7;
  ibr_restore(&rec);
  EXPECT_EQ(g_ibr_write_count, 7u);
  bridge_reset_process_state();
}

TEST(BridgeFrames, SliceNamesAreStablePerPc) {
  bridge_reset_process_state();
  const char *a = ibr_slice_name(0xC08000);
  EXPECT_STREQ(a, "interp@$C08000");
  EXPECT_EQ(ibr_slice_name(0xC08000), a);
  EXPECT_NE(ibr_slice_name(0xC08001), a);
  EXPECT_EQ(ibr_take_wait_flag(), 0);
  bridge_reset_process_state();
}

TEST(BridgeFrames, ADeadlineOutsideAScheduledFrameIsSuppressed) {
  bridge_reset_process_state();
  CpuState cpu{};
  cpu.master_cycles = 1000;
  ibr_set_deadline(10);
  EXPECT_FALSE(ibr_deadline_reached(&cpu));
  g_ibr_state.sched_depth = 1;
  g_ibr_state.bounce_owner_depth = 1;
  EXPECT_TRUE(ibr_deadline_reached(&cpu));
  EXPECT_EQ(ibr_trap_yield(&cpu, 0x1234567), kIbrYieldSentinel);
  EXPECT_EQ(g_ibr_state.yield_pc, 0x234567u);
  EXPECT_EQ(g_ibr_state.yield_deadline, 1);
  bridge_reset_process_state();
}

TEST(FrameDriver, OppositeDirectionsAndPlayerWords) {
  BridgeMachine m(BridgeMachine::rom("bridge_nmi"));
  const u32 up_down_left = kPadUp | kPadDown | kPadLeft;
  const u32 p2_left_right = u32(kPadLeft | kPadRight | kPadA) << 12;
  m.frames(1, up_down_left | p2_left_right);
  EXPECT_EQ(m.snes()->pad1, kPadLeft);
  EXPECT_EQ(m.snes()->pad2, kPadA);
}

TEST(FrameDriver, InputFilterCanRefuseTheFrame) {
  BridgeMachine m(BridgeMachine::rom("bridge_nmi"));
  static GameInfo refusing = kBridgeTestGame;
  refusing.input_filter = [](u32 *) { return false; };
  g_game_info = &refusing;
  m.frames(3);
  EXPECT_EQ(g_frame_counter, 0u);
}

TEST(FrameDriver, MultitapSettingIsReadOnce) {
  struct Case {
    const char *value;
    bool p1, p2;
    const char *line;
  } cases[] = {{"2", false, true, "port1=0 port2=1 (5 seats)"},
               {"both", true, true, "port1=1 port2=1 (8 seats)"},
               {"Both", false, false, "not understood"}};
  for (const Case &c : cases) {
    plat_setenv("SNES_MULTITAP", c.value);
    BridgeMachine m(BridgeMachine::rom("bridge_nmi"));
    testing::internal::CaptureStderr();
    m.frames(1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(joy_multitap_on_port(0), c.p1) << c.value;
    EXPECT_EQ(joy_multitap_on_port(1), c.p2) << c.value;
    EXPECT_NE(err.find(c.line), std::string::npos) << err;
    plat_setenv("SNES_MULTITAP", "");
  }
}

// The public test ROMs boot and run 600 frames with no cap, trap or watchdog message (fewer
// under the sanitizers, which run the same paths ten times slower).
#if defined(__SANITIZE_ADDRESS__)
constexpr int kRomFrames = 60;
#else
constexpr int kRomFrames = 600;
#endif

class TestRoms : public testing::TestWithParam<const char *> {};

TEST_P(TestRoms, BootAndRun600Frames) {
  namespace fs = std::filesystem;
  const std::string root = test_public_roms();
  if (root.empty()) GTEST_SKIP() << "no test ROMs";
  const fs::path dir = root + "/" + GetParam();
  ASSERT_TRUE(fs::exists(dir)) << dir;
  std::vector<std::string> roms;
  for (const auto &e : fs::recursive_directory_iterator(dir))
    if (e.path().extension() == ".sfc") roms.push_back(e.path().string());
  ASSERT_FALSE(roms.empty());
  for (const std::string &path : roms) {
    BridgeMachine m(test_read_file(path));
    ASSERT_NE(m.snes(), nullptr) << path;
    testing::internal::CaptureStderr();
    m.frames(kRomFrames);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("[interp_cap]"), std::string::npos) << path << "\n" << err.substr(0, 2000);
    EXPECT_EQ(err.find("trap"), std::string::npos) << path;
    EXPECT_EQ(err.find("WATCHDOG"), std::string::npos) << path;
    EXPECT_EQ(g_frame_counter, u32(kRomFrames));
  }
}

INSTANTIATE_TEST_SUITE_P(Shared, TestRoms,
                         testing::Values("BANK", "CHIP", "CPUTest", "Games", "HelloWorld", "PPU", "PlotLine",
                                         "PlotPixel", "SPC700"));

}  // namespace
