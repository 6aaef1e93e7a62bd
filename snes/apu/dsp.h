// The S-DSP: eight BRR voices with pitch modulation, noise, ADSR/GAIN envelopes and stereo
// volume, the master mix and the echo unit with its 8-tap FIR, one stereo frame per call into
// an 8192-frame output ring that the audio thread drains under the guest lock.
#pragma once

#include "runtime/base/types.h"

struct ShadowMixer;
struct StateStream;

struct DspVoice {
  u16 pitch;
  u16 counter;      // bits 12-15 select the sample, bits 4-11 the interpolation phase
  u8 pmod;
  i16 samples[19];  // last three of the previous block, then the 16 of the current one
  u8 srcn;
  u16 brr_addr;
  u8 brr_flags;     // end and loop bits of the current block
  i16 last, prev;
  u8 noise_on;
  u16 attack_period, decay_period, sustain_period, gain_period;
  u16 rate_count;
  u8 env_state;     // kEnv*
  u16 sustain_level;
  u8 use_gain;
  u8 gain_mode;
  u8 direct_gain;
  u16 direct_level;
  u16 env;          // 0-2047
  u8 key_on;
  u8 key_off;
  i16 out;          // this sample's output; feeds the next voice's pitch modulation
  i8 vol_l, vol_r;
  u8 echo_on;
};

enum : u8 { kEnvAttack = 0, kEnvDecay = 1, kEnvSustain = 2, kEnvRelease = 4 };

constexpr u32 kDspRingFrames = 8192;
constexpr u32 kDspBlockSize = 33664;  // the S-DSP's block in a machine state image

struct SDsp {
  u8 *ram;  // the board's audio RAM; not owned
  u8 output_muted;
  ShadowMixer *shadow;
  u8 regs[128];
  DspVoice voices[8];
  u16 dir;
  u8 odd_sample;
  u8 mute;
  u8 soft_reset;
  i8 mvol_l, mvol_r;
  i16 noise;  // 15-bit LFSR, sign-extended
  u16 noise_period;
  u16 noise_count;
  u8 echo_write;
  i8 evol_l, evol_r, efb;
  u16 esa;
  u16 echo_length;
  u16 echo_remaining;
  u16 echo_pos;
  u8 fir_index;
  i8 fir[8];
  i16 fir_hist_l[8], fir_hist_r[8];
  i16 ring[kDspRingFrames][2];
  u32 ring_write, ring_read;
};

struct DspRingSnapshot {
  i16 ring[kDspRingFrames][2];
  u32 ring_write, ring_read;
};

extern const u16 kDspRateTable[32];
extern const i16 kDspGaussTable[512];

SDsp *dsp_new(u8 *ram);
void dsp_free(SDsp *dsp);
void dsp_reset(SDsp *dsp);
u8 dsp_read(const SDsp *dsp, u8 address);
void dsp_write(SDsp *dsp, u8 address, u8 value);
// One stereo frame into the ring; dsp_run_samples makes n, exactly as n calls of dsp_step
// would, and runs those of a DSP with every voice silent in one pass.
void dsp_step(SDsp *dsp);
void dsp_run_samples(SDsp *dsp, u32 n);
// Set by tests to send every sample through every voice and the whole echo filter, the path
// the silent shortcuts must match.
extern bool g_dsp_reference_path;
void dsp_save_load(SDsp *dsp, StateStream *s);

// Voice-level steps, exposed for tests.
void dsp_voice_step(SDsp *dsp, int v);
void dsp_envelope_step(DspVoice *voice);
void dsp_brr_decode_block(SDsp *dsp, int v);

// The output ring; call with the guest lock held.
u32 dsp_ring_available(const SDsp *dsp);
void dsp_ring_peek(const SDsp *dsp, u32 n, i16 *left, i16 *right);
void dsp_ring_consume(SDsp *dsp, u32 n);
u32 dsp_ring_write_pos(const SDsp *dsp);
void dsp_ring_set_write_pos(SDsp *dsp, u32 pos);
void dsp_ring_snapshot(const SDsp *dsp, DspRingSnapshot *out);
void dsp_ring_restore(SDsp *dsp, const DspRingSnapshot *in);
