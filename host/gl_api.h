// The OpenGL 3.3 core functions and constants the OpenGL output and the shader presets use,
// looked up at run time through SDL into one table (g_gl). The types and enums are defined here
// so no system GL header is needed on either target.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#if defined(_WIN32)
// On 32-bit Windows the GL entry points pop their own arguments, so a pointer type without
// __stdcall would unbalance the stack. The table's members and the loader's cast both use this
// macro and must agree.
#define DROVANE_GLAPI __stdcall
#else
#define DROVANE_GLAPI
#endif

// Also the underlying type of the enum below, so the constants have exactly the type the entry
// points take.
typedef unsigned int GLenum;
typedef unsigned int GLuint;
// Signed because GetUniformLocation and GetAttribLocation answer -1 for a name the linked program
// does not have.
typedef int GLint;
typedef int GLsizei;
typedef unsigned char GLboolean;
typedef unsigned int GLbitfield;
typedef float GLfloat;
// Plain char, so std::string's data() goes to the info log calls without a cast.
typedef char GLchar;
// GetString returns this type, which is why the version text needs a cast before sscanf can read
// it.
typedef unsigned char GLubyte;
// As wide as a pointer. A long would be too narrow on 64-bit Windows, where it has 32 bits.
typedef ptrdiff_t GLsizeiptr;
typedef ptrdiff_t GLintptr;

// These values are fixed by OpenGL and passed to the driver as they are. The enum is unscoped, so
// the names are global; a system GL header included earlier would define them as macros and break
// these lines.
enum : GLenum {
  // GetError hands back one recorded error per call, so earlier errors must be drained to this
  // value before a later one can be tied to a particular call.
  GL_NO_ERROR = 0,
  GL_TRIANGLE_STRIP = 0x0005,
  GL_SRC_ALPHA = 0x0302,
  // Paired with GL_SRC_ALPHA this is ordinary transparency: a source alpha of 0.25 gives 0.25 of
  // the source plus 0.75 of what is already there. BlendFunc has no visible effect until GL_BLEND
  // is enabled.
  GL_ONE_MINUS_SRC_ALPHA = 0x0303,
  GL_BLEND = 0x0BE2,
  // Starts at 4, so each source row is taken to begin on a multiple of 4 bytes. Tightly packed
  // GL_RGB bytes 5 pixels wide have 15-byte rows but would be read 16 apart; they need 1 here.
  GL_UNPACK_ALIGNMENT = 0x0CF5,
  // Counted in pixels, not bytes: a pitch of 1024 bytes at 4 bytes a pixel is 256. The setting
  // outlives the upload, so it must go back to 0 (rows as wide as the upload) before tightly
  // packed data follows.
  GL_UNPACK_ROW_LENGTH = 0x0CF2,
  // The same rounding for ReadPixels, also 4 at first. A buffer sized for 15-byte rows would be
  // overrun once there is more than one row.
  GL_PACK_ALIGNMENT = 0x0D05,
  GL_TEXTURE_2D = 0x0DE1,
  GL_UNSIGNED_BYTE = 0x1401,
  GL_FLOAT = 0x1406,
  GL_RGB = 0x1907,
  GL_RGBA = 0x1908,
  GL_VERSION = 0x1F02,
  GL_RENDERER = 0x1F01,
  GL_NEAREST = 0x2600,
  GL_LINEAR = 0x2601,
  GL_NEAREST_MIPMAP_NEAREST = 0x2700,
  // Valid for the minifying filter only. The smaller levels do not follow a new upload to level 0,
  // so GenerateMipmap has to run again after it.
  GL_LINEAR_MIPMAP_LINEAR = 0x2703,
  GL_TEXTURE_MAG_FILTER = 0x2800,
  // A new texture's default here expects mipmaps. One with only level 0 is incomplete and does not
  // sample properly until this is set to GL_NEAREST or GL_LINEAR, or GenerateMipmap fills the
  // other levels.
  GL_TEXTURE_MIN_FILTER = 0x2801,
  GL_TEXTURE_WRAP_S = 0x2802,
  GL_TEXTURE_WRAP_T = 0x2803,
  GL_CLAMP = 0x2900,  // not in the core profile; presets that ask for it get CLAMP_TO_EDGE
  GL_REPEAT = 0x2901,
  GL_COLOR_BUFFER_BIT = 0x00004000,
  GL_BGRA = 0x80E1,
  // The table has only TexParameteri, which cannot set a border colour, so the border stays at its
  // default, transparent black.
  GL_CLAMP_TO_BORDER = 0x812D,
  GL_CLAMP_TO_EDGE = 0x812F,
  GL_RGBA8 = 0x8058,
  // With GL_BGRA this reads each pixel as one native 32-bit word, alpha in the top byte, whatever
  // the byte order: 0xFF102030 is alpha FF, red 10, green 20, blue 30.
  GL_UNSIGNED_INT_8_8_8_8_REV = 0x8367,
  // Unit n is GL_TEXTURE0 + n for ActiveTexture, but a sampler uniform takes the bare n through
  // Uniform1i: for unit 2, 0x84C2 in the first and 2 in the second.
  GL_TEXTURE0 = 0x84C0,
  GL_RGBA32F = 0x8814,
  GL_ARRAY_BUFFER = 0x8892,
  GL_STATIC_DRAW = 0x88E4,
  GL_FRAGMENT_SHADER = 0x8B30,
  GL_VERTEX_SHADER = 0x8B31,
  // CompileShader returns nothing, so a failure shows only when GetShaderiv is asked for this;
  // GL_LINK_STATUS does the same for programs.
  GL_COMPILE_STATUS = 0x8B81,
  GL_LINK_STATUS = 0x8B82,
  GL_INFO_LOG_LENGTH = 0x8B84,
  // Sampling decodes to linear light, so a stored 0.5 reads as about 0.21. Writes are encoded back
  // only while GL_FRAMEBUFFER_SRGB is enabled; the two must be chosen together or the picture
  // changes brightness.
  GL_SRGB8_ALPHA8 = 0x8C43,
  GL_FRAMEBUFFER_BINDING = 0x8CA6,
  GL_FRAMEBUFFER_COMPLETE = 0x8CD5,
  GL_COLOR_ATTACHMENT0 = 0x8CE0,
  // Binding to this target sets both drawing and reading, so ReadPixels then reads the framebuffer
  // just bound. Object 0 is the context's default one.
  GL_FRAMEBUFFER = 0x8D40,
  GL_FRAMEBUFFER_SRGB = 0x8DB9,
  GL_MAJOR_VERSION = 0x821B,
  GL_MINOR_VERSION = 0x821C,
};

// name, return type, parameters
#define DROVANE_GL_FUNCTIONS(X)                                                                                   \
  X(GetString, const GLubyte *, (GLenum name))                                                                    \
  X(GetIntegerv, void, (GLenum name, GLint * data))                                                               \
  X(GetError, GLenum, (void))                                                                                     \
  X(Viewport, void, (GLint x, GLint y, GLsizei width, GLsizei height))                                            \
  X(ClearColor, void, (GLfloat r, GLfloat g, GLfloat b, GLfloat a))                                               \
  X(Clear, void, (GLbitfield mask))                                                                               \
  X(Enable, void, (GLenum cap))                                                                                   \
  X(Disable, void, (GLenum cap))                                                                                  \
  X(BlendFunc, void, (GLenum sfactor, GLenum dfactor))                                                            \
  X(Finish, void, (void))                                                                                         \
  X(PixelStorei, void, (GLenum name, GLint param))                                                                \
  X(ReadPixels, void, (GLint x, GLint y, GLsizei w, GLsizei h, GLenum format, GLenum type, void *pixels))          \
  X(GenTextures, void, (GLsizei n, GLuint * textures))                                                            \
  X(DeleteTextures, void, (GLsizei n, const GLuint *textures))                                                    \
  X(BindTexture, void, (GLenum target, GLuint texture))                                                           \
  X(ActiveTexture, void, (GLenum unit))                                                                           \
  X(TexParameteri, void, (GLenum target, GLenum name, GLint param))                                               \
  X(TexImage2D, void,                                                                                             \
    (GLenum target, GLint level, GLint internal, GLsizei w, GLsizei h, GLint border, GLenum format, GLenum type,  \
     const void *pixels))                                                                                         \
  X(TexSubImage2D, void,                                                                                          \
    (GLenum target, GLint level, GLint x, GLint y, GLsizei w, GLsizei h, GLenum format, GLenum type,               \
     const void *pixels))                                                                                         \
  X(GenerateMipmap, void, (GLenum target))                                                                        \
  X(DrawArrays, void, (GLenum mode, GLint first, GLsizei count))                                                  \
  X(GenBuffers, void, (GLsizei n, GLuint * buffers))                                                              \
  X(DeleteBuffers, void, (GLsizei n, const GLuint *buffers))                                                      \
  X(BindBuffer, void, (GLenum target, GLuint buffer))                                                             \
  X(BufferData, void, (GLenum target, GLsizeiptr size, const void *data, GLenum usage))                           \
  X(GenVertexArrays, void, (GLsizei n, GLuint * arrays))                                                          \
  X(DeleteVertexArrays, void, (GLsizei n, const GLuint *arrays))                                                  \
  X(BindVertexArray, void, (GLuint array))                                                                        \
  X(VertexAttribPointer, void,                                                                                    \
    (GLuint index, GLint size, GLenum type, GLboolean normalized, GLsizei stride, const void *offset))            \
  X(EnableVertexAttribArray, void, (GLuint index))                                                                \
  X(DisableVertexAttribArray, void, (GLuint index))                                                               \
  X(CreateShader, GLuint, (GLenum type))                                                                          \
  X(ShaderSource, void, (GLuint shader, GLsizei count, const GLchar *const *strings, const GLint *lengths))       \
  X(CompileShader, void, (GLuint shader))                                                                         \
  X(GetShaderiv, void, (GLuint shader, GLenum name, GLint * value))                                               \
  X(GetShaderInfoLog, void, (GLuint shader, GLsizei size, GLsizei * length, GLchar * log))                        \
  X(DeleteShader, void, (GLuint shader))                                                                          \
  X(CreateProgram, GLuint, (void))                                                                                \
  X(AttachShader, void, (GLuint program, GLuint shader))                                                          \
  X(LinkProgram, void, (GLuint program))                                                                          \
  X(GetProgramiv, void, (GLuint program, GLenum name, GLint * value))                                             \
  X(GetProgramInfoLog, void, (GLuint program, GLsizei size, GLsizei * length, GLchar * log))                      \
  X(DeleteProgram, void, (GLuint program))                                                                        \
  X(UseProgram, void, (GLuint program))                                                                           \
  X(GetUniformLocation, GLint, (GLuint program, const GLchar *name))                                              \
  X(GetAttribLocation, GLint, (GLuint program, const GLchar *name))                                               \
  X(Uniform1i, void, (GLint location, GLint v0))                                                                  \
  X(Uniform1f, void, (GLint location, GLfloat v0))                                                                \
  X(Uniform2f, void, (GLint location, GLfloat v0, GLfloat v1))                                                    \
  X(Uniform4f, void, (GLint location, GLfloat v0, GLfloat v1, GLfloat v2, GLfloat v3))                            \
  X(UniformMatrix4fv, void, (GLint location, GLsizei count, GLboolean transpose, const GLfloat *value))           \
  X(GenFramebuffers, void, (GLsizei n, GLuint * framebuffers))                                                    \
  X(DeleteFramebuffers, void, (GLsizei n, const GLuint *framebuffers))                                            \
  X(BindFramebuffer, void, (GLenum target, GLuint framebuffer))                                                   \
  X(FramebufferTexture2D, void, (GLenum target, GLenum attachment, GLenum textarget, GLuint texture, GLint level))

// One pointer per row of the list, named without the gl prefix. A new row adds the member and its
// lookup together, and makes that function required, since one missing function fails the whole
// load.
struct GlApi {
// The Clear row becomes void(DROVANE_GLAPI *Clear)(GLbitfield mask). The parameter list keeps its
// own parentheses, so its commas do not split the macro argument.
#define DROVANE_GL_MEMBER(name, ret, params) ret(DROVANE_GLAPI *name) params;
  DROVANE_GL_FUNCTIONS(DROVANE_GL_MEMBER)
#undef DROVANE_GL_MEMBER
};
// Static storage makes each pointer null until gl_api_load succeeds, and a failed load makes them
// null again. On Windows the pointers may belong to the context that was current at loading, so
// load again after creating another.
extern GlApi g_gl;

// Fills g_gl from the current context through SDL_GL_GetProcAddress; false (SDL's error names
// the first missing function) when one is missing, leaving the table empty.
bool gl_api_load();
// The current context's version as major * 10 + minor (33 for 3.3); 0 when it cannot be read.
int gl_api_context_version();
// The whole info log of a shader (or, with `program`, of a program), however long the driver
// made it; empty when there is none.
std::string gl_api_info_log(GLuint object, bool program);
