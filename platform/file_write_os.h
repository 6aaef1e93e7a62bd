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
// When a symbolic link stands at `path`: the file its chain of links ends at (which need not
// exist yet; a relative link is read from its own folder), from malloc. Null when no link stands
// there; null with *why set when the links lead to no file (a loop, a link that cannot be read:
// kPlatWriteBadLink), or to what has no path on a disk to name (a pipe or a device, where the
// system only says what it is: kPlatWritePipe or kPlatWriteIsDevice).
char *plat_link_target(const char *path, PlatWriteError *why);
// What the path ends at, through any links: kPlatWriteOk for a regular file or nothing (or what
// cannot be looked at, which the open then names), else kPlatWriteFolder, kPlatWritePipe,
// kPlatWriteSocket or kPlatWriteIsDevice. Nothing is opened that could block or act on it.
PlatWriteError plat_write_target_kind(const char *path);
