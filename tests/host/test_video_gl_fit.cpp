// The OpenGL output's viewport fit, without a context.
#include <gtest/gtest.h>

#include "host/video_gl.h"

TEST(VideoFitViewport, Cases) {
  struct Case {
    int fw, fh, dw, dh, aspect;
    bool stretch, integer;
    TitleRect want;
  } cases[] = {
      {256, 224, 1280, 720, 0, false, false, {160, 0, 960, 720}},     // 4:3
      {256, 224, 1280, 720, 3, false, false, {280, 0, 720, 720}},     // 7:8 pixels: a square
      {256, 224, 1280, 720, 9, false, false, {160, 0, 960, 720}},     // out of range counts as 0
      {256, 224, 1280, 720, 0, true, false, {0, 0, 1280, 720}},       // stretch
      {256, 224, 1920, 1080, 0, false, false, {240, 0, 1440, 1080}},
      {256, 224, 1280, 720, 1, false, true, {256, 24, 768, 672}},     // integer: scale 3
      {256, 224, 200, 100, 1, false, true, {43, 0, 114, 100}},        // integer keeps a scale below 1
      {256, 224, 0, 0, 0, false, false, {0, 0, 1, 1}},                // no drawable
      {0, 224, 640, 480, 0, false, false, {0, 0, 640, 480}},          // no frame
      {256, 224, 300, 224, 0, false, false, {0, 0, 300, 224}},        // 299 wide: one short snaps
      {256, 224, 300, 224, 0, false, true, {0, 0, 299, 224}},         // integer fits do not snap
  };
  for (const Case &c : cases) {
    TitleRect r{};
    video_fit_viewport(c.fw, c.fh, c.dw, c.dh, c.aspect, c.stretch, c.integer, &r);
    EXPECT_EQ(r.x, c.want.x) << c.fw << "x" << c.fh << " in " << c.dw << "x" << c.dh << " aspect " << c.aspect;
    EXPECT_EQ(r.y, c.want.y) << c.dw << "x" << c.dh;
    EXPECT_EQ(r.w, c.want.w) << c.dw << "x" << c.dh;
    EXPECT_EQ(r.h, c.want.h) << c.dw << "x" << c.dh;
  }
}
