// A stand-in for the generator (and its python) that the rebuild tests start: it records the
// arguments it received in "fake_generator_args.bin" of its working folder (each followed by a
// NUL byte, then the value of PYTHONNOUSERSITE as "env:<value>"), prints the bytes of
// "fake_generator_out.txt" there to its standard output, and exits with the number in
// "fake_generator_exit.txt" (0 without one).
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string read_all(const char *path) {
  std::string text;
  FILE *f = fopen(path, "rb");
  if (!f) return text;
  char block[4096];
  size_t n;
  while ((n = fread(block, 1, sizeof block, f)) > 0) text.append(block, n);
  fclose(f);
  return text;
}

}  // namespace

int main(int argc, char **argv) {
  FILE *args = fopen("fake_generator_args.bin", "wb");
  if (!args) return 97;
  for (int i = 1; i < argc; ++i) {
    fputs(argv[i], args);
    fputc(0, args);
  }
  const char *env = getenv("PYTHONNOUSERSITE");
  fprintf(args, "env:%s", env ? env : "(unset)");
  fputc(0, args);
  fclose(args);
  const std::string out = read_all("fake_generator_out.txt");
  fwrite(out.data(), 1, out.size(), stdout);
  fflush(stdout);
  const std::string code = read_all("fake_generator_exit.txt");
  return code.empty() ? 0 : atoi(code.c_str());
}
