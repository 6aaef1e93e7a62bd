/*
 * Writes and checks an envelope laid out as magic (8 bytes), payload length (8), zero-padded
 * identity (32), payload and CRC-32 (4); rsguard_unwrap accepts just what rsguard_wrap would have
 * produced for the same identity, or bare bytes when none is expected.
 */
#include "services/rsguard.h"

#include <cstring>

#include "runtime/base/digest.h"
#include "runtime/base/le_bytes.h"

namespace {

constexpr u8 kMagic[8] = {'R', 'S', 'G', 'U', 'A', 'R', 'D', 0x01};
constexpr u64 kIdentityBytes = 32;

}  // namespace

bool rsguard_identity_ok(const char *identity) {
  if (!identity) return false;
  // Stopping below 32 leaves at least one zero byte in the identity field.
  const size_t n = strnlen(identity, kIdentityBytes);
  return n >= 1 && n < kIdentityBytes;
}

u64 rsguard_wrap(u8 *buffer, u64 capacity, u64 payload_length, const char *identity) {
  if (!rsguard_identity_ok(identity) || payload_length > ~u64(0) - kRsguardOverheadBytes) return 0;
  const u64 total = payload_length + kRsguardOverheadBytes;
  if (!buffer) return total;
  if (capacity < total) return 0;
  memcpy(buffer, kMagic, sizeof kMagic);
  le_put64(buffer + 8, payload_length);
  // Clears the padding, since unwrapping compares all 32 bytes; "AB" therefore cannot pass for
  // "ABC".
  memset(buffer + 16, 0, kIdentityBytes);
  memcpy(buffer + 16, identity, strlen(identity));
  le_put32(buffer + kRsguardHeaderBytes + payload_length, crc32_buffer(buffer, kRsguardHeaderBytes + payload_length));
  return total;
}

bool rsguard_unwrap(const u8 *bytes, u64 length, const char *identity, const u8 **payload, u64 *payload_length) {
  if (!bytes || !payload || !payload_length) return false;
  if (length >= sizeof kMagic && memcmp(bytes, kMagic, sizeof kMagic) == 0) {
    if (!rsguard_identity_ok(identity) || length < kRsguardOverheadBytes) return false;
    const u64 inner = le_get64(bytes + 8);
    // The length test above keeps this subtraction from wrapping.
    if (inner != length - kRsguardOverheadBytes) return false;
    u8 expected[kIdentityBytes] = {};
    memcpy(expected, identity, strlen(identity));
    if (memcmp(bytes + 16, expected, kIdentityBytes) != 0) return false;
    if (le_get32(bytes + length - 4) != crc32_buffer(bytes, length - 4)) return false;
    *payload = bytes + kRsguardHeaderBytes;
    *payload_length = inner;
    return true;
  }
  // Bytes without the magic are refused once an identity is expected.
  if (identity) return false;
  *payload = bytes;
  *payload_length = length;
  return true;
}
