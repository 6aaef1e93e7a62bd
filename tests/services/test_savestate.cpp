// Save states over a running guest program: a save, a run on and a load resume the machine and
// the program exactly (the following frames match an uninterrupted run); damaged, truncated,
// foreign and unknown images are refused before anything is touched; slots and their files.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "runtime/base/le_bytes.h"
#include "runtime/base/process.h"
#include "platform/platform.h"
#include "snes/apu/dsp.h"
#include "snes/cart.h"
#include "snes/dma.h"
#include "snes/joy.h"
#include "support/state_machine.h"
#include "support/test_files.h"

namespace {

int lines_in(const std::string &text) {
  int n = 0;
  for (char c : text) n += c == '\n';
  return n;
}

TEST(SaveState, LoadResumesTheProgramAsIfUninterrupted) {
  StateMachine m;
  ASSERT_NE(m.snes(), nullptr);
  m.frames(0, 70);  // the upload to the audio unit takes the first frames
  ASSERT_GT(g_ram[0x14], 20) << "the program's NMI count";
  const std::vector<u8> saved = state_image();
  ASSERT_FALSE(saved.empty());
  EXPECT_EQ(memcmp(saved.data(), "SLTR", 4), 0);
  EXPECT_EQ(le_get32(saved.data() + 4), 10u);

  std::vector<u32> pictures;
  std::vector<std::vector<u8>> images;
  for (u32 k = 0; k < 12; k++) {
    pictures.push_back(m.frame(70 + k));
    images.push_back(state_image());
  }
  ASSERT_NE(images.back(), saved);

  const u64 generation = g_state_generation;
  ASSERT_TRUE(state_load_buffer(saved.data(), saved.size()));
  EXPECT_EQ(g_state_generation, generation + 1);
  EXPECT_EQ(g_snes->master_clock, g_cpu.master_cycles);
  EXPECT_EQ(state_image(), saved) << "every part as at the save";
  ASSERT_TRUE(state_load_buffer(saved.data(), saved.size()));
  EXPECT_EQ(g_state_generation, generation + 2);
  EXPECT_EQ(state_image(), saved) << "a second load of the same image";

  for (u32 k = 0; k < 12; k++) {
    EXPECT_EQ(m.frame(70 + k), pictures[k]) << "picture of frame " << k << " after the load";
    EXPECT_EQ(state_image(), images[k]) << "machine after frame " << k << " after the load";
  }
}

TEST(SaveState, SizingMatchesTheWrittenImage) {
  StateMachine m;
  m.frames(0, 3);
  const u64 size = state_serialize(nullptr, 0);
  ASSERT_GT(size, 0u);
  EXPECT_EQ(state_layout(size).extra + rt_resume_block_size(), size);
  std::vector<u8> buffer(size);
  EXPECT_EQ(state_serialize(buffer.data(), size), size);
  EXPECT_EQ(state_serialize(buffer.data(), size - 1), 0u);
  EXPECT_EQ(state_serialize(buffer.data(), 7), 0u);
}

TEST(SaveState, AnImageHoldsOnlyTheHeaderAndTheMachineWithoutTitleHooks) {
  StateMachine m;
  m.frames(0, 2);
  const GameInfo bare = {.title_key = "bare"};
  g_game_info = &bare;
  const u64 size = state_serialize(nullptr, 0);
  EXPECT_EQ(size, state_layout(size).extra);
  const std::vector<u8> image = state_image();
  EXPECT_TRUE(state_load_buffer(image.data(), image.size()));
}

struct Damage {
  const char *name;
  std::function<void(std::vector<u8> &, const StateLayout &)> apply;
};

class RefusedImage : public testing::TestWithParam<Damage> {};

TEST_P(RefusedImage, LeavesTheMachineUntouchedWithOneMessage) {
  StateMachine m;
  m.frames(0, 20);
  std::vector<u8> image = state_image();
  const StateLayout layout = state_layout(image.size());
  m.frames(20, 3);
  const std::vector<u8> before = state_image();
  const u64 generation = g_state_generation;
  GetParam().apply(image, layout);

  testing::internal::CaptureStderr();
  const bool loaded = state_load_buffer(image.data(), image.size());
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(loaded);
  EXPECT_EQ(state_image(), before);
  EXPECT_EQ(g_state_generation, generation);
  EXPECT_EQ(lines_in(err), 1) << err;
  EXPECT_NE(err.find("[savestate]"), std::string::npos) << err;
}

void truncate_at(std::vector<u8> &image, u64 at) { image.resize(at); }

INSTANTIATE_TEST_SUITE_P(
    SaveState, RefusedImage,
    testing::Values(
        Damage{"Empty", [](auto &i, auto &) { i.clear(); }},
        Damage{"HeaderOnly", [](auto &i, auto &) { truncate_at(i, 8); }},
        Damage{"InCpuRegisters", [](auto &i, auto &l) { truncate_at(i, l.cpu + 10); }},
        Damage{"InAudioUnit", [](auto &i, auto &l) { truncate_at(i, l.apu + 70000); }},
        Damage{"InDma", [](auto &i, auto &l) { truncate_at(i, l.dma + 100); }},
        Damage{"InPicture", [](auto &i, auto &l) { truncate_at(i, l.ppu + 30000); }},
        Damage{"InBatteryRam", [](auto &i, auto &l) { truncate_at(i, l.cart + 10); }},
        Damage{"InWorkRam", [](auto &i, auto &l) { truncate_at(i, l.wram + 65536); }},
        Damage{"InTheTitleBlock", [](auto &i, auto &l) { truncate_at(i, l.end - 1); }},
        Damage{"WhereTheTitleBlockStarts", [](auto &i, auto &l) { truncate_at(i, l.extra); }},
        Damage{"ByteAppended", [](auto &i, auto &) { i.push_back(0); }},
        Damage{"WrongMagic", [](auto &i, auto &) { memcpy(i.data(), "SLTX", 4); }},
        Damage{"Dsp1Magic", [](auto &i, auto &) { memcpy(i.data(), "SLP1", 4); }},
        Damage{"Version5", [](auto &i, auto &) { le_put32(i.data() + 4, 5); }},
        Damage{"Version11", [](auto &i, auto &) { le_put32(i.data() + 4, 11); }},
        Damage{"Version0", [](auto &i, auto &) { le_put32(i.data() + 4, 0); }},
        Damage{"Version9Layout10", [](auto &i, auto &) { le_put32(i.data() + 4, 9); }},
        Damage{"PictureTag", [](auto &i, auto &l) { i[l.ppu + 2] ^= 0x20; }},
        Damage{"PictureSize", [](auto &i, auto &l) { i[l.ppu + 4] ^= 1; }},
        Damage{"TitleBlockTag", [](auto &i, auto &l) { i[l.extra] ^= 1; }},
        Damage{"TitleBlockVersion", [](auto &i, auto &l) { i[l.extra + 4] = 2; }},
        Damage{"TitleBlockBody", [](auto &i, auto &l) { i[l.extra + 100] ^= 0x40; }},
        Damage{"TitleBlockChecksum", [](auto &i, auto &l) { i[l.end - 1] ^= 0x01; }}),
    [](const testing::TestParamInfo<Damage> &p) { return std::string(p.param.name); });

// A slot that does not fit this machine says why: made with another cartridge's save RAM, a
// header version that is not the image's layout, bytes appended behind it, or a damaged block.
TEST(SaveState, RefusalsNameTheirCause) {
  StateMachine m;
  m.frames(0, 10);
  ASSERT_EQ(g_snes->cart->sram_size, 8192);
  const std::vector<u8> image = state_image();
  const StateLayout l = state_layout(image.size());
  struct Case {
    const char *name;
    std::function<void(std::vector<u8> &)> apply;
    std::string why;
  } cases[] = {
      {"2 KiB of save RAM", [&](auto &i) { i.erase(i.begin() + i64(l.cart), i.begin() + i64(l.cart) + 6144); },
       "made with 2048 bytes of save RAM; this cartridge has 8192"},
      {"16 KiB of save RAM", [&](auto &i) { i.insert(i.begin() + i64(l.cart), 8192, u8(0x5A)); },
       "made with 16384 bytes of save RAM; this cartridge has 8192"},
      {"8 KiB less 100 bytes", [&](auto &i) { i.erase(i.begin() + i64(l.cart), i.begin() + i64(l.cart) + 100); },
       "made with 8092 bytes of save RAM; this cartridge has 8192"},
      {"version 6", [](auto &i) { le_put32(i.data() + 4, 6); }, "its header says version 6, but it is laid out as version 10"},
      {"version 7", [](auto &i) { le_put32(i.data() + 4, 7); }, "its header says version 7, but it is laid out as version 10"},
      {"version 8", [](auto &i) { le_put32(i.data() + 4, 8); }, "its header says version 8, but it is laid out as version 10"},
      {"version 9", [](auto &i) { le_put32(i.data() + 4, 9); }, "its header says version 9, but it is laid out as version 10"},
      {"a byte appended", [](auto &i) { i.push_back(0); }, "1 byte follows the end of the image"},
      {"a block's worth appended", [](auto &i) { i.insert(i.end(), i.end() - i64(rt_resume_block_size()), i.end()); },
       std::to_string(rt_resume_block_size()) + " bytes follow the end of the image"},
      {"the block's body", [&](auto &i) { i[l.extra + 100] ^= 0x40; }, "the title's block behind the machine image is damaged"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<u8> bad = image;
    c.apply(bad);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(state_load_buffer(bad.data(), bad.size()));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[savestate] state refused: " + c.why + "\n");
  }
  EXPECT_TRUE(state_load_buffer(image.data(), image.size()));
}

TEST(SaveState, OversizedBuffersAreRefusedBeforeTheyAreRead) {
  StateMachine m;
  std::vector<u8> image = state_image();
  testing::internal::CaptureStderr();
  EXPECT_FALSE(state_load_buffer(image.data(), kStateMaxBytes + 1));  // never read past the size check
  testing::internal::GetCapturedStderr();
  EXPECT_FALSE(state_load_buffer(nullptr, 0));
}

TEST(SaveState, MagicFollowsTheDsp1Board) {
  StateMachine m;
  m.frames(0, 2);
  const std::vector<u8> plain = state_image();
  const u8 type = g_snes->cart->type;
  g_snes->cart->type = kCartDsp1;
  const std::vector<u8> dsp1 = state_image();
  EXPECT_EQ(memcmp(dsp1.data(), "SLP1", 4), 0);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(state_load_buffer(plain.data(), plain.size()));
  EXPECT_TRUE(state_load_buffer(dsp1.data(), dsp1.size()));
  g_snes->cart->type = type;
  EXPECT_FALSE(state_load_buffer(dsp1.data(), dsp1.size()));
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(state_load_buffer(plain.data(), plain.size()));
}

TEST(SaveState, TitleHooksGateValidateAndHearOfLoads) {
  StateMachine m;
  m.frames(0, 2);
  static bool gate;
  static bool valid;
  static u32 loaded_version;
  gate = true;
  valid = true;
  loaded_version = 0;
  GameInfo hooks = kStateTestGame;
  hooks.state_gate = [] { return gate; };
  hooks.state_validate = [](const void *, size_t) { return valid; };
  hooks.state_loaded = [](u32 v) { loaded_version = v; };
  g_game_info = &hooks;
  const std::vector<u8> image = state_image();
  ASSERT_FALSE(image.empty());
  EXPECT_TRUE(state_load_buffer(image.data(), image.size()));
  EXPECT_EQ(loaded_version, 10u);

  testing::internal::CaptureStderr();
  valid = false;
  EXPECT_FALSE(state_load_buffer(image.data(), image.size()));
  valid = true;
  hooks.min_state_version = 11;
  EXPECT_FALSE(state_load_buffer(image.data(), image.size()));
  hooks.min_state_version = 0;
  testing::internal::GetCapturedStderr();
  gate = false;
  EXPECT_EQ(state_serialize(nullptr, 0), 0u);
  EXPECT_FALSE(state_load_buffer(image.data(), image.size()));
  testing::internal::CaptureStdout();
  EXPECT_FALSE(state_slot(1, 0));
  testing::internal::GetCapturedStdout();
}

TEST(SaveState, IdentitySealsImages) {
  StateMachine m;
  m.frames(0, 2);
  const std::vector<u8> bare = state_image();
  GameInfo sealed = kStateTestGame;
  sealed.state_identity = [] { return "statetest-1"; };
  g_game_info = &sealed;
  const std::vector<u8> image = state_image();
  ASSERT_EQ(image.size(), bare.size() + 52);
  EXPECT_EQ(memcmp(image.data(), "RSGUARD\x01", 8), 0);
  EXPECT_TRUE(state_load_buffer(image.data(), image.size()));
  testing::internal::CaptureStderr();
  EXPECT_FALSE(state_load_buffer(bare.data(), bare.size()));
  std::vector<u8> damaged = image;
  damaged[1000] ^= 1;
  EXPECT_FALSE(state_load_buffer(damaged.data(), damaged.size()));
  g_game_info = &kStateTestGame;
  EXPECT_FALSE(state_load_buffer(image.data(), image.size()));
  testing::internal::GetCapturedStderr();
}

TEST(SaveState, SnapshotModeKeepsTheQueuedAudio) {
  StateMachine m;
  m.frames(0, 10);
  const std::vector<u8> image = state_image();
  m.frames(10, 2);
  SDsp *dsp = g_snes->apu->dsp;
  const u32 write = dsp->ring_write, read = dsp->ring_read;
  state_snapshot_mode = true;
  ASSERT_TRUE(state_load_buffer(image.data(), image.size()));
  state_snapshot_mode = false;
  EXPECT_EQ(dsp->ring_write, write);
  EXPECT_EQ(dsp->ring_read, read);
  ASSERT_TRUE(state_load_buffer(image.data(), image.size()));
  EXPECT_NE(dsp->ring_write, write);  // the ring of the saved moment
}

// Hand-built older images, made from a version-10 one by cutting it down to each layout.
struct OlderImage {
  std::vector<u8> bytes;
  StateLayout l;
};

OlderImage older_image(const std::vector<u8> &v10, u32 version, bool legacy_dma) {
  const StateLayout l = state_layout(v10.size());
  std::vector<u8> out(v10.begin(), v10.begin() + i64(l.dma));
  le_put32(out.data() + 4, version);
  if (legacy_dma) {
    u8 dma[216] = {};
    memcpy(dma, v10.data() + l.dma, 208);
    memcpy(dma + 208, v10.data() + l.dma + 210, 5);  // wait count and busy
    out.insert(out.end(), dma, dma + 216);
  } else {
    out.insert(out.end(), v10.begin() + i64(l.dma), v10.begin() + i64(l.ppu));
  }
  out.insert(out.end(), v10.begin() + i64(l.ppu), v10.begin() + i64(l.timing));
  if (legacy_dma) {
    u8 timing[40] = {};
    const u8 *t = v10.data() + l.timing;
    memcpy(timing, t, 26);                // position, budget, enables, H/V time, NMI, IRQ
    timing[26] = t[80] ? 2 : 0;           // in vblank, as any non-zero byte
    timing[27] = t[82] ? 5 : 0;           // auto-joypad enable
    memcpy(timing + 28, t + 84, 2);       // auto-joypad busy
    memcpy(timing + 32, t + 88, 6);       // product, dividend, quotient
    out.insert(out.end(), timing, timing + 40);
  } else {
    out.insert(out.end(), v10.begin() + i64(l.timing), v10.begin() + i64(l.wram));
  }
  out.insert(out.end(), v10.begin() + i64(l.wram), v10.begin() + i64(l.ports));
  if (version >= 7) out.insert(out.end(), v10.begin() + i64(l.ports), v10.begin() + i64(l.joy));
  if (version >= 8) out.insert(out.end(), v10.begin() + i64(l.joy), v10.begin() + i64(l.nmi));
  return {out, l};
}

TEST(SaveState, OlderVersionsLoadInTheirOwnLayouts) {
  StateMachine m;
  m.frames(0, 30);
  g_snes->mult_a = 0x77;
  g_snes->nmi_flag = 1;
  g_snes->port_strobe = 1;
  g_snes->port_latched[0] = 0x1234;
  const Snes at_save = *g_snes;
  const Dma dma_at_save = *g_snes->dma;
  const std::vector<u8> wram(g_ram, g_ram + kWramSize);
  const std::vector<u8> v10 = state_image();

  struct Case {
    u32 version;
    bool legacy_dma;
  };
  for (const Case c : {Case{9, false}, Case{8, false}, Case{7, false}, Case{6, false}, Case{7, true}, Case{6, true}}) {
    SCOPED_TRACE(testing::Message() << "version " << c.version << (c.legacy_dma ? " with the 216-byte DMA block" : ""));
    const OlderImage older = older_image(v10, c.version, c.legacy_dma);
    m.frames(30, 2);
    g_joy_ports.seat_pads[7] = 0x0ABC;
    g_snes->dma->hdma_pending = 0x81;
    ASSERT_TRUE(state_load_buffer(older.bytes.data(), older.bytes.size()));
    EXPECT_EQ(snes_get_state_version(), 10u) << "the version in force comes back";
    EXPECT_EQ(memcmp(g_ram, wram.data(), kWramSize), 0);
    EXPECT_EQ(g_snes->nmi_flag, 0);
    EXPECT_EQ(g_snes->cpu_regs->bytes[22], 0);
    EXPECT_EQ(g_snes->hpos, at_save.hpos);
    EXPECT_EQ(g_snes->vpos, at_save.vpos);
    EXPECT_EQ(g_snes->htime, at_save.htime);
    EXPECT_EQ(g_snes->vtime, at_save.vtime);
    EXPECT_EQ(g_snes->div_result, at_save.div_result);
    EXPECT_EQ(g_snes->in_vblank, at_save.in_vblank);
    EXPECT_EQ(g_snes->auto_joy_enabled, at_save.auto_joy_enabled);
    EXPECT_EQ(g_snes->mult_a, c.legacy_dma ? 0 : 0x77);
    EXPECT_EQ(g_snes->irq_fired_count, c.legacy_dma ? 0u : at_save.irq_fired_count);
    EXPECT_EQ(g_snes->dma->wait_count, dma_at_save.wait_count);
    EXPECT_EQ(g_snes->dma->channels[3].a_addr, dma_at_save.channels[3].a_addr);
    if (c.legacy_dma) {
      EXPECT_EQ(g_snes->dma->hdma_pending, 0);
    }
    EXPECT_EQ(g_snes->port_strobe, c.version >= 7 ? 1 : 0);
    EXPECT_EQ(g_snes->port_latched[0], c.version >= 7 ? 0x1234 : 0);
    EXPECT_EQ(g_joy_ports.seat_pads[7], c.version >= 8 ? 0 : 0x0ABC) << "the controller block from version 8";
  }
}

TEST(SaveState, ResumeBlockValuesAreKeptInRange) {
  StateMachine m;
  m.frames(0, 5);
  std::vector<u8> image = state_image();
  const StateLayout l = state_layout(image.size());
  u8 *body = image.data() + l.extra + 12;
  body[14] = 7;                                    // M flag
  body[16] = 1;                                    // emulation mode
  le_put16(body + 6, 0x1234);                      // S
  le_put32(body + 56 + 584, 0xFF123456);           // resume PC
  body[56 + 584 + 4] = 9;                          // waiting
  const u64 body_bytes = l.end - l.extra - 16;
  le_put32(image.data() + l.end - 4, crc32_buffer(body, body_bytes));
  ASSERT_TRUE(state_load_buffer(image.data(), image.size()));
  EXPECT_EQ(g_cpu.m, 1);
  EXPECT_EQ(g_cpu.xf, 1);
  EXPECT_EQ(g_cpu.s, 0x0134);
  EXPECT_EQ(g_cpu.wram, g_ram);
  EXPECT_EQ(g_interp_resume_pc, 0x123456u);
  EXPECT_EQ(g_interp_waiting, 1);
}

// Slots, in a scratch working directory.
class SaveSlots : public testing::Test {
 protected:
  TestDir dir;
  CwdScope cwd{dir.path};
  void TearDown() override { plat_fail_writes_after_for_tests(-1); }
};

TEST_F(SaveSlots, NamesFollowTheTitle) {
  StateMachine m;
  struct Case {
    const char *prefix, *key;
    int slot;
    const char *want;
  };
  const Case cases[] = {
      {"save", "k", 0, "saves/save0.sav"},      {"save", "k", 11, "saves/save11.sav"},
      {"save", "k", 12, "saves/savequick.sav"}, {nullptr, "k", 3, "saves/k_save3.sav"},
      {nullptr, "k", 12, "saves/k_quick.sav"},  {nullptr, nullptr, 5, "saves/save5.sav"},
      {nullptr, nullptr, 12, "saves/quick.sav"},
  };
  for (const Case &c : cases) {
    GameInfo g{};
    g.save_prefix = c.prefix;
    g.title_key = c.key;
    g_game_info = &g;
    char out[128];
    ASSERT_TRUE(state_slot_path(c.slot, out, sizeof out));
    EXPECT_STREQ(out, c.want);
  }
  g_game_info = &kStateTestGame;
  char out[128];
  EXPECT_FALSE(state_slot_path(13, out, sizeof out));
  EXPECT_FALSE(state_slot_path(-1, out, sizeof out));
  char small[8];
  EXPECT_FALSE(state_slot_path(0, small, sizeof small)) << "a name that does not fit is not used cut short";
}

TEST_F(SaveSlots, SaveRunOnAndLoadASlot) {
  StateMachine m;
  m.frames(0, 15);
  const std::vector<u8> at_save = state_image();
  testing::internal::CaptureStdout();
  ASSERT_TRUE(state_slot(1, 3));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("*** Saving slot 4: saves/save3.sav"), std::string::npos) << "numbered as on screen: " << out;
  EXPECT_TRUE(plat_file_exists("saves/save3.sav"));
  EXPECT_FALSE(plat_file_exists("saves/save3.sav.tmp"));
  EXPECT_EQ(test_read_file("saves/save3.sav"), at_save);
  m.frames(15, 5);
  testing::internal::CaptureStdout();
  EXPECT_TRUE(state_slot(0, 3));
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(state_image(), at_save);

  testing::internal::CaptureStdout();
  ASSERT_TRUE(state_slot(1, kStateQuickSlot));
  const std::string quick = testing::internal::GetCapturedStdout();
  EXPECT_NE(quick.find("*** Saving the quick slot: saves/savequick.sav"), std::string::npos) << quick;

  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_FALSE(state_slot(0, 4)) << "a slot never saved";
  EXPECT_FALSE(state_slot(1, 13));
  testing::internal::GetCapturedStderr();
  testing::internal::GetCapturedStdout();
}

TEST_F(SaveSlots, EmptyAndOversizedFilesAreNotLoaded) {
  StateMachine m;
  m.frames(0, 3);
  const std::vector<u8> before = state_image();
  ASSERT_TRUE(save_dirs_create());
  ASSERT_TRUE(test_write_file("saves/save0.sav", "", 0));
  FILE *big = fopen("saves/save1.sav", "wb");
  ASSERT_NE(big, nullptr);
  fseek(big, long(kStateMaxBytes), SEEK_SET);
  fputc(0, big);
  fclose(big);
  const bool fifo = test_make_fifo("saves/save2.sav");
  // Each says what is there: a folder or a pipe in a slot's place is no missing file.
  const struct {
    const char *path;
    const char *said;
  } kCases[] = {
      {"saves/save0.sav", "[savestate] saves/save0.sav: empty file\n"},
      {"saves/save1.sav", "[savestate] saves/save1.sav: larger than 16 MiB\n"},
      {"saves", "[savestate] saves: is a folder\n"},
      {"saves/save3.sav", "[savestate] saves/save3.sav: no such file\n"},
      {fifo ? "saves/save2.sav" : "saves", fifo ? "[savestate] saves/save2.sav: is a named pipe, not a file\n"
                                                : "[savestate] saves: is a folder\n"},
  };
  for (const auto &c : kCases) {
    testing::internal::CaptureStderr();
    EXPECT_FALSE(state_load_file(c.path));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.said);
  }
  EXPECT_EQ(state_image(), before);
}

TEST_F(SaveSlots, AFailedWriteKeepsThePreviousFile) {
  StateMachine m;
  m.frames(0, 4);
  testing::internal::CaptureStdout();
  ASSERT_TRUE(state_slot(1, 2));
  const std::vector<u8> first = test_read_file("saves/save2.sav");
  m.frames(4, 2);
  for (i64 budget : {i64(0), i64(100), i64(200000)}) {
    plat_fail_writes_after_for_tests(budget);
    EXPECT_FALSE(state_slot(1, 2)) << budget;
    plat_fail_writes_after_for_tests(-1);
    EXPECT_EQ(test_read_file("saves/save2.sav"), first) << budget;
    EXPECT_FALSE(plat_file_exists("saves/save2.sav.tmp")) << budget;
  }
  // A directory that cannot be created under a plain file.
  ASSERT_TRUE(test_write_file("blocker", "x", 1));
  EXPECT_FALSE(state_write_file("blocker/save.sav"));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Save write error: saves/save2.sav: no space left on the disk"), std::string::npos) << out;
  std::vector<char> blocker(kPlatPathMax);
  ASSERT_TRUE(plat_full_path("blocker", blocker.data(), blocker.size()));
  EXPECT_NE(out.find("Save write error: blocker/save.sav: a file stands at " + std::string(blocker.data()) +
                     ", where a folder belongs"),
            std::string::npos)
      << out;
  EXPECT_TRUE(state_slot(1, 2)) << "and the next save works again";
}

// Every way a slot's load or save fails is said: in a few words for the screen, and in a line
// with the file and the whole reason for the log. One that works leaves nothing said.
TEST_F(SaveSlots, FailuresSayWhyInAFewWordsAndInAWholeLine) {
  StateMachine m;
  m.frames(0, 4);
  const std::vector<u8> image = state_image();
  const StateLayout l = state_layout(image.size());
  ASSERT_TRUE(save_dirs_create());
  const auto slot_with = [](const std::vector<u8> &bytes) {
    return test_write_file("saves/save0.sav", bytes.data(), bytes.size());
  };
  const auto full_path = [](const char *name) {
    std::vector<char> out(kPlatPathMax);
    return plat_full_path(name, out.data(), out.size()) ? std::string(out.data()) : std::string(name);
  };
  std::vector<u8> newer = image, foreign = image, other_cart = image;
  le_put32(newer.data() + 4, 11);
  memcpy(foreign.data(), "SLTX", 4);
  other_cart.erase(other_cart.begin() + i64(l.cart), other_cart.begin() + i64(l.cart) + 6144);
  const struct Case {
    const char *name;
    std::function<bool()> set_up;
    int mode, slot;
    bool empty;
    std::string words, line;
  } kCases[] = {
      {"never saved", [] { return true; }, 0, 4, true, "saves/save4.sav not found",
       "Unable to load saves/save4.sav: no such file"},
      {"0 bytes", [] { return test_write_file("saves/save0.sav", "", 0); }, 0, 0, true, "the file is empty",
       "Unable to load saves/save0.sav: empty file"},
      {"too short", [] { return test_write_file("saves/save0.sav", "junk", 4); }, 0, 0, false, "the file is damaged",
       "Unable to load saves/save0.sav: the file is damaged (too short for a header)"},
      {"cut short", [&] { return slot_with(std::vector<u8>(image.begin(), image.begin() + i64(l.dma) + 100)); }, 0, 0,
       false, "the file is damaged",
       "Unable to load saves/save0.sav: the file is damaged (the image ends inside the audio or DMA chunk)"},
      {"a newer version", [&] { return slot_with(newer); }, 0, 0, false, "made by a newer version of the program",
       "Unable to load saves/save0.sav: made by a newer version of the program (unknown format version)"},
      {"no save state", [&] { return slot_with(foreign); }, 0, 0, false, "not a save state of this game",
       "Unable to load saves/save0.sav: not a save state of this game (made with another kind of cartridge, or not "
       "a save state)"},
      {"another cartridge", [&] { return slot_with(other_cart); }, 0, 0, false, "made with another cartridge",
       "Unable to load saves/save0.sav: made with another cartridge (made with 2048 bytes of save RAM; this "
       "cartridge has 8192)"},
      {"a folder to load", [] { return plat_make_directory("saves/save5.sav"); }, 0, 5, false,
       "saves/save5.sav is a folder", "Unable to load saves/save5.sav: is a folder"},
      {"a folder to save", [] { return true; }, 1, 5, false, "saves/save5.sav is a folder",
       "Unable to write saves/save5.sav: is a folder"},
      {"a full disk", [] {
         plat_fail_writes_after_for_tests(100);
         return true;
       },
       1, 2, false, "no space left on the disk", "Unable to write saves/save2.sav: no space left on the disk"},
      {"no such slot", [] { return true; }, 1, 13, false, "this slot has no file",
       "Unable to write the state: slot 14 has no file name"},
      // Named as it stands, for the player finds it right there.
      {"a file where the saves folder belongs",
       [] { return plat_remove_tree("saves") && test_write_file("saves", "mine", 4); }, 1, 2, false,
       "a file stands at " + full_path("saves") + ", where a folder belongs",
       "Unable to write saves/save2.sav: a file stands at " + full_path("saves") + ", where a folder belongs"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.set_up());
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(state_slot(c.mode, c.slot));
    plat_fail_writes_after_for_tests(-1);
    EXPECT_EQ(state_failure_empty(), c.empty);
    EXPECT_EQ(state_failure_line(), c.line);
    const std::string said = state_failure_say("Slot 9", c.mode == 1);
    const std::string log = testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(said, std::string("Slot 9 ") + (c.mode == 1 ? "save" : "load") + " failed: " + c.words);
    EXPECT_NE(log.find(std::string("savestate ") + (c.mode == 1 ? "save" : "load") + " FAILED (Slot 9): " + c.line +
                       "\n"),
              std::string::npos)
        << log;
  }
  EXPECT_EQ(test_read_file("saves"), std::vector<u8>({'m', 'i', 'n', 'e'}));
  ASSERT_TRUE(plat_remove_file("saves") && save_dirs_create());
  // A load or a save that works says nothing of the failure before it.
  ASSERT_TRUE(slot_with(image));
  testing::internal::CaptureStdout();
  EXPECT_TRUE(state_slot(0, 0));
  EXPECT_STREQ(state_failure_line(), "");
  EXPECT_FALSE(state_slot(0, 4));
  EXPECT_TRUE(state_slot(1, 3));
  testing::internal::GetCapturedStdout();
  EXPECT_STREQ(state_failure_line(), "");
  EXPECT_FALSE(state_failure_empty());
}

}  // namespace
