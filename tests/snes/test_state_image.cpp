// The machine state image walk on the hardware floor: sizes by version, the skip stream walking
// exactly as a reader does without touching a record, byte 22 of the CPU register record, and
// values no machine can hold brought back in range.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "runtime/base/le_bytes.h"
#include "runtime/base/state_stream.h"
#include "snes/apu/apu.h"
#include "snes/apu/dsp.h"
#include "snes/apu/spc700.h"
#include "snes/joy.h"
#include "snes/dma.h"
#include "snes/state_image.h"
#include "support/rom_image.h"
#include "support/snes_machine.h"

namespace {

// Runs machine state images through sizing, writing, reading and skipping streams, then compares
// stream positions and live memory with what each walk should leave. One function, snes_save_load,
// serves all four, so the way a stream was opened decides what the walk does. The layout version
// is process-wide: save() and TearDown put it back to 0, and a test that sets it must do the same
// before walking a full image. Patches land at offsets summed by hand, so a layout change must be
// carried into those sums.
class StateImage : public testing::Test {
 protected:
  void SetUp() override {
    snes = test_snes_build(make_rom_image(RomSpec{}));
    ASSERT_NE(snes, nullptr);
    // i * 13 alone repeats every 256 bytes; adding i >> 9 makes bytes 512 apart differ, so a copy
    // displaced by that much still shows.
    for (u32 i = 0; i < kWramSize; i++) g_ram[i] = u8(i * 13 + (i >> 9));
    snes_catchup(snes, snes->master_clock + 100000);
  }
  void TearDown() override {
    snes_set_state_version(0);
    test_machine_teardown();
  }
  // Walks twice: the sizing pass yields the byte count and the writing pass must fill exactly that
  // many. Setting version 0 first gives the full layout, whatever a test chose before.
  std::vector<u8> save() {
    snes_set_state_version(0);
    StateStream sizing = state_stream_open_sizing();
    snes_save_load(snes, &sizing);
    std::vector<u8> out(sizing.position);
    StateStream s = state_stream_open_mem(out.data(), out.size(), true);
    snes_save_load(snes, &s);
    EXPECT_FALSE(s.failed);
    EXPECT_EQ(s.position, out.size());
    return out;
  }
  // Offset of the timing block in the full layout, after the CPU registers, audio chunk, 222-byte
  // DMA block, 8-byte mark, PPU block and battery RAM. Images with the older 216-byte DMA block do
  // not fit this sum.
  u64 timing_at() const { return 24 + kApuChunkSize + 222 + 8 + 66656 + u64(snes->cart->sram_size); }
  Snes *snes = nullptr;
};

TEST_F(StateImage, SizeOfEachVersion) {
  const u64 size = save().size();
  EXPECT_EQ(size, timing_at() + 96 + 131072 + 4 + 7 + 58 + 1);
  struct Case {
    u32 version;
    u64 less;
  };
  // Older versions lack what later ones added: 9 and 8 the last byte, 7 also the 58-byte
  // controller block (59), 6 also 7 bytes (66), 5 also the 96 timing bytes (162).
  for (const Case c : {Case{10, 0}, Case{9, 1}, Case{8, 1}, Case{7, 59}, Case{6, 66}, Case{5, 162}}) {
    snes_set_state_version(c.version);
    StateStream sizing = state_stream_open_sizing();
    snes_save_load(snes, &sizing);
    EXPECT_EQ(sizing.position, size - c.less) << c.version;
  }
}

// Every record a walk reaches, byte for byte.
struct Records {
  std::vector<std::vector<u8>> parts;
  template <typename T>
  void add(const T *record, size_t size = sizeof(T)) {
    const u8 *b = reinterpret_cast<const u8 *>(record);
    parts.emplace_back(b, b + size);
  }
  // Copies raw object bytes, pointers included, so records compare only for the same live machine.
  // The order must match kNames in expect_same.
  explicit Records(const Snes *m) {
    add(m);
    add(m->cpu_regs);
    add(m->apu);
    add(m->apu->dsp);
    add(m->apu->spc);
    add(m->dma);
    add(m->ppu);
    add(m->cart);
    add(m->cart->sram, size_t(m->cart->sram_size));
    add(&g_joy_ports);
    add(g_ram, kWramSize);
  }
};

void expect_same(const Records &a, const Records &b) {
  static const char *const kNames[] = {"machine", "CPU registers", "audio unit", "S-DSP", "SPC700", "DMA",
                                       "PPU", "cartridge", "battery RAM", "controller ports", "work RAM"};
  ASSERT_EQ(a.parts.size(), b.parts.size());
  for (size_t i = 0; i < a.parts.size(); i++) EXPECT_TRUE(a.parts[i] == b.parts[i]) << kNames[i];
}

TEST_F(StateImage, SkipWalkMovesAsAReaderAndTouchesNothing) {
  std::vector<u8> image = save();
  for (u8 &b : image) b ^= 0x55;  // differs from the live machine everywhere, so a stray copy would show
  // With the mark of the older DMA block the walks up to version 7 take the older layouts.
  std::vector<u8> older = image;
  memcpy(older.data() + 24 + kApuChunkSize + 216, "PPU0", 4);
  le_put32(older.data() + 24 + kApuChunkSize + 216 + 4, 66656);
  // Values a load would mask or clamp, so a fix-up running on the walk would show too.
  snes->ppu->regs.hofs[1] = 0xFFFF;
  snes->ppu->regs.wsel = 0xFF000000u;
  snes->apu->dsp->ring_read = 0;
  snes->apu->dsp->ring_write = 3 * kDspRingFrames;
  snes->apu->spc->c = 5;
  snes->wram_port = 0xFFFFFFFFu;
  snes->cpu_regs->bytes[22] = 1;
  snes->nmi_flag = 1;
  snes->port_strobe = 1;
  g_joy_ports.multitap[1] = 9;
  snes->dma->hdma_pending = 0x81;

  struct Case {
    u32 version;
    const std::vector<u8> &bytes;
  };
  for (const Case &c : {Case{10, image}, Case{8, image}, Case{7, image}, Case{7, older}, Case{6, older}}) {
    SCOPED_TRACE(testing::Message() << "version " << c.version << (&c.bytes == &older ? " older DMA block" : ""));
    const Records before(snes);
    snes_set_state_version(c.version);
    StateStream skip = state_stream_open_skip(c.bytes.data(), c.bytes.size());
    snes_save_load(snes, &skip);
    EXPECT_FALSE(skip.failed);
    // Version 10 covers the whole image; the older ones end sooner, so their position is not
    // compared.
    if (c.version == 10) {
      EXPECT_EQ(skip.position, c.bytes.size());
    }
    expect_same(before, Records(snes));
  }
  snes_set_state_version(0);

  // The version must be 0 again here: version 8 takes one byte less, so the cut image would be
  // long enough for it.
  StateStream short_skip = state_stream_open_skip(image.data(), image.size() - 1);
  snes_save_load(snes, &short_skip);
  EXPECT_TRUE(short_skip.failed);
}

TEST_F(StateImage, ReadingAnImageGivesTheMachineItWasSavedFrom) {
  std::vector<u8> image = save();
  // This is the low byte of hpos. The changed value must stay below 1364, or the load would wrap
  // it and the images would no longer match.
  image[timing_at()] ^= 0x55;  // differs from the live machine
  const std::vector<u8> live = save();
  StateStream read = state_stream_open_mem(image.data(), image.size(), false);
  snes_save_load(snes, &read);
  EXPECT_FALSE(read.failed);
  EXPECT_EQ(read.position, image.size());
  EXPECT_EQ(save(), image);
  EXPECT_NE(image, live);
}

TEST_F(StateImage, ByteTwentyTwoIsClearedByEveryWalk) {
  std::vector<u8> image = save();
  snes->cpu_regs->bytes[22] = 1;
  StateStream write = state_stream_open_mem(image.data(), image.size(), true);
  snes_save_load(snes, &write);
  EXPECT_EQ(image[22], 1) << "written as it stood";
  EXPECT_EQ(snes->cpu_regs->bytes[22], 0);
  snes->cpu_regs->bytes[22] = 1;
  // The image now holds 1 in this byte, so the 0 expected below comes from the walk and not from
  // the data. A skip walk, by contrast, leaves the byte alone.
  StateStream read = state_stream_open_mem(image.data(), image.size(), false);
  snes_save_load(snes, &read);
  EXPECT_EQ(snes->cpu_regs->bytes[22], 0);
}

TEST_F(StateImage, OutOfRangeValuesAreMasked) {
  std::vector<u8> image = save();
  const u64 t = timing_at();
  // Positions wrap: 1369 - 1364 = 5 and 265 - 262 = 3. htime and vtime keep nine bits, so 0xFE12
  // becomes 0x012.
  le_put16(image.data() + t + 0, 1364 + 5);   // hpos
  le_put16(image.data() + t + 2, 262 + 3);    // vpos
  le_put16(image.data() + t + 20, 0xFE12);    // htime
  le_put16(image.data() + t + 22, 0xFFFF);    // vtime
  le_put32(image.data() + t + 96 + 131072, 0xFFFFFFFF);  // WRAM port
  const u64 regs = 24 + kApuChunkSize + 222 + 8;
  le_put16(image.data() + regs + 14, 0xFFFF);  // BG1 horizontal scroll
  le_put16(image.data() + regs + 44, 0xFFFF);  // mode-7 vertical scroll
  image[regs + 51] = 0xFF;                      // a window-select byte no port writes
  const u64 joy = t + 96 + 131072 + 4 + 7;
  image[joy + offsetof(JoyPorts, multitap) + 1] = 7;
  // 0x40 has bit 0 clear yet must load as 1, so the load has to test for nonzero rather than keep
  // the lowest bit.
  image[joy + offsetof(JoyPorts, select_line)] = 0x40;
  StateStream read = state_stream_open_mem(image.data(), image.size(), false);
  snes_save_load(snes, &read);
  ASSERT_FALSE(read.failed);
  EXPECT_EQ(snes->hpos, 5);
  EXPECT_EQ(snes->vpos, 3);
  EXPECT_EQ(snes->htime, 0x012);
  EXPECT_EQ(snes->vtime, 0x1FF);
  EXPECT_EQ(snes->wram_port, 0x1FFFFu);
  EXPECT_EQ(snes->ppu->regs.hofs[0], 0x3FF);
  EXPECT_EQ(snes->ppu->regs.m7vofs, 0x1FFF);
  EXPECT_EQ(snes->ppu->regs.wsel >> 24, 0u);
  EXPECT_EQ(g_joy_ports.multitap[1], 1);
  EXPECT_EQ(g_joy_ports.select_line[0], 1);
  EXPECT_EQ(joy_read_rdio() & ~0xC0, 0);
  snes_write_bbus(snes, 0x80, 0xAB);  // reaches the last byte of work RAM, not beyond it
  EXPECT_EQ(g_ram[kWramSize - 1], 0xAB);
}

TEST(DspChunk, ARingClaimingMoreThanItHoldsKeepsItsNewestFrames) {
  u8 ram[65536] = {};
  SDsp *dsp = dsp_new(ram);
  std::vector<u8> block(kDspBlockSize);
  StateStream w = state_stream_open_mem(block.data(), block.size(), true);
  dsp_save_load(dsp, &w);
  ASSERT_FALSE(w.failed);
  // The counters claim 100000 - 5 = 99995 unread frames. The load keeps the write counter and
  // gives up the oldest frames, leaving kDspRingFrames.
  le_put32(block.data() + kDspBlockSize - 12, 100000);  // write counter
  le_put32(block.data() + kDspBlockSize - 8, 5);        // read counter
  StateStream r = state_stream_open_mem(block.data(), block.size(), false);
  dsp_save_load(dsp, &r);
  ASSERT_FALSE(r.failed);
  EXPECT_EQ(dsp->ring_write, 100000u);
  EXPECT_EQ(dsp_ring_available(dsp), kDspRingFrames);
  dsp_free(dsp);
}

}  // namespace
