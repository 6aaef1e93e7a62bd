#version 330
// crt-soft, pass 2: scanlines and a faint phosphor mask on the way to the screen. The beam's
// brightness falls off away from the centre of each picture line (a gaussian whose width grows
// with brightness, so bright lines bloom over the gaps), and every third screen column leans
// to red, green or blue.
#pragma parameter CRT_SCANLINE "Scanline depth" 0.45 0.0 1.0 0.05
#pragma parameter CRT_MASK "Phosphor mask" 0.12 0.0 0.5 0.01
#pragma parameter CRT_BRIGHTNESS "Brightness" 1.15 0.5 2.0 0.05
#include "crt-soft-common.inc"

#if defined(FRAGMENT)
uniform float CRT_SCANLINE;
uniform float CRT_MASK;
uniform float CRT_BRIGHTNESS;

vec3 line_at(float line, float x) {
  float v = (line + 0.5) / TextureSize.y;
  return texture(Texture, vec2(x, v)).rgb;
}

void main() {
  float pos = vTex.y * TextureSize.y - 0.5;
  float line = floor(pos);
  float f = pos - line;
  vec3 above = line_at(line, vTex.x);
  vec3 below = line_at(line + 1.0, vTex.x);
  // Distance to each line's centre, weighted by a beam that widens with the line's brightness.
  vec3 width_a = mix(vec3(0.30), vec3(0.55), clamp(above, 0.0, 1.0));
  vec3 width_b = mix(vec3(0.30), vec3(0.55), clamp(below, 0.0, 1.0));
  vec3 weight_a = exp(-pow(vec3(f) / width_a, vec3(2.0)));
  vec3 weight_b = exp(-pow(vec3(1.0 - f) / width_b, vec3(2.0)));
  vec3 beam = above * weight_a + below * weight_b;
  vec3 flat_colour = mix(above, below, f);
  vec3 colour = mix(flat_colour, beam, CRT_SCANLINE);

  int column = int(mod(gl_FragCoord.x, 3.0));
  vec3 mask = vec3(1.0 - CRT_MASK);
  mask[column] = 1.0 + CRT_MASK;
  colour *= mask * CRT_BRIGHTNESS;
  FragColor = vec4(to_display(colour), 1.0);
}
#endif
