// Rewriting config.ini in place: a fixed table of the settings that change at run time replaces
// their lines, missing ones are added to their section or a new one, and everything else the
// player wrote (comments, hotkeys, bindings, unknown keys) stays.
#pragma once

#include <cstddef>
#include <string>

#include "runtime/base/types.h"

struct ConfigKvsRow {
  const char *section;
  const char *key;
  std::string value;  // whole, however long (a Shader path of any length the system takes)
  bool written;  // emitted, or not to be emitted at all
};

constexpr int kConfigKvsRows = 38;

// Rewrites the file (null means "config.ini") beside itself with ".tmp" and moves it into place,
// with the settings that differ from what the file holds (config_settings_on_file); the file is
// not touched when none does. Where no file stands, the new one is the generated text
// (host_default_config_text) with those settings in it.
void WriteConfigFile(const char *path);
// The same in-place rewrite with a caller's own rows (a launcher writing only the keys it shows);
// rows already marked written are left out. True when the file was replaced or nothing was to
// be written; false when it was not replaced.
bool config_write_rows(const char *path, ConfigKvsRow *rows, int count);

// Whether WriteConfigFile writes this key (any letter case): a writer of its own rows leaves
// such a key to it.
bool config_write_owns(const char *section, const char *key);

void config_kvs_set(ConfigKvsRow *rows, const char *section, const char *key, const char *format, ...)
    __attribute__((format(printf, 4, 5)));
ConfigKvsRow *config_kvs_find_row(ConfigKvsRow *rows, int count, const char *section, const char *key);

struct ConfigOut {
  char *data;
  size_t length;
  size_t capacity;
};
void config_out_append(ConfigOut *out, const char *text, size_t length);
void config_out_append(ConfigOut *out, const char *text);
void config_kvs_emit_row(ConfigOut *out, ConfigKvsRow *row);
