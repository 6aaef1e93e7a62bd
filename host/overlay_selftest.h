// The overlays' self-tests, diagnostics that run without a player: the self-test pad (an SDL
// virtual gamepad that opens and closes the state browser and the filmstrip by their pad
// gestures) and the switches that open the browser at a given frame to save or load, open the
// in-game launcher or pause the game.
#pragma once

#include "runtime/base/types.h"

// Start-up: attaches the self-test pad when its switch is set.
void host_selftest_pad_attach();
// The pad's joystick instance id while it exists, else 0.
u32 host_selftest_pad_id();
// Each loop pass after the events: the pad's script by frame number.
void host_selftest_pad_frame(u32 frame);
// One step inside an overlay's modal loop.
void host_selftest_pad_step(u32 pump);
void host_selftest_pad_release();
// Detaches the pad (shutdown).
void host_selftest_pad_detach();

// The loop's frame-number switches, read at loop set-up.
void host_selftest_setup();
// The state load of a due frame, before the overlay-held filter.
void host_selftest_load_at(u32 frame);
// The browser self-test of a due frame, after the overlay-held filter.
void host_selftest_browser(u32 frame);
// The in-game launcher's self-test (titles that offer it): its request raised at one frame.
void host_selftest_ingame_launcher(u32 frame);
// The pause self-test: the game paused at one frame, as the Pause hotkey pauses it.
void host_selftest_pause(u32 frame);

// Back to the state at process start (detaches the pad). Tests only.
void overlay_selftest_reset_for_tests();
