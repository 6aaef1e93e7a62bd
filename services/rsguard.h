// The identity envelope a title may put around its save-state images: a magic, the payload
// length, the title's identity text and a CRC-32 over everything before it. A checksum against
// loading another title's or a damaged file, not a cipher.
#pragma once

#include <cstddef>

#include "runtime/base/types.h"

constexpr u64 kRsguardHeaderBytes = 48;
constexpr u64 kRsguardOverheadBytes = 52;  // header and CRC trailer

// A text of 1 to 31 bytes.
bool rsguard_identity_ok(const char *identity);
// The payload of `payload_length` bytes already lies at offset 48 of `buffer`; fills in the
// header and the trailer. Returns the envelope's size (with a null buffer only that), or 0.
u64 rsguard_wrap(u8 *buffer, u64 capacity, u64 payload_length, const char *identity);
// True when the bytes may be loaded: an intact envelope with the expected identity, or bare
// bytes when no identity is expected. Sets the payload to what lies inside.
bool rsguard_unwrap(const u8 *bytes, u64 length, const char *identity, const u8 **payload, u64 *payload_length);
