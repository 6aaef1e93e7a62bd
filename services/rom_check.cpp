/*
 * Decides whether a file is the wanted ROM and words the answer for the player. rom_verify_file
 * reads the file and hands it to rom_identity_check, which drops a 512-byte prefix, takes three
 * digests of the rest and settles the verdict in a fixed order: expected dump, then archive, then
 * unknown or other known dump. The header functions score the possible header positions and read
 * the best one; they have no say in the verdict and only supply words for an unknown file. Nothing
 * is kept between calls.
 */
#include "services/rom_check.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "runtime/base/digest.h"
#include "snes/cart.h"
#include "services/text.h"

namespace {

// Indexed by the header's region byte at offset 25; the length must agree with the bound tested in
// rom_header_describe.
const char *const kRegions[18] = {"Japan",  "North America", "Europe",    "Sweden",      "Finland",       "Denmark",
                                  "France", "Netherlands",   "Spain",     "Germany",     "Italy",         "China",
                                  "Indonesia", "South Korea", "International", "Canada", "Brazil", "Australia"};

bool empty(const char *s) { return !s || !*s; }

// Folds ASCII letters only, enough for hex digests. Null on either side is unequal, but two empty
// strings are equal, so callers rule out empty digests first.
bool equal_nocase(const char *a, const char *b) {
  if (!a || !b) return false;
  for (; *a && *b; ++a, ++b) {
    char x = *a, y = *b;
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
    if (x != y) return false;
  }
  return *a == 0 && *b == 0;
}

u16 read16(const u8 *p) { return u16(p[0] | (p[1] << 8)); }

void clear_result(RomCheckResult *r) {
  if (!r) return;
  memset(r, 0, sizeof *r);
  r->catalog_index = -1;
}

// Returns an index into kRomHeaderPositions, or -1 for data under 0x8000 bytes, which ends before
// the first position's 64 bytes do (0x7FC0 + 64).
int best_header(const u8 *data, size_t length, int *score) {
  int best = -1, best_score = -1;
  for (int i = 0; i < 4; ++i) {
    int s = rom_header_score(data, length, kRomHeaderPositions[i]);
    // Strictly greater, so on a tie the earlier, preferred position wins.
    if (s > best_score) {
      best_score = s;
      best = i;
    }
  }
  *score = best_score;
  return best;
}

const char *archive_kind(const u8 *d, size_t n) {
  if (n > 3 && d[0] == 0x50 && d[1] == 0x4B &&
      ((d[2] == 0x03 && d[3] == 0x04) || (d[2] == 0x05 && d[3] == 0x06) || (d[2] == 0x07 && d[3] == 0x08)))
    return "ZIP";
  if (n >= 6 && d[0] == 0x37 && d[1] == 0x7A && d[2] == 0xBC && d[3] == 0xAF && d[4] == 0x27 && d[5] == 0x1C)
    return "7-Zip";
  if (n >= 6 && d[0] == 0x52 && d[1] == 0x61 && d[2] == 0x72 && d[3] == 0x21 && d[4] == 0x1A && d[5] == 0x07)
    return "RAR";
  if (n > 1 && d[0] == 0x1F && d[1] == 0x8B) return "gzip";
  return nullptr;
}

}  // namespace

// Adds up independent hints to at most 9 (4 + 2 + 2 + 1). A result of -1 means the 64 header bytes
// do not fit in the data, and ranks below a header that scores 0.
int rom_header_score(const u8 *data, size_t length, u32 position) {
  if (!data || length < size_t(position) + 64) return -1;
  const u8 *h = data + position;
  int score = 0;
  // The checksum and its complement differ in every bit, as 0x1234 and 0xEDCB do. Random bytes
  // pass this about once in 65,536 tries.
  if ((read16(h + 30) ^ read16(h + 28)) == 0xFFFF) score += 4;
  u8 map = h[21];
  if ((map & 0xE0) == 0x20) {
    u8 nib = map & 0x0F;
    // The low 16 bits group 0x40FFC0 with 0xFFC0 and 0x407FC0 with 0x7FC0, so one test serves each
    // pair.
    bool suits = (position & 0xFFFF) == 0xFFC0 ? (nib == 1 || nib == 5) : (nib == 0 || nib == 2 || nib == 3);
    if (suits) score += 2;
  }
  int printable = 0;
  for (int i = 0; i < 21; ++i) {
    u8 c = h[i];
    if ((c >= 32 && c <= 126) || (c >= 160 && c <= 223)) ++printable;
  }
  if (printable >= 19) score += 2;
  // The reset vector: the CPU starts in bank 0, where cartridge ROM appears from 0x8000 up.
  if (read16(h + 60) >= 0x8000) score += 1;
  return score;
}

// Sums the image as if its tail were repeated to fill a second block of n bytes, n being the
// largest power of two that fits. For 3 MiB, n is 2 MiB and the last 1 MiB counts twice.
u16 rom_checksum(const u8 *data, size_t length) {
  if (!data || length == 0) return 0;
  size_t n = 1;
  while (n * 2 <= length) n *= 2;
  u32 sum = 0;
  for (size_t i = 0; i < n; ++i) sum += data[i];
  if (length > n) {
    size_t rest = length - n;
    for (size_t i = 0; i < n; ++i) sum += data[n + (i % rest)];
  }
  return u16(sum);
}

int rom_header_describe(const u8 *data, size_t length, int short_form, char *out, size_t size) {
  if (out && size) out[0] = 0;
  int score;
  int best = best_header(data, length, &score);
  // Without the checksum pair a header reaches 5 at most (2 + 2 + 1), so passing here means the
  // pair matched and the map byte or the title agreed as well.
  if (best < 0 || score <= 5 || !out || size == 0) return 0;
  const u8 *h = data + kRomHeaderPositions[best];
  char title[22];
  for (int i = 0; i < 21; ++i) {
    u8 c = h[i];
    // The title is printed between double quotes, so a quote inside it becomes a space, as does
    // any byte outside printable ASCII.
    title[i] = (c < 32 || c > 126 || c == '"') ? ' ' : char(c);
  }
  int tl = 21;
  while (tl > 0 && title[tl - 1] == ' ') --tl;
  title[tl] = 0;
  // The pair can still agree with itself after the data has changed, so the stored checksum is
  // also compared with one computed over the whole image.
  bool good = (read16(h + 30) ^ read16(h + 28)) == 0xFFFF && read16(h + 30) == rom_checksum(data, length);
  u8 region = h[25];
  const char *region_name = region < 18 ? kRegions[region] : nullptr;
  if (short_form) {
    snprintf(out, size, "header \"%s\" v1.%u", title, unsigned(h[27]));
    if (region_name) strappendf(out, size, ", %s", region_name);
    if (!good) strappendf(out, size, ", checksum mismatch");
  } else {
    snprintf(out, size, "Its header reads \"%s\" v1.%u", title, unsigned(h[27]));
    if (region_name) strappendf(out, size, " (%s)", region_name);
    strappendf(out, size, "%s",
               good ? "." : ", but its checksum no longer matches, so it has been patched or is a bad dump.");
  }
  return 1;
}

int rom_header_describe_long(const u8 *data, size_t length, char *out, size_t size) {
  return rom_header_describe(data, length, 0, out, size);
}

// Each digest the row carries must match and a missing one is skipped: a row with just a CRC-32
// matches on that alone, one with SHA-1 and CRC-32 needs both.
bool rom_catalog_entry_matches(const RomCatalogEntry *row, const char *sha256, const char *sha1, const char *crc32) {
  if (!row) return false;
  const char *mine[3] = {row->sha256, row->sha1, row->crc32};
  const char *theirs[3] = {sha256, sha1, crc32};
  int present = 0;
  for (int i = 0; i < 3; ++i) {
    if (empty(mine[i])) continue;
    ++present;
    if (!equal_nocase(mine[i], theirs[i])) return false;
  }
  // Without this, a row with no digests would match every file.
  return present > 0;
}

int rom_catalog_find_sha256(const RomCatalogEntry *rows, int count, const char *sha256) {
  if (!rows || count <= 0 || empty(sha256)) return -1;
  for (int i = 0; i < count; ++i)
    if (!empty(rows[i].sha256) && equal_nocase(rows[i].sha256, sha256)) return i;
  return -1;
}

int rom_identity_check(const u8 *data, size_t length, const RomCatalogEntry *rows, int row_count,
                       const char *expected_sha256, const char *title, const char *hint, RomCheckResult *out,
                       char *message, size_t message_size) {
  RomCheckResult local;
  RomCheckResult *r = out ? out : &local;
  clear_result(r);
  if (message && message_size) message[0] = 0;
  if (!data || length == 0) {
    r->verdict = kRomUnreadable;
    text_format_message(message, message_size, "%s", title ? "This file is empty." : "Cannot read this file (it is empty).");
    return r->verdict;
  }
  const u8 *rom = data;
  size_t rom_len = length;
  // A size 512 bytes over a whole KiB marks a copier header: 1,049,088 is 1 MiB plus 512. It must
  // go before hashing, or the digests would not be those of the bare image.
  if (length % 1024 == 512) {
    rom += 512;
    rom_len -= 512;
  }
  u8 digest[32];
  sha256_buffer(rom, rom_len, digest);
  digest_to_hex(digest, 32, r->sha256_hex);
  sha1_buffer(rom, rom_len, digest);
  digest_to_hex(digest, 20, r->sha1_hex);
  snprintf(r->crc32_hex, sizeof r->crc32_hex, "%08X", unsigned(crc32_buffer(rom, rom_len)));

  int match = -1;
  for (int i = 0; rows && i < row_count; ++i) {
    if (!rom_catalog_entry_matches(&rows[i], r->sha256_hex, r->sha1_hex, r->crc32_hex)) continue;
    // The first match stands unless a later one is the expected dump itself.
    if (match < 0 || (!empty(rows[i].sha256) && equal_nocase(rows[i].sha256, expected_sha256))) match = i;
  }
  r->catalog_index = match;

  // Comes after the catalog search, so an accepted file still reports its row. With no expected
  // digest any non-empty data is accepted, even an archive.
  if (empty(expected_sha256) || equal_nocase(expected_sha256, r->sha256_hex)) {
    r->verdict = kRomAccepted;
    return r->verdict;
  }
  if (match < 0) {
    // Looks at data, not rom: an archive whose size leaves 512 over would have lost its signature
    // to the skip above.
    if (const char *kind = archive_kind(data, length)) {
      r->verdict = kRomArchive;
      r->archive = kind;
      if (title)
        text_format_message(message, message_size,
                    "This is a %s archive, not a ROM. Extract it first, then select the .sfc or .smc file that was "
                    "inside.",
                    kind);
      else
        text_format_message(message, message_size, "This is a %s archive: extract the ROM from it first.", kind);
      return r->verdict;
    }
  }
  r->verdict = match < 0 ? kRomUnknown : kRomWrong;
  if (!message || message_size == 0) return r->verdict;

  int wanted_row = rom_catalog_find_sha256(rows, row_count, expected_sha256);
  const char *wanted_name =
      (wanted_row >= 0 && !empty(rows[wanted_row].name)) ? rows[wanted_row].name : "the original ROM";
  char wanted[512];
  snprintf(wanted, sizeof wanted, "%s (SHA-256 %s)", wanted_name, expected_sha256);

  if (r->verdict == kRomUnknown) {
    char desc[256];
    int described = rom_header_describe(rom, rom_len, title ? 0 : 1, desc, sizeof desc);
    if (!title) {
      snprintf(message, message_size, "Not a known dump");
      if (described) strappendf(message, message_size, " (%s)", desc);
      strappendf(message, message_size, ". Select %s.", wanted);
    } else {
      snprintf(message, message_size, "%s%s", described ? desc : "", described ? " " : "");
      strappendf(message, message_size,
                 "This file does not match any known dump (its SHA-256 is %s). It may be another revision or region, "
                 "a hack, a translation or a bad dump. %s needs %s.",
                 r->sha256_hex, title, wanted);
    }
  } else {
    const char *name = empty(rows[match].name) ? "a different ROM" : rows[match].name;
    if (!title) {
      snprintf(message, message_size, "Wrong ROM: this is %s. Select %s.", name, wanted);
    } else {
      snprintf(message, message_size, "This is %s. %s needs %s.", name, title, wanted);
      if (!empty(rows[match].note)) strappendf(message, message_size, " %s", rows[match].note);
    }
  }
  if (title && !empty(hint)) strappendf(message, message_size, " %s", hint);
  return r->verdict;
}

int rom_verify_file(const char *path, const RomCatalogEntry *rows, int row_count, const char *expected_sha256,
                    const char *title, const char *hint, RomCheckResult *out, char *message, size_t message_size) {
  RomCheckResult local;
  RomCheckResult *r = out ? out : &local;
  clear_result(r);
  if (message && message_size) message[0] = 0;
  // Returns before the file is touched, so no digests are computed and even a missing file is
  // accepted; the zeroed result already reads kRomAccepted.
  if (empty(expected_sha256)) return kRomAccepted;

  // The platform's one reader, with the one cap for a ROM: a larger file is no cartridge, and
  // is refused unread.
  PlatReadError why = kPlatReadMissing;
  u64 size = 0;
  // A null path skips the read and leaves why at kPlatReadMissing, so it gets the missing-file
  // message.
  u8 *data = path ? reinterpret_cast<u8 *>(plat_read_file(path, kSnesMaxImageSize, &size, &why)) : nullptr;
  if (!data) {
    r->verdict = kRomUnreadable;
    if (why == kPlatReadMissing) {
      text_format_message(message, message_size, "%s",
                          title ? "This file could not be read. It may have been moved or deleted."
                                : "Cannot read this file.");
    } else if (why == kPlatReadFailed) {
      text_format_message(message, message_size, "%s", title ? "This file could not be read." : "Cannot read this file.");
    } else if (why == kPlatReadTooLarge) {
      text_format_message(message, message_size, title ? "This file is too large to be a SNES ROM (more than %d MiB)."
                                                       : "Not a SNES ROM (more than %d MiB).",
                          kSnesMaxImageSize >> 20);
    } else {
      // Something is there, but no file the check can read: say what.
      text_format_message(message, message_size,
                          title ? "This file could not be read (%s)." : "Cannot read this file (%s).",
                          plat_read_error_text(why));
    }
    return r->verdict;
  }
  int verdict = rom_identity_check(data, size_t(size), rows, row_count, expected_sha256, title, hint, r, message,
                                   message_size);
  // The result holds copies of the digests and at most a pointer to a string literal, nothing
  // inside data.
  free(data);
  return verdict;
}
