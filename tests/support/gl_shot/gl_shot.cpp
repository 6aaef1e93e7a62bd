#include "support/gl_shot/gl_shot.h"

#include <SDL3/SDL.h>

#include <cstring>

#include "host/gl_api.h"

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wconversion"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#endif
#include <stb_image_write.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

bool test_gl_read_back(int width, int height, std::vector<unsigned char> *rgba) {
  using ReadPixels = void(DROVANE_GLAPI *)(int, int, int, int, unsigned, unsigned, void *);
  auto read = reinterpret_cast<ReadPixels>(reinterpret_cast<void *>(SDL_GL_GetProcAddress("glReadPixels")));
  if (!read || width <= 0 || height <= 0) return false;
  std::vector<unsigned char> bottom_up(size_t(width) * size_t(height) * 4);
  read(0, 0, width, height, 0x1908 /* RGBA */, 0x1401 /* UNSIGNED_BYTE */, bottom_up.data());
  rgba->resize(bottom_up.size());
  const size_t row = size_t(width) * 4;
  for (int y = 0; y < height; y++) memcpy(&(*rgba)[size_t(y) * row], &bottom_up[size_t(height - 1 - y) * row], row);
  return true;
}

bool test_write_png(const std::string &path, int width, int height, const std::vector<unsigned char> &rgba) {
  if (rgba.size() < size_t(width) * size_t(height) * 4) return false;
  return stbi_write_png(path.c_str(), width, height, 4, rgba.data(), width * 4) != 0;
}
