// File-system helpers of the mod system: path joining, the system's error text, and the
// existence query whose failure is raised rather than returned.
#pragma once

#include <stdexcept>
#include <string>

// A file-system failure the mod system cannot answer itself; its C entry points report it.
struct ModFsError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::string mod_path_join(const std::string &a, const std::string &b);
// The system's text for the last failed platform call.
std::string mod_system_message();
// Whether the path exists; a failing query throws ModFsError for the operation "exists".
bool mod_path_exists(const std::string &path);
