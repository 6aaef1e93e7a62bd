// Builds small ZIP archives and DEFLATE streams for the archive and installer tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/base/digest.h"
#include "runtime/base/le_bytes.h"

using Bytes = std::vector<uint8_t>;

inline Bytes bytes_of(const std::string &s) { return Bytes(s.begin(), s.end()); }

// A valid DEFLATE stream of stored blocks (the last one final).
inline Bytes deflate_stored(const Bytes &data) {
  Bytes out;
  size_t pos = 0;
  do {
    size_t n = data.size() - pos > 65535 ? 65535 : data.size() - pos;
    bool last = pos + n == data.size();
    out.push_back(last ? 1 : 0);
    out.push_back(uint8_t(n));
    out.push_back(uint8_t(n >> 8));
    out.push_back(uint8_t(~n));
    out.push_back(uint8_t(~n >> 8));
    out.insert(out.end(), data.begin() + long(pos), data.begin() + long(pos + n));
    pos += n;
  } while (pos < data.size());
  return out;
}

// Writes bits least significant first, Huffman codes most significant bit first.
struct BitWriter {
  Bytes out;
  unsigned used = 0;
  void bits(unsigned value, unsigned n) {
    for (unsigned i = 0; i < n; i++) {
      if (used == 0) out.push_back(0);
      out.back() |= uint8_t(((value >> i) & 1u) << used);
      used = (used + 1) & 7;
    }
  }
  void code(unsigned code, unsigned len) {
    for (unsigned i = len; i-- > 0;) bits((code >> i) & 1u, 1);
  }
};

// A DEFLATE stream of `count` dynamic blocks that produce nothing, the last one final: each
// block's codes are as small as the format allows (58 bits), the most work for the fewest bytes.
inline Bytes deflate_empty_dynamic_blocks(size_t count) {
  BitWriter w;
  for (size_t i = 0; i < count; i++) {
    w.bits(i + 1 == count ? 1 : 0, 1);
    w.bits(2, 2);
    w.bits(0, 5);  // 257 literal/length lengths
    w.bits(0, 5);  // one distance length
    w.bits(1, 4);  // code-length lengths for 16, 17, 18, 0 and 8
    for (unsigned len : {0u, 0u, 1u, 0u, 1u}) w.bits(len, 3);
    // 18 is the code 1, 8 the code 0: 138 + 118 zeros, then the end code and the one distance 8 bits.
    w.code(1, 1), w.bits(127, 7);
    w.code(1, 1), w.bits(107, 7);
    w.code(0, 1);
    w.code(0, 1);
    w.code(0, 8);  // the end of the block: the only literal/length code, eight zero bits
  }
  return w.out;
}

// A DEFLATE stream of one fixed-code block: `data` as literals, except that each run of one byte
// goes out as matches of 258 bytes at distance 1, so long runs take little room.
inline Bytes deflate_fixed_runs(const Bytes &data) {
  BitWriter w;
  w.bits(1, 1);
  w.bits(1, 2);
  auto literal = [&w](uint8_t c) {
    if (c < 144) w.code(0x30u + c, 8);
    else w.code(0x190u + (c - 144u), 9);
  };
  for (size_t i = 0; i < data.size();) {
    literal(data[i]);
    size_t run = 0;
    while (i + 1 + run < data.size() && data[i + 1 + run] == data[i]) run++;
    for (size_t m = 0; m < run / 258; m++) {
      w.code(0xC5, 8);  // length 258
      w.code(0, 5);     // distance 1
    }
    for (size_t k = 0; k < run % 258; k++) literal(data[i]);
    i += 1 + run;
  }
  w.code(0, 7);
  return w.out;
}

struct TestZipEntry {
  std::string name;
  Bytes data;             // the uncompressed bytes
  uint16_t method = 0;    // 8 stores `data` as stored DEFLATE blocks unless `compressed` is given
  Bytes compressed;       // the payload as written, when not derived from `data`
  uint16_t flags = 0;
  bool descriptor = false;  // sizes and CRC only after the data, zero in the local header
  int64_t crc_override = -1;
  int64_t size_override = -1;  // the uncompressed size the central directory declares
};

inline void put16(Bytes &b, uint32_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
inline void put32(Bytes &b, uint32_t v) {
  put16(b, v & 0xFFFF);
  put16(b, v >> 16);
}

inline Bytes test_zip_build(const std::vector<TestZipEntry> &entries, const std::string &comment = "",
                            int count_override = -1) {
  Bytes out, central;
  for (const TestZipEntry &e : entries) {
    Bytes payload = !e.compressed.empty() ? e.compressed : e.method == 8 ? deflate_stored(e.data) : e.data;
    const uint32_t crc = e.crc_override >= 0 ? uint32_t(e.crc_override) : crc32_buffer(e.data.data(), e.data.size());
    const uint32_t usize = e.size_override >= 0 ? uint32_t(e.size_override) : uint32_t(e.data.size());
    const uint32_t offset = uint32_t(out.size());
    const uint16_t flags = uint16_t(e.flags | (e.descriptor ? 8 : 0));
    put32(out, 0x04034B50);
    put16(out, 20);
    put16(out, flags);
    put16(out, e.method);
    put32(out, 0);
    put32(out, e.descriptor ? 0 : crc);
    put32(out, e.descriptor ? 0 : uint32_t(payload.size()));
    put32(out, e.descriptor ? 0 : usize);
    put16(out, uint32_t(e.name.size()));
    put16(out, 4);
    out.insert(out.end(), e.name.begin(), e.name.end());
    put32(out, 0xCAFE0000);  // an unknown extra field the reader skips
    out.insert(out.end(), payload.begin(), payload.end());
    if (e.descriptor) {
      put32(out, 0x08074B50);
      put32(out, crc);
      put32(out, uint32_t(payload.size()));
      put32(out, usize);
    }
    put32(central, 0x02014B50);
    put16(central, 20);
    put16(central, 20);
    put16(central, flags);
    put16(central, e.method);
    put32(central, 0);
    put32(central, crc);
    put32(central, uint32_t(payload.size()));
    put32(central, usize);
    put16(central, uint32_t(e.name.size()));
    put16(central, 0);
    put16(central, 3);
    put16(central, 0);
    put16(central, 0);
    put32(central, 0);
    put32(central, offset);
    central.insert(central.end(), e.name.begin(), e.name.end());
    central.insert(central.end(), {'c', 'm', 't'});
  }
  const uint32_t dir_offset = uint32_t(out.size());
  out.insert(out.end(), central.begin(), central.end());
  const uint32_t count = count_override >= 0 ? uint32_t(count_override) : uint32_t(entries.size());
  put32(out, 0x06054B50);
  put16(out, 0);
  put16(out, 0);
  put16(out, count);
  put16(out, count);
  put32(out, uint32_t(central.size()));
  put32(out, dir_offset);
  put16(out, uint32_t(comment.size()));
  out.insert(out.end(), comment.begin(), comment.end());
  return out;
}

// The offsets of the central directory's headers, in order (an archive without a comment).
inline std::vector<size_t> central_headers(const Bytes &zip) {
  const uint8_t *end = zip.data() + zip.size() - 22;
  size_t pos = le_get32(end + 16);
  std::vector<size_t> out;
  for (unsigned n = le_get16(end + 10); n > 0; n--) {
    out.push_back(pos);
    pos += 46 + size_t(le_get16(&zip[pos + 28])) + le_get16(&zip[pos + 30]) + le_get16(&zip[pos + 32]);
  }
  return out;
}
