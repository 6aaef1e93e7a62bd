// The identity envelope: identity lengths, what wraps and what unwraps, and every damage that
// must refuse.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "runtime/base/le_bytes.h"
#include "services/rsguard.h"

namespace {

// Places the payload behind the space for the header and lets rsguard_wrap complete the envelope
// around it in the same buffer. The returned size must equal the payload plus the overhead.
std::vector<u8> sealed(const std::vector<u8> &payload, const char *identity) {
  std::vector<u8> out(payload.size() + kRsguardOverheadBytes);
  memcpy(out.data() + kRsguardHeaderBytes, payload.data(), payload.size());
  EXPECT_EQ(rsguard_wrap(out.data(), out.size(), payload.size(), identity), out.size());
  return out;
}

TEST(Rsguard, IdentityLengths) {
  const std::string id31(31, 'a'), id32(32, 'a');
  EXPECT_TRUE(rsguard_identity_ok("t"));
  EXPECT_TRUE(rsguard_identity_ok(id31.c_str()));
  EXPECT_FALSE(rsguard_identity_ok(id32.c_str()));
  EXPECT_FALSE(rsguard_identity_ok(""));
  EXPECT_FALSE(rsguard_identity_ok(nullptr));
  u8 buffer[64] = {};
  // The overhead is 52 bytes whatever the identity's length, so 4 payload bytes need 56. A return
  // of 0 means nothing was wrapped.
  EXPECT_EQ(rsguard_wrap(buffer, sizeof buffer, 4, id31.c_str()), 56u);
  EXPECT_EQ(rsguard_wrap(buffer, sizeof buffer, 4, id32.c_str()), 0u);
  EXPECT_EQ(rsguard_wrap(buffer, sizeof buffer, 4, ""), 0u);
  EXPECT_EQ(rsguard_wrap(nullptr, 0, 1000, "t"), 1052u) << "sizing only";
  EXPECT_EQ(rsguard_wrap(buffer, 55, 4, "t"), 0u) << "a buffer one byte short";
  // Adding 52 here gives exactly the largest 64-bit value. One payload byte more would wrap round
  // to 0.
  EXPECT_EQ(rsguard_wrap(nullptr, 0, ~u64(0) - 52, "t"), ~u64(0));
  EXPECT_EQ(rsguard_wrap(nullptr, 0, ~u64(0) - 51, "t"), 0u) << "a size that would overflow";
}

TEST(Rsguard, IntactEnvelopeGivesItsPayload) {
  const std::vector<u8> payload = {1, 2, 3, 4, 5};
  const std::vector<u8> env = sealed(payload, "game");
  EXPECT_EQ(memcmp(env.data(), "RSGUARD\x01", 8), 0);
  // The payload length is stored as a 64-bit little-endian number right behind the eight opening
  // bytes.
  EXPECT_EQ(le_get64(env.data() + 8), 5u);
  const u8 *inner = nullptr;
  u64 length = 0;
  ASSERT_TRUE(rsguard_unwrap(env.data(), env.size(), "game", &inner, &length));
  EXPECT_EQ(length, 5u);
  EXPECT_EQ(std::vector<u8>(inner, inner + length), payload);
}

TEST(Rsguard, BareBytesPassOnlyWithoutAnExpectedIdentity) {
  const std::vector<u8> bare = {9, 8, 7};
  const u8 *inner = nullptr;
  u64 length = 0;
  ASSERT_TRUE(rsguard_unwrap(bare.data(), bare.size(), nullptr, &inner, &length));
  // Bare bytes are not copied: the result points into the caller's own buffer, which must outlive
  // its use.
  EXPECT_EQ(inner, bare.data());
  EXPECT_EQ(length, 3u);
  // Zero bytes at a valid address pass as an empty payload, while a null address is refused below
  // even with length 0.
  ASSERT_TRUE(rsguard_unwrap(bare.data(), 0, nullptr, &inner, &length));
  EXPECT_EQ(length, 0u);
  EXPECT_FALSE(rsguard_unwrap(bare.data(), bare.size(), "game", &inner, &length));
  EXPECT_FALSE(rsguard_unwrap(nullptr, 0, nullptr, &inner, &length));
  EXPECT_FALSE(rsguard_unwrap(bare.data(), bare.size(), nullptr, nullptr, &length));
  EXPECT_FALSE(rsguard_unwrap(bare.data(), bare.size(), nullptr, &inner, nullptr));
}

TEST(Rsguard, DamagedOrForeignEnvelopesAreRefused) {
  const std::vector<u8> env = sealed(std::vector<u8>(100, 0x42), "game");
  struct Case {
    const char *name;
    std::vector<u8> bytes;
    const char *identity;
  };
  // Works on a copy, so each case starts from the intact envelope. The mask must not be 0, or
  // nothing would be damaged.
  auto with = [&](size_t at, u8 x) {
    std::vector<u8> e = env;
    e[at] ^= x;
    return e;
  };
  std::vector<u8> longer = env;
  longer.push_back(0);
  std::vector<u8> shorter(env.begin(), env.end() - 1);
  // 51 bytes is one less than the 52 of overhead, so not even an empty payload would fit.
  std::vector<u8> head(env.begin(), env.begin() + 51);
  // The length case turns 100 into 101, which no longer agrees with the buffer. With a null
  // identity an intact envelope is refused too, although bare bytes would pass: it is not handed
  // back as if it were plain data.
  const Case cases[] = {
      {"last byte", with(env.size() - 1, 1), "game"},
      {"payload byte", with(60, 0x10), "game"},
      {"length field", with(8, 1), "game"},
      {"identity byte", with(17, 1), "game"},
      {"extra trailing byte", longer, "game"},
      {"one byte short", shorter, "game"},
      {"shorter than a header and trailer", head, "game"},
      {"another identity", env, "gamf"},
      {"a longer identity", env, "game2"},
      {"no identity expected", env, nullptr},
      {"an invalid expected identity", env, ""},
  };
  for (const Case &c : cases) {
    // Both outputs are valid here, so a refusal can only come from the bytes or the identity.
    const u8 *inner = nullptr;
    u64 length = 0;
    EXPECT_FALSE(rsguard_unwrap(c.bytes.data(), c.bytes.size(), c.identity, &inner, &length)) << c.name;
  }
}

}  // namespace
