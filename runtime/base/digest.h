// Message digests over byte buffers: SHA-256 and SHA-1 (FIPS 180-4), CRC-32 in its reflected
// ZIP/PNG form (slice-by-8), FNV-1a for RAM guards, and the launcher library's media_ entry
// points, which give the same results.
#pragma once

#include "runtime/base/types.h"

struct Sha256Ctx {
  u32 state[8];
  u64 length;  // bytes fed so far
  u8 block[64];
  u32 used;
};
void sha256_init(Sha256Ctx *ctx);
void sha256_update(Sha256Ctx *ctx, const void *data, u64 length);
void sha256_final(Sha256Ctx *ctx, u8 out[32]);
void sha256_buffer(const void *data, u64 length, u8 out[32]);

struct Sha1Ctx {
  u32 state[5];
  u64 length;
  u8 block[64];
  u32 used;
};
void sha1_init(Sha1Ctx *ctx);
void sha1_update(Sha1Ctx *ctx, const void *data, u64 length);
void sha1_final(Sha1Ctx *ctx, u8 out[20]);
void sha1_buffer(const void *data, u64 length, u8 out[20]);

// Standard CRC-32 (initial and final inversion included).
u32 crc32_buffer(const void *data, u64 length);
// Running form without the inversions: start from 0xFFFFFFFF, invert at the end.
u32 crc32_update(u32 crc, const void *data, u64 length);

// FNV-1a, 32-bit (offset basis 0x811C9DC5, prime 0x01000193).
constexpr u32 kFnv1aBasis = 0x811C9DC5u;
constexpr u32 kFnv1aPrime = 0x01000193u;
u32 fnv1a32(const void *data, u64 length);
inline u32 fnv1a32_step(u32 hash, u8 byte) { return (hash ^ byte) * kFnv1aPrime; }

// Lowercase hex of `length` digest bytes into `out` (2 x length + 1 characters).
void digest_to_hex(const u8 *digest, u64 length, char *out);

u32 media_crc32_buffer(const void *data, u64 length);
void media_sha256_buffer(const void *data, u64 length, u8 out[32]);
void media_sha1_buffer(const void *data, u64 length, u8 out[20]);
void media_sha1_hex(const u8 digest[20], char out[41]);
