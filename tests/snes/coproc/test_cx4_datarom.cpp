// The CX4 data ROM: each table against its mathematical definition and its symmetries, and
// the check against a dump file (match, mismatch, wrong size, missing, search order).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "runtime/base/env_switch.h"
#include "snes/coproc/cx4.h"
#include "snes/coproc/cx4_datarom.h"
#include "support/test_files.h"

namespace {

// Calls the synthesis directly, with no chip involved, so a test can compare a chip's data_rom
// with the result, or alter its own copy and write that out as a dump.
std::vector<u32> table() {
  std::vector<u32> t(kCx4DataRomEntries);
  cx4_synthesize_data_rom(t.data());
  return t;
}

const long double kPiL = 3.141592653589793238462643383279502884L;

TEST(Cx4DataRom, ReciprocalsAndSquareRootsAreExactIntegerResults) {
  const std::vector<u32> t = table();
  EXPECT_EQ(t[0], 0xFFFFFFu);
  // Starts at 1 because entry 0 has no quotient and saturates. The two comparisons pin t[i] to
  // floor(0x800000 / i) without dividing: for i = 3, 0x2AAAAA * 3 = 0x7FFFFE fits under 0x800000,
  // while 0x2AAAAB * 3 = 0x800001 does not.
  for (u64 i = 1; i < 256; i++) {
    SCOPED_TRACE(i);
    EXPECT_LE(t[i] * i, 0x800000u);
    EXPECT_GT((t[i] + 1) * i, 0x800000u);
  }
  EXPECT_EQ(t[2], 0x400000u);
  EXPECT_EQ(t[3], 0x2AAAAAu);
  for (u64 j = 0; j < 256; j++) {
    SCOPED_TRACE(j);
    // The entry is the integer root of j * 2^40, that is floor(2^20 * sqrt(j)): j = 4 gives 2 *
    // 0x100000 = 0x200000. Squaring the entry and its successor brackets the root without any
    // floating point.
    const unsigned __int128 x = (unsigned __int128)j << 40;
    const unsigned __int128 e = t[256 + j];
    EXPECT_LE(e * e, x);
    EXPECT_GT((e + 1) * (e + 1), x);
    EXPECT_LE(t[256 + j], 0xFFFFFFu);
  }
  EXPECT_EQ(t[256 + 1], 0x100000u);
  EXPECT_EQ(t[256 + 4], 0x200000u);
  EXPECT_EQ(t[256 + 64], 0x800000u);
}

TEST(Cx4DataRom, TrigonometricTablesFollowTheirDefinitions) {
  const std::vector<u32> t = table();
  const long double one = 16777216.0L;
  for (int k = 0; k < 128; k++) {
    SCOPED_TRACE(k);
    // Steps of pi/256, so the 128 entries cover a quarter turn without reaching its end: k = 64 is
    // pi/4, and pi/2 would be k = 128.
    const long double angle = k * kPiL / 256;
    using L = long double;
    // The tolerance of one unit is for floating-point values that lie next to an integer, where
    // floor may land on either side.
    EXPECT_NEAR(L(t[512 + k]), std::floor(std::sin(angle) * one), 1.0L);
    // The arcsine is stored as a fraction of pi scaled by 2^24, not in radians, and its argument
    // runs in steps of 1/128.
    EXPECT_NEAR(L(t[640 + k]), std::floor(std::asin(k / 128.0L) * one / kPiL), 1.0L);
    if (k != 64) {
      // The tangent exceeds 1, so it is scaled by 2^16 instead of 2^24. The entry for k = 64 is
      // left to the exact check after the loop.
      EXPECT_NEAR(L(t[768 + k]), std::floor(std::tan(angle) * 65536.0L), 1.0L);
    }
    // The checks below look at k - 1 and 128 - k. At k = 0 these would leave their table: t[512 -
    // 1] is a square root and t[512 + 128] is the first arcsine.
    if (k == 0) continue;
    EXPECT_NEAR(L(t[896 + k]), std::floor(std::cos(angle) * one), 1.0L);
    // Each table rises (or, for the cosine, falls) strictly across its quarter turn.
    EXPECT_GT(t[512 + k], t[512 + k - 1]);
    EXPECT_GT(t[640 + k], t[640 + k - 1]);
    EXPECT_GT(t[768 + k], t[768 + k - 1]);
    EXPECT_LT(t[896 + k], t[896 + k - 1]);
    // cos(x) = sin(pi/2 - x)
    EXPECT_NEAR(double(t[896 + k]), double(t[512 + 128 - k]), 1.0) << "cosine against sine";
    // tan(x) * tan(pi/2 - x) = 1, to the precision of the smaller factor
    if (k >= 16 && k <= 112) {
      // Both factors carry a scale of 2^16, hence the division by 2^32. At k = 16 the smaller
      // entry is about 13036, so cutting off its fraction costs less than one part in 13000,
      // inside the 0.001 allowed. Nearer the ends the smaller entry has too few digits for that.
      EXPECT_NEAR(double(t[768 + k]) * double(t[768 + 128 - k]) / 4294967296.0, 1.0, 0.001);
    }
  }
  EXPECT_EQ(t[512], 0u);
  EXPECT_EQ(t[512 + 64], 11863283u);     // 2^24 * sqrt(2)/2
  EXPECT_EQ(t[640 + 64], 2796202u);      // 2^24 / 6: asin(1/2) = pi/6
  EXPECT_EQ(t[768], 0u);
  EXPECT_EQ(t[768 + 64], 0x10000u);      // tan(pi/4) exactly one
  EXPECT_EQ(t[896], 0xFFFFFFu);          // cos(0) = 1 does not fit: saturates
  EXPECT_EQ(t[896 + 64], t[512 + 64]);
}

// Loading with the working directory in a scratch folder, stderr captured.
class Cx4Firmware : public testing::Test {
 protected:
  TestDir dir;
  Cx4 *chip = nullptr;
  void SetUp() override {
    // In this fixture each change of the variable is followed by env_switches_reset_for_tests();
    // keep the two together when adding a case.
    plat_setenv("DROVANE_CX4_ROM", "");
    env_switches_reset_for_tests();
    // The chip gets no buffers: the tests of this fixture run no program and look only at its data
    // ROM and what is printed while loading.
    chip = cx4_create(nullptr, 0, nullptr, 0);
    ASSERT_NE(chip, nullptr);
  }
  void TearDown() override {
    cx4_free(chip);
    plat_setenv("DROVANE_CX4_ROM", "");
    env_switches_reset_for_tests();
  }
  // The load has to report success in every case that goes through here, dump or no dump, because
  // the synthesized tables always stand in. The returned text is what tells the cases apart.
  std::string load(const char *rom_path = nullptr) {
    CwdScope cwd(dir.path);
    testing::internal::CaptureStderr();
    EXPECT_EQ(cx4_load_firmware(chip, rom_path), 1);
    return testing::internal::GetCapturedStderr();
  }
  // Packs each entry low byte first into three bytes and leaves the rest at 0x5A. An entry that
  // would not fit whole is dropped: with 3,071 bytes, entry 1023 would need byte 3071 and is left
  // out. The ASSERT ends only this helper, so the calling test carries on after a failed write.
  void write_dump(const std::string &path, const std::vector<u32> &entries, size_t bytes = kCx4DataRomFileBytes) {
    std::vector<u8> b(bytes, 0x5A);
    for (size_t i = 0; i < entries.size() && 3 * i + 2 < bytes; i++) {
      b[3 * i] = u8(entries[i]);
      b[3 * i + 1] = u8(entries[i] >> 8);
      b[3 * i + 2] = u8(entries[i] >> 16);
    }
    ASSERT_TRUE(test_write_file(path, b.data(), b.size()));
  }
};

const char kSynthesized[] =
    "[cx4] data ROM synthesized from closed forms (no cx4.rom present to cross-check against; none is required)\n";

TEST_F(Cx4Firmware, NoDumpKeepsTheSynthesisedTables) {
  EXPECT_EQ(load("roms/game.sfc"), kSynthesized);
  EXPECT_EQ(std::vector<u32>(chip->data_rom, chip->data_rom + 1024), table());
  EXPECT_EQ(chip->data_rom_ready, 1u);
  EXPECT_EQ(cx4_load_firmware(nullptr, nullptr), 0);
}

TEST_F(Cx4Firmware, MatchingDumpIsReportedVerified) {
  write_dump(dir.file("cx4.rom"), table());
  EXPECT_EQ(load(), "[cx4] data ROM synthesis VERIFIED bit-exact against cx4.rom (1024/1024)\n");
  EXPECT_EQ(std::vector<u32>(chip->data_rom, chip->data_rom + 1024), table());
}

TEST_F(Cx4Firmware, DifferingDumpReplacesTheTables) {
  std::vector<u32> file = table();
  // Flipping a bit makes entry 700 differ whatever its value is. It is also the lower of the two
  // changed indices, so it must be the one reported as first.
  file[700] ^= 0x10;
  file[900] = 0x123456;
  write_dump(dir.file("cx4.rom"), file);
  const std::string out = load();
  EXPECT_NE(out.find("[cx4] ***  SYNTHESIS MISMATCH  ***\n"), std::string::npos) << out;
  EXPECT_NE(out.find("[cx4] 2 of 1024 synthesized entries differ from cx4.rom (first at 700:\n"), std::string::npos) << out;
  char values[96];
  // Uses a width of 8 that includes the "0x", so a six-digit entry fills it exactly.
  snprintf(values, sizeof values, "[cx4] synth=%#08x file=%#08x). Trusting the FILE", table()[700], file[700]);
  EXPECT_NE(out.find(values), std::string::npos) << out;
  EXPECT_EQ(std::vector<u32>(chip->data_rom, chip->data_rom + 1024), file);
}

// A short file holds no whole table and is passed over with its size; a longer one holds the
// table in its first 3,072 bytes, whatever follows.
TEST_F(Cx4Firmware, ShortDumpsAreIgnoredAndLongerOnesComparedByTheirStart) {
  write_dump(dir.file("cx4.rom"), table(), 3071);
  EXPECT_EQ(load(), "[cx4] cx4.rom is 3071 bytes, expected 3072 — ignoring\n" + std::string(kSynthesized));
  EXPECT_EQ(std::vector<u32>(chip->data_rom, chip->data_rom + 1024), table());

  std::vector<u32> file = table();
  file[5] = 0x654321;
  write_dump(dir.file("cx4.data.rom"), file, 4096);  // the table, then 1,024 bytes of 0x5A
  const std::string out = load();
  // The short cx4.rom is still in the folder, so its message has to come first, before the search
  // reaches cx4.data.rom.
  EXPECT_EQ(out.find("[cx4] cx4.rom is 3071 bytes, expected 3072 — ignoring\n"), 0u) << out;
  EXPECT_NE(out.find("[cx4] 1 of 1024 synthesized entries differ from cx4.data.rom (first at 5:"), std::string::npos)
      << out;
  EXPECT_EQ(std::vector<u32>(chip->data_rom, chip->data_rom + 1024), file);
  write_dump(dir.file("cx4.data.rom"), table(), 3073);
  EXPECT_NE(load().find("[cx4] data ROM synthesis VERIFIED bit-exact against cx4.data.rom (1024/1024)\n"),
            std::string::npos);
}

TEST_F(Cx4Firmware, SearchGoesThroughTheNamedPlacesInOrder) {
  std::vector<u32> marked = table();
  // Entry 1 is 0x800000 in the synthesis, so a zero there shows that the chip holds this file's
  // table.
  marked[1] = 0;
  ASSERT_TRUE(plat_make_directory(dir.file("firmware").c_str()));
  ASSERT_TRUE(plat_make_directory(dir.file("roms").c_str()));
  // Beside the ROM comes last.
  write_dump(dir.file("roms/cx4.rom"), table());
  // Files are added from the last place searched to the first and none is removed. Each new one
  // therefore has to win over those already there, and the name in the message shows which was
  // read.
  EXPECT_EQ(load("roms/game.sfc"), "[cx4] data ROM synthesis VERIFIED bit-exact against roms/cx4.rom (1024/1024)\n");
  // A backslash in the ROM path has to separate the folder as well; the reported path still uses a
  // forward slash.
  EXPECT_EQ(load("roms\\game.sfc"), "[cx4] data ROM synthesis VERIFIED bit-exact against roms/cx4.rom (1024/1024)\n");
  write_dump(dir.file("firmware/cx4.rom"), table());
  EXPECT_EQ(load("roms/game.sfc"), "[cx4] data ROM synthesis VERIFIED bit-exact against firmware/cx4.rom (1024/1024)\n");
  write_dump(dir.file("cx4.data.rom"), table());
  EXPECT_EQ(load(), "[cx4] data ROM synthesis VERIFIED bit-exact against cx4.data.rom (1024/1024)\n");
  // The variable wins over every file, and a differing file it names is taken.
  write_dump(dir.file("mine.bin"), marked);
  plat_setenv("DROVANE_CX4_ROM", "mine.bin");
  env_switches_reset_for_tests();
  EXPECT_NE(load().find("[cx4] 1 of 1024 synthesized entries differ from mine.bin (first at 1:"), std::string::npos);
  EXPECT_EQ(chip->data_rom[1], 0u);
  // Loading again starts from the synthesis, not from the last file's tables.
  plat_setenv("DROVANE_CX4_ROM", "missing.bin");
  env_switches_reset_for_tests();
  // The comparison covers the whole output, so the missing file must be passed over without a
  // message before the search goes on to cx4.data.rom.
  EXPECT_EQ(load(), "[cx4] data ROM synthesis VERIFIED bit-exact against cx4.data.rom (1024/1024)\n");
  EXPECT_EQ(chip->data_rom[1], 0x800000u);
}

}  // namespace
