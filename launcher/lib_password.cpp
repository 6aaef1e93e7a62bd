/*
 * Keeps a game's password in its battery save or, when no save path is set, in a text file, and
 * loads it back into password_text. A write to the save parses the digits, patches them into a
 * memory copy of the whole file and replaces that file. Either kind of write ends by running the
 * reader, so the text shown reflects what is on disk. Writer and reader share the record offset
 * and the check-byte function, so a layout change has to be made on both sides.
 */
#include "launcher/lib_password.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/lib_context.h"
#include "launcher/lib_media_files.h"
#include "platform/platform.h"

namespace {

// Copied and compared as eight bytes, closing zero included; byte 8 is the presence byte, 9 to 20
// the digits and 21 the check byte.
const char kRecordMagic[8] = {'Q', 'Z', 'T', 'P', 'A', 'S', 'S', 0};
constexpr u8 kCheckSeed = 0xA5;
constexpr u8 kCheckMultiplier = 0x1D;

int save_size(const LauncherContext *ctx) { return ctx->password_save_size > 0 ? ctx->password_save_size : 2048; }
int record_offset(const LauncherContext *ctx) {
  return ctx->password_record_offset > 0 ? ctx->password_record_offset : 0;
}

// The twelve digits of a typed password, or false.
bool parse_digits(const char *text, u8 digits[kPasswordDigits]) {
  if (!text || !*text) return false;
  int n = 0;
  for (const char *p = text; *p; p++) {
    const char c = *p;
    if (c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '-') continue;
    // The count is tested before storing, so a thirteenth digit fails instead of running past the
    // array.
    if (c < '1' || c > '8' || n == kPasswordDigits) return false;
    digits[n++] = u8(c - '0');
  }
  return n == kPasswordDigits;
}

void write_record(const LauncherContext *ctx, const u8 digits[kPasswordDigits]) {
  const char *path = ctx->password_save_path;
  std::vector<u8> file;
  if (plat_path_exists(path) == 1) {
    u8 *data = nullptr;
    size_t size = 0;
    if (!media_read_whole_file(path, kMediaFileMaxBytes, &data, &size)) return;  // there, but not readable: leave it
    file.assign(data, data + size);
    free(data);
  }
  const size_t offset = size_t(record_offset(ctx));
  // A save size of 2048 with offset 2040 needs max(2048, 2062) = 2062 bytes. A longer file keeps
  // its length, and added bytes are zero.
  const size_t need = std::max(size_t(save_size(ctx)), offset + kPasswordRecordSize);
  if (file.size() < need) file.resize(need, 0);
  u8 *rec = file.data() + offset;
  memcpy(rec, kRecordMagic, 8);
  rec[8] = 1;
  memcpy(rec + 9, digits, kPasswordDigits);
  rec[21] = launcher_password_check_byte(digits);
  // The save file holds the game's progress too: replace it whole, never rewrite it in place.
  if (!plat_write_file(path, file.data(), file.size()))
    fprintf(stderr, "launcher: cannot write the password to %s\n", path);
}

}  // namespace

u8 launcher_password_check_byte(const u8 digits[kPasswordDigits]) {
  // For digits starting 1, 2: 0xA5 ^ 1 = 0xA4, times 0x1D keeps the low byte 0x94, and ^ 2 gives
  // 0x96.
  u8 h = u8(kCheckSeed ^ digits[0]);
  for (int i = 1; i < kPasswordDigits; i++) h = u8(u8(h * kCheckMultiplier) ^ digits[i]);
  return h;
}

void launcher_password_save_write(LauncherContext *ctx, const char *text) {
  if (!ctx) return;
  if (ctx->password_save_path && *ctx->password_save_path) {
    u8 digits[kPasswordDigits];
    if (!parse_digits(text, digits)) return;
    write_record(ctx, digits);
  } else if (ctx->password_text_path && *ctx->password_text_path) {
    const std::string line = std::string(text ? text : "") + "\n";
    if (!plat_write_file(ctx->password_text_path, line.data(), line.size()))
      fprintf(stderr, "launcher: cannot write the password to %s\n", ctx->password_text_path);
  } else {
    return;
  }
  launcher_password_save_read(ctx);
}

void launcher_password_save_read(LauncherContext *ctx) {
  if (!ctx) return;
  // Cleared first, so each early return below leaves an empty password instead of a stale one.
  ctx->password_text[0] = 0;
  if (ctx->password_save_path && *ctx->password_save_path) {
    FILE *f = plat_open_read(ctx->password_save_path);
    if (!f) return;
    u8 rec[kPasswordRecordSize];
    const bool got = plat_seek_file(f, u64(record_offset(ctx))) && fread(rec, 1, sizeof rec, f) == sizeof rec;
    fclose(f);
    if (!got || memcmp(rec, kRecordMagic, 8) != 0 || rec[8] != 1) return;
    for (int i = 0; i < kPasswordDigits; i++)
      if (rec[9 + i] < 1 || rec[9 + i] > 8) return;
    if (rec[21] != launcher_password_check_byte(rec + 9)) return;
    const u8 *d = rec + 9;
    snprintf(ctx->password_text, sizeof ctx->password_text, "%u%u%u%u-%u%u%u%u-%u%u%u%u", d[0], d[1], d[2], d[3],
             d[4], d[5], d[6], d[7], d[8], d[9], d[10], d[11]);
    return;
  }
  if (!ctx->password_text_path || !*ctx->password_text_path) return;
  FILE *f = plat_open_read(ctx->password_text_path);
  if (!f) return;
  // Holds at most 127 characters of the first line; the rest of a longer line is not read.
  char line[128];
  if (!fgets(line, sizeof line, f)) line[0] = 0;
  fclose(f);
  size_t n = strlen(line);
  // fgets stops after the first line end; nothing past it belongs to the password.
  if (char *nl = static_cast<char *>(memchr(line, '\n', n))) n = size_t(nl - line) + 1;
  while (n && (line[n - 1] == '\n' || line[n - 1] == '\r')) n--;
  line[n] = 0;
  snprintf(ctx->password_text, sizeof ctx->password_text, "%s", line);
}
