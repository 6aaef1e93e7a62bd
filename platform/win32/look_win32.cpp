// Decides what a path ends at from the Windows look's facts.
#include "platform/win32/look_win32.h"

#include <windows.h>

namespace {

bool names_nothing(DWORD e) {
  return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND || e == ERROR_INVALID_NAME;
}

}  // namespace

bool win_look_opens_end(const WinLookFacts &f) {
  if (f.attributes != INVALID_FILE_ATTRIBUTES) return !(f.attributes & FILE_ATTRIBUTE_DEVICE);
  // Wine's view of a named pipe or a device node on its host's disk has no attributes; a handle
  // with no access to its data says what it is. A share that is not there is not asked twice.
  return !names_nothing(f.attributes_error) && f.attributes_error != ERROR_BAD_NETPATH &&
         f.attributes_error != ERROR_BAD_NET_NAME && !f.attributes_may_pass;
}

bool win_look_reads_entry(const WinLookFacts &f) {
  return f.attributes != INVALID_FILE_ATTRIBUTES && win_look_opens_end(f) && !f.end_opened &&
         !(f.attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY));
}

PlatLook win_look_from(const WinLookFacts &f) {
  PlatLook look{kPlatLookNothing, false, -1};
  if (f.attributes == INVALID_FILE_ATTRIBUTES) {
    if (names_nothing(f.attributes_error)) return look;
    look.kind = kPlatLookUnknown;
    if (win_look_opens_end(f) && f.end_opened) {
      if (f.end_type == FILE_TYPE_PIPE) look.kind = kPlatLookPipe;
      else if (f.end_type == FILE_TYPE_CHAR) look.kind = kPlatLookDevice;
    }
    return look;
  }
  if (f.attributes & FILE_ATTRIBUTE_DEVICE) {
    look.kind = kPlatLookDevice;
    return look;
  }
  look.link = (f.attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  if (!f.end_opened) {
    if (look.link) {
      // A link whose end is not there; any other failure leaves its end unknown.
      look.kind = names_nothing(f.end_error) || f.end_error == ERROR_CANT_RESOLVE_FILENAME ? kPlatLookBadLink
                                                                                           : kPlatLookUnknown;
    } else if (f.attributes & FILE_ATTRIBUTE_DIRECTORY) {
      look.kind = kPlatLookFolder;
    } else if (f.entry_info) {
      // A file open elsewhere without sharing still has its size to give.
      look.kind = kPlatLookFile;
      look.size = int64_t(f.entry_size);
    } else {
      look.kind = kPlatLookUnknown;
    }
    return look;
  }
  // The handle's facts are the end's, as a read reaches it; the entry's size is a link's own.
  if (f.end_type == FILE_TYPE_PIPE) {
    look.kind = kPlatLookPipe;
  } else if (f.end_type != FILE_TYPE_DISK) {
    look.kind = kPlatLookDevice;
  } else if (!f.end_info) {
    look.kind = kPlatLookUnknown;
  } else if (f.end_attributes & FILE_ATTRIBUTE_DIRECTORY) {
    look.kind = kPlatLookFolder;
  } else {
    look.kind = kPlatLookFile;
    look.size = int64_t(f.end_size);
  }
  return look;
}
