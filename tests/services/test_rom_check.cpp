/*
 * Builds small cartridge images in memory and compares what the ROM check says about them, down to
 * the exact message text. The fixture tests write images to a temporary directory and go through
 * rom_verify_file, or hand buffers straight to rom_identity_check. Both fill a RomCheckResult with
 * the verdict, the matching catalogue index and the digests. The catalogue test feeds digests from
 * one result back in as catalogue rows, so its calls depend on their order. The header tests call
 * the scoring, describing and checksum functions directly.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "runtime/base/digest.h"
#include "services/rom_check.h"
#include "snes/cart.h"
#include "support/test_files.h"

namespace {

// A LoROM image with an internal header at $7FC0 (score 9 when the checksum is fixed up).
std::vector<u8> make_rom(size_t size, u32 header = 0x7FC0, u8 map = 0x20, const char *title = "TALVOREN",
                         u8 region = 8, u8 version = 1, u8 seed = 3) {
  std::vector<u8> d(size);
  // The shift adds one more every 2048 bytes, so the pattern does not simply repeat every 256. A
  // different seed changes every filler byte, which gives images with the same header different
  // digests.
  for (size_t i = 0; i < size; ++i) d[i] = u8(i * 7 + seed + (i >> 11));
  u8 *h = &d[header];
  // The title field is 21 bytes padded with spaces, so a title must be no longer than that or it
  // runs into the fields behind it.
  memset(h, ' ', 21);
  memcpy(h, title, strlen(title));
  h[21] = map;
  h[25] = region;
  h[27] = version;
  // The version byte is the digit after the point: 1 is described as v1.1 and 0 as v1.0.
  h[28] = 0xFF, h[29] = 0xFF, h[30] = 0, h[31] = 0;
  // The checksum covers its own four bytes, so they need a neutral value before summing. FF FF 00
  // 00 adds 510, and any checksum stored with its complement also adds 510 (255 for each byte
  // pair), so filling in the result leaves the sum unchanged.
  h[60] = 0x00, h[61] = 0x80;
  u16 sum = rom_checksum(d.data(), d.size());
  h[30] = u8(sum), h[31] = u8(sum >> 8);
  h[28] = u8(~sum), h[29] = u8(~sum >> 8);
  return d;
}

// Gives the reference digest that the checks are compared with. skip leaves out leading bytes and
// must not exceed the size, because the subtraction is unsigned.
std::string sha256_hex(const std::vector<u8> &d, size_t skip = 0) {
  u8 digest[32];
  char hex[65];
  sha256_buffer(d.data() + skip, d.size() - skip, digest);
  digest_to_hex(digest, 32, hex);
  return hex;
}

// Puts 512 zero bytes in front of the image. The verdict and digest must come out as for the bare
// image.
std::vector<u8> with_copier_header(const std::vector<u8> &rom) {
  std::vector<u8> d(512 + rom.size(), 0);
  memcpy(d.data() + 512, rom.data(), rom.size());
  return d;
}

// The digest strings are initialised from the images, so the images must be declared before them.
// The catalogue rows keep pointers into exp_sha and usa_sha, which therefore must not change after
// SetUp.
struct RomCheckFixture : testing::Test {
  TestDir dir;
  std::vector<u8> expected = make_rom(262144);
  std::vector<u8> usa = make_rom(262144, 0x7FC0, 0x20, "TALVOREN", 1, 0, 9);
  // Has the same title, region and version as the expected image and differs only in its filler
  // and checksum, so the header alone cannot tell the two apart.
  std::vector<u8> unknown = make_rom(262144, 0x7FC0, 0x20, "TALVOREN", 8, 1, 77);
  std::string exp_sha = sha256_hex(expected), usa_sha = sha256_hex(usa), unk_sha = sha256_hex(unknown);
  std::string exp_upper;
  std::vector<RomCatalogEntry> rows;
  std::string wanted;

  void SetUp() override {
    for (char c : exp_sha) exp_upper.push_back(char(toupper(c)));
    rows = {{"Talvoren (ESP)", exp_sha.c_str(), "", "", ""},
            {"Talvoren (USA)", usa_sha.c_str(), "", "", "The USA release is not supported."}};
    wanted = "Talvoren (ESP) (SHA-256 " + exp_sha + ")";
  }
  std::string put(const char *name, const std::vector<u8> &d) {
    std::string p = dir.file(name);
    EXPECT_TRUE(test_write_file(p, d.data(), d.size()));
    return p;
  }
  // Checks a file against the fixture's catalogue with the expected image as the wanted dump. A
  // title selects the full message and brings the closing hint with it; a null title selects the
  // brief message.
  int verify(const std::string &path, const char *title, RomCheckResult *r, std::string *msg, size_t size = 1536) {
    std::vector<char> buf(size);
    int v = rom_verify_file(path.c_str(), rows.data(), int(rows.size()), exp_sha.c_str(), title,
                            title ? "Use your own cartridge dump." : nullptr, r, buf.data(), size);
    *msg = buf.data();
    return v;
  }
};

TEST_F(RomCheckFixture, VerdictTable) {
  std::vector<u8> patched = unknown;
  // Byte 100 lies outside the header, so the stored checksum goes stale while the title stays
  // readable. The byte goes from 9 to 246, which shifts the sum by 237.
  patched[100] ^= 0xFF;
  std::vector<u8> bare(262144, 0);
  std::string patched_sha = sha256_hex(patched), bare_sha = sha256_hex(bare);
  const std::string unknown_full_tail =
      "It may be another revision or region, a hack, a translation or a bad dump. Talvoren needs " + wanted +
      ". Use your own cartridge dump.";
  // The verdicts are 0 for the wanted dump, 1 for another catalogue row, 2 for an unknown file, 3
  // for an archive and 4 for a file that cannot be used. index is the matching row, or -1 when
  // there is none.
  struct Case {
    std::string name;
    std::vector<u8> data;
    int verdict;
    const char *archive;
    int index;
    std::string full, brief;
  };
  // The archive rows also probe how many bytes a signature needs: three bytes of the ZIP one give
  // verdict 2, while two bytes are enough for gzip and one is not.
  std::vector<Case> cases = {
      {"expected.sfc", expected, 0, nullptr, 0, "", ""},
      {"expected.smc", with_copier_header(expected), 0, nullptr, 0, "", ""},
      {"usa.sfc", usa, 1, nullptr, 1,
       "This is Talvoren (USA). Talvoren needs " + wanted +
           ". The USA release is not supported. Use your own cartridge dump.",
       "Wrong ROM: this is Talvoren (USA). Select " + wanted + "."},
      {"usa.smc", with_copier_header(usa), 1, nullptr, 1,
       "This is Talvoren (USA). Talvoren needs " + wanted +
           ". The USA release is not supported. Use your own cartridge dump.",
       "Wrong ROM: this is Talvoren (USA). Select " + wanted + "."},
      {"unknown.sfc", unknown, 2, nullptr, -1,
       "Its header reads \"TALVOREN\" v1.1 (Spain). This file does not match any known dump (its SHA-256 is " +
           unk_sha + "). " + unknown_full_tail,
       "Not a known dump (header \"TALVOREN\" v1.1, Spain). Select " + wanted + "."},
      {"patched.sfc", patched, 2, nullptr, -1,
       "Its header reads \"TALVOREN\" v1.1 (Spain), but its checksum no longer matches, so it has been patched or is "
       "a bad dump. This file does not match any known dump (its SHA-256 is " +
           patched_sha + "). " + unknown_full_tail,
       "Not a known dump (header \"TALVOREN\" v1.1, Spain, checksum mismatch). Select " + wanted + "."},
      {"bare.sfc", bare, 2, nullptr, -1,
       "This file does not match any known dump (its SHA-256 is " + bare_sha + "). " + unknown_full_tail,
       "Not a known dump. Select " + wanted + "."},
      {"zip.sfc", {0x50, 0x4B, 0x03, 0x04, 0x14, 0x00}, 3, "ZIP", -1, "", ""},
      {"zip_empty.sfc", {0x50, 0x4B, 0x05, 0x06}, 3, "ZIP", -1, "", ""},
      {"zip_span.sfc", {0x50, 0x4B, 0x07, 0x08, 0x00}, 3, "ZIP", -1, "", ""},
      {"zip_short.sfc", {0x50, 0x4B, 0x03}, 2, nullptr, -1, "", ""},
      {"seven.sfc", {0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C, 0x00, 0x04}, 3, "7-Zip", -1, "", ""},
      {"rar.sfc", {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x01, 0x00}, 3, "RAR", -1, "", ""},
      {"gz2.sfc", {0x1F, 0x8B}, 3, "gzip", -1, "", ""},
      {"gz1.sfc", {0x1F}, 2, nullptr, -1, "", ""},
      {"empty.sfc", {}, 4, nullptr, -1, "This file is empty.", "Cannot read this file (it is empty)."},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = put(c.name.c_str(), c.data);
    // Form 0 asks for the full message and form 1 for the brief one. Verdict, index and archive
    // name must be the same in both.
    for (int form = 0; form < 2; ++form) {
      RomCheckResult r;
      std::string msg;
      int v = verify(path, form == 0 ? "Talvoren" : nullptr, &r, &msg);
      EXPECT_EQ(v, c.verdict);
      EXPECT_EQ(r.verdict, c.verdict);
      EXPECT_EQ(r.catalog_index, c.index);
      if (c.archive) {
        ASSERT_NE(r.archive, nullptr);
        EXPECT_STREQ(r.archive, c.archive);
        std::string a = c.archive;
        EXPECT_EQ(msg, form == 0 ? "This is a " + a +
                                       " archive, not a ROM. Extract it first, then select the .sfc or .smc file "
                                       "that was inside."
                                 : "This is a " + a + " archive: extract the ROM from it first.");
      } else {
        EXPECT_EQ(r.archive, nullptr);
        // Empty texts mean "not compared" for a failing verdict, as in the short signature rows.
        // For verdict 0 they are compared, because a match must leave the message empty.
        if (!c.full.empty() || c.verdict == 0) {
          EXPECT_EQ(msg, form == 0 ? c.full : c.brief);
        }
      }
    }
  }
}

TEST_F(RomCheckFixture, UnreadableFiles) {
  std::filesystem::create_directories(dir.file("folder.sfc"));
  std::string huge = dir.file("huge.sfc");
  {
    // resize_file needs an existing file, so an empty one is created first.
    FILE *f = fopen(huge.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fclose(f);
  }
  std::error_code ec;
  std::filesystem::resize_file(huge, 600ull * 1024 * 1024, ec);  // sparse: nothing is written
  ASSERT_FALSE(ec) << ec.message();
  // One byte past the largest cartridge (copier header included) is no ROM: refused unread,
  // under the one cap every reader of a ROM keeps.
  const std::string over = dir.file("over.sfc");
  test_write_file(over, "", 0);
  std::filesystem::resize_file(over, u64(kSnesMaxImageSize) + 1, ec);
  ASSERT_FALSE(ec) << ec.message();
  // A missing file may have moved; what is there but no readable file is named.
  const struct {
    std::string path;
    const char *titled, *plain;
  } kCases[] = {
      {dir.file("missing.sfc"), "This file could not be read. It may have been moved or deleted.", "Cannot read this file."},
      {dir.file("folder.sfc"), "This file could not be read (is a folder).", "Cannot read this file (is a folder)."},
      {huge, "This file is too large to be a SNES ROM (more than 32 MiB).", "Not a SNES ROM (more than 32 MiB)."},
      {over, "This file is too large to be a SNES ROM (more than 32 MiB).", "Not a SNES ROM (more than 32 MiB)."},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.path);
    // The same result serves both calls, so the index checked at the end is the one left by the
    // brief call.
    RomCheckResult r;
    std::string msg;
    EXPECT_EQ(verify(c.path, "Talvoren", &r, &msg), 4);
    EXPECT_EQ(msg, c.titled);
    EXPECT_EQ(verify(c.path, nullptr, &r, &msg), 4);
    EXPECT_EQ(msg, c.plain);
    EXPECT_EQ(r.catalog_index, -1);
  }
  // Without an expected digest nothing is read and everything passes.
  RomCheckResult r;
  // The buffer starts non-empty so that the check below proves the call cleared it.
  char msg[16] = "x";
  EXPECT_EQ(rom_verify_file(dir.file("missing.sfc").c_str(), rows.data(), 2, "", "T", nullptr, &r, msg, sizeof msg), 0);
  EXPECT_STREQ(msg, "");
  EXPECT_STREQ(r.sha256_hex, "");
}

TEST_F(RomCheckFixture, DigestsSkipACopierHeaderOnly) {
  RomCheckResult r;
  std::vector<u8> a(1536), b(1024);
  for (size_t i = 0; i < a.size(); ++i) a[i] = u8(i * 13);
  for (size_t i = 0; i < b.size(); ++i) b[i] = u8(i * 13);
  // With an empty expected digest this function still computes the digests, whereas
  // rom_verify_file leaves them blank. 1536 bytes are 1024 plus a 512-byte copier header, so
  // hashing starts at byte 512; the 1024-byte buffer below is hashed whole.
  rom_identity_check(a.data(), a.size(), nullptr, 0, "", nullptr, nullptr, &r, nullptr, 0);
  EXPECT_EQ(std::string(r.sha256_hex), sha256_hex(a, 512));
  rom_identity_check(b.data(), b.size(), nullptr, 0, "", nullptr, nullptr, &r, nullptr, 0);
  EXPECT_EQ(std::string(r.sha256_hex), sha256_hex(b));
  char crc[9];
  // The CRC text is eight uppercase digits with leading zeros kept, hence the nine-byte buffer.
  snprintf(crc, sizeof crc, "%08X", unsigned(crc32_buffer(b.data(), b.size())));
  EXPECT_STREQ(r.crc32_hex, crc);
  u8 d1[20];
  char h1[41];
  sha1_buffer(b.data(), b.size(), d1);
  digest_to_hex(d1, 20, h1);
  EXPECT_STREQ(r.sha1_hex, h1);
  // The expected digest is compared without regard to case.
  EXPECT_EQ(rom_identity_check(expected.data(), expected.size(), rows.data(), 2, exp_upper.c_str(), "T", nullptr, &r,
                               nullptr, 0),
            0);
  // Without a message buffer the verdict still comes out.
  EXPECT_EQ(rom_identity_check(usa.data(), usa.size(), rows.data(), 2, exp_sha.c_str(), "T", nullptr, nullptr, nullptr, 0),
            1);
  // A null image of size 0 gets the same verdict as an empty file.
  EXPECT_EQ(rom_identity_check(nullptr, 0, rows.data(), 2, exp_sha.c_str(), nullptr, nullptr, &r, nullptr, 0), 4);
}

TEST_F(RomCheckFixture, MessagesAreCutToTheBuffer) {
  std::string path = put("usa.sfc", usa), whole, cut;
  RomCheckResult r;
  verify(path, "Talvoren", &r, &whole);
  verify(path, "Talvoren", &r, &cut, 20);
  // A 20-byte buffer holds 19 characters and the terminator, so the text ends at "This is Talvoren
  // (U".
  EXPECT_EQ(cut, whole.substr(0, 19));
}

TEST(RomCatalog, Matching) {
  RomCheckResult r;
  std::vector<u8> rom = make_rom(65536);
  rom_identity_check(rom.data(), rom.size(), nullptr, 0, "", nullptr, nullptr, &r, nullptr, 0);
  std::string lower_crc = r.crc32_hex;
  for (char &c : lower_crc) c = char(tolower(c));
  struct Case {
    RomCatalogEntry row;
    bool matches;
  };
  std::string sha_upper = r.sha256_hex;
  for (char &c : sha_upper) c = char(toupper(c));
  // A row matches when it has at least one digest and each one it gives agrees in full, whatever
  // the letter case. A correct SHA-256 does not outweigh a wrong SHA-1, and a row with only empty
  // or null digests matches nothing.
  const Case cases[] = {
      {{"crc only", "", "", lower_crc.c_str(), ""}, true},
      {{"all three", sha_upper.c_str(), r.sha1_hex, r.crc32_hex, ""}, true},
      {{"sha1 differs", r.sha256_hex, "0000000000000000000000000000000000000000", "", ""}, false},
      {{"crc prefix", "", "", "0", ""}, false},
      {{"nothing", "", "", "", ""}, false},
      {{"null digests", nullptr, nullptr, nullptr, ""}, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.row.name);
    EXPECT_EQ(rom_catalog_entry_matches(&c.row, r.sha256_hex, r.sha1_hex, r.crc32_hex), c.matches);
  }

  // The first matching row stands unless a later one is the expected dump.
  std::string sha = r.sha256_hex;
  RomCatalogEntry two[] = {{"first", "", "", r.crc32_hex, ""}, {"second", "", "", lower_crc.c_str(), ""}};
  rom_identity_check(rom.data(), rom.size(), two, 2, "", nullptr, nullptr, &r, nullptr, 0);
  EXPECT_EQ(r.catalog_index, 0);
  RomCatalogEntry expected_later[] = {{"first", "", "", two[0].crc32, ""}, {"exp", sha.c_str(), "", "", ""}};
  rom_identity_check(rom.data(), rom.size(), expected_later, 2, sha.c_str(), nullptr, nullptr, &r, nullptr, 0);
  EXPECT_EQ(r.catalog_index, 1);

  EXPECT_EQ(rom_catalog_find_sha256(expected_later, 2, sha_upper.c_str()), 1);
  // Row 0 has an empty SHA-256, yet an empty search text must not find it.
  EXPECT_EQ(rom_catalog_find_sha256(expected_later, 2, ""), -1);
  EXPECT_EQ(rom_catalog_find_sha256(nullptr, 0, sha.c_str()), -1);

  // The wanted dump is named from its row, else "the original ROM".
  std::vector<u8> other = make_rom(65536, 0x7FC0, 0x20, "OTHER", 1, 0, 50);
  char msg[512];
  RomCatalogEntry none[] = {{"", "", "", "", ""}};
  rom_identity_check(other.data(), other.size(), none, 1, "ab", nullptr, nullptr, &r, msg, sizeof msg);
  EXPECT_STREQ(msg, "Not a known dump (header \"OTHER\" v1.0, North America). Select the original ROM (SHA-256 ab).");
  // r still holds the CRC of the OTHER image from the call above, so this row matches it. Having
  // no name, the row yields "a different ROM" instead of a title.
  RomCatalogEntry nameless[] = {{"", "", "", r.crc32_hex, ""}};
  rom_identity_check(other.data(), other.size(), nameless, 1, "ab", "T", nullptr, &r, msg, sizeof msg);
  EXPECT_STREQ(msg, "This is a different ROM. T needs the original ROM (SHA-256 ab).");
}

TEST(RomHeader, ScoreAndDescription) {
  std::vector<u8> rom = make_rom(65536);
  EXPECT_EQ(rom_header_score(rom.data(), rom.size(), 0x7FC0), 9);
  EXPECT_EQ(rom_header_score(rom.data(), rom.size(), 0x40FFC0), -1);  // too short
  // A header takes 64 bytes, so an image ending 63 bytes after its start is one byte short and
  // scores -1.
  EXPECT_EQ(rom_header_score(rom.data(), 0xFFC0 + 63, 0xFFC0), -1);
  EXPECT_EQ(rom_header_score(rom.data(), 0x7FC0 + 63, 0x7FC0), -1);

  // A HiROM map byte suits $FFC0 only.
  std::vector<u8> hi = make_rom(131072, 0xFFC0, 0x21, "HIGH GAME", 0, 3);
  EXPECT_EQ(rom_header_score(hi.data(), hi.size(), 0xFFC0), 9);
  std::vector<u8> hi_at_lo = make_rom(131072, 0x7FC0, 0x21);
  // The unsuitable map byte costs 2 of the 9 points.
  EXPECT_EQ(rom_header_score(hi_at_lo.data(), hi_at_lo.size(), 0x7FC0), 7);
  char text[256];
  ASSERT_EQ(rom_header_describe(hi.data(), hi.size(), 1, text, sizeof text), 1);
  EXPECT_STREQ(text, "header \"HIGH GAME\" v1.3, Japan");
  ASSERT_EQ(rom_header_describe_long(hi.data(), hi.size(), text, sizeof text), 1);
  EXPECT_STREQ(text, "Its header reads \"HIGH GAME\" v1.3 (Japan).");

  // Score 5 (checksum and reset vector) describes nothing; 6 (checksum and title) does.
  std::vector<u8> five = make_rom(65536, 0x7FC0, 0x00, "");
  // This edit comes after the checksum was stored and lowers the real sum by 672 (21 spaces of
  // 32). The checksum points still count, so the score does not depend on the image's actual sum.
  memset(&five[0x7FC0], 0, 21);
  EXPECT_EQ(rom_header_score(five.data(), five.size(), 0x7FC0), 5);
  EXPECT_EQ(rom_header_describe(five.data(), five.size(), 1, text, sizeof text), 0);
  EXPECT_STREQ(text, "");
  std::vector<u8> six = make_rom(65536, 0x7FC0, 0x00, "SIX");
  six[0x7FC0 + 60] = 0, six[0x7FC0 + 61] = 0;
  // Weights of 4 for the checksum, 2 each for title and map byte and 1 for the reset vector fit
  // the scores seen here: 9, 7, 5 and 6.
  EXPECT_EQ(rom_header_score(six.data(), six.size(), 0x7FC0), 6);
  EXPECT_EQ(rom_header_describe(six.data(), six.size(), 1, text, sizeof text), 1);

  // Title bytes outside 32-126 and double quotes become spaces; an unknown region has no name.
  std::vector<u8> odd = make_rom(65536, 0x7FC0, 0x20, "A\"B", 40, 2);
  odd[0x7FC0 + 3] = 0xC1;  // half-width katakana: printable for the score, a space in the text
  // Both edited bytes were spaces, so the sum grows by 161 and 58. That is why the description
  // reports a checksum mismatch.
  odd[0x7FC0 + 4] = 'Z';
  ASSERT_EQ(rom_header_describe(odd.data(), odd.size(), 1, text, sizeof text), 1);
  EXPECT_STREQ(text, "header \"A B Z\" v1.2, checksum mismatch");
}

TEST(RomHeader, ChecksumMirrorsTheRemainder) {
  std::vector<u8> d(3 * 1024 * 1024);
  for (size_t i = 0; i < d.size(); ++i) d[i] = u8((i * 31) ^ (i >> 9));
  u32 first = 0, last = 0;
  for (size_t i = 0; i < 2 * 1024 * 1024; ++i) first += d[i];
  for (size_t i = 2 * 1024 * 1024; i < d.size(); ++i) last += d[i];
  // The 2 MiB part counts once and the remaining 1 MiB twice, as if repeated to fill 4 MiB. The
  // total is then cut to 16 bits.
  EXPECT_EQ(rom_checksum(d.data(), d.size()), u16(first + 2 * last));
  const u8 three[3] = {1, 2, 5};
  // The largest power of two in 3 is 2, so the third byte is repeated to fill a second pair: 1 + 2
  // + 5 + 5 = 13.
  EXPECT_EQ(rom_checksum(three, 3), u16(1 + 2 + 5 + 5));
  EXPECT_EQ(rom_checksum(three, 1), 1);
  EXPECT_EQ(rom_checksum(three, 0), 0);
}

}  // namespace
