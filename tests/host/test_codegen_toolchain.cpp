/*
 * Exercises how the host finds a pack of cmake, clang and python, puts it into the environment,
 * and installs a new one from a zip or a download. The tests plant files under the fixture's
 * folder `dir`, set environment variables, call one codegen function and read back g_codegen, the
 * output buffers or the error text. CodegenInstall adds a cache and a project folder and steers
 * the fetch through download_: payload and status decide what a fetch yields, while calls, urls
 * and quick record what was asked. The process environment and g_codegen are shared state, so the
 * steps inside one test build on each other and depend on their order.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/codegen_test_util.h"
#include "mods/zip_test_util.h"
#include "runtime/base/digest.h"

namespace {

using CodegenToolchain = CodegenTest;

// Gives an unset variable a text of its own: a std::string must not be built from a null pointer,
// and "(unset)" stays distinct from a variable that is set but empty.
std::string env(const char *name) {
  const char *v = getenv(name);
  return v ? v : "(unset)";
}

// A SHA-256 digest is 32 bytes, so its hex form takes 64 characters plus the terminator, hence 65.
// The return converts from a char array and reads up to that terminator.
std::string sha_hex(const std::string &bytes) {
  u8 d[32];
  sha256_buffer(bytes.data(), bytes.size(), d);
  char hex[65];
  digest_to_hex(d, 32, hex);
  return hex;
}

// A zip holding a pack under `prefix` (empty: at the archive's root).
std::string pack_zip(const std::string &prefix, const char *marker = "new") {
  // The tool names carry the platform's program suffix, so the archive passes as a pack on
  // whichever system runs the test. A prefix must bring its own trailing slash, as in
  // "cmake-clang-v1/".
  const std::string x = plat_exe_suffix();
  Bytes zip = test_zip_build({{prefix + "bin/cmake" + x, bytes_of("cmake")},
                              {prefix + "bin/clang" + x, bytes_of("clang"), 8},
                              {prefix + "marker.txt", bytes_of(marker)}});
  // Built from the iterator range because zip bytes contain zeros; a conversion from a char
  // pointer would stop at the first one.
  return std::string(zip.begin(), zip.end());
}

// Lets a path found through PATH be compared with one built using '/', whichever separator the
// lookup put in. It works on a copy, so the caller's string keeps its spelling.
std::string slashes(std::string s) {
  for (char &c : s)
    if (c == '\\') c = '/';
  return s;
}

// Keeps the progress reports in the order they came. `record` is static so that it can be passed
// as a plain function pointer; the object to fill travels in `user`, which must therefore be a
// ProgressLog. A null text is stored as "(none)".
struct ProgressLog {
  std::vector<std::pair<float, std::string>> calls;
  static void record(void *user, float f, const char *text) {
    static_cast<ProgressLog *>(user)->calls.push_back({f, text ? text : "(none)"});
  }
};

TEST_F(CodegenToolchain, PathHelpers) {
  // A separator is added only when the folder does not already end in one of either kind, so "a\\"
  // keeps its backslash. An empty folder gives the bare name, since "/b" would point at the root.
  struct Case {
    const char *folder, *name, *joined;
  } joins[] = {{"a", "b", "a/b"}, {"a/", "b", "a/b"}, {"a\\", "b", "a\\b"}, {"", "b", "b"}};
  char out[64];
  for (const Case &c : joins) {
    ASSERT_TRUE(codegen_path_join(out, sizeof out, c.folder, c.name));
    EXPECT_STREQ(out, c.joined);
  }
  EXPECT_FALSE(codegen_path_join(out, 4, "abc", "d"));  // "abc/d" does not fit
  // Trailing separators are dropped before the last part is cut off: "a/b//" counts as "a/b" and
  // gives "a". A path with no folder part gives "." rather than an empty text, and "/top" keeps
  // the root.
  struct Parent {
    const char *path, *parent;
  } parents[] = {{"a/b/c", "a/b"}, {"a/b//", "a"}, {"name", "."}, {"/top", "/"}, {"C:\\x\\y", "C:\\x"}, {"", "."}};
  for (const Parent &p : parents) {
    ASSERT_TRUE(codegen_path_parent(p.path, out, sizeof out)) << p.path;
    EXPECT_STREQ(out, p.parent) << p.path;
  }
}

TEST_F(CodegenToolchain, CacheCandidatesFollowTheVariablesInOrder) {
  // One slot more than the five variables can fill, so a surplus candidate would show up in the
  // count instead of being cut off by the limit.
  char list[6][kCodegenPathMax];
  EXPECT_EQ(codegen_toolchain_cache_dir(list, 6), 0);
  char picked[kCodegenPathMax];
  EXPECT_FALSE(codegen_cache_dir_pick(picked, sizeof picked));

  // Set from the lowest priority to the highest, the reverse of the expected list, so the order of
  // the results can't come from the order of these calls.
  plat_setenv("HOME", "/h");
  plat_setenv("XDG_DATA_HOME", "/x");
  plat_setenv("LOCALAPPDATA", "/l");
  plat_setenv("PELLIX_DATA_HOME", "/p");
  plat_setenv("PELLIX_TOOLCHAIN_CACHE", "/c/");
  ASSERT_EQ(codegen_toolchain_cache_dir(list, 6), 5);
  // The cache variable is taken word for word, trailing slash included. The data folder gets
  // "toolchains/..." appended, and the three general folders below it get a further "pellix"
  // level, because other programs share them.
  EXPECT_STREQ(list[0], "/c/");
  EXPECT_STREQ(list[1], "/p/toolchains/cmake-clang-v1");
  EXPECT_STREQ(list[2], "/l/pellix/toolchains/cmake-clang-v1");
  EXPECT_STREQ(list[3], "/x/pellix/toolchains/cmake-clang-v1");
  EXPECT_STREQ(list[4], "/h/.local/share/pellix/toolchains/cmake-clang-v1");
  // The return value counts the entries written, not the candidates that exist: with room for 2 it
  // is 2, although 5 are available.
  EXPECT_EQ(codegen_toolchain_cache_dir(list, 2), 2);

  // The first candidate is the cache, even when it cannot be made and a later one could.
  codegen_test_write(dir.file("plainfile"), "x");
  // A folder can't be created below a plain file, so this candidate is certain to fail. The data
  // folder set next would work, which makes the failure proof that there is no falling back.
  plat_setenv("PELLIX_TOOLCHAIN_CACHE", (dir.file("plainfile") + "/cache").c_str());
  plat_setenv("PELLIX_DATA_HOME", dir.path.c_str());
  EXPECT_FALSE(codegen_cache_dir_pick(picked, sizeof picked));
  plat_setenv("PELLIX_TOOLCHAIN_CACHE", nullptr);
  // With the cache variable removed, the data folder moves up to first place. Picking also creates
  // the folder, as the directory check below shows; nothing else in the test makes it.
  ASSERT_TRUE(codegen_cache_dir_pick(picked, sizeof picked));
  EXPECT_EQ(std::string(picked), dir.path + "/toolchains/cmake-clang-v1");
  EXPECT_TRUE(plat_is_directory(picked));
}

// Grows one folder step by step. From "other" on, each added pack outranks those already there, so
// the same call has to change its answer each time although no earlier pack is removed.
TEST_F(CodegenToolchain, PackRootSearch) {
  char root[kCodegenPathMax];
  const std::string base = dir.file("search");
  EXPECT_FALSE(codegen_toolchain_pack_root(base.c_str(), root, sizeof root));  // missing folder
  plat_make_directories(base.c_str());
  EXPECT_FALSE(codegen_toolchain_pack_root(base.c_str(), root, sizeof root));  // empty folder
  // Hidden folders are never packs; ordinary ones are found; "offline" wins over them and
  // "latest" over "offline"; a pack at the folder itself wins over all.
  codegen_make_pack(base + "/.hidden");
  EXPECT_FALSE(codegen_toolchain_pack_root(base.c_str(), root, sizeof root));
  codegen_make_pack(base + "/other");
  ASSERT_TRUE(codegen_toolchain_pack_root(base.c_str(), root, sizeof root));
  EXPECT_EQ(std::string(root), base + "/other");
  codegen_make_pack(base + "/offline");
  ASSERT_TRUE(codegen_toolchain_pack_root(base.c_str(), root, sizeof root));
  EXPECT_EQ(std::string(root), base + "/offline");
  codegen_make_pack(base + "/latest");
  ASSERT_TRUE(codegen_toolchain_pack_root(base.c_str(), root, sizeof root));
  EXPECT_EQ(std::string(root), base + "/latest");
  codegen_make_pack(base);
  ASSERT_TRUE(codegen_toolchain_pack_root(base.c_str(), root, sizeof root));
  EXPECT_EQ(std::string(root), base);
  // A pack one level deeper inside "offline" is found from "offline".
  codegen_make_pack(dir.file("deep/offline/cmake-clang-v1"));
  // The answer is the inner folder that holds the tools, not the "offline" folder the search began
  // in; callers append "/bin" to whatever comes back.
  ASSERT_TRUE(codegen_toolchain_pack_root(dir.file("deep/offline").c_str(), root, sizeof root));
  EXPECT_EQ(std::string(root), dir.file("deep/offline/cmake-clang-v1"));
}

TEST_F(CodegenToolchain, FindToolchainPrefersVariableThenProgramThenProjectThenCache) {
  // `exe` ends in a slash and `project` does not, as the two ways of appending "toolchain" below
  // reflect.
  const std::string cache = dir.file("cache"), project = dir.file("project"), exe = dir.file("exe/");
  plat_setenv("PELLIX_TOOLCHAIN_CACHE", cache.c_str());
  snprintf(g_codegen.project_root, sizeof g_codegen.project_root, "%s", project.c_str());
  snprintf(g_codegen.exe_dir, sizeof g_codegen.exe_dir, "%s", exe.c_str());
  char root[kCodegenPathMax];
  // `root` is uninitialised before this call, so the empty string checked next must come from the
  // failing search itself. Callers can rely on an empty result after a failure.
  EXPECT_FALSE(codegen_find_toolchain(root, sizeof root));
  EXPECT_STREQ(root, "");
  // Listed from the lowest priority to the highest. The packs stay in place, so each step passes
  // only if the new place is preferred to all the earlier ones.
  struct Step {
    std::string pack, expected;
  } steps[] = {{cache + "/latest", cache + "/latest"},
               {project + "/toolchain", project + "/toolchain"},
               {exe + "toolchain", exe + "toolchain"},
               {dir.file("named"), dir.file("named")}};
  // The variable is set from the start, but its folder holds no pack until the last step. The
  // first three steps therefore also show that a variable naming a folder without a pack does not
  // end the search.
  plat_setenv("PELLIX_TOOLCHAIN_DIR", dir.file("named").c_str());
  for (const Step &s : steps) {
    codegen_make_pack(s.pack);
    ASSERT_TRUE(codegen_find_toolchain(root, sizeof root));
    EXPECT_EQ(std::string(root), s.expected);
  }
}

TEST_F(CodegenToolchain, EnvironmentPutsThePackFirst) {
  const std::string pack = dir.file("pack");
  codegen_make_pack(pack);
  // Optional parts of a pack. Making python/bin also creates python, and both are expected on
  // PATH; the SDL3 folder and zlib.h back the SDL3_DIR and ZLIB_ROOT checks.
  plat_make_directories((pack + "/python/bin").c_str());
  plat_make_directories((pack + "/deps/lib/cmake/SDL3").c_str());
  codegen_test_write(pack + "/deps/include/zlib.h", "");
  plat_setenv("PELLIX_TOOLCHAIN_DIR", pack.c_str());
  // Taken before the setup runs, because the old PATH must survive unchanged as the tail of the
  // new one.
  const std::string old_path = env("PATH");
  codegen_toolchain_env_setup();
  const std::string x = plat_exe_suffix();
  const char sep = plat_path_list_separator();
  // The python folders come before bin, so a python or a script of the same name in both places is
  // taken from the python folder.
  EXPECT_EQ(env("PATH"), pack + "/python" + sep + pack + "/python/bin" + sep + pack + "/bin" + sep + old_path);
  EXPECT_EQ(std::string(g_codegen.toolchain_dir), pack);
  EXPECT_EQ(env("PELLIX_TOOLCHAIN_DIR"), pack);
  EXPECT_EQ(env("CC"), pack + "/bin/clang" + x);
  EXPECT_EQ(env("CXX"), pack + "/bin/clang++" + x);
  EXPECT_EQ(env("SDL3_DIR"), pack + "/deps/lib/cmake/SDL3");
  EXPECT_EQ(env("ZLIB_ROOT"), pack + "/deps");
  EXPECT_EQ(env("PYTHONNOUSERSITE"), "1");
  // A second run finds every folder already on PATH and changes nothing.
  const std::string once = env("PATH");
  codegen_toolchain_env_setup();
  EXPECT_EQ(env("PATH"), once);
  // A folder already on PATH (with a trailing separator, too) is not added again.
  plat_setenv("PATH", (std::string("x") + sep + pack + "/bin/" + sep + "y").c_str());
  codegen_path_prepend((pack + "/bin").c_str());
  EXPECT_EQ(env("PATH"), std::string("x") + sep + pack + "/bin/" + sep + "y");

  // Without a pack nothing is set.
  codegen_reset_for_tests();
  plat_setenv("PELLIX_TOOLCHAIN_DIR", dir.file("nothing").c_str());
  // The first half set CC to the pack's clang. It has to go first, or the last check could not
  // tell a new setting from the old one.
  plat_setenv("CC", nullptr);
  codegen_toolchain_env_setup();
  EXPECT_STREQ(g_codegen.toolchain_dir, "");
  EXPECT_EQ(env("CC"), "(unset)");
}

// Each failing call names the first tool it misses. The test then supplies just that tool and
// calls again, so the message moves on from cmake to python to the compiler.
TEST_F(CodegenToolchain, ResolveToolsReportsWhatIsMissingInOrder) {
  const std::string x = plat_exe_suffix();
  char err[256] = "";
  // No pack, no CMAKE, nothing on PATH: the cmake message comes before python is looked for.
  EXPECT_FALSE(codegen_resolve_tools(err, sizeof err));
  EXPECT_STREQ(err, "cmake was not found (no toolchain pack, none on PATH).");
  put_on_path("cmake" + x);
  EXPECT_FALSE(codegen_resolve_tools(err, sizeof err));
  EXPECT_STREQ(err, "python3 was not found (no toolchain pack, none on PATH).");
  // The call failed over python, yet cmake is already stored: results are written as they are
  // found, so g_codegen can be partly filled after a failure.
  EXPECT_EQ(slashes(g_codegen.cmake), path_dir() + "/cmake" + x);
  // An empty file is enough here, so the lookup goes by the file's presence and does not start it.
  codegen_test_write(dir.file("py"), "");
  plat_setenv("PYTHON", dir.file("py").c_str());
  EXPECT_FALSE(codegen_resolve_tools(err, sizeof err));
  EXPECT_STREQ(err, "No C compiler found (toolchain pack incomplete?).");
  put_on_path("gcc" + x);
  EXPECT_TRUE(codegen_resolve_tools(err, sizeof err));
  EXPECT_EQ(std::string(g_codegen.python), dir.file("py"));
  // CMAKE names a file: it is taken over PATH.
  codegen_test_write(dir.file("mycmake"), "");
  plat_setenv("CMAKE", dir.file("mycmake").c_str());
  EXPECT_TRUE(codegen_resolve_tools(err, sizeof err));
  EXPECT_EQ(std::string(g_codegen.cmake), dir.file("mycmake"));

  // A pack supplies cmake, its python (first of the list that exists) and the compiler.
  const std::string pack = dir.file("pack");
  codegen_make_pack(pack, true, "python/python.exe");
  // Both names now exist in the pack. The expected python.exe shows that the position in the
  // candidate list decides, not the newer-looking name.
  codegen_test_write(pack + "/python/python3.exe", "");
  plat_setenv("PELLIX_TOOLCHAIN_DIR", pack.c_str());
  plat_setenv("PYTHON", nullptr);
  EXPECT_TRUE(codegen_resolve_tools(err, sizeof err));
  // CMAKE still names mycmake and a cmake is still on PATH, so this also shows that a pack
  // outranks both.
  EXPECT_EQ(std::string(g_codegen.cmake), pack + "/bin/cmake" + x);
  EXPECT_EQ(std::string(g_codegen.python), pack + "/python/python.exe");
}

TEST_F(CodegenToolchain, JsonStrings) {
  struct Case {
    const char *json, *key;
    int found;
    const char *value;
  } cases[] = {
      {"{\"version\":\"1.2.3\"}", "version", 1, "1.2.3"},
      {"{\"version\" : \"1.2.3\"}", "version", 0, ""},  // no blanks around the colon
      {"{\"a\":\"x\\\"y\\\\z\"}", "a", 1, "x\"y\\z"},
      {"{\"a\":\"\\n\\t\\r\\b\\f\"}", "a", 1, "\n\t\r\b\f"},
      {"{\"a\":\"\\u0041\\u00e9\\u12G4\"}", "a", 1, "A??G4"},
      {"{\"a\":\"\\/\\q\"}", "a", 1, "/q"},
      {"{\"a\":\"end\\", "a", 1, "end\\"},
      {"{\"a\":\"unterminated", "a", 1, "unterminated"},
      {"{\"a\":\"\"}", "a", 0, ""},
      {"{\"outer\":{\"tag_name\":\"v1\"},\"tag_name\":\"v2\"}", "tag_name", 1, "v1"},  // first textual hit
  };
  char out[64];
  for (const Case &c : cases) {
    EXPECT_EQ(codegen_json_string(c.json, c.key, out, sizeof out), c.found) << c.json;
    EXPECT_STREQ(out, c.value) << c.json;
  }
  // Four bytes hold three characters and the terminator. A value that is too long is cut and still
  // reported as found, so the return value does not tell a caller about the loss.
  EXPECT_TRUE(codegen_json_string("{\"a\":\"abcdef\"}", "a", out, 4));
  EXPECT_STREQ(out, "abc");
}

TEST_F(CodegenToolchain, VersionComparison) {
  // Parts are compared as numbers: 1.9 to 1.10 is an update because 10 > 9, though text order says
  // otherwise. A leading v of either case is skipped and a tail such as -rc1 carries no weight, so
  // 1.2 and 1.2-rc1 are equal both ways round. An empty installed version is older than 1, while
  // an empty latest version is no update.
  struct Case {
    const char *installed, *latest;
    int newer;
  } cases[] = {
      {"v1.2", "1.2.1", 1}, {"1.10", "1.9", 0}, {"1.2", "v1.2", 0}, {"1.2.1", "1.2", 0}, {"1.9", "1.10", 1},
      {"V2", "v3", 1},      {"", "1", 1},      {"1", "", 0},       {"1.2-rc1", "1.2", 0}, {"1.2", "1.2-rc1", 0},
      {"abc", "def", 0},    {"1..2", "1.3", 1},
  };
  for (const Case &c : cases) EXPECT_EQ(codegen_version_newer(c.installed, c.latest), c.newer) << c.installed << " vs " << c.latest;
}

class CodegenInstall : public CodegenTest {
 protected:
  void SetUp() override {
    // Must come first: the lines below already use `dir` and write into g_codegen.
    CodegenTest::SetUp();
    cache = dir.file("cache");
    project = dir.file("project");
    plat_setenv("PELLIX_TOOLCHAIN_CACHE", cache.c_str());
    snprintf(g_codegen.project_root, sizeof g_codegen.project_root, "%s", project.c_str());
    // The zips from pack_zip hold no python, so this file supplies the one tool that
    // codegen_resolve_tools would still miss after an install.
    codegen_test_write(dir.file("py"), "");
    plat_setenv("PYTHON", dir.file("py").c_str());
  }
  // Writes the manifest with the digest of `payload`. Serving other bytes through download_ is
  // then a mismatch. `url` goes into the JSON unescaped, so it must hold no quote or backslash;
  // without it the key is left out altogether.
  void pin(const std::string &payload, const char *url = nullptr) {
    std::string text = "{\"version\":\"1.4\",\"sha256\":\"" + sha_hex(payload) + "\"";
    if (url) text += std::string(",\"url\":\"") + url + "\"";
    codegen_test_write(project + "/" + kCodegenManifestName, text + "}");
  }
  // Tells which archive an installed pack came from, since each zip in these tests carries its own
  // marker text.
  std::string marker(const std::string &pack) { return test_read_text(pack + "/marker.txt"); }
  std::string cache, project;
  // Collects across every call in a test that passes it, so a test that looks at calls[0] of a
  // later run has to clear it first.
  ProgressLog progress;
  char err[512] = "";
};

TEST_F(CodegenInstall, ModeZeroWithoutAZipExplainsWhy) {
  EXPECT_FALSE(codegen_ensure_toolchain(0, nullptr, err, sizeof err, ProgressLog::record, &progress));
  EXPECT_STREQ(err,
               "No portable toolchain found. Enable download, pick a cmake-clang-v1 zip, or set PELLIX_TOOLCHAIN_DIR. "
               "(cmake was not found (no toolchain pack, none on PATH).)");
  // Mode 0 must not touch the network, even though no toolchain is at hand.
  EXPECT_EQ(download_.calls, 0);
  // With a usable toolchain every mode but 2 answers at once.
  codegen_make_pack(cache + "/latest");
  EXPECT_TRUE(codegen_ensure_toolchain(0, nullptr, err, sizeof err, ProgressLog::record, &progress));
  // The log was not cleared in between, so this covers both calls: neither the refusal nor the
  // early success reports progress.
  EXPECT_TRUE(progress.calls.empty());
}

TEST_F(CodegenInstall, PlayersZipIsUnpackedIntoOfflineOneLevelDeep) {
  const std::string zip = dir.file("player.zip");
  codegen_test_write(zip, pack_zip("cmake-clang-v1/"));
  ASSERT_TRUE(codegen_ensure_toolchain(0, zip.c_str(), err, sizeof err, ProgressLog::record, &progress)) << err;
  EXPECT_EQ(std::string(g_codegen.toolchain_dir), cache + "/offline");
  // The zip has the marker under cmake-clang-v1/, yet it is read directly below "offline": the
  // extra level is gone after the install.
  EXPECT_EQ(marker(cache + "/offline"), "new");
  EXPECT_TRUE(plat_file_exists(zip.c_str()));  // the player's zip stays
  ASSERT_EQ(progress.calls.size(), 3u);
  // The escapes are the three UTF-8 bytes of the ellipsis that ends the text.
  EXPECT_EQ(progress.calls[0].second, "Installing toolchain from zip\xE2\x80\xA6");
  EXPECT_EQ(progress.calls[2], (std::pair<float, std::string>{1.0f, "Toolchain ready"}));

  // A zip without a pack, and a missing zip, keep the installed pack.
  const Bytes no_pack = test_zip_build({{"readme.txt", bytes_of("x")}});
  codegen_test_write(zip, std::string(no_pack.begin(), no_pack.end()));
  // Mode 2 is needed from here on. The pack installed above is usable, so mode 0 would return
  // success without opening the zip. A null progress callback is accepted.
  EXPECT_FALSE(codegen_ensure_toolchain(2, zip.c_str(), err, sizeof err, nullptr, nullptr));
  EXPECT_STREQ(err, "The zip did not contain a cmake-clang-v1 pack (no bin/cmake).");
  EXPECT_EQ(marker(cache + "/offline"), "new");
  EXPECT_FALSE(codegen_ensure_toolchain(2, dir.file("none.zip").c_str(), err, sizeof err, nullptr, nullptr));
  EXPECT_EQ(std::string(err), "Toolchain zip not found: " + dir.file("none.zip"));
  // An archive whose names leave the folder is refused whole.
  Bytes evil = test_zip_build({{"bin/cmake" + std::string(plat_exe_suffix()), bytes_of("c")}, {"../escape.txt", bytes_of("x")}});
  codegen_test_write(zip, std::string(evil.begin(), evil.end()));
  EXPECT_FALSE(codegen_ensure_toolchain(2, zip.c_str(), err, sizeof err, nullptr, nullptr));
  EXPECT_STREQ(err, "Failed to extract the toolchain zip (tar/unzip).");
  EXPECT_FALSE(plat_file_exists((cache + "/escape.txt").c_str()));
  EXPECT_EQ(marker(cache + "/offline"), "new");
}

TEST_F(CodegenInstall, DownloadIsCheckedAgainstThePinnedDigestBeforeUnpacking) {
  const std::string good = pack_zip("", "downloaded");
  download_.payload = good;
  // The manifest gets the digest of the very bytes the fetch will yield, so this first download
  // matches. It stays in place for the next step, where the payload alone changes.
  pin(good);
  ASSERT_TRUE(codegen_ensure_toolchain(1, nullptr, err, sizeof err, ProgressLog::record, &progress)) << err;
  EXPECT_EQ(download_.calls, 1);
  EXPECT_EQ(download_.urls[0],
            "https://github.com/pellix/pellix-toolchains/releases/latest/download/cmake-clang-v1-windows-x64.zip");
  EXPECT_EQ(marker(cache + "/latest"), "downloaded");
  // The downloaded zip is removed after a successful install, unlike a zip the player picked.
  EXPECT_FALSE(plat_file_exists((cache + "/dl/cmake-clang-v1-windows-x64.zip").c_str()));
  std::vector<float> fractions;
  for (auto &c : progress.calls) fractions.push_back(c.first);
  EXPECT_EQ(fractions, (std::vector<float>{0.05f, 0.7f, 0.95f, 1.0f}));
  EXPECT_EQ(progress.calls[0].second, "Downloading portable cmake/clang (this is large; one time per machine)\xE2\x80\xA6");

  // An update whose bytes differ from the pin is refused: nothing unpacked, the pack stays.
  download_.payload = pack_zip("", "tampered");
  // The text check below reads calls[0], which has to belong to this run and not to the first
  // download.
  progress.calls.clear();
  EXPECT_FALSE(codegen_ensure_toolchain(2, nullptr, err, sizeof err, ProgressLog::record, &progress));
  EXPECT_NE(std::string(err).find("does not match the pinned " + sha_hex(good)), std::string::npos) << err;
  EXPECT_NE(std::string(err).find("The installed toolchain was kept."), std::string::npos);
  EXPECT_EQ(marker(cache + "/latest"), "downloaded");
  EXPECT_FALSE(plat_file_exists((cache + "/dl/cmake-clang-v1-windows-x64.zip").c_str()));
  // A refused download must leave neither the zip nor a half-made folder in the cache.
  EXPECT_FALSE(plat_file_exists((cache + "/.latest.new").c_str()));
  EXPECT_EQ(progress.calls[0].second, "Downloading toolchain update\xE2\x80\xA6");

  // Mode 2 downloads even with a usable toolchain; the manifest's https address is used.
  const std::string update = pack_zip("", "update");
  download_.payload = update;
  pin(update, "https://mirror.example/pack.zip");
  ASSERT_TRUE(codegen_ensure_toolchain(2, nullptr, err, sizeof err, nullptr, nullptr)) << err;
  EXPECT_EQ(download_.urls.back(), "https://mirror.example/pack.zip");
  EXPECT_EQ(marker(cache + "/latest"), "update");
  EXPECT_FALSE(plat_file_exists((cache + "/.latest.old").c_str()));
}

TEST_F(CodegenInstall, DownloadRefusalsAndFailures) {
  // No manifest: no digest to check against, so nothing is fetched.
  EXPECT_FALSE(codegen_ensure_toolchain(1, nullptr, err, sizeof err, nullptr, nullptr));
  EXPECT_NE(std::string(err).find("no pinned SHA-256"), std::string::npos) << err;
  EXPECT_EQ(download_.calls, 0);
  // Four digits are no SHA-256, which takes 64. A malformed digest is treated like a missing one:
  // the refusal comes before any fetch.
  codegen_test_write(project + "/" + kCodegenManifestName, "{\"sha256\":\"1234\"}");
  EXPECT_FALSE(codegen_ensure_toolchain(1, nullptr, err, sizeof err, nullptr, nullptr));
  EXPECT_EQ(download_.calls, 0);
  // A manifest address that is not https is not used.
  pin("x", "http://plain.example/pack.zip");
  download_.status = 22;
  EXPECT_FALSE(codegen_ensure_toolchain(1, nullptr, err, sizeof err, nullptr, nullptr));
  EXPECT_STREQ(err,
               "Toolchain download failed (curl exit 22). Check your network, or pick a cmake-clang-v1 zip you "
               "downloaded.");
  // With position 0, rfind can match only at the start of the text, so a result of 0 means "begins
  // with".
  EXPECT_EQ(download_.urls.back().rfind("https://github.com/", 0), 0u);
  // The cache cannot be made.
  codegen_test_write(dir.file("file"), "");
  plat_setenv("PELLIX_TOOLCHAIN_CACHE", (dir.file("file") + "/sub").c_str());
  // The status is still 22, so getting the cache message instead of the curl one shows that the
  // cache is prepared before the download counts.
  EXPECT_FALSE(codegen_ensure_toolchain(1, nullptr, err, sizeof err, nullptr, nullptr));
  EXPECT_STREQ(err, "No writable toolchain cache (set PELLIX_TOOLCHAIN_CACHE).");
}

TEST_F(CodegenInstall, UpdateCheckComparesTheReleaseTag) {
  char installed[64], latest[64];
  EXPECT_FALSE(codegen_check_update(installed, sizeof installed, latest, sizeof latest));  // no pack
  EXPECT_EQ(download_.calls, 0);
  codegen_make_pack(cache + "/latest", true, nullptr, "v1.2");
  // `text` owns the long answer, and `answer` is null in that row. The loop points it at the
  // string only once the row sits in its final place, which is why it walks the cases by non-const
  // reference.
  struct Case {
    const char *answer;
    int newer;
    const char *latest;
    std::string text;
  } cases[] = {{"{\"tag_name\":\"1.2.1\",\"name\":\"x\"}", 1, "1.2.1"},
               {"{\"tag_name\":\"v1.2\"}", 0, "v1.2"},
               {"{\"tag_name\" : \"9.0\"}", 0, ""},
               // The answer is read whole, however far into it the tag stands.
               {nullptr, 1, "2.0", "{\"body\":\"" + std::string(20000, 'n') + "\",\"tag_name\":\"2.0\"}"}};
  for (Case &c : cases) {
    if (!c.answer) c.answer = c.text.c_str();
    download_.payload = c.answer;
    EXPECT_EQ(codegen_check_update(installed, sizeof installed, latest, sizeof latest), c.newer) << c.answer;
    EXPECT_STREQ(installed, "v1.2");
    EXPECT_STREQ(latest, c.latest);
    EXPECT_FALSE(plat_file_exists((cache + "/dl/latest.json").c_str()));
  }
  EXPECT_EQ(download_.quick.back(), 1);
  EXPECT_EQ(download_.urls.back(), "https://api.github.com/repos/pellix/pellix-toolchains/releases/latest");
  download_.status = 6;
  EXPECT_FALSE(codegen_check_update(installed, sizeof installed, latest, sizeof latest));
  // The last case left "2.0" in the buffer. A failed fetch has to clear it, or a caller would show
  // a stale release.
  EXPECT_STREQ(latest, "");
}

TEST_F(CodegenToolchain, RunCommandWaitReturnsTheExitCode) {
  char self[4096];
  ASSERT_TRUE(plat_executable_path(self, sizeof self));
  std::string helper = self;
  // Keeps the folder with its separator and drops the test program's own name. Without any
  // separator, npos + 1 wraps to 0 and the whole text goes, leaving a relative name.
  helper.erase(helper.find_last_of("/\\") + 1);
  helper += std::string("fake_generator") + plat_exe_suffix();
  // The exit code file is written into this folder. The helper is started by the path worked out
  // above, so changing the working directory does not affect an absolute one.
  CwdScope cwd(dir.path);
  codegen_test_write(dir.file("fake_generator_exit.txt"), "7");
  const char *argv[] = {helper.c_str(), "a b", nullptr};
  unsigned long code = 0;
  ASSERT_TRUE(codegen_run_command_wait(argv, &code));
  EXPECT_EQ(code, 7u);
  const char *missing[] = {"no-such-program-anywhere", nullptr};
  // A value the call would hardly produce by itself: finding 99 afterwards shows that a program
  // that can't be started leaves the caller's code untouched.
  code = 99;
  EXPECT_FALSE(codegen_run_command_wait(missing, &code));
  EXPECT_EQ(code, 99u);
}

}  // namespace
