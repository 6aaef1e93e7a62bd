/*
 * Checks the audio unit's saved image: where each field lands, whether a loaded board carries on
 * exactly, and how loading treats flag bytes, short input and damaged input. One routine,
 * apu_save_load, does all the work, and the kind of stream passed to it decides whether it
 * measures, writes, reads or skips. The numeric offsets are spelled out on purpose, so moving or
 * resizing a saved field fails here even when saving and loading still agree with each other.
 */
#include <cstring>
#include <random>
#include <vector>

#include "apu_test_util.h"
#include "runtime/base/state_stream.h"

namespace {

struct ApuState : ApuTest {
  // A short song: two looping voices with echo, the SPC700 spinning on a timer.
  void make_busy() {
    dsp_unmute();
    // Register 0x5D puts the sample directory at 0x100. 0x4C keys on voices 0 and 1, 0x4D sends
    // both to the echo, and 0x3D makes voice 1 noise.
    const u8 regs[][2] = {{0x5D, 0x01}, {0x00, 0x50}, {0x01, 0x30}, {0x02, 0x00}, {0x03, 0x08}, {0x05, 0x8A},
                          {0x06, 0x2F}, {0x10, 0x20}, {0x11, 0x60}, {0x13, 0x13}, {0x15, 0x00}, {0x17, 0xDF},
                          {0x0C, 0x7F}, {0x1C, 0x7F}, {0x2C, 0x30}, {0x3C, 0x30}, {0x0D, 0x40}, {0x4D, 0x03},
                          {0x6D, 0x60}, {0x7D, 0x01}, {0x0F, 0x30}, {0x1F, 0x10}, {0x3D, 0x02}, {0x4C, 0x03}};
    for (const auto &r : regs) dsp_write(apu->dsp, r[0], r[1]);
    dsp_write(apu->dsp, 0x6C, 0x1C);  // echo writes on, noise rate 28
    // Start and loop address are both 0x0200. The second block's header, 0xA3, has its end and
    // loop bits set, so playback returns to the first block instead of stopping.
    poke(0x100, {0x00, 0x02, 0x00, 0x02});
    poke(0x200, {0xB2, 0x17, 0x7F, 0x80, 0xE1, 0x5A, 0x33, 0x09, 0xC8, 0xA3, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE,
                 0xF0});
    // Sets timer 0's target to 16 and starts it, then loops from 0x406: read the counter at $FD,
    // store it in $F5, branch back. The port output thus depends on timer state, which a faulty
    // restore would disturb.
    load_program(0x400, {0x8F, 0x10, 0xFA, 0x8F, 0x01, 0xF1, 0xE4, 0xFD, 0xC4, 0xF5, 0x2F, 0xFA});
  }
  bool load(Apu *into, const std::vector<u8> &bytes) {
    // The last argument selects reading, so the bytes are not written and the const_cast only
    // satisfies the signature.
    StateStream s = state_stream_open_mem(const_cast<u8 *>(bytes.data()), bytes.size(), false);
    apu_save_load(into, &s);
    return !s.failed;
  }
};

TEST_F(ApuState, ChunkLayout) {
  StateStream sizing = state_stream_open_sizing();
  apu_save_load(apu, &sizing);
  EXPECT_EQ(sizing.position, kApuChunkSize);
  sizing = state_stream_open_sizing();
  dsp_save_load(apu->dsp, &sizing);
  EXPECT_EQ(sizing.position, kDspBlockSize);

  // Multi-byte fields get a different value in each byte, so a swapped order shows: 0x01020304
  // must be saved as 04 first and 01 last.
  apu->ram[0x1234] = 0xAB;
  apu->ipl_visible = 1;
  apu->dsp_addr = 0x6C;
  apu->cycle_phase = 0x01020304;
  apu->input_ports[3] = 0x11;
  apu->aux[1] = 0x22;
  apu->output_ports[0] = 0x33;
  apu->timers[2].enabled = 1;
  apu->timers[1].target = 0x99;
  apu->cycles_left = 5;
  apu->dsp->regs[0x7C] = 0x42;
  apu->dsp->voices[1].pitch = 0x2345;
  apu->dsp->voices[7].echo_on = 1;
  apu->dsp->dir = 0x3100;
  apu->dsp->fir_index = 6;
  apu->dsp->ring_write = 0xA1B2C3D4;
  apu->spc->pc = 0xBEEF;
  apu->spc->halted = 1;
  std::vector<u8> b = save();
  ASSERT_EQ(b.size(), kApuChunkSize);
  EXPECT_EQ(b[0x1234], 0xAB);
  EXPECT_EQ(b[65536], 1);
  EXPECT_EQ(b[65537], 0x6C);
  EXPECT_EQ(b[65540], 0x04);
  EXPECT_EQ(b[65543], 0x01);
  EXPECT_EQ(b[65547], 0x11);
  EXPECT_EQ(b[65549], 0x22);
  EXPECT_EQ(b[65550], 0x33);
  // Timers take five bytes each from 65554, with the target at +2 and the enable at +4.
  EXPECT_EQ(b[65554 + 5 + 2], 0x99);
  EXPECT_EQ(b[65554 + 10 + 4], 1);
  EXPECT_EQ(b[65569], 5);
  const size_t dsp = 65576;
  EXPECT_EQ(b[dsp + 0x7C], 0x42);
  // Voices take 86 bytes each, after the 128 register bytes.
  EXPECT_EQ(b[dsp + 128 + 86 + 0], 0x45);
  EXPECT_EQ(b[dsp + 128 + 86 + 1], 0x23);
  EXPECT_EQ(b[dsp + 128 + 7 * 86 + 84], 1);
  EXPECT_EQ(b[dsp + 817], 0x31);
  EXPECT_EQ(b[dsp + 842], 6);
  EXPECT_EQ(b[dsp + 33652], 0xD4);
  EXPECT_EQ(b[dsp + 33655], 0xA1);
  EXPECT_EQ(b[99240 + 4], 0xEF);
  EXPECT_EQ(b[99240 + 5], 0xBE);
  EXPECT_EQ(b[99240 + 14], 1);
  // Padding must be zero, because other tests compare whole images byte for byte.
  for (size_t pad : {65538, 65539, 65570, 65575, 65576 + 823, 65576 + 851, 65576 + 33660})
    EXPECT_EQ(b[pad], 0) << pad;
}

TEST_F(ApuState, RoundTripContinuesIdentically) {
  make_busy();
  apu_run_cycles(apu, 200000);
  std::vector<u8> image = save();
  apu_run_cycles(apu, 50000);
  std::vector<u8> after = save();

  Apu *copy = apu_new();
  ASSERT_NE(copy, nullptr);
  apu_reset(copy);
  ASSERT_TRUE(load(copy, image));
  apu_run_cycles(copy, 50000);
  // save() works on the fixture's apu, so the copy takes its place for one call. The second swap
  // must follow, or the wrong board would be freed below.
  std::swap(apu, copy);
  std::vector<u8> again = save();
  std::swap(apu, copy);
  EXPECT_EQ(again, after);
  EXPECT_GT(dsp_ring_available(copy->dsp), 0u);
  apu_free(copy);
}

TEST_F(ApuState, DryRunChangesNothing) {
  make_busy();
  apu_run_cycles(apu, 30000);
  std::vector<u8> before = save();
  std::vector<u8> other(kApuChunkSize, 0x5A);
  // The 0x5A filler differs from the live state, so any field taken from it would show in the
  // final comparison.
  StateStream skip = state_stream_open_skip(other.data(), other.size());
  apu_save_load(apu, &skip);
  EXPECT_FALSE(skip.failed);
  EXPECT_EQ(skip.position, kApuChunkSize);
  EXPECT_EQ(save(), before);
}

// The SPC700 adds its carry and packs its flags into PSW as 0 or 1, whatever byte the image held.
TEST_F(ApuState, SpcFlagBytesFromAnImageReadAsZeroOrOne) {
  std::vector<u8> image = save();
  u8 *spc = image.data() + kApuChunkSize - 15;  // A X Y SP PC, then C Z V N I H P B halted
  const u8 flags[9] = {0x02, 0, 0x80, 0x10, 0, 0xFF, 0x40, 0, 0x07};
  memcpy(spc + 6, flags, sizeof flags);
  spc[0] = 0x10;  // A
  ASSERT_TRUE(load(apu, image));
  const Spc700 *s = apu->spc;
  for (const u8 f : {s->c, s->z, s->v, s->n, s->i, s->h, s->p, s->b, s->halted}) EXPECT_LE(f, 1);
  // 0xE9 is 0x80 + 0x40 + 0x20 + 0x08 + 0x01. The carry byte 0x02 must count as 1: the addition
  // below gives 0x10 + 1 + 1 = 0x12, where a raw 2 would give 0x13.
  EXPECT_EQ(spc_get_psw(s), 0xE9);  // N V P H C
  apu->spc->halted = 0;
  load_program(0x300, {0x88, 0x01});  // ADC A,#1
  apu->spc->pc = 0x300;
  spc_run_opcode(apu->spc);
  EXPECT_EQ(apu->spc->a, 0x12) << "A + 1 + carry";
}

TEST_F(ApuState, TruncatedChunkIsRefused) {
  make_busy();
  std::vector<u8> image = save();
  // The cuts leave nothing, part of RAM, everything up to cycle_phase, part of the DSP block, and
  // all but the last byte.
  for (size_t keep : {size_t(0), size_t(100), size_t(65540), size_t(65576 + 900), size_t(kApuChunkSize - 1)}) {
    SCOPED_TRACE(keep);
    std::vector<u8> cut(image.begin(), image.begin() + long(keep));
    Apu *a = apu_new();
    apu_reset(a);
    EXPECT_FALSE(load(a, cut));
    apu_run_cycles(a, 5000);  // whatever did land must still run safely
    apu_free(a);
  }
}

// Damaged images: every byte random, or a good image with fields pushed to extremes. Loading
// takes them as they are; running them must never reach outside an array.
TEST_F(ApuState, CorruptChunksRunSafely) {
  // The fixed seed makes a failing round repeatable.
  std::mt19937 rng(1234);
  std::vector<u8> image(kApuChunkSize);
  std::vector<i16> out(2 * 256);
  // apu_produce_audio takes no unit argument, so the unit must be attached for the damaged ring
  // positions to be used.
  apu_sync_attach(apu, &budget);
  for (int round = 0; round < 24; round++) {
    for (u8 &b : image) b = u8(rng());
    ASSERT_TRUE(load(apu, image));
    apu_run_cycles(apu, 6000);
    apu_produce_audio(out.data(), 256, 2);
  }
  make_busy();
  apu_run_cycles(apu, 20000);
  std::vector<u8> good = save();
  const size_t dsp = 65576;
  const size_t fields[] = {65569, dsp + 842, dsp + 838, dsp + 839, dsp + 840, dsp + 836, dsp + 826, dsp + 828,
                           dsp + 128 + 2, dsp + 128 + 3, dsp + 128 + 46, dsp + 128 + 64, dsp + 128 + 66,
                           dsp + 128 + 76, dsp + 128 + 77, dsp + 128 + 71, dsp + 33652, dsp + 33656, 99240 + 14};
  for (size_t at : fields)
    for (u8 v : {u8(0x00), u8(0xFF), u8(0x80)}) {
      SCOPED_TRACE(at);
      // Starting from the good image each time keeps the damage to one byte, so a failure points
      // to the offset in the trace.
      std::vector<u8> bad = good;
      bad[at] = v;
      ASSERT_TRUE(load(apu, bad));
      apu_run_cycles(apu, 3000);
      apu_produce_audio(out.data(), 256, 2);
    }
}

}  // namespace
