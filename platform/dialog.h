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

enum PlatMessageKind { kPlatMessageWarning = 0, kPlatMessageError = 1 };
// Shows a modal box with an OK button; false when no box could be shown.
bool plat_message_box(const char *title, const char *text, PlatMessageKind kind);
// Whether the system's message boxes (this one and SDL's) break long lines to fit by themselves
// (Windows), so a text broken in advance would be broken again; false where a line stays as long
// as it is given (X11).
bool plat_message_box_breaks_lines();
