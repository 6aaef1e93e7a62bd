// The game's frame entry: runs the interpreter bridge in deadline-bounded slices from the start
// of vertical blank to the next, delivers NMI and IRQ as the console would, lets idle time pass
// in line-sized steps, and keeps the machine, the coprocessor and the CPU clock in step; and the
// render hook that turns the frame's logged PPU writes into the picture.
#pragma once

#include "runtime/base/types.h"

extern u32 g_interp_resume_pc;   // 0 until the program has started
extern u8 g_interp_waiting;

void interp_run_frame();
// Draws the finished frame; while the machine's frame_hidden is set, only the replay's effects on
// the machine happen (HDMA, the field, the sprite flags) and the picture is left as it was.
void interp_render_frame();
// The next frame starts again from the reset vector.
void interp_clear_resume();
bool interp_irq_asserted();
void interp_enter_interrupt(u16 handler, u64 deadline);
// Puts the frame runner's answers into the start-up links (start-up calls it).
void interp_install_links();
