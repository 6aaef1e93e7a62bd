/*
 * Fills the chip's 1024-entry data table by formula and then looks for a dump to check it against.
 * cx4_load_firmware computes the table first, because cx4_verify_data_rom compares the file with
 * what the record already holds. The first file with a whole table ends the search, and its
 * contents win if they differ.
 */
#include "snes/coproc/cx4_datarom.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/platform.h"
#include "runtime/base/env_switch.h"
#include "snes/coproc/cx4.h"

namespace {

EnvSwitch s_rom_switch{"DROVANE_CX4_ROM"};

constexpr double kPi = 3.141592653589793;
constexpr u32 kMask24 = 0xFFFFFF;
// Paths longer than this are not searched beside.
constexpr size_t kMaxRomPath = 1008;

// The double root is only a first guess; the two loops move it to the exact floor.
u64 isqrt(u64 x) {
  u64 r = u64(std::sqrt(double(x)));
  while (r * r > x) r--;
  while ((r + 1) * (r + 1) <= x) r++;
  return r;
}

u32 fixed(double v) { return u32(i64(std::floor(v))) & kMask24; }

}  // namespace

// Six tables in a row: reciprocals, square roots, then sine, arcsine, tangent and cosine. Entry 3
// is $800000 / 3 = $2AAAAA, and entry 260 is the root of 4 scaled by 2^20, $200000.
void cx4_synthesize_data_rom(u32 *out) {
  out[0] = kMask24;
  for (u32 i = 1; i < 256; i++) out[i] = 0x800000u / i;
  for (u32 j = 0; j < 256; j++) out[256 + j] = u32(isqrt(u64(j) << 40));
  for (u32 k = 0; k < 128; k++) {
    out[512 + k] = fixed(std::sin(k * kPi / 256) * 16777216.0);
    out[640 + k] = fixed(std::asin(k / 128.0) * 5340353.715440872);
    // The tangent is exactly 1 at k = 64, but a library result just below it would floor to $FFFF.
    out[768 + k] = k == 64 ? 0x10000u : fixed(std::tan(k * kPi / 256) * 65536.0);
    const double cosine = std::floor(std::cos(k * kPi / 256) * 16777216.0);
    // The cosine of 0 scales to $1000000, which masking would turn into 0, so it is clamped.
    out[896 + k] = cosine > 16777215.0 ? kMask24 : (u32(i64(cosine)) & kMask24);
  }
}

// True means that a whole table was read, even if it differed, and tells the caller to stop
// searching.
bool cx4_verify_data_rom(Cx4 *c, const char *path) {
  if (!c || !path || !*path) return false;
  i64 size = -1;
  FILE *f = plat_open_read(path, nullptr, &size);
  if (!f) return false;
  // The table is the file's first 3,072 bytes; a shorter file holds no whole table.
  u8 bytes[kCx4DataRomFileBytes];
  const size_t got = fread(bytes, 1, sizeof bytes, f);
  fclose(f);
  if (got != kCx4DataRomFileBytes) {
    const u32 shown = size >= 0 && size <= i64(0xFFFFFFFF) ? u32(size) : u32(got);
    fprintf(stderr, "[cx4] %s is %u bytes, expected 3072 — ignoring\n", path, shown);
    return false;
  }
  u32 file[kCx4DataRomEntries];
  u32 differ = 0, first = 0;
  for (u32 i = 0; i < kCx4DataRomEntries; i++) {
    file[i] = u32(bytes[3 * i]) | u32(bytes[3 * i + 1]) << 8 | u32(bytes[3 * i + 2]) << 16;
    // The counter rises only on a mismatch, so first keeps the lowest differing index.
    if (file[i] != c->data_rom[i] && differ++ == 0) first = i;
  }
  if (differ == 0) {
    fprintf(stderr, "[cx4] data ROM synthesis VERIFIED bit-exact against %s (1024/1024)\n", path);
    return true;
  }
  fprintf(stderr,
          "\n[cx4] ***  SYNTHESIS MISMATCH  ***\n[cx4] %u of 1024 synthesized entries differ from %s (first at %u:\n"
          "[cx4] synth=%#08x file=%#08x). Trusting the FILE and continuing.\n"
          "[cx4] This means the closed-form model is wrong on this platform's\n"
          "[cx4] libm — please report it; see tests/test_cx4_datarom.\n\n",
          differ, path, first, c->data_rom[first], file[first]);
  memcpy(c->data_rom, file, sizeof file);
  return true;
}

int cx4_load_firmware(Cx4 *c, const char *rom_path) {
  if (!c) return 0;
  cx4_synthesize_data_rom(c->data_rom);
  c->data_rom_ready = 1;

  const char *env = env_switch_value(&s_rom_switch);
  if (env && *env && cx4_verify_data_rom(c, env)) return 1;
  static const char *const kNames[] = {"cx4.rom", "cx4.data.rom", "firmware/cx4.rom"};
  for (const char *name : kNames) {
    if (cx4_verify_data_rom(c, name)) return 1;
  }
  if (rom_path && *rom_path && strlen(rom_path) < kMaxRomPath) {
    const char *slash = strrchr(rom_path, '/');
    const char *backslash = strrchr(rom_path, '\\');
    const char *end = slash > backslash ? slash : backslash;
    if (end) {
      char beside[kMaxRomPath + 16];
      // Keeps only the directory part: dir/game.sfc leads to dir/cx4.rom. The 16 spare bytes hold
      // the added name and terminator.
      snprintf(beside, sizeof beside, "%.*s/cx4.rom", int(end - rom_path), rom_path);
      if (cx4_verify_data_rom(c, beside)) return 1;
    }
  }
  fprintf(stderr,
          "[cx4] data ROM synthesized from closed forms (no cx4.rom present to cross-check against; none is "
          "required)\n");
  return 1;
}
