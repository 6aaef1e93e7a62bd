// Process-wide pieces every host file uses: the title descriptor and window the host runs with,
// and the fatal-error exit.
#pragma once

struct TitleDescriptor;
struct SDL_Window;

// Set by the host main before anything else of the host runs; null in tests that do not set it.
extern const TitleDescriptor *g_host_descriptor;
extern SDL_Window *g_host_window;

// Records the message for the post-mortem report, shows an error box titled with the window
// title, prints "Error: <message>" and exits with 1 through the exit hooks.
[[noreturn]] void host_fatal_error(const char *message);
// The same error box without the exit, for a failure the host reports before it ends on its own.
void host_error_box(const char *message);
// A box with an OK button that tells the outcome of a command (`error`: with the error icon, else
// the information icon), titled like the error box; shown unless boxes are off.
void host_message_box(const char *message, bool error);
// Whether stderr reaches anyone (plat_stderr_reaches_someone): where it does not, what the
// player must know goes into a box. Tests: 0 or 1 answers for the system, -1 asks it again.
bool host_stderr_reaches_someone();
void host_stderr_reaches_someone_set_for_tests(int reaches);
// The box and, whole with every line of it, "Error: <message>" on stderr.
void host_error_show(const char *message);
// Tests and headless runs: no message box, only the stderr line and the exit.
void host_fatal_error_set_box(bool show);
// The box itself (the system's, owned by the game's window, by default; null restores it). Tests
// record it instead.
void host_fatal_error_set_box_function(void (*box)(const char *title, const char *text));
// The title used while the descriptor names no window title.
void host_fatal_error_set_title(const char *title);
