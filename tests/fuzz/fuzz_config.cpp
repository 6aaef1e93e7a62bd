// Fuzz target over the text readers, the config.ini reader and rewriter and the keybinds.ini
// reader. Built for libFuzzer with clang (DROVANE_LIBFUZZER), or with fuzz_driver.cpp as a short
// deterministic run that ctest does under the sanitizers.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "host/config.h"
#include "host/config_write.h"
#include "host/host_common.h"
#include "host/keybinds.h"
#include "host/text.h"

namespace {

std::string g_dir;

// The scratch folder goes when the process ends.
struct ScratchCleanup {
  ~ScratchCleanup() {
    std::error_code ec;
    if (!g_dir.empty()) std::filesystem::remove_all(g_dir, ec);
  }
} g_cleanup;

void fuzz_text_readers(const uint8_t *data, size_t size) {
  std::vector<char> buf(data, data + size);
  buf.push_back(0);
  std::vector<char> copy = buf;
  char *cursor = buf.data();
  while (char *line = text_next_line(&cursor)) {
    text_parse_bool(line);
    u8 flag = 0;
    text_parse_bool(line, &flag);
    char *value = text_split_key_value(line);
    if (!value) continue;
    char *tokens = value;
    while (text_split_at(&tokens, ',')) {
    }
    char *words = line;
    for (int i = 0; i < 4; i++) text_next_word(&words);
    free(text_path_join_dir(line, value));
  }
  cursor = copy.data();
  while (text_split_at(&cursor, '\n')) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 65536) return 0;
  // Every binding needs a token of its own; past the joypad map's limit the reader ends the
  // program on purpose, which is not what this target looks for.
  size_t tokens = 0;
  for (size_t i = 0; i < size; i++) tokens += data[i] == ',' || data[i] == '\n';
  if (tokens > 800) return 0;
  if (g_dir.empty()) {
    host_fatal_error_set_box(false);
    std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                ("drovane-fuzz-" + std::to_string(reinterpret_cast<uintptr_t>(&g_dir) & 0xFFFFFF) +
                                 "-" + std::to_string(rand()));
    std::filesystem::create_directories(dir);
    g_dir = dir.generic_string();
  }
  fuzz_text_readers(data, size);

  std::string path = g_dir + "/c7f1e2.ini";
  FILE *f = fopen(path.c_str(), "wb");
  if (!f) return 0;
  fwrite(data, 1, size, f);
  fclose(f);
  config_reset_for_tests();
  config_set_player_count(int(size % 9));
  config_read(path.c_str());
  config_reload_key_map(path.c_str());
  config_reload_gamepad_map(path.c_str());
  if (size % 4 == 0) {
    WriteConfigFile(path.c_str());
    config_read(path.c_str());
  }
  keybinds_parse(path.c_str());
  config_reset_for_tests();
  return 0;
}
