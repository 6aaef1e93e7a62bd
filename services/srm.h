// Battery saves: the cartridge's save RAM kept in "saves/save.srm" (raw bytes, no header), loaded
// once after start-up (copying a save of the older, title-key name across first), written while
// the game runs once the save RAM has settled after a change, and at shutdown when it differs
// from what was last written. The first write of a run keeps the file the previous run left as
// ".bak" (unless that file did not load whole); later writes of the run replace only the save
// itself, so the backup stays the previous run's. A save or backup whose size is not this
// cartridge's save RAM (another cartridge's) is moved to the kept name of its size before the
// run's first write, never written over, and taken up again when that cartridge comes back: the
// two are made save.srm and its ".bak" again before that cartridge's first write, which then
// rotates as usual with the new save in place first. Which file is newest follows from that
// order, never from file times: a whole save beats its backup. A save.srm that cannot be read,
// or a kept save no run loaded, is moved aside before the first write, and a kept save that
// cannot be read once that write is in place (until then it keeps the next start from another
// cartridge's save.srm); none is removed. A save set aside because it could not be read comes back
// as save.srm at the next start that can read it while nothing of its size was written since (a
// note beside it, "save.srm.set-aside", says so), and is otherwise named at every start. What is no
// save at a save's name (a folder, a pipe, a link that leads nowhere) is left as it is and named.
#pragma once

#include "platform/platform.h"
#include "runtime/base/types.h"

// Loads the save and starts a run: the next write rotates the backup. A save.srm that is missing,
// unreadable, or shorter than the save RAM, gives way to a backup of the save RAM's size (one line
// says so); a backup of another size is another cartridge's, and is never loaded.
// Of a longer save.srm the save RAM's size is read, and one line says so.
// When save.srm holds no whole save of this size, this cartridge's kept save comes first (where
// that cannot be read, the game starts without a save rather than with another cartridge's
// bytes). What is loaded in place of save.srm is shown on screen, and so is every file set aside.
void srm_load();
// Writes the save RAM now. 1 on success or when the cartridge has no save RAM, else 0.
int srm_save();
// Writes the save RAM now when it differs from what was last written (or loaded): before the
// guest freezes for long, and when the process ends. 1 when the file holds it (or there is no
// save RAM), else 0.
int srm_write_pending();
// The write when the process ends: as srm_write_pending, and also when no save.srm stands yet
// (the first save is made even of a save RAM the game has not changed).
int srm_save_at_exit();
// On every pass of the host's loops with a millisecond clock, the game frozen or not: writes the
// save RAM when it differs from what was last written and has stayed unchanged for a second, or
// every ten seconds while it keeps changing. 1 when it wrote (or tried to). No call of it waits: a
// write stopped by an error that may pass is tried again at every pass for a few tenths of a
// second before it counts as failed. A failed write is tried again a second later, then after
// twice the wait each time, up to a minute; each failed try is on screen with the file and the
// cause, the log says a run of failures once, and the write that ends it says so once.
int srm_watch(u32 now_ms);
// Why the last write failed: its line (the file and the reason), and for the words of a remedy
// the file the line names (relative to the working folder), whether a file that must not be
// replaced stood in the way (another cartridge's save that could not be kept aside, or one that
// could not be read or looked at: `unread`), else the write's error.
struct SrmFailureInfo {
  const char *line;  // null after a write that worked
  const char *file;
  bool in_the_way;
  bool unread;
  PlatWriteError error;
};
SrmFailureInfo srm_last_failure_info();
// The battery save's file, relative to the working folder.
const char *srm_path();
// The save RAM as that file holds it, as far as this run knows: the bytes last loaded or written
// (`length` 0 before a load, or without save RAM).
const u8 *srm_on_disk(size_t *length);
// Forgets the run (the watch's copies and the rotation). Tests only.
void srm_reset_for_tests();
// Tests: `hook` gets the name of each step of a write as soon as it is done ("unreadable save
// aside", "other save aside", "other backup aside", "kept backup back", "kept save back",
// "temporary written", "backup copied", "published", "unreadable kept save aside"), so a test can
// stop the process at any of them; null ends it.
void srm_set_step_hook_for_tests(void (*hook)(const char *step));
// 1 when `path` holds the new contents, 0 otherwise (the previous contents then stay in `path`).
// The previous contents are kept in `path` + ".bak" first; when that cannot be done, one line
// says so and the new contents are written all the same.
int file_write_rotating(const char *path, const void *data, u64 length);
