// The shared public test ROMs for the benchmark programs, read whole.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "runtime/base/types.h"

// The image at `relative` under the shared test ROMs, which sit beside the checkout (or beside
// the folder of worktrees); empty when it is not there.
inline std::vector<u8> bench_read_rom(const char *relative) {
  std::string here = __FILE__;
  here = here.substr(0, here.rfind('/'));
  for (const char *up : {"/../../shared/testroms/", "/../../../shared/testroms/"}) {
    FILE *f = fopen((here + up + relative).c_str(), "rb");
    if (!f) continue;
    std::vector<u8> bytes;
    u8 buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
    fclose(f);
    return bytes;
  }
  return {};
}
