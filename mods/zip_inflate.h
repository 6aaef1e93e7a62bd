// Our DEFLATE decoder (raw RFC 1951 streams, as ZIP entries hold them): canonical Huffman
// tables and a decoder that writes into a buffer whose final size is known in advance.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct ZipHuffmanTable {
  uint16_t counts[16];            // counts[n]: symbols with code length n (counts[0]: no code)
  std::vector<uint16_t> symbols;  // coded symbols by length, then by symbol number
};

// Builds the table of one code from its lengths (one per symbol). False when a length is above
// 15, when no symbol has a code, or when the lengths over-subscribe the code space.
bool zip_inflate_huffman_table(const uint8_t *lengths, size_t count, ZipHuffmanTable &out);

// What decoding may cost over every stream of one archive besides the bytes it produces, in
// units of one code length read or one table entry set up: each block costs kZipInflateBlockWork,
// and a block with codes of its own the lengths it reads and the tables it builds. The work an
// archive may ask for grows with its own size, so any stream a common encoder writes (zlib's
// smallest blocks, a sync flush every 2 KiB) decodes, while one made of nothing but code tables
// is refused once it has cost what an archive of its size could need.
constexpr uint64_t kZipInflateBlockWork = 16;
constexpr uint64_t kZipInflateBaseWork = uint64_t(1) << 24;
constexpr uint64_t kZipInflateWorkPerByte = 24;
struct ZipInflateBudget {
  uint64_t work = 0;   // left
  bool spent = false;  // a stream was refused because the work ran out
};
// The budget of an archive of `archive_bytes`.
ZipInflateBudget zip_inflate_budget(uint64_t archive_bytes);

// Decodes a whole raw DEFLATE stream into `out`. True when the stream ended with a final block
// and exactly `expected_size` bytes came out; any inconsistency answers false. The work is taken
// from `budget` (shared by the streams of one archive); without one the stream has the budget of
// an archive of its own size.
bool zip_inflate(const uint8_t *data, size_t size, size_t expected_size, std::vector<uint8_t> &out,
                 ZipInflateBudget *budget = nullptr);
