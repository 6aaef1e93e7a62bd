/*
 * Puts one small struct through the state stream and checks the positions, the bytes and the
 * failure flag. The same field-by-field routine sizes, writes, reads or skips, depending only on
 * how the stream was opened. Images go through exact and one-byte-short memory buffers, then
 * through stdio files. A file writer is finished before its file is closed, because buffered write
 * errors can surface that late.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "runtime/base/state_stream.h"
#include "support/test_files.h"

namespace {

// A stand-in for a machine part: a few fields of different sizes and one array.
struct Part {
  u8 flag;
  u16 word;
  u32 dword;
  u64 qword;
  u8 table[13];
};
// Packed size, 28 bytes. sizeof(Part) is usually larger because of alignment padding, which the
// image does not hold.
constexpr u64 kPartImage = 1 + 2 + 4 + 8 + 13;

// The call order is the image layout: flag at 0, word at 1, dword at 3, qword at 7, table at 15.
// The short-buffer checks rely on the table coming last.
void part_save_load(Part *p, StateStream *s) {
  state_field(s, p->flag);
  state_field(s, p->word);
  state_field(s, p->dword);
  state_field(s, p->qword);
  state_field(s, p->table);
}

// The scalars use differing bytes, so a swapped or shifted field shows up. The table runs 0, 17,
// ... 204, which still fits a u8.
Part sample() {
  Part p{};
  p.flag = 0xA5;
  p.word = 0xBEEF;
  p.dword = 0x12345678;
  p.qword = 0x0102030405060708ull;
  for (int i = 0; i < 13; i++) p.table[i] = u8(i * 17);
  return p;
}

// Compares by field, since a memcmp of the whole struct would also compare padding bytes.
bool same(const Part &a, const Part &b) {
  return a.flag == b.flag && a.word == b.word && a.dword == b.dword && a.qword == b.qword &&
         memcmp(a.table, b.table, 13) == 0;
}

TEST(StateStream, MemoryRoundTripAndExactCapacity) {
  Part src = sample();
  StateStream size = state_stream_open_sizing();
  part_save_load(&src, &size);
  ASSERT_FALSE(size.failed);
  ASSERT_EQ(size.position, kPartImage);

  std::vector<u8> image(kPartImage + 4, 0xEE);
  StateStream w = state_stream_open_mem(image.data(), kPartImage, true);
  part_save_load(&src, &w);
  EXPECT_FALSE(w.failed);
  EXPECT_EQ(w.position, kPartImage);

  Part dst{};
  StateStream r = state_stream_open_mem(image.data(), kPartImage, false);
  part_save_load(&dst, &r);
  EXPECT_FALSE(r.failed);
  EXPECT_TRUE(same(src, dst));

  // One byte short: the last transfer fails and nothing lands past the capacity.
  std::vector<u8> small(kPartImage + 4, 0xEE);
  StateStream ws = state_stream_open_mem(small.data(), kPartImage - 1, true);
  part_save_load(&src, &ws);
  EXPECT_TRUE(ws.failed);
  // The scalars fill bytes 0 to 14. The table needs 15 + 13 = 28 of 27 bytes, so it is refused
  // whole: even the bytes that would fit keep 0xEE.
  EXPECT_EQ(ws.position, kPartImage - 13);
  for (u64 i = kPartImage - 13; i < small.size(); i++) EXPECT_EQ(small[i], 0xEE) << i;

  // Reading past the end of a short image fails and leaves the field alone.
  Part partial{};
  // A nonzero marker is needed because the image's own table[0] is 0, so a partial copy would
  // otherwise go unnoticed.
  partial.table[0] = 0x77;
  StateStream rs = state_stream_open_mem(image.data(), kPartImage - 1, false);
  part_save_load(&partial, &rs);
  EXPECT_TRUE(rs.failed);
  EXPECT_EQ(partial.table[0], 0x77);
}

TEST(StateStream, ReadingWithoutBufferFailsAndOverflowFails) {
  Part p = sample();
  StateStream r = state_stream_open_mem(nullptr, 100, false);
  part_save_load(&p, &r);
  EXPECT_TRUE(r.failed);

  u8 b = 0;
  StateStream big = state_stream_open_sizing();
  // One more byte would wrap the position to 0, which must count as a failure even with no buffer
  // limit.
  big.position = UINT64_MAX;
  state_field(&big, b);
  EXPECT_TRUE(big.failed);
}

TEST(StateStream, SkipMovesLikeReadingAndTouchesNothing) {
  Part src = sample();
  std::vector<u8> image(kPartImage);
  StateStream w = state_stream_open_mem(image.data(), image.size(), true);
  part_save_load(&src, &w);

  Part untouched{};
  StateStream skip = state_stream_open_skip(image.data(), image.size());
  StateStream read = state_stream_open_mem(image.data(), image.size(), false);
  Part dst{};
  // Walk field by field, checking the positions stay in step.
  state_field(&skip, untouched.flag);
  state_field(&read, dst.flag);
  EXPECT_EQ(skip.position, read.position);
  // Jumps from the flag straight to the table, so both streams go from 1 to 14: only field sizes
  // matter.
  state_field(&skip, untouched.table);
  state_field(&read, dst.table);
  EXPECT_EQ(skip.position, read.position);
  EXPECT_TRUE(same(untouched, Part{}));

  StateStream s2 = state_stream_open_skip(image.data(), image.size());
  part_save_load(&untouched, &s2);
  EXPECT_FALSE(s2.failed);
  EXPECT_EQ(s2.position, kPartImage);
  u8 extra = 0;
  state_field(&s2, extra);
  EXPECT_TRUE(s2.failed);
  EXPECT_TRUE(same(untouched, Part{}));
}

TEST(StateStream, PeekRules) {
  u8 image[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  StateStream r = state_stream_open_mem(image, sizeof image, false);
  u8 two[2];
  u8 skipme[3];
  state_field(&r, skipme);
  // The offset counts from the current position: 3 + 1 = 4, where the bytes are 5 and 6. Peeking
  // leaves the position at 3.
  ASSERT_TRUE(state_stream_peek(&r, 1, two, 2));
  EXPECT_EQ(two[0], 5);
  EXPECT_EQ(two[1], 6);
  EXPECT_EQ(r.position, 3u);
  EXPECT_TRUE(state_stream_peek(&r, 3, two, 2));   // exactly to the end
  EXPECT_FALSE(state_stream_peek(&r, 4, two, 2));  // one past
  // 3 + UINT64_MAX wraps to 2, which would look in range if the sum were not guarded.
  EXPECT_FALSE(state_stream_peek(&r, UINT64_MAX, two, 2));

  StateStream w = state_stream_open_mem(image, sizeof image, true);
  EXPECT_FALSE(state_stream_peek(&w, 0, two, 1));
  StateStream f = state_stream_open_mem(image, sizeof image, false);
  f.failed = 1;
  EXPECT_FALSE(state_stream_peek(&f, 0, two, 1));
  StateStream beyond = state_stream_open_mem(image, sizeof image, false);
  // Position 9 lies past the 8-byte capacity, so even a zero-length peek is refused.
  beyond.position = 9;
  EXPECT_FALSE(state_stream_peek(&beyond, 0, two, 0));
}

TEST(StateStream, FileRoundTripShortReadAndFailingWrite) {
  TestDir dir;
  std::string path = dir.file("part.bin");
  Part src = sample();
  FILE *f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  StateStream w = state_stream_open_file(f, true);
  EXPECT_EQ(w.peek, nullptr);
  part_save_load(&src, &w);
  EXPECT_TRUE(state_stream_finish(&w));
  fclose(f);

  f = fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  Part dst{};
  StateStream r = state_stream_open_file(f, false);
  part_save_load(&dst, &r);
  EXPECT_FALSE(r.failed);
  EXPECT_TRUE(same(src, dst));
  u8 more = 0;
  state_field(&r, more);  // past the end
  EXPECT_TRUE(r.failed);
  fclose(f);

  // A stream that cannot write (the file is open for reading only) reports it.
  f = fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  StateStream bad = state_stream_open_file(f, true);
  part_save_load(&src, &bad);
  EXPECT_TRUE(bad.failed);
  fclose(f);

  StateStream none = state_stream_open_file(nullptr, true);
  EXPECT_TRUE(none.failed);
  part_save_load(&src, &none);  // does nothing, does not crash
}

#ifndef _WIN32
TEST(StateStream, FullDeviceIsReported) {
  FILE *f = fopen("/dev/full", "wb");
  if (!f) GTEST_SKIP() << "no /dev/full";
  Part src = sample();
  StateStream w = state_stream_open_file(f, true);
  part_save_load(&src, &w);  // small writes sit in the stdio buffer
  // The 28 bytes reach the device only on a flush, which fails for lack of space, so the error
  // appears here and not in the field writes.
  EXPECT_FALSE(state_stream_finish(&w));
  EXPECT_TRUE(w.failed);
  fclose(f);
}
#endif

}  // namespace
