#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "mods/zip_inflate.h"
#include "support/test_files.h"
#include "tests/mods/zip_test_util.h"

namespace {

// Reads the fixture files the generator writes: little-endian u32 counts and byte runs.
struct FixtureReader {
  const Bytes &file;
  size_t pos = 0;
  bool done() const { return pos >= file.size(); }
  uint8_t u8() { return file[pos++]; }
  uint32_t u32() {
    uint32_t v;
    memcpy(&v, file.data() + pos, 4);
    pos += 4;
    return v;
  }
  Bytes bytes(size_t n) {
    Bytes b(file.begin() + long(pos), file.begin() + long(pos + n));
    pos += n;
    return b;
  }
};

bool inflate(const Bytes &stream, size_t expected, Bytes *out = nullptr) {
  Bytes local;
  bool ok = zip_inflate(stream.data(), stream.size(), expected, out ? *out : local);
  return ok;
}

TEST(ZipInflate, StreamsFromZlibAtEveryLevelAndStrategy) {
#ifndef DROVANE_DEFLATE_FIXTURES
  GTEST_SKIP() << "python3 was not found at configure time";
#else
  Bytes file = test_read_file(DROVANE_DEFLATE_FIXTURES);
  ASSERT_GT(file.size(), 4u);
  FixtureReader in{file};
  std::vector<Bytes> samples(in.u32());
  for (Bytes &s : samples) s = in.bytes(in.u32());
  int streams = 0;
  while (!in.done()) {
    const unsigned index = in.u8(), level = in.u8(), strategy = in.u8();
    const Bytes stream = in.bytes(in.u32());
    ASSERT_LT(index, samples.size());
    const Bytes &want = samples[index];
    SCOPED_TRACE("sample " + std::to_string(index) + " level " + std::to_string(level) + " strategy " +
                 std::to_string(strategy));
    Bytes got;
    ASSERT_TRUE(inflate(stream, want.size(), &got));
    ASSERT_TRUE(got == want);
    EXPECT_FALSE(inflate(stream, want.size() + 1));
    if (!want.empty()) { EXPECT_FALSE(inflate(stream, want.size() - 1)); }
    Bytes cut(stream.begin(), stream.end() - 1);
    EXPECT_FALSE(inflate(cut, want.size()));
    streams++;
  }
  EXPECT_EQ(streams, int(samples.size()) * 50);
#endif
}

TEST(ZipInflate, StoredBlocks) {
  EXPECT_TRUE(inflate({0x01, 0x00, 0x00, 0xFF, 0xFF}, 0));
  EXPECT_FALSE(inflate({0x01, 0x00, 0x00, 0xFF, 0xFE}, 0));  // length and complement disagree
  Bytes data = bytes_of(std::string(70000, 'q'));
  Bytes got;
  EXPECT_TRUE(inflate(deflate_stored(data), data.size(), &got));
  EXPECT_TRUE(got == data);
  EXPECT_FALSE(inflate(deflate_stored(data), data.size() - 1));
  EXPECT_FALSE(inflate({0x07}, 0));  // block type 3
  EXPECT_FALSE(inflate({}, 0));
  EXPECT_FALSE(inflate({0x00, 0x00, 0x00, 0xFF, 0xFF}, 0));  // never a final block
}

// Fixed-code helpers: literals below 144, the end code, lengths 257 and 285, distance codes.
void lit(BitWriter &w, unsigned c) { w.code(0x30 + c, 8); }
void end_block(BitWriter &w) { w.code(0, 7); }

TEST(ZipInflate, FixedBlockMatches) {
  {  // length 258 at distance 1 repeats the last byte
    BitWriter w;
    w.bits(1, 1);
    w.bits(1, 2);
    lit(w, 'a');
    w.code(0xC5, 8);  // symbol 285: length 258
    w.code(0, 5);     // distance 1
    end_block(w);
    Bytes got;
    ASSERT_TRUE(inflate(w.out, 259, &got));
    EXPECT_TRUE(got == bytes_of(std::string(259, 'a')));
  }
  for (unsigned dsym : {1u, 2u}) {  // distance 2 reaches the first byte; distance 3 is too far
    BitWriter w;
    w.bits(1, 1);
    w.bits(1, 2);
    lit(w, 'a');
    lit(w, 'b');
    w.code(1, 7);  // symbol 257: length 3
    w.code(dsym, 5);
    end_block(w);
    Bytes got;
    EXPECT_EQ(inflate(w.out, 5, &got), dsym == 1) << dsym;
    if (dsym == 1) { EXPECT_TRUE(got == bytes_of("ababa")); }
  }
  struct Bad {
    unsigned code, len;
    bool distance;
  } bad[] = {{0xC6, 8, false}, {0xC7, 8, false}, {30, 5, true}, {31, 5, true}};  // symbols 286, 287; distances 30, 31
  for (const Bad &b : bad) {
    BitWriter w;
    w.bits(1, 1);
    w.bits(1, 2);
    lit(w, 'a');
    if (b.distance) {
      w.code(1, 7);
      w.code(b.code, b.len);
    } else {
      w.code(b.code, b.len);
    }
    end_block(w);
    EXPECT_FALSE(inflate(w.out, 4)) << b.code;
  }
}

// A dynamic block whose code-length code gives every one of its 19 symbols 5 bits, so length
// symbol s is written as the 5-bit code s.
void dynamic_header(BitWriter &w, const std::vector<unsigned> &length_symbols, unsigned nlit, unsigned ndist) {
  w.bits(1, 1);
  w.bits(2, 2);
  w.bits(nlit - 257, 5);
  w.bits(ndist - 1, 5);
  w.bits(15, 4);
  for (int i = 0; i < 19; i++) w.bits(5, 3);
  for (unsigned s : length_symbols) w.code(s, 5);
}

Bytes incomplete_block(bool use_unassigned) {
  BitWriter w;
  w.bits(1, 1);
  w.bits(2, 2);
  w.bits(0, 5);   // 257 literal/length lengths
  w.bits(0, 5);   // one distance length
  w.bits(15, 4);  // all 19 code-length lengths
  for (int i = 0; i < 19; i++) w.bits(5, 3);
  // Symbols 0..64 zero (18: 11 + 54), 'A' = 1, 66..255 zero (18: 11 + 127, then 18: 11 + 41), 256 = 2, distance 0 = 1.
  w.code(18, 5), w.bits(54, 7);
  w.code(1, 5);
  w.code(18, 5), w.bits(127, 7);
  w.code(18, 5), w.bits(41, 7);
  w.code(2, 5);
  w.code(1, 5);
  // Codes: 'A' = 0, end = 10, 11 unassigned.
  w.code(0, 1);
  w.code(0, 1);
  if (use_unassigned) w.code(3, 2);
  w.code(2, 2);
  return w.out;
}

TEST(ZipInflate, DynamicBlocks) {
  Bytes got;
  EXPECT_TRUE(inflate(incomplete_block(false), 2, &got));
  EXPECT_TRUE(got == bytes_of("AA"));
  EXPECT_FALSE(inflate(incomplete_block(true), 2));
  Bytes block = incomplete_block(false);
  for (size_t n = 0; n < block.size(); n++) EXPECT_FALSE(inflate(Bytes(block.begin(), block.begin() + long(n)), 2)) << n;

  {  // a repeat of the previous length before any length
    BitWriter w;
    dynamic_header(w, {16}, 257, 1);
    w.bits(0, 2);
    EXPECT_FALSE(inflate(w.out, 0));
  }
  {  // a run of zeros past the declared count (257 + 1 lengths)
    BitWriter w;
    dynamic_header(w, {18}, 257, 1);
    w.bits(127, 7);
    w.code(18, 5), w.bits(127, 7);
    w.code(18, 5), w.bits(0, 7);
    EXPECT_FALSE(inflate(w.out, 0));
  }
  {  // three one-bit codes over-subscribe the literal/length code
    BitWriter w;
    dynamic_header(w, {1, 1}, 257, 1);
    w.code(18, 5), w.bits(127, 7);
    w.code(18, 5), w.bits(105, 7);  // symbols 2..255 zero
    w.code(1, 5);                  // 256 = 1 bit
    w.code(1, 5);                  // distance
    w.code(0, 1);
    EXPECT_FALSE(inflate(w.out, 1));
  }
  {  // no distance codes at all
    BitWriter w;
    dynamic_header(w, {1}, 257, 1);
    w.code(18, 5), w.bits(127, 7);
    w.code(18, 5), w.bits(106, 7);
    w.code(1, 5);  // 256
    w.code(0, 5);  // distance 0 has no code
    w.code(1, 1);
    EXPECT_FALSE(inflate(w.out, 0));
  }
}

// The work besides the output is counted against what an archive of the stream's size may ask
// for: zlib's smallest blocks (memLevel 1, 3, 4, Z_RLE at memLevel 1) and a sync flush every
// 2 KiB decode within what their own size allows, without the room every archive has; a stream
// of nothing but code tables is refused once it costs more, and one budget serves all the
// streams of an archive.
TEST(ZipInflate, WorkComesOutOfABudgetOfTheArchivesSize) {
#ifdef DROVANE_DEFLATE_SMALL_BLOCKS
  const Bytes file = test_read_file(DROVANE_DEFLATE_SMALL_BLOCKS);
  ASSERT_GT(file.size(), 4u);
  FixtureReader in{file};
  const Bytes text = in.bytes(in.u32());
  int kinds = 0;
  while (!in.done()) {
    const unsigned kind = in.u8();
    const Bytes stream = in.bytes(in.u32());
    SCOPED_TRACE("kind " + std::to_string(kind));
    ZipInflateBudget own;
    own.work = kZipInflateWorkPerByte * stream.size();
    Bytes got;
    ASSERT_TRUE(zip_inflate(stream.data(), stream.size(), text.size(), got, &own));
    EXPECT_TRUE(got == text);
    // Room to spare: half the budget is enough.
    EXPECT_GE(own.work, kZipInflateWorkPerByte * stream.size() / 2)
        << "used " << double(kZipInflateWorkPerByte * stream.size() - own.work) / double(stream.size()) << " a byte";
    kinds++;
  }
  EXPECT_EQ(kinds, 5);
#endif
  Bytes out;
  const Bytes thousand = deflate_empty_dynamic_blocks(1000);
  EXPECT_EQ(thousand.size(), (1000 * 58 + 7) / 8);
  ZipInflateBudget exact;
  exact.work = ~uint64_t(0);
  EXPECT_TRUE(zip_inflate(thousand.data(), thousand.size(), 0, out, &exact));
  const uint64_t cost = ~uint64_t(0) - exact.work;
  EXPECT_GT(cost, 1000u * 258);  // the code lengths each block reads, at least
  EXPECT_FALSE(exact.spent);
  ZipInflateBudget shared;
  shared.work = cost * 3 / 2;
  EXPECT_TRUE(zip_inflate(thousand.data(), thousand.size(), 0, out, &shared));
  EXPECT_FALSE(zip_inflate(thousand.data(), thousand.size(), 0, out, &shared));
  EXPECT_TRUE(shared.spent);

  // Stored blocks cost their header too: two empty stored blocks and a final one.
  const Bytes three = {0x00, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0x03, 0x00};
  ZipInflateBudget room;
  room.work = 3 * kZipInflateBlockWork;
  EXPECT_TRUE(zip_inflate(three.data(), three.size(), 0, out, &room));
  ZipInflateBudget tight;
  tight.work = 3 * kZipInflateBlockWork - 1;
  EXPECT_FALSE(zip_inflate(three.data(), three.size(), 0, out, &tight));
  EXPECT_TRUE(tight.spent);

  // Without a budget of the caller's, a stream has that of an archive of its own size: code
  // tables and nothing else outgrow it.
  EXPECT_EQ(zip_inflate_budget(1000).work, kZipInflateBaseWork + 1000 * kZipInflateWorkPerByte);
  const Bytes many = deflate_empty_dynamic_blocks(size_t(kZipInflateBaseWork / 64));
  EXPECT_FALSE(zip_inflate(many.data(), many.size(), 0, out));
}

TEST(ZipInflate, HuffmanTable) {
  ZipHuffmanTable t;
  const uint8_t canonical[] = {2, 1, 3, 3, 0};
  ASSERT_TRUE(zip_inflate_huffman_table(canonical, 5, t));
  EXPECT_EQ(t.counts[0], 1);
  EXPECT_EQ(t.counts[1], 1);
  EXPECT_EQ(t.counts[3], 2);
  EXPECT_EQ(t.symbols, (std::vector<uint16_t>{1, 0, 2, 3}));
  struct Case {
    std::vector<uint8_t> lengths;
    bool ok;
  } cases[] = {{{1, 1}, true}, {{1}, true}, {{1, 1, 1}, false}, {{0, 0}, false}, {{16}, false}, {{15, 15}, true}};
  for (const Case &c : cases)
    EXPECT_EQ(zip_inflate_huffman_table(c.lengths.data(), c.lengths.size(), t), c.ok) << c.lengths.size();
}

}  // namespace
