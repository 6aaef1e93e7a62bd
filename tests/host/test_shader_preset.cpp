// Shader preset text without a GL context: the .glslp keys and their errors, the shader source
// reader (#include with its depth limit and cycles, #pragma parameter and its precedence), and
// the pass output sizes.
#include <gtest/gtest.h>

#include <string>

#include "host/gl_api.h"
#include "host/shader_preset.h"
#include "host_test_util.h"

namespace {

// Ties one parse result to the preset it came from. The destructor frees the preset, so a test
// that leaves early through an ASSERT still releases it. A copy would free the same pointer twice,
// which is why parse fills one in through a pointer, and each object takes a single parse because
// a second would overwrite the pointer unfreed.
struct Parsed {
  ShaderPreset *preset = nullptr;
  bool ok = false;
  std::string err;
  ~Parsed() { shader_preset_free_text(preset); }
};

// Writes the text to p.glslp in the test's folder and parses it from there, so messages carry that
// file name and 1-based line numbers. The capture starts only after the preset is created, leaving
// err with what the parse itself printed.
void parse(const TestDir &dir, const std::string &text, Parsed *out) {
  const std::string path = dir.file("p.glslp");
  host_write_text(path, text);
  out->preset = shader_preset_new(path.c_str());
  testing::internal::CaptureStderr();
  out->ok = shader_preset_parse(out->preset, path.c_str());
  out->err = testing::internal::GetCapturedStderr();
}

// Returns whatever text the reader produced, even when it reports failure; the cycle and depth
// tests rely on seeing that partial text. The preset receives the parameters found in the source.
std::string read_source(ShaderPreset *p, const std::string &path, std::string *err, bool *ok = nullptr) {
  TextBuffer buf = {};
  testing::internal::CaptureStderr();
  const bool result = shader_read_source(p, path.c_str(), &buf);
  *err = testing::internal::GetCapturedStderr();
  if (ok) *ok = result;
  // The buffer can still have a null pointer when nothing was read, so an empty literal stands in
  // for it. The string takes its own copy before the buffer is freed on the next line.
  std::string text(reinterpret_cast<const char *>(buf.data ? buf.data : reinterpret_cast<const u8 *>("")), size_t(buf.length));
  text_free_ptr(&buf.data);
  return text;
}

}  // namespace

// Gives each of the three passes a different mix of keys, so one parse shows set values, unset
// values and defaults side by side.
TEST(ShaderPresetParse, EveryPassKey) {
  TestDir dir;
  Parsed r;
  parse(dir,
        "# a comment line\n"
        "shaders = 3\n"
        "shader0 = \"first pass.glsl\"  # the quotes go\n"
        "shader1 = b.glsl\n"
        "shader2 = c.glsl\n"
        "filter_linear0 = true\n"
        "filter_linear1 = false\n"
        "scale_type_x0 = Source\n"
        "scale_x0 = 2.5\n"
        "scale_type1 = viewport\n"
        "scale1 = 0.5\n"
        "scale_type_y2 = ABSOLUTE\n"
        "scale_y2 = 100\n"
        "wrap_mode0 = REPEAT\n"
        "wrap_mode1 = clamp_to_edge\n"
        "wrap_mode2 = clamp\n"
        "mipmap_input1 = yes\n"
        "frame_count_mod2 = 7\n"
        "float_framebuffer0 = 1\n"
        "srgb_framebuffer1 = true\n"
        "alias0 = First\n",
        &r);
  ASSERT_TRUE(r.ok) << r.err;
  EXPECT_EQ(r.err, "");
  ShaderPreset *p = r.preset;
  ASSERT_EQ(p->pass_count, 3u);
  // Passes are stored from index 1: shader0 in the text is passes[1]. Entry 0 is no shader pass;
  // the size test uses its output as the input of pass 1.
  const ShaderPass *a = &p->passes[1], *b = &p->passes[2], *c = &p->passes[3];
  EXPECT_STREQ(a->shader_path, "first pass.glsl");
  EXPECT_STREQ(c->shader_path, "c.glsl");
  // The filter has three states: true gives linear, false gives nearest, and a missing key leaves
  // 0, so "not given" stays distinct from an explicit false.
  EXPECT_EQ(a->filter, u32(GL_LINEAR));
  EXPECT_EQ(b->filter, u32(GL_NEAREST));
  EXPECT_EQ(c->filter, 0u);
  // The _x and _y forms set one axis, the plain forms both.
  EXPECT_EQ(a->scale_type_x, kScaleSource);
  // Only scale_type_x0 and scale_x0 were given, so the y axis keeps its defaults: type unset,
  // factor 1.0.
  EXPECT_EQ(a->scale_type_y, kScaleUnset);
  EXPECT_FLOAT_EQ(a->scale_x, 2.5f);
  EXPECT_FLOAT_EQ(a->scale_y, 1.0f);
  EXPECT_EQ(b->scale_type_x, kScaleViewport);
  EXPECT_EQ(b->scale_type_y, kScaleViewport);
  EXPECT_FLOAT_EQ(b->scale_x, 0.5f);
  EXPECT_FLOAT_EQ(b->scale_y, 0.5f);
  EXPECT_EQ(c->scale_type_x, kScaleUnset);
  // The text says ABSOLUTE and pass 0 says Source: the case of scale type values is ignored,
  // unlike that of keys.
  EXPECT_EQ(c->scale_type_y, kScaleAbsolute);
  EXPECT_FLOAT_EQ(c->scale_y, 100.0f);
  EXPECT_EQ(a->wrap_mode, u32(GL_REPEAT));
  EXPECT_EQ(b->wrap_mode, u32(GL_CLAMP_TO_EDGE));
  EXPECT_EQ(c->wrap_mode, u32(GL_CLAMP_TO_EDGE));  // the core form of the old CLAMP
  EXPECT_FALSE(a->mipmap_input);
  EXPECT_TRUE(b->mipmap_input);
  EXPECT_EQ(c->frame_count_mod, 7);
  EXPECT_TRUE(a->float_framebuffer);
  EXPECT_TRUE(b->srgb_framebuffer);
  EXPECT_FALSE(c->float_framebuffer);
}

// The names in the textures and parameters lists become keys themselves: once "one" is listed,
// "one", "one_wrap_mode", "one_mipmap" and "one_linear" are accepted.
TEST(ShaderPresetParse, TexturesAndParameters) {
  TestDir dir;
  Parsed r;
  parse(dir,
        "shaders = 1\nshader0 = a.glsl\n"
        "textures = \"one;two ; three;4;5;6;7;8;9;ten;eleven\"\n"
        "one = img/one.png\n"
        "one_wrap_mode = repeat\n"
        "one_mipmap = true\n"
        "one_linear = true\n"
        "two = two.png\n"
        "textures = again\n"
        "parameters = \"GAMMA;MASK\"\n"
        "GAMMA = 2.2\n"
        "eleven = gone.png\n",
        &r);
  // The parse succeeds although two lines are reported below: an unknown key is only a warning.
  ASSERT_TRUE(r.ok);
  ShaderPreset *p = r.preset;
  ASSERT_EQ(p->lut_count, 10u);  // the eleventh name is dropped
  // The list reads "two ; three", so blanks on either side of a name are trimmed.
  EXPECT_STREQ(p->luts[1].name, "two");
  EXPECT_STREQ(p->luts[2].name, "three");
  EXPECT_STREQ(p->luts[9].name, "ten");
  EXPECT_STREQ(p->luts[0].path, "img/one.png");
  EXPECT_EQ(p->luts[0].wrap_mode, u32(GL_REPEAT));
  EXPECT_TRUE(p->luts[0].mipmap);
  EXPECT_EQ(p->luts[0].filter, u32(GL_LINEAR));
  // "two" has only a path, so this line and the next show the defaults: nearest filtering and
  // clamping to the border.
  EXPECT_EQ(p->luts[1].filter, u32(GL_NEAREST));
  EXPECT_EQ(p->luts[1].wrap_mode, u32(GL_CLAMP_TO_BORDER));
  ASSERT_EQ(p->param_count, 2u);
  EXPECT_STREQ(p->params[0].name, "GAMMA");
  EXPECT_TRUE(p->params[0].given);
  EXPECT_FLOAT_EQ(p->params[0].value, 2.2f);
  // MASK is listed but has no value line, so it exists without being marked as given, which leaves
  // a shader's own default free to apply.
  EXPECT_FALSE(p->params[1].given);
  // A later textures line is an ordinary key, and so is a name past the tenth.
  EXPECT_NE(r.err.find(":9: Unknown key 'textures'"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(":12: Unknown key 'eleven'"), std::string::npos) << r.err;
}

// Result and message are independent. A first line other than 'shaders' fails with a message, a
// count of 0, 21 or "many" fails silently, and an unknown key or a line without '=' is reported
// while the parse still succeeds.
TEST(ShaderPresetParse, Errors) {
  struct Case {
    const char *text;
    bool ok;
    const char *message;  // expected in stderr, or "" for none
  } cases[] = {
      {"shader0 = a.glsl\nshaders = 1\n", false, "p.glslp:1: Expecting 'shaders'"},
      {"shaders = 0\n", false, ""},
      {"shaders = 21\n", false, ""},
      {"shaders = many\n", false, ""},
      {"shaders = 3\nshader5 = x.glsl\n", true, "p.glslp:2: Unknown key 'shader5'"},
      {"shaders = 1\nshader = x.glsl\n", true, "p.glslp:2: Unknown key 'shader'"},
      {"shaders = 1\njust words\n", true, "p.glslp:2: Expecting key=value"},
      {"shaders = 1\nShader0 = x.glsl\n", true, "Unknown key 'Shader0'"},  // keys keep their case
      {"", false, ""},
  };
  for (const Case &c : cases) {
    TestDir dir;
    Parsed r;
    parse(dir, c.text, &r);
    EXPECT_EQ(r.ok, c.ok) << c.text;
    // An empty message demands complete silence, not merely the absence of one text.
    if (*c.message)
      EXPECT_NE(r.err.find(c.message), std::string::npos) << c.text << " -> " << r.err;
    else
      EXPECT_EQ(r.err, "") << c.text;
  }
  // A failed parse does not release the preset, so the caller still frees it.
  ShaderPreset *p = shader_preset_new("missing.glslp");
  EXPECT_FALSE(shader_preset_parse(p, "missing.glslp"));
  shader_preset_free_text(p);
}

// Case is ignored, and an unrecognised name such as "mirrored" falls back to the border mode
// instead of failing.
TEST(ShaderPresetParse, WrapModeNames) {
  EXPECT_EQ(shader_parse_wrap_mode("Repeat"), u32(GL_REPEAT));
  EXPECT_EQ(shader_parse_wrap_mode("CLAMP_TO_EDGE"), u32(GL_CLAMP_TO_EDGE));
  EXPECT_EQ(shader_parse_wrap_mode("clamp"), u32(GL_CLAMP_TO_EDGE));
  EXPECT_EQ(shader_parse_wrap_mode("clamp_to_border"), u32(GL_CLAMP_TO_BORDER));
  EXPECT_EQ(shader_parse_wrap_mode("mirrored"), u32(GL_CLAMP_TO_BORDER));
}

TEST(ShaderSource, IncludesParametersAndLeadingBlanks) {
  TestDir dir;
  plat_make_directory(dir.file("inc").c_str());
  host_write_text(dir.file("main.glsl"),
                  "#version 330\n"
                  "  #pragma parameter GAMMA \"Gamma of the screen\" 2.0 1.0 3.0 0.1\n"
                  "#pragma parameter MASK \"Mask\" 0.5 0.0 1.0\n"
                  "#include \"inc/common.inc\"\n"
                  "    void main() {}\n");
  host_write_text(dir.file("inc/common.inc"), "#include \"more.inc\"\nfloat common_value;\n");
  host_write_text(dir.file("inc/more.inc"), "float more_value;\n");
  ShaderPreset *p = shader_preset_new(dir.file("p.glslp").c_str());
  // The preset gave GAMMA a value: it stays; the range always comes from the shader.
  ShaderParam *gamma = shader_param_find_or_add(p, "GAMMA");
  // Stands in for a preset line "GAMMA = 9.0", set before the source is read so that the shader's
  // 2.0 meets an existing value.
  gamma->value = 9.0f;
  gamma->given = true;
  std::string err;
  bool ok = false;
  const std::string text = read_source(p, dir.file("main.glsl"), &err, &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(err, "");
  // Included text lands where its #include stood, innermost first. "more.inc" is found beside
  // common.inc in inc, not beside main.glsl. Parameter lines are taken out, and leading blanks are
  // stripped from the rest.
  EXPECT_EQ(text, "#version 330\nfloat more_value;\nfloat common_value;\nvoid main() {}\n");
  ASSERT_EQ(p->param_count, 2u);
  EXPECT_FLOAT_EQ(p->params[0].value, 9.0f);
  EXPECT_FLOAT_EQ(p->params[0].minimum, 1.0f);
  EXPECT_FLOAT_EQ(p->params[0].maximum, 3.0f);
  EXPECT_STREQ(p->params[1].name, "MASK");
  // The MASK line has no step after its maximum and is still accepted. Nothing was given
  // beforehand, so the shader's default becomes the value while given stays false.
  EXPECT_FLOAT_EQ(p->params[1].value, 0.5f);
  EXPECT_FALSE(p->params[1].given);
  shader_preset_free_text(p);
}

TEST(ShaderSource, CyclesAndDeepNestingStopWithAMessage) {
  TestDir dir;
  host_write_text(dir.file("self.glsl"), "a\n#include \"self.glsl\"\nb\n");
  host_write_text(dir.file("ping.glsl"), "ping\n#include \"pong.glsl\"\n");
  host_write_text(dir.file("pong.glsl"), "pong\n#include \"ping.glsl\"\n");
  // A chain longer than the limit: d0 includes d1 ... includes d39.
  for (int i = 0; i < 40; i++)
    host_write_text(dir.file(("d" + std::to_string(i) + ".glsl").c_str()),
                    "x" + std::to_string(i) + "\n" + (i < 39 ? "#include \"d" + std::to_string(i + 1) + ".glsl\"\n" : ""));
  ShaderPreset *p = shader_preset_new("p.glslp");
  std::string err;
  bool ok = true;
  // The refused include adds nothing, but reading goes on with "b" after it; only the result turns
  // false.
  EXPECT_EQ(read_source(p, dir.file("self.glsl"), &err, &ok), "a\nb\n");
  EXPECT_FALSE(ok);
  EXPECT_NE(err.find("self.glsl:2: '#include \"self.glsl\"' includes itself again"), std::string::npos) << err;
  EXPECT_EQ(read_source(p, dir.file("ping.glsl"), &err, &ok), "ping\npong\n");
  EXPECT_NE(err.find("pong.glsl:2: '#include \"ping.glsl\"' includes itself again"), std::string::npos) << err;
  // The first file counts towards the limit: d0 to d15 make 16 files, so x15 is the last text
  // present and the include of d16 is refused.
  const std::string deep = read_source(p, dir.file("d0.glsl"), &err, &ok);
  EXPECT_FALSE(ok);
  EXPECT_NE(deep.find("x15\n"), std::string::npos);
  EXPECT_EQ(deep.find("x16\n"), std::string::npos);
  EXPECT_NE(err.find("nests deeper than 16 files"), std::string::npos) << err;
  EXPECT_EQ(read_source(p, dir.file("none.glsl"), &err, &ok), "");
  EXPECT_NE(err.find("Unable to read file"), std::string::npos);
  shader_preset_free_text(p);
}

TEST(ShaderPresetSizes, OutputSizeRules) {
  ShaderPreset *p = shader_preset_new("p.glslp");
  // Three passes make indices 1 to 3 usable besides entry 0, and make pass 3 the last one, which
  // has its own rule for unset scale types.
  ASSERT_TRUE(shader_passes_alloc(p, 3));
  p->passes[0].output = GlTexture{0, 256, 224};
  // Source multiplies the previous output, viewport multiplies 1280x720, and absolute takes the
  // factor as pixels. Unset acts as source on earlier passes (256 x 2 = 512, 224 x 3 = 672) but
  // ignores the factor on the last, so 4 still gives 1280x720. In the final row 1280 x 0.333 =
  // 426.24 and 720 x 0.333 = 239.76 become 426 and 239. Each axis is worked out separately.
  struct Case {
    u8 type_x, type_y;
    float sx, sy;
    int prev_w, prev_h;
    u32 pass;
    int want_w, want_h;
  } cases[] = {
      {kScaleUnset, kScaleUnset, 1, 1, 256, 224, 1, 256, 224},        // earlier pass: previous x 1.0
      {kScaleUnset, kScaleUnset, 2, 3, 256, 224, 1, 512, 672},
      {kScaleSource, kScaleViewport, 2, 0.5f, 256, 224, 1, 512, 360},
      {kScaleAbsolute, kScaleAbsolute, 100, 50, 256, 224, 2, 100, 50},
      {kScaleUnset, kScaleUnset, 4, 4, 300, 200, 3, 1280, 720},      // last pass: exactly the viewport
      {kScaleSource, kScaleUnset, 1.5f, 2, 300, 200, 3, 450, 720},
      {kScaleViewport, kScaleViewport, 0.333f, 0.333f, 1, 1, 3, 426, 239},  // truncated
  };
  for (const Case &c : cases) {
    ShaderPass &pass = p->passes[c.pass];
    pass.scale_type_x = c.type_x;
    pass.scale_type_y = c.type_y;
    pass.scale_x = c.sx;
    pass.scale_y = c.sy;
    // The source size is read from the entry before the pass. Every case rewrites it along with
    // all four scale fields, so nothing carries over from the case before.
    p->passes[c.pass - 1].output.width = u16(c.prev_w);
    p->passes[c.pass - 1].output.height = u16(c.prev_h);
    int w = 0, h = 0;
    shader_pass_output_size(p, c.pass, 1280, 720, &w, &h);
    EXPECT_EQ(w, c.want_w) << "pass " << c.pass;
    EXPECT_EQ(h, c.want_h) << "pass " << c.pass;
  }
  shader_preset_free_text(p);
}
