// Battery saves in a scratch working directory: the round trip, the rotation to ".bak", short,
// long and empty files, the legacy name, and writes that fail part-way keeping the old save.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "platform/platform.h"
#include "runtime/base/process.h"
#include "runtime/base/title.h"
#include "services/osd.h"
#include "services/srm.h"
#include "support/rom_image.h"
#include "support/screen_text.h"
#include "support/snes_machine.h"
#include "support/test_files.h"

namespace {

// The service's own lines: what a toast says is logged by the display itself (and tested there),
// so its "on screen:" lines are left out of what these tests compare.
std::string captured_lines() {
  const std::string all = testing::internal::GetCapturedStderr();
  std::string own;
  for (size_t at = 0; at < all.size();) {
    size_t end = all.find('\n', at);
    end = end == std::string::npos ? all.size() : end + 1;
    if (all.substr(at, end - at).find("] on screen") == std::string::npos)
      own += all.substr(at, end - at);
    at = end;
  }
  return own;
}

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
    plat_disk_shared_for_tests(-1);
    plat_retry_waits(true);
    plat_retry_reset_for_tests();
    for (PlatTestCall call : {kPlatTestLook, kPlatTestOpen, kPlatTestRead})
      plat_fail_calls_for_tests(call, nullptr, 0, kPlatTestIo);
    srm_reset_for_tests();
    g_sram = nullptr;
    g_sram_len = 0;
    g_game_info = nullptr;
  }
  static std::string stderr_of(void (*f)()) {
    testing::internal::CaptureStderr();
    f();
    return captured_lines();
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
  captured_lines();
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
    EXPECT_EQ(err, c.size > ram.size() ? "[saves] saves/save.srm holds 9000 bytes, more than this cartridge's 8192 of "
                                         "save RAM; loaded its first 8192\n"
                   : c.complains       ? "Error reading saves/save.srm\n"
                                       : "")
        << c.size;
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

// The old name's file comes in only where no save stands at all: a backup or a kept save that a
// kill left without save.srm, or a save.srm that cannot be read, is newer and is never covered.
TEST_F(BatterySave, TheLegacyNameNeverCoversASaveThatStands) {
  const std::vector<u8> legacy(8192, 0x5C), newest(8192, 0x2E);
  for (const char *name : {"saves/save.srm.bak", "saves/save-8192-bytes.srm", "saves/save-8192-bytes.srm.bak"}) {
    SCOPED_TRACE(name);
    srm_reset_for_tests();
    std::error_code ec;
    std::filesystem::remove_all("saves", ec);
    ASSERT_TRUE(plat_make_directory("saves"));
    ASSERT_TRUE(test_write_file("saves/quessalind.srm", legacy.data(), legacy.size()));
    ASSERT_TRUE(test_write_file(name, newest.data(), newest.size()));
    EXPECT_EQ(stderr_of(srm_load).find("migrated legacy"), std::string::npos);
    EXPECT_EQ(ram, newest);
  }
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

// A backup whose size is not this cartridge's save RAM is another cartridge's (or no save), as a
// save of another size is: it never stands in for a save.srm that is missing, cannot be read or
// is short, and nothing written replaces it; one line says it is left.
TEST_F(BatterySave, ABackupOfAnotherSizeNeverStandsIn) {
  enum AtSave { kNothing, kUnreadable, kShort };
  const struct {
    const char *name;
    AtSave at_save;
    u64 backup_size;
  } cases[] = {{"shorter, save.srm missing", kNothing, 2048},
               {"longer, save.srm missing", kNothing, 9000},
               {"shorter, save.srm unreadable", kUnreadable, 2048},
               {"longer, save.srm short", kShort, 9000}};
  const std::vector<u8> before = ram;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(plat_remove_tree("saves"));
    ASSERT_TRUE(plat_make_directory("saves"));
    const std::vector<u8> save(c.at_save == kShort ? 100 : 8192, 0xE1), backup(size_t(c.backup_size), 0x6B);
    if (c.at_save != kNothing) {
      ASSERT_TRUE(test_write_file("saves/save.srm", save.data(), save.size()));
    }
    ASSERT_TRUE(test_write_file("saves/save.srm.bak", backup.data(), backup.size()));
    ram = before;
    g_sram = ram.data();
    if (c.at_save == kUnreadable) plat_fail_calls_for_tests(kPlatTestRead, "saves/save.srm", 1000, kPlatTestIo);
    const std::string said = stderr_of(srm_load);
    plat_fail_calls_for_tests(kPlatTestRead, nullptr, 0, kPlatTestIo);
    EXPECT_NE(said.find("[saves] saves/save.srm.bak holds " + std::to_string(c.backup_size) +
                        " bytes, not this cartridge's 8192: not loaded, and left as it is\n"),
              std::string::npos)
        << said;
    std::vector<u8> expected = before;
    if (c.at_save == kShort) std::copy(save.begin(), save.end(), expected.begin());
    EXPECT_TRUE(ram == expected) << said;
    ram[3] ^= 0x11;
    ASSERT_EQ(srm_save(), 1);
    EXPECT_EQ(test_read_file("saves/save.srm"), ram);
    EXPECT_EQ(test_read_file("saves/save.srm.bak"), backup) << "the backup stays as it was";
    srm_reset_for_tests();
  }
}

TEST_F(BatterySave, FailedWritesKeepTheOldSave) {
  ASSERT_EQ(srm_save(), 1);
  const std::vector<u8> old = ram;
  ram[0] ^= 1;
  for (i64 budget : {i64(0), i64(1), i64(8191)}) {
    plat_fail_writes_after_for_tests(budget);
    testing::internal::CaptureStderr();
    EXPECT_EQ(srm_save(), 0) << budget;
    EXPECT_EQ(captured_lines(), "Unable to write saves/save.srm: no space left on the disk\n") << budget;
    plat_fail_writes_after_for_tests(-1);
    EXPECT_EQ(test_read_file("saves/save.srm"), old) << budget;
    EXPECT_FALSE(plat_file_exists("saves/save.srm.tmp")) << budget;
  }
}

// The previous save cannot be kept as the backup (a folder in the way, a save that cannot be
// opened just then): the new save is written all the same, and one line of the run says what was
// not kept. A folder at the backup's temporary name is only gone round.
TEST_F(BatterySave, AFailedRotationStillWritesTheNewSave) {
  struct Case {
    const char *name;
    const char *folder;  // made in the way of the backup
    u64 old_size;        // of the save.srm the run finds
    int failed_opens;    // of save.srm, from the first write on
    const char *said;    // at the run's first write
  } cases[] = {{"folder at the backup", "saves/save.srm.bak", 8192, 0,
                "Unable to rotate saves/save.srm to saves/save.srm.bak: saves/save.srm.bak is a folder; the previous save is not kept\n"},
               {"folder at the backup's temporary", "saves/save.srm.bak.tmp", 8192, 0,
                "[files] saves/save.srm.bak.tmp is a folder; saves/save.srm.bak is written through another "
                "temporary\n"},
               {"the save cannot be opened to be kept", nullptr, 8192, 1000,
                "Unable to rotate saves/save.srm to saves/save.srm.bak: saves/save.srm cannot be read; the previous "
                "save is not kept\n"}};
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
    plat_fail_calls_for_tests(kPlatTestOpen, "saves/save.srm", c.failed_opens, kPlatTestIo);
    for (int write = 0; write < 2; write++) {
      ram[write] ^= 0xFF;
      testing::internal::CaptureStderr();
      EXPECT_EQ(srm_save(), 1) << write;
      EXPECT_EQ(captured_lines(), write ? "" : c.said);
      EXPECT_EQ(test_read_file("saves/save.srm"), ram) << write;
      EXPECT_FALSE(plat_file_exists("saves/save.srm.tmp")) << write;
    }
    plat_fail_calls_for_tests(kPlatTestOpen, nullptr, 0, kPlatTestIo);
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

// What the game plays from in place of save.srm (the backup, this cartridge's kept save, the first
// part of a longer file, a short file) is shown on screen once the save is loaded; save.srm
// itself shows nothing.
TEST_F(BatterySave, WhatStandsInForTheSaveIsShown) {
  const struct {
    const char *name;
    u64 save, backup, kept;  // sizes; 0: no such file
    bool shown;
  } cases[] = {
      {"save.srm", 8192, 8192, 0, false},       {"the backup", 0, 8192, 0, true},
      {"the kept save", 2048, 8192, 8192, true}, {"a longer file", 9000, 0, 0, true},
      {"a short file", 100, 0, 0, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(plat_remove_tree("saves"));
    ASSERT_TRUE(plat_make_directory("saves"));
    const std::vector<u8> bytes(9000, 0x42);
    if (c.save) {
      ASSERT_TRUE(test_write_file("saves/save.srm", bytes.data(), c.save));
    }
    if (c.backup) {
      ASSERT_TRUE(test_write_file("saves/save.srm.bak", bytes.data(), c.backup));
    }
    if (c.kept) {
      ASSERT_TRUE(test_write_file("saves/save-8192-bytes.srm", bytes.data(), c.kept));
    }
    osd_reset_for_tests();
    stderr_of(srm_load);
    EXPECT_EQ(osd_image(nullptr, nullptr, nullptr), int(c.shown));
  }
}

// A write that keeps failing is tried after 1, 2, 4 ... seconds, then every minute; the run of
// failures is one log line and one notice on screen, and the write that ends it says so once,
// the notice of the failures giving way at once.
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
  EXPECT_EQ(captured_lines(), "Unable to write saves/save.srm: no space left on the disk\n");
  const u32 *pixels = nullptr;
  int w = 0, h = 0;
  EXPECT_EQ(osd_toast_shown(),
            "Battery save failed - retrying: Unable to write saves/save.srm: no space left on the disk")
      << "the failure shows on screen with its file and cause";
  // While it lasts, each try that fails (a minute apart at the most) says so again.
  osd_reset_for_tests();
  EXPECT_EQ(osd_image(&pixels, &w, &h), 0);
  EXPECT_EQ(srm_watch(302000), 0);
  EXPECT_EQ(osd_image(&pixels, &w, &h), 0) << "not at every pass";
  testing::internal::CaptureStderr();
  EXPECT_EQ(srm_watch(304000), 1);
  EXPECT_EQ(captured_lines(), "") << "the log says it once";
  EXPECT_EQ(osd_toast_shown(),
            "Battery save failed - retrying: Unable to write saves/save.srm: no space left on the disk");
  osd_reset_for_tests();

  plat_fail_writes_after_for_tests(-1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(srm_watch(363999), 0);
  EXPECT_EQ(srm_watch(364000), 1);
  EXPECT_EQ(test_read_file("saves/save.srm"), ram);
  EXPECT_EQ(osd_image(&pixels, &w, &h), 1) << "the write that works again shows on screen";
  EXPECT_EQ(srm_last_failure_info().line, nullptr);
  ram[1] ^= 1;
  EXPECT_EQ(srm_watch(365000), 0);
  EXPECT_EQ(srm_watch(366000), 1) << "back to the one-second settle";
  EXPECT_EQ(captured_lines(), "[saves] saves/save.srm written again after 11 failed attempts\n");

  // The notice gives way the moment a write works again, rather than still saying it fails.
  osd_reset_for_tests();
  ram[2] ^= 1;
  plat_fail_writes_after_for_tests(0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(srm_watch(367000), 0);
  EXPECT_EQ(srm_watch(368000), 1);
  EXPECT_EQ(osd_toast_shown(), "Battery save failed - retrying: Unable to write saves/save.srm: no space left on the disk");
  plat_fail_writes_after_for_tests(-1);
  EXPECT_EQ(srm_watch(369000), 1);
  captured_lines();
  EXPECT_EQ(osd_toast_shown(), "Battery save written again");
}

// On the frame loop no call waits out a disk: the watch's write that meets an error that may pass
// gives way and is tried again at the next pass, without a word while it passes; one that keeps
// failing for longer than a wait elsewhere would last counts as failed, as any other.
TEST_F(BatterySave, TheWatchGivesWayToAnErrorThatMayPassAndTriesAgainAtTheNextPass) {
  ASSERT_TRUE(plat_make_directory("saves"));
  for (const int failures : {1, 1000}) {
    SCOPED_TRACE(failures);
    const std::vector<u8> before(8192, u8(0x21 + failures % 7));
    ASSERT_TRUE(test_write_file("saves/save.srm", before.data(), before.size()));
    stderr_of(srm_load);
    osd_reset_for_tests();
    plat_retry_waits(false);
    ram[0] ^= 1;
    plat_fail_calls_for_tests(kPlatTestLook, "saves/save.srm", failures, kPlatTestIo);
    testing::internal::CaptureStderr();
    EXPECT_EQ(srm_watch(10000), 0);
    EXPECT_EQ(srm_watch(11000), 1) << "tried once settled";
    EXPECT_EQ(test_read_file("saves/save.srm"), before);
    if (failures == 1) {
      EXPECT_EQ(srm_watch(11016), 1) << "again at the next pass";
      EXPECT_EQ(test_read_file("saves/save.srm"), ram);
      EXPECT_EQ(captured_lines(), "");
      EXPECT_EQ(osd_toast_shown(), "");
    } else {
      for (u32 ms = 11016; ms < 11400; ms += 16) EXPECT_EQ(srm_watch(ms), 1) << ms;
      EXPECT_EQ(osd_toast_shown(), "") << "nothing is said while it may pass";
      EXPECT_EQ(srm_watch(11416), 1);
      EXPECT_NE(captured_lines().find("saves/save.srm cannot be looked at"), std::string::npos);
      EXPECT_NE(osd_toast_shown().find("Battery save failed - retrying: saves/save.srm cannot be looked at"),
                std::string::npos)
          << osd_toast_shown();
      EXPECT_EQ(srm_watch(11432), 0) << "then the usual wait before the next try";
    }
    plat_fail_calls_for_tests(kPlatTestLook, nullptr, 0, kPlatTestIo);
    plat_retry_waits(true);
    srm_reset_for_tests();
  }
}

// A plain file where the saves folder belongs is named as it stands, in the line, on screen and in
// the cause the exit box gives its remedy by; the file is left as it is.
TEST_F(BatterySave, AFileWhereTheSavesFolderBelongsIsNamed) {
  ASSERT_TRUE(test_write_file("saves", "mine", 4));
  stderr_of(srm_load);
  osd_reset_for_tests();
  testing::internal::CaptureStderr();
  EXPECT_EQ(srm_save(), 0);
  const std::string lines = captured_lines();
  std::vector<char> full(kPlatPathMax);
  ASSERT_TRUE(plat_full_path("saves", full.data(), full.size()));
  const std::string said =
      "Unable to write saves/save.srm: a file stands at " + std::string(full.data()) + ", where a folder belongs";
  EXPECT_NE(lines.find(said + "\n"), std::string::npos) << lines;
  EXPECT_EQ(osd_toast_shown(), "Battery save failed - retrying: " + said);
  EXPECT_EQ(srm_last_failure_info().error, kPlatWriteFileOnTheWay);
  EXPECT_EQ(test_read_file("saves"), std::vector<u8>({'m', 'i', 'n', 'e'}));
}

// A save.srm, or a kept save, whose look, open or read fails once or twice with an error a network
// or user-space disk gives in a hiccup is read all the same: the run plays the newest save, and
// its first write keeps that save as the backup, as usual. (A denial passes only on such a disk.)
TEST_F(BatterySave, AnErrorThatPassesOnAnyCallStillReadsTheNewestSave) {
  plat_disk_shared_for_tests(1);
  const std::vector<u8> newest(8192, 0x4E), older(8192, 0x01), other(2048, 0x0B);
  const PlatTestCall calls[] = {kPlatTestLook, kPlatTestOpen, kPlatTestRead};
  const PlatTestError errors[] = {kPlatTestIo, kPlatTestStale, kPlatTestTimedOut, kPlatTestNotConnected,
                                  kPlatTestDenied};
  for (const bool kept : {false, true}) {
    const char *name = kept ? "saves/save-8192-bytes.srm" : "saves/save.srm";
    for (const PlatTestCall call : calls)
      for (const PlatTestError error : errors)
        for (const int count : {1, 2}) {
          SCOPED_TRACE(std::string(name) + " call " + std::to_string(call) + " error " + std::to_string(error) + " x" +
                       std::to_string(count));
          ASSERT_TRUE(plat_remove_tree("saves"));
          ASSERT_TRUE(plat_make_directory("saves"));
          ASSERT_TRUE(test_write_file(name, newest.data(), newest.size()));
          ASSERT_TRUE(test_write_file(std::string(name) + ".bak", older.data(), older.size()));
          if (kept) {
            ASSERT_TRUE(test_write_file("saves/save.srm", other.data(), other.size()));
          }
          std::fill(ram.begin(), ram.end(), 0);
          plat_fail_calls_for_tests(call, name, count, error);
          const std::string said = stderr_of(srm_load);
          plat_fail_calls_for_tests(call, nullptr, 0, error);
          ASSERT_EQ(ram, newest) << said;
          ram[0] ^= 0xFF;
          testing::internal::CaptureStderr();
          ASSERT_EQ(srm_save(), 1);
          const std::string wrote = captured_lines();
          EXPECT_EQ(test_read_file("saves/save.srm"), ram) << wrote;
          EXPECT_EQ(test_read_file("saves/save.srm.bak"), newest) << wrote;
          EXPECT_FALSE(plat_file_exists("saves/save-unreadable.srm")) << wrote;
          srm_reset_for_tests();
        }
  }
  plat_disk_shared_for_tests(-1);
}

// Where the error does not pass, whichever call keeps failing, the save that could not be read is
// never written over: the backup is played, and the first write sets that save aside, naming on
// screen where it went; the newest bytes are in that file.
TEST_F(BatterySave, ASaveThatStaysUnreadableIsSetAsideWhicheverCallFails) {
  const std::vector<u8> newest(8192, 0x4E), older(8192, 0x01);
  for (const PlatTestCall call : {kPlatTestLook, kPlatTestOpen, kPlatTestRead}) {
    SCOPED_TRACE(call);
    ASSERT_TRUE(plat_remove_tree("saves"));
    ASSERT_TRUE(plat_make_directory("saves"));
    ASSERT_TRUE(test_write_file("saves/save.srm", newest.data(), newest.size()));
    ASSERT_TRUE(test_write_file("saves/save.srm.bak", older.data(), older.size()));
    // Through the start and a few looks after it.
    plat_fail_calls_for_tests(call, "saves/save.srm", call == kPlatTestLook ? 16 : 1000, kPlatTestIo);
    osd_reset_for_tests();
    const std::string said = stderr_of(srm_load);
    EXPECT_EQ(ram, older) << said;
    EXPECT_EQ(osd_toast_shown(), "Battery save: save.srm cannot be read; loaded the backup save.srm.bak") << said;
    plat_fail_calls_for_tests(call, nullptr, 0, kPlatTestIo);
    ram[0] ^= 0xFF;
    osd_reset_for_tests();
    testing::internal::CaptureStderr();
    const int wrote = srm_save();
    const std::string lines = captured_lines();
    EXPECT_EQ(test_read_file("saves/save-unreadable.srm"), newest) << lines;
    if (wrote) {
      EXPECT_EQ(test_read_file("saves/save.srm"), ram) << lines;
      EXPECT_NE(lines.find("[saves] saves/save.srm could not be read: kept as saves/save-unreadable.srm\n"),
                std::string::npos)
          << lines;
      EXPECT_EQ(osd_toast_shown(), "Battery save: saves/save.srm could not be read; kept as saves/save-unreadable.srm")
          << lines;
    }
    EXPECT_EQ(wrote, 1) << lines;
  }
}

// A save set aside because it stayed unreadable through a run comes back as save.srm at the next
// start that can read it, where nothing was written since (the run's writes failed); once a save
// was written after it, it is named at every start instead, until the player moves it.
// What the note of a set-aside save says at the moment the save has moved: a stop there still
// leaves the next start the note.
std::string g_note_at_move;
void note_at_move(const char *step) {
  if (strcmp(step, "unreadable save aside") == 0) g_note_at_move = test_read_text("saves/save.srm.set-aside");
}

TEST_F(BatterySave, ASaveSetAsideAsUnreadableComesBackWhenNothingWasWrittenSince) {
  const std::vector<u8> newest(8192, 0x4E), older(8192, 0x01);
  const std::string aside = "saves/save-unreadable.srm";
  for (const bool written_since : {false, true}) {
    SCOPED_TRACE(written_since ? "a save written since" : "nothing written since");
    ASSERT_TRUE(plat_remove_tree("saves"));
    ASSERT_TRUE(plat_make_directory("saves"));
    ASSERT_TRUE(test_write_file("saves/save.srm", newest.data(), newest.size()));
    ASSERT_TRUE(test_write_file("saves/save.srm.bak", older.data(), older.size()));
    plat_fail_calls_for_tests(kPlatTestOpen, "saves/save.srm", 1000, kPlatTestIo);
    stderr_of(srm_load);
    plat_fail_calls_for_tests(kPlatTestOpen, nullptr, 0, kPlatTestIo);
    ASSERT_EQ(ram, older);
    ram[0] ^= 0xFF;
    const std::vector<u8> played = ram;
    if (!written_since) {
      ASSERT_TRUE(test_block_temporaries("saves/save.srm"));
    }
    testing::internal::CaptureStderr();
    g_note_at_move.clear();
    srm_set_step_hook_for_tests(note_at_move);
    EXPECT_EQ(srm_save(), written_since ? 1 : 0);
    srm_set_step_hook_for_tests(nullptr);
    const std::string lines = captured_lines();
    EXPECT_EQ(test_read_file(aside), newest) << lines;
    EXPECT_EQ(g_note_at_move, "save-unreadable.srm 8192\n");
    if (!written_since) {
      for (int attempt = 0; attempt < kPlatWriteTempNames; attempt++) {
        char name[256];
        ASSERT_TRUE(plat_write_temp_name("saves/save.srm", attempt, name, sizeof name));
        ASSERT_TRUE(plat_remove_tree(name));
      }
    }

    // The next starts, with the disk well again.
    for (int start = 0; start < 2; start++) {
      SCOPED_TRACE(start);
      std::fill(ram.begin(), ram.end(), 0);
      osd_reset_for_tests();
      const std::string said = stderr_of(srm_load);
      if (!written_since) {
        if (start == 0) {
          EXPECT_EQ(ram, newest) << said;
          EXPECT_EQ(osd_toast_shown(),
                    "Battery save: save-unreadable.srm, set aside when it could not be read, is save.srm again");
          EXPECT_EQ(plat_look(aside.c_str()).kind, kPlatLookNothing);
        }
        EXPECT_EQ(test_read_file("saves/save.srm"), newest);
      } else {
        EXPECT_EQ(ram, played) << said;
        EXPECT_EQ(test_read_file(aside), newest);
        EXPECT_EQ(osd_toast_shown(),
                  "Battery save: save-unreadable.srm holds a save set aside when it could not be read; keep a copy, "
                  "then move it out of the saves folder");
      }
      srm_reset_for_tests();
    }
  }
}

// A save.srm or backup of another size than this cartridge's save RAM (another cartridge's, or
// one beyond any save's size) is never written over: the run's first write moves it to a name
// that gives its size, with one line naming both files, and writes the new save as usual. A file
// an earlier turn left at that name gives way only where it holds the same bytes; any other is a
// save no run loaded since it was kept, set aside under a name that says so. An empty file holds
// nothing to keep.
TEST_F(BatterySave, ASaveOfAnotherSizeIsKeptAside) {
  enum Taken { kFree, kOther, kCopy };
  struct Case {
    const char *name;
    u64 save_size, backup_size;  // 0: no such file
    Taken taken;                 // what stands at the kept name already
    const char *kept_save, *kept_backup;
    const char *load_line;
  } cases[] = {
      {"shorter", 2048, 0, kFree, "saves/save-2048-bytes.srm", nullptr, "Error reading saves/save.srm\n"},
      {"longer", 17u << 20, 0, kFree, "saves/save-17825792-bytes.srm", nullptr,
       "[saves] saves/save.srm holds 17825792 bytes, more than this cartridge's 8192 of save RAM; loaded its first 8192\n"},
      {"just over 16 MiB", (16u << 20) + 1, 8192, kFree, "saves/save-16777217-bytes.srm", nullptr,
       "[saves] saves/save.srm holds 16777217 bytes, more than this cartridge's 8192 of save RAM; loaded its first 8192\n"},
      {"another save at the kept name", 2048, 0, kOther, "saves/save-2048-bytes.srm", nullptr,
       "Error reading saves/save.srm\n"},
      {"a copy at the kept name", 2048, 0, kCopy, "saves/save-2048-bytes.srm", nullptr, "Error reading saves/save.srm\n"},
      {"a backup of another size", 8192, 2048, kFree, nullptr, "saves/save-2048-bytes.srm.bak", ""},
      {"an empty save", 0, 0, kFree, nullptr, nullptr, "Error reading saves/save.srm\n"},
  };
  const std::vector<u8> older(2048, 0x0D);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(plat_remove_tree("saves"));
    ASSERT_TRUE(plat_make_directory("saves"));
    std::vector<u8> save(size_t(c.save_size), 0x4D), backup(size_t(c.backup_size), 0x2B);
    for (size_t i = 0; i < save.size() && i < 4096; i++) save[i] = u8(i * 13 + 1);
    for (size_t i = 0; i < backup.size() && i < 4096; i++) backup[i] = u8(i * 5 + 2);
    ASSERT_TRUE(test_write_file("saves/save.srm", save.data(), save.size()));
    if (c.backup_size) {
      ASSERT_TRUE(test_write_file("saves/save.srm.bak", backup.data(), backup.size()));
    }
    if (c.taken != kFree) {
      const std::vector<u8> &there = c.taken == kCopy ? save : older;
      ASSERT_TRUE(test_write_file(c.kept_save, there.data(), there.size()));
    }
    EXPECT_EQ(stderr_of(srm_load), c.load_line);
    ram[0] ^= 0xFF;
    osd_reset_for_tests();
    testing::internal::CaptureStderr();
    ASSERT_EQ(srm_save(), 1);
    std::string lines;
    if (c.taken == kOther)
      lines += std::string("[saves] ") + c.kept_save +
               " was not loaded since it was kept: kept as saves/save-2048-bytes-not-loaded.srm\n";
    if (c.kept_save)
      lines += "[saves] saves/save.srm holds " + std::to_string(c.save_size) + " bytes, not this cartridge's 8192: kept as " +
               c.kept_save + "\n";
    if (c.kept_backup)
      lines += "[saves] saves/save.srm.bak holds " + std::to_string(c.backup_size) +
               " bytes, not this cartridge's 8192: kept as " + c.kept_backup + "\n";
    EXPECT_EQ(captured_lines(), lines);
    EXPECT_EQ(test_read_file("saves/save.srm"), ram);
    if (c.kept_save) {
      EXPECT_EQ(test_read_file(c.kept_save), save);
    }
    if (c.taken == kOther) {
      EXPECT_EQ(test_read_file("saves/save-2048-bytes-not-loaded.srm"), older) << "the save found there is kept";
      EXPECT_EQ(osd_image(nullptr, nullptr, nullptr), 1) << "and named on screen";
    }
    if (c.kept_backup) {
      EXPECT_EQ(test_read_file(c.kept_backup), backup);
      EXPECT_EQ(test_read_file("saves/save.srm.bak"), save) << "this cartridge's save became the backup";
    } else if (c.backup_size) {
      EXPECT_EQ(test_read_file("saves/save.srm.bak"), backup) << "a save that moved aside rotates nothing";
    }
    EXPECT_FALSE(plat_file_exists("saves/save-2048-bytes-2.srm")) << "no second name for one size";
    // The run's later writes find the save in place: nothing more is moved or said.
    ram[1] ^= 0xFF;
    testing::internal::CaptureStderr();
    ASSERT_EQ(srm_save(), 1);
    EXPECT_EQ(captured_lines(), "");
  }
}

// A save of another size that cannot be moved aside (a folder at every name it may be kept as)
// is not written over: the write fails with one line, shown on screen, and the save stays.
TEST_F(BatterySave, ASaveOfAnotherSizeThatCannotMoveIsNotWrittenOver) {
  ASSERT_TRUE(plat_make_directory("saves"));
  const std::vector<u8> other(2048, 0x21);
  ASSERT_TRUE(test_write_file("saves/save.srm", other.data(), other.size()));
  ASSERT_TRUE(plat_make_directory("saves/save-2048-bytes.srm"));
  for (int n = 2; n <= 9; n++) ASSERT_TRUE(plat_make_directory(("saves/save-2048-bytes-" + std::to_string(n) + ".srm").c_str()));
  stderr_of(srm_load);
  osd_reset_for_tests();
  ram[0] ^= 1;
  testing::internal::CaptureStderr();
  EXPECT_EQ(srm_save(), 0);
  std::string err = captured_lines();
  const std::string left = "[saves] saves/save-2048-bytes.srm is a folder, not a save; it is left as it is\n";
  ASSERT_EQ(err.rfind(left, 0), 0u) << err;
  err = err.substr(err.rfind(" it is left as it is\n") + 21);
  EXPECT_EQ(err, "[saves] saves/save.srm holds 2048 bytes, not this cartridge's 8192, and cannot be kept as "
                 "saves/save-2048-bytes-9.srm (every name for it is taken): not written\n");
  ASSERT_NE(srm_last_failure_info().line, nullptr);
  EXPECT_EQ(std::string(srm_last_failure_info().line) + "\n", err.substr(8)) << "the failure names the file and the reason";
  EXPECT_EQ(osd_image(nullptr, nullptr, nullptr), 1) << "the failure shows on screen";
  EXPECT_EQ(test_read_file("saves/save.srm"), other);
}

// Another cartridge's save or backup whose look keeps failing (a failing disk) may be anything:
// the write that would replace it fails with one line naming it, and once the look works the
// next write moves it to its kept name as usual.
TEST_F(BatterySave, ASaveOfAnotherSizeThatCannotBeLookedAtIsNotWrittenOver) {
  const struct {
    const char *path;  // the other cartridge's file, whose look fails
    const char *kept;
    u64 save_size;     // of save.srm, when the other's file is the backup
  } cases[] = {{"saves/save.srm", "saves/save-2048-bytes.srm", 0},
               {"saves/save.srm.bak", "saves/save-2048-bytes.srm.bak", 8192}};
  const std::vector<u8> other(2048, 0x21), own(8192, 0x5A);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.path);
    ASSERT_TRUE(plat_remove_tree("saves"));
    ASSERT_TRUE(plat_make_directory("saves"));
    ASSERT_TRUE(test_write_file(c.path, other.data(), other.size()));
    if (c.save_size) {
      ASSERT_TRUE(test_write_file("saves/save.srm", own.data(), c.save_size));
    }
    stderr_of(srm_load);
    ram[0] ^= 1;
    plat_fail_calls_for_tests(kPlatTestLook, c.path, 1000, kPlatTestIo);
    testing::internal::CaptureStderr();
    const int wrote = srm_save();
    const std::string said = captured_lines();
    plat_fail_calls_for_tests(kPlatTestLook, nullptr, 0, kPlatTestIo);
    EXPECT_EQ(wrote, 0) << said;
    EXPECT_EQ(test_read_file(c.path), other) << said;
    const std::string head = std::string("[saves] ") + c.path + " cannot be looked at (";
    const std::string tail = "), so it may be another cartridge's save: not written\n";
    EXPECT_EQ(said.rfind(head, 0), 0u) << said;
    EXPECT_TRUE(said.size() > tail.size() && said.substr(said.size() - tail.size()) == tail) << said;
    const SrmFailureInfo f = srm_last_failure_info();
    EXPECT_TRUE(f.in_the_way && f.unread) << "the remedy keeps a copy of what cannot be looked at";
    testing::internal::CaptureStderr();
    EXPECT_EQ(srm_save(), 1);
    const std::string again = captured_lines();
    EXPECT_EQ(test_read_file(c.kept), other) << again;
    EXPECT_EQ(test_read_file("saves/save.srm"), ram) << again;
    srm_reset_for_tests();
  }
}

// Two cartridges take turns: one with 8 KiB of save RAM plays twice, then one with 2 KiB plays
// twice. The first cartridge's save and its backup are both kept, under names that say their size.
TEST(BatterySaveCartridges, AnotherCartridgeKeepsTheFirstOnesSave) {
  TestDir dir;
  CwdScope cwd{dir.path};
  struct Run {
    u8 ram_code;
    u32 size;
  } runs[] = {{3, 8192}, {3, 8192}, {1, 2048}, {1, 2048}};
  std::vector<std::vector<u8>> written;
  testing::internal::CaptureStderr();
  for (const Run &r : runs) {
    RomSpec spec;
    spec.chipset = 0x02;
    spec.ram_code = r.ram_code;
    TestSnes m(make_rom_image(spec));
    ASSERT_NE(m.snes, nullptr);
    ASSERT_EQ(g_sram_len, int(r.size));
    srm_load();
    for (u32 i = 0; i < r.size; i++) g_sram[i] = u8(i + 17 * written.size() + 1);
    ASSERT_EQ(srm_write_pending(), 1);
    written.emplace_back(g_sram, g_sram + r.size);
    srm_reset_for_tests();
  }
  const std::string err = captured_lines();
  EXPECT_EQ(test_read_file("saves/save.srm"), written[3]);
  EXPECT_EQ(test_read_file("saves/save.srm.bak"), written[2]);
  EXPECT_EQ(test_read_file("saves/save-8192-bytes.srm"), written[1]) << err;
  EXPECT_EQ(test_read_file("saves/save-8192-bytes.srm.bak"), written[0]) << err;
  EXPECT_NE(err.find("[saves] saves/save.srm holds 8192 bytes, not this cartridge's 2048: kept as "
                     "saves/save-8192-bytes.srm\n"),
            std::string::npos)
      << err;
}

// Cartridges of 8 KiB and 2 KiB take turns for eight rounds, the first one with and without a
// backup of its own at the start: each comes back to its own newest save (kept under its size's
// name while the other played), with one line naming the file, and writes as usual; the backup is
// then its save from before; the folder holds the same few files however many turns there were.
TEST(BatterySaveCartridges, EachCartridgeResumesItsOwnNewestSave) {
  const struct {
    const char *name;
    int first_runs;  // of the 8 KiB cartridge before the turns: two leave a backup
  } cases[] = {{"without a backup", 1}, {"with a backup", 2}};
  const u8 ram_codes[2] = {3, 1};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    TestDir dir;
    CwdScope cwd{dir.path};
    std::vector<int> order(size_t(c.first_runs), 0);
    for (int round = 0; round < 8; round++) order.insert(order.end(), {1, 0});
    std::vector<u8> last[2];
    std::vector<u8> before_last_run;
    int played = 0;
    for (size_t turn = 0; turn < order.size(); turn++) {
      SCOPED_TRACE(turn);
      const int cart = order[turn];
      RomSpec spec;
      spec.chipset = 0x02;
      spec.ram_code = ram_codes[cart];
      TestSnes m(make_rom_image(spec));
      ASSERT_NE(m.snes, nullptr);
      const u32 size = cart ? 2048 : 8192;
      ASSERT_EQ(g_sram_len, int(size));
      testing::internal::CaptureStderr();
      srm_load();
      const std::string said = captured_lines();
      const bool back = !last[cart].empty() && turn > 0 && order[turn - 1] != cart;
      if (back) {
        EXPECT_EQ(std::vector<u8>(g_sram, g_sram + size), last[cart]) << "not its newest save";
        EXPECT_EQ(said, "[saves] loaded saves/save-" + std::to_string(size) +
                            "-bytes.srm, this cartridge's own save: saves/save.srm holds " +
                            std::to_string(cart ? 8192 : 2048) + " bytes, another cartridge's\n");
      }
      before_last_run.assign(g_sram, g_sram + size);
      played++;
      for (u32 i = 0; i < size; i++) g_sram[i] = u8(i * 3 + played);
      testing::internal::CaptureStderr();
      EXPECT_EQ(srm_write_pending(), 1);
      const std::string wrote = captured_lines();
      EXPECT_EQ(wrote.find("Unable"), std::string::npos) << wrote;
      last[cart].assign(g_sram, g_sram + size);
      EXPECT_EQ(test_read_file("saves/save.srm"), last[cart]);
      srm_reset_for_tests();
    }
    EXPECT_EQ(test_read_file("saves/save.srm.bak"), before_last_run) << "the backup is the save the run began with";
    EXPECT_EQ(test_read_file("saves/save-2048-bytes.srm"), last[1]);
    std::vector<std::string> files;
    plat_list_directory("saves", [](void *ctx, const char *name) { static_cast<std::vector<std::string> *>(ctx)->push_back(name); },
                        &files);
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"save-2048-bytes.srm", "save-2048-bytes.srm.bak", "save.srm",
                                               "save.srm.bak"}));
  }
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

// At exit: the first save is made even of an unchanged save RAM; after that a run that changed
// nothing writes nothing, so the backup stays the older save.
TEST_F(BatterySave, AtExitOnlyAChangeOrTheFirstSaveIsWritten) {
  srm_load();
  ASSERT_EQ(srm_save_at_exit(), 1);
  EXPECT_EQ(test_read_file("saves/save.srm"), ram) << "the first save";
  ram[0] ^= 0x11;
  srm_load();  // the next run finds it
  ram[4] ^= 0x22;
  const std::vector<u8> second = ram;
  ASSERT_EQ(srm_save_at_exit(), 1);
  const std::vector<u8> first = test_read_file("saves/save.srm.bak");
  EXPECT_EQ(test_read_file("saves/save.srm"), second);
  srm_load();  // a run that changes nothing
  ASSERT_EQ(srm_save_at_exit(), 1);
  EXPECT_EQ(test_read_file("saves/save.srm"), second);
  EXPECT_EQ(test_read_file("saves/save.srm.bak"), first) << "the older save stays the backup";
}

TEST_F(BatterySave, SavesDirectoryThatCannotBeMade) {
  ASSERT_TRUE(test_write_file("saves", "x", 1));
  testing::internal::CaptureStderr();
  EXPECT_EQ(srm_save(), 0);
  captured_lines();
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

// A save.srm whose reads fail for a moment is loaded as usual; one that stays unreadable is moved
// aside before the first write, to the first name nothing takes (a link that leads nowhere
// included, which stays as it is), and the new save is written.
TEST_F(BatterySave, AnUnreadableSaveGoesToTheFirstFreeName) {
  const struct {
    const char *name;
    int failing_opens;
    bool file_at_first, link_at_first;
    const char *kept;  // null: loaded as usual
  } cases[] = {
      {"a moment's failure", 3, false, false, nullptr},
      {"free", 1000, false, false, "saves/save-unreadable.srm"},
      {"a file at the first name", 1000, true, false, "saves/save-unreadable-2.srm"},
#ifndef _WIN32
      {"a dangling link at the first name", 1000, false, true, "saves/save-unreadable-2.srm"},
#endif
  };
  const std::vector<u8> old(8192, 0x77);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(plat_remove_tree("saves"));
    ASSERT_TRUE(plat_make_directory("saves"));
    ASSERT_TRUE(test_write_file("saves/save.srm", old.data(), old.size()));
    if (c.file_at_first) {
      ASSERT_TRUE(test_write_file("saves/save-unreadable.srm", "x", 1));
    }
    if (c.link_at_first) {
      std::error_code error;
      std::filesystem::create_symlink("gone/away.srm", "saves/save-unreadable.srm", error);
      ASSERT_FALSE(error);
    }
    std::fill(ram.begin(), ram.end(), 0);
    plat_fail_calls_for_tests(kPlatTestOpen, "saves/save.srm", c.failing_opens, kPlatTestIo);
    const std::string loaded = stderr_of(srm_load);
    plat_fail_calls_for_tests(kPlatTestOpen, nullptr, 0, kPlatTestIo);
    EXPECT_EQ(ram == old, c.kept == nullptr) << loaded;
    ram[0] ^= 0xFF;
    testing::internal::CaptureStderr();
    EXPECT_EQ(srm_save(), 1);
    const std::string wrote = captured_lines();
    EXPECT_EQ(test_read_file("saves/save.srm"), ram) << wrote;
    if (c.kept) {
      EXPECT_EQ(wrote, std::string("[saves] saves/save.srm could not be read: kept as ") + c.kept + "\n");
      EXPECT_EQ(test_read_file(c.kept), old);
    } else {
      EXPECT_EQ(test_read_file("saves/save.srm.bak"), old) << "read as usual, so rotated as usual";
    }
    if (c.link_at_first) {
      EXPECT_TRUE(std::filesystem::is_symlink("saves/save-unreadable.srm"));
    }
  }
}

// Two cartridges without a machine: one with 8 KiB of save RAM, one with 2 KiB. A start loads
// its save and hands back what the game then plays from.
struct Cartridges {
  std::vector<u8> ram[2] = {std::vector<u8>(8192), std::vector<u8>(2048)};
  static std::vector<u8> pattern(size_t size, u8 seed) {
    std::vector<u8> bytes(size);
    for (size_t i = 0; i < size; i++) bytes[i] = u8(i * 11 + seed);
    return bytes;
  }
  void use(int cart) {
    g_sram = ram[cart].data();
    g_sram_len = int(ram[cart].size());
    g_game_info = &kSrmGame;
  }
  std::vector<u8> start(int cart) {
    use(cart);
    std::fill(ram[cart].begin(), ram[cart].end(), 0xEE);
    testing::internal::CaptureStderr();
    srm_load();
    last_said = captured_lines();
    return ram[cart];
  }
  // A run that plays and writes `bytes`, ended as usual.
  bool play(int cart, const std::vector<u8> &bytes) {
    start(cart);
    ram[cart] = bytes;
    g_sram = ram[cart].data();
    testing::internal::CaptureStderr();
    const bool ok = srm_save_at_exit() == 1;
    last_said += captured_lines();
    srm_reset_for_tests();
    return ok;
  }
  ~Cartridges() {
    srm_set_step_hook_for_tests(nullptr);
    plat_fail_writes_after_for_tests(-1);
    srm_reset_for_tests();
    g_sram = nullptr;
    g_sram_len = 0;
    g_game_info = nullptr;
  }
  std::string last_said;
};

// The 8 KiB cartridge's save kept aside while the 2 KiB one's stands at save.srm, each with a
// backup of its own: the folder a first write from a kept save starts from.
struct KeptFolder {
  std::vector<u8> own = Cartridges::pattern(8192, 1), own_older = Cartridges::pattern(8192, 2);
  std::vector<u8> other = Cartridges::pattern(2048, 3), other_older = Cartridges::pattern(2048, 4);
  bool make() const {
    return plat_remove_tree("saves") && plat_make_directory("saves") &&
           test_write_file("saves/save.srm", other.data(), other.size()) &&
           test_write_file("saves/save.srm.bak", other_older.data(), other_older.size()) &&
           test_write_file("saves/save-8192-bytes.srm", own.data(), own.size()) &&
           test_write_file("saves/save-8192-bytes.srm.bak", own_older.data(), own_older.size());
  }
};

// The same in a scratch folder of its own, worked in for the object's life.
struct KeptScratchFolder : KeptFolder {
  TestDir dir;
  CwdScope cwd{dir.path};
  bool made = make();
};

// A cartridge whose own kept save cannot be read, with no kept backup, takes none of the other
// cartridge's bytes at save.srm: it starts as with no save and says so, naming what stands at
// save.srm (another cartridge's save, nothing, or a file that cannot be read either). Its first
// write moves what stands at save.srm aside, puts the new save in place, and only then sets its
// own save aside (named on screen).
TEST(BatterySaveCartridges, AnUnreadableOwnSaveTakesNoOtherCartridgesBytes) {
  enum AtSave { kOther, kNothing, kUnreadable };
  const struct {
    const char *name;
    AtSave at_save;
    const char *said;      // of save.srm
    const char *own_kept;  // where the cartridge's own save goes
    const char *other_kept;
  } cases[] = {
      {"another cartridge's save.srm", kOther, "holds 2048 bytes, another cartridge's", "saves/save-unreadable.srm",
       "saves/save-2048-bytes.srm"},
      {"no save.srm", kNothing, "is missing", "saves/save-unreadable.srm", nullptr},
      {"a save.srm that cannot be read", kUnreadable, "cannot be read", "saves/save-unreadable-2.srm",
       "saves/save-unreadable.srm"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    TestDir dir;
    CwdScope cwd{dir.path};
    const std::vector<u8> own = Cartridges::pattern(8192, 1), other = Cartridges::pattern(2048, 3);
    ASSERT_TRUE(plat_make_directory("saves"));
    if (c.at_save != kNothing) {
      ASSERT_TRUE(test_write_file("saves/save.srm", other.data(), other.size()));
    }
    ASSERT_TRUE(test_write_file("saves/save-8192-bytes.srm", own.data(), own.size()));
    Cartridges carts;
    osd_reset_for_tests();
    plat_fail_calls_for_tests(kPlatTestOpen, "saves/save-8192-bytes.srm", 1000, kPlatTestDenied);
    if (c.at_save == kUnreadable) plat_fail_calls_for_tests(kPlatTestRead, "saves/save.srm", 1000, kPlatTestIo);
    const std::vector<u8> started = carts.start(0);
    plat_fail_calls_for_tests(kPlatTestOpen, nullptr, 0, kPlatTestDenied);
    plat_fail_calls_for_tests(kPlatTestRead, nullptr, 0, kPlatTestIo);
    EXPECT_EQ(started, std::vector<u8>(8192, 0xEE)) << "the save RAM as with no save" << carts.last_said;
    EXPECT_NE(carts.last_said.find(std::string("[saves] saves/save-8192-bytes.srm, this cartridge's own save, cannot be "
                                               "read; the game starts without a save (saves/save.srm ") +
                                   c.said + ")\n"),
              std::string::npos)
        << carts.last_said;
    EXPECT_EQ(osd_toast_shown(), "Battery save: saves/save-8192-bytes.srm cannot be read; the game starts without a save");
    const std::vector<u8> next = Cartridges::pattern(8192, 9);
    carts.ram[0] = next;
    testing::internal::CaptureStderr();
    ASSERT_EQ(srm_save(), 1);
    const std::string wrote = captured_lines();
    EXPECT_EQ(test_read_file(c.own_kept), own) << wrote;
    EXPECT_EQ(test_read_file("saves/save.srm"), next) << wrote;
    if (c.other_kept) {
      EXPECT_EQ(test_read_file(c.other_kept), other) << wrote;
    }
    srm_reset_for_tests();
    if (c.at_save == kOther) {
      EXPECT_EQ(carts.start(1), other) << carts.last_said;
    }
  }
}

// Of a kept save and its kept backup, the one that cannot be read is never the file the first
// write rotates over: the other is played and becomes the backup, and the unreadable one is set
// aside, whole, once the new save is in place.
TEST(BatterySaveCartridges, AnUnreadableKeptFileIsSetAsideWhole) {
  const struct {
    const char *unreadable;
    bool backup_played;
  } cases[] = {{"saves/save-8192-bytes.srm", true}, {"saves/save-8192-bytes.srm.bak", false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.unreadable);
    const KeptScratchFolder folder;
    ASSERT_TRUE(folder.made);
    Cartridges carts;
    plat_fail_calls_for_tests(kPlatTestOpen, c.unreadable, 1000, kPlatTestDenied);
    const std::vector<u8> played = c.backup_played ? folder.own_older : folder.own;
    EXPECT_EQ(carts.start(0), played) << carts.last_said;
    const std::vector<u8> next = Cartridges::pattern(8192, 41);
    carts.ram[0] = next;
    testing::internal::CaptureStderr();
    EXPECT_EQ(srm_save(), 1);
    const std::string wrote = captured_lines();
    plat_fail_calls_for_tests(kPlatTestOpen, nullptr, 0, kPlatTestDenied);
    EXPECT_EQ(test_read_file("saves/save.srm"), next) << wrote;
    EXPECT_EQ(test_read_file("saves/save.srm.bak"), played) << wrote;
    EXPECT_EQ(test_read_file("saves/save-unreadable.srm"), c.backup_played ? folder.own : folder.own_older) << wrote;
    srm_reset_for_tests();
    EXPECT_EQ(carts.start(1), folder.other) << carts.last_said;
  }
}

// What is no save at a kept name (a folder, a pipe, a socket, a device node, a link that leads
// nowhere or to a pipe) is left as it is through switches of cartridges and named once: the save
// that would go there takes the next of its size's names, the other cartridge writes as usual,
// and each cartridge comes back to its own newest save.
TEST(BatterySaveCartridges, WhatIsNoSaveAtAKeptNameIsLeftAndNamed) {
  enum Kind { kFolder, kFifo, kSocket, kDevice, kDangling, kLinkToFifo };
  struct Thing {
    const char *name;
    Kind kind;
    const char *said;
  } things[] = {
      {"a folder", kFolder, "a folder"},
#ifndef _WIN32
      {"a named pipe", kFifo, "a named pipe"},        {"a socket", kSocket, "a named pipe"},
      {"a device node", kDevice, "a device"},         {"a link that leads nowhere", kDangling, "a link that leads nowhere"},
      {"a link to a named pipe", kLinkToFifo, "a named pipe"},
#endif
  };
  for (const Thing &t : things)
    for (const bool backup : {false, true}) {
      SCOPED_TRACE(std::string(t.name) + (backup ? " at the kept backup" : " at the kept save"));
      TestDir dir;
      CwdScope cwd{dir.path};
      Cartridges carts;
      std::vector<u8> newest[2] = {Cartridges::pattern(8192, 1), {}};
      ASSERT_TRUE(carts.play(0, Cartridges::pattern(8192, 2)));
      ASSERT_TRUE(carts.play(0, newest[0]));
      const std::string at = backup ? "saves/save-8192-bytes.srm.bak" : "saves/save-8192-bytes.srm";
      auto stands = [&] {
        switch (t.kind) {
          case kFolder: return plat_is_directory(at.c_str());
#ifndef _WIN32
          case kFifo: {
            struct stat st{};
            return lstat(at.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
          }
          case kSocket: {
            struct stat st{};
            return lstat(at.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
          }
          case kDevice: {
            struct stat st{};
            return lstat(at.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
          }
          default: return std::filesystem::is_symlink(at);
#else
          default: return false;
#endif
        }
      };
      switch (t.kind) {
        case kFolder: ASSERT_TRUE(plat_make_directory(at.c_str())); break;
#ifndef _WIN32
        case kFifo: ASSERT_EQ(mkfifo(at.c_str(), 0644), 0); break;
        case kSocket: {
          const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
          sockaddr_un addr{};
          addr.sun_family = AF_UNIX;
          snprintf(addr.sun_path, sizeof addr.sun_path, "%s", at.c_str());
          ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
          close(fd);
          break;
        }
        case kDevice:
          if (mknod(at.c_str(), S_IFCHR | 0644, makedev(1, 3)) != 0) continue;  // not allowed here
          break;
        case kDangling: ASSERT_TRUE(test_make_link("nowhere/at/all", at)); break;
        case kLinkToFifo:
          ASSERT_TRUE(plat_make_directory("ends"));
          ASSERT_EQ(mkfifo("ends/fifo", 0644), 0);
          ASSERT_TRUE(test_make_link("../ends/fifo", at));
          break;
#endif
        default: break;
      }
      ASSERT_TRUE(stands());
      newest[1] = Cartridges::pattern(2048, 3);
      ASSERT_TRUE(carts.play(1, newest[1])) << carts.last_said;
      EXPECT_NE(carts.last_said.find("[saves] " + at + " is " + t.said + ", not a save; it is left as it is\n"),
                std::string::npos)
          << carts.last_said;
      EXPECT_TRUE(stands()) << carts.last_said;
      for (const int cart : {0, 1, 0, 1}) {
        SCOPED_TRACE(cart);
        EXPECT_EQ(carts.start(cart), newest[cart]) << carts.last_said;
        srm_reset_for_tests();
        newest[cart] = Cartridges::pattern(cart ? 2048 : 8192, u8(10 + cart + newest[cart][0]));
        ASSERT_TRUE(carts.play(cart, newest[cart])) << carts.last_said;
        EXPECT_TRUE(stands()) << carts.last_said;
      }
    }
}

// A kept save the run started from that cannot become save.srm again (something stands there)
// stays as it is; the line that says so comes once the write is done, and says what became of the
// new save only where it was written.
TEST(BatterySaveCartridges, TheLineOnAKeptSaveThatStaysFollowsTheWrite) {
  const struct {
    const char *name;
    bool folder;  // at save.srm; else an empty file there
    int wrote;
    const char *ending;
  } cases[] = {{"a folder at save.srm", true, 0, "; it stays as it is\n"},
               {"an empty save.srm", false, 1, "; it stays as it is, and the new save is written as saves/save.srm\n"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const KeptScratchFolder folder;
    ASSERT_TRUE(folder.made);
    ASSERT_TRUE(plat_rename_path("saves/save.srm", "saves/save-2048-bytes.srm"));
    if (c.folder) {
      ASSERT_TRUE(plat_make_directory("saves/save.srm"));
    } else {
      ASSERT_TRUE(test_write_file("saves/save.srm", "", 0));
    }
    Cartridges carts;
    ASSERT_EQ(carts.start(0), folder.own) << carts.last_said;
    carts.ram[0][0] ^= 0xFF;
    testing::internal::CaptureStderr();
    EXPECT_EQ(srm_save(), c.wrote);
    const std::string said = captured_lines();
    const std::string line = std::string("[saves] saves/save-8192-bytes.srm, which this run started from, cannot become "
                                         "saves/save.srm again (something stands at saves/save.srm)") +
                             c.ending;
    const size_t at = said.find(line);
    EXPECT_NE(at, std::string::npos) << said;
    if (c.folder) {
      EXPECT_LT(said.find("Unable to write saves/save.srm: is a folder\n"), at) << "the failure comes first: " << said;
    }
    EXPECT_EQ(test_read_file("saves/save-8192-bytes.srm"), folder.own) << "the kept save stays";
  }
}

// A copy of a folder of files, made file by file.
bool copy_folder(const std::string &from, const std::string &to) {
  std::vector<std::string> names;
  if (!plat_make_directories(to.c_str()) ||
      !plat_list_directory(
          from.c_str(), [](void *v, const char *n) { static_cast<std::vector<std::string> *>(v)->push_back(n); }, &names))
    return false;
  for (const std::string &n : names) {
    const std::vector<u8> bytes = test_read_file(from + "/" + n);
    if (!test_write_file(to + "/" + n, bytes.data(), bytes.size())) return false;
  }
  return true;
}

const char *g_kill_at;

void kill_at_step(const char *step) {
  if (g_kill_at && strcmp(step, g_kill_at) == 0) std::_Exit(0);
}

// A first write from a kept save, the process killed after each of its steps: the next start of
// each cartridge loads that cartridge's newest save (the new one once it was published), and a
// further turn of each still does. So too where the cartridge's own kept save cannot be read
// (and it has no kept backup), so that it starts without a save: a kill before the new save is
// published leaves that kept save where the next start finds it (readable again here), never the
// other cartridge's bytes in its place. Killed children under wine only at a few of the points.
TEST(BatterySaveKillsDeathTest, AKillAtAnyStepOfAFirstWriteFromAKeptSaveLosesNoSave) {
  InheritedTestDir dir("DROVANE_TEST_SRM_KILL_DIR");
  const struct {
    const char *step;  // null: not killed
    bool published;    // the new save was in place
    bool under_wine;
    bool unreadable;   // the kept save cannot be read in the killed run
  } points[] = {
      {"other save aside", false, true, false},     {"other backup aside", false, false, false},
      {"kept backup back", false, false, false},    {"kept save back", false, true, false},
      {"temporary written", false, false, false},
      {"backup copied", false, true, false},        {"published", true, false, false},
      {nullptr, true, false, false},                {"other save aside", false, false, true},
      {"published", true, false, true},             {"unreadable kept save aside", true, true, true},
  };
  const KeptFolder folder;
  const std::vector<u8> written = Cartridges::pattern(8192, 9);
  int row = 0;
  for (const auto &p : points) {
    const std::string sub = dir.file("row" + std::to_string(row++));
#ifdef _WIN32
    if (!p.under_wine) continue;
#endif
    SCOPED_TRACE(std::string(p.step ? p.step : "not killed") + (p.unreadable ? ", the kept save unreadable" : ""));
    plat_make_directory(sub.c_str());
    CwdScope cwd{sub};
    EXPECT_EXIT(
        {
          test_arm_deadline(30);
          if (!folder.make()) std::_Exit(2);
          if (p.unreadable) {
            if (!plat_remove_file("saves/save-8192-bytes.srm.bak")) std::_Exit(2);
            plat_fail_calls_for_tests(kPlatTestOpen, "saves/save-8192-bytes.srm", 1000, kPlatTestDenied);
          }
          Cartridges carts;
          carts.start(0);
          if (carts.ram[0] != (p.unreadable ? std::vector<u8>(8192, 0xEE) : folder.own)) std::_Exit(3);
          carts.ram[0] = written;
          g_kill_at = p.step;
          srm_set_step_hook_for_tests(kill_at_step);
          srm_save();
          std::_Exit(p.step ? 4 : 0);
        },
        testing::ExitedWithCode(0), "");
    if (testing::internal::InDeathTestChild()) continue;
    ASSERT_TRUE(copy_folder("saves", "again/saves"));
    const std::vector<u8> newest = p.published ? written : folder.own;
    Cartridges carts;
    EXPECT_EQ(carts.start(0), newest) << carts.last_said;
    EXPECT_EQ(carts.start(1), folder.other) << carts.last_said;
    const std::vector<u8> other_next = Cartridges::pattern(2048, 21);
    ASSERT_TRUE(carts.play(1, other_next)) << carts.last_said;
    EXPECT_EQ(carts.start(0), newest) << carts.last_said;
    EXPECT_EQ(carts.start(1), other_next) << carts.last_said;
    // From the same folder the kill left, a turn of this cartridge and then of the other: no file
    // of the interrupted write is left behind for the other's turn to set aside as not loaded. (A
    // kept save that was unreadable only in the killed run was indeed never loaded.)
    if (p.unreadable) continue;
    CwdScope again{"again"};
    const std::vector<u8> own_next = Cartridges::pattern(8192, 22), other_later = Cartridges::pattern(2048, 23);
    ASSERT_TRUE(carts.play(0, own_next)) << carts.last_said;
    ASSERT_TRUE(carts.play(1, other_later)) << carts.last_said;
    const std::string said = carts.last_said;
    EXPECT_EQ(carts.start(0), own_next) << carts.last_said;
    EXPECT_EQ(carts.start(1), other_later) << carts.last_said;
    EXPECT_EQ(said.find("not loaded"), std::string::npos) << said;
    EXPECT_FALSE(plat_file_exists("saves/save-8192-bytes-not-loaded.srm.bak")) << said;
  }
}

// A run from a kept save whose every write fails for many frames (a folder where save.srm goes,
// a full disk): the kept save is in a file that cartridge's next start loads, once the way is
// clear, and nothing says a move was made twice.
TEST(BatterySaveCartridges, WritesFailingForManyFramesKeepTheKeptSave) {
  const struct {
    const char *name;
    bool folder;  // else a full disk
  } cases[] = {{"a folder at save.srm", true}, {"a full disk", false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const KeptScratchFolder folder;
    ASSERT_TRUE(folder.made);
    if (c.folder) {
      ASSERT_TRUE(plat_rename_path("saves/save.srm", "saves/save-2048-bytes.srm"));
      ASSERT_TRUE(plat_make_directory("saves/save.srm"));
    }
    Cartridges carts;
    ASSERT_EQ(carts.start(0), folder.own) << carts.last_said;
    if (!c.folder) plat_fail_writes_after_for_tests(0);
    testing::internal::CaptureStderr();
    for (u32 frame = 0; frame < 900; frame++) {
      if (frame % 60 == 0) carts.ram[0][frame / 60] ^= 0x5A;
      srm_watch(frame * 16);
    }
    EXPECT_EQ(srm_save_at_exit(), 0);
    const std::string said = captured_lines();
    EXPECT_EQ(said.find("cannot become the backup"), std::string::npos) << said;
    srm_reset_for_tests();
    plat_fail_writes_after_for_tests(-1);
    if (c.folder) {
      EXPECT_TRUE(plat_is_directory("saves/save.srm")) << "the folder stays";
      ASSERT_TRUE(plat_remove_tree("saves/save.srm"));
    }
    EXPECT_EQ(carts.start(0), folder.own) << said << carts.last_said;
    EXPECT_EQ(carts.start(1), folder.other) << carts.last_said;
  }
}

// A whole kept save is its cartridge's newest, whatever the files' times say (a folder copied
// file by file gives each file the time of its copy): its backup stands in only where the kept
// save is missing, short or cannot be read.
TEST(BatterySaveCartridges, AWholeKeptSaveWinsOverItsBackupWhateverTheTimes) {
  namespace fs = std::filesystem;
  const struct {
    const char *name;
    u64 kept_size;     // of save-8192-bytes.srm; 0: none
    int backup_age_s;  // how much newer the kept backup's time is than the kept save's
    bool backup_loaded;
  } cases[] = {{"the backup's time later", 8192, 60, false}, {"in the same second", 8192, 0, false},
               {"the save's time later", 8192, -60, false}, {"only the backup", 0, 0, true},
               {"the kept save short", 100, -60, true}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const KeptScratchFolder folder;
    ASSERT_TRUE(folder.made);
    if (c.kept_size == 0) {
      ASSERT_TRUE(plat_remove_file("saves/save-8192-bytes.srm"));
    } else if (c.kept_size < 8192) {
      ASSERT_TRUE(test_write_file("saves/save-8192-bytes.srm", folder.own.data(), c.kept_size));
    }
    if (c.kept_size && c.backup_age_s) {
      std::error_code error;
      const auto at = fs::last_write_time("saves/save-8192-bytes.srm", error);
      fs::last_write_time("saves/save-8192-bytes.srm.bak", at + std::chrono::seconds(c.backup_age_s), error);
      ASSERT_FALSE(error);
    }
    Cartridges carts;
    const std::vector<u8> expected = c.backup_loaded ? folder.own_older : folder.own;
    EXPECT_EQ(carts.start(0), expected) << carts.last_said;
    const std::vector<u8> next = Cartridges::pattern(8192, 31);
    carts.ram[0] = next;
    ASSERT_EQ(srm_save(), 1);
    EXPECT_EQ(test_read_file("saves/save.srm"), next);
    EXPECT_EQ(test_read_file("saves/save.srm.bak"), expected) << "what it played from is the backup now";
    srm_reset_for_tests();
    EXPECT_EQ(carts.start(1), folder.other) << carts.last_said;
  }
}

// Two cartridges take turns, then the saves folder is copied file by file without its times,
// every backup after its save (a restore or a sync client): each cartridge still comes back to
// its own newest save, through further turns.
TEST(BatterySaveCartridges, AFolderCopiedWithoutItsTimesKeepsEachNewestSave) {
  namespace fs = std::filesystem;
  TestDir dir;
  CwdScope cwd{dir.path};
  Cartridges carts;
  std::vector<u8> newest[2];
  const int turns[] = {0, 0, 1, 1, 0, 1};
  for (size_t t = 0; t < std::size(turns); t++) {
    newest[turns[t]] = Cartridges::pattern(turns[t] ? 2048 : 8192, u8(80 + t));
    ASSERT_TRUE(carts.play(turns[t], newest[turns[t]])) << carts.last_said;
  }
  ASSERT_TRUE(plat_rename_path("saves", "saves.old"));
  ASSERT_TRUE(plat_make_directory("saves"));
  std::vector<std::string> names;
  plat_list_directory("saves.old", [](void *v, const char *n) { static_cast<std::vector<std::string> *>(v)->push_back(n); },
                      &names);
  // The copies' times in the order a copy makes them: the saves first, each backup a second later.
  std::sort(names.begin(), names.end(), [](const std::string &a, const std::string &b) {
    const bool ba = a.size() > 4 && a.substr(a.size() - 4) == ".bak", bb = b.size() > 4 && b.substr(b.size() - 4) == ".bak";
    return ba != bb ? bb : a < b;
  });
  const auto start = fs::file_time_type::clock::now();
  int order = 0;
  for (const std::string &n : names) {
    const std::vector<u8> bytes = test_read_file("saves.old/" + n);
    ASSERT_TRUE(test_write_file("saves/" + n, bytes.data(), bytes.size()));
    std::error_code error;
    fs::last_write_time("saves/" + n, start + std::chrono::seconds(2 * order++), error);
    ASSERT_FALSE(error);
  }
  for (int cart : {0, 1, 0, 1}) {
    SCOPED_TRACE(cart);
    EXPECT_EQ(carts.start(cart), newest[cart]) << carts.last_said;
    srm_reset_for_tests();
    newest[cart] = Cartridges::pattern(cart ? 2048 : 8192, u8(100 + order++));
    ASSERT_TRUE(carts.play(cart, newest[cart])) << carts.last_said;
  }
}

#ifndef _WIN32
// save.srm is a link into a synced folder: through turns of two cartridges the link moves with
// its cartridge's save and comes back, so the file it leads to always holds that cartridge's
// newest save, and the other cartridge's saves go to plain files.
TEST(BatterySaveCartridges, ALinkedSaveStaysItsCartridgesLiveSave) {
  namespace fs = std::filesystem;
  TestDir dir;
  CwdScope cwd{dir.path};
  ASSERT_TRUE(plat_make_directory("saves"));
  ASSERT_TRUE(plat_make_directory("synced"));
  std::vector<u8> newest[2] = {Cartridges::pattern(8192, 40), {}};
  ASSERT_TRUE(test_write_file("synced/save.srm", newest[0].data(), newest[0].size()));
  fs::create_symlink("../synced/save.srm", "saves/save.srm");
  Cartridges carts;
  const int turns[] = {0, 1, 0, 1, 1, 0, 0};
  for (size_t t = 0; t < std::size(turns); t++) {
    SCOPED_TRACE(t);
    const int cart = turns[t];
    if (!newest[cart].empty()) {
      EXPECT_EQ(carts.start(cart), newest[cart]) << carts.last_said;
    }
    newest[cart] = Cartridges::pattern(carts.ram[cart].size(), u8(50 + t));
    ASSERT_TRUE(carts.play(cart, newest[cart])) << carts.last_said;
    EXPECT_EQ(test_read_file("synced/save.srm"), newest[0]) << carts.last_said;
    EXPECT_TRUE(fs::is_symlink(cart == 0 ? "saves/save.srm" : "saves/save-8192-bytes.srm")) << carts.last_said;
    if (cart == 1) {
      EXPECT_FALSE(fs::is_symlink("saves/save.srm"));
      EXPECT_EQ(test_read_file("saves/save.srm"), newest[1]);
    }
  }
}
#endif

#ifndef _WIN32
// A kept save whose mode lets no one read it (as root the run drops to user nobody, since root
// reads everything): its cartridge plays from its kept backup, or where it has none starts
// without a save (never from the other cartridge's bytes), and the file is moved aside once the
// first write is in place, never removed, through both cartridges' next turns; so is one at the
// name the other cartridge's save moves to, as that save moves there (so first).
TEST(BatterySaveKillsDeathTest, AnUnreadableKeptSaveIsKeptAside) {
  InheritedTestDir dir("DROVANE_TEST_SRM_UNREADABLE_DIR");
  namespace fs = std::filesystem;
  std::error_code error;
  fs::permissions(dir.path, fs::perms::all, error);
  if (geteuid() == 0) {
    for (fs::path at = fs::path(dir.path).parent_path(); at != at.root_path(); at = at.parent_path())
      if ((fs::status(at, error).permissions() & fs::perms::others_exec) == fs::perms::none)
        GTEST_SKIP() << "user nobody cannot reach the scratch folder through " << at;
  }
  const KeptFolder folder;
  const std::vector<u8> stray = Cartridges::pattern(2048, 5);
  for (const bool with_backup : {true, false}) {
    SCOPED_TRACE(with_backup ? "with a kept backup" : "without a kept backup");
    const std::string sub = dir.file(with_backup ? "with" : "without");
    plat_make_directory(sub.c_str());
    chmod(sub.c_str(), 0777);
    EXPECT_EXIT(
        {
          test_arm_deadline(30);
          if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) std::_Exit(2);
          if (!plat_change_directory(sub.c_str()) || !folder.make()) std::_Exit(3);
          if (!with_backup && !plat_remove_file("saves/save-8192-bytes.srm.bak")) std::_Exit(3);
          if (chmod("saves/save-8192-bytes.srm", 0) != 0 || plat_can_read("saves/save-8192-bytes.srm")) std::_Exit(4);
          // And at the name the other cartridge's save moves to at the first write.
          if (!test_write_file("saves/save-2048-bytes.srm", stray.data(), stray.size()) ||
              chmod("saves/save-2048-bytes.srm", 0) != 0)
            std::_Exit(4);
          Cartridges carts;
          if (carts.start(0) != (with_backup ? folder.own_older : std::vector<u8>(8192, 0xEE))) std::_Exit(5);
          const std::vector<u8> own_next = Cartridges::pattern(8192, 61);
          const std::vector<u8> other_next = Cartridges::pattern(2048, 62);
          if (!carts.play(0, own_next)) std::_Exit(6);
          if (carts.last_said.find("saves/save-8192-bytes.srm could not be read: kept as saves/save-unreadable-2.srm\n") ==
              std::string::npos)
            std::_Exit(7);
          if (!carts.play(1, other_next)) std::_Exit(8);
          if (carts.start(0) != own_next || carts.start(1) != other_next) std::_Exit(9);
          std::_Exit(0);
        },
        testing::ExitedWithCode(0), "");
    if (testing::internal::InDeathTestChild()) continue;
    EXPECT_EQ(test_read_file(sub + "/saves/save-unreadable.srm"), stray);
    EXPECT_EQ(test_read_file(sub + "/saves/save-unreadable-2.srm"), folder.own);
  }
}

// A small disk of its own (a tmpfs in a mount namespace of the child's, where root may make
// one), full at the first write from a kept save; room is made, the other cartridge plays, then
// the first: each loads its own newest save.
TEST(BatterySaveCartridges, AFullDiskAtTheFirstWriteFromAKeptSave) {
#ifdef __linux__
  if (geteuid() != 0) GTEST_SKIP() << "a tmpfs of the test's own needs root";
  TestDir dir;
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const std::string disk = dir.file("disk");
    if (!plat_make_directory(disk.c_str()) || unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64k") != 0 || !plat_change_directory(disk.c_str()))
      std::_Exit(77);
    const KeptFolder folder;
    if (!folder.make()) std::_Exit(3);
    FILE *filler = fopen("filler", "wb");
    const std::vector<u8> block(4096, 0xF0);
    while (filler && fwrite(block.data(), 1, block.size(), filler) == block.size() && fflush(filler) == 0) {
    }
    if (filler) fclose(filler);
    Cartridges carts;
    if (carts.start(0) != folder.own) std::_Exit(4);
    carts.ram[0][0] ^= 0xFF;
    if (srm_save() != 0 || srm_save_at_exit() != 0) std::_Exit(5);  // the disk is full
    srm_reset_for_tests();
    if (!plat_remove_file("filler")) std::_Exit(6);
    if (carts.start(1) != folder.other) std::_Exit(7);
    const std::vector<u8> other_next = Cartridges::pattern(2048, 71);
    if (!carts.play(1, other_next)) std::_Exit(8);
    if (carts.start(0) != folder.own) std::_Exit(9);
    if (carts.start(1) != other_next) std::_Exit(10);
    std::_Exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no tmpfs could be mounted here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the step that went wrong (see the test's source)";
#else
  GTEST_SKIP() << "a tmpfs is a Linux disk";
#endif
}
#endif

}  // namespace
