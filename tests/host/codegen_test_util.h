// Helpers of the local-rebuild tests: a clean rebuild state and environment per test (every
// variable the rebuild reads or writes is put back afterwards), fake toolchain packs, a fake
// downloader that serves prepared bytes, and a fake project tree.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "host/codegen_run.h"
#include "host/codegen_toolchain.h"
#include "platform/platform.h"
#include "platform/process.h"
#include "runtime/base/env_switch.h"
#include "support/test_files.h"

inline const char *const kCodegenTestVars[] = {
    "PATH", "PELLIX_TOOLCHAIN_CACHE", "PELLIX_DATA_HOME", "LOCALAPPDATA", "XDG_DATA_HOME", "HOME",
    "PELLIX_TOOLCHAIN_DIR", "CMAKE", "PYTHON", "CC", "CXX", "SDL3_DIR", "ZLIB_ROOT", "PYTHONNOUSERSITE",
    "DROVANE_PROJECT_ROOT", "DROVANE_BUILD_DIR", "DROVANE_FORCE_SETUP"};

inline void codegen_test_write(const std::string &path, const std::string &text) {
  size_t slash = path.find_last_of('/');
  if (slash != std::string::npos) plat_make_directories(path.substr(0, slash).c_str());
  ASSERT_TRUE(test_write_file(path, text.data(), text.size())) << path;
}

// A pack at `root`: bin/cmake always, the other tools when asked for.
inline void codegen_make_pack(const std::string &root, bool clang = true, const char *python = nullptr,
                              const char *version = nullptr) {
  const std::string x = plat_exe_suffix();
  codegen_test_write(root + "/bin/cmake" + x, "cmake");
  if (clang) {
    codegen_test_write(root + "/bin/clang" + x, "clang");
    codegen_test_write(root + "/bin/clang++" + x, "clang++");
  }
  if (python) codegen_test_write(root + "/" + python, "python");
  if (version) codegen_test_write(root + "/pellix-toolchain.json", std::string("{\"version\":\"") + version + "\"}");
}

struct FakeDownload {
  std::string payload;       // bytes written to the destination
  unsigned long status = 0;  // non-zero: the fetch fails with it
  int calls = 0;
  std::vector<std::string> urls;
  std::vector<int> quick;
};

inline int fake_fetch(void *user, const char *url, const char *dest, int quick, unsigned long *status) {
  FakeDownload *f = static_cast<FakeDownload *>(user);
  ++f->calls;
  f->urls.push_back(url);
  f->quick.push_back(quick);
  if (f->status) {
    *status = f->status;
    return 0;
  }
  *status = 0;
  return test_write_file(dest, f->payload.data(), f->payload.size()) ? 1 : 0;
}

class CodegenTest : public testing::Test {
 protected:
  void SetUp() override {
    for (const char *name : kCodegenTestVars) {
      const char *v = getenv(name);
      saved_.push_back({name, v != nullptr, v ? v : ""});
      if (std::string(name) != "PATH") plat_setenv(name, nullptr);
    }
    // Lookups on PATH see only a folder of the test's own.
    plat_make_directories(path_dir().c_str());
    plat_setenv("PATH", path_dir().c_str());
    env_switches_reset_for_tests();
    codegen_reset_for_tests();
    download_ = FakeDownload{};
    const CodegenDownloader fake = {fake_fetch, &download_};
    codegen_set_downloader(&fake);
  }
  void TearDown() override {
    codegen_reset_for_tests();
    codegen_set_relaunch_source(nullptr);
    for (const Saved &s : saved_) plat_setenv(s.name.c_str(), s.set ? s.value.c_str() : nullptr);
    env_switches_reset_for_tests();
  }
  // A switch the rebuild reads once: set, and the cache forgotten so the next lookup sees it.
  static void set_switch(const char *name, const char *value) {
    plat_setenv(name, value);
    env_switches_reset_for_tests();
  }
  std::string path_dir() const { return dir.path + "/pathbin"; }
  // A program file (empty, but marked executable where that matters) on the test's PATH.
  void put_on_path(const std::string &name) {
    const std::string p = path_dir() + "/" + name;
    codegen_test_write(p, "#!/bin/sh\nexit 0\n");
#ifndef _WIN32
    std::filesystem::permissions(p, std::filesystem::perms::owner_all);
#endif
  }
  struct Saved {
    std::string name;
    bool set;
    std::string value;
  };
  std::vector<Saved> saved_;
  FakeDownload download_;
  TestDir dir;
};
