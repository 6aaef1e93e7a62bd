// The mod packages' archive path: DEFLATE throughput on a 64 MiB entry, the install of a
// package that expands to 50 MiB (read, check, extract, validate, publish), and reading and
// validating the largest manifest the record bounds allow (expected well under 100 ms). And the
// state.toml reader on the shapes that cost a reader most (deep nesting, what opens and never
// closes, wide inline tables) beside a plain file, from 64 KiB to 16 MiB: each shape's bytes per
// second stay the same from the smallest size to the largest, within a small factor of the plain
// file's.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "mods/manifest.h"
#include "mods/mod_state.h"
#include "mods/mod_install.h"
#include "mods/zip_inflate.h"
#include "mods/zip_reader.h"
#include "platform/platform.h"
#include "tests/mods/manifest_fixtures.h"
#include "tests/mods/toml_shapes.h"

namespace {

const std::string kData = DROVANE_MOD_BENCH_DATA;

void BM_Inflate64MiB(benchmark::State &state) {
  std::vector<uint8_t> stream;
  std::string error;
  if (!mod_read_file_limited(kData + "/inflate_64m.deflate", stream, &error)) {
    state.SkipWithError((error + " (build the target mod_bench_data)").c_str());
    return;
  }
  const size_t expected = size_t(64) << 20;
  std::vector<uint8_t> out;
  for (auto _ : state) {
    if (!zip_inflate(stream.data(), stream.size(), expected, out)) {
      state.SkipWithError("the stream did not decode");
      return;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(expected));
}
BENCHMARK(BM_Inflate64MiB)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// A path in the working directory, where the benchmarks put their scratch files; false (and the
// benchmark skipped) when the directory is unknown.
bool scratch_path(benchmark::State &state, const char *name, std::string *out) {
  char cwd[4096];
  if (!plat_current_directory(cwd, sizeof cwd)) {
    state.SkipWithError("no working directory");
    return false;
  }
  *out = std::string(cwd) + "/" + name;
  return true;
}

void BM_Install50MiBPackage(benchmark::State &state) {
  std::string mods;
  if (!scratch_path(state, "bench_mods_install", &mods)) return;
  plat_remove_tree(mods.c_str());
  for (auto _ : state) {
    std::string id, version, error;
    if (!mod_package_install(mods, kData + "/package_50m.snesmod", &id, &version, &error, true)) {
      state.SkipWithError((error + " (build the target mod_bench_data)").c_str());
      break;
    }
  }
  plat_remove_tree(mods.c_str());
  state.SetBytesProcessed(int64_t(state.iterations()) * (int64_t(50) << 20));
}
BENCHMARK(BM_Install50MiBPackage)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_ValidateLargestManifest(benchmark::State &state) {
  std::string path;
  if (!scratch_path(state, "bench_largest_manifest.toml", &path)) return;
  const std::string text = mod_fixture_largest_manifest();
  if (!plat_write_file(path.c_str(), text.data(), text.size())) {
    state.SkipWithError("cannot write the manifest");
    return;
  }
  // Its patches make every parse print the deprecation line on stderr.
  for (auto _ : state) {
    Manifest m;
    std::string error;
    if (!mod_manifest_parse(path, m, &error)) {
      state.SkipWithError(error.c_str());
      break;
    }
    benchmark::DoNotOptimize(m.variants.data());
  }
  plat_remove_file(path.c_str());
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_ValidateLargestManifest)->Unit(benchmark::kMillisecond);

// Args: the shape (0 the plain file, toml_shapes' order) and the size in bytes.
void BM_ReadStateShape(benchmark::State &state) {
  const TomlShape &shape = toml_shapes().at(size_t(state.range(0)));
  std::string mods;
  if (!scratch_path(state, "bench_state_shapes", &mods)) return;
  plat_remove_tree(mods.c_str());
  plat_make_directories(mods.c_str());
  const std::string text = shape.make(size_t(state.range(1)));
  const std::string path = mods + "/state.toml";
  if (!plat_write_file(path.c_str(), text.data(), text.size())) {
    state.SkipWithError("cannot write state.toml");
    return;
  }
  state.SetLabel(shape.what);
  for (auto _ : state) {
    // The read a commit makes again, which logs nothing (a start's read logs each line it names).
    ModRuntimeState s;
    s.mods_dir = mods;
    std::string error;
    if (!mod_state_refresh(s, &error)) {
      state.SkipWithError(error.c_str());
      break;
    }
    benchmark::DoNotOptimize(s.state_notices.data());
  }
  plat_remove_tree(mods.c_str());
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_ReadStateShape)
    ->ArgsProduct({benchmark::CreateDenseRange(0, int64_t(toml_shapes().size()) - 1, 1),
                   benchmark::CreateRange(int64_t(64) << 10, int64_t(16) << 20, 4)})
    ->Unit(benchmark::kMillisecond);

}  // namespace
