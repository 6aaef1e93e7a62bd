// The autosave over a running guest program: a file of each cartridge's own beside the slots,
// resumed only where its save RAM is the battery save the game plays, and kept under a name of
// its own (never written over) where it is not resumed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "runtime/base/process.h"
#include "services/autosave.h"
#include "services/osd.h"
#include "services/savestate.h"
#include "services/srm.h"
#include "support/screen_text.h"
#include "support/state_machine.h"
#include "support/test_files.h"

namespace {

class Autosave : public testing::Test {
 protected:
  TestDir dir;
  CwdScope cwd{dir.path};
  void SetUp() override {
    autosave_reset_for_tests();
    osd_reset_for_tests();
    ASSERT_TRUE(save_dirs_create());
  }
  void TearDown() override {
    for (PlatTestCall call : {kPlatTestLook, kPlatTestOpen, kPlatTestRead})
      plat_fail_calls_for_tests(call, nullptr, 0, kPlatTestIo);
    autosave_reset_for_tests();
  }
  static std::string path() {
    char out[128];
    EXPECT_TRUE(autosave_path(out, sizeof out));
    return out;
  }
  // The call with its printed lines kept out of the test's output.
  template <class F>
  static auto quietly(F f) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    auto result = f();
    testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    return result;
  }
  // The end of a run whose battery save was written.
  static bool write_after_battery_save() { return autosave_write(true); }
  static std::vector<std::string> saves() {
    std::vector<std::string> names;
    plat_list_directory(
        "saves", [](void *ctx, const char *name) { static_cast<std::vector<std::string> *>(ctx)->push_back(name); },
        &names);
    std::sort(names.begin(), names.end());
    return names;
  }
};

// Each cartridge has its own file, named by its ROM and apart from every slot: the autosave at
// the end leaves the player's slot 1 as it was, and another cartridge's autosave too.
TEST_F(Autosave, EachCartridgeHasItsOwnFileApartFromTheSlots) {
  std::string other_path;
  std::vector<u8> other;
  {
    StateMachine m("bridge_nmi");
    m.frames(0, 5);
    other_path = path();
    ASSERT_TRUE(quietly(write_after_battery_save));
    other = test_read_file(other_path);
  }
  StateMachine m;
  const std::string own = path();
  EXPECT_NE(own, other_path);
  EXPECT_EQ(own.rfind("saves/autosave-", 0), 0u) << own;
  EXPECT_EQ(own.size(), std::string("saves/autosave-0123456789abcdef.sav").size()) << own;
  for (int slot = 0; slot <= kStateQuickSlot; slot++) {
    char name[128];
    ASSERT_TRUE(state_slot_path(slot, name, sizeof name));
    EXPECT_NE(own, name);
  }
  m.frames(0, 10);
  ASSERT_TRUE(quietly([] { return state_slot(1, 0); }));
  const std::vector<u8> slot1 = test_read_file("saves/save0.sav");
  m.frames(10, 10);
  const std::vector<u8> at_end = state_image();
  ASSERT_TRUE(quietly(write_after_battery_save));
  EXPECT_EQ(test_read_file("saves/save0.sav"), slot1) << "the autosave wrote over slot 1";
  EXPECT_EQ(test_read_file(own), at_end);
  EXPECT_EQ(test_read_file(other_path), other) << "another cartridge's autosave was touched";

  // The next start resumes the autosave, not slot 1, and sets nothing aside.
  m.frames(20, 7);
  EXPECT_TRUE(quietly(autosave_load));
  EXPECT_EQ(state_image(), at_end);
  EXPECT_EQ(saves().size(), 3u) << "only the two autosaves and the slot";
}

// A battery save written after the autosave (a run that ended without its autosave) is never
// replaced by the autosave's save RAM: the game plays on from the battery save, and the autosave
// is kept under a name that says why; the next autosave takes its place.
TEST_F(Autosave, ABatterySaveNewerThanTheAutosaveIsPlayed) {
  StateMachine m;
  m.frames(0, 10);
  ASSERT_TRUE(quietly(write_after_battery_save));
  const std::string own = path();
  const std::vector<u8> autosave = test_read_file(own);
  // The battery save the start loaded is not the one the autosave holds.
  g_sram[0] ^= 0x5A;
  const std::vector<u8> battery(g_sram, g_sram + g_sram_len);
  const std::vector<u8> before = state_image();
  EXPECT_FALSE(quietly(autosave_load));
  EXPECT_EQ(std::vector<u8>(g_sram, g_sram + g_sram_len), battery);
  EXPECT_EQ(state_image(), before) << "the machine was touched";
  std::string stem = own.substr(0, own.size() - 4);
  EXPECT_EQ(test_read_file(stem + "-not-resumed.sav"), autosave);
  EXPECT_EQ(osd_toast_shown(),
            "Autosave not resumed: the battery save on disk is not the one it holds, and the game plays on from the "
            "battery save; kept as " +
                stem + "-not-resumed.sav");
  EXPECT_EQ(plat_look(own.c_str()).kind, kPlatLookNothing);
  ASSERT_TRUE(quietly(write_after_battery_save));
  EXPECT_EQ(test_read_file(stem + "-not-resumed.sav"), autosave);

  // The same save RAM again resumes.
  m.frames(10, 3);
  EXPECT_TRUE(quietly(autosave_load));
}

// An autosave written as a run ended whose battery save could not be written holds the newer
// save RAM: the next start resumes it while the battery save on disk and the autosave are the ones
// of that end, and says so; a later battery save, or a clean end, ends that.
TEST_F(Autosave, AnAutosaveWrittenAfterAFailedBatterySaveIsResumed) {
  StateMachine m;
  quietly([] {
    srm_load();
    return 0;
  });
  size_t length = 0;
  const u8 *at = srm_on_disk(&length);
  ASSERT_EQ(length, size_t(g_sram_len));
  const std::vector<u8> disk(at, at + length);
  m.frames(0, 10);
  g_sram[0] ^= 0x5A;  // played on since the battery save on disk
  const std::vector<u8> played(g_sram, g_sram + g_sram_len);
  ASSERT_TRUE(quietly([] { return autosave_write(false); }));
  const std::string own = path();
  ASSERT_EQ(plat_look((own + ".newer").c_str()).kind, kPlatLookFile);

  // The next start: the battery save on disk is the one the failed write left.
  std::copy(disk.begin(), disk.end(), g_sram);
  EXPECT_TRUE(quietly(autosave_load));
  EXPECT_EQ(std::vector<u8>(g_sram, g_sram + g_sram_len), played);
  EXPECT_EQ(osd_toast_shown(),
            "Autosave resumed: the battery save could not be written as the last run ended, and the autosave holds the "
            "newer save");

  // Another battery save on disk than the one of that end: the autosave is not resumed.
  std::vector<u8> other = disk;
  other[1] ^= 0x33;
  std::copy(other.begin(), other.end(), g_sram);
  EXPECT_FALSE(quietly(autosave_load));
  EXPECT_EQ(std::vector<u8>(g_sram, g_sram + g_sram_len), other);
  EXPECT_EQ(plat_look((own.substr(0, own.size() - 4) + "-not-resumed.sav").c_str()).kind, kPlatLookFile);

  // A clean end leaves no note.
  ASSERT_TRUE(quietly(write_after_battery_save));
  EXPECT_EQ(plat_look((own + ".newer").c_str()).kind, kPlatLookNothing);
}

// A cartridge without battery RAM resumes its autosave whatever the battery save.
TEST_F(Autosave, ACartridgeWithoutSaveRamAlwaysResumes) {
  StateMachine m("bridge_nmi");
  ASSERT_EQ(g_sram_len, 0);
  m.frames(0, 10);
  ASSERT_TRUE(quietly(write_after_battery_save));
  const std::vector<u8> saved = state_image();
  m.frames(10, 5);
  EXPECT_TRUE(quietly(autosave_load));
  EXPECT_EQ(state_image(), saved);
}

// An autosave that cannot be loaded is kept as "-not-loaded"; where it cannot be looked at or
// moved, whichever call fails and for however long, no autosave is written over it.
TEST_F(Autosave, AnAutosaveThatCannotBeLoadedIsNeverWrittenOver) {
  StateMachine m;
  m.frames(0, 4);
  const std::string own = path();
  const std::string stem = own.substr(0, own.size() - 4);
  const std::vector<u8> damaged = {'S', 'L', 'T', 'R', 10, 0, 0, 0, 1, 2, 3};
  ASSERT_TRUE(test_write_file(own, damaged.data(), damaged.size()));
  EXPECT_FALSE(quietly(autosave_load));
  EXPECT_EQ(test_read_file(stem + "-not-loaded.sav"), damaged);
  EXPECT_EQ(osd_toast_shown(), "Autosave load failed: the file is damaged; kept as " + stem + "-not-loaded.sav");
  EXPECT_TRUE(quietly(write_after_battery_save));
  EXPECT_FALSE(autosave_held());

  // Garbage that cannot be read, or that a look cannot see, for longer than any call waits.
  const std::vector<u8> unread(4096, 0x77);
  struct Case {
    const char *name;
    int opens, reads, looks;  // failed calls of each kind
  } cases[] = {
      {"every read", 0, 1000, 0},
      {"every open", 1000, 0, 0},
      {"every open and look", 1000, 0, 1000},
      {"the looks a little longer than the load's retries", 0, 0, 12},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(plat_remove_tree("saves"));
    ASSERT_TRUE(save_dirs_create());
    ASSERT_TRUE(test_write_file(own, unread.data(), unread.size()));
    plat_fail_calls_for_tests(kPlatTestOpen, own.c_str(), c.opens, kPlatTestIo);
    plat_fail_calls_for_tests(kPlatTestRead, own.c_str(), c.reads, kPlatTestIo);
    plat_fail_calls_for_tests(kPlatTestLook, own.c_str(), c.looks, kPlatTestIo);
    osd_reset_for_tests();
    EXPECT_FALSE(quietly(autosave_load));
    const bool written = quietly(write_after_battery_save);
    for (PlatTestCall call : {kPlatTestLook, kPlatTestOpen, kPlatTestRead})
      plat_fail_calls_for_tests(call, nullptr, 0, kPlatTestIo);
    // The autosave that could not be loaded is still there, whole, under one of its names.
    const std::vector<u8> at_name = test_read_file(own), aside = test_read_file(stem + "-not-loaded.sav");
    if (autosave_held()) {
      EXPECT_FALSE(written);
      EXPECT_EQ(at_name, unread) << "written over";
      EXPECT_NE(std::string(autosave_failure()).find("no autosave is written over it"), std::string::npos)
          << autosave_failure();
      EXPECT_NE(osd_toast_shown().find("; no autosave is written this run"), std::string::npos) << osd_toast_shown();
    } else {
      EXPECT_EQ(aside, unread) << "the autosave that could not be loaded is lost";
    }
  }
  EXPECT_TRUE(autosave_held()) << "a look that never answers leaves the file where it is";
}

// A slot 1 that earlier builds also used as the autosave stays the player's: the first start
// without an autosave of its own resumes nothing and says so.
TEST_F(Autosave, AnEarlierBuildsSlotOneStaysTheSlot) {
  StateMachine m;
  m.frames(0, 6);
  ASSERT_TRUE(quietly([] { return state_slot(1, 0); }));
  const std::vector<u8> slot1 = test_read_file("saves/save0.sav");
  m.frames(6, 6);
  const std::vector<u8> before = state_image();
  EXPECT_FALSE(quietly(autosave_load));
  EXPECT_EQ(state_image(), before);
  EXPECT_EQ(test_read_file("saves/save0.sav"), slot1);
  EXPECT_EQ(osd_toast_shown(),
            "Autosave: none yet for this cartridge, so the game starts anew; saves/save0.sav stays your slot 1, as it "
            "was");
  EXPECT_FALSE(autosave_held());
}

}  // namespace
