#version 330
#include "common.inc"
#if defined(FRAGMENT)
uniform sampler2D Texture;
uniform sampler2D lut;
void main() { FragColor = vec4(texture(Texture, vTex).rg, texture(lut, vec2(0.25, 0.5)).r, 1.0); }
#endif
