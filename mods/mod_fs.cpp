#include "mods/mod_fs.h"

#include "platform/platform.h"

std::string mod_path_join(const std::string &a, const std::string &b) {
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
  if (r < 0) throw ModFsError("exists: " + mod_system_message() + ": \"" + path + "\"");
  return r == 1;
}
