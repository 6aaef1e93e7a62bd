// The argv_echo helper program that sits beside the test programs: where it is, and what a
// started copy wrote back. Inline, so it needs no link order among the test libraries.
#pragma once

#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/test_files.h"

// Full path of argv_echo in the running test program's own folder.
inline std::string argv_echo_path() {
  char self[4096];
  if (!plat_executable_path(self, sizeof self)) return "";
  std::string path = self;
  size_t cut = path.find_last_of("/\\");
  path.erase(cut == std::string::npos ? 0 : cut + 1);
#ifdef _WIN32
  return path + "argv_echo.exe";
#else
  return path + "argv_echo";
#endif
}

// Waits up to a minute (starting a program under wine can take a while) for the file a started
// argv_echo writes, then splits it into the arguments it received. False on timeout.
inline bool argv_echo_wait(const std::string &out_file, std::vector<std::string> *args) {
  for (int waited = 0; !plat_file_exists(out_file.c_str()); waited += 20) {
    if (waited >= 60000) return false;
    plat_sleep_ms(20);
  }
  std::vector<u8> bytes = test_read_file(out_file);
  args->clear();
  std::string item;
  for (u8 b : bytes) {
    if (b == 0) {
      args->push_back(item);
      item.clear();
    } else {
      item += char(b);
    }
  }
  return true;
}
