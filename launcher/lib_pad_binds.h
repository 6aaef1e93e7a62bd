// The pad_binds store: a console's gamepad bindings in "input.ini" beside its other binding file.
// One mapping for every pad plus a profile per known pad (GUID, display name, deadzone, sources),
// described by a static binding layout (PadBindSpec); one store per layout, loaded lazily and
// written back whole per change.
#pragma once

#include <cstddef>

#include "runtime/base/types.h"

constexpr int kPadBindMaxActions = 24;
constexpr int kPadBindMaxDevices = 16;
constexpr int kPadBindMaxStores = 4;
constexpr int kPadBindSourceLen = 48;  // 47 characters and the terminator
constexpr int kPadBindPathLen = 1024;

// What one file family looks like. Static and read-only.
struct PadBindSpec {
  const char *const *action_names;     // lower case, one per action
  const char *const *default_sources;  // one per action
  i32 action_count;                    // used clamped to 0..24
  i32 dup_group_length;                // actions checked for d-pad duplicates
  i32 default_deadzone;                // percent
  i32 name_width;                      // name column; 0 or below: longest name, at least 11
  const char *header;                  // top of a new file
  const char *const *format_markers;   // null-terminated line prefixes of the current format, or null
  i32 dup_group_start;
};

// One known pad.
struct PadBindDevice {
  char guid[40];
  char name[64];
  i32 name_custom;  // 0 or 1
  i32 deadzone;     // percent
  char sources[kPadBindMaxActions][kPadBindSourceLen];
  i32 used;  // 0: free entry
};

struct PadBindStore {
  const PadBindSpec *spec;                               // null: the store is free
  char mapping[kPadBindMaxActions][kPadBindSourceLen];  // the file's [mapping]; empty: none set
  PadBindDevice devices[kPadBindMaxDevices];
  i32 loaded;
  char path[kPadBindPathLen];
  i32 read_failed;  // the file exists but could not be read: nothing is written over it
};

// The PlayStation (24 actions) and N64 (18 actions) file families.
extern const PadBindSpec kPadBindSpecPsx;
extern const PadBindSpec kPadBindSpecN64;

// ---- Generic operations; each starts with pad_binds_load(spec, path) ----
// The layout's store loaded from path (null path: "input.ini"); reloaded when the path changes.
// Null when no store is free ("[pad_binds] no free store ..." on stderr).
PadBindStore *pad_binds_load(const PadBindSpec *spec, const char *path);
// Known pad's deadzone clamped to 0..100; the layout's default for an empty or unknown GUID.
int pad_binds_deadzone(const PadBindSpec *spec, const char *path, const char *guid);
// Forgets the pad and writes the file. False when nothing was written: the pad was not known,
// or the write failed (the store then still knows the pad, as the file does).
bool pad_binds_delete_device(const PadBindSpec *spec, const char *path, const char *guid);
// Whether the store has an entry for the pad.
bool pad_binds_device_known(const PadBindSpec *spec, const char *path, const char *guid);
// The index-th known pad: GUID and display name (a missing or "Gamepad" name gives the pad
// label "Controller" / "Controller …<last 8>"). 1 when it exists, else 0.
int pad_binds_device_at(const PadBindSpec *spec, const char *path, int index, char *guid_out,
                        size_t guid_capacity, char *name_out, size_t name_capacity);
int pad_binds_device_count(const PadBindSpec *spec, const char *path);
// The source shown for an action: the pad's own, else the file's [mapping], else the default,
// else "(unbound)" (also for an action out of range).
void pad_binds_source_text(const PadBindSpec *spec, const char *path, const char *guid, int action, char *out,
                           size_t capacity);
// The pad's stored display name, or empty.
void pad_binds_device_name(const PadBindSpec *spec, const char *path, const char *guid, char *out,
                           size_t capacity);
int pad_binds_name_is_custom(const PadBindSpec *spec, const char *path, const char *guid);
// The changing operations below keep a change in the store only when the file was written.
// Stores a name of the user's own (name_custom 1) and writes the file.
bool pad_binds_rename_device(const PadBindSpec *spec, const char *path, const char *guid, const char *name);
// The pad's sources back to the layout's defaults; writes the file.
bool pad_binds_reset_device(const PadBindSpec *spec, const char *path, const char *guid);
// Name (when not empty), name_custom, deadzone (negative: the layout's default; capped at 100); writes.
bool pad_binds_save_profile(const PadBindSpec *spec, const char *path, const char *guid, const char *name,
                            int name_custom, int deadzone);

// A display name for a pad that has none: "Controller" for a GUID shorter than 8 characters (or
// none), else "Controller …" and the GUID's last 8 characters.
void pad_binds_label(const char *guid, char *out, size_t capacity);
// A device name as it may be written to a file: control characters and brackets removed, cut at
// a character boundary to capacity - 1 bytes, so it can never start a line or a section.
void bind_clean_device_name(const char *name, char *out, size_t capacity);

// out = the directory part of path (through the last '/' or '\') followed by name, cut to
// capacity - 1; no separator or no path gives the name alone; an empty name gives "".
void bind_sibling_path(const char *path, const char *name, char *out, size_t capacity);

// ---- PlayStation forms ----
int pad_binds_psx_deadzone(const char *path, const char *guid);
bool pad_binds_psx_delete_device(const char *path, const char *guid);
bool pad_binds_psx_device_known(const char *path, const char *guid);
int pad_binds_psx_device_at(const char *path, int index, char *guid_out, size_t guid_capacity, char *name_out,
                            size_t name_capacity);
int pad_binds_psx_device_count(const char *path);
void pad_binds_psx_source_text(const char *path, const char *guid, int action, char *out, size_t capacity);
void pad_binds_psx_device_name(const char *path, const char *guid, char *out, size_t capacity);
int pad_binds_psx_name_is_custom(const char *path, const char *guid);
bool pad_binds_psx_rename_device(const char *path, const char *guid, const char *name);
bool pad_binds_psx_reset_device(const char *path, const char *guid);
bool pad_binds_psx_save_profile(const char *path, const char *guid, const char *name, int name_custom,
                                int deadzone);

// ---- N64 forms ----
bool pad_binds_n64_delete_device(const char *path, const char *guid);
bool pad_binds_n64_device_known(const char *path, const char *guid);
int pad_binds_n64_name_is_custom(const char *path, const char *guid);
bool pad_binds_n64_rename_device(const char *path, const char *guid, const char *name);
bool pad_binds_n64_reset_device(const char *path, const char *guid);
bool pad_binds_n64_save_profile(const char *path, const char *guid, const char *name, int name_custom,
                                int deadzone);
void pad_binds_n64_source_text(const char *path, const char *guid, int action, char *out, size_t capacity);

// Tests: gives every store back, unloaded.
void pad_binds_reset_for_tests();
