// File-system helpers of the mod system: path joining, the system's error text, the existence
// query whose failure is raised rather than returned, and the lock on the mods folder.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

// A file-system failure the mod system cannot answer itself; its C entry points report it.
struct ModFsError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::string mod_path_join(const std::string &a, const std::string &b);
// The system's text for the last failed platform call.
std::string mod_system_message();
// Whether the path exists; a failing query throws ModFsError with mod_look_failure's words.
bool mod_path_exists(const std::string &path);
// Why a look at `path` failed (just after it did), as what stands there and what to do: a link
// that cannot be followed, or a path that cannot be looked along.
std::string mod_look_failure(const std::string &path);

struct PlatFolderLock;

// How long a program waits for another to finish with the mods folder: an install, a removal
// or a commit holds it for a moment.
constexpr uint32_t kModFolderLockWaitMs = 30000;

// The lock on the mods folder (created when missing) for one scope. Every read, change and write
// of what the folder holds (the packages, state.toml) runs under it, so that two programs at once
// lose nothing of each other's. When it cannot be had, `held()` is false and `error` says why.
class ModFolderLock {
 public:
  explicit ModFolderLock(const std::string &mods_dir, uint32_t wait_ms = kModFolderLockWaitMs);
  ~ModFolderLock();
  ModFolderLock(const ModFolderLock &) = delete;
  ModFolderLock &operator=(const ModFolderLock &) = delete;
  bool held() const { return lock_ != nullptr; }
  std::string error;

 private:
  PlatFolderLock *lock_ = nullptr;
};
