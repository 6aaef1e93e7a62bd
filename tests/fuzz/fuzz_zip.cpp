// Fuzz target for the archive reader: the first byte chooses between a raw DEFLATE stream
// (the next two bytes give the declared size) and a whole archive, whose central directory is
// read and whose entries are decoded and checked in memory as extraction would.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "mods/zip_inflate.h"
#include "mods/zip_reader.h"
#include "runtime/base/digest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  std::vector<uint8_t> out;
  if (data[0] & 1) {
    if (size < 3) return 0;
    const size_t expected = size_t(data[1]) | size_t(data[2]) << 8;
    zip_inflate(data + 3, size - 3, expected, out);
    return 0;
  }
  std::vector<uint8_t> archive(data + 1, data + size);
  std::vector<ZipEntry> entries;
  if (!zip_read_central_directory(archive, entries, nullptr)) return 0;
  for (const ZipEntry &e : entries) {
    if (e.is_directory || e.uncompressed_size > (1u << 20)) continue;
    const uint64_t local = e.local_header_offset;
    if (local + 30 > archive.size()) continue;
    const uint64_t start = local + 30 + (archive[local + 26] | archive[local + 27] << 8) +
                           (archive[local + 28] | archive[local + 29] << 8);
    if (start + e.compressed_size > archive.size()) continue;
    if (e.method == 8 && zip_inflate(archive.data() + start, e.compressed_size, e.uncompressed_size, out))
      crc32_buffer(out.data(), out.size());
  }
  return 0;
}
