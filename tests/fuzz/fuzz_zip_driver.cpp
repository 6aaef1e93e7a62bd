// Runs the archive fuzz target without libFuzzer: every file of the corpus folders or files
// named on the command line, then inputs mutated from them with a fixed seed, for at most
// DROVANE_FUZZ_RUNS inputs (20000) or DROVANE_FUZZ_SECONDS seconds (20), so a run is bounded.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/platform.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

using Input = std::vector<uint8_t>;

uint64_t g_state = 0xD1B54A32D192ED03ull;
uint64_t next() {
  g_state ^= g_state << 13;
  g_state ^= g_state >> 7;
  g_state ^= g_state << 17;
  return g_state;
}

bool read_file(const std::string &path, Input &out) {
  FILE *f = plat_open_read(path.c_str());
  if (!f) return false;
  out.clear();
  uint8_t chunk[4096];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) out.insert(out.end(), chunk, chunk + n);
  fclose(f);
  return true;
}

void add_path(const std::string &path, std::vector<Input> &corpus) {
  if (plat_is_directory(path.c_str())) {
    std::vector<std::string> names;
    plat_list_directory(
        path.c_str(), [](void *ctx, const char *n) { static_cast<std::vector<std::string> *>(ctx)->push_back(n); },
        &names);
    for (const std::string &n : names) add_path(path + "/" + n, corpus);
    return;
  }
  Input in;
  if (read_file(path, in)) corpus.push_back(in);
}

// Byte flips, inserted and erased runs, copied spans and the little-endian fields ZIP readers
// trip on (sizes and offsets set to edge values).
Input mutate(Input s) {
  const int steps = 1 + int(next() % 6);
  for (int i = 0; i < steps; i++) {
    const size_t at = s.empty() ? 0 : size_t(next() % s.size());
    switch (next() % 6) {
      case 0:
        if (!s.empty()) s[at] ^= uint8_t(1u << (next() % 8));
        break;
      case 1:
        if (!s.empty()) s[at] = uint8_t(next());
        break;
      case 2: s.insert(s.begin() + long(at), size_t(1 + next() % 8), uint8_t(next())); break;
      case 3:
        if (!s.empty()) s.erase(s.begin() + long(at), s.begin() + long(at + size_t(next() % (s.size() - at + 1))));
        break;
      case 4:
        if (s.size() >= at + 4) {
          static const uint32_t kEdges[] = {0, 1, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0xFFFF, 0x10000, 46, 30, 22};
          uint32_t v = kEdges[next() % 10];
          for (int b = 0; b < 4; b++) s[at + size_t(b)] = uint8_t(v >> (8 * b));
        }
        break;
      default:
        if (!s.empty()) {
          size_t from = size_t(next() % s.size()), len = size_t(1 + next() % 64);
          if (from + len > s.size()) len = s.size() - from;
          Input span(s.begin() + long(from), s.begin() + long(from + len));
          s.insert(s.begin() + long(at), span.begin(), span.end());
        }
        break;
    }
  }
  return s;
}

}  // namespace

int main(int argc, char **argv) {
  std::vector<Input> corpus;
  for (int i = 1; i < argc; i++) add_path(argv[i], corpus);
  // Seeds of our own: an empty archive, a stored stream, and a fixed-code block.
  corpus.push_back({0x00, 0x50, 0x4B, 0x05, 0x06, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  corpus.push_back({0x01, 0x04, 0x00, 0x01, 0x04, 0x00, 0xFB, 0xFF, 'a', 'b', 'c', 'd'});
  corpus.push_back({0x01, 0x03, 0x00, 0x4B, 0x4C, 0x4A, 0x06, 0x00});
  const size_t seeds = corpus.size();
  for (const Input &in : corpus) LLVMFuzzerTestOneInput(in.data(), in.size());

  const int runs = getenv("DROVANE_FUZZ_RUNS") ? atoi(getenv("DROVANE_FUZZ_RUNS")) : 20000;
  const double seconds = getenv("DROVANE_FUZZ_SECONDS") ? atof(getenv("DROVANE_FUZZ_SECONDS")) : 20.0;
  const auto start = std::chrono::steady_clock::now();
  int done = 0;
  for (; done < runs; done++) {
    if (done % 256 == 0 &&
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() > seconds)
      break;
    Input in = mutate(corpus[next() % corpus.size()]);
    LLVMFuzzerTestOneInput(in.data(), in.size());
    if (next() % 16 == 0 && corpus.size() < 256) corpus.push_back(in);
  }
  printf("fuzz_zip: %zu seeds, %d mutated inputs\n", seeds, done);
  return 0;
}
