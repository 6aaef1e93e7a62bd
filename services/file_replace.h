// Writing a file so that a crash, a full disk or a failing device never leaves a half-written
// target: the new bytes go to a temporary beside it, are flushed to the device and then moved
// over the target in one step.
#pragma once

#include "runtime/base/types.h"

enum FileWriteResult : u8 { kFileWriteOk = 0, kFileWriteOpenFailed = 1, kFileWriteFailed = 2 };

// Writes `length` bytes to `path` (created or truncated), flushes and syncs it and closes it.
// On failure the partly written file is deleted.
FileWriteResult file_write_synced(const char *path, const void *data, u64 length);
// `path` + ".tmp" written and synced, then moved over `path`. On failure the temporary is gone
// and `path` holds what it held before.
FileWriteResult file_write_replacing(const char *path, const void *data, u64 length);

// Tests: makes the next writes fail after `bytes` bytes (as a full disk would); -1 turns it off.
void file_write_fail_after_for_tests(i64 bytes);
