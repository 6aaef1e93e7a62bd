// The modal overlays that freeze the game and take the window until they close: the save-state
// browser and the rewind filmstrip, with their event pump and their compositor over the last
// picture.
#pragma once

#include "runtime/base/types.h"

// Set while an overlay's modal loop runs.
extern u8 g_host_overlay_open;

// Drains SDL's queue for a modal loop: a quit clears *running; keys go to `key` (SDL keycode,
// repeat flag), and through the key map to the pad buttons the overlay reads.
void host_overlay_pump_events(bool *running, void (*key)(int keycode, int repeat));
// One overlay frame over the last picture, presented.
void host_overlay_compose_present();
// Every modal loop starts and ends with these: the flag set and the audio device paused; then
// the flag cleared, queued audio flushed, the device back to the pause setting, and the buttons
// still held masked from the game until they are released.
void host_overlay_open_frame();
void host_overlay_close_frame();

// The state browser's modal loop (the browser is open on entry).
void host_state_browser_run(bool *running);
// The filmstrip's modal loop (rewind mode was entered on entry).
void host_rewind_filmstrip_run(bool *running);
void host_filmstrip_key_callback(int keycode, int repeat);

// Back to the state at process start. Tests only.
void overlay_reset_for_tests();
