// The running program's side of a save state: the register file, the bridge's save record, the
// frame runner's resume point and the clock, bus and audio-queue bookkeeping that the machine
// image leaves out, as one tagged, versioned and checksummed block the title writes behind the
// machine image, so a loaded state resumes exactly where it was saved.
#pragma once

#include "runtime/base/types.h"

struct StateStream;

constexpr u32 kResumeBlockVersion = 1;

// Size of the whole block in bytes.
u64 rt_resume_block_size();
void rt_resume_block_write(StateStream *s);
// Refuses (sets `failed`) unless the rest of the stream is exactly one intact block. On the
// loader's dry run (a skip stream) it only checks, through peek; otherwise it applies the block.
void rt_resume_block_read(StateStream *s, u32 image_version);
