// File helpers for tests: the built guest programs, scratch directories, whole-file reads.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "runtime/base/types.h"

// Path of a guest program image built from tests/roms/<name>.s.
std::string test_rom_path(const char *name);
// The public test ROMs' folder as the build found it (beside the checkout, or beside the folder
// of worktrees); empty when neither has it.
std::string test_public_roms();

std::vector<u8> test_read_file(const std::string &path);
bool test_write_file(const std::string &path, const void *data, size_t length);

// A fresh, empty directory for one test, removed with its content when the object goes.
struct TestDir {
  std::string path;
  TestDir();
  ~TestDir();
  std::string file(const char *name) const { return path + "/" + name; }
};

// A scratch directory that a death test's parent and child share: the parent makes it and names
// it in the environment variable `var`; the child (which on Windows runs the test body again
// from its start) finds it there.
struct InheritedTestDir {
  std::unique_ptr<TestDir> own;
  std::string path;
  const char *var;
  explicit InheritedTestDir(const char *var_name);
  ~InheritedTestDir();
  std::string file(const std::string &name) const { return path + "/" + name; }
  InheritedTestDir(const InheritedTestDir &) = delete;
  InheritedTestDir &operator=(const InheritedTestDir &) = delete;
};

// For a death test's child: ends the process with kTestDeadlineExit, after one line, when it is
// still running `seconds` from now, so a body that hangs fails its test instead of the run.
constexpr int kTestDeadlineExit = 124;
void test_arm_deadline(int seconds);
// Makes a named pipe (FIFO) at `path`; false where the system has none (Windows).
bool test_make_fifo(const std::string &path);
// Marks a file read-only (no write permission for anyone; on Windows its read-only attribute),
// or clears the mark.
bool test_set_read_only(const std::string &path, bool read_only);
// Makes a symbolic link at `link` that holds `to`; false where links cannot be made.
bool test_make_link(const std::string &to, const std::string &link);

// Folders at every temporary name the file writer would try for `target`, so that writing it
// fails as on a folder that takes no new file.
bool test_block_temporaries(const std::string &target);

// Folders nested below `root` until their path is longer than `length` bytes, each name well
// inside the system's limit for one name; returns the deepest.
std::string test_deep_folder(const std::string &root, size_t length);

// Works in `dir` for one scope, then returns to the directory it started in.
struct CwdScope {
  char saved[4096];
  explicit CwdScope(const std::string &dir) {
    EXPECT_TRUE(plat_current_directory(saved, sizeof saved));
    EXPECT_TRUE(plat_change_directory(dir.c_str()));
  }
  ~CwdScope() { plat_change_directory(saved); }
  CwdScope(const CwdScope &) = delete;
  CwdScope &operator=(const CwdScope &) = delete;
};

// What a writer function puts into a file, as text.
std::string test_written_text(void (*writer)(FILE *f));

// Text with every carriage return removed (Windows writes "\r\n" to text streams).
std::string test_without_cr(const std::string &text);
// Whole file as text, carriage returns removed.
std::string test_read_text(const std::string &path);
