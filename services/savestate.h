// Save-state images: an 8-byte header, the machine state image and the title's own block, in
// memory or in files (written to a temporary beside the target and moved into place), loaded
// only after a dry run over the whole image has accepted it; the numbered slots and the quick
// slot under "saves".
#pragma once

#include <cstddef>
#include <string>
#include <vector>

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
// The whole of a state file, as state_load_file reads it: false (with the failure set, "empty"
// for a missing file or one of 0 bytes) when there is nothing to load.
bool state_read_file(const char *path, std::vector<u8> *bytes);
// Loads what state_read_file gave of `path`, as state_load_file does (a failure names the file).
bool state_load_read_file(const char *path, const std::vector<u8> &bytes);
// The save RAM inside an image, as a load would put it in the cartridge (the image is checked as
// a load checks it, and the machine is not touched): `sram` points into `bytes`. A cartridge
// without save RAM gives true with none. False, with the failure set, for an image a load refuses.
bool state_image_save_ram(const u8 *bytes, u64 length, const u8 **sram, u64 *sram_length);
// The file name of slot 0..11 or the quick slot 12; false for another slot or when it does not fit.
bool state_slot_path(int slot, char *out, size_t capacity);
// Mode 1 saves the slot, any other mode loads it. False when that failed.
bool state_slot(int mode, int slot);
// Creates the saves directory (an existing one is fine). False when it is not there afterwards.
bool save_dirs_create();
// A save file no run could load may hold the newest play: before anything writes its name it
// moves to the first free of `stem` + `ext`, `stem` + "-2" + `ext` ... "-99" (a link that leads
// nowhere takes its name too). True with the name in `kept`; false with why in `error` (and the
// name tried in `kept`).
bool save_file_set_aside(const std::string &path, const std::string &stem, const char *ext, std::string *kept,
                         std::string *error);
// The name save_file_set_aside would move a file to now: "" when every one is taken.
std::string save_file_aside_name(const std::string &stem, const char *ext);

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
