// Headless ROM runner for development: loads a cartridge image, runs frames with a fixed pad
// word, draws the last one and writes it as a PNG, or compares it with a reference picture.
// With --script an input script drives the pads as well and may end the run early.
// With --picture it compares a picture file the program wrote (PNG or PPM) instead of running.
// Exit status: 0 written or matched, 1 picture differs, 2 bad input, 3 the script's "until"
// timed out or the script failed to load.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_ONLY_PNM
#include <stb/stb_image.h>
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include "host/script.h"
#include "host/video.h"
#include "platform/platform.h"
#include "runtime/base/process.h"
#include "runtime/base/types.h"
#include "runtime/coverage.h"
#include "runtime/frame_driver.h"
#include "runtime/frame_runner.h"
#include "runtime/startup.h"
#include "runtime/wlog.h"
#include "snes/ppu.h"
#include "src/gen/title.h"

namespace {

constexpr int kWidth = 256;
constexpr int kHeight = 224;
// Reference shots expand 5-bit colour to 8 bits in more than one way; this much per channel
// is the same colour.
constexpr int kChannelSlack = 8;

struct Options {
  const char *rom = nullptr;
  long frames = 120;
  u32 pad = 0;
  const char *out = nullptr;
  const char *compare = nullptr;
  const char *picture = nullptr;
  const char *script = nullptr;
};

int usage(const char *why) {
  fprintf(stderr, "romrun: %s\n", why);
  fprintf(stderr, "usage: romrun ROM [--frames N] [--pad HEX] [--script FILE] [--out PICTURE.png] "
                  "[--compare REFERENCE.png]\n"
                  "       romrun --picture PICTURE.ppm --compare REFERENCE.png\n");
  return 2;
}

bool parse_number(const char *text, int base, unsigned long max, unsigned long *out) {
  if (!text || !*text || *text == '-' || *text == '+') return false;
  char *end = nullptr;
  errno = 0;
  const unsigned long v = strtoul(text, &end, base);
  if (errno || *end || v > max) return false;
  *out = v;
  return true;
}

// 0 on success, else the exit status of a usage error.
int parse_args(int argc, char **argv, Options *o) {
  for (int i = 1; i < argc; i++) {
    const std::string a = argv[i];
    const char *value = i + 1 < argc ? argv[i + 1] : nullptr;
    unsigned long n = 0;
    if (a == "--frames") {
      if (!parse_number(value, 10, 1000000, &n) || n == 0)
        return usage("--frames needs a whole number from 1 to 1000000");
      o->frames = long(n);
      i++;
    } else if (a == "--pad") {
      if (value && (strncmp(value, "0x", 2) == 0 || strncmp(value, "0X", 2) == 0)) value += 2;
      if (!parse_number(value, 16, 0xFFFFFFFFul, &n)) return usage("--pad needs a hex word");
      o->pad = u32(n);
      i++;
    } else if (a == "--out" || a == "--compare" || a == "--picture") {
      if (!value || !*value) return usage((a + " needs a file name").c_str());
      (a == "--out" ? o->out : a == "--compare" ? o->compare : o->picture) = value;
      i++;
    } else if (a == "--script") {
      if (!value || !*value) return usage("--script needs a file name");
      o->script = value;
      i++;
    } else if (a.size() > 1 && a[0] == '-') {
      return usage(("unknown option " + a).c_str());
    } else if (o->rom) {
      return usage("only one ROM");
    } else {
      o->rom = argv[i];
    }
  }
  if (o->picture) {
    if (o->rom || o->script) return usage("--picture takes no ROM and no script");
    return o->compare ? 0 : usage("--picture needs --compare");
  }
  return o->rom ? 0 : usage("no ROM given");
}

bool read_file(const char *path, std::vector<u8> *bytes) {
  FILE *f = fopen(path, "rb");
  if (!f) return false;
  u8 buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) bytes->insert(bytes->end(), buf, buf + n);
  const bool ok = !ferror(f);
  fclose(f);
  return ok;
}

// 0x00RRGGBB pixels to packed RGB bytes.
std::vector<u8> to_rgb(const std::vector<u32> &pixels) {
  std::vector<u8> rgb(pixels.size() * 3);
  for (size_t i = 0; i < pixels.size(); i++) {
    rgb[i * 3 + 0] = u8(pixels[i] >> 16);
    rgb[i * 3 + 1] = u8(pixels[i] >> 8);
    rgb[i * 3 + 2] = u8(pixels[i]);
  }
  return rgb;
}

bool write_png(const std::string &path, const std::vector<u8> &rgb) {
  if (!stbi_write_png(path.c_str(), kWidth, kHeight, 3, rgb.data(), kWidth * 3)) {
    fprintf(stderr, "romrun: cannot write '%s'\n", path.c_str());
    return false;
  }
  return true;
}

// The difference picture goes beside the output, or into the working directory named after
// the ROM.
std::string diff_path(const Options &o) {
  std::string base;
  if (o.out) {
    base = o.out;
  } else {
    base = o.rom ? o.rom : o.picture;
    const size_t slash = base.find_last_of("/\\");
    if (slash != std::string::npos) base = base.substr(slash + 1);
  }
  const size_t slash = base.find_last_of("/\\");
  const size_t dot = base.rfind('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) base.resize(dot);
  return base + ".diff.png";
}

int compare(const Options &o, const std::vector<u8> &picture) {
  int w = 0, h = 0, channels = 0;
  u8 *ref = stbi_load(o.compare, &w, &h, &channels, 3);
  if (!ref) {
    fprintf(stderr, "romrun: cannot read reference '%s': %s\n", o.compare, stbi_failure_reason());
    return 2;
  }
  if (w != kWidth || h != kHeight) {
    fprintf(stderr, "romrun: reference '%s' is %dx%d, the picture is %dx%d\n", o.compare, w, h,
            kWidth, kHeight);
    stbi_image_free(ref);
    return 2;
  }
  const int total = kWidth * kHeight;
  int matched = 0;
  // Matching pixels are shown dimmed grey, differing ones bright red.
  std::vector<u8> diff(size_t(total) * 3);
  for (int i = 0; i < total; i++) {
    bool same = true;
    for (int c = 0; c < 3; c++) same &= abs(int(picture[i * 3 + c]) - int(ref[i * 3 + c])) <= kChannelSlack;
    if (same) {
      matched++;
      const u8 grey = u8((ref[i * 3] + ref[i * 3 + 1] + ref[i * 3 + 2]) / 12);
      diff[i * 3] = diff[i * 3 + 1] = diff[i * 3 + 2] = grey;
    } else {
      diff[i * 3] = 255;
      diff[i * 3 + 1] = diff[i * 3 + 2] = 0;
    }
  }
  stbi_image_free(ref);
  // Truncated, so a near match never reads as 100%.
  const double percent = double(i64(matched) * 10000 / total) / 100.0;
  printf("match %g%% (%d of %d pixels)\n", percent, matched, total);
  fflush(stdout);
  if (matched == total) return 0;
  const std::string path = diff_path(o);
  if (write_png(path, diff)) fprintf(stderr, "romrun: differences in '%s'\n", path.c_str());
  return 1;
}

}  // namespace

// A picture file of the reference's size, as packed RGB.
int compare_file(const Options &o) {
  int w = 0, h = 0, channels = 0;
  u8 *rgb = stbi_load(o.picture, &w, &h, &channels, 3);
  if (!rgb) {
    fprintf(stderr, "romrun: cannot read picture '%s': %s\n", o.picture, stbi_failure_reason());
    return 2;
  }
  if (w != kWidth || h != kHeight) {
    fprintf(stderr, "romrun: picture '%s' is %dx%d, not %dx%d\n", o.picture, w, h, kWidth, kHeight);
    stbi_image_free(rgb);
    return 2;
  }
  const std::vector<u8> picture(rgb, rgb + size_t(w) * h * 3);
  stbi_image_free(rgb);
  return compare(o, picture);
}

// The frames under an input script, as the program's frame loop steps it: the script's buttons
// join the fixed pad word, its forced pokes hold after each frame, and every frame is drawn into
// the host's frame buffer, which a "dump" takes its picture from. The run ends after the frames
// or when the script ends it. 0, or the exit status of a script that failed.
int run_script(const Options &o, std::vector<u32> *pixels) {
  if (!script_load_file(o.script)) return 2;
  video_update_output_geometry();
  for (long f = 0; f < o.frames; f++) {
    const u32 bits = script_run_frame();
    if (script_stopped()) break;
    snes_run_frame(o.pad | bits);
    script_apply_forced_pokes();
    video_update_output_geometry();  // a "renderer toggle" takes effect in the next picture
    interp_render_frame();
  }
  if (script_timed_out()) {
    fprintf(stderr, "romrun: %s\n", script_end_reason());
    return 3;
  }
  const int pitch = host_frame_buffer_pitch() / 4;
  for (int y = 0; y < kHeight; y++)
    memcpy(pixels->data() + size_t(y) * kWidth, g_host_frame_buffer + size_t(y) * pitch, kWidth * sizeof(u32));
  return 0;
}

int main(int argc, char **argv) {
  Options o;
  if (const int bad = parse_args(argc, argv, &o)) return bad;
  if (o.picture) return compare_file(o);

  std::vector<u8> rom;
  if (!read_file(o.rom, &rom)) {
    fprintf(stderr, "romrun: cannot read ROM '%s': %s\n", o.rom, strerror(errno));
    return 2;
  }
  if (rom.empty()) {
    fprintf(stderr, "romrun: ROM '%s' is empty\n", o.rom);
    return 2;
  }
  // The write log and the coverage capture answer their switches here as in the game.
  wlog_install_links();
  coverage_install_links();
  rt_set_game_info(&g_title_game_info);
  // The cartridge loader reports on stdout; here stdout carries only the comparison's line.
  const int saved_stdout = plat_stdout_to_stderr();
  const bool loaded = SnesInit(rom.data(), int(rom.size()));
  plat_stdout_restore(saved_stdout);
  if (!loaded) {
    fprintf(stderr, "romrun: ROM '%s' was refused\n", o.rom);
    return 2;
  }

  std::vector<u32> pixels(size_t(kWidth) * kHeight, 0);
  if (o.script) {
    if (const int status = run_script(o, &pixels)) return status;
  } else {
    ppu_set_output(g_ppu, pixels.data(), kWidth * 4, 0, kHeight);
    for (long f = 0; f < o.frames; f++) snes_run_frame(o.pad);
    interp_render_frame();
  }

  const std::vector<u8> picture = to_rgb(pixels);
  if (o.out && !write_png(o.out, picture)) return 2;
  return o.compare ? compare(o, picture) : 0;
}
