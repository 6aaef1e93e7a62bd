#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "runtime/base/cpu_state.h"
#include "runtime/base/digest.h"
#include "runtime/base/env_switch.h"
#include "runtime/base/le_bytes.h"
#include "runtime/base/process.h"
#include "runtime/base/title.h"
#include "runtime/bridge.h"
#include "runtime/bridge_bus.h"
#include "runtime/frame_driver.h"
#include "runtime/frame_runner.h"
#include "snes/apu/apu.h"
#include "snes/apu/apu_sync.h"
#include "snes/bus.h"
#include "snes/dma.h"
#include "snes/ppu.h"
#include "snes/snes.h"
#include "services/runahead.h"
#include "services/savestate.h"
#include "support/headless_machine.h"
#include "support/test_files.h"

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

// The line overhead's remainder (0) or baseline (1).
u64 line_overhead(int which) {
  u64 v[2];
  rt_line_overhead_get(&v[0], &v[1]);
  return v[which];
}
void set_line_overhead(int which, u64 value) {
  u64 v[2];
  rt_line_overhead_get(&v[0], &v[1]);
  v[which] = value;
  rt_line_overhead_set(v[0], v[1]);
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
    {"resume point", 17144, 4, 0x80A0B0, [](u64 v) { g_interp_resume_pc = u32(v); },
     [] { return u64(g_interp_resume_pc); }},
    {"waiting", 17148, 1, 1, [](u64 v) { g_interp_waiting = u8(v); }, [] { return u64(g_interp_waiting); }},
    {"fastrom", 17584, 1, 1, [](u64 v) { g_fastrom = u8(v); }, [] { return u64(g_fastrom); }},
    {"hdmaen", 17585, 1, 0x81, [](u64 v) { g_hdmaen_shadow = u8(v); }, [] { return u64(g_hdmaen_shadow); }},
    {"no step", 17586, 1, 1, [](u64 v) { g_hvbjoy_no_step = i32(v); }, [] { return u64(g_hvbjoy_no_step); }},
    {"line remainder", 17592, 8, 37, [](u64 v) { set_line_overhead(0, v); }, [] { return line_overhead(0); }},
    {"line baseline", 17600, 8, 99999, [](u64 v) { set_line_overhead(1, v); }, [] { return line_overhead(1); }},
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
    g_interp_resume_pc = 0;
    g_interp_waiting = 0;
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

// ---- Snapshots, rollback and the run-ahead frame ----

namespace {

std::vector<u8> image_now() {
  std::vector<u8> out(size_t(state_serialize(nullptr, 0)));
  out.resize(size_t(state_serialize(out.data(), out.size())));
  return out;
}

std::vector<u8> trailer_now() {
  RbrsTrailer t;
  rbrs_trailer_build(&t);
  return std::vector<u8>(t.bytes, t.bytes + sizeof t.bytes);
}

// Where two state images first differ, by chunk (a title block behind the image is not expected).
std::string image_difference(const std::vector<u8> &a, const std::vector<u8> &b) {
  if (a.size() != b.size()) return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size());
  size_t at = 0;
  while (at < a.size() && a[at] == b[at]) at++;
  if (at == a.size()) return "";
  struct Chunk {
    const char *name;
    size_t size;
  };
  const size_t n = a.size();
  const Chunk head[] = {{"header", 8}, {"cpu regs", 24}, {"apu", kApuChunkSize}, {"dma", 222}, {"ppu", 8 + kPpuChunkPayload}};
  const Chunk tail[] = {{"nmi flag", 1}, {"joy", 58}, {"ports", 7}, {"wram port", 4}, {"wram", 131072}, {"timing", 96}};
  size_t from = 0;
  for (const Chunk &c : head) {
    if (at < from + c.size) return std::string(c.name) + " +" + std::to_string(at - from);
    from += c.size;
  }
  size_t to = n;
  for (const Chunk &c : tail) {
    if (at >= to - c.size) return std::string(c.name) + " +" + std::to_string(at - (to - c.size));
    to -= c.size;
  }
  return "cartridge +" + std::to_string(at - from);
}

std::string trailer_difference(const std::vector<u8> &a, const std::vector<u8> &b) {
  for (size_t at = 0; at < a.size(); at++)
    if (a[at] != b[at]) return "trailer +" + std::to_string(at);
  return "";
}

u32 s_picture[256 * 224];

// The host's callback as the tests see it: renders, and keeps each picture by its kind.
struct Captured {
  u32 frame = 0;  // the host's frame number
  int rendered = 0, shown = 0;
  std::vector<u32> real, last_shown;
};
Captured s_captured;

void capture_picture(void *context, int present) {
  EXPECT_EQ(context, &s_captured.frame);
  interp_render_frame();
  std::vector<u32> picture(s_picture, s_picture + 256 * 224);
  if (present) {
    s_captured.shown++;
    s_captured.frame++;
    s_captured.last_shown = picture;
  } else {
    s_captured.rendered++;
    s_captured.real = picture;
  }
}

const GameInfo kMixGame = {.title_key = "mix", .frame_entry = interp_run_frame, .render_frame = interp_render_frame};

struct RunaheadMachine : testing::Test {
  std::unique_ptr<HeadlessMachine> m;
  void boot(const char *rom, const GameInfo *info = &kMixGame) { boot_image(HeadlessMachine::rom(rom), info); }
  void boot_image(const std::vector<u8> &image, const GameInfo *info = &kMixGame) {
    runahead_reset_for_tests();
    s_captured = Captured{};
    rt_set_game_info(info);
    m = std::make_unique<HeadlessMachine>(image);
    ASSERT_NE(m->snes, nullptr);
    ppu_set_output(g_ppu, s_picture, 256 * 4, 0, 224);
  }
  void TearDown() override {
    runahead_reset_for_tests();
    m.reset();
    apu_sync_reset_for_tests();
    ibr_reset_for_tests();
    ibr_bus_reset_for_tests();
    frame_driver_reset_for_tests();
    g_interp_resume_pc = 0;
    g_interp_waiting = 0;
  }
  static std::vector<u8> take() {
    std::vector<u8> buffer(snapshot_size_bound());
    buffer.resize(snapshot_capture(buffer.data(), buffer.size()));
    return buffer;
  }
  // A second run's start: the snapshot's image loaded as a save state (the audio ring with it,
  // which a rollback keeps) and its trailer applied.
  static void restart_from(const std::vector<u8> &snap) {
    const size_t image = snap.size() - kSnapshotTailSize;
    ASSERT_TRUE(state_load_buffer(snap.data(), image));
    RbrsTrailer t;
    memcpy(t.bytes, snap.data() + image + 4, kRbrsTrailerSize);
    rbrs_trailer_apply(&t);
  }
};

TEST_F(RunaheadMachine, SnapshotIsTheImageThenTheExtraLengthThenTheTrailer) {
  boot("machine_mix");
  for (int k = 0; k < 3; k++) snes_run_frame(0);
  const std::vector<u8> image = image_now();
  const std::vector<u8> snap = take();
  ASSERT_EQ(snap.size(), image.size() + 4 + kRbrsTrailerSize);
  EXPECT_TRUE(std::equal(image.begin(), image.end(), snap.begin()));
  EXPECT_EQ(le_get32(snap.data() + image.size()), 0u);
  EXPECT_EQ(memcmp(snap.data() + image.size() + 4, "RBRS", 4), 0);
  EXPECT_EQ(snapshot_size_bound(), size_t(1067148));

  // A buffer one byte short of the whole snapshot gives nothing.
  std::vector<u8> small(snap.size() - 1);
  EXPECT_EQ(snapshot_capture(small.data(), small.size()), 0u);
  EXPECT_EQ(snapshot_capture(nullptr, 1 << 20), 0u);
}

TEST_F(RunaheadMachine, RollbackRestoresTheMachineAndKeepsTheGeneration) {
  boot("machine_mix");
  for (int k = 0; k < 3; k++) snes_run_frame(0x0080);
  const std::vector<u8> snap = take();
  const std::vector<u8> image = image_now(), trailer = trailer_now();
  // Frames run as run-ahead runs its hidden ones: muted, so the audio ring stands still.
  snes_set_audio_muted(1);
  for (int k = 0; k < 3; k++) snes_run_frame(0x0100);
  snes_set_audio_muted(0);
  ASSERT_NE(image_now(), image);
  const u64 generation = g_state_generation;
  ASSERT_TRUE(snapshot_restore(snap.data(), snap.size()));
  EXPECT_EQ(g_state_generation, generation);
  EXPECT_EQ(image_difference(image_now(), image), "");
  EXPECT_EQ(trailer_difference(trailer_now(), trailer), "");
}

TEST_F(RunaheadMachine, DamagedSnapshotsAreRefusedWithoutTouchingTheMachine) {
  boot("machine_mix");
  for (int k = 0; k < 3; k++) snes_run_frame(0);
  const std::vector<u8> good = take();
  snes_run_frame(0x0800);
  const std::vector<u8> image = image_now(), trailer = trailer_now();
  const size_t at = good.size() - kRbrsTrailerSize;
  struct Case {
    const char *what;
    void (*damage)(std::vector<u8> &s, size_t trailer_at);
  } cases[] = {
      {"magic", [](std::vector<u8> &s, size_t t) { s[t] = 'X'; }},
      {"version 6", [](std::vector<u8> &s, size_t t) { le_put32(s.data() + t + 4, 6); }},
      {"version 8", [](std::vector<u8> &s, size_t t) { le_put32(s.data() + t + 4, 8); }},
      {"extra longer than the image", [](std::vector<u8> &s, size_t t) { le_put32(s.data() + t - 4, u32(t)); }},
      {"state image header", [](std::vector<u8> &s, size_t) { s[0] ^= 0xFF; }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<u8> bad = good;
    c.damage(bad, at);
    EXPECT_FALSE(snapshot_restore(bad.data(), bad.size()));
    EXPECT_EQ(image_difference(image_now(), image), "");
    EXPECT_EQ(trailer_difference(trailer_now(), trailer), "");
  }
  EXPECT_FALSE(snapshot_restore(good.data(), kSnapshotTailSize));
  EXPECT_FALSE(snapshot_restore(nullptr, good.size()));
}

// The title's own snapshot data travels between the image and the trailer.
std::vector<u8> s_extra_seen;
bool s_extra_accept = true;
size_t s_extra_size = 5;
const GameInfo kExtraGame = {
    .title_key = "extra",
    .frame_entry = interp_run_frame,
    .render_frame = interp_render_frame,
    .snapshot_extra_size = [] { return s_extra_size; },
    .snapshot_extra_write =
        [](void *dst, size_t capacity) -> size_t {
      if (capacity < 5) return 0;
      memcpy(dst, "title", 5);
      return 5;
    },
    .snapshot_extra_read =
        [](const void *src, size_t length) {
          s_extra_seen.assign(static_cast<const u8 *>(src), static_cast<const u8 *>(src) + length);
          return s_extra_accept;
        },
};

TEST_F(RunaheadMachine, TitleExtraDataIsWrittenAndReadBack) {
  s_extra_seen.clear();
  s_extra_accept = true;
  s_extra_size = 5;
  boot("machine_mix", &kExtraGame);
  snes_run_frame(0);
  EXPECT_EQ(snapshot_size_bound(), size_t(1067148 + 5));
  const std::vector<u8> snap = take();
  const size_t s = snap.size() - kSnapshotTailSize - 5;
  EXPECT_EQ(memcmp(snap.data() + s, "title", 5), 0);
  EXPECT_EQ(le_get32(snap.data() + s + 5), 5u);
  ASSERT_TRUE(snapshot_restore(snap.data(), snap.size()));
  EXPECT_EQ(std::string(s_extra_seen.begin(), s_extra_seen.end()), "title");
  // Refused title data fails the rollback, but the machine is still the snapshot's as a whole:
  // the trailer is applied with the image it belongs to.
  const std::vector<u8> trailer = trailer_now();
  snes_set_audio_muted(1);
  snes_run_frame(0);
  snes_set_audio_muted(0);
  s_extra_accept = false;
  EXPECT_FALSE(snapshot_restore(snap.data(), snap.size()));
  EXPECT_EQ(trailer_difference(trailer_now(), trailer), "");
}

TEST_F(RunaheadMachine, WithoutACallbackRunaheadSwitchesOffOnce) {
  boot("header_lorom");
  testing::internal::CaptureStderr();
  runahead_set_frames(2);
  EXPECT_EQ(runahead_frame(0), 0);
  EXPECT_EQ(runahead_frames(), 0);
  EXPECT_EQ(g_frame_counter, 0u);  // the caller runs the frame
  runahead_set_frames(2);
  EXPECT_EQ(runahead_frame(0), 0);
  EXPECT_EQ(runahead_frames(), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[runahead] 2 frame(s)\n"
            "[runahead] host provided no frame capture; disabling run-ahead\n"
            "[runahead] 2 frame(s)\n");
}

const GameInfo kNoSnapshotGame = {
    .title_key = "nosnap",
    .frame_entry = interp_run_frame,
    .render_frame = interp_render_frame,
    .snapshot_extra_size = [] { return size_t(0); },
};

TEST_F(RunaheadMachine, UnsnapshottableTitleTurnsRunaheadOffAfter120Frames) {
  boot("header_lorom", &kNoSnapshotGame);
  runahead_set_capture(capture_picture, &s_captured.frame);
  runahead_set_frames(1);
  testing::internal::CaptureStderr();
  for (int k = 0; k < 120; k++) {
    SCOPED_TRACE(k);
    ASSERT_EQ(runahead_frame(0), 1);
    ASSERT_EQ(g_frame_counter, u32(k + 1));  // only the real frame ran
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[runahead] this build cannot rewind the game's execution position; disabling run-ahead\n");
  EXPECT_EQ(runahead_frames(), 0);
  EXPECT_EQ(s_captured.shown, 120);
  EXPECT_EQ(s_captured.rendered, 0);
  EXPECT_EQ(runahead_frame(0), 0);
}

TEST_F(RunaheadMachine, OneFrameRunsAheadAndComesBack) {
  boot("machine_mix");
  for (int k = 0; k < 4; k++) snes_run_frame(0);
  const std::vector<u8> start = take();
  // Plain frames: the state after one, the picture after three.
  snes_run_frame(0x0040);
  interp_render_frame();  // the real frame is drawn before the snapshot
  const std::vector<u8> after_one = image_now();
  snes_run_frame(0x0040);
  snes_run_frame(0x0040);
  interp_render_frame();
  const std::vector<u32> third(s_picture, s_picture + 256 * 224);
  restart_from(start);

  runahead_set_capture(capture_picture, &s_captured.frame);
  runahead_set_frames(2);
  const u32 frame = g_frame_counter;
  const u64 generation = g_state_generation;
  testing::internal::CaptureStderr();
  EXPECT_EQ(runahead_frame(0x0040), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[runahead] snapshot buffer is 1067148 bytes\n");
  EXPECT_EQ(g_frame_counter, frame + 1);
  EXPECT_EQ(g_state_generation, generation);
  EXPECT_EQ(g_audio_muted, 0);
  EXPECT_EQ(g_snes->frame_hidden, 0);
  EXPECT_EQ(s_captured.rendered, 1);
  EXPECT_EQ(s_captured.shown, 1);
  EXPECT_EQ(s_captured.frame, 1u);
  EXPECT_EQ(image_difference(image_now(), after_one), "");
  EXPECT_TRUE(s_captured.last_shown == third);
}

// The judge of run-ahead: the same start and the same pads, once with run-ahead off and once
// with 2 frames ahead. After every frame the state image, the trailer and the real frame's
// picture agree; where the pad holds for the hidden frames, the shown picture is the one the
// plain run draws two frames later.
TEST_F(RunaheadMachine, RunningAheadIsInvisibleToTheGame) {
  constexpr int kFrames = 48;
  const u32 pads[] = {0x0000, 0x0080, 0x0910, 0x0000, 0x0240, 0x0001, 0x0C00, 0x0020,
                      0x0000, 0x0110, 0x0808, 0x0004};
  auto pad = [&](int k) { return pads[(k / 4) % (sizeof pads / sizeof pads[0])]; };
  boot("machine_mix");
  snes_run_frame(0);
  interp_render_frame();
  const std::vector<u8> start = take();

  struct Frame {
    std::vector<u8> image, trailer;
    std::vector<u32> picture;
  };
  std::vector<Frame> plain;
  for (int k = 0; k < kFrames; k++) {
    snes_run_frame(pad(k));
    interp_render_frame();
    plain.push_back({image_now(), trailer_now(), std::vector<u32>(s_picture, s_picture + 256 * 224)});
  }
  // The program did what it is there for: pads folded, IRQs and NMIs taken, the audio unit heard.
  const u16 frames = le_get16(g_ram + 0x202), irqs = le_get16(g_ram + 0x204), apu = le_get16(g_ram + 0x206);
  EXPECT_GE(frames, kFrames - 4);
  EXPECT_GE(irqs, kFrames - 4);
  EXPECT_NE(apu, 0);
  EXPECT_NE(le_get16(g_ram + 0x200), 0);

  restart_from(start);
  runahead_set_capture(capture_picture, &s_captured.frame);
  runahead_set_frames(2);
  testing::internal::CaptureStderr();
  int shown_checked = 0;
  for (int k = 0; k < kFrames; k++) {
    SCOPED_TRACE(k);
    ASSERT_EQ(runahead_frame(pad(k)), 1);
    ASSERT_EQ(image_difference(image_now(), plain[k].image), "");
    ASSERT_EQ(trailer_difference(trailer_now(), plain[k].trailer), "");
    ASSERT_TRUE(s_captured.real == plain[k].picture);
    if (k + 2 < kFrames && pad(k + 1) == pad(k) && pad(k + 2) == pad(k)) {
      EXPECT_TRUE(s_captured.last_shown == plain[k + 2].picture);
      shown_checked++;
    }
  }
  testing::internal::GetCapturedStderr();
  EXPECT_GT(shown_checked, kFrames / 3);
}

// The frame driver's work-RAM hook (the frame dumps) as a recorder: each frame's number and
// the CRC of its work RAM.
std::vector<std::pair<u32, u32>> s_dumped;
void record_wram(u32 frame, const u8 *wram) { s_dumped.push_back({frame, crc32_buffer(wram, kWramSize)}); }

// The frames run ahead are rolled back: the hook sees the real frames alone, each once, under
// its own number and with its own memory, exactly as in a run without run-ahead.
TEST_F(RunaheadMachine, TheWorkRamHookSeesTheRealFramesAlone) {
  constexpr int kFrames = 12;
  boot("machine_mix");
  snes_run_frame(0);
  interp_render_frame();
  const std::vector<u8> start = take();
  g_frame_wram_dump_hook = record_wram;
  s_dumped.clear();
  for (int k = 0; k < kFrames; k++) {
    snes_run_frame(u32(k & 4 ? 0x0080 : 0));
    interp_render_frame();
  }
  const std::vector<std::pair<u32, u32>> plain = s_dumped;
  ASSERT_EQ(plain.size(), size_t(kFrames));
  EXPECT_NE(plain.front().second, plain.back().second);  // the memory moves from frame to frame

  restart_from(start);
  runahead_set_capture(capture_picture, &s_captured.frame);
  runahead_set_frames(3);
  s_dumped.clear();
  testing::internal::CaptureStderr();
  for (int k = 0; k < kFrames; k++) ASSERT_EQ(runahead_frame(u32(k & 4 ? 0x0080 : 0)), 1);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(s_dumped, plain);
  EXPECT_EQ(g_frame_wram_dump_hook, &record_wram);
  g_frame_wram_dump_hook = nullptr;
}

// Colours written while a frame is drawn come out the same when the frame is run ahead and
// rolled back: the frames after a rollback show the same split as the frames of a plain run.
TEST_F(RunaheadMachine, ColoursWrittenWhileDrawingSurviveRollbacks) {
  constexpr int kFrames = 6;
  boot("ppu_colour_split");
  snes_run_frame(0);
  interp_render_frame();
  const std::vector<u8> start = take();
  std::vector<std::vector<u32>> plain;
  for (int k = 0; k < kFrames; k++) {
    snes_run_frame(0);
    interp_render_frame();
    plain.emplace_back(s_picture, s_picture + 256 * 224);
  }
  ASSERT_NE(plain.back()[99 * 256], plain.back()[100 * 256]);  // the split is drawn
  restart_from(start);
  runahead_set_capture(capture_picture, &s_captured.frame);
  runahead_set_frames(2);
  testing::internal::CaptureStderr();
  for (int k = 0; k < kFrames; k++) {
    SCOPED_TRACE(k);
    ASSERT_EQ(runahead_frame(0), 1);
    EXPECT_TRUE(s_captured.real == plain[k]);
  }
  testing::internal::GetCapturedStderr();
}

// ---- Frames whose picture nobody sees ----

// Per frame: the snapshot's image and trailer, and the picture (a drawn frame's, or for a
// frame replayed without it, whether the output was left alone).
struct FrameDigest {
  u32 image, trailer, picture;
};

constexpr u32 kPadStart = 1u << 3;
// Start held for 30 frames of every 60 walks the game through its menus; the others ignore it.
u32 walk_pad(int frame) { return (frame / 30) % 2 ? kPadStart : 0; }

std::vector<FrameDigest> run_frames(const std::vector<u8> &start, int first, int n, u32 flags, bool unseen_odd) {
  RunaheadMachine::restart_from(start);
  ppu_set_output(g_ppu, s_picture, 256 * 4, flags, 224);
  std::vector<FrameDigest> out;
  for (int k = 0; k < n; k++) {
    snes_run_frame(walk_pad(first + k));
    const bool unseen = unseen_odd && k % 2 == 1;
    const u32 before = crc32_buffer(s_picture, sizeof s_picture);
    g_snes->frame_hidden = unseen ? 1 : 0;
    interp_render_frame();
    g_snes->frame_hidden = 0;
    const u32 after = crc32_buffer(s_picture, sizeof s_picture);
    const std::vector<u8> snap = RunaheadMachine::take();
    const size_t image = snap.size() - kSnapshotTailSize;
    out.push_back({crc32_buffer(snap.data(), image), crc32_buffer(snap.data() + image, kSnapshotTailSize),
                   unseen ? u32(before == after) : after});
  }
  return out;
}

// A frame replayed without its picture leaves the whole machine as a drawn frame does (HDMA and
// what it wrote, the registers, the field, the sprite flags), draws nothing, and the next drawn
// frame shows the same picture; with both renderers, on a game's menus and play screen, on HDMA
// programs, and on a program that reads back the sprite flags and the field every frame.
TEST_F(RunaheadMachine, FramesWithoutTheirPictureLeaveTheMachineAsDrawnOnes) {
  namespace fs = std::filesystem;
  const std::string root = test_public_roms();
  struct Case {
    const char *rom;  // in the shared test ROMs, or (no slash) assembled from tests/roms
    int boot, frames;
  } cases[] = {
      {"ppu_frame_effects", 3, 16},
      {"PPU/HDMA/WaveHDMA/WaveHDMA.sfc", 4, 8},
      {"PPU/HDMA/Mode7HDMA/Mode7HDMA.sfc", 4, 8},
      {"PPU/HDMA/HiColor128PerTileRow/HiColor128PerTileRow.sfc", 4, 8},
      {"PPU/Window/WindowHDMA/WindowHDMA.sfc", 4, 8},
      {"Games/MonsterFarmJump/MonsterFarmJump.sfc", 300, 12},
      {"Games/MonsterFarmJump/MonsterFarmJump.sfc", 1210, 12},
  };
  int ran = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.rom);
    const bool shared = strchr(c.rom, '/') != nullptr;
    const std::string path = shared ? root + "/" + c.rom : "";
    if (shared && !fs::exists(path)) continue;
    const std::vector<u8> rom = shared ? test_read_file(path) : HeadlessMachine::rom(c.rom);
    ASSERT_FALSE(rom.empty());
    boot_image(rom);
    testing::internal::CaptureStderr();
    for (int k = 0; k < c.boot; k++) snes_run_frame(walk_pad(k));
    interp_render_frame();
    const std::vector<u8> start = take();
    for (u32 flags : {0u, kPpuFlagFast}) {
      SCOPED_TRACE(flags ? "fast" : "reference");
      const std::vector<FrameDigest> drawn = run_frames(start, c.boot, c.frames, flags, false);
      const std::vector<FrameDigest> mixed = run_frames(start, c.boot, c.frames, flags, true);
      for (int k = 0; k < c.frames; k++) {
        SCOPED_TRACE(k);
        EXPECT_EQ(mixed[k].image, drawn[k].image);
        EXPECT_EQ(mixed[k].trailer, drawn[k].trailer);
        if (k % 2 == 0) EXPECT_EQ(mixed[k].picture, drawn[k].picture);
        else EXPECT_EQ(mixed[k].picture, 1u) << "the output was drawn into";
      }
    }
    testing::internal::GetCapturedStderr();
    m.reset();
    ran++;
  }
  EXPECT_GE(ran, 1);
}

// The program reads the flags and the field the replay leaves: they change from frame to frame,
// so the comparison above sees them.
TEST_F(RunaheadMachine, TheEffectsProgramSeesTheFlagsAndTheFieldChange) {
  boot("ppu_frame_effects");
  for (int k = 0; k < 10; k++) {
    snes_run_frame(0);
    g_snes->frame_hidden = k % 2;
    interp_render_frame();
    g_snes->frame_hidden = 0;
  }
  u8 seen_213e = 0, seen_213f = 0, unseen_213e = 0xFF, unseen_213f = 0xFF;
  for (int f = 3; f < 9; f++) {
    seen_213e |= g_ram[0x310 + 2 * f];
    seen_213f |= g_ram[0x311 + 2 * f];
    unseen_213e &= g_ram[0x310 + 2 * f];
    unseen_213f &= g_ram[0x311 + 2 * f];
  }
  EXPECT_EQ(seen_213e & 0xC0, 0xC0);    // range and time over on some frames
  EXPECT_EQ(unseen_213e & 0xC0, 0x00);  // and not on others
  EXPECT_EQ(seen_213f & 0x80, 0x80);    // both fields
  EXPECT_EQ(unseen_213f & 0x80, 0x00);
}

}  // namespace
