/*
 * Patches a ROM image in memory and uses that to put a patched copy next to the chosen game.
 * launcher_write_msu1_patched_rom loads the ROM and the patch named in the context, passes both to
 * launcher_ips_apply, writes the result and selects it as the new game. The applier works on its
 * own growing buffer and touches neither the context nor the disk, so a bad patch leaves the
 * current selection as it was.
 */
#include "launcher/lib_ips.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "launcher/lib_context.h"
#include "launcher/lib_media.h"
#include "platform/platform.h"
#include "snes/cart.h"

// The extern declaration in the header gives this constant external linkage; a namespace-scope
// const would otherwise be private to this source.
const size_t kLauncherIpsMaxImage = size_t(kSnesMaxImageSize);

namespace {

// Big-endian read of n bytes, at most 4 to fit a u32: 00 01 2C gives 300.
u32 read_be(const u8 *p, int n) {
  u32 v = 0;
  for (int i = 0; i < n; i++) v = (v << 8) | p[i];
  return v;
}

}  // namespace

bool launcher_ips_apply(const u8 *source, size_t source_size, const u8 *patch, size_t patch_size, u8 **out,
                        size_t *out_size) {
  // Refusing patches of four bytes or fewer is what lets the five-byte signature compare below
  // stay inside the buffer.
  if (!out || !out_size || !patch || (source_size && !source) || patch_size <= 4) return false;
  int w;
  const char *eof;
  size_t min_size;
  if (memcmp(patch, "PATCH", 5) == 0) {
    w = 3, eof = "EOF", min_size = 8;
  } else if (patch_size >= 5 && memcmp(patch, "IPS32", 5) == 0) {
    w = 4, eof = "EEOF", min_size = 9;
  } else {
    return false;
  }
  // The minimum is the signature plus one end marker (5 + 3 or 5 + 4), so the first marker compare
  // in the loop has enough bytes.
  if (patch_size < min_size) return false;
  if (source_size > kLauncherIpsMaxImage) {
    fprintf(stderr, "launcher: IPS source of %zu bytes is larger than any supported ROM (%zu)\n", source_size,
            kLauncherIpsMaxImage);
    return false;
  }

  size_t cap = source_size ? source_size : 4096;
  size_t size = source_size;
  u8 *image = static_cast<u8 *>(malloc(cap));
  if (!image) return false;
  if (source_size) memcpy(image, source, source_size);

  size_t at = 5;
  bool ok = true;
  while (ok) {
    // At least w bytes remain whenever this line runs: the minimum size ensures it for the first
    // record, the check at the loop's end for later ones.
    if (memcmp(patch + at, eof, size_t(w)) == 0) break;
    if (patch_size - at < size_t(w) + 2) {
      ok = false;
      break;
    }
    const size_t offset = read_be(patch + at, w);
    const size_t length = read_be(patch + at + w, 2);
    at += size_t(w) + 2;
    size_t count;
    const u8 *data = nullptr;
    u8 fill = 0;
    if (length > 0) {
      if (patch_size - at < length) {
        ok = false;
        break;
      }
      data = patch + at;
      count = length;
      at += length;
    } else {
      // A zero length marks a run: a two-byte count and one fill byte follow. Offset 16, length 0,
      // count 4 and fill FF write four FF bytes at 16.
      if (patch_size - at < 3) {
        ok = false;
        break;
      }
      count = read_be(patch + at, 2);
      fill = patch[at + 2];
      at += 3;
    }
    // Offsets are at most 32 bits and counts 16, so the sum cannot wrap a size_t; the bound
    // below is what keeps a hostile IPS32 offset from asking for gigabytes.
    const size_t end = offset + count;
    if (end > kLauncherIpsMaxImage) {
      fprintf(stderr, "launcher: IPS patch writes up to byte %zu, past the largest supported ROM (%zu bytes)\n", end,
              kLauncherIpsMaxImage);
      ok = false;
      break;
    }
    if (end > cap) {
      // Doubles until the record fits: from 4096, an end of 10000 gives 16384. Past half the limit
      // it takes the exact end instead, so the buffer does not outgrow the limit.
      size_t grown = cap ? cap : 4096;
      while (grown < end) grown = grown > kLauncherIpsMaxImage / 2 ? end : grown * 2;
      u8 *bigger = static_cast<u8 *>(realloc(image, grown));
      // A failed realloc leaves the old block valid, and the cleanup after the loop still frees
      // it.
      if (!bigger) {
        ok = false;
        break;
      }
      image = bigger;
      cap = grown;
    }
    if (end > size) {
      // Zeroes the gap when a record starts past the current end; realloc does not clear new
      // memory. With size 100 and ten bytes at 200, bytes 100 to 199 would otherwise be undefined.
      memset(image + size, 0, end - size);
      size = end;
    }
    if (data) memcpy(image + offset, data, count);
    else memset(image + offset, fill, count);
    if (patch_size - at < size_t(w)) break;  // ends without a marker
  }
  if (!ok) {
    free(image);
    return false;
  }
  *out = image;
  *out_size = size;
  return true;
}

void launcher_write_msu1_patched_rom(LauncherContext *ctx) {
  if (!ctx || !ctx->msu1_patch_offered || !ctx->game_selected || !ctx->msu1_patch_path || !*ctx->msu1_patch_path)
    return;
  u8 *rom = nullptr, *patch = nullptr;
  size_t rom_size = 0, patch_size = 0;
  if (!media_read_whole_file(ctx->game_path, kLauncherIpsMaxImage, &rom, &rom_size)) return;
  if (!media_read_whole_file(ctx->msu1_patch_path, kMediaFileMaxBytes, &patch, &patch_size)) {
    free(rom);
    return;
  }
  u8 *image = nullptr;
  size_t image_size = 0;
  const bool ok = launcher_ips_apply(rom, rom_size, patch, patch_size, &image, &image_size);
  free(rom);
  free(patch);
  if (!ok) {
    fprintf(stderr, "launcher: IPS patch failed (%s)\n", ctx->msu1_patch_path);
    return;
  }
  // <folder><name>.msu1<.ext>, beside the chosen ROM.
  const char *path = ctx->game_path;
  const char *name = path;
  for (const char *q = path; *q; q++)
    if (*q == '/' || *q == '\\') name = q + 1;
  // Searched in the name alone, so a dot in a folder is not taken for an extension.
  // "/roms/game.sfc" has a folder part of 6 and a stem of 4, giving "/roms/game.msu1.sfc".
  const char *dot = strrchr(name, '.');
  const int folder_len = int(name - path);
  const int stem_len = dot ? int(dot - name) : int(strlen(name));
  char out[600];
  const int n = snprintf(out, sizeof out, "%.*s%.*s.msu1%s", folder_len, path, stem_len, name, dot ? dot : "");
  if (n < 0 || size_t(n) >= sizeof out) {
    // A cut name could land on another file: refuse rather than write somewhere unintended.
    fprintf(stderr, "launcher: cannot write %s.msu1 (path too long)\n", path);
    free(image);
    return;
  }
  PlatWriteError why;
  const bool written = plat_write_file(out, image, image_size, &why);
  free(image);
  if (!written) {
    fprintf(stderr, "launcher: cannot write %s: %s\n", out, plat_write_error_text(why));
    return;
  }
  fprintf(stderr, "launcher: wrote MSU-1 patched ROM: %s\n", out);
  // Set before selecting: the selection recomputes msu1_patch_offered from this flag, and the
  // patched copy must not be offered the patch again.
  ctx->msu1_patch_done = 1;
  launcher_select_game_file(ctx, out);
}
