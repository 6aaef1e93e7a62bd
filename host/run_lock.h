// The program's hold on its folder while it runs: one copy at a time plays with the saves and
// settings kept there, and a copy the running one starts in its place (a relaunch) waits for it.
#pragma once

// Takes the hold on the working folder (where this run's files are), or ends the start through
// the error box when another copy of the program holds it. A copy handed over by a relaunch waits
// for the one before it to end first. A folder that keeps no locks is played without the hold.
// The hold lasts until the process ends: a copy handed over plays only once this one is gone,
// its last report written.
void host_run_lock_take();
// The copies this process starts from now on take over from it: they wait for it to end.
void host_run_lock_hand_over();
