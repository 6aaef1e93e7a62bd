// SDL's end for the tests, as the program ends it: the controller libraries SDL loaded stay
// mapped first, since under wine XInput's worker thread may still be returning into them.
#pragma once

#include <SDL3/SDL.h>

#include "platform/process.h"

inline void test_sdl_quit() {
  plat_pin_controller_libraries();
  SDL_Quit();
}
