// Small services of the whole host: the environment lookup with the title's own prefix, the
// ROM file search and reading, the expected identity, the catalog's expected-row test, the launcher's
// header description, finding or writing config.ini at start-up, and starting this program
// again with new arguments.
#pragma once

#include <cstddef>
#include <string>

#include "runtime/base/types.h"

enum PlatReadError : int;
enum SnesImageRefusal : int;

struct RomCatalogEntry;

// "DROVANE_<name>" when set and not empty, else "<prefix>_<name>" of the descriptor's prefix
// when that is set and not empty, else null. Names are cut to 95 characters.
const char *host_getenv(const char *name);
// The names a ROM of this title is looked for under, in order: the descriptor's ROM file name,
// the title's other usual names, then "rom.sfc" and "rom.smc", each followed by its forms with
// ".smc", ".sfc" and ".SMC" for its extension; none when the descriptor names no ROM file.
// Start-up's search, the launcher window's and the window's words telling the player how to
// name the file go by it.
constexpr int kHostRomNameCount = 16;
struct HostRomNames {
  int count;
  char name[kHostRomNameCount][512];
};
void host_rom_names(HostRomNames *out);
// 1 and the full path of the first ROM file found under those names, each looked for beside the
// program, then behind the ROM folders of the working directory; 0 and an empty buffer otherwise.
int host_find_rom(char *out, size_t size);
// The bytes of a ROM file as start-up loads them (free() them), or null with the loader's own
// reason for refusing it in `why`: a file that cannot be read (and why: not found, a folder, a
// named pipe, a path too long), an image too small or too large,
// a board the machine lacks.
// `kind`, when given, says the same as a kind: `unreadable` why the file could not be read
// (kPlatReadOk when it was), `image` why its bytes are no cartridge (kSnesImageTaken when they are).
struct HostRomRefusal {
  PlatReadError unreadable;
  SnesImageRefusal image;
};
char *host_read_rom_image(const char *path, u64 *size, const char **why, HostRomRefusal *kind = nullptr);
// The folders a ROM name is looked for behind, relative to the working directory, in order;
// the first is the name alone. Start-up's ROM search and resolution and the launcher window's
// search all use it.
constexpr int kHostRomPrefixCount = 7;
extern const char *const g_host_rom_prefixes[kHostRomPrefixCount];
// 1 with the decoded digest and CRC when the descriptor gives exactly 64 and 8 hex digits.
int host_decode_expected_identity(u8 sha256[32], u32 *crc32);
// Whether a catalog row is the dump this port expects: its SHA-256 equals the descriptor's
// 64-character one, hex letters compared without regard to case.
int host_catalog_row_is_expected(const RomCatalogEntry *row);
// Part of the launcher description: the cartridge header of a ROM in one sentence.
int host_launcher_describe_rom(void *context, const u8 *rom, size_t size, char *out, size_t out_size);
// A folder as it is named to the player, without the separators that end it; a root ("/",
// "C:\") keeps its own.
std::string without_trailing_separator(std::string dir);

// Start-up without --config: the working directory moves beside the executable when that is
// writable; otherwise to the nearest of the current directory and its two parents holding a
// config.ini of this program's (another program's is left as it is, with a line). Where none
// opens, the default text is written there (or, failing that, in the program's folder,
// exe_dir). The working directory is then the player's folder (player_dir). Ends with the host
// log line naming the directory. An existing file is never overwritten.
void host_anchor_config();
// With --config the run is not anchored: the player's folder is the working directory as it
// stands, and only a folder that takes no file is said. host_anchor_config settles it itself.
void host_settle_player_folder();
// Said once on screen when the player's folder is not the program's own: "Saves and settings
// are kept in <folder>", or "Progress cannot be saved in <folder>: <why>" when that folder takes
// no file. Null when there is nothing to say.
const char *host_player_folder_notice();
// The system's reason when the player's folder takes no file, else null.
const char *host_player_folder_unwritable();

// Starts a new process of this executable with the arguments (not counting the program);
// 1 when it started.
int host_relaunch_self(int argc, const char *const *argv);
// The quoted command line of a relaunch: every item in double quotes with backslashes doubled
// where the quote rules need it, separated by spaces. False (and an empty text) when it
// exceeds 8191 characters or the buffer.
bool host_relaunch_command_line(const char *exe, int argc, const char *const *argv, char *out, size_t size);
