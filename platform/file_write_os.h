// What the shared file writer needs of each system, beside plat_open_write: the sync of a
// written file and the move of the synced temporary over its target. Only the
// platform's own files include this.
#pragma once

#include <cstdio>

#include "platform/platform.h"

// Syncs a flushed stream's data to the device.
PlatWriteError plat_sync_written(FILE *f);
// Moves a synced file over `to` (replacing it) and makes the move itself durable; the data is
// not synced again.
PlatWriteError plat_move_over(const char *from, const char *to);
