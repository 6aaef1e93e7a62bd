#version 330
#include "common.inc"
#if defined(FRAGMENT)
void main() { FragColor = this is not glsl; }
#endif
