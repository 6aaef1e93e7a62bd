// Small services of the whole host: the environment lookup with the title's own prefix, the
// ROM file search, the expected identity, the catalog's expected-row test, the launcher's
// header description, and starting this program again with new arguments.
#pragma once

#include <cstddef>

#include "runtime/base/types.h"

struct RomCatalogEntry;

// "DROVANE_<name>" when set and not empty, else "<prefix>_<name>" of the descriptor's prefix
// when that is set and not empty, else null. Names are cut to 95 characters.
const char *host_getenv(const char *name);
// 1 and the full path of the first ROM file found under the descriptor's ROM file name (and its
// .smc/.sfc/.SMC forms) or the fallback names; 0 and an empty buffer otherwise.
int host_find_rom(char *out, size_t size);
// 1 with the decoded digest and CRC when the descriptor gives exactly 64 and 8 hex digits.
int host_decode_expected_identity(u8 sha256[32], u32 *crc32);
int host_catalog_row_is_expected(const RomCatalogEntry *row);
int host_launcher_describe_rom(void *context, const u8 *rom, size_t size, char *out, size_t out_size);

// Starts a new process of this executable with the arguments (not counting the program);
// 1 when it started.
int host_relaunch_self(int argc, const char *const *argv);
// The quoted command line of a relaunch: every item in double quotes with backslashes doubled
// where the quote rules need it, separated by spaces. False when it exceeds 8191 characters.
bool host_relaunch_command_line(const char *exe, int argc, const char *const *argv, char *out, size_t size);
