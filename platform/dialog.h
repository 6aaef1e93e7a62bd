// Native dialogs: the open-file picker and a message box. Where the system has none (the
// POSIX build), the picker reports a cancel and the box shows nothing.
#pragma once

#include <cstddef>

struct PlatFileFilter {
  const char *label;    // "SNES ROMs (*.sfc;*.smc)"
  const char *pattern;  // "*.sfc;*.smc"
};

// Asks for one existing file; leaves the current directory unchanged. False on cancel.
bool plat_open_file_dialog(const char *title, const PlatFileFilter *filters, int filter_count, char *out,
                           size_t capacity);

// The launcher's picker: owned by a native window (an HWND on Windows; null: the active window,
// else the foreground one), which is disabled while the dialog is open and activated after it;
// the dialog is kept in front of everything. It starts at the text in `path` and writes the
// chosen file there. 1 chosen, 0 cancelled, -1 when the system has no native picker (the POSIX
// build), so the caller uses its toolkit's own, -2 a chosen path that does not fit `path`
// (refused, never cut), -3 the dialog failed; `path` is unchanged unless 1.
enum PlatPickResult {
  kPlatPickFailed = -3,
  kPlatPickTooLong = -2,
  kPlatPickNone = -1,
  kPlatPickCancelled = 0,
  kPlatPickChosen = 1,
};
int plat_open_file_dialog_owned(void *owner, const char *title, const PlatFileFilter *filters, int filter_count,
                                char *path, size_t size);

// A picker that runs as a program of its own (zenity, on a POSIX desktop), polled by the caller
// so that its window keeps answering meanwhile. The picker starts with the default signal mask
// and handling whatever the starting thread blocks, in a process group of its own, and is ended
// with that group when the caller ends it and when this process ends (its exit, a request to
// end at once). One at a time.
struct PlatPickerRun;
// Starts it, asking for one existing file and starting at `start` (a file or a folder; null or
// empty: the working folder). kPlatPickChosen with *out set when it runs; kPlatPickNone when the
// system has no such picker (Windows, or none installed), so the caller uses another;
// kPlatPickFailed when it could not be started.
int plat_picker_start(const char *title, const PlatFileFilter *filters, int filter_count, const char *start,
                      PlatPickerRun **out);
// Whether it has ended: 0 still open; else the outcome (kPlatPickChosen with the file in `path`,
// kPlatPickCancelled, kPlatPickTooLong, kPlatPickFailed), and the run is over.
int plat_picker_poll(PlatPickerRun *run, char *path, size_t size);
// Ends it when still open and frees the record.
void plat_picker_end(PlatPickerRun *run);
// Ends a picker still open at once (safe in a signal handler): the exit paths call it.
void plat_pickers_end_now();

enum PlatMessageKind { kPlatMessageWarning = 0, kPlatMessageError = 1, kPlatMessageInfo = 2 };
// Shows a modal box with an OK button; false when no box could be shown.
bool plat_message_box(const char *title, const char *text, PlatMessageKind kind);
// The same box owned by a native window (an HWND; null: none), brought to the front of
// everything as it opens.
bool plat_message_box_owned(void *owner, const char *title, const char *text, PlatMessageKind kind);
// Whether the system leaves a dialog or box undrawn while it lies wholly over a window drawn
// with OpenGL or Direct3D (wine's desktop does), so such a window must be hidden while one is
// open. False on Windows itself and where no native dialog runs in the process.
bool plat_dialogs_hidden_by_gl_windows();
// Whether the system's message boxes (this one and SDL's) break long lines to fit by themselves
// (Windows), so a text broken in advance would be broken again; false where a line stays as long
// as it is given (X11).
bool plat_message_box_breaks_lines();

// While a modal box is up, the requests to end that it would otherwise hold up end the process,
// as they end the game's window: POSIX SIGTERM, SIGHUP, SIGINT and SIGQUIT (one the process was
// started with ignored stays ignored); Windows Ctrl+C and Ctrl+Break (taken as SIGINT's 2) and
// the console's close (as SIGHUP's 1). `on_end` runs first, with that number, on a thread the
// system or this layer provides; then the process exits with 128 + the number, its exit hooks
// run. Stopping puts the handling back as it was. One watch at a time.
void plat_box_end_watch_start(void (*on_end)(int signal_number));
void plat_box_end_watch_stop();
