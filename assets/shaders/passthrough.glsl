#version 330
// The picture as it is: one pass, no change. A starting point for shaders of your own.

#if defined(VERTEX)
in vec4 VertexCoord;
in vec2 TexCoord;
out vec2 vTex;
uniform mat4 MVPMatrix;
void main() {
  gl_Position = MVPMatrix * VertexCoord;
  vTex = TexCoord;
}

#elif defined(FRAGMENT)
in vec2 vTex;
out vec4 FragColor;
uniform sampler2D Texture;
void main() { FragColor = vec4(texture(Texture, vTex).rgb, 1.0); }
#endif
