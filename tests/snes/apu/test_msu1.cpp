/*
 * Drives the MSU-1 emulation through its registers at $2000-$2007 and through msu1_mix, then
 * checks samples, status bits and the shared state in g_msu1. A typical test writes its files into
 * a test directory, calls init with a base path, selects a track, starts it through $2007 and
 * mixes blocks. Files have to be on disk before a track is selected, because the selection already
 * reports a missing one. Tracks hold the negated left value on the right, so one helper can check
 * both channels.
 */
#include <string>
#include <vector>

#include "apu_test_util.h"
#include "support/test_files.h"

namespace {

// Writes a track: optional "MSU1" header with a loop point, then frames (left = value,
// right = -value).
void write_track(const std::string &path, const std::vector<i16> &values, bool header, u32 loop = 0) {
  std::vector<u8> bytes;
  if (header) {
    const char magic[4] = {'M', 'S', 'U', '1'};
    bytes.insert(bytes.end(), magic, magic + 4);
    // The loop point is a frame number stored low byte first: 40 becomes 28 00 00 00.
    for (int k = 0; k < 4; k++) bytes.push_back(u8(loop >> (8 * k)));
  }
  for (i16 v : values) {
    i16 r = i16(-v);
    bytes.push_back(u8(v));
    bytes.push_back(u8(u16(v) >> 8));
    bytes.push_back(u8(r));
    bytes.push_back(u8(u16(r) >> 8));
  }
  // ASSERT_TRUE needs a void function, and on failure it leaves only this helper; the calling test
  // carries on with the failure recorded.
  ASSERT_TRUE(test_write_file(path, bytes.data(), bytes.size()));
}

std::vector<i16> ramp(int n) {
  std::vector<i16> v(n);
  for (int k = 0; k < n; k++) v[k] = i16(k);
  return v;
}

struct Msu1 : ApuTest {
  TestDir dir;
  std::string base;
  void SetUp() override {
    ApuTest::SetUp();
    base = dir.file("game");
    // This equals the tracks' own rate, so one output frame takes one track frame and tests can
    // compare samples by index. Setting it here also undoes the 48000 that the resampling test
    // leaves behind.
    g_host_audio_rate = 44100;
  }
  void TearDown() override {
    plat_setenv("DROVANE_MSU1", nullptr);
    ApuTest::TearDown();
  }
  // The switches are reset after the variable changes and before msu1_init, or the init would see
  // the value of an earlier test. Returns what the init printed, which some tests compare word for
  // word.
  std::string init(const char *value) {
    plat_setenv("DROVANE_MSU1", value);
    env_switches_reset_for_tests();
    testing::internal::CaptureStdout();
    msu1_init();
    return testing::internal::GetCapturedStdout();
  }
  void select(u16 track) {
    msu1_write(0x2004, u8(track));
    msu1_write(0x2005, u8(track >> 8));
  }
  // Mixes one block into silence and returns the left samples.
  std::vector<i16> mix(int n) {
    // Two samples per frame, zeroed because msu1_mix adds to what the buffer already holds.
    std::vector<i16> out(2 * size_t(n), 0);
    msu1_mix(out.data(), n);
    std::vector<i16> left(n);
    for (int i = 0; i < n; i++) {
      left[i] = out[2 * i];
      // EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a value.
      EXPECT_EQ(out[2 * i + 1], i16(-out[2 * i])) << i;
    }
    return left;
  }
};

TEST_F(Msu1, OffWithoutTheVariable) {
  EXPECT_EQ(init(""), "");
  EXPECT_FALSE(msu1_active());
  EXPECT_EQ(msu1_read(0x2002), 0);
  // While the unit is off the write is dropped, so the volume keeps its initial 255.
  msu1_write(0x2006, 5);
  EXPECT_EQ(g_msu1.volume, 255);
}

TEST_F(Msu1, RegistersIdentifyTheChip) {
  EXPECT_EQ(init(base.c_str()), "[MSU-1] enabled: base='" + base + "'\n");
  ASSERT_TRUE(msu1_active());
  std::string id;
  for (u16 a = 0x2002; a <= 0x2007; a++) id += char(msu1_read(a));
  EXPECT_EQ(id, "S-MSU1");
  // Only the revision, 1, shows in the low bits; no busy, repeat, play or missing bit is set.
  EXPECT_EQ(msu1_read(0x2000), 0x01);
}

TEST_F(Msu1, DataFileReadsFromAnySeekPosition) {
  const u8 data[] = {10, 11, 12, 13, 14};
  ASSERT_TRUE(test_write_file(base + ".msu", data, sizeof data));
  init(base.c_str());
  const u8 seek[] = {3, 0, 0, 0};
  for (int k = 0; k < 4; k++) msu1_write(u16(0x2000 + k), seek[k]);
  EXPECT_EQ(msu1_read(0x2001), 13);
  EXPECT_EQ(msu1_read(0x2001), 14);
  EXPECT_EQ(msu1_read(0x2001), 0);  // past the end
  // Only bytes 0 and 3 are rewritten. Bytes 1 and 2 are still zero from the first seek, so the
  // position goes back to 0, which also recovers from having read past the end.
  msu1_write(0x2000, 0);
  msu1_write(0x2003, 0);  // the seek happens on the last byte
  EXPECT_EQ(msu1_read(0x2001), 10);
}

TEST_F(Msu1, MissingDataFileReadsZero) {
  init(base.c_str());
  EXPECT_EQ(msu1_read(0x2001), 0);
  // The flag is 1 although there is no file: it records the attempt, not a success.
  EXPECT_EQ(g_msu1.data_tried, 1);
}

TEST_F(Msu1, MissingTrackSetsTheStatusBitAndRefusesToPlay) {
  init(base.c_str());
  select(7);
  // 0x08 for the missing track plus revision 0x01.
  EXPECT_EQ(msu1_read(0x2000), 0x09);
  msu1_write(0x2007, 0x03);
  EXPECT_EQ(g_msu1.playing, 0);
  // 0x20 repeat + 0x08 missing + 0x01 revision; the play bit 0x10 stays clear because the start
  // was refused.
  EXPECT_EQ(msu1_read(0x2000), 0x29);  // repeat still shows
}

TEST_F(Msu1, TrackLoopsAtItsLoopPoint) {
  write_track(base + "-1.pcm", ramp(100), true, 40);
  init(base.c_str());
  select(1);
  msu1_write(0x2007, 0x03);  // play, repeat
  // 0x20 repeat + 0x10 playing + 0x01 revision.
  EXPECT_EQ(msu1_read(0x2000), 0x31);
  std::vector<i16> a = mix(100);
  for (int i = 0; i < 100; i++) ASSERT_EQ(a[i], i);
  // The first block used exactly the 100 frames, so this one opens at loop frame 40. Frames 40-99
  // fill 60 outputs, and index 60 is frame 40 again.
  std::vector<i16> b = mix(100);
  for (int i = 0; i < 60; i++) ASSERT_EQ(b[i], 40 + i) << i;
  for (int i = 60; i < 100; i++) ASSERT_EQ(b[i], 40 + i - 60) << i;
  EXPECT_EQ(g_msu1.playing, 1);
}

TEST_F(Msu1, ALoopShorterThanTheBlockGoesRoundAsOftenAsItNeeds) {
  write_track(base + "-1.pcm", ramp(10), true, 4);  // frames 4-9 repeat
  init(base.c_str());
  select(1);
  msu1_write(0x2007, 0x03);
  std::vector<i16> a = mix(64);
  for (int i = 0; i < 64; i++) ASSERT_EQ(a[i], i < 10 ? i : 4 + (i - 10) % 6) << i;
  EXPECT_EQ(g_msu1.playing, 1);
  std::vector<i16> b = mix(64);
  // The first block played 10 frames and then 54 looped ones, nine whole rounds of 6, so this
  // block starts at frame 4.
  for (int i = 0; i < 64; i++) ASSERT_EQ(b[i], 4 + (i + 54) % 6) << i;
  EXPECT_EQ(g_msu1.playing, 1);
}

// With 10 frames and a loop point of 50 there is nothing to go back to, so the track stops even
// though repeat is on.
TEST_F(Msu1, ALoopPointPastTheEndStopsTheTrack) {
  write_track(base + "-1.pcm", ramp(10), true, 50);
  init(base.c_str());
  select(1);
  msu1_write(0x2007, 0x03);
  std::vector<i16> a = mix(64);
  EXPECT_EQ(a[9], 9);
  // Index 10, the first output after the last frame, is left unchecked; silence is required from
  // 11 on.
  for (int i = 11; i < 64; i++) ASSERT_EQ(a[i], 0) << i;
  EXPECT_EQ(g_msu1.playing, 0);
}

TEST_F(Msu1, TrackWithoutRepeatStopsAtItsEnd) {
  write_track(base + "-2.pcm", ramp(50), true, 0);
  init(base.c_str());
  select(2);
  msu1_write(0x2007, 0x01);
  std::vector<i16> a = mix(80);
  EXPECT_EQ(a[49], 49);
  for (int i = 51; i < 80; i++) ASSERT_EQ(a[i], 0);
  EXPECT_EQ(g_msu1.playing, 0);
  EXPECT_EQ(msu1_read(0x2000) & 0x10, 0);
  std::vector<i16> b = mix(10);
  EXPECT_EQ(b[0], 0);
}

TEST_F(Msu1, RawFilePlaysFromByteZero) {
  std::vector<i16> v = {1000, 2000, 3000, 4000, 5000};
  // Without the header the frames start at byte 0. Skipping 8 header bytes anyway would lose two
  // 4-byte frames and make a[0] 3000.
  write_track(base + "-3.pcm", v, false);
  init(base.c_str());
  select(3);
  msu1_write(0x2007, 0x01);
  std::vector<i16> a = mix(4);
  EXPECT_EQ(a[0], 1000);
  EXPECT_EQ(a[3], 4000);
  EXPECT_EQ(g_msu1.data_offset, 0u);
}

TEST_F(Msu1, VolumeScalesAndZeroStillAdvances) {
  write_track(base + "-1.pcm", std::vector<i16>(1000, 25500), true);
  init(base.c_str());
  select(1);
  msu1_write(0x2007, 0x01);
  msu1_write(0x2006, 128);
  // 25500 / 255 is 100, so the expected value is exactly 12800 and rounding plays no part.
  EXPECT_EQ(mix(10)[5], 25500 * 128 / 255);
  msu1_write(0x2006, 0);
  // Seeded with 77 to show that volume 0 leaves the buffer as it was, while the 500 frames are
  // still used up.
  std::vector<i16> out(2 * 500, 77);
  msu1_mix(out.data(), 500);
  EXPECT_EQ(out[0], 77);
  EXPECT_EQ(out[999], 77);
  msu1_write(0x2006, 255);
  mix(489);  // 10 + 500 + 489 = 999 frames used
  EXPECT_EQ(g_msu1.playing, 1);
  mix(5);
  EXPECT_EQ(g_msu1.playing, 0);
}

TEST_F(Msu1, MixAddsWithClamping) {
  write_track(base + "-1.pcm", std::vector<i16>(100, 20000), true);
  init(base.c_str());
  select(1);
  msu1_write(0x2007, 0x01);
  std::vector<i16> out(2 * 4, 20000);
  msu1_mix(out.data(), 4);
  // The sum, 40000, is held at the i16 maximum instead of wrapping to a negative value.
  EXPECT_EQ(out[0], 32767);
  EXPECT_EQ(out[1], 0);  // 20000 + -20000
}

TEST_F(Msu1, ResamplesToTheHostRate) {
  std::vector<i16> v(400);
  for (int k = 0; k < 400; k++) v[k] = i16(100 * k);
  write_track(base + "-1.pcm", v, true);
  init(base.c_str());
  select(1);
  msu1_write(0x2007, 0x01);
  // Changed after the track has started, so the mix has to follow the current rate. Each output
  // moves 0.91875 frames: output 100 falls at frame 91.875, and that fraction must survive into
  // the second block.
  g_host_audio_rate = 48000;
  const double step = 44100.0 / 48000.0;
  std::vector<i16> a = mix(100);
  std::vector<i16> b = mix(100);
  for (int i = 0; i < 100; i++) {
    EXPECT_NEAR(a[i], 100 * i * step, 1.0) << i;
    EXPECT_NEAR(b[i], 100 * (100 + i) * step, 1.0) << i;  // the carry joins the blocks seamlessly
  }
}

// Base "a" has two tracks against one for "b" and is chosen. The three empty files do not count:
// one has no dash, one no number and one no name before the dash.
TEST_F(Msu1, PackFolderIsDetectedWithItsSpelling) {
  write_track(dir.file("a-1.pcm"), ramp(10), true);
  write_track(dir.file("a-2.pcm"), ramp(10), true);
  write_track(dir.file("b-1.pcm"), ramp(10), true);
  test_write_file(dir.file("x.pcm"), "", 0);
  test_write_file(dir.file("c-x.pcm"), "", 0);
  test_write_file(dir.file("-1.pcm"), "", 0);
  std::string out = init((dir.path + "/").c_str());
  EXPECT_EQ(out, "[MSU-1] pack base auto-detected: " + dir.file("a") + " (2 tracks)\n[MSU-1] enabled: base='" +
                     dir.file("a") + "'\n");
  EXPECT_STREQ(g_msu1.base, dir.file("a").c_str());
}

TEST_F(Msu1, UpperCaseTrackNamesOpenAsFound) {
  write_track(dir.file("Song-1.PCM"), ramp(10), true);
  write_track(dir.file("Song-2.PCM"), ramp(10), true);
  init(dir.path.c_str());
  select(2);
  EXPECT_EQ(g_msu1.missing, 0);
  msu1_write(0x2007, 0x01);
  EXPECT_EQ(mix(5)[4], 4);
}

// A pack beside the ROM whose names differ from the ROM's only in letter case.
TEST_F(Msu1, AutoBaseFindsThePackWhateverItsCase) {
  // Each file spells the base differently, and none matches "game" together with a lower-case
  // extension, so every file has to be looked up on its own without regard to case.
  write_track(dir.file("GAME-1.PCM"), ramp(10), true);
  write_track(dir.file("Game-2.pcm"), ramp(10), true);
  const u8 data[] = {0x5A, 0x6B};
  ASSERT_TRUE(test_write_file(dir.file("game.MSU"), data, sizeof data));
  init("auto");
  msu1_set_rom_path(dir.file("game.sfc").c_str());
  ASSERT_TRUE(msu1_active());
  EXPECT_EQ(msu1_read(0x2001), 0x5A);
  for (u16 track : {1, 2}) {
    SCOPED_TRACE(track);
    select(track);
    EXPECT_EQ(g_msu1.missing, 0);
    msu1_write(0x2007, 0x01);
    EXPECT_EQ(mix(5)[4], 4);
  }
  select(3);
  EXPECT_EQ(g_msu1.missing, 1) << "a track that is not there in any case";
}

TEST_F(Msu1, AutoBaseComesFromTheRomPath) {
  EXPECT_EQ(init("AUTO"), "[MSU-1] enabled: base='(awaiting ROM path)'\n");
  EXPECT_FALSE(msu1_active());
  msu1_set_rom_path("C:\\games\\rom.sfc");
  EXPECT_STREQ(g_msu1.base, "C:\\games\\rom");
  EXPECT_TRUE(msu1_active());
  msu1_set_rom_path("/other.sfc");  // the base is set once
  EXPECT_STREQ(g_msu1.base, "C:\\games\\rom");

  struct Row {
    const char *path, *want;
  } rows[] = {{"C:\\my.dir\\rom", "C:\\my.dir\\rom"}, {"/a/b.c/rom", "/a/b.c/rom"}, {"rom.smc", "rom"}};
  for (const Row &r : rows) {
    // A new init clears the base; without it the first path would stick, as shown above.
    init("on");
    msu1_set_rom_path(r.path);
    EXPECT_STREQ(g_msu1.base, r.want);
  }
  init("true");
  msu1_set_rom_path("");
  EXPECT_FALSE(msu1_active());
  // A ROM path longer than the base holds is not cut into another file's name.
  init("true");
  const std::string deep = "/" + std::string(kMsu1PathMax + 10, 'd') + "/rom.sfc";
  testing::internal::CaptureStdout();
  msu1_set_rom_path(deep.c_str());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[MSU-1] the ROM's path is too long to find a pack beside it\n");
  EXPECT_FALSE(msu1_active());
}

TEST_F(Msu1, ResolverHookSuppliesTrackPaths) {
  write_track(dir.file("elsewhere.raw"), ramp(10), true);
  init(base.c_str());
  // Static, so that the lambda below can use it without a capture.
  static std::string where;
  where = dir.file("elsewhere.raw");
  g_msu1.msu1_track_resolver = [](void *, const char *, u32 track, char *out) {
    if (track != 9) return false;
    snprintf(out, kMsu1ResolvedPathMax, "%s", where.c_str());
    return true;
  };
  select(9);
  EXPECT_EQ(g_msu1.missing, 0);
  select(8);
  EXPECT_EQ(g_msu1.missing, 1);
  // g_msu1 outlives this test, so the hook is taken out before another test selects a track.
  g_msu1.msu1_track_resolver = nullptr;
}

TEST_F(Msu1, ProducerMixesAfterTheDsp) {
  write_track(base + "-1.pcm", std::vector<i16>(2000, 300), true);
  init(base.c_str());
  select(1);
  msu1_write(0x2007, 0x01);
  apu_sync_attach(apu, &budget);
  // Seeded with 5: a result of 300 rather than 305 shows that the producer overwrites the buffer
  // before the track is added.
  std::vector<i16> out(2 * 64, 5);
  apu_produce_audio(out.data(), 64, 2);  // the S-DSP side is still priming: silence plus the track
  EXPECT_EQ(out[0], 300);
  EXPECT_EQ(out[1], -300);
}

}  // namespace
