/*
 * Composes each guest picture, hands it to the renderer, and writes the diagnostic copies taken
 * along the way. A present acquires the output buffer, draws into a staging buffer, optionally
 * averages with the previous guest frame, keeps a copy as the last picture, adds the on-screen
 * display, writes dumps, screenshot and log, and then copies to the output. That order matters:
 * the kept picture includes blending but no on-screen messages, while the files written during a
 * present include both. The blender functions keep their state in the object passed in, but the
 * present path shares one global blender and the number of the frame it holds.
 */
#include "host/present.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/config.h"
#include "host/frame_clock.h"
#include "host/host_common.h"
#include "host/host_env.h"
#include "host/host_profile.h"
#include "host/video.h"
#include "platform/platform.h"
#include "runtime/base/digest.h"
#include "runtime/base/env_switch.h"
#include "runtime/base/process.h"
#include "runtime/base/title.h"
#include "runtime/startup.h"
#include "services/draw.h"
#include "services/dumps.h"
#include "services/host_log.h"
#include "services/osd.h"

// Owned here: created the first time blending is turned on, kept when it is turned off, freed at
// shutdown.
FrameBlender *g_frame_blender;
double g_host_blend_alpha = 1.0;
u32 g_host_current_frame;

namespace {

constexpr int kStagingPixels = 1024 * 240;
constexpr u64 kStagingBytes = u64(kStagingPixels) * 4;  // 983,040
constexpr u64 kBlendBytes = 768000;                     // 800 x 240: the largest picture blended
constexpr int kHostFramePixels = kHostFrameBufferWidth * kHostFrameBufferHeight;
constexpr size_t kPathMax = 4096;

alignas(64) u32 s_staging[kStagingPixels];
// Rows are packed, s_last_w pixels each with no padding. The content counts only while s_last_w
// and s_last_h are above 0.
alignas(64) u32 s_last[kStagingPixels];
int s_last_w, s_last_h;
u32 s_blend_frame;    // the guest frame whose picture the blender holds; 0 after a reset
u32 s_present_index;  // presents written to the present log
// The frame whose dump was written when it was drawn, not when presented (run-ahead).
bool s_dumped;
u32 s_dumped_frame;

// The screenshot and present-log switches, read at the first present.
struct PresentSwitches {
  bool read;
  // The environment generation these values were read at; a different one makes switches() read
  // them again.
  unsigned generation;
  char *screenshot;  // DROVANE_SCREENSHOT
  u32 screenshot_frame;
  char *dir;         // DROVANE_SCREENSHOT_DIR
  char *log_path;    // DROVANE_PRESENT_LOG
  // Guest frame numbers, both ends included.
  u32 from, to;
};
PresentSwitches s_switches;
// Not cleared when the switches are read again, so one screenshot is taken until the test reset.
bool s_screenshot_taken;
FILE *s_log;
bool s_log_failed_told;

// --- Frame blender ---

inline u32 blend_pixel(u32 a, u32 b) { return (a & b) + (((a ^ b) >> 1) & 0x7F7F7F7Fu); }

// Stores the picture as drawn, not as blended, so each result mixes just two frames and older ones
// leave no trail. The rows must not overlap, as __restrict promises the compiler; overlapping rows
// go to the aliased version below.
void mix_store_row(u32 *__restrict picture, u32 *__restrict stored, int n) {
  int i = 0;
  for (; i + 8 <= n; i += 8)
    for (int k = 0; k < 8; k++) {
      const u32 now = picture[i + k];
      // Averages each byte on its own, rounding down: 3 and 6 give (3 & 6) + (5 >> 1) = 2 + 2 = 4.
      // The mask drops the bit that the shift brings in from the byte above.
      picture[i + k] = blend_pixel(now, stored[i + k]);
      stored[i + k] = now;
    }
  for (; i < n; i++) {
    const u32 now = picture[i];
    picture[i] = blend_pixel(now, stored[i]);
    stored[i] = now;
  }
}

// Leaves the stored row untouched, for a guest frame that is presented more than once.
void mix_row(u32 *__restrict picture, const u32 *__restrict stored, int n) {
  int i = 0;
  for (; i + 8 <= n; i += 8)
    for (int k = 0; k < 8; k++) picture[i + k] = blend_pixel(picture[i + k], stored[i + k]);
  for (; i < n; i++) picture[i] = blend_pixel(picture[i], stored[i]);
}

// One pixel at a time, for a picture that shares memory with the storage.
void mix_store_row_aliased(u32 *picture, u32 *stored, int n) {
  for (int i = 0; i < n; i++) {
    // Both values are read before either is written, so the result holds even when the two
    // pointers meet in the same pixel.
    const u32 now = picture[i], before = stored[i];
    picture[i] = blend_pixel(now, before);
    stored[i] = now;
  }
}

void mix_row_aliased(u32 *picture, const u32 *stored, int n) {
  for (int i = 0; i < n; i++) picture[i] = blend_pixel(picture[i], stored[i]);
}

bool blend_args_ok(const FrameBlender *b, const u32 *picture, int width, int height, int pitch) {
  // The widths are compared in 64 bits, so a huge width cannot wrap past the pitch check. The
  // pitch must be a multiple of 4 because rows are read as u32.
  return b && picture && width >= 1 && height >= 1 && i64(pitch) >= i64(width) * 4 && pitch % 4 == 0;
}

// 1 when the stored frame can be blended with; 0 after (re)sizing the storage for a new size or
// a first frame (nothing to blend with yet); -1 when the storage could not grow.
int blend_prepare(FrameBlender *b, int width, int height) {
  if (b->has_previous && b->width == width && b->height == height) return 1;
  const u64 need = u64(width) * u64(height);
  if (need > b->capacity) {
    // Capacity counts pixels, and the byte size is four times that; this keeps the product within
    // size_t where it is 32 bits wide.
    if (need > SIZE_MAX / 4) return -1;
    // The result goes into a separate pointer, so when realloc fails the old storage stays owned
    // by the blender and its size fields still match it.
    void *grown = realloc(b->pixels, size_t(need) * 4);
    if (!grown) return -1;
    b->pixels = static_cast<u32 *>(grown);
    b->capacity = need;
  }
  b->width = width;
  b->height = height;
  // The storage may still hold pixels laid out for another size, so they must not be blended until
  // a new frame is stored.
  b->has_previous = 0;
  return 0;
}

// The pitch is in bytes, hence the step through u8 pointers.
u32 *picture_row(u32 *picture, int pitch, int y) {
  return reinterpret_cast<u32 *>(reinterpret_cast<u8 *>(picture) + size_t(y) * size_t(pitch));
}
const u32 *picture_row(const u32 *picture, int pitch, int y) {
  return reinterpret_cast<const u32 *>(reinterpret_cast<const u8 *>(picture) + size_t(y) * size_t(pitch));
}

bool overlaps_storage(const FrameBlender *b, const u32 *picture, int width, int height, int pitch) {
  const uintptr_t p0 = reinterpret_cast<uintptr_t>(picture);
  // The last row ends after its pixels, not after its full pitch: 2 x 2 pixels with a pitch of 16
  // span 16 + 8 = 24 bytes. Both ranges exclude their end, so buffers that only touch do not count
  // as overlapping.
  const uintptr_t p1 = p0 + uintptr_t(height - 1) * uintptr_t(pitch) + uintptr_t(width) * 4;
  const uintptr_t s0 = reinterpret_cast<uintptr_t>(b->pixels);
  const uintptr_t s1 = s0 + uintptr_t(width) * uintptr_t(height) * 4;
  return p0 < s1 && s0 < p1;
}

// --- Switches ---

char *switch_copy(const char *name) {
  const char *v = host_getenv(name);
  if (!v || !*v) return nullptr;
  // The 64 bytes left over hold the file name that present_log appends to a directory, so the path
  // fits its buffer uncut.
  if (strlen(v) > kPathMax - 64) {
    fprintf(stderr, "[video] DROVANE_%s is too long; ignored\n", name);
    return nullptr;
  }
  // The copy belongs to the switches record, which frees it on a re-read or test reset.
  return strdup(v);
}

u32 switch_number(const char *name, u32 fallback) {
  const char *v = host_getenv(name);
  if (!v || !*v) return fallback;
  char *end = nullptr;
  const long long n = strtoll(v, &end, 10);
  // Rejects a value with no digits, with text after the number, or outside 32 bits: "12a", "-1"
  // and "4294967296" all fall back.
  if (end == v || *end || n < 0 || n > 0xFFFFFFFFll) {
    fprintf(stderr, "[video] DROVANE_%s '%s' is not a frame number; using %u\n", name, v, fallback);
    return fallback;
  }
  return u32(n);
}

void close_log() {
  if (s_log) fclose(s_log);
  s_log = nullptr;
  // Lets a newly set log path report its own failure to open.
  s_log_failed_told = false;
}

const PresentSwitches &switches() {
  PresentSwitches &sw = s_switches;
  const unsigned generation = env_switches_generation();
  if (sw.read && sw.generation == generation) return sw;
  free(sw.screenshot);
  free(sw.dir);
  free(sw.log_path);
  // The next logged present opens the log afresh, perhaps at a new path, and truncates what is
  // there.
  close_log();
  sw = PresentSwitches{};
  sw.read = true;
  sw.generation = generation;
  sw.screenshot = switch_copy("SCREENSHOT");
  sw.screenshot_frame = switch_number("SCREENSHOT_FRAME", 1);
  sw.dir = switch_copy("SCREENSHOT_DIR");
  sw.log_path = switch_copy("PRESENT_LOG");
  sw.from = switch_number("SCREENSHOT_FROM", 0);
  sw.to = switch_number("SCREENSHOT_TO", 2147483647u);
  return sw;
}

// --- Compose steps ---

// The frame dumps' number for the picture drawn last: the last completed guest frame.
u32 dump_frame_number() { return g_frame_counter ? g_frame_counter - 1 : 0; }

void copy_rows(u32 *dst, int dst_pitch, const u32 *src, int src_pitch, int width, int height);

// The picture of the host frame buffer (or the title's own capture) into the target; a picture
// that is presented also feeds the picture dumps.
void capture_picture(u32 *target, int pitch, int width, int height, bool presented = true) {
  const TitleDescriptor *d = g_host_descriptor;
  // A hook that returns true has supplied the picture, so the frame buffer is not read.
  if (d && d->picture_hook && d->picture_hook(target, pitch, g_host_frame_buffer, width, height, g_host_blend_alpha))
    return;
  // The frame buffer holds 800 x 240 pixels; rows of a wider picture (a title without
  // widescreen may ask up to 1024 columns) past its end stay black.
  const int rows = height < kHostFramePixels / width ? height : kHostFramePixels / width;
  if (presented) frame_capture(target, pitch, g_host_frame_buffer, width, rows);
  else copy_rows(target, pitch, g_host_frame_buffer, width * 4, width, rows);
  // At 1024 columns the 192,000 pixels give 192000 / 1024 = 187 whole rows, so for a height of 240
  // rows 187 to 239 are filled with opaque black.
  for (int y = rows; y < height; y++) {
    u32 *row = picture_row(target, pitch, y);
    for (int x = 0; x < width; x++) row[x] = 0xFF000000u;
  }
}

void copy_rows(u32 *dst, int dst_pitch, const u32 *src, int src_pitch, int width, int height) {
  // When neither side has padding the picture is one block and a single copy does it.
  if (dst_pitch == src_pitch && dst_pitch == width * 4) {
    memcpy(dst, src, size_t(width) * size_t(height) * 4);
    return;
  }
  for (int y = 0; y < height; y++)
    memcpy(picture_row(dst, dst_pitch, y), picture_row(src, src_pitch, y), size_t(width) * 4);
}

void present_log(const PresentSwitches &sw, const u32 *picture, int pitch, int width, int height) {
  if (!sw.dir && !sw.log_path) return;
  const u32 frame = g_host_current_frame;
  // Presents outside the range do not advance the present index either, so the numbering counts
  // logged presents only.
  if (frame < sw.from || frame > sw.to) return;
  char path[kPathMax];
  if (!s_log) {
    // An explicit log path wins over the directory's presents.csv; with both set, the pictures
    // still go to the directory.
    if (sw.log_path) snprintf(path, sizeof path, "%s", sw.log_path);
    else snprintf(path, sizeof path, "%s/presents.csv", sw.dir);
    s_log = plat_open_write(path, kPlatWriteTruncate);
    if (s_log) {
      fputs("present,frame,alpha,crc32,luma\n", s_log);
    } else if (!s_log_failed_told) {
      s_log_failed_told = true;  // tried again at every present, told once
      host_log("present log: cannot open %s", path);
    }
  }
  if (s_log) {
    u32 crc = 0;
    u64 sum = 0;
    for (int y = 0; y < height; y++) {
      const u32 *row = picture_row(picture, pitch, y);
      // Only the visible pixels are hashed, so equal pictures give equal checksums whatever their
      // pitch.
      crc = crc32_update(crc, row, u64(width) * 4);
      for (int x = 0; x < width; x++) sum += ((row[x] >> 16) & 0xFF) + ((row[x] >> 8) & 0xFF) + (row[x] & 0xFF);
    }
    // A plain mean of the three colour channels, from 0 to 255, without weights: a picture of one
    // pixel 30, 60, 90 gives 60.
    const double luma = double(sum) / (double(width) * 3.0 * double(height));
    fprintf(s_log, "%u,%u,%.4f,%08x,%.3f\n", s_present_index, frame, g_host_blend_alpha, crc, luma);
    // Flushed at every row, so the log is complete up to the last present even if the process
    // dies.
    fflush(s_log);
  }
  if (sw.dir) {
    snprintf(path, sizeof path, "%s/present_%06u.ppm", sw.dir, s_present_index);
    host_write_ppm(path, picture, pitch, width, height, frame, false);
  }
  // Advanced after both outputs, so a log row and its picture carry the same number: row 12
  // belongs to present_000012.ppm.
  s_present_index++;
}

}  // namespace

// --- Frame blender ---

FrameBlender *frame_blend_create() { return static_cast<FrameBlender *>(calloc(1, sizeof(FrameBlender))); }

void frame_blend_free(FrameBlender *blender) {
  if (!blender) return;
  free(blender->pixels);
  free(blender);
}

void frame_blend_reset(FrameBlender *blender) {
  // Only the flag is cleared; the storage stays allocated for the next frame.
  if (blender) blender->has_previous = 0;
}

// Returns 1 when the picture was changed by blending and 0 when it was left as it came: bad
// arguments, no memory, or a first frame that is only stored.
int frame_blend_mix_store(FrameBlender *b, u32 *picture, int width, int height, int pitch) {
  if (!blend_args_ok(b, picture, width, height, pitch)) return 0;
  const int ready = blend_prepare(b, width, height);
  if (ready < 0) return 0;
  if (ready == 0) {
    copy_rows(b->pixels, width * 4, picture, pitch, width, height);
    b->has_previous = 1;
    return 0;
  }
  // Tested after blend_prepare, which may have moved the storage.
  const bool aliased = overlaps_storage(b, picture, width, height, pitch);
  for (int y = 0; y < height; y++) {
    u32 *row = picture_row(picture, pitch, y), *stored = b->pixels + size_t(y) * size_t(width);
    if (aliased) mix_store_row_aliased(row, stored, width);
    else mix_store_row(row, stored, width);
  }
  b->has_previous = 1;
  return 1;
}

int frame_blend_mix(FrameBlender *b, u32 *picture, int width, int height, int pitch) {
  if (!blend_args_ok(b, picture, width, height, pitch)) return 0;
  // After a size change or reset this leaves the picture alone and stores nothing; the next
  // frame_blend_mix_store supplies the frame to blend with.
  if (blend_prepare(b, width, height) != 1) return 0;
  const bool aliased = overlaps_storage(b, picture, width, height, pitch);
  for (int y = 0; y < height; y++) {
    u32 *row = picture_row(picture, pitch, y);
    const u32 *stored = b->pixels + size_t(y) * size_t(width);
    if (aliased) mix_row_aliased(row, stored, width);
    else mix_row(row, stored, width);
  }
  return 1;
}

void host_apply_frame_blend() {
  if (g_host_config.FrameBlend && !g_frame_blender) {
    g_frame_blender = frame_blend_create();
    if (!g_frame_blender) {
      fputs("[video] frame blending unavailable (out of memory)\n", stderr);
      // Turns the setting itself off, so code that reads it sees blending as off.
      g_host_config.FrameBlend = 0;
    }
  }
  // Drops the stored picture on every call, so a frame from before the change is not mixed into
  // the next one.
  frame_blend_reset(g_frame_blender);
  s_blend_frame = 0;
  if (g_host_config.FrameBlend) host_log("frame blending on ([Graphics] FrameBlend)");
}

void host_present_forget_blend() {
  frame_blend_reset(g_frame_blender);
  s_blend_frame = 0;
}

void host_present_shutdown() {
  frame_blend_free(g_frame_blender);
  g_frame_blender = nullptr;
}

// --- Compose and present ---

void host_present_dump_drawn_frame() {
  video_update_output_geometry();
  const int width = g_host_output.width, height = g_host_output.height;
  // The picture goes into the fixed staging buffer, so a larger one is skipped.
  if (width < 1 || height < 1 || u64(width) * u64(height) * 4 > kStagingBytes) return;
  const u32 frame = dump_frame_number();
  capture_picture(s_staging, width * 4, width, height, false);
  framedump_write_bmp(frame, s_staging, width * 4, width, height);
  framedump_write_video(frame, g_ppu);
  // Tells the next present that this frame's dump is done. A present whose dump number differs
  // from the one recorded writes its own dump as usual.
  s_dumped = true;
  s_dumped_frame = frame;
}

void host_compose_and_present() {
  video_update_output_geometry();
  const int width = g_host_output.width, height = g_host_output.height;

  const double t_start = host_seconds();
  u32 *out = nullptr;
  int out_pitch = 0;
  if (g_renderer_ops.acquire) g_renderer_ops.acquire(width, height, &out, &out_pitch);
  const double t_acquired = host_seconds();
  host_profile_sample(kStageAcquire, t_acquired - t_start);
  if (!out || i64(out_pitch) < i64(width) * 4 || out_pitch % 4 != 0) {
    // Nothing to draw into; the output still ends its frame so pacing holds.
    if (g_renderer_ops.present) g_renderer_ops.present();
    host_profile_sample(kStagePresent, host_seconds() - t_acquired);
    return;
  }

  const u64 bytes = u64(width) * u64(height) * 4;
  const bool blend = g_host_config.FrameBlend && g_frame_blender && bytes <= kBlendBytes;
  // A picture over the staging size is composed straight into the output, and s_last then keeps
  // the earlier picture. The blend limit of 768,000 bytes is below the staging limit of 983,040,
  // so a blended picture is always staged.
  const bool staged = bytes <= kStagingBytes;
  u32 *target = staged ? s_staging : out;
  const int pitch = staged ? width * 4 : out_pitch;

  capture_picture(target, pitch, width, height);
  if (blend) {
    // If frame 7 is shown twice, the first present blends it with the stored frame 6 and stores 7;
    // the second blends with the stored 7 and keeps it.
    if (s_blend_frame == g_host_current_frame) {
      // This guest frame was shown already (an in-between present): blend, keep the store.
      frame_blend_mix(g_frame_blender, target, width, height, pitch);
    } else {
      frame_blend_mix_store(g_frame_blender, target, width, height, pitch);
      s_blend_frame = g_host_current_frame;
    }
  }
  if (staged) {
    // Copied before the on-screen display is drawn, so whoever asks for the last picture gets it
    // without messages.
    copy_rows(s_last, width * 4, target, pitch, width, height);
    s_last_w = width;
    s_last_h = height;
  }
  host_osd_compose(target, pitch, width, height, 2);

  const u32 dump_frame = dump_frame_number();
  if (!s_dumped || s_dumped_frame != dump_frame) {  // else a later frame is shown in its place
    framedump_write_bmp(dump_frame, target, pitch, width, height);
    framedump_write_video(dump_frame, g_ppu);
  }

  const PresentSwitches &sw = switches();
  // Taken at the first present at or after the wanted frame, since that exact number may not be
  // presented. The flag is set before writing, so a failed write is not repeated.
  if (sw.screenshot && !s_screenshot_taken && g_host_current_frame >= sw.screenshot_frame) {
    s_screenshot_taken = true;
    host_write_ppm(sw.screenshot, target, pitch, width, height, g_host_current_frame, true);
  }
  present_log(sw, target, pitch, width, height);

  // An unstaged picture is already in the output and needs no copy.
  if (staged) copy_rows(out, out_pitch, target, pitch, width, height);
  const double t_composed = host_seconds();
  host_profile_sample(kStageCompose, t_composed - t_acquired);

  if (g_renderer_ops.present) g_renderer_ops.present();
  const double t_presented = host_seconds();
  host_profile_sample(kStagePresent, t_presented - t_composed);
  host_profile_timing_row(g_host_current_frame, t_presented, snes_get_apu_time_scale());
}

// --- PPM, on-screen display, pictures for others ---

void host_write_ppm(const char *path, const u32 *pixels, int pitch, int width, int height, u32 frame, bool log) {
  if (!path || !*path) return;
  if (!pixels || width < 1 || height < 1 || i64(pitch) < i64(width) * 4) {
    host_log("screenshot: no picture to write to %s", path);
    return;
  }
  PlatWriteError why;
  FILE *f = plat_open_write(path, kPlatWriteTruncate, &why);
  if (!f) {
    host_log("screenshot: cannot open %s: %s", path, plat_write_error_text(why));
    return;
  }
  bool ok = fprintf(f, "P6\n%d %d\n255\n", width, height) > 0;
  // A multiple of 3, so the buffer fills exactly at the end of a pixel and the equality test below
  // cannot be stepped over.
  u8 chunk[3 * 1024];
  size_t used = 0;
  for (int y = 0; y < height && ok; y++) {
    const u32 *row = picture_row(pixels, pitch, y);
    for (int x = 0; x < width; x++) {
      chunk[used++] = u8(row[x] >> 16);
      chunk[used++] = u8(row[x] >> 8);
      chunk[used++] = u8(row[x]);
      if (used == sizeof chunk) {
        ok = ok && fwrite(chunk, 1, used, f) == used;
        used = 0;
      }
    }
  }
  // Writes what the last full chunk left: 800 x 240 is 192,000 pixels, or 187 chunks of 1024 and
  // 512 pixels more.
  if (ok && used) ok = fwrite(chunk, 1, used, f) == used;
  // Buffered data may reach the disk only at the close, so a failure here also counts as a failed
  // write.
  if (fclose(f) != 0) ok = false;
  if (!ok) {
    host_log("screenshot: could not write %s", path);
    return;
  }
  if (log) host_log("screenshot: wrote %s (%dx%d) at frame %u", path, width, height, frame);
}

void host_osd_compose(u32 *pixels, int pitch, int width, int height, int divisor) {
  if (!pixels || width < 1 || height < 1) return;
  // The panels are drawn at 1/d of their size with a margin of 4 / d. For a width of 256 and d = 2
  // the margin is 2, and the fit width in panel pixels is (256 - 4) * 2 = 504.
  const int d = divisor < 1 ? 1 : divisor;
  const u32 *image = nullptr;
  int w = 0, h = 0;
  // The panel's lines break to fit the picture, with the same margin at its right as at its left.
  osd_set_fit_width((width - 2 * (4 / d)) * d);
  if (osd_image(&image, &w, &h) && image && w > 0 && h > 0)
    overlay_blit_blend(pixels, pitch, width, height, image, w, h, 4 / d, 4 / d, w / d, h / d);
  // Placed at the right edge with the same margin and centred vertically: a panel 100 high with d
  // = 2 in a picture of 240 starts at row (240 - 50) / 2 = 95.
  if (osd_volume_image(&image, &w, &h) && image && w > 0 && h > 0)
    overlay_blit_blend(pixels, pitch, width, height, image, w, h, width - 4 / d - w / d, (height - h / d) / 2, w / d,
                       h / d);
  osd_ack_erase();
}

bool host_last_picture(const u32 **pixels, int *width, int *height) {
  if (s_last_w < 1 || s_last_h < 1) return false;
  // Points into the shared buffer and is not a copy; the next staged present overwrites it.
  if (pixels) *pixels = s_last;
  if (width) *width = s_last_w;
  if (height) *height = s_last_h;
  return true;
}

// Capacity counts pixels, so 256 x 224 needs 57,344. On 0 the width and height are left unset.
int host_screenshot_source(u32 *buffer, int capacity, int *width, int *height) {
  if (!buffer || capacity < 1) return 0;
  const TitleDescriptor *d = g_host_descriptor;
  if (d && d->picture_hook) {
    const int w = g_host_output.width, h = g_host_output.height;
    if (w >= 1 && h >= 1 && i64(capacity) >= i64(w) * h &&
        d->picture_hook(buffer, w * 4, g_host_frame_buffer, w, h, 1.0)) {
      if (width) *width = w;
      if (height) *height = h;
      return 1;
    }
  }
  if (s_last_w < 1 || s_last_h < 1 || i64(capacity) < i64(s_last_w) * s_last_h) return 0;
  memcpy(buffer, s_last, size_t(s_last_w) * size_t(s_last_h) * 4);
  if (width) *width = s_last_w;
  if (height) *height = s_last_h;
  return 1;
}

void present_reset_for_tests() {
  host_present_shutdown();
  g_host_blend_alpha = 1.0;
  g_host_current_frame = 0;
  s_last_w = s_last_h = 0;
  s_blend_frame = 0;
  s_present_index = 0;
  s_dumped = false;
  s_dumped_frame = 0;
  // The strings are freed before the record is cleared, because it holds the only pointers to
  // them. Clearing it also makes the next present read the switches again.
  free(s_switches.screenshot);
  free(s_switches.dir);
  free(s_switches.log_path);
  s_switches = PresentSwitches{};
  s_screenshot_taken = false;
  close_log();
}
