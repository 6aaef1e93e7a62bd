// The launcher page library's small INI editor: sets one key of one section in place, keeping
// every other line, so binding code can change a single setting of a player-edited file.
#pragma once

// Replaces the key's line in the section (or a commented-out "# key =" line there), else adds it
// after the section's last non-blank line, else appends the section. Line ends become LF.
// False when the file could not be written.
bool launcher_ini_set_value(const char *path, const char *section, const char *key, const char *value);
