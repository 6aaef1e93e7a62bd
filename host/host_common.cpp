#include "host/host_common.h"

#include <SDL3/SDL.h>

#include <cstdio>
#include <cstdlib>

#include "runtime/base/title.h"

const TitleDescriptor *g_host_descriptor;
SDL_Window *g_host_window;

namespace {
bool g_fatal_box = true;
}

void host_fatal_error_set_box(bool show) { g_fatal_box = show; }

void host_fatal_error(const char *message) {
  if (!message) message = "";
  if (g_fatal_box) {
    const char *title = g_host_descriptor && g_host_descriptor->window_title ? g_host_descriptor->window_title
                                                                              : "drovane";
    SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, title, message, g_host_window);
  }
  fprintf(stderr, "Error: %s\n", message);
  fflush(stderr);
  exit(1);
}
