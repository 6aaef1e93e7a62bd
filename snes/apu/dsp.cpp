#include "snes/apu/dsp.h"

#include <bit>
#include <cstdlib>
#include <cstring>

#include "runtime/base/state_stream.h"
#include "snes/apu/audio_stats.h"
#include "snes/apu/shadow_mixer.h"

// Samples per envelope or noise step; index 0 never steps.
const u16 kDspRateTable[32] = {0,   2048, 1536, 1280, 1024, 768, 640, 512, 384, 320, 256,
                               192, 160,  128,  96,   80,   64,  48,  40,  32,  24,  20,
                               16,  12,   10,   8,    6,    5,   4,   3,   2,   1};

// The chip's 512-entry Gaussian interpolation table.
const i16 kDspGaussTable[512] = {
    0x000, 0x000, 0x000, 0x000, 0x000, 0x000, 0x000, 0x000, 0x000, 0x000, 0x000, 0x000, 0x000, 0x000, 0x000, 0x000,
    0x001, 0x001, 0x001, 0x001, 0x001, 0x001, 0x001, 0x001, 0x001, 0x001, 0x001, 0x002, 0x002, 0x002, 0x002, 0x002,
    0x002, 0x002, 0x003, 0x003, 0x003, 0x003, 0x003, 0x004, 0x004, 0x004, 0x004, 0x004, 0x005, 0x005, 0x005, 0x005,
    0x006, 0x006, 0x006, 0x006, 0x007, 0x007, 0x007, 0x008, 0x008, 0x008, 0x009, 0x009, 0x009, 0x00A, 0x00A, 0x00A,
    0x00B, 0x00B, 0x00B, 0x00C, 0x00C, 0x00D, 0x00D, 0x00E, 0x00E, 0x00F, 0x00F, 0x00F, 0x010, 0x010, 0x011, 0x011,
    0x012, 0x013, 0x013, 0x014, 0x014, 0x015, 0x015, 0x016, 0x017, 0x017, 0x018, 0x018, 0x019, 0x01A, 0x01B, 0x01B,
    0x01C, 0x01D, 0x01D, 0x01E, 0x01F, 0x020, 0x020, 0x021, 0x022, 0x023, 0x024, 0x024, 0x025, 0x026, 0x027, 0x028,
    0x029, 0x02A, 0x02B, 0x02C, 0x02D, 0x02E, 0x02F, 0x030, 0x031, 0x032, 0x033, 0x034, 0x035, 0x036, 0x037, 0x038,
    0x03A, 0x03B, 0x03C, 0x03D, 0x03E, 0x040, 0x041, 0x042, 0x043, 0x045, 0x046, 0x047, 0x049, 0x04A, 0x04C, 0x04D,
    0x04E, 0x050, 0x051, 0x053, 0x054, 0x056, 0x057, 0x059, 0x05A, 0x05C, 0x05E, 0x05F, 0x061, 0x063, 0x064, 0x066,
    0x068, 0x06A, 0x06B, 0x06D, 0x06F, 0x071, 0x073, 0x075, 0x076, 0x078, 0x07A, 0x07C, 0x07E, 0x080, 0x082, 0x084,
    0x086, 0x089, 0x08B, 0x08D, 0x08F, 0x091, 0x093, 0x096, 0x098, 0x09A, 0x09C, 0x09F, 0x0A1, 0x0A3, 0x0A6, 0x0A8,
    0x0AB, 0x0AD, 0x0AF, 0x0B2, 0x0B4, 0x0B7, 0x0BA, 0x0BC, 0x0BF, 0x0C1, 0x0C4, 0x0C7, 0x0C9, 0x0CC, 0x0CF, 0x0D2,
    0x0D4, 0x0D7, 0x0DA, 0x0DD, 0x0E0, 0x0E3, 0x0E6, 0x0E9, 0x0EC, 0x0EF, 0x0F2, 0x0F5, 0x0F8, 0x0FB, 0x0FE, 0x101,
    0x104, 0x107, 0x10B, 0x10E, 0x111, 0x114, 0x118, 0x11B, 0x11E, 0x122, 0x125, 0x129, 0x12C, 0x130, 0x133, 0x137,
    0x13A, 0x13E, 0x141, 0x145, 0x148, 0x14C, 0x150, 0x153, 0x157, 0x15B, 0x15F, 0x162, 0x166, 0x16A, 0x16E, 0x172,
    0x176, 0x17A, 0x17D, 0x181, 0x185, 0x189, 0x18D, 0x191, 0x195, 0x19A, 0x19E, 0x1A2, 0x1A6, 0x1AA, 0x1AE, 0x1B2,
    0x1B7, 0x1BB, 0x1BF, 0x1C3, 0x1C8, 0x1CC, 0x1D0, 0x1D5, 0x1D9, 0x1DD, 0x1E2, 0x1E6, 0x1EB, 0x1EF, 0x1F3, 0x1F8,
    0x1FC, 0x201, 0x205, 0x20A, 0x20F, 0x213, 0x218, 0x21C, 0x221, 0x226, 0x22A, 0x22F, 0x233, 0x238, 0x23D, 0x241,
    0x246, 0x24B, 0x250, 0x254, 0x259, 0x25E, 0x263, 0x267, 0x26C, 0x271, 0x276, 0x27B, 0x280, 0x284, 0x289, 0x28E,
    0x293, 0x298, 0x29D, 0x2A2, 0x2A6, 0x2AB, 0x2B0, 0x2B5, 0x2BA, 0x2BF, 0x2C4, 0x2C9, 0x2CE, 0x2D3, 0x2D8, 0x2DC,
    0x2E1, 0x2E6, 0x2EB, 0x2F0, 0x2F5, 0x2FA, 0x2FF, 0x304, 0x309, 0x30E, 0x313, 0x318, 0x31D, 0x322, 0x326, 0x32B,
    0x330, 0x335, 0x33A, 0x33F, 0x344, 0x349, 0x34E, 0x353, 0x357, 0x35C, 0x361, 0x366, 0x36B, 0x370, 0x374, 0x379,
    0x37E, 0x383, 0x388, 0x38C, 0x391, 0x396, 0x39B, 0x39F, 0x3A4, 0x3A9, 0x3AD, 0x3B2, 0x3B7, 0x3BB, 0x3C0, 0x3C5,
    0x3C9, 0x3CE, 0x3D2, 0x3D7, 0x3DC, 0x3E0, 0x3E5, 0x3E9, 0x3ED, 0x3F2, 0x3F6, 0x3FB, 0x3FF, 0x403, 0x408, 0x40C,
    0x410, 0x415, 0x419, 0x41D, 0x421, 0x425, 0x42A, 0x42E, 0x432, 0x436, 0x43A, 0x43E, 0x442, 0x446, 0x44A, 0x44E,
    0x452, 0x455, 0x459, 0x45D, 0x461, 0x465, 0x468, 0x46C, 0x470, 0x473, 0x477, 0x47A, 0x47E, 0x481, 0x485, 0x488,
    0x48C, 0x48F, 0x492, 0x496, 0x499, 0x49C, 0x49F, 0x4A2, 0x4A6, 0x4A9, 0x4AC, 0x4AF, 0x4B2, 0x4B5, 0x4B7, 0x4BA,
    0x4BD, 0x4C0, 0x4C3, 0x4C5, 0x4C8, 0x4CB, 0x4CD, 0x4D0, 0x4D2, 0x4D5, 0x4D7, 0x4D9, 0x4DC, 0x4DE, 0x4E0, 0x4E3,
    0x4E5, 0x4E7, 0x4E9, 0x4EB, 0x4ED, 0x4EF, 0x4F1, 0x4F3, 0x4F5, 0x4F6, 0x4F8, 0x4FA, 0x4FB, 0x4FD, 0x4FF, 0x500,
    0x502, 0x503, 0x504, 0x506, 0x507, 0x508, 0x50A, 0x50B, 0x50C, 0x50D, 0x50E, 0x50F, 0x510, 0x511, 0x511, 0x512,
    0x513, 0x514, 0x514, 0x515, 0x516, 0x516, 0x517, 0x517, 0x517, 0x518, 0x518, 0x518, 0x518, 0x518, 0x519, 0x519,
};

namespace {

inline i32 clamp16(i32 v) { return v < -32768 ? -32768 : v > 32767 ? 32767 : v; }

inline u16 ram_word(const SDsp *d, u16 address) {
  return u16(d->ram[address] | (d->ram[u16(address + 1)] << 8));
}

// ADSR1, ADSR2 and GAIN ($x5-$x7) decoded into the voice's envelope fields.
void apply_envelope_register(DspVoice *vc, u8 reg, u8 value) {
  switch (reg) {
    case 0x5:
      vc->attack_period = kDspRateTable[(value & 15) * 2 + 1];
      vc->decay_period = kDspRateTable[((value >> 4) & 7) * 2 + 16];
      vc->use_gain = !(value & 0x80);
      break;
    case 0x6:
      vc->sustain_period = kDspRateTable[value & 31];
      vc->sustain_level = u16(((value >> 5) + 1) * 256);
      break;
    default:
      vc->direct_gain = !(value & 0x80);
      if (value & 0x80) {
        vc->gain_mode = (value >> 5) & 3;
        vc->gain_period = kDspRateTable[value & 31];
      } else {
        vc->direct_level = u16((value & 0x7F) << 4);
      }
      break;
  }
}

inline u16 echo_address(const SDsp *d) { return u16(d->esa + 4 * d->echo_pos); }

// The buffer's frame at the echo position enters the filter history at idx; returns its address.
inline u16 echo_take(SDsp *d, u8 idx) {
  const u16 a = echo_address(d);
  d->fir_hist_l[idx] = i16(i16(ram_word(d, a)) >> 1);
  d->fir_hist_r[idx] = i16(i16(ram_word(d, u16(a + 2))) >> 1);
  return a;
}

inline void echo_advance(SDsp *d, u8 idx) {
  d->fir_index = (idx + 1) & 7;
  d->echo_pos++;
  d->echo_remaining--;
  if (d->echo_remaining == 0) {
    d->echo_remaining = d->echo_length;
    d->echo_pos = 0;
  }
}

// Whether the filter's output is heard through the echo volumes or fed back into the buffer;
// otherwise only the history moves on.
inline bool echo_filter_used(const SDsp *d) { return d->evol_l || d->evol_r || (d->echo_write && d->efb); }

// One sample of the echo unit: the buffer's frame at the echo position enters the history, the
// filter's output joins (left, right), and with echo writes on the frame is replaced by the
// input (from the echo-enabled voices) plus the feedback. The reference path filters always.
void echo(SDsp *d, i32 *left, i32 *right, i32 in_l, i32 in_r, bool reference) {
  const u8 idx = d->fir_index & 7;  // may come from a state file
  const u16 a = echo_take(d, idx);

  i32 echo_side[2] = {0, 0};
  if (reference || echo_filter_used(d)) {
    const i16 *hist[2] = {d->fir_hist_l, d->fir_hist_r};
    for (int side = 0; side < 2; side++) {
      i32 sum = 0;
      for (int k = 0; k < 7; k++) sum += (hist[side][(idx + 1 + k) & 7] * d->fir[k]) >> 6;
      sum = i16(sum) + ((hist[side][idx] * d->fir[7]) >> 6);
      echo_side[side] = clamp16(sum) & ~1;
    }
    *left = clamp16(*left + ((echo_side[0] * d->evol_l) >> 7));
    *right = clamp16(*right + ((echo_side[1] * d->evol_r) >> 7));
  }

  if (d->echo_write) {
    i32 fb_l = clamp16(in_l + ((echo_side[0] * d->efb) >> 7)) & 0xFFFE;
    i32 fb_r = clamp16(in_r + ((echo_side[1] * d->efb) >> 7)) & 0xFFFE;
    d->ram[a] = u8(fb_l);
    d->ram[u16(a + 1)] = u8(fb_l >> 8);
    d->ram[u16(a + 2)] = u8(fb_r);
    d->ram[u16(a + 3)] = u8(fb_r >> 8);
  }
  echo_advance(d, idx);
}

// The voice's input this sample: the noise generator, or four samples through the Gaussian
// table at the counter's phase.
inline i32 voice_sample(const SDsp *d, const DspVoice &vc) {
  if (vc.noise_on) return d->noise;
  const int n = vc.counter >> 12, i = (vc.counter >> 4) & 255;
  const i16 *g = kDspGaussTable;
  i32 sum = (g[255 - i] * vc.samples[n]) >> 10;
  sum += (g[511 - i] * vc.samples[n + 1]) >> 10;
  sum += (g[256 + i] * vc.samples[n + 2]) >> 10;
  sum = i16(sum);
  sum += (g[i] * vc.samples[n + 3]) >> 10;
  return clamp16(sum) >> 1;
}

// The block's 16 scaled nibbles through its prediction filter, with the last two samples as
// the filter's history; kept to 15 bits, sign-extended.
template <int kFilter>
inline void brr_filter(DspVoice &vc, const i32 *x) {
  i32 p1 = vc.last, p2 = vc.prev;
  for (int k = 0; k < 16; k++) {
    i32 s = x[k];
    if constexpr (kFilter == 1) s += p1 + (-p1 >> 4);
    if constexpr (kFilter == 2) s += 2 * p1 + ((-3 * p1) >> 5) - p2 + (p2 >> 4);
    if constexpr (kFilter == 3) s += 2 * p1 + ((-13 * p1) >> 6) - p2 + ((3 * p2) >> 4);
    s = clamp16(s);
    s = i16(u16(s) << 1) >> 1;
    vc.samples[3 + k] = i16(s);
    p2 = p1;
    p1 = s;
  }
  vc.last = i16(p1);
  vc.prev = i16(p2);
}

}  // namespace

SDsp *dsp_new(u8 *ram) {
  SDsp *d = static_cast<SDsp *>(calloc(1, sizeof(SDsp)));
  if (!d) return nullptr;
  d->ram = ram;
  d->shadow = shadow_new();
  return d;
}

void dsp_free(SDsp *dsp) {
  if (!dsp) return;
  shadow_free(dsp->shadow);
  free(dsp);
}

void dsp_reset(SDsp *d) {
  d->output_muted = 0;
  memset(d->regs, 0, sizeof d->regs);
  d->regs[0x7C] = 0xFF;
  memset(d->voices, 0, sizeof d->voices);
  // The envelope fields follow the cleared registers: ADSR1 = 0 selects GAIN, GAIN = 0 is a
  // direct level of 0. A program that sets GAIN without touching ADSR1 is then heard.
  for (DspVoice &vc : d->voices)
    for (u8 reg = 0x5; reg <= 0x7; reg++) apply_envelope_register(&vc, reg, 0);
  d->dir = 0;
  d->odd_sample = 0;
  d->mute = 1;
  d->soft_reset = 1;
  d->mvol_l = d->mvol_r = 0;
  d->noise = i16(0xC000);  // $4000 sign-extended from 15 bits
  d->noise_period = d->noise_count = 0;
  d->echo_write = 0;
  d->evol_l = d->evol_r = d->efb = 0;
  d->esa = 0;
  d->echo_length = 1;
  d->echo_remaining = 1;
  d->echo_pos = 0;
  d->fir_index = 0;
  memset(d->fir, 0, sizeof d->fir);
  memset(d->fir_hist_l, 0, sizeof d->fir_hist_l);
  memset(d->fir_hist_r, 0, sizeof d->fir_hist_r);
  memset(d->ring, 0, sizeof d->ring);
  d->ring_write = d->ring_read = 0;
}

u8 dsp_read(const SDsp *d, u8 address) {
  address &= 0x7F;
  return address == 0x4C ? 0 : d->regs[address];
}

void dsp_write(SDsp *d, u8 address, u8 value) {
  address &= 0x7F;
  audio_stats_note_dsp_write(address, value);
  const int v = address >> 4;
  DspVoice &vc = d->voices[v];
  switch (address & 15) {
    case 0x0: vc.vol_l = i8(value); break;
    case 0x1: vc.vol_r = i8(value); break;
    case 0x2: vc.pitch = u16((vc.pitch & 0xFF00) | value); break;
    case 0x3: vc.pitch = u16(((value << 8) | (vc.pitch & 0xFF)) & 0x3FFF); break;
    case 0x4: vc.srcn = value; break;
    case 0x5:
    case 0x6:
    case 0x7:
      apply_envelope_register(&vc, address & 15, value);
      break;
    case 0xC:
      switch (v) {
        case 0: d->mvol_l = i8(value); break;
        case 1: d->mvol_r = i8(value); break;
        case 2: d->evol_l = i8(value); break;
        case 3: d->evol_r = i8(value); break;
        case 4:
          for (int k = 0; k < 8; k++)
            if (value & (1 << k)) d->voices[k].key_on = 1;
          break;
        case 5:
          for (int k = 0; k < 8; k++) d->voices[k].key_off = (value >> k) & 1;
          break;
        case 6:
          d->soft_reset = value >> 7;
          d->mute = (value >> 6) & 1;
          d->echo_write = !(value & 0x20);
          d->noise_period = kDspRateTable[value & 31];
          break;
        default:  // ENDX: any write clears every end flag
          d->regs[0x7C] = 0;
          return;
      }
      break;
    case 0xD:
      switch (v) {
        case 0: d->efb = i8(value); break;
        case 2:
          for (int k = 0; k < 8; k++) d->voices[k].pmod = (value >> k) & 1;
          break;
        case 3:
          for (int k = 0; k < 8; k++) d->voices[k].noise_on = (value >> k) & 1;
          break;
        case 4:
          for (int k = 0; k < 8; k++) d->voices[k].echo_on = (value >> k) & 1;
          break;
        case 5: d->dir = u16(value << 8); break;
        case 6: d->esa = u16(value << 8); break;
        case 7: d->echo_length = (value & 15) ? u16((value & 15) << 9) : 1; break;
        default: break;
      }
      break;
    case 0xF: d->fir[v] = i8(value); break;
    default: break;
  }
  d->regs[address] = value;
}

void dsp_brr_decode_block(SDsp *d, int v) {
  DspVoice &vc = d->voices[v];
  vc.samples[0] = vc.samples[16];
  vc.samples[1] = vc.samples[17];
  vc.samples[2] = vc.samples[18];
  if (vc.brr_flags & 1) {
    vc.brr_addr = ram_word(d, u16(d->dir + 4 * vc.srcn + 2));
    if (vc.brr_flags == 1) {
      vc.env_state = kEnvRelease;
      vc.env = 0;
    }
    d->regs[0x7C] |= u8(1 << v);
  }
  const u8 header = d->ram[vc.brr_addr];
  const int shift = header >> 4;
  vc.brr_flags = header & 3;
  i32 x[16];
  for (int k = 0; k < 16; k++) {
    const u8 byte = d->ram[u16(vc.brr_addr + 1 + (k >> 1))];
    const int n = i8(k & 1 ? u8(byte << 4) : byte) >> 4;  // signed nibble, high one first
    x[k] = shift <= 12 ? (n * (1 << shift)) >> 1 : (n < 0 ? -2048 : 0);
  }
  vc.brr_addr = u16(vc.brr_addr + 9);
  switch ((header >> 2) & 3) {
    case 0: brr_filter<0>(vc, x); break;
    case 1: brr_filter<1>(vc, x); break;
    case 2: brr_filter<2>(vc, x); break;
    default: brr_filter<3>(vc, x); break;
  }
}

namespace {

inline void envelope_step(DspVoice *vc) {
  i32 e = vc->env;
  if (vc->env_state == kEnvRelease) {
    e -= 8;
    vc->env = u16(e < 0 ? 0 : e);
    return;
  }
  if (vc->use_gain) {
    switch (vc->gain_mode & 3) {
      case 0: e -= 32; break;
      case 1: e -= ((e - 1) >> 8) + 1; break;
      case 2: e += 32; break;
      default: e += e < 0x600 ? 32 : 8; break;
    }
  } else if (vc->env_state == kEnvAttack) {
    e += vc->attack_period == 1 ? 1024 : 32;
  } else {
    e -= ((e - 1) >> 8) + 1;
  }
  e = e < 0 ? 0 : e > 2047 ? 2047 : e;
  vc->env = u16(e);
  if (vc->env_state == kEnvAttack) {
    if (e >= 0x7E0) vc->env_state = kEnvDecay;
  } else if (vc->env_state == kEnvDecay) {
    if (e < vc->sustain_level) vc->env_state = kEnvSustain;
  }
}

// The pitch counter moves on (modulated by the previous voice's output) and a new BRR block
// is decoded whenever it wraps.
inline void advance_counter(SDsp *d, int v) {
  DspVoice &vc = d->voices[v];
  u32 step = vc.pitch;
  if (v > 0 && vc.pmod) {
    u16 s = u16((((d->voices[v - 1].out >> 4) + 1024) * i32(vc.pitch)) >> 10);
    step = s > 0x3FFF ? 0x3FFF : s;
  }
  if (u32(vc.counter) + step > 0xFFFF) dsp_brr_decode_block(d, v);
  vc.counter = u16(vc.counter + step);
}

// A released voice whose envelope has reached 0 and that waits for no key-on stays silent
// whatever the key-off, soft-reset and envelope logic do this sample; only its sample walk
// (BRR blocks, ENDX) and the ENVX/OUTX bytes the SPC700 can read still change.
inline bool voice_silent(const DspVoice &vc) {
  return vc.env == 0 && vc.env_state == kEnvRelease && !vc.key_on;
}

inline void silent_voice_step(SDsp *d, int v) {
  if (d->voices[v].pitch) advance_counter(d, v);  // pitch 0 stands still, modulated or not
  d->voices[v].out = 0;
  d->regs[16 * v + 8] = 0;
  d->regs[16 * v + 9] = 0;
}

inline void voice_step(SDsp *d, int v) {
  DspVoice &vc = d->voices[v];
  advance_counter(d, v);

  // The sample is taken from the samples as they stand now, but only matters when the
  // envelope below ends above zero; a key-on clears the samples, so it takes it first.
  i32 s = 0;
  bool have_sample = false;

  if (d->odd_sample) {
    if (vc.key_off) {
      vc.env_state = kEnvRelease;
    } else if (vc.key_on) {
      s = voice_sample(d, vc);
      have_sample = true;
      vc.key_on = 0;
      vc.brr_flags = 0;
      vc.brr_addr = ram_word(d, u16(d->dir + 4 * vc.srcn));
      memset(vc.samples, 0, sizeof vc.samples);
      vc.env = 0;
      vc.env_state = kEnvAttack;
    }
  }
  if (d->soft_reset) {
    vc.env_state = kEnvRelease;
    vc.env = 0;
  }

  if (vc.env_state != kEnvRelease && vc.use_gain && vc.direct_gain) {
    vc.env = vc.direct_level;
  } else if (vc.env_state == kEnvRelease) {
    envelope_step(&vc);
  } else {
    u16 period;
    if (vc.use_gain)
      period = vc.gain_period;
    else if (vc.env_state == kEnvAttack)
      period = vc.attack_period;
    else if (vc.env_state == kEnvDecay)
      period = vc.decay_period;
    else
      period = vc.sustain_period;
    if (period != 0) {
      vc.rate_count++;
      if (vc.rate_count >= period) {  // >= so a count loaded past its period still steps
        vc.rate_count = 0;
        envelope_step(&vc);
      }
    }
  }

  d->regs[16 * v + 8] = u8(vc.env >> 4);
  if (vc.env == 0) {
    vc.out = 0;
  } else {
    if (!have_sample) s = voice_sample(d, vc);
    vc.out = i16((i64(s) * vc.env) >> 11);
  }
  d->regs[16 * v + 9] = u8(vc.out >> 7);
}

}  // namespace

void dsp_envelope_step(DspVoice *vc) { envelope_step(vc); }

void dsp_voice_step(SDsp *d, int v) { voice_step(d, v); }

bool g_dsp_reference_path = false;

namespace {

inline void noise_step(SDsp *d) {
  if (d->noise_period == 0) return;
  d->noise_count++;
  if (d->noise_count >= d->noise_period) {
    i32 n = d->noise;
    i32 next = (((n ^ (n >> 1)) & 1) << 14) | ((n >> 1) & 0x3FFF);
    d->noise = i16(u16(next << 1)) >> 1;
    d->noise_count = 0;
  }
}

// The sample's frame into the output ring, unless output is held back; a full ring drops it.
// Either way the telemetry hears of it.
inline void ring_push(SDsp *d, i32 left, i32 right) {
  if (d->output_muted) return;
  u32 occupancy = d->ring_write - d->ring_read;
  bool dropped = occupancy >= kDspRingFrames;
  if (!dropped) {
    i16 *slot = d->ring[d->ring_write & (kDspRingFrames - 1)];
    slot[0] = i16(left);
    slot[1] = i16(right);
    d->ring_write++;
    occupancy++;
  }
  audio_stats_sample(i16(left), i16(right), dropped, occupancy);
}

// What follows the echo in every sample.
inline void end_sample(SDsp *d, i32 left, i32 right) {
  if (d->mute) left = right = 0;
  noise_step(d);  // the voices above used the value from before the step
  ring_push(d, left, right);
  d->odd_sample = !d->odd_sample;
}

// One sample through every voice, the mix and the echo. Off the reference path, silent voices
// and an unheard filter are skipped.
void mixed_sample(SDsp *d, bool reference) {
  i32 left = 0, right = 0, in_l = 0, in_r = 0;
  for (int v = 0; v < 8; v++) {
    if (!reference && voice_silent(d->voices[v])) {
      silent_voice_step(d, v);  // adds nothing to the mix or the echo input
      continue;
    }
    voice_step(d, v);
    const DspVoice &vc = d->voices[v];
    const i32 l = (vc.out * vc.vol_l) >> 6, r = (vc.out * vc.vol_r) >> 6;
    left = clamp16(left + l);
    right = clamp16(right + r);
    if (vc.echo_on) {
      in_l = clamp16(in_l + l);
      in_r = clamp16(in_r + r);
    }
  }
  left = clamp16((left * d->mvol_l) >> 7);
  right = clamp16((right * d->mvol_r) >> 7);
  if (d->shadow) {
    i16 sl, sr;
    shadow_process(d->shadow, d, i16(left), i16(right), &sl, &sr);
    left = sl;
    right = sr;
  }
  echo(d, &left, &right, in_l, in_r, reference);
  end_sample(d, left, right);
}

// The voices whose sample walk moves on (bit v for voice v) while no voice can sound and no
// shadow mixer listens; -1 otherwise. A silent voice stays silent until a key-on, which only a
// register write brings, so such a state holds for any run of samples.
inline int idle_walkers(const SDsp *d) {
  if (d->shadow && d->shadow->enabled) return -1;
  u32 walking = 0;
  for (int v = 0; v < 8; v++) {
    const DspVoice &vc = d->voices[v];
    if (!voice_silent(vc)) return -1;
    if (vc.pitch) walking |= 1u << v;  // pitch 0 stands still, modulated or not
  }
  return int(walking);
}

inline bool echo_history_zero(const SDsp *d) {
  i16 any = 0;
  for (int k = 0; k < 8; k++) any |= i16(d->fir_hist_l[k] | d->fir_hist_r[k]);
  return any == 0;
}

// n samples of an idle S-DSP. Its mix is silent, so only the voices' sample walks, the echo
// unit, the noise generator and the ring move. Where the echo unit filters or writes, a frame
// of zeros over a zero history leaves the filter at zero and the frame as it was, so such a
// sample only moves the echo position on.
void idle_run(SDsp *d, u32 n, u32 walking) {
  for (int v = 0; v < 8; v++) {
    d->voices[v].out = 0;
    d->regs[16 * v + 8] = 0;
    d->regs[16 * v + 9] = 0;
  }
  const bool echo_busy = echo_filter_used(d) || d->echo_write;
  // How many of the newest history entries are zero on both sides.
  u32 zero_run = echo_busy && echo_history_zero(d) ? 8 : 0;
  for (u32 k = 0; k < n; k++) {
    for (u32 m = walking; m; m &= m - 1) advance_counter(d, std::countr_zero(m));
    i32 left = 0, right = 0;
    const u8 idx = d->fir_index & 7;
    if (!echo_busy) {
      echo_take(d, idx);
      echo_advance(d, idx);
    } else if (zero_run >= 7 && (ram_word(d, echo_address(d)) | ram_word(d, u16(echo_address(d) + 2))) == 0) {
      d->fir_hist_l[idx] = d->fir_hist_r[idx] = 0;
      echo_advance(d, idx);
      zero_run++;
    } else {
      echo(d, &left, &right, 0, 0, false);
      zero_run = (d->fir_hist_l[idx] | d->fir_hist_r[idx]) ? 0 : zero_run + 1;
    }
    end_sample(d, left, right);
  }
}

}  // namespace

void dsp_run_samples(SDsp *d, u32 n) {
  const bool reference = g_dsp_reference_path;
  for (; n > 0; n--) {
    const int walking = reference ? -1 : idle_walkers(d);
    if (walking >= 0) {
      idle_run(d, n, u32(walking));
      return;
    }
    mixed_sample(d, reference);
  }
}

void dsp_step(SDsp *d) { dsp_run_samples(d, 1); }

u32 dsp_ring_available(const SDsp *d) { return d ? d->ring_write - d->ring_read : 0; }

void dsp_ring_peek(const SDsp *d, u32 n, i16 *left, i16 *right) {
  const i16 *slot = d->ring[(d->ring_read + n) & (kDspRingFrames - 1)];
  *left = slot[0];
  *right = slot[1];
}

void dsp_ring_consume(SDsp *d, u32 n) {
  u32 avail = d->ring_write - d->ring_read;
  if (n > avail) n = avail;
  d->ring_read += n;
  if (n) audio_stats_note_consume(n, avail - n);
}

u32 dsp_ring_write_pos(const SDsp *d) { return d ? d->ring_write : 0; }

void dsp_ring_set_write_pos(SDsp *d, u32 pos) {
  if (!d) return;
  d->ring_write = i32(pos - d->ring_read) < 0 ? d->ring_read : pos;
}

void dsp_ring_snapshot(const SDsp *d, DspRingSnapshot *out) {
  if (!d || !out) return;
  memcpy(out->ring, d->ring, sizeof out->ring);
  out->ring_write = d->ring_write;
  out->ring_read = d->ring_read;
}

void dsp_ring_restore(SDsp *d, const DspRingSnapshot *in) {
  if (!d || !in) return;
  memcpy(d->ring, in->ring, sizeof d->ring);
  d->ring_write = in->ring_write;
  d->ring_read = in->ring_read;
}

namespace {

void voice_save_load(DspVoice &vc, StateStream *s) {
  u8 pad = 0;
  state_field(s, vc.pitch);
  state_field(s, vc.counter);
  state_field(s, vc.pmod);
  state_field(s, pad);
  state_field(s, vc.samples);
  state_field(s, vc.srcn);
  pad = 0;
  state_field(s, pad);
  state_field(s, vc.brr_addr);
  state_field(s, vc.brr_flags);
  pad = 0;
  state_field(s, pad);
  state_field(s, vc.last);
  state_field(s, vc.prev);
  state_field(s, vc.noise_on);
  pad = 0;
  state_field(s, pad);
  state_field(s, vc.attack_period);
  state_field(s, vc.decay_period);
  state_field(s, vc.sustain_period);
  state_field(s, vc.gain_period);
  state_field(s, vc.rate_count);
  state_field(s, vc.env_state);
  pad = 0;
  state_field(s, pad);
  state_field(s, vc.sustain_level);
  state_field(s, vc.use_gain);
  state_field(s, vc.gain_mode);
  state_field(s, vc.direct_gain);
  pad = 0;
  state_field(s, pad);
  state_field(s, vc.direct_level);
  state_field(s, vc.env);
  state_field(s, vc.key_on);
  state_field(s, vc.key_off);
  state_field(s, vc.out);
  state_field(s, vc.vol_l);
  state_field(s, vc.vol_r);
  state_field(s, vc.echo_on);
  pad = 0;
  state_field(s, pad);
}

}  // namespace

void dsp_save_load(SDsp *d, StateStream *s) {
  u8 pad[4] = {};
  state_field(s, d->regs);
  for (DspVoice &vc : d->voices) voice_save_load(vc, s);
  state_field(s, d->dir);
  state_field(s, d->odd_sample);
  state_field(s, d->mute);
  state_field(s, d->soft_reset);
  state_field(s, d->mvol_l);
  state_field(s, d->mvol_r);
  s->io(s, pad, 1);
  state_field(s, d->noise);
  state_field(s, d->noise_period);
  state_field(s, d->noise_count);
  state_field(s, d->echo_write);
  state_field(s, d->evol_l);
  state_field(s, d->evol_r);
  state_field(s, d->efb);
  state_field(s, d->esa);
  state_field(s, d->echo_length);
  state_field(s, d->echo_remaining);
  state_field(s, d->echo_pos);
  state_field(s, d->fir_index);
  state_field(s, d->fir);
  pad[0] = 0;
  s->io(s, pad, 1);
  state_field(s, d->fir_hist_l);
  state_field(s, d->fir_hist_r);
  state_field(s, d->ring);
  state_field(s, d->ring_write);
  state_field(s, d->ring_read);
  memset(pad, 0, sizeof pad);
  s->io(s, pad, 4);
  // A ring that claims more than it holds would have the audio thread read the same frames
  // over and over; keep the newest ring's worth.
  if (state_stream_fills(s) && d->ring_write - d->ring_read > kDspRingFrames) d->ring_read = d->ring_write - kDspRingFrames;
}
