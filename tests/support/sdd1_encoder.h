// An S-DD1 compressor for tests, written from the published description of the scheme
// (bit-plane modes, context models, Golomb-coded runs driven by the probability states), and
// picture-like data to feed it. Header-only.
#pragma once

#include <cstring>
#include <random>
#include <vector>

#include "runtime/base/types.h"

// It runs the decoder's model (bit planes, context, probability states) forwards, hands every
// bit's "was it the predicted one" to the run generator its state names, and writes each
// generator's codewords in the order a decoder will ask for them: a slot is taken when a run
// starts and filled when the run ends.
class Sdd1Encoder {
 public:
  // `header` supplies the mode bits (plane type $C0, context type $30).
  std::vector<u8> encode(const std::vector<u8> &data, u8 header) {
    plane_type_ = header & 0xC0;
    ctx_type_ = header & 0x30;
    static const u8 kFirst[4] = {1, 7, 3, 0};
    plane_ = kFirst[plane_type_ >> 6];
    memset(state_, 0, sizeof state_);
    memset(mps_, 0, sizeof mps_);
    memset(prev_, 0, sizeof prev_);
    bit_number_ = 0;
    for (int g = 0; g < 8; g++) open_[g] = -1, zeros_[g] = 0;
    codes_.clear();

    const size_t n = data.size();
    if (plane_type_ == 0xC0) {
      for (size_t i = 0; i < n; i++)
        for (int b = 0; b < 8; b++) bit(data[i] >> b & 1);
    } else {
      for (size_t i = 0; i < n; i += 2) {
        const u8 r1 = data[i], r2 = i + 1 < n ? data[i + 1] : 0;
        for (int b = 7; b >= 0; b--) {
          bit(r1 >> b & 1);
          bit(r2 >> b & 1);
        }
      }
    }
    for (int g = 0; g < 8; g++)
      if (open_[g] >= 0) codes_[size_t(open_[g])] = Code{0, 1};  // a run of MPS the decoder stops inside

    std::vector<u8> out(1, u8(header & 0xF0));
    u32 pos = 4;  // the header's low nibble carries the first bits
    for (const Code &c : codes_) {
      for (int k = c.len - 1; k >= 0; k--) {
        if (pos / 8 >= out.size()) out.push_back(0);
        if (c.bits >> k & 1) out[pos / 8] |= u8(0x80 >> (pos % 8));
        pos++;
      }
    }
    out.resize(out.size() + 4, 0);  // the reader looks one byte ahead
    return out;
  }

 private:
  struct Code {
    u32 bits;
    int len;
  };
  struct State {
    u8 generator, on_mps, on_lps;
  };
  static constexpr State kStates[33] = {
      {0, 25, 25}, {0, 2, 1},   {0, 3, 1},   {0, 4, 2},   {0, 5, 3},   {1, 6, 4},   {1, 7, 5},
      {1, 8, 6},   {1, 9, 7},   {2, 10, 8},  {2, 11, 9},  {2, 12, 10}, {2, 13, 11}, {3, 14, 12},
      {3, 15, 13}, {3, 16, 14}, {3, 17, 15}, {4, 18, 16}, {4, 19, 17}, {5, 20, 18}, {5, 21, 19},
      {6, 22, 20}, {6, 23, 21}, {7, 24, 22}, {7, 24, 23}, {0, 26, 1},  {1, 27, 2},  {2, 28, 4},
      {3, 29, 8},  {4, 30, 12}, {5, 31, 16}, {6, 32, 18}, {7, 24, 22}};

  static u32 reversed(u32 v, int width) {
    u32 r = 0;
    for (int i = 0; i < width; i++) r |= (v >> i & 1) << (width - 1 - i);
    return r;
  }

  // Golomb run coder g: "0" is a full run of 2^g MPS; "1" + g bits is a shorter run ended by an LPS.
  bool run_bit(int g, int lps) {
    if (open_[g] < 0) {
      open_[g] = int(codes_.size());
      codes_.push_back(Code{0, 0});
      zeros_[g] = 0;
    }
    if (!lps) {
      if (++zeros_[g] < (1u << g)) return false;
      codes_[size_t(open_[g])] = Code{0, 1};
    } else {
      const u32 payload = reversed((1u << g) - 1 - zeros_[g], g);
      codes_[size_t(open_[g])] = Code{1u << g | payload, g + 1};
    }
    open_[g] = -1;
    return true;
  }

  void bit(int value) {
    switch (plane_type_) {
      case 0x00: plane_ ^= 1; break;
      case 0x40:
        plane_ ^= 1;
        if ((bit_number_ & 0x7F) == 0) plane_ = (plane_ + 2) & 7;
        break;
      case 0x80:
        plane_ ^= 1;
        if ((bit_number_ & 0x7F) == 0) plane_ ^= 2;
        break;
      default: plane_ = bit_number_ & 7; break;
    }
    const u32 p = prev_[plane_];
    u32 ctx = (plane_ & 1) << 4;
    if (ctx_type_ == 0x00) ctx |= ((p >> 6 & 7) << 1) | (p & 1);
    else if (ctx_type_ == 0x10) ctx |= ((p >> 7 & 3) << 2) | (p & 1);
    else if (ctx_type_ == 0x20) ctx |= ((p >> 6 & 3) << 1) | (p & 1);
    else ctx |= ((p >> 7 & 3) << 2) | (p & 3);
    const u8 st = state_[ctx];
    const int lps = value ^ mps_[ctx];
    if (run_bit(kStates[st].generator, lps)) {
      if (lps) {
        if (st < 2) mps_[ctx] ^= 1;
        state_[ctx] = kStates[st].on_lps;
      } else {
        state_[ctx] = kStates[st].on_mps;
      }
    }
    prev_[plane_] = u16(p << 1 | u32(value));
    bit_number_ = (bit_number_ + 1) & 0xFFFF;
  }

  u8 plane_type_ = 0, ctx_type_ = 0;
  int plane_ = 0;
  u8 state_[32], mps_[32];
  u16 prev_[8];
  u32 bit_number_ = 0;
  int open_[8];
  u32 zeros_[8];
  std::vector<Code> codes_;
};

// Picture-like test data: runs, repeated rows, a gradient, and noise, so every probability
// state and every run generator gets used.
inline std::vector<u8> graphics(size_t n, u32 seed) {
  std::mt19937 rng(seed);
  std::vector<u8> v(n);
  for (size_t i = 0; i < n; i++) {
    switch ((i / 96 + seed) % 5) {
      case 0: v[i] = 0; break;
      case 1: v[i] = u8(i & 8 ? 0xF0 : 0x0F); break;
      case 2: v[i] = u8(i * 3); break;
      case 3: v[i] = u8(rng() & rng() & 0xFF); break;
      default: v[i] = u8(rng()); break;
    }
  }
  return v;
}
