// Builds small ZIP archives and DEFLATE streams for the archive and installer tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/base/digest.h"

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
