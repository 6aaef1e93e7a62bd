#include "mods/zip_inflate.h"

#include <cstring>
#include <memory>

bool zip_inflate_huffman_table(const uint8_t *lengths, size_t count, ZipHuffmanTable &out) {
  memset(out.counts, 0, sizeof out.counts);
  out.symbols.clear();
  // Eight lengths at a time where they are all 0, as most are in a block of few codes: setting
  // one up then costs about as much as its codes.
  auto zero_run = [&](size_t i) {
    if (i + 8 > count) return false;
    uint64_t eight;
    memcpy(&eight, lengths + i, 8);
    return eight == 0;
  };
  for (size_t i = 0; i < count;) {
    if (zero_run(i)) {
      out.counts[0] = uint16_t(out.counts[0] + 8);
      i += 8;
      continue;
    }
    if (lengths[i] > 15) return false;
    out.counts[lengths[i++]]++;
  }
  if (out.counts[0] == count) return false;
  int available = 1;
  for (int len = 1; len <= 15; len++) {
    available = available * 2 - out.counts[len];
    if (available < 0) return false;
  }
  uint16_t offsets[16];
  offsets[1] = 0;
  for (int len = 1; len < 15; len++) offsets[len + 1] = uint16_t(offsets[len] + out.counts[len]);
  out.symbols.resize(count - out.counts[0]);
  for (size_t i = 0; i < count;) {
    if (zero_run(i)) {
      i += 8;
      continue;
    }
    if (lengths[i] != 0) out.symbols[offsets[lengths[i]]++] = uint16_t(i);
    i++;
  }
  return true;
}

namespace {

// Codes up to this many bits decode with one table look-up; longer ones walk the counts.
constexpr int kFastBits = 10;

// A code's canonical table plus a look-up of its short codes by their next `bits` input bits
// (least significant bit first); each entry holds symbol << 4 | length, 0 for a miss. The look-up
// is as wide as the code needs and its symbols fill, so a code of a few symbols costs a few
// entries to set up, whatever lengths it gives them.
struct Code {
  ZipHuffmanTable table;
  unsigned bits = 0;
  uint16_t fast[1 << kFastBits];
};

// Sets a code up; `work` grows by what that cost (the symbols placed and the look-up filled).
bool build_code(const uint8_t *lengths, size_t count, Code &code, uint64_t &work) {
  if (!zip_inflate_huffman_table(lengths, count, code.table)) return false;
  const size_t coded = code.table.symbols.size();
  unsigned longest = 0, room = 1;
  for (unsigned len = 1; len <= 15; len++)
    if (code.table.counts[len]) longest = len;
  while ((1u << room) < coded * 4 && room < kFastBits) room++;
  code.bits = longest < room ? longest : room;
  const unsigned entries = 1u << code.bits;
  work += count + entries;
  memset(code.fast, 0, entries * sizeof code.fast[0]);
  unsigned next = 0;
  size_t index = 0;
  for (unsigned len = 1; len <= 15; len++) {
    for (unsigned n = 0; n < code.table.counts[len]; n++, index++, next++) {
      if (len > code.bits) continue;
      unsigned reversed = 0;
      for (unsigned b = 0; b < len; b++) reversed |= ((next >> b) & 1u) << (len - 1 - b);
      const uint16_t entry = uint16_t(code.table.symbols[index] << 4 | len);
      for (unsigned k = reversed; k < entries; k += 1u << len) code.fast[k] = entry;
    }
    next <<= 1;
  }
  return true;
}

struct BitReader {
  const uint8_t *data;
  size_t size;
  size_t pos = 0;
  uint64_t bits = 0;
  unsigned count = 0;

  // Tops the buffer up to at least 56 bits while input remains.
  void refill() {
    if (pos + 8 <= size) {
      uint64_t word;
      memcpy(&word, data + pos, 8);
      word = le64(word);
      bits |= word << count;
      pos += (63 - count) >> 3;
      count |= 56;
      return;
    }
    while (count <= 56 && pos < size) {
      bits |= uint64_t(data[pos++]) << count;
      count += 8;
    }
  }

  static uint64_t le64(uint64_t v) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return __builtin_bswap64(v);
#else
    return v;
#endif
  }

  void consume(unsigned n) {
    bits >>= n;
    count -= n;
  }

  bool take(unsigned n, unsigned &value) {
    if (count < n) {
      refill();
      if (count < n) return false;
    }
    value = unsigned(bits & ((uint64_t(1) << n) - 1));
    consume(n);
    return true;
  }

  // Hands back the whole bytes still buffered, after dropping bits up to a byte boundary.
  void align_to_byte() {
    consume(count & 7);
    pos -= count >> 3;
    bits = 0;
    count = 0;
  }
};

// The code-by-code walk of the canonical table, one input bit at a time.
bool decode_slow(BitReader &in, const ZipHuffmanTable &t, unsigned &symbol) {
  int code = 0, first = 0, index = 0;
  for (int len = 1; len <= 15; len++) {
    unsigned bit;
    if (!in.take(1, bit)) return false;
    code |= int(bit);
    const int n = t.counts[len];
    if (code - first < n) {
      size_t at = size_t(index + code - first);
      if (at >= t.symbols.size()) return false;
      symbol = t.symbols[at];
      return true;
    }
    index += n;
    first += n;
    first <<= 1;
    code <<= 1;
  }
  return false;
}

inline bool decode(BitReader &in, const Code &c, unsigned &symbol) {
  if (in.count < 15) in.refill();
  const uint16_t e = c.fast[in.bits & ((1u << c.bits) - 1)];
  const unsigned len = e & 15u;
  if (len != 0 && len <= in.count) {
    in.consume(len);
    symbol = e >> 4;
    return true;
  }
  return decode_slow(in, c.table, symbol);
}

const uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                  31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
const uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
const uint16_t kDistBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
const uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
const uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

struct FixedCodes {
  Code literal, distance;
  FixedCodes() {
    uint8_t lengths[288];
    for (int i = 0; i < 288; i++) lengths[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
    uint64_t work = 0;
    build_code(lengths, 288, literal, work);
    uint8_t dist[32];
    memset(dist, 5, sizeof dist);
    build_code(dist, 32, distance, work);
  }
};

const FixedCodes &fixed_codes() {
  static const FixedCodes codes;
  return codes;
}

bool read_dynamic_codes(BitReader &in, Code &lengths_code, Code &literal, Code &distance, uint64_t &work) {
  unsigned hlit, hdist, hclen;
  if (!in.take(5, hlit) || !in.take(5, hdist) || !in.take(4, hclen)) return false;
  const unsigned nlit = hlit + 257, ndist = hdist + 1, nclen = hclen + 4;
  uint8_t clen[19] = {};
  for (unsigned i = 0; i < nclen; i++) {
    unsigned v;
    if (!in.take(3, v)) return false;
    clen[kCodeLengthOrder[i]] = uint8_t(v);
  }
  if (!build_code(clen, 19, lengths_code, work)) return false;
  uint8_t lengths[288 + 32];
  const unsigned total = nlit + ndist;
  unsigned n = 0;
  while (n < total) {
    unsigned sym;
    if (!decode(in, lengths_code, sym)) return false;
    if (sym < 16) {
      lengths[n++] = uint8_t(sym);
      continue;
    }
    unsigned repeat, extra;
    uint8_t value = 0;
    if (sym == 16) {
      if (n == 0 || !in.take(2, extra)) return false;
      value = lengths[n - 1];
      repeat = 3 + extra;
    } else if (sym == 17) {
      if (!in.take(3, extra)) return false;
      repeat = 3 + extra;
    } else {
      if (!in.take(7, extra)) return false;
      repeat = 11 + extra;
    }
    if (n + repeat > total) return false;
    memset(lengths + n, value, repeat);
    n += repeat;
  }
  return build_code(lengths, nlit, literal, work) && build_code(lengths + nlit, ndist, distance, work);
}

bool inflate_block(BitReader &in, const Code &literal, const Code &distance, uint8_t *out, size_t &produced,
                   size_t expected) {
  for (;;) {
    unsigned sym;
    if (!decode(in, literal, sym)) return false;
    if (sym < 256) {
      if (produced >= expected) return false;
      out[produced++] = uint8_t(sym);
      continue;
    }
    if (sym == 256) return true;
    if (sym > 285) return false;
    unsigned extra, length = kLengthBase[sym - 257];
    if (!in.take(kLengthExtra[sym - 257], extra)) return false;
    length += extra;
    unsigned dsym;
    if (!decode(in, distance, dsym) || dsym > 29) return false;
    unsigned dist = kDistBase[dsym];
    if (!in.take(kDistExtra[dsym], extra)) return false;
    dist += extra;
    if (dist > produced || length > expected - produced) return false;
    uint8_t *dst = out + produced;
    const uint8_t *src = dst - dist;
    if (dist >= length) {
      memcpy(dst, src, length);
    } else if (dist == 1) {
      memset(dst, *src, length);
    } else {
      for (unsigned i = 0; i < length; i++) dst[i] = src[i];
    }
    produced += length;
  }
}

bool spend(ZipInflateBudget &budget, uint64_t work) {
  if (work > budget.work) {
    budget.work = 0;
    budget.spent = true;
    return false;
  }
  budget.work -= work;
  return true;
}

}  // namespace

ZipInflateBudget zip_inflate_budget(uint64_t archive_bytes) {
  ZipInflateBudget b;
  b.work = kZipInflateBaseWork + kZipInflateWorkPerByte * archive_bytes;
  return b;
}

bool zip_inflate(const uint8_t *data, size_t size, size_t expected_size, std::vector<uint8_t> &out,
                 ZipInflateBudget *budget) {
  ZipInflateBudget own = zip_inflate_budget(size);
  if (!budget) budget = &own;
  out.clear();
  out.resize(expected_size);
  BitReader in{data, size};
  size_t produced = 0;
  bool ok = false;
  std::unique_ptr<Code[]> dynamic;  // the code-length, literal and distance codes, made at the first dynamic block
  for (;;) {
    unsigned final_block, type;
    if (!in.take(1, final_block) || !in.take(2, type)) break;
    // What a block costs besides its output: reading its header, and for one with codes of its
    // own the code lengths read and the tables set up.
    uint64_t work = kZipInflateBlockWork;
    if (type == 0) {
      in.align_to_byte();
      if (in.size - in.pos < 4) break;
      const unsigned len = unsigned(in.data[in.pos]) | unsigned(in.data[in.pos + 1]) << 8;
      const unsigned nlen = unsigned(in.data[in.pos + 2]) | unsigned(in.data[in.pos + 3]) << 8;
      in.pos += 4;
      if (((len + nlen) & 0xFFFF) != 0xFFFF) break;
      if (len > expected_size - produced || len > in.size - in.pos) break;
      if (len) memcpy(out.data() + produced, in.data + in.pos, len);
      in.pos += len;
      produced += len;
    } else if (type == 1) {
      const FixedCodes &f = fixed_codes();
      if (!spend(*budget, work) || !inflate_block(in, f.literal, f.distance, out.data(), produced, expected_size))
        break;
      work = 0;
    } else if (type == 2) {
      if (!dynamic) dynamic = std::make_unique<Code[]>(3);
      if (!read_dynamic_codes(in, dynamic[2], dynamic[0], dynamic[1], work)) break;
      if (!spend(*budget, work) || !inflate_block(in, dynamic[0], dynamic[1], out.data(), produced, expected_size))
        break;
      work = 0;
    } else {
      break;
    }
    if (!spend(*budget, work)) break;
    if (final_block) {
      ok = produced == expected_size;
      break;
    }
  }
  out.resize(produced);
  return ok;
}
