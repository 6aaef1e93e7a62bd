// What a path ends at on Windows, decided from what the system said of it, apart from the calls
// that ask, so that links and locked files can be judged where wine makes no such entries.
#pragma once

#include <cstdint>

#include "platform/platform.h"

// What the look gathered. The entry's attributes are its own (a link's, not its end's); the
// handle is an open with no access to the data that follows every link to the end.
struct WinLookFacts {
  uint32_t attributes;  // INVALID_FILE_ATTRIBUTES when the system gave none
  uint32_t attributes_error;
  bool attributes_may_pass;  // that error is one that may pass
  bool end_opened;
  uint32_t end_error;  // when the end did not open
  uint32_t end_type;   // GetFileType of the handle
  bool end_info;       // GetFileInformationByHandle answered
  uint32_t end_attributes;
  uint64_t end_size;
  bool entry_info;  // GetFileAttributesEx of the entry answered (it does for a file open elsewhere)
  uint64_t entry_size;
};

// Whether the look opens the end, once the attributes are known.
bool win_look_opens_end(const WinLookFacts &facts);
// Whether it asks for the entry's own data, once the open failed.
bool win_look_reads_entry(const WinLookFacts &facts);
PlatLook win_look_from(const WinLookFacts &facts);
