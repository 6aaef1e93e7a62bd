/*
 * Checks BMP writing, environment-scheduled picture dumps, the per-frame dump series and the
 * one-shot machine state dump by letting them write real files into a scratch directory and
 * reading those back. Expected bytes come from small helpers here that rebuild formats by hand, so
 * a mistake in the dump code is not repeated in the expectation. The code under test is steered by
 * environment variables and process-wide globals, so the fixture resets both around each test, and
 * table-driven tests reset again between cases. A schedule or series test must set its variables
 * after that reset and before the first dump call. State dump tests either run a small machine
 * first or dump with none at all.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "runtime/base/cpu_state.h"
#include "runtime/base/env_switch.h"
#include "runtime/base/process.h"
#include "runtime/frame_driver.h"
#include "services/dumps.h"
#include "snes/apu/apu.h"
#include "snes/bus.h"
#include "snes/cart.h"
#include "snes/ppu.h"
#include "support/bridge_machine.h"
#include "support/rom_image.h"
#include "support/test_files.h"
#include "support/test_json.h"

#ifdef DROVANE_TEST_STB
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_BMP
#include <stb/stb_image.h>
#endif

namespace {

namespace fs = std::filesystem;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// The reset removes just the variables named here. A test that sets a new one must add it, or the
// value leaks into the tests that run later in the same process.
const char *const kDumpVariables[] = {
    "DROVANE_FRAME_BMP",       "DROVANE_FRAME_BMP_FRAME", "DROVANE_FRAME_BMP_DIR",    "DROVANE_FRAME_BMP_START",
    "DROVANE_FRAME_BMP_END",   "DROVANE_FRAME_BMP_STEP",  "DROVANE_FRAMEDUMP_PIXELS", "DROVANE_FRAMEDUMP_START",
    "DROVANE_FRAMEDUMP_END",   "DROVANE_FRAMEDUMP_VIDEO",
};

// Resetting before as well as after means that neither variables inherited from the shell nor
// leftovers of an earlier test reach the test body.
struct DumpsTest : testing::Test {
  void SetUp() override { clean(); }
  void TearDown() override { clean(); }
  static void clean() {
    // The variables go first, so anything that reads its settings after the two resets finds them
    // absent. A null value stands for removal.
    for (const char *name : kDumpVariables) plat_setenv(name, nullptr);
    env_switches_reset_for_tests();
    dumps_reset_for_tests();
    g_frame_counter = 0;
  }
};

// Builds the value from single bytes, so neither the host's byte order nor alignment matters. The
// bytes 36 00 00 00 give 54. The caller must make sure that at + 3 is inside the vector.
u32 le32(const std::vector<u8> &b, size_t at) {
  return u32(b[at]) | u32(b[at + 1]) << 8 | u32(b[at + 2]) << 16 | u32(b[at + 3]) << 24;
}
u16 le16(const std::vector<u8> &b, size_t at) { return u16(b[at] | b[at + 1] << 8); }

// Stores the low byte first, whatever the host does: the word 0x1234 becomes 34 12. Expected video
// memory, palette and sprite files are built this way.
std::vector<u8> word_bytes(const u16 *words, size_t count) {
  std::vector<u8> out;
  for (size_t i = 0; i < count; i++) {
    out.push_back(u8(words[i]));
    out.push_back(u8(words[i] >> 8));
  }
  return out;
}

// A picture whose every pixel differs: B, G, R from the position, X from `stamp`.
std::vector<u32> picture(int w, int h, u32 stamp = 0xFF) {
  std::vector<u32> px(size_t(w * h));
  // With the default stamp, pixel (1, 2) gets red 2 * 7 + 3 = 17, green 1 and blue 2 << 4 = 32,
  // which is 0xFF110120. Unequal channels make a swapped byte order show up.
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++)
      px[size_t(y * w + x)] = stamp << 24 | u32(y * 7 + 3) << 16 | u32(x & 0xFF) << 8 | u32(x >> 8 | y << 4);
  return px;
}

// The header fields every BMP reader checks, and the pixel bytes as stored.
void expect_bmp(const std::vector<u8> &file, int width, int height, int bits, const std::vector<u32> &px) {
  // Rows of 24-bit pixels are rounded up to a multiple of 4 bytes: 3 pixels take 9 bytes and are
  // stored in 12, while 256 pixels take 768 and need no padding. Rows of 32-bit pixels are
  // multiples of 4 already.
  const size_t stride = bits == 32 ? size_t(width) * 4 : (size_t(width) * 3 + 3) & ~size_t(3);
  // Fatal on purpose: a short file ends the helper here, before the header and pixel reads below
  // could run past the vector. 54 is the 14-byte file header plus the 40-byte info header.
  ASSERT_EQ(file.size(), 54 + stride * size_t(height));
  EXPECT_EQ(file[0], 'B');
  EXPECT_EQ(file[1], 'M');
  EXPECT_EQ(le32(file, 2), file.size());
  EXPECT_EQ(le32(file, 6), 0u);
  EXPECT_EQ(le32(file, 10), 54u);
  EXPECT_EQ(le32(file, 14), 40u);
  EXPECT_EQ(i32(le32(file, 18)), width);
  // The sign of the height gives the row order. Negative means the top row is stored first, as in
  // the 32-bit files; positive means the bottom row comes first, as in the 24-bit ones.
  EXPECT_EQ(i32(le32(file, 22)), bits == 32 ? -height : height);
  EXPECT_EQ(le16(file, 26), 1);
  EXPECT_EQ(le16(file, 28), bits);
  EXPECT_EQ(le32(file, 30), 0u);
  EXPECT_EQ(le32(file, 34), stride * size_t(height));
  // These bytes hold the resolution and palette counts, which may be zero for pictures without a
  // palette.
  for (size_t i = 38; i < 54; i++) EXPECT_EQ(file[i], 0) << "header byte " << i;
  for (int y = 0; y < height; y++) {
    // In a bottom-up file of 224 rows, picture row 0 is stored row 223.
    int stored_row = bits == 32 ? y : height - 1 - y;
    const u8 *row = file.data() + 54 + stride * size_t(stored_row);
    for (int x = 0; x < width; x++) {
      u32 p = px[size_t(y * width + x)];
      // The lowest byte of the pixel comes first, giving B, G, R and, with 32 bits, the top byte.
      // The 24-bit file drops that top byte.
      for (int c = 0; c < bits / 8; c++) ASSERT_EQ(row[x * (bits / 8) + c], u8(p >> (8 * c))) << x << "," << y;
    }
    // Covers the gap between the last pixel and the stride: for 3 pixels at 24 bits, bytes 9 to
    // 11.
    for (size_t pad = size_t(width) * size_t(bits / 8); pad < stride; pad++) EXPECT_EQ(row[pad], 0);
  }
#ifdef DROVANE_TEST_STB
  // A stock decoder opens it and sees the same colours.
  int w = 0, h = 0, n = 0;
  // The final 3 asks for R, G, B output whatever the file holds, hence the shifts by 16, 8 and 0
  // below. The decoder also undoes the stored row order, so index i walks from the top in both
  // formats.
  u8 *rgb = stbi_load_from_memory(file.data(), int(file.size()), &w, &h, &n, 3);
  ASSERT_NE(rgb, nullptr) << stbi_failure_reason();
  EXPECT_EQ(w, width);
  EXPECT_EQ(h, height);
  for (int i = 0; i < width * height; i++) {
    u32 p = px[size_t(i)];
    ASSERT_EQ(rgb[3 * i], u8(p >> 16)) << i;
    ASSERT_EQ(rgb[3 * i + 1], u8(p >> 8)) << i;
    ASSERT_EQ(rgb[3 * i + 2], u8(p)) << i;
  }
  stbi_image_free(rgb);
#endif
}

// The first pixel of a 32-bit BMP, or 0 when there is none.
u32 first_pixel(const std::string &path) {
  std::vector<u8> b = test_read_file(path);
  // 58 is the 54 header bytes plus one 4-byte pixel. Because 0 reports a file that is too short, a
  // caller must not use 0 as a pixel value to look for.
  return b.size() >= 58 ? le32(b, 54) : 0;
}

// A sorted set makes comparisons independent of the directory's own order. Subdirectories are
// listed by name too, but not entered.
std::set<std::string> files_in(const std::string &dir) {
  std::set<std::string> names;
  for (const auto &e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// Uses a non-fatal check because fatal ones need a function returning void. After a parse error
// the caller still goes on with the value, and the path and error text are in the report.
JsonValue read_json(const std::string &path) {
  JsonValue v;
  std::string error;
  EXPECT_TRUE(json_parse(test_read_text(path), &v, &error)) << path << ": " << error;
  return v;
}

// CRC-32 bit by bit, independent of the table-driven one under test.
u32 crc32_bitwise(const u8 *data, size_t length) {
  // Starting from all ones and inverting at the end, with the reflected polynomial below, gives
  // the common CRC-32 of zip and PNG.
  u32 crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < length; i++) {
    crc ^= data[i];
    // The low bit leaves first; when it is 1, the polynomial is mixed into what remains.
    for (int k = 0; k < 8; k++) crc = crc & 1 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  return ~crc;
}

// The widths 1, 3, 5 and 256 give 24-bit rows with 1, 3, 1 and 0 padding bytes. The calls after
// the loop cover a folder that does not exist, a zero width and null pixels, which must be
// reported as failure.
TEST_F(DumpsTest, BmpWritersProduceFilesAStockDecoderOpens) {
  TestDir dir;
  for (auto [w, h] : {std::pair{1, 1}, {3, 2}, {5, 3}, {256, 224}}) {
    std::vector<u32> px = picture(w, h);
    std::string p32 = dir.file("p32.bmp"), p24 = dir.file("p24.bmp");
    ASSERT_TRUE(dump_write_bmp32(p32.c_str(), px.data(), w, h));
    ASSERT_TRUE(dump_write_bmp24(p24.c_str(), px.data(), w, h));
    // Adds the picture size to failures reported from inside the shared helper, which would
    // otherwise not tell the sizes apart.
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    expect_bmp(test_read_file(p32), w, h, 32, px);
    expect_bmp(test_read_file(p24), w, h, 24, px);
  }
  std::vector<u32> px = picture(2, 2);
  EXPECT_FALSE(dump_write_bmp32(dir.file("missing/x.bmp").c_str(), px.data(), 2, 2));
  EXPECT_FALSE(dump_write_bmp24(dir.file("zero.bmp").c_str(), px.data(), 0, 2));
  EXPECT_FALSE(dump_write_bmp32(dir.file("null.bmp").c_str(), nullptr, 2, 2));
  // The size has to be rejected before the file is opened, or an empty file would be left behind.
  EXPECT_FALSE(fs::exists(dir.file("zero.bmp")));
}

// The source is packed at 3 pixels a row, while the destination pitch is 20 bytes, or 5 pixels.
// The two extra pixels per row must keep their old value. No dump variable is set, so this looks
// at the copy alone.
TEST_F(DumpsTest, FrameCaptureCopiesRowsToThePitch) {
  std::vector<u32> src = picture(3, 2);
  std::vector<u32> dst(5 * 2, 0x11111111);
  frame_capture(dst.data(), 5 * 4, src.data(), 3, 2);
  const u32 pad = 0x11111111;
  EXPECT_EQ(dst, (std::vector<u32>{src[0], src[1], src[2], pad, pad, src[3], src[4], src[5], pad, pad}));
}

// Which files the picture dumps write, and on which copy (1-based), for a frame counter that
// follows `counters` copy by copy. "@" in a value stands for the scratch directory.
TEST_F(DumpsTest, PictureDumpScheduleFollowsTheEnvironment) {
  // Both ends are included, so range(0, 129) is 130 copies, and the 60th copy carries counter 59.
  auto range = [](u32 first, u32 last) {
    std::vector<u32> v;
    for (u32 i = first; i <= last; i++) v.push_back(i);
    return v;
  };
  using Writes = std::vector<std::pair<std::string, int>>;
  // A frame counts as due at the first counter that reaches or passes it. With counters 0, 1, 2,
  // 7, frame 5 is written on copy 4. In a series with step 5 and end 12, a jump from 0 to 12
  // writes frames 5 and 10 on copy 2, and 15 lies beyond the end. The plain single-file case
  // counts copies rather than counter values.
  struct Case {
    const char *name;
    std::vector<std::pair<const char *, const char *>> env;
    std::vector<u32> counters;
    Writes writes;
  } cases[] = {
      {"every 60th copy", {{"DROVANE_FRAME_BMP", "@/shot.bmp"}}, range(0, 129), {{"shot.bmp", 60}, {"shot.bmp", 120}}},
      {"single frame 0: the first copy",
       {{"DROVANE_FRAME_BMP", "@/shot.bmp"}, {"DROVANE_FRAME_BMP_FRAME", "0"}},
       range(0, 9),
       {{"shot.bmp", 1}}},
      {"single frame passed by a jump",
       {{"DROVANE_FRAME_BMP", "@/shot.bmp"}, {"DROVANE_FRAME_BMP_FRAME", "5"}},
       {0, 1, 2, 7, 8, 9},
       {{"shot.bmp", 4}}},
      {"series from 10 to 20 by 5",
       {{"DROVANE_FRAME_BMP_DIR", "@"}, {"DROVANE_FRAME_BMP_START", "10"}, {"DROVANE_FRAME_BMP_STEP", "5"},
        {"DROVANE_FRAME_BMP_END", "20"}},
       range(0, 40),
       {{"frame_000010.bmp", 11}, {"frame_000015.bmp", 16}, {"frame_000020.bmp", 21}}},
      {"a jump gives several numbers the same picture",
       {{"DROVANE_FRAME_BMP_DIR", "@"}, {"DROVANE_FRAME_BMP_STEP", "5"}, {"DROVANE_FRAME_BMP_END", "12"}},
       {0, 12, 13, 20},
       {{"frame_000000.bmp", 1}, {"frame_000005.bmp", 2}, {"frame_000010.bmp", 2}}},
      {"a step below 1 means 60",
       {{"DROVANE_FRAME_BMP_DIR", "@"}, {"DROVANE_FRAME_BMP_STEP", "0"}, {"DROVANE_FRAME_BMP_END", "130"}},
       range(0, 130),
       {{"frame_000000.bmp", 1}, {"frame_000060.bmp", 61}, {"frame_000120.bmp", 121}}},
      {"series values without a directory do nothing",
       {{"DROVANE_FRAME_BMP_START", "0"}, {"DROVANE_FRAME_BMP_STEP", "1"}},
       range(0, 70),
       {}},
      {"single file and series together",
       {{"DROVANE_FRAME_BMP", "@/shot.bmp"}, {"DROVANE_FRAME_BMP_FRAME", "2"}, {"DROVANE_FRAME_BMP_DIR", "@"},
        {"DROVANE_FRAME_BMP_START", "1"}, {"DROVANE_FRAME_BMP_END", "1"}},
       range(0, 5),
       {{"frame_000001.bmp", 2}, {"shot.bmp", 3}}},
  };
  for (const Case &c : cases) {
    // Needed per case: the schedule carries state from one copy to the next, so without a reset a
    // case would continue where the previous one stopped. The fresh directory likewise keeps old
    // files from matching.
    clean();
    TestDir dir;
    for (auto [name, value] : c.env) {
      std::string v = value;
      // "@/shot.bmp" becomes the scratch path followed by "/shot.bmp", and a lone "@" becomes the
      // path itself.
      if (v[0] == '@') v = dir.path + v.substr(1);
      plat_setenv(name, v.c_str());
    }
    Writes seen;
    std::vector<u32> out(4);
    for (size_t i = 0; i < c.counters.size(); i++) {
      g_frame_counter = c.counters[i];
      // Copy 1 is stamped 0xA0000001, copy 2 0xA0000002 and so on. The high bits keep a stamp from
      // being 0, the value that stands for an unreadable file. Looking after each copy also
      // catches a file that is written again, since shot.bmp then carries a newer stamp.
      u32 stamp = 0xA0000000u | u32(i + 1);
      std::vector<u32> px(4, stamp);
      frame_capture(out.data(), 8, px.data(), 2, 2);
      // A file holding this copy's stamp was written by this copy.
      for (const std::string &name : files_in(dir.path))
        if (first_pixel(dir.file(name.c_str())) == stamp) seen.push_back({name, int(i + 1)});
    }
    // Entries in the table must follow this order: by copy, then by name where one copy writes
    // several files.
    std::sort(seen.begin(), seen.end(),
              [](auto &a, auto &b) { return a.second != b.second ? a.second < b.second : a.first < b.first; });
    EXPECT_EQ(seen, c.writes) << c.name;
  }
}

TEST_F(DumpsTest, FrameDumpSeriesRangeAndPictures) {
  std::vector<u8> wram(kWramSize, 0);
  // Bounds are read with C number prefixes, so "0x10" is 16 and "010" is 8, and the end frame
  // belongs to the range. A value that does not parse as a whole, or is negative, gets a note and
  // leaves the default of 0 or 4294967295 in force. For pictures, "1" turns them on and "yes" does
  // not.
  struct Case {
    const char *name;
    std::vector<std::pair<const char *, const char *>> env;
    const char *line;
    std::vector<u32> written;  // of frames 0, 7, 8, 15, 16, 20, 21
    bool pictures;
    const char *note = "";     // printed before the start-up line
  } cases[] = {
      {"whole run", {}, "frames 0..4294967295", {0, 7, 8, 15, 16, 20, 21}, false},
      {"hexadecimal start", {{"DROVANE_FRAMEDUMP_START", "0x10"}}, "frames 16..4294967295", {16, 20, 21}, false},
      {"octal start and an end",
       {{"DROVANE_FRAMEDUMP_START", "010"}, {"DROVANE_FRAMEDUMP_END", "20"}},
       "frames 8..20",
       {8, 15, 16, 20},
       false},
      {"pictures with exactly 1", {{"DROVANE_FRAMEDUMP_PIXELS", "1"}, {"DROVANE_FRAMEDUMP_END", "8"}}, "frames 0..8",
       {0, 7, 8}, true},
      {"no pictures with yes", {{"DROVANE_FRAMEDUMP_PIXELS", "yes"}, {"DROVANE_FRAMEDUMP_END", "8"}}, "frames 0..8",
       {0, 7, 8}, false},
      {"a start that is not a number is ignored",
       {{"DROVANE_FRAMEDUMP_START", "16 frames"}, {"DROVANE_FRAMEDUMP_END", "-1"}},
       "frames 0..4294967295",
       {0, 7, 8, 15, 16, 20, 21},
       false,
       "framedump: ignoring DROVANE_FRAMEDUMP_START='16 frames' (not a number)\n"
       "framedump: ignoring DROVANE_FRAMEDUMP_END='-1' (not a number)\n"},
  };
  // A 3 x 2 picture in rows 16 bytes apart.
  std::vector<u32> rows = {1, 2, 3, 0xEE, 4, 5, 6, 0xEE};
  // The same picture without the fourth, unused pixel of each row; a 0xEE in the BMP would mean
  // the pitch was ignored.
  std::vector<u32> packed = {1, 2, 3, 4, 5, 6};
  for (const Case &c : cases) {
    clean();
    TestDir base;
    // This folder does not exist yet, so starting the series has to create it.
    std::string dir = base.file("series");
    for (auto [name, value] : c.env) plat_setenv(name, value);
    CaptureStderr();
    framedump_init(dir.c_str());
    // Compares the whole output, so an extra message fails the case just as a missing one does.
    EXPECT_EQ(GetCapturedStderr(), std::string(c.note) + "framedump: writing to '" + dir + "' " + c.line + "\n")
        << c.name;
    ASSERT_TRUE(fs::is_directory(dir)) << c.name;
    // Starting the series must install the global hook. Frames are then dumped through it, so the
    // wiring is tested as well as the writer; the fatal check avoids calling an unset hook.
    ASSERT_EQ(g_frame_wram_dump_hook, &framedump_write_wram);
    for (u32 frame : {0u, 7u, 8u, 15u, 16u, 20u, 21u}) {
      g_frame_wram_dump_hook(frame, wram.data());
      // Called for every frame, even with pictures off or the frame out of range. Filtering is the
      // job of the function, not of its caller.
      framedump_write_bmp(frame, rows.data(), 16, 3, 2);
    }
    std::set<std::string> want;
    for (u32 f : c.written) {
      char name[64];
      snprintf(name, sizeof name, "frame_%06u.json", f);
      want.insert(name);
      snprintf(name, sizeof name, "frame_%06u_wram.bin", f);
      want.insert(name);
      if (c.pictures) {
        snprintf(name, sizeof name, "frame_%06u.bmp", f);
        want.insert(name);
      }
    }
    EXPECT_EQ(files_in(dir), want) << c.name;
    if (c.pictures) expect_bmp(test_read_file(dir + "/frame_000007.bmp"), 3, 2, 32, packed);
  }
}

TEST_F(DumpsTest, FrameDumpWorkRamAndItsCrc) {
  TestDir dir;
  framedump_init(dir.path.c_str());
  std::vector<u8> zero(kWramSize, 0), some(kWramSize, 0);
  // i * 13 alone repeats every 256 bytes. Adding i >> 9 shifts the pattern every 512 bytes: byte 0
  // is 0 and byte 512 is 1, so blocks written in the wrong order change the result.
  for (size_t i = 0; i < some.size(); i++) some[i] = u8(i * 13 + (i >> 9));
  char want[160];
  // Both rounds use frame 3, so the second must replace the files of the first completely.
  for (const std::vector<u8> *wram : {&zero, &some}) {
    framedump_write_wram(3, wram->data());
    snprintf(want, sizeof want, "{\n  \"frame\": 3,\n  \"wram_size\": 131072,\n  \"crc32_wram\": \"0x%08X\"\n}\n",
             crc32_bitwise(wram->data(), wram->size()));
    EXPECT_EQ(test_read_text(dir.file("frame_000003.json")), want);
    EXPECT_EQ(test_read_file(dir.file("frame_000003_wram.bin")), *wram);
  }
  // Null work RAM writes nothing.
  framedump_write_wram(4, nullptr);
  EXPECT_FALSE(fs::exists(dir.file("frame_000004.json")));
}

TEST_F(DumpsTest, FrameDumpsBeforeTheSeriesStartsWriteNothing) {
  TestDir dir;
  std::vector<u8> wram(kWramSize, 0);
  std::vector<u32> px = picture(2, 2);
  fs::path before = fs::current_path();
  // With no series directory set, a stray file would probably be written relative to the current
  // directory. Moving into the scratch directory makes it visible to the check below.
  fs::current_path(dir.path);
  framedump_write_wram(0, wram.data());
  framedump_write_bmp(0, px.data(), 8, 2, 2);
  // Restored before the scratch directory goes away, so later tests do not run from a removed
  // folder.
  fs::current_path(before);
  EXPECT_TRUE(files_in(dir.path).empty());
}

// Registers get differing values so that swapped fields show in the JSON, which prints them in
// decimal: 0x4321 is 17185, 0x7C1F is 31775 and 0x030201 is 197121.
TEST_F(DumpsTest, FrameDumpVideoMemoryAndRegisters) {
  Ppu *ppu = ppu_new();
  ppu->regs.bgmode = 3;
  ppu->regs.bgnba = 0x4321;
  for (int i = 0; i < 4; i++) {
    ppu->regs.bgsc[i] = u8(0x10 + i);
    ppu->regs.hofs[i] = u16(100 + i);
    ppu->regs.vofs[i] = u16(200 + i);
    ppu->regs.wh[i] = u8(40 + i);
  }
  ppu->regs.tm = 0x13;
  ppu->regs.ts = 0x04;
  ppu->regs.tmw = 1;
  ppu->regs.tsw = 2;
  ppu->regs.cgadsub = 0x81;
  ppu->regs.cgwsel = 0x02;
  ppu->regs.coldata = 0x7C1F;
  ppu->regs.wsel = 0x030201;
  for (int i = 0; i < 32768; i++) ppu->vram[i] = u16(i * 3 + 1);
  for (int i = 0; i < 256; i++) ppu->cgram[i] = u16(0x7FFF - i);
  // Pictures are switched on to show that they do not bring the video memory files with them;
  // those need their own variable.
  plat_setenv("DROVANE_FRAMEDUMP_PIXELS", "1");
  TestDir dir;
  framedump_init(dir.path.c_str());
  framedump_write_video(5, ppu);
  EXPECT_TRUE(files_in(dir.path).empty()) << "DROVANE_FRAMEDUMP_VIDEO unset";
  // Read at every call, so it takes effect after the series started.
  plat_setenv("DROVANE_FRAMEDUMP_VIDEO", "1");
  framedump_write_video(5, ppu);
  EXPECT_EQ(test_read_file(dir.file("frame_000005_vram.bin")), word_bytes(ppu->vram, 32768));
  EXPECT_EQ(test_read_file(dir.file("frame_000005_cgram.bin")), word_bytes(ppu->cgram, 256));
  EXPECT_EQ(test_read_text(dir.file("frame_000005_ppu.json")),
            "{\"frame\":5,\"bgmode\":3,\"bg_tile_address\":17185,\"bg_maps\":[16,17,18,19],"
            "\"hscroll\":[100,101,102,103],\"vscroll\":[200,201,202,203],\"screen_enabled\":[19,4],"
            "\"screen_windowed\":[1,2],\"cgadsub\":129,\"cgwsel\":2,\"fixed_color\":31775,\"windowsel\":197121,"
            "\"window_positions\":[40,41,42,43]}\n");
  // Just as for pictures, "yes" does not count as on. Frame 6 is used because the files of frame 5
  // already exist.
  plat_setenv("DROVANE_FRAMEDUMP_VIDEO", "yes");
  framedump_write_video(6, ppu);
  EXPECT_FALSE(fs::exists(dir.file("frame_000006_ppu.json")));
  ppu_free(ppu);
}

// The complete set for a dump with a picture, without save RAM and without a SuperFX cartridge.
// Tests compare for equality, so an added dump file has to be listed here; the save RAM test
// derives its own set from this one.
const std::set<std::string> kPlainDumpFiles = {
    "snap.fb.bgrx",   "snap.fb.bmp",   "snap.wram.bin", "snap.vram.bin", "snap.cgram.bin",
    "snap.oam.bin",   "snap.apu_ram.bin", "snap.regs.json", "snap.ppuw.tsv", "snap.dma.tsv",
    "snap.apu.tsv",   "snap.info.json",
};

// A final newline does not add an empty last line: "a\nb\n" gives two entries, and empty text
// gives none. Blank lines in the middle are kept, and a last line without a newline still counts.
std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

// The literal values expected below, such as 0xBEEF at video word 0x1234, are put there by the
// test ROM, so the two must change together. Other memories are compared with the live machine,
// which does not run between the dump and the checks.
TEST_F(DumpsTest, StateDumpOfAPlainLoRomMachineWritesEveryFile) {
  BridgeMachine m(BridgeMachine::rom("dump_scene"));
  m.frames(4);
  ASSERT_GT(g_ram[0x300], 0) << "the scene ran";
  // The counter has already moved past the last frame that ran, and the trace rows are filed under
  // that earlier number.
  const u32 frame = g_frame_counter - 1;
  // The picture is made here rather than rendered: the dump has to store the pixels it is handed.
  std::vector<u32> px = picture(256, 224);
  TestDir dir;
  CaptureStderr();
  EXPECT_EQ(state_dump_write(dir.path.c_str(), "snap", px.data(), 1024, 0, 224, frame), 0);
  EXPECT_EQ(GetCapturedStderr(), "");
  EXPECT_EQ(files_in(dir.path), kPlainDumpFiles);

  auto file = [&](const char *suffix) { return test_read_file(dir.path + "/snap" + suffix); };
  auto text = [&](const char *suffix) { return test_read_text(dir.path + "/snap" + suffix); };
  EXPECT_EQ(file(".wram.bin"), std::vector<u8>(g_ram, g_ram + kWramSize));
  std::vector<u8> vram = file(".vram.bin");
  ASSERT_EQ(vram.size(), 65536u);
  // Video memory is addressed in words, so word 0x1234 starts at byte 0x2468. A known value checks
  // the byte order apart from the helper used for the full comparison.
  EXPECT_EQ(le16(vram, 2 * 0x1234), 0xBEEF);
  EXPECT_EQ(vram, word_bytes(g_ppu->vram, 32768));
  std::vector<u8> cgram = file(".cgram.bin");
  ASSERT_EQ(cgram.size(), 512u);
  // Byte 10 is colour 5, at two bytes per colour.
  EXPECT_EQ(le16(cgram, 10), 0x1234);
  // Sprite memory is stored as 256 words followed by the 32 bytes of the high table, 544 bytes in
  // all.
  std::vector<u8> oam = word_bytes(g_ppu->oam, 256);
  oam.insert(oam.end(), g_ppu->oam_hi, g_ppu->oam_hi + 32);
  EXPECT_EQ(file(".oam.bin"), oam);
  EXPECT_EQ(file(".apu_ram.bin"), std::vector<u8>(m.snes()->apu->ram, m.snes()->apu->ram + 65536));
  std::vector<u8> bgrx = file(".fb.bgrx");
  ASSERT_EQ(bgrx.size(), px.size() * 4);
  EXPECT_EQ(memcmp(bgrx.data(), px.data(), bgrx.size()), 0);
  expect_bmp(file(".fb.bmp"), 256, 224, 24, px);

  JsonValue regs = read_json(dir.path + "/snap.regs.json");
  EXPECT_EQ(regs["frame"].as_u64(), frame);
  EXPECT_EQ(regs["bgmode"].as_u64(), 1u);
  EXPECT_EQ(regs["bgsc"][0].as_u64(), 0x20u);
  // The matrix entries are written as signed numbers, so this one must read as -128 and not as a
  // large positive value.
  EXPECT_EQ(regs["m7matrix"][0].as_i64(), -128);
  EXPECT_EQ(regs["tm"].as_u64(), 0x11u);
  EXPECT_EQ(regs["hscroll"][0].as_u64(), g_ppu->regs.hofs[0]);
  EXPECT_EQ(regs["hdmaen_last"].as_u64(), g_hdmaen_shadow);
  ASSERT_EQ(regs["dma"].items.size(), 8u);
  const JsonValue &ch3 = regs["dma"][3];
  EXPECT_EQ(ch3["ch"].as_u64(), 3u);
  EXPECT_EQ(ch3["mode"].as_u64(), 1u);
  EXPECT_EQ(ch3["bAdr"].as_u64(), 0x18u);
  EXPECT_EQ(ch3["aAdr"].as_u64(), 0x5678u);
  EXPECT_EQ(ch3["aBank"].as_u64(), 0x7Eu);
  EXPECT_EQ(ch3["size"].as_u64(), 0x100u);
  EXPECT_EQ(ch3["fromB"].as_u64(), 0u);
  // Counts the top-level fields, so adding or dropping a register in the JSON means changing this
  // number.
  EXPECT_EQ(regs.keys().size(), 24u);

  // The frame's PPU writes: the scroll written by the CPU with this frame's count.
  std::vector<std::string> ppuw = lines_of(text(".ppuw.tsv"));
  ASSERT_FALSE(ppuw.empty());
  EXPECT_EQ(ppuw[0], "# frame\tline\taddr\tvalue\tsource");
  char scroll[64];
  // The expected scroll value is taken from the scene's own byte in work RAM; if that is 4, the
  // row must contain 210D, 04 and cpu as neighbouring columns.
  snprintf(scroll, sizeof scroll, "\t210D\t%02X\tcpu", g_ram[0x300]);
  bool found = false;
  for (size_t i = 1; i < ppuw.size(); i++) {
    // Tests that the row starts with the frame number. The tab is part of the prefix, so frame 3
    // would not match a row of frame 30.
    EXPECT_EQ(ppuw[i].rfind(std::to_string(frame) + "\t", 0), 0u) << ppuw[i];
    found = found || ppuw[i].find(scroll) != std::string::npos;
  }
  EXPECT_TRUE(found) << text(".ppuw.tsv");
  // One line is the heading. Called without an output buffer, the query serves here to give the
  // number of recorded writes.
  EXPECT_EQ(int(ppuw.size()) - 1, ppu_write_trace_query(frame, nullptr, 65536, nullptr));

  // With no transfer to list for this frame, the file is still written with its heading.
  EXPECT_EQ(text(".dma.tsv"), "# frame\tline\tphase\tchannel\tdir\tsource\tbreg\tdest\tsize\n");
  std::vector<std::string> apu = lines_of(text(".apu.tsv"));
  ASSERT_GE(apu.size(), 2u);
  EXPECT_EQ(apu[0], "# frame\tscanline\thclock\tevent\tport\tvalue\tsample");
  bool port_write = false;
  // Tabs on both sides make port 0 and value AA match as whole columns; the sample column after
  // them is left open.
  for (const std::string &row : apu) port_write = port_write || row.find("\tcpu_wr\t0\tAA\t") != std::string::npos;
  EXPECT_TRUE(port_write) << text(".apu.tsv");

  JsonValue info = read_json(dir.path + "/snap.info.json");
  EXPECT_EQ(info["frame"].as_u64(), frame);
  EXPECT_EQ(info["fb_width"].as_u64(), 256u);
  EXPECT_EQ(info["fb_height"].as_u64(), 224u);
  EXPECT_EQ(info["pixel_format"].text, "BGRX8888");
  EXPECT_EQ(info["source"].text, "drovane");
  EXPECT_EQ(info["layer_mask"].as_u64(), g_layer_mask);
  EXPECT_EQ(info["sram_size"].as_u64(), 0u);
  EXPECT_EQ(info["master_clock"].as_u64(), g_cpu.master_cycles);
  EXPECT_EQ(info["vpos"].as_u64(), m.snes()->vpos);
  EXPECT_EQ(info["hpos"].as_u64(), m.snes()->hpos);
}

TEST_F(DumpsTest, StateDumpSaveRamWithoutAPicture) {
  RomSpec spec;
  spec.chipset = 0x02;
  spec.ram_code = 1;
  // Text printed while the machine starts is captured and dropped.
  testing::internal::CaptureStdout();
  HeadlessMachine m(make_rom_image(spec));
  testing::internal::GetCapturedStdout();
  // Fatal because the comparison further down reads 2048 bytes from the save RAM. RAM code 1 means
  // 1024 << 1 bytes.
  ASSERT_EQ(g_sram_len, 2048);
  for (int i = 0; i < g_sram_len; i++) g_sram[i] = u8(i ^ 0x5A);
  TestDir dir;
  // Null pixels with height 0 ask for a dump without a picture. That is a success: the two picture
  // files are left out and the rest is written.
  EXPECT_EQ(state_dump_write(dir.path.c_str(), "snap", nullptr, 0, 0, 0, 9), 0);
  std::set<std::string> want = kPlainDumpFiles;
  want.erase("snap.fb.bgrx");
  want.erase("snap.fb.bmp");
  want.insert("snap.sram.bin");
  EXPECT_EQ(files_in(dir.path), want);
  EXPECT_EQ(test_read_file(dir.file("snap.sram.bin")), std::vector<u8>(g_sram, g_sram + 2048));
  JsonValue info = read_json(dir.file("snap.info.json"));
  EXPECT_EQ(info["sram_size"].as_u64(), 2048u);
  EXPECT_EQ(info["fb_height"].as_u64(), 0u);
}

TEST_F(DumpsTest, StateDumpPictureColumnsFollowTheWidescreenRule) {
  // The widened row is taken whole when the pitch is at least 8 * extra + 1024 bytes, that is, 256
  // pixels plus both sides at 4 bytes each. For extra 64 the limit is 1536: a pitch of 1536 gives
  // 256 + 2 * 64 = 384 columns, while 1280 gives 256 columns starting at column 64. One pixel
  // below the limit, as with 1084 for extra 8, is enough to switch.
  struct Case {
    int pitch, extra, width, first_column;
  } cases[] = {
      {1536, 64, 384, 0},   // the whole widened row
      {1024, 0, 256, 0},
      {1280, 64, 256, 64},  // the row cannot hold both sides: the 256 columns inside
      {1088, 8, 272, 0},    // exactly 8 x extra + 1,024
      {1084, 8, 256, 8},
  };
  for (const Case &c : cases) {
    clean();
    int row_pixels = c.pitch / 4;
    std::vector<u32> rows = picture(row_pixels, 4);
    std::vector<u32> want;
    for (int y = 0; y < 4; y++)
      for (int x = 0; x < c.width; x++) want.push_back(rows[size_t(y * row_pixels + c.first_column + x)]);
    TestDir dir;
    // No machine: the memories of parts that do not exist are left out.
    EXPECT_EQ(state_dump_write(dir.path.c_str(), "wide", rows.data(), c.pitch, c.extra, 4, 0), 0);
    std::vector<u8> bgrx = test_read_file(dir.file("wide.fb.bgrx"));
    ASSERT_EQ(bgrx.size(), want.size() * 4) << c.pitch;
    EXPECT_EQ(memcmp(bgrx.data(), want.data(), bgrx.size()), 0) << c.pitch;
    expect_bmp(test_read_file(dir.file("wide.fb.bmp")), c.width, 4, 24, want);
    EXPECT_EQ(read_json(dir.file("wide.info.json"))["fb_width"].as_u64(), u64(c.width)) << c.pitch;
    EXPECT_EQ(test_read_text(dir.file("wide.regs.json")), "") << "no PPU";
  }
}

TEST_F(DumpsTest, StateDumpRefusesNamesThatAreNotPlainFileNames) {
  TestDir dir;
  // Dumping into a subfolder means that a name climbing out of it would land in the scratch
  // directory, where the listing at the end would show it.
  fs::create_directory(dir.file("sub"));
  std::vector<u32> px = picture(256, 2);
  for (const char *name : {"../escape", "..", "sub/x", "sub\\x", "", "C:x", "a..b"}) {
    CaptureStderr();
    EXPECT_NE(state_dump_write(dir.file("sub").c_str(), name, px.data(), 1024, 0, 2, 0), 0) << name;
    std::string err = GetCapturedStderr();
    // One line per refused name: the name is turned down once for the whole dump, not again for
    // each file.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find("state_dump: refusing dump name"), std::string::npos) << err;
  }
  EXPECT_TRUE(files_in(dir.file("sub")).empty());
  EXPECT_EQ(files_in(dir.path), std::set<std::string>{"sub"});
  // Opening a single dump file applies the name rule as well, so callers that bypass the full dump
  // get null for such a name.
  EXPECT_EQ(state_dump_open(dir.path.c_str(), "../x", ".wram.bin"), nullptr);
}

// Messages for two different files are expected, so a file that cannot be opened does not stop the
// attempts at the others, yet the result still reports failure.
TEST_F(DumpsTest, StateDumpIntoAMissingDirectoryFails) {
  TestDir dir;
  std::string missing = dir.file("missing");
  CaptureStderr();
  EXPECT_NE(state_dump_write(missing.c_str(), "x", nullptr, 0, 0, 0, 0), 0);
  std::string err = GetCapturedStderr();
  EXPECT_NE(err.find("state_dump: cannot open '" + missing + "/x.wram.bin': a folder on its way is missing\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("state_dump: cannot open '" + missing + "/x.info.json': a folder on its way is missing\n"),
            std::string::npos)
      << err;
}

TEST_F(DumpsTest, StateDumpWithoutADirectoryUsesTheNameAlone) {
  TestDir dir;
  fs::path before = fs::current_path();
  // An empty or null directory leaves just the file name, which resolves against the current
  // directory. The test therefore moves into the scratch directory first and back before checking.
  fs::current_path(dir.path);
  EXPECT_EQ(state_dump_write("", "here", nullptr, 0, 0, 0, 0), 0);
  EXPECT_EQ(state_dump_write(nullptr, "there", nullptr, 0, 0, 0, 0), 0);
  fs::current_path(before);
  EXPECT_TRUE(files_in(dir.path).count("here.wram.bin"));
  EXPECT_TRUE(files_in(dir.path).count("there.info.json"));
}

TEST_F(DumpsTest, SuperFxTraceGoesThroughItsSeam) {
  TestSnes machine(make_rom_image(RomSpec{}));
  ASSERT_NE(machine.snes, nullptr);
  const u8 type = machine.snes->cart->type;
  // Only the type field is changed on an ordinary cartridge, which is enough to make the dump ask
  // for a SuperFX trace. The old value is put back before the machine is destroyed.
  machine.snes->cart->type = kCartSuperFx;
  TestDir dir;
  CaptureStderr();
  state_dump_write(dir.path.c_str(), "fx", nullptr, 0, 0, 0, 0);
  std::string err = GetCapturedStderr();
  // Without a query function the dump says so and creates no trace file.
  EXPECT_NE(err.find("no SuperFX trace"), std::string::npos) << err;
  EXPECT_FALSE(fs::exists(dir.file("fx.gsu.tsv")));
  // Stands in for the trace source: it fills at most max events and returns how many it filled. It
  // captures nothing, so it can be stored in a plain function pointer.
  g_state_dump_gsu_query = [](StateDumpGsuEvent *out, u32 max) -> u32 {
    EXPECT_EQ(max, 4096u);
    out[0] = {100, 250, 0x01ABCD};
    // A stop time of 0 marks a run that has not ended, so its clocks column is -1 instead of a
    // difference. The first event gives 250 - 100 = 150.
    out[1] = {300, 0, 0x028000};
    return 2;
  };
  state_dump_write(dir.path.c_str(), "fx", nullptr, 0, 0, 0, 0);
  EXPECT_EQ(test_read_text(dir.file("fx.gsu.tsv")),
            "# start_master\tstop_master\tclocks\tpc24\n100\t250\t150\t01ABCD\n300\t0\t-1\t028000\n");
  machine.snes->cart->type = type;
}

}  // namespace
