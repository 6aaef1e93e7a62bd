// The optional S-DSP shadow mixer (DROVANE_AUDIO_SHADOW): a floating-point re-mix of the
// eight voices with cubic interpolation that replaces the chip-faithful mix only while the
// loudness envelopes of the two agree over long windows; it reverts and says why otherwise.
#pragma once

#include "runtime/base/types.h"

struct SDsp;

constexpr u32 kShadowWindowPoints = 1024;
constexpr u32 kShadowDecimation = 64;

struct ShadowMixer {
  float level_canon_l, level_canon_r, level_shadow_l, level_shadow_r;
  float window_canon[kShadowWindowPoints][2];
  float window_shadow[kShadowWindowPoints][2];
  u32 window_fill;
  u32 decimation;
  u32 bad_streak;
  float gain;
  u8 calibrated;
  float cal_ratio[3];
  u32 cal_count;
  u8 active;
  u32 required;
  u32 good_streak;
  char pending_message[160];
  u32 enabled;
};

struct ShadowWindow {
  bool completed;
  double correlation;
  double ratio;
};

// Null unless DROVANE_AUDIO_SHADOW is set to something other than "0".
ShadowMixer *shadow_new();
void shadow_free(ShadowMixer *shadow);
void shadow_reset(ShadowMixer *shadow);
void shadow_process(ShadowMixer *shadow, const SDsp *dsp, i16 left, i16 right, i16 *out_left, i16 *out_right);
void shadow_remix(const ShadowMixer *shadow, const SDsp *dsp, float *left, float *right);
ShadowWindow shadow_analyse(ShadowMixer *shadow, float canon_l, float canon_r, float shadow_l, float shadow_r);
void shadow_judge(ShadowMixer *shadow, float canon_l, float canon_r, float shadow_l, float shadow_r);
