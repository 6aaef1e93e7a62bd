// Input scripts: a text file of commands (press, wait, turbo, renderer, loadstate, reset, poke,
// forcepoke, pokefor, until, until16, dump, quit) read once at start-up and stepped once per
// emulated frame, giving that frame's pad bits; and the forced pokes that hold bytes in work RAM.
#pragma once

#include "runtime/base/types.h"

// Reads the script into entries, replacing any loaded before. False (after "script: cannot open")
// when the file does not open. Each malformed line is reported; any of them, like a file that
// does not open, fails the script: the run then ends at its first step (exit code 3).
bool script_load_file(const char *path);

// One frame's step: applies the forced pokes, advances the script and returns the pad bits for
// this frame (player 1 in bits 0..11, player 2 in bits 12..23), 0 when it gives none.
u32 script_run_frame();

// The pad bits of a button list ("a+b", "p2:start", "p1:a,p2:a"), or 0.
u32 script_parse_buttons(const char *text);

// Copies every forced poke into work RAM, in the order they were made.
void script_apply_forced_pokes();

// After a step: true once the script ended the run (quit, an "until" timeout, a malformed line
// that fails the whole script). It then names its reason for the exit line.
bool script_stopped();
// The run ends with exit code 3: an "until" timed out or the script failed to load.
bool script_timed_out();
const char *script_end_reason();
// Bit 0 player 1, bit 1 player 2: whose buttons any press uses; they count as connected.
u8 script_players();

// Forgets the script and the forced pokes. Tests only.
void script_reset_for_tests();
