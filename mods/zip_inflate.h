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

// Decodes a whole raw DEFLATE stream into `out`. True when the stream ended with a final block
// and exactly `expected_size` bytes came out; any inconsistency answers false.
bool zip_inflate(const uint8_t *data, size_t size, size_t expected_size, std::vector<uint8_t> &out);
