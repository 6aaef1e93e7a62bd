// The frame loop: each pass pumps events, asks the frame clock whether a guest frame is due,
// runs it (run-ahead, turbo, pause, the overlays) and presents, or presents an in-between
// picture and waits for the next deadline. Also the console reset, a replaced machine state,
// the per-frame work after a guest frame and run-ahead's capture callback.
#pragma once

#include <cstdio>

#include "host/frame_clock.h"
#include "runtime/base/types.h"

struct HostLoop {
  FrameClock clock;
  u32 frame_counter;        // guest frames run; the run-ahead callback's context
  u64 present_counter;
  bool running;
  const char *exit_reason;
  bool remembered_paused;   // the pause flag of the previous pass
  u64 state_generation;
  double next_refresh_query;
  u32 run_frames;           // DROVANE_RUN_FRAMES; 0 = unlimited
  FILE *state_trace;
  u32 state_trace_start;
  double start_time;
  double cpu_start;
  // Players 1 and 2 from the keyboard are g_host_commands.keyboard_pad: rebuilt from
  // keybinds.ini each due frame, changed by key-map presses in between.
  u16 keyboard_extra[6];    // players 3..8 from keybinds.ini
  u32 overlay_held;         // pad bits held since an overlay closed
  bool script_timed_out;
};
extern HostLoop g_host_loop;
// Raised by resets, state loads and overlays; the loop restarts the clock when it sees it.
extern u8 g_host_resync_request;

// The loop set-up before the first pass (frame counter, switches, clock, rewind, FPS readout).
void host_loop_setup();
// One pass; false once the loop has ended (g_host_loop.exit_reason says why).
bool host_loop_pass();
// What every pass does, a frame due or not, and every pass of an overlay's modal loop: a request
// to end from outside (a hang-up ends the loop as a quit does; a quit signal writes the pending
// battery save and ends the process by the signal), then the battery save's watch.
void host_loop_keep_up();
// An end the host was asked for from outside (the console's or the session's end) ends the loop
// with its reason.
void host_loop_take_end_request();
void host_loop_run();
// The held pad bits the overlays read: player 1's stick, keyboard and gamepad words.
u32 host_loop_held_pad_bits();

void host_console_reset();
void host_state_replaced();
void host_frame_produced(u32 frame);
void host_frame_capture_callback(void *context, int present);

// Back to the state at process start. Tests only.
void frame_loop_reset_for_tests();
