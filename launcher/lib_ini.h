// The launcher page library's small INI editor: sets keys of one section in place, keeping every
// other line, so binding code can change single settings of a player-edited file; and the whole-
// file read the binding code shares, which tells a missing file from one it cannot read.
#pragma once

#include <cstddef>
#include <string>

enum LauncherFileRead : int {
  kLauncherFileRead = 0,
  kLauncherFileMissing = 1,     // no file of that name: counts as empty
  kLauncherFileUnreadable = 2,  // there, but not readable (a folder, no permission, a read error)
};

// The whole file in a malloc'd buffer with a terminating zero (free it); null when it is missing
// or cannot be read, which `status` (optional) tells apart. `length` is optional.
char *launcher_read_file(const char *path, size_t *length, LauncherFileRead *status);

// The same read into a string (emptied first, and left empty unless the file was read).
LauncherFileRead launcher_read_text(const char *path, std::string *text);

// Replaces the key's line in the section (or a commented-out "# key =" line there), else adds it
// after the section's last non-blank line, else appends the section. Line ends become LF; the
// new file goes beside the old one and is moved into place. False, with one stderr line, when
// the file exists but cannot be read (it is left alone), when it cannot be written, or when the
// section or key could break the file's structure (a line end, "]" in a section, "=" in a key).
// Line ends in the value are dropped.
bool launcher_ini_set_value(const char *path, const char *section, const char *key, const char *value);

// Several keys of one section in one rewrite, each set as launcher_ini_set_value would, in order:
// the file takes all of them or none.
bool launcher_ini_set_values(const char *path, const char *section, const char *const *keys,
                             const char *const *values, int count);

// Several keys of one section in one rewrite: `lines[i]` (already formatted, no line end)
// replaces the line of `keys[i]` as launcher_ini_set_value would. `exact_section` compares the
// section name with its letter case, for files whose readers do.
bool launcher_ini_set_lines(const char *path, const char *section, const char *const *keys,
                            const char *const *lines, int count, bool exact_section);
