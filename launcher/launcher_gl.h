// The few OpenGL calls the launcher makes itself (its pictures and the clear), looked up from
// the launcher's own context, so the game's table (host/gl_api) is never touched.
#pragma once

#include "host/gl_api.h"
#include "runtime/base/types.h"

enum : GLenum { GL_MAX_TEXTURE_SIZE = 0x0D33 };

struct LauncherGl {
  void(DROVANE_GLAPI *GenTextures)(GLsizei n, GLuint *textures);
  void(DROVANE_GLAPI *DeleteTextures)(GLsizei n, const GLuint *textures);
  void(DROVANE_GLAPI *BindTexture)(GLenum target, GLuint texture);
  void(DROVANE_GLAPI *TexParameteri)(GLenum target, GLenum name, GLint value);
  void(DROVANE_GLAPI *TexImage2D)(GLenum target, GLint level, GLint internal, GLsizei w, GLsizei h, GLint border,
                                  GLenum format, GLenum type, const void *pixels);
  void(DROVANE_GLAPI *PixelStorei)(GLenum name, GLint value);
  void(DROVANE_GLAPI *GetIntegerv)(GLenum name, GLint *data);
  void(DROVANE_GLAPI *Viewport)(GLint x, GLint y, GLsizei w, GLsizei h);
  void(DROVANE_GLAPI *ClearColor)(GLfloat r, GLfloat g, GLfloat b, GLfloat a);
  void(DROVANE_GLAPI *Clear)(GLbitfield mask);
};

// Looks the calls up in the current context; false when one is missing.
bool launcher_gl_load();
void launcher_gl_unload();
// The table while loaded, else null.
const LauncherGl *launcher_gl();
// An RGBA picture as a linear, edge-clamped texture; 0 on failure.
u32 launcher_gl_upload_rgba(const void *pixels, int width, int height);
