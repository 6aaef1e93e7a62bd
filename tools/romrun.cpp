// Headless ROM runner for development: loads a cartridge image, runs frames with a fixed pad
// word, draws the last one and writes it as a PNG, or compares it with a reference picture.
// With --script an input script drives the pads as well and may end the run early.
// With --picture it compares a picture file the program wrote (PNG or PPM) instead of running.
// --fast draws with the fast line renderer (BG modes 0 to 3; other modes fall back to the
// reference renderer), --both draws the last frame with each renderer and compares both, and
// --widescreen draws 64 extra columns on each side, of which the middle 256 are compared.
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
#include "snes/ppu_wide.h"
#include "src/gen/title.h"

namespace {

constexpr int kWidth = 256;
constexpr int kHeight = 224;
constexpr int kWideSide = 64;
// Reference shots round 5-bit colour to 8 bits a little differently from the PPU; neighbouring
// 5-bit levels are 8 or 9 apart, so this much per channel is the same colour and no more.
constexpr int kChannelSlack = 2;
// The console's darkest brightness step still shows a sixteenth of each colour, which shots
// from the console keep, while the PPU draws brightness 0 black: a black pixel matches a
// reference pixel whose channels all stay below that sixteenth.
constexpr int kBlackLevel = 15;

struct Options {
  const char *rom = nullptr;
  long frames = 120;
  u32 pad = 0;
  const char *out = nullptr;
  const char *compare = nullptr;
  const char *picture = nullptr;
  const char *script = nullptr;
  bool fast = false;
  bool both = false;
  bool widescreen = false;
};

int usage(const char *why) {
  fprintf(stderr, "romrun: %s\n", why);
  fprintf(stderr, "usage: romrun ROM [--frames N] [--pad HEX] [--script FILE] [--fast | --both] [--widescreen] "
                  "[--out PICTURE.png] [--compare REFERENCE.png]\n"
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
    } else if (a == "--fast") {
      o->fast = true;
    } else if (a == "--both") {
      o->both = true;
    } else if (a == "--widescreen") {
      o->widescreen = true;
    } else if (a.size() > 1 && a[0] == '-') {
      return usage(("unknown option " + a).c_str());
    } else if (o->rom) {
      return usage("only one ROM");
    } else {
      o->rom = argv[i];
    }
  }
  if (o->fast && o->both) return usage("--fast and --both exclude each other");
  if (o->picture) {
    if (o->rom || o->script || o->fast || o->both || o->widescreen)
      return usage("--picture takes no ROM, no script and no renderer choice");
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

// Columns [x0, x0 + width) of rows `row_width` pixels wide (0x00RRGGBB) to packed RGB bytes.
std::vector<u8> to_rgb(const std::vector<u32> &pixels, int row_width, int x0, int width) {
  std::vector<u8> rgb(size_t(width) * kHeight * 3);
  for (int y = 0; y < kHeight; y++) {
    for (int x = 0; x < width; x++) {
      const u32 v = pixels[size_t(y) * row_width + x0 + x];
      u8 *out = &rgb[(size_t(y) * width + x) * 3];
      out[0] = u8(v >> 16);
      out[1] = u8(v >> 8);
      out[2] = u8(v);
    }
  }
  return rgb;
}

bool write_png(const std::string &path, const std::vector<u8> &rgb, int width = kWidth) {
  if (!stbi_write_png(path.c_str(), width, kHeight, 3, rgb.data(), width * 3)) {
    fprintf(stderr, "romrun: cannot write '%s'\n", path.c_str());
    return false;
  }
  return true;
}

// The difference picture goes beside the output, or into the working directory named after
// the ROM; `tag` tells the renderers' pictures apart.
std::string diff_path(const Options &o, const char *tag) {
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
  return base + tag + ".diff.png";
}

// One comparison line on stdout, led by `label` when it is not empty.
int compare(const Options &o, const std::vector<u8> &picture, const char *label = "", const char *tag = "") {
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
    bool black = true, dark = true;
    for (int c = 0; c < 3; c++) {
      same &= abs(int(picture[i * 3 + c]) - int(ref[i * 3 + c])) <= kChannelSlack;
      black &= picture[i * 3 + c] == 0;
      dark &= ref[i * 3 + c] <= kBlackLevel;
    }
    same |= black && dark;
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
  printf("%smatch %g%% (%d of %d pixels)\n", label, percent, matched, total);
  fflush(stdout);
  if (matched == total) return 0;
  const std::string path = diff_path(o, tag);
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
int run_script(const Options &o) {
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
  return 0;
}

// The last frame run, drawn again into a buffer of romrun's own with the renderer and the
// side columns asked for (the frame's register log replays the same way every time).
std::vector<u32> draw_last_frame(bool fast, bool widescreen) {
  const int width = kWidth + (widescreen ? 2 * kWideSide : 0);
  std::vector<u32> pixels(size_t(width) * kHeight, 0);
  ppu_set_output(g_ppu, pixels.data(), width * 4, fast ? kPpuFlagFast : 0, kHeight);
  ppu_set_extra_side_columns(g_ppu, widescreen ? kWideSide : 0);
  interp_render_frame();
  return pixels;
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

  if (o.script) {
    if (const int status = run_script(o)) return status;
  } else {
    for (long f = 0; f < o.frames; f++) snes_run_frame(o.pad);
  }

  // The reference renderer unless told otherwise; --both draws with it and then the fast one.
  const int width = kWidth + (o.widescreen ? 2 * kWideSide : 0), x0 = o.widescreen ? kWideSide : 0;
  const std::vector<u32> first = draw_last_frame(o.fast, o.widescreen);
  if (o.out && !write_png(o.out, to_rgb(first, width, 0, width), width)) return 2;
  if (!o.compare) return 0;
  int status = compare(o, to_rgb(first, width, x0, kWidth), o.both ? "reference: " : "");
  if (o.both) {
    const int fast = compare(o, to_rgb(draw_last_frame(true, o.widescreen), width, x0, kWidth), "fast: ", ".fast");
    if (fast > status) status = fast;
  }
  return status;
}
