// What reading a file means the same way on every system: the words for why a file did not
// open, and the open-and-close probe built on plat_open_read.
#include "platform/platform.h"

const char *plat_read_error_text(PlatReadError why) {
  switch (why) {
    case kPlatReadOk: return "ok";
    case kPlatReadMissing: return "not found";
    case kPlatReadFolder: return "is a folder";
    case kPlatReadPipe: return "is a named pipe, not a file";
    case kPlatReadDevice: return "is a device, not a file";
    case kPlatReadTooLong: return "path too long";
    case kPlatReadDenied: return "permission denied";
    case kPlatReadFailed: break;
  }
  return "cannot be read";
}

bool plat_can_read(const char *path, PlatReadError *why) {
  FILE *f = plat_open_read(path, why);
  if (!f) return false;
  fclose(f);
  return true;
}
