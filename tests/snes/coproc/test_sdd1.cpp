// The S-DD1: streams made by an encoder of this file's own come back byte for byte through real
// general DMA in every bit-plane and context mode; the bank windows, the registers, the read
// stream, and the chip's state chunk (round trips, the dry run, damaged images).
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "runtime/base/state_stream.h"
#include "snes/coproc/sdd1.h"
#include "snes/dma.h"
#include "snes/state_image.h"
#include "support/rom_image.h"
#include "support/sdd1_encoder.h"
#include "support/snes_machine.h"

namespace {

RomSpec sdd1_rom() {
  RomSpec s;
  s.size = 0x400000;
  s.rom_code = 0x0C;
  s.map_mode = 0x32;
  s.chipset = 0x43;
  s.maker = 0x33;
  return s;
}

class Sdd1Test : public testing::Test {
 protected:
  TestSnes m{make_rom_image(sdd1_rom())};
  Snes *s = m.snes;
  Cart *cart = s->cart;
  Sdd1 *chip = static_cast<Sdd1 *>(s->cart->sdd1);

  void SetUp() override {
    ASSERT_EQ(cart->type, kCartSdd1);
    ASSERT_NE(chip, nullptr);
    snes_set_dma_cost_hook([](Snes *, u64) {});
  }
  void put_rom(u32 offset, const std::vector<u8> &bytes) { memcpy(cart->rom + offset, bytes.data(), bytes.size()); }
  void channel(int ch, u8 dmap, u8 b, u32 src, u16 size) {
    const u16 base = u16(0x4300 | ch << 4);
    const u8 v[7] = {dmap, b, u8(src), u8(src >> 8), u8(src >> 16), u8(size), u8(size >> 8)};
    for (int i = 0; i < 7; i++) snes_write(s, u32(base + i), v[i]);
  }
  void wram_port(u32 a) {
    snes_write(s, 0x002181, u8(a));
    snes_write(s, 0x002182, u8(a >> 8));
    snes_write(s, 0x002183, u8(a >> 16));
  }
  // One decompressing transfer on `ch` from `src` into work RAM at `dest`.
  void dma_to_wram(int ch, u32 src, u16 count, u32 dest) {
    wram_port(dest);
    channel(ch, 0x00, 0x80, src, count);
    snes_write(s, 0x004800, u8(1 << ch));
    snes_write(s, 0x004801, u8(1 << ch));
    snes_write_reg(s, 0x420B, u8(1 << ch));
  }
  std::vector<u8> wram(u32 at, size_t n) { return std::vector<u8>(g_ram + at, g_ram + at + n); }
};

// Every plane type and context type, short and long, even and odd lengths (an odd count drops
// the second byte of the last pair), each from a different bank window.
TEST_F(Sdd1Test, EncodedStreamsComeBackThroughDmaInEveryMode) {
  Sdd1Encoder enc;
  const size_t lengths[] = {1, 2, 3, 33, 512, 4097};
  int k = 0;
  for (int mode = 0; mode < 16; mode++) {
    for (size_t n : lengths) {
      SCOPED_TRACE(testing::Message() << "header $" << std::hex << (mode << 4) << std::dec << " length " << n);
      const std::vector<u8> data = graphics(n, u32(mode * 31 + n));
      const std::vector<u8> packed = enc.encode(data, u8(mode << 4));
      // Window w of banks $C0-$FF shows ROM MiB (w + 1) & 3; the stream sits inside it.
      const int w = k++ & 3;
      const u32 rom_at = u32((w + 1) & 3) << 20 | 0x12345;
      put_rom(rom_at, packed);
      snes_write(s, u32(0x004804 + w), u8((w + 1) & 3));
      const u32 src = 0xC00000 | u32(w) << 20 | 0x12345;
      memset(g_ram + 0x2000, 0xEE, n + 16);
      dma_to_wram(k & 7, src, u16(n), 0x2000);
      ASSERT_EQ(wram(0x2000, n), data);
      EXPECT_EQ(g_ram[0x2000 + n], 0xEE);
      EXPECT_EQ(snes_read(s, 0x004801), 0) << "the channel's decompression bit clears when its data is used up";
    }
  }
}

TEST_F(Sdd1Test, CountZeroDeliversSixtyFourKilobytesAndTwoChannelsKeepTheirOwnStreams) {
  Sdd1Encoder enc;
  const std::vector<u8> big = graphics(65536, 7), small = graphics(300, 8);
  put_rom(0x100000, enc.encode(big, 0x40));
  put_rom(0x200000, enc.encode(small, 0xB0));
  wram_port(0);
  channel(0, 0x00, 0x80, 0xD00000, 0);
  channel(1, 0x00, 0x80, 0xE00000, 300);
  snes_write(s, 0x004800, 0x03);
  snes_write(s, 0x004801, 0x03);
  snes_write_reg(s, 0x420B, 0x03);
  EXPECT_EQ(wram(0, 65536), big);
  EXPECT_EQ(wram(0x10000, 300), small);
  EXPECT_EQ(snes_read(s, 0x004801), 0);
}

TEST_F(Sdd1Test, ChannelsNotArmedForDecompressionReadPlainRom) {
  const u32 src = 0xC01000;
  channel(2, 0x00, 0x80, src, 64);
  wram_port(0x4000);
  snes_write(s, 0x004800, 0x04);  // DMA allowed, decompression not armed
  snes_write(s, 0x004801, 0x00);
  snes_write_reg(s, 0x420B, 0x04);
  EXPECT_EQ(wram(0x4000, 64), std::vector<u8>(cart->rom + 0x1000, cart->rom + 0x1040));
  // Armed, but the source is below $C0: ROM as well.
  channel(3, 0x00, 0x80, 0x808000, 16);
  wram_port(0x5000);
  snes_write(s, 0x004800, 0x08);
  snes_write(s, 0x004801, 0x08);
  snes_write_reg(s, 0x420B, 0x08);
  EXPECT_EQ(wram(0x5000, 16), std::vector<u8>(cart->rom, cart->rom + 16));
}

TEST_F(Sdd1Test, BankWindowsAndRegisters) {
  struct Probe {
    u32 address;
    u32 offset;
  } probes[] = {{0xC08000, 0x008000}, {0xD00000, 0x100000}, {0xF00000, 0x300000}, {0xE5ABCD, 0x25ABCD},
                {0x018000, 0x008000}, {0x9F8000, 0x0F8000}};
  for (const Probe &p : probes) {
    SCOPED_TRACE(testing::Message() << std::hex << p.address);
    EXPECT_EQ(snes_read(s, p.address), cart->rom[p.offset]);
    EXPECT_EQ(cart_rom_pointer(cart, u8(p.address >> 16), u16(p.address)), cart->rom + p.offset);
  }
  snes_write(s, 0x004805, 0x81);
  EXPECT_EQ(snes_read(s, 0x004805), 0x81);
  EXPECT_EQ(snes_read(s, 0x208000), snes_read(s, 0x008000));
  EXPECT_EQ(snes_read(s, 0xA08000), cart->rom[0x100000 % cart->rom_size]) << "$4807 folds banks $A0-$BF";
  snes_write(s, 0x004807, 0xFF);
  EXPECT_EQ(snes_read(s, 0x004807), 0x8F);
  EXPECT_EQ(snes_read(s, 0xA18000), snes_read(s, 0x818000));
  EXPECT_EQ(snes_read(s, 0xF00010), cart->rom[0x300010]) << "window $F0-$FF shows ROM MiB 15 & 3 of a 4 MiB ROM";
  snes_write(s, 0x004802, 0x12);
  EXPECT_EQ(snes_read(s, 0x004802), 0);
  EXPECT_EQ(snes_read(s, 0x004803), 0);
  snes_write(s, 0x004806, 0x0F);  // MiB 15 lies beyond this ROM
  EXPECT_EQ(snes_read(s, 0xE00000), 0);
  EXPECT_EQ(cart_rom_pointer(cart, 0xE0, 0x0000), nullptr);
}

// Machine-side writes of a channel's source and count arm a read stream; reads of that address
// then return successive decompressed bytes until the count is used up.
TEST_F(Sdd1Test, ReadStreamAnswersAtTheChannelsSourceAddress) {
  Sdd1Encoder enc;
  const std::vector<u8> data = graphics(40, 3);
  put_rom(0x048000, enc.encode(data, 0x20));
  channel(5, 0x00, 0x18, 0xC48000, 40);
  snes_write(s, 0x004800, 0x20);
  snes_write(s, 0x004801, 0x20);
  std::vector<u8> got;
  for (int i = 0; i < 40; i++) got.push_back(cart_read(cart, 0xC4, 0x8000));
  EXPECT_EQ(got, data);
  EXPECT_EQ(snes_read(s, 0x004801), 0);
  EXPECT_EQ(cart_read(cart, 0xC4, 0x8000), cart->rom[0x048000]) << "used up: ROM through the window again";
}

std::vector<u8> chunk_of(Sdd1 *chip) {
  std::vector<u8> b(kSdd1StateBytes);
  StateStream st = state_stream_open_mem(b.data(), b.size(), true);
  sdd1_save_load(chip, &st);
  EXPECT_FALSE(st.failed);
  EXPECT_EQ(st.position, kSdd1StateBytes);
  return b;
}

// A rewind to the middle of a transfer: the channel picks up where the image says it was.
TEST_F(Sdd1Test, StateRoundTripMidTransferContinuesIdentically) {
  Sdd1Encoder enc;
  const std::vector<u8> data = graphics(1000, 11);
  put_rom(0x000400, enc.encode(data, 0x90));
  snes_write(s, 0x004800, 0x01);
  snes_write(s, 0x004801, 0x01);
  snes_write(s, 0x004806, 0x84);
  sdd1_dma_arm(chip, 0, 0xC00400, 1000);
  std::vector<u8> first;
  for (int i = 0; i < 300; i++) first.push_back(sdd1_decompress_for_dma(chip, 0));
  const std::vector<u8> image = chunk_of(chip);
  std::vector<u8> rest_a, rest_b;
  while (sdd1_channel_armed(chip, 0)) rest_a.push_back(sdd1_decompress_for_dma(chip, 0));
  EXPECT_EQ(snes_read(s, 0x004801), 0);

  StateStream in = state_stream_open_mem(const_cast<u8 *>(image.data()), image.size(), false);
  sdd1_save_load(chip, &in);
  EXPECT_EQ(snes_read(s, 0x004801), 1);
  EXPECT_EQ(snes_read(s, 0x004806), 0x84);
  while (sdd1_channel_armed(chip, 0)) rest_b.push_back(sdd1_decompress_for_dma(chip, 0));
  EXPECT_EQ(rest_a, rest_b);
  first.insert(first.end(), rest_a.begin(), rest_a.end());
  EXPECT_EQ(first, data);
}

// The machine's whole image carries the chip: registers saved on one machine set up the same
// transfer on another; the loader's dry run leaves the chip alone.
TEST_F(Sdd1Test, MachineStateCarriesTheChipAndTheDryRunMovesNothing) {
  Sdd1Encoder enc;
  const std::vector<u8> data = graphics(700, 5);
  put_rom(0x300000, enc.encode(data, 0x70));
  snes_write(s, 0x004804, 0x03);
  snes_write(s, 0x004800, 0x02);
  snes_write(s, 0x004801, 0x02);
  StateStream size = state_stream_open_sizing();
  snes_save_load(s, &size);
  std::vector<u8> image(size.position);
  StateStream out = state_stream_open_mem(image.data(), image.size(), true);
  snes_save_load(s, &out);
  ASSERT_FALSE(out.failed);

  sdd1_reset(chip);
  const std::vector<u8> before = chunk_of(chip);
  StateStream skip = state_stream_open_skip(image.data(), image.size());
  snes_save_load(s, &skip);
  EXPECT_FALSE(skip.failed);
  EXPECT_EQ(chunk_of(chip), before);

  StateStream in = state_stream_open_mem(image.data(), image.size(), false);
  snes_save_load(s, &in);
  ASSERT_FALSE(in.failed);
  wram_port(0x8000);
  channel(1, 0x00, 0x80, 0xC00000, 700);
  snes_write_reg(s, 0x420B, 0x02);
  EXPECT_EQ(wram(0x8000, 700), data);
}

// Damaged chunks: whatever the bytes, loading and then transferring stays inside the chip's
// buffers and the ROM.
TEST_F(Sdd1Test, RandomChunksThenTransfersStayInBounds) {
  std::mt19937 rng(1234);
  for (int round = 0; round < 200; round++) {
    std::vector<u8> b(kSdd1StateBytes);
    for (u8 &x : b) x = u8(rng());
    if (round & 1) b[1] = b[0] = 0xFF;
    StateStream in = state_stream_open_mem(b.data(), b.size(), false);
    sdd1_save_load(chip, &in);
    ASSERT_FALSE(in.failed);
    for (int i = 0; i < 4; i++) EXPECT_EQ(chip->bank_map[i] & 0x70, 0);
    for (int ch = 0; ch < 8; ch++) {
      for (int i = 0; i < 64 && sdd1_channel_armed(chip, ch); i++) sdd1_decompress_for_dma(chip, ch);
      EXPECT_LE(chip->dma_channels[ch].remaining, kSdd1MaxTransfer);
    }
    wram_port(0x1000);
    channel(round & 7, 0x00, 0x80, 0xC00000 | (rng() & 0x3FFFFF), u16(rng() & 0x3FF));
    snes_write_reg(s, 0x420B, u8(1 << (round & 7)));
    u8 v;
    sdd1_cpu_read(chip, 0xC00000 | (rng() & 0x3FFFFF), &v);
  }
}

}  // namespace
