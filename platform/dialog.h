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

enum PlatMessageKind { kPlatMessageWarning = 0, kPlatMessageError = 1 };
// Shows a modal box with an OK button; false when no box could be shown.
bool plat_message_box(const char *title, const char *text, PlatMessageKind kind);
