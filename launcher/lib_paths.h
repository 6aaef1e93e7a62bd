// Page library: file-system paths to and from UTF-8 text without exceptions.
#pragma once

#include <filesystem>
#include <string>

// The path named by UTF-8 text (a null text is empty).
std::filesystem::path launcher_path_from_utf8(const char *text);
// The path as UTF-8 with '/' separators; false (out emptied) when it cannot be converted.
bool launcher_path_to_utf8(const std::filesystem::path &path, std::string *out);
