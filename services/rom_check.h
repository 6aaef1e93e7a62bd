// The ROM identity check: hashes a candidate image (skipping a copier header), compares it
// with the expected dump and the catalog of known dumps, recognises archives, describes the
// cartridge header, and gives a verdict with a message written for the player.
#pragma once

#include <cstddef>

#include "runtime/base/types.h"

// One known dump; any digest may be empty.
struct RomCatalogEntry {
  const char *name;
  const char *sha256;  // 64 hex digits
  const char *sha1;    // 40 hex digits
  const char *crc32;   // 8 hex digits
  const char *note;    // shown after the message for a wrong ROM
};

enum RomVerdict {
  kRomAccepted = 0,
  kRomWrong = 1,        // a known other dump
  kRomUnknown = 2,
  kRomArchive = 3,
  kRomUnreadable = 4,   // unreadable or empty
};

struct RomCheckResult {
  int verdict;
  const char *archive;  // "ZIP", "gzip", "7-Zip" or "RAR" for an archive
  int catalog_index;    // -1 for none
  char sha256_hex[65];
  char sha1_hex[41];
  char crc32_hex[9];    // "%08X"
};

// A null title selects the short messages (the mod system's), a title the full sentences.
int rom_identity_check(const u8 *data, size_t length, const RomCatalogEntry *rows, int row_count,
                       const char *expected_sha256, const char *title, const char *hint, RomCheckResult *out,
                       char *message, size_t message_size);
int rom_verify_file(const char *path, const RomCatalogEntry *rows, int row_count, const char *expected_sha256,
                    const char *title, const char *hint, RomCheckResult *out, char *message, size_t message_size);

bool rom_catalog_entry_matches(const RomCatalogEntry *row, const char *sha256, const char *sha1, const char *crc32);
int rom_catalog_find_sha256(const RomCatalogEntry *rows, int count, const char *sha256);

// Header positions in order of preference: LoROM, HiROM, ExHiROM, ExLoROM.
constexpr u32 kRomHeaderPositions[4] = {0x7FC0, 0xFFC0, 0x40FFC0, 0x407FC0};
int rom_header_score(const u8 *data, size_t length, u32 position);
u16 rom_checksum(const u8 *data, size_t length);
int rom_header_describe(const u8 *data, size_t length, int short_form, char *out, size_t size);
int rom_header_describe_long(const u8 *data, size_t length, char *out, size_t size);
