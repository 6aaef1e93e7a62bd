/*
 * Serves media choice with file work on top of the platform layer, plus digest matching that
 * touches no file. Cache writes get their path from the same joining function callers can use,
 * then either remove the file or hand the value to the selection-file writer. Copies go through
 * the whole-file reader, and a new memory card is formatted in memory before a single write. No
 * state is kept between calls, so they need no particular order; failures come back as false or
 * -1.
 */
#include "launcher/lib_media_files.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/launcher_settings.h"
#include "platform/platform.h"
#include "services/cli.h"

namespace {

bool is_sep(char c) { return c == '/' || c == '\\'; }

const char *file_part(const char *p) {
  const char *last = p;
  for (const char *q = p; *q; q++)
    if (is_sep(*q)) last = q + 1;
  return last;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// The loop stops at the end of the shorter string, so the last comparison decides: "rom" against
// "rom.cfg" compares the terminator with '.' and gives false.
bool equal_nocase(const char *a, const char *b) {
  for (; *a && *b; a++, b++)
    if (lower(*a) != lower(*b)) return false;
  return *a == *b;
}

// Frame with its checksum (XOR of bytes 0..126) in byte 127.
void seal_frame(u8 *frame) {
  u8 x = 0;
  // Byte 127 stays out of the sum, so a stale checksum does no harm, but every other byte must be
  // final before the call.
  for (int i = 0; i < 127; i++) x ^= frame[i];
  frame[127] = x;
}

}  // namespace

std::string media_cache_file_path(const char *directory, const char *name) {
  std::string path = directory ? directory : "";
  if (!path.empty() && !is_sep(path.back())) path += '/';
  return path + (name ? name : "");
}

bool media_write_cache_file(const char *directory, const char *name, const char *value) {
  if (!name || !*name) return false;
  const std::string path = media_cache_file_path(directory, name);
  // Checked ahead of both removal and writing; a path of 1099 characters passes, one of 1100 is
  // refused.
  if (path.size() >= kMediaCachePathMax) {
    fprintf(stderr, "launcher: cannot write %s (path too long)\n", path.c_str());
    return false;
  }
  if (!value || !*value) {
    // Done when nothing stays there, whether it was removed now or was never written.
    if (plat_remove_file(path.c_str()) || plat_path_exists(path.c_str()) == 0) return true;
    fprintf(stderr, "launcher: cannot remove %s\n", path.c_str());
    return false;
  }
  // disc.cfg holds the disc list, one path a line; the others one path.
  return selection_file_write(path.c_str(), value, equal_nocase(name, "disc.cfg"), "launcher:");
}

bool media_copy_file(const char *source, const char *target) {
  if (!source || !*source || !target || !*target) return false;
  // Two different spellings can name one file, so the platform is asked instead of comparing the
  // strings.
  if (plat_same_file(source, target)) {
    fprintf(stderr, "launcher: not copying %s onto itself\n", source);
    return false;
  }
  // Read whole first (a folder or a pipe is refused there), then written through a synced
  // temporary, so the target is either the old file or the complete copy.
  u8 *data = nullptr;
  size_t size = 0;
  if (!media_read_whole_file(source, kMediaFileMaxBytes, &data, &size)) {
    fprintf(stderr, "launcher: cannot read %s\n", source);
    return false;
  }
  const bool ok = plat_write_file(target, data, size);
  free(data);
  if (!ok) fprintf(stderr, "launcher: cannot write %s\n", target);
  return ok;
}

bool media_read_whole_file(const char *path, uint64_t limit, u8 **data, size_t *size) {
  if (!path || !*path || !data || !size) return false;
  uint64_t length = 0;
  char *block = plat_read_file(path, limit, &length);
  // The outputs are set only on success; after a failure the caller's pointer and size are
  // unchanged and there is nothing to free.
  if (!block) return false;
  *data = reinterpret_cast<u8 *>(block);
  *size = size_t(length);
  return true;
}

bool media_same_file_name(const char *a, const char *b) {
  if (!a || !b || !*a || !*b) return false;
  if (strcmp(a, b) == 0) return true;
  char fa[128], fb[128];
  snprintf(fa, sizeof fa, "%s", file_part(a));
  snprintf(fb, sizeof fb, "%s", file_part(b));
  return *fa && *fb && equal_nocase(fa, fb);
}

void media_format_psx_memory_card(u8 *card) {
  if (!card) return;
  memset(card, 0, 8192);
  // The first 8192 bytes hold the 64 management frames of 128 bytes; the other 122880 are the 15
  // save blocks.
  memset(card + 8192, 0xFF, kPsxMemoryCardSize - 8192);
  // With the rest of the frame zero, the checksum becomes 0x4D ^ 0x43 = 0x0E.
  card[0] = 'M', card[1] = 'C';
  seal_frame(card);
  // One directory frame per save block: 0xA0 marks it free and 0xFFFF at bytes 8 and 9 means no
  // following block. The two 0xFF bytes cancel out, leaving checksum 0xA0.
  for (int f = 1; f <= 15; f++) {
    u8 *fr = card + f * 128;
    fr[0] = 0xA0;
    fr[8] = fr[9] = 0xFF;
    seal_frame(fr);
  }
  // The broken-sector list, where 0xFFFFFFFF means no sector is replaced.
  for (int f = 16; f <= 35; f++) {
    u8 *fr = card + f * 128;
    memset(fr, 0xFF, 4);
    fr[8] = fr[9] = 0xFF;
    seal_frame(fr);
  }
  // Frame 63 repeats the header, copied after sealing so that its checksum comes along.
  memcpy(card + 63 * 128, card, 128);
}

int media_create_psx_memory_card(const char *path) {
  // Only a result of exactly 0 counts as absent; any other answer refuses the path.
  if (!path || !*path || plat_path_exists(path) != 0) return -1;
  u8 *card = static_cast<u8 *>(malloc(kPsxMemoryCardSize));
  if (!card) return -1;
  media_format_psx_memory_card(card);
  // Written whole beside the target, then moved in only if nothing appeared there meanwhile.
  const bool ok = plat_write_file(path, card, kPsxMemoryCardSize, nullptr, kPlatWriteKeepExisting);
  free(card);
  return ok ? 0 : -1;
}

bool media_known_dump_matches(const LauncherRomRow *row, const char *sha256_hex, const char *sha1_hex,
                              const char *crc32_hex) {
  if (!row) return false;
  const char *want[3] = {row->sha256, row->sha1, row->crc32};
  const char *have[3] = {sha256_hex, sha1_hex, crc32_hex};
  int set = 0;
  for (int i = 0; i < 3; i++) {
    if (!want[i] || !*want[i]) continue;
    set++;
    // A digest the row sets but the caller lacks counts as a mismatch, even when the other columns
    // agree.
    if (!have[i] || !equal_nocase(want[i], have[i])) return false;
  }
  // Without this count, a row with no digests would match every file.
  return set > 0;
}
