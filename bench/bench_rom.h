// The shared public test ROMs for the benchmark programs, read whole.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "runtime/base/types.h"
#include "runtime/startup.h"

// The image at `relative` under the shared test ROMs that the build found beside the checkout
// (or beside the folder of worktrees); empty when it is not there. The folder comes from the
// build, so the programs find the ROMs from any working directory.
inline std::vector<u8> bench_read_rom(const char *relative) {
  const std::string dir = DROVANE_BENCH_TESTROMS;
  if (dir.empty()) return {};
  if (FILE *f = fopen((dir + "/" + relative).c_str(), "rb")) {
    std::vector<u8> bytes;
    u8 buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
    fclose(f);
    return bytes;
  }
  return {};
}

// Brings the machine up on the test ROM at `relative` for the game `info`; false, with the
// benchmark skipped and why, when the ROM is missing or refused.
inline bool bench_boot_rom(benchmark::State &state, const char *relative, const GameInfo *info) {
  const std::vector<u8> image = bench_read_rom(relative);
  if (image.empty()) {
    state.SkipWithError("test ROM not found");
    return false;
  }
  rt_set_game_info(info);
  if (!SnesInit(image.data(), int(image.size()))) {
    state.SkipWithError("ROM refused");
    return false;
  }
  return true;
}
