// Page library: the file helpers media choice stands on (selection cache files, whole-file
// reads, safe copies, blank PlayStation memory cards) and the known-dump row match.
// Every writer here writes beside its target with ".tmp" and moves the result into place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "runtime/base/types.h"

struct LauncherRomRow;

constexpr size_t kMediaCachePathMax = 1100;  // a cache path that would reach this is skipped
// The most the library reads whole: a game file of any console it serves (a DS cartridge
// reaches 512 MiB), and any other file (saves, copies, password records).
constexpr uint64_t kMediaGameMaxBytes = uint64_t(512) << 20;
constexpr uint64_t kMediaFileMaxBytes = uint64_t(64) << 20;
constexpr size_t kPsxMemoryCardSize = 131072;

// directory + "/" + name ("/" left out after a separator; the name alone for an empty
// directory).
std::string media_cache_file_path(const char *directory, const char *name);
// The file at media_cache_file_path (directory, name): a non-empty value is written as one
// line, an empty value removes the file. False, with one stderr line, when the file was not
// written or removed (an empty name, a path of kMediaCachePathMax or more, a value holding a line
// break, a failed write); the file then holds what it held. Written by the host's selection-file
// writer.
bool media_write_cache_file(const char *directory, const char *name, const char *value);
// Copies source (at most kMediaFileMaxBytes) over target (through target + ".tmp"). False when
// either cannot be opened, a read or write fails, or both name the same file; the target is then
// as it was.
bool media_copy_file(const char *source, const char *target);
// The whole file in one malloc'd block of at least one byte (the caller frees it); false when it
// cannot be read or is larger than `limit`.
bool media_read_whole_file(const char *path, uint64_t limit, u8 **data, size_t *size);
// Equal paths, or equal file names (after the last "/" or "\") without regard to ASCII case.
bool media_same_file_name(const char *a, const char *b);
void media_format_psx_memory_card(u8 *buffer);
// Writes a blank card to a path that must not exist yet; 0 on success, -1 otherwise.
int media_create_psx_memory_card(const char *path);
// Every digest column the row sets equals the file's (any case), and at least one is set.
bool media_known_dump_matches(const LauncherRomRow *row, const char *sha256_hex, const char *sha1_hex,
                              const char *crc32_hex);
