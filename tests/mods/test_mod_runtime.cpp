// The mod runtime through its C entry points and the provider table, on scratch mods folders.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "mods/mod_catalog.h"
#include "platform/folder_lock.h"
#include "runtime/base/mod_calls.h"
#include "services/rom_check.h"
#include "support/test_memory.h"
#include "tests/mods/mod_test_util.h"
#include "tests/mods/toml_shapes.h"
#include "tests/mods/zip_test_util.h"

#ifndef _WIN32
#include <unistd.h>
#endif
#ifdef __linux__
#include <sys/mount.h>
#endif

namespace {

using ModRuntime = ModRuntimeTest;

const char *env_msu1() { return getenv("DROVANE_MSU1"); }

// A package archive holding only its manifest, written into the test's folder under `file`.
std::string manifest_archive(const TestDir &dir, const std::string &file, const std::string &manifest) {
  TestZipEntry e;
  e.name = "manifest.toml";
  e.data = bytes_of(manifest);
  const Bytes zip = test_zip_build({e});
  const std::string path = dir.file(file.c_str());
  EXPECT_TRUE(test_write_file(path, zip.data(), zip.size()));
  return path;
}

// The line a commit refuses with for one feature of a package version 1.0.0 in the mods folder:
// the feature and the resolver's reason, and the way past it; the launcher's commit, which
// highlights the feature, puts its sentence first.
std::string plan_refusal(const std::string &mods, const std::string &package, const std::string &feature,
                         const std::string &reason, bool launcher = false) {
  return std::string(launcher ? "Resolve the highlighted mod conflicts before Play. " : "") + package + " 1.0.0, feature '" + feature + "'" +
         reason + " To play, remove the folder " + mods + "/packages/" + package +
         "/1.0.0, or turn the feature off in " + mods + "/state.toml (enabled = false in the [[feature]] with "
         "package_id = \"" + package + "\" and id = \"" + feature + "\").";
}

TEST_F(ModRuntime, InitializeNeedsAValidTargetIdentity) {
  const std::string upper = [] {
    std::string s = mod_target_sha();
    for (char &c : s) c = char(toupper(static_cast<unsigned char>(c)));
    return s;
  }();
  struct Case {
    const char *game;
    std::string sha;
  } cases[] = {{kModGame, upper}, {"", mod_target_sha()}, {kModGame, mod_target_sha().substr(1)}, {nullptr, ""}};
  for (const Case &c : cases) {
    EXPECT_EQ(snes_mod_runtime_initialize_c(mods().c_str(), c.game, c.sha.c_str()), 0);
    EXPECT_EQ(error(), "invalid SNES mod target identity");
    EXPECT_EQ(snes_mod_runtime_launcher_provider_c(), nullptr);
  }
  // Unavailable mods commit at once and write nothing; the digest check needs a known target.
  EXPECT_EQ(snes_mod_runtime_commit_c(nullptr), 1);
  EXPECT_FALSE(plat_file_exists((mods() + "/state.toml").c_str()));

  ASSERT_EQ(initialize(), 1);
  EXPECT_STREQ(snes_mod_runtime_last_error_c(), "");
  EXPECT_TRUE(plat_is_directory((mods() + "/packages").c_str()));
  EXPECT_NE(snes_mod_runtime_launcher_provider_c(), nullptr);
}

// Mods that cannot start have no plan: every commit succeeds at once, whatever the ROM, and
// writes nothing (which ROM runs is the ROM check's decision).
TEST_F(ModRuntime, WithoutModsTheCommitSucceedsAtOnce) {
  mod_write_text(mods() + "/packages", "not a folder");
  EXPECT_EQ(initialize(), 0);
  EXPECT_EQ(error().rfind("cannot create mods directory: ", 0), 0u) << error();
  const std::string wrong = dir.file("wrong.sfc");
  mod_write_text(wrong, std::string(4096, '\x11'));
  const std::string roms[] = {wrong, dir.file("missing.sfc"), rom(), ""};
  for (const std::string &r : roms) EXPECT_EQ(snes_mod_runtime_commit_c(r.c_str()), 1) << r;
  EXPECT_FALSE(plat_file_exists((mods() + "/state.toml").c_str()));
}

// A copier header in front of the right dump is skipped.
TEST_F(ModRuntime, CommitAcceptsTheTargetWithACopierHeader) {
  ASSERT_EQ(initialize(), 1);
  const std::string headered = dir.file("game.smc");
  std::string bytes(512, '\0');
  bytes += std::string(32768, 'Q');
  mod_write_text(headered, bytes);
  ASSERT_EQ(snes_mod_runtime_initialize_c(mods().c_str(), kModGame, mod_sha256_hex(bytes.substr(512)).c_str()), 1);
  EXPECT_EQ(snes_mod_runtime_commit_c(headered.c_str()), 1) << error();
}

std::string msu_package(const std::string &id, bool required) {
  return mod_manifest(id, "1.0.0", {"music+"},
                      "[[resource]]\nfeature = \"music\"\nid = \"pack\"\nlabel = \"MSU-1 pack\"\nformat = \"folder\"\n"
                      "identity = \"snes.msu1.pack\"\nrequired = " +
                          std::string(required ? "true" : "false") + "\n");
}

TEST_F(ModRuntime, CommitWritesStateAndPublishesTheMsu1Pack) {
  package("a.music", "1.0.0", msu_package("a.music", true));
  package("b.music", "1.0.0", msu_package("b.music", false));
  ASSERT_EQ(initialize(), 1);
  const ModProviderOps &p = ops();
  // The required pack is missing: a live diagnostic, and the plan cannot be played.
  ASSERT_EQ(p.diagnostic_count(nullptr, "a.music", "music"), 1);
  ModDiagnosticInfo d;
  ASSERT_EQ(p.diagnostic_get(nullptr, "a.music", "music", 0, &d), 1);
  EXPECT_STREQ(d.code, "resource:pack");
  EXPECT_STREQ(d.message, "Required: select a folder");
  EXPECT_EQ(d.severity, 2);
  EXPECT_EQ(snes_mod_runtime_commit_c(rom().c_str()), 0);
  EXPECT_EQ(error(), plan_refusal(mods(), "a.music", "music", ", resource 'pack': Required: select a folder."));
  EXPECT_FALSE(plat_file_exists((mods() + "/state.toml").c_str()));

  const std::string pack_a = dir.file("msu_a"), pack_b = dir.file("msu_b");
  ASSERT_TRUE(plat_make_directories(pack_a.c_str()));
  ASSERT_EQ(p.feature_resource_set_path(nullptr, "a.music", "music", "pack", pack_a.c_str()), 1);
  EXPECT_EQ(p.diagnostic_count(nullptr, "a.music", "music"), 0);
  // The optional pack of the second package points nowhere: the resolver lets it pass, the
  // publishing does not.
  ASSERT_EQ(p.feature_resource_set_path(nullptr, "b.music", "music", "pack", pack_b.c_str()), 1);
  EXPECT_EQ(p.diagnostic_count(nullptr, "b.music", "music"), 0);
  EXPECT_EQ(snes_mod_runtime_commit_c(rom().c_str()), 0);
  EXPECT_EQ(error(), "Folder not found");
  ASSERT_TRUE(plat_make_directories(pack_b.c_str()));
  ASSERT_EQ(snes_mod_runtime_commit_c(rom().c_str()), 1) << error();
  EXPECT_STREQ(snes_mod_runtime_last_error_c(), "");
  ASSERT_NE(env_msu1(), nullptr);
  EXPECT_EQ(std::string(env_msu1()), pack_a);  // the first in package and feature order
  // What was chosen is written, the paths; the version only computed is not.
  const std::string state = mod_read_text(mods() + "/state.toml");
  EXPECT_EQ(state.find("[[package]]"), std::string::npos) << state;
  EXPECT_NE(state.find("[[resource]]\npackage_id = \"a.music\"\nfeature_id = \"music\"\nid = \"pack\"\npath = \"" +
                       pack_a + "\"\n"),
            std::string::npos)
      << state;

  // Both switched off: the variable goes.
  ASSERT_EQ(p.enable(nullptr, "a.music", 0), 1);
  ASSERT_EQ(p.feature_enable(nullptr, "b.music", "music", 0), 1);
  ASSERT_EQ(p.commit(nullptr, nullptr), 1);
  EXPECT_EQ(env_msu1(), nullptr);
  EXPECT_NE(mod_read_text(mods() + "/state.toml").find("id = \"music\"\nenabled = false\n"), std::string::npos);
  // A new runtime reads the choices back.
  ASSERT_EQ(initialize(), 1);
  ModFeatureInfo f;
  ASSERT_EQ(ops().feature_get(nullptr, 0, &f), 1);
  EXPECT_STREQ(f.package_id, "a.music");
  EXPECT_EQ(f.enabled, 0);
}

TEST_F(ModRuntime, WrongRomAndTargetConflictsBlockTheCommit) {
  package("other.game", "1.0.0",
          mod_manifest("other.game", "1.0.0", {"f+"}, "", std::string(64, 'a')));  // another dump
  ASSERT_EQ(initialize(), 1);
  ASSERT_EQ(ops().diagnostic_count(nullptr, "other.game", "f"), 1);
  ModDiagnosticInfo d;
  ASSERT_EQ(ops().diagnostic_get(nullptr, "other.game", "f", 0, &d), 1);
  EXPECT_STREQ(d.code, "target:talvoren");
  EXPECT_STREQ(d.message, "This feature does not support the selected stock ROM.");
  EXPECT_EQ(snes_mod_runtime_commit_c(nullptr), 0);
  EXPECT_EQ(error(), plan_refusal(mods(), "other.game", "f", ": This feature does not support the selected stock ROM."));
  EXPECT_EQ(ops().commit(nullptr, nullptr), 0);
  EXPECT_EQ(error(),
            plan_refusal(mods(), "other.game", "f", ": This feature does not support the selected stock ROM.", true));
  ASSERT_EQ(ops().feature_enable(nullptr, "other.game", "f", 0), 1);
  const std::string wrong = dir.file("wrong.sfc");
  mod_write_text(wrong, std::string(100, 'x'));
  EXPECT_EQ(snes_mod_runtime_commit_c(wrong.c_str()), 0);
  EXPECT_EQ(error(), "The selected ROM does not match this mod catalog target.");
  EXPECT_EQ(snes_mod_runtime_commit_c(rom().c_str()), 1);
}

// An install from the command line refuses what would stop every start that follows, naming the
// feature and the reason, and keeps what only the player's own choices would let play.
TEST_F(ModRuntime, AnInstallRefusesAPackageThatNoStartCouldPlay) {
  const std::string other_dump(64, 'a');
  const std::string needs_file = "[[resource]]\nfeature = \"f\"\nid = \"data\"\nlabel = \"Data\"\n";
  const std::string shared_file = needs_file + "shared_key = \"common\"\n";
  const std::string plugin = "[[plugin]]\nfeature = \"f\"\nid = \"fx.plugin\"\n";
  const std::string data = dir.file("data.bin");
  mod_write_text(data, "d");
  struct Case {
    const char *what;
    std::string manifest;
    std::string state;  // state.toml before the install, when not empty
    std::string error;  // empty: installed
    const char *sha = nullptr;  // the program's expected digest, when not the target's
  } cases[] = {
      {"another dump", mod_manifest("p", "1.0.0", {"f+"}, "", other_dump), "",
       "p 1.0.0 is not installed: every start would stop on it (feature 'f': This feature does not support the "
       "selected stock ROM.)"},
      {"a file no one chose", mod_manifest("p", "1.0.0", {"g", "f+"}, needs_file), "",
       "p 1.0.0 is not installed: every start would stop on it (feature 'f', resource 'data': Required: select a "
       "file)"},
      {"a plugin", mod_manifest("p", "1.0.0", {"f+"}, plugin), "",
       "p 1.0.0 is not installed: every start would stop on it (feature 'f', plugin 'fx.plugin': The executable does "
       "not provide this trusted plugin.)"},
      {"everything at once", mod_manifest("p", "1.0.0", {"f+"}, needs_file + plugin), "",
       "p 1.0.0 is not installed: every start would stop on it (feature 'f', resource 'data': Required: select a "
       "file; feature 'f', plugin 'fx.plugin': The executable does not provide this trusted plugin.)"},
      {"off by default", mod_manifest("p", "1.0.0", {"f"}, needs_file + plugin, other_dump), "", ""},
      {"turned off by the player", mod_manifest("p", "1.0.0", {"f+"}, plugin),
       "[[feature]]\npackage_id = \"p\"\nid = \"f\"\nenabled = false\n", ""},
      {"a shared file chosen before", mod_manifest("p", "1.0.0", {"f+"}, shared_file),
       "[[shared_resource]]\nid = \"common\"\npath = \"" + data + "\"\n", ""},
      {"a program that names no dump", mod_manifest("p", "1.0.0", {"f+"}, "", other_dump), "", "", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(plat_remove_tree(mods().c_str()));
    if (!c.state.empty()) mod_write_text(mods() + "/state.toml", c.state);
    const std::string archive = manifest_archive(dir, "p.snesmod", c.manifest);
    char id[64] = "", version[64] = "";
    const int ok = snes_mod_runtime_install_package_c(mods().c_str(), kModGame, c.sha ? c.sha : mod_target_sha().c_str(),
                                                      archive.c_str(), id, version, sizeof id);
    EXPECT_EQ(error(), c.error);
    EXPECT_EQ(ok, c.error.empty() ? 1 : 0);
    EXPECT_EQ(plat_is_directory((mods() + "/packages/p/1.0.0").c_str()), c.error.empty());
    if (!c.error.empty()) continue;
    EXPECT_STREQ(id, "p");
    const std::string state = mod_read_text(mods() + "/state.toml");
    EXPECT_NE(state.find("[[package]]\nid = \"p\"\nversion = \"1.0.0\"\n"), std::string::npos) << state;
    if (!c.state.empty()) {
      EXPECT_NE(state.find(c.state.substr(c.state.find('\n') + 1)), std::string::npos) << state;
    }
  }
}

// An install with a state.toml it cannot read (too large, a folder) could not select what it
// installs: it is refused in one line, before anything changes, also when the package is in place
// already from an install cut short.
TEST_F(ModRuntime, AnInstallOverAnUnreadableStateTomlIsRefusedInOneLine) {
  const std::string manifest = mod_manifest("p", "1.0.0", {"f"});
  const std::string archive = manifest_archive(dir, "p.snesmod", manifest);
  const std::string state = mods() + "/state.toml";
  const std::string refused = "the install of p 1.0.0 is refused: state.toml cannot be read, so the package could not "
                              "be selected (cannot read mod state " + state + ": ";
  const std::string after = "); mend or move state.toml, then install again";
  struct Case {
    const char *what;
    bool folder;        // state.toml is a folder, else a file one byte too large
    bool in_place;      // the package was published before
    std::string why;
  } cases[] = {
      {"too large, the package in place", false, true, "it is larger than " + std::to_string(kModStateMaxBytes) + " bytes"},
      {"a folder", true, false, plat_read_error_text(kPlatReadFolder)},
      {"a folder, the package in place", true, true, plat_read_error_text(kPlatReadFolder)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(plat_remove_tree(mods().c_str()));
    if (c.folder) ASSERT_TRUE(plat_make_directories((state + "/x").c_str()));
    else mod_write_text(state, "format_version = 1\n" + std::string(kModStateMaxBytes, '#'));
    ASSERT_TRUE(plat_make_directories((mods() + "/packages").c_str()));
    if (c.in_place) package("p", "1.0.0", manifest);
    // What the install could change: the packages, and names beside them (the folder's lock aside).
    auto names = [&] {
      std::vector<std::string> out;
      plat_list_directory(
          mods().c_str(), [](void *ctx, const char *n) { static_cast<std::vector<std::string> *>(ctx)->push_back(n); },
          &out);
      out.erase(std::remove(out.begin(), out.end(), ".lock"), out.end());
      std::sort(out.begin(), out.end());
      return out;
    };
    const std::vector<std::string> before = names(), packages = mod_tree(mods() + "/packages");
    testing::internal::CaptureStderr();
    EXPECT_EQ(snes_mod_runtime_install_package_c(mods().c_str(), kModGame, mod_target_sha().c_str(), archive.c_str(),
                                                 nullptr, nullptr, 0),
              0);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(error(), refused + c.why + after);
    EXPECT_EQ(said.find("already in place"), std::string::npos) << said;
    EXPECT_EQ(names(), before);
    EXPECT_EQ(mod_tree(mods() + "/packages"), packages);
  }
}

// An install whose state.toml write fails (a full disk) leaves the package in place but not chosen
// there: the line says so, and what the next start plays of it.
TEST_F(ModRuntime, AnInstallWhoseStateIsNotWrittenSaysWhatTheNextStartPlays) {
  auto archive = [&](const std::string &version) {
    return manifest_archive(dir, "p-" + version + ".snesmod", mod_manifest("p", version, {"f"}));
  };
  const std::string full = "state.toml could not be written (" + std::string(plat_write_error_text(kPlatWriteFull)) +
                           "), so the next start plays ";
  struct Case {
    const char *what;
    std::vector<std::string> installed;  // versions in place before
    std::string state;                   // state.toml before, when not empty
    std::string version;                 // installed now
    std::string plays;
  } cases[] = {
      {"the only version", {}, "", "1.0.0", "it, as the highest installed version"},
      {"an upgrade, nothing selected", {"1.0.0"}, "", "2.0.0", "it, as the highest installed version"},
      {"an upgrade over a selection", {"1.0.0"}, "[[package]]\nid = \"p\"\nversion = \"1.0.0\"\n", "2.0.0",
       "p 1.0.0, the version state.toml selects"},
      {"an older version", {"2.0.0"}, "", "1.0.0", "p 2.0.0, the highest installed version"},
      {"a selection no longer installed", {"2.0.0"}, "[[package]]\nid = \"p\"\nversion = \"0.5.0\"\n", "1.0.0",
       "p 2.0.0, the highest installed version"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(plat_remove_tree(mods().c_str()));
    for (const std::string &v : c.installed) package("p", v, mod_manifest("p", v, {"f"}));
    if (!c.state.empty()) mod_write_text(mods() + "/state.toml", c.state);
    const std::string path = archive(c.version);
    plat_fail_writes_after_for_tests(0);
    const int ok = snes_mod_runtime_install_package_c(mods().c_str(), kModGame, mod_target_sha().c_str(), path.c_str(),
                                                      nullptr, nullptr, 0);
    plat_fail_writes_after_for_tests(-1);
    EXPECT_EQ(ok, 0);
    EXPECT_EQ(error(), "p " + c.version + " is installed; " + full + c.plays);
    EXPECT_TRUE(plat_is_directory((mods() + "/packages/p/" + c.version).c_str()));
    // What the next start then plays is what the line said.
    ASSERT_EQ(initialize(), 1) << error();
    const Manifest *m = mod_selected_manifest(mod_runtime_instance(), "p");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(c.plays.rfind("it,", 0) == 0 ? c.version : c.plays.substr(2, 5), m->version);
  }
}

// Another program changes state.toml between this one's start and its commit (here an install
// from the command line, as a second program would run it): the commit keeps that change beside
// the player's own.
TEST_F(ModRuntime, ACommitKeepsWhatAnotherProgramWroteMeanwhile) {
  package("a.pack", "1.0.0", mod_manifest("a.pack", "1.0.0", {"f+", "g"}));
  mod_write_text(mods() + "/state.toml", "[[feature]]\npackage_id = \"a.pack\"\nid = \"g\"\nenabled = true\n");
  ASSERT_EQ(initialize(), 1);
  ASSERT_EQ(ops().feature_enable(nullptr, "a.pack", "f", 0), 1);
  const std::string archive = manifest_archive(dir, "b.snesmod", mod_manifest("b.pack", "2.0.0", {"h"}));
  ASSERT_EQ(snes_mod_runtime_install_package_c(mods().c_str(), kModGame, mod_target_sha().c_str(), archive.c_str(),
                                               nullptr, nullptr, 0),
            1)
      << error();
  ASSERT_EQ(snes_mod_runtime_commit_c(rom().c_str()), 1) << error();
  const std::string state = mod_read_text(mods() + "/state.toml");
  EXPECT_NE(state.find("[[package]]\nid = \"b.pack\"\nversion = \"2.0.0\"\n"), std::string::npos) << state;
  EXPECT_NE(state.find("[[feature]]\npackage_id = \"a.pack\"\nid = \"f\"\nenabled = false\n"), std::string::npos)
      << state;
  EXPECT_NE(state.find("[[feature]]\npackage_id = \"a.pack\"\nid = \"g\"\nenabled = true\n"), std::string::npos)
      << state;
}

// A manifest.toml or a state.toml made of millions of lines, or of one long one, at every start:
// each is refused with the file and the limit, or read, in a moment and in little memory. The
// starts run in a child process with a bound on the memory each may add, and a time that is a
// small multiple of a start with a plain state.toml of the largest size read, measured in the same
// run (the best of three, so that a busy machine slows both alike); a deadline catches a hang.
TEST(ModRuntimeDeathTest, BigTextFilesAreReadInAMomentAndLittleMemory) {
  InheritedTestDir dir("DROVANE_TEST_BIG_TEXT_FILES");
  const std::string manifest = mod_manifest("p", "1.0.0", {"f"});
  const std::string package = "[[package]]\nid = \"p\"\nversion = \"1.0.0\"\n";
  // Made by the parent only: a child finds the files written.
  using Text = std::function<std::string()>;
  auto lines = [](size_t count, const std::string &then = "") { return std::string(count, '\n') + then; };
  struct Case {
    const char *folder;
    Text manifest;         // packages/p/1.0.0/manifest.toml
    Text state;            // state.toml, when it gives text
    bool state_too_large;  // the initialize fails on state.toml, which is too large or has too long a line
    bool state_refused;
    bool set_aside;        // the scan sets the package aside as too large
    bool chosen = false;   // the version state.toml chooses is read
  } cases[] = {
      // The plain start every other is held against: 4 MiB of short comment lines.
      {"plain", [&] { return manifest; }, [&] { return toml_shape_filled(package, "#\n", 4u << 20); }, false, false,
       false, true},
      {"manifest", [&] { return manifest + lines(kModManifestMaxBytes); }, nullptr, false, false, true},
      {"manifestlines", [&] { return manifest + lines(2u << 20); }, nullptr, false, false, false},
      {"state", [&] { return manifest; }, [&] { return lines(kModStateMaxBytes + 1); }, true, true, false},
      {"statelines", [&] { return manifest; }, [&] { return lines(4u << 20, package); }, false, false, false, true},
      {"stateline", [&] { return manifest; },
       [&] { return "path = \"" + std::string(kModTextMaxLineBytes, 'x') + "\"\n"; }, false, true, false},
      // Key lines above their block's id wait for it: two hundred thousand of them too.
      {"statewaiting", [&] { return manifest; },
       [&] {
         std::string text = "[[package]]\n";
         for (int i = 0; i < 200000; i++) text += "version = \"1.0.0\"\n";
         return text + "id = \"p\"\n";
       },
       false, false, false, true},
  };
  for (const Case &c : cases) {
    const std::string manifest_path = dir.file(c.folder) + "/packages/p/1.0.0/manifest.toml";
    if (plat_file_exists(manifest_path.c_str())) continue;
    mod_write_text(manifest_path, c.manifest());
    if (c.state) mod_write_text(dir.file(c.folder) + "/state.toml", c.state());
  }
  // One child for all the starts; each start must add at most 48 MiB to what the child held
  // when it began.
  EXPECT_EXIT(
      {
        // Only a hang ends it: the whole takes seconds under the sanitizers on a busy machine.
        test_arm_deadline(300);
        const uint64_t start = test_peak_resident_bytes();
        bool all = true;
        double plain = 0;
        for (const Case &c : cases) {
          const std::string mods = dir.file(c.folder);
          std::string error;
          if (c.state_refused)
            error = "cannot read mod state " + mods + "/state.toml: " +
                    (c.state_too_large ? "it is larger than " + std::to_string(kModStateMaxBytes) + " bytes"
                                       : "line 1 is longer than " + std::to_string(kModTextMaxLineBytes) + " bytes");
          const std::string broken = c.set_aside ? "manifest.toml is larger than " +
                                                       std::to_string(kModManifestMaxBytes) +
                                                       " bytes: " + mods + "/packages/p/1.0.0/manifest.toml"
                                                 : "";
          const bool is_plain = c.folder == std::string("plain");
          double took = 1e9;
          int ok = 0;
          for (int k = 0; k < (is_plain ? 3 : 1); k++) {
            testing::internal::CaptureStderr();
            const auto began = std::chrono::steady_clock::now();
            ok = snes_mod_runtime_initialize_c(mods.c_str(), kModGame, mod_target_sha().c_str());
            took = std::min(took, std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
            testing::internal::GetCapturedStderr();
          }
          if (is_plain) plain = took;
          const uint64_t grown = test_peak_resident_bytes() - start;
          const ModRuntimeState &s = mod_runtime_instance();
          const std::string set_aside = s.broken.count("p") ? s.broken.at("p").begin()->second : "";
          const bool listed = s.catalog.count("p") != 0;
          const bool chosen = s.selections.count("p") && s.selections.at("p").version_chosen;
          // A read that went over a line once for each line after it would be hundreds of times the plain one.
          const bool in_time = took <= 10 * plain;
          const bool as_expected = ok == (error.empty() ? 1 : 0) && snes_mod_runtime_last_error_c() == error &&
                                   set_aside == broken && (!error.empty() || listed == broken.empty()) &&
                                   chosen == c.chosen && grown < (48u << 20) && in_time;
          fprintf(stderr, "%s: %s; error: %s; set aside: %s; grown: %llu KiB; took %.0f ms (the plain start %.0f ms)\n",
                  c.folder, as_expected ? "ok" : "WRONG", snes_mod_runtime_last_error_c(), set_aside.c_str(),
                  (unsigned long long)(grown >> 10), took * 1e3, plain * 1e3);
          all = all && as_expected;
        }
        exit(all ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

std::vector<std::string> g_calls;
void hook_first() { g_calls.push_back("hook"); }
void plugin_a() { g_calls.push_back("a"); }
void plugin_b() {
  g_calls.push_back("b");
  mod_plugins_set_synthetic_sram_size(8192);
}
void throws_runtime() { throw std::runtime_error("plugin exploded"); }
void throws_other() { throw 7; }

TEST_F(ModRuntime, ActivationRunsHooksThenTheCommittedBindings) {
  mod_plugins_register_trusted("b.plugin", plugin_b);
  mod_plugins_register_trusted("a.plugin", plugin_a);
  mod_plugins_add_activation_hook(hook_first);
  package("plug", "1.0.0",
          mod_manifest("plug", "1.0.0", {"one+", "two+"},
                       "[[plugin]]\nfeature = \"one\"\nid = \"b.plugin\"\n[[plugin]]\nfeature = \"two\"\nid = \"a.plugin\"\n"));
  snes_mod_runtime_activate_plugins_c();  // unavailable: nothing runs
  EXPECT_TRUE(g_calls.empty());
  ASSERT_EQ(initialize(), 1);
  snes_mod_runtime_activate_plugins_c();  // before a commit only the hooks
  EXPECT_EQ(g_calls, std::vector<std::string>{"hook"});
  ASSERT_EQ(snes_mod_runtime_commit_c(rom().c_str()), 1) << error();
  g_calls.clear();
  snes_mod_runtime_activate_plugins_c();
  EXPECT_EQ(g_calls, (std::vector<std::string>{"hook", "a", "b"}));
  EXPECT_EQ(snes_mod_runtime_synthetic_sram_size_c(), 8192);
  g_calls.clear();
}

TEST_F(ModRuntime, FailuresInsideAreCaughtAtTheBoundary) {
  ASSERT_EQ(initialize(), 1);
  struct Case {
    void (*hook)();
    const char *reason;
  } cases[] = {{throws_runtime, "plugin exploded"}, {throws_other, "unknown exception"}};
  for (const Case &c : cases) {
    mod_plugins_reset_for_tests();
    mod_plugins_add_activation_hook(c.hook);
    testing::internal::CaptureStderr();
    snes_mod_runtime_activate_plugins_c();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              std::string("mods: starting the mods' plugins failed: ") + c.reason + "\n");
    EXPECT_EQ(error(), std::string("Mods are unavailable: ") + c.reason);
    EXPECT_NE(snes_mod_runtime_launcher_provider_c(), nullptr);  // availability is not changed
  }
  // With nothing registered the emulation's calls answer neutrally.
  mod_plugins_reset_for_tests();
  snes_mod_runtime_activate_plugins_c();
  snes_mod_runtime_frame_tick_c();
  EXPECT_EQ(snes_mod_runtime_filter_apu_write_c(0x2140, 1), 0);
  EXPECT_EQ(snes_mod_runtime_synthetic_sram_size_c(), 0);
}

#ifndef _WIN32
// A file-system query that fails (not merely "not found") is raised inside and reported by the
// entry point or the provider function that met it, in words: what stands at the path and what
// to do, and what was being done, never a function's name.
TEST_F(ModRuntime, FileSystemFailuresReachTheCatchAll) {
  ASSERT_TRUE(plat_make_directories((mods() + "/packages").c_str()));
  ASSERT_EQ(symlink("state.toml", (mods() + "/state.toml").c_str()), 0);  // a link to itself
  testing::internal::CaptureStderr();
  EXPECT_EQ(initialize(), 0);
  const std::string err = testing::internal::GetCapturedStderr();
  const std::string link = mods() + "/state.toml is a link that cannot be followed (";
  const std::string todo = "): remove it, or point it at a file or folder that is there, then try again";
  EXPECT_EQ(err.rfind("mods: starting the mods failed: " + link, 0), 0u) << err;
  EXPECT_NE(err.find(todo + "\n"), std::string::npos) << err;
  EXPECT_EQ(error().rfind("Mods are unavailable: " + link, 0), 0u) << error();
  EXPECT_EQ(snes_mod_runtime_launcher_provider_c(), nullptr);

  ASSERT_TRUE(plat_remove_file((mods() + "/state.toml").c_str()));
  package("loop.pack", "1.0.0", mod_manifest("loop.pack", "1.0.0", {"f"}));
  ASSERT_EQ(initialize(), 1);
  // The version folder turns into a link loop after the scan.
  const std::string version_dir = mods() + "/packages/loop.pack/1.0.0";
  ASSERT_TRUE(plat_remove_tree(version_dir.c_str()));
  ASSERT_EQ(symlink("1.0.0", version_dir.c_str()), 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(ops().remove(nullptr, "loop.pack", "1.0.0"), 0);
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(said.rfind("mods: removing a package version failed: " + version_dir + " is a link that cannot be followed (", 0),
            0u)
      << said;
  EXPECT_NE(said.find(todo + "\n"), std::string::npos) << said;
  EXPECT_EQ(ops().error(nullptr), error());
  EXPECT_EQ(error().rfind("Mods are unavailable: " + version_dir + " is a link", 0), 0u) << error();
}
#endif

TEST_F(ModRuntime, TheRomCatalogRegistrationCountsUp) {
  const int before = mod_runtime_rom_catalog_generation();
  RomCatalogEntry rows[1] = {};
  int count = -1;
  snes_mod_runtime_set_rom_catalog_c(rows, 1);
  EXPECT_EQ(mod_runtime_rom_catalog(&count), rows);
  EXPECT_EQ(count, 1);
  snes_mod_runtime_set_rom_catalog_c(rows, 0);
  EXPECT_EQ(mod_runtime_rom_catalog(&count), nullptr);
  EXPECT_EQ(count, 0);
  snes_mod_runtime_set_rom_catalog_c(nullptr, 3);
  EXPECT_EQ(count = -1, -1);
  mod_runtime_rom_catalog(&count);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(mod_runtime_rom_catalog_generation(), before + 3);
}

}  // namespace

namespace {

using ModRuntimeStart = ModRuntimeTest;

// Hand-written state.toml files through a start: what the player wrote is what plays, the file
// stays byte for byte as it was written (nothing in it changed), and what the reader doubts is
// named in the log and beside the package in the launcher's list. A second start finds the file
// as the first left it.
TEST_F(ModRuntimeStart, WhatAPlayerWritesInStateTomlStays) {
  package("p.pack", "1.0.0",
          mod_manifest("p.pack", "1.0.0", {"f+"},
                       "[[resource]]\nfeature = \"f\"\nid = \"pack\"\nlabel = \"Pack\"\nrequired = false\n"));
  const std::string off = "[[feature]]\npackage_id = \"p.pack\"\nid = \"f\"\nenabled = false\n";
  const std::string res = "[[resource]]\npackage_id = \"p.pack\"\nfeature_id = \"f\"\nid = \"pack\"\n";
  auto ends = [](std::string text, const std::string &end) {
    for (size_t at = 0; (at = text.find('\n', at)) != std::string::npos; at += end.size()) text.replace(at, 1, end);
    return text;
  };
  struct Case {
    const char *what;
    std::string text;
    std::string path;  // the chosen file after the start
    bool on = false;   // what the feature plays
    std::string said;  // a part of the start's line on the file, and of the package's status
  } cases[] = {
      {"CR line ends", ends("format_version = 1\n" + off + res + "path = \"pack.msu\"\n", "\r"), "pack.msu"},
      {"CRLF line ends, no final one", ends(off + res + "path = \"pack.msu\"", "\r\n"), "pack.msu"},
      {"a single-quoted #", off + res + "path = '/home/player/#1 hits/pack.msu' # 2nd disk\n",
       "/home/player/#1 hits/pack.msu"},
      {"single backslashes", off + res + "path = \"C:\\Users\\me\\msu\\pack.msu\"\n", "C:\\Users\\me\\msu\\pack.msu",
       false, "starts no escape, so the text is read as written"},
      {"False and tabs", "[[feature]]\n\tpackage_id = \"p.pack\"\t\n\tid = \"f\"\n\tenabled = False   \n", ""},
      {"comments", "# my mods\n" + off + "# off until the pack is fixed\n", ""},
      {"comments after a header and a value",
       "[[feature]] # the look one\npackage_id = \"p.pack\"\nid = \"f\"\nenabled = false  # crashes on my PC\n", ""},
      {"an unknown line", off + "volume = loud\n", "", false, "not understood, kept as written: volume = loud"},
      {"enabled = no", "[[feature]]\npackage_id = \"p.pack\"\nid = \"f\"\nenabled = no\n", "", true,
       "enabled = no is not true or false; feature f of p.pack plays on, its default"},
      {"a version not installed", "[[package]]\nid = \"p.pack\"\nversion = \"0.9.0\"\n" + off, "", false,
       "version 0.9.0 of p.pack is not installed; 1.0.0 plays instead"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    mod_write_text(mods() + "/state.toml", c.text);
    for (int start = 0; start < 2; start++) {
      testing::internal::CaptureStderr();
      ASSERT_EQ(initialize(), 1) << error();
      const std::string said = testing::internal::GetCapturedStderr();
      if (!c.said.empty()) {
        EXPECT_NE(said.find(c.said), std::string::npos) << said;
      }
      ASSERT_EQ(snes_mod_runtime_commit_c(rom().c_str()), 1) << error();
      ModFeatureSelection &f = mod_runtime_instance().selections["p.pack"].features["f"];
      EXPECT_EQ(f.enabled, c.on);
      EXPECT_EQ(f.resource_paths["pack"], c.path);
      ModPackageInfo info;
      ASSERT_EQ(ops().package_get(nullptr, 0, &info), 1);
      const std::string status = info.status;
      if (c.said.empty()) {
        EXPECT_EQ(status, c.on ? "Enabled" : "Installed");
      } else {
        EXPECT_EQ(status.rfind("state.toml line ", 0), 0u) << status;
        EXPECT_NE(status.find(c.said), std::string::npos) << status;
      }
      const std::vector<u8> written = test_read_file(mods() + "/state.toml");
      EXPECT_EQ(std::string(written.begin(), written.end()), c.text);
    }
  }
}

// A start from a folder that takes no write still plays the plan as read: state.toml is written
// only when its text changes, and a write that fails is one line. On a tmpfs mounted for the test,
// read-only or full (skipped where mounting is not allowed).
#ifdef __linux__
TEST_F(ModRuntimeStart, AFolderThatTakesNoWriteStillPlays) {
  package("p.pack", "1.0.0", mod_manifest("p.pack", "1.0.0", {"f+"}));
  const std::string hand = "[[feature]]\npackage_id = \"p.pack\"\nid = \"f\"\nenabled = False\n";
  for (const char *how : {"read-only", "full"}) {
    SCOPED_TRACE(how);
    const std::string small = dir.file((std::string("small-") + how).c_str());
    ASSERT_TRUE(plat_make_directories(small.c_str()));
    if (mount("tmpfs", small.c_str(), "tmpfs", 0, "size=64k") != 0)
      GTEST_SKIP() << "a tmpfs cannot be mounted here: " << strerror(errno);
    struct Unmount {
      std::string path;
      ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
    } unmount{small};
    const std::string manifest = mod_read_text(mods() + "/packages/p.pack/1.0.0/manifest.toml");
    mod_write_text(small + "/packages/p.pack/1.0.0/manifest.toml", manifest);
    // First a state.toml that names every choice, which a start leaves as it is, then one that
    // does not name the feature yet, which the player then switches.
    for (const bool as_written : {true, false}) {
      mod_write_text(small + "/state.toml", as_written ? hand : "format_version = 1\n");
      ASSERT_EQ(snes_mod_runtime_initialize_c(small.c_str(), kModGame, mod_target_sha().c_str()), 1) << error();
      if (as_written) {
        ASSERT_EQ(snes_mod_runtime_commit_c(rom().c_str()), 1) << error();
        ASSERT_EQ(snes_mod_runtime_initialize_c(small.c_str(), kModGame, mod_target_sha().c_str()), 1) << error();
      } else {
        ASSERT_EQ(ops().feature_enable(nullptr, "p.pack", "f", 1), 1);
      }
      const std::string before = mod_read_text(small + "/state.toml");
      if (std::string(how) == "read-only") {
        ASSERT_EQ(mount(nullptr, small.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0) << strerror(errno);
      } else {
        const std::string filler(4096, 'f');
        for (int i = 0; i < 64; i++) test_write_file(small + "/filler" + std::to_string(i), filler.data(), filler.size());
      }
      testing::internal::CaptureStderr();
      EXPECT_EQ(snes_mod_runtime_commit_c(rom().c_str()), 1) << error();
      const std::string said = testing::internal::GetCapturedStderr();
      EXPECT_EQ(mod_runtime_instance().selections["p.pack"].features["f"].enabled, !as_written);
      EXPECT_EQ(mod_read_text(small + "/state.toml"), before);
      if (as_written) {
        EXPECT_EQ(said, "");
      } else {
        EXPECT_NE(said.find("mods: the mods play as chosen, but the choice is not saved: cannot write mod state " +
                            small + "/state.toml: "),
                  std::string::npos)
            << said;
      }
      if (std::string(how) == "read-only") {
        ASSERT_EQ(mount(nullptr, small.c_str(), nullptr, MS_REMOUNT, nullptr), 0) << strerror(errno);
      } else {
        for (int i = 0; i < 64; i++) plat_remove_tree((small + "/filler" + std::to_string(i)).c_str());
      }
    }
  }
}
#endif

// A version folder the player made under "packages" without a manifest.toml (one misspelt, a
// package unpacked one folder too deep, a folder still empty or holding other files) is no
// package: every start names it, with what to do, in the log and the mods list, and leaves it as
// it is. Installing that version sets it aside, as it was, and plays the package.
TEST_F(ModRuntimeStart, APlayersVersionFolderIsNamedAndLeftAsItIs) {
  const std::string manifest = mod_manifest("hand.pack", "1.0.0", {"f"});
  const std::string add = "put the package's manifest.toml in it to use it, or install the package's .snesmod file";
  struct Case {
    const char *what;
    std::vector<std::pair<std::string, std::string>> files;  // below the folder ("/" ends a folder)
    std::string why, todo;
  } cases[] = {
      {"a misspelt manifest", {{"Manifest.toml", manifest}, {"art/", ""}, {"art/tiles.bin", "tiles"}},
       "it holds \"Manifest.toml\", not \"manifest.toml\"", "rename \"Manifest.toml\" to manifest.toml to use the folder"},
      {"a text file's extension", {{"manifest.toml.txt", manifest}}, "it holds \"manifest.toml.txt\", not \"manifest.toml\"",
       "rename \"manifest.toml.txt\" to manifest.toml to use the folder"},
      {"one level too deep", {{"hand.pack-1.0.0/", ""}, {"hand.pack-1.0.0/manifest.toml", manifest}},
       "its manifest.toml is one folder down, in \"hand.pack-1.0.0\"",
       "move what \"hand.pack-1.0.0\" holds up into the folder to use it"},
      {"other files", {{"data.bin", "half"}}, "it holds no manifest.toml", add},
      {"empty", {}, "it is empty", add},
      {"a folder for a manifest", {{"manifest.toml/", ""}}, "its manifest.toml is a folder, not a file",
       "put the package's manifest.toml file in its place to use the folder"},
  };
  const std::string archive = manifest_archive(dir, "hand.snesmod", manifest);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(plat_remove_tree(mods().c_str()));
    const std::string folder = mods() + "/packages/hand.pack/1.0.0";
    ASSERT_TRUE(plat_make_directories(folder.c_str()));
    for (const auto &[path, text] : c.files) {
      if (path.back() == '/') ASSERT_TRUE(plat_make_directories((folder + "/" + path).c_str()));
      else mod_write_text(folder + "/" + path, text);
    }
    const std::vector<std::string> players = mod_tree(folder);
    for (int start = 0; start < 2; start++) {
      testing::internal::CaptureStderr();
      ASSERT_EQ(initialize(), 1) << error();
      const std::string said = testing::internal::GetCapturedStderr();
      EXPECT_NE(said.find("mods: hand.pack 1.0.0 is not installed, and its folder is left as it is: " + c.why + "\n"),
                std::string::npos)
          << said;
      EXPECT_NE(said.find("mods: hand.pack 1.0.0: " + c.todo + ": " + folder + "\n"), std::string::npos) << said;
      EXPECT_EQ(mod_tree(folder), players);
      // The mods list shows it, with the same words, as a package that needs attention.
      ASSERT_EQ(ops().package_count(nullptr), 1);
      ModPackageInfo info;
      ASSERT_EQ(ops().package_get(nullptr, 0, &info), 1);
      EXPECT_STREQ(info.id, "hand.pack");
      EXPECT_EQ(std::string(info.description), "not installed: " + c.why + "; " + c.todo);
      EXPECT_EQ(info.needs_attention, 1);
      // The list offers no removal of it, and a removal asked for all the same leaves it.
      ModVersionInfo version;
      ASSERT_EQ(ops().version_get(nullptr, "hand.pack", 0, &version), 1);
      EXPECT_STREQ(version.version, "1.0.0");
      EXPECT_EQ(version.removable, 0);
      testing::internal::CaptureStderr();
      EXPECT_EQ(ops().remove(nullptr, "hand.pack", "1.0.0"), 0);
      testing::internal::GetCapturedStderr();
      EXPECT_STREQ(ops().error(nullptr), "This folder was not installed by the program; it is left as it is.");
      EXPECT_EQ(mod_tree(folder), players);
      ASSERT_EQ(snes_mod_runtime_commit_c(rom().c_str()), 1) << error();  // it keeps no one from playing
      EXPECT_EQ(mod_tree(folder), players);
    }
    testing::internal::CaptureStderr();
    ASSERT_EQ(snes_mod_runtime_install_package_c(mods().c_str(), kModGame, mod_target_sha().c_str(), archive.c_str(),
                                                 nullptr, nullptr, 0),
              1)
        << error();
    EXPECT_NE(testing::internal::GetCapturedStderr().find(
                  "mods: hand.pack 1.0.0 is installed; your folder in its place is kept, set aside to " + mods() + "/set-aside/hand.pack-1.0.0"),
              std::string::npos);
    EXPECT_EQ(mod_tree(mods() + "/set-aside/hand.pack-1.0.0"), players);
    testing::internal::CaptureStderr();
    ASSERT_EQ(initialize(), 1) << error();
    EXPECT_EQ(testing::internal::GetCapturedStderr().find("is not installed"), std::string::npos);
    ASSERT_NE(mod_selected_manifest(mod_runtime_instance(), "hand.pack"), nullptr);
    EXPECT_EQ(mod_selected_manifest(mod_runtime_instance(), "hand.pack")->package_dir, folder);
  }
}

// What stands at a version's name and is no folder (a file, a link that leads nowhere) is the
// player's as much as a folder without its manifest: every start names it with what to do, and
// leaves it; installing that version sets it aside as it is.
TEST_F(ModRuntimeStart, WhatStandsAtAVersionsNameAndIsNoFolderIsNamed) {
  const std::string manifest = mod_manifest("hand.pack", "1.0.0", {"f"});
  const std::string archive = manifest_archive(dir, "hand.snesmod", manifest);
  const std::string entry = mods() + "/packages/hand.pack/1.0.0";
  const struct {
    const char *what;
    bool link;
    std::string why, todo;
  } cases[] = {
      {"a file", false, "it is a file, not a package's folder", "move it out of the packages folder"},
#ifndef _WIN32
      {"a link that leads nowhere", true, "it is a link that leads nowhere",
       "make it lead to the package's folder, or move it out of the packages folder"},
#endif
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(plat_remove_tree(mods().c_str()));
    ASSERT_TRUE(plat_make_directories((mods() + "/packages/hand.pack").c_str()));
    if (c.link) ASSERT_TRUE(test_make_link(dir.file("nowhere/at/all"), entry));
    else mod_write_text(entry, "my notes");
    testing::internal::CaptureStderr();
    ASSERT_EQ(initialize(), 1) << error();
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("mods: hand.pack 1.0.0 is not installed, and it is left as it is: " + c.why + "\n"),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("mods: hand.pack 1.0.0: " + c.todo + ": " + entry + "\n"), std::string::npos) << said;
    EXPECT_EQ(std::string(snes_mod_runtime_attention_c()),
              "mods: hand.pack 1.0.0 is not installed, and it is left as it is: " + c.why + "; " + c.todo + ": " + entry);
    EXPECT_EQ(plat_entry_exists(entry.c_str()), 1);
    testing::internal::CaptureStderr();
    ASSERT_EQ(snes_mod_runtime_install_package_c(mods().c_str(), kModGame, mod_target_sha().c_str(), archive.c_str(),
                                                 nullptr, nullptr, 0),
              1)
        << error();
    testing::internal::GetCapturedStderr();
    const std::string aside = mods() + "/set-aside/hand.pack-1.0.0";
    if (c.link) EXPECT_EQ(std::filesystem::read_symlink(aside).string(), dir.file("nowhere/at/all"));
    else EXPECT_EQ(mod_read_text(aside), "my notes");
    EXPECT_EQ(mod_read_text(entry + "/manifest.toml"), manifest);
  }
}

// Once a start, what the mods folder holds for the player to see to is listed, one whole line
// each: a folder of theirs that is no package, a package that cannot be used, lines of state.toml
// not taken. A folder in order lists nothing.
TEST_F(ModRuntimeStart, WhatNeedsThePlayerIsListedOnce) {
  package("ok.pack", "1.0.0", mod_manifest("ok.pack", "1.0.0", {"f"}));
  testing::internal::CaptureStderr();
  ASSERT_EQ(initialize(), 1) << error();
  testing::internal::GetCapturedStderr();
  EXPECT_STREQ(snes_mod_runtime_attention_c(), "");

  package("bad.pack", "1.0.0", "format_version = 1\n");
  ASSERT_TRUE(plat_make_directories((mods() + "/packages/hand.pack/2.0").c_str()));
  mod_write_text(mods() + "/state.toml", "[[package]]\nid = \"ok.pack\"\nversion = \"1.0.0\"\nvolume = loud\n");
  testing::internal::CaptureStderr();
  ASSERT_EQ(initialize(), 1) << error();
  const std::string said = testing::internal::GetCapturedStderr();
  const std::string listed = snes_mod_runtime_attention_c();
  const std::string hand = "mods: hand.pack 2.0 is not installed, and its folder is left as it is: it is empty; ";
  const std::string bad = "mods: package bad.pack 1.0.0 is unavailable: ";
  const std::string state = "mods: " + mods() + "/state.toml line 4: ";
  std::vector<std::string> lines;
  for (size_t at = 0; at <= listed.size();) {
    const size_t end = std::min(listed.find('\n', at), listed.size());
    lines.push_back(listed.substr(at, end - at));
    at = end + 1;
  }
  ASSERT_EQ(lines.size(), 3u) << listed;
  EXPECT_EQ(lines[0].rfind(hand, 0), 0u) << lines[0];
  EXPECT_EQ(lines[1].rfind(bad, 0), 0u) << lines[1];
  EXPECT_EQ(lines[2].rfind(state, 0), 0u) << lines[2];
  // Each is in the log as well (where it says more, in two lines).
  EXPECT_NE(said.find(hand.substr(0, hand.size() - 2)), std::string::npos) << said;
  EXPECT_NE(said.find(bad), std::string::npos) << said;
  EXPECT_NE(said.find(state.substr(6)), std::string::npos) << said;
}

// What a kill left: no removal leaves a version folder without its manifest (it renames the
// folder away first), so such a folder is the player's and a removal asked of it leaves it; an
// upgrade published but not selected is finished by installing it again, which selects it.
TEST_F(ModRuntimeStart, WhatAKillLeftIsSweptOrFinished) {
  const std::string cut = mods() + "/packages/cut.pack/1.0.0";
  mod_write_text(cut + "/data.bin", "half");
  testing::internal::CaptureStderr();
  ASSERT_EQ(initialize(), 1) << error();
  testing::internal::GetCapturedStderr();
  testing::internal::CaptureStderr();
  EXPECT_EQ(ops().remove(nullptr, "cut.pack", "1.0.0"), 0);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(mod_read_text(cut + "/data.bin"), "half");

  auto archive = [&](const std::string &version) {
    return manifest_archive(dir, "up-" + version + ".snesmod", mod_manifest("up.pack", version, {"f"}));
  };
  auto install = [&](const std::string &path) {
    return snes_mod_runtime_install_package_c(mods().c_str(), kModGame, mod_target_sha().c_str(), path.c_str(), nullptr,
                                              nullptr, 0);
  };
  ASSERT_EQ(install(archive("1.0.0")), 1) << error();
  // 2.0.0 published, state.toml still selecting 1.0.0: what a kill between the two leaves.
  package("up.pack", "2.0.0", mod_manifest("up.pack", "2.0.0", {"f"}));
  testing::internal::CaptureStderr();
  EXPECT_EQ(install(archive("2.0.0")), 1) << error();
  EXPECT_NE(testing::internal::GetCapturedStderr().find(
                "mods: up.pack 2.0.0 was already in place; its install is finished and it is selected"),
            std::string::npos);
  const std::string state = mod_read_text(mods() + "/state.toml");
  EXPECT_NE(state.find("[[package]]\nid = \"up.pack\"\nversion = \"2.0.0\"\n"), std::string::npos) << state;
}

// A package with one feature, on by default, an option of two choices and an optional resource.
std::string tint_package() {
  return mod_manifest("p.pack", "1.0.0", {"f+"},
                      "[[option]]\nfeature = \"f\"\nid = \"tint\"\nlabel = \"Tint\"\ntype = \"choice\"\ndefault = \"red\"\n"
                      "[[option.choice]]\nvalue = \"red\"\nlabel = \"Red\"\n[[option.choice]]\nvalue = \"blue\"\n"
                      "label = \"Blue\"\n[[resource]]\nfeature = \"f\"\nid = \"pack\"\nlabel = \"Pack\"\nrequired = false\n"
                      "shared_key = \"music\"\n");
}
const std::string kFeatureF = "[[feature]]\npackage_id = \"p.pack\"\nid = \"f\"\n";

// A start writes nothing for what the file does not name: the defaults play and stay defaults.
// What the file names that no installed package knows (a package, a feature, an option, a value,
// a resource, a shared key) is said with its line, and plays nothing; the file stays as written.
TEST_F(ModRuntimeStart, DefaultsStayDefaultsAndWhatNoPackageKnowsIsSaid) {
  package("p.pack", "1.0.0", tint_package());
  struct Case {
    const char *what;
    const char *text;  // null: no state.toml
    std::string said;  // the start's line on the file, or empty for none
    bool on = true;    // what feature f plays
  } cases[] = {
      {"no file", nullptr, ""},
      {"an empty file", "", ""},
      {"only a [[package]]", "[[package]]\nid = \"p.pack\"\nversion = \"1.0.0\"\n", ""},
      {"a feature id with a typo", "[[feature]]\npackage_id = \"p.pack\"\nid = \"lok\"\nenabled = false\n",
       "line 1: p.pack 1.0.0 has no feature lok (its features: f); its lines are kept as written"},
      {"a package not installed", "[[feature]]\npackage_id = \"q.pack\"\nid = \"f\"\nenabled = false\n",
       "line 1: no package q.pack is installed; its lines are kept as written, and read once it is"},
      {"an option the feature does not have", "[[feature]]\npackage_id = \"p.pack\"\nid = \"f\"\n[feature.values]\ntnt = \"blue\"\n",
       "line 5: feature f of p.pack has no option tnt (its options: tint); the line is kept as written"},
      {"a value the option does not take", "[[feature]]\npackage_id = \"p.pack\"\nid = \"f\"\nvalues.tint = \"pink\"\n",
       "line 4: tint = \"pink\" is not used: Tint has an unknown choice (it takes one of: red, blue), so its default, red, "
       "plays; the line is kept as written"},
      {"a resource the feature does not have",
       "[[resource]]\npackage_id = \"p.pack\"\nfeature_id = \"f\"\nid = \"art\"\npath = \"a.png\"\n",
       "line 1: feature f of p.pack has no resource art (its resources: pack); the block is kept as written"},
      {"a key no package shares", "[[shared_resource]]\nid = \"nothing\"\npath = \"x\"\n",
       "line 1: no installed package shares a resource under the key nothing; the block is kept as written"},
  };
  const std::string path = mods() + "/state.toml";
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    plat_remove_file(path.c_str());
    if (c.text) mod_write_text(path, c.text);
    for (int start = 0; start < 2; start++) {
      testing::internal::CaptureStderr();
      ASSERT_EQ(initialize(), 1) << error();
      const std::string said = testing::internal::GetCapturedStderr();
      if (c.said.empty()) {
        EXPECT_EQ(said.find("state.toml line"), std::string::npos) << said;
      } else {
        EXPECT_NE(said.find("mods: " + path + " " + c.said), std::string::npos) << said;
      }
      ASSERT_EQ(snes_mod_runtime_commit_c(rom().c_str()), 1) << error();
      ModFeatureInfo f;
      ASSERT_EQ(ops().feature_get(nullptr, 1, &f), 1);
      EXPECT_STREQ(f.package_id, "p.pack");
      EXPECT_EQ(f.enabled, c.on ? 1 : 0);
      ModOptionInfo tint;
      ASSERT_EQ(ops().feature_option_get(nullptr, "p.pack", "f", 0, &tint), 1);
      EXPECT_STREQ(tint.value, "red");
      if (!c.text) {
        EXPECT_FALSE(plat_path_exists(path.c_str()));
      } else {
        const std::vector<u8> written = test_read_file(path);
        EXPECT_EQ(std::string(written.begin(), written.end()), c.text);
      }
    }
  }
}

// A typo draws a line and adds nothing, so the fix is what plays; a value the option does not
// take plays its default, and the player's choice later edits that value where it stands.
TEST_F(ModRuntimeStart, AFixedTypoPlaysAndAChoiceEditsTheValueItReplaces) {
  package("p.pack", "1.0.0", tint_package());
  const std::string path = mods() + "/state.toml";
  const std::string typo = "[[feature]]\npackage_id = \"p.pack\"\nid = \"lok\"\nenabled = false\n\n[feature.values]\n"
                           "tint = \"pink\" # my own\n";
  auto start = [&] {
    testing::internal::CaptureStderr();
    EXPECT_EQ(initialize(), 1) << error();
    EXPECT_EQ(snes_mod_runtime_commit_c(rom().c_str()), 1) << error();
    return testing::internal::GetCapturedStderr();
  };
  mod_write_text(path, typo);
  EXPECT_NE(start().find("has no feature lok"), std::string::npos);
  EXPECT_EQ(mod_read_text(path), typo);
  std::string fixed = typo;
  fixed.replace(fixed.find("lok"), 3, "f");
  mod_write_text(path, fixed);
  EXPECT_NE(start().find("tint = \"pink\" is not used"), std::string::npos);
  EXPECT_EQ(mod_read_text(path), fixed);
  ModFeatureInfo f;
  ASSERT_EQ(ops().feature_get(nullptr, 1, &f), 1);
  EXPECT_EQ(f.enabled, 0);
  ModOptionInfo tint;
  ASSERT_EQ(ops().feature_option_get(nullptr, "p.pack", "f", 0, &tint), 1);
  EXPECT_STREQ(tint.value, "red");
  ASSERT_EQ(ops().feature_set_option(nullptr, "p.pack", "f", "tint", "blue"), 1);
  ASSERT_EQ(ops().commit(nullptr, rom().c_str()), 1) << error();
  std::string chosen = fixed;
  chosen.replace(chosen.find("\"pink\""), 6, "\"blue\"");
  EXPECT_EQ(mod_read_text(path), chosen);
}

// A path that names no file (state.toml's escapes made a line feed of "\n") is said as that
// wherever the resource's status shows, not as a file never chosen.
TEST_F(ModRuntimeStart, APathThatNamesNoFileIsSaidAsThat) {
  package("p.pack", "1.0.0",
          mod_manifest("p.pack", "1.0.0", {"f+"}, "[[resource]]\nfeature = \"f\"\nid = \"pack\"\nlabel = \"Pack\"\n"));
  mod_write_text(mods() + "/state.toml", kFeatureF + "enabled = true\n[[resource]]\npackage_id = \"p.pack\"\n"
                                                     "feature_id = \"f\"\nid = \"pack\"\npath = \"C:\\new\\track.msu\"\n");
  testing::internal::CaptureStderr();
  ASSERT_EQ(initialize(), 1) << error();
  testing::internal::GetCapturedStderr();
  const std::string why =
      "Path in state.toml line 9 not used: it would hold a line feed (write it in single quotes, or double each backslash)";
  ModResourceInfo r;
  ASSERT_EQ(ops().feature_resource_get(nullptr, "p.pack", "f", 0, &r), 1);
  EXPECT_STREQ(r.status, why.c_str());
  EXPECT_EQ(r.ok, 0);
  ModDiagnosticInfo d;
  ASSERT_EQ(ops().diagnostic_get(nullptr, "p.pack", "f", 0, &d), 1);
  EXPECT_STREQ(d.message, why.c_str());
  EXPECT_EQ(snes_mod_runtime_commit_c(rom().c_str()), 0);
  EXPECT_EQ(error(), plan_refusal(mods(), "p.pack", "f", ", resource 'pack': " + why + "."));
}

}  // namespace
