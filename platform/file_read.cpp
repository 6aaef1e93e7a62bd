// What reading a file means the same way on every system: the words for why a file did not
// open, the open-and-close probe and the one whole-file reader, all built on plat_open_read.
#include <cstdlib>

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
    case kPlatReadTooLarge: return "is larger than the program reads";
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

bool plat_read_file_with(const char *path, uint64_t limit, void *(*reserve)(void *ctx, uint64_t length), void *ctx,
                         PlatReadError *why) {
  PlatReadError ignored;
  if (!why) why = &ignored;
  int64_t size = -1;
  FILE *f = plat_open_read(path, why, &size);
  if (!f) return false;
  if (size < 0 || uint64_t(size) > limit || uint64_t(size) >= SIZE_MAX) {
    fclose(f);
    *why = size < 0 ? kPlatReadFailed : kPlatReadTooLarge;
    return false;
  }
  void *into = reserve(ctx, uint64_t(size));
  // One read of the size the open saw: a file that shrinks meanwhile is a failed read, and one
  // that grows is read up to that size.
  const bool ok = size == 0 || (into && fread(into, 1, size_t(size), f) == size_t(size));
  fclose(f);
  if (!ok) *why = kPlatReadFailed;
  return ok;
}

namespace {

struct HeapBlock {
  char *data;
  uint64_t length;
};

void *reserve_heap_block(void *ctx, uint64_t length) {
  HeapBlock *b = static_cast<HeapBlock *>(ctx);
  b->data = static_cast<char *>(malloc(size_t(length) + 1));
  if (!b->data) return nullptr;
  b->data[length] = 0;
  b->length = length;
  return b->data;
}

}  // namespace

char *plat_read_file(const char *path, uint64_t limit, uint64_t *length, PlatReadError *why) {
  if (length) *length = 0;
  HeapBlock block{nullptr, 0};
  if (!plat_read_file_with(path, limit, reserve_heap_block, &block, why)) {
    free(block.data);
    return nullptr;
  }
  if (length) *length = block.length;
  return block.data;
}
