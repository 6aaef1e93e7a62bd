// Requests to end the program that come from outside its window: the console it was started
// from (Ctrl+C, Ctrl+Break, closing it) and the end of the user's session. They end the frame
// loop the normal way; a session that ends at once still gets the shutdown's files written
// before the system takes the process.
#pragma once

// Installs the platform's watchers once the game's window is shown (`native_window`, the
// system's handle of it; null for a headless video driver, which gets none). `save_now` writes
// what the shutdown writes; it runs when the session ends at once, on the main thread.
void host_end_watch_install(void (*save_now)(), void *native_window);
// The exit reason once such a request has arrived, else null. The frame loop asks every pass.
const char *host_end_requested();
// The shutdown has written everything; a closing console waits for this.
void host_end_release();
// Forgets a request. Tests only.
void host_end_reset_for_tests();
