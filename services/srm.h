// Battery saves: the cartridge's save RAM kept in "saves/save.srm" (raw bytes, no header), loaded
// once after start-up (copying a save of the older, title-key name across first), written while
// the game runs once the save RAM has settled after a change, and at shutdown. The first write of
// a run keeps the file the previous run left as ".bak"; later writes of the run replace only the
// save itself, so the backup stays the previous run's.
#pragma once

#include "runtime/base/types.h"

// Loads the save and starts a run: the next write rotates the backup.
void srm_load();
// 1 on success or when the cartridge has no save RAM, else 0.
int srm_save();
// Once per guest frame with a millisecond clock: writes the save RAM when it differs from what
// was last written and has stayed unchanged for a second, or every ten seconds while it keeps
// changing. 1 when it wrote (or tried to: a failed write is retried at the next period).
int srm_watch(u32 now_ms);
// Forgets the run (the watch's copies and the rotation). Tests only.
void srm_reset_for_tests();
// 1 when `path` holds the new contents, 0 otherwise (the previous contents then stay, in `path`
// or, should even putting them back fail, in `path` + ".bak").
int file_write_rotating(const char *path, const void *data, u64 length);
