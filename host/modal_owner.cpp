/*
 * Moves an SDL window out of the way of a system dialog and puts it back afterwards. The begin
 * call records what it changed in the owner record, and the end call undoes just that, so one
 * record has to pass through both.
 */
#include "host/modal_owner.h"

#include <SDL3/SDL.h>

#include "platform/dialog.h"

namespace {
// What the window system takes to settle a window's new state before the next one.
constexpr Uint32 kSettleMs = 50;
}  // namespace

void host_modal_owner_begin(SDL_Window *window, HostModalOwner *owner) {
  *owner = HostModalOwner{window, nullptr, false, false};
  if (!window) return;
  owner->was_fullscreen = (SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN) != 0;
  if (owner->was_fullscreen) {
    SDL_SetWindowFullscreen(window, false);
    SDL_Delay(kSettleMs);
  }
  owner->native = SDL_GetPointerProperty(SDL_GetWindowProperties(window), SDL_PROP_WINDOW_WIN32_HWND_POINTER, nullptr);
  // The flag is set only when this call did the hiding, so end does not show a window that was
  // already hidden.
  if (plat_dialogs_hidden_by_gl_windows() && !(SDL_GetWindowFlags(window) & SDL_WINDOW_HIDDEN)) {
    SDL_HideWindow(window);
    owner->hidden = true;
  }
}

void host_modal_owner_end(HostModalOwner *owner) {
  SDL_Window *window = owner->window;
  if (!window) return;
  if (owner->hidden) SDL_ShowWindow(window);
  if (owner->was_fullscreen) {
    SDL_SetWindowFullscreen(window, true);
    SDL_Delay(kSettleMs);
  }
  SDL_RaiseWindow(window);
  *owner = HostModalOwner{};
}
