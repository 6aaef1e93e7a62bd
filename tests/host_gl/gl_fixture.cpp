/*
 * Holds the single definition TexImageCounter's static members need to link.
 */
#include "gl_fixture.h"

int TexImageCounter::calls = 0;
decltype(GlApi::TexImage2D) TexImageCounter::real = nullptr;
