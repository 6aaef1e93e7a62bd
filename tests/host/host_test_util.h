// Helpers of the host tests: a clean reader state per test, fixture files in a scratch folder,
// and the golden files under tests/host/golden.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "host/config.h"
#include "host/host_common.h"
#include "host/keymap.h"
#include "support/test_files.h"

inline std::string host_golden_path(const char *name) {
  return std::string(DROVANE_SOURCE_DIR) + "/tests/host/golden/" + name;
}

inline std::string host_read_text(const std::string &path) {
  auto bytes = test_read_file(path);
  return std::string(bytes.begin(), bytes.end());
}

inline void host_write_text(const std::string &path, const std::string &text) {
  ASSERT_TRUE(test_write_file(path, text.data(), text.size())) << path;
}

inline std::string host_replace_all(std::string text, const std::string &from, const std::string &to) {
  for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) text.replace(at, from.size(), to);
  return text;
}

// Every host test starts from the state of a new process and leaves none behind.
class HostTest : public testing::Test {
 protected:
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }
  static void reset() {
    config_reset_for_tests();
    g_host_descriptor = nullptr;
    g_host_window = nullptr;
    g_host_commands = HostCommandState{};
    g_host_command_hooks = HostCommandHooks{};
  }
  // Writes `text` as a file of the scratch folder and reads it with config_read; returns what the
  // reader printed, with the folder written as "D".
  std::string read_config(const std::string &text, const char *name = "config.ini") {
    std::string path = dir.file(name);
    host_write_text(path, text);
    testing::internal::CaptureStderr();
    config_read(path.c_str());
    return host_replace_all(testing::internal::GetCapturedStderr(), dir.path, "D");
  }
  TestDir dir;
};
