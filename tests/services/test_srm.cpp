// Battery saves in a scratch working directory: the round trip, the rotation to ".bak", short,
// long and empty files, the legacy name, and writes that fail part-way keeping the old save.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "runtime/base/process.h"
#include "runtime/base/title.h"
#include "services/osd.h"
#include "services/srm.h"
#include "support/rom_image.h"
#include "support/snes_machine.h"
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
    plat_fail_writes_after_for_tests(-1);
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
  plat_fail_writes_after_for_tests(0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(srm_watch(0), 0);
  EXPECT_EQ(srm_watch(1000), 1);
  EXPECT_EQ(srm_watch(1100), 0);
  EXPECT_EQ(srm_watch(1500), 0);
  testing::internal::GetCapturedStderr();
  plat_fail_writes_after_for_tests(-1);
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
    plat_fail_writes_after_for_tests(budget);
    testing::internal::CaptureStderr();
    EXPECT_EQ(srm_save(), 0) << budget;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unable to write saves/save.srm: no space left on the disk\n") << budget;
    plat_fail_writes_after_for_tests(-1);
    EXPECT_EQ(test_read_file("saves/save.srm"), old) << budget;
    EXPECT_FALSE(plat_file_exists("saves/save.srm.tmp")) << budget;
  }
}

// The previous save cannot be kept as the backup (a folder in the way, a save.srm beyond any
// save's size): the new save is written all the same, and one line of the run says what was not
// kept. A folder at the backup's temporary name is only gone round.
TEST_F(BatterySave, AFailedRotationStillWritesTheNewSave) {
  struct Case {
    const char *name;
    const char *folder;  // made in the way of the backup
    u64 old_size;        // of the save.srm the run finds
    const char *said;    // at the run's first write
  } cases[] = {{"folder at the backup", "saves/save.srm.bak", 8192,
                "Unable to rotate saves/save.srm to saves/save.srm.bak: the previous save is not kept\n"},
               {"folder at the backup's temporary", "saves/save.srm.bak.tmp", 8192,
                "[files] saves/save.srm.bak.tmp is a folder; saves/save.srm.bak is written through another "
                "temporary\n"},
               {"save.srm over 16 MiB", nullptr, 16u * 1024 * 1024 + 1,
                "Unable to rotate saves/save.srm to saves/save.srm.bak: the previous save is not kept\n"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(plat_remove_tree("saves"));
    ASSERT_TRUE(plat_make_directory("saves"));
    std::vector<u8> old(size_t(c.old_size), 0x3C);
    ASSERT_TRUE(test_write_file("saves/save.srm", old.data(), old.size()));
    if (c.folder) {
      ASSERT_TRUE(plat_make_directory(c.folder));
    }
    srm_load();
    for (int write = 0; write < 2; write++) {
      ram[write] ^= 0xFF;
      testing::internal::CaptureStderr();
      EXPECT_EQ(srm_save(), 1) << write;
      EXPECT_EQ(testing::internal::GetCapturedStderr(), write ? "" : c.said);
      EXPECT_EQ(test_read_file("saves/save.srm"), ram) << write;
      EXPECT_FALSE(plat_file_exists("saves/save.srm.tmp")) << write;
    }
    if (c.folder) {
      EXPECT_TRUE(plat_is_directory(c.folder));
    }
  }
}

// A save.srm shorter than the save RAM (an empty one too) next to a whole backup: the backup is
// loaded with one line, and the run's first write does not put the short file over it. With no
// whole backup the short file is still the best there is.
TEST_F(BatterySave, AShortSaveGivesWayToAWholeBackupAndNeverReplacesIt) {
  const std::vector<u8> before = ram;
  const std::vector<u8> backup(8192, 0x6B);
  struct Case {
    size_t save_size, backup_size;
    bool backup_loaded;
    const char *line;
  } cases[] = {
      {0, 8192, true, "[saves] saves/save.srm is short (0 of 8192 bytes); loaded the backup saves/save.srm.bak\n"},
      {100, 8192, true, "[saves] saves/save.srm is short (100 of 8192 bytes); loaded the backup saves/save.srm.bak\n"},
      {100, 50, false, "Error reading saves/save.srm\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.save_size);
    ASSERT_TRUE(plat_remove_tree("saves"));
    ASSERT_TRUE(plat_make_directory("saves"));
    const std::vector<u8> save(c.save_size, 0xE1);
    ASSERT_TRUE(test_write_file("saves/save.srm", save.data(), save.size()));
    ASSERT_TRUE(test_write_file("saves/save.srm.bak", backup.data(), c.backup_size));
    ram = before;
    g_sram = ram.data();
    EXPECT_EQ(stderr_of(srm_load), c.line);
    for (size_t i = 0; i < ram.size(); i++) {
      const u8 expected = c.backup_loaded ? backup[i] : i < c.save_size ? save[i] : before[i];
      ASSERT_EQ(ram[i], expected) << "at " << i;
    }
    ram[7] ^= 0x81;
    ASSERT_EQ(srm_save(), 1);
    EXPECT_EQ(test_read_file("saves/save.srm"), ram);
    EXPECT_EQ(test_read_file("saves/save.srm.bak"), std::vector<u8>(backup.begin(), backup.begin() + long(c.backup_size)))
        << "the backup stays as it was";
  }
}

// A write that keeps failing is tried after 1, 2, 4 ... seconds, then every minute; the run of
// failures is one log line and one notice on screen, and the write that ends it says so once.
TEST_F(BatterySave, FailingWritesBackOffAndSayItOnce) {
  srm_load();
  osd_reset_for_tests();
  ram[0] ^= 1;
  plat_fail_writes_after_for_tests(0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(srm_watch(0), 0);
  std::vector<u32> attempts;
  for (u32 ms = 0; ms <= 300000; ms += 250)
    if (srm_watch(ms)) attempts.push_back(ms);
  const std::vector<u32> expected = {1000,  2000,   4000,   8000,   16000,  32000,  64000,
                                     124000, 184000, 244000};
  EXPECT_EQ(attempts, expected);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unable to write saves/save.srm: no space left on the disk\n");
  const u32 *pixels = nullptr;
  int w = 0, h = 0;
  ASSERT_EQ(osd_image(&pixels, &w, &h), 1) << "the failure shows on screen";
  osd_reset_for_tests();
  EXPECT_EQ(osd_image(&pixels, &w, &h), 0) << "once";

  plat_fail_writes_after_for_tests(-1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(srm_watch(303999), 0);
  EXPECT_EQ(srm_watch(304000), 1);
  EXPECT_EQ(test_read_file("saves/save.srm"), ram);
  ram[1] ^= 1;
  EXPECT_EQ(srm_watch(305000), 0);
  EXPECT_EQ(srm_watch(306000), 1) << "back to the one-second settle";
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[saves] saves/save.srm written again after 10 failed attempts\n");
}

// Only a save RAM that differs from the file is written before the guest freezes.
TEST_F(BatterySave, WritePendingWritesOnlyAChange) {
  srm_load();
  EXPECT_EQ(srm_write_pending(), 1);
  EXPECT_FALSE(plat_file_exists("saves/save.srm")) << "nothing pending: nothing written";
  ram[3] ^= 0x10;
  EXPECT_EQ(srm_write_pending(), 1);
  EXPECT_EQ(test_read_file("saves/save.srm"), ram);
  EXPECT_EQ(srm_watch(5000), 0) << "what was written is not written again";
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

// Boards whose save RAM the running code reaches through the cartridge's LoROM map: a CPU
// store lands, is in the battery save, and reads back on a machine built afresh after a load.
// The CX4's save RAM is the one the mod runtime asks for.
TEST(BoardSaveRam, ACpuStoreReachesTheBatterySaveAndComesBack) {
  const RomBoard boards[] = {{"sdd1", 0x32, 0x43, 3, 0x33, 0, 0x7FC0, 0}, {"cx4", 0x20, 0xF3, 0, 0x33, 0x10, 0x7FC0, 8192}};
  for (const RomBoard &b : boards) {
    SCOPED_TRACE(b.name);
    TestDir dir;
    CwdScope cwd{dir.path};
    test_set_mod_sram_size(b.mod_sram);
    const std::vector<u8> image = make_rom_image(rom_board_spec(b));
    {
      TestSnes m(image);
      ASSERT_NE(m.snes, nullptr);
      ASSERT_EQ(g_sram_len, 8192);
      srm_load();
      bus_write8(&g_cpu, 0x70, 0x1234, 0x5A);
      bus_write16(&g_cpu, 0x7D, 0x0100, 0xBEEF);  // a mirror of the same 8 KiB
      EXPECT_EQ(g_sram[0x1234], 0x5A);
      ASSERT_EQ(srm_save(), 1);
    }
    const std::vector<u8> file = test_read_file("saves/save.srm");
    ASSERT_EQ(file.size(), 8192u);
    EXPECT_EQ(file[0x1234], 0x5A);
    EXPECT_EQ(file[0x0100], 0xEF);
    EXPECT_EQ(file[0x0101], 0xBE);
    TestSnes again(image);
    ASSERT_NE(again.snes, nullptr);
    EXPECT_EQ(bus_read8(&g_cpu, 0x70, 0x1234), 0) << "a fresh machine starts with cleared save RAM";
    srm_load();
    EXPECT_EQ(bus_read8(&g_cpu, 0x70, 0x1234), 0x5A);
    EXPECT_EQ(bus_read16(&g_cpu, 0x70, 0x0100), 0xBEEF);
    srm_reset_for_tests();
    test_set_mod_sram_size(0);
  }
}

}  // namespace
