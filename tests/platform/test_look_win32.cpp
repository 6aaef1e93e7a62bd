// The Windows look's judgement of what a path ends at, from the facts the system gives for links,
// junctions, held files and wine's attribute-less pipes (wine makes no links to try it on).
#ifdef _WIN32
#include <gtest/gtest.h>

#include <windows.h>

#include "platform/win32/look_win32.h"

namespace {

// The reparse bit is what the link rows share. The junction row adds the directory bit to it,
// while the plain file rows carry the archive bit alone.
constexpr uint32_t kLink = FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_ARCHIVE;
// INVALID_FILE_ATTRIBUTES has all 32 bits set, so it would pass a test for the reparse, directory
// or device bit. It has to be told apart before single bits are read: the rows built on it expect
// `link` false.
constexpr uint32_t kNone = INVALID_FILE_ATTRIBUTES;

// An end that opened, with what its handle says.
WinLookFacts opened(uint32_t attributes, uint32_t type, uint32_t end_attributes, uint64_t end_size) {
  // Only a disk handle gives file information, so the pipe and console rows pass 0 for the end's
  // attributes and size.
  return {.attributes = attributes, .end_opened = true, .end_type = type, .end_info = type == FILE_TYPE_DISK,
          .end_attributes = end_attributes, .end_size = end_size,
          // The entry's own size: a link's is 0, and is never the answer.
          .entry_info = true, .entry_size = 0};
}

// Without `entry_info` the entry's size counts as not known: a denied file then ends as unknown
// with size -1, while a held one with 32768 there is a file of that size.
WinLookFacts not_opened(uint32_t attributes, uint32_t error, bool entry_info = false, uint64_t entry_size = 0) {
  return {.attributes = attributes, .end_error = error, .entry_info = entry_info, .entry_size = entry_size};
}

// `type` also says whether a handle was had: 0 means the end did not open, so
// ERROR_INVALID_FUNCTION with FILE_TYPE_PIPE is a pipe, and without a type is unknown.
WinLookFacts no_attributes(uint32_t error, bool may_pass, uint32_t type = 0) {
  return {.attributes = kNone, .attributes_error = error, .attributes_may_pass = may_pass, .end_opened = type != 0,
          .end_type = type};
}

TEST(WindowsLook, WhatAPathEndsAtFromWhatTheSystemSays) {
  const struct {
    const char *name;
    WinLookFacts facts;
    // `opens_end` is false where the attributes settle it: a device bit, or an error other than
    // ERROR_INVALID_FUNCTION. `reads_entry` is true only for a plain file whose end did not open;
    // a link's entry would give the link's own size.
    bool opens_end, reads_entry;
    // A link is bad only when its end is not found or loops; an end that is held or denied may
    // well exist, so it is unknown.
    PlatLookKind kind;
    bool link;
    // -1 unless the kind is a file.
    int64_t size;
  } cases[] = {
      {"a link to a save", opened(kLink, FILE_TYPE_DISK, FILE_ATTRIBUTE_ARCHIVE, 8192), true, false, kPlatLookFile,
       true, 8192},
      {"a link to a folder", opened(kLink, FILE_TYPE_DISK, FILE_ATTRIBUTE_DIRECTORY, 0), true, false,
       kPlatLookFolder, true, -1},
      {"a junction", opened(kLink | FILE_ATTRIBUTE_DIRECTORY, FILE_TYPE_DISK, FILE_ATTRIBUTE_DIRECTORY, 0), true,
       false, kPlatLookFolder, true, -1},
      {"a link to a pipe", opened(kLink, FILE_TYPE_PIPE, 0, 0), true, false, kPlatLookPipe, true, -1},
      {"a link to a console", opened(kLink, FILE_TYPE_CHAR, 0, 0), true, false, kPlatLookDevice, true, -1},
      {"a link whose end gives no facts", [] {
         WinLookFacts f = opened(kLink, FILE_TYPE_DISK, 0, 0);
         // With this cleared, the zero attributes and size must not pass for an empty file: the
         // row expects unknown and -1.
         f.end_info = false;
         return f;
       }(), true, false, kPlatLookUnknown, true, -1},
      {"a link to no file", not_opened(kLink, ERROR_FILE_NOT_FOUND), true, false, kPlatLookBadLink, true, -1},
      {"a link to no folder", not_opened(kLink, ERROR_PATH_NOT_FOUND), true, false, kPlatLookBadLink, true, -1},
      {"a link in a loop", not_opened(kLink, ERROR_CANT_RESOLVE_FILENAME), true, false, kPlatLookBadLink, true, -1},
      {"a link whose end is held", not_opened(kLink, ERROR_SHARING_VIOLATION, true, 0), true, false,
       kPlatLookUnknown, true, -1},
      {"a link whose end is denied", not_opened(kLink, ERROR_ACCESS_DENIED, true, 0), true, false,
       kPlatLookUnknown, true, -1},
      {"a file", opened(FILE_ATTRIBUTE_ARCHIVE, FILE_TYPE_DISK, FILE_ATTRIBUTE_ARCHIVE, 8192), true, false,
       kPlatLookFile, false, 8192},
      {"a file open elsewhere without sharing", not_opened(FILE_ATTRIBUTE_ARCHIVE, ERROR_SHARING_VIOLATION, true, 32768),
       true, true, kPlatLookFile, false, 32768},
      {"a file that gives no size", not_opened(FILE_ATTRIBUTE_ARCHIVE, ERROR_ACCESS_DENIED), true, true,
       kPlatLookUnknown, false, -1},
      {"a folder that does not open", not_opened(FILE_ATTRIBUTE_DIRECTORY, ERROR_ACCESS_DENIED), true, false,
       kPlatLookFolder, false, -1},
      {"a device by its attributes", not_opened(FILE_ATTRIBUTE_DEVICE, 0), false, false, kPlatLookDevice, false, -1},
      {"no file", no_attributes(ERROR_FILE_NOT_FOUND, false), false, false, kPlatLookNothing, false, -1},
      {"no folder", no_attributes(ERROR_PATH_NOT_FOUND, false), false, false, kPlatLookNothing, false, -1},
      {"a name no file can have", no_attributes(ERROR_INVALID_NAME, false), false, false, kPlatLookNothing, false, -1},
      {"a share that is not there", no_attributes(ERROR_BAD_NETPATH, false), false, false, kPlatLookUnknown, false,
       -1},
      {"an error that may pass", no_attributes(ERROR_NETNAME_DELETED, true), false, false, kPlatLookUnknown, false,
       -1},
      {"wine's pipe with no attributes", no_attributes(ERROR_INVALID_FUNCTION, false, FILE_TYPE_PIPE), true, false,
       kPlatLookPipe, false, -1},
      {"wine's device node with no attributes", no_attributes(ERROR_INVALID_FUNCTION, false, FILE_TYPE_CHAR), true,
       false, kPlatLookDevice, false, -1},
      {"no attributes and no handle", no_attributes(ERROR_INVALID_FUNCTION, false), true, false, kPlatLookUnknown,
       false, -1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(win_look_opens_end(c.facts), c.opens_end);
    EXPECT_EQ(win_look_reads_entry(c.facts), c.reads_entry);
    const PlatLook look = win_look_from(c.facts);
    // The std::string makes this compare characters, not pointers, and a mismatch prints both
    // kinds in words.
    EXPECT_EQ(plat_look_text(look.kind), std::string(plat_look_text(c.kind)));
    EXPECT_EQ(look.link, c.link);
    EXPECT_EQ(look.size, c.size);
  }
}

}  // namespace
#endif
