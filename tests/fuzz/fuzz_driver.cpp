// Runs the fuzz target without libFuzzer: over the files named on the command line, or over a
// fixed number of inputs mutated from a small seed set with a fixed seed, so a run is repeatable.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/config.h"

// Each round picks a corpus entry, edits a copy of it in mutate and hands the bytes to the target;
// some results join the corpus, so later inputs can build up edits. All choices draw on one
// generator state, so adding or moving a single draw changes the inputs that follow.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

// Must not be zero: the shifts and XORs in next() would then give zero forever.
uint64_t g_state = 0x9E3779B97F4A7C15ull;
uint64_t next() {
  g_state ^= g_state << 13;
  g_state ^= g_state >> 7;
  g_state ^= g_state << 17;
  return g_state;
}

const std::vector<std::string> kPieces = {
    "[KeyMap]\n", "[Graphics]\n", "[Sound]\n", "[GamepadMap]\n", "[Controller]\n", "[Controller.x]\n", "[Video]\n",
    "[Rewind]\n", "[Diagnostics]\n", "[Netplay]\n", "[Features]\n", "[", "]", "!include ", "!include \"a b\"\n",
    "=", ",", "+", "#", "\r\n", "\n", " ", "\t", "\"", "x", "Shift+", "Ctrl+", "Alt+", "Load = ", "Controls = ",
    "Null = ", "Fullscreen = ", "Back+Start", "DpadUp", "L2", "F1", "Keypad +", "None", "(unbound)", "Auto",
    "640x480", "WindowSize = ", "VSync = adaptive", "Volume = -99999999999", "SourceP3 = 2", "EnableGamepad8 = on",
    "GamepadDeadzone = 10000", "DisplayAspect = Stretch", "Shader = a.glslp", "Msu1Dir = x", "[player1]\n",
    "start = Return\n", "a = None\n", "\xC3\xA9", "\xFF", std::string(300, 'k'),
};

// The position may equal the length, so a 5-byte string gives 0 to 5: inserting there appends,
// while overwriting needs the extra bounds check.
std::string mutate(std::string s) {
  int steps = 1 + int(next() % 8);
  for (int i = 0; i < steps; i++) {
    size_t at = s.empty() ? 0 : size_t(next() % (s.size() + 1));
    switch (next() % 5) {
      case 0: s.insert(at, kPieces[next() % kPieces.size()]); break;
      case 1:
        if (!s.empty() && at < s.size()) s[at] = char(next());
        break;
      // Takes out 0 to 15 bytes; erase stops at the end of the string by itself.
      case 2: s.erase(at, size_t(next() % 16)); break;
      case 3: s.insert(at, 1, char(next() % 128)); break;
      // Cuts the tail off at the position, which can leave the string empty for the next step.
      default: s.resize(at); break;
    }
  }
  return s;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc > 1) {
    for (int i = 1; i < argc; i++) {
      FILE *f = fopen(argv[i], "rb");
      if (!f) return 2;
      std::string data;
      char chunk[4096];
      size_t n;
      while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) data.append(chunk, n);
      fclose(f);
      LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(data.data()), data.size());
    }
    return 0;
  }
  int runs = getenv("DROVANE_FUZZ_RUNS") ? atoi(getenv("DROVANE_FUZZ_RUNS")) : 10000;
  std::vector<std::string> corpus = {host_default_config_text(), "", "[KeyMap]\nLoad = F1, F2\n"};
  for (int i = 0; i < runs; i++) {
    std::string input = mutate(corpus[next() % corpus.size()]);
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(input.data()), input.size());
    // The draw comes before the size test, so a full corpus still uses up the same numbers.
    if (next() % 8 == 0 && corpus.size() < 64) corpus.push_back(input);
  }
  printf("fuzz_config: %d inputs\n", runs);
  return 0;
}
