// SDL's file dialogs (a desktop portal, zenity or kdialog on Linux, the system's own on Windows),
// and the platform's picker program, waited for on the calling thread: the callback may come on another thread, and while it has
// not, events are pumped so the desktop keeps answering. A quit seen meanwhile, or the host's
// request to end, stops the wait (the dialog is left to the system); a quit is queued again for
// the caller's loop.
#include <SDL3/SDL.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "launcher/launcher.h"
#include "platform/dialog.h"
#include "services/text.h"

namespace {

// Shared by the waiting thread and the dialog's callback, which may come after the wait was
// given up: the last of the two to let go frees it.
struct DialogWait {
  std::atomic<int> done{0};
  std::atomic<int> holders{2};
  int result = 0;  // 1 chosen, 0 cancelled, -1 the dialog failed
  std::string path;  // whole: a cut path would name another file
  char error[256] = "";
};

void let_go(DialogWait *w) {
  if (w->holders.fetch_sub(1) == 1) delete w;
}

void SDLCALL dialog_callback(void *user, const char *const *files, int) {
  DialogWait *w = static_cast<DialogWait *>(user);
  if (!files) {
    w->result = -1;
    text_copy(w->error, sizeof w->error, SDL_GetError());
  } else if (files[0] && files[0][0]) {
    w->path = files[0];
    w->result = 1;
  }
  w->done.store(1);
  let_go(w);
}

}  // namespace

namespace {
// One pass of the wait: events pumped so the desktop keeps answering. True once a quit (the
// window system's, or a signal SDL turns into one) or the host's request to end has come; a
// quit is queued again for the caller's loop.
bool wait_given_up(bool *quit) {
  SDL_Event e;
  while (SDL_PollEvent(&e)) *quit = *quit || e.type == SDL_EVENT_QUIT;
  return *quit || launcher_end_asked() != 0;
}
void queue_quit_again(bool quit) {
  if (!quit) return;
  SDL_Event e{};
  e.type = SDL_EVENT_QUIT;
  SDL_PushEvent(&e);
}
}  // namespace

int launcher_picker_wait(PlatPickerRun *run, char *path, size_t size) {
  bool quit = false;
  int result = 0;
  while ((result = plat_picker_poll(run, path, size)) == 0) {
    if (wait_given_up(&quit)) {
      // The run ends as it would without the picker open, and the picker with it.
      fprintf(stderr, "launcher: the file picker was closed: the program is ending\n");
      plat_picker_end(run);
      queue_quit_again(quit);
      return kPlatPickCancelled;
    }
    SDL_Delay(10);
  }
  plat_picker_end(run);
  if (result == kPlatPickTooLong) fprintf(stderr, "launcher: the chosen path is too long (at most %zu bytes)\n", size - 1);
  if (result == kPlatPickFailed) fprintf(stderr, "launcher: the file picker (zenity) could not run\n");
  return result;
}

int launcher_sdl_file_dialog(int mode, SDL_Window *window, const SDL_DialogFileFilter *filters, int filter_count,
                             const char *location, const char *title, char *out, size_t size, char *error,
                             size_t error_size) {
  if (error && error_size) error[0] = 0;
  if (!out || size == 0) return -1;
  const SDL_FileDialogType type = mode == 1   ? SDL_FILEDIALOG_SAVEFILE
                                  : mode == 2 ? SDL_FILEDIALOG_OPENFOLDER
                                              : SDL_FILEDIALOG_OPENFILE;
  const SDL_PropertiesID props = SDL_CreateProperties();
  if (!props) return -1;
  if (filters && filter_count > 0 && mode != 2) {
    SDL_SetPointerProperty(props, SDL_PROP_FILE_DIALOG_FILTERS_POINTER, const_cast<SDL_DialogFileFilter *>(filters));
    SDL_SetNumberProperty(props, SDL_PROP_FILE_DIALOG_NFILTERS_NUMBER, filter_count);
  }
  if (window) SDL_SetPointerProperty(props, SDL_PROP_FILE_DIALOG_WINDOW_POINTER, window);
  if (location && *location) SDL_SetStringProperty(props, SDL_PROP_FILE_DIALOG_LOCATION_STRING, location);
  if (title && *title) SDL_SetStringProperty(props, SDL_PROP_FILE_DIALOG_TITLE_STRING, title);
  SDL_SetBooleanProperty(props, SDL_PROP_FILE_DIALOG_MANY_BOOLEAN, false);
  DialogWait *wait = new DialogWait;
  SDL_ShowFileDialogWithProperties(type, dialog_callback, wait, props);
  // A quit (the window system's, or a signal SDL turns into one) or the host's end request ends
  // the wait: the run then ends as it would without the dialog open.
  bool quit = false, ended = false;
  while (!wait->done.load() && !ended) {
    ended = wait_given_up(&quit);
    if (!ended) SDL_Delay(10);
  }
  SDL_DestroyProperties(props);
  queue_quit_again(quit);
  if (!wait->done.load()) {
    fprintf(stderr, "launcher: the file dialog was left open: the program is ending\n");
    let_go(wait);
    return 0;
  }
  const int result = wait->result;
  if (result == -1) {
    fprintf(stderr, "launcher: the desktop file dialog could not run: %s\n", wait->error);
    if (error && error_size) text_copy(error, error_size, wait->error);
  }
  int answer = result;
  if (result == 1 && !text_copy_whole(out, size, wait->path.c_str())) {
    fprintf(stderr, "launcher: the chosen path is too long (%zu bytes, at most %zu): %s\n", wait->path.size(), size - 1,
            wait->path.c_str());
    answer = 0;
  }
  let_go(wait);
  return answer;
}
