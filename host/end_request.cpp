#include "host/end_request.h"

#include <SDL3/SDL.h>

#include "platform/session.h"

namespace {

int s_kind;  // a PlatEndKind once a request arrived; the watchers call on the main thread
void (*s_save_now)();

void on_request(int kind) {
  s_kind = kind;
  // The launcher window and the overlays end on SDL's quit event; the frame loop also reads
  // the request itself, so a quit event dropped on the way loses nothing.
  if (SDL_WasInit(SDL_INIT_EVENTS)) {
    SDL_Event e = {};
    e.type = SDL_EVENT_QUIT;
    SDL_PushEvent(&e);
  }
}

void on_save_now(int kind) {
  s_kind = kind;
  if (s_save_now) s_save_now();
}

}  // namespace

void host_end_watch_install(void (*save_now)(), void *native_window) {
  s_save_now = save_now;
  static const PlatEndHooks kHooks = {on_request, on_save_now};
  plat_end_watch(&kHooks, native_window);
}

const char *host_end_requested() {
  switch (s_kind) {
    case kPlatEndInterrupt: return "interrupted from the console";
    case kPlatEndConsoleClose: return "the console closed";
    case kPlatEndSession: return "the session ended";
    default: return nullptr;
  }
}

void host_end_release() { plat_end_release(); }

void host_end_reset_for_tests() { s_kind = 0; }
