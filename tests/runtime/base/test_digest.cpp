/*
 * Checks the SHA-256, SHA-1, CRC-32 and FNV-1a routines against known values, and the streaming
 * forms against the one-shot forms. The small hex helpers turn a digest into text so that a
 * mismatch prints readably. Inputs are also shifted off their alignment and cut into uneven
 * pieces, because block and word handling depends on where the data starts and where each call
 * ends. The media_ entry points must give the same results as the plain ones.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "runtime/base/digest.h"

namespace {

// The string is sized for exactly two digits per byte, so n must be the digest's length: 32 for
// SHA-256 and 20 for SHA-1.
std::string hex(const u8 *d, size_t n) {
  std::string s(2 * n, '\0');
  digest_to_hex(d, n, s.data());
  return s;
}

std::string sha256_hex(const void *p, size_t n) {
  u8 d[32];
  sha256_buffer(p, n, d);
  return hex(d, 32);
}

std::string sha1_hex(const void *p, size_t n) {
  u8 d[20];
  sha1_buffer(p, n, d);
  return hex(d, 20);
}

struct Vector {
  // Held as a string so that its size gives the length to hash, including 0 for the empty message.
  std::string message;
  const char *sha256;
  const char *sha1;
};

// FIPS 180 examples.
const Vector kVectors[] = {
    {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
     "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1",
     "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
    {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
     "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1",
     "a49b2446a02c645bf419f995b67091253a04a259"},
    {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0",
     "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
};

TEST(Digest, PublishedVectorsAlignedAndUnaligned) {
  for (const Vector &v : kVectors) {
    EXPECT_EQ(sha256_hex(v.message.data(), v.message.size()), v.sha256) << v.message.size();
    EXPECT_EQ(sha1_hex(v.message.data(), v.message.size()), v.sha1) << v.message.size();
    // The same bytes at every misalignment of an 8-byte word.
    for (size_t shift = 1; shift < 8; shift++) {
      // The buffer ends exactly where the message does, and the shift keeps it from being empty
      // even for the empty message.
      std::vector<char> buf(v.message.size() + shift);
      memcpy(buf.data() + shift, v.message.data(), v.message.size());
      EXPECT_EQ(sha256_hex(buf.data() + shift, v.message.size()), v.sha256);
      EXPECT_EQ(sha1_hex(buf.data() + shift, v.message.size()), v.sha1);
      if (v.message.size() > 1000) break;  // one misaligned pass of the long message is enough
    }
  }
}

TEST(Digest, PaddingBoundaries) {
  // 55 bytes pads into one block, 56 and 64 need a second one. Compare against chunked feeding,
  // which splits the padding across calls differently.
  for (size_t n : {55u, 56u, 63u, 64u, 65u, 119u, 120u, 128u}) {
    std::string m(n, 'x');
    // Varied letters, unlike a single repeated one, let the digest show bytes taken from the wrong
    // place.
    for (size_t i = 0; i < n; i++) m[i] = char('a' + i % 26);
    u8 whole[32], parts[32];
    // Padding needs at least 9 bytes, a marker and an 8-byte length. So 119 bytes still fit two
    // 64-byte blocks, while 120 need a third.
    sha256_buffer(m.data(), n, whole);
    Sha256Ctx ctx;
    sha256_init(&ctx);
    // Since 64 is not a multiple of 7, longer inputs have a piece that straddles a block boundary:
    // the tenth covers bytes 63 onwards. The last piece is cut to what is left.
    for (size_t i = 0; i < n; i += 7) sha256_update(&ctx, m.data() + i, n - i < 7 ? n - i : 7);
    sha256_final(&ctx, parts);
    EXPECT_EQ(hex(whole, 32), hex(parts, 32)) << n;

    u8 w1[20], p1[20];
    sha1_buffer(m.data(), n, w1);
    Sha1Ctx c1;
    sha1_init(&c1);
    for (size_t i = 0; i < n; i += 13) sha1_update(&c1, m.data() + i, n - i < 13 ? n - i : 13);
    sha1_final(&c1, p1);
    EXPECT_EQ(hex(w1, 20), hex(p1, 20)) << n;
  }
  // 56 'a' bytes, a known two-block case.
  std::string a56(56, 'a');
  // The loop above only compares the code with itself, so this fixed digest ties the two-block
  // case to an outside value.
  EXPECT_EQ(sha256_hex(a56.data(), 56), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a");
}

TEST(Digest, Crc32CheckValueAndPieces) {
  EXPECT_EQ(crc32_buffer("", 0), 0u);
  EXPECT_EQ(crc32_buffer("123456789", 9), 0xCBF43926u);
  EXPECT_EQ(media_crc32_buffer("123456789", 9), 0xCBF43926u);
  EXPECT_EQ(media_crc32_buffer("", 0), 0u);

  std::vector<u8> data(100003);
  // The i >> 7 term keeps the pattern from repeating every 256 bytes. The length is 8 * 12500 + 3,
  // so three bytes are left after the last full 8-byte step.
  for (size_t i = 0; i < data.size(); i++) data[i] = u8(i * 131 + (i >> 7));
  u32 whole = crc32_buffer(data.data(), data.size());
  EXPECT_EQ(whole, media_crc32_buffer(data.data(), data.size()));

  // Uneven pieces, including ones that split the 8-byte steps, from every start alignment.
  for (size_t shift = 0; shift < 8; shift++) {
    std::vector<u8> buf(data.size() + shift);
    memcpy(buf.data() + shift, data.data(), data.size());
    // crc32_update works on the raw running value: the caller starts it at all ones and inverts it
    // at the end, which crc32_buffer does itself.
    u32 crc = 0xFFFFFFFFu;
    size_t pos = 0, step = 1;
    while (pos < data.size()) {
      size_t n = std::min(step, data.size() - pos);
      crc = crc32_update(crc, buf.data() + shift + pos, n);
      pos += n;
      // Pieces grow as 1, 4, 13, 40, 121 and so on; the eleventh is cut to the 55722 bytes that
      // remain.
      step = step * 3 + 1;
    }
    EXPECT_EQ(~crc, whole) << shift;
  }
}

TEST(Digest, Fnv1aVectors) {
  // With no input the hash is FNV-1a's 32-bit starting value.
  EXPECT_EQ(fnv1a32("", 0), 0x811c9dc5u);
  EXPECT_EQ(fnv1a32("a", 1), 0xe40c292cu);
  EXPECT_EQ(fnv1a32("foobar", 6), 0xbf9cf968u);
  const char unaligned[] = "xfoobar";
  EXPECT_EQ(fnv1a32(unaligned + 1, 6), 0xbf9cf968u);
}

TEST(Digest, MediaEntryPointsMatch) {
  const char *m = "abc";
  u8 a[32], b[32];
  sha256_buffer(m, 3, a);
  media_sha256_buffer(m, 3, b);
  EXPECT_EQ(0, memcmp(a, b, 32));
  u8 s[20];
  media_sha1_buffer(m, 3, s);
  char text[41];
  // Filled with a non-zero character so that the string comparison passes only if the call writes
  // the terminator after its 40 digits.
  memset(text, 'z', sizeof text);
  media_sha1_hex(s, text);
  EXPECT_STREQ(text, "a9993e364706816aba3e25717850c26c9cd0d89d");
}

}  // namespace
