#version 330
// crt-soft, pass 1: the beam's horizontal spread. Each picture pixel bleeds a little into its
// neighbours on the same line, as the electron beam's spot is wider than one phosphor triad.
#pragma parameter CRT_SPREAD "Beam spread" 0.30 0.0 1.0 0.05
#include "crt-soft-common.inc"

#if defined(FRAGMENT)
uniform float CRT_SPREAD;
void main() {
  vec2 texel = vec2(1.0 / TextureSize.x, 0.0);
  vec3 centre = to_linear(texture(Texture, vTex).rgb);
  vec3 left = to_linear(texture(Texture, vTex - texel).rgb);
  vec3 right = to_linear(texture(Texture, vTex + texel).rgb);
  float side = 0.5 * CRT_SPREAD;
  vec3 spread = centre * (1.0 - CRT_SPREAD) + (left + right) * side;
  // Kept linear: the next pass reads this framebuffer, which stores floats.
  FragColor = vec4(spread, 1.0);
}
#endif
