// Checks a raw recording of the program's sound (signed 16-bit little-endian interleaved stereo,
// as SDL's disk audio driver writes it): that it holds sound, and that once the sound has begun
// it never drops out (an underflow plays as a run of exact silence between two sounds).
// Exit status: 0 sound without dropouts, 1 silent or with a dropout, 2 bad input.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Options {
  const char *file = nullptr;
  double rate = 32000;
  double min_rms = 100;      // in sample units
  double max_gap_ms = 20;    // longest exact silence allowed between sounds
  double min_seconds = 0;
};

int usage(const char *why) {
  fprintf(stderr, "audiocheck: %s\n", why);
  fprintf(stderr, "usage: audiocheck FILE.raw [--rate HZ] [--min-rms N] [--max-gap-ms MS] [--min-seconds S]\n");
  return 2;
}

bool number(const char *text, double *out) {
  if (!text || !*text) return false;
  char *end = nullptr;
  errno = 0;
  const double v = strtod(text, &end);
  if (errno || *end || !(v >= 0)) return false;
  *out = v;
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  Options o;
  for (int i = 1; i < argc; i++) {
    const std::string a = argv[i];
    const char *value = i + 1 < argc ? argv[i + 1] : nullptr;
    double *target = a == "--rate" ? &o.rate : a == "--min-rms" ? &o.min_rms : a == "--max-gap-ms" ? &o.max_gap_ms
                     : a == "--min-seconds" ? &o.min_seconds : nullptr;
    if (target) {
      if (!number(value, target)) return usage((a + " needs a number").c_str());
      i++;
    } else if (a.size() > 1 && a[0] == '-') {
      return usage(("unknown option " + a).c_str());
    } else if (o.file) {
      return usage("only one file");
    } else {
      o.file = argv[i];
    }
  }
  if (!o.file) return usage("no file given");
  if (o.rate < 1) return usage("--rate must be positive");

  FILE *f = fopen(o.file, "rb");
  if (!f) {
    fprintf(stderr, "audiocheck: cannot open '%s': %s\n", o.file, strerror(errno));
    return 2;
  }
  std::vector<short> s;
  short buf[8192];
  size_t n;
  while ((n = fread(buf, sizeof(short), 8192, f)) > 0) s.insert(s.end(), buf, buf + n);
  fclose(f);
  const size_t frames = s.size() / 2;

  double sum = 0;
  size_t first = frames, last = 0, gap = 0, longest = 0;
  for (size_t i = 0; i < frames; i++) {
    const int l = s[2 * i], r = s[2 * i + 1];
    sum += double(l) * l + double(r) * r;
    if (l || r) {
      if (first == frames) first = i;
      if (gap > longest && first < i) longest = gap;
      gap = 0;
      last = i;
    } else if (first < frames) {
      gap++;
    }
  }
  const double sounding = first < frames ? double(last - first + 1) : 0;
  const double rms = sounding > 0 ? std::sqrt(sum / (2 * sounding)) : 0;
  const double seconds = double(frames) / o.rate;
  const double gap_ms = double(longest) * 1000.0 / o.rate;
  printf("audiocheck: %.3f s, sound from %.3f s, rms %.1f, longest dropout %.2f ms\n", seconds,
         first < frames ? double(first) / o.rate : 0.0, rms, gap_ms);
  if (rms < o.min_rms) {
    fprintf(stderr, "audiocheck: silent (rms %.1f below %.1f)\n", rms, o.min_rms);
    return 1;
  }
  if (gap_ms > o.max_gap_ms) {
    fprintf(stderr, "audiocheck: a dropout of %.2f ms (more than %.2f)\n", gap_ms, o.max_gap_ms);
    return 1;
  }
  if (seconds < o.min_seconds) {
    fprintf(stderr, "audiocheck: only %.3f s recorded (at least %.3f expected)\n", seconds, o.min_seconds);
    return 1;
  }
  return 0;
}
