// The POSIX build has no native dialogs: the picker reports a cancel and the message box
// shows nothing (its text also goes to stderr from the caller).
#include "platform/dialog.h"

bool plat_open_file_dialog(const char *, const PlatFileFilter *, int, char *out, size_t capacity) {
  if (out && capacity) out[0] = 0;
  return false;
}

int plat_open_file_dialog_owned(void *, const char *, const PlatFileFilter *, int, char *, size_t) { return kPlatPickNone; }

bool plat_message_box(const char *, const char *, PlatMessageKind) { return false; }

// SDL's X11 box starts a line only at a line break of the text.
bool plat_message_box_breaks_lines() { return false; }
