/*
 * Tests the S-DSP model from its parts up to whole programs: BRR decoding, register decoding,
 * envelopes, pitch, noise, echo, the output ring and the interpolation table. Most tests write
 * registers and audio RAM, step the DSP one sample at a time, then compare its internal fields or
 * the frames in the ring with values worked out by hand. The random test instead runs two boards
 * through the same register writes, one on the reference path and one on the batched shortcuts,
 * and demands equal state. Reset leaves soft reset and mute on, so tests that need sound or
 * envelopes clear them first.
 */
#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "apu_test_util.h"

namespace {

struct Dsp : ApuTest {
  SDsp *d() { return apu->dsp; }
  void w(u8 reg, u8 value) { dsp_write(apu->dsp, reg, value); }
  // Sample directory at $0100: source 0 starts at $0200 and loops to $0300.
  void directory() {
    w(0x5D, 0x01);
    poke(0x100, {0x00, 0x02, 0x00, 0x03});
  }
};

// One decode case: last is the newest sample of the block before and prev the one before it, which
// the filters feed on. Expected values are 15-bit samples, so nibble 1 at shift 4 gives (1 << 4)
// >> 1 = 8.
struct BrrRow {
  const char *name;
  u8 header;
  u8 first_byte;  // the rest of the block is zero
  i16 last, prev;
  std::vector<i16> want;  // leading samples
};

// In the wrap row, nibble 7 gives 14336 and filter 1 adds 14336 * 15/16 = 13440. The sum 27776
// passes 16383 and wraps by 32768 to -4992. In the last row the sum is 60926, which is first
// clamped to 32767 and then wraps to -1.
const BrrRow kBrrRows[] = {
    {"shift 4, no filter", 0x40, 0x1F, 0, 0, {8, -8}},
    {"shift 0 halves", 0x00, 0x7F, 0, 0, {3, -1, 0}},
    {"shift 13 keeps only the sign", 0xD0, 0x1F, 0, 0, {0, -2048, 0}},
    {"shift 12 nibble -8", 0xC0, 0x80, 0, 0, {-16384, 0}},
    {"filter 1", 0x04, 0x00, 2048, 2048, {1920, 1800, 1687}},
    {"filter 2", 0x08, 0x00, 2048, 2048, {1984, 1862, 1689}},
    {"filter 3", 0x0C, 0x00, 2048, 2048, {2016, 1958, 1880}},
    {"15-bit wrap", 0xC4, 0x70, 14336, 14336, {-4992, -4680}},
    {"clamped before the wrap", 0xC8, 0x70, 16383, -16384, {-1}},
};

TEST_F(Dsp, BrrDecodeEachFilterAndShift) {
  directory();
  for (const BrrRow &r : kBrrRows) {
    SCOPED_TRACE(r.name);
    DspVoice &vc = d()->voices[0];
    vc = DspVoice{};
    vc.brr_addr = 0x200;
    vc.last = r.last;
    vc.prev = r.prev;
    poke(0x200, {r.header, r.first_byte, 0, 0, 0, 0, 0, 0, 0});
    dsp_brr_decode_block(d(), 0);
    // A block's 16 samples land at index 3 to 18; 0 to 2 hold the tail of the block before, which
    // interpolation across the boundary needs.
    for (size_t k = 0; k < r.want.size(); k++) EXPECT_EQ(vc.samples[3 + k], r.want[k]) << "sample " << k;
    EXPECT_EQ(vc.brr_addr, 0x209);
    EXPECT_EQ(vc.brr_flags, r.header & 3);
  }
}

TEST_F(Dsp, BrrBlockKeepsTheLastThreeSamplesOfThePreviousOne) {
  directory();
  DspVoice &vc = d()->voices[0];
  vc.brr_addr = 0x200;
  poke(0x200, {0xC0, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x12, 0x34});
  dsp_brr_decode_block(d(), 0);
  EXPECT_EQ(vc.samples[16], 2048 * 2);  // nibbles 2, 3, 4 at shift 12
  EXPECT_EQ(vc.samples[18], 2048 * 4);
  EXPECT_EQ(vc.last, 2048 * 4);
  EXPECT_EQ(vc.prev, 2048 * 3);
  // A silent second block follows directly at $0209, so anything nonzero at the front of the
  // buffer must have been carried over.
  poke(0x209, {0x00, 0, 0, 0, 0, 0, 0, 0, 0});
  dsp_brr_decode_block(d(), 0);
  EXPECT_EQ(vc.samples[0], 2048 * 2);
  EXPECT_EQ(vc.samples[1], 2048 * 3);
  EXPECT_EQ(vc.samples[2], 2048 * 4);
}

// The header's low bits are end (1) and loop (2). Two decodes without the end bit reach $0200 + 18
// = $0212. With it, the second decode starts at the loop address $0300 and leaves $0309, and if
// the loop bit is clear the voice is also released with its envelope at 0.
TEST_F(Dsp, BrrEndFlags) {
  directory();
  struct Row {
    u8 flags;
    bool released;
    u16 next_addr;
  } rows[] = {{0, false, 0x212}, {2, false, 0x212}, {3, false, 0x309}, {1, true, 0x309}};
  for (const Row &r : rows) {
    SCOPED_TRACE(r.flags);
    DspVoice &vc = d()->voices[2];
    vc = DspVoice{};
    vc.brr_addr = 0x200;
    vc.env = 1000;
    vc.env_state = kEnvSustain;
    d()->regs[0x7C] = 0;
    poke(0x200, {u8(0xC0 | r.flags), 0, 0, 0, 0, 0, 0, 0, 0});
    dsp_brr_decode_block(d(), 2);
    EXPECT_EQ(d()->regs[0x7C], 0);  // the end bit counts once the block has played
    dsp_brr_decode_block(d(), 2);
    EXPECT_EQ(vc.brr_addr, r.next_addr);
    EXPECT_EQ(d()->regs[0x7C], (r.flags & 1) ? 0x04 : 0x00);
    EXPECT_EQ(vc.env_state, r.released ? kEnvRelease : kEnvSustain);
    EXPECT_EQ(vc.env, r.released ? 0 : 1000);
  }
}

TEST_F(Dsp, ResetStateAndRegisterQuirks) {
  EXPECT_EQ(d()->mute, 1);
  EXPECT_EQ(d()->soft_reset, 1);
  EXPECT_EQ(dsp_read(d(), 0x7C), 0xFF);
  EXPECT_EQ(d()->noise, i16(0xC000));
  w(0x4C, 0x81);
  EXPECT_EQ(dsp_read(d(), 0x4C), 0);  // KON reads as 0
  EXPECT_EQ(d()->voices[0].key_on, 1);
  EXPECT_EQ(d()->voices[7].key_on, 1);
  w(0x4C, 0x00);  // clear bits change nothing
  EXPECT_EQ(d()->voices[0].key_on, 1);
  w(0x7C, 0x5A);
  EXPECT_EQ(dsp_read(d(), 0x7C), 0);
  w(0x13, 0xFF);
  EXPECT_EQ(d()->voices[1].pitch, 0x3F00);
  w(0x12, 0x34);
  EXPECT_EQ(d()->voices[1].pitch, 0x3F34);
  // Only the low four bits set the echo length, in units of 512 frames: $13 gives 1536. A length
  // of 0 still leaves a buffer of one frame.
  w(0x7D, 0x13);
  EXPECT_EQ(d()->echo_length, 3 * 512);
  w(0x7D, 0x10);
  EXPECT_EQ(d()->echo_length, 1);
  // Bits 7 and 6 are clear, which ends soft reset and mute; bit 5 set turns echo writes off; the
  // low five bits pick noise rate 31, a step every sample.
  w(0x6C, 0x3F);
  EXPECT_EQ(d()->soft_reset, 0);
  EXPECT_EQ(d()->mute, 0);
  EXPECT_EQ(d()->echo_write, 0);
  EXPECT_EQ(d()->noise_period, 1);
  w(0x35, 0x3A);  // ADSR1 of voice 3: attack 10, decay 3, GAIN in use (bit 7 clear)
  // Attack uses table entry 2 * 10 + 1 = 21 and decay entry 16 + 2 * 3 = 22, so both share the one
  // 32-entry rate table.
  EXPECT_EQ(d()->voices[3].attack_period, kDspRateTable[21]);
  EXPECT_EQ(d()->voices[3].decay_period, kDspRateTable[22]);
  EXPECT_EQ(d()->voices[3].use_gain, 1);
  w(0x36, 0xA5);  // ADSR2: sustain level 5, rate 5
  EXPECT_EQ(d()->voices[3].sustain_level, 6 * 256);
  EXPECT_EQ(d()->voices[3].sustain_period, kDspRateTable[5]);
  w(0x37, 0x45);  // direct GAIN
  EXPECT_EQ(d()->voices[3].direct_gain, 1);
  // Direct GAIN holds seven bits of an 11-bit envelope, so $45 becomes $45 << 4 = $450.
  EXPECT_EQ(d()->voices[3].direct_level, 0x450);
  w(0x37, 0xCA);  // GAIN mode 2, rate 10
  EXPECT_EQ(d()->voices[3].direct_gain, 0);
  EXPECT_EQ(d()->voices[3].gain_mode, 2);
  EXPECT_EQ(d()->voices[3].gain_period, kDspRateTable[10]);
  EXPECT_EQ(d()->regs[0x37], 0xCA);
}

// One envelope step in isolation. The step size and the state change are under test here; how
// often a step happens is left to the period tests below.
struct EnvRow {
  const char *name;
  u8 state;
  u8 use_gain, gain_mode;
  u16 attack_period;
  u16 sustain_level;
  u16 env_in;
  u16 env_out;
  u8 state_out;
};

// Exponential steps subtract ((env - 1) >> 8) + 1: 2047 loses 8, 600 loses 3, and 0 loses nothing
// because -1 >> 8 is -1. Attack adds 32, or 1024 when its period is 1, and turns to decay at $7E0.
// That turn depends on the level alone, so it happens under GAIN too.
const EnvRow kEnvRows[] = {
    {"release", kEnvRelease, 0, 0, 0, 0, 100, 92, kEnvRelease},
    {"release floors at 0", kEnvRelease, 0, 0, 0, 0, 5, 0, kEnvRelease},
    {"gain linear down", kEnvSustain, 1, 0, 0, 0, 100, 68, kEnvSustain},
    {"gain linear down floors", kEnvSustain, 1, 0, 0, 0, 20, 0, kEnvSustain},
    {"gain exponential down", kEnvSustain, 1, 1, 0, 0, 2047, 2039, kEnvSustain},
    {"gain exponential keeps 0", kEnvSustain, 1, 1, 0, 0, 0, 0, kEnvSustain},
    {"gain exponential from 1", kEnvSustain, 1, 1, 0, 0, 1, 0, kEnvSustain},
    {"gain linear up", kEnvSustain, 1, 2, 0, 0, 100, 132, kEnvSustain},
    {"gain linear up caps", kEnvSustain, 1, 2, 0, 0, 2030, 2047, kEnvSustain},
    {"gain bent below $600", kEnvSustain, 1, 3, 0, 0, 0x5F0, 0x610, kEnvSustain},
    {"gain bent above $600", kEnvSustain, 1, 3, 0, 0, 0x600, 0x608, kEnvSustain},
    {"attack fastest", kEnvAttack, 0, 0, 1, 0, 1500, 2047, kEnvDecay},
    {"attack slow", kEnvAttack, 0, 0, 2, 0, 100, 132, kEnvAttack},
    {"attack reaches decay at $7E0", kEnvAttack, 0, 0, 2, 0, 0x7C0, 0x7E0, kEnvDecay},
    {"decay above sustain", kEnvDecay, 0, 0, 0, 512, 600, 597, kEnvDecay},
    {"decay reaches sustain", kEnvDecay, 0, 0, 0, 512, 513, 510, kEnvSustain},
    {"gain in attack still moves to decay", kEnvAttack, 1, 2, 0, 0, 2016, 2047, kEnvDecay},
};

TEST_F(Dsp, EnvelopeStepTable) {
  for (const EnvRow &r : kEnvRows) {
    SCOPED_TRACE(r.name);
    DspVoice vc{};
    vc.env_state = r.state;
    vc.use_gain = r.use_gain;
    vc.gain_mode = r.gain_mode;
    vc.attack_period = r.attack_period;
    vc.sustain_level = r.sustain_level;
    vc.env = r.env_in;
    dsp_envelope_step(&vc);
    EXPECT_EQ(vc.env, r.env_out);
    EXPECT_EQ(vc.env_state, r.state_out);
  }
}

// The envelope steps once every `period` samples of the rate table.
TEST_F(Dsp, AttackRatesStepAtTheirPeriods) {
  // Soft reset would force the voice into release with envelope 0 on each step, and no attack
  // could be seen.
  d()->soft_reset = 0;
  for (int a : {0, 1, 5, 10, 14, 15}) {
    SCOPED_TRACE(a);
    DspVoice &vc = d()->voices[0];
    vc = DspVoice{};
    // Written after the voice is cleared, because the write decodes the attack period into the
    // voice and clearing it later would lose that.
    w(0x05, u8(0x80 | a));
    vc.env_state = kEnvAttack;
    const u16 period = kDspRateTable[2 * a + 1];
    for (u16 k = 1; k < period; k++) dsp_voice_step(d(), 0);
    EXPECT_EQ(vc.env, 0);
    dsp_voice_step(d(), 0);
    EXPECT_EQ(vc.env, a == 15 ? 1024 : 32);
    EXPECT_EQ(d()->regs[0x08], u8(vc.env >> 4));  // ENVX
  }
}

// After reset the registers read 0, and ADSR1 = 0 means GAIN: the decoded voice agrees, so a
// program that sets only GAIN is heard.
TEST_F(Dsp, ResetEnvelopeFieldsFollowTheClearedRegisters) {
  // Each value is what a write of 0 would decode to: attack 0 is entry 1, decay 0 is entry 16, and
  // sustain level 0 means (0 + 1) * 256.
  for (const DspVoice &vc : d()->voices) {
    EXPECT_EQ(vc.use_gain, 1);
    EXPECT_EQ(vc.direct_gain, 1);
    EXPECT_EQ(vc.direct_level, 0);
    EXPECT_EQ(vc.attack_period, kDspRateTable[1]);
    EXPECT_EQ(vc.decay_period, kDspRateTable[16]);
    EXPECT_EQ(vc.sustain_level, 256);
  }
  d()->soft_reset = 0;
  w(0x27, 0x7F);  // GAIN only, voice 2
  dsp_voice_step(d(), 2);
  EXPECT_EQ(d()->voices[2].env, 0x7F0);
}

TEST_F(Dsp, DirectGainAndReleaseThroughTheVoiceStep) {
  d()->soft_reset = 0;
  DspVoice &vc = d()->voices[1];
  w(0x15, 0x00);  // GAIN in use
  w(0x17, 0x40);
  dsp_voice_step(d(), 1);
  EXPECT_EQ(vc.env, 0x400);
  vc.env_state = kEnvRelease;
  // Release takes 8 off on every sample and overrides GAIN, which would otherwise hold the level
  // at $400.
  dsp_voice_step(d(), 1);
  EXPECT_EQ(vc.env, 0x400 - 8);
  d()->soft_reset = 1;
  vc.env_state = kEnvSustain;
  dsp_voice_step(d(), 1);
  EXPECT_EQ(vc.env_state, kEnvRelease);
  EXPECT_EQ(vc.env, 0);
}

// A voice set up to play a constant shift-12 block that loops onto itself.
struct DspVoicePlay : Dsp {
  void SetUp() override {
    Dsp::SetUp();
    directory();
    poke(0x100, {0x00, 0x02, 0x00, 0x02});
    // Header $C3 is shift 12, filter 0, with end and loop set. Every nibble is 7, so each sample
    // is 14336 and neither filter history nor the loop point disturbs the level.
    poke(0x200, {0xC3, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77});
    dsp_unmute();
    w(0x00, 0x7F);
    w(0x01, 0x7F);
    w(0x02, 0x00);
    w(0x03, 0x10);  // one sample per output
    w(0x04, 0x00);
    w(0x05, 0x8F);  // ADSR, fastest attack
    w(0x06, 0xE0);
    w(0x0C, 0x7F);
    w(0x1C, 0x7F);
  }
};

TEST_F(DspVoicePlay, KeyOnOutputsNothingUntilTheCounterWraps) {
  w(0x4C, 0x01);
  // At pitch $1000 the 16-bit counter takes 16 samples to reach $10000 and wrap. Until then the
  // voice plays from its empty sample buffer.
  for (int k = 0; k < 16; k++) {
    dsp_step(d());
    EXPECT_EQ(d()->voices[0].out, 0) << "sample " << k;
  }
  EXPECT_EQ(d()->voices[0].brr_addr, 0x209);  // the start block was decoded at the wrap
  dsp_step(d());
  EXPECT_NE(d()->voices[0].out, 0);
  for (int k = 0; k < 40; k++) dsp_step(d());
  i16 l, r;
  // The newest frame sits at available - 1, since peek counts from the oldest unread one.
  dsp_ring_peek(d(), dsp_ring_available(d()) - 1, &l, &r);
  EXPECT_GT(l, 1000);
  EXPECT_EQ(l, r);
  EXPECT_EQ(dsp_read(d(), 0x7C) & 1, 1);  // looping blocks still report their end
}

// A held key-off keeps a key-on pending instead of cancelling it, so the voice starts once key-off
// is cleared.
TEST_F(DspVoicePlay, KeyOnWaitsWhileKeyOffIsSet) {
  w(0x5C, 0x01);
  w(0x4C, 0x01);
  for (int k = 0; k < 6; k++) dsp_step(d());
  EXPECT_EQ(d()->voices[0].key_on, 1);
  EXPECT_EQ(d()->voices[0].env_state, kEnvRelease);
  w(0x5C, 0x00);
  // Key bits are looked at every other sample, so two steps are enough whichever phase the loop
  // above ended on.
  dsp_step(d());
  dsp_step(d());
  EXPECT_EQ(d()->voices[0].key_on, 0);
  EXPECT_NE(d()->voices[0].env_state, kEnvRelease);
}

TEST_F(DspVoicePlay, NothingIsHeardUntilResetAndMuteAreCleared) {
  w(0x6C, 0xE0);
  w(0x4C, 0x01);
  for (int k = 0; k < 64; k++) dsp_step(d());
  // Silent frames still enter the ring: soft reset and mute zero the output but do not stop
  // production.
  for (u32 k = 0; k < dsp_ring_available(d()); k++) {
    i16 l, r;
    dsp_ring_peek(d(), k, &l, &r);
    ASSERT_EQ(l, 0);
    ASSERT_EQ(r, 0);
  }
}

TEST_F(DspVoicePlay, PitchModulationFollowsThePreviousVoice) {
  d()->voices[0].out = 16368;  // (out >> 4) + 1024 = 2047: almost double speed
  DspVoice &vc = d()->voices[1];
  vc.pitch = 0x1000;
  vc.pmod = 1;
  // Stepping voice 1 alone leaves the planted output of voice 0 in place; a full step would
  // recompute it first. The counter moves by 2047 * 4096 >> 10 = 8188 instead of 4096.
  dsp_voice_step(d(), 1);
  EXPECT_EQ(vc.counter, (2047 * 0x1000) >> 10);
  d()->voices[0].out = -16384;  // (out >> 4) + 1024 = 0: stands still
  vc.counter = 0;
  dsp_voice_step(d(), 1);
  EXPECT_EQ(vc.counter, 0);
  // Voice 0 ignores its PMON bit.
  d()->voices[0].pmod = 1;
  // No voice precedes voice 0, so its counter must move by the plain pitch whatever the bit says.
  d()->voices[0].counter = 0;
  d()->voices[0].pitch = 0x0800;
  dsp_voice_step(d(), 0);
  EXPECT_EQ(d()->voices[0].counter, 0x0800);
}

TEST_F(Dsp, NoiseSequenceAndVoice) {
  dsp_write(d(), 0x6C, 0x3F);  // noise every sample
  w(0x3D, 0x01);               // voice 0 plays noise
  w(0x07, 0x7F);               // direct GAIN 2032
  d()->voices[0].use_gain = 1;
  dsp_step(d());
  EXPECT_EQ(d()->voices[0].out, i16((-16384 * 2032) >> 11));  // voices see the value before the step
  // Each step shifts the 15-bit value right and puts bit 0 xor bit 1 in at bit 14. The single set
  // bit moves down to 2, where the xor gives 1: $4001, which is -16383 in 15 bits, then $6000 =
  // -8192 and $3000 = 12288.
  const i16 want[] = {8192, 4096, 2048, 1024, 512, 256, 128, 64, 32, 16, 8, 4, 2, -16383, -8192, 12288};
  EXPECT_EQ(d()->noise, want[0]);
  for (int k = 1; k < 16; k++) {
    dsp_step(d());
    EXPECT_EQ(d()->noise, want[k]) << "step " << k;
  }
  // A 15-bit maximal sequence: back to the start after 32767 steps and not before.
  d()->noise = i16(0xC000);
  int period = 0;
  do {
    dsp_step(d());
    // The run is longer than the ring, so each frame is consumed at once to keep it from filling
    // up.
    dsp_ring_consume(d(), 1);
    period++;
  } while (d()->noise != i16(0xC000) && period < 40000);
  EXPECT_EQ(period, 32767);
}

TEST_F(Dsp, NoiseRateCountsSamples) {
  w(0x6C, 0x20 | 0x1A);  // rate 26: every 6 samples
  for (int k = 0; k < 5; k++) dsp_step(d());
  EXPECT_EQ(d()->noise, i16(0xC000));
  dsp_step(d());
  EXPECT_EQ(d()->noise, 8192);
}

// Echo scene with a buffer of a single frame, so each step reads the same four bytes. Other than
// echo nothing is audible, and equal volumes let last_left check both sides at once.
struct DspEcho : Dsp {
  void SetUp() override {
    Dsp::SetUp();
    w(0x6D, 0x40);  // ESA $4000
    w(0x7D, 0x00);  // one-frame buffer
    w(0x2C, 0x7F);
    w(0x3C, 0x7F);
    poke(0x4000, {0x00, 0x10, 0x00, 0x10});  // 4096 on both sides
  }
  i16 last_left() {
    i16 l, r;
    dsp_ring_peek(d(), dsp_ring_available(d()) - 1, &l, &r);
    EXPECT_EQ(l, r);
    return l;
  }
};

TEST_F(DspEcho, OldestTapIsFirFirst) {
  w(0x6C, 0x20);  // echo writes off: the buffer keeps 4096
  w(0x0F, 64);    // FIR0 = 1.0
  // A buffer value of 4096 enters the filter halved, as 2048, and moves one tap per sample. It
  // reaches FIR0 on the eighth step, so seven outputs are 0 and then comes 2048 * 127 >> 7 = 2032.
  for (int k = 0; k < 7; k++) {
    dsp_step(d());
    EXPECT_EQ(last_left(), 0) << "sample " << k;
  }
  dsp_step(d());
  EXPECT_EQ(last_left(), (2048 * 127) >> 7);
}

TEST_F(DspEcho, NewestTapIsFirSeven) {
  w(0x6C, 0x20);
  w(0x7F, 64);
  dsp_step(d());
  EXPECT_EQ(last_left(), (2048 * 127) >> 7);
  EXPECT_EQ(d()->ram[0x4001], 0x10);  // nothing written back
}

TEST_F(DspEcho, FeedbackRewritesTheOneFrameBuffer) {
  w(0x6C, 0x00);  // echo writes on (and still muted output: mute is bit 6)
  w(0x6C, 0x00);
  w(0x7F, 64);
  w(0x0D, 64);  // EFB 0.5
  // The voices are silent, so only feedback is written. Each pass halves the value on entry and
  // again by the feedback factor, a quarter in all: 4096, 1024, 256, 64, 16.
  const u16 want[] = {1024, 256, 64, 16};
  for (u16 v : want) {
    dsp_step(d());
    EXPECT_EQ(u16(d()->ram[0x4000] | (d()->ram[0x4001] << 8)), v);
    EXPECT_EQ(u16(d()->ram[0x4002] | (d()->ram[0x4003] << 8)), v);
  }
}

TEST_F(DspEcho, EchoInputComesFromEchoEnabledVoices) {
  w(0x6C, 0x00);
  poke(0x4000, {0, 0, 0, 0});
  DspVoice &vc = d()->voices[3];
  w(0x30, 64);
  w(0x31, u8(-64));
  // A steady level: direct GAIN over a constant looping block.
  w(0x5D, 0x01);
  poke(0x100, {0x00, 0x02, 0x00, 0x02});
  poke(0x200, {0xC3, 0x44, 0x44, 0x44, 0x44, 0x44, 0x44, 0x44, 0x44});
  w(0x33, 0x10);
  w(0x35, 0x00);
  w(0x37, 0x7F);
  w(0x4D, 0x08);  // EON for voice 3
  w(0x4C, 0x08);
  for (int k = 0; k < 40; k++) dsp_step(d());
  i16 left = i16(d()->ram[0x4000] | (d()->ram[0x4001] << 8));
  i16 right = i16(d()->ram[0x4002] | (d()->ram[0x4003] << 8));
  // Filter and feedback are 0, so the buffer holds just the voice's contribution from the latest
  // step, the same step that set vc.out. Volume 64 is unity here (>> 6), and echo writes clear the
  // lowest bit.
  EXPECT_EQ(left, i16(((vc.out * 64) >> 6) & 0xFFFE));
  EXPECT_EQ(right, i16(((vc.out * -64) >> 6) & 0xFFFE));
  EXPECT_GT(left, 0);
}

TEST_F(DspEcho, EchoLengthTakesEffectAtTheNextWrap) {
  w(0x6C, 0x20);
  w(0x7D, 0x01);  // 512 frames
  dsp_step(d());  // the one-frame buffer wraps at once and loads the new length
  EXPECT_EQ(d()->echo_pos, 0);
  for (int k = 0; k < 300; k++) dsp_step(d());
  EXPECT_EQ(d()->echo_pos, 300);
  // Shortening the buffer in mid-pass must not cut the pass short: the position runs on from 300
  // by 211 to 511, and the length of one frame is loaded only at the wrap that follows.
  w(0x7D, 0x00);
  for (int k = 0; k < 211; k++) dsp_step(d());
  EXPECT_EQ(d()->echo_pos, 511);
  dsp_step(d());
  EXPECT_EQ(d()->echo_pos, 0);
  dsp_step(d());
  EXPECT_EQ(d()->echo_pos, 0);  // one frame from now on
}

// Random register programs (voices keyed and released to silence, echo on and off, noise, pitch
// modulation, the filter, mute and soft reset) run on two boards: one sample at a time through
// the reference path, and in batches of every size through the shortcuts. After every batch the
// two S-DSP records (registers, voices, counters, noise, echo state, ring) and audio RAM must
// be the same, and the telemetry must have heard the same frames.
struct DspPaths : Dsp {
  // The second board takes the shortcuts while apu stays on the reference path. The fixture owns
  // it, from SetUp to TearDown.
  Apu *other = nullptr;
  std::mt19937 rng;
  // Samples run so far in each kind of state, so that the test can show its random programs
  // reached the cases it is meant to compare.
  u64 idle_samples = 0, idle_echo_writes = 0, idle_echo_heard = 0, idle_walking = 0, sounding = 0;

  void SetUp() override {
    Dsp::SetUp();
    other = apu_new();
    ASSERT_NE(other, nullptr);
    apu_reset(other);
  }
  void TearDown() override {
    // The path switch is a global, so it is put back here for the tests that follow.
    g_dsp_reference_path = false;
    apu_free(other);
    Dsp::TearDown();
  }
  u32 pick(u32 n) { return rng() % n; }
  // Callers draw a random value once and pass it in, which keeps the two boards on identical
  // programs.
  void both(u8 reg, u8 value) {
    dsp_write(apu->dsp, reg, value);
    dsp_write(other->dsp, reg, value);
  }

  // Eight sources of one to six blocks at $1000 (directory at $0100), some ending, some
  // looping; an echo area at $6000 that holds noise or zeros.
  void scene_ram(bool echo_noise) {
    u8 *ram = apu->ram;
    for (int s = 0; s < 8; s++) {
      const u16 start = u16(0x1000 + s * 0x100);
      const u32 blocks = 1 + pick(6);
      // The loop point is the start of one of the source's own blocks, so a looping voice stays on
      // valid headers.
      const u16 loop = u16(start + 9 * pick(blocks));
      const u8 dir[4] = {u8(start), u8(start >> 8), u8(loop), u8(loop >> 8)};
      memcpy(ram + 0x100 + 4 * s, dir, 4);
      for (u32 b = 0; b < blocks; b++) {
        u8 *blk = ram + start + 9 * b;
        // The last block of a source always carries the end bit, with loop in two cases of three.
        // Earlier blocks sometimes carry loop without end, which must not make the decoder jump.
        const u8 end = b + 1 < blocks ? u8(pick(8) == 0 ? 2 : 0) : u8(pick(3) ? 3 : 1);
        // One header in 16 uses a shift of 13 to 15, the range that decodes by sign only.
        blk[0] = u8((pick(16) == 0 ? 13 + pick(3) : pick(13)) << 4 | pick(4) << 2 | end);
        for (int k = 1; k < 9; k++) blk[k] = u8(rng());
      }
    }
    for (u32 k = 0x6000; k < 0x8000; k++) ram[k] = echo_noise ? u8(rng()) : 0;
    // Both boards must start from the same RAM, because run compares all of it.
    memcpy(other->ram, apu->ram, sizeof apu->ram);
    both(0x5D, 0x01);
  }

  void key_on() {
    const u8 mask = u8(rng());
    for (int v = 0; v < 8; v++) {
      if (!(mask >> v & 1)) continue;
      const u8 b = u8(v << 4);
      both(b | 0x0, u8(rng()));
      both(b | 0x1, u8(rng()));
      both(b | 0x2, u8(rng()));
      both(b | 0x3, u8(pick(4) == 0 ? 0 : rng()));
      both(b | 0x4, u8(pick(8)));
      both(b | 0x5, u8(rng()));
      both(b | 0x6, u8(rng()));
      both(b | 0x7, u8(rng()));
    }
    // Key-on comes last, after the chosen voices have their volume, pitch, source and envelope.
    both(0x4C, mask);
  }

  void event() {
    // Echo-off and echo-on appear twice to outweigh mute and soft reset, which would silence most
    // of a run.
    static const u8 kFlags[] = {0x20, 0x20, 0x00, 0x00, 0x40, 0x60, 0x80, 0xA0};
    switch (pick(14)) {
      case 0:
      case 1: key_on(); break;
      case 2: both(0x5C, pick(2) ? 0xFF : u8(rng())); break;
      case 3: both(0x5C, 0x00); break;
      case 4: both(0x6C, u8(kFlags[pick(8)] | (pick(3) ? 0 : pick(32)))); break;
      case 5:
        both(0x2C, pick(2) ? 0 : u8(rng()));
        both(0x3C, pick(2) ? 0 : u8(rng()));
        break;
      case 6:
        both(0x0D, pick(2) ? 0 : u8(rng()));
        for (int k = 0; k < 8; k++) both(u8(k << 4 | 0xF), pick(3) ? u8(rng() % 64 - 32) : 0);
        break;
      case 7: both(0x4D, u8(rng())); break;
      case 8:
        both(0x2D, u8(rng()));
        both(0x3D, pick(3) ? 0 : u8(rng()));
        break;
      case 9: both(u8(pick(8) << 4 | (2 + pick(2))), pick(3) ? 0 : u8(rng())); break;
      case 10:
        // The buffer starts at $7700 at the highest and spans at most 3 * $800 bytes, so it ends
        // by $8F00 and keeps clear of the directory and the sources.
        both(0x6D, u8(0x60 + pick(0x18)));
        both(0x7D, u8(pick(4)));
        break;
      case 11: both(u8(pick(8) << 4 | (8 + pick(2))), u8(rng())); both(0x7C, 0); break;
      case 12:
        both(0x0C, u8(rng()));
        both(0x1C, u8(rng()));
        break;
      // Output muting is a field of the DSP record and no register, so it is set on both boards
      // directly.
      default: apu->dsp->output_muted = other->dsp->output_muted = u8(pick(4) == 0); break;
    }
  }

  // Sorts a batch by the state before it runs. One voice that has an envelope, is not in release
  // or waits for key-on makes the whole batch count as sounding. A silent batch may count under
  // several idle kinds, including voices whose pitch still moves their counters.
  void note_state(const SDsp *d, u32 n) {
    for (const DspVoice &vc : d->voices)
      if (vc.env != 0 || vc.env_state != kEnvRelease || vc.key_on) {
        sounding += n;
        return;
      }
    idle_samples += n;
    if (d->echo_write) idle_echo_writes += n;
    if (!d->mute && (d->evol_l || d->evol_r)) idle_echo_heard += n;
    for (const DspVoice &vc : d->voices)
      if (vc.pitch) {
        idle_walking += n;
        break;
      }
  }

  // Serializes through the save-state path, so a comparison covers whatever a saved state holds
  // without naming the fields here.
  std::vector<u8> record(SDsp *d) {
    std::vector<u8> bytes(kDspBlockSize);
    StateStream s = state_stream_open_mem(bytes.data(), bytes.size(), true);
    dsp_save_load(d, &s);
    EXPECT_FALSE(s.failed);
    return bytes;
  }

  // n samples on each board; false at the first difference.
  bool run(u32 n) {
    note_state(apu->dsp, n);
    // The statistics are shared by both boards, so each board's share is taken as a difference
    // between snapshots.
    const AudioStats before = audio_stats_get();
    g_dsp_reference_path = true;
    for (u32 k = 0; k < n; k++) dsp_step(apu->dsp);
    const AudioStats mid = audio_stats_get();
    g_dsp_reference_path = false;
    for (u32 done = 0; done < n;) {
      // The draw can be 0, which tries an empty batch as well; done then stays put and the next
      // draw goes on.
      const u32 chunk = pick(4) == 0 ? 1 : std::min(n - done, pick(n + 1));
      if (chunk == 1 && pick(2))
        dsp_step(other->dsp);
      else
        dsp_run_samples(other->dsp, chunk);
      done += chunk;
    }
    const AudioStats after = audio_stats_get();
    EXPECT_EQ(after.produced - mid.produced, mid.produced - before.produced);
    EXPECT_EQ(after.dropped - mid.dropped, mid.dropped - before.dropped);
    EXPECT_EQ(other->dsp->output_muted, apu->dsp->output_muted);
    EXPECT_TRUE(record(other->dsp) == record(apu->dsp));
    EXPECT_EQ(memcmp(other->ram, apu->ram, sizeof apu->ram), 0);
    return !::testing::Test::HasFailure();
  }
};

TEST_F(DspPaths, ShortcutsMatchTheReferencePathOnRandomPrograms) {
  for (u32 seed = 1; seed <= 12; seed++) {
    SCOPED_TRACE(seed);
    rng.seed(seed);
    apu_reset(apu);
    apu_reset(other);
    // Seeds 3, 6, 9 and 12 start with an echo area of zeros, the others with noise.
    scene_ram(seed % 3 != 0);
    if (!run(1 + pick(40))) return;  // out of reset: soft reset, mute, echo writes off
    for (int e = 0; e < 60; e++) {
      for (int k = pick(3); k >= 0; k--) event();
      // Mostly short stretches; every few events a long one, so released voices fall silent
      // and echo tails die away.
      const u32 n = pick(5) == 0 ? 800 + pick(3000) : 1 + pick(300);
      if (!run(n)) return;
      // In one case of four the rings keep their frames, so they can fill up and the drops of both
      // paths are compared too.
      if (pick(4)) {
        dsp_ring_consume(apu->dsp, dsp_ring_available(apu->dsp));
        dsp_ring_consume(other->dsp, dsp_ring_available(other->dsp));
      }
    }
  }
  // The programs reach every kind of silence the shortcuts handle, and sound as well.
  EXPECT_GT(sounding, 20000u);
  EXPECT_GT(idle_samples, 20000u);
  EXPECT_GT(idle_echo_writes, 5000u);
  EXPECT_GT(idle_echo_heard, 5000u);
  EXPECT_GT(idle_walking, 5000u);
}

TEST_F(Dsp, RingDropsWhenFullAndNeverOverwrites) {
  for (int k = 0; k < 8200; k++) dsp_step(d());
  EXPECT_EQ(dsp_ring_available(d()), kDspRingFrames);
  AudioStats st = audio_stats_get();
  EXPECT_EQ(st.produced, 8200u);
  // With nothing consumed, 8200 frames meet a ring of 8192: the last 8 are lost, as one unbroken
  // run.
  EXPECT_EQ(st.dropped, 8u);
  EXPECT_EQ(st.drop_runs, 1u);
  EXPECT_EQ(st.dropped_audible, 0u);  // silence is within +-256
  EXPECT_EQ(st.high_water, kDspRingFrames);
  // Marks the oldest unread frame; a further step on the full ring must drop the new frame and
  // leave this one alone.
  d()->ring[0][0] = 1234;
  dsp_step(d());
  EXPECT_EQ(d()->ring[0][0], 1234);
}

TEST_F(Dsp, RingCountersAndSnapshots) {
  for (int k = 0; k < 300; k++) dsp_step(d());
  // Planted relative to the read counter, which runs freely and is masked to an index; the mask
  // works because the ring size is a power of two.
  d()->ring[(d()->ring_read + 5) & (kDspRingFrames - 1)][0] = 77;
  i16 l, r;
  dsp_ring_peek(d(), 5, &l, &r);
  EXPECT_EQ(l, 77);
  dsp_ring_consume(d(), 100);
  EXPECT_EQ(dsp_ring_available(d()), 200u);
  dsp_ring_consume(d(), 1000);  // only what is there
  EXPECT_EQ(dsp_ring_available(d()), 0u);
  EXPECT_EQ(audio_stats_get().consumed, 300u);
  for (int k = 0; k < 10; k++) dsp_step(d());
  // The write position is a running total, 300 + 10, and not an index into the ring.
  EXPECT_EQ(dsp_ring_write_pos(d()), 310u);
  // With 300 frames read, a write position of 305 leaves 5 unread.
  dsp_ring_set_write_pos(d(), 305);
  EXPECT_EQ(dsp_ring_available(d()), 5u);
  dsp_ring_set_write_pos(d(), 100);  // behind the read counter: empty
  EXPECT_EQ(dsp_ring_available(d()), 0u);
  EXPECT_EQ(dsp_ring_write_pos(nullptr), 0u);
  // A null DSP must be accepted here, as a null snapshot and a null DSP are further down.
  dsp_ring_set_write_pos(nullptr, 5);

  DspRingSnapshot *snap = new DspRingSnapshot;
  for (int k = 0; k < 20; k++) dsp_step(d());
  dsp_ring_snapshot(d(), snap);
  dsp_reset(d());
  EXPECT_EQ(dsp_ring_available(d()), 0u);
  dsp_ring_restore(d(), snap);
  EXPECT_EQ(dsp_ring_available(d()), 20u);
  dsp_ring_snapshot(d(), nullptr);
  dsp_ring_restore(nullptr, snap);
  delete snap;
}

TEST_F(Dsp, MutedOutputStoresAndReportsNothing) {
  d()->output_muted = 1;
  for (int k = 0; k < 50; k++) dsp_step(d());
  EXPECT_EQ(dsp_ring_available(d()), 0u);
  EXPECT_EQ(audio_stats_get().produced, 0u);
  EXPECT_EQ(d()->odd_sample, 0);  // still stepped: 50 toggles
}

TEST_F(Dsp, SixtyFramesGive534SamplesEach) {
  // With the SPC700 halted, the cycles only drive the DSP. Equal counts in all 60 frames show that
  // a frame is a whole number of samples, with no remainder to carry over.
  apu->spc->halted = 1;
  for (int f = 0; f < 60; f++) {
    apu_run_cycles(apu, kApuCyclesPerFrame);
    ASSERT_EQ(dsp_ring_available(d()), 534u) << "frame " << f;
    dsp_ring_consume(d(), 534);
  }
  EXPECT_EQ(audio_stats_get().produced, 60u * 534u);
}

TEST_F(Dsp, GaussTableIsTheChipsShape) {
  EXPECT_EQ(kDspGaussTable[0], 0);
  EXPECT_EQ(kDspGaussTable[511], 1305);
  for (int i = 0; i < 511; i++) ASSERT_LE(kDspGaussTable[i], kDspGaussTable[i + 1]);
  // The four taps of every phase sum to unity gain (2048) within a step.
  for (int i = 0; i < 256; i++) {
    // These are the four table entries that weight neighbouring samples at phase i. With a sum
    // near 2048 a constant input keeps its level at every phase; a bad entry would show as ripple.
    int sum = kDspGaussTable[255 - i] + kDspGaussTable[511 - i] + kDspGaussTable[256 + i] + kDspGaussTable[i];
    ASSERT_GE(sum, 2047);
    ASSERT_LE(sum, 2049);
  }
}

}  // namespace
