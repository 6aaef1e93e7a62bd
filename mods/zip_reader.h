// The small ZIP reader of mod packages: the whole archive read under a size limit, the central
// directory parsed with strict limits, entry names checked, and every entry (stored or
// DEFLATE) extracted with its size and CRC-32 verified. No encryption, multi-part or ZIP64.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

constexpr uint64_t kZipMaxArchiveBytes = 0x10000000;   // 256 MiB
constexpr uint64_t kZipMaxExpandedBytes = 0x10000000;  // sum of uncompressed sizes
constexpr uint32_t kZipMaxEntries = 4096;
constexpr size_t kZipMaxNameBytes = 512;

struct ZipEntry {
  std::string name;  // as stored, backslashes turned into slashes, a trailing slash kept
  uint16_t method = 0;
  uint32_t crc32 = 0;
  uint32_t compressed_size = 0;
  uint32_t uncompressed_size = 0;
  uint32_t local_header_offset = 0;
  bool is_directory = false;
};

// Reads a whole file of at most 256 MiB.
bool mod_read_file_limited(const std::string &path, std::vector<uint8_t> &out, std::string *error);
bool zip_read_central_directory(const std::vector<uint8_t> &archive, std::vector<ZipEntry> &entries,
                                std::string *error);
// Whether an entry name stays inside the folder it is extracted to, on every platform.
bool zip_path_is_safe(const std::string &name);
// Whether a text can be one file or folder name, stored as written on every platform: what
// zip_path_is_safe asks of each element of a name (no control character, no character Windows
// refuses, no trailing dot or space, no device name), and neither ".", ".." nor a separator.
bool zip_name_is_one_element(const std::string &name);
// Writes every entry below `target` (created with its parents), in list order.
bool zip_extract_to_directory(const std::vector<uint8_t> &archive, const std::vector<ZipEntry> &entries,
                              const std::string &target, std::string *error);
