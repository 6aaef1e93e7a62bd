/*
 * Turns a preset text, or a single .glsl source, into linked GL programs and draws a picture
 * through them pass by pass. Parsing fills a ShaderPreset with pass, texture and parameter records
 * and needs no GL; loading then compiles the passes, uploads the lookup textures and records where
 * each program keeps its uniforms. Slot 0 of the pass array stands for the incoming picture, so
 * pass k reads the output of slot k - 1, and pass sizes must be worked out in rising order.
 * Rendering runs the chain into textures and ends in the framebuffer that was bound on entry. When
 * a shader reads earlier pictures, rendering also trades the caller's texture for an old one out
 * of a ring indexed by the frame counter.
 */
#include "host/shader_preset.h"

#include <SDL3/SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/config.h"
#include "host/gl_api.h"
#include "host/image_decode.h"
#include "host/host_common.h"
#include "platform/platform.h"
#include "services/cli.h"


namespace {

// Vertex coordinates of the unit square, then texture coordinates: the first eight for passes
// into framebuffers, the second eight for the last pass, which lands upright on the screen.
const float kVertices[16] = {0, 0, 1, 0, 0, 1, 1, 1, 0, 1, 1, 1, 0, 0, 1, 0};
// Stored by columns: x and y become 2v - 1, so the unit square's 0 lands on -1 and its 1 on +1,
// filling the viewport.
const float kMvp[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, -1, 0, -1, -1, 0, 1};

// The copy belongs to the preset and is released with free() in shader_preset_free_text.
char *copy_text(const char *text) {
  const size_t n = strlen(text);
  char *out = static_cast<char *>(malloc(n + 1));
  if (!out) host_fatal_error("memory allocation failed");
  memcpy(out, text, n + 1);
  return out;
}

// Case counts here. The length test comes first, as a shorter text would make the comparison start
// before its beginning.
bool ends_with(const char *text, const char *suffix) {
  const size_t n = strlen(text), m = strlen(suffix);
  return n >= m && memcmp(text + n - m, suffix, m) == 0;
}

// The pass number at the end of a key: the stem's length and the number, or false without digits.
bool split_pass_number(const char *key, size_t *stem, u32 *number) {
  size_t n = strlen(key), d = n;
  while (d > 0 && key[d - 1] >= '0' && key[d - 1] <= '9') d--;
  // More than three digits is no pass number, which also keeps the conversion far from overflow.
  // "scale_x12" gives the stem length 7 and the number 12.
  if (d == n || n - d > 3) return false;
  *stem = d;
  *number = u32(strtoul(key + d, nullptr, 10));
  return true;
}

// The stem is not terminated inside the key, so the lengths must agree before the bytes are
// compared; otherwise "scale" would also accept "scale_x".
bool stem_is(const char *key, size_t stem, const char *name) { return strlen(name) == stem && memcmp(key, name, stem) == 0; }

// An unknown word gives kScaleUnset, which shader_pass_output_size treats as the viewport for the
// last pass and as a multiple of the input for the others.
u8 parse_scale_type(const char *value) {
  if (text_equals_nocase(value, "source")) return kScaleSource;
  if (text_equals_nocase(value, "viewport")) return kScaleViewport;
  if (text_equals_nocase(value, "absolute")) return kScaleAbsolute;
  return kScaleUnset;
}

// Text that does not start with a number, the empty text included, gives 0; whatever follows the
// number is ignored.
float parse_float(const char *value) { return strtof(value, nullptr); }

// Handles keys that end in a pass number. Keys count passes from 0 while the array keeps the
// incoming picture in slot 0, so "filter_linear0" sets passes[1]. False means the key is not a
// pass key, or names a pass beyond the count, and the caller goes on to try it as another kind.
bool parse_pass_key(ShaderPreset *p, const char *key, const char *value) {
  size_t stem = 0;
  u32 n = 0;
  if (!split_pass_number(key, &stem, &n) || n >= p->pass_count) return false;
  ShaderPass &pass = p->passes[n + 1];
  if (stem_is(key, stem, "filter_linear")) {
    // Both values are nonzero, so a filter of 0 still means that the preset gave none; the render
    // picks one then.
    pass.filter = text_parse_bool(value) ? GL_LINEAR : GL_NEAREST;
  } else if (stem_is(key, stem, "scale_type")) {
    pass.scale_type_x = pass.scale_type_y = parse_scale_type(value);
  } else if (stem_is(key, stem, "scale_type_x")) {
    pass.scale_type_x = parse_scale_type(value);
  } else if (stem_is(key, stem, "scale_type_y")) {
    pass.scale_type_y = parse_scale_type(value);
  } else if (stem_is(key, stem, "scale")) {
    pass.scale_x = pass.scale_y = parse_float(value);
  } else if (stem_is(key, stem, "scale_x")) {
    pass.scale_x = parse_float(value);
  } else if (stem_is(key, stem, "scale_y")) {
    pass.scale_y = parse_float(value);
  } else if (stem_is(key, stem, "shader")) {
    text_replace_string(&pass.shader_path, value);
  } else if (stem_is(key, stem, "wrap_mode")) {
    pass.wrap_mode = shader_parse_wrap_mode(value);
  } else if (stem_is(key, stem, "mipmap_input")) {
    pass.mipmap_input = text_parse_bool(value) != 0;
  } else if (stem_is(key, stem, "frame_count_mod")) {
    pass.frame_count_mod = i32(strtol(value, nullptr, 10));
  } else if (stem_is(key, stem, "float_framebuffer")) {
    pass.float_framebuffer = text_parse_bool(value) != 0;
  } else if (stem_is(key, stem, "srgb_framebuffer")) {
    pass.srgb_framebuffer = text_parse_bool(value) != 0;
  } else if (!stem_is(key, stem, "alias")) {
    // An alias is accepted but stores nothing: it gets past this point only so that the caller
    // does not report it as an unknown key.
    return false;
  }
  return true;
}

// A lookup texture's keys are its own name, for the path, or the name with a suffix. They match
// only after the "textures" line has made the records.
bool parse_lut_key(ShaderPreset *p, const char *key, const char *value) {
  for (u32 i = 0; i < p->lut_count; i++) {
    ShaderLut &lut = p->luts[i];
    const char *rest = text_skip_prefix(key, lut.name);
    if (!rest) continue;
    if (!*rest) {
      text_replace_string(&lut.path, value);
    } else if (strcmp(rest, "_wrap_mode") == 0) {
      lut.wrap_mode = shader_parse_wrap_mode(value);
    } else if (strcmp(rest, "_mipmap") == 0) {
      lut.mipmap = text_parse_bool(value) != 0;
    } else if (strcmp(rest, "_linear") == 0) {
      lut.filter = text_parse_bool(value) ? GL_LINEAR : GL_NEAREST;
    } else {
      // One name may begin another: with textures "mask" and "mask2", the key "mask2" leaves "2"
      // after the first name, so the search has to go on to the second.
      continue;
    }
    return true;
  }
  return false;
}

// --- Source reading ---

struct IncludeStack {
  // The paths are borrowed. Each stays valid while its file is being read, since the caller frees
  // it only after the nested read returns.
  const char *paths[kShaderIncludeDepth];
  int depth;
};

// Appends the file to `out` with its includes expanded in place and its parameter lines taken out
// into the preset. A failed include is reported and makes the result false, but the reading goes
// on, so `out` can hold text even then. The path is pushed only once the file has opened and
// popped at the end, which keeps the depth balanced on both ways out.
bool read_source_file(ShaderPreset *p, const char *path, TextBuffer *out, IncludeStack *stack) {
  char *text = text_read_whole_file(path);
  if (!text) {
    fprintf(stderr, "Unable to read file '%s'\n", path);
    return false;
  }
  stack->paths[stack->depth++] = path;
  bool ok = true;
  char *cursor = text;
  int line_number = 0;
  while (cursor) {
    char *line = text_split_at(&cursor, '\n');
    line_number++;
    if (!cursor && !*line) break;  // what follows the last line feed
    if (const char *rest = text_skip_prefix(line, "#include")) {
      char *words = const_cast<char *>(rest);
      const char *name = text_next_word(&words);
      char *included = text_path_join_dir(path, name);
      if (!included) host_fatal_error("memory allocation failed");
      bool cycle = false;
      // Paths are compared as text, so a loop spelled differently each time is not recognised
      // here; the depth check after it ends such a loop and also keeps the push inside the array.
      for (int i = 0; i < stack->depth; i++) cycle = cycle || strcmp(stack->paths[i], included) == 0;
      if (cycle) {
        fprintf(stderr, "%s:%d: '#include \"%s\"' includes itself again; left out\n", path, line_number, name);
        ok = false;
      } else if (stack->depth >= kShaderIncludeDepth) {
        fprintf(stderr, "%s:%d: '#include \"%s\"' nests deeper than %d files; left out\n", path, line_number, name,
                kShaderIncludeDepth);
        ok = false;
      } else if (!read_source_file(p, included, out, stack)) {
        ok = false;
      }
      free(included);
      continue;
    }
    if (const char *rest = text_skip_prefix(line, "#pragma parameter")) {
      char *words = const_cast<char *>(rest);
      const char *name = text_next_word(&words);
      text_next_word(&words);  // the description
      const char *initial = text_next_word(&words);
      const char *minimum = text_next_word(&words);
      const char *maximum = text_next_word(&words);
      if (*name) {
        if (ShaderParam *param = shader_param_find_or_add(p, name)) {
          // The preset is parsed before any source is read, so a value it gave stands and only the
          // limits come from the shader. Parameters are shared by name: when two sources declare
          // the same one, the later limits replace the earlier ones.
          if (!param->given) param->value = parse_float(initial);
          param->minimum = parse_float(minimum);
          param->maximum = parse_float(maximum);
        }
      }
      continue;
    }
    text_buffer_append(out, line, strlen(line));
    text_buffer_append(out, "\n", 1);
  }
  stack->depth--;
  free(text);
  return ok;
}

// --- GL side of loading ---

bool compile_stage(ShaderPass *pass, GLenum stage, const char *source, size_t length) {
  const char *version = "#version 330\n";
  size_t version_len = strlen(version);
  const char *body = source;
  size_t body_len = length;
  // GLSL wants #version ahead of other directives, so a source that opens with its own version
  // line has that line moved in front of the defines. For "#version 130\n" the version part is 13
  // bytes long and the body starts at offset 13.
  if (length >= 8 && memcmp(source, "#version", 8) == 0) {
    const char *nl = static_cast<const char *>(memchr(source, '\n', length));
    version = source;
    version_len = nl ? size_t(nl - source + 1) : length;
    body = source + version_len;
    body_len = length - version_len;
  }
  const char *defines = stage == GL_VERTEX_SHADER ? "#define VERTEX\n#define PARAMETER_UNIFORM\n"
                                                  : "#define FRAGMENT\n#define PARAMETER_UNIFORM\n";
  // The three pieces go to GL with explicit lengths, so the source is neither copied nor cut, and
  // the same buffer serves both stages.
  const GLchar *strings[3] = {version, defines, body};
  const GLint lengths[3] = {GLint(version_len), GLint(strlen(defines)), GLint(body_len)};
  const GLuint shader = g_gl.CreateShader(stage);
  g_gl.ShaderSource(shader, 3, strings, lengths);
  g_gl.CompileShader(shader);
  GLint ok = 0;
  g_gl.GetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  const std::string log = gl_api_info_log(shader, false);
  // Drivers may write warnings for a shader that compiled; those are printed too, worded "While"
  // instead of "Error".
  if (!ok || !log.empty())
    fprintf(stderr, "%s compiling %s shader in file '%s':\n%s\n", ok ? "While" : "Error",
            stage == GL_VERTEX_SHADER ? "vertex" : "fragment", pass->shader_path, log.c_str());
  if (ok) g_gl.AttachShader(pass->program, shader);
  // An attached shader is only marked here and goes away with its program; one that failed to
  // compile was never attached and is deleted at once.
  g_gl.DeleteShader(shader);
  return ok != 0;
}

// Builds the four names of one texture's set: "PassPrev" with index 2 looks up "PassPrev2Texture"
// and its companions, and a negative index leaves the number out. A name the program does not use
// comes back as -1, which the binding code skips.
void lookup_set(GLuint program, const char *prefix, int index, ShaderTextureSet *set) {
  char base[32], name[64];
  if (index >= 0)
    snprintf(base, sizeof base, "%s%d", prefix, index);
  else
    snprintf(base, sizeof base, "%s", prefix);
  snprintf(name, sizeof name, "%sTexture", base);
  set->texture = g_gl.GetUniformLocation(program, name);
  snprintf(name, sizeof name, "%sInputSize", base);
  set->input_size = g_gl.GetUniformLocation(program, name);
  snprintf(name, sizeof name, "%sTextureSize", base);
  set->texture_size = g_gl.GetUniformLocation(program, name);
  snprintf(name, sizeof name, "%sTexCoord", base);
  set->tex_coord = g_gl.GetAttribLocation(program, name);
}

// Needs all programs linked and the parameter list complete, since a parameter found in one pass's
// source is looked up in every pass.
void bind_locations(ShaderPreset *p) {
  u32 depth = 0;
  for (u32 k = 1; k <= p->pass_count; k++) {
    ShaderPass &pass = p->passes[k];
    const GLuint prog = pass.program;
    // Setting a uniform acts on the program in use, so this has to come before the matrix is set.
    // The matrix never changes, so setting it once per program is enough.
    g_gl.UseProgram(prog);
    pass.mvp = g_gl.GetUniformLocation(prog, "MVPMatrix");
    if (pass.mvp >= 0) g_gl.UniformMatrix4fv(pass.mvp, 1, 0, kMvp);
    lookup_set(prog, "", -1, &pass.own);
    pass.output_size = g_gl.GetUniformLocation(prog, "OutputSize");
    pass.frame_count = g_gl.GetUniformLocation(prog, "FrameCount");
    pass.frame_direction = g_gl.GetUniformLocation(prog, "FrameDirection");
    pass.lut_tex_coord = g_gl.GetAttribLocation(prog, "LUTTexCoord");
    pass.vertex_coord = g_gl.GetAttribLocation(prog, "VertexCoord");
    lookup_set(prog, "Orig", -1, &pass.orig);
    lookup_set(prog, "Prev", -1, &pass.prev[0]);
    for (int j = 1; j <= 6; j++) lookup_set(prog, "Prev", j, &pass.prev[j]);
    // The depth is one more than the highest earlier picture that any pass samples: a shader using
    // only Prev2Texture makes it 3. Size uniforms alone do not count. The render keeps no history
    // when it stays 0.
    for (u32 j = 0; j < 7; j++)
      if (pass.prev[j].texture >= 0 && j + 1 > depth) depth = j + 1;
    // A pass can read only the passes before it, so the highest number that bind_uniforms looks at
    // is pass_count - 1.
    for (u32 n = 0; n < p->pass_count; n++) {
      lookup_set(prog, "Pass", int(n), &pass.pass[n]);
      lookup_set(prog, "PassPrev", int(n), &pass.pass_prev[n]);
    }
    for (u32 i = 0; i < p->lut_count; i++) pass.lut_sampler[i] = g_gl.GetUniformLocation(prog, p->luts[i].name);
    // Each program numbers its uniforms for itself, hence one location per pass for the same
    // parameter.
    for (u32 i = 0; i < p->param_count; i++) p->params[i].location[k] = g_gl.GetUniformLocation(prog, p->params[i].name);
  }
  g_gl.UseProgram(0);
  p->history_depth = depth;
}

// Only minification can use mipmaps, so magnification takes the plain filter while this picks the
// mipmapped variant of the same kind.
GLint min_filter(u32 filter, bool mipmap) {
  if (!mipmap) return GLint(filter);
  return filter == GL_LINEAR ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_NEAREST;
}

// A picture that cannot be decoded is reported but does not fail the preset; its texture name then
// exists without an image.
void load_lut(ShaderPreset *p, ShaderLut &lut) {
  g_gl.GenTextures(1, &lut.texture);
  g_gl.BindTexture(GL_TEXTURE_2D, lut.texture);
  g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GLint(lut.wrap_mode));
  g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GLint(lut.wrap_mode));
  g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GLint(lut.filter));
  g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, min_filter(lut.filter, lut.mipmap));
  if (lut.path) {
    char *joined = text_path_join_dir(p->path, lut.path);
    if (!joined) host_fatal_error("memory allocation failed");
    u64 size = 0;
    char *bytes = text_read_whole_file(joined, &size);
    int w = 0, h = 0;
    // Every picture is uploaded as RGBA: grey ones spread over the three colours, as the
    // core profile has no luminance format.
    u8 *pixels = image_decode_rgba(reinterpret_cast<const u8 *>(bytes), size, true, &w, &h);
    free(bytes);
    if (!pixels) {
      fprintf(stderr, "Unable to read PNG '%s'\n", joined);
    } else {
      // Unpacking settings belong to the context and may be left over from another upload. The
      // decoded rows are w * 4 bytes without gaps, which these two values describe.
      g_gl.PixelStorei(GL_UNPACK_ALIGNMENT, 4);
      g_gl.PixelStorei(GL_UNPACK_ROW_LENGTH, 0);
      g_gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
      // Must follow the upload, as the smaller levels are computed from level 0.
      if (lut.mipmap) g_gl.GenerateMipmap(GL_TEXTURE_2D);
      image_free(pixels);
    }
    free(joined);
  }
  g_gl.BindTexture(GL_TEXTURE_2D, 0);
}

// Builds pass k, counted from 1, while the message uses the preset's own numbering from 0. On
// failure the GL objects made so far stay in the record, and shader_preset_load releases them
// through shader_preset_free.
bool load_pass(ShaderPreset *p, u32 k) {
  ShaderPass &pass = p->passes[k];
  if (!pass.shader_path) {
    fprintf(stderr, "shader%u attribute missing\n", k - 1);
    return false;
  }
  char *file = text_path_join_dir(p->path, pass.shader_path);
  if (!file) host_fatal_error("memory allocation failed");
  TextBuffer source = {};
  // The result is not consulted: a source with a missing include still goes to the compiler, and
  // only an empty text counts as unreadable.
  shader_read_source(p, file, &source);
  free(file);
  if (source.length == 0) {
    fprintf(stderr, "Couldn't read shader in file '%s'\n", pass.shader_path);
    text_free_ptr(&source.data);
    return false;
  }
  pass.program = g_gl.CreateProgram();
  const char *text = reinterpret_cast<const char *>(source.data);
  // One source holds both stages; compile_stage defines VERTEX or FRAGMENT to choose between them.
  // If the vertex stage fails, the fragment stage is not tried.
  const bool ok = compile_stage(&pass, GL_VERTEX_SHADER, text, size_t(source.length)) &&
                  compile_stage(&pass, GL_FRAGMENT_SHADER, text, size_t(source.length));
  text_free_ptr(&source.data);
  if (!ok) return false;
  g_gl.LinkProgram(pass.program);
  GLint linked = 0;
  g_gl.GetProgramiv(pass.program, GL_LINK_STATUS, &linked);
  const std::string log = gl_api_info_log(pass.program, true);
  if (!linked || !log.empty())
    fprintf(stderr, "%s linking shader in file '%s':\n%s\n", linked ? "While" : "Error", pass.shader_path,
            log.c_str());
  if (!linked) return false;
  // These are only names. The render gives the texture its storage and attaches it once the output
  // size is known.
  g_gl.GenFramebuffers(1, &pass.framebuffer);
  g_gl.GenTextures(1, &pass.output.name);
  return true;
}

// What one draw has bound so far: the next free texture unit, the byte offset of the texture
// coordinates, and the attributes to switch off afterwards. The render starts each pass with a
// fresh one.
struct BindState {
  int unit;
  intptr_t tex_coord_offset;
  GLint attribs[32];
  int attrib_count;
};

// The offset counts from the start of the buffer bound to GL_ARRAY_BUFFER, so the vertex buffer
// must be bound when this runs.
void enable_attrib(BindState *bs, GLint location, intptr_t offset) {
  if (location < 0) return;
  g_gl.VertexAttribPointer(GLuint(location), 2, GL_FLOAT, 0, 0, reinterpret_cast<const void *>(offset));
  g_gl.EnableVertexAttribArray(GLuint(location));
  if (bs->attrib_count < 32) bs->attribs[bs->attrib_count++] = location;
}

// A unit is used up only when the program samples the texture, so unused sets cost none. Input
// size and texture size get the same numbers, as the picture fills its whole texture.
void bind_texture_set(BindState *bs, const ShaderTextureSet &set, int width, int height, u32 texture) {
  if (set.texture >= 0) {
    g_gl.ActiveTexture(GL_TEXTURE0 + GLenum(bs->unit));
    g_gl.BindTexture(GL_TEXTURE_2D, texture);
    g_gl.Uniform1i(set.texture, bs->unit);
    bs->unit++;
  }
  if (set.input_size >= 0) g_gl.Uniform2f(set.input_size, float(width), float(height));
  if (set.texture_size >= 0) g_gl.Uniform2f(set.texture_size, float(width), float(height));
  enable_attrib(bs, set.tex_coord, bs->tex_coord_offset);
}

// Expects pass k's program to be in use and the outputs of all earlier slots to be current,
// because sizes and names are read from them.
void bind_uniforms(ShaderPreset *p, BindState *bs, u32 k) {
  ShaderPass &pass = p->passes[k];
  const GlTexture &in = p->passes[k - 1].output;
  bind_texture_set(bs, pass.own, in.width, in.height, in.name);
  if (pass.output_size >= 0) g_gl.Uniform2f(pass.output_size, pass.output.width, pass.output.height);
  if (pass.frame_count >= 0) {
    // The remainder makes the count repeat: with a modulus of 60, frame 130 reaches the shader as
    // 10. A modulus of 0 or less passes the counter on unchanged.
    const u32 count = pass.frame_count_mod > 0 ? p->frame_counter % u32(pass.frame_count_mod) : p->frame_counter;
    g_gl.Uniform1f(pass.frame_count, float(count));
  }
  if (pass.frame_direction >= 0) g_gl.Uniform1f(pass.frame_direction, 1);
  enable_attrib(bs, pass.lut_tex_coord, bs->tex_coord_offset);
  enable_attrib(bs, pass.vertex_coord, 0);
  const GlTexture &orig = p->passes[0].output;
  bind_texture_set(bs, pass.orig, orig.width, orig.height, orig.name);
  for (u32 j = 0; j < p->history_depth; j++) {
    // The previous picture sits one slot behind the counter: at frame 5, Prev reads slot 4 and
    // Prev1 slot 3, before masking. The mask needs a power-of-two slot count and also brings the
    // unsigned wrap at frame 0 back into the ring.
    const GlTexture &h = p->history[(p->frame_counter - 1 - j) & (kShaderHistorySlots - 1)];
    // A width of 0 marks a slot that has not received a picture yet, as in the first frames after
    // loading.
    if (h.width) bind_texture_set(bs, pass.prev[j], h.width, h.height, h.name);
  }
  for (u32 i = 0; i < p->lut_count; i++) {
    if (pass.lut_sampler[i] < 0) continue;
    g_gl.ActiveTexture(GL_TEXTURE0 + GLenum(bs->unit));
    g_gl.BindTexture(GL_TEXTURE_2D, p->luts[i].texture);
    g_gl.Uniform1i(pass.lut_sampler[i], bs->unit);
    bs->unit++;
  }
  // Pass counts from the front and PassPrev backwards from the current pass: for k = 3, Pass1 and
  // PassPrev2 are both slot 1, while PassPrev1 is slot 2, the pass's own input.
  for (u32 i = 1; i < k; i++) {
    const GlTexture &t = p->passes[i].output;
    bind_texture_set(bs, pass.pass[i], t.width, t.height, t.name);
    const GlTexture &back = p->passes[k - i].output;
    bind_texture_set(bs, pass.pass_prev[i], back.width, back.height, back.name);
  }
  for (u32 i = 0; i < p->param_count; i++)
    if (p->params[i].location[k] >= 0) g_gl.Uniform1f(p->params[i].location[k], p->params[i].value);
  // Later texture calls act on the active unit, so it goes back to 0.
  g_gl.ActiveTexture(GL_TEXTURE0);
}

}  // namespace

// --- Records and parsing ---

ShaderPreset *shader_preset_new(const char *path) {
  // The zeroed block matters: null pointers and zero counts let both free functions run on a
  // preset that was only partly filled.
  ShaderPreset *p = static_cast<ShaderPreset *>(calloc(1, sizeof(ShaderPreset)));
  if (!p) host_fatal_error("memory allocation failed");
  p->path = copy_text(path ? path : "");
  return p;
}

// Releases memory only, without a GL call, so it suits a preset that was parsed but never loaded.
// The pass loop includes pass_count because the array has one slot more than there are passes.
void shader_preset_free_text(ShaderPreset *p) {
  if (!p) return;
  if (p->passes)
    for (u32 k = 0; k <= p->pass_count; k++) free(p->passes[k].shader_path);
  for (u32 i = 0; i < p->lut_count; i++) free(p->luts[i].path);
  free(p->passes);
  free(p->params);
  free(p->path);
  free(p);
}

// Replaces any earlier pass array, whose paths must be freed while pass_count still describes it.
// A count out of range returns false and leaves the preset as it was.
bool shader_passes_alloc(ShaderPreset *p, u32 count) {
  if (count < 1 || count > kShaderMaxPasses) return false;
  if (p->passes)
    for (u32 k = 0; k <= p->pass_count; k++) free(p->passes[k].shader_path);
  free(p->passes);
  p->passes = static_cast<ShaderPass *>(calloc(count + 1, sizeof(ShaderPass)));
  if (!p->passes) host_fatal_error("memory allocation failed");
  p->pass_count = count;
  for (u32 k = 0; k <= count; k++) {
    ShaderPass &pass = p->passes[k];
    pass.scale_x = pass.scale_y = 1.0f;
    pass.wrap_mode = GL_CLAMP_TO_BORDER;
  }
  return true;
}

u32 shader_parse_wrap_mode(const char *text) {
  if (text_equals_nocase(text, "repeat")) return GL_REPEAT;
  if (text_equals_nocase(text, "clamp_to_edge")) return GL_CLAMP_TO_EDGE;
  // The old CLAMP is not in the core profile; clamping to the edge is what it stands for there.
  if (text_equals_nocase(text, "clamp")) return GL_CLAMP_TO_EDGE;
  // Any other word, an unknown one included, clamps to the border, the same default that new
  // passes and lookup textures start with.
  return GL_CLAMP_TO_BORDER;
}

ShaderParam *shader_param_find(ShaderPreset *p, const char *name) {
  for (u32 i = 0; i < p->param_count; i++)
    if (strcmp(p->params[i].name, name) == 0) return &p->params[i];
  return nullptr;
}

// The returned pointer holds only until the next call, since growing the array may move it. A name
// that does not fit with its terminator gives null instead of being cut, because a shortened name
// would match another uniform or none.
ShaderParam *shader_param_find_or_add(ShaderPreset *p, const char *name) {
  if (ShaderParam *found = shader_param_find(p, name)) return found;
  if (strlen(name) >= sizeof(ShaderParam{}.name)) return nullptr;
  if (p->param_count == p->param_capacity) {
    const u32 capacity = p->param_capacity ? p->param_capacity * 2 : 8;
    auto *grown = static_cast<ShaderParam *>(realloc(p->params, capacity * sizeof(ShaderParam)));
    if (!grown) host_fatal_error("memory allocation failed");
    p->params = grown;
    p->param_capacity = capacity;
  }
  ShaderParam &param = p->params[p->param_count++];
  param = ShaderParam{};
  snprintf(param.name, sizeof param.name, "%s", name);
  // -1 reads as "not in this program", so the render sets nothing until bind_locations has filled
  // in real locations.
  for (i32 &loc : param.location) loc = -1;
  return &param;
}

// Succeeds once a valid "shaders" count has been read; later lines that make no sense are reported
// and skipped. Order matters: "textures" and "parameters" have to come before the keys that use
// the names they list.
bool shader_preset_parse(ShaderPreset *p, const char *path) {
  char *text = text_read_whole_file(path);
  if (!text) return false;
  bool ok = false, have_shaders = false, have_textures = false;
  char *cursor = text;
  int line_number = 0;
  while (cursor) {
    char *line = text_next_line(&cursor);
    line_number++;
    if (!line || !*line) continue;
    char *value = text_split_key_value(line);
    if (!value) {
      fprintf(stderr, "%s:%d: Expecting key=value\n", path, line_number);
      continue;
    }
    if (*value == '"') {
      value++;
      // Cuts at the closing quote, so anything after it on the line is dropped; without a closing
      // quote the rest of the line is the value.
      if (char *close = strchr(value, '"')) *close = 0;
    }
    const char *key = line;
    if (!have_shaders) {
      // The count must be the first key because the pass keys write into the array it allocates.
      // Stopping here leaves `ok` false.
      if (strcmp(key, "shaders") != 0) {
        fprintf(stderr, "%s:%d: Expecting 'shaders'\n", path, line_number);
        break;
      }
      char *end = nullptr;
      const long count = strtol(value, &end, 10);
      if (end == value || count < 1 || count > long(kShaderMaxPasses)) break;
      shader_passes_alloc(p, u32(count));
      have_shaders = ok = true;
      continue;
    }
    if (parse_pass_key(p, key, value)) continue;
    if (!have_textures && strcmp(key, "textures") == 0) {
      have_textures = true;
      char *names = value;
      while (names && p->lut_count < kShaderMaxLuts) {
        char *name = text_split_at(&names, ';');
        size_t n = strlen(name);
        while (n > 0 && (name[n - 1] == ' ' || name[n - 1] == '\t')) name[--n] = 0;
        // A skipped name takes no slot, so the records stay packed and lut_count equals the number
        // in use.
        if (!*name || n >= sizeof(ShaderLut{}.name)) continue;
        ShaderLut &lut = p->luts[p->lut_count++];
        lut = ShaderLut{};
        snprintf(lut.name, sizeof lut.name, "%s", name);
        lut.filter = GL_NEAREST;
        lut.wrap_mode = GL_CLAMP_TO_BORDER;
      }
      continue;
    }
    if (strcmp(key, "parameters") == 0) {
      char *names = value;
      while (names) {
        char *name = text_split_at(&names, ';');
        size_t n = strlen(name);
        while (n > 0 && (name[n - 1] == ' ' || name[n - 1] == '\t')) name[--n] = 0;
        if (*name) shader_param_find_or_add(p, name);
      }
      continue;
    }
    if (parse_lut_key(p, key, value)) continue;
    if (ShaderParam *param = shader_param_find(p, key)) {
      param->value = parse_float(value);
      // Marks the value as the preset's choice, so that the shader's own initial value does not
      // overwrite it when the source is read later.
      param->given = true;
      continue;
    }
    fprintf(stderr, "%s:%d: Unknown key '%s'\n", path, line_number, key);
  }
  free(text);
  return ok;
}

bool shader_read_source(ShaderPreset *p, const char *path, TextBuffer *out) {
  IncludeStack stack = {};
  return read_source_file(p, path, out, &stack);
}

// Slot k - 1 must already hold its output size. With an input 256 wide and a viewport of 1920,
// "source" at 2 gives 512, "viewport" at 0.5 gives 960 and "absolute" at 640 gives 640; fractions
// are cut off.
void shader_pass_output_size(const ShaderPreset *p, u32 k, int vw, int vh, int *width, int *height) {
  const ShaderPass &pass = p->passes[k];
  const GlTexture &prev = p->passes[k - 1].output;
  const bool last = k == p->pass_count;
  auto axis = [&](u8 type, float scale, int viewport, int previous) -> int {
    switch (type) {
      case kScaleSource: return int(float(previous) * scale);
      case kScaleViewport: return int(float(viewport) * scale);
      case kScaleAbsolute: return int(scale);
      default: return last ? viewport : int(float(previous) * scale);
    }
  };
  int w = axis(pass.scale_type_x, pass.scale_x, vw, prev.width);
  int h = axis(pass.scale_type_y, pass.scale_y, vh, prev.height);
  // Sizes are kept as 16-bit values; an empty or negative one draws nothing.
  w = w < 0 ? 0 : w > 0xFFFF ? 0xFFFF : w;
  h = h < 0 ? 0 : h > 0xFFFF ? 0xFFFF : h;
  *width = w;
  *height = h;
}

// --- Loading with a context ---

void shader_preset_free(ShaderPreset *p) {
  if (!p) return;
  // Without loaded GL functions there are no GL objects to delete, and only the memory is
  // released.
  if (g_gl.DeleteProgram && p->passes) {
    // Starts at 1 because slot 0 only mirrors the caller's picture. With a history that same
    // texture also sits in the ring, which is cleaned up separately.
    for (u32 k = 1; k <= p->pass_count; k++) {
      ShaderPass &pass = p->passes[k];
      if (pass.program) g_gl.DeleteProgram(pass.program);
      if (pass.framebuffer) g_gl.DeleteFramebuffers(1, &pass.framebuffer);
      if (pass.output.name) g_gl.DeleteTextures(1, &pass.output.name);
    }
    for (u32 i = 0; i < p->lut_count; i++)
      if (p->luts[i].texture) g_gl.DeleteTextures(1, &p->luts[i].texture);
    for (GlTexture &h : p->history)
      if (h.name) g_gl.DeleteTextures(1, &h.name);
    if (p->vertex_buffer) g_gl.DeleteBuffers(1, &p->vertex_buffer);
    if (p->vertex_array) g_gl.DeleteVertexArrays(1, &p->vertex_array);
  }
  shader_preset_free_text(p);
}

// Returns null for an empty path, without GL, or when any pass fails to build; otherwise the
// caller owns the preset and releases it with shader_preset_free. The passes come first, since
// reading their sources completes the parameter list that the later steps walk.
ShaderPreset *shader_preset_load(const char *requested) {
  if (!requested || !*requested || !g_gl.CreateProgram) return nullptr;
  static char based[kPlatPathMax];
  const char *path = requested;
  if (text_skip_prefix(requested, "assets/shaders/")) {
    // Presets shipped with the program sit beside the executable, wherever it was started from.
    if (exe_dir_join(requested, based, sizeof based) && plat_can_read(based)) path = based;
  }
  ShaderPreset *p = shader_preset_new(path);
  bool ok = true;
  if (ends_with(path, ".glsl")) {
    shader_passes_alloc(p, 1);
    const char *name = path;
    for (const char *c = path; *c; c++)
      if (*c == '/' || *c == '\\') name = c + 1;
    // Only the file name is kept, because load_pass joins it to the folder of the preset's path;
    // the full path would name the folder twice.
    p->passes[1].shader_path = copy_text(name);
  } else if (!shader_preset_parse(p, path)) {
    fprintf(stderr, "Unable to read file '%s'\n", path);
    ok = false;
  }
  for (u32 k = 1; ok && k <= p->pass_count; k++) ok = load_pass(p, k);
  if (ok) {
    for (u32 i = 0; i < p->lut_count; i++) load_lut(p, p->luts[i]);
    // Runs after the passes, as the limits come from the shaders' parameter lines. A preset value
    // of 5 with limits 0 and 2 becomes 2.
    for (u32 i = 0; i < p->param_count; i++) {
      ShaderParam &param = p->params[i];
      if (param.value < param.minimum)
        param.value = param.minimum;
      else if (param.value > param.maximum)
        param.value = param.maximum;
    }
    bind_locations(p);
    // The ring starts with empty textures in the slots the first pictures swap out.
    for (u32 j = 0; j < p->history_depth; j++)
      g_gl.GenTextures(1, &p->history[kShaderHistorySlots - 1 - j].name);
    g_gl.GenBuffers(1, &p->vertex_buffer);
    g_gl.BindBuffer(GL_ARRAY_BUFFER, p->vertex_buffer);
    g_gl.BufferData(GL_ARRAY_BUFFER, sizeof kVertices, kVertices, GL_STATIC_DRAW);
    g_gl.BindBuffer(GL_ARRAY_BUFFER, 0);
    // The core profile draws only with a vertex array bound. The attributes themselves are set
    // again for each pass, as their locations differ between programs.
    g_gl.GenVertexArrays(1, &p->vertex_array);
  }
  if (!ok) {
    shader_preset_free(p);
    return nullptr;
  }
  return p;
}

// `picture` is both input and output: with a history in use, the caller gets back a different
// texture and must upload the next frame into that one. The position and size are the viewport in
// the framebuffer bound on entry.
void shader_preset_render(ShaderPreset *p, GlTexture *picture, int x, int y, int w, int h) {
  if (!p || !picture) return;
  // Makes the incoming picture look like a pass output, so the first pass needs no case of its
  // own.
  p->passes[0].output = *picture;
  GLint saved = 0;
  g_gl.GetIntegerv(GL_FRAMEBUFFER_BINDING, &saved);
  g_gl.BindVertexArray(p->vertex_array);
  g_gl.BindBuffer(GL_ARRAY_BUFFER, p->vertex_buffer);
  for (u32 k = 1; k <= p->pass_count; k++) {
    ShaderPass &pass = p->passes[k];
    const bool last = k == p->pass_count;
    int ow = 0, oh = 0;
    shader_pass_output_size(p, k, w, h, &ow, &oh);
    if (last) {
      // For the last pass this size only feeds the shader's OutputSize; the drawing itself covers
      // the viewport the caller gave.
      pass.output.width = u16(ow);
      pass.output.height = u16(oh);
      g_gl.BindFramebuffer(GL_FRAMEBUFFER, GLuint(saved));
      g_gl.Viewport(x, y, w, h);
    } else {
      // When a preset asks for both, sRGB wins over float; the pixel type given with the storage
      // follows the same order.
      const u32 format = pass.srgb_framebuffer ? GL_SRGB8_ALPHA8 : pass.float_framebuffer ? GL_RGBA32F : GL_RGBA8;
      g_gl.BindFramebuffer(GL_FRAMEBUFFER, pass.framebuffer);
      // Storage follows the size and format; it is defined again only when one of them changes.
      if (pass.output.width != ow || pass.output.height != oh || pass.output_format != format) {
        g_gl.BindTexture(GL_TEXTURE_2D, pass.output.name);
        g_gl.TexImage2D(GL_TEXTURE_2D, 0, GLint(format), ow, oh, 0, GL_RGBA,
                        pass.float_framebuffer && !pass.srgb_framebuffer ? GL_FLOAT : GL_UNSIGNED_BYTE, nullptr);
        g_gl.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, pass.output.name, 0);
        pass.output.width = u16(ow);
        pass.output.height = u16(oh);
        pass.output_format = format;
      }
      // The conversion on writing is a context-wide switch, so it is turned off again after this
      // pass's draw, before it could change what other passes write.
      if (pass.srgb_framebuffer) g_gl.Enable(GL_FRAMEBUFFER_SRGB);
      g_gl.Viewport(0, 0, ow, oh);
    }

    const GlTexture &in = p->passes[k - 1].output;
    u32 filter = pass.filter;
    // The player's filtering setting decides only the final scaling to the screen, and only when
    // the preset names no filter for that pass.
    if (!filter) filter = last && g_host_config.LinearFiltering ? GL_LINEAR : GL_NEAREST;
    g_gl.ActiveTexture(GL_TEXTURE0);
    g_gl.BindTexture(GL_TEXTURE_2D, in.name);
    // Filter and wrap settings belong to the texture, not to the program, and another pass may
    // have read the same texture with different ones, so they are set before every draw.
    g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GLint(filter));
    g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, min_filter(filter, pass.mipmap_input));
    g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GLint(pass.wrap_mode));
    g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GLint(pass.wrap_mode));
    // The input's content is new in each frame, so its smaller levels have to be computed again.
    if (pass.mipmap_input) g_gl.GenerateMipmap(GL_TEXTURE_2D);

    g_gl.UseProgram(pass.program);
    BindState bs = {};
    // 32 bytes are the eight floats ahead of the second set of texture coordinates in kVertices,
    // which flips the picture vertically for the screen.
    bs.tex_coord_offset = last ? 32 : 0;
    bind_uniforms(p, &bs, k);
    g_gl.DrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    // The vertex array is shared by all passes, so an attribute left on would still be active for
    // a program that does not use that location.
    for (int i = 0; i < bs.attrib_count; i++) g_gl.DisableVertexAttribArray(GLuint(bs.attribs[i]));
    if (!last && pass.srgb_framebuffer) g_gl.Disable(GL_FRAMEBUFFER_SRGB);
  }
  g_gl.BindFramebuffer(GL_FRAMEBUFFER, GLuint(saved));
  g_gl.UseProgram(0);
  g_gl.BindTexture(GL_TEXTURE_2D, 0);
  g_gl.BindBuffer(GL_ARRAY_BUFFER, 0);
  g_gl.BindVertexArray(0);

  if (p->history_depth > 0) {
    // The picture joins the ring; the oldest picture no shader reads any more takes its place,
    // so the next upload reuses its storage.
    p->history[p->frame_counter & (kShaderHistorySlots - 1)] = *picture;
    // With a depth of 2 at frame 5, the picture goes into slot 5 and slot 3 is handed out; frame 6
    // then reads slots 5 and 4, so nothing still needed is overwritten.
    GlTexture &oldest = p->history[(p->frame_counter - p->history_depth) & (kShaderHistorySlots - 1)];
    *picture = oldest;
    // Emptying the slot leaves the texture with one owner, so shader_preset_free does not delete
    // what the caller now holds.
    oldest = GlTexture{};
  }
  // Moves on only after the ring was updated, because both slot numbers above are taken from the
  // frame just drawn.
  p->frame_counter++;
}
