#version 330
#include "common.inc"
#if defined(FRAGMENT)
uniform sampler2D Texture;
void main() { FragColor = vec4(texture(Texture, vTex).rgb, 1.0); }
#endif
