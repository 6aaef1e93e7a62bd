// What reading a file means the same way on every system: the look and the open that retry an
// error that may pass, the words for why a file did not open, the open-and-close probe, the
// reads of a file's first bytes and of a whole file, all built on plat_open_read.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/file_read_os.h"
#include "platform/platform.h"

namespace {

// An error that may pass (a signal, a moment's lock, a network or user-space disk's hiccup) is
// tried again five times, after 10, 20, 40, 80 and 160 ms: about a third of a second in all
// before a file is called unreadable, and a save moved aside for it.
constexpr int kPassingRetries = 5;
constexpr uint32_t kFirstWaitMs = 10;
// Each thread's own: whether its calls may wait (not on the frame loop), how deep it is in
// operations that wait once (PlatWaitOnce) and whether the outermost one's wait was in vain, and
// whether a call gave up on an error that may pass since the caller last asked.
struct RetryState {
  bool no_waits = false;
  int operations = 0;
  bool gave_up = false;
  bool passing_failure = false;
};
thread_local RetryState t_retry;
int s_disk_shared = -1;

// The test hook's failing calls: one kind on one path, a count and the error.
struct FailingCalls {
  std::string path;
  int count;
  PlatTestError error;
};
FailingCalls s_failing[3];

// Whether a failed try is followed by another, after its wait.
bool try_again(bool may_pass, int *attempt) {
  if (!may_pass) return false;
  if (t_retry.no_waits || t_retry.gave_up || *attempt >= kPassingRetries) {
    if (t_retry.operations > 0) t_retry.gave_up = true;
    t_retry.passing_failure = true;
    return false;
  }
  plat_sleep_ms(kFirstWaitMs << *attempt);
  ++*attempt;
  return true;
}

// Reads up to `length` bytes (fewer at the file's end); false on an error that did not pass.
bool read_stream(FILE *f, const char *path, void *into, size_t length, size_t *got) {
  *got = 0;
  int attempt = 0;
  // Where the stream stands after a failed read is not known: a try again starts from here plus
  // what was read, never from where the failure left it.
  const long start = ftell(f);
  for (;;) {
    bool may_pass = true;
    if (plat_test_call_fails(kPlatTestRead, path)) {
      may_pass = plat_last_error_may_pass(path);
    } else {
      *got += fread(static_cast<char *>(into) + *got, 1, length - *got, f);
      if (*got == length || !ferror(f)) return true;
      may_pass = plat_last_error_may_pass(path);
      clearerr(f);
    }
    if (!try_again(may_pass, &attempt)) return false;
    if (start < 0 || fseek(f, start + long(*got), SEEK_SET) != 0) return false;
  }
}

}  // namespace

bool plat_retry_waits(bool allowed) {
  const bool before = !t_retry.no_waits;
  t_retry.no_waits = !allowed;
  return before;
}

bool plat_passing_failure_take() {
  const bool had = t_retry.passing_failure;
  t_retry.passing_failure = false;
  return had;
}

PlatWaitOnce::PlatWaitOnce() {
  if (t_retry.operations++ == 0) t_retry.gave_up = false;
}

PlatWaitOnce::~PlatWaitOnce() {
  if (--t_retry.operations == 0) t_retry.gave_up = false;
}

void plat_retry_reset_for_tests() { t_retry = RetryState{}; }

void plat_disk_shared_for_tests(int shared) { s_disk_shared = shared; }

int plat_test_disk_shared() { return s_disk_shared; }

void plat_fail_calls_for_tests(PlatTestCall call, const char *path, int count, PlatTestError error) {
  s_failing[call] = FailingCalls{path ? path : "", path ? count : 0, error};
}

bool plat_test_call_fails(PlatTestCall call, const char *path) {
  FailingCalls &f = s_failing[call];
  if (f.count <= 0 || !path || f.path != path) return false;
  f.count--;
  plat_set_test_error(f.error);
  return true;
}

PlatLook plat_look(const char *path) {
  int attempt = 0;
  for (;;) {
    const PlatLook look = plat_look_once(path);
    if (look.kind != kPlatLookUnknown || !try_again(plat_last_error_may_pass(path), &attempt)) return look;
  }
}

const char *plat_look_text(PlatLookKind kind) {
  switch (kind) {
    case kPlatLookNothing: return "nothing";
    case kPlatLookFile: return "a file";
    case kPlatLookFolder: return "a folder";
    case kPlatLookPipe: return "a named pipe";
    case kPlatLookDevice: return "a device";
    case kPlatLookBadLink: return "a link that leads nowhere";
    case kPlatLookUnknown: break;
  }
  return "something the system cannot look at";
}

int64_t plat_regular_file_size(const char *path) {
  // One try: callers ask it every frame of a path the player types.
  const PlatLook look = plat_look_once(path);
  return look.kind == kPlatLookFile ? look.size : -1;
}

FILE *plat_open_read(const char *path, PlatReadError *why, int64_t *size) {
  PlatReadError ignored;
  if (!why) why = &ignored;
  int attempt = 0;
  for (;;) {
    FILE *f = plat_open_read_once(path, why, size);
    const bool may_pass = (*why == kPlatReadFailed || *why == kPlatReadDenied) && plat_last_error_may_pass(path);
    if (f || !try_again(may_pass, &attempt)) return f;
  }
}

bool plat_read_bytes(const char *path, void *into, uint64_t capacity, uint64_t *got, int64_t *size, PlatReadError *why) {
  PlatReadError ignored;
  if (!why) why = &ignored;
  *got = 0;
  FILE *f = plat_open_read(path, why, size);
  if (!f) return false;
  size_t n = 0;
  const bool ok = capacity < SIZE_MAX && read_stream(f, path, into, size_t(capacity), &n);
  fclose(f);
  *got = n;
  if (!ok) *why = kPlatReadFailed;
  return ok;
}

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
  size_t got = 0;
  const bool ok = size == 0 || (into && read_stream(f, path, into, size_t(size), &got) && got == size_t(size));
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
