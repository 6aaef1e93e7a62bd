#version 330
#pragma parameter GAIN "Gain of the picture" 1.0 0.0 1.0 0.05
#include "common.inc"
#if defined(FRAGMENT)
uniform sampler2D Texture;
uniform float GAIN;
void main() { FragColor = vec4(texture(Texture, vTex).rgb * GAIN, 1.0); }
#endif
