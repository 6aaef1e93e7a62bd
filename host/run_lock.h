// The program's hold on its folder while it runs: one copy at a time plays with the saves and
// settings kept there, and a copy the running one starts in its place (a relaunch) waits for it.
#pragma once

// Takes the hold on the working folder (where this run's files are), or ends the start through
// the error box when another copy of the program holds it. A copy handed over by a relaunch waits
// for the one before it to end first. A folder where no lock can be had is played without the
// hold, which the log says at once and the screen when the game shows. The hold lasts until the
// process ends: a copy handed over plays only once this one is gone, its last report written. A
// copy refused here leaves no report: the folder's files are the playing copy's.
void host_run_lock_take();
// As the game shows: on screen, when this run holds no lock, that a second copy could play.
void host_run_lock_show();
// The copies this process starts from now on take over from it: they wait for it to end.
void host_run_lock_hand_over();
