#include "host/host_common.h"

#include <SDL3/SDL.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/modal_owner.h"
#include "platform/dialog.h"
#include "runtime/base/title.h"
#include "services/host_log.h"
#include "services/text.h"

const TitleDescriptor *g_host_descriptor;
SDL_Window *g_host_window;

namespace {

bool g_fatal_box = true;
char g_fatal_title[256] = "drovane";

// The system's box where it has one (owned by the game's window and in front of it), else
// SDL's; the game's window steps out of fullscreen (and aside, where the system needs it) while
// the box is up.
void system_error_box(const char *title, const char *text) {
  HostModalOwner owner;
  host_modal_owner_begin(g_host_window, &owner);
  if (!plat_message_box_owned(owner.native, title, text, kPlatMessageError))
    SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, title, text, owner.hidden ? nullptr : g_host_window);
  host_modal_owner_end(&owner);
}
void (*g_error_box)(const char *title, const char *text) = system_error_box;

const char *fatal_title() {
  if (g_host_descriptor && g_host_descriptor->window_title && *g_host_descriptor->window_title)
    return g_host_descriptor->window_title;
  return g_fatal_title;
}

}  // namespace

void host_fatal_error_set_box(bool show) { g_fatal_box = show; }

void host_fatal_error_set_box_function(void (*box)(const char *title, const char *text)) {
  g_error_box = box ? box : system_error_box;
}

void host_fatal_error_set_title(const char *title) {
  if (title && *title) snprintf(g_fatal_title, sizeof g_fatal_title, "%s", title);
}

namespace {
// A request to end while the box waits for the player: the box goes with the program.
void on_end_during_box(int signal_number) {
  host_log("error box closed by a request to end (%d)", signal_number);
  fflush(stdout);
  fflush(stderr);
}
}  // namespace

void host_error_box(const char *message) {
  if (!g_fatal_box) return;
  const std::string text = text_box_text(message ? message : "(null)");
  plat_box_end_watch_start(on_end_during_box);
  const size_t first = text.find('\n');
  host_log("error box open: %s", text.substr(0, first).c_str());
  g_error_box(fatal_title(), text.c_str());
  plat_box_end_watch_stop();
}

void host_error_show(const char *message) {
  if (!message) message = "(null)";
  host_error_box(message);
  fprintf(stderr, "Error: %s\n", message);
  fflush(stderr);
}

void host_fatal_error(const char *message) {
  if (!message) message = "(null)";
  host_fatal(message);  // the post-mortem report keeps it and copies itself under a crash name
  host_error_show(message);
  exit(1);
}
