#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>

#include "mods/manifest.h"
#include "mods/mod_catalog.h"
#include "mods/mod_install.h"
#include "mods/mod_runtime.h"
#include "mods/mod_state.h"
#include "mods/zip_inflate.h"
#include "platform/process.h"
#include "support/test_files.h"
#include "support/test_memory.h"
#include "tests/mods/mod_test_util.h"
#include "tests/mods/toml_shapes.h"
#include "tests/mods/zip_test_util.h"

#ifdef __linux__
#include <sys/mount.h>
#endif

namespace {

std::string manifest_text(const std::string &version = "1.0.0", const std::string &name = "Demo",
                          const std::string &id = "demo.pack") {
  return "format_version = 1\nid = \"" + id + "\"\nversion = \"" + version + "\"\nname = \"" + name +
         "\"\n[[target]]\ngame_id = \"talvoren\"\n"
         "rom_sha256 = \"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef\"\n"
         "[[feature]]\nid = \"f\"\nname = \"Feature\"\n";
}

TestZipEntry entry(const std::string &name, const std::string &data, uint16_t method = 8) {
  TestZipEntry e;
  e.name = name;
  e.data = bytes_of(data);
  e.method = method;
  return e;
}

std::vector<std::string> tree(const std::string &dir) { return mod_tree(dir); }

struct Install {
  bool ok;
  std::string id, version, error;
};

Install install(const std::string &mods, const std::string &archive, bool replace = false) {
  Install r;
  r.ok = mod_package_install(mods, archive, &r.id, &r.version, &r.error, replace);
  return r;
}

std::string write_archive(const TestDir &dir, const std::string &name, const std::vector<TestZipEntry> &entries) {
  Bytes zip = test_zip_build(entries);
  std::string path = dir.file(name.c_str());
  EXPECT_TRUE(test_write_file(path, zip.data(), zip.size()));
  return path;
}

TEST(ModInstall, InstallsThroughStagingAndRefusesASecondCopy) {
  TestDir dir;
  const std::string mods = dir.path + "/mods";
  const std::string archive = write_archive(
      dir, "demo.snesmod", {entry("manifest.toml", manifest_text()), entry("data/", ""), entry("data\\a.bin", "AAA", 0)});
  Install first = install(mods, archive);
  ASSERT_TRUE(first.ok) << first.error;
  EXPECT_EQ(first.id, "demo.pack");
  EXPECT_EQ(first.version, "1.0.0");
  const std::vector<std::string> installed = {"packages/",
                                              "packages/demo.pack/",
                                              "packages/demo.pack/1.0.0/",
                                              "packages/demo.pack/1.0.0/data/",
                                              "packages/demo.pack/1.0.0/data/a.bin=AAA",
                                              "packages/demo.pack/1.0.0/manifest.toml=" + manifest_text()};
  EXPECT_EQ(tree(mods), installed);

  // The same package again finishes as it stands; another under the same version is refused.
  Install second = install(mods, archive);
  EXPECT_TRUE(second.ok) << second.error;
  EXPECT_EQ(tree(mods), installed);
  const std::string other =
      write_archive(dir, "other.snesmod", {entry("manifest.toml", manifest_text("1.0.0", "Other"))});
  Install refused = install(mods, other);
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.error, "demo.pack 1.0.0 is already installed");
  EXPECT_EQ(tree(mods), installed);

  const std::string renamed =
      write_archive(dir, "renamed.snesmod", {entry("manifest.toml", manifest_text("1.0.0", "Renamed"))});
  Install replaced = install(mods, renamed, true);
  ASSERT_TRUE(replaced.ok) << replaced.error;
  EXPECT_EQ(tree(mods), (std::vector<std::string>{"packages/", "packages/demo.pack/", "packages/demo.pack/1.0.0/",
                                                  "packages/demo.pack/1.0.0/manifest.toml=" +
                                                      manifest_text("1.0.0", "Renamed")}));
}

TEST(ModInstall, RefusalsLeaveTheModsFolderAsItWas) {
  TestDir dir;
  const std::string mods = dir.path + "/mods";
  ASSERT_TRUE(install(mods, write_archive(dir, "base.snesmod", {entry("manifest.toml", manifest_text("0.9"))})).ok);
  ASSERT_TRUE(test_write_file(mods + "/state.toml", "format_version = 1\n", 19));
  const std::vector<std::string> before = tree(mods);

  TestZipEntry corrupt = entry("data.bin", "important bytes");
  corrupt.crc_override = 1;
  struct Case {
    std::string file;
    std::vector<TestZipEntry> entries;
    std::string message;
  } cases[] = {
      {"upper.SNESMOD", {entry("manifest.toml", manifest_text())}, "SNES mod archives must use the .snesmod extension"},
      {".snesmod", {entry("manifest.toml", manifest_text())}, "SNES mod archives must use the .snesmod extension"},
      {"nested.snesmod", {entry("pkg/", ""), entry("pkg/manifest.toml", manifest_text())},
       "archive has no root manifest.toml"},
      {"dirmanifest.snesmod", {entry("manifest.toml/", "")}, "archive has no root manifest.toml"},
      {"corrupt.snesmod", {entry("manifest.toml", manifest_text()), corrupt}, "ZIP entry checksum failed: data.bin"},
      {"invalid.snesmod", {entry("manifest.toml", "format_version = 1\n")}, "manifest is missing required package fields"},
      {"unsafe.snesmod", {entry("manifest.toml", manifest_text()), entry("../escape", "x")},
       "unsafe ZIP path: ../escape"},
      {"slash.snesmod", {entry("manifest.toml", manifest_text("1/2"))},
       "package version '1/2' cannot be used as a folder name"},
      {"backslash.snesmod", {entry("manifest.toml", manifest_text("1\\\\2"))},
       "package version '1\\2' cannot be used as a folder name"},
      {"dots.snesmod", {entry("manifest.toml", manifest_text(".."))}, "package version '..' cannot be used as a folder name"},
      {"colon.snesmod", {entry("manifest.toml", manifest_text("c:1"))},
       "package version 'c:1' cannot be used as a folder name"},
      // What a file system would store cut or changed: the entry-name rule of the archive reader.
      {"zero.snesmod", {entry("manifest.toml", manifest_text("1.0\\u0000evil"))},
       "package version '1.0\\x00evil' cannot be used as a folder name"},
      // A byte TOML takes in no line, also in a string, is named at its line.
      {"rawzero.snesmod", {entry("manifest.toml", manifest_text(std::string("1.0\0evil", 8)))},
       "invalid manifest line 3: it holds a NUL byte (byte 0x00), which TOML does not allow in a line"},
      // A manifest nested deeper than the reader takes is refused with the line, on any stack.
      {"deep.snesmod",
       {entry("manifest.toml", manifest_text() + "values = " + toml_shape_deep_table(4000) + "\n")},
       "invalid manifest line 11: it nests inline tables or arrays more than 32 deep, deeper than this program reads"},
      {"tab.snesmod", {entry("manifest.toml", manifest_text("1\\t0"))},
       "package version '1\\x090' cannot be used as a folder name"},
      {"dot.snesmod", {entry("manifest.toml", manifest_text("1.0."))},
       "package version '1.0.' cannot be used as a folder name"},
      {"space.snesmod", {entry("manifest.toml", manifest_text("1.0 "))},
       "package version '1.0 ' cannot be used as a folder name"},
      {"pipe.snesmod", {entry("manifest.toml", manifest_text("1|2"))},
       "package version '1|2' cannot be used as a folder name"},
      {"device.snesmod", {entry("manifest.toml", manifest_text("aux"))},
       "package version 'aux' cannot be used as a folder name"},
      {"deviceid.snesmod", {entry("manifest.toml", manifest_text("1.0.0", "Demo", "con.pack"))},
       "package id 'con.pack' cannot be used as a folder name"},
      // The built-in package's id: the catalog would set the folder aside, so nothing could use it.
      {"engine.snesmod", {entry("manifest.toml", manifest_text("1.0.0", "Demo", "drovane.diagnostics.coverage"))},
       "Coverage Capture is an engine-owned mod; it cannot be replaced by a package."},
      // Which manifest would count: the last one written, or on Windows the last spelling.
      {"twice.snesmod", {entry("manifest.toml", manifest_text()), entry("manifest.toml", manifest_text("2.0"))},
       "ZIP entry name is used twice: manifest.toml"},
      {"spelling.snesmod", {entry("manifest.toml", manifest_text()), entry("MANIFEST.TOML", manifest_text("2.0"))},
       "ZIP entry name is used twice: MANIFEST.TOML"},
  };
  for (const Case &c : cases) {
    Install r = install(mods, write_archive(dir, c.file, c.entries));
    EXPECT_FALSE(r.ok) << c.file;
    EXPECT_EQ(r.error, c.message) << c.file;
    EXPECT_EQ(tree(mods), before) << c.file;
  }
  Install missing = install(mods, dir.file("absent.snesmod"));
  EXPECT_EQ(missing.error, "cannot open " + dir.file("absent.snesmod"));
  EXPECT_EQ(tree(mods), before);
  EXPECT_FALSE(plat_file_exists((dir.path + "/escape").c_str()));
}

// Archives made to cost the installer time or memory, each installed in a child process that must
// finish inside a deadline and a memory bound: every one is refused with its reason at once, and
// the mods folder keeps nothing of it.
TEST(ModInstallDeathTest, CostlyArchivesAreRefusedInAMomentAndSmallMemory) {
  InheritedTestDir dir("DROVANE_TEST_COSTLY_ARCHIVES");
  const std::string manifest = manifest_text();
  auto deflated = [](const std::string &name, const Bytes &stream, size_t size) {
    TestZipEntry e;
    e.name = name;
    e.method = 8;
    e.compressed = stream;
    e.size_override = int64_t(size);
    e.crc_override = 0;
    return e;
  };
  struct Case {
    const char *file;
    std::string error;
    std::function<Bytes()> build;
  } cases[] = {
      // One stream of empty blocks with codes of their own, declared as 0 bytes, and every other
      // directory entry pointing at its local header: each entry would decode it again.
      {"shared.snesmod", "ZIP entry overlaps another entry: copy1",
       [&] {
         std::vector<TestZipEntry> entries = {entry("manifest.toml", manifest),
                                              deflated("data.bin", deflate_empty_dynamic_blocks(13333), 0)};
         for (int i = 1; i < 4095; i++) entries.push_back(deflated("copy" + std::to_string(i), {0x03, 0x00}, 0));
         Bytes zip = test_zip_build(entries);
         const std::vector<size_t> headers = central_headers(zip);
         // Compressed size and local header offset: those of data.bin.
         for (size_t i = 2; i < headers.size(); i++)
           for (size_t field : {20, 42}) le_put32(&zip[headers[i] + field], le_get32(&zip[headers[1] + field]));
         return zip;
       }},
      // The same kind of stream, more code tables than an archive of its size needs.
      {"blocks.snesmod", "cannot inflate ZIP entry: data.bin: its DEFLATE blocks set up more code tables than an archive of ",
       [&] {
         return test_zip_build({entry("manifest.toml", manifest),
                                deflated("data.bin", deflate_empty_dynamic_blocks(kZipInflateBaseWork / 64), 0)});
       }},
      // A valid manifest followed by 16 MiB of line feeds, a few kilobytes packed.
      {"lines.snesmod", "manifest.toml is larger than " + std::to_string(kModManifestMaxBytes) + " bytes",
       [&] {
         TestZipEntry e = entry("manifest.toml", manifest + std::string(16u << 20, '\n'));
         e.compressed = deflate_fixed_runs(e.data);
         return test_zip_build({e});
       }},
      // One description line longer than a line may be, in a manifest of allowed size.
      {"line.snesmod", "manifest.toml line 11 is longer than " + std::to_string(kModTextMaxLineBytes) + " bytes",
       [&] {
         TestZipEntry e =
             entry("manifest.toml", manifest + "description = \"" + std::string(kModTextMaxLineBytes, 'd') + "\"\n");
         e.compressed = deflate_fixed_runs(e.data);
         return test_zip_build({e});
       }},
  };
  for (const Case &c : cases) {
    const std::string archive = dir.file(c.file);
    if (plat_file_exists(archive.c_str())) continue;
    const Bytes zip = c.build();
    ASSERT_TRUE(test_write_file(archive, zip.data(), zip.size()));
  }
  // One child for all the installs; each must add at most 64 MiB to what the child held when it
  // began.
  EXPECT_EXIT(
      {
        test_arm_deadline(20);
        const uint64_t start = test_peak_resident_bytes();
        bool all = true;
        for (const Case &c : cases) {
          const std::string mods = dir.file(std::string("mods-") + c.file);
          const Install r = install(mods, dir.file(c.file));
          const uint64_t grown = test_peak_resident_bytes() - start;
          const bool as_expected =
              !r.ok && r.error.rfind(c.error, 0) == 0 && grown < (64u << 20) && tree(mods).empty();
          fprintf(stderr, "%s: %s; error: %s; grown: %llu KiB\n", c.file, as_expected ? "ok" : "WRONG",
                  r.error.c_str(), (unsigned long long)(grown >> 10));
          all = all && as_expected;
        }
        exit(all ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

#ifdef __linux__
// A mods folder on a file system of 64 KiB (a tmpfs mounted for the test; skipped where mounting is
// not allowed): the refusals say the disk is full, and neither the half-written package nor a
// half-written state.toml stays to keep the disk full for the next try.
TEST(ModInstall, AFullDiskIsNamedAndLeavesNothing) {
  TestDir dir;
  const std::string mods = dir.path + "/small";
  ASSERT_TRUE(plat_make_directories(mods.c_str()));
  if (mount("tmpfs", mods.c_str(), "tmpfs", 0, "size=64k") != 0)
    GTEST_SKIP() << "a tmpfs cannot be mounted here: " << strerror(errno);
  struct Unmount {
    const std::string &path;
    ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
  } unmount{mods};
  const std::string archive = write_archive(
      dir, "big.snesmod", {entry("manifest.toml", manifest_text()), entry("data.bin", std::string(200000, 'z'))});
  const Install r = install(mods, archive);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "cannot extract archive entry: data.bin: no space left on the disk");
  EXPECT_EQ(tree(mods), std::vector<std::string>{});

  ModRuntimeState state;
  state.mods_dir = mods;
  state.selections["p"].version = "1.0";
  state.selections["p"].version_chosen = true;
  std::string error;
  ASSERT_TRUE(mod_state_write(state, &error)) << error;
  const std::vector<std::string> written = tree(mods);
  for (int i = 0; i < 3; i++) state.shared_resource_paths["k" + std::to_string(i)] = std::string(30000, 'p');
  EXPECT_FALSE(mod_state_write(state, &error));
  EXPECT_EQ(error, "cannot write mod state " + mods + "/state.toml: no space left on the disk");
  EXPECT_EQ(tree(mods), written);
}
#endif

// An older build's staging folder (".staging-" and its nanosecond clock reading) is swept only
// once it is older than any install could take: a fresh one may be another process's install in
// progress. A name of the player's that only begins like one stays, however old.
TEST(ModInstall, OnlyStaleStagingFoldersAreSwept) {
  TestDir dir;
  const std::string mods = dir.path + "/mods";
  const std::string staging = mods + "/.staging-123456789012";
  ASSERT_TRUE(plat_make_directories((staging + "/half").c_str()));
  ASSERT_TRUE(test_write_file(staging + "/half/x", "x", 1));
  const std::vector<std::string> players = {".stagingless", ".staging-2024", ".staging-2024-backup",
                                            ".staging-123456789012.old", ".removing-123456789012"};
  for (const std::string &name : players) ASSERT_TRUE(plat_make_directories((mods + "/" + name + "/x").c_str()));
  ASSERT_TRUE(install(mods, write_archive(dir, "a.snesmod", {entry("manifest.toml", manifest_text())})).ok);
  EXPECT_EQ(test_read_text(staging + "/half/x"), "x");

  const long long now = static_cast<long long>(time(nullptr));
  mod_install_sweep_staging(mods, now + kModStaleStagingSeconds - 60);
  EXPECT_TRUE(plat_is_directory(staging.c_str()));
  testing::internal::CaptureStderr();
  mod_install_sweep_staging(mods, now + kModStaleStagingSeconds + 60);
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(plat_file_exists(staging.c_str()));
  EXPECT_NE(said.find("mods: removed " + staging + ", left by an install that ended before it was done"),
            std::string::npos)
      << said;
  for (const std::string &name : players) EXPECT_TRUE(plat_is_directory((mods + "/" + name + "/x").c_str())) << name;
  EXPECT_TRUE(plat_is_directory((mods + "/packages/demo.pack/1.0.0").c_str()));
}

}  // namespace

namespace {

// Whether the file system under `dir` takes "Ä" and "ä" as one name (Windows, macOS).
bool folds_non_ascii_case(const TestDir &dir) {
  const std::string probe = dir.file("\xC3\x84-probe");
  EXPECT_TRUE(plat_make_directory(probe.c_str()));
  const bool folds = plat_path_exists(dir.file("\xC3\xA4-probe").c_str()) == 1;
  plat_remove_tree(probe.c_str());
  return folds;
}

// What a killed program left is swept by the next install, by the pid in its name. Pids repeat,
// so a name with this program's own pid that it does not hold is a killed program's too.
TEST(ModInstall, LeftoversOfProgramsThatNoLongerRunAreSwept) {
  TestDir dir;
  const std::string mods = dir.path + "/mods";
  const std::string gone = "999999999", here = std::to_string(plat_process_id());
  const std::vector<std::string> swept = {".staging-" + gone + "-1", ".removing-" + gone + "-2",
                                          "state.toml.drovane-" + gone + ".tmp",
                                          "state.toml.drovane-" + gone + "-1.tmp",
                                          ".staging-" + here + "-1",
                                          "state.toml.drovane-" + here + ".tmp"};
  // Only names the program writes: the player's own temporaries and backups are theirs, whatever
  // number they carry.
  const std::vector<std::string> kept = {// Names a player may write, though they begin like the program's.
                                         ".staging-" + gone + "-backup",
                                         ".staging-" + gone + "-1-old",
                                         ".removing-" + gone + "-",
                                         ".removing-" + gone,
                                         ".setting-aside-" + gone + "-x",
                                         "state.toml.tmp",
                                         "state.toml." + gone + ".bak",
                                         "state.toml.2024.tmp",
                                         "state.toml." + gone + "-1.tmp",
                                         "state.toml.drovane-" + gone + ".tmp.old",
                                         "state.toml.drovane-" + gone + "-x.tmp",
                                         "state.toml.drovane-.tmp",
                                         // Numbers the program never writes so: leading zeros, a zero.
                                         ".staging-" + gone + "-0004",
                                         ".removing-" + gone + "-02",
                                         ".staging-0" + gone + "-1",
                                         ".staging-0-1",
                                         ".setting-aside-0" + gone + "-7",
                                         "state.toml.drovane-0" + gone + ".tmp",
                                         "state.toml.drovane-" + gone + "-01.tmp",
                                         "state.toml.drovane-" + gone + "-0.tmp"};
  for (const std::string &name : swept) ASSERT_TRUE(plat_make_directories((mods + "/" + name + "/x").c_str()));
  for (const std::string &name : kept) ASSERT_TRUE(plat_make_directories((mods + "/" + name + "/x").c_str()));
  ASSERT_TRUE(install(mods, write_archive(dir, "a.snesmod", {entry("manifest.toml", manifest_text())})).ok);
  for (const std::string &name : swept) EXPECT_FALSE(plat_file_exists((mods + "/" + name).c_str())) << name;
  for (const std::string &name : kept) EXPECT_TRUE(plat_is_directory((mods + "/" + name).c_str())) << name;
}

// A player's folder an install had set aside under a pid that runs now (the install's still, or
// another program's since: pids repeat) is let be, and every start says where it is and what
// becomes of it.
TEST_F(ModRuntimeTest, AFolderSetAsideUnderARunningPidIsNamedAtEveryStart) {
  const long running = test_other_running_pid();
  ASSERT_TRUE(plat_process_alive(running)) << running;
  const std::string root = mods() + "/.setting-aside-" + std::to_string(running) + "-7";
  const std::string aside = root + "/demo.pack/1.0.0";
  mod_write_text(aside + "/left.bin", "mine");
  const std::string line = "mods: your folder for demo.pack 1.0.0 stands at " + aside +
                           ", where an install set it aside; the process whose number is in that name (" +
                           std::to_string(running) +
                           ") runs now, or another program has that number since, so the folder is let be until it "
                           "ends and a start after that puts it back in " +
                           mods() + "/packages/demo.pack/1.0.0 (or, with a package there, in set-aside/); to have it "
                           "now, move it yourself";
  for (int start = 0; start < 2; start++) {
    SCOPED_TRACE(start);
    testing::internal::CaptureStderr();
    ASSERT_EQ(initialize(), 1) << error();
    EXPECT_NE(testing::internal::GetCapturedStderr().find(line), std::string::npos);
    EXPECT_EQ(std::string(snes_mod_runtime_attention_c()), line);
    EXPECT_EQ(mod_read_text(aside + "/left.bin"), "mine");
  }
}

// A player's folder that a killed install had set aside: the sweep puts it back where its place
// stands empty, else sets it aside, and says which, naming the package installed only when a whole
// one stands in its place. This program's own pid in the name is a killed program's all the same
// (pids repeat); a place that cannot be looked at leaves the folder where it is, and says why.
TEST(ModInstall, AFolderAKilledInstallSetAsideIsFinishedByTheSweep) {
  enum Home { Empty, Package, Players };
  enum Ends { AtHome, InSetAside, Aside };
  const struct {
    const char *what;
    bool own_pid;
    Home home;
    bool look_fails;
    Ends ends;
    const char *said;  // {home}, {kept}, {aside} filled in; ends in "(" where the system's words follow
  } cases[] = {
      {"its place empty", false, Empty, false, AtHome,
       "mods: an install of demo.pack 1.0.0 did not finish, so it is not installed; your folder that it had set aside "
       "is back in its place: {home}"},
      {"its place empty, named with this program's pid", true, Empty, false, AtHome,
       "mods: an install of demo.pack 1.0.0 did not finish, so it is not installed; your folder that it had set aside "
       "is back in its place: {home}"},
      {"the package in its place", false, Package, false, InSetAside,
       "mods: demo.pack 1.0.0 is installed; your folder in its place is kept, set aside to {kept}"},
      {"a folder the player made again in its place", false, Players, false, InSetAside,
       "mods: an install of demo.pack 1.0.0 did not finish, and something else now stands in the place of your folder "
       "that it had set aside ({home}): your folder is kept, set aside to {kept}"},
      {"its place cannot be looked at", false, Empty, true, Aside,
       "mods: an install of demo.pack 1.0.0 did not finish, and your folder that it had set aside stays at {aside}: "
       "could not look at {home} ("},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    TestDir dir;
    const std::string mods = dir.path + "/mods", home = mods + "/packages/demo.pack/1.0.0";
    const std::string kept = mods + "/set-aside/demo.pack-1.0.0";
    const std::string root = mods + "/.setting-aside-" + (c.own_pid ? std::to_string(plat_process_id()) : "999999999") + "-7";
    const std::string aside = root + "/demo.pack/1.0.0";
    ASSERT_TRUE(plat_make_directories(aside.c_str()));
    ASSERT_TRUE(test_write_file(aside + "/left.bin", "mine", 4));
    ASSERT_TRUE(plat_make_directories((mods + "/packages/demo.pack").c_str()));
    std::vector<std::string> standing;
    if (c.home != Empty) {
      const std::string name = c.home == Package ? "manifest.toml" : "Manifest.toml", text = manifest_text();
      ASSERT_TRUE(plat_make_directory(home.c_str()));
      ASSERT_TRUE(test_write_file(home + "/" + name, text.data(), text.size()));
      standing = tree(home);
    }
    if (c.look_fails) plat_fail_calls_for_tests(kPlatTestLook, home.c_str(), 1, kPlatTestIo);
    std::vector<std::string> said;
    testing::internal::CaptureStderr();
    mod_install_sweep_staging(mods, static_cast<long long>(time(nullptr)), &said);
    testing::internal::GetCapturedStderr();
    plat_fail_calls_for_tests(kPlatTestLook, nullptr, 0, kPlatTestIo);

    std::string line = c.said;
    for (const auto &[token, path] : {std::pair<std::string, std::string>{"{home}", home}, {"{kept}", kept}, {"{aside}", aside}})
      if (const size_t at = line.find(token); at != std::string::npos) line.replace(at, token.size(), path);
    EXPECT_EQ(said.size(), 1u);
    const std::string got = said.empty() ? std::string() : said[0];
    EXPECT_EQ(got.substr(0, line.size()), line);
    EXPECT_EQ(got.size() > line.size(), line.back() == '(') << got;
    const std::vector<std::string> mine = {"left.bin=mine"};
    EXPECT_EQ(tree(c.ends == AtHome ? home : c.ends == InSetAside ? kept : aside), mine);
    if (c.home != Empty) {
      EXPECT_EQ(tree(home), standing);
    }
    EXPECT_EQ(plat_file_exists(root.c_str()), c.ends == Aside);
  }
}

// What this program holds while an install runs (its staging, the player's folder it has set
// aside) carries its own pid, and a sweep in the meantime leaves it be.
TEST(ModInstall, WhatThisProgramHoldsIsNotSweptFromUnderIt) {
  TestDir dir;
  const std::string mods = dir.path + "/mods", home = mods + "/packages/demo.pack/1.0.0";
  ASSERT_TRUE(plat_make_directories(home.c_str()));
  ASSERT_TRUE(test_write_file(home + "/left.bin", "mine", 4));
  struct Seen {
    std::string mods;
    std::vector<std::string> said;
    bool staging = false, setting_aside = false;  // found after the sweep
  } seen{mods, {}};
  auto sweep_then_look = [](void *ctx, const Manifest &, std::string *) {
    Seen &s = *static_cast<Seen *>(ctx);
    mod_install_sweep_staging(s.mods, static_cast<long long>(time(nullptr)) + 2 * kModStaleStagingSeconds, &s.said);
    const std::string here = std::to_string(plat_process_id());
    for (const std::string &name : tree(s.mods)) {
      if (name.rfind(".staging-" + here + "-", 0) == 0) s.staging = true;
      if (name.rfind(".setting-aside-" + here + "-", 0) == 0) s.setting_aside = true;
    }
    return true;
  };
  const std::string archive = write_archive(dir, "a.snesmod", {entry("manifest.toml", manifest_text())});
  std::string error;
  testing::internal::CaptureStderr();
  const bool ok = mod_package_install(mods, archive, nullptr, nullptr, &error, false, sweep_then_look, &seen);
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(ok) << error;
  EXPECT_TRUE(seen.said.empty());
  EXPECT_TRUE(seen.staging);
  EXPECT_TRUE(seen.setting_aside);
  EXPECT_EQ(tree(home), std::vector<std::string>{"manifest.toml=" + manifest_text()});
  EXPECT_EQ(tree(mods + "/set-aside/demo.pack-1.0.0"), std::vector<std::string>{"left.bin=mine"});
}

// A version folder without its manifest is no installed version: an install puts the package in
// its place and the folder aside, as it was. The same package already in place (an upgrade cut
// short after it was published) finishes its install; another package under the same version is
// refused.
TEST(ModInstall, WhatAKillLeftUnderPackagesIsFinishedOver) {
  TestDir dir;
  const std::string mods = dir.path + "/mods", version_dir = mods + "/packages/demo.pack/1.0.0";
  ASSERT_TRUE(plat_make_directories(version_dir.c_str()));
  ASSERT_TRUE(test_write_file(version_dir + "/left.bin", "half", 4));
  const std::string archive =
      write_archive(dir, "a.snesmod", {entry("manifest.toml", manifest_text()), entry("data.bin", "whole")});
  testing::internal::CaptureStderr();
  Install r = install(mods, archive);
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(tree(version_dir), (std::vector<std::string>{"data.bin=whole", "manifest.toml=" + manifest_text()}));
  EXPECT_EQ(tree(mods + "/set-aside"), (std::vector<std::string>{"demo.pack-1.0.0/", "demo.pack-1.0.0/left.bin=half"}));

  bool already = false;
  std::string error;
  ASSERT_TRUE(mod_package_install(mods, archive, nullptr, nullptr, &error, false, nullptr, nullptr, &already)) << error;
  EXPECT_TRUE(already);
  EXPECT_EQ(tree(version_dir), (std::vector<std::string>{"data.bin=whole", "manifest.toml=" + manifest_text()}));
  r = install(mods, write_archive(dir, "b.snesmod", {entry("manifest.toml", manifest_text("1.0.0", "Other"))}));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "demo.pack 1.0.0 is already installed");
  EXPECT_EQ(tree(mods + "/packages"),
            (std::vector<std::string>{"demo.pack/", "demo.pack/1.0.0/", "demo.pack/1.0.0/data.bin=whole",
                                      "demo.pack/1.0.0/manifest.toml=" + manifest_text()}));
}

// Two names the file system takes as one are never two files or two versions: entries that
// differ in non-ASCII case, and versions that differ in case, where the file system ignores it.
TEST(ModInstall, NamesTheFileSystemTakesAsOneAreRefused) {
  TestDir dir;
  const bool folds = folds_non_ascii_case(dir);
  const std::string mods = dir.path + "/mods";
  Install r = install(mods, write_archive(dir, "pair.snesmod",
                                          {entry("manifest.toml", manifest_text()), entry("\xC3\x84.txt", "upper"),
                                           entry("\xC3\xA4.txt", "lower")}));
  if (folds) {
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "ZIP entry name is used twice: \xC3\xA4.txt");
    EXPECT_FALSE(plat_file_exists((mods + "/packages").c_str()) && !tree(mods + "/packages").empty());
  } else {
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(test_read_text(mods + "/packages/demo.pack/1.0.0/\xC3\x84.txt"), "upper");
    EXPECT_EQ(test_read_text(mods + "/packages/demo.pack/1.0.0/\xC3\xA4.txt"), "lower");
  }
  ASSERT_TRUE(install(mods, write_archive(dir, "rc.snesmod", {entry("manifest.toml", manifest_text("1.0-rc"))})).ok);
  const bool folds_ascii = plat_file_exists((mods + "/packages/demo.pack/1.0-RC").c_str());
  r = install(mods, write_archive(dir, "RC.snesmod", {entry("manifest.toml", manifest_text("1.0-RC"))}));
  if (folds_ascii) {
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "demo.pack 1.0-RC cannot be installed beside demo.pack 1.0-rc: this file system takes the two "
                       "version names as one folder");
  } else {
    EXPECT_TRUE(r.ok) << r.error;
  }
}

// A version folder the player made under "packages" (a misspelt manifest, a package unpacked one
// folder too deep, a folder still empty): an install of that version sets it aside under a name
// that says so, as it was, and installs; a second one goes beside the first. An install refused
// after the folder went aside puts it back where it stood.
TEST(ModInstall, APlayersVersionFolderIsSetAsideNeverDeleted) {
  struct Case {
    const char *what;
    std::vector<std::pair<std::string, std::string>> files;  // path below the folder -> text ("/" ends a folder)
  } cases[] = {
      {"a misspelt manifest", {{"Manifest.toml", manifest_text()}, {"art/", ""}, {"art/tiles.bin", "tiles"}}},
      {"one level too deep", {{"demo/", ""}, {"demo/manifest.toml", manifest_text()}, {"demo/data.bin", "d"}}},
      {"empty", {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TestDir dir;
    const std::string mods = dir.path + "/mods", version_dir = mods + "/packages/demo.pack/1.0.0";
    auto make = [&] {
      ASSERT_TRUE(plat_make_directories(version_dir.c_str()));
      for (const auto &[path, text] : c.files) {
        if (path.back() == '/') ASSERT_TRUE(plat_make_directories((version_dir + "/" + path).c_str()));
        else ASSERT_TRUE(test_write_file(version_dir + "/" + path, text.data(), text.size()));
      }
    };
    make();
    const std::vector<std::string> players = tree(version_dir);
    const std::string archive = write_archive(dir, "a.snesmod", {entry("manifest.toml", manifest_text())});

    // Refused after the folder went aside: it is back, and no package took its place.
    auto refuse = [](void *, const Manifest &, std::string *error) {
      *error = "refused";
      return false;
    };
    std::string error;
    EXPECT_FALSE(mod_package_install(mods, archive, nullptr, nullptr, &error, false, refuse));
    EXPECT_EQ(error, "refused");
    EXPECT_EQ(tree(version_dir), players);
    EXPECT_TRUE(!plat_file_exists((mods + "/set-aside").c_str()) || tree(mods + "/set-aside").empty());

    for (const std::string aside : {"demo.pack-1.0.0", "demo.pack-1.0.0-2"}) {
      testing::internal::CaptureStderr();
      const Install r = install(mods, archive);
      const std::string said = testing::internal::GetCapturedStderr();
      ASSERT_TRUE(r.ok) << r.error;
      EXPECT_EQ(tree(version_dir), std::vector<std::string>{"manifest.toml=" + manifest_text()});
      EXPECT_EQ(tree(mods + "/set-aside/" + aside), players);
      EXPECT_NE(said.find("mods: demo.pack 1.0.0 is installed; your folder in its place is kept, set aside to " + mods + "/set-aside/" + aside),
                std::string::npos)
          << said;
      // The player makes the folder again in the package's place.
      ASSERT_TRUE(plat_remove_tree(version_dir.c_str()));
      make();
    }
    EXPECT_EQ(tree(mods + "/set-aside/demo.pack-1.0.0"), players);
  }
}

}  // namespace

namespace {

constexpr const char *kTargetSha = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

const char *g_kill_at;

void kill_at_step(const char *step) {
  if (g_kill_at && strcmp(step, g_kill_at) == 0) std::_Exit(0);
}

// The child's install over a player's folder at `home` (a misspelt manifest and its art),
// killed after `step` (null: not killed); exit code 0 when it was.
[[noreturn]] void install_killed_at(const char *step, const std::string &sub, const std::string &home,
                                    const std::string &archive) {
  test_arm_deadline(30);
  plat_remove_tree(sub.c_str());
  if (!plat_make_directories((home + "/art").c_str())) std::_Exit(2);
  const std::string manifest = manifest_text();
  const Bytes zip = test_zip_build({entry("manifest.toml", manifest), entry("data.bin", "whole")});
  if (!test_write_file(home + "/Manifest.toml", manifest.data(), manifest.size()) ||
      !test_write_file(home + "/art/tiles.bin", "tiles", 5) || !test_write_file(archive, zip.data(), zip.size()))
    std::_Exit(3);
  g_kill_at = step;
  mod_install_set_step_hook_for_tests(kill_at_step);
  char id[64], version[64];
  const std::string mods = sub + "/mods";
  const int installed =
      snes_mod_runtime_install_package_c(mods.c_str(), "talvoren", kTargetSha, archive.c_str(), id, version, sizeof id);
  std::_Exit(installed && !step ? 0 : 4);
}

// A start of the game over the mods folder: what it says, and what it leaves for the player.
struct Start {
  bool ok;
  std::string said;
  std::vector<std::string> attention;
};

Start start_over(const std::string &mods) {
  Start r;
  testing::internal::CaptureStderr();
  std::string error;
  r.ok = mod_runtime_initialize(mods, "talvoren", kTargetSha, &error);
  r.said = testing::internal::GetCapturedStderr() + error;
  r.attention = mod_runtime_instance().attention;
  return r;
}

bool has_line(const std::vector<std::string> &lines, const std::string &line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// An install over a player's folder under the version's name, killed after each of its steps: the
// next start finds the folder where the steps' order says it belongs (back in its place before
// the package took it, in set-aside/ after), says so once, and leaves nothing of the install's
// own behind; a second start says nothing more of it, and an install again finishes the job.
TEST(ModInstallKillsDeathTest, AStartFinishesOrUndoesWhatAKilledInstallLeft) {
  InheritedTestDir dir("DROVANE_TEST_MOD_INSTALL_KILL_DIR");
  const struct {
    const char *step;  // null: not killed
    bool published;    // the package was in its place
  } points[] = {{"folder aside", false}, {"published", true}, {"folder kept", true}, {nullptr, true}};
  int row = 0;
  for (const auto &p : points) {
    const std::string sub = dir.file("row" + std::to_string(row++));
    SCOPED_TRACE(p.step ? p.step : "not killed");
    const std::string mods = sub + "/mods", home = mods + "/packages/demo.pack/1.0.0";
    const std::string archive = sub + "/demo.snesmod";
    const std::vector<std::string> players = {"Manifest.toml=" + manifest_text(), "art/", "art/tiles.bin=tiles"};
    EXPECT_EXIT(install_killed_at(p.step, sub, home, archive), testing::ExitedWithCode(0), "");
    if (testing::internal::InDeathTestChild()) continue;
    const Start first = start_over(mods);
    ASSERT_TRUE(first.ok) << first.said;
    const std::string put_back = "mods: an install of demo.pack 1.0.0 did not finish, so it is not installed; your "
                                 "folder that it had set aside is back in its place: " + home;
    const std::string kept =
        "mods: demo.pack 1.0.0 is installed; your folder in its place is kept, set aside to " + mods + "/set-aside/demo.pack-1.0.0";
    if (p.published) {
      EXPECT_EQ(tree(home), (std::vector<std::string>{"data.bin=whole", "manifest.toml=" + manifest_text()}));
      EXPECT_EQ(tree(mods + "/set-aside/demo.pack-1.0.0"), players);
      // Said by the start when the kill came before the install could say it.
      const bool start_says = p.step && strcmp(p.step, "published") == 0;
      EXPECT_EQ(has_line(first.attention, kept), start_says) << first.said;
      EXPECT_EQ(first.said.find("set aside to") != std::string::npos, start_says) << first.said;
      ASSERT_NE(mod_selected_manifest(mod_runtime_instance(), "demo.pack"), nullptr);
    } else {
      EXPECT_EQ(tree(home), players);
      EXPECT_FALSE(plat_file_exists((mods + "/set-aside").c_str()) && !tree(mods + "/set-aside").empty());
      EXPECT_TRUE(has_line(first.attention, put_back)) << first.said;
      EXPECT_EQ(mod_selected_manifest(mod_runtime_instance(), "demo.pack"), nullptr);
    }
    // Nothing of the install's own is left in the mods folder (but the lock's file on Windows).
    for (const std::string &name : tree(mods)) EXPECT_TRUE(name[0] != '.' || name.rfind(".lock=", 0) == 0) << name;
    const Start second = start_over(mods);
    EXPECT_FALSE(has_line(second.attention, put_back) || has_line(second.attention, kept)) << second.said;
    // The install asked again ends where the one not killed ends.
    std::string error;
    ASSERT_TRUE(mod_package_install(mods, archive, nullptr, nullptr, &error, false)) << error;
    EXPECT_EQ(tree(home), (std::vector<std::string>{"data.bin=whole", "manifest.toml=" + manifest_text()}));
    EXPECT_EQ(tree(mods + "/set-aside/demo.pack-1.0.0"), players);
  }
  mod_install_set_step_hook_for_tests(nullptr);
}

}  // namespace

namespace {

#ifndef _WIN32
// Links, where the system makes them: a version folder that is a link to a folder elsewhere is
// set aside as the link, and a refused install puts the link back, while the folder it leads to
// stays where it is; a link that leads nowhere at the first set-aside name takes that name, so
// the folder goes to the next.
TEST(ModInstall, LinksAreSetAsideAsLinks) {
  TestDir dir;
  const std::string mods = dir.path + "/mods", home = mods + "/packages/demo.pack/1.0.0";
  const std::string elsewhere = dir.path + "/mine";
  ASSERT_TRUE(plat_make_directories((elsewhere + "/art").c_str()));
  ASSERT_TRUE(test_write_file(elsewhere + "/art/tiles.bin", "tiles", 5));
  ASSERT_TRUE(plat_make_directories((mods + "/packages/demo.pack").c_str()));
  ASSERT_TRUE(test_make_link(elsewhere, home));
  const std::string archive = write_archive(dir, "a.snesmod", {entry("manifest.toml", manifest_text())});
  const std::vector<std::string> mine = {"art/", "art/tiles.bin=tiles"};

  auto refuse = [](void *, const Manifest &, std::string *error) {
    *error = "refused";
    return false;
  };
  std::string error;
  EXPECT_FALSE(mod_package_install(mods, archive, nullptr, nullptr, &error, false, refuse));
  EXPECT_EQ(error, "refused");
  EXPECT_EQ(std::filesystem::read_symlink(home).string(), elsewhere);
  EXPECT_EQ(tree(elsewhere), mine);

  ASSERT_TRUE(plat_make_directories((mods + "/set-aside").c_str()));
  ASSERT_TRUE(test_make_link(dir.path + "/nowhere/at/all", mods + "/set-aside/demo.pack-1.0.0"));
  testing::internal::CaptureStderr();
  const Install r = install(mods, archive);
  const std::string said = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(tree(home), std::vector<std::string>{"manifest.toml=" + manifest_text()});
  EXPECT_EQ(std::filesystem::read_symlink(mods + "/set-aside/demo.pack-1.0.0-2").string(), elsewhere);
  EXPECT_EQ(std::filesystem::read_symlink(mods + "/set-aside/demo.pack-1.0.0").string(), dir.path + "/nowhere/at/all");
  EXPECT_EQ(tree(elsewhere), mine);
  EXPECT_NE(said.find("set aside to " + mods + "/set-aside/demo.pack-1.0.0-2"), std::string::npos) << said;
}
#endif

}  // namespace
