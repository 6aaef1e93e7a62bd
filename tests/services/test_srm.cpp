// Battery saves in a scratch working directory: the round trip, the rotation to ".bak", short,
// long and empty files, the legacy name, and writes that fail part-way keeping the old save.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "runtime/base/process.h"
#include "runtime/base/title.h"
#include "services/file_replace.h"
#include "services/srm.h"
#include "support/test_files.h"

namespace {

const GameInfo kSrmGame = {.title_key = "quessalind", .save_prefix = "save"};

class BatterySave : public testing::Test {
 protected:
  TestDir dir;
  CwdScope cwd{dir.path};
  std::vector<u8> ram = std::vector<u8>(8192);
  void SetUp() override {
    for (size_t i = 0; i < ram.size(); i++) ram[i] = u8(i * 7 + 3);
    g_sram = ram.data();
    g_sram_len = int(ram.size());
    g_game_info = &kSrmGame;
  }
  void TearDown() override {
    file_write_fail_after_for_tests(-1);
    srm_reset_for_tests();
    g_sram = nullptr;
    g_sram_len = 0;
    g_game_info = nullptr;
  }
  static std::string stderr_of(void (*f)()) {
    testing::internal::CaptureStderr();
    f();
    return testing::internal::GetCapturedStderr();
  }
};

TEST_F(BatterySave, WithoutSaveRamNothingIsTouched) {
  g_sram_len = 0;
  srm_load();
  EXPECT_EQ(srm_save(), 1);
  g_sram = nullptr;
  g_sram_len = 8192;
  EXPECT_EQ(srm_save(), 1);
  EXPECT_FALSE(plat_file_exists("saves"));
}

TEST_F(BatterySave, RoundTripAndRotationOncePerRun) {
  srm_load();
  const std::vector<u8> first = ram;
  ASSERT_EQ(srm_save(), 1);
  EXPECT_EQ(test_read_file("saves/save.srm"), first);
  EXPECT_FALSE(plat_file_exists("saves/save.srm.bak"));
  ram[5] ^= 0xFF;
  const std::vector<u8> second = ram;
  // The run's second write replaces only the save: no backup of this run's own first write.
  ASSERT_EQ(srm_save(), 1);
  EXPECT_EQ(test_read_file("saves/save.srm"), second);
  EXPECT_FALSE(plat_file_exists("saves/save.srm.bak"));
  EXPECT_FALSE(plat_file_exists("saves/save.srm.tmp"));

  // The next run loads the save, and its first write keeps the previous run's file as ".bak".
  std::fill(ram.begin(), ram.end(), 0);
  EXPECT_EQ(stderr_of(srm_load), "");
  EXPECT_EQ(ram, second);
  ram[9] ^= 0x55;
  const std::vector<u8> third = ram;
  ASSERT_EQ(srm_save(), 1);
  ram[9] ^= 0x0F;
  ASSERT_EQ(srm_save(), 1);
  EXPECT_EQ(test_read_file("saves/save.srm.bak"), second);
  EXPECT_NE(test_read_file("saves/save.srm"), third);
  EXPECT_EQ(test_read_file("saves/save.srm"), ram);
}

// The watch writes once the save RAM has settled for a second, and every ten seconds while the
// game keeps writing it; nothing when it is unchanged or changed back.
TEST_F(BatterySave, WatchWritesSettledAndLongChanges) {
  srm_load();  // no file yet: the fresh save RAM counts as written
  struct Step {
    u32 ms;
    int poke;  // byte value for ram[0], -1 leaves it
    int wrote;
  } steps[] = {
      {0, -1, 0},    {500, -1, 0},                                   // unchanged: nothing
      {1000, 0xA1, 0}, {1900, -1, 0}, {2000, -1, 1}, {5000, -1, 0},  // settled after a second
      {6000, 0xA2, 0}, {6500, 0xA1, 0}, {7600, -1, 0},               // changed back before settling
  };
  for (const Step &s : steps) {
    if (s.poke >= 0) ram[0] = u8(s.poke);
    EXPECT_EQ(srm_watch(s.ms), s.wrote) << s.ms;
  }
  EXPECT_EQ(test_read_file("saves/save.srm")[0], 0xA1);

  // Changing every frame: a write ten seconds after the first change, then again ten later.
  int writes = 0;
  for (u32 ms = 10000; ms <= 31000; ms += 16) {
    ram[1] = u8(ms / 16);  // a value the save RAM never held before
    ram[2] = u8(ms / 16 >> 8);
    writes += srm_watch(ms);
    if (ms == 19984) {
      EXPECT_EQ(writes, 0);
    } else if (ms == 20000) {
      EXPECT_EQ(writes, 1);
    }
  }
  EXPECT_EQ(writes, 2);
  EXPECT_EQ(srm_watch(40000), 1);  // and the last contents once it settled
  EXPECT_EQ(test_read_file("saves/save.srm"), ram);
}

// A failed write is not repeated every frame; the save is retried a period later.
TEST_F(BatterySave, WatchRetriesAFailedWriteLater) {
  srm_load();
  ram[0] ^= 1;
  file_write_fail_after_for_tests(0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(srm_watch(0), 0);
  EXPECT_EQ(srm_watch(1000), 1);
  EXPECT_EQ(srm_watch(1100), 0);
  EXPECT_EQ(srm_watch(1500), 0);
  testing::internal::GetCapturedStderr();
  file_write_fail_after_for_tests(-1);
  EXPECT_EQ(srm_watch(2000), 1);
  EXPECT_EQ(test_read_file("saves/save.srm"), ram);
}

TEST_F(BatterySave, ShortLongAndEmptyFiles) {
  ASSERT_TRUE(plat_make_directory("saves"));
  const std::vector<u8> before = ram;
  struct Case {
    size_t size;
    bool complains;
  };
  for (const Case c : {Case{100, true}, Case{0, true}, Case{9000, false}}) {
    std::vector<u8> file(c.size);
    for (size_t i = 0; i < file.size(); i++) file[i] = u8(0xA0 ^ i);
    ASSERT_TRUE(test_write_file("saves/save.srm", file.data(), file.size()));
    ram = before;
    g_sram = ram.data();
    const std::string err = stderr_of(srm_load);
    EXPECT_EQ(err, c.complains ? "Error reading saves/save.srm\n" : "") << c.size;
    for (size_t i = 0; i < ram.size(); i++) {
      ASSERT_EQ(ram[i], i < c.size ? file[i] : before[i]) << c.size << " at " << i;
    }
  }
}

TEST_F(BatterySave, LegacyNameIsCopiedOnce) {
  ASSERT_TRUE(plat_make_directory("saves"));
  std::vector<u8> legacy(8192, 0x5C);
  ASSERT_TRUE(test_write_file("saves/quessalind.srm", legacy.data(), legacy.size()));
  EXPECT_EQ(stderr_of(srm_load), "[saves] migrated legacy saves/quessalind.srm -> saves/save.srm\n");
  EXPECT_EQ(ram, legacy);
  EXPECT_EQ(test_read_file("saves/save.srm"), legacy);
  EXPECT_TRUE(plat_file_exists("saves/quessalind.srm"));

  std::vector<u8> newer(8192, 0x11);
  ASSERT_TRUE(test_write_file("saves/quessalind.srm", newer.data(), newer.size()));
  EXPECT_EQ(stderr_of(srm_load), "");
  EXPECT_EQ(ram, legacy) << "the current file wins once it exists";
}

// Without a readable save the backup is loaded, with one line saying so; the next save then
// writes the save again and keeps that backup.
TEST_F(BatterySave, TheBackupStandsInForAMissingOrUnreadableSave) {
  ASSERT_TRUE(plat_make_directory("saves"));
  const std::vector<u8> before = ram;
  const std::vector<u8> backup(8192, 0x6B);
  struct Case {
    const char *name;
    bool folder;  // save.srm is a folder rather than missing
    const char *line;
  } cases[] = {
      {"missing", false, "[saves] saves/save.srm is missing; loaded the backup saves/save.srm.bak\n"},
      {"unreadable", true,
       "[saves] saves/save.srm: is a folder\n"
       "[saves] saves/save.srm cannot be read; loaded the backup saves/save.srm.bak\n"},
  };
  for (const Case &c : cases) {
    ASSERT_TRUE(test_write_file("saves/save.srm.bak", backup.data(), backup.size()));
    if (c.folder) {
      ASSERT_TRUE(plat_make_directory("saves/save.srm"));
    }
    ram = before;
    g_sram = ram.data();
    EXPECT_EQ(stderr_of(srm_load), c.line) << c.name;
    EXPECT_EQ(ram, backup) << c.name;
    if (c.folder) continue;
    ram[1] ^= 0x40;
    ASSERT_EQ(srm_save(), 1);
    EXPECT_EQ(test_read_file("saves/save.srm"), ram);
    EXPECT_EQ(test_read_file("saves/save.srm.bak"), backup);
    ASSERT_TRUE(plat_remove_file("saves/save.srm"));
  }
  // Neither file readable: the save RAM keeps what it had; what stands in the save's place is named.
  ASSERT_TRUE(plat_remove_file("saves/save.srm.bak"));
  ram = before;
  g_sram = ram.data();
  EXPECT_EQ(stderr_of(srm_load), "[saves] saves/save.srm: is a folder\n");
  EXPECT_EQ(ram, before);
}

TEST_F(BatterySave, FailedWritesKeepTheOldSave) {
  ASSERT_EQ(srm_save(), 1);
  const std::vector<u8> old = ram;
  ram[0] ^= 1;
  for (i64 budget : {i64(0), i64(1), i64(8191)}) {
    file_write_fail_after_for_tests(budget);
    testing::internal::CaptureStderr();
    EXPECT_EQ(srm_save(), 0) << budget;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unable to write saves/save.srm.tmp\n") << budget;
    file_write_fail_after_for_tests(-1);
    EXPECT_EQ(test_read_file("saves/save.srm"), old) << budget;
    EXPECT_FALSE(plat_file_exists("saves/save.srm.tmp")) << budget;
  }
  // The backup of a run's first write cannot be written: nothing is published and the target stays.
  srm_reset_for_tests();
  ASSERT_TRUE(plat_make_directory("saves/save.srm.bak.tmp"));
  testing::internal::CaptureStderr();
  EXPECT_EQ(srm_save(), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unable to rotate saves/save.srm to saves/save.srm.bak\n");
  EXPECT_EQ(test_read_file("saves/save.srm"), old);
  EXPECT_FALSE(plat_file_exists("saves/save.srm.tmp"));
}

TEST_F(BatterySave, SavesDirectoryThatCannotBeMade) {
  ASSERT_TRUE(test_write_file("saves", "x", 1));
  testing::internal::CaptureStderr();
  EXPECT_EQ(srm_save(), 0);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(test_read_file("saves"), std::vector<u8>{'x'});
}

TEST_F(BatterySave, RotatingWriterArguments) {
  EXPECT_EQ(file_write_rotating("empty.bin", nullptr, 0), 1);
  EXPECT_TRUE(plat_file_exists("empty.bin"));
  EXPECT_TRUE(test_read_file("empty.bin").empty());
  const u8 byte = 1;
  EXPECT_EQ(file_write_rotating(nullptr, &byte, 1), 0);
  EXPECT_EQ(file_write_rotating("", &byte, 1), 0);
  EXPECT_EQ(file_write_rotating("x.bin", nullptr, 1), 0);
  EXPECT_FALSE(plat_file_exists("x.bin"));
}

}  // namespace
