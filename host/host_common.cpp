#include "host/host_common.h"

#include <SDL3/SDL.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "host/modal_owner.h"
#include "platform/dialog.h"
#include "platform/session.h"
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
void system_box(PlatMessageKind kind, const char *title, const char *text) {
  HostModalOwner owner;
  host_modal_owner_begin(g_host_window, &owner);
  if (!plat_message_box_owned(owner.native, title, text, kind))
    SDL_ShowSimpleMessageBox(kind == kPlatMessageInfo ? SDL_MESSAGEBOX_INFORMATION : SDL_MESSAGEBOX_ERROR, title, text,
                             owner.hidden ? nullptr : g_host_window);
  host_modal_owner_end(&owner);
}
void system_error_box(const char *title, const char *text) { system_box(kPlatMessageError, title, text); }
void system_info_box(const char *title, const char *text) { system_box(kPlatMessageInfo, title, text); }
void (*g_error_box)(const char *title, const char *text) = system_error_box;
void (*g_info_box)(const char *title, const char *text) = system_info_box;
int g_stderr_reaches = -1;

const char *fatal_title() {
  if (g_host_descriptor && g_host_descriptor->window_title && *g_host_descriptor->window_title)
    return g_host_descriptor->window_title;
  return g_fatal_title;
}

}  // namespace

void host_fatal_error_set_box(bool show) { g_fatal_box = show; }

void host_fatal_error_set_box_function(void (*box)(const char *title, const char *text)) {
  g_error_box = box ? box : system_error_box;
  g_info_box = box ? box : system_info_box;
}

bool host_stderr_reaches_someone() {
  return g_stderr_reaches >= 0 ? g_stderr_reaches != 0 : plat_stderr_reaches_someone();
}

void host_stderr_reaches_someone_set_for_tests(int reaches) { g_stderr_reaches = reaches < 0 ? -1 : reaches != 0; }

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

namespace {
void show_box(void (*box)(const char *title, const char *text), const char *kind, const char *message) {
  if (!g_fatal_box) return;
  if (!message) message = "(null)";
  const std::string text = text_box_text(message);
  plat_box_end_watch_start(on_end_during_box);
  // The first paragraph as it was given: the box's own line breaks would cut it mid-phrase.
  const std::string_view given(message);
  const std::string label = std::string(kind) + " box open";
  host_log_whole(label.c_str(), std::string(given.substr(0, given.find('\n'))).c_str());
  box(fatal_title(), text.c_str());
  plat_box_end_watch_stop();
}
}  // namespace

void host_error_box(const char *message) { show_box(g_error_box, "error", message); }

void host_message_box(const char *message, bool error) {
  show_box(error ? g_error_box : g_info_box, error ? "error" : "message", message);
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
