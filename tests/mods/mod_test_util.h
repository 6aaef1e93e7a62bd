// Fixtures of the mod runtime tests: a mods folder with package versions written from manifest
// text, a small ROM whose SHA-256 is the target, and a clean runtime per test.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "mods/mod_plugins.h"
#include "mods/mod_provider.h"
#include "mods/mod_resolve.h"
#include "mods/mod_runtime.h"
#include "platform/platform.h"
#include "runtime/base/digest.h"
#include "runtime/coverage.h"
#include "runtime/program_module.h"
#include "support/test_files.h"

constexpr const char *kModGame = "talvoren";

inline std::string mod_sha256_hex(const std::string &bytes) {
  u8 raw[32];
  sha256_buffer(bytes.data(), bytes.size(), raw);
  char hex[65];
  digest_to_hex(raw, 32, hex);
  return hex;
}

// The ROM every test targets, and its digest.
inline const std::string &mod_rom_bytes() {
  static const std::string rom(4096, '\x5A');
  return rom;
}
inline std::string mod_target_sha() { return mod_sha256_hex(mod_rom_bytes()); }

// A manifest for the target with one feature per id in `features` (none default-enabled unless
// the id ends in "+"), followed by `extra` sections.
inline std::string mod_manifest(const std::string &id, const std::string &version,
                                const std::vector<std::string> &features, const std::string &extra = "",
                                const std::string &target_sha = "") {
  std::string t = "format_version = 1\nid = \"" + id + "\"\nversion = \"" + version + "\"\nname = \"Pack " + id +
                  "\"\nauthor = \"Tester\"\n[[target]]\ngame_id = \"" + kModGame + "\"\nrom_sha256 = \"" +
                  (target_sha.empty() ? mod_target_sha() : target_sha) + "\"\n";
  for (std::string f : features) {
    const bool on = !f.empty() && f.back() == '+';
    if (on) f.pop_back();
    t += "[[feature]]\nid = \"" + f + "\"\nname = \"Feature " + f + "\"\n";
    if (on) t += "default_enabled = true\n";
  }
  return t + extra;
}

inline void mod_write_text(const std::string &path, const std::string &text) {
  const size_t slash = path.find_last_of('/');
  ASSERT_TRUE(plat_make_directories(path.substr(0, slash).c_str()));
  ASSERT_TRUE(test_write_file(path, text.data(), text.size())) << path;
}

inline std::string mod_read_text(const std::string &path) {
  const std::vector<u8> b = test_read_file(path);
  return test_without_cr(std::string(b.begin(), b.end()));
}

// Every path below a folder with its file contents, in byte order ("sub/" for a folder), so "left
// exactly as it was" can be compared.
inline void mod_tree_into(const std::string &dir, const std::string &prefix, std::vector<std::string> &out) {
  std::vector<std::string> names;
  plat_list_directory(
      dir.c_str(), [](void *ctx, const char *n) { static_cast<std::vector<std::string> *>(ctx)->push_back(n); },
      &names);
  std::sort(names.begin(), names.end());
  for (const std::string &n : names) {
    const std::string path = dir + "/" + n;
    if (plat_is_directory(path.c_str())) {
      out.push_back(prefix + n + "/");
      mod_tree_into(path, prefix + n + "/", out);
    } else {
      out.push_back(prefix + n + "=" + test_read_text(path));
    }
  }
}
inline std::vector<std::string> mod_tree(const std::string &dir) {
  std::vector<std::string> out;
  mod_tree_into(dir, "", out);
  return out;
}

// Every test starts from a new process's runtime: no plugins, coverage at its defaults.
class ModRuntimeTest : public testing::Test {
 protected:
  void SetUp() override { reset(); }
  void TearDown() override {
    reset();
    plat_setenv("DROVANE_MSU1", nullptr);
  }
  static void reset() {
    mod_plugins_reset_for_tests();
    mod_rom_cache_reset_for_tests();
    coverage_reset_for_tests();
    coverage_configure(0, -1, -1);
    variant_registry_reset_for_tests();
    snes_mod_runtime_set_rom_catalog_c(nullptr, 0);
    mod_runtime_instance() = ModRuntimeState{};
  }
  std::string mods() const { return dir.file("mods"); }
  void package(const std::string &id, const std::string &version, const std::string &manifest) {
    mod_write_text(mods() + "/packages/" + id + "/" + version + "/manifest.toml", manifest);
  }
  std::string rom() {
    const std::string path = dir.file("game.sfc");
    if (!plat_file_exists(path.c_str())) mod_write_text(path, mod_rom_bytes());
    return path;
  }
  int initialize() { return snes_mod_runtime_initialize_c(mods().c_str(), kModGame, mod_target_sha().c_str()); }
  const ModProviderOps &ops() {
    const ModProviderOps *p = snes_mod_runtime_launcher_provider_c();
    EXPECT_NE(p, nullptr);
    static const ModProviderOps none{};
    return p ? *p : none;
  }
  std::string error() { return snes_mod_runtime_last_error_c(); }
  TestDir dir;
};
