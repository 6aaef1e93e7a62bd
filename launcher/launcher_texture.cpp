// Pictures for the launcher: decoded through the program's picture decoder and uploaded into the
// current OpenGL context.
#include <SDL3/SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/image_decode.h"
#include "launcher/launcher.h"
#include "launcher/launcher_gl.h"
#include "platform/platform.h"


namespace {

// Pictures above this are not read at all.
constexpr uint64_t kPictureFileMaxBytes = uint64_t(256) << 20;

}  // namespace

// The product is taken in 64 bits because 65536 x 65536 is 2^32, past what a 32-bit int holds. A
// gl_max_side of 0 or less means the limit is unknown, so only the pixel cap applies.
bool launcher_texture_size_ok(int width, int height, int gl_max_side) {
  if (width <= 0 || height <= 0) return false;
  if (static_cast<long long>(width) * height > kLauncherTextureMaxPixels) return false;
  return gl_max_side <= 0 || (width <= gl_max_side && height <= gl_max_side);
}

// Needs the call table loaded, else it returns 0. The caller owns the returned id.
u32 launcher_gl_upload_rgba(const void *pixels, int width, int height) {
  const LauncherGl *gl = launcher_gl();
  if (!gl) return 0;
  GLuint id = 0;
  gl->GenTextures(1, &id);
  if (!id) return 0;
  gl->BindTexture(GL_TEXTURE_2D, id);
  gl->PixelStorei(GL_UNPACK_ALIGNMENT, 1);
  // Only level 0 is uploaded, and OpenGL's default minifying filter expects mipmaps, so without
  // this line the texture would be incomplete.
  gl->TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  gl->TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  gl->TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  gl->TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  gl->TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
  gl->BindTexture(GL_TEXTURE_2D, 0);
  return id;
}

// The result is reset first, so each later failure leaves it empty. An id already held there is
// overwritten, not deleted.
void launcher_texture_load_keyed(LauncherTexture *out, const char *path, int tolerance) {
  if (!out) return;
  *out = LauncherTexture{};
  if (!path) return;
  uint64_t length = 0;
  unsigned char *file = reinterpret_cast<unsigned char *>(plat_read_file(path, kPictureFileMaxBytes, &length));
  if (!file) return;
  int w = 0, h = 0;
  const LauncherGl *gl = launcher_gl();
  GLint max_side = 0;
  if (gl) gl->GetIntegerv(GL_MAX_TEXTURE_SIZE, &max_side);
  // The size is checked before decoding, so an oversized picture never gets its pixels unpacked.
  if (!gl || !image_probe(file, u64(length), &w, &h) ||
      !launcher_texture_size_ok(w, h, max_side)) {
    free(file);
    return;
  }
  unsigned char *pixels = image_decode_rgba(file, u64(length), false, &w, &h);
  free(file);
  if (!pixels) return;
  // The first pixel gives the key colour; a negative tolerance skips keying. With red 200 and
  // tolerance 10, reds 190 to 210 match, and green and blue must match too. Only alpha changes.
  if (tolerance >= 0) {
    const int r = pixels[0], g = pixels[1], b = pixels[2];
    const size_t count = size_t(w) * size_t(h);
    for (size_t i = 0; i < count; i++) {
      unsigned char *p = pixels + i * 4;
      if (abs(p[0] - r) <= tolerance && abs(p[1] - g) <= tolerance && abs(p[2] - b) <= tolerance) p[3] = 0;
    }
  }
  const u32 id = launcher_gl_upload_rgba(pixels, w, h);
  image_free(pixels);
  if (id) *out = LauncherTexture{id, w, h};
}

void launcher_texture_load(LauncherTexture *out, const char *path) { launcher_texture_load_keyed(out, path, -1); }

// The id is cleared even when the table is gone, so a second call does nothing.
void launcher_texture_delete(LauncherTexture *texture) {
  if (!texture || texture->id == 0) return;
  const LauncherGl *gl = launcher_gl();
  GLuint id = texture->id;
  if (gl) gl->DeleteTextures(1, &id);
  texture->id = 0;
}
