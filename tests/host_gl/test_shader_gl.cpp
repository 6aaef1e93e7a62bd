// Shader presets on a real context: a three-pass chain with a parameter, a lookup texture, the
// previous pass and a picture three frames old against the picture computed here; storage that
// stays put once the chain runs; loading and dropping with the Shader setting; broken presets
// leaving the plain blit.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "gl_fixture.h"
#include "host/shader_preset.h"

namespace {

std::string fixture(const char *name) { return std::string(DROVANE_SHADER_FIXTURES) + "/" + name; }

// Frame n: red 200 on the top half and 100 on the bottom, green 30 n + 10, blue 100.
u32 frame_pixel(int n, int y) {
  const u32 red = y < 112 ? 200 : 100, green = u32(30 * n + 10);
  return 0xFF000000u | red << 16 | green << 8 | 100;
}

int channel(u32 rgb, int shift) { return int(rgb >> shift & 0xFF); }

}  // namespace

class ShaderGlTest : public GlOutputTest {
 protected:
  std::string shader_text;
  void use_shader(const std::string &path) {
    shader_text = path;
    g_host_config.Shader = shader_text.empty() ? nullptr : shader_text.c_str();
    testing::internal::CaptureStderr();
    g_renderer_ops.apply_settings();
    err = testing::internal::GetCapturedStderr();
  }
  std::string err;
};

TEST_F(ShaderGlTest, ThreePassChainMatchesTheComputedPicture) {
  use_shader(fixture("three.glslp"));
  ASSERT_NE(g_gl_output.preset, nullptr) << err;
  EXPECT_EQ(err, "");
  ShaderPreset *p = g_gl_output.preset;
  EXPECT_EQ(p->history_depth, 3u);  // Prev2 keeps three earlier pictures
  ASSERT_EQ(p->param_count, 1u);
  EXPECT_FLOAT_EQ(p->params[0].value, 0.5f);  // the preset's value over the shader's 1.0
  TexImageCounter count;
  for (int n = 0; n < 8; n++) {
    if (n == 4) TexImageCounter::calls = 0;
    draw_picture(256, 224, [n](int, int y) { return frame_pixel(n, y); });
    if (n < 3) continue;  // Prev2 has no picture yet
    const std::vector<u32> px = read_back();
    // Inside the 411 x 360 viewport at x 114: red halved, green from frame n - 3, blue from the
    // grey lookup texture; the top of the picture on top.
    const u32 top = px[size_t(20) * kWidth + 320], bottom = px[size_t(340) * kWidth + 320];
    EXPECT_NEAR(channel(top, 16), 100, 2) << n;
    EXPECT_NEAR(channel(bottom, 16), 50, 2) << n;
    EXPECT_NEAR(channel(top, 8), 30 * (n - 3) + 10, 2) << n;
    EXPECT_NEAR(channel(bottom, 8), 30 * (n - 3) + 10, 2) << n;
    EXPECT_NEAR(channel(top, 0), 64, 2) << n;
    EXPECT_EQ(px[size_t(20) * kWidth + 50], 0u) << n;  // the bars stay black
  }
  // Once the ring is full nothing is allocated again per frame.
  EXPECT_EQ(TexImageCounter::calls, 0);
  EXPECT_EQ(p->frame_counter, 8u);
}

TEST_F(ShaderGlTest, SingleGlslFileIsAOnePassChain) {
  use_shader(fixture("scale.glsl"));
  ASSERT_NE(g_gl_output.preset, nullptr) << err;
  EXPECT_EQ(g_gl_output.preset->pass_count, 1u);
  draw_picture(256, 224, [](int, int) { return 0xFF804020u; });
  const u32 c = read_back()[size_t(180) * kWidth + 320];
  // The shader's own initial gain (1.0): the picture unchanged.
  EXPECT_NEAR(channel(c, 16), 0x80, 1);
  EXPECT_NEAR(channel(c, 8), 0x40, 1);
  EXPECT_NEAR(channel(c, 0), 0x20, 1);
}

TEST_F(ShaderGlTest, ShaderSettingLoadsOnceAndEmptyReturnsToTheBlit) {
  use_shader(fixture("three.glslp"));
  ShaderPreset *first = g_gl_output.preset;
  ASSERT_NE(first, nullptr);
  use_shader(fixture("three.glslp"));
  EXPECT_EQ(g_gl_output.preset, first);  // the same text: not loaded again
  use_shader("");
  EXPECT_EQ(g_gl_output.preset, nullptr);
  draw_picture(256, 224, [](int, int) { return 0xFF112233u; });
  EXPECT_EQ(read_back()[size_t(180) * kWidth + 320], 0x112233u);
}

#ifndef _WIN32
// The Shader value is kept whole, however long: a path of more than a kilobyte (here through
// "./" steps, which the system takes) loads its shader.
TEST_F(ShaderGlTest, AShaderPathOfAnyLengthLoads) {
  std::string path = DROVANE_SHADER_FIXTURES;
  while (path.size() < 1500) path += "/.";
  path += "/scale.glsl";
  use_shader(path);
  ASSERT_NE(g_gl_output.preset, nullptr) << err;
  EXPECT_EQ(err, "");
  EXPECT_EQ(g_gl_output.preset->pass_count, 1u);
}
#endif

// A second start on the same window makes a new context; the chain must be built in it, not
// kept from the context it replaced.
TEST_F(ShaderGlTest, StartingAgainRebuildsTheChainInTheNewContext) {
  use_shader(fixture("scale.glsl"));
  ASSERT_NE(g_gl_output.preset, nullptr) << err;
  ASSERT_TRUE(g_renderer_ops.init(window)) << SDL_GetError();
  ASSERT_NE(g_gl_output.preset, nullptr);
  while (g_gl.GetError() != GL_NO_ERROR) {
  }
  draw_picture(256, 224, [](int, int) { return 0xFF804020u; });
  EXPECT_EQ(g_gl.GetError(), GLenum(GL_NO_ERROR));
  const u32 c = read_back()[size_t(180) * kWidth + 320];
  EXPECT_NEAR(channel(c, 16), 0x80, 1);
  EXPECT_NEAR(channel(c, 8), 0x40, 1);
  EXPECT_NEAR(channel(c, 0), 0x20, 1);
}

TEST_F(ShaderGlTest, BrokenPresetsFallBackToTheBlitWithTheirMessage) {
  const std::string dir = DROVANE_SHADER_FIXTURES;
  struct Case {
    std::string path;
    const char *message;
  } cases[] = {
      {fixture("broken.glslp"), "Error compiling fragment shader in file 'broken.glsl'"},
      // The compiler's whole log, down to its last line.
      {fixture("many_errors.glsl"), "undeclared_value_24"},
      {fixture("missing.glslp"), "Unable to read file '"},
      {fixture("SCALE.GLSL"), "Unable to read file '"},  // the extension's case matters
      {fixture("lut.png"), "Expecting"},
  };
  for (const Case &c : cases) {
    use_shader(c.path);
    EXPECT_EQ(g_gl_output.preset, nullptr) << c.path;
    EXPECT_NE(err.find(c.message), std::string::npos) << c.path << ": " << err;
    EXPECT_NE(err.find("drawing the picture without it"), std::string::npos) << err;
    draw_picture(256, 224, [](int, int) { return 0xFF445566u; });
    EXPECT_EQ(read_back()[size_t(180) * kWidth + 320], 0x445566u) << c.path;
  }
}

// The presets shipped with the program load without a message and draw the picture inside its
// viewport.
TEST_F(ShaderGlTest, ShippedPresetsLoadCleanAndDraw) {
  for (const char *name : {"crt-soft.glslp", "passthrough.glsl"}) {
    use_shader(std::string(DROVANE_SOURCE_DIR) + "/assets/shaders/" + name);
    ASSERT_NE(g_gl_output.preset, nullptr) << name << ": " << err;
    EXPECT_EQ(err, "") << name;
    for (int n = 0; n < 2; n++) draw_picture(256, 224, [](int, int) { return 0xFFC08040u; });
    const std::vector<u32> px = read_back();
    EXPECT_EQ(px[size_t(180) * kWidth + 50], 0u) << name;
    // Averaged over a few lines and columns the picture's hue survives.
    long r = 0, g = 0, b = 0;
    for (int y = 170; y < 190; y++)
      for (int x = 300; x < 330; x++) {
        const u32 c = px[size_t(y) * kWidth + x];
        r += channel(c, 16), g += channel(c, 8), b += channel(c, 0);
      }
    EXPECT_GT(r, g) << name;
    EXPECT_GT(g, b) << name;
    EXPECT_GT(b, 0) << name;
  }
}

TEST_F(ShaderGlTest, SrgbAndFloatFramebuffersAndMipmappedInputKeepTheColour) {
  use_shader(fixture("formats.glslp"));
  ASSERT_NE(g_gl_output.preset, nullptr) << err;
  EXPECT_EQ(err, "");
  TexImageCounter count;
  for (int n = 0; n < 3; n++) {
    if (n == 1) TexImageCounter::calls = 0;
    draw_picture(256, 224, [](int, int) { return 0xFFC08040u; });
    const u32 c = read_back()[size_t(180) * kWidth + 320];
    EXPECT_NEAR(channel(c, 16), 0xC0, 3) << n;
    EXPECT_NEAR(channel(c, 8), 0x80, 3) << n;
    EXPECT_NEAR(channel(c, 0), 0x40, 3) << n;
  }
  EXPECT_EQ(g_gl_output.preset->passes[2].output.width, 128);
  EXPECT_EQ(g_gl_output.preset->passes[2].output_format, u32(GL_RGBA32F));
  EXPECT_EQ(g_gl_output.preset->passes[1].output_format, u32(GL_SRGB8_ALPHA8));
  EXPECT_EQ(TexImageCounter::calls, 0);
}
