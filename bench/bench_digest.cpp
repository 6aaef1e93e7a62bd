// Throughput of the digests over ROM-sized buffers.
#include <benchmark/benchmark.h>

#include <vector>

#include "runtime/base/digest.h"

namespace {

std::vector<u8> make_buffer(size_t n) {
  std::vector<u8> b(n);
  // The product is taken before the shift, and the cast keeps bits 13 to 20 of it: index 0 gives
  // $00 and index 1 gives $BB. The contents depend on the index alone, so every digest here reads
  // the same bytes.
  for (size_t i = 0; i < n; i++) b[i] = u8(i * 2654435761u >> 13);
  return b;
}

void BM_Crc32(benchmark::State &state) {
  // The buffer is filled before the timed loop, so only the digest is measured.
  auto buf = make_buffer(size_t(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(crc32_buffer(buf.data(), buf.size()));
  // Total bytes are iterations times buffer size, from which the library derives bytes per second.
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Crc32)->Arg(4 << 20);

void BM_MediaCrc32(benchmark::State &state) {
  auto buf = make_buffer(size_t(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(media_crc32_buffer(buf.data(), buf.size()));
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_MediaCrc32)->Arg(4 << 20);

void BM_Sha256(benchmark::State &state) {
  auto buf = make_buffer(size_t(state.range(0)));
  // A SHA-256 digest is 32 bytes; SHA-1 below needs 20.
  u8 out[32];
  for (auto _ : state) {
    sha256_buffer(buf.data(), buf.size(), out);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Sha256)->Arg(4 << 20);

void BM_Sha1(benchmark::State &state) {
  auto buf = make_buffer(size_t(state.range(0)));
  u8 out[20];
  for (auto _ : state) {
    sha1_buffer(buf.data(), buf.size(), out);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Sha1)->Arg(4 << 20);

}  // namespace
