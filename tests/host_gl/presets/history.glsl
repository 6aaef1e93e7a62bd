#version 330
#include "common.inc"
#if defined(FRAGMENT)
uniform sampler2D PassPrev1Texture;
uniform sampler2D Prev2Texture;
void main() {
  vec4 previous_pass = texture(PassPrev1Texture, vTex);
  FragColor = vec4(previous_pass.r, texture(Prev2Texture, vTex).g, previous_pass.b, 1.0);
}
#endif
