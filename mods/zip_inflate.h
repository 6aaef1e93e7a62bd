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

// What decoding may cost over every stream of one archive. A block costs work whatever it
// produces, and a block with codes of its own costs the most to set up, so both are counted: a
// stream of empty blocks is refused in a moment instead of being read block after block. No
// encoder comes near these counts: zlib's smallest default blocks hold 16 K symbols.
constexpr uint32_t kZipInflateMaxBlocks = 1u << 22;
constexpr uint32_t kZipInflateMaxCodedBlocks = 1u << 16;
struct ZipInflateBudget {
  uint32_t blocks = kZipInflateMaxBlocks;
  uint32_t coded_blocks = kZipInflateMaxCodedBlocks;
  bool spent = false;  // a stream was refused because a count ran out
};

// Decodes a whole raw DEFLATE stream into `out`. True when the stream ended with a final block
// and exactly `expected_size` bytes came out; any inconsistency answers false. The blocks are
// taken from `budget` (shared by the streams of one archive); without one the stream has a
// budget of its own.
bool zip_inflate(const uint8_t *data, size_t size, size_t expected_size, std::vector<uint8_t> &out,
                 ZipInflateBudget *budget = nullptr);
