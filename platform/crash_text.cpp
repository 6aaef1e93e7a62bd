// The system's error texts for the crash path, read once when the handlers are installed:
// strerror may allocate its per-thread buffer or take the locale's lock on first use, and the
// fault may have left either held.
#include "platform/crash.h"

#include <cstring>

namespace {

constexpr int kCrashErrorTexts = 160;
char s_texts[kCrashErrorTexts][80];
volatile int s_ready;

}  // namespace

void plat_crash_error_texts_prepare() {
  if (s_ready) return;
  for (int e = 0; e < kCrashErrorTexts; e++) {
    const char *t = strerror(e);
    size_t n = 0;
    for (; t && t[n] && n + 1 < sizeof s_texts[e]; n++) s_texts[e][n] = t[n];
    s_texts[e][n] = 0;
  }
  s_ready = 1;
}

const char *plat_crash_error_text(int error) {
  if (!s_ready || error < 0 || error >= kCrashErrorTexts || !s_texts[error][0]) return "unknown error";
  return s_texts[error];
}
