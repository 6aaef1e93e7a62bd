// Battery saves: the cartridge's save RAM kept in "saves/save.srm" (raw bytes, no header), loaded
// once after start-up (copying a save of the older, title-key name across first) and written once
// at shutdown through a replace that keeps the previous file as ".bak".
#pragma once

#include "runtime/base/types.h"

void srm_load();
// 1 on success or when the cartridge has no save RAM, else 0.
int srm_save();
// 1 when `path` holds the new contents, 0 otherwise (the previous contents then stay, in `path`
// or, should even putting them back fail, in `path` + ".bak").
int file_write_rotating(const char *path, const void *data, u64 length);
