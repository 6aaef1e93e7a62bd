/*
 * Gives tests their files and folders: paths of built ROMs, whole-file reads and writes, scratch
 * directories, and targets that make file operations fail. Failures mostly come back as an empty
 * result or false, so the calling test decides what they mean. A scratch directory lives as long
 * as its object. The inherited kind passes its path to a death test's child through an environment
 * variable, and the process that made the directory also removes it.
 */
#include "support/test_files.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#ifndef _WIN32
#include <sys/stat.h>
#endif

std::string test_rom_path(const char *name) { return std::string(DROVANE_TEST_ROM_DIR) + "/" + name + ".sfc"; }

std::string test_public_roms() { return DROVANE_TEST_PUBLIC_ROMS; }

// An unopened file and an empty file both give an empty vector.
std::vector<u8> test_read_file(const std::string &path) {
  std::vector<u8> out;
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) return out;
  u8 chunk[65536];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) out.insert(out.end(), chunk, chunk + n);
  fclose(f);
  return out;
}

bool test_write_file(const std::string &path, const void *data, size_t length) {
  FILE *f = fopen(path.c_str(), "wb");
  if (!f) return false;
  // A zero length skips fwrite, so an empty file can be written without data.
  bool ok = length == 0 || fwrite(data, 1, length, f) == length;
  // fclose runs even after a short write, and its result counts because buffered bytes may not
  // reach the file until then.
  return fclose(f) == 0 && ok;
}

void test_arm_deadline(int seconds) {
  std::thread([seconds] {
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    fprintf(stderr, "test deadline: still running after %d s\n", seconds);
    fflush(stderr);
    // _Exit runs no destructors or atexit handlers, which could themselves block on whatever
    // hangs.
    std::_Exit(kTestDeadlineExit);
  }).detach();
}

bool test_make_fifo(const std::string &path) {
#ifdef _WIN32
  (void)path;
  return false;
#else
  return mkfifo(path.c_str(), 0600) == 0;
#endif
}

bool test_set_read_only(const std::string &path, bool read_only) {
  namespace fs = std::filesystem;
  // Marking takes the write bit from owner, group and others; clearing gives it back to the owner
  // alone.
  const fs::perms write = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
  std::error_code error;
  fs::permissions(path, read_only ? write : fs::perms::owner_write,
                  read_only ? fs::perm_options::remove : fs::perm_options::add, error);
  return !error;
}

bool test_make_link(const std::string &to, const std::string &link) {
  std::error_code error;
  std::filesystem::create_symlink(to, link, error);
  return !error;
}

bool test_block_temporaries(const std::string &target) {
  for (int attempt = 0; attempt < kPlatWriteTempNames; attempt++) {
    char name[4096];
    if (!plat_write_temp_name(target.c_str(), attempt, name, sizeof name) || !plat_make_directories(name)) return false;
  }
  return true;
}

std::string test_deep_folder(const std::string &root, size_t length) {
  std::string path = root;
  // One round adds 121 characters: with a 20-character root and length 250 the path grows to 141,
  // then 262, and stops.
  while (path.size() <= length) {
    path += "/" + std::string(120, 'd');
    plat_make_directory(path.c_str());
  }
  return path;
}

TestDir::TestDir() {
  static std::atomic<unsigned> serial{0};
  namespace fs = std::filesystem;
  fs::path base = fs::temp_directory_path() / "drovane-tests";
  std::error_code ec;
  fs::create_directories(base, ec);
  for (;;) {
    fs::path p = base / (std::to_string(unsigned(std::hash<std::string>{}(fs::current_path(ec).string()) & 0xffff)) +
                         "-" + std::to_string(serial++) + "-" + std::to_string(rand()));
    // create_directory returns false for a name that already exists, so the directory is new to
    // this object; otherwise the loop goes on with the next serial.
    if (fs::create_directory(p, ec)) {
      path = p.generic_string();
      return;
    }
  }
}

TestDir::~TestDir() {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

InheritedTestDir::InheritedTestDir(const char *var_name) : var(var_name) {
  const char *inherited = getenv(var);
  if (inherited && *inherited) {
    path = inherited;
  } else {
    // `own` stays null in a process that inherited the path, so the child neither deletes the
    // directory nor clears the variable.
    own = std::make_unique<TestDir>();
    path = own->path;
    plat_setenv(var, path.c_str());
  }
  // In this style the child runs the test program anew, so it reaches this constructor itself and
  // finds the variable set.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
}

InheritedTestDir::~InheritedTestDir() {
  // An empty value counts as unset in the constructor, so a later object makes its own directory.
  if (own) plat_setenv(var, "");
}

std::string test_written_text(void (*writer)(FILE *f)) {
  std::string out;
  FILE *f = tmpfile();
  if (!f) return out;
  writer(f);
  // Switching from writing to reading on one stream needs a reposition, and the text starts at
  // offset 0.
  rewind(f);
  char chunk[4096];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) out.append(chunk, n);
  fclose(f);
  return out;
}

std::string test_without_cr(const std::string &text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text)
    if (c != '\r') out.push_back(c);
  return out;
}

std::string test_read_text(const std::string &path) {
  std::vector<u8> bytes = test_read_file(path);
  return test_without_cr(std::string(bytes.begin(), bytes.end()));
}

