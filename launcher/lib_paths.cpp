// UTF-8 conversions of file-system paths; the standard library reports a path it cannot convert
// by throwing, which stops here.
#include "launcher/lib_paths.h"

#include <cstring>

std::filesystem::path launcher_path_from_utf8(const char *text) {
  if (!text) return {};
  try {
    return std::filesystem::path(std::u8string(reinterpret_cast<const char8_t *>(text), strlen(text)));
  } catch (...) {
    return {};
  }
}

bool launcher_path_to_utf8(const std::filesystem::path &path, std::string *out) {
  if (!out) return false;
  try {
    const std::u8string u = path.generic_u8string();
    out->assign(reinterpret_cast<const char *>(u.data()), u.size());
    return true;
  } catch (...) {
    out->clear();
    return false;
  }
}
