// The page library's password record in a battery save, and its text-file form.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "launcher/lib_context.h"
#include "launcher/lib_password.h"
#include "platform/platform.h"
#include "support/test_files.h"

namespace {

using Bytes = std::vector<u8>;

// Clearing the whole struct leaves both path pointers null and the record offset and size at 0.
// Each test then sets just the fields it is about.
std::unique_ptr<LauncherContext> fresh() {
  auto ctx = std::make_unique<LauncherContext>();
  memset(ctx.get(), 0, sizeof *ctx);
  return ctx;
}

// The record is 22 bytes: seven letters and a zero, a presence byte of 1, twelve digits stored as
// values rather than characters, and one check byte. Dashes, spaces, tabs and line ends in the
// typed text are skipped, and the text read back is grouped in fours.
TEST(LibPassword, TypedFormsGiveTheSameRecordAndReadBackGrouped) {
  const u8 digits[12] = {1, 2, 3, 4, 5, 6, 7, 8, 8, 7, 6, 5};
  Bytes want = {'Q', 'Z', 'T', 'P', 'A', 'S', 'S', 0, 1};
  want.insert(want.end(), digits, digits + 12);
  want.push_back(launcher_password_check_byte(digits));
  for (const char *typed : {"1234-5678-8765", "1234 5678 8765", "123456788765", "\t1234-5678\r\n8765 "}) {
    SCOPED_TRACE(typed);
    TestDir dir;
    const std::string save = dir.file("game.srm");
    auto ctx = fresh();
    // The context keeps only this pointer, so the string has to outlive its use.
    ctx->password_save_path = save.c_str();
    launcher_password_save_write(ctx.get(), typed);
    const Bytes file = test_read_file(save);
    // The save did not exist. It is created at 2048 bytes although the record takes up 22.
    ASSERT_EQ(file.size(), 2048u);
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 22), want);
    EXPECT_STREQ(ctx->password_text, "1234-5678-8765");
    EXPECT_FALSE(plat_file_exists((save + ".tmp").c_str()));
  }
}

TEST(LibPassword, MalformedPasswordsWriteNothing) {
  TestDir dir;
  const std::string save = dir.file("game.srm");
  // Larger than the 2048 bytes of a new save and filled with one value, so a shortened file would
  // show as clearly as a changed byte.
  const Bytes original(3000, 0x42);
  ASSERT_TRUE(test_write_file(save, original.data(), original.size()));
  auto ctx = fresh();
  ctx->password_save_path = save.c_str();
  // In turn: no digits, a 0 and a 9 (digits run from 1 to 8), eleven digits, thirteen digits, and
  // letters used as separators.
  for (const char *typed : {"", "1234-5678-8760", "1234-5678-8769", "1234-5678-876", "1234-5678-87651", "1234x5678y8765"}) {
    SCOPED_TRACE(typed);
    launcher_password_save_write(ctx.get(), typed);
    EXPECT_EQ(test_read_file(save), original);
  }
  launcher_password_save_write(ctx.get(), nullptr);
  EXPECT_EQ(test_read_file(save), original);
}

TEST(LibPassword, SaveGrowsToHoldTheRecordAndKeepsItsBytes) {
  TestDir dir;
  const std::string save = dir.file("game.srm");
  const Bytes original(100, 0x77);
  ASSERT_TRUE(test_write_file(save, original.data(), original.size()));
  auto ctx = fresh();
  ctx->password_save_path = save.c_str();
  ctx->password_record_offset = 4000;
  launcher_password_save_write(ctx.get(), "111122223333");
  const Bytes file = test_read_file(save);
  // The record starts at 4000 and takes 22 bytes, so the file ends at 4022. The gap between the
  // old 100 bytes and the record is filled with zeros.
  ASSERT_EQ(file.size(), 4022u);
  EXPECT_EQ(Bytes(file.begin(), file.begin() + 100), original);
  EXPECT_EQ(Bytes(file.begin() + 100, file.begin() + 4000), Bytes(3900, 0));
  // The presence byte is at offset 8 of the record, so 4000 + 8.
  EXPECT_EQ(file[4008], 1);
  EXPECT_STREQ(ctx->password_text, "1111-2222-3333");
  // A larger required size grows it further, zero-filled.
  ctx->password_save_size = 8192;
  launcher_password_save_write(ctx.get(), "444455556666");
  EXPECT_EQ(test_read_file(save).size(), 8192u);
  EXPECT_STREQ(ctx->password_text, "4444-5555-6666");
}

TEST(LibPassword, DamagedRecordsReadAsNoPassword) {
  TestDir dir;
  const std::string save = dir.file("game.srm");
  auto ctx = fresh();
  ctx->password_save_path = save.c_str();
  ctx->password_record_offset = 16;
  launcher_password_save_write(ctx.get(), "1234-5678-1234");
  ASSERT_STREQ(ctx->password_text, "1234-5678-1234");
  const Bytes good = test_read_file(save);
  // With the record at 16, the presence byte is at 16 + 8 = 24, the first digit at 25 and the
  // check byte at 16 + 21 = 37.
  const struct {
    const char *name;
    size_t at;
    u8 value;
  } damage[] = {{"magic", 16, 'X'}, {"presence", 24, 2}, {"digit out of range", 25, 9}, {"check byte", 37, 0}};
  for (const auto &d : damage) {
    SCOPED_TRACE(d.name);
    // Starts from the good file each time, so exactly one byte is wrong in each case.
    Bytes bad = good;
    // Flipping a bit of the good check byte is certain to change it, while a fixed value might
    // happen to be the correct one.
    bad[d.at] = d.at == 37 ? u8(good[37] ^ 1) : d.value;
    ASSERT_TRUE(test_write_file(save, bad.data(), bad.size()));
    launcher_password_save_read(ctx.get());
    EXPECT_STREQ(ctx->password_text, "");
  }
  // The record would end at 16 + 22 = 38, past these 30 bytes.
  const Bytes cut(30, 0);  // the record does not fit
  ASSERT_TRUE(test_write_file(save, cut.data(), cut.size()));
  launcher_password_save_read(ctx.get());
  EXPECT_STREQ(ctx->password_text, "");
  const std::string missing = dir.file("missing.srm");
  ctx->password_save_path = missing.c_str();
  launcher_password_save_read(ctx.get());
  EXPECT_STREQ(ctx->password_text, "");
}

TEST(LibPassword, TextFileForm) {
  TestDir dir;
  const std::string text = dir.file("password.txt");
  auto ctx = fresh();
  ctx->password_text_path = text.c_str();
  // This form has no digit rules: letters and a short length are accepted, and a line end is added
  // in the file.
  launcher_password_save_write(ctx.get(), "ABCD-9999");  // kept as typed
  EXPECT_EQ(test_read_text(text), "ABCD-9999\n");
  EXPECT_STREQ(ctx->password_text, "ABCD-9999");
  const std::string two = "first\r\nsecond\n";
  ASSERT_TRUE(test_write_file(text, two.data(), two.size()));
  launcher_password_save_read(ctx.get());
  // Reading stops at the first line end, and the carriage return is not kept.
  EXPECT_STREQ(ctx->password_text, "first");
  const std::string longline = std::string(300, 'z') + "\n";
  ASSERT_TRUE(test_write_file(text, longline.data(), longline.size()));
  launcher_password_save_read(ctx.get());
  // A longer line is cut to 127 characters instead of being refused.
  EXPECT_EQ(std::string(ctx->password_text), std::string(127, 'z'));
  // Neither path: nothing happens.
  auto none = fresh();
  snprintf(none->password_text, sizeof none->password_text, "old");
  // The password is well formed, so the unchanged text is due to the missing paths and not to a
  // rejected entry.
  launcher_password_save_write(none.get(), "1234-5678-1234");
  EXPECT_STREQ(none->password_text, "old");
}

}  // namespace
