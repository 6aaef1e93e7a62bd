// Shader presets: a .glslp chain (or one .glsl file as a one-pass chain) of fragment passes that
// the OpenGL output runs the picture through. The preset text parser, the shader source reader
// (#include, #pragma parameter), stage compilation, uniform and sampler lookup, pass scaling,
// lookup textures and the ring of earlier pictures the shaders read as Prev .. Prev6.
#pragma once

#include "host/text.h"
#include "host/video_gl.h"
#include "runtime/base/types.h"

constexpr u32 kShaderMaxPasses = 20;
constexpr u32 kShaderMaxLuts = 10;
constexpr u32 kShaderHistorySlots = 8;
constexpr int kShaderIncludeDepth = 16;

enum : u8 { kScaleUnset = 0, kScaleSource = 1, kScaleViewport = 2, kScaleAbsolute = 3 };

// Uniform locations of <prefix>Texture, <prefix>InputSize, <prefix>TextureSize and the attribute
// location of <prefix>TexCoord; -1 where the program lacks the name.
struct ShaderTextureSet {
  i32 texture, input_size, texture_size, tex_coord;
};

struct ShaderPass {
  char *shader_path;
  u8 scale_type_x, scale_type_y;
  bool float_framebuffer, srgb_framebuffer, mipmap_input;
  float scale_x, scale_y;
  u32 wrap_mode;
  i32 frame_count_mod;
  u32 program, framebuffer;
  u32 filter;  // 0 unset, GL_NEAREST or GL_LINEAR
  GlTexture output;
  u32 output_format;  // internal format of the output's storage, 0 before any
  ShaderTextureSet own;
  i32 output_size, frame_count, frame_direction, mvp;
  i32 lut_tex_coord, vertex_coord;
  ShaderTextureSet orig, prev[7];  // Orig, Prev, Prev1 .. Prev6
  ShaderTextureSet pass[kShaderMaxPasses], pass_prev[kShaderMaxPasses];
  i32 lut_sampler[kShaderMaxLuts];
};

struct ShaderParam {
  char name[64];
  bool given;  // the preset set the value
  float value, minimum, maximum;
  i32 location[kShaderMaxPasses + 1];  // by pass number 1..20
};

struct ShaderLut {
  char name[64];
  char *path;
  u32 filter, texture, wrap_mode;
  bool mipmap;
};

struct ShaderPreset {
  char *path;        // the preset file; pass and texture paths are relative to its folder
  u32 pass_count;
  ShaderPass *passes;  // pass_count + 1 records; record 0 is the picture
  ShaderParam *params;
  u32 param_count, param_capacity;
  ShaderLut luts[kShaderMaxLuts];
  u32 lut_count;
  u32 vertex_buffer, vertex_array;
  u32 frame_counter;
  u32 history_depth;  // 0..7
  GlTexture history[kShaderHistorySlots];
};

// A ready preset, or null after printing the reason (the output then keeps its plain blit).
ShaderPreset *shader_preset_load(const char *path);
void shader_preset_free(ShaderPreset *preset);
// Draws the chain into the bound framebuffer at the viewport (GL origin bottom-left). May swap
// the texture held by `picture` for one out of the history ring.
void shader_preset_render(ShaderPreset *preset, GlTexture *picture, int x, int y, int width, int height);

// The parts of loading, without a GL context.
// An empty preset record (no passes yet) for `path`.
ShaderPreset *shader_preset_new(const char *path);
// Frees what the parser and the source reader made; no GL calls.
void shader_preset_free_text(ShaderPreset *preset);
bool shader_preset_parse(ShaderPreset *preset, const char *path);
// Appends the file with its includes, taking out #pragma parameter lines (they declare
// parameters in the preset). False when the file or one of its includes could not be read.
bool shader_read_source(ShaderPreset *preset, const char *path, TextBuffer *out);
ShaderParam *shader_param_find_or_add(ShaderPreset *preset, const char *name);
ShaderParam *shader_param_find(ShaderPreset *preset, const char *name);
bool shader_passes_alloc(ShaderPreset *preset, u32 count);
u32 shader_parse_wrap_mode(const char *text);
// The size a pass renders at: record `pass` of the preset, the previous record's size, the
// viewport; whether it is the last pass follows from the pass count.
void shader_pass_output_size(const ShaderPreset *preset, u32 pass, int viewport_w, int viewport_h, int *width,
                             int *height);
