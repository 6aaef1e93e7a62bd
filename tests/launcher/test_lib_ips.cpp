// The page library's IPS / IPS32 applier.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/lib_ips.h"

namespace {

using Bytes = std::vector<u8>;

// Builds patches record by record.
struct Patch {
  Bytes b;
  int w;
  explicit Patch(bool ips32) : w(ips32 ? 4 : 3) {
    const char *h = ips32 ? "IPS32" : "PATCH";
    b.assign(h, h + 5);
  }
  void be(u32 v, int n) {
    for (int i = n - 1; i >= 0; i--) b.push_back(u8(v >> (8 * i)));
  }
  Patch &data(u32 offset, const Bytes &d) {
    be(offset, w);
    be(u32(d.size()), 2);
    b.insert(b.end(), d.begin(), d.end());
    return *this;
  }
  Patch &run(u32 offset, u32 length, u8 fill) {
    be(offset, w);
    be(0, 2);
    be(length, 2);
    b.push_back(fill);
    return *this;
  }
  Patch &end() {
    const char *e = w == 4 ? "EEOF" : "EOF";
    b.insert(b.end(), e, e + w);
    return *this;
  }
};

bool apply(const Bytes &src, const Bytes &patch, Bytes *result) {
  u8 *out = nullptr;
  size_t size = 0;
  if (!launcher_ips_apply(src.empty() ? nullptr : src.data(), src.size(), patch.data(), patch.size(), &out, &size))
    return false;
  result->assign(out, out + size);
  free(out);
  return true;
}

TEST(LibIps, AppliesDataAndRunRecordsInBothFormats) {
  for (bool ips32 : {false, true}) {
    SCOPED_TRACE(ips32 ? "IPS32" : "IPS");
    const Bytes src(16, 0x11);
    Bytes out;
    ASSERT_TRUE(apply(src, Patch(ips32).end().b, &out));
    EXPECT_EQ(out, src);  // header and end marker alone

    ASSERT_TRUE(apply(src, Patch(ips32).data(2, {1, 2, 3}).run(8, 3, 0xAB).end().b, &out));
    Bytes want = src;
    want[2] = 1, want[3] = 2, want[4] = 3;
    want[8] = want[9] = want[10] = 0xAB;
    EXPECT_EQ(out, want);

    // Beyond the source end: the image grows and the gap reads zero.
    ASSERT_TRUE(apply(src, Patch(ips32).data(20, {7, 7}).end().b, &out));
    ASSERT_EQ(out.size(), 22u);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 16), src);
    EXPECT_EQ(Bytes(out.begin() + 16, out.end()), Bytes({0, 0, 0, 0, 7, 7}));
  }
}

TEST(LibIps, GrowsFromAnEmptySourceAndPastDoublings) {
  Bytes out;
  ASSERT_TRUE(apply({}, Patch(false).data(5, {9}).end().b, &out));
  EXPECT_EQ(out, Bytes({0, 0, 0, 0, 0, 9}));
  // A record far past the first allocation (several doublings).
  ASSERT_TRUE(apply(Bytes(100, 1), Patch(false).run(0x30000, 4, 0xCD).end().b, &out));
  ASSERT_EQ(out.size(), 0x30004u);
  EXPECT_EQ(out[99], 1);
  EXPECT_EQ(out[100], 0);
  EXPECT_EQ(out[0x30003], 0xCD);
  // IPS32 reaches beyond the 16 MiB of a 3-byte offset.
  ASSERT_TRUE(apply(Bytes(4, 0), Patch(true).data(0x1000010, {0x5A}).end().b, &out));
  ASSERT_EQ(out.size(), 0x1000011u);
  EXPECT_EQ(out[0x1000010], 0x5A);
}

TEST(LibIps, EndsWithoutAMarkerWhenTooFewBytesFollow) {
  Bytes p = Patch(false).data(0, {4}).b;
  p.push_back('E');
  p.push_back('O');  // two stray bytes: fewer than an offset
  Bytes out;
  ASSERT_TRUE(apply(Bytes(2, 0), p, &out));
  EXPECT_EQ(out, Bytes({4, 0}));
  ASSERT_TRUE(apply(Bytes(2, 0), Patch(false).data(1, {6}).b, &out));
  EXPECT_EQ(out, Bytes({0, 6}));
}

TEST(LibIps, RefusesBrokenPatchesAndLeavesTheOutputsAlone) {
  Bytes truncated = Patch(false).data(0, {1, 2, 3, 4}).b;
  truncated.resize(truncated.size() - 2);  // the record claims more data than there is
  Bytes short_run = Patch(false).b;
  short_run.insert(short_run.end(), {0, 0, 1, 0, 0, 0, 5});  // run length without fill byte
  Bytes cut_header = Patch(false).b;
  cut_header.insert(cut_header.end(), {0, 0, 1, 0});  // offset and half a size
  const struct {
    const char *name;
    Bytes patch;
  } bad[] = {
      {"too short", {'P', 'A', 'T', 'C'}},
      {"header only", Patch(false).b},
      {"IPS32 below nine bytes", {'I', 'P', 'S', '3', '2', 'E', 'E', 'O'}},
      {"other header", {'P', 'A', 'T', 'C', 'X', 'E', 'O', 'F'}},
      {"data past the end", truncated},
      {"run past the end", short_run},
      {"record header past the end", cut_header},
      // An IPS32 offset near 4 GiB would ask for gigabytes: refused by the ROM size bound.
      {"offset beyond any ROM", Patch(true).data(0xFFFFFF00u, {1}).end().b},
      {"run beyond any ROM", Patch(true).run(u32(kLauncherIpsMaxImage) - 2, 3, 1).end().b},
  };
  const Bytes src(8, 0x22);
  for (const auto &c : bad) {
    SCOPED_TRACE(c.name);
    u8 sentinel = 0;
    u8 *out = &sentinel;
    size_t size = 1234;
    EXPECT_FALSE(launcher_ips_apply(src.data(), src.size(), c.patch.data(), c.patch.size(), &out, &size));
    EXPECT_EQ(out, &sentinel);
    EXPECT_EQ(size, 1234u);
  }
  // Exactly up to the bound is still a ROM.
  Bytes out;
  EXPECT_TRUE(apply({}, Patch(true).data(u32(kLauncherIpsMaxImage) - 1, {1}).end().b, &out));
  EXPECT_EQ(out.size(), kLauncherIpsMaxImage);

  const Bytes ok = Patch(false).end().b;
  u8 *out_ptr = nullptr;
  size_t size = 0;
  EXPECT_FALSE(launcher_ips_apply(src.data(), src.size(), ok.data(), ok.size(), nullptr, &size));
  EXPECT_FALSE(launcher_ips_apply(src.data(), src.size(), nullptr, 8, &out_ptr, &size));
  EXPECT_FALSE(launcher_ips_apply(nullptr, 4, ok.data(), ok.size(), &out_ptr, &size));
  EXPECT_EQ(out_ptr, nullptr);
}

}  // namespace
