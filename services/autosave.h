// The autosave: one state file for each cartridge ("saves/autosave-<16 hex digits>.sav", named by
// the ROM), apart from every slot the player saves to, loaded as the game starts and written as
// it ends. It is resumed only where its save RAM is the battery save the game plays (a clean end
// writes both from one save RAM, so where they differ a run ended after a battery write without
// its autosave), or where the program noted that the battery save failed as the autosave was
// written: else, and where it cannot be loaded, it is kept under a name that says why, never
// written over.
#pragma once

#include <cstddef>

// The file of the running cartridge's autosave; false before a ROM is loaded or when it does not fit.
bool autosave_path(char *out, size_t capacity);
// After the battery save is loaded: resumes the autosave when it may be. True when the game now
// plays from it. What the player must know (not resumed, kept aside) is said on screen.
bool autosave_load();
// At the end of the run, after the battery save's write (`battery_saved` false when it failed):
// writes the autosave. False when it was not written, with why in autosave_failure(); also false,
// without a write, while the file the start could not load still stands at its name
// (autosave_held()). Written after a battery save that failed, it holds the newer save RAM, and a
// note beside it ("<autosave>.newer") says so: the next start resumes it while the battery save
// and the autosave are as they were.
bool autosave_write(bool battery_saved);
// Why the last write failed ("" when it did not).
const char *autosave_failure();
// Whether the start left the autosave's file as it was and the run writes none over it.
bool autosave_held();
// Forgets the run. Tests only.
void autosave_reset_for_tests();
