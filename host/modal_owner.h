// What a system dialog or box needs of the SDL window it is raised over: the window out of
// fullscreen (a fullscreen window would cover it), hidden where the system draws no dialog
// over an OpenGL window, its native handle as the dialog's owner; then the window as it was.
#pragma once

struct SDL_Window;

struct HostModalOwner {
  SDL_Window *window;
  void *native;  // the owner to give the dialog (an HWND), or null
  bool was_fullscreen;
  bool hidden;
};

// Readies `window` (null: none) for a dialog or box the caller opens next.
void host_modal_owner_begin(SDL_Window *window, HostModalOwner *owner);
// Once the dialog or box has closed: the window shown again, fullscreen again when it was, in
// front and active.
void host_modal_owner_end(HostModalOwner *owner);
