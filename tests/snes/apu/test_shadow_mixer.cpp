/*
 * Tests a second, floating-point mix of the S-DSP voices that replaces the hardware mix only while
 * the two agree. shadow_judge takes both mixes sample by sample and, as windows complete, updates
 * the calibration gain, the streaks and the active flag. shadow_remix computes the float mix, and
 * shadow_process uses the active flag to choose which mix goes out. Tests often set calibrated or
 * active by hand to start in the phase they need.
 */
#include <cmath>
#include <cstring>
#include <string>

#include "apu_test_util.h"
#include "snes/apu/shadow_mixer.h"

namespace {

// Samples needed for one full window, and so for one verdict.
constexpr u32 kWindowSamples = kShadowWindowPoints * kShadowDecimation;

struct ShadowMix : ApuTest {
  ShadowMixer *m = nullptr;
  // The base SetUp builds the APU before the switch is on, so its DSP has no shadow; the tests use
  // the separate mixer made here. Its start message is captured while it is created.
  void SetUp() override {
    ApuTest::SetUp();
    plat_setenv("DROVANE_AUDIO_SHADOW", "1");
    env_switches_reset_for_tests();
    testing::internal::CaptureStderr();
    m = shadow_new();
    armed_line = testing::internal::GetCapturedStderr();
    ASSERT_NE(m, nullptr);
  }
  void TearDown() override {
    shadow_free(m);
    plat_setenv("DROVANE_AUDIO_SHADOW", nullptr);
    ApuTest::TearDown();
  }
  // Steady levels so every window is flat (correlation 1) with the given level ratio.
  void settle(float canon, float shadow) {
    // Presets the running levels to the values about to be fed, so that a window does not begin
    // with a ramp.
    m->level_canon_l = m->level_canon_r = canon;
    m->level_shadow_l = m->level_shadow_r = shadow;
  }
  void feed_window(float canon, float shadow) {
    settle(canon, shadow);
    // The right canonical sample has the opposite sign to the shadow's, yet equal levels still
    // make a good window: levels are compared, not waveforms.
    for (u32 k = 0; k < kWindowSamples; k++) shadow_judge(m, canon, -canon, shadow, shadow);
  }
  std::string armed_line;
};

TEST_F(ShadowMix, OffUnlessAskedFor) {
  EXPECT_EQ(armed_line,
            "[audio] SNES S-DSP shadow mixer ARMED (verified-enhancement; reverts to hardware mix on divergence)\n");
  EXPECT_EQ(m->gain, 1.0f);
  EXPECT_EQ(m->required, 1u);
  EXPECT_EQ(m->enabled, 1u);
  plat_setenv("DROVANE_AUDIO_SHADOW", "0");
  env_switches_reset_for_tests();
  EXPECT_EQ(shadow_new(), nullptr);
  plat_setenv("DROVANE_AUDIO_SHADOW", nullptr);
  env_switches_reset_for_tests();
  EXPECT_EQ(shadow_new(), nullptr);
  EXPECT_EQ(apu->dsp->shadow, nullptr);  // the board was made before the switch was set
}

TEST_F(ShadowMix, SilenceGivesNoVerdict) {
  for (int w = 0; w < 3; w++)
    for (u32 k = 0; k < kWindowSamples; k++) shadow_judge(m, 0, 0, 0, 0);
  EXPECT_EQ(m->active, 0);
  EXPECT_EQ(m->good_streak, 0u);
  // Silent samples do not even enter the window, so silence can neither earn nor cost a verdict.
  EXPECT_EQ(m->window_fill, 0u);
}

TEST_F(ShadowMix, FlatCanonicalLevelCountsAsCorrelated) {
  settle(0.5f, 0.5f);
  ShadowWindow w{};
  // A flat envelope has no variance to correlate, so the result must be set to 1 rather than
  // computed. Only the last call returns the completed window.
  for (u32 k = 0; k < kWindowSamples; k++) w = shadow_analyse(m, 0.5f, 0.5f, 0.5f, 0.5f);
  ASSERT_TRUE(w.completed);
  EXPECT_EQ(w.correlation, 1.0);
  EXPECT_NEAR(w.ratio, 1.0, 1e-6);
}

TEST_F(ShadowMix, CorrelationFindsALaggedEnvelope) {
  // A slow sine envelope on the canonical side; the shadow lags it by 8 points.
  settle(0.3f, 0.3f);
  ShadowWindow w{};
  for (u32 k = 0; k < kWindowSamples; k++) {
    float c = 0.3f + 0.2f * std::sin(float(k) / 3000.0f);
    // k is unsigned, so the first 512 samples are pinned to 0 instead of wrapping to a huge value.
    float s = 0.3f + 0.2f * std::sin(float(k > 512 ? k - 512 : 0) / 3000.0f);
    w = shadow_analyse(m, c, c, s, s);
  }
  ASSERT_TRUE(w.completed);
  EXPECT_GT(w.correlation, 0.97);
}

TEST_F(ShadowMix, FirstSubstitutionAfterOneGoodWindow) {
  // Skips calibration, whose windows would give no verdict.
  m->calibrated = 1;
  settle(0.5f, 0.5f);
  // Stops one sample short of a window, so the single call below completes it.
  for (u32 k = 0; k + 1 < kWindowSamples; k++) shadow_judge(m, 0.5f, 0.5f, 0.5f, 0.5f);
  EXPECT_EQ(m->active, 0);
  shadow_judge(m, 0.5f, 0.5f, 0.5f, 0.5f);
  EXPECT_EQ(m->active, 1);
}

TEST_F(ShadowMix, ThreeNetBadWindowsDegrade) {
  m->calibrated = 1;
  m->active = 1;
  feed_window(0.5f, 1.5f);  // ratio 3: bad
  feed_window(0.5f, 0.5f);  // good pays one back
  feed_window(0.5f, 1.5f);
  feed_window(0.5f, 1.5f);
  EXPECT_EQ(m->active, 1);
  // Bad adds one and good takes one away: 1, 0, 1, 2. The next bad window reaches 3 and switches
  // the shadow off.
  EXPECT_EQ(m->bad_streak, 2u);
  feed_window(0.5f, 1.5f);
  EXPECT_EQ(m->active, 0);
  EXPECT_EQ(m->required, 2u);
  EXPECT_STREQ(m->pending_message,
               "shadow/canon correlation 1.00, level ratio 3.00 (driver variant or unsupported feature)");
  // shadow_process prints the pending text once.
  testing::internal::CaptureStderr();
  i16 l, r;
  shadow_process(m, apu->dsp, 0, 0, &l, &r);
  // The second call must add nothing to the captured text.
  shadow_process(m, apu->dsp, 0, 0, &l, &r);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[audio] SNES S-DSP shadow DEGRADED: shadow/canon correlation 1.00, level ratio 3.00 (driver variant or "
            "unsupported feature)\n");
  // Reactivation now needs two good windows in a row.
  feed_window(0.5f, 0.5f);
  EXPECT_EQ(m->active, 0);
  feed_window(0.5f, 0.5f);
  EXPECT_EQ(m->active, 1);
}

TEST_F(ShadowMix, CalibrationCorrectsAConsistentRatioOnce) {
  for (int k = 0; k < 3; k++) feed_window(0.5f, 0.25f);
  EXPECT_EQ(m->calibrated, 1);
  // 0.5 / 0.25 gives a gain of 2, settled after three windows.
  EXPECT_NEAR(m->gain, 2.0f, 1e-3);
  EXPECT_EQ(m->active, 0);  // calibration windows get no verdict
  feed_window(0.5f, 0.25f);  // from now on judged: bad
  // The count stays at 3 and the gain at 2: once calibrated, a further mismatch is judged and no
  // longer corrected.
  EXPECT_EQ(m->cal_count, 3u);
  EXPECT_NEAR(m->gain, 2.0f, 1e-3);
}

TEST_F(ShadowMix, RemixUsesCubicInterpolationAndReplacesWhileActive) {
  SDsp *d = apu->dsp;
  DspVoice &vc = d->voices[0];
  vc.counter = 0;
  // Equal neighbours make the interpolated value 1000, so only the scaling is under test. The
  // right volume is half the left with the sign turned, hence -125 against 250.
  vc.samples[1] = vc.samples[2] = vc.samples[3] = 1000;
  vc.env = 2048;
  vc.vol_l = 64;
  vc.vol_r = -32;
  d->mvol_l = 64;
  d->mvol_r = 64;
  float l, r;
  shadow_remix(m, d, &l, &r);
  EXPECT_FLOAT_EQ(l, 0.5f * 500.0f);  // half the canonical scale: c = s2 / 2
  EXPECT_FLOAT_EQ(r, 0.5f * -250.0f);
  // Noise now takes the place of the voice's samples, while envelope and volumes stay as they
  // were.
  vc.noise_on = 1;
  d->noise = 4000;
  shadow_remix(m, d, &l, &r);
  EXPECT_FLOAT_EQ(l, 0.5f * 4000.0f);
  i16 ol, orr;
  shadow_process(m, d, 11, 22, &ol, &orr);
  EXPECT_EQ(ol, 11);  // inactive: the canonical mix passes
  m->active = 1;
  shadow_process(m, d, 11, 22, &ol, &orr);
  EXPECT_EQ(ol, 2000);
  EXPECT_EQ(orr, -1000);
  // Without a mixer the hardware mix passes straight through.
  shadow_process(nullptr, d, 5, 6, &ol, &orr);
  EXPECT_EQ(ol, 5);
}

}  // namespace
