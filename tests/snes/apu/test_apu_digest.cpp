// The audio unit's exact output, pinned: an SPC700 driver that walks a script of S-DSP writes
// on a timer (key on and off, one-shot and looping samples, every envelope kind, noise, pitch
// modulation, echo with feedback and FIR, echo writes toggled, soft reset and mute, ENDX
// cleared) while logging ENDX, ENVX and OUTX into RAM and answering the CPU's port writes.
// The board is run in uneven pieces with writes queued between them; the sample stream and the
// whole saved board must come out bit for bit as pinned. Any change to the SPC700, the timers,
// the S-DSP or the run loop that alters a single bit of state or sound shows here.
#include <vector>

#include "apu_test_util.h"
#include "runtime/base/digest.h"

namespace {

// A little SPC700 code with branch labels resolved at the end.
struct SpcCode {
  std::vector<u8> bytes;
  std::vector<int> targets;                 // label -> byte offset, -1 until bound
  std::vector<std::pair<size_t, int>> fix;  // branch operand offset, label

  int label() {
    targets.push_back(-1);
    return int(targets.size() - 1);
  }
  void bind(int l) { targets[size_t(l)] = int(bytes.size()); }
  void op(std::initializer_list<u8> b) { bytes.insert(bytes.end(), b); }
  void branch(u8 opcode, int l) {
    bytes.push_back(opcode);
    fix.push_back({bytes.size(), l});
    bytes.push_back(0);
  }
  void resolve() {
    for (auto [at, l] : fix) bytes[at] = u8(targets[size_t(l)] - int(at + 1));
  }
};

// The driver at $0400; the script's address is in $00/$01, the log rings at $3000 and $3100.
std::vector<u8> driver() {
  SpcCode c;
  const int next_event = c.label(), spin = c.label(), do_event = c.label(), end_event = c.label();
  c.op({0x8F, 0x20, 0xFA});  // MOV $FA,#$20: timer 0 ticks every 4096 cycles
  c.op({0x8F, 0x01, 0xF1});  // MOV $F1,#$01
  c.op({0x8F, 0x00, 0x00});  // MOV $00,#$00
  c.op({0x8F, 0x20, 0x01});  // MOV $01,#$20
  c.op({0x8D, 0x00});        // MOV Y,#0
  c.op({0xCD, 0x00});        // MOV X,#0
  c.bind(next_event);
  c.op({0xF7, 0x00});        // MOV A,[$00]+Y: timer ticks to wait
  c.op({0xFC});              // INC Y
  c.op({0xC4, 0x02});        // MOV $02,A
  c.bind(spin);
  c.op({0x8F, 0x7C, 0xF2});  // MOV $F2,#$7C
  c.op({0xE4, 0xF3});        // MOV A,$F3: ENDX
  c.op({0xD5, 0x00, 0x30});  // MOV !$3000+X,A
  c.op({0x3D});              // INC X
  c.op({0x7D});              // MOV A,X
  c.op({0x28, 0x71});        // AND A,#$71
  c.op({0x08, 0x08});        // OR A,#$08: ENVX or OUTX of voice (X >> 4) & 7
  c.op({0xC4, 0xF2});        // MOV $F2,A
  c.op({0xE4, 0xF3});        // MOV A,$F3
  c.op({0xD5, 0x00, 0x31});  // MOV !$3100+X,A
  c.op({0xE4, 0xFD});        // MOV A,$FD
  c.branch(0xF0, spin);      // BEQ spin
  c.op({0xC4, 0x03});        // MOV $03,A
  c.op({0xE4, 0x02});        // MOV A,$02
  c.op({0x80});              // SETC
  c.op({0xA4, 0x03});        // SBC A,$03
  c.op({0xC4, 0x02});        // MOV $02,A
  c.branch(0xF0, do_event);  // BEQ do_event
  c.branch(0x10, spin);      // BPL spin
  c.bind(do_event);
  c.op({0xF7, 0x00});        // MOV A,[$00]+Y: register, $FF ends the event
  c.op({0xFC});              // INC Y
  c.op({0x68, 0xFF});        // CMP A,#$FF
  c.branch(0xF0, end_event); // BEQ end_event
  c.op({0xC4, 0xF2});        // MOV $F2,A
  c.op({0xF7, 0x00});        // MOV A,[$00]+Y
  c.op({0xFC});              // INC Y
  c.op({0xC4, 0xF3});        // MOV $F3,A
  c.branch(0x2F, do_event);  // BRA do_event
  c.bind(end_event);
  c.op({0xE4, 0xF4});        // MOV A,$F4: the CPU's latest byte
  c.op({0xC4, 0xF5});        // MOV $F5,A: echoed back
  c.op({0x8F, 0x72, 0xF2});  // MOV $F2,#$72
  c.op({0xC4, 0xF3});        // MOV $F3,A: becomes voice 7's pitch, low byte
  c.op({0xF7, 0x00});        // MOV A,[$00]+Y
  c.branch(0xD0, next_event);  // BNE next_event
  c.op({0x8D, 0x00});        // MOV Y,#0: the script starts over
  c.branch(0x2F, next_event);  // BRA next_event
  c.resolve();
  return c.bytes;
}

// Each event: ticks to wait, then register/value pairs, then $FF. A wait of 0 ends the script.
const u8 kScript[] = {
    1, 0x4C, 0xFF, 0xFF,                                      // key on all
    3, 0x5C, 0x0C, 0xFF,                                      // key off 2, 3
    2, 0x5C, 0x00, 0x4C, 0x04, 0x2D, 0x24, 0xFF,              // 2 again; modulate 2 and 5
    2, 0x3D, 0x11, 0x6C, 0x12, 0xFF,                          // noise on 0 and 4, faster
    3, 0x6C, 0x3A, 0x4D, 0x0F, 0x77, 0x8A, 0xFF,              // echo writes off; 7 falls
    2, 0x7C, 0x00, 0x4C, 0xC0, 0x17, 0x7F, 0xFF,              // clear ENDX; one-shots again
    4, 0x6C, 0x1A, 0x7D, 0x01, 0x0D, 0xD0, 0xFF,              // echo on, shorter, feedback < 0
    2, 0x6C, 0x9A, 0xFF,                                      // soft reset
    1, 0x6C, 0x5A, 0x4C, 0x33, 0xFF,                          // muted, keyed on
    3, 0x6C, 0x1A, 0x5C, 0xFF, 0xFF,                          // all released
    4, 0x5C, 0x00, 0x4C, 0xFF, 0x03, 0x3F, 0x3D, 0x10, 0xFF,  // all again, 0 high
    2, 0x05, 0xFF, 0x06, 0x1F, 0x37, 0xA4, 0x57, 0xE9, 0xFF,  // fastest attack; bends
    6, 0x7D, 0x02, 0x2D, 0x00, 0xFF,                          // echo back to 4 KiB
    0,
};

struct ApuDigest : ApuTest {
  void w(u8 reg, u8 value) { dsp_write(apu->dsp, reg, value); }

  // Eight sources of three blocks at $1000; 0-5 loop into their second block, 6 and 7 end.
  void samples() {
    w(0x5D, 0x08);
    for (int s = 0; s < 8; s++) {
      const u16 start = u16(0x1000 + s * 0x40);
      const u16 loop = u16(start + 9);
      poke(u16(0x800 + 4 * s), {u8(start), u8(start >> 8), u8(loop), u8(loop >> 8)});
      static const u8 kShift[8] = {0xB, 0xC, 0x9, 0xD, 0x8, 0xA, 0xF, 0x7};
      for (int b = 0; b < 3; b++) {
        u8 *blk = apu->ram + start + 9 * b;
        const u8 end = b < 2 ? 0 : s < 6 ? 3 : 1;
        blk[0] = u8(kShift[s] << 4 | ((s + b) & 3) << 2 | end);
        for (int k = 1; k < 9; k++) blk[k] = u8((k * 53 + s * 29 + b * 17) ^ (s & 1 ? 0xA5 : 0x3C));
      }
    }
  }

  void voices() {
    static const u8 kAdsr1[8] = {0x8F, 0x00, 0xCA, 0x00, 0xB5, 0x00, 0xFE, 0x00};
    static const u8 kGain[8] = {0x00, 0x50, 0x00, 0xC8, 0x00, 0xE6, 0x00, 0xA3};
    for (int v = 0; v < 8; v++) {
      const u8 b = u8(v << 4);
      w(b | 0x0, u8(0x20 + 13 * v));
      w(b | 0x1, u8(v & 2 ? -0x30 : 0x40 - 5 * v));
      w(b | 0x2, u8(0x37 * v));
      w(b | 0x3, u8(v == 6 ? 0x3F : 0x04 + 3 * v));
      w(b | 0x4, u8(v));
      w(b | 0x5, kAdsr1[v]);
      w(b | 0x6, u8(0x20 * v + 0x0C + v));
      w(b | 0x7, kGain[v]);
      w(b | 0xF, u8(v == 0 ? 0x60 : v & 1 ? 0x0C : -0x0A));
    }
    w(0x0C, 0x50);
    w(0x1C, u8(-0x50));
    w(0x2C, 0x38);
    w(0x3C, u8(-0x28));
    w(0x0D, 0x48);
    w(0x2D, 0x04);
    w(0x3D, 0x10);
    w(0x4D, 0xAA);
    w(0x6D, 0x60);
    w(0x7D, 0x02);
    w(0x6C, 0x1A);
  }
};

TEST_F(ApuDigest, ScriptedSongIsBitExact) {
  samples();
  voices();
  for (size_t k = 0; k < sizeof kScript; k++) apu->ram[0x2000 + k] = kScript[k];
  const std::vector<u8> code = driver();
  for (size_t k = 0; k < code.size(); k++) apu->ram[0x400 + k] = code[k];
  apu->spc->pc = 0x400;
  apu->cycles_left = 0;

  u32 sound = 0xFFFFFFFF;
  u64 heard = 0, pieces = 0, piece = 7;
  u8 port_byte = 0x11;
  bool sent[256] = {};
  while (apu->apu_time < 1200000) {
    // A CPU write lands a little way into every fifth piece.
    if (pieces++ % 5 == 0) {
      port_byte = u8(port_byte * 5 + 3);
      sent[port_byte] = true;
      ASSERT_TRUE(apu_queue_port_write(apu, 0, port_byte, apu->apu_time + piece / 3));
    }
    apu_run_cycles(apu, piece);
    piece = piece * 7 % 3001 + 1;
    SDsp *d = apu->dsp;
    const u32 n = dsp_ring_available(d);
    for (u32 k = 0; k < n; k++) {
      i16 frame[2];
      dsp_ring_peek(d, k, &frame[0], &frame[1]);
      if (frame[0] || frame[1]) heard++;
      sound = crc32_update(sound, frame, sizeof frame);
    }
    dsp_ring_consume(d, n);
  }
  const std::vector<u8> state = save();
  u64 clocks[3] = {apu->apu_time, apu->queue_read, apu->dsp->ring_write};
  u32 board = crc32_update(crc32_buffer(state.data(), state.size()), clocks, sizeof clocks);

  // The fixture does what it claims: sound, the script looped, ends logged, echo written.
  EXPECT_GT(heard, apu->dsp->ring_write / 2);
  EXPECT_GT(apu->dsp->ring_write, 37000u);
  EXPECT_TRUE(sent[apu->output_ports[1]]);
  int ends = 0, echo = 0;
  for (int k = 0; k < 256; k++) ends += apu->ram[0x3000 + k] != 0;
  for (int k = 0; k < 4096; k++) echo += apu->ram[0x6000 + k] != 0;
  EXPECT_GT(ends, 0);
  EXPECT_GT(echo, 1000);

  EXPECT_EQ(~sound, 0x3CD046F1u) << std::hex << ~sound;
  EXPECT_EQ(board, 0xAC34ADB0u) << std::hex << board;
}

}  // namespace
