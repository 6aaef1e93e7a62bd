/*
 * Wraps platform calls for the mod system, turning a failed existence query into an exception and
 * a failed lock into an object whose `error` holds the system's text.
 */
#include "mods/mod_fs.h"

#include "platform/folder_lock.h"
#include "platform/platform.h"

std::string mod_path_join(const std::string &a, const std::string &b) {
  // Without this, an empty `a` would turn "x" into the rooted "/x".
  if (a.empty()) return b;
  char last = a.back();
  if (last == '/' || last == '\\') return a + b;
  return a + "/" + b;
}

std::string mod_system_message() {
  char text[512];
  plat_last_error_text(text, sizeof text);
  return text;
}

bool mod_path_exists(const std::string &path) {
  int r = plat_path_exists(path.c_str());
  // A negative result means the query failed, which must not pass for "absent".
  if (r < 0) throw ModFsError(mod_look_failure(path));
  return r == 1;
}

std::string mod_look_failure(const std::string &path) {
  // Taken first, since the entry query below is another platform call and could replace the last
  // error.
  const std::string why = mod_system_message();
  // The entry itself answers when only what it leads to cannot be reached: it is a link.
  if (plat_entry_exists(path.c_str()) == 1)
    return path + " is a link that cannot be followed (" + why +
           "): remove it, or point it at a file or folder that is there, then try again";
  return "what stands at " + path + " cannot be looked at (" + why +
         "): let this program into the folders on its way, or move the mods folder where it may go, then try again";
}

ModFolderLock::ModFolderLock(const std::string &mods_dir, uint32_t wait_ms) {
  if (!plat_make_directories(mods_dir.c_str())) {
    error = "cannot create the mods folder " + mods_dir + ": " + mod_system_message();
    return;
  }
  lock_ = plat_folder_lock(mods_dir.c_str(), wait_ms);
  if (!lock_)
    error = "cannot lock the mods folder " + mods_dir + " (another program may be changing it): " + mod_system_message();
}

// Also runs with a null `lock_` after a failed constructor, so the unlock call has to accept null.
ModFolderLock::~ModFolderLock() { plat_folder_unlock(lock_); }
