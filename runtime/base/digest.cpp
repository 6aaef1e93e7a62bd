/*
 * Computes SHA-256, SHA-1, CRC-32 and FNV-1a over byte buffers and prints digests as hex. Both SHA
 * forms share md_update and md_finish, which take the context type and block function as template
 * parameters. A context must go through init, then updates, then one final; the buffer calls do
 * all three on a local context. crc32_update runs from tables built at compile time, eight bytes
 * per step.
 */
#include "runtime/base/digest.h"

#include <array>
#include <cstring>

namespace {

// Both rotations need n from 1 to 31; at 0 the opposite shift would be by 32, which is undefined
// for a 32-bit value.
inline u32 rotr(u32 v, int n) { return (v >> n) | (v << (32 - n)); }
inline u32 rotl(u32 v, int n) { return (v << n) | (v >> (32 - n)); }

inline u32 load_be32(const u8 *p) { return (u32(p[0]) << 24) | (u32(p[1]) << 16) | (u32(p[2]) << 8) | u32(p[3]); }

inline void store_be32(u8 *p, u32 v) {
  p[0] = u8(v >> 24);
  p[1] = u8(v >> 16);
  p[2] = u8(v >> 8);
  p[3] = u8(v);
}

inline void store_be64(u8 *p, u64 v) {
  store_be32(p, u32(v >> 32));
  store_be32(p + 4, u32(v));
}

// ---- SHA-256 ---------------------------------------------------------------

constexpr u32 kSha256K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

void sha256_block(u32 st[8], const u8 *p) {
  u32 w[64];
  for (int i = 0; i < 16; i++) w[i] = load_be32(p + 4 * i);
  // Each later word mixes four earlier ones, at distances 16, 15, 7 and 2, so the loop must run
  // upward.
  for (int i = 16; i < 64; i++) {
    u32 s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
    u32 s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  u32 a = st[0], b = st[1], c = st[2], d = st[3], e = st[4], f = st[5], g = st[6], h = st[7];
  for (int i = 0; i < 64; i++) {
    u32 t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + kSha256K[i] + w[i];
    u32 t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
    // The shift runs from h down to a so each variable takes its neighbour's old value; t1 and t2
    // were computed before any of them moved.
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  // Adding rather than assigning chains this block onto the ones before it.
  st[0] += a;
  st[1] += b;
  st[2] += c;
  st[3] += d;
  st[4] += e;
  st[5] += f;
  st[6] += g;
  st[7] += h;
}

// ---- SHA-1 -----------------------------------------------------------------

void sha1_block(u32 st[5], const u8 *p) {
  u32 w[80];
  for (int i = 0; i < 16; i++) w[i] = load_be32(p + 4 * i);
  for (int i = 16; i < 80; i++) w[i] = rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
  u32 a = st[0], b = st[1], c = st[2], d = st[3], e = st[4];
  // f arrives by value, computed from b, c and d before the round shifts them; the five working
  // variables are captured by reference and carry over between rounds.
  auto round = [&](int i, u32 f, u32 k) {
    u32 t = rotl(a, 5) + f + e + k + w[i];
    e = d;
    d = c;
    c = rotl(b, 30);
    b = a;
    a = t;
  };
  // Four rounds of twenty, each with its own mixing function and constant.
  for (int i = 0; i < 20; i++) round(i, (b & c) | (~b & d), 0x5a827999);
  for (int i = 20; i < 40; i++) round(i, b ^ c ^ d, 0x6ed9eba1);
  for (int i = 40; i < 60; i++) round(i, (b & c) | (b & d) | (c & d), 0x8f1bbcdc);
  for (int i = 60; i < 80; i++) round(i, b ^ c ^ d, 0xca62c1d6);
  st[0] += a;
  st[1] += b;
  st[2] += c;
  st[3] += d;
  st[4] += e;
}

// Shared Merkle-Damgard framing: whole blocks go straight from the caller's buffer, only the
// tail is copied into the context.
template <typename Ctx, void (*Block)(u32 *, const u8 *)>
void md_update(Ctx *ctx, const void *data, u64 length) {
  const u8 *p = static_cast<const u8 *>(data);
  // Counts the whole input here, since length is consumed below and md_finish needs the total.
  ctx->length += length;
  if (ctx->used) {
    // Tops up a part-filled block first. With used at 60 and 10 bytes coming, 4 complete the block
    // and the other 6 become the new tail.
    u64 take = 64 - ctx->used;
    if (take > length) take = length;
    memcpy(ctx->block + ctx->used, p, size_t(take));
    ctx->used += u32(take);
    p += take;
    length -= take;
    if (ctx->used < 64) return;
    Block(ctx->state, ctx->block);
    ctx->used = 0;
  }
  for (; length >= 64; p += 64, length -= 64) Block(ctx->state, p);
  if (length) {
    memcpy(ctx->block, p, size_t(length));
    ctx->used = u32(length);
  }
}

// Appends the 0x80 marker, zeros and the bit count so the total ends on a 64-byte boundary, then
// writes the state big-endian. The state has absorbed the padding afterwards, so the context needs
// a new init before another message.
template <typename Ctx, void (*Block)(u32 *, const u8 *)>
void md_finish(Ctx *ctx, int words, u8 *out) {
  u64 bits = ctx->length * 8;
  u8 pad[72] = {0x80};
  // Leaves room for the 8-byte count: used 55 gives 1 pad byte and one block, used 56 gives 64 and
  // spills into a second. With the count that is 72 bytes at most, the size of pad.
  u32 padlen = (ctx->used < 56) ? 56 - ctx->used : 120 - ctx->used;
  store_be64(pad + padlen, bits);
  // md_update adds the padding to length, so the message count is put back after it; bits was
  // taken earlier for the same reason.
  u64 saved = ctx->length;
  md_update<Ctx, Block>(ctx, pad, padlen + 8);
  ctx->length = saved;
  for (int i = 0; i < words; i++) store_be32(out + 4 * i, ctx->state[i]);
}

// ---- CRC-32 ----------------------------------------------------------------

using CrcTables = std::array<std::array<u32, 256>, 8>;

// Runs one byte through eight bitwise steps. 0x80 shifts down to 1 in seven steps, and the eighth
// gives 0xEDB88320.
constexpr u32 crc_table_entry(u32 byte) {
  u32 c = byte;
  for (int k = 0; k < 8; k++) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
  return c;
}

// Entry t[s][i] is the CRC effect of byte i followed by s zero bytes, which is what lets eight
// bytes be looked up at once.
constexpr CrcTables make_crc_tables() {
  CrcTables t{};
  for (u32 i = 0; i < 256; i++) t[0][i] = crc_table_entry(i);
  for (u32 i = 0; i < 256; i++)
    for (int s = 1; s < 8; s++) t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xFF];
  return t;
}

constexpr CrcTables kCrc = make_crc_tables();

inline u32 load_le32(const u8 *p) {
  u32 v;
  memcpy(&v, p, 4);  // unaligned-safe; both targets are little-endian
  return v;
}

}  // namespace

void sha256_init(Sha256Ctx *ctx) {
  static constexpr u32 iv[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  memcpy(ctx->state, iv, sizeof iv);
  ctx->length = 0;
  ctx->used = 0;
}

void sha256_update(Sha256Ctx *ctx, const void *data, u64 length) {
  md_update<Sha256Ctx, sha256_block>(ctx, data, length);
}

void sha256_final(Sha256Ctx *ctx, u8 out[32]) { md_finish<Sha256Ctx, sha256_block>(ctx, 8, out); }

void sha256_buffer(const void *data, u64 length, u8 out[32]) {
  Sha256Ctx ctx;
  sha256_init(&ctx);
  sha256_update(&ctx, data, length);
  sha256_final(&ctx, out);
}

void sha1_init(Sha1Ctx *ctx) {
  static constexpr u32 iv[5] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0};
  memcpy(ctx->state, iv, sizeof iv);
  ctx->length = 0;
  ctx->used = 0;
}

void sha1_update(Sha1Ctx *ctx, const void *data, u64 length) { md_update<Sha1Ctx, sha1_block>(ctx, data, length); }

void sha1_final(Sha1Ctx *ctx, u8 out[20]) { md_finish<Sha1Ctx, sha1_block>(ctx, 5, out); }

void sha1_buffer(const void *data, u64 length, u8 out[20]) {
  Sha1Ctx ctx;
  sha1_init(&ctx);
  sha1_update(&ctx, data, length);
  sha1_final(&ctx, out);
}

u32 crc32_update(u32 crc, const void *data, u64 length) {
  const u8 *p = static_cast<const u8 *>(data);
  while (length >= 8) {
    // The running CRC overlaps just the first four bytes. The earliest byte uses table 7 because
    // seven bytes follow it in this step; the last uses table 0.
    u32 lo = load_le32(p) ^ crc;
    u32 hi = load_le32(p + 4);
    crc = kCrc[7][lo & 0xFF] ^ kCrc[6][(lo >> 8) & 0xFF] ^ kCrc[5][(lo >> 16) & 0xFF] ^ kCrc[4][lo >> 24] ^
          kCrc[3][hi & 0xFF] ^ kCrc[2][(hi >> 8) & 0xFF] ^ kCrc[1][(hi >> 16) & 0xFF] ^ kCrc[0][hi >> 24];
    p += 8;
    length -= 8;
  }
  while (length--) crc = (crc >> 8) ^ kCrc[0][(crc ^ *p++) & 0xFF];
  return crc;
}

// Empty input gives 0, as the two inversions cancel.
u32 crc32_buffer(const void *data, u64 length) { return ~crc32_update(0xFFFFFFFFu, data, length); }

u32 fnv1a32(const void *data, u64 length) {
  const u8 *p = static_cast<const u8 *>(data);
  u32 h = kFnv1aBasis;
  for (u64 i = 0; i < length; i++) h = fnv1a32_step(h, p[i]);
  return h;
}

// The high nibble goes first, so 0xAF becomes "af"; a zero length still writes the terminator.
void digest_to_hex(const u8 *digest, u64 length, char *out) {
  static const char hex[] = "0123456789abcdef";
  for (u64 i = 0; i < length; i++) {
    out[2 * i] = hex[digest[i] >> 4];
    out[2 * i + 1] = hex[digest[i] & 15];
  }
  out[2 * length] = 0;
}

u32 media_crc32_buffer(const void *data, u64 length) {
  // The launcher library keeps its own byte-at-a-time table, built on first use.
  static const std::array<u32, 256> table = [] {
    std::array<u32, 256> t{};
    for (u32 i = 0; i < 256; i++) t[i] = crc_table_entry(i);
    return t;
  }();
  const u8 *p = static_cast<const u8 *>(data);
  u32 crc = 0xFFFFFFFFu;
  for (u64 i = 0; i < length; i++) crc = (crc >> 8) ^ table[(crc ^ p[i]) & 0xFF];
  return ~crc;
}

void media_sha256_buffer(const void *data, u64 length, u8 out[32]) { sha256_buffer(data, length, out); }

void media_sha1_buffer(const void *data, u64 length, u8 out[20]) { sha1_buffer(data, length, out); }

void media_sha1_hex(const u8 digest[20], char out[41]) { digest_to_hex(digest, 20, out); }
