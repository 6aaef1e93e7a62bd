/*
 * Renders the S-DSP voices again in floating point and decides, window by window, whether that
 * result may replace the hardware samples. shadow_process drives it once per output sample:
 * shadow_remix renders, shadow_judge passes both mixes to shadow_analyse, and a finished window
 * moves the calibration and streak state that selects the output. A window takes 1024 points of 64
 * calls, so 65536 calls in order.
 */
#include "snes/apu/shadow_mixer.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/base/env_switch.h"
#include "snes/apu/dsp.h"

namespace {

EnvSwitch s_shadow_switch{"DROVANE_AUDIO_SHADOW"};

constexpr float kLevelRate = 0.0075f;
constexpr u32 kLagPoints = 56;
// With this count the indexes stay inside the window: lag 0 reads shadow points 56 to 1023, lag 56
// reads 0 to 967.
constexpr u32 kCorrPoints = kShadowWindowPoints - kLagPoints;  // 968

// Pearson correlation of canonical points [56, 1024) against shadow points shifted back by lag,
// for one channel; false when either side is flat.
bool channel_correlation(const ShadowMixer *m, int ch, u32 lag, double *out) {
  double mc = 0, ms = 0;
  for (u32 k = 0; k < kCorrPoints; k++) {
    mc += m->window_canon[kLagPoints + k][ch];
    ms += m->window_shadow[kLagPoints - lag + k][ch];
  }
  mc /= kCorrPoints;
  ms /= kCorrPoints;
  double sxy = 0, sxx = 0, syy = 0;
  for (u32 k = 0; k < kCorrPoints; k++) {
    double x = m->window_canon[kLagPoints + k][ch] - mc;
    double y = m->window_shadow[kLagPoints - lag + k][ch] - ms;
    sxy += x * y;
    sxx += x * x;
    syy += y * y;
  }
  if (sxx <= 1e-12 || syy <= 1e-12) return false;
  *out = sxy / std::sqrt(sxx * syy);
  return true;
}

}  // namespace

ShadowMixer *shadow_new() {
  const char *v = env_switch_value(&s_shadow_switch);
  if (!v || strcmp(v, "0") == 0) return nullptr;
  ShadowMixer *m = static_cast<ShadowMixer *>(malloc(sizeof(ShadowMixer)));
  if (!m) return nullptr;
  // The memset in here clears enabled too, so this must run before enabled is set.
  shadow_reset(m);
  m->enabled = 1;
  fprintf(stderr, "[audio] SNES S-DSP shadow mixer ARMED (verified-enhancement; reverts to hardware mix on divergence)\n");
  return m;
}

void shadow_free(ShadowMixer *shadow) { free(shadow); }

void shadow_reset(ShadowMixer *m) {
  memset(m, 0, sizeof *m);
  m->gain = 1.0f;
  m->required = 1;
}

void shadow_remix(const ShadowMixer *m, const SDsp *d, float *left, float *right) {
  float sum_l = 0, sum_r = 0;
  for (const DspVoice &vc : d->voices) {
    float c;
    if (vc.noise_on) {
      c = float(d->noise);
    } else {
      // The bits from 12 up pick the sample and the eight below them give the fraction: counter
      // 0x1800 gives n = 1, t = 0.5.
      const int n = vc.counter >> 12;
      const float t = float((vc.counter >> 4) & 255) / 256.0f;
      const float s1 = vc.samples[n + 1], s2 = vc.samples[n + 2], s3 = vc.samples[n + 3];
      // Catmull-Rom cubic with s3 standing in for the fourth point. It runs from s2/2 at t = 0 to
      // s3/2 at t = 1; the volume divisor of 64 makes up for that half.
      c = 0.25f * (2 * s2 + (s3 - s1) * t + (2 * s1 - 5 * s2 + 3 * s3) * t * t + (-s1 + 3 * s2 - 2 * s3) * t * t * t);
    }
    const float v = (float(vc.env) / 2048.0f) * c;
    sum_l += (float(vc.vol_l) / 64.0f) * v;
    sum_r += (float(vc.vol_r) / 64.0f) * v;
  }
  *left = (float(d->mvol_l) / 128.0f) * m->gain * sum_l;
  *right = (float(d->mvol_r) / 128.0f) * m->gain * sum_r;
}

ShadowWindow shadow_analyse(ShadowMixer *m, float cl, float cr, float sl, float sr) {
  ShadowWindow w{false, 0, 0};
  m->decimation++;
  m->level_canon_l += (std::fabs(cl) - m->level_canon_l) * kLevelRate;
  m->level_canon_r += (std::fabs(cr) - m->level_canon_r) * kLevelRate;
  m->level_shadow_l += (std::fabs(sl) - m->level_shadow_l) * kLevelRate;
  m->level_shadow_r += (std::fabs(sr) - m->level_shadow_r) * kLevelRate;
  if (m->decimation < kShadowDecimation) return w;
  m->decimation = 0;
  u32 at = m->window_fill;
  if (at >= kShadowWindowPoints) at = 0;  // the fill never passes the window; keep it so
  m->window_canon[at][0] = m->level_canon_l;
  m->window_canon[at][1] = m->level_canon_r;
  m->window_shadow[at][0] = m->level_shadow_l;
  m->window_shadow[at][1] = m->level_shadow_r;
  m->window_fill = at + 1;
  if (m->window_fill < kShadowWindowPoints) return w;

  double mean_c[2] = {0, 0}, mean_s[2] = {0, 0};
  for (u32 k = 0; k < kShadowWindowPoints; k++)
    for (int ch = 0; ch < 2; ch++) {
      mean_c[ch] += m->window_canon[k][ch];
      mean_s[ch] += m->window_shadow[k][ch];
    }
  for (int ch = 0; ch < 2; ch++) {
    mean_c[ch] /= kShadowWindowPoints;
    mean_s[ch] /= kShadowWindowPoints;
  }
  const double m_c = (mean_c[0] + mean_c[1]) / 2, m_s = (mean_s[0] + mean_s[1]) / 2;
  // Below about 66 of 32768 the window is dropped without a verdict, so near silence moves no
  // streak and never divides the ratio.
  if (m_c < 0.002) {
    m->window_fill = 0;
    return w;
  }
  double dev = 0;
  for (u32 k = 0; k < kShadowWindowPoints; k++)
    for (int ch = 0; ch < 2; ch++) {
      double x = m->window_canon[k][ch] - mean_c[ch];
      dev += x * x;
    }
  double correlation;
  // A steady hardware level has no shape to correlate, so the level ratio alone decides.
  if (dev / kShadowWindowPoints <= 1e-10) {
    correlation = 1.0;
  } else {
    bool any = false;
    double best = 0;
    // Tries 29 shifts, up to 56 points or 3584 calls, to allow for a shadow that runs ahead of the
    // hardware mix.
    for (u32 lag = 0; lag <= kLagPoints; lag += 2) {
      double sum = 0;
      int counted = 0;
      for (int ch = 0; ch < 2; ch++) {
        double r;
        if (channel_correlation(m, ch, lag, &r)) {
          sum += r;
          counted++;
        }
      }
      if (!counted) continue;
      double value = sum / counted;
      if (!any || value > best) best = value;
      any = true;
    }
    correlation = any ? best : 0.0;
  }
  m->window_fill = 0;
  w.completed = true;
  w.correlation = correlation;
  w.ratio = m_s / m_c;
  return w;
}

void shadow_judge(ShadowMixer *m, float cl, float cr, float sl, float sr) {
  ShadowWindow w = shadow_analyse(m, cl, cr, sl, sr);
  if (!w.completed) return;
  // Until calibrated, a well-correlated window whose level is off measures the gain instead of
  // moving a streak. At most six windows do so, and the index modulo 3 keeps the latest three.
  if (!m->calibrated && w.correlation >= 0.7 && (w.ratio < 0.85 || w.ratio > 1.15) && w.ratio >= 0.2 &&
      w.ratio <= 5 && m->cal_count < 6) {
    m->cal_ratio[m->cal_count % 3] = float(w.ratio);
    m->cal_count++;
    if (m->cal_count >= 3) {
      double mean = (double(m->cal_ratio[0]) + m->cal_ratio[1] + m->cal_ratio[2]) / 3;
      bool consistent = true;
      for (float r : m->cal_ratio) consistent = consistent && std::fabs(r / mean - 1) < 0.1;
      if (consistent) {
        // The ratio is shadow over hardware, so the gain is divided by it: 1.9, 2.0 and 2.1
        // average 2 and turn gain 1 into 0.5.
        double g = m->gain / mean;
        m->gain = float(g < 0.25 ? 0.25 : g > 4 ? 4 : g);
        m->calibrated = 1;
        m->bad_streak = 0;
      }
    }
    return;
  }
  const bool good = w.correlation >= 0.5 && w.ratio >= 0.55 && w.ratio <= 1.6;
  if (m->active) {
    if (good) {
      // A good window takes back one bad one instead of clearing the streak: bad, bad, good, bad,
      // bad counts 1, 2, 1, 2, 3 and drops the shadow.
      if (m->bad_streak) m->bad_streak--;
    } else if (++m->bad_streak >= 3) {
      snprintf(m->pending_message, sizeof m->pending_message,
               "shadow/canon correlation %.2f, level ratio %.2f (driver variant or unsupported feature)", w.correlation,
               w.ratio);
      m->active = 0;
      m->good_streak = 0;
      m->bad_streak = 0;
      // Each drop doubles the good windows needed in a row to return: 2, 4, 8, then 16 at most.
      // Only shadow_reset lowers it.
      m->required = m->required * 2 > 16 ? 16 : m->required * 2;
    }
  } else if (good) {
    if (++m->good_streak >= m->required) {
      m->active = 1;
      m->bad_streak = 0;
    }
  } else {
    m->good_streak = 0;
  }
}

void shadow_process(ShadowMixer *m, const SDsp *d, i16 left, i16 right, i16 *out_left, i16 *out_right) {
  *out_left = left;
  *out_right = right;
  // The outputs already hold the hardware mix, so a null or disabled mixer passes it through.
  if (!m || !m->enabled) return;
  float rl, rr;
  shadow_remix(m, d, &rl, &rr);
  shadow_judge(m, left / 32768.0f, right / 32768.0f, rl / 32768.0f, rr / 32768.0f);
  if (m->pending_message[0]) {
    fprintf(stderr, "[audio] SNES S-DSP shadow DEGRADED: %s\n", m->pending_message);
    m->pending_message[0] = 0;
  }
  // Tested after the judgement, so the call that ends the deciding bad window already outputs the
  // hardware mix.
  if (m->active) {
    auto to16 = [](float f) -> i16 {
      if (!(f > -32768.0f)) return -32768;  // NaN lands here too
      if (f > 32767.0f) return 32767;
      return i16(f);
    };
    *out_left = to16(rl);
    *out_right = to16(rr);
  }
}
