// Save-state images: an 8-byte header, the machine state image and the title's own block, in
// memory or in files (written to a temporary beside the target and moved into place), loaded
// only after a dry run over the whole image has accepted it; the numbered slots and the quick
// slot under "saves".
#pragma once

#include <cstddef>
#include <string>

#include "runtime/base/types.h"

constexpr u64 kStateMaxBytes = 16u * 1024 * 1024;
constexpr int kStateQuickSlot = 12;
constexpr u32 kStateOldestVersion = 6;

// Set only by the run-ahead rollback around its load: keeps the queued audio and the resampler.
extern bool state_snapshot_mode;

// The image's size in bytes, 0 on failure; a null buffer only measures.
u64 state_serialize(u8 *buffer, u64 capacity);
// True when the image reached `path` completely; a failed write leaves the previous file.
bool state_write_file(const char *path);
// True when the image was accepted and loaded. A refusal leaves the machine untouched.
//
// A title's `state_read_extra` takes part in the dry run: it is called on a stream that moves no
// bytes (its `peek` shows them) and must then change nothing; it refuses by setting the
// stream's `failed`, which refuses the whole image before the machine is touched. A title that
// also writes a block refuses a current-version image that ends without one.
bool state_load_buffer(const u8 *bytes, u64 length);
bool state_load_file(const char *path);
// The file name of slot 0..11 or the quick slot 12; false for another slot or when it does not fit.
bool state_slot_path(int slot, char *out, size_t capacity);
// Mode 1 saves the slot, any other mode loads it. False when that failed.
bool state_slot(int mode, int slot);
// Creates the saves directory (an existing one is fine). False when it is not there afterwards.
bool save_dirs_create();

// Why the last load or save of a state failed (each entry point above sets it; one that works
// clears it). The whole reason with its file, for the log and the exit box: "Unable to write
// saves/save2.sav: no space left on the disk", "Unable to load saves/save0.sav: the file is
// damaged (the image is truncated)".
const char *state_failure_line();
// Whether it failed because nothing was there to load: no file, or one of 0 bytes.
bool state_failure_empty();
// The one way a failed load or save is said: writes the log line (the subject and the whole
// reason) and returns the words for the screen, short enough for a toast: "<subject> load
// failed: <reason>" ("Slot 1 load failed: the file is damaged", "Autosave save failed: no space
// left on the disk").
std::string state_failure_say(const char *subject, bool save);
