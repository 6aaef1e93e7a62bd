#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "runtime/base/cpu_state.h"
#include "runtime/base/env_switch.h"
#include "runtime/base/le_bytes.h"
#include "runtime/base/process.h"
#include "runtime/bridge.h"
#include "runtime/bridge_bus.h"
#include "snes/apu/apu.h"
#include "snes/apu/apu_sync.h"
#include "snes/bus.h"
#include "snes/dma.h"
#include "snes/ppu.h"
#include "snes/snes.h"
#include "services/runahead.h"
#include "support/headless_machine.h"

namespace {

struct RunaheadConfig : testing::Test {
  void SetUp() override {
    runahead_reset_for_tests();
    plat_setenv("DROVANE_RUNAHEAD", nullptr);
    env_switches_reset_for_tests();
  }
  void TearDown() override {
    plat_setenv("DROVANE_RUNAHEAD", nullptr);
    env_switches_reset_for_tests();
    runahead_reset_for_tests();
  }
  static std::string set(int n) {
    testing::internal::CaptureStderr();
    runahead_set_frames(n);
    return testing::internal::GetCapturedStderr();
  }
};

TEST_F(RunaheadConfig, FramesAreClampedAndOnlyChangesAreReported) {
  struct Case {
    int asked;
    int frames;
    const char *line;
  } cases[] = {
      {2, 2, "[runahead] 2 frame(s)\n"},
      {2, 2, ""},
      {7, 4, "[runahead] 4 frame(s)\n"},
      {4, 4, ""},
      {-1, 0, "[runahead] 0 frame(s) (off)\n"},
      {0, 0, ""},
      {1, 1, "[runahead] 1 frame(s)\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.asked);
    EXPECT_EQ(set(c.asked), c.line);
    EXPECT_EQ(runahead_frames(), c.frames);
  }
}

TEST_F(RunaheadConfig, EnvironmentOverridesTheConfiguredValue) {
  struct Case {
    const char *env;  // null: unset
    int frames;
    const char *line;
  } cases[] = {
      {"2", 2, "[runahead] 2 frame(s)\n"},
      {"", 1, ""},
      {nullptr, 1, ""},
      {"9", 4, "[runahead] 4 frame(s)\n"},
      {"-3", 0, "[runahead] 0 frame(s) (off)\n"},
      {"1", 1, ""},
      {"junk", 0, "[runahead] 0 frame(s) (off)\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.env ? c.env : "(unset)");
    set(1);  // the config.ini value
    plat_setenv("DROVANE_RUNAHEAD", c.env);
    env_switches_reset_for_tests();
    testing::internal::CaptureStderr();
    runahead_config_env();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
    EXPECT_EQ(runahead_frames(), c.frames);
  }
}

TEST_F(RunaheadConfig, ActiveNeedsFramesAndAMachine) {
  set(2);
  EXPECT_FALSE(runahead_active());  // no machine yet
  HeadlessMachine m(HeadlessMachine::rom("header_lorom"));
  ASSERT_NE(m.snes, nullptr);
  EXPECT_TRUE(runahead_active());
  // The APU's touch budget asks through its upcall.
  ASSERT_NE(g_apu_upcalls.runahead_active, nullptr);
  EXPECT_TRUE(g_apu_upcalls.runahead_active());
  set(0);
  EXPECT_FALSE(runahead_active());
}

// One trailer field: where it sits, how wide it is, and how to set and read its owner.
struct Field {
  const char *name;
  size_t offset;
  int width;  // bytes
  u64 value;  // a value to store, as the trailer holds it
  void (*set)(u64 v);
  u64 (*get)();
};

u64 read_field(const RbrsTrailer &t, const Field &f) {
  const u8 *p = t.bytes + f.offset;
  switch (f.width) {
    case 1: return p[0];
    case 2: return le_get16(p);
    case 4: return le_get32(p);
    default: return le_get64(p);
  }
}

const Field kFields[] = {
    {"A", 8, 2, 0x1234, [](u64 v) { g_cpu.a = u16(v); }, [] { return u64(g_cpu.a); }},
    {"X", 10, 2, 0x2345, [](u64 v) { g_cpu.x = u16(v); }, [] { return u64(g_cpu.x); }},
    {"Y", 12, 2, 0x3456, [](u64 v) { g_cpu.y = u16(v); }, [] { return u64(g_cpu.y); }},
    {"S", 14, 2, 0x01F3, [](u64 v) { g_cpu.s = u16(v); }, [] { return u64(g_cpu.s); }},
    {"D", 16, 2, 0x4300, [](u64 v) { g_cpu.d = u16(v); }, [] { return u64(g_cpu.d); }},
    {"DB", 18, 1, 0x7E, [](u64 v) { g_cpu.db = u8(v); }, [] { return u64(g_cpu.db); }},
    {"PB", 19, 1, 0x80, [](u64 v) { g_cpu.pb = u8(v); }, [] { return u64(g_cpu.pb); }},
    {"return frame", 20, 1, 3, [](u64 v) { g_cpu.hrv = u8(v); }, [] { return u64(g_cpu.hrv); }},
    {"P", 21, 1, 0xA5, [](u64 v) { g_cpu.p = u8(v); }, [] { return u64(g_cpu.p); }},
    {"E", 24, 1, 1, [](u64 v) { g_cpu.e = u8(v); }, [] { return u64(g_cpu.e); }},
    {"decimal", 30, 1, 1, [](u64 v) { g_cpu.dec = u8(v); }, [] { return u64(g_cpu.dec); }},
    {"open bus", 31, 1, 0x5C, [](u64 v) { g_cpu.mdr = u8(v); }, [] { return u64(g_cpu.mdr); }},
    {"cpu cycles", 40, 8, 0x0102030405ull, [](u64 v) { g_cpu.cpu_cycles = v; }, [] { return g_cpu.cpu_cycles; }},
    {"master cycles", 48, 8, 0x1122334455ull, [](u64 v) { g_cpu.master_cycles = v; },
     [] { return g_cpu.master_cycles; }},
    {"op start", 56, 8, 0x1122334400ull, [](u64 v) { g_cpu.op_start_cycles = v; },
     [] { return g_cpu.op_start_cycles; }},
    {"queue[1] stamp", 64 + 16, 8, 0xABCDEF, [](u64 v) { g_snes->apu->queue[1].stamp = v; },
     [] { return g_snes->apu->queue[1].stamp; }},
    {"queue[1] port", 64 + 16 + 8, 1, 3, [](u64 v) { g_snes->apu->queue[1].port = u8(v); },
     [] { return u64(g_snes->apu->queue[1].port); }},
    {"queue[1023] value", 64 + 16 * 1023 + 9, 1, 0x99, [](u64 v) { g_snes->apu->queue[1023].value = u8(v); },
     [] { return u64(g_snes->apu->queue[1023].value); }},
    {"queue write", 64 + 16384 + 4, 4, 17, [](u64 v) { g_snes->apu->queue_write = u32(v); },
     [] { return u64(g_snes->apu->queue_write); }},
    {"apu time", 64 + 16392, 8, 987654, [](u64 v) { g_snes->apu->apu_time = v; },
     [] { return g_snes->apu->apu_time; }},
    {"last stamp", 64 + 16424, 8, 55555, [](u64 v) { g_snes->apu->last_stamp = v; },
     [] { return g_snes->apu->last_stamp; }},
    {"mapped", 64 + 16432, 1, 1, [](u64 v) { g_snes->apu->mapped = u8(v); },
     [] { return u64(g_snes->apu->mapped); }},
    {"master clock", 16504, 8, 0x77777777ull, [](u64 v) { g_snes->master_clock = v; },
     [] { return g_snes->master_clock; }},
    {"port ticks", 16512, 8, 2560, [](u64 v) { g_apu_port_access_ticks = v; }, [] { return g_apu_port_access_ticks; }},
    {"touch ticks", 16520, 8, 1280, [](u64 v) { g_apu_touch_ticks_seen = v; }, [] { return g_apu_touch_ticks_seen; }},
    {"last touch", 16528, 8, 424242, [](u64 v) { g_apu_last_touch_master = v; },
     [] { return g_apu_last_touch_master; }},
    {"frame start", 16536, 8, 357368, [](u64 v) { g_apu_frame_start_cycles = v; },
     [] { return g_apu_frame_start_cycles; }},
    {"io ticks", 16544, 8, 768, [](u64 v) { g_io_access_ticks = v; }, [] { return g_io_access_ticks; }},
    {"frame counter", 16552, 4, 1234, [](u64 v) { g_frame_counter = u32(v); }, [] { return u64(g_frame_counter); }},
    {"clock armed", 16556, 1, 1, [](u64 v) { g_apu_clock_armed = u8(v); }, [] { return u64(g_apu_clock_armed); }},
    {"bridge resume", 16560 + 56, 4, 0x808123, [](u64 v) { g_ibr_state.resume_pc = u32(v); },
     [] { return u64(g_ibr_state.resume_pc); }},
    {"fastrom", 17584, 1, 1, [](u64 v) { g_fastrom = u8(v); }, [] { return u64(g_fastrom); }},
    {"hdmaen", 17585, 1, 0x81, [](u64 v) { g_hdmaen_shadow = u8(v); }, [] { return u64(g_hdmaen_shadow); }},
    {"no step", 17586, 1, 1, [](u64 v) { g_hvbjoy_no_step = i32(v); }, [] { return u64(g_hvbjoy_no_step); }},
    {"line remainder", 17592, 8, 37,
     [](u64 v) {
       u64 r, b;
       rt_line_overhead_get(&r, &b);
       rt_line_overhead_set(v, b);
     },
     [] {
       u64 r, b;
       rt_line_overhead_get(&r, &b);
       return r;
     }},
    {"line baseline", 17600, 8, 99999,
     [](u64 v) {
       u64 r, b;
       rt_line_overhead_get(&r, &b);
       rt_line_overhead_set(r, v);
     },
     [] {
       u64 r, b;
       rt_line_overhead_get(&r, &b);
       return b;
     }},
    {"hdma pending", 17608, 1, 0x24, [](u64 v) { dma_set_hdma_pending(g_snes->dma, u8(v)); },
     [] { return u64(dma_get_hdma_pending(g_snes->dma)); }},
    {"OAM address", 17616, 1, 0x42, [](u64 v) { g_snes->ppu->oam_addr = u8(v); },
     [] { return u64(g_snes->ppu->oam_addr); }},
    {"OAM low latch", 17619, 1, 0x17, [](u64 v) { g_snes->ppu->oam_low = u8(v); },
     [] { return u64(g_snes->ppu->oam_low); }},
    {"apu base cycles", 18536, 8, 11111, [](u64 v) { g_apu_base_cycles = v; }, [] { return g_apu_base_cycles; }},
    {"apu base time", 18544, 8, 22222, [](u64 v) { g_apu_base_time = v; }, [] { return g_apu_base_time; }},
    {"apu frame target", 18552, 8, 33333, [](u64 v) { g_apu_frame_target = v; }, [] { return g_apu_frame_target; }},
    {"apu last advance", 18560, 8, 17088, [](u64 v) { g_apu_last_advance = v; }, [] { return g_apu_last_advance; }},
};

struct RunaheadTrailer : testing::Test {
  HeadlessMachine m{HeadlessMachine::rom("header_lorom")};
  void SetUp() override { ASSERT_NE(m.snes, nullptr); }
  void TearDown() override {
    apu_sync_reset_for_tests();
    ibr_reset_for_tests();
    ibr_bus_reset_for_tests();
  }
};

TEST_F(RunaheadTrailer, FieldsSitAtTheirOffsetsAndComeBack) {
  for (const Field &f : kFields) f.set(f.value);
  RbrsTrailer t;
  memset(t.bytes, 0xEE, sizeof t.bytes);
  rbrs_trailer_build(&t);
  EXPECT_EQ(memcmp(t.bytes, "RBRS", 4), 0);
  EXPECT_EQ(le_get32(t.bytes + 4), 7u);
  EXPECT_EQ(le_get64(t.bytes + 32), u64(reinterpret_cast<uintptr_t>(g_cpu.wram)));
  EXPECT_EQ(le_get32(t.bytes + 16560), 0x49425253u);  // the bridge record's tag
  for (const Field &f : kFields) EXPECT_EQ(read_field(t, f), f.value) << f.name;
  for (size_t zero : {size_t(16557), size_t(17587), size_t(17609), size_t(64 + 16433)})
    EXPECT_EQ(t.bytes[zero], 0) << zero;

  for (const Field &f : kFields) f.set(0);
  // The work-RAM pointer is never taken from a trailer.
  le_put64(t.bytes + 32, 0xDEADBEEFull);
  rbrs_trailer_apply(&t);
  for (const Field &f : kFields) EXPECT_EQ(f.get(), f.value) << f.name;
  EXPECT_EQ(g_cpu.wram, g_ram);
}

TEST_F(RunaheadTrailer, FlagsReadBackAsZeroOrOne) {
  RbrsTrailer t;
  rbrs_trailer_build(&t);
  t.bytes[16556] = 0x80;  // clock armed
  t.bytes[17586] = 0x40;  // no step
  rbrs_trailer_apply(&t);
  EXPECT_EQ(g_apu_clock_armed, 1);
  EXPECT_EQ(g_hvbjoy_no_step, 1);
}

TEST_F(RunaheadTrailer, BridgeRecordWithAWrongTagIsIgnored) {
  g_ibr_state.resume_pc = 0x8000;
  RbrsTrailer t;
  rbrs_trailer_build(&t);
  t.bytes[16560] ^= 0xFF;
  le_put32(t.bytes + 16560 + 56, 0x123456);
  rbrs_trailer_apply(&t);
  EXPECT_EQ(g_ibr_state.resume_pc, 0x8000u);
}

}  // namespace
