/*
 * Resolves each function in the DROVANE_GL_FUNCTIONS list through SDL and publishes the result as
 * one table, g_gl. A context must be current and gl_api_load must have succeeded before the log
 * helper runs, because it calls straight through that table. The version helper checks its two
 * pointers and answers 0 on an empty table.
 */
#include "host/gl_api.h"

#include <SDL3/SDL.h>

#include <cstdio>
#include <string>

GlApi g_gl;

bool gl_api_load() {
  GlApi api{};
  bool ok = true;
// Once ok is false, later misses leave SDL's error alone, so it keeps the first name.
#define DROVANE_GL_LOOKUP(name, ret, params)                                                  \
  api.name = reinterpret_cast<ret(DROVANE_GLAPI *) params>(SDL_GL_GetProcAddress("gl" #name)); \
  if (!api.name && ok) {                                                                       \
    SDL_SetError("OpenGL function gl%s is missing", #name);                                    \
    ok = false;                                                                                \
  }
  DROVANE_GL_FUNCTIONS(DROVANE_GL_LOOKUP)
#undef DROVANE_GL_LOOKUP
  g_gl = ok ? api : GlApi{};
  return ok;
}

int gl_api_context_version() {
  if (!g_gl.GetIntegerv || !g_gl.GetString) return 0;
  GLint major = 0, minor = 0;
  g_gl.GetIntegerv(GL_MAJOR_VERSION, &major);
  g_gl.GetIntegerv(GL_MINOR_VERSION, &minor);
  if (major <= 0) {
    // Contexts before 3.0 do not know the two queries; their version string does.
    const char *text = reinterpret_cast<const char *>(g_gl.GetString(GL_VERSION));
    if (!text || sscanf(text, "%d.%d", &major, &minor) != 2) return 0;
  }
  // The cap keeps a two-digit minor out of the major's digit: 4.12 gives 49, not 52.
  return major * 10 + (minor > 9 ? 9 : minor);
}

std::string gl_api_info_log(GLuint object, bool program) {
  GLint length = 0;
  if (program) g_gl.GetProgramiv(object, GL_INFO_LOG_LENGTH, &length);
  else g_gl.GetShaderiv(object, GL_INFO_LOG_LENGTH, &length);
  // The length counts the terminator, so 1 means an empty log.
  if (length <= 1) return {};
  std::string log(size_t(length), '\0');
  GLsizei written = 0;
  if (program) g_gl.GetProgramInfoLog(object, length, &written, log.data());
  else g_gl.GetShaderInfoLog(object, length, &written, log.data());
  log.resize(written > 0 && written < length ? size_t(written) : 0);
  return log;
}
