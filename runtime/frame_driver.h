// One guest frame for the host's pad word: input filter and masking, multitap selection, the
// pads, the watchdog around the title's frame entry, the frame traces, the frame count, the
// coverage tick, the APU's frame-boundary sync, the mod tick, the frame-rate report and the
// title's post-frame hook.
#pragma once

#include "runtime/base/types.h"

void snes_run_frame(u32 pad_word);

// Set by the frame dumps: called after every frame with the frame counter and work RAM.
extern void (*g_frame_wram_dump_hook)(u32 frame, const u8 *wram);

// Forgets the multitap decision, the traces and the frame-rate count. Tests only.
void frame_driver_reset_for_tests();
